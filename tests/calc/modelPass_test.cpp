// The lean model passes against the full ones on plants of a real size, run
// the same way through the manager's own load and tick: every tick's values
// and targets of every variable, and every history row, the same to the
// last digit.
#include "bench/plantRig.h"

#include "calc/mcSolven.h"
#include "storage/uSqlite.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

using namespace mivo;
using namespace mivo::bench;

namespace {

struct Trace {
    std::vector<std::string> ticks; // one line a tick
    std::string history;
    std::uint64_t lineSearches = 0;
    std::uint64_t solves = 0;
};

// Every row of the history tables; numbers in full.
std::string historyRows(sql::Connection& c)
{
    std::string out;
    for (const char* table : {"Proc", "PV", "VS", "EF", "RS", "Rule", "Script"}) {
        sql::Statement q(c, std::string("SELECT * FROM \"") + table + "\" ORDER BY rowid;");
        out += table;
        out += '\n';
        while (q.step()) {
            for (int k = 0; k < q.columnCount(); ++k) {
                if (q.isNull(k))
                    out += "null";
                else if (q.type(k) == SQLITE_FLOAT)
                    out += FloatToValueText(q.real(k));
                else
                    out += q.text(k);
                out += ' ';
            }
            out += '\n';
        }
    }
    return out;
}

Trace run(const PlantShape& shape, int ticks, bool lean)
{
    Trace t;
    Rig rig(shape, true, lean);
    EXPECT_EQ(rig.error, "");
    if (!rig.error.empty())
        return t;
    const std::uint64_t searches0 = solven::LineSearchCount();
    const std::uint64_t solves0 = solven::PreliminarySolveCount();
    for (int k = 0; k < ticks; ++k) {
        rig.tick();
        std::string line;
        for (const auto& p : rig.app->Procs)
            for (const auto& v : p->Vars)
                line += FloatToValueText(v->ssvalue) + ' ' + FloatToValueText(v->calcvalue) + ' ' +
                        FloatToValueText(v->corrvalue) + ' ' + std::to_string(v->eventtype) + ' ' +
                        std::to_string(v->SSEventType) + ' ';
        t.ticks.push_back(line);
    }
    t.lineSearches = solven::LineSearchCount() - searches0;
    t.solves = solven::PreliminarySolveCount() - solves0;
    rig.manager->Database->WriteHeldHistory();
    t.history = historyRows(rig.manager->Database->Connection());
    return t;
}

struct Shape {
    const char* name;
    PlantShape shape;
    int ticks;
};
void PrintTo(const Shape& s, std::ostream* os) { *os << s.name; }

// Where two dumps part, with a little of each from the line before; empty when they are the same.
std::string whereTheyPart(const std::string& a, const std::string& b)
{
    if (a == b)
        return "";
    std::size_t k = 0;
    while (k < a.size() && k < b.size() && a[k] == b[k])
        ++k;
    const std::size_t from = a.rfind('\n', k) == std::string::npos ? 0 : a.rfind('\n', k);
    const std::size_t at = std::max(from, k < 40 ? std::size_t{0} : k - 40);
    return "at " + std::to_string(k) + ": \"" + a.substr(at, 80) + "\" against \"" + b.substr(at, 80) + "\"";
}

class ModelPassTest : public ::testing::TestWithParam<Shape> {};

TEST_P(ModelPassTest, LeanPassesGiveTheFullPassesTargetsAndHistory)
{
    const Shape& s = GetParam();
    const Trace full = run(s.shape, s.ticks, false);
    const Trace lean = run(s.shape, s.ticks, true);
    // The ticks went through the iterative method, where the passes differ.
    EXPECT_GT(full.lineSearches, 0u);
    EXPECT_GT(full.solves, 0u);
    EXPECT_EQ(lean.lineSearches, full.lineSearches);
    EXPECT_EQ(lean.solves, full.solves);
    ASSERT_EQ(lean.ticks.size(), full.ticks.size());
    for (std::size_t k = 0; k < full.ticks.size(); ++k)
        EXPECT_EQ(whereTheyPart(lean.ticks[k], full.ticks[k]), "") << "tick " << k + 1;
    EXPECT_EQ(whereTheyPart(lean.history, full.history), "");
}

INSTANTIATE_TEST_SUITE_P(PlantShapes, ModelPassTest,
                         ::testing::Values(Shape{"TenProcessorsOf100", {10, 30, 20, 10, 40}, 4},
                                           Shape{"ThirtyFlows", {1, 55, 30, 15, 100}, 12},
                                           Shape{"TwelveFlows", {1, 55, 12, 15, 118}, 12}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
