// The account panel's signed-in sections over a real client and the local fake, offscreen: renaming,
// friends by code, writing and removing a failed send, service text shown as plain text, and lists
// that keep their delegates and scroll position across a sync that changed nothing.
#include "QmlDiagnosticWatch.h"
#include "QuickItemClick.h"
#include "QuickItemSearch.h"
#include "SocialFixture.h"
#include "SocialRecords.h"

#include <QApplication>
#include <QJsonArray>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QtQuickTest/quicktest.h>

using namespace PetSocial;
using namespace SocialRecords;
using TestSupport::findItem;

namespace {

// init sets the socialSession context property before it loads this document, so bindings to that
// name resolve on their first evaluation. The object name is how init finds the panel.
const char kHost[] = R"(
import QtQuick
import QtQuick.Controls
import "qrc:/tamsel"
ApplicationWindow {
    width: 900
    height: 900
    visible: true
    AccountPanel { objectName: "accountPanel" }
}
)";

// 40 code points, the longest name a profile may have.
const QString hostileName = QStringLiteral("<img src=\"https://127.0.0.1:8443/p.png\">");
// If an item treated this as rich text, the bold tags would vanish from the screen and the image
// would be requested. serviceTextIsPlain looks for that request at its end.
const QString hostileText = QStringLiteral("<b>x</b><img src=\"https://127.0.0.1:8443/p.png\">");

} // namespace

// Tests share the fake but not the account, client or window: init makes these afresh, and cleanup
// takes them down. A test can therefore assume a signed-in account and an opened panel, with no
// friends or messages until it adds them.
class AccountPanelQml : public QObject, protected TestSupport::SocialFixture {
    Q_OBJECT

    std::unique_ptr<TamselApp::QmlDiagnosticWatch> m_log;
    // Owns the root window, so it must outlive every use of m_window and of the items found
    // through it.
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    // Borrowed from m_engine and set by init; it is valid only until cleanup resets the engine.
    QQuickWindow *m_window = nullptr;

    // The result can be null, which text, setText and the click check allow for. Where a test
    // dereferences it directly, the item has to exist already.
    QQuickItem *named(const char *name) const { return TestSupport::findInWindow(m_window, QString::fromLatin1(name)); }

    // A missing item yields a marker with its name, so a comparison fails with a readable message
    // and a retrying one can keep waiting for the item to appear.
    QString text(const char *name) const
    {
        QQuickItem *item = named(name);
        return item ? item->property("text").toString() : QStringLiteral("<missing %1>").arg(QLatin1String(name));
    }

    // The texts of every visible item of that name, in the order of the visual tree.
    QStringList texts(const char *name) const
    {
        QStringList found;
        // A std::function is used because the lambda calls itself through the captured variable.
        const std::function<void(QQuickItem *)> visit = [&](QQuickItem *item) {
            // isVisible is the effective visibility: an item inside a hidden parent is left out
            // even if its own flag is set.
            if (item->objectName() == QLatin1String(name) && item->isVisible())
                found << item->property("text").toString();
            for (QQuickItem *child : item->childItems())
                visit(child);
        };
        visit(m_window->contentItem()->parentItem() ? m_window->contentItem()->parentItem() : m_window->contentItem());
        return found;
    }

    // Counts model rows, including those scrolled out of view that have no delegate.
    int count(const char *list) const { return named(list)->property("count").toInt(); }

    void click(const char *name) { QVERIFY2(TestSupport::clickInView(m_window, named(name)), name); }

    // Sets the property directly, without focus or key events. A failed check here returns from
    // this helper only; the test carries on with the failure recorded.
    void setText(const char *name, const QString &value)
    {
        QQuickItem *item = named(name);
        QVERIFY2(item, name);
        item->setProperty("text", value);
    }

    // The wait matters because index 0 selects somebody only once the friends have reached the
    // box's model.
    void chooseFirstRecipient()
    {
        QQuickItem *box = named("messageRecipientBox");
        QTRY_VERIFY(box->property("count").toInt() > 0);
        box->setProperty("currentIndex", 0);
    }

