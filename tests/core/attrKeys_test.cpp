// The declared attribute keys of every kind: the range each number write
// accepts, and agreement with the shipped attribute table files.
#include "attrTables.h"
#include "calc/mcRules.h"
#include "calc/mcScript.h"
#include "core/mcApp.h"
#include "core/mcCreate.h"
#include "core/mcEF.h"
#include "core/mcProc.h"
#include "core/mcVS.h"
#include "core/mcVar.h"
#include "core/uAttrTable.h"
#include "core/sortgrid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace mivo::test {
namespace {

// Fixture that gives each test a freshly reset runtime with the attribute tables loaded, one
// application and one processor on it; TearDown resets the runtime again so nothing a test built
// outlives it.
class AttrKeysTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetRuntime();
        // The tables are loaded after the reset, so components made later see the loaded tables.
        LoadTables();
        app = &AppAt(AddApp());
        proc = &app->AddNewProcessor();
    }
    void TearDown() override { resetRuntime(); }

    // Returns the fixture's own application or processor for those two kinds; any other kind gets
    // a new component registered on the processor on every call, so two calls for ctVar give two
    // different variables.
    TMivoComponent& make(TComponentType type)
    {
        if (type == ctApp)
            return *app;
        if (type == ctProc)
            return *proc;
        return *proc->AddRegisteredComponent(type);
    }

    TApp* app = nullptr;
    TProc* proc = nullptr;
};

// Modes and statuses take numbers 0..255 only: "256" is no 0, "-1" no 255.
TEST_F(AttrKeysTest, ModesAndStatusesRefuseNumbersOutsideTheByte)
{
    const TComponentType kinds[] = {ctApp, ctProc, ctVarSet, ctEF, ctRuleSet, ctVar, ctScript};
    for (TComponentType kind : kinds) {
        TMivoComponent& c = make(kind);
        // Known starting values for the modes and the status, so the end checks show that none of
        // the nine refused writes moved either mode away from Inactive.
        c.ForceInactive();
        c.SetStatus(3);
        for (const char* key : {"reqmode", "actmode", "status"}) {
            for (const char* text : {"256", "-1", "1000"}) {
                SCOPED_TRACE(ComponentTypeText(kind) + " " + key + " " + text);
                // Read again for each key and text, so every refused write is compared with the
                // exact value it met.
                const std::string before = c.GetAttrValue(key);
                c.SetAttr(key, text);
                EXPECT_EQ(c.GetAttrValue(key), before);
            }
        }
        EXPECT_EQ(c.ReqMode, cmInactive);
        EXPECT_EQ(c.ActMode, cmInactive);
    }
}

// Every bounded number key of every kind: values past either end change nothing.
TEST_F(AttrKeysTest, NumberWritesOutsideTheirFieldChangeNothing)
{
    // `inside` is an in-range value written first; each `outside` text lies just past one end of
    // the field. For example, 2147483648 and -2147483649 are one beyond the 32-bit signed range
    // for appid, 101 is one past the 100 that varn takes, and wdserverid takes -1 but not -2.
    struct Case {
        TComponentType kind;
        const char* key;
        const char* inside;
        std::vector<const char*> outside;
    };
    const Case cases[] = {
        {ctApp, "appid", "7", {"2147483648", "-2147483649"}},
        {ctProc, "controlmode", "1", {"256", "-1"}},
        {ctProc, "wdserverid", "-1", {"-2"}},
        {ctProc, "efn", "3", {"-1", "1000001"}},
        {ctProc, "procperiodsteps", "5", {"2147483648"}},
        {ctVarSet, "varn", "100", {"101", "-1"}},
        {ctVarSet, "vsessential", "1", {"256", "-1"}},
        {ctEF, "pvnum", "100", {"101", "-1"}},
        {ctEF, "typ", "2", {"256", "-1"}},
        {ctEF, "optimizationdirect", "2", {"256", "-1"}},
        {ctVar, "role", "1", {"256", "-1"}},
        {ctVar, "io", "2", {"256", "-1"}},
        {ctVar, "eventtype", "3", {"256", "-1"}},
        {ctVar, "labupdaterequest", "1", {"256", "-1"}},
    };
    for (const Case& c : cases) {
        TMivoComponent& comp = make(c.kind);
        // Writing an in-range value first means `kept` is a known written value rather than
        // whatever the new component started with.
        comp.SetAttr(c.key, c.inside);
        const std::string kept = comp.GetAttrValue(c.key);
        for (const char* text : c.outside) {
            SCOPED_TRACE(ComponentTypeText(c.kind) + " " + c.key + " " + text);
            comp.SetAttr(c.key, text);
            EXPECT_EQ(comp.GetAttrValue(c.key), kept);
        }
    }
}

