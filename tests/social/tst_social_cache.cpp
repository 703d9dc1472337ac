/*
 * Builds one valid cache document with its lists full, changes one thing in it per table row, and
 * checks what loading or saving then does. The load test writes the document to the state's cache
 * path by hand and calls loadCache(); the save test puts the lists into the state and calls
 * save(). Both reach the state through the client, wait until the credential read is over and set
 * the profile before they touch the cache. Since the base document is accepted as it stands, a
 * refusal can be put down to the row's change.
 */
#include "SocialClient.h"
#include "SocialClientState.h"

#include "MemoryCredentialStore.h"
#include "SocialRecords.h"
#include "TempRoot.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <functional>

using namespace PetSocial;
using namespace SocialRecords;

namespace {

// A cache document at every cap: 500 messages, 200 performances, 100 activities, 100 operations and
// 1000 seen ids.
QJsonObject fullDocument()
{
    return { { "version", 1 }, { "ownerID", own }, { "messages", many(500, message) },
             { "performances", many(200, performance) }, { "activities", many(100, activity) },
             { "operations", many(100, operation) }, { "seen", many(1000, [](int n) { return QJsonValue(uuidFor(9, n)); }) } };
}

using Change = std::function<void(QJsonObject &)>;

// Qt's JSON containers are values, so toArray() yields a copy and the longer list has to be
// inserted again to reach the document. A key that is missing would start from an empty array.
void append(QJsonObject &document, const char *key, const QJsonValue &value)
{
    QJsonArray list = document.value(QLatin1String(key)).toArray();
    list.append(value);
    document.insert(QLatin1String(key), list);
}

// Works on copies at two levels, the list and its first record, and puts each back in turn;
// leaving out either step would lose the edit. The list must not be empty, since first() needs an
// element.
void editFirst(QJsonObject &document, const char *key, const std::function<void(QJsonObject &)> &edit)
{
    QJsonArray list = document.value(QLatin1String(key)).toArray();
    QJsonObject first = list.first().toObject();
    edit(first);
    list.replace(0, first);
    document.insert(QLatin1String(key), list);
}

// A client over root; the tests make it the account own once its credential read is over.
std::unique_ptr<SocialClient> clientAt(const TestSupport::TempRoot &root)
{
    // The client gets just the path of the root, so the TempRoot has to outlive it. Both tests
    // declare the root first, and locals are destroyed in reverse order.
    return std::make_unique<SocialClient>(root.path(), QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e"),
                                          QStringLiteral("7c9e6679-7425-40de-944b-e07fc1f90ae7"), QUrl(), nullptr,
                                          std::make_shared<TestSupport::MemoryCredentialStore>());
}

} // namespace

// Lets QTest keep a Change in a data column and hand it back through QFETCH. The macro has to
// stand at global scope, outside the unnamed namespace that holds the alias.
Q_DECLARE_METATYPE(Change)

