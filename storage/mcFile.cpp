/*
 * Saves one loaded application to a JSON document and loads one back, naming the place in the file
 * of every value it refuses. Saving runs save, ValidateApp, WriteApp and WriteProcs, which writes
 * each processor's keys and then its section arrays. Loading runs loadWith, holdsApplication,
 * ReadApp and ReadProcs, then settles Orders, checks references and prepares the processors; on
 * any failure it removes the appended application and the tune edits made during the load. Writers
 * and readers share the cursor fields (AppIndex, ProcIndex, ItemIndex, PVIndex, ServerIndex,
 * LinkIndex, WDIndex) and Place, so each section method works on whatever those name and must be
 * called only after they are set. Readers go through readValue and its typed wrappers, which throw
 * ELoadRefused through RefuseLoad; a lazily made TRowProbe tells how a variable's attribute rows
 * take a given text.
 */
#include "storage/mcFile.h"

#include "calc/mcRules.h"
#include "calc/mcScript.h"
#include "calc/mcTune.h"
#include "calc/uExpr.h"
#include "calc/uTuneEdit.h"
#include "core/mcApp.h"
#include "core/mcCreate.h"
#include "core/mcEF.h"
#include "core/mcMnemo.h"
#include "core/mcProc.h"
#include "core/mcVS.h"
#include "core/mcVar.h"
#include "core/uAttrTable.h"
#include "core/uUtils.h"
#include "plant/mcLink.h"
#include "plant/mcServer.h"
#include "plant/mcServerDA.h"
#include "storage/uDatabase.h"
#include "core/sortgrid.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unordered_map>

