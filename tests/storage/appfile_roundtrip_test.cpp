// Application files that load save and reload to the same bytes and the same
// application; what the reader cannot place it reports in the load's log;
// failed loads name the file and the place.
#include "appfile_roundtrip.h"
#include "storage/appfile_fixture.h"

#include "calc/mcTune.h"
#include "core/mcVar.h"

#include <functional>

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
    EXPECT_TRUE(file->LoadMessages.empty()) << file->LoadMessages.front();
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
         EXPECT_TRUE(logHas(f, "направление 3"));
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
        const char* said;
    } cases[] = {
        {R"({"Procs":[{"Name":"P1"},{"Name":"П2","Servers":[{"Alias":"S"}]}]})",
         "процессор № 2 «П2»: Ошибка чтения параметров сервера! сервер № 1: нет ключа \"Protocol\""},
        {R"({"Procs":[{"Name":"P","Servers":[{"Protocol":"UA"},{"Protocol":"OPC"}]}]})",
         "сервер № 2: неизвестный протокол \"OPC\""},
        {R"({"DBOrder":"abc"})", "Значение \"abc\" ключа \"DBOrder\" не целое число"},
        {R"({"Procs":[{"Name":"P","CrossLinks":[{"ComponentOrder":"x"}]}]})",
         "раздел \"CrossLinks\", связь № 1: Значение \"x\" ключа \"ComponentOrder\" не целое число"},
        {R"({"Procs":[{"Name":"P","Trends":[{"Page":[{"PageNum":"30"}]}]}]})", "раздел \"Trends\""},
        {"{\"Name\":", "текст кончился раньше времени"},
    };
    for (const auto& c : cases) {
        EXPECT_LT(loadText(c.text), 0) << c.text;
        EXPECT_NE(file->LastError.find("Ошибка загрузки файла " + path("text.json")), std::string::npos)
            << file->LastError;
        EXPECT_NE(file->LastError.find(c.said), std::string::npos) << file->LastError;
    }

    // A server or element that fails alone is named in the log, and the rest loads.
    const std::int32_t i = loadText(
        R"({"Procs":[{"Name":"P","PVs":[{"Name":"a","Order":"2"},{"Name":"b","Order":"q"}],)"
        R"("Servers":[{"Protocol":"UA","Alias":"Главный","WatchDogs":[{"VarOrder":"z"}],)"
        R"("Links":[{"ComponentOrder":"2","LinkDir":"1"},{"ComponentOrder":"2","LinkDir":"w"}]}]}]})");
    ASSERT_GE(i, 0) << file->LastError;
    EXPECT_EQ(AppAt(i).ProcAt(0).GetVarCount(), 1);
    EXPECT_EQ(AppAt(i).ProcAt(0).GetLinkCount(), 1);
    EXPECT_TRUE(logHas(*file, "Файл " + path("text.json") + ", процессор № 1 «P»: раздел \"PVs\", элемент № 2"));
    EXPECT_TRUE(logHas(*file, "сервер № 1 «Главный», связь № 2 не прочитана: Значение \"w\" ключа \"LinkDir\""));
    EXPECT_TRUE(logHas(*file, "сервер № 1 «Главный», сторож № 1 не прочитан"));
}

} // namespace
} // namespace mivo::test
