// Application files that load save and reload to the same bytes and the same
// application; what the reader cannot place it reports in the load's log;
// failed loads name the file and the place.
#include "appfile_roundtrip.h"
#include "storage/appfile_fixture.h"

#include "calc/mcTune.h"
#include "core/mcVar.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <functional>
#include <limits>

namespace mivo::test {
namespace {

bool logHas(const TMivoAppFile& f, const std::string& part)
{
    for (const std::string& line : f.LoadMessages)
        if (line.find(part) != std::string::npos)
            return true;
    return false;
}

struct RoundTripCase {
    const char* file;
    // What the first load must give; the log of that load is at hand.
    std::function<void(TApp&, const TMivoAppFileC&, const TTrendsList&)> check;
    // Whether the save loads without a word (a reference the file keeps is said again).
    bool quietSave = true;
};

std::ostream& operator<<(std::ostream& out, const RoundTripCase& c) { return out << c.file; }

class RoundTrip : public AppFileTest, public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(RoundTrip, SavesAndReloadsTheSame)
{
    const RoundTripCase& c = GetParam();
    const std::string text = readFile(fixture(c.file));
    {
        TApp& app = load(fixture(c.file));
        c.check(app, *file, trends);
        const std::int32_t i = AppCount() - 1;
        trends.RemoveTrendsOf(app);
        DeleteApp(i);
    }
    const TRoundTrip r = roundTrip(*file, trends, text, fixture(c.file));
    ASSERT_TRUE(r.loaded) << r.error;
    ASSERT_TRUE(r.error.empty()) << r.error;
    EXPECT_EQ(r.firstSave, r.secondSave);
    EXPECT_EQ(firstDifference(r.first, r.second), "");
    // The save loads without a word: nothing in it needs placing.
    EXPECT_GE(file->LoadFromText(r.firstSave, fixture(c.file)), 0);
    if (c.quietSave) {
        EXPECT_TRUE(file->LoadMessages.empty()) << file->LoadMessages.front();
    }
}

const RoundTripCase roundTripCases[] = {
    {"roundtrip_server_link_dir.json",
     [](TApp& app, const TMivoAppFileC& f, const TTrendsList&) {
         // The read link stays on its server with its node id; a server
         // link without a read or write direction is refused, a complete
         // cross link moves to the cross links; each said in the log.
         TProc& p = app.ProcAt(0);
         ASSERT_EQ(p.GetLinkCount(), 2);
         const TMivoLink& read = p.LinkAt(0);
         EXPECT_EQ(read.ServerID, 0);
         EXPECT_EQ(read.LinkDir, ldRead);
         EXPECT_EQ(read.GetTag(), "ns=2;i=7");
         const TMivoLink& cross = p.LinkAt(1);
         EXPECT_EQ(cross.ServerID, -1);
         EXPECT_EQ(cross.LinkDir, ldCross);
         EXPECT_EQ(cross.OutProcOrder, 1);
         EXPECT_EQ(f.LoadMessages.size(), 3u);
         EXPECT_TRUE(logHas(f, "не может быть связью сервера"));
         EXPECT_TRUE(logHas(f, "перенесена в \"CrossLinks\""));
         EXPECT_TRUE(logHas(f, "«P»"));
     }},
    {"roundtrip_cross_link_dir.json",
     [](TApp& app, const TMivoAppFileC& f, const TTrendsList&) {
         TProc& p = app.ProcAt(0);
         ASSERT_EQ(p.GetLinkCount(), 1);
         EXPECT_EQ(p.LinkAt(0).LinkDir, ldCross);
         EXPECT_EQ(p.LinkAt(0).ComponentOrder, 3);
         EXPECT_EQ(f.LoadMessages.size(), 2u);
         EXPECT_TRUE(logHas(f, "раздел \"CrossLinks\": связь (компонент 2, направление 0)"));
         EXPECT_TRUE(logHas(f, "раздел \"CrossLinks\": связь (компонент 2, направление 1)"));
     }},
    {"roundtrip_control_mode_man.json",
     [](TApp& app, const TMivoAppFileC&, const TTrendsList&) { EXPECT_EQ(app.ProcAt(0).controlmode, 0); }},
    {"roundtrip_set_order_fixup.json",
     [](TApp& app, const TMivoAppFileC&, const TTrendsList&) {
         TProc& p = app.ProcAt(0);
         EXPECT_GT(p.VarSetAt(0).Order, 0);
         EXPECT_EQ(p.TuneAt(0).AssociatedVSOrder, p.VarSetAt(0).Order);
         EXPECT_EQ(p.TuneAt(0).AssociatedVSID, 0);
     }},
    {"roundtrip_orders_across_procs.json",
     [](TApp& app, const TMivoAppFileC&, const TTrendsList&) {
         TProc& p = app.ProcAt(0);
         EXPECT_EQ(app.ProcAt(1).Order, 5);
         EXPECT_GT(p.TuneAt(0).Order, 5);
         EXPECT_GT(p.Order, 5);
         EXPECT_EQ(app.ComponentByOrder(p.TuneAt(0).Order), &p.TuneAt(0));
     }},
    {"roundtrip_wd_server_none.json",
     [](TApp& app, const TMivoAppFileC& f, const TTrendsList&) {
         EXPECT_EQ(app.ProcAt(0).GetWDServerID(), -1);
         EXPECT_TRUE(logHas(f, "сторож процессора ссылается на сервер № 1"));
     }},
    {"roundtrip_wd_server_without_entry.json",
     [](TApp& app, const TMivoAppFileC&, const TTrendsList&) {
         // The watchdog takes its server's protocol although the server has no "WDProc".
         TProc& p = app.ProcAt(0);
         EXPECT_EQ(p.GetWDServerID(), 1);
         EXPECT_EQ(p.WDProc->GetProtocol(), lpUA);
     }},
    {"roundtrip_cv_run_state.json",
     [](TApp& app, const TMivoAppFileC&, const TTrendsList&) {
         TVar& v = app.ProcAt(0).VarAt(0);
         EXPECT_EQ(v.role, vrCV);
         EXPECT_EQ(v.GetAttrText("OldCorrValue"), v.GetAttrText("CorrValue"));
         EXPECT_EQ(v.GetAttrText("CorrAverage"), v.GetAttrText("CorrValue"));
     }},
    {"roundtrip_cur_page_outside.json",
     [](TApp& app, const TMivoAppFileC&, const TTrendsList& trends) {
         const TTrends& t = *trends.FindTrends(app.Procs.front().get());
         EXPECT_EQ(t.CurPageIndex, 77);
         EXPECT_THROW(t.GetCurPage(), EListIndexError);
     }},
    // Components are found by their Order at once, as after a reload: a
    // formula's Order that a set lists is no member, so the set resets no
    // variable by it (the run state); a processor owns its links (with or
    // without "ComponentType"); a configuration finds its set; and an Order
    // taken twice is handed out anew before the save rather than after it.
    {"roundtrip_run_state_set_member.json",
     [](TApp& app, const TMivoAppFileC& f, const TTrendsList&) {
         TProc& p = app.ProcAt(0);
         EXPECT_EQ(app.ComponentByOrder(3), &p.EFAt(0));
         EXPECT_TRUE(logHas(f, "раздел \"VarSets\", элемент № 1 «S»: член № 2 ссылается на Order 3"));
     }},
    {"roundtrip_proc_keys_link_kpi.json",
     [](TApp& app, const TMivoAppFileC&, const TTrendsList&) {
         TProc& p = app.ProcAt(0);
         EXPECT_EQ(app.ComponentByOrder(1), &p);
         EXPECT_EQ(p.LinkAt(0).GetComponentID(), 0);
         EXPECT_EQ(p.kpipr, 0);
     }},
    {"roundtrip_wd_server_letter_link_no_type.json",
     [](TApp& app, const TMivoAppFileC&, const TTrendsList&) {
         EXPECT_EQ(app.ProcAt(0).LinkAt(0).GetComponentID(), 0);
     }},
    {"roundtrip_tune_set_unregistered.json",
     [](TApp& app, const TMivoAppFileC&, const TTrendsList&) {
         EXPECT_EQ(app.ProcAt(0).TuneAt(0).AssociatedVSID, 0);
     }},
    {"roundtrip_order_taken_by_unread.json",
     [](TApp& app, const TMivoAppFileC&, const TTrendsList&) {
         TProc& p = app.ProcAt(0);
         EXPECT_EQ(p.EFAt(0).Order, 5);
         EXPECT_EQ(p.RuleSetAt(0).Order, 7);
         EXPECT_EQ(app.ComponentByOrder(7), &p.RuleSetAt(0));
         EXPECT_EQ(app.OrderN, 7);
     }},
    // A formula's lists hold as many entries as it has inputs; more are not
    // taken, as the save would not write them.
    {"roundtrip_formula_list_beyond_inputs.json",
     [](TApp& app, const TMivoAppFileC&, const TTrendsList&) {
         const TEF& ef = app.ProcAt(0).EFAt(0);
         EXPECT_DOUBLE_EQ(ef.k[2], 0.2);
         EXPECT_DOUBLE_EQ(ef.k[3], 0);
         EXPECT_EQ(ef.attr[2], "SV");
         EXPECT_EQ(ef.attr[3], "Value"); // a new formula's own
     }},
    // Limits that do not nest as the program may hold them (a low limit
    // under the validity range, a working pair reversed above the limits)
    // are put back in order until nothing is left to repair; one pass left
    // the working range reversed and the soft deltas negative, and the next
    // load changed them again. The working limits the optimiser bounds by end
    // inside the repaired limits too (ControlMax 84 stayed above the limits),
    // and the repair is said once. A pair crossed in itself is refused.
    {"roundtrip_limits_out_of_order.json",
     [](TApp& app, const TMivoAppFileC& f, const TTrendsList&) {
         TVar& v = app.ProcAt(0).VarAt(0);
         EXPECT_LE(v.limitmin, v.limitmax);
         EXPECT_LE(v.controll, v.controlh);
         EXPECT_LE(v.controlmin, v.controlmax);
         for (double x : {v.controll, v.controlh, v.controlmin, v.controlmax}) {
             EXPECT_GE(x, v.limitmin);
             EXPECT_LE(x, v.limitmax);
         }
         ASSERT_EQ(f.LoadMessages.size(), 1u);
         EXPECT_TRUE(logHas(f, "«TI301»: пределы не вложены друг в друга и исправлены: "));
         EXPECT_TRUE(logHas(f, "ControlMax 84 → 60"));
         EXPECT_GE(v.softdeltamin, 0);
         EXPECT_GE(v.softdeltamax, 0);
     }},
    // The full application with a run state in every variable and
    // irregular keys: limits out of order, links without type.
    {"roundtrip_full_run_state_malformed.json",
     [](TApp& app, const TMivoAppFileC& f, const TTrendsList&) {
         EXPECT_EQ(app.ProcAt(0).VarAt(0).GetAttrText("OldCorrAverage"), app.ProcAt(0).VarAt(0).GetAttrText("CorrValue"));
         EXPECT_TRUE(logHas(f, "пределы не вложены друг в друга и исправлены"));
     }},
    // NaN and the infinities read back as written, and are not taken for slips.
    {"roundtrip_nonfinite_run_state.json",
     [](TApp& app, const TMivoAppFileC& f, const TTrendsList&) {
         TVar& mv = app.ProcAt(0).VarAt(0);
         TVar& cv = app.ProcAt(0).VarAt(1);
         EXPECT_TRUE(std::isnan(mv.ssvalue));
         EXPECT_EQ(mv.procvalue, std::numeric_limits<double>::infinity());
         EXPECT_EQ(mv.labvalue, std::numeric_limits<double>::infinity());
         EXPECT_TRUE(std::isnan(cv.ev));
         EXPECT_EQ(cv.ssvalue, std::numeric_limits<double>::infinity());
         EXPECT_EQ(cv.procaverage, -std::numeric_limits<double>::infinity());
         EXPECT_TRUE(f.LoadMessages.empty()) << f.LoadMessages.front();
     }},
    // A configuration output whose innovation the load zeroes after the
    // preparation took it into the corrected averages: the first load
    // settles what every later one reads (a second save changed them).
    {"roundtrip_cv_corrected_no_innovation.json", [](TApp&, const TMivoAppFileC&, const TTrendsList&) {}},
    // Orders that name something of another kind or of another processor
    // bind nothing and are named in the log: a set member of a formula, of
    // another processor's variable and of nothing; a configuration's set of
    // another processor. The configuration is left without its set.
    {"roundtrip_foreign_orders.json",
     [](TApp& app, const TMivoAppFileC& f, const TTrendsList&) {
         TProc& q = app.ProcAt(1);
         const TVarSet& sq = q.VarSetAt(0);
         ASSERT_EQ(sq.varn, 1);
         EXPECT_EQ(sq.MemberOrder[1], 6);
         EXPECT_EQ(sq.MemberIndex[1], 2);
         EXPECT_EQ(sq.mvn, 1);
         EXPECT_EQ(sq.cvn, 0);
         const TTune& t = q.TuneAt(0);
         EXPECT_EQ(t.AssociatedVSID, -1);
         EXPECT_EQ(t.VarSet, nullptr);
         EXPECT_EQ(t.AssociatedVSOrder, 8); // kept, so the file still says what it named
         const std::string place = "процессор № 2 «Q»: раздел \"VarSets\", элемент № 1 «SQ»: член № ";
         EXPECT_TRUE(logHas(f, place + "2 ссылается на Order 9,"));
         EXPECT_TRUE(logHas(f, place + "3 ссылается на Order 3,"));
         EXPECT_TRUE(logHas(f, place + "4 ссылается на Order 77,"));
         EXPECT_TRUE(logHas(f, "процессор № 2 «Q»: раздел \"TUNs\", элемент № 1 «TQ»: \"AssociatedVSOrder\" 8 "));
         // Left out of the cycle, with a status that says why.
         EXPECT_EQ(t.Status, tsNoOwnVarSet);
         EXPECT_EQ(t.StatusText(), "Исключена из расчёта: нет набора переменных процессора");
         EXPECT_EQ(t.HVID[1], -1);
         // The other processor is untouched.
         EXPECT_EQ(app.ProcAt(0).VarSetAt(0).varn, 2);
     },
     false},
    // A configuration's input, output and cell ends bind only to variables
    // of its own processor: an Order of another processor's variable (the
    // same list position as one of this processor's) binds nothing, and is
    // named with the configuration and the Order. A configuration left
    // without an input or output is left out of the cycle; one whose cell
    // ends alone are foreign runs, the cell contributing nothing.
    {"roundtrip_foreign_tune_ends.json",
     [](TApp& app, const TMivoAppFileC& f, const TTrendsList&) {
         const TProc& q = app.ProcAt(1);
         const std::string place = "процессор № 2 «Q»: раздел \"TUNs\", элемент № ";
         const std::string foreign = ", который не переменная этого процессора; не привязан";
         const struct {
             std::int32_t tune;
             const char* said;
             std::uint8_t status;
         } cases[] = {
             {0, "1 «TIn»: вход № 1 ссылается на Order 2", tsNoOwnVars},
             {1, "2 «TOut»: выход № 1 ссылается на Order 3", tsNoOwnVars},
             {2, "3 «TCell»: ячейка (1, 1), вход, ссылается на Order 2", 0},
             {2, "3 «TCell»: ячейка (1, 1), выход, ссылается на Order 3", 0},
         };
         for (const auto& c : cases) {
             SCOPED_TRACE(c.said);
             EXPECT_TRUE(logHas(f, place + c.said + foreign));
             EXPECT_EQ(q.TuneAt(c.tune).Status, c.status);
         }
         EXPECT_EQ(f.LoadMessages.size(), std::size(cases));
         for (std::int32_t k : {0, 1}) {
             EXPECT_EQ(q.TuneAt(k).HVID[1], -1);
             EXPECT_EQ(q.TuneAt(k).VVID[1], -1);
         }
         const TTune& cell = q.TuneAt(2);
         EXPECT_EQ(cell.HVID[1], 0);
         EXPECT_EQ(cell.VVID[1], 1);
         EXPECT_EQ(cell.Cells[1][1]->inputID, -1);
         EXPECT_EQ(cell.Cells[1][1]->outputID, -1);
         EXPECT_EQ(cell.HVOrder[1], 10);
         EXPECT_EQ(q.TuneAt(0).HVOrder[1], 2); // kept, so the file still says what it named
     },
     false},
    // A server link has no source: a source in its object is not kept (the
    // save does not write it, and a second load read none).
    {"roundtrip_server_link_stray_source.json",
     [](TApp& app, const TMivoAppFileC&, const TTrendsList&) {
         const TMivoLink& l = app.ProcAt(0).LinkAt(0);
         EXPECT_EQ(l.ServerID, 0);
         EXPECT_EQ(l.OutOrder, -1);
         EXPECT_EQ(l.OutAttr, "ProcValue");
     }},
    // A processor without "PVs" whose configuration names variables by
    // Order and by index: the indices the file gives name no variable and
    // are not read; the ends are named, the configuration is left out.
    {"roundtrip_proc_without_pvs.json",
     [](TApp& app, const TMivoAppFileC& f, const TTrendsList&) {
         const TProc& p = app.ProcAt(0);
         EXPECT_EQ(p.GetVarCount(), 0);
         const TTune& t = p.TuneAt(0);
         EXPECT_EQ(t.Status, tsNoOwnVars);
         EXPECT_EQ(t.Cells[1][1]->inputID, -1);
         EXPECT_EQ(t.Cells[1][1]->outputID, -1);
         EXPECT_EQ(t.MVTF[1]->inputID, -1);
         EXPECT_TRUE(logHas(f, "раздел \"TUNs\", элемент № 1 «T»: ячейка (1, 1), вход, ссылается на Order 2"));
         EXPECT_TRUE(logHas(f, "раздел \"VarSets\", элемент № 1 «S»: член № 1 ссылается на Order 2"));
     },
     false},
    {"golden.json", [](TApp&, const TMivoAppFileC& f, const TTrendsList&) { EXPECT_TRUE(f.LoadMessages.empty()); }},
    {"legacy_v2.json", [](TApp&, const TMivoAppFileC&, const TTrendsList&) {}},
};

INSTANTIATE_TEST_SUITE_P(Files, RoundTrip, ::testing::ValuesIn(roundTripCases),
                         [](const ::testing::TestParamInfo<RoundTripCase>& info) {
                             std::string name = info.param.file;
                             name = name.substr(0, name.find('.'));
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

// NaN and the infinities in a setting are no number: a setting so written
// refuses the load, naming the key and its place. The run state the program
// writes reads them back as written, and saves and reloads to the same bytes.
TEST_F(AppFileTest, NonFiniteTextsInSettingsAreRefusedAndTheRunStateKeepsThem)
{
    enum Where { App, Proc, CV, MV, Set, EF, Cell };
    enum Rule { Refused, RunState };
    const struct {
        Where where;
        const char* key;
        const char* text;
        std::function<double(TApp&)> value;
        Rule rule;
    } cases[] = {
        {CV, "LimitMin", "Nan", [](TApp& a) { return a.ProcAt(0).VarAt(0).limitmin; }, Refused},
        {CV, "LimitMax", "+Inf", [](TApp& a) { return a.ProcAt(0).VarAt(0).limitmax; }, Refused},
        {CV, "ControlMax", "Nan", [](TApp& a) { return a.ProcAt(0).VarAt(0).controlmax; }, Refused},
        {CV, "ValidHL", "Nan", [](TApp& a) { return a.ProcAt(0).VarAt(0).validhl; }, Refused},
        {CV, "ValidLL", "-Inf", [](TApp& a) { return a.ProcAt(0).VarAt(0).validll; }, Refused},
        {CV, "ControlL", "-inf", [](TApp& a) { return a.ProcAt(0).VarAt(0).controll; }, Refused},
        {CV, "deviationHi", "INF", [](TApp& a) { return a.ProcAt(0).VarAt(0).deviationhi; }, Refused},
        {CV, "Penalty", "nan", [](TApp& a) { return a.ProcAt(0).VarAt(0).penalty; }, Refused},
        {CV, "LimitMax", "abc", [](TApp& a) { return a.ProcAt(0).VarAt(0).limitmax; }, Refused},
        {MV, "ControlH", "Nan", [](TApp& a) { return a.ProcAt(0).VarAt(1).controlh; }, Refused},
        {MV, "MaxMoveUp", "Nan", [](TApp& a) { return a.ProcAt(0).VarAt(1).maxmoveup; }, Refused},
        {MV, "MaxMoveDown", "-Inf", [](TApp& a) { return a.ProcAt(0).VarAt(1).maxmovedown; }, Refused},
        {MV, "MinMove", "+Inf", [](TApp& a) { return a.ProcAt(0).VarAt(1).minmove; }, Refused},
        {MV, "SSedge", "Nan", [](TApp& a) { return a.ProcAt(0).VarAt(1).ssedge; }, Refused},
        {MV, "xfactor", "Nan", [](TApp& a) { return a.ProcAt(0).VarAt(1).xfactor; }, Refused},
        {App, "TimeStep", "Nan", [](TApp& a) { return a.TimeStep; }, Refused},
        {Proc, "ProcPeriod", "Nan", [](TApp& a) { return a.ProcAt(0).procperiod; }, Refused},
        {Proc, "VesCV", "+Inf", [](TApp& a) { return a.ProcAt(0).vescv; }, Refused},
        {EF, "c", "Nan", [](TApp& a) { return a.ProcAt(0).EFAt(0).c; }, Refused},
        {Cell, "k", "Nan", [](TApp& a) { return a.ProcAt(0).TuneAt(0).Cells[1][1]->k; }, Refused},
        {Cell, "timeDelay", "+Inf", [](TApp& a) { return a.ProcAt(0).TuneAt(0).Cells[1][1]->timeDelay; }, Refused},
        // A set point steers its CV: every writer of the run keeps it a number.
        {CV, "SV", "Nan", [](TApp& a) { return a.ProcAt(0).VarAt(0).sv; }, Refused},
        // The run state.
        {MV, "LabLastValue", "Nan", [](TApp& a) { return a.ProcAt(0).VarAt(1).lablastvalue; }, RunState},
        {MV, "LabValue", "+Inf", [](TApp& a) { return a.ProcAt(0).VarAt(1).labvalue; }, RunState},
        {MV, "InitValue", "-Inf", [](TApp& a) { return a.ProcAt(0).VarAt(1).initvalue; }, RunState},
    };
    const char* places[] = {
        "приложение «A»: ",
        "процессор № 1 «P»: ",
        "процессор № 1 «P», раздел \"PVs\", элемент № 1 «cv»: ",
        "процессор № 1 «P», раздел \"PVs\", элемент № 2 «mv»: ",
        "процессор № 1 «P», раздел \"VarSets\", элемент № 1 «S»: ",
        "процессор № 1 «P», раздел \"EFs\", элемент № 1 «E»: ",
        "процессор № 1 «P», раздел \"TUNs\", элемент № 1 «T», \"TF\" (1, 1): ",
    };
    auto fileWith = [](const std::string (&at)[7]) {
        return "{\"Name\":\"A\",\"ID\":\"1\",\"Version\":\"3\"," + at[App] + "\"Procs\":[{\"Name\":\"P\",\"Order\":\"1\"," +
            at[Proc] + "\"PVs\":[{" + at[CV] + "\"Name\":\"cv\",\"Order\":\"2\",\"role\":\"CV\"},{" + at[MV] +
            "\"Name\":\"mv\",\"Order\":\"3\",\"role\":\"MV\"}],\"VarSets\":[{" + at[Set] +
            "\"Name\":\"S\",\"Order\":\"4\",\"VarN\":\"2\",\"Vars\":[{\"Order1\":\"3\",\"Order2\":\"2\"}]}],"
            "\"EFs\":[{" + at[EF] + "\"Name\":\"E\",\"Order\":\"5\"}],\"TUNs\":[{\"Name\":\"T\",\"Order\":\"6\","
            "\"HVN\":\"1\",\"VVN\":\"1\",\"MVN\":\"1\",\"CVN\":\"1\",\"AssociatedVSOrder\":\"4\",\"HVOrder\":\"3 \","
            "\"VVOrder\":\"2 \",\"Ctrl\":\"1\",\"Ctrl1\":\"1 \",\"TF\":[{" + at[Cell] +
            "\"i\":\"1\",\"j\":\"1\",\"inputOrder\":\"3\",\"OutputOrder\":\"2\",\"ETFtyp\":\"1\"}]}]}]}";
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.text);
        std::string at[7];
        const std::int32_t without = loadText(fileWith(at));
        ASSERT_GE(without, 0) << file->LastError;
        DeleteApp(without);
        at[c.where] = "\"" + std::string(c.key) + "\":\"" + c.text + "\",";
        const std::string text = fileWith(at);
        const std::int32_t i = loadText(text);
        const std::string said = "Файл " + path("text.json") + ", " + places[c.where] + "значение \"" + c.text +
            "\" ключа \"" + c.key + "\" не число; загрузка отменена";
        if (c.rule == Refused) {
            EXPECT_EQ(i, -1);
            EXPECT_EQ(file->LastError, said);
            EXPECT_EQ(AppCount(), 0);
            continue;
        }
        ASSERT_GE(i, 0) << file->LastError;
        TApp& app = AppAt(i);
        EXPECT_FALSE(std::isfinite(c.value(app))) << c.value(app);
        EXPECT_TRUE(file->LoadMessages.empty()) << file->LoadMessages.front();
        DeleteApp(i);
        const TRoundTrip r = roundTrip(*file, trends, text, path("text.json"));
        ASSERT_TRUE(r.loaded) << r.error;
        EXPECT_EQ(r.firstSave, r.secondSave);
        EXPECT_EQ(firstDifference(r.first, r.second), "");
    }
}

// A limit, move limit, validity limit or gain whose text is no number never
// becomes one, nor the value the component has without the key: for every
// limit of every variable and every gain the load is refused, naming the key,
// while the same file without the key loads.
TEST_F(AppFileTest, ALimitOrGainThatIsNoNumberRefusesTheLoad)
{
    using Members = std::vector<std::pair<std::string, std::string>>;
    const Members cv = {{"ValidLL", "5"},   {"ValidHL", "100"},  {"LimitMin", "10"},  {"LimitMax", "90"},
                        {"ControlL", "40"}, {"ControlH", "60"},  {"ControlMin", "40"}, {"ControlMax", "60"},
                        {"MaxMoveUp", "2"}, {"MaxMoveDown", "2"}};
    const Members mv = {{"ValidLL", "5"},   {"ValidHL", "200"},  {"LimitMin", "10"},  {"LimitMax", "190"},
                        {"ControlL", "20"}, {"ControlH", "180"}, {"MaxMoveUp", "3"},  {"MaxMoveDown", "3"}};
    const Members cell = {{"k", "2"}};
    const Members tune = {{"Kmodel1", "2 "}};
    enum Where { CV, MV, Cell, Tune };
    auto object = [](const Members& m, Where where, Where at, const std::string& key, const char* text) {
        std::string o;
        for (const auto& [k, v] : m) {
            if (where == at && k == key && !text)
                continue;
            o += "\"" + k + "\":\"" + (where == at && k == key ? std::string(text) : v) + "\",";
        }
        return o;
    };
    auto fileWith = [&](Where at, const std::string& key, const char* text) {
        return "{\"Name\":\"A\",\"ID\":\"1\",\"Version\":\"3\",\"Procs\":[{\"Name\":\"P\",\"Order\":\"1\",\"PVs\":[{" +
            object(cv, CV, at, key, text) + "\"Name\":\"cv\",\"Order\":\"2\",\"role\":\"CV\"},{" +
            object(mv, MV, at, key, text) +
            "\"Name\":\"mv\",\"Order\":\"3\",\"role\":\"MV\"}],\"VarSets\":[{\"Name\":\"S\",\"Order\":\"4\","
            "\"VarN\":\"2\",\"Vars\":[{\"Order1\":\"3\",\"Order2\":\"2\"}]}],\"TUNs\":[{" +
            object(tune, Tune, at, key, text) +
            "\"Name\":\"T\",\"Order\":\"6\",\"HVN\":\"1\",\"VVN\":\"1\",\"MVN\":\"1\",\"CVN\":\"1\","
            "\"AssociatedVSOrder\":\"4\",\"HVOrder\":\"3 \",\"VVOrder\":\"2 \",\"Ctrl\":\"1\",\"Ctrl1\":\"1 \","
            "\"Kmodel\":\"1\",\"TF\":[{" +
            object(cell, Cell, at, key, text) +
            "\"i\":\"1\",\"j\":\"1\",\"inputOrder\":\"3\",\"OutputOrder\":\"2\",\"ETFtyp\":\"1\"}]}]}]}";
    };
    const struct {
        Where at;
        const char* key;
    } keys[] = {
        {CV, "ControlL"}, {CV, "ControlH"},  {CV, "LimitMin"},    {CV, "LimitMax"},    {CV, "ValidLL"},
        {CV, "ValidHL"},  {CV, "MaxMoveUp"}, {CV, "MaxMoveDown"}, {MV, "ControlL"},    {MV, "ControlH"},
        {MV, "LimitMax"}, {MV, "ValidHL"},   {MV, "MaxMoveUp"},   {MV, "MaxMoveDown"}, {Cell, "k"},
        {Tune, "Kmodel1"},
    };
    for (const auto& k : keys)
        for (const char* text : {"Nan", "+Inf", "-Inf", "abc"}) {
            SCOPED_TRACE(std::string(k.key) + " \"" + text + "\" in object " + std::to_string(k.at));
            const std::int32_t a = loadText(fileWith(k.at, k.key, nullptr));
            ASSERT_GE(a, 0) << file->LastError;
            DeleteApp(a);
            EXPECT_EQ(loadText(fileWith(k.at, k.key, text)), -1);
            EXPECT_EQ(AppCount(), 0);
            EXPECT_NE(file->LastError.find(std::string("значение \"") + text + "\" ключа \"" + k.key +
                                           "\" не число; загрузка отменена"),
                      std::string::npos)
                << file->LastError;
        }
}

// A configuration whose set is another processor's is left out of its
// processor's cycle with a status that says why, said once; the processor's
// other configuration and its cycles run on, also after a structure change.
TEST_F(AppFileTest, AConfigurationWithoutItsOwnSetLeavesItsProcessorRunning)
{
    std::vector<std::string> log;
    runtime().addLog = [&log](const std::string& line) { log.push_back(line); };
    runtime().pause = [](int) {};
    const std::int32_t i = loadText(
        R"({"Name":"A","ID":"1","Version":"3","Procs":[{"Name":"P","Order":"1","ProcPeriod":"0.0167",)"
        R"("PVs":[{"Name":"a","Order":"2","role":"MV","SSvalue":"5"},{"Name":"b","Order":"3","role":"CV"}],)"
        R"("VarSets":[{"Name":"S","Order":"4","VarN":"2","Vars":[{"Order1":"2","Order2":"3"}]}],"TUNs":[)"
        R"({"Name":"Own","Order":"5","HVN":"1","VVN":"1","MVN":"1","CVN":"1","AssociatedVSOrder":"4","HVOrder":"2 ",)"
        R"("VVOrder":"3 ","Ctrl":"1","Ctrl1":"1 ","TF":[{"i":"1","j":"1","inputOrder":"2","OutputOrder":"3","k":"2","ETFtyp":"1"}]},)"
        R"({"Name":"Foreign","Order":"6","HVN":"1","VVN":"1","MVN":"1","CVN":"1","AssociatedVSOrder":"8","HVOrder":"2 ",)"
        R"("VVOrder":"3 ","Ctrl":"1","Ctrl1":"1 ","TF":[{"i":"1","j":"1","inputOrder":"2","OutputOrder":"3","k":"2","ETFtyp":"1"}]}]},)"
        R"({"Name":"Q","Order":"7","VarSets":[{"Name":"SQ","Order":"8"}]}]})");
    ASSERT_GE(i, 0) << file->LastError;
    TApp& app = AppAt(i);
    TProc& p = app.ProcAt(0);
    const TTune& own = p.TuneAt(0);
    const TTune& foreign = p.TuneAt(1);
    EXPECT_TRUE(logHas(*file, "элемент № 2 «Foreign»: \"AssociatedVSOrder\" 8 не набор переменных этого процессора"));
    EXPECT_EQ(foreign.Status, tsNoOwnVarSet);

    app.ForceActive();
    p.ForceActive();
    p.SetStatus(1);
    for (auto& v : p.Vars)
        v->ForceActive();
    p.VarSetAt(0).ForceActive();
    int cycles = 0;
    p.OnCycleDone = [&cycles](TProc&) { ++cycles; };
    // The partner echoes the life counter, as its read link would.
    auto run = [&p](int n) {
        for (int k = 0; k < n; ++k) {
            p.heisalive = p.isalive;
            p.Cycle();
        }
    };
    run(35);
    // A structure change prepares the processor again.
    EXPECT_NO_THROW(p.Prepare());
    p.RePrepare = true;
    run(5);
    EXPECT_EQ(cycles, 40);
    EXPECT_EQ(p.LastCycleError, "");
    EXPECT_NE(p.Status, 4);
    EXPECT_EQ(foreign.Status, tsNoOwnVarSet);
    EXPECT_EQ(foreign.HVID[1], -1);
    // The processor's own configuration predicts: b's steady value follows a's move.
    EXPECT_EQ(own.Status, 0);
    EXPECT_DOUBLE_EQ(own.Kmodel[1][1], 2);
    const TVar& a = p.VarAt(0);
    const TVar& b = p.VarAt(1);
    EXPECT_DOUBLE_EQ(b.ssvalue, b.initvalue + 2 * (a.ssvalue - a.initvalue) + b.innovation);
    // Said at the load, not again by the cycles.
    for (const std::string& line : log)
        EXPECT_EQ(line.find("Foreign"), std::string::npos) << line;
}

TEST_F(AppFileTest, TheFullApplicationSavesAndReloadsTheSame)
{
    TApp& app = buildFull();
    const std::string text = file->SaveToText(AppCount() - 1);
    ASSERT_FALSE(text.empty()) << file->LastError;
    trends.RemoveTrendsOf(app);
    DeleteApp(AppCount() - 1);
    const TRoundTrip r = roundTrip(*file, trends, text, path("full.json"));
    ASSERT_TRUE(r.loaded) << r.error;
    EXPECT_EQ(r.firstSave, r.secondSave);
    EXPECT_EQ(firstDifference(r.first, r.second), "");
}

// A choice whose shown text another choice of its row shows too is saved as
// its number, and loads back as itself.
TEST_F(AppFileTest, AChoiceSharingItsTextWithAnotherLoadsBackAsItself)
{
    const std::int32_t i = loadText(R"({"Name":"A","ID":"1","Version":"3","Procs":[{"Name":"P","Order":"1",)"
                                    R"("PVs":[{"Name":"x","Order":"2","LabValidationStatus":"7"}]}]})");
    ASSERT_GE(i, 0) << file->LastError;
    EXPECT_EQ(AppAt(i).ProcAt(0).VarAt(0).labvalidationstatus, 7);
    const std::string saved = file->SaveToText(i);
    trends.RemoveTrendsOf(AppAt(i));
    DeleteApp(i);
    const std::int32_t j = loadText(saved);
    ASSERT_GE(j, 0) << file->LastError;
    EXPECT_EQ(AppAt(j).ProcAt(0).VarAt(0).labvalidationstatus, 7);
    EXPECT_EQ(file->SaveToText(j), saved);
}

// A UV's source is its other source plus 4 (the reader's correction): the
// sources past the named ones, Lab and EF of a UV, save and load back as
// themselves, as does the text an earlier save wrote for them.
TEST_F(AppFileTest, AUserVariablesSourceLoadsBackAsItself)
{
    const struct {
        const char* io;
        int loaded;
    } cases[] = {{"B", 4}, {"Calc", 5}, {"Lab", 6}, {"EF", 7}, {"I", 4}, {"O", 5}, {"None", 6}, {"6", 6}, {"7", 7}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.io);
        const std::int32_t i = loadText(std::string(R"({"Name":"A","ID":"1","Version":"3","Procs":[{"Name":"P",)") +
                                        R"("Order":"1","PVs":[{"Name":"x","Order":"2","io":")" + c.io +
                                        R"(","role":"UV"}]}]})");
        ASSERT_GE(i, 0) << file->LastError;
        EXPECT_EQ(AppAt(i).ProcAt(0).VarAt(0).io, c.loaded);
        const std::string saved = file->SaveToText(i);
        trends.RemoveTrendsOf(AppAt(i));
        DeleteApp(i);
        const std::int32_t j = loadText(saved);
        ASSERT_GE(j, 0) << file->LastError;
        EXPECT_EQ(AppAt(j).ProcAt(0).VarAt(0).io, c.loaded);
        EXPECT_EQ(file->SaveToText(j), saved);
        trends.RemoveTrendsOf(AppAt(j));
        DeleteApp(j);
    }
}

