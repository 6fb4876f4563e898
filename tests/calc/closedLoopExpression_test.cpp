// The disturbance acts on y0 through an expression cell instead of a linear
// cell of the same slope: y0 reaches its set point as with the linear cell,
// whatever constant the expression holds, and its target shown is where it
// goes.
#include "calc/closedLoop_fixture.h"

#include <string>
#include <vector>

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

// A gain function that stops giving a number (here once u0 rises past 51)
// keeps the cell's last gain: the loop runs as with that gain written as a
// number, and the log says so once. Taken as 0, the model lost u0's effect on y0.
TEST_F(ExpressionCellInTheLoop, AGainFunctionThatGivesNoNumberKeepsTheLastGain)
{
    auto runCell = [this](const char* gainFunction, std::vector<std::string>& lines) {
        TearDown();
        SetUp();
        shapeCell = [gainFunction](std::int32_t i, std::int32_t j, TETF& c) {
            if (i == 1 && j == 1 && gainFunction) {
                c.KFunction = true;
                c.Expr->Source = gainFunction;
            }
        };
        onCycle = [this, &lines](int) {
            lines.insert(lines.end(), log.begin(), log.end());
            log.clear();
        };
        return run(1.0, kTicksRun);
    };
    std::vector<std::string> plainLines, lines;
    const std::vector<Tick> plain = runCell(nullptr, plainLines);
    const std::vector<Tick> held = runCell("0.8 + 0*SQRT(51 - u0)", lines);
    EXPECT_TRUE(plainLines.empty());
    ASSERT_EQ(held.size(), plain.size());
    for (std::size_t t = 0; t < plain.size(); ++t) {
        SCOPED_TRACE(t);
        ASSERT_NEAR(held[t].u[0], plain[t].u[0], 1e-6);
        ASSERT_NEAR(held[t].y[0], plain[t].y[0], 1e-6);
    }
    EXPECT_GT(plain.back().u[0], 52) << "u0 went past where the function stops giving a number";
    EXPECT_EQ(lines, std::vector<std::string>{"Процессор «Процессор 1»: функция К «0.8 + 0*SQRT(51 - u0)» звена u0 → "
                                              "y0 не даёт числа; звено работает с последним коэффициентом 0.8"});
}

} // namespace
} // namespace mivo::test
