// The scenario table's text file: round trip, the lines as written, and loads
// that stop at a bad line keeping what they read.
#include "core/mcError.h"
#include "core/uUtils.h"
#include "storage/uScenario.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

namespace mivo::test {
namespace {

using File = std::unique_ptr<std::FILE, decltype(&std::fclose)>;

File fileWith(const std::string& text)
{
    File f(std::tmpfile(), &std::fclose);
    std::fwrite(text.data(), 1, text.size(), f.get());
    std::rewind(f.get());
    return f;
}

std::string contents(std::FILE* f)
{
    std::rewind(f);
    std::string s;
    for (int c; (c = std::fgetc(f)) != EOF;)
        s.push_back(static_cast<char>(c));
    return s;
}

TEST(Scenario, SavesOneValuePerLineAndReadsItBack)
{
    TScenario s;
    s.Header1 = "Пуск установки";
    s.Header2 = "вариант 2";
    s.Count = 2;
    s.Actions[1] = {7, "ПЕЧЬ", "TI101", "value", -3, "примечание", false, 0.1, 1, 2, 3};
    s.Actions[2].Real8 = 1e300;
    File f(std::tmpfile(), &std::fclose);
    SaveScenario(f.get(), s);
    EXPECT_EQ(contents(f.get()),
              "Пуск установки\nвариант 2\n2\n"
              "7\nПЕЧЬ\nTI101\nvalue\n-3\nпримечание\nFalse\n0.1\n1\n2\n3\n-------\n"
              "0\n\n\n\n0\n\nTrue\n1E300\n0\n0\n0\n-------\n");

    std::rewind(f.get());
    TScenario r;
    LoadScenario(f.get(), r);
    EXPECT_EQ(r.Header1, s.Header1);
    EXPECT_EQ(r.Count, 2);
    const TAction& a = r.Actions[1];
    EXPECT_EQ(a.Int1, 7);
    EXPECT_EQ(a.Text3, "TI101");
    EXPECT_EQ(a.Int5, -3);
    EXPECT_EQ(a.Text6, "примечание");
    EXPECT_FALSE(a.Flag7);
    EXPECT_EQ(a.Real8, 0.1);
    EXPECT_EQ(a.Int11, 3);
    EXPECT_TRUE(r.Actions[2].Flag7);
    EXPECT_EQ(r.Actions[2].Real8, 1e300);
}

// The reader takes "\r\n" as a line end: texts ending in CR keep it through a
// save and a load, and files with either line end read the same.
TEST(Scenario, TextsEndingInACarriageReturnSurviveASaveAndALoad)
{
    TScenario s;
    s.Header1 = "\r";
    s.Header2 = "конец\r\r";
    s.Count = 1;
    s.Actions[1].Text2 = "a\rb";
    File f(std::tmpfile(), &std::fclose);
    SaveScenario(f.get(), s);
    std::rewind(f.get());
    TScenario r;
    LoadScenario(f.get(), r);
    EXPECT_EQ(r.Header1, "\r");
    EXPECT_EQ(r.Header2, "конец\r\r");
    EXPECT_EQ(r.Actions[1].Text2, "a\rb");

    File crlf = fileWith("Заголовок\r\nвторой\r\n0\r\n");
    TScenario c;
    LoadScenario(crlf.get(), c);
    EXPECT_EQ(c.Header1, "Заголовок");
    EXPECT_EQ(c.Header2, "второй");

    // A text holding a line end would shift every later line: it is refused.
    s.Header2 = "два\nстроки";
    File g(std::tmpfile(), &std::fclose);
    EXPECT_THROW(SaveScenario(g.get(), s), EMivoError);
}

TEST(Scenario, ReadsACommaAndTakesOnlyTrueAsTrue)
{
    File f = fileWith("h1\nh2\n1\n1\n\n\n\n0\n\ntrue\n2,5\n0\n0\n0\n-------\n");
    TScenario r;
    LoadScenario(f.get(), r);
    EXPECT_FALSE(r.Actions[1].Flag7);
    EXPECT_EQ(r.Actions[1].Real8, 2.5);
}

struct BadLoad {
    const char* name;
    const char* text;
    std::int32_t firstInt; // Int1 of entry 1 after the failed load
    bool conversion;       // stopped by a line that is no integer
};

TEST(Scenario, ABadLineStopsTheLoadAndKeepsWhatWasRead)
{
    const BadLoad cases[] = {
        {"no integer in a field", "h1\nh2\n2\n5\na\nb\nc\n1\nd\nTrue\n0\n0\n0\n0\n-------\nзначение\n", 5, true},
        {"file ends early", "h1\nh2\n2\n5\na\nb\nc\n1\nd\nTrue\n0\n0\n0\n0\n-------\n6\n", 5, false},
        {"count above 100", "h1\nh2\n101\n", 0, false},
        {"count no integer", "h1\nh2\nmany\n", 0, true},
    };
    for (const BadLoad& c : cases) {
        SCOPED_TRACE(c.name);
        File f = fileWith(c.text);
        TScenario r;
        // A line that is no integer stops the load with the conversion error.
        if (c.conversion)
            EXPECT_THROW(LoadScenario(f.get(), r), EConvertError);
        else
            EXPECT_THROW(LoadScenario(f.get(), r), EMivoError);
        EXPECT_EQ(r.Header2, "h2");
        EXPECT_EQ(r.Actions[1].Int1, c.firstInt);
    }
}

TEST(Scenario, RefusesToSaveMoreThanItHolds)
{
    TScenario s;
    s.Count = TScenario::MaxActions + 1;
    File f(std::tmpfile(), &std::fclose);
    EXPECT_THROW(SaveScenario(f.get(), s), EMivoError);
    EXPECT_EQ(contents(f.get()), "");
}

} // namespace
} // namespace mivo::test
