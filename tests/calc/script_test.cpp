// Script components on a processor: binding, runs, write-back, locals,
// recompiles after preparation, the dump, the memo, source files, attributes.
#include "attrTables.h"
#include "calc/mcRules.h"
#include "calc/mcScript.h"

#include "core/mcApp.h"
#include "core/mcCreate.h"
#include "core/mcEF.h"
#include "core/mcError.h"
#include "core/mcProc.h"
#include "core/mcVar.h"
#include "core/sortgrid.h"
#include "storage/classTrends.h"
#include "storage/uFileC.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace mivo::test {
namespace {

// Keeps in memory every line a script sends to its memo, so a test can read what was shown and
// also put text in for the script to take back: Clear empties the list, AddLine appends to it, and
// Lines returns a copy.
class RecordingMemo : public IScriptMemo {
public:
    void Clear() override { lines.clear(); }
    void AddLine(const std::string& line) override { lines.push_back(line); }
    std::vector<std::string> Lines() const override { return lines; }
    // Public so a test can fill it before ShowSource, to see the old text replaced, or before
    // ApplyMemo, to hand the script new source.
    std::vector<std::string> lines;
};

// A variable that counts the writes it receives.
class CountingVar : public TVar {
public:
    using TVar::TVar;
    // Counts every call, including one that writes an unchanged value, and then forwards to
    // TVar::SetAttr so the attribute still changes; tests read the count to tell whether a run
    // wrote a result back at all.
    void SetAttr(const std::string& name, const std::string& value) override
    {
        ++writes;
        TVar::SetAttr(name, value);
    }
    // Number of SetAttr calls since this variable was constructed.
    int writes = 0;
};

// Each test gets one application with one processor, two counting variables PV1 and PV2 at indices
// 0 and 1, and a script named calc.
class ScriptTest : public ::testing::Test {
protected:
    // The runtime is reset before the tables load and before any component is made. The variables
    // are added before the script, so PV1 is at index 0, which the binding checks later expect.
    void SetUp() override
    {
        resetRuntime();
        LoadTables();
        app = &AppAt(AddApp());
        proc = &app->AddNewProcessor();
        pv1 = addVar("PV1");
        pv2 = addVar("PV2");
        // AddRegisteredComponent returns a base pointer, and the cast relies on ctScript having
        // been requested.
        script = static_cast<TScript*>(proc->AddRegisteredComponent(ctScript));
        script->SetName("calc");
        // A new script reads the locale's separator; texts here use the point.
        runtime().decimalSep = '.';
    }
    // The runtime is reset after each test as well as before it, because tests change runtime()
    // fields such as dt and addLog, and some of those hold a lambda that captures a local vector.
    void TearDown() override { resetRuntime(); }

    // proc->Vars owns the new variable through its unique_ptr. The returned raw pointer lives only
    // as long as proc keeps that variable. The order is assigned before the name is set.
    CountingVar* addVar(const std::string& name)
    {
        proc->Vars.push_back(std::make_unique<CountingVar>(proc));
        auto* v = static_cast<CountingVar*>(proc->Vars.back().get());
        proc->AssignOrder(*v);
        v->SetName(name);
        return v;
    }
    // Reads one of the script's own variables after a run. A FindVariable result above 0 is a slot
    // in Program.Vars. Any other result fails the expectation and returns 0.0 instead of indexing.
    double local(const std::string& name) const
    {
        const std::int32_t n = script->Program.FindVariable(name);
        EXPECT_GT(n, 0) << name;
        return n > 0 ? script->Program.Vars[static_cast<std::size_t>(n)].Value : 0.0;
    }

