// The main window's navigation: the breadcrumb bar, back and forward, and
// the Show* entry points that open a component's page.

#include "ui/mainform.h"

#include "calc/mcRules.h"
#include "calc/mcScript.h"
#include "core/mcApp.h"
#include "core/mcEF.h"
#include "core/mcVS.h"
#include "core/mcVar.h"
#include "ui/classMivoAppLCL.h"
#include "ui/mainformParts.h"

#include <QVBoxLayout>

namespace mivo {

using namespace mainform;

// Builds Back and Forward (Alt+Left and Alt+Right), then five crumbs SBLVL0..4. Disabled "/"
// buttons SBSEP0..3 sit between them, and separator i-1 comes just before crumb i, so
// UpdateBreadcrumbs shows or hides each pair together. Every crumb calls CrumbClick with its
// index, and index 4 reaches CrumbClick's default case.
void TMivoMain::buildNavigationBar(QWidget* parent)
{
    PanelBarNavigation = new QFrame(parent);
    PanelBarNavigation->setObjectName("PanelBarNavigation");
    auto* bar = new QHBoxLayout(PanelBarNavigation);
    bar->setContentsMargins(4, 2, 4, 2);
    bar->setSpacing(0);
    ToolButtonBack = speedButton(PanelBarNavigation, "ToolButtonBack", "Назад", style()->standardIcon(QStyle::SP_ArrowBack));
    ToolButtonBack->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Left));
    ToolButtonForward =
        speedButton(PanelBarNavigation, "ToolButtonForward", "Вперёд", style()->standardIcon(QStyle::SP_ArrowForward));
    ToolButtonForward->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Right));
    connect(ToolButtonBack, &QToolButton::clicked, this, [this] { NavigateBack(); });
    connect(ToolButtonForward, &QToolButton::clicked, this, [this] { NavigateForward(); });
    bar->addWidget(ToolButtonBack);
    bar->addWidget(ToolButtonForward);
    bar->addSpacing(8);
    const char* captions[5] = {"Приложения", "Приложение", "Процессор", "Набор переменных", "Переменная"};
    for (int i = 0; i < 5; ++i) {
        if (i > 0) {
            auto* sep = new QToolButton(PanelBarNavigation);
            sep->setObjectName(QString("SBSEP%1").arg(i - 1));
            sep->setText("/");
            sep->setAutoRaise(true);
            sep->setEnabled(false);
            sep->setFocusPolicy(Qt::NoFocus);
            SBSEP[static_cast<std::size_t>(i - 1)] = sep;
            bar->addWidget(sep);
        }
        auto* crumb = new QToolButton(PanelBarNavigation);
        crumb->setObjectName(QString("SBLVL%1").arg(i));
        crumb->setText(captions[i]);
        crumb->setAutoRaise(true);
        // The home crumb is as wide as its caption plus 15 pixels.
        if (i == 0)
            crumb->setFixedWidth(crumb->fontMetrics().horizontalAdvance(crumb->text()) + 15);
        connect(crumb, &QToolButton::clicked, this, [this, i] { CrumbClick(i); });
        SBLVL[static_cast<std::size_t>(i)] = crumb;
        bar->addWidget(crumb);
    }
    bar->addStretch(1);
}

// Each Show* records the selection in the manager before showing the page, because the page fills
// itself from the manager's current selection (ShowAppPage reads CurApp, for instance).
void TMivoMain::ShowApp(TApp* app)
{
    manager_->SelectApp(app);
    ShowMainPage(pgApp);
}

void TMivoMain::ShowProc(TProc* proc)
{
    manager_->SelectProc(proc);
    ShowMainPage(pgProc);
}

void TMivoMain::ShowVarSet(TVarSet* vs)
{
    manager_->SelectVarSet(vs);
    ShowMainPage(pgVarSet);
}

void TMivoMain::ShowFormula(TEF* ef)
{
    manager_->SelectFormula(ef);
    ShowMainPage(pgEF);
}

void TMivoMain::ShowRuleSet(TRuleSet* rs)
{
    manager_->SelectRuleSet(rs);
    ShowMainPage(pgRS);
}

void TMivoMain::ShowScript(TScript* script)
{
    manager_->SelectScript(script);
    ShowMainPage(pgScript);
}

void TMivoMain::ShowVar(TVar* var)
{
    manager_->SelectVar(var);
    ShowMainPage(pgPV);
}

// Opens the same variable page as ShowVar. The manager keeps a formula-variable level with CurEF,
// which lets CrumbClick step back to the formula.
void TMivoMain::ShowFormulaVar(TVar* var, TEF* ef)
{
    manager_->SelectFormulaVar(var, ef);
    ShowMainPage(pgPV);
}

