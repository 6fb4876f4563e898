#pragma once
// The time range dialog of the trend tab: a range given by two dates or as
// the last days, hours and minutes up to an end.
#include "core/mcCreate.h"

#include <QDateTime>
#include <QDialog>

#include <cstdint>
#include <functional>

class QCheckBox;
class QDateTimeEdit;
class QLabel;
class QRadioButton;
class QStackedWidget;

namespace mivo {

class TNumberEdit;

QDateTime ToQDateTime(TDateTime t);
TDateTime FromQDateTime(const QDateTime& t);
// The runtime clock cut to whole seconds.
TDateTime NowWholeSeconds();
// The message box of the trend dialogs (one button); tests replace it.
std::function<void(const QString&)>& TrendMessageHook();
void ShowTrendMessage(QWidget* parent, const QString& text);

class TFormEditChartPageTimeRange : public QDialog {
    Q_OBJECT
public:
    explicit TFormEditChartPageTimeRange(QWidget* parent = nullptr);
    ~TFormEditChartPageTimeRange() override;

    std::int32_t Days = 0;
    std::int32_t Hours = 0;
    double Minutes = 0;
    long double RangeEnd = 0;
    long double RangeWidth = 0;
    bool RealTime = false;

    void Prepare(bool realTime, TDateTime end, TDateTime width);
    void UpdateWidth();
    // The "Применить" button: validates and closes with 1 when the range is good.
    void Apply();

    QRadioButton* ByDates = nullptr;
    QRadioButton* ByInterval = nullptr;
    QStackedWidget* Pages = nullptr;
    QDateTimeEdit* DateTimePickerDatesStartRangeDateTime = nullptr;
    QDateTimeEdit* DateTimePickerDatesEndRange = nullptr;
    QCheckBox* CheckBoxDatesEndRangeRealTime = nullptr;
    QLabel* LabelTimeRangeWidthRangeCurValue = nullptr;
    TNumberEdit* EditDays = nullptr;
    TNumberEdit* EditHours = nullptr;
    TNumberEdit* EditMinutes = nullptr;
    QCheckBox* CheckBoxTimeRangeEndRangeRealTime = nullptr;
    QDateTimeEdit* DateTimePickerTimeRangeEndRangeDateTime = nullptr;

private:
    // Takes a field's text; false when it was refused.
    bool editDone(TNumberEdit* edit);
    void showStoredFields();
    QString storedText(const TNumberEdit* edit) const;
    // A field's refusal is said in a message box once the focus has moved on,
    // or at once by "Применить".
    void sayRefusal();

    QString refusal_;
};

} // namespace mivo
