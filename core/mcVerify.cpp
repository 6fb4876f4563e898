/*
 * Runs the per-cycle verification of a processor over its variable sets, variables, model
 * configurations, watchdog links and formulas, lowering components to Inactive or switching them
 * off when readings, couplings or timers fail. VerifyProcessor calls the checks in a fixed order:
 * set modes, processor watchdog, status refresh, MV output coupling, variable watchdogs, CV input
 * coupling, then range and change checks for each set that is not Inactive, and last the formulas.
 * The checks share the requested and actual modes, the status codes and the counters kept on
 * variables, sets and the processor, so each cycle builds on the previous one. switchOff also
 * clears the request, while deactivate keeps it so a later cycle can restore the mode.
 */
#include "core/mcVerify.h"

#include "calc/uETF.h"

#include "calc/mcTune.h"
#include "core/mcEF.h"
#include "core/mcProc.h"
#include "core/mcVS.h"
#include "core/mcVar.h"
#include "core/uUtils.h"
#include "plant/mcLink.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace mivo {

namespace {

// Requested and actual mode Inactive: the component stays off.
void switchOff(TMivoComponent& c)
{
    // Both modes are cleared, so the later loops that copy ReqMode into ActMode cannot bring the
    // component back.
    c.SetReqMode(cmInactive);
    c.SetActMode(cmInactive);
}

// Actual mode Inactive only: the request stays, so the component can come back.
void deactivate(TMivoComponent& c) { c.SetActMode(cmInactive); }

// Gives null for any index outside the processor's list, such as -1, so callers can skip instead
// of indexing out of range.
TVar* varAt(const TProc& proc, std::int32_t index)
{
    if (index < 0 || index >= proc.GetVarCount())
        return nullptr;
    return &proc.VarAt(index);
}

// The processor's own variable registered under the Order; none otherwise.
TVar* varByOrder(const TProc& proc, std::int32_t order)
{
    // The Order is compared again after the lookup, so a variable found at the index with another
    // Order is not returned.
    const std::int32_t index = proc.IndexOfOrder(order);
    TVar* v = varAt(proc, index);
    return v && v->Order == order ? v : nullptr;
}

bool isActive(const TMivoComponent& c) { return c.ActMode == cmActive; }
bool isRequestedActive(const TMivoComponent& c) { return c.ReqMode == cmActive; }

// Valid range with its time budget. False when the variable was switched off.
bool checkRange(TVar& v)
{
    // The alarm flags are recomputed on every call from the current reading alone.
    v.alarml = false;
    v.alarmh = false;
    // A budget left from a larger earlier timelimit is cut down to the current one.
    if (v.timelimitleft > v.timelimit)
        v.timelimitleft = v.timelimit;
    // A reading that is not a number is outside, whatever the limits.
    if (!std::isfinite(v.procvalue) || v.procvalue < v.validll || v.procvalue > v.validhl) {
        // Each cycle outside spends one unit: with timelimit 3 the budget goes 2, 1, 0, -1, so the
        // fourth bad cycle in a row switches the variable off.
        v.timelimitleft -= 1.0;
        // For NaN both comparisons are false, so status 38 is set with neither alarm flag.
        v.alarml = v.procvalue < v.validll;
        v.alarmh = v.procvalue > v.validhl;
        v.SetStatus(38);
    } else {
        // Any reading inside the range refills the whole budget.
        v.timelimitleft = v.timelimit;
    }
    // switchOff clears the request too, so the variable stays off until it is requested again.
    if (v.timelimitleft < 0.0) {
        switchOff(v);
        v.SetStatus(39);
        return false;
    }
    return true;
}

// A value that stands still or races for longer than "validatetime" passes.
void checkChange(TVar& v, bool deactivates)
{
    // oldvalue is set by the callers after this check, so d is the step since the last check; a
    // NaN d fails both comparisons and resets both counters.
    const double d = std::fabs(v.procvalue - v.oldvalue);
    if (d < v.deviationlow) {
        // Counts consecutive small steps: with validatetime 5 the sixth such step in a row sets
        // status 31.
        ++v.timerfreze;
        if (v.timerfreze > v.validatetime) {
            v.SetStatus(31);
            if (deactivates)
                deactivate(v);
        }
        // A small step ends any run of large steps, and a large step ends any run of small ones.
        v.timeracceleration = 0;
    } else if (d > v.deviationhi) {
        ++v.timeracceleration;
        if (v.timeracceleration > v.validatetime) {
            v.SetStatus(32);
            if (deactivates)
                deactivate(v);
        }
        v.timerfreze = 0;
    } else {
        v.timerfreze = 0;
        v.timeracceleration = 0;
    }
}

// A configuration that its preparation left out of the cycle (its set or its
// variables are not this processor's) couples nothing.
bool leftOut(const TTune& t) { return t.Status == tsNoOwnVarSet || t.Status == tsNoOwnVars; }

// Whether a configuration in the cycle takes the variable up as an input (or
// an output).
bool takenUp(const TProc& proc, std::int32_t index, bool output)
{
    for (const auto& t : proc.Tunes) {
        if (leftOut(*t) || !t->VarSet)
            continue;
        // Output mode reads the VV lists and input mode the HV lists, both 1-based and holding
        // processor indexes.
        const std::int32_t n = output ? t->VVN : t->HVN;
        for (std::int32_t k = 1; k <= n; ++k)
            if ((output ? t->VVID[k] : t->HVID[k]) == index)
                return true;
    }
    return false;
}

bool inActiveSet(const TProc& proc, std::int32_t index)
{
    // Only Active sets count; their members are the indexes 1..varn.
    for (const auto& vs : proc.VarSets) {
        if (!isActive(*vs))
            continue;
        for (std::int32_t m = 1; m <= vs->varn; ++m)
            if (vs->MemberIndex[m] == index)
                return true;
    }
    return false;
}

// The variables of the role that configurations left out of the cycle name as
// inputs (or outputs), members of an Active set, that no configuration in the
// cycle takes up: they have no model, as if the cell were missing.
std::vector<TVar*> leftOutOfModel(const TProc& proc, TVarRole role, bool output)
{
    std::vector<TVar*> found;
    for (const auto& t : proc.Tunes) {
        if (!leftOut(*t))
            continue;
        const std::int32_t n = output ? t->VVN : t->HVN;
        for (std::int32_t k = 1; k <= n; ++k) {
            // Left-out configurations are matched through Order; found stays free of duplicates,
            // so a variable named by several of them is returned once.
            TVar* v = varByOrder(proc, output ? t->VVOrder[k] : t->HVOrder[k]);
            if (!v || v->role != role || std::find(found.begin(), found.end(), v) != found.end())
                continue;
            // The index is taken again from the variable's Order to compare with the index lists
            // of the configurations in the cycle.
            const std::int32_t index = proc.IndexOfOrder(v->Order);
            if (inActiveSet(proc, index) && !takenUp(proc, index, output))
                found.push_back(v);
        }
    }
    return found;
}

// A watchdog value that is not an integer text (the "-" before the first read) counts as 0.
std::int32_t watchdogValue(const std::string& text)
{
    // Text that TextToInt rejects with EConvertError gives 0, which CheckVarWatchdogs handles as
    // watchdog value 0.
    try {
        return TextToInt(text);
    } catch (const EConvertError&) {
        return 0;
    }
}

} // namespace