// What the run itself gives a variable saves and loads back as itself: a
// laboratory entry rejected after a failed validation (40 plus the reason,
// which an earlier save wrote as the text "-"), and an averaging range
// large enough to be written with an exponent. What no run gives is refused.
TEST_F(AppFileTest, ValuesTheRunGivesLoadBackAsThemselves)
{
    const struct {
        const char* members;
        std::function<double(const TVar&)> field;
        double loaded; // NaN: the load is refused
    } cases[] = {
        {R"("LabUpdateStatus":"43","LabValidationStatus":"3")", [](const TVar& v) { return v.labupdatestatus; }, 43},
        {R"("LabUpdateStatus":"49","LabValidationStatus":"9")", [](const TVar& v) { return v.labupdatestatus; }, 49},
        {R"("LabUpdateStatus":"-","LabValidationStatus":"Повторный ввод анализа")",
         [](const TVar& v) { return v.labupdatestatus; }, 43},
        {R"("LabUpdateStatus":"-","LabValidationStatus":"Проверка пройдена")",
         [](const TVar& v) { return v.labupdatestatus; }, NAN},
        {R"("LabUpdateStatus":"50","LabValidationStatus":"3")", [](const TVar& v) { return v.labupdatestatus; }, NAN},
        {R"("averageTime":"1E5")", [](const TVar& v) { return v.averagetime; }, 1e5},
        {R"("averageTime":"2147483647")", [](const TVar& v) { return v.averagetime; }, 2147483647},
        {R"("averageTime":"2.5E1")", [](const TVar& v) { return v.averagetime; }, 25},
        {R"("averageTime":"2.5")", [](const TVar& v) { return v.averagetime; }, NAN},
        {R"("role":"CV","io":"7")", [](const TVar& v) { return v.io; }, NAN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.members);
        const std::int32_t i = loadText(std::string(R"({"Name":"A","ID":"1","Version":"3","Procs":[{"Name":"P",)") +
                                        R"("Order":"1","PVs":[{"Name":"x","Order":"2",)" + c.members + "}]}]}");
        if (std::isnan(c.loaded)) {
            EXPECT_LT(i, 0);
            EXPECT_NE(file->LastError.find("загрузка отменена"), std::string::npos) << file->LastError;
            continue;
        }
        ASSERT_GE(i, 0) << file->LastError;
        EXPECT_EQ(c.field(AppAt(i).ProcAt(0).VarAt(0)), c.loaded);
        const std::string saved = file->SaveToText(i);
        trends.RemoveTrendsOf(AppAt(i));
        DeleteApp(i);
        const std::int32_t j = loadText(saved);
        ASSERT_GE(j, 0) << file->LastError;
        EXPECT_EQ(c.field(AppAt(j).ProcAt(0).VarAt(0)), c.loaded);
        EXPECT_EQ(file->SaveToText(j), saved);
        trends.RemoveTrendsOf(AppAt(j));
        DeleteApp(j);
    }
}

