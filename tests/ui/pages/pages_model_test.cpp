// What the component pages show and accept, without widgets: value words,
// lists, typed numbers, link states, the laboratory entry's refusals and the
// panel share of the variable page.
#include "core/mcApp.h"
#include "core/mcCreate.h"
#include "core/mcEF.h"
#include "core/mcProc.h"
#include "core/mcVar.h"
#include "ui/model/uPageModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace mivo::test {
namespace {

// ---- Words and lists, without widgets ----

TEST(PageModel, ValueWordsListsAndYesNo)
{
    struct W {
        const char* in;
        const char* out;
    } words[] = {{"TRUE", "истина"}, {"ShedController", "Отключить процессор"}, {"None", ""}, {"abc", "abc"},
                 {"Standby", "Наблюдение"}};
    for (const W& w : words)
        EXPECT_EQ(pages::ValueWordText(w.in), w.out) << w.in;
    EXPECT_EQ(pages::ValueListOf("ServiceMode"), (std::vector<std::string>{"Удаленная", "Локальная"}));
    EXPECT_EQ(pages::ValueListOf("MoveControl"), (std::vector<std::string>{"Да", "Нет"}));
    EXPECT_EQ(pages::ValueListOf("other"), (std::vector<std::string>{""}));
    EXPECT_EQ(pages::ParseYesNoCell("Да"), 1);
    EXPECT_EQ(pages::ParseYesNoCell("YES"), 1);
    EXPECT_EQ(pages::ParseYesNoCell("no"), 0);
    EXPECT_EQ(pages::ParseYesNoCell("да"), 255) << "Cyrillic compared exactly";
    EXPECT_EQ(pages::LinkStateText(1, "7"), "BQ (7)");
    EXPECT_EQ(pages::LinkStateText(2, "7"), "NW (7)");
    EXPECT_EQ(pages::LinkStateText(255, "7"), "-");
    double x = 0;
    for (const char* bad : {"abc", "", "1,2,3", "nan", "5.5x"})
        EXPECT_FALSE(pages::ParseCellNumber(bad, x)) << bad;
}

TEST(PageModel, CategoryPanelShareIsAtLeast300AndNeedsAPanelOnShow)
{
    EXPECT_EQ(pages::CategoryPanelHeight(590, 2), 300);
    EXPECT_EQ(pages::CategoryPanelHeight(1010, 2), 500);
    EXPECT_EQ(pages::CategoryPanelHeight(1010, 0), 0);
    EXPECT_EQ(pages::CategoryPanelHeight(0, 3), 300);
}

TEST(PageModel, TypedNumbersTakeEitherSeparator)
{
    struct Case {
        const char* text;
        double x;
    } cases[] = {{"5,5", 5.5}, {"5.5", 5.5}, {"-2", -2.0}, {"1e3", 1000.0}, {"+7", 7.0}};
    for (const Case& c : cases) {
        double x = 0;
        ASSERT_TRUE(pages::ParseCellNumber(c.text, x)) << c.text;
        EXPECT_DOUBLE_EQ(x, c.x) << c.text;
    }
}

// Grids show numbers with four significant digits; counters, dates and words
// stay as they are.
TEST(PageModel, NumbersShowAsTheDisplayConversionGivesThem)
{
    resetRuntime();
    runtime().decimalSep = '.';
    struct Case {
        const char* stored;
        const char* shown;
    } cases[] = {{"56.091234567890123", "56.09"},   {"-0.00019841269841269841", "-0.0001984"},
                 {"150.25", "150.3"},               {"12345.678", "1.235E4"},
                 {"(84.12345678901)", "(84.12)"},   {"12345", "12345"},
                 {"-7", "-7"},                      {"15.12.2026 10:00:00", "15.12.2026 10:00:00"},
                 {"Normal", "Normal"},              {"-", "-"},
                 {"", ""},                          {"1e-7", "1E-7"}};
    for (const Case& c : cases)
        EXPECT_EQ(pages::DisplayNumberText(c.stored), c.shown) << c.stored;
    runtime().decimalSep = ',';
    EXPECT_EQ(pages::DisplayNumberText("2.5"), "2,5");
    resetRuntime();
}

// The processor list gives the KPI with up to 15 significant digits, the
// configuration grid its numbers with ten, both with the decimal separator
// of every other number in the window (and of the cell dialogs).
TEST(PageModel, ListAndConfigurationNumbersKeepTheirDigitsAndTheWindowsSeparator)
{
    resetRuntime();
    runtime().decimalSep = ',';
    struct Case {
        double kpi;
        const char* shown;
    } cases[] = {{200.0 / 3, "66,6666666666667"}, {100, "100"},          {0, "0"},
                 {-0.5, "-0,5"},                  {1.0 / 3e4, "0,0000333333333333333"},
                 {1e-6, "1E-6"},                  {123456789012345.6, "123456789012346"},
                 {2.5e15, "2,5E15"},              {0.1 + 0.2, "0,3"}};
    for (const Case& c : cases)
        EXPECT_EQ(pages::KpiListText(c.kpi), c.shown) << c.kpi;
    EXPECT_EQ(pages::KpiListText(std::numeric_limits<double>::quiet_NaN()), FloatToText(std::nan("")));
    // The configuration grid's numbers: ten digits, the exponent with three.
    const Case tune[] = {{0.625, "0,625"},      {1.0 / 3, "0,3333333333"},    {5e-5, "0,00005"},
                         {-1e-6, "-1E-006"},    {12345678901.0, "1,23456789E010"}, {2e100, "2E100"},
                         {1234567890, "1234567890"}};
    for (const Case& c : tune)
        EXPECT_EQ(pages::GeneralText(c.kpi, 10, 3), c.shown) << c.kpi;
    runtime().decimalSep = '.';
    EXPECT_EQ(pages::KpiListText(200.0 / 3), "66.6666666666667");
    EXPECT_EQ(pages::GeneralText(-0.5, 10, 3), "-0.5") << "as the cell dialog shows it";
    EXPECT_EQ(FloatToValueText(-0.5), "-0.5");
    resetRuntime();
}

// The setters keep each limit pair in order and refuse without a word; the
// desktop says which bound a refused value crosses.
TEST(PageModel, ARefusedLimitIsNamedWithItsBound)
{
    resetRuntime();
    TVar& v = static_cast<TVar&>(*AppAt(AddAppWithProcessor()).ProcAt(0).AddRegisteredComponent(ctVar));
    v.controll = 80;
    v.controlh = 84;
    v.validll = 0;
    v.validhl = 200;
    v.deviationlow = 1;
    v.deviationhi = 60;
    v.limitmin = -1e10;
    v.limitmax = 1e10;
    EXPECT_EQ(pages::EntryRefusal(v, "ControlH", 70),
              "Ошибка ввода значения! HL (ControlH) = 70 меньше LL (ControlL) = 80. Значение не изменено.");
    EXPECT_EQ(pages::EntryRefusal(v, "controll", 90),
              "Ошибка ввода значения! LL (ControlL) = 90 больше HL (ControlH) = 84. Значение не изменено.");
    struct Taken {
        const char* key;
        double x;
    } taken[] = {{"controlh", 80}, {"controlh", 1e9}, {"controll", 84}, {"deviationhi", 200}, {"other", -1e9},
                 {"controlh", std::nan("")}};
    for (const Taken& t : taken)
        EXPECT_EQ(pages::EntryRefusal(v, t.key, t.x), "") << t.key << " " << t.x;
    EXPECT_NE(pages::EntryRefusal(v, "deviationHi", 201).find("ValidHL = 200"), std::string::npos);
    EXPECT_NE(pages::EntryRefusal(v, "deviationhi", 0.5).find("deviationLow = 1"), std::string::npos);
    resetRuntime();
}

// A value the variable would clamp, round or take the magnitude of is not
// what was typed: refused before it is stored, naming the bound.
TEST(PageModel, ATypedValueTheVariableWouldChangeIsRefusedNamingTheBound)
{
    resetRuntime();
    TVar& v = static_cast<TVar&>(*AppAt(AddAppWithProcessor()).ProcAt(0).AddRegisteredComponent(ctVar));
    v.limitmin = 60;
    v.limitmax = 110;
    v.controll = 80;
    v.controlh = 84;
    v.controlmin = 80;
    v.controlmax = 84;
    v.minmove = 0.2;
    const std::string e = "Ошибка ввода значения! ", kept = ". Значение не изменено.";
    struct Case {
        const char* key;
        double x;
        std::string refusal;
    } cases[] = {
        {"ControlL", 2, e + "LL (ControlL) = 2 меньше LimitMin = 60" + kept},
        {"controlh", 200, e + "HL (ControlH) = 200 больше LimitMax = 110" + kept},
        {"ControlMin", 10, e + "ControlMin = 10 меньше LimitMin = 60" + kept},
        {"controlmax", 111, e + "ControlMax = 111 больше LimitMax = 110" + kept},
        {"MaxMoveUp", -1, e + "MaxMoveUp = -1 меньше 0" + kept},
        {"maxmovedown", 0.1, e + "MaxMoveDown = 0.1 меньше MinMove = 0.2" + kept},
        {"MinMove", -3, e + "MinMove = -3 меньше 0" + kept},
        {"priority", 99999999999999999999.0, e + "priority = 1E20 больше 2147483647" + kept},
        {"priorityCV", -3e9, e + "priorityCV = -3000000000 меньше -2147483648" + kept},
        {"priority", 7.9, e + "priority = 7.9 — здесь вводится целое число" + kept},
        {"SSedge", 1.5, e + "SSedge = 1.5 больше 1" + kept},
        {"ssedge", -0.5, e + "SSedge = -0.5 меньше 0" + kept},
        {"averageTime", 0, e + "averageTime = 0 меньше 1" + kept},
        {"averagetime", 2.5, e + "averageTime = 2.5 — здесь вводится целое число" + kept},
        // Taken as typed.
        {"controll", 60, ""},
        {"controlh", 110, ""},
        {"maxmoveup", 0.2, ""},
        {"maxmoveup", 0, e + "MaxMoveUp = 0 меньше MinMove = 0.2" + kept},
        // A minimum move above a move limit would raise it: refused, as the dynamics dialog refuses it.
        {"minmove", 5, e + "MinMove = 5 больше MaxMoveUp = 0" + kept},
        {"minmove", 0, ""},
        {"priority", -7, ""},
        {"averagetime", 1, ""},
        {"sv", -1e300, ""},
        {"name", 5, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pages::EntryRefusal(v, c.key, c.x), c.refusal) << c.key << " " << c.x;
    // A zero minimum move limits nothing.
    v.minmove = 0;
    EXPECT_EQ(pages::EntryRefusal(v, "maxmoveup", 0.1), "");

    struct Kind {
        const char* key;
        TNumberKind kind;
    } kinds[] = {{"MaxMoveUp", TNumberKind::UnsignedReal}, {"minmove", TNumberKind::UnsignedReal},
                 {"priority", TNumberKind::Integer},       {"averageTime", TNumberKind::UnsignedInteger},
                 {"ControlH", TNumberKind::Real},          {"comment", TNumberKind::Text}};
    for (const Kind& k : kinds)
        EXPECT_EQ(pages::VarKeyKind(k.key), k.kind) << k.key;
    resetRuntime();
}

// Output = c + 2 A + 3 B over A = 10, B = 20; the file gave c = 1234.5678.
TEST(PageModel, ACoefficientEditKeepsTheFreeTermUnlessAComputedOutputIsToBeKept)
{
    resetRuntime();
    TApp& app = AppAt(AddApp());
    app.ForceActive();
    TProc& proc = app.AddNewProcessor();
    proc.ForceActive();
    auto addVar = [&](const char* name, double value) -> TVar& {
        auto& v = static_cast<TVar&>(*proc.AddRegisteredComponent(ctVar));
        v.SetName(name);
        v.procvalue = v.corrvalue = value;
        return v;
    };
    TVar& a = addVar("A", 10);
    TVar& b = addVar("B", 20);
    TVar& out = addVar("Out", 0);
    auto& ef = static_cast<TEF&>(*proc.AddRegisteredComponent(ctEF));
    ef.SetName("F");
    ef.pvorder[1] = a.Order;
    ef.pvorder[2] = b.Order;
    ef.k[1] = 2;
    ef.k[2] = 3;
    ef.pvnum = 2;
    ef.outputorder = out.Order;
    ef.c = 1234.5678;
    ef.Prepare();

    // Never run: the free term stays as given.
    ASSERT_TRUE(pages::WriteEFCoefficient(ef, 1, "0,15"));
    EXPECT_DOUBLE_EQ(ef.k[1], 0.15);
    EXPECT_DOUBLE_EQ(ef.c, 1234.5678);

    // Running: the free term moves so that the computed output stays.
    ef.ForceActive();
    ef.Calculate();
    const double computed = out.calcvalue;
    EXPECT_DOUBLE_EQ(computed, 1234.5678 + 0.15 * 10 + 3 * 20);
    ASSERT_TRUE(pages::WriteEFCoefficient(ef, 2, "4"));
    EXPECT_DOUBLE_EQ(ef.k[2], 4);
    EXPECT_DOUBLE_EQ(ef.c, computed - 0.15 * 10 - 4 * 20);
    ef.Calculate();
    EXPECT_DOUBLE_EQ(out.calcvalue, computed);

    // The free term's own row sets it as typed.
    ASSERT_TRUE(pages::WriteEFCoefficient(ef, 3, "7.5"));
    EXPECT_DOUBLE_EQ(ef.c, 7.5);
    resetRuntime();
}

} // namespace
} // namespace mivo::test
