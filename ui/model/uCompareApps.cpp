/*
 * Walks an application once, depth first, and turns it into a tree of TStructureNode values. The
 * root carries the given text, and under it is one node per processor in order. Each processor
 * node holds its variable sets with their members, then its formulas, then its rule sets. A member
 * shows its variable's name, followed by its role in parentheses when the role is at most vrUV.
 */
#include "ui/model/uCompareApps.h"

#include "calc/mcRules.h"
#include "core/mcApp.h"
#include "core/mcEF.h"
#include "core/mcProc.h"
#include "core/mcVS.h"
#include "core/mcVar.h"

namespace mivo {

namespace {

// Labels a node with the component's own name and keeps a pointer to it; callers replace Text
// where they show more.
TStructureNode node(const TMivoComponent& c, int icon)
{
    TStructureNode n;
    n.Text = c.Name;
    n.Icon = icon;
    n.Component = &c;
    return n;
}

} // namespace

TStructureNode BuildStructureTree(const TApp& app, const std::string& rootText)
{
    TStructureNode root;
    root.Text = rootText;
    root.Icon = siRoot;
    for (const auto& proc : app.Procs) {
        TStructureNode p = node(*proc, siProcessor);
        for (const auto& vs : proc->VarSets) {
            TStructureNode s = node(*vs, siVarSet);
            // Member slots are 1-based and run from 1 to varn, never past MaxSetMembers, so a varn
            // larger than the array still stops at its end.
            for (std::int32_t m = 1; m <= vs->varn && m <= MaxSetMembers; ++m) {
                const std::int32_t index = vs->MemberIndex[static_cast<std::size_t>(m)];
                // A membership that names no variable shows nothing.
                if (index < 0 || index >= proc->GetVarCount())
                    continue;
                const TVar& v = proc->VarAt(index);
                TStructureNode member = node(v, siMember);
                // A stored variable that never wrote history has no role to show.
                member.Text = v.role <= vrUV ? v.Name + " (" + VarRoleText(v.role) + ")" : v.Name;
                s.Children.push_back(std::move(member));
            }
            p.Children.push_back(std::move(s));
        }
        for (const auto& ef : proc->EFs)
            p.Children.push_back(node(*ef, siFormula));
        for (const auto& rs : proc->RuleSets)
            p.Children.push_back(node(*rs, siRuleSet));
        root.Children.push_back(std::move(p));
    }
    return root;
}

} // namespace mivo
