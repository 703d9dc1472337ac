/*
 * Checks how a schedule plan and a moment become a status: working with an end time and remaining
 * text, resting with one of four kinds, unconfigured, or unavailable. Qt Test runs a _data slot
 * first and then its partner slot once per row, so the rows hold the cases and the slots hold the
 * comparison. The helpers build plans on top of SchedulePlan::emptyPlan() and moments from wall or
 * UTC times. The later slots test the remaining text, the resting text and the resolution of wall
 * times on their own, since the status depends on these rules.
 */
#include "LocalWallTime.h"
#include "ScheduleEvaluation.h"
#include "SchedulePlan.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>
#include <QTimeZone>

// This test runs with TZ=Europe/Berlin so that the rows built in local time meet real
// transitions too; every other row names its zone explicitly.

namespace {

// Turns "22:00" into 1320, the minute of the day that periods store. A text that does not parse
// gives -61 and no error, because an invalid QTime reports -1 for both hour and minute. A shift
// that ends at midnight is therefore written "00:00", not "24:00".
int minutes(const char *hhmm)
{
    const QTime t = QTime::fromString(QLatin1String(hhmm), "HH:mm");
    return t.hour() * 60 + t.minute();
}

// A period as the rows write it. An end earlier than the start means the following day, as in
// {"22:00", "06:00"}.
struct P {
    const char *start;
    const char *end;
    bool enabled = true;
};

QJsonArray list(std::initializer_list<P> periods)
{
    // The counter runs on across calls, so ids never repeat within a list, which validPlan() would
    // reject. Zero padding keeps the last group of the id at twelve digits: 7 becomes
    // 000000000007.
    static int nextId = 1;
    QJsonArray out;
    for (const P &p : periods) {
        out.append(QJsonObject{
            {"id", QStringLiteral("00000000-0000-4000-8000-%1").arg(nextId++, 12, 10, QLatin1Char('0'))},
            {"start", minutes(p.start)},
            {"end", minutes(p.end)},
            {"enabled", p.enabled},
        });
    }
    return out;
}

// The periods on every day of the week.
QJsonObject everyDay(std::initializer_list<P> periods)
{
    QJsonObject plan = SchedulePlan::emptyPlan();
    plan.insert("periods", list(periods));
    // Plans number the weekdays from 1 for Sunday to 7 for Saturday, unlike QDate::dayOfWeek(),
    // where Monday is 1.
    plan.insert("weekdays", QJsonArray{1, 2, 3, 4, 5, 6, 7});
    return plan;
}

// The periods on one date only.
QJsonObject onDate(const char *date, std::initializer_list<P> periods)
{
    // The default list of emptyPlan() has no periods, so the days around the date add nothing and
    // a row sees the override alone.
    QJsonObject plan = SchedulePlan::emptyPlan();
    plan.insert("dateOverrides", QJsonObject{{QLatin1String(date), list(periods)}});
    return plan;
}

// Keeps only the date and time of the parsed text and places them in the zone. Use it for wall
// times that exist exactly once there.
QDateTime wall(const char *zone, const char *isoLocal)
{
    const QDateTime local = QDateTime::fromString(QLatin1String(isoLocal), Qt::ISODateWithMs);
    return QDateTime(local.date(), local.time(), QTimeZone(zone));
}

// For a repeated wall time the instant must be named by its UTC time.
QDateTime instant(const char *zone, const char *isoUtc)
{
    return QDateTime::fromString(QLatin1String(isoUtc), Qt::ISODateWithMs).toTimeZone(QTimeZone(zone));
}

// Expected texts by kind and by parity of the Julian Day Number. They are spelled out here, so a
// change of wording in ScheduleEvaluation has to be repeated in this list.
const QString kEveningEven = QStringLiteral("今天的工作结束啦。");
const QString kEveningOdd = QStringLiteral("下班了，一起放松一下。");
const QString kMorningEven = QStringLiteral("还没到上班时间，慢慢来。");
const QString kMorningOdd = QStringLiteral("准备好了再出发，塔森陪着你。");
const QString kMiddayOdd = QStringLiteral("休息时间，伸个懒腰吧。");
const QString kHolidayEven = QStringLiteral("今天没有班次，陪塔森歇歇吧。");
const QString kHolidayOdd = QStringLiteral("休息日，慢慢过也很好。");

QString working(const QString &remaining)
{
    return QStringLiteral("距离下班还有 %1").arg(remaining);
}

} // namespace