TTuneCell TuneCell(const TTune& tune, std::int32_t input, std::int32_t output)
{
    // Indexes are 1-based up to VectorHigh; one outside that range, a cell with Ctrl 0 or one
    // without an object gives the empty cell.
    if (input < 1 || input > VectorHigh || output < 1 || output > VectorHigh)
        return {};
    const auto i = static_cast<std::size_t>(input);
    const auto j = static_cast<std::size_t>(output);
    const TETF* cell = tune.Ctrl[i][j] != 0 ? tune.Cells[i][j].get() : nullptr;
    if (!cell)
        return {};
    // The cell's ETF type is narrowed to a byte as Kind; its outputID is what the callers use as
    // the CV's index.
    return {tune.Ctrl[i][j], static_cast<std::uint8_t>(cell->ETFtyp), cell->outputID};
}

void VerifyProcessor(TProc& proc)
{
    // Set checks run only while the processor is not Inactive; CheckActiveVarSets can switch it
    // off, which ends this cycle's verification.
    if (proc.ActMode != cmInactive) {
        CheckVarSetModes(proc);
        CheckActiveVarSets(proc);
        if (proc.ActMode == cmInactive)
            return;
    }
    // The processor watchdog runs even when the processor is Inactive, so that isalive stays in
    // step with heisalive.
    CheckProcWatchdog(proc);
    RefreshStates(proc);
    // CheckProcWatchdog may have switched the processor off; nothing further runs then.
    if (proc.ActMode == cmInactive)
        return;
    CheckMVOutputs(proc);
    if (proc.ActMode != cmInactive && !proc.EstimationMode)
        CheckVarWatchdogs(proc);
    CheckCVInputs(proc);

    // MVs reach their requested mode only through their watchdog.
    for (auto& vs : proc.VarSets) {
        if (!isActive(*vs))
            continue;
        for (std::int32_t m = 1; m <= vs->varn; ++m) {
            TVar* v = varAt(proc, vs->MemberIndex[m]);
            if (!v)
                continue;
            // A member whose status is an error drops to Inactive outside estimation mode; any
            // other non-MV member takes its requested mode, while MVs are left to
            // CheckVarWatchdogs.
            if (IsVarStatusError(v->Status) && !proc.EstimationMode) {
                deactivate(*v);
            } else if (v->role != vrMV) {
                v->SetActMode(v->ReqMode);
                // A variable refused its mode (its reading is no number) is
                // still coming on.
                if (v->Status == 2 && v->ActMode == v->ReqMode)
                    v->SetStatus(1);
            }
        }
    }
    // Every set that is not Inactive, Standby included, gets range and change checks; MVs only
    // outside estimation mode.
    for (auto& vs : proc.VarSets) {
        if (vs->ActMode == cmInactive)
            continue;
        CheckCVs(*vs);
        if (!proc.EstimationMode)
            CheckMVs(proc, *vs);
        CheckDVs(*vs);
    }
    // Formulas take their requested mode first, so that CheckFormulas can judge their inputs and
    // switch them off again.
    for (auto& ef : proc.EFs)
        ef->SetActMode(ef->ReqMode);
    CheckFormulas(proc);
}

