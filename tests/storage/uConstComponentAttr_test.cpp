/*
 * Checks the attribute description tables and their lookups: the Find*Attr functions, the readable
 * and writable flags, the Roles code and its predicates, the link-row lists, the variable text
 * table and the variable page's row filter. Row numbers in the link lists, the page lists and the
 * cases are 1-based, so each index into a table subtracts one. The helpers namesOf and textNames
 * turn such row lists into names, so expectations read as name lists. Record rows and text rows
 * share numbers but need not agree in content; the laboratory limits are the listed case.
 */
#include "storage/uConstComponentAttr.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace mivo;

namespace {
// Maps 1-based row numbers to the Name of the matching record. at() throws std::out_of_range for
// row 0 or for a row past the table, so a wrong link list fails the test instead of reading
// outside the table.
template <class Table>
std::vector<std::string> namesOf(const Table& table, std::span<const int> rows)
{
    std::vector<std::string> out;
    for (int r : rows)
        out.emplace_back(table.at(static_cast<size_t>(r - 1)).Name);
    return out;
}

// Same mapping for the variable text table, taking column 0 of each row, the name as the texts
// spell it.
std::vector<std::string> textNames(std::span<const int> rows)
{
    std::vector<std::string> out;
    for (int r : rows)
        out.emplace_back(VarAttrTexts.at(static_cast<size_t>(r - 1))[0]);
    return out;
}
} // namespace

TEST(AttrDescriptions, OrderIsNeitherSentNorReceived)
{
    // One "Order" lookup per table; every one must exist and be neither readable nor writable.
    const TPAttrRecord orders[] = {FindProcAttr("Order"), FindVSAttr("Order"), FindEFAttr("Order"),
                                   FindRSAttr("Order"),   FindScriptAttr("Order"), FindVarAttr("Order")};
    for (const TPAttrRecord r : orders) {
        ASSERT_NE(r, nullptr);
        EXPECT_FALSE(r->IsReadable());
        EXPECT_FALSE(r->IsWritable());
    }
    // Counter-cases show the flags are not fixed: this processor attribute is readable but not
    // writable, and ProcValue is writable.
    ASSERT_NE(FindProcAttr("heIsAlive"), nullptr);
    EXPECT_TRUE(FindProcAttr("heIsAlive")->IsReadable());
    EXPECT_FALSE(FindProcAttr("heIsAlive")->IsWritable());
    EXPECT_TRUE(FindVarAttr("ProcValue")->IsWritable());
}

TEST(AttrDescriptions, LookupsIgnoreLatinCase)
{
    // Lookups ignore Latin letter case and return the record with its stored spelling, e.g.
    // "PROCVALUE" finds "ProcValue" and "Comment" finds "comment"; unknown and empty names give
    // nullptr.
    ASSERT_NE(FindVarAttr("PROCVALUE"), nullptr);
    EXPECT_EQ(FindVarAttr("PROCVALUE")->Name, "ProcValue");
    // 6 is the code that the predicate table below marks as for all roles.
    EXPECT_EQ(FindVarAttr("procvalue")->Roles, 6);
    EXPECT_EQ(FindProcAttr("HEISALIVE")->Name, "heIsAlive");
    EXPECT_EQ(FindAppAttr("appid")->Name, "AppID");
    EXPECT_EQ(FindEFAttr("Comment")->Name, "comment");
    EXPECT_EQ(FindVarAttr("unknown"), nullptr);
    EXPECT_EQ(FindVSAttr(""), nullptr);
}

TEST(AttrDescriptions, RolePredicatesFollowTheRolesCode)
{
    // Each code maps to the predicates it sets, e.g. 3 gives CV and MV, 5 gives MV and DV, and
    // only 6 gives ForAllRoles; code 0 stands for MV alone.
    struct Case {
        std::uint8_t code;
        bool all, cv, mv, dv;
    } cases[] = {
        {0, false, false, true, false}, {1, false, true, false, false}, {2, false, false, false, true},
        {3, false, true, true, false},  {4, false, true, false, true},  {5, false, false, true, true},
        {6, true, true, true, true},
    };
    for (const auto& c : cases) {
        TAttrRecordVar r{};
        r.Roles = c.code;
        SCOPED_TRACE(int(c.code));
        EXPECT_EQ(r.ForAllRoles(), c.all);
        EXPECT_EQ(r.ForCV(), c.cv);
        EXPECT_EQ(r.ForMV(), c.mv);
        EXPECT_EQ(r.ForDV(), c.dv);
        // The variable page shows the same rows by role as the predicates.
        EXPECT_EQ(PVRoleShows(1, c.code), c.cv);
        EXPECT_EQ(PVRoleShows(2, c.code), c.mv);
        EXPECT_EQ(PVRoleShows(3, c.code), c.dv);
        // Page roles 0 and 4 show a row only when its code is for all roles, so for codes 0 to 5
        // they show nothing.
        EXPECT_EQ(PVRoleShows(0, c.code), c.all);
        EXPECT_EQ(PVRoleShows(4, c.code), c.all);
    }
}

