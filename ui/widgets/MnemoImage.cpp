/*
 * Draws the mnemonic diagrams into an ARGB image with Qt. The setters only store the font and
 * colours. Each drawing call opens its own painter on Image and applies them, so settings made
 * before a call govern it. A background picture is drawn only when its resolved path lies inside
 * the canonical picture folder.
 */
#include "ui/widgets/MnemoImage.h"

#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QPainter>

namespace mivo {

// Red is taken from the low byte, green from the next and blue from the third, so 0x0000FF gives
// pure red and 0xFF0000 pure blue.
QColor MnemoColor(TColor c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

TMnemoImage::TMnemoImage(int width, int height, const std::string& pictureFolder)
    : Image(width, height, QImage::Format_ARGB32), fontColor_(Qt::black), brushColor_(Qt::white),
      penColor_(Qt::black)
{
    Image.fill(Qt::white);
    // canonicalPath is empty for a folder that does not exist, and an empty folder makes every
    // LoadPicture fail.
    folder_ = QDir(QString::fromStdString(pictureFolder)).canonicalPath();
    font_.setFamily("Arial");
    font_.setPointSize(12);
}

void TMnemoImage::SetFontName(const std::string& name) { font_.setFamily(QString::fromStdString(name)); }
// Sizes of zero or less become 1 point, because QFont does not accept a point size that is not
// positive.
void TMnemoImage::SetFontSize(std::int32_t points) { font_.setPointSize(points > 0 ? points : 1); }
void TMnemoImage::SetFontColor(TColor color) { fontColor_ = MnemoColor(color); }
void TMnemoImage::SetBrushColor(TColor color) { brushColor_ = MnemoColor(color); }
void TMnemoImage::SetPenColor(TColor color) { penColor_ = MnemoColor(color); }

void TMnemoImage::TextExtent(const std::string& text, std::int32_t& width, std::int32_t& height)
{
    const QFontMetrics m(font_, &Image);
    width = m.horizontalAdvance(QString::fromStdString(text));
    height = m.height();
}

void TMnemoImage::Rectangle(const TRect& r)
{
    QPainter p(&Image);
    p.setPen(penColor_);
    p.setBrush(brushColor_);
    // QRect's two-corner form is inclusive, hence the -1 on Right and Bottom. For example, {0, 0,
    // 10, 5} covers pixels 0–9 across and 0–4 down.
    p.drawRect(QRect(QPoint(r.Left, r.Top), QPoint(r.Right - 1, r.Bottom - 1)));
}

void TMnemoImage::TextOut(std::int32_t x, std::int32_t y, const std::string& text)
{
    QPainter p(&Image);
    p.setFont(font_);
    p.setPen(fontColor_);
    const QFontMetrics m(font_, &Image);
    // y is the top of the text, but drawText places text on its baseline, so the ascent is added.
    p.drawText(x, y + m.ascent(), QString::fromStdString(text));
}

void TMnemoImage::LoadPicture(const std::string& fileName)
{
    // The diagram passes the folder followed by its background's name.
    const QString real = QFileInfo(QString::fromStdString(fileName)).canonicalFilePath();
    // Both paths are resolved (links and "..") before the prefix test, so a name like folder/../x
    // resolves outside and is refused. The trailing '/' stops a sibling such as folder2 from
    // matching.
    if (folder_.isEmpty() || real.isEmpty() || !real.startsWith(folder_ + '/')) {
        LastError = "outside the picture folder or missing: " + fileName;
        return;
    }
    QImage picture;
    if (!picture.load(real)) {
        LastError = "not a picture: " + fileName;
        return;
    }
    LastError.clear();
    QPainter p(&Image);
    // The picture is drawn at the origin at its own size, over whatever the image already holds.
    p.drawImage(0, 0, picture);
}

} // namespace mivo