class ScheduleEvaluationTest : public QObject {
    Q_OBJECT

private slots:
    void evaluate_data();
    void evaluate();
    void unconfiguredAndUnavailable_data();
    void unconfiguredAndUnavailable();
    void remainingText_data();
    void remainingText();
    void restingTextFollowsJulianDayParity_data();
    void restingTextFollowsJulianDayParity();
    void wallTimeResolution_data();
    void wallTimeResolution();
};

void ScheduleEvaluationTest::evaluate_data()
{
    // Each row must stream its values in the order and types of these columns; a string literal is
    // accepted for a QString column.
    QTest::addColumn<QJsonObject>("plan");
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("kindOrUntil"); // resting: kind; working: until
    QTest::addColumn<QString>("remaining");
    QTest::addColumn<QString>("text");

    // 2026-12-14 is a Monday with an odd Julian Day Number; 2026-12-15 a Tuesday, even.
    const char *B = "Europe/Berlin";
    const char *NY = "America/New_York";
    const QJsonObject split = everyDay({{"09:00", "12:00"}, {"14:00", "18:00"}});
    const QJsonObject touching = everyDay({{"09:00", "12:00"}, {"12:00", "18:00"}});

    QTest::newRow("touching periods merge") << touching << wall(B, "2026-12-14T11:00:00")
        << "working" << "2026-12-14T18:00:00.000+01:00" << "7 小时" << working("7 小时");
    // The periods are out of order and the third lies inside the first. They form one span from
    // 09:00 to 18:00, so at 12:30 the end is 18:00 and not 13:00.
    QTest::newRow("overlapping periods merge") << everyDay({{"09:00", "13:00"}, {"12:00", "18:00"}, {"10:00", "11:00"}})
        << wall(B, "2026-12-14T12:30:00") << "working" << "2026-12-14T18:00:00.000+01:00" << "5 小时 30 分钟"
        << working("5 小时 30 分钟");
    // The start belongs to the span; the row for exactly 18:00 further down shows that the end
    // does not.
    QTest::newRow("at exactly the start") << touching << wall(B, "2026-12-14T09:00:00")
        << "working" << "2026-12-14T18:00:00.000+01:00" << "9 小时" << working("9 小时");
    // 59 minutes 30 seconds remain. Part of a minute rounds up, giving 60 minutes, which is
    // written as one hour without a minute part.
    QTest::newRow("one hour and thirty seconds left") << touching << wall(B, "2026-12-14T17:00:30")
        << "working" << "2026-12-14T18:00:00.000+01:00" << "1 小时" << working("1 小时");
    QTest::newRow("fifty-nine minutes left") << touching << wall(B, "2026-12-14T17:01:00")
        << "working" << "2026-12-14T18:00:00.000+01:00" << "59 分钟" << working("59 分钟");
    QTest::newRow("one minute left") << touching << wall(B, "2026-12-14T17:59:00")
        << "working" << "2026-12-14T18:00:00.000+01:00" << "1 分钟" << working("1 分钟");
    // 59.999 seconds remain. The text for less than a minute has to be chosen before rounding,
    // which would give one minute.
    QTest::newRow("under a minute left") << touching << wall(B, "2026-12-14T17:59:00.001")
        << "working" << "2026-12-14T18:00:00.000+01:00" << "不到1分钟" << working("不到1分钟");
    QTest::newRow("ninety minutes thirty seconds left") << touching << wall(B, "2026-12-14T16:29:30")
        << "working" << "2026-12-14T18:00:00.000+01:00" << "1 小时 31 分钟" << working("1 小时 31 分钟");
    QTest::newRow("at exactly the end") << touching << wall(B, "2026-12-14T18:00:00")
        << "resting" << "evening" << "" << kEveningOdd;

    // The resting kind follows from the place of the moment among the day's periods: before the
    // first, between two, or after the last.
    QTest::newRow("before the first period") << split << wall(B, "2026-12-14T08:00:00")
        << "resting" << "morning" << "" << kMorningOdd;
    QTest::newRow("between periods") << split << wall(B, "2026-12-14T13:00:00")
        << "resting" << "midday" << "" << kMiddayOdd;
    QTest::newRow("after the last period") << split << wall(B, "2026-12-14T19:00:00")
        << "resting" << "evening" << "" << kEveningOdd;
    QTest::newRow("evening text on an even day") << split << wall(B, "2026-12-15T19:00:00")
        << "resting" << "evening" << "" << kEveningEven;

    QJsonObject weekdaysOnly = split;
    weekdaysOnly.insert("weekdays", QJsonArray{2, 3, 4, 5, 6});
    QTest::newRow("unlisted weekday") << weekdaysOnly << wall(B, "2026-12-13T10:00:00")
        << "resting" << "holiday" << "" << kHolidayEven;
    // A disabled period counts as absent, so the day is a holiday and not a morning or an evening.
    QTest::newRow("disabled period never works") << everyDay({{"09:00", "18:00", false}}) << wall(B, "2026-12-14T10:00:00")
        << "resting" << "holiday" << "" << kHolidayOdd;

    // Monday-only night shift: Tuesday early morning is still Monday's work.
    QJsonObject mondayNight = SchedulePlan::emptyPlan();
    mondayNight.insert("periods", list({{"22:00", "06:00"}}));
    mondayNight.insert("weekdays", QJsonArray{2});
    QTest::newRow("overnight from yesterday") << mondayNight << wall(B, "2026-12-15T03:00:00")
        << "working" << "2026-12-15T06:00:00.000+01:00" << "3 小时" << working("3 小时");
    // Tuesday has no periods of its own, yet the shift that ran into it makes this an evening and
    // not a holiday. The text follows the parity of Tuesday, not of the day on which the shift
    // began.
    QTest::newRow("after yesterday's night shift") << mondayNight << wall(B, "2026-12-15T07:00:00")
        << "resting" << "evening" << "" << kEveningEven;
    QTest::newRow("before tonight's shift") << mondayNight << wall(B, "2026-12-14T20:00:00")
        << "resting" << "morning" << "" << kMorningOdd;
    // Monday's late period ends at the midnight where Tuesday's early one begins. Spans merge
    // across days, so the end can come from tomorrow's list: 23:00 to 06:00 is 7 hours.
    QTest::newRow("night shift into a following day shift")
        << everyDay({{"22:00", "00:00"}, {"00:00", "06:00"}}) << wall(B, "2026-12-14T23:00:00")
        << "working" << "2026-12-15T06:00:00.000+01:00" << "7 小时" << working("7 小时");

    // Overrides: a weekly override replaces the weekday even when that weekday is unlisted; a
    // date override replaces everything for its date.
    QJsonObject overrides = weekdaysOnly;
    // The default periods stay in the plan, so Monday and Tuesday at 10:00 would read as working
    // if an override were added to them and did not replace them.
    overrides.insert("weeklyOverrides", QJsonObject{{"1", list({{"10:00", "11:00"}})}, {"2", list({{"06:00", "07:00"}})}});
    overrides.insert("dateOverrides", QJsonObject{{"2026-12-15", list({{"20:00", "21:00"}})}, {"2026-12-16", QJsonArray{}}});
    QTest::newRow("weekly override on an unlisted Sunday") << overrides << wall(B, "2026-12-13T10:30:00")
        << "working" << "2026-12-13T11:00:00.000+01:00" << "30 分钟" << working("30 分钟");
    QTest::newRow("weekly override replaces a listed Monday") << overrides << wall(B, "2026-12-14T10:00:00")
        << "resting" << "evening" << "" << kEveningOdd;
    QTest::newRow("date override replaces a Tuesday") << overrides << wall(B, "2026-12-15T10:00:00")
        << "resting" << "morning" << "" << kMorningEven;
    QTest::newRow("empty date override is a day off") << overrides << wall(B, "2026-12-16T10:00:00")
        << "resting" << "holiday" << "" << kHolidayOdd;
    // An override without periods still counts as configuration, even when another date is
    // evaluated; emptyPlan() alone gives the unconfigured status.
    QTest::newRow("plan of one empty date override") << onDate("2026-12-16", {}) << wall(B, "2026-12-14T10:00:00")
        << "resting" << "holiday" << "" << kHolidayOdd;

    // Berlin, 2026-03-29: 02:00 CET becomes 03:00 CEST.
    QTest::newRow("Berlin spring: start in the gap moves to 03:00")
        << onDate("2026-03-29", {{"02:30", "05:00"}}) << wall(B, "2026-03-29T03:00:00")
        << "working" << "2026-03-29T05:00:00.000+02:00" << "2 小时" << working("2 小时");
    // Both ends move to 03:00, which leaves a span of zero length. It is dropped altogether, so
    // the moment counts as a holiday and not as the evening after work.
    QTest::newRow("Berlin spring: period inside the gap is dropped")
        << onDate("2026-03-29", {{"02:10", "02:50"}}) << wall(B, "2026-03-29T03:00:00")
        << "resting" << "holiday" << "" << kHolidayOdd;
    // The remaining time is elapsed time. The clock shows five hours between 01:00 and 06:00, but
    // one of them is skipped, so 4 are left.
    QTest::newRow("Berlin spring: night spans the lost hour")
        << onDate("2026-03-29", {{"00:00", "06:00"}}) << wall(B, "2026-03-29T01:00:00")
        << "working" << "2026-03-29T06:00:00.000+02:00" << "4 小时" << working("4 小时");
    QTest::newRow("Berlin spring: end in the gap moves to 03:00")
        << onDate("2026-03-29", {{"01:00", "02:30"}}) << wall(B, "2026-03-29T01:59:00")
        << "working" << "2026-03-29T03:00:00.000+02:00" << "1 分钟" << working("1 分钟");

    // Berlin, 2026-10-25: 03:00 CEST becomes 02:00 CET; 02:xx happens twice.
    QTest::newRow("Berlin autumn: repeated start is the earlier 02:30")
        << onDate("2026-10-25", {{"02:30", "04:00"}}) << instant(B, "2026-10-25T00:45:00Z")
        << "working" << "2026-10-25T04:00:00.000+01:00" << "2 小时 15 分钟" << working("2 小时 15 分钟");
    // 01:15Z is 02:15 on the second pass, while the shift ended at the first 02:30, which is
    // 00:30Z. A comparison of wall times would still call this working.
    QTest::newRow("Berlin autumn: repeated end is the earlier 02:30")
        << onDate("2026-10-25", {{"00:00", "02:30"}}) << instant(B, "2026-10-25T01:15:00Z")
        << "resting" << "evening" << "" << kEveningOdd;
    QTest::newRow("Berlin autumn: night gains an hour")
        << onDate("2026-10-25", {{"00:00", "06:00"}}) << wall(B, "2026-10-25T01:00:00")
        << "working" << "2026-10-25T06:00:00.000+01:00" << "6 小时" << working("6 小时");

    // New York, 2026-03-08: 02:00 EST becomes 03:00 EDT.
    QTest::newRow("New York spring: end in the gap")
        << onDate("2026-03-08", {{"01:00", "02:30"}}) << wall(NY, "2026-03-08T01:59:00")
        << "working" << "2026-03-08T03:00:00.000-04:00" << "1 分钟" << working("1 分钟");
    QTest::newRow("New York spring: start in the gap")
        << onDate("2026-03-08", {{"02:00", "04:00"}}) << wall(NY, "2026-03-08T01:30:00")
        << "resting" << "morning" << "" << kMorningEven;

    // New York, 2026-11-01: 02:00 EDT becomes 01:00 EST; 01:xx happens twice.
    QJsonObject saturdayNight = SchedulePlan::emptyPlan();
    // The override is keyed by the date on which the shift starts, though it ends on 1 November.
    // The first 01:30 there is 05:30Z, ten minutes after the first row's moment and fifty minutes
    // before the second's.
    saturdayNight.insert("dateOverrides", QJsonObject{{"2026-10-31", list({{"22:00", "01:30"}})}});
    QTest::newRow("New York autumn: night shift ends at the first 01:30")
        << saturdayNight << instant(NY, "2026-11-01T05:20:00Z")
        << "working" << "2026-11-01T01:30:00.000-04:00" << "10 分钟" << working("10 分钟");
    QTest::newRow("New York autumn: the second 01:20 is after the shift")
        << saturdayNight << instant(NY, "2026-11-01T06:20:00Z")
        << "resting" << "evening" << "" << kEveningEven;

    // Santiago, 2026-09-06: midnight itself is skipped (00:00 -04 becomes 01:00 -03).
    QTest::newRow("Santiago: a day without midnight")
        << onDate("2026-09-06", {{"00:00", "02:00"}}) << wall("America/Santiago", "2026-09-06T01:30:00")
        << "working" << "2026-09-06T02:00:00.000-03:00" << "30 分钟" << working("30 分钟");

    // Other representations keep their own form in `until`.
    QTest::newRow("UTC") << touching << QDateTime(QDate(2026, 12, 14), QTime(16, 0), Qt::UTC)
        << "working" << "2026-12-14T18:00:00.000Z" << "2 小时" << working("2 小时");
    // The offset is in seconds: 5 * 3600 + 1800 is five and a half hours. It reappears as the
    // suffix of `until`, where UTC has Z and local time has no suffix.
    QTest::newRow("fixed offset") << touching << QDateTime(QDate(2026, 12, 14), QTime(16, 0), Qt::OffsetFromUTC, 5 * 3600 + 1800)
        << "working" << "2026-12-14T18:00:00.000+05:30" << "2 小时" << working("2 小时");
    QTest::newRow("local time, ordinary day") << touching << QDateTime(QDate(2026, 12, 14), QTime(16, 0), Qt::LocalTime)
        << "working" << "2026-12-14T18:00:00.000" << "2 小时" << working("2 小时");
    QTest::newRow("local time, repeated start is the earlier one")
        << onDate("2026-10-25", {{"02:30", "04:00"}})
        << QDateTime::fromString("2026-10-25T00:45:00Z", Qt::ISODate).toLocalTime()
        << "working" << "2026-10-25T04:00:00.000" << "2 小时 15 分钟" << working("2 小时 15 分钟");
    QTest::newRow("local time, start in the gap")
        << onDate("2026-03-29", {{"02:30", "05:00"}}) << QDateTime(QDate(2026, 3, 29), QTime(3, 0), Qt::LocalTime)
        << "working" << "2026-03-29T05:00:00.000" << "2 小时" << working("2 小时");
}

