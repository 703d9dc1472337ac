/*
 * Takes the user from choosing a file to a saved backup or a queued restore, leaving capture,
 * decoding and storage to the session. For a restore, prepare reads and checks a source and keeps
 * its package, a snapshot of the live stores and a fresh id; confirm demands that id, repeats the
 * read and the capture, and hands the kept package to the session. m_generation ties these steps
 * together: cancel raises it, so code resuming after a dialog, a read or a signal can tell that
 * its state was dropped. Once m_restoreQueued is set, available() stays false and new exports and
 * previews are refused.
 */
#include "BackupController.h"

#include "BackupPrimitives.h"
#include "PreviewSupport.h"
#include "Session.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QJsonArray>
#include <QPointer>
#include <QStandardPaths>
#include <QUuid>

#include <exception>

#ifdef TAMSEL_TEST_SERVICES
#include "NextChosenPath.h"
#endif

namespace TamselBackup {

namespace {

const QString kFilter = QStringLiteral("塔森备份 (*.json)");
const QString kPreviousSource = QStringLiteral("本次恢复前的本地快照");
const QString kStoresChanged = QStringLiteral("本地数据或编辑状态已改变，请重新预览。");

// A cancelled dialog and an accepted one without a selection both give the empty text, which
// callers take as nothing chosen.
QString runDialog(QFileDialog &dialog)
{
    if (dialog.exec() != QDialog::Accepted)
        return {};
    const QStringList chosen = dialog.selectedFiles();
    return chosen.isEmpty() ? QString() : chosen.first();
}

QString chooseSaveFile(const QString &caption, const QString &defaultPath, const QString &filter)
{
#ifdef TAMSEL_TEST_SERVICES
    if (const std::optional<QString> chosen = NextChosenPath::take())
        return *chosen;
#endif
    // The temporary unique_ptr lives until the end of the full expression, so the dialog outlasts
    // its own event loop and is destroyed on return.
    return runDialog(*Controller::saveDialog(caption, defaultPath, filter));
}

// The path argument is there only to fit FileChooser; this dialog is given no starting path.
QString chooseOpenFile(const QString &caption, const QString &, const QString &filter)
{
#ifdef TAMSEL_TEST_SERVICES
    if (const std::optional<QString> chosen = NextChosenPath::take())
        return *chosen;
#endif
    return runDialog(*Controller::openDialog(caption, filter));
}

QJsonObject modulesOf(const QJsonObject &package)
{
    return package.value(QLatin1String("modules")).toObject();
}

// The coins sit two levels down, in the "farm" object of the "farm" module:
// {"modules":{"farm":{"farm":{"coins":12}}}} gives 12. A missing level reads as an empty object,
// so the result is then 0 rather than an error.
int coinsOf(const QJsonObject &package)
{
    return modulesOf(package)
        .value(QLatin1String("farm")).toObject()
        .value(QLatin1String("farm")).toObject()
        .value(QLatin1String("coins")).toInt();
}

} // namespace

// The session is held as a plain pointer and not deleted here, so it must outlive the controller's
// use of it. A null session is tolerated: available() and hasPrevious() then answer false.
Controller::Controller(Session *session, Owner owner, RevisionsSource revisions, Predicate storesReady, Clock clock,
                       QObject *parent)
    : QObject(parent)
    , m_session(session)
    , m_owner(std::move(owner))
    , m_revisions(std::move(revisions))
    , m_storesReady(std::move(storesReady))
    , m_clock(clock ? std::move(clock) : Clock(&steadyMs))
    , m_saveChooser(&chooseSaveFile)
    , m_openChooser(&chooseOpenFile)
{
}

Controller::~Controller() = default;

void Controller::setChoosers(FileChooser save, FileChooser open)
{
    m_saveChooser = save ? std::move(save) : FileChooser(&chooseSaveFile);
    m_openChooser = open ? std::move(open) : FileChooser(&chooseOpenFile);
}

std::unique_ptr<QFileDialog> Controller::saveDialog(const QString &caption, const QString &defaultPath,
                                                    const QString &filter)
{
    // The directory argument takes a whole path: its folder is opened and its name proposed.
    auto dialog = std::make_unique<QFileDialog>(nullptr, caption, defaultPath, filter);
    dialog->setModal(true);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    // Without it a name typed without ".json" would be saved as is, and the "*.json" filter of the
    // restore dialog would then hide the backup.
    dialog->setDefaultSuffix(QStringLiteral("json"));
    return dialog;
}

std::unique_ptr<QFileDialog> Controller::openDialog(const QString &caption, const QString &filter)
{
    auto dialog = std::make_unique<QFileDialog>(nullptr, caption, QString(), filter);
    dialog->setModal(true);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
    return dialog;
}

QString Controller::defaultExportPath(const QDateTime &localNow)
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // The platform may name a Documents folder that does not exist, so its presence is checked
    // before it is offered.
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = QDir::homePath();
    // Seconds are part of the name, so that exports made at different seconds are offered
    // different files: 14:07:09 ends it in "-140709.json".
    return folder + QStringLiteral("/塔森本地备份-") + localNow.toString(QStringLiteral("yyyyMMdd-HHmmss"))
        + QStringLiteral(".json");
}

