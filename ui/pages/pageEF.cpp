// The formula page: the formula's output and inputs, its model, and the
// laboratory entry and archive of a laboratory output.
#include "ui/pages/pageComponents.h"

#include "calc/uExpr.h"
#include "core/mcApp.h"
#include "core/mcEF.h"
#include "core/mcProc.h"
#include "core/mcVar.h"
#include "core/uCoreHelper.h"
#include "core/uUtils.h"
#include "storage/uDatabase.h"
#include "ui/widgets/StringGridBox.h"
#include "ui/classMivoAppLCL.h"
#include "ui/mainform.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDateTime>
#include <QDateTimeEdit>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QTimer>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace mivo {

namespace {

// A section title: a label in its own font, made bold.
QLabel* heading(const QString& text, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    QFont f = l->font();
    f.setBold(true);
    l->setFont(f);
    return l;
}

// A grid with 24-pixel rows and 160-pixel default columns. Its headings are set and its body is
// already emptied to the single row of "-", so the page can show it before any fill.
TStringGridComponents* plainGrid(const std::vector<std::string>& headings, QWidget* parent)
{
    auto* g = new TStringGridComponents(parent);
    g->verticalHeader()->setDefaultSectionSize(24);
    g->horizontalHeader()->setDefaultSectionSize(160);
    SetGridHeadings(g, headings);
    ClearGridBody(g);
    return g;
}

// Turns a laboratory time into its display text as a QString, for the archive's time column.
QString dateTimeText(TDateTime t) { return Q(LabDateTimeText(t)); }

} // namespace

