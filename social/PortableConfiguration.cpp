/*
 * Decides whether a JSON object may be used as a portable configuration, without changing it or
 * reporting which rule failed. The entry point at the end checks the top-level keys and the total
 * size, then hands each section that is present to its own validator, and the first failed rule
 * ends the check with false. The validators share one pattern: test the type, refuse unknown keys,
 * cap the collection, then look at the entries. A missing key reads as an undefined value, which
 * fails the type test of a required field and is let through explicitly for an optional one. The
 * key sets are built once per check and passed down by reference; the only other state passed
 * between validators is the running count of work periods.
 */
#include "PortableConfiguration.h"

#include <QDate>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>

#include <cmath>
#include <initializer_list>

namespace PetSocial {

namespace {

// Measured on the compact JSON text in bytes.
constexpr qsizetype maxDocumentBytes = 262144;
constexpr int maxLegacyTimes = 100;
constexpr int maxWeekdays = 7;
// Covers a whole work plan, not each list in it.
constexpr int maxPeriods = 5000;
constexpr int maxOverrideKeys = 5000;
constexpr int maxItems = 2000;
constexpr int maxGroups = 200;
constexpr int maxPinned = 6;
// Counted in code points, whereas the website limit below counts UTF-16 units.
constexpr int maxNameCodePoints = 500;
constexpr qsizetype maxWebsiteUnits = 16384;

using KeySet = QSet<QString>;

// The closed key sets and value sets, built for each check.
struct Sets {
    KeySet top{QStringLiteral("preferences"), QStringLiteral("schedule"), QStringLiteral("shortcuts")};
    KeySet preferences{QStringLiteral("waterMinutes"),    QStringLiteral("movementMinutes"),
                       QStringLiteral("breathingMinutes"), QStringLiteral("petScale"),
                       QStringLiteral("petAssetPack"),    QStringLiteral("waterEnabled"),
                       QStringLiteral("movementEnabled"), QStringLiteral("reduceMotion"),
                       QStringLiteral("soundEnabled")};
    KeySet schedule{QStringLiteral("workPlan"), QStringLiteral("legacyTimes")};
    KeySet legacyTime{QStringLiteral("id"), QStringLiteral("hour"), QStringLiteral("minute"), QStringLiteral("enabled")};
    KeySet workPlan{QStringLiteral("periods"), QStringLiteral("weekdays"), QStringLiteral("weeklyOverrides"),
                    QStringLiteral("dateOverrides")};
    KeySet period{QStringLiteral("id"), QStringLiteral("start"), QStringLiteral("end"), QStringLiteral("enabled")};
    KeySet shortcuts{QStringLiteral("items"), QStringLiteral("groups")};
    KeySet group{QStringLiteral("id"), QStringLiteral("name")};
    KeySet item{QStringLiteral("id"),      QStringLiteral("kind"),   QStringLiteral("name"),
                QStringLiteral("website"), QStringLiteral("pinned"), QStringLiteral("tagColor"),
                QStringLiteral("groupID")};
    KeySet kinds{QStringLiteral("application"), QStringLiteral("folder"), QStringLiteral("file"),
                 QStringLiteral("website")};
    KeySet colours{QStringLiteral("blue"),  QStringLiteral("red"),    QStringLiteral("orange"), QStringLiteral("yellow"),
                   QStringLiteral("green"), QStringLiteral("purple"), QStringLiteral("gray")};
};

// Refuses unknown keys but does not notice missing ones. The caller finds those when it reads the
// value: a schedule without legacyTimes fails the array test, one without workPlan passes.
bool onlyKeys(const QJsonObject &object, const KeySet &keys)
{
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        if (!keys.contains(it.key()))
            return false;
    }
    return true;
}

// JSON numbers arrive as doubles, so 30 and 30.0 both pass, while 30.5 fails because its floor is
// 30. A string such as "30", null and a missing value fail the type test. Both bounds are
// included, and callers may convert an accepted value to int without loss.
bool integerInRange(const QJsonValue &value, double low, double high)
{
    if (!value.isDouble())
        return false;
    const double number = value.toDouble();
    // -0 compares equal to 0, so it passes wherever 0 does.
    return std::isfinite(number) && number >= low && number <= high && std::floor(number) == number;
}

bool isIdentifier(const QJsonValue &value)
{
    // Compiled once and shared by later calls. The pattern is anchored, so extra text or braces
    // around the id fail. It checks only the 8-4-4-4-12 grouping of hex digits, in either letter
    // case, and no version digit.
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[a-f0-9]{8}(-[a-f0-9]{4}){3}-[a-f0-9]{12}")),
        QRegularExpression::CaseInsensitiveOption);
    return value.isString() && pattern.match(value.toString()).hasMatch();
}

