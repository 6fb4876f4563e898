// The cycle driver on its real timer with a real message box, offscreen:
// while the warning of a failing application is open, the healthy one goes
// on cycling on every tick, no pass runs inside another, and the warning is
// shown once. A box the operator has open (a command's question or refusal,
// a dialog's own box) keeps the warning waiting until it closes.
#include "attrTables.h"
#include "desk_fixture.h"
#include "gui_app.h"

#include "plant/mcServer.h"
#include "ui/classMivoAppLCL.h"
#include "ui/dialogs/FormEditServerProp.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <functional>
#include <vector>

namespace mivo::test {
namespace {

class CycleUnderDialog : public ::testing::Test, public DeskFixture {
protected:
    void SetUp() override
    {
        guiApp();
        resetRuntime();
        LoadTables();
        // The clock moves one second after each tick (below), so that every
        // cycle has a history row of its own, however fast the timer runs.
        ASSERT_NO_FATAL_FAILURE(prepareDesk());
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

// The boxes open at once: every visible message box of the program.
int openBoxes()
{
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<QMessageBox*>(w) && w->isVisible())
            ++n;
    return n;
}

// What the operator saw while keeping a box of their own open.
struct TUnderBox {
    std::vector<std::string> texts; // every box, in the order opened
    int mostOpen = 0;
    int ticksUnderFirst = 0;
    double timeUnderFirst = 0.0;
    bool failedUnderFirst = false; // the application failed while it was open
    bool passUnderBox = false;
    bool warned = false; // the cycle's warning has been answered
};

// The operator starts something that opens a box (start) and keeps each box
// of their own open for three ticks, answering OK; on the second tick of the
// first one the broken application is asked to run, and fails on the next.
// The cycle's warning is answered at once. A dialog on top is handed to
// onDialog with what was seen so far.
TUnderBox keepOperatorBoxOpen(TMivoAppLCL& lcl, TApp& bad, TApp& good, const std::function<void()>& start,
                              const std::function<void(QDialog&, const TUnderBox&)>& onDialog, int& ticks)
{
    TUnderBox seen;
    const int held = 3;
    QPointer<QMessageBox> open;
    int ticksAtOpen = 0;
    double timeAtOpen = 0.0;
    bool requested = false, firstDone = false;
    const std::string warningHead = "Ошибка при при выполнении приложения " + bad.Name;
    QElapsedTimer waited;
    QObject scope;
    QTimer operatorTimer;
    operatorTimer.setInterval(5);
    QObject::connect(&operatorTimer, &QTimer::timeout, &scope, [&] {
        seen.mostOpen = std::max(seen.mostOpen, openBoxes());
        QWidget* top = QApplication::activeModalWidget();
        // Half a minute without the end: whatever is open closes, so that a failing run ends.
        if (waited.elapsed() > 30000) {
            if (auto* d = qobject_cast<QDialog*>(top))
                d->reject();
            return;
        }
        auto* box = qobject_cast<QMessageBox*>(top);
        if (!box) {
            if (auto* dialog = qobject_cast<QDialog*>(top))
                onDialog(*dialog, seen);
            return;
        }
        seen.passUnderBox = seen.passUnderBox || lcl.TickRunning();
        if (box != open) {
            open = box;
            seen.texts.push_back(box->text().toStdString());
            ticksAtOpen = ticks;
            timeAtOpen = good.CurTime;
        }
        QAbstractButton* ok = box->button(QMessageBox::Ok);
        if (seen.texts.back().rfind(warningHead, 0) == 0) {
            seen.warned = true;
            ok->click();
            return;
        }
        if (!requested && ticks - ticksAtOpen >= 1) {
            bad.SetReqMode(cmActive);
            requested = true;
        }
        if (ticks - ticksAtOpen < held)
            return;
        if (!firstDone) {
            firstDone = true;
            seen.ticksUnderFirst = ticks - ticksAtOpen;
            seen.timeUnderFirst = good.CurTime - timeAtOpen;
            seen.failedUnderFirst = requested && bad.ActMode == cmInactive;
        }
        // Answered from the loop, so that this timer is free under what follows.
        QTimer::singleShot(0, ok, [ok] { ok->click(); });
        open = nullptr;
    });

    waited.start();
    operatorTimer.start();
    QTimer::singleShot(0, &scope, start);
    lcl.Timer()->setInterval(20);
    lcl.Timer()->start();
    // Until the warning was answered and no box or dialog is left; a minute at most.
    while (waited.elapsed() < 60000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (seen.warned && !QApplication::activeModalWidget())
            break;
    }
    lcl.Timer()->stop();
    operatorTimer.stop();
    while (QWidget* w = QApplication::activeModalWidget()) // a failed run leaves nothing open
        static_cast<QDialog*>(w)->reject();
    return seen;
}

class OperatorBoxUnderCycle : public CycleUnderDialog {
protected:
    void SetUp() override
    {
        CycleUnderDialog::SetUp();
        bad = &load("Печь-1");
        good = &load("Печь-2");
        cause = breakPreparation(*bad);
        ASSERT_FALSE(cause.empty());
        good->SetReqMode(cmStandby);
        good->ProcAt(0).SetReqMode(cmStandby);
        addVars(good->ProcAt(0), {"F-1"});
        QObject::connect(lcl->Timer(), &QTimer::timeout, [this] {
            ++ticks;
            clock += 1.0 / 86400.0;
        });
    }

