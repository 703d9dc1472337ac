/*
 * Turns an old configuration JSON into a shortcut document with items and groups, or into one
 * fixed message. parse calls parseSteps, which checks size, syntax and structure, then picks the
 * native or the share reader by the root's keys; both end in readItems, which builds the result.
 * Preferences, device and schedule are checked but not carried over, and one bad part refuses the
 * whole file. A failed check throws a Refusal with a Mark, which parse turns into the text at that
 * place in errorTexts.
 */
#include "LegacyShortcuts.h"

#include "LocalTools.h"
#include "ScheduleStore.h"
#include "ShortcutStore.h"
#include "WebsiteUrl.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <QSet>

#include <cmath>
#include <exception>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_set>

namespace LegacyShortcuts {
namespace {

// The numbers are positions in errorTexts, counted from 1: E1 reads entry 0 and E25 reads entry
// 24, the last. A mark added or moved here needs the same change in that list.
enum Mark {
    E1 = 1, E2, E3, E4, E5, E6, E7, E8, E9, E10, E11, E12, E13,
    E14, E15, E16, E17, E18, E19, E20, E21, E22, E23, E24, E25
};

// Not derived from std::exception, so parse can tell a failed check from a library error by type
// alone.
struct Refusal {
    Mark mark;
};

[[noreturn]] void refuse(Mark mark)
{
    throw Refusal{mark};
}

// Throws on the first false condition, so code after a call may rely on what it checked. The order
// of calls also decides which message a file with several faults gets.
void require(bool condition, Mark mark)
{
    if (!condition)
        refuse(mark);
}

const QString labelNative = QStringLiteral("旧本机配置 schema 1");
const QString labelBackup = QStringLiteral("旧个人备份 v1");
const QString labelShare = QStringLiteral("旧分享配置 v1");

constexpr qsizetype maxItems = 200;
constexpr qsizetype maxGroups = 20;
constexpr qsizetype maxTarget = 16384;
// A cheap bound on the text before it is walked. 262144 bytes encode to 349528 characters, so this
// lets every bookmark of allowed size through, and canonicalBookmark applies the exact byte limit.
constexpr qsizetype maxBookmarkChars = 350000;
constexpr qsizetype maxBookmarkBytes = 262144;

// ---- structure scan --------------------------------------------------------------------------

class Scanner {
public:
    // Walks the raw bytes because a parsed QJsonObject no longer shows that a name occurred twice.
    // It keeps a view and not a copy, so the text must outlive the scanner. Each reading method
    // starts at m_pos and, on success, leaves it just past what it read; after a failure the
    // position means nothing and the scan ends.
    explicit Scanner(std::string_view text) : m_text(text) {}

    bool run()
    {
        skipSpace();
        if (!value(0))
            return false;
        skipSpace();
        // Anything but white space after the root value leaves the position short of the end and
        // fails the scan.
        return m_pos == m_text.size();
    }

private:
    // Must be >= and not ==: a backslash as the last byte makes skipString step one past the end.
    // peek has no bound check of its own, so callers test this first.
    bool atEnd() const { return m_pos >= m_text.size(); }
    char peek() const { return m_text[m_pos]; }

    void skipSpace()
    {
        while (!atEnd()) {
            const char c = peek();
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
                return;
            ++m_pos;
        }
    }

    bool value(int level)
    {
        // The root has level 0 and each container adds one. A value at maxLevel is still read, one
        // level deeper is refused here, which bounds the recursion through object and array.
        if (level > maxLevel || atEnd())
            return false;
        switch (peek()) {
        case '{':
            return object(level);
        case '[':
            return array(level);
        case '"':
            return skipString();
        default:
            return scalar();
        }
    }

    bool scalar()
    {
        // Takes any run of bytes up to a delimiter and asks only that it isn't empty; whether it
        // is a real number or literal is left to Qt's parser, which parseSteps runs first. The
        // empty run is what refuses "[1,]": after the comma the scan stands on the bracket.
        const std::size_t start = m_pos;
        while (!atEnd()) {
            const char c = peek();
            if (c == ',' || c == ']' || c == '}' || c == ' ' || c == '\t' || c == '\n' || c == '\r')
                break;
            ++m_pos;
        }
        return m_pos > start;
    }

    // From the opening quote past the closing one; a backslash always skips the byte after it.
    bool skipString()
    {
        ++m_pos;
        while (!atEnd()) {
            const char c = peek();
            if (c == '"') {
                ++m_pos;
                return true;
            }
            m_pos += c == '\\' ? 2 : 1;
        }
        return false;
    }

