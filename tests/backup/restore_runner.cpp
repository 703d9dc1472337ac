// A real process that performs one step of a restore on a storage root with the real store modules
// and this machine's device key, so a test can kill it anywhere and look at what is left.
//
//   restore_runner setup <root> <restore|copy> <package>  writes a profile with the real stores and a
//                                                         package to restore into it: an older state
//                                                         of the same profile, or another profile
//   restore_runner prepare <root> <mode> <package>        captures the live files and saves the intent
//   restore_runner recover <root> [<hook index to die at>] completes the pending restore; the hook
//                                                         raises SIGKILL at ("prepared", 0) or
//                                                         ("module", n) when asked to
//   restore_runner start <root>                           what start-up does: recovery, then every
//                                                         store opens; prints each store's health
//   restore_runner confirm <root> <package>               what the backup panel does: the stores open,
//                                                         the controller previews the package and the
//                                                         user confirms; prints the panel's message,
//                                                         then "quit" when the application is asked to
//                                                         quit, or "notice" when it is to tell the user
//                                                         that the restore may still apply, then quit
//
// Everything runs on the main thread, so strace's per-thread call counts name the same call on every
// run. The file operations of prepareRestore, recoverPending and the confirm lie between two marker calls, opens
// of "/nonexistent/restore-runner-begin" and "-end", so a test can count the calls of that stretch.
// Exit 0: done; 1: the operation refused (its text on stdout); 2: usage or setup failure.

#include "BackupController.h"
#include "BackupPrimitives.h"
#include "Session.h"
#include "StoreModules.h"

#include "FarmStore.h"
#include "LocalTools.h"
#include "NativeTargets.h"
#include "ScheduleStore.h"
#include "ShortcutStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

using namespace TamselBackup;

namespace {

constexpr qint64 kNow = 1'800'000'000'000;

void say(const QString &line)
{
    std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
    std::fflush(stdout);
}

void marker(const char *path)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd >= 0)
        ::close(fd);
}

QString deviceKey()
{
    const auto targets = TamselShortcuts::makeNativeTargets();
    return targets ? targets->deviceKey() : QString();
}

Owner ownerOf(const QString &root)
{
    const QJsonObject farm = QJsonDocument::fromJson(readFile(root + QStringLiteral("/farm-v1.json"), 16384)).object();
    return { farm.value(QStringLiteral("profileID")).toString(), farm.value(QStringLiteral("petInstanceID")).toString(),
             deviceKey() };
}

bool nop(const QUrl &, const QString &) { return true; }

// Writes every store's file, each changed once from its defaults by `variant`.
bool fillProfile(const QString &root, int variant)
{
    FarmStore farm(root, {}, {}, [] { return kNow; }, [] { return 0.5; });
    if (!farm.healthy() || !farm.loosen(variant) || !farm.sow(variant, QStringLiteral("corn")))
        return false;
    LocalTools tools(root, farm.profileID(), farm.petInstanceID(), [] { return kNow; }, [] { return 0.0; }, false);
    if (!tools.healthy() || !tools.setSetting(QStringLiteral("waterMinutes"), 30 + variant))
        return false;
    ScheduleStore schedule(root, farm.profileID(), farm.petInstanceID(),
                           [] { return QDateTime(QDate(2027, 3, 1), QTime(10, 0)); }, false);
    if (!schedule.healthy())
        return false;
    schedule.beginEditing();
    if (!schedule.setWeekday(1 + variant % 7, false) || !schedule.saveDraft())
        return false;
    QDir().mkpath(root + QStringLiteral("/../targets"));
    ShortcutStore shortcuts(root, farm.profileID(), farm.petInstanceID(), TamselShortcuts::makeNativeTargets(), nop,
                            [] { return 10.0; });
    if (!shortcuts.healthy()
        || !shortcuts.saveShortcut(QString(), QStringLiteral("Site %1").arg(variant), QStringLiteral("website"),
                                   QStringLiteral("https://example.com/%1").arg(variant), QString(), true))
        return false;
    const QVariantMap chosen = shortcuts.selectTarget(QStringLiteral("folder"), QDir(root + QStringLiteral("/..")).absolutePath());
    return !chosen.isEmpty()
        && shortcuts.saveShortcut(QString(), QStringLiteral("Folder %1").arg(variant), QStringLiteral("folder"),
                                  QString(), chosen.value(QStringLiteral("token")).toString(), false);
}

int setup(const QString &root, const QString &mode, const QString &packagePath)
{
    const QString source = mode == QLatin1String("copy") ? root + QStringLiteral("-other") : root;
    if (!fillProfile(source, 1))
        return 2;
    QByteArray package;
    {
        Session session(source, deviceKey(), coreModules());
        try {
            package = canonical(session.capture(ownerOf(source), {}).package);
        } catch (const std::exception &e) {
            say(QString::fromUtf8(e.what()));
            return 2;
        }
    }
    // The receiving profile moves on after the package was taken, so every module differs.
    if (!fillProfile(root, 2) || !writeAtomically(packagePath, package))
        return 2;
    return 0;
}

