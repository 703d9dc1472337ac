#include "SocialClient.h"
#include "SocialClientState.h"

#include "MemoryCredentialStore.h"
#include "TempRoot.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <functional>

using namespace PetSocial;

namespace {

const QString own = QStringLiteral("11111111-2222-4333-8444-555555555555");
const QString peer = QStringLiteral("99999999-2222-4333-8444-555555555555");
const QString damagedText = QStringLiteral("本机账号记录损坏，已保留原文件并暂停写入");

QString uuidFor(int kind, int n)
{
    return QStringLiteral("%1-0000-4000-8000-%2").arg(kind, 8, 16, QLatin1Char('0')).arg(n, 12, 16, QLatin1Char('0'));
}

QJsonObject profileOf(const QString &id)
{
    return { { "id", id }, { "petID", uuidFor(7, 1) }, { "name", "塔" }, { "friendCode", "0123456789ABCDEF" },
             { "characterID", "vopa" }, { "appearance", "default" } };
}

QJsonObject message(int n)
{
    return { { "version", 1 }, { "id", uuidFor(1, n) }, { "clientID", uuidFor(2, n) }, { "conversationID", uuidFor(3, 0) },
             { "senderID", peer }, { "recipientID", own }, { "senderPetID", uuidFor(7, 1) }, { "senderName", "友" },
             { "characterID", "vopa" }, { "appearance", "default" }, { "body", "你好" }, { "replyTo", QJsonValue::Null },
             { "acceptedAt", 1000 }, { "displayExpiresAt", 2000 }, { "readAt", 1500 } };
}

QJsonObject performance(int n)
{
    return { { "version", 1 }, { "id", uuidFor(4, n) }, { "clientID", uuidFor(5, n) }, { "senderID", peer },
             { "recipientID", own }, { "senderPetID", uuidFor(7, 1) }, { "senderName", "友" }, { "characterID", "vopa" },
             { "appearance", "default" }, { "action", "dance_pemri" }, { "acceptedAt", 1000 }, { "displayExpiresAt", 2000 },
             { "result", "completed" } };
}

QJsonObject activity(int n)
{
    return { { "version", 1 }, { "id", uuidFor(6, n) }, { "initiator", profileOf(own) }, { "recipient", profileOf(peer) },
             { "action", "dance_pemri" }, { "durationMS", 12375 }, { "status", "scheduled" }, { "revision", 1 },
             { "createdAt", 1000 }, { "expiresAt", 2000 }, { "startAt", 1500 }, { "localDevice", true },
             { "initiatorReady", true }, { "recipientReady", false }, { "initiatorStarted", false },
             { "recipientStarted", false }, { "initiatorDone", false }, { "recipientDone", false } };
}

QJsonObject operation(int n)
{
    if (n % 2)
        return { { "id", uuidFor(8, n) }, { "ownerID", own }, { "kind", "read" }, { "createdAt", 1000 }, { "messageID", uuidFor(1, 0) } };
    return { { "id", uuidFor(8, n) }, { "ownerID", own }, { "kind", "send" }, { "createdAt", 1000 }, { "recipientID", peer },
             { "body", "在吗" }, { "failure", "" } };
}

QJsonArray many(int count, const std::function<QJsonValue(int)> &make)
{
    QJsonArray list;
    for (int i = 0; i < count; ++i)
        list.append(make(i));
    return list;
}

// A cache document at every cap: 500 messages, 200 performances, 100 activities, 100 operations and
// 1000 seen ids.
QJsonObject fullDocument()
{
    return { { "version", 1 }, { "ownerID", own }, { "messages", many(500, message) },
             { "performances", many(200, performance) }, { "activities", many(100, activity) },
             { "operations", many(100, operation) }, { "seen", many(1000, [](int n) { return QJsonValue(uuidFor(9, n)); }) } };
}

using Change = std::function<void(QJsonObject &)>;

void append(QJsonObject &document, const char *key, const QJsonValue &value)
{
    QJsonArray list = document.value(QLatin1String(key)).toArray();
    list.append(value);
    document.insert(QLatin1String(key), list);
}

void editFirst(QJsonObject &document, const char *key, const std::function<void(QJsonObject &)> &edit)
{
    QJsonArray list = document.value(QLatin1String(key)).toArray();
    QJsonObject first = list.first().toObject();
    edit(first);
    list.replace(0, first);
    document.insert(QLatin1String(key), list);
}

} // namespace

Q_DECLARE_METATYPE(Change)

