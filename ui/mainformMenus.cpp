// The main window's menus: the main menu, the mode menus, and the popups
// of the tree and the applications grid.

#include "ui/mainform.h"

#include "core/mcApp.h"
#include "ui/widgets/ModeMenu.h"
#include "ui/classMivoAppLCL.h"
#include "ui/model/uStartup.h"
#include "ui/mainformParts.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMenuBar>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace mivo {

using namespace mainform;

// Builds the menu bar. Each changing action checks CanEdit again when it fires, because its
// enabled state is only set when the File menu opens, and a shortcut such as Ctrl+O can trigger it
// without that happening.
void TMivoMain::buildMenus()
{
    MMBtnFile = menuBar()->addMenu("&Файл");
    MMBtnFile->setObjectName("MMBtnFile");
    QAction* load = MMBtnFile->addAction("Загрузить приложение...");
    load->setObjectName("MMbtnLoadApp");
    load->setShortcut(QKeySequence::Open);
    connect(load, &QAction::triggered, this, [this] {
        if (CanEdit())
            manager_->LoadAppDialog();
    });
    // Save, Save as and Close are submenus. Each time the File menu opens, MMBtnFileClick refills
    // them with one item per application.
    MMbtnSaveApp = MMBtnFile->addMenu("Сохранить");
    MMbtnSaveApp->setObjectName("MMbtnSaveApp");
    MMbtnSaveAppAs = MMBtnFile->addMenu("Сохранить как");
    MMbtnSaveAppAs->setObjectName("MMbtnSaveAppAs");
    MMbtnSaveAll = MMBtnFile->addAction("Сохранить все");
    MMbtnSaveAll->setObjectName("MMbtnSaveAll");
    connect(MMbtnSaveAll, &QAction::triggered, this, [this] {
        if (CanEdit())
            manager_->SaveAllCommand();
    });
    MMBtnFile->addSeparator();
    MMBtnCloseApp = MMBtnFile->addMenu("Закрыть");
    MMBtnCloseApp->setObjectName("MMBtnCloseApp");
    MMbtnCloseAll = MMBtnFile->addAction("Закрыть все");
    MMbtnCloseAll->setObjectName("MMbtnCloseAll");
    connect(MMbtnCloseAll, &QAction::triggered, this, [this] {
        if (CanEdit())
            manager_->CloseAllCommand();
    });
    // The submenus and the enabled states are rebuilt on aboutToShow, so they match the
    // application list and the account at the moment the menu opens.
    connect(MMBtnFile, &QMenu::aboutToShow, this, &TMivoMain::MMBtnFileClick);

    QAction* report = menuBar()->addAction("&Отчёт");
    report->setObjectName("MMbtnReport");
    // Switches the main stack to the log page directly, not through ShowMainPage.
    connect(report, &QAction::triggered, this, [this] { PageControlMain->setCurrentIndex(pgLog); });

    QAction* about = menuBar()->addAction("О &программе");
    about->setObjectName("MMbtnAbout");
    connect(about, &QAction::triggered, this, [this] {
        // The about dialog is created on first use and found again by its object name. OK only
        // hides it, so later clicks show the same dialog.
        auto* box = findChild<QDialog*>("FormAbout");
        if (!box) {
            box = new QDialog(this);
            box->setObjectName("FormAbout");
            box->setWindowTitle("О программе");
            auto* l = new QVBoxLayout(box);
            l->addWidget(new QLabel(q("<b>Mivo VQT Control</b><br>" + HomeBannerLines()[0] + "<br>версия: " +
                                      VersionText()),
                                    box));
            auto* ok = new QDialogButtonBox(QDialogButtonBox::Ok, box);
            connect(ok, &QDialogButtonBox::accepted, box, &QDialog::hide);
            l->addWidget(ok);
        }
        box->show();
    });
}

// Builds one mode menu. The actions are: the disabled header at index 0, a separator, the disabled
// "request mode" caption, then one item per mode. With standby the order is Inactive, Standby,
// Active at indices 3, 4, 5. Without it, Active moves up to index 4.
TModeMenu* TMivoMain::buildModeMenu(const char* name, const char* header, bool standby)
{
    auto* menu = new TModeMenu(this);
    menu->setObjectName(name);
    menu->ItemFont = font();
    QAction* head = menu->addAction(header);
    head->setEnabled(false);
    menu->addSeparator();
    menu->addAction("Запросить режим")->setEnabled(false);
    struct Item {
        const char* caption;
        int mode;
        const char* name;
    };
    const Item items[] = {{"    Неактивно", cmInactive, "PUMModeInactive"},
                          {"    Наблюдение", cmStandby, "PUMModeStandby"},
                          {"    Активно", cmActive, "PUMModeActive"}};
    for (const Item& it : items) {
        if (it.mode == cmStandby && !standby)
            continue;
        QAction* a = menu->AddModeItem(it.caption, it.mode);
        a->setObjectName(it.name);
        const int mode = it.mode;
        connect(a, &QAction::triggered, this, [this, mode] { RequestModeFromPopup(mode); });
    }
    // The item of the current mode, as the node's component has it now.
    menu->Look = [this](int mode) {
        TModeMenu::TItemLook look;
        TMivoComponent* c = NodeComponent(PopupNode);
        if (!c)
            return look;
        const int level = nodeLevel(PopupNode);
        if (level <= 1) {
            look.Current = mode == c->ReqMode;
            look.Grey = c->ActMode == cmInactive && mode == cmActive;
        } else if (level == 2) {
            const bool script = c->ComponentType == ctScript;
            look.Current = mode == (script ? c->ActMode : c->ReqMode);
        } else if (level == 3) {
            look.Current = mode == c->ReqMode;
        }
        return look;
    };
    return menu;
}

