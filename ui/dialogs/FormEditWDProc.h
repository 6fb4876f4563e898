#pragma once
// Watchdog editors: the processor's life counter pair and the node fields
// both watchdog dialogs share.
#include "plant/uLinkEdit.h"

#include <QDialog>
#include <QGroupBox>

class QComboBox;
class QLabel;
class QLineEdit;
class QStackedWidget;

namespace mivo {

class TNumberEdit;

// The identifier type chosen (0 "Numeric", 1 "String") for a UA node's
// identifier field: its label "i" or "s"; a numeric one takes digits only and
// loses a text that is no number. Shared by the link and watchdog editors.
void ShowIdentifierType(int index, QLabel* label, TNumberEdit* id);

// One node: a DA tag, or UA ns, identifier kind and identifier.
class TNodeFieldsBox : public QGroupBox {
    Q_OBJECT
public:
    TNodeFieldsBox(const QString& title, QWidget* parent = nullptr);
    void SetProtocol(std::uint8_t protocol);
    void Load(const TNodeFields& node);
    TNodeFields Fields() const;

    QStackedWidget* Pages = nullptr;
    QLineEdit* EditTag = nullptr;
    TNumberEdit* EditNs = nullptr;
    QComboBox* ComboIdType = nullptr;
    QLabel* LabelId = nullptr;
    TNumberEdit* EditId = nullptr;
};

// Shows the messages of a refused entry in one box.
void ShowEditMessages(QWidget* parent, const std::vector<std::string>& messages);

class TFormEditWDProcessor : public QDialog {
    Q_OBJECT
public:
    explicit TFormEditWDProcessor(QWidget* parent = nullptr);

    // Raises EMivoError for a processor without servers.
    void LoadProc(TProc& proc);
    bool Apply();

    QComboBox* ComboServer = nullptr;
    TNumberEdit* EditWait = nullptr;
    TNodeFieldsBox* IsAlive = nullptr;
    TNodeFieldsBox* ItIsAlive = nullptr;

private:
    TProc* proc_ = nullptr;
};

} // namespace mivo
