// The page models of the variable-set grids: headings, rows, cell texts,
// editors and writes (declared in uPageModel.h).
#include "ui/model/uPageModel.h"

#include "core/mcVS.h"
#include "core/mcVar.h"
#include "core/uCoreHelper.h"

namespace mivo::pages {

// ---- Variable-set grids ----

namespace {

// Tuning layout of both MV grids. The column indices that VSEditKey and VSComboKind use follow
// this order: 2 MaxMoveUp, 3 MaxMoveDown, 4 MoveControl (drop-down kind 2), 5 MinMove, 6 Priority.
const std::vector<std::string> kMVTuning = {"Имя",
                                            "Описание",
                                            "Макс. шаг вверх (MaxMoveUp)",
                                            "Макс. шаг вниз (MaxMoveDown)",
                                            "Ограничить по мин. шагу (MoveControl)",
                                            "Мин. шаг (MinMove)",
                                            "Приоритет MV (Priority)"};
// Tuning layout of both CV grids: 2 AverageTime, 3 rate of change (procvalue minus oldvalue, read
// only), 4 PriorityCV.
const std::vector<std::string> kCVTuning = {"Имя", "Описание", "Время усреднения (AverageTime)",
                                            "Скорость изменения", "Приоритет CV (PriorityCV)"};
// Appended after the seven leading columns of the MV and CV grids, so these become columns 7 to
// 12. Column 10 (requested mode) and column 12 (significance) are the ones VSComboKind binds to
// drop-downs.
const std::vector<std::string> kTail = {"Ед.Изм", "Статус", "Активный режим", "Запрашиваемый режим",
                                        "Статичное состояние", "Значимость"};

// Takes head by value, so the caller's list is left as it was and the joined copy is returned.
std::vector<std::string> join(std::vector<std::string> head, const std::vector<std::string>& tail)
{
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

bool isMV(TVSGrid g) { return g == TVSGrid::ControlMV || g == TVSGrid::CalcMV; }
bool isCV(TVSGrid g) { return g == TVSGrid::ControlCV || g == TVSGrid::CalcCV; }

// The variable's index among its processor's variables, or -1 when it has no processor. It is the
// key TVarSet uses for significance (IsEssential/SetEssential).
std::int32_t varIndex(const TVar& v)
{
    const TProc* p = v.GetProc();
    return p ? p->ChildIndex(v) : -1;
}

std::string essentialText(const TVarSet& vs, const TVar& v) { return YesNoText(vs.IsEssential(varIndex(v)) ? 1 : 0); }

// The steady-state flag goes through ValueWordText so it shows as the display word, not the
// English one.
std::string ssText(const TVar& v) { return ValueWordText(v.ssdetected ? "true" : "false"); }

} // namespace

// Each heading list fixes the column indices used by VSGridRowTexts, VSComboKind, VSEditColumns,
// VSEditAllowed and VSEditKey. A change here must be matched in all of them. The UV grids have the
// same eight columns whether or not tuning is on.
std::vector<std::string> VSGridHeadings(TVSGrid grid, bool tuning)
{
    switch (grid) {
    case TVSGrid::ControlMV:
        if (tuning)
            return kMVTuning;
        return join({"Имя", "Описание", "Задание регулятора (ProcValue)", "Установившееся значение (SSvalue)",
                     "Шаг (Move)", "LL (ControlL)", "HL (ControlH)"},
                    kTail);
    case TVSGrid::CalcMV:
        if (tuning)
            return kMVTuning;
        return join({"Имя", "Описание", "Выходное значение (CalcValue)", "Установившееся значение (SSValue)",
                     "Шаг (Move)", "LL (ControlL)", "HL (ControlH)"},
                    kTail);
    case TVSGrid::ControlCV:
        if (tuning)
            return kCVTuning;
        return join({"Имя", "Описание", "Текущее значение (ProcValue)", "Установившееся значение (SSvalue)",
                     "LL (ControlL)", "Уставка (SV)", "HL (ControlH)"},
                    kTail);
    case TVSGrid::CalcCV:
        if (tuning)
            return kCVTuning;
        return join({"Имя", "Описание", "Расчетное значение (CorrValue)", "Установившееся значение (SSvalue)",
                     "LL (ControlL)", "Уставка (SV)", "HL (ControlH)"},
                    kTail);
    case TVSGrid::CalcDV:
        if (tuning)
            return {"Имя", "Описание", "Ед.Изм."};
        return {"Имя",     "Описание",       "Измеренное значение (ProcValue)", "Смещение (Innovation)",
                "Ед.Изм.", "Статус",         "Активный режим",                  "Запрашиваемый режим",
                "Значимость"};
    case TVSGrid::CalcNone:
        if (tuning)
            return {"Имя", "Описание", "Ед.Изм"};
        return {"Имя",
                "Описание",
                "Прогнозируемое значение (PredictionValue)",
                "Установившееся значение (SSvalue)",
                "Измеренное значение (ProcValue)",
                "Ед.Изм.",
                "Статус",
                "Активный режим",
                "Запрашиваемый режим",
                "Статичное состояние",
                "Значимость"};
    case TVSGrid::UVIn:
    case TVSGrid::UVOut:
        return {"Имя", "Описание", "Значение", "LL", "Уставка", "HL", "Ед.Изм.", "Статус"};
    }
    // Reached only for a grid value outside the enumeration.
    return {};
}

// Role lists are 1-based: slots 1..n are read, and no slot beyond VectorHigh. Example: mvn 3 with
// MVList[1..3] = 5, -1, 7 gives rows for variables 5 and 7 (7 only if the processor has more than
// 7 variables). Indices outside the processor's variables are skipped. A set without a processor
// yields no rows.
std::vector<TVar*> VSGridRows(const TVarSet& vs, TVSGrid grid)
{
    const IntVector* list = nullptr;
    std::int32_t n = 0;
    if (isMV(grid)) {
        list = &vs.MVList;
        n = vs.mvn;
    } else if (isCV(grid)) {
        list = &vs.CVList;
        n = vs.cvn;
    } else if (grid == TVSGrid::CalcDV) {
        list = &vs.DVList;
        n = vs.dvn;
    } else if (grid == TVSGrid::CalcNone) {
        list = &vs.POVList;
        n = vs.povn;
    } else {
        list = &vs.UVList;
        n = vs.uvn;
    }
    std::vector<TVar*> rows;
    const TProc* proc = vs.GetProc();
    if (!proc)
        return rows;
    for (std::int32_t k = 1; k <= n && k <= VectorHigh; ++k) {
        const std::int32_t index = (*list)[static_cast<std::size_t>(k)];
        if (index < 0 || index >= proc->GetVarCount())
            continue;
        TVar& v = proc->VarAt(index);
        // Hidden CVs are left out of the control CV grid only; the calculation CV grid still lists
        // them.
        if (grid == TVSGrid::ControlCV && v.hidden)
            continue;
        // UVIn takes io codes 4 and 0, UVOut only io 5; other io codes appear in neither UV grid.
        if (grid == TVSGrid::UVIn && v.io != 4 && v.io != 0)
            continue;
        if (grid == TVSGrid::UVOut && v.io != 5)
            continue;
        rows.push_back(&v);
    }
    return rows;
}

// The row has the same length and order as VSGridHeadings for the same grid and tuning flag. The
// shared tail is built for every grid but appended only to the MV and CV rows outside tuning.
std::vector<std::string> VSGridRowTexts(const TVarSet& vs, TVar& v, TVSGrid grid, bool tuning)
{
    const auto F = [](double x) { return FloatToText(x); };
    std::vector<std::string> r = {v.Name, v.Comment};
    const std::vector<std::string> tail = {v.unitstr,           v.StatusText(), ModeText(v.ActMode),
                                           ModeText(v.ReqMode), ssText(v),      essentialText(vs, v)};
    auto add = [&r](std::initializer_list<std::string> xs) { r.insert(r.end(), xs); };
    switch (grid) {
    case TVSGrid::ControlMV:
    case TVSGrid::CalcMV:
        if (tuning) {
            add({F(v.maxmoveup), F(v.maxmovedown), YesNoText(v.movecontrol ? 1 : 0), F(v.minmove),
                 IntToText(v.priority)});
        } else {
            // The control grid shows the measured procvalue, the calculation grid calcvalue (for
            // CVs, corrvalue). All other columns are the same between the two.
            add({F(grid == TVSGrid::ControlMV ? v.procvalue : v.calcvalue), F(v.ssvalue), F(v.move), F(v.controll),
                 F(v.controlh)});
            r.insert(r.end(), tail.begin(), tail.end());
        }
        break;
    case TVSGrid::ControlCV:
    case TVSGrid::CalcCV:
        if (tuning) {
            add({F(v.averagetime), F(v.procvalue - v.oldvalue), IntToText(v.prioritycv)});
        } else {
            add({F(grid == TVSGrid::ControlCV ? v.procvalue : v.corrvalue), F(v.ssvalue), F(v.controll), F(v.sv),
                 F(v.controlh)});
            r.insert(r.end(), tail.begin(), tail.end());
        }
        break;
    case TVSGrid::CalcDV:
        if (tuning)
            add({v.unitstr});
        else
            add({F(v.procvalue), F(v.innovation), v.unitstr, v.StatusText(), ModeText(v.ActMode), ModeText(v.ReqMode),
                 essentialText(vs, v)});
        break;
    case TVSGrid::CalcNone:
        if (tuning)
            add({v.unitstr});
        else
            add({F(v.predictionvalue), F(v.ssvalue), F(v.procvalue), v.unitstr, v.StatusText(), ModeText(v.ActMode),
                 ModeText(v.ReqMode), ssText(v), essentialText(vs, v)});
        break;
    case TVSGrid::UVIn:
    case TVSGrid::UVOut:
        add({F(v.procvalue), F(v.controll), F(v.sv), F(v.controlh), v.unitstr, v.StatusText()});
        break;
    }
    return r;
}

// Columns follow the non-tuning layouts for kinds 0 and 1. MV column 4 is the MoveControl column
// of the tuning layout; VSChooseItem acts on kind 2 only while tuning.
int VSComboKind(TVSGrid grid, int col)
{
    if (isMV(grid))
        return col == 10 ? 0 : col == 12 ? 1 : col == 4 ? 2 : -1;
    if (isCV(grid))
        return col == 10 ? 0 : col == 12 ? 1 : -1;
    if (grid == TVSGrid::CalcDV)
        return col == 7 ? 0 : col == 8 ? 1 : -1;
    if (grid == TVSGrid::CalcNone)
        return col == 8 ? 0 : col == 10 ? 1 : -1;
    return -1;
}

// MV columns 2 and 3 are editable only in tuning and CV column 2 only in tuning. VSEditAllowed
// narrows the list per layout and per variable.
std::vector<int> VSEditColumns(TVSGrid grid)
{
    if (isMV(grid))
        return {2, 3, 5, 6};
    if (isCV(grid))
        return {2, 4, 5, 6};
    if (grid == TVSGrid::UVIn)
        return {2, 3, 4, 5};
    // The "None" grid's edits would change only its text: no editor.
    return {};
}

bool VSEditAllowed(TVSGrid grid, bool tuning, int col, const TVar& v)
{
    if (isMV(grid))
        return tuning ? (col == 2 || col == 3 || col == 5 || col == 6) : (col == 5 || col == 6);
    if (isCV(grid)) {
        if (tuning)
            return col == 2 || col == 4;
        // Outside tuning, a CV whose optimisation direction is 3 takes edits of LL and HL, and
        // direction 4 takes the set value. This is the exact complement of CVGreyColumns, so any
        // grey cell stays closed.
        if (col == 4 || col == 6)
            return v.optimizationdirect == 3;
        if (col == 5)
            return v.optimizationdirect == 4;
        return false;
    }
    if (grid == TVSGrid::UVIn)
        return col >= 2 && col <= 5;
    return false;
}

// An empty key means the cell writes nothing; VSWriteEdit then returns false before parsing.
std::string VSEditKey(TVSGrid grid, bool tuning, int col)
{
    if (isMV(grid)) {
        if (!tuning)
            return col == 5 ? "controll" : col == 6 ? "controlh" : "";
        return col == 2 ? "maxmoveup" : col == 3 ? "maxmovedown" : col == 5 ? "minmove" : col == 6 ? "priority" : "";
    }
    if (isCV(grid)) {
        if (tuning)
            return col == 2 ? "averagetime" : col == 4 ? "prioritycv" : "";
        return col == 4 ? "controll" : col == 5 ? "sv" : col == 6 ? "controlh" : "";
    }
    if (grid == TVSGrid::UVIn)
        return col == 2 ? "procvalue" : col == 3 ? "controll" : col == 4 ? "sv" : col == 5 ? "controlh" : "";
    return "";
}

TNumberKind VSEditKind(TVSGrid grid, bool tuning, int col) { return VarKeyKind(VSEditKey(grid, tuning, col)); }

// Steps in order: the cell must have a key and be open for this variable, the text must parse, and
// EntryRefusal must accept x. Only then is anything stored. On any false return shown is
// untouched, and refusal is set only when the pointer is not null.
bool VSWriteEdit(TVSGrid grid, bool tuning, int col, TVar& v, const std::string& text, std::string& shown,
                 std::string* refusal)
{
    const std::string key = VSEditKey(grid, tuning, col);
    if (key.empty() || !VSEditAllowed(grid, tuning, col, v))
        return false;
    double x = 0.0;
    // A text that does not parse gets NotNumberRefusal's message, so a refusal always has a reason
    // to show.
    std::string why = ParseCellNumber(text, x) ? EntryRefusal(v, key, x) : NotNumberRefusal(text);
    if (!why.empty()) {
        if (refusal)
            *refusal = why;
        return false;
    }
    // The limits, the move limits and the averaging time as a file holds
    // them; the checks above make them store x as typed.
    if (key == "controll" || key == "controlh" || key == "maxmoveup" || key == "maxmovedown" || key == "minmove" ||
        key == "averagetime") {
        const std::string value = FloatToValueText(x);
        // This why shadows the outer one. It holds the variable's own reason, which SettingRefusal
        // combines with the key and the stored value text.
        if (std::string why; !v.WriteSetting(key, value, why)) {
            if (refusal)
                *refusal = SettingRefusal(key, value, why);
            return false;
        }
    }
    // Priorities bypass WriteSetting and are written straight into the fields. The cast truncates
    // toward zero, and shown is the integer text of the field.
    if (key == "priority" || key == "prioritycv") {
        std::int32_t& p = key == "priority" ? v.priority : v.prioritycv;
        p = static_cast<std::int32_t>(x);
        shown = IntToText(p);
        return true;
    }
    // Stored directly.
    if (key == "sv")
        v.sv = x;
    else if (key == "procvalue")
        v.procvalue = x;
    // shown is read back from the variable, not copied from the typed text. Example: "1,50" parses
    // to 1.5, is stored, and shows as FloatToText(1.5).
    shown = FloatToText(v.GetAttrFloat(key));
    return true;
}

// Returns false only when the item does not parse, which keeps the list open. A refused
// MoveControl still returns true and only fills refusal. Other kinds, and kind 2 outside tuning,
// return true with nothing changed.
bool VSChooseItem(TVarSet& vs, TVar& v, int kind, bool tuning, const std::string& item, std::string* refusal)
{
    if (kind == 0) {
        const std::uint8_t mode = ParseMode(item);
        if (mode == 255)
            return false;
        // The requested mode and the significance are written only when the choice differs from
        // the current one, so reselecting the shown item issues no request.
        if (mode != v.ReqMode)
            v.SetReqMode(mode);
        return true;
    }
    if (kind == 1) {
        const std::uint8_t yes = ParseYesNoCell(item);
        if (yes == 255)
            return false;
        const std::int32_t index = varIndex(v);
        if ((yes == 1) != vs.IsEssential(index))
            vs.SetEssential(index, yes == 1);
        return true;
    }
    if (kind == 2 && tuning)
        if (std::string why; !v.WriteSetting("MoveControl", BoolToText(IsYesText(item)), why) && refusal)
            *refusal = SettingRefusal("MoveControl", item, why);
    return true;
}

// Grey columns of a CV row: direction 3 greys the set value (5), direction 4 greys LL and HL (4,
// 6), and any other direction greys all three.
std::vector<int> CVGreyColumns(const TVar& v)
{
    if (v.optimizationdirect == 3)
        return {5};
    if (v.optimizationdirect == 4)
        return {4, 6};
    return {4, 5, 6};
}

} // namespace mivo::pages
