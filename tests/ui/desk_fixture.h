#pragma once
// A manager without a display over a database in a fresh temporary folder,
// with a clock the test moves one second per tick.
#include "calc/mcTune.h"
#include "core/mcApp.h"
#include "core/mcCreate.h"
#include "core/mcProc.h"
#include "core/mcVS.h"
#include "core/mcVar.h"
#include "storage/uDatabase.h"
#include "ui/model/classMivoApp.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace mivo::test {

inline std::string makeTempFolder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "mivo-desk-XXXXXX").string();
    const char* made = mkdtemp(pattern.data());
    return made ? std::string(made) + "/" : std::string();
}

class DeskFixture {
protected:
    void startDesk()
    {
        ASSERT_NO_FATAL_FAILURE(prepareDesk());
        manager = std::make_unique<TMivoApp>(folder);
    }

    // All but the manager: the folder, a pause that does not sleep and the clock.
    void prepareDesk()
    {
        folder = makeTempFolder();
        ASSERT_FALSE(folder.empty());
        runtime().pause = [](int) {};
        clock = 46000.5; // 2025-12-09 12:00
        runtime().now = [this] { return clock; };
    }

    void stopDesk()
    {
        // The manager goes before the applications, as at exit.
        manager.reset();
        resetRuntime();
        std::error_code ec;
        if (!folder.empty())
            std::filesystem::remove_all(folder, ec);
    }

    void tick()
    {
        clock += 1.0 / 86400.0;
        manager->TimerTick();
    }

    // Rows of a history table for one database id, once the store has
    // written what it holds.
    int rows(const std::string& table, std::int32_t id) const
    {
        manager->Database->WriteHeldHistory();
        sqlite3* db = nullptr;
        int n = -1;
        if (sqlite3_open_v2(manager->Database->Path().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* st = nullptr;
            const std::string q = "SELECT COUNT(*) FROM " + table + " WHERE ID=?";
            if (sqlite3_prepare_v2(db, q.c_str(), -1, &st, nullptr) == SQLITE_OK) {
                sqlite3_bind_int(st, 1, id);
                if (sqlite3_step(st) == SQLITE_ROW)
                    n = sqlite3_column_int(st, 0);
            }
            sqlite3_finalize(st);
        }
        sqlite3_close_v2(db);
        return n;
    }

    // Registered variables of those names in the processor, in that order.
    static std::vector<TVar*> addVars(TProc& proc, std::initializer_list<const char*> names)
    {
        std::vector<TVar*> out;
        for (const char* name : names) {
            auto* v = static_cast<TVar*>(proc.AddRegisteredComponent(ctVar));
            v->SetName(name);
            out.push_back(v);
        }
        return out;
    }

    // A registered application with one processor, as a load leaves it.
    TApp& addApp(const std::string& name)
    {
        TApp& app = AppAt(AddAppWithProcessor());
        app.SetName(name);
        app.ProcAt(0).SetName(name + " P1");
        EXPECT_TRUE(manager->FinishLoad(app));
        return app;
    }

    // A cell of the first processor's configuration whose denominator is no
    // number list: preparing the processors raises; the message it gives.
    static std::string breakPreparation(TApp& app)
    {
        TProc& p = app.ProcAt(0);
        TTune& t = p.TuneAt(0);
        const TVar& v = static_cast<TVar&>(*p.AddRegisteredComponent(ctVar));
        t.HVN = 1;
        t.VVN = 1;
        t.HVOrder[1] = t.VVOrder[1] = v.Order;
        t.AssociatedVSOrder = p.VarSetAt(0).Order;
        t.Ctrl[1][1] = 1;
        t.CreateCell(1, 1);
        t.Cells[1][1]->ETFtyp = etfTF;
        t.Cells[1][1]->denum = "1e";
        std::string message;
        try {
            app.PrepareProcessors();
        } catch (const std::exception& e) {
            message = e.what();
        }
        app.StructureChanged = true;
        return message;
    }

    std::string folder;
    TDateTime clock = 0.0;
    std::unique_ptr<TMivoApp> manager;
};

} // namespace mivo::test
