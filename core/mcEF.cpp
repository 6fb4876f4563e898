#include "core/mcEF.h"

#include "calc/uExpr.h"
#include "core/mcProc.h"
#include "core/mcVar.h"
#include "core/uCoreHelper.h"
#include "storage/sortgrid.h"

#include <algorithm>

namespace mivo {

namespace {

// An integer text, or the display text of one of the codes.
std::uint8_t codeFromText(const std::string& text, std::string (*display)(std::uint8_t),
                          std::initializer_list<std::uint8_t> codes)
{
    for (std::uint8_t code : codes)
        if (text == display(code))
            return code;
    return static_cast<std::uint8_t>(TextToInt(text));
}

} // namespace

TEF::TEF(TProc* parent) : TMivoComponent(ctEF, parent), expression(std::make_unique<TExpression>(parent))
{
    pvid.fill(-1);
    pvorder.fill(-1);
    for (std::size_t i = 1; i < attr.size(); ++i)
        attr[i] = "Value";
}

TEF::~TEF() = default;

TProc* TEF::GetProc() const { return static_cast<TProc*>(Parent); }

void TEF::Prepare()
{
    const TProc* proc = GetProc();
    if (!proc)
        return;
    for (std::int32_t i = 1; i <= VectorHigh; ++i)
        pvid[i] = proc->IndexOfOrder(pvorder[i]);
    if (outputorder > 0)
        outputid = proc->IndexOfOrder(outputorder);
    expression->Recompile();
}

std::int32_t TEF::SlotCount() const
{
    return std::clamp<std::int32_t>(pvnum, 0, VectorHigh);
}

void TEF::DeletePV(std::int32_t slot)
{
    const std::int32_t n = SlotCount();
    if (slot < 1 || slot > n)
        return;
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
    if (EFtyp == 1)
        for (std::int32_t i = 1; i <= SlotCount(); ++i)
            pvid[i] = proc->IndexOfOrder(pvorder[i]);
}

void TEF::CanSetActMode(TComponentMode mode, bool& allowed)
{
    const TProc* proc = GetProc();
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
    if (mode != cmActive || n <= 0 || !proc)
        return;
    std::int32_t active = 0;
    for (std::int32_t i = 1; i <= n; ++i)
        if (proc->VarAt(proc->IndexOfOrder(pvorder[i])).ActMode == cmActive)
            ++active;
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
    if (mode != cmInactive)
        return;
    SetActMode(cmInactive);
    TProc* proc = GetProc();
    if (proc && outputid >= 0 && outputid < proc->GetVarCount())
        proc->VarAt(outputid).SetReqMode(cmInactive);
}

void TEF::SetAttr(const std::string& name, const std::string& value)
{
    const std::string key = asciiLower(name);
    std::int32_t n = 0;
    if (key == "name")
        SetName(value);
    else if (key == "comment")
        SetComment(value);
    else if (key == "status") {
        // "Включены не все переменные" names two codes: the current one stays.
        if (value != StatusText())
            SetStatus(codeFromText(value, EFStatusText, {0, 1, 10, 11, 12}));
    } else if (key == "actmode")
        SetActMode(ModeFromAttrText(value));
    else if (key == "reqmode")
        SetReqMode(ModeFromAttrText(value));
    else if (key == "pvnum") {
        // Only as many inputs as there are slots; anything else changes nothing.
        const std::int32_t n = TextToInt(value);
        if (n >= 0 && n <= VectorHigh)
            pvnum = n;
    }
    else if (key == "outputid")
        outputid = TextToInt(value);
    else if (key == "outputorder")
        outputorder = TextToInt(value);
    else if (key == "c")
        c = TextToFloat(value);
    else if (key == "output")
        output = TextToFloat(value);
    else if (key == "typ") {
        // The display text names the component type, not the kind.
        if (value != ComponentTypeText(ComponentType))
            EFtyp = static_cast<std::uint8_t>(TextToInt(value));
    } else if (key == "optimizationdirect")
        optimizationdirect = codeFromText(value, OptimizationDirectText, {0, 1, 2, 3, 4});
    else if (key == "expression")
        expression->Source = CutUtf8(value, 255);
    else if (key == "optimizationactive")
        optimizationactive = TextToBool(value);
    else if (key == "pvid")
        TextToIntVector(value, pvid, n);
    else if (key == "pvorder")
        TextToIntVector(value, pvorder, n);
    else if (key == "ctrl")
        TextToIntVector(value, ctrl, n);
    else if (key == "k")
        TextToNumVectorFrom1(value, k, n);
    else if (key == "tau")
        TextToNumVectorFrom1(value, tau, n);
}

std::string TEF::GetAttrText(const std::string& name)
{
    const std::string key = asciiLower(name);
    if (key == "name")
        return Name;
    if (key == "comment")
        return Comment;
    if (key == "status")
        return StatusText();
    if (key == "actmode")
        return ModeText(ActMode);
    if (key == "reqmode")
        return ModeText(ReqMode);
    if (key == "pvnum")
        return IntToText(pvnum);
    if (key == "outputid")
        return IntToText(outputid);
    if (key == "outputorder")
        return IntToText(outputorder);
    if (key == "c")
        return FloatToText(c);
    if (key == "output")
        return FloatToText(output);
    if (key == "typ")
        return ComponentTypeText(ComponentType);
    if (key == "eftyp")
        return IntToText(EFtyp);
    if (key == "optimizationdirect")
        return OptimizationDirectText(optimizationdirect);
    if (key == "optimizationactive")
        return BoolToText(optimizationactive);
    if (key == "pvid")
        return IntVectorToTextFrom1(pvid);
    if (key == "pvorder")
        return IntVectorToTextFrom1(pvorder);
    if (key == "ctrl")
        return IntVectorToTextFrom1(ctrl);
    if (key == "k")
        return NumVectorToTextFrom1(k);
    if (key == "tau")
        return NumVectorToTextFrom1(tau);
    if (key == "expression")
        return expression->Source;
    return "null";
}

std::string TEF::GetAttrValue(const std::string& name)
{
    const std::string key = asciiLower(name);
    if (key == "status")
        return IntToText(Status);
    if (key == "actmode")
        return IntToText(ActMode);
    if (key == "reqmode")
        return IntToText(ReqMode);
    if (key == "c")
        return FloatToValueText(c);
    if (key == "output")
        return FloatToValueText(output);
    if (key == "typ")
        return IntToText(ComponentType);
    if (key == "eftyp")
        return "null";
    if (key == "optimizationdirect")
        return IntToText(optimizationdirect);
    if (key == "optimizationactive")
        return BoolDigitText(optimizationactive);
    return GetAttrText(name);
}

double TEF::GetAttrFloat(const std::string& name)
{
    const std::string key = asciiLower(name);
    if (key == "status")
        return Status;
    if (key == "actmode")
        return ActMode;
    if (key == "reqmode")
        return ReqMode;
    if (key == "pvnum")
        return pvnum;
    if (key == "outputid")
        return outputid;
    if (key == "outputorder")
        return outputorder;
    if (key == "c")
        return c;
    if (key == "output")
        return output;
    if (key == "typ")
        return ctEF;
    if (key == "optimizationdirect")
        return optimizationdirect;
    if (key == "optimizationactive")
        return optimizationactive ? 1.0 : 0.0;
    if (key == "pvid")
        return pvid[1];
    if (key == "pvorder")
        return pvorder[1];
    if (key == "ctrl")
        return ctrl[1];
    if (key == "k")
        return k[1];
    if (key == "tau")
        return tau[1];
    if (key == "expression")
        return output;
    return 0.0;
}

void TEF::FillAttrTable()
{
    TAttrEditor& table = *runtime().EFAttrTable;
    if (table.Count() <= 1)
        return;
    for (int row = 1; row <= table.Count(); ++row)
        table.SetValue(row, GetAttrText(table.GetParamName(row)));
}

void TEF::ApplyAttrTable()
{
    const TAttrEditor& table = *runtime().EFAttrTable;
    if (table.Count() <= 1)
        return;
    for (int row = 1; row <= table.Count(); ++row) {
        std::string name;
        std::string value;
        char access = ' ';
        table.GetRow(row, name, value, access);
        if (access == 'w' || access == 'a')
            SetAttr(name, value);
    }
}

void TEF::Calculate()
{
    TProc* proc = GetProc();
    TVar* out = outputid >= 0 ? &proc->VarAt(outputid) : nullptr;
    if (ActMode == cmInactive)
        return;

    const double base = c;
    double value = 0.0;
    double steady = 0.0;
    bool steadyOk = true;
    if (EFtyp == 1) {
        value = c;
        steady = c;
        for (std::int32_t i = 1; i <= SlotCount(); ++i) {
            TVar& v = proc->VarAt(pvid[i]);
            value += v.GetAttrFloat(attr[i]) * k[i];
            steady += v.ssvalue * k[i];
        }
    } else if (EFtyp == 2) {
        if (!expression->Valid)
            return;
        // A text the evaluator refuses writes nothing.
        value = expression->Evaluate();
        if (!expression->LastOk)
            return;
        steady = expression->EvaluateSteadyState();
        steadyOk = expression->LastOk;
    }

    if (out) {
        if (out->io == vioLab) {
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
        out->corrvalue = value + out->innovation;
        if (steadyOk)
            out->ssvalue = steady + out->innovation;
    }
    output = value;
}

} // namespace mivo
