// The stepped demo plant with the feed's cell on the top temperature turned,
// in the application file, from a lag of gain 0.1 into the expression
// 0.1*FI201 + 5 of the same slope: the controller brings the top temperature
// to its high limit as it does with the unchanged file, and the target it
// shows is where the temperature goes.
#include "ui/closedloop_fixture.h"

#include "calc/uExpr.h"

namespace mivo::test {
namespace {

// The unchanged file brings the top temperature from 86 to its limit within
// about 150 cycles; the flows then stand and it floats with the feed.
constexpr int kTicks = 300;
constexpr std::size_t kTail = 100; // the last cycles, averaged

// Where the top temperature went in one run.
struct TopRun {
    double mean = 0.0;   // mean reading over the tail
    double lowest = 0.0; // the tail's lowest and highest readings
    double highest = 0.0;
    double target = 0.0; // its steady value shown after the last cycle
    double reflux = 0.0; // where the controller left FIC101
};

class ExpressionCell : public ClosedLoop {
protected:
    void editApplication(std::string& json) override
    {
        if (!asExpression)
            return;
        // The cell from the feed FI201 (Order 5) to the top temperature
        // TI301 (Order 7): its kind and its expression, as typed in the file.
        const std::string head = "\"inputOrder\": \"5\",\n       \"OutputOrder\": \"7\",";
        const auto at = json.find(head);
        ASSERT_NE(at, std::string::npos) << "the feed's cell on the top temperature";
        const auto end = json.find('}', at);
        auto edit = [&](const std::string& from, const std::string& to) {
            const auto k = json.find(from, at);
            ASSERT_LT(k, end) << from;
            json.replace(k, from.size(), to);
        };
        ASSERT_NO_FATAL_FAILURE(edit("\"ETFtyp\": \"2\"", "\"ETFtyp\": \"5\""));
        ASSERT_NO_FATAL_FAILURE(edit("\"expression\": \"\"", "\"expression\": \"0.1*FI201 + 5\""));
    }

    // A fresh program against a fresh plant, loading the file as edited.
    void restart(bool expression)
    {
        asExpression = expression;
        startAgain();
    }

    // The operator activates the processor; the loop runs kTicks plant seconds.
    TopRun runLoop()
    {
        TopRun r;
        activate();
        if (HasFatalFailure())
            return r;
        const std::size_t fromWrite = plant.writes().size();
        const std::size_t fromCycle = cycleSteps.size();
        run(kTicks);
        EXPECT_EQ(proc->ActMode, cmActive);
        expectMovesWithinLimits(setpointWrites(fromWrite), fromCycle);
        expectEveryCvInsideFrom(cycleSteps.size() - kTail);
        const auto& values = history.at("TI301");
        r.lowest = r.highest = values.back();
        for (std::size_t k = values.size() - kTail; k < values.size(); ++k) {
            r.mean += values[k] / kTail;
            r.lowest = std::min(r.lowest, values[k]);
            r.highest = std::max(r.highest, values[k]);
        }
        r.target = var("TI301").ssvalue;
        r.reflux = var("FIC101").procvalue;
        return r;
    }

    bool asExpression = false;
};

TEST_F(ExpressionCell, TheTopTemperatureReachesItsLimitAsWithTheLinearCell)
{
    const TopRun unchanged = runLoop();
    ASSERT_FALSE(HasFailure());
    const TVar& top = var("TI301");
    const double limit = top.controlh - top.softdeltamax;
    // The unchanged run's readings over the tail span 0.1, the plant's noise
    // of +-0.05; the expression, which follows the feed without the lag,
    // may add as much again: 0.2 is the tolerance of every figure below.
    // Counting the expression from 0 instead of from where the plant stood
    // shifts the top temperature's steady value by 15.
    constexpr double tolerance = 0.2;
    ASSERT_NEAR(unchanged.mean, limit, tolerance) << "driven to its high limit, less its soft band";
    ASSERT_NEAR(unchanged.target, unchanged.mean, tolerance);

    ASSERT_NO_FATAL_FAILURE(restart(true));
    const TETF* cell = proc->Tunes.at(0)->Cells[4][1].get();
    ASSERT_NE(cell, nullptr);
    ASSERT_EQ(cell->ETFtyp, etfFunction);
    ASSERT_EQ(cell->Expr->Source, "0.1*FI201 + 5");
    const TopRun expression = runLoop();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_NEAR(cell->Gain(), 0.1, 1e-3) << "the same slope";

    // The top temperature goes where it goes with the unchanged file, its
    // target shown with it, and so does the reflux that takes it there.
    const auto both = [&] {
        std::ostringstream o;
        o << "unchanged: " << unchanged.mean << " in [" << unchanged.lowest << ", " << unchanged.highest
          << "], target " << unchanged.target << ", FIC101 " << unchanged.reflux << "; expression: "
          << expression.mean << " in [" << expression.lowest << ", " << expression.highest << "], target "
          << expression.target << ", FIC101 " << expression.reflux;
        return o.str();
    };
    EXPECT_NEAR(expression.mean, unchanged.mean, tolerance) << both();
    EXPECT_NEAR(expression.target, expression.mean, tolerance) << "the target shown is where it goes; " << both();
    // The reflux moves the top temperature by -0.5 per t/h.
    EXPECT_NEAR(expression.reflux, unchanged.reflux, tolerance / 0.5) << both();
}

} // namespace
} // namespace mivo::test
