/*
 * Edits the time range and the trend list of one chart page on a private copy, WorkPage, which
 * Prepare builds from the caller's page and SavePage alone writes back to TargetPage. buildTab
 * builds two stacked forms on one layout: the add form creates a new TTrend, and the edit form
 * rewrites the trend selected in the grid. The checkable Add and Edit buttons choose which form
 * shows. While code fills combos and pickers it sets filling_, so their change signals neither
 * mark the page modified nor refill dependent combos. updateValidity recomputes CanAdd and CanSave
 * after each change, and done offers to save on every close while Modified is set.
 */
#include "ui/trends/FormEditPage.h"

#include "calc/mcRules.h"
#include "calc/mcScript.h"
#include "core/mcApp.h"
#include "core/mcEF.h"
#include "core/mcProc.h"
#include "core/mcVS.h"
#include "core/mcVar.h"
#include "storage/classPage.h"
#include "storage/classTrend.h"
#include "core/sortgrid.h"
#include "ui/trends/FormEditChartTimeRange.h"
#include "ui/widgets/StringGridBox.h"
#include "ui/model/classTrendPlot.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QCursor>
#include <QDateTimeEdit>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <chrono>
#include <cmath>
#include <random>

namespace mivo {

namespace {

// The order of the Kind combo's items. KindAt maps a combo index back through this table, so
// kKindCount must equal its length, and kVariableItem is the index of ctVar in it (2).
constexpr std::uint8_t kKinds[] = {ctApp, ctProc, ctVar, ctVarSet, ctEF, ctRuleSet, ctScript};
constexpr int kKindCount = 7;
constexpr int kVariableItem = 2;

QString q(const std::string& s) { return QString::fromStdString(s); }

TColor randomColor()
{
    // A new generator is seeded from the clock on each call, so two calls that read the same clock
    // count give the same colour.
    std::mt19937 gen(static_cast<std::uint32_t>(std::chrono::system_clock::now().time_since_epoch().count()));
    std::uniform_int_distribution<int> d(0, 255);
    const int r = d(gen), g = d(gen), b = d(gen);
    return RGBToTrendColor({static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b)});
}

QColor qColor(TColor c)
{
    const TRGB rgb = TrendColorRGB(c);
    return QColor(rgb.r, rgb.g, rgb.b);
}

// Paints a colour cell in its own colour, selected or not.
class ColorCellDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // Only the cell's background brush is painted, inset 2 px on each side. No text and no
        // selection highlight is drawn, so the swatch keeps its colour on a selected row.
        painter->fillRect(option.rect.adjusted(2, 2, -2, -2), index.data(Qt::BackgroundRole).value<QBrush>());
    }
};

// With t counted in days (1440 minutes each), the value is floored to a whole minute. The 1e-7
// minute lets a value a rounding hair below a boundary count as that minute. For example, half a
// day plus 30.7 minutes gives floor(720 + 30.7) = 750, which is 750/1440.
TDateTime wholeMinutes(TDateTime t) { return std::floor(t * 1440.0 + 1e-7) / 1440.0; }

template <class List>
void addAll(QComboBox* box, const List& list)
{
    // Each item stores the raw component pointer as quintptr data, and chosenComponent casts it
    // back. The listed components must therefore stay alive while the combo holds them.
    for (const auto& c : list)
        box->addItem(q(TFormEditsPage::ListingText(*c)), QVariant::fromValue(reinterpret_cast<quintptr>(c.get())));
}

} // namespace

// A function-local static holds one hook shared by every dialog. It is empty until assigned, and
// ask tests it before falling back to a message box.
std::function<int(const QString&, const QString&, bool)>& TFormEditsPage::QuestionHook()
{
    static std::function<int(const QString&, const QString&, bool)> hook;
    return hook;
}

std::uint8_t TFormEditsPage::KindAt(int index)
{
    // An index out of range, including the -1 of an empty combo, gives ctUndefined. fillComponents
    // and fillAttrs then list nothing.
    return index >= 0 && index < kKindCount ? kKinds[index] : ctUndefined;
}

std::string TFormEditsPage::ListingText(const TMivoComponent& c)
{
    // Variables are listed by caption and all other components by Name. showSelectedTrend looks up
    // the combo entry by this same text, so both must produce identical strings.
    if (c.ComponentType == ctVar)
        return static_cast<const TVar&>(c).GetCaption();
    return c.Name;
}