    // Puts records into the fake under this account's email, then runs a client cycle so that they
    // reach the panel. The caller passes only the record lists.
    void seed(const QJsonObject &data)
    {
        QJsonObject request = data;
        request.insert("email", email);
        m_fake.control("/control/sync", request);
        cycle(*m_client);
    }

private slots:
    // The style has to be chosen before any Qt Quick Controls type is loaded. Each test destroys
    // its window, so closing the last one must not quit the application.
    void initTestCase()
    {
        QQuickStyle::setStyle(QStringLiteral("Basic"));
        QGuiApplication::setQuitOnLastWindowClosed(false);
        startFake();
    }

    // Signing in comes before loading the QML, so the panel opens on its signed-in sections. The
    // diagnostic watch is created before the engine to catch warnings from loading as well.
    void init()
    {
        freshAccount();
        signIn(*m_client, email);
        m_log = std::make_unique<TamselApp::QmlDiagnosticWatch>();
        m_engine = std::make_unique<QQmlApplicationEngine>();
        m_engine->rootContext()->setContextProperty(QStringLiteral("socialSession"), m_client.get());
        m_engine->loadData(QByteArray(kHost));
        QVERIFY(!m_engine->rootObjects().isEmpty());
        m_window = qobject_cast<QQuickWindow *>(m_engine->rootObjects().first());
        QVERIFY(QTest::qWaitForWindowExposed(m_window));
        QObject *panel = m_window->findChild<QObject *>(QStringLiteral("accountPanel"));
        QVERIFY(panel);
        QMetaObject::invokeMethod(panel, "open");
        QTRY_VERIFY(panel->property("opened").toBool());
    }

    // A QML diagnostic during a test fails it here. The engine goes before the client because its
    // context holds a bare pointer to the client.
    void cleanup()
    {
        QVERIFY2(!m_log || !m_log->seen(), qPrintable(m_log->messages().join('\n')));
        m_engine.reset();
        m_log.reset();
        dropClient();
    }

