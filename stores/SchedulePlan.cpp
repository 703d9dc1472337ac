#include "SchedulePlan.h"

#include "StoreChecks.h"

#include <QJsonDocument>
#include <QSet>

namespace {

const QString kPeriods = QStringLiteral("periods");
const QString kWeekdays = QStringLiteral("weekdays");
const QString kWeeklyOverrides = QStringLiteral("weeklyOverrides");
const QString kDateOverrides = QStringLiteral("dateOverrides");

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
    // Qt's ISO reader tolerates trailing characters and unpadded fields; the round trip does not.
    const QDate date = QDate::fromString(text, Qt::ISODate);
    if (!date.isValid() || date.year() < 1 || date.year() > 9999 || date.toString(Qt::ISODate) != text)
        return {};
    return date;
}

int SchedulePlan::weekdayNumber(const QDate &date)
{
    return date.dayOfWeek() % 7 + 1; // Qt: Monday 1 .. Sunday 7
}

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

bool SchedulePlan::validPeriodList(const QJsonValue &list, int &periodCounter)
{
    if (!list.isArray())
        return false;
    QSet<QString> ids;
    for (const QJsonValue &element : list.toArray()) {
        if (++periodCounter > maxPeriods)
            return false;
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

    bool seen[8] = {};
    for (const QJsonValue &day : plan.value(kWeekdays).toArray()) {
        if (!isIntegralInRange(day, 1, 7))
            return false;
        const int number = day.toInt();
        if (seen[number])
            return false;
        seen[number] = true;
    }

    int periodCounter = 0;
    if (!validPeriodList(plan.value(kPeriods), periodCounter))
        return false;

    const QJsonObject weekly = plan.value(kWeeklyOverrides).toObject();
    const QJsonObject dated = plan.value(kDateOverrides).toObject();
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

    return QJsonDocument(plan).toJson(QJsonDocument::Compact).size() <= maxPlanBytes;
}

QJsonArray SchedulePlan::dayPeriods(const QJsonObject &plan, const QDate &date)
{
    const QJsonObject dated = plan.value(kDateOverrides).toObject();
    const QString dateKey = date.toString(Qt::ISODate);
    if (dated.contains(dateKey))
        return dated.value(dateKey).toArray();

    const int weekday = weekdayNumber(date);
    const QJsonObject weekly = plan.value(kWeeklyOverrides).toObject();
    const QString weekdayKey = QString::number(weekday);
    if (weekly.contains(weekdayKey))
        return weekly.value(weekdayKey).toArray();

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
        const int weekday = key.toInt();
        for (const QJsonValue &day : plan.value(kWeekdays).toArray()) {
            if (day.toInt() == weekday)
                return plan.value(kPeriods).toArray();
        }
        return {};
    }
    const QJsonObject dated = plan.value(kDateOverrides).toObject();
    if (dated.contains(key))
        return dated.value(key).toArray();
    return dayPeriods(plan, parseDateText(key));
}