int prepare(const QString &root, const QString &mode, const QString &packagePath)
{
    Session session(root, deviceKey(), coreModules());
    if (!session.ready())
        return say(session.error()), 2;
    QJsonObject package;
    Snapshot preview;
    const Owner owner = ownerOf(root);
    try {
        package = session.decode(readFile(packagePath, MaxDocumentBytes));
        preview = session.capture(owner, {});
    } catch (const std::exception &e) {
        say(QString::fromUtf8(e.what()));
        return 2;
    }
    marker("/nonexistent/restore-runner-begin");
    const bool ok = session.prepareRestore(package, owner, mode, preview, [] { return true; });
    marker("/nonexistent/restore-runner-end");
    say(ok ? QStringLiteral("prepared") : session.error());
    return ok ? 0 : 1;
}

int recover(const QString &root, int dieAt)
{
    Session session(root, deviceKey(), coreModules());
    if (!session.ready())
        return say(session.error()), 2;
    marker("/nonexistent/restore-runner-begin");
    const bool ok = session.recoverPending([dieAt](const QString &, int index) {
        if (index == dieAt)
            ::raise(SIGKILL);
        return true;
    });
    marker("/nonexistent/restore-runner-end");
    say(ok ? QStringLiteral("recovered") : session.error());
    return ok ? 0 : 1;
}

int start(const QString &root)
{
    Session session(root, deviceKey(), coreModules());
    if (!session.ready() || !session.recoverPending({}))
        return say(QStringLiteral("Backup recovery stopped: ") + session.error()), 1;
    FarmStore farm(root, {}, {});
    LocalTools tools(root, farm.profileID(), farm.petInstanceID(), {}, {}, false);
    ScheduleStore schedule(root, farm.profileID(), farm.petInstanceID(), {}, false);
    ShortcutStore shortcuts(root, farm.profileID(), farm.petInstanceID(), TamselShortcuts::makeNativeTargets(), nop);
    const bool healthy = farm.healthy() && tools.healthy() && schedule.healthy() && shortcuts.healthy();
    say(healthy ? QStringLiteral("healthy")
                : QStringLiteral("unhealthy: %1 | %2 | %3 | %4")
                      .arg(farm.error(), tools.error(), schedule.error(), shortcuts.message()));
    return healthy ? 0 : 1;
}

int confirm(const QString &root, const QString &packagePath)
{
    Session session(root, deviceKey(), coreModules());
    if (!session.ready())
        return say(session.error()), 2;
    FarmStore farm(root, {}, {}, [] { return kNow; }, [] { return 0.5; });
    LocalTools tools(root, farm.profileID(), farm.petInstanceID(), [] { return kNow; }, [] { return 0.0; }, false);
    ScheduleStore schedule(root, farm.profileID(), farm.petInstanceID(),
                           [] { return QDateTime::fromMSecsSinceEpoch(kNow); }, false);
    ShortcutStore shortcuts(root, farm.profileID(), farm.petInstanceID(), TamselShortcuts::makeNativeTargets(), nop,
                            [] { return 10.0; });
    const auto revisions = [&] {
        return QMap<QString, QString> { { QStringLiteral("farm"), farm.revision() },
                                        { QStringLiteral("preferences"), tools.storeRevision() },
                                        { QStringLiteral("shortcuts"), shortcuts.revision() },
                                        { QStringLiteral("schedule"), QString::fromLatin1(schedule.revision().toHex()) } };
    };
    const auto ready = [&] { return farm.healthy() && tools.healthy() && schedule.healthy() && shortcuts.healthy(); };
    Controller controller(&session, ownerOf(root), revisions, ready, [] { return 5000LL; });
    QStringList asked;
    QObject::connect(&controller, &Controller::restoreUncertain, [&](const QString &text) {
        asked << (text == controller.message() ? QStringLiteral("notice") : QStringLiteral("notice: ") + text);
    });
    QObject::connect(&controller, &Controller::restartRequested, [&asked] { asked << QStringLiteral("quit"); });
    if (!controller.prepare([packagePath] { return readFile(packagePath, MaxDocumentBytes); },
                            QStringLiteral("package.json"), QStringLiteral("restore")))
        return say(controller.message()), 2;
    marker("/nonexistent/restore-runner-begin");
    const bool ok = controller.confirm(controller.preview().value(QStringLiteral("id")).toString());
    marker("/nonexistent/restore-runner-end");
    say(controller.message());
    for (const QString &line : std::as_const(asked))
        say(line);
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    // No event loop and no threads: the stores run without one here.
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString command = args.value(1);
    const QString root = args.value(2);
    if (command == QLatin1String("setup") && args.size() == 5)
        return setup(root, args.at(3), args.at(4));
    if (command == QLatin1String("prepare") && args.size() == 5)
        return prepare(root, args.at(3), args.at(4));
    if (command == QLatin1String("recover") && (args.size() == 3 || args.size() == 4))
        return recover(root, args.size() == 4 ? args.at(3).toInt() : -1);
    if (command == QLatin1String("start") && args.size() == 3)
        return start(root);
    if (command == QLatin1String("confirm") && args.size() == 4)
        return confirm(root, args.at(3));
    return 2;
}