    TApp* app = nullptr;
    TProc* proc = nullptr;
    // Raw pointers into proc->Vars; proc owns the objects.
    CountingVar* pv1 = nullptr;
    CountingVar* pv2 = nullptr;
    TScript* script = nullptr;
};

TEST_F(ScriptTest, RunsBindReadAndWriteBack)
{
    pv1->procvalue = 1234.567;
    pv2->procvalue = 1;
    // The second line uses pv2 in lower case and still reaches PV2. It computes 1 + 1234.567/1000
    // = 2.234567.
    script->Source = {"total=PV1.procvalue", "pv2.procvalue=pv2.procvalue+PV1.procvalue/1000"};
    script->Run();
    // The check's result is returned by CompileMessage and is also the only line of Report.
    EXPECT_EQ(script->CompileMessage(), "Проверено 2 строк. Успешно!");
    EXPECT_EQ(script->Report, std::vector<std::string>{"Проверено 2 строк. Успешно!"});
    EXPECT_EQ(local("total"), 1234.567);
    EXPECT_DOUBLE_EQ(pv2->procvalue, 2.234567) << "written at full precision";
    EXPECT_EQ(pv1->procvalue, 1234.567) << "a value only read is not written back";
    // PV1 is only read, so it gets no SetAttr call. PV2 is assigned once, so it gets exactly one.
    EXPECT_EQ(pv1->writes, 0);
    EXPECT_EQ(pv2->writes, 1);

    // The lower-case lookup finds the binding. Its Kind is ctVar and its Index 0 is PV1's place in
    // proc->Vars, while a plain local such as total has Index -1.
    const std::int32_t bound = script->Program.FindVariable("pv1.procvalue");
    EXPECT_EQ(script->Program.Vars[static_cast<std::size_t>(bound)].Kind, ctVar);
    EXPECT_EQ(script->Program.Vars[static_cast<std::size_t>(bound)].Index, 0);
    EXPECT_EQ(script->Program.Vars[static_cast<std::size_t>(script->Program.FindVariable("total"))].Index, -1);

    // Values changed outside between runs are read again.
    pv1->procvalue = 1000;
    // The second run reads PV1 again and reads PV2's own written value, giving 2.234567 +
    // 1000/1000 = 3.234567.
    script->Run();
    EXPECT_DOUBLE_EQ(pv2->procvalue, 3.234567);
}

TEST_F(ScriptTest, WritesBackOnlyWhatTheRunAssigned)
{
    pv1->procvalue = 5;
    // PV1 is 5, which is not above 10, so the branch is skipped and PV2 is never assigned.
    script->Source = {"if PV1.procvalue>10", "PV2.procvalue=1", "end"};
    script->Run();
    EXPECT_EQ(pv2->writes, 0) << "the assignment did not run";
    pv1->procvalue = 11;
    // Now 11 > 10, so the assignment runs and writes once.
    script->Run();
    EXPECT_EQ(pv2->writes, 1);
    EXPECT_EQ(pv2->procvalue, 1);

    // A failed assignment writes nothing either.
    script->Source = {"PV2.procvalue=PV1.procvalue/0"};
    // Clearing Compiled makes Run compile the new Source. With Compiled left true, the old program
    // would run, as the binding test below shows.
    script->Compiled = false;
    // Dividing by zero fails the assignment, so the count stays at the one write from before.
    script->Run();
    EXPECT_EQ(pv2->writes, 1);
}

// A result its attribute takes no value of (a fraction for an integer key,
// 2 for a flag, a number that is no code of a choice) leaves the attribute
// as it is, said once per script and attribute; the other results of the
// run are written.
TEST_F(ScriptTest, AResultThatIsNoValueOfItsAttributeLeavesItAsItIs)
{
    std::vector<std::string> log;
    // Collects each log line the script emits, in order.
    runtime().addLog = [&log](const std::string& line) { log.push_back(line); };
    // These values are set first so that the test can check that the refused results leave them
    // untouched.
    pv2->SetAttr("priority", "1");
    pv2->SetAttr("limited", "true");
    pv2->SetAttr("role", "MV");
    auto* formula = static_cast<TEF*>(proc->AddRegisteredComponent(ctEF));
    formula->SetName("F");
    // This makes PV1's value 87.5, which is a fraction. It is refused for the integer key priority
    // and accepted for sv.
    pv1->SetReadingByTable("ProcValue", "87.5");
    // Each line hits one kind of refusal: a fraction for an integer key, 2 for a flag, 9 for a
    // choice list on a variable and on a formula, and negatives for MaxMoveUp and
    // maxInnovationSize. The sv line is the one accepted result.
    script->Source = {"pv2.priority=PV1.procvalue", "pv2.limited=2", "pv2.sv=PV1.procvalue", "pv2.role=9",
                      "F.OptimizationDirect=9", "pv2.MaxMoveUp=-1", "pv2.maxInnovationSize=-3"};
    script->Run();
    // The second run repeats every refusal, but the log expects one line per script and attribute,
    // so repeats are not logged.
    script->Run();
    EXPECT_EQ(pv2->priority, 1);
    EXPECT_TRUE(pv2->limited);
    EXPECT_EQ(pv2->sv, 87.5);
    EXPECT_EQ(pv2->role, vrMV);
    EXPECT_EQ(formula->optimizationdirect, 0);
    // 100 is the value MaxMoveUp held before the run, because the refused write left it in place.
    EXPECT_EQ(pv2->maxmoveup, 100);
    EXPECT_EQ(log, (std::vector<std::string>{
                       "Скрипт «calc»: значение \"87.5\" не целое число и в атрибут \"priority\" компонента «PV2» "
                       "не записано, атрибут сохраняет значение",
                       "Скрипт «calc»: значение \"2\" не логическое значение и в атрибут \"limited\" компонента "
                       "«PV2» не записано, атрибут сохраняет значение",
                       "Скрипт «calc»: значение \"9\" не из списка значений и в атрибут \"role\" компонента «PV2» "
                       "не записано, атрибут сохраняет значение",
                       "Скрипт «calc»: значение \"9\" не из списка значений и в атрибут \"OptimizationDirect\" "
                       "компонента «F» не записано, атрибут сохраняет значение",
                       "Скрипт «calc»: значение \"-1\" меньше нуля, а приращение хранится без знака и в атрибут "
                       "\"MaxMoveUp\" компонента «PV2» не записано, атрибут сохраняет значение",
                       "Скрипт «calc»: значение \"-3\" меньше нуля, а это наибольшее смещение по модулю и в атрибут "
                       "\"maxInnovationSize\" компонента «PV2» не записано, атрибут сохраняет значение"}));
    EXPECT_EQ(pv2->maxinnovationsize, 100);

    // Once PV1 reads 85, a whole number, the same line writes priority. A refusal depends on the
    // value and does not block the attribute for later runs.
    pv1->SetReadingByTable("ProcValue", "85");
    script->Run();
    EXPECT_EQ(pv2->priority, 85);
}

// A script writes no attribute its kind's table keeps from rules and
// scripts (a variable's and a set's "Order", a formula's kind): the target
// keeps its place in the application, the run's other results are written,
// and each refusal is said once, as a cross link's is.
TEST_F(ScriptTest, AScriptWritesNoAttributeTheTableKeepsFromIt)
{
    std::vector<std::string> log;
    runtime().addLog = [&log](const std::string& line) { log.push_back(line); };
    auto* formula = static_cast<TEF*>(proc->AddRegisteredComponent(ctEF));
    formula->SetName("F");
    // The place is recorded before the run so the test can show that it did not move.
    const std::int32_t order = pv2->Order;
    // Order, typ and Name are refused. The sv line shows the run's other results are still
    // written.
    script->Source = {"pv2.Order=3", "F.typ=2", "F.Name=1", "pv2.sv=5"};
    script->Run();
    script->Run();
    EXPECT_EQ(pv2->Order, order);
    // The processor still finds PV2 at its old order.
    EXPECT_EQ(proc->ComponentByOrder(order), pv2);
    EXPECT_EQ(formula->EFtyp, 1);
    EXPECT_EQ(formula->Name, "F");
    EXPECT_EQ(pv2->sv, 5);
    // The tail shared by every refusal message in this test.
    const std::string kept = " не записано: атрибут не принимает значений от связей, правил и скриптов";
    EXPECT_EQ(log, (std::vector<std::string>{
                       "Скрипт «calc»: атрибут \"Order\" компонента «PV2»: значение \"3\"" + kept,
                       "Скрипт «calc»: атрибут \"typ\" компонента «F»: значение \"2\"" + kept,
                       "Скрипт «calc»: атрибут \"Name\" компонента «F»: значение \"1\"" + kept}));
}

// A script's tf block reads a value up to a ";" and before a "//" remark,
// as its lines were written before the check: a first-order lag of gain 2
// and time constant 10 gives 2/11 at its first step.
TEST_F(ScriptTest, ABlockLineEndingInASemicolonOrARemarkRuns)
{
    // The block is turned into a difference equation with step dt = 1.
    runtime().dt = 1.0;
    // The same lag 2/(10s+1) is written with semicolons, with remarks, and with both plus y0=0.
    // From rest with u = 1, the first step is 2·1/(10+1) = 2/11.
    const std::vector<std::string> blocks[] = {
        {"num=[1];", "denum=[10 1];", "k=2;"},
        {"num=[1] // numerator", "denum=[10 1]", "k=2 // gain"},
        {"num=[1]; // s^0", "denum=[10 1] ;", "k=2;// gain", "y0=0; // at rest"},
    };
    for (const auto& lines : blocks) {
        SCOPED_TRACE(lines.front());
        // Builds "tf G", then the case's lines, then "end" and the lines that call G once.
        script->Source = {"tf G"};
        script->Source.insert(script->Source.end(), lines.begin(), lines.end());
        script->Source.insert(script->Source.end(), {"end", "u=1", "PV1.procvalue=G(u)"});
        // Each case must compile its own text, not reuse the previous program.
        script->Compiled = false;
        script->Run();
        EXPECT_TRUE(script->CompileOk) << script->Program.Message;
        EXPECT_NEAR(pv1->procvalue, 2.0 / 11, 1e-12);
    }
}

TEST_F(ScriptTest, LocalsPersistUntilPreparation)
{
    script->Source = {"n=n+1"};
    // Three runs of n=n+1 leave 3, so locals keep their values from run to run.
    for (int i = 0; i < 3; ++i)
        script->Run();
    EXPECT_EQ(local("n"), 3);
    // Preparation clears Compiled, so the next Run compiles again.
    proc->Prepare();
    EXPECT_FALSE(script->Compiled);
    script->Run();
    EXPECT_EQ(local("n"), 1) << "a compile starts every variable at 0";
}

TEST_F(ScriptTest, PreparationBindsAgainToTheCurrentComponents)
{
    pv2->procvalue = 7;
    script->Source = {"x=PV2.procvalue"};
    script->Run();
    EXPECT_EQ(local("x"), 7);

    // PV1 goes: PV2 moves to index 0. A stale binding reads and writes nothing.
    proc->DeleteVariable(0);
    script->Source = {"PV2.procvalue=x+1", "x=PV2.procvalue"};
    // Forcing Compiled keeps the old program, whose binding still points at index 1, which no
    // longer exists. Run must not throw, and x stays 7.
    script->Compiled = true;
    EXPECT_NO_THROW(script->Run());
    EXPECT_EQ(local("x"), 7);

    // After preparation the new text binds PV2 at index 0. x starts at 0, so PV2 gets 0+1 = 1.
    proc->Prepare();
    script->Run();
    EXPECT_EQ(proc->VarAt(0).Name, "PV2");
    EXPECT_EQ(static_cast<TVar&>(proc->VarAt(0)).procvalue, 1) << "x starts at 0 after the compile";
}

TEST_F(ScriptTest, EmptySourceCompilesAtEveryRun)
{
    script->Run();
    // With no text, the check leaves Compiled false, so every later Run tries again.
    EXPECT_EQ(script->CompileMessage(), "Нет текста для проверки");
    EXPECT_FALSE(script->Compiled);
    EXPECT_EQ(script->Report, std::vector<std::string>{"Нет текста для проверки"});
    script->Source = {"n=n+1"};
    script->Run();
    EXPECT_TRUE(script->Compiled);
    EXPECT_EQ(local("n"), 1);
}

TEST_F(ScriptTest, ScriptsRunWhateverTheirMode)
{
    // The script starts inactive, yet Run still executes it.
    ASSERT_EQ(script->ActMode, cmInactive);
    script->Source = {"PV1.procvalue=3"};
    script->Run();
    EXPECT_EQ(pv1->procvalue, 3);
}

TEST_F(ScriptTest, RefusedSourceRunsNothing)
{
    // The if is never closed, so the whole text is refused, including the valid first line.
    script->Source = {"PV1.procvalue=3", "if PV1.procvalue>1"};
    script->Run();
    EXPECT_FALSE(script->CompileOk);
    // The refused compile still counts as done, so later runs do not compile again until Compiled
    // is cleared.
    EXPECT_TRUE(script->Compiled);
    EXPECT_EQ(pv1->writes, 0);
    EXPECT_NE(script->Report.front().find("не закрыт"), std::string::npos);
}

// A tf block that cannot run as written (its denominator ends in 0: an
// integrator) is refused at the script's check and said at load, naming
// the script, the block and why; the script then runs nothing. A
// denominator ending in another number runs divided by it.
TEST_F(ScriptTest, ARefusedBlockIsNamedInTheCheckAndAtLoad)
{
    runtime().dt = 1.0;
    // The same reason text appears both in the script's check and in the load message.
    const std::string why =
        "не задаёт передаточную функцию: последнее число знаменателя 0 (интегратор не переводится в разностное "
        "уравнение)";
    // The denominator [20 0] ends in 0, so the block is refused.
    script->Source = {"u=1", "tf Lag", "num=[1]", "denum=[20 0]", "end", "PV1.procvalue=Lag(u)"};
    script->Run();
    EXPECT_FALSE(script->CompileOk);
    EXPECT_EQ(script->CompileMessage(), "Ошибка. Строка 2: блок tf Lag скрипта «calc» " + why);
    EXPECT_EQ(script->Report, std::vector<std::string>{script->CompileMessage()});
    script->Run();
    EXPECT_EQ(pv1->writes, 0);

    TTrendsList trends;
    TMivoAppFileC file(trends);
    // The first script's [10 2] runs divided by 2, as 0.5/(5s+1). The second script's [1 0] ends
    // in 0 and is refused.
    const std::int32_t i = file.LoadFromText(
        R"js({"Name":"A","ID":"1","Version":"3","TimeStep":"1","Procs":[{"Name":"P","Order":"1",)js"
        R"js("PVs":[{"name":"PV1","Order":"2"},{"name":"PV2","Order":"3"}],"Scripts":[)js"
        R"js({"name":"half","Order":"4","sN":"6","Lines":[{"line0":"tf G","line1":"num=[1]","line2":"denum=[10 2]",)js"
        R"js("line3":"end","line4":"u=1","line5":"PV1.procvalue=G(u)"}]},)js"
        R"js({"name":"integrator","Order":"5","sN":"5","Lines":[{"line0":"tf I","line1":"denum=[1 0]","line2":"end",)js"
        R"js("line3":"u=1","line4":"PV2.procvalue=I(u)"}]}]}]})js",
        "integrator.json");
    ASSERT_GE(i, 0) << file.LastError;
    EXPECT_EQ(file.LoadMessages,
              std::vector<std::string>{"Файл integrator.json, процессор № 1 «P»: Строка 1: блок tf I скрипта "
                                       "«integrator» " +
                                       why + "; скрипт не выполняется"});
    TProc& loaded = AppAt(i).ProcAt(0);
    loaded.ScriptAt(0).Run();
    loaded.ScriptAt(1).Run();
    // From rest with u = 1, the first step is 0.5·1/(5+1) = 1/12.
    EXPECT_DOUBLE_EQ(loaded.VarAt(0).procvalue, 1.0 / 12) << "0.5 / (5s + 1), its first step";
    EXPECT_FALSE(loaded.ScriptAt(1).CompileOk);
    // The refused script leaves PV2 at 0.
    EXPECT_EQ(loaded.VarAt(1).procvalue, 0);
}

// A block whose difference equation doubles cannot hold, (s+1)^40 on the
// file's time step of 1 s, is named at load with the reason and runs nothing
// (before: it loaded, and its output reached 1e156).
TEST_F(ScriptTest, ABlockTheTimeStepCannotHoldIsNamedAtLoad)
{
    std::string den;
    // Builds the coefficients of (s+1)^40 from C(k+1) = C(k)·(40−k)/(k+1): 1, 40, 40·39/2 = 780,
    // and so on.
    double c = 1; // C(40, k)
    for (int k = 0; k <= 40; ++k) {
        den += (k > 0 ? " " : "") + FloatToValueText(c);
        c = c * (40 - k) / (k + 1);
    }
    TTrendsList trends;
    TMivoAppFileC file(trends);
    const std::int32_t i = file.LoadFromText(
        R"js({"Name":"A","ID":"1","Version":"3","TimeStep":"1","Procs":[{"Name":"P","Order":"1",)js"
        R"js("PVs":[{"name":"PV1","Order":"2"}],"Scripts":[)js"
        R"js({"name":"lag40","Order":"3","sN":"5","Lines":[{"line0":"tf G","line1":"num=[1]","line2":"denum=[)js" +
            den +
            R"js(]","line3":"end","line4":"PV1.procvalue=G(1)"}]}]}]})js",
        "lag40.json");
    ASSERT_GE(i, 0) << file.LastError;
    // Exactly one message is expected. rfind(…, 0) == 0 checks that it begins with the expected
    // text.
    ASSERT_EQ(file.LoadMessages.size(), 1u);
    EXPECT_EQ(file.LoadMessages[0].rfind("Файл lag40.json, процессор № 1 «P»: Строка 1: блок tf G скрипта «lag40» не "
                                         "задаёт передаточную функцию: с шагом времени 1 разностное уравнение не "
                                         "вычисляется точно",
                                         0),
              0u)
        << file.LoadMessages[0];
    EXPECT_NE(file.LoadMessages[0].find("; скрипт не выполняется"), std::string::npos);
    TProc& loaded = AppAt(i).ProcAt(0);
    loaded.ScriptAt(0).Run();
    EXPECT_FALSE(loaded.ScriptAt(0).CompileOk);
    // The refused block leaves PV1 at its loaded value of 0.
    EXPECT_EQ(loaded.VarAt(0).procvalue, 0);
}