// Every value a writer from outside takes (here as a cross link writes it,
// in each form the writers give) is one an application file holds: saved and
// loaded back, the variable holds what it held after the write.
TEST_F(AppFileTest, WhatAWriterFromOutsideTakesLoadsBackAsItself)
{
    const struct {
        TVarRole role;
        const char* key;
        const char* before;
        const char* text;
        std::pair<const char*, const char*> given = {}; // another attribute the variable holds first
    } cases[] = {
        {vrMV, "averageTime", "10", "1E5"},
        {vrMV, "averageTime", "10", " 100000 "},
        {vrMV, "priority", "1", "1E5"},
        {vrMV, "MinMove", "0", "0,5"},
        {vrMV, "MaxMoveUp", "100", "0.5"},
        {vrMV, "SSedge", "0.05", "1"},
        {vrMV, "deviationLow", "0", "50"},
        {vrMV, "ValidLL", "-1000", "-1500"},
        {vrCV, "ControlL", "0", "-5000"},
        {vrCV, "ControlH", "0", "1e300"},
        {vrMV, "LabMode", "false", "Auto"},
        {vrMV, "LabMode", "true", "manual"},
        {vrMV, "ServiceMode", "true", "Remote"},
        {vrMV, "ServiceMode", "false", "Local"},
        {vrMV, "io", "Calc", "basic"},
        {vrMV, "io", "Calc", "none"},
        {vrMV, "OptimizationDirect", "3", "None"},
        {vrMV, "LabUpdateStatus", "20", "None"},
        {vrMV, "LabUpdateStatus", "20", "41"},
        {vrMV, "LabUpdateStatus", "20", "49"},
        {vrUV, "io", "4", "6"},
        {vrUV, "io", "4", "7"},
        // The text the program shows for such a code, read as the loader reads it.
        {vrMV, "LabUpdateStatus", "20", "-", {"LabValidationStatus", "3"}},
        {vrUV, "io", "4", "None"},
        {vrMV, "varStatus", "1", "Выключена"},
        {vrMV, "CalibrationStatus", "0", "по minmax"},
        {vrMV, "LabUpdateRequest", "0", "accept"},
    };
    const std::int32_t i = AddApp();
    TApp& app = AppAt(i);
    app.SetName("A");
    app.appid = 1;
    TProc& p = app.AddNewProcessor();
    std::vector<std::string> held;
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        const auto& c = cases[k];
        SCOPED_TRACE(std::string(c.key) + " := " + c.text);
        TVar& v = addVar(p, "V" + std::to_string(k), c.role);
        if (c.given.first)
            v.SetAttr(c.given.first, c.given.second);
        v.SetAttr(c.key, c.before);
        const std::string before = v.GetAttrValue(c.key);
        EXPECT_EQ(v.SetAttrTextByTable(c.key, c.text), TAttrWrite::Written) << v.OutsideRefusal();
        held.push_back(v.GetAttrValue(c.key));
        EXPECT_NE(held.back(), before) << "the write changed it";
    }
    const std::string saved = file->SaveToText(i);
    ASSERT_FALSE(saved.empty()) << file->LastError;
    trends.RemoveTrendsOf(app);
    DeleteApp(i);
    const std::int32_t j = loadText(saved);
    ASSERT_GE(j, 0) << file->LastError;
    EXPECT_TRUE(file->LoadMessages.empty()) << file->LoadMessages.front();
    for (std::size_t k = 0; k < std::size(cases); ++k)
        EXPECT_EQ(AppAt(j).ProcAt(0).VarAt(static_cast<std::int32_t>(k)).GetAttrValue(cases[k].key), held[k])
            << cases[k].key << " := " << cases[k].text;
}