namespace mivo {

namespace {

// A float as the writer writes it: a number, or, in the run state
// (nonFinite), the text of NaN or an infinity.
bool IsStoredNumberText(const std::string& text, bool nonFinite)
{
    double x = 0.0;
    // The finite reading is tried first; NaN or infinity text passes only when nonFinite is set,
    // so for a row that keeps no non-finite value such text fails and the caller refuses it.
    return TryNumberText(text, x) || (nonFinite && TryNonFiniteText(text, x));
}

// The codes a code key of the file may hold; every other names nothing.
constexpr std::int32_t CellKinds[] = {etfNone, etfLinear, etfTF, etfEqual, etfFunction};
// Allowed for an EF's "typ" and "EFtyp" keys; readCode refuses any other number.
constexpr std::int32_t FormulaKinds[] = {1, 2}; // weighted sum of inputs, expression
// The codes a link's "ComponentType" may hold; readCode refuses any other.
constexpr std::int32_t ComponentKinds[] = {ctProc, ctVarSet, ctEF,    ctRuleSet, ctVar,
                                           ctApp,  ctScript, ctMnemo, ctTune,    ctUndefined};
// The codes a link's "LinkDir" may hold; PlaceLink then decides which stay in a server and which
// in "CrossLinks".
constexpr std::int32_t LinkDirections[] = {ldWrite, ldRead, ldCross};
// The codes of the node id type keys of links and watchdogs.
constexpr std::int32_t NodeIdKinds[] = {nidNumeric, nidString, nidUnset};
constexpr std::int32_t WatchdogActions[] = {0, 1, 2, 3}; // Ignore, ShedMV, ShedController, ShedOS
constexpr std::int32_t RuleCountings[] = {0, 1, 2};       // every firing, every n-th, until the n-th
// A new term's sign and kind are 0; 2 is an older file's variable operand.
constexpr std::int32_t TermSigns[] = {0,           tsEqual,  tsGreater, tsLess,    tsCrossUp,
                                      tsCrossDown, tsAssign, tsAdd,     tsSubtract};
// Allowed for a term's "typ" and "TermTyp".
constexpr std::int32_t TermKinds[] = {0, ttTerm, ttOr};
// The codes a term's "LeftTyp" and "RightTyp" may hold; operandType reads 2 as tvVar.
constexpr std::int32_t OperandKinds[] = {tvFalse, tvTrue, 2, tvNumber, tvProc, tvVarSet, tvEF, tvRuleSet, tvVar};

// Longest script accepted from a file, in lines.
constexpr std::int32_t MaxScriptLines = 100000;
// Room reserved ahead from a count in the file, at most.
constexpr std::int32_t MaxReserve = 10000;
// A server format holding this text takes its default.
const char* const FormatPlaceholderAddress = "0.0.0.0";

// Clamps into the 32-bit range rather than wrapping: 3e9 gives 2147483647 and -3e9 gives
// -2147483648.
std::int32_t saturate32(std::int64_t v)
{
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

// Writes positions 1 to n of a 1-based vector, each followed by a space, stopping at VectorHigh: n
// of 3 over {_, 4, 5, 6} gives "4 5 6 ", and n of 0 or less gives an empty text. The trailing
// space is harmless, as piecesOf skips separators.
std::string intList(const IntVector& v, std::int32_t n)
{
    std::string s;
    for (std::int32_t k = 1; k <= n && k <= VectorHigh; ++k)
        s += IntToText(v[static_cast<std::size_t>(k)]) + ' ';
    return s;
}

// As intList, through FloatToValueText, the number text the readers take back.
std::string numList(const NumVector& v, std::int32_t n)
{
    std::string s;
    for (std::int32_t k = 1; k <= n && k <= VectorHigh; ++k)
        s += FloatToValueText(v[static_cast<std::size_t>(k)]) + ' ';
    return s;
}

// The pieces of a text between separators.
std::vector<std::string> piecesOf(const std::string& text, const char* separators = " ")
{
    std::vector<std::string> pieces;
    std::size_t from = 0;
    // find_first_not_of skips each run of separators, so leading, trailing and repeated blanks
    // give no empty piece: " 1  2 " gives {"1", "2"}, and an all-blank text gives none.
    while ((from = text.find_first_not_of(separators, from)) != std::string::npos) {
        // The last piece has no separator after it; find_first_of gives npos, which min turns into
        // the text's end.
        const std::size_t end = std::min(text.find_first_of(separators, from), text.size());
        pieces.push_back(text.substr(from, end - from));
        from = end;
    }
    return pieces;
}

// Numeric node ids cover the whole UInt32 range; older files wrote the
// upper half as negative 32-bit numbers.
std::int32_t nodeNumberFromText(const std::string& text)
{
    std::size_t b = 0;
    std::size_t e = text.size();
    // Blanks and tabs at either end are dropped, as from_chars takes none.
    while (b < e && (text[b] == ' ' || text[b] == '\t'))
        ++b;
    while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t'))
        --e;
    std::int64_t v = 0;
    const char* first = text.data() + b;
    // from_chars takes no leading '+', so it is stepped over here.
    if (b < e && text[b] == '+')
        ++first;
    const auto [end, ec] = std::from_chars(first, text.data() + e, v);
    // Empty text, trailing characters and values outside -2^31 to 2^32-1 are refused; both
    // writings of the upper half fall inside that range.
    if (b == e || ec != std::errc() || end != text.data() + e || v < std::numeric_limits<std::int32_t>::min() ||
        v > std::numeric_limits<std::uint32_t>::max())
        throw EConvertError("\"" + text + "\" is an invalid integer");
    // The value keeps the same 32 bits: "4294967295" and "-1" both give -1, and "2147483648" gives
    // -2147483648.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
}

std::string nodeNumberText(const TMivoLink& link)
{
    // A numeric id is written unsigned, so a stored -1 is written "4294967295"; nodeNumberFromText
    // reads either form back to the same bits.
    if (link.NodeIDType == nidNumeric)
        return std::to_string(static_cast<std::uint32_t>(link.i));
    return IntToText(link.i);
}

// The extension of a file name: from its last dot after the last separator.
std::size_t extensionPos(const std::string& name)
{
    const std::size_t dot = name.find_last_of('.');
    const std::size_t sep = name.find_last_of('/');
    // A dot before the last '/' belongs to a directory: "a.b/plant" has no extension, while
    // "plant.xml" has one at position 5.
    if (dot == std::string::npos || (sep != std::string::npos && dot < sep))
        return std::string::npos;
    return dot;
}

// The variables' keys in the file are the rows of the variable attribute table.
bool varTableLoaded()
{
    const auto& table = runtime().VarAttrTable;
    // The null check sits in the loop condition, so a missing table and one whose every row has an
    // empty name both count as not loaded.
    for (int row = 1; table && row <= table->Count(); ++row)
        if (!table->GetParamName(row).empty())
            return true;
    return false;
}

// Why the variable attribute table is not there, where it was looked for
// and what to do.
std::string varTableMissing()
{
    std::string why = "не загружена таблица атрибутов переменных";
    const auto& table = runtime().VarAttrTable;
    // With no file name only the reason is given; otherwise the file is shown as an absolute path
    // when one can be made, and a file that exists but gave no rows is told apart from a missing
    // one, which adds AttrTablesRemedy's advice.
    if (!table || table->FileName.empty())
        return why;
    std::error_code ec;
    const std::filesystem::path file = std::filesystem::absolute(table->FileName, ec);
    const std::string shown = ec ? table->FileName : file.string();
    if (std::filesystem::exists(file, ec))
        return why + ": таблица из файла " + shown + " пуста";
    return why + ": файла " + shown + " нет; " + AttrTablesRemedy();
}

bool regularFileExists(const std::string& name)
{
    struct stat st {};
    // A directory or a missing name gives false, so LoadFromFile reports the file as not found
    // before any parse.
    return ::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A format character from a file: the first byte of a one-byte character.
} // namespace

// Gives the first Order of the link that its processor does not resolve: the component's, then for
// a cross link its source OutOrder; -1 when both resolve or the link has no processor.
// CheckLinkEnds only logs what this finds.
std::int32_t MissingLinkOrder(const TMivoLink& link)
{
    const TProc* p = link.Proc;
    if (p && !p->ComponentByOrder(link.ComponentOrder))
        return link.ComponentOrder;
    if (p && link.LinkDir == ldCross && !p->ComponentByOrder(link.OutOrder))
        return link.OutOrder;
    return -1;
}

// Unlike a link, a watchdog counts as resolved only when its Order names a variable; a component
// of another kind, no component or no processor gives the Order back.
std::int32_t MissingWatchdogOrder(const TWDLink& wd)
{
    const TProc* p = wd.ValueLink.Proc;
    const TMivoComponent* c = p ? p->ComponentByOrder(wd.GetVarOrder()) : nullptr;
    return c && c->ComponentType == ctVar ? -1 : wd.GetVarOrder();
}

// Two variables of an active processor of their own, to see what a row of a
// variable takes from a text as a file gives it: the code of a choice row,
// the value of an integer row. What it found of a row and a text is kept.
struct TMivoAppFile::TRowProbe {
    // The probe owns its application, processor and two variables, so probing never touches a
    // loaded application.
    TRowProbe() { Proc.ForceActive(); }

    // Whether the text names one of the row's choices: the code's number,
    // or a word that gives a code whose shown text gives that code again and
    // that is a word the row's parser lists or that shown text. A code shown
    // by the text the row shows for codes it has no text for names none.
    bool namesChoice(const std::string& key, const std::string& text)
    {
        // Verdicts are cached per row and text; the row name is lower-cased, so "IO" and "io"
        // share an entry, while the text keeps its case. The cache lives as long as the probe,
        // which loadWith drops at the start of each load.
        const auto [at, added] = choices_.try_emplace({asciiLower(key), text}, false);
        if (added)
            at->second = probeChoice(key, text);
        return at->second;
    }

    // Whether the row's shown text of the code reads back as that code;
    // a code that shares its text with another is written as its number.
    bool showsOwnCode(const std::string& key, std::int32_t code)
    {
        // The code is set on the first variable and its shown text is read back through codeOf; if
        // codes 3 and 5 show one text, that text reads as one of them, so the other gives false
        // and WritePVs writes its number.
        const auto [at, added] = shown_.try_emplace({asciiLower(key), code}, false);
        if (added) {
            Var[0].AssignSaved({{key, IntToText(code)}});
            at->second = codeOf(key, Var[0].GetAttrText(key)) == code;
        }
        return at->second;
    }

    // Whether the variable holds the integer as the row's value: written,
    // it is neither ignored nor moved.
    bool holdsWhole(const std::string& key, std::int32_t n)
    {
        // Cached as namesChoice is; probeWhole does the work.
        const auto [at, added] = wholes_.try_emplace({asciiLower(key), n}, false);
        if (added)
            at->second = probeWhole(key, n);
        return at->second;
    }

private:
    // Members are built in declaration order, which this order needs: Proc takes &App and the
    // variables take &Proc.
    TApp App;
    TProc Proc{&App};
    TVar Var[2] = {TVar(&Proc), TVar(&Proc)};
    // The caches of namesChoice, holdsWhole and showsOwnCode, keyed by lower-cased row name.
    std::map<std::pair<std::string, std::string>, bool> choices_;
    std::map<std::pair<std::string, std::int32_t>, bool> wholes_;
    std::map<std::pair<std::string, std::int32_t>, bool> shown_;

    bool probeChoice(const std::string& key, const std::string& text)
    {
        // The text must set one code in both variables; a text the row ignores ends here.
        const int code = codeOf(key, text);
        if (code < 0)
            return false;
        // The first variable still holds the code codeOf just gave it; its shown text is taken
        // before choiceShown and noChoiceText, which touch only the second variable.
        const std::string shown = Var[0].GetAttrText(key);
        if (!choiceShown(key, shown))
            return false;
        // A code's number names it, also where another code shows the same text.
        std::int32_t n = -1;
        // A number equal to its code names that code, unless the code shows the no-text text and
        // that text reads as another code.
        if (TryIntegerText(text, n) && n == code)
            return shown != noChoiceText(key) || codeOf(key, shown) == code;
        if (codeOf(key, shown) != code)
            return false;
        // A word must read as the code and be a word of the row's parser or, ignoring ASCII case,
        // the text the row shows for that code.
        return IsParserWord(Var[0].AttrForm(key).parse, text) || asciiLower(text) == asciiLower(shown);
    }

    // The text the row shows for code 255, which no choice row uses: the
    // text of codes it has no text for.
    std::string noChoiceText(const std::string& key)
    {
        // The second variable is used so the first keeps the code probeChoice is examining.
        Var[1].AssignSaved({{key, "255"}});
        return Var[1].GetAttrText(key);
    }

    // Whether a shown text is the text of a choice: the row's text for codes
    // without one is a choice's only when the row reads it as a code shown so.
    bool choiceShown(const std::string& key, const std::string& shown)
    {
        if (shown != noChoiceText(key))
            return true;
        Var[1].SetAttr(key, shown);
        // The no-text text counts as a choice only when setting it gives a code other than 255
        // that shows the same text again.
        return Var[1].GetAttrValue(key) != "255" && Var[1].GetAttrText(key) == shown;
    }

    // The code, or -1 when the text leaves the variable as it was: the two
    // variables hold different codes before they are given the text.
    int codeOf(const std::string& key, const std::string& text)
    {
        int code[2] = {0, 0};
        // The variables start at 0 and 1 before the text is given: a text the row takes sets both
        // to one code, one it ignores leaves them apart. "3" gives 3; an unknown word gives -1.
        for (int k = 0; k < 2; ++k) {
            Var[k].AssignSaved({{key, IntToText(k)}});
            Var[k].AssignSaved({{key, text}});
            code[k] = TextToInt(Var[k].GetAttrValue(key));
        }
        return code[0] == code[1] ? code[0] : -1;
    }

    bool probeWhole(const std::string& key, std::int32_t n)
    {
        // Same start values as codeOf, so an ignored or clamped integer leaves at least one
        // variable on something other than n: with n of 7 ignored, the first reads 0 and the check
        // fails.
        for (int k = 0; k < 2; ++k) {
            try {
                Var[k].AssignSaved({{key, IntToText(k)}});
                Var[k].AssignSaved({{key, IntToText(n)}});
            } catch (const EMivoError&) {
                // A setting the variable refuses by throwing means the row does not hold n.
                return false;
            }
            // The raw value where it is a number (the event type's is its word).
            std::int32_t m = 0;
            if (!TryWholeText(Var[k].GetAttrValue(key), m) && !TryIntegerText(Var[k].GetAttrText(key), m))
                return false;
            if (m != n)
                return false;
        }
        return true;
    }
};

TMivoAppFile::TRowProbe& TMivoAppFile::rowProbe()
{
    // Built on first use only; saves reuse the probe, and each load starts with a new one.
    if (!rows_)
        rows_ = std::make_unique<TRowProbe>();
    return *rows_;
}

// The document is made once; save and loadWith call Init before each use and Done after it.
TMivoAppFile::TMivoAppFile() : Doc(std::make_unique<TJSONDoc>()) {}

TMivoAppFile::~TMivoAppFile() = default;

// Valid only while AppIndex names a loaded application; CurProc also needs ProcIndex set by the
// section loops.
TApp& TMivoAppFile::CurApp() const { return AppAt(AppIndex); }

TProc& TMivoAppFile::CurProc() const { return CurApp().ProcAt(ProcIndex); }

// ---- Member helpers ----

void TMivoAppFile::writeText(const std::string& name, const std::string& value) { Doc->WriteValue(name, value); }

void TMivoAppFile::writeInt(const std::string& name, std::int64_t value)
{
    // Every value goes to the document as text; here the integer's decimal digits.
    Doc->WriteValue(name, std::to_string(value));
}

void TMivoAppFile::writeFloat(const std::string& name, double value)
{
    Doc->WriteValue(name, FloatToValueText(value));
}

void TMivoAppFile::writeBool(const std::string& name, bool value) { Doc->WriteValue(name, BoolToText(value)); }

std::string TMivoAppFile::memberJson(const std::string& name) const
{
    // The member's raw JSON, cut to 40 bytes of whole UTF-8 characters, for refusal messages.
    std::string json;
    Doc->MemberKind(name, &json);
    return CutUtf8(json, 40);
}

bool TMivoAppFile::readValue(const std::string& name)
{
    const TMemberKind kind = Doc->MemberKind(name);
    // A missing key clears Value, so code that reads Value after a failed read gets an empty text
    // rather than the previous key's.
    if (kind == TMemberKind::Missing) {
        Doc->Value.clear();
        return false;
    }
    // Objects, arrays and other JSON (true, false, null) are refused here; readBool takes true and
    // false before calling this.
    if (kind != TMemberKind::Text && kind != TMemberKind::Number)
        RefuseLoad("значение " + memberJson(name) + " ключа \"" + name + "\" не текст и не число");
    // Remembered for integerText, which turns only a JSON number into an integer text.
    valueKind_ = kind;
    return Doc->ReadValue(name);
}

std::string TMivoAppFile::integerText() const
{
    // Within 2^53 a whole double is exact, and so is its integer.
    double x = 0.0;
    // A JSON number 1e3 gives "1000" and 5.0 gives "5"; 2.5, a number past 2^53 and any quoted
    // text are returned as the document holds them.
    if (valueKind_ == TMemberKind::Number && TryNumberText(Doc->Value, x) && x == std::trunc(x) &&
        std::fabs(x) <= 9007199254740992.0)
        return std::to_string(static_cast<std::int64_t>(x));
    return Doc->Value;
}

bool TMivoAppFile::enterArray(const std::string& name)
{
    const TMemberKind kind = Doc->MemberKind(name);
    // A missing array reads as empty without entering it; after true the caller must Leave.
    if (kind == TMemberKind::Missing)
        return false;
    // Only an array of objects is accepted; a number or an array of numbers is refused with its
    // JSON.
    if (kind != TMemberKind::Objects)
        RefuseLoad("значение " + memberJson(name) + " ключа \"" + name + "\" не список объектов");
    return Doc->EnterArray(name);
}

bool TMivoAppFile::readText(const std::string& name, std::string& value, std::size_t maxBytes)
{
    if (!readValue(name))
        return false;
    // The cut falls on a whole UTF-8 character; npos keeps the whole text.
    value = CutUtf8(Doc->Value, maxBytes);
    // What is shown and saved again is the shorter text: the log says so.
    if (value.size() < Doc->Value.size())
        LoadMessages.push_back(KeyPlace() + ": текст ключа \"" + name + "\" длиннее " + std::to_string(maxBytes) +
                               " байт, взяты первые " + std::to_string(value.size()) + " байт");
    return true;
}

bool TMivoAppFile::readModelText(const std::string& name, std::string& value)
{
    if (!readText(name, value, std::string::npos))
        return false;
    // A model text is read whole and refused past ETFTextMax, not cut as readText would cut it.
    if (value.size() > ETFTextMax)
        RefuseValue(name, value, "длиннее " + std::to_string(ETFTextMax) + " байт");
    return true;
}

void TMivoAppFile::checkExpression(const std::string& name, TExpression& expression)
{
    // The expression is compiled again from its Source; a non-empty Fault refuses the load with
    // that source and the reason.
    expression.Recompile();
    if (const std::string why = expression.Fault(); !why.empty())
        RefuseValue(name, expression.Source, "не вычисляется: " + why);
}

template <typename C>
void TMivoAppFile::readNameAndComment(C& c, bool lowerCaseKeys)
{
    std::string text;
    // Scripts and older variable sets use lower-case keys; a missing key leaves the name or
    // comment unchanged.
    if (readText(lowerCaseKeys ? "name" : "Name", text))
        c.SetName(text);
    if (readText(lowerCaseKeys ? "comment" : "Comment", text))
        c.SetComment(text);
}

bool TMivoAppFile::readInt(const std::string& name, std::int32_t& value, std::int64_t lo, std::int64_t hi)
{
    if (!readValue(name))
        return false;
    std::int32_t n = 0;
    // The text goes through integerText, so a JSON 12.0 passes while "12.5" is refused.
    if (!TryIntegerText(integerText(), n))
        RefuseValue(name, Doc->Value, "не целое число");
    // Checked against the caller's bounds: "VSEssential" 300 with 0 to 255 is refused. A missing
    // key leaves value unchanged and gives false.
    if (n < lo || n > hi)
        RefuseValue(name, Doc->Value, "вне пределов " + std::to_string(lo) + "…" + std::to_string(hi));
    value = n;
    return true;
}

// An Order may be -1 but no lower.
bool TMivoAppFile::readOrder(const std::string& name, std::int32_t& value) { return readInt(name, value, -1); }

bool TMivoAppFile::readFloat(const std::string& name, double& value, bool runState)
{
    if (!readValue(name))
        return false;
    double x = 0.0;
    // NaN or infinity text is accepted only for run-state values; any other non-number is refused.
    if (!(runState && TryNonFiniteText(Doc->Value, x)) && !TryNumberText(Doc->Value, x))
        RefuseValue(name, Doc->Value, "не число");
    value = x;
    return true;
}

void TMivoAppFile::listNumbers(const std::string& name, const std::string& text, NumVector& numbers,
                               std::int32_t& count)
{
    const std::vector<std::string> pieces = piecesOf(text);
    // Positions 1 to 100 hold a list: a longer one has numbers with no place.
    if (pieces.size() > static_cast<std::size_t>(VectorHigh))
        RefuseValue(name, text, "содержит больше " + IntToText(VectorHigh) + " чисел");
    count = 0;
    for (const std::string& piece : pieces)
        if (!TryNumberText(piece, numbers[static_cast<std::size_t>(count++)]))
            RefuseValue(name, text, "не число");
}

void TMivoAppFile::readGainList(const std::string& name, NumVector& dst, std::int32_t entries)
{
    std::string text;
    if (!readText(name, text, std::string::npos))
        return;
    NumVector numbers{};
    std::int32_t count = 0;
    listNumbers(name, text, numbers, count);
    // A list of gains the writer writes holds a number for every entry.
    if (count == 0)
        RefuseValue(name, text, "не число");
    // With entries above 0, positions up to entries are filled, padding with 0 or dropping extra
    // numbers; with entries 0 the count read decides. Entries 3 with "1.5 2" gives 1.5, 2 and 0.
    const std::int32_t last = std::min(entries > 0 ? entries : count, VectorHigh);
    for (std::int32_t k = 1; k <= last; ++k)
        dst[static_cast<std::size_t>(k)] = k > count ? 0.0 : numbers[static_cast<std::size_t>(k - 1)];
}

template <typename V>
void TMivoAppFile::readWholeList(const std::string& name, const std::string& text, V& dst, std::int32_t entries)
{
    using T = typename V::value_type;
    NumVector numbers{};
    std::int32_t count = 0;
    listNumbers(name, text, numbers, count);
    // Sized as in readGainList; an empty text with entries above 0 writes zeros, and with entries
    // 0 changes nothing.
    const std::int32_t last = std::min(entries > 0 ? entries : count, VectorHigh);
    for (std::int32_t k = 1; k <= last; ++k) {
        const double x = k <= count ? numbers[static_cast<std::size_t>(k - 1)] : 0.0;
        // Rounded, "1.5" would be another Order, index or mark.
        if (x != std::trunc(x))
            RefuseValue(name, text, "содержит не целое число");
        const std::int64_t n = FloatToInt(x);
        // Each number must fit the element type: a mark of 300 in a std::uint8_t vector is
        // refused.
        if (n < std::numeric_limits<T>::min() || n > std::numeric_limits<T>::max())
            RefuseValue(name, text,
                        "содержит число вне пределов " + std::to_string(std::numeric_limits<T>::min()) + "…" +
                            std::to_string(std::numeric_limits<T>::max()));
        dst[static_cast<std::size_t>(k)] = static_cast<T>(n);
    }
}

bool TMivoAppFile::readList(const std::string& name, std::string& value)
{
    if (!readText(name, value, std::string::npos))
        return false;
    NumVector numbers{};
    std::int32_t count = 0;
    // The list is checked for numbers only; the parsed numbers are dropped, and callers pass the
    // text to readWholeList, which parses it again.
    listNumbers(name, value, numbers, count);
    return true;
}

bool TMivoAppFile::readBool(const std::string& name, bool& value)
{
    // A plain yes/no key uses the Flag form.
    return readBool(name, value, TAttrForm{TAttrForm::Flag});
}

bool TMivoAppFile::readBool(const std::string& name, bool& value, const TAttrForm& form)
{
    // A JSON true or false in a yes/no key is plainly that flag.
    if (Doc->MemberKind(name) == TMemberKind::Other) {
        const std::string json = memberJson(name);
        if (json == "true" || json == "false") {
            value = json == "true";
            return true;
        }
    }
    if (!readValue(name))
        return false;
    // Other values go through ReadFlagText with the given form.
    if (!ReadFlagText(form, Doc->Value, value))
        RefuseValue(name, Doc->Value, "не логическое значение");
    return true;
}

bool TMivoAppFile::readCode(const std::string& name, std::int32_t& value, std::span<const std::int32_t> codes)
{
    std::int32_t n = 0;
    if (!readInt(name, n))
        return false;
    // Anything outside codes is refused; a missing key leaves value unchanged and gives false.
    if (std::find(codes.begin(), codes.end(), n) == codes.end())
        RefuseValue(name, Doc->Value, "не из списка значений");
    value = n;
    return true;
}

// ---- File names and periods ----

std::string TMivoAppFile::JsonFileName(const std::string& fileName)
{
    // "plant" gives "plant.json", "plant.xml" gives "plant.json", "plant.json" is kept, and
    // "a.b/plant" gives "a.b/plant.json".
    const std::size_t dot = extensionPos(fileName);
    if (dot == std::string::npos)
        return fileName + ".json";
    if (fileName.compare(dot, std::string::npos, ".json") == 0)
        return fileName;
    return fileName.substr(0, dot) + ".json";
}

// Steps of a processor period, 60 per unit of procPeriod: 0.5 gives 30; a result past 32 bits
// saturates.
std::int32_t TMivoAppFile::PeriodSteps(double procPeriod) { return saturate32(FloatToInt(60.0 * procPeriod)); }

// ---- Saving ----

bool TMivoAppFile::SaveToFile(std::int32_t appIndex, const std::string& fileName)
{
    // Writes under the .json name of fileName and records that name as the application's file.
    return save(appIndex, fileName, nullptr);
}

std::string TMivoAppFile::SaveToText(std::int32_t appIndex)
{
    std::string text;
    // Builds the same document as SaveToFile but returns its text with a newline; no file is
    // written and filestr is untouched.
    save(appIndex, std::string(), &text);
    return text;
}

bool TMivoAppFile::save(std::int32_t appIndex, const std::string& fileName, std::string* text)
{
    LastError.clear();
    // Variables would be written without their attributes.
    if (!varTableLoaded()) {
        LastError = "Приложение не сохранено: " + varTableMissing();
        return false;
    }
    // The index is checked before anything is touched, so a bad index leaves every application as
    // it was.
    if (appIndex < 0 || appIndex >= AppCount()) {
        LastError = "Приложение не сохранено: нет приложения с индексом " + IntToText(appIndex);
        return false;
    }
    AppIndex = appIndex;
    // Cursors left by an earlier load or save are cleared; the write loops set each one.
    ProcIndex = PVIndex = ItemIndex = ServerIndex = LinkIndex = -1;
    TApp& app = CurApp();
    // Version 3 is stamped before writing, so the file is read back by ReadVarSet and ReadScript
    // rather than their older forms.
    app.Version = 3;
    // Fills Report and ReportPassed; its result does not stop the save.
    ValidateApp();
    const std::string name = JsonFileName(fileName);
    Doc->Init();
    // The write index is built for this save only and dropped after it, so positions from an
    // earlier save are never reused.
    written_.reset();
    try {
        WriteApp();
        WriteProcs();
        // Text goes to the caller; otherwise the document is written to the .json name.
        if (text) {
            *text = Doc->SaveToText() + '\n';
        } else {
            Doc->SaveToFile(name);
            app.filestr = name;
        }
    } catch (const std::exception& e) {
        // Any exception from writing ends in LastError and a false result; the document is still
        // closed below.
        LastError = e.what();
    }
    written_.reset();
    Doc->Done();
    return LastError.empty();
}

void TMivoAppFile::WriteApp()
{
    TApp& app = CurApp();
    writeText("Name", app.Name);
    writeText("Comment", app.Comment);
    writeText("ScenarioFileName", app.ScenarioFileName);
    // Read back by name in ReadApp, except the counts, which the readers take from the arrays.
    writeInt("ProcN", app.ProcCount());
    writeInt("ID", app.appid);
    writeFloat("TimeStep", app.TimeStep);
    writeFloat("TimeCounter", app.TimeCounter);
    writeFloat("TimeSave", app.TimeSave);
    writeFloat("CurTime", app.CurTime);
    writeText("TimeUnit", app.TimeUnit);
    writeBool("SimMode", app.SimMode);
    writeInt("RunN", app.RunN);
    writeInt("OrderN", app.OrderN);
    writeBool("PacketGo", app.packetgo);
    writeInt("Version", app.Version);
}

void TMivoAppFile::WriteProcs()
{
    TApp& app = CurApp();
    // An application without processors writes no "Procs" key.
    if (app.ProcCount() == 0)
        return;
    // Each processor gets one object in the array, holding its keys and then its section arrays;
    // CloseArray gives the array its key.
    Doc->BeginArray();
    for (std::int32_t i = 0; i < app.ProcCount(); ++i) {
        ProcIndex = i;
        Doc->BeginObject();
        WriteProc();
        WriteProcSections();
    }
    Doc->CloseArray("Procs");
}

void TMivoAppFile::WriteProc()
{
    TProc& p = CurProc();
    writeText("Name", p.Name);
    writeText("Comment", p.Comment);
    writeInt("ID", p.procid);
    writeFloat("ProcPeriod", p.procperiod);
    writeInt("ProcPeriodSteps", p.procperiodsteps);
    writeFloat("VesCV", p.vescv);
    writeFloat("KPIPr", p.kpipr);
    // The section counts are written beside the arrays; the readers size each section from its
    // array, and of these counts ReadProc reads only "WDNum", to reserve room.
    writeInt("RSN", p.GetRuleSetCount());
    writeInt("ScriptN", p.GetScriptCount());
    writeInt("VSN", p.GetVarSetCount());
    writeInt("ServerN", p.GetServerCount());
    writeInt("LinkN", p.GetLinkCount());
    writeInt("EFN", p.GetEFCount());
    writeInt("TunN", p.GetTuneCount());
    writeInt("PVN", p.GetVarCount());
    writeBool("InitInnoToZero", p.initinnotozero);
    writeBool("ReCalcOn", p.recalcon);
    writeBool("OPCmode", p.opcmode);
    writeBool("OPCrefresh", p.opcrefresh);
    // Any "ControlMode" reads back as AUT, so MAN is written by leaving it out.
    if (p.controlmode == 1)
        writeInt("ControlMode", p.controlmode);
    writeInt("isAlive", p.isalive);
    writeInt("heIsAlive", p.heisalive);
    writeInt("VSID", p.vsid);
    writeInt("VSOrder", p.vsorder);
    writeFloat("Penalty", p.penalty);
    writeInt("MVindex", p.MVindex);
    writeInt("CVindex", p.CVindex);
    writeInt("DVindex", p.DVindex);
    writeInt("POVindex", p.POVindex);
    writeInt("CurVSID", p.CurVSID);
    writeInt("CurMVN", p.CurMVN);
    writeInt("CurCVN", p.CurCVN);
    writeInt("CurDVN", p.CurDVN);
    writeInt("CurPOVN", p.CurPOVN);
    writeInt("WDNum", p.GetWDLinkCount());
    writeInt("Order", p.Order);
    writeText("IsAliveTag", p.GetIsAliveTag());
    writeText("ItIsAliveTag", p.GetItIsAliveTag());
    writeInt("WDServerID", p.GetWDServerID());
    writeInt("AliveTime", p.alivetime);
}

void TMivoAppFile::WriteProcSections()
{
    // The section arrays go into the processor's object and are read back by name, so
    // ReadProcSections can take them in its own order.
    WriteVarSets();
    WriteServers();
    WriteEFs();
    WriteTunes();
    WriteRuleSets();
    WriteScripts();
    WritePVs();
}

// ---- Loading ----

std::int32_t TMivoAppFile::LoadFromFile(const std::string& fileName)
{
    LastError.clear();
    LoadMessages.clear();
    AppIndex = -1;
    // A missing file or a directory fails before the document is touched.
    if (!regularFileExists(fileName)) {
        LastError = "Файл не найден: " + fileName;
        return -1;
    }
    // The parse runs inside loadWith's error handling.
    return loadWith([&] { return Doc->LoadFromFile(fileName); }, fileName);
}

std::int32_t TMivoAppFile::LoadFromText(const std::string& text, const std::string& fileName)
{
    LastError.clear();
    LoadMessages.clear();
    AppIndex = -1;
    // The text passes through TJSONDoc::LowerCaseKeys before parsing; the file path does not.
    return loadWith([&] { return Doc->Parse(TJSONDoc::LowerCaseKeys(text)); }, fileName);
}

// Parses a file into a document of its own and keeps any exception instead of throwing, so the
// parse can be done apart from the load; LoadFromRead rethrows it inside loadWith.
TAppFileRead ReadAppFile(const std::string& fileName, const std::atomic<bool>* stop)
{
    TAppFileRead read;
    try {
        read.Doc = std::make_unique<TJSONDoc>();
        read.Doc->Init();
        // HasRoot is what LoadFromFile returns; stop is passed to it.
        read.HasRoot = read.Doc->LoadFromFile(fileName, stop);
    } catch (...) {
        read.Error = std::current_exception();
    }
    return read;
}

std::int32_t TMivoAppFile::LoadFromRead(TAppFileRead& read, const std::string& fileName)
{
    LastError.clear();
    LoadMessages.clear();
    AppIndex = -1;
    return loadWith(
        [&] {
            // A parse failure is rethrown here, inside loadWith's handlers, so it gets the same
            // message as a direct load.
            if (read.Error)
                std::rethrow_exception(read.Error);
            if (!read.Doc)
                return false;
            // The parsed document replaces Doc, and read is left holding the old one.
            Doc.swap(read.Doc);
            return read.HasRoot;
        },
        fileName);
}

std::int32_t TMivoAppFile::loadWith(const std::function<bool()>& parse, const std::string& fileName)
{
    // Variables would be read without their Orders, and every link and set
    // member would point nowhere.
    if (!varTableLoaded()) {
        LastError = "Файл " + fileName + " не загружен: " + varTableMissing();
        return -1;
    }
    // The counts before the load, so a failed load removes exactly what it added.
    const std::int32_t appsBefore = AppCount();
    const std::size_t editsBefore = runtime().TuneEdits.size();
    BeginLoad();
    loadFile_ = fileName;
    // Row verdicts are kept for one load only.
    rows_.reset();
    std::int32_t result = -1;
    // A save leaves its last processor here: an error before any processor names none.
    ProcIndex = PVIndex = ItemIndex = ServerIndex = LinkIndex = WDIndex = -1;
    Doc->Init();
    try {
        // parse gives false for no JSON root; holdsApplication checks the root is an application
        // before any component is made.
        if (!parse() || !holdsApplication()) {
            // Another program's JSON would load as an empty application, and
            // its save would overwrite the file.
            LastError = "Файл не содержит приложения: " + fileName;
        } else {
            AppIndex = ReadApp();
            ProcIndex = PVIndex = ItemIndex = ServerIndex = LinkIndex = WDIndex = -1;
            // ReadApp gives -1 with LastError already set (a duplicate "ID"); the file name is put
            // in front.
            if (AppIndex < 0)
                LastError = "Файл " + fileName + " не загружен: " + LastError;
            if (AppIndex >= 0) {
                TApp& app = CurApp();
                app.filestr = fileName;
                // Orders are settled first, as CheckLinkEnds and CheckOwnReferences resolve
                // everything by Order.
                FixOrders();
                CheckLinkEnds();
                CheckOwnReferences();
                // Two components of one kind in one processor would share one history.
                for (ProcIndex = 0; ProcIndex < app.ProcCount(); ++ProcIndex)
                    if (const THistoryKeyClash c = FindHistoryKeyClash(app.ProcAt(ProcIndex))) {
                        // Place is set so the refusal names the section, the rule set counted from
                        // 1 and its item.
                        Place = {c.Section, c.RuleSet + 1, c.RuleSetItem, {}};
                        RefuseLoad(c.Text());
                    }
                ProcIndex = -1;
                // Clashes across processors are checked after those within each, with no processor
                // named.
                if (const THistoryKeyClash c = FindHistoryKeyClash(app))
                    RefuseLoad(c.Text());
                // etfInitMode is 1 only while the processors are prepared and is back to 0 whether
                // the preparation returns or throws.
                runtime().etfInitMode = 1;
                try {
                    PrepareLoaded();
                } catch (...) {
                    runtime().etfInitMode = 0;
                    throw;
                }
                runtime().etfInitMode = 0;
                // Script refusals and shared names are logged; the load goes on.
                CheckScripts();
                NoteSharedNames();
                for (auto& p : app.Procs) {
                    // Each processor's run state is reset and then its configuration outputs are
                    // settled, in that order, as settleOutputs works on what the reset left.
                    p->ResetRunState();
                    settleOutputs(*p);
                }
                app.DeactivateAll();
                // The loaded application starts inactive with RunN 1 whatever the file held.
                app.RunN = 1;
                ResetAfterLoad();
                result = AppIndex;
            }
        }
    } catch (const ELoadRefused& e) {
        // A refusal's text already names the file and the place.
        LastError = e.what();
        result = -1;
    } catch (const EJSONRootError&) {
        LastError = "Файл не содержит приложения: " + fileName;
        result = -1;
    } catch (const std::exception& e) {
        std::string place;
        // Other errors name the processor being read, when there was one.
        if (ProcIndex >= 0)
            place = ", " + ProcPlace();
        LastError = "Ошибка загрузки файла " + fileName + place + ": " + e.what();
        result = -1;
    } catch (...) {
        LastError = "Неизвестная ошибка чтения файла " + fileName;
        result = -1;
    }
    if (result < 0) {
        // Nothing of a failed load stays behind.
        auto& edits = runtime().TuneEdits;
        // Tune edits made during the load are popped back to the count seen before it, then the
        // applications it appended are deleted, last first.
        while (edits.size() > editsBefore)
            edits.pop_back();
        RollbackLoad();
        while (AppCount() > appsBefore)
            DeleteApp(AppCount() - 1);
        AppIndex = -1;
    }
    Doc->Done();
    return result;
}

bool TMivoAppFile::holdsApplication()
{
    // The writer writes "Version" always and "Procs" for the processors;
    // a hand-written application names at least its processors.
    if (Doc->MemberKind("Procs") == TMemberKind::Objects && Doc->EnterArray("Procs")) {
        const bool any = Doc->ItemCount > 0;
        Doc->Leave();
        if (any)
            return true;
    }
    // Failing a non-empty "Procs", a "Version" holding an integer marks an application; {"Procs":
    // []} alone is not one.
    std::int32_t version = 0;
    valueKind_ = Doc->MemberKind("Version");
    return Doc->ReadValue("Version") && TryIntegerText(integerText(), version);
}

void TMivoAppFile::PrepareLoaded()
{
    // A configuration without its own set or variables is left out by its
    // preparation; the processors prepare whole.
    CurApp().PrepareProcessors();
}

void TMivoAppFile::CheckScripts()
{
    TApp& app = CurApp();
    // ProcIndex follows the loop so each message names its processor, and is cleared afterwards.
    for (ProcIndex = 0; ProcIndex < app.ProcCount(); ++ProcIndex)
        for (const auto& s : app.ProcAt(ProcIndex).Scripts) {
            const std::string refusal = s->LoadRefusal();
            if (!refusal.empty())
                AddLoadMessage(refusal + "; скрипт не выполняется");
        }
    ProcIndex = -1;
}

void TMivoAppFile::settleOutputs(TProc& p)
{
    // The reset gave each configuration output a new innovation and
    // corrected value after the preparation had taken the old ones into its
    // averages. The next load prepares from what this one saves, so the
    // corrected value and its averages are what that preparation gives.
    for (auto& t : p.Tunes)
        for (std::int32_t j = 1; j <= t->VVN; ++j) {
            // VVID holds variable indices; one outside the processor's variables is skipped.
            const std::int32_t index = t->VVID[static_cast<std::size_t>(j)];
            if (index < 0 || index >= p.GetVarCount())
                continue;
            TVar& v = p.VarAt(index);
            // With calcvalue 10 and innovation 0.5 the corrected value and its three averages all
            // become 10.5.
            v.corrvalue = v.calcvalue + v.innovation;
            v.corraverage = v.oldcorraverage = v.oldcorrvalue = v.corrvalue;
        }
}

void TMivoAppFile::BeginLoad() {}

std::string TMivoAppFile::ProcPlace() const
{
    // Counted from 1; the name is added only when both indices name an existing processor, so a
    // message made during a failure still builds.
    std::string text = "процессор № " + IntToText(ProcIndex + 1);
    if (AppIndex >= 0 && AppIndex < AppCount() && ProcIndex >= 0 && ProcIndex < AppAt(AppIndex).ProcCount())
        text += " «" + AppAt(AppIndex).ProcAt(ProcIndex).Name + "»";
    return text;
}

void TMivoAppFile::AddLoadMessage(const std::string& text)
{
    // Load messages are collected, not thrown.
    LoadMessages.push_back("Файл " + loadFile_ + ", " + ProcPlace() + ": " + text);
}

std::string TMivoAppFile::KeyPlace() const
{
    std::string where;
    // Before any processor the application is named, which needs AppIndex valid.
    if (ProcIndex < 0) {
        where = "приложение «" + CurApp().Name + "»";
    } else {
        where = ProcPlace();
        // Each part of Place is added only when set, so a processor-level key shows just the
        // processor.
        if (!Place.Section.empty())
            where += ", раздел \"" + Place.Section + "\"";
        if (Place.Element > 0)
            where += ", элемент № " + IntToText(Place.Element);
        if (Place.Item)
            where += " «" + Place.Item->Name + "»";
        if (!Place.Record.empty())
            where += ", " + Place.Record;
    }
    return "Файл " + loadFile_ + ", " + where;
}

// Throws; loadWith catches ELoadRefused and makes its text the whole of LastError.
void TMivoAppFile::RefuseLoad(const std::string& what)
{
    // A NUL in a name or a value would cut the message short.
    throw ELoadRefused(ShownUtf8(KeyPlace() + ": " + what + "; загрузка отменена"));
}

void TMivoAppFile::RefuseValue(const std::string& key, const std::string& text, const std::string& verdict)
{
    // The value is cut to 40 bytes of whole characters.
    RefuseLoad("значение \"" + CutUtf8(text, 40) + "\" ключа \"" + key + "\" " + verdict);
}

void TMivoAppFile::refusing(const std::function<void()>& body)
{
    // Any other std::exception from body becomes a refusal with the current place; a refusal
    // passes unchanged, and an exception of no std type is not caught here.
    try {
        body();
    } catch (const ELoadRefused&) {
        throw;
    } catch (const std::exception& e) {
        RefuseLoad(e.what());
    }
}

void TMivoAppFile::RollbackLoad() {}

std::int32_t TMivoAppFile::ReadApp()
{
    // The application is appended before anything is read; after a refusal or a duplicate "ID",
    // loadWith deletes it.
    const std::int32_t index = AddApp();
    AppIndex = index;
    TApp& app = AppAt(index);
    readNameAndComment(app);
    std::int32_t id = 0;
    readInt("ID", id);
    // Two loaded applications are told apart by their "ID": a copy loaded
    // beside its original needs another.
    const auto loadedWith = [index](std::int32_t appid) {
        // Every other loaded application is compared, the new one excluded.
        for (std::int32_t i = 0; i < AppCount(); ++i)
            if (i != index && AppAt(i).appid == appid)
                return i;
        return -1;
    };
    if (const std::int32_t i = loadedWith(id); i >= 0) {
        // The suggested ID is the smallest positive one no other application holds: with 1 and 2
        // loaded and 1 in the file, 3 is suggested.
        std::int32_t free = 1;
        while (loadedWith(free) >= 0)
            ++free;
        LastError = "Приложение с идентификатором " + IntToText(id) + " уже загружено: это «" + AppAt(i).Name +
                    "», а в файле тот же \"ID\"; дайте загружаемому приложению в файле другой \"ID\" (например, " +
                    IntToText(free) + ")";
        return -1;
    }
    app.appid = id;
    // A file without "Version" is read by the readers of older files.
    app.Version = 0;
    readInt("Version", app.Version);
    std::int32_t n = 0;
    // OrderN only rises, so Orders already handed out stay below it.
    if (readInt("OrderN", n))
        app.RaiseOrderN(n);
    if (readOrder("DBOrder", n))
        app.SetDBOrder(n);
    readFloat("TimeStep", app.TimeStep);
    readFloat("TimeCounter", app.TimeCounter);
    readFloat("TimeSave", app.TimeSave);
    readFloat("CurTime", app.CurTime);
    // TimeUnit is cut to 30 bytes.
    readText("TimeUnit", app.TimeUnit, 30);
    readBool("SimMode", app.SimMode);
    readBool("PacketGo", app.packetgo);
    readInt("RunN", app.RunN);
    readText("ScenarioFileName", app.ScenarioFileName);
    ReadProcs();
    return index;
}

void TMivoAppFile::ReadProcs()
{
    if (!enterArray("Procs"))
        return;
    const std::int32_t n = Doc->ItemCount;
    for (std::int32_t i = 0; i < n; ++i) {
        ProcIndex = i;
        // Each processor object is selected before its sections are read; ReadProc appends the
        // processor and points ProcIndex at it.
        Doc->SelectItem(i);
        ReadProcSections();
    }
    Doc->Leave();
}

void TMivoAppFile::ReadProcSections()
{
    // Variables come before the sections that refer to them: ReadEF of an older file turns
    // "OutputID" into a variable's Order, which needs the variables loaded.
    ReadProc();
    ReadPVs();
    ReadVarSets();
    ReadServers();
    ReadEFs();
    ReadTunes();
    ReadRuleSets();
    ReadScripts();
}

void TMivoAppFile::ReadProc()
{
    TApp& app = CurApp();
    // The processor is appended before reading, so a refusal has a processor to name; rollback
    // removes it with the application.
    TProc& p = app.AddProcessor();
    ProcIndex = app.ProcCount() - 1;
    Place = {};
    // Inside refusing, a conversion or library error also names this processor.
    refusing([&] {
        readNameAndComment(p);
        readInt("ID", p.procid);
        std::int32_t n = 0;
        if (readOrder("Order", n)) {
            p.SetOrder(n);
            // The processor watchdog follows the processor's Order; FixOrders does the same for a
            // processor given a new one.
            p.WDProc->SetProcOrder(p.Order);
        }
        readFloat("ProcPeriod", p.procperiod);
        readInt("ProcPeriodSteps", p.procperiodsteps);
        readBool("InitInnoToZero", p.initinnotozero);
        readFloat("VesCV", p.vescv);
        readFloat("KPIPr", p.kpipr, true);
        readFloat("Penalty", p.penalty);
        readBool("OPCrefresh", p.opcrefresh);
        // Any integer from 0 to 255 gives 1; anything else is still refused by readInt.
        if (readInt("ControlMode", n, 0, 255))
            p.controlmode = 1;
        readInt("VSID", p.vsid);
        readInt("VSOrder", p.vsorder);
        readInt("MVindex", p.MVindex);
        readInt("CVindex", p.CVindex);
        readInt("DVindex", p.DVindex);
        readInt("POVindex", p.POVindex);
        readInt("CurVSID", p.CurVSID);
        readInt("CurMVN", p.CurMVN);
        readInt("CurCVN", p.CurCVN);
        readInt("CurDVN", p.CurDVN);
        readInt("CurPOVN", p.CurPOVN);
        if (readInt("WDNum", n, 0, attrkeys::CountMax))
            p.ReserveWDLinks(std::min(n, MaxReserve));
        readBool("ReCalcOn", p.recalcon);
        if (readInt("WDServerID", n, -1, INT32_MAX))
            p.SetWDServerID(n);
        readInt("AliveTime", p.alivetime);
        // Registered only after its Order is read.
        app.RegisterComponent(p);
    });
}

void TMivoAppFile::FixOrders()
{
    TApp& app = CurApp();
    // Every Order read anywhere in the file is raised over first, so that an
    // Order handed out in one processor never meets one read in the next.
    for (auto& pp : app.Procs) {
        TProc& p = *pp;
        auto raise = [&app](const auto& list) {
            for (const auto& c : list)
                app.RaiseOrderN(c->Order);
        };
        // The first pass raises OrderN over every Order in every processor: with a variable at
        // Order 40 in processor 2 and one at 0 in processor 1, the latter cannot be handed 40.
        app.RaiseOrderN(p.Order);
        raise(p.VarSets);
        raise(p.Tunes);
        raise(p.EFs);
        raise(p.Mnemos);
        raise(p.RuleSets);
        raise(p.Scripts);
        raise(p.Vars);
    }
    for (auto& pp : app.Procs) {
        TProc& p = *pp;
        // Only Orders of 0 or below are handed out.
        if (p.Order <= 0) {
            app.AssignOrder(p);
            p.WDProc->SetProcOrder(p.Order);
        }
        for (auto& vs : p.VarSets)
            if (vs->Order <= 0) {
                app.AssignOrder(*vs);
                // A set given a new Order is named by the processor's var-set links and its first
                // tune; with several such sets, each rewrites them in turn.
                for (auto& l : p.Links)
                    if (l->ComponentType == ctVarSet)
                        l->ComponentOrder = vs->Order;
                if (!p.Tunes.empty())
                    p.Tunes.front()->AssociatedVSOrder = vs->Order;
            }
        auto assign = [&app](auto& list) {
            for (auto& c : list)
                if (c->Order <= 0)
                    app.AssignOrder(*c);
        };
        assign(p.Tunes);
        assign(p.EFs);
        assign(p.Mnemos);
        assign(p.RuleSets);
        assign(p.Scripts);
        assign(p.Vars);
    }
    // The set index follows its Order over the whole application, now that
    // every component is registered.
    for (auto& pp : app.Procs)
        for (auto& t : pp->Tunes)
            t->AssociatedVSID = OwnVarSetIndex(*pp, t->AssociatedVSOrder);
}

void TMivoAppFile::CheckLinkEnds()
{
    TApp& app = CurApp();
    for (ProcIndex = 0; ProcIndex < app.ProcCount(); ++ProcIndex) {
        const TProc& p = app.ProcAt(ProcIndex);
        for (const auto& l : p.Links) {
            // Links with unresolved ends are logged and kept.
            const std::int32_t order = MissingLinkOrder(*l);
            if (order < 0)
                continue;
            // A cross link is named as such; a server link by its server, counted from 1, and its
            // tag.
            const std::string link = l->LinkDir == ldCross
                                         ? "перекрёстная связь"
                                         : "связь сервера № " + IntToText(l->ServerID + 1) + " (тэг \"" + l->GetTag() + "\")";
            AddLoadMessage(link + " атрибута \"" + l->Attr + "\" ссылается на Order " + IntToText(order) +
                           ", которого нет в приложении; проверьте связи");
        }
        for (const auto& w : p.WDLinks) {
            const std::int32_t order = MissingWatchdogOrder(*w);
            if (order >= 0)
                AddLoadMessage("сторож сервера № " + IntToText(w->GetServerID() + 1) + " (тэг \"" +
                               w->ValueLink.GetTag() + "\") следит за Order " + IntToText(order) +
                               ", которого нет среди переменных приложения; проверьте связи");
        }
    }
    ProcIndex = -1;
}

void TMivoAppFile::CheckOwnReferences()
{
    TApp& app = CurApp();
    for (ProcIndex = 0; ProcIndex < app.ProcCount(); ++ProcIndex) {
        TProc& p = app.ProcAt(ProcIndex);
        for (std::size_t k = 0; k < p.VarSets.size(); ++k) {
            TVarSet& vs = *p.VarSets[k];
            bool dropped = false;
            // A member whose Order is no variable of this processor is marked -1; Compact removes
            // the marked ones after the loop, so positions hold still during it.
            for (std::int32_t m = 1; m <= vs.varn; ++m) {
                const std::int32_t order = vs.MemberOrder[static_cast<std::size_t>(m)];
                if (OwnVarIndex(p, order) >= 0)
                    continue;
                AddLoadMessage("раздел \"VarSets\", элемент № " + IntToText(static_cast<std::int32_t>(k) + 1) + " «" +
                               vs.Name + "»: член № " + IntToText(m) + " ссылается на Order " + IntToText(order) +
                               ", который не переменная этого процессора; член не включён в набор");
                vs.MemberOrder[static_cast<std::size_t>(m)] = -1;
                dropped = true;
            }
            if (dropped)
                vs.Compact();
        }
        for (std::size_t k = 0; k < p.Tunes.size(); ++k)
            CheckTuneReferences(p, *p.Tunes[k], static_cast<std::int32_t>(k) + 1);
    }
    ProcIndex = -1;
}

void TMivoAppFile::CheckTuneReferences(TProc& p, TTune& t, std::int32_t element)
{
    const std::string head = "раздел \"TUNs\", элемент № " + IntToText(element) + " «" + t.Name + "»: ";
    // Negative Orders are unbound ends, not foreign ones, and are not logged.
    auto foreign = [&](std::int32_t order) { return order >= 0 && OwnVarIndex(p, order) < 0; };
    auto note = [&](const std::string& what, std::int32_t order) {
        AddLoadMessage(head + what + " ссылается на Order " + IntToText(order) +
                       ", который не переменная этого процессора; не привязан");
    };
    // The preparation leaves out a configuration without its own set or
    // variables; its status is set here, so that only this log says why.
    if (t.AssociatedVSOrder != -1 && OwnVarSetIndex(p, t.AssociatedVSOrder) < 0) {
        // -1 means no set; any other Order that is not a set of this processor unbinds the
        // configuration.
        AddLoadMessage(head + "\"AssociatedVSOrder\" " + IntToText(t.AssociatedVSOrder) +
                       " не набор переменных этого процессора; конфигурация не привязана к набору и исключена из "
                       "расчёта");
        t.AssociatedVSID = -1;
        t.VarSet = nullptr;
        t.SetStatus(tsNoOwnVarSet);
    }
    bool varsForeign = false;
    for (std::int32_t i = 1; i <= std::min(t.HVN, VectorHigh); ++i)
        if (foreign(t.HVOrder[i])) {
            note("вход № " + IntToText(i), t.HVOrder[i]);
            varsForeign = true;
        }
    for (std::int32_t j = 1; j <= std::min(t.VVN, VectorHigh); ++j)
        if (foreign(t.VVOrder[j])) {
            note("выход № " + IntToText(j), t.VVOrder[j]);
            varsForeign = true;
        }
    // tsNoOwnVarSet is kept over tsNoOwnVars when both apply.
    if (varsForeign && t.Status != tsNoOwnVarSet)
        t.SetStatus(tsNoOwnVars);
    // A record's ends are its Orders: the indices the file gives name
    // whatever variable sits there now, or none (a left-out configuration
    // keeps them, and its reset would read them).
    auto bind = [&p](TETF& r) {
        // The indices come from the Orders, replacing what the file wrote; an Order that is no
        // variable here gives the lookup's result for none.
        r.inputID = OwnVarIndex(p, r.inputOrder);
        r.outputID = OwnVarIndex(p, r.OutputOrder);
    };
    for (std::int32_t i = 1; i <= std::min(t.HVN, VectorHigh); ++i) {
        for (std::int32_t j = 1; j <= std::min(t.VVN, VectorHigh); ++j) {
            // A cell marked 0 in Ctrl is not checked or bound, even when its record exists.
            TETF* cell = t.Ctrl[i][j] != 0 ? t.Cells[i][j].get() : nullptr;
            if (!cell)
                continue;
            const std::string at = "ячейка (" + IntToText(i) + ", " + IntToText(j) + ")";
            if (foreign(cell->inputOrder))
                note(at + ", вход,", cell->inputOrder);
            if (foreign(cell->OutputOrder))
                note(at + ", выход,", cell->OutputOrder);
            bind(*cell);
        }
        if (TETF* f = t.MVTF[i].get()) {
            if (foreign(f->inputOrder))
                note("фильтр входа № " + IntToText(i) + ", вход,", f->inputOrder);
            if (foreign(f->OutputOrder))
                note("фильтр входа № " + IntToText(i) + ", выход,", f->OutputOrder);
            bind(*f);
        }
    }
}

void TMivoAppFile::NoteSharedNames()
{
    TApp& app = CurApp();
    auto note = [this](const std::string& where, const TExpression* e) {
        // Only expressions with a name that is both a variable and a calculator constant or
        // function are logged, with which one was taken.
        if (!e || e->SharedNames.empty())
            return;
        std::string names;
        for (const auto& [name, variable] : e->SharedNames)
            names += (names.empty() ? "имя «" : "; имя «") + name +
                     "» — и переменная процессора, и константа или функция вычислителя; взята " +
                     (variable ? "переменная" : "функция вычислителя");
        AddLoadMessage(where + ": выражение «" + e->Source + "»: " + names);
    };
    for (ProcIndex = 0; ProcIndex < app.ProcCount(); ++ProcIndex) {
        TProc& p = app.ProcAt(ProcIndex);
        for (std::size_t k = 0; k < p.EFs.size(); ++k)
            note("раздел \"EFs\", элемент № " + IntToText(static_cast<std::int32_t>(k) + 1) + " «" + p.EFs[k]->Name +
                     "»",
                 p.EFs[k]->expression.get());
        for (std::size_t k = 0; k < p.Tunes.size(); ++k) {
            const TTune& t = *p.Tunes[k];
            const std::string head =
                "раздел \"TUNs\", элемент № " + IntToText(static_cast<std::int32_t>(k) + 1) + " «" + t.Name + "», ";
            // Every position up to VectorHigh is scanned, not just HVN by VVN, so records past the
            // counts are reported too.
            for (std::int32_t i = 1; i <= VectorHigh; ++i) {
                if (const TETF* f = t.MVTF[i].get())
                    note(head + "фильтр входа № " + IntToText(i), f->Expr.get());
                for (std::int32_t j = 1; j <= VectorHigh; ++j)
                    if (const TETF* c = t.Cells[i][j].get())
                        note(head + "ячейка (" + IntToText(i) + ", " + IntToText(j) + ")", c->Expr.get());
            }
        }
    }
    ProcIndex = -1;
}

void TMivoAppFile::ResetAfterLoad()
{
    for (auto& pp : CurApp().Procs) {
        TProc& p = *pp;
        // Steps follow the period, replacing the file's "ProcPeriodSteps": a period of 2 gives
        // 120.
        p.procperiodsteps = PeriodSteps(p.procperiod);
        p.PeriodCountdown = p.procperiodsteps;
        p.SetStatus(0);
        auto quiet = [](auto& list) {
            for (auto& c : list) {
                c->SetActMode(cmInactive);
                c->SetReqMode(cmInactive);
                c->SetStatus(0);
            }
        };
        quiet(p.VarSets);
        quiet(p.EFs);
        for (auto& v : p.Vars) {
            v->SetActMode(cmInactive);
            // Only DVs are requested active; the sets, EFs and other variables are requested
            // inactive.
            v->SetReqMode(v->role == vrDV ? cmActive : cmInactive);
            v->SetStatus(0);
        }
        // Scripts are the one kind forced active.
        for (auto& s : p.Scripts)
            s->ForceActive();
        p.ResetKPI();
        // Estimation mode is on when the processor has no tune or any tune lacks outputs or
        // manipulated variables.
        bool estimation = p.Tunes.empty();
        for (const auto& t : p.Tunes)
            if (t->VVN < 1 || t->MVN < 1)
                estimation = true;
        p.EstimationMode = estimation;
    }
}

// ---- Pre-save check ----

void TMivoAppFile::AddReportLine(const std::string& line)
{
    // Lines are joined by a carriage return, none before the first.
    if (!Report.empty())
        Report += '\r';
    Report += line;
}

std::vector<TMivoAppFile::TLinkRepeat> TMivoAppFile::RepeatedLinks(const TProc& p)
{
    // The last link seen of each read pair (component, attribute) and of
    // each write tag.
    std::map<std::pair<std::int32_t, std::string>, std::int32_t> lastRead;
    std::map<std::string, std::int32_t> lastWrite;
    std::vector<TLinkRepeat> out;
    for (std::int32_t k = 0; k < p.GetLinkCount(); ++k) {
        const TMivoLink& l = p.LinkAt(k);
        std::int32_t* last = nullptr;
        // Reads repeat by component Order and attribute, writes by tag; cross links are not
        // compared.
        if (l.LinkDir == ldRead)
            last = &lastRead.try_emplace({l.ComponentOrder, l.Attr}, -1).first->second;
        else if (l.LinkDir == ldWrite)
            last = &lastWrite.try_emplace(l.GetTag(), -1).first->second;
        if (!last)
            continue;
        // A repeat is paired with the last earlier link of its key: reads at 0, 2 and 5 of one key
        // give (2, 0) and (5, 2), reversed below to (5, 2), (2, 0).
        if (*last >= 0)
            out.push_back({k, *last});
        *last = k;
    }
    std::reverse(out.begin(), out.end());
    return out;
}

bool TMivoAppFile::ValidateApp()
{
    Report.clear();
    ReportPassed = false;
    TApp& app = CurApp();
    // An application without processors fails with an empty report.
    if (app.ProcCount() == 0)
        return false;
    AddReportLine("Проверка приложения " + app.Name + " перед сохранением:");
    bool all = true;
    for (auto& pp : app.Procs) {
        TProc& p = *pp;
        bool ok = true;
        auto fail = [&](const std::string& line) {
            AddReportLine(line);
            ok = false;
        };
        AddReportLine("Процессор " + p.Name + ":");
        if (p.GetWDServerID() < 0)
            fail("  - Не сконфигурирован сторож процессора.");
        if (p.Vars.empty())
            fail("  - Не заданы переменные.");
        std::set<std::int32_t> watched;
        // Watchdogs are checked only when there are variables; one without a variable adds nothing
        // to watched.
        if (!p.Vars.empty())
            for (std::int32_t k = 0; k < p.GetWDLinkCount(); ++k) {
                const TWDLink& wd = p.WDLinkAt(k);
                if (wd.GetServerID() < 0)
                    fail("  - Сторож " + IntToText(k + 1) + " не привязан к серверу.");
                if (wd.GetVarID() < 0)
                    fail("  - Сторож " + IntToText(k + 1) + " не привязан к переменной.");
                else
                    watched.insert(wd.GetVarOrder());
            }
        // Each MV must be watched by some watchdog's Order.
        for (const auto& v : p.Vars)
            if (v->role == vrMV && !watched.count(v->Order))
                fail("  - Не сконфигурирован сторож переменной " + v->Name + " (MV)");
        // The ProcValue check applies only when the processor has links at all.
        if (!p.Links.empty()) {
            std::set<std::int32_t> read;
            for (const auto& l : p.Links)
                if (l->LinkDir == ldRead && l->Attr == "ProcValue")
                    read.insert(l->ComponentOrder);
            for (const auto& v : p.Vars)
                if ((v->role == vrMV || v->role == vrCV) && !read.count(v->Order))
                    fail("  - Аттрибут ProcValue переменной " + v->Name + " (" + VarRoleText(v->role) + ")" +
                         " не связан ни с одним тэгом.");
        }
        for (const TLinkRepeat& r : RepeatedLinks(p)) {
            const TMivoLink& later = p.LinkAt(r.Later);
            const std::string pair =
                "  - Связь № " + IntToText(r.Later + 1) + " и связь № " + IntToText(r.Earlier + 1);
            if (later.LinkDir == ldRead) {
                const TMivoComponent* c = p.ComponentByOrder(later.ComponentOrder);
                // A repeated read names component and attribute; the name is empty when the Order
                // resolves to nothing.
                fail(pair + " имеют одинаковые пары имя - аттрибут: " + (c ? c->Name : std::string()) + "." +
                     later.Attr);
            } else {
                fail(pair + " имеют одинаковые тэги " + later.GetTag());
            }
        }
        AddReportLine("Процессор " + p.Name + (ok ? " - проверка пройдена" : " - проверка не пройдена"));
        all = all && ok;
    }
    AddReportLine("Приложение " + app.Name + (all ? " - проверка пройдена" : " - проверка не пройдена"));
    ReportPassed = all;
    return all;
}

// ---- Component sections: writing ----

void TMivoAppFile::writeSection(const std::string& name, std::int32_t count, void (TMivoAppFile::*writer)())
{
    // A section without items writes no key; its reader then finds it missing and reads nothing.
    if (count <= 0)
        return;
    Doc->BeginArray();
    for (std::int32_t i = 0; i < count; ++i) {
        // ItemIndex names the item for the writer method called.
        ItemIndex = i;
        Doc->BeginObject();
        (this->*writer)();
    }
    Doc->CloseArray(name);
}

void TMivoAppFile::WriteVarSets() { writeSection("VarSets", CurProc().GetVarSetCount(), &TMivoAppFile::WriteVarSet); }

void TMivoAppFile::WriteVarSet()
{
    TVarSet& vs = CurProc().VarSetAt(ItemIndex);
    writeText("Name", vs.Name);
    writeText("Comment", vs.Comment);
    writeInt("Order", vs.Order);
    writeFloat("KPIVS", vs.kpivs);
    writeInt("VSEssential", vs.vsessential);
    writeInt("VarN", vs.varn);
    // The members go into one object inside a one-element "Vars" array as numbered Order and
    // Essential keys; ReadVarSet reads the first object only.
    Doc->BeginArray();
    Doc->BeginObject();
    for (std::int32_t i = 1; i <= vs.varn && i <= VectorHigh; ++i) {
        writeInt("Order" + IntToText(i), vs.MemberOrder[static_cast<std::size_t>(i)]);
        writeInt("Essential" + IntToText(i), vs.MemberEssential[static_cast<std::size_t>(i)]);
    }
    Doc->CloseArray("Vars");
}

void TMivoAppFile::WriteEFs() { writeSection("EFs", CurProc().GetEFCount(), &TMivoAppFile::WriteEF); }

void TMivoAppFile::WriteEF()
{
    TEF& ef = CurProc().EFAt(ItemIndex);
    writeText("Name", ef.Name);
    writeText("Comment", ef.Comment);
    writeInt("Order", ef.Order);
    writeInt("OutputID", ef.outputid);
    writeInt("OutputOrder", ef.outputorder);
    writeFloat("Output", ef.output);
    writeFloat("c", ef.c);
    writeInt("PVNum", ef.pvnum);
    writeInt("OptimizationDirect", ef.optimizationdirect);
    writeInt("EFtyp", ef.EFtyp);
    // An EF without an expression writes an empty text.
    writeText("Expression", ef.expression ? ef.expression->Source : std::string());
    // The variable lists are written only for pvnum above 0, and ReadEF reads them only then.
    if (ef.pvnum > 0) {
        const std::int32_t n = ef.pvnum;
        writeText("PVID", intList(ef.pvid, n));
        writeText("PVOrder", intList(ef.pvorder, n));
        std::string names;
        for (std::int32_t k = 1; k <= n && k <= VectorHigh; ++k)
            names += ef.attr[static_cast<std::size_t>(k)] + ' ';
        writeText("Attr", names);
        writeText("K", numList(ef.k, n));
        writeText("tau", numList(ef.tau, n));
        writeText("Ctrl", intList(ef.ctrl, n));
    }
}

void TMivoAppFile::WriteTunes() { writeSection("TUNs", CurProc().GetTuneCount(), &TMivoAppFile::WriteTune); }

namespace {

void writeRecord(TJSONDoc& doc, const TETF& r, bool cell, std::int32_t i, std::int32_t j,
                 const std::function<void(const std::string&, std::int64_t)>& wInt,
                 const std::function<void(const std::string&, double)>& wFloat)
{
    // An input filter is written with j of 0 and no KFunction; the cell flag adds that key.
    wInt("i", i);
    wInt("j", j);
    wInt("inputID", r.inputID);
    wInt("outputID", r.outputID);
    wInt("inputOrder", r.inputOrder);
    wInt("OutputOrder", r.OutputOrder);
    wFloat("dispersion", r.dispersion);
    wFloat("freq", r.freq);
    wFloat("timeDelay", r.timeDelay);
    wFloat("k", r.k);
    wFloat("c", r.c);
    wInt("ETFtyp", r.ETFtyp);
    doc.WriteValue("num", r.num);
    doc.WriteValue("denum", r.denum);
    if (cell)
        doc.WriteValue("KFunction", BoolToText(r.KFunction));
    doc.WriteValue("initial", r.initial);
    doc.WriteValue("expression", r.Expr ? r.Expr->Source : std::string());
}

} // namespace

void TMivoAppFile::WriteTune()
{
    TTune& t = CurProc().TuneAt(ItemIndex);
    // The counts are written as held, but the matrices below use them clamped to 0 to VectorHigh.
    const std::int32_t hvn = std::clamp(t.HVN, 0, VectorHigh);
    const std::int32_t vvn = std::clamp(t.VVN, 0, VectorHigh);
    writeText("Name", t.Name);
    writeText("Comment", t.Comment);
    writeInt("HVN", t.HVN);
    writeInt("VVN", t.VVN);
    writeInt("MVN", t.MVN);
    writeInt("CVN", t.CVN);
    writeInt("DVN", t.DVN);
    writeInt("AssociatedVSID", t.AssociatedVSID);
    writeInt("AssociatedVSOrder", t.AssociatedVSOrder);
    writeInt("Order", t.Order);
    writeBool("IRegulatorOn", t.IRegulatorOn);
    writeBool("CorrectorOn", t.CorrectorOn);
    // Without both inputs and outputs only the header is written.
    if (hvn <= 0 || vvn <= 0)
        return;
    // The row count goes under "Ctrl"; ReadTune reads the numbered rows by it.
    writeInt("Ctrl", hvn);
    for (std::int32_t i = 1; i <= hvn; ++i) {
        std::string row;
        for (std::int32_t j = 1; j <= vvn; ++j)
            row += IntToText(t.Ctrl[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)]) + ' ';
        writeText("Ctrl" + IntToText(i), row);
    }
    writeInt("Kmodel", hvn);
    for (std::int32_t i = 1; i <= hvn; ++i) {
        std::string row;
        for (std::int32_t j = 1; j <= vvn; ++j) {
            // Each cell's gain, whatever the variables' modes: the working
            // gains hold 0 for a variable switched off, so a file saved
            // before the first run would lose them all. They are worked out
            // again from the cells when the file is prepared; one with no
            // finite value (an expression cell with an infinite slope where
            // the plant stands) is kept as no gain, so the file loads back.
            const auto ii = static_cast<std::size_t>(i), jj = static_cast<std::size_t>(j);
            const TETF* cell = t.Ctrl[ii][jj] != 0 ? t.Cells[ii][jj].get() : nullptr;
            const double k = cell ? cell->Gain() : 0.0;
            row += FloatToValueText(std::isfinite(k) ? k : 0.0) + ' ';
        }
        writeText("Kmodel" + IntToText(i), row);
    }
    writeText("T", numList(t.T, hvn));
    writeText("K0", numList(t.K0, vvn));
    writeText("KK", numList(t.KK, vvn));
    writeText("HVID", intList(t.HVID, hvn));
    writeText("VVID", intList(t.VVID, vvn));
    writeText("HVOrder", intList(t.HVOrder, hvn));
    writeText("VVOrder", intList(t.VVOrder, vvn));
    writeText("MVI", intList(t.MVI, hvn));
    writeText("CVI", intList(t.CVI, vvn));
    writeText("DVI", intList(t.DVI, std::max(hvn, vvn)));
    auto wInt = [this](const std::string& n, std::int64_t v) { writeInt(n, v); };
    auto wFloat = [this](const std::string& n, double v) { writeFloat(n, v); };
    Doc->BeginArray();
    // One object per input position, a blank where the filter record is absent, so the e-th object
    // reads back as input e.
    for (std::int32_t i = 1; i <= hvn; ++i) {
        Doc->BeginObject();
        const auto& rec = t.MVTF[static_cast<std::size_t>(i)];
        if (rec) {
            writeRecord(*Doc, *rec, false, i, 0, wInt, wFloat);
        } else {
            TETF blank;
            // The blank is a default record set up for this processor, written and then dropped.
            blank.Init(&CurProc());
            writeRecord(*Doc, blank, false, i, 0, wInt, wFloat);
        }
    }
    Doc->CloseArray("MVTF");
    bool anyCell = false;
    // "TF" is written only when some cell exists; each cell carries its own i and j, so absent
    // cells need no placeholder.
    for (std::int32_t i = 1; i <= hvn && !anyCell; ++i)
        for (std::int32_t j = 1; j <= vvn; ++j)
            if (t.Cells[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)])
                anyCell = true;
    if (!anyCell)
        return;
    Doc->BeginArray();
    for (std::int32_t i = 1; i <= hvn; ++i)
        for (std::int32_t j = 1; j <= vvn; ++j)
            if (const auto& cell = t.Cells[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)]) {
                Doc->BeginObject();
                writeRecord(*Doc, *cell, true, i, j, wInt, wFloat);
            }
    Doc->CloseArray("TF");
}

