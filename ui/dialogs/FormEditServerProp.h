#pragma once
// Server connection settings: name, address, formats, reconnection.
#include "plant/uLinkEdit.h"

#include <QDialog>

class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;

namespace mivo {

class TOPCServer;

class TFormEditServer : public QDialog {
    Q_OBJECT
public:
    explicit TFormEditServer(QWidget* parent = nullptr);

    void LoadServer(const TOPCServer& server);
    // The entered values; valid after an OK result.
    const TServerSettings& Settings() const { return settings_; }
    // Opens the dialog for the server and applies an accepted entry.
    bool Edit(TOPCServer& server);

    QLabel* LabelHeadear = nullptr;
    QLineEdit* EditServerAlias = nullptr;
    QLabel* LabelServerProp1 = nullptr;
    QLineEdit* EditServerProp1 = nullptr;
    QLabel* LabelServerProp2 = nullptr;
    QLineEdit* EditServerProp2 = nullptr;
    QLineEdit* EditFmtDate = nullptr;
    QLineEdit* EditFmtTime = nullptr;
    QLineEdit* EditFmtDecSep = nullptr;
    QLineEdit* EditFmtDateSep = nullptr;
    QLineEdit* EditFmtTimeSep = nullptr;
    QLineEdit* EditFmtKSep = nullptr;
    QButtonGroup* FormatGroup = nullptr;
    QCheckBox* CheckBoxServerAutoRefresh = nullptr;

    // "Применить": collects and checks the entry; shows the messages and stays open on failure.
    void Apply();
    void ChoosePreset(int preset);

private:
    void showSettings();
    TServerSettings settings_;
};

} // namespace mivo