class SocialCacheTest : public QObject {
    Q_OBJECT

private slots:
    void cacheFiles_data()
    {
        QTest::addColumn<Change>("change");
        QTest::addColumn<QString>("outcome"); // "loaded", "moved" aside, or "kept" in place
        QTest::newRow("every list at its cap") << Change([](QJsonObject &) {}) << "loaded";
        QTest::newRow("501 messages") << Change([](QJsonObject &d) { append(d, "messages", message(900)); }) << "moved";
        QTest::newRow("201 performances") << Change([](QJsonObject &d) { append(d, "performances", performance(900)); }) << "moved";
        QTest::newRow("101 activities") << Change([](QJsonObject &d) { append(d, "activities", activity(900)); }) << "moved";
        QTest::newRow("101 operations") << Change([](QJsonObject &d) { append(d, "operations", operation(900)); }) << "moved";
        QTest::newRow("1001 seen") << Change([](QJsonObject &d) { append(d, "seen", uuidFor(9, 5000)); }) << "moved";
        QTest::newRow("message and performance share an id") << Change([](QJsonObject &d) {
            editFirst(d, "performances", [](QJsonObject &p) { p.insert("id", uuidFor(1, 0)); });
        }) << "moved";
        QTest::newRow("read operation with a recipient") << Change([](QJsonObject &d) {
            QJsonArray list = d.value("operations").toArray();
            QJsonObject read = list.at(1).toObject();
            read.insert("recipientID", peer);
            list.replace(1, read);
            d.insert("operations", list);
        }) << "moved";
        QTest::newRow("send with replyTo null") << Change([](QJsonObject &d) {
            editFirst(d, "operations", [](QJsonObject &o) { o.insert("replyTo", QJsonValue::Null); });
        }) << "moved";
        QTest::newRow("send to oneself") << Change([](QJsonObject &d) {
            editFirst(d, "operations", [](QJsonObject &o) { o.insert("recipientID", own); });
        }) << "moved";
        QTest::newRow("failure of 201 code points") << Change([](QJsonObject &d) {
            editFirst(d, "operations", [](QJsonObject &o) { o.insert("failure", QString(201, QLatin1Char('f'))); });
        }) << "moved";
        QTest::newRow("message of a stranger") << Change([](QJsonObject &d) {
            editFirst(d, "messages", [](QJsonObject &m) { m.insert("recipientID", uuidFor(3, 3)); });
        }) << "moved";
        QTest::newRow("scheduled activity without start") << Change([](QJsonObject &d) {
            editFirst(d, "activities", [](QJsonObject &a) { a.remove("startAt"); });
        }) << "moved";
        QTest::newRow("version 2") << Change([](QJsonObject &d) { d.insert("version", 2); }) << "moved";
        QTest::newRow("another account's file") << Change([](QJsonObject &d) { d.insert("ownerID", peer); }) << "kept";
        QTest::newRow("4194305 bytes") << Change([](QJsonObject &d) { d.insert("pad", QString()); }) << "kept";
    }
    void cacheFiles()
    {
        QFETCH(Change, change);
        QFETCH(QString, outcome);
        TestSupport::TempRoot root;
        SocialClient client(root.path(), QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e"),
                            QStringLiteral("7c9e6679-7425-40de-944b-e07fc1f90ae7"), QUrl(), nullptr,
                            std::make_shared<TestSupport::MemoryCredentialStore>());
        SocialClient::State &state = client.state();
        QTRY_VERIFY(!client.restoringCredentials());
        state.profile = profileOf(own);
        QJsonObject document = fullDocument();
        change(document);
        QByteArray bytes = QJsonDocument(document).toJson(QJsonDocument::Compact);
        if (document.contains("pad")) {
            document.insert("pad", QString(4194305 - bytes.size(), QLatin1Char('p')));
            bytes = QJsonDocument(document).toJson(QJsonDocument::Compact);
            QCOMPARE(bytes.size(), 4194305);
        }
        const QString path = state.cachePath();
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), bytes.size());
        file.close();
        state.wallClock = [] { return qint64(1'800'000'000'000); };
        state.status = QStringLiteral("before");

        state.loadCache();
        const QStringList names = QDir(state.directory).entryList({ "account-*" }, QDir::Files);
        if (outcome == "loaded") {
            QVERIFY(state.cacheWritable);
            QCOMPARE(state.status, QStringLiteral("before"));
            QCOMPARE(client.messages().size(), 500);
            QCOMPARE(client.operations().size(), 100);
            QCOMPARE(state.seen.size(), 1000);
            QCOMPARE(state.cacheSnapshot(), fullDocument());
            return;
        }
        QCOMPARE(state.status, damagedText);
        QVERIFY(client.messages().isEmpty() && client.operations().isEmpty() && state.seen.isEmpty());
        QCOMPARE(names.size(), 1);
        QFile kept(QDir(state.directory).filePath(names.first()));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), bytes);
        if (outcome == "kept") {
            QCOMPARE(names.first(), QFileInfo(path).fileName());
            QVERIFY(!state.cacheWritable);
        } else {
            // Moved aside under a name that says what and when; the account writes afresh.
            QCOMPARE(names.first(), QFileInfo(path).completeBaseName() + ".damaged-20270115T080000000Z.json");
            QVERIFY(state.cacheWritable);
        }
    }
};

QTEST_GUILESS_MAIN(SocialCacheTest)
#include "tst_social_cache.moc"
