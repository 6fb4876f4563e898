/*
 * Connects the manager's logic to the desktop. A one-second precise timer drives its ticks.
 * Message boxes, or a test hook, answer its dialogs. Calls about pages and the tree go on to the
 * main window when there is one. A file load waits in a nested event loop inside WaitForRead,
 * where lookAtRead and the timer's second slot decide when answerRead ends it, so the timer keeps
 * ticking during the read. An application-wide event filter sees every message box hide and posts
 * the waiting messages as one queued call.
 */
#include "ui/classMivoAppLCL.h"

#include "core/mcApp.h"
#include "core/mcCreate.h"
#include "ui/mainform.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QFileDialog>
#include <QMessageBox>

namespace mivo {

namespace {
const char* const kFilter = "Файлы приложения MivoVQT (*.json);;Все файлы (*.*)";
}

// A function-local static holds one hook for the whole program, which the export dialogs read too;
// it stays empty until a test or a run without a display sets it.
std::function<bool(const TDeskShown&)>& TMivoAppLCL::DialogHook()
{
    static std::function<bool(const TDeskShown&)> hook;
    return hook;
}

TMivoAppLCL::TMivoAppLCL(TMivoMain* window, std::uint8_t view, const std::string& dataFolder)
    : TMivoApp(dataFolder), TuningView(view == 1), window_(window)
{
    timer_.setInterval(1000);
    timer_.setTimerType(Qt::PreciseTimer);
    // This slot is connected before the one below, and Qt calls a signal's slots in connection
    // order, so the tick's work is done before a waiting load is let go.
    connect(&timer_, &QTimer::timeout, this, [this] { TimerTick(); });
    // After the tick: a load whose file has arrived goes on now.
    connect(&timer_, &QTimer::timeout, this, [this] {
        if (tickAwaited_)
            answerRead(1);
    });
    // One box at a time, for every box of the program: those of the dialogs
    // and of Qt's own message functions too.
    if (QCoreApplication* app = QCoreApplication::instance())
        app->installEventFilter(this);
}

TMivoAppLCL::~TMivoAppLCL()
{
    timer_.stop();
    if (QCoreApplication* app = QCoreApplication::instance())
        app->removeEventFilter(this);
}

void TMivoAppLCL::AddLog(const std::string& text)
{
    // The log page keeps the lines; the manager's record is for runs without a window.
    if (window_)
        window_->AddLog(text);
    else
        TMivoApp::AddLog(text);
}

bool TMivoAppLCL::ShowDialog(TDeskDialog kind, const std::string& text)
{
    if (DialogHook()) {
        // The question is recorded before the hook answers, so a test can see what was asked even
        // when the hook returns false.
        Shown.push_back({kind, text});
        return DialogHook()(Shown.back());
    }
    const QString t = QString::fromStdString(text);
    const QString title = QStringLiteral("Mivo VQT Control");
    switch (kind) {
    case TDeskDialog::Error:
        QMessageBox::critical(window_, title, t);
        return true;
    // Confirm and WarningOkCancel give true only for Ok, and Cancel or Escape give false; the
    // other kinds only inform and give true.
    case TDeskDialog::Confirm:
        return QMessageBox::question(window_, title, t, QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok) ==
               QMessageBox::Ok;
    case TDeskDialog::WarningOkCancel:
        return QMessageBox::warning(window_, title, t, QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok) ==
               QMessageBox::Ok;
    case TDeskDialog::Warning:
        QMessageBox::warning(window_, title, t);
        return true;
    case TDeskDialog::Info:
        QMessageBox::information(window_, title, t);
        return true;
    case TDeskDialog::Message:
        QMessageBox::information(window_, title, t);
        return true;
    }
    return true;
}

void TMivoAppLCL::EnableTimer()
{
    TMivoApp::EnableTimer();
    timer_.start();
}

void TMivoAppLCL::PostMessages()
{
    if (showPosted_)
        return;
    // The flag folds all posts made before the queued call runs into one showing. It is cleared
    // before ShowPendingMessages, so a post made while showing queues another.
    showPosted_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            showPosted_ = false;
            ShowPendingMessages();
        },
        Qt::QueuedConnection);
}

bool TMivoAppLCL::OtherBoxOpen() const
{
    for (const QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && qobject_cast<const QMessageBox*>(w))
            return true;
    return false;
}

bool TMivoAppLCL::eventFilter(QObject* watched, QEvent* event)
{
    // The filter always returns false, so the box still gets its Hide; the messages are only
    // posted here, not shown inside the filter.
    if (event->type() == QEvent::Hide && MessagesWaiting() && qobject_cast<QMessageBox*>(watched))
        PostMessages();
    return false;
}

bool TMivoAppLCL::WaitForRead()
{
    // The answer is reset before the first look, which may answer at once (abandoned, or done with
    // the timer stopped) and so skip the loop.
    readAnswer_ = -1;
    tickAwaited_ = false;
    lookAtRead();
    if (readAnswer_ < 0) {
        QEventLoop loop;
        readWait_ = &loop;
        // Ends by answerRead, or by the application's quit.
        loop.exec();
        // When the application's quit ended the loop, readAnswer_ is still -1 and the result is
        // false.
        readWait_ = nullptr;
    }
    tickAwaited_ = false;
    return readAnswer_ == 1;
}

void TMivoAppLCL::WakeReadWait()
{
    // The call is queued, so lookAtRead runs later from the event loop and not inside the caller.
    QMetaObject::invokeMethod(this, [this] { lookAtRead(); }, Qt::QueuedConnection);
}

void TMivoAppLCL::answerRead(int answer)
{
    // The first answer wins; later ones, such as a tick after an abandon, are ignored.
    if (readAnswer_ >= 0)
        return;
    readAnswer_ = answer;
    tickAwaited_ = false;
    if (readWait_)
        readWait_->exit();
}

void TMivoAppLCL::lookAtRead()
{
    if (!Reading() || readAnswer_ >= 0)
        return;
    if (LoadAbandoned())
        answerRead(0);
    else if (ReadDone() && !timer_.isActive())
        answerRead(1);
    else if (ReadDone())
        tickAwaited_ = true;
}

void TMivoAppLCL::RefreshAfterTick()
{
    if (window_)
        window_->RefreshAfterTick();
}

void TMivoAppLCL::RebuildTree()
{
    if (window_)
        window_->RebuildTree();
}

void TMivoAppLCL::ShowMainPage(int page)
{
    if (window_)
        window_->ShowMainPage(page);
}

int TMivoAppLCL::CurrentPage() const { return window_ ? window_->CurrentPage() : 0; }

void TMivoAppLCL::SelectHome()
{
    TMivoApp::SelectHome();
    // The window switches to page 0 only after the base has made its selection.
    if (window_)
        window_->ShowMainPage(0);
}

bool TMivoAppLCL::LoadAppDialog()
{
    const QString name =
        QFileDialog::getOpenFileName(window_, QStringLiteral("Открыть файл приложения"), QString(), kFilter);
    if (name.isEmpty())
        return false;
    return LoadCommand(name.toStdString());
}

bool TMivoAppLCL::SaveAppAsDialog(TApp* app)
{
    if (!app)
        return false;
    QString filter;
    const QString name = QFileDialog::getSaveFileName(window_, QStringLiteral("Сохранить приложение как..."),
                                                      QString::fromStdString(app->filestr), kFilter, &filter);
    if (name.isEmpty())
        return false;
    // The JSON flag comes from the filter chosen in the dialog, not from the typed name.
    return SaveAsCommand(app, name.toStdString(), filter.contains("*.json"));
}

} // namespace mivo