void TMivoMain::ShowVarSetVar(TVar* var, TVarSet* vs)
{
    manager_->SelectVarSetVar(var, vs);
    ShowMainPage(pgPV);
}

// The page of a history level; another code shows nothing new.
void TMivoMain::showLevelPage(std::uint8_t level)
{
    switch (level) {
    case lvl::Home:
        ShowMainPage(pgHome);
        break;
    case lvl::App:
        ShowMainPage(pgApp);
        break;
    case lvl::Proc:
        ShowMainPage(pgProc);
        break;
    case lvl::VarSet:
        ShowMainPage(pgVarSet);
        break;
    case lvl::Formula:
        ShowMainPage(pgEF);
        break;
    case lvl::RuleSet:
        ShowMainPage(pgRS);
        break;
    case lvl::Script:
        ShowMainPage(pgScript);
        break;
    case lvl::Var:
    case lvl::FormulaVar:
    case lvl::VarSetVar:
        ShowMainPage(pgPV);
        break;
    default:
        break;
    }
}

// GoBack gives the level to show. The tree selection is synced even when there is no history to go
// back to.
void TMivoMain::NavigateBack()
{
    if (manager_->CanGoBack())
        showLevelPage(manager_->GoBack());
    SyncTreeSelection();
}

void TMivoMain::NavigateForward()
{
    if (manager_->CanGoForward())
        showLevelPage(manager_->GoForward());
    SyncTreeSelection();
}

// Crumb 0 clears the selection to home but shows the applications page. Crumbs 1 and 2 return
// early when already on that level or with nothing selected, which also skips the tree sync. Crumb
// 3 steps up from a variable to its var set or formula, for example FormulaVar with CurEF leads to
// ShowFormula. Levels outside VarSet..Var go home, and the remaining levels do nothing.
void TMivoMain::CrumbClick(int level)
{
    TMivoAppLCL& m = *manager_;
    const std::uint8_t current = m.CurrentLevel();
    switch (level) {
    case 0:
        m.SelectHome(false);
        ShowMainPage(pgApps);
        break;
    case 1:
        if (current == lvl::App || !m.CurApp)
            return;
        ShowApp(m.CurApp);
        break;
    case 2:
        if (current == lvl::Proc || !m.CurProc)
            return;
        ShowProc(m.CurProc);
        break;
    case 3:
        if (current == lvl::VarSetVar && m.CurVS)
            ShowVarSet(m.CurVS);
        else if (current == lvl::FormulaVar && m.CurEF)
            ShowFormula(m.CurEF);
        else if (current < lvl::VarSet || current > lvl::Var) {
            m.SelectHome(false);
            ShowMainPage(pgHome);
        }
        break;
    default:
        return;
    }
    SyncTreeSelection();
}

// CurrentCrumb gives the depth c. Crumbs 1..c and the separators before them are shown, and the
// rest are hidden. For example, c = 2 shows the application and processor crumbs only. Crumb 3
// names the var set, formula, rule set or script according to the current level, and a missing
// component reads "None". Back and Forward follow the manager's history.
void TMivoMain::UpdateBreadcrumbs()
{
    const TMivoAppLCL& m = *manager_;
    const int c = m.CurrentCrumb();
    for (int i = 1; i < 5; ++i) {
        SBSEP[static_cast<std::size_t>(i - 1)]->setVisible(c >= i);
        SBLVL[static_cast<std::size_t>(i)]->setVisible(c >= i);
    }
    auto caption = [](QToolButton* b, const TMivoComponent* comp) { b->setText(comp ? q(comp->Name) : "None"); };
    if (c >= 1)
        caption(SBLVL[1], m.CurApp);
    if (c > 1)
        caption(SBLVL[2], m.CurProc);
    if (c > 2) {
        const TMivoComponent* third = nullptr;
        switch (m.CurrentLevel()) {
        case lvl::VarSet:
        case lvl::VarSetVar:
            third = m.CurVS;
            break;
        case lvl::Formula:
        case lvl::FormulaVar:
            third = m.CurEF;
            break;
        case lvl::RuleSet:
            third = m.CurRS;
            break;
        case lvl::Script:
            third = m.CurScript;
            break;
        default:
            break;
        }
        caption(SBLVL[3], third);
    }
    if (c > 3)
        caption(SBLVL[4], m.CurPV);
    ToolButtonBack->setEnabled(m.CanGoBack());
    ToolButtonForward->setEnabled(m.CanGoForward());
}

// After the manager drops the component, the tree is rebuilt and the current page is shown again,
// so it refills from what the manager still holds.
void TMivoMain::ComponentDeleted(const TMivoComponent& component)
{
    manager_->ForgetComponent(component);
    RebuildTree(true);
    ShowMainPage(CurrentPage());
}

} // namespace mivo
