/*
 * Exercises ScheduleStore through real files in temporary directories and compares its return
 * values, error text, status map, signals and the exact bytes on disk. A typical test seeds the
 * JSON document, opens the store, begins a draft, changes it and then saves or abandons it.
 * Seeding has to come before opening, because the store reads and judges its document while it is
 * constructed. Time comes from a clock that the tests can move, so status texts can be predicted.
 * The lock tests need a second process, and main lets this same executable play that part.
 */
#include "ScheduleStore.h"
#include "SchedulePlan.h"
#include "StoreChecks.h"
#include "HangLimits.h"
#include "TempRoot.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLockFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>

#include <cstring>
#include <iostream>
#include <memory>
#include <string>

using TestSupport::TempRoot;

namespace {

// These are lower-case UUIDs without braces; the identity tests derive refused forms from them.
// kEmptyDocument and the literal in reopensItsOwnDocument repeat the profile and pet values, so a
// change here has to be made there too.
const QString kProfile = QStringLiteral("5f0c6a43-8f6e-4a8e-9a51-0c2f4e9d7b21");
const QString kPet = QStringLiteral("0b6f3c1e-2d4a-4c5b-8e9f-a1b2c3d4e5f6");
const QString kOther = QStringLiteral("9d3e2f10-7a6b-4c5d-8e4f-301a2b3c4d5e");
const QString kFile = QStringLiteral("schedule-local-v1.json");

// The messages are compared as whole strings, so they must match the store's wording character for
// character. They also tell apart refusals that otherwise look alike, such as damaged against
// unreadable.
const QString kDamaged = QStringLiteral("日程损坏或所属身份不符，原文件已保留。");
const QString kUnreadable = QStringLiteral("日程无法读取，原文件已保留。");
const QString kDirectoryOrIdentity = QStringLiteral("日程目录或所属身份无效。");
const QString kDraftInvalid = QStringLiteral("请检查班次和日期；开始结束不能相同，最多保留 5000 个班次。");
const QString kScopeInvalid = QStringLiteral("请填写有效的星期或日期（YYYY-MM-DD）。");
const QString kRangeInvalid = QStringLiteral("日期范围需有效、按先后排列且不超过 365 天。");
const QString kDraftStale = QStringLiteral("日程编辑已过期或内容无效，请重新编辑。");
const QString kModifiedOutside = QStringLiteral("日程已被外部修改，操作未提交。");
const QString kNotWritable = QStringLiteral("日程不可写。");
const QString kSessionEnded = QStringLiteral("此日程会话已结束。");

// Compared as a whole map, so an extra key such as `today` would fail the test. An invalid clock
// reading gives the same state with a different text, which keeps the two cases distinct.
const QVariantMap kFailureStatus{{"state", "unavailable"}, {"text", "日程暂不可用"}};

// The exact bytes of a fresh document: compact, keys in sorted order, no newline at the end.
// Weekdays count from Sunday as 1, so 2 to 6 means Monday to Friday.
const QByteArray kEmptyDocument =
    R"({"petInstanceID":"0b6f3c1e-2d4a-4c5b-8e9f-a1b2c3d4e5f6","plan":{"dateOverrides":{},"periods":[],)"
    R"("weekdays":[2,3,4,5,6],"weeklyOverrides":{}},"product":"pet-tamsel",)"
    R"("profileID":"5f0c6a43-8f6e-4a8e-9a51-0c2f4e9d7b21","schemaVersion":1,"scope":"guest-local"})";

// Pads n to twelve decimal digits, so id(1) ends in 000000000001. The result keeps the shape of a
// UUID while staying predictable in expected values.
QString id(int n)
{
    return QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
}

// Times are minutes since midnight: 540 is 9 * 60, or 09:00. An end smaller than the start runs
// into the next day, so 1320 to 360 is 22:00 to 06:00.
QJsonObject period(int n, int start, int end, bool enabled = true)
{
    return QJsonObject{{"id", id(n)}, {"start", start}, {"end", end}, {"enabled", enabled}};
}

// Returns the raw 32-byte digest, not hex text, because revision() is compared with it directly.
QByteArray sha256(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

// Builds the document with the store's own converter, then serialises it compactly, since the
// store refuses indented text. The plan must be valid: the converter answers an invalid one with
// an empty object, and the seeded file would then be refused.
QByteArray localBytes(const QJsonObject &plan, const QString &profile = kProfile, const QString &pet = kPet)
{
    return QJsonDocument(ScheduleStore::localDocumentForBackup(QJsonObject{{"schemaVersion", 1}, {"plan", plan}}, profile, pet))
        .toJson(QJsonDocument::Compact);
}

// Monday 2026-12-14 in Berlin, moved by the tests.
struct Clock {
    // In December Berlin is at UTC+1, which is why the expected `until` value ends in +01:00.
    QDateTime now{QDate(2026, 12, 14), QTime(8, 0), QTimeZone("Europe/Berlin")};
    // The function captures this object's address, so a later change of `now` is seen at the next
    // call. The Clock must therefore outlive the store and stay where it is; the tests declare it
    // before the store, so it is destroyed after it.
    std::function<QDateTime()> fn() { return [this] { return now; }; }
};

// The timer is off by default, so the status moves when a test calls for it and not in the
// background. Without a clock the store gets an empty function, and tests that open it that way
// assert no status that depends on the time of day.
std::unique_ptr<ScheduleStore> openStore(const QString &dir, Clock *clock = nullptr, bool startTimer = false,
                                         const QString &profile = kProfile, const QString &pet = kPet)
{
    return std::make_unique<ScheduleStore>(dir, profile, pet, clock ? clock->fn() : std::function<QDateTime()>(),
                                           startTimer);
}

// A working day of 09:00-18:00 as the default periods.
QJsonObject workdayPlan()
{
    QJsonObject plan = SchedulePlan::emptyPlan();
    // The id matters as well as the hours: a later test looks for id(1) to prove that copied
    // periods keep their ids.
    plan.insert("periods", QJsonArray{period(1, 540, 1080)});
    return plan;
}

// A store opened on `plan` written into `root`, with its draft begun.
std::unique_ptr<ScheduleStore> editingStore(const TempRoot &root, const QJsonObject &plan)
{
    // Written before the store opens; written afterwards, it would count as an outside change and
    // make the save fail. The caller owns the returned store and has to keep `root` alive for as
    // long as it is used.
    root.write(kFile, localBytes(plan));
    auto store = openStore(root.path());
    store->beginEditing();
    return store;
}

// A second process holding a lock file until its standard input closes.
class LockHolder {
public:
    // Starts this executable in its lock mode and blocks until the child reports or the time limit
    // passes. Construction doesn't fail by itself, so a test has to check locked() before relying
    // on the lock.
    explicit LockHolder(const QString &lockPath)
    {
        m_process.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--hold-lock"), lockPath});
        // Waits for the child's line and not merely for its start, because a started process may
        // not have the lock yet. A child that can't get the lock exits without printing, which
        // leaves m_locked false.
        m_locked = m_process.waitForReadyRead(TestSupport::kHelperLimitMs) && m_process.readLine().trimmed() == "locked";
    }
    ~LockHolder()
    {
        // End of input finishes the child's read loop, and its QLockFile releases the lock as main
        // returns. The wait gives it time for that; destroying a QProcess that is still running
        // would kill the child instead.
        m_process.closeWriteChannel();
        m_process.waitForFinished(TestSupport::kHelperLimitMs);
    }
    bool locked() const { return m_locked; }

private:
    QProcess m_process;
    bool m_locked = false;
};

// Whether a separate process can take the lock right now.
bool anotherProcessCanLock(const QString &lockPath)
{
    // Runs the probe to its end, and the probe drops its lock on exit, so asking doesn't change
    // the answer. The lock belongs to whoever asks first, which makes the result true for that
    // moment and no longer.
    QProcess process;
    process.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--try-lock"), lockPath});
    // False also covers a probe that didn't start, crashed or ran out of time. The invalidate test
    // gets false and later true for the same path, which shows that the probe itself works.
    return process.waitForFinished(TestSupport::kHelperLimitMs) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
}

} // namespace

// Qt Test runs the private slots as tests, and a slot with a partner named `_data` runs once per
// row of that table. The class has no fields; directories, clocks and stores are locals, so no
// state passes from one test to the next.
class ScheduleStoreTest : public QObject {
    Q_OBJECT

private slots:
    void firstStartWritesTheEmptyPlan();
    void reopensItsOwnDocument();
    void refusesDocuments_data();
    void refusesDocuments();
    void readLimitBoundary();
    void refusesBadIdentityOrLinkedPaths_data();
    void refusesBadIdentityOrLinkedPaths();
    void lockHeldByAnotherProcess();
    void draftStaysOffDiskUntilSaved();
    void saveClearsAnEarlierRefusal();
    void weeklyEditCopiesInheritedPeriods();
    void refusedDraftChangesKeepTheDraft_data();
    void refusedDraftChangesKeepTheDraft();
    void operationsOutsideEditingAreSilent();
    void cancelEditingKeepsTheError();
    void applyDateRange_data();
    void applyDateRange();
    void applyDateRangeCopiesRestDays();
    void applyDateRangeOverTheLimitChangesNothing();
    void saveRefusedAfterOutsideChange_data();
    void saveRefusedAfterOutsideChange();
    void saveRefusedWhenDirectoryBecomesLink();
    void invalidateEndsTheSession();
    void statusRefreshFollowsTheClock();
    void timerRunsOnlyWhileHealthy();
    void backupCodecs_data();
    void backupCodecs();
    void backupRoundTripToAnotherIdentity();
};

// Opening in an empty directory is enough to create the document; no edit or save comes first. The
// revision is the hash of the bytes just written.
void ScheduleStoreTest::firstStartWritesTheEmptyPlan()
{
    TempRoot root;
    Clock clock;
    auto store = openStore(root.path(), &clock);
    QVERIFY(store->healthy());
    QCOMPARE(store->error(), QString());
    QCOMPARE(store->filePath(), root.filePath(kFile));
    QCOMPARE(root.read(kFile), kEmptyDocument);
    QCOMPARE(store->revision(), sha256(kEmptyDocument));
    QVERIFY(QFile::exists(root.filePath(kFile + ".lock")));
    // Monday is a listed weekday here, yet the state is "unconfigured" because the plan holds no
    // periods.
    QCOMPARE(store->status().value("state").toString(), QStringLiteral("unconfigured"));
    QCOMPARE(store->status().value("today").toString(), QStringLiteral("2026-12-14"));
    QCOMPARE(store->status().value("zone").toString(), QStringLiteral("Europe/Berlin"));
    QVERIFY(!store->editing());
    QVERIFY(store->draft().isEmpty());
}

void ScheduleStoreTest::reopensItsOwnDocument()
{
    TempRoot root;
    Clock clock;
    QJsonObject plan = SchedulePlan::emptyPlan();
    // An overnight shift, 22:00 to 06:00. With the clock at Monday 23:00 the store must report
    // working, with an end on the following day.
    plan.insert("periods", QJsonArray{period(1, 1320, 360)});
    // Neither override touches Monday: key "1" is Sunday and the date is ten days off. They are
    // there to show that a disabled period and an empty list survive loading.
    plan.insert("weeklyOverrides", QJsonObject{{"1", QJsonArray{period(1, 600, 660, false)}}});
    plan.insert("dateOverrides", QJsonObject{{"2026-12-24", QJsonArray{}}});
    const QByteArray bytes = localBytes(plan);
    // Pins the serialised form against a literal first. Otherwise a change of format in the
    // converter would alter both the seeded file and the expectation, and go unnoticed.
    QCOMPARE(bytes,
             QByteArray(R"({"petInstanceID":"0b6f3c1e-2d4a-4c5b-8e9f-a1b2c3d4e5f6","plan":{"dateOverrides":{"2026-12-24":[]},)"
                        R"("periods":[{"enabled":true,"end":360,"id":"00000000-0000-4000-8000-000000000001","start":1320}],)"
                        R"("weekdays":[2,3,4,5,6],"weeklyOverrides":{"1":[{"enabled":false,"end":660,)"
                        R"("id":"00000000-0000-4000-8000-000000000001","start":600}]}},"product":"pet-tamsel",)"
                        R"("profileID":"5f0c6a43-8f6e-4a8e-9a51-0c2f4e9d7b21","schemaVersion":1,"scope":"guest-local"})"));
    root.write(kFile, bytes);

    clock.now = QDateTime(QDate(2026, 12, 14), QTime(23, 0), QTimeZone("Europe/Berlin"));
    auto store = openStore(root.path(), &clock);
    QVERIFY(store->healthy());
    QCOMPARE(store->plan(), plan);
    QCOMPARE(store->revision(), sha256(bytes));
    QCOMPARE(store->status().value("state").toString(), QStringLiteral("working"));
    QCOMPARE(store->status().value("until").toString(), QStringLiteral("2026-12-15T06:00:00.000+01:00"));
    // Opening a good document must not rewrite it.
    QCOMPARE(root.read(kFile), bytes);
}

void ScheduleStoreTest::refusesDocuments_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("error");

