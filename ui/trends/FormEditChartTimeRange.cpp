/*
 * Converts between TDateTime day counts and QDateTime, and runs the trend tab's time range dialog.
 * The dialog keeps the interval as Days, Hours and Minutes, plus RangeEnd, RangeWidth and
 * RealTime. Prepare loads these from a range. Each field edit goes through editDone, which either
 * stores the number or refuses it and puts the stored text back. Apply checks whichever page is
 * showing and closes with 1, where Отмена closes with 2. A refusal waits in refusal_ until a
 * zero-delay timer or Apply shows it, so no message box opens inside a focus change.
 */
#include "ui/trends/FormEditChartTimeRange.h"

#include "core/uUtils.h"
#include "storage/classPage.h"
#include "ui/widgets/NumberEdit.h"
#include "ui/model/classTrendPlot.h"

#include <QCheckBox>
#include <QDateTimeEdit>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace mivo {

QDateTime ToQDateTime(TDateTime t)
{
    // The value counts days from 1899-12-30 and is rounded to whole milliseconds. floor keeps the
    // time of day positive for negative values: 1.25 gives 1899-12-31 06:00, and -0.25 gives days
    // = -1 and 64800000 ms, which is 1899-12-29 18:00.
    const double ms = std::round(t * 86400000.0);
    const qint64 days = static_cast<qint64>(std::floor(ms / 86400000.0));
    const int inDay = static_cast<int>(ms - static_cast<double>(days) * 86400000.0);
    return QDateTime(QDate(1899, 12, 30).addDays(days), QTime::fromMSecsSinceStartOfDay(inDay));
}

TDateTime FromQDateTime(const QDateTime& t)
{
    // Whole days from 1899-12-30 plus the day fraction: 1899-12-31 06:00 gives 1 + 21600000 /
    // 86400000 = 1.25.
    return static_cast<double>(QDate(1899, 12, 30).daysTo(t.date())) + t.time().msecsSinceStartOfDay() / 86400000.0;
}

// The added 1e-6 seconds keep a clock value that sits a rounding error below a whole second from
// dropping to the second before.
TDateTime NowWholeSeconds() { return std::floor(runtime().now() * 86400.0 + 1e-6) / 86400.0; }

std::function<void(const QString&)>& TrendMessageHook()
{
    static std::function<void(const QString&)> hook;
    return hook;
}

void ShowTrendMessage(QWidget* parent, const QString& text)
{
    // An empty hook falls back to the standard one-button message box.
    if (TrendMessageHook())
        TrendMessageHook()(text);
    else
        QMessageBox::information(parent, QString(), text, QMessageBox::Ok);
}

namespace {

QDateTimeEdit* picker(QWidget* parent)
{
    auto* p = new QDateTimeEdit(parent);
    p->setDisplayFormat("dd.MM.yyyy HH:mm:ss");
    // No date before the first a history can hold.
    p->setMinimumDateTime(QDateTime(QDate(1899, 12, 30), QTime(0, 0)));
    return p;
}

} // namespace

