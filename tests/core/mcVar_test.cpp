// Process variables in the cycle: update and limit events, filters, steady
// state, prediction, calibration, role steps, working-limit slide, move
// limits, test signals and mode couplings.
#include "var_fixture.h"

#include "core/uUtils.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace mivo::test {
namespace {

using VarStep = VarModel;

// A limited CV with the control range [0, 10] inside limits [-5, 15].
TVar& limitedCV(TVar& v)
{
    v.limitmin = -5;
    v.limitmax = 15;
    v.controll = v.controlmin = 0;
    v.controlh = v.controlmax = 10;
    return v;
}

TEST_F(VarStep, UpdateEventsInOrder)
{
    const struct {
        const char* what;
        double proc;
        double corr;
        std::uint8_t event;
        bool alarml, alarmh;
    } cases[] = {
        {"inside", 5, 5, evNormal, false, false},
        {"just inside the lower tolerance", 5, -0.00005, evAtMinLimit, false, false},
        {"below the working range", 5, -0.0002, evControlMin, false, false},
        {"above the working range", 5, 10.0002, evControlMax, false, false},
        {"at the upper limit", 5, 10, evAtMaxLimit, false, false},
        {"process below limitmin", -6, 5, evAlarmMin, true, false},
        {"process above limitmax", 16, 5, evAlarmMax, false, true},
        {"later tests overwrite", -6, 11, evControlMax, true, false},
    };
    for (const auto& c : cases) {
        TVar& v = limitedCV(addVar(vrCV));
        v.procvalue = c.proc;
        v.calcvalue = c.corr - 1;
        v.SetInnovation(1);
        v.Update();
        EXPECT_NEAR(v.corrvalue, c.corr, 1e-12) << c.what;
        EXPECT_EQ(v.eventtype, c.event) << c.what;
        EXPECT_EQ(v.alarml, c.alarml) << c.what;
        EXPECT_EQ(v.alarmh, c.alarmh) << c.what;
    }
}

// Values a few roundings either side of each tolerance bound, of small and
// large bounds: the events are those of the bounds in extended precision.
TEST_F(VarStep, EventsAtTheToleranceBoundsAreThoseOfExtendedPrecision)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The tests as extended precision states them: the value against its
    // bounds lo and hi, at a bound from it to the working limit l or h.
    auto events = [](long double tol, long double x, long double lo, long double l, long double h, long double hi) {
        std::uint8_t e = evNormal;
        if (x < lo - tol)
            e = evControlMin;
        if (x > hi + tol)
            e = evControlMax;
        if (lo - tol < x && x < l + tol)
            e = evAtMinLimit;
        if (h - tol < x && x < hi + tol)
            e = evAtMaxLimit;
        return e;
    };
    for (double b : {0.0, 1e-4, 5e-4, -1e-4, 0.3, 10.0, -7.77, 123.456, 0.1 + 0.2, 1e6, 1e15, 1e20}) {
        std::vector<double> xs{nan, inf, -inf, b};
        for (long double shift : {-0.0005L, -0.0001L, 0.0001L, 0.0005L}) {
            const double near = static_cast<double>(static_cast<long double>(b) + shift);
            double down = near, up = near;
            for (int k = 0; k < 4; ++k) {
                xs.push_back(down);
                xs.push_back(up);
                down = std::nextafter(down, -inf);
                up = std::nextafter(up, inf);
            }
        }
        for (double x : xs) {
            SCOPED_TRACE(FloatToValueText(b) + " " + FloatToValueText(x));
            // The bound below, and the same bound above.
            for (int side = 0; side < 2; ++side) {
                TVar& v = addVar(vrCV);
                v.limited = true;
                v.optimizationdirect = 3;
                v.validll = v.limitmin = -inf;
                v.validhl = v.limitmax = inf;
                v.controlmin = v.controll = side == 0 ? b : b - 1e3;
                v.controlmax = v.controlh = side == 0 ? b + 1e3 : b;
                v.procvalue = 0;
                v.calcvalue = x;
                v.ssvalue = x;
                v.Update();
                EXPECT_EQ(v.eventtype, events(0.0001L, x, v.controlmin, v.controlmin, v.controlmax, v.controlmax)) << side;
                EXPECT_EQ(v.SSEventType, events(0.0005L, x, v.controlmin, v.controll, v.controlh, v.controlmax)) << side;
                // The process value against the engineering limits.
                v.limitmin = b;
                v.limitmax = b;
                v.procvalue = x;
                v.Update();
                EXPECT_EQ(v.alarml, static_cast<long double>(x) < static_cast<long double>(b) - 0.0001L);
                EXPECT_EQ(v.alarmh, static_cast<long double>(x) > static_cast<long double>(b) + 0.0001L);
            }
        }
    }
}

TEST_F(VarStep, UnlimitedVariableRaisesNoEventButIsClamped)
{
    TVar& v = limitedCV(addVar(vrMV));
    v.limited = false;
    v.alarml = true;
    v.procvalue = -100;
    v.calcvalue = 20;
    v.ssvalue = 20;
    v.Update();
    EXPECT_EQ(v.eventtype, evNormal);
    EXPECT_TRUE(v.alarml);
    EXPECT_EQ(v.corrvalue, 15.0);
    EXPECT_EQ(v.ssvalue, 10.0);
    EXPECT_EQ(v.SSEventType, evAtMaxLimit);
    EXPECT_EQ(proc->ControlLimOut, 0);
}

