/*
 * Answers a test's questions about the running user interface over a local socket. fromEnvironment
 * opens the server, each connection is handed to serve, and serve passes complete lines to answer,
 * which writes back one line of JSON per request. Items are looked up afresh for each request
 * through findVisible, so no pointer to an item outlives its answer.
 */
#include "TestDriver.h"

#include "NextChosenPath.h"

#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QQuickItem>
#include <QQuickWindow>
#include <QWidget>

#include <cstdio>

namespace TamselApp {

namespace {

// Searches depth first and returns the first match, the item itself before its children. A hidden
// item ends the search of its whole branch.
QQuickItem *findIn(QQuickItem *item, const QString &name)
{
    if (!item || !item->isVisible())
        return nullptr;
    if (item->objectName() == name)
        return item;
    const QList<QQuickItem *> children = item->childItems();
    for (QQuickItem *child : children) {
        if (QQuickItem *found = findIn(child, name))
            return found;
    }
    return nullptr;
}

QByteArray reply(const QJsonObject &object)
{
    // Compact JSON contains no line break of its own, so the one added here marks the end of the
    // reply.
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

} // namespace

std::unique_ptr<TestDriver> TestDriver::fromEnvironment()
{
    const QString name = qEnvironmentVariable(EnvironmentName);
    if (name.isEmpty())
        return nullptr;
    auto server = std::make_unique<QLocalServer>();
    // A socket file left behind by a run that crashed would make listen fail on Unix.
    QLocalServer::removeServer(name);
    if (!server->listen(name)) {
        std::fprintf(stderr, "Test driver cannot listen on %s: %s\n", qPrintable(name),
                     qPrintable(server->errorString()));
        return nullptr;
    }
    // The constructor is private, so std::make_unique cannot reach it.
    return std::unique_ptr<TestDriver>(new TestDriver(std::move(server)));
}

TestDriver::TestDriver(std::unique_ptr<QLocalServer> server)
    : m_server(std::move(server))
{
    connect(m_server.get(), &QLocalServer::newConnection, this, [this] {
        // Takes the waiting connections until none is left, rather than one per signal.
        while (QLocalSocket *socket = m_server->nextPendingConnection())
            serve(socket);
    });
}

TestDriver::~TestDriver() = default;

void TestDriver::serve(QLocalSocket *socket)
{
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
        // Half a line stays in the socket's buffer until the rest arrives, and two requests that
        // arrive together are answered in order.
        while (socket->canReadLine())
            socket->write(answer(socket->readLine().trimmed()));
        socket->flush();
    });
}

// The first match wins, in the order of the window list, so a name used in two visible windows
// finds only one of them.
QQuickItem *TestDriver::findVisible(const QString &name)
{
    const QList<QWindow *> windows = QGuiApplication::topLevelWindows();
    for (QWindow *window : windows) {
        auto *quick = qobject_cast<QQuickWindow *>(window);
        if (!quick || !quick->isVisible())
            continue;
        // Popups live on the overlay, a sibling of the content item under the root item.
        QQuickItem *root = quick->contentItem();
        while (root->parentItem())
            root = root->parentItem();
        if (QQuickItem *found = findIn(root, name))
            return found;
    }
    return nullptr;
}

void TestDriver::scrollIntoView(QQuickItem *item)
{
    for (QQuickItem *view = item->parentItem(); view; view = view->parentItem()) {
        // Matched by class name through the meta-object, which also covers derived types such as
        // ListView.
        if (!view->inherits("QQuickFlickable"))
            continue;
        // Measured anew for each view going outwards, so an outer view sees where the inner one
        // has just moved the item.
        const QRectF inView = item->mapRectToItem(view, QRectF(0, 0, item->width(), item->height()));
        if (inView.top() >= 0 && inView.bottom() <= view->height())
            continue;
        const qreal top = view->property("originY").toReal();
        const qreal bottom = top + view->property("contentHeight").toReal() - view->height();
        // Aims to put the item's top 12 below the view's top edge. With contentY 100, the item at
        // 500 in a view 300 high and content 1000 high, wanted is 588, within 0 to 700. With
        // content 800 high the limit is 500, and the item ends up at 100.
        const qreal wanted = view->property("contentY").toReal() + inView.top() - 12;
        // Content shorter than the view puts bottom above top, for example 200 - 300 = -100; qMax
        // keeps the range valid, and the view stays at its origin.
        view->setProperty("contentY", qBound(top, wanted, qMax(top, bottom)));
    }
}

QByteArray TestDriver::answer(const QByteArray &line) const
{
    // A line that is not a JSON object gives an empty request, which matches no op and is answered
    // with ok false.
    const QJsonObject request = QJsonDocument::fromJson(line).object();
    const QString op = request.value(QLatin1String("op")).toString();
    if (op == QLatin1String("choose")) {
        NextChosenPath::set(request.value(QLatin1String("path")).toString());
        return reply({ { "ok", true } });
    }
    const QString name = request.value(QLatin1String("name")).toString();
    if (op == QLatin1String("property")) {
        const QByteArray property = request.value(QLatin1String("property")).toString().toUtf8();
        QObject *object = findVisible(name);
        // A popup is not an item, so it is looked for among the window's child objects. Only the
        // window has to be visible: the object found may be hidden itself, such as a closed popup.
        for (QWindow *window : QGuiApplication::topLevelWindows()) {
            if (!object && window->isVisible())
                object = window->findChild<QObject *>(name);
        }
        // A message box is a widget, not a child of its window.
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (!object && widget->isVisible() && widget->objectName() == name)
                object = widget;
        }
        if (!object)
            return reply({ { "ok", false } });
        // A bool comes back as "true" or "false". A property that does not exist gives an empty
        // text, still with ok true.
        return reply({ { "ok", true }, { "value", object->property(property.constData()).toString() } });
    }
    QQuickItem *item = findVisible(name);
    if (!item || (op != QLatin1String("rect") && op != QLatin1String("text")))
        return reply({ { "ok", false } });
    if (op == QLatin1String("text"))
        return reply({ { "ok", true }, { "text", item->property("text").toString() } });
    // Scrolling comes first because it moves the item, and the position read next has to be the
    // one a click will meet.
    scrollIntoView(item);
    const QPointF topLeft = item->mapToGlobal(QPointF(0, 0));
    return reply({ { "ok", true },
                   { "x", qRound(topLeft.x()) },
                   { "y", qRound(topLeft.y()) },
                   { "width", qRound(item->width()) },
                   { "height", qRound(item->height()) } });
}

} // namespace TamselApp