TFormEditChartPageTimeRange::TFormEditChartPageTimeRange(QWidget* parent) : QDialog(parent, Qt::Tool)
{
    setWindowTitle("Установить диапазон времени для графиков");
    auto* group = new QGroupBox("Задать диапазон времени:", this);
    ByDates = new QRadioButton("датами", group);
    ByInterval = new QRadioButton("интервалом", group);
    ByDates->setChecked(true);
    auto* gl = new QHBoxLayout(group);
    gl->addWidget(ByDates);
    gl->addWidget(ByInterval);

    Pages = new QStackedWidget(this);
    auto* dates = new QWidget(Pages);
    auto* dl = new QFormLayout(dates);
    DateTimePickerDatesStartRangeDateTime = picker(dates);
    DateTimePickerDatesEndRange = picker(dates);
    CheckBoxDatesEndRangeRealTime = new QCheckBox("в реальном времени", dates);
    dl->addRow("Начало диапазона", DateTimePickerDatesStartRangeDateTime);
    dl->addRow("Конец диапазона", CheckBoxDatesEndRangeRealTime);
    dl->addRow(QString(), DateTimePickerDatesEndRange);
    Pages->addWidget(dates);

    auto* interval = new QWidget(Pages);
    auto* il = new QFormLayout(interval);
    LabelTimeRangeWidthRangeCurValue = new QLabel("-", interval);
    EditDays = new TNumberEdit(TNumberKind::UnsignedInteger, interval);
    EditHours = new TNumberEdit(TNumberKind::UnsignedInteger, interval);
    EditMinutes = new TNumberEdit(TNumberKind::UnsignedReal, interval);
    for (TNumberEdit* e : {EditDays, EditHours, EditMinutes})
        e->setText("0");
    CheckBoxTimeRangeEndRangeRealTime = new QCheckBox("в реальном времени", interval);
    DateTimePickerTimeRangeEndRangeDateTime = picker(interval);
    il->addRow("Показать данные за последние:", LabelTimeRangeWidthRangeCurValue);
    il->addRow("Дней", EditDays);
    il->addRow("Часов", EditHours);
    il->addRow("Минут", EditMinutes);
    il->addRow("Конец диапазона", CheckBoxTimeRangeEndRangeRealTime);
    il->addRow(QString(), DateTimePickerTimeRangeEndRangeDateTime);
    Pages->addWidget(interval);
    Pages->setCurrentIndex(0);

    auto* apply = new QPushButton("Применить", this);
    auto* cancel = new QPushButton("Отмена", this);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(apply);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addWidget(Pages);
    layout->addLayout(buttons);

    // Page 0 holds the two dates and page 1 the interval fields.
    connect(ByDates, &QRadioButton::toggled, this, [this](bool on) { Pages->setCurrentIndex(on ? 0 : 1); });
    connect(CheckBoxDatesEndRangeRealTime, &QCheckBox::toggled, this,
            [this](bool on) { DateTimePickerDatesEndRange->setEnabled(!on); });
    connect(CheckBoxTimeRangeEndRangeRealTime, &QCheckBox::toggled, this,
            [this](bool on) { DateTimePickerTimeRangeEndRangeDateTime->setEnabled(!on); });
    // Enter can emit both returnPressed and editingFinished; the later call reads the text that
    // UpdateWidth has just written back.
    for (TNumberEdit* e : {EditDays, EditHours, EditMinutes}) {
        connect(e, &QLineEdit::editingFinished, this, [this, e] { editDone(e); });
        connect(e, &QLineEdit::returnPressed, this, [this, e] { editDone(e); });
    }
    connect(apply, &QPushButton::clicked, this, [this] { Apply(); });
    connect(cancel, &QPushButton::clicked, this, [this] { done(2); });
}

TFormEditChartPageTimeRange::~TFormEditChartPageTimeRange()
{
    // The base's destructor hides the dialog, which takes the focus off an
    // edit: its editingFinished must not reach this half-destroyed dialog.
    for (TNumberEdit* e : {EditDays, EditHours, EditMinutes})
        if (e)
            disconnect(e, nullptr, this, nullptr);
}

void TFormEditChartPageTimeRange::Prepare(bool realTime, TDateTime end, TDateTime width)
{
    RangeEnd = end;
    RangeWidth = width;
    RealTime = realTime;
    DateTimePickerDatesStartRangeDateTime->setDateTime(ToQDateTime(end - width));
    DateTimePickerDatesEndRange->setDateTime(ToQDateTime(end));
    DateTimePickerTimeRangeEndRangeDateTime->setDateTime(ToQDateTime(end));
    // The width splits into whole days and the rest in seconds. For 1.5208333 that is Days = 1 and
    // 45000 s, so Hours = 12 and Minutes = 30; 45030 s would give Minutes = 30.5. A rest that
    // rounds to 86400 s gives Hours = 24.
    Days = static_cast<std::int32_t>(std::trunc(width));
    const std::int64_t secs = std::llround((width - std::trunc(width)) * 86400.0);
    Hours = static_cast<std::int32_t>(secs / 3600);
    Minutes = static_cast<double>(secs / 60 % 60);
    if (secs % 60 != 0)
        Minutes += static_cast<double>(secs % 60) / 60.0;
    // Writes the split values into the fields and recomputes RangeWidth from them.
    UpdateWidth();
    CheckBoxDatesEndRangeRealTime->setChecked(realTime);
    CheckBoxTimeRangeEndRangeRealTime->setChecked(realTime);
    // setChecked emits toggled only when the state changes, so the pickers are enabled or disabled
    // here explicitly as well.
    DateTimePickerDatesEndRange->setEnabled(!realTime);
    DateTimePickerTimeRangeEndRangeDateTime->setEnabled(!realTime);
}

QString TFormEditChartPageTimeRange::storedText(const TNumberEdit* edit) const
{
    if (edit == EditDays)
        return QString::number(Days);
    if (edit == EditHours)
        return QString::number(Hours);
    // Any edit other than the two integer ones is treated as the minutes field.
    return QString::fromStdString(MinutesText(Minutes));
}

void TFormEditChartPageTimeRange::showStoredFields()
{
    for (TNumberEdit* e : {EditDays, EditHours, EditMinutes})
        e->setText(storedText(e));
}

void TFormEditChartPageTimeRange::sayRefusal()
{
    if (refusal_.isEmpty())
        return;
    // refusal_ is cleared before the box opens, so a call made while the box is up, from the
    // queued timer or from Apply, finds nothing to show.
    const QString text = refusal_;
    refusal_.clear();
    ShowTrendMessage(this, text);
}