TEST_F(VarStep, ClampsAndSecondEventByRole)
{
    const struct {
        TVarRole role;
        std::uint8_t direct;
        double corr, ss;
        std::uint8_t ssEvent;
    } cases[] = {
        // MV: corrected value held in the engineering limits, steady value also in the working ones.
        {vrMV, 3, 15, 10, evAtMaxLimit},
        {vrCV, 3, 20, 20, evControlMax},
        {vrCV, 0, 20, 20, evNormal},
        {vrPOV, 3, 20, 20, evControlMax},
        {vrDV, 3, 30, 30, evNormal},
        {vrUV, 3, 30, 30, evNormal},
    };
    for (const auto& c : cases) {
        TVar& v = limitedCV(addVar(c.role));
        v.validll = -20;
        v.validhl = 20;
        v.optimizationdirect = c.direct;
        v.calcvalue = 30;
        v.ssvalue = 30;
        v.Update();
        EXPECT_EQ(v.corrvalue, c.corr) << VarRoleText(c.role);
        EXPECT_EQ(v.ssvalue, c.ss) << VarRoleText(c.role);
        EXPECT_EQ(v.SSEventType, c.ssEvent) << VarRoleText(c.role);
    }
}

// Clamping runs "below lo becomes lo, then above hi becomes hi": in a
// reversed range the upper bound is what remains.
TEST_F(VarStep, ReversedRangeLeavesTheUpperBound)
{
    for (double calc : {0.0, 7.0, 20.0}) {
        TVar& v = addVar(vrCV);
        v.validll = 10;
        v.validhl = 5;
        v.calcvalue = calc;
        v.ssvalue = calc;
        v.Update();
        EXPECT_EQ(v.corrvalue, 5.0) << calc;
        EXPECT_EQ(v.ssvalue, 5.0) << calc;
    }
}

TEST_F(VarStep, EveryUpdateCountsASteadyValueOutsideTheRange)
{
    TVar& v = limitedCV(addVar(vrDV));
    v.ssvalue = 11;
    v.Update();
    v.Update();
    TVar& w = limitedCV(addVar(vrDV));
    w.ssvalue = 10;
    w.Update();
    EXPECT_EQ(proc->ControlLimOut, 2);
}

TEST_F(VarStep, AverageTimeOneFollowsTheLatestValue)
{
    TVar& v = addVar(vrCV);
    v.SetAverageTime(1);
    v.procvalue = 4;
    v.calcvalue = 5;
    v.corrvalue = 6;
    v.FilterProcValue();
    v.FilterCalcValues();
    EXPECT_EQ(v.procaverage, 4.0);
    EXPECT_EQ(v.calcaverage, 5.0);
    EXPECT_EQ(v.corraverage, 6.0);
    EXPECT_EQ(v.oldvalue, 4.0);
    EXPECT_EQ(v.OldCalcValue, 5.0);
    v.SetAverageTime(4);
    v.procvalue = 8;
    v.FilterProcValue();
    EXPECT_EQ(v.procaverage, 5.0);
}

TEST_F(VarStep, GainBelowOneIsTakenAsOne)
{
    TVar& v = addVar(vrCV);
    v.averagetime = 0.25;
    EXPECT_EQ(v.GetKalman(), 1.0);
    EXPECT_EQ(v.averagetime, 1.0);
}

TEST_F(VarStep, LabVariableKeepsItsAverageAndNoInnovation)
{
    TVar& v = addVar(vrCV);
    v.SetAttr("io", "Lab");
    v.procaverage = 3;
    v.procvalue = 50;
    v.calcvalue = 1;
    v.predictioncontrol = true;
    v.calibrationstatus = 2;
    for (int k = 0; k < 4; ++k) {
        v.procvalue += 10.0 / (k + 1);
        v.PreStepCV();
        v.Calibrate();
    }
    EXPECT_EQ(v.procaverage, 3.0);
    EXPECT_EQ(v.innovation, 0.0);
}

TEST_F(VarStep, SteadyStateBandFromTheValueButNeverBelowItsScale)
{
    // 5% of the corrected average, but of no less than 5% of the whole range
    // (of the working range when the range is empty); 1 without any range.
    // Where zero lies on the scale changes nothing.
    const struct {
        double corraverage, controlmin, controlmax, limitmin, limitmax, corrvalue;
        double band;
        bool detected;
    } cases[] = {
        {10, 0, 0, 0, 0, 10.4, 0.5, true},
        {10, 0, 0, 0, 0, 10.6, 0.5, false},
        {140, 138, 148, 100, 200, 141.9, 7, true}, // farther from zero than its range: 5% of the value
        {-140, -148, -138, -200, -100, -141.9, 7, true},
        {100.001, 99.5, 100.5, 99, 101, 100.25, 100.001 * 0.05, true},
        {40, 38, 48, 0, 100, 41.9, 5, true}, // nearer: the floor
        {5, 0, 100, 0, 100, 8, 5, true},
        {0, -0.5, 0.5, -1, 1, 0.09, 0.1, true}, // at zero: 5% of the range, not of the working range
        {0, -0.5, 0.5, -1, 1, 0.11, 0.1, false},
        {2e-6, -0.5, 0.5, -1, 1, 0.09, 0.1, true},
        {0.001, -10, 10, 0, 0, 0.9, 1, true}, // empty range: the working range
        {0, 0, 0, 0, 0, 0.9, 1, true},
        {0, 0, 0, 0, 0, 1.1, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.corraverage);
        TVar& v = addVar(vrCV);
        v.limitmin = c.limitmin;
        v.limitmax = c.limitmax;
        v.controlmin = c.controlmin;
        v.controlmax = c.controlmax;
        v.corraverage = c.corraverage;
        v.corrvalue = c.corrvalue;
        v.procaverage = v.oldvalue = 3;
        EXPECT_DOUBLE_EQ(v.DetectSteadyState(), c.band) << c.corrvalue;
        EXPECT_EQ(v.ssdetected, c.detected) << c.corrvalue;
        v.procaverage = 3 + 2 * c.band;
        v.DetectSteadyState();
        EXPECT_FALSE(v.ssdetected) << c.corrvalue;
    }
    TVar& off = addVar(vrCV);
    off.SetActMode(cmInactive);
    off.ssdetected = true;
    off.DetectSteadyState();
    EXPECT_FALSE(off.ssdetected);
}

