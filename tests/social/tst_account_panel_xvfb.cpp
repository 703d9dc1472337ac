// The account panel of the real application, driven by real clicks and typing under Xvfb, inside a
// private session bus with its own gnome-keyring, against the local fake service: sign-in by e-mail
// code, the sign-in kept across a restart with the service's sign-in routes failing, a damaged
// account cache found at a start, sign-out with the service away, and the revocation at the next
// start.
//
// Where to click is read from screenshots rather than from fixed offsets, so font metrics do not
// matter: the footer's buttons are the runs of the button face along a line just above the
// window's bottom margin (the account button is the one left of "软件更新" and "退出"), and the
// panel's fields and buttons are the runs of the field and button faces down a column just inside
// the panel's left padding. The footer's identity label is compared as pixels: signed in it
// differs from the guest's, and it is drawn the same way after a restart.

#include "CredentialVault.h"
#include "SocialRules.h"

#include "ShellProcess.h"
#include "SocialFake.h"
#include "TestDriverClient.h"
#include "XdoTool.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

using namespace PetSocial;
using TestSupport::SocialFake;

namespace {

const QString kFarmTitle = QStringLiteral("塔森 · 农场");
const QString kPetTitle = QStringLiteral("塔森桌宠 · Qt 内测");
const QString kEmail = QStringLiteral("panel@example.com");
// The signed-in panel down its left column, as far as it shows without scrolling: "退出登录", then
// the nickname and friend-code fields.
const QString kSignedInFaces = QStringLiteral("button field field");

constexpr int kWindowWidth = 1120;
constexpr int kWindowHeight = 820;
constexpr int kMargin = 24;
// The panel: 560 x 640, centred, 12 pixels of padding.
constexpr int kPanelLeft = (kWindowWidth - 560) / 2;
constexpr int kPanelTop = (kWindowHeight - 640) / 2;
constexpr int kPanelColumnX = kPanelLeft + 12 + 4;
// The footer: buttons 38 high on the bottom margin; the scan line misses their text.
constexpr int kFooterScanY = kWindowHeight - kMargin - 6;
// The identity label: left end of the footer.
const QRect kIdentity(kMargin, kWindowHeight - kMargin - 38, 220, 38);

const QString kButtonFace = QStringLiteral("#edf1e4");
const QString kDisabledFace = QStringLiteral("#f4f2e9");
const QString kFieldFace = QStringLiteral("#ffffff");
const QString kPanelFace = QStringLiteral("#fffdf7");

struct Run {
    int from = 0, to = 0; // inclusive, in window coordinates along the scan
    QString face;
    int middle() const { return (from + to) / 2; }
};

// Runs of the given faces, at least minLength long, along a line of the image.
QList<Run> runs(const QImage &image, bool vertical, int at, int from, int to, const QStringList &faces, int minLength)
{
    QList<Run> found;
    Run current;
    bool open = false;
    for (int i = from; i <= to + 1; ++i) {
        QString face;
        if (i <= to)
            face = (vertical ? image.pixelColor(at, i) : image.pixelColor(i, at)).name();
        const bool counts = faces.contains(face);
        if (open && (!counts || face != current.face)) {
            current.to = i - 1;
            if (current.to - current.from + 1 >= minLength)
                found.append(current);
            open = false;
        }
        if (counts && !open) {
            current = { i, i, face };
            open = true;
        }
    }
    return found;
}

QByteArray lookup(const QString &account, bool *found = nullptr)
{
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"), { "lookup", "service", CredentialVault::serviceName, "account", account });
    tool.closeWriteChannel();
    tool.waitForFinished(10000);
    if (found)
        *found = tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
    return tool.readAllStandardOutput();
}

} // namespace

class AccountPanelXvfb : public QObject {
    Q_OBJECT

    SocialFake m_fake;
    ShellSandbox m_box{ QStringLiteral("xcb") };
    QProcess m_app;
    QString m_window;
    XdoTool::Geometry m_geometry;
    QString m_artifacts = QStringLiteral(TAMSEL_ARTIFACT_DIR);
    int m_shot = 0;
    QImage m_guestIdentity;
    QImage m_signedInIdentity;

