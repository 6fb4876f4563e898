// The main window's tree of applications: building it, its mode icons,
// following the page on show, and opening a node.

#include "ui/mainform.h"

#include "calc/mcRules.h"
#include "calc/mcScript.h"
#include "core/mcApp.h"
#include "core/mcEF.h"
#include "core/mcVS.h"
#include "ui/trends/DiagChart.h"
#include "ui/classMivoAppLCL.h"
#include "ui/mainformParts.h"

#include <QPainter>

namespace mivo {

using namespace mainform;

namespace {

// Each node stores its component's address in this role, as an integer, and its current icon
// number in the next role; NodeComponent and TreeIcon read them back.
constexpr int kComponentRole = Qt::UserRole;
constexpr int kIconRole = Qt::UserRole + 1;

// Icon numbers by kind (application, processor, set, formula, script, rule
// set) and actual mode (Active, Inactive, Standby); -1 keeps the icon.
constexpr int kIcons[6][3] = {{2, 0, 1}, {5, 3, 4}, {7, 6, -1}, {9, 8, -1}, {14, 13, -1}, {11, 10, -1}};

// The tree's images: the kind's letter on the mode's colour.
const QIcon& treeImage(int n)
{
    // The fifteen images are painted once, on the first call, and kept for the rest of the run; n
    // must be 0 to 14, which setTreeIcon checks before calling.
    static std::vector<QIcon> images;
    if (images.empty()) {
        const char* letters = "AAAPPPVVFFRRRSS";
        for (int i = 0; i < 15; ++i) {
            QColor back(0x9e, 0x9e, 0x9e); // inactive
            // An image is green when its number is some kind's Active icon, yellow when it is some
            // kind's Standby icon, and grey otherwise; for example 5 is the processor's Active
            // icon, so image 5 is a green square with letters[5], "P".
            for (const auto& row : kIcons) {
                if (row[0] == i)
                    back = QColor(0x2e, 0xb8, 0x2e);
                if (row[2] == i)
                    back = QColor(0xf0, 0xc8, 0x00);
            }
            QPixmap pm(32, 32);
            pm.fill(Qt::transparent);
            QPainter p(&pm);
            p.setRenderHint(QPainter::Antialiasing);
            p.setBrush(back);
            p.setPen(QPen(back.darker(150), 2));
            p.drawRoundedRect(QRectF(2, 2, 28, 28), 6, 6);
            QFont f = p.font();
            f.setBold(true);
            f.setPixelSize(18);
            p.setFont(f);
            p.setPen(Qt::white);
            p.drawText(QRect(0, 0, 32, 32), Qt::AlignCenter, QString(QChar(letters[i])));
            images.emplace_back(pm);
        }
    }
    return images[static_cast<std::size_t>(n)];
}

// Gives the column of kIcons for a mode; any other mode gives -1, so the caller keeps the node's
// present icon.
int modeColumn(TComponentMode mode)
{
    switch (mode) {
    case cmActive:
        return 0;
    case cmInactive:
        return 1;
    case cmStandby:
        return 2;
    default:
        return -1;
    }
}

} // namespace

TMivoComponent* TMivoMain::NodeComponent(const QTreeWidgetItem* node)
{
    // The address is stored as quintptr because QVariant holds it as a number; a null node, or a
    // node without this role, gives nullptr.
    return node ? reinterpret_cast<TMivoComponent*>(node->data(0, kComponentRole).value<quintptr>()) : nullptr;
}

int TMivoMain::TreeIcon(const QTreeWidgetItem* node)
{
    const QVariant v = node ? node->data(0, kIconRole) : QVariant();
    // -1 means no icon has been set on the node yet.
    return v.isValid() ? v.toInt() : -1;
}

void TMivoMain::setTreeIcon(QTreeWidgetItem* node, int icon)
{
    // Out-of-range numbers, including the -1 from iconOf, leave both the stored number and the
    // image unchanged.
    if (icon < 0 || icon > 14)
        return;
    node->setData(0, kIconRole, icon);
    node->setIcon(0, treeImage(icon));
}

void TMivoMain::RebuildTree(bool expand)
{
    // The nodes go: nothing may keep one.
    PopupNode = nullptr;
    // TreeSyncGuard stays true while nodes are removed and added. It is cleared before
    // SyncTreeSelection, which sets it again around its own change of the current item.
    TreeSyncGuard = true;
    // Painting is off while the whole tree is rebuilt, and it is turned back on before the icons
    // are set.
    TreeViewApps->setUpdatesEnabled(false);
    TreeViewApps->clear();
    auto node = [](QTreeWidgetItem* parent, TMivoComponent& c) {
        auto* n = new QTreeWidgetItem(parent, {q(c.Name)});
        n->setData(0, kComponentRole, QVariant::fromValue(reinterpret_cast<quintptr>(&c)));
        return n;
    };
    for (std::int32_t i = 0; i < AppCount(); ++i) {
        TApp& app = AppAt(i);
        // Each level has its own try: a failure on one member is logged and its siblings still get
        // nodes, while a failure on a processor or an application drops the rest of that node's
        // children.
        try {
            auto* appNode = new QTreeWidgetItem(TreeViewApps, {q(app.Name)});
            appNode->setData(0, kComponentRole, QVariant::fromValue(reinterpret_cast<quintptr>(&app)));
            for (auto& p : app.Procs) {
                try {
                    QTreeWidgetItem* procNode = node(appNode, *p);
                    auto members = [&](auto& list, const char* failure) {
                        for (auto& m : list) {
                            try {
                                node(procNode, *m);
                            } catch (const std::exception&) {
                                AddLog(failure + m->Name);
                            }
                        }
                    };
                    // These four calls must keep this order (sets, formulas, scripts, rule sets)
                    // because memberKind works out a member's kind only from its index among the
                    // processor's children.
                    members(p->VarSets, "Ошибка обновления узла набора переменных ");
                    members(p->EFs, "Ошибка обновления узла косвенного измерения ");
                    members(p->Scripts, "Ошибка обновления узла скрипта ");
                    members(p->RuleSets, "Ошибка обновления узла наблора правил ");
                } catch (const std::exception&) {
                    AddLog("Ошибка обновления узла процессора " + p->Name);
                }
            }
        } catch (const std::exception&) {
            AddLog("Ошибка обновления узла приложения " + app.Name);
        }
    }
    TreeViewApps->setUpdatesEnabled(true);
    try {
        // Icons are set after all nodes exist, because UpdateTreeIcons walks the finished tree.
        UpdateTreeIcons();
    } catch (const std::exception&) {
        AddLog("Ошибка обновления иконок на TreeViewApps");
    }
    if (expand)
        TreeViewApps->expandAll();
    TreeSyncGuard = false;
    // The old items are gone, so the current item is chosen again from the manager's current
    // component.
    SyncTreeSelection();
    // The timing chart lets go of a processor that is no longer loaded.
    if (DiagChart->Proc())
        DiagChart->ShowDiagnostics(DiagChart->Proc());
    if (CurrentPage() == pgApps)
        FillAppsGrid();
}

void TMivoMain::UpdateTreeIcons()
{
    for (int i = 0; i < TreeViewApps->topLevelItemCount(); ++i) {
        QTreeWidgetItem* appNode = TreeViewApps->topLevelItem(i);
        // A missing component, or a mode without a column, gives -1, so the node keeps its icon.
        auto iconOf = [](int kind, const TMivoComponent* c) {
            const int col = c ? modeColumn(c->ActMode) : -1;
            return col < 0 ? -1 : kIcons[kind][col];
        };
        setTreeIcon(appNode, iconOf(0, NodeComponent(appNode)));
        for (int j = 0; j < appNode->childCount(); ++j) {
            QTreeWidgetItem* procNode = appNode->child(j);
            auto* proc = static_cast<TProc*>(NodeComponent(procNode));
            setTreeIcon(procNode, iconOf(1, proc));
            for (int k = 0; k < procNode->childCount(); ++k) {
                QTreeWidgetItem* m = procNode->child(k);
                // Member rows start at row 2 of kIcons. For example, in a processor with 2 sets
                // and 3 formulas, the child at index 4 is a formula (4 < 2 + 3), which is row 3;
                // when Active it gets icon 9.
                setTreeIcon(m, iconOf(2 + memberKind(m, *proc), NodeComponent(m)));
            }
        }
    }
}

void TMivoMain::SyncTreeSelection()
{
    const TMivoAppLCL& m = *manager_;
    const TMivoComponent* target = nullptr;
    // Some levels select their owner's node instead: lvl::Var selects the processor, VarSetVar the
    // set and FormulaVar the formula. Any level not listed leaves target null, which clears the
    // current item.
    switch (m.CurrentLevel()) {
    case lvl::App:
        target = m.CurApp;
        break;
    case lvl::Proc:
    case lvl::Var:
        target = m.CurProc;
        break;
    case lvl::VarSet:
    case lvl::VarSetVar:
        target = m.CurVS;
        break;
    case lvl::Formula:
    case lvl::FormulaVar:
        target = m.CurEF;
        break;
    case lvl::RuleSet:
        target = m.CurRS;
        break;
    case lvl::Script:
        target = m.CurScript;
        break;
    default:
        break;
    }
    TreeSyncGuard = true;
    if (!target) {
        // No node is current, and none is picked when the tree takes the focus
        // (the first click into the window would open the first application).
        TreeViewApps->setCurrentItem(nullptr);
        TreeSyncGuard = false;
        return;
    }
    // The search walks every node in tree order and stops at the first one whose stored address
    // equals the target; if none matches, the current item is left unchanged.
    for (QTreeWidgetItemIterator it(TreeViewApps); *it; ++it) {
        if (NodeComponent(*it) == target) {
            TreeViewApps->setCurrentItem(*it);
            break;
        }
    }
    TreeSyncGuard = false;
}

void TMivoMain::OpenTreeNode(QTreeWidgetItem* node)
{
    TMivoComponent* c = NodeComponent(node);
    if (!c)
        return;
    // An application node opens only while its address is still among the loaded applications;
    // otherwise nothing is shown.
    if (c->ComponentType == ctApp) {
        for (std::int32_t i = 0; i < AppCount(); ++i)
            if (&AppAt(i) == c)
                ShowApp(&AppAt(i));
        return;
    }
    // Other nodes open by depth. Depth 1 is a processor, and depth 2 is a member whose kind comes
    // from its index under the parent processor; deeper nodes are ignored.
    switch (nodeLevel(node)) {
    case 1:
        ShowProc(static_cast<TProc*>(c));
        break;
    case 2:
        switch (memberKind(node, *static_cast<TProc*>(NodeComponent(node->parent())))) {
        case 0:
            ShowVarSet(static_cast<TVarSet*>(c));
            break;
        case 1:
            ShowFormula(static_cast<TEF*>(c));
            break;
        case 2:
            ShowScript(static_cast<TScript*>(c));
            break;
        default:
            ShowRuleSet(static_cast<TRuleSet*>(c));
            break;
        }
        break;
    default:
        break;
    }
}

void TMivoMain::RequestModeFromPopup(int mode)
{
    // Without edit rights, the popup's mode request is dropped.
    if (!CanEdit())
        return;
    TMivoComponent* c = NodeComponent(PopupNode);
    // PopupNode may be null, as it is right after RebuildTree; NodeComponent then gives nullptr
    // and nothing is requested. The int is cast to TComponentMode as it stands.
    if (c && nodeLevel(PopupNode) <= 3)
        c->SetReqMode(static_cast<TComponentMode>(mode));
}

} // namespace mivo