    const QJsonObject good = QJsonDocument::fromJson(kEmptyDocument).object();
    // Changes one key of a good document, or removes it when given Undefined, and writes the
    // result compactly. The formatting stays acceptable, so a refusal has to come from that one
    // key.
    const auto with = [&](const char *key, const QJsonValue &value) {
        QJsonObject doc = good;
        if (value.isUndefined())
            doc.remove(QLatin1String(key));
        else
            doc.insert(QLatin1String(key), value);
        return QJsonDocument(doc).toJson(QJsonDocument::Compact);
    };
    // Edited as bytes because QJsonObject sorts its keys and would undo the new order. `product`
    // is cut out and put back at index 1, just after the opening brace.
    QByteArray reordered = kEmptyDocument;
    reordered.replace(R"("product":"pet-tamsel",)", "");
    reordered.insert(1, R"("product":"pet-tamsel",)");
    // 1.0 parses to the same number as 1, so this row and the reordered one show that the written
    // form counts, not just the parsed values.
    QByteArray fractional = kEmptyDocument;
    fractional.replace(R"("schemaVersion":1)", R"("schemaVersion":1.0)");

    // An empty file is reported as unreadable, the one row here with that message; the others have
    // content that is read and then judged.
    QTest::newRow("empty file") << QByteArray() << kUnreadable;
    QTest::newRow("trailing newline") << kEmptyDocument + "\n" << kDamaged;
    QTest::newRow("indented") << QJsonDocument(good).toJson(QJsonDocument::Indented) << kDamaged;
    QTest::newRow("keys in another order") << reordered << kDamaged;
    QTest::newRow("schemaVersion written 1.0") << fractional << kDamaged;
    QTest::newRow("not JSON") << QByteArray("schedule") << kDamaged;
    QTest::newRow("top level array") << QByteArray("[]") << kDamaged;
    // The document is sound in itself; it just belongs to another identity, and that gets the same
    // message as damage.
    QTest::newRow("other profile") << with("profileID", kOther) << kDamaged;
    QTest::newRow("other pet") << with("petInstanceID", kOther) << kDamaged;
    QTest::newRow("extra key") << with("revision", 1) << kDamaged;
    QTest::newRow("missing scope") << with("scope", QJsonValue::Undefined) << kDamaged;
    QTest::newRow("device scope") << with("scope", "device-local") << kDamaged;
    QTest::newRow("other product") << with("product", "pet") << kDamaged;
    QTest::newRow("schema version 2") << with("schemaVersion", 2) << kDamaged;
    QTest::newRow("schema version as text") << with("schemaVersion", "1") << kDamaged;
    QTest::newRow("invalid plan") << with("plan", QJsonObject{{"periods", QJsonArray{}}}) << kDamaged;
}

