// Pictures of the main window's pages for a person to look at, with an
// application running against a plant: set MIVO_WINDOW_SHOTS to a folder and
// MIVO_SHOT_APP to the application file (its servers must be reachable),
// and run under a display of the size to look at.
#include "desk_fixture.h"
#include "gui_app.h"

#include "core/mcApp.h"
#include "core/mcProc.h"
#include "core/mcVS.h"
#include "core/mcVar.h"
#include "ui/widgets/StringGridBox.h"
#include "storage/classPage.h"
#include "ui/trends/FormEditPage.h"
#include "ui/trends/TrendsView.h"
#include "ui/classMivoAppLCL.h"
#include "ui/mainform.h"
#include "ui/pages/pageComponents.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QListWidget>
#include <QScreen>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cstdlib>

namespace mivo::test {
namespace {

TEST(WindowShots, PagesOfARunningApplication)
{
    // Without both folder and application file the test skips rather than fails.
    const char* dir = std::getenv("MIVO_WINDOW_SHOTS");
    const char* file = std::getenv("MIVO_SHOT_APP");
    if (!dir || !file)
        GTEST_SKIP() << "MIVO_WINDOW_SHOTS and MIVO_SHOT_APP not set";
    const char* secondsText = std::getenv("MIVO_SHOT_SECONDS");
    // The settling wait defaults to 60 s; a non-numeric MIVO_SHOT_SECONDS gives 0 through atoi.
    const int seconds = secondsText ? std::atoi(secondsText) : 60;
    guiApp();
    // Runtime is reset both before and after, so shared state from this run does not reach other
    // tests.
    resetRuntime();
    const std::string folder = makeTempFolder();
    // The dialog hook is replaced for the run and cleared once the window is gone, so no dialog
    // waits for a person.
    TMivoAppLCL::DialogHook() = [](const TDeskShown&) { return true; };
    {
        // The window lives in this inner scope so it is destroyed before the hook is cleared and
        // the folder removed.
        TMivoMain window(folder);
        // The whole screen, as maximised (a bare X server has no window manager to do it).
        window.setGeometry(QGuiApplication::primaryScreen()->availableGeometry());
        window.show();
        window.Manager().Users.CurrentUserIndex = 1;
        ASSERT_TRUE(window.Manager().LoadCommand(file));
        // The loaded application is taken as the first one registered.
        TApp& app = AppAt(0);
        // Active by way of Standby, as the operator would.
        for (std::uint8_t mode : {cmStandby, cmActive}) {
            // Each pass sets the application's mode, waits 2.5 s, sets all variables and variable
            // sets active and each processor to the pass's mode, then waits again.
            app.SetReqMode(mode);
            QTest::qWait(2500);
            for (auto& p : app.Procs) {
                for (int i = 0; i < p->GetVarCount(); ++i)
                    p->VarAt(i).SetReqMode(cmActive);
                for (int i = 0; i < p->GetVarSetCount(); ++i)
                    p->VarSetAt(i).SetReqMode(cmActive);
                p->SetReqMode(mode);
            }
            QTest::qWait(2500);
        }
        QTest::qWait(seconds * 1000);
        // Each picture waits three times 400 ms, letting events and painting run, then grabs the
        // window into dir/name.png.
        const auto shot = [&](const char* name) {
            for (int i = 0; i < 3; ++i)
                QTest::qWait(400);
            window.grab().save(QString(dir) + "/" + name + ".png");
        };
        TProc& proc = app.ProcAt(0);
        window.ShowMainPage(pgApps);
        shot("01_apps");
        window.ShowApp(&app);
        shot("02_app");
        window.ShowProc(&proc);
        shot("03_proc_sets");
        // Names are indexed by tab number; tab 0 was shot just above, so the loop starts at 1, and
        // the array must hold ptCount names.
        const char* tabs[] = {"03_proc_sets", "04_proc_formulas", "05_proc_tune", "06_proc_watchdogs",
                              "07_proc_servers", "08_proc_trends", "09_proc_diag"};
        for (int t = 1; t < ptCount; ++t) {
            window.PageProcSB[static_cast<std::size_t>(t)]->click();
            shot(tabs[t]);
        }
        // The server-links picture is taken only when the tab page really is a servers page and
        // the processor has servers.
        if (auto* servers = dynamic_cast<TServersPage*>(window.ProcTabObject(ptServers)); servers &&
                                                                                           proc.GetServerCount() > 0) {
            window.PageProcSB[ptServers]->click();
            servers->ListBoxServers->setCurrentRow(1);
            servers->SelectServerFromList();
            shot("07_proc_server_links");
        }
        // The trend page editor at its own size, a row selected.
        if (proc.GetVarCount() > 0) {
            // A fresh page is edited with up to three graphs, one for each of the first
            // components, each with the "ProcValue" attribute.
            TPage target(&proc);
            TFormEditsPage editor(&window);
            editor.Prepare(&proc, &target, "Страница №1");
            editor.SpeedButtonAdd->setChecked(true);
            for (int i = 0; i < 3 && i < editor.AddTab.Component->count(); ++i) {
                editor.AddTab.Component->setCurrentIndex(i);
                editor.AddTab.Attr->setCurrentIndex(editor.AddTab.Attr->findText("ProcValue"));
                editor.AddGraph();
            }
            editor.SelectRow(1);
            editor.RefreshGraphsGrid();
            editor.show();
            // The editor is a separate window, so it is grabbed itself after the same three waits.
            for (int i = 0; i < 3; ++i)
                QTest::qWait(400);
            editor.grab().save(QString(dir) + "/08b_trend_page_editor.png");
        }
        window.PageProcSB[ptVarSets]->click();
        if (proc.GetVarSetCount() > 0) {
            TVarSet& vs = proc.VarSetAt(0);
            window.ShowVarSet(&vs);
            auto* page = dynamic_cast<TVarSetPage*>(window.MainPageObject(pgVarSet));
            shot("10_vs_control");
            // The side panel open takes width from the grids.
            page->PanelSB->Toggle(1);
            shot("10b_vs_control_panel_open");
            page->PanelSB->Toggle(2);
            page->ShowVarSetView(1);
            shot("11_vs_calc");
            page->SetTuning(true);
            shot("12_vs_calc_tuning");
            page->SetTuning(false);
            page->ShowVarSetView(2);
            shot("13_vs_uv");
            page->ShowVarSetView(0);
            // The first control MV row's object is taken as a variable; with no such row the cast
            // gives null and the picture is skipped.
            if (auto* v = static_cast<TVar*>(page->Grid(pages::TVSGrid::ControlMV)->RowObject(1))) {
                window.ShowVarSetVar(v, &vs);
                shot("14_pv");
            }
        }
        if (proc.GetEFCount() > 0) {
            window.ShowFormula(&proc.EFAt(0));
            shot("15_formula");
        }
        if (proc.GetRuleSetCount() > 0) {
            window.ShowRuleSet(&proc.RuleSetAt(0));
            shot("16_rules");
        }
        if (proc.GetScriptCount() > 0) {
            window.ShowScript(&proc.ScriptAt(0));
            shot("17_script");
        }
        window.ShowMainPage(pgLog);
        shot("18_log");
        // The processor header in a smaller window with a long status.
        window.setWindowState(Qt::WindowNoState);
        // The window leaves its full-screen geometry for 1100×700, then the processor header is
        // redrawn after its status is set by hand.
        window.resize(1100, 700);
        window.ShowProc(&proc);
        proc.Status = 5;
        window.UpdateProcHeader();
        shot("19_proc_header_small");
    }
    TMivoAppLCL::DialogHook() = nullptr;
    resetRuntime();
    // An error_code is passed so a failed removal of the temp folder does not throw.
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}

} // namespace
} // namespace mivo::test