TEST_F(VarStep, CVCalibratesInItsPreStepOnlyWithAReadLink)
{
    for (bool link : {false, true}) {
        TVar& v = addVar(vrCV);
        v.averagetime = 1;
        v.calibrationstatus = 2;
        v.maxinnovationsize = 5;
        v.calcvalue = v.calcaverage = v.corrvalue = v.corraverage = 10;
        v.procaverage = v.oldvalue = 11;
        v.procvalue = 11;
        v.HasReadLink = link;
        v.PreStep();
        EXPECT_EQ(v.innovation, link ? 1.0 : 0.0) << link;
        EXPECT_EQ(v.ev, -11.0) << link;
    }
}

TEST_F(VarStep, PredictionOfAFirstOrderResponse)
{
    TVar& v = addVar(vrCV);
    v.initvalue = 0;
    v.Prepare();
    for (double x : {5.0, 7.5}) {
        v.procvalue = x;
        v.Predict();
    }
    EXPECT_DOUBLE_EQ(v.PredSteady, 10.0);
    EXPECT_DOUBLE_EQ(v.PredTau, 1.0 / std::log(2.0));
    EXPECT_TRUE(v.PredValid);
    v.ssvalue = 4;
    v.procvalue = 7.5;
    v.Predict(); // 5, 7.5, 7.5: r = 0 leaves the time constant
    EXPECT_DOUBLE_EQ(v.PredTau, 1.0 / std::log(2.0));
    v.Predict(); // three equal values
    EXPECT_FALSE(v.PredValid);
    EXPECT_DOUBLE_EQ(v.predictionerror, v.PredSteady - 4);
}

TEST_F(VarStep, PredictionIsValidAfterEveryUsableStep)
{
    TVar& v = addVar(vrCV);
    v.initvalue = 0;
    v.Prepare();
    v.predictioncontrol = false;
    v.procvalue = 3;
    v.Predict(); // 0, 0, 3
    EXPECT_TRUE(v.PredValid);
}

TEST_F(VarStep, SettledPredictionCorrectsTheInnovation)
{
    // The history at `at` plus `size` times 0, 5, 7.5, 8.75, on the control
    // range [0, 10] moved to `at`. The band is "ssedge" of the prediction's
    // size, but of no less than half the working range: near zero a
    // disagreement of 0.01 is as small as it is 100 up.
    const struct {
        double maxInnovation, at, size;
        double innovation;
    } cases[] = {{100, 0, 1, 10}, {4, 0, 1, 4}, {100, 0, 1e-3, 0}, {100, 100, 1e-3, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.at) + " + " + std::to_string(c.size));
        TVar& v = limitedCV(addVar(vrCV));
        v.limitmin += c.at;
        v.limitmax += c.at;
        v.controlmin += c.at;
        v.controlmax += c.at;
        v.initvalue = c.at;
        v.Prepare();
        v.predictioncontrol = true;
        v.maxinnovationsize = c.maxInnovation;
        v.ssvalue = c.at;
        for (double x : {5.0, 7.5}) {
            v.procvalue = c.at + c.size * x;
            v.Predict();
        }
        EXPECT_EQ(v.innovation, 0.0); // the prediction has not settled yet
        v.procvalue = c.at + c.size * 8.75;
        v.Predict();
        EXPECT_DOUBLE_EQ(v.innovation, c.innovation) << c.maxInnovation;
    }
}

TEST_F(VarStep, CalibrationByAverage)
{
    TVar& v = addVar(vrCV);
    v.calibrationstatus = 2;
    v.calibrationhilimit = 0.01;
    v.maxinnovationsize = 0.5;
    v.controlmin = 0;
    v.corraverage = v.corrvalue = v.calcvalue = v.calcaverage = 10;
    v.procaverage = v.oldvalue = 11;
    v.Calibrate();
    EXPECT_TRUE(v.ssdetected);
    EXPECT_EQ(v.eventtype, evCalibrationHi);
    EXPECT_EQ(v.innovation, 0.5);
    EXPECT_DOUBLE_EQ(v.bias, 1.0);
    v.Update();
    EXPECT_EQ(v.corrvalue, 10.5);

    // A model on the move: its average lags its present value as the
    // plant's average lags the plant. The offset is average less average,
    // 0.25 here, not the 0.55 that the present model value would give.
    TVar& m = addVar(vrCV);
    m.calibrationstatus = 2;
    m.calibrationhilimit = 0.01;
    m.maxinnovationsize = 5;
    m.corraverage = m.calcaverage = 10;
    m.corrvalue = m.calcvalue = 9.7;
    m.procaverage = m.oldvalue = 10.25;
    m.Calibrate();
    EXPECT_TRUE(m.ssdetected);
    EXPECT_EQ(m.eventtype, evCalibrationHi);
    EXPECT_DOUBLE_EQ(m.innovation, 0.25);

    // Not settled: the event only.
    TVar& w = addVar(vrCV);
    w.limitmin = w.controlmin = 0;
    w.limitmax = w.controlmax = 20;
    w.calibrationstatus = 2;
    w.corraverage = 10;
    w.corrvalue = 20;
    w.procaverage = 8;
    w.Calibrate();
    EXPECT_EQ(w.eventtype, evCalibrationLow);
    EXPECT_EQ(w.innovation, 0.0);
}

