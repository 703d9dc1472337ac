/*
 * Tests a restore that is split in two so that an interruption can be repeated. prepareRestore()
 * checks the request and saves only an intent, which holds the new documents, a previous backup
 * and the hashes of each file before and after. recoverPending(), normally in a new session,
 * checks that intent against the disk, saves the previous backup, writes the modules in order and
 * removes the intent last. The tests stop, alter or repeat these steps and compare the whole
 * directory, because a refusal must leave it unchanged.
 */
#include "BackupPrimitives.h"
#include "FakeModules.h"
#include "Session.h"

#include "GroupedProcess.h"
#include "TempRoot.h"

#include <QDirIterator>
#include <QJsonArray>
#include <QLockFile>
#include <QProcess>
#include <QtTest>


#include <sys/stat.h>

using namespace TamselBackup;

namespace {

const Owner kOwner = FakeModules::owner();
// The device is the same as the owner's, so tests with this identity reach the profile checks and
// are not stopped by the device check. kOwner must stay above it, as constants in one file are
// initialized in order.
const Owner kStranger { QStringLiteral("1b4e28ba-2fa1-41d2-883f-0016d3cca427"),
                        QStringLiteral("9b1deb4d-3b7d-4bad-9bdd-2b0d7b3dcb6d"), kOwner.device };
// The order matches the module order in the intent: farm, preferences, shortcuts, schedule. Tests
// that pick a module or entry by index depend on it.
const QStringList kLiveFiles { "farm-v1.json", "local-tools-v1.json", "shortcuts-local-v1.json", "schedule-local-v1.json" };

// Text with the characters that end strings, objects and arrays in JSON, escaped or not.
const QString kAwkward = QStringLiteral(" \"}],\\{[:\n\u00e9\u7ad9");

using Files = QMap<QString, QByteArray>;

// Every file in the root with its bytes; lock files the session holds are left out.
Files files(const QString &root)
{
    Files result;
    // The iterator stays in the top directory. Hidden and system entries are asked for so that
    // temporary files and dangling links count as changes too.
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.endsWith(QLatin1String("backup-coordinator.lock")))
            continue;
        QFile f(path);
        // An entry that cannot be opened, such as a dangling link, still gets a value. It then
        // takes part in the comparison instead of dropping out.
        result.insert(it.fileName(), f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("special"));
    }
    return result;
}

// An atomic write renames a new file into place and so changes the inode. An equal inode proves
// that a file was not written again, which equal bytes could not show. lstat() looks at a link
// itself, and a failure gives 0.
ino_t inode(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// Works on its own copy of the package and changes only the payloads and the id. With the prefix
// "after-", the farm module gets "after-farm", and its other fields stay valid.
QJsonObject withPayloads(QJsonObject package, const QString &prefix)
{
    QJsonObject modules = package.value("modules").toObject();
    for (const QString &key : modules.keys()) {
        QJsonObject m = modules.value(key).toObject();
        m.insert("payload", prefix + key);
        modules.insert(key, m);
    }
    package.insert("modules", modules);
    package.insert("id", QStringLiteral("7d444840-9dc0-11d1-b245-5ffdce74fad2"));
    return package;
}

// One profile in a temporary root with live files in their "before" state and a package whose
// documents are all different ("after").
struct Profile {
    // Declared before the session so that it is destroyed after it; the session keeps a lock file
    // in this directory.
    TestSupport::TempRoot root;
    std::unique_ptr<Session> session;
    Snapshot preview;
    QJsonObject package;

    // The packageOwner argument changes only the identity written in the package. Live files and
    // preview belong to kOwner in either case, which is the situation that copy mode is for.
    explicit Profile(bool withSchedule = true, const Owner &packageOwner = kOwner)
    {
        for (const QString &file : kLiveFiles) {
            if (withSchedule || !file.startsWith("schedule"))
                root.write(file, canonical(FakeModules::localDocument(kOwner, "before-" + file + kAwkward)));
        }
        // The live files must be written before this, because capture() reads them and the preview
        // has to match them.
        open();
        preview = session->capture(kOwner, {});
        package = withPayloads(preview.package, "after-");
        package.insert("profileID", packageOwner.profileID);
        package.insert("petInstanceID", packageOwner.petInstanceID);
    }
    // Use this only when no session is open. It builds the new session before the old pointer is
    // replaced, so an open one would still hold the coordinator lock.
    void open() { session = std::make_unique<Session>(root.path(), kOwner.device, FakeModules::storeModules()); }
    void reopen()
    {
        // Releases the coordinator lock first; otherwise the new session would be refused as a
        // second active one.
        session.reset();
        open();
    }
    QString path(const QString &name) const { return root.filePath(name); }
    QJsonObject intent() const { return decodeCanonical(root.read("backup-pending-v1.json")); }
    QString payload(const QString &file) const
    {
        return decodeCanonical(root.read(file)).value("payload").toString();
    }
};

} // namespace

