// Closing the program while an archive export runs in the window's events:
// the real main window offscreen, closed as the system closes it (through
// its native window) and as a menu does, with the progress window on show.
// The reason shows in a box that the export goes on behind.
#include "desk_fixture.h"
#include "gui_app.h"

#include "core/mcProc.h"
#include "storage/uDatabase.h"
#include "storage/uExportArchive.h"
#include "storage/uSqlite.h"
#include "ui/classMivoAppLCL.h"
#include "ui/dialogs/FormExportDatabaseCsv.h"
#include "ui/mainform.h"

#include <QApplication>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QWindow>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace mivo::test {
namespace {

namespace fs = std::filesystem;

const std::string kRefused =
    "Идет выгрузка архива. Дождитесь ее окончания или нажмите \"Отмена\", затем закройте программу.";

class CloseDuringExport : public ::testing::Test {
protected:
    void SetUp() override
    {
        guiApp();
        resetRuntime();
        folder = makeTempFolder();
        TMivoAppLCL::DialogHook() = [this](const TDeskShown& s) {
            shown.push_back(s.Text);
            return true;
        };
        window = std::make_unique<TMivoMain>(folder);
        window->show();
        app = std::make_unique<TApp>();
        app->SetName("Установка");
        proc = &app->AddNewProcessor();
        proc->SetName("P1");
        proc->AddRegisteredComponent(ctVar)->SetName("A");
        proc->AddRegisteredComponent(ctVar)->SetName("B");
        TMivoDatabase& db = *window->Manager().Database;
        db.RegisterApp(*app);
        db.Connection().exec("WITH RECURSIVE t(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM t WHERE i < 99999) "
                             "INSERT INTO PV (Times, ID, ProcValue) SELECT strftime('%Y-%m-%d %H:%M:%S', "
                             "'2026-03-02 00:00:00', '+' || (i / 2) || ' seconds'), 1 + i % 2, i FROM t;");
        std::ofstream(folder + "M.msk") << "PV\n1\nProcValue\n";
        request.TargetFile = folder + "arch.csv";
        request.MaskFile = folder + "M.msk";
        std::ofstream(request.TargetFile) << "old";
    }
    void TearDown() override
    {
        window.reset();
        app.reset();
        TMivoAppLCL::DialogHook() = nullptr;
        std::error_code ec;
        fs::remove_all(folder, ec);
        resetRuntime();
    }

    // At the timer's second pass within the export: the progress window on
    // show, then the given action; at every later pass, then.
    bool exportWith(const std::function<void(QProgressDialog&)>& meanwhile,
                    const std::function<void(QProgressDialog&)>& then = {})
    {
        int passes = 0;
        QTimer timer;
        timer.setInterval(0);
        QObject::connect(&timer, &QTimer::timeout, [&] {
            if (++passes < 2 || (passes > 2 && !then))
                return;
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* d = qobject_cast<QProgressDialog*>(w)) {
                    if (passes > 2) {
                        then(*d);
                        continue;
                    }
                    d->show();
                    meanwhile(*d);
                }
        });
        timer.start();
        // Only so that a box that held the export up cannot hang the test.
        QTimer watchdog;
        QObject::connect(&watchdog, &QTimer::timeout, [&] {
            for (QMessageBox* box : refusals()) {
                answered = true;
                box->accept();
            }
        });
        watchdog.start(20000);
        const bool done = ExportArchiveReported(window.get(), *window->Manager().Database, *proc, request);
        EXPECT_GE(passes, 2) << "the export ended before the events ran";
        return done;
    }

    // The boxes on show that tell why the window stays.
    static std::vector<QMessageBox*> refusals()
    {
        std::vector<QMessageBox*> boxes;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible() && b->text().toStdString() == kRefused)
                boxes.push_back(b);
        return boxes;
    }

    // The system's close asks as always and, answered, ends the window.
    void expectCloseEndsTheWindow()
    {
        shown.clear();
        window->windowHandle()->close();
        EXPECT_FALSE(window->isVisible());
        EXPECT_EQ(shown, std::vector<std::string>{"Закрыть программу?"});
    }

    // No temporary, backup, journal or lock file of the export is left.
    void expectNoLeftovers()
    {
        for (auto& e : fs::directory_iterator(folder)) {
            EXPECT_EQ(e.path().filename().string().find("arch.csv."), std::string::npos) << e.path();
            EXPECT_EQ(e.path().filename().string().find(".mivo-"), std::string::npos) << e.path();
        }
    }

    std::string text(const std::string& path)
    {
        std::ifstream f(path, std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }

    std::string folder;
    std::vector<std::string> shown;
    bool answered = false; // a box held the export up
    std::unique_ptr<TMivoMain> window;
    std::unique_ptr<TApp> app;
    TProc* proc = nullptr;
    TExportRequest request;
};