TEST_F(VarStep, CalibrationByAverageTakesTheErrorWhereverTheModelReads)
{
    // A CV at the table's defaults, the plant 1.0 above the model and
    // creeping 1e-5 a cycle, so that its 10-cycle average lags the reading
    // by 1e-4: one calibration takes the whole error, near zero as anywhere.
    for (double model : {0.0, 2e-6, 0.001, 0.0019, 0.0021, -0.5, 100.0}) {
        SCOPED_TRACE(model);
        TVar& v = addVar(vrCV);
        v.calibrationstatus = 2;
        v.calcvalue = v.calcaverage = v.corrvalue = v.corraverage = model;
        v.procaverage = model + 1;
        v.procvalue = v.oldvalue = model + 1 + 1e-4;
        v.Calibrate();
        EXPECT_TRUE(v.ssdetected);
        EXPECT_NEAR(v.innovation, 1.0, 1e-12);
    }
}

TEST_F(VarStep, CalibrationByMinMax)
{
    const struct {
        double proc;
        bool actions;
        std::uint8_t event;
        double innovation;
    } cases[] = {
        {10.8, true, evCalibrationHi, 0.5},
        {10.8, false, evCalibrationHi, 0.8},
        {10.005, true, evCalibrationLow, 0},
        {10.005, false, evCalibrationLow, 0.005},
        {10.3, true, evNormal, 0.2},
    };
    for (const auto& c : cases) {
        TVar& v = addVar(vrCV);
        v.calibrationstatus = 1;
        v.calibrationhilimitaction = v.calibrationlolimitaction = c.actions;
        v.calibrationhilimit = 0.5;
        v.calibrationlolimit = 0.01;
        v.calcvalue = 10;
        v.SetInnovation(0.2);
        v.corrvalue = v.corraverage = v.procaverage = v.oldvalue = 10;
        v.procvalue = c.proc;
        v.eventtype = evNormal;
        v.Calibrate();
        EXPECT_EQ(v.eventtype, c.event) << c.proc << " " << c.actions;
        EXPECT_NEAR(v.innovation, c.innovation, 1e-12) << c.proc << " " << c.actions;
    }
}

TEST_F(VarStep, OnlineAnalyserCalibrationAndItsCountdown)
{
    TVar& v = addVar(vrCV);
    v.calibrationstatus = 3;
    v.deviationlow = 0.1;
    v.deviationhi = 5;
    v.validatetime = 3;
    v.calcvalue = 10;
    v.PredX1 = 10;
    v.procvalue = 12; // changed by 2 since the last sample
    v.Calibrate();
    EXPECT_EQ(v.innovation, 2.0);
    EXPECT_EQ(v.ValidateTimer, ValidateTimerIdle);

    // No usable change: the countdown loads, counts down and expires once.
    v.PredX1 = 12;
    std::vector<double> timers;
    for (int k = 0; k < 4; ++k) {
        v.Calibrate();
        timers.push_back(v.ValidateTimer);
        if (k < 3) {
            EXPECT_EQ(v.Status, 0) << k;
        }
    }
    EXPECT_EQ(timers, (std::vector<double>{3, 2, 1, ValidateTimerIdle}));
    EXPECT_EQ(v.Status, 39);
}

TEST_F(VarStep, CalibrationSkipsInactiveVariables)
{
    TVar& v = addVar(vrCV);
    v.calibrationstatus = 2;
    v.procaverage = 11;
    v.corraverage = 10;
    v.SetActMode(cmInactive);
    v.Calibrate();
    EXPECT_EQ(v.bias, 0.0);
    EXPECT_EQ(v.eventtype, evNormal);
}

TEST_F(VarStep, PrepareSeedsTheRunningState)
{
    TVar& mv = addVar(vrMV);
    mv.maxmoveup = 0;
    mv.movecontrol = true;
    mv.calcvalue = 4;
    mv.SetInnovation(1);
    mv.initvalue = 3;
    mv.averagetime = 0;
    mv.Prepare();
    EXPECT_FALSE(mv.movecontrol);
    EXPECT_EQ(mv.averagetime, 1.0);
    EXPECT_EQ(mv.corrvalue, 5.0);
    EXPECT_EQ(mv.corraverage, 5.0);
    EXPECT_EQ(mv.PredX0, 3.0);
    EXPECT_FALSE(mv.PredValid);
    EXPECT_TRUE(mv.ssdetected);

    TVar& cv = addVar(vrCV);
    cv.initvalue = 5000;
    cv.HasReadLink = true;
    cv.procvalue = 7;
    cv.procaverage = 6;
    proc->opcmode = true;
    cv.Prepare();
    EXPECT_EQ(cv.initvalue, 7.0);
    EXPECT_EQ(cv.calcaverage, 6.0);
    EXPECT_EQ(cv.OldCalcValue, 6.0);
}

TEST_F(VarStep, ReinitialisationAndReset)
{
    TVar& v = addVar(vrCV);
    v.HasReadLink = true;
    v.procvalue = 7;
    v.SetInnovation(2);
    v.ReinitPending = true;
    v.ReinitOnActivation();
    for (double x : {v.initvalue, v.calcvalue, v.corraverage, v.OldCalcValue, v.ssvalue, v.oldprocaverage})
        EXPECT_EQ(x, 7.0);
    EXPECT_EQ(v.innovation, 0.0);
    EXPECT_FALSE(v.ReinitPending);

    v.HasReadLink = false;
    v.calcvalue = 9;
    v.ReinitFromSource();
    EXPECT_EQ(v.initvalue, 9.0);
    EXPECT_EQ(v.ssvalue, 9.0);

    v.SetInnovation(2);
    v.bias = 1;
    v.ev = 3;
    proc->initinnotozero = false;
    v.ResetToInitial();
    EXPECT_EQ(v.innovation, 2.0);
    EXPECT_EQ(v.bias, 0.0);
    EXPECT_EQ(v.ev, 0.0);
    EXPECT_EQ(v.procaverage, 9.0);
    proc->initinnotozero = true;
    v.ResetToInitial();
    EXPECT_EQ(v.innovation, 0.0);
}