void TMivoAppFile::WriteRuleSets() { writeSection("RuleSets", CurProc().GetRuleSetCount(), &TMivoAppFile::WriteRuleSet); }

namespace {

void writeOperand(TJSONDoc& doc, const std::string& side, const TTermVar& v)
{
    // Each operand is written under its side's prefix, as LeftID or RightOrder, the keys
    // ReadRuleSet reads.
    doc.WriteValue(side + "ID", IntToText(v.ID));
    doc.WriteValue(side + "Order", IntToText(v.Order));
    doc.WriteValue(side + "Attr", v.Attr);
    doc.WriteValue(side + "Typ", IntToText(v.Typ));
    doc.WriteValue(side + "Value", FloatToValueText(v.Value));
}

void writeTerms(TJSONDoc& doc, const TTermList& terms, const std::string& name)
{
    // A rule without conditions or actions writes no "IF" or "THEN".
    if (terms.empty())
        return;
    doc.BeginArray();
    for (const auto& t : terms) {
        doc.BeginObject();
        doc.WriteValue("Sign", IntToText(t->Sign));
        doc.WriteValue("TermTyp", IntToText(t->TermTyp));
        doc.WriteValue("OldLeftValue", FloatToValueText(t->OldLeftValue));
        writeOperand(doc, "Left", t->Left);
        writeOperand(doc, "Right", t->Right);
    }
    doc.CloseArray(name);
}

} // namespace

