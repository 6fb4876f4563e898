#pragma once
// The component pages: variable set, formula, variable, rule set, script, and
// the processor's configuration, watchdog and server tabs.
#include "ui/model/uPageModel.h"
#include "ui/pages/pageBase.h"

#include <array>
#include <functional>
#include <cstdint>
#include <string>
#include <vector>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QDateTimeEdit;
class QGroupBox;
class QIcon;
class QLabel;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QStackedWidget;
class QTableWidget;
class QToolButton;
class QVBoxLayout;

namespace mivo {

enum class TDeskDialog;
class TEF;
class TMivoAppLCL;
class TMivoComponent;
class TMivoLink;
class TVarSet;
class TOPCServer;
class TProc;
class TWDLink;
class TNumberEdit;
class TStringGridComponents;
class TTune;
class TVar;

// The header of a component page: name, modes, status, countdown and the
// requested-mode combo (open to the editing account only).
class TPageHeader : public QWidget {
    Q_OBJECT
public:
    explicit TPageHeader(QWidget* parent);
    QLabel* LabelName = nullptr;
    QLabel* LabelActMode = nullptr;
    QLabel* LabelStatus = nullptr;
    QLabel* LabelCalcTime = nullptr;
    QComboBox* ComboReqMode = nullptr;
    // Adds a captioned field (right of the name).
    void AddField(const QString& caption, QWidget* field);
    // Rewrites the texts from the component; the status only when given.
    void Show(TMivoComponent& c, const TProc* proc, std::uint32_t timerMs, bool canEdit, const std::string* status);
    // The component whose mode the combo requests; set by Show.
    TMivoComponent* Component = nullptr;

private:
    QWidget* fields_ = nullptr;
};

// The column of speed buttons at the left of a page: opened wide with the
// buttons' captions, or closed to a narrow strip of their icons by the toggle
// at its top.
class TSidePanel : public QWidget {
    Q_OBJECT
public:
    TSidePanel(int openWidth, QWidget* parent);
    // A checkable button of the column, in the order added.
    QToolButton* AddButton(const QString& text, const QIcon& icon);
    // 1 opens, 2 closes, 0 toggles.
    void Toggle(int state);
    bool IsOpen() const { return open_; }
    QToolButton* SBClosePanel = nullptr;

private:
    int openWidth_;
    bool open_ = true;
    QVBoxLayout* column_ = nullptr;
    std::vector<QToolButton*> buttons_;
};

// A page of one component. Its rows hold pointers into that component, so a
// refresh that finds another one current (or none) fills the page again
// rather than reading rows of a component that may be gone.
class TComponentPage : public TMivoPage {
    Q_OBJECT
public:
    using TMivoPage::TMivoPage;

protected:
    // The component the rows were made from.
    const void* filledFor_ = nullptr;
    // True when the rows belong to the current component; otherwise refills.
    bool keepRows(const void* current)
    {
        if (current == filledFor_)
            return true;
        FillPage();
        return false;
    }
};

// Grid routines of every page: the body emptied to one row of "-" (row
// objects dropped, editors off), the headings from texts.
void ClearGridBody(TStringGridComponents* grid);
void FillGridRow(TStringGridComponents* grid, int row, const QString& text);
void SetGridHeadings(TStringGridComponents* grid, const std::vector<std::string>& headings);
QString Q(const std::string& text);
// Headings wrap inside their column widths; the heading row grows to the tallest.
void FitHeadings(QTableWidget* grid);
// The status icon of a row's first cell (error over warning over information)
// and the status text as its hint; neither when the status is in no set.
void ShowRowStatus(TStringGridComponents* grid, int row, bool error, bool warning, bool info, const QString& hint);

// Keeps the grid's columns fitted to its view from now on: each at least its
// present width (lowered to its contents when the view is short), its
// longest heading word and its contents; the stretch column (-1 none) takes
// the room left. Columns the user resizes stay as the user left them.
void FitColumnsToView(QTableWidget* grid, int stretchColumn);
// Fits at once rather than after the pending events.
void FitColumnsNow(QTableWidget* grid);
// The fitter gives this column's contents back last of all: its text stays
// whole while any other column can narrow (set after the headings).
void KeepColumnWhole(QTableWidget* grid, int column);

// Shows a text about a typed value once the edit's key press is over;
// nothing for an empty text.
void ShowAfterEdit(TMivoAppLCL& manager, TDeskDialog kind, const std::string& text);
// Tells why a typed value was refused, as an error.
void ShowRefusal(TMivoAppLCL& manager, const std::string& reason);

class TVarSetPage : public TComponentPage {
    Q_OBJECT
public:
    TVarSetPage(TMivoMain& window, QWidget* parent);
    void FillPage() override;
    void RefreshPage() override;
    // 0 control, 1 calculations, 2 user variables; -1 the view on show.
    void ShowVarSetView(int view);
    // "Тюнинг" is for the editing account: for any other the check stays
    // on "Управление" and a message says why.
    void SetTuning(bool tuning);
    static constexpr const char* TuningRefusalText =
        "Группа параметров «Тюнинг» открывается только для учетной записи с правом изменений («Инженер»). "
        "Войдите под ней, чтобы изменять настройки переменных.";
    void SetAllMVActive();
    void SetAllCVActive();