void ScheduleEvaluationTest::evaluate()
{
    QFETCH(QJsonObject, plan);
    QFETCH(QDateTime, now);
    QFETCH(QString, state);
    QFETCH(QString, kindOrUntil);
    QFETCH(QString, remaining);
    QFETCH(QString, text);
    // An invalid moment or plan would give the unavailable status. The plan check also secures the
    // precondition of evaluateValidPlan() below.
    QVERIFY(now.isValid());
    QVERIFY(SchedulePlan::validPlan(plan));

    const QVariantMap status = ScheduleEvaluation::evaluate(plan, now);
    // The date and zone come from the moment itself. Whole maps are compared, so an extra key
    // fails just as a missing one does: a working status has no `kind`, and a resting one has
    // neither `until` nor `remaining`.
    QVariantMap expected{
        {"today", now.date().toString(Qt::ISODate)},
        {"zone", QString::fromUtf8(now.timeZone().id())},
        {"state", state},
        {"text", text},
    };
    if (state == QLatin1String("working")) {
        expected.insert("until", kindOrUntil);
        expected.insert("remaining", remaining);
    } else {
        expected.insert("kind", kindOrUntil);
    }
    QCOMPARE(status, expected);
    // The store's refresh skips the plan check for its committed plan and must answer the same.
    QCOMPARE(ScheduleEvaluation::evaluateValidPlan(plan, now), expected);
}

