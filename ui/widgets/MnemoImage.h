#pragma once
// The canvas the mnemonic diagrams draw on: an image painted with Qt. The
// background picture is read only from the picture folder.
#include "core/mcMnemo.h"

#include <QFont>
#include <QImage>
#include <QString>

#include <string>

namespace mivo {

class TMnemoImage : public TMnemoCanvas {
public:
    // pictureFolder: the only folder the background pictures are read from.
    TMnemoImage(int width, int height, const std::string& pictureFolder);

    QImage Image;
    // Why the last picture was not loaded; empty after a load.
    std::string LastError;

    void SetFontName(const std::string& name) override;
    void SetFontSize(std::int32_t points) override;
    void SetFontColor(TColor color) override;
    void SetBrushColor(TColor color) override;
    void SetPenColor(TColor color) override;
    void TextExtent(const std::string& text, std::int32_t& width, std::int32_t& height) override;
    void Rectangle(const TRect& r) override;
    void TextOut(std::int32_t x, std::int32_t y, const std::string& text) override;
    void LoadPicture(const std::string& fileName) override;

private:
    QString folder_;
    QFont font_;
    QColor fontColor_, brushColor_, penColor_;
};

// Colours as the diagrams store them: red in the low byte.
QColor MnemoColor(TColor c);

} // namespace mivo
