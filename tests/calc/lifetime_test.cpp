// Pending configuration edits follow the configurations they copy: closing an
// application, deleting a processor or a configuration drops their buffers,
// and the lookups of the remaining buffers stay sound. A delay line too long
// for its cap is logged once.
#include "attrTables.h"
#include "calc/mcTune.h"
#include "calc/uETF.h"
#include "calc/uTuneEdit.h"
#include "core/mcApp.h"
#include "core/mcCreate.h"
#include "core/mcProc.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace mivo::test {
namespace {

class EditBuffers : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetRuntime();
        LoadTables();
    }
    void TearDown() override { resetRuntime(); }

    // An application with one processor and one configuration; every
    // configuration gets its buffer, as a load does.
    static TApp& addApp()
    {
        TApp& app = AppAt(AddAppWithProcessor());
        for (auto& p : app.Procs)
            for (auto& t : p->Tunes)
                AddTuneEdit(*t);
        return app;
    }
};

struct DropCase {
    const char* name;
    std::function<void()> drop; // removes the first application's configuration
};

TEST_F(EditBuffers, ClosingAnythingThatHoldsAConfigurationDropsItsBufferAndLeavesTheOthersSound)
{
    const std::vector<DropCase> cases = {
        {"DeleteApp", [] { DeleteApp(0); }},
        {"DeleteProcessor", [] { AppAt(0).DeleteProcessor(0); }},
        {"ClearProcessors", [] { AppAt(0).ClearProcessors(); }},
        {"DeleteTune", [] { AppAt(0).ProcAt(0).DeleteTune(0); }},
        {"DeleteChild", [] { AppAt(0).ProcAt(0).DeleteChild(0, ctTune); }},
    };
    for (const DropCase& c : cases) {
        SCOPED_TRACE(c.name);
        resetRuntime();
        LoadTables();
        addApp();
        TApp& second = addApp();
        TTune& kept = second.ProcAt(0).TuneAt(0);
        ASSERT_EQ(TuneEditCount(), 2);

        c.drop();

        // The lookup walks every buffer; a stale one would read a freed processor.
        EXPECT_EQ(TuneEditCount(), 1);
        const std::int32_t n = IndexOfTuneEdit(kept);
        ASSERT_GE(n, 0);
        EXPECT_EQ(runtime().TuneEdits[static_cast<std::size_t>(n)]->Copy->GetProc(), &kept.GetProc()[0]);
        EXPECT_EQ(&GetTuneEditCopy(kept), runtime().TuneEdits[static_cast<std::size_t>(n)]->Copy.get());
    }
}

TEST_F(EditBuffers, ClosingTheLastApplicationLeavesNoBuffer)
{
    addApp();
    DeleteApp(0);
    EXPECT_EQ(TuneEditCount(), 0);
    // A new application in the freed slot gets a buffer of its own, not a stale hit.
    TApp& next = addApp();
    EXPECT_EQ(IndexOfTuneEdit(next.ProcAt(0).TuneAt(0)), 0);
    EXPECT_EQ(TuneEditCount(), 1);
}

TEST(RuntimeFlag, IsClearUntilTheDesktopStartsTheRuntime)
{
    resetRuntime();
    EXPECT_FALSE(runtime().runtimeStarted);
}

TEST(DelayLine, ADelayBeyondTheCapIsLoggedOnceAndTheCellRunsWithoutIt)
{
    resetRuntime();
    std::vector<std::string> log;
    runtime().addLog = [&log](const std::string& s) { log.push_back(s); };
    runtime().dt = 1.0;
    TETF cell;
    cell.Init(nullptr);
    cell.ETFtyp = etfTF;
    cell.num = "1";
    cell.denum = "10 1";
    cell.timeDelay = 2.0 * blockT::kMaxLength;
    cell.Build();
    cell.Build();
    cell.Reset(1.0, 2.0);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("2E6"), std::string::npos) << log[0];
    EXPECT_EQ(cell.DelayLine.Length, 0);

    // A delay the line can hold logs nothing.
    TETF fits;
    fits.Init(nullptr);
    fits.ETFtyp = etfTF;
    fits.num = "1";
    fits.denum = "10 1";
    fits.timeDelay = 5.0;
    fits.Build();
    EXPECT_EQ(log.size(), 1u);
    EXPECT_GE(fits.DelayLine.Length, 2);
    resetRuntime();
}

} // namespace
} // namespace mivo::test
