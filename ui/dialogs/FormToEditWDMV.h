#pragma once
// Editor of one variable watchdog: action, server and its two nodes.
#include "ui/dialogs/FormEditWDProc.h"

#include <memory>

namespace mivo {

class TFormEditWDMV : public QDialog {
    Q_OBJECT
public:
    explicit TFormEditWDMV(QWidget* parent = nullptr);
    ~TFormEditWDMV() override;

    // Works on a copy of the watchdog. False, with "Не заданы сторожевые тэги
    // для MV!" shown, without a watchdog.
    bool LoadWatchdog(const TWDLink* wd);
    // Applies a checked entry to the copy and closes with OK.
    bool Apply();
    // The edited copy, for the caller to assign on OK; null before a load.
    const TWDLink* Copy() const { return copy_.get(); }

    QComboBox* ComboAction = nullptr;
    QLabel* LabelVariable = nullptr;
    QComboBox* ComboServer = nullptr;
    TNodeFieldsBox* ReqMode = nullptr;
    TNodeFieldsBox* WD = nullptr;

private:
    std::unique_ptr<TWDLink> copy_;
    TWDLink* wd_ = nullptr; // the copy
};

} // namespace mivo