// A script that names a variable in Cyrillic checked "Успешно!" and wrote a
// local "_1.SV" instead; it is named at load with the reason, and runs
// nothing. The other script of the processor runs.
TEST_F(ScriptTest, ANameOutsideAsciiIsNamedAtLoadAndRunsNothing)
{
    TTrendsList trends;
    TMivoAppFileC file(trends);
    // Script half writes to the Cyrillic-named variable. Script ascii names it only on a % remark
    // line and otherwise writes PV2.
    const std::int32_t i = file.LoadFromText(
        R"js({"Name":"A","ID":"1","Version":"3","Procs":[{"Name":"P","Order":"1",)js"
        R"js("PVs":[{"name":"Расход_1","Order":"2","role":"MV","SV":"7"},{"name":"PV2","Order":"3"}],"Scripts":[)js"
        R"js({"name":"half","Order":"4","sN":"2","Lines":[{"line0":"x=4","line1":"Расход_1.SV=x/2"}]},)js"
        R"js({"name":"ascii","Order":"5","sN":"2","Lines":[{"line0":"% Расход_1 не названа","line1":"PV2.procvalue=3"}]}]}]})js",
        "names.json");
    ASSERT_GE(i, 0) << file.LastError;
    const std::string why = "Строка 2: «Расход_1.SV» скрипта «half» не из латинских букв: скрипт прочёл бы «_1.SV»; "
                            "имена пишутся латинскими буквами, цифрами и «_»";
    EXPECT_EQ(file.LoadMessages,
              std::vector<std::string>{"Файл names.json, процессор № 1 «P»: " + why + "; скрипт не выполняется"});
    TProc& loaded = AppAt(i).ProcAt(0);
    TScript& half = loaded.ScriptAt(0);
    half.Run();
    EXPECT_FALSE(half.CompileOk);
    EXPECT_EQ(half.CompileMessage(), "Ошибка. " + why);
    // No "_1.SV" local was created, so the lookup gives 0.
    EXPECT_EQ(half.Program.FindVariable("_1.SV"), 0);
    // SV keeps the 7 it was loaded with.
    EXPECT_EQ(loaded.VarAt(0).GetAttrFloat("SV"), 7);
    loaded.ScriptAt(1).Run();
    // The other script of the same processor still runs.
    EXPECT_EQ(loaded.VarAt(1).procvalue, 3);
}

