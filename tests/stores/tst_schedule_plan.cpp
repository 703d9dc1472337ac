/*
 * Pins down which plans SchedulePlan accepts and which list of periods applies to a day or an
 * editing scope. The helpers start from emptyPlan() or from one well-formed period and change a
 * single part, so that a rejected row points to one broken rule. Table-driven slots receive their
 * rows from the matching _data slot, while the limits and the inheritance of scopes are checked in
 * plain slots. Both lookups share one order: a date override comes first, then a weekly override,
 * then the default list if the weekday is listed, and otherwise an empty list.
 */
#include "SchedulePlan.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace {

// Gives the same id for the same number, with n padded to twelve digits, so tests can compare
// whole periods or look for uuid(firstId) in a result.
QString uuid(int n)
{
    return QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
}

// The defaults are 09:00 to 18:00, enabled. The values are QJsonValue and not int or bool so that
// rows can also pass texts, fractions and numbers in the wrong place.
QJsonObject period(int n, QJsonValue start = 540, QJsonValue end = 1080, QJsonValue enabled = true)
{
    return QJsonObject{{"id", uuid(n)}, {"start", start}, {"end", end}, {"enabled", enabled}};
}

// Numbers the ids upwards from firstId, so a long list has no duplicates and can be rejected only
// for its length.
QJsonArray periodList(int count, int firstId = 1)
{
    QJsonArray list;
    for (int i = 0; i < count; ++i)
        list.append(period(firstId + i));
    return list;
}

// Replaces one entry of an otherwise valid plan, leaving the other three as emptyPlan() made them.
QJsonObject planWith(const QString &key, const QJsonValue &value)
{
    QJsonObject plan = SchedulePlan::emptyPlan();
    plan.insert(key, value);
    return plan;
}

QJsonObject planWithPeriod(const QJsonObject &p)
{
    return planWith("periods", QJsonArray{p});
}

// Consecutive days give distinct keys, so the object really holds `count` entries. With the
// default empty lists the limit on periods stays out of play.
QJsonObject dateOverrides(int count, const QJsonArray &list = {})
{
    QJsonObject overrides;
    const QDate first(2026, 1, 1);
    for (int i = 0; i < count; ++i)
        overrides.insert(first.addDays(i).toString(Qt::ISODate), list);
    return overrides;
}

} // namespace

class SchedulePlanTest : public QObject {
    Q_OBJECT

private slots:
    void emptyPlanIsMondayToFridayWithoutWork();
    void validPlan_data();
    void validPlan();
    void periodLimitCountsEveryList();
    void dateOverrideLimit();
    void dateTexts_data();
    void dateTexts();
    void validScope_data();
    void validScope();
    void dayResolution_data();
    void dayResolution();
    void scopePeriodsInheritUntilOverridden();
};

void SchedulePlanTest::emptyPlanIsMondayToFridayWithoutWork()
{
    const QJsonObject plan = SchedulePlan::emptyPlan();
    QVERIFY(SchedulePlan::validPlan(plan));
    // QJsonObject keeps its keys sorted, so the compact text is the same on each run and can be
    // compared byte for byte.
    QCOMPARE(QJsonDocument(plan).toJson(QJsonDocument::Compact),
             QByteArray(R"({"dateOverrides":{},"periods":[],"weekdays":[2,3,4,5,6],"weeklyOverrides":{}})"));
}

