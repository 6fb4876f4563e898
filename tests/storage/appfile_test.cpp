// Application files: saving and loading whole applications, the readers of
// older files, the fix-ups after a load, the per-element guards, and every
// failure that ends a load with nothing left behind.
#include "storage/appfile_fixture.h"

#include "calc/uETF.h"
#include "calc/uTuneEdit.h"
#include "core/uUtils.h"
#include "core/sortgrid.h"
#include "storage/classPage.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <limits>
#include <vector>

namespace mivo::test {
namespace {

// A one-processor application text around the processor's members.
std::string appText(const std::string& procMembers, const std::string& appMembers = R"("ID":"1","Version":"3")")
{
    return R"({"Name":"A",)" + appMembers + R"(,"Procs":[{"Name":"P","Order":"1")" + procMembers + "}]}";
}

// Every member name of the document in capitals.
nlohmann::ordered_json upperKeys(const nlohmann::ordered_json& j)
{
    if (j.is_array()) {
        auto out = nlohmann::ordered_json::array();
        for (const auto& e : j)
            out.push_back(upperKeys(e));
        return out;
    }
    if (!j.is_object())
        return j;
    auto out = nlohmann::ordered_json::object();
    for (const auto& [k, v] : j.items()) {
        std::string key = k;
        for (char& c : key)
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 32);
        out[key] = upperKeys(v);
    }
    return out;
}

TEST_F(AppFileTest, SavedNamesGetTheJsonExtension)
{
    const struct {
        const char* given;
        const char* written;
    } cases[] = {
        {"app", "app.json"},
        {"app.txt", "app.json"},
        {"app.JSON", "app.json"},
        {"app.json", "app.json"},
        {"a.b.c", "a.b.json"},
        {"dir.v2/app", "dir.v2/app.json"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TMivoAppFile::JsonFileName(c.given), c.written) << c.given;
    std::filesystem::create_directory(dir / "dir.v2");
    AppAt(AddApp());
    for (const auto& c : cases) {
        ASSERT_TRUE(file->SaveToFile(0, path(c.given))) << file->LastError;
        EXPECT_TRUE(std::filesystem::exists(path(c.written))) << c.given;
        EXPECT_EQ(AppAt(0).filestr, path(c.written));
    }
    EXPECT_FALSE(std::filesystem::exists(path("app.txt")));
}

TEST_F(AppFileTest, PeriodStepsComeFromThePeriodAfterALoad)
{
    const struct {
        const char* period;
        std::int32_t steps;
    } cases[] = {{"0.5", 30}, {"0.025", 2}, {"0.075", 4}, {"0.0083", 0}, {"2", 120}, {"0,5", 30}};
    for (const auto& c : cases) {
        const std::int32_t i =
            loadText(appText(std::string(R"(,"ProcPeriod":")") + c.period + R"(","ProcPeriodSteps":"999")"));
        ASSERT_GE(i, 0) << file->LastError;
        TProc& p = AppAt(i).ProcAt(0);
        EXPECT_EQ(p.procperiodsteps, c.steps) << c.period;
        EXPECT_EQ(p.PeriodCountdown, c.steps) << c.period;
        DeleteApp(i);
    }
}

TEST_F(AppFileTest, FullApplicationWritesBackByteIdentical)
{
    buildFull();
    ASSERT_TRUE(file->SaveToFile(0, path("first"))) << file->LastError;
    trends.RemoveTrendsOf(AppAt(0));
    DeleteApp(0);
    load(path("first.json"));
    ASSERT_TRUE(file->SaveToFile(0, path("second")));
    // The file the builder gives after one load is the golden file.
    EXPECT_EQ(readFile(path("second.json")), readFile(fixture("golden.json")));

    trends.Clear();
    DeleteApp(0);
    TApp& app = load(fixture("golden.json"));
    EXPECT_EQ(app.filestr, fixture("golden.json"));
    ASSERT_TRUE(file->SaveToFile(0, path("third.json")));
    EXPECT_EQ(readFile(path("third.json")), readFile(fixture("golden.json")));
    EXPECT_EQ(runtime().etfInitMode, 0);
}

TEST_F(AppFileTest, FullApplicationReadsBackEqual)
{
    buildFull();
    ASSERT_TRUE(file->SaveToFile(0, path("full"))) << file->LastError;
    EXPECT_FALSE(file->ReportPassed);
    EXPECT_NE(file->Report.find("  - Не сконфигурирован сторож переменной Расход_2 (MV)"), std::string::npos);
    trends.RemoveTrendsOf(AppAt(0));
    DeleteApp(0);
    TApp& app = load(path("full.json"));

    EXPECT_EQ(app.Name, "Установка \"АВТ-6\"");
    EXPECT_EQ(app.Comment, "Блок Стабилизации, \\ тест");
    EXPECT_EQ(app.appid, 17);
    EXPECT_EQ(app.Version, 3);
    EXPECT_EQ(app.TimeCounter, 1234.5678);
    EXPECT_EQ(app.TimeSave, 1e-7);
    EXPECT_EQ(app.TimeUnit, "сек");
    EXPECT_EQ(app.ScenarioFileName, "scen/Сценарий 1.txt");
    EXPECT_EQ(app.RunN, 1);
    EXPECT_EQ(app.ActMode, cmInactive);
    ASSERT_EQ(app.ProcCount(), 2);

    TProc& p = app.ProcAt(0);
    EXPECT_EQ(p.Name, "Колонна К-1");
    EXPECT_EQ(p.procperiodsteps, 30);
    EXPECT_EQ(p.penalty, 7.125);
    EXPECT_TRUE(p.recalcon);
    EXPECT_FALSE(p.initinnotozero);
    ASSERT_EQ(p.GetVarCount(), 6);
    EXPECT_EQ(app.ComponentByOrder(p.Order), &p);
    const TVar& cv1 = p.VarAt(0);
    EXPECT_EQ(cv1.Name, "Т_верха");
    EXPECT_EQ(cv1.sv, 1e-7);
    EXPECT_EQ(cv1.unitstr, "°C");
    EXPECT_EQ(cv1.role, vrCV);
    EXPECT_EQ(p.VarAt(1).Comment, "Комментарий с \"кавычками\" и CAPITALS");
    EXPECT_EQ(p.VarAt(3).maxmoveup, 100); // default kept
    EXPECT_EQ(p.VarAt(2).maxmoveup, 2.5);
    EXPECT_EQ(p.VarAt(4).ReqMode, cmActive); // a DV asks for Active
    EXPECT_EQ(p.VarAt(5).io, 5);
    EXPECT_EQ(p.VarAt(5).labtime, "01.02.2026 10:00:00");
    for (const auto& v : p.Vars)
        EXPECT_EQ(app.ComponentByOrder(v->Order), v.get()) << v->Name;

    ASSERT_EQ(p.GetVarSetCount(), 1);
    const TVarSet& vs = p.VarSetAt(0);
    EXPECT_EQ(vs.varn, 5);
    EXPECT_EQ(vs.MemberOrder[3], p.VarAt(2).Order);
    EXPECT_EQ(vs.MemberEssential[3], 1);
    EXPECT_EQ(vs.vsessential, 1);

    ASSERT_EQ(p.GetEFCount(), 2);
    const TEF& ef = p.EFAt(0);
    EXPECT_EQ(ef.c, 1234.5678);
    EXPECT_EQ(ef.pvnum, 3);
    EXPECT_EQ(ef.k[1], 0.1 + 1e-9);
    EXPECT_EQ(ef.attr[2], "SV");
    EXPECT_EQ(ef.pvorder[3], p.VarAt(4).Order);
    EXPECT_EQ(ef.outputorder, p.VarAt(5).Order);
    EXPECT_EQ(p.EFAt(1).EFtyp, 2);
    EXPECT_EQ(p.EFAt(1).expression->Source, "Расчёт = Т_верха * 2 + Давление");

    ASSERT_EQ(p.GetTuneCount(), 1);
    const TTune& t = p.TuneAt(0);
    EXPECT_EQ(t.HVN, 3);
    EXPECT_EQ(t.VVN, 2);
    EXPECT_TRUE(t.IRegulatorOn);
    EXPECT_EQ(t.AssociatedVSOrder, vs.Order);
    EXPECT_EQ(t.Ctrl[3][2], 2); // a switched-off cell stays switched off
    EXPECT_EQ(t.Ctrl[2][2], 0);
    EXPECT_FALSE(t.Cells[2][2]);
    ASSERT_TRUE(t.Cells[1][2]);
    EXPECT_EQ(t.Cells[1][2]->ETFtyp, etfTF);
    EXPECT_EQ(t.Cells[1][2]->denum, "10 1");
    EXPECT_EQ(t.Cells[1][2]->initial, "0.5");
    EXPECT_EQ(t.Cells[1][2]->k, 0.75);
    ASSERT_TRUE(t.Cells[2][1]);
    EXPECT_TRUE(t.Cells[2][1]->KFunction);
    EXPECT_EQ(t.Cells[2][1]->Expr->Source, "Расход_2 * 0.25");
    EXPECT_EQ(t.K0[1], 0.3);
    EXPECT_EQ(t.KK[2], 1.75);
    EXPECT_EQ(t.MVTF[1]->timeDelay, 3);

    ASSERT_EQ(p.GetRuleSetCount(), 1);
    const TRuleSet& rs = p.RuleSetAt(0);
    ASSERT_EQ(rs.GetRuleCount(), 2);
    const TRule& r = rs.RuleAt(0);
    EXPECT_EQ(r.Name, "Если горячо");
    EXPECT_EQ(r.Comment, "охладить");
    EXPECT_TRUE(r.Pulse);
    EXPECT_EQ(r.Delay, 3);
    ASSERT_EQ(r.GetConditionCount(), 1);
    ASSERT_EQ(r.GetActionCount(), 1);
    EXPECT_EQ(r.Conditions[0]->Sign, tsGreater);
    EXPECT_EQ(r.Conditions[0]->Left.Typ, tvVar);
    EXPECT_EQ(r.Conditions[0]->Left.Attr, "ProcValue");
    EXPECT_EQ(r.Conditions[0]->Right.Value, 150.25);
    EXPECT_EQ(r.Actions[0]->Right.Value, 1e-7);
    EXPECT_EQ(rs.RuleAt(1).Active, 1);

    ASSERT_EQ(p.GetScriptCount(), 1);
    EXPECT_EQ(p.ScriptAt(0).Source,
              (std::vector<std::string>{"% \"комментарий\": счётчик циклов", "", "n=n+1"}));
    EXPECT_FALSE(p.ScriptAt(0).ScriptRunMemoOn);
    EXPECT_EQ(p.ScriptAt(0).ActMode, cmActive);

    ASSERT_EQ(p.GetServerCount(), 2);
    EXPECT_EQ(p.ServerAt(0).Protocol, skUA);
    EXPECT_EQ(p.ServerAt(0).GetEndpoint(), "opc.tcp://127.0.0.1:48400");
    EXPECT_EQ(p.ServerAt(0).GetDecSeparator(), '.');
    const auto& da = dynamic_cast<const TDAServer&>(p.ServerAt(1));
    EXPECT_EQ(da.ProgID, "Matrikon.OPC.Simulation.1");
    EXPECT_EQ(da.Host, "127.0.0.1");
    EXPECT_EQ(da.GetDateFormat(), "yyyy-MM-dd");
    ASSERT_EQ(p.GetLinkCount(), 4);
    EXPECT_EQ(p.LinkAt(0).NodeIDType, nidNumeric);
    EXPECT_EQ(p.LinkAt(0).i, 1001);
    EXPECT_EQ(p.LinkAt(1).s, "Колонна.Расход 1");
    EXPECT_EQ(static_cast<std::uint32_t>(p.LinkAt(2).i), 4000000000u);
    EXPECT_TRUE(p.LinkAt(2).ControlLink);
    EXPECT_EQ(p.LinkAt(3).ServerID, 1);
    EXPECT_EQ(p.LinkAt(3).Tag, "Random.Real8");
    ASSERT_EQ(p.GetWDLinkCount(), 1);
    EXPECT_EQ(p.WDLinkAt(0).Action, 1);
    EXPECT_EQ(p.WDLinkAt(0).ReqModeLink.s, "ReqMode.MV1");
    EXPECT_EQ(p.GetWDServerID(), 0);
    EXPECT_EQ(p.WDProc->HeIsAliveLink.i, 11);

    TProc& p2 = app.ProcAt(1);
    ASSERT_EQ(p2.GetLinkCount(), 1);
    const TMivoLink& cross = p2.LinkAt(0);
    EXPECT_EQ(cross.LinkDir, ldCross);
    EXPECT_EQ(cross.OutProcOrder, p.Order);
    EXPECT_EQ(cross.OutOrder, cv1.Order);
    EXPECT_EQ(cross.Attr, "SV");
    EXPECT_EQ(p2.GetWDServerID(), -1);

    TTrends* tr = trends.FindTrends(&p);
    ASSERT_NE(tr, nullptr);
    EXPECT_EQ(tr->CurPageIndex, 5);
    for (std::int32_t slot = 0; slot < TTrends::SlotCount; ++slot)
        EXPECT_EQ(tr->PageAt(slot) != nullptr, slot == 2 || slot == 5) << slot;
    TPage& page = *tr->PageAt(2);
    EXPECT_EQ(page.Width, 0.25);
    EXPECT_FALSE(page.RunTimeMode);
    EXPECT_EQ(page.EndTime, FixedNow - 0.5);
    EXPECT_EQ(page.GetSelectedTrend(), 1);
    ASSERT_EQ(page.TrendCount(), 2);
    const TTrend& trend = *page.Trends[1];
    EXPECT_EQ(trend.Component, &p.VarAt(2));
    EXPECT_EQ(trend.maxScale, 1234.5678);
    EXPECT_EQ(trend.minScale, -12.5);
    EXPECT_EQ(trend.Color, 0x00FF8040u);
    EXPECT_EQ(trend.Comments, "тренд Расход_1");
    EXPECT_TRUE(tr->PageAt(5)->RunTimeMode);
    ASSERT_NE(trends.FindTrends(&p2), nullptr);
}

TEST_F(AppFileTest, CapitalisedMemberNamesLoadTheSame)
{
    std::ifstream in(fixture("golden.json"));
    const auto upper = upperKeys(nlohmann::ordered_json::parse(in));
    writeFile(path("upper.json"), upper.dump());
    load(path("upper.json"));
    ASSERT_TRUE(file->SaveToFile(0, path("again")));
    EXPECT_EQ(readFile(path("again.json")), readFile(fixture("golden.json")));
}

TEST_F(AppFileTest, ReadsAVersion2File)
{
    TApp& app = load(fixture("legacy_v2.json"));
    EXPECT_EQ(app.Name, "Старое приложение");
    EXPECT_EQ(app.Version, 2);
    EXPECT_EQ(app.TimeStep, 0.5);
    EXPECT_EQ(app.TimeCounter, 1235);
    EXPECT_EQ(app.RunN, 1);
    ASSERT_EQ(app.ProcCount(), 1);
    TProc& p = app.ProcAt(0);
    EXPECT_EQ(p.controlmode, 1);
    EXPECT_EQ(p.procperiodsteps, 30);
    EXPECT_EQ(p.kpipr, 0);
    ASSERT_EQ(p.GetVarCount(), 3);
    EXPECT_EQ(p.VarAt(0).sv, 1.5);
    EXPECT_EQ(p.VarAt(1).lableft, 0);
    EXPECT_EQ(p.VarAt(1).labperiod, 60);
    EXPECT_EQ(VarIOText(p.VarAt(2).io), "O");

    ASSERT_EQ(p.GetVarSetCount(), 1);
    const TVarSet& vs = p.VarSetAt(0);
    EXPECT_EQ(vs.Name, "Старый набор");
    EXPECT_EQ(vs.Order, 5);
    EXPECT_EQ(vs.varn, 2);
    EXPECT_EQ(vs.MemberOrder[2], 3);
    EXPECT_EQ(vs.MemberEssential[1], 1);
    EXPECT_EQ(vs.MemberEssential[2], 0);

    // "OutputID" counted variables from 1.
    const TEF& ef = p.EFAt(0);
    EXPECT_EQ(ef.outputid, 2);
    EXPECT_EQ(ef.outputorder, p.VarAt(2).Order);
    EXPECT_EQ(ef.EFtyp, 1);
    EXPECT_EQ(ef.k[2], 1.5);
    EXPECT_EQ(ef.tau[1], 1);
    EXPECT_EQ(ef.tau[2], 0); // beyond the numbers of the list

    const TRuleSet& rs = p.RuleSetAt(0);
    EXPECT_EQ(rs.ReqMode, cmInactive);
    EXPECT_EQ(rs.ActMode, cmInactive);
    const TRule& r = rs.RuleAt(0);
    EXPECT_EQ(r.Name, "Правило из комментария");
    EXPECT_EQ(r.Comment, "");
    ASSERT_EQ(r.GetConditionCount(), 1);
    ASSERT_EQ(r.GetActionCount(), 1);
    EXPECT_EQ(r.Conditions[0]->TermTyp, 1);
    EXPECT_EQ(r.Conditions[0]->Left.Typ, tvVar);
    EXPECT_EQ(r.Actions[0]->Right.Value, 1.5);

    EXPECT_EQ(p.ScriptAt(0).Source, (std::vector<std::string>{"a := 1;", "", "b := 2;"}));

    EXPECT_EQ(p.ServerAt(0).GetEndpoint(), "opc.tcp://127.0.0.1:4841");
    EXPECT_EQ(p.ServerAt(0).GetDateFormat(), "dd.MM.yyyy");
    EXPECT_EQ(p.ServerAt(0).GetThousandSeparator(), ' ');
    ASSERT_EQ(p.GetLinkCount(), 2);
    EXPECT_EQ(p.LinkAt(0).ComponentOrder, 2);
    EXPECT_EQ(p.LinkAt(0).i, 7);
    const TMivoLink& cross = p.LinkAt(1);
    EXPECT_EQ(cross.OutOrder, 2);
    EXPECT_EQ(cross.OutAttr, "ProcValue");
    EXPECT_EQ(cross.ComponentOrder, 3);
    // The older tags win over the current names.
    EXPECT_EQ(p.WDProc->HeIsAliveLink.Tag, "ns=2;i=2");
    EXPECT_EQ(p.WDProc->IsAliveLink.Tag, "ns=2;i=4");
    EXPECT_EQ(p.GetWDServerID(), 0);
    // A file without trends gives an empty set.
    TTrends* tr = trends.FindTrends(&p);
    ASSERT_NE(tr, nullptr);
    for (std::int32_t slot = 0; slot < TTrends::SlotCount; ++slot)
        EXPECT_EQ(tr->PageAt(slot), nullptr);

    ASSERT_TRUE(file->SaveToFile(0, path("upgraded")));
    EXPECT_EQ(app.Version, 3);
    EXPECT_NE(readFile(path("upgraded.json")).find(R"("Version":"3")"), std::string::npos);
}

struct FailureCase {
    const char* file;
    const char* reason; // a part of the message
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.file; }

// One application loaded before a load that fails, with a trend set and an
// edit buffer: the failed load leaves all of it as it was.
class FailedLoadTest : public AppFileTest {
protected:
    void loadBefore()
    {
        before_ = &AppAt(AddAppWithProcessor());
        before_->appid = 5;
        proc_ = &before_->ProcAt(0);
        trends.AddTrends(proc_);
        AddTuneEdit(proc_->TuneAt(0));
        registry_ = before_->Registry;
        orderN_ = before_->OrderN;
        edits_ = runtime().TuneEdits.size();
    }
    void expectNothingLeftBehind()
    {
        EXPECT_EQ(file->AppIndex, -1);
        ASSERT_EQ(AppCount(), 1);
        EXPECT_EQ(&AppAt(0), before_);
        EXPECT_EQ(before_->Registry, registry_);
        EXPECT_EQ(before_->OrderN, orderN_);
        ASSERT_EQ(trends.Count(), 1u);
        EXPECT_EQ(trends.Items[0]->Proc, proc_);
        EXPECT_EQ(runtime().TuneEdits.size(), edits_);
        EXPECT_EQ(runtime().etfInitMode, 0);
        EXPECT_EQ(file->Doc->MaxLevel, 0);
    }

private:
    TApp* before_ = nullptr;
    TProc* proc_ = nullptr;
    decltype(TApp::Registry) registry_;
    std::int32_t orderN_ = 0;
    std::size_t edits_ = 0;
};

class LoadFailure : public FailedLoadTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(LoadFailure, LeavesNothingBehind)
{
    loadBefore();
    const std::string name = GetParam().file;
    EXPECT_EQ(file->LoadFromFile(name == "missing" ? path("missing.json") : fixture(name)), -1);
    EXPECT_NE(file->LastError.find(GetParam().reason), std::string::npos) << name << ": " << file->LastError;
    expectNothingLeftBehind();
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, LoadFailure,
    ::testing::Values(FailureCase{"missing", "Файл не найден"},
                      FailureCase{"fail_empty.json", "не содержит приложения"},
                      FailureCase{"fail_not_json.json", "Ошибка разбора JSON"},
                      // JSON whose root is no object, as the README promises.
                      FailureCase{"fail_top_array.json", "Файл не содержит приложения: "},
                      // JSON that holds none of an application's keys.
                      FailureCase{"fail_no_app_keys.json", "Файл не содержит приложения: "},
                      FailureCase{"fail_empty_object.json", "Файл не содержит приложения: "},
                      FailureCase{"fail_empty_array.json", "Файл не содержит приложения: "},
                      FailureCase{"fail_duplicate_key.json", "Duplicate object member: \"name\""},
                      // A NUL in the key is shown, not the end of the message.
                      FailureCase{"fail_duplicate_key_nul.json", "Duplicate object member: \"na\\x00me\""},
                      FailureCase{"fail_dborder_letters.json", "приложение «Плохой DBOrder»: значение \"abc\" ключа \"DBOrder\" не целое число; загрузка отменена"},
                      FailureCase{"fail_id_taken.json", "идентификатором 5 уже загружено"},
                      FailureCase{"fail_proc_not_object.json", "ключа \"Procs\" не список объектов; загрузка отменена"},
                      FailureCase{"fail_server_no_protocol.json", "раздел \"Servers\", элемент № 1: нет ключа \"Protocol\"; загрузка отменена"},
                      FailureCase{"fail_server_kind.json", "значение \"MQTT\" ключа \"Protocol\" не из списка значений; загрузка отменена"},
                      FailureCase{"fail_cross_link.json", "раздел \"CrossLinks\", элемент № 1: значение \"x\" ключа \"OutProcOrder\" не целое число; загрузка отменена"},
                      FailureCase{"fail_trend_page.json", "значение \"30\" ключа \"PageNum\" вне пределов 0…29; загрузка отменена"},
                      FailureCase{"fail_trend_number.json", "процессор № 1 «P1», раздел \"Trends\", страница № 1, тренд № 1: значение \"1E\" ключа \"maxScale\" не число; загрузка отменена"},
                      FailureCase{"fail_version_text.json", "значение \"три\" ключа \"Version\" не целое число; загрузка отменена"},
                      FailureCase{"fail_deep.json", "вложен слишком глубоко"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) {
        std::string name = info.param.file;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    });

// A number key whose text is no number as a person or the program writes it
// refuses the whole load, a typo with digits, an exponent without digits, a
// number outside the double's range and a blank list included: the error
// names the file, the place, the key and the text, and the applications
// loaded before stay as they were. Numbers in every written form load as
// their value.
TEST_F(FailedLoadTest, ASettingThatIsNoNumberRefusesTheLoad)
{
    loadBefore();

    const std::string clean = readFile(fixture("number_settings.json"));
    {
        TApp& app = load(fixture("number_settings.json"));
        EXPECT_TRUE(file->LoadMessages.empty()) << file->LoadMessages.front();
        EXPECT_EQ(app.ProcAt(0).VarAt(0).maxmoveup, 0.2);
        trends.RemoveTrendsOf(app);
        DeleteApp(AppCount() - 1);
    }

    const std::string proc1 = "процессор № 1 «Колонна», ";
    const struct {
        const char* member; // as the fixture writes it, with its number
        const char* key;
        std::string place;
        std::string list; // the rest of a list after the entry
    } cases[] = {
        {R"("TimeStep": "1")", "TimeStep", "приложение «Уставки»", ""},
        {R"("ProcPeriod": "0.5")", "ProcPeriod", "процессор № 1 «Колонна»", ""},
        {R"("ControlH": "84")", "ControlH", proc1 + "раздел \"PVs\", элемент № 2 «TI301»", ""},
        {R"("LimitMax": "110")", "LimitMax", proc1 + "раздел \"PVs\", элемент № 2 «TI301»", ""},
        {R"("ValidHL": "150")", "ValidHL", proc1 + "раздел \"PVs\", элемент № 2 «TI301»", ""},
        {R"("MaxMoveUp": "0.2")", "MaxMoveUp", proc1 + "раздел \"PVs\", элемент № 1 «FIC101»", ""},
        {R"("k": "2.5")", "k", proc1 + "раздел \"TUNs\", элемент № 1 «T», \"TF\" (1, 1)", ""},
        {R"("timeDelay": "3")", "timeDelay", proc1 + "раздел \"TUNs\", элемент № 1 «T», \"TF\" (1, 1)", ""},
        {R"("Kmodel1": "2.5 ")", "Kmodel1", proc1 + "раздел \"TUNs\", элемент № 1 «T»", " "},
        {R"("K0": "0.5 ")", "K0", proc1 + "раздел \"TUNs\", элемент № 1 «T»", " "},
        {R"("KK": "0.25 ")", "KK", proc1 + "раздел \"TUNs\", элемент № 1 «T»", " "},
        {R"("K": "1.5 ")", "K", proc1 + "раздел \"EFs\", элемент № 1 «E»", " "},
    };
    for (const auto& c : cases)
        for (const std::string text : {"Nan", "abc", "9O", "1OO", "2e", "1e999", "1e-999", "0x10", "", " "}) {
            const std::string member = c.member;
            SCOPED_TRACE(member + " := " + text);
            const std::size_t at = clean.find(member);
            ASSERT_NE(at, std::string::npos);
            const std::string value = text + c.list;
            std::string broken = clean;
            broken.replace(at, member.size(), "\"" + std::string(c.key) + "\": \"" + value + "\"");
            const std::string name = path("broken.json");
            writeFile(name, broken);

            EXPECT_EQ(file->LoadFromFile(name), -1);
            EXPECT_EQ(file->LastError, "Файл " + name + ", " + c.place + ": значение \"" + value + "\" ключа \"" +
                                           c.key + "\" не число; загрузка отменена");
            expectNothingLeftBehind();
        }
}

// Every value of an application file is read as written or the whole load
// is refused, naming the file, the place, the key and the value: integer
// keys and rows (also beyond what their value holds), codes and choice texts
// that name no kind, yes/no keys, a cell's transfer-function texts, JSON
// values that are no text or number, lists longer than their entries, and
// elements of the wrong kind. The same keys in every form the program or a
// person writes load as their value.
TEST_F(FailedLoadTest, EverySlipInAKeyRefusesTheWholeLoadNamingIt)
{
    loadBefore();
    const std::string clean = readFile(fixture("strict_keys.json"));
    const std::string name = path("slip.json");
    auto with = [&](const std::string& member, const std::string& written) {
        std::string text = clean;
        const std::size_t at = text.find(member);
        EXPECT_NE(at, std::string::npos) << member;
        if (at != std::string::npos)
            text.replace(at, member.size(), written);
        writeFile(name, text);
        return text;
    };
    {
        with("", "");
        TApp& app = load(name);
        // A name that is both a variable and the evaluator's constant is said once.
        EXPECT_EQ(file->LoadMessages,
                  std::vector<std::string>{"Файл " + name + ", процессор № 1 «Колонна»: раздел \"EFs\", элемент № 2 "
                                           "«F»: выражение «Pi = 2*pi + 1E-1»: имя «Pi» — и переменная процессора, и "
                                           "константа или функция вычислителя; взята переменная"});
        EXPECT_DOUBLE_EQ(app.ProcAt(0).EFAt(1).expression->EvaluateAtZero(), 0.1);
        trends.RemoveTrendsOf(app);
        DeleteApp(AppCount() - 1);
    }

    std::string list101;
    for (int k = 0; k < 101; ++k)
        list101 += "2.5 ";
    std::string list100;
    std::string wide100; // 100 numbers in more than 255 bytes
    for (int k = 0; k < 100; ++k) {
        list100 += "2 ";
        wide100 += "1.25 ";
    }
    // Expressions of 256 and 255 bytes: the longer one cut would be the shorter.
    std::string expression255 = "Pi = 10";
    while (expression255.size() < 255)
        expression255 += "+1";
    const std::string expression256 = expression255 + "0";
    const std::string proc = "процессор № 1 «Колонна»";
    const std::string pv = proc + ", раздел \"PVs\", элемент № 1 «FIC101»";
    const std::string set = proc + ", раздел \"VarSets\", элемент № 1 «S»";
    const std::string ef = proc + ", раздел \"EFs\", элемент № 1 «E»";
    const std::string tune = proc + ", раздел \"TUNs\", элемент № 1 «T»";
    const std::string cell = tune + ", \"TF\" (1, 1)";
    const std::string rule = proc + ", раздел \"RuleSets\", элемент № 1 «R», правило № 1";
    const std::string server = proc + ", раздел \"Servers\", элемент № 1";
    const std::string link = server + ", связь № 1";
    const std::string trendPage = proc + ", раздел \"Trends\", страница № 1";
    const char* notInteger = "не целое число";
    const char* notOneByte = "не начинается с символа ASCII, а разделитель — один такой символ";
    const char* notChoice = "не из списка значений";
    const char* notFlag = "не логическое значение";
    const char* notHeld = "вне пределов значений атрибута";
    const struct {
        const char* member; // as the fixture writes it
        std::string key;
        std::string value; // the JSON value the file holds in its place
        std::string place;
        std::string verdict;
        std::string shown = {}; // the value as the message shows it, where it is no text nor other JSON
    } slips[] = {
        // Integer keys, anywhere.
        {R"("ID": "9")", "ID", R"("9O")", "приложение «Ключи»", notInteger},
        {R"("AliveTime": "10")", "AliveTime", R"("1O")", proc, notInteger},
        {R"("Order2": "3")", "Order2", R"("3O")", set, notInteger},
        {R"("VarN": "2")", "VarN", R"("101")", set, "вне пределов 0…100"},
        {R"("HVN": "1")", "HVN", R"("1O")", tune, notInteger},
        {R"("ETFtyp": "2", "k")", "ETFtyp", R"("2O", "k")", cell, notInteger},
        {R"("inputID": "-1")", "inputID", R"("0O")", tune + ", \"MVTF\" № 1", notInteger},
        {R"("i": "1", "j": "1")", "i", R"("0", "j": "1")", tune + ", \"TF\" № 1", "вне пределов 1…100"},
        {R"("MaxEventCount": "5")", "MaxEventCount", R"("x")", rule, notInteger},
        {R"("LeftTyp": "14")", "LeftTyp", R"("300")", rule + ", условие № 1", notChoice},
        {R"("sN": "1")", "sN", R"("900000000")", proc + ", раздел \"Scripts\", элемент № 1 «s»", "вне пределов 0…100000"},
        {R"("LinkDir": "1")", "LinkDir", R"("w")", link, notInteger},
        {R"("i": "5")", "i", R"("4294967296")", link, "не номер узла от -2147483648 до 4294967295"},
        {R"("Action": "1")", "Action", R"("x")", server + ", сторож № 1", notInteger},
        {R"("OutProcOrder": "1")", "OutProcOrder", R"("x")", proc + ", раздел \"CrossLinks\", элемент № 1", notInteger},
        {R"("CurPage": "0")", "CurPage", R"("x")", proc + ", раздел \"Trends\"", notInteger},
        // Integer rows of a variable, and its choices.
        {R"("TimeFilter": "0")", "TimeFilter", R"("1O")", pv, notInteger},
        {R"("averageTime": "10")", "averageTime", R"("9O")", pv, notInteger},
        {R"("averageTime": "10")", "averageTime", R"("0x10")", pv, notInteger},
        {R"("averageTime": "10")", "averageTime", R"("abc")", pv, notInteger},
        {R"("averageTime": "10")", "averageTime", R"("Nan")", pv, notInteger},
        {R"("averageTime": "10")", "averageTime", R"("2.5")", pv, notInteger},
        {R"("role": "MV")", "role", R"("MVV")", pv, notChoice},
        {R"("CalibrationStatus": "По среднему")", "CalibrationStatus", R"("По средему")", pv, notChoice},
        {R"("ReqMode": "Неактивно")", "ReqMode", R"("Нeактивно")", proc + ", раздел \"PVs\", элемент № 2 «TI301»",
         notChoice},
        // A choice row's text for codes it has none for names none, nor does an empty text.
        {R"("io": "B")", "io", R"("None")", pv, notChoice},
        {R"("io": "B")", "io", R"("")", pv, notChoice},
        // Integer rows and keys beyond what their value holds.
        {R"("EventType": "0")", "EventType", R"("300")", pv, notHeld},
        {R"("averageTime": "10")", "averageTime", R"("0")", pv, notHeld},
        {R"("priority": "1")", "priority", R"("1.5")", pv, notInteger},
        {R"("ns": "2")", "ns", R"("70000")", link, "вне пределов -1…65535"},
        {R"("WDServerID": "0")", "WDServerID", R"("-5")", proc, "вне пределов -1…2147483647"},
        {R"("Color": "255")", "Color", R"("-1")", proc + ", раздел \"Trends\", страница № 1, тренд № 1",
         "вне пределов 0…2147483647"},
        {R"("Ctrl1": "1 ")", "Ctrl1", R"("300 ")", tune, "содержит число вне пределов 0…255"},
        {R"("PVOrder": "2 ")", "PVOrder", R"("3000000000 ")", ef, "содержит число вне пределов -2147483648…2147483647"},
        // Entries of integer lists that are not whole, which rounded would be another Order or mark.
        {R"("PVOrder": "2 ")", "PVOrder", R"("2.5 3 6")", ef, "содержит не целое число"},
        {R"("HVOrder": "2 ")", "HVOrder", R"("2,5 ")", tune, "содержит не целое число"},
        {R"("Ctrl1": "1 ")", "Ctrl1", R"("1.5 ")", tune, "содержит не целое число"},
        {R"("Ctrl1": "1 ")", "Ctrl1", R"("0.4 ")", tune, "содержит не целое число"},
        // A JSON number is read as the file writes it: one that underflows is
        // no number, one with a fraction no integer, as their texts.
        {R"("TimeStep": "1")", "TimeStep", "1e-400", "приложение «Ключи»", "не число", "\"1e-400\""},
        {R"("MaxMoveUp": "0.2")", "MaxMoveUp", "-1E-400", pv, "не число", "\"-1E-400\""},
        {R"("k": "2.5")", "k", "1e-400", cell, "не число", "\"1e-400\""},
        {R"("AliveTime": "10")", "AliveTime", "20.5", proc, notInteger, "\"20.5\""},
        {R"("AliveTime": "10")", "AliveTime", "3e9", proc, notInteger, "\"3e9\""},
        {R"("averageTime": "10")", "averageTime", "1e-400", pv, notInteger, "\"1e-400\""},
        // So is one beyond the double, which the parser alone would refuse naming no key.
        {R"("MaxMoveUp": "0.2")", "MaxMoveUp", "1e400", pv, "не число", "\"1e400\""},
        {R"("TimeStep": "1")", "TimeStep", "-1E+400", "приложение «Ключи»", "не число", "\"-1E+400\""},
        // A NUL in a value is shown escaped: raw, it would end the message.
        {R"("MaxMoveUp": "0.2")", "MaxMoveUp", R"("5\u00009")", pv, "не число", "\"5\\x009\""},
        // Codes that name no kind.
        {R"("ETFtyp": "2", "k")", "ETFtyp", R"("4", "k")", cell, notChoice},
        {R"("EFtyp": "2")", "EFtyp", R"("3")", proc + ", раздел \"EFs\", элемент № 2 «F»", notChoice},
        {R"("OptimizationDirect": "0")", "OptimizationDirect", R"("9")", ef, notChoice},
        {R"("Ctrl1": "1 ")", "Ctrl1", R"("3 ")", tune, "содержит код не из списка значений"},
        {R"("LinkDir": "1")", "LinkDir", R"("7")", link, notChoice},
        {R"("NodeIDType": "0")", "NodeIDType", R"("1")", link, notChoice},
        {R"("Action": "1")", "Action", R"("9")", server + ", сторож № 1", notChoice},
        {R"("Sign": "1")", "Sign", R"("9")", rule + ", условие № 1", notChoice},
        {R"("EventType": "1")", "EventType", R"("7")", rule, notChoice},
        {R"("Protocol": "UA")", "Protocol", R"("OPC")", server, notChoice},
        // Yes/no keys, in the file's own keys and a variable's rows.
        {R"("SimMode": "false")", "SimMode", R"("2")", "приложение «Ключи»", notFlag},
        {R"("ControlLink": "false")", "ControlLink", R"("yes")", link, notFlag},
        {R"("KFunction": "false")", "KFunction", "null", cell, "не текст и не число"},
        {R"("Hidden": "false")", "Hidden", R"("ture")", pv, notFlag},
        {R"("LabMode": "Ручной")", "LabMode", R"("Ручная")", pv, notFlag},
        // A cell's transfer function.
        {R"("denum": "10 1")", "denum", R"("1O 1")", cell, "не число"},
        {R"("num": "1", "denum": "10 1")", "num", R"("abc 1", "denum": "10 1")", cell, "не число"},
        {R"("initial": "0")", "initial", R"("1E")", cell, "не число"},
        // JSON values that are no text and no number, and no list of objects.
        {R"("MaxMoveUp": "0.2")", "MaxMoveUp", "true", pv, "не текст и не число"},
        {R"("TimeStep": "1")", "TimeStep", "null", "приложение «Ключи»", "не текст и не число"},
        {R"("K": "1.5 ")", "K", "[1.5]", ef, "не текст и не число"},
        {R"("ProcPeriod": "0.5")", "ProcPeriod", "{}", proc, "не текст и не число"},
        {R"("Alias": "Сервер")", "Alias", "false", server, "не текст и не число"},
        // An object where a text belongs: the keys after it are still found.
        {R"("Alias": "Сервер")", "Alias", R"({"A": "b"})", server, "не текст и не число", R"({"a":"b"})"},
        {R"("TF": [)", "TF", R"(5, "Other": [)", tune, "не список объектов"},
        {R"("Servers": [)", "Servers", R"("x", "Other": [)", proc, "не список объектов"},
        // Lists longer than positions 1 to 100.
        {R"("Kmodel1": "2.5 ")", "Kmodel1", "\"" + list101 + "\"", tune, "содержит больше 100 чисел"},
        {R"("K0": "0.5 ")", "K0", "\"" + list101 + "\"", tune, "содержит больше 100 чисел"},
        {R"("K": "1.5 ")", "K", "\"" + list101 + "\"", ef, "содержит больше 100 чисел"},
        // A cell's or a formula's text longer than it keeps.
        {R"("denum": "10 1")", "denum", "\"" + wide100 + "\"", cell, "длиннее 255 байт"},
        {R"("Expression": "Pi = 2*pi + 1E-1")", "Expression", "\"" + expression256 + "\"",
         proc + ", раздел \"EFs\", элемент № 2 «F»", "длиннее 255 байт"},
        {R"("initial": "0")", "expression", "\"" + expression256 + "\"", cell, "длиннее 255 байт"},
        // A gain function or a function cell's expression that gives no number whatever the plant holds.
        {R"("KFunction": "false")", "expression", R"("9O", "KFunction": "true")", cell, "не вычисляется: «9O» не число"},
        {R"("KFunction": "false")", "expression", R"("1E-1O*FIC101", "KFunction": "true")", cell,
         "не вычисляется: «1E-1O» не число"},
        {R"("ETFtyp": "2", "k")", "expression", R"("FIC101*(2", "ETFtyp": "5", "k")", cell,
         "не вычисляется: скобки без пары"},
        // A separator that no byte holds.
        {R"("Alias": "Сервер")", "DecSeparator", R"("·", "Alias": "Сервер")", server, notOneByte},
        {R"("Alias": "Сервер")", "ThousandSeparator", "\"\xC2\xA0\", \"Alias\": \"Сервер\"", server, notOneByte},
        // A trend page's range that the page editor and the range dialog refuse.
        {R"("PageNum": "0")", "PlotXSize", R"("1e300", "PageNum": "0")", trendPage,
         "не подходит: Ширина диапазона не может быть больше 10 лет (3653 д.)"},
        {R"("PageNum": "0")", "xPositionEnd", R"("-1e300", "PageNum": "0")", trendPage,
         "не подходит: Начало диапазона не может быть раньше 30.12.1899"},
        {R"("PageNum": "0")", "xPositionEnd", R"("1e300", "PageNum": "0")", trendPage,
         "не подходит: Конец диапазона не может быть позже 31.12.9999"},
        // A variable's float setting its setter would not keep as written.
        {R"("MaxMoveUp": "0.2")", "MaxMoveUp", R"("-2")", pv, "меньше нуля, а приращение хранится без знака"},
        {R"("MaxMoveUp": "0.2")", "MinMove", R"("-3", "MaxMoveUp": "0.2")", pv,
         "меньше нуля, а приращение хранится без знака"},
        {R"("MaxMoveUp": "0.2")", "MaxMoveDown", R"("-4", "MaxMoveUp": "0.2")", pv,
         "меньше нуля, а приращение хранится без знака"},
        {R"("MaxMoveUp": "0.2")", "MaxMoveUp", R"("0.2", "MinMove": "1")", pv,
         "меньше значения \"1\" ключа \"MinMove\", до которого оно поднимается"},
        {R"("MaxMoveUp": "0.2")", "SSedge", R"("1.5", "MaxMoveUp": "0.2")", pv, "вне пределов 0…1"},
        {R"("MaxMoveUp": "0.2")", "maxInnovationSize", R"("-3", "MaxMoveUp": "0.2")", pv,
         "меньше нуля, а это наибольшее смещение по модулю"},
        // A pair crossed in itself, which its setters refuse.
        {R"("MaxMoveUp": "0.2")", "ValidLL", R"("2000", "MaxMoveUp": "0.2")", pv,
         "выше значения \"1000\" ключа \"ValidHL\" своей пары"},
        {R"("MaxMoveUp": "0.2")", "LimitMin", R"("50", "LimitMax": "40", "MaxMoveUp": "0.2")", pv,
         "выше значения \"40\" ключа \"LimitMax\" своей пары"},
        {R"("MaxMoveUp": "0.2")", "LimitMax", R"("-2000", "MaxMoveUp": "0.2")", pv,
         "ниже значения \"-1000\" ключа \"LimitMin\" своей пары"},
        {R"("MaxMoveUp": "0.2")", "deviationLow", R"("200", "MaxMoveUp": "0.2")", pv,
         "выше значения \"100\" ключа \"deviationHi\" своей пары"},
        {R"("MaxMoveUp": "0.2")", "LabHiLimit", R"("-2000", "MaxMoveUp": "0.2")", pv,
         "ниже значения \"-1000\" ключа \"LabLoLimit\" своей пары"},
    };
    for (const auto& c : slips) {
        SCOPED_TRACE(c.key + " := " + c.value);
        with(c.member, "\"" + c.key + "\": " + c.value);
        // The value as the message shows it: a text in quotes, cut, any other JSON as it is.
        std::string shown = c.value.substr(0, c.value.find(", "));
        if (shown.front() == '"')
            shown = "\"" + CutUtf8(shown.substr(1, shown.size() - 2), 40) + "\"";
        if (!c.shown.empty())
            shown = c.shown;
        EXPECT_EQ(file->LoadFromFile(name), -1);
        EXPECT_EQ(file->LastError, "Файл " + name + ", " + c.place + ": значение " + shown + " ключа \"" + c.key +
                                       "\" " + c.verdict + "; загрузка отменена");
        expectNothingLeftBehind();
    }
    // An older file's formula output counts the variables from 1, 0 naming
    // none: any other number names no variable and refuses the load.
    {
        const std::string legacy = readFile(fixture("legacy_v2.json"));
        const std::string output = R"("OutputID":"3")";
        ASSERT_NE(legacy.find(output), std::string::npos);
        for (const std::string n : {"-2147483648", "-1", "4", "2147483647"}) {
            SCOPED_TRACE("OutputID " + n);
            std::string text = legacy;
            text.replace(text.find(output), output.size(), "\"OutputID\":\"" + n + "\"");
            EXPECT_EQ(loadText(text), -1);
            EXPECT_EQ(file->LastError, "Файл " + path("text.json") +
                                           ", процессор № 1 «Старый процессор», раздел \"EFs\", элемент № 1 «Старая "
                                           "формула»: значение \"" + n + "\" ключа \"OutputID\" не номер переменной "
                                           "этого процессора (1…3); загрузка отменена");
            expectNothingLeftBehind();
        }
    }

    // A cell that does not say where it stands.
    with(R"("i": "1", "j": "1")", R"("j": "1")");
    EXPECT_EQ(file->LoadFromFile(name), -1);
    EXPECT_EQ(file->LastError, "Файл " + name + ", " + tune + ", \"TF\" № 1: нет ключа \"i\"; загрузка отменена");
    expectNothingLeftBehind();

    // The same keys as a person may write them.
    const struct {
        const char* member;
        std::string written;
        std::function<double(TApp&)> value;
        double expected;
    } forms[] = {
        {R"("MaxMoveUp": "0.2")", R"("MaxMoveUp": 0.5)", [](TApp& a) { return a.ProcAt(0).VarAt(0).maxmoveup; }, 0.5},
        {R"("TimeStep": "1")", R"("TimeStep": 0.25)", [](TApp& a) { return a.TimeStep; }, 0.25},
        {R"("AliveTime": "10")", R"("AliveTime": 20)", [](TApp& a) { return a.ProcAt(0).alivetime; }, 20},
        {R"("averageTime": "10")", R"("averageTime": " 12 ")", [](TApp& a) { return a.ProcAt(0).VarAt(0).averagetime; },
         12},
        {R"("Order2": "3")", R"("Order2": "+3")", [](TApp& a) { return a.ProcAt(0).VarSetAt(0).MemberOrder[2]; }, 3},
        {R"("denum": "10 1")", R"("denum": "1,5E+1 1")", [](TApp& a) { return a.ProcAt(0).TuneAt(0).Cells[1][1]->A1; },
         15},
        {R"("role": "MV")", R"("role": "mv")", [](TApp& a) { return a.ProcAt(0).VarAt(0).role; }, vrMV},
        {R"("CalibrationStatus": "По среднему")", R"("CalibrationStatus": "1")",
         [](TApp& a) { return a.ProcAt(0).VarAt(0).calibrationstatus; }, 1},
        {R"("K": "1.5 ")", "\"K\": \"" + list100 + "\"", [](TApp& a) { return a.ProcAt(0).EFAt(0).k[1]; }, 2},
        {R"("averageTime": "10")", R"("averageTime": "1")", [](TApp& a) { return a.ProcAt(0).VarAt(0).averagetime; }, 1},
        {R"("ns": "2")", R"("ns": "65535")", [](TApp& a) { return a.ProcAt(0).LinkAt(0).ns; }, 65535},
        {R"("LabValidationStatus": "Проверка пройдена")", R"("LabValidationStatus": "7")",
         [](TApp& a) { return a.ProcAt(0).VarAt(0).labvalidationstatus; }, 7},
        // A yes/no as JSON, as -1, 1 or 0, in any letter case, or in the flag's own words.
        {R"("SimMode": "false")", R"("SimMode": true)", [](TApp& a) { return a.SimMode; }, 1},
        {R"("SimMode": "false")", R"("SimMode": "-1")", [](TApp& a) { return a.SimMode; }, 1},
        {R"("Hidden": "false")", R"("Hidden": " TRUE ")", [](TApp& a) { return a.ProcAt(0).VarAt(0).hidden; }, 1},
        {R"("Hidden": "false")", R"("Hidden": true)", [](TApp& a) { return a.ProcAt(0).VarAt(0).hidden; }, 1},
        {R"("MoveControl": "Да")", R"("MoveControl": "1")", [](TApp& a) { return a.ProcAt(0).VarAt(0).movecontrol; },
         1},
        {R"("LabMode": "Ручной")", R"("LabMode": "Автоматический")",
         [](TApp& a) { return a.ProcAt(0).VarAt(0).labmode; }, 1},
        {R"("LabMode": "Ручной")", R"("LabMode": "Auto")", [](TApp& a) { return a.ProcAt(0).VarAt(0).labmode; }, 1},
        {R"("LabMode": "Ручной")", R"("LabMode": "manual", "ServiceMode": "Remote")",
         [](TApp& a) { return a.ProcAt(0).VarAt(0).servicemode; }, 0},
        // A choice's words its parser lists, the default code's among them.
        {R"("io": "B")", R"("io": "basic")", [](TApp& a) { return a.ProcAt(0).VarAt(0).io; }, 0},
        {R"("io": "B")", R"("io": "none", "OptimizationDirect": "None")",
         [](TApp& a) { return a.ProcAt(0).VarAt(0).optimizationdirect; }, 0},
        {R"("io": "B")", R"("io": "B", "LabUpdateStatus": "None", "varStatus": "Выключена")",
         [](TApp& a) { return a.ProcAt(0).VarAt(0).labupdatestatus; }, 0},
        // Move limits at the minimum move, a threshold at its end, a pair meeting.
        {R"("MaxMoveUp": "0.2")", R"("MaxMoveUp": "0.5", "MinMove": "0.5")",
         [](TApp& a) { return a.ProcAt(0).VarAt(0).maxmoveup; }, 0.5},
        {R"("MaxMoveUp": "0.2")", R"("MaxMoveUp": "0.2", "SSedge": "1")",
         [](TApp& a) { return a.ProcAt(0).VarAt(0).ssedge; }, 1},
        {R"("MaxMoveUp": "0.2")", R"("MaxMoveUp": "0.2", "ValidHL": "-1000")",
         [](TApp& a) { return a.ProcAt(0).VarAt(0).validhl; }, -1000},
        // A JSON number of a whole value in an integer key, a node id and a
        // choice's code; whole entries of an integer list in any number form.
        {R"("AliveTime": "10")", R"("AliveTime": 20.0)", [](TApp& a) { return a.ProcAt(0).alivetime; }, 20},
        {R"("AliveTime": "10")", R"("AliveTime": 2e1)", [](TApp& a) { return a.ProcAt(0).alivetime; }, 20},
        {R"("i": "5")", R"("i": 4.0E9)", [](TApp& a) { return static_cast<std::uint32_t>(a.ProcAt(0).LinkAt(0).i); },
         4e9},
        {R"("role": "MV")", R"("role": 1.0)", [](TApp& a) { return a.ProcAt(0).VarAt(0).role; }, vrCV},
        {R"("PVOrder": "2 ")", R"("PVOrder": "2E0 ")", [](TApp& a) { return a.ProcAt(0).EFAt(0).pvorder[1]; }, 2},
        {R"("Ctrl1": "1 ")", R"("Ctrl1": "2.0 ")", [](TApp& a) { return a.ProcAt(0).TuneAt(0).Ctrl[1][1]; }, 2},
        // A yes/no as a number 1, -1 or 0 in any form a number takes.
        {R"("SimMode": "false")", R"("SimMode": "+1.0")", [](TApp& a) { return a.SimMode; }, 1},
        // A variable's test value from the plant, whole as the plant gave it.
        {R"("priority": "1")", "\"priority\": \"1\", \"TestOPCValue\": \"" + std::string(300, 'x') + "\"",
         [](TApp& a) { return a.ProcAt(0).VarAt(0).testopcvalue.size(); }, 300},
        // An expression as long as a formula keeps, whole.
        {R"("Expression": "Pi = 2*pi + 1E-1")", "\"Expression\": \"" + expression255 + "\"",
         [](TApp& a) { return a.ProcAt(0).EFAt(1).expression->EvaluateAtZero(); }, 134},
        // A gain function with an octal number, and one that fails only where its variable is 0.
        {R"("KFunction": "false")", R"("expression": "2O + 0*FIC101", "KFunction": "true")",
         [](TApp& a) { return a.ProcAt(0).TuneAt(0).Cells[1][1]->Expr->EvaluateAtZero(); }, 2},
        {R"("KFunction": "false")", R"("expression": "1/FIC101", "KFunction": "true")",
         [](TApp& a) { return a.ProcAt(0).TuneAt(0).Cells[1][1]->KFunction; }, 1},
        // A separator's first character when it is ASCII; an empty one is the default.
        {R"("Alias": "Сервер")", R"("DecSeparator": ". ", "Alias": "Сервер")",
         [](TApp& a) { return a.ProcAt(0).ServerAt(0).GetDecSeparator(); }, '.'},
        {R"("Alias": "Сервер")", R"("ThousandSeparator": "", "Alias": "Сервер")",
         [](TApp& a) { return a.ProcAt(0).ServerAt(0).GetThousandSeparator(); }, ' '},
        // The widest range, ending at the last date.
        {R"("PageNum": "0")", R"("PlotXSize": "3653", "xPositionEnd": "2958465.5", "PageNum": "0")",
         [this](TApp& a) { return trends.FindTrends(&a.ProcAt(0))->PageAt(0)->Width; }, 3653},
    };
    for (const auto& f : forms) {
        SCOPED_TRACE(f.written);
        with(f.member, f.written);
        TApp& app = load(name);
        EXPECT_EQ(f.value(app), f.expected);
        trends.RemoveTrendsOf(app);
        DeleteApp(AppCount() - 1);
    }
}

// Two components of one kind in one processor whose names agree in their
// first 100 bytes cut at a whole letter (the history's key) would share one
// history: the load is refused naming both, and saying what agrees. Names
// that differ there, in letter case included, or components of different
// kinds load.
TEST_F(FailedLoadTest, TwoComponentsWithOneHistoryKeyRefuseTheLoadNamingBoth)
{
    loadBefore();
    const std::string clean = readFile(fixture("strict_keys.json"));
    const std::string name = path("twins.json");
    const std::string t99(99, 'T');
    const std::string proc = "процессор № 1 «Колонна»";
    const std::string tail = " получили бы одну историю: их имена совпадают; дайте им разные имена; загрузка отменена";
    const std::string cut = " получили бы одну историю: история ведётся по имени, обрезанному до 100 байт по целой "
                            "букве, а так обрезанные их имена совпадают; дайте им разные имена; загрузка отменена";
    const struct {
        std::vector<std::pair<std::string, std::string>> renames; // a fixture's text and its replacement
        std::string refusal; // after "Файл …, "; empty where the file loads
    } cases[] = {
        {{{R"("Name": "TI301")", R"("Name": "FIC101")"}},
         proc + ", раздел \"PVs\": переменные № 1 «FIC101» и № 2 «FIC101»" + tail},
        {{{R"("Name": "FIC101")", R"("Name": ")" + t99 + R"(T_IN")"}, {R"("Name": "TI301")", R"("Name": ")" + t99 + R"(T_OUT")"}},
         proc + ", раздел \"PVs\": переменные № 1 «" + t99 + "T_IN» и № 2 «" + t99 + "T_OUT»" + cut},
        // The 100th byte inside a letter: the key keeps the 99 before it.
        {{{R"("Name": "FIC101")", R"("Name": ")" + t99 + R"(Я")"}, {R"("Name": "TI301")", R"("Name": ")" + t99 + R"(")"}},
         proc + ", раздел \"PVs\": переменные № 1 «" + t99 + "Я» и № 2 «" + t99 + "»" + cut},
        {{{R"("Name": "F")", R"("Name": "E")"}}, proc + ", раздел \"EFs\": формулы № 1 «E» и № 2 «E»" + tail},
        // Names differing in their 100th byte, or in letter case only; a variable named as a set.
        {{{R"("Name": "FIC101")", R"("Name": ")" + t99 + R"(A_IN")"}, {R"("Name": "TI301")", R"("Name": ")" + t99 + R"(B_IN")"}},
         ""},
        {{{R"("Name": "TI301")", R"("Name": "fic101")"}}, ""},
        {{{R"("Name": "TI301")", R"("Name": "S")"}}, ""},
    };
    for (const auto& c : cases) {
        std::string text = clean;
        for (const auto& [from, to] : c.renames) {
            const std::size_t at = text.find(from);
            ASSERT_NE(at, std::string::npos) << from;
            text.replace(at, from.size(), to);
        }
        SCOPED_TRACE(c.renames.front().second);
        writeFile(name, text);
        if (c.refusal.empty()) {
            TApp& app = load(name);
            trends.RemoveTrendsOf(app);
            DeleteApp(AppCount() - 1);
            continue;
        }
        EXPECT_EQ(file->LoadFromFile(name), -1);
        EXPECT_EQ(file->LastError, "Файл " + name + ", " + c.refusal);
        expectNothingLeftBehind();
    }
    // Two processors of one name: the application is named as their owner.
    std::string text = readFile(fixture("golden.json"));
    const std::string furnace = R"("Name":"Печь П-1")";
    ASSERT_NE(text.find(furnace), std::string::npos);
    text.replace(text.find(furnace), furnace.size(), R"("Name":"Колонна К-1")");
    writeFile(name, text);
    EXPECT_EQ(file->LoadFromFile(name), -1);
    EXPECT_EQ(file->LastError, "Файл " + name + R"(, приложение «Установка "АВТ-6"»: процессоры № 1 «Колонна К-1» и № 2 «Колонна К-1»)" + tail);
    expectNothingLeftBehind();
}

// Two trend pages of one number would both be read into one slot, and a
// save keeps one page a slot: the load is refused naming both, as a page
// without "PageNum" takes the number of the one before it. Pages of their
// own numbers load and save back.
TEST_F(FailedLoadTest, TwoTrendPagesOfOneNumberRefuseTheLoadNamingBoth)
{
    loadBefore();
    const std::string clean = readFile(fixture("strict_keys.json"));
    const std::string name = path("pages.json");
    const std::string page = R"({"PageNum": "0", "Trend": [{"ComponentOrder": "2", "Color": "255", "MaxT": "100"}]})";
    const auto numbered = [](const char* num, const char* attr) {
        return std::string(R"({)") + (num ? R"("PageNum": ")" + std::string(num) + R"(", )" : "") +
               R"("Trend": [{"ComponentOrder": "3", "Attr": ")" + attr + R"("}]})";
    };
    const std::string head = "процессор № 1 «Колонна», раздел \"Trends\": ";
    const std::string tail = ", а сохраняется одна страница с номером; дайте им разные номера; загрузка отменена";
    const struct {
        std::string pages; // after the fixture's page 0
        std::string refusal; // after "Файл …, "; empty where the file loads
    } cases[] = {
        {numbered("0", "a"), head + "страницы № 1 и № 2 получили бы один номер \"PageNum\" 0" + tail},
        {numbered("4", "a") + ", " + numbered("29", "b") + ", " + numbered("4", "c"),
         head + "страницы № 2 и № 4 получили бы один номер \"PageNum\" 4" + tail},
        {numbered("3", "a") + ", " + numbered(nullptr, "b"),
         head + "страницы № 2 и № 3 получили бы один номер \"PageNum\" 3 (страница без \"PageNum\" берёт номер "
                "предыдущей)" + tail},
        {numbered("1", "a") + ", " + numbered("29", "b"), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pages);
        std::string text = clean;
        ASSERT_NE(text.find(page), std::string::npos);
        text.replace(text.find(page), page.size(), page + ", " + c.pages);
        writeFile(name, text);
        if (!c.refusal.empty()) {
            EXPECT_EQ(file->LoadFromFile(name), -1);
            EXPECT_EQ(file->LastError, "Файл " + name + ", " + c.refusal);
            expectNothingLeftBehind();
            continue;
        }
        TApp& app = load(name);
        const std::int32_t index = AppCount() - 1;
        const TTrends& loaded = *trends.Items.back();
        ASSERT_EQ(loaded.Proc, &app.ProcAt(0));
        for (const auto& [slot, attr] : {std::pair{1, "a"}, std::pair{29, "b"}}) {
            ASSERT_NE(loaded.PageAt(slot), nullptr) << slot;
            EXPECT_EQ(loaded.PageAt(slot)->Trends[0]->Attr, attr);
        }
        const std::string saved = file->SaveToText(index);
        ASSERT_FALSE(saved.empty()) << file->LastError;
        for (const char* num : {R"("PageNum":"0")", R"("PageNum":"1")", R"("PageNum":"29")"})
            EXPECT_NE(saved.find(num), std::string::npos) << num;
        trends.RemoveTrendsOf(app);
        DeleteApp(index);
    }
}

// A variable's settings load as the file gives them whatever a new variable
// starts from: with attribute tables whose new variable has a minimum move
// of 5, a move limit of 1 under a minimum move of 0 is no move limit under
// the minimum move, although its row comes first.
TEST_F(AppFileTest, SettingsLoadAsWrittenWhateverANewVariableStartsFrom)
{
    const std::filesystem::path tables = dir / "settings";
    std::filesystem::create_directories(tables);
    for (const auto& entry : std::filesystem::directory_iterator("data/settings"))
        std::filesystem::copy_file(entry.path(), tables / entry.path().filename());
    std::string var = readFile((tables / "p2var.ini").string());
    const std::string row = "MinMove|Мин. приращение (для MV)|0|ra";
    ASSERT_NE(var.find(row), std::string::npos);
    ASSERT_LT(var.find("MaxMoveUp|"), var.find(row));
    var.replace(var.find(row), row.size(), "MinMove|Мин. приращение (для MV)|5|ra");
    writeFile((tables / "p2var.ini").string(), var);
    LoadTables(tables.string() + "/");

    const std::int32_t i = loadText(
        R"({"Name":"A","ID":"1","Version":"3","Procs":[{"Name":"P","Order":"1","PVs":[{"Name":"FIC101","Order":"2",)"
        R"("MaxMoveUp":"1","MaxMoveDown":"2","MinMove":"0"}]}]})");
    ASSERT_GE(i, 0) << file->LastError;
    const TVar& v = AppAt(i).ProcAt(0).VarAt(0);
    EXPECT_EQ(v.maxmoveup, 1);
    EXPECT_EQ(v.maxmovedown, 2);
    EXPECT_EQ(v.minmove, 0);
}

// A text longer than its key keeps is cut at a whole character and the load
// says so, once per key: what is shown and saved again is what loaded, and
// that loads back without a word.
TEST_F(AppFileTest, ATextCutAtLoadIsSaidAndLoadsBackAsCut)
{
    std::string unit; // 300 bytes of two-byte letters
    while (unit.size() < 300)
        unit += "д";
    const std::string timeUnit = "секундымилисекун"; // 16 letters, 32 bytes
    const std::string text = R"({"Name":"A","ID":"1","Version":"3","TimeUnit":")" + timeUnit +
                             R"(","Procs":[{"Name":"P","Order":"1","PVs":[{"Name":"FIC101","Order":"2"}],)"
                             R"("Trends":[{"CurPage":"0","Page":[{"PageNum":"0","Trend":[{"ComponentOrder":"2",)"
                             R"("UnitOfMeas":")" + unit + R"(","Comments":"т/ч"}]}]}]}]})";
    const std::int32_t i = loadText(text);
    ASSERT_GE(i, 0) << file->LastError;
    const std::string name = path("text.json");
    EXPECT_EQ(file->LoadMessages,
              (std::vector<std::string>{
                  "Файл " + name + ", приложение «A»: текст ключа \"TimeUnit\" длиннее 30 байт, взяты первые 30 байт",
                  "Файл " + name + ", процессор № 1 «P», раздел \"Trends\", страница № 1, тренд № 1: текст ключа "
                                   "\"UnitOfMeas\" длиннее 255 байт, взяты первые 254 байт"}));
    EXPECT_EQ(AppAt(i).TimeUnit, timeUnit.substr(0, 30));
    const TTrend& trend = *trends.FindTrends(&AppAt(i).ProcAt(0))->PageAt(0)->Trends[0];
    EXPECT_EQ(trend.UnitOfMeas, unit.substr(0, 254));
    EXPECT_EQ(trend.Comments, "т/ч");

    const std::string saved = file->SaveToText(i);
    trends.RemoveTrendsOf(AppAt(i));
    DeleteApp(i);
    const std::int32_t j = loadText(saved);
    ASSERT_GE(j, 0) << file->LastError;
    EXPECT_TRUE(file->LoadMessages.empty()) << file->LoadMessages.front();
    EXPECT_EQ(file->SaveToText(j), saved);
    trends.RemoveTrendsOf(AppAt(j));
    DeleteApp(j);
}

// Another program's JSON is no application, and its save would overwrite
// that file: an application is a JSON object holding "Procs" as a list of at
// least one processor object or a whole number in "Version". Every file the
// program writes holds the second; a hand-written application names its
// processors.
TEST_F(FailedLoadTest, AnotherProgramsJsonIsNoApplication)
{
    loadBefore();
    for (const char* text : {R"({"name":"vendor/pkg","description":"x","require":{"php":">=8.1"}})",
                             R"({"name":"pkg","version":"1.0.0","dependencies":{}})", R"({"Procs":"x"})",
                             R"({"comment":"x"})", R"({"Procs":[]})", R"({"Name":"A","Procs":[]})", R"({"Procs":[1,2]})",
                             R"({"Version":true})", R"({"Version":3.5})", "[1,2,3]", R"("text")", "5"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(loadText(text), -1);
        EXPECT_EQ(file->LastError, "Файл не содержит приложения: " + path("text.json"));
        expectNothingLeftBehind();
    }
    // A hand-written application of one processor, and one the program wrote without processors.
    for (const char* text : {R"({"Procs":[{"Name":"P"}]})", R"({"Name":"A","ID":"7","Version":"3"})",
                             R"({"Name":"A","ID":"7","Version":3.0})"}) {
        SCOPED_TRACE(text);
        const std::int32_t i = loadText(text);
        ASSERT_GE(i, 0) << file->LastError;
        const std::string saved = file->SaveToText(i);
        trends.RemoveTrendsOf(AppAt(i));
        DeleteApp(i);
        const std::int32_t j = loadText(saved);
        ASSERT_GE(j, 0) << file->LastError;
        trends.RemoveTrendsOf(AppAt(j));
        DeleteApp(j);
    }
}

// Numbers as a person writes them load as their value, in a single key and
// in a list, either decimal separator; what the save then writes loads back
// to the same text.
TEST_F(AppFileTest, NumbersInEveryWrittenFormLoadAsTheirValue)
{
    const std::string clean = readFile(fixture("number_settings.json"));
    const struct {
        const char* member;
        const char* key;
        const char* list;
        std::function<double(TApp&)> value;
    } keys[] = {
        {R"("TimeStep": "1")", "TimeStep", "", [](TApp& a) { return a.TimeStep; }},
        {R"("k": "2.5")", "k", "", [](TApp& a) { return a.ProcAt(0).TuneAt(0).Cells[1][1]->k; }},
        {R"("K": "1.5 ")", "K", " ", [](TApp& a) { return a.ProcAt(0).EFAt(0).k[1]; }},
        {R"("K0": "0.5 ")", "K0", " ", [](TApp& a) { return a.ProcAt(0).TuneAt(0).K0[1]; }},
        {R"("KK": "0.25 ")", "KK", "", [](TApp& a) { return a.ProcAt(0).TuneAt(0).KK[1]; }},
    };
    const struct {
        const char* text;
        double value;
    } forms[] = {{"42", 42},         {"4.2E1", 42},       {"1e1", 10},  {"0.5", 0.5}, {"0,5", 0.5},
                 {"-1E-006", -1e-6}, {"1.5e+2", 150},     {"+7", 7},    {".25", 0.25}, {" 3 ", 3},
                 {"5E-324", 5e-324}, {"1.7976931348623157E308", 1.7976931348623157e308}};
    for (const auto& k : keys)
        for (const auto& f : forms) {
            SCOPED_TRACE(std::string(k.key) + " := \"" + f.text + "\"");
            std::string text = clean;
            const std::size_t at = text.find(k.member);
            ASSERT_NE(at, std::string::npos);
            text.replace(at, std::string(k.member).size(),
                         "\"" + std::string(k.key) + "\": \"" + f.text + k.list + "\"");
            const std::int32_t i = loadText(text);
            ASSERT_GE(i, 0) << file->LastError;
            EXPECT_EQ(k.value(AppAt(i)), f.value);
            EXPECT_TRUE(file->LoadMessages.empty()) << file->LoadMessages.front();
            const std::string saved = file->SaveToText(i);
            DeleteApp(i);
            const std::int32_t j = loadText(saved);
            ASSERT_GE(j, 0) << file->LastError;
            EXPECT_EQ(k.value(AppAt(j)), f.value);
            EXPECT_EQ(file->SaveToText(j), saved);
            DeleteApp(j);
        }
}

// A link or watchdog without its component is dropped alone and named in
// the log; the links and watchdogs after it are read.
TEST_F(AppFileTest, ALinkOrWatchdogWithoutItsComponentIsDroppedAlone)
{
    const std::int32_t i = loadText(appText(
        R"(,"PVs":[{"name":"A","Order":"2"},{"name":"C","Order":"4"}],)"
        R"("Servers":[{"Alias":"S1","Protocol":"UA","Links":[)"
        R"({"ComponentOrder":"2","ComponentType":"4","LinkDir":"1","Tag":"ns=1;i=1"},)"
        R"({"ComponentOrder":"-1","ComponentType":"4","LinkDir":"1"},)"
        R"({"ComponentOrder":"4","ComponentType":"4","LinkDir":"0"}]},)"
        R"({"Alias":"S2","Protocol":"UA","WatchDogs":[{"VarOrder":"-1"},{"VarOrder":"2","Action":"2"},)"
        R"({"VarOrder":"4","Action":"3"}],)"
        R"("Links":[{"ComponentOrder":"4","ComponentType":"4","LinkDir":"0","i":"4294967295","NodeIDType":"0"}]}])"));
    ASSERT_GE(i, 0) << file->LastError;
    TProc& p = AppAt(i).ProcAt(0);
    ASSERT_EQ(p.GetServerCount(), 2);
    ASSERT_EQ(p.GetLinkCount(), 3);
    EXPECT_EQ(p.LinkAt(0).ComponentOrder, 2);
    EXPECT_EQ(p.LinkAt(1).ComponentOrder, 4);
    EXPECT_EQ(p.LinkAt(1).LinkDir, ldWrite);
    EXPECT_EQ(p.LinkAt(2).ServerID, 1);
    EXPECT_EQ(static_cast<std::uint32_t>(p.LinkAt(2).i), 4294967295u);
    ASSERT_EQ(p.GetWDLinkCount(), 2);
    EXPECT_EQ(p.WDLinkAt(0).Action, 2);
    EXPECT_EQ(p.WDLinkAt(1).Action, 3);
    const std::string proc = "Файл " + path("text.json") + ", процессор № 1 «P»: ";
    EXPECT_EQ(file->LoadMessages, (std::vector<std::string>{proc + "сервер № 1: связь без компонента отброшена",
                                                            proc + "сервер № 2, сторож без переменной отброшен"}));
}

TEST_F(AppFileTest, ASaveThatCannotCompleteKeepsTheOldFile)
{
    buildFull();
    const std::string name = path("plant.json");
    writeFile(name, "old contents");
    std::filesystem::create_directory(name + ".tmp");
    AppAt(0).filestr = "before";
    EXPECT_FALSE(file->SaveToFile(0, name));
    EXPECT_NE(file->LastError.find("plant.json.tmp"), std::string::npos) << file->LastError;
    EXPECT_EQ(readFile(name), "old contents");
    EXPECT_EQ(AppAt(0).filestr, "before");
    EXPECT_EQ(file->Doc->MaxLevel, 0);
    std::filesystem::remove(name + ".tmp");
    EXPECT_TRUE(file->SaveToFile(0, name)) << file->LastError;
    EXPECT_EQ(AppAt(0).filestr, name);
}

TEST_F(AppFileTest, SavingWithoutTheVariableTableIsRefused)
{
    buildFull();
    runtime().VarAttrTable->Clear();
    EXPECT_FALSE(file->SaveToFile(0, path("none")));
    EXPECT_NE(file->LastError.find("таблица атрибутов переменных"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(path("none.json")));
    EXPECT_FALSE(file->SaveToFile(3, path("none")));
}

// Without it the variables would load without their Orders, every link and
// set member pointing nowhere: the load is refused and nothing stays. Where
// the tables were looked for in a folder without them, the refusal names the
// table's file and what to do; a table emptied names its file.
TEST_F(AppFileTest, LoadingWithoutTheVariableTableIsRefused)
{
    const std::string settings = path("settings") + "/";
    EXPECT_EQ(LoadParamTables(settings), "Не найдены таблицы атрибутов p2var.ini, p2vs.ini, p2proc.ini, p2ef.ini, "
                                         "p2rs.ini в папке " + settings + "; " + AttrTablesRemedy() +
                                         ". Без таблицы атрибутов переменных приложения не загружаются.");
    EXPECT_EQ(file->LoadFromFile(fixture("golden.json")), -1);
    EXPECT_EQ(file->LastError, "Файл " + fixture("golden.json") +
                                   " не загружен: не загружена таблица атрибутов переменных: файла " + settings +
                                   "p2var.ini нет; " + AttrTablesRemedy());
    EXPECT_EQ(AppCount(), 0);
    LoadTables();
    runtime().VarAttrTable->Clear();
    EXPECT_EQ(file->LoadFromFile(fixture("golden.json")), -1);
    EXPECT_EQ(file->LastError, "Файл " + fixture("golden.json") +
                                   " не загружен: не загружена таблица атрибутов переменных: таблица из файла " +
                                   std::filesystem::absolute("data/settings/p2var.ini").string() + " пуста");
    EXPECT_EQ(AppCount(), 0);
    LoadTables();
    EXPECT_GE(file->LoadFromFile(fixture("golden.json")), 0) << file->LastError;
}

// Either decimal separator of the user's locale writes numbers that read back exactly.
class NumbersSurvive : public AppFileTest, public ::testing::WithParamInterface<char> {};

TEST_P(NumbersSurvive, Exactly)
{
    runtime().decimalSep = GetParam();
    const double values[] = {1234.5678,
                             1e-7,
                             1.0 / 3.0,
                             -2.5e-300,
                             1.7976931348623157e308,
                             std::numeric_limits<double>::denorm_min(),
                             0.1 + 0.2,
                             -98765.4321e-20};
    TApp& app = AppAt(AddApp());
    TProc& p = app.AddProcessor();
    app.AssignOrder(p);
    // The numbers without a value text ("Bias", the test signal's) as every other.
    const std::pair<const char*, double TVar::*> fields[] = {{"SV", &TVar::sv},
                                                             {"Bias", &TVar::bias},
                                                             {"SignalSimA", &TVar::signalsima},
                                                             {"SignalSimT1", &TVar::signalsimt1},
                                                             {"SignalSimT2", &TVar::signalsimt2},
                                                             {"SignalSimA0", &TVar::signalsima0}};
    for (double x : values) {
        TVar& v = addVar(p, "V" + std::to_string(p.GetVarCount()), vrUV);
        for (const auto& [key, field] : fields)
            v.*field = x;
        // A limit is a number: an infinite one would refuse the load.
        v.limitmax = std::min(std::fabs(x) + 1e300, std::numeric_limits<double>::max());
    }
    auto& ef = static_cast<TEF&>(*p.AddRegisteredComponent(ctEF));
    ef.pvnum = 2;
    ef.k[1] = 1234.5678;
    ef.k[2] = 1e-7;
    app.TimeCounter = 1234.5678;
    ASSERT_TRUE(file->SaveToFile(0, path("numbers"))) << file->LastError;
    DeleteApp(0);
    TApp& back = load(path("numbers.json"));
    ASSERT_EQ(back.ProcAt(0).GetVarCount(), static_cast<std::int32_t>(std::size(values)));
    for (std::size_t k = 0; k < std::size(values); ++k)
        for (const auto& [key, field] : fields)
            EXPECT_EQ(std::bit_cast<std::uint64_t>(back.ProcAt(0).VarAt(static_cast<std::int32_t>(k)).*field),
                      std::bit_cast<std::uint64_t>(values[k]))
                << key << " " << values[k];
    EXPECT_EQ(back.TimeCounter, 1234.5678);
    EXPECT_EQ(back.ProcAt(0).EFAt(0).k[1], 1234.5678);
    EXPECT_EQ(back.ProcAt(0).EFAt(0).k[2], 1e-7);
}

INSTANTIATE_TEST_SUITE_P(DecimalSeparators, NumbersSurvive, ::testing::Values('.', ','),
                         [](const ::testing::TestParamInfo<char>& info) {
                             return std::string(info.param == '.' ? "point" : "comma");
                         });

TEST_F(AppFileTest, ApplicationIdentifiers)
{
    // An id of -1 loads; only the other applications are asked.
    const std::int32_t i = loadText(appText("", R"("ID":"-1","Version":"3")"));
    ASSERT_GE(i, 0) << file->LastError;
    EXPECT_EQ(AppAt(i).appid, -1);
    EXPECT_EQ(loadText(appText("", R"("ID":"-1","Version":"3")")), -1);
    EXPECT_EQ(AppCount(), 1);
    // A missing id reads as 0.
    const std::int32_t j = loadText(R"({"Name":"no id","Version":"3"})");
    ASSERT_GE(j, 0);
    EXPECT_EQ(AppAt(j).appid, 0);
    EXPECT_EQ(AppAt(j).ProcCount(), 0);
}

TEST_F(AppFileTest, AnApplicationWithoutProcessorsHasNoProcs)
{
    AppAt(AddApp()).appid = 3;
    ASSERT_TRUE(file->SaveToFile(0, path("empty")));
    EXPECT_EQ(readFile(path("empty.json")).find("Procs"), std::string::npos);
    EXPECT_TRUE(file->Report.empty());
    EXPECT_FALSE(file->ReportPassed);
    DeleteApp(0);
    EXPECT_EQ(load(path("empty.json")).ProcCount(), 0);
}

TEST_F(AppFileTest, ProcessorFixUpsAfterALoad)
{
    const std::int32_t i = loadText(
        R"({"Name":"A","ID":"1","Version":"3","Procs":[)"
        R"({"Name":"P1","Order":"1","ControlMode":"0","KPIPr":"5","PVs":[{"name":"a","Order":"2","role":"DV","Status":"3"},)"
        R"({"name":"b","Order":"3","role":"MV","ReqMode":"Активно"}],"VarSets":[{"Name":"S","KPIVS":"0.75","ReqMode":"0"}],)"
        R"("Scripts":[{"name":"s","Order":"6"}]},)"
        R"({"Name":"P2","Order":"0","OPCmode":"true","PVs":[{"name":"c","Order":"0"}],)"
        R"("VarSets":[{"Name":"S2","Order":"0","VarN":"1","Vars":[{"Order1":"0"}]}],)"
        R"("TUNs":[{"Name":"T","Order":"9","HVN":"1","VVN":"1","MVN":"1","Ctrl1":"1"}],)"
        R"("CrossLinks":[{"ComponentOrder":"0","ComponentType":"1","LinkDir":"2","OutProcOrder":"1"}]}]})");
    ASSERT_GE(i, 0) << file->LastError;
    TApp& app = AppAt(i);
    TProc& p1 = app.ProcAt(0);
    TProc& p2 = app.ProcAt(1);
    EXPECT_EQ(p1.controlmode, 1);
    EXPECT_EQ(p2.controlmode, 0);
    EXPECT_EQ(p1.kpipr, 0);
    EXPECT_EQ(p1.VarSetAt(0).kpivs, 0);
    EXPECT_EQ(p1.VarAt(0).ReqMode, cmActive);
    EXPECT_EQ(p1.VarAt(0).Status, 0);
    EXPECT_EQ(p1.VarAt(1).ReqMode, cmInactive);
    EXPECT_EQ(p1.ScriptAt(0).ActMode, cmActive);
    EXPECT_TRUE(p1.EstimationMode);
    EXPECT_FALSE(p2.EstimationMode);
    // Components without an Order get the next ones, the set's links and
    // the first configuration follow the set.
    EXPECT_GT(p2.Order, 9);
    EXPECT_EQ(app.ComponentByOrder(p2.Order), &p2);
    const std::int32_t setOrder = p2.VarSetAt(0).Order;
    EXPECT_GT(setOrder, 9);
    EXPECT_EQ(p2.LinkAt(0).ComponentOrder, setOrder);
    EXPECT_EQ(p2.TuneAt(0).AssociatedVSOrder, setOrder);
    EXPECT_GT(p2.VarAt(0).Order, 9);
    EXPECT_EQ(app.OrderN, std::max({p2.Order, setOrder, p2.VarAt(0).Order}));
    EXPECT_EQ(p2.GetWDServerID(), -1);
}

TEST_F(AppFileTest, ComponentSectionReadingRules)
{
    const std::int32_t i = loadText(appText(
        R"(,"PVs":[{"name":"a","Order":"2"}],"VarSets":[{"Name":"S","Order":"10"}],)"
        R"("RuleSets":[{"Name":"R1","Active":"1","Order":"3","Rules":[{"Name":"r","AN":"1","IF":[{"LeftTyp":"2","RightTyp":"2"}]}]},)"
        R"({"Name":"R2","ReqMode":"0","ActMode":"1","Order":"4","NRule":"2000000000"}],)"
        R"("Scripts":[{"name":"s3","Order":"5","sN":"2","Lines":[{"line1":"only"}]}],)"
        R"("EFs":[{"Name":"e","Order":"7","PVNum":"3","PVID":"0 4 7","K":"1 2 3 4 5"}],)"
        R"("TUNs":[{"Name":"t","Order":"8","HVN":"2","VVN":"3","AssociatedVSOrder":"10","Ctrl1":"1 1 2","Kmodel1":"0.5","TF":[{"i":"1","j":"3","k":"2"}]}])"));
    ASSERT_GE(i, 0) << file->LastError;
    TProc& p = AppAt(i).ProcAt(0);
    // Every rule set ends inactive, whatever its modes in the file.
    EXPECT_EQ(p.RuleSetAt(0).ReqMode, cmInactive);
    EXPECT_EQ(p.RuleSetAt(1).ActMode, cmInactive);
    const TTerm& term = *p.RuleSetAt(0).RuleAt(0).Conditions[0];
    EXPECT_EQ(term.Left.Typ, 14);
    EXPECT_EQ(term.Right.Typ, 14);
    EXPECT_EQ(p.ScriptAt(0).Source, std::vector<std::string>{"only"});
    EXPECT_EQ(p.EFAt(0).k[3], 3);
    // Entries beyond the inputs are not taken: the save writes the inputs'
    // entries only, and a reload would not have them.
    EXPECT_EQ(p.EFAt(0).k[4], 0);
    const TTune& t = p.TuneAt(0);
    EXPECT_EQ(t.Ctrl[1][3], 2);
    ASSERT_TRUE(t.Cells[1][3]);
    EXPECT_EQ(t.Cells[1][3]->k, 2);

    TEF& ef = p.EFAt(0);
    ef.pvid[1] = 0;
    ef.pvid[2] = 4;
    ef.pvid[3] = 7;
    ASSERT_TRUE(file->SaveToFile(i, path("sections")));
    const std::string text = readFile(path("sections.json"));
    EXPECT_NE(text.find(R"("PVID":"0 4 7 ")"), std::string::npos);
    EXPECT_NE(text.find(R"("LeftTyp":"14")"), std::string::npos);
    EXPECT_NE(text.find(R"("Ctrl1":"1 1 2 ","Ctrl2":"0 0 0 ","Kmodel":"2")"), std::string::npos);
}

TEST_F(AppFileTest, ServerDefaultsAndOlderNames)
{
    const std::int32_t i = loadText(appText(
        R"(,"PVs":[{"name":"a","Order":"2"}],"Servers":[)"
        R"({"Alias":"U","Protocol":"UA","IP":"opc.tcp://127.0.0.1:1","DateFormat":"0.0.0.0","TimeFormat":"",)"
        R"("DecSeparator":"","DateSeparator":"/","Links":[{"ComponentOrder":"2","ComponentType":"4","LinkDir":"1"}]},)"
        R"({"Alias":"D","Protocol":"da","Name":"Prog.ID","IP":"127.0.0.1","Links":[{"ComponentOrder":"2",)"
        R"("ComponentType":"4","LinkDir":"1","Tag":"T.1","ns":"4","i":"12","s":"x","NodeIDType":"3"}]}])"));
    ASSERT_GE(i, 0) << file->LastError;
    TProc& p = AppAt(i).ProcAt(0);
    TOPCServer& u = p.ServerAt(0);
    EXPECT_EQ(u.GetEndpoint(), "opc.tcp://127.0.0.1:1");
    EXPECT_EQ(u.GetDateFormat(), "dd.MM.yyyy");
    EXPECT_EQ(u.GetTimeFormat(), "HH:mm:ss");
    EXPECT_EQ(u.GetDecSeparator(), ',');
    EXPECT_EQ(u.GetDateSeparator(), '/');
    EXPECT_EQ(u.GetThousandSeparator(), ' ');
    const auto& d = dynamic_cast<const TDAServer&>(p.ServerAt(1));
    EXPECT_EQ(d.ProgID, "Prog.ID");
    EXPECT_EQ(d.Host, "127.0.0.1");
    // Node id members of a DA link are still read, and not written back.
    ASSERT_EQ(p.GetLinkCount(), 2);
    EXPECT_EQ(p.LinkAt(1).ns, 4);
    EXPECT_EQ(p.LinkAt(1).s, "x");
    ASSERT_TRUE(file->SaveToFile(i, path("servers")));
    EXPECT_EQ(readFile(path("servers.json")).find(R"("s":"x")"), std::string::npos);
}

TEST_F(AppFileTest, TrendSectionReadingRules)
{
    std::string eleven;
    for (int k = 0; k < 11; ++k)
        eleven += std::string(k ? "," : "") + R"({"ComponentOrder":"2","Attr":"a)" + std::to_string(k) + R"("})";
    const std::int32_t i = loadText(appText(
        R"(,"PVs":[{"name":"a","Order":"2"}],"Trends":[{"CurPage":"77","Page":[)"
        R"({"Trend":[{"ComponentOrder":"2","Attr":"first"}]},)"
        R"({"PageNum":"1","Trend":[{"ComponentOrder":"42","Attr":"second"}],"PlotXSize":"-1"},)"
        R"({"PageNum":"4","Trend":[)" + eleven + R"(]}]}])"));
    ASSERT_GE(i, 0) << file->LastError;
    TProc& p = AppAt(i).ProcAt(0);
    TTrends& tr = *trends.FindTrends(&p);
    // A current page outside the slots is kept; asking for its page raises.
    EXPECT_EQ(tr.CurPageIndex, 77);
    EXPECT_THROW(tr.GetCurPage(), EListIndexError);
    // A page without "PageNum" goes to slot 0, the first; two of one
    // slot are refused (TwoTrendPagesOfOneNumberRefuseTheLoadNamingBoth).
    ASSERT_NE(tr.PageAt(0), nullptr);
    EXPECT_EQ(tr.PageAt(0)->Trends[0]->Attr, "first");
    ASSERT_NE(tr.PageAt(1), nullptr);
    const TTrend& second = *tr.PageAt(1)->Trends[0];
    EXPECT_EQ(second.Attr, "second");
    EXPECT_EQ(second.Component, nullptr);
    EXPECT_EQ(second.minScale, -1000);
    EXPECT_EQ(second.maxScale, 1000);
    EXPECT_EQ(tr.PageAt(1)->Width, 1.0);
    EXPECT_EQ(tr.PageAt(4)->TrendCount(), 10);
    EXPECT_EQ(tr.PageAt(4)->Trends[0]->Component, &p.VarAt(0));

    ASSERT_TRUE(file->SaveToFile(i, path("trends")));
    const std::string text = readFile(path("trends.json"));
    EXPECT_NE(text.find(R"("CurPage":"77")"), std::string::npos);
    EXPECT_NE(text.find(R"("ComponentOrder":"-1")"), std::string::npos);
}

} // namespace
} // namespace mivo::test