void ScheduleEvaluationTest::unconfiguredAndUnavailable_data()
{
    QTest::addColumn<QJsonObject>("plan");
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QVariantMap>("expected");

    const QDateTime now(QDate(2026, 12, 14), QTime(10, 0), QTimeZone("America/New_York"));
    const QVariantMap unconfigured{
        {"today", "2026-12-14"}, {"zone", "America/New_York"}, {"state", "unconfigured"}, {"text", "设置班次，塔森陪你等下班"}};
    const QVariantMap unavailable{{"state", "unavailable"}, {"text", "暂时无法计算日程"}};

    // The period stays in the plan, but no weekday uses it and there are no overrides. Such a plan
    // is valid, so the answer is unconfigured and not unavailable.
    QJsonObject noWeekdays = everyDay({{"09:00", "18:00"}});
    noWeekdays.insert("weekdays", QJsonArray{});
    QJsonObject invalid = SchedulePlan::emptyPlan();
    invalid.insert("weekdays", QJsonArray{9});

    QTest::newRow("empty plan") << SchedulePlan::emptyPlan() << now << unconfigured;
    QTest::newRow("periods without weekdays") << noWeekdays << now << unconfigured;
    QTest::newRow("invalid date-time") << everyDay({{"09:00", "18:00"}}) << QDateTime() << unavailable;
    QTest::newRow("invalid plan") << invalid << now << unavailable;
    QTest::newRow("not a plan at all") << QJsonObject{} << now << unavailable;
}