TEST_F(ScriptTest, StoppedRunWritesNothingBack)
{
    // A step of 0 never reaches 2, so the run is stopped, and the first line's assignment is not
    // written back.
    script->Source = {"PV1.procvalue=1", "for i=1:0:2", "end"};
    script->Run();
    EXPECT_FALSE(script->RunMessage().empty());
    EXPECT_EQ(pv1->writes, 0);
    script->Source = {"PV1.procvalue=1"};
    script->Compiled = false;
    script->Run();
    // A clean run leaves RunMessage empty and writes once.
    EXPECT_TRUE(script->RunMessage().empty());
    EXPECT_EQ(pv1->writes, 1);
}

TEST_F(ScriptTest, ReachesOtherKindsOfComponents)
{
    auto* rules = static_cast<TRuleSet*>(proc->AddRegisteredComponent(ctRuleSet));
    rules->SetName("Guards");
    // One rule, so nrule reads as 1 and n becomes 1·10 = 10.
    rules->AddRule();
    // A script can read another kind of component in lower case, set a rule set's attribute, and
    // set an attribute of itself.
    script->Source = {"n=guards.nrule*10", "Guards.active=0", "calc.scriptrunmemoon=0"};
    script->Run();
    EXPECT_EQ(local("n"), 10);
    // The rule set's ActMode is cmActive after the run, even though the script assigned active=0.
    EXPECT_EQ(rules->ActMode, cmActive);
    EXPECT_FALSE(script->ScriptRunMemoOn);
}

