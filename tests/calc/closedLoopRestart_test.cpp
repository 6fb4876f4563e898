// A CV keeps what it learned of the plant through a model restarted while it
// waits for a number, its number coming back after a wait, an edit applied
// that changes nothing, the application's mode changed and back, and the CV
// switched off and on. Each run is judged against the same run without the
// event, on a plant whose gains are the model's and on one whose gains are
// 1.3 times the model's, so that the CVs carry a real innovation.
#include "calc/closedLoop_fixture.h"

#include "calc/uTuneEdit.h"

#include <functional>
#include <limits>
#include <string>

namespace mivo::test {
namespace {

constexpr int kSettled = 300; // the loop has settled after its steps by then
constexpr int kWait = 90;     // cycles y0 reads no number
constexpr int kWatched = 300; // cycles watched after the last event
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

class CvRestart : public ClosedLoopCycle {
protected:
    // How far an MV travels in the plant from tick `from` on, all its moves summed.
    static double travel(const std::vector<Tick>& r, std::size_t k, int from)
    {
        double sum = 0.0;
        for (std::size_t t = static_cast<std::size_t>(from); t < r.size(); ++t)
            sum += std::fabs(r[t].u[k] - r[t - 1].u[k]);
        return sum;
    }
    static double widestInnovation(const std::vector<Tick>& r, std::size_t j, int from, int to)
    {
        double widest = 0.0;
        for (int t = from; t < to && t < static_cast<int>(r.size()); ++t)
            widest = std::max(widest, std::fabs(r[static_cast<std::size_t>(t)].innovation[j]));
        return widest;
    }
    // Readings of y0 more than `by` from its set point, from tick `from` on.
    int awayFromSetPoint(const std::vector<Tick>& r, int from, double by) const
    {
        int n = 0;
        for (std::size_t t = static_cast<std::size_t>(from); t < r.size(); ++t)
            n += std::isfinite(r[t].y[0]) && std::fabs(r[t].y[0] - cvs[0]->sv) > by;
        return n;
    }
};

TEST_F(CvRestart, NoFlowMovesMoreThanWithoutTheEvent)
{
    // Settled, each event comes at tick 300. A restart while waiting: y0
    // reads no number for 90 cycles, and 20 cycles in the configuration is
    // started again from the plant, as a model that held no number asks it;
    // judged against the same restart without the wait, and against the
    // same wait without the restart. Back after a wait: y0 reads no number
    // for 90 cycles while its set point moves 44 -> 43 in both runs.
    // "Применить изменения" on a configuration whose edit changed nothing,
    // every reading good, against the run without it. Each flow stays within
    // `gap` of the run without the event at every tick (a set point moved
    // while its CV reads nothing is served later, so it has no such bound).
    enum class Event { RestartWhileWaiting, RestartDuringAWait, BackAfterAWait, ApplyNothingChanged };
    struct Case {
        const char* name;
        Event event;
        double scale;
        double gap;
    };
    constexpr double any = INFINITY;
    const Case cases[] = {
        {"restart while waiting, exact model", Event::RestartWhileWaiting, 1.0, 0.1},
        {"restart while waiting, gains x1.3", Event::RestartWhileWaiting, 1.3, 0.1},
        {"restart during a wait, exact model", Event::RestartDuringAWait, 1.0, 0.1},
        {"restart during a wait, gains x1.3", Event::RestartDuringAWait, 1.3, 0.1},
        {"back after a wait, exact model", Event::BackAfterAWait, 1.0, any},
        {"back after a wait, gains x1.3", Event::BackAfterAWait, 1.3, any},
        {"apply, nothing changed, exact model", Event::ApplyNothingChanged, 1.0, 0.005},
        {"apply, nothing changed, gains x1.3", Event::ApplyNothingChanged, 1.3, 0.005},
    };
    constexpr int from = kSettled;
    constexpr int back = from + kWait; // the first cycle with y0's number again
    constexpr int restart = from + 20;
    readStepAtOnce = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        int tick = 0;
        const bool waits = c.event != Event::ApplyNothingChanged;
        const int last = waits ? back : from;
        const auto wait = [&](int t) {
            if (t == from) {
                deliver(*cvs[0], kNaN);
                onRead = [&] {
                    if (tick < back - 1)
                        deliver(*cvs[0], kNaN);
                };
            }
            if (t > from && t < back) {
                ASSERT_EQ(cvs[0]->Status, 38) << "tick " << t;
            }
        };
        const auto common = [&](int t) {
            tick = t;
            if (t == 0)
                cvs[0]->timelimit = cvs[0]->timelimitleft = 2 * kWait;
            if (c.event == Event::RestartWhileWaiting && t == restart)
                tune->RecalcRequested = true;
            if (c.event == Event::RestartDuringAWait)
                wait(t);
            if (c.event == Event::BackAfterAWait && t == from)
                cvs[0]->sv = 43;
        };
        compare(last + kWatched, common, [&](int t) {
            if (c.event == Event::RestartWhileWaiting || c.event == Event::BackAfterAWait)
                wait(t);
            if (c.event == Event::RestartDuringAWait && t == restart)
                tune->RecalcRequested = true;
            if (c.event == Event::ApplyNothingChanged && t == from) {
                GetTuneEditCopy(*tune); // its edit buffer as it was made
                runtime().TuneEdits[static_cast<std::size_t>(IndexOfTuneEdit(*tune))]->Changed = true;
                ApplyTuneEdit(*tune);
            }
        }, c.scale);
        EXPECT_EQ(cvs[0]->ActMode, cmActive);
        EXPECT_LE(widestFlowGap(static_cast<std::size_t>(from)), c.gap);
        for (std::size_t r = 0; r < kMvs; ++r)
            EXPECT_LE(travel(changed, r, from), travel(base, r, from) + 0.05) << "u" << r;
        // The CV's innovation after the event, against the run's own.
        EXPECT_LE(widestInnovation(changed, 0, last, last + 5), 3 * widestInnovation(base, 0, last, last + 5));
        EXPECT_EQ(awayFromSetPoint(changed, last, 0.6), awayFromSetPoint(base, last, 0.6));
    }
}

TEST_F(CvRestart, TheApplicationsModeChangedAndBackRestartsNoMoreThanTheProcessorsOwn)
{
    // Settled, or four cycles after y0's set point stepped 44 -> 42, the
    // processor, or its application, goes to "Наблюдение" for one cycle and
    // back to "Активно" (the processor, which the application took along,
    // asked for "Активно" again). The servers answer throughout, so nothing
    // is taken up from the plant: the application's change runs as the
    // processor's own, and neither forgets what the calibration learned.
    enum class Who { Nobody, Processor, Application };
    constexpr int from = kSettled;
    readStepAtOnce = true;
    for (const bool moving : {false, true})
        for (const double scale : {1.0, 1.3}) {
            SCOPED_TRACE(std::string(moving ? "set point stepped" : "at rest") + ", gains x" + FloatToValueText(scale));
            // What the application's step does with a requested mode.
            const auto appMode = [this](TComponentMode mode) {
                app->SetReqMode(mode);
                app->SetActMode(app->ReqMode);
            };
            const auto runBy = [&](Who who) {
                TearDown();
                SetUp();
                processorStops = true;
                return run(scale, from + kWatched, [&](int t) {
                    if (moving && t == from - 4)
                        cvs[0]->sv = 42;
                    if (t == from && who == Who::Application)
                        appMode(cmStandby);
                    if (t == from && who == Who::Processor)
                        proc->SetReqMode(cmStandby);
                    if (t == from + 1 && who == Who::Application)
                        appMode(cmActive);
                    if (t == from + 1 && who != Who::Nobody)
                        proc->SetReqMode(cmActive);
                });
            };
            base = runBy(Who::Nobody);
            const std::vector<Tick> own = runBy(Who::Processor);
            changed = runBy(Who::Application);
            EXPECT_EQ(proc->ActMode, cmActive);
            EXPECT_FALSE(changed[from].mvOn[0]) << "the flows waited in Standby";
            double fromOwn = 0.0;
            for (std::size_t t = static_cast<std::size_t>(from); t < changed.size(); ++t)
                for (std::size_t k = 0; k < kCvs; ++k) {
                    if (k < kMvs)
                        fromOwn = std::max(fromOwn, std::fabs(changed[t].u[k] - own[t].u[k]));
                    fromOwn = std::max(fromOwn, std::fabs(changed[t].corr[k] - own[t].corr[k]));
                    fromOwn = std::max(fromOwn, std::fabs(changed[t].innovation[k] - own[t].innovation[k]));
                }
            EXPECT_LE(fromOwn, 1e-9) << "the application's change runs as the processor's own";
            // Back, every CV keeps the innovation it had.
            for (std::size_t k = 0; k < kCvs; ++k)
                EXPECT_NEAR(changed[from + 1].innovation[k], base[from + 1].innovation[k], 1e-9) << "y" << k;
        }
}

TEST_F(CvRestart, ACvSwitchedOffAndOnKeepsWhatItLearnedAsAfterAWait)
{
    // Settled, or four cycles after y0's set point stepped 44 -> 42, y1 is
    // switched off by the operator for 10 cycles and on again; against the
    // run where y1 reads no number for those cycles instead, and, settled,
    // against the same run without either. Back on, y1 keeps its innovation
    // and averages as after the wait: its corrected value goes on where the
    // model has it. (With moves on their way the flows run otherwise while
    // y1 is off: the optimiser leaves it out.)
    constexpr std::size_t j = 1;
    constexpr int from = kSettled;
    constexpr int offFor = 10;
    constexpr int back = from + offFor;
    readStepAtOnce = true;
    for (const bool moving : {false, true})
        for (const double scale : {1.0, 1.3}) {
            SCOPED_TRACE(std::string(moving ? "set point stepped" : "at rest") + ", gains x" + FloatToValueText(scale));
            int tick = 0;
            const auto runWith = [&](const std::function<void(int)>& event) {
                TearDown();
                SetUp();
                return run(scale, back + kWatched, [&](int t) {
                    tick = t;
                    if (t == 0)
                        cvs[j]->timelimit = cvs[j]->timelimitleft = 2 * offFor;
                    if (moving && t == from - 4)
                        cvs[0]->sv = 42;
                    event(t);
                });
            };
            base = runWith([](int) {});
            const std::vector<Tick> switched = runWith([&](int t) {
                if (t == from)
                    cvs[j]->SetReqMode(cmInactive);
                if (t == back)
                    cvs[j]->SetReqMode(cmActive);
            });
            const std::vector<Tick> waited = runWith([&](int t) {
                if (t != from)
                    return;
                deliver(*cvs[j], kNaN);
                onRead = [&] {
                    if (tick < back - 1)
                        deliver(*cvs[j], kNaN);
                };
            });
            ASSERT_FALSE(switched[from].cvOn[j]);
            ASSERT_TRUE(switched[back].cvOn[j]);
            ASSERT_TRUE(waited[back].cvOn[j]);
            EXPECT_NEAR(switched[back].innovation[j], waited[back].innovation[j], 1e-12);
            if (moving)
                continue;
            double flows = 0.0, corr = 0.0;
            for (std::size_t t = static_cast<std::size_t>(from); t < base.size(); ++t) {
                for (std::size_t r = 0; r < kMvs; ++r)
                    flows = std::max(flows, std::fabs(switched[t].u[r] - base[t].u[r]));
                if (t >= static_cast<std::size_t>(back))
                    corr = std::max(corr, std::fabs(switched[t].corr[j] - base[t].corr[j]));
            }
            EXPECT_LE(flows, 1e-3);
            EXPECT_LE(corr, 1e-3);
        }
}

} // namespace
} // namespace mivo::test
