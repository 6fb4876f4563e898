// The manager's tick against the node-opcua test server and a real database:
// a running processor reads the plant and its cycle leaves history rows.
#include "desk_fixture.h"

#include "core/mcVS.h"
#include "plant/uaPlant.h"

namespace mivo::test {
namespace {

class ManagerPlant : public UaPlant, public DeskFixture {
protected:
    void SetUp() override
    {
        UaPlant::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_NO_FATAL_FAILURE(startDesk());
        app->SetName("Установка");
        proc->SetName("Регулятор");
        v = &addVar("TI-101");
        link(*v, nD0 + 2, ldRead, "ProcValue");
        set(nD0 + 2, ua::Variant::float64(42.5));
        ASSERT_TRUE(manager->FinishLoad(*app));
    }
    void TearDown() override
    {
        if (proc)
            proc->DisconnectServers();
        stopDesk(); // frees the applications
        proc = nullptr;
        app = nullptr;
        UaPlant::TearDown();
    }
    TVar* v = nullptr;
};

TEST_F(ManagerPlant, ATickOfARunningProcessorReadsThePlantAndWritesItsHistory)
{
    ASSERT_GE(v->DBOrder, 0) << "registered by the load";
    ASSERT_GE(proc->DBOrder, 0);
    app->SetReqMode(cmActive);
    proc->SetReqMode(cmStandby);
    for (int i = 0; i < 3; ++i)
        tick();
    EXPECT_TRUE(manager->Shown.empty());
    EXPECT_EQ(app->ActMode, cmActive);
    EXPECT_EQ(proc->ActMode, cmStandby);
    EXPECT_EQ(v->procvalue, 42.5);

    EXPECT_EQ(rows("App", app->DBOrder), 1) << "one row for the one mode change";
    EXPECT_EQ(rows("Proc", proc->DBOrder), 3);
    EXPECT_EQ(rows("PV", v->DBOrder), 3);
    // The processor's history query reads the rows back.
    auto last = proc->OnHistoryQuery(v->DBOrder, "ProcValue", 2, clock - 1.0, clock);
    ASSERT_EQ(last->size(), 1u);
    EXPECT_EQ(std::stod((*last)[0]->Value), 42.5);

    // Stopped, the application only has its servers disconnected.
    app->SetReqMode(cmInactive);
    tick();
    EXPECT_FALSE(ua->Connected);
    tick();
    EXPECT_EQ(rows("Proc", proc->DBOrder), 3);
}

} // namespace
} // namespace mivo::test
