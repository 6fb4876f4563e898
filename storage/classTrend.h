#pragma once
// One trend line: the history of one attribute of one component, scaled
// into the common chart band of its page.
#include <cstddef>
#include <cstdint>
#include <string>

namespace mivo {

class TProc;
class TMivoComponent;

// Colour as 0x00BBGGRR.
using TColor = std::uint32_t;

class TTrend {
public:
    // Longest attribute name, unit or comment a trend keeps, in bytes.
    static constexpr std::size_t TextMax = 255;

    TTrend(TProc* proc, double minT, double maxT);
    ~TTrend();
    TTrend(const TTrend&) = delete;
    TTrend& operator=(const TTrend&) = delete;

    std::string Name;
    double maxScale = 1000.0;
    double minScale = -1000.0;
    double k = 0.1;
    double a0 = 0.0;
    TProc* Proc;
    double MaxT;
    double MinT;
    TMivoComponent* Component = nullptr; // not owned
    std::string Attr;       // at most 255 bytes
    std::string UnitOfMeas; // at most 255 bytes
    std::string Comments;   // at most 255 bytes
    TColor Color = 0;

    // Equal bounds change nothing; swapped bounds are put in order.
    void SetScale(double min, double max);
    void SetMinScale(double v);
    void SetMaxScale(double v);
    void SetName(const std::string& text);
    // Component name, ".", attribute.
    std::string GetCaption() const;
    // Copies every field as it is, without a new scale.
    void Assign(const TTrend& source);
    double ChartToValue(double y) const;
    void Setup(TMivoComponent* component, TProc* proc, const std::string& unit, const std::string& comment,
               const std::string& attr, TColor color);
    void Clear();
    // The attribute's floating value, scaled into the chart band when asked.
    double GetValue(bool scaled) const;
};

} // namespace mivo
