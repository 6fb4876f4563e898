// The disturbance acts on y0 through an expression cell instead of a linear
// cell of the same slope: y0 reaches its set point as with the linear cell,
// whatever constant the expression holds, and its target shown is where it
// goes.
#include "calc/closedLoop_fixture.h"

#include <string>

namespace mivo::test {
namespace {

constexpr int kTicksRun = 400;
constexpr std::size_t kTail = 50; // ticks averaged at the end

class ExpressionCellInTheLoop : public ClosedLoopCycle {
protected:
    // y0's mean reading over the last ticks and its target shown after the
    // last cycle, with the disturbance's cell to y0 shaped by `shape`.
    std::pair<double, double> runWith(const std::function<void(TETF&)>& shape)
    {
        TearDown();
        SetUp();
        readStepAtOnce = true;
        shapeCell = [shape](std::int32_t i, std::int32_t j, TETF& c) {
            if (i == kInputs && j == 1)
                shape(c);
        };
        const std::vector<Tick> r = run(1.0, kTicksRun);
        double sum = 0.0;
        for (std::size_t t = r.size() - kTail; t < r.size(); ++t)
            sum += r[t].y[0];
        return {sum / kTail, cvs[0]->ssvalue};
    }
};

TEST_F(ExpressionCellInTheLoop, TheSetPointIsReachedAsThroughTheLinearCell)
{
    const auto linear = runWith([](TETF& c) {
        c.ETFtyp = etfLinear;
        c.k = 0.5;
    });
    // The set point after the step is 44.
    ASSERT_NEAR(linear.first, 44.0, 0.2);
    EXPECT_NEAR(linear.second, linear.first, 0.2);
    // At d = 10 the three expressions stand at 5, 10 and 0.
    for (const char* text : {"0.5*d", "0.5*d+5", "0.5*d-5"}) {
        SCOPED_TRACE(text);
        const auto expr = runWith([text](TETF& c) {
            c.ETFtyp = etfFunction;
            c.Expr->Source = text;
        });
        EXPECT_NEAR(expr.first, linear.first, 0.2) << "y0 settles where it does with the linear cell";
        EXPECT_NEAR(expr.second, expr.first, 0.2) << "the target shown is where y0 goes";
    }
}

} // namespace
} // namespace mivo::test