void ScheduleEvaluationTest::unconfiguredAndUnavailable()
{
    QFETCH(QJsonObject, plan);
    QFETCH(QDateTime, now);
    QFETCH(QVariantMap, expected);
    QCOMPARE(ScheduleEvaluation::evaluate(plan, now), expected);
    // evaluateValidPlan() does not check its plan, so invalid plans are kept from it. The row with
    // an invalid date-time does get through, and both functions must answer unavailable there.
    if (SchedulePlan::validPlan(plan))
        QCOMPARE(ScheduleEvaluation::evaluateValidPlan(plan, now), expected);
}

void ScheduleEvaluationTest::remainingText_data()
{
    // Qt Test requires the streamed type to match the column type, hence the qint64() around the
    // plain numbers below.
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<QString>("text");

    QTest::newRow("1 ms") << qint64(1) << "不到1分钟";
    QTest::newRow("59999 ms") << qint64(59999) << "不到1分钟";
    QTest::newRow("60000 ms") << qint64(60000) << "1 分钟";
    QTest::newRow("60001 ms rounds up") << qint64(60001) << "2 分钟";
    QTest::newRow("59 minutes") << qint64(3540000) << "59 分钟";
    // 59 minutes and 1 ms round up to 60 minutes. The choice between minutes and hours must come
    // after rounding, or this would read as 60 minutes.
    QTest::newRow("just over 59 minutes") << qint64(3540001) << "1 小时";
    QTest::newRow("one hour") << qint64(3600000) << "1 小时";
    QTest::newRow("just over one hour") << qint64(3600001) << "1 小时 1 分钟";
    QTest::newRow("23 hours 59 minutes") << qint64(86340000) << "23 小时 59 分钟";
    QTest::newRow("a day") << qint64(86400000) << "24 小时";
}

