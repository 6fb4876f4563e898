/*
 * Tests the timing diagnostics: series of duration points kept per step, the stopwatch behind
 * them, lookup of a series by name, palette colours, the cycle time stamp and the five series
 * every processor gets. The fixture replaces the runtime's monotonic millisecond clock with
 * clockMs and its calendar clock with a fixed day, so each test advances time by adding to
 * clockMs. A series measures from Restart to AddPoint, storing the point number as x and the
 * elapsed whole milliseconds as y.
 */
#include "core/mcDiagnostic.h"

#include "core/mcApp.h"
#include "core/mcProc.h"

#include "core/mcError.h"

#include <gtest/gtest.h>

using namespace mivo;

namespace {

class Timing : public ::testing::Test {
protected:
    double clockMs = 1000.0;
    void SetUp() override
    {
        resetRuntime();
        // The lambda captures this, so every later change to clockMs is seen by every watch.
        runtime().monotonicMs = [this] { return clockMs; };
        runtime().now = [] { return 45000.5; };
    }
    void TearDown() override { resetRuntime(); }

    // The same five series, in the same order, that a processor gets.
    TTimeDiag processorSeries()
    {
        TTimeDiag d;
        d.AddSeries("Чтение связей", "Read");
        d.AddSeries("Проверка", "Verification");
        d.AddSeries("Расчет", "Calc");
        d.AddSeries("Запись связей", "Write");
        d.AddSeries("Запись в БД", "WriteDB");
        return d;
    }
};

} // namespace

TEST_F(Timing, SeriesKeepTheLastFiftyPoints)
{
    TTimeDiag d = processorSeries();
    TDiagSeries& read = d.FindSeries("Read");
    // Point i takes i milliseconds, so y equals x; after 51 points the first one is dropped and
    // the list runs from 2 to 51.
    for (int i = 1; i <= 51; ++i) {
        read.Restart();
        clockMs += i;
        read.AddPoint(i);
    }
    ASSERT_EQ(read.Points().size(), 50u);
    EXPECT_EQ(read.Points().front().x, 2.0);
    EXPECT_EQ(read.Points().front().y, 2.0);
    EXPECT_EQ(read.Points().back().y, 51.0);
}

TEST_F(Timing, DurationsAreWholeMillisecondsTruncated)
{
    TTimeDiag d = processorSeries();
    TDiagSeries& calc = d.FindSeries("Calc");
    calc.Restart();
    // 0.9 ms truncates to 0 and 2.999 ms to 2.
    clockMs += 0.9;
    calc.AddPoint(1);
    calc.Restart();
    clockMs += 2.999;
    calc.AddPoint(2);
    EXPECT_EQ(calc.Points()[0].y, 0.0);
    EXPECT_EQ(calc.Points()[1].y, 2.0);
}

TEST_F(Timing, StopwatchCountsOnceAndKeepsTheFirstStart)
{
    TStopWatch w;
    w.Start();
    clockMs += 5;
    // The second Start keeps the first start time and the second Stop adds nothing, so the total
    // is 5 + 5 = 10.
    w.Start(); // still the first start
    clockMs += 5;
    w.Stop();
    clockMs += 100;
    w.Stop(); // not running: nothing added
    EXPECT_EQ(w.ElapsedMilliseconds(), 10);
    w.Reset();
    EXPECT_EQ(w.ElapsedMilliseconds(), 0);
    EXPECT_FALSE(w.Running);
}

TEST_F(Timing, TicksNeedTheClockQueryOfACreatedWatch)
{
    TStopWatch plain;
    plain.Start();
    clockMs += 3;
    plain.Stop();
    // ElapsedTicks throws until some watch has been made with StartNew, which sets the runtime's
    // tick frequency; afterwards even the plain watch reports ticks, 3 ms becoming 3000000 ns
    // times the frequency over 1e9.
    try {
        (void)plain.ElapsedTicks();
        FAIL() << "no watch was created yet";
    } catch (const EMivoError& e) {
        EXPECT_STREQ(e.what(), "The StopWatch is not initialized.");
    }
    TStopWatch w = TStopWatch::StartNew();
    ASSERT_GT(runtime().stopwatchFrequency, 0);
    clockMs += 2;
    w.Stop();
    EXPECT_EQ(w.ElapsedMilliseconds(), 2);
    EXPECT_EQ(w.ElapsedTicks(), 2000000 * runtime().stopwatchFrequency / 1000000000);
    EXPECT_EQ(plain.ElapsedTicks(), 3000000 * runtime().stopwatchFrequency / 1000000000);
    // Every timing series creates its watch.
    resetRuntime();
    runtime().monotonicMs = [this] { return clockMs; };
    TTimeDiag d = processorSeries();
    EXPECT_EQ(d.FindSeries("Read").Watch.ElapsedTicks(), 0);
}

TEST_F(Timing, LookupIgnoresLatinCaseAndFailsOnOtherNames)
{
    TTimeDiag d = processorSeries();
    // Matching ignores Latin case, but a longer name such as Reads finds nothing and throws.
    EXPECT_EQ(&d.FindSeries("read"), d.SeriesList[0].get());
    EXPECT_EQ(&d.FindSeries("WRITEDB"), d.SeriesList[4].get());
    try {
        d.FindSeries("Reads");
        FAIL();
    } catch (const EMivoError& e) {
        EXPECT_STREQ(e.what(), "Не найден ряд с таким именем!");
    }
}

TEST_F(Timing, ColoursFollowThePaletteByCount)
{
    TTimeDiag d = processorSeries();
    EXPECT_EQ(d.SeriesList[0]->Color, (TRGBColor{0, 128, 0}));
    EXPECT_EQ(d.SeriesList[4]->Color, (TRGBColor{0, 255, 255}));
    // A series takes the palette entry after its own index, wrapping so index 9 comes back to
    // entry 0 and index 10 to entry 1.
    for (int i = 5; i < 11; ++i)
        d.AddSeries("x", "x");
    EXPECT_EQ(d.SeriesList[9]->Color, DiagPalette[0]);
    EXPECT_EQ(d.SeriesList[10]->Color, DiagPalette[1]);
}

TEST_F(Timing, StampTimeTakesTheRuntimeClock)
{
    TTimeDiag d;
    d.StampTime();
    EXPECT_EQ(d.CycleTime, 45000.5);
}

TEST_F(Timing, EveryProcessorTimesItsFiveSteps)
{
    TApp& app = AppAt(AddApp());
    TProc& p = app.AddNewProcessor();
    ASSERT_EQ(p.TimeDiag.SeriesList.size(), 5u);
    const char* names[] = {"Read", "Verification", "Calc", "Write", "WriteDB"};
    const char* titles[] = {"Чтение связей", "Проверка", "Расчет", "Запись связей", "Запись в БД"};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(p.TimeDiag.SeriesList[i]->Name, names[i]);
        EXPECT_EQ(p.TimeDiag.SeriesList[i]->Title, titles[i]);
        EXPECT_EQ(p.TimeDiag.SeriesList[i]->Color, DiagPalette[i + 1]);
    }
}
