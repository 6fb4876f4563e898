// The structure trees of the compare-on-load dialog.
#include "core/mcApp.h"
#include "core/mcCreate.h"
#include "core/mcEF.h"
#include "core/mcProc.h"
#include "core/mcVS.h"
#include "core/mcVar.h"
#include "ui/model/uCompareApps.h"

#include <gtest/gtest.h>

namespace mivo::test {
namespace {

// "Text/icon" of every node, depth first, children indented by one blank per level.
void flatten(const TStructureNode& n, int depth, std::vector<std::string>& out)
{
    // Each node becomes one line: as many blanks as its depth, then "Text/Icon". For example, VS1
    // at depth 2 with icon 7 gives "  VS1/7".
    out.push_back(std::string(static_cast<std::size_t>(depth), ' ') + n.Text + "/" + std::to_string(n.Icon));
    for (const auto& c : n.Children)
        flatten(c, depth + 1, out);
}

std::vector<std::string> lines(const TApp& app)
{
    std::vector<std::string> out;
    // The root is given the text "TreeView", so the first line always starts "TreeView/".
    flatten(BuildStructureTree(app, "TreeView"), 0, out);
    return out;
}

class CompareTreeTest : public ::testing::Test {
protected:
    void SetUp() override { resetRuntime(); }
    void TearDown() override { resetRuntime(); }

    TProc& addProc(TApp& app, const std::string& name)
    {
        TProc& p = app.AddNewProcessor();
        p.SetName(name);
        return p;
    }
    // The returned component is cast to T without a check, so the caller must pass the type that
    // matches T, such as ctVar for TVar.
    template <typename T>
    T& add(TProc& p, TComponentType type, const std::string& name)
    {
        auto& c = static_cast<T&>(*p.AddRegisteredComponent(type));
        c.SetName(name);
        return c;
    }
};

TEST_F(CompareTreeTest, ProcessorsWithSetsMembersFormulasAndRuleSets)
{
    TApp& app = AppAt(AddApp());
    TProc& p1 = addProc(app, "P1");
    TVar& t = add<TVar>(p1, ctVar, "T");
    t.role = vrCV;
    TVar& f = add<TVar>(p1, ctVar, "F");
    f.role = vrMV;
    add<TVar>(p1, ctVar, "Loose");
    add<TEF>(p1, ctEF, "EF1");
    auto& rs = *p1.AddRegisteredComponent(ctRuleSet);
    rs.SetName("RS1");
    auto& vs = add<TVarSet>(p1, ctVarSet, "VS1");
    vs.AddMember(p1.IndexOfVarByName("F"));
    vs.AddMember(p1.IndexOfVarByName("T"));
    add<TVarSet>(p1, ctVarSet, "Empty");
    addProc(app, "P0");

    // In this expected tree, variable sets come before the formula and the rule set. Members are
    // listed in the order they were added (F, then T), with their role in brackets. The variable
    // Loose belongs to no set and does not appear. Processors keep their order of addition.
    const std::vector<std::string> expected = {
        "TreeView/2",
        " P1/5",
        "  VS1/7",
        "   F (MV)/12",
        "   T (CV)/12",
        "  Empty/7",
        "  EF1/9",
        "  RS1/11",
        " P0/5",
    };
    EXPECT_EQ(lines(app), expected);
    const TStructureNode root = BuildStructureTree(app, "x");
    EXPECT_EQ(root.Component, nullptr);
    // The path [0][0][1] is P1, then VS1, then its second member, which is T.
    EXPECT_EQ(root.Children[0].Children[0].Children[1].Component, &t);
}

TEST_F(CompareTreeTest, ApplicationWithoutProcessorsShowsTheRootOnly)
{
    TApp& app = AppAt(AddApp());
    EXPECT_EQ(lines(app), std::vector<std::string>{"TreeView/2"});
}

} // namespace
} // namespace mivo::test
