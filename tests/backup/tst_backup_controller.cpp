/*
 * Drives a backup controller over a real profile directory and checks what it tells the user, what
 * its preview holds and what ends up on disk. Each test starts from a filled profile, a backup
 * exported from it and a farm changed afterwards; the main one then walks from choosing a source
 * through preview and confirm to the saved intent, with a table row disturbing one point on the
 * way. Time and availability come from the profile fixture, so tests move its clock or clear its
 * ready flag instead of waiting. Preview comes before confirm, because confirm takes the token
 * that the preview issued.
 */
#include "BackupController.h"

#include "BackupPrimitives.h"
#include "BackupProfile.h"
#include "TempRoot.h"

#include <QtTest>

#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QSignalSpy>

#include <memory>

#include <sys/stat.h>

using namespace TamselBackup;
using BackupFixtures::Profile;

namespace {

using BackupFixtures::kStart;

// These texts are compared whole, so rewording one in the controller must be matched here. They
// also tell refusals apart: a test that expects one refusal fails when another check refuses
// first.
const QString kPreviewed = QStringLiteral("预览尚未修改存档。确认后退出塔森，下次启动先完成整份恢复。");
const QString kPrepareExpired = QStringLiteral("预览已过期，请重新选择备份。");
const QString kConfirmExpired = QStringLiteral("确认已过期，请重新预览。");
// Expected when the source gives other bytes at confirm than it gave at the preview; a change in
// the profile's own stores has the separate text below.
const QString kSourceChanged = QStringLiteral("来源、会话或有效期已变化，存档未修改。");
const QString kStoresChanged = QStringLiteral("本地数据或编辑状态已改变，请重新预览。");
const QString kQueued = QStringLiteral("恢复计划已保存。塔森将退出，下次启动应用这份备份。");
const QString kOtherProfile = QStringLiteral("这份备份属于另一个游客档案。请选择“复制到当前档案”，当前身份会保留。");
const QString kCannotPreview = QStringLiteral("当前无法预览恢复。");
const QString kExported = QStringLiteral("本地备份已保存。文件目标需在恢复后重新选择；未包含剪贴板、凭据或系统授权。");
const QString kNotSafe = QStringLiteral("请先结束呼吸练习，并确认本地存档可用。");
const QString kNoPrevious = QStringLiteral("没有可切回的备份。");

// Permission bits including setuid, setgid and sticky, without the file type, so a comparison with
// 0600 is exact. A failed stat gives 0, which makes that comparison fail for a missing file.
mode_t modeOf(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Bytes that do not parse to a JSON object give an empty object; lookups in it return empty
// strings, so the comparison that follows fails with a readable message.
QJsonObject readJson(const QString &path)
{
    return QJsonDocument::fromJson(readFile(path, MaxDocumentBytes)).object();
}

// What a case does at each point of the road from choosing a file to the intent.
struct Steps {
    // Instead of the chosen path: what the open dialog does while it is "open".
    std::function<QString(Profile &, std::unique_ptr<Controller> &, const QString &path)> chooser;
    // Spent once, by the preview's read.
    qint64 readTakesMs = 0;                       // the clock moves while the source is read
    std::function<void(Profile &)> beforeConfirm; // between the preview and the confirm
    // Zero leaves the clock where the earlier steps put it.
    qint64 confirmAfterMs = 0;                    // the clock at confirm, from the start of the read
    // Counted from 1 at the moment confirm is called; zero turns the jump off.
    int expireAtConfirmRead = 0;                  // the confirm's n-th clock read sees the expiry
};

} // namespace

// The test table stores Steps through Qt's meta-type system. The macro specialises a template at
// global scope, so it has to stand after the unnamed namespace has closed.
Q_DECLARE_METATYPE(Steps)

class BackupControllerTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs init and cleanup around every row of a data-driven test as well, so no row sees
    // files or clock changes left by the one before.
    void init();
    void cleanup();
    void roadToTheIntent_data();
    void roadToTheIntent();
    void previewSummary();
    void anotherProfile();
    void queuedRefusesEverything();
    void previousSnapshot();
    void exportWritesOnlyTheChosenFile();
    void exportRefusals();
    void unavailableRefusesSilently();
    void defaultDialogs();
    void defaultExportPath();

private:
    // Declared ahead of the profile: members are destroyed in reverse order, so the profile goes
    // before its directory even without cleanup.
    std::unique_ptr<TestSupport::TempRoot> m_root;
    std::unique_ptr<Profile> m_profile;
    QString m_backup; // an export of the profile as it was before the case changed it
};

