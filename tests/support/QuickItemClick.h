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

} // namespace TestSupport
