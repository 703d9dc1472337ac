/*
 * Sets up a whole profile in a given directory: the farm store comes first because its profile and
 * pet IDs are passed to the stores created after it. One NativeTargets object supplies the device
 * key to the session and is shared with the shortcut store. fill() changes live data, exportTo()
 * captures it into a package, and makeController() joins session and stores under a clock the test
 * sets. The controller's callbacks hold a pointer to the profile, so the profile must stay in
 * place and outlive the controller.
 */
#pragma once

#include "BackupController.h"
#include "FarmStore.h"
#include "LocalTools.h"
#include "NativeTargets.h"
#include "ScheduleStore.h"
#include "Session.h"
#include "ShortcutStore.h"
#include "StoreModules.h"

#include <QDateTime>
#include <QDir>

#include <memory>

namespace BackupFixtures {

inline constexpr qint64 kStart = 5000;
// Milliseconds since the Unix epoch, a moment in January 2027. The session and stores read this
// fixed time, while kStart begins the controller's separate clock.
inline constexpr qint64 kWall = 1'800'000'000'000;

using namespace TamselBackup;

// Reports success without doing anything with the address.
inline bool nop(const QUrl &, const QString &) { return true; }

// One guest profile written by the real stores, with its backup session, and a controller wired to
// them as the shell wires it. The clock counts its reads, so a case can move it at a given read.
struct Profile {
    explicit Profile(const QString &directory)
        : dir(directory)
    {
        QDir().mkpath(dir);
        targets = TamselShortcuts::makeNativeTargets([] { return QByteArray("0123456789abcdef0123456789abcdef"); });
        session = std::make_unique<Session>(dir, targets->deviceKey(), coreModules(), [] { return kWall; });
        farm = std::make_unique<FarmStore>(dir, QString(), QString(), [] { return kWall; }, [] { return 0.5; });
        tools = std::make_unique<LocalTools>(dir, farm->profileID(), farm->petInstanceID(), [] { return kWall; },
                                             [] { return 0.0; }, false);
        schedule = std::make_unique<ScheduleStore>(dir, farm->profileID(), farm->petInstanceID(),
                                                   [] { return QDateTime::fromMSecsSinceEpoch(kWall); }, false);
        shortcuts = std::make_unique<ShortcutStore>(dir, farm->profileID(), farm->petInstanceID(), targets, &nop,
                                                    [] { return 10.0; }, [](const QString &) { return QString(); });
    }

    bool fill()
    {
        // The chain stops at the first write that fails, so true means all three stores took their
        // change. The schedule is not written here.
        return farm->loosen(0) && tools->setSetting(QStringLiteral("waterMinutes"), 30)
            && shortcuts->saveShortcut(QString(), QStringLiteral("Docs"), QStringLiteral("website"),
                                       QStringLiteral("https://example.com/docs"), QString(), false);
    }

    Owner owner() const { return { farm->profileID(), farm->petInstanceID(), targets->deviceKey() }; }

    QMap<QString, QString> revisions() const
    {
        // The schedule's revision is raw bytes and is turned into hex text to fit the map; an
        // unhealthy schedule gives an empty revision.
        return { { QStringLiteral("farm"), farm->revision() },
                 { QStringLiteral("preferences"), tools->storeRevision() },
                 { QStringLiteral("shortcuts"), shortcuts->revision() },
                 { QStringLiteral("schedule"),
                   schedule->healthy() ? QString::fromLatin1(schedule->revision().toHex()) : QString() } };
    }

    std::unique_ptr<Controller> makeController()
    {
        // Readiness and revisions are asked for at each call, so a test can flip `ready` or change
        // a store after the controller exists.
        auto controller = std::make_unique<Controller>(
            session.get(), owner(), [this] { return revisions(); }, [this] { return ready && !schedule->editing(); },
            [this]() -> long long {
                ++clockReads;
                // The new time stays in force after the jump: with jumpAtRead 3, reads 1 and 2
                // give 5000, read 3 and later ones give jumpTo. The default -1 never matches, as
                // counting starts at 1.
                if (clockReads == jumpAtRead)
                    now = jumpTo;
                return now;
            });
        // The loop sees the stores as plain QObjects, which have no changed() to point at, so the
        // connection is made by name and a misspelling would show only at run time.
        for (QObject *store : std::initializer_list<QObject *> { farm.get(), tools.get(), shortcuts.get(), schedule.get() })
            QObject::connect(store, SIGNAL(changed()), controller.get(), SLOT(observeRevisions()));
        QObject::connect(schedule.get(), &ScheduleStore::draftChanged, controller.get(), &Controller::observeRevisions);
        return controller;
    }

    // Writes the live stores to a package file outside the storage root.
    bool exportTo(const QString &path)
    {
        return session->exportFile(path, session->capture(owner(), revisions()));
    }

    QString dir;
    std::shared_ptr<TamselShortcuts::NativeTargets> targets;
    std::unique_ptr<Session> session;
    std::unique_ptr<FarmStore> farm;
    std::unique_ptr<LocalTools> tools;
    std::unique_ptr<ScheduleStore> schedule;
    std::unique_ptr<ShortcutStore> shortcuts;
    bool ready = true;
    qint64 now = kStart;
    int clockReads = 0;
    int jumpAtRead = -1;
    qint64 jumpTo = 0;
};

} // namespace BackupFixtures
