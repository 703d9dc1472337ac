/*
 * Works out from a plan and a moment whether work is going on, and packs the answer into a map of
 * texts. The periods of yesterday, today and tomorrow become absolute intervals, which are sorted
 * and merged. An interval containing now gives the working state; otherwise what lies before and
 * after now on today's date picks the resting kind. The order matters, since merging relies on the
 * sort and both later scans rely on merged intervals.
 */
#include "ScheduleEvaluation.h"

#include "LocalWallTime.h"
#include "SchedulePlan.h"

#include <QHash>
#include <QJsonArray>
#include <QTimeZone>

#include <algorithm>
#include <vector>

namespace {

// Half open: the start instant belongs to work, the end instant no longer does.
struct Interval {
    QDateTime start;
    QDateTime end;
};

// Weekdays alone do not count, because the empty plan already lists some. An override entry counts
// even if its list is empty, and so do disabled periods.
bool configured(const QJsonObject &plan)
{
    return (!plan.value(QLatin1String("periods")).toArray().isEmpty()
            && !plan.value(QLatin1String("weekdays")).toArray().isEmpty())
        || !plan.value(QLatin1String("weeklyOverrides")).toObject().isEmpty()
        || !plan.value(QLatin1String("dateOverrides")).toObject().isEmpty();
}

QVariantMap unavailable()
{
    return {{QStringLiteral("state"), QStringLiteral("unavailable")}, {QStringLiteral("text"), QStringLiteral("暂时无法计算日程")}};
}

} // namespace

QString ScheduleEvaluation::remainingText(qint64 ms)
{
    if (ms <= 59999)
        return QStringLiteral("不到1分钟");
    // Rounds up: 60000 ms gives 1 minute, 60001 ms gives 2.
    const qint64 minutes = (ms + 59999) / 60000;
    // The limit is 59 minutes exactly. One millisecond more rounds up to 60 and must reach the
    // hour branch, where it reads as 1 hour with no rest.
    if (ms <= 3540000)
        return QStringLiteral("%1 分钟").arg(minutes);
    const qint64 hours = minutes / 60;
    const qint64 rest = minutes % 60;
    if (rest == 0)
        return QStringLiteral("%1 小时").arg(hours);
    return QStringLiteral("%1 小时 %2 分钟").arg(hours).arg(rest);
}

QString ScheduleEvaluation::restingText(const QString &kind, const QDate &date)
{
    // Day numbers are consecutive, so the text alternates from one date to the next and stays the
    // same throughout a day.
    const bool even = date.toJulianDay() % 2 == 0;
    if (kind == QLatin1String("morning"))
        return even ? QStringLiteral("还没到上班时间，慢慢来。") : QStringLiteral("准备好了再出发，塔森陪着你。");
    if (kind == QLatin1String("midday"))
        return even ? QStringLiteral("先歇一会儿，下一班再一起加油。") : QStringLiteral("休息时间，伸个懒腰吧。");
    if (kind == QLatin1String("evening"))
        return even ? QStringLiteral("今天的工作结束啦。") : QStringLiteral("下班了，一起放松一下。");
    return even ? QStringLiteral("今天没有班次，陪塔森歇歇吧。") : QStringLiteral("休息日，慢慢过也很好。");
}

QVariantMap ScheduleEvaluation::evaluate(const QJsonObject &plan, const QDateTime &now)
{
    if (!SchedulePlan::validPlan(plan))
        return unavailable();
    return evaluateValidPlan(plan, now);
}