// The order matters: the stores are filled, then exported, then the farm is changed. Exporting
// last would make the backup equal to the live state, and writing a second export over it would no
// longer have to change its bytes.
void BackupControllerTest::init()
{
    m_root = std::make_unique<TestSupport::TempRoot>();
    m_profile = std::make_unique<Profile>(m_root->filePath(QStringLiteral("profile")));
    QVERIFY(m_profile->session->ready());
    QVERIFY(m_profile->fill());
    // A sibling of the profile directory, since an export into the profile itself is refused, and
    // created here because an export into a missing folder fails.
    QDir().mkpath(m_root->filePath(QStringLiteral("out")));
    m_backup = m_root->filePath(QStringLiteral("out/backup.json"));
    QVERIFY(m_profile->exportTo(m_backup));
    QVERIFY(m_profile->farm->loosen(1)); // the live farm now differs from the backup
}

void BackupControllerTest::cleanup()
{
    m_profile.reset(); // the stores release their locks before their directory goes
    m_root.reset();
}

// One row per disturbance. The columns give the expected outcome of the preview and then of the
// confirm; a row whose preview fails repeats the same text in both message columns, because the
// road ends there and the final message is checked at once.
void BackupControllerTest::roadToTheIntent_data()
{
    QTest::addColumn<Steps>("steps");
    QTest::addColumn<bool>("previewed");
    QTest::addColumn<QString>("previewMessage");
    QTest::addColumn<bool>("queued");
    QTest::addColumn<QString>("finalMessage");

    QTest::newRow("plain") << Steps {} << true << kPreviewed << true << kQueued;
    // The window is 120000 ms and its end is excluded. Here the read moves the clock from kStart
    // to kStart + 119999, so the preview opens, and the confirm, made at that same reading, still
    // has one millisecond left.
    QTest::newRow("prepare takes 119999 ms") << Steps { {}, 119999 } << true << kPreviewed << true << kQueued;
    // One millisecond more puts the end of the read exactly on the expiry, so no preview is opened
    // although the source itself was readable.
    QTest::newRow("prepare takes 120000 ms") << Steps { {}, 120000 } << false << kPrepareExpired << false
                                             << kPrepareExpired;
    // The same boundary seen from the confirm: the read takes no time and the clock is set to
    // kStart + 119999 afterwards.
    QTest::newRow("confirm at expiry - 1") << Steps { {}, 0, {}, 119999 } << true << kPreviewed << true << kQueued;
    QTest::newRow("confirm at expiry") << Steps { {}, 0, {}, 120000 } << true << kPreviewed << false
                                       << kConfirmExpired;
    // The dialog runs before the window opens: neither the clock nor a store saved meanwhile matters.
    QTest::newRow("chooser advances the clock")
        << Steps { [](Profile &p, auto &, const QString &path) { p.now += 600000; return path; } } << true
        << kPreviewed << true << kQueued;
    // If the save fails, the lambda returns an empty path, which counts as a cancel and fails the
    // row instead of letting it pass without its disturbance.
    QTest::newRow("chooser saves a store")
        << Steps { [](Profile &p, auto &, const QString &path) { return p.farm->loosen(2) ? path : QString(); } }
        << true << kPreviewed << true << kQueued;
    // An empty path means the user closed the dialog. That is no error, so the message stays
    // empty.
    QTest::newRow("chooser cancels") << Steps { [](Profile &, auto &, const QString &) { return QString(); } }
                                     << false << QString() << false << QString();
    // The controller is destroyed while its own chooseRestore is still on the stack. After the
    // dialog returns, that method must notice this before it touches a member, and must report
    // false even though a valid path came back.
    QTest::newRow("chooser deletes the controller")
        << Steps { [](Profile &, std::unique_ptr<Controller> &c, const QString &path) { c.reset(); return path; } }
        << false << QString() << false << QString();
    // Exports again over the same path; the farm has changed since the first export, so the bytes
    // differ from the previewed ones. The lambda reaches m_backup through this because the table
    // is built before init runs, when the path is still empty.
    QTest::newRow("source edited before confirm")
        << Steps { {}, 0, [this](Profile &p) { QVERIFY(p.exportTo(m_backup)); } } << true << kPreviewed << false
        << kSourceChanged;
    // Changes a revision after the preview recorded it, so the confirm would replace data that the
    // user did not see compared.
    QTest::newRow("store saved mid-preview") << Steps { {}, 0, [](Profile &p) { QVERIFY(p.farm->loosen(3)); } }
                                             << true << kPreviewed << false << kStoresChanged;
    // A refresh without new content must not cost the user the preview: what counts is whether the
    // digests differ, not that a store sent a signal.
    QTest::newRow("store signal with equal digests") << Steps { {}, 0, [](Profile &p) { p.farm->refresh(); } } << true
                                                     << kPreviewed << true << kQueued;
    // Nothing is saved here. An open edit alone blocks the restore, since the unsaved draft would
    // be lost by quitting.
    QTest::newRow("schedule edit mid-preview")
        << Steps { {}, 0, [](Profile &p) { p.schedule->beginEditing(); } } << true << kPreviewed
        << false << kStoresChanged;
    // The confirm reads the clock at its start, after reading the source, and then the session asks
    // the authorization twice: before its capture and just before it writes the intent.
    QTest::newRow("authorization false at the session's first call")
        << Steps { {}, 0, {}, 0, 3 } << true << kPreviewed << false
        << QStringLiteral("未安排恢复：backup authorization unavailable");
    // With 4, the first three clock reads of the confirm still see kStart and the fourth sees
    // kStart + 120000. Only the last check before the write can catch this, and its text differs
    // from that of the row above, which shows which of the two refused.
    QTest::newRow("authorization false at the session's second call")
        << Steps { {}, 0, {}, 0, 4 } << true << kPreviewed << false
        << QStringLiteral("未安排恢复：restore authorization expired");
}