void CheckVarSetModes(TProc& proc)
{
    // Every set is visited: an Inactive set earlier in the list does not keep
    // the sets after it from coming Active.
    for (auto& vs : proc.VarSets) {
        // A set's actual mode follows its request directly, with no waiting.
        if (vs->ActMode != vs->ReqMode)
            vs->SetActMode(vs->ReqMode);
        if (vs->ActMode == cmInactive) {
            if (vs->Status != 0)
                vs->SetStatus(0);
            continue;
        }
        if (vs->Status != 1)
            vs->SetStatus(1);
        // The waiting timer runs only for an Active processor outside estimation mode.
        if (!isActive(proc) || proc.EstimationMode)
            continue;
        bool mvRequested = false;
        for (std::int32_t k = 1; k <= vs->mvn && !mvRequested; ++k)
            if (TVar* v = varAt(proc, vs->MVList[k]))
                mvRequested = isRequestedActive(*v);
        // A set where no MV is requested Active counts 1 to 5 over five cycles; on the fifth it is
        // switched off with status 2 and the timer restarts.
        vs->TimerWaitingVS = mvRequested ? 0 : vs->TimerWaitingVS + 1;
        if (vs->TimerWaitingVS >= 5) {
            vs->TimerWaitingVS = 0;
            switchOff(*vs);
            vs->SetStatus(2);
        }
    }
}

void CheckActiveVarSets(TProc& proc)
{
    if (!isActive(proc))
        return;
    bool requested = false;
    for (const auto& vs : proc.VarSets)
        requested = requested || isRequestedActive(*vs);
    // The same five-cycle wait for the processor, which ends when at least one set is requested
    // Active.
    proc.TimerWaitingActiveVS = requested ? 0 : proc.TimerWaitingActiveVS + 1;
    if (proc.TimerWaitingActiveVS >= 5) {
        proc.TimerWaitingActiveVS = 0;
        switchOff(proc);
        proc.SetStatus(2);
    }
}