void TMivoAppFile::WriteRuleSet()
{
    TRuleSet& rs = CurProc().RuleSetAt(ItemIndex);
    writeText("Name", rs.Name);
    writeText("Comment", rs.Comment);
    // "NRule" is read back only to reserve room.
    writeInt("NRule", rs.GetRuleCount());
    writeInt("ActMode", rs.ActMode);
    writeInt("ReqMode", rs.ReqMode);
    writeInt("Order", rs.Order);
    if (rs.Rules.empty())
        return;
    Doc->BeginArray();
    for (const auto& r : rs.Rules) {
        Doc->BeginObject();
        writeText("Name", r->Name);
        writeText("Comment", r->Comment);
        writeInt("AN", r->GetConditionCount());
        writeInt("CN", r->GetActionCount());
        writeInt("MaxEventCount", r->MaxEventCount);
        writeInt("EventCounter", r->EventCounter);
        writeInt("Delay", r->Delay);
        writeInt("DelayCounter", r->DelayCounter);
        writeInt("EventType", r->EventType);
        writeInt("Active", r->Active);
        writeBool("Pulse", r->Pulse);
        writeBool("ResultA", r->ResultA);
        writeBool("ResultC", r->ResultC);
        writeTerms(*Doc, r->Conditions, "IF");
        writeTerms(*Doc, r->Actions, "THEN");
    }
    Doc->CloseArray("Rules");
}

