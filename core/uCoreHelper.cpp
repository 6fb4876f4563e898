#include "core/uCoreHelper.h"

#include "core/mcEF.h"
#include "core/mcVar.h"
#include "core/uUtils.h"
#include "core/uDateTime.h"

#include <algorithm>
#include <cmath>
#include <exception>

namespace mivo {

namespace {

const char* const kHistoryMarker = "InitValueDB";
const char* const kValidationFailed = ". Не пройдена валидация лабораторного анализа.";

void addLog(const std::string& line)
{
    if (runtime().addLog)
        runtime().addLog(line);
}

TVar& outputOf(TEF& ef)
{
    TProc& proc = *ef.GetProc();
    return proc.VarAt(proc.IndexOfOrder(ef.outputorder));
}

// Logs the variable's line and marks the entry failed for that reason.
void fail(TVar& o, const std::string& message, std::uint8_t reason)
{
    addLog(o.Name + message);
    o.labupdatestatus = 40;
    o.labvalidationstatus = reason;
}

// The range check: a value that is no number lies inside no range. True when
// the value passed; otherwise the failure is logged and marked.
bool labValueInRange(TVar& o)
{
    if (o.labvalue >= o.lablolimit && o.labvalue <= o.labhilimit)
        return true;
    fail(o,
         std::string(kValidationFailed) + " Значение находится за установленными пределами: " +
             FloatToText(o.lablolimit) + " - " + FloatToText(o.labhilimit),
         2);
    return false;
}

bool rejectEntry(TEF& ef, TVar& o)
{
    o.labupdaterequest = 3;
    TEFHelper::RestoreLabValue(ef);
    return false;
}

// The latest time an analysis may carry: now, and one cycle of the
// processor for a clock that runs a little ahead of the plant's.
TDateTime latestLabTime(const TProc& proc)
{
    const double cycleSeconds = std::max(1.0, std::round(proc.procperiod * 60.0));
    return runtime().now() + cycleSeconds / 86400.0;
}

// Whole minutes between two times, as the clock shows them.
std::int64_t wholeMinutesBetween(TDateTime a, TDateTime b)
{
    const double ms = std::round(std::fabs(a - b) * 86400000.0);
    return static_cast<std::int64_t>(ms / 60000.0);
}

} // namespace

bool TryLabTextToDateTime(const std::string& text, TDateTime& result)
{
    return TryTextToDateTime(text, LocalFormat, result);
}

std::string LabDateTimeText(TDateTime t)
{
    return FormatDateTimePattern("dd.MM.yyyy HH:mm:ss", t, LocalFormat);
}

bool TEFHelper::ValidateLabValue(TEF& ef)
{
    TVar& o = outputOf(ef);
    if (ef.ActMode == cmInactive)
        return rejectEntry(ef, o);
    o.labupdatestatus = 0;
    if (o.labupdaterequest != 1 && o.labupdaterequest != 2)
        return false;

    const std::string failed = kValidationFailed;
    TDateTime labTime = 0;
    TDateTime lastTime = 0;
    const bool labTimeRead = TryLabTextToDateTime(o.labtime, labTime);
    const std::size_t blank = o.labtime.find(' ');
    if (o.labtime == o.labupdatetime && IsZero(o.lablastvalue - o.labvalue))
        fail(o, failed + " Повторный ввод.", 3);
    else if (labTimeRead && TryLabTextToDateTime(o.labupdatetime, lastTime) && labTime <= lastTime)
        fail(o, failed + " Введено время меньше предыдущего.", 1);
    else if (o.labtime.empty())
        fail(o, failed + " Введено пустое время.", 1);
    else if (blank == std::string::npos || blank == 0 || !labTimeRead)
        fail(o, failed + " Неправильный формат времени.", 1);
    else if (labTime > latestLabTime(*ef.GetProc()))
        fail(o, failed + " Введено время больше текущего.", 1);
    else if (labValueInRange(o)) {
        o.labupdatestatus = 10;
        o.labvalidationstatus = 0;
        return true;
    }
    return rejectEntry(ef, o);
}

void TEFHelper::RestoreLabValue(TEF& ef)
{
    TVar& o = outputOf(ef);
    if (o.labupdaterequest != 3)
        return;
    o.labtime = o.labupdatetime;
    o.labvalue = o.lablastvalue;
    if (o.labvalidationstatus == 0)
        o.labupdatestatus = 30;
    else if (o.labupdatestatus == 40)
        o.labupdatestatus = static_cast<std::uint8_t>(40 + o.labvalidationstatus);
}

bool TEFHelper::LoadLabBias(TEF& ef)
{
    TVar& o = outputOf(ef);
    if (o.labupdaterequest != 2)
        return false;
    TProc& proc = *ef.GetProc();
    o.labupdatestatus = 0;
    // The panel accepts without validating again: an entry changed since its
    // check is never calibrated from a value outside its range.
    if (!labValueInRange(o))
        return rejectEntry(ef, o);
    std::string history = kHistoryMarker;
    double number = 0;
    double bias = 0;
    bool haveNumber = false;
    bool haveBias = false;

    TDateTime t = 0;
    std::unique_ptr<TTimeValueList> list;
    try {
        if (!TryLabTextToDateTime(o.labtime, t))
            throw EConvertError("Неправильный формат времени");
        const double seconds = std::round(o.averagetime * proc.procperiod * 60.0);
        list = TProcHelper::CallArchiveQuery(proc, o.DBOrder, "corraverage", 2, t - seconds / 86400.0, t);
    } catch (const std::exception&) {
        addLog("Ошибка при чтении из базы данных лабораторного значения TmpOutputVar " + o.Name + " - " + ef.Name);
        o.labupdatestatus = 40;
        o.labvalidationstatus = 8;
        return rejectEntry(ef, o);
    }

    if (list) {
        if (list->empty()) {
            fail(o, ". Не найдены архивное значение переменной в базе данных за период между лабораторными анализами! ",
                 5);
        } else {
            const TTimeValueRecord& last = *list->back();
            history = last.Value;
            const TDateTime ts = last.Time;
            if (wholeMinutesBetween(ts, t) >= 2) {
                fail(o,
                     ". Не найдено архивное значение переменной в базе данных на дату и время лабораторного анализа! ",
                     6);
            } else {
                try {
                    if (!runtime().getEFBias)
                        throw EMivoError("Калибровка не проведена. Не найдено значение bias на дату " +
                                         LabDateTimeText(ts));
                    bias = runtime().getEFBias(ef.DBOrder, o.DBOrder, ts);
                    haveBias = true;
                } catch (const std::exception&) {
                    fail(o, ". Не найдены архивные значения bias на дату " + LabDateTimeText(ts), 8);
                    return rejectEntry(ef, o);
                }
            }
            if (history.empty())
                fail(o, ". Архивное значение переменной на дату и время лабораторного анализа пустое!", 7);
        }
    }
    // No history value: the reason shown says so, as the log does; an empty
    // window keeps its own reason, no history at all is no value at the
    // analysis time.
    if (history == kHistoryMarker)
        fail(o, ". Не найдено архивное значение переменной в базе данных",
             o.labupdatestatus == 40 ? o.labvalidationstatus : 6);
    if (o.labupdatestatus == 40 || o.labupdatestatus == 30)
        return rejectEntry(ef, o);

    // Letters, "NaN" or an infinity are no number to calibrate against.
    if (TryTextToNumber(history, number) && std::isfinite(number))
        haveNumber = true;
    else
        fail(o, ". Значение анализа в базе не является числом (" + history + ")", 9);
    if (haveNumber && haveBias) {
        CalibrateBias(ef, number, bias);
    } else {
        o.labupdatestatus = 40;
        o.labvalidationstatus = 9;
    }
    if (o.labupdatestatus == 40 || o.labupdatestatus == 30)
        return rejectEntry(ef, o);

    o.labupdatetime = o.labtime;
    o.lablastvalue = o.labvalue;
    o.labcalibrationoldval = number;
    o.labupdatestatus = 20;
    o.lableft = 0;
    // The entry is taken: the next steps must not validate it again.
    o.labupdaterequest = 0;
    return true;
}

void TEFHelper::CalibrateBias(TEF& ef, double h, double b)
{
    TVar& o = outputOf(ef);
    o.procvalue = o.labvalue;
    const double k = o.GetKalman();
    o.procaverage = (1 - k) * o.oldprocaverage + k * o.procvalue;

    const double hi = o.calibrationhilimit;
    const double lo = o.calibrationlolimit;
    const double lab = o.labvalue;
    const double p = o.procaverage;
    bool calibrate = false;
    double newBias = 0;
    if (o.calibrationstatus == 1) {
        if (h + hi < lab) {
            newBias = p - (h + hi - b);
            calibrate = true;
        } else if (h - lo > lab) {
            newBias = p - (h - lo - b);
            calibrate = true;
        }
    } else if (o.calibrationstatus == 2) {
        if (lab <= h - lo || lab >= h + hi) {
            newBias = p - (h - b);
            calibrate = true;
        }
    }
    o.SetInnovation(0);

    if (calibrate) {
        // A larger step is cut to the largest allowed one.
        const double limit = std::fabs(o.maxinnovationsize);
        const double next = std::fabs(newBias - b) <= limit ? newBias : newBias > b ? b + limit : b - limit;
        // No finite number is no bias a file holds: the one it has stays.
        if (std::isfinite(next))
            ef.c = next;
        o.oldvalue = o.procvalue;
        o.oldprocaverage = o.procaverage;
    } else {
        o.procvalue = o.oldvalue;
        o.procaverage = o.oldprocaverage;
        o.labupdatestatus = 30;
    }
}

bool TEFHelper::RecalcBias(TEF& ef)
{
    TVar& o = outputOf(ef);
    double sum = 0;
    for (std::int32_t i = 1; i <= ef.SlotCount(); ++i)
        sum += ef.InputValue(i) * ef.k[i];
    const double c = o.calcvalue - sum;
    // A bias that is no number is no setting a file holds.
    if (!std::isfinite(c))
        return false;
    ef.c = c;
    return true;
}

std::unique_ptr<TTimeValueList> TProcHelper::CallArchiveQuery(TProc& proc, std::int32_t id, const std::string& attr,
                                                              std::uint8_t mode, TDateTime from, TDateTime to)
{
    if (!proc.OnHistoryQuery)
        return nullptr;
    return proc.OnHistoryQuery(id, attr, mode, from, to);
}

} // namespace mivo