void ScheduleEvaluationTest::remainingText()
{
    QFETCH(qint64, ms);
    QFETCH(QString, text);
    QCOMPARE(ScheduleEvaluation::remainingText(ms), text);
}

void ScheduleEvaluationTest::restingTextFollowsJulianDayParity_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QDate>("date");
    QTest::addColumn<QString>("text");

    // 2000-01-01 is Julian Day 2451545 (odd).
    const QDate odd(2000, 1, 1);
    const QDate even(2000, 1, 2);
    QTest::newRow("morning even") << "morning" << even << kMorningEven;
    QTest::newRow("morning odd") << "morning" << odd << kMorningOdd;
    QTest::newRow("midday even") << "midday" << even << "先歇一会儿，下一班再一起加油。";
    QTest::newRow("midday odd") << "midday" << odd << kMiddayOdd;
    QTest::newRow("evening even") << "evening" << even << kEveningEven;
    QTest::newRow("evening odd") << "evening" << odd << kEveningOdd;
    QTest::newRow("holiday even") << "holiday" << even << kHolidayEven;
    QTest::newRow("holiday odd") << "holiday" << odd << kHolidayOdd;
}

void ScheduleEvaluationTest::restingTextFollowsJulianDayParity()
{
    QFETCH(QString, kind);
    QFETCH(QDate, date);
    QFETCH(QString, text);
    QCOMPARE(ScheduleEvaluation::restingText(kind, date), text);
}

