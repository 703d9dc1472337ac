// The account panel's activity and cloud sections over a real client, the local fake service and
// this computer's real stores, offscreen: what "保存到云端" sends, do-not-disturb, clearing the
// cache and declining an invitation.

#include "InterfaceTypes.h"
#include "LocalConfiguration.h"
#include "LocalTools.h"
#include "NativeTargets.h"
#include "PortableConfiguration.h"
#include "QmlDiagnosticWatch.h"
#include "QuickItemClick.h"
#include "QuickItemSearch.h"
#include "ScheduleStore.h"
#include "ShortcutStore.h"
#include "SocialClient.h"
#include "SocialClientState.h"

#include "MemoryCredentialStore.h"
#include "SocialFake.h"
#include "SocialRecords.h"
#include "TempRoot.h"

#include <QApplication>
#include <QJsonDocument>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTest>
#include <QtQuickTest/quicktest.h>

using namespace PetSocial;
using TestSupport::findInWindow;

namespace {

const QString kProfile = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
const QString kPet = QStringLiteral("7c9e6679-7425-40de-944b-e07fc1f90ae7");
const QString kEmail = QStringLiteral("user@example.com");
constexpr int kPetScale = 115;

const char kHost[] = R"(
import QtQuick
import QtQuick.Controls
import "qrc:/tamsel"
ApplicationWindow {
    width: 700
    height: 900
    visible: true
    AccountPanel { Component.onCompleted: open() }
}
)";

QJsonObject bodyOf(const QJsonObject &logged)
{
    return QJsonDocument::fromJson(logged.value("body").toString().toUtf8()).object();
}

} // namespace

class AccountSectionsQml : public QObject {
    Q_OBJECT

    TestSupport::SocialFake m_fake;
    std::unique_ptr<TestSupport::TempRoot> m_root;
    std::unique_ptr<LocalTools> m_tools;
    std::unique_ptr<ScheduleStore> m_schedule;
    std::unique_ptr<ShortcutStore> m_shortcuts;
    std::shared_ptr<TestSupport::MemoryCredentialStore> m_credentials;
    std::unique_ptr<SocialClient> m_client;
    std::unique_ptr<TamselApp::QmlDiagnosticWatch> m_log;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    QQuickWindow *m_window = nullptr;

    QQuickItem *named(const char *name) const { return findInWindow(m_window, QString::fromLatin1(name)); }

    QString text(const char *name) const
    {
        QQuickItem *item = named(name);
        return item ? item->property("text").toString() : QStringLiteral("<missing %1>").arg(QLatin1String(name));
    }

    void click(const char *name) { QVERIFY2(TestSupport::clickInView(m_window, named(name)), name); }

    void readCloud()
    {
        click("readCloudButton");
        QTRY_COMPARE_WITH_TIMEOUT(text("cloudStatus"), QStringLiteral("此账号还没有云端配置"), 20000);
    }

private slots:
    void initTestCase()
    {
        QQuickStyle::setStyle(QStringLiteral("Basic"));
        QGuiApplication::setQuitOnLastWindowClosed(false);
        TamselApp::registerInterfaceTypes();
        QVERIFY(m_fake.start());
    }

    void init()
    {
        QVERIFY(m_fake.reset());
        m_fake.control("/control/account", { { "email", kEmail }, { "name", "小塔" } });
        m_root = std::make_unique<TestSupport::TempRoot>();

        // A computer whose stores all differ from their defaults.
        m_tools = std::make_unique<LocalTools>(m_root->path(), kProfile, kPet, [] { return 1000LL; },
                                               [] { return 1.0; }, false);
        QVERIFY(m_tools->setSetting(QStringLiteral("waterMinutes"), 20));
        QVERIFY(m_tools->setSetting(QStringLiteral("breathingMinutes"), 5));
        QVERIFY(m_tools->setSetting(QStringLiteral("petAssetPack"), QStringLiteral("OriginalVideo")));
        QVERIFY(m_tools->setSetting(QStringLiteral("weather"), QStringLiteral("snow")));
        m_schedule = std::make_unique<ScheduleStore>(m_root->path(), kProfile, kPet, std::function<QDateTime()>(), false);
        m_schedule->beginEditing();
        QVERIFY(m_schedule->addPeriod(QStringLiteral("default"), QString()));
        QVERIFY(m_schedule->setWeekday(2, true));
        QVERIFY(m_schedule->addPeriod(QStringLiteral("date"), QStringLiteral("2026-12-24")));
        QVERIFY(m_schedule->saveDraft());
        m_shortcuts = std::make_unique<ShortcutStore>(
            m_root->path(), kProfile, kPet,
            TamselShortcuts::makeNativeTargets([] { return QByteArray("0123456789abcdef0123456789abcdef"); }),
            [](const QUrl &, const QString &) { return true; }, [] { return 1.0; },
            [](const QString &) { return QString(); });
        QVERIFY(m_shortcuts->saveGroup(QString(), QStringLiteral("Work")));
        const QString group = m_shortcuts->groups().first().toMap().value("id").toString();
        QVERIFY(m_shortcuts->saveShortcut(QString(), QStringLiteral("文档"), QStringLiteral("website"),
                                          QStringLiteral("https://example.com/docs"), QString(), true, group,
                                          QStringLiteral("blue")));

        m_credentials = std::make_shared<TestSupport::MemoryCredentialStore>();
        m_client = std::make_unique<SocialClient>(m_root->path() + QStringLiteral("/social"), kProfile, kPet,
                                                  m_fake.url(), nullptr, m_credentials);
        // As the application ships: nothing is presented on the desktop.
        m_client->setPresentationAllowed(false);
        m_client->setLocalConfiguration([this] {
            return TamselApp::portableConfiguration(
                TamselApp::readLocalConfiguration(*m_tools, kPetScale, *m_schedule, *m_shortcuts));
        });
        QTRY_VERIFY(!m_client->restoringCredentials());
        m_client->requestCode(kEmail);
        QTRY_VERIFY_WITH_TIMEOUT(!m_client->emailChallenge().isEmpty(), 15000);
        m_client->verifyCode(m_fake.control("/control/mailbox", { { "email", kEmail } }).value("code").toString());
        QTRY_VERIFY_WITH_TIMEOUT(m_client->online() && !m_client->state().refreshBusy, 20000);

        m_log = std::make_unique<TamselApp::QmlDiagnosticWatch>();
        m_engine = std::make_unique<QQmlApplicationEngine>();
        m_engine->rootContext()->setContextProperty(QStringLiteral("socialSession"), m_client.get());
        m_engine->loadData(QByteArray(kHost));
        QVERIFY(!m_engine->rootObjects().isEmpty());
        m_window = qobject_cast<QQuickWindow *>(m_engine->rootObjects().first());
        QVERIFY(QTest::qWaitForWindowExposed(m_window));
    }