void TMivoAppFile::WriteScripts() { writeSection("Scripts", CurProc().GetScriptCount(), &TMivoAppFile::WriteScript); }

void TMivoAppFile::WriteScript()
{
    TScript& s = CurProc().ScriptAt(ItemIndex);
    // A script's name and comment use lower-case keys, read back by readScriptHead.
    writeText("name", s.Name);
    writeText("comment", s.Comment);
    writeInt("Order", s.Order);
    writeBool("ScriptRunMemoOn", s.ScriptRunMemoOn);
    // "sN" bounds the lines read back; the lines go into one object as line0, line1 and on.
    writeInt("sN", static_cast<std::int64_t>(s.Source.size()));
    if (s.Source.empty())
        return;
    Doc->BeginArray();
    Doc->BeginObject();
    for (std::size_t i = 0; i < s.Source.size(); ++i)
        writeText("line" + std::to_string(i), s.Source[i]);
    Doc->CloseArray("Lines");
}

void TMivoAppFile::WritePVs()
{
    TProc& p = CurProc();
    if (p.Vars.empty())
        return;
    const TAttrEditor& table = *runtime().VarAttrTable;
    // Names that differ only in letter case would collide in the file: the first is written.
    std::vector<int> rows;
    // Rows are kept by lower-cased name, the first of each, and every variable is written with the
    // same rows.
    std::set<std::string> seen;
    for (int row = 1; row <= table.Count(); ++row)
        if (!table.GetParamName(row).empty() && seen.insert(asciiLower(table.GetParamName(row))).second)
            rows.push_back(row);
    Doc->BeginArray();
    for (std::int32_t i = 0; i < p.GetVarCount(); ++i) {
        PVIndex = i;
        TVar& v = p.VarAt(i);
        Doc->BeginObject();
        for (int row : rows) {
            const std::string name = table.GetParamName(row);
            const char kind = table.GetKind(row);
            std::string text;
            // Numbers keep full precision; the event type's raw value is its
            // text; a choice is its text unless another choice shows the same.
            if ((kind == 'r' || kind == 'i') && asciiLower(name) != "eventtype")
                text = v.GetAttrValue(name);
            // A number with no value text ("Bias", the test signal's) too.
            if (kind == 'r' && text == "null" && v.AttrForm(name).kind != TAttrForm::Any)
                text = FloatToValueText(v.GetAttrFloat(name));
            std::int32_t code = 0;
            // A choice whose shown text reads back as another code is written as its number.
            if (kind == 'c' && TryIntegerText(v.GetAttrValue(name), code) && !rowProbe().showsOwnCode(name, code))
                text = IntToText(code);
            // Whatever is still empty or "null" is written as the row's shown text.
            if (text.empty() || text == "null")
                text = v.GetAttrText(name);
            writeText(name, text);
        }
    }
    Doc->CloseArray("PVs");
}