    void renameAddFriendAndWrite()
    {
        QCOMPARE(text("saveProfileButton"), QStringLiteral("保存昵称"));
        QCOMPARE(text("requestFriendButton"), QStringLiteral("添加好友"));
        QCOMPARE(text("sendMessageButton"), QStringLiteral("发送"));
        setText("profileNameField", QStringLiteral("新昵称"));
        click("saveProfileButton");
        QTRY_COMPARE_WITH_TIMEOUT(text("profileName"), QStringLiteral("新昵称"), 20000);

        const QString emailB = QStringLiteral("b@example.com");
        const QJsonObject profileB =
            m_fake.control("/control/account", { { "email", emailB }, { "name", "阿乙" } }).value("profile").toObject();
        // The leading blanks and lower case check that a code typed carelessly still finds the
        // friend.
        setText("friendCodeField", "  " + profileB.value("friendCode").toString().toLower());
        click("requestFriendButton");
        QTRY_COMPARE_WITH_TIMEOUT(text("friendName"), QStringLiteral("阿乙"), 20000);
        QVERIFY(named("friendWaiting")->isVisible());
        QCOMPARE(text("friendWaiting"), QStringLiteral("等待对方接受"));
        QVERIFY(!named("acceptFriendButton")->isVisible());
        QVERIFY(!named("receiveTextBox")->isVisible());

        // A second installation plays the friend. Its acceptance has to finish before m_client
        // cycles, or that cycle could still fetch the waiting state.
        auto b = installation();
        signIn(*b->client, emailB);
        b->client->acceptFriend(accountId);
        QTRY_VERIFY_WITH_TIMEOUT(!b->client->busy() && b->client->online(), 20000);
        cycle(*m_client);
        QTRY_VERIFY(named("receiveTextBox")->isVisible());
        QVERIFY(!named("friendWaiting")->isVisible());
        QCOMPARE(text("receiveTextBox"), QStringLiteral("接收捎话"));
        QCOMPARE(text("desktopBox"), QStringLiteral("在桌面显示"));
        QCOMPARE(text("receiveActionsBox"), QStringLiteral("接收舞蹈"));
        QCOMPARE(text("activityInvitesBox"), QStringLiteral("接收共同活动邀请"));
        QVERIFY(named("receiveTextBox")->property("checked").toBool());
        QVERIFY(named("sendPerformanceButton")->isEnabled());

        // Clearing 接收捎话 clears 在桌面显示 in the same request.
        click("receiveTextBox");
        // Once the client is idle, the last change request is the one this click caused.
        QTRY_VERIFY_WITH_TIMEOUT(!m_client->busy() && m_client->online(), 20000);
        const QJsonObject permissions = bodyOf(m_fake.requestsTo("/v1/friends/change").last());
        QCOMPARE(permissions.value("receiveText").toBool(), false);
        QCOMPARE(permissions.value("desktop").toBool(), false);
        QTRY_VERIFY(!named("desktopBox")->isEnabled());
        QVERIFY(!named("receiveTextBox")->property("checked").toBool());

        chooseFirstRecipient();
        setText("messageField", QStringLiteral("你好，阿乙"));
        QCOMPARE(text("messageCount"), QStringLiteral("5/1000"));
        click("sendMessageButton");
        // The field is empty at once, before the reply: the text has already been taken over for
        // sending.
        QCOMPARE(text("messageField"), QString());
        QTRY_COMPARE_WITH_TIMEOUT(text("messageBody"), QStringLiteral("你好，阿乙"), 20000);
        QCOMPARE(text("messageSender"), QStringLiteral("新昵称"));
        QVERIFY(!named("replyButton")->isVisible()); // sent, not received
        QCOMPARE(m_fake.requestsTo("/v1/messages/send").size(), 1);
    }

    void failedSendRemoved()
    {
        // The friend exists, so the panel allows the send; the scripted 409 then refuses it once.
        seed({ { "friends", QJsonArray{ friendRecord(peer) } } });
        QVERIFY(m_fake.script({ { "path", "/v1/messages/send" }, { "status", 409 }, { "times", 1 },
                                { "body", QJsonObject{ { "error", "not_authorized" } } } }));
        chooseFirstRecipient();
        setText("messageField", QStringLiteral("在吗"));
        click("sendMessageButton");
        QCOMPARE(text("messageField"), QString());
        QTRY_COMPARE_WITH_TIMEOUT(text("operationFailure"), QStringLiteral("好友关系或捎话授权已变更"), 20000);
        QCOMPARE(text("cancelOperationButton"), QStringLiteral("移除"));
        click("cancelOperationButton");
        // The row must leave the list and the operation must leave the client, or it could return
        // with a later update.
        QTRY_VERIFY2(count("operationList") == 0, qPrintable(QJsonDocument(state().operations).toJson()));
        QVERIFY(m_client->operations().isEmpty());
    }

