/*
 * Checks how a SocialClient sets itself up on disk and behaves without a service: which endpoints
 * and storage paths configure it, which device records it takes over, and what shutdown, the
 * presentation switch and the expiry check do. The tests build a Client in a temporary root,
 * compare public getters with the engine's State, and replace its clocks where time matters. A
 * scope directory is named by a hash of endpoint and profile id, so tests that plant files compute
 * that name before the client exists.
 */
#include "SocialClient.h"
#include "SocialClientState.h"
#include "SocialTransport.h"

#include "MemoryCredentialStore.h"
#include "TempRoot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

#include <sys/stat.h>

using namespace PetSocial;
using TestSupport::MemoryCredentialStore;
using TestSupport::TempRoot;

namespace {

const QString profileId = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
const QString petId = QStringLiteral("7c9e6679-7425-40de-944b-e07fc1f90ae7");
const QString signedOutText = QStringLiteral("未登录，离线桌宠可正常使用");
const QString storeText = QStringLiteral("系统安全存储不可用，未保存登录凭据");
const QString endpointText = QStringLiteral("好友服务配置不可用，离线桌宠仍可使用");

// lstat looks at the path itself, so a link reports its own mode and not its target's. The mask
// keeps the set-id and sticky bits, which makes a comparison with 0700 exact. On failure the
// result is mode_t(-1), which no masked mode can equal.
mode_t modeOf(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : mode_t(-1);
}

// QJsonObject writes its keys in sorted order, so the bytes are the same on each call: deviceID,
// localProfileID, version. The version is a QJsonValue so that a row can ask for 2 or 1.0 in place
// of 1.
QByteArray deviceJson(const QString &deviceId, const QString &profile, const QJsonValue &version = 1)
{
    return QJsonDocument(QJsonObject{ { "deviceID", deviceId }, { "localProfileID", profile }, { "version", version } })
        .toJson(QJsonDocument::Compact);
}

const QString recordedDevice = QStringLiteral("7c9e6679-7425-40de-944b-e07fc1f90ae7");

// Members are initialised in the order they are declared, so store must stay above client: the
// constructor hands it to the new SocialClient. Both sides share that one store, which is how a
// test can count the client's reads.
struct Client {
    std::shared_ptr<MemoryCredentialStore> store = std::make_shared<MemoryCredentialStore>();
    std::unique_ptr<SocialClient> client;
    // An empty endpoint selects the official one, so tests that pass just a directory get a
    // configured client when the directory is acceptable.
    Client(const QString &storage, const QUrl &endpoint = QUrl(), const QString &profile = profileId,
           const QString &pet = petId)
        : client(std::make_unique<SocialClient>(storage, profile, pet, endpoint, nullptr, store))
    {
    }
    SocialClient *operator->() const { return client.get(); }
    SocialClient::State &state() const { return client->state(); }
    QString devicePath() const { return state().directory + QStringLiteral("/device.json"); }
};

} // namespace

// Qt Test runs the private slots in order and feeds a slot from the one of the same name ending in
// _data. The tests make their own TempRoot, so none depends on files left by another.
class SocialClientTest : public QObject {
    Q_OBJECT

private slots:
    void officialEndpointConfigures()
    {
        // Declared before the client, so the client is destroyed first and its directory still
        // exists at that moment.
        TempRoot root;
        Client c(root.filePath(QStringLiteral("social")));
        QVERIFY(c->configured());
        // The stored sign-in is read in the background at once; nothing is stored here.
        QVERIFY(c->restoringCredentials() && c->busy());
        // The macro runs the event loop until the text matches, which lets the background read
        // deliver its result. A plain QCOMPARE here would still see the restoring state checked
        // above.
        QTRY_COMPARE(c->status(), signedOutText);
        QVERIFY(!c->busy());
        QCOMPARE(c.store->reads(), 1);
        QCOMPARE(c.state().endpoint, SocialClient::officialEndpoint());
        QCOMPARE(c.state().scopeEndpoint, SocialClient::scopeUrlFor(SocialClient::officialEndpoint()));
        // The pet id takes no part in the directory name: the hashed text is the scope endpoint, a
        // bar and the profile id. Changing any of that text would make the client look in a new
        // directory and lose sight of its device record.
        QCOMPARE(QFileInfo(c.state().directory).fileName(),
                 "social-v1-" + sha256Hex(c.state().scopeEndpoint.toString() + "|" + profileId));
        QCOMPARE(modeOf(c.state().directory), mode_t(0700));
        QCOMPARE(modeOf(c.devicePath()), mode_t(0600));
        QVERIFY(isLowerUuid(c->deviceId()));
        QCOMPARE(c->ownerId(), "guest:" + profileId);
        QCOMPARE(c->petId(), petId);
        QVERIFY(isLowerUuid(c->generation()));
        // An explicit official endpoint is the same scope.
        Client again(root.filePath(QStringLiteral("social")), SocialClient::officialEndpoint());
        QVERIFY(again->configured());
        QCOMPARE(again.state().directory, c.state().directory);
        // The first client is still alive here, so the equal id comes from the device.json both
        // share and not from a newly made one.
        QCOMPARE(again->deviceId(), c->deviceId());
    }

