// The stepped demo plant, settled: the top temperature switched off while
// every other CV is inside its limits and nothing is to be optimised moves
// no flow.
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

} // namespace
} // namespace mivo::test
