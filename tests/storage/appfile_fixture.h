/*
 * Test fixture for application files: each test gets a reset runtime with the attribute tables
 * loaded and a clock frozen at FixedNow, a temporary folder of its own, a trend list and a file
 * object bound to that list. SetUp and TearDown bracket every test: the runtime is reset on both
 * ends, and the file object is destroyed before the trends it refers to are cleared. buildFull
 * fills a global application with values that stress saving: Cyrillic and quoted names,
 * backslashes, tiny and repeating fractions, the upper half of UInt32, a matrix with a gap and
 * sparse trend pages.
 */
#pragma once
// Application-file tests: a runtime with the attribute tables and a fixed
// clock, a trend list, a temporary folder, and a full application built in
// memory with every section of the file.
#include "attrTables.h"
#include "calc/mcRules.h"
#include "calc/mcScript.h"
#include "calc/mcTune.h"
#include "calc/uExpr.h"
#include "core/mcApp.h"
#include "core/mcCreate.h"
#include "core/mcEF.h"
#include "core/mcProc.h"
#include "core/mcVS.h"
#include "core/mcVar.h"
#include "plant/mcLink.h"
#include "plant/mcServer.h"
#include "plant/mcServerDA.h"
#include "storage/classTrend.h"
#include "storage/classTrends.h"
#include "storage/uFileC.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <unistd.h>

