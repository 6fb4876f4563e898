/*
 * Two small dialogs that wrap model-side editors. TFormEditPVDynamic stacks three pages: an empty
 * page 0, the CV coefficients on page 1 and the MV move limits on page 2. Prepare lets its
 * TPVDynamicEdit choose the page, caption, height and texts, then copies them into the edits. Save
 * copies the edits back and lets that editor check and apply them, accepting only when it returns
 * no message. TFormEditPriorityTUN shows one unsigned integer edit; Apply has ReadPriority parse
 * it into Priority.
 */
#include "ui/dialogs/FormEditDynamicTunPV.h"

#include "ui/widgets/DialogButtons.h"
#include "ui/widgets/NumberEdit.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace mivo {

namespace {

// fromStdString reads the bytes as UTF-8, so the Cyrillic texts coming from the model survive.
QString q(const std::string& s) { return QString::fromStdString(s); }

// One row: "name =" edit, then its description.
TNumberEdit* row(QGridLayout* grid, int r, const char* name, const char* description, bool sign, QWidget* parent)
{
    // sign picks a signed edit; every row on the MV page passes false, so those four values can
    // only be entered without a sign.
    auto* e = new TNumberEdit(sign ? TNumberKind::Real : TNumberKind::UnsignedReal, parent);
    e->setMaximumWidth(120);
    grid->addWidget(new QLabel(QString::fromUtf8(name), parent), r, 0);
    grid->addWidget(e, r, 1);
    // Wrapping lets a long description grow downwards in the stretched third column instead of
    // widening the dialog.
    auto* d = new QLabel(QString::fromUtf8(description), parent);
    d->setWordWrap(true);
    grid->addWidget(d, r, 2);
    return e;
}

} // namespace

TFormEditPVDynamic::TFormEditPVDynamic(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Редактировать динамику управления"));
    auto* top = new QVBoxLayout(this);
    Pages = new QStackedWidget(this);
    top->addWidget(Pages, 1);

    auto* cv = new QWidget(Pages);
    auto* cvGrid = new QGridLayout(cv);
    EditKI = row(cvGrid, 0, "KI =", "Коэффициент И-регулятора (при управлении по уставке)", true, cv);
    EditKK = row(cvGrid, 1, "KK =", "Коэффициент скорости (-10..10) при управлении по ограничениям", true, cv);
    EditPenalty = row(cvGrid, 2, "Штраф =", "Штрафной коэффициент по выходу за пределы", true, cv);
    CheckBoxIReg = new QCheckBox(QStringLiteral("Добавить И-регулирование"), cv);
    cvGrid->addWidget(CheckBoxIReg, 3, 0, 1, 3);
    cvGrid->setColumnStretch(2, 1);
    // The blank widget becomes page 0, so the CV page gets index 1 and the MV page index 2. These
    // match the values of edit_.Page, which Prepare passes straight to setCurrentIndex.
    Pages->addWidget(new QWidget(Pages));
    Pages->addWidget(cv);

    auto* mv = new QWidget(Pages);
    auto* mvGrid = new QGridLayout(mv);
    EditT = row(mvGrid, 0, "T =", "Постоянная времени при изменении (инерционное звено)", false, mv);
    EditMaxMoveUp = row(mvGrid, 1, "MaxMoveUp =", "Максимальное увеличение  управляющего воздействия", false, mv);
    EditMaxMoveDown = row(mvGrid, 2, "MaxMoveDown =", "Максимальное уменьшение  управляющего воздействия", false, mv);
    EditMinMove = row(mvGrid, 3, "MinMove =", "Минимальное измение  управляющего воздействия", false, mv);
    CheckBoxMoveControl = new QCheckBox(QStringLiteral("Использовать настройку"), mv);
    mvGrid->addWidget(CheckBoxMoveControl, 4, 0, 1, 3);
    mvGrid->setColumnStretch(2, 1);
    Pages->addWidget(mv);

    // textEdited fires only on typing, not on setText, so putting the clamped text back does not
    // re-enter this handler. The text is replaced only when ClampKK changed it.
    connect(EditKK, &QLineEdit::textEdited, this, [this](const QString& text) {
        const QString kept = q(TPVDynamicEdit::ClampKK(text.toStdString()));
        if (kept != text)
            EditKK->setText(kept);
    });
    top->addWidget(AcceptCancelButtons(this, QStringLiteral("Сохранить"), [this] { Save(); }));
    resize(560, 275);
}