// Builds the header, the range row, the graph buttons, both forms and the grid, then wires the
// signals. The closing ResetDialog leaves every widget empty and WorkPage null, so Prepare must
// run before the dialog is shown.
TFormEditsPage::TFormEditsPage(QWidget* parent) : QDialog(parent, Qt::Tool)
{
    setWindowTitle("Редактировать / добавить график");
    LabelPageName = new QLabel(this);
    SpeedButtonSave = new QToolButton(this);
    SpeedButtonSave->setText("Сохранить");
    auto* head = new QHBoxLayout;
    head->addWidget(new QLabel("Текущая страница:", this));
    head->addWidget(LabelPageName);
    SpeedButtonClose = new QToolButton(this);
    SpeedButtonClose->setText("Закрыть");
    head->addStretch();
    head->addWidget(SpeedButtonSave);
    head->addWidget(SpeedButtonClose);

    DateTimePickerTimeRangeStart = new QDateTimeEdit(this);
    DateTimePickerTimeRangeEnd = new QDateTimeEdit(this);
    for (QDateTimeEdit* p : {DateTimePickerTimeRangeStart, DateTimePickerTimeRangeEnd}) {
        p->setDisplayFormat("dd.MM.yyyy HH:mm:ss");
        // No date before the first a history can hold.
        p->setMinimumDateTime(ToQDateTime(FirstTrendDate));
    }
    CheckboxTimeRangeEndAuto = new QCheckBox("в реальном времени", this);
    auto* range = new QHBoxLayout;
    range->addWidget(new QLabel("Временной интервал:", this));
    range->addWidget(new QLabel("с", this));
    range->addWidget(DateTimePickerTimeRangeStart);
    range->addWidget(new QLabel("по", this));
    range->addWidget(DateTimePickerTimeRangeEnd);
    range->addWidget(CheckboxTimeRangeEndAuto);
    range->addStretch();

    SpeedButtonEdit = new QToolButton(this);
    SpeedButtonEdit->setText("Редактировать график");
    SpeedButtonEdit->setCheckable(true);
    SpeedButtonAdd = new QToolButton(this);
    SpeedButtonAdd->setText("Добавить график");
    SpeedButtonAdd->setCheckable(true);
    SpeedButtonDeleteAll = new QToolButton(this);
    SpeedButtonDeleteAll->setText("Удалить все графики");
    auto* graphs = new QHBoxLayout;
    graphs->addWidget(new QLabel("Графики страницы:", this));
    graphs->addWidget(SpeedButtonEdit);
    graphs->addWidget(SpeedButtonAdd);
    graphs->addWidget(SpeedButtonDeleteAll);
    graphs->addStretch();

    PageControlGraph = new QStackedWidget(this);
    // The add form goes into the stack first and the edit form second. switchTabs selects by
    // widget, so this order only fixes the stack indices.
    buildTab(AddTab, false);
    buildTab(EditTab, true);

    StringGridGraphs = new TTableGrid(this);
    StringGridGraphs->setColumnCount(5);
    StringGridGraphs->setHorizontalHeaderLabels({"№", "Цвет", "График", "Ед.Изм.", "Комментарий"});
    StringGridGraphs->setSelectionBehavior(QAbstractItemView::SelectRows);
    StringGridGraphs->setSelectionMode(QAbstractItemView::SingleSelection);
    StringGridGraphs->setEditTriggers(QAbstractItemView::NoEditTriggers);
    StringGridGraphs->verticalHeader()->hide();
    // The delegate paints column 1 from the background that RefreshGraphsGrid sets on each item.
    StringGridGraphs->setItemDelegateForColumn(1, new ColorCellDelegate(StringGridGraphs));
    // The comment takes what the other columns leave, so the grid needs no
    // sideways scrolling.
    const int widths[] = {StringGridGraphs->verticalHeader()->defaultSectionSize(), 50, 200, 150};
    for (int c = 0; c < 4; ++c)
        StringGridGraphs->setColumnWidth(c, widths[c]);
    StringGridGraphs->horizontalHeader()->setStretchLastSection(true);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(head);
    layout->addLayout(range);
    layout->addLayout(graphs);
    layout->addWidget(PageControlGraph);
    layout->addWidget(StringGridGraphs, 1);
    resize(900, 600);

    // Saving ends the edit; closing asks first when something is unsaved.
    connect(SpeedButtonSave, &QToolButton::clicked, this, [this] {
        if (SavePage())
            accept();
    });
    connect(SpeedButtonClose, &QToolButton::clicked, this, &QDialog::reject);
    // The two toggles behave like exclusive buttons that may both be off. Checking one unchecks
    // the other, whose toggled handler also calls switchTabs, so the last call sees the final
    // state.
    connect(SpeedButtonAdd, &QToolButton::toggled, this, [this](bool on) {
        if (on)
            SpeedButtonEdit->setChecked(false);
        switchTabs();
    });
    connect(SpeedButtonEdit, &QToolButton::toggled, this, [this](bool on) {
        if (on)
            SpeedButtonAdd->setChecked(false);
        switchTabs();
    });
    connect(SpeedButtonDeleteAll, &QToolButton::clicked, this, [this] { DeleteAllGraphs(); });
    // clicked fires only on user action, not on the setChecked inside SetRealTime, so loading a
    // page does not mark it modified.
    connect(CheckboxTimeRangeEndAuto, &QCheckBox::clicked, this, [this](bool on) {
        SetRealTime(on);
        SetModified(true);
    });
    for (QDateTimeEdit* p : {DateTimePickerTimeRangeStart, DateTimePickerTimeRangeEnd})
        connect(p, &QDateTimeEdit::dateTimeChanged, this, [this] {
            // ResetDialog and ShowPage set the pickers under filling_, so those loads do not count
            // as edits.
            if (!filling_)
                SetModified(true);
        });
    connect(StringGridGraphs, &QTableWidget::cellClicked, this, [this](int row, int) {
        // Clicking the row already selected does nothing, so an edit form that is half filled in
        // is not reloaded from the trend.
        if (row != SelectedRow)
            SelectRow(row);
    });
    connect(AddTab.Ok, &QPushButton::clicked, this, [this] { AddGraph(); });
    connect(EditTab.Ok, &QPushButton::clicked, this, [this] { SaveEditedGraph(); });
    connect(AddTab.Cancel, &QPushButton::clicked, this, [this] { SpeedButtonAdd->setChecked(false); });
    connect(EditTab.Cancel, &QPushButton::clicked, this, [this] { SpeedButtonEdit->setChecked(false); });
    connect(DeleteSelected, &QPushButton::clicked, this, [this] { DeleteSelectedGraph(); });
    // ResetDialog touches widgets created by buildTab, such as EditCaption, so it can only run
    // after both tabs exist.
    ResetDialog();
}