// Runs one row: preview, optional disturbance, confirm, then the state on disk. The pending file
// must exist exactly when the row expects the restore to be queued.
void BackupControllerTest::roadToTheIntent()
{
    QFETCH(Steps, steps);
    QFETCH(bool, previewed);
    QFETCH(QString, previewMessage);
    QFETCH(bool, queued);
    QFETCH(QString, finalMessage);

    Profile &p = *m_profile;
    std::unique_ptr<Controller> controller = p.makeController();
    // Becomes null when the controller is destroyed, which is how the test learns that a chooser
    // deleted it; the unique_ptr alone is handed to the chooser by reference and may be emptied
    // there.
    const QPointer<Controller> watched(controller.get());
    QSignalSpy restarts(controller.get(), &Controller::restartRequested);
    const QMap<QString, QString> filesBefore = p.revisions();

    bool ok = false;
    if (steps.chooser) {
        // The call goes through a plain pointer because the chooser may reset the unique_ptr while
        // the call is running.
        Controller *raw = controller.get();
        int asked = 0;
        raw->setChoosers({}, [&](const QString &caption, const QString &defaultPath, const QString &filter) {
            ++asked;
            // A failing QCOMPARE executes a bare return, which does not compile in a lambda that
            // returns a string. The inner void lambda takes that return, and the chooser still
            // hands back its path.
            [&] {
                QCOMPARE(caption, QStringLiteral("选择塔森本地备份"));
                QCOMPARE(defaultPath, QString());
                QCOMPARE(filter, QStringLiteral("塔森备份 (*.json)"));
            }();
            return steps.chooser(p, controller, m_backup);
        });
        ok = raw->chooseRestore(QStringLiteral("restore"));
        QCOMPARE(asked, 1);
    } else {
        // Only the preview's read takes its time; the confirm's is instant.
        auto takes = std::make_shared<qint64>(steps.readTakesMs);
        const QString path = m_backup;
        // The exchange yields the configured delay on the first call and 0 on later ones. The
        // counter is shared so that copies of this lambda, as std::function makes them, do not
        // each spend the delay again.
        ok = controller->prepare([&p, takes, path] { p.now += std::exchange(*takes, 0); return readFile(path, Controller::sourceLimit); },
                                 QStringLiteral("backup.json"), QStringLiteral("restore"));
    }
    QCOMPARE(ok, previewed);
    // No method may be called on a deleted controller, so only the result and the absence of an
    // intent are left to check.
    if (!watched) {
        QVERIFY(!previewed);
        QVERIFY(!QFileInfo::exists(p.session->pendingPath()));
        return;
    }
    QCOMPARE(controller->message(), previewMessage);
    QCOMPARE(controller->preview().isEmpty(), !previewed);
    // Without a preview there is no token to confirm with, so the row ends here.
    if (!previewed) {
        QCOMPARE(controller->message(), finalMessage);
        QVERIFY(!QFileInfo::exists(p.session->pendingPath()));
        return;
    }
    const QString token = controller->preview().value(QStringLiteral("id")).toString();
    // The start of the window, not simply the current time. With a chooser the window opens once
    // the dialog has returned, so after a 600000 ms dialog it is the moved clock. Without one it
    // is kStart, even if the read has since taken 119999 ms.
    const qint64 previewStart = steps.chooser ? p.now : kStart;

    if (steps.beforeConfirm)
        steps.beforeConfirm(p);
    if (steps.confirmAfterMs)
        p.now = previewStart + steps.confirmAfterMs;
    // Unlike confirmAfterMs, which expires the preview before the confirm begins, this lets the
    // confirm start in time and expire midway.
    if (steps.expireAtConfirmRead) {
        p.jumpAtRead = p.clockReads + steps.expireAtConfirmRead;
        // Exactly the expiry, the first reading that no longer counts as valid.
        p.jumpTo = previewStart + Controller::previewMs;
    }
    const bool confirmed = controller->confirm(token);
    QCOMPARE(confirmed, queued);
    QCOMPARE(controller->message(), finalMessage);
    QCOMPARE(controller->restoreQueued(), queued);
    // The application is asked to quit only for a saved intent, and just once.
    QCOMPARE(restarts.size(), queued ? 1 : 0);
    // The preview is used up by a confirm with its token, whether it succeeds or is refused.
    QVERIFY(controller->preview().isEmpty());
    QCOMPARE(QFileInfo::exists(p.session->pendingPath()), queued);
    if (queued) {
        const QJsonObject intent = readJson(p.session->pendingPath());
        QCOMPARE(intent.value(QLatin1String("mode")).toString(), QStringLiteral("restore"));
        // The intent must be readable and writable by its owner alone.
        QCOMPARE(modeOf(p.session->pendingPath()), mode_t(0600));
    } else {
        // A refused confirm can be neither repeated nor has it left anything behind.
        QVERIFY(!controller->confirm(token));
    }
    // Nothing but the intent is ever written: the store files are the case's own doing.
    if (!steps.beforeConfirm && !steps.chooser)
        QCOMPARE(p.revisions(), filesBefore);
}

