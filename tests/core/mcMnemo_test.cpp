// Mnemonic diagrams: element geometry, hit test, drag state and the order
// of drawing on the canvas.
#include "core/mcMnemo.h"

#include "core/mcApp.h"
#include "core/mcCreate.h"
#include "core/mcProc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mivo::test {
namespace {

// Records every call as one text; text extents come from a fixed size.
class RecordingCanvas : public TMnemoCanvas {
public:
    // Each canvas call is appended here as one text in call order, so a test can compare the whole
    // drawing sequence at once.
    std::vector<std::string> calls;
    // TextExtent reports this fixed size for any text. The default 10 by 8 inside a 20 by 20
    // element centres text at offsets 5 and 6, as in "text 5 6 A".
    std::int32_t textWidth = 10;
    std::int32_t textHeight = 8;

    void SetFontName(const std::string& name) override { calls.push_back("font " + name); }
    void SetFontSize(std::int32_t points) override { calls.push_back("size " + std::to_string(points)); }
    void SetFontColor(TColor color) override { calls.push_back("fontcolor " + std::to_string(color)); }
    void SetBrushColor(TColor color) override { calls.push_back("brush " + std::to_string(color)); }
    void SetPenColor(TColor color) override { calls.push_back("pen " + std::to_string(color)); }
    // The "extent" entry is recorded before the size is handed back, so the sequence also shows
    // when the element measured its text.
    void TextExtent(const std::string& text, std::int32_t& width, std::int32_t& height) override
    {
        calls.push_back("extent " + text);
        width = textWidth;
        height = textHeight;
    }
    void Rectangle(const TRect& r) override
    {
        calls.push_back("rect " + std::to_string(r.Left) + " " + std::to_string(r.Top) + " " +
                        std::to_string(r.Right) + " " + std::to_string(r.Bottom));
    }
    void TextOut(std::int32_t x, std::int32_t y, const std::string& text) override
    {
        calls.push_back("text " + std::to_string(x) + " " + std::to_string(y) + " " + text);
    }
    void LoadPicture(const std::string& fileName) override { calls.push_back("picture " + fileName); }
};

// An element that has not been updated covers 0 to 20 on both axes, and both edges count as
// inside. So 20 hits and 21 or -1 misses.
TEST(MnemoElement, HitTestIncludesTheEdges)
{
    TMnemoObj e;
    struct Case {
        std::int32_t x, y;
        bool hit;
    };
    // Each case is probed on its own and reported with its coordinates, so a failing edge can be
    // told apart from a failing interior point.
    const Case cases[] = {{0, 0, true}, {20, 20, true}, {10, 5, true}, {21, 0, false}, {-1, 10, false}, {5, 21, false}};
    for (const Case& c : cases)
        EXPECT_EQ(ElementHitTest(e, c.x, c.y), c.hit) << c.x << "," << c.y;
}

// UpdateElementRect derives Bounds as Left and Top plus the 20-pixel default size. Left 5 and Top
// 7 give {5, 7, 25, 27}.
TEST(MnemoElement, BoundsAndInitialValues)
{
    TMnemoObj e;
    e.Left = 5;
    e.Top = 7;
    UpdateElementRect(e);
    EXPECT_EQ(e.Bounds, (TRect{5, 7, 25, 27}));

    // These values differ from the defaults on purpose, so the checks below show that
    // InitMnemoElement overwrites each of them.
    e.Text = "42";
    e.Width = 3;
    e.AttrName = "ssvalue";
    // InitMnemoElement resets Left to 0 but leaves Bounds at {5, 7, 25, 27}. Bounds only follow
    // the position after another UpdateElementRect.
    InitMnemoElement(e);
    EXPECT_EQ(e.Left, 0);
    EXPECT_EQ(e.Width, 20);
    EXPECT_EQ(e.Text, "0.00");
    EXPECT_EQ(e.Caption, "XXX");
    EXPECT_EQ(e.AttrName, "value");
    EXPECT_EQ(e.FontName, "Arial");
    EXPECT_EQ(e.FontSize, 12);
    EXPECT_EQ(e.BrushColor, 0xFFFFFFu);
    EXPECT_DOUBLE_EQ(e.RangeMax, 100);
    EXPECT_EQ(e.Bounds, (TRect{5, 7, 25, 27}));
}

// Text starts at Left + (Width - textWidth) / 2 and Top + (Height - textHeight) / 2, with division
// truncating toward zero. Width 11 gives 100 + 9/2 = 104, and height 9 gives 50 + 11/2 = 55.
TEST(MnemoElement, TextIsCentredWithTruncatingDivision)
{
    struct Case {
        std::int32_t textWidth, textHeight;
        const char* expected;
    };
    const Case cases[] = {
        {10, 8, "text 105 56 0.00"},
        {11, 9, "text 104 55 0.00"},
        {25, 23, "text 98 49 0.00"}, // (20 - 25) div 2 = -2
    };
    for (const Case& c : cases) {
        TMnemoObj e;
        e.Left = 100;
        e.Top = 50;
        UpdateElementRect(e);
        RecordingCanvas canvas;
        canvas.textWidth = c.textWidth;
        canvas.textHeight = c.textHeight;
        DrawElement(e, canvas);
        // Only the last call is checked, because the text output always ends the drawing of an
        // element.
        EXPECT_EQ(canvas.calls.back(), c.expected);
    }
}

// Each test gets a fresh runtime holding one application, one processor and one mnemo. The
// runtime's canvas is pointed at this fixture's recorder, and pictures are looked up under
// "pictures/".
class MnemoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetRuntime();
        app = &AppAt(AddApp());
        proc = &app->AddNewProcessor();
        mnemo = static_cast<TMnemo*>(proc->AddRegisteredComponent(ctMnemo));
        runtime().mnemoCanvas = &canvas;
        runtime().mnemoPictureFolder = "pictures/";
    }
    // The runtime is reset again so that its canvas pointer and settings from this test do not
    // reach the next one.
    void TearDown() override { resetRuntime(); }

    // Elements are stored from index 1: ElementCount is incremented before the store, so the first
    // element added lands at Elements[1]. UpdateElementRect makes Bounds match the given position.
    TMnemoObj& add(std::int32_t left, std::int32_t top, const std::string& text, TColor brush)
    {
        auto e = std::make_unique<TMnemoObj>();
        e->Left = left;
        e->Top = top;
        e->Text = text;
        e->BrushColor = brush;
        UpdateElementRect(*e);
        mnemo->Elements[++mnemo->ElementCount] = std::move(e);
        return *mnemo->Elements[mnemo->ElementCount];
    }

    RecordingCanvas canvas;
    TApp* app = nullptr;
    TProc* proc = nullptr;
    TMnemo* mnemo = nullptr;
};