namespace mivo::test {

// 14.12.2026 10:30:00 as days since 1899-12-30.
constexpr TDateTime FixedNow = 46370.4375;

// Reads the whole file as bytes; when the file cannot be opened the stream gives an empty range,
// so the result is an empty string.
inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces any earlier content; binary mode keeps line endings exactly as given.
inline void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline std::string fixture(const std::string& name) { return std::string(MIVO_FIXTURES_DIR) + "/appfile/" + name; }

class AppFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The reset comes first so nothing from an earlier test is left in the tables or the
        // clock.
        resetRuntime();
        runtime().now = [] { return FixedNow; };
        LoadTables();
        std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Names of parameterized tests contain '/', which would make a nested folder, so each one
        // becomes '_'.
        for (char& c : test)
            if (c == '/')
                c = '_';
        // The process id keeps test programs running side by side from sharing a folder.
        dir = std::filesystem::temp_directory_path() / ("mivo-appfile-" + std::to_string(::getpid()) + "-" + test);
        // Clears anything left by an aborted earlier run with the same id and name.
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        file = std::make_unique<TMivoAppFileC>(trends);
    }
    void TearDown() override
    {
        // The file object holds the trend list, so it goes before the list is cleared.
        file.reset();
        trends.Clear();
        resetRuntime();
        std::filesystem::remove_all(dir);
    }

    std::string path(const std::string& name) const { return (dir / name).string(); }

    // Loads, asserting success; the loaded application.
    TApp& load(const std::string& name)
    {
        // LoadFromFile returns the application's index, negative on failure with the reason in
        // LastError; the throw ends the test rather than passing a negative index to AppAt.
        const std::int32_t i = file->LoadFromFile(name);
        EXPECT_GE(i, 0) << name << ": " << file->LastError;
        if (i < 0)
            throw std::runtime_error("load failed: " + file->LastError);
        return AppAt(i);
    }
    // Loads from memory as if from text.json in the test folder and returns the raw index, so
    // tests can also check failing loads.
    std::int32_t loadText(const std::string& text) { return file->LoadFromText(text, path("text.json")); }

    TVar& addVar(TProc& p, const std::string& name, TVarRole role)
    {
        // The component is created from its kind code; the cast relies on ctVar producing a TVar.
        auto& v = static_cast<TVar&>(*p.AddRegisteredComponent(ctVar));
        v.SetName(name);
        v.role = role;
        return v;
    }

    // The full application: two processors, every section, servers of both
    // kinds, links, a cross link, watchdogs, a configuration with several
    // cell kinds, rules, a script and trends on several pages.
    TApp& buildFull()
    {
        // Values such as 1234.5678, 1e-7 and 1.0/3.0 below must keep their digits through a save
        // and a load.
        TApp& app = AppAt(AddApp());
        app.SetName("Установка \"АВТ-6\"");
        app.SetComment("Блок Стабилизации, \\ тест");
        app.appid = 17;
        app.TimeStep = 0.5;
        app.TimeCounter = 1234.5678;
        app.TimeSave = 1e-7;
        app.CurTime = 46370.25;
        app.TimeUnit = "сек";
        app.SimMode = false;
        app.packetgo = true;
        app.ScenarioFileName = "scen/Сценарий 1.txt";

        TProc& p = app.AddProcessor();
        // AssignOrder gives the processor the Order that the cross link and watchdogs further down
        // refer to.
        app.AssignOrder(p);
        p.SetName("Колонна К-1");
        p.SetComment("Основной");
        p.procid = 3;
        p.procperiod = 0.5;
        p.vescv = 12.25;
        p.penalty = 7.125;
        p.initinnotozero = false;
        p.recalcon = true;
        p.opcrefresh = true;
        p.controlmode = 1;
        p.vsid = 0;
        p.alivetime = 30;
        p.MVindex = 2;
        p.CurMVN = 2;

        TVar& cv1 = addVar(p, "Т_верха", vrCV);
        cv1.procvalue = 1234.5678;
        cv1.sv = 1e-7;
        cv1.unitstr = "°C";
        TVar& cv2 = addVar(p, "Давление", vrCV);
        cv2.procvalue = -0.1;
        cv2.SetAttr("comment", "Комментарий с \"кавычками\" и CAPITALS");
        TVar& mv1 = addVar(p, "Расход_1", vrMV);
        mv1.procvalue = 55.5;
        mv1.maxmoveup = 2.5;
        TVar& mv2 = addVar(p, "Расход_2", vrMV);
        mv2.procvalue = 1.0 / 3.0;
        TVar& dv = addVar(p, "Сырьё", vrDV);
        dv.procvalue = 250;
        TVar& uv = addVar(p, "Расчёт", vrUV);
        uv.io = 5;
        uv.labtime = "01.02.2026 10:00:00";

        auto& vs = static_cast<TVarSet&>(*p.AddRegisteredComponent(ctVarSet));
        vs.SetName("Набор 1");
        // Members are variable indices 0 to 4: both CVs, both MVs and the DV, leaving out the UV;
        // member 2, the first MV, is marked essential.
        for (std::int32_t i = 0; i < 5; ++i)
            vs.AddMember(i);
        vs.SetEssential(2, true);
        vs.vsessential = 1;
        vs.kpivs = 0.75;

        auto& ef = static_cast<TEF&>(*p.AddRegisteredComponent(ctEF));
        ef.SetName("Оценка");
        ef.pvnum = 3;
        // Entries are 1-based: k = 1, 2, 3 map to variable indices 0, 1 and 4, so the third input
        // is the DV; each order is copied from its variable so that id and order agree, and gains
        // run 0.100000001, 0.200000001, 0.300000001.
        for (std::int32_t k = 1; k <= 3; ++k) {
            const std::int32_t idx = k == 3 ? 4 : k - 1;
            ef.pvid[k] = idx;
            ef.pvorder[k] = p.VarAt(idx).Order;
            ef.k[k] = 0.1 * k + 1e-9;
            ef.tau[k] = k * 1.5;
            ef.ctrl[k] = k % 2;
        }
        ef.attr[2] = "SV";
        ef.c = 1234.5678;
        // Index 5 is the UV, matching the order set next.
        ef.outputid = 5;
        ef.outputorder = uv.Order;
        ef.optimizationdirect = 2;
        auto& ef2 = static_cast<TEF&>(*p.AddRegisteredComponent(ctEF));
        ef2.SetName("Выражение");
        ef2.EFtyp = 2;
        ef2.expression->Source = "Расчёт = Т_верха * 2 + Давление";

        auto& t = static_cast<TTune&>(*p.AddRegisteredComponent(ctTune));
        t.SetName("Модель");
        // The kinds table below is 3 by 2, so the set bound here must give HVN of at most 3 and
        // VVN of at most 2.
        t.BindToVarSet(0);
        t.IRegulatorOn = true;
        const std::int32_t kinds[3][2] = {{etfLinear, etfTF}, {etfFunction, etfNone}, {etfEqual, etfLinear}};
        for (std::int32_t i = 1; i <= t.HVN; ++i)
            for (std::int32_t j = 1; j <= t.VVN; ++j) {
                const std::int32_t kind = kinds[i - 1][j - 1];
                // Cell (2,2) is left out, so the saved matrix has a gap.
                if (kind == etfNone)
                    continue;
                t.CreateCell(i, j);
                // Ctrl is 2 only for cell (3,2) and 1 for every other created cell.
                t.Ctrl[i][j] = (i == 3 && j == 2) ? 2 : 1;
                TETF& c = *t.Cells[i][j];
                c.ETFtyp = kind;
                c.inputOrder = t.HVOrder[i];
                c.OutputOrder = t.VVOrder[j];
                c.inputID = t.HVID[i];
                c.outputID = t.VVID[j];
                // For example, cell (3,2) gets 0.5*3 + 0.125*2 = 1.75, and Kmodel holds the same
                // gain.
                c.k = 0.5 * i + 0.125 * j;
                c.timeDelay = 2;
                if (kind == etfTF) {
                    c.num = "1";
                    c.denum = "10 1";
                    c.initial = "0.5";
                }
                if (kind == etfFunction) {
                    c.KFunction = true;
                    c.Expr->Source = "Расход_2 * 0.25";
                }
                t.Kmodel[i][j] = c.k;
            }
        t.K0[1] = 0.3;
        t.KK[2] = 1.75;
        t.T[1] = 4;
        t.MVTF[1]->timeDelay = 3;

        auto& rs = static_cast<TRuleSet&>(*p.AddRegisteredComponent(ctRuleSet));
        rs.SetName("Правила");
        rs.SetReqMode(cmActive);
        TRule& r = rs.RuleAt(rs.AddRule());
        r.SetName("Если горячо");
        r.SetComment("охладить");
        r.Pulse = true;
        r.Delay = 3;
        r.MaxEventCount = 5;
        TTerm& c1 = r.AddCondition();
        c1.Sign = tsGreater;
        c1.TermTyp = ttTerm;
        c1.Left.Typ = tvVar;
        // ID is the variable's index in this processor (0 is cv1, and 2 at the action is mv1),
        // while Order is the variable's Order.
        c1.Left.ID = 0;
        c1.Left.Order = cv1.Order;
        c1.Left.Attr = "ProcValue";
        c1.Right.Typ = tvNumber;
        c1.Right.Value = 150.25;
        TTerm& a1 = r.AddAction();
        a1.Sign = tsAssign;
        a1.Left.Typ = tvVar;
        a1.Left.ID = 2;
        a1.Left.Order = mv1.Order;
        a1.Left.Attr = "SV";
        a1.Right.Value = 1e-7;
        TRule& r2 = rs.RuleAt(rs.AddRule());
        r2.SetName("Пустое");
        r2.Active = 1;

        auto& sc = static_cast<TScript&>(*p.AddRegisteredComponent(ctScript));
        sc.SetName("Скрипт");
        sc.ScriptRunMemoOn = false;
        // Names in a script are Latin: the Cyrillic ones of this processor are out of its reach.
        sc.Source = {"% \"комментарий\": счётчик циклов", "", "n=n+1"};

        // AddServer returns the index that the links below pass to SetServerID.
        const std::int32_t ua = p.AddServer(skUA);
        TOPCServer& sua = p.ServerAt(ua);
        sua.SetName("Сервер UA");
        sua.SetEndpoint("opc.tcp://127.0.0.1:48400");
        sua.SetDecSeparator('.');
        const std::int32_t da = p.AddServer(skDA);
        auto& sda = static_cast<TDAServer&>(p.ServerAt(da));
        sda.SetName("Сервер DA");
        sda.ProgID = "Matrikon.OPC.Simulation.1";
        sda.Host = "127.0.0.1";
        sda.SetDateFormat("yyyy-MM-dd");

        auto link = [&](std::int32_t server, const TVar& v, const std::string& attr, std::uint8_t dir,
                        const std::string& node) -> TMivoLink& {
            TMivoLink& l = p.AddLink();
            l.SetServerID(server);
            l.SetComponentType(ctVar);
            l.SetComponentOrder(v.Order);
            l.SetAttr(attr);
            l.SetLinkDir(dir);
            // Links to the UA server take a parsed node id; the other server keeps the tag as
            // plain text.
            if (server == ua)
                l.ParseNodeId(node);
            else
                l.SetTag(node);
            return l;
        };
        link(ua, cv1, "ProcValue", ldRead, "ns=2;i=1001");
        link(ua, mv1, "ProcValue", ldRead, "ns=2;s=Колонна.Расход 1");
        TMivoLink& w = link(ua, mv1, "SV", ldWrite, "ns=3;i=2000");
        w.ControlLink = true;
        // The cast stores 4000000000 as -294967296 in the signed field, so only the bit pattern
        // carries the unsigned value.
        w.i = static_cast<std::int32_t>(4000000000u); // upper half of UInt32
        link(da, cv2, "ProcValue", ldRead, "Random.Real8");

        // The watchdog link belongs to mv1 and reads its value and request mode from two UA nodes,
        // one numeric and one string id.
        TWDLink& wd = p.AddWDLink();
        wd.SetServerID(ua);
        wd.SetVarOrder(mv1.Order);
        wd.Action = 1;
        wd.ValueLink.ParseNodeId("ns=2;i=501");
        wd.ReqModeLink.ParseNodeId("ns=2;s=ReqMode.MV1");
        p.WDProc->SetServerID(ua);
        p.WDProc->IsAliveLink.ParseNodeId("ns=2;i=10");
        p.WDProc->HeIsAliveLink.ParseNodeId("ns=2;i=11");

        TProc& p2 = app.AddProcessor();
        app.AssignOrder(p2);
        p2.SetName("Печь П-1");
        p2.procperiod = 2;
        TVar& t2 = addVar(p2, "Т_печи", vrCV);
        t2.procvalue = 812.125;
        auto& sc2 = static_cast<TScript&>(*p2.AddRegisteredComponent(ctScript));
        sc2.SetName("Второй");
        sc2.Source = {"y := 1;"};
        // The cross link has no server; through the first processor's order and cv1's order it
        // points at cv1's ProcValue for t2's SV.
        TMivoLink& cross = p2.AddLink();
        cross.SetComponentType(ctVar);
        cross.SetComponentOrder(t2.Order);
        cross.SetAttr("SV");
        cross.SetLinkDir(ldCross);
        cross.SetOutProcOrder(p.Order);
        cross.OutOrder = cv1.Order;
        cross.OutAttr = "ProcValue";
        // Each processor's watchdog is given that processor's order once both processors exist.
        p.WDProc->SetProcOrder(p.Order);
        p2.WDProc->SetProcOrder(p2.Order);

        TTrends& tr = trends.AddTrends(&p);
        tr.SetCurPageIndex(5);
        // Pages fill only slots 2 and 5, with widths 0.25 and 1/24; the current page index set
        // above points at slot 5.
        for (std::int32_t slot : {2, 5}) {
            auto page = std::make_unique<TPage>(&p);
            page->SetWidth(slot == 2 ? 0.25 : 1.0 / 24.0);
            page->SetEndTime(FixedNow - 0.5);
            for (const TVar* v : {&cv1, &mv1}) {
                auto trend = std::make_unique<TTrend>(&p, -100.0, 100.0);
                trend->Component = const_cast<TVar*>(v);
                trend->Attr = "ProcValue";
                trend->UnitOfMeas = "т/ч";
                trend->Comments = "тренд " + v->Name;
                // The trend's name is the variable name plus ".ProcValue".
                trend->SetName(v->Name + ".ProcValue");
                trend->Color = 0x00FF8040;
                trend->SetScale(-12.5, 1234.5678);
                page->AddTrend(trend);
            }
            // Index 1 selects the second trend on the page, the one for mv1.
            page->SetSelectedTrend(1);
            tr.SetPage(slot, std::move(page));
        }
        tr.PageAt(5)->RunTimeMode = true;
        auto empty = std::make_unique<TPage>(&p);
        tr.SetPage(7, std::move(empty)); // a page without trends is not written
        // The second processor gets a trend set with no pages.
        trends.AddTrends(&p2);
        return app;
    }

    std::filesystem::path dir;
    TTrendsList trends;
    std::unique_ptr<TMivoAppFileC> file;
};

} // namespace mivo::test