bool Controller::available() const
{
    // The order matters: the session pointer and both functions are tested before use, since
    // calling an empty std::function throws. The revisions source is only tested for presence
    // here, not called.
    return !m_restoreQueued && m_session && m_session->ready() && m_revisions && m_storesReady && m_storesReady();
}

bool Controller::hasPrevious() const
{
    return m_session && QFileInfo::exists(m_session->previousPath());
}

// Returns false so that callers can report and leave in one statement. The message stays until
// another replaces it; cancel does not clear it.
bool Controller::fail(const QString &message)
{
    m_message = message;
    emit changed();
    return false;
}

void Controller::cancel()
{
    // Raising the generation is what reaches operations already under way: they compare it with
    // the value they noted and give up. Clearing the members alone would not stop them, as confirm
    // works on its own copies.
    ++m_generation;
    m_preview.clear();
    m_reader = nullptr;
    m_sourcePackage = QJsonObject();
    m_snapshot = Snapshot();
    emit changed();
}

bool Controller::exportTo(const QString &path)
{
    // An export drops a pending preview even if it then fails, so an id shown earlier can no
    // longer be confirmed.
    cancel();
    if (!available())
        return fail(QStringLiteral("请先结束呼吸练习，并确认本地存档可用。"));
    try {
        const Snapshot snapshot = m_session->capture(m_owner, m_revisions());
        if (!m_session->exportFile(path, snapshot))
            return fail(QStringLiteral("备份未保存：") + m_session->error());
    } catch (const std::exception &failure) {
        return fail(QStringLiteral("备份未保存：") + QString::fromUtf8(failure.what()));
    }
    m_message = QStringLiteral("本地备份已保存。文件目标需在恢复后重新选择；未包含剪贴板、凭据或系统授权。");
    emit changed();
    return true;
}

bool Controller::chooseExport()
{
    cancel();
    if (m_restoreQueued || !available())
        return false;
    // The generation is noted after cancel has raised it. The dialog's nested event loop can
    // delete this object, start another operation or change the session's state, so all of these
    // are checked once it returns.
    const QPointer<Controller> self(this);
    const quint64 generation = m_generation;
    // A copy: the controller, and its chooser with it, may be gone when the dialog returns.
    const FileChooser chooser = m_saveChooser;
    const QString path = chooser(QStringLiteral("保存塔森本地备份"), defaultExportPath(QDateTime::currentDateTime()),
                                 kFilter);
    // self must be tested first: the other conditions read members, which are gone if the
    // controller was deleted during the dialog.
    if (!self || m_generation != generation || path.isEmpty() || !available())
        return false;
    return exportTo(path);
}

bool Controller::chooseRestore(const QString &mode)
{
    cancel();
    if (m_restoreQueued || !available())
        return false;
    const QPointer<Controller> self(this);
    const quint64 generation = m_generation;
    const FileChooser chooser = m_openChooser;
    const QString path = chooser(QStringLiteral("选择塔森本地备份"), QString(), kFilter);
    if (!self || m_generation != generation || path.isEmpty() || !available())
        return false;
    // The lambda owns a copy of the path because it outlives this call: prepare runs it now and
    // confirm runs it again to see whether the file still holds the same bytes.
    return prepare([path] { return readFile(path, sourceLimit); }, QFileInfo(path).fileName(), mode);
}