// Draw loads the background picture with the folder prefix first. It then draws each element as
// brush, pen, rectangle, font colour, font name, font size, text measure and text, in element
// order. The first element keeps its defaults of pen 0, font colour 0, Arial and size 12.
TEST_F(MnemoTest, DrawLoadsThePictureThenDrawsElementsInOrder)
{
    mnemo->Background = "unit.png";
    add(0, 0, "A", 1);
    TMnemoObj& second = add(40, 0, "B", 2);
    second.FontName = "Sans";
    second.FontSize = 9;
    second.FontColor = 255;
    second.PenColor = 7;
    mnemo->Draw();
    const std::vector<std::string> expected = {
        "picture pictures/unit.png",
        "brush 1", "pen 0", "rect 0 0 20 20", "fontcolor 0", "font Arial", "size 12", "extent A", "text 5 6 A",
        "brush 2", "pen 7", "rect 40 0 60 20", "fontcolor 255", "font Sans", "size 9", "extent B", "text 45 6 B",
    };
    EXPECT_EQ(canvas.calls, expected);
}

// Without a Background name, and again without a canvas, Draw records nothing at all. With both
// set but no elements, only the picture is loaded.
TEST_F(MnemoTest, DrawNeedsABackgroundAndACanvas)
{
    add(0, 0, "A", 1);
    mnemo->Draw();
    EXPECT_TRUE(canvas.calls.empty());

    mnemo->Background = "unit.png";
    runtime().mnemoCanvas = nullptr;
    mnemo->Draw();
    EXPECT_TRUE(canvas.calls.empty());

    runtime().mnemoCanvas = &canvas;
    // Setting the count to 0 hides the element already stored, because Draw goes by ElementCount
    // and not by what the array holds.
    mnemo->ElementCount = 0;
    mnemo->Draw();
    EXPECT_EQ(canvas.calls, std::vector<std::string>{"picture pictures/unit.png"});
}

// Only state 1 with kind 2 resets both DragState and DragKind to 0. Kind 1, or state 0, leaves
// both exactly as SetDragState left them.
TEST_F(MnemoTest, EndDragClearsOnlyADragOfKindTwo)
{
    struct Case {
        std::int32_t state, kind;
        bool cleared;
    };
    const Case cases[] = {{1, 2, true}, {1, 1, false}, {0, 2, false}};
    for (const Case& c : cases) {
        mnemo->SetDragState(c.state, c.kind);
        mnemo->EndDrag(3, 4);
        EXPECT_EQ(mnemo->DragState, c.cleared ? 0 : c.state);
        EXPECT_EQ(mnemo->DragKind, c.cleared ? 0 : c.kind);
    }
}

} // namespace
} // namespace mivo::test