class RestoreJournalTest : public QObject {
    Q_OBJECT

private slots:
    void prepareWritesOnlyTheIntent();
    void prepareRefusals_data();
    void prepareRefusals();
    void copyModeGivesTheCopyFlag();
    void recoveryAppliesAndRemovesTheIntent();
    void rerunAfterInterruptionSkipsFilesAlreadyAfter();
    void hookStopAtPreparedWritesNoModule();
    void intentMutations_data();
    void intentMutations();
    void receivingSideChanges_data();
    void receivingSideChanges();
    void moduleAbsentFromPackageIsNeverWritten();
    void nothingPending();
    void userFilesSurviveAndWriteLeftoversGo();
};

void RestoreJournalTest::prepareWritesOnlyTheIntent()
{
    Profile p;
    const Files before = files(p.root.path());
    int asked = 0;
    QVERIFY2(p.session->prepareRestore(p.package, kOwner, "restore", p.preview, [&] { return ++asked > 0; }),
             qPrintable(p.session->error()));
    // Authorization is asked for at the start and again just before saving, since it may run out
    // in between. The first two rows of prepareRefusals_data() refuse one of these calls each.
    QCOMPARE(asked, 2);
    Files after = files(p.root.path());
    // With the intent taken out, the directory must equal its earlier state, so preparing writes
    // no module and no previous backup.
    QVERIFY(after.remove("backup-pending-v1.json") == 1);
    QCOMPARE(after, before);

    const QJsonObject intent = p.intent();
    // Recovery refuses an intent with an unknown or absent key, so a change to this number also
    // changes which saved intents can be recovered.
    QCOMPARE(intent.keys().size(), 12);
    QCOMPARE(intent.value("scope").toString(), QStringLiteral("guest-device-local"));
    QCOMPARE(intent.value("device").toString(), kOwner.device);
    QCOMPARE(intent.value("mode").toString(), QStringLiteral("restore"));
    QCOMPARE(intent.value("sourceSHA256").toString(), digest(canonical(p.package)));
    const QJsonArray entries = intent.value("entries").toArray();
    QStringList keys;
    for (const QJsonValue &e : entries) {
        const QJsonObject entry = e.toObject();
        keys << entry.value("key").toString();
        const QString file = entry.value("file").toString();
        // The hash before is taken from the raw bytes on disk and the hash after from the
        // canonical form of the new document. Comparing a live file with the two tells recovery
        // whether that file is still to be written or already done.
        QCOMPARE(entry.value("beforeSHA256").toString(), digest(before.value(file)));
        QCOMPARE(entry.value("after").toObject().value("payload").toString(), "after-" + entry.value("key").toString());
        QCOMPARE(entry.value("afterSHA256").toString(), digest(canonical(entry.value("after").toObject())));
    }
    QCOMPARE(keys, (QStringList { "farm", "preferences", "shortcuts", "schedule" }));
    // The previous backup travels inside the intent, so recovery can save it without reading
    // modules that may be half restored.
    QCOMPARE(intent.value("previous").toObject().value("modules"), p.preview.package.value("modules"));

    // A second one is refused while the first is queued.
    QVERIFY(!p.session->prepareRestore(p.package, kOwner, "restore", p.preview));
    QCOMPARE(p.session->error(), QStringLiteral("an earlier restore is pending"));
    QVERIFY(p.session->ready());
}

