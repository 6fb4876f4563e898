// Tune cell, variable dynamics and priority editors: checks and apply, without widgets.
#include "calc/mcTune.h"
#include "calc/uETF.h"
#include "calc/uExpr.h"
#include "core/mcApp.h"
#include "core/mcCreate.h"
#include "core/mcProc.h"
#include "core/mcVar.h"
#include "core/uUtils.h"
#include "ui/model/uNumberEntry.h"
#include "ui/model/uTuneDialogs.h"

#include <gtest/gtest.h>

namespace mivo::test {
namespace {

// Each test gets a fresh runtime with ',' as the decimal separator, one processor, and two
// variables, F1 and then T1. The cell's inputID 0 and outputID 1 match that order, which is why
// the editor shows F1 as its input and T1 as its output.
class TuneDialogs : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetRuntime();
        runtime().decimalSep = ',';
        app = &AppAt(AddApp());
        proc = &app->AddNewProcessor();
        in = &addVar("F1", vrMV);
        out = &addVar("T1", vrCV);
        cell.Init(proc);
        cell.inputID = 0;
        cell.outputID = 1;
    }
    void TearDown() override { resetRuntime(); }

    // The new ctVar component is cast to TVar, then given its name and role.
    TVar& addVar(const std::string& name, TVarRole role)
    {
        auto& v = static_cast<TVar&>(*proc->AddRegisteredComponent(ctVar));
        v.SetName(name);
        v.role = role;
        return v;
    }

    TApp* app = nullptr;
    TProc* proc = nullptr;
    TVar* in = nullptr;
    TVar* out = nullptr;
    TETF cell;
};

// Each transfer function kind gives its own page size and title. For etfNone and etfEqual the
// title is a message instead of an editor heading.
TEST_F(TuneDialogs, PagesByKind)
{
    struct Case {
        std::int32_t kind;
        const char* title;
        int width, height;
    };
    const Case cases[] = {
        {etfNone, "Не указан тип передаточной функции!", 500, 200},
        {etfLinear, "Редактирование линейной функции", 520, 260},
        {etfTF, "Редактирование передаточной функции", 720, 610},
        {etfEqual, "Тип передаточной функции - \"Равно\". Редактирование не реализовано!", 565, 200},
        {etfFunction, "Редактирование алгебраической функции", 580, 300},
    };
    for (const Case& c : cases) {
        const TTuneCellPage p = TuneCellPage(c.kind);
        EXPECT_EQ(p.Title, c.title);
        EXPECT_EQ(p.Width, c.width);
        EXPECT_EQ(p.Height, c.height);
    }
}

TEST_F(TuneDialogs, TransferFunctionCellLoadsChecksAndApplies)
{
    cell.ETFtyp = etfTF;
    cell.k = 2.5;
    cell.c = 1;
    cell.timeDelay = 3;
    cell.num = "1 2";
    cell.denum = "4 1";
    TTuneCellEdit e;
    // The coefficients are space-separated and shown highest power first, so two of them are
    // headed b1 b0 and a1 a0. The gain 2.5 is shown as "2,5".
    e.Prepare(cell, true);
    EXPECT_EQ(e.InputName, "F1");
    EXPECT_EQ(e.OutputName, "T1");
    EXPECT_EQ(e.NumHeadings, (std::vector<std::string>{"b1", "b0"}));
    EXPECT_EQ(e.DenHeadings, (std::vector<std::string>{"a1", "a0"}));
    EXPECT_EQ(e.K, "2,5");
    EXPECT_EQ(e.Den, (std::vector<std::string>{"4", "1"}));

    e.Den[1] = "x";
    e.C.clear();
    // Messages come in field order, C before a0, and Validate changes nothing in the cell.
    EXPECT_EQ(e.Validate(), (std::vector<std::string>{"Необходимо указать свободный член (С)!",
                                                      "Ошибка чтения коэффициента (a0)!"}));
    EXPECT_EQ(cell.denum, "4 1") << "nothing reaches the cell before it is accepted";

    e.Den = {"5,5", "1"};
    // C is typed with a dot while the separator is a comma, and it is still read as 0.5.
    e.C = "0.5";
    e.K = "3";
    ASSERT_TRUE(e.Validate().empty());
    e.Apply();
    e.CopyTo(cell);
    EXPECT_EQ(cell.denum, "5,5 1") << "coefficients are kept as the process writes numbers";
    EXPECT_DOUBLE_EQ(cell.k, 3);
    EXPECT_DOUBLE_EQ(cell.c, 0.5);
    EXPECT_DOUBLE_EQ(cell.timeDelay, 3);
}