void TFormEditChartPageTimeRange::UpdateWidth()
{
    // Every field shows its stored value again, which also wipes out a refused entry.
    showStoredFields();
    RangeWidth = RangeWidthOf(Days, Hours, Minutes);
    LabelTimeRangeWidthRangeCurValue->setText(
        QString::fromStdString(TimeSpanText(static_cast<TDateTime>(RangeWidth))));
}

bool TFormEditChartPageTimeRange::editDone(TNumberEdit* edit)
{
    // A field left with no number it can hold shows the stored value again and says why.
    const char* name = edit == EditDays ? "Дней" : edit == EditHours ? "Часов" : "Минут";
    // The minutes as shown stand for the stored value, which may hold more digits.
    if (edit == EditMinutes && edit->text() == storedText(edit)) {
        edit->clearFocus();
        UpdateWidth();
        return true;
    }
    double v = 0;
    std::string why =
        edit->Number(v) ? KindRefusal(edit->Kind(), name, v) : NotNumberRefusal(edit->text().toStdString());
    if (why.empty()) {
        // A width the chart cannot draw is refused here, where it is typed.
        // Per day of the field's unit first, so that no huge number is converted.
        const double perDay = edit == EditDays ? 1.0 : edit == EditHours ? 24.0 : 1440.0;
        // Below the limit, the typed value is combined with the other two stored fields, so the
        // whole width is what gets checked.
        const TDateTime width = v / perDay > MaxTrendRangeDays
                                    ? v / perDay
                                    : RangeWidthOf(edit == EditDays ? static_cast<std::int32_t>(v) : Days,
                                                   edit == EditHours ? static_cast<std::int32_t>(v) : Hours,
                                                   edit == EditMinutes ? v : Minutes);
        if (width > MaxTrendRangeDays)
            why = std::string(InputErrorText) + " " + name + " = " + edit->text().toStdString() + ": " +
                  TrendRangeRefusal(0, width) + " Значение не изменено.";
    }
    if (!why.empty()) {
        edit->Refuse(QString::fromStdString(why));
        // Not inside the focus change: a message box there would take the
        // click that moved the focus.
        if (refusal_.isEmpty())
            QTimer::singleShot(0, this, [this] { sayRefusal(); });
        // Only one timer is queued at a time; a later refusal made before it runs replaces the
        // text, so the newest refusal is the one shown.
        refusal_ = QString::fromStdString(why);
    } else if (edit == EditMinutes) {
        Minutes = v;
    } else {
        (edit == EditDays ? Days : Hours) = static_cast<std::int32_t>(v);
    }
    // The focus leaves the field and its text returns to the stored value, whether the entry was
    // taken or refused.
    edit->clearFocus();
    UpdateWidth();
    return why.empty();
}

void TFormEditChartPageTimeRange::Apply()
{
    // A field typed into and not yet left is taken first; a refused entry
    // is said and nothing is applied.
    if (Pages->currentIndex() == 1)
        for (TNumberEdit* e : {EditDays, EditHours, EditMinutes})
            if (e->text() != storedText(e))
                editDone(e);
    // Showing the refusal here leaves refusal_ empty, so a timer still queued afterwards does
    // nothing.
    if (!refusal_.isEmpty()) {
        sayRefusal();
        return;
    }
    // now is read once, used as the interval's end in real time and passed to DatesRangeOf on the
    // dates page.
    const TDateTime now = NowWholeSeconds();
    if (Pages->currentIndex() == 1) {
        // The width comes from the stored fields, not from whatever text the fields hold.
        UpdateWidth();
        RealTime = CheckBoxTimeRangeEndRangeRealTime->isChecked();
        RangeEnd = RealTime ? now : FromQDateTime(DateTimePickerTimeRangeEndRangeDateTime->dateTime());
        // Zero days, hours and minutes are refused before the range check.
        if (RangeWidth == 0) {
            ShowTrendMessage(this, "Ширина диапазона должна быть больше 0!");
            return;
        }
        if (const std::string why = TrendRangeRefusal(static_cast<TDateTime>(RangeEnd),
                                                      static_cast<TDateTime>(RangeWidth));
            !why.empty()) {
            ShowTrendMessage(this, QString::fromStdString(why));
            return;
        }
        done(1);
        return;
    }
    const TDatesRange r = DatesRangeOf(FromQDateTime(DateTimePickerDatesStartRangeDateTime->dateTime()),
                                       FromQDateTime(DateTimePickerDatesEndRange->dateTime()),
                                       CheckBoxDatesEndRangeRealTime->isChecked(), now);
    // RealTime takes the result of DatesRangeOf even when the range is refused and the dialog
    // stays open.
    RealTime = r.RealTime;
    if (!r.Error.empty()) {
        ShowTrendMessage(this, QString::fromStdString(r.Error));
        return;
    }
    RangeEnd = r.End;
    RangeWidth = r.Width;
    done(1);
}

} // namespace mivo