// Builds the header, the side panel and three stacked tabs. Their order in PageControlEF (0
// settings, 1 model, 2 archive) is the tab number that ShowFormulaTab and RefreshPage switch on.
TEFPage::TEFPage(TMivoMain& window, QWidget* parent) : TComponentPage(window, parent)
{
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    Header = new TPageHeader(this);
    ComboOptimDir = new QComboBox(this);
    ComboOptimDir->addItems({"Не оптимизировать", "Искать минимум", "Искать максимум"});
    ComboOptimization = new QComboBox(this);
    ComboOptimization->addItems({"Откл", "Вкл"});
    Header->AddField("Способ оптимизации", ComboOptimDir);
    Header->AddField("Статус", Header->LabelStatus);
    Header->AddField("Оптимизация", ComboOptimization);
    Header->AddField("Активный режим", Header->LabelActMode);
    Header->AddField(QString::fromUtf8("Время до\u00A0просчета"), Header->LabelCalcTime);
    Header->AddField("Запрашиваемый режим", Header->ComboReqMode);
    lay->addWidget(Header);
    // Writes the direction only for the editing account with a current formula. It then marks the
    // application's structure as changed, when the formula has a processor and that processor has
    // an application.
    connect(ComboOptimDir, &QComboBox::activated, this, [this](int index) {
        TEF* ef = manager().CurEF;
        if (!ef || !manager().CanEdit())
            return;
        // Index 1 (minimum) and index 2 (maximum) are stored as they are; index 0, or any other
        // index, stores 0.
        ef->optimizationdirect = static_cast<std::uint8_t>(index == 1 || index == 2 ? index : 0);
        if (TProc* p = ef->GetProc(); p && p->GetApp())
            p->GetApp()->StructureChanged = true;
    });
    connect(ComboOptimization, &QComboBox::activated, this, [this](int index) {
        TEF* ef = manager().CurEF;
        if (!ef || !manager().CanEdit())
            return;
        // Only "Вкл" at index 1 turns optimization on; every other index turns it off.
        ef->optimizationactive = index == 1;
        if (TProc* p = ef->GetProc(); p && p->GetApp())
            p->GetApp()->StructureChanged = true;
    });

    auto* body = new QWidget(this);
    auto* bl = new QHBoxLayout(body);
    bl->setContentsMargins(0, 0, 0, 0);
    // The side panel opens 216 pixels wide and closes to its strip of icons.
    PanelSB = new TSidePanel(216, body);
    PanelSB->setObjectName("PageEFPanelSB");
    PanelSB->SBClosePanel->setObjectName("PageEFSBClosePanel");
    // A QButtonGroup is exclusive by default, so checking one side button unchecks the other two.
    auto* group = new QButtonGroup(this);
    // Each side button shows its tab through ShowFormulaTab, which refills that tab.
    const auto sideButton = [&](const QString& text, QStyle::StandardPixmap icon, int tab) {
        QToolButton* b = PanelSB->AddButton(text, style()->standardIcon(icon));
        group->addButton(b);
        connect(b, &QToolButton::clicked, this, [this, tab] { ShowFormulaTab(tab); });
        return b;
    };
    SBParam = sideButton("Параметры", QStyle::SP_FileDialogDetailedView, 0);
    SBModel = sideButton("Модель", QStyle::SP_FileDialogContentsView, 1);
    SBArchive = sideButton("Архив лаб. анализов", QStyle::SP_DriveHDIcon, 2);
    // Tab 0 is the stack's first page, so its button starts checked.
    SBParam->setChecked(true);
    bl->addWidget(PanelSB);

    PageControlEF = new QStackedWidget(body);
    // Tab 0: output, inputs, laboratory.
    auto* settings = new QWidget(PageControlEF);
    auto* tl = new QVBoxLayout(settings);
    auto* split = new QSplitter(Qt::Vertical, settings);
    auto* calcPanel = new QWidget(split);
    auto* cl = new QVBoxLayout(calcPanel);
    cl->setContentsMargins(0, 0, 0, 0);
    cl->addWidget(heading("Расчетное значение", calcPanel));
    GridCalc = plainGrid({"Имя", "Описание", "Текущее значение", "Установившееся значение"}, calcPanel);
    GridCalc->setMinimumHeight(70);
    cl->addWidget(GridCalc);
    auto* varsPanel = new QWidget(split);
    auto* vl = new QVBoxLayout(varsPanel);
    vl->setContentsMargins(0, 0, 0, 0);
    vl->addWidget(heading("Переменные", varsPanel));
    GridVars = plainGrid({"Имя", "Описание", "Текущее значение", "Установившееся значение"}, varsPanel);
    vl->addWidget(GridVars);
    varsPanel->setMinimumHeight(100);
    // A double-click or Enter on the output's or an input's row opens its variable page.
    for (TStringGridComponents* g : {GridCalc, GridVars}) {
        // Column 1, the description, takes whatever width is left after the fit.
        FitColumnsToView(g, 1);
        // The signal counts rows from 0, while the first body row's object sits at grid row 1;
        // hence the shift by one.
        connect(g, &QTableWidget::cellActivated, this, [this, g](int row) {
            auto* v = static_cast<TVar*>(g->RowObject(row + 1));
            // Rows of "-" carry no object, and without a current formula there is nothing to
            // return to, so nothing opens.
            if (!v || !manager().CurEF)
                return;
            // Opens the variable page with the formula to return to, then selects the matching
            // tree node.
            window_.ShowFormulaVar(v, manager().CurEF);
            window_.SyncTreeSelection();
        });
    }
    PanelLab = new QWidget(split);
    auto* ll = new QVBoxLayout(PanelLab);
    ll->setContentsMargins(0, 0, 0, 0);
    auto* labHead = new QWidget(PanelLab);
    auto* lh = new QHBoxLayout(labHead);
    lh->setContentsMargins(0, 0, 0, 0);
    lh->addWidget(heading("Лабораторный анализ", labHead));
    // Created hidden, and nothing on this page ever shows it.
    CalibrationLockedLabel = new QLabel("(Калибровка заблокирована)", labHead);
    CalibrationLockedLabel->setVisible(false);
    lh->addWidget(CalibrationLockedLabel);
    lh->addStretch(1);
    lh->addWidget(new QLabel("Режим обновления лабораторных данных:", labHead));
    LabelLabMode = new QLabel(labHead);
    lh->addWidget(LabelLabMode);
    ll->addWidget(labHead);
    ll->addWidget(heading("Параметры", PanelLab));
    GridLabParam = plainGrid({"Нижний предел", "Верхний предел", "Время последнего анализа",
                              "Значение последнего анализа", "Тип калибровки"},
                             PanelLab);
    ll->addWidget(GridLabParam, 1);
    auto* entryHead = heading("Ввод новых значений", PanelLab);
    entryHead->setFixedHeight(32);
    ll->addWidget(entryHead);
    EntryPanel = new QWidget(PanelLab);
    EntryPanel->setFixedHeight(28);
    auto* el = new QHBoxLayout(EntryPanel);
    el->setContentsMargins(0, 0, 0, 0);
    el->addWidget(new QLabel("Время:", EntryPanel));
    DateTimePickerTime = new QDateTimeEdit(EntryPanel);
    SetupTimePicker(DateTimePickerTime);
    el->addWidget(DateTimePickerTime);
    el->addWidget(new QLabel("Значение:", EntryPanel));
    EditValue = new TNumberEdit(TNumberKind::Real, EntryPanel);
    el->addWidget(EditValue);
    BtnAccept = new QPushButton("Применить", EntryPanel);
    BtnEnter = new QPushButton("Проверить", EntryPanel);
    BtnReject = new QPushButton("Отклонить", EntryPanel);
    // refreshLabParams enables checking only when entry is allowed; Accept and Reject appear only
    // after a check passes.
    BtnEnter->setEnabled(false);
    BtnAccept->setVisible(false);
    BtnReject->setVisible(false);
    el->addWidget(BtnAccept);
    el->addWidget(BtnEnter);
    el->addWidget(BtnReject);
    LabUpdateStatus = new QLabel(EntryPanel);
    el->addWidget(LabUpdateStatus, 1);
    ll->addWidget(EntryPanel);
    PanelLab->setMinimumHeight(100);
    connect(BtnEnter, &QPushButton::clicked, this, [this] { CheckLabValue(); });
    connect(BtnAccept, &QPushButton::clicked, this, [this] { AcceptLabValue(); });
    connect(BtnReject, &QPushButton::clicked, this, [this] { RejectLabValue(); });
    // A value edited after the check is checked again before it can be accepted.
    connect(EditValue, &QLineEdit::textChanged, this, [this] {
        BtnAccept->setVisible(false);
        BtnReject->setVisible(false);
    });
    split->addWidget(calcPanel);
    split->addWidget(varsPanel);
    split->addWidget(PanelLab);
    tl->addWidget(split);
    PageControlEF->addWidget(settings);

    // Tab 1: the model.
    auto* model = new QWidget(PageControlEF);
    auto* ml = new QVBoxLayout(model);
    ml->addWidget(heading("Модель", model));
    GridModel = plainGrid({"Переменная", "Коэффициент", "Значение переменной"}, model);
    GridModel->horizontalHeader()->setDefaultSectionSize(200);
    // Only the coefficient column gets a cell editor.
    GridModel->AddColumnsEdit({1});
    // The editor opens only for the editing account, on the coefficient column of a body row (the
    // free-term row included), for a formula whose type is not 2. It always edits real numbers.
    GridModel->OnShowEdit = [this](TStringGridComponents* g, int col, int row, TStringEdit* edit, bool& showing) {
        TEF* ef = manager().CurEF;
        showing = manager().CanEdit() && ef && ef->EFtyp != 2 && col == 1 && row >= 1 && row < g->RowCount();
        edit->SetKind(TNumberKind::Real);
    };
    // When the coefficient is written, the cell shows the parsed number in full, and any text
    // about the kept free term is shown as a warning after the edit. Otherwise the cell keeps its
    // former text, the editor stays open, and the refusal quotes the typed text.
    GridModel->OnWriteEdit = [this](TStringGridComponents*, int, int row, TStringEdit*, const QString& cell,
                                    QString& text, bool& close) {
        TEF* ef = manager().CurEF;
        try {
            std::string biasKept;
            if (ef && manager().CanEdit() && pages::WriteEFCoefficient(*ef, row, text.toStdString(), &biasKept)) {
                double x = 0.0;
                pages::ParseCellNumber(text.toStdString(), x);
                text = Q(FloatToValueText(x));
                ShowAfterEdit(manager(), TDeskDialog::Warning, biasKept);
                return;
            }
        } catch (const std::exception& e) {
            // The exception is logged, then handled below as a refusal.
            window_.AddLog(e.what());
        }
        // Reached on a refused write, on an exception, or when there is no formula or no right to
        // edit.
        const std::string typed = text.toStdString();
        text = cell;
        close = false;
        ShowRefusal(manager(), NotNumberRefusal(typed));
    };
    ml->addWidget(GridModel, 1);
    PageControlEF->addWidget(model);

    // Tab 2: the laboratory archive.
    auto* archive = new QWidget(PageControlEF);
    auto* al = new QVBoxLayout(archive);
    auto* ah = new QWidget(archive);
    auto* ahl = new QHBoxLayout(ah);
    ahl->setContentsMargins(0, 0, 0, 0);
    ahl->addWidget(heading("Лабораторные анализы", ah));
    // Captions 1 and 3 receive the start and end of the shown period. All four stay hidden until
    // an archive query returns rows.
    PeriodCaptions[0] = new QLabel("за период:", ah);
    PeriodCaptions[1] = new QLabel(ah);
    PeriodCaptions[2] = new QLabel("-", ah);
    PeriodCaptions[3] = new QLabel(ah);
    for (QLabel* l : PeriodCaptions) {
        l->setVisible(false);
        ahl->addWidget(l);
    }
    ahl->addStretch(1);
    al->addWidget(ah);
    auto* bar = new QWidget(archive);
    auto* barl = new QHBoxLayout(bar);
    barl->setContentsMargins(0, 0, 0, 0);
    barl->addWidget(new QLabel("Данные за период:", bar));
    ComboBoxPeriod = new QComboBox(bar);
    ComboBoxPeriod->addItems({"Час", "Сутки", "Неделя", "Месяц", "Год"});
    // One day back is the default period.
    ComboBoxPeriod->setCurrentIndex(1);
    barl->addWidget(ComboBoxPeriod);
    auto* show = new QPushButton("Показать", bar);
    connect(show, &QPushButton::clicked, this, [this] { ShowLabArchive(); });
    barl->addWidget(show);
    barl->addStretch(1);
    al->addWidget(bar);
    GridArchive = plainGrid({"Время лаб. анализа", "Значение лаб. анализа", "Калибруемое значение"}, archive);
    // Fixed starting widths; the headings then wrap inside them.
    GridArchive->setColumnWidth(0, 150);
    GridArchive->setColumnWidth(1, 180);
    GridArchive->setColumnWidth(2, 180);
    FitHeadings(GridArchive);
    al->addWidget(GridArchive, 1);
    PageControlEF->addWidget(archive);

    bl->addWidget(PageControlEF, 1);
    lay->addWidget(body, 1);
}

