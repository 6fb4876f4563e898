// Checks on the attribute table files that ship in data/settings/.
#include "attrTables.h"
#include "core/sortgrid.h"
#include "storage/uConstComponentAttr.h"

#include "core/mcCreate.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

using namespace mivo;

namespace {

// Lower-cases only the ASCII letters A to Z and leaves every other byte unchanged, so "LabTime"
// becomes "labtime" and non-ASCII text passes through as it is.
std::string lowerLatin(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Pairs one shipped table file with the runtime table loaded from it, a lookup of a key's
// description, and the exact set of keys that component is expected to answer.
struct Shipped {
    const char* file;
    // Read through runtime() only when called, so it returns the table that SetUp loaded, not
    // whatever existed when shipped() built the list.
    std::function<TAttrEditor&()> table;
    // Returns an empty record for a key it does not describe;
    // DefaultsAndTextKindsFollowTheDescriptions skips those rows.
    std::function<TPAttrRecord(std::string_view)> describe;
    std::set<std::string> keys; // every key the component answers, lower-cased
};

// Builds the list anew on each call; only the p2var entry wraps its lookup in a lambda, the others
// pass their Find functions directly.
std::vector<Shipped> shipped()
{
    return {
        {"p2var.ini", [] () -> TAttrEditor& { return *runtime().VarAttrTable; },
         [](std::string_view n) -> TPAttrRecord { return FindVarAttr(n); },
         {"name", "comment", "order", "actmode", "reqmode", "status", "varstatus", "unitstr", "io", "role",
          "hidden", "procvalue", "calcvalue", "corrvalue", "initvalue", "oldvalue", "oldcorrvalue", "ssvalue",
          "value", "valuestatus", "sv", "ev", "innovation", "bias", "testopcvalue", "validll", "validhl",
          "limitmin", "limitmax", "controll", "controlh", "controlmin", "controlmax", "softdeltamin",
          "softdeltamax", "limited", "trendmin", "trendmax", "deviationlow", "deviationhi", "hlcontrol",
          "llcontrol", "alarml", "alarmh", "limitstatus", "flaglimitdev", "move", "maxmoveup", "maxmovedown",
          "minmove", "movecontrol", "optimizationdirect", "priority", "prioritycv", "penalty", "xfactor", "tr",
          "eventtype", "averagetime", "kalman", "average", "procaverage", "calcaverage", "corraverage",
          "oldprocaverage", "oldcalcaverage", "oldcorraverage", "averagecontrol", "timefilter", "ssdetected",
          "ssedge", "predictioncontrol", "predictionvalue", "predictionerror", "predictionraw",
          "maxinnovationsize", "calibrationstatus", "calibrationhilimit", "calibrationlolimit",
          "calibrationhilimitaction", "calibrationlolimitaction", "calibrationmaxlimit", "calibrationcontrol",
          "validatetime", "labmode", "labperiod", "lableft", "labvalue", "lablastvalue", "labtime",
          "labupdatetime", "labupdatestatus", "labupdaterequest", "labvalidationstatus", "lablolimit",
          "labhilimit", "timelimit", "timelimitleft", "wdstatus", "healthstatus", "servicemode", "mvoutput",
          "outputerror", "outputerroraction", "signalsimtype", "signalsima", "signalsimt1", "signalsimt2",
          "signalsima0"}},
        {"p2vs.ini", [] () -> TAttrEditor& { return *runtime().VSAttrTable; }, FindVSAttr,
         {"name", "comment", "order", "actmode", "reqmode", "status", "varn", "cvn", "mvn", "dvn", "povn", "uvn",
          "kpivs", "vsessential"}},
        {"p2proc.ini", [] () -> TAttrEditor& { return *runtime().ProcAttrTable; }, FindProcAttr,
         {"name", "comment", "order", "actmode", "reqmode", "status", "procid", "goproc", "procperiod",
          "procperiodsteps", "efn", "vsn", "tunn", "rsn", "mnemon", "scriptn", "pvn", "initinnotozero", "vescv",
          "penalty", "kpipr", "recalcon", "servern", "linkn", "wdnum", "opcmode", "opcrefresh", "isalivetag",
          "itisalivetag", "isalive", "heisalive", "alivetime", "wdserverid", "controlmode", "vsid", "vsorder"}},
        {"p2ef.ini", [] () -> TAttrEditor& { return *runtime().EFAttrTable; }, FindEFAttr,
         {"name", "comment", "optimizationdirect", "optimizationactive", "pvnum", "outputid", "outputorder", "c",
          "output", "typ", "eftyp", "status", "actmode", "reqmode", "expression", "pvid", "pvorder", "ctrl", "k",
          "tau"}},
        {"p2rs.ini", [] () -> TAttrEditor& { return *runtime().RSAttrTable; }, FindRSAttr,
         {"name", "comment", "order", "active", "actmode", "reqmode", "nrule"}},
    };
}

class ShippedTables : public ::testing::Test {
protected:
    // Resets the runtime first so each test sees only this load's tables, and installs showMessage
    // before LoadTables so any complaint raised while loading is recorded in messages instead of
    // shown.
    void SetUp() override
    {
        resetRuntime();
        runtime().showMessage = [this](const std::string& m) { messages.push_back(m); };
        mivo::test::LoadTables();
    }
    // Resets again so state loaded here does not leak into the next test.
    void TearDown() override { resetRuntime(); }
    std::vector<std::string> messages;
};

} // namespace

TEST_F(ShippedTables, EveryRowIsWellFormed)
{
    // gtest evaluates the streamed message only on failure, so front() is read only when messages
    // is not empty.
    EXPECT_TRUE(messages.empty()) << messages.front();
    for (const auto& s : shipped()) {
        SCOPED_TRACE(s.file);
        const TAttrEditor& t = s.table();
        // A table with no rows fails here and stops the checks on that file before the row loop
        // runs.
        ASSERT_GT(t.ParamCount, 0);
        EXPECT_EQ(t.Count(), t.ParamCount);
        std::set<std::string> seen;
        // Rows are numbered from 1 to Count() inclusive.
        for (int r = 1; r <= t.Count(); ++r) {
            const std::string name = t.GetParamName(r);
            SCOPED_TRACE(name);
            // The first four columns of every row must be non-empty.
            for (int c = 0; c < 4; ++c)
                EXPECT_FALSE(t.Cell(c, r).empty()) << "column " << c;
            // Column 3 must be exactly two characters, and the kind and access letters must come
            // from "sircb" and "arhsw".
            ASSERT_EQ(t.Cell(3, r).size(), 2u);
            EXPECT_NE(std::string("sircb").find(t.GetKind(r)), std::string::npos);
            EXPECT_NE(std::string("arhsw").find(t.GetAccess(r)), std::string::npos);
            // Names that differ only in letter case would collide in saved files.
            EXPECT_TRUE(seen.insert(lowerLatin(name)).second);
        }
    }
}

TEST_F(ShippedTables, HoldEveryKeyTheComponentsAnswer)
{
    // Passes when the lower-cased row names equal the expected key set exactly, in both
    // directions.
    for (const auto& s : shipped()) {
        SCOPED_TRACE(s.file);
        const TAttrEditor& t = s.table();
        std::set<std::string> keys;
        for (int r = 1; r <= t.Count(); ++r)
            keys.insert(lowerLatin(t.GetParamName(r)));
        // A row whose lower-cased name is not in s.keys fails this check, and so does an expected
        // key with no row; duplicate names collapse in the set, so EveryRowIsWellFormed checks
        // them separately.
        EXPECT_EQ(keys, s.keys);
    }
}

TEST_F(ShippedTables, DefaultsAndTextKindsFollowTheDescriptions)
{
    for (const auto& s : shipped()) {
        SCOPED_TRACE(s.file);
        const TAttrEditor& t = s.table();
        for (int r = 1; r <= t.Count(); ++r) {
            // The description is looked up by the row's own name, as written in the file.
            const TPAttrRecord d = s.describe(t.GetParamName(r));
            if (!d)
                continue;
            SCOPED_TRACE(t.GetParamName(r));
            // An empty default is written as one blank: empty fields would shift the row.
            EXPECT_EQ(t.GetValue(r), d->DefaultValue.empty() ? std::string(" ") : std::string(d->DefaultValue));
            // Only text-valued attributes are required to have kind 's'; other value types may use
            // any allowed kind.
            if (d->ValueType == avtText) {
                EXPECT_EQ(t.GetKind(r), 's') << "texts are not offered for trends";
            }
        }
    }
    // Stored as text and not a number: a trend could not read it.
    EXPECT_EQ(runtime().VarAttrTable->GetKindByName("labtime"), 's');
}

TEST_F(ShippedTables, AccessLettersLetThePlantLinksWork)
{
    // Only 'a' and 'w' count as writable from outside, so 'r', 'h' or 's' all give false.
    const auto writable = [](char a) { return a == 'a' || a == 'w'; };
    // One key of one table, and whether plant links are expected to be able to write it.
    struct Case {
        TAttrEditor* table;
        const char* key;
        bool fromOutside;
    };
    // The cases hold raw pointers into the runtime, which stays alive for the whole test.
    Runtime& rt = runtime();
    const Case cases[] = {
        // Filled by read links from the plant.
        {rt.VarAttrTable.get(), "procvalue", true},
        {rt.VarAttrTable.get(), "labvalue", true},
        {rt.VarAttrTable.get(), "labtime", true},
        {rt.ProcAttrTable.get(), "heisalive", true},
        {rt.VarAttrTable.get(), "reqmode", true},
        {rt.VSAttrTable.get(), "reqmode", true},
        {rt.ProcAttrTable.get(), "reqmode", true},
        {rt.EFAttrTable.get(), "reqmode", true},
        {rt.RSAttrTable.get(), "reqmode", true},
        // Identity, structure and the own watchdog counter stay inside.
        {rt.VarAttrTable.get(), "name", false},
        {rt.VarAttrTable.get(), "order", false},
        {rt.VarAttrTable.get(), "role", false},
        {rt.VarAttrTable.get(), "actmode", false},
        {rt.ProcAttrTable.get(), "isalive", false},
        {rt.ProcAttrTable.get(), "order", false},
        {rt.ProcAttrTable.get(), "wdserverid", false},
        {rt.VSAttrTable.get(), "varn", false},
        {rt.EFAttrTable.get(), "outputid", false},
        {rt.RSAttrTable.get(), "order", false},
    };
    // Each case compares the writable verdict of the key's access letter with the expected
    // direction, and the key is printed if they differ.
    for (const auto& c : cases)
        EXPECT_EQ(writable(c.table->GetAccessByName(c.key)), c.fromOutside) << c.key;

    // The processor writes a variable's "value" as a number.
    EXPECT_NE(rt.VarAttrTable->GetAccessByName("value"), 's');
    // Number writes from rules never move a component's order.
    for (auto* t : {rt.VarAttrTable.get(), rt.VSAttrTable.get(), rt.ProcAttrTable.get(), rt.RSAttrTable.get()})
        EXPECT_EQ(t->GetAccessByName("order"), 's');
}

// Each check compares row positions within the variable table, so a reordered p2var.ini that puts
// an inner range above the outer range bounding it fails here.
TEST_F(ShippedTables, VariableRowsKeepTheNestedLimitsOfANewVariable)
{
    // New variables take these values in row order through nested setters:
    // each outer range must come before the inner ranges it bounds.
    const TAttrEditor& t = *runtime().VarAttrTable;
    // The chain limitmin, then controlmin, then controll must run downwards through the file; the
    // max side is checked the same way.
    EXPECT_LT(t.IndexOf("limitmin"), t.IndexOf("controlmin"));
    EXPECT_LT(t.IndexOf("limitmax"), t.IndexOf("controlmax"));
    EXPECT_LT(t.IndexOf("controlmin"), t.IndexOf("controll"));
    EXPECT_LT(t.IndexOf("controlmax"), t.IndexOf("controlh"));
    // Both role and value must come before procvalue, and average must come before procaverage.
    EXPECT_LT(t.IndexOf("role"), t.IndexOf("procvalue"));
    EXPECT_LT(t.IndexOf("value"), t.IndexOf("procvalue"));
    EXPECT_LT(t.IndexOf("average"), t.IndexOf("procaverage"));
}
