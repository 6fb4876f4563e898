#pragma once
// The application object: every event passes one guard, so an exception
// that a handler let through is logged and shown, and the program goes on.
#include <QApplication>

#include <functional>
#include <string>

namespace mivo {

class TMivoApplication : public QApplication {
    Q_OBJECT
public:
    TMivoApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;

    // Where a caught exception goes; unset, to the main window's log and an error dialog.
    static std::function<void(const std::string&)>& ReportHook();
    static void Report(const std::string& message);
};

} // namespace mivo