// Builds the seven tree menus. The application menu gains Save, Save as and Close, and each of
// them finds its application through popupApp only when triggered.
void TMivoMain::buildAppPopup()
{
    PopupMenuApp = buildModeMenu("PopupMenuApp", "Приложение", true);
    PopupMenuApp->actions()[0]->setObjectName("PUMAppHeader");
    // With standby, index 5 is the Active item. PrepareTreePopup sets the mode items' state again
    // each time a menu is prepared.
    PopupMenuApp->actions()[5]->setEnabled(false);
    PopupMenuApp->addSeparator();
    QAction* save = PopupMenuApp->addAction("Сохранить");
    save->setObjectName("PUMAppSave");
    connect(save, &QAction::triggered, this, [this] {
        if (CanEdit())
            manager_->SaveCommand(popupApp());
    });
    QAction* saveAs = PopupMenuApp->addAction("Сохранить как...");
    saveAs->setObjectName("PUMAppSaveAs");
    connect(saveAs, &QAction::triggered, this, [this] {
        if (CanEdit())
            manager_->SaveAppAsDialog(popupApp());
    });
    PopupMenuApp->addSeparator();
    QAction* close = PopupMenuApp->addAction("Закрыть");
    close->setObjectName("PUMAppClose");
    connect(close, &QAction::triggered, this, [this] {
        // Close needs a reference, so when popupApp finds no application still in the list,
        // nothing happens.
        if (TApp* app = popupApp(); app && CanEdit())
            manager_->CloseCommand(*app);
    });

    PopupMenuProc = buildModeMenu("PopupMenuProc", "Процессор", true);
    PopupMenuProc->actions()[5]->setEnabled(false);
    PopupMenuVS = buildModeMenu("PopupMenuVS", "Переменная PV", false);
    // Kept hidden, without actions.
    for (const char* group : {"Запросить режим всех MV", "Запросить режим всех CV"}) {
        PopupMenuVS->addSeparator()->setVisible(false);
        QAction* h = PopupMenuVS->addAction(group);
        h->setEnabled(false);
        h->setVisible(false);
        PopupMenuVS->addAction("    Неактивно")->setVisible(false);
        PopupMenuVS->addAction("    Активно")->setVisible(false);
    }
    // These menus share one header caption. PrepareTreePopup replaces action 0's text with the
    // component's name before each show.
    PopupMenuEF = buildModeMenu("PopupMenuEF", "Переменная PV", false);
    PopupMenuScript = buildModeMenu("PopupMenuScript", "Переменная PV", false);
    PopupMenuRS = buildModeMenu("PopupMenuRS", "Переменная PV", false);
    PopupMenuPV = buildModeMenu("PopupMenuPV", "Переменная PV", false);

    TreeViewApps->setContextMenuPolicy(Qt::CustomContextMenu);
    // The right-click stores the node under the cursor in PopupNode, which Look, popupApp and the
    // menu actions read later. A menu pops up only if PrepareTreePopup chose one.
    connect(TreeViewApps, &QTreeWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        PopupNode = TreeViewApps->itemAt(pos);
        if (PopupNode && PrepareTreePopup())
            TreePopupMenu->popup(TreeViewApps->viewport()->mapToGlobal(pos));
    });
}

// Gives an application only for a top-level node whose component pointer is still one of AppAt's
// entries. The search is linear, so a node whose application has left the list gives null.
TApp* TMivoMain::popupApp() const
{
    TMivoComponent* c = NodeComponent(PopupNode);
    if (!c || nodeLevel(PopupNode) != 0)
        return nullptr;
    // Only an application still in the list.
    for (std::int32_t i = 0; i < AppCount(); ++i)
        if (&AppAt(i) == c)
            return &AppAt(i);
    return nullptr;
}