// Coefficients whose text would be longer than a cell keeps are refused:
// cut, the stored text would end inside a number that no file reads back.
TEST_F(TuneDialogs, CoefficientsLongerThanTheCellKeepsAreRefused)
{
    cell.ETFtyp = etfTF;
    // Each of the first ten coefficients is 24 characters long and the last is 9, which with 10
    // spaces makes 259 bytes, over the limit. With the last set to "1" the total is 240 + 1 + 10 =
    // 251, which is accepted.
    cell.num = "1 1 1 1 1 1 1 1 1 1 1";
    TTuneCellEdit e;
    e.Prepare(cell, true);
    ASSERT_EQ(e.Num.size(), 11u);
    for (std::string& n : e.Num)
        n = "-1,2345678901234567E-300";
    e.Num[10] = "1,23E-300";
    EXPECT_EQ(e.Validate(), std::vector<std::string>{"Запись коэффициентов числителя длиннее 255 байт!"});

    e.Num[10] = "1";
    ASSERT_TRUE(e.Validate().empty());
    e.Apply();
    e.CopyTo(cell);
    EXPECT_EQ(cell.num.size(), 251u);
    EXPECT_TRUE(IsNumberListText(cell.num)) << cell.num;
}

// A gain function or an expression longer than a cell keeps is refused by
// the check and by the dialog, and nothing is stored: cut, it would be
// another formula. One as long as a cell keeps is stored whole.
TEST_F(TuneDialogs, ExpressionsLongerThanTheCellKeepsAreRefused)
{
    // The length grows from 5 in steps of 2; the assert proves it lands exactly on ETFTextMax, and
    // longer is one character past it.
    std::string longest = "F1*10";
    while (longest.size() < ETFTextMax)
        longest += "+1";
    ASSERT_EQ(longest.size(), ETFTextMax);
    const std::string longer = longest + "0";

    cell.ETFtyp = etfTF;
    cell.KFunction = true;
    cell.Expr->Source = "F1*2";
    TTuneCellEdit gain;
    gain.Prepare(cell, false);
    gain.K = longer;
    EXPECT_EQ(gain.Validate(), std::vector<std::string>{"Запись коэффициента усиления (К) длиннее 255 байт!"});
    EXPECT_EQ(gain.Check(longer), "Запись выражения длиннее 255 байт!");
    // CopyTo without a successful Apply leaves the stored expression unchanged.
    gain.CopyTo(cell);
    EXPECT_EQ(cell.Expr->Source, "F1*2");

    TETF f;
    f.Init(proc);
    f.inputID = 0;
    f.outputID = 1;
    f.ETFtyp = etfFunction;
    f.Expr = std::make_unique<TExpression>(proc);
    f.Expr->Source = "F1+1";
    TTuneCellEdit function;
    function.Prepare(f, false);
    function.Expression = longer;
    EXPECT_EQ(function.Validate(),
              std::vector<std::string>{"Запись выражения для выходной переменной длиннее 255 байт!"});
    function.CopyTo(f);
    EXPECT_EQ(f.Expr->Source, "F1+1");

    // An expression of exactly the maximum length passes the check and is stored in full.
    function.Expression = longest;
    ASSERT_TRUE(function.Validate().empty()) << function.CheckMemo;
    function.Apply();
    function.CopyTo(f);
    EXPECT_EQ(f.Expr->Source, longest);
}