bool TFormEditPVDynamic::Prepare(TTune* tune, TVar* var, std::int32_t index)
{
    // If the editor refuses the tune, variable or index, nothing in the dialog is touched.
    if (!edit_.Prepare(tune, var, index))
        return false;
    setWindowTitle(q(edit_.Caption));
    // With page 0 the blank page stays current and no field is filled; only the caption has
    // changed.
    if (edit_.Page == 0)
        return true;
    Pages->setCurrentIndex(edit_.Page);
    resize(width(), edit_.Height);
    EditKI->setText(q(edit_.KI));
    EditKK->setText(q(edit_.KK));
    EditPenalty->setText(q(edit_.Penalty));
    // One Check flag feeds both boxes: only the box on the page being shown gets it, and the other
    // is cleared.
    CheckBoxIReg->setChecked(edit_.Page == 1 && edit_.Check);
    EditT->setText(q(edit_.T));
    EditMaxMoveUp->setText(q(edit_.MaxMoveUp));
    EditMaxMoveDown->setText(q(edit_.MaxMoveDown));
    EditMinMove->setText(q(edit_.MinMove));
    CheckBoxMoveControl->setChecked(edit_.Page == 2 && edit_.Check);
    return true;
}

bool TFormEditPVDynamic::Save()
{
    edit_.KI = EditKI->text().toStdString();
    edit_.KK = EditKK->text().toStdString();
    edit_.Penalty = EditPenalty->text().toStdString();
    edit_.T = EditT->text().toStdString();
    edit_.MaxMoveUp = EditMaxMoveUp->text().toStdString();
    edit_.MaxMoveDown = EditMaxMoveDown->text().toStdString();
    edit_.MinMove = EditMinMove->text().toStdString();
    // Page 1 takes the flag from the I-control box; any other page takes it from the MV box.
    edit_.Check = edit_.Page == 1 ? CheckBoxIReg->isChecked() : CheckBoxMoveControl->isChecked();
    const std::string message = edit_.Save();
    // A non-empty message means the editor refused the entry; the dialog stays open with the
    // values as typed.
    if (!message.empty()) {
        QMessageBox::information(this, windowTitle(), q(message));
        return false;
    }
    accept();
    return true;
}

TFormEditPriorityTUN::TFormEditPriorityTUN(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Редактировать приоритет переменной"));
    auto* top = new QVBoxLayout(this);
    Heading = new QLabel(QStringLiteral("Приоритет переменной"), this);
    QFont f = Heading->font();
    f.setBold(true);
    Heading->setFont(f);
    top->addWidget(Heading);
    auto* rowLayout = new QHBoxLayout;
    rowLayout->addWidget(new QLabel(QStringLiteral("Приоритет переменной при управлении"), this));
    Edit = new TNumberEdit(TNumberKind::UnsignedInteger, this);
    Edit->setMaximumWidth(100);
    rowLayout->addWidget(Edit);
    top->addLayout(rowLayout);
    top->addWidget(AcceptCancelButtons(this, QStringLiteral("Применить"), [this] { Apply(); }));
}

void TFormEditPriorityTUN::Prepare(std::int32_t value, const std::string& name)
{
    // Cleared so that a cancelled dialog never leaves a previous result in Priority.
    Priority = 0;
    Heading->setText(q(PriorityHeading(name)));
    Edit->setText(QString::number(value));
}

bool TFormEditPriorityTUN::Apply()
{
    std::string message;
    // ReadPriority fills Priority on success and the message on failure; on failure the dialog
    // stays open.
    if (!ReadPriority(Edit->text().toStdString(), Priority, message)) {
        QMessageBox::critical(this, windowTitle(), q(message));
        return false;
    }
    accept();
    return true;
}

} // namespace mivo
