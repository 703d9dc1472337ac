#include "TextInputClipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>

namespace TamselApp {

namespace {

// Every object under the windows: child objects (a closed popup and its contents hang from the
// item that declares it) and child items (the delegates of views have no parent object).
void visit(QObject *object, QSet<QObject *> &seen, QClipboard *clipboard)
{
    if (!object || seen.contains(object))
        return;
    seen.insert(object);
    if (object->inherits("QQuickTextInput") || object->inherits("QQuickTextEdit"))
        QObject::disconnect(clipboard, &QClipboard::dataChanged, object, nullptr);
    for (QObject *child : object->children())
        visit(child, seen, clipboard);
    if (auto *item = qobject_cast<QQuickItem *>(object)) {
        for (QQuickItem *child : item->childItems())
            visit(child, seen, clipboard);
    }
}

} // namespace

void keepTextInputsFromAskingTheClipboard(QObject *context)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    // Disconnected while the signal is being emitted, the inputs' own handlers further down the
    // list are not called for this change either.
    QObject::connect(clipboard, &QClipboard::dataChanged, context, [clipboard] {
        QSet<QObject *> seen;
        for (QWindow *window : QGuiApplication::allWindows()) {
            visit(window, seen, clipboard);
            if (auto *quick = qobject_cast<QQuickWindow *>(window))
                visit(quick->contentItem(), seen, clipboard);
        }
    });
}

} // namespace TamselApp