    void cleanup()
    {
        QVERIFY2(!m_log || !m_log->seen(), "a section logged a QML warning");
        m_engine.reset();
        m_log.reset();
        if (m_credentials)
            m_credentials->release();
        m_client.reset();
        m_shortcuts.reset();
        m_schedule.reset();
        m_tools.reset();
    }

    // The document sent is this computer's: the preferences as the local tools hold them (the
    // weather stays here) with the pet scale, the saved plan, the shortcuts without local paths.
    void saveSendsThisComputer()
    {
        QVERIFY(!named("saveCloudButton")->isEnabled());
        readCloud();
        QCOMPARE(text("cloudRevision"), QStringLiteral("云端版本：无"));
        click("saveCloudButton");
        QTRY_COMPARE_WITH_TIMEOUT(text("cloudStatus"), QStringLiteral("云端配置已保存"), 20000);

        const QJsonObject put = bodyOf(m_fake.requestsTo("/v1/configuration/put").last());
        QVERIFY(put.value("expectedRevision").isNull());
        const QJsonObject sent = put.value("configuration").toObject();
        QVERIFY(validPortableConfiguration(sent));
        QJsonObject preferences = m_tools->settingsObject();
        preferences.remove("weather");
        preferences.insert("petScale", kPetScale / 100.0);
        QCOMPARE(sent.value("preferences").toObject(), preferences);
        const QJsonObject schedule = sent.value("schedule").toObject();
        QCOMPARE(schedule.value("workPlan").toObject(), m_schedule->plan());
        QVERIFY(!m_schedule->plan().value("dateOverrides").toObject().isEmpty());
        QCOMPARE(schedule.value("legacyTimes").toArray(), QJsonArray());
        const QJsonObject item = sent.value("shortcuts").toObject().value("items").toArray().first().toObject();
        QCOMPARE(item.value("website").toString(), QStringLiteral("https://example.com/docs"));
        QCOMPARE(item.value("tagColor").toString(), QStringLiteral("blue"));
        QVERIFY(item.value("pinned").toBool());

        QVERIFY(text("cloudRevision").endsWith(m_client->cloudConfiguration().value("revision").toString()));
        QVERIFY(text("cloudSummary").contains(QStringLiteral("快捷方式 1 项、分组 1 个")));
    }

    // A store that cannot be read is never sent as a partial document over the cloud copy.
    void unhealthyStoreSendsNothing()
    {
        readCloud();
        m_schedule->invalidate();
        click("saveCloudButton");
        QTRY_COMPARE(text("cloudStatus"), QStringLiteral("云端仅接受完整所选白名单字段，不能包含本机路径、凭据或授权"));
        QVERIFY(m_fake.requestsTo("/v1/configuration/put").isEmpty());
    }

    void presenceAndCache()
    {
        click("doNotDisturbSwitch");
        QTRY_VERIFY(m_client->doNotDisturb());
        click("doNotDisturbSwitch");
        QTRY_VERIFY(!m_client->doNotDisturb());

        click("clearCacheButton");
        QTRY_COMPARE(m_client->status(), QStringLiteral("本机消息缓存已清除；待发送记录保留，服务器记录仍可同步"));
    }

    // An invitation to this account can be declined, never accepted; an open one can be ended.
    void declineInvitation()
    {
        SocialClient::State &s = m_client->state();
        QJsonObject invitation = SocialRecords::activity(1);
        invitation.insert("initiator", SocialRecords::profileOf(SocialRecords::peer));
        invitation.insert("recipient", s.profile);
        invitation.insert("status", "invited");
        invitation.remove("startAt");
        s.activities = { invitation };
        emit m_client->changed();
        QTRY_VERIFY(named("activityList") && named("activityList")->isVisible());
        QVERIFY(named("stopActivityButton")->isVisible());
        QVERIFY(!named("acceptActivityButton"));

        click("declineActivityButton");
        QTRY_COMPARE_WITH_TIMEOUT(m_fake.requestsTo("/v1/activities/decline").size(), 1, 20000);
        QCOMPARE(bodyOf(m_fake.requestsTo("/v1/activities/decline").first()).value("activityID").toString(),
                 invitation.value("id").toString());
    }
};

QTEST_MAIN(AccountSectionsQml)
#include "tst_account_sections_qml.moc"
