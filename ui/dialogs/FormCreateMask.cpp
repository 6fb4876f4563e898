/*
 * Builds the mask editor dialog and the helpers the export dialogs share for messages, file choice
 * and modal runs; a static hook can answer each of these instead of a real dialog. A mask holds
 * two name lists per category, hidden and shown. Lists keeps them for every category, while the
 * two list widgets show only the current one, so StoreCategory copies the widgets back before a
 * category switch or a save. PrepareMaskEditor sets the editing flag and path, showEvent resets
 * the lists and loads that file, and hideEvent forgets the lists.
 */
#include "ui/dialogs/FormCreateMask.h"

#include "ui/classMivoAppLCL.h"

#include <QAction>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace mivo {

namespace fs = std::filesystem;

bool ExportDialogMessage(QWidget* parent, TDeskDialog kind, const std::string& text)
{
    // A hook answers without a box and, unlike the manager's ShowDialog, records nothing in Shown.
    if (TMivoAppLCL::DialogHook())
        return TMivoAppLCL::DialogHook()({kind, text});
    const QString t = QString::fromStdString(text);
    const QString title = QStringLiteral("Mivo VQT Control");
    switch (kind) {
    // Only WarningOkCancel asks: true for Ok, false for Cancel or Escape. Errors and every other
    // kind show a single Ok box and give true.
    case TDeskDialog::WarningOkCancel:
        return QMessageBox::warning(parent, title, t, QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok) ==
               QMessageBox::Ok;
    case TDeskDialog::Error:
        QMessageBox::critical(parent, title, t);
        return true;
    default:
        QMessageBox::information(parent, title, t, QMessageBox::Ok);
        return true;
    }
}

std::function<std::string(QWidget*, bool, const std::string&)>& ExportFileDialogHook()
{
    // There is one static hook per kind for the whole program. When set, this one replaces the
    // file dialog and the one below replaces exec, so tests can drive the dialogs without a
    // display.
    static std::function<std::string(QWidget*, bool, const std::string&)> hook;
    return hook;
}

std::function<int(QDialog&)>& ExportModalHook()
{
    static std::function<int(QDialog&)> hook;
    return hook;
}

int RunExportModal(QDialog& dialog) { return ExportModalHook() ? ExportModalHook()(dialog) : dialog.exec(); }

std::string ChooseExportFile(QWidget* parent, bool save, const std::string& preset, const QString& filter)
{
    // An empty string means cancelled; the preset name fills only the save dialog.
    if (ExportFileDialogHook())
        return ExportFileDialogHook()(parent, save, preset);
    const QString name = save ? QFileDialog::getSaveFileName(parent, QString(), QString::fromStdString(preset), filter)
                              : QFileDialog::getOpenFileName(parent, QString(), QString(), filter);
    return name.toStdString();
}

namespace {

std::vector<std::string> itemsOf(const QListWidget& list)
{
    std::vector<std::string> out;
    for (int i = 0; i < list.count(); ++i)
        out.push_back(list.item(i)->text().toStdString());
    return out;
}

void fill(QListWidget& list, const std::vector<std::string>& items)
{
    list.clear();
    for (const std::string& s : items)
        list.addItem(QString::fromStdString(s));
}

void moveSelected(QListWidget& from, QListWidget& to)
{
    QListWidgetItem* item = from.currentItem();
    // Needs a current item that is also selected. The moved item goes to the end of the other
    // list, unselected.
    if (!item || !item->isSelected())
        return;
    QListWidgetItem* moved = from.takeItem(from.row(item));
    to.addItem(moved);
    moved->setSelected(false);
}

void moveAll(QListWidget& from, QListWidget& to)
{
    // Taking row 0 each time keeps the order, with the items appended after what the target
    // already holds.
    while (from.count() > 0) {
        QListWidgetItem* item = from.takeItem(0);
        to.addItem(item);
        item->setSelected(false);
    }
}

void sortList(QListWidget& list, bool ascending)
{
    // Descending order is the ascending order added back to front. For example, b, a, c sorts to
    // a, b, c, which then becomes c, b, a.
    list.sortItems(Qt::AscendingOrder);
    if (ascending)
        return;
    std::vector<QListWidgetItem*> items;
    while (list.count() > 0)
        items.push_back(list.takeItem(0));
    for (auto it = items.rbegin(); it != items.rend(); ++it)
        list.addItem(*it);
}

bool samePath(const std::string& a, const std::string& b)
{
    std::error_code ec;
    // Equal strings match at once. Otherwise both paths must name the same file; the error_code
    // form gives false instead of throwing when either file is missing.
    return a == b || fs::equivalent(a, b, ec);
}

QToolButton* toolButton(QWidget* parent, const QString& text, const QString& tip)
{
    auto* b = new QToolButton(parent);
    b->setText(text);
    b->setToolTip(tip);
    b->setMinimumWidth(32);
    return b;
}

} // namespace