    // Only the official endpoint, component by component, configures a client; the rest still get
    // their own scope and device record.
    void otherEndpoints_data()
    {
        QTest::addColumn<QString>("suffix");
        QTest::newRow("trailing slash") << "/";
        QTest::newRow("path") << "/v1";
        QTest::newRow("query") << "?a=1";
        QTest::newRow("fragment") << "#x";
    }
    void otherEndpoints()
    {
        QFETCH(QString, suffix);
        TempRoot root;
        const QUrl endpoint(SocialClient::officialEndpoint().toString() + suffix);
        // Guards the rows themselves: a suffix that QUrl treated as equal to the official endpoint
        // would turn the test into a repeat of the accepted case.
        QVERIFY(endpoint != SocialClient::officialEndpoint());
        Client c(root.path(), endpoint);
        QVERIFY(!c->configured());
        QCOMPARE(c->status(), endpointText);
        // The scope keeps the endpoint with its suffix, so "/v1" and "?a=1" lead to different
        // directories although neither is configured.
        QCOMPARE(c.state().scopeEndpoint, endpoint);
        QVERIFY(QFileInfo::exists(c.devicePath()));
        Result seen;
        bool called = false;
        sendRequest(c.state(), QStringLiteral("/v1/sync"), {}, false, {}, [&](const Result &r) { seen = r; called = true; },
                    15000, false);
        // No event loop runs between the call and this check, so the callback must have been
        // called before sendRequest returned. Code that starts a request has to expect its handler
        // to run that early.
        QVERIFY(called);
        QCOMPARE(seen.error, QStringLiteral("not_configured"));
        QCOMPARE(seen.status, 0);
    }