TFormEditsPage::~TFormEditsPage() = default;

// tab is AddTab or EditTab, a member captured by reference in the lambdas below, and it lives as
// long as the dialog. The number, caption and delete row is built only when edit is true, so
// EditNumber, EditCaption and DeleteSelected exist only after the EditTab call.
void TFormEditsPage::buildTab(TGraphTab& tab, bool edit)
{
    tab.Tab = new QWidget(PageControlGraph);
    auto* form = new QFormLayout(tab.Tab);
    tab.Kind = new QComboBox(tab.Tab);
    for (std::uint8_t k : kKinds)
        tab.Kind->addItem(q(ComponentTypeText(k)));
    // This index is set before the connect below, so kindChanged does not run here. The combos are
    // filled later by prepareAddTab or showSelectedTrend.
    tab.Kind->setCurrentIndex(kVariableItem);
    tab.Component = new QComboBox(tab.Tab);
    tab.Attr = new QComboBox(tab.Tab);
    tab.Unit = new QLineEdit(tab.Tab);
    tab.Comment = new QPlainTextEdit(tab.Tab);
    tab.Comment->setFixedHeight(50);
    tab.ColorPanel = new QPushButton(tab.Tab);
    tab.ColorPanel->setFixedWidth(60);
    tab.RandomColor = new QPushButton("Установить случайный цвет", tab.Tab);
    auto* colour = new QHBoxLayout;
    colour->addWidget(tab.ColorPanel);
    colour->addWidget(tab.RandomColor);
    colour->addStretch();
    if (edit) {
        EditNumber = new QLineEdit("-", tab.Tab);
        EditNumber->setReadOnly(true);
        EditCaption = new QLineEdit("-", tab.Tab);
        EditCaption->setReadOnly(true);
        DeleteSelected = new QPushButton("Удалить выбранный график", tab.Tab);
        auto* row = new QHBoxLayout;
        row->addWidget(EditNumber);
        row->addWidget(EditCaption, 1);
        row->addWidget(DeleteSelected);
        form->addRow("График №", row);
    }
    form->addRow("Тип", tab.Kind);
    form->addRow("Наименование", tab.Component);
    form->addRow("Атрибут", tab.Attr);
    form->addRow("Ед. изм.", tab.Unit);
    form->addRow("Комментарий:", tab.Comment);
    form->addRow("Цвет", colour);
    tab.Ok = new QPushButton(edit ? "Применить" : "Добавить", tab.Tab);
    tab.Cancel = new QPushButton("Отмена", tab.Tab);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(tab.Ok);
    buttons->addWidget(tab.Cancel);
    form->addRow(buttons);
    PageControlGraph->addWidget(tab.Tab);

    // Programmatic index changes happen under filling_, so only a user's choice of kind refills
    // the component and attribute combos.
    connect(tab.Kind, &QComboBox::currentIndexChanged, this, [this, &tab] {
        if (!filling_)
            kindChanged(tab);
    });
    // Only a user's choice on the add form offers the variable's unit. Refills end at index -1
    // under filling_, so they leave a typed unit alone, while validity is rechecked in every case.
    connect(tab.Component, &QComboBox::currentIndexChanged, this, [this, &tab, edit] {
        // A new trend of a variable is offered the variable's unit.
        if (!edit && !filling_)
            if (const TMivoComponent* c = chosenComponent(tab); c && c->ComponentType == ctVar)
                tab.Unit->setText(q(static_cast<const TVar*>(c)->unitstr));
        updateValidity();
    });
    connect(tab.Attr, &QComboBox::currentIndexChanged, this, [this] { updateValidity(); });
    connect(tab.ColorPanel, &QPushButton::clicked, this, [this, &tab] { pickColor(tab); });
    connect(tab.RandomColor, &QPushButton::clicked, this, [this, &tab] { setColor(tab, randomColor()); });
}