    QImage shoot(const QString &name)
    {
        const QString path = m_artifacts + QStringLiteral("/%1-%2.png").arg(++m_shot, 2, 10, QLatin1Char('0')).arg(name);
        int code = -1;
        XdoTool::run(QStringLiteral("import"), { QStringLiteral("-window"), m_window, path }, &code);
        QImage image;
        if (code != 0 || !image.load(path) || image.width() != kWindowWidth || image.height() != kWindowHeight)
            return QImage(kWindowWidth, kWindowHeight, QImage::Format_RGB32); // black: matches nothing
        return image;
    }

    QImage identity(const QString &name) { return shoot(name).copy(kIdentity); }

    void click(int x, int y) const { XdoTool::clickIn(m_geometry, x, y); }

    void type(const QString &text) const
    {
        XdoTool::run(QStringLiteral("xdotool"), { QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("40"), text });
    }

    void key(const QString &name) const { XdoTool::run(QStringLiteral("xdotool"), { QStringLiteral("key"), name }); }

    // The footer's buttons, left to right: resource check, account, software update, quit.
    QList<Run> footerButtons(const QString &name)
    {
        return runs(shoot(name), false, kFooterScanY, kMargin, kWindowWidth - kMargin, { kButtonFace, kDisabledFace }, 50);
    }

    // The panel's controls top to bottom: fields and buttons, by face.
    QList<Run> panelControls(const QString &name)
    {
        const QImage image = shoot(name);
        if (image.pixelColor(kPanelColumnX, kPanelTop + 4).name() != kPanelFace)
            return {};
        return runs(image, true, kPanelColumnX, kPanelTop, kPanelTop + 640 - 1, { kFieldFace, kButtonFace, kDisabledFace }, 20);
    }

    static QString faces(const QList<Run> &list)
    {
        QStringList out;
        for (const Run &run : list)
            out.append(run.face == kFieldFace ? QStringLiteral("field") : run.face == kButtonFace ? QStringLiteral("button")
                                                                                                 : QStringLiteral("off"));
        return out.join(QLatin1Char(' '));
    }

    QString scopeDirectory() const
    {
        const QDir social(m_box.storageRoot() + QStringLiteral("/social"));
        const QStringList scopes = social.entryList({ QStringLiteral("social-v1-*") }, QDir::Dirs);
        return scopes.size() == 1 ? social.filePath(scopes.first()) : QString();
    }

    QString scopeAccount() const
    {
        const QString scope = scopeDirectory();
        return scope.isEmpty() ? QString() : CredentialVault(scope).account();
    }

    QString driverSocket() const { return m_box.path(QStringLiteral("runtime/driver.socket")); }

    QJsonObject stored(bool *found = nullptr) const
    {
        return QJsonDocument::fromJson(lookup(scopeAccount(), found)).object();
    }

    bool startApplication()
    {
        m_box.start(m_app, {});
        if (!m_app.waitForStarted())
            return false;
        m_window = XdoTool::findWindow(kFarmTitle, TestSupport::kStartLimitMs, &m_app);
        if (m_window.isEmpty())
            return false;
        m_geometry = XdoTool::geometryOf(m_window);
        // The pet stays on top of everything: keep it off the farm window.
        const QString pet = XdoTool::findWindow(kPetTitle, 20000, &m_app);
        if (!pet.isEmpty())
            XdoTool::run(QStringLiteral("xdotool"), { QStringLiteral("windowmove"), pet,
                                                      QString::number(m_geometry.x + m_geometry.width + 8),
                                                      QString::number(m_geometry.y) });
        return true;
    }

    // The footer with its four buttons drawn (the first frame is up and the account button made).
    bool footerReady(QList<Run> *buttons)
    {
        *buttons = footerButtons(QStringLiteral("footer"));
        return buttons->size() == 4;
    }

    // Opens the panel with the footer's account button and waits for its controls.
    void openPanel(const QString &expected, QList<Run> *controls)
    {
        QList<Run> buttons;
        QTRY_VERIFY_WITH_TIMEOUT(footerReady(&buttons), TestSupport::kStartLimitMs);
        click(buttons.at(1).middle(), kFooterScanY - 12);
        QTRY_COMPARE_WITH_TIMEOUT(faces(*controls = panelControls(QStringLiteral("panel"))), expected, 20000);
    }

    void closePanel()
    {
        key(QStringLiteral("Escape"));
        QTRY_VERIFY_WITH_TIMEOUT(panelControls(QStringLiteral("closed")).isEmpty(), 20000);
    }

    void cleanupTestCase()
    {
        if (m_app.state() != QProcess::NotRunning) {
            m_app.kill();
            m_app.waitForFinished();
        }
    }

