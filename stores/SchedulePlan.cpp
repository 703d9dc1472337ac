/*
 * Checks the JSON form of a work plan and looks up which period list applies to a date or an
 * editor scope. validPlan() goes from the outer shape to weekdays, period lists and override keys,
 * and ends with the size in bytes. The lookups do no checking of their own: they assume a plan
 * that passed, and they find overrides by comparing key texts, which is why the key checks admit a
 * single spelling per day.
 */
#include "SchedulePlan.h"

#include "StoreChecks.h"

#include <QJsonDocument>
#include <QSet>

namespace {

const QString kPeriods = QStringLiteral("periods");
const QString kWeekdays = QStringLiteral("weekdays");
const QString kWeeklyOverrides = QStringLiteral("weeklyOverrides");
const QString kDateOverrides = QStringLiteral("dateOverrides");

// The length test keeps out spellings such as "07", which dayPeriods() would never find, since it
// looks up the plain number.
bool isWeekdayKey(const QString &key)
{
    return key.size() == 1 && key.at(0) >= QLatin1Char('1') && key.at(0) <= QLatin1Char('7');
}

} // namespace

QJsonObject SchedulePlan::emptyPlan()
{
    return QJsonObject{
        {kPeriods, QJsonArray{}},
        {kWeekdays, QJsonArray{2, 3, 4, 5, 6}},
        {kWeeklyOverrides, QJsonObject{}},
        {kDateOverrides, QJsonObject{}},
    };
}

bool SchedulePlan::isDateText(const QString &text)
{
    return parseDateText(text).isValid();
}

QDate SchedulePlan::parseDateText(const QString &text)
{
    // Exactly the form the ISO writer gives a date of years 1..9999: four, two and two ASCII digits
    // between hyphens. Read by hand: a plan holds thousands of dates and checks them on every load.
    if (text.size() != 10 || text.at(4) != QLatin1Char('-') || text.at(7) != QLatin1Char('-'))
        return {};
    // Reads ASCII digits only and returns -1 on anything else, including digits of other scripts.
    // At most four digits are read, so the value cannot overflow.
    const auto field = [&text](int from, int length) {
        int value = 0;
        for (int i = from; i < from + length; ++i) {
            const char16_t unit = text.at(i).unicode();
            if (unit < u'0' || unit > u'9')
                return -1;
            value = value * 10 + (unit - u'0');
        }
        return value;
    };
    const int year = field(0, 4);
    const int month = field(5, 2);
    const int day = field(8, 2);
    // Year 0 has to be refused here. Month 0, month 13 or 30 February get past this test and are
    // caught by QDate below.
    if (year < 1 || month < 0 || day < 0)
        return {};
    return QDate(year, month, day); // invalid unless the day exists
}

int SchedulePlan::weekdayNumber(const QDate &date)
{
    // Sunday gives 7 % 7 + 1 = 1, Monday 2 and Saturday 7. An invalid date has dayOfWeek() 0 and
    // would also come out as 1, so pass a valid one.
    return date.dayOfWeek() % 7 + 1; // Qt: Monday 1 .. Sunday 7
}

// An unknown scope is refused whatever its key, and "default" is refused if it comes with a key.
bool SchedulePlan::validScope(const QString &scope, const QString &key)
{
    if (scope == QLatin1String("default"))
        return key.isEmpty();
    if (scope == QLatin1String("weekly"))
        return isWeekdayKey(key);
    if (scope == QLatin1String("date"))
        return isDateText(key);
    return false;
}

namespace {

// The most bytes a valid plan's compact form can take, from its counts alone: each period at its
// longest ("false", four-digit minutes, a UUID) with a comma, each override key (a date or a weekday
// digit, plain ASCII) quoted with its colon, comma and list brackets, each weekday a digit and a
// comma, and the frame of an empty plan.
qint64 planBytesBound(const QJsonObject &plan, int periods)
{
    // Measured once from a sample rather than written as a constant, so it follows the real key
    // names and lastMinute. The sample comes to 85 bytes, 86 with its comma.
    static const qint64 periodBytes = QJsonDocument(QJsonObject{{QStringLiteral("enabled"), false},
                                                                {QStringLiteral("end"), SchedulePlan::lastMinute},
                                                                {QStringLiteral("id"), QString(36, QLatin1Char('0'))},
                                                                {QStringLiteral("start"), SchedulePlan::lastMinute}})
                                          .toJson(QJsonDocument::Compact)
                                          .size();
    static const qint64 frameBytes = QJsonDocument(QJsonObject{{kPeriods, QJsonArray{}},
                                                               {kWeekdays, QJsonArray{}},
                                                               {kWeeklyOverrides, QJsonObject{}},
                                                               {kDateOverrides, QJsonObject{}}})
                                         .toJson(QJsonDocument::Compact)
                                         .size();
    // The period count covers the default list and both kinds of override together. One default
    // period on five weekdays gives 68 + 10 + 86 = 164.
    qint64 bound = frameBytes + 2 * plan.value(kWeekdays).toArray().size() + (periodBytes + 1) * periods;
    // The 6 stands for two quotes, a colon, a comma and two brackets, so a weekday key adds 7
    // bytes and a date key 16. Taking size() as bytes holds only for ASCII keys, so the keys must
    // have been checked before.
    for (const QString &key : plan.value(kWeeklyOverrides).toObject().keys())
        bound += key.size() + 6;
    for (const QString &key : plan.value(kDateOverrides).toObject().keys())
        bound += key.size() + 6;
    return bound;
}

} // namespace

