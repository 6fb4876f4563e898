// Variable sets: members and their essential flags, role lists, compaction,
// KPI, assignment, attributes and mode couplings.
#include "var_fixture.h"

#include "core/mcError.h"
#include "core/uUtils.h"

#include <vector>

namespace mivo::test {
namespace {

// Exercises variable sets on the shared variable fixture. SetUp adds six variables with the roles
// CV, MV, DV, UV, POV and MV, so in every test index k names the k-th of these. Each test builds a
// set with addSet from variable indices, then drives membership, essential flags, compaction, KPI,
// attributes, assignment or mode requests, and checks the counts, role lists and modes of the set,
// its members and its processor. Member arrays and role lists are read from place 1, which is why
// both helpers skip place 0.
class VarSetTest : public VarModel {
protected:
    void SetUp() override
    {
        VarModel::SetUp();
        // Indices 1 and 5 are both MVs, so a set can hold two MVs and the order of its MV list can
        // be checked.
        for (TVarRole role : {vrCV, vrMV, vrDV, vrUV, vrPOV, vrMV})
            addVar(role);
    }

    static std::vector<std::int32_t> orders(const TVarSet& s)
    {
        // Collects the Order of places 1 through varn, so two sets can be compared by the
        // variables they hold rather than by indices.
        std::vector<std::int32_t> out;
        for (std::int32_t m = 1; m <= s.varn; ++m)
            out.push_back(s.MemberOrder[m]);
        return out;
    }
    static std::vector<std::int32_t> list(const IntVector& v, std::int32_t n)
    {
        // Copies places 1..n of a 1-based list; v must hold at least n+1 places.
        return std::vector<std::int32_t>(v.begin() + 1, v.begin() + 1 + n);
    }
};

TEST_F(VarSetTest, MembersAndRoleLists)
{
    TVarSet& s = addSet({5, 0, 1, 2, 3, 4});
    EXPECT_EQ(s.varn, 6);
    // The two MVs are listed in the order they were added, 5 before 1, not in index order.
    EXPECT_EQ(list(s.MVList, s.mvn), (std::vector<std::int32_t>{5, 1}));
    EXPECT_EQ(list(s.CVList, s.cvn), (std::vector<std::int32_t>{0}));
    // Indices 2, 3 and 4 are one DV, one UV and one POV, so the three counts together make 3.
    EXPECT_EQ(s.dvn + s.uvn + s.povn, 3);
    EXPECT_EQ(s.GetAttrText("mvn"), "2");

    // GetVarCount is one past the last index, so this call and the one with -1 are refused and
    // varn stays 6.
    s.AddMember(proc->GetVarCount()); // no such variable
    s.AddMember(-1);
    EXPECT_EQ(s.varn, 6);
    // Duplicates are accepted, but membership stops at 100 places: the first 94 of these 120
    // additions fit after the 6 members.
    for (int k = 0; k < 120; ++k)
        s.AddMember(0);
    EXPECT_EQ(s.varn, 100);
}

TEST_F(VarSetTest, EssentialFlagOfTheFirstOccurrence)
{
    // Variable 0 sits at places 1 and 3; SetEssential marks only its first occurrence.
    TVarSet& s = addSet({0, 1, 0});
    s.SetEssential(0, true);
    EXPECT_TRUE(s.IsEssential(0));
    EXPECT_FALSE(s.IsEssential(1));
    EXPECT_FALSE(s.IsEssential(4)); // no member
    // Variable 4 is no member, so this changes no place, and place 3, the duplicate of 0, stays
    // unmarked.
    s.SetEssential(4, true);
    EXPECT_EQ(s.MemberEssential[3], 0);
    // Compaction drops the duplicate at place 3 and keeps the flag of place 1 with variable 0.
    s.Compact();
    EXPECT_EQ(orders(s), (std::vector<std::int32_t>{proc->VarAt(0).Order, proc->VarAt(1).Order}));
    EXPECT_TRUE(s.IsEssential(0));
}

TEST_F(VarSetTest, RemovingAVariableShiftsTheLaterMembers)
{
    TVarSet& s = addSet({0, 1, 2});
    s.SetEssential(2, true);
    const std::int32_t third = proc->VarAt(2).Order;
    // RemoveVariable takes an Order; removing the MV at place 2 moves the DV from place 3 to place
    // 2 together with its essential flag, and the MV count falls to 0.
    s.RemoveVariable(proc->VarAt(1).Order);
    EXPECT_EQ(s.varn, 2);
    EXPECT_EQ(s.MemberOrder[2], third);
    EXPECT_EQ(s.MemberEssential[2], 1);
    EXPECT_EQ(s.dvn, 1);
    EXPECT_EQ(s.mvn, 0);
}

TEST_F(VarSetTest, DeletedVariableLeavesTheSets)
{
    TVarSet& s = addSet({0, 1, 2});
    // Deleting variable 1 renumbers the later variables, so the DV that was index 2 is now index 1
    // in MemberIndex and DVList alike.
    proc->DeleteVariable(1);
    EXPECT_EQ(s.varn, 2);
    EXPECT_EQ(s.MemberIndex[2], 1); // the DV moved up the list
    EXPECT_EQ(list(s.DVList, s.dvn), (std::vector<std::int32_t>{1}));
}

// A member whose Order names no variable is skipped by preparation and
// dropped by compaction.
TEST_F(VarSetTest, UnresolvedMembersAreSkippedAndDropped)
{
    TVarSet& s = addSet({0, 1, 2});
    s.MemberOrder[2] = 9999;
    // Variable 2 still sits at place 3, so this marks place 3, not the unresolved place 2.
    s.SetEssential(2, true);
    // Prepare keeps all three places, resolves place 2 to index -1 and leaves it out of the role
    // counts.
    s.Prepare();
    EXPECT_EQ(s.varn, 3);
    EXPECT_EQ(s.MemberIndex[2], -1);
    EXPECT_EQ(s.cvn + s.mvn + s.dvn, 2);
    // The unresolved place still counts in the denominator: 2 active members of 3 places give
    // 200/3.
    s.CalcKPI();
    EXPECT_DOUBLE_EQ(s.kpivs, 200.0 / 3);
    // After compaction variable 2 moves from place 3 to place 2 with its flag, and the freed place
    // 3 is reset to Order -1.
    s.Compact();
    EXPECT_EQ(s.varn, 2);
    EXPECT_EQ(list(s.MemberIndex, 2), (std::vector<std::int32_t>{0, 2}));
    EXPECT_EQ(s.MemberEssential[2], 1);
    EXPECT_EQ(s.MemberOrder[3], -1);
}

TEST_F(VarSetTest, KPIIsTheShareOfActiveMembers)
{
    TVarSet& s = addSet({0, 1, 2, 3});
    proc->VarAt(3).SetActMode(cmInactive);
    s.CalcKPI();
    // Three of four members active gives 75, and the attribute text drops the zero fraction.
    EXPECT_EQ(s.kpivs, 75.0);
    EXPECT_EQ(s.GetAttrText("kpivs"), "75");
    for (std::int32_t i = 0; i < 3; ++i)
        proc->VarAt(i).SetActMode(cmInactive);
    // With all four inactive the share falls to 0.
    s.CalcKPI();
    EXPECT_EQ(s.kpivs, 0.0);
}

TEST_F(VarSetTest, CountsAreBoundedToTheMemberPlaces)
{
    TVarSet& s = addSet({0});
    // A count outside the member places is refused and leaves the count as it was.
    const struct {
        const char* key;
        const char* text;
        // The member pointer lets each case name the count it writes and then reads back.
        std::int32_t TVarSet::*field;
        std::int32_t expected;
    } cases[] = {
        {"varn", "150", &TVarSet::varn, 1}, {"varn", "-3", &TVarSet::varn, 1}, {"CVN", "7", &TVarSet::cvn, 7},
        {"mvn", "101", &TVarSet::mvn, 0},   {"uvn", "-1", &TVarSet::uvn, 0},  {"mvn", "100", &TVarSet::mvn, 100},
    };
    for (const auto& c : cases) {
        s.SetAttr(c.key, c.text);
        EXPECT_EQ(s.*c.field, c.expected) << c.key << " " << c.text;
    }
    // Counts are integers: a decimal text throws EConvertError.
    EXPECT_THROW(s.SetAttr("dvn", "2,5"), EConvertError);
    s.SetReqMode(cmInactive); // walks the whole MV list without leaving it
    // mvn was set to 100 above while the set holds one member, so the request covers all 100 MV
    // places.
    EXPECT_EQ(s.ActMode, cmInactive);
}

TEST_F(VarSetTest, Attributes)
{
    TVarSet& s = addSet({0, 1});
    // Both attributes are written first so the cases below read non-default values.
    s.SetAttr("vsessential", "1");
    s.SetAttr("status", "3");
    const struct {
        const char* key;
        std::string text;
        std::string value;
        double number;
    } cases[] = {
        {"vsessential", "1", "1", 1},
        {"status", "3", "3", 3},
        {"actmode", ModeText(cmActive), "0", 0},
        {"varn", "2", "2", 2},
        {"", "null", "null", 0},
        {"nosuchkey", "null", "null", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(s.GetAttrText(c.key), c.text) << c.key;
        EXPECT_EQ(s.GetAttrValue(c.key), c.value) << c.key;
        EXPECT_EQ(s.GetAttrFloat(c.key), c.number) << c.key;
    }
    // A mode written as its display text is parsed back into the mode.
    s.SetAttr("actmode", "Неактивно");
    EXPECT_EQ(s.ActMode, cmInactive);
}

TEST_F(VarSetTest, AttributeTableExchange)
{
    TVarSet& s = addSet({0, 1});
    s.SetName("Колонна");
    // FillAttrTable copies the set into the runtime's shared set table, which is then looked up by
    // keys in other letter cases.
    s.FillAttrTable();
    TAttrEditor& table = *runtime().VSAttrTable;
    EXPECT_EQ(table.GetValue(table.IndexOf("VARN")), "2");
    table.SetValue(table.IndexOf("VSEssential"), "1");
    table.SetValue(table.IndexOf("VARN"), "7");
    // ApplyAttrTable takes the essential flag but ignores the edited member count.
    s.ApplyAttrTable();
    EXPECT_EQ(s.vsessential, 1);
    EXPECT_EQ(s.varn, 2); // the count is not written from outside
}

TEST_F(VarSetTest, AssignWithinOneProcessor)
{
    TVarSet& src = addSet({0, 1, 2});
    src.SetEssential(1, true);
    src.SetName("Исходный");
    src.vsessential = 1;
    src.kpivs = 50;
    src.TimerWaitingVS = 4;
    TVarSet& dst = addSet({3});
    // Assign copies the name, the Order, members with their flags, role lists, KPI, essential flag
    // and waiting timer.
    dst.Assign(src);
    EXPECT_EQ(dst.Name, "Исходный");
    EXPECT_EQ(dst.Order, src.Order);
    EXPECT_EQ(orders(dst), orders(src));
    EXPECT_TRUE(dst.IsEssential(1));
    EXPECT_EQ(list(dst.MVList, dst.mvn), (std::vector<std::int32_t>{1}));
    EXPECT_EQ(dst.kpivs, 50.0);
    EXPECT_EQ(dst.vsessential, 1);
    EXPECT_EQ(dst.TimerWaitingVS, 4);
}

TEST_F(VarSetTest, AssignAcrossProcessorsIsRefused)
{
    TVarSet& src = addSet({0});
    TProc& other = app->AddNewProcessor();
    auto& dst = static_cast<TVarSet&>(*other.AddRegisteredComponent(ctVarSet));
    dst.SetName("Свой");
    try {
        // Sets of different processors cannot be assigned; the exception comes before any field of
        // dst changes.
        dst.Assign(src);
        FAIL() << "no error";
    } catch (const EMivoError& e) {
        EXPECT_STREQ(e.what(), "Ошибка при операции присвоения набора переменных");
    }
    EXPECT_EQ(dst.Name, "Свой");
}

TEST_F(VarSetTest, SetModesFollowTheProcessor)
{
    TVarSet& s = addSet({0, 1});
    s.SetActMode(cmInactive);
    // While the processor is forced inactive a request to activate the set leaves it inactive;
    // once the processor is active again the same request succeeds.
    proc->ForceInactive();
    s.SetActMode(cmActive);
    EXPECT_EQ(s.ActMode, cmInactive);
    proc->ForceActive();
    s.SetActMode(cmActive);
    EXPECT_EQ(s.ActMode, cmActive);
}

// A request for Inactive reaches the MVs and CVs; every member goes Inactive.
TEST_F(VarSetTest, InactiveRequestReachesMVsAndCVs)
{
    TVarSet& s = addSet({0, 1, 2, 3, 4});
    proc->VarAt(2).SetStatus(30); // kept while Inactive
    proc->VarAt(3).SetStatus(3);
    // Members 0 and 1, the CV and MV, get an Inactive request; the DV, UV and POV go Inactive
    // while their request stays Active. Status 30 is kept and status 3 is reset to 0.
    s.SetReqMode(cmInactive);
    for (std::int32_t i = 0; i < 5; ++i)
        EXPECT_EQ(proc->VarAt(i).ActMode, cmInactive) << i;
    const TComponentMode requested[] = {cmInactive, cmInactive, cmActive, cmActive, cmActive};
    for (std::int32_t i = 0; i < 5; ++i)
        EXPECT_EQ(proc->VarAt(i).ReqMode, requested[i]) << i;
    EXPECT_EQ(proc->VarAt(2).Status, 30);
    EXPECT_EQ(proc->VarAt(3).Status, 0);
    EXPECT_EQ(s.kpivs, 0.0);
    EXPECT_EQ(proc->ActMode, cmActive); // not an essential set
}

TEST_F(VarSetTest, EssentialSetSwitchesItsProcessorOffOnce)
{
    const struct {
        std::uint8_t procStatus;
        bool procActive;
        std::uint8_t statusAfter;
        TComponentMode modeAfter;
    } cases[] = {{1, true, 5, cmInactive}, {5, true, 5, cmActive}, {6, false, 6, cmInactive}};
    for (const auto& c : cases) {
        // Each case starts from an active processor and a fresh set, since the previous case may
        // have left the processor inactive.
        proc->ForceActive();
        TVarSet& s = addSet({0});
        s.vsessential = 1;
        proc->SetStatus(c.procStatus);
        if (!c.procActive)
            proc->ForceInactive();
        // Status 1 with an active processor turns into status 5 and an inactive processor; at
        // status 5 the processor stays active; an inactive processor at status 6 keeps both.
        s.SetActMode(cmInactive);
        EXPECT_EQ(proc->Status, c.statusAfter) << int(c.procStatus);
        EXPECT_EQ(proc->ActMode, c.modeAfter) << int(c.procStatus);
    }
}

// Switching one set off spreads through an essential member to another set.
TEST_F(VarSetTest, SwitchOffSpreadsThroughSharedEssentialMembers)
{
    TVarSet& a = addSet({0, 1});
    TVarSet& b = addSet({1, 2});
    b.SetEssential(1, true);
    TVarSet& c = addSet({2});
    // Switching a off makes variable 1 inactive; as an essential member of b it switches b off
    // with status 3, which in turn makes variable 2 inactive.
    a.SetActMode(cmInactive);
    EXPECT_EQ(b.ActMode, cmInactive);
    EXPECT_EQ(b.Status, 3);
    EXPECT_EQ(proc->VarAt(2).ActMode, cmInactive);
    EXPECT_EQ(c.ActMode, cmActive); // holds the DV only as a plain member
}

} // namespace
} // namespace mivo::test
