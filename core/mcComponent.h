#pragma once
// Base class of every process component, and the texts of the component
// model's codes: kinds, modes, roles, statuses and the other small enumerations.
#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace mivo {

using TComponentType = std::uint8_t;
using TComponentMode = std::uint8_t;
using TVarRole = std::uint8_t;
using TVarIO = std::uint8_t;
using TValueStatus = std::uint8_t;
using TOutputErrorAction = std::uint8_t;
using TWDAction = std::uint8_t;
using TAttrKind = std::uint8_t;

// Component kinds.
constexpr TComponentType ctProc = 0;
constexpr TComponentType ctVarSet = 1;
constexpr TComponentType ctEF = 2;
constexpr TComponentType ctRuleSet = 3;
constexpr TComponentType ctVar = 4;
constexpr TComponentType ctApp = 5;
constexpr TComponentType ctScript = 6;
constexpr TComponentType ctMnemo = 7;
constexpr TComponentType ctTune = 8;
constexpr TComponentType ctUndefined = 255;

// Component modes.
constexpr TComponentMode cmActive = 0;
constexpr TComponentMode cmInactive = 1;
constexpr TComponentMode cmStandby = 2;

// ---- Format settings of texts shown to users, the log and server dates ----

struct TFormatSettings {
    char ThousandSeparator;
    char DecimalSeparator;
    char DateSeparator;
    char TimeSeparator;
    const char* ShortDateFormat;
    const char* LongDateFormat;
    const char* ShortTimeFormat;
    const char* LongTimeFormat;
    const char* CurrencyString;
    const char* TimeAMString;
    const char* TimePMString;
    std::uint8_t CurrencyFormat;
    std::uint8_t NegCurrFormat;
};

extern const TFormatSettings UIFormatSettings;

// Attributes whose values are date-times.
extern const std::array<const char*, 2> DateTimeAttrNames;

extern const std::array<const char*, 12> ShortMonthNamesRu;
extern const std::array<const char*, 12> LongMonthNamesRu;
extern const std::array<const char*, 7> ShortDayNamesRu; // from Sunday
extern const std::array<const char*, 7> LongDayNamesRu;
extern const std::array<const char*, 12> ShortMonthNamesEn;
extern const std::array<const char*, 12> LongMonthNamesEn;
extern const std::array<const char*, 7> ShortDayNamesEn;
extern const std::array<const char*, 7> LongDayNamesEn;

// ---- Codes and texts ----

std::string ComponentTypeText(std::uint8_t type);

std::string ModeText(std::uint8_t mode);
std::string ModeTextEn(std::uint8_t mode);
std::uint8_t ParseMode(const std::string& text);
std::string ActiveFlagText(std::uint8_t mode);

std::string VarRoleText(std::uint8_t role);
std::string VarRoleTextRu(std::uint8_t role);
std::uint8_t ParseVarRole(const std::string& text);

std::string VarIOText(std::uint8_t io);
std::uint8_t ParseVarIO(const std::string& text);

std::string ValueStatusText(std::uint8_t code);
std::uint8_t ParseValueStatus(const std::string& text);

std::string LimitStatusText(std::uint8_t code);
std::uint8_t ParseLimitStatus(const std::string& text);

std::string WDStatusText(std::uint8_t code);
std::uint8_t ParseWDStatus(const std::string& text);

std::string OutputErrorActionText(std::uint8_t code);
std::uint8_t ParseOutputErrorAction(const std::string& text);

std::string WDActionText(std::uint8_t code);
std::uint8_t ParseWDAction(const std::string& text);

std::string LabModeText(bool automatic);
bool ParseLabMode(const std::string& text);

std::string ServiceModeText(bool local);
bool ParseServiceMode(const std::string& text);

std::string LabUpdateStatusText(std::uint8_t code);
std::uint8_t ParseLabUpdateStatus(const std::string& text);

std::string LabValidationStatusText(std::uint8_t code);
std::uint8_t ParseLabValidationStatus(const std::string& text);

std::string LabUpdateRequestText(std::uint8_t code);
std::uint8_t ParseLabUpdateRequest(const std::string& text);

std::string CalibrationStatusText(std::uint8_t code);
std::uint8_t ParseCalibrationStatus(const std::string& text);

std::string OptimizationDirectText(std::uint8_t code);
std::string OptimizationDirectTextEn(std::uint8_t code);
std::uint8_t ParseOptimizationDirect(const std::string& text);
std::string OptimizationDirectShortText(std::uint8_t code);
std::uint8_t ParseOptimizationDirectShort(const std::string& text);

