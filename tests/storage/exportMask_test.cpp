// The mask file both ways, unique mask file names and mask name checks.
#include "core/uUtils.h"
#include "storage/uExportMask.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace mivo::test {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

// Indexes into the per-category lists, in the order the writer puts the keywords out: Processor,
// VS, EF, RS, Rule, PV.
enum { Proc = 0, VS = 1, EF = 2, RS = 3, Rule = 4, PV = 5 };

// Reset puts every name of each category into Hidden in table order and leaves Shown empty, as the
// first test checks.
TMaskLists fresh()
{
    TMaskLists m;
    m.Reset();
    return m;
}

// Reads into fresh lists, so hidden lists start full; a conversion error from ReadMaskText passes
// through to the test.
TMaskLists read(const std::string& text)
{
    TMaskLists m = fresh();
    ReadMaskText(text, m);
    return m;
}

// Each test gets its own new folder from mkdtemp; root ends in a slash so file names are appended
// directly.
class TempFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        char templ[] = "/tmp/mivo-mask-XXXXXX";
        // An ASSERT in SetUp stops the test when no folder could be made, so no test runs against
        // an empty root.
        ASSERT_NE(mkdtemp(templ), nullptr);
        root = std::string(templ) + "/";
    }
    void TearDown() override
    {
        std::error_code ec;
        // The error_code form keeps a failed removal from throwing out of TearDown.
        fs::remove_all(root, ec);
    }
    // The content is irrelevant; only the file's existence matters to the name functions.
    void touch(const std::string& name) { std::ofstream(root + name) << "x"; }
    std::string root;
};

TEST(MaskText, FreshListsHoldEveryNameHiddenInTableOrder)
{
    const TMaskLists m = fresh();
    for (int k = 0; k < MaskCategoryCount; ++k) {
        const auto names = MaskNames(k);
        EXPECT_EQ(m.Hidden[k], Names(names.begin(), names.end())) << k;
        EXPECT_TRUE(m.Shown[k].empty());
    }
    EXPECT_EQ(m.Hidden[PV].size(), 101u);
    EXPECT_EQ(m.Hidden[Rule], (Names{"ActMode", "ResultA", "ResultC"}));
}

TEST(MaskText, EmptyMaskIsSixKeywordsEachWithZero)
{
    EXPECT_EQ(MaskText(fresh()), "Processor\n0\nVS\n0\nEF\n0\nRS\n0\nRule\n0\nPV\n0\n");
}

TEST(MaskText, WrittenMaskReadsBackInTheShownOrder)
{
    TMaskLists m = fresh();
    m.Shown[Proc] = {"ReqMode", "status"};
    m.Shown[Rule] = {"ResultC", "ActMode"};
    m.Shown[PV] = {"TimerFreze", "ProcValue", "UnitStr"};
    const std::string text = MaskText(m);
    // The first 30 characters cover the Processor block and the next keyword: 10 for
    // "Processor\n", 2 for the count, 8 and 7 for the two names, 3 for "VS\n".
    EXPECT_EQ(text.substr(0, 30), "Processor\n2\nReqMode\nstatus\nVS\n");
    const TMaskLists back = read(text);
    EXPECT_EQ(back.Shown, m.Shown);
    // Rule holds three names; with ResultC and ActMode shown, only ResultA is left hidden.
    EXPECT_EQ(back.Hidden[Rule], Names{"ResultA"});
    // PV starts with 101 hidden names; three shown leave 98.
    EXPECT_EQ(back.Hidden[PV].size(), 98u);
}