    void refusedScopes_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::newRow("upper-case profile id") << "profile";
        QTest::newRow("braced pet id") << "pet";
        QTest::newRow("relative storage") << "relative";
        QTest::newRow("storage is a link") << "storage-link";
        QTest::newRow("storage below a file") << "below-file";
        QTest::newRow("scope directory is a link") << "scope-link";
        QTest::newRow("device.json of another profile") << "other-profile";
        QTest::newRow("device.json of 1025 bytes") << "long-device";
        QTest::newRow("device.json is a link") << "device-link";
        QTest::newRow("device.json version 2") << "version";
        QTest::newRow("device.json upper-case id") << "device-id";
        QTest::newRow("device.json not JSON") << "garbage";
        QTest::newRow("device.json a directory") << "device-directory";
    }
    void refusedScopes()
    {
        QFETCH(QString, setup);
        TempRoot root;
        QString storage = root.filePath(QStringLiteral("social"));
        QString profile = profileId;
        QString pet = petId;
        // Where the official scope of the default ids lies, to plant things in it.
        const QString scope = storage + "/social-v1-"
            + sha256Hex(SocialClient::scopeUrlFor(SocialClient::officialEndpoint()).toString() + "|" + profileId);
        // Written and closed within the lambda, since QFile flushes when it is destroyed. A failed
        // QVERIFY leaves just the lambda, so the test goes on with the failure already recorded.
        const auto device = [&](const QByteArray &bytes) {
            QDir().mkpath(scope);
            QFile file(scope + "/device.json");
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        };
        // Correct in form, with a valid device id and version 1, so the foreign profile id is the
        // one reason left to refuse it.
        const QByteArray otherProfile = deviceJson(recordedDevice, QStringLiteral("11111111-2222-4333-8444-555555555555"));
        if (setup == "profile") {
            profile = profileId.toUpper();
        } else if (setup == "pet") {
            pet = "{" + petId + "}";
        } else if (setup == "relative") {
            storage = QStringLiteral("social");
        } else if (setup == "storage-link") {
            QDir().mkpath(root.filePath("real"));
            QFile::link(root.filePath("real"), storage);
        } else if (setup == "below-file") {
            root.write("file", "x");
            // A regular file stands where a parent folder is needed, so the directory cannot be
            // created.
            storage = root.filePath("file/social");
        } else if (setup == "scope-link") {
            QDir().mkpath(storage);
            QDir().mkpath(root.filePath("elsewhere"));
            QFile::link(root.filePath("elsewhere"), scope);
        } else if (setup == "other-profile") {
            device(otherProfile);
        } else if (setup == "long-device") {
            const QByteArray padded = deviceJson(recordedDevice, profileId);
            // The record itself has 119 bytes, so 906 spaces follow it to make 1025. Trailing
            // spaces are legal JSON and the content is otherwise the accepted one, which leaves
            // the length as the reason for refusal.
            device(padded + QByteArray(1025 - padded.size(), ' '));
        } else if (setup == "device-link") {
            // The target holds a record that would be accepted as a plain file, so the refusal
            // comes from the link alone.
            root.write("device-target.json", deviceJson(recordedDevice, profileId));
            QDir().mkpath(scope);
            QFile::link(root.filePath("device-target.json"), scope + "/device.json");
        } else if (setup == "version") {
            device(deviceJson(recordedDevice, profileId, 2));
        } else if (setup == "device-id") {
            device(deviceJson(recordedDevice.toUpper(), profileId));
        } else if (setup == "garbage") {
            device("not json");
        } else if (setup == "device-directory") {
            QDir().mkpath(scope + "/device.json");
        }
        // isFile follows links, so the linked record is captured through its link as well. In rows
        // with no file there, or with a directory, the array stays empty and the later comparison
        // is skipped.
        const QByteArray before = QFileInfo(scope + "/device.json").isFile() ? root.read(QDir(root.path()).relativeFilePath(scope + "/device.json")) : QByteArray();

        Client c(storage, QUrl(), profile, pet);
        QVERIFY(!c->configured());
        QCOMPARE(c->status(), storeText);
        // A refused scope must not reach the credential store at all, in contrast to the single
        // read of a configured client.
        QCOMPARE(c.store->reads(), 0);
        // An inconsistent record is left exactly as it was.
        if (!before.isEmpty())
            QCOMPARE(root.read(QDir(root.path()).relativeFilePath(scope + "/device.json")), before);
        Result seen;
        sendRequest(c.state(), QStringLiteral("/v1/sync"), {}, false, {}, [&](const Result &r) { seen = r; }, 15000, false);
        QCOMPARE(seen.error, QStringLiteral("not_configured"));
    }

    // The storage directory itself must be no link, but the path to it is walked as the system walks
    // it: a linked parent is followed, and a missing folder before ".." is made first. The scope lies
    // in the storage directory's canonical path.
    void acceptedStorages_data()
    {
        QTest::addColumn<QString>("storage"); // below the root; "linked" links to "real", "deep" to "real/deep"
        QTest::addColumn<QString>("canonical");
        QTest::addColumn<QStringList>("made"); // owner-only
        QTest::newRow("below a linked parent") << "linked/social" << "real/social" << QStringList { "real/social" };
        QTest::newRow("below linked parents, missing folders too")
            << "linked/a/social" << "real/a/social" << QStringList { "real/a", "real/a/social" };
        // Shortening the path as text would drop "missing/.." and create nothing there. The folder
        // is in the list of made ones because the walk needs it before it can step back out.
        QTest::newRow("'..' after a missing folder")
            << "missing/../social" << "social" << QStringList { "missing", "social" };
        // deep leads to real/deep, whose parent is real, so the storage ends up at real/social.
        // Treating ".." as text would give social directly below the root.
        QTest::newRow("'..' after a linked parent")
            << "deep/../social" << "real/social" << QStringList { "real/social" };
    }
    void acceptedStorages()
    {
        QFETCH(QString, storage);
        QFETCH(QString, canonical);
        QFETCH(QStringList, made);
        TempRoot root;
        QVERIFY(QDir().mkpath(root.filePath("real/deep")));
        QVERIFY(QFile::link(root.filePath("real"), root.filePath("linked")));
        QVERIFY(QFile::link(root.filePath("real/deep"), root.filePath("deep")));
        // Joined as plain text so that the ".." of a row reaches the client unresolved.
        Client c(root.path() + "/" + storage);
        QVERIFY(c->configured() && c->restoringCredentials());
        QCOMPARE(c.state().directory, root.filePath(canonical) + "/social-v1-"
                     + sha256Hex(c.state().scopeEndpoint.toString() + "|" + profileId));
        QVERIFY(QFileInfo(c.devicePath()).isFile());
        // Folders the client had to create on the way are owner-only too, not just the last one.
        // The real folder was made by the test and is therefore not listed.
        for (const QString &folder : made)
            QCOMPARE(modeOf(root.filePath(folder)), mode_t(0700));
        QVERIFY(QFileInfo(root.filePath("linked")).isSymLink() && QFileInfo(root.filePath("deep")).isSymLink());
    }

    void deviceRecords_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("keepsId");
        // A null array means that no file is written, while the empty but non-null one of the next
        // row creates a file of zero bytes. Both must lead to a new device id.
        QTest::newRow("absent") << QByteArray() << false;
        QTest::newRow("empty") << QByteArray("") << false;
        QTest::newRow("recorded") << deviceJson(recordedDevice, "PROFILE") << true;
        // mid(1) cuts the opening brace of the record so that its keys continue the object begun
        // by hand: {"extra":[1],"deviceID":... Unknown keys must not cost the installation its id.
        QTest::newRow("recorded with more keys") << QByteArray("{\"extra\":[1]," + deviceJson(recordedDevice, "PROFILE", 1.0).mid(1)) << true;
    }
    void deviceRecords()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, keepsId);
        TempRoot root;
        const QString scope = root.path() + "/social-v1-"
            + sha256Hex(SocialClient::scopeUrlFor(SocialClient::officialEndpoint()).toString() + "|" + profileId);
        if (!content.isNull()) {
            QDir().mkpath(scope);
            QFile file(scope + "/device.json");
            QVERIFY(file.open(QIODevice::WriteOnly));
            // Puts the real profile id in place of the marker from the data rows. replace changes
            // its object, hence the copy of the fetched bytes.
            file.write(QByteArray(content).replace("PROFILE", profileId.toLatin1()));
        }
        Client c(root.path());
        QVERIFY(c->configured());
        if (keepsId) {
            QCOMPARE(c->deviceId(), recordedDevice);
            return;
        }
        QFile file(c.devicePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The new record is compared byte for byte: compact, keys in sorted order, no line break
        // at the end. A change of format shows up here even if the JSON would still parse to the
        // same values.
        const QByteArray expected = "{\"deviceID\":\"" + c->deviceId().toLatin1() + "\",\"localProfileID\":\""
            + profileId.toLatin1() + "\",\"version\":1}";
        QCOMPARE(file.readAll(), expected);
    }

    void profilesAndScopesStayApart()
    {
        TempRoot root;
        const QString other = QStringLiteral("11111111-2222-4333-8444-555555555555");
        Client a(root.path());
        Client b(root.path(), QUrl(), other);
        // Same profile as the first client but another endpoint, so a different directory shows
        // that the endpoint takes part in the scope.
        Client c(root.path(), QUrl(QStringLiteral("https://127.0.0.3:9")));
        QVERIFY(a.state().directory != b.state().directory);
        QVERIFY(a.state().directory != c.state().directory);
        QVERIFY(a->deviceId() != b->deviceId());
        QVERIFY(sha256Hex(a.state().directory) != sha256Hex(b.state().directory));
    }

    void shutdownStopsForGood()
    {
        TempRoot root;
        Client c(root.path());
        QSignalSpy changed(c.client.get(), &SocialClient::changed);
        const QString generation = c->generation();
        c->resetEmailChallenge();
        const QString status = c->status();
        QCOMPARE(status, QStringLiteral("输入邮箱获取验证码"));
        c->shutdown();
        QVERIFY(c.state().stopped);
        // The generation changes on shutdown, so anything that remembered the earlier one can tell
        // that it is out of date.
        QVERIFY(c->generation() != generation);
        QVERIFY(!c.state().expiryTimer.isActive());
        QVERIFY(!c.state().syncTimer.isActive());
        QVERIFY(!c.state().pulseTimer.isActive());
        // One signal from resetEmailChallenge and one from shutdown. The second shutdown below
        // must add none and must leave the status text alone.
        QCOMPARE(changed.size(), 2);
        c->shutdown();
        QCOMPARE(changed.size(), 2);
        QCOMPARE(c->status(), status);
        bool called = false;
        sendRequest(c.state(), QStringLiteral("/v1/sync"), {}, false, {}, [&](const Result &r) {
            // Both times are 0 because nothing was sent. The three conditions are folded into one
            // flag, so a handler that was not called and one with wrong values fail alike.
            called = r.error == QLatin1String("not_configured") && r.sentAt == 0 && r.receivedAt == 0;
        }, 15000, false);
        QVERIFY(called);
    }

    void presentationSwitch()
    {
        TempRoot root;
        Client c(root.path());
        QSignalSpy cancelled(c.client.get(), &SocialClient::desktopCancelled);
        QSignalSpy changed(c.client.get(), &SocialClient::changed);
        const qint64 counter = c.state().changeCounter;
        // Put straight into the state, since no service is there to deliver an event.
        c.state().currentEvent = QJsonObject{ { "eventId", "e1" }, { "kind", "message" } };
        c->setPresentationAllowed(false);
        QCOMPARE(cancelled.size(), 1);
        QCOMPARE(cancelled.at(0).at(0).toString(), QStringLiteral("e1"));
        QCOMPARE(cancelled.at(0).at(1).toString(), QStringLiteral("local-policy"));
        QVERIFY(c.state().currentEvent.isEmpty());
        // One switch raises the counter by one and emits one signal, although it also cancels the
        // event. Repeating the same value below changes nothing.
        QCOMPARE(c.state().changeCounter, counter + 1);
        QCOMPARE(changed.size(), 1);
        QVERIFY(!c.state().activitiesAllowed());
        c->setPresentationAllowed(false);
        QCOMPARE(cancelled.size(), 1);
        QCOMPARE(changed.size(), 1);
        // Nothing on screen: the cancel is still announced, with an empty id.
        c.state().cancelDesktopEvent(QStringLiteral("offline"));
        QCOMPARE(cancelled.last().at(0).toString(), QString());
    }

    // The 500 ms check: a local activity whose server-time sample is 3000 ms old is ended, one
    // without a sample never is, and an event that may no longer continue leaves the desktop.
    void expiryCheck()
    {
        TempRoot root;
        Client c(root.path());
        double now = 1000.0;
        // Captures now by reference, so adding to the variable moves the client's clock without
        // waiting.
        c.state().monotonicClock = [&] { return now; };
        QSignalSpy cancelled(c.client.get(), &SocialClient::desktopCancelled);

        c.state().localActivityId = QStringLiteral("a1");
        c.state().expire();
        now += 100000;
        c.state().expire();
        QCOMPARE(c->localActivityId(), QStringLiteral("a1"));

        // The pair is the local monotonic time and the server time taken together. Server time is
        // then the second value plus what has passed since the first: after 2999 ms it reads 7999.
        c.state().serverTimeAnchor = { now, 5000.0 };
        now += 2999;
        c.state().expire();
        QCOMPARE(c->localActivityId(), QStringLiteral("a1"));
        QCOMPARE(c->activityServerTime(), 5000.0 + 2999);
        // Reaches exactly 3000 ms, so the limit is inclusive: 2999 keeps the activity and 3000
        // ends it.
        now += 1;
        const QString run = c.state().activityRunId;
        c.state().expire();
        QVERIFY(c->localActivityId().isEmpty());
        // Ending the activity also replaces its run id and sets the anchor back to -1, the mark
        // for having no sample.
        QVERIFY(c.state().activityRunId != run);
        QCOMPARE(c.state().serverTimeAnchor.monotonic, -1.0);
        QCOMPARE(cancelled.last().at(1).toString(), QStringLiteral("clock-stale"));

        c.state().currentEvent = QJsonObject{ { "eventId", "e2" }, { "kind", "message" } };
        c.state().expire();
        QVERIFY(c.state().currentEvent.isEmpty());
        QCOMPARE(cancelled.last().at(0).toString(), QStringLiteral("e2"));
        QCOMPARE(cancelled.last().at(1).toString(), QStringLiteral("expired-or-policy"));
    }

    void serverTimeFollowsTheWallClockWithoutSample()
    {
        TempRoot root;
        Client c(root.path());
        // The value is in milliseconds and far below 2^53, so it converts to double without loss.
        c.state().wallClock = [] { return qint64(1'800'000'000'000); };
        QCOMPARE(c->activityServerTime(), 1.8e12);
    }
};

// Runs the tests under a QCoreApplication, which gives the waiting macros an event loop without
// needing a display. The class is declared in a .cpp file, so the .moc include after this must
// stay or its meta-object code is missing at link time.
QTEST_GUILESS_MAIN(SocialClientTest)
#include "tst_social_client.moc"
