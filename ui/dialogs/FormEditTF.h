#pragma once
// Editor of one model cell of a configuration, a page per cell kind.
#include "ui/model/uTuneDialogs.h"

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;

namespace mivo {

class TNumberEdit;
class TStringGridComponents;

class TFormEditTunTF : public QDialog {
    Q_OBJECT
public:
    explicit TFormEditTunTF(QWidget* parent = nullptr);

    void Prepare(const TETF& cell, bool useInControl);
    // "Применить": checks, shows every message at once or applies and closes with OK.
    bool Apply();
    // After OK: the accepted cell back into the configuration.
    void CopyTo(TETF& cell, bool& useInControl) const;
    const TTuneCellEdit& Model() const { return edit_; }

    QStackedWidget* Pages = nullptr;
    QCheckBox* CheckBoxUse = nullptr;
    // Kind 1.
    TNumberEdit* EditK1 = nullptr;
    TNumberEdit* EditA1 = nullptr;
    // Kind 2.
    // A number, or the gain function's text while "K-функция" is checked.
    TNumberEdit* EditK2 = nullptr;
    QCheckBox* CheckBoxKFunction = nullptr;
    QPushButton* ButtonName2 = nullptr;
    QPushButton* ButtonCheck2 = nullptr;
    QPlainTextEdit* Memo2 = nullptr;
    QWidget* CheckPanel2 = nullptr;
    TNumberEdit* EditT2 = nullptr;
    TNumberEdit* EditC2 = nullptr;
    // Row 0 the headings "b<n>" / "a<n>", row 1 the coefficients.
    TStringGridComponents* GridNum = nullptr;
    TStringGridComponents* GridDen = nullptr;
    // Kind 5.
    QLineEdit* EditExpression = nullptr;
    QPushButton* ButtonCheck5 = nullptr;
    QPlainTextEdit* Memo5 = nullptr;

private:
    void loadPage();
    void collect();
    void setKFunction(bool on);
    static void fillGrid(TStringGridComponents* grid, const std::vector<std::string>& headings,
                         const std::vector<std::string>& values);
    static std::vector<std::string> gridValues(const TStringGridComponents* grid);

    TTuneCellEdit edit_;
    std::vector<QLabel*> titles_;
};

} // namespace mivo