    // For example 0xe9 becomes 0xc3 0xa9: the top bits give 3, the low six 0x29. A lone surrogate
    // is encoded in three bytes like any other value of its range, which is enough here since the
    // result only serves to compare names.
    static void appendUtf8(std::string &out, char32_t point)
    {
        if (point < 0x80) {
            out.push_back(char(point));
        } else if (point < 0x800) {
            out.push_back(char(0xc0 | (point >> 6)));
            out.push_back(char(0x80 | (point & 0x3f)));
        } else if (point < 0x10000) {
            out.push_back(char(0xe0 | (point >> 12)));
            out.push_back(char(0x80 | ((point >> 6) & 0x3f)));
            out.push_back(char(0x80 | (point & 0x3f)));
        } else {
            out.push_back(char(0xf0 | (point >> 18)));
            out.push_back(char(0x80 | ((point >> 12) & 0x3f)));
            out.push_back(char(0x80 | ((point >> 6) & 0x3f)));
            out.push_back(char(0x80 | (point & 0x3f)));
        }
    }

    bool hex4(std::size_t at, char32_t &unit) const
    {
        // Checks the bound for all four digits at once, so the loop needs none. On false the unit
        // may be half filled and must not be used.
        if (at + 4 > m_text.size())
            return false;
        unit = 0;
        for (std::size_t i = at; i < at + 4; ++i) {
            const char c = m_text[i];
            unit <<= 4;
            if (c >= '0' && c <= '9')
                unit |= char32_t(c - '0');
            else if (c >= 'a' && c <= 'f')
                unit |= char32_t(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                unit |= char32_t(c - 'A' + 10);
            else
                return false;
        }
        return true;
    }

    // A member name decoded to UTF-8, so that a plain name and its escaped spelling are equal.
    bool name(std::string &out)
    {
        out.clear();
        ++m_pos;
        // Start of the stretch not yet copied. Ordinary bytes are only stepped over and are
        // appended in one piece when a quote or a backslash ends the stretch.
        std::size_t plain = m_pos;
        while (!atEnd()) {
            const char c = peek();
            if (c == '"') {
                out.append(m_text.substr(plain, m_pos - plain));
                ++m_pos;
                return true;
            }
            if (c != '\\') {
                ++m_pos;
                continue;
            }
            out.append(m_text.substr(plain, m_pos - plain));
            // A backslash with nothing after it can't be decoded, and the read below would pass
            // the end.
            if (m_pos + 1 >= m_text.size())
                return false;
            const char e = m_text[m_pos + 1];
            m_pos += 2;
            switch (e) {
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'u': {
                char32_t unit = 0;
                if (!hex4(m_pos, unit))
                    return false;
                m_pos += 4;
                char32_t low = 0;
                if (unit >= 0xd800 && unit < 0xdc00 && m_pos + 1 < m_text.size() && m_text[m_pos] == '\\'
                    && m_text[m_pos + 1] == 'u' && hex4(m_pos + 2, low) && low >= 0xdc00 && low < 0xe000) {
                    m_pos += 6;
                    unit = 0x10000 + ((unit - 0xd800) << 10) + (low - 0xdc00);
                }
                appendUtf8(out, unit);
                break;
            }
            default: out.push_back(e); break; // '"', '\\', '/'
            }
            // The next stretch begins after the whole escape, so its raw spelling isn't copied
            // too.
            plain = m_pos;
        }
        return false;
    }

    bool object(int level)
    {
        ++m_pos;
        skipSpace();
        // The only place where a closing brace may stand without a member before it. After a comma
        // the loop asks for a quote, so a trailing comma fails.
        if (!atEnd() && peek() == '}') {
            ++m_pos;
            return true;
        }
        // One set per object: a name may come back in a nested or neighbouring object, but not
        // twice in the same one.
        std::unordered_set<std::string> names;
        std::string key;
        while (true) {
            skipSpace();
            if (atEnd() || peek() != '"' || !name(key) || !names.insert(key).second)
                return false;
            skipSpace();
            if (atEnd() || peek() != ':')
                return false;
            ++m_pos;
            skipSpace();
            if (!value(level + 1))
                return false;
            bool closed = false;
            if (!separator('}', closed))
                return false;
            if (closed)
                return true;
        }
    }

    // After a member or an element: a comma goes on, `close` ends the container, anything else fails.
    bool separator(char close, bool &closed)
    {
        skipSpace();
        if (atEnd())
            return false;
        const char c = peek();
        // Steps over the character even when it is a wrong one; the callers give up then, so the
        // position no longer matters.
        ++m_pos;
        closed = c == close;
        return closed || c == ',';
    }

    bool array(int level)
    {
        ++m_pos;
        skipSpace();
        if (!atEnd() && peek() == ']') {
            ++m_pos;
            return true;
        }
        while (true) {
            skipSpace();
            if (!value(level + 1))
                return false;
            bool closed = false;
            if (!separator(']', closed))
                return false;
            if (closed)
                return true;
        }
    }

    std::string_view m_text;
    std::size_t m_pos = 0;
};

// ---- value rules -----------------------------------------------------------------------------

bool isHexDigit(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
}

// The canonical (lower-case) form of a UUID string, or the empty text.
QString identifier(const QJsonValue &value)
{
    if (!value.isString())
        return {};
    const QString text = value.toString();
    // 32 hex digits and four hyphens. Braces or a form without hyphens fail on the length; the
    // version digit isn't looked at.
    if (text.size() != 36)
        return {};
    bool nil = true;
    for (qsizetype i = 0; i < 36; ++i) {
        const QChar c = text.at(i);
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != QLatin1Char('-'))
                return {};
        } else if (!isHexDigit(c)) {
            return {};
        } else if (c != QLatin1Char('0')) {
            nil = false;
        }
    }
    // An all-zero UUID counts as no identifier. Lower case makes two spellings of one id equal,
    // which the duplicate checks and group references rely on.
    return nil ? QString() : text.toLower();
}

bool isText(const QJsonValue &value, qsizetype limit)
{
    if (!value.isString())
        return false;
    const QString text = value.toString();
    // Outer white space is refused, not trimmed away, so an accepted text can be copied unchanged.
    // The limit counts UTF-16 code units: a character outside the basic plane takes two.
    if (text.isEmpty() || text.size() > limit || text.trimmed() != text)
        return false;
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

bool isFinite(const QJsonValue &value, double low, double high)
{
    if (!value.isDouble())
        return false;
    const double number = value.toDouble();
    // Both ends belong to the range.
    return std::isfinite(number) && number >= low && number <= high;
}

bool isWhole(const QJsonValue &value, double max)
{
    // The range starts at 0, so negative numbers fail. With a maximum of 23, 23 and 5.0 pass, 5.5
    // and 24 don't.
    return isFinite(value, 0, max) && std::floor(value.toDouble()) == value.toDouble();
}

// Treats an explicit null like a missing key. Optional fields are tested with this before their
// type is checked.
bool absentOrNull(const QJsonObject &object, QLatin1String key)
{
    const auto it = object.constFind(key);
    return it == object.constEnd() || it->isNull();
}

bool hasKeySet(const QJsonObject &object, std::initializer_list<QLatin1String> required,
               std::initializer_list<QLatin1String> optional = {})
{
    // Every required key must be there, and the second loop refuses any key found in neither list.
    // Only names are checked: a required key holding null passes here and has to fail at its own
    // type check.
    for (const QLatin1String &key : required) {
        if (!object.contains(key))
            return false;
    }
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        const QString key = it.key();
        bool named = false;
        for (const QLatin1String &known : required)
            named = named || key == known;
        for (const QLatin1String &known : optional)
            named = named || key == known;
        if (!named)
            return false;
    }
    return true;
}

bool isOneOf(const QJsonValue &value, std::initializer_list<QLatin1String> choices)
{
    if (!value.isString())
        return false;
    const QString text = value.toString();
    for (const QLatin1String &choice : choices) {
        if (text == choice)
            return true;
    }
    return false;
}

// ---- fragments that are only checked ---------------------------------------------------------

bool validPreferences(const QJsonValue &value)
{
    if (!value.isObject())
        return false;
    QJsonObject preferences = value.toObject();
    // The nine fields are counted with petScale, whose range is checked here. It is then removed
    // from this local copy, so the other eight go to the settings check, which judges their names
    // and values.
    if (preferences.size() != 9 || !isFinite(preferences.value(QLatin1String("petScale")), 0.75, 1.4))
        return false;
    preferences.remove(QLatin1String("petScale"));
    return LocalTools::validImportedSettings(preferences);
}

bool validRoom(const QJsonObject &room)
{
    if (!hasKeySet(room,
                   {QLatin1String("mode"), QLatin1String("fixedWeather"), QLatin1String("fixedPhase"),
                    QLatin1String("motion"), QLatin1String("usesDeviceLocation")},
                   {QLatin1String("location")}))
        return false;
    // The choices are compared exactly, including case. A missing key can't reach this point, as
    // the key set was checked above.
    if (!room.value(QLatin1String("usesDeviceLocation")).isBool()
        || !isOneOf(room.value(QLatin1String("mode")),
                    {QLatin1String("weather"), QLatin1String("daylight"), QLatin1String("fixed")})
        || !isOneOf(room.value(QLatin1String("fixedWeather")),
                    {QLatin1String("clear"), QLatin1String("cloudy"), QLatin1String("rain"), QLatin1String("storm"),
                     QLatin1String("snow"), QLatin1String("fog")})
        || !isOneOf(room.value(QLatin1String("fixedPhase")),
                    {QLatin1String("day"), QLatin1String("dusk"), QLatin1String("night")})
        || !isOneOf(room.value(QLatin1String("motion")),
                    {QLatin1String("standard"), QLatin1String("light"), QLatin1String("off")}))
        return false;
    if (absentOrNull(room, QLatin1String("location")))
        return true;
    const QJsonValue location = room.value(QLatin1String("location"));
    if (!location.isObject())
        return false;
    const QJsonObject place = location.toObject();
    // The key set comes first, so a location with an extra field is refused even if its name and
    // coordinates are fine.
    return hasKeySet(place, {QLatin1String("name"), QLatin1String("latitude"), QLatin1String("longitude")})
           && isText(place.value(QLatin1String("name")), 60)
           && isFinite(place.value(QLatin1String("latitude")), -90, 90)
           && isFinite(place.value(QLatin1String("longitude")), -180, 180);
}

bool validDevice(const QJsonValue &value)
{
    if (!value.isObject())
        return false;
    const QJsonObject device = value.toObject();
    if (!hasKeySet(device, {QLatin1String("accessoryLayoutV1"), QLatin1String("accessoriesCollapsed")},
                   {QLatin1String("petX"), QLatin1String("petY"), QLatin1String("room")}))
        return false;
    if (!device.value(QLatin1String("accessoryLayoutV1")).isBool()
        || !device.value(QLatin1String("accessoriesCollapsed")).isBool())
        return false;
    // Either coordinate may be missing or null, independently of the other.
    for (const QLatin1String key : {QLatin1String("petX"), QLatin1String("petY")}) {
        if (!absentOrNull(device, key) && !isFinite(device.value(key), -1e15, 1e15))
            return false;
    }
    if (absentOrNull(device, QLatin1String("room")))
        return true;
    const QJsonValue room = device.value(QLatin1String("room"));
    return room.isObject() && validRoom(room.toObject());
}

// Period lists with their ids rewritten to the canonical form, or false.
bool canonicalPeriods(const QJsonValue &value, QJsonArray &out)
{
    if (!value.isArray())
        return false;
    // Starts from an empty array, so nothing of an earlier call remains. On false it may hold the
    // periods before the bad one, and callers drop it.
    out = QJsonArray();
    for (const QJsonValue &element : value.toArray()) {
        if (!element.isObject())
            return false;
        QJsonObject period = element.toObject();
        const QString id = identifier(period.value(QLatin1String("id")));
        if (id.isEmpty())
            return false;
        // Only the id is rewritten. The other fields pass through unchecked and are judged by
        // ScheduleStore::validPlan, once the whole plan is put together.
        period.insert(QStringLiteral("id"), id);
        out.append(period);
    }
    return true;
}

bool canonicalOverrides(const QJsonObject &plan, QLatin1String key, QJsonObject &out)
{
    out = QJsonObject();
    // Missing or null overrides count as valid and give an empty object, which validSchedule then
    // writes into the plan.
    if (absentOrNull(plan, key))
        return true;
    const QJsonValue value = plan.value(key);
    if (!value.isObject())
        return false;
    const QJsonObject overrides = value.toObject();
    for (auto it = overrides.constBegin(); it != overrides.constEnd(); ++it) {
        QJsonArray periods;
        if (!canonicalPeriods(it.value(), periods))
            return false;
        // The override's own key is copied as it stands; nothing here checks its form.
        out.insert(it.key(), periods);
    }
    return true;
}

bool validSchedule(const QJsonValue &value)
{
    if (!value.isObject())
        return false;
    const QJsonObject schedule = value.toObject();
    if (!hasKeySet(schedule, {QLatin1String("legacyTimes")}, {QLatin1String("workPlan")}))
        return false;
    const QJsonValue times = schedule.value(QLatin1String("legacyTimes"));
    if (!times.isArray() || times.toArray().size() > 100)
        return false;
    // Holds canonical ids, so two entries whose ids differ only in letter case are refused as
    // duplicates.
    QSet<QString> ids;
    for (const QJsonValue &element : times.toArray()) {
        if (!element.isObject())
            return false;
        const QJsonObject time = element.toObject();
        if (!hasKeySet(time, {QLatin1String("id"), QLatin1String("hour"), QLatin1String("minute"),
                              QLatin1String("enabled")}))
            return false;
        const QString id = identifier(time.value(QLatin1String("id")));
        if (id.isEmpty() || ids.contains(id))
            return false;
        ids.insert(id);
        if (!isWhole(time.value(QLatin1String("hour")), 23) || !isWhole(time.value(QLatin1String("minute")), 59)
            || !time.value(QLatin1String("enabled")).isBool())
            return false;
    }
    if (absentOrNull(schedule, QLatin1String("workPlan")))
        return true;
    const QJsonValue planValue = schedule.value(QLatin1String("workPlan"));
    if (!planValue.isObject())
        return false;
    const QJsonObject plan = planValue.toObject();
    if (!hasKeySet(plan, {QLatin1String("periods"), QLatin1String("weekdays")},
                   {QLatin1String("weeklyOverrides"), QLatin1String("dateOverrides")}))
        return false;
    QJsonArray periods;
    QJsonObject weekly;
    QJsonObject dated;
    if (!canonicalPeriods(plan.value(QLatin1String("periods")), periods)
        || !canonicalOverrides(plan, QLatin1String("weeklyOverrides"), weekly)
        || !canonicalOverrides(plan, QLatin1String("dateOverrides"), dated))
        return false;
    // The store's check gets a copy in which ids are lower case and both override fields are
    // present, as {} where the old file had none or null. The copy is dropped afterwards; only the
    // verdict counts.
    QJsonObject completed = plan;
    completed.insert(QStringLiteral("periods"), periods);
    completed.insert(QStringLiteral("weeklyOverrides"), weekly);
    completed.insert(QStringLiteral("dateOverrides"), dated);
    return ScheduleStore::validPlan(completed);
}

// ---- items and groups ------------------------------------------------------------------------

enum class Mode { Native, Share };

// Strict Base64 of at most 262144 bytes that re-encodes to exactly the same text: whole groups of
// four from the standard alphabet, padding only at the end, and no stray bits before it. Checked
// in one pass over the text, without decoding it.
int base64Value(char16_t c)
{
    if (c >= u'A' && c <= u'Z')
        return c - u'A';
    if (c >= u'a' && c <= u'z')
        return c - u'a' + 26;
    if (c >= u'0' && c <= u'9')
        return c - u'0' + 52;
    if (c == u'+')
        return 62;
    if (c == u'/')
        return 63;
    // The padding sign ends up here too, so a "=" anywhere before the counted padding makes
    // canonicalBookmark refuse the text.
    return -1;
}

bool canonicalBookmark(const QString &text)
{
    const qsizetype size = text.size();
    if (size % 4 != 0)
        return false;
    // An empty bookmark is accepted. Past this point the size is at least 4, so the looks at the
    // last two characters stay inside the text.
    if (size == 0)
        return true;
    const char16_t *units = reinterpret_cast<const char16_t *>(text.constData());
    const int padding = units[size - 1] == u'=' ? (units[size - 2] == u'=' ? 2 : 1) : 0;
    const qsizetype data = size - padding;
    for (qsizetype i = 0; i < data; ++i) {
        if (base64Value(units[i]) < 0)
            return false;
    }
    // The bits of the last data character that the padding leaves unused must be zero.
    if (padding == 1 && (base64Value(units[data - 1]) & 0x3) != 0)
        return false;
    // With two padding signs the last data character gives only its top two bits. "QQ==" passes,
    // since Q is 16 and its low four bits are zero; "QR==" fails, since R is 17. With one sign the
    // two low bits are tested in the same way.
    if (padding == 2 && (base64Value(units[data - 1]) & 0xf) != 0)
        return false;
    // Each group of four stands for three bytes, less one per padding sign: "QQ==" gives 3 - 2 =
    // 1. At 349528 characters only two padding signs bring the size down to exactly 262144; with
    // one it is 262145 and too large.
    return size / 4 * 3 - padding <= maxBookmarkBytes;
}

QJsonObject readItems(Mode mode, const QJsonArray &items, const QJsonArray &groups)
{
    // Counted before any element is looked at. Too many entries refuse the whole file; the list is
    // never cut.
    require(items.size() <= maxItems && groups.size() <= maxGroups, E11);

    // Groups are read before items because an item's group reference is checked against the ids
    // collected here.
    QJsonArray outGroups;
    QSet<QString> groupIds;
    for (const QJsonValue &element : groups) {
        require(element.isObject(), E12);
        const QJsonObject group = element.toObject();
        require(hasKeySet(group, {QLatin1String("id"), QLatin1String("name")}), E13);
        const QString id = identifier(group.value(QLatin1String("id")));
        // Compared in lower case, and the lower-case id is also what goes into the output, so
        // references resolve whatever the case in the file.
        require(!id.isEmpty() && !groupIds.contains(id), E13);
        require(isText(group.value(QLatin1String("name")), 100), E13);
        groupIds.insert(id);
        outGroups.append(QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("name"), group.value(QLatin1String("name"))}});
    }

    QJsonArray outItems;
    QSet<QString> itemIds;
    const QLatin1String website("website");
    for (const QJsonValue &element : items) {
        require(element.isObject(), E14);
        const QJsonObject item = element.toObject();
        // A native item must have a target and may have a bookmark. In share mode both are unknown
        // keys, so a shared item that carries either is refused here instead of having it dropped.
        const bool keys = mode == Mode::Native
                              ? hasKeySet(item,
                                          {QLatin1String("id"), QLatin1String("kind"), QLatin1String("name"),
                                           QLatin1String("pinned"), QLatin1String("target")},
                                          {QLatin1String("bookmark"), QLatin1String("tagColor"), QLatin1String("groupID")})
                              : hasKeySet(item,
                                          {QLatin1String("id"), QLatin1String("kind"), QLatin1String("name"),
                                           QLatin1String("pinned")},
                                          {website, QLatin1String("tagColor"), QLatin1String("groupID")});
        require(keys, E15);
        const QString id = identifier(item.value(QLatin1String("id")));
        require(!id.isEmpty() && !itemIds.contains(id), E15);
        require(isText(item.value(QLatin1String("name")), 100), E15);
        require(item.value(QLatin1String("pinned")).isBool(), E15);
        const QJsonValue kindValue = item.value(QLatin1String("kind"));
        require(isOneOf(kindValue, {QLatin1String("application"), QLatin1String("folder"), QLatin1String("file"), website}),
                E15);
        itemIds.insert(id);
        const QString kind = kindValue.toString();
        const bool isWebsite = kind == website;

        // Stays empty for an item without a group. A reference to a group that isn't in the file
        // is an error and isn't quietly turned into "no group".
        QString group;
        if (!absentOrNull(item, QLatin1String("groupID"))) {
            group = identifier(item.value(QLatin1String("groupID")));
            require(!group.isEmpty() && groupIds.contains(group), E16);
        }

        // Used when the tag is missing or null; a colour outside the list is refused, not replaced
        // by this.
        QString color = QStringLiteral("blue");
        if (!absentOrNull(item, QLatin1String("tagColor"))) {
            const QJsonValue tag = item.value(QLatin1String("tagColor"));
            require(isOneOf(tag, {QLatin1String("blue"), QLatin1String("red"), QLatin1String("orange"),
                                  QLatin1String("yellow"), QLatin1String("green"), QLatin1String("purple"),
                                  QLatin1String("gray")}),
                    E17);
            color = tag.toString();
        }

        QString candidate;
        if (mode == Mode::Native) {
            const QJsonValue targetValue = item.value(QLatin1String("target"));
            require(targetValue.isString(), E18);
            const QString target = targetValue.toString();
            require(target.size() <= maxTarget && !target.contains(QChar(u'\0')), E18);
            // Only a website's target is used further. For the other kinds it must be empty or an
            // absolute path, and it is checked but not copied to the output.
            if (isWebsite)
                candidate = target;
            else
                require(target.isEmpty() || target.startsWith(QLatin1Char('/')), E19);
            if (!absentOrNull(item, QLatin1String("bookmark"))) {
                const QJsonValue bookmark = item.value(QLatin1String("bookmark"));
                // The length is bounded first because canonicalBookmark walks the whole text. The
                // bookmark itself doesn't reach the output either.
                require(bookmark.isString() && bookmark.toString().size() <= maxBookmarkChars, E20);
                require(canonicalBookmark(bookmark.toString()), E21);
            }
        } else if (isWebsite) {
            // The key is optional in the share key set, so a website item without an address is
            // caught here.
            require(item.value(website).isString(), E22);
            candidate = item.value(website).toString();
        } else {
            // An application, folder or file in a share may carry the key only as null.
            require(absentOrNull(item, website), E22);
        }

        QString address;
        if (isWebsite) {
            // The output gets the text websiteURL returns, not the raw candidate; an empty return
            // means the address was refused.
            address = TamselShortcuts::websiteURL(candidate);
            require(!address.isEmpty(), E23);
        }
        // Each item gets the same seven keys. For anything but a website the address is empty
        // text.
        outItems.append(QJsonObject{{QStringLiteral("id"), id},
                                    {QStringLiteral("kind"), kind},
                                    {QStringLiteral("name"), item.value(QLatin1String("name"))},
                                    {QStringLiteral("website"), address},
                                    {QStringLiteral("pinned"), item.value(QLatin1String("pinned"))},
                                    {QStringLiteral("group"), group},
                                    {QStringLiteral("color"), color}});
    }

    const QJsonObject payload{{QStringLiteral("schemaVersion"), 1},
                              {QStringLiteral("items"), outItems},
                              {QStringLiteral("groups"), outGroups}};
    // The shortcut store has the last word on the finished document, so a document it wouldn't
    // accept is refused here as a whole.
    require(ShortcutStore::validateBackupDocument(payload), E24);
    return payload;
}

