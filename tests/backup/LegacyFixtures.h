/*
 * Builds JSON documents from small parts: preferences, device, schedule, groups and items are
 * combined into a native configuration, which a backup package wraps whole, while a share package
 * carries only the portable parts. A separate farm document stands on its own. Each call returns a
 * fresh value, so a test can alter one with edited() and turn it into file content with bytes()
 * without disturbing other tests.
 */
#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

// Valid configuration files of earlier releases, one of each shape, and a way to change one
// member deep inside them. Shared by the parser table, the importers' tests, the fuzz seeds and
// the benchmark.
namespace LegacyFixtures {

// One group ID has capital letters and the other small ones, so a reader meets both spellings.
// Items refer to their group through these same constants, which keeps each reference identical to
// the group's own ID.
inline const QString kGroupWork = QStringLiteral("A1B2C3D4-0000-4000-8000-00000000000A");
inline const QString kGroupHome = QStringLiteral("a1b2c3d4-0000-4000-8000-00000000000b");

inline QString uuid(int n)
{
    // The number becomes eight hex digits in front of a fixed tail: uuid(900) starts with 00000384
    // and uuid(77) with 0000004d. Different numbers therefore give different IDs, and the same
    // number gives the same ID in every document.
    return QStringLiteral("%1-0000-4000-8000-0000000000ff").arg(n, 8, 16, QLatin1Char('0'));
}

inline QJsonObject preferences()
{
    // Switches appear both on and off, and the scale is a fraction beside whole-number minutes, so
    // booleans, integers, decimals and text all occur in this one flat object.
    return {{QStringLiteral("waterEnabled"), true},     {QStringLiteral("waterMinutes"), 30},
            {QStringLiteral("movementEnabled"), false}, {QStringLiteral("movementMinutes"), 45},
            {QStringLiteral("breathingMinutes"), 5},    {QStringLiteral("soundEnabled"), true},
            {QStringLiteral("reduceMotion"), false},    {QStringLiteral("petAssetPack"), QStringLiteral("OriginalVideo")},
            {QStringLiteral("petScale"), 1.2}};
}

inline QJsonObject device()
{
    const QJsonObject location{{QStringLiteral("name"), QStringLiteral("上海")},
                               {QStringLiteral("latitude"), 31.23},
                               {QStringLiteral("longitude"), 121.47}};
    const QJsonObject room{{QStringLiteral("mode"), QStringLiteral("weather")},
                           {QStringLiteral("fixedWeather"), QStringLiteral("clear")},
                           {QStringLiteral("fixedPhase"), QStringLiteral("day")},
                           {QStringLiteral("motion"), QStringLiteral("standard")},
                           {QStringLiteral("usesDeviceLocation"), false},
                           {QStringLiteral("location"), location}};
    // The position mixes a fraction with a negative whole number, so a reader has to take both.
    // This part goes into the native configuration only; the share package leaves it out.
    return {{QStringLiteral("accessoryLayoutV1"), true},
            {QStringLiteral("accessoriesCollapsed"), false},
            {QStringLiteral("petX"), 640.5},
            {QStringLiteral("petY"), -20},
            {QStringLiteral("room"), room}};
}

inline QJsonObject schedule()
{
    const QJsonObject time{{QStringLiteral("id"), uuid(900)},
                           {QStringLiteral("hour"), 9},
                           {QStringLiteral("minute"), 30},
                           {QStringLiteral("enabled"), true}};
    const QJsonObject period{{QStringLiteral("id"), QStringLiteral("ABCDEF00-0000-4000-8000-000000000001")},
                             {QStringLiteral("start"), 540},
                             {QStringLiteral("end"), 1080},
                             {QStringLiteral("enabled"), true}};
    // weeklyOverrides is present with an explicit null, which is a different case from a missing
    // member. A test for the missing one can remove it with edited().
    const QJsonObject plan{{QStringLiteral("periods"), QJsonArray{period}},
                           {QStringLiteral("weekdays"), QJsonArray{2, 3, 4, 5, 6}},
                           {QStringLiteral("weeklyOverrides"), QJsonValue::Null}};
    return {{QStringLiteral("legacyTimes"), QJsonArray{time}}, {QStringLiteral("workPlan"), plan}};
}

inline QJsonArray groups()
{
    return {QJsonObject{{QStringLiteral("id"), kGroupWork}, {QStringLiteral("name"), QStringLiteral("工作")}},
            QJsonObject{{QStringLiteral("id"), kGroupHome}, {QStringLiteral("name"), QStringLiteral("Home")}}};
}

// The grouped, pinned website that both shapes begin with; a native file names its address
// "target", a share file "website".
inline QJsonObject websiteItem(const QString &addressKey)
{
    // The address has a capital letter in its host and a percent-encoded query, so a reader that
    // normalizes or decodes it gives a visibly different text.
    return {{QStringLiteral("id"), uuid(1)},
            {QStringLiteral("kind"), QStringLiteral("website")},
            {QStringLiteral("name"), QStringLiteral("Docs")},
            {QStringLiteral("pinned"), true},
            {addressKey, QStringLiteral("https://Example.com/docs?q=%E4%B8%AD")},
            {QStringLiteral("tagColor"), QStringLiteral("green")},
            {QStringLiteral("groupID"), kGroupWork}};
}

// Three items: a grouped, pinned website, an application with a bookmark, a folder without a target.
inline QJsonArray nativeItems()
{
    // The optional members come in several states: tagColor is set, absent, then null, and groupID
    // is set, null, then set again. The folder's target is present but empty. Keep this spread
    // when changing an item, as each state is a separate case for a reader.
    return {websiteItem(QStringLiteral("target")),
            QJsonObject{{QStringLiteral("id"), uuid(2)},
                        {QStringLiteral("kind"), QStringLiteral("application")},
                        {QStringLiteral("name"), QStringLiteral("Editor")},
                        {QStringLiteral("pinned"), false},
                        {QStringLiteral("target"), QStringLiteral("/usr/share/applications/editor.desktop")},
                        {QStringLiteral("bookmark"), QStringLiteral("Ym9va21hcms=")},
                        {QStringLiteral("groupID"), QJsonValue::Null}},
            QJsonObject{{QStringLiteral("id"), uuid(3)},
                        {QStringLiteral("kind"), QStringLiteral("folder")},
                        {QStringLiteral("name"), QStringLiteral("Projects")},
                        {QStringLiteral("pinned"), false},
                        {QStringLiteral("target"), QString()},
                        {QStringLiteral("tagColor"), QJsonValue::Null},
                        {QStringLiteral("groupID"), kGroupHome}}};
}

inline QJsonArray shareItems()
{
    // IDs, names and kinds match the native items, but local targets and the bookmark are gone.
    // The application has a null website and no groupID, while the folder has no website member at
    // all.
    return {websiteItem(QStringLiteral("website")),
            QJsonObject{{QStringLiteral("id"), uuid(2)},
                        {QStringLiteral("kind"), QStringLiteral("application")},
                        {QStringLiteral("name"), QStringLiteral("Editor")},
                        {QStringLiteral("pinned"), false},
                        {QStringLiteral("website"), QJsonValue::Null}},
            QJsonObject{{QStringLiteral("id"), uuid(3)},
                        {QStringLiteral("kind"), QStringLiteral("folder")},
                        {QStringLiteral("name"), QStringLiteral("Projects")},
                        {QStringLiteral("pinned"), false},
                        {QStringLiteral("groupID"), kGroupHome}}};
}

inline QJsonObject nativeConfig()
{
    // Shortcuts are a bare array here with the groups beside them, whereas the share package nests
    // both in one object. Paths for edited() differ accordingly: "shortcuts/0/target" here,
    // "portable/shortcuts/items/0/website" there.
    return {{QStringLiteral("schemaVersion"), 1},       {QStringLiteral("revision"), uuid(77)},
            {QStringLiteral("preferences"), preferences()}, {QStringLiteral("device"), device()},
            {QStringLiteral("schedule"), schedule()},   {QStringLiteral("shortcuts"), nativeItems()},
            {QStringLiteral("groups"), groups()}};
}

inline QJsonObject envelope(const QString &purpose)
{
    // Holds only what both packages have in common. The caller adds the body under a key that
    // depends on the purpose: "backup" for a backup, "portable" for a share.
    return {{QStringLiteral("format"), QStringLiteral("pet-tamsel.configuration")},
            {QStringLiteral("version"), 1},
            {QStringLiteral("id"), uuid(88)},
            {QStringLiteral("createdAt"), 1700000000},
            {QStringLiteral("purpose"), purpose}};
}

inline QJsonObject backupPackage()
{
    QJsonObject root = envelope(QStringLiteral("backup"));
    root.insert(QStringLiteral("backup"), nativeConfig());
    return root;
}

inline QJsonObject sharePackage()
{
    QJsonObject root = envelope(QStringLiteral("share"));
    const QJsonObject shortcuts{{QStringLiteral("items"), shareItems()}, {QStringLiteral("groups"), groups()}};
    root.insert(QStringLiteral("portable"), QJsonObject{{QStringLiteral("shortcuts"), shortcuts},
                                                        {QStringLiteral("preferences"), preferences()},
                                                        {QStringLiteral("schedule"), schedule()}});
    return root;
}

// A farm of the earlier release: 120 coins and four plots, two of them sown (sowing times in
// seconds since 2001-01-01).
inline QJsonObject fourPlotFarm()
{
    const auto plot = [](int id, bool tilled, const QJsonValue &crop, const QJsonValue &plantedAt, bool watered) {
        QJsonObject object{{QStringLiteral("id"), id},
                           {QStringLiteral("tilled"), tilled},
                           {QStringLiteral("watered"), watered}};
        // A plot without a crop gets neither member, rather than two nulls, and its plantedAt
        // argument is then ignored.
        if (!crop.isNull()) {
            object.insert(QStringLiteral("crop"), crop);
            object.insert(QStringLiteral("plantedAt"), plantedAt);
        }
        return object;
    };
    // The plots cover sown and watered, tilled but empty, sown and dry, and untouched. The corn
    // was sown 300.5 seconds after the radish, so one time is whole and the other has a fraction.
    const QJsonArray plots{plot(0, true, QStringLiteral("radish"), 700000000, true),
                           plot(1, true, QJsonValue::Null, QJsonValue::Null, false),
                           plot(2, true, QStringLiteral("corn"), 700000300.5, false),
                           plot(3, false, QJsonValue::Null, QJsonValue::Null, false)};
    return {{QStringLiteral("version"), 2},    {QStringLiteral("plots"), plots},
            {QStringLiteral("visible"), true}, {QStringLiteral("scale"), 1.0},
            {QStringLiteral("balance"), QStringLiteral("farm")}, {QStringLiteral("coins"), 120}};
}

inline QByteArray bytes(const QJsonObject &object)
{
    // Qt keeps an object's members sorted by key, so equal objects give equal bytes whatever order
    // they were inserted in.
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The value at a slash-separated path ("portable/shortcuts/items/0/website") replaced; an
// undefined value removes the member or element.
inline QJsonValue edited(const QJsonValue &node, QStringList path, const QJsonValue &value)
{
    // Each call takes one segment off the path and rebuilds that level around the edited child.
    // With no segment left, the node itself is replaced. The caller's document stays unchanged,
    // since the JSON values are copies.
    if (path.isEmpty())
        return value;
    const QString key = path.takeFirst();
    if (node.isArray()) {
        QJsonArray array = node.toArray();
        // A segment for an array must be a number from 0 up to the array's size, as toInt() turns
        // other text into 0.
        const int index = key.toInt();
        // Removal needs an existing element, while an index equal to the size appends: 7 at
        // "schedule/workPlan/weekdays/5" in a native configuration turns 2, 3, 4, 5, 6 into 2, 3,
        // 4, 5, 6, 7. If more path follows, the appended element is built up from a null value as
        // an object.
        if (path.isEmpty() && value.isUndefined())
            array.removeAt(index);
        else if (index == array.size())
            array.append(edited(QJsonValue(), path, value));
        else
            array[index] = edited(array.at(index), path, value);
        return array;
    }
    // A missing or plain value counts as an empty object here, so absent levels of the path are
    // created on the way, and text or a number in the middle of the path is replaced by an object.
    // Removing a member below a missing level thus leaves that level behind as an empty object.
    QJsonObject object = node.toObject();
    if (path.isEmpty() && value.isUndefined())
        object.remove(key);
    else
        object.insert(key, edited(object.value(key), path, value));
    return object;
}

inline QJsonObject edited(const QJsonObject &root, const QString &path, const QJsonValue &value)
{
    // split() yields at least one segment, so the edit always happens inside the root, which
    // remains an object and survives toObject().
    return edited(QJsonValue(root), path.split(QLatin1Char('/')), value).toObject();
}

} // namespace LegacyFixtures