std::string ControlModeText(std::uint8_t code);
std::uint8_t ParseControlMode(const std::string& text);
std::string ManAutText(std::uint8_t code);
std::uint8_t ParseManAut(const std::string& text);

std::string YesNoText(std::uint8_t code);
std::string YesNoTextEn(std::uint8_t code);
std::uint8_t ParseYesNo(const std::string& text);
std::string BoolYesNoText(bool b);
bool IsYesText(const std::string& text);
// Value text of every boolean attribute: "1" or "0".
std::string BoolDigitText(bool b);

std::string AutoManualText(bool automatic);
bool ParseAutoManual(const std::string& text);

TAttrKind ParseAttrKind(const std::string& text);

std::string NodeKindText(std::uint8_t kind);

std::string ServerKindText(std::uint8_t kind);
std::uint8_t ParseServerKind(const std::string& text);

std::string LinkDirectionText(std::uint8_t dir);
std::string LinkQualityText(std::uint8_t quality);

// ---- Status texts and classes by kind ----

std::string AppStatusText(std::uint8_t code);
std::string ProcStatusText(std::uint8_t code);
std::string VarSetStatusText(std::uint8_t code);
std::string EFStatusText(std::uint8_t code);
std::string VarStatusText(std::uint8_t code);
// A CV whose calibrated innovation is held at "maxinnovationsize": its model
// no longer follows the plant.
constexpr std::uint8_t VarStatusFeedbackCut = 44;
std::string TuneStatusText(std::uint8_t code);
std::string GenericStatusText(std::uint8_t code);
// A variable status text without its "(n) " prefix back to its code.
std::uint8_t ParseVarStatus(const std::string& text);

bool IsVarStatusNormal(std::uint8_t code);
bool IsVarStatusInfo(std::uint8_t code);
bool IsVarStatusWarning(std::uint8_t code);
bool IsVarStatusError(std::uint8_t code);
bool IsVarStatusKept(std::uint8_t code);
bool IsVarSetStatusNormal(std::uint8_t code);
bool IsVarSetStatusInfo(std::uint8_t code);
bool IsVarSetStatusWarning(std::uint8_t code);
bool IsVarSetStatusError(std::uint8_t code);
bool IsVarSetStatusKept(std::uint8_t code);
bool IsEFStatusNormal(std::uint8_t code);
bool IsEFStatusInfo(std::uint8_t code);
bool IsEFStatusWarning(std::uint8_t code);
bool IsEFStatusError(std::uint8_t code);
bool IsEFStatusKept(std::uint8_t code);
bool IsProcStatusNormal(std::uint8_t code);
bool IsProcStatusInfo(std::uint8_t code);
bool IsProcStatusWarning(std::uint8_t code);
bool IsProcStatusError(std::uint8_t code);
bool IsProcStatusKept(std::uint8_t code);
bool IsAppStatusNormal(std::uint8_t code);
bool IsAppStatusInfo(std::uint8_t code);
bool IsAppStatusWarning(std::uint8_t code);
bool IsAppStatusError(std::uint8_t code);
bool IsAppStatusKept(std::uint8_t code);

// ---- Other routines ----

// True when |x| < 1e-6.
bool IsZero(double x);
// Today's date (runtime clock) as the digits of year, month and day.
std::string DateStampText();
std::string CoreVersionText();
std::string CoreVersionTextHex();
// True when the text starts with "$", "_" or a Latin letter.
bool IsIdentStart(const std::string& text);

// ---- The component ----

class TMivoComponent;
class TAttrEditor;

// The loaded attribute table of a component kind: processors, variable sets,
// formulas, rule sets and variables have one; nullptr for any other kind.
TAttrEditor* AttrTableOf(std::uint8_t kind);