void TFormEditsPage::setColor(TGraphTab& tab, TColor c)
{
    // Only the low 24 bits are kept, so any upper byte of TColor is dropped. The panel shows the
    // masked value.
    tab.Color = c & 0xFFFFFF;
    tab.ColorPanel->setStyleSheet("background-color: " + qColor(tab.Color).name());
}

void TFormEditsPage::pickColor(TGraphTab& tab)
{
    QColorDialog dialog(qColor(tab.Color), this);
    // The picker opens 250 px left of and 150 px above the pointer. A cancelled picker leaves the
    // colour as it was.
    const QPoint at = QCursor::pos() - QPoint(250, 150);
    dialog.move(at);
    if (dialog.exec() == QDialog::Accepted) {
        const QColor c = dialog.selectedColor();
        setColor(tab, RGBToTrendColor({static_cast<std::uint8_t>(c.red()), static_cast<std::uint8_t>(c.green()),
                                       static_cast<std::uint8_t>(c.blue())}));
    }
}

// The previous filling_ is saved and restored rather than cleared, so a call made while code is
// already filling keeps the flag on. Without Proc the combo stays empty. The index ends at -1, so
// no component is chosen until the user or showSelectedTrend picks one.
void TFormEditsPage::fillComponents(TGraphTab& tab)
{
    const bool was = filling_;
    filling_ = true;
    tab.Component->clear();
    if (Proc) {
        switch (KindAt(tab.Kind->currentIndex())) {
        case ctApp:
            // The application and the processor are single entries. Both are cast to
            // TMivoComponent* before being stored, so the address matches what chosenComponent
            // reinterprets it as.
            if (TApp* a = Proc->GetApp())
                tab.Component->addItem(q(a->Name), QVariant::fromValue(reinterpret_cast<quintptr>(
                                                        static_cast<TMivoComponent*>(a))));
            break;
        case ctProc:
            tab.Component->addItem(q(Proc->Name), QVariant::fromValue(reinterpret_cast<quintptr>(
                                                      static_cast<TMivoComponent*>(Proc))));
            break;
        case ctVar:
            addAll(tab.Component, Proc->Vars);
            break;
        case ctVarSet:
            addAll(tab.Component, Proc->VarSets);
            break;
        case ctEF:
            addAll(tab.Component, Proc->EFs);
            break;
        case ctRuleSet:
            addAll(tab.Component, Proc->RuleSets);
            break;
        case ctScript:
            addAll(tab.Component, Proc->Scripts);
            break;
        default:
            break;
        }
    }
    tab.Component->setCurrentIndex(-1);
    filling_ = was;
}