void RestoreJournalTest::prepareRefusals_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("message");
    QTest::newRow("authorize false at the start") << "authorize-first" << "backup authorization unavailable";
    QTest::newRow("authorize false before saving") << "authorize-last" << "restore authorization expired";
    // The same id in upper case is refused: ids are compared as text and have one accepted form.
    QTest::newRow("malformed owner") << "owner" << "invalid local owner";
    QTest::newRow("package with an extra key") << "package-key" << "unknown or missing fields";
    QTest::newRow("device of another machine") << "device" << "restore mode or device invalid";
    QTest::newRow("mode Copy") << "mode" << "restore mode or device invalid";
    QTest::newRow("preview without digests") << "preview-digests" << "snapshot does not belong to receiving owner";
    QTest::newRow("preview of another profile") << "preview-owner" << "snapshot does not belong to receiving owner";
    QTest::newRow("package of another profile in restore mode") << "stranger" << "different identity requires explicit copy mode";
    QTest::newRow("intent already there") << "pending" << "an earlier restore is pending";
    // The link points nowhere, so a plain existence check, which follows links, would report that
    // no intent is there.
    QTest::newRow("dangling link at the intent") << "pending-link" << "an earlier restore is pending";
    QTest::newRow("live file changed since the preview") << "live-changed" << "local files changed since snapshot";
    QTest::newRow("package module without a live file") << "no-live-schedule" << "receiving module has not initialized";
    QTest::newRow("restored document over its size bound") << "oversized" << "restored module invalid";
}

void RestoreJournalTest::prepareRefusals()
{
    QFETCH(QString, change);
    QFETCH(QString, message);
    // Everything starts out valid and each row spoils one thing, so the message can be traced to
    // that change.
    Profile p;
    Owner owner = kOwner;
    QString mode = "restore";
    Snapshot preview = p.preview;
    QJsonObject package = p.package;
    int asked = 0;
    Session::Authorize authorize;
    if (change == "authorize-first")
        authorize = [] { return false; };
    // The first call returns true and the second false, which gets past the opening check and
    // fails just before the intent is saved.
    if (change == "authorize-last")
        authorize = [&] { return ++asked == 1; };
    if (change == "owner")
        owner.profileID = owner.profileID.toUpper();
    if (change == "package-key")
        package.insert("extra", 1);
    if (change == "device")
        owner.device = "another-machine";
    if (change == "mode")
        mode = "Copy";
    if (change == "preview-digests")
        preview.digests.clear();
    if (change == "preview-owner")
        preview.package.insert("profileID", kStranger.profileID);
    if (change == "stranger")
        package.insert("profileID", kStranger.profileID);
    if (change == "pending")
        p.root.write("backup-pending-v1.json", "{}");
    if (change == "pending-link")
        QVERIFY(QFile::link(p.path("nowhere"), p.path("backup-pending-v1.json")));
    if (change == "live-changed")
        p.root.write("farm-v1.json", canonical(FakeModules::localDocument(kOwner, "edited")));
    if (change == "no-live-schedule") {
        QFile::remove(p.path("schedule-local-v1.json"));
        // A new capture brings the preview back in line with the disk. Only the package still
        // holds the schedule, so the refusal is about the module and not about a changed file.
        preview = p.session->capture(kOwner, {});
    }
    if (change == "oversized") {
        QJsonObject modules = package.value("modules").toObject();
        // The JSON is well formed; 17000 characters are simply more than the module's size bound
        // allows for the restored document.
        modules.insert("farm", QJsonObject { { "schemaVersion", 1 }, { "payload", QString(17000, 'x') } });
        package.insert("modules", modules);
    }
    // Taken after the row's own changes, so a planted intent, link or edited file counts as the
    // state to preserve.
    const Files before = files(p.root.path());
    QVERIFY(!p.session->prepareRestore(package, owner, mode, preview, authorize));
    QCOMPARE(p.session->error(), message);
    // A refused preparation leaves the session usable. A failed recovery does not.
    QVERIFY(p.session->ready());
    QCOMPARE(files(p.root.path()), before);
}