QString TFormCreateMaskDB::CategoryCaption(int category)
{
    static const char* const captions[MaskCategoryCount] = {"Процессор", "Набор переменных", "Косв. измерения",
                                                            "Наборы правил", "Правила", "Переменные"};
    // An index out of range gives an empty caption. The indices match the tree's top-level rows.
    return category >= 0 && category < MaskCategoryCount ? QString::fromUtf8(captions[category]) : QString();
}

TFormCreateMaskDB::TFormCreateMaskDB(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Установить маску архива"));
    auto* root = new QVBoxLayout(this);

    auto* menu = new QMenuBar(this);
    QMenu* file = menu->addMenu(QStringLiteral("Файл"));
    connect(file->addAction(QStringLiteral("Новый")), &QAction::triggered, this, [this] { NewCommand(); });
    connect(file->addAction(QStringLiteral("Сохранить")), &QAction::triggered, this, [this] { SaveCommand(); });
    // The action is kept so that showEvent can show Delete only when an existing mask is edited.
    ActionDelete = file->addAction(QStringLiteral("Удалить"));
    connect(ActionDelete, &QAction::triggered, this, [this] { DeleteCommand(); });
    QMenu* load = menu->addMenu(QStringLiteral("Загрузка"));
    connect(load->addAction(QStringLiteral("Импорт маски")), &QAction::triggered, this, [this] { ImportCommand(); });
    connect(load->addAction(QStringLiteral("Экспорт маски")), &QAction::triggered, this, [this] { ExportCommand(); });
    root->setMenuBar(menu);

    auto* nameRow = new QHBoxLayout;
    nameRow->addWidget(new QLabel(QStringLiteral("Имя маски"), this));
    EditName = new QLineEdit(this);
    nameRow->addWidget(EditName, 1);
    root->addLayout(nameRow);

    auto* body = new QHBoxLayout;
    TreeCategories = new QTreeWidget(this);
    TreeCategories->setHeaderHidden(true);
    for (int k = 0; k < MaskCategoryCount; ++k)
        TreeCategories->addTopLevelItem(new QTreeWidgetItem(QStringList{CategoryCaption(k)}));
    TreeCategories->setMaximumWidth(200);
    connect(TreeCategories, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item, int) {
        // The row index is the category index, because the tree was filled in category order.
        const int index = TreeCategories->indexOfTopLevelItem(item);
        LabelCategory->setText("\"" + item->text(0) + "\"");
        SelectCategory(index);
    });
    body->addWidget(TreeCategories);

    auto* lists = new QGridLayout;
    auto* captionRow = new QHBoxLayout;
    captionRow->addWidget(new QLabel(QStringLiteral("Параметры"), this));
    LabelCategory = new QLabel(this);
    captionRow->addWidget(LabelCategory, 1);
    lists->addLayout(captionRow, 0, 0, 1, 3);
    lists->addWidget(new QLabel(QStringLiteral("Неотображаемые параметры"), this), 1, 0);
    lists->addWidget(new QLabel(QStringLiteral("Отображаемые параметры"), this), 1, 2);
    ListHidden = new QListWidget(this);
    ListShown = new QListWidget(this);
    for (QListWidget* l : {ListHidden, ListShown}) {
        l->setSelectionMode(QAbstractItemView::SingleSelection);
        l->setMinimumWidth(190);
    }
    lists->addWidget(ListHidden, 2, 0);
    lists->addWidget(ListShown, 2, 2);

    auto* moves = new QVBoxLayout;
    moves->addStretch();
    struct Move {
        const char* text;
        const char* tip;
        void (TFormCreateMaskDB::*command)();
    };
    // Each button calls its member through a pointer captured by value, so the temporary table
    // need not outlive the loop.
    for (const Move& m : {Move{">", "Добавить выбранный параметр", &TFormCreateMaskDB::MoveSelectedToShown},
                          Move{">>", "Добавить все параметры", &TFormCreateMaskDB::MoveAllToShown},
                          Move{"<", "Убрать выбранный параметр", &TFormCreateMaskDB::MoveSelectedToHidden},
                          Move{"<<", "Убрать все параметры", &TFormCreateMaskDB::MoveAllToHidden}}) {
        QToolButton* b = toolButton(this, QString::fromUtf8(m.text), QString::fromUtf8(m.tip));
        const auto command = m.command;
        connect(b, &QToolButton::clicked, this, [this, command] { (this->*command)(); });
        moves->addWidget(b);
    }
    moves->addStretch();
    lists->addLayout(moves, 2, 1);

    auto sortRow = [this](QListWidget* list, bool shown) {
        auto* row = new QHBoxLayout;
        QToolButton* up = toolButton(this, QStringLiteral("А-Я"), QStringLiteral("Сортировать по возрастанию"));
        QToolButton* down = toolButton(this, QStringLiteral("Я-А"), QStringLiteral("Сортировать по убыванию"));
        // The list is compared with ListShown to pick the sort to run.
        connect(up, &QToolButton::clicked, this, [this, list] { list == ListShown ? SortShown(true) : SortHidden(true); });
        connect(down, &QToolButton::clicked, this,
                [this, list] { list == ListShown ? SortShown(false) : SortHidden(false); });
        row->addWidget(up);
        row->addWidget(down);
        if (shown) {
            QToolButton* moveUp = toolButton(this, QStringLiteral("Вверх"), QStringLiteral("Переместить вверх"));
            QToolButton* moveDown = toolButton(this, QStringLiteral("Вниз"), QStringLiteral("Переместить вниз"));
            connect(moveUp, &QToolButton::clicked, this, [this] { MoveUp(); });
            connect(moveDown, &QToolButton::clicked, this, [this] { MoveDown(); });
            row->addWidget(moveUp);
            row->addWidget(moveDown);
        }
        row->addStretch();
        return row;
    };
    lists->addLayout(sortRow(ListHidden, false), 3, 0);
    lists->addLayout(sortRow(ListShown, true), 3, 2);
    body->addLayout(lists, 1);
    root->addLayout(body, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* save = new QPushButton(QStringLiteral("Сохранить"), this);
    auto* cancel = new QPushButton(QStringLiteral("Отмена"), this);
    connect(save, &QPushButton::clicked, this, [this] { SaveCommand(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(save);
    buttons->addWidget(cancel);
    root->addLayout(buttons);
    resize(720, 480);

    // Fills the widgets from empty lists of the current category, so the dialog is consistent
    // before its first show.
    Lists.Reset();
    showCategory();
}

void TFormCreateMaskDB::showMessage(const std::string& text) { ExportDialogMessage(this, TDeskDialog::Message, text); }

void TFormCreateMaskDB::PrepareMaskEditor(bool editing, const std::string& name)
{
    EditingMask = editing;
    // Must be called before the dialog is shown, because showEvent reads both values. An empty
    // name leaves no path, so DeleteCommand and the rename in SaveMask touch no file; name A gives
    // MasksFolder() followed by A.msk.
    MaskPath = name.empty() ? std::string() : MasksFolder() + name + ".msk";
}

void TFormCreateMaskDB::showEvent(QShowEvent* e)
{
    QDialog::showEvent(e);
    // Every show starts from empty lists; an edited mask is then read over them.
    ResetMaskLists();
    if (EditingMask)
        LoadMask(MaskPath);
    ActionDelete->setVisible(EditingMask);
}

void TFormCreateMaskDB::hideEvent(QHideEvent* e)
{
    QDialog::hideEvent(e);
    // The lists and the editing flag are dropped on hide, so a later show without
    // PrepareMaskEditor opens a new mask. MaskPath stays as it was set.
    Lists = TMaskLists();
    EditingMask = false;
}

void TFormCreateMaskDB::ResetMaskLists()
{
    Lists.Reset();
    CurrentCategory = 0;
    showCategory();
    LabelCategory->setText("\"" + CategoryCaption(0) + "\"");
    // An edited mask keeps the name that LoadMask takes from its path.
    if (!EditingMask)
        EditName->setText(QStringLiteral("CustomMask"));
    TreeCategories->setCurrentItem(TreeCategories->topLevelItem(0));
}

void TFormCreateMaskDB::showCategory()
{
    // CurrentCategory indexes both lists; SelectCategory only sets it within 0 to
    // MaskCategoryCount - 1.
    fill(*ListHidden, Lists.Hidden[static_cast<std::size_t>(CurrentCategory)]);
    fill(*ListShown, Lists.Shown[static_cast<std::size_t>(CurrentCategory)]);
}

void TFormCreateMaskDB::StoreCategory()
{
    // Until this runs, the widgets hold the only copy of the current category's edits.
    Lists.Hidden[static_cast<std::size_t>(CurrentCategory)] = itemsOf(*ListHidden);
    Lists.Shown[static_cast<std::size_t>(CurrentCategory)] = itemsOf(*ListShown);
}

void TFormCreateMaskDB::SelectCategory(int index)
{
    // Indexes out of range are ignored. A click on the current category also leaves its widgets
    // and their selection as they are.
    if (index < 0 || index >= MaskCategoryCount || index == CurrentCategory)
        return;
    // The lists are stored before the index changes; otherwise the edits would land in the new
    // category.
    StoreCategory();
    CurrentCategory = index;
    showCategory();
}

void TFormCreateMaskDB::LoadMask(const std::string& path)
{
    // All categories are cleared first, so a loaded mask never mixes with what was shown.
    ResetMaskLists();
    EditName->setText(QString::fromStdString(MaskNameOfPath(path)));
    try {
        LoadMaskFile(path, Lists);
    } catch (const std::exception& e) {
        // The blocks read before the error stay.
        showMessage(e.what());
    }
    showCategory();
}

bool TFormCreateMaskDB::SaveMask(const std::string& path)
{
    std::error_code ec;
    std::string target = path;
    // An export, under SaveAsMode, counts as a new mask even while editing.
    const bool editing = EditingMask && !SaveAsMode;
    // A new mask, an export, or an edited mask renamed onto another: never overwrite without asking.
    if ((!editing || !samePath(target, MaskPath)) && fs::exists(target, ec)) {
        // For example, when editing A.msk is saved as B while B.msk exists, the user is asked to
        // take the name UniqueMaskFileName gives; Cancel saves nothing.
        const std::string unique = UniqueMaskFileName(target);
        if (!ExportDialogMessage(this, TDeskDialog::WarningOkCancel,
                                 "Маска с данным именнем существует.Маска будет сохранена под именем \"" +
                                     MaskNameOfPath(unique) + "\" продолжить?"))
            return false;
        target = unique;
    }
    // The current widgets are copied in just before writing, so the file holds the latest edits.
    StoreCategory();
    try {
        // The new file first: a failed write loses nothing.
        SaveMaskFile(target, Lists);
    } catch (const std::exception& e) {
        showMessage(e.what());
        return false;
    }
    // On a rename while editing, the old file goes only after the new one is written, and MaskPath
    // follows the new file. Renaming A.msk to B writes B.msk, removes A.msk and sets MaskPath to
    // B.msk.
    if (editing && !MaskPath.empty() && !samePath(target, MaskPath)) {
        std::remove(MaskPath.c_str());
        MaskPath = target;
    }
    return true;
}

bool TFormCreateMaskDB::SaveMaskToFolder()
{
    const std::string name = EditName->text().toStdString();
    // A non-empty text from MaskNameError refuses the name; the text is shown and nothing is
    // written.
    const std::string error = MaskNameError(name);
    if (!error.empty()) {
        showMessage(error);
        return false;
    }
    EnsureMasksFolder();
    return SaveMask(MasksFolder() + name + ".msk");
}

void TFormCreateMaskDB::MoveSelectedToShown() { moveSelected(*ListHidden, *ListShown); }
void TFormCreateMaskDB::MoveAllToShown() { moveAll(*ListHidden, *ListShown); }
void TFormCreateMaskDB::MoveSelectedToHidden() { moveSelected(*ListShown, *ListHidden); }
void TFormCreateMaskDB::MoveAllToHidden() { moveAll(*ListShown, *ListHidden); }
void TFormCreateMaskDB::SortHidden(bool ascending) { sortList(*ListHidden, ascending); }
void TFormCreateMaskDB::SortShown(bool ascending) { sortList(*ListShown, ascending); }

void TFormCreateMaskDB::MoveUp()
{
    // The loop starts at row 1 because the top row cannot go up. An item whose upper neighbour is
    // also selected stays put. The moved item is made current and selected again after takeItem.
    for (int i = 1; i < ListShown->count(); ++i) {
        if (!ListShown->item(i)->isSelected() || ListShown->item(i - 1)->isSelected())
            continue;
        QListWidgetItem* item = ListShown->takeItem(i);
        ListShown->insertItem(i - 1, item);
        ListShown->setCurrentItem(item);
        item->setSelected(true);
    }
}

void TFormCreateMaskDB::MoveDown()
{
    // The loop runs from the second-to-last row backwards, so the bottom row stays and an item
    // just moved down is not met again.
    for (int i = ListShown->count() - 2; i >= 0; --i) {
        if (!ListShown->item(i)->isSelected() || ListShown->item(i + 1)->isSelected())
            continue;
        QListWidgetItem* item = ListShown->takeItem(i);
        ListShown->insertItem(i + 1, item);
        ListShown->setCurrentItem(item);
        item->setSelected(true);
    }
}

void TFormCreateMaskDB::SaveCommand()
{
    // The dialog closes only when the save succeeded. A refused name, a cancel or a failed write
    // keeps it open.
    if (SaveMaskToFolder())
        accept();
}

void TFormCreateMaskDB::NewCommand() { ResetMaskLists(); }

void TFormCreateMaskDB::DeleteCommand()
{
    // Removes the edited mask's file when there is a path, then closes with accept.
    if (!MaskPath.empty())
        std::remove(MaskPath.c_str());
    accept();
}

void TFormCreateMaskDB::ImportCommand()
{
    const std::string file = ChooseExportFile(this, false, {}, QStringLiteral("Маски (*.msk);;Все файлы (*)"));
    // A cancelled choice gives an empty string and loads nothing.
    if (!file.empty())
        LoadMask(file);
}

void TFormCreateMaskDB::ExportCommand()
{
    const std::string file =
        ChooseExportFile(this, true, EditName->text().toStdString(), QStringLiteral("Маски (*.msk);;Все файлы (*)"));
    if (file.empty())
        return;
    fs::path p(file);
    // The extension is forced: x.txt and x both become x.msk.
    p.replace_extension(".msk");
    // The flag is set only around this save, so SaveMask asks before overwriting and leaves the
    // edited mask's file and MaskPath alone. The dialog stays open afterwards.
    SaveAsMode = true;
    SaveMask(p.string());
    SaveAsMode = false;
}

} // namespace mivo
