/*
 * Wraps every event dispatch in a try block: an exception that leaves a handler becomes a message,
 * which goes to the report hook when one is set, otherwise to the main window's log and error
 * display, and the dispatch returns false. Construction also names the application and installs
 * Qt's Russian qtbase translation when its file is found.
 */
#include "ui/MivoApplication.h"

#include "ui/classMivoAppLCL.h"
#include "ui/mainform.h"

#include <QLibraryInfo>
#include <QLocale>

namespace mivo {

TMivoApplication::TMivoApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    setApplicationName("Mivo VQT Control");
    setApplicationDisplayName("Mivo VQT Control");
    // The program speaks Russian whatever the system's locale is.
    qtTranslated_ = qtTranslator_.load(QLocale(QLocale::Russian, QLocale::Russia), QStringLiteral("qtbase"),
                                       QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath));
    if (qtTranslated_)
        installTranslator(&qtTranslator_);
}

std::function<void(const std::string&)>& TMivoApplication::ReportHook()
{
    // A function-local static gives one hook per process, built on first use.
    static std::function<void(const std::string&)> hook;
    return hook;
}

void TMivoApplication::Report(const std::string& message)
{
    try {
        if (ReportHook()) {
            ReportHook()(message);
            return;
        }
        // With neither a hook nor a main window the message is dropped.
        if (TMivoMain* w = MainWindow()) {
            w->Manager().AddLog(message);
            w->Manager().ShowError(message);
        }
    } catch (...) {
        // Reporting must not throw out of the guard.
    }
}

bool TMivoApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        Report(e.what());
    } catch (...) {
        Report("Неизвестная ошибка");
    }
    // An event whose handler threw counts as not handled.
    return false;
}

} // namespace mivo
