#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QVariantMap>

// Whether the user is working or resting at a moment, by the committed plan and the wall clock
// of that moment's time zone. Pure: reads no file and keeps nothing between calls.
//
// The result is the status map: state "unavailable" {state, text}; "unconfigured" {today, zone,
// state, text}; "working" {today, zone, state, until, remaining, text}; "resting" {today, zone,
// state, kind, text}. All values are texts.
class ScheduleEvaluation {
public:
    static QVariantMap evaluate(const QJsonObject &plan, const QDateTime &now);
    // The same for a plan already known to pass SchedulePlan::validPlan, such as the store's
    // committed plan: the per-second refresh then skips re-checking (and re-serialising) up to a
    // mebibyte of plan it checked when it was loaded or saved.
    static QVariantMap evaluateValidPlan(const QJsonObject &plan, const QDateTime &now);

    // The time left until the end of work: "不到1分钟", "%1 分钟", "%1 小时" or "%1 小时 %2 分钟",
    // with minutes rounded up.
    static QString remainingText(qint64 ms);

    // The resting line for a kind ("morning", "midday", "evening", "holiday") on a date; the
    // parity of the date's Julian Day Number picks one of two texts.
    static QString restingText(const QString &kind, const QDate &date);
};