// Uniqueness and references compare ids without regard to letter case.
QString identityKey(const QJsonValue &identifier)
{
    // Call this only after isIdentifier: a value that is not a string would turn into an empty
    // key. "AB…" and "ab…" give the same key, so they count as duplicates.
    return identifier.toString().toLower();
}

// Accepts 1 to 500 code points with at least one that is not white space; NUL is refused anywhere.
bool validName(const QJsonValue &value)
{
    if (!value.isString())
        return false;
    const QString text = value.toString();
    bool visible = false;
    qsizetype codePoints = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.unicode() == 0)
            return false;
        // Half of a surrogate pair is not a space, so a name made only of emoji counts as visible.
        if (!c.isSpace())
            visible = true;
        // A surrogate pair is one code point; an unpaired surrogate counts as one, as toUcs4 does.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        // Tested inside the loop, so a huge string is left at its 501st code point. 500 emoji
        // outside the basic plane take 1000 UTF-16 units and still pass.
        if (++codePoints > maxNameCodePoints)
            return false;
    }
    // False for an empty text and for one made only of white space.
    return visible;
}

// Checks one list of periods and adds its length to periodCount, which the caller carries from
// list to list. An empty list is valid.
bool validPeriods(const QJsonValue &value, int &periodCount, const KeySet &keys)
{
    if (!value.isArray())
        return false;
    const QJsonArray periods = value.toArray();
    // One cap over every list of the plan bounds the work before any entry is looked at.
    periodCount += int(std::min<qsizetype>(periods.size(), maxPeriods + 1));
    if (periodCount > maxPeriods)
        return false;
    // Local to this list, so the same id may appear again in another list of the plan.
    QSet<QString> seen;
    seen.reserve(periods.size());
    for (const QJsonValue &entry : periods) {
        if (!entry.isObject())
            return false;
        const QJsonObject period = entry.toObject();
        if (!onlyKeys(period, keys))
            return false;
        const QJsonValue id = period.value(QLatin1String("id"));
        if (!isIdentifier(id))
            return false;
        const QString key = identityKey(id);
        if (seen.contains(key))
            return false;
        const QJsonValue start = period.value(QLatin1String("start"));
        const QJsonValue end = period.value(QLatin1String("end"));
        if (!integerInRange(start, 0, 1439) || !integerInRange(end, 0, 1439))
            return false;
        // Only equal ends are refused. An end smaller than the start is accepted, for example
        // start 1320 with end 360, so readers of a valid document must not assume that start comes
        // first.
        if (start.toDouble() == end.toDouble())
            return false;
        if (!period.value(QLatin1String("enabled")).isBool())
            return false;
        seen.insert(key);
    }
    return true;
}

// Every key of the set is read and tested below, so the section must be complete: leaving one out
// fails just like giving it the wrong type.
bool validPreferences(const QJsonValue &value, const Sets &sets)
{
    if (!value.isObject())
        return false;
    const QJsonObject preferences = value.toObject();
    if (!onlyKeys(preferences, sets.preferences))
        return false;
    if (!integerInRange(preferences.value(QLatin1String("waterMinutes")), 1, 240)
        || !integerInRange(preferences.value(QLatin1String("movementMinutes")), 1, 240))
        return false;
    const QJsonValue breathing = preferences.value(QLatin1String("breathingMinutes"));
    // Leaves 1, 2, 3 and 5 as the allowed values.
    if (!integerInRange(breathing, 1, 5) || breathing.toDouble() == 4)
        return false;
    const QJsonValue scale = preferences.value(QLatin1String("petScale"));
    // Unlike the minutes, the scale may be a fraction; 0.75 and 1.4 themselves pass.
    if (!scale.isDouble() || !std::isfinite(scale.toDouble()) || scale.toDouble() < 0.75 || scale.toDouble() > 1.4)
        return false;
    const QJsonValue pack = preferences.value(QLatin1String("petAssetPack"));
    // Comparing JSON values compares their types too, so a missing pack or a number matches
    // neither name. The comparison is case-sensitive.
    if (pack != QJsonValue(QStringLiteral("H3")) && pack != QJsonValue(QStringLiteral("OriginalVideo")))
        return false;
    for (const char *flag : {"waterEnabled", "movementEnabled", "reduceMotion", "soundEnabled"}) {
        if (!preferences.value(QLatin1String(flag)).isBool())
            return false;
    }
    return true;
}