QVariantMap ScheduleEvaluation::evaluateValidPlan(const QJsonObject &plan, const QDateTime &now)
{
    if (!now.isValid())
        return unavailable();

    // The date is read in the zone that now carries, without conversion to the system's zone.
    const QDate today = now.date();
    QVariantMap status{
        {QStringLiteral("today"), today.toString(Qt::ISODate)},
        {QStringLiteral("zone"), QString::fromUtf8(now.timeZone().id())},
    };
    if (!configured(plan)) {
        status.insert(QStringLiteral("state"), QStringLiteral("unconfigured"));
        status.insert(QStringLiteral("text"), QStringLiteral("设置班次，塔森陪你等下班"));
        return status;
    }

    // Yesterday's overnight periods reach into today and today's into tomorrow; three days cover
    // every interval that can contain now or start or end on today's date.
    QHash<QString, QDateTime> cache;
    // Periods often share a boundary, such as one ending and the next starting at minute 720, so
    // each date and minute is resolved once per call. Invalid results are cached too.
    const auto wallTime = [&](const QDate &day, int minutes) {
        const QString key = day.toString(Qt::ISODate) + QLatin1Char(':') + QString::number(minutes);
        const auto found = cache.constFind(key);
        if (found != cache.constEnd())
            return *found;
        const QDateTime resolved = LocalWallTime::resolve(day, minutes, now);
        cache.insert(key, resolved);
        return resolved;
    };

    std::vector<Interval> pairs;
    for (int offset = -1; offset <= 1; ++offset) {
        const QDate day = today.addDays(offset);
        for (const QJsonValue &value : SchedulePlan::dayPeriods(plan, day)) {
            const QJsonObject period = value.toObject();
            if (!period.value(QLatin1String("enabled")).toBool())
                continue;
            const int start = period.value(QLatin1String("start")).toInt();
            const int end = period.value(QLatin1String("end")).toInt();
            const QDateTime startAt = wallTime(day, start);
            // An end before the start means the next day: 1320 to 360 runs from 22:00 to 06:00.
            // Equal values do not occur in a valid plan.
            const QDateTime endAt = wallTime(end < start ? day.addDays(1) : day, end);
            // A wall time that does not resolve, or a pair whose instants do not increase, is left
            // out, so later steps can rely on positive lengths.
            if (startAt.isValid() && endAt.isValid() && startAt < endAt)
                pairs.push_back({startAt, endAt});
        }
    }
    std::sort(pairs.begin(), pairs.end(), [](const Interval &a, const Interval &b) { return a.start < b.start; });

    std::vector<Interval> merged;
    for (const Interval &pair : pairs) {
        // Touching intervals join as well, so 09:00 to 12:00 and 12:00 to 13:00 count down to
        // 13:00 without a break. The maximum matters for nested ones: 10:00 to 12:00 inside 09:00
        // to 18:00 must not shorten the end.
        if (!merged.empty() && pair.start <= merged.back().end)
            merged.back().end = std::max(merged.back().end, pair.end);
        else
            merged.push_back(pair);
    }

    for (const Interval &interval : merged) {
        // Merged intervals never overlap, so at most one contains now and the first hit is final.
        if (interval.start <= now && now < interval.end) {
            const QString remaining = remainingText(now.msecsTo(interval.end));
            status.insert(QStringLiteral("state"), QStringLiteral("working"));
            status.insert(QStringLiteral("until"), interval.end.toString(Qt::ISODateWithMs));
            status.insert(QStringLiteral("remaining"), remaining);
            status.insert(QStringLiteral("text"), QStringLiteral("距离下班还有 %1").arg(remaining));
            return status;
        }
    }

    bool startsLaterToday = false;
    bool endedEarlierToday = false;
    for (const Interval &interval : merged) {
        if (interval.start > now && interval.start.date() == today)
            startsLaterToday = true;
        // An overnight period that began yesterday and ended this morning counts here, because
        // only the date of its end is looked at.
        if (interval.end <= now && interval.end.date() == today)
            endedEarlierToday = true;
    }
    QString kind;
    // Both flags must be tested before either alone. With work from 09:00 to 12:00 and 14:00 to
    // 18:00, 08:00 is morning, 13:00 is midday and 18:00 is already evening.
    if (startsLaterToday && endedEarlierToday)
        kind = QStringLiteral("midday");
    else if (startsLaterToday)
        kind = QStringLiteral("morning");
    else if (endedEarlierToday)
        kind = QStringLiteral("evening");
    else
        kind = QStringLiteral("holiday");
    status.insert(QStringLiteral("state"), QStringLiteral("resting"));
    status.insert(QStringLiteral("kind"), kind);
    status.insert(QStringLiteral("text"), restingText(kind, today));
    return status;
}