    TPageHeader* Header = nullptr;
    QLabel* LabelKPI = nullptr;
    QProgressBar* ProgressBarKPI = nullptr;
    QRadioButton* RBControl = nullptr;
    QRadioButton* RBTunning = nullptr;
    void CloseSidePanel() override;
    TSidePanel* PanelSB = nullptr;
    QToolButton* SBControl = nullptr;
    QToolButton* SBEstimation = nullptr;
    QToolButton* SBUserVar = nullptr;
    QStackedWidget* PageControlVS = nullptr;
    // By pages::TVSGrid.
    std::array<TStringGridComponents*, 8> Grids{};
    TStringGridComponents* Grid(pages::TVSGrid g) const { return Grids[static_cast<std::size_t>(g)]; }
    // The calculations view's panel of the POV members, shown only when the set has one.
    QWidget* PanelCalcPOV = nullptr;
    QPushButton* ButtonReqModeAllMV = nullptr;
    QLabel* LabelReqModeMV = nullptr;
    QPushButton* ButtonReqModeAllCV = nullptr;
    QLabel* LabelReqModeCV = nullptr;

private:
    void setupGrid(pages::TVSGrid g);
    void fillGrid(pages::TVSGrid g);
    void refreshGrid(pages::TVSGrid g);
    void setAllButtons();
    bool showHeader();
    std::vector<pages::TVSGrid> viewGrids(int view) const;
    bool tuning() const;
};

class TEFPage : public TComponentPage {
    Q_OBJECT
public:
    TEFPage(TMivoMain& window, QWidget* parent);
    void FillPage() override;
    void RefreshPage() override;
    void ShowFormulaTab(int tab);
    void CheckLabValue();
    void AcceptLabValue();
    void RejectLabValue();
    void ShowLabArchive();

    TPageHeader* Header = nullptr;
    QComboBox* ComboOptimization = nullptr;
    QComboBox* ComboOptimDir = nullptr;
    void CloseSidePanel() override;
    TSidePanel* PanelSB = nullptr;
    QToolButton* SBParam = nullptr;
    QToolButton* SBModel = nullptr;
    QToolButton* SBArchive = nullptr;
    QStackedWidget* PageControlEF = nullptr;
    TStringGridComponents* GridCalc = nullptr;
    TStringGridComponents* GridVars = nullptr;
    QWidget* PanelLab = nullptr;
    QLabel* CalibrationLockedLabel = nullptr;
    QLabel* LabelLabMode = nullptr;
    TStringGridComponents* GridLabParam = nullptr;
    QWidget* EntryPanel = nullptr;
    QDateTimeEdit* DateTimePickerTime = nullptr;
    TNumberEdit* EditValue = nullptr;
    QPushButton* BtnAccept = nullptr;
    QPushButton* BtnEnter = nullptr;
    QPushButton* BtnReject = nullptr;
    QLabel* LabUpdateStatus = nullptr;
    TStringGridComponents* GridModel = nullptr;
    QComboBox* ComboBoxPeriod = nullptr;
    TStringGridComponents* GridArchive = nullptr;
    std::array<QLabel*, 4> PeriodCaptions{};

private:
    void showHeader();
    void fillLabPanel();
    void refreshLabParams();
    void fillModelGrid();
    void refreshModelGrid();
    void refreshCalcGrids();
    void setEntryFromLab(const TVar& out);
};

// A roll-out panel of the variable page: a 27-pixel header button over its
// contents. The button rolls the panel up to itself and out again; the page
// never changes that state, so it stays as the user left it.
class TRollOutPanel : public QWidget {
    Q_OBJECT
public:
    TRollOutPanel(const QString& caption, QWidget* parent);
    static constexpr int ButtonSize = 27;
    QPushButton* Button = nullptr;
    QWidget* Body = nullptr;
    bool Collapsed() const { return collapsed_; }
    void SetCollapsed(bool collapsed);
    // The height while rolled out.
    int ExpandedSize() const { return expandedSize_; }
    void SetExpandedSize(int height);

private:
    void apply();
    bool collapsed_ = false;
    int expandedSize_ = 175;
};

class TPVPage : public TComponentPage {
    Q_OBJECT
public:
    TPVPage(TMivoMain& window, QWidget* parent);
    void FillPage() override;
    void RefreshPage() override;
    void LayoutCategoryPanels(QWidget* box);

