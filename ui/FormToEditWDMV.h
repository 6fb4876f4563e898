#pragma once
// Editor of one variable watchdog: action, server and its two nodes.
#include "ui/FormEditWDProc.h"

namespace mivo {

class TFormEditWDMV : public QDialog {
    Q_OBJECT
public:
    explicit TFormEditWDMV(QWidget* parent = nullptr);

    // False, with "Не заданы сторожевые тэги для MV!" shown, without a watchdog.
    bool LoadWatchdog(TWDLink* wd);
    bool Apply();

    QComboBox* ComboAction = nullptr;
    QLabel* LabelVariable = nullptr;
    QComboBox* ComboServer = nullptr;
    TNodeFieldsBox* ReqMode = nullptr;
    TNodeFieldsBox* WD = nullptr;

private:
    TWDLink* wd_ = nullptr;
};

} // namespace mivo