void TEFPage::FillPage()
{
    // Remembered so that keepRows can tell a later refresh that another formula has become
    // current.
    filledFor_ = manager().CurEF;
    showHeader();
    // -1 refills the tab already on show.
    ShowFormulaTab(-1);
}

void TEFPage::RefreshPage()
{
    // When the current formula has changed, the page is refilled here, and no rows of the old
    // formula are read.
    if (!keepRows(manager().CurEF))
        return;
    if (!manager().CurEF)
        return;
    showHeader();
    // Only the tab on show is refreshed; the archive changes only through "Показать".
    switch (PageControlEF->currentIndex()) {
    case 0:
        refreshCalcGrids();
        refreshLabParams();
        break;
    case 1: refreshModelGrid(); break;
    default: break;
    }
}

void TEFPage::showHeader()
{
    // Writes the header, the optimization combos and the archive button's state from the current
    // formula.
    TEF* ef = manager().CurEF;
    if (!ef)
        return;
    const std::string status = EFStatusText(ef->Status);
    // The countdown gets the timer interval in milliseconds, and the status line gets the text for
    // the formula's status.
    Header->Show(*ef, ef->GetProc(), static_cast<std::uint32_t>(manager().Timer()->interval()), manager().CanEdit(),
                 &status);
    ComboOptimization->setCurrentIndex(ef->optimizationactive ? 1 : 0);
    // Directions other than 1 and 2 show as "Не оптимизировать".
    ComboOptimDir->setCurrentIndex(ef->optimizationdirect == 1 || ef->optimizationdirect == 2 ? ef->optimizationdirect
                                                                                              : 0);
    ComboOptimization->setEnabled(manager().CanEdit());
    ComboOptimDir->setEnabled(manager().CanEdit());
    const TVar* out = pages::EFOutputVar(*ef);
    const bool lab = out && out->io == vioLab;
    // The archive is available only for a laboratory output. If the output stops being one while
    // the archive is on show, the page falls back to tab 0.
    SBArchive->setEnabled(lab);
    if (!lab && PageControlEF->currentIndex() == 2) {
        ShowFormulaTab(0);
    }
}