    void expectWarningWaited(const TUnderBox& seen, const std::vector<std::string>& operatorBoxes)
    {
        std::vector<std::string> expected = operatorBoxes;
        expected.push_back("Ошибка при при выполнении приложения Печь-1.Приложение остановлено. \n\r" + cause);
        EXPECT_EQ(seen.texts, expected) << "the warning after the operator's boxes, once";
        EXPECT_EQ(seen.mostOpen, 1) << "one box at a time";
        EXPECT_TRUE(seen.failedUnderFirst) << "the application failed while the operator's box was open";
        ASSERT_GE(seen.ticksUnderFirst, 3) << "the timer went on under the box";
        EXPECT_DOUBLE_EQ(seen.timeUnderFirst, seen.ticksUnderFirst * good->TimeStep) << "the healthy one stepped";
        EXPECT_FALSE(seen.passUnderBox);
        EXPECT_EQ(lcl->SkippedTicks(), 0);
        EXPECT_EQ(bad->ActMode, cmInactive);
        EXPECT_EQ(good->ActMode, cmStandby);
    }

    TApp* bad = nullptr;
    TApp* good = nullptr;
    std::string cause;
    int ticks = 0;
};

// Closing the running application: its question, then its refusal, each
// held open; the cycle's warning comes after both.
TEST_F(OperatorBoxUnderCycle, ACommandsQuestionAndRefusalKeepTheWarningWaiting)
{
    const TUnderBox seen = keepOperatorBoxOpen(
        *lcl, *bad, *good, [this] { lcl->CloseCommand(*good); }, [](QDialog&, const TUnderBox&) {}, ticks);
    expectWarningWaited(seen, {"Закрыть приложение Печь-2?",
                               "Необходимо перевести приложение Печь-2 в режим \"Неактивно\""});
    EXPECT_EQ(AppCount(), 2);
}

// The server dialog refuses an empty decimal separator with a box of its
// own; the cycle's warning comes after that box, over the dialog.
TEST_F(OperatorBoxUnderCycle, ADialogsOwnBoxKeepsTheWarningWaiting)
{
    ASSERT_EQ(bad->ProcAt(0).AddServer(skUA), 0);
    TOPCServer& server = bad->ProcAt(0).ServerAt(0);
    bool tried = false;
    // Tries an entry once; when the warning has been answered, cancels.
    const auto onDialog = [&](QDialog& d, const TUnderBox& seen) {
        auto* form = qobject_cast<TFormEditServer*>(&d);
        if (!form)
            return;
        if (!tried) {
            tried = true;
            form->EditFmtDecSep->clear();
            QTimer::singleShot(0, form, [form] { form->Apply(); });
        } else if (seen.warned) {
            form->reject();
        }
    };
    const TUnderBox seen = keepOperatorBoxOpen(
        *lcl, *bad, *good, [&] { TFormEditServer(nullptr).Edit(server); }, onDialog, ticks);
    expectWarningWaited(seen, {"Поле \"Десятичный разделитель\" должно содержать один символ!"});
}

} // namespace
} // namespace mivo::test