TEST_F(AttrKeysTest, CommonKeysOfEveryKind)
{
    // Key names are matched in any letter case: written as NAME and read as name, written as
    // comment and read as Comment.
    TEF& ef = static_cast<TEF&>(make(ctEF));
    ef.SetAttr("NAME", "Качество");
    ef.SetAttr("comment", "x");
    EXPECT_EQ(ef.GetAttrText("name"), "Качество");
    EXPECT_EQ(ef.GetAttrText("Comment"), "x");
    TRuleSet& rs = static_cast<TRuleSet&>(make(ctRuleSet));
    rs.SetAttr("active", "0");
    EXPECT_EQ(rs.ReqMode, cmActive);
    EXPECT_EQ(rs.GetAttrValue("actmode"), "0");
    // An unknown key reads as the text "null" from both text getters and as 0 from the float
    // getter.
    EXPECT_EQ(rs.GetAttrText("unknown"), "null");
    EXPECT_EQ(rs.GetAttrValue("unknown"), "null");
    EXPECT_DOUBLE_EQ(rs.GetAttrFloat("unknown"), 0);
    // A kind without declared keys answers nothing.
    TMivoComponent& tune = make(ctTune);
    tune.SetAttr("name", "x");
    EXPECT_EQ(tune.GetAttrText("name"), "null");
    EXPECT_TRUE(tune.DeclaredAttrKeys().empty());
}

// Keys the attribute table files name that no kind declares, and the reverse,
// apart from those left out on purpose.
TEST_F(AttrKeysTest, TableFilesAndDeclaredKeysAgree)
{
    // One attribute table file with its loaded table, the keys the kind declares, and two sets of
    // known one-sided keys that are not reported.
    struct Kind {
        const char* file;
        const TAttrEditor* table;
        std::vector<std::string> declared;
        // Kept in the file for the operator only / answered by the kind alone.
        std::set<std::string> fileOnly;
        std::set<std::string> declaredOnly;
    };
    // The declared keys come from components made through the fixture; the ctProc entry asks the
    // fixture's own processor.
    const Kind kinds[] = {
        {"p2proc.ini", runtime().ProcAttrTable.get(), make(ctProc).DeclaredAttrKeys(), {}, {}},
        // Read-only keys of the variable that its table does not list.
        {"p2var.ini", runtime().VarAttrTable.get(), make(ctVar).DeclaredAttrKeys(), {},
         {"dborder", "labcalibrationoldval", "timerfreze", "timeracceleration", "wdaction"}},
        {"p2vs.ini", runtime().VSAttrTable.get(), make(ctVarSet).DeclaredAttrKeys(), {}, {}},
        {"p2ef.ini", runtime().EFAttrTable.get(), make(ctEF).DeclaredAttrKeys(), {}, {}},
        {"p2rs.ini", runtime().RSAttrTable.get(), make(ctRuleSet).DeclaredAttrKeys(), {}, {}},
    };
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.file);
        // A missing table ends the whole test, because nothing could be compared for that file.
        ASSERT_NE(k.table, nullptr);
        std::set<std::string> inFile;
        // Rows run from 1 to Count inclusive. File names are lowercased before comparing, while
        // declared keys are compared as returned, so declared keys have to be lower case to match.
        for (int row = 1; row <= k.table->Count(); ++row)
            inFile.insert(asciiLower(k.table->GetParamName(row)));
        const std::set<std::string> declared(k.declared.begin(), k.declared.end());
        // Both directions are checked separately, and each mismatch is reported through
        // ADD_FAILURE, so one run lists every mismatch instead of stopping at the first.
        for (const std::string& key : inFile)
            if (!declared.count(key) && !k.fileOnly.count(key))
                ADD_FAILURE() << "in the file, not declared: " << key;
        for (const std::string& key : declared)
            if (!inFile.count(key) && !k.declaredOnly.count(key))
                ADD_FAILURE() << "declared, not in the file: " << key;
    }
}

} // namespace
} // namespace mivo::test