// What a value written from outside the component (a plant read, a cross
// link, a rule, a script) must be for its attribute to take it.
struct TAttrForm {
    enum Kind : std::uint8_t {
        Any,        // a text, a code or a word: the attribute's own conversion reads it
        Number,     // a setting: a number by the strict rule (TryNumberText)
        RunState,   // a number of the run state: a number, or no number (NaN)
        Whole,      // an integer within lo..hi, written with or without an exponent
        Flag,       // a yes/no: 1, -1 or 0, "true" or "false", or the flag's own words
        Choice,     // a code of a choice: its number, its shown text or its word
        NumberList, // numbers apart at blanks, at most 100
        WholeList,  // integers from 0 apart at blanks, at most 100
    };
    Kind kind = Any;
    // A flag's own display words, besides "true" and "false".
    std::string yes{};
    std::string no{};
    // A choice's shown text of each code and the parser of its words (none
    // where it has no words but its texts). A code is a choice when it shows
    // a text of its own, not the text every code without one shows.
    std::string (*text)(std::uint8_t) = nullptr;
    std::uint8_t (*parse)(const std::string&) = nullptr;
    // The integers a whole number attribute holds.
    std::int64_t lo = INT32_MIN;
    std::int64_t hi = INT32_MAX;
    // A flag's words in the plant's language ("Auto", "Remote"), in any
    // Latin letter case.
    std::string yesWord{};
    std::string noWord{};
    // Codes past a choice's named ones that the run itself gives and the
    // attribute holds now; none when pastLo > pastHi.
    std::uint8_t pastLo = 1;
    std::uint8_t pastHi = 0;
    // The code past the named ones that the text every code without one
    // shows stands for here, as a file gives it; -1 when it names none.
    std::int16_t pastShown = -1;
};

// How a write from outside ended.
enum class TAttrWrite : std::uint8_t {
    Written,    // the attribute took the value (its setter may still keep its own bounds)
    NotAllowed, // the kind's attribute table keeps the attribute from such writes
    NoNumber,   // the value is no number: the run-state number became NaN
    Refused,    // the value is no value of the attribute: it keeps its own
};

// A yes/no as a flag of that form takes it: 1 and -1 (the TRUE of many
// control systems) are true, 0 is false, and so are "true" and "false" and
// the flag's own words in any Latin letter case; blanks around are dropped.
// False (b untouched) for every other number or word.
bool ReadFlagText(const TAttrForm& form, const std::string& text, bool& b);

// Whether the text is one of the words a choice parser lists, compared as
// that parser compares; an empty text is none. A text the parser lists no
// word for gives its default code but names nothing.
bool IsParserWord(std::uint8_t (*parse)(const std::string&), const std::string& text);

// A choice's code as the form takes it from outside and from a file: the
// number of a code that is a choice or one the run gives past them
// (pastLo..pastHi), a choice's shown text, a word its parser lists (or a
// code's shown text in any Latin letter case), or the text shown for codes
// without one where it stands for a code past them (pastShown); blanks
// around are dropped. False (code untouched) for every other number or word.
bool ReadChoiceText(const TAttrForm& form, const std::string& text, std::uint8_t& code);

// Why a value from outside is no value of its attribute's form, for the log:
// "значение \"abc\" не число".
std::string OutsideValueRefusal(const TAttrForm& form, const std::string& text);

class TMivoComponent;

// The refusals a writer (a rule, a script) has logged: each attribute's is
// said once, until the attribute takes one of the writer's values again.
class TRefusalLog {
public:
    // After the writer wrote into the attribute of c with this result (c's
    // OutsideRefusal says why one was refused); writer gives its text only
    // when there is something to say or forget, as a value taken while no
    // refusal stands is the usual case.
    template <class Writer>
    void Note(const Writer& writer, const TMivoComponent& c, const std::string& attr, TAttrWrite written)
    {
        if (written != TAttrWrite::Written || !said_.empty())
            note(writer(), c, attr, written);
    }

private:
    void note(const std::string& writer, const TMivoComponent& c, const std::string& attr, TAttrWrite written);
    std::set<std::string> said_;
};

// The declared attribute keys of a kind, as the base class reads them.
class TAttrKeysBase {
public:
    virtual ~TAttrKeysBase() = default;
    virtual void Set(TMivoComponent& c, const std::string& name, const std::string& value) const = 0;
    virtual TAttrForm Form(const std::string& name) const = 0;
    virtual std::string Text(TMivoComponent& c, const std::string& name) const = 0;
    virtual std::string Value(TMivoComponent& c, const std::string& name) const = 0;
    virtual double Float(TMivoComponent& c, const std::string& name) const = 0;
    virtual std::vector<std::string> Keys() const = 0;
};

class TMivoComponent {
public:
    TMivoComponent(TComponentType type, TMivoComponent* parent = nullptr);
    virtual ~TMivoComponent();
    TMivoComponent(const TMivoComponent&) = delete;
    TMivoComponent& operator=(const TMivoComponent&) = delete;