void SchedulePlanTest::validPlan_data()
{
    QTest::addColumn<QJsonObject>("plan");
    QTest::addColumn<bool>("valid");

    const QJsonObject empty = SchedulePlan::emptyPlan();
    // The set of keys is exact: a plan needs its four keys and may have no others. The same holds
    // for the four keys of a period further down.
    QJsonObject extraKey = empty;
    extraKey.insert("note", "x");
    QJsonObject missingKey = empty;
    missingKey.remove("dateOverrides");

    QTest::newRow("extra plan key") << extraKey << false;
    QTest::newRow("missing plan key") << missingKey << false;
    QTest::newRow("periods not an array") << planWith("periods", QJsonObject{}) << false;
    QTest::newRow("weekdays not an array") << planWith("weekdays", 2) << false;
    QTest::newRow("weekly overrides an array") << planWith("weeklyOverrides", QJsonArray{}) << false;
    QTest::newRow("date overrides a text") << planWith("dateOverrides", "2026-01-01") << false;

    QTest::newRow("no weekdays") << planWith("weekdays", QJsonArray{}) << true;
    QTest::newRow("weekdays any order") << planWith("weekdays", QJsonArray{7, 1, 4}) << true;
    // Weekdays form a set of whole numbers from 1 to 7: order does not matter, but a repeated day
    // is refused.
    QTest::newRow("weekday twice") << planWith("weekdays", QJsonArray{2, 2}) << false;
    QTest::newRow("weekday 0") << planWith("weekdays", QJsonArray{0}) << false;
    QTest::newRow("weekday 8") << planWith("weekdays", QJsonArray{8}) << false;
    QTest::newRow("weekday 2.5") << planWith("weekdays", QJsonArray{2.5}) << false;
    QTest::newRow("weekday as text") << planWith("weekdays", QJsonArray{"2"}) << false;

    QTest::newRow("day period") << planWithPeriod(period(1)) << true;
    // An end before the start is valid and means the next day. Only equal times are refused, since
    // they could mean no time or a full day.
    QTest::newRow("overnight 22:00-06:00") << planWithPeriod(period(1, 1320, 360)) << true;
    QTest::newRow("start equals end") << planWithPeriod(period(1, 600, 600)) << false;
    QTest::newRow("bounds 0 and 1439") << planWithPeriod(period(1, 0, 1439)) << true;
    // Minutes end at 1439. A shift up to midnight is stored with end 0, for example 1320 to 0, and
    // not with 1440.
    QTest::newRow("end 1440") << planWithPeriod(period(1, 0, 1440)) << false;
    QTest::newRow("start -1") << planWithPeriod(period(1, -1, 60)) << false;
    QTest::newRow("fractional start") << planWithPeriod(period(1, 540.5, 600)) << false;
    QTest::newRow("start as text") << planWithPeriod(period(1, "540", 600)) << false;
    QTest::newRow("enabled as number") << planWithPeriod(period(1, 540, 600, 1)) << false;
    QTest::newRow("disabled period") << planWithPeriod(period(1, 540, 600, false)) << true;

    QJsonObject extraPeriodKey = period(1);
    extraPeriodKey.insert("label", "x");
    QJsonObject missingPeriodKey = period(1);
    missingPeriodKey.remove("enabled");
    QTest::newRow("extra period key") << planWithPeriod(extraPeriodKey) << false;
    QTest::newRow("missing period key") << planWithPeriod(missingPeriodKey) << false;
    QTest::newRow("period not an object") << planWith("periods", QJsonArray{540}) << false;

    // An id must be lower-case, without braces and not nil; the three variants below each break
    // one of these rules.
    QJsonObject upperId = period(1);
    upperId.insert("id", "0000000A-0000-4000-8000-000000000001");
    QJsonObject bracedId = period(1);
    bracedId.insert("id", "{" + uuid(1) + "}");
    QJsonObject nilId = period(1);
    nilId.insert("id", "00000000-0000-0000-0000-000000000000");
    QTest::newRow("upper-case id") << planWithPeriod(upperId) << false;
    QTest::newRow("braced id") << planWithPeriod(bracedId) << false;
    QTest::newRow("nil id") << planWithPeriod(nilId) << false;
    QTest::newRow("same id twice in one list") << planWith("periods", QJsonArray{period(1), period(1, 1200, 1260)}) << false;

    // Ids are unique within one list only. Code that looks up a period by id must therefore know
    // which list it belongs to.
    QJsonObject sameIdElsewhere = planWithPeriod(period(1));
    sameIdElsewhere.insert("weeklyOverrides", QJsonObject{{"3", QJsonArray{period(1)}}});
    sameIdElsewhere.insert("dateOverrides", QJsonObject{{"2026-03-01", QJsonArray{period(1)}}});
    QTest::newRow("same id in different lists") << sameIdElsewhere << true;

    QTest::newRow("weekly key 1 and 7") << planWith("weeklyOverrides", QJsonObject{{"1", QJsonArray{}}, {"7", QJsonArray{}}}) << true;
    QTest::newRow("weekly key 0") << planWith("weeklyOverrides", QJsonObject{{"0", QJsonArray{}}}) << false;
    QTest::newRow("weekly key 8") << planWith("weeklyOverrides", QJsonObject{{"8", QJsonArray{}}}) << false;
    // Weekly keys are single digits, so one weekday cannot appear under both "1" and "01".
    QTest::newRow("weekly key 01") << planWith("weeklyOverrides", QJsonObject{{"01", QJsonArray{}}}) << false;
    QTest::newRow("weekly value not a list") << planWith("weeklyOverrides", QJsonObject{{"2", QJsonObject{}}}) << false;
    QTest::newRow("bad period in weekly override")
        << planWith("weeklyOverrides", QJsonObject{{"2", QJsonArray{period(1, 60, 60)}}}) << false;

    QTest::newRow("date key") << planWith("dateOverrides", QJsonObject{{"2026-10-04", QJsonArray{}}}) << true;
    QTest::newRow("date key 29 Feb of a leap year") << planWith("dateOverrides", QJsonObject{{"2028-02-29", QJsonArray{}}}) << true;
    QTest::newRow("date key 30 Feb") << planWith("dateOverrides", QJsonObject{{"2026-02-30", QJsonArray{}}}) << false;
    QTest::newRow("date key without leading zeros") << planWith("dateOverrides", QJsonObject{{"2026-1-4", QJsonArray{}}}) << false;
    QTest::newRow("bad period in date override")
        << planWith("dateOverrides", QJsonObject{{"2026-10-04", QJsonArray{period(1, 60, 1440)}}}) << false;
}

