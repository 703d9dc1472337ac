#pragma once

#include <QPointF>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQuickTest/quicktest.h>

namespace TestSupport {

// Clicks the centre of the item once it is shown and enabled, its parent has placed it and it has
// a width; false when it never gets there.
inline bool clickItem(QQuickWindow *window, QQuickItem *item)
{
    if (!item || !QTest::qWaitFor([item] { return item->isVisible() && item->isEnabled(); }))
        return false;
    if (!QQuickTest::qWaitForPolish(item->parentItem()) || !QTest::qWaitFor([item] { return item->width() > 0; }))
        return false;
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(window, Qt::LeftButton, {}, centre.toPoint());
    return true;
}

// The same for an item inside scrolling views (a tall panel, a list): every view around it is
// scrolled until the item is on screen, and what moved is laid out again before the click.
inline bool clickInView(QQuickWindow *window, QQuickItem *item)
{
    if (!item || !QTest::qWaitFor([item] { return item->isVisible() && item->isEnabled() && item->width() > 0; }))
        return false;
    for (QQuickItem *above = item->parentItem(); above; above = above->parentItem()) {
        if (!QQuickTest::qWaitForPolish(above))
            return false;
    }
    for (QQuickItem *flick = item->parentItem(); flick; flick = flick->parentItem()) {
        if (!flick->inherits("QQuickFlickable"))
            continue;
        const qreal top = flick->property("contentY").toReal() + item->mapToItem(flick, QPointF(0, 0)).y() - 40;
        const qreal last = qMax<qreal>(0, flick->property("contentHeight").toReal() - flick->height());
        flick->setProperty("contentY", qBound<qreal>(0, top, last));
    }
    // Rows a scroll brought in may not be laid out yet.
    for (QQuickItem *above = item->parentItem(); above; above = above->parentItem()) {
        if (!QQuickTest::qWaitForPolish(above))
            return false;
    }
    return clickItem(window, item);
}

} // namespace TestSupport
