#include "calc/mcScript.h"

#include "core/mcProc.h"
#include "core/uUtils.h"

namespace mivo {

TScript::TScript(TProc* parent) : TMivoComponent(ctScript, parent) {}

TProc* TScript::GetProc() const { return static_cast<TProc*>(Parent); }

void TScript::SetAttr(const std::string& name, const std::string& value)
{
    const std::string key = asciiLower(name);
    if (key == "name")
        SetName(value);
    else if (key == "comment")
        SetComment(value);
    else if (key == "actmode")
        SetActMode(ModeFromAttrText(value));
    else if (key == "reqmode")
        SetReqMode(ModeFromAttrText(value));
    else if (key == "status")
        SetStatus(static_cast<std::uint8_t>(TextToInt(value)));
}

std::string TScript::GetAttrText(const std::string& name)
{
    const std::string key = asciiLower(name);
    if (key == "name")
        return Name;
    if (key == "comment")
        return Comment;
    if (key == "order")
        return IntToText(Order);
    if (key == "actmode")
        return ModeText(ActMode);
    if (key == "reqmode")
        return ModeText(ReqMode);
    if (key == "status")
        return IntToText(Status);
    return "null";
}

std::string TScript::GetAttrValue(const std::string& name)
{
    const std::string key = asciiLower(name);
    if (key == "actmode")
        return IntToText(ActMode);
    if (key == "reqmode")
        return IntToText(ReqMode);
    return GetAttrText(name);
}

double TScript::GetAttrFloat(const std::string& name)
{
    const std::string key = asciiLower(name);
    if (key == "order")
        return Order;
    if (key == "actmode")
        return ActMode;
    if (key == "reqmode")
        return ReqMode;
    if (key == "status")
        return Status;
    return 0.0;
}

} // namespace mivo