void TFormEditsPage::fillAttrs(TGraphTab& tab)
{
    const bool was = filling_;
    filling_ = true;
    tab.Attr->clear();
    const std::uint8_t kind = KindAt(tab.Kind->currentIndex());
    // Application and script kinds get a fixed list of three attributes. Other kinds read their
    // attribute table from row 1 on, skipping rows of kind 's' and rows with an empty name. A kind
    // with no table lists nothing.
    if (kind == ctApp || kind == ctScript) {
        tab.Attr->addItems({"Status", "ActMode", "ReqMode"});
    } else if (TAttrEditor* t = AttrTableOf(kind)) {
        for (int row = 1; row < t->RowCount(); ++row)
            if (t->GetKind(row) != 's' && !t->GetParamName(row).empty())
                tab.Attr->addItem(q(t->GetParamName(row)));
    }
    tab.Attr->setCurrentIndex(-1);
    filling_ = was;
}

void TFormEditsPage::kindChanged(TGraphTab& tab)
{
    fillComponents(tab);
    fillAttrs(tab);
    updateValidity();
}

TMivoComponent* TFormEditsPage::chosenComponent(const TGraphTab& tab) const
{
    if (tab.Component->currentIndex() < 0)
        return nullptr;
    // The result is null when nothing is chosen; otherwise it is the pointer stored by addAll or
    // fillComponents.
    return reinterpret_cast<TMivoComponent*>(tab.Component->currentData().value<quintptr>());
}

void TFormEditsPage::updateValidity()
{
    // Without a work page the count is taken as MaxTrends, so CanAdd is false. Adding stops once
    // the page holds MaxTrends trends. CanSave also needs a selected trend on WorkPage.
    const int count = WorkPage ? WorkPage->TrendCount() : TPage::MaxTrends;
    CanAdd = chosenComponent(AddTab) && AddTab.Attr->currentIndex() >= 0 && count < TPage::MaxTrends;
    CanSave = chosenComponent(EditTab) && EditTab.Attr->currentIndex() >= 0 && WorkPage &&
              WorkPage->GetSelectedTrendObject();
    AddTab.Ok->setEnabled(CanAdd);
    EditTab.Ok->setEnabled(CanSave);
}

// The dialog starts from ResetDialog, then copies the caller's page into a fresh WorkPage, and a
// null page gives an empty new one. Proc must be set before ShowPage, because fillComponents reads
// it.
void TFormEditsPage::Prepare(TProc* proc, TPage* page, const std::string& caption)
{
    ResetDialog();
    TargetPage = page;
    Proc = proc;
    WorkPage = std::make_unique<TPage>(proc);
    if (page)
        WorkPage->Assign(*page, true);
    PageName = caption;
    ShowPage();
}

void TFormEditsPage::ResetDialog()
{
    // filling_ stays set through the clears and picker resets, so none of them counts as an edit.
    // The default range ends now and starts 1.0 earlier, which is a day when counted as
    // wholeMinutes counts.
    filling_ = true;
    StringGridGraphs->setRowCount(0);
    LabelPageName->clear();
    for (TGraphTab* tab : {&AddTab, &EditTab}) {
        tab->Component->clear();
        tab->Comment->clear();
        tab->Unit->clear();
        setColor(*tab, 0);
    }
    EditCaption->clear();
    SpeedButtonAdd->setChecked(false);
    SpeedButtonEdit->setChecked(false);
    PageControlGraph->hide();
    const TDateTime now = NowWholeSeconds();
    DateTimePickerTimeRangeEnd->setDateTime(ToQDateTime(now));
    DateTimePickerTimeRangeStart->setDateTime(ToQDateTime(now - 1.0));
    filling_ = false;
    SetRealTime(false);
    // The selection and page pointers are dropped after the widgets are reset, leaving the dialog
    // bound to nothing until Prepare sets them again.
    SelectedRow = -1;
    TargetPage = nullptr;
    WorkPage.reset();
    Proc = nullptr;
    PageName.assign(1, '-'); // (GCC 12 warns wrongly on assigning the literal)
    // This comes last, so nothing above leaves Save enabled.
    SetModified(false);
}