// Builds a package whose counts all differ from one another where they could be mixed up, then
// checks the preview field by field and the inputs that prepare refuses.
void BackupControllerTest::previewSummary()
{
    Profile &p = *m_profile;
    // A package with three items, one a website, two groups, and no schedule.
    QJsonObject package = readJson(m_backup);
    QJsonObject modules = package.value(QLatin1String("modules")).toObject();
    QVERIFY(modules.contains(QLatin1String("schedule")));
    // The schedule is an optional module: the package must still decode without it, and the
    // preview has to say that it is absent.
    modules.remove(QStringLiteral("schedule"));
    QJsonObject shortcuts = modules.value(QLatin1String("shortcuts")).toObject();
    const QString group1 = QStringLiteral("11111111-2222-4333-8444-555555555555");
    const QString group2 = QStringLiteral("66666666-7777-4888-9999-aaaaaaaaaaaa");
    shortcuts.insert(QStringLiteral("groups"), QJsonArray { QJsonObject { { "id", group1 }, { "name", "Work" } },
                                                            QJsonObject { { "id", group2 }, { "name", "Home" } } });
    QJsonArray items = shortcuts.value(QLatin1String("items")).toArray();
    // A copy of the exported website item serves as template, so the new items keep every field
    // the format requires; only the kind, the website and, below, the id change.
    QJsonObject native = items.first().toObject();
    native.insert(QStringLiteral("kind"), QStringLiteral("folder"));
    native.insert(QStringLiteral("website"), QString());
    // Ids must be distinct. One website plus these two folders gives 3 shortcuts, of which the 2
    // folders must be chosen again after a restore, because file targets are not carried over.
    for (const char *id : { "aaaaaaaa-0000-4000-8000-000000000001", "aaaaaaaa-0000-4000-8000-000000000002" }) {
        native.insert(QStringLiteral("id"), QString::fromLatin1(id));
        items.append(native);
    }
    shortcuts.insert(QStringLiteral("items"), items);
    modules.insert(QStringLiteral("shortcuts"), shortcuts);
    package.insert(QStringLiteral("modules"), modules);
    const QByteArray bytes = canonical(package);
    // Checked first, so that a mistake in the edits above shows up here and not as a puzzling
    // preview failure.
    QVERIFY2(p.session->decode(bytes) == package, "the edited package is still valid");

    std::unique_ptr<Controller> controller = p.makeController();
    const QString longName = QString(200, QLatin1Char('n'));
    QVERIFY(controller->prepare([bytes] { return bytes; }, longName, QStringLiteral("restore")));
    const QVariantMap preview = controller->preview();
    // A QVariantMap returns its keys sorted, so the list is alphabetical. Comparing the full list
    // also catches a field that is added.
    QCOMPARE(preview.keys(), (QStringList { "coins", "currentCoins", "groups", "id", "includesSchedule", "mode",
                                            "reselect", "shortcuts", "source", "sourceSHA256" }));
    // The round trip holds only for a lower-case, hyphenated UUID without braces; a string that
    // does not parse would come back as the null UUID.
    QVERIFY(QUuid::fromString(preview.value("id").toString()).toString(QUuid::WithoutBraces)
            == preview.value("id").toString());
    QCOMPARE(preview.value("mode").toString(), QStringLiteral("restore"));
    // The displayed name is cut: 200 characters go in and the first 160 remain.
    QCOMPARE(preview.value("source").toString(), longName.left(160));
    QCOMPARE(preview.value("sourceSHA256").toString(), digest(bytes));
    QCOMPARE(preview.value("shortcuts").toInt(), 3);
    QCOMPARE(preview.value("groups").toInt(), 2);
    QCOMPARE(preview.value("reselect").toInt(), 2);
    QCOMPARE(preview.value("includesSchedule").toBool(), false);
    // The backup was taken before loosen(1), yet both comparisons use the live count. They hold
    // because that call leaves the coins alone; if it came to cost coins, this line would fail.
    QCOMPARE(preview.value("coins").toInt(), p.farm->coins());
    QCOMPARE(preview.value("currentCoins").toInt(), p.farm->coins());

    // The export of the live stores carries the schedule.
    QVERIFY(controller->prepare([this] { return readFile(m_backup, Controller::sourceLimit); },
                                QStringLiteral("b"), QStringLiteral("restore")));
    QCOMPARE(controller->preview().value("includesSchedule").toBool(), true);

    // Anything but the two modes is refused before reading.
    bool read = false;
    // Modes are matched by exact case, so a capital letter is enough for a refusal.
    QVERIFY(!controller->prepare([&] { read = true; return bytes; }, QStringLiteral("b"), QStringLiteral("Restore")));
    QCOMPARE(controller->message(), kCannotPreview);
    // An empty reader is refused up front instead of being called, which would throw.
    QVERIFY(!controller->prepare({}, QStringLiteral("b"), QStringLiteral("copy")));
    QVERIFY(!read);
    // A clock outside 0..10^12 is refused without a word.
    p.now = -1;
    QVERIFY(!controller->prepare([bytes] { return bytes; }, QStringLiteral("b"), QStringLiteral("copy")));
    // The text is still the one set by the bad mode above; the clock refusal adds none.
    QCOMPARE(controller->message(), kCannotPreview);
    // Unreadable or damaged bytes.
    p.now = kStart;
    QVERIFY(!controller->prepare([] { return QByteArray(); }, QStringLiteral("b"), QStringLiteral("copy")));
    QCOMPARE(controller->message(), QStringLiteral("无法预览备份：empty or oversized document"));
}

