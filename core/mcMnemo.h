#pragma once
// Mnemonic diagram of a processor: a background picture with up to 30
// rectangular elements, each drawing a text, on a canvas of the desktop.
#include "core/mcComponent.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace mivo {

class TProc;

using TColor = std::uint32_t;

struct TRect {
    std::int32_t Left = 0;
    std::int32_t Top = 0;
    std::int32_t Right = 0;
    std::int32_t Bottom = 0;
    bool operator==(const TRect&) const = default;
};

// What a diagram needs of the image it draws on.
class TMnemoCanvas {
public:
    virtual ~TMnemoCanvas() = default;
    virtual void SetFontName(const std::string& name) = 0;
    virtual void SetFontSize(std::int32_t points) = 0;
    virtual void SetFontColor(TColor color) = 0;
    virtual void SetBrushColor(TColor color) = 0;
    virtual void SetPenColor(TColor color) = 0;
    // Width and height of the text in the current font.
    virtual void TextExtent(const std::string& text, std::int32_t& width, std::int32_t& height) = 0;
    virtual void Rectangle(const TRect& r) = 0;
    virtual void TextOut(std::int32_t x, std::int32_t y, const std::string& text) = 0;
    // Loads the picture file into the image.
    virtual void LoadPicture(const std::string& fileName) = 0;
};

struct TMnemoObj {
    std::int32_t Left = 0;
    std::int32_t Top = 0;
    std::int32_t Width = 20;
    std::int32_t Height = 20;
    TColor BrushColor = 0xFFFFFF;
    TColor BackColor = 0xFFFFFF;
    TColor PenColor = 0;
    TColor FontColor = 0;
    TRect Bounds;
    std::int32_t Style = 0;
    std::string AttrName = "value"; // at most 30 bytes
    std::string Text = "0.00";
    std::string Caption = "XXX";
    std::string FontName = "Arial";
    std::int32_t FontSize = 12;
    std::int32_t Flags = 0;
    double RangeMin = 0.0;
    double RangeMax = 100.0;
    std::array<std::int32_t, 5> Reserved{};
};
using TPMnemoObj = TMnemoObj*;

// Every field but Bounds back to its initial value.
void InitMnemoElement(TMnemoObj& element);
// Bounds := (Left, Top, Left + Width, Top + Height).
void UpdateElementRect(TMnemoObj& element);
// Edges included.
bool ElementHitTest(const TMnemoObj& element, std::int32_t x, std::int32_t y);
// The framed rectangle over Bounds and the text centred in it.
void DrawElement(const TMnemoObj& element, TMnemoCanvas& canvas);

class TMnemo : public TMivoComponent {
public:
    static constexpr std::int32_t MaxElements = 30;

    explicit TMnemo(TProc* parent);

    TProc* GetProc() const;

    // Positions 1 to ElementCount are used.
    std::array<std::unique_ptr<TMnemoObj>, MaxElements + 1> Elements;
    std::int32_t ElementCount = 0;
    // Picture file, relative to the picture folder; at most 255 bytes.
    std::string Background;
    std::int32_t DragState = 0;
    std::int32_t DragKind = 0;

    // On runtime().mnemoCanvas; nothing without a canvas or a background.
    void Draw();
    void SetDragState(std::int32_t state, std::int32_t kind);
    void EndDrag(std::int32_t x, std::int32_t y);
};

} // namespace mivo