void CheckProcWatchdog(TProc& proc)
{
    if (!isActive(proc)) {
        // While the processor is not Active, isalive copies heisalive, so no old difference counts
        // when it comes back.
        if (proc.isalive != proc.heisalive)
            proc.isalive = proc.heisalive;
        return;
    }
    if (proc.isalive == proc.heisalive) {
        if (proc.Status == 3)
            proc.SetStatus(1);
    } else {
        const std::int32_t d = proc.AliveDifference();
        // A difference of alivetime or more switches the processor off with status 4 and returns
        // before isalive is advanced.
        if (d >= proc.alivetime) {
            proc.SetStatus(4);
            switchOff(proc);
            return;
        }
        if (d > 1 || proc.alivetime == 1)
            proc.SetStatus(3);
        else if (proc.Status == 3)
            proc.SetStatus(1);
    }
    // isalive wraps from 10000 to 1 instead of growing further.
    proc.isalive = proc.isalive >= 10000 ? 1 : proc.isalive + 1;
}

void RefreshStates(TProc& proc)
{
    for (auto& vs : proc.VarSets) {
        if (isActive(*vs)) {
            vs->SetStatus(1);
            for (std::int32_t m = 1; m <= vs->varn; ++m) {
                TVar* v = varAt(proc, vs->MemberIndex[m]);
                if (!v)
                    continue;
                // A request for Inactive takes effect at once; any other mode that differs from
                // the request shows status 2 until later steps grant it.
                if (v->ReqMode == cmInactive)
                    v->SetActMode(cmInactive);
                if (v->ReqMode != v->ActMode) {
                    v->SetStatus(2);
                } else if (v->ActMode == cmInactive) {
                    // Statuses that IsVarStatusKept accepts survive; every other status of an
                    // Inactive member resets to 0.
                    if (!IsVarStatusKept(v->Status))
                        v->SetStatus(0);
                } else if (!IsVarStatusNormal(v->Status)) {
                    // An Active MV came on through its watchdog and is written:
                    // once a warning clears it shows so again.
                    v->SetStatus(v->role == vrMV ? 27 : 1);
                }
            }
        } else {
            if (!IsVarSetStatusKept(vs->Status))
                vs->SetStatus(0);
            for (std::int32_t m = 1; m <= vs->varn; ++m) {
                TVar* v = varAt(proc, vs->MemberIndex[m]);
                if (v && v->ActMode == cmInactive && !IsVarStatusKept(v->Status))
                    v->SetStatus(0);
            }
        }
    }
    for (auto& ef : proc.EFs) {
        if (ef->ActMode == cmInactive) {
            if (!IsEFStatusKept(ef->Status))
                ef->SetStatus(0);
        } else {
            // A formula that is not Inactive gets status 10 here; CheckFormulas later sets its
            // final status from its inputs.
            ef->SetStatus(10);
        }
    }
}

void CheckMVOutputs(TProc& proc)
{
    // Nothing is checked without configurations, in estimation mode or on a Standby processor.
    if (proc.Tunes.empty() || proc.EstimationMode || proc.ActMode == cmStandby)
        return;
    for (auto& t : proc.Tunes) {
        if (!t->VarSet || !isActive(*t->VarSet))
            continue;
        for (std::int32_t j = 1; j <= t->HVN; ++j) {
            TVar* mv = varAt(proc, t->HVID[j]);
            if (!mv || mv->role != vrMV || !isRequestedActive(*mv))
                continue;
            bool hasCV = false;
            for (std::int32_t k = 1; k <= t->VVN && !hasCV; ++k) {
                // Input j and output k: the MV needs one cell with nonzero Ctrl and Kind whose
                // output CV is requested Active, otherwise it gets status 30.
                const TTuneCell cell = TuneCell(*t, j, k);
                const TVar* cv = varAt(proc, cell.OutputID);
                hasCV = cell.Ctrl != 0 && cell.Kind != 0 && cv && isRequestedActive(*cv);
            }
            if (!hasCV)
                mv->SetStatus(30);
        }
    }
    // MVs named only by configurations left out of the cycle have no model and get the same
    // status.
    for (TVar* mv : leftOutOfModel(proc, vrMV, false))
        if (isRequestedActive(*mv))
            mv->SetStatus(30);
}

