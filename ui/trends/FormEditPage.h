#pragma once
// The trend page editor: the range and the trends of one page, edited on a
// copy that is written back to the caller's page only when saved.
#include "storage/classTrend.h"

#include <QDialog>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QCheckBox;
class QComboBox;
class QDateTimeEdit;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QTableWidget;
class QToolButton;

namespace mivo {

class TMivoComponent;
class TPage;
class TProc;

// One tab of the editor: the fields of a trend.
struct TGraphTab {
    QWidget* Tab = nullptr;
    QComboBox* Kind = nullptr;
    QComboBox* Component = nullptr;
    QComboBox* Attr = nullptr;
    QLineEdit* Unit = nullptr;
    QPlainTextEdit* Comment = nullptr;
    QPushButton* ColorPanel = nullptr;
    QPushButton* RandomColor = nullptr;
    QPushButton* Ok = nullptr;
    QPushButton* Cancel = nullptr;
    TColor Color = 0;
};

class TFormEditsPage : public QDialog {
    Q_OBJECT
public:
    explicit TFormEditsPage(QWidget* parent = nullptr);
    ~TFormEditsPage() override;

    // Answers the editor's questions: (caption, text, with a Cancel button)
    // gives QMessageBox::Yes, No or Cancel. Unset, a message box asks.
    static std::function<int(const QString&, const QString&, bool)>& QuestionHook();

    std::int32_t SelectedRow = -1;
    bool CanAdd = false;
    bool CanSave = false;
    TPage* TargetPage = nullptr; // the caller's, not owned
    std::string PageName;
    TProc* Proc = nullptr;
    bool Modified = false;
    std::unique_ptr<TPage> WorkPage;

    void Prepare(TProc* proc, TPage* page, const std::string& caption);
    void ResetDialog();
    void ShowPage();
    void RefreshGraphsGrid();
    void SelectRow(std::int32_t row);
    void AddGraph();
    void SaveEditedGraph();
    void DeleteSelectedGraph();
    void DeleteAllGraphs();
    void SetRealTime(bool on);
    void SetModified(bool flag);
    // False, with the page and the target untouched, when the range is one
    // a page cannot show (TrendRangeRefusal); the reason is said.
    bool SavePage();
    bool ApplyRange();
    // Kind combo index -> component kind, in the combo's order.
    static std::uint8_t KindAt(int index);
    // The listing text of a component in the component combo.
    static std::string ListingText(const TMivoComponent& c);

    QLabel* LabelPageName = nullptr;
    QToolButton* SpeedButtonSave = nullptr;
    QToolButton* SpeedButtonClose = nullptr;
    QDateTimeEdit* DateTimePickerTimeRangeStart = nullptr;
    QDateTimeEdit* DateTimePickerTimeRangeEnd = nullptr;
    QCheckBox* CheckboxTimeRangeEndAuto = nullptr;
    QToolButton* SpeedButtonEdit = nullptr;
    QToolButton* SpeedButtonAdd = nullptr;
    QToolButton* SpeedButtonDeleteAll = nullptr;
    QStackedWidget* PageControlGraph = nullptr;
    QTableWidget* StringGridGraphs = nullptr;
    TGraphTab AddTab;
    TGraphTab EditTab;
    QLineEdit* EditNumber = nullptr;
    QLineEdit* EditCaption = nullptr;
    QPushButton* DeleteSelected = nullptr;

protected:
    void done(int r) override;

private:
    void buildTab(TGraphTab& tab, bool edit);
    void fillComponents(TGraphTab& tab);
    void fillAttrs(TGraphTab& tab);
    void kindChanged(TGraphTab& tab);
    void prepareAddTab();
    void showSelectedTrend();
    void switchTabs();
    void updateValidity();
    void setColor(TGraphTab& tab, TColor c);
    void pickColor(TGraphTab& tab);
    TMivoComponent* chosenComponent(const TGraphTab& tab) const;
    bool ask(const QString& caption, const QString& text, bool withCancel, int& answer);
    // A unit or comment longer than a trend keeps is said and refused.
    bool textsFit(const TGraphTab& tab);
    bool filling_ = false;
};

} // namespace mivo