TEST(MaskText, ReaderAcceptsWhatTheWriterNeverProduces)
{
    struct Case {
        const char* what;
        const char* text;
        int category;
        Names shown;
    } cases[] = {
        {"blocks in any order", "PV\n1\nSV\nProcessor\n1\nPenalty\n", PV, {"SV"}},
        {"block after a later one", "PV\n1\nSV\nProcessor\n1\nPenalty\n", Proc, {"Penalty"}},
        {"keyword in capitals", "PV\n1\nEV\n", PV, {"EV"}},
        {"keyword in lower case", "pv\n1\nEV\n", PV, {"EV"}},
        {"keyword in mixed case", "pRoCeSsOr\n1\nVesCV\n", Proc, {"VesCV"}},
        {"repeated block appends", "PV\n1\nSV\nVS\n0\nPV\n2\nEV\nMove\n", PV, {"SV", "EV", "Move"}},
        {"name outside the list dropped", "PV\n2\nNoSuchColumn\nLimitMin\n", PV, {"LimitMin"}},
        {"second occurrence dropped", "PV\n3\nLimitMin\nLimitMax\nLimitMin\n", PV, {"LimitMin", "LimitMax"}},
        {"name matched without case, kept as written", "PV\n1\nprocvalue\n", PV, {"procvalue"}},
        {"unknown keyword consumes two lines", "Foo\n2\nRS\n1\nActMode\n", RS, {"ActMode"}},
        {"names of another category ignored", "RS\n1\nResultA\n", RS, {}},
        {"missing blocks leave the rest empty", "Rule\n1\nResultA\n", PV, {}},
        {"CR LF line ends", "Rule\r\n1\r\nResultA\r\n", Rule, {"ResultA"}},
        {"count past the end of the file", "EF\n3\nC\n", EF, {"C"}},
    };
    // Each case checks only one category; the first two cases share a text to check both of its
    // blocks.
    for (const Case& c : cases)
        EXPECT_EQ(read(c.text).Shown[c.category], c.shown) << c.what;
}

// A count is only a promise: the reader stops at the end of the text. Before,
// "PV\n2000000000\n" ran the count through with empty lines for minutes.
TEST(MaskText, TheReaderStopsAtTheEndOfTheTextWhateverTheCount)
{
    // Each count runs far past the lines that follow; the empty lines of the last text give no
    // shown names.
    for (const char* text : {"PV\n2000000000\n", "PV\n2147483647", "Processor\n2147483647\n\n\n"}) {
        const TMaskLists m = read(text);
        for (int k = 0; k < MaskCategoryCount; ++k)
            EXPECT_TRUE(m.Shown[k].empty()) << text;
    }
    // The huge PV count takes the two names that remain and stops at the end of the text.
    const TMaskLists m = read("VS\n1\nVarN\nPV\n2147483647\nSV\nEV\n");
    EXPECT_EQ(m.Shown[VS], Names{"VarN"});
    EXPECT_EQ(m.Shown[PV], (Names{"SV", "EV"}));
}

TEST(MaskText, RuleBlockExample)
{
    const TMaskLists m = read("Rule\n2\nResultC\nActMode\n");
    EXPECT_EQ(m.Shown[Rule], (Names{"ResultC", "ActMode"}));
    EXPECT_EQ(m.Hidden[Rule], Names{"ResultA"});
}

TEST(MaskText, HiddenListOfABlockWithNamesIsSortedOthersKeepTableOrder)
{
    // Only VS gets a name here; Proc and PV do not appear in the text and are expected in table
    // order.
    const TMaskLists m = read("VS\n1\nKPIVS\nRS\n0\n");
    Names sorted = fresh().Hidden[VS];
    sorted.erase(std::find(sorted.begin(), sorted.end(), "KPIVS"));
    // Stable sort on the lowered names gives the expected hidden order while keeping table order
    // between names equal apart from case.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const std::string& a, const std::string& b) { return asciiLower(a) < asciiLower(b); });
    EXPECT_EQ(m.Hidden[VS], sorted);
    EXPECT_EQ(m.Hidden[VS].front(), "ActMode");
    EXPECT_EQ(m.Hidden[Proc], fresh().Hidden[Proc]);
    EXPECT_EQ(m.Hidden[PV], fresh().Hidden[PV]);
}

TEST(MaskText, CountThatIsNoIntegerAbortsAndKeepsTheBlocksBefore)
{
    TMaskLists m = fresh();
    // The read throws at "many"; the VS block read before it stays, and PV gets nothing.
    EXPECT_THROW(ReadMaskText("VS\n1\nVarN\nPV\nmany\nSV\n", m), EConvertError);
    EXPECT_EQ(m.Shown[VS], Names{"VarN"});
    EXPECT_TRUE(m.Shown[PV].empty());
    // A keyword line with no count line after it is a count of "".
    TMaskLists n = fresh();
    EXPECT_THROW(ReadMaskText("VS\n1\nVarN\nPV\n", n), EConvertError);
}