TEST_F(TuneDialogs, GainFunctionAndExpressionAreCompiled)
{
    cell.ETFtyp = etfTF;
    cell.KFunction = true;
    cell.Expr->Source = "F1*2";
    TTuneCellEdit e;
    e.Prepare(cell, false);
    EXPECT_TRUE(e.KFunction);
    EXPECT_EQ(e.K, "F1*2");
    // CheckMemo holds the not-yet-checked text until Validate has run.
    EXPECT_EQ(e.CheckMemo, "Проверка не проведена!");
    // A name that is not a variable of the processor makes the compile fail, and the message
    // starts with the gain's prefix.
    e.K = "Nowhere*2";
    const std::vector<std::string> m = e.Validate();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].rfind("Ошибка проверки коэффициента усиления (К): ", 0), 0u) << m[0];

    TETF f;
    f.Init(proc);
    f.inputID = 0;
    f.outputID = 1;
    f.ETFtyp = etfFunction;
    TTuneCellEdit fe;
    fe.Prepare(f, false);
    EXPECT_EQ(fe.Validate(), std::vector<std::string>{"Необходимо указать выражение для выходной переменной!"});
    // Inserts the input variable's name, F1, into the expression.
    fe.InsertInputName();
    EXPECT_EQ(fe.Expression, "F1");
    fe.Expression += "+1";
    EXPECT_TRUE(fe.Validate().empty());
    EXPECT_EQ(fe.CheckMemo, "OK!");
    fe.Apply();
    fe.CopyTo(f);
    EXPECT_EQ(f.Expr->Source, "F1+1");
}

TEST_F(TuneDialogs, LinearCellChecks)
{
    cell.ETFtyp = etfLinear;
    TTuneCellEdit e;
    e.Prepare(cell, false);
    e.K.clear();
    // A is the free term of a linear cell: it is written to cell.c, so "2" becomes c = 2.
    e.A = "abc";
    EXPECT_EQ(e.Validate(), (std::vector<std::string>{"Необходимо указать коэффициент усиления (К)!",
                                                      "Ошибка чтения числа в поле a!"}));
    e.K = "-1,5";
    e.A = "2";
    ASSERT_TRUE(e.Validate().empty());
    e.Apply();
    e.CopyTo(cell);
    EXPECT_DOUBLE_EQ(cell.k, -1.5);
    EXPECT_DOUBLE_EQ(cell.c, 2);
}

TEST_F(TuneDialogs, DynamicsOfCVAndMV)
{
    TTune& tune = *static_cast<TTune*>(proc->AddRegisteredComponent(ctTune));
    TPVDynamicEdit none;
    // Prepare fails for a negative index or a null tune.
    EXPECT_FALSE(none.Prepare(&tune, out, -1));
    EXPECT_FALSE(none.Prepare(nullptr, out, 1));

    TPVDynamicEdit cv;
    tune.KK[1] = 2;
    ASSERT_TRUE(cv.Prepare(&tune, out, 1));
    EXPECT_EQ(cv.Caption, "Настройка динамики управления T1 (CV)");
    EXPECT_EQ(cv.Page, 1);
    EXPECT_EQ(cv.Height, 275);
    EXPECT_EQ(cv.KK, "2");
    // ClampKK keeps the value within -10..10. A lone "-" is left as it is, so a negative number
    // can still be typed.
    EXPECT_EQ(TPVDynamicEdit::ClampKK("15"), "10");
    EXPECT_EQ(TPVDynamicEdit::ClampKK("-12"), "-10");
    EXPECT_EQ(TPVDynamicEdit::ClampKK("-"), "-");
    // A lone "-" is not a number, so Save asks for every field to be filled.
    cv.Penalty = "-";
    EXPECT_EQ(cv.Save(), "Заполните все поля!");
    cv.Penalty = "4";
    cv.KI = "0,5";
    cv.Check = true;
    EXPECT_EQ(cv.Save(), "");
    EXPECT_DOUBLE_EQ(tune.K0[1], 0.5);
    EXPECT_DOUBLE_EQ(out->penalty, 4);
    EXPECT_TRUE(tune.IRegulatorOn);

    TPVDynamicEdit mv;
    // An MV gets page 2 and a taller page. T goes to tune.T at the index, and Check sets
    // movecontrol.
    ASSERT_TRUE(mv.Prepare(&tune, in, 1));
    EXPECT_EQ(mv.Page, 2);
    EXPECT_EQ(mv.Height, 334);
    mv.T = "30";
    mv.MaxMoveUp = "5";
    mv.MaxMoveDown = "4";
    mv.MinMove = "0,1";
    mv.Check = true;
    EXPECT_EQ(mv.Save(), "");
    EXPECT_DOUBLE_EQ(tune.T[1], 30);
    EXPECT_DOUBLE_EQ(in->maxmoveup, 5);
    EXPECT_DOUBLE_EQ(in->maxmovedown, 4);
    EXPECT_DOUBLE_EQ(in->minmove, 0.1);
    EXPECT_TRUE(in->movecontrol);
}