void RestoreJournalTest::copyModeGivesTheCopyFlag()
{
    Profile p(true, kStranger);
    // Only one module gets the recording import, so a restore that reaches the imports adds
    // exactly one flag.
    QList<Module> modules = FakeModules::storeModules();
    QList<bool> flags;
    modules[2].importToLocal = [&](const QJsonObject &document, const Owner &owner, bool copy) {
        flags << copy;
        return FakeModules::localDocument(owner, document.value("payload").toString());
    };
    // The test opens its own session on the same root with the altered modules, which needs the
    // coordinator lock to be free.
    p.session.reset();
    Session session(p.root.path(), kOwner.device, modules);
    QVERIFY(!session.prepareRestore(p.package, kOwner, "restore", p.preview));
    QCOMPARE(session.error(), QStringLiteral("different identity requires explicit copy mode"));
    QVERIFY2(session.prepareRestore(p.package, kOwner, "copy", p.preview), qPrintable(session.error()));
    // A single true shows two things: the refused restore stopped before importing, and copy mode
    // passed its flag on.
    QCOMPARE(flags, QList<bool> { true });
    // The receiving identity stays; only the documents come from the other profile.
    const QJsonObject intent = p.intent();
    QCOMPARE(intent.value("profileID").toString(), kOwner.profileID);
    QCOMPARE(intent.value("mode").toString(), QStringLiteral("copy"));
    for (const QJsonValue &e : intent.value("entries").toArray())
        QCOMPARE(e.toObject().value("after").toObject().value("owner").toString(), kOwner.profileID);
}

void RestoreJournalTest::recoveryAppliesAndRemovesTheIntent()
{
    Profile p;
    // The awkward characters are put into the new documents too, so both the saved intent and the
    // written files must carry quotes, brackets and line breaks unchanged.
    p.package = withPayloads(p.preview.package, "after-" + kAwkward);
    QVERIFY(p.session->prepareRestore(p.package, kOwner, "restore", p.preview));
    const QJsonObject intent = p.intent();
    p.reopen();
    QStringList calls;
    QVERIFY2(p.session->recoverPending([&](const QString &stage, int n) {
        calls << stage + QString::number(n);
        return true;
    }),
             qPrintable(p.session->error()));
    // The hook is called once when the previous backup is saved and then after each module,
    // counting from 1.
    QCOMPARE(calls, (QStringList { "prepared0", "module1", "module2", "module3", "module4" }));
    QVERIFY(p.session->ready());
    for (const QJsonValue &e : intent.value("entries").toArray()) {
        const QJsonObject entry = e.toObject();
        // The files must equal the canonical bytes of the documents in the intent, because
        // afterSHA256 is computed from exactly those bytes.
        QCOMPARE(p.root.read(entry.value("file").toString()), canonical(entry.value("after").toObject()));
    }
    QVERIFY(!QFile::exists(p.path("backup-pending-v1.json")));
    // This comes from the intent and not from a new reading of the live files, so a repeated
    // recovery saves the same backup.
    QCOMPARE(p.root.read("backup-previous-v1.json"), canonical(intent.value("previous").toObject()));
    // Only the live files, the previous safe backup and the held coordinator lock remain.
    QCOMPARE(QDir(p.root.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name),
             (QStringList { "backup-coordinator.lock", "backup-previous-v1.json", "farm-v1.json",
                            "local-tools-v1.json", "schedule-local-v1.json", "shortcuts-local-v1.json" }));
    // Running again finds nothing pending.
    QVERIFY(p.session->recoverPending());
}

