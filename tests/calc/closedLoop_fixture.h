#pragma once
// A processor in a closed loop with a simulated plant: 2 MVs, 1 DV and 3
// CVs, every pair a first-order response with a dead time, the CVs measured
// with seeded noise and calibrated by their averages. A set-point step and a
// disturbance step come at tick 20.
#include "core/cycle_fixture.h"

#include "calc/mcSolven.h"
#include "calc/mcTune.h"
#include "calc/uExpr.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

namespace mivo::test {


constexpr int kMvs = 2;
constexpr int kInputs = 3; // the MVs, then the DV
constexpr int kCvs = 3;
constexpr int kStepTick = 20;
constexpr int kTicks = 300;

// How an input moves a CV: a first-order lag of time constant tau, or with
// tau kIntegrating a pure integrator (k times the input's deviation added
// each tick), after a dead time in ticks.
struct Response {
    double k, tau;
    int delay;
};
constexpr double kIntegrating = -1;
// [input][CV]; k 0: no effect.
const std::array<std::array<Response, kCvs>, kInputs> kModel{{
    {{{0.8, 8, 2}, {-0.4, 10, 3}, {0.5, 5, 1}}},
    {{{0.3, 12, 3}, {0.9, 6, 1}, {0.5, 5, 1}}},
    {{{0.5, 10, 4}, {0.2, 8, 2}, {0.0, 1, 0}}},
}};
const std::array<double, kInputs> kInputStart{50, 50, 10};
const std::array<double, kCvs> kCvStart{40, 20, 60};
const std::array<double, kCvs> kNoise{0.05, 0.05, 0.05};

// A plant of responses: per cell a dead-time line of input deviations and a
// lag or an integrator in the discrete form the configuration's cells use,
// gains scaled; each CV read with seeded noise.
class ResponsePlant {
public:
    using Cells = std::vector<std::vector<Response>>; // [input][CV]

    ResponsePlant(Cells cells, std::vector<double> inputStart, std::vector<double> cvStart,
                  std::vector<double> noise, double scale)
        : u(inputStart), cells_(std::move(cells)), start_(std::move(inputStart)), cvStart_(std::move(cvStart)),
          noise_(std::move(noise)), scale_(scale)
    {
        line_.resize(cells_.size());
        x_.assign(cells_.size(), std::vector<double>(cvStart_.size(), 0.0));
        for (std::size_t i = 0; i < cells_.size(); ++i)
            for (const Response& r : cells_[i])
                line_[i].emplace_back(static_cast<std::size_t>(r.delay), 0.0);
    }
    // One tick with the inputs in u.
    void step()
    {
        for (std::size_t i = 0; i < cells_.size(); ++i)
            for (std::size_t j = 0; j < cvStart_.size(); ++j) {
                const Response& r = cells_[i][j];
                if (r.k == 0.0)
                    continue;
                auto& line = line_[i][j];
                line.push_back(u[i] - start_[i]);
                const double delayed = line.front();
                line.pop_front();
                if (r.tau == kIntegrating) {
                    double in = scale_ * r.k * delayed;
                    if (i < lag_.size() && j < lag_[i].size() && lag_[i][j] > 0) {
                        z_[i][j] += (in - z_[i][j]) / (lag_[i][j] + 1);
                        in = z_[i][j];
                    }
                    x_[i][j] += in;
                } else {
                    x_[i][j] += (scale_ * r.k * delayed - x_[i][j]) / (r.tau + 1);
                }
            }
    }
    // The CV as it stands, without the noise.
    double value(int j) const
    {
        double y = cvStart_[static_cast<std::size_t>(j)];
        for (const auto& row : x_)
            y += row[static_cast<std::size_t>(j)];
        return y;
    }
    double measured(int j) { return value(j) + noise_[static_cast<std::size_t>(j)] * (2 * noise() - 1); }
    // An integrating cell (input i, CV j) integrates its input after a lag
    // of time constant tau, as a cell whose "denum" is "tau 1 0" does.
    void lagIntegrator(std::size_t i, std::size_t j, double tau)
    {
        lag_.resize(cells_.size(), std::vector<double>(cvStart_.size(), 0.0));
        z_.resize(cells_.size(), std::vector<double>(cvStart_.size(), 0.0));
        lag_[i][j] = tau;
    }
    std::vector<double> u;

private:
    double noise()
    {
        seed_ = seed_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(seed_ >> 11) * 0x1.0p-53;
    }
    Cells cells_;
    std::vector<double> start_, cvStart_, noise_;
    double scale_;
    std::uint64_t seed_ = 12345;
    std::vector<std::vector<std::deque<double>>> line_;
    std::vector<std::vector<double>> x_;
    std::vector<std::vector<double>> lag_, z_; // lags of integrating cells and their outputs
};

// The plant of the loop below.
class Plant : public ResponsePlant {
public:
    explicit Plant(double scale)
        : ResponsePlant(demoCells(), {kInputStart.begin(), kInputStart.end()}, {kCvStart.begin(), kCvStart.end()},
                        {kNoise.begin(), kNoise.end()}, scale)
    {
    }
    static Cells demoCells()
    {
        Cells c;
        for (const auto& row : kModel)
            c.emplace_back(row.begin(), row.end());
        return c;
    }
};

struct Tick {
    std::array<double, kCvs> y, innovation;
    std::array<double, kMvs> u;
    // The readings the cycle worked with and the CVs' corrected values it
    // left; whether each CV was Active; the MVs' steady targets.
    std::array<double, kCvs> reading, corr;
    std::array<bool, kCvs> cvOn;
    std::array<double, kMvs> target;
    std::array<bool, kMvs> mvOn;
};

class ClosedLoopCycle : public CycleModel {
protected:
    void TearDown() override
    {
        onRead = nullptr;
        onCycle = nullptr;
        CycleModel::TearDown();
    }

