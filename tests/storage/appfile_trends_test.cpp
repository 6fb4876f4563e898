// The trend pages model: scales, page ranges and selection, page slots.
#include "core/mcCreate.h"
#include "core/mcError.h"
#include "core/mcProc.h"
#include "core/mcVar.h"
#include "core/mcApp.h"
#include "storage/classTrend.h"
#include "storage/classTrends.h"

#include <gtest/gtest.h>

#include <memory>

namespace mivo::test {
namespace {

// TDateTime counts days, so one minute is 1/1440 of a day.
constexpr TDateTime Now = 46370.4375; // whole seconds
constexpr TDateTime Minute = 1.0 / 1440.0;

class TrendModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetRuntime();
        // The fixture clock reads Now plus 0.4 s, so an exact match with Now shows a time kept to
        // whole seconds, while a match with now shows the raw clock reading.
        runtime().now = [this] { return now; };
    }
    void TearDown() override { resetRuntime(); }
    // Each trend maps its scale onto a chart band of -100..100, so k is 200 divided by the scale
    // span and a0 is -100 - minScale * k.
    std::unique_ptr<TTrend> trend() { return std::make_unique<TTrend>(nullptr, -100.0, 100.0); }

    TDateTime now = Now + 0.4 / 86400.0;
};

TEST_F(TrendModelTest, ScaleMapsItsRangeOntoTheBand)
{
    const struct {
        double min, max;
        double wantMin, wantMax, k, a0;
    } cases[] = {
        {-1000, 1000, -1000, 1000, 0.1, 0.0},
        {50, -50, -50, 50, 2.0, 0.0},
        {0, 100, 0, 100, 2.0, -100.0},
        {5, 5, -1000, 1000, 0.1, 0.0}, // equal bounds change nothing
    };
    for (const auto& c : cases) {
        auto t = trend();
        t->SetScale(c.min, c.max);
        EXPECT_EQ(t->minScale, c.wantMin) << c.min << " " << c.max;
        EXPECT_EQ(t->maxScale, c.wantMax);
        EXPECT_DOUBLE_EQ(t->k, c.k);
        EXPECT_DOUBLE_EQ(t->a0, c.a0);
        // ChartToValue must undo the value * k + a0 mapping.
        EXPECT_DOUBLE_EQ(t->ChartToValue(c.wantMax * t->k + t->a0), c.wantMax);
    }
    auto t = trend();
    // Setting the bounds one at a time also recomputes k: 200 / (10 - 0) = 20.
    t->SetMinScale(0);
    t->SetMaxScale(10);
    EXPECT_EQ(t->minScale, 0);
    EXPECT_DOUBLE_EQ(t->k, 20.0);
}

TEST_F(TrendModelTest, CaptionAndValueComeFromTheComponent)
{
    TApp app;
    TProc& p = app.AddProcessor();
    auto& v = static_cast<TVar&>(*p.AddComponent(ctVar));
    v.SetName("PV1");
    v.sv = 250;
    auto t = trend();
    // The caption joins the component name and the attribute with a dot.
    t->Setup(&v, &p, "т/ч", "Расход", "SV", 0x0000FF);
    EXPECT_EQ(t->GetCaption(), "PV1.SV");
    EXPECT_EQ(t->Name, "PV1.SV");
    EXPECT_DOUBLE_EQ(t->GetValue(false), 250);
    // A scaled value is 250 * 0.1 + 0 = 25 under the default -1000..1000 scale.
    EXPECT_DOUBLE_EQ(t->GetValue(true), 25);
    t->Attr = "nosuchattribute";
    // An attribute the component lacks reads as 0.
    EXPECT_DOUBLE_EQ(t->GetValue(false), 0);
    auto copy = trend();
    t->SetScale(0, 10);
    copy->Assign(*t);
    EXPECT_EQ(copy->Component, &v);
    EXPECT_EQ(copy->k, t->k);
    // Clear drops the component and restores the default k of 0.1.
    copy->Clear();
    EXPECT_EQ(copy->Component, nullptr);
    EXPECT_EQ(copy->k, 0.1);
}

TEST_F(TrendModelTest, NewPageAndItsRange)
{
    TPage page(nullptr);
    EXPECT_EQ(page.GetSelectedTrend(), -1);
    EXPECT_EQ(page.Width, 1.0);
    EXPECT_FALSE(page.RunTimeMode);
    EXPECT_DOUBLE_EQ(page.EndTime, Now);
    EXPECT_DOUBLE_EQ(page.GetStartTime(), Now - 1.0);
    // A zero or negative width is ignored.
    page.SetWidth(0);
    page.SetWidth(-1);
    EXPECT_EQ(page.Width, 1.0);
    // A range that ends in the future follows the clock.
    page.SetEndTime(Now + Minute);
    EXPECT_TRUE(page.RunTimeMode);
    EXPECT_EQ(page.GetEndTime(), now);
    page.SetEndTime(Now);
    EXPECT_FALSE(page.RunTimeMode);
    EXPECT_EQ(page.GetEndTime(), Now);
    // The start time is clamped at 0 rather than going negative.
    page.SetWidth(Now + 1);
    EXPECT_EQ(page.GetStartTime(), 0.0);
}