// ---- Component sections: reading ----

void TMivoAppFile::ReadPVs()
{
    if (!enterArray("PVs"))
        return;
    TProc& p = CurProc();
    const std::int32_t n = Doc->ItemCount;
    for (std::int32_t i = 0; i < n; ++i) {
        // The new variable's index, as it is appended next.
        PVIndex = p.GetVarCount();
        // Appended before reading so Place can name it; a refusal leaves it for rollback.
        TVar* v = static_cast<TVar*>(p.AddComponent(ctVar));
        Place = {"PVs", i + 1, v, {}};
        refusing([&] {
            Doc->SelectItem(i);
            ReadPV();
            // Registered only after its rows, and so its Order, are read.
            CurApp().RegisterComponent(*v);
        });
    }
    Place = {};
    Doc->Leave();
}

void TMivoAppFile::ReadPV()
{
    TVar& v = CurProc().VarAt(PVIndex);
    const TAttrEditor* table = runtime().VarAttrTable.get();
    std::vector<std::pair<std::string, std::string>> attrs;
    // Named in a refusal as the file names it.
    std::string varName;
    // The name is read before the rows so a refusal names the variable.
    if (readText("name", varName))
        v.SetName(varName);
    // Choice rows holding a code past the named ones, as the file gives them.
    std::vector<std::pair<std::string, std::string>> pastNamed;
    // Every row holds a value of its kind that the variable holds as
    // written, or the load is refused.
    if (table)
        for (int row = 1; row <= table->Count(); ++row) {
            const std::string name = table->GetParamName(row);
            if (name.empty())
                continue;
            const TAttrForm form = v.AttrForm(name);
            char kind = table->GetKind(row);
            // A row the table calls real whose value the variable holds whole.
            if (kind == 'r' && form.kind == TAttrForm::Whole)
                kind = 'i';
            std::string text;
            // A yes/no row uses its own flag form when it has one, a plain flag otherwise.
            if (kind == 'b') {
                bool b = false;
                if (readBool(name, b, form.kind == TAttrForm::Flag ? form : TAttrForm{TAttrForm::Flag}))
                    attrs.emplace_back(name, BoolToText(b));
                continue;
            }
            // A row missing from the file keeps the variable's value.
            if (!readValue(name))
                continue;
            text = Doc->Value;
            std::int32_t n = 0;
            switch (kind) {
            case 'r':
                // NaN and infinities are accepted only for rows TVar::KeepsNonFinite names.
                if (!IsStoredNumberText(text, TVar::KeepsNonFinite(name)))
                    RefuseValue(name, text, "не число");
                break;
            case 'i':
                if (!TryWholeText(text, n))
                    RefuseValue(name, text, "не целое число");
                // Beyond parsing, the probe checks the variable holds n as written; a value the
                // variable clamps or ignores is refused.
                if (form.kind != TAttrForm::Any && !rowProbe().holdsWhole(name, n))
                    RefuseValue(name, text, "вне пределов значений атрибута");
                text = IntToText(n); // the row's reader takes no blanks
                break;
            case 'c':
                // A JSON number of a whole value is its code's number.
                text = integerText();
                // A code's number or a word the row names is kept as the file gives it.
                if (rowProbe().namesChoice(name, text))
                    break;
                // A code the run gives past the named ones, checked once the
                // whole variable is read.
                if (asciiLower(name) != "io" && asciiLower(name) != "labupdatestatus")
                    RefuseValue(name, Doc->Value, "не из списка значений");
                pastNamed.emplace_back(name, text);
                break;
            default:
                break;
            }
            attrs.emplace_back(name, text);
        }
    // The limits as written, then put in order; what the repair moved is
    // said once for the variable.
    std::vector<std::string> repaired;
    TVar::TSettingFault fault;
    // Every row is assigned at once, so limits are set together and then put in order; the keys
    // the repair moved are collected.
    v.AssignSaved(attrs, &repaired, &fault);
    if (!fault.key.empty())
        RefuseValue(fault.key, fault.text, fault.why);
    for (const auto& [key, text] : pastNamed) {
        // A rejected laboratory entry that failed its validation holds 40
        // plus the reason, saved as its number; earlier saves wrote the text
        // every such state shows, and the reason tells which. A UV's source
        // "Lab" or "EF" plus 4 shows the text of no source and is saved as
        // that text or as its number. Read as every writer from outside
        // reads it, once the variable's role and reason are read.
        std::uint8_t code = 0;
        // ReadChoiceText is called only now, with the role and reason already assigned above.
        if (!ReadChoiceText(v.AttrForm(key), text, code))
            RefuseValue(key, text, "не из списка значений");
        v.SetAttr(key, IntToText(code));
    }
    // "Kalman" is the filter gain, 1 / "averageTime", and no file sets it: a
    // file's other gain is written back as the one the variable runs with.
    for (const auto& [key, text] : attrs) {
        double held = 0;
        if (asciiLower(key) != "kalman" || !TryTextToNumber(text, held))
            continue;
        const double gain = v.GetKalman();
        // A difference the text form hides is not reported.
        if (held != gain && FloatToText(held) != FloatToText(gain))
            AddLoadMessage("раздел \"PVs\", элемент № " + IntToText(Place.Element) + " «" + v.Name + "»: \"" + key +
                           "\" = " + text + " не читается: коэффициент фильтра равен 1/averageTime = " +
                           FloatToValueText(gain) + " и так записывается при сохранении");
    }
    if (!repaired.empty()) {
        std::string moved;
        for (const std::string& r : repaired)
            moved += (moved.empty() ? "" : ", ") + r;
        AddLoadMessage("раздел \"PVs\", элемент № " + IntToText(Place.Element) + " «" + v.Name +
                       "»: пределы не вложены друг в друга и исправлены: " + moved);
    }
    if (v.lableft == v.labperiod)
        v.lableft = 0.0;
    // A UV's io code below 4 is raised by 4: 1 becomes 5.
    if (v.role == vrUV && v.io < 4)
        v.io = static_cast<TVarIO>(v.io + 4);
}

void TMivoAppFile::readSection(const std::string& name, std::uint8_t type, void (TMivoAppFile::*reader)())
{
    if (!enterArray(name))
        return;
    TProc& p = CurProc();
    const std::int32_t n = Doc->ItemCount;
    for (std::int32_t i = 0; i < n; ++i) {
        // The count of that kind before the add, which is the new component's index in its list.
        ItemIndex = p.GetChildCount(type);
        TMivoComponent* c = p.AddComponent(type);
        Place = {name, i + 1, c, {}};
        // The item is selected and read inside refusing, so any error names section, element and
        // component.
        refusing([&] {
            Doc->SelectItem(i);
            (this->*reader)();
            CurApp().RegisterComponent(*c);
        });
    }
    Place = {};
    Doc->Leave();
}

void TMivoAppFile::ReadVarSets()
{
    // Version 3 files use the current reader; any other Version, including a file without one, the
    // older one.
    readSection("VarSets", ctVarSet,
                CurApp().Version == 3 ? &TMivoAppFile::ReadVarSet : &TMivoAppFile::ReadVarSetOld);
}

void TMivoAppFile::ReadVarSet()
{
    TVarSet& vs = CurProc().VarSetAt(ItemIndex);
    readNameAndComment(vs);
    std::int32_t n = 0;
    if (readOrder("Order", n))
        vs.SetOrder(n);
    readFloat("KPIVS", vs.kpivs, true);
    if (readInt("VSEssential", n, 0, 255))
        vs.vsessential = static_cast<std::uint8_t>(n);
    readInt("VarN", vs.varn, 0, VectorHigh);
    // Members come from the first object of "Vars"; keys left out keep the previous values.
    if (vs.varn > 0 && enterArray("Vars")) {
        if (Doc->ItemCount > 0) {
            Doc->SelectItem(0);
            for (std::int32_t i = 1; i <= vs.varn; ++i) {
                if (readInt("Order" + IntToText(i), n))
                    vs.MemberOrder[static_cast<std::size_t>(i)] = n;
                if (readInt("essential" + IntToText(i), n, 0, 255))
                    vs.MemberEssential[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(n);
            }
        }
        Doc->Leave();
    }
}

void TMivoAppFile::ReadVarSetOld()
{
    TVarSet& vs = CurProc().VarSetAt(ItemIndex);
    std::string text;
    // Older sets use lower-case name and comment keys.
    readNameAndComment(vs, true);
    std::int32_t n = 0;
    readInt("VarN", vs.varn, 0, VectorHigh);
    if (readOrder("Order", n))
        vs.SetOrder(n);
    const std::pair<const char*, std::int32_t*> counts[] = {
        {"CVN", &vs.cvn}, {"MVN", &vs.mvn}, {"DVN", &vs.dvn}, {"UVN", &vs.uvn}, {"POVN", &vs.povn}};
    for (const auto& [name, field] : counts)
        readInt(name, *field, 0, VectorHigh);
    readFloat("KPIVS", vs.kpivs, true);
    if (readInt("VSEssential", n, 0, 255))
        vs.vsessential = static_cast<std::uint8_t>(n);
    // Member lists are read only for varn above 0 and are sized by it; the role lists below by
    // their own counts.
    if (vs.varn > 0) {
        if (readList("VarID", text))
            readWholeList("VarID", text, vs.MemberIndex, vs.varn);
        if (readList("VarOrder", text))
            readWholeList("VarOrder", text, vs.MemberOrder, vs.varn);
        if (readList("Essential", text))
            readWholeList("Essential", text, vs.MemberEssential, vs.varn);
    }
    const std::pair<const char*, std::pair<IntVector*, std::int32_t>> lists[] = {
        {"CV", {&vs.CVList, vs.cvn}},
        {"MV", {&vs.MVList, vs.mvn}},
        {"DV", {&vs.DVList, vs.dvn}},
        {"UV", {&vs.UVList, vs.uvn}},
        {"POV", {&vs.POVList, vs.povn}}};
    for (const auto& [name, target] : lists)
        if (target.second > 0 && readList(name, text))
            readWholeList(name, text, *target.first, target.second);
}

void TMivoAppFile::ReadEFs() { readSection("EFs", ctEF, &TMivoAppFile::ReadEF); }

void TMivoAppFile::ReadEF()
{
    TProc& p = CurProc();
    TEF& ef = p.EFAt(ItemIndex);
    std::string text;
    readNameAndComment(ef);
    std::string outputText;
    // The raw text is kept for a refusal made after the index is converted.
    const bool outputRead = readInt("OutputID", ef.outputid);
    if (outputRead)
        outputText = Doc->Value;
    readInt("OutputOrder", ef.outputorder);
    // An older file counts the variables from 1; 0 names none.
    if (outputRead && CurApp().Version < 3 && ef.outputid != 0) {
        if (ef.outputid < 1 || ef.outputid > p.GetVarCount())
            RefuseValue("OutputID", outputText,
                        "не номер переменной этого процессора (1…" + IntToText(p.GetVarCount()) + ")");
        ef.outputid -= 1;
        ef.outputorder = p.VarAt(ef.outputid).Order;
    }
    readFloat("Output", ef.output, true);
    readFloat("c", ef.c);
    std::int32_t n = 0;
    readInt("PVNum", ef.pvnum, 0, VectorHigh);
    // A direction that the variable's row of the same codes names.
    if (readInt("OptimizationDirect", n)) {
        // The direction is checked against the variable row of the same name, through the probe.
        if (!rowProbe().namesChoice("OptimizationDirect", IntToText(n)))
            RefuseValue("OptimizationDirect", Doc->Value, "не из списка значений");
        ef.optimizationdirect = static_cast<std::uint8_t>(n);
    }
    if (readCode("typ", n, FormulaKinds))
        ef.EFtyp = static_cast<std::uint8_t>(n);
    // When both "typ" and "EFtyp" are present, "EFtyp" wins.
    if (readCode("EFtyp", n, FormulaKinds))
        ef.EFtyp = static_cast<std::uint8_t>(n);
    if (readOrder("Order", n))
        ef.SetOrder(n);
    if (readModelText("Expression", text))
        ef.expression->Source = text;
    if (ef.pvnum <= 0)
        return;
    const std::int32_t pv = ef.pvnum;
    if (readList("PVID", text))
        readWholeList("PVID", text, ef.pvid, pv);
    if (readList("PVOrder", text))
        readWholeList("PVOrder", text, ef.pvorder, pv);
    if (readText("Attr", text, std::string::npos)) {
        // Names are split on blanks and tabs; each is cut to ShortStrMax, and positions past the
        // names read become empty.
        const std::vector<std::string> names = piecesOf(text, " \t");
        if (names.size() > static_cast<std::size_t>(VectorHigh))
            RefuseValue("Attr", text, "содержит больше " + IntToText(VectorHigh) + " имён");
        for (std::int32_t k = 1; k <= pv; ++k)
            ef.attr[static_cast<std::size_t>(k)] =
                static_cast<std::size_t>(k) <= names.size() ? CutUtf8(names[static_cast<std::size_t>(k - 1)], ShortStrMax)
                                                            : std::string();
    }
    // Gain lists are padded with zeros up to pvnum.
    readGainList("K", ef.k, pv);
    readGainList("tau", ef.tau, pv);
    if (readList("Ctrl", text))
        readWholeList("Ctrl", text, ef.ctrl, pv);
}

void TMivoAppFile::ReadTunes() { readSection("TUNs", ctTune, &TMivoAppFile::ReadTune); }

void TMivoAppFile::readRecord(TETF& r)
{
    // These indices are replaced later by CheckTuneReferences from the Orders.
    readInt("inputID", r.inputID);
    readInt("outputID", r.outputID);
    readInt("inputOrder", r.inputOrder);
    readInt("OutputOrder", r.OutputOrder);
    readFloat("dispersion", r.dispersion);
    readFloat("freq", r.freq);
    readFloat("timeDelay", r.timeDelay);
    readFloat("k", r.k);
    readFloat("c", r.c);
    // "typ" then "ETFtyp": the later key wins.
    readCode("typ", r.ETFtyp, CellKinds);
    readCode("ETFtyp", r.ETFtyp, CellKinds);
    // The transfer function's coefficients and initial outputs: lists of
    // numbers as the preparation reads them.
    for (auto [key, text] : {std::pair{"num", &r.num}, {"denum", &r.denum}, {"initial", &r.initial}})
        if (readModelText(key, *text)) {
            // The numbers are parsed only to refuse a bad list; the text is kept as the file wrote
            // it.
            NumVector numbers{};
            std::int32_t count = 0;
            listNumbers(key, *text, numbers, count);
        }
    readBool("KFunction", r.KFunction);
    std::string text;
    if (readModelText("expression", text)) {
        // An expression is made on demand for this processor.
        if (!r.Expr)
            r.Expr = std::make_unique<TExpression>(&CurProc());
        r.Expr->Source = text;
        // Only a TF cell with KFunction or a function cell evaluates its expression, so only those
        // must compile; others keep their text.
        if ((r.ETFtyp == etfTF && r.KFunction) || r.ETFtyp == etfFunction)
            checkExpression("expression", *r.Expr);
    }
}

void TMivoAppFile::ReadTune()
{
    TProc& p = CurProc();
    TTune& t = p.TuneAt(ItemIndex);
    std::string text;
    readNameAndComment(t);
    std::int32_t n = 0;
    for (auto [name, field] : {std::pair{"HVN", &t.HVN}, {"VVN", &t.VVN}, {"MVN", &t.MVN}, {"CVN", &t.CVN},
                               {"DVN", &t.DVN}})
        readInt(name, *field, 0, VectorHigh);
    readInt("AssociatedVSOrder", t.AssociatedVSOrder);
    if (readOrder("Order", n))
        t.SetOrder(n);
    readBool("IRegulatorOn", t.IRegulatorOn);
    readBool("CorrectorOn", t.CorrectorOn);
    // A first index from the Order; FixOrders sets the final one.
    t.AssociatedVSID = CurApp().IndexByOrder(t.AssociatedVSOrder);
    // Nothing past the header is read when there are neither inputs nor outputs.
    if (t.HVN + t.VVN <= 0)
        return;
    std::int32_t rows = t.HVN;
    // "Ctrl" may give another row count than HVN, within VectorHigh.
    readInt("Ctrl", rows, 0, VectorHigh);
    for (std::int32_t i = 1; i <= rows; ++i) {
        const std::string key = "Ctrl" + IntToText(i);
        if (!readList(key, text))
            continue;
        auto& marks = t.Ctrl[static_cast<std::size_t>(i)];
        // Each row is read whole, without padding; rows left out keep their marks.
        readWholeList(key, text, marks);
        // A cell's mark: 0 none, 1 used in control, 2 only shown.
        if (std::any_of(marks.begin(), marks.end(), [](std::uint8_t m) { return m > 2; }))
            RefuseValue(key, text, "содержит код не из списка значений");
    }
    rows = t.HVN;
    readInt("Kmodel", rows, 0, VectorHigh);
    for (std::int32_t i = 1; i <= rows; ++i)
        readGainList("Kmodel" + IntToText(i), t.Kmodel[static_cast<std::size_t>(i)]);
    readGainList("T", t.T);
    readGainList("K0", t.K0);
    readGainList("KK", t.KK);
    const std::pair<const char*, IntVector*> ints[] = {{"HVID", &t.HVID},       {"VVID", &t.VVID},
                                                       {"HVOrder", &t.HVOrder}, {"VVOrder", &t.VVOrder},
                                                       {"MVI", &t.MVI},         {"CVI", &t.CVI},
                                                       {"DVI", &t.DVI}};
    for (const auto& [name, v] : ints)
        if (readList(name, text))
            readWholeList(name, text, *v);
    if (enterArray("MVTF")) {
        const std::int32_t count = Doc->ItemCount;
        for (std::int32_t e = 0; e < count; ++e) {
            Doc->SelectItem(e);
            // The e-th MVTF object is the filter of input e + 1; CreateInputRecords makes its
            // record before reading.
            Place.Record = "\"MVTF\" № " + IntToText(e + 1);
            t.CreateInputRecords(e + 1);
            readRecord(*t.MVTF[static_cast<std::size_t>(e + 1)]);
        }
        Place.Record.clear();
        Doc->Leave();
    }
    if (enterArray("TF")) {
        const std::int32_t count = Doc->ItemCount;
        for (std::int32_t e = 0; e < count; ++e) {
            Doc->SelectItem(e);
            Place.Record = "\"TF\" № " + IntToText(e + 1);
            // Every cell the writer writes names its place.
            std::int32_t i = 0;
            std::int32_t j = 0;
            // A cell without a place is refused, as no position could take it.
            if (!readInt("i", i, 1, VectorHigh))
                RefuseLoad("нет ключа \"i\"");
            if (!readInt("j", j, 1, VectorHigh))
                RefuseLoad("нет ключа \"j\"");
            // The cell is made before reading and named by its place in later messages.
            t.CreateCell(i, j);
            Place.Record = "\"TF\" (" + IntToText(i) + ", " + IntToText(j) + ")";
            readRecord(*t.Cells[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)]);
        }
        Place.Record.clear();
        Doc->Leave();
    }
}