TEST(AttrDescriptions, LinkListsPickTheirRows)
{
    // The processor link list starts at "Name" and ends at "timerWaitingActiveVS".
    const auto proc = namesOf(ProcAttrs, ProcLinkAttrs);
    EXPECT_EQ(proc.front(), "Name");
    EXPECT_EQ(proc.back(), "timerWaitingActiveVS");
    EXPECT_EQ(namesOf(RSAttrs, RSLinkAttrs), (std::vector<std::string>{"Name", "comment", "Active", "NRule"}));
    EXPECT_EQ(namesOf(VarAttrs, VarLinkAttrs).back(), "varStatus");

    // An application offers the processor's attributes.
    const auto app = LinkAttrRecords(5);
    // Kind 5 gives the same 23 records as kind 0, kind 4 gives 85 and kind 6 gives 2; kinds 7 and
    // 8 give none.
    ASSERT_EQ(app.size(), 23u);
    EXPECT_EQ(app, LinkAttrRecords(0));
    EXPECT_EQ(LinkAttrRecords(4).size(), 85u);
    EXPECT_EQ(LinkAttrRecords(6).size(), 2u);
    EXPECT_TRUE(LinkAttrRecords(7).empty());
    EXPECT_TRUE(LinkAttrRecords(8).empty());
}

TEST(AttrDescriptions, VariableTextsDifferFromTheRecordsWhereListed)
{
    // The laboratory limits trade places: low limit first in the texts.
    EXPECT_EQ(VarAttrs[82 - 1].Name, "LabHiLimit");
    EXPECT_EQ(VarAttrs[83 - 1].Name, "LabLoLimit");
    // Record row 82 is "LabHiLimit" while text row 82 is "LabLoLimit" with default "-1000", so
    // code that takes a record's row into the texts gets the other limit. A text row holds six
    // columns, the name first and the default third.
    EXPECT_EQ(VarAttrTexts[82 - 1], (TAttrTexts{"LabLoLimit", "Минимальное допустимое значение лабораторного анализа",
                                                "-1000", "r", "a", "1"}));
    EXPECT_EQ(VarAttrTexts[83 - 1][0], "LabHiLimit");
    EXPECT_EQ(VarAttrTexts[83 - 1][2], "1000");
    EXPECT_EQ(textNames(PVLabAttrs),
              (std::vector<std::string>{"LabMode", "LabPeriod", "LabLeft", "LabLoLimit", "LabHiLimit", "LabLastValue",
                                        "LabUpdateTime", "LabValue", "LabTime", "LabValidationStatus"}));

    struct Case {
        int row;
        TAttrTexts texts;
    } cases[] = {
        {1, {"name", "Имя переменной", "Var", "s", "r", "6"}},
        {2, {"unitstr", "Ед.изм.", "", "s", "a", "6"}},
        {21, {"SoftDeltaMin", "\"Мягкая\" граница снизу", "0", "r", "a", "1"}},
        {24, {"TrendMin", "Минимум для трендов", "0", "h", "a", "6"}},
        {40, {"predictionError", "Ошибка прогноза", "0", "r", "r", "1"}},
        {69, {"LabTime", "Дата и время последнего обновления", "0", "r", "r", "1"}},
        {74, {"Trajectory", "Прогнозируемая траетория выхода MV и CV на заданный период", "", "ar", "h", "3"}},
        {101, {"OptimizationDirect", "Условие оптимизации", "3", "c", "a", "1"}},
    };
    // Whole rows are compared; streaming the row number labels a failing case.
    for (const auto& c : cases)
        EXPECT_EQ(VarAttrTexts[static_cast<size_t>(c.row - 1)], c.texts) << c.row;
    // The record's default for row 69 differs from the "0" that text row 69 gives.
    EXPECT_EQ(VarAttrs[69 - 1].DefaultValue, "44562,0000115741");
}

TEST(AttrDescriptions, VariablePageShowsRowsByRole)
{
    // POV and UV see only rows for all roles: no setpoint, no averages of CVs.
    const std::vector<std::string> pov = textNames(PVGridRows(PVReviewAttrs, 0));
    // Rows for role 0 keep only those coded for all roles.
    EXPECT_EQ(pov, (std::vector<std::string>{"name", "role", "ProcValue", "varStatus", "HealthStatus"}));
    EXPECT_EQ(textNames(PVGridRows(PVReviewAttrs, 4)), pov);

    // A CV also gets its own rows, such as ProcAverage, SSvalue, ControlMin, ControlMax and "tr".
    const std::vector<std::string> cv = textNames(PVGridRows(PVReviewAttrs, 1));
    EXPECT_EQ(cv, (std::vector<std::string>{"name", "role", "ProcValue", "ProcAverage", "CalcValue", "CorrValue",
                                            "SSvalue", "ControlMin", "ControlMax", "varStatus", "HealthStatus", "tr"}));

    // All laboratory rows show for a CV and none for an MV.
    EXPECT_EQ(PVGridRows(PVLabAttrs, 1).size(), PVLabAttrs.size());
    EXPECT_TRUE(PVGridRows(PVLabAttrs, 2).empty());
    const int sv = 16;
    EXPECT_EQ(VarAttrTexts[sv - 1][0], "SV");
    const int svList[] = {sv};
    EXPECT_TRUE(PVGridRows(svList, 0).empty());
    // Row 16, "SV", shows for a CV and not for role 0.
    EXPECT_EQ(PVGridRows(svList, 1), std::vector<int>{sv});
    // Only rows with the access letter "r" or "a" are shown.
    const int trendMin[] = {24};
    // Row 24 has "h" in column 3 and "a" in column 4 and still shows, so the access letter the
    // filter reads is column 4.
    EXPECT_EQ(PVGridRows(trendMin, 4), std::vector<int>{24});
    const int hidden[] = {9}; // "value", internal
    // Row 9 stays hidden even for a CV.
    EXPECT_TRUE(PVGridRows(hidden, 1).empty());
}