void ScheduleStoreTest::refusesDocuments()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, error);

    TempRoot root;
    root.write(kFile, bytes);
    auto store = openStore(root.path());
    QVERIFY(!store->healthy());
    QCOMPARE(store->error(), error);
    QCOMPARE(store->status(), kFailureStatus);
    // A draft must not start on a refused document, since saving it would overwrite the file that
    // the error message says was kept.
    store->beginEditing();
    QVERIFY(!store->editing());
    QVERIFY(store->backupDocument().isEmpty());
    QCOMPARE(root.read(kFile), bytes);
}

void ScheduleStoreTest::readLimitBoundary()
{
    // At the limit the bytes are read (and refused as damaged); one byte more is not read at all.
    for (const qint64 size : {ScheduleStore::readLimit, ScheduleStore::readLimit + 1}) {
        TempRoot root;
        // Spaces alone are no JSON document, so reaching the parser yields the "damaged" message.
        // The other message at one byte more shows that the size was refused before parsing.
        const QByteArray bytes(size, ' ');
        root.write(kFile, bytes);
        auto store = openStore(root.path());
        QCOMPARE(store->error(), size == ScheduleStore::readLimit ? kDamaged : kUnreadable);
        QCOMPARE(root.read(kFile), bytes);
    }
}

void ScheduleStoreTest::refusesBadIdentityOrLinkedPaths_data()
{
    QTest::addColumn<QString>("profile");
    QTest::addColumn<QString>("pet");
    QTest::addColumn<QString>("link"); // "", "directory" or "document"

    QTest::newRow("empty profile") << "" << kPet << "";
    // The same UUID in another spelling is refused, as is the braced form below: identities are
    // accepted in one text form, not normalised.
    QTest::newRow("upper-case profile") << kProfile.toUpper() << kPet << "";
    QTest::newRow("braced pet") << kProfile << "{" + kPet + "}" << "";
    QTest::newRow("nil pet") << kProfile << "00000000-0000-0000-0000-000000000000" << "";
    QTest::newRow("directory is a link") << kProfile << kPet << "directory";
    QTest::newRow("document is a link") << kProfile << kPet << "document";
}

void ScheduleStoreTest::refusesBadIdentityOrLinkedPaths()
{
    QFETCH(QString, profile);
    QFETCH(QString, pet);
    QFETCH(QString, link);

    TempRoot root;
    // The link targets live outside `data`, so anything written through a link would show up here.
    const QString real = root.filePath("real");
    QVERIFY(QDir().mkpath(real));
    QString dir = root.filePath("data");
    if (link == QLatin1String("directory")) {
        QVERIFY(QFile::link(real, dir));
    } else {
        QVERIFY(QDir().mkpath(dir));
        if (link == QLatin1String("document")) {
            // The target holds a valid document for this very identity, so the refusal can't be
            // blamed on its content.
            root.write("real/" + kFile, kEmptyDocument);
            QVERIFY(QFile::link(real + "/" + kFile, dir + "/" + kFile));
        }
    }

    auto store = openStore(dir, nullptr, false, profile, pet);
    QVERIFY(!store->healthy());
    QCOMPARE(store->error(), kDirectoryOrIdentity);
    QCOMPARE(store->status(), kFailureStatus);
    // The absent lock file shows that identity and paths are checked before the store creates
    // anything.
    QVERIFY(!QFile::exists(dir + "/" + kFile + ".lock"));
    // Looks where a stray write would land in each case: in `data` for a bad identity, in the
    // target document for a linked file, and in the real directory for a linked one. QFile::exists
    // follows links, so the linked document needs its bytes compared instead.
    if (link.isEmpty())
        QVERIFY(!QFile::exists(dir + "/" + kFile));
    else if (link == QLatin1String("document"))
        QCOMPARE(root.read("real/" + kFile), kEmptyDocument);
    else
        QVERIFY(!QFile::exists(real + "/" + kFile));
}

void ScheduleStoreTest::lockHeldByAnotherProcess()
{
    TempRoot root;
    root.write(kFile, kEmptyDocument);
    // The lock file is named after the document with ".lock" added, and it has to be held before
    // the store opens. The document is valid, so the lock is the one reason left for a refusal.
    LockHolder holder(root.filePath(kFile + ".lock"));
    QVERIFY(holder.locked());

    auto store = openStore(root.path());
    QVERIFY(!store->healthy());
    QCOMPARE(store->error(), QStringLiteral("另一实例正在使用日程，未修改资料。"));
    QCOMPARE(store->status(), kFailureStatus);
    QCOMPARE(root.read(kFile), kEmptyDocument);
}

