/*
 * Edits transfer-function cells, variable dynamics and priorities through text fields bound to the
 * forms, and checks them before anything reaches the configuration. Prepare copies the cell into a
 * private TETF and fills the fields. Validate lists every problem, Apply writes the fields into
 * the copy, and CopyTo assigns the copy back, so a cancelled dialog changes only the copy.
 * TPVDynamicEdit writes straight into the given tune and variable, but only after all of its
 * checks pass.
 */
#include "ui/model/uTuneDialogs.h"

#include "calc/mcTune.h"
#include "calc/uETF.h"
#include "calc/uExpr.h"
#include "core/mcCreate.h"
#include "core/mcProc.h"
#include "core/mcVar.h"
#include "core/uUtils.h"
#include "ui/model/uNumberEntry.h"

#include <cmath>
#include <limits>

namespace mivo {

namespace {

const char* const kNotChecked = "Проверка не проведена!";

// Infinite and NaN results are refused as well as unreadable text, so no stored coefficient is
// infinite or NaN.
bool readNumber(const std::string& text, double& x) { return TryTextToNumber(text, x) && std::isfinite(x); }

// Yields 0 for text that does not read, so it must only be given fields that have already been
// checked.
double number(const std::string& text)
{
    double x = 0;
    readNumber(text, x);
    return x;
}

// Builds the space-separated num/denum list. A cell that reads as a number is rewritten in the
// stored number format; any other text is kept as typed.
std::string join(const std::vector<std::string>& cells)
{
    std::string out;
    for (const std::string& c : cells) {
        if (!out.empty())
            out += ' ';
        double x = 0;
        // Stored coefficients keep full precision and a point.
        out += readNumber(c, x) ? FloatToValueText(x) : c;
    }
    return out;
}

// A text longer than a cell keeps would be stored cut: another formula, or
// a list ending inside a number.
bool tooLong(const std::string& text) { return text.size() > ETFTextMax; }

std::string tooLongRefusal(const std::string& what)
{
    return "Запись " + what + " длиннее " + std::to_string(ETFTextMax) + " байт!";
}

const TVar* varAt(const TProc* proc, std::int32_t index)
{
    // Null when the processor is missing or the id lies outside its variable list, so a cell with
    // an unset input or output shows an empty name.
    return proc && index >= 0 && index < proc->GetVarCount() ? &proc->VarAt(index) : nullptr;
}

} // namespace

TTuneCellPage TuneCellPage(std::int32_t kind)
{
    // Each page gives a title, subtitle, width and height; an unknown kind gets the "no type" page
    // rather than failing.
    switch (kind) {
    case etfLinear:
        return {"Редактирование линейной функции", "Output = K * Input + a", 520, 260};
    case etfTF:
        return {"Редактирование передаточной функции", "", 720, 610};
    case etfEqual:
        return {"Тип передаточной функции - \"Равно\". Редактирование не реализовано!", "", 565, 200};
    case etfFunction:
        return {"Редактирование алгебраической функции", "Output = F(Input)", 580, 300};
    default:
        return {"Не указан тип передаточной функции!", "", 500, 200};
    }
}

void CoefficientColumns(const std::string& text, char prefix, std::vector<std::string>& headings,
                        std::vector<std::string>& values)
{
    NumVector v{};
    std::int32_t n = 0;
    try {
        ParseNumberList(text, v, n);
    } catch (const EMivoError&) {
        // More than the list holds: the first hundred are shown.
        n = VectorHigh;
    }
    headings.clear();
    values.clear();
    // Headings count powers down from n-1. For example, three coefficients give b2, b1, b0, so
    // v[0] is shown under the highest power.
    for (std::int32_t i = 0; i < n; ++i) {
        headings.push_back(prefix + std::to_string(n - 1 - i));
        values.push_back(FloatToValueText(v[static_cast<std::size_t>(i)]));
    }
}

TTuneCellEdit::TTuneCellEdit() = default;
TTuneCellEdit::~TTuneCellEdit() = default;

std::int32_t TTuneCellEdit::Kind() const { return copy_ ? copy_->ETFtyp : etfNone; }

void TTuneCellEdit::Prepare(const TETF& cell, bool useInControl)
{
    // A fresh copy is made each time and initialised for the cell's processor before Assign, so
    // nothing of a previously prepared cell stays in it.
    copy_ = std::make_unique<TETF>();
    copy_->Init(cell.Processor);
    copy_->Assign(cell);
    const TVar* in = varAt(cell.Processor, cell.inputID);
    const TVar* out = varAt(cell.Processor, cell.outputID);
    InputName = in ? in->Name : "";
    OutputName = out ? out->Name : "";
    UseInControl = useInControl;
    // All fields are emptied first, so a field that a kind does not use stays blank rather than
    // holding the previous cell's value.
    K = A = C = T = Expression = CheckMemo = "";
    KFunction = false;
    NumHeadings.clear();
    Num.clear();
    DenHeadings.clear();
    Den.clear();
    const std::string exprText = copy_->Expr ? copy_->Expr->Source : "";
    switch (copy_->ETFtyp) {
    case etfLinear:
        K = FloatToValueText(copy_->k);
        A = FloatToValueText(copy_->c);
        break;
    case etfTF:
        KFunction = copy_->KFunction;
        // With a gain function, K holds the expression source instead of a number, and the memo
        // asks for a check.
        if (KFunction) {
            K = exprText;
            CheckMemo = kNotChecked;
        } else {
            K = FloatToValueText(copy_->k);
        }
        C = FloatToValueText(copy_->c);
        T = FloatToValueText(copy_->timeDelay);
        CoefficientColumns(copy_->num, 'b', NumHeadings, Num);
        CoefficientColumns(copy_->denum, 'a', DenHeadings, Den);
        break;
    case etfFunction:
        Expression = exprText;
        CheckMemo = kNotChecked;
        break;
    default:
        break;
    }
}

std::string TTuneCellEdit::Check(const std::string& text)
{
    // Refused before compiling, so an overlong text never enters the copy's expression.
    if (tooLong(text)) {
        CheckMemo = tooLongRefusal("выражения");
        return CheckMemo;
    }
    // Creates the expression on the first check. The text stays in the copy's expression even if
    // the dialog is cancelled, but only the copy is touched.
    if (!copy_->Expr)
        copy_->Expr = std::make_unique<TExpression>(copy_->Processor);
    copy_->Expr->Source = text;
    CheckMemo = copy_->Expr->Check();
    return CheckMemo;
}

void TTuneCellEdit::InsertInputName()
{
    // Appends at the end of the text; kinds other than transfer function and function are left
    // unchanged.
    if (Kind() == etfTF)
        K += InputName;
    else if (Kind() == etfFunction)
        Expression += InputName;
}

std::vector<std::string> TTuneCellEdit::Validate()
{
    std::vector<std::string> out;
    double x = 0;
    // Shared by every plain number field. Empty and unreadable texts get different messages; x is
    // only scratch.
    auto numberField = [&](const std::string& text, const char* empty, const char* field) {
        if (text.empty())
            out.push_back(empty);
        else if (!readNumber(text, x))
            out.push_back(std::string("Ошибка чтения числа в поле ") + field + "!");
    };
    switch (Kind()) {
    case etfLinear:
        numberField(K, "Необходимо указать коэффициент усиления (К)!", "K");
        numberField(A, "Необходимо указать свободный член (А)!", "a");
        break;
    case etfTF: {
        if (K.empty()) {
            out.push_back("Необходимо указать коэффициент усиления (К)!");
        } else if (KFunction && tooLong(K)) {
            out.push_back(tooLongRefusal("коэффициента усиления (К)"));
        } else if (KFunction) {
            // Check also leaves its answer in CheckMemo, so validation refreshes the memo shown
            // for the gain.
            const std::string answer = Check(K);
            if (answer != "OK!")
                out.push_back("Ошибка проверки коэффициента усиления (К): " + answer);
        } else if (!readNumber(K, x)) {
            out.push_back("Ошибка чтения числа в поле K!");
        }
        numberField(C, "Необходимо указать свободный член (С)!", "c");
        numberField(T, "Необходимо указать звапаздывание (t)!", "t");
        // Only a readable t is tested for its sign; an unreadable one already got its message
        // above.
        if (!T.empty() && readNumber(T, x) && x < 0)
            out.push_back("Запаздывание (t) не может быть отрицательным!");
        auto cells = [&](const std::vector<std::string>& values, const std::vector<std::string>& headings,
                         const char* which) {
            bool numbers = true;
            // Every cell is reported with its heading rather than stopping at the first bad one.
            for (std::size_t i = 0; i < values.size(); ++i)
                if (!readNumber(values[i], x)) {
                    out.push_back("Ошибка чтения коэффициента (" + (i < headings.size() ? headings[i] : "") + ")!");
                    numbers = false;
                }
            // A longer text would be kept cut inside a number.
            if (numbers && tooLong(join(values)))
                out.push_back(tooLongRefusal(std::string("коэффициентов ") + which));
        };
        // Denominator before numerator, so their messages come in that order.
        cells(Den, DenHeadings, "знаменателя");
        cells(Num, NumHeadings, "числителя");
        break;
    }
    case etfFunction:
        if (Expression.empty()) {
            out.push_back("Необходимо указать выражение для выходной переменной!");
        } else if (tooLong(Expression)) {
            out.push_back(tooLongRefusal("выражения для выходной переменной"));
        } else {
            const std::string answer = Check(Expression);
            if (answer != "OK!")
                out.push_back("Ошибка проверки выражения для выходной переменной: " + answer);
        }
        break;
    default:
        break;
    }
    return out;
}

void TTuneCellEdit::Apply()
{
    TETF& e = *copy_;
    auto dropExpression = [&] {
        // Clears only the source text, so an expression left over from another kind is not kept
        // with a linear cell.
        if (e.Expr)
            e.Expr->Source.clear();
    };
    switch (e.ETFtyp) {
    case etfLinear:
        // number() gives 0 for an unreadable field, which is why Validate must have passed first.
        e.k = number(K);
        e.c = number(A);
        dropExpression();
        break;
    case etfTF:
        e.KFunction = KFunction;
        if (KFunction) {
            if (!e.Expr)
                e.Expr = std::make_unique<TExpression>(e.Processor);
            e.Expr->Source = K;
        } else {
            e.k = number(K);
        }
        e.c = number(C);
        e.timeDelay = number(T);
        // join rewrites the grid cells as one list, the same form that Validate measured against
        // ETFTextMax.
        e.num = join(Num);
        e.denum = join(Den);
        break;
    case etfFunction:
        if (!e.Expr)
            e.Expr = std::make_unique<TExpression>(e.Processor);
        e.Expr->Source = Expression;
        break;
    default:
        dropExpression();
        break;
    }
}

void TTuneCellEdit::CopyTo(TETF& cell) const { cell.Assign(*copy_); }

// ---- Variable dynamics ----

bool TPVDynamicEdit::Prepare(TTune* tune, TVar* var, std::int32_t index)
{
    // The index is used directly into the tune's K0, KK and T vectors, so anything past VectorHigh
    // is refused.
    if (!tune || !var || index < 0 || index > VectorHigh)
        return false;
    tune_ = tune;
    var_ = var;
    index_ = index;
    Caption = "Настройка динамики управления " + var->GetCaption();
    const auto i = static_cast<std::size_t>(index);
    // Only CV and MV variables fill a page and its fields.
    if (var->role == vrCV) {
        Page = 1;
        Height = 275;
        KI = FloatToValueText(tune->K0[i]);
        KK = FloatToValueText(tune->KK[i]);
        Penalty = FloatToValueText(var->penalty);
        Check = tune->IRegulatorOn;
    } else if (var->role == vrMV) {
        Page = 2;
        Height = 334;
        T = FloatToValueText(tune->T[i]);
        MaxMoveUp = FloatToValueText(var->maxmoveup);
        MaxMoveDown = FloatToValueText(var->maxmovedown);
        MinMove = FloatToValueText(var->minmove);
        Check = var->movecontrol;
    }
    return true;
}

std::string TPVDynamicEdit::ClampKK(const std::string& text)
{
    double x = 0;
    // Empty text and a lone minus pass through, so a number can still be typed. For example,
    // "12.5" becomes "10" and "-3" is kept.
    if (text.empty() || text == "-" || !readNumber(text, x))
        return text;
    if (x > 10)
        return "10";
    if (x < -10)
        return "-10";
    return text;
}

std::string TPVDynamicEdit::Save()
{
    // Nothing has been prepared, so nothing is stored and no message is shown.
    if (!tune_ || !var_ || Page == 0)
        return {};
    std::vector<const std::string*> fields;
    if (Page == 1)
        fields = {&KI, &KK, &Penalty};
    else
        fields = {&T, &MaxMoveUp, &MaxMoveDown, &MinMove};
    double x = 0;
    // Blank fields are reported before unreadable ones, so a half-filled page asks for all fields
    // first.
    for (const std::string* f : fields)
        if (f->empty() || *f == "-")
            return "Заполните все поля!";
    for (const std::string* f : fields)
        if (!readNumber(*f, x))
            return "Ошибка ввода значения: " + *f;
    const auto i = static_cast<std::size_t>(index_);
    if (Page == 1) {
        tune_->K0[i] = number(KI);
        // Clamped again here, since the field text need not have passed through ClampKK.
        tune_->KK[i] = std::clamp(number(KK), -10.0, 10.0);
        var_->penalty = number(Penalty);
        tune_->IRegulatorOn = Check;
        return {};
    }
    const double up = number(MaxMoveUp), down = number(MaxMoveDown), min = number(MinMove);
    const struct {
        const char* Name;
        double Value;
    } unsignedFields[] = {{"T", number(T)}, {"MaxMoveUp", up}, {"MaxMoveDown", down}, {"MinMove", min}};
    // All four MV values must pass KindRefusal as unsigned reals before the limits are compared
    // with one another.
    for (const auto& f : unsignedFields)
        if (std::string why = KindRefusal(TNumberKind::UnsignedReal, f.Name, f.Value); !why.empty())
            return why;
    if (std::string why = MoveLimitsRefusal(up, down, min, false); !why.empty())
        return why;
    // A move limit of nothing with the move control on would be switched
    // off by the MV's next preparation, and so by the next load.
    if (var_->role == vrMV && Check)
        for (const auto& [name, x] : {std::pair{"MaxMoveUp", up}, std::pair{"MaxMoveDown", down}})
            if (std::string why = MoveControlRefusal(name, x, "«Использовать настройку»"); !why.empty())
                return why;
    // The minimum move first: a move limit set before it would be raised to
    // the old minimum move, and the three checked values are what is stored.
    var_->SetMinMove(min);
    var_->SetMaxMoveUp(up);
    var_->SetMaxMoveDown(down);
    // The time constant goes to the tune only after every check, so a refusal leaves both tune and
    // variable unchanged.
    tune_->T[i] = number(T);
    var_->movecontrol = Check;
    return {};
}

// ---- Priority ----

std::string PriorityHeading(const std::string& name) { return "Приоритет переменной: " + name; }

bool ReadPriority(const std::string& text, std::int32_t& priority, std::string& message)
{
    // Digits only: a sign, point, space or exponent fails here. For example, "-1" and "1.5" both
    // give the input error.
    bool digits = !text.empty();
    for (char c : text)
        digits = digits && c >= '0' && c <= '9';
    double x = 0;
    if (!digits || !readNumber(text, x)) {
        message = InputErrorText;
        return false;
    }
    // A digit string that is too large is left to KindRefusal to refuse.
    message = KindRefusal(TNumberKind::UnsignedInteger, "Приоритет", x);
    if (!message.empty())
        return false;
    // Cast only after KindRefusal found nothing to refuse.
    priority = static_cast<std::int32_t>(x);
    return true;
}

} // namespace mivo
