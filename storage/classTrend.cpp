/*
 * Holds one trend line: a component attribute read as a number and mapped linearly from the scale
 * range [minScale, maxScale] onto the chart band [MinT, MaxT] by chart = value * k + a0. SetScale
 * derives k and a0, GetValue applies them, and ChartToValue inverts them. Outside Assign, k and a0
 * keep their values until the next SetScale.
 */
#include "storage/classTrend.h"

#include "core/mcComponent.h"
#include "core/uUtils.h"

namespace mivo {

TTrend::TTrend(TProc* proc, double minT, double maxT) : Proc(proc), MaxT(maxT), MinT(minT)
{
    k = 1.0;
    a0 = 0.0;
    SetScale(-1000.0, 1000.0);
}

TTrend::~TTrend() { Component = nullptr; }

void TTrend::SetScale(double min, double max)
{
    // Equal bounds would divide by zero below, so the previous scale is kept.
    if (min == max)
        return;
    if (min > max)
        std::swap(min, max);
    minScale = min;
    maxScale = max;
    // Example: band -100..100 with scale -1000..1000 gives k = 0.1 and a0 = -100 + 100 = 0, so the
    // value 500 lands at 50.
    k = (MaxT - MinT) / (max - min);
    a0 = MinT - min * k;
}

void TTrend::SetMinScale(double v) { SetScale(v, maxScale); }

void TTrend::SetMaxScale(double v) { SetScale(minScale, v); }

void TTrend::SetName(const std::string& text) { Name = text; }

std::string TTrend::GetCaption() const { return (Component ? Component->Name : std::string()) + "." + Attr; }

void TTrend::Assign(const TTrend& source)
{
    Component = source.Component;
    Proc = source.Proc;
    UnitOfMeas = source.UnitOfMeas;
    Comments = source.Comments;
    MaxT = source.MaxT;
    MinT = source.MinT;
    maxScale = source.maxScale;
    minScale = source.minScale;
    Name = source.Name;
    Color = source.Color;
    k = source.k;
    a0 = source.a0;
    Attr = source.Attr;
}

// Inverts the mapping set by SetScale: with k 0.1 and a0 0, chart 50 gives 500.
double TTrend::ChartToValue(double y) const { return (y - a0) / k; }

void TTrend::Setup(TMivoComponent* component, TProc* proc, const std::string& unit, const std::string& comment,
                   const std::string& attr, TColor color)
{
    Component = component;
    Proc = proc;
    UnitOfMeas = CutUtf8(unit, TextMax);
    Comments = CutUtf8(comment, TextMax);
    Attr = CutUtf8(attr, TextMax);
    Color = color;
    // Name is built once here, while GetCaption rebuilds the same text on every call.
    Name = (component ? component->Name : std::string()) + "." + Attr;
}

void TTrend::Clear()
{
    Component = nullptr;
    Name.clear();
    Attr.clear();
    UnitOfMeas.clear();
    Comments.clear();
    Color = 0;
    k = 1.0;
    a0 = 0.0;
    SetScale(-1000.0, 1000.0);
}

double TTrend::GetValue(bool scaled) const
{
    double v = 0.0;
    // Without a component the value is 0, which scaled becomes a0.
    if (Component) {
        try {
            v = TextToFloat(Component->GetAttrValue(Attr));
        } catch (const EMivoError&) {
            v = 0.0; // "null" or a text that is no number
        }
    }
    return scaled ? v * k + a0 : v;
}

} // namespace mivo
