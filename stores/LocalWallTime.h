#pragma once

#include <QDate>
#include <QDateTime>

// Turns a wall-clock minute of a calendar day into an instant in the time representation of a
// reference date-time (local time, UTC, a fixed offset or a named zone).
//
// A wall time repeated when clocks go back resolves to the earlier instant (the offset in force
// before the transition). A wall time skipped when clocks go forward resolves to the first later
// whole minute that exists, searching at most 2880 minutes; failing that the result is invalid.
class LocalWallTime {
public:
    static constexpr int maxGapSearchMinutes = 2880;

    static QDateTime resolve(const QDate &day, int minutesAfterMidnight, const QDateTime &reference);

    // The earlier instant of exactly this wall time, or an invalid date-time when it does not exist.
    static QDateTime exact(const QDate &day, const QTime &time, const QDateTime &reference);
};
