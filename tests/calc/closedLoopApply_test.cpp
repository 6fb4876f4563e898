// "Применить изменения" starts again only what the edit changed: with nothing
// changed, one cell's gain, an edit too small to matter or one of the initial
// outputs alone, at rest and with moves on their way; on a loop with a dead
// time of 28 cycles; on a level that integrates its inflow, through a cell
// with and without a lag. Each run is judged against the same run without the
// apply, on a plant whose gains are the model's and on one whose gains are
// 1.3 times the model's, over the 300 cycles after the apply.
#include "calc/closedLoop_fixture.h"

#include "calc/uTuneEdit.h"

#include <string>

namespace mivo::test {
namespace {

constexpr int kEvent = 300;   // the loop has settled after its steps by then
constexpr int kWatched = 300; // cycles judged after the event

// What the event finds: the loop at rest, or moves on their way after y0's
// set point stepped, or after y1's high limit was lowered below its reading,
// a few cycles before.
enum class Moment { AtRest, SetPointStep, LoweredLimit };

const char* momentName(Moment m)
{
    switch (m) {
    case Moment::AtRest:
        return "at rest";
    case Moment::SetPointStep:
        return "set point stepped";
    default:
        return "limit lowered";
    }
}

class ApplyEdit : public ClosedLoopCycle {
protected:
    void SetUp() override
    {
        ClosedLoopCycle::SetUp();
        readStepAtOnce = true;
    }

    // Common to both runs: the moves the moment puts on their way, four
    // cycles before the event.
    void stir(Moment m, int t)
    {
        if (t != kEvent - 4)
            return;
        if (m == Moment::SetPointStep)
            cvs[0]->sv = 42;
        if (m == Moment::LoweredLimit)
            cvs[1]->SetAttr("controlmax", FloatToValueText(cvs[1]->procvalue - 1.5));
    }

    // The CVs' model values (calculated, then corrected) each cycle left.
    using Model = std::array<double, 2 * kCvs>;

    // The run with `common` alone into `base` and `baseModel`, then in a
    // fresh processor with `change` too into `changed` and `changedModel`.
    void compareModels(double scale, int ticks, const std::function<void(int)>& common,
                       const std::function<void(int)>& change)
    {
        std::vector<Model>* into = &baseModel;
        const auto record = [&] {
            onCycle = [&, this](int) {
                Model m{};
                for (std::size_t j = 0; j < kCvs; ++j) {
                    m[j] = cvs[j]->calcvalue;
                    m[kCvs + j] = cvs[j]->corrvalue;
                }
                into->push_back(m);
            };
        };
        baseModel.clear();
        changedModel.clear();
        record();
        base = run(scale, ticks, common);
        TearDown();
        SetUp();
        into = &changedModel;
        record();
        changed = run(scale, ticks, [&](int t) {
            common(t);
            change(t);
        });
        onCycle = nullptr;
    }

    // How far the run's CVs' corrected values travel over the 30 cycles
    // from tick `from`: the responses still on their way.
    static double onTheirWay(const std::vector<Tick>& r, std::size_t from)
    {
        double widest = 0.0;
        for (std::size_t j = 0; j < kCvs; ++j)
            widest = std::max(widest, std::fabs(r[from + 30].corr[j] - r[from].corr[j]));
        return widest;
    }