    static solven::TSteadyState& SteadyState() { return solven::SteadyState(); }

    // The processor of the plant, as an engineer sets it up; the MVs switched
    // on after the configuration was prepared when lateMvs is set.
    void build(bool lateMvs = false)
    {
        for (int r = 0; r < kMvs; ++r)
            mvs[static_cast<std::size_t>(r)] = &addMv("u" + std::to_string(r));
        TVar& d = addVar(vrDV);
        d.SetName("d");
        limits(d, -100, 100, -100, 100);
        dv = &d;
        const std::array<std::array<double, 2>, kCvs> band{{{38, 48}, {15, 25}, {50, 70}}};
        for (int j = 0; j < kCvs; ++j)
            cvs[static_cast<std::size_t>(j)] = &addCv("y" + std::to_string(j), 0, 100, band[j][0], band[j][1]);
        // y0 is held at its set point, within half a unit.
        cvs[0]->optimizationdirect = 4;
        cvs[0]->sv = 40;
        cvs[0]->softdeltamin = cvs[0]->softdeltamax = 0.5;
        addTune(Plant::demoCells(), kMvs);
        if (lateMvs)
            for (TVar* u : mvs)
                u->SetActMode(cmInactive);
        read();
        prepareAsLoaded();
        if (lateMvs)
            for (TVar* u : mvs)
                u->SetActMode(cmActive);
    }

    // An MV of the loop: limits 0..100, working limits 20..80, moves of 2 at most.
    TVar& addMv(const std::string& name)
    {
        TVar& u = addVar(vrMV);
        u.SetName(name);
        limits(u, 0, 100, 20, 80);
        u.maxmoveup = u.maxmovedown = 2;
        u.movecontrol = true;
        u.outputerror = 1e9;
        u.HasWriteLink = true;
        return u;
    }
    // A CV of the loop: kept in its working limits, calibrated by its averages.
    TVar& addCv(const std::string& name, double lo, double hi, double ctlLo, double ctlHi)
    {
        TVar& y = addVar(vrCV);
        y.SetName(name);
        limits(y, lo, hi, ctlLo, ctlHi);
        y.optimizationdirect = 3;
        y.penalty = 1;
        y.calibrationstatus = 2;
        y.calibrationhilimit = y.calibrationlolimit = 0.02;
        y.maxinnovationsize = 50;
        y.averagetime = 10;
        return y;
    }
    // Every variable read from the plant; a configuration over all of them
    // with the cells [input][CV] of the plant, the first `mvCount` inputs in
    // control; the processor in automatic mode.
    void addTune(const ResponsePlant::Cells& cells, std::size_t mvCount)
    {
        std::vector<std::int32_t> members;
        for (std::int32_t i = 0; i < proc->GetVarCount(); ++i) {
            TVar& v = proc->VarAt(i);
            v.HasReadLink = true;
            v.validll = -1e6;
            v.validhl = 1e6;
            members.push_back(i);
        }
        TVarSet& set = addSet(members);
        tune = static_cast<TTune*>(proc->AddRegisteredComponent(ctTune));
        tune->ForceActive();
        tune->BindToVarSet(proc->ChildIndex(set));
        for (std::int32_t i = 1; i <= tune->HVN; ++i)
            for (std::int32_t j = 1; j <= tune->VVN; ++j) {
                const Response& r = cells[static_cast<std::size_t>(i - 1)][static_cast<std::size_t>(j - 1)];
                if (r.k == 0.0)
                    continue;
                tune->CreateCell(i, j);
                tune->Ctrl[i][j] = static_cast<std::size_t>(i) <= mvCount ? 1 : 2;
                TETF& c = *tune->Cells[i][j];
                c.ETFtyp = etfTF;
                c.k = r.k;
                c.denum = r.tau == kIntegrating ? "1 0" : std::to_string(r.tau) + " 1";
                c.timeDelay = r.delay;
                c.inputOrder = tune->HVOrder[i];
                c.OutputOrder = tune->VVOrder[j];
                if (shapeCell)
                    shapeCell(i, j, c);
            }
        proc->controlmode = 1;
    }
    // What loading the application does once the plant has been read.
    void prepareAsLoaded()
    {
        for (std::int32_t i = 0; i < proc->GetVarCount(); ++i) {
            proc->VarAt(i).ReinitFromSource();
            proc->VarAt(i).ResetToInitial();
        }
        runtime().etfInitMode = 1;
        proc->Prepare();
        runtime().etfInitMode = 0;
        tune->ResetOutputs();
        proc->RePrepare = false; // prepared just now
    }

