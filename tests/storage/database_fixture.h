#pragma once
// A store on a file in a fresh temporary folder, a fixed clock, a recorded
// log, and a small application to register and write.
#include "calc/mcRules.h"
#include "calc/mcScript.h"
#include "core/mcApp.h"
#include "core/mcCreate.h"
#include "core/mcEF.h"
#include "core/mcProc.h"
#include "core/mcVS.h"
#include "core/mcVar.h"
#include "storage/moduleDatabase.h"
#include "storage/uDatabase.h"
#include "storage/uSqlite.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace mivo::test {

// 2026-03-01 12:00:00 as TDateTime.
constexpr TDateTime kNoon = 46082.5;
constexpr TDateTime kSecond = 1.0 / 86400.0;

class DatabaseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetRuntime();
        char templ[] = "/tmp/mivo-db-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        root = templ;
        folder = root + "/data/";
        runtime().now = [this] { return clock; };
        runtime().addLog = [this](const std::string& line) { log.push_back(line); };
    }
    void TearDown() override
    {
        db.reset();
        resetRuntime();
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }

    TMivoDatabase& open()
    {
        db.reset();
        db = std::make_unique<TMivoDatabase>(folder);
        return *db;
    }
    std::string path() const { return folder + "localStorage.db"; }

    // A second connection on the same file, as another reader would have.
    std::string scalar(const std::string& sql)
    {
        sql::Connection c(path(), false);
        return c.scalarText(sql);
    }
    int count(const std::string& sql) { return std::stoi(scalar(sql)); }
    // Every list row of the store's file (or another), table by table.
    std::string registry(const std::string& file = {})
    {
        sql::Connection c(file.empty() ? path() : file, false);
        std::string out;
        for (const TTableDef& t : SchemaTables()) {
            if (t.Columns.front().Name == "Times")
                continue;
            std::string cols;
            for (const TColumnDef& c : t.Columns)
                cols += std::string(cols.empty() ? "" : " || ':' || ") + "\"" + std::string(c.Name) + "\"";
            out += std::string(t.Name) + ": " +
                   c.scalarText("SELECT group_concat(r, ', ') FROM (SELECT " + cols + " AS r FROM \"" +
                                std::string(t.Name) + "\" ORDER BY 1);") +
                   "\n";
        }
        return out;
    }
    // History rows of the component's id in its table.
    int rowsOf(const std::string& table, std::int32_t id)
    {
        return count("SELECT count(*) FROM \"" + table + "\" WHERE ID=" + std::to_string(id) + ";");
    }
    // History rows that carry an id of one of the application's components.
    int rowsOfApp(const TApp& app)
    {
        int n = rowsOf("App", app.DBOrder);
        for (const auto& p : app.Procs) {
            n += rowsOf("Proc", p->DBOrder);
            for (const auto& v : p->Vars)
                n += rowsOf("PV", v->DBOrder);
            for (const auto& s : p->VarSets)
                n += rowsOf("VS", s->DBOrder);
            for (const auto& f : p->EFs)
                n += rowsOf("EF", f->DBOrder);
            for (const auto& r : p->RuleSets) {
                n += rowsOf("RS", r->DBOrder);
                for (const auto& u : r->Rules)
                    n += rowsOf("Rule", u->ID);
            }
            for (const auto& c : p->Scripts)
                n += rowsOf("Script", c->DBOrder);
        }
        return n;
    }

    // Application "Установка": processor "P1" (procid 7) with variables
    // A, B, C, set "S" of A and C, formula "F" computing C, rule set "R"
    // with rules "r1" and "r2", script "Sc".
    static std::unique_ptr<TApp> makeApp(const std::string& name = "Установка")
    {
        auto app = std::make_unique<TApp>();
        app->SetName(name);
        app->appid = 3;
        TProc& p = app->AddNewProcessor();
        p.SetName("P1");
        p.procid = 7;
        for (const char* n : {"A", "B", "C"})
            p.AddRegisteredComponent(ctVar)->SetName(n);
        auto* s = static_cast<TVarSet*>(p.AddRegisteredComponent(ctVarSet));
        s->SetName("S");
        s->AddMember(0);
        s->AddMember(2);
        auto* f = static_cast<TEF*>(p.AddRegisteredComponent(ctEF));
        f->SetName("F");
        f->outputorder = p.Vars[2]->Order;
        auto* r = static_cast<TRuleSet*>(p.AddRegisteredComponent(ctRuleSet));
        r->SetName("R");
        r->RuleAt(r->AddRule()).SetName("r1");
        r->RuleAt(r->AddRule()).SetName("r2");
        p.AddRegisteredComponent(ctScript)->SetName("Sc");
        return app;
    }

    // The application put in the runtime's list, as a load puts it: a store
    // made anew under the program registers the applications of that list.
    static TApp& loaded(std::unique_ptr<TApp> app)
    {
        runtime().Apps.push_back(std::move(app));
        return *runtime().Apps.back();
    }

    std::string root;
    std::string folder;
    TDateTime clock = kNoon;
    std::vector<std::string> log;
    std::unique_ptr<TMivoDatabase> db;
};

// The small application registered in a fresh store; proc is its processor.
class RegisteredAppTest : public DatabaseTest {
protected:
    void SetUp() override
    {
        DatabaseTest::SetUp();
        app = makeApp();
        open().RegisterApp(*app);
        proc = app->Procs[0].get();
    }

    std::unique_ptr<TApp> app;
    TProc* proc = nullptr;
};

} // namespace mivo::test