// The array is required but may be empty; ids must be unique within it.
bool validLegacyTimes(const QJsonValue &value, const Sets &sets)
{
    if (!value.isArray())
        return false;
    const QJsonArray times = value.toArray();
    if (times.size() > maxLegacyTimes)
        return false;
    QSet<QString> seen;
    for (const QJsonValue &entry : times) {
        if (!entry.isObject())
            return false;
        const QJsonObject time = entry.toObject();
        if (!onlyKeys(time, sets.legacyTime))
            return false;
        const QJsonValue id = time.value(QLatin1String("id"));
        if (!isIdentifier(id))
            return false;
        const QString key = identityKey(id);
        if (seen.contains(key))
            return false;
        if (!integerInRange(time.value(QLatin1String("hour")), 0, 23)
            || !integerInRange(time.value(QLatin1String("minute")), 0, 59)
            || !time.value(QLatin1String("enabled")).isBool())
            return false;
        seen.insert(key);
    }
    return true;
}

// Exactly one character, so "01" and "10" fail; the range is the same 1 to 7 that the weekdays
// array uses.
bool weeklyKey(const QString &key)
{
    return key.size() == 1 && key.at(0) >= QLatin1Char('1') && key.at(0) <= QLatin1Char('7');
}

// Only the four-two-two digit form of a real day reads back unchanged. An empty key would read
// back as the empty text of an invalid date, so validity is asked for as well.
bool dateKey(const QString &key)
{
    // A day that does not exist, such as "2023-02-29", is invalid, and text after the date is
    // refused because it is not there when the date is written back.
    const QDate date = QDate::fromString(key, Qt::ISODate);
    return date.isValid() && date.toString(Qt::ISODate) == key;
}

// Serves both override maps; keyRule is the only difference between them. A missing or null map
// means no overrides, while an override with an empty period list is valid and still uses up one
// key.
bool validOverrides(const QJsonValue &value, bool (*keyRule)(const QString &), int &periodCount, const Sets &sets)
{
    if (value.isUndefined() || value.isNull())
        return true;
    if (!value.isObject())
        return false;
    const QJsonObject overrides = value.toObject();
    if (overrides.size() > maxOverrideKeys)
        return false;
    for (auto it = overrides.constBegin(); it != overrides.constEnd(); ++it) {
        if (!keyRule(it.key()) || !validPeriods(it.value(), periodCount, sets.period))
            return false;
    }
    return true;
}

bool validWorkPlan(const QJsonValue &value, const Sets &sets)
{
    if (value.isUndefined() || value.isNull())
        return true;
    if (!value.isObject())
        return false;
    const QJsonObject plan = value.toObject();
    if (!onlyKeys(plan, sets.workPlan))
        return false;
    // Required, but an empty array passes.
    const QJsonValue weekdays = plan.value(QLatin1String("weekdays"));
    if (!weekdays.isArray())
        return false;
    const QJsonArray days = weekdays.toArray();
    if (days.size() > maxWeekdays)
        return false;
    // Eight slots let the days 1 to 7 index directly, leaving slot 0 unused. The range check has
    // to come before the indexing below.
    bool seenDay[8] = {};
    for (const QJsonValue &day : days) {
        if (!integerInRange(day, 1, 7))
            return false;
        bool &seen = seenDay[int(day.toDouble())];
        if (seen)
            return false;
        seen = true;
    }
    // One counter runs through all three calls, which && evaluates from left to right. 3000 base
    // periods, 1500 in weekly overrides and 600 in date overrides make 5100, so the last call
    // fails although each list is within the limit.
    int periodCount = 0;
    return validPeriods(plan.value(QLatin1String("periods")), periodCount, sets.period)
        && validOverrides(plan.value(QLatin1String("weeklyOverrides")), weeklyKey, periodCount, sets)
        && validOverrides(plan.value(QLatin1String("dateOverrides")), dateKey, periodCount, sets);
}

// legacyTimes must be present even when a workPlan is given; the workPlan may be missing or null.
bool validSchedule(const QJsonValue &value, const Sets &sets)
{
    if (!value.isObject())
        return false;
    const QJsonObject schedule = value.toObject();
    return onlyKeys(schedule, sets.schedule) && validLegacyTimes(schedule.value(QLatin1String("legacyTimes")), sets)
        && validWorkPlan(schedule.value(QLatin1String("workPlan")), sets);
}

bool validWebsite(const QJsonValue &value)
{
    if (!value.isString())
        return false;
    const QString text = value.toString();
    // Checked first, so the scan and the URL parser never see a longer text.
    if (text.size() > maxWebsiteUnits)
        return false;
    // [\s\\\x{0}] as the regular expression engine reads it: ASCII white space, backslash, NUL.
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == 0 || u == u' ' || u == u'\\' || (u >= 0x09 && u <= 0x0d))
            return false;
    }
    // A bare host name gets https in front so that it is parsed as a host and not as a path. The
    // document itself is left unchanged, so users of the value have to add the scheme themselves.
    const QUrl url(text.contains(QLatin1String("://")) ? text : QStringLiteral("https://") + text, QUrl::TolerantMode);
    const QString scheme = url.scheme();
    // A URL with a user name or password before the host is refused, which keeps credentials out
    // of the document. QUrl lower-cases the scheme, so "HTTP" passes as well.
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        && !url.host().isEmpty() && url.userInfo().isEmpty();
}