void ScheduleStoreTest::draftStaysOffDiskUntilSaved()
{
    TempRoot root;
    Clock clock;
    clock.now = QDateTime(QDate(2026, 12, 14), QTime(10, 0), QTimeZone("Europe/Berlin"));
    auto store = openStore(root.path(), &clock);
    QSignalSpy changed(store.get(), &ScheduleStore::changed);
    QSignalSpy draftChanged(store.get(), &ScheduleStore::draftChanged);

    store->beginEditing();
    QVERIFY(store->editing());
    // Beginning an edit emits both signals once, which is why later tests clear or create their
    // spies after beginEditing.
    QCOMPARE(draftChanged.count(), 1);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(store->draft(), SchedulePlan::emptyPlan().toVariantMap());

    QVERIFY(store->addPeriod("default", ""));
    const QVariantList periods = store->periods("default", "");
    QCOMPARE(periods.size(), 1);
    const QVariantMap added = periods.first().toMap();
    QCOMPARE(added.value("start").toInt(), 540);
    QCOMPARE(added.value("end").toInt(), 1080);
    QCOMPARE(added.value("enabled").toBool(), true);
    // The store generates the id of a new period, so the test checks its form and reads it back to
    // build the expected plan.
    QVERIFY(isUuidString(added.value("id").toString()));

    // 480 to 1020 is 08:00 to 17:00. The clock stands at 10:00, so after saving the text must say
    // seven hours.
    QVERIFY(store->updatePeriod("default", "", 0, 480, 1020, true));
    QVERIFY(store->setWeekday(7, true));
    QVERIFY(store->setWeekday(3, false));
    QCOMPARE(root.read(kFile), kEmptyDocument); // nothing written while editing
    QCOMPARE(store->status().value("state").toString(), QStringLiteral("unconfigured")); // committed plan only

    QVERIFY(store->saveDraft());
    QVERIFY(!store->editing());
    QVERIFY(store->draft().isEmpty());
    QCOMPARE(store->error(), QString());

    QJsonObject expected = SchedulePlan::emptyPlan();
    expected.insert("periods", QJsonArray{QJsonObject{{"id", added.value("id").toString()}, {"start", 480}, {"end", 1020}, {"enabled", true}}});
    // Starting from 2 to 6, day 7 is added and day 3 removed; the list has to come back in
    // ascending order.
    expected.insert("weekdays", QJsonArray{2, 4, 5, 6, 7});
    QCOMPARE(store->plan(), expected);
    QCOMPARE(root.read(kFile), localBytes(expected));
    QCOMPARE(store->revision(), sha256(localBytes(expected)));
    // No refresh was called: saving recomputes the status from the newly committed plan.
    QCOMPARE(store->status().value("state").toString(), QStringLiteral("working"));
    QCOMPARE(store->status().value("text").toString(), QStringLiteral("距离下班还有 7 小时"));

    // The saved plan survives a restart.
    store.reset();
    // The first store had to be destroyed before this line, because its lock would make a second
    // opening fail.
    auto reopened = openStore(root.path(), &clock);
    QVERIFY(reopened->healthy());
    QCOMPARE(reopened->plan(), expected);
}

void ScheduleStoreTest::saveClearsAnEarlierRefusal()
{
    TempRoot root;
    Clock clock;
    auto store = openStore(root.path(), &clock);
    store->beginEditing();
    // Weekly keys run from 1 to 7, so "0" is refused and leaves a message behind for the save to
    // clear.
    QVERIFY(!store->addPeriod("weekly", "0"));
    QCOMPARE(store->error(), kScopeInvalid);

    // The status stays "unconfigured", yet the cleared message must reach the panel.
    QSignalSpy changed(store.get(), &ScheduleStore::changed);
    // The draft is unchanged here, and saving it still succeeds. The cleared error alone is the
    // reason for the signal.
    QVERIFY(store->saveDraft());
    QCOMPARE(store->error(), QString());
    QCOMPARE(changed.count(), 1);

    // Without a message to clear and with the same status, a save emits no `changed`.
    store->beginEditing();
    // beginEditing has just emitted `changed` itself, and that must not be counted for the save.
    changed.clear();
    QVERIFY(store->saveDraft());
    QCOMPARE(changed.count(), 0);
}

void ScheduleStoreTest::weeklyEditCopiesInheritedPeriods()
{
    TempRoot root;
    QJsonObject plan = SchedulePlan::emptyPlan();
    plan.insert("periods", QJsonArray{period(1, 540, 720), period(2, 780, 1080)});
    root.write(kFile, localBytes(plan));
    auto store = openStore(root.path());
    QVERIFY(store->healthy());
    store->beginEditing();

    // Tuesday (3) inherits the default periods until one of them changes.
    QVERIFY(!store->hasOverride("weekly", "3"));
    QCOMPARE(store->periods("weekly", "3").size(), 2);
    // Index 1 is the second inherited period. Both are copied into the Tuesday override before the
    // second one is shortened from 1080 to 960, so the first isn't lost.
    QVERIFY(store->updatePeriod("weekly", "3", 1, 780, 960, true));
    QVERIFY(store->hasOverride("weekly", "3"));
    const QJsonObject weekly = QJsonObject::fromVariantMap(store->draft()).value("weeklyOverrides").toObject();
    // The copies keep their ids, so an id can occur both in the default list and in an override.
    QCOMPARE(weekly.value("3").toArray(), (QJsonArray{period(1, 540, 720), period(2, 780, 960)}));
    QCOMPARE(store->periods("default", "").size(), 2);

    // A cleared weekday keeps its override; inherit removes it.
    QVERIFY(store->setWeekday(3, false));
    QVERIFY(store->hasOverride("weekly", "3"));
    QVERIFY(store->inherit("weekly", "3"));
    QVERIFY(!store->hasOverride("weekly", "3"));
    QCOMPARE(store->periods("weekly", "3").size(), 0); // unlisted now, nothing inherited

    // Inherit with nothing to remove still succeeds and signals.
    QSignalSpy changed(store.get(), &ScheduleStore::changed);
    QSignalSpy draftChanged(store.get(), &ScheduleStore::draftChanged);
    QVERIFY(store->inherit("date", "2026-12-24"));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(draftChanged.count(), 1);

    // Rest on a date stores an empty override; removing the last period of a date does the same.
    QVERIFY(store->setRest("date", "2026-12-24"));
    // periods() is empty for a day off and for a day with nothing to inherit alike; hasOverride
    // tells an explicit rest from the latter.
    QVERIFY(store->hasOverride("date", "2026-12-24"));
    QCOMPARE(store->periods("date", "2026-12-24"), QVariantList());
    QVERIFY(store->removePeriod("date", "2026-12-25", 0)); // a Friday: inherits two, keeps one
    QCOMPARE(store->periods("date", "2026-12-25").size(), 1);
    // Removal works on a copy of the inherited list: index 0 goes, and the survivor must be the
    // second period, not a new one.
    QCOMPARE(store->periods("date", "2026-12-25").first().toMap().value("id").toString(), id(2));
}