// The counter is raised across calls and never reset here, so the caller starts it at 0 and passes
// the same one for each list of a plan. After a refusal its value is of no use. Overlapping or
// unsorted periods are accepted, since the evaluation sorts and merges them.
bool SchedulePlan::validPeriodList(const QJsonValue &list, int &periodCounter)
{
    if (!list.isArray())
        return false;
    // Ids must differ within one list only; the same id may appear again in another list.
    QSet<QString> ids;
    for (const QJsonValue &element : list.toArray()) {
        // Counted before the comparison, so the 5000th period passes and the 5001st ends the check
        // without being looked at.
        if (++periodCounter > maxPeriods)
            return false;
        // An element that is not an object reads as an empty one and fails the size test. Four
        // entries plus the four named checks below leave no room for unknown keys.
        const QJsonObject period = element.toObject();
        if (period.size() != 4)
            return false;
        const QJsonValue id = period.value(QLatin1String("id"));
        if (!id.isString() || !isUuidString(id.toString()) || ids.contains(id.toString()))
            return false;
        ids.insert(id.toString());
        const QJsonValue start = period.value(QLatin1String("start"));
        const QJsonValue end = period.value(QLatin1String("end"));
        if (!isIntegralInRange(start, 0, lastMinute) || !isIntegralInRange(end, 0, lastMinute))
            return false;
        // The evaluation takes an end below the start as the next day, so equal values would
        // describe an interval of no length.
        if (start.toDouble() == end.toDouble())
            return false;
        if (!period.value(QLatin1String("enabled")).isBool())
            return false;
    }
    return true;
}

bool SchedulePlan::validPlan(const QJsonObject &plan)
{
    if (plan.size() != 4 || !plan.value(kPeriods).isArray() || !plan.value(kWeekdays).isArray()
        || !plan.value(kWeeklyOverrides).isObject() || !plan.value(kDateOverrides).isObject())
        return false;

    // Indexed directly by weekday number, 1 to 7, with slot 0 unused. The range check in the loop
    // must come before the lookup, or the index could leave the array.
    bool seen[8] = {};
    for (const QJsonValue &day : plan.value(kWeekdays).toArray()) {
        if (!isIntegralInRange(day, 1, 7))
            return false;
        const int number = day.toInt();
        if (seen[number])
            return false;
        seen[number] = true;
    }

    // Shared by the default, weekly and dated lists, which makes maxPeriods a limit for the whole
    // plan instead of for each list.
    int periodCounter = 0;
    if (!validPeriodList(plan.value(kPeriods), periodCounter))
        return false;

    const QJsonObject weekly = plan.value(kWeeklyOverrides).toObject();
    const QJsonObject dated = plan.value(kDateOverrides).toObject();
    // Checked before the loops, so an oversized override map is refused without walking its
    // entries.
    if (weekly.size() > maxWeeklyOverrides || dated.size() > maxDateOverrides)
        return false;
    for (auto it = weekly.constBegin(); it != weekly.constEnd(); ++it) {
        if (!isWeekdayKey(it.key()) || !validPeriodList(it.value(), periodCounter))
            return false;
    }
    for (auto it = dated.constBegin(); it != dated.constEnd(); ++it) {
        if (!isDateText(it.key()) || !validPeriodList(it.value(), periodCounter))
            return false;
    }

    // Only a plan whose bound passes the limit is written out to be measured.
    return planBytesBound(plan, periodCounter) <= maxPlanBytes
        || QJsonDocument(plan).toJson(QJsonDocument::Compact).size() <= maxPlanBytes;
}

// The first match wins and replaces the rest; lists are never combined.
QJsonArray SchedulePlan::dayPeriods(const QJsonObject &plan, const QDate &date)
{
    const QJsonObject dated = plan.value(kDateOverrides).toObject();
    const QString dateKey = date.toString(Qt::ISODate);
    // Presence decides, not content: an override with an empty list makes the day free even if the
    // weekday has periods.
    if (dated.contains(dateKey))
        return dated.value(dateKey).toArray();

    const int weekday = weekdayNumber(date);
    const QJsonObject weekly = plan.value(kWeeklyOverrides).toObject();
    const QString weekdayKey = QString::number(weekday);
    if (weekly.contains(weekdayKey))
        return weekly.value(weekdayKey).toArray();

    // The default periods apply only if the weekday is listed, so a plan with periods but no
    // weekdays gives nothing here.
    for (const QJsonValue &day : plan.value(kWeekdays).toArray()) {
        if (day.toInt() == weekday)
            return plan.value(kPeriods).toArray();
    }
    return {};
}

QJsonArray SchedulePlan::scopePeriods(const QJsonObject &plan, const QString &scope, const QString &key)
{
    if (scope == QLatin1String("default"))
        return plan.value(kPeriods).toArray();
    if (scope == QLatin1String("weekly")) {
        const QJsonObject weekly = plan.value(kWeeklyOverrides).toObject();
        if (weekly.contains(key))
            return weekly.value(key).toArray();
        // Without an override the weekday inherits the default list if it is listed. The
        // conversion relies on the key being "1" to "7", as validScope() ensures.
        const int weekday = key.toInt();
        for (const QJsonValue &day : plan.value(kWeekdays).toArray()) {
            if (day.toInt() == weekday)
                return plan.value(kPeriods).toArray();
        }
        return {};
    }
    // Any scope other than the two above is handled as a date, so the scope must have been checked
    // before.
    const QJsonObject dated = plan.value(kDateOverrides).toObject();
    if (dated.contains(key))
        return dated.value(key).toArray();
    // No dated override exists at this point, so the call falls through to the weekly override and
    // then to the default periods.
    return dayPeriods(plan, parseDateText(key));
}
