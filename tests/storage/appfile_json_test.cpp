// The JSON document of the application files: writing, the key pre-pass,
// reading with its cursor, duplicates, depth and size bounds, and saving.
#include "storage/uJSON.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

namespace mivo::test {
namespace {

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class JsonDocTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each run gets its own folder named by the process id, cleared before use so that files
        // left by an earlier run with the same id cannot change what the save tests find.
        dir = std::filesystem::temp_directory_path() / ("mivo-json-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        doc.Init();
    }
    void TearDown() override
    {
        doc.Done();
        std::filesystem::remove_all(dir);
    }
    // The text goes through the key pre-pass before Parse, so member names are stored lower-cased
    // and the lookups below may ask in any case.
    bool parse(const std::string& text) { return doc.Parse(TJSONDoc::LowerCaseKeys(text)); }

    std::filesystem::path dir;
    TJSONDoc doc;
};

// There is no call that closes an object: BeginObject opens an element, and CloseArray names the
// array only when it closes it. The name therefore comes last in the calls but first in the text,
// and "After" lands in the element after its inner array.
TEST_F(JsonDocTest, WritesNestedArraysOfObjectsInOrder)
{
    doc.WriteValue("Name", "Приложение");
    doc.BeginArray();
    for (int p = 0; p < 2; ++p) {
        doc.BeginObject();
        doc.WriteValue("Name", "P" + std::to_string(p));
        doc.BeginArray();
        doc.BeginObject();
        doc.WriteValue("b", "1");
        doc.WriteValue("a", "2");
        doc.CloseArray("PVs");
        doc.WriteValue("After", "x");
    }
    doc.CloseArray("Procs");
    doc.WriteValue("Tail", "t");
    EXPECT_EQ(doc.SaveToText(), R"({"Name":"Приложение","Procs":[{"Name":"P0","PVs":[{"b":"1","a":"2"}],"After":"x"},)"
                                R"({"Name":"P1","PVs":[{"b":"1","a":"2"}],"After":"x"}],"Tail":"t"})");
    // Level is back at the root's 1 once both arrays close. MaxLevel 3 is the deepest point
    // reached: the root, a Procs element and a PVs element.
    EXPECT_EQ(doc.Level, 1);
    EXPECT_EQ(doc.MaxLevel, 3);
}

TEST_F(JsonDocTest, AMemberNameWrittenTwiceIsRefused)
{
    doc.WriteValue("Name", "a");
    try {
        doc.WriteValue("Name", "b");
        FAIL() << "no error";
    } catch (const EJSONError& e) {
        // The name is refused only within one object. A second array called "Arr" fails at
        // CloseArray, because that is where an array gets its name.
        EXPECT_STREQ(e.what(), "Duplicate object member: \"Name\"");
    }
    doc.BeginArray();
    doc.BeginObject();
    doc.CloseArray("Arr");
    doc.BeginArray();
    EXPECT_THROW(doc.CloseArray("Arr"), EJSONError);
}

TEST_F(JsonDocTest, ArraysBeyondTheDepthLimitAreRefusedQuietly)
{
    // Twelve array and object pairs go past MaxLevels. The test expects no exception and Level
    // held at MaxLevels; the value written at that depth still appears in the text.
    for (int i = 0; i < 12; ++i) {
        doc.BeginArray();
        doc.BeginObject();
    }
    EXPECT_EQ(doc.Level, TJSONDoc::MaxLevels);
    doc.WriteValue("deep", "1");
    // Twelve closes, one per BeginArray, bring Level back to 1 even though the deeper opens were
    // refused.
    for (int i = 0; i < 12; ++i)
        doc.CloseArray("a" + std::to_string(i));
    EXPECT_EQ(doc.Level, 1);
    const std::string text = doc.SaveToText();
    EXPECT_NE(text.find(R"({"deep":"1"})"), std::string::npos);
}

// The pre-pass lower-cases member names only.
TEST_F(JsonDocTest, KeyPrePassTable)
{
    // Only ASCII letters in member names change. Values keep their case, and so do escaped quotes
    // and backslashes inside strings. A non-ASCII name letter such as "Ä" stays as written, while
    // the "B" after it becomes "b".
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {R"({"Name":"ABC"})", R"({"name":"ABC"})"},
        {R"({"Comment":"Say \"HI\" \\ OK","X":"Y"})", R"({"comment":"Say \"HI\" \\ OK","x":"Y"})"},
        {R"({"Имя":"ПРИВЕТ","ÄB":"C"})", R"({"Имя":"ПРИВЕТ","Äb":"C"})"},
        {R"({"Procs":[{"PVs":[{"A":"B"},{"C":"D"}],"Next":"E"}],"Z":"Q"})",
         R"({"procs":[{"pvs":[{"a":"B"},{"c":"D"}],"next":"E"}],"z":"Q"})"},
        {R"({"Page":[],"K":"V"})", R"({"page":[],"k":"V"})"},
        {R"({"A":{"B":"C"},"D":"E"})", R"({"a":{"b":"C"},"d":"E"})"},
        // An object or a list of texts as a member of an element: the names after it too.
        {R"({"S":[{"A":{"B":"C"},"D":"E","F":["G"],"H":"I"}]})", R"({"s":[{"a":{"b":"C"},"d":"E","f":["G"],"h":"I"}]})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TJSONDoc::LowerCaseKeys(c.in), c.out) << c.in;
}

// With 5000 nested brackets, the pre-pass must return text of the same length. Only letter case
// changes, never size, and the name before the brackets is still lowered.
TEST_F(JsonDocTest, KeyPrePassStaysInBoundsOnDeepArrays)
{
    std::string text = "{\"A\":";
    for (int i = 0; i < 5000; ++i)
        text += "[";
    for (int i = 0; i < 5000; ++i)
        text += "]";
    text += ",\"B\":\"C\"}";
    const std::string out = TJSONDoc::LowerCaseKeys(text);
    EXPECT_EQ(out.size(), text.size());
    EXPECT_EQ(out.substr(0, 5), "{\"a\":");
}

TEST_F(JsonDocTest, ReadsMembersWithoutRegardToCase)
{
    ASSERT_TRUE(parse(R"({"NAME":"Установка","Procs":[{"Name":"P1","Order":5,"K":0.5,"On":true},{"Name":"P2"}],"Str":"x"})"));
    EXPECT_EQ(doc.Level, 1);
    // Each spelling enters, selects items out of order and leaves, so the next round starts again
    // from the root.
    for (const char* asked : {"Procs", "PROCS", "procs", "pRoCs"}) {
        ASSERT_TRUE(doc.EnterArray(asked)) << asked;
        EXPECT_EQ(doc.ItemCount, 2);
        doc.SelectItem(1);
        ASSERT_TRUE(doc.ReadValue("NAME"));
        EXPECT_EQ(doc.Value, "P2");
        doc.SelectItem(0);
        // A number reads as its text; any other kind as missing, and its kind says why.
        ASSERT_TRUE(doc.ReadValue("Order"));
        EXPECT_EQ(doc.Value, "5");
        ASSERT_TRUE(doc.ReadValue("K"));
        EXPECT_EQ(doc.Value, "0.5");
        // A boolean member reads as missing and clears Value to empty. MemberKind reports it as
        // Other and hands back its raw JSON.
        EXPECT_FALSE(doc.ReadValue("On"));
        EXPECT_EQ(doc.Value, "");
        std::string json;
        EXPECT_EQ(doc.MemberKind("on", &json), TMemberKind::Other);
        EXPECT_EQ(json, "true");
        EXPECT_EQ(doc.MemberKind("Order"), TMemberKind::Number);
        EXPECT_EQ(doc.MemberKind("Name"), TMemberKind::Text);
        EXPECT_EQ(doc.MemberKind("None"), TMemberKind::Missing);
        EXPECT_TRUE(doc.Leave());
    }
    ASSERT_TRUE(doc.ReadValue("name"));
    EXPECT_EQ(doc.Value, "Установка");
    EXPECT_FALSE(doc.ReadValue("missing"));
    EXPECT_EQ(doc.MemberKind("Procs"), TMemberKind::Objects);
    // A member holding a string enters as an empty array.
    ASSERT_TRUE(doc.EnterArray("Str"));
    EXPECT_EQ(doc.ItemCount, 0);
    EXPECT_THROW(doc.SelectItem(0), EListIndexError);
    EXPECT_TRUE(doc.Leave());
    EXPECT_FALSE(doc.EnterArray("missing"));
    EXPECT_FALSE(doc.Leave());
    EXPECT_EQ(doc.Level, 1);
}

// A number member reads as the file writes it, whatever double it parses
// to, and shows so inside a list or an object as well.
TEST_F(JsonDocTest, ANumberReadsAsTheFileWritesIt)
{
    // Some of these texts fall outside the double's range (1e-400, 1e400, 2^64), and some print
    // differently once parsed (20.0 prints as 20). Each must read back exactly as written, both as
    // a member and inside the raw JSON of the array "b".
    for (const std::string n : {"1e-400", "20.0", "2e1", "-0.0", "1E+2", "0.1000", "-7", "18446744073709551616",
                                "1e400", "-1E+400"}) {
        SCOPED_TRACE(n);
        // The text built here is {"A":n,"B":[n,{"c":n}]}, which the pre-pass turns into keys "a"
        // and "b".
        ASSERT_TRUE(parse(R"({"A":)" + n + R"(,"B":[)" + n + R"(,{"c":)" + n + "}]}"));
        ASSERT_TRUE(doc.ReadValue("a"));
        EXPECT_EQ(doc.Value, n);
        std::string json;
        EXPECT_EQ(doc.MemberKind("a", &json), TMemberKind::Number);
        EXPECT_EQ(json, n);
        EXPECT_EQ(doc.MemberKind("b", &json), TMemberKind::Other);
        EXPECT_EQ(json, "[" + n + R"(,{"c":)" + n + "}]");
    }
    // A root that is no object.
    for (const char* text : {"[1,2,3]", "5", R"("text")", "null"})
        EXPECT_THROW(parse(text), EJSONRootError) << text;
}

TEST_F(JsonDocTest, ParseErrorsAndEmptyTexts)
{
    // Empty or whitespace-only text is no error: Parse returns false and Level stays 0. Malformed
    // text throws instead.
    EXPECT_FALSE(parse(""));
    EXPECT_EQ(doc.Level, 0);
    EXPECT_FALSE(parse(" \r\n\t"));
    EXPECT_THROW(parse("[{\"a\":\"b\"}]"), EJSONError);
    EXPECT_THROW(parse("{\"a\":"), EJSONError);
    EXPECT_THROW(parse("{\"a\":\"b\"} trailing"), EJSONError);
    // A syntax error after a number beyond the double is where it was.
    try {
        parse("{\"a\":1e400,\n\"b\" 1}");
        ADD_FAILURE() << "a text with a syntax error parsed";
    } catch (const EJSONError& e) {
        EXPECT_STREQ(e.what(), "Ошибка разбора JSON в строке 2, столбце 5");
    }
    // More numbers beyond the double than are taken as their texts.
    std::string many = "{\"a\":[1e400";
    // One 1e400 plus 64 more makes 65 out-of-range numbers. The test expects the load to be
    // refused, naming "-1e400", because more numbers like this appear than the reader keeps as
    // text.
    for (int k = 0; k < 64; ++k)
        many += ",-1e400";
    try {
        parse(many + "]}");
        ADD_FAILURE() << "65 numbers beyond the double parsed";
    } catch (const EJSONError& e) {
        EXPECT_STREQ(e.what(), "Ошибка разбора JSON: число -1e400 вне пределов double");
    }
    ASSERT_TRUE(parse(R"({"Arr":["text",{"a":"b"}]})"));
    ASSERT_TRUE(doc.EnterArray("arr"));
    // Item 0 is a string, not an object, so selecting it throws EJSONError. Indexes 2 and -1 fall
    // outside the two items and throw EListIndexError.
    EXPECT_THROW(doc.SelectItem(0), EJSONError);
    EXPECT_THROW(doc.SelectItem(2), EListIndexError);
    EXPECT_THROW(doc.SelectItem(-1), EListIndexError);
    doc.SelectItem(1);
    EXPECT_TRUE(doc.ReadValue("A"));
}

TEST_F(JsonDocTest, DuplicateNamesRefuseTheDocument)
{
    // Names are compared after the pre-pass, so "Name" and "NAME" count as the same name, inside
    // array elements as well as at the root.
    const char* refused[] = {
        R"({"Name":"a","Name":"b"})",
        R"({"Name":"a","NAME":"b"})",
        R"({"Procs":[{"Order":"1","order":"2"}]})",
    };
    for (const char* text : refused)
        EXPECT_THROW(parse(text), EJSONError) << text;
    // The same name in different objects is no duplicate.
    EXPECT_TRUE(parse(R"({"Name":"a","Procs":[{"Name":"b","PVs":[{"Name":"c"}]},{"Name":"d"}]})"));
}

TEST_F(JsonDocTest, DeepDocumentsFailWithAMessage)
{
    // Both depths must throw EJSONError rather than parse: 100 already exceeds the limit, and
    // 100000 checks that a far deeper text also fails with an error.
    for (int depth : {100, 100000}) {
        std::string text = "{\"a\":";
        for (int i = 0; i < depth; ++i)
            text += "[";
        for (int i = 0; i < depth; ++i)
            text += "]";
        text += "}";
        EXPECT_THROW(parse(text), EJSONError) << depth;
    }
    std::string nested = "{\"a\":\"b\"";
    for (int i = 0; i < 100; ++i)
        nested = "{\"x\":" + nested + "}";
    EXPECT_THROW(parse(nested + "}"), EJSONError);
}

TEST_F(JsonDocTest, SavesOneLineAndLoadsItBack)
{
    doc.WriteValue("Name", "Имя");
    doc.BeginArray();
    doc.BeginObject();
    doc.WriteValue("V", "1,5");
    doc.CloseArray("Arr");
    const std::string name = (dir / "doc.json").string();
    // The save writes a single line ending in a newline. The comma in "1,5" stays text, and no
    // ".tmp" file is left next to the target.
    doc.SaveToFile(name);
    const std::string text = slurp(name);
    EXPECT_EQ(text, "{\"Name\":\"Имя\",\"Arr\":[{\"V\":\"1,5\"}]}\n");
    EXPECT_FALSE(std::filesystem::exists(name + ".tmp"));
    TJSONDoc other;
    other.Init();
    ASSERT_TRUE(other.LoadFromFile(name));
    ASSERT_TRUE(other.EnterArray("ARR"));
    other.SelectItem(0);
    ASSERT_TRUE(other.ReadValue("v"));
    EXPECT_EQ(other.Value, "1,5");
    other.Done();
    // A second Done is tolerated and leaves MaxLevel at 0, so the same object can go through Init
    // again for the empty-file case.
    other.Done();
    EXPECT_EQ(other.MaxLevel, 0);

    const std::string empty = (dir / "empty.json").string();
    std::ofstream(empty).close();
    other.Init();
    // An empty file loads as false without throwing, like empty text given to Parse.
    EXPECT_FALSE(other.LoadFromFile(empty));
    EXPECT_EQ(other.Level, 0);
    other.Done();
}

TEST_F(JsonDocTest, AFailedSaveLeavesTheOldFile)
{
    const std::string name = (dir / "doc.json").string();
    {
        std::ofstream out(name);
        out << "old";
    }
    // Even root cannot write a file where a folder stands.
    std::filesystem::create_directory(name + ".tmp");
    doc.WriteValue("Name", "new");
    EXPECT_THROW(doc.SaveToFile(name), EMivoError);
    EXPECT_EQ(slurp(name), "old");
    EXPECT_TRUE(std::filesystem::is_directory(name + ".tmp"));
}

// A link someone put at the temporary name is not followed: the file it
// points to stays as it was, and the saved file is a file of its own.
TEST_F(JsonDocTest, ALinkAtTheTemporaryNameIsNotFollowed)
{
    const std::string name = (dir / "doc.json").string();
    const std::string victim = (dir / "victim").string();
    {
        std::ofstream out(victim);
        out << "keep";
    }
    // The link points at a file outside the save. After the save, "victim" is unchanged, the
    // target is a regular file, and symlink_status confirms that nothing, not even a dangling
    // link, is left at the temporary name.
    std::filesystem::create_symlink(victim, name + ".tmp");
    doc.WriteValue("Name", "new");
    doc.SaveToFile(name);
    EXPECT_EQ(slurp(victim), "keep");
    EXPECT_FALSE(std::filesystem::is_symlink(name));
    EXPECT_EQ(slurp(name), "{\"Name\":\"new\"}\n");
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(name + ".tmp")));
}

} // namespace
} // namespace mivo::test