    static void limits(TVar& v, double lo, double hi, double ctlLo, double ctlHi)
    {
        v.limitmin = lo;
        v.limitmax = hi;
        v.controlmin = v.controll = ctlLo;
        v.controlmax = v.controlh = ctlHi;
        v.limited = true;
    }

    // A reading as a plant link delivers it: the value's text through the
    // attribute table, or no number.
    static void deliver(TVar& v, double x)
    {
        if (std::isfinite(x))
            v.SetReadingByTable("ProcValue", FloatToValueText(x));
        else
            v.SetNoNumberByTable("ProcValue");
    }

    // What the plant's links read; then `onRead`, when set.
    void read()
    {
        for (int r = 0; r < kMvs; ++r)
            deliver(*mvs[static_cast<std::size_t>(r)], plant->u[static_cast<std::size_t>(r)]);
        deliver(*dv, plant->u[kMvs]);
        for (int j = 0; j < kCvs; ++j)
            deliver(*cvs[static_cast<std::size_t>(j)], plant->measured(j));
        if (onRead)
            onRead();
    }

    // The loop for the given ticks; `act` runs before each cycle with its
    // tick. An MV that does not move the plant leaves the plant's input where
    // it stands.
    std::vector<Tick> run(double scale, int ticks = kTicks, const std::function<void(int)>& act = {})
    {
        plant.emplace(scale);
        build();
        std::vector<Tick> out;
        for (int tick = 0; tick < ticks; ++tick) {
            if (tick == kStepTick) {
                cvs[0]->sv = 44;
                plant->u[kMvs] += 4;
                if (readStepAtOnce)
                    deliver(*dv, plant->u[kMvs]);
            }
            if (act)
                act(tick);
            // What the application's step does before its processors run.
            if (app->StructureChanged)
                app->PrepareProcessors();
            proc->Cycle();
            if (!processorStops) {
                EXPECT_EQ(proc->ActMode, cmActive);
            }
            if (onCycle)
                onCycle(tick);
            Tick t{};
            for (std::size_t j = 0; j < kCvs; ++j) {
                t.reading[j] = cvs[j]->procvalue;
                t.corr[j] = cvs[j]->corrvalue;
                t.cvOn[j] = cvs[j]->ActMode == cmActive;
            }
            for (std::size_t r = 0; r < kMvs; ++r) {
                t.mvOn[r] = mvs[r]->MovesPlant();
                if (t.mvOn[r])
                    plant->u[r] = mvs[r]->calcvalue;
                t.target[r] = mvs[r]->ssvalue;
            }
            plant->step();
            read();
            for (std::size_t j = 0; j < kCvs; ++j) {
                t.y[j] = cvs[j]->procvalue;
                t.innovation[j] = cvs[j]->innovation;
            }
            for (std::size_t r = 0; r < kMvs; ++r)
                t.u[r] = plant->u[r];
            out.push_back(t);
        }
        EXPECT_TRUE(log.empty()) << log.front();
        return out;
    }

    // The run with `common` alone into `base`, then in a fresh processor the
    // same run with `change` too into `changed`; the plant's gains scaled.
    void compare(int ticks, const std::function<void(int)>& common, const std::function<void(int)>& change,
                 double scale = 1.0)
    {
        base = run(scale, ticks, common);
        TearDown();
        SetUp();
        changed = run(scale, ticks, [&](int t) {
            common(t);
            change(t);
        });
    }

    // The widest gap between the compared runs' flows in the plant at tick
    // t, or over the ticks from t on.
    double flowGapAt(std::size_t t) const
    {
        double widest = 0.0;
        for (std::size_t k = 0; k < kMvs; ++k)
            widest = std::max(widest, std::fabs(changed[t].u[k] - base[t].u[k]));
        return widest;
    }
    double widestFlowGap(std::size_t from) const
    {
        double widest = 0.0;
        for (std::size_t t = from; t < base.size(); ++t)
            widest = std::max(widest, flowGapAt(t));
        return widest;
    }