TEST_F(CloseDuringExport, ACloseIsRefusedWithTheReasonTheExportEndsWholeAndTheNextCloseEndsTheWindow)
{
    bool visible = false, clicked = false, modal = true;
    std::size_t boxes = 0;
    int shareAtBox = -1, shareSince = -1;
    bool boxAtTheEnd = false;
    QObject::connect(window->SBLVL[0], &QToolButton::clicked, [&] { clicked = true; });
    TMivoAppLCL::DialogHook() = [&](const TDeskShown& s) {
        boxAtTheEnd = !refusals().empty();
        shown.push_back(s.Text);
        return true;
    };
    EXPECT_TRUE(exportWith(
        [&](QProgressDialog& progress) {
            // The progress window blocks nothing: the system's close reaches the window.
            modal = QApplication::activeModalWidget() != nullptr;
            window->windowHandle()->close(); // the system's close
            window->close();                 // the window's own, as a menu's
            QTest::mouseClick(window->SBLVL[0], Qt::LeftButton);
            visible = window->isVisible();
            boxes = refusals().size();
            shareAtBox = progress.value();
        },
        [&](QProgressDialog& progress) {
            // Nobody answers the box: the export goes on behind it.
            if (!refusals().empty())
                shareSince = std::max(shareSince, progress.value());
        }));
    EXPECT_FALSE(modal);
    EXPECT_TRUE(visible);
    EXPECT_FALSE(clicked) << "the window took input during the export";
    EXPECT_EQ(boxes, 1u) << "one box however often the window is closed";
    EXPECT_GT(shareSince, shareAtBox) << "the export stood still while the box was open";
    EXPECT_FALSE(boxAtTheEnd) << "the box stays beside the result";
    EXPECT_FALSE(answered) << "the export waited for the box";
    EXPECT_TRUE(refusals().empty()) << "the box stays after the export";
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].find("Записано строк: 100000"), std::string::npos) << shown[0];
    EXPECT_NE(text(request.TargetFile), "old");
    expectNoLeftovers();

    // Once it has ended, a close asks as always and ends the window.
    expectCloseEndsTheWindow();
}

// The box never hides "Отмена", whether the progress window was on show
// when the close came or shows after it; it goes when the export ends,
// before the real result message, which the test answers.
TEST_F(CloseDuringExport, TheRefusalLeavesOtmenaInSightAndGoesBeforeTheResult)
{
    for (bool progressFirst : {true, false}) {
        SCOPED_TRACE(progressFirst ? "the progress window on show first" : "the progress window shows later");
        TMivoAppLCL::DialogHook() = nullptr;
        QRect cancel, box;
        std::size_t boxes = 0;
        bool result = false, refusalAtResult = true;
        QTimer answer;
        QObject::connect(&answer, &QTimer::timeout, [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* b = qobject_cast<QMessageBox*>(w);
                    b && b->isVisible() && b->text().startsWith(QStringLiteral("Архив выгружен"))) {
                    result = true;
                    refusalAtResult = !refusals().empty();
                    b->accept();
                }
        });
        answer.start(10);
        EXPECT_TRUE(exportWith([&](QProgressDialog& progress) {
            if (!progressFirst)
                progress.hide();
            window->windowHandle()->close();
            if (!progressFirst)
                progress.show();
            boxes = refusals().size();
            if (boxes != 1)
                return;
            box = refusals()[0]->frameGeometry();
            for (QPushButton* b : progress.findChildren<QPushButton*>())
                if (b->text() == QStringLiteral("Отмена"))
                    cancel = QRect(b->mapToGlobal(QPoint(0, 0)), b->size());
        }));
        answer.stop();
        EXPECT_EQ(boxes, 1u);
        ASSERT_FALSE(cancel.isEmpty()) << "no \"Отмена\" on show";
        EXPECT_FALSE(box.intersects(cancel)) << "the box covers \"Отмена\"";
        EXPECT_TRUE(result) << "no result message";
        EXPECT_FALSE(refusalAtResult) << "the box stays beside the result";
        EXPECT_TRUE(refusals().empty());
        EXPECT_TRUE(window->isVisible());
        EXPECT_FALSE(answered) << "the export waited for the box";
        std::ofstream(request.TargetFile) << "old";
    }
    TMivoAppLCL::DialogHook() = [this](const TDeskShown& s) {
        shown.push_back(s.Text);
        return true;
    };
    expectCloseEndsTheWindow();
}

TEST_F(CloseDuringExport, AfterOtmenaTheOldFileStaysAndTheCloseEndsTheWindow)
{
    std::size_t boxes = 0;
    EXPECT_FALSE(exportWith([&](QProgressDialog& progress) {
        window->windowHandle()->close();
        boxes = refusals().size();
        progress.cancel(); // "Отмена"
    }));
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(boxes, 1u);
    EXPECT_FALSE(answered) << "the export waited for the box";
    EXPECT_EQ(shown, std::vector<std::string>{"Выгрузка архива прервана"});
    EXPECT_EQ(text(request.TargetFile), "old");
    expectNoLeftovers();

    expectCloseEndsTheWindow();
}

} // namespace
} // namespace mivo::test
