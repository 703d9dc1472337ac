#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;
class QLocalSocket;
class QQuickItem;

namespace TamselApp {

// Test builds only: lets an end-to-end test find what to click in the running application and
// answer its file dialogs, while clicks and keys stay real input from the test. It listens on the
// local socket named by TAMSEL_TEST_DRIVER and answers one JSON object per line:
//   {"op":"rect","name":N}    the screen rectangle of the visible item named N, scrolled into view:
//                             {"ok":true,"x","y","width","height"} (ok false when there is none)
//   {"op":"text","name":N}    that item's text: {"ok":true,"text"}
//   {"op":"property","name":N,"property":P}
//                             property P of the object named N (an item, a popup or a top-level
//                             widget such as a message box), as text
//   {"op":"choose","path":P}  the next file dialog answers P without showing (empty P: cancelled)
class TestDriver : public QObject {
    Q_OBJECT

public:
    static constexpr const char *EnvironmentName = "TAMSEL_TEST_DRIVER";

    // Null when the variable is unset or the socket cannot be listened on (said on stderr).
    static std::unique_ptr<TestDriver> fromEnvironment();
    ~TestDriver() override;

    // The visible item of that name in any window of the application, or null.
    static QQuickItem *findVisible(const QString &name);
    // Scrolls every flickable around the item so that the item lies inside it.
    static void scrollIntoView(QQuickItem *item);

private:
    explicit TestDriver(std::unique_ptr<QLocalServer> server);
    void serve(QLocalSocket *socket);
    QByteArray answer(const QByteArray &line) const;

    std::unique_ptr<QLocalServer> m_server;
};

} // namespace TamselApp
