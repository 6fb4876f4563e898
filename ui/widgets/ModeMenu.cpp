/*
 * A menu whose mode items are painted again over QMenu's own rendering. After the base paint, each
 * visible mode item in the damaged area is redrawn as Look says. The current item is filled with
 * its mode's colour. Any other item gets the style's panel and item without a caption. Then the
 * caption is drawn in ItemFont, bold when current and grey when asked. AddModeItem records which
 * action stands for which mode. Without Look the menu paints as a plain QMenu.
 */
#include "ui/widgets/ModeMenu.h"

#include "core/mcComponent.h"

#include <QPainter>
#include <QPaintEvent>
#include <QStyle>
#include <QStyleOptionMenuItem>

namespace mivo {

QAction* TModeMenu::AddModeItem(const QString& caption, int mode)
{
    QAction* a = addAction(caption);
    // The map is keyed by the action's pointer, so adding the same action again overwrites its
    // mode.
    modes_[a] = mode;
    return a;
}

int TModeMenu::ModeOf(const QAction* item) const
{
    const auto it = modes_.find(item);
    return it == modes_.end() ? -1 : it->second;
}

QColor TModeMenu::ModeColor(int mode)
{
    switch (mode) {
    case cmActive:
        return QColor(0, 255, 0);
    case cmInactive:
        return QColor(255, 0, 0);
    case cmStandby:
        return QColor(255, 255, 0);
    default:
        // Any other mode gets an invalid QColor.
        return {};
    }
}

void TModeMenu::paintEvent(QPaintEvent* event)
{
    QMenu::paintEvent(event);
    if (!Look)
        return;
    QPainter p(this);
    // The map is ordered by pointer address, not by menu position; each item paints only within
    // its own rectangle.
    for (const auto& [item, mode] : modes_) {
        // actionGeometry takes a non-const QAction, and the map keys are const.
        auto* a = const_cast<QAction*>(item);
        if (!a->isVisible())
            continue;
        const QRect r = actionGeometry(a);
        // Items with no geometry, or lying outside the region being repainted, keep QMenu's own
        // paint.
        if (!r.isValid() || !event->rect().intersects(r))
            continue;
        const TItemLook look = Look(mode);
        QFont f = ItemFont;
        f.setBold(look.Current);
        QColor text = palette().color(a->isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText);
        if (look.Current) {
            p.fillRect(r, ModeColor(mode));
            // Black text, because the fill behind it is a bright green, red or yellow.
            text = Qt::black;
        } else {
            // The style's own panel and item, without the caption.
            p.save();
            // The clip keeps the menu panel, drawn to repaint the background, inside this item's
            // rectangle.
            p.setClipRect(r);
            QStyleOptionMenuItem panel;
            panel.initFrom(this);
            panel.state = QStyle::State_None;
            panel.checkType = QStyleOptionMenuItem::NotCheckable;
            panel.maxIconWidth = 0;
            panel.reservedShortcutWidth = 0;
            style()->drawPrimitive(QStyle::PE_PanelMenu, &panel, &p, this);
            p.restore();
            QStyleOptionMenuItem opt;
            initStyleOption(&opt, a);
            // The caption is cleared so the style draws only the item's background and highlight.
            // The caption is drawn below with its own font and colour.
            opt.text.clear();
            opt.rect = r;
            style()->drawControl(QStyle::CE_MenuItem, &opt, &p, this);
            // The hovered item gets the highlighted-text colour over the style's highlight.
            if (activeAction() == a && a->isEnabled())
                text = palette().color(QPalette::HighlightedText);
        }
        // Grey overrides both the current item's black and the hover colour.
        if (look.Grey)
            text = QColor(0x80, 0x80, 0x80);
        p.setFont(f);
        p.setPen(text);
        // The caption sits at a fixed left edge, as the other items' texts.
        p.drawText(QRect(30, r.top() + 2, width() - 32, r.height() - 2), Qt::AlignLeft | Qt::AlignTop, a->text());
    }
}

} // namespace mivo
