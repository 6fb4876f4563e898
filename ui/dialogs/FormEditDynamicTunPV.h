#pragma once
// Control dynamics of one variable within a configuration: the CV
// coefficients or the MV move limits and time constant.
#include "ui/model/uTuneDialogs.h"

#include <QDialog>

class QCheckBox;
class QLabel;
class QStackedWidget;

namespace mivo {

class TNumberEdit;

class TFormEditPVDynamic : public QDialog {
    Q_OBJECT
public:
    explicit TFormEditPVDynamic(QWidget* parent = nullptr);

    bool Prepare(TTune* tune, TVar* var, std::int32_t index);
    // "Сохранить": the message box on a refused entry, else applied and OK.
    bool Save();

    QStackedWidget* Pages = nullptr;
    TNumberEdit* EditKI = nullptr;
    TNumberEdit* EditKK = nullptr;
    TNumberEdit* EditPenalty = nullptr;
    QCheckBox* CheckBoxIReg = nullptr;
    TNumberEdit* EditT = nullptr;
    TNumberEdit* EditMaxMoveUp = nullptr;
    TNumberEdit* EditMaxMoveDown = nullptr;
    TNumberEdit* EditMinMove = nullptr;
    QCheckBox* CheckBoxMoveControl = nullptr;

private:
    TPVDynamicEdit edit_;
};

class TFormEditPriorityTUN : public QDialog {
    Q_OBJECT
public:
    explicit TFormEditPriorityTUN(QWidget* parent = nullptr);

    void Prepare(std::int32_t value, const std::string& name);
    // "Применить": "Ошибка ввода значения!" unless the edit holds an integer.
    bool Apply();

    std::int32_t Priority = 0;
    QLabel* Heading = nullptr;
    TNumberEdit* Edit = nullptr;
};

} // namespace mivo