// Chooses the menu by node depth: 0 application, 1 processor, 2 a member menu chosen by
// memberKind, 3 variable; deeper nodes give false. activeOk limits the Active item. An application
// needs a non-Inactive actual mode. A processor also needs its application's actual mode to be
// Active. For example, an application in Standby disables Active for all its processors.
bool TMivoMain::PrepareTreePopup()
{
    TMivoComponent* c = NodeComponent(PopupNode);
    if (!c)
        return false;
    const int level = nodeLevel(PopupNode);
    TModeMenu* menu = nullptr;
    bool activeOk = true;
    switch (level) {
    case 0:
        menu = PopupMenuApp;
        activeOk = c->ActMode != cmInactive;
        break;
    case 1: {
        menu = PopupMenuProc;
        TApp* app = static_cast<TProc*>(c)->GetApp();
        activeOk = app && app->ActMode == cmActive && c->ActMode != cmInactive;
        break;
    }
    case 2: {
        // The parent node's component is taken as the owning processor. memberKind must give 0 to
        // 3 to index the four member menus.
        const int kind = memberKind(PopupNode, *static_cast<TProc*>(NodeComponent(PopupNode->parent())));
        TModeMenu* menus[] = {PopupMenuVS, PopupMenuEF, PopupMenuScript, PopupMenuRS};
        menu = menus[kind];
        break;
    }
    case 3:
        menu = PopupMenuPV;
        break;
    default:
        return false;
    }
    menu->actions()[0]->setText(q(c->Name));
    // A viewing account sees the menu; nothing in it that changes anything is enabled.
    const bool edit = CanEdit();
    // Mode items follow the account, and Active also follows activeOk. The three application items
    // follow the account only, and other actions keep their state.
    for (QAction* a : menu->actions()) {
        const int mode = menu->ModeOf(a);
        if (mode >= 0)
            a->setEnabled(edit && (mode != cmActive || activeOk));
        else if (a->objectName() == "PUMAppSave" || a->objectName() == "PUMAppSaveAs" ||
                 a->objectName() == "PUMAppClose")
            a->setEnabled(edit);
    }
    TreePopupMenu = menu;
    return true;
}

// Out-of-range indices give null. When the tree's top-level count differs from the application
// count, the tree is rebuilt first so that index i names application i. For example, with 3
// applications and 2 top nodes it is rebuilt before topLevelItem(2) is taken.
QMenu* TMivoMain::PrepareAppPopup(int appIndex)
{
    if (appIndex < 0 || appIndex >= AppCount())
        return nullptr;
    if (TreeViewApps->topLevelItemCount() != AppCount())
        RebuildTree(true);
    PopupNode = TreeViewApps->topLevelItem(appIndex);
    return PrepareTreePopup() ? TreePopupMenu : nullptr;
}

// Clears and refills the menu with one item per application, named "Btn" plus its index. With no
// applications the menu is disabled.
void TMivoMain::rebuildAppMenu(QMenu* menu, void (TMivoMain::*handler)(TApp&))
{
    menu->clear();
    menu->setEnabled(AppCount() > 0);
    for (std::int32_t i = 0; i < AppCount(); ++i) {
        QAction* a = menu->addAction(q(AppAt(i).Name));
        a->setObjectName(QString("Btn%1").arg(i));
        // The item finds its application by its position when chosen.
        connect(a, &QAction::triggered, this, [this, menu, a, handler] {
            const int pos = static_cast<int>(menu->actions().indexOf(a));
            if (pos >= 0 && pos < AppCount() && CanEdit())
                (this->*handler)(AppAt(pos));
        });
    }
}

void TMivoMain::MMBtnFileClick()
{
    rebuildAppMenu(MMbtnSaveApp, &TMivoMain::saveItem);
    rebuildAppMenu(MMbtnSaveAppAs, &TMivoMain::saveAsItem);
    rebuildAppMenu(MMBtnCloseApp, &TMivoMain::closeItem);
    // The three submenus and both "all" actions need at least one application and the editing
    // account.
    const bool any = AppCount() > 0 && CanEdit();
    for (QMenu* m : {MMbtnSaveApp, MMbtnSaveAppAs, MMBtnCloseApp})
        m->menuAction()->setEnabled(any);
    MMbtnSaveAll->setEnabled(any);
    MMbtnCloseAll->setEnabled(any);
    // One load at a time: none while another one's file is being read.
    MMBtnFile->findChild<QAction*>("MMbtnLoadApp")->setEnabled(CanEdit() && !manager_->Reading());
}

void TMivoMain::saveItem(TApp& app) { manager_->SaveCommand(&app); }

// The name is taken before the dialog runs, so the log line uses the name the application had when
// chosen.
void TMivoMain::saveAsItem(TApp& app)
{
    const std::string name = app.Name;
    if (manager_->SaveAppAsDialog(&app))
        AddLog("Приложение " + name + " сохранено!");
}

void TMivoMain::closeItem(TApp& app) { manager_->CloseCommand(app); }

} // namespace mivo