// Failed loads name the file; a parse error says the line and the column;
// a server that fails names its processor and number.
TEST_F(AppFileTest, LoadErrorsNameTheFileAndThePlace)
{
    const std::string broken = path("broken.json");
    writeFile(broken, "{\"Name\":\"A\",\n  \"ID\":\"1\",\n  \"Procs\":[{\"Name\":\"Ж\" \"Order\":\"1\"}]}");
    EXPECT_LT(file->LoadFromFile(broken), 0);
    EXPECT_NE(file->LastError.find(broken), std::string::npos) << file->LastError;
    // Where the parser stopped: the end of the unexpected "Order".
    EXPECT_NE(file->LastError.find("в строке 3, столбце 30"), std::string::npos) << file->LastError;
    EXPECT_EQ(file->LastError.find("parse error"), std::string::npos) << file->LastError;

    const struct {
        const char* text;
        std::string said;
    } cases[] = {
        {R"({"Procs":[{"Name":"P1"},{"Name":"П2","Servers":[{"Alias":"S"}]}]})",
         "процессор № 2 «П2», раздел \"Servers\", элемент № 1: нет ключа \"Protocol\"; загрузка отменена"},
        {R"({"Procs":[{"Name":"P","Servers":[{"Protocol":"UA"},{"Protocol":"OPC"}]}]})",
         "раздел \"Servers\", элемент № 2: значение \"OPC\" ключа \"Protocol\" не из списка значений"},
        {R"({"Procs":[{"Name":"P","Trends":[{"Page":[{"PageNum":"30"}]}]}]})",
         "раздел \"Trends\", страница № 1: значение \"30\" ключа \"PageNum\" вне пределов 0…29"},
        {"{\"Name\":", "Ошибка загрузки файла " + path("text.json") + ": Ошибка разбора JSON: текст кончился раньше времени"},
    };
    for (const auto& c : cases) {
        EXPECT_LT(loadText(c.text), 0) << c.text;
        EXPECT_NE(file->LastError.find(path("text.json")), std::string::npos) << file->LastError;
        EXPECT_NE(file->LastError.find(c.said), std::string::npos) << file->LastError;
    }

    // A slip in an element refuses the whole load at the first one, naming it.
    EXPECT_LT(loadText(R"({"Procs":[{"Name":"P","PVs":[{"Name":"a","Order":"2"},{"Name":"b","Order":"q"}],)"
                       R"("Servers":[{"Protocol":"UA","Alias":"Главный","WatchDogs":[{"VarOrder":"z"}]}]}]})"),
              0);
    EXPECT_EQ(file->LastError, "Файл " + path("text.json") + ", процессор № 1 «P», раздел \"PVs\", элемент № 2 «b»: "
                               "значение \"q\" ключа \"Order\" не целое число; загрузка отменена");
    EXPECT_EQ(AppCount(), 0);
}