bool Controller::previewPrevious()
{
    if (!hasPrevious())
        return fail(QStringLiteral("没有可切回的备份。"));
    const QString path = m_session->previousPath();
    // Going back uses the mode "restore", so the previous snapshot must pass the same owner check
    // as a file the user picked.
    return prepare([path] { return readFile(path, sourceLimit); }, kPreviousSource, QStringLiteral("restore"));
}

bool Controller::prepare(Reader reader, const QString &source, const QString &mode)
{
    // Refusing before cancel keeps this call from disturbing a confirm in progress or a queued
    // restore.
    if (m_confirming || m_restoreQueued)
        return false;
    cancel();
    if (!available() || !reader || (mode != QLatin1String("restore") && mode != QLatin1String("copy")))
        return fail(QStringLiteral("当前无法预览恢复。"));
    const quint64 generation = m_generation;
    // The window starts before the read, so a slow source uses up part of it. A clock reading
    // outside 0 to 1000000000000 ends the preview without a message.
    const qint64 t0 = m_clock();
    if (t0 < 0 || t0 > 1000000000000LL)
        return false;
    try {
        const QByteArray bytes = reader();
        if (m_generation != generation || !available())
            return false;
        const QJsonObject package = m_session->decode(bytes);
        // A restore needs both the profile and the pet instance to match the current owner; a copy
        // skips this check. The owner's device is not compared here.
        if (mode == QLatin1String("restore")
            && (package.value(QLatin1String("profileID")) != QJsonValue(m_owner.profileID)
                || package.value(QLatin1String("petInstanceID")) != QJsonValue(m_owner.petInstanceID)))
            return fail(QStringLiteral("这份备份属于另一个游客档案。请选择“复制到当前档案”，当前身份会保留。"));
        const Snapshot snapshot = m_session->capture(m_owner, m_revisions());
        const qint64 t1 = m_clock();
        // The limit agrees with withinWindow, whose end is exclusive: with t0 = 1000, t1 = 120999
        // still passes and 121000 is refused. A clock that ran backwards is refused too.
        if (m_generation != generation || !available() || t1 < t0 || t1 - t0 > previewMs - 1)
            return fail(QStringLiteral("预览已过期，请重新选择备份。"));

        const QJsonObject modules = modulesOf(package);
        const QJsonObject shortcuts = modules.value(QLatin1String("shortcuts")).toObject();
        const QJsonArray items = shortcuts.value(QLatin1String("items")).toArray();
        int reselect = 0;
        for (const QJsonValue &item : items) {
            // Counts the shortcuts the user will have to choose again. An item without a kind
            // counts as well, since an undefined value differs from "website".
            if (item.toObject().value(QLatin1String("kind")) != QJsonValue(QStringLiteral("website")))
                ++reselect;
        }
        // Nothing is kept until all the checks have passed, so a refusal above leaves the empty
        // state made by cancel and there is no id to confirm.
        m_sourcePackage = package;
        m_snapshot = snapshot;
        m_reader = std::move(reader);
        m_previewStart = t0;
        m_previewExpiry = t0 + previewMs;
        m_preview = QVariantMap {
            { QStringLiteral("id"), QUuid::createUuid().toString(QUuid::WithoutBraces) },
            { QStringLiteral("mode"), mode },
            { QStringLiteral("source"), source.left(160) },
            { QStringLiteral("sourceSHA256"), digest(bytes) },
            { QStringLiteral("coins"), coinsOf(package) },
            { QStringLiteral("currentCoins"), coinsOf(snapshot.package) },
            { QStringLiteral("shortcuts"), int(items.size()) },
            { QStringLiteral("groups"), int(shortcuts.value(QLatin1String("groups")).toArray().size()) },
            { QStringLiteral("reselect"), reselect },
            { QStringLiteral("includesSchedule"), modules.contains(QLatin1String("schedule")) },
        };
        m_message = QStringLiteral("预览尚未修改存档。确认后退出塔森，下次启动先完成整份恢复。");
        emit changed();
        return true;
    } catch (const std::exception &failure) {
        return fail(QStringLiteral("无法预览备份：") + QString::fromUtf8(failure.what()));
    }
}