QJsonObject readNative(const QJsonObject &config)
{
    require(hasKeySet(config,
                      {QLatin1String("schemaVersion"), QLatin1String("revision"), QLatin1String("preferences"),
                       QLatin1String("device"), QLatin1String("schedule"), QLatin1String("shortcuts"),
                       QLatin1String("groups")}),
            E10);
    const QJsonValue version = config.value(QLatin1String("schemaVersion"));
    // Compared as a number, so 1 and 1.0 both pass and the string "1" doesn't.
    require(version.isDouble() && version.toDouble() == 1.0, E10);
    // The revision must be a valid identifier, but its value isn't used.
    require(!identifier(config.value(QLatin1String("revision"))).isEmpty(), E10);
    require(validPreferences(config.value(QLatin1String("preferences"))), E10);
    require(validDevice(config.value(QLatin1String("device"))), E10);
    require(validSchedule(config.value(QLatin1String("schedule"))), E10);
    const QJsonValue items = config.value(QLatin1String("shortcuts"));
    const QJsonValue groups = config.value(QLatin1String("groups"));
    require(items.isArray() && groups.isArray(), E10);
    return readItems(Mode::Native, items.toArray(), groups.toArray());
}

QJsonObject readShare(const QJsonObject &portable)
{
    require(hasKeySet(portable, {QLatin1String("shortcuts")}, {QLatin1String("preferences"), QLatin1String("schedule")}),
            E6);
    require(portable.value(QLatin1String("shortcuts")).isObject(), E6);
    // Unlike a native file, a share may leave out preferences and schedule or set them to null.
    // When present they must still be valid, although only the shortcuts are taken over.
    require(absentOrNull(portable, QLatin1String("preferences"))
                || validPreferences(portable.value(QLatin1String("preferences"))),
            E7);
    require(absentOrNull(portable, QLatin1String("schedule")) || validSchedule(portable.value(QLatin1String("schedule"))),
            E8);
    const QJsonObject shortcuts = portable.value(QLatin1String("shortcuts")).toObject();
    require(hasKeySet(shortcuts, {QLatin1String("items"), QLatin1String("groups")}), E9);
    const QJsonValue items = shortcuts.value(QLatin1String("items"));
    const QJsonValue groups = shortcuts.value(QLatin1String("groups"));
    require(items.isArray() && groups.isArray(), E9);
    return readItems(Mode::Share, items.toArray(), groups.toArray());
}

