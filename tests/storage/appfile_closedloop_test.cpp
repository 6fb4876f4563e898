// An application saved while it runs loads back, and saves again to the same
// text, whatever the run left without a number: a gain of an expression cell
// whose slope is infinite where the plant stands, a limit a rule wrote from
// a value that is no number, readings that are no number.
#include "calc/closedLoop_fixture.h"

#include "appfile_roundtrip.h"

#include <nlohmann/json.hpp>

#include <limits>

namespace mivo::test {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST_F(ClosedLoopCycle, ASaveAfterARunWithoutNumbersLoadsBackAndSavesTheSame)
{
    // The disturbance d acts on y0 through ln(d - 10); d stands at 10.
    shapeCell = [](std::int32_t i, std::int32_t j, TETF& c) {
        if (i == kInputs && j == 1) {
            c.ETFtyp = etfFunction;
            c.Expr->Source = "ln(d - 10)";
        }
    };
    plant.emplace(1.0);
    build();
    for (int tick = 0; tick < 5; ++tick) {
        if (tick == 3) {
            // What a rule's action writes: a limit from a value that is no number.
            cvs[2]->SetAttrFloatByTable("LimitMax", kNaN);
            onRead = [this] { deliver(*cvs[1], kNaN); };
        }
        proc->Cycle();
        plant->step();
        read();
    }
    ASSERT_FALSE(std::isfinite(tune->Kmodel[kInputs][1])) << tune->Kmodel[kInputs][1];
    EXPECT_EQ(cvs[2]->limitmax, 100.0);
    ASSERT_TRUE(std::isnan(cvs[1]->procvalue));

    TTrendsList trends;
    TMivoAppFileC file(trends);
    const std::string saved = file.SaveToText(0);
    const auto json = nlohmann::json::parse(saved);
    const auto& procJson = json.at("Procs").at(0);
    // The gain is worked out again from the cell when the file is prepared.
    EXPECT_EQ(procJson.at("TUNs").at(0).at("Kmodel3").get<std::string>(), "0 0.2 0 ");
    for (const auto& v : procJson.at("PVs")) {
        if (v.at("name") == "y2") {
            EXPECT_EQ(v.at("LimitMax").get<std::string>(), "100");
        }
    }

    app->appid = 77; // the file's id is free for the load
    const TRoundTrip r = roundTrip(file, trends, saved, "/nonexistent/run.json");
    ASSERT_TRUE(r.loaded) << r.error;
    EXPECT_EQ(r.firstSave, r.secondSave);
    EXPECT_EQ(firstDifference(r.first, r.second), "");
}

} // namespace
} // namespace mivo::test