void ScheduleStoreTest::refusedDraftChangesKeepTheDraft_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("error");

    // Refusals fall into two groups: bad times get the draft message, while a bad scope or key
    // gets the scope message.
    QTest::newRow("start equals end") << "same" << kDraftInvalid;
    // The end used is 1440, which is 24 * 60 and so the first minute beyond the day.
    QTest::newRow("end past the day") << "late" << kDraftInvalid;
    QTest::newRow("negative start") << "negative" << kDraftInvalid;
    QTest::newRow("add with bad weekday key") << "addWeekly8" << kScopeInvalid;
    QTest::newRow("add with unpadded date") << "addBadDate" << kScopeInvalid;
    QTest::newRow("rest with unknown scope") << "restMonthly" << kScopeInvalid;
    // The default scope covers all weekdays and takes an empty key; a key given with it is an
    // error and isn't ignored.
    QTest::newRow("rest default with a key") << "restDefaultKey" << kScopeInvalid;
}

void ScheduleStoreTest::refusedDraftChangesKeepTheDraft()
{
    QFETCH(QString, operation);
    QFETCH(QString, error);

    TempRoot root;
    auto store = editingStore(root, workdayPlan());
    const QVariantMap before = store->draft();
    QSignalSpy changed(store.get(), &ScheduleStore::changed);
    QSignalSpy draftChanged(store.get(), &ScheduleStore::draftChanged);

    // Starts as true so that an operation name without a matching branch fails the check below
    // instead of passing as a refusal.
    bool result = true;
    if (operation == QLatin1String("same"))
        result = store->updatePeriod("default", "", 0, 600, 600, true);
    else if (operation == QLatin1String("late"))
        result = store->updatePeriod("default", "", 0, 600, 1440, true);
    else if (operation == QLatin1String("negative"))
        result = store->updatePeriod("weekly", "2", 0, -1, 600, true);
    else if (operation == QLatin1String("addWeekly8"))
        result = store->addPeriod("weekly", "8");
    else if (operation == QLatin1String("addBadDate"))
        result = store->addPeriod("date", "2026-1-5");
    else if (operation == QLatin1String("restMonthly"))
        result = store->setRest("monthly", "1");
    else if (operation == QLatin1String("restDefaultKey"))
        result = store->setRest("default", "1");

    QVERIFY(!result);
    QVERIFY(store->healthy());
    QVERIFY(store->editing());
    QCOMPARE(store->error(), error);
    // The "negative" row edits a weekday without an override. An equal draft proves that no
    // inherited periods were left behind as a copy when the change was refused.
    QCOMPARE(store->draft(), before);
    // A refusal signals just like a change, so that listeners learn about the new message.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(draftChanged.count(), 1);

    // The next good change clears the message.
    QVERIFY(store->addPeriod("weekly", "4"));
    QCOMPARE(store->error(), QString());
}

void ScheduleStoreTest::operationsOutsideEditingAreSilent()
{
    TempRoot root;
    auto store = openStore(root.path());
    QSignalSpy changed(store.get(), &ScheduleStore::changed);

    // Without a draft these calls return false and leave neither a message nor a signal.
    QVERIFY(!store->setWeekday(1, true));
    QVERIFY(!store->updatePeriod("default", "", 0, 60, 120, true));
    QVERIFY(!store->removePeriod("default", "", 0));
    QVERIFY(!store->inherit("weekly", "1"));
    QCOMPARE(store->periods("default", ""), QVariantList());
    QVERIFY(!store->hasOverride("weekly", "1"));
    QCOMPARE(changed.count(), 0);
    QCOMPARE(store->error(), QString());

    store->beginEditing();
    changed.clear();
    QVERIFY(!store->setWeekday(0, true));
    QVERIFY(!store->setWeekday(8, true));
    QVERIFY(!store->updatePeriod("default", "", 0, 60, 120, true)); // empty list: no index 0
    QVERIFY(!store->removePeriod("weekly", "2", -1));
    // The default list has nothing above it to inherit from, so this is false even while editing.
    // A valid weekday or date succeeds even without an override.
    QVERIFY(!store->inherit("default", ""));
    QVERIFY(!store->inherit("weekly", "9"));
    QVERIFY(!store->hasOverride("default", ""));
    QCOMPARE(store->periods("weekly", "0"), QVariantList());
    QCOMPARE(changed.count(), 0);
    QCOMPARE(store->error(), QString());

    // Not editing: the operations that reject say so.
    store->cancelEditing();
    // The scope and key are valid; the scope message here stands for the missing draft.
    QVERIFY(!store->addPeriod("default", ""));
    QCOMPARE(store->error(), kScopeInvalid);
    QVERIFY(!store->saveDraft());
    QCOMPARE(store->error(), kDraftStale);
    // Likewise, a valid one-day range gets the range message because no draft is open.
    QVERIFY(!store->applyDateRange("2026-12-14", "2026-12-14", "2026-12-14"));
    QCOMPARE(store->error(), kRangeInvalid);
    QVERIFY(store->healthy());
    QCOMPARE(root.read(kFile), kEmptyDocument);
}

void ScheduleStoreTest::cancelEditingKeepsTheError()
{
    TempRoot root;
    auto store = openStore(root.path());
    QSignalSpy draftChanged(store.get(), &ScheduleStore::draftChanged);
    store->cancelEditing(); // not editing: still signals
    QCOMPARE(draftChanged.count(), 1);

    store->beginEditing();
    // Index 5 doesn't exist, so the call fails without a message; the error checked below comes
    // from the addPeriod that follows.
    QVERIFY(!store->updatePeriod("weekly", "2", 5, 0, 60, true));
    QVERIFY(!store->addPeriod("weekly", "x"));
    store->cancelEditing();
    QVERIFY(!store->editing());
    QVERIFY(store->draft().isEmpty());
    QCOMPARE(store->error(), kScopeInvalid);
    // The message outlives the cancelled draft and is cleared when the next one begins.
    store->beginEditing();
    QCOMPARE(store->error(), QString());
}

void ScheduleStoreTest::applyDateRange_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("last");
    QTest::addColumn<int>("dates"); // -1: refused

    QTest::newRow("one date") << "2027-01-10" << "2027-01-10" << 1;
    // Both ends count, so 364 days apart means 365 dates, the longest range accepted. One day more
    // is refused.
    QTest::newRow("364 days apart") << "2027-01-01" << "2027-12-31" << 365;
    QTest::newRow("365 days apart") << "2027-01-01" << "2028-01-01" << -1;
    // In a leap year 30 December is day 365, so the limit is counted in days and not in calendar
    // years.
    QTest::newRow("leap year, 364 days apart") << "2028-01-01" << "2028-12-30" << 365;
    QTest::newRow("reversed") << "2027-01-11" << "2027-01-10" << -1;
    QTest::newRow("bad first date") << "2027-02-30" << "2027-03-01" << -1;
    QTest::newRow("bad last date") << "2027-01-01" << "2027/01/02" << -1;
}