bool startsWithBrace(const QByteArray &bytes)
{
    for (const char c : bytes) {
        // The first byte that isn't JSON white space decides, so a file that opens with a byte
        // order mark is refused, as is one with nothing but white space.
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
            return c == '{';
    }
    return false;
}

QJsonObject parseSteps(const QByteArray &bytes, QString &format)
{
    // The size is checked before the bytes reach a parser.
    require(!bytes.isEmpty() && bytes.size() <= maxBytes, E1);
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    // The parts complement each other: Qt checks the grammar, the scanner then refuses repeated
    // names and deep nesting. The scanner alone would accept a malformed number or literal, so it
    // can't replace the parse.
    require(error.error == QJsonParseError::NoError && document.isObject() && startsWithBrace(bytes)
                && structureAccepted(bytes),
            E2);
    // Set before the checks below, so a refusal in them still leaves a label in the result.
    format = labelNative;
    const QJsonObject root = document.object();
    QJsonObject payload;
    // The presence of this one key tells a package from a bare native configuration; its value is
    // checked only afterwards.
    if (!root.contains(QLatin1String("format"))) {
        payload = readNative(root);
    } else {
        require(hasKeySet(root,
                          {QLatin1String("format"), QLatin1String("version"), QLatin1String("id"),
                           QLatin1String("createdAt"), QLatin1String("purpose")},
                          {QLatin1String("backup"), QLatin1String("portable")}),
                E3);
        require(root.value(QLatin1String("format")) == QJsonValue(QStringLiteral("pet-tamsel.configuration")), E3);
        const QJsonValue version = root.value(QLatin1String("version"));
        require(version.isDouble() && version.toDouble() == 1.0, E3);
        require(!identifier(root.value(QLatin1String("id"))).isEmpty(), E3);
        // In seconds, fractions allowed; the upper end is MaxEpochMillis from BackupPrimitives.h
        // divided by 1000.
        require(isFinite(root.value(QLatin1String("createdAt")), -63113904000.0, 253402300799.0), E3);
        const QJsonValue purpose = root.value(QLatin1String("purpose"));
        if (purpose == QJsonValue(QStringLiteral("backup"))) {
            // Tests contains and not absentOrNull, so a backup that also has "portable" set to
            // null is refused. The share branch treats "backup" in the same way.
            require(root.value(QLatin1String("backup")).isObject() && !root.contains(QLatin1String("portable")), E4);
            // The label is set before the reader runs, so an error inside the configuration is
            // still reported under the right kind of file.
            format = labelBackup;
            payload = readNative(root.value(QLatin1String("backup")).toObject());
        } else {
            // Also the end for any purpose other than the two known ones, including a
            // missing-value null or a number.
            require(purpose == QJsonValue(QStringLiteral("share")) && root.value(QLatin1String("portable")).isObject()
                        && !root.contains(QLatin1String("backup")),
                    E5);
            format = labelShare;
            payload = readShare(root.value(QLatin1String("portable")).toObject());
        }
    }
    // Groups without items are enough for an import, and so are items without groups; a file with
    // neither is refused.
    require(!payload.value(QLatin1String("items")).toArray().isEmpty()
                || !payload.value(QLatin1String("groups")).toArray().isEmpty(),
            E25);
    return payload;
}

} // namespace

