// A trend page read on helper threads: a helper that cannot be started
// leaves the page as all of them read it, and never ends the program.
#include "desk_fixture.h"

#include "core/mcVar.h"
#include "storage/classPage.h"
#include "ui/model/classTrendPlot.h"

#include <system_error>
#include <vector>

namespace mivo::test {
namespace {

constexpr double kSecond = 1.0 / 86400.0;

class TrendThreads : public ::testing::Test, public DeskFixture {
protected:
    void SetUp() override
    {
        resetRuntime();
        LoadParamTables();
        ASSERT_NO_FATAL_FAILURE(startDesk());
        app = &AppAt(AddAppWithProcessor());
        proc = &app->ProcAt(0);
        for (const char* name : {"PV1", "PV2", "PV3"}) {
            vars.push_back(static_cast<TVar*>(proc->AddRegisteredComponent(ctVar)));
            vars.back()->SetName(name);
        }
        ASSERT_TRUE(manager->FinishLoad(*app));
    }
    void TearDown() override { stopDesk(); }

    TApp* app = nullptr;
    TProc* proc = nullptr;
    std::vector<TVar*> vars;
};

TEST_F(TrendThreads, AReaderThreadThatCannotStartLeavesThePageAsAllOfThemReadIt)
{
    const TDateTime start = clock;
    for (int i = 0; i < 3600; ++i) {
        clock = start + i * kSecond;
        for (std::size_t v = 0; v < vars.size(); ++v)
            vars[v]->calcvalue = 10.0 * static_cast<double>(v) + (i % 7) + (i == 1800 ? 500 : 0);
        proc->LastCycleTime = clock;
        ASSERT_TRUE(manager->Database->WriteProcHistory(*proc));
    }
    // Columns the variables' index does not hold: the rows are read in slices side by side.
    TPage page(proc);
    page.SetWidth(3599 * kSecond);
    page.SetEndTime(clock);
    for (TVar* v : vars) {
        auto t = std::make_unique<TTrend>(proc, -100, 100);
        t->Component = v;
        t->Attr = "CalcValue";
        t->SetScale(-1000, 1000);
        ASSERT_TRUE(page.AddTrend(t));
    }
    std::vector<std::string> log;
    auto load = [&] {
        return LoadPagePlot(*manager->Database, page, 100, [&](const std::string& s) { log.push_back(s); });
    };
    const TPagePlot all = load();
    ASSERT_EQ(all.Trends.size(), 3u);

    int k = 1;
    for (;; ++k) {
        int calls = 0;
        runtime().threadStarting = [&] {
            if (++calls == k)
                throw std::system_error(EAGAIN, std::generic_category(), "pthread_create");
        };
        const TPagePlot fewer = load();
        if (calls < k)
            break; // every helper started
        ASSERT_EQ(fewer.Trends.size(), 3u);
        for (std::size_t t = 0; t < 3; ++t) {
            EXPECT_EQ(fewer.Trends[t].Samples, 3600u) << k;
            EXPECT_EQ(fewer.Trends[t].Points, all.Trends[t].Points) << k;
        }
    }
    EXPECT_GE(k, 2); // at least one helper, so its start failed once
    EXPECT_TRUE(log.empty());
}

} // namespace
} // namespace mivo::test