    std::vector<Model> baseModel;
    std::vector<Model> changedModel;
};

// The edit through the configuration's edit buffer, as the cell dialog
// leaves it, then "Применить изменения".
void applyEdit(TTune& tune, const std::function<void(TTune&)>& edit)
{
    CancelTuneEdit(tune); // the buffer starts from the live configuration
    edit(GetTuneEditCopy(tune));
    runtime().TuneEdits[static_cast<std::size_t>(IndexOfTuneEdit(tune))]->Changed = true;
    ApplyTuneEdit(tune);
}

TEST_F(ApplyEdit, OnlyWhatTheEditChangesStartsAgain)
{
    // Nothing changed: the buffer applied as it was made. One cell changed:
    // u0 -> y2's gain 0.5 -> 0.6, which reaches neither y0 nor y1.
    enum class Edit { Nothing, OneGain };
    struct Case {
        Edit edit;
        Moment moment;
        double scale;
    };
    std::vector<Case> cases;
    for (const Edit e : {Edit::Nothing, Edit::OneGain})
        for (const Moment m : {Moment::AtRest, Moment::SetPointStep, Moment::LoweredLimit})
            for (const double scale : {1.0, 1.3})
                cases.push_back({e, m, scale});
    constexpr auto event = static_cast<std::size_t>(kEvent);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.edit == Edit::Nothing ? "nothing changed, " : "one gain changed, ") +
                     momentName(c.moment) + ", gains x" + FloatToValueText(c.scale));
        TearDown();
        SetUp();
        compareModels(c.scale, kEvent + kWatched, [&](int t) { stir(c.moment, t); }, [&](int t) {
            if (t != kEvent)
                return;
            std::array<double, 2 * kCvs> before{};
            for (std::size_t j = 0; j < kCvs; ++j) {
                before[j] = cvs[j]->calcvalue;
                before[kCvs + j] = cvs[j]->corrvalue;
            }
            applyEdit(*tune, [&](TTune& copy) {
                if (c.edit == Edit::OneGain)
                    copy.Cells[1][3]->k = 0.6;
            });
            EXPECT_FALSE(tune->RecalcRequested) << "nothing starts again from the plant";
            // Every CV keeps its model value through the apply, the one the
            // changed cell reaches too.
            for (std::size_t j = 0; j < kCvs; ++j) {
                EXPECT_EQ(cvs[j]->calcvalue, before[j]) << "y" << j;
                EXPECT_EQ(cvs[j]->corrvalue, before[kCvs + j]) << "y" << j;
            }
        });
        ASSERT_EQ(baseModel.size(), changedModel.size());
        if (c.moment == Moment::AtRest) {
            EXPECT_LT(onTheirWay(base, event), 0.05);
        } else {
            EXPECT_GT(onTheirWay(base, event), 0.2) << "responses on their way";
        }
        if (c.edit == Edit::Nothing) {
            EXPECT_LE(widestFlowGap(event), 0.005);
            continue;
        }
        // Until the flows part, the CVs the cell does not reach keep their
        // model values.
        for (std::size_t t = event; t < changedModel.size(); ++t) {
            for (std::size_t j = 0; j < 2; ++j) {
                EXPECT_NEAR(changedModel[t][j], baseModel[t][j], 0.005) << "y" << j << " calculated, tick " << t;
                EXPECT_NEAR(changedModel[t][kCvs + j], baseModel[t][kCvs + j], 0.005)
                    << "y" << j << " corrected, tick " << t;
            }
            if (flowGapAt(t) > 0.005)
                break;
        }
    }
}

TEST_F(ApplyEdit, AnEditTooSmallToMatterMovesNoFlowBeyondItsSize)
{
    // u0 -> y0 (gain 0.8, lag 8, dead time 2, in control): its gain times
    // 1 + 1e-6, its time constant plus 1e-6, or its initial outputs alone.
    enum class Edit { Gain, TimeConstant, Initial };
    struct Case {
        Edit edit;
        Moment moment;
        double scale;
    };
    std::vector<Case> cases;
    for (const Edit e : {Edit::Gain, Edit::TimeConstant, Edit::Initial})
        for (const Moment m : {Moment::AtRest, Moment::SetPointStep, Moment::LoweredLimit})
            for (const double scale : {1.0, 1.3})
                cases.push_back({e, m, scale});
    const char* names[] = {"gain x(1 + 1e-6), ", "time constant + 1e-6, ", "initial outputs only, "};
    constexpr auto event = static_cast<std::size_t>(kEvent);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(names[static_cast<int>(c.edit)]) + momentName(c.moment) + ", gains x" +
                     FloatToValueText(c.scale));
        TearDown();
        SetUp();
        compareModels(c.scale, kEvent + kWatched, [&](int t) { stir(c.moment, t); }, [&](int t) {
            if (t != kEvent)
                return;
            const double calc = cvs[0]->calcvalue;
            applyEdit(*tune, [&](TTune& copy) {
                TETF& cell = *copy.Cells[1][1];
                if (c.edit == Edit::Gain)
                    cell.k *= 1 + 1e-6;
                if (c.edit == Edit::TimeConstant)
                    cell.denum = "8.000001 1";
                if (c.edit == Edit::Initial)
                    cell.initial = "0.7";
            });
            EXPECT_EQ(cvs[0]->calcvalue, calc);
        });
        if (c.moment != Moment::AtRest) {
            EXPECT_GT(onTheirWay(base, event), 0.2) << "responses on their way";
        }
        if (c.edit == Edit::Initial) {
            EXPECT_EQ(tune->Cells[1][1]->initial, "0.7");
            EXPECT_EQ(widestFlowGap(event), 0.0) << "nothing starts again";
            continue;
        }
        EXPECT_LE(widestFlowGap(event), 1e-4);
        // y0's model runs on as without the edit, within its size.
        double model = 0.0;
        for (std::size_t t = event; t < changedModel.size(); ++t)
            model = std::max(model, std::fabs(changedModel[t][0] - baseModel[t][0]));
        EXPECT_LE(model, 1e-4);
    }
}