void TEFPage::ShowFormulaTab(int tab)
{
    // -1 stands for the tab on show. Each branch rebuilds its tab's rows from the current formula.
    if (tab < 0)
        tab = PageControlEF->currentIndex();
    TEF* ef = manager().CurEF;
    if (tab == 0) {
        ClearGridBody(GridCalc);
        ClearGridBody(GridVars);
        if (ef) {
            if (TVar* out = pages::EFOutputVar(*ef))
                GridCalc->SetRowObject(1, out);
            // With n slots the grid gets rows 1..n, one input per slot; with none it keeps its
            // single "-" row. For example, three slots give a row count of 4.
            const int n = ef->SlotCount();
            if (n > 0) {
                GridVars->SetRowCount(n + 1);
                for (int i = 1; i <= n; ++i)
                    GridVars->SetRowObject(i, pages::EFInputVar(*ef, i));
            }
            refreshCalcGrids();
        }
        // Runs with or without a formula; without one it hides the laboratory panel.
        fillLabPanel();
    } else if (tab == 1) {
        fillModelGrid();
    } else {
        // The archive tab is emptied and its period hidden; rows appear only after "Показать".
        ClearGridBody(GridArchive);
        for (QLabel* l : PeriodCaptions)
            l->setVisible(false);
    }
    // The stack changes only when needed. Checking the matching side button then unchecks the
    // others through the exclusive group.
    if (PageControlEF->currentIndex() != tab)
        PageControlEF->setCurrentIndex(tab);
    (tab == 0 ? SBParam : tab == 1 ? SBModel : SBArchive)->setChecked(true);
}