TEST_F(TrendModelTest, PageHoldsTenTrendsAndAssigns)
{
    TPage page(nullptr);
    for (int i = 0; i < 10; ++i) {
        auto t = trend();
        t->Attr = "a" + std::to_string(i);
        // AddTrend takes ownership and leaves the caller's pointer null.
        ASSERT_TRUE(page.AddTrend(t));
        EXPECT_EQ(t, nullptr);
    }
    auto extra = trend();
    EXPECT_FALSE(page.AddTrend(extra));
    EXPECT_NE(extra, nullptr); // the caller keeps it
    EXPECT_EQ(page.TrendCount(), 10);
    page.SetSelectedTrend(10); // out of range: the selection stays
    // The first added trend became the selection.
    EXPECT_EQ(page.GetSelectedTrend(), 0);
    page.SetSelectedTrend(3);
    EXPECT_EQ(page.GetSelectedTrendObject()->Attr, "a3");
    page.SetWidth(0.5);

    TPage other(nullptr);
    other.SetWidth(2);
    other.SetEndTime(Now - 1);
    // Without the range flag, Assign copies the trends and the selection but keeps this page's
    // width and end time.
    other.Assign(page, false);
    EXPECT_EQ(other.TrendCount(), 10);
    EXPECT_EQ(other.GetSelectedTrend(), 3);
    EXPECT_EQ(other.Width, 2);
    EXPECT_EQ(other.EndTime, Now - 1);
    other.Assign(page, true);
    EXPECT_EQ(other.Width, 0.5);
    // The selection keeps index 3, which now holds the former fourth trend; an out-of-range delete
    // does nothing.
    page.DeleteTrend(3);
    page.DeleteTrend(42);
    EXPECT_EQ(page.TrendCount(), 9);
    EXPECT_EQ(page.GetSelectedTrendObject()->Attr, "a4");
    page.ClearTrends();
    EXPECT_EQ(page.GetSelectedTrend(), -1);
}

TEST_F(TrendModelTest, PageSlotsAndTheCurrentPage)
{
    TTrends trends(nullptr);
    // The slots start empty, so there is no current page yet.
    EXPECT_EQ(trends.PageCount(), 30);
    EXPECT_EQ(trends.GetCurPage(), nullptr);
    trends.SetPage(4, std::make_unique<TPage>(nullptr));
    TPage* page = trends.PageAt(4);
    EXPECT_EQ(trends.SelectPage(4), page);
    // A current page index out of the slots is kept; asking for its page raises.
    trends.SetCurPageIndex(30);
    EXPECT_EQ(trends.CurPageIndex, 30);
    try {
        trends.GetCurPage();
        ADD_FAILURE() << "no error for slot 30";
    } catch (const EListIndexError& e) {
        EXPECT_STREQ(e.what(), "Error Message. Bad CurPageIndex");
    }
    trends.SetCurPageIndex(-5);
    EXPECT_THROW(trends.GetCurPage(), EListIndexError);
    // Selecting a slot past the end clamps the current index to the last slot and returns that
    // empty slot's null page.
    EXPECT_EQ(trends.SelectPage(30), nullptr);
    EXPECT_EQ(trends.CurPageIndex, 29);
    trends.NextPage();
    EXPECT_EQ(trends.CurPageIndex, 29);
    trends.SelectPage(5);
    // Slot 5 is empty, so stepping back lands on the page in slot 4.
    EXPECT_EQ(trends.PrevPage(), page);
    trends.SetPage(30, std::make_unique<TPage>(nullptr)); // nothing beyond the slots
    // Removing a page by pointer empties its slot; deleting a missing slot is ignored.
    trends.RemovePage(page);
    EXPECT_EQ(trends.PageAt(4), nullptr);
    trends.DeletePage(99);
}

TEST_F(TrendModelTest, TrendListFindsAndDropsSetsByProcessor)
{
    TApp app;
    TProc& p1 = app.AddProcessor();
    TProc& p2 = app.AddProcessor();
    TTrendsList list;
    list.AddTrends(&p1);
    TTrends& second = list.AddTrends(&p2);
    EXPECT_EQ(list.FindTrends(&p2), &second);
    TApp other;
    TProc& p3 = other.AddProcessor();
    list.AddTrends(&p3);
    // Only the set whose processor belongs to the other application remains.
    list.RemoveTrendsOf(app);
    ASSERT_EQ(list.Count(), 1u);
    EXPECT_EQ(list.FindTrends(&p1), nullptr);
    list.Truncate(0);
    EXPECT_EQ(list.Count(), 0u);
}

} // namespace
} // namespace mivo::test