    // Whether a tick has every CV inside its band (the set point's band for
    // y0) with the noise's margin, and no MV moving.
    bool settled(const std::vector<Tick>& r, std::size_t t) const
    {
        const double margin = 2 * kNoise[0];
        for (int j = 0; j < kCvs; ++j) {
            const TVar& y = *cvs[static_cast<std::size_t>(j)];
            const double lo = j == 0 ? y.sv - y.softdeltamin : y.controll;
            const double hi = j == 0 ? y.sv + y.softdeltamax : y.controlh;
            const double x = r[t].y[static_cast<std::size_t>(j)];
            if (x < lo - margin || x > hi + margin)
                return false;
        }
        if (t > 0)
            for (int k = 0; k < kMvs; ++k)
                if (std::fabs(r[t].u[static_cast<std::size_t>(k)] - r[t - 1].u[static_cast<std::size_t>(k)]) > 0.05)
                    return false;
        return true;
    }
    // Ticks after the steps until the loop is settled for good.
    int settlingTicks(const std::vector<Tick>& r) const
    {
        std::size_t t = r.size();
        while (t > static_cast<std::size_t>(kStepTick) && settled(r, t - 1))
            --t;
        return static_cast<int>(t) - kStepTick;
    }

    std::vector<Tick> base;
    std::vector<Tick> changed;
    std::array<TVar*, kMvs> mvs{};
    std::array<TVar*, kCvs> cvs{};
    TVar* dv = nullptr;
    TTune* tune = nullptr;
    std::optional<Plant> plant;
    std::function<void()> onRead;
    // Runs right after each cycle with its tick, on what the cycle left.
    std::function<void(int)> onCycle;
    // Reshapes a cell (input i, output j) as it is made.
    std::function<void(std::int32_t, std::int32_t, TETF&)> shapeCell;
    // The disturbance's step is read as it comes, as the plant feels it; else
    // from the next tick on.
    bool readStepAtOnce = false;
    // The case takes the processor out of Active for a while.
    bool processorStops = false;
};

// A loop of another shape over a ResponsePlant: its first inputs are MVs,
// then measured DVs; the inputs past those move the plant unmeasured. Each
// MV and CV starts as the loop above has them, to be reshaped between
// `shape` and `start`; `tick` runs one cycle against the plant.
class ShapedLoop : public ClosedLoopCycle {
protected:
    struct Shape {
        ResponsePlant::Cells cells; // [input][CV]
        std::vector<double> inputStart, cvStart, noise;
        std::size_t mvs = 1, dvs = 0;
    };

    void shape(const Shape& s, double scale)
    {
        shaped.emplace(s.cells, s.inputStart, s.cvStart, s.noise, scale);
        ins.clear();
        outs.clear();
        for (std::size_t i = 0; i < s.mvs + s.dvs; ++i) {
            TVar* v = nullptr;
            if (i < s.mvs) {
                v = &addMv("u" + std::to_string(i));
            } else {
                v = &addVar(vrDV);
                v->SetName("d" + std::to_string(i - s.mvs));
                limits(*v, -1000, 1000, -1000, 1000);
            }
            ins.push_back(v);
        }
        for (std::size_t j = 0; j < s.cvStart.size(); ++j) {
            const double at = s.cvStart[j];
            outs.push_back(&addCv("y" + std::to_string(j), at - 100, at + 100, at - 50, at + 50));
        }
        mvCount_ = s.mvs;
        addTune(s.cells, s.mvs);
    }
    void start()
    {
        readShaped();
        prepareAsLoaded();
    }
    // One cycle, the MVs' moves into the plant, its step and its readings.
    void tick()
    {
        if (app->StructureChanged)
            app->PrepareProcessors();
        proc->Cycle();
        EXPECT_EQ(proc->ActMode, cmActive);
        for (std::size_t r = 0; r < mvCount_; ++r)
            if (ins[r]->MovesPlant())
                shaped->u[r] = ins[r]->calcvalue;
        shaped->step();
        readShaped();
    }
    void readShaped()
    {
        for (std::size_t i = 0; i < ins.size(); ++i)
            deliver(*ins[i], shaped->u[i]);
        for (std::size_t j = 0; j < outs.size(); ++j)
            deliver(*outs[j], shaped->measured(static_cast<int>(j)));
    }

    std::optional<ResponsePlant> shaped;
    std::vector<TVar*> ins;  // MVs, then measured DVs
    std::vector<TVar*> outs; // CVs

private:
    std::size_t mvCount_ = 0;
};

} // namespace mivo::test