void TEFPage::refreshCalcGrids()
{
    // Writes values into the rows the fill made; no rows are added or removed here.
    TEF* ef = manager().CurEF;
    if (!ef)
        return;
    if (auto* out = static_cast<TVar*>(GridCalc->RowObject(1))) {
        GridCalc->SetCell(0, 1, Q(out->Name));
        GridCalc->SetCell(1, 1, Q(out->Comment));
        GridCalc->SetCell(2, 1, Q(FloatToText(out->corrvalue)));
        GridCalc->SetCell(3, 1, Q(FloatToText(out->ssvalue)));
    }
    // The loop is bounded by both the row count and the slot count, so it never reads past either
    // one.
    for (int row = 1; row < GridVars->RowCount() && row <= ef->SlotCount(); ++row) {
        auto* v = static_cast<TVar*>(GridVars->RowObject(row));
        if (!v)
            continue;
        // attr is indexed by the slot number itself, like the row: row 2 shows the name and
        // attribute of slot 2.
        const std::string attr = ef->attr[static_cast<std::size_t>(row)];
        GridVars->SetCell(0, row, Q(v->Name + "." + attr));
        GridVars->SetCell(1, row, Q(v->Comment));
        // The current column shows the referenced attribute of the input; the steady column always
        // shows its steady-state value.
        GridVars->SetCell(2, row, Q(v->GetAttrText(attr)));
        GridVars->SetCell(3, row, Q(FloatToText(v->ssvalue)));
    }
}

