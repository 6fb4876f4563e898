// The processor's once-a-tick cycle and the calculation passes it shares with the optimiser.
#include "calc/mcRules.h"
#include "calc/mcScript.h"
#include "calc/mcSolven.h"
#include "calc/mcTune.h"
#include "calc/uETF.h"
#include "calc/uExpr.h"
#include "core/mcApp.h"
#include "core/mcCreate.h"
#include "core/mcEF.h"
#include "core/mcProc.h"
#include "core/mcVS.h"
#include "core/mcVar.h"
#include "core/mcVerify.h"
#include "plant/mcServer.h"

#include <algorithm>
#include <array>
#include <exception>
#include <string>

namespace mivo {

namespace {

struct StageInfo {
    const char* text; // shown in the log when the stage fails
    const char* step; // short name for OnStage
};

// Stages 2 and 3 have no text of their own: stage 2 runs under the text of stage 1.
constexpr std::array<StageInfo, 22> kStages = {{
    {"Таймер просчета процессора (0)", "countdown"},
    {"Ошибка при чтении линков (1)", "read"},
    {nullptr, "mode"},
    {nullptr, nullptr},
    {"Ошибка при верификации компонент (4)", "verify"},
    {"Ошибка при учете значимостей переменных и наборов (5)", "inactive"},
    {"Ошибка в Дизайне при чтении всех связей (6)", "prepare"},
    {"Ошибка при просчете PV перед решателем (7)", "prestep"},
    {"Ошибка в решателе (8)", "solver"},
    {"Ошибка просчета Tun (9)", "tunes"},
    {"Ошибка при проверке пределов PV (10)", "update"},
    {"Ошибка просчета Скриптов (11)", "scripts"},
    {"Ошибка при проверке пределов PV (12)", "update"},
    {"Ошибка просчета EF (13)", "formulas"},
    {"Ошибка при проверке пределов PV (14)", "update"},
    {"Ошибка просчета RS (15)", "rules"},
    {"Ошибка при проверке пределов PV (16)", "update"},
    {"Ошибка при проверке калибровке лабораторных CV (17)", "lab"},
    {"Ошибка при расчете PV после решателя (18)", "poststep"},
    {"Ошибка при записи связей (управляющие, WD MV) (19)", "writecontrol"},
    {"Ошиюка при записи всеъ связей в OPC (20)", "writeall"},
    {"Ошибка записи просчитанных значений в базу данных (21)", "writedb"},
}};

// Times one step in the named series; a step that raises adds no point.
template <class F>
void timed(TTimeDiag& diag, const char* series, F&& work)
{
    TDiagSeries& s = diag.FindSeries(series);
    s.Restart();
    work();
    s.AddPoint(diag.CycleTime);
}

// Restores the init-mode flag however the preparation ends.
class InitModeScope {
public:
    InitModeScope() { runtime().etfInitMode = 1; }
    ~InitModeScope() { runtime().etfInitMode = 0; }
    InitModeScope(const InitModeScope&) = delete;
    InitModeScope& operator=(const InitModeScope&) = delete;
};

} // namespace

void TProc::step(const char* name)
{
    if (OnStage && name)
        OnStage(name);
}

void TProc::enterStage(int stage)
{
    const StageInfo& info = kStages[static_cast<std::size_t>(stage)];
    if (info.text)
        CycleStage = info.text;
    step(info.step);
}

void TProc::Cycle()
{
    CycleStage.clear();
    StatusRefreshed = false;
    try {
        enterStage(0);
        if (--PeriodCountdown > 0)
            return;
        PeriodCountdown = procperiodsteps;
        runCycle();
        // Only a failure that comes back after a clean tick is logged again.
        LastCycleError.clear();
    } catch (const std::exception& e) {
        logCycleError(e.what());
    } catch (...) {
        logCycleError("неизвестная ошибка");
    }
}

void TProc::logCycleError(const std::string& message)
{
    const std::string text = Name + ": " + CycleStage + ": " + message;
    if (text == LastCycleError)
        return;
    LastCycleError = text;
    if (runtime().addLog)
        runtime().addLog(text);
}

void TProc::runCycle()
{
    enterStage(1);
    TimeDiag.StampTime();
    timed(TimeDiag, "Read", [this] { ReadLinks(gmAll); });

    enterStage(2);
    if (ActMode != ReqMode)
        SetActMode(ReqMode);

    enterStage(4);
    timed(TimeDiag, "Verification", [this] { Verify(); });
    // A lost server outranks what the checks concluded from values it no
    // longer sends; the mark goes when every server answers again.
    if (std::any_of(Servers.begin(), Servers.end(), [](const auto& s) { return s->Status == ssNoConnection; }))
        SetStatus(psPlantLost);
    else if (Status == psPlantLost)
        SetStatus(ActMode == cmInactive ? 0 : 1);

    enterStage(5);
    if (ActMode == cmInactive) {
        timed(TimeDiag, "Calc", [] {});
        timed(TimeDiag, "Write", [this] {
            WriteLinks(gmControl);
            WriteLinks(gmWD);
        });
        RePrepare = true;
        timed(TimeDiag, "WriteDB", [] {});
        return;
    }
    if (Vars.empty())
        return;

    enterStage(6);
    prepareForCycle();
    CopyCrossLinks();

    TDiagSeries& calc = TimeDiag.FindSeries("Calc");
    calc.Restart();
    enterStage(7);
    for (auto& v : Vars)
        v->PreStep();
    enterStage(8);
    RunSolver();
    enterStage(9);
    for (auto& t : Tunes)
        t->Calculate();
    enterStage(10);
    UpdateVars();
    enterStage(11);
    for (auto& s : Scripts)
        s->Run();
    enterStage(12);
    UpdateVars();
    enterStage(13);
    for (auto& ef : EFs)
        ef->Calculate();
    enterStage(14);
    UpdateVars();
    enterStage(15);
    for (auto& rs : RuleSets)
        rs->Run();
    enterStage(16);
    UpdateVars();
    enterStage(17);
    ControlLimOut = 0;
    for (auto& ef : EFs)
        if (ef->outputid >= 0)
            ef->LabBiasDone = false;
    enterStage(18);
    for (auto& v : Vars)
        v->PostStep();
    calc.AddPoint(TimeDiag.CycleTime);

    timed(TimeDiag, "Write", [this] {
        if (ActMode == cmActive) {
            enterStage(20);
            WriteLinks(gmAll);
        } else {
            enterStage(19);
            WriteLinks(gmControl);
            WriteLinks(gmWD);
        }
    });

    enterStage(21);
    timed(TimeDiag, "WriteDB", [this] {
        LastCycleTime = runtime().now();
        FireCycleDone();
    });
}

void TProc::prepareForCycle()
{
    if (TakeUpPlant) {
        // A start runs nothing on from before: every measured variable and
        // every model cell starts where the plant stands now, the cells'
        // states and reference values together.
        for (auto& v : Vars)
            if (v->HasReadLink)
                v->ReinitOnActivation();
        InitModeScope initMode;
        for (auto& t : Tunes)
            t->Prepare();
        TakeUpPlant = false;
        RePrepare = false;
    }
    if (RePrepare) {
        for (auto& t : Tunes)
            t->Prepare();
        RePrepare = false;
    }
    for (std::int32_t i = 0; i < GetVarCount(); ++i) {
        TVar& v = VarAt(i);
        if (!v.ReinitPending)
            continue;
        // A model still holds the response to this variable's earlier values,
        // measured from its reference: moving the reference would make the
        // model forget them.
        bool output = false;
        if (!InModel(v, &output)) {
            v.ReinitOnActivation();
        } else if (output) {
            v.ResumeInModel(true);
        } else {
            // An expression cell reads its input whole, not from the
            // reference that moves with it: it takes the step itself.
            std::vector<std::vector<double>> before;
            for (auto& t : Tunes)
                before.push_back(t->FunctionOutputs());
            v.ResumeInModel(false);
            for (std::size_t k = 0; k < Tunes.size(); ++k)
                Tunes[k]->AbsorbFunctionSteps(before[k]);
        }
    }
    // Gains follow the variables' modes since the last preparation.
    for (auto& t : Tunes)
        t->RefreshGains();
    const std::int32_t varCount = GetVarCount();
    auto reinit = [&](std::int32_t index) {
        if (index >= 0 && index < varCount)
            VarAt(index).ReinitFromSource();
    };
    // A model that holds no number stays so for good: it starts again from
    // its variables as they stand once each of them has a number.
    for (auto& t : Tunes) {
        if (t->RecalcRequested)
            continue;
        if (t->ModelHoldsNumbers()) {
            t->NoNumberLogged = false;
            continue;
        }
        if (!t->CanRestart())
            continue;
        t->RecalcRequested = true;
        // A writer that goes on putting no number in is said once.
        if (t->NoNumberLogged)
            continue;
        t->NoNumberLogged = true;
        if (runtime().addLog)
            runtime().addLog("Процессор " + Name + ": конфигурация \"" + t->Name +
                             "\": в модели не число, модель запущена заново от текущих значений");
    }
    for (auto& t : Tunes) {
        if (!t->RecalcRequested)
            continue;
        for (std::int32_t i = 1; i <= t->HVN; ++i)
            reinit(t->HVID[i]);
        for (std::int32_t j = 1; j <= t->VVN; ++j)
            reinit(t->VVID[j]);
        {
            InitModeScope initMode;
            t->Prepare();
        }
        t->RecalcRequested = false;
    }
}

void TProc::Verify() { VerifyProcessor(*this); }

void TProc::RunSolver()
{
    // Four draws of 0 to 4 ms from the shared generator: 0 to 16 ms in all.
    int ms = 0;
    for (int k = 0; k < 4; ++k)
        ms += std::clamp(static_cast<int>(runtime().random() * 5.0), 0, 4);
    runtime().pause(ms);
    if (controlmode == 1) {
        step("solve");
        SolveSteadyState(*this);
    }
    step("model");
    CalcModel();
}

void TProc::UpdateVars()
{
    for (auto& v : Vars)
        v->Update();
}

void TProc::CalcModel()
{
    for (auto& t : Tunes)
        t->CalcSteadyState();
    UpdateVars();
    for (auto& ef : EFs)
        ef->Calculate();
    if (!runtime().leanModelPasses) {
        UpdateVars();
        return;
    }
    formulaWrites_.assign(Vars.size(), 0);
    markFormulaWrites(formulaWrites_);
    updateMarked(formulaWrites_, 2);
}

void TProc::markFormulaWrites(std::vector<std::uint8_t>& marks) const
{
    const std::int32_t n = std::min<std::int32_t>(GetVarCount(), static_cast<std::int32_t>(marks.size()));
    for (const auto& ef : EFs)
        for (std::int32_t i : {ef->outputid, ef->expression ? ef->expression->OutIndex : -1})
            if (i >= 0 && i < n)
                marks[static_cast<std::size_t>(i)] |= 2;
}

void TProc::MarkModelWrites(std::vector<std::uint8_t>& marks) const
{
    const std::int32_t n = GetVarCount();
    marks.assign(static_cast<std::size_t>(n), 0);
    auto mark = [&](std::int32_t i, std::uint8_t bit) {
        if (i >= 0 && i < n)
            marks[static_cast<std::size_t>(i)] |= bit;
    };
    // A cell's expression that names an output of its own writes it.
    for (const auto& t : Tunes)
        for (std::int32_t i = 1; i <= t->HVN; ++i)
            for (std::int32_t j = 1; j <= t->VVN; ++j)
                if (const TETF* cell = t->Cells[i][j].get(); cell && cell->Expr)
                    mark(cell->Expr->OutIndex, 1);
    markFormulaWrites(marks);
}

void TProc::PlanLeanPasses(TLeanPasses& plan, const std::vector<int>& moving) const
{
    MarkModelWrites(plan.Writes);
    const std::int32_t n = GetVarCount();
    std::vector<std::uint8_t> in(static_cast<std::size_t>(n), 0);
    auto add = [&](std::int32_t i) {
        if (i >= 0 && i < n)
            in[static_cast<std::size_t>(i)] = 1;
    };
    for (int i : moving)
        add(i);
    for (const auto& t : Tunes)
        for (std::int32_t j = 1; j <= t->VVN; ++j)
            add(t->VVID[j]);
    plan.Moving.clear();
    for (std::int32_t i = 0; i < n; ++i)
        if (in[static_cast<std::size_t>(i)] || plan.Writes[static_cast<std::size_t>(i)])
            plan.Moving.push_back(i);
    plan.Marks = plan.Writes;
    plan.StandingBeyond = -1;
}

void TProc::CalcModelAfter(TLeanPasses& plan)
{
    if (plan.StandingBeyond < 0) {
        std::vector<std::uint8_t> moving(Vars.size(), 0);
        for (std::int32_t i : plan.Moving)
            moving[static_cast<std::size_t>(i)] = 1;
        plan.StandingBeyond = 0;
        for (std::size_t i = 0; i < Vars.size(); ++i)
            plan.StandingBeyond += !moving[i] && Vars[i]->CountedBeyondControl();
    }
    for (auto& t : Tunes)
        t->CalcSteadyState();
    updateMarked(plan, 1);
    for (auto& ef : EFs)
        ef->Calculate();
    updateMarked(plan, 2);
}

void TProc::updateMarked(const TLeanPasses& plan, std::uint8_t bit)
{
    ControlLimOut += plan.StandingBeyond;
    for (std::int32_t i : plan.Moving) {
        TVar& v = *Vars[static_cast<std::size_t>(i)];
        if (plan.Marks[static_cast<std::size_t>(i)] & bit)
            v.Update();
        else if (v.CountedBeyondControl())
            ++ControlLimOut;
    }
}

void TProc::updateMarked(const std::vector<std::uint8_t>& marks, std::uint8_t bit)
{
    // An update of a variable nothing wrote since its last one changes
    // nothing but the count of variables beyond their control range.
    const std::size_t n = Vars.size();
    for (std::size_t i = 0; i < n; ++i) {
        TVar& v = *Vars[i];
        if (i < marks.size() && (marks[i] & bit))
            v.Update();
        else if (v.CountedBeyondControl())
            ++ControlLimOut;
    }
}

void TProc::CalcAll()
{
    for (auto& t : Tunes)
        t->CalcSteadyState();
    UpdateVars();
    for (auto& s : Scripts)
        s->Run();
    UpdateVars();
    for (auto& ef : EFs)
        ef->Calculate();
    UpdateVars();
    for (auto& rs : RuleSets)
        rs->Run();
    UpdateVars();
}

bool TProc::ReadAllLinks()
{
    CopyCrossLinks();
    if (Servers.empty())
        return true;
    bool result = false;
    for (auto& s : Servers) {
        if (s->Connected) {
            result = s->ReadGroups(gmAll);
        } else {
            s->Connect();
            result = s->ReadGroups(gmAll);
            s->Disconnect();
        }
    }
    return result;
}

bool TProc::WriteAllLinks()
{
    if (Servers.empty())
        return true;
    bool result = false;
    for (auto& s : Servers) {
        if (s->Connected) {
            result = s->WriteGroups(gmAll);
        } else {
            s->Connect();
            result = s->WriteGroups(gmAll);
            s->Disconnect();
        }
    }
    return result;
}

} // namespace mivo