    // The footer's last button, and a clean exit.
    void quitApplication()
    {
        QList<Run> buttons;
        QTRY_VERIFY_WITH_TIMEOUT(footerReady(&buttons), TestSupport::kStartLimitMs);
        click(buttons.last().middle(), kFooterScanY - 12);
        QVERIFY2(m_app.waitForFinished(30000), "the application ends after a click on 退出");
        QCOMPARE(m_app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_app.exitCode(), 0);
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "runs on an X server");
        QVERIFY2(!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"), "runs through keyring-session.sh");
        for (const char *tool : { "xdotool", "import", "secret-tool" })
            QVERIFY2(!QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty(), tool);
        QVERIFY(QDir().mkpath(m_artifacts));
        QVERIFY(m_fake.start());
        QVERIFY(m_fake.reset());
        m_fake.control(QStringLiteral("/control/account"), { { "email", kEmail }, { "name", QStringLiteral("小塔") } });
        m_box.environment().insert(QStringLiteral("TAMSEL_TEST_CA_FILE"), m_fake.caFile());
        m_box.environment().insert(QStringLiteral("TAMSEL_TEST_DRIVER"), driverSocket());
        m_app.setProcessChannelMode(QProcess::ForwardedChannels);
    }

    // A failed step leaves no application behind for the next (a passed one hands it over).
    void cleanup()
    {
        if (QTest::currentTestFailed() && m_app.state() != QProcess::NotRunning) {
            m_app.kill();
            m_app.waitForFinished();
        }
    }

    void signInByHand()
    {
        QVERIFY2(startApplication(), "the farm window appears");
        QCOMPARE(m_geometry.width, kWindowWidth);
        QCOMPARE(m_geometry.height, kWindowHeight);
        QList<Run> buttons;
        QTRY_VERIFY_WITH_TIMEOUT(footerReady(&buttons), TestSupport::kStartLimitMs);
        m_guestIdentity = identity(QStringLiteral("guest"));

        // Signed out: the e-mail field, "获取验证码" and "刷新账号".
        QList<Run> controls;
        openPanel(QStringLiteral("field button button"), &controls);
        if (QTest::currentTestFailed())
            return;
        click(kPanelColumnX + 100, controls.at(0).middle());
        type(kEmail);
        click(kPanelColumnX + 20, controls.at(1).middle());
        QString code;
        QTRY_VERIFY_WITH_TIMEOUT(!(code = m_fake.control(QStringLiteral("/control/mailbox"), { { "email", kEmail } })
                                              .value(QStringLiteral("code")).toString()).isEmpty(), 20000);
        QCOMPARE(m_fake.requestsTo(QStringLiteral("/v1/auth/request")).size(), 1);

        // The challenge adds the code field and "验证并登录".
        QTRY_COMPARE_WITH_TIMEOUT(faces(controls = panelControls(QStringLiteral("challenge"))),
                                  QStringLiteral("field button field button button"), 20000);
        click(kPanelColumnX + 100, controls.at(2).middle());
        type(code);
        click(kPanelColumnX + 20, controls.at(3).middle());

        // Signed in: the profile and the account's sections; the keyring holds the session.
        QTRY_COMPARE_WITH_TIMEOUT(faces(panelControls(QStringLiteral("signed-in"))), kSignedInFaces, 20000);
        const QString token = stored().value(QStringLiteral("active")).toObject().value(QStringLiteral("token")).toString();
        QVERIFY(validToken(token));
        closePanel();
        QTRY_VERIFY_WITH_TIMEOUT(identity(QStringLiteral("identity")) != m_guestIdentity, 20000);
        m_signedInIdentity = identity(QStringLiteral("signed-in-footer"));
        quitApplication();
    }

    // The next start signs in from the keyring alone, with the sign-in routes failing.
    void restoredAtStart()
    {
        QVERIFY(!m_signedInIdentity.isNull());
        for (const char *path : { "/v1/auth/request", "/v1/auth/verify" })
            QVERIFY(m_fake.script({ { "path", path }, { "status", 503 }, { "html", true } }));
        const int requestsBefore = m_fake.requestsTo(QStringLiteral("/v1/auth/verify")).size();
        QVERIFY2(startApplication(), "the farm window appears again");
        QTRY_VERIFY_WITH_TIMEOUT(identity(QStringLiteral("restored")) == m_signedInIdentity, TestSupport::kStartLimitMs);
        QCOMPARE(m_fake.requestsTo(QStringLiteral("/v1/auth/verify")).size(), requestsBefore);
        QVERIFY(validToken(stored().value(QStringLiteral("active")).toObject().value(QStringLiteral("token")).toString()));
    }