void TEFPage::setEntryFromLab(const TVar& out)
{
    // The picker takes the laboratory time only when the stored text parses; otherwise it keeps
    // its time. The value is always set, and when its text changes, textChanged hides Accept and
    // Reject.
    TDateTime t = 0.0;
    if (TryLabTextToDateTime(out.labtime, t))
        DateTimePickerTime->setDateTime(QDateTime::fromString(Q(LabDateTimeText(t)), "dd.MM.yyyy HH:mm:ss"));
    EditValue->setText(Q(FloatToText(out.labvalue)));
}

void TEFPage::fillLabPanel()
{
    TEF* ef = manager().CurEF;
    // Without a formula the parameter row is cleared as well. Without a laboratory output the
    // panel is only hidden, and its last rows are kept.
    if (!ef) {
        ClearGridBody(GridLabParam);
        PanelLab->setVisible(false);
        return;
    }
    TVar* out = pages::EFOutputVar(*ef);
    if (!out || out->io != vioLab) {
        PanelLab->setVisible(false);
        return;
    }
    // With a nonzero laboratory mode, the entry shows the latest analysis. Otherwise it is
    // prepared for a new analysis at the current whole hour, with the last value.
    if (out->labmode) {
        setEntryFromLab(*out);
    } else {
        QDateTime now = QDateTime::currentDateTime();
        // Minutes and seconds are dropped: 14:37:12 becomes 14:00:00 of the same day.
        now.setTime(QTime(now.time().hour(), 0));
        DateTimePickerTime->setDateTime(now);
        EditValue->setText(Q(FloatToText(out->lablastvalue)));
    }
    ClearGridBody(GridLabParam);
    // The output becomes row 1's object, which refreshLabParams checks before it writes anything.
    GridLabParam->SetRowObject(1, out);
    refreshLabParams();
    PanelLab->setVisible(true);
    LabelLabMode->setText(Q(LabModeText(out->labmode)));
}

void TEFPage::refreshLabParams()
{
    TEF* ef = manager().CurEF;
    auto* out = static_cast<TVar*>(GridLabParam->RowObject(1));
    // Writes nothing unless row 1 still holds the current formula's output and that output is
    // still a laboratory one.
    if (!ef || !out || out != pages::EFOutputVar(*ef) || out->io != vioLab)
        return;
    GridLabParam->SetCell(0, 1, Q(FloatToText(out->lablolimit)));
    GridLabParam->SetCell(1, 1, Q(FloatToText(out->labhilimit)));
    // The last analysis shows only when its update time equals the laboratory time and is not "0";
    // otherwise both cells show "-".
    if (out->labupdatetime == "0" || out->labupdatetime != out->labtime) {
        GridLabParam->SetCell(2, 1, "-");
        GridLabParam->SetCell(3, 1, "-");
    } else {
        GridLabParam->SetCell(2, 1, Q(out->labupdatetime));
        GridLabParam->SetCell(3, 1, Q(FloatToText(out->lablastvalue)));
    }
    GridLabParam->SetCell(4, 1, Q(CalibrationStatusText(out->calibrationstatus)));
    // Entry is open only with laboratory mode 0, an active formula and the editing account; the
    // buttons follow the panel.
    const bool entry = !out->labmode && ef->ActMode == cmActive && manager().CanEdit();
    EntryPanel->setEnabled(entry);
    BtnEnter->setEnabled(entry);
    BtnAccept->setEnabled(entry);
    BtnReject->setEnabled(entry);
    LabelLabMode->setText(Q(LabModeText(out->labmode)));
    // In a nonzero mode, the entry follows the latest analysis on each refresh.
    if (out->labmode)
        setEntryFromLab(*out);
    // The formula model keeps no calibration lock: the label stays hidden.
    CalibrationLockedLabel->setVisible(false);
    // The status text also goes into the hint, where a long text can be read whole.
    const QString status = Q(pages::LabStatusText(*out));
    LabUpdateStatus->setText(status);
    LabUpdateStatus->setToolTip(status);
}

