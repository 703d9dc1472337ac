#pragma once

#include <QQuickItem>
#include <QQuickWindow>
#include <QString>

namespace TestSupport {

// The first item named `name` in the visual tree below and including `item`, depth first. QML
// items parented only visually are not QObject children, so findChild would miss them.
inline QQuickItem *findItem(QQuickItem *item, const QString &name)
{
    if (!item || item->objectName() == name)
        return item;
    const QList<QQuickItem *> children = item->childItems();
    for (QQuickItem *child : children)
        if (QQuickItem *found = findItem(child, name))
            return found;
    return nullptr;
}

// The same anywhere in the window, popups and dialogs included: they hang below the root item
// rather than below the content item.
inline QQuickItem *findInWindow(QQuickWindow *window, const QString &name)
{
    QQuickItem *top = window->contentItem();
    while (top->parentItem())
        top = top->parentItem();
    return findItem(top, name);
}

} // namespace TestSupport
