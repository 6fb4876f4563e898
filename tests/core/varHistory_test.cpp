// The value state of running variables as the history keeps it: the
// manager's ticks run the processor's cycle and write its rows.
#include "attrTables.h"
#include "ui/desk_fixture.h"

#include "core/mcVS.h"
#include "core/mcVar.h"

#include <sqlite3.h>

#include <string>
#include <vector>

namespace mivo::test {
namespace {

class VarHistory : public ::testing::Test, public DeskFixture {
protected:
    void SetUp() override
    {
        resetRuntime();
        LoadTables();
        ASSERT_NO_FATAL_FAILURE(startDesk());
        app = &AppAt(AddAppWithProcessor());
        proc = &app->ProcAt(0);
        vars = addVars(*proc, {"TI301", "PDI303", "AI304"});
        for (TVar* v : vars)
            v->SetAttr("role", "CV");
        set = static_cast<TVarSet*>(proc->AddRegisteredComponent(ctVarSet));
        for (std::int32_t i = 0; i < proc->GetVarCount(); ++i)
            set->AddMember(i);
        set->Prepare();
        ASSERT_TRUE(manager->FinishLoad(*app));
    }
    void TearDown() override { stopDesk(); }

    struct Row {
        int Status;
        double Corr; // the value shown without a plant
    };
    // Each cycle's row of a variable, oldest first, once the store has written what it holds.
    std::vector<Row> rowsOf(const TVar& v) const
    {
        manager->Database->WriteHeldHistory();
        std::vector<Row> out;
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(manager->Database->Path().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* st = nullptr;
            if (sqlite3_prepare_v2(db, "SELECT ValueStatus, CorrValue FROM PV WHERE ID=? ORDER BY Times", -1, &st,
                                   nullptr) == SQLITE_OK) {
                sqlite3_bind_int(st, 1, v.DBOrder);
                while (sqlite3_step(st) == SQLITE_ROW)
                    out.push_back({sqlite3_column_int(st, 0), sqlite3_column_double(st, 1)});
            }
            sqlite3_finalize(st);
        }
        sqlite3_close_v2(db);
        return out;
    }

    TApp* app = nullptr;
    TProc* proc = nullptr;
    TVarSet* set = nullptr;
    std::vector<TVar*> vars;
};

TEST_F(VarHistory, RowsOfAnInactiveVariableCarryNaNAndOfARunningOneTheStateOfItsValue)
{
    app->SetReqMode(cmActive);
    proc->SetReqMode(cmStandby);
    // Without a plant the variables show their calculated values, set here as a model would.
    const auto run = [this](int ticks) {
        for (int i = 0; i < ticks; ++i) {
            for (TVar* v : vars)
                v->procvalue = v->calcvalue = v->Name == "PDI303" ? 0.0 : 83.6 + i;
            tick();
        }
    };
    run(5);
    ASSERT_EQ(proc->ActMode, cmStandby);
    for (TVar* v : vars) {
        ASSERT_EQ(v->ActMode, cmInactive);
        v->SetReqMode(cmActive);
    }
    set->SetReqMode(cmActive);
    run(10);
    for (TVar* v : vars)
        ASSERT_EQ(v->ActMode, cmActive) << v->Name;

    // Rows of the Inactive cycles carry 3; every row since carries its value's state, never NaN again.
    for (TVar* v : vars) {
        SCOPED_TRACE(v->Name);
        const std::vector<Row> rows = rowsOf(*v);
        ASSERT_EQ(rows.size(), 15u);
        for (std::size_t k = 0; k < rows.size(); ++k) {
            if (k < 5)
                EXPECT_EQ(rows[k].Status, vsNaN) << "row " << k;
            else
                EXPECT_EQ(rows[k].Status, ValueStatusOf(rows[k].Corr)) << "row " << k;
        }
        EXPECT_EQ(rows.back().Status, v->Name == "PDI303" ? vsZero : vsNorm);
    }
}

} // namespace
} // namespace mivo::test