void CheckVarWatchdogs(TProc& proc)
{
    // One pass in all: a second pass would judge what the first one just did.
    if (proc.Servers.empty())
        return;
    for (auto& w : proc.WDLinks) {
        TVar* v = varAt(proc, w->GetVarID());
        if (!v)
            continue;
        // A watched variable that is not requested Active is reset and dropped on every pass,
        // whatever its watchdog value.
        if (!isRequestedActive(*v)) {
            v->SetStatus(0);
            deactivate(*v);
            continue;
        }
        const std::int32_t value = watchdogValue(w->ValueLink.Value);
        // Value 0, which includes unreadable text: status 21; Action 1 switches the variable off
        // and Action 2 switches off the whole processor.
        if (value == 0) {
            v->SetStatus(21);
            if (w->Action == 1) {
                switchOff(*v);
            } else if (w->Action == 2) {
                switchOff(proc);
                proc.SetStatus(6);
            }
        } else if (value == 1) {
            // Value 1 only drops the actual mode, so the request stays.
            deactivate(*v);
            v->SetStatus(22);
        } else if (value == 10 || value == 11) {
            // Values 10 and 11 let a variable shown as waiting (status 2) take its requested mode;
            // status 27 is set only if it really became Active.
            if (v->Status == 2) {
                v->SetActMode(v->ReqMode);
                if (isActive(*v))
                    v->SetStatus(27);
            }
        } else {
            // Below 0, 2, 3, 4 to 9 and 12 and above: the control system refuses the MV.
            switchOff(*v);
            // Value 2 gives status 23, 3 gives 24, and any other value gives 25.
            v->SetStatus(value == 2 ? 23 : value == 3 ? 24 : 25);
        }
    }
}

void CheckCVInputs(TProc& proc)
{
    for (auto& t : proc.Tunes) {
        if (!t->VarSet || !isActive(*t->VarSet))
            continue;
        for (std::int32_t j = 1; j <= t->VVN; ++j) {
            TVar* cv = varAt(proc, t->VVID[j]);
            if (!cv || cv->role != vrCV || !isRequestedActive(*cv))
                continue;
            bool hasMV = false;
            for (std::int32_t k = 1; k <= t->HVN && !hasMV; ++k) {
                // Input k and output j: unlike CheckMVOutputs, the cell's Ctrl must be exactly 1
                // here.
                const TTuneCell cell = TuneCell(*t, k, j);
                const TVar* mv = varAt(proc, t->HVID[k]);
                hasMV = cell.Ctrl == 1 && cell.Kind != 0 && mv && isRequestedActive(*mv);
            }
            // In estimation mode a CV without a coupled MV stays on.
            if (!hasMV && !proc.EstimationMode) {
                deactivate(*cv);
                cv->SetStatus(33);
            }
        }
    }
    if (proc.EstimationMode)
        return;
    for (TVar* cv : leftOutOfModel(proc, vrCV, true))
        if (isRequestedActive(*cv)) {
            deactivate(*cv);
            cv->SetStatus(33);
        }
}

void CheckCVs(TVarSet& set)
{
    TProc* proc = set.GetProc();
    if (!proc)
        return;
    for (std::int32_t k = 1; k <= set.cvn; ++k) {
        TVar* v = varAt(*proc, set.CVList[k]);
        if (!v || v->ActMode == cmInactive)
            continue;
        // A CV that checkRange switched off skips the change check and keeps its oldvalue.
        if (!checkRange(*v))
            continue;
        checkChange(*v, true);
        // Stored after the check, so that the next call measures the step between cycles.
        v->oldvalue = v->procvalue;
    }
}

void CheckDVs(TVarSet& set)
{
    TProc* proc = set.GetProc();
    if (!proc)
        return;
    for (std::int32_t k = 1; k <= set.dvn; ++k) {
        TVar* v = varAt(*proc, set.DVList[k]);
        // DVs get the range check only, with no change check.
        if (v && v->ActMode != cmInactive)
            checkRange(*v);
    }
}

