#pragma once

// What the backup benchmarks share: a profile at the full size its documents allow, and a
// reporter that keeps each run's time for the ratios printed at the end.

#include "BackupPrimitives.h"
#include "BackupRecords.h"

#include "FarmStore.h"
#include "LocalTools.h"
#include "ScheduleStore.h"
#include "ShortcutStore.h"

#include <QDate>
#include <QJsonArray>
#include <QJsonObject>
#include <QUuid>

#include <benchmark/benchmark.h>

#include <map>
#include <stdexcept>
#include <string>

namespace BackupBench {

using namespace TamselBackup;

inline const QString kDevice = QStringLiteral("0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0");

inline QString uuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// 20 groups and 200 websites whose addresses (4096 units) and names (100 CJK units) are as long as
// the document allows; `fill` tells two states apart.
inline QJsonObject shortcutsBackup(QChar fill)
{
    QJsonArray groups;
    QStringList groupIDs;
    for (int g = 0; g < ShortcutStore::maxGroups; ++g) {
        groupIDs << uuid();
        groups.append(QJsonObject { { "id", groupIDs.last() }, { "name", QStringLiteral("分组 %1").arg(g) } });
    }
    QJsonArray items;
    for (int i = 0; i < ShortcutStore::maxItems; ++i) {
        const QString address = QStringLiteral("https://example.com/%1/").arg(i);
        const QString name = QStringLiteral("%1 ").arg(i) + QString(100, QChar(0x7AD9));
        items.append(QJsonObject { { "color", "green" },
                                   { "group", groupIDs.at(i % groupIDs.size()) },
                                   { "id", uuid() },
                                   { "kind", "website" },
                                   { "name", name.left(100) },
                                   { "pinned", i < ShortcutStore::maxPinned },
                                   { "website", address + QString(4096 - address.size(), fill) } });
    }
    return { { "schemaVersion", 1 }, { "items", items }, { "groups", groups } };
}

inline QJsonObject period(int start)
{
    return { { "enabled", true }, { "end", 1439 }, { "id", uuid() }, { "start", start } };
}

// Every dated day of the plan with one period of its own, the default list with the rest.
inline QJsonObject scheduleBackup(int start)
{
    QJsonObject dated;
    const QDate first(2027, 1, 1);
    for (int d = 0; d < 3660; ++d)
        dated.insert(first.addDays(d).toString(Qt::ISODate), QJsonArray { period(start) });
    QJsonArray periods;
    for (int p = 0; p < 5000 - 3660; ++p)
        periods.append(period(start));
    const QJsonObject plan { { "periods", periods },
                             { "weekdays", QJsonArray { 2, 3, 4, 5, 6 } },
                             { "weeklyOverrides", QJsonObject {} },
                             { "dateOverrides", dated } };
    return { { "schemaVersion", 1 }, { "plan", plan } };
}

// Writes the shortcut and schedule documents of one state of the profile.
inline void writeLarge(const QString &root, const Owner &owner, QChar fill, int start)
{
    const QJsonObject shortcuts = ShortcutStore::localDocumentForBackup(shortcutsBackup(fill), owner.profileID,
                                                                         owner.petInstanceID, owner.device, false);
    const QJsonObject schedule = ScheduleStore::localDocumentForBackup(scheduleBackup(start), owner.profileID,
                                                                       owner.petInstanceID);
    if (shortcuts.isEmpty() || schedule.isEmpty()
        || !writeAtomically(root + QLatin1Char('/') + ShortcutStore::documentName(), canonical(shortcuts))
        || !writeAtomically(root + QStringLiteral("/schedule-local-v1.json"), canonical(schedule)))
        throw std::runtime_error("large documents refused");
}

// The farm and preference files as their stores first write them; the owner of the new profile.
inline Owner writeSmallStores(const QString &root)
{
    FarmStore farm(root, {}, {}, [] { return qint64(1'800'000'000'000); }, [] { return 0.5; });
    LocalTools tools(root, farm.profileID(), farm.petInstanceID(), [] { return qint64(1'800'000'000'000); },
                     [] { return 0.0; }, false);
    if (!farm.healthy() || !tools.healthy())
        throw std::runtime_error("stores unavailable");
    return { farm.profileID(), farm.petInstanceID(), kDevice };
}

// Prints every run as usual and remembers its time per iteration, for the ratio at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                times[run.benchmark_name()] = run.GetAdjustedRealTime();
        }
    }
    std::map<std::string, double> times;
};


} // namespace BackupBench