// Two profiles filled alike still have different identities, so a plain restore of the other's
// backup is refused while a copy is accepted.
void BackupControllerTest::anotherProfile()
{
    Profile other(m_root->filePath(QStringLiteral("other")));
    QVERIFY(other.fill());
    const QString path = m_root->filePath(QStringLiteral("out/other.json"));
    QVERIFY(other.exportTo(path));

    Profile &p = *m_profile;
    std::unique_ptr<Controller> controller = p.makeController();
    controller->setChoosers({}, [path](const QString &, const QString &, const QString &) { return path; });
    QVERIFY(!controller->chooseRestore(QStringLiteral("restore")));
    QCOMPARE(controller->message(), kOtherProfile);
    QVERIFY(controller->chooseRestore(QStringLiteral("copy")));
    QCOMPARE(controller->preview().value("mode").toString(), QStringLiteral("copy"));
    QCOMPARE(controller->preview().value("source").toString(), QStringLiteral("other.json"));
    QVERIFY(controller->confirm(controller->preview().value("id").toString()));
    const QJsonObject intent = readJson(p.session->pendingPath());
    QCOMPARE(intent.value(QLatin1String("mode")).toString(), QStringLiteral("copy"));
    // The intent is addressed to the receiving profile, not to the one the package came from.
    QCOMPARE(intent.value(QLatin1String("profileID")).toString(), p.farm->profileID());
}

