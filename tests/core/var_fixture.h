/*
 * Base fixture for variable tests. SetUp resets the runtime, loads the attribute tables, adds one
 * application with one processor and forces both active, so every component added later belongs to
 * an active processor. addVar and addSet register a variable or a set on that processor and put it
 * in Active act and requested modes. addSet takes member indices in the processor's variable order
 * and calls Prepare before activating the set.
 */
#pragma once
// An in-memory application with one active processor whose variables take
// the shipped attribute table's defaults.
#include "attrTables.h"
#include "core/mcApp.h"
#include "core/mcCreate.h"
#include "core/mcProc.h"
#include "core/mcVS.h"
#include "core/mcVar.h"
#include "core/sortgrid.h"

#include <gtest/gtest.h>

namespace mivo::test {

class VarModel : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetRuntime();
        LoadTables();
        app = &AppAt(AddApp());
        app->ForceActive();
        proc = &app->AddNewProcessor();
        proc->ForceActive();
    }
    void TearDown() override { resetRuntime(); }

    // A registered, active variable of the role.
    TVar& addVar(TVarRole role)
    {
        auto& v = static_cast<TVar&>(*proc->AddRegisteredComponent(ctVar));
        v.SetAttr("role", VarRoleText(role));
        v.SetActMode(cmActive);
        v.SetReqMode(cmActive);
        v.ReinitPending = false;
        return v;
    }

    TVarSet& addSet(std::initializer_list<std::int32_t> members)
    {
        auto& s = static_cast<TVarSet&>(*proc->AddRegisteredComponent(ctVarSet));
        for (std::int32_t i : members)
            s.AddMember(i);
        s.Prepare();
        s.SetActMode(cmActive);
        s.SetReqMode(cmActive);
        return s;
    }

    TApp* app = nullptr;
    TProc* proc = nullptr;
};

} // namespace mivo::test