void SchedulePlanTest::validPlan()
{
    QFETCH(QJsonObject, plan);
    QFETCH(bool, valid);
    QCOMPARE(SchedulePlan::validPlan(plan), valid);
}

void SchedulePlanTest::periodLimitCountsEveryList()
{
    // 5000 periods spread over the default list, a weekly and a date override.
    QJsonObject plan = SchedulePlan::emptyPlan();
    // 2000 + 1000 + 1999 + 1 periods make exactly 5000, which is still accepted. The lists reuse
    // ids from 1 upwards, which is allowed because they are separate lists.
    plan.insert("periods", periodList(2000));
    plan.insert("weeklyOverrides", QJsonObject{{"4", periodList(1000)}});
    plan.insert("dateOverrides", QJsonObject{{"2026-05-01", periodList(1999)}, {"2026-05-02", periodList(1)}});
    QVERIFY(SchedulePlan::validPlan(plan));

    // Each pass adds a single period in another place, making 5001, so a count that left out one
    // kind of list would be noticed.
    for (const QString &where : {QStringLiteral("periods"), QStringLiteral("weekly"), QStringLiteral("date")}) {
        QJsonObject over = plan;
        if (where == QLatin1String("periods")) {
            over.insert("periods", periodList(2001));
        } else if (where == QLatin1String("weekly")) {
            over.insert("weeklyOverrides", QJsonObject{{"4", periodList(1000)}, {"5", periodList(1)}});
        } else {
            // toObject() returns a copy, so the changed object has to be inserted again. Keeping
            // the two existing dates preserves their 2000 periods.
            QJsonObject dated = over.value("dateOverrides").toObject();
            dated.insert("2026-05-03", periodList(1));
            over.insert("dateOverrides", dated);
        }
        QVERIFY2(!SchedulePlan::validPlan(over), qPrintable(where));
    }
}

void SchedulePlanTest::dateOverrideLimit()
{
    // 3660 dates are the most a plan may hold, however few periods they contain.
    QVERIFY(SchedulePlan::validPlan(planWith("dateOverrides", dateOverrides(3660))));
    QVERIFY(!SchedulePlan::validPlan(planWith("dateOverrides", dateOverrides(3661))));
}

void SchedulePlanTest::dateTexts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("date");

    QTest::newRow("date") << "2026-10-04" << true;
    QTest::newRow("first year") << "0001-01-01" << true;
    QTest::newRow("last year") << "9999-12-31" << true;
    QTest::newRow("year 0") << "0000-06-01" << false;
    QTest::newRow("leading space") << " 2026-10-04" << false;
    QTest::newRow("trailing character") << "2026-10-04x" << false;
    QTest::newRow("with time") << "2026-10-04T00:00" << false;
    QTest::newRow("month 13") << "2026-13-01" << false;
    QTest::newRow("29 Feb of a common year") << "2026-02-29" << false;
    QTest::newRow("slashes") << "2026/10/04" << false;
    // The escapes spell 2026-10-04 in other Unicode digits. A check built on QChar::isDigit()
    // would let them through, so only 0 to 9 may count.
    QTest::newRow("Arabic-Indic digits") << QString::fromUtf16(u"\u0662\u0660\u0662\u0666-\u0661\u0660-\u0660\u0664") << false;
    // This text and the signed year below are ten characters long, like a proper date, so a test
    // of the length alone does not reject them.
    QTest::newRow("unpadded month") << "2026-1-004" << false;
    QTest::newRow("signed year") << "+026-10-04" << false;
    QTest::newRow("empty") << "" << false;
}

void SchedulePlanTest::dateTexts()
{
    QFETCH(QString, text);
    QFETCH(bool, date);
    QCOMPARE(SchedulePlan::isDateText(text), date);
}

void SchedulePlanTest::validScope_data()
{
    QTest::addColumn<QString>("scope");
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("valid");

    // The scope decides the form of the key: none for "default", a digit from 1 to 7 for "weekly",
    // a padded date for "date". Scope names are case-sensitive.
    QTest::newRow("default") << "default" << "" << true;
    QTest::newRow("default with a key") << "default" << "1" << false;
    QTest::newRow("weekly 1") << "weekly" << "1" << true;
    QTest::newRow("weekly 7") << "weekly" << "7" << true;
    QTest::newRow("weekly 0") << "weekly" << "0" << false;
    QTest::newRow("weekly empty") << "weekly" << "" << false;
    QTest::newRow("weekly date") << "weekly" << "2026-10-04" << false;
    QTest::newRow("date") << "date" << "2026-10-04" << true;
    QTest::newRow("date unpadded") << "date" << "2026-10-4" << false;
    QTest::newRow("date weekday") << "date" << "3" << false;
    QTest::newRow("upper-case scope") << "Weekly" << "1" << false;
    QTest::newRow("unknown scope") << "monthly" << "1" << false;
}

