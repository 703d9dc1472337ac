#include "LocalWallTime.h"

#include <QTimeZone>

#include <algorithm>
#include <optional>

namespace {

// The zone that defines the reference's wall clock.
QTimeZone zoneOf(const QDateTime &reference)
{
    switch (reference.timeSpec()) {
    case Qt::LocalTime:
        return QTimeZone::systemTimeZone();
    case Qt::UTC:
        return QTimeZone::utc();
    case Qt::OffsetFromUTC:
        return QTimeZone(reference.offsetFromUtc());
    case Qt::TimeZone:
        break;
    }
    return reference.timeZone();
}

// The instant expressed in the reference's own representation.
QDateTime inRepresentationOf(qint64 utcMs, const QDateTime &reference)
{
    const QDateTime utc = QDateTime::fromMSecsSinceEpoch(utcMs, Qt::UTC);
    switch (reference.timeSpec()) {
    case Qt::LocalTime:
        return utc.toLocalTime();
    case Qt::UTC:
        return utc;
    case Qt::OffsetFromUTC:
        return utc.toOffsetFromUtc(reference.offsetFromUtc());
    case Qt::TimeZone:
        break;
    }
    return utc.toTimeZone(reference.timeZone());
}

// Qt 6.4 gives the later instant for a repeated wall time and an invalid one inside a gap, and
// has no way to ask for the earlier one. So try every offset that can be in force around the
// wall time, keep those that map back to exactly that wall time, and take the earliest.
std::optional<qint64> earliestUtcMs(const QDate &day, const QTime &time, const QTimeZone &zone)
{
    const QDateTime wallAsUtc(day, time, Qt::UTC);
    if (!wallAsUtc.isValid() || !zone.isValid())
        return std::nullopt;
    const qint64 wallMs = wallAsUtc.toMSecsSinceEpoch();

    int offsets[3];
    int count = 0;
    offsets[count++] = zone.offsetFromUtc(wallAsUtc.addDays(-1));
    offsets[count++] = zone.offsetFromUtc(wallAsUtc.addDays(1));
    const QDateTime naive(day, time, zone);
    if (naive.isValid())
        offsets[count++] = naive.offsetFromUtc();

    std::optional<qint64> best;
    for (int i = 0; i < count; ++i) {
        const qint64 candidate = wallMs - qint64(offsets[i]) * 1000;
        const QDateTime back = QDateTime::fromMSecsSinceEpoch(candidate, Qt::UTC).toTimeZone(zone);
        if (back.isValid() && back.date() == day && back.time() == time)
            best = best ? std::min(*best, candidate) : candidate;
    }
    return best;
}

} // namespace

QDateTime LocalWallTime::exact(const QDate &day, const QTime &time, const QDateTime &reference)
{
    if (!reference.isValid())
        return {};
    const std::optional<qint64> utcMs = earliestUtcMs(day, time, zoneOf(reference));
    if (!utcMs)
        return {};
    return inRepresentationOf(*utcMs, reference);
}

QDateTime LocalWallTime::resolve(const QDate &day, int minutesAfterMidnight, const QDateTime &reference)
{
    if (!reference.isValid() || !day.isValid() || minutesAfterMidnight < 0 || minutesAfterMidnight >= 24 * 60)
        return {};
    const QTimeZone zone = zoneOf(reference);
    const QDateTime wanted(day, QTime(minutesAfterMidnight / 60, minutesAfterMidnight % 60), Qt::UTC);
    for (int step = 0; step <= maxGapSearchMinutes; ++step) {
        const QDateTime wall = wanted.addSecs(qint64(step) * 60);
        if (const std::optional<qint64> utcMs = earliestUtcMs(wall.date(), wall.time(), zone))
            return inRepresentationOf(*utcMs, reference);
    }
    return {};
}
