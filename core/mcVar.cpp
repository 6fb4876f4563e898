#include "core/mcVar.h"

#include "core/mcProc.h"
#include "core/uUtils.h"

namespace mivo {

TVar::TVar(TProc* parent) : TMivoComponent(ctVar, parent) {}

TProc* TVar::GetProc() const { return static_cast<TProc*>(Parent); }

void TVar::CanSetActMode(TComponentMode mode, bool& allowed)
{
    const TProc* proc = GetProc();
    allowed = !(proc && proc->ActMode == cmInactive && mode != cmInactive);
}

void TVar::SetAttr(const std::string& name, const std::string& value)
{
    const std::string key = asciiLower(name);
    if (key == "name")
        SetName(value);
    else if (key == "comment")
        SetComment(value);
    else if (key == "order")
        SetOrder(TextToInt(value));
    else if (key == "role")
        role = CodeFromAttrText(value, ParseVarRole);
    else if (key == "io")
        io = CodeFromAttrText(value, ParseVarIO);
    else if (key == "procvalue")
        procvalue = TextToFloat(value);
    else if (key == "actmode")
        SetActMode(ModeFromAttrText(value));
    else if (key == "reqmode")
        SetReqMode(ModeFromAttrText(value));
    else if (key == "status")
        SetStatus(static_cast<std::uint8_t>(TextToInt(value)));
}

std::string TVar::GetAttrText(const std::string& name)
{
    const std::string key = asciiLower(name);
    if (key == "name")
        return Name;
    if (key == "comment")
        return Comment;
    if (key == "order")
        return IntToText(Order);
    if (key == "role")
        return VarRoleText(role);
    if (key == "io")
        return VarIOText(io);
    if (key == "procvalue")
        return FloatToText(procvalue);
    if (key == "actmode")
        return ModeText(ActMode);
    if (key == "reqmode")
        return ModeText(ReqMode);
    if (key == "status")
        return StatusText();
    return "null";
}

std::string TVar::GetAttrValue(const std::string& name)
{
    const std::string key = asciiLower(name);
    if (key == "procvalue")
        return FloatToValueText(procvalue);
    if (key == "role")
        return IntToText(role);
    if (key == "io")
        return IntToText(io);
    if (key == "actmode")
        return IntToText(ActMode);
    if (key == "reqmode")
        return IntToText(ReqMode);
    if (key == "status")
        return IntToText(Status);
    return GetAttrText(name);
}

double TVar::GetAttrFloat(const std::string& name)
{
    const std::string key = asciiLower(name);
    if (key == "order")
        return Order;
    if (key == "role")
        return role;
    if (key == "io")
        return io;
    if (key == "procvalue")
        return procvalue;
    if (key == "actmode")
        return ActMode;
    if (key == "reqmode")
        return ReqMode;
    if (key == "status")
        return Status;
    return 0.0;
}

void TVar::Prepare() {}

void TVar::ResetToInitial() {}

} // namespace mivo
