// Transfer-function cells (kinds 1, 2, 3, 5), their static figures, seeding
// from initial values, and the internal control loops.
#include "core/var_fixture.h"

#include "calc/uETF.h"
#include "calc/uExpr.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace mivo::test {
namespace {

class CellTest : public VarModel {
protected:
    void SetUp() override
    {
        VarModel::SetUp();
        in = &addVar(vrMV);
        in->SetName("X");
        out = &addVar(vrCV);
        out->SetName("Y");
        fresh();
    }

    // A zero-filled record bound to X and Y.
    void fresh()
    {
        owned = std::make_unique<TETF>();
        cell = owned.get();
        cell->Init(proc);
        cell->inputOrder = in->Order;
        cell->OutputOrder = out->Order;
    }

    // Builds the cell from its initial values.
    bool buildInit()
    {
        runtime().etfInitMode = 1;
        const bool ok = cell->Build();
        runtime().etfInitMode = 0;
        return ok;
    }
    void setInput(double x)
    {
        in->corrvalue = x;
        in->ssvalue = x;
    }

    TVar* in = nullptr;
    TVar* out = nullptr;
    std::unique_ptr<TETF> owned;
    TETF* cell = nullptr;
};

TEST_F(CellTest, TransferFunctionStepResponses)
{
    struct Case {
        const char* num;
        const char* denum;
        double k;
        double delay;
        std::vector<double> values; // after a unit step of the input deviation
    };
    const double a = 1.0 / 11.0;
    const double b = 10.0 / 11.0;
    const Case cases[] = {
        {"1", "1", 2, 0, {2, 2, 2}},
        {"1", "10 1", 1, 0, {a, 1 - b * b, 1 - b * b * b}},
        {"1", "10 1", 3, 0, {3 * a, 3 * (1 - b * b), 3 * (1 - b * b * b)}},
        {"1", "10 1", 1, 3, {0, 0, 0, a, 1 - b * b}},
        {"", "", 1, 0, {1, 1}},     // empty texts are the constant 1
        {"1", "1", 1, 0.4, {1, 1}}, // too short to delay
    };
    for (const Case& c : cases) {
        fresh();
        cell->ETFtyp = etfTF;
        cell->num = c.num;
        cell->denum = c.denum;
        cell->k = c.k;
        cell->timeDelay = c.delay;
        out->calcvalue = 5;
        setInput(0);
        ASSERT_TRUE(buildInit()) << c.denum;
        EXPECT_FALSE(cell->Accumulate);
        setInput(1);
        for (double expected : c.values) {
            const double before = out->calcvalue;
            const double prev = cell->PrevValue;
            EXPECT_NEAR(cell->Step(), expected, 1e-12) << c.denum << " delay " << c.delay;
            EXPECT_NEAR(out->calcvalue - before, expected - prev, 1e-12);
        }
        EXPECT_NEAR(out->calcvalue, 5 + c.values.back(), 1e-12);
    }
}

TEST_F(CellTest, PureIntegratorIsTakenOutAndAccumulated)
{
    cell->ETFtyp = etfTF;
    cell->denum = "5 1 0"; // 5 s^2 + s
    ASSERT_TRUE(buildInit());
    EXPECT_TRUE(cell->Accumulate);
    EXPECT_EQ(cell->IntegratorCount(), 1);
    // The remaining lag 1 / (5 s + 1) runs on the input itself.
    setInput(1);
    out->calcvalue = 0;
    double lag = 0, total = 0;
    for (int n = 0; n < 4; ++n) {
        lag = (5 * lag + 1) / 6;
        total += lag;
        EXPECT_NEAR(cell->Step(), lag, 1e-12);
        EXPECT_NEAR(out->calcvalue, total, 1e-12);
    }
    // A rebuild outside initialisation keeps the integrator out.
    ASSERT_TRUE(cell->Build());
    EXPECT_TRUE(cell->Accumulate);

    in->initvalue = 0;
    in->ssvalue = 1;
    EXPECT_EQ(cell->StaticResponse(), IntegratingResponse);
    in->ssvalue = -1;
    EXPECT_EQ(cell->StaticResponse(), -IntegratingResponse);
    in->ssvalue = 0;
    EXPECT_EQ(cell->StaticResponse(), -IntegratingResponse);
    EXPECT_EQ(cell->SteadyOutput(2), IntegratingResponse);
}

TEST_F(CellTest, InitialTextSeedsValuesBlockAndDelayRing)
{
    struct Case {
        const char* initial;
        double older, newer;
    };
    const Case cases[] = {{"3", 3, 3}, {"1 2", 1, 2}, {"", 0, 0}, {"1 2 7", 1, 2}};
    for (const Case& c : cases) {
        cell->ETFtyp = etfTF;
        cell->denum = "10 1";
        cell->timeDelay = 3;
        cell->initial = c.initial;
        ASSERT_TRUE(buildInit());
        EXPECT_EQ(cell->Value, c.newer) << c.initial;
        EXPECT_EQ(cell->PrevValue, c.older) << c.initial;
        EXPECT_EQ(cell->Block.Y1, c.newer) << c.initial;
        EXPECT_EQ(cell->Block.Y2, c.older) << c.initial;
        ASSERT_EQ(cell->DelayLine.Length, 4);
        for (std::int32_t s = 1; s <= cell->DelayLine.Length; ++s)
            EXPECT_EQ(cell->DelayLine.Items[s], c.newer) << c.initial << " slot " << s;
    }
}

TEST_F(CellTest, RebuildOutsideInitialisationKeepsStateAndSamples)
{
    cell->ETFtyp = etfTF;
    cell->denum = "10 1";
    cell->timeDelay = 3;
    ASSERT_TRUE(buildInit());
    setInput(1);
    std::vector<double> straight;
    TETF twin;
    twin.Init(proc);
    twin.Assign(*cell);
    for (int n = 0; n < 8; ++n)
        straight.push_back(twin.Step());
    for (int n = 0; n < 8; ++n) {
        if (n == 4) {
            ASSERT_TRUE(cell->Build());
        }
        EXPECT_NEAR(cell->Step(), straight[n], 1e-15) << "step " << n;
    }
    // A new delay starts its ring afresh.
    cell->timeDelay = 5;
    ASSERT_TRUE(cell->Build());
    EXPECT_EQ(cell->Step(), 0.0);
}

TEST_F(CellTest, OtherKindsStepByTheInputDeviation)
{
    struct Case {
        std::int32_t kind;
        double k;
        const char* expr;
        double first, second; // output change after x0 -> x0, then x0 -> x0 + 1.5
    };
    const Case cases[] = {
        {etfLinear, 2, "", 0, 3},
        {etfEqual, 2, "", 0, 1.5},
        {etfFunction, 1, "2*X + 1", 0, 3},
        {etfNone, 1, "", 0, 0},
    };
    for (const Case& c : cases) {
        fresh();
        cell->ETFtyp = c.kind;
        cell->k = c.k;
        cell->Expr->Source = c.expr;
        in->initvalue = 4;
        setInput(4);
        out->calcvalue = 10;
        ASSERT_TRUE(buildInit());
        cell->Step();
        EXPECT_NEAR(out->calcvalue, 10 + c.first, 1e-9) << "kind " << c.kind;
        setInput(5.5);
        cell->Step();
        EXPECT_NEAR(out->calcvalue, 10 + c.first + c.second, 1e-9) << "kind " << c.kind;
    }
}

TEST_F(CellTest, AnInputThatIsOffActsAtItsHeldReadingAndAnOutputThatIsOffIsStillPredicted)
{
    struct Result {
        double step, calc, steady, gain;
    };
    struct Case {
        std::int32_t kind;
        bool kfunction;
        const char* expr;
    };
    // variant 0: both Active; 1: the input off, held at 3; 2: the output off;
    // 3: the input bound to no variable.
    auto run = [&](const Case& c, int variant) {
        fresh();
        if (variant == 3)
            cell->inputOrder = -1;
        cell->ETFtyp = c.kind;
        cell->KFunction = c.kfunction;
        cell->Expr->Source = c.expr;
        in->ForceActive();
        out->ForceActive();
        setInput(4);
        EXPECT_TRUE(buildInit());
        setInput(3);
        if (variant == 1) {
            in->ForceInactive();
            in->HeldValue = 3;
            // What an off input's corrected and steady values hold is not its reading.
            setInput(99);
        }
        if (variant == 2)
            out->ForceInactive();
        out->calcvalue = 7;
        const double step = cell->Step();
        const Result r{step, out->calcvalue, cell->StaticResponse(), cell->Gain()};
        in->ForceActive();
        out->ForceActive();
        return r;
    };
    // The gain is the slope where the cell reads its input: at 3 for X*X.
    const Case cases[] = {{etfLinear, false, "X"},       {etfTF, false, "X"},
                          {etfEqual, false, "X"},        {etfFunction, false, "X"},
                          {etfFunction, false, "X*X/2"}, {etfTF, true, "X*X"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + " " + c.expr);
        const Result live = run(c, 0);
        ASSERT_NE(live.step, 0.0);
        for (int variant : {1, 2}) {
            const Result r = run(c, variant);
            EXPECT_EQ(r.step, live.step) << variant;
            EXPECT_EQ(r.calc, live.calc) << variant;
            EXPECT_EQ(r.steady, live.steady) << variant;
            EXPECT_EQ(r.gain, live.gain) << variant;
        }
        if (c.kind == etfFunction) {
            EXPECT_NEAR(live.gain, std::string(c.expr) == "X" ? 1 : 3, 1e-3);
        }
        const Result unbound = run(c, 3);
        EXPECT_EQ(unbound.step, 0.0);
        EXPECT_EQ(unbound.calc, 7.0);
        EXPECT_EQ(unbound.steady, 0.0);
    }
}

TEST_F(CellTest, StaticFigures)
{
    struct Case {
        std::int32_t kind;
        const char* denum;
        bool kfunction;
        const char* expr;
        double gain, offset, response, steady; // response at d = 2, steady output at x = 3
    };
    // Built at x = 3, its initial value; then x = ssvalue = corrvalue = 5.
    // An expression counts from its value where the cell was built.
    const Case cases[] = {
        {etfLinear, "1", false, "", 4, 0.5, 8, 12.5},
        {etfTF, "2 4", false, "", 1, 0, 2, 3},     // 4 / (2 s + 4)
        {etfTF, "4", true, "X*X", 25 + 10 * 2, 0, 50, 25 - 9}, // K(x) = x^2 by a block of gain 1
        {etfEqual, "1", false, "", 1, 0, 2, 3},
        {etfFunction, "1", false, "3*X + 1", 3, 1, 16 - 10, 16 - 10},
        {etfNone, "1", false, "", 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        fresh();
        cell->ETFtyp = c.kind;
        cell->k = 4;
        cell->c = 0.5;
        cell->num = c.kfunction ? "4" : "1";
        cell->denum = c.denum;
        cell->KFunction = c.kfunction;
        cell->Expr->Source = c.expr;
        in->initvalue = 3;
        setInput(3);
        ASSERT_TRUE(buildInit());
        setInput(5);
        EXPECT_NEAR(cell->Gain(), c.gain, 1e-3) << "kind " << c.kind << " " << c.expr;
        EXPECT_NEAR(cell->Offset(), c.offset, 1e-9) << "kind " << c.kind;
        EXPECT_NEAR(cell->StaticResponse(), c.response, 1e-9) << "kind " << c.kind;
        EXPECT_NEAR(cell->SteadyOutput(3), c.steady, 1e-9) << "kind " << c.kind;
        EXPECT_EQ(cell->IntegratorCount(), 0);
    }
}

TEST_F(CellTest, AnExpressionCellsSteadyResponseIsItsChangeFromWhereThePlantStood)
{
    // Built where the plant stands (x = its initial value 4), then x = 7: the
    // steady response is the expression's change, whatever constant it holds,
    // as a linear cell of the same slope gives it; a preparation that keeps
    // the running state keeps that base, a reset of the state moves it.
    struct Case {
        const char* expr;
        double response; // at x = 7
    };
    const Case cases[] = {
        {"2*X", 6},
        {"2*X + 5", 6},
        {"2*X - 8", 6},
        {"X*X", 49 - 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expr);
        fresh();
        cell->ETFtyp = etfFunction;
        cell->Expr->Source = c.expr;
        in->initvalue = 4;
        setInput(4);
        out->calcvalue = 10;
        ASSERT_TRUE(buildInit());
        EXPECT_NEAR(cell->StaticResponse(), 0.0, 1e-9);
        setInput(7);
        EXPECT_NEAR(cell->StaticResponse(), c.response, 1e-9);
        EXPECT_NEAR(cell->SteadyOutput(0), c.response, 1e-9);
        // The model moves by the same change.
        cell->Step();
        EXPECT_NEAR(out->calcvalue, 10 + c.response, 1e-9);
        ASSERT_TRUE(cell->Build());
        EXPECT_NEAR(cell->StaticResponse(), c.response, 1e-9);
        // A reset state counts from the input's reference value itself.
        cell->Reset(0.0, 0.0);
        setInput(4);
        EXPECT_NEAR(cell->StaticResponse() + 4, cell->Expr->EvaluateSteadyState(), 1e-9);
    }
}

TEST_F(CellTest, BlockThatCannotBeDiscretisedIsLeftOut)
{
    cell->ETFtyp = etfTF;
    cell->denum = "-1 1"; // -s + 1 vanishes at s = 1 / dt
    EXPECT_FALSE(buildInit());
    EXPECT_TRUE(cell->Invalid);
    setInput(2);
    out->calcvalue = 1;
    EXPECT_EQ(cell->Step(), 0.0);
    EXPECT_EQ(out->calcvalue, 1.0);
    EXPECT_EQ(cell->StaticResponse(), 0.0);
    EXPECT_EQ(cell->Gain(), 0.0);
    EXPECT_EQ(cell->Filter(2), 2.0); // as a filter it passes its input
    runtime().dt = 2;
    EXPECT_TRUE(buildInit());
    EXPECT_FALSE(cell->Invalid);
}

TEST_F(CellTest, AssignCopiesSettingsRingAndExpression)
{
    cell->ETFtyp = etfTF;
    cell->denum = "10 1";
    cell->timeDelay = 3;
    cell->KFunction = true;
    cell->Expr->Source = "X";
    ASSERT_TRUE(buildInit());
    setInput(1);
    cell->Step();
    cell->Step();
    TETF copy;
    copy.Init(proc);
    copy.Expr.reset();
    copy.PrevValue = -9;
    copy.Assign(*cell);
    EXPECT_EQ(copy.PrevValue, -9.0);
    EXPECT_EQ(copy.denum, "10 1");
    ASSERT_TRUE(copy.Expr);
    EXPECT_EQ(copy.Expr->Source, "X");
    EXPECT_EQ(copy.DelayLine.Items, cell->DelayLine.Items);
    EXPECT_NE(copy.DelayLine.Items.data(), cell->DelayLine.Items.data());
    copy.Clear();
    EXPECT_FALSE(copy.Expr);
    EXPECT_EQ(copy.Processor, nullptr);
    EXPECT_EQ(cell->Expr->Source, "X");
}

TEST_F(CellTest, ControlLoops)
{
    TControlLoop loop;
    loop.E1 = 4;
    loop.Init(proc);
    EXPECT_EQ(loop.E1, 4.0); // kept by Init
    loop.CVIndex = 1;
    loop.MVIndex = 0;
    out->optimizationdirect = 0;

    // Velocity PID: Q0 = K1 dt + K2 + K3 / dt, Q1 = -K2 - 2 K3 / dt, Q2 = K3 / dt.
    loop.Kind = 3;
    loop.K1 = 0.5;
    loop.K2 = 1;
    loop.Prepare();
    EXPECT_EQ(loop.Q0, 1.5);
    EXPECT_EQ(loop.Q1, -1.0);
    EXPECT_EQ(loop.Q2, 0.0);
    loop.E1 = 1;
    out->sv = 5;
    out->corrvalue = 3; // error 2
    in->calcvalue = 10;
    loop.Step();
    EXPECT_EQ(in->calcvalue, 12.0);
    EXPECT_EQ(in->ssvalue, 12.0);
    EXPECT_EQ(loop.E1, 2.0);
    EXPECT_EQ(loop.E2, 1.0);

    struct Case {
        std::uint8_t kind;
        double dt, k1, k2;
        double mv; // MV after one step from 10 with error 2
    };
    const Case cases[] = {{1, 2, 0.5, 0, 10.5}, {2, 1, 0, 3, 6}, {0, 1, 1, 1, 10}};
    for (const Case& c : cases) {
        runtime().dt = c.dt;
        loop.Init(proc);
        loop.CVIndex = 1;
        loop.MVIndex = 0;
        loop.Kind = c.kind;
        loop.K1 = c.k1;
        loop.K2 = c.k2;
        loop.Prepare();
        in->calcvalue = 10;
        out->corrvalue = 3;
        loop.Step();
        EXPECT_EQ(in->calcvalue, c.mv) << int(c.kind);
    }

    // A LIM CV outside its band is driven to the band's inside edge.
    runtime().dt = 1;
    out->optimizationdirect = 3;
    out->controll = 0;
    out->controlh = 10;
    out->softdeltamax = 1;
    out->softdeltamin = 0.5;
    loop.Prepare();
    EXPECT_EQ(out->sv, 4.75); // middle of the soft band
    struct Lim {
        double y, sp;
    };
    for (const Lim& l : {Lim{12, 9}, Lim{-1, 0.5}, Lim{5, 4.75}}) {
        out->sv = 4.75;
        out->corrvalue = l.y;
        loop.Step();
        EXPECT_EQ(out->sv, l.sp) << l.y;
        EXPECT_EQ(out->ssvalue, l.sp) << l.y;
    }

    // Unbound loops do nothing.
    loop.MVIndex = -1;
    in->calcvalue = 1;
    loop.Step();
    EXPECT_EQ(in->calcvalue, 1.0);
}

} // namespace
} // namespace mivo::test
