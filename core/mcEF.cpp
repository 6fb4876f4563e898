/*
 * Implements a formula that computes one output variable of its processor, either as a constant
 * plus weighted inputs (kind 1) or from a compiled expression (kind 2). Inputs live in 1-based
 * slot arrays kept parallel by position: variable index, Order, attribute name, weight, time
 * constant and control flag. Prepare and Reindex map stored Orders back to current variable
 * indices, and InputValue caches each slot's attribute lookup until its name changes. Calculate
 * writes calculated, corrected and steady-state values into the output variable, including
 * laboratory calibration, while a key table maps text attributes to the fields.
 */
#include "core/mcEF.h"

#include "calc/uETF.h"
#include "calc/uExpr.h"
#include "core/mcProc.h"
#include "core/mcVar.h"
#include "core/uAttrTable.h"
#include "core/uCoreHelper.h"
#include "core/sortgrid.h"

#include <algorithm>

namespace mivo {

namespace {

// An integer text 0..255, or the display text of one of the codes; false
// for a number outside the byte.
bool codeFromText(const std::string& text, std::string (*display)(std::uint8_t),
                  std::initializer_list<std::uint8_t> codes, std::uint8_t& code)
{
    // Display texts are tried before any numeric parse, so a text equal to a display text always
    // yields that code.
    for (std::uint8_t c : codes)
        if (text == display(c)) {
            code = c;
            return true;
        }
    std::int32_t n = 0;
    // A text such as "300" or "-1" fails here and leaves code unchanged.
    if (!TextToIntIn(text, 0, 255, n))
        return false;
    code = static_cast<std::uint8_t>(n);
    return true;
}

} // namespace

TEF::TEF(TProc* parent) : TMivoComponent(ctEF, parent), expression(std::make_unique<TExpression>(parent))
{
    // -1 in both arrays marks a slot bound to no variable.
    pvid.fill(-1);
    pvorder.fill(-1);
    // Slot 0 is left as constructed; slots 1 and up default to the attribute name "Value".
    for (std::size_t i = 1; i < attr.size(); ++i)
        attr[i] = "Value";
    // Fills attrResolved_ so InputValue can detect later changes to attr.
    resolveAttrs();
}

TEF::~TEF() = default;

TProc* TEF::GetProc() const { return static_cast<TProc*>(Parent); }

void TEF::Prepare()
{
    const TProc* proc = GetProc();
    if (!proc)
        return;
    // Every slot up to VectorHigh is remapped, not only the first pvnum.
    for (std::int32_t i = 1; i <= VectorHigh; ++i)
        pvid[i] = proc->IndexOfOrder(pvorder[i]);
    // Only a positive Order rebinds the output here; otherwise the stored outputid is kept.
    if (outputorder > 0)
        outputid = proc->IndexOfOrder(outputorder);
    resolveAttrs();
    expression->Recompile();
}

void TEF::resolveAttrs()
{
    for (std::size_t i = 0; i < VectorSize; ++i) {
        attrRef_[i] = TVar::ResolveFloatAttr(attr[i]);
        attrResolved_[i] = attr[i];
    }
}

double TEF::InputValue(std::int32_t slot)
{
    const std::size_t s = static_cast<std::size_t>(slot);
    // A slot whose name changed since the last lookup, e.g. after a load or a DeletePV shift, is
    // looked up again once, then cached.
    if (attr[s] != attrResolved_[s]) {
        attrRef_[s] = TVar::ResolveFloatAttr(attr[s]);
        attrResolved_[s] = attr[s];
    }
    return GetProc()->VarAt(pvid[s]).GetAttrFloat(attrRef_[s]);
}

std::int32_t TEF::SlotCount() const
{
    // For example, a pvnum above VectorHigh yields VectorHigh and a negative pvnum yields 0.
    return std::clamp<std::int32_t>(pvnum, 0, VectorHigh);
}

void TEF::DeletePV(std::int32_t slot)
{
    const std::int32_t n = SlotCount();
    if (slot < 1 || slot > n)
        return;
    // Shifts later slots down one: with four slots and slot 2 removed, slots 3 and 4 move to 2 and
    // 3; slot 4 keeps a stale copy that now lies beyond the count.
    for (std::int32_t j = slot; j < n; ++j) {
        pvid[j] = pvid[j + 1];
        pvorder[j] = pvorder[j + 1];
        attr[j] = attr[j + 1];
        k[j] = k[j + 1];
        tau[j] = tau[j + 1];
        ctrl[j] = ctrl[j + 1];
    }
    pvnum = n - 1;
}

void TEF::DeletePVByOrder(std::int32_t order)
{
    // Only the first slot with that Order is removed; any duplicate stays.
    for (std::int32_t i = 1; i <= SlotCount(); ++i)
        if (pvorder[i] == order) {
            DeletePV(i);
            return;
        }
}

void TEF::Reindex()
{
    const TProc* proc = GetProc();
    if (!proc)
        return;
    // The output moves with the variable list too, or goes when its variable went.
    if (outputorder >= 0)
        outputid = proc->IndexOfOrder(outputorder);
    // An expression binds its own names, whatever "pvnum" says.
    if (EFtyp == 2) {
        expression->Recompile();
        return;
    }
    if (pvnum == 0)
        return;
    // Only linear formulas keep slot bindings; other kinds leave pvid untouched.
    if (EFtyp == 1)
        for (std::int32_t i = 1; i <= SlotCount(); ++i)
            pvid[i] = proc->IndexOfOrder(pvorder[i]);
}

void TEF::CanSetActMode(TComponentMode mode, bool& allowed)
{
    const TProc* proc = GetProc();
    // In estimation mode every change is allowed without checking inputs.
    if (proc && proc->EstimationMode) {
        allowed = true;
        return;
    }
    if (proc && proc->ActMode == cmInactive && mode != cmInactive) {
        allowed = false;
        return;
    }
    allowed = true;
    const std::int32_t n = SlotCount();
    // Only activation inspects the inputs; other modes, or a formula with no slots, are allowed as
    // they are.
    if (mode != cmActive || n <= 0 || !proc)
        return;
    std::int32_t active = 0;
    for (std::int32_t i = 1; i <= n; ++i)
        if (proc->VarAt(proc->IndexOfOrder(pvorder[i])).ActMode == cmActive)
            ++active;
    // For example, three inputs with two active give status 11 and activation is allowed; none
    // active gives status 1 and a refusal.
    if (active == n) {
        SetStatus(10);
    } else if (active == 0) {
        SetStatus(1);
        allowed = false;
    } else {
        SetStatus(11);
    }
}

void TEF::OnReqModeChanged(TComponentMode mode)
{
    // Only deactivation propagates: the formula goes inactive and its output variable is asked to
    // go inactive too.
    if (mode != cmInactive)
        return;
    SetActMode(cmInactive);
    TProc* proc = GetProc();
    if (proc && outputid >= 0 && outputid < proc->GetVarCount())
        proc->VarAt(outputid).SetReqMode(cmInactive);
}

namespace {

// A write of a coded key: its number (0..255) or one of its display texts.
template <std::uint8_t TEF::*M>
void writeCode(TEF& ef, const std::string& value, std::string (*display)(std::uint8_t),
               std::initializer_list<std::uint8_t> codes)
{
    std::uint8_t code = 0;
    // A text that is neither a display text nor a byte number leaves the field unchanged.
    if (codeFromText(value, display, codes, code))
        ef.*M = code;
}

// The formula kinds, 1 a weighted sum of inputs and 2 an expression, each
// shown as its number.
std::string kindText(std::uint8_t kind) { return kind == 1 || kind == 2 ? IntToText(kind) : std::string(); }

template <class V>
TAttrKey<TEF> intList(const char* key, V TEF::*m)
{
    // Reads as text give the whole list from slot 1; numeric reads give slot 1 alone.
    return {key, [m](TEF& e) { return IntVectorToTextFrom1(e.*m); }, {}, [m](TEF& e) { return double((e.*m)[1]); },
            [m](TEF& e, const std::string& v) {
                std::int32_t n = 0;
                // The parsed count is discarded; pvnum is not changed by a list write.
                TextToIntVector(v, e.*m, n);
            },
            {TAttrForm::WholeList}};
}

TAttrKey<TEF> numList(const char* key, NumVector TEF::*m)
{
    return {key, [m](TEF& e) { return NumVectorToTextFrom1(e.*m); }, {}, [m](TEF& e) { return (e.*m)[1]; },
            [m](TEF& e, const std::string& v) {
                std::int32_t n = 0;
                TextToNumVectorFrom1(v, e.*m, n);
            },
            {TAttrForm::NumberList}};
}

const TAttrKeys<TEF>& efKeys()
{
    using namespace attrkeys;
    static const TAttrKeys<TEF> keys{
        {
            Name<TEF>(),
            Comment<TEF>(),
            {"status", [](TEF& e) { return e.StatusText(); }, [](TEF& e) { return IntToText(e.Status); },
             [](TEF& e) { return double(e.Status); },
             [](TEF& e, const std::string& v) {
                 // "Включены не все переменные" names two codes: the current one stays.
                 std::uint8_t code = 0;
                 // Writing back the current status text changes nothing, since that text can stand
                 // for more than one code.
                 if (v != e.StatusText() && codeFromText(v, EFStatusText, {0, 1, 10, 11, 12}, code))
                     e.SetStatus(code);
             },
             {TAttrForm::Choice, {}, {}, EFStatusText}},
            Int<TEF>("pvnum", &TEF::pvnum, 0, VectorHigh),
            Int<TEF>("outputid", &TEF::outputid),
            Int<TEF>("outputorder", &TEF::outputorder),
            Float<TEF>("c", &TEF::c),
            Float<TEF>("output", &TEF::output),
            {"typ", [](TEF& e) { return ComponentTypeText(e.ComponentType); },
             [](TEF& e) { return IntToText(e.ComponentType); }, [](TEF&) { return double(ctEF); },
             [](TEF& e, const std::string& v) {
                 // The display text names the component type, not the kind.
                 std::int32_t n = 0;
                 // A number written here sets the formula kind, while the display text of the
                 // component type is ignored.
                 if (v != ComponentTypeText(e.ComponentType) && TextToIntIn(v, 0, 255, n))
                     e.EFtyp = static_cast<std::uint8_t>(n);
             },
             {TAttrForm::Choice, {}, {}, kindText}},
            {"eftyp", [](TEF& e) { return IntToText(e.EFtyp); }, [](TEF&) { return std::string("null"); }, {}, {}},
            {"optimizationdirect", [](TEF& e) { return OptimizationDirectText(e.optimizationdirect); },
             [](TEF& e) { return IntToText(e.optimizationdirect); },
             [](TEF& e) { return double(e.optimizationdirect); },
             [](TEF& e, const std::string& v) {
                 writeCode<&TEF::optimizationdirect>(e, v, OptimizationDirectText, {0, 1, 2, 3, 4});
             },
             {TAttrForm::Choice, {}, {}, OptimizationDirectText, ParseOptimizationDirect}},
            Bool<TEF>("optimizationactive", &TEF::optimizationactive),
            intList("pvid", &TEF::pvid),
            intList("pvorder", &TEF::pvorder),
            intList("ctrl", &TEF::ctrl),
            numList("k", &TEF::k),
            numList("tau", &TEF::tau),
            {"expression", [](TEF& e) { return e.expression->Source; }, {}, [](TEF& e) { return e.output; },
             [](TEF& e, const std::string& v) {
                 // A longer text is not taken: cut, it would be another formula.
                 if (v.size() <= ETFTextMax)
                     e.expression->Source = v;
             }},
        },
        ModeWords<TEF>(ParseMode),
    };
    return keys;
}

} // namespace

const TAttrKeysBase* TEF::AttrKeys() const { return &efKeys(); }

void TEF::FillAttrTable()
{
    TAttrEditor& table = *runtime().EFAttrTable;
    // A table with one row or none leaves the formula's attributes untouched, as in
    // ApplyAttrTable.
    if (table.Count() <= 1)
        return;
    FillAttrRows(table);
}

void TEF::ApplyAttrTable()
{
    const TAttrEditor& table = *runtime().EFAttrTable;
    if (table.Count() <= 1)
        return;
    ApplyAttrRows(table);
}

void TEF::Calculate()
{
    TProc* proc = GetProc();
    TVar* out = outputid >= 0 ? &proc->VarAt(outputid) : nullptr;
    if (ActMode == cmInactive)
        return;

    // Keeps the bias from before any laboratory calibration so the sums can be rebased onto a new
    // c.
    const double base = c;
    double value = 0.0;
    double steady = 0.0;
    bool steadyOk = true;
    if (EFtyp == 1) {
        value = c;
        steady = c;
        for (std::int32_t i = 1; i <= SlotCount(); ++i) {
            value += InputValue(i) * k[i];
            // The value uses each slot's chosen attribute, but the steady state always uses the
            // inputs' ssvalue.
            steady += proc->VarAt(pvid[i]).ssvalue * k[i];
        }
    } else if (EFtyp == 2) {
        if (!expression->Valid)
            return;
        // A text the evaluator refuses writes nothing.
        value = expression->Evaluate();
        // A failed evaluation writes nothing, so the output and the output variable keep their
        // previous values.
        if (!expression->LastOk)
            return;
        steady = expression->EvaluateSteadyState();
        // A failed steady-state evaluation still lets the value be written; only ssvalue is kept
        // as it was.
        steadyOk = expression->LastOk;
    }

    if (out) {
        if (out->io == vioLab) {
            // A laboratory output carries no innovation from this formula; it is reset to zero
            // before the values are written.
            if (out->innovation != 0.0)
                out->SetInnovation(0.0);
            if (out->labmode) {
                switch (out->labupdaterequest) {
                case 0:
                    // An accepted entry keeps showing as accepted.
                    if (out->labupdatestatus != 20)
                        out->labupdatestatus = 0;
                    break;
                case 1:
                    TEFHelper::ValidateLabValue(*this);
                    break;
                case 2:
                    if (!LabBiasDone && TEFHelper::ValidateLabValue(*this) && TEFHelper::LoadLabBias(*this)) {
                        LabBiasDone = true;
                        // An expression carries no bias of its own.
                        if (EFtyp == 1) {
                            // For example, c 2 before and 5 after calibration turn a value of 10
                            // into 13.
                            value = value - base + c;
                            steady = steady - base + c;
                        }
                    }
                    break;
                case 3:
                    TEFHelper::RestoreLabValue(*this);
                    break;
                default:
                    break;
                }
            }
        }
        out->calcvalue = value;
        // The corrected value adds the output's innovation to the computed one.
        out->corrvalue = value + out->innovation;
        if (steadyOk)
            out->ssvalue = steady + out->innovation;
        OutputComputed = true;
    }
    output = value;
}

} // namespace mivo
