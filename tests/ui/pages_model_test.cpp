// What the component pages show and accept, without widgets: value words,
// lists, typed numbers, link states, the laboratory entry's refusals and the
// panel share of the variable page.
#include "core/mcCreate.h"
#include "ui/model/uPageModel.h"

#include <gtest/gtest.h>

namespace mivo::test {
namespace {

// ---- Words and lists, without widgets ----

TEST(PageModel, ValueWordsListsAndYesNo)
{
    struct W {
        const char* in;
        const char* out;
    } words[] = {{"TRUE", "истина"}, {"ShedController", "Отключить процессор"}, {"None", ""}, {"abc", "abc"},
                 {"Standby", "Наблюдение"}};
    // Each input word must map to its expected text, and the input is printed on failure so the
    // failing word is named.
    for (const W& w : words)
        EXPECT_EQ(pages::ValueWordText(w.in), w.out) << w.in;
    EXPECT_EQ(pages::ValueListOf("ServiceMode"), (std::vector<std::string>{"Удаленная", "Локальная"}));
    EXPECT_EQ(pages::ValueListOf("MoveControl"), (std::vector<std::string>{"Да", "Нет"}));
    // An unknown name gives a one-entry list holding an empty string, not an empty list.
    EXPECT_EQ(pages::ValueListOf("other"), (std::vector<std::string>{""}));
    // ASCII answers match in any letter case; 255 is the result for a cell that is neither yes nor
    // no.
    EXPECT_EQ(pages::ParseYesNoCell("Да"), 1);
    EXPECT_EQ(pages::ParseYesNoCell("YES"), 1);
    EXPECT_EQ(pages::ParseYesNoCell("no"), 0);
    EXPECT_EQ(pages::ParseYesNoCell("да"), 255) << "Cyrillic compared exactly";
    EXPECT_EQ(pages::LinkStateText(1, "7"), "BQ (7)");
    EXPECT_EQ(pages::LinkStateText(2, "7"), "NW (7)");
    // State 255 has no link, so the given text "7" is dropped and a dash is shown.
    EXPECT_EQ(pages::LinkStateText(255, "7"), "-");
    double x = 0;
    // Empty text, trailing characters, several separators and the word "nan" are all refused.
    for (const char* bad : {"abc", "", "1,2,3", "nan", "5.5x"})
        EXPECT_FALSE(pages::ParseCellNumber(bad, x)) << bad;
}

TEST(PageModel, CategoryPanelShareIsAtLeast300AndNeedsAPanelOnShow)
{
    // A 590 total still gets the 300 floor, as does a zero total with panels present; zero panels
    // give 0 whatever the total.
    EXPECT_EQ(pages::CategoryPanelHeight(590, 2), 300);
    EXPECT_EQ(pages::CategoryPanelHeight(1010, 2), 500);
    EXPECT_EQ(pages::CategoryPanelHeight(1010, 0), 0);
    EXPECT_EQ(pages::CategoryPanelHeight(0, 3), 300);
}

TEST(PageModel, TypedNumbersTakeEitherSeparator)
{
    struct Case {
        const char* text;
        double x;
    } cases[] = {{"5,5", 5.5}, {"5.5", 5.5}, {"-2", -2.0}, {"1e3", 1000.0}, {"+7", 7.0}};
    // ASSERT stops at the first refused text, so the value is never compared after a failed parse.
    for (const Case& c : cases) {
        double x = 0;
        ASSERT_TRUE(pages::ParseCellNumber(c.text, x)) << c.text;
        EXPECT_DOUBLE_EQ(x, c.x) << c.text;
    }
}

} // namespace
} // namespace mivo::test