// WorkPage is dereferenced here, so it must exist. The pickers are loaded under filling_, then the
// real-time mode, the add form, the page's selected row and finally the grid.
void TFormEditsPage::ShowPage()
{
    filling_ = true;
    LabelPageName->setText(q(PageName));
    DateTimePickerTimeRangeStart->setDateTime(ToQDateTime(WorkPage->GetStartTime()));
    DateTimePickerTimeRangeEnd->setDateTime(ToQDateTime(WorkPage->GetEndTime()));
    filling_ = false;
    SetRealTime(WorkPage->RunTimeMode);
    prepareAddTab();
    SelectRow(WorkPage->GetSelectedTrend());
    RefreshGraphsGrid();
}

void TFormEditsPage::RefreshGraphsGrid()
{
    const int n = WorkPage ? WorkPage->TrendCount() : 0;
    // Every item is rebuilt on each call, with trend i in row i and numbered i + 1. The selection
    // is restored only when the row still exists.
    StringGridGraphs->setRowCount(n);
    for (int i = 0; i < n; ++i) {
        const TTrend& t = *WorkPage->Trends[static_cast<std::size_t>(i)];
        const QString texts[] = {QString::number(i + 1), QString(), q(t.GetCaption()), q(t.UnitOfMeas),
                                 q(t.Comments)};
        for (int c = 0; c < 5; ++c) {
            auto* item = new QTableWidgetItem(texts[c]);
            if (c == 1)
                item->setBackground(qColor(t.Color));
            StringGridGraphs->setItem(i, c, item);
        }
    }
    if (SelectedRow >= 0 && SelectedRow < n)
        StringGridGraphs->selectRow(SelectedRow);
    updateValidity();
}

void TFormEditsPage::SelectRow(std::int32_t row)
{
    // -1 clears the selection. The row goes to WorkPage as given, and the edit form reloads only
    // while it is the one showing.
    SelectedRow = row;
    if (WorkPage)
        WorkPage->SetSelectedTrend(row);
    if (SpeedButtonEdit->isChecked())
        showSelectedTrend();
    updateValidity();
}

void TFormEditsPage::prepareAddTab()
{
    // The kind is reset to variable under filling_ so kindChanged does not fire, and the combos
    // are then filled explicitly. The form's colour is left as it is.
    filling_ = true;
    AddTab.Kind->setCurrentIndex(kVariableItem);
    filling_ = false;
    fillComponents(AddTab);
    fillAttrs(AddTab);
    AddTab.Unit->clear();
    AddTab.Comment->clear();
    updateValidity();
}