void ScheduleStoreTest::applyDateRange()
{
    QFETCH(QString, first);
    QFETCH(QString, last);
    QFETCH(int, dates);

    TempRoot root;
    QJsonObject plan = workdayPlan();
    // The first override supplies the periods to copy. The second is a rest day that lies inside
    // some ranges, where it must be overwritten, and outside others, where it must stay.
    plan.insert("dateOverrides", QJsonObject{{"2026-12-19", QJsonArray{period(7, 600, 660)}}, {"2027-01-10", QJsonArray{}}});
    auto store = editingStore(root, plan);
    const QVariantMap before = store->draft();

    // The source is a Saturday with its own date override.
    const bool applied = store->applyDateRange("2026-12-19", first, last);
    QCOMPARE(applied, dates > 0);
    const QJsonObject dated = QJsonObject::fromVariantMap(store->draft()).value("dateOverrides").toObject();
    // A refused range must leave the whole draft as it was, not a part of the dates filled in.
    if (dates < 0) {
        QCOMPARE(store->error(), kRangeInvalid);
        QCOMPARE(store->draft(), before);
        return;
    }
    const QDate from = SchedulePlan::parseDateText(first);
    const QDate to = SchedulePlan::parseDateText(last);
    // Checks the row's own count against its dates before it is used for the size comparison
    // below.
    QCOMPARE(from.daysTo(to) + 1, qint64(dates));
    for (QDate day = from; day <= to; day = day.addDays(1))
        QCOMPARE(dated.value(day.toString(Qt::ISODate)).toArray(), QJsonArray{period(7, 600, 660)});
    // Nothing outside the range changed.
    int untouched = 0;
    for (const QString &key : plan.value("dateOverrides").toObject().keys()) {
        const QDate day = SchedulePlan::parseDateText(key);
        if (day < from || day > to) {
            QCOMPARE(dated.value(key), plan.value("dateOverrides").toObject().value(key));
            ++untouched;
        }
    }
    // Catches stray dates that the loops above wouldn't visit. For the 2028 row both old overrides
    // lie outside the range, giving 365 + 2 = 367 entries.
    QCOMPARE(dated.size(), dates + untouched);
}

void ScheduleStoreTest::applyDateRangeCopiesRestDays()
{
    TempRoot root;
    auto store = editingStore(root, workdayPlan());

    // 2026-12-20 is a Sunday, not listed: a rest day, copied onto a working week.
    QVERIFY(store->applyDateRange("2026-12-20", "2026-12-21", "2026-12-25"));
    const QJsonObject dated = QJsonObject::fromVariantMap(store->draft()).value("dateOverrides").toObject();
    // The source date is missing from the keys: copying from a day doesn't give that day an
    // override.
    QCOMPARE(dated.keys(), (QStringList{"2026-12-21", "2026-12-22", "2026-12-23", "2026-12-24", "2026-12-25"}));
    for (const QJsonValue &list : dated)
        QCOMPARE(list.toArray(), QJsonArray());

    // A weekday with a listed default resolves to the default periods (same ids).
    QVERIFY(store->applyDateRange("2026-12-28", "2027-01-02", "2027-01-02"));
    QCOMPARE(store->periods("date", "2027-01-02").size(), 1);
    QCOMPARE(store->periods("date", "2027-01-02").first().toMap().value("id").toString(), id(1));
}

void ScheduleStoreTest::applyDateRangeOverTheLimitChangesNothing()
{
    TempRoot root;
    QJsonObject plan = SchedulePlan::emptyPlan();
    QJsonObject dated;
    // 3500 consecutive days from 2020-01-01 end on 2029-07-31. None of them falls in 2030, so all
    // the dates applied below are new entries.
    for (int i = 0; i < 3500; ++i)
        dated.insert(QDate(2020, 1, 1).addDays(i).toString(Qt::ISODate), QJsonArray{});
    plan.insert("dateOverrides", dated);
    root.write(kFile, localBytes(plan));
    auto store = openStore(root.path());
    QVERIFY(store->healthy());
    store->beginEditing();
    const QVariantMap before = store->draft();

    // 3500 + 160 = 3660 fits; 3500 + 161 does not, and nothing of it is kept.
    QVERIFY(!store->applyDateRange("2030-01-01", "2030-01-01", "2030-06-10"));
    QCOMPARE(store->error(), kDraftInvalid);
    QCOMPARE(store->draft(), before);
    QVERIFY(store->applyDateRange("2030-01-01", "2030-01-01", "2030-06-09"));
    QCOMPARE(QJsonObject::fromVariantMap(store->draft()).value("dateOverrides").toObject().size(), 3660);
}

void ScheduleStoreTest::saveRefusedAfterOutsideChange_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("rewritten") << "rewritten";
    QTest::newRow("deleted") << "deleted";
    QTest::newRow("grown past the limit") << "grown";
}

void ScheduleStoreTest::saveRefusedAfterOutsideChange()
{
    QFETCH(QString, change);

    TempRoot root;
    auto store = openStore(root.path());
    store->beginEditing();
    QVERIFY(store->addPeriod("default", ""));

    // Stays empty for the "deleted" case, where the file's absence is checked instead.
    QByteArray outside;
    if (change == QLatin1String("rewritten")) {
        QJsonObject sundays = SchedulePlan::emptyPlan();
        // A valid document of the same identity, so the save is refused because the bytes changed
        // and not because they are damaged.
        sundays.insert("weekdays", QJsonArray{1});
        outside = localBytes(sundays);
        root.write(kFile, outside);
    } else if (change == QLatin1String("deleted")) {
        QVERIFY(QFile::remove(root.filePath(kFile)));
    } else {
        outside = QByteArray(ScheduleStore::readLimit + 1, ' ');
        root.write(kFile, outside);
    }
    // Created after the edit, so that it counts just the one signal from the draft being dropped.
    QSignalSpy draftChanged(store.get(), &ScheduleStore::draftChanged);

    // Unlike a refused draft change, which keeps the session going, this failure makes the store
    // unhealthy and discards the draft.
    QVERIFY(!store->saveDraft());
    QVERIFY(!store->healthy());
    QCOMPARE(store->error(), kModifiedOutside);
    QVERIFY(!store->editing());
    QVERIFY(store->draft().isEmpty());
    QCOMPARE(draftChanged.count(), 1);
    QCOMPARE(store->status(), kFailureStatus);
    // A deleted document must not be created again by the failed save.
    if (change == QLatin1String("deleted"))
        QVERIFY(!QFile::exists(root.filePath(kFile)));
    else
        QCOMPARE(root.read(kFile), outside);

    // A failed store stays failed and writes nothing more.
    store->beginEditing();
    QVERIFY(!store->editing());
    QVERIFY(!store->saveDraft());
    QVERIFY(!QFile::exists(root.filePath(kFile)) || root.read(kFile) == outside);
}