void RestoreJournalTest::rerunAfterInterruptionSkipsFilesAlreadyAfter()
{
    Profile p;
    QVERIFY(p.session->prepareRestore(p.package, kOwner, "restore", p.preview));
    const QByteArray intent = p.root.read("backup-pending-v1.json");
    p.reopen();
    // Stops right after the second module. Farm and preferences are then new, while shortcuts and
    // schedule are old, which is the mixed state a crash could leave.
    QVERIFY(!p.session->recoverPending([](const QString &stage, int n) { return !(stage == "module" && n == 2); }));
    QCOMPARE(p.session->error(), QStringLiteral("restore interrupted after a module write"));
    // The session may no longer be used but keeps its coordinator lock, so no other session can
    // work on a half-restored profile.
    QVERIFY(!p.session->ready());
    QVERIFY(p.session->lockHeld());
    QCOMPARE(p.root.read("backup-pending-v1.json"), intent);
    QVERIFY(p.payload("farm-v1.json").startsWith("after-"));
    QVERIFY(p.payload("local-tools-v1.json").startsWith("after-"));
    QVERIFY(p.payload("shortcuts-local-v1.json").startsWith("before-"));
    // The module locks are released, the coordinator lock is not: another session is refused.
    QVERIFY(!QFile::exists(p.path("farm.lock")));
    QCOMPARE(Session(p.root.path(), kOwner.device, FakeModules::storeModules()).error(),
             QStringLiteral("another backup session is active"));

    // Recorded between the two recoveries, so a changed inode below can only come from the second
    // one.
    const ino_t farm = inode(p.path("farm-v1.json"));
    const ino_t tools = inode(p.path("local-tools-v1.json"));
    const ino_t shortcuts = inode(p.path("shortcuts-local-v1.json"));
    p.reopen();
    QList<int> indices;
    QVERIFY2(p.session->recoverPending([&](const QString &stage, int n) {
        if (stage == "module")
            indices << n;
        return true;
    }),
             qPrintable(p.session->error()));
    // The hook is called for the two skipped files as well, so its number is the position in the
    // list and not a count of writes.
    QCOMPARE(indices, (QList<int> { 1, 2, 3, 4 }));
    QCOMPARE(inode(p.path("farm-v1.json")), farm);
    QCOMPARE(inode(p.path("local-tools-v1.json")), tools);
    QVERIFY(inode(p.path("shortcuts-local-v1.json")) != shortcuts);
    QVERIFY(p.payload("schedule-local-v1.json").startsWith("after-"));
    QVERIFY(!QFile::exists(p.path("backup-pending-v1.json")));
}

void RestoreJournalTest::hookStopAtPreparedWritesNoModule()
{
    Profile p;
    QVERIFY(p.session->prepareRestore(p.package, kOwner, "restore", p.preview));
    const QByteArray intent = p.root.read("backup-pending-v1.json");
    p.reopen();
    // Returning false at the first call ends the recovery after the previous backup and before the
    // first module.
    QVERIFY(!p.session->recoverPending([](const QString &, int) { return false; }));
    QCOMPARE(p.session->error(), QStringLiteral("restore interrupted before module writes"));
    QVERIFY(!p.session->usable());
    QCOMPARE(p.root.read("backup-pending-v1.json"), intent);
    // The previous backup is already on disk at this point. That order matters: once a module is
    // replaced, its old content exists nowhere else in the root.
    QCOMPARE(p.root.read("backup-previous-v1.json"),
             canonical(decodeCanonical(intent).value("previous").toObject()));
    for (const QString &file : kLiveFiles)
        QVERIFY(p.payload(file).startsWith("before-"));
}