TEST_F(ScriptTest, DumpWhileAMemoIsAttached)
{
    pv1->procvalue = 12.5;
    script->Source = {"x=PV1.procvalue", "n=n+1", "if n>0", "end", "for i=1:2", "end"};
    script->Run();
    // Without a memo, the run fills no dump.
    EXPECT_TRUE(script->Output.empty()) << "no memo, no dump";

    RecordingMemo memo;
    script->AttachMemo(&memo);
    script->Run();
    // After the second run, the dump lists the locals and the bound value. The binding appears
    // with a leading underscore, n is 2, and the loop leaves i at 3, one past its end.
    const std::vector<std::string> expected = {"x = 12.5", "_PV1.procvalue = 12.5", "n = 2", "i = 3"};
    EXPECT_EQ(script->Output, expected);
}

TEST_F(ScriptTest, MemoShowsAndAppliesTheSource)
{
    RecordingMemo memo;
    script->Source = {"a=1", "b=2"};
    // With no memo attached, ShowSource does nothing.
    script->ShowSource();
    EXPECT_TRUE(memo.lines.empty());
    script->AttachMemo(&memo);
    memo.lines = {"old"};
    // The text "old" is gone, so showing the source replaces the memo's content.
    script->ShowSource();
    EXPECT_EQ(memo.lines, script->Source);
    memo.lines = {"c=3"};
    // ApplyMemo takes the memo's lines as the new Source.
    script->ApplyMemo();
    EXPECT_EQ(script->Source, std::vector<std::string>{"c=3"});
}