bool validShortcuts(const QJsonValue &value, const Sets &sets)
{
    if (!value.isObject())
        return false;
    const QJsonObject shortcuts = value.toObject();
    if (!onlyKeys(shortcuts, sets.shortcuts))
        return false;
    const QJsonValue itemsValue = shortcuts.value(QLatin1String("items"));
    const QJsonValue groupsValue = shortcuts.value(QLatin1String("groups"));
    // Both arrays are required once the section exists, though either may be empty.
    if (!itemsValue.isArray() || !groupsValue.isArray())
        return false;
    const QJsonArray items = itemsValue.toArray();
    const QJsonArray groups = groupsValue.toArray();
    if (items.size() > maxItems || groups.size() > maxGroups)
        return false;

    // Groups are read before items because each item's groupID is looked up in this set.
    QSet<QString> groupIds;
    groupIds.reserve(groups.size());
    for (const QJsonValue &entry : groups) {
        if (!entry.isObject())
            return false;
        const QJsonObject group = entry.toObject();
        if (!onlyKeys(group, sets.group))
            return false;
        const QJsonValue id = group.value(QLatin1String("id"));
        if (!isIdentifier(id) || !validName(group.value(QLatin1String("name"))))
            return false;
        const QString key = identityKey(id);
        if (groupIds.contains(key))
            return false;
        groupIds.insert(key);
    }

    // Separate from groupIds, so an item and a group may have the same id.
    QSet<QString> itemIds;
    itemIds.reserve(items.size());
    int pinned = 0;
    for (const QJsonValue &entry : items) {
        if (!entry.isObject())
            return false;
        const QJsonObject item = entry.toObject();
        if (!onlyKeys(item, sets.item))
            return false;
        const QJsonValue id = item.value(QLatin1String("id"));
        if (!isIdentifier(id))
            return false;
        const QString key = identityKey(id);
        if (itemIds.contains(key) || !validName(item.value(QLatin1String("name"))))
            return false;
        const QJsonValue pin = item.value(QLatin1String("pinned"));
        const QJsonValue kind = item.value(QLatin1String("kind"));
        if (!pin.isBool() || !kind.isString() || !sets.kinds.contains(kind.toString()))
            return false;
        itemIds.insert(key);
        // The count rises only for pinned items: the sixth passes, the seventh fails the document.
        if (pin.toBool() && ++pinned > maxPinned)
            return false;
        const QJsonValue colour = item.value(QLatin1String("tagColor"));
        // Missing and null both mean no colour; anything else must be one of the listed names.
        if (!colour.isUndefined() && !colour.isNull() && !(colour.isString() && sets.colours.contains(colour.toString())))
            return false;
        const QJsonValue group = item.value(QLatin1String("groupID"));
        // A reference must name a group of this same document, compared without regard to case.
        // isIdentifier runs first, as identityKey requires.
        if (!group.isUndefined() && !group.isNull() && !(isIdentifier(group) && groupIds.contains(identityKey(group))))
            return false;
        const QJsonValue website = item.value(QLatin1String("website"));
        // The website goes with the kind: required and valid for "website", missing or null for
        // the others. Even an empty string fails for a folder.
        if (kind.toString() == QLatin1String("website") ? !validWebsite(website)
                                                          : !(website.isUndefined() || website.isNull()))
            return false;
    }
    return true;
}

} // namespace

bool validPortableConfiguration(const QJsonObject &document)
{
    // Together with the key check below, this means that an accepted document has at least one of
    // the three sections.
    if (document.isEmpty())
        return false;
    const Sets sets;
    if (!onlyKeys(document, sets.top))
        return false;
    // The object is written out again to be measured, so white space in the text it was parsed
    // from does not count. This runs before the sections are walked.
    if (QJsonDocument(document).toJson(QJsonDocument::Compact).size() > maxDocumentBytes)
        return false;
    const QJsonValue preferences = document.value(QLatin1String("preferences"));
    const QJsonValue schedule = document.value(QLatin1String("schedule"));
    const QJsonValue shortcuts = document.value(QLatin1String("shortcuts"));
    // Only a missing section is skipped. A section set to null is not undefined, so it reaches its
    // validator and fails the object test.
    return (preferences.isUndefined() || validPreferences(preferences, sets))
        && (schedule.isUndefined() || validSchedule(schedule, sets))
        && (shortcuts.isUndefined() || validShortcuts(shortcuts, sets));
}

} // namespace PetSocial