// Once an intent is saved, the controller accepts nothing more until the restart: no second
// confirm, preview or export, and no dialog is opened.
void BackupControllerTest::queuedRefusesEverything()
{
    Profile &p = *m_profile;
    std::unique_ptr<Controller> controller = p.makeController();
    int asked = 0;
    const auto chooser = [&](const QString &, const QString &, const QString &) { ++asked; return m_backup; };
    controller->setChoosers(chooser, chooser);
    QSignalSpy restarts(controller.get(), &Controller::restartRequested);
    QSignalSpy notices(controller.get(), &Controller::restoreUncertain);
    QVERIFY(controller->available());
    QVERIFY(controller->chooseRestore(QStringLiteral("restore")));
    const QString token = controller->preview().value("id").toString();
    // A wrong or empty token is ignored and leaves the preview usable, as the successful confirm
    // below shows.
    QVERIFY(!controller->confirm(QString()));
    QVERIFY(!controller->confirm(QStringLiteral("not-the-token")));
    QCOMPARE(controller->message(), kPreviewed);
    QVERIFY(controller->confirm(token));
    QCOMPARE(restarts.size(), 1);
    QCOMPARE(notices.size(), 0); // a saved intent quits without a notice
    QVERIFY(!controller->available());
    QVERIFY(controller->restoreQueued());
    // Kept to prove byte for byte that the later calls do not rewrite the intent.
    const QByteArray intent = readFile(p.session->pendingPath(), MaxDocumentBytes);

    asked = 0;
    QVERIFY(!controller->confirm(token));
    QVERIFY(!controller->chooseExport());
    QVERIFY(!controller->chooseRestore(QStringLiteral("copy")));
    QVERIFY(!controller->prepare([this] { return readFile(m_backup, Controller::sourceLimit); }, "b", "restore"));
    QVERIFY(!controller->exportTo(m_root->filePath(QStringLiteral("out/late.json"))));
    QCOMPARE(asked, 0);
    // A cancel drops a preview but cannot take back a queued restore.
    controller->cancel();
    p.farm->refresh();
    QVERIFY(controller->restoreQueued());
    QCOMPARE(restarts.size(), 1);
    QCOMPARE(readFile(p.session->pendingPath(), MaxDocumentBytes), intent);
    QVERIFY(!QFileInfo::exists(m_root->filePath(QStringLiteral("out/late.json"))));
}

void BackupControllerTest::previousSnapshot()
{
    Profile &p = *m_profile;
    std::unique_ptr<Controller> controller = p.makeController();
    QVERIFY(!controller->hasPrevious());
    QVERIFY(!controller->previewPrevious());
    QCOMPARE(controller->message(), kNoPrevious);

    // Places an export where the session looks for its earlier snapshot. The same controller then
    // reports it, so the answer is not fixed at construction.
    QVERIFY(QFile::copy(m_backup, p.session->previousPath()));
    QVERIFY(controller->hasPrevious());
    QVERIFY(controller->previewPrevious());
    QCOMPARE(controller->preview().value("mode").toString(), QStringLiteral("restore"));
    // The snapshot is shown under a descriptive label, not under its file name.
    QCOMPARE(controller->preview().value("source").toString(), QStringLiteral("本次恢复前的本地快照"));
    controller->cancel();
    QVERIFY(controller->preview().isEmpty());
    QCOMPARE(controller->message(), kPreviewed); // a cancel keeps the message
}

