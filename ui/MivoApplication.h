#pragma once
// The application object: every event passes one guard, so an exception
// that a handler let through is logged and shown, and the program goes on.
#include <QApplication>
#include <QTranslator>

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

    // Qt's own texts (file dialogs, standard buttons) in Russian; false when
    // the translation files are not installed.
    bool QtTranslated() const { return qtTranslated_; }

private:
    QTranslator qtTranslator_;
    bool qtTranslated_ = false;
};

} // namespace mivo