bool Controller::confirm(const QString &token)
{
    if (m_confirming || m_restoreQueued || !available() || token.isEmpty())
        return false;
    // The id changes with each preview, so a confirmation from an earlier one does not match. The
    // empty token was refused above because a cleared preview also yields an empty id.
    if (token != m_preview.value(QStringLiteral("id")).toString() || !m_reader)
        return false;
    if (!withinWindow(m_clock())) {
        cancel();
        return fail(QStringLiteral("确认已过期，请重新预览。"));
    }

    // While m_confirming is set, prepare and a second confirm refuse, and observeRevisions goes on
    // guarding the snapshot although the preview is cleared below.
    const FlagGuard confirming(m_confirming);
    const quint64 generation = m_generation;
    // Local copies are taken before changed() is emitted, since a listener may call cancel and
    // clear the members. Clearing the preview and the reader makes the id good for one attempt:
    // after a failure the user has to preview again. m_snapshot stays in place for
    // observeRevisions.
    const QString expectedDigest = m_preview.value(QStringLiteral("sourceSHA256")).toString();
    const QString mode = m_preview.value(QStringLiteral("mode")).toString();
    const Reader reader = m_reader;
    const Snapshot snapshot = m_snapshot;
    const QJsonObject package = m_sourcePackage;
    m_preview.clear();
    m_reader = nullptr;
    emit changed();

    try {
        const QByteArray bytes = reader();
        const qint64 now = m_clock();
        // Equal digests mean the package decoded for the preview still stands for the source, so
        // it is not decoded again. The generation is checked beside the window because cancel
        // leaves the window's times untouched.
        if (m_generation != generation || !available() || !withinWindow(now) || digest(bytes) != expectedDigest)
            return fail(QStringLiteral("来源、会话或有效期已变化，存档未修改。"));
        // The fresh capture serves only for comparison; the session receives the snapshot the
        // user's preview was based on.
        const Snapshot fresh = m_session->capture(m_owner, m_revisions());
        if (!sameRevisions(fresh.digests, snapshot.digests))
            return fail(QStringLiteral("本地存档在预览后改变，请重新预览。"));
        // Asked by the session as it starts and again just before it writes the intent.
        const auto authorize = [this, generation] {
            // The clock is read at each call, so permission can lapse while the session is
            // working, as it also does when cancel raises the generation.
            const qint64 at = m_clock();
            return m_generation == generation && !m_restoreQueued && m_session->ready() && m_revisions
                && m_storesReady && m_storesReady() && withinWindow(at);
        };
        if (!m_session->prepareRestore(package, m_owner, mode, snapshot, authorize)) {
            if (m_session->error() != SessionError::intentMayRemain)
                return fail(QStringLiteral("未安排恢复：") + m_session->error());
            // The intent could not be taken back for certain, so the next start may still apply it.
            // Tamsel quits as after a saved restore, once the user has read this: the stores change
            // no further meanwhile, and that start applies the whole restore or finds nothing to apply.
            quitForRestore(QStringLiteral("无法确认恢复计划是否已撤销。塔森将退出，下次启动可能仍会应用这份备份。"),
                           false);
            return false;
        }
        quitForRestore(QStringLiteral("恢复计划已保存。塔森将退出，下次启动应用这份备份。"), true);
        return true;
    } catch (const std::exception &failure) {
        return fail(QStringLiteral("未安排恢复：") + QString::fromUtf8(failure.what()));
    }
}

void Controller::quitForRestore(const QString &message, bool certain)
{
    // Set before the signals so that their listeners already find available() false. Nothing in
    // this class resets it, so the refusal lasts as long as the controller.
    m_restoreQueued = true;
    m_sourcePackage = QJsonObject();
    m_snapshot = Snapshot();
    m_message = message;
    emit changed();
    if (certain)
        emit restartRequested();
    else
        emit restoreUncertain(message);
}

void Controller::observeRevisions()
{
    if (!m_preview.isEmpty() || m_confirming) {
        // available() comes first because it establishes that the revisions source can be called.
        // Matching digests mean the change signal left the captured stores as they were, and the
        // preview survives.
        if (available() && sameRevisions(m_revisions(), m_snapshot.digests)) {
            emit changed();
            return;
        }
        // Besides dropping the preview, this makes a running confirm fail its next generation
        // check. The message is set afterwards and tells the user why the preview vanished.
        cancel();
        fail(kStoresChanged);
        return;
    }
    emit changed();
}

} // namespace TamselBackup