void BackupControllerTest::exportWritesOnlyTheChosenFile()
{
    Profile &p = *m_profile;
    std::unique_ptr<Controller> controller = p.makeController();
    const QString target = m_root->filePath(QStringLiteral("out/chosen.json"));
    QString caption, defaultPath, filter;
    controller->setChoosers(
        [&](const QString &c, const QString &d, const QString &f) {
            caption = c;
            defaultPath = d;
            filter = f;
            return target;
        },
        {});
    // Hidden files are included, so a temporary or lock file left in the profile would be noticed
    // too.
    const QMap<QString, QByteArray> before = [&] {
        QMap<QString, QByteArray> files;
        for (const QString &name : QDir(p.dir).entryList(QDir::Files | QDir::Hidden))
            files.insert(name, readFile(p.dir + QLatin1Char('/') + name, MaxDocumentBytes));
        return files;
    }();
    QVERIFY(controller->chooseExport());
    QCOMPARE(controller->message(), kExported);
    QCOMPARE(caption, QStringLiteral("保存塔森本地备份"));
    QCOMPARE(filter, QStringLiteral("塔森备份 (*.json)"));
    QVERIFY(defaultPath.contains(QRegularExpression(QStringLiteral("/塔森本地备份-\\d{8}-\\d{6}\\.json\\z"))));

    const QByteArray bytes = readFile(target, MaxDocumentBytes);
    const QJsonObject package = p.session->decode(bytes); // canonical and valid
    // Encoding the decoded package again must reproduce the file exactly, which rules out stray
    // whitespace or another key order.
    QCOMPARE(canonical(package), bytes);
    QCOMPARE(package.keys().size(), 9);
    QCOMPARE(modeOf(target), mode_t(0600));
    // Only the two exports remain, so the write left no temporary file beside its target.
    QCOMPARE(QDir(m_root->filePath(QStringLiteral("out"))).entryList(QDir::Files | QDir::Hidden),
             (QStringList { "backup.json", "chosen.json" }));
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        QCOMPARE(readFile(p.dir + QLatin1Char('/') + it.key(), MaxDocumentBytes), it.value());
    // The loop above finds changed or removed files; the count finds added ones.
    QCOMPARE(QDir(p.dir).entryList(QDir::Files | QDir::Hidden).size(), before.size());
}

// Covers the export failures: a target inside the profile, a missing folder and a store file that
// was altered behind its store's back.
void BackupControllerTest::exportRefusals()
{
    Profile &p = *m_profile;
    std::unique_ptr<Controller> controller = p.makeController();
    const QString inside = p.dir + QStringLiteral("/export.json");
    QVERIFY(!controller->exportTo(inside));
    QCOMPARE(controller->message(),
             QStringLiteral("备份未保存：backup export cannot overwrite live profile files"));
    QVERIFY(!QFileInfo::exists(inside));
    QVERIFY(!controller->exportTo(p.dir + QStringLiteral("/farm-v1.json")));
    QVERIFY(!controller->exportTo(m_root->filePath(QStringLiteral("missing/x.json"))));
    QCOMPARE(controller->message(), QStringLiteral("备份未保存：backup file could not be saved"));

    // A store file that no longer matches its revision is caught by the capture.
    QFile farm(p.dir + QStringLiteral("/farm-v1.json"));
    const QByteArray saved = readFile(farm.fileName(), MaxDocumentBytes);
    QVERIFY(farm.open(QIODevice::WriteOnly));
    // One space after the key keeps the JSON's meaning but changes its bytes, and with them the
    // digest. The file is closed before the export so that the change is on disk when the capture
    // reads it.
    farm.write(QByteArray(saved).replace("\"coins\"", "\"coins\" "));
    farm.close();
    QVERIFY(!controller->exportTo(m_root->filePath(QStringLiteral("out/x.json"))));
    QVERIFY(controller->message().startsWith(QStringLiteral("备份未保存：")));
    QVERIFY(!QFileInfo::exists(m_root->filePath(QStringLiteral("out/x.json"))));
}

