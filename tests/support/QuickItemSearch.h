#pragma once

#include <QQuickItem>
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

} // namespace TestSupport