void CheckMVs(TProc& proc, TVarSet& set)
{
    for (std::int32_t k = 1; k <= set.mvn; ++k) {
        TVar* v = varAt(proc, set.MVList[k]);
        if (!v || v->ActMode == cmInactive)
            continue;
        // A reading that is no number spends the time budget of a reading
        // outside the valid range, then switches the MV off.
        if (std::isfinite(v->procvalue))
            v->timelimitleft = v->timelimit;
        else if (!checkRange(*v))
            continue;
        // For MVs the change check only sets a status and never drops the mode.
        checkChange(*v, false);
        v->oldvalue = v->procvalue;
        // E.g. procvalue 10.5, calcvalue 10 and outputerror 0.3 give status 34; a NaN difference
        // fails the test. The actions change only a request, of the MV, its set or the processor,
        // so the actual mode follows in later cycles.
        if (std::fabs(v->procvalue - v->calcvalue) > v->outputerror) {
            v->SetStatus(34);
            if (v->outputerroraction == 1)
                v->SetReqMode(cmInactive);
            else if (v->outputerroraction == 2)
                set.SetReqMode(cmInactive);
            else if (v->outputerroraction == 3)
                proc.SetReqMode(cmInactive);
        }
    }
    // Every Active MV needs an Active CV it acts on.
    for (auto& t : proc.Tunes) {
        // Covers every configuration, not only this set's, and runs again for each set that
        // VerifyProcessor checks.
        for (std::int32_t i = 1; i <= t->HVN; ++i) {
            TVar* mv = varAt(proc, t->HVID[i]);
            if (!mv || mv->role != vrMV || !isActive(*mv))
                continue;
            bool found = false;
            for (std::int32_t l = 1; l <= t->VVN; ++l) {
                const TTuneCell cell = TuneCell(*t, i, l);
                const TVar* cv = varAt(proc, cell.OutputID);
                if (cell.Ctrl == 0 || cell.Kind == 0 || !cv || !isActive(*cv))
                    continue;
                found = true;
                // A CV in warning gives the MV status 42 but keeps it on; the loop stops at the
                // first such CV.
                if (IsVarStatusWarning(cv->Status)) {
                    mv->SetStatus(42);
                    break;
                }
            }
            // An Active MV with no Active coupled CV gets status 30 and is dropped, with its
            // request kept.
            if (!found) {
                mv->SetStatus(30);
                deactivate(*mv);
            }
        }
    }
    for (TVar* mv : leftOutOfModel(proc, vrMV, false))
        if (isActive(*mv)) {
            mv->SetStatus(30);
            deactivate(*mv);
        }
}

void CheckFormulas(TProc& proc)
{
    if (proc.ActMode == cmInactive)
        return;
    for (auto& ef : proc.EFs) {
        // Inputs are the slots 1..SlotCount, found by Order; a formula with no slots is skipped.
        const std::int32_t slots = ef->SlotCount();
        if (!isActive(*ef) || slots < 1)
            continue;
        // An input that names no variable of the processor counts as not Active.
        std::int32_t active = 0;
        for (std::int32_t s = 1; s <= slots; ++s) {
            const TVar* v = varByOrder(proc, ef->pvorder[static_cast<std::size_t>(s)]);
            if (v && isActive(*v))
                ++active;
        }
        // All inputs Active gives status 10 and some gives 11; none gives status 1 and switches
        // the formula off.
        if (active == slots) {
            ef->SetStatus(10);
        } else if (active > 0) {
            ef->SetStatus(11);
        } else {
            ef->SetStatus(1);
            switchOff(*ef);
            continue;
        }
        TVar* out = varByOrder(proc, ef->outputorder);
        if (!out)
            continue;
        // The output's lableft counts cycles: with labperiod 3 it runs 0, 1, 2 and on the fourth
        // pass the formula drops to Inactive with its request cleared and status 12; lableft is
        // not reset here.
        if (out->lableft >= out->labperiod) {
            deactivate(*ef);
            ef->SetReqMode(cmInactive);
            ef->SetStatus(12);
        } else {
            out->lableft += 1.0;
        }
    }
}

} // namespace mivo