    void serviceTextIsPlain()
    {
        QJsonObject hostile = friendRecord(peer);
        QJsonObject hostileProfile = profileOf(peer);
        hostileProfile.insert("name", hostileName);
        hostile.insert("profile", hostileProfile);
        QJsonObject received = message(1);
        received.insert("body", hostileText);
        received.insert("senderName", hostileName);
        received.insert("readAt", QJsonValue::Null);
        const QJsonObject device{ { "id", uuidFor(11, 1) }, { "name", QStringLiteral("<b>x</b>") }, { "created", 1000 },
                                  { "expires", 4102444800000.0 } };
        seed({ { "friends", QJsonArray{ hostile } }, { "messages", QJsonArray{ received } }, { "devices", QJsonArray{ device } } });
        QTRY_COMPARE(text("friendName"), hostileName);
        QCOMPARE(text("messageBody"), hostileText);
        QCOMPARE(text("messageSender"), hostileName);
        // Two devices are listed, this installation and the seeded one, so the names are gathered
        // with texts. The one-entry lists below prove that each label shows on just one of them.
        QTRY_VERIFY(texts("deviceName").contains(QStringLiteral("<b>x</b>")));
        // This installation is 本机 and cannot be removed from here; the other one can.
        QCOMPARE(texts("deviceLocal"), QStringList{ QStringLiteral("本机") });
        QCOMPARE(texts("revokeDeviceButton"), QStringList{ QStringLiteral("移除设备") });
        // The text property returns the same string whatever the format, so the comparisons above
        // cannot tell plain from rich text; the format is checked itself.
        for (const char *name : { "friendName", "messageBody", "messageSender", "deviceName" })
            QCOMPARE(named(name)->property("textFormat").toInt(), int(Qt::PlainText));
        QVERIFY(named("replyButton")->isVisible() && named("markReadButton")->isVisible());
        chooseFirstRecipient();
        QCOMPARE(named("messageRecipientBox")->property("displayText").toString(), hostileName);
        // Drawn a few times over; nothing was fetched.
        QTest::qWait(1000);
        // An image fetched from the markup would appear here as a path outside /v1/.
        for (const QJsonObject &entry : m_fake.requests())
            QVERIFY2(entry.value("path").toString().startsWith(QLatin1String("/v1/")), qPrintable(entry.value("path").toString()));
    }

    void listsStayPut()
    {
        QJsonArray many;
        for (int i = 0; i < 40; ++i) {
            QJsonObject record = message(i);
            // Distinct, rising times give the list a definite order.
            record.insert("acceptedAt", 1000 + i);
            many.append(record);
        }
        seed({ { "messages", many } });
        cycle(*m_client); // the delivery receipts go out and come back as deliveredAt
        QCOMPARE(count("messageList"), 40);
        QQuickItem *list = named("messageList");
        // Halfway down the scrollable range: content 4000 high in a view of 400 gives 1800. A list
        // jumping to either end would be noticed.
        const qreal middle = (list->property("contentHeight").toReal() - list->height()) / 2;
        QVERIFY(middle > 100);
        list->setProperty("contentY", middle);
        // Delegates around the new position are made during polishing; before that, itemAtIndex
        // could return null for row 20.
        QVERIFY(QQuickTest::qWaitForItemPolished(list));
        QQuickItem *shown = nullptr;
        QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, shown), Q_ARG(int, 20));
        QVERIFY(shown);

        QSignalSpy changed(m_client.get(), &SocialClient::changed);
        cycle(*m_client);
        // Proves the client did announce a change, so the unmoved list below is not merely one
        // that was never told.
        QVERIFY(!changed.isEmpty());
        QCOMPARE(list->property("contentY").toReal(), middle);
        QQuickItem *after = nullptr;
        QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, after), Q_ARG(int, 20));
        // The same pointer means the delegate was kept, not destroyed and rebuilt by a model
        // reset.
        QCOMPARE(after, shown);

        // A message that changed is updated in its own delegate.
        QJsonObject edited = many.at(19).toObject();
        // The newest message comes first, so record 19 of 0 to 39 sits in row 39 - 19 = 20, the
        // delegate held in shown.
        edited.insert("body", QStringLiteral("改过"));
        many.replace(19, edited);
        seed({ { "messages", many } });
        QTRY_COMPARE(findItem(shown, QStringLiteral("messageBody"))->property("text").toString(), QStringLiteral("改过"));
        QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, after), Q_ARG(int, 20));
        QCOMPARE(after, shown);
        QCOMPARE(list->property("contentY").toReal(), middle);
    }
};

// The application is built before the test object and destroyed after it, so the fixture's Qt
// objects live within its lifetime.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    AccountPanelQml test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_account_panel_qml.moc"