// The demo application with a typing slip in one of its numbers is refused,
// naming the file, the processor, the variable, the key and the text, and
// nothing of it is loaded; the demo itself loads without a word.
TEST_F(AppFileTest, TheDemoWithASlipInANumberIsRefused)
{
    const std::string demo = readFile(std::string(MIVO_SOURCE_DIR) + "/data/examples/demo-column.json");
    const std::string name = path("demo.json");
    writeFile(name, demo);
    TApp& app = load(name);
    EXPECT_TRUE(file->LoadMessages.empty()) << file->LoadMessages.front();
    trends.RemoveTrendsOf(app);
    DeleteApp(AppCount() - 1);

    const std::string proc = "Файл " + name + ", процессор № 1 «Колонна К-1»";
    const std::string fic101 = proc + ", раздел \"PVs\", элемент № 1 «FIC101»";
    const struct {
        const char* member;
        const char* key;
        const char* text;
        std::string place;
    } cases[] = {
        {R"("ValidHL": "90")", "ValidHL", "9O", fic101},
        {R"("LimitMax": "90")", "LimitMax", "9o", fic101},
        {R"("MaxMoveUp": "0.2")", "MaxMoveUp", "2e", fic101},
        {R"("MaxMoveUp": "0.2")", "MaxMoveUp", "1OO", fic101},
        {R"("MaxMoveUp": "0.2")", "MaxMoveUp", "O.2", fic101},
        {R"("ControlH": "75")", "ControlH", "7 5", fic101},
        {R"("ControlMax": "75")", "ControlMax", "7x5", fic101},
        {R"("ProcPeriod": "0.016666666666666666")", "ProcPeriod", "1e999", proc},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " := " + c.text);
        std::string text = demo;
        const std::size_t at = text.find(c.member);
        ASSERT_NE(at, std::string::npos);
        text.replace(at, std::string(c.member).size(), "\"" + std::string(c.key) + "\": \"" + c.text + "\"");
        writeFile(name, text);
        EXPECT_EQ(file->LoadFromFile(name), -1);
        EXPECT_EQ(file->LastError, c.place + ": значение \"" + c.text + "\" ключа \"" + c.key +
                                       "\" не число; загрузка отменена");
        EXPECT_EQ(AppCount(), 0);
        EXPECT_EQ(trends.Count(), 0u);
    }
}

