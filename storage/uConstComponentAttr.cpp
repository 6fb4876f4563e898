/*
 * Holds the constant attribute descriptions of each component kind (application, processor, VS,
 * EF, RS, script and variable) as compile-time tables of name, caption, default value, value type
 * and access, with a roles code on variable rows. Lists of row numbers are built from these tables
 * by name lookup while compiling, so a name missing from its table stops the build. The variable
 * records are also turned into six-text rows with some per-row overrides, and the PV page lists
 * number those text rows, not the records. At run time, name lookups ignore ASCII case,
 * LinkAttrRecords gives record pointers for a component type, and PVGridRows filters a PV page
 * list by access and by a role's mask in PVRoleSets.
 */
#include "storage/uConstComponentAttr.h"

#include <algorithm>

namespace mivo {

namespace {

// Record tables name their rows through a Name member; the non-template overload below wins for
// TAttrTexts rows, whose name is text 0.
template <class T>
constexpr std::string_view nameOf(const T& row) { return row.Name; }
constexpr std::string_view nameOf(const TAttrTexts& row) { return row[0]; }

// Row number (from 1) of the name in the table; an unknown name stops the build.
template <class Table>
constexpr int rowOf(const Table& table, std::string_view name)
{
    for (size_t i = 0; i < table.size(); ++i)
        if (nameOf(table[i]) == name)
            return static_cast<int>(i) + 1;
    // In the constant evaluation of a constinit list, reaching this throw makes the initializer
    // non-constant, so an unknown name fails to compile rather than failing at run time.
    throw "unknown attribute name";
}

template <class Table, size_t N>
constexpr std::array<int, N> rowsOf(const Table& table, const std::array<std::string_view, N>& names)
{
    // Each name maps to its 1-based row. For example, RSLinkAttrs over kRSAttrs gives {1, 2, 4,
    // 5}, because Order at row 3 is not listed.
    std::array<int, N> rows{};
    for (size_t i = 0; i < N; ++i)
        rows[i] = rowOf(table, names[i]);
    return rows;
}

using SV = std::string_view;

// Records are name, caption, default text, value type and access; the value type picks the kind
// letter and the access the access letter below.
constexpr std::array<TAttrRecord, 5> kAppAttrs{{
    {"Name", "Имя приложения", "Приложение", 0, 1},
    {"Comment", "Комментарий", "", 0, 2},
    {"Status", "Статус приложения", "0", 3, 1},
    {"ActMode", "Действующий режим приложения", "1", 3, 2},
    {"AppID", "Оригинальный идентификатор приложения", "0", 1, 1},
}};

constexpr std::array<TAttrRecord, 38> kProcAttrs{{
    {"Name", "Имя процессора", "Процессор", 0, 1},
    {"Comment", "Комментарий", "", 0, 2},
    {"Status", "Статус процессора", "0", 3, 1},
    {"Order", "Порядковый номер", "0", 1, 0},
    {"ActMode", "Действующий режим процессора", "1", 3, 1},
    {"ReqMode", "Запрашиваемый режим процессора", "1", 3, 2},
    {"ProcID", "Оригинальный идентификатор процессора", "0", 1, 1},
    {"ProcPeriod", "Период пересчета процессора, мин", "1", 2, 1},
    {"ProcPeriodSteps", "Период пересчета процессора, в тактах", "1", 2, 2},
    {"PVOrderN", "Текущий порядковый номер переменных", "0", 1, 0},
    {"InitInnoToZero", "Флаг нулевой идентификации при загрузке н.у.", "True", 4, 2},
    {"VesCV", "Вес CV относительно MV при расчете управлений", "10", 2, 2},
    {"Penalty", "Штрафной коэффициент для расчета cost", "15", 2, 2},
    {"KPIPr", "Индикатор производительности", "0", 2, 1},
    {"ReCalcOn", "Флаг принудительного периодического пересчета MV с периодом timeReCalc", "False", 4, 2},
    {"EFN", "Колличество косвенных вычислений", "0", 1, 1},
    {"VSN", "Колличество наборов переменных", "0", 1, 1},
    {"TunN", "Колличество конфигураций", "0", 1, 1},
    {"RSN", "Колличество наборов правил", "0", 1, 1},
    {"MnemoN", "Колличество мнемосхем", "0", 1, 1},
    {"ScriptN", "Колличество скриптов", "0", 1, 1},
    {"PVN", "Колличество переменных", "0", 1, 1},
    {"ServerN", "Колличество серверов", "0", 1, 1},
    {"WDServerID", "Номер сервера связанного со сторожевым таймером процессора", "0", 1, 1},
    {"curAliveTime", "Текущее время ожидания сторожа процессора, в тактах", "0", 1, 1},
    {"IsAliveTag", "Тэг сторожа процессора на чтение", "", 0, 1},
    {"ItIsAliveTag", "Тэг сторожа процессора на запись", "", 0, 1},
    {"isAlive", "Значение сторожевого таймера процессора (запись)", "0", 1, 1},
    {"heIsAlive", "Значение сторожевого таймера процессора (чтение)", "0", 1, 1},
    {"AliveTime", "Предельное время ожиания связи с РСУ", "10", 1, 2},
    {"TimeStep", "", "1", 1, 0},
    {"ControlLimOut", "Колличество переменных вышедших за пределы", "0", 1, 1},
    {"ControlMode", "Режим управления", "0", 1, 1},
    {"OptDirectChanged", "Флаг изменения направления оптимизации косвенной переменной", "True", 4, 1},
    {"DBorder", "Индекс процессора в БД", "-1", 1, 1},
    {"ProcTimer", "Колличество тактов до просчета процессора", "1", 1, 1},
    {"timerWaitingActiveVS", "Счетчик ожидания активных наборов, в тактах", "0", 1, 2},
    {"lastTimeCalc", "Последнее время просчета процессора", "0", 2, 1},
}};

constexpr std::array<TAttrRecord, 16> kVSAttrs{{
    {"Name", "Имя набора", "Набор", 0, 1},
    {"Comment", "Комментарий", "", 0, 2},
    {"Status", "Статус набора", "0", 3, 1},
    {"Order", "Порядковый номер", "0", 1, 0},
    {"ActMode", "Действующий режим набора", "1", 3, 1},
    {"ReqMode", "Запрашиваемый режим набора", "1", 3, 2},
    {"VARN", "Колличество переменных", "0", 1, 1},
    {"CVN", "Колличество переменных CV", "0", 1, 1},
    {"MVN", "Колличество переменных MV", "0", 1, 1},
    {"DVN", "Колличество переменных DV", "0", 1, 1},
    {"POVN", "Колличество переменных POV", "0", 1, 1},
    {"UVN", "Колличество переменных UV", "0", 1, 1},
    {"KPIVS", "Индикатор производительности", "0", 2, 1},
    {"VSEssential", "Значимость набора", "0", 3, 2},
    {"DBorder", "Индекс набора в БД", "-1", 1, 0},
    {"timerWaitingVS", "Счетчик ожидания активных MV, в тактах", "0", 1, 1},
}};

constexpr std::array<TAttrRecord, 11> kEFAttrs{{
    {"Name", "Имя косвенного измерения", "EF", 0, 1},
    {"comment", "Комментарий", "", 0, 2},
    {"Status", "Статус набора", "0", 3, 1},
    {"Order", "Порядковый номер", "0", 1, 0},
    {"ActMode", "Действующий режим косв. измерения", "1", 3, 1},
    {"ReqMode", "Запрашиваемый режим косв. измерения", "1", 3, 2},
    {"OptimizationDirect", "Направление оптимизации", "0", 3, 2},
    {"OptimizationActive", "Режим оптимизации (включена/выключена)", "False", 4, 2},
    {"output", "Значение выхода", "0", 2, 1},
    {"PVNum", "Колличество переменных в модели", "0", 1, 1},
    {"DBorder", "Индекс косвенного измерения в БД", "-1", 1, 1},
}};

constexpr std::array<TAttrRecord, 5> kRSAttrs{{
    {"Name", "Имя косвенного измерения", "EF", 0, 1},
    {"comment", "Комментарий", "", 0, 2},
    {"Order", "Порядковый номер", "0", 1, 0},
    {"Active", "Режим работы", "0", 3, 2},
    {"NRule", "Колличество правил", "0", 1, 1},
}};

constexpr std::array<TAttrRecord, 3> kScriptAttrs{{
    {"Name", "Имя косвенного измерения", "EF", 0, 1},
    {"comment", "Комментарий", "", 0, 2},
    {"Order", "Порядковый номер", "0", 1, 0},
}};

// Each variable record is followed by its roles code, a digit that PVRoleSets tests bit by bit.
// Row numbers elsewhere count from 1 in this order, with name at row 1 and SSedge at row 108.
constexpr std::array<TAttrRecordVar, 108> kVarAttrs{{
    {{"name", "Имя переменной", "Var", 0, 1}, 6},
    {{"unitstr", "Ед. изм.", "", 0, 2}, 6},
    {{"comment", "Комментарий", "", 0, 2}, 6},
    {{"Order", "", "-1", 1, 0}, 6},
    {{"io", "Тип переменной", "B", 3, 2}, 6},
    {{"role", "Роль в системе", "UV", 3, 1}, 6},
    {{"EventType", "Событие", "0", 1, 1}, 6},
    {{"Hidden", "Скрытая переменная", "false", 4, 2}, 6},
    {{"value", "Значение параметра", "0", 2, 0}, 6},
    {{"ValueStatus", "Статус переменной", "Zero", 3, 1}, 6},
    {{"ProcValue", "Измеренное значение", "0", 2, 2}, 6},
    {{"CalcValue", "Рассчитанное значение", "0", 2, 1}, 3},
    {{"CorrValue", "Скорректированное значение", "0", 2, 1}, 1},
    {{"OldValue", "Предыдущее значение", "0", 2, 0}, 6},
    {{"SSvalue", "Установившееся значение", "0", 2, 1}, 3},
    {{"SV", "Задание (уставка)", "0", 2, 2}, 1},
    {{"FV", "Промежуточное значение", "0", 2, 0}, 1},
    {{"EV", "Ошибка регулирования", "0", 2, 1}, 1},
    {{"LimitMin", "Мин. предел", "-1000", 2, 2}, 3},
    {{"LimitMax", "Макс. предел", "1000", 2, 2}, 3},
    {{"SoftDeltaMin", "Мягкая граница снизу", "0", 2, 2}, 1},
    {{"SoftDeltaMax", "Мягкая граница сверху", "0", 2, 2}, 1},
    {{"limited", "Исп-ть ограничения", "true", 4, 2}, 3},
    {{"TrendMin", "Минимум для трендов", "0", 2, 0}, 6},
    {{"TrendMax", "Максимум для трендов", "100", 2, 0}, 6},
    {{"ControlMin", "Нижний предел для управления (скользящий)", "-1000", 2, 1}, 3},
    {{"ControlMax", "Верхний предел для управления (скользящий)", "1000", 2, 1}, 3},
    {{"ControlL", "Нижний предел для управления", "-1000", 2, 2}, 3},
    {{"ControlH", "Верхний предел для управления", "1000", 2, 2}, 3},
    {{"ValidHL", "Верхнее ограничение измеренного значения", "1000", 2, 2}, 4},
    {{"ValidLL", "Нижнее ограничение измеренного значения", "-1000", 2, 2}, 4},
    {{"move", "Приращение (для CV и MV)", "0", 2, 1}, 0},
    {{"MaxMoveUp", "Макс. приращение вверх (для MV и CV)", "100", 2, 2}, 3},
    {{"MaxMoveDown", "Макс. приращение вниз (для MV и CV)", "100", 2, 2}, 3},
    {{"MinMove", "Мин. приращение (для MV)", "0", 2, 2}, 0},
    {{"MoveControl", "Контролировать мин. приращения (для MV)", "false", 4, 2}, 0},
    {{"timeLimit", "Время для определения активности", "10000", 2, 2}, 1},
    {{"timeLimitLeft", "Оставшееся время", "10000", 2, 1}, 1},
    {{"predictionValue", "Прогноз на следующий шаг", "0", 2, 1}, 1},
    {{"predictionError", "Ошибка прогноза", "0", 2, 1}, 3},
    {{"predictionRaw", "Калиброванное прогнозное значение", "0", 2, 1}, 3},
    {{"innovation", "Смещение для прогноза", "0", 2, 1}, 1},
    {{"predictionControl", "Исп-ть прогноз", "false", 4, 2}, 3},
    {{"CalibrationMaxLimit", "Предел, при котором происходит калибровка", "100", 2, 1}, 1},
    {{"Kalman", "Коэффициент фильтра Калмана", "0.2", 2, 1}, 6},
    {{"CalibrationStatus", "Тип калибровки", "2", 3, 2}, 1},
    {{"calibrationHiLimitAction", "Clamp при превышении", "true", 4, 1}, 1},
    {{"calibrationLoLimitAction", "Clamp при снижении", "true", 4, 1}, 1},
    {{"calibrationHiLimit", "величина Clamp при превышении", "0.01", 2, 2}, 1},
    {{"calibrationLoLimit", "величина Clamp при снижении", "0.01", 2, 2}, 1},
    {{"maxInnovationSize", "максимальное значение смещения", "100", 2, 2}, 1},
    {{"average", "Скользящее среднее", "0", 2, 0}, 1},
    {{"averageTime", "Диапазон скольжения", "10", 1, 2}, 6},
    {{"AlarmH", "Выход за верхнюю уставку", "false", 4, 1}, 3},
    {{"AlarmL", "Выход за нижнюю уставку", "false", 4, 1}, 3},
    {{"ActMode", "Режим переменной (действующий)", "inactive", 3, 1}, 6},
    {{"ReqMode", "Режим переменной (запрос на изменение)", "inactive", 3, 2}, 6},
    {{"priority", "Приоритет при управлении (для MV)", "1", 2, 2}, 0},
    {{"priorityCV", "Приоритет контролируемой переменной (для CV)", "1", 2, 2}, 1},
    {{"xfactor", "X-фактор", "1", 2, 0}, 1},
    {{"tr", "Bремя регулирования, прогноз вывода на установившееся значение", "0", 2, 1}, 1},
    {{"deviationHi", "Максимальное допустимое изменение", "100", 2, 2}, 3},
    {{"deviationLow", "Минимальное необходимое изменение", "0", 2, 2}, 3},
    {{"validateTime", "Время ожидания возврата", "10000", 2, 2}, 3},
    {{"LabMode", "Режим обновления для лабораторных данных", "false", 4, 2}, 1},
    {{"LabPeriod", "Предельное ожидание нового обновления лабораторных данных", "10000", 2, 2}, 1},
    {{"LabLeft", "Ожидание нового обновления лабораторных данных", "0", 2, 1}, 1},
    {{"LabLastValue", "Последнее принятое лабораторное значение", "0", 2, 2}, 1},
    {{"LabTime", "Дата и время последнего обновления", "44562,0000115741", 2, 2}, 1},
    {{"AverageControl", "Расчет скользящего среднего", "false", 4, 0}, 1},
    {{"HLcontrol", "Контроль уст-ки по верхнему пределу", "false", 4, 0}, 6},
    {{"LLcontrol", "Контроль уст-ки по нижнему пределу", "false", 4, 0}, 6},
    {{"LimitStatus", "Статус работы тега по ограничениям", "Normal", 3, 0}, 6},
    {{"Trajectory", "Прогнозируемая траетория выхода MV и CV на заданный период", "", 5, 0}, 3},
    {{"WDStatus", "Состояние MV для сторожевого устройства", "Fail", 3, 0}, 0},
    {{"HealthStatus", "Состояние работоспособности тега", "false", 4, 1}, 6},
    {{"MVOutput", "Выходное значение управления из системы", "0", 2, 0}, 0},
    {{"OutputError", "Предел значения разницы управления из СУУТП и РСУ", "0", 2, 2}, 0},
    {{"OutputErrorAction", "Действие при превышения разницы управления в РСУ и СУУТП", "Ignore", 3, 2}, 0},
    {{"varStatus", "Состояние переменной после проверки", "off", 3, 1}, 6},
    {{"TimeFilter", "Постоянная времени фильтра для входного измерения (мин)", "0", 1, 0}, 1},
    {{"LabHiLimit", "Максимальное допустимое значение лабораторного анализа", "1000", 2, 2}, 1},
    {{"LabLoLimit", "Минимальное допустимое значение лабораторного анализа", "-1000", 2, 2}, 1},
    {{"LabValue", "Значение лабораторного анализа", "0", 2, 2}, 1},
    {{"LabUpdateStatus", "Режим обновления лабораторных данных:", "None", 3, 1}, 1},
    {{"CalibrationControl", "Флаг для отключения калибровки (игнорирование)", "True", 4, 2}, 1},
    {{"ServiceMode", "Состояние \"удаленная/локальная\" для АКТИВНОЙ MV ", "True", 4, 2}, 0},
    {{"LabValidationStatus", "Флаг указывает на неправильные значения для обновления лабораторных данных", "Ok", 3, 1}, 1},
    {{"LabUpdateRequest", "Флаг запроса на обновление лабораторных данных", "None", 3, 2}, 1},
    {{"FlagLimitDev", "Флаг выхода отклонения переменной за пределы", "false", 4, 0}, 1},
    {{"LabUpdateTime", "Время последнего принятого значения лабораторного анализа для ВА", "0", 0, 1}, 1},
    {{"OldCorrValue", "Предыдущее скорректированное значение", "0", 2, 1}, 1},
    {{"ProcAverage", "Предыдущее измеренное ср. значение", "0", 2, 1}, 1},
    {{"CalcAverage", "Среднее рассчитанное ср. значение", "0", 2, 1}, 3},
    {{"CorrAverage", "Среднее скорректированное ср. значение", "0", 2, 1}, 1},
    {{"OldProcAverage", "Предыдущее измеренное среднее", "0", 2, 1}, 1},
    {{"OldCalcAverage", "Предыдущее рассчитанное среднее", "0", 2, 1}, 3},
    {{"OldCorrAverage", "Предыдущее скорректированное среднее", "0", 2, 1}, 1},
    {{"SSdetected", "Идентифицирован установившийся режим", "0", 4, 1}, 1},
    {{"InitValue", "Начальное знечение", "0", 2, 2}, 6},
    {{"OptimizationDirect", "Условие оптимизации", "3", 1, 2}, 1},
    {{"Penalty", "Штраф за превышение пределов(для CV)", "10", 2, 2}, 1},
    {{"WDAction", "Действие в случае неисправности контура управления MV", "ShedMV", 3, 2}, 0},
    {{"DBOrder", "Порядковый номер для базы данных", "0", 1, 0}, 6},
    {{"timerFreze", "Таймер считающий заморозку переменной", "0", 1, 0}, 6},
    {{"timerAcceleration", "Таймер считающий ускорение переменной", "0", 1, 0}, 6},
    {{"LabCalibrationOldVal", "Значение ProcValue при калибровке Лаб.Анализов", "0", 2, 0}, 6},
    {{"SSedge", "Порог установившегося режима", "0.05", 2, 2}, 1},
}};

// Maps value types 0 to 5 onto the letters s, i, r, c, b and ar; any larger type falls back to
// "s".
constexpr SV kindLetter(std::uint8_t valueType)
{
    constexpr SV letters[] = {"s", "i", "r", "c", "b", "ar"};
    return valueType < 6 ? letters[valueType] : SV("s");
}

// Maps access 0, 1 and 2 onto h, r and a; PVGridRows shows only rows whose letter is r or a, and
// any other access falls back to "h".
constexpr SV accessLetter(std::uint8_t access)
{
    constexpr SV letters[] = {"h", "r", "a"};
    return access < 3 ? letters[access] : SV("h");
}

// Takes one character out of the digit string at the roles value; values of 10 or more become "6",
// whose bit is set in all four PVRoleSets masks.
constexpr SV rolesDigit(std::uint8_t roles) { return SV("0123456789").substr(roles < 10 ? roles : 6, 1); }

// The variable descriptions as texts for the variable page; they differ from
// the records in a few captions, letters and roles digits, and list the two
// laboratory limits low first.
constexpr std::array<TAttrTexts, 108> makeVarAttrTexts()
{
    // Text columns are 0 name, 1 caption, 2 default, 3 kind letter, 4 access letter and 5 roles
    // digit; the overrides below change single columns by 1-based row number.
    std::array<TAttrTexts, 108> t{};
    for (size_t i = 0; i < t.size(); ++i) {
        const TAttrRecordVar& r = kVarAttrs[i];
        t[i] = {r.Name, r.Caption, r.DefaultValue, kindLetter(r.ValueType), accessLetter(r.Access), rolesDigit(r.Roles)};
    }
    // Rows are given 1-based, to match the numbering of rowOf, so row(24) is TrendMin at index 23.
    auto row = [&t](int n) -> TAttrTexts& { return t[static_cast<size_t>(n - 1)]; };
    row(2)[1] = "Ед.изм.";
    row(21)[1] = "\"Мягкая\" граница снизу";
    row(22)[1] = "\"Мягкая\" граница сверху";
    // TrendMin and TrendMax (rows 24 and 25) become kind "h" and access "a", so PVGridRows can
    // show them although their records are hidden.
    row(24)[3] = "h";
    row(24)[4] = "a";
    row(25)[3] = "h";
    row(25)[4] = "a";
    // predictionError, predictionRaw and predictionControl get roles digit 1 instead of 3, which
    // narrows them from CV and MV to CV only.
    row(40)[5] = "1";
    row(41)[5] = "1";
    row(43)[5] = "1";
    // LabLastValue and LabTime (rows 68 and 69) become read-only, and LabTime's default becomes
    // "0".
    row(68)[4] = "r";
    row(69)[2] = "0";
    row(69)[4] = "r";
    // Swaps only name, caption and default of rows 82 and 83, so LabLoLimit is at row 82 in the
    // texts but at row 83 in VarAttrs. Kind, access and roles stay in place, and they are equal in
    // both records.
    for (size_t c = 0; c < 3; ++c) {
        const SV lo = row(83)[c];
        row(83)[c] = row(82)[c];
        row(82)[c] = lo;
    }
    // LabValue and LabUpdateRequest become read-only on the page, and OptimizationDirect (row 101)
    // shows kind "c" instead of the "i" its value type gives.
    row(84)[4] = "r";
    row(89)[4] = "r";
    row(101)[3] = "c";
    return t;
}

// Built once while compiling; the PV page lists below number rows of this array, which the swap
// makes different from VarAttrs.
constexpr std::array<TAttrTexts, 108> kVarAttrTexts = makeVarAttrTexts();

} // namespace

// The public tables are constinit copies of the private constexpr ones, so they hold their values
// before any dynamic initialization runs.
constinit const std::array<TAttrRecord, 5> AppAttrs = kAppAttrs;
constinit const std::array<TAttrRecord, 38> ProcAttrs = kProcAttrs;
constinit const std::array<TAttrRecord, 16> VSAttrs = kVSAttrs;
constinit const std::array<TAttrRecord, 11> EFAttrs = kEFAttrs;
constinit const std::array<TAttrRecord, 5> RSAttrs = kRSAttrs;
constinit const std::array<TAttrRecord, 3> ScriptAttrs = kScriptAttrs;
constinit const std::array<TAttrRecordVar, 108> VarAttrs = kVarAttrs;
constinit const std::array<TAttrTexts, 108> VarAttrTexts = kVarAttrTexts;

// Link lists hold 1-based row numbers into the record tables, in the order given here and not in
// table order; appendRows turns them into record pointers.
constinit const std::array<int, 23> ProcLinkAttrs = rowsOf(kProcAttrs, std::to_array<SV>({
    "Name", "Comment", "Status", "ActMode", "ReqMode", "ProcPeriodSteps", "VesCV", "Penalty",
    "KPIPr", "EFN", "VSN", "TunN", "RSN", "MnemoN", "ScriptN", "PVN", "ServerN", "curAliveTime",
    "isAlive", "heIsAlive", "AliveTime", "ControlMode", "timerWaitingActiveVS"}));

constinit const std::array<int, 14> VSLinkAttrs = rowsOf(kVSAttrs, std::to_array<SV>({
    "Name", "Comment", "Status", "ActMode", "ReqMode", "VARN", "CVN", "MVN", "DVN", "POVN", "UVN",
    "KPIVS", "VSEssential", "timerWaitingVS"}));

constinit const std::array<int, 9> EFLinkAttrs = rowsOf(kEFAttrs, std::to_array<SV>({
    "Name", "comment", "Status", "ActMode", "ReqMode", "OptimizationDirect", "OptimizationActive",
    "output", "PVNum"}));

constinit const std::array<int, 4> RSLinkAttrs = rowsOf(kRSAttrs, std::to_array<SV>({
    "Name", "comment", "Active", "NRule"}));

constinit const std::array<int, 2> ScriptLinkAttrs = rowsOf(kScriptAttrs, std::to_array<SV>({
    "Name", "comment"}));

// Numbers rows of VarAttrs, the records; the PV page lists below number rows of VarAttrTexts, so
// the two laboratory limits differ between them.
constinit const std::array<int, 85> VarLinkAttrs = rowsOf(kVarAttrs, std::to_array<SV>({
    "name", "comment", "unitstr", "ActMode", "ReqMode", "ProcValue", "CalcValue", "CorrValue",
    "SSvalue", "SV", "ControlMin", "ControlMax", "LabTime", "LabValue", "SoftDeltaMin",
    "SoftDeltaMax", "LimitMin", "LimitMax", "ValidLL", "ValidHL", "AlarmL", "AlarmH",
    "averageTime", "CalcAverage", "CalibrationControl", "calibrationHiLimit",
    "calibrationHiLimitAction", "calibrationLoLimit", "calibrationLoLimitAction",
    "CalibrationMaxLimit", "CalibrationStatus", "ControlH", "ControlL", "CorrAverage",
    "deviationHi", "deviationLow", "EV", "EventType", "HealthStatus", "Hidden", "InitValue",
    "innovation", "io", "Kalman", "LabHiLimit", "LabLastValue", "LabLeft", "LabLoLimit", "LabMode",
    "LabPeriod", "LabUpdateRequest", "LabUpdateStatus", "LabUpdateTime", "LabValidationStatus",
    "limited", "maxInnovationSize", "MaxMoveDown", "MaxMoveUp", "MinMove", "move", "MoveControl",
    "OldCalcAverage", "OldCorrAverage", "OldCorrValue", "OldProcAverage", "OptimizationDirect",
    "OutputError", "OutputErrorAction", "Penalty", "predictionControl", "predictionError",
    "predictionRaw", "predictionValue", "priority", "priorityCV", "ProcAverage", "role",
    "ServiceMode", "SSdetected", "timeLimit", "timeLimitLeft", "tr", "validateTime", "ValueStatus",
    "varStatus"}));

// A name missing from VarAttrTexts stops the build; LabLoLimit in PVLabAttrs resolves to row 82
// because of the swap.
constinit const std::array<int, 13> PVReviewAttrs = rowsOf(kVarAttrTexts, std::to_array<SV>({
    "name", "role", "ProcValue", "ProcAverage", "CalcValue", "CorrValue", "SSvalue", "ControlMin",
    "ControlMax", "ServiceMode", "varStatus", "HealthStatus", "tr"}));

constinit const std::array<int, 12> PVCheckAttrs = rowsOf(kVarAttrTexts, std::to_array<SV>({
    "ValidHL", "ValidLL", "EventType", "AlarmH", "AlarmL", "OutputError", "OutputErrorAction",
    "deviationHi", "deviationLow", "validateTime", "timeLimit", "timeLimitLeft"}));

constinit const std::array<int, 11> PVTunAttrs = rowsOf(kVarAttrTexts, std::to_array<SV>({
    "LimitMin", "LimitMax", "ControlL", "ControlH", "MaxMoveUp", "MaxMoveDown", "MinMove",
    "MoveControl", "SSedge", "averageTime", "Kalman"}));

constinit const std::array<int, 9> PVCalibrationAttrs = rowsOf(kVarAttrTexts, std::to_array<SV>({
    "predictionError", "predictionRaw", "innovation", "maxInnovationSize", "CalibrationStatus",
    "calibrationHiLimit", "calibrationLoLimit", "calibrationHiLimitAction",
    "calibrationLoLimitAction"}));

constinit const std::array<int, 10> PVLabAttrs = rowsOf(kVarAttrTexts, std::to_array<SV>({
    "LabMode", "LabPeriod", "LabLeft", "LabLoLimit", "LabHiLimit", "LabLastValue", "LabUpdateTime",
    "LabValue", "LabTime", "LabValidationStatus"}));

// Plain texts, spelled with their own capitalisation and not checked against any table at build
// time, unlike the row lists above.
constinit const std::array<std::string_view, 11> VarReadNames{
    "CalcValue", "ProcValue", "CorrValue", "SSValue", "ControlMin", "ControlMax", "Innovation",
    "LabValue", "LabTime", "ReqMode", "ActMode"};

constinit const std::array<std::string_view, 6> VarWriteNames{
    "ProcValue", "ControlMin", "ControlMax", "LabValue", "LabTime", "ReqMode"};

// Like the other Mask lists, these are texts with their own spelling, not looked up in ProcAttrs.
constinit const std::array<std::string_view, 28> MaskProcNames{
    "status", "orders", "ActMode", "ReqMode", "GoProc", "ProcPeriod", "ProcPeriodSteps", "EFN",
    "VSN", "TUNN", "PVN", "RSN", "MnemoN", "PVOrderN", "InitInNoToZero", "VesCV", "Penalty",
    "KPIPr", "RecalcOn", "ServerN", "OPCMode", "OPCRefresh", "IsAliveTag", "ItIsAliveTag",
    "IsAlive", "HeIsAlive", "AliveTime", "WDServerID"};

constinit const std::array<std::string_view, 12> MaskVSNames{
    "Orders", "ActMode", "ReqMode", "Status", "KPIVS", "Essential", "VarN", "CVN", "DVN", "MVN",
    "POVN", "UVN"};

constinit const std::array<std::string_view, 9> MaskEFNames{
    "Orders", "ActMode", "ReqMode", "Status", "PVNum", "C", "OutputOrder", "outputValue", "typ"};

constinit const std::array<std::string_view, 1> MaskRSNames{
    "ActMode"};

constinit const std::array<std::string_view, 3> MaskRuleNames{
    "ActMode", "ResultA", "ResultC"};

constinit const std::array<std::string_view, 101> MaskPVNames{
    "UnitStr", "Orders", "IO", "Role", "EventType", "Hidden", "ProcValue", "CalcValue",
    "CorrValue", "InitValue", "OldProcValue", "OldCalcValue", "OldCorrValue", "SSvalue",
    "ValueStatus", "SV", "EV", "Limited", "LimitMin", "LimitMax", "ValidHL", "ValidLL", "TrendMin",
    "TrendMax", "ControlL", "ControlH", "ControlMin", "ControlMax", "SoftDeltaMin", "SoftDeltaMax",
    "Move", "MaxMoveUp", "MaxMoveDown", "MinMove", "MoveControl", "TimeLimit", "TimeLimitLeft",
    "OptimizationDirect", "Penalty", "ProcAverage", "CalcAverage", "CorrAverage", "OldProcAverage",
    "OldCalcAverage", "OldCorrAverage", "AverageTime", "AlarmH", "AlarmL", "ActMode", "ReqMode",
    "Priority", "PriorityCV", "XFactor", "TR", "DeviationHi", "DeviationLow", "ValidateTime",
    "LabMode", "LabPeriod", "LabLeft", "LabLastValue", "LabTime", "CalibrationStatus",
    "PredictionValue", "PredictionError", "PredictionRaw", "SSdetected",
    "CalibrationHiLimitAction", "calibrationLoLimitAction", "calibrationHiLimit",
    "calibrationLoLimit", "innovation", "predictionControl", "calibrationMaxLimit", "KalmanSpeed",
    "MaxInnovationSize", "AverageControl", "HLcontrol", "LLcontrol", "LimitStatus", "WDStatus",
    "HealthStatus", "MVOutput", "OutputError", "OutputErrorAction", "varStatus", "TimeFilter",
    "LabHiLimit", "LabLoLimit", "LabValue", "LabUpdateTime", "LabUpdateStatus",
    "CalibrationControl", "ServiceMode", "LabValidationStatus", "LabUpdateRequest", "FlagLimitDev",
    "WDAction", "TimerAcceleration", "TimerFreze", "LabCalibrationOldVal"};
// Each byte is a mask over roles digits 0 to 6, in the order CV, MV, DV, then POV and UV together.
// For example, digit 3 has its bit in the CV and MV masks only, and digit 6 is in all four.
constinit const std::array<std::uint8_t, 4> PVRoleSets{
    (1u << 1) | (1u << 3) | (1u << 4) | (1u << 6), // CV
    (1u << 0) | (1u << 3) | (1u << 5) | (1u << 6), // MV
    (1u << 2) | (1u << 4) | (1u << 5) | (1u << 6), // DV
    (1u << 6),                                     // POV, UV
};

namespace {
// Equal length plus a case-insensitive compare of ASCII letters, so "comment" in EFAttrs matches
// "Comment"; non-ASCII bytes must be identical.
bool sameName(std::string_view a, std::string_view b)
{
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// Linear scan that returns the first row whose name matches, or nullptr when none does; the
// pointer refers into the static table.
template <class Table>
auto findIn(const Table& table, std::string_view name) -> const typename Table::value_type*
{
    for (const auto& r : table)
        if (sameName(r.Name, name))
            return &r;
    return nullptr;
}

template <class Table, size_t N>
void appendRows(std::vector<TPAttrRecord>& out, const Table& table, const std::array<int, N>& rows)
{
    // Converts each 1-based row to its element; the pointers stay valid for the whole run because
    // the tables are static.
    for (int row : rows)
        out.push_back(&table[static_cast<size_t>(row - 1)]);
}
} // namespace

TPAttrRecord FindAppAttr(std::string_view name) { return findIn(AppAttrs, name); }
TPAttrRecord FindProcAttr(std::string_view name) { return findIn(ProcAttrs, name); }
TPAttrRecord FindVSAttr(std::string_view name) { return findIn(VSAttrs, name); }
TPAttrRecord FindEFAttr(std::string_view name) { return findIn(EFAttrs, name); }
TPAttrRecord FindRSAttr(std::string_view name) { return findIn(RSAttrs, name); }
TPAttrRecord FindScriptAttr(std::string_view name) { return findIn(ScriptAttrs, name); }
const TAttrRecordVar* FindVarAttr(std::string_view name) { return findIn(VarAttrs, name); }

std::vector<TPAttrRecord> LinkAttrRecords(std::uint8_t componentType)
{
    std::vector<TPAttrRecord> out;
    // Types 0 and 5 both give the processor list, type 4 gives the variable records, and any
    // unknown type gives an empty vector.
    switch (componentType) {
    case 0:
    case 5: appendRows(out, ProcAttrs, ProcLinkAttrs); break;
    case 1: appendRows(out, VSAttrs, VSLinkAttrs); break;
    case 2: appendRows(out, EFAttrs, EFLinkAttrs); break;
    case 3: appendRows(out, RSAttrs, RSLinkAttrs); break;
    case 4: appendRows(out, VarAttrs, VarLinkAttrs); break;
    case 6: appendRows(out, ScriptAttrs, ScriptLinkAttrs); break;
    default: break;
    }
    return out;
}

bool PVRoleShows(std::uint8_t role, int rolesCode)
{
    // Codes outside 0 to 7 show nothing; 7 passes this test, but no mask sets bit 7, so it also
    // gives false.
    if (rolesCode < 0 || rolesCode > 7)
        return false;
    // Role 1 picks the CV mask, 2 MV and 3 DV; every other role, including 0, uses the POV and UV
    // mask, which holds bit 6 only.
    const size_t set = role == 1 ? 0 : role == 2 ? 1 : role == 3 ? 2 : 3;
    return (PVRoleSets[set] >> rolesCode) & 1u;
}

std::vector<int> PVGridRows(std::span<const int> list, std::uint8_t role)
{
    std::vector<int> rows;
    for (int row : list) {
        // Row numbers outside 1 to 108 are skipped rather than raised.
        if (row < 1 || row > static_cast<int>(VarAttrTexts.size()))
            continue;
        const TAttrTexts& t = VarAttrTexts[static_cast<size_t>(row - 1)];
        // Hidden rows (access "h") never appear; after the overrides, TrendMin and TrendMax are
        // shown.
        if (t[4] != "r" && t[4] != "a")
            continue;
        // Keeps only single-digit roles codes whose bit is set for the role. For example, with
        // PVLabAttrs, LabMode (access "a", roles "1") is kept for role 1 but dropped for role 2,
        // whose mask lacks bit 1.
        if (t[5].size() == 1 && PVRoleShows(role, t[5][0] - '0'))
            rows.push_back(row);
    }
    return rows;
}

} // namespace mivo