void TMivoAppFile::ReadRuleSets() { readSection("RuleSets", ctRuleSet, &TMivoAppFile::ReadRuleSet); }

namespace {

std::uint8_t operandType(std::int32_t code)
{
    // Operands of code 2 are process variables.
    return code == 2 ? tvVar : static_cast<std::uint8_t>(code);
}

} // namespace

void TMivoAppFile::ReadRuleSet()
{
    TProc& p = CurProc();
    TRuleSet& rs = p.RuleSetAt(ItemIndex);
    readNameAndComment(rs);
    std::int32_t n = 0;
    if (readInt("NRule", n))
        rs.ReserveRules(std::clamp(n, 0, MaxReserve));
    // The first of these keys present sets both modes; values outside cmActive to cmStandby are
    // refused.
    for (const char* key : {"ReqMode", "ActMode", "Active"})
        if (readInt(key, n, cmActive, cmStandby)) {
            rs.SetReqMode(static_cast<TComponentMode>(n));
            rs.SetActMode(rs.ReqMode);
            break;
        }
    if (readOrder("Order", n))
        rs.SetOrder(n);
    if (!enterArray("Rules"))
        return;
    const std::int32_t count = Doc->ItemCount;
    auto readTerms = [&](const char* name, std::int32_t expected, bool conditions, TRule& rule) {
        // Terms are read only for a positive count, so an "IF" array with "AN" of 0 or missing is
        // skipped.
        if (expected <= 0 || !enterArray(name))
            return;
        const std::int32_t terms = Doc->ItemCount;
        // The rule's place is kept and restored after its terms.
        const std::string rulePlace = Place.Record;
        for (std::int32_t k = 0; k < terms; ++k) {
            Doc->SelectItem(k);
            Place.Record = rulePlace + ", " + (conditions ? "условие № " : "действие № ") + IntToText(k + 1);
            TTerm& t = conditions ? rule.AddCondition() : rule.AddAction();
            std::int32_t v = 0;
            if (readCode("Sign", v, TermSigns))
                t.Sign = static_cast<std::uint8_t>(v);
            if (readCode("typ", v, TermKinds))
                t.TermTyp = static_cast<std::uint8_t>(v);
            if (readCode("TermTyp", v, TermKinds))
                t.TermTyp = static_cast<std::uint8_t>(v);
            readFloat("OldLeftValue", t.OldLeftValue, true);
            // Left and Right read the same five keys under their prefix.
            for (auto [side, op] : {std::pair<const char*, TTermVar*>{"Left", &t.Left}, {"Right", &t.Right}}) {
                const std::string s = side;
                readInt(s + "ID", op->ID);
                readInt(s + "Order", op->Order);
                std::string attr;
                if (readText(s + "Attr", attr, ShortStrMax))
                    op->Attr = attr;
                if (readCode(s + "Typ", v, OperandKinds))
                    op->Typ = operandType(v);
                readFloat(s + "Value", op->Value);
            }
        }
        Place.Record = rulePlace;
        Doc->Leave();
    };
    for (std::int32_t e = 0; e < count; ++e) {
        Doc->SelectItem(e);
        Place.Record = "правило № " + IntToText(e + 1);
        TRule& r = rs.RuleAt(rs.AddRule());
        readNameAndComment(r);
        // A rule with only a comment takes it as its name, and the comment is cleared.
        if (r.Name.empty() && !r.Comment.empty()) {
            r.SetName(r.Comment);
            r.SetComment("");
        }
        std::int32_t an = 0;
        std::int32_t cn = 0;
        // The short keys "na" and "nc" are tried first, then "AN" and "CN".
        if (!readInt("na", an))
            readInt("AN", an);
        if (!readInt("nc", cn))
            readInt("CN", cn);
        r.ReserveConditions(std::clamp(an, 0, MaxReserve));
        r.ReserveActions(std::clamp(cn, 0, MaxReserve));
        readInt("MaxEventCount", r.MaxEventCount);
        readInt("EventCounter", r.EventCounter);
        readInt("Delay", r.Delay);
        readInt("DelayCounter", r.DelayCounter);
        readCode("EventType", r.EventType, RuleCountings);
        if (readInt("Active", n, 0, 255))
            r.Active = static_cast<std::uint8_t>(n);
        readBool("Pulse", r.Pulse);
        readBool("ResultA", r.ResultA);
        readBool("ResultC", r.ResultC);
        readTerms("IF", an, true, r);
        readTerms("THEN", cn, false, r);
    }
    Place.Record.clear();
    Doc->Leave();
}

void TMivoAppFile::ReadScripts()
{
    readSection("Scripts", ctScript,
                CurApp().Version == 3 ? &TMivoAppFile::ReadScript : &TMivoAppFile::ReadScriptOld);
}

std::int32_t TMivoAppFile::readScriptHead(TScript& s)
{
    readNameAndComment(s, true);
    std::int32_t n = 0;
    if (readOrder("Order", n))
        s.SetOrder(n);
    readBool("ScriptRunMemoOn", s.ScriptRunMemoOn);
    std::int32_t lines = 0;
    // The line count is bounded by MaxScriptLines; Source is cleared so only the lines read
    // remain.
    readInt("sN", lines, 0, MaxScriptLines);
    s.Source.clear();
    return lines;
}

void TMivoAppFile::ReadScript()
{
    TScript& s = CurProc().ScriptAt(ItemIndex);
    const std::int32_t lines = readScriptHead(s);
    if (lines > 0 && enterArray("Lines")) {
        if (Doc->ItemCount > 0) {
            Doc->SelectItem(0);
            // Only the first object of "Lines" is read; a missing line key is skipped, so later
            // lines move up.
            for (std::int32_t i = 0; i < lines; ++i)
                if (readValue("line" + IntToText(i)))
                    s.Source.push_back(Doc->Value);
        }
        Doc->Leave();
    }
}

void TMivoAppFile::ReadScriptOld()
{
    TScript& s = CurProc().ScriptAt(ItemIndex);
    const std::int32_t lines = readScriptHead(s);
    for (std::int32_t i = 0; i < lines; ++i)
        s.Source.push_back(readValue("line" + IntToText(i)) ? Doc->Value : std::string());
}

// ---- Servers and links ----

struct TMivoAppFile::TWriteIndex {
    // The processor whose servers the lists below hold.
    const TProc* proc = nullptr;
    // Per server index of the current processor, the positions of its non-cross links, in link
    // order.
    std::vector<std::vector<std::int32_t>> links;
    // Per server index, the processor's watchdog positions.
    std::vector<std::vector<std::int32_t>> watchdogs;
    // Over the application: the position of each processor, and of each
    // component in its processor's list of its kind.
    std::unordered_map<const TMivoComponent*, std::int32_t> procs;
    struct TPlace {
        const TMivoComponent* owner;
        std::int32_t index;
    };
    // Each component's owning processor and position in the list of its kind.
    std::unordered_map<const TMivoComponent*, TPlace> children;
};

TMivoAppFile::TWriteIndex& TMivoAppFile::writeIndex()
{
    const TProc& p = CurProc();
    // The application part is built once per save; save drops it before and after.
    if (!written_) {
        written_ = std::make_unique<TWriteIndex>();
        const TApp& app = CurApp();
        for (std::size_t pi = 0; pi < app.Procs.size(); ++pi) {
            const TProc* owner = app.Procs[pi].get();
            written_->procs.try_emplace(owner, static_cast<std::int32_t>(pi));
            // As TProc::ChildIndex: a component is found in the list of its kind.
            const auto place = [&](const auto& list, TComponentType kind) {
                for (std::size_t k = 0; k < list.size(); ++k)
                    if (list[k]->ComponentType == kind)
                        written_->children.try_emplace(list[k].get(),
                                                       TWriteIndex::TPlace{owner, static_cast<std::int32_t>(k)});
            };
            place(owner->VarSets, ctVarSet);
            place(owner->EFs, ctEF);
            place(owner->RuleSets, ctRuleSet);
            place(owner->Vars, ctVar);
            place(owner->Scripts, ctScript);
            place(owner->Mnemos, ctMnemo);
            place(owner->Tunes, ctTune);
        }
    }
    TWriteIndex& w = *written_;
    // The server lists are rebuilt each time the current processor changes.
    if (w.proc != &p) {
        w.proc = &p;
        const auto servers = static_cast<std::size_t>(p.GetServerCount());
        w.links.assign(servers, {});
        w.watchdogs.assign(servers, {});
        for (std::int32_t i = 0; i < p.GetLinkCount(); ++i) {
            const TMivoLink& l = p.LinkAt(i);
            // Cross links, and links whose ServerID names no server, land in no list.
            if (l.LinkDir != ldCross && l.ServerID >= 0 && static_cast<std::size_t>(l.ServerID) < servers)
                w.links[static_cast<std::size_t>(l.ServerID)].push_back(i);
        }
        for (std::int32_t i = 0; i < p.GetWDLinkCount(); ++i) {
            const std::int32_t server = p.WDLinkAt(i).GetServerID();
            if (server >= 0 && static_cast<std::size_t>(server) < servers)
                w.watchdogs[static_cast<std::size_t>(server)].push_back(i);
        }
    }
    return w;
}

std::int32_t TMivoAppFile::indexOfOrder(const TProc* proc, std::int32_t order)
{
    // As TProc::IndexOfOrder, looked up in the index rather than searched.
    if (!proc)
        return -1;
    const TApp* app = proc->GetApp();
    // Orders of 0 or below, and processors of another application, use the processor's own search.
    if (order <= 0 || app != &CurApp())
        return proc->IndexOfOrder(order);
    const TMivoComponent* c = app->ComponentByOrder(order);
    if (!c || !c->Parent)
        return -1;
    const TWriteIndex& w = writeIndex();
    if (c->ComponentType == ctProc) {
        const auto it = w.procs.find(c);
        return it == w.procs.end() ? -1 : it->second;
    }
    // The component's owner must be a processor of this application.
    if (!w.procs.count(c->Parent))
        return -1;
    const auto it = w.children.find(c);
    // A component whose recorded owner is another gives -1.
    return it != w.children.end() && it->second.owner == c->Parent ? it->second.index : -1;
}

void TMivoAppFile::WriteServers()
{
    TProc& p = CurProc();
    if (!p.Servers.empty()) {
        Doc->BeginArray();
        for (std::int32_t i = 0; i < p.GetServerCount(); ++i) {
            ServerIndex = i;
            Doc->BeginObject();
            WriteServer();
        }
        Doc->CloseArray("Servers");
    }
    bool anyCross = false;
    for (const auto& l : p.Links)
        anyCross = anyCross || l->LinkDir == ldCross;
    // "CrossLinks" is written only when some cross link exists, in link order.
    if (!anyCross)
        return;
    Doc->BeginArray();
    for (std::int32_t i = 0; i < p.GetLinkCount(); ++i)
        if (p.LinkAt(i).LinkDir == ldCross) {
            LinkIndex = i;
            Doc->BeginObject();
            WriteLink();
        }
    Doc->CloseArray("CrossLinks");
}

void TMivoAppFile::WriteServer()
{
    TProc& p = CurProc();
    TOPCServer& s = p.ServerAt(ServerIndex);
    writeText("Alias", s.Name);
    writeText("Protocol", ServerKindText(s.Protocol));
    // Only a UA server writes an endpoint; a DA server writes its ProgID and host instead.
    if (s.Protocol == skUA)
        writeText("ServerAddress", s.GetEndpoint());
    if (const auto* da = dynamic_cast<const TDAServer*>(&s)) {
        writeText("CLSID", da->ProgID);
        writeText("Host", da->Host);
    }
    writeText("DateFormat", s.GetDateFormat());
    writeText("TimeFormat", s.GetTimeFormat());
    // Each separator is written as one character.
    writeText("DateSeparator", std::string(1, s.GetDateSeparator()));
    writeText("TimeSeparator", std::string(1, s.GetTimeSeparator()));
    writeText("DecSeparator", std::string(1, s.GetDecSeparator()));
    writeText("ThousandSeparator", std::string(1, s.GetThousandSeparator()));
    const TWriteIndex& index = writeIndex();
    const auto server = static_cast<std::size_t>(ServerIndex);
    if (server < index.links.size() && !index.links[server].empty()) {
        Doc->BeginArray();
        for (const std::int32_t i : index.links[server]) {
            LinkIndex = i;
            Doc->BeginObject();
            WriteLink();
        }
        Doc->CloseArray("Links");
    }
    if (server < index.watchdogs.size() && !index.watchdogs[server].empty()) {
        Doc->BeginArray();
        for (const std::int32_t i : index.watchdogs[server]) {
            WDIndex = i;
            Doc->BeginObject();
            WriteWatchdog();
        }
        Doc->CloseArray("WatchDogs");
    }
    // The processor watchdog is written under the server it names.
    if (p.GetWDServerID() == ServerIndex) {
        Doc->BeginArray();
        Doc->BeginObject();
        WriteProcWatchdog();
        Doc->CloseArray("WDProc");
    }
}

