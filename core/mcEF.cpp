#include "core/mcEF.h"

#include "core/mcProc.h"
#include "core/mcVar.h"

namespace mivo {

TEF::TEF(TProc* parent) : TMivoComponent(ctEF, parent)
{
    pvid.fill(-1);
    pvorder.fill(-1);
    for (std::size_t i = 1; i < attr.size(); ++i)
        attr[i] = "Value";
}

TProc* TEF::GetProc() const { return static_cast<TProc*>(Parent); }

void TEF::Prepare()
{
    const TProc* proc = GetProc();
    if (!proc)
        return;
    // Slot 100 keeps its index.
    for (std::int32_t i = 1; i < VectorHigh; ++i)
        pvid[i] = proc->IndexOfOrder(pvorder[i]);
    if (outputorder > 0)
        outputid = proc->IndexOfOrder(outputorder);
}

void TEF::DeletePV(std::int32_t slot)
{
    if (slot < 1 || slot > pvnum)
        return;
    for (std::int32_t j = slot; j < pvnum; ++j) {
        pvid[j] = pvid[j + 1];
        pvorder[j] = pvorder[j + 1];
        attr[j] = attr[j + 1];
        k[j] = k[j + 1];
        tau[j] = tau[j + 1];
        ctrl[j] = ctrl[j + 1];
    }
    --pvnum;
}

void TEF::DeletePVByOrder(std::int32_t order)
{
    for (std::int32_t i = 1; i <= pvnum; ++i)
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
    if (pvnum == 0)
        return;
    if (EFtyp == 1)
        for (std::int32_t i = 1; i <= pvnum; ++i)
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
    if (mode != cmActive || pvnum <= 0 || !proc)
        return;
    std::int32_t active = 0;
    for (std::int32_t i = 1; i <= pvnum; ++i)
        if (proc->VarAt(proc->IndexOfOrder(pvorder[i])).ActMode == cmActive)
            ++active;
    if (active == pvnum) {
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
    else if (key == "status")
        SetStatus(static_cast<std::uint8_t>(TextToInt(value)));
    else if (key == "actmode")
        SetActMode(static_cast<TComponentMode>(TextToInt(value)));
    else if (key == "reqmode")
        SetReqMode(static_cast<TComponentMode>(TextToInt(value)));
    else if (key == "pvnum")
        pvnum = TextToInt(value);
    else if (key == "outputid")
        outputid = TextToInt(value);
    else if (key == "outputorder")
        outputorder = TextToInt(value);
    else if (key == "c")
        c = TextToFloat(value);
    else if (key == "output")
        output = TextToFloat(value);
    else if (key == "typ")
        EFtyp = static_cast<std::uint8_t>(TextToInt(value));
    else if (key == "optimizationdirect")
        optimizationdirect = static_cast<std::uint8_t>(TextToInt(value));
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
    return 0.0;
}

void TEF::Calculate() {}

} // namespace mivo