// The MV's move limits: stored as typed or refused naming the bound; the
// values shown are the stored ones whole, so an untouched field saves back
// what it held.
TEST_F(TuneDialogs, MoveLimitsAreStoredAsTypedOrRefused)
{
    TTune& tune = *static_cast<TTune*>(proc->AddRegisteredComponent(ctTune));
    in->maxmoveup = 0.123456;
    in->maxmovedown = 4;
    in->minmove = 0.5;
    TPVDynamicEdit mv;
    ASSERT_TRUE(mv.Prepare(&tune, in, 1));
    EXPECT_EQ(mv.MaxMoveUp, "0,123456") << "the stored value whole, not four digits";
    mv.T = "30";
    const std::string e = "Ошибка ввода значения! ", kept = ". Значение не изменено.";
    struct Case {
        const char* t;
        const char* up;
        const char* down;
        const char* min;
        std::string message;
    } refused[] = {
        {"-3", "1", "1", "0", e + "T = -3 меньше 0" + kept},
        {"30", "-1", "1", "0", e + "MaxMoveUp = -1 меньше 0" + kept},
        {"30", "0,1", "1", "0,2", e + "MaxMoveUp = 0,1 меньше MinMove = 0,2" + kept},
        {"30", "1", "0,1", "0,2", e + "MaxMoveDown = 0,1 меньше MinMove = 0,2" + kept},
        {"30", "1", "1", "-0,2", e + "MinMove = -0,2 меньше 0" + kept},
    };
    // Each case breaks one bound, and the message names the field, its value and the bound.
    // Nothing is stored from a refused case.
    for (const Case& c : refused) {
        mv.T = c.t;
        mv.MaxMoveUp = c.up;
        mv.MaxMoveDown = c.down;
        mv.MinMove = c.min;
        EXPECT_EQ(mv.Save(), c.message);
        EXPECT_DOUBLE_EQ(in->maxmoveup, 0.123456) << "nothing stored";
        EXPECT_DOUBLE_EQ(in->minmove, 0.5);
    }
    // Lowering the minimum move with the limits between the new and the old
    // one: the old minimum move no longer raises them.
    mv.T = "30";
    mv.MaxMoveUp = "0,3";
    mv.MaxMoveDown = "0,25";
    mv.MinMove = "0,2";
    EXPECT_EQ(mv.Save(), "");
    EXPECT_DOUBLE_EQ(in->maxmoveup, 0.3);
    EXPECT_DOUBLE_EQ(in->maxmovedown, 0.25);
    EXPECT_DOUBLE_EQ(in->minmove, 0.2);
    EXPECT_DOUBLE_EQ(tune.T[1], 30);
    // A zero minimum move limits nothing.
    mv.MaxMoveUp = "0";
    mv.MinMove = "0";
    EXPECT_EQ(mv.Save(), "");
    EXPECT_DOUBLE_EQ(in->maxmoveup, 0);
}