// Loops of another shape: one with a dead time of 28 cycles, and a level.
class ApplyEditShaped : public ShapedLoop {
protected:
    // What a run leaves each cycle: the flows in the plant and the first
    // CV's model value.
    struct Cycle {
        std::vector<double> u;
        double calc = 0;
    };
    // The shaped loop for `ticks` cycles from `start`, `act` before each
    // cycle; `mirror` copies the first flow into the plant's input of that
    // position each cycle (an unmeasured share of the flow's response).
    std::vector<Cycle> runShaped(const Shape& s, double scale, const std::function<void()>& setUp, int ticks,
                                 const std::function<void(int)>& act, std::size_t mirror = 0)
    {
        shape(s, scale);
        setUp();
        start();
        std::vector<Cycle> out;
        for (int t = 0; t < ticks; ++t) {
            act(t);
            if (app->StructureChanged)
                app->PrepareProcessors();
            proc->Cycle();
            EXPECT_EQ(proc->ActMode, cmActive);
            for (std::size_t r = 0; r < s.mvs; ++r)
                if (ins[r]->MovesPlant())
                    shaped->u[r] = ins[r]->calcvalue;
            if (mirror > 0)
                shaped->u[mirror] = shaped->u[0];
            Cycle c;
            c.u.assign(shaped->u.begin(), shaped->u.begin() + static_cast<std::ptrdiff_t>(s.mvs));
            c.calc = outs[0]->calcvalue;
            out.push_back(c);
            shaped->step();
            readShaped();
        }
        EXPECT_TRUE(log.empty()) << log.front();
        return out;
    }

    // The widest gap of the flows and of the first CV's model value between
    // two runs from cycle `from` on.
    static std::pair<double, double> gaps(const std::vector<Cycle>& a, const std::vector<Cycle>& b, std::size_t from)
    {
        double flows = 0.0, model = 0.0;
        for (std::size_t t = from; t < a.size(); ++t) {
            for (std::size_t r = 0; r < a[t].u.size(); ++r)
                flows = std::max(flows, std::fabs(a[t].u[r] - b[t].u[r]));
            model = std::max(model, std::fabs(a[t].calc - b[t].calc));
        }
        return {flows, model};
    }
    // How far the first CV's model value travels over the 30 cycles from
    // `from`: the responses still on their way.
    static double onTheirWay(const std::vector<Cycle>& r, std::size_t from)
    {
        return std::fabs(r[from + 30].calc - r[from].calc);
    }
};

TEST_F(ApplyEditShaped, AnEditTooSmallToMatterMovesNoFlowBeyondItsSizeAtADeadTimeOf28Cycles)
{
    // Two flows, two CVs; u0 reaches y0 after 28 cycles. y0 is held at its
    // set point, stepped 50 -> 51 at tick 20 and, for moves on their way,
    // 51 -> 52 four cycles before the apply; u0 -> y0's gain x(1 + 1e-6).
    const Shape loop{.cells = {{{0.8, 8, 28}, {0.3, 10, 3}}, {{0.2, 12, 4}, {0.9, 6, 1}}},
                     .inputStart = {50, 50},
                     .cvStart = {50, 50},
                     .noise = {0.02, 0.02},
                     .mvs = 2};
    const auto setUpLoop = [this] {
        TVar& y = *outs[0];
        y.optimizationdirect = 4;
        y.sv = 50;
        y.softdeltamin = y.softdeltamax = 0.2;
    };
    constexpr int event = 400;
    for (const bool moving : {false, true})
        for (const double scale : {1.0, 1.3}) {
            SCOPED_TRACE(std::string(moving ? "set point stepped" : "at rest") + ", gains x" +
                         FloatToValueText(scale));
            const auto common = [&](int t) {
                if (t == 20)
                    outs[0]->sv = 51;
                if (moving && t == event - 4)
                    outs[0]->sv = 52;
            };
            TearDown();
            SetUp();
            const std::vector<Cycle> base = runShaped(loop, scale, setUpLoop, event + kWatched, common);
            TearDown();
            SetUp();
            const std::vector<Cycle> changed = runShaped(loop, scale, setUpLoop, event + kWatched, [&](int t) {
                common(t);
                if (t == event)
                    applyEdit(*tune, [](TTune& copy) { copy.Cells[1][1]->k *= 1 + 1e-6; });
            });
            if (moving) {
                EXPECT_GT(onTheirWay(base, event), 0.2) << "responses on their way";
            }
            const auto [flows, model] = gaps(changed, base, event);
            EXPECT_LE(flows, 1e-4);
            EXPECT_LE(model, 1e-4);
        }
}

