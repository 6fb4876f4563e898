#include "ui/dialogs/FormExportDatabaseCsv.h"

#include "core/mcProc.h"
#include "storage/uDatabase.h"
#include "storage/uExportArchive.h"
#include "storage/uExportMask.h"
#include "ui/dialogs/FormCreateMask.h"
#include "ui/trends/FormEditChartTimeRange.h"
#include "ui/classMivoAppLCL.h"
#include "ui/mainform.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTimeEdit>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>

namespace mivo {

namespace {

QStringList maskNames(const QComboBox* box)
{
    QStringList names;
    for (int i = 0; i < box->count(); ++i)
        names << box->itemText(i);
    return names;
}

QDateTimeEdit* periodPicker(QWidget* parent)
{
    auto* p = new QDateTimeEdit(parent);
    p->setDisplayFormat(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
    p->setCalendarPopup(true);
    return p;
}

QToolButton* maskButton(QWidget* parent, const QString& text, const QString& tip)
{
    auto* b = new QToolButton(parent);
    b->setText(text);
    b->setToolTip(tip);
    return b;
}

// The reason a close of the main window is refused while an export runs.
constexpr const char* kCloseRefused =
    "Идет выгрузка архива. Дождитесь ее окончания или нажмите \"Отмена\", затем закройте программу.";

// While an export runs in the window's events, the main window takes no
// input (the emergency stop aside), and a close of it, from the window, a
// menu or the system, is refused with the reason on screen: the program
// never goes on without its window, and no file is left half-written. The
// progress window stays without modality, so that the system's close
// reaches the main window (a window blocked by a modal one drops it unseen).
// The reason is a box of its own, shown without a loop of its own, so the
// export goes on behind it; it stands beside the progress window, whose
// "Отмена" it names, and goes when the export ends.
class TExportBusy : public QObject {
public:
    TExportBusy(TMivoMain* window, QWidget* progress) : window_(window), progress_(progress)
    {
        if (window_)
            qApp->installEventFilter(this);
    }
    ~TExportBusy() override { End(); }
    TExportBusy(const TExportBusy&) = delete;
    TExportBusy& operator=(const TExportBusy&) = delete;

    // The export has ended: the window is free again and the box goes.
    void End()
    {
        if (window_)
            qApp->removeEventFilter(this);
        window_ = nullptr;
        if (box_)
            box_->close();
    }

protected:
    bool eventFilter(QObject* receiver, QEvent* event) override
    {
        if (receiver == progress_ && event->type() == QEvent::Show && box_ && box_->isVisible()) {
            placeBox(); // the progress window shows late, over the box
            return false;
        }
        if (!window_ || !inWindow(receiver))
            return false;
        switch (event->type()) {
        case QEvent::Close:
            if (receiver != window_)
                return false;
            event->ignore();
            tellCloseRefused();
            return true;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::Shortcut:
        case QEvent::ShortcutOverride:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
            return receiver != window_->SpeedButtonAlertOff;
        default:
            return false;
        }
    }

private:
    // One box at a time, raised again on a second close.
    void tellCloseRefused()
    {
        if (!box_) {
            box_ = new QMessageBox(QMessageBox::Warning, QStringLiteral("Mivo VQT Control"),
                                   QString::fromUtf8(kCloseRefused), QMessageBox::Ok, window_);
            box_->setAttribute(Qt::WA_DeleteOnClose);
            box_->setWindowModality(Qt::NonModal);
        }
        placeBox();
        box_->show();
        box_->raise();
        box_->activateWindow();
        if (covers())
            progress_->raise();
    }

    // Below the progress window, else above, right or left of it, inside the
    // screen; where none is free, where the box covers least.
    void placeBox()
    {
        if (!box_ || !progress_ || !progress_->isVisible())
            return;
        box_->adjustSize();
        const QRect p = progress_->frameGeometry();
        const QSize size = box_->frameGeometry().size();
        const QScreen* screen = progress_->screen();
        const QRect area = screen ? screen->availableGeometry() : p.united(QRect(p.topLeft(), size));
        const auto inside = [&](QPoint at) {
            at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() + 1 - size.width())));
            at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() + 1 - size.height())));
            return at;
        };
        constexpr int gap = 8;
        const int cx = p.center().x() - size.width() / 2;
        const int cy = p.center().y() - size.height() / 2;
        const QPoint sides[] = {{cx, p.bottom() + 1 + gap},
                                {cx, p.top() - gap - size.height()},
                                {p.right() + 1 + gap, cy},
                                {p.left() - gap - size.width(), cy}};
        QPoint best = inside(sides[0]);
        int bestArea = -1;
        for (const QPoint& side : sides) {
            const QPoint at = inside(side);
            const QRect overlap = QRect(at, size).intersected(p);
            const int covered = overlap.isEmpty() ? 0 : overlap.width() * overlap.height();
            if (bestArea < 0 || covered < bestArea) {
                best = at;
                bestArea = covered;
            }
        }
        box_->move(best);
        if (covers())
            progress_->raise();
    }

    bool covers() const
    {
        return box_ && progress_ && progress_->isVisible() &&
               box_->frameGeometry().intersects(progress_->frameGeometry());
    }

    // The object is the main window, one of its widgets, or an action or shortcut of them.
    bool inWindow(QObject* o) const
    {
        for (; o; o = o->parent())
            if (o->isWidgetType())
                return static_cast<QWidget*>(o)->window() == window_;
        return false;
    }

    QPointer<TMivoMain> window_;
    QPointer<QWidget> progress_;
    QPointer<QMessageBox> box_;
};

} // namespace