void TMivoAppFile::WriteLink()
{
    const TMivoLink& l = CurProc().LinkAt(LinkIndex);
    writeInt("ServerID", l.ServerID);
    writeInt("Protocol", l.Protocol);
    writeText("Tag", l.GetTag());
    // ComponentID is worked out from the Order when saving; a link without a component writes -1.
    writeInt("ComponentID", l.ComponentOrder < 0 ? -1 : indexOfOrder(l.Proc, l.ComponentOrder));
    writeInt("ComponentOrder", l.ComponentOrder);
    writeInt("ComponentType", l.ComponentType);
    writeBool("ControlLink", l.ControlLink);
    writeText("Attr", l.Attr);
    writeInt("LinkDir", l.LinkDir);
    // Node id keys only for UA links; internal links write their source instead.
    if (l.Protocol == lpUA) {
        writeText("i", nodeNumberText(l));
        writeInt("ns", l.ns);
        writeText("s", l.s);
        writeInt("NodeIDType", l.NodeIDType);
    }
    if (l.Protocol == lpInternal) {
        writeInt("OutProcOrder", l.OutProcOrder);
        writeInt("OutOrder", l.OutOrder);
        writeText("OutAttr", l.OutAttr);
    }
}

void TMivoAppFile::WriteWatchdog()
{
    const TWDLink& w = CurProc().WDLinkAt(WDIndex);
    writeText("Tag", w.ValueLink.GetTag());
    writeText("TagReqMode", w.ReqModeLink.GetTag());
    // VarID is likewise the variable's position, worked out from its Order.
    writeInt("VarID", indexOfOrder(w.ValueLink.Proc, w.GetVarOrder()));
    writeInt("VarOrder", w.GetVarOrder());
    writeInt("ServerID", w.GetServerID());
    writeInt("Action", w.Action);
    // Other protocols write only the tags.
    if (w.GetProtocol() != lpUA)
        return;
    writeInt("nsInput", w.ValueLink.ns);
    writeInt("NodeIDTypeVal", w.ValueLink.NodeIDType);
    writeText("iInput", nodeNumberText(w.ValueLink));
    writeText("sInput", w.ValueLink.s);
    writeInt("nsOutput", w.ReqModeLink.ns);
    writeInt("NodeIDTypeReq", w.ReqModeLink.NodeIDType);
    writeText("iOutput", nodeNumberText(w.ReqModeLink));
    writeText("sOutput", w.ReqModeLink.s);
}

void TMivoAppFile::WriteProcWatchdog()
{
    const TWDProc& w = *CurProc().WDProc;
    writeInt("ServerID", w.GetServerID());
    writeText("ItIsAliveTag", w.HeIsAliveLink.GetTag());
    writeText("IsAliveTag", w.IsAliveLink.GetTag());
    if (w.GetProtocol() != lpUA)
        return;
    writeInt("nsInput", w.HeIsAliveLink.ns);
    writeInt("NodeIDTypeI", w.HeIsAliveLink.NodeIDType);
    writeText("iInput", nodeNumberText(w.HeIsAliveLink));
    writeText("sInput", w.HeIsAliveLink.s);
    writeInt("nsOutput", w.IsAliveLink.ns);
    writeInt("NodeIDTypeO", w.IsAliveLink.NodeIDType);
    writeText("iOutput", nodeNumberText(w.IsAliveLink));
    writeText("sOutput", w.IsAliveLink.s);
}

void TMivoAppFile::ReadServers()
{
    TProc& p = CurProc();
    if (enterArray("Servers")) {
        const std::int32_t n = Doc->ItemCount;
        for (std::int32_t i = 0; i < n; ++i) {
            Doc->SelectItem(i);
            ReadServer();
        }
        Place = {};
        Doc->Leave();
        // The watchdog's server is bound again now that the servers exist,
        // so that its links take that server's protocol; one that names no
        // server would not be written back.
        std::int32_t wd = p.GetWDServerID();
        // A watchdog server past the last server read is logged and unset.
        if (wd >= p.GetServerCount()) {
            AddLoadMessage("сторож процессора ссылается на сервер № " + std::to_string(std::int64_t{wd} + 1) +
                           ", которого нет; сторож оставлен без сервера");
            wd = -1;
        }
        p.SetWDServerID(wd);
    } else {
        // Without servers the watchdog has none.
        p.SetWDServerID(-1);
    }
    if (enterArray("CrossLinks")) {
        const std::int32_t n = Doc->ItemCount;
        for (std::int32_t i = 0; i < n; ++i) {
            Doc->SelectItem(i);
            // ServerIndex -1 marks the link as read outside a server.
            ServerIndex = -1;
            Place = {"CrossLinks", i + 1, nullptr, {}};
            refusing([&] { ReadLink(); });
        }
        Place = {};
        Doc->Leave();
    }
    // Cross links moved out of a server follow the server links, as the
    // file keeps them.
    std::stable_partition(p.Links.begin(), p.Links.end(),
                          [](const std::unique_ptr<TMivoLink>& l) { return l->LinkDir != ldCross; });
}

namespace {

std::string linkPlace(bool inServer, std::int32_t server)
{
    if (inServer)
        return "сервер № " + IntToText(server + 1) + ": связь";
    return "раздел \"CrossLinks\": связь";
}

} // namespace

void TMivoAppFile::ReadServer()
{
    TProc& p = CurProc();
    // The server's number counted from 1, taken before it is added.
    Place = {"Servers", p.GetServerCount() + 1, nullptr, {}};
    // The kind of server: one this program connects to.
    if (!readValue("Protocol"))
        RefuseLoad("нет ключа \"Protocol\"");
    const std::uint8_t kind = ParseServerKind(Doc->Value);
    const std::int32_t index = p.AddServer(kind);
    // AddServer gives -1 for a kind this program does not connect to, which is refused.
    if (index < 0)
        RefuseValue("Protocol", Doc->Value, "не из списка значений");
    ServerIndex = index;
    TOPCServer& s = p.ServerAt(index);
    refusing([&] {
        std::string text;
        if (readText("Alias", text))
            s.SetName(text);
        if (kind == skUA) {
            // The first of these keys found gives the endpoint.
            for (const char* key : {"ServerAddress", "Name", "IP"})
                if (readValue(key)) {
                    s.SetEndpoint(Doc->Value);
                    break;
                }
        } else if (auto* da = dynamic_cast<TDAServer*>(&s)) {
            for (const char* key : {"CLSID", "Name"})
                if (readText(key, text)) {
                    da->ProgID = text;
                    break;
                }
            for (const char* key : {"Host", "IP"})
                if (readValue(key)) {
                    da->Host = Doc->Value;
                    break;
                }
        }
        auto pattern = [&](const char* key, const char* fallback) {
            // A missing, empty or placeholder format takes the default.
            if (!readValue(key) || Doc->Value.empty() || Doc->Value == FormatPlaceholderAddress)
                return std::string(fallback);
            return Doc->Value;
        };
        s.SetDateFormat(pattern("DateFormat", "dd.MM.yyyy"));
        s.SetTimeFormat(pattern("TimeFormat", "HH:mm:ss"));
        // An empty separator takes its default; one that begins with a
        // character no byte holds is refused, as saved it would break the file.
        auto sep = [&](const char* key, char fallback) {
            char c = fallback;
            if (!readValue(key) || Doc->Value.empty())
                return fallback;
            // SeparatorOf takes the first character; a text starting outside ASCII is refused.
            if (!SeparatorOf(Doc->Value, c))
                RefuseValue(key, Doc->Value, "не начинается с символа ASCII, а разделитель — один такой символ");
            return c;
        };
        s.SetDateSeparator(sep("DateSeparator", '.'));
        s.SetTimeSeparator(sep("TimeSeparator", ':'));
        s.SetDecSeparator(sep("DecSeparator", ','));
        s.SetThousandSeparator(sep("ThousandSeparator", ' '));
        auto readEach = [&](const char* list, const char* record, void (TMivoAppFile::*reader)()) {
            if (!enterArray(list))
                return;
            const std::int32_t n = Doc->ItemCount;
            for (std::int32_t i = 0; i < n; ++i) {
                Doc->SelectItem(i);
                // Each link or watchdog is named by its number within the server.
                Place.Record = record + IntToText(i + 1);
                (this->*reader)();
            }
            Doc->Leave();
        };
        readEach("Links", "связь № ", &TMivoAppFile::ReadLink);
        readEach("WatchDogs", "сторож № ", &TMivoAppFile::ReadWatchdog);
        if (enterArray("WDProc")) {
            if (Doc->ItemCount > 0) {
                Doc->SelectItem(0);
                Place.Record = "\"WDProc\"";
                ReadProcWatchdog();
            }
            Doc->Leave();
        }
    });
}

void TMivoAppFile::readNodeId(TMivoLink& l, const char* typeKey, const char* nsKey, const char* iKey,
                              const char* sKey)
{
    std::int32_t n = 0;
    // Node id type, namespace index, number and string, each optional.
    if (readCode(typeKey, n, NodeIdKinds))
        l.NodeIDType = static_cast<std::uint8_t>(n);
    // A namespace index is 16 bits; -1 is a link without one.
    readInt(nsKey, l.ns, -1, std::numeric_limits<std::uint16_t>::max());
    if (readValue(iKey)) {
        try {
            // Through integerText, a JSON number 4294967295 reads as well as its text.
            l.i = nodeNumberFromText(integerText());
        } catch (const EConvertError&) {
            RefuseValue(iKey, Doc->Value, "не номер узла от -2147483648 до 4294967295");
        }
    }
    if (readValue(sKey))
        l.s = Doc->Value;
}

void TMivoAppFile::ReadLink()
{
    TProc& p = CurProc();
    const bool inServer = ServerIndex >= 0;
    // The new link's index, as it is appended next.
    LinkIndex = p.GetLinkCount();
    TMivoLink& l = p.AddLink();
    try {
        // ServerIndex -1 for a cross link.
        l.SetServerID(ServerIndex);
        std::string text;
        std::int32_t n = 0;
        if (readText("Tag", text))
            l.SetTag(text);
        if (readInt("VarOrder", n))
            l.SetComponentOrder(n);
        // "ComponentOrder" read after "VarOrder" wins when both are present; likewise "OutOrder"
        // over "InputVarOrder" and "OutAttr" over "InputAttr".
        if (readInt("ComponentOrder", n))
            l.SetComponentOrder(n);
        if (readCode("ComponentType", n, ComponentKinds))
            l.SetComponentType(static_cast<std::uint8_t>(n));
        if (readCode("LinkDir", n, LinkDirections))
            l.SetLinkDir(static_cast<std::uint8_t>(n));
        if (readText("Attr", text))
            l.SetAttr(text);
        readBool("ControlLink", l.ControlLink);
        readNodeId(l, "NodeIDType", "ns", "i", "s");
        if (readInt("OutProcOrder", n))
            l.SetOutProcOrder(n);
        readInt("InputVarOrder", l.OutOrder);
        readInt("OutOrder", l.OutOrder);
        readText("InputAttr", l.OutAttr);
        readText("OutAttr", l.OutAttr);
    } catch (...) {
        // A link half read is deleted before the error goes on.
        p.DeleteLink(LinkIndex);
        throw;
    }
    // A link without a component is dropped with a message.
    if (l.ComponentOrder < 0) {
        AddLoadMessage(linkPlace(inServer, ServerIndex) + " без компонента отброшена");
        p.DeleteLink(LinkIndex);
        return;
    }
    PlaceLink(inServer);
}

void TMivoAppFile::PlaceLink(bool inServer)
{
    TProc& p = CurProc();
    TMivoLink& l = p.LinkAt(LinkIndex);
    const bool serverDir = l.LinkDir == ldRead || l.LinkDir == ldWrite;
    const std::string place = linkPlace(inServer, ServerIndex) + " (компонент " + IntToText(l.ComponentOrder) +
                              ", направление " + IntToText(l.LinkDir) + ")";
    if (inServer) {
        // A read or write link of a valid server stays.
        if (l.ServerID >= 0 && serverDir) {
            // A server link has no source: a stray "OutOrder" or "OutAttr"
            // read after its server is dropped, as the save drops it.
            l.SetServerID(l.ServerID);
            return;
        }
        // A complete cross link written among a server's links.
        if (l.ServerID < 0 && l.LinkDir == ldCross) {
            // It stays; the partition in ReadServers moves it among the cross links.
            AddLoadMessage(place + " — перекрёстная связь, перенесена в \"CrossLinks\"");
            return;
        }
        AddLoadMessage(place + " не может быть связью сервера и отброшена");
    } else {
        // Outside a server only cross links stay.
        if (l.LinkDir == ldCross)
            return;
        AddLoadMessage(place + " не перекрёстная связь и без сервера не работает; отброшена");
    }
    p.DeleteLink(LinkIndex);
}

void TMivoAppFile::ReadWatchdog()
{
    TProc& p = CurProc();
    // The new watchdog's index, as it is appended next.
    WDIndex = p.GetWDLinkCount();
    TWDLink& w = p.AddWDLink();
    try {
        w.SetServerID(ServerIndex);
        std::string text;
        std::int32_t n = 0;
        if (readText("Tag", text))
            w.ValueLink.SetTag(text);
        if (readText("TagReqMode", text))
            w.ReqModeLink.SetTag(text);
        if (readInt("VarOrder", n))
            w.SetVarOrder(n);
        if (readCode("Action", n, WatchdogActions))
            w.Action = static_cast<std::uint8_t>(n);
        readNodeId(w.ValueLink, "NodeIDTypeVal", "nsInput", "iInput", "sInput");
        readNodeId(w.ReqModeLink, "NodeIDTypeReq", "nsOutput", "iOutput", "sOutput");
    } catch (...) {
        // A watchdog half read is deleted before the error goes on.
        p.DeleteWDLink(WDIndex);
        throw;
    }
    // A watchdog without a variable Order is dropped with a message.
    if (w.GetVarOrder() < 0) {
        AddLoadMessage("сервер № " + IntToText(ServerIndex + 1) + ", сторож без переменной отброшен");
        p.DeleteWDLink(WDIndex);
    }
}

void TMivoAppFile::ReadProcWatchdog()
{
    TProc& p = CurProc();
    TWDProc& w = *p.WDProc;
    // The processor watchdog takes the server whose "WDProc" holds it.
    w.SetServerID(ServerIndex);
    std::string text;
    if (readText("ItIsAliveTag", text))
        w.HeIsAliveLink.SetTag(text);
    // The lower-case tag keys are read after the others and win when both exist.
    if (readText("taginput", text))
        w.HeIsAliveLink.SetTag(text);
    if (readText("IsAliveTag", text))
        w.IsAliveLink.SetTag(text);
    if (readText("tagOutput", text))
        w.IsAliveLink.SetTag(text);
    readNodeId(w.HeIsAliveLink, "NodeIDTypeI", "nsInput", "iInput", "sInput");
    readNodeId(w.IsAliveLink, "NodeIDTypeO", "nsOutput", "iOutput", "sOutput");
    // The watchdog follows the processor's Order.
    w.SetProcOrder(p.Order);
}

} // namespace mivo
