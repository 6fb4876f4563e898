// The stepped demo plant, settled: the top temperature switched off, or its
// reading taken away, while every other CV is inside its limits and nothing
// is to be optimised moves no flow.
#include "ui/closedloop_fixture.h"

#include <limits>

namespace mivo::test {
namespace {

class CvOff : public ClosedLoop {
protected:
    // The largest change of a flow's target that the noise of the CVs still
    // on could call for: 3x a CV's noise over the flow's gain on it.
    double noiseOf(const std::string& flow, const std::string& off) const
    {
        const std::map<std::string, double> noise = {
            {"TI301", 0.05}, {"TI302", 0.08}, {"PDI303", 0.03}, {"AI304", 0.005}};
        const TTune& t = *proc->Tunes.at(0);
        double widest = std::numeric_limits<double>::infinity();
        for (std::int32_t i = 1; i <= t.HVN; ++i) {
            if (proc->VarAt(t.HVID[i]).Name != flow)
                continue;
            for (std::int32_t j = 1; j <= t.VVN; ++j) {
                const std::string& cv = proc->VarAt(t.VVID[j]).Name;
                if (cv != off && t.Ctrl[i][j] == 1 && t.Kmodel[i][j] != 0.0)
                    widest = std::min(widest, 3 * noise.at(cv) / std::fabs(t.Kmodel[i][j]));
            }
        }
        return widest;
    }
};

TEST_F(CvOff, TheTopTemperatureSwitchedOffWhileSettledMovesNoFlow)
{
    ASSERT_NO_FATAL_FAILURE(activate());
    run(600);
    // Settled: every CV inside its limits for the last two minutes.
    expectEveryCvInsideFrom(cycleSteps.size() - 120);
    ASSERT_FALSE(HasFailure());

    std::map<std::string, double> before;
    for (const auto& [node, name] : kSetpoints)
        before[name] = var(name).ssvalue;
    const auto held = heldFlows(plant);
    const std::size_t fromWrite = plant.writes().size();
    const std::size_t fromCycle = cycleSteps.size();
    TVar& top = var("TI301");
    top.SetReqMode(cmInactive);

    std::map<std::string, double> widest;
    for (int i = 0; i < 300; ++i) {
        run(1);
        ASSERT_EQ(top.ActMode, cmInactive);
        for (const auto& [name, value] : before)
            widest[name] = std::max(widest[name], std::fabs(var(name).ssvalue - value));
    }

    // Five minutes on, every target and every set point written stands
    // where it stood, within what the noise could call for; every CV,
    // the one switched off too, stays inside its limits.
    const auto writes = setpointWrites(fromWrite);
    for (const auto& [name, value] : before) {
        SCOPED_TRACE(name);
        const double noise = noiseOf(name, "TI301");
        EXPECT_LE(widest[name], noise);
        ASSERT_TRUE(writes.count(name));
        double written = 0.0;
        for (const SetpointWrite& w : writes.at(name))
            written = std::max(written, std::fabs(w.value - held.at(name)));
        EXPECT_LE(written, noise);
    }
    expectEveryCvInsideFrom(fromCycle);
}

class CvTakenAway : public HandBack {
protected:
    enum class Event { None, NoNumber, SwitchedOff };
    static constexpr int kOut = 180;  // seconds the top temperature is out
    static constexpr int kBack = 120; // seconds watched after it is back
    struct Run {
        std::map<std::string, double> before; // held by the plant as the event comes
        std::vector<std::map<std::string, double>> flows; // held by the plant, each second
        int othersOutside = 0; // cycles out with another CV outside its limits
    };
    // The top temperature's high limit lowered to 81.5 as an operator does,
    // and 600 s to settle near it, the impurity then within its soft delta of
    // its low limit; then kOut s in which the top temperature reads no number
    // (it waits, then is switched off after its time budget) or is switched
    // off by the operator; then it is switched on again with its number
    // back, and kBack s more.
    Run scenario(Event event)
    {
        Run r;
        activate();
        TVar& top = var("TI301");
        top.SetAttr("ControlH", "81.5");
        run(600);
        const std::size_t from = cycleSteps.size();
        r.before = heldFlows(plant);
        if (event == Event::NoNumber)
            writePlant("TI301.NaN", ua::Variant::boolean(true));
        if (event == Event::SwitchedOff)
            top.SetReqMode(cmInactive);
        for (int i = 0; i < kOut + kBack; ++i) {
            if (i == kOut) {
                for (const std::string name : {"TI302", "PDI303", "AI304"})
                    r.othersOutside += cyclesOutside(name, from);
                if (event == Event::NoNumber)
                    writePlant("TI301.NaN", ua::Variant::boolean(false));
                top.SetReqMode(cmActive);
            }
            run(1);
            r.flows.push_back(heldFlows(plant));
            if (event == Event::NoNumber && i == 10) {
                EXPECT_EQ(top.Status, 38) << "waits for a number";
            }
            if (event != Event::None && i == kOut - 60) {
                EXPECT_EQ(top.ActMode, cmInactive);
            }
        }
        EXPECT_EQ(top.ActMode, cmActive);
        return r;
    }
};

TEST_F(CvTakenAway, TheTopTemperatureWithoutANumberOrSwitchedOffMovesNoFlowWhileTheOthersAreInside)
{
    // Without the event the flows go on pulling the impurity inside its soft
    // delta. With the top temperature out, every other CV inside its limits,
    // no flow moves; once it is back the flows go where the run without the
    // event has them.
    const Run base = scenario(Event::None);
    ASSERT_FALSE(HasFailure());
    for (Event event : {Event::NoNumber, Event::SwitchedOff}) {
        SCOPED_TRACE(event == Event::NoNumber ? "no number" : "switched off");
        startAgain();
        const Run out = scenario(event);
        ASSERT_EQ(out.flows.size(), base.flows.size());
        ASSERT_EQ(out.othersOutside, 0);
        for (const auto& [name, held] : out.before) {
            SCOPED_TRACE(name);
            double moved = 0.0;
            for (std::size_t i = 0; i < static_cast<std::size_t>(kOut); ++i)
                moved = std::max(moved, std::fabs(out.flows[i].at(name) - held));
            EXPECT_EQ(moved, 0.0);
            EXPECT_NEAR(out.flows.back().at(name), base.flows.back().at(name), 0.05);
        }
    }
}

} // namespace
} // namespace mivo::test