TFormExportDatabase::TFormExportDatabase(QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
{
    setWindowTitle(QStringLiteral("Выгрузить архив"));
    MaskEditor = new TFormCreateMaskDB(this);
    auto* root = new QVBoxLayout(this);

    root->addWidget(new QLabel(QStringLiteral("Маска выгрузки архива:"), this));
    auto* maskRow = new QHBoxLayout;
    ComboMasks = new QComboBox(this);
    ComboMasks->setMinimumWidth(240);
    maskRow->addWidget(ComboMasks, 1);
    ButtonEditMask = maskButton(this, QStringLiteral("…"), QStringLiteral("Изменить маску"));
    ButtonAddMask = maskButton(this, QStringLiteral("+"), QStringLiteral("Добавить маску"));
    ButtonDeleteMask = maskButton(this, QStringLiteral("−"), QStringLiteral("Удалить маску"));
    connect(ButtonEditMask, &QToolButton::clicked, this, [this] { EditMask(); });
    connect(ButtonAddMask, &QToolButton::clicked, this, [this] { AddMask(); });
    connect(ButtonDeleteMask, &QToolButton::clicked, this, [this] { DeleteMask(); });
    for (QToolButton* b : {ButtonEditMask, ButtonAddMask, ButtonDeleteMask})
        maskRow->addWidget(b);
    root->addLayout(maskRow);

    CheckPeriod = new QCheckBox(QStringLiteral("Получить данные определенного периода"), this);
    connect(CheckPeriod, &QCheckBox::clicked, this, [this] { enablePickers(); });
    root->addWidget(CheckPeriod);
    auto* period = new QGridLayout;
    PickerFrom = periodPicker(this);
    PickerTo = periodPicker(this);
    period->addWidget(new QLabel(QStringLiteral("с"), this), 0, 0);
    period->addWidget(PickerFrom, 0, 1);
    period->addWidget(new QLabel(QStringLiteral("по"), this), 1, 0);
    period->addWidget(PickerTo, 1, 1);
    period->setColumnStretch(1, 1);
    root->addLayout(period);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    ButtonSave = new QPushButton(QStringLiteral("Сохранить"), this);
    ButtonCancel = new QPushButton(QStringLiteral("Отмена"), this);
    connect(ButtonSave, &QPushButton::clicked, this, [this] { Save(); });
    connect(ButtonCancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(ButtonSave);
    buttons->addWidget(ButtonCancel);
    root->addLayout(buttons);
}

void TFormExportDatabase::enablePickers()
{
    PickerFrom->setEnabled(CheckPeriod->isChecked());
    PickerTo->setEnabled(CheckPeriod->isChecked());
}

void TFormExportDatabase::RefillMaskList()
{
    ComboMasks->clear();
    EnsureMasksFolder();
    for (const std::string& name : ListMaskNames())
        ComboMasks->addItem(QString::fromStdString(name));
    ComboMasks->setCurrentIndex(-1);
}

void TFormExportDatabase::Prepare()
{
    RefillMaskList();
    const QDateTime now = ToQDateTime(NowWholeSeconds());
    PickerFrom->setDateTime(now);
    PickerTo->setDateTime(now);
    enablePickers();
}

void TFormExportDatabase::refillAfterEditor(const QStringList& before, const QString& chosen)
{
    RefillMaskList();
    for (int i = 0; i < ComboMasks->count(); ++i) {
        if (!before.contains(ComboMasks->itemText(i))) {
            ComboMasks->setCurrentIndex(i);
            return;
        }
    }
    ComboMasks->setCurrentIndex(ComboMasks->findText(chosen));
}

void TFormExportDatabase::AddMask()
{
    const QStringList before = maskNames(ComboMasks);
    const QString chosen = ComboMasks->currentIndex() < 0 ? QString() : ComboMasks->currentText();
    MaskEditor->PrepareMaskEditor(false, {});
    RunExportModal(*MaskEditor);
    refillAfterEditor(before, chosen);
}

void TFormExportDatabase::EditMask()
{
    if (ComboMasks->currentIndex() < 0)
        return;
    const std::string name = ComboMasks->currentText().toStdString();
    const std::string error = MaskNameError(name);
    if (!error.empty()) {
        ExportDialogMessage(this, TDeskDialog::Message, error);
        return;
    }
    const QStringList before = maskNames(ComboMasks);
    MaskEditor->PrepareMaskEditor(true, name);
    RunExportModal(*MaskEditor);
    refillAfterEditor(before, QString::fromStdString(name));
}

void TFormExportDatabase::DeleteMask()
{
    if (ComboMasks->currentIndex() < 0)
        return;
    const std::string name = ComboMasks->currentText().toStdString();
    if (ExportDialogMessage(this, TDeskDialog::WarningOkCancel,
                            "Вы действительно хотите удалить маску \"" + name + "\"?")) {
        const std::string error = MaskNameError(name);
        if (error.empty())
            std::remove(MaskPathOf(name).c_str());
        else
            ExportDialogMessage(this, TDeskDialog::Message, error);
    }
    RefillMaskList();
}

void TFormExportDatabase::Save()
{
    const bool noMask = ComboMasks->currentIndex() < 0 || ComboMasks->currentText().isEmpty();
    // The period is checked also without the box, as the dialog always did.
    const bool inverted = PickerTo->dateTime() < PickerFrom->dateTime();
    if (noMask)
        ExportDialogMessage(this, TDeskDialog::Message, "Выберите маску выгрузки!");
    if (inverted)
        ExportDialogMessage(this, TDeskDialog::Message,
                            "Дата и время начала периода не может быть больше Дата и время конца периода!");
    if (noMask || inverted)
        return;
    const std::string name = ComboMasks->currentText().toStdString();
    const std::string error = MaskNameError(name);
    if (!error.empty()) {
        ExportDialogMessage(this, TDeskDialog::Message, error);
        return;
    }
    const std::string target = ChooseExportFile(this, true, {}, QStringLiteral("CSV (*.csv);;Все файлы (*)"));
    if (target.empty())
        return;
    WithPeriod = CheckPeriod->isChecked();
    PeriodStart = WithPeriod ? FromQDateTime(PickerFrom->dateTime()) : 0;
    PeriodEnd = WithPeriod ? FromQDateTime(PickerTo->dateTime()) : 0;
    TargetFile = target;
    MaskFile = MaskPathOf(name);
    accept();
}

bool ExportArchiveReported(QWidget* parent, TMivoDatabase& db, TProc& proc, const TExportRequest& request)
{
    QProgressDialog progress(QStringLiteral("Выгрузка архива..."), QStringLiteral("Отмена"), 0, 1000, parent);
    progress.setWindowTitle(QStringLiteral("Выгрузить архив"));
    progress.setWindowModality(Qt::NonModal);
    progress.setMinimumDuration(500);
    progress.setAutoClose(false);
    progress.setAutoReset(false);
    TExportBusy busy(parent ? qobject_cast<TMivoMain*>(parent->window()) : MainWindow(), &progress);
    bool written = false;
    TDeskDialog kind = TDeskDialog::Info;
    std::string text;
    try {
        const TExportResult res = ExportArchive(db, proc, request, [&](double done) {
            progress.setValue(static_cast<int>(done * 1000));
            // The value may stand still for long (or the dialog not show yet):
            // the cycle and "Отмена" run on every call all the same.
            QCoreApplication::processEvents();
            return !progress.wasCanceled();
        });
        text = "Архив выгружен. Записано строк: " + std::to_string(res.Rows) + ".";
        for (const std::string& f : res.Files)
            text += "\n" + f;
        written = true;
    } catch (const EExportCancelled& e) {
        text = e.what();
    } catch (const std::exception& e) {
        kind = TDeskDialog::Error;
        text = std::string("Архив не выгружен: ") + e.what();
    }
    // The export has ended before its result is told, whatever that message does.
    progress.close();
    busy.End();
    ExportDialogMessage(parent, kind, text);
    return written;
}

void ShowExportArchiveDialog(TMivoMain& window, TProc& proc)
{
    TMivoAppLCL& manager = window.Manager();
    if (!manager.CanEdit() || !manager.Database)
        return;
    // One dialog per window, kept so that its fields live between showings.
    static QPointer<TFormExportDatabase> form;
    if (!form || form->parentWidget() != &window)
        form = new TFormExportDatabase(&window);
    form->Prepare();
    if (RunExportModal(*form) != QDialog::Accepted)
        return;
    TExportRequest request;
    request.TargetFile = form->TargetFile;
    request.MaskFile = form->MaskFile;
    request.WithPeriod = form->WithPeriod;
    request.PeriodStart = form->PeriodStart;
    request.PeriodEnd = form->PeriodEnd;
    ExportArchiveReported(&window, *manager.Database, proc, request);
}

} // namespace mivo