TEST_F(VarStep, AFlowStartedWithoutANumberStandsAtItsLastTakenReadingOrWaitsForItsFirst)
{
    // A flow off under a Standby processor is taken up while its reading is
    // no number: it starts from its last taken reading, 52.5, or, with none
    // ever taken, from its reference 50 until its first number, 53, becomes
    // its reference. Either way the number moves the model's input off its
    // reference by nothing.
    for (const bool takenBefore : {true, false}) {
        SCOPED_TRACE(takenBefore ? "a reading taken before" : "none ever taken");
        TVar& u = addVar(vrMV);
        u.HasReadLink = true;
        u.validll = -1e6;
        u.validhl = 1e6;
        u.initvalue = u.calcvalue = u.corrvalue = u.ssvalue = 50;
        if (takenBefore)
            u.SetReadingByTable("ProcValue", "52.5");
        u.SetNoNumberByTable("ProcValue");
        u.SetActMode(cmInactive);
        u.ReinitOnActivation();
        const double stands = takenBefore ? 52.5 : 50;
        for (double x : {u.initvalue, u.calcvalue, u.corrvalue, u.ssvalue, u.HeldValue})
            EXPECT_EQ(x, stands);
        EXPECT_TRUE(std::isnan(u.procvalue));
        u.PreStep(); // still no number
        EXPECT_EQ(u.initvalue, stands);
        const double number = takenBefore ? 52.5 : 53;
        u.SetReadingByTable("ProcValue", takenBefore ? "52.5" : "53");
        u.PreStep();
        EXPECT_EQ(u.initvalue, number);
        EXPECT_EQ(u.ModelInput(), number);
        EXPECT_EQ(u.SteadyInput(), number);
    }
}

TEST_F(VarStep, InactiveVariableOnlyMarksItsValue)
{
    TVar& v = limitedCV(addVar(vrCV));
    v.calcvalue = 50;
    v.ssvalue = 50;
    v.SetActMode(cmInactive);
    v.PreStep();
    v.PostStep();
    EXPECT_EQ(v.valuestatus, vsNaN);
    EXPECT_EQ(v.corrvalue, 0.0);
    EXPECT_EQ(proc->ControlLimOut, 0);
}

// Inactive, a variable is NaN whatever its value; Active, every update states
// its value as shown: the process value while the processor reads the plant,
// the corrected value otherwise.
TEST_F(VarStep, TheValueStatusOfAnActiveVariableFollowsItsValue)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        TVarRole role;
        bool plant;
        double value;
        TValueStatus status;
    };
    const Case cases[] = {
        {vrCV, true, 83.6, vsNorm}, {vrCV, true, 0.0, vsZero},   {vrCV, true, -inf, vsInf},
        {vrCV, true, nan, vsNaN},   {vrPOV, false, 2.5, vsNorm}, {vrPOV, false, 0.0, vsZero},
        {vrDV, true, inf, vsInf},   {vrUV, false, -1e-300, vsNorm},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.role) + " " + std::to_string(c.value));
        proc->opcmode = c.plant;
        TVar& v = addVar(c.role);
        v.validll = v.limitmin = v.controlmin = v.controll = -inf;
        v.validhl = v.limitmax = v.controlmax = v.controlh = inf;
        v.SetActMode(cmInactive);
        v.PreStep();
        v.PostStep();
        EXPECT_EQ(v.valuestatus, vsNaN);
        v.SetActMode(cmActive);
        // The value in the field the variable shows; the other one differs.
        v.procvalue = c.plant ? c.value : 7.0;
        v.calcvalue = c.plant ? 7.0 : c.value;
        v.PreStep();
        v.procvalue = c.plant ? c.value : 7.0;
        v.calcvalue = c.plant ? 7.0 : c.value;
        v.PostStep();
        EXPECT_EQ(v.valuestatus, c.status);
        v.SetActMode(cmInactive);
        v.PreStep();
        EXPECT_EQ(v.valuestatus, vsNaN);
        v.Update();
        EXPECT_EQ(v.valuestatus, vsNaN) << "the cycle's own updates keep an Inactive variable's mark";
    }
}

TEST_F(VarStep, WorkingLimitSlidesOneMovePerStep)
{
    TVar& cv = addVar(vrCV);
    cv.maxmoveup = 2;
    cv.controlmin = 0;
    cv.controll = 10;
    std::vector<double> slide;
    for (int k = 0; k < 6; ++k) {
        cv.PreStep();
        slide.push_back(cv.controlmin);
    }
    EXPECT_EQ(slide, (std::vector<double>{2, 4, 6, 8, 10, 10}));

    TVar& jump = addVar(vrCV);
    jump.limited = false;
    jump.controlmin = 0;
    jump.controll = 10;
    jump.PreStep();
    EXPECT_EQ(jump.controlmin, 10.0);
}