void ScheduleStoreTest::saveRefusedWhenDirectoryBecomesLink()
{
    TempRoot root;
    const QString dir = root.filePath("data");
    auto store = openStore(dir);
    QVERIFY(store->healthy());
    store->beginEditing();
    QVERIFY(store->addPeriod("default", ""));

    // After the move and the link, the old path still leads to the same unchanged bytes. A
    // comparison of contents would find nothing wrong, so the path itself has to be checked again
    // at save time.
    QVERIFY(QDir().rename(dir, root.filePath("moved")));
    QVERIFY(QFile::link(root.filePath("moved"), dir));
    QVERIFY(!store->saveDraft());
    QCOMPARE(store->error(), kNotWritable);
    QCOMPARE(root.read("moved/" + kFile), kEmptyDocument);
}

void ScheduleStoreTest::invalidateEndsTheSession()
{
    TempRoot root;
    const QString lockPath = root.filePath(kFile + ".lock");
    auto store = openStore(root.path());
    QVERIFY(store->healthy());
    // Establishes that the open store holds the lock; without this the later check that it is free
    // would prove nothing.
    QVERIFY(!anotherProcessCanLock(lockPath));
    const QByteArray revision = store->revision();

    store->beginEditing();
    QVERIFY(store->addPeriod("default", ""));
    QSignalSpy changed(store.get(), &ScheduleStore::changed);
    QSignalSpy draftChanged(store.get(), &ScheduleStore::draftChanged);
    store->invalidate();
    QVERIFY(!store->healthy());
    QCOMPARE(store->error(), kSessionEnded);
    QCOMPARE(store->status(), kFailureStatus);
    QVERIFY(!store->editing());
    QVERIFY(store->draft().isEmpty());
    // The plan falls back to the empty one while the revision stays at the last known value, so
    // the two no longer describe the same document after the session ends.
    QCOMPARE(store->plan(), SchedulePlan::emptyPlan());
    QCOMPARE(store->revision(), revision);
    QVERIFY(store->backupDocument().isEmpty());
    QCOMPARE(changed.count(), 1);
    QCOMPARE(draftChanged.count(), 1);

    // Another process can take the schedule now; this session can change nothing.
    QVERIFY(anotherProcessCanLock(lockPath));
    store->beginEditing();
    QVERIFY(!store->editing());
    QVERIFY(!store->addPeriod("default", ""));
    QCOMPARE(store->error(), kScopeInvalid);
    QVERIFY(!store->saveDraft());
    QCOMPARE(store->error(), kDraftStale);
    // A refresh must not compute a fresh status for an ended session, which would make it look
    // usable again.
    store->refresh();
    QCOMPARE(store->status(), kFailureStatus);
    QVERIFY(!store->healthy());
    QCOMPARE(root.read(kFile), kEmptyDocument);
}

void ScheduleStoreTest::statusRefreshFollowsTheClock()
{
    TempRoot root;
    QJsonObject plan = SchedulePlan::emptyPlan();
    // 540 to 720 is 09:00 to 12:00 and 840 to 1080 is 14:00 to 18:00, with a break between them.
    plan.insert("periods", QJsonArray{period(1, 540, 720), period(2, 840, 1080)});
    root.write(kFile, localBytes(plan));
    Clock clock;
    auto store = openStore(root.path(), &clock);
    QCOMPARE(store->status().value("kind").toString(), QStringLiteral("morning"));
    QSignalSpy changed(store.get(), &ScheduleStore::changed);

    struct Step {
        QTime time;
        const char *text;
        // The count is cumulative, so a step that repeats the previous number expects no signal.
        int emitted; // total so far
    };
    // The countdown runs to the end of the current period: at 09:00 it is three hours to 12:00,
    // not nine to 18:00. Started minutes count in full, so 2:59:30 left at 09:00:30 still reads as
    // three hours. Ends are exclusive: at 12:00 the break has begun, and at 18:00 the day is over.
    const Step steps[] = {
        {QTime(8, 30), "准备好了再出发，塔森陪着你。", 0}, // same status: nothing emitted
        {QTime(9, 0), "距离下班还有 3 小时", 1},
        {QTime(9, 0, 30), "距离下班还有 3 小时", 1},
        {QTime(9, 1), "距离下班还有 2 小时 59 分钟", 2},
        {QTime(12, 0), "休息时间，伸个懒腰吧。", 3},
        {QTime(18, 0), "下班了，一起放松一下。", 4},
    };
    for (const Step &step : steps) {
        clock.now = QDateTime(QDate(2026, 12, 14), step.time, QTimeZone("Europe/Berlin"));
        store->refresh();
        QCOMPARE(store->status().value("text").toString(), QString::fromUtf8(step.text));
        QCOMPARE(changed.count(), step.emitted);
    }
    // A new day changes `today` and the daily text.
    clock.now = QDateTime(QDate(2026, 12, 15), QTime(19, 0), QTimeZone("Europe/Berlin"));
    store->refresh();
    // 19:00 on Tuesday is after the last period, as 18:00 was on Monday, so the different text
    // comes from the new date.
    QCOMPARE(store->status().value("today").toString(), QStringLiteral("2026-12-15"));
    QCOMPARE(store->status().value("text").toString(), QStringLiteral("今天的工作结束啦。"));

    // An invalid clock reading is reported, not hidden.
    clock.now = QDateTime();
    store->refresh();
    QCOMPARE(store->status(), (QVariantMap{{"state", "unavailable"}, {"text", "暂时无法计算日程"}}));
}

void ScheduleStoreTest::timerRunsOnlyWhileHealthy()
{
    TempRoot root;
    Clock clock;
    auto quiet = openStore(root.filePath("a"), &clock, false);
    // The timer is a child object of the store, so findChild reaches it without an accessor. It
    // exists even when it isn't started, which is why activity is checked separately from
    // presence.
    QTimer *quietTimer = quiet->findChild<QTimer *>();
    QVERIFY(quietTimer);
    QVERIFY(!quietTimer->isActive());

    auto ticking = openStore(root.filePath("b"), &clock, true);
    QTimer *timer = ticking->findChild<QTimer *>();
    QVERIFY(timer);
    QVERIFY(timer->isActive());
    QCOMPARE(timer->interval(), ScheduleStore::refreshIntervalMs);
    // Ending the session has to stop the timer even though the store object lives on.
    ticking->invalidate();
    QVERIFY(!timer->isActive());

    root.write("c/" + kFile, "broken");
    auto failed = openStore(root.filePath("c"), &clock, true);
    // The timer was asked for here, but the content isn't JSON and opening failed, so it must stay
    // idle.
    QVERIFY(!failed->findChild<QTimer *>()->isActive());
}