void TEFPage::CheckLabValue()
{
    TEF* ef = manager().CurEF;
    if (!ef || !manager().CanEdit())
        return;
    std::string message;
    // The picked time is passed as text, in the same day-first form this page parses elsewhere.
    const std::string time = DateTimePickerTime->dateTime().toString("dd.MM.yyyy HH:mm:ss").toStdString();
    pages::TLabCheck r = pages::TLabCheck::NotLab;
    try {
        // The check reports through both its result and its message. An exception is logged and
        // leaves the buttons as they were.
        r = pages::CheckLabEntry(*ef, time, EditValue->text().toStdString(), message);
    } catch (const std::exception& e) {
        window_.AddLog(e.what());
        return;
    }
    // A non-empty message is shown on its own and ends the check, so Accept and Reject do not
    // appear.
    if (!message.empty()) {
        manager().Show(TDeskDialog::Message, message);
        return;
    }
    // Only a passed check offers Accept and Reject.
    if (r == pages::TLabCheck::Passed) {
        BtnAccept->setVisible(true);
        BtnReject->setVisible(true);
    }
    refreshLabParams();
}

void TEFPage::AcceptLabValue()
{
    TEF* ef = manager().CurEF;
    if (!ef || !manager().CanEdit())
        return;
    try {
        // A failing accept is logged. The buttons hide and the row refreshes either way, so the
        // next value needs a new check.
        pages::AcceptLabEntry(*ef);
    } catch (const std::exception& e) {
        window_.AddLog(e.what());
    }
    BtnAccept->setVisible(false);
    BtnReject->setVisible(false);
    refreshLabParams();
}

void TEFPage::RejectLabValue()
{
    TEF* ef = manager().CurEF;
    if (!ef || !manager().CanEdit())
        return;
    try {
        // Handled in the same way as an accept: a failure is logged, then the buttons hide and the
        // row refreshes.
        pages::RejectLabEntry(*ef);
    } catch (const std::exception& e) {
        window_.AddLog(e.what());
    }
    BtnAccept->setVisible(false);
    BtnReject->setVisible(false);
    refreshLabParams();
}

void TEFPage::ShowLabArchive()
{
    TEF* ef = manager().CurEF;
    // The period index: 0 an hour, 1 a day, 2 a week, 3 a month, 4 a year back from now.
    const int item = ComboBoxPeriod->currentIndex();
    if (!ef || item < 0)
        return;
    TVar* out = pages::EFOutputVar(*ef);
    // Old rows and the old period are removed first, so a failed or empty query leaves the single
    // "-" row and no period.
    ClearGridBody(GridArchive);
    for (QLabel* l : PeriodCaptions)
        l->setVisible(false);
    if (!out || !manager().Database)
        return;
    const QDateTime end = QDateTime::currentDateTime();
    QDateTime start = item == 0 ? end.addSecs(-3600)
                    : item == 1 ? end.addDays(-1)
                    : item == 2 ? end.addDays(-7)
                    : item == 3 ? end.addMonths(-1)
                                : end.addYears(-1);
    // Days since midnight of 30 December 1899, fractions included; for example, noon on 1 January
    // 1900 gives 2.5.
    const auto days = [](const QDateTime& d) {
        const QDateTime base(QDate(1899, 12, 30), QTime(0, 0));
        return static_cast<double>(base.secsTo(d)) / 86400.0;
    };
    try {
        // Asks for the output's records by its database order, from start to end in these day
        // numbers.
        const auto records = manager().Database->GetLabHistory(out->DBOrder, days(start), days(end));
        // A null or empty result leaves the grid at its single "-" row, with the period hidden.
        if (!records || records->empty())
            return;
        // One row per record below the heading row. A record without a second or third value
        // leaves that cell empty.
        GridArchive->SetRowCount(static_cast<int>(records->size()) + 1);
        int row = 1;
        for (const auto& rec : *records) {
            GridArchive->SetCell(0, row, dateTimeText(rec->Time));
            GridArchive->SetCell(1, row, rec->Values.size() > 0 ? Q(rec->Values[0]) : QString());
            GridArchive->SetCell(2, row, rec->Values.size() > 1 ? Q(rec->Values[1]) : QString());
            ++row;
        }
        PeriodCaptions[1]->setText(start.toString("dd.MM.yyyy HH:mm:ss"));
        PeriodCaptions[3]->setText(end.toString("dd.MM.yyyy HH:mm:ss"));
        for (QLabel* l : PeriodCaptions)
            l->setVisible(true);
    } catch (const std::exception& e) {
        // A failing query leaves an emptied grid and a log line that names the archive.
        ClearGridBody(GridArchive);
        window_.AddLog(std::string("Архив лабораторных анализов: ") + e.what());
    }
}