// The text of every member of that name, in file order, as "key" or "key": writes it.
std::vector<std::string> membersNamed(const std::string& text, const std::string& key)
{
    std::vector<std::string> out;
    const std::string head = "\"" + key + "\"";
    for (std::size_t at = text.find(head); at != std::string::npos; at = text.find(head, at + 1)) {
        std::size_t open = text.find('"', text.find(':', at + head.size()));
        out.push_back(text.substr(open + 1, text.find('"', open + 1) - open - 1));
    }
    return out;
}

// A save writes back what the file held unless the program changed it on
// purpose, and then the log says why: the demo saved before it ever ran keeps
// its model gains (the working gains hold 0 while its variables are off) and
// its filter gains; a "Kalman" that its "averageTime" contradicts is saved as
// the gain the variable runs with, and its load says so.
TEST_F(AppFileTest, ASaveBeforeAnyRunWritesBackTheFilesGains)
{
    const std::string demo = readFile(std::string(MIVO_SOURCE_DIR) + "/data/examples/demo-column.json");
    struct Case {
        const char* name;
        const char* averageTime; // of every variable
        const char* kalman;
        const char* saved;
        bool told;
    } cases[] = {
        {"as the demo gives them", "5", "0.2", "0.2", false},
        {"a gain of 0.1 with its averageTime", "10", "0.1", "0.1", false},
        {"a gain its averageTime contradicts", "5", "0.1", "0.2", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = demo;
        for (const auto& [key, value] : {std::pair{"averageTime", c.averageTime}, std::pair{"Kalman", c.kalman}})
            for (std::size_t at = text.find("\"" + std::string(key) + "\": \""); at != std::string::npos;
                 at = text.find("\"" + std::string(key) + "\": \"", at + 1)) {
                const std::size_t open = at + std::string(key).size() + 5;
                text.replace(open, text.find('"', open) - open, value);
            }
        writeFile(path("demo.json"), text);
        TApp& app = load(path("demo.json"));
        ASSERT_TRUE(file->SaveToFile(AppCount() - 1, path("saved.json"))) << file->LastError;
        const std::string saved = readFile(path("saved.json"));
        for (const char* row : {"Kmodel1", "Kmodel2", "Kmodel3", "Kmodel4", "Kmodel5"}) {
            ASSERT_EQ(membersNamed(text, row).size(), 1u) << row;
            EXPECT_EQ(membersNamed(saved, row), membersNamed(text, row));
        }
        const std::vector<std::string> kalman = membersNamed(saved, "Kalman");
        ASSERT_EQ(kalman.size(), 9u);
        for (const std::string& k : kalman)
            EXPECT_EQ(k, c.saved);
        if (c.told) {
            ASSERT_EQ(file->LoadMessages.size(), 9u);
            EXPECT_EQ(file->LoadMessages[0],
                      "Файл " + path("demo.json") + ", процессор № 1 «Колонна К-1»: раздел \"PVs\", элемент № 1 "
                      "«FIC101»: \"Kalman\" = 0.1 не читается: коэффициент фильтра равен 1/averageTime = 0.2 и так "
                      "записывается при сохранении");
        } else {
            EXPECT_TRUE(file->LoadMessages.empty()) << file->LoadMessages.front();
        }
        trends.RemoveTrendsOf(app);
        DeleteApp(AppCount() - 1);
    }
}

// Every kind of number key, wherever it stands, refuses the load for a text
// that is no number, naming its place; clean numbers in every written form
// load as their value.
TEST_F(AppFileTest, EveryNumberKeyThatIsNoNumberRefusesTheLoad)
{
    const std::string file1 =
        R"({"Name":"A","ID":"1","Version":"3","TimeStep":"1","CurTime":"-1,5E+3","Procs":[{"Name":"P","Order":"1",)"
        R"("ProcPeriod":"0.5","VesCV":"+2","PVs":[{"name":"v","Order":"2","SV":"1.5e-3","xfactor":"2"}],)"
        R"("EFs":[{"Name":"E","Order":"3","PVNum":"2","PVOrder":"2 2 ","K":"1 2","tau":"0,5 -1E-3 "}],)"
        R"("VarSets":[{"Name":"S","Order":"6"}],"TUNs":[{"Name":"T","Order":"4","HVN":"1","VVN":"1","AssociatedVSOrder":"6","Kmodel1":"1 2","TF":[{"i":"1","j":"1","k":"-0.5"}]}],)"
        R"("RuleSets":[{"Name":"R","Order":"5","Rules":[{"Name":"r","AN":"1","IF":[{"LeftValue":"10"}]}]}],)"
        R"("Trends":[{"Page":[{"PageNum":"0","Trend":[{"ComponentOrder":"2","MaxT":"100"}]}]}]}]})";
    const std::int32_t i = loadText(file1);
    ASSERT_GE(i, 0) << file->LastError;
    TProc& p = AppAt(i).ProcAt(0);
    EXPECT_DOUBLE_EQ(AppAt(i).CurTime, -1500);
    EXPECT_DOUBLE_EQ(p.vescv, 2);
    EXPECT_DOUBLE_EQ(p.VarAt(0).sv, 1.5e-3);
    EXPECT_DOUBLE_EQ(p.EFAt(0).tau[1], 0.5);
    EXPECT_DOUBLE_EQ(p.EFAt(0).tau[2], -1e-3);
    EXPECT_DOUBLE_EQ(p.TuneAt(0).Cells[1][1]->k, -0.5);
    EXPECT_TRUE(file->LoadMessages.empty()) << file->LoadMessages.front();
    DeleteApp(i);
    trends.Clear();

    const std::string inFile = "Файл " + path("text.json") + ", ";
    const std::string proc = inFile + "процессор № 1 «P»";
    const struct {
        const char* member;
        const char* slip;
        const char* key;
        std::string place;
    } cases[] = {
        {R"("TimeStep":"1")", "1 с", "TimeStep", inFile + "приложение «A»"},
        {R"("CurTime":"-1,5E+3")", "-1,5E+", "CurTime", inFile + "приложение «A»"},
        {R"("ProcPeriod":"0.5")", "O.5", "ProcPeriod", proc},
        {R"("VesCV":"+2")", "2x", "VesCV", proc},
        {R"("xfactor":"2")", "2s", "xfactor", proc + ", раздел \"PVs\", элемент № 1 «v»"},
        {R"("SV":"1.5e-3")", "1.5e-3.", "SV", proc + ", раздел \"PVs\", элемент № 1 «v»"},
        {R"("K":"1 2")", "1 2x", "K", proc + ", раздел \"EFs\", элемент № 1 «E»"},
        {R"("tau":"0,5 -1E-3 ")", "0,5 -1E-3-", "tau", proc + ", раздел \"EFs\", элемент № 1 «E»"},
        {R"("PVOrder":"2 2 ")", "2 2O ", "PVOrder", proc + ", раздел \"EFs\", элемент № 1 «E»"},
        {R"("Kmodel1":"1 2")", "1,2.5", "Kmodel1", proc + ", раздел \"TUNs\", элемент № 1 «T»"},
        {R"("k":"-0.5")", "-O.5", "k", proc + ", раздел \"TUNs\", элемент № 1 «T», \"TF\" (1, 1)"},
        {R"("LeftValue":"10")", "1O", "LeftValue",
         proc + ", раздел \"RuleSets\", элемент № 1 «R», правило № 1, условие № 1"},
        {R"("MaxT":"100")", "1OO", "MaxT", proc + ", раздел \"Trends\", страница № 1, тренд № 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " := " + c.slip);
        std::string text = file1;
        const std::size_t at = text.find(c.member);
        ASSERT_NE(at, std::string::npos);
        text.replace(at, std::string(c.member).size(), "\"" + std::string(c.key) + "\":\"" + c.slip + "\"");
        EXPECT_EQ(loadText(text), -1);
        EXPECT_EQ(file->LastError, c.place + ": значение \"" + c.slip + "\" ключа \"" + c.key +
                                       "\" не число; загрузка отменена");
        EXPECT_EQ(AppCount(), 0);
        EXPECT_EQ(trends.Count(), 0u);
    }
}

// Every integer of every reader (keys, lists, node ids, a variable's rows,
// an older file's formula output) at the ends of its 32 bits loads and saves
// back the same, or is refused naming its key: nothing overflows on the way
// (the sanitizer build runs this too).
TEST_F(AppFileTest, EveryIntegerAtItsEdgesLoadsBackOrIsRefusedNamingItsKey)
{
    using Json = nlohmann::ordered_json;
    // The members holding an integer or a list of them, by their path.
    std::function<void(const Json&, const Json::json_pointer&, std::vector<Json::json_pointer>&)> collect =
        [&](const Json& j, const Json::json_pointer& at, std::vector<Json::json_pointer>& found) {
            if (j.is_string()) {
                const std::string t = j.get<std::string>();
                const bool integers = !t.empty() && t.find_first_not_of("-0123456789 ") == std::string::npos &&
                                      t.find_first_of("0123456789") != std::string::npos;
                if (integers)
                    found.push_back(at);
            } else if (j.is_object()) {
                for (const auto& [key, value] : j.items())
                    collect(value, at / key, found);
            } else if (j.is_array()) {
                for (std::size_t k = 0; k < j.size(); ++k)
                    collect(j[k], at / k, found);
            }
        };
    for (const char* name : {"strict_keys.json", "legacy_v2.json"}) {
        const Json clean = Json::parse(readFile(fixture(name)));
        std::vector<Json::json_pointer> members;
        collect(clean, Json::json_pointer(), members);
        ASSERT_GT(members.size(), 40u) << name;
        for (const auto& at : members)
            for (const char* edge : {"-2147483648", "2147483647"}) {
                const std::string key = at.back();
                SCOPED_TRACE(std::string(name) + at.to_string() + " := " + edge);
                Json broken = clean;
                std::string text = broken[at].get<std::string>();
                const std::size_t first = text.find_first_not_of(' ');
                text.replace(first, text.find(' ', first) - first, edge);
                broken[at] = text;
                const TRoundTrip r = roundTrip(*file, trends, broken.dump(), path("edge.json"));
                if (r.loaded) {
                    EXPECT_EQ(r.firstSave, r.secondSave);
                    EXPECT_EQ(firstDifference(r.first, r.second), "");
                } else {
                    EXPECT_NE(asciiLower(r.error).find("ключа \"" + asciiLower(key) + "\""), std::string::npos)
                        << r.error;
                }
                EXPECT_EQ(AppCount(), 0);
            }
    }
}

// A link or watchdog whose component is not in the application is kept as
// read and named in the load's log.
TEST_F(AppFileTest, ALinkToAMissingComponentIsLogged)
{
    const std::int32_t i = loadText(
        R"({"Name":"A","ID":"1","Version":"3","Procs":[{"Name":"P","Order":"1","PVs":[{"name":"v","Order":"2"}],)"
        R"("Servers":[{"Protocol":"UA","Alias":"S","Links":[{"ns":"2","i":"5","NodeIDType":"0","ComponentOrder":"2",)"
        R"("Attr":"ProcValue","LinkDir":"1"},{"ns":"2","i":"6","NodeIDType":"0","ComponentOrder":"42",)"
        R"("Attr":"ProcValue","LinkDir":"1"}],"WatchDogs":[{"nsInput":"2","iInput":"7","NodeIDTypeVal":"0",)"
        R"("VarOrder":"43"},{"nsInput":"2","iInput":"8","NodeIDTypeVal":"0","VarOrder":"1"}]}],)"
        R"("CrossLinks":[{"ComponentOrder":"2","Attr":"SV","LinkDir":"2","OutProcOrder":"1",)"
        R"("OutOrder":"44","OutAttr":"SV"}]}]})");
    ASSERT_GE(i, 0) << file->LastError;
    TProc& p = AppAt(i).ProcAt(0);
    EXPECT_EQ(p.GetLinkCount(), 3);
    EXPECT_EQ(p.GetWDLinkCount(), 2);
    const std::string proc = "Файл " + path("text.json") + ", процессор № 1 «P»: ";
    const std::vector<std::string> lines = {
        proc + "связь сервера № 1 (тэг \"ns=2;i=6\") атрибута \"ProcValue\" ссылается на Order 42, которого нет в "
               "приложении; проверьте связи",
        proc + "перекрёстная связь атрибута \"SV\" ссылается на Order 44, которого нет в приложении; проверьте связи",
        proc + "сторож сервера № 1 (тэг \"ns=2;i=7\") следит за Order 43, которого нет среди переменных приложения; "
               "проверьте связи",
        // The processor's own Order names no variable.
        proc + "сторож сервера № 1 (тэг \"ns=2;i=8\") следит за Order 1, которого нет среди переменных приложения; "
               "проверьте связи",
    };
    EXPECT_EQ(file->LoadMessages, lines);
    EXPECT_EQ(MissingLinkOrder(p.LinkAt(0)), -1);
    EXPECT_EQ(MissingLinkOrder(p.LinkAt(1)), 42);
    EXPECT_EQ(MissingWatchdogOrder(p.WDLinkAt(0)), 43);
}

// A syntax error says its line and column, and no processor: not even one
// of the file loaded before it.
TEST_F(AppFileTest, ASyntaxErrorNamesItsPlaceAndNoProcessor)
{
    ASSERT_GE(loadText(R"({"Name":"A","ID":"1","Procs":[{"Name":"P"},{"Name":"Q"}]})"), 0);
    EXPECT_LT(loadText("{\"Name\":\"B\",\n\"ID\" \"2\"}"), 0);
    EXPECT_NE(file->LastError.find("в строке 2, столбце"), std::string::npos) << file->LastError;
    EXPECT_EQ(file->LastError.find("процессор"), std::string::npos) << file->LastError;
}

} // namespace
} // namespace mivo::test
