/*
 * Shows, before a load goes on, the loaded application beside the stored one. Each column holds
 * its appid, its name and a structure tree built by BuildStructureTree, with a coloured mark per
 * node kind. Ask fills both columns and runs the dialog modally. Afterwards it clears every label
 * and tree, and returns true only on Продолжить.
 */
#include "ui/dialogs/formCompareApps.h"

#include "core/mcApp.h"
#include "ui/model/uCompareApps.h"

#include <QDialogButtonBox>
#include <QFont>
#include <QFormLayout>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace mivo {

namespace {

// One small coloured mark per node kind.
QIcon structureIcon(int icon)
{
    // Kinds absent from this table get gray; members are drawn as circles, every other kind as a
    // rounded square.
    static const std::pair<int, QColor> colours[] = {
        {siRoot, QColor(0x35, 0x5c, 0x9a)},    {siProcessor, QColor(0x2e, 0x7d, 0x32)},
        {siVarSet, QColor(0xef, 0x8f, 0x00)},  {siMember, QColor(0x75, 0x75, 0x75)},
        {siFormula, QColor(0x6a, 0x1b, 0x9a)}, {siRuleSet, QColor(0xc6, 0x28, 0x28)},
    };
    QColor colour = Qt::gray;
    for (const auto& [id, c] : colours)
        if (id == icon)
            colour = c;
    // A 14 by 14 transparent pixmap: the 8 by 8 circle at 3,3 (3+8+3) and the 12 by 12 square at
    // 1,1 (1+12+1) both sit centred, with room for the darker outline.
    QPixmap pm(14, 14);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(colour);
    p.setPen(colour.darker(130));
    if (icon == siMember)
        p.drawEllipse(3, 3, 8, 8);
    else
        p.drawRoundedRect(1, 1, 12, 12, 3, 3);
    return QIcon(pm);
}

// Mirrors the node's children under item recursively, depth first, storing each node's kind in
// Qt::UserRole beside its icon.
void addNodes(const TStructureNode& node, QTreeWidgetItem* item)
{
    for (const TStructureNode& child : node.Children) {
        auto* c = new QTreeWidgetItem(item, {QString::fromStdString(child.Text)});
        c->setIcon(0, structureIcon(child.Icon));
        c->setData(0, Qt::UserRole, child.Icon);
        addNodes(child, c);
    }
}

QLabel* bold(const QString& text, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    QFont f = l->font();
    f.setBold(true);
    l->setFont(f);
    return l;
}

// The application's own "appid", -1 included.
QString appIdText(const TApp& app) { return QString::number(app.appid); }

} // namespace

TFormCompareApp::TFormCompareApp(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Сравнение приложений"));
    auto* top = new QVBoxLayout(this);
    top->addWidget(new QLabel(
        QStringLiteral("Найдены данные для загружаемого приложения, продолжить загрузку приложения?"), this));
    auto* grid = new QGridLayout;
    // Builds one column: bold heading in row 0, the ID and name form in row 1 and the tree in row
    // 2. The empty widget gives the Структура caption its own row above the tree. The reference
    // parameters set the member pointers, so the two calls fill the loaded column 0 and the found
    // column 1.
    auto column = [&](int col, const QString& heading, QLabel*& id, QLabel*& name, QTreeWidget*& tree) {
        grid->addWidget(bold(heading, this), 0, col);
        auto* form = new QFormLayout;
        id = new QLabel(this);
        name = new QLabel(this);
        form->addRow(QStringLiteral("ID:"), id);
        form->addRow(QStringLiteral("Имя:"), name);
        form->addRow(QStringLiteral("Структура:"), new QWidget(this));
        grid->addLayout(form, 1, col);
        tree = new QTreeWidget(this);
        tree->setHeaderHidden(true);
        tree->setMinimumSize(280, 320);
        grid->addWidget(tree, 2, col);
    };
    column(0, QStringLiteral("Загружаемое приложение "), LabelAppIDLoadApp, LabelNameLoadApp, TreeViewLoadApp);
    column(1, QStringLiteral("Найденное приложение"), LabelAppIDFindApp, LabelNameFindApp, TreeViewFindApp);
    // Stretch 1 gives the columns and trees all extra height.
    top->addLayout(grid, 1);
    auto* box = new QDialogButtonBox(this);
    box->addButton(QStringLiteral("Продолжить"), QDialogButtonBox::AcceptRole);
    box->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole);
    connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    top->addWidget(box);
}

void TFormCompareApp::fillStructureTree(const TApp& app, QTreeWidget* tree)
{
    // Repainting is off while the tree is cleared, rebuilt and expanded, and is switched back on
    // at the end.
    tree->setUpdatesEnabled(false);
    tree->clear();
    // The root takes the application's own name as caption and becomes the single top item; its
    // children follow through addNodes.
    const TStructureNode root = BuildStructureTree(app, app.Name);
    auto* item = new QTreeWidgetItem(tree, {QString::fromStdString(root.Text)});
    item->setIcon(0, structureIcon(root.Icon));
    item->setData(0, Qt::UserRole, root.Icon);
    addNodes(root, item);
    tree->expandAll();
    tree->setUpdatesEnabled(true);
}

void TFormCompareApp::ShowComparison(const TApp& loaded, const TApp& stored)
{
    LabelNameLoadApp->setText(QString::fromStdString(loaded.Name));
    LabelAppIDLoadApp->setText(appIdText(loaded));
    fillStructureTree(loaded, TreeViewLoadApp);
    LabelNameFindApp->setText(QString::fromStdString(stored.Name));
    LabelAppIDFindApp->setText(appIdText(stored));
    fillStructureTree(stored, TreeViewFindApp);
}

void TFormCompareApp::ClearComparison()
{
    // Only the values are cleared; the headings and captions never change.
    for (QLabel* l : {LabelAppIDLoadApp, LabelNameLoadApp, LabelAppIDFindApp, LabelNameFindApp})
        l->clear();
    TreeViewLoadApp->clear();
    TreeViewFindApp->clear();
}

bool TFormCompareApp::Ask(const TApp& loaded, const TApp& stored)
{
    ShowComparison(loaded, stored);
    const bool ok = exec() == QDialog::Accepted;
    // The stored application is freed after this: keep nothing of it.
    ClearComparison();
    return ok;
}

} // namespace mivo