void TFormEditsPage::showSelectedTrend()
{
    TTrend* t = nullptr;
    if (WorkPage && SelectedRow >= 0 && SelectedRow < WorkPage->TrendCount())
        t = WorkPage->Trends[static_cast<std::size_t>(SelectedRow)].get();
    // For a trend whose component is not loaded, the form shows its number and stored name with
    // the variable kind and no component chosen. CanSave then stays false until the user picks a
    // component.
    const bool loaded = t && ComponentLoaded(Proc, t->Component);
    if (!loaded) {
        EditNumber->setText(t ? QString::number(SelectedRow + 1) : "-");
        EditCaption->setText(t ? q(t->Name) : "-");
        filling_ = true;
        EditTab.Kind->setCurrentIndex(kVariableItem);
        filling_ = false;
        fillComponents(EditTab);
        fillAttrs(EditTab);
        EditTab.Unit->setText(t ? q(t->UnitOfMeas) : QString());
        EditTab.Comment->setPlainText(t ? q(t->Comments) : QString());
        DeleteSelected->setEnabled(t != nullptr);
        updateValidity();
        return;
    }
    EditNumber->setText(QString::number(SelectedRow + 1));
    EditCaption->setText(q(t->GetCaption()));
    int kindItem = kVariableItem;
    // The last matching kind wins. A type not in kKinds falls back to the variable item.
    for (int i = 0; i < kKindCount; ++i)
        if (kKinds[i] == t->Component->ComponentType)
            kindItem = i;
    filling_ = true;
    EditTab.Kind->setCurrentIndex(kindItem);
    filling_ = false;
    fillComponents(EditTab);
    fillAttrs(EditTab);
    // findText gives -1 when the text is absent, which leaves nothing chosen. The attribute uses
    // Qt::MatchFixedString, which compares without regard to case.
    EditTab.Component->setCurrentIndex(EditTab.Component->findText(q(ListingText(*t->Component)), Qt::MatchExactly));
    EditTab.Attr->setCurrentIndex(EditTab.Attr->findText(q(t->Attr), Qt::MatchFixedString));
    EditTab.Unit->setText(q(t->UnitOfMeas));
    EditTab.Comment->setPlainText(q(t->Comments));
    setColor(EditTab, t->Color);
    DeleteSelected->setEnabled(true);
    updateValidity();
}

void TFormEditsPage::switchTabs()
{
    // When both buttons are checked the edit form wins. When neither is checked the stack is
    // hidden.
    if (SpeedButtonEdit->isChecked()) {
        PageControlGraph->setCurrentWidget(EditTab.Tab);
        PageControlGraph->show();
        showSelectedTrend();
    } else if (SpeedButtonAdd->isChecked()) {
        PageControlGraph->setCurrentWidget(AddTab.Tab);
        PageControlGraph->show();
        prepareAddTab();
    } else {
        PageControlGraph->hide();
    }
}

bool TFormEditsPage::textsFit(const TGraphTab& tab)
{
    // Sizes count UTF-8 bytes from toStdString, so each Cyrillic letter counts as two toward
    // TextMax.
    const std::pair<std::string, const char*> texts[] = {{tab.Unit->text().toStdString(), "Ед. изм."},
                                                         {tab.Comment->toPlainText().toStdString(), "Комментарий"}};
    for (const auto& [text, field] : texts)
        if (text.size() > TTrend::TextMax) {
            ShowTrendMessage(this, q(std::string("Поле \"") + field + "\" длиннее " + std::to_string(TTrend::TextMax) +
                                     " байт!"));
            return false;
        }
    return true;
}

void TFormEditsPage::AddGraph()
{
    // Validity is recomputed so the decision uses the combos as they are now, not the state that
    // last enabled the button.
    updateValidity();
    if (CanAdd && textsFit(AddTab)) {
        // The trend is built for Proc with the arguments -100 and 100, then filled from the form.
        // TakeVariableDefaults runs after the fields are set, so it sees the chosen component.
        auto t = std::make_unique<TTrend>(Proc, -100, 100);
        t->Component = chosenComponent(AddTab);
        t->Attr = AddTab.Attr->currentText().toStdString();
        t->UnitOfMeas = AddTab.Unit->text().toStdString();
        t->Comments = AddTab.Comment->toPlainText().toStdString();
        t->Color = AddTab.Color;
        TakeVariableDefaults(*t);
        WorkPage->AddTrend(t);
        SetModified(true);
    }
    // After every add attempt, refused or not, the add form gets a random colour, so consecutive
    // trends differ.
    setColor(AddTab, randomColor());
    RefreshGraphsGrid();
}

void TFormEditsPage::SaveEditedGraph()
{
    updateValidity();
    if (CanSave && textsFit(EditTab)) {
        TTrend* t = WorkPage->GetSelectedTrendObject();
        // Another variable brings its own scale; the same one keeps the scale set for it.
        const bool other = t->Component != chosenComponent(EditTab);
        t->Component = chosenComponent(EditTab);
        t->Attr = EditTab.Attr->currentText().toStdString();
        t->UnitOfMeas = EditTab.Unit->text().toStdString();
        t->Comments = EditTab.Comment->toPlainText().toStdString();
        t->Color = EditTab.Color;
        if (other)
            TakeVariableDefaults(*t);
        SetModified(true);
        setColor(EditTab, randomColor());
        EditCaption->setText(q(t->GetCaption()));
    }
    RefreshGraphsGrid();
}

