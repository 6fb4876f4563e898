#pragma once
// What the component pages of the main window show and accept, without
// widgets: value words and lists, the variable-set grids' columns and edit
// rules, the configuration grid, link rows, rule rows and the laboratory entry.
#include "ui/model/uNumberEntry.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace mivo {

class TApp;
class TEF;
class TMivoComponent;
class TMivoLink;
class TProc;
class TRule;
class TTune;
class TVar;
class TVarSet;
struct TETF;

namespace pages {

// ---- Words, lists and cell texts ----

// Display text of an English value word ("true" -> "истина"); other texts unchanged.
std::string ValueWordText(const std::string& text);
// A watchdog's action as the watchdog grid and its dialog show it ("Отключить переменную").
std::string WDActionShownText(std::uint8_t code);
// Items of the drop-down list of an enumerated attribute; one empty item for other keys.
std::vector<std::string> ValueListOf(const std::string& key);
// "Да"/"Yes" 1, "Нет"/"No" 0, otherwise 255.
std::uint8_t ParseYesNoCell(const std::string& text);
// A typed number: either decimal separator; false for anything else.
bool ParseCellNumber(const std::string& text, double& x);
// The value of a watchdog link with its state: "BQ (v)", "NW (v)" or "-".
std::string LinkStateText(std::uint8_t status, const std::string& value);
// "Осталось %d с."
std::string CountdownText(long long seconds);
// General format with up to precision significant digits and the process
// decimal separator, as every number of the window; exponent form from 1E<precision> and below
// 1E-5, the exponent with at least expDigits digits (FloatToText's rules
// otherwise, and its texts for zero, NaN and the infinities).
std::string GeneralText(double x, int precision, int expDigits);
// The KPI of the processor list: GeneralText with 15 digits.
std::string KpiListText(double x);
// A number text as the grids show numbers: a text with a fraction or an
// exponent becomes FloatToText of its value and "(text)" keeps its brackets;
// whole numbers and other texts stay as they are. The stored text is untouched.
std::string DisplayNumberText(const std::string& text);
// The kind of number a person types for the variable's key: integer keys
// whole numbers, the averaging time a whole number not below 0, the move
// limits numbers not below 0 (the variable keeps their magnitude), other
// number keys any number; texts for the rest.
TNumberKind VarKeyKind(const std::string& key);
// Why x typed for the variable's key would not be stored as typed, or not
// loaded back so: a limit pair out of order, a clamp to a bound
// (LimitMin/LimitMax, SSedge 0..1, an averaging time below 1), a limit
// outside the validity range, a move limit below a minimum move that is not
// zero or, with an MV's move control on, below 1E-6, or a value the key's
// kind does not hold (a negative move limit, a fraction or a 32-bit
// overflow of an integer key). Empty when x is taken as typed; the message
// names the bound.
std::string EntryRefusal(const TVar& v, const std::string& key, double x);

// ---- Requested-mode combo of a page header ----

// Items and the selected index (-1 none) of the header's combo.
struct TReqModeItems {
    std::vector<std::string> Items;
    int Index = -1;
};
TReqModeItems ReqModeItems(const TMivoComponent& c, bool standbyAllowed);
// Requests the mode of the item; false when the index names none or the mode is unchanged.
bool ApplyReqModeItem(TMivoComponent& c, bool standbyAllowed, int index);

// ---- Variable-set page grids ----

enum class TVSGrid { ControlMV, ControlCV, CalcMV, CalcCV, CalcDV, CalcNone, UVIn, UVOut };

std::vector<std::string> VSGridHeadings(TVSGrid grid, bool tuning);
// The members the grid lists, in role-list order.
std::vector<TVar*> VSGridRows(const TVarSet& vs, TVSGrid grid);
// Texts of every column of a member's row.
std::vector<std::string> VSGridRowTexts(const TVarSet& vs, TVar& v, TVSGrid grid, bool tuning);
// Drop-down kind bound to a column: 0 requested mode, 1 significance, 2 yes/no value; -1 none.
int VSComboKind(TVSGrid grid, int col);
// Columns bound to an edit cell (grids whose edits reach the variable only).
std::vector<int> VSEditColumns(TVSGrid grid);
// Whether the cell's edit may open for this variable.
bool VSEditAllowed(TVSGrid grid, bool tuning, int col, const TVar& v);
// The variable key an edit cell writes ("" for none) and the kind of number it takes.
std::string VSEditKey(TVSGrid grid, bool tuning, int col);
TNumberKind VSEditKind(TVSGrid grid, bool tuning, int col);
// Stores a typed value; false (nothing stored) when the text is no number,
// would not be stored as typed (EntryRefusal), or the cell takes none. shown
// is the stored value's text; refusal, when given, gets the reason to show.
bool VSWriteEdit(TVSGrid grid, bool tuning, int col, TVar& v, const std::string& text, std::string& shown,
                 std::string* refusal = nullptr);
// A chosen item of a drop-down; false keeps the list open (the text does not parse).
// A choice the variable refuses (TVar::WriteSetting) changes nothing and
// gives refusal, when given, the reason to show.
bool VSChooseItem(TVarSet& vs, TVar& v, int kind, bool tuning, const std::string& item,
                  std::string* refusal = nullptr);
// Columns of a CV row shown grey (limits the optimisation direction does not use).
std::vector<int> CVGreyColumns(const TVar& v);

// ---- Variable page ----

// Rows of one category grid for the variable: key, caption, editor
// (0 none, 1 edit cell, 2 drop-down list).
struct TPVRow {
    std::string Key;
    std::string Caption;
    int Editor = 0;
};
std::vector<TPVRow> PVCategoryRows(const int* list, std::size_t count, const TVar& v);
std::string PVValueText(TVar& v, const std::string& key);
// The value written for a chosen list item: yes/no items as "1"/"0" (the
// attribute protocol reads no Russian yes), other items as they are.
std::string PVListValue(const std::string& key, const std::string& item);
// Height of each category panel of a column of that height with that many
// panels on show: an equal share, at least 300; 0 when none is on show.
int CategoryPanelHeight(int columnHeight, int visiblePanels);

// ---- Formula page ----

// The formula's output variable; null when it has none.
TVar* EFOutputVar(const TEF& ef);
// Input slot i (1-based) as its variable; null when gone.
TVar* EFInputVar(const TEF& ef, int slot);

enum class TLabCheck { BadTime, BadValue, NotLab, Refused, Passed };
// The entry of a new analysis: time "dd.MM.yyyy HH:mm:ss" and value text.
// message gets the text to show for BadTime and BadValue.
TLabCheck CheckLabEntry(TEF& ef, const std::string& timeText, const std::string& valueText, std::string& message);
void AcceptLabEntry(TEF& ef);
void RejectLabEntry(TEF& ef);
// Text of the laboratory status label.
std::string LabStatusText(const TVar& out);
// The model grid's name of the formula's free term: "bias" for a laboratory
// output, "Свободный член" otherwise; the page's messages use it too.
std::string EFBiasName(const TEF& ef);
// The model grid's coefficient cell: row 1..pvnum a coefficient (bias
// recomputed), row pvnum + 1 the bias; false when the text is no number.
// A bias whose recalculation gives no finite number stays as it was, and
// biasKept (when given) gets the text that says so; it is empty otherwise.
bool WriteEFCoefficient(TEF& ef, int row, const std::string& text, std::string* biasKept = nullptr);

// ---- Configuration page ----

constexpr std::uint32_t kWhite = 0xFFFFFF;
// Colours as 0xRRGGBB: heading by role CV, DV, MV, other; cell states 1, 2; priority.
struct TTuneColors {
    std::uint32_t CV = 0xBFDFFF, DV = 0xFFF2B3, MV = 0xC6F0C6, Other = 0xE0E0E0;
    std::uint32_t State1 = 0xD9F7D9, State2 = 0xF2D0D0, Priority = 0xFFE0B0;
};
// The manager's colours where set (not 0), else the defaults above.
TTuneColors TuneColorsOf(const std::array<std::uint32_t, 16>& manager);

struct TTuneGrid {
    int Rows = 0, Cols = 0;
    std::vector<std::vector<std::string>> Text;        // [row][col]
    std::vector<std::vector<std::uint32_t>> Colors;    // [row][col]
    std::vector<TVar*> RowVars, ColVars;               // by row / column, null at the edges
    std::string Caption;
    bool Changed = false;
};
std::string TuneCellText(const TETF& cell, const std::string& inputName, const std::string& outputName);
// The grid of a configuration, from its edit copy while that is marked changed.
TTuneGrid BuildTuneGrid(TTune& tune, const TTuneColors& colors);
bool TuneEditChanged(const TTune& tune);

// What a double-click on a cell of the configuration grid edits: a model cell
// (Index input, Index2 output), an input's or output's dynamics from its
// heading, or its priority from the priority column or row.
enum class TTuneTarget { None, Model, InputDynamics, OutputDynamics, InputPriority, OutputPriority };
struct TTuneCellTarget {
    TTuneTarget Kind = TTuneTarget::None;
    int Index = 0;
    int Index2 = 0;
    TVar* Var = nullptr;
};
TTuneCellTarget TuneCellTarget(TTune& tune, int row, int col);
// The edit copy holds something an apply would take into the live
// configuration: a cell's model or its use in control, or the dynamics.
bool TuneEditDiffers(const TTune& live, const TTune& copy);

// ---- Links ----

struct TLinkMarks {
    std::vector<int> ReadGroup;  // by row index from 0; 0 none
    std::vector<int> WriteGroup;
    bool Any = false;
};
// Duplicate marks of OPC DA links: same component name and attribute read,
// or the same tag written. Every row is compared with every row above it; a
// link whose component is gone takes part in neither.
TLinkMarks LinkDuplicates(const std::vector<TMivoLink*>& links, const TApp* app);
// The pending text of a write link that has not worked yet.
std::string LinkPendingText(TMivoLink& link, const TApp* app);
// What a cross link writes, found by its Order in the application:
// "processor.component.attribute", "processor.attribute" for a processor,
// "?" for a component that is not there.
std::string CrossLinkTargetText(const TMivoLink& link, const TApp* app);
// What a cross link reads in its source processor, "component.attribute";
// "?" for a component that is not in that processor (the cycle copies nothing).
std::string CrossLinkSourceText(const TMivoLink& link, const TApp* app);

// ---- Rules ----

std::vector<std::string> RuleRowTexts(const TRule& rule, int number);

// ---- Script ----

// The status label text while the script is Active; empty otherwise (kept).
std::string ScriptStatusText(bool compiled, bool compileOk);

} // namespace pages
} // namespace mivo