TEST_F(TuneDialogs, PriorityAndKeyFilters)
{
    std::int32_t p = -1;
    std::string message;
    // Accepts whole numbers from 0 up to 2147483647. An empty text, a fraction, a negative number
    // or letters all get the same message.
    EXPECT_TRUE(ReadPriority("12", p, message));
    EXPECT_EQ(p, 12);
    EXPECT_TRUE(ReadPriority("2147483647", p, message));
    EXPECT_EQ(p, 2147483647);
    for (const char* bad : {"", "1.5", "-3", "abc"}) {
        EXPECT_FALSE(ReadPriority(bad, p, message)) << bad;
        EXPECT_EQ(message, "Ошибка ввода значения!");
    }
    // Beyond the 32-bit range: refused naming the range, not cut to it.
    p = 5;
    // A value too large for 32 bits is written as 1E20 in the message, and p keeps its old value
    // of 5.
    EXPECT_FALSE(ReadPriority("99999999999999999999", p, message));
    EXPECT_EQ(message, "Ошибка ввода значения! Приоритет = 1E20 больше 2147483647. Значение не изменено.");
    EXPECT_EQ(p, 5);
    EXPECT_EQ(PriorityHeading("T1"), "Приоритет переменной: T1");

    // A key judged by the text it leaves (rest: the text without the
    // selection it replaces): entered as the separator, or refused with why.
    // A real number takes an exponent where a reader of numbers would.
    const std::string sign = "Значение здесь не может быть отрицательным: знак «-» не вводится.";
    const std::string place = "Знак «-» ставится только в начале числа, один раз.";
    const std::string realPlace = "Знак «-» ставится только в начале числа или сразу после «E», один раз.";
    const std::string second = "В числе уже есть десятичный разделитель.";
    const std::string whole = "Здесь вводится целое число: десятичный разделитель не вводится.";
    const std::string mark = "Порядок «E» ставится после цифр числа, один раз.";
    struct Case {
        const char* rest;
        std::size_t caret;
        char32_t key;
        TNumberKind kind;
        char insert;
        std::string refusal;
    };
    const Case cases[] = {
        {"12", 2, U'.', TNumberKind::Real, ',', ""},
        {"12", 2, U',', TNumberKind::UnsignedReal, ',', ""},
        {"1,2", 3, U'.', TNumberKind::Real, 0, second},
        {"12", 0, U'-', TNumberKind::Real, '-', ""},
        {"12", 1, U'-', TNumberKind::Real, 0, realPlace},
        {"-12", 0, U'-', TNumberKind::Real, 0, realPlace},
        {"12", 0, U'-', TNumberKind::UnsignedReal, 0, sign},
        {"", 0, U'-', TNumberKind::UnsignedInteger, 0, sign},
        {"12", 0, U'-', TNumberKind::Integer, '-', ""},
        {"12", 1, U'-', TNumberKind::Integer, 0, place},
        {"12", 2, U',', TNumberKind::Integer, 0, whole},
        {"", 0, U'7', TNumberKind::UnsignedReal, '7', ""},
        {"12", 2, U'x', TNumberKind::Real, 0,
         "Здесь вводится число: цифры, один десятичный разделитель, знак «-» в начале и порядок «E»."},
        {"", 0, U'д', TNumberKind::UnsignedInteger, 0, "Здесь вводится целое число не меньше 0: только цифры."},
        // The exponent: after the digits, once, its sign right after it.
        {"1", 1, U'e', TNumberKind::Real, 'E', ""},
        {"-1,5", 4, U'E', TNumberKind::Real, 'E', ""},
        {"1308", 1, U'e', TNumberKind::UnsignedReal, 'E', ""},
        {"1E", 2, U'-', TNumberKind::Real, '-', ""},
        {"1E3", 2, U'-', TNumberKind::UnsignedReal, '-', ""},
        {"1E-3", 2, U'-', TNumberKind::Real, 0, realPlace},
        {"1E3", 3, U'-', TNumberKind::Real, 0, realPlace},
        {"1E3", 3, U'e', TNumberKind::Real, 0, mark},
        {"", 0, U'e', TNumberKind::Real, 0, mark},
        {"-", 1, U'e', TNumberKind::Real, 0, mark},
        {"1,5", 1, U'e', TNumberKind::Real, 0, mark},
        {"1E3", 3, U',', TNumberKind::Real, 0, "Порядок «E» — целое число: десятичный разделитель в нем не вводится."},
        {"12", 2, U'e', TNumberKind::Integer, 0, "Здесь вводится целое число: цифры и знак «-» в начале."},
    };
    for (const Case& c : cases) {
        // Insert is the character to put at the caret, or 0 when the key is refused. Both '.' and
        // ',' insert the separator ',', and 'e' is inserted as 'E'. For example, "1308" with the
        // caret at 1 takes 'e' as 'E', and "1E3" with the caret at 2 takes '-' even for an
        // unsigned number, because it becomes the exponent's sign.
        const TNumberKey k = NumberKey(c.kind, c.rest, c.caret, c.key, ',');
        EXPECT_EQ(k.Insert, c.insert) << c.rest << " " << static_cast<std::uint32_t>(c.key);
        EXPECT_EQ(k.Refusal, c.refusal) << c.rest << " " << static_cast<std::uint32_t>(c.key);
    }
}

} // namespace
} // namespace mivo::test
