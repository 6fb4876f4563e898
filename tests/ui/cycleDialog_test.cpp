// The cycle driver on its real timer with a real message box, offscreen:
// while the warning of a failing application is open, the healthy one goes
// on cycling on every tick, no pass runs inside another, and the warning is
// shown once.
#include "desk_fixture.h"
#include "gui_app.h"

#include "ui/classMivoAppLCL.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <vector>

namespace mivo::test {
namespace {

class CycleUnderDialog : public ::testing::Test, public DeskFixture {
protected:
    void SetUp() override
    {
        guiApp();
        resetRuntime();
        LoadParamTables();
        runtime().pause = [](int) {};
        folder = makeTempFolder();
        ASSERT_FALSE(folder.empty());
        // The clock moves one second after each tick (below), so that every
        // cycle has a history row of its own, however fast the timer runs.
        clock = 46000.5;
        runtime().now = [this] { return clock; };
        manager = std::make_unique<TMivoAppLCL>(nullptr, 0, folder);
        lcl = static_cast<TMivoAppLCL*>(manager.get());
    }
    void TearDown() override { stopDesk(); }

    TApp& load(const std::string& name)
    {
        TApp& app = AppAt(AddAppWithProcessor());
        app.SetName(name);
        app.ProcAt(0).SetName(name + " P1");
        EXPECT_TRUE(lcl->FinishLoad(app));
        return app;
    }

    TMivoAppLCL* lcl = nullptr;
};

TEST_F(CycleUnderDialog, TheHealthyApplicationCyclesOnEveryTickWhileTheWarningStaysOpen)
{
    TApp& bad = load("Печь-1");
    TApp& good = load("Печь-2");
    const std::string cause = breakPreparation(bad);
    ASSERT_FALSE(cause.empty());
    bad.SetReqMode(cmActive);
    good.SetReqMode(cmStandby);
    good.ProcAt(0).SetReqMode(cmStandby);
    addVars(good.ProcAt(0), {"F-1"}); // a processor with nothing to run writes no history

    // Connected after the manager's own handler: runs once each tick is over.
    int ticks = 0;
    QObject::connect(lcl->Timer(), &QTimer::timeout, [&] {
        ++ticks;
        clock += 1.0 / 86400.0;
    });

    // The operator: leaves the warning open for five ticks, then presses OK.
    const int held = 5;
    QPointer<QMessageBox> open, closed;
    std::vector<QString> texts;
    int ticksAtOpen = 0, ticksUnderBox = 0, rowsAtOpen = 0, rowsUnderBox = 0;
    double timeAtOpen = 0.0, timeUnderBox = 0.0;
    bool passUnderBox = false, answered = false;
    QElapsedTimer waited;
    QTimer operatorTimer;
    operatorTimer.setInterval(5);
    QObject::connect(&operatorTimer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || box == closed)
            return;
        if (box != open) {
            open = box;
            texts.push_back(box->text());
            ticksAtOpen = ticks;
            timeAtOpen = good.CurTime;
            rowsAtOpen = rows("Proc", good.ProcAt(0).DBOrder);
        }
        passUnderBox = passUnderBox || lcl->TickRunning();
        // Half a minute without the ticks (the timer held by the box): OK all the same.
        if (ticks - ticksAtOpen >= held || waited.elapsed() > 30000) {
            ticksUnderBox = ticks - ticksAtOpen;
            timeUnderBox = good.CurTime - timeAtOpen;
            rowsUnderBox = rows("Proc", good.ProcAt(0).DBOrder) - rowsAtOpen;
            closed = open;
            answered = true;
            box->accept();
        }
    });

    // Until the box was closed and three more ticks ran; a minute at most.
    waited.start();
    operatorTimer.start();
    lcl->Timer()->setInterval(20);
    lcl->Timer()->start();
    int ticksAtClose = -1;
    while (waited.elapsed() < 60000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (ticksAtClose < 0 && answered)
            ticksAtClose = ticks;
        if (ticksAtClose >= 0 && ticks >= ticksAtClose + 3 && !QApplication::activeModalWidget())
            break;
    }
    lcl->Timer()->stop();
    operatorTimer.stop();
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
        box->accept(); // a failed run leaves no box behind

    ASSERT_EQ(texts.size(), 1u) << "the warning is shown once";
    EXPECT_EQ(texts[0].toStdString(),
              "Ошибка при при выполнении приложения Печь-1.Приложение остановлено. \n\r" + cause);
    ASSERT_GE(ticksUnderBox, held) << "the timer went on under the box";
    EXPECT_DOUBLE_EQ(timeUnderBox, ticksUnderBox * good.TimeStep) << "one step of the healthy one per tick";
    EXPECT_FALSE(passUnderBox) << "the box is never open inside a pass";
    EXPECT_EQ(lcl->SkippedTicks(), 0) << "no tick ran inside another";
    EXPECT_EQ(bad.ActMode, cmInactive);
    EXPECT_EQ(good.ActMode, cmStandby);
    EXPECT_EQ(rowsUnderBox, ticksUnderBox) << "a history row of the healthy one on every tick";
}

} // namespace
} // namespace mivo::test