bool TFormEditsPage::ask(const QString& caption, const QString& text, bool withCancel, int& answer)
{
    if (QuestionHook()) {
        answer = QuestionHook()(caption, text, withCancel);
    } else {
        answer = QMessageBox::question(this, caption, text,
                                       withCancel ? QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel
                                                  : QMessageBox::Yes | QMessageBox::No);
    }
    // Only Yes returns true. answer still carries Yes, No or Cancel for done to tell apart.
    return answer == QMessageBox::Yes;
}

void TFormEditsPage::DeleteSelectedGraph()
{
    int answer = 0;
    if (!WorkPage || !ask(QString(), "Вы действительно хотите удалить все графики?", false, answer))
        return;
    // After deleting index i, the selection stays on index i, moves to the new last row, or
    // becomes -1 when the page empties (0 - 1).
    const std::int32_t i = WorkPage->GetSelectedTrend();
    if (i >= 0) {
        WorkPage->DeleteTrend(i);
        SelectRow(std::min(i, WorkPage->TrendCount() - 1));
    }
    SetModified(true);
    RefreshGraphsGrid();
}

void TFormEditsPage::DeleteAllGraphs()
{
    int answer = 0;
    if (!WorkPage || !ask(QString(), "Вы действительно хотите удалить все графики?", false, answer))
        return;
    // Clearing the trends empties the page, so the selection is set to -1 before the grid is
    // redrawn.
    WorkPage->ClearTrends();
    SelectRow(-1);
    SetModified(true);
    RefreshGraphsGrid();
}

void TFormEditsPage::SetRealTime(bool on)
{
    CheckboxTimeRangeEndAuto->setChecked(on);
    // In real time the end picker is disabled, and ApplyRange ignores its value.
    DateTimePickerTimeRangeEnd->setEnabled(!on);
}

void TFormEditsPage::SetModified(bool flag)
{
    Modified = flag;
    SpeedButtonSave->setEnabled(flag);
}

// In real time the range ends now and its width is the distance from the start. Otherwise both
// ends are floored to whole minutes and ordered. For example, a start of 10:00:40 and an end of
// 09:30:10 give an end of 10:00 and a width of 30 minutes. The check comes before any change, so a
// refusal leaves the page untouched.
bool TFormEditsPage::ApplyRange()
{
    if (!WorkPage)
        return true;
    const TDateTime start = FromQDateTime(DateTimePickerTimeRangeStart->dateTime());
    const bool realTime = CheckboxTimeRangeEndAuto->isChecked();
    TDateTime end = 0;
    TDateTime width = 0;
    if (realTime) {
        end = NowWholeSeconds();
        width = std::fabs(end - start);
    } else {
        const TDateTime a = wholeMinutes(start);
        const TDateTime b = wholeMinutes(FromQDateTime(DateTimePickerTimeRangeEnd->dateTime()));
        end = std::max(a, b);
        width = std::max(a, b) - std::min(a, b);
    }
    // A width of 0 keeps the page's own.
    if (const std::string why = TrendRangeRefusal(end, width > 0 ? width : WorkPage->Width); !why.empty()) {
        ShowTrendMessage(this, q(why));
        return false;
    }
    WorkPage->SetEndTime(end);
    if (realTime)
        WorkPage->RunTimeMode = true;
    WorkPage->SetWidth(width);
    return true;
}

bool TFormEditsPage::SavePage()
{
    if (!ApplyRange())
        return false;
    // Without a target page, saving only clears Modified.
    if (TargetPage && WorkPage)
        TargetPage->Assign(*WorkPage, true);
    SetModified(false);
    return true;
}

void TFormEditsPage::done(int r)
{
    // Every close passes through here, including Close, Escape and the accept after a save. A save
    // just before has cleared Modified, so that accept goes straight through. Cancel, or a save
    // that is refused, keeps the dialog open.
    if (Modified) {
        int answer = 0;
        ask("Предупреждение", "Текущая страница не сохранена. Сохранить перед выходом?", true, answer);
        if (answer == QMessageBox::Cancel)
            return;
        if (answer == QMessageBox::Yes && !SavePage())
            return;
    }
    QDialog::done(r);
}

} // namespace mivo
