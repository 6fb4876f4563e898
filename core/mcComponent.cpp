/*
 * Provides the base component class and the tables that turn codes into display texts and texts
 * back into codes. Text functions return the first matching entry or a fallback. Parsers compare
 * words without regard to letter case, and IsParserWord tells a listed word from a text that only
 * produced the parser's default. TMivoComponent keeps the name, Order numbers, modes and status
 * behind checked setters; each mode change runs through a Can… veto and then an On… hook. Outside
 * writes to attributes are checked against the table access, turned by readOutside into the text
 * the attribute's own conversion reads, and explained in refusal_ when they fail.
 */
#include "core/mcComponent.h"

#include "core/mcCreate.h"
#include "core/mcError.h"
#include "core/uUtils.h"
#include "core/sortgrid.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <span>
#include <utility>

namespace mivo {

namespace {

// Names and comments are cut with CutUtf8 to this limit.
constexpr std::size_t kTextMax = 255;

struct CodeText {
    std::uint8_t code;
    const char* text;
};

// Linear scan; the first entry with the code wins, and any unlisted code gives the fallback.
std::string textOf(std::initializer_list<CodeText> table, std::uint8_t code, const char* fallback)
{
    for (const auto& e : table)
        if (e.code == code)
            return e.text;
    return fallback;
}

// Lower-cases Latin and Cyrillic letters (for the parsers that compare all letters).
std::string lowerAll(const std::string& text)
{
    // ASCII letters are handled first. A two-byte UTF-8 sequence whose lead byte is 0xD0 is then
    // shifted into the lower-case range; sequences with any other lead are left alone. For
    // example, D0 90 becomes D0 B0, D0 A0 becomes D1 80, and D0 81 becomes D1 91.
    std::string r = asciiLower(text);
    for (std::size_t i = 0; i + 1 < r.size(); ++i) {
        auto b0 = static_cast<unsigned char>(r[i]);
        auto b1 = static_cast<unsigned char>(r[i + 1]);
        if (b0 != 0xD0)
            continue;
        if (b1 >= 0x90 && b1 <= 0x9F) { // А..П
            r[i + 1] = static_cast<char>(b1 + 0x20);
        } else if (b1 >= 0xA0 && b1 <= 0xAF) { // Р..Я
            r[i] = static_cast<char>(0xD1);
            r[i + 1] = static_cast<char>(b1 - 0x20);
        } else if (b1 >= 0x80 && b1 <= 0x8F) { // Ѐ..Џ, Ё among them
            r[i] = static_cast<char>(0xD1);
            r[i + 1] = static_cast<char>(b1 + 0x10);
        }
        // Skips the second byte of each pair that starts with 0xD0, whether or not it was changed,
        // so that byte is never read as a lead byte.
        ++i;
    }
    return r;
}

struct WordCode {
    const char* word;
    std::uint8_t code;
};

// The entry of the word, compared after lower-casing Latin letters only (or
// all letters when asked); nullptr when the table lists none.
const WordCode* findWord(std::span<const WordCode> table, const std::string& text, bool allLetters)
{
    // Both sides are lowered for each comparison, and the first entry in table order wins. An
    // empty text can match a table's empty word.
    const std::string key = allLetters ? lowerAll(text) : asciiLower(text);
    for (const auto& e : table)
        if ((allLetters ? lowerAll(e.word) : asciiLower(e.word)) == key)
            return &e;
    return nullptr;
}

std::uint8_t parseWord(std::span<const WordCode> table, const std::string& text, std::uint8_t fallback,
    bool allLetters = false)
{
    const WordCode* e = findWord(table, text, allLetters);
    return e ? e->code : fallback;
}

std::uint8_t parseWord(std::initializer_list<WordCode> table, const std::string& text, std::uint8_t fallback,
    bool allLetters = false)
{
    // The initializer list lives until the end of the full expression, so the span stays valid for
    // the whole call.
    return parseWord(std::span<const WordCode>(table.begin(), table.size()), text, fallback, allLetters);
}

bool inSet(std::initializer_list<std::uint8_t> set, std::uint8_t code)
{
    for (std::uint8_t c : set)
        if (c == code)
            return true;
    return false;
}

// The variable status texts, also the words its parser reads.
const WordCode kVarStatus[] = {
    {"Выключена", 0},
    {"Включена", 1},
    {"Включение", 2},
    {"Ok", 3},
    {"Нет связи со сторожем", 21},
    {"Инициализация", 22},
    {"Контур не готов к управлению", 23},
    {"Контур выключен оператором", 24},
    {"Ошибка сторожа: ошибка значения", 25},
    {"Контур готов к управлению", 26},
    {"Удаленное управление", 27},
    {"Ожидание управления", 28},
    {"Нет CV", 30},
    {"Низкая скорость", 31},
    {"Высокая скорость", 32},
    {"Нет MV", 33},
    {"Ошибка разницы значений", 34},
    {"Нет активных MV", 35},
    {"Отключена", 37},
    {"Выход за пределы(ожидание)", 38},
    {"Выход за пределы", 39},
    {"Запуск MV", 40},
    {"Ожидание CV", 41},
    {"Ошибка CV", 42},
    {"Плохое соединение", 43},
    {"Смещение на пределе", VarStatusFeedbackCut},
};

// Civil date of a TDateTime (days since 1899-12-30).
void dateOf(TDateTime t, int& year, int& month, int& day)
{
    // Days since 1970-01-01, then the proleptic Gregorian calendar.
    const long long z0 = static_cast<long long>(std::floor(t)) - 25569 + 719468;
    // Dividing z0 - 146096 rounds negative day counts down, so era is a floor division by 400-year
    // blocks of 146097 days.
    const long long era = (z0 >= 0 ? z0 : z0 - 146096) / 146097;
    const long long doe = z0 - era * 146097;
    // yoe is the year within the block, from 0 to 399; the three divisions remove the leap days of
    // the 4-, 100- and 400-year cycles.
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months are counted from March, so the leap day falls at the end of the year. For example,
    // doy 306 gives mp 10, which means day 1 of month 1.
    const long long mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // January and February come from the following March-based year, hence the extra 1.
    year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

std::u16string utf8ToUtf16(const std::string& s)
{
    std::u16string out;
    out.reserve(s.size());
    // The lead byte sets the sequence length. A bad lead byte, a truncated sequence or a bad
    // continuation byte each emit one U+FFFD and move on by a single byte, so the following bytes
    // are read again as leads.
    for (std::size_t i = 0; i < s.size();) {
        const auto b0 = static_cast<unsigned char>(s[i]);
        char32_t cp;
        std::size_t len;
        if (b0 < 0x80) {
            cp = b0;
            len = 1;
        } else if ((b0 & 0xE0) == 0xC0) {
            cp = b0 & 0x1F;
            len = 2;
        } else if ((b0 & 0xF0) == 0xE0) {
            cp = b0 & 0x0F;
            len = 3;
        } else if ((b0 & 0xF8) == 0xF0) {
            cp = b0 & 0x07;
            len = 4;
        } else {
            out += u'\uFFFD';
            ++i;
            continue;
        }
        bool ok = i + len <= s.size();
        for (std::size_t k = 1; ok && k < len; ++k) {
            const auto b = static_cast<unsigned char>(s[i + k]);
            if ((b & 0xC0) != 0x80)
                ok = false;
            else
                cp = (cp << 6) | (b & 0x3F);
        }
        if (!ok) {
            out += u'\uFFFD';
            ++i;
            continue;
        }
        i += len;
        // Code points above the 16-bit range become a surrogate pair. For 0x1F600, 0xF600 remains
        // after the subtraction, which gives the pair 0xD83D and 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

} // namespace

// ---- Constants ----

const TFormatSettings UIFormatSettings = {
    ' ', ',', '.', ':', "dd.MM.yyyy", "dd.MM.yyyy", "HH:mm:ss", "HH:mm:ss", "", "", "", 0, 0,
};

const std::array<const char*, 2> DateTimeAttrNames = {"labtime", "labupdatetime"};

const std::array<const char*, 12> ShortMonthNamesRu = {
    "янв", "фев", "мар", "апр", "май", "июн", "июл", "авг", "сен", "окт", "ноя", "дек"};
const std::array<const char*, 12> LongMonthNamesRu = {"Январь", "Февраль", "Март", "Апрель", "Май", "Июнь",
    "Июль", "Август", "Сентябрь", "Октябрь", "Ноябрь", "Декабрь"};
// Index 0 is Sunday in both day-name tables.
const std::array<const char*, 7> ShortDayNamesRu = {"Вс", "Пн", "Вт", "Ср", "Чт", "Пт", "Сб"};
const std::array<const char*, 7> LongDayNamesRu = {
    "воскресенье", "понедельник", "вторник", "среда", "четверг", "пятница", "суббота"};
const std::array<const char*, 12> ShortMonthNamesEn = {
    "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const std::array<const char*, 12> LongMonthNamesEn = {"January", "February", "March", "April", "May", "June",
    "July", "August", "September", "October", "November", "December"};
const std::array<const char*, 7> ShortDayNamesEn = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const std::array<const char*, 7> LongDayNamesEn = {
    "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// ---- Codes and texts ----

std::string ComponentTypeText(std::uint8_t type)
{
    // Also the default Name the component constructor gives each type. Any code not listed gives
    // an empty string.
    return textOf({{0, "Процессор"}, {1, "Набор переменных"}, {2, "Формула"}, {3, "Набор правил"},
                      {4, "Переменная"}, {5, "Приложение"}, {6, "Скрипт"}, {7, "Мнемосхема"},
                      {8, "Конфигурация"}, {255, "Неопределено"}},
        type, "");
}

std::string ModeText(std::uint8_t mode)
{
    return textOf({{0, "Активно"}, {1, "Неактивно"}, {2, "Наблюдение"}}, mode, "Undefined");
}

std::string ModeTextEn(std::uint8_t mode)
{
    return textOf({{0, "Active"}, {1, "Inactive"}, {2, "Standby"}}, mode, "Undefined");
}

// "1" is the only digit listed; "0" and "2" give 255.
const WordCode kModeWords[] = {
    {"Активно", 0}, {"Active", 0}, {"Неактивно", 1}, {"Inactive", 1}, {"1", 1}, {"Наблюдение", 2}, {"Standby", 2},
};

std::uint8_t ParseMode(const std::string& text) { return parseWord(kModeWords, text, 255); }

// Only active and inactive have texts, so standby gives an empty string.
std::string ActiveFlagText(std::uint8_t mode) { return textOf({{0, "Active"}, {1, "Inactive"}}, mode, ""); }

std::string VarRoleText(std::uint8_t role)
{
    return textOf({{0, "POV"}, {1, "CV"}, {2, "MV"}, {3, "DV"}, {4, "UV"}}, role, "-");
}

std::string VarRoleTextRu(std::uint8_t role)
{
    return textOf({{0, "POV"}, {1, "CV"}, {2, "MV"}, {3, "DV"}, {4, "Пользовательский"}}, role, "None");
}

const WordCode kVarRoleWords[] = {{"pov", 0}, {"cv", 1}, {"mv", 2}, {"dv", 3}, {"uv", 4}};

// An unknown word gives 0, the same code as "pov"; only IsParserWord tells the two cases apart.
std::uint8_t ParseVarRole(const std::string& text) { return parseWord(kVarRoleWords, text, 0); }

std::string VarIOText(std::uint8_t io)
{
    return textOf({{0, "B"}, {1, "Calc"}, {2, "Lab"}, {3, "EF"}, {4, "I"}, {5, "O"}}, io, "None");
}

// The empty word is listed, so an empty text parses as basic. IsParserWord still returns false for
// empty text.
const WordCode kVarIOWords[] = {
    {"basic", 0}, {"b", 0}, {"none", 0}, {"", 0}, {"calc", 1}, {"c", 1}, {"lab", 2}, {"l", 2}, {"ef", 3}, {"e", 3},
    {"input", 4}, {"i", 4}, {"output", 5}, {"o", 5},
};

std::uint8_t ParseVarIO(const std::string& text) { return parseWord(kVarIOWords, text, 0); }

std::string ValueStatusText(std::uint8_t code)
{
    return textOf({{0, "Zero"}, {1, "Norm"}, {2, "Inf"}, {3, "NaN"}}, code, "Norm");
}

const WordCode kValueStatusWords[] = {{"zero", 0}, {"inf", 2}, {"nan", 3}};

// "norm" is not listed, so it and any unknown text give 1 through the fallback.
std::uint8_t ParseValueStatus(const std::string& text) { return parseWord(kValueStatusWords, text, 1); }

std::string LimitStatusText(std::uint8_t code)
{
    return textOf({{0, "normal"}, {1, "hlexc"}, {2, "llexc"}, {3, "hhexc"}, {4, "lowexc"}}, code, "-");
}

const WordCode kLimitStatusWords[] = {{"normal", 0}, {"hlexc", 1}, {"llexc", 2}, {"hhexc", 3}, {"lowexc", 4}};

std::uint8_t ParseLimitStatus(const std::string& text) { return parseWord(kLimitStatusWords, text, 0); }

std::string WDStatusText(std::uint8_t code) { return textOf({{0, "Ok"}, {1, "Fail"}}, code, "-"); }

const WordCode kWDStatusWords[] = {{"ok", 0}};

// Every text other than "ok" gives 1, the failure code.
std::uint8_t ParseWDStatus(const std::string& text) { return parseWord(kWDStatusWords, text, 1); }

std::string OutputErrorActionText(std::uint8_t code)
{
    return textOf({{0, "Игнорировать"}, {1, "Отключить MV"}, {2, "Отключить набор переменных"},
                      {3, "Отключить контроллер"}},
        code, "-");
}

// Compared with Latin-only lower-casing, so these Cyrillic words must match in letter case.
const WordCode kOutputErrorActionWords[] = {
    {"Игнорировать", 0}, {"Отключить MV", 1}, {"Отключить набор переменных", 2}, {"Отключить контроллер", 3},
};

std::uint8_t ParseOutputErrorAction(const std::string& text) { return parseWord(kOutputErrorActionWords, text, 0); }

std::string WDActionText(std::uint8_t code)
{
    return textOf({{0, "Ignore"}, {1, "ShedMV"}, {2, "ShedController"}, {3, "ShedOS"}}, code, "-");
}

std::uint8_t ParseWDAction(const std::string& text)
{
    // An unknown word gives 1. This parser is not in kParserWords, so IsParserWord never counts
    // its words.
    return parseWord({{"ignore", 0}, {"shedmv", 1}, {"shedcontroller", 2}, {"shedos", 3}}, text, 1);
}

std::string LabModeText(bool automatic) { return automatic ? "Автоматический" : "Ручной"; }

bool ParseLabMode(const std::string& text)
{
    return parseWord({{"Auto", 1}, {"Автоматический", 1}, {"true", 1}}, text, 0) == 1;
}

std::string ServiceModeText(bool local) { return local ? "Локальная" : "Удаленная"; }

bool ParseServiceMode(const std::string& text)
{
    // Local is the default, and only the two remote words give false.
    return parseWord({{"Удаленная", 0}, {"Remote", 0}}, text, 1) == 1;
}

std::string LabUpdateStatusText(std::uint8_t code)
{
    // Code 0 shows as an empty text.
    return textOf({{0, ""}, {10, "Пройдена верифиция"}, {20, "Принято"}, {30, "Отклонено"},
                      {40, "Ошибка валидации"}},
        code, "-");
}

const WordCode kLabUpdateStatusWords[] = {
    {"none", 0}, {"verified", 10}, {"accepted", 20}, {"rejected", 30}, {"validationfail", 40},
};

std::uint8_t ParseLabUpdateStatus(const std::string& text) { return parseWord(kLabUpdateStatusWords, text, 0); }

std::string LabValidationStatusText(std::uint8_t code)
{
    return textOf({{0, "Проверка пройдена"}, {1, "Некорректное время анализа"},
                      {2, "Значение вне допустимых пределов"}, {3, "Повторный ввод анализа"},
                      {5, "Нет данных в базе за время наблюдения"}, {6, "Нет данных в базе на дату анализа"},
                      {7, "Нет данных в базе на дату анализа"}, {8, "Ошибка при работе с базой данных"},
                      {9, "Значение анализа в базе не является числом"}},
        code, "Неопределено");
}

// The words cover only codes 0 to 3, while the texts also cover codes 5 to 9. Any other text gives
// 255.
const WordCode kLabValidationStatusWords[] = {
    {"ok", 0}, {"sampletime", 1}, {"labvalue", 2}, {"sampletimeandlabvalue", 3},
};

std::uint8_t ParseLabValidationStatus(const std::string& text)
{
    return parseWord(kLabValidationStatusWords, text, 255);
}

std::string LabUpdateRequestText(std::uint8_t code)
{
    return textOf({{0, "None"}, {1, "Verify"}, {2, "Accept"}, {3, "Reject"}}, code, "-");
}

const WordCode kLabUpdateRequestWords[] = {{"none", 0}, {"verify", 1}, {"accept", 2}, {"reject", 3}};

std::uint8_t ParseLabUpdateRequest(const std::string& text) { return parseWord(kLabUpdateRequestWords, text, 0); }

std::string CalibrationStatusText(std::uint8_t code)
{
    return textOf({{0, "Без калибровки"}, {1, "По MinMax"}, {2, "По среднему"}, {3, "Для поточного изм."}}, code,
        "Без калибровки");
}

const WordCode kCalibrationStatusWords[] = {{"по minmax", 1}, {"по среднему", 2}, {"для поточного изм.", 3}};

std::uint8_t ParseCalibrationStatus(const std::string& text)
{
    // All letters are lowered, so the Cyrillic words match in any letter case. Code 0 has no word
    // and comes only from the fallback.
    return parseWord(kCalibrationStatusWords, text, 0, true);
}

std::string OptimizationDirectText(std::uint8_t code)
{
    return textOf(
        {{0, "без условий"}, {1, "по минимуму"}, {2, "по максимуму"}, {3, "в пределах"}, {4, "по уставке"}}, code,
        " ");
}

std::string OptimizationDirectTextEn(std::uint8_t code)
{
    return textOf({{0, "None"}, {1, "MIN"}, {2, "MAX"}, {3, "LIM"}, {4, "SV"}}, code, " ");
}

// Each code also accepts its digit.
const WordCode kOptimizationDirectWords[] = {
    {"без условий", 0}, {"None", 0}, {"0", 0}, {"по минимуму", 1}, {"MIN", 1}, {"1", 1}, {"по максимуму", 2},
    {"MAX", 2}, {"2", 2}, {"в пределах", 3}, {"LIM", 3}, {"3", 3}, {"по уставке", 4}, {"SV", 4}, {"4", 4},
};

std::uint8_t ParseOptimizationDirect(const std::string& text) { return parseWord(kOptimizationDirectWords, text, 0); }

std::string OptimizationDirectShortText(std::uint8_t code)
{
    // Codes 0 and 4, and any code not listed, all show the same fallback text.
    return textOf({{1, "минимум"}, {2, "максимум"}, {3, "Lim"}}, code, "не оптимизировать");
}

std::uint8_t ParseOptimizationDirectShort(const std::string& text)
{
    return parseWord({{"минимум", 1}, {"i", 1}, {"максимум", 2}, {"o", 2}, {"lim", 3}, {"", 3}}, text, 0, true);
}

std::string ControlModeText(std::uint8_t code) { return textOf({{0, "MAN"}, {1, "AUT"}}, code, "None"); }

const WordCode kControlModeWords[] = {{"man", 0}, {"aut", 1}};

// An unknown word gives 4, which ControlModeText shows as "None".
std::uint8_t ParseControlMode(const std::string& text) { return parseWord(kControlModeWords, text, 4); }

std::string ManAutText(std::uint8_t code) { return textOf({{0, "MAN"}, {1, "AUT"}, {200, "Error"}}, code, ""); }

std::uint8_t ParseManAut(const std::string& text)
{
    // 200 is the error code, shown as "Error" by ManAutText.
    return parseWord({{"man", 0}, {"aut", 1}}, text, 200, true);
}

std::string YesNoText(std::uint8_t code) { return textOf({{0, "Нет"}, {1, "Да"}, {200, "-"}}, code, ""); }

std::string YesNoTextEn(std::uint8_t code) { return textOf({{0, "No"}, {1, "Yes"}, {200, "-"}}, code, ""); }

const WordCode kYesNoWords[] = {{"Да", 1}, {"Yes", 1}, {"Нет", 0}, {"No", 0}};

// An unknown word gives 200, which YesNoText shows as "-".
std::uint8_t ParseYesNo(const std::string& text) { return parseWord(kYesNoWords, text, 200, true); }

std::string BoolYesNoText(bool b) { return b ? "Да" : "Нет"; }

// Exact match only: case-sensitive and without trimming.
bool IsYesText(const std::string& text) { return text == "Да"; }

std::string BoolDigitText(bool b) { return b ? "1" : "0"; }

std::string AutoManualText(bool automatic) { return automatic ? "Автоматический" : "Ручной"; }

bool ParseAutoManual(const std::string& text)
{
    return parseWord({{"Manual", 0}, {"Ручной", 0}, {"Auto", 1}, {"Автоматический", 1}}, text, 0, true) == 1;
}

TAttrKind ParseAttrKind(const std::string& text)
{
    // An unknown word gives 0, the same kind as "s".
    return parseWord({{"s", 0}, {"i", 1}, {"r", 2}, {"b", 3}, {"c", 4}, {"ar", 5}}, text, 0);
}

std::string NodeKindText(std::uint8_t kind)
{
    return textOf({{2, "Processor"}, {3, "VariableSet (VS)"}, {13, "Vars&Links"}, {21, "Estimator (EST)"}}, kind,
        "");
}

std::string ServerKindText(std::uint8_t kind) { return textOf({{1, "DA"}, {2, "UA"}, {3, "MQTT"}}, kind, "-"); }

std::uint8_t ParseServerKind(const std::string& text)
{
    // An unknown word gives 0, which ServerKindText shows as "-".
    return parseWord({{"da", 1}, {"ua", 2}, {"mqtt", 3}}, text, 0);
}

std::string LinkDirectionText(std::uint8_t dir)
{
    return textOf({{0, "Запись в OPC"}, {1, "Чтение из OPC"}, {2, "Чтение из аттрибута"}}, dir,
        "Неизвестное направление!");
}

std::string LinkQualityText(std::uint8_t quality)
{
    return textOf({{0, "В порядке"}, {1, "Плохое качество"}, {2, "Не работает"}}, quality, "Неопределено");
}

// ---- Status texts and classes ----

std::string AppStatusText(std::uint8_t code)
{
    // Codes 0, 1 and 2 are the statuses TApp sets on inactive, active and standby.
    return textOf({{0, "Выключено"}, {1, "Включено"}, {2, "Наблюдение"}}, code, "Неопределено");
}

std::string ProcStatusText(std::uint8_t code)
{
    return textOf({{0, "Выключен"}, {1, "Включен"}, {2, "Нет активных наборов!"}, {3, "Ожидание сторожа процессора"},
                      {4, "Ошибка сторожа процессора!"}, {5, "Отключен по значимости набора"},
                      {6, "Отключен по сторожевому таймеру MV"}, {7, "Нет соединения"}},
        code, "Неопределено");
}

std::string VarSetStatusText(std::uint8_t code)
{
    return textOf(
        {{0, "Выключен"}, {1, "Включен"}, {2, "Нет активных MV!"}, {3, "Отключен по значимости перменной!"}}, code,
        "Неопределено");
}

std::string EFStatusText(std::uint8_t code)
{
    return textOf({{0, "Выключено"}, {1, "Включены не все переменные"}, {10, "Нормальная работа"},
                      {11, "Включены не все переменные"},
                      {12, "Выключен по пределу ожидания лабораторного анализа"}},
        code, "Неопределено");
}

std::string VarStatusText(std::uint8_t code)
{
    // The text is prefixed with its code, so code 3 gives "(3) Ok". ParseVarStatus reads only the
    // bare word, not this prefixed form.
    for (const auto& e : kVarStatus)
        if (e.code == code)
            return "(" + std::to_string(code) + ") " + e.word;
    return "Состояние не определено";
}

std::string TuneStatusText(std::uint8_t code)
{
    return textOf({{0, "Выключено"}, {1, "Включено"}, {2, "Исключена из расчёта: нет набора переменных процессора"},
                      {3, "Исключена из расчёта: нет переменных процессора"}},
        code, "Неопределено");
}

std::string GenericStatusText(std::uint8_t code)
{
    return textOf({{0, "Выключено"}, {1, "Включено"}}, code, "Неопределено");
}

std::uint8_t ParseVarStatus(const std::string& text) { return parseWord(kVarStatus, text, 0); }

namespace {

// The words each choice parser lists, to tell a word it knows from a text
// that only gives its default code.
struct ParserWords {
    std::uint8_t (*parse)(const std::string&);
    std::span<const WordCode> words;
    // Must match the flag the parser itself passes to parseWord, or IsParserWord and the parser
    // would compare words differently.
    bool allLetters;
};

// IsParserWord finds an entry by comparing function pointers. A parser not listed here never
// counts any word as its own.
const ParserWords kParserWords[] = {
    {ParseMode, kModeWords, false},
    {ParseVarRole, kVarRoleWords, false},
    {ParseVarIO, kVarIOWords, false},
    {ParseValueStatus, kValueStatusWords, false},
    {ParseLimitStatus, kLimitStatusWords, false},
    {ParseWDStatus, kWDStatusWords, false},
    {ParseOutputErrorAction, kOutputErrorActionWords, false},
    {ParseLabUpdateStatus, kLabUpdateStatusWords, false},
    {ParseLabValidationStatus, kLabValidationStatusWords, false},
    {ParseLabUpdateRequest, kLabUpdateRequestWords, false},
    {ParseCalibrationStatus, kCalibrationStatusWords, true},
    {ParseOptimizationDirect, kOptimizationDirectWords, false},
    {ParseControlMode, kControlModeWords, false},
    {ParseYesNo, kYesNoWords, true},
    {ParseVarStatus, kVarStatus, false},
};

} // namespace

bool IsParserWord(std::uint8_t (*parse)(const std::string&), const std::string& text)
{
    // Empty text is never a parser word, even where a table lists "".
    if (text.empty())
        return false;
    for (const ParserWords& p : kParserWords)
        if (p.parse == parse)
            return findWord(p.words, text, p.allLetters) != nullptr;
    return false;
}

bool IsVarStatusNormal(std::uint8_t c) { return inSet({0, 1, 2, 3, 27}, c); }
bool IsVarStatusInfo(std::uint8_t c) { return inSet({22, 26}, c); }
bool IsVarStatusWarning(std::uint8_t c) { return inSet({21, 31, 32, 34, 38, 42, VarStatusFeedbackCut}, c); }
bool IsVarStatusError(std::uint8_t c) { return inSet({23, 24, 25, 30, 33, 39}, c); }
bool IsVarStatusKept(std::uint8_t c) { return inSet({21, 22, 23, 24, 25, 26, 30, 33, 39}, c); }
bool IsVarSetStatusNormal(std::uint8_t c) { return inSet({0, 1}, c); }
bool IsVarSetStatusInfo(std::uint8_t c) { return inSet({3}, c); }
// A class that lists only 255 holds no code that the status texts name.
bool IsVarSetStatusWarning(std::uint8_t c) { return inSet({255}, c); }
bool IsVarSetStatusError(std::uint8_t c) { return inSet({2}, c); }
bool IsVarSetStatusKept(std::uint8_t c) { return inSet({2, 3}, c); }
bool IsEFStatusNormal(std::uint8_t c) { return inSet({0, 10}, c); }
bool IsEFStatusInfo(std::uint8_t c) { return inSet({255}, c); }
bool IsEFStatusWarning(std::uint8_t c) { return inSet({11}, c); }
bool IsEFStatusError(std::uint8_t c) { return inSet({1}, c); }
bool IsEFStatusKept(std::uint8_t c) { return inSet({1, 12}, c); }
bool IsProcStatusNormal(std::uint8_t c) { return inSet({0, 1}, c); }
bool IsProcStatusInfo(std::uint8_t c) { return inSet({5, 6}, c); }
bool IsProcStatusWarning(std::uint8_t c) { return inSet({3}, c); }
bool IsProcStatusError(std::uint8_t c) { return inSet({2, 4, 7}, c); }
// TApp keeps these processor statuses when it deactivates its processors.
bool IsProcStatusKept(std::uint8_t c) { return inSet({2, 4, 5, 6, 7}, c); }
bool IsAppStatusNormal(std::uint8_t c) { return inSet({0, 1, 2}, c); }
bool IsAppStatusInfo(std::uint8_t c) { return inSet({255}, c); }
bool IsAppStatusWarning(std::uint8_t c) { return inSet({255}, c); }
bool IsAppStatusError(std::uint8_t c) { return inSet({255}, c); }
bool IsAppStatusKept(std::uint8_t c) { return inSet({255}, c); }

// ---- Other routines ----

bool IsZero(double x) { return std::fabs(static_cast<long double>(x)) < 1e-6L; }

std::string DateStampText()
{
    int year = 0;
    int month = 0;
    int day = 0;
    dateOf(runtime().now(), year, month, day);
    // Pads to two digits, so month 3 gives "03"; the year is used as it is, giving a text of the
    // form yyyymmdd.
    auto run = [](int n) { return n < 10 ? "0" + std::to_string(n) : std::to_string(n); };
    return run(year) + run(month) + run(day);
}

std::string CoreVersionText() { return "1.4." + std::to_string(40218); }

std::string CoreVersionTextHex()
{
    static const char hex[] = "0123456789ABCDEF";
    std::string digits;
    unsigned n = 10098;
    do {
        digits += hex[n % 16]; // least significant first
        n /= 16;
    } while (n > 0);
    return "1.4." + digits;
}

bool IsIdentStart(const std::string& text)
{
    if (text.empty())
        return false;
    const char c = text[0];
    // ASCII only, so a digit or any non-ASCII first character is rejected.
    return c == '$' || c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// ---- The component ----

TMivoComponent::TMivoComponent(TComponentType type, TMivoComponent* parent)
    : ComponentType(type), Parent(parent)
{
    // Codes above ctTune are rejected, except ctUndefined.
    if (type > ctTune && type != ctUndefined)
        throw EMivoError("Ошибка: задан несуществующий тип компонента в конструкторе");
    Name = ComponentTypeText(type);
    bool parentFits;
    // Parent rules: a processor must sit under an application, an application must have no parent,
    // and every other type, undefined included, must sit under a processor. A failed check throws
    // from the constructor, so no object is created.
    switch (type) {
    case ctProc:
        parentFits = parent && parent->ComponentType == ctApp;
        break;
    case ctApp:
        parentFits = parent == nullptr;
        break;
    default:
        parentFits = parent && parent->ComponentType == ctProc;
        break;
    }
    if (!parentFits)
        throw EMivoError("Ошибка: в конструтор компонента " + Name + " передан некорректный родительский класс");
}

TMivoComponent::~TMivoComponent() { Parent = nullptr; }

void TMivoComponent::SetName(const std::string& text)
{
    // Cut to kTextMax with CutUtf8, and assigned only when the result differs.
    const std::string cut = CutUtf8(text, kTextMax);
    if (cut != Name)
        Name = cut;
}

void TMivoComponent::SetComment(const std::string& text)
{
    const std::string cut = CutUtf8(text, kTextMax);
    if (cut != Comment)
        Comment = cut;
}

void TMivoComponent::SetStatus(std::uint8_t code)
{
    if (code != Status)
        Status = code;
}

void TMivoComponent::SetOrder(std::int32_t n)
{
    // -1 is the only accepted negative value and marks a component without a number. An
    // application may hold only 0.
    if (ComponentType == ctUndefined)
        throw EMivoError("Ошибка: попытка задать порядковый номер для компонента неопределенного типа " + Name);
    if (ComponentType == ctApp && n != 0)
        throw EMivoError("Ошибка: попытка задать отличный от нуля порядковый номер приложения " + Name);
    if (n < -1)
        throw EMivoError("Ошибка: попытка задать отрицательный порядковый номер компонента " + Name);
    Order = n;
}

void TMivoComponent::SetDBOrder(std::int32_t n)
{
    // Unlike SetOrder, this has no rule for applications.
    if (ComponentType == ctUndefined)
        throw EMivoError(
            "Ошибка: попытка задать порядковый номер для компонента неопределенного типа " + Name + " в базе данных");
    if (n < -1)
        throw EMivoError("Ошибка: попытка задать отрицательный порядковый номер компонента " + Name + " в базе данных");
    DBOrder = n;
}

std::string TMivoComponent::ActModeText() const { return ModeText(ActMode); }

std::string TMivoComponent::ReqModeText() const { return ModeText(ReqMode); }

std::string TMivoComponent::StatusText() const
{
    // Types without their own table, such as rule sets and scripts, use the generic texts.
    switch (ComponentType) {
    case ctProc:
        return ProcStatusText(Status);
    case ctVarSet:
        return VarSetStatusText(Status);
    case ctEF:
        return EFStatusText(Status);
    case ctVar:
        return VarStatusText(Status);
    case ctApp:
        return AppStatusText(Status);
    case ctTune:
        return TuneStatusText(Status);
    default:
        return GenericStatusText(Status);
    }
}

bool TMivoComponent::IsModeAllowed(TComponentMode mode) const
{
    // Standby is open only to processors and applications.
    if (ComponentType == ctProc || ComponentType == ctApp)
        return mode == cmActive || mode == cmInactive || mode == cmStandby;
    return mode == cmActive || mode == cmInactive;
}

void TMivoComponent::CanSetActMode(TComponentMode mode, bool& allowed) { allowed = IsModeAllowed(mode); }

void TMivoComponent::CanSetReqMode(TComponentMode mode, bool& allowed) { allowed = IsModeAllowed(mode); }

void TMivoComponent::OnActModeChanged(TComponentMode) {}

void TMivoComponent::OnReqModeChanged(TComponentMode mode)
{
    // An inactive request stops the component at once. Other requests wait for whoever copies
    // ReqMode into ActMode.
    if (mode == cmInactive)
        SetActMode(cmInactive);
}

void TMivoComponent::SetActMode(TComponentMode mode)
{
    // The same mode or a mode this type does not allow returns before the veto hook runs.
    if (mode == ActMode || !IsModeAllowed(mode))
        return;
    bool allowed = false;
    CanSetActMode(mode, allowed);
    if (!allowed)
        return;
    // The mode is stored before the hook runs, so the hook and anything it calls already see the
    // new mode.
    ActMode = mode;
    OnActModeChanged(ActMode);
}

void TMivoComponent::SetReqMode(TComponentMode mode)
{
    if (mode == ReqMode || !IsModeAllowed(mode))
        return;
    bool allowed = false;
    CanSetReqMode(mode, allowed);
    if (!allowed)
        return;
    ReqMode = mode;
    OnReqModeChanged(ReqMode);
}

// Skips both the checks and the hooks.
void TMivoComponent::ForceActive() { ActMode = ReqMode = cmActive; }

void TMivoComponent::ForceInactive() { ActMode = ReqMode = cmInactive; }

void TMivoComponent::SetAttr(const std::string& name, const std::string& value)
{
    // A component without an attribute table ignores writes without error.
    if (const TAttrKeysBase* keys = AttrKeys())
        keys->Set(*this, name, value);
}

void TMivoComponent::FillAttrRows(TAttrEditor& table)
{
    // Rows are numbered from 1 to Count inclusive.
    for (int row = 1; row <= table.Count(); ++row)
        table.SetValue(row, GetAttrText(table.GetParamName(row)));
}

void TMivoComponent::ApplyAttrRows(const TAttrEditor& table)
{
    for (int row = 1; row <= table.Count(); ++row) {
        std::string name;
        std::string value;
        char access = ' ';
        table.GetRow(row, name, value, access);
        // Only rows marked 'w' or 'a' are written back; every other row is skipped.
        if (access == 'w' || access == 'a')
            SetAttr(name, value);
    }
}

std::string TMivoComponent::GetAttrText(const std::string& name)
{
    const TAttrKeysBase* keys = AttrKeys();
    // Without an attribute table, text reads give "null" and number reads give 0.
    return keys ? keys->Text(*this, name) : "null";
}

std::string TMivoComponent::GetAttrValue(const std::string& name)
{
    const TAttrKeysBase* keys = AttrKeys();
    return keys ? keys->Value(*this, name) : "null";
}

double TMivoComponent::GetAttrFloat(const std::string& name)
{
    const TAttrKeysBase* keys = AttrKeys();
    return keys ? keys->Float(*this, name) : 0.0;
}

std::vector<std::string> TMivoComponent::DeclaredAttrKeys() const
{
    const TAttrKeysBase* keys = AttrKeys();
    return keys ? keys->Keys() : std::vector<std::string>{};
}

std::u16string TMivoComponent::GetAttrValueWide(const std::string& name) { return utf8ToUtf16(GetAttrValue(name)); }

// The tables belong to the runtime. Applications, scripts and other types have none.
TAttrEditor* AttrTableOf(std::uint8_t kind)
{
    Runtime& rt = runtime();
    switch (kind) {
    case ctProc:
        return rt.ProcAttrTable.get();
    case ctVarSet:
        return rt.VSAttrTable.get();
    case ctEF:
        return rt.EFAttrTable.get();
    case ctRuleSet:
        return rt.RSAttrTable.get();
    case ctVar:
        return rt.VarAttrTable.get();
    default:
        return nullptr;
    }
}

char TMivoComponent::tableAccess(const std::string& name) const
{
    switch (ComponentType) {
    case ctProc:
    case ctVarSet:
    case ctEF:
    case ctRuleSet:
    // When the type's table is missing, access is ' '.
    case ctVar: {
        const TAttrEditor* table = AttrTableOf(ComponentType);
        return table ? table->GetAccessByName(name) : ' ';
    }
    case ctApp:
    case ctScript:
        // Applications and scripts accept every attribute; the remaining types accept none (0).
        return 'a';
    default:
        return 0; // configurations, diagrams, undefined kinds
    }
}

namespace {

std::string trimBlanks(const std::string& text)
{
    // Only spaces and tabs are trimmed. A text made only of them becomes empty.
    const std::size_t b = text.find_first_not_of(" \t");
    if (b == std::string::npos)
        return {};
    return text.substr(b, text.find_last_not_of(" \t") - b + 1);
}

// NoNumber comes only from a run-state form whose text is not a number.
enum class Outside : std::uint8_t { Fits, NoNumber, Refused };

// The pieces of a list apart at blanks and tabs.
std::vector<std::string> listPieces(const std::string& text)
{
    std::vector<std::string> pieces;
    std::size_t from = 0;
    while ((from = text.find_first_not_of(" \t", from)) != std::string::npos) {
        // find_first_of gives npos after the last piece, and min turns that into the end of the
        // text. For example, "1  2\t3" splits into "1", "2" and "3".
        const std::size_t end = std::min(text.find_first_of(" \t", from), text.size());
        pieces.push_back(text.substr(from, end - from));
        from = end;
    }
    return pieces;
}

// A list as the list keys write it back, each entry its number's text, or
// false with why it is none.
bool readList(const TAttrForm& form, const std::string& text, std::string& normal, std::string& why)
{
    const std::vector<std::string> pieces = listPieces(text);
    // The count is checked before any piece is read.
    if (pieces.size() > static_cast<std::size_t>(VectorHigh)) {
        why = "содержит больше " + IntToText(VectorHigh) + " чисел";
        return false;
    }
    // why is set in advance so every later false return carries it, including the one for an empty
    // list.
    why = form.kind == TAttrForm::WholeList ? "не список целых чисел не меньше 0" : "не список чисел";
    if (pieces.empty())
        return false;
    // Each entry is followed by a space, so "1 2" in a whole list becomes "1 2 ".
    normal.clear();
    for (const std::string& piece : pieces) {
        double x = 0.0;
        std::int32_t n = 0;
        if (form.kind == TAttrForm::NumberList && TryNumberText(piece, x))
            normal += FloatToValueText(x) + ' ';
        else if (form.kind == TAttrForm::WholeList && TryWholeText(piece, n) && n >= 0)
            normal += IntToText(n) + ' ';
        else
            return false;
    }
    return true;
}

// A text from outside read by the form; a fitting one comes back as the text
// the attribute's own conversion reads as that same value, a refused one
// with why when the form's own words do not say it.
Outside readOutside(const TAttrForm& form, const std::string& text, std::string& normal, std::string& why)
{
    switch (form.kind) {
    case TAttrForm::Number:
    case TAttrForm::RunState: {
        double x = 0.0;
        // Number texts are read untrimmed; whole numbers below are trimmed first.
        if (TryNumberText(text, x)) {
            normal = FloatToValueText(x);
            return Outside::Fits;
        }
        return form.kind == TAttrForm::RunState ? Outside::NoNumber : Outside::Refused;
    }
    case TAttrForm::Whole: {
        std::int32_t n = 0;
        if (!TryWholeText(trimBlanks(text), n))
            return Outside::Refused;
        // Bounds are inclusive. With lo 0 and hi 10, "12" is refused with its own reason.
        if (n < form.lo || n > form.hi) {
            why = "вне пределов значений атрибута";
            return Outside::Refused;
        }
        normal = IntToText(n);
        return Outside::Fits;
    }
    case TAttrForm::Flag: {
        bool b = false;
        if (!ReadFlagText(form, text, b))
            return Outside::Refused;
        normal = BoolDigitText(b);
        return Outside::Fits;
    }
    case TAttrForm::Choice: {
        std::uint8_t code = 0;
        if (!ReadChoiceText(form, text, code))
            return Outside::Refused;
        // A choice is written as its code digits, so code 3 becomes "3".
        normal = IntToText(code);
        return Outside::Fits;
    }
    case TAttrForm::NumberList:
    case TAttrForm::WholeList:
        return readList(form, text, normal, why) ? Outside::Fits : Outside::Refused;
    case TAttrForm::Any:
        // A text that no file can hold would fail every later save.
        if (!IsUtf8(text)) {
            why = "не текст в кодировке UTF-8";
            return Outside::Refused;
        }
        // Text that passes the UTF-8 check falls through and is kept unchanged.
        break;
    }
    normal = text;
    return Outside::Fits;
}

// A text of a sign and decimal digits; the number it holds, kept to 256 when
// larger than a code.
bool decimalCode(const std::string& text, int& n)
{
    // Callers must pass non-empty text. ReadChoiceText checks this first.
    std::size_t i = text.front() == '+' || text.front() == '-' ? 1 : 0;
    if (i == text.size())
        return false;
    n = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        // Saturates at 256, so any value above 255 is refused. For example, "1000" runs 1, 10, 100
        // and then stops at 256.
        n = std::min(n * 10 + (text[i] - '0'), 256);
    }
    // Any negative number other than zero becomes -1; "-0" stays 0.
    if (text.front() == '-' && n != 0)
        n = -1;
    return true;
}

// Code 255 is no choice's: the text a choice shows for it is the text of
// every code without one. A code sharing that text is a choice when it is
// the code its parser reads that text as.
bool isChoice(const TAttrForm& form, std::uint8_t code)
{
    if (code == 255)
        return false;
    const std::string shown = form.text(code);
    // A code whose text is not the fallback is a choice. A code that shows the fallback is a
    // choice only if the parser reads that text back as the same code.
    return shown != form.text(255) || (form.parse && form.parse(shown) == code);
}

} // namespace

bool ReadChoiceText(const TAttrForm& form, const std::string& text, std::uint8_t& code)
{
    if (!form.text)
        return false;
    const std::string t = trimBlanks(text);
    int n = 0;
    // A number is accepted only when it is a choice or lies in the inclusive range from pastLo to
    // pastHi.
    if (!t.empty() && decimalCode(t, n)) {
        if (n < 0 || n > 255)
            return false;
        const auto c = static_cast<std::uint8_t>(n);
        if (!isChoice(form, c) && (c < form.pastLo || c > form.pastHi))
            return false;
        code = c;
        return true;
    }
    // Next, the text is matched against each code's shown text, codes 0 to 254 in order, and the
    // lowest code that is a choice wins. For ModeText, "Активно" gives 0.
    for (int k = 0; k < 255; ++k)
        if (form.text(static_cast<std::uint8_t>(k)) == t && isChoice(form, static_cast<std::uint8_t>(k))) {
            code = static_cast<std::uint8_t>(k);
            return true;
        }
    // The text every code without one shows names none, whatever the parser
    // makes of it, unless it stands for a code past them.
    if (t == form.text(255) && form.pastShown >= 0) {
        code = static_cast<std::uint8_t>(form.pastShown);
        return true;
    }
    // Last, the parser is tried. Its code counts only when it is a choice and the text is either a
    // listed parser word or that code's shown text in any Latin letter case.
    if (!form.parse || t == form.text(255))
        return false;
    const std::uint8_t c = form.parse(t);
    if (!isChoice(form, c) || !(IsParserWord(form.parse, t) || asciiLower(t) == asciiLower(form.text(c))))
        return false;
    code = c;
    return true;
}

bool ReadFlagText(const TAttrForm& form, const std::string& text, bool& b)
{
    const std::string t = trimBlanks(text);
    const std::string word = asciiLower(t);
    double x = 0.0;
    // Words are compared with Latin-only lower-casing, and empty form words never match.
    auto isWord = [&word](const std::string& w) { return !w.empty() && word == asciiLower(w); };
    // Only the numbers 1, -1 and 0 count. Any other number, such as 2, falls through to the word
    // checks and is refused.
    if (TryNumberText(t, x) && (x == 1.0 || x == -1.0 || x == 0.0))
        b = x != 0.0;
    else if (word == "true" || isWord(form.yes) || isWord(form.yesWord))
        b = true;
    else if (word == "false" || isWord(form.no) || isWord(form.noWord))
        b = false;
    else
        return false;
    return true;
}

std::string OutsideValueRefusal(const TAttrForm& form, const std::string& text)
{
    // Number, run-state, list and free-text forms all use the last phrase.
    const char* what = form.kind == TAttrForm::Whole    ? "не целое число"
                       : form.kind == TAttrForm::Flag   ? "не логическое значение"
                       : form.kind == TAttrForm::Choice ? "не из списка значений"
                                                        : "не число";
    return "значение \"" + ShownUtf8(text) + "\" " + what;
}

void TRefusalLog::note(const std::string& writer, const TMivoComponent& c, const std::string& attr,
                       TAttrWrite written)
{
    // Refusals are tracked per component type, Order and lower-cased attribute name.
    const std::string key = IntToText(c.ComponentType) + "." + IntToText(c.Order) + "." + asciiLower(attr);
    if (written == TAttrWrite::Written) {
        // A successful write forgets the key, so the next refusal of that attribute is logged
        // again.
        said_.erase(key);
        return;
    }
    // No-number writes are never logged, and a repeated refusal for the same key is logged only
    // once. The key is inserted before the logger is checked, so it is recorded even when no
    // logger is set.
    if (written == TAttrWrite::NoNumber || !said_.insert(key).second || !runtime().addLog)
        return;
    if (written == TAttrWrite::NotAllowed)
        runtime().addLog(writer + ": атрибут \"" + attr + "\" компонента «" + c.Name + "»: " + c.OutsideRefusal());
    else
        runtime().addLog(writer + ": " + c.OutsideRefusal() + " и в атрибут \"" + attr + "\" компонента «" + c.Name +
                         "» не записано, атрибут сохраняет значение");
}

TAttrForm TMivoComponent::AttrForm(const std::string& name) const
{
    const TAttrKeysBase* keys = AttrKeys();
    return keys ? keys->Form(name) : TAttrForm{};
}

// The base class refuses every no-number write.
bool TMivoComponent::TakeNoNumber(const std::string&) { return false; }

// The base class always accepts, passing the normalized text to SetAttr.
bool TMivoComponent::TakeFromOutside(const std::string& name, const std::string& value, std::string&)
{
    SetAttr(name, value);
    return true;
}

TAttrWrite TMivoComponent::WriteFromOutside(const std::string& name, const std::string& value)
{
    const TAttrForm form = AttrForm(name);
    std::string normal;
    std::string why;
    switch (readOutside(form, value, normal, why)) {
    case Outside::Fits:
        // A normalized value can still be refused by TakeFromOutside. That case falls through to
        // the refusal text below, using any reason it put in why.
        if (TakeFromOutside(name, normal, why))
            return TAttrWrite::Written;
        break;
    case Outside::NoNumber:
        refusal_ = OutsideValueRefusal(form, value);
        return TakeNoNumber(name) ? TAttrWrite::NoNumber : TAttrWrite::Refused;
    case Outside::Refused:
        break;
    }
    refusal_ = why.empty() ? OutsideValueRefusal(form, value) : "значение \"" + ShownUtf8(value) + "\" " + why;
    return TAttrWrite::Refused;
}

TAttrWrite TMivoComponent::WriteNoNumber(const std::string& name)
{
    // Only run-state attributes can take a no-number write.
    return AttrForm(name).kind == TAttrForm::RunState && TakeNoNumber(name) ? TAttrWrite::NoNumber
                                                                           : TAttrWrite::Refused;
}

bool TMivoComponent::takesFromOutside(const std::string& name) const
{
    const char access = tableAccess(name);
    if (access == 0)
        return false;
    // A variable's "value" is writable whenever its type has any access code, even an 's' or a
    // blank entry in the table.
    return (ComponentType == ctVar && asciiLower(name) == "value") || access == 'a' || access == 'w';
}

TAttrWrite TMivoComponent::notAllowed(const std::string& value, const char* from)
{
    refusal_ = "значение \"" + ShownUtf8(value) + "\" не записано: атрибут не принимает значений " + from;
    return TAttrWrite::NotAllowed;
}

TAttrWrite TMivoComponent::SetAttrByTable(const std::string& name, const std::string& value)
{
    return takesFromOutside(name) ? WriteFromOutside(name, value) : notAllowed(value, "с сервера");
}

TAttrWrite TMivoComponent::SetNoNumberByTable(const std::string& name)
{
    return takesFromOutside(name) ? WriteNoNumber(name) : notAllowed("Nan", "с сервера");
}

TAttrWrite TMivoComponent::SetAttrTextByTable(const std::string& name, const std::string& value)
{
    const char access = tableAccess(name);
    // This path refuses only access 0 and 's'. A blank access, which the server path refuses, is
    // written here.
    if (access == 0 || access == 's')
        return notAllowed(value, "от связей, правил и скриптов");
    return WriteFromOutside(name, value);
}

TAttrWrite TMivoComponent::SetAttrFloatByTable(const std::string& name, double x)
{
    // The number goes through the same text path, as the text its own conversion reads back.
    return SetAttrTextByTable(name, FloatToValueText(x));
}

} // namespace mivo