TEST_F(ApplyEditShaped, AnIntegratingCellGoesOnFromItsModelValueAtItsRate)
{
    // A level filled by u0 at 0.2 a cycle per unit after a dead time of 0 or
    // 3 cycles, through a pure integrator ("1 0") or one behind a lag of 5
    // ("5 1 0"), and drained by the measured outflow d0 at once; held at its
    // set point 50 by the loop the configuration adds. For moves on their
    // way its set point steps 50 -> 52 four cycles before the apply. The
    // inflow's cell gain x(1 + 1e-6). The plant's lagged integrator is its
    // two shares: 0.2 / s through u0 and -1.0 / (5 s + 1) through a copy of it.
    constexpr int event = 300;
    for (const bool lag : {false, true})
        for (const int dead : {0, 3})
            for (const bool moving : {false, true})
                for (const double scale : {1.0, 1.3}) {
                    SCOPED_TRACE(std::string(lag ? "5 1 0" : "1 0") + ", dead time " + std::to_string(dead) +
                                 (moving ? ", set point stepped" : ", at rest") + ", gains x" +
                                 FloatToValueText(scale));
                    Shape level{.cells = {{{0.2, kIntegrating, dead}}, {{-0.2, kIntegrating, 0}}},
                                .inputStart = {50, 50},
                                .cvStart = {50},
                                .noise = {0.02},
                                .mvs = 1,
                                .dvs = 1};
                    std::size_t mirror = 0;
                    if (lag) {
                        level.cells.push_back({{-1.0, 5, dead}});
                        level.inputStart.push_back(50);
                        mirror = 2;
                    }
                    shapeCell = [lag](std::int32_t i, std::int32_t, TETF& c) {
                        if (i != 1)
                            return;
                        c.initial = "10"; // the inflow at rest, 0.2 x 50
                        if (lag)
                            c.denum = "5 1 0";
                    };
                    const auto setUpLevel = [this] {
                        TVar& y = *outs[0];
                        y.optimizationdirect = 4;
                        y.sv = 50;
                        y.softdeltamin = y.softdeltamax = 0;
                        // Wide enough that the drift the edit itself leaves
                        // on a level at rest (1e-5 a cycle) and the noise
                        // together do not reach it within the run.
                        y.calibrationhilimit = y.calibrationlolimit = 0.05;
                    };
                    const auto common = [&](int t) {
                        if (moving && t == event - 4)
                            outs[0]->sv = 52;
                    };
                    TearDown();
                    SetUp();
                    const std::vector<Cycle> base =
                        runShaped(level, scale, setUpLevel, event + kWatched, common, mirror);
                    TearDown();
                    SetUp();
                    double calc = 0, corr = 0;
                    const std::vector<Cycle> changed = runShaped(level, scale, setUpLevel, event + kWatched,
                                                                 [&](int t) {
                                                                     common(t);
                                                                     if (t != event)
                                                                         return;
                                                                     calc = outs[0]->calcvalue;
                                                                     corr = outs[0]->corrvalue;
                                                                     applyEdit(*tune, [](TTune& copy) {
                                                                         copy.Cells[1][1]->k *= 1 + 1e-6;
                                                                     });
                                                                     EXPECT_EQ(outs[0]->calcvalue, calc);
                                                                     EXPECT_EQ(outs[0]->corrvalue, corr);
                                                                 },
                                                                 mirror);
                    ASSERT_EQ(tune->LoopCount, 1);
                    if (moving) {
                        EXPECT_GT(onTheirWay(base, event), 0.01) << "responses on their way";
                    }
                    // The model's slope goes on as without the edit, but for
                    // the edit's own share (1e-6 of the inflow's 10 a cycle)
                    // and the flows' (0.2 of their gap), until the flows
                    // part by 1e-4, 30 cycles on at the earliest. The level integrates that share and the
                    // flows make up for it. On the plant 1.3 times the
                    // model's, the calibration moves the model to the reading
                    // in both runs, each by its own gap to it, so the slopes
                    // compare only where the plant is the model; there the
                    // flows part by a little more.
                    constexpr double share = 1e-5;
                    double slopes = 0.0;
                    std::size_t parted = changed.size();
                    for (std::size_t t = event + 1; t < parted; ++t) {
                        const double slope = changed[t].calc - changed[t - 1].calc;
                        slopes = std::max(slopes, std::fabs(slope - (base[t].calc - base[t - 1].calc)));
                        if (gaps({changed[t]}, {base[t]}, 0).first > 1e-4)
                            parted = t;
                    }
                    if (scale == 1.0) {
                        EXPECT_LE(slopes, share + 0.2 * 1e-4);
                    }
                    EXPECT_GE(parted, event + 30u);
                    const auto [flows, model] = gaps(changed, base, event);
                    EXPECT_LE(flows, scale == 1.0 ? 1e-3 : 0.05);
                    EXPECT_LE(model, scale == 1.0 ? 2 * share * kWatched : 0.05);
                }
}

} // namespace
} // namespace mivo::test
