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
    // The top temperature's high limit lowered to 81.5 as an operator does,
    // and 600 s to settle near it; then 180 s in which the top temperature
    // reads no number (it waits, then is switched off after its time budget)
    // or is switched off by the operator; then it is switched on again with
    // its number back, and 120 s more. The flows the plant holds after each
    // of those 300 seconds.
    std::vector<std::map<std::string, double>> scenario(Event event)
    {
        std::vector<std::map<std::string, double>> flows;
        activate();
        TVar& top = var("TI301");
        top.SetAttr("ControlH", "81.5");
        run(600);
        if (event == Event::NoNumber)
            writePlant("TI301.NaN", ua::Variant::boolean(true));
        if (event == Event::SwitchedOff)
            top.SetReqMode(cmInactive);
        for (int i = 0; i < 300; ++i) {
            if (i == 180) {
                if (event == Event::NoNumber)
                    writePlant("TI301.NaN", ua::Variant::boolean(false));
                top.SetReqMode(cmActive);
            }
            run(1);
            flows.push_back(heldFlows(plant));
            if (event == Event::NoNumber && i == 10) {
                EXPECT_EQ(top.Status, 38) << "waits for a number";
            }
            if (event != Event::None && i == 120) {
                EXPECT_EQ(top.ActMode, cmInactive);
            }
        }
        EXPECT_EQ(top.ActMode, cmActive);
        return flows;
    }
    void again()
    {
        TearDown();
        plant.forgetState();
        cycles = 0;
        cycleSteps.clear();
        history.clear();
        SetUp();
    }
};

TEST_F(CvTakenAway, TheTopTemperatureWithoutANumberOrSwitchedOffMovesNoFlowAgainstTheRunWithoutIt)
{
    const auto base = scenario(Event::None);
    ASSERT_FALSE(HasFailure());
    for (Event event : {Event::NoNumber, Event::SwitchedOff}) {
        SCOPED_TRACE(event == Event::NoNumber ? "no number" : "switched off");
        again();
        const auto changed = scenario(event);
        ASSERT_EQ(changed.size(), base.size());
        std::map<std::string, double> widest;
        for (std::size_t i = 0; i < base.size(); ++i)
            for (const auto& [name, value] : base[i])
                widest[name] = std::max(widest[name], std::fabs(changed[i].at(name) - value));
        for (const auto& [name, gap] : widest)
            EXPECT_LE(gap, 1e-6) << name;
    }
}

} // namespace
} // namespace mivo::test
