// The cost of reading an older release's configuration file: LegacyShortcuts::parse of an ~8 MiB
// valid file (bookmarks make up most of it) and of a deeply nested, wide file, beside the
// baseline measured in the same run, QJsonDocument::fromJson of the same bytes. Each parse
// benchmark also reports "ratio", its mean time over the baseline's mean (target: at most 4).
#include "FromJsonBaseline.h"
#include "LegacyShortcuts.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <benchmark/benchmark.h>

namespace {

// Writes n as eight hex digits in the first group: uuid(1000) gives
// 000003e8-0000-4000-8000-00000000abcd. Different n give different ids, and the ranges used here
// (1, 1000 to 1019, 2000 to 2199) don't meet.
QString uuid(int n)
{
    return QStringLiteral("%1-0000-4000-8000-00000000abcd").arg(n, 8, 16, QLatin1Char('0'));
}

// The smallest root object the large file starts from. Its empty groups array is replaced there,
// and the shortcuts are added.
QJsonObject nativeBase()
{
    const QJsonObject preferences{{QStringLiteral("waterEnabled"), true},     {QStringLiteral("waterMinutes"), 30},
                                  {QStringLiteral("movementEnabled"), true},  {QStringLiteral("movementMinutes"), 60},
                                  {QStringLiteral("breathingMinutes"), 3},    {QStringLiteral("soundEnabled"), false},
                                  {QStringLiteral("reduceMotion"), false},    {QStringLiteral("petAssetPack"), QStringLiteral("H3")},
                                  {QStringLiteral("petScale"), 1.0}};
    const QJsonObject device{{QStringLiteral("accessoryLayoutV1"), true}, {QStringLiteral("accessoriesCollapsed"), false}};
    const QJsonObject schedule{{QStringLiteral("legacyTimes"), QJsonArray()}};
    return {{QStringLiteral("schemaVersion"), 1},    {QStringLiteral("revision"), uuid(1)},
            {QStringLiteral("preferences"), preferences}, {QStringLiteral("device"), device},
            {QStringLiteral("schedule"), schedule},  {QStringLiteral("groups"), QJsonArray()}};
}

// 200 items, 20 groups, and bookmarks until the file is just under 8 MiB.
QByteArray largeValidFile()
{
    QJsonObject root = nativeBase();
    QJsonArray groups;
    for (int g = 0; g < 20; ++g)
        groups.append(QJsonObject{{QStringLiteral("id"), uuid(1000 + g)}, {QStringLiteral("name"), QStringLiteral("分组 %1").arg(g)}});
    root.insert(QStringLiteral("groups"), groups);
    // Base64 turns 262144 bytes into 87382 groups of four, so each bookmark adds 349528
    // characters.
    const QString bookmark = QString::fromLatin1(QByteArray(262144, 'b').toBase64());
    // Keeps back 400 bytes for each of the 200 items and 4096 for the rest, so that the bookmarks
    // can't push the file over the parser's limit.
    qsizetype budget = LegacyShortcuts::maxBytes - 200 * 400 - 4096;
    QJsonArray items;
    for (int i = 0; i < 200; ++i) {
        // Every fourth item is a website, which makes 50 websites and 150 files. The group ids
        // repeat those made above, ten items to a group, so no item points to a missing group.
        QJsonObject item{{QStringLiteral("id"), uuid(2000 + i)},
                         {QStringLiteral("kind"), i % 4 == 0 ? QStringLiteral("website") : QStringLiteral("file")},
                         {QStringLiteral("name"), QStringLiteral("项目 %1").arg(i)},
                         {QStringLiteral("pinned"), i < 6},
                         {QStringLiteral("target"), i % 4 == 0 ? QStringLiteral("https://example.com/p/%1").arg(i)
                                                               : QStringLiteral("/home/someone/doc-%1.txt").arg(i)},
                         {QStringLiteral("groupID"), uuid(1000 + i % 20)},
                         {QStringLiteral("tagColor"), QStringLiteral("green")}};
        // With a limit of 8 MiB the budget starts at 8,304,512, enough for 23 bookmarks. Items 0
        // to 22 get one and the rest go without, because the 265,368 left is less than another
        // needs.
        if (budget > bookmark.size()) {
            item.insert(QStringLiteral("bookmark"), bookmark);
            budget -= bookmark.size();
        }
        items.append(item);
    }
    root.insert(QStringLiteral("shortcuts"), items);
    // Compact output matters for the size: indentation would add bytes the budget doesn't count.
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

// Trees of objects 62 levels deep with 40 members on every level, about 6 MiB in all.
QByteArray nestedWideFile()
{
    // Built from the inside out: each round wraps the previous text as the "next" member of a new
    // object, so level 0 ends up innermost, around the 0.
    QByteArray tree = "0";
    for (int level = 0; level < 62; ++level) {
        QByteArray object = "{";
        for (int m = 0; m < 40; ++m)
            object += "\"member" + QByteArray::number(m) + "\":" + QByteArray::number(m * level) + ',';
        // Because "next" always comes last, the comma after each numbered member stays valid JSON.
        object += "\"next\":" + tree + '}';
        tree = object;
    }
    // The root object and this array add two levels to the 62 of each tree, making 64.
    QByteArray file = "{\"trees\":[";
    for (int t = 0; t < 200; ++t)
        file += (t ? "," : "") + tree;
    return file + "]}";
}

void baseline(benchmark::State &state, const QByteArray &bytes)
{
    BenchSupport::fromJsonBaseline(state, bytes);
}

// valid says whether the parser should accept the bytes, and so which path is timed.
void parse(benchmark::State &state, const QByteArray &bytes, bool valid)
{
    // One untimed parse checks the fixture first. An empty payload counts as a refusal, so the
    // test is true when a valid file is refused or an invalid one accepted, and nothing is then
    // measured.
    if (LegacyShortcuts::parse(bytes).payload.isEmpty() == valid) {
        state.SkipWithError("fixture does not parse as intended");
        return;
    }
    // The lambda returns the parse result so that it is kept from being optimized away; destroying
    // it counts in the time, as it does for the baseline's document.
    BenchSupport::timeBesideFromJson(state, bytes, [&] { return LegacyShortcuts::parse(bytes); });
}

// BENCHMARK_CAPTURE evaluates its arguments when the benchmark runs, so the file is built on first
// use, before the timed loop, and later runs get the same bytes.
const QByteArray &large()
{
    static const QByteArray bytes = largeValidFile();
    return bytes;
}

const QByteArray &nested()
{
    static const QByteArray bytes = nestedWideFile();
    return bytes;
}

} // namespace

BENCHMARK_CAPTURE(baseline, large_valid, large())->Name("baseline/fromJson_8MiB_valid")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(parse, large_valid, large(), true)->Name("legacy_parse/8MiB_valid")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(baseline, nested_wide, nested())->Name("baseline/fromJson_nested_wide")->Unit(benchmark::kMillisecond);
// Passes false: this file is well-formed JSON without the expected fields, so what is timed is a
// refusal.
BENCHMARK_CAPTURE(parse, nested_wide, nested(), false)->Name("legacy_parse/nested_wide")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
