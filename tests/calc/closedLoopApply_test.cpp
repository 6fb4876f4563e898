// "Применить изменения" starts again only what the edit changed: with nothing
// changed, or one cell's gain, at rest and with moves on their way. Each run
// is judged against the same run without the apply, on a plant whose gains
// are the model's and on one whose gains are 1.3 times the model's, over the
// 300 cycles after the apply.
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

} // namespace
} // namespace mivo::test
