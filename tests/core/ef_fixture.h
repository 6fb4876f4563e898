/*
 * Builds one active application with one active processor holding a formula component named EF1,
 * then lets tests add named variables and wire them into that formula. setUpModel must run first:
 * it resets the runtime, loads the tables and sets the decimal separator before anything is
 * created. addVar and wire then work through the stored proc and ef pointers.
 */
#pragma once
// A processor with named variables and one formula over them.
#include "attrTables.h"
#include "calc/uExpr.h"
#include "core/mcApp.h"
#include "core/mcCreate.h"
#include "core/mcEF.h"
#include "core/mcProc.h"
#include "core/mcVar.h"
#include "core/sortgrid.h"

#include <gtest/gtest.h>

#include <string>

namespace mivo::test {

class EFModel {
protected:
    void setUpModel(char decimalSep)
    {
        resetRuntime();
        LoadTables();
        runtime().decimalSep = decimalSep;
        app = &AppAt(AddApp());
        app->ForceActive();
        proc = &app->AddNewProcessor();
        proc->ForceActive();
        ef = static_cast<TEF*>(proc->AddRegisteredComponent(ctEF));
        ef->SetName("EF1");
    }

    TVar& addVar(const std::string& name)
    {
        auto& v = static_cast<TVar&>(*proc->AddRegisteredComponent(ctVar));
        v.SetName(name);
        return v;
    }
    TVar& var(const std::string& name) { return proc->VarAt(proc->IndexOfVarByName(name)); }

    // Inputs in slots 1, 2, ... with their coefficients; output as named.
    void wire(std::initializer_list<std::pair<const char*, double>> inputs, const std::string& output)
    {
        std::int32_t slot = 0;
        for (const auto& [name, k] : inputs) {
            ++slot;
            ef->pvorder[slot] = var(name).Order;
            ef->k[slot] = k;
        }
        ef->pvnum = slot;
        ef->outputorder = var(output).Order;
        // Prepare runs only once the slots, their count and the output Order are all in place.
        ef->Prepare();
    }

    TApp* app = nullptr;
    TProc* proc = nullptr;
    TEF* ef = nullptr;
};

} // namespace mivo::test
