// Mivo VQT Control: the main window, then every application file named on
// the command line loaded as the File menu loads it. Nothing starts by itself.
#include "ui/MivoApplication.h"
#include "ui/classMivoAppLCL.h"
#include "ui/mainform.h"

#include <QMessageBox>

#include <cstdio>
#include <memory>

int main(int argc, char** argv)
{
    mivo::TMivoApplication app(argc, argv);
    std::unique_ptr<mivo::TMivoMain> window;
    try {
        window = std::make_unique<mivo::TMivoMain>(mivo::TMivoApp::DefaultDataFolder());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        QMessageBox::critical(nullptr, "Mivo VQT Control", QString::fromUtf8(e.what()));
        return 1;
    }
    window->show();
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i < args.size(); ++i)
        window->Manager().LoadCommand(args[i].toStdString());
    return app.exec();
}