void BackupControllerTest::unavailableRefusesSilently()
{
    Profile &p = *m_profile;
    std::unique_ptr<Controller> controller = p.makeController();
    int asked = 0;
    const auto chooser = [&](const QString &, const QString &, const QString &) { ++asked; return m_backup; };
    controller->setChoosers(chooser, chooser);
    p.ready = false; // breathing running, say
    QVERIFY(!controller->available());
    QVERIFY(!controller->chooseExport());
    QVERIFY(!controller->chooseRestore(QStringLiteral("restore")));
    QCOMPARE(asked, 0);
    // The dialog entry points refuse without a message, whereas exportTo, called with a path,
    // explains itself.
    QCOMPARE(controller->message(), QString());
    QVERIFY(!controller->exportTo(m_root->filePath(QStringLiteral("out/x.json"))));
    QCOMPARE(controller->message(), kNotSafe);

    // Turning unsafe while the dialog is open ends the operation without a word.
    p.ready = true;
    // Each chooser returns a valid path but clears the flag first, so availability has to be
    // checked again after the dialog and not just before it.
    controller->setChoosers(
        [&](const QString &, const QString &, const QString &) { p.ready = false; return m_backup; },
        [&](const QString &, const QString &, const QString &) { p.ready = false; return m_backup; });
    QVERIFY(!controller->chooseExport());
    p.ready = true;
    QVERIFY(!controller->chooseRestore(QStringLiteral("copy")));
    // Still the text from the direct export above, which shows that neither of the two interrupted
    // operations set one.
    QCOMPARE(controller->message(), kNotSafe);
    QVERIFY(controller->preview().isEmpty());

    // No session at all.
    Controller none(nullptr, p.owner(), [&] { return p.revisions(); }, [] { return true; }, {});
    QVERIFY(!none.available());
    QVERIFY(!none.hasPrevious());
    QVERIFY(!none.previewPrevious());
    QCOMPARE(none.message(), kNoPrevious);
}

void BackupControllerTest::defaultDialogs()
{
    const std::unique_ptr<QFileDialog> save = Controller::saveDialog(
        QStringLiteral("保存塔森本地备份"), m_root->filePath(QStringLiteral("out/塔森本地备份-20260101-120000.json")),
        QStringLiteral("塔森备份 (*.json)"));
    // Without a parent, the returned unique_ptr is the dialog's only owner. The dialogs are built
    // but never shown, so the test needs no user.
    QVERIFY(!save->parent());
    QVERIFY(!save->isVisible());
    QCOMPARE(save->windowTitle(), QStringLiteral("保存塔森本地备份"));
    QCOMPARE(save->acceptMode(), QFileDialog::AcceptSave);
    QCOMPARE(save->defaultSuffix(), QStringLiteral("json"));
    // The suggested path is split: its folder becomes the dialog's directory.
    QCOMPARE(save->directory().absolutePath(), m_root->filePath(QStringLiteral("out")));
    QCOMPARE(save->nameFilters(), QStringList { QStringLiteral("塔森备份 (*.json)") });
    QVERIFY(save->isModal());

    const std::unique_ptr<QFileDialog> open =
        Controller::openDialog(QStringLiteral("选择塔森本地备份"), QStringLiteral("塔森备份 (*.json)"));
    QVERIFY(!open->parent());
    QCOMPARE(open->acceptMode(), QFileDialog::AcceptOpen);
    QCOMPARE(open->fileMode(), QFileDialog::ExistingFile);
    QCOMPARE(open->nameFilters(), QStringList { QStringLiteral("塔森备份 (*.json)") });

    // An empty clock is the steady clock, whose readings open a preview.
    Profile &p = *m_profile;
    Controller steady(p.session.get(), p.owner(), [&] { return p.revisions(); }, [] { return true; }, {});
    QVERIFY(steady.prepare([this] { return readFile(m_backup, Controller::sourceLimit); }, "b", "restore"));
}

void BackupControllerTest::defaultExportPath()
{
    // The environment belongs to the whole process, so the old values are put back at the end for
    // the code that runs later.
    const QByteArray home = qgetenv("HOME");
    const QByteArray config = qgetenv("XDG_CONFIG_HOME");
    TestSupport::TempRoot fresh;
    qputenv("HOME", QFile::encodeName(fresh.path()));
    // Qt looks in this folder for the user's own choice of a documents directory. Pointing it at
    // an empty place makes the lookup fall back to Documents below HOME.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(fresh.filePath(QStringLiteral(".config"))));
    const QDateTime at(QDate(2026, 3, 4), QTime(5, 6, 7));
    const QString name = QStringLiteral("/塔森本地备份-20260304-050607.json");
    // Documents does not exist yet, so the home directory itself is used; once the folder is
    // created, the same call moves into it. The time 05:06:07 becomes 050607, each part padded to
    // two digits.
    QCOMPARE(Controller::defaultExportPath(at), fresh.path() + name);
    QVERIFY(QDir().mkpath(fresh.filePath(QStringLiteral("Documents"))));
    QCOMPARE(Controller::defaultExportPath(at), fresh.filePath(QStringLiteral("Documents")) + name);
    qputenv("HOME", home);
    qputenv("XDG_CONFIG_HOME", config);
}

// The dialogs need an application object, which this macro creates before it runs the tests.
QTEST_MAIN(BackupControllerTest)
#include "tst_backup_controller.moc"
