/*
 * Resets, sizes, hit-tests and draws the rectangular elements of a diagram, and draws a diagram as
 * its background picture with its elements on top, in slot order, on the runtime canvas. The drag
 * state is two integers that are set together and cleared together, and EndDrag clears them only
 * for kind 2.
 */
#include "core/mcMnemo.h"

#include "core/mcCreate.h"
#include "core/mcProc.h"

namespace mivo {

void InitMnemoElement(TMnemoObj& element)
{
    // Bounds survives the reset: the element is rebuilt from its defaults, then its saved
    // rectangle is put back.
    const TRect bounds = element.Bounds;
    element = TMnemoObj{};
    element.Bounds = bounds;
}

void UpdateElementRect(TMnemoObj& element)
{
    element.Bounds = {element.Left, element.Top, element.Left + element.Width, element.Top + element.Height};
}

bool ElementHitTest(const TMnemoObj& element, std::int32_t x, std::int32_t y)
{
    return element.Left <= x && x <= element.Left + element.Width && element.Top <= y &&
        y <= element.Top + element.Height;
}

void DrawElement(const TMnemoObj& element, TMnemoCanvas& canvas)
{
    canvas.SetBrushColor(element.BrushColor);
    canvas.SetPenColor(element.PenColor);
    canvas.Rectangle(element.Bounds);
    canvas.SetFontColor(element.FontColor);
    canvas.SetFontName(element.FontName);
    canvas.SetFontSize(element.FontSize);
    std::int32_t width = 0;
    std::int32_t height = 0;
    // The text is measured in the font just set, so the font calls must come first; e.g. width 20
    // with a text 31 wide gives Left + (-11)/2 = Left - 5, so a wider text spills out on both
    // sides.
    canvas.TextExtent(element.Text, width, height);
    // Integer division truncates toward zero, as the drawing expects.
    canvas.TextOut(element.Left + (element.Width - width) / 2, element.Top + (element.Height - height) / 2,
                   element.Text);
}

TMnemo::TMnemo(TProc* parent) : TMivoComponent(ctMnemo, parent) {}

TProc* TMnemo::GetProc() const { return static_cast<TProc*>(Parent); }

void TMnemo::Draw()
{
    TMnemoCanvas* canvas = runtime().mnemoCanvas;
    if (!canvas || Background.empty())
        return;
    canvas->LoadPicture(runtime().mnemoPictureFolder + Background);
    // Slot 0 is never drawn, and an ElementCount above 30 is clamped so the loop stays inside the
    // 31-slot array.
    const std::int32_t count = ElementCount < MaxElements ? ElementCount : MaxElements;
    for (std::int32_t i = 1; i <= count; ++i)
        if (Elements[i])
            DrawElement(*Elements[i], *canvas);
}

void TMnemo::SetDragState(std::int32_t state, std::int32_t kind)
{
    DragState = state;
    DragKind = kind;
}

void TMnemo::EndDrag(std::int32_t /*x*/, std::int32_t /*y*/)
{
    if (DragState != 0 && DragKind == 2) {
        DragState = 0;
        DragKind = 0;
    }
}

} // namespace mivo