// Raised to the engineering limit first, the working limit then slides
// toward the operator's limit and never passes it.
TEST_F(VarStep, SlideNeverPassesTheOperatorsLimit)
{
    TVar& cv = addVar(vrCV);
    cv.maxmoveup = cv.maxmovedown = 2;
    cv.limitmin = 5;
    cv.controlmin = 0;
    cv.controll = 6;
    cv.limitmax = 50;
    cv.controlh = 49;
    cv.controlmax = 60;
    for (int k = 0; k < 3; ++k) {
        cv.PreStep();
        EXPECT_LE(cv.controlmin, cv.controll) << k;
        EXPECT_GE(cv.controlmax, cv.controlh) << k;
    }
    EXPECT_EQ(cv.controlmin, 6.0);
    EXPECT_EQ(cv.controlmax, 49.0);
}

TEST_F(VarStep, MoveLimitsOfAnMV)
{
    const struct {
        double calc;
        double result;
        std::uint8_t event;
    } cases[] = {{15, 12, evMaxMoveUp}, {6, 7, evMaxMoveDown}, {10.3, 10, evNormal}, {11, 11, evNormal}};
    for (const auto& c : cases) {
        TVar& mv = addVar(vrMV);
        mv.movecontrol = true;
        mv.maxmoveup = 2;
        mv.maxmovedown = 3;
        mv.minmove = 0.5;
        mv.OldCalcValue = 10;
        mv.calcvalue = c.calc;
        mv.PostStepMV();
        EXPECT_EQ(mv.calcvalue, c.result) << c.calc;
        EXPECT_EQ(mv.corrvalue, c.result) << c.calc;
        EXPECT_EQ(mv.eventtype, c.event) << c.calc;
        EXPECT_EQ(mv.OldCalcValue, c.result) << c.calc;
        mv.Update(); // the update that ends the post-step clears the move event
        EXPECT_EQ(mv.eventtype, evNormal) << c.calc;
    }
}

TEST_F(VarStep, DVFollowsThePlant)
{
    TVar& dv = addVar(vrDV);
    dv.SetInnovation(3);
    dv.HasReadLink = true;
    dv.procvalue = 42;
    proc->opcmode = true;
    dv.PreStep();
    EXPECT_EQ(dv.innovation, 0.0);
    EXPECT_EQ(dv.calcvalue, 42.0);
    EXPECT_EQ(dv.corrvalue, 42.0);
    EXPECT_EQ(dv.ssvalue, 42.0);

    proc->opcmode = false;
    dv.calcvalue = 1;
    dv.procvalue = 2;
    dv.PreStep();
    EXPECT_EQ(dv.calcvalue, 1.0);
    EXPECT_EQ(dv.ssvalue, 2.0);
}

// Only a reading the verification takes (a number inside the valid range)
// reaches the model: an Active disturbance stays where it was, an off flow's
// held reading follows taken readings only, any other off input holds the
// value it had at switch-off; an input taken up again moves its reference by
// what it moved unseen.
TEST_F(VarStep, OnlyTakenReadingsReachTheModel)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    proc->opcmode = true;
    struct Case {
        TVarRole role;
        bool off;
        double reading;
        double model; // where the model then has the input
    };
    const Case cases[] = {
        {vrDV, false, 12, 12},  {vrDV, false, 500, 10}, {vrDV, false, nan, 10},
        {vrDV, true, 12, 10},   {vrDV, true, 500, 10},  {vrMV, true, 12, 12},
        {vrMV, true, 500, 10},  {vrMV, true, nan, 10},  {vrCV, true, 12, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(VarRoleText(c.role)) + (c.off ? " off, " : " on, ") + std::to_string(c.reading));
        TVar& v = addVar(c.role);
        v.HasReadLink = true;
        v.validll = -50;
        v.validhl = 50;
        v.procvalue = v.calcvalue = v.corrvalue = v.ssvalue = v.initvalue = 10;
        if (c.off)
            v.SetActMode(cmInactive);
        ASSERT_EQ(v.ModelInput(), 10.0);
        for (int step = 0; step < 3; ++step) {
            v.procvalue = c.reading;
            v.PreStep();
        }
        EXPECT_EQ(v.ModelInput(), c.model);
        EXPECT_EQ(v.SteadyInput(), c.model);
    }

    // A disturbance held at 10 while it moved to 14 comes back at 14 with
    // its reference moved by 4: the model's input stands where it stood.
    TVar& dv = addVar(vrDV);
    dv.HasReadLink = true;
    dv.procvalue = dv.calcvalue = dv.corrvalue = dv.ssvalue = 10;
    dv.initvalue = 8;
    dv.SetActMode(cmInactive);
    dv.procvalue = 14;
    dv.PreStep();
    dv.SetActMode(cmActive);
    dv.ResumeInModel(false);
    EXPECT_EQ(dv.initvalue, 12.0);
    EXPECT_EQ(dv.ModelInput() - dv.initvalue, 2.0);
    EXPECT_EQ(dv.HeldValue, 14.0);
}

TEST_F(VarStep, MVTakesItsSteadyValueFromAPlantBothWays)
{
    TVar& mv = addVar(vrMV);
    mv.procvalue = 8;
    mv.HasReadLink = true;
    mv.PreStep();
    EXPECT_EQ(mv.ssvalue, 0.0);
    mv.HasWriteLink = true;
    mv.PreStep();
    EXPECT_EQ(mv.ssvalue, 8.0);
}

// ---- Test signals ----

std::vector<double> signal(TVar& uv, int samples)
{
    std::vector<double> out;
    for (int k = 0; k < samples; ++k) {
        uv.PreStep();
        out.push_back(uv.procvalue);
        EXPECT_EQ(uv.calcvalue, uv.procvalue);
        EXPECT_EQ(uv.ssvalue, uv.procvalue);
    }
    return out;
}