const QStringList &errorTexts()
{
    // Built once, on first use. The order is that of Mark, and parse indexes it without a check of
    // its own, so an entry must not be removed or moved alone.
    static const QStringList texts{
        QStringLiteral("请选择 8 MiB 内的旧配置 JSON。"),
        QStringLiteral("JSON 无效、嵌套过深或含重复字段。"),
        QStringLiteral("旧配置包格式、版本或元数据不受支持。"),
        QStringLiteral("旧备份用途与内容不匹配。"),
        QStringLiteral("旧分享用途与内容不匹配。"),
        QStringLiteral("分享文件没有受支持的快捷方式片段。"),
        QStringLiteral("未采用的偏好片段结构无效。"),
        QStringLiteral("未采用的日程片段结构无效。"),
        QStringLiteral("分享快捷方式片段格式无效。"),
        QStringLiteral("仅支持完整的旧 schema 1 配置，未知字段或无效片段未采用。"),
        QStringLiteral("当前最多接收 200 个快捷方式和 20 个分组，未截断源数据。"),
        QStringLiteral("分组不是对象。"),
        QStringLiteral("分组标识、名称或字段不符合当前限制。"),
        QStringLiteral("快捷方式不是对象。"),
        QStringLiteral("快捷方式标识、名称、类型或字段不受支持。"),
        QStringLiteral("分组引用无效。"),
        QStringLiteral("快捷方式颜色无效。"),
        QStringLiteral("旧目标字段无效。"),
        QStringLiteral("旧本机目标格式无效。"),
        QStringLiteral("旧书签格式无效。"),
        QStringLiteral("旧书签编码无效。"),
        QStringLiteral("分享包的本机目标不能包含网址或路径。"),
        QStringLiteral("仅复制明确的 http:// 或 https:// 网页地址。"),
        QStringLiteral("快捷方式不符合当前数量、置顶、名称或分组限制。"),
        QStringLiteral("旧文件没有可复制的快捷方式或分组。"),
    };
    return texts;
}

bool structureAccepted(const QByteArray &bytes)
{
    // The scanner is a temporary that ends with this statement, so its view doesn't outlast the
    // bytes.
    return Scanner(std::string_view(bytes.constData(), std::size_t(bytes.size()))).run();
}

ParseResult parse(const QByteArray &bytes) noexcept
{
    ParseResult result;
    try {
        // Two levels, because the inner handlers build strings and may throw themselves. The outer
        // one catches that, which keeps an exception from leaving this noexcept function and
        // ending the program.
        try {
            result.payload = parseSteps(bytes, result.format);
        } catch (const Refusal &refusal) {
            // An error comes with an empty payload. The format isn't reset, so it keeps the label
            // parseSteps had reached.
            result.payload = QJsonObject();
            // Marks count from 1 and the list from 0.
            result.error = errorTexts().at(int(refusal.mark) - 1);
        } catch (const std::exception &failure) {
            result.payload = QJsonObject();
            result.error = QString::fromLocal8Bit(failure.what());
        }
    } catch (...) {
        // Not even the message could be made (memory); a literal needs no allocation.
        result.payload = QJsonObject();
        result.error = QStringLiteral("out of memory");
    }
    return result;
}

} // namespace LegacyShortcuts