// One field of a saved intent changed per row: the recovery names it and writes nothing.
void RestoreJournalTest::intentMutations_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QJsonValue>("value"); // undefined: the field is removed
    QTest::addColumn<QString>("message");

    // The field is a small path read by intentMutations(): "mode" is a top-level key,
    // "previous.profileID" goes one level down and "entry0.after.payload" changes the first entry.
    // "entries+" repeats an entry and "entries-" drops the last one.
    const auto row = [](const char *name, const char *field, const QJsonValue &value, const char *message) {
        QTest::newRow(name) << QString::fromLatin1(field) << value << QString::fromLatin1(message);
    };
    row("extra key", "extra", 1, "unknown or missing fields");
    row("missing key", "createdAt", QJsonValue::Undefined, "unknown or missing fields");
    row("profile not a uuid", "profileID", "profile", "invalid local owner");
    row("device empty", "device", "", "invalid local owner");
    // The identity is well formed here, so it passes the owner check and fails the comparison with
    // this machine. The empty device above it is caught earlier, with another message.
    row("device of another machine", "device", "another-machine", "restore intent invalid");
    row("schemaVersion 2", "schemaVersion", 2, "restore intent invalid");
    row("schemaVersion text", "schemaVersion", "1", "restore intent invalid");
    row("product", "product", "pet", "restore intent invalid");
    row("scope of a package", "scope", "guest-local", "restore intent invalid");
    row("transactionID upper case", "transactionID", "7D444840-9DC0-11D1-B245-5FFDCE74FAD2", "restore intent invalid");
    row("createdAt 0", "createdAt", 0, "restore intent invalid");
    row("createdAt fractional", "createdAt", 1.5, "restore intent invalid");
    row("sourceSHA256 upper case", "sourceSHA256", QString(64, 'A'), "restore intent invalid");
    row("mode Copy", "mode", "Copy", "restore intent invalid");
    row("entries an object", "entries", QJsonObject(), "restore intent invalid");
    row("previous an array", "previous", QJsonArray(), "restore intent invalid");
    row("previous not a package", "previous", QJsonObject(), "unknown or missing fields");
    row("previous of another profile", "previous.profileID", kStranger.profileID, "previous snapshot owner differs");
    row("no entries", "entries", QJsonArray(), "intent entry count invalid");
    // The fifth entry is a copy of the first. The count is checked before duplicates, so the
    // message is about the number.
    row("one entry more than modules", "entries+", QJsonValue::Undefined, "intent entry count invalid");
    row("entry not an object", "entry0", 7, "invalid intent entry");
    row("entry with an extra key", "entry0.extra", 1, "unknown or missing fields");
    // Entry 0 already has the key farm, so this row tests a repeated module, and the next one an
    // unknown module.
    row("entry key twice", "entry1.key", "farm", "intent module identity invalid");
    row("entry key unregistered", "entry0.key", "garden", "intent module identity invalid");
    row("entry file of another module", "entry0.file", "local-tools-v1.json", "intent module identity invalid");
    row("entry before not hex", "entry0.beforeSHA256", "x", "intent module identity invalid");
    row("entry after not an object", "entry0.after", 1, "intent module identity invalid");
    // Only the document changes while its afterSHA256 stays, so the stored hash no longer fits.
    row("entry after edited", "entry0.after.payload", "edited", "intent payload invalid");
    row("entry after of another owner", "entry0.after.owner", kStranger.profileID, "intent payload invalid");
    // The text has the shape of a digest and passes the format check. It fails later, because the
    // live file then matches neither the hash before nor the one after.
    row("entry before matches nothing", "entry0.beforeSHA256", QString(64, '0'), "current file differs from both transaction states");
    // Three entries are an allowed number, and each is valid. The gap shows only against the
    // previous backup, which still contains the schedule.
    row("schedule entry missing", "entries-", QJsonValue::Undefined, "previous module membership differs");
}

void RestoreJournalTest::intentMutations()
{
    QFETCH(QString, field);
    QFETCH(QJsonValue, value);
    QFETCH(QString, message);
    Profile p;
    QVERIFY(p.session->prepareRestore(p.package, kOwner, "restore", p.preview));
    QJsonObject intent = p.intent();
    QJsonArray entries = intent.value("entries").toArray();
    // An undefined value means removal, which is how a row takes a key out.
    const auto set = [](QJsonObject object, const QString &key, const QJsonValue &v) {
        if (v.isUndefined())
            object.remove(key);
        else
            object.insert(key, v);
        return object;
    };
    // The order of these branches matters little for a plain "entries": it does not begin with
    // "entry", so it falls through to the last branch and replaces the whole array.
    if (field == "entries+") {
        entries.append(entries.at(0));
        intent.insert("entries", entries);
    } else if (field == "entries-") {
        entries.removeLast();
        intent.insert("entries", entries);
    } else if (field.startsWith("previous.")) {
        intent.insert("previous", set(intent.value("previous").toObject(), field.section('.', 1), value));
    } else if (field.startsWith("entry")) {
        // For "entry0.after.payload" the character at position 5 gives index 0, and the path
        // becomes "after", "payload". Only one digit is read, which is enough for four modules.
        const int index = field.mid(5, 1).toInt();
        const QStringList path = field.split('.').mid(1);
        if (path.isEmpty()) {
            entries[index] = value;
        } else if (path.size() == 1) {
            entries[index] = set(entries.at(index).toObject(), path.at(0), value);
        } else {
            // Qt's JSON values are copies, so each changed level has to be put back into its
            // parent, up to the intent itself.
            QJsonObject entry = entries.at(index).toObject();
            entry.insert(path.at(0), set(entry.value(path.at(0)).toObject(), path.at(1), value));
            entries[index] = entry;
        }
        intent.insert("entries", entries);
    } else {
        intent = set(intent, field, value);
    }
    // Saved in canonical form, so that the recovery gets past the format check and refuses the
    // changed field.
    p.root.write("backup-pending-v1.json", canonical(intent));
    p.reopen();
    const Files before = files(p.root.path());
    QVERIFY(!p.session->recoverPending());
    QCOMPARE(p.session->error(), message);
    QVERIFY(!p.session->usable());
    // Neither a previous backup nor a module lock may be left, as files() would list both.
    QCOMPARE(files(p.root.path()), before);
}