TEST_F(TempFolder, SavedMaskLoadsBackAndLoadTakesTheNameFromTheFile)
{
    TMaskLists m = fresh();
    m.Shown[EF] = {"OutputValue", "c"};
    m.Shown[PV] = {"CalcValue"};
    // A Cyrillic file name checks that paths outside ASCII save and load.
    SaveMaskFile(root + "Печь.msk", m);
    // The target is not Reset and holds a stale name, so the load must replace Shown entirely.
    TMaskLists back;
    back.Shown[PV] = {"stale"};
    LoadMaskFile(root + "Печь.msk", back);
    EXPECT_EQ(back.Shown, m.Shown);
    EXPECT_EQ(MaskNameOfPath(root + "Печь.msk"), "Печь");
    // Nothing but the mask is left in the folder.
    int files = 0;
    // Counting the folder entries shows no temporary file is left behind by the save.
    for ([[maybe_unused]] auto& e : fs::directory_iterator(root))
        ++files;
    EXPECT_EQ(files, 1);
}

TEST_F(TempFolder, MissingFileOrFolderRaisesAndLeavesNothing)
{
    TMaskLists m = fresh();
    EXPECT_THROW(LoadMaskFile(root + "none.msk", m), EMivoError);
    // A save into a folder that does not exist raises and creates no file.
    EXPECT_THROW(SaveMaskFile(root + "no/such/folder.msk", m), EMivoError);
    EXPECT_TRUE(fs::is_empty(root));
}

TEST_F(TempFolder, FailedSaveKeepsTheOldFile)
{
    std::ofstream(root + "A.msk") << "PV\n1\nSV\n";
    // A folder in the way of the rename: the write fails after the temporary file.
    fs::create_directory(root + "B.msk");
    EXPECT_THROW(SaveMaskFile(root + "B.msk", fresh()), EMivoError);
    // The folder in the way is left untouched by the failed save.
    EXPECT_TRUE(fs::is_directory(root + "B.msk"));
    TMaskLists m;
    LoadMaskFile(root + "A.msk", m);
    EXPECT_EQ(m.Shown[PV], Names{"SV"});
    int files = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(root))
        ++files;
    // Two entries remain, A.msk and the B.msk folder, so the temporary file was removed.
    EXPECT_EQ(files, 2);
}

TEST_F(TempFolder, UniqueMaskFileNameCountsUpWithoutABlank)
{
    // A free name comes back unchanged.
    EXPECT_EQ(UniqueMaskFileName(root + "CustomMask.msk"), root + "CustomMask.msk");
    touch("CustomMask.msk");
    EXPECT_EQ(UniqueMaskFileName(root + "CustomMask.msk"), root + "CustomMask(1).msk");
    touch("CustomMask(1).msk");
    touch("CustomMask(3).msk");
    // The search takes the first free number from (1) upward, so (2) is chosen although (3)
    // exists.
    EXPECT_EQ(UniqueMaskFileName(root + "CustomMask.msk"), root + "CustomMask(2).msk");
    touch("plain");
    // Without an extension the number goes at the end of the name.
    EXPECT_EQ(UniqueMaskFileName(root + "plain"), root + "plain(1)");
}

TEST_F(TempFolder, ListHoldsTheMaskFilesOnlyWithoutExtension)
{
    touch("a.msk");
    touch("b.msk");
    touch("c.txt");
    touch("d.msk.bak");
    // Only names ending exactly in .msk count, with the extension cut; the listing order is not
    // fixed, hence the sort.
    Names names = ListMaskNames(root);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (Names{"a", "b"}));
    // A missing folder gives an empty list rather than an error.
    EXPECT_TRUE(ListMaskNames(root + "missing/").empty());
}

TEST(MaskName, NamesThatLeaveTheFolderOrCannotBeFilesAreRefused)
{
    for (const char* bad : {"../x", "..", "a/../b", "../../etc/passwd", "a/b", "/abs", "a\\b", "", ".", "x\ty",
                            "a:b", "a*b", "a?b", "a|b", "a\"b", "a<b"}) {
        // Each refused name must give a non-empty error text and make MaskPathOf throw.
        EXPECT_FALSE(MaskNameError(bad).empty()) << bad;
        EXPECT_THROW(MaskPathOf(bad), EMivoError) << bad;
    }
    // A name of 252 characters is refused as well.
    EXPECT_FALSE(MaskNameError(std::string(252, 'a')).empty());
    for (const char* good : {"CustomMask", "CustomMask(1)", "Маска печи", "a.b", "x-y_z"}) {
        EXPECT_EQ(MaskNameError(good), "") << good;
        // An accepted name maps to the masks folder, the name, then the .msk extension.
        EXPECT_EQ(MaskPathOf(good), MasksFolder() + good + ".msk");
    }
    // The refusal text holds this fixed phrase.
    EXPECT_NE(MaskNameError("../x").find("Недопустимое имя маски"), std::string::npos);
}

} // namespace
} // namespace mivo::test
