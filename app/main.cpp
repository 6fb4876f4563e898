// Mivo VQT Control: the main window, then every application file named on
// the command line loaded as the File menu loads it. Nothing starts by itself.
#include "ui/MivoApplication.h"
#include "ui/StopSignals.h"
#include "ui/classMivoAppLCL.h"
#include "ui/mainform.h"
#include "ui/model/uStartup.h"

#include <QMessageBox>

#include <csignal>
#include <cstdio>
#include <memory>

namespace {

// A start that cannot go on: on the error stream, and in a box where someone can see it.
int refuse(const std::string& text)
{
    std::fprintf(stderr, "%s\n", text.c_str());
    if (QGuiApplication::platformName() != "offscreen")
        QMessageBox::critical(nullptr, "Mivo VQT Control", QString::fromStdString(text));
    return 1;
}

// The program; stopSignal is set when TERM, INT or HUP ended it.
int run(int argc, char** argv, int& stopSignal)
{
    mivo::TMivoApplication app(argc, argv);
    mivo::TStopSignals stops;
    // Before the database, the log or the plant is touched: one program per data folder.
    mivo::TDataFolderLock lock;
    if (!lock.Acquire(mivo::TMivoApp::DefaultDataFolder()))
        return refuse(lock.Error());
    std::unique_ptr<mivo::TMivoMain> window;
    try {
        window = std::make_unique<mivo::TMivoMain>(mivo::TMivoApp::DefaultDataFolder());
    } catch (const std::exception& e) {
        return refuse(e.what());
    }
    window->show();
    const QStringList args = app.arguments();
    // A stop that comes while a file is read ends the loads.
    for (qsizetype i = 1; i < args.size() && stops.Received() == 0; ++i)
        window->Manager().LoadCommand(args[i].toStdString());
    // A stop that came while the files loaded ends the program before its loop.
    const int rc = stops.Received() == 0 ? app.exec() : 0;
    stopSignal = stops.Received();
    return rc;
}

} // namespace

int main(int argc, char** argv)
{
    int stopSignal = 0;
    const int rc = run(argc, argv, stopSignal);
    // Everything is closed: the process ends by the signal, as its parent expects.
    if (stopSignal != 0) {
        std::signal(stopSignal, SIG_DFL);
        std::raise(stopSignal);
    }
    return rc;
}
