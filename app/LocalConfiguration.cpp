/*
 * Builds the portable configuration in two steps. readLocalConfiguration copies the state of the
 * stores into a plain record, and portableConfiguration turns that record into JSON without
 * touching a store. The health flag taken in the first step decides in the second whether there is
 * a document at all. Shortcuts are rebuilt field by field, so a key not named here does not leave
 * the computer.
 */
#include "LocalConfiguration.h"

#include "LocalTools.h"
#include "ScheduleStore.h"
#include "ShortcutStore.h"

#include <QJsonArray>

namespace TamselApp {

namespace {

QJsonObject portableShortcuts(const QVariantMap &state)
{
    QJsonArray items;
    for (const QVariant &entry : state.value(QStringLiteral("items")).toList()) {
        const QVariantMap item = entry.toMap();
        const QString kind = item.value(QStringLiteral("kind")).toString();
        // A missing value becomes an empty string or false, so these four keys are present for
        // each item.
        QJsonObject portable{ { QStringLiteral("id"), item.value(QStringLiteral("id")).toString() },
                              { QStringLiteral("kind"), kind },
                              { QStringLiteral("name"), item.value(QStringLiteral("name")).toString() },
                              { QStringLiteral("pinned"), item.value(QStringLiteral("pinned")).toBool() } };
        // A website's address is its target; the target of a native item is a local path and stays here.
        if (kind == QLatin1String("website"))
            portable.insert(QStringLiteral("website"), item.value(QStringLiteral("target")).toString());
        const QString color = item.value(QStringLiteral("color")).toString();
        // Colour and group are optional: the key is left out rather than written as an empty
        // string.
        if (!color.isEmpty())
            portable.insert(QStringLiteral("tagColor"), color);
        const QString group = item.value(QStringLiteral("group")).toString();
        if (!group.isEmpty())
            portable.insert(QStringLiteral("groupID"), group);
        items.append(portable);
    }
    QJsonArray groups;
    for (const QVariant &entry : state.value(QStringLiteral("groups")).toList()) {
        const QVariantMap group = entry.toMap();
        groups.append(QJsonObject{ { QStringLiteral("id"), group.value(QStringLiteral("id")).toString() },
                                   { QStringLiteral("name"), group.value(QStringLiteral("name")).toString() } });
    }
    return { { QStringLiteral("items"), items }, { QStringLiteral("groups"), groups } };
}

} // namespace

LocalConfiguration readLocalConfiguration(const LocalTools &tools, int petScale, const ScheduleStore &schedule,
                                          const ShortcutStore &shortcuts)
{
    LocalConfiguration local;
    // One unhealthy store marks the whole record, though the other fields are still filled in.
    local.healthy = tools.healthy() && schedule.healthy() && shortcuts.healthy();
    local.settings = tools.settingsObject();
    local.petScale = petScale;
    local.workPlan = schedule.plan();
    local.shortcuts = shortcuts.state();
    return local;
}

QJsonObject portableConfiguration(const LocalConfiguration &local)
{
    if (!local.healthy)
        return {};
    QJsonObject preferences = local.settings;
    // Works on a copy, so the record keeps its weather.
    preferences.remove(QStringLiteral("weather"));
    // The divisor is a double so that the fraction survives: 125 percent becomes 1.25, where
    // integer division would give 1.
    preferences.insert(QStringLiteral("petScale"), local.petScale / 100.0);
    // The key legacyTimes is always written, as an empty array.
    const QJsonObject schedule{ { QStringLiteral("workPlan"), local.workPlan },
                                { QStringLiteral("legacyTimes"), QJsonArray() } };
    return { { QStringLiteral("preferences"), preferences },
             { QStringLiteral("schedule"), schedule },
             { QStringLiteral("shortcuts"), portableShortcuts(local.shortcuts) } };
}

} // namespace TamselApp
