#pragma once

#include <QDate>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

// The weekly work plan as stored in the schedule document: its limits, its validation and how a
// calendar day or an editor scope resolves to a period list. Pure functions over JSON values.
//
// A plan is {periods, weekdays, weeklyOverrides, dateOverrides}; weekdays are numbered 1 = Sunday
// to 7 = Saturday; a period is {id, start, end, enabled} with minutes after local midnight.
class SchedulePlan {
public:
    static constexpr int maxPeriods = 5000;
    static constexpr int maxWeeklyOverrides = 7;
    static constexpr int maxDateOverrides = 3660;
    static constexpr qsizetype maxPlanBytes = 1047552; // 1 MiB less room for the envelope
    static constexpr int lastMinute = 1439;
    static constexpr int maxRangeDays = 365;

    // Monday to Friday, no periods, no overrides.
    static QJsonObject emptyPlan();
    static bool validPlan(const QJsonObject &plan);

    // "YYYY-MM-DD" of a real date in years 1..9999, exactly as the date formats back.
    static bool isDateText(const QString &text);
    static QDate parseDateText(const QString &text); // invalid unless isDateText

    // 1 = Sunday .. 7 = Saturday.
    static int weekdayNumber(const QDate &date);

    // "default" with an empty key, "weekly" with "1".."7", "date" with a date text.
    static bool validScope(const QString &scope, const QString &key);

    // The period list that applies on a calendar date: date override, weekly override, the
    // default periods on a listed weekday, or nothing.
    static QJsonArray dayPeriods(const QJsonObject &plan, const QDate &date);
    // The list the editor shows for a scope: the override when present, otherwise what the day
    // or weekday inherits. Expects validScope(scope, key).
    static QJsonArray scopePeriods(const QJsonObject &plan, const QString &scope, const QString &key);

    // Plan-wide bookkeeping while checking period lists (exposed for the checks' own tests).
    static bool validPeriodList(const QJsonValue &list, int &periodCounter);
};