void RestoreJournalTest::receivingSideChanges_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("message");
    QTest::newRow("live file edited") << "edit" << "current file differs from both transaction states";
    QTest::newRow("schedule created after the intent") << "schedule" << "receiving module membership differs";
    QTest::newRow("a store open elsewhere") << "held" << "module still open in another application";
    QTest::newRow("dangling link at a module lock") << "lock-link" << "module lock is linked";
    QTest::newRow("live file of another owner") << "owner" << "a receiving module or owner is invalid";
    QTest::newRow("intent not canonical") << "pretty" << "invalid or noncanonical document";
}

void RestoreJournalTest::receivingSideChanges()
{
    QFETCH(QString, change);
    QFETCH(QString, message);
    // For the schedule row the profile starts without that file, so neither the package nor the
    // intent mentions it. The file written later is then a module the intent does not know.
    Profile p(change != "schedule");
    QVERIFY(p.session->prepareRestore(p.package, kOwner, "restore", p.preview));
    p.session.reset();
    // Creating the object takes no lock and writes no file. Only the "held" row locks it, and it
    // then stays locked until the test ends.
    QLockFile elsewhere(p.path("shortcuts-local-v1.json.lock"));
    if (change == "edit")
        p.root.write("local-tools-v1.json", canonical(FakeModules::localDocument(kOwner, "edited")));
    if (change == "schedule")
        p.root.write("schedule-local-v1.json", canonical(FakeModules::localDocument(kOwner, "new")));
    if (change == "held")
        QVERIFY(elsewhere.tryLock(0));
    if (change == "lock-link")
        QVERIFY(QFile::link(p.path("nowhere"), p.path("farm.lock")));
    if (change == "owner")
        p.root.write("farm-v1.json", canonical(FakeModules::localDocument(kStranger, "theirs")));
    // The added line break would not change the parsed content. The refusal shows that the bytes
    // themselves must be canonical.
    if (change == "pretty")
        p.root.write("backup-pending-v1.json", p.root.read("backup-pending-v1.json") + "\n");
    // open() is enough here because the session was released above, before the row made its
    // change.
    p.open();
    // Includes the planted link or held lock file, so the recovery must leave these alone too.
    const Files before = files(p.root.path());
    QVERIFY(!p.session->recoverPending());
    QCOMPARE(p.session->error(), message);
    QCOMPARE(files(p.root.path()), before);
}

void RestoreJournalTest::moduleAbsentFromPackageIsNeverWritten()
{
    Profile p;
    QJsonObject modules = p.package.value("modules").toObject();
    modules.remove("schedule");
    p.package.insert("modules", modules);
    QVERIFY(p.session->prepareRestore(p.package, kOwner, "restore", p.preview));
    // A module that the package lacks still gets an entry, here at index 3. Its two hashes are
    // equal, so recovery finds the file already in its final state and does not write it.
    const QJsonObject entry = p.intent().value("entries").toArray().at(3).toObject();
    QCOMPARE(entry.value("key").toString(), QStringLiteral("schedule"));
    QCOMPARE(entry.value("beforeSHA256"), entry.value("afterSHA256"));
    const ino_t schedule = inode(p.path("schedule-local-v1.json"));
    p.reopen();
    QVERIFY2(p.session->recoverPending(), qPrintable(p.session->error()));
    // Equal bytes alone would also be seen if the file were rewritten with the same content; the
    // inode rules that out.
    QCOMPARE(inode(p.path("schedule-local-v1.json")), schedule);
    QVERIFY(p.payload("schedule-local-v1.json").startsWith("before-"));
    QVERIFY(p.payload("farm-v1.json").startsWith("after-"));
}

