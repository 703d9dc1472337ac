// The cost of checking a portable configuration read from the service: validPortableConfiguration
// of a valid document just under the 262144-byte cap (preferences; 200 groups and website items;
// a work plan with periods and date overrides), beside the baseline measured in the same run,
// QJsonDocument::fromJson of the same bytes. The check reports "ratio", its mean time over the
// baseline's mean (target: at most 4).
#include "FromJsonBaseline.h"
#include "PortableConfiguration.h"

#include <QDate>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <benchmark/benchmark.h>

namespace {

// A candidate counts as fitting while its size is at most this, so exactly 262144 bytes (256 *
// 1024) would still be used.
constexpr qsizetype cap = 262144;

// Writes n as eight zero-padded hex digits in front of a fixed tail: uuid(1000) gives
// 000003e8-0000-4000-8000-00000000abcd. Different n give different ids, so the callers keep their
// number ranges apart: groups from 1000, items from 2000, times from 3000, periods from 100000.
QString uuid(int n)
{
    return QStringLiteral("%1-0000-4000-8000-00000000abcd").arg(n, 8, 16, QLatin1Char('0'));
}

// The counter is taken by reference, so successive calls within one document go on numbering where
// the last one stopped and no period id repeats. Each period lasts 5 and starts 10 after the
// previous one (0 to 5, 10 to 15, and so on), so they never overlap; those at i = 0, 3, 6 are
// disabled.
QJsonArray periods(int &next, int count)
{
    QJsonArray list;
    for (int i = 0; i < count; ++i)
        list.append(QJsonObject{{QStringLiteral("id"), uuid(next++)},
                                {QStringLiteral("start"), i * 10},
                                {QStringLiteral("end"), i * 10 + 5},
                                {QStringLiteral("enabled"), i % 3 != 0}});
    return list;
}

// Everything except the date overrides has a fixed count, so the argument alone sets the size of
// the result. That is what lets bytes() search for the largest document that fits.
QJsonObject document(int dateOverrides)
{
    const QJsonObject preferences{{QStringLiteral("waterMinutes"), 30},       {QStringLiteral("movementMinutes"), 60},
                                  {QStringLiteral("breathingMinutes"), 3},    {QStringLiteral("petScale"), 1.1},
                                  {QStringLiteral("petAssetPack"), QStringLiteral("H3")},
                                  {QStringLiteral("waterEnabled"), true},     {QStringLiteral("movementEnabled"), true},
                                  {QStringLiteral("reduceMotion"), false},    {QStringLiteral("soundEnabled"), true}};
    QJsonArray groups;
    QJsonArray items;
    // The ids run from uuid(1000) to uuid(1199), and item i below names group uuid(1000 + i). Both
    // loops must keep the same range, or some items would point at a group that is not in the
    // document.
    for (int g = 0; g < 200; ++g)
        groups.append(QJsonObject{{QStringLiteral("id"), uuid(1000 + g)}, {QStringLiteral("name"), QStringLiteral("分组 %1").arg(g)}});
    for (int i = 0; i < 200; ++i)
        items.append(QJsonObject{{QStringLiteral("id"), uuid(2000 + i)},
                                 {QStringLiteral("kind"), QStringLiteral("website")},
                                 {QStringLiteral("name"), QStringLiteral("网站 %1").arg(i)},
                                 {QStringLiteral("pinned"), i < 6},
                                 {QStringLiteral("tagColor"), QStringLiteral("blue")},
                                 {QStringLiteral("groupID"), uuid(1000 + i)},
                                 {QStringLiteral("website"), QStringLiteral("https://example.com/docs/%1?page=%2").arg(i).arg(i * 7)}});
    // Starts well above the other id ranges. The weekly overrides take 100000 to 100007, the dates
    // two ids each after that, and the plan's own eight periods come last.
    int next = 100000;
    QJsonObject weekly;
    // Days 6 and 7 are the ones left out of the weekdays list 1 to 5 below.
    for (int d = 6; d <= 7; ++d)
        weekly.insert(QString::number(d), periods(next, 4));
    QJsonObject dates;
    const QDate first(2024, 1, 1);
    // Consecutive days give distinct ISO keys, so each pass adds an entry; a repeated key would
    // replace one and the document would stop growing.
    for (int d = 0; d < dateOverrides; ++d)
        dates.insert(first.addDays(d).toString(Qt::ISODate), periods(next, 2));
    const QJsonObject plan{{QStringLiteral("weekdays"), QJsonArray{1, 2, 3, 4, 5}},
                           {QStringLiteral("periods"), periods(next, 8)},
                           {QStringLiteral("weeklyOverrides"), weekly},
                           {QStringLiteral("dateOverrides"), dates}};
    QJsonArray times;
    for (int t = 0; t < 20; ++t)
        times.append(QJsonObject{{QStringLiteral("id"), uuid(3000 + t)}, {QStringLiteral("hour"), t},
                                 {QStringLiteral("minute"), 15}, {QStringLiteral("enabled"), true}});
    return {{QStringLiteral("preferences"), preferences},
            {QStringLiteral("schedule"), QJsonObject{{QStringLiteral("legacyTimes"), times}, {QStringLiteral("workPlan"), plan}}},
            {QStringLiteral("shortcuts"), QJsonObject{{QStringLiteral("groups"), groups}, {QStringLiteral("items"), items}}}};
}

// As many date overrides as fit under the cap.
const QByteArray &bytes()
{
    // The search runs once, on the first call, and both benchmarks then share the same bytes by
    // reference.
    static const QByteArray largest = [] {
        QByteArray fitting;
        // Grows by ten dates a step and returns the last candidate that fitted, so the result can
        // fall short of the cap by up to about ten dates' worth. If even 100 dates were too many,
        // the result would be empty.
        for (int dates = 100;; dates += 10) {
            const QByteArray candidate = QJsonDocument(document(dates)).toJson(QJsonDocument::Compact);
            if (candidate.size() > cap)
                return fitting;
            fitting = candidate;
        }
    }();
    return largest;
}

void baseline(benchmark::State &state)
{
    BenchSupport::fromJsonBaseline(state, bytes());
}

void check(benchmark::State &state)
{
    // Parsed before any timing, so the measured lambda covers the validation alone.
    const QJsonObject object = QJsonDocument::fromJson(bytes()).object();
    // A rejected document could leave the validator early and look fast, so the fixture must pass
    // once before it is timed.
    if (!PetSocial::validPortableConfiguration(object)) {
        state.SkipWithError("fixture is not a valid portable configuration");
        return;
    }
    BenchSupport::timeBesideFromJson(state, bytes(), [&] { return PetSocial::validPortableConfiguration(object); });
}

} // namespace

BENCHMARK(baseline)->Name("baseline/fromJson_256KiB")->Unit(benchmark::kMillisecond);
BENCHMARK(check)->Name("portable_check/256KiB_valid")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
