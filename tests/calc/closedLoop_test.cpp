// The whole processor cycle in a closed loop with a simulated plant: 2 MVs,
// 1 DV and 3 CVs, every pair a first-order response with a dead time, the
// CVs measured with seeded noise and calibrated by their averages. A
// set-point step and a disturbance step come at tick 20. Also: the gains a
// save writes are the gains the optimiser works with.
#include "calc/closedLoop_fixture.h"

#include "storage/classTrends.h"
#include "storage/uFileC.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace mivo::test {
namespace {

TEST_F(ClosedLoopCycle, ExactModelKeepsTheInnovationNearZeroThroughTheSteps)
{
    const std::vector<Tick> r = run(1.0);
    double largest = 0.0;
    for (const Tick& t : r)
        for (double x : t.innovation)
            largest = std::max(largest, std::fabs(x));
    // Of the order of the averaged noise, whatever the values do.
    EXPECT_LT(largest, 0.1);
    // The set point is reached and held.
    EXPECT_LT(settlingTicks(r), 100);
    EXPECT_NEAR(r.back().y[0], 44, 0.5 + 2 * kNoise[0]);
}

TEST_F(ClosedLoopCycle, GainsOffByThirtyPercentSettleAndStaySettled)
{
    for (double scale : {1.3, 0.7}) {
        SCOPED_TRACE(scale);
        TearDown();
        SetUp();
        const std::vector<Tick> r = run(scale);
        // Settled within 150 ticks of the steps, and so for the rest of the run.
        EXPECT_LT(settlingTicks(r), 150);
    }
}

TEST_F(ClosedLoopCycle, SavedRunningApplicationCarriesTheGainsTheOptimiserReads)
{
    // The configuration was prepared while its MVs were Inactive (as in
    // Standby) and they came on later: every solve, and the file, must see
    // the cells' gains, not the zeros of the Inactive time.
    plant.emplace(1.0);
    build(true);
    solven::TSteadyState& st = SteadyState();
    auto expectCellGains = [&](const std::function<double(std::int32_t, std::int32_t)>& gain) {
        for (std::int32_t i = 1; i <= kInputs; ++i)
            for (std::int32_t j = 1; j <= kCvs; ++j)
                EXPECT_DOUBLE_EQ(gain(i, j), kModel[static_cast<std::size_t>(i - 1)][static_cast<std::size_t>(j - 1)].k)
                    << "cell " << i << ", " << j;
    };
    // What the solve of each cycle worked with.
    auto solved = [&](std::int32_t i, std::int32_t j) {
        return st.gain(tune->HVID[i] + 1, tune->VVID[j] + 1);
    };
    for (int tick = 0; tick < 5; ++tick) {
        SCOPED_TRACE(tick);
        proc->Cycle();
        ASSERT_EQ(proc->ActMode, cmActive);
        for (TVar* u : mvs)
            ASSERT_NE(u->ActMode, cmInactive);
        expectCellGains(solved);
        plant->step();
        read();
    }

    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("mivo-gains-" + std::to_string(::getpid()) + ".json");
    TTrendsList trends;
    TMivoAppFileC saver(trends);
    ASSERT_TRUE(saver.SaveToFile(0, file.string())) << saver.LastError;
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    in.close();
    std::filesystem::remove(file);
    const auto saved = nlohmann::json::parse(text.str()).at("Procs").at(0).at("TUNs").at(0);
    std::array<std::array<double, kCvs + 1>, kInputs + 1> fromFile{};
    for (std::int32_t i = 1; i <= kInputs; ++i) {
        std::istringstream row(saved.at("Kmodel" + std::to_string(i)).get<std::string>());
        for (std::int32_t j = 1; j <= kCvs; ++j)
            ASSERT_TRUE(row >> fromFile[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)]);
    }
    auto written = [&](std::int32_t i, std::int32_t j) {
        return fromFile[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)];
    };
    expectCellGains(written);
    for (std::int32_t i = 1; i <= kInputs; ++i)
        for (std::int32_t j = 1; j <= kCvs; ++j)
            EXPECT_EQ(written(i, j), solved(i, j));
}

} // namespace
} // namespace mivo::test