class SocialCacheTest : public QObject {
    Q_OBJECT

private slots:
    void cacheFiles_data()
    {
        QTest::addColumn<Change>("change");
        QTest::addColumn<QString>("outcome"); // "loaded", "moved" aside, or "kept" in place
        QTest::newRow("every list at its cap") << Change([](QJsonObject &) {}) << "loaded";
        // Number 900 lies well past the 500 records already listed, so the row is about the count
        // and not about a repeated id. The next rows do the same, with 5000 for the seen ids.
        QTest::newRow("501 messages") << Change([](QJsonObject &d) { append(d, "messages", message(900)); }) << "moved";
        QTest::newRow("201 performances") << Change([](QJsonObject &d) { append(d, "performances", performance(900)); }) << "moved";
        QTest::newRow("101 activities") << Change([](QJsonObject &d) { append(d, "activities", activity(900)); }) << "moved";
        QTest::newRow("101 operations") << Change([](QJsonObject &d) { append(d, "operations", operation(900)); }) << "moved";
        QTest::newRow("1001 seen") << Change([](QJsonObject &d) { append(d, "seen", uuidFor(9, 5000)); }) << "moved";
        // Ids have to be unique across lists too, not just within one.
        QTest::newRow("message and performance share an id") << Change([](QJsonObject &d) {
            editFirst(d, "performances", [](QJsonObject &p) { p.insert("id", uuidFor(1, 0)); });
        }) << "moved";
        // The send rows edit entry 0 through editFirst(); this one needs the read operation at
        // index 1, so it copies, edits and replaces by hand.
        QTest::newRow("read operation with a recipient") << Change([](QJsonObject &d) {
            QJsonArray list = d.value("operations").toArray();
            QJsonObject read = list.at(1).toObject();
            read.insert("recipientID", peer);
            list.replace(1, read);
            d.insert("operations", list);
        }) << "moved";
        // The key is present and holds null, which differs from leaving it out.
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
        // This row and the next are refused without a rename: the file stays under its own name
        // and the state stops being writable, so a foreign or oversized file is not taken for a
        // damaged one.
        QTest::newRow("another account's file") << Change([](QJsonObject &d) { d.insert("ownerID", peer); }) << "kept";
        // The empty pad is a marker that the test body stretches to the exact size, one byte over
        // 4 MiB.
        QTest::newRow("4194305 bytes") << Change([](QJsonObject &d) { d.insert("pad", QString()); }) << "kept";
    }
    void cacheFiles()
    {
        QFETCH(Change, change);
        QFETCH(QString, outcome);
        TestSupport::TempRoot root;
        const std::unique_ptr<SocialClient> client = clientAt(root);
        SocialClient::State &state = client->state();
        // Runs the event loop until the read has finished or the macro's timeout fails the test.
        QTRY_VERIFY(!client->restoringCredentials());
        // loadCache() weighs the file's ownerID against this account, so the profile has to be set
        // first.
        state.profile = profileOf(own);
        QJsonObject document = fullDocument();
        change(document);
        QByteArray bytes = QJsonDocument(document).toJson(QJsonDocument::Compact);
        // The key and its quotes are already counted in bytes, and each added p takes exactly one
        // byte in compact JSON. If the document measured 1000000 bytes, the pad would get 3194305
        // letters and the total would be 4194305.
        if (document.contains("pad")) {
            document.insert("pad", QString(4194305 - bytes.size(), QLatin1Char('p')));
            bytes = QJsonDocument(document).toJson(QJsonDocument::Compact);
            QCOMPARE(bytes.size(), 4194305);
        }
        const QString path = state.cachePath();
        QFile file(path);
        // QFile creates no directories, so this also needs the client to have made the cache
        // directory by now.
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), bytes.size());
        file.close();
        // This is 2027-01-15 08:00:00.000 UTC in milliseconds, which gives the 20270115T080000000Z
        // expected in the name of a file moved aside.
        state.wallClock = [] { return qint64(1'800'000'000'000); };
        // A sentinel: a good load must leave the status alone, while a refused one must replace
        // it.
        state.status = QStringLiteral("before");

        state.loadCache();
        // The pattern matches both the normal name and the moved-aside one, so a single hit
        // further down proves a rename and not a copy.
        const QStringList names = QDir(state.directory).entryList({ "account-*" }, QDir::Files);
        if (outcome == "loaded") {
            QVERIFY(state.cacheWritable);
            QCOMPARE(state.status, QStringLiteral("before"));
            QCOMPARE(client->messages().size(), 500);
            QCOMPARE(client->operations().size(), 100);
            QCOMPARE(state.seen.size(), 1000);
            // The round trip must lose nothing. Key order does not matter in this comparison, but
            // the order within each list does.
            QCOMPARE(state.cacheSnapshot(), fullDocument());
            return;
        }
        QCOMPARE(state.status, outcome == "kept" ? damagedText : movedAsideText);
        // Refusal is all or nothing: valid lists beside the bad one are not taken over either.
        QVERIFY(client->messages().isEmpty() && client->operations().isEmpty() && state.seen.isEmpty());
        QCOMPARE(names.size(), 1);
        QFile kept(QDir(state.directory).filePath(names.first()));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        // In both outcomes the refused file survives byte for byte.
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

    void saveWritesOnlyWhatLoads_data()
    {
        QTest::addColumn<Change>("change");
        QTest::newRow("failure holding U+0000") << Change([](QJsonObject &d) {
            editFirst(d, "operations", [](QJsonObject &o) { o.insert("failure", QStringLiteral("x") + QChar(0)); });
        });
        QTest::newRow("send to oneself") << Change([](QJsonObject &d) {
            editFirst(d, "operations", [](QJsonObject &o) { o.insert("recipientID", own); });
        });
        QTest::newRow("501 messages") << Change([](QJsonObject &d) { append(d, "messages", message(900)); });
        QTest::newRow("101 activities") << Change([](QJsonObject &d) { append(d, "activities", activity(900)); });
    }
    // A list the next start would refuse is never written: the save fails, and the file keeps the
    // outbox it had.
    void saveWritesOnlyWhatLoads()
    {
        QFETCH(Change, change);
        TestSupport::TempRoot root;
        const std::unique_ptr<SocialClient> client = clientAt(root);
        SocialClient::State &state = client->state();
        QTRY_VERIFY(!client->restoringCredentials());
        state.profile = profileOf(own);
        // Sets the lists directly, past whatever checks the client's own calls make, so the state
        // can hold what save() has to refuse.
        const auto adopt = [&state](const QJsonObject &document) {
            state.messages = document.value("messages").toArray();
            state.performances = document.value("performances").toArray();
            state.activities = document.value("activities").toArray();
            state.operations = document.value("operations").toArray();
            state.seen = document.value("seen").toArray();
        };
        QJsonObject document = fullDocument();
        adopt(document);
        // The full lists must save first; this gives the later comparison a good file and shows
        // that the caps themselves are allowed.
        QVERIFY(state.save());
        QFile file(state.cachePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray saved = file.readAll();
        // Closed so that the same QFile can be opened again after the second save.
        file.close();

        change(document);
        adopt(document);
        QVERIFY(!state.save());
        QCOMPARE(state.status, QStringLiteral("本机记录无法保存，操作未加入队列"));
        // Opens by name again, so a file swapped in by rename would be noticed as well.
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), saved);
    }
};

// Gives the tests a QCoreApplication, and with it the event loop that the QTRY macros need,
// without a display. The moc file is included below because the Q_OBJECT class is defined in this
// source file.
QTEST_GUILESS_MAIN(SocialCacheTest)
#include "tst_social_cache.moc"
