#pragma once
// The application manager of the desktop: the manager's logic with the
// one-second timer, the file dialogs and the message dialogs.
#include "ui/model/classMivoApp.h"

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <vector>

class QEventLoop;

namespace mivo {

class TMivoMain;

class TMivoAppLCL : public QObject, public TMivoApp {
    Q_OBJECT
public:
    // view 1 shows the variable-set page's tuning columns; the window passes 0.
    TMivoAppLCL(TMivoMain* window, std::uint8_t view, const std::string& dataFolder = DefaultDataFolder());
    ~TMivoAppLCL() override;

    bool TuningView;
    // Colours of the configuration grid's cells; the configuration page sizes and fills them.
    std::vector<std::vector<std::uint32_t>> TuneCellColors;
    QTimer* Timer() { return &timer_; }

    // Answers the message dialogs instead of showing them (tests, runs
    // without a display); unset, the dialogs are modal message boxes.
    static std::function<bool(const TDeskShown&)>& DialogHook();

    // The open-file dialog, then the load command; false when cancelled.
    bool LoadAppDialog();
    // The save-file dialog for the application; false when cancelled or failed.
    bool SaveAppAsDialog(TApp* app);

    void AddLog(const std::string& text) override;
    using TMivoApp::SelectHome;

protected:
    bool ShowDialog(TDeskDialog kind, const std::string& text) override;
    void EnableTimer() override;
    void RefreshAfterTick() override;
    void RebuildTree() override;
    void ShowMainPage(int page) override;
    int CurrentPage() const override;
    void SelectHome() override;
    // A box opened inside the timer's own handler would hold the timer (Qt
    // does not fire a timer again while its handler runs): the messages are
    // shown from a call of their own on the event loop.
    void PostMessages() override;
    // Any message box of the program on screen, whoever opened it.
    bool OtherBoxOpen() const override;
    // Sees every message box close, so that the waiting messages follow it.
    bool eventFilter(QObject* watched, QEvent* event) override;
    // The event loop runs while the file is read, the timer ticking. Once
    // the read is done the load waits for the tick that follows, so that
    // its own work here starts as a tick ends and holds the next one least.
    // False when the load was abandoned or the program is closing.
    bool WaitForRead() override;
    void WakeReadWait() override;

private:
    // Ends the wait for the read: 1 the load goes on, 0 it is abandoned.
    void answerRead(int answer);
    void lookAtRead();
    TMivoMain* window_;
    QTimer timer_;
    bool showPosted_ = false;
    QEventLoop* readWait_ = nullptr;
    int readAnswer_ = -1;
    bool tickAwaited_ = false;
};

} // namespace mivo
