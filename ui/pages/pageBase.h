#pragma once
// A page of the main window that shows one kind of component: filled from
// the current selection when it is shown, its value columns rewritten after
// every tick while it is on show.
#include <QWidget>

namespace mivo {

class TMivoAppLCL;
class TMivoMain;

class TMivoPage : public QWidget {
    Q_OBJECT
public:
    TMivoPage(TMivoMain& window, QWidget* parent = nullptr);

    // Rebuilds the rows and cell editors; shows nothing of a freed component.
    virtual void FillPage() = 0;
    // Rewrites only the value columns of the rows the fill made.
    virtual void RefreshPage() = 0;
    // Closes the page's side panel, where it has one (every window resize).
    virtual void CloseSidePanel() {}

protected:
    TMivoMain& window_;
    TMivoAppLCL& manager();
};

// The component pages of the main stack (variable set 4, formula 5, variable
// 6, rule set 7, script 8) and of the processor's tabs (0 variable sets,
// 1 formulas, 2 configurations, 3 watchdogs, 4 servers and links, 5 trends,
// 6 diagnostics). Null where no page of its own exists (the window keeps its
// placeholder).
TMivoPage* CreateMainPage(TMivoMain& window, int mainIndex, QWidget* parent);
TMivoPage* CreateProcTab(TMivoMain& window, int tabIndex, QWidget* parent);

} // namespace mivo