void ScheduleStoreTest::backupCodecs_data()
{
    QTest::addColumn<QJsonObject>("backup");
    QTest::addColumn<bool>("valid");

    QJsonObject plan = SchedulePlan::emptyPlan();
    plan.insert("periods", QJsonArray{period(1, 1320, 360)});
    QJsonObject badPlan = plan;
    // Weekday 0 is below the range of 1 to 7; the rest of the plan stays valid, so this one entry
    // decides the result.
    badPlan.insert("weekdays", QJsonArray{0});

    QTest::newRow("valid") << QJsonObject{{"schemaVersion", 1}, {"plan", plan}} << true;
    QTest::newRow("version 2") << QJsonObject{{"schemaVersion", 2}, {"plan", plan}} << false;
    QTest::newRow("version as text") << QJsonObject{{"schemaVersion", "1"}, {"plan", plan}} << false;
    // A check that cut the number down to an integer would read 1 and accept it.
    QTest::newRow("version 1.5") << QJsonObject{{"schemaVersion", 1.5}, {"plan", plan}} << false;
    QTest::newRow("no plan") << QJsonObject{{"schemaVersion", 1}} << false;
    QTest::newRow("invalid plan") << QJsonObject{{"schemaVersion", 1}, {"plan", badPlan}} << false;
    QTest::newRow("plan not an object") << QJsonObject{{"schemaVersion", 1}, {"plan", QJsonArray{}}} << false;
    // A backup holds its version and plan and nothing else; identity is supplied when it is
    // restored.
    QTest::newRow("extra key") << QJsonObject{{"schemaVersion", 1}, {"plan", plan}, {"profileID", kProfile}} << false;
}

void ScheduleStoreTest::backupCodecs()
{
    QFETCH(QJsonObject, backup);
    QFETCH(bool, valid);

    QCOMPARE(ScheduleStore::validateBackupDocument(backup), valid);
    // An unusable backup yields an empty object, so callers can test isEmpty() instead of a
    // separate error.
    const QJsonObject local = ScheduleStore::localDocumentForBackup(backup, kProfile, kPet);
    QCOMPARE(local.isEmpty(), !valid);
    if (!valid)
        return;
    // QJsonObject returns its keys sorted, so the expected list has to be in that order.
    QCOMPARE(local.keys(), (QStringList{"petInstanceID", "plan", "product", "profileID", "schemaVersion", "scope"}));
    QVERIFY(ScheduleStore::validateLocalDocument(local, kProfile, kPet));
    QVERIFY(!ScheduleStore::validateLocalDocument(local, kOther, kPet));
    QVERIFY(!ScheduleStore::validateLocalDocument(local, kProfile, kOther));
    // The converter checks the identities as well as the backup: a good backup with an empty
    // profile or an upper-case pet still gives nothing.
    QVERIFY(ScheduleStore::localDocumentForBackup(backup, QString(), kPet).isEmpty());
    QVERIFY(ScheduleStore::localDocumentForBackup(backup, kProfile, kPet.toUpper()).isEmpty());
    // The set of keys is exact in both directions: one too many fails here, and one too few fails
    // below.
    QJsonObject extended = local;
    extended.insert("revision", "x");
    QVERIFY(!ScheduleStore::validateLocalDocument(extended, kProfile, kPet));
    QJsonObject withoutScope = local;
    withoutScope.remove("scope");
    QVERIFY(!ScheduleStore::validateLocalDocument(withoutScope, kProfile, kPet));
}

void ScheduleStoreTest::backupRoundTripToAnotherIdentity()
{
    TempRoot root;
    Clock clock;
    auto store = openStore(root.filePath("one"), &clock);
    store->beginEditing();
    // Gives the backup a Sunday override although Sunday isn't a listed weekday.
    QVERIFY(store->addPeriod("weekly", "1"));
    // The source Monday has no periods, so the three dates become rest days. The backup then
    // carries both kinds of override.
    QVERIFY(store->applyDateRange("2026-12-14", "2026-12-24", "2026-12-26"));
    QVERIFY(store->saveDraft());
    const QJsonObject backup = store->backupDocument();
    // Neither identity appears in the backup, and that is what allows it to be restored under
    // another profile.
    QCOMPARE(backup.keys(), (QStringList{"plan", "schemaVersion"}));
    QCOMPARE(backup.value("plan").toObject(), store->plan());
    QVERIFY(ScheduleStore::validateBackupDocument(backup));

    // Restored under another identity, the document opens there as its own.
    const QJsonObject local = ScheduleStore::localDocumentForBackup(backup, kOther, kPet);
    QVERIFY(ScheduleStore::validateLocalDocument(local, kOther, kPet));
    root.write("two/" + kFile, QJsonDocument(local).toJson(QJsonDocument::Compact));
    auto restored = openStore(root.filePath("two"), &clock, false, kOther, kPet);
    QVERIFY(restored->healthy());
    QCOMPARE(restored->plan(), store->plan());
    QCOMPARE(restored->backupDocument(), backup);
    // The same bytes are not the first identity's document.
    root.write("three/" + kFile, QJsonDocument(local).toJson(QJsonDocument::Compact));
    QCOMPARE(openStore(root.filePath("three"), &clock)->error(), kDamaged);
}

// The exit code answers for the helper modes: a probe returns 0 if it got the lock and 1 if not,
// and a holder returns 2 on failure. In a normal run it is the result of qExec, where 0 means that
// no test failed.
int main(int argc, char **argv)
{
    // Helper modes: this executable doubles as the other process that holds or probes a lock.
    if (argc == 3 && (std::strcmp(argv[1], "--hold-lock") == 0 || std::strcmp(argv[1], "--try-lock") == 0)) {
        QCoreApplication app(argc, argv);
        QLockFile lock(QString::fromLocal8Bit(argv[2]));
        // Zero switches off the age limit, so a lock isn't treated as stale just because it has
        // been held for a while.
        lock.setStaleLockTime(0);
        // Doesn't wait, so the answer describes the lock at this moment.
        const bool locked = lock.tryLock(0);
        if (std::strcmp(argv[1], "--try-lock") == 0)
            return locked ? 0 : 1;
        if (!locked)
            return 2;
        // endl flushes. Standard output is a pipe here, and an unflushed line would keep
        // LockHolder waiting until its time limit.
        std::cout << "locked" << std::endl;
        std::string line;
        // Blocks until the parent closes the pipe. That also happens when the parent dies, so a
        // helper doesn't keep the lock for good.
        while (std::getline(std::cin, line)) {
        }
        return 0;
    }
    QCoreApplication app(argc, argv);
    ScheduleStoreTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_schedule_store.moc"