// The model grid's coefficients and free term show their whole value: the
// engineer edits them and must see what is stored.
void TEFPage::fillModelGrid()
{
    // Updates pause while the grid is rebuilt, so the headings and rows change in one repaint.
    TEF* ef = manager().CurEF;
    GridModel->setUpdatesEnabled(false);
    // A type-2 formula shows its expression source in one wide column, which is empty when there
    // is no expression.
    if (ef && ef->EFtyp == 2) {
        SetGridHeadings(GridModel, {"Выражение"});
        ClearGridBody(GridModel);
        GridModel->SetCell(0, 1, Q(ef->expression ? ef->expression->Source : std::string()));
        GridModel->setColumnWidth(0, 600);
    } else {
        SetGridHeadings(GridModel, {"Переменная", "Коэффициент", "Значение переменной"});
        ClearGridBody(GridModel);
        if (ef) {
            const int n = ef->SlotCount();
            // n slots, plus the heading row, plus the free-term row. For example, n = 3 gives rows
            // 1..3 for the inputs and row 4 for the free term, which refreshModelGrid fills.
            GridModel->SetRowCount(n + 2);
            for (int i = 1; i <= n; ++i) {
                TVar* v = pages::EFInputVar(*ef, i);
                GridModel->SetRowObject(i, v);
                const std::string attr = ef->attr[static_cast<std::size_t>(i)];
                GridModel->SetCell(0, i, Q((v ? v->Name : std::string("?")) + "." + attr));
                GridModel->SetCell(1, i, Q(FloatToValueText(ef->k[static_cast<std::size_t>(i)])));
            }
            refreshModelGrid();
            GridModel->CellsComponentMode = true;
        }
    }
    GridModel->setUpdatesEnabled(true);
}

void TEFPage::refreshModelGrid()
{
    TEF* ef = manager().CurEF;
    // Skips expression formulas, and skips a grid still in the one-column expression shape.
    if (!ef || ef->EFtyp == 2 || GridModel->ColCount() != 3)
        return;
    const int last = GridModel->RowCount() - 1;
    for (int row = 1; row < last; ++row) {
        auto* v = static_cast<TVar*>(GridModel->RowObject(row));
        if (v)
            GridModel->SetCell(2, row, Q(v->GetAttrText(ef->attr[static_cast<std::size_t>(row)])));
        // The row at CurRow keeps its coefficient text, so a value being typed there is not
        // overwritten by the stored one.
        if (GridModel->CurRow != row)
            GridModel->SetCell(1, row, Q(FloatToValueText(ef->k[static_cast<std::size_t>(row)])));
    }
    // The last row is the free term: its name, the value c, and an empty variable value.
    GridModel->SetCell(0, last, Q(pages::EFBiasName(*ef)));
    if (GridModel->CurRow != last)
        GridModel->SetCell(1, last, Q(FloatToValueText(ef->c)));
    GridModel->SetCell(2, last, "");
}

// 2 always closes the panel; it never toggles it.
void TEFPage::CloseSidePanel() { PanelSB->Toggle(2); }

} // namespace mivo