void SchedulePlanTest::validScope()
{
    QFETCH(QString, scope);
    QFETCH(QString, key);
    QFETCH(bool, valid);
    QCOMPARE(SchedulePlan::validScope(scope, key), valid);
}

void SchedulePlanTest::dayResolution_data()
{
    QTest::addColumn<QDate>("date");
    QTest::addColumn<int>("firstId"); // of the list the day resolves to; 0 for an empty list

    // Default periods (id 1) on Monday and Tuesday; Wednesday (4) and Saturday (7) have weekly
    // overrides although Saturday is not a listed weekday; one Monday has a date override.
    QTest::newRow("listed Monday") << QDate(2026, 12, 14) << 1;
    QTest::newRow("listed Tuesday") << QDate(2026, 12, 15) << 1;
    QTest::newRow("weekly override on a listed day") << QDate(2026, 12, 16) << 2;
    QTest::newRow("weekly override on an unlisted day") << QDate(2026, 12, 19) << 3;
    QTest::newRow("unlisted Sunday") << QDate(2026, 12, 13) << 0;
    QTest::newRow("date override wins on a Monday") << QDate(2026, 12, 21) << 4;
    // The date override wins although it is empty: Wednesday's weekly override with id 2 must not
    // show through.
    QTest::newRow("empty date override on a Wednesday") << QDate(2026, 12, 23) << 0;
}

void SchedulePlanTest::dayResolution()
{
    QFETCH(QDate, date);
    QFETCH(int, firstId);

    QJsonObject plan = SchedulePlan::emptyPlan();
    plan.insert("periods", QJsonArray{period(1)});
    // 2, 3 and 4 are Monday, Tuesday and Wednesday. The number has to be converted from
    // QDate::dayOfWeek(), which counts Monday as 1.
    plan.insert("weekdays", QJsonArray{2, 3, 4});
    plan.insert("weeklyOverrides", QJsonObject{{"4", QJsonArray{period(2)}}, {"7", QJsonArray{period(3)}}});
    plan.insert("dateOverrides", QJsonObject{{"2026-12-21", QJsonArray{period(4)}}, {"2026-12-23", QJsonArray{}}});
    QVERIFY(SchedulePlan::validPlan(plan));

    const QJsonArray list = SchedulePlan::dayPeriods(plan, date);
    // Ids start at 1 in this plan, so 0 is free to stand for a day without periods.
    if (firstId == 0)
        QVERIFY(list.isEmpty());
    else
        QCOMPARE(list.first().toObject().value("id").toString(), uuid(firstId));
}

void SchedulePlanTest::scopePeriodsInheritUntilOverridden()
{
    // The plan lists Monday only, gives Tuesday a weekly override and clears one Monday by date.
    // An empty override must be told apart from a missing one: the first yields no periods, the
    // second inherits.
    QJsonObject plan = SchedulePlan::emptyPlan();
    plan.insert("periods", QJsonArray{period(1)});
    plan.insert("weekdays", QJsonArray{2});
    plan.insert("weeklyOverrides", QJsonObject{{"3", QJsonArray{period(2)}}});
    plan.insert("dateOverrides", QJsonObject{{"2026-12-14", QJsonArray{}}});

    QCOMPARE(SchedulePlan::scopePeriods(plan, "default", ""), QJsonArray{period(1)});
    QCOMPARE(SchedulePlan::scopePeriods(plan, "weekly", "2"), QJsonArray{period(1)}); // listed weekday inherits
    QCOMPARE(SchedulePlan::scopePeriods(plan, "weekly", "3"), QJsonArray{period(2)}); // its override
    QCOMPARE(SchedulePlan::scopePeriods(plan, "weekly", "4"), QJsonArray{});          // unlisted
    QCOMPARE(SchedulePlan::scopePeriods(plan, "date", "2026-12-14"), QJsonArray{});   // empty override
    QCOMPARE(SchedulePlan::scopePeriods(plan, "date", "2026-12-21"), QJsonArray{period(1)}); // a Monday
    // A date without its own override goes through its weekday first, so this Tuesday gets the
    // weekly list and not the default one.
    QCOMPARE(SchedulePlan::scopePeriods(plan, "date", "2026-12-15"), QJsonArray{period(2)}); // a Tuesday
}

QTEST_GUILESS_MAIN(SchedulePlanTest)
#include "tst_schedule_plan.moc"