TVar& signalUV(TVar& uv, int kind, double a, double a0, double t1, double t2)
{
    uv.signalsimtype = kind;
    uv.signalsima = a;
    uv.signalsima0 = a0;
    uv.signalsimt1 = t1;
    uv.signalsimt2 = t2;
    uv.PrepareTestSignal();
    return uv;
}

TEST_F(VarStep, TestSignals)
{
    const struct {
        int kind;
        double a, a0, t1, t2;
        std::vector<double> samples;
    } cases[] = {
        {1, 3, 0, 5, 0, {3, 3, 3}},
        {2, 1, 5, 3, 2, {6, 6, 5, 5, 6, 6, 6, 5, 5, 6}},
        {3, 0.5, 1, 5, 0, {1.5, 2, 2.5}},
        {5, 2, 10, 2, 0, {11, 12, 10, 11, 12, 10}},
        {6, 2, 10, 2, 0, {12, 11, 10, 12, 11, 10}},
        {7, 2, 0, 2, 4, {1, 2, 2, 1.5, 1, 0.5, 0, 0, 1}},
        {0, 2, 0, 2, 4, {0, 0}},
    };
    for (const auto& c : cases) {
        TVar& uv = signalUV(addVar(vrUV), c.kind, c.a, c.a0, c.t1, c.t2);
        EXPECT_EQ(signal(uv, static_cast<int>(c.samples.size())), c.samples) << c.kind;
    }
}

TEST_F(VarStep, SineAdvancesBy628Hundredths)
{
    TVar& uv = signalUV(addVar(vrUV), 4, 2, 1, 0, 0); // t1 below 1 becomes 30
    EXPECT_EQ(uv.signalsimt1, 30.0);
    EXPECT_DOUBLE_EQ(uv.SignalStep, 6.28 / 30);
    signal(uv, 3);
    EXPECT_DOUBLE_EQ(uv.procvalue, 2 * std::sin(3 * 6.28 / 30) + 1);
}

TEST_F(VarStep, SignalStepsScaleWithTheApplicationTimeStep)
{
    app->TimeStep = 0.5;
    TVar& uv = signalUV(addVar(vrUV), 2, 1, 0, 2, 1);
    EXPECT_EQ(signal(uv, 6), (std::vector<double>{1, 1, 1, 0, 0, 1}));
    TVar& ramp = signalUV(addVar(vrUV), 3, 4, 0, 1, 0);
    EXPECT_EQ(signal(ramp, 2), (std::vector<double>{2, 4}));
}

TEST_F(VarStep, TimeSignalAndValidRange)
{
    app->CurTime = 12.5;
    TVar& uv = signalUV(addVar(vrUV), 10, 1, 0, 1, 1);
    EXPECT_EQ(signal(uv, 1), (std::vector<double>{12.5}));
    uv.validhl = 10;
    EXPECT_EQ(signal(uv, 1), (std::vector<double>{10}));
}

TEST_F(VarStep, RandomSignalsReseedEverySecondOnTheirOwnGenerator)
{
    double clock = 44562.5;
    runtime().now = [&] { return clock; };
    runtime().seedRandom(7);
    std::vector<double> shared;
    for (int k = 0; k < 3; ++k)
        shared.push_back(runtime().random());

    runtime().seedRandom(7);
    TVar& onOff = signalUV(addVar(vrUV), 8, 2, 1, 1, 1);
    TVar& level = signalUV(addVar(vrUV), 9, 0.5, 0, 1, 1);
    std::vector<double> a, b;
    for (int k = 0; k < 3; ++k) {
        a.push_back(signal(onOff, 1)[0]);
        b.push_back(signal(level, 1)[0]);
        EXPECT_TRUE(a.back() == 1 || a.back() == 3) << a.back();
        EXPECT_GE(b.back(), 0.0);
        EXPECT_LE(b.back(), 0.49);
        EXPECT_DOUBLE_EQ(b.back() * 100, std::round(b.back() * 100));
        EXPECT_EQ(a.back(), a.front()); // same second, same sample
        EXPECT_EQ(b.back(), b.front());
        EXPECT_EQ(runtime().random(), shared[static_cast<std::size_t>(k)]);
    }

    // Another second: the draws follow the injected generator.
    clock += 1.0 / 86400;
    runtime().signalRandom = [] { return 0.75; };
    EXPECT_EQ(signal(onOff, 1)[0], 3.0);
    EXPECT_EQ(signal(level, 1)[0], 0.37);
    runtime().signalRandom = [] { return 0.2; };
    EXPECT_EQ(signal(onOff, 1)[0], 1.0);
    TVar& none = signalUV(addVar(vrUV), 9, -0.5, 0, 1, 1);
    EXPECT_EQ(signal(none, 1)[0], 0.0);
}

// ---- Modes ----

TEST_F(VarStep, VariableStaysInactiveWhileItsProcessorIs)
{
    TVar& v = addVar(vrCV);
    v.SetActMode(cmInactive);
    proc->ForceInactive();
    v.SetActMode(cmActive);
    EXPECT_EQ(v.ActMode, cmInactive);
    proc->ForceActive();
    v.SetActMode(cmActive);
    EXPECT_EQ(v.ActMode, cmActive);
    EXPECT_TRUE(v.ReinitPending);
    v.SetReqMode(cmInactive);
    EXPECT_EQ(v.ActMode, cmInactive);
}