    TPageHeader* Header = nullptr;
    // Обзор, Проверка, Тюнинг, Лабораторный анализ, Калибровка.
    std::array<TStringGridComponents*, 5> Grids{};
    std::array<TRollOutPanel*, 5> Panels{};
    QWidget* Group1 = nullptr;
    QWidget* Group2 = nullptr;
    // Back to the set or formula the variable was opened from.
    QPushButton* ButtonClose = nullptr;

private:
    void fillCategory(int k);
    void refreshCategory(int k);
    bool categoryShown(int k) const;
};

class TRuleSetPage : public TComponentPage {
    Q_OBJECT
public:
    TRuleSetPage(TMivoMain& window, QWidget* parent);
    void FillPage() override;
    void RefreshPage() override;
    TPageHeader* Header = nullptr;
    TStringGridComponents* GridRules = nullptr;
};

class TScriptPage : public TComponentPage {
    Q_OBJECT
public:
    TScriptPage(TMivoMain& window, QWidget* parent);
    ~TScriptPage() override;
    void FillPage() override;
    void RefreshPage() override;
    TPageHeader* Header = nullptr;
    QPlainTextEdit* MemoScript = nullptr;

private:
    void showHeader();
    class Memo;
    Memo* memo_ = nullptr;
};

// Processor tab 0: the processor's variable sets.
class TProcVSTab : public TComponentPage {
    Q_OBJECT
public:
    TProcVSTab(TMivoMain& window, QWidget* parent);
    void FillPage() override;
    void RefreshPage() override;
    TStringGridComponents* GridVS = nullptr;
};

// Processor tab 1: the formulas, those with a laboratory output apart.
class TProcEFTab : public TComponentPage {
    Q_OBJECT
public:
    TProcEFTab(TMivoMain& window, QWidget* parent);
    void FillPage() override;
    void RefreshPage() override;
    TStringGridComponents* GridEF = nullptr;
    TStringGridComponents* GridLab = nullptr;

private:
    void fill(TStringGridComponents* grid, bool lab);
    void refresh(TStringGridComponents* grid);
};

class TTunePage : public TComponentPage {
    Q_OBJECT
public:
    TTunePage(TMivoMain& window, QWidget* parent);
    void FillPage() override;
    void RefreshPage() override;
    void SelectTuneFromList();
    void FillTuneGrid();
    void FillTuneCells();
    void ApplyTuneEdit();
    void CancelTuneEdit();
    // A double-click (or Enter) on a cell: the model cell in the tune cell
    // editor, a heading's dynamics or a priority, into the edit buffer.
    void EditTuneCell(int row, int col);

    QListWidget* ListBoxTUNs = nullptr;
    QTableWidget* GridTun = nullptr;
    QLabel* LabelCaptionTun = nullptr;
    QPushButton* BtnApply = nullptr;
    QPushButton* BtnCancel = nullptr;

private:
    TTune* listTune(int row) const;
};

class TWatchdogPage : public TComponentPage {
    Q_OBJECT
public:
    TWatchdogPage(TMivoMain& window, QWidget* parent);
    void FillPage() override;
    void RefreshPage() override;
    // The editors of the processor's watchdog and of a variable's (grid row 1..).
    void EditProcWatchdog();
    void EditVarWatchdog(int row);
    TStringGridComponents* GridWDProc = nullptr;
    TStringGridComponents* GridWDMV = nullptr;

private:
    std::vector<TWDLink*> rows_;
};

class TServersPage : public TComponentPage {
    Q_OBJECT
public:
    TServersPage(TMivoMain& window, QWidget* parent);
    void FillPage() override;
    void RefreshPage() override;
    void SelectServer(TOPCServer* server);
    void SelectServerFromList();
    void EditServerSettings();
    // The link editor for a row of the link grid (1..).
    void EditLink(int row);

    QListWidget* ListBoxServers = nullptr;
    QLabel* CaptionServer = nullptr;
    QCheckBox* CheckBoxAutoRefresh = nullptr;
    TStringGridComponents* GridServerParam = nullptr;
    TStringGridComponents* GridLinks = nullptr;
    QLabel* LabelLinkCount = nullptr;
    QLabel* LabelLinkCheck = nullptr;

private:
    void fillParamGrid();
    void refreshParamGrid();
    void fillLinkGrid();
    void refreshLinkGrid();
    std::vector<TMivoLink*> links_;
};

} // namespace mivo