void RestoreJournalTest::nothingPending()
{
    Profile p;
    const Files before = files(p.root.path());
    // Having nothing to do is a success, not an error, and it must not create files.
    QVERIFY(p.session->recoverPending());
    QVERIFY(p.session->ready());
    QCOMPARE(files(p.root.path()), before);

    // A link with no target must not pass for an absent intent, or a start would go on as if no
    // restore were waiting.
    QVERIFY(QFile::link(p.path("nowhere"), p.path("backup-pending-v1.json")));
    p.reopen();
    QVERIFY(!p.session->recoverPending());
    QCOMPARE(p.session->error(), QStringLiteral("pending path is linked"));
}

// Files the user put beside the stores - a copy of a document, even one named like Qt's own temporary
// files or close to the marked name - survive a start byte for byte, and so does the guard file of the
// root's locks. The leftover of this application's own write, killed between linking its temporary
// file and the rename, goes, whichever document of the root was being written.
void RestoreJournalTest::userFilesSurviveAndWriteLeftoversGo()
{
    Profile p;
    // Most names miss the marked form by one detail. A real leftover is a dot, the document name,
    // ".tamsel-write." and six letters or digits, as in otherLeftovers; here the ending has five
    // or seven characters or a dash, the leading dot is gone, or no document is named.
    const QStringList userFiles { "farm-v1.json.backup", "farm-v1.json.orig01", "backup-pending-v1.json.backup",
                                  "backup-previous-v1.json.backup", "local-tools-v1.json.orig01",
                                  "schedule-local-v1.json.Ab12Cd", ".farm-v1.json.swp",
                                  ".farm-v1.json.tamsel-write.Ab12C", ".farm-v1.json.tamsel-write.Ab12Cd7",
                                  ".farm-v1.json.tamsel-write.Ab-2Cd", "farm-v1.json.tamsel-write.Ab12Cd",
                                  ".tamsel-write.Ab12Cd", "directory-guard.lock" };
    for (const QString &name : userFiles)
        p.root.write(name, "kept by the user: " + name.toUtf8());
    // Taken with the user's files but before the leftovers are added, so this is exactly the state
    // that the cleanup has to reach.
    const Files before = files(p.root.path());
    // Left by saves of the documents outside the backup, killed the same way.
    const QStringList otherLeftovers { ".room-local-v1.json.tamsel-write.Ab12Cd",
                                       ".desktop-placement-v1.json.tamsel-write.x9Y8z7" };
    for (const QString &name : otherLeftovers)
        p.root.write(name, "{\"partial\":true}");
    if (QStandardPaths::findExecutable(QStringLiteral("strace")).isEmpty())
        QSKIP("strace is not installed");
    // A separate process does the write, because it has to be killed for real at its rename and
    // get no chance to tidy up.
    QVERIFY(TestSupport::runKilledAtRename(ATOMIC_WRITE_RUNNER, { p.path("farm-v1.json") }));
    // Four live files and thirteen user files make 17; the two planted leftovers and the one from
    // the killed write bring it to 20.
    const Files killed = files(p.root.path());
    // The write's temporary file, linked but not renamed, beside the other leftovers.
    QCOMPARE(killed.size(), before.size() + otherLeftovers.size() + 1);
    // The kill came before the rename, so the document still has its old content and only the
    // temporary file is extra.
    QCOMPARE(killed.value("farm-v1.json"), before.value("farm-v1.json"));

    // The session was opened before the leftovers existed, so the cleanup happens in this call,
    // and it happens although no restore is pending.
    QVERIFY(p.session->recoverPending());
    QCOMPARE(files(p.root.path()), before);
}

QTEST_GUILESS_MAIN(RestoreJournalTest)
#include "tst_restore_journal.moc"