    // A damaged account cache found at the next start is told in the panel when it is opened, above
    // the status of the first synchronisation, which has saved the account afresh since. Once the
    // panel has been shown, the notice goes and the status stays.
    void damagedCacheShownInPanel()
    {
        quitApplication();
        if (QTest::currentTestFailed())
            return;
        const QDir scope(scopeDirectory());
        const QStringList caches = scope.entryList({ QStringLiteral("account-*.json") }, QDir::Files);
        QCOMPARE(caches.size(), 1);
        const QString cache = scope.filePath(caches.first());
        QFile damaged(cache);
        QVERIFY(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QVERIFY(damaged.write("{\"version\":1,\"ownerID\":") > 0);
        damaged.close();

        QVERIFY2(startApplication(), "the farm window appears again");
        // Set aside at the restored sign-in, then written afresh by the first synchronisation.
        const QString aside = QFileInfo(cache).completeBaseName() + QStringLiteral(".damaged-*.json");
        QTRY_VERIFY_WITH_TIMEOUT(scope.entryList({ aside }, QDir::Files).size() == 1 && QFile::exists(cache),
                                 TestSupport::kStartLimitMs);
        TestDriverClient driver(driverSocket());
        QList<Run> controls;
        openPanel(kSignedInFaces, &controls);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(driver.text(QStringLiteral("accountNotice")), QStringLiteral("本机账号记录损坏，已另存原文件并重新开始"));
        QTRY_COMPARE_WITH_TIMEOUT(driver.text(QStringLiteral("accountStatus")), QStringLiteral("已连接 · 消息保留30天"), 20000);
        shoot(QStringLiteral("damaged-notice"));
        closePanel();
        openPanel(kSignedInFaces, &controls);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(driver.text(QStringLiteral("accountNotice")), QString());
        QCOMPARE(driver.text(QStringLiteral("accountStatus")), QStringLiteral("已连接 · 消息保留30天"));
        closePanel();
    }

    // Signing out with the service away queues the session in the keyring item.
    void signOutOffline()
    {
        const QString token = stored().value(QStringLiteral("active")).toObject().value(QStringLiteral("token")).toString();
        QVERIFY(validToken(token));
        m_fake.stop();
        QList<Run> controls;
        openPanel(kSignedInFaces, &controls);
        if (QTest::currentTestFailed())
            return;
        click(kPanelColumnX + 20, controls.at(0).middle());
        QTRY_COMPARE_WITH_TIMEOUT(faces(panelControls(QStringLiteral("signed-out"))), QStringLiteral("field button button"),
                                  20000);
        QTRY_VERIFY_WITH_TIMEOUT(stored().value(QStringLiteral("active")).isNull(), 20000);
        const QJsonArray queued = stored().value(QStringLiteral("revocations")).toArray();
        QCOMPARE(queued.size(), 1);
        QCOMPARE(queued.at(0).toObject().value(QStringLiteral("token")).toString(), token);
        closePanel();
        QTRY_VERIFY_WITH_TIMEOUT(identity(QStringLiteral("guest-again")) == m_guestIdentity, 20000);
        quitApplication();
        if (QTest::currentTestFailed())
            return;

        // With the service back, the next start revokes the session and deletes the item.
        QVERIFY(m_fake.start());
        QVERIFY2(startApplication(), "the farm window appears a third time");
        QTRY_VERIFY_WITH_TIMEOUT(!m_fake.requestsTo(QStringLiteral("/v1/logout")).isEmpty(), TestSupport::kStartLimitMs);
        QCOMPARE(m_fake.requestsTo(QStringLiteral("/v1/logout")).last().value(QStringLiteral("headers")).toObject()
                     .value(QStringLiteral("Authorization")).toString(),
                 QStringLiteral("Bearer ") + token);
        bool found = true;
        QTRY_VERIFY_WITH_TIMEOUT((stored(&found), !found), 20000);
        quitApplication();
    }
};

QTEST_GUILESS_MAIN(AccountPanelXvfb)
#include "tst_account_panel_xvfb.moc"
