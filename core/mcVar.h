#pragma once
// Process variable of a processor: one measured, calculated or laboratory tag
// with its limits, moves, filters, prediction, calibration, laboratory data,
// supervision state and test signal.
#include "core/mcComponent.h"

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace mivo {

class TProc;

// Roles of a variable.
constexpr TVarRole vrPOV = 0;
constexpr TVarRole vrCV = 1;
constexpr TVarRole vrMV = 2;
constexpr TVarRole vrDV = 3;
constexpr TVarRole vrUV = 4;

// Sources of a variable.
constexpr TVarIO vioBasic = 0;
constexpr TVarIO vioCalc = 1;
constexpr TVarIO vioLab = 2;

// Value states.
constexpr TValueStatus vsZero = 0;
constexpr TValueStatus vsNorm = 1;
constexpr TValueStatus vsInf = 2;
constexpr TValueStatus vsNaN = 3;
// The state of a value: NaN, Inf, Zero or Norm.
TValueStatus ValueStatusOf(double x);

// Events of an update, indexes of VarEventTable.
constexpr std::uint8_t evNormal = 0;
constexpr std::uint8_t evAlarmMin = 1;
constexpr std::uint8_t evAlarmMax = 2;
constexpr std::uint8_t evControlMin = 3;
constexpr std::uint8_t evControlMax = 4;
constexpr std::uint8_t evMaxMoveDown = 5;
constexpr std::uint8_t evMaxMoveUp = 6;
constexpr std::uint8_t evCalibrationLow = 7;
constexpr std::uint8_t evCalibrationHi = 8;
constexpr std::uint8_t evAtMinLimit = 9;
constexpr std::uint8_t evAtMaxLimit = 10;

extern const std::array<const char*, 11> VarEventTable;

// Countdown of the online-analyser calibration while it does not run.
constexpr double ValidateTimerIdle = -1000.0;

// A text from which the number conversion keeps no digit: "Nan", "+Inf", a
// word, an empty text.
bool HoldsNoNumber(const std::string& text);

// A variable attribute's name looked up once (TVar::ResolveFloatAttr), to
// read it as a number from any variable without looking the name up again.
// It holds no variable and no value; the key table it points into is fixed.
class TVarFloatAttr {
private:
    friend class TVar;
    const void* desc_ = nullptr; // the key's description; none for an unknown name
    bool corr_ = false;          // the empty name: the corrected value
};

class TVar : public TMivoComponent {
public:
    // Takes the defaults of the loaded variable attribute table, row by row.
    explicit TVar(TProc* parent);

    TProc* GetProc() const;

    // ---- Identity ----
    std::string unitstr; // at most 30 bytes
    TVarIO io = 0;
    TVarRole role = vrPOV;
    bool hidden = false;

    // ---- Values ----
    double procvalue = 0.0;
    double calcvalue = 0.0;
    double corrvalue = 0.0;
    double initvalue = 0.0;
    double oldvalue = 0.0;
    double OldCalcValue = 0.0;
    double oldcorrvalue = 0.0;
    double ssvalue = 0.0;
    TValueStatus valuestatus = 0;
    double sv = 0.0;
    double ev = 0.0;
    double innovation = 0.0; // changed only through SetInnovation
    double bias = 0.0;
    std::string testopcvalue;

    // ---- Limits ----
    double validll = 0.0;
    double validhl = 0.0;
    double limitmin = 0.0;
    double limitmax = 0.0;
    double controll = 0.0;
    double controlh = 0.0;
    double controlmin = 0.0;
    double controlmax = 0.0;
    double softdeltamin = 0.0;
    double softdeltamax = 0.0;
    bool limited = false;
    double trendmin = 0.0;
    double trendmax = 0.0;
    double deviationlow = 0.0;
    double deviationhi = 0.0;
    bool hlcontrol = false;
    bool llcontrol = false;
    bool alarml = false;
    bool alarmh = false;
    std::uint8_t limitstatus = 0;
    bool flaglimitdev = false;

    // ---- Moves and optimisation ----
    double move = 0.0;
    double maxmoveup = 0.0;
    double maxmovedown = 0.0;
    double minmove = 0.0;
    bool movecontrol = false;
    std::uint8_t optimizationdirect = 0;
    std::int32_t priority = 0;
    std::int32_t prioritycv = 0;
    double penalty = 0.0;
    double xfactor = 0.0;
    double tr = 0.0;

    // ---- Events ----
    std::uint8_t eventtype = 0;
    std::uint8_t SSEventType = 0;

    // ---- Averaging and steady state ----
    double averagetime = 0.0;
    double procaverage = 0.0;
    double calcaverage = 0.0;
    double corraverage = 0.0;
    double oldprocaverage = 0.0;
    double oldcalcaverage = 0.0;
    double oldcorraverage = 0.0;
    bool averagecontrol = false;
    std::int32_t timefilter = 0;
    bool ssdetected = false;
    double ssedge = 0.0;

    // ---- Prediction ----
    bool predictioncontrol = false;
    double predictionvalue = 0.0;
    double predictionerror = 0.0;
    double predictionraw = 0.0;
    double maxinnovationsize = 0.0;
    double PredX0 = 0.0; // the last three process values, oldest first
    double PredX1 = 0.0;
    double PredX2 = 0.0;
    double PredSteady = 0.0;
    double PrevPredSteady = 0.0;
    double PredTau = 0.0;
    bool PredValid = false;
    double StepTime = 1.0;

    // ---- Calibration ----
    std::uint8_t calibrationstatus = 0;
    double calibrationhilimit = 0.0;
    double calibrationlolimit = 0.0;
    bool calibrationhilimitaction = false;
    bool calibrationlolimitaction = false;
    double calibrationmaxlimit = 0.0;
    bool calibrationcontrol = false;
    double validatetime = 0.0;
    double ValidateTimer = ValidateTimerIdle;

    // ---- Laboratory ----
    bool labmode = false;
    double labperiod = 0.0;
    double lableft = 0.0;
    double labvalue = 0.0;
    double lablastvalue = 0.0;
    std::string labtime;       // at most 30 bytes
    std::string labupdatetime; // at most 30 bytes
    std::uint8_t labupdatestatus = 0;
    std::uint8_t labupdaterequest = 0;
    std::uint8_t labvalidationstatus = 0;
    double lablolimit = 0.0;
    double labhilimit = 0.0;
    double labcalibrationoldval = 0.0;

    // ---- Supervision and watchdog ----
    double timelimit = 0.0;
    double timelimitleft = 0.0;
    std::int32_t timerfreze = 0;
    std::int32_t timeracceleration = 0;
    std::uint8_t wdstatus = 0;
    bool healthstatus = false;
    bool servicemode = false;
    double mvoutput = 0.0;
    double outputerror = 0.0;
    TOutputErrorAction outputerroraction = 0;

    // ---- Test signal ----
    std::int32_t signalsimtype = 0;
    double signalsima = 0.0;
    double signalsimt1 = 0.0;
    double signalsimt2 = 0.0;
    double signalsima0 = 0.0;
    double SignalStep = 0.0;
    double SignalState = 0.0;

    // ---- Runtime flags ----
    // Set by the server groups while an item reads or writes the process value.
    bool HasReadLink = false;
    bool HasWriteLink = false;
    // Just became Active; the cycle re-initialises it.
    bool ReinitPending = false;
    // Where an Inactive variable stands as a model input: its value when it
    // went off; an MV's follows each reading the verification takes.
    double HeldValue = 0.0;
    // The last reading a read link delivered that the verification takes
    // (NaN until there is one): where an input that goes off is held.
    double LastTaken = std::numeric_limits<double>::quiet_NaN();
    // A flow taken up before any of its readings was taken: its first taken
    // reading becomes its reference.
    bool ReferencePending = false;

    // ---- Small routines ----
    std::string GetCaption() const;
    std::string GetEventText() const;
    std::string GetSSEventText() const;
    TWDAction GetWDAction() const;
    // False for an MV that is off, whose processor is not Active or whose
    // reading is no number: its control output is not sent to the plant.
    bool MovesPlant() const;
    // True for an MV requested Active that only its Standby processor keeps
    // off ("Включение"): the steady state counts it as the Active processor
    // would, so that Standby shows the targets control would take.
    bool WaitsForActiveProc() const;
    // True for an MV that nothing can move: one that is off (other than one
    // waiting for the Active processor) or one whose reading is no number. It
    // counts where it stands, inside its limits or not.
    bool Pinned() const;
    double GetKalman();
    // False while a read link delivers a value that is not a number.
    bool ReadingGood() const;
    // The reading is one the verification takes: a number inside the valid
    // range. Only such a reading enters the model.
    bool ReadingTaken() const;
    // The value a model cell takes from this variable as its input: the
    // corrected value while Active, the held reading while Inactive.
    double ModelInput() const;
    // The steady value it stands at as a model input: its steady value while
    // Active or waiting for the Active processor, the held reading otherwise.
    double SteadyInput() const;
    // Lab variables keep no innovation. An innovation set ends a cut feedback.
    void SetInnovation(double x);
    void EnsureAverageTime();

    // ---- Modes ----
    // A variable cannot leave Inactive while its processor is Inactive.
    void CanSetActMode(TComponentMode mode, bool& allowed) override;
    void OnActModeChanged(TComponentMode mode) override;
    void OnReqModeChanged(TComponentMode mode) override;

    // ---- Attributes ----
    std::vector<std::string> DeclaredAttrKeys() const override;
    void SetAttr(const std::string& name, const std::string& value) override;
    std::string GetAttrText(const std::string& name) override;
    std::string GetAttrValue(const std::string& name) override;
    double GetAttrFloat(const std::string& name) override;
    static TVarFloatAttr ResolveFloatAttr(const std::string& name);
    // What GetAttrFloat(name) reads, for the name attr was resolved from.
    double GetAttrFloat(const TVarFloatAttr& attr);
    void FillAttrTable();
    void ApplyAttrTable();

    // Restoring saved attributes: between BeginLoad and EndLoad the limits and
    // the four values are stored as written, without the nesting setters and
    // without the value rule, so that a saved state comes back whatever the
    // row order, and codes also read back from their display texts; EndLoad
    // repairs what does not nest (CheckLimits).
    void BeginLoad();
    bool EndLoad();
    bool Loading() const { return loading_; }
    // A float setting of a saved variable that the variable would not hold
    // as the file gives it: its key, its text and why.
    struct TSettingFault {
        std::string key;
        std::string text;
        std::string why;
    };
    // BeginLoad, SetAttr of every pair in order (the minimum move first,
    // which the move limits are raised to), EndLoad. With repaired given,
    // each limit the repair moved is added as "Key old → new". With fault
    // given, the first float setting that the variable does not hold as
    // written (a setter took its magnitude, raised or clamped it; or it lies
    // across the other member of its pair, which a setter refuses) is said
    // there before any repair, and nothing is repaired.
    bool AssignSaved(const std::vector<std::pair<std::string, std::string>>& attrs,
                     std::vector<std::string>* repaired = nullptr, TSettingFault* fault = nullptr);
    // A key of the run state: its saved NaN and infinities read back as
    // written. Every other number key is a setting, where they are no
    // number; so is the set point.
    static bool KeepsNonFinite(const std::string& name);
    // A plant reading written through the attribute table. It sets the
    // reading alone: the calculated, corrected and steady values of a
    // non-CV follow it only when the verification takes it, and a reading
    // that is no number never reaches them. Every other writer (scripts,
    // rules, formulas, grids) keeps the plain value rule of SetAttr for a
    // number; no number from outside is taken as a reading of none is.
    TAttrWrite SetReadingByTable(const std::string& name, const std::string& value);
    // From outside, the run state the cycle and the plant keep takes no
    // number; the values the model computes, the set point and its error are
    // settings there and keep their number.
    TAttrForm AttrForm(const std::string& name) const override;

    // A limit, working limit, move limit or validity limit: a text that holds
    // no number ("Nan", "+Inf", a word, nothing) leaves it as it stands.
    static bool IsLimitKey(const std::string& name);

    // ---- Limit setters: a value that would break the nesting, or that is no
    // number (NaN, an infinity), is refused ----
    void SetValidLL(double x);
    void SetValidHL(double x);
    void SetLimitMin(double x);
    void SetLimitMax(double x);
    void SetControlMin(double x);
    void SetControlMax(double x);
    void SetControlL(double x);
    void SetControlH(double x);
    void SetDeviationLow(double x);
    void SetDeviationHi(double x);
    void SetLabLoLimit(double x);
    void SetLabHiLimit(double x);
    void SetAverageTime(double x);
    void SetMove(double x);
    void SetMaxMoveUp(double x);
    void SetMaxMoveDown(double x);
    void SetMinMove(double x);
    void SetSSEdge(double x);
    // The largest innovation in magnitude: a value below 0 is refused.
    void SetMaxInnovationSize(double x);
    void SetValidRange(const std::string& low, const std::string& high);
    void SetLimitRange(const std::string& low, const std::string& high);
    void SetControlRange(const std::string& low, const std::string& high);
    // True when something was repaired.
    bool CheckLimits();
    // What the next load would move of the limits as they stand now (a
    // limit outside the validity range, a working limit outside the limits,
    // a soft delta below 0 or wider than the working range), as the load
    // says it: "Key old → new" each; empty when they load back as they are.
    std::vector<std::string> LoadRepairs();
    // The ten limits LoadRepairs looks at, ValidLL to SoftDeltaMax.
    using TNestedLimits = std::array<double, 10>;
    // Writes a setting as an application file holds it, or refuses it,
    // leaving every setting as it stood, with why. The rule of writes from
    // outside (TakeFromOutside), and of the desktop's own editors.
    bool WriteSetting(const std::string& name, const std::string& value, std::string& why);

    // ---- Update ----
    // Events, clamps, and for an Active variable its "valuestatus" from its value.
    void Update();
    void ClampToValidRange();
    // Limited with its steady value outside its control range: every update
    // counts it in the processor's ControlLimOut.
    bool CountedBeyondControl() const { return limited && (ssvalue < controlmin || ssvalue > controlmax); }

    // ---- Filters, steady state, prediction, calibration ----
    void FilterProcValue();
    void FilterCalcValues();
    double DetectSteadyState();
    void Predict();
    void Calibrate();
    void Prepare();
    void ReinitFromSource();
    // Where ReinitFromSource puts the variable: a number whenever any of the
    // reading it takes, its held reading, its calculated value or its
    // reference is one; NaN only when none is.
    double RestartValue() const;
    // Every value the model keeps of this variable is a number.
    bool ModelHoldsNumbers() const;
    void ReinitOnActivation();
    // Back in a model that kept the response to its earlier values: the
    // reference the model measures from stays, the running values take up
    // the reading. A model output keeps its calculated value and carries the
    // offset to the reading in its innovation.
    void ResumeInModel(bool modelOutput);
    void ResetToInitial();

    // ---- Cycle steps ----
    void PreStep();
    void PostStep();
    void PreStepCV();
    void PreStepMV();
    void PreStepDV();
    void PreStepUV();
    void PostStepCV();
    void PostStepMV();
    void PostStepDV();
    void PostStepUV();
    void UpdateControlRange();
    void PrepareTestSignal();
    void GenerateTestSignal();

protected:
    // Written as a plant reading that gives no number (SetReadingByTable).
    bool TakeNoNumber(const std::string& name) override;
    // A setting from outside is refused, as in a file, where its setter
    // would hold it otherwise: a move limit or minimum move below 0 or a move
    // limit below the minimum move, a steady-state threshold outside 0..1, a
    // limit across the other member of its pair (a deviation limit also
    // outside the validity range); and where the next load would change it:
    // a limit outside the validity range, a soft delta below 0 or wider than
    // the working range, a move limit that the MV's preparation would switch
    // its move control off for. The settings stay as they stood. A working
    // limit outside the limits is taken as the load takes it: moved into
    // them (WriteSetting).
    bool TakeFromOutside(const std::string& name, const std::string& value, std::string& why) override;

private:
    bool loading_ = false;
    // Where AssignSaved asks for the first saved setting a setter kept at
    // another value; none otherwise.
    TSettingFault* setterFault_ = nullptr;
    // Set while TakeNoNumber writes: "Nan" reads as NaN.
    bool noNumber_ = false;
    // Set while a plant reading is written (SetReadingByTable, TakeNoNumber).
    bool reading_ = false;
    // The variable's position in its processor's list; -1 without one.
    std::int32_t ownIndex() const;
    bool isActive() const { return ActMode == cmActive; }
    bool procReadsPlant() const;
    // Update without the value state.
    void updateValues();
    // Time step of the application.
    double timeStep() const;
    double readNumber(const std::string& value) const;
    // A pair of limits stored from saved rows (AssignSaved) whose low member
    // lies above its high one, which the pair's setters refuse: the member
    // the rows give; an empty key when none.
    TSettingFault crossedPair(const std::vector<std::pair<std::string, std::string>>& attrs) const;
    // The repairs of the load (CheckLimits until nothing changes); true when one changed something.
    bool repairLimits();
    // After a write that moved the nested limits from before (in the order
    // of LoadRepairs): why the next load would not give them back, or ""
    // with the working limits and soft deltas moved inside as the load
    // moves them.
    std::string nestWritten(const std::string& key, const TNestedLimits& before);
    void applyValueRule(const std::string& key, const std::string& value);
    void applyReading(const std::string& key, const std::string& value);
    // A field the model computes, as opposed to a reading or a setting.
    static bool modelField(double TVar::*field);
    void calibrateOnline();
    // A calibrated innovation, held within "maxinnovationsize". Held at that
    // limit, the model no longer follows the plant: said once in the log and
    // shown in the variable's status until the innovation is set anew.
    void takeInnovation(double x);
    // Moves the model's value, its averages and its previous values by d.
    void shiftModel(double d);
    bool feedbackCut_ = false;
    bool feedbackCutSaid_ = false;
    // The size a steady-state band is taken from: the value's magnitude, but
    // never less than its whole range ("limitmin" to "limitmax"; the working
    // range when that is empty), so a value near zero is judged by its own
    // scale. A value farther from zero than its range keeps its own size.
    double bandMagnitude(double x) const;
    // The three averages and their old copies from the values given; the
    // corrected one from the calculated one and the innovation.
    void restartAverages(double reading, double calc);
    // An output the plant measures, whose corrected value the calibration
    // keeps on the plant.
    bool measuredOutput() const;
    // A CV's reading was not taken in its last pre-step: the next taken one
    // ends a wait.
    bool numberAwaited_ = false;
};

} // namespace mivo