void ScheduleEvaluationTest::wallTimeResolution_data()
{
    // The reference supplies only the zone or time spec; the date and minute to resolve come from
    // the next two columns.
    QTest::addColumn<QDateTime>("reference");
    QTest::addColumn<QDate>("day");
    QTest::addColumn<int>("minutes");
    QTest::addColumn<QString>("utc"); // empty: no such instant

    const auto zoned = [](const char *zone) { return QDateTime(QDate(2026, 6, 1), QTime(12, 0), QTimeZone(zone)); };
    QTest::newRow("Berlin summer") << zoned("Europe/Berlin") << QDate(2026, 6, 1) << 540 << "2026-06-01T07:00:00.000Z";
    // 150 is 02:30 and 120 in the next row is 02:00. Both lie in the skipped hour and resolve to
    // its end, 03:00 CEST or 01:00Z.
    QTest::newRow("Berlin gap") << zoned("Europe/Berlin") << QDate(2026, 3, 29) << 150 << "2026-03-29T01:00:00.000Z";
    QTest::newRow("Berlin gap start") << zoned("Europe/Berlin") << QDate(2026, 3, 29) << 120 << "2026-03-29T01:00:00.000Z";
    QTest::newRow("Berlin repeated") << zoned("Europe/Berlin") << QDate(2026, 10, 25) << 150 << "2026-10-25T00:30:00.000Z";
    QTest::newRow("Berlin after repeat") << zoned("Europe/Berlin") << QDate(2026, 10, 25) << 180 << "2026-10-25T02:00:00.000Z";
    QTest::newRow("New York gap") << zoned("America/New_York") << QDate(2026, 3, 8) << 130 << "2026-03-08T07:00:00.000Z";
    QTest::newRow("New York repeated") << zoned("America/New_York") << QDate(2026, 11, 1) << 90 << "2026-11-01T05:30:00.000Z";
    // Only 02:00 to 02:30 is skipped here, so 135, or 02:15, becomes 02:30 at +11:00, which is
    // 15:30Z of the day before. Moving skipped times on by a full hour would miss this.
    QTest::newRow("Lord Howe half-hour gap") << zoned("Australia/Lord_Howe") << QDate(2026, 10, 4) << 135 << "2026-10-03T15:30:00.000Z";
    QTest::newRow("Lord Howe half-hour repeat") << zoned("Australia/Lord_Howe") << QDate(2026, 4, 5) << 105 << "2026-04-04T14:45:00.000Z";
    QTest::newRow("local repeated") << QDateTime(QDate(2026, 6, 1), QTime(12, 0), Qt::LocalTime) << QDate(2026, 10, 25) << 150
                                    << "2026-10-25T00:30:00.000Z";
    QTest::newRow("invalid reference") << QDateTime() << QDate(2026, 6, 1) << 540 << "";
    // Minutes of a day run from 0 to 1439; 1440 is refused and not carried into the next day.
    QTest::newRow("minute out of range") << zoned("Europe/Berlin") << QDate(2026, 6, 1) << 1440 << "";
}

void ScheduleEvaluationTest::wallTimeResolution()
{
    QFETCH(QDateTime, reference);
    QFETCH(QDate, day);
    QFETCH(int, minutes);
    QFETCH(QString, utc);

    const QDateTime resolved = LocalWallTime::resolve(day, minutes, reference);
    if (utc.isEmpty()) {
        QVERIFY(!resolved.isValid());
        return;
    }
    QVERIFY(resolved.isValid());
    QCOMPARE(resolved.toUTC().toString(Qt::ISODateWithMs), utc);
    // The UTC text would also match a result handed back in UTC, so the time spec is compared
    // separately.
    QCOMPARE(resolved.timeSpec(), reference.timeSpec());
}

// A QCoreApplication is enough for these tests. The .moc include has to follow the class, because
// Q_OBJECT is used in a .cpp file.
QTEST_GUILESS_MAIN(ScheduleEvaluationTest)
#include "tst_schedule_evaluation.moc"