TEST_F(ScriptTest, SourceFiles)
{
    // Adding the process id keeps concurrent test processes out of each other's directories.
    const auto dir = std::filesystem::temp_directory_path() / ("mivo_script_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "s.txt").string();
    // The empty line and the % remark line must survive the round trip as they are.
    script->Source = {"x=1", "", "% Комментарий", "y=x+1"};
    script->SaveSource(path);
    TScript other(proc);
    other.LoadSource(path);
    EXPECT_EQ(other.Source, script->Source);

    {
        // Binary mode writes the CRLF endings unchanged, and LoadSource drops the "\r".
        std::ofstream crlf(path, std::ios::binary);
        crlf << "a=1\r\nb=2\r\n";
    }
    other.LoadSource(path);
    EXPECT_EQ(other.Source, (std::vector<std::string>{"a=1", "b=2"}));
    // Both a missing file and a missing directory are reported as EMivoError.
    EXPECT_THROW(other.LoadSource((dir / "missing.txt").string()), EMivoError);
    EXPECT_THROW(script->SaveSource((dir / "no" / "such" / "s.txt").string()), EMivoError);

    // A link put at the temporary file's name is neither written through nor saved.
    const std::string victim = (dir / "victim.txt").string();
    std::ofstream(victim) << "untouched";
    // Puts a link where SaveSource writes its temporary file, path + ".tmp", pointing at victim.
    std::filesystem::create_symlink(victim, path + ".tmp");
    script->SaveSource(path);
    // path ends up as a regular file holding the source, and victim keeps its text.
    EXPECT_FALSE(std::filesystem::is_symlink(path));
    other.LoadSource(path);
    EXPECT_EQ(other.Source, script->Source);
    other.LoadSource(victim);
    EXPECT_EQ(other.Source, std::vector<std::string>{"untouched"});
    std::filesystem::remove_all(dir);
}

TEST_F(ScriptTest, Attributes)
{
    script->SetAttr("comment", "расчёт");
    script->SetAttr("order", "40");
    script->SetAttr("ScriptRunMemoOn", "false");
    script->SetAttr("active", "0");
    struct Case {
        const char* key;
        const char* text;
        const char* value;
        double number;
    };
    // Each case gives a key, then the expected GetAttrText, GetAttrValue and GetAttrFloat. Keys
    // match in any case, and an unknown or empty key reads "null" and 0.
    const Case cases[] = {
        {"name", "calc", "calc", 0},
        {"comment", "расчёт", "расчёт", 0},
        {"order", "40", "40", 40},
        {"scriptrunmemoon", "false", "0", 0},
        {"active", "Активно", "Активно", 0},
        {"actmode", "Активно", "Активно", 0},
        {"REQMODE", "Активно", "Активно", 0},
        {"status", "null", "null", 0},
        {"", "null", "null", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(script->GetAttrText(c.key), c.text) << c.key;
        EXPECT_EQ(script->GetAttrValue(c.key), c.value) << c.key;
        EXPECT_EQ(script->GetAttrFloat(c.key), c.number) << c.key;
    }
    script->SetAttr("scriptrunmemoon", "true");
    EXPECT_EQ(script->GetAttrValue("scriptrunmemoon"), "1");
    EXPECT_EQ(script->GetAttrFloat("scriptrunmemoon"), 1);
    script->SetAttr("reqmode", "1");
    // Writing reqmode leaves ActMode at cmInactive.
    EXPECT_EQ(script->ActMode, cmInactive);
}

TEST_F(ScriptTest, FirstOrderBlockSettlesAtItsGain)
{
    runtime().dt = 1.0;
    // G is the lag 3/(2s+1). It is called only when i is 2, so it steps once per run.
    script->Source = {
        "% first-order lag with gain 3 and time constant 2",
        "tf G",
        "num=[1]",
        "denum=[2 1]",
        "k=3",
        "end",
        "one=1",
        "for i=1:3",
        "if i=2",
        "PV1.procvalue=G(one)",
        "end",
        "end",
    };
    for (int run = 0; run < 50; ++run)
        script->Run();
    // Stepping with dt 1 gives y(n) = (2·y(n−1) + 3)/3 = 3·(1 − (2/3)^n). After 50 runs the gap is
    // about 3·1.6e-9.
    EXPECT_NEAR(pv1->procvalue, 3.0, 1e-6);
    EXPECT_EQ(pv1->writes, 50) << "one block step per run";
}

TEST_F(ScriptTest, RunOutOfWorkWritesNothingBack)
{
    // Loops without end over statements of every weight: each run stops with
    // the message and writes nothing.
    std::string comparisons = "x=1";
    // Builds "x=1<>1<>1…" with 400 comparisons.
    for (int i = 0; i < 400; ++i)
        comparisons += "<>1";
    std::string functions = "x=";
    // Builds 60 nested sin(exp( pairs around the loop variable i, closed by 120 parentheses.
    for (int i = 0; i < 60; ++i)
        functions += "sin(exp(";
    functions += "i";
    for (int i = 0; i < 120; ++i)
        functions += ")";
    const std::vector<std::string> bodies[] = {
        {"n=n+1"},
        {comparisons},
        {functions},
        {"x=1700!+fact(1700)"},
        {"x=2^0.5^0.5^0.5"},
    };
    for (const auto& body : bodies) {
        // Each body sits inside a loop of step 0 that never ends, after an assignment to PV1.
        script->Source = {"PV1.procvalue=1", "for i=1:0:2"};
        script->Source.insert(script->Source.end(), body.begin(), body.end());
        script->Source.push_back("end");
        script->Compiled = false;
        script->Run();
        // substr keeps the trace short for the long generated bodies.
        EXPECT_NE(script->RunMessage().find("остановлено"), std::string::npos) << body.front().substr(0, 30);
        EXPECT_EQ(pv1->writes, 0);
    }
}

} // namespace
} // namespace mivo::test