// A measured CV back on after it was switched off goes on as one whose
// reading came back after a wait: the innovation it learned stays, and its
// averages start again from the reading and the model value, so that its
// next calibration compares them afresh. The model moved it meanwhile.
TEST_F(VarStep, ACvSwitchedOffAndOnResumesAsAfterAWaitForANumber)
{
    for (const double reading : {20.45, 21.0}) { // within the calibration's limits of the model, and beyond
        SCOPED_TRACE(reading);
        const auto measuredCv = [this] {
            TVar& v = addVar(vrCV);
            v.HasReadLink = true;
            v.validll = -100;
            v.validhl = 100;
            v.calibrationstatus = 2;
            v.calibrationhilimit = v.calibrationlolimit = 0.1;
            v.maxinnovationsize = 5;
            v.averagetime = 10;
            v.calcvalue = v.calcaverage = v.oldcalcaverage = v.OldCalcValue = 19.6;
            v.SetInnovation(0.4);
            v.corrvalue = v.corraverage = v.oldcorraverage = v.oldcorrvalue = 20.0;
            v.procvalue = v.procaverage = v.oldprocaverage = v.oldvalue = 20.0;
            v.ssvalue = 20.0;
            return &v;
        };
        TVar& waited = *measuredCv();
        TVar& switched = *measuredCv();
        // The model moves both by 0.3 meanwhile.
        waited.procvalue = std::numeric_limits<double>::quiet_NaN();
        waited.PreStep();
        switched.SetActMode(cmInactive);
        switched.PreStep();
        for (TVar* v : {&waited, &switched}) {
            v->calcvalue += 0.3;
            v->corrvalue = v->calcvalue + v->innovation;
        }
        waited.procvalue = reading;
        switched.procvalue = reading;
        switched.SetActMode(cmActive);
        ASSERT_TRUE(switched.ReinitPending);
        switched.ResumeInModel(true);
        EXPECT_EQ(switched.innovation, 0.4);
        EXPECT_EQ(switched.corrvalue, 20.3);
        for (TVar* v : {&waited, &switched})
            v->PreStep();
        EXPECT_DOUBLE_EQ(switched.innovation, waited.innovation);
        EXPECT_DOUBLE_EQ(switched.procaverage, waited.procaverage);
        EXPECT_DOUBLE_EQ(switched.corraverage, waited.corraverage);
        EXPECT_DOUBLE_EQ(switched.calcaverage, waited.calcaverage);
    }
}

// A variable going Inactive switches off its sets where it is essential,
// and an essential set switches off its processor.
TEST_F(VarStep, SwitchOffCascadesToTheProcessor)
{
    TVar& cv = addVar(vrCV);
    TVar& mv = addVar(vrMV);
    TVarSet& essential = addSet({0, 1});
    essential.SetEssential(0, true);
    essential.vsessential = 1;
    TVarSet& plain = addSet({0});
    TVarSet& off = addSet({0});
    off.SetEssential(0, true);
    off.SetStatus(3);

    cv.SetActMode(cmInactive);
    EXPECT_EQ(essential.ActMode, cmInactive);
    EXPECT_EQ(essential.ReqMode, cmInactive);
    EXPECT_EQ(essential.Status, 3);
    EXPECT_EQ(mv.ActMode, cmInactive);
    EXPECT_EQ(mv.ReqMode, cmInactive);
    EXPECT_EQ(proc->ActMode, cmInactive);
    EXPECT_EQ(proc->Status, 5);
    EXPECT_EQ(plain.Status, 0); // switched off with the processor, not by the variable
    EXPECT_EQ(off.Status, 3);
}

// A few cycles of a CV, an MV, a DV and a UV in the order the processor runs them.
TEST_F(VarStep, CyclesOfAllRoles)
{
    TVar& cv = addVar(vrCV);
    TVar& mv = addVar(vrMV);
    TVar& dv = addVar(vrDV);
    TVar& uv = addVar(vrUV);
    TVarSet& vs = addSet({0, 1, 2, 3});
    cv.maxmoveup = 2;
    cv.controlmin = 0;
    cv.controll = 10;
    cv.averagetime = 1;
    mv.movecontrol = true;
    mv.maxmoveup = 2;
    mv.maxmovedown = 3;
    mv.minmove = 0.5;
    dv.HasReadLink = true;
    proc->opcmode = true;
    uv.signalsimtype = 2;
    uv.signalsima = 1;
    uv.signalsima0 = 5;
    uv.signalsimt1 = 3;
    uv.signalsimt2 = 2;
    proc->Prepare();
    mv.SetAttr("value", "10");
    mv.SetAttr("average", "10");
    mv.Prepare();

    const double targets[] = {15, 6, 9.3, 20, 20};
    std::vector<double> slide, moves, wave, follow;
    for (double target : targets) {
        proc->ControlLimOut = 0;
        dv.procvalue = target * 2;
        for (auto& v : proc->Vars)
            v->PreStep();
        // The model: the MV's target from the optimiser, the CV from the MV.
        mv.calcvalue = target;
        cv.calcvalue = mv.calcvalue / 2;
        for (auto& v : proc->Vars)
            v->Update();
        for (auto& v : proc->Vars)
            v->PostStep();
        vs.CalcKPI();
        slide.push_back(cv.controlmin);
        moves.push_back(mv.calcvalue);
        wave.push_back(uv.procvalue);
        follow.push_back(dv.corrvalue);
    }
    EXPECT_EQ(slide, (std::vector<double>{2, 4, 6, 8, 10}));
    EXPECT_EQ(moves, (std::vector<double>{12, 9, 9, 11, 13}));
    EXPECT_EQ(wave, (std::vector<double>{6, 6, 5, 5, 6}));
    EXPECT_EQ(follow, (std::vector<double>{30, 12, 18.6, 40, 40}));
    EXPECT_EQ(cv.corrvalue, 10.0);
    EXPECT_EQ(vs.kpivs, 100.0);
    mv.SetActMode(cmInactive);
    vs.CalcKPI();
    EXPECT_EQ(vs.kpivs, 75.0);
}

} // namespace
} // namespace mivo::test
