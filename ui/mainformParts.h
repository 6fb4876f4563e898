#pragma once
// Small helpers shared by the main window's sources (mainform*.cpp) and no
// one else.
#include "core/mcProc.h"
#include "ui/widgets/StringGridBox.h"

#include <QIcon>
#include <QString>
#include <QToolButton>
#include <QTreeWidgetItem>

#include <string>

namespace mivo {

class TApp;

namespace mainform {

inline QString q(const std::string& s) { return QString::fromStdString(s); }

inline TApp* rowApp(TStringGridComponents* grid, int row) { return static_cast<TApp*>(grid->RowObject(row)); }

// Level of a tree node: 0 application, 1 processor, 2 member.
inline int nodeLevel(const QTreeWidgetItem* node)
{
    int level = 0;
    for (const QTreeWidgetItem* p = node ? node->parent() : nullptr; p; p = p->parent())
        ++level;
    return level;
}

// Kind of a member node by its place among its siblings: 0 variable set,
// 1 formula, 2 script, 3 rule set.
inline int memberKind(const QTreeWidgetItem* node, const TProc& proc)
{
    const int i = node->parent()->indexOfChild(const_cast<QTreeWidgetItem*>(node));
    const int v = proc.GetVarSetCount(), f = proc.GetEFCount(), sc = proc.GetScriptCount();
    if (i < v)
        return 0;
    if (i < v + f)
        return 1;
    if (i < v + f + sc)
        return 2;
    return 3;
}

inline QToolButton* speedButton(QWidget* parent, const char* name, const QString& caption, const QIcon& icon)
{
    auto* b = new QToolButton(parent);
    b->setObjectName(name);
    b->setText(caption);
    b->setToolTip(caption);
    b->setIcon(icon);
    b->setAutoRaise(true);
    return b;
}

} // namespace mainform
} // namespace mivo