    TComponentType ComponentType;
    std::string Name;    // at most 255 bytes
    std::string Comment; // at most 255 bytes
    TMivoComponent* Parent;
    TComponentMode ActMode = cmInactive;
    TComponentMode ReqMode = cmInactive;
    std::uint8_t Status = 0;
    std::int32_t Order = -1;
    std::int32_t DBOrder = -1;

    void SetName(const std::string& text);
    void SetComment(const std::string& text);
    void SetStatus(std::uint8_t code);
    void SetOrder(std::int32_t n);
    void SetDBOrder(std::int32_t n);

    std::string ActModeText() const;
    std::string ReqModeText() const;
    std::string StatusText() const;

    bool IsModeAllowed(TComponentMode mode) const;
    virtual void CanSetActMode(TComponentMode mode, bool& allowed);
    virtual void CanSetReqMode(TComponentMode mode, bool& allowed);
    virtual void OnActModeChanged(TComponentMode mode);
    virtual void OnReqModeChanged(TComponentMode mode);

    // Guarded mode changes: checks, then the hook. Modes outside the kind's
    // allowed set are refused whatever the kind's check says.
    void SetActMode(TComponentMode mode);
    void SetReqMode(TComponentMode mode);
    // Both modes at once, without checks or hooks.
    void ForceActive();
    void ForceInactive();

    // Attribute protocol, served from the kind's declared keys. Kinds that
    // declare none write nothing, read "null" and the number 0.
    virtual void SetAttr(const std::string& name, const std::string& value);
    virtual std::string GetAttrText(const std::string& name);
    virtual std::string GetAttrValue(const std::string& name);
    virtual double GetAttrFloat(const std::string& name);
    virtual std::u16string GetAttrValueWide(const std::string& name);
    // Keys of the attribute protocol.
    virtual std::vector<std::string> DeclaredAttrKeys() const;

    // Writes from outside the component: plant reads, cross links, rules and
    // scripts. The value is read by the attribute's form (AttrForm): a
    // setting takes a number by the strict rule of the application file, a
    // number of the run state a number or no number, an integer key a whole
    // number it holds, a flag one of its values, a list its numbers; and the
    // attribute must hold it as the file loader would (TakeFromOutside). Any
    // other value changes nothing, the write says so and OutsideRefusal says
    // why. The editors and the file loader use SetAttr.
    TAttrWrite WriteFromOutside(const std::string& name, const std::string& value);
    // A value that gives no number: a number of the run state becomes NaN,
    // every other attribute keeps its value.
    TAttrWrite WriteNoNumber(const std::string& name);
    // The same, where the kind's attribute table allows writes from outside
    // (plant reads).
    TAttrWrite SetAttrByTable(const std::string& name, const std::string& value);
    TAttrWrite SetNoNumberByTable(const std::string& name);
    // Writes of cross links, rules and scripts: refused where the kind's
    // table keeps the attribute from them (access letter 's').
    TAttrWrite SetAttrTextByTable(const std::string& name, const std::string& value);
    // Numeric writes of rules and scripts, at full precision; NaN and the
    // infinities are no number.
    TAttrWrite SetAttrFloatByTable(const std::string& name, double x);
    // What a value from outside must be for the attribute.
    virtual TAttrForm AttrForm(const std::string& name) const;
    // Why the last write from outside that was not taken was refused, for
    // the log: "значение \"-1\" меньше нуля, ...".
    const std::string& OutsideRefusal() const { return refusal_; }

protected:
    virtual const TAttrKeysBase* AttrKeys() const { return nullptr; }
    // Writes a value from outside that its form takes. A kind whose setters
    // keep some values otherwise (or not at all) refuses those here, keeps
    // what it held and says why.
    virtual bool TakeFromOutside(const std::string& name, const std::string& value, std::string& why);
    // A run-state number of the name takes NaN, as a plant reading that gives
    // no number sets it; false where the kind keeps no such number.
    virtual bool TakeNoNumber(const std::string& name);
    // The attribute editor's rows: every row shows this component's text;
    // the rows marked writable ('w' or 'a') are written back.
    void FillAttrRows(TAttrEditor& table);
    void ApplyAttrRows(const TAttrEditor& table);

private:
    // Access letter of the name for writes from outside; 0 when never writable.
    char tableAccess(const std::string& name) const;
    // The table lets plant reads write the name.
    bool takesFromOutside(const std::string& name) const;
    // A write the table does not let through from there: said for the log.
    TAttrWrite notAllowed(const std::string& value, const char* from);
    std::string refusal_;
};

} // namespace mivo
