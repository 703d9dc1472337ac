#include "PortableConfiguration.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace PetSocial;

namespace {

QString id(int n)
{
    return QStringLiteral("%1-0000-4000-8000-00000000abcd").arg(n, 8, 16, QLatin1Char('0'));
}

QJsonObject period(int n, int start, int end)
{
    return {{"id", id(n)}, {"start", start}, {"end", end}, {"enabled", true}};
}

QJsonObject item(int n, const QString &kind, bool pinned = false)
{
    QJsonObject entry{{"id", id(n)}, {"kind", kind}, {"name", QStringLiteral("项目 %1").arg(n)}, {"pinned", pinned}};
    if (kind == QLatin1String("website"))
        entry.insert("website", QStringLiteral("https://example.com/%1").arg(n));
    return entry;
}

QJsonArray items(int count, bool pinned)
{
    QJsonArray list;
    for (int i = 0; i < count; ++i)
        list.append(item(100 + i, "folder", pinned));
    return list;
}

// A document that uses every part of the format once.
QJsonObject fullDocument()
{
    const QJsonObject preferences{{"waterMinutes", 30},     {"movementMinutes", 45}, {"breathingMinutes", 3},
                                  {"petScale", 1.0},        {"petAssetPack", "H3"},  {"waterEnabled", true},
                                  {"movementEnabled", false}, {"reduceMotion", false}, {"soundEnabled", true}};
    const QJsonObject plan{{"weekdays", QJsonArray{1, 2, 3, 4, 5}},
                           {"periods", QJsonArray{period(20, 540, 720), period(21, 780, 1080)}},
                           {"weeklyOverrides", QJsonObject{{"6", QJsonArray{period(22, 600, 660)}}}},
                           {"dateOverrides", QJsonObject{{"2024-02-29", QJsonArray{}}}}};
    const QJsonObject schedule{
        {"legacyTimes", QJsonArray{QJsonObject{{"id", id(10)}, {"hour", 9}, {"minute", 30}, {"enabled", true}}}},
        {"workPlan", plan}};
    QJsonObject website = item(31, "website", true);
    website.insert("groupID", id(1));
    website.insert("tagColor", "green");
    const QJsonObject shortcuts{{"groups", QJsonArray{QJsonObject{{"id", id(1)}, {"name", "工作"}}}},
                                {"items", QJsonArray{website, item(32, "application"), item(33, "file")}}};
    return {{"preferences", preferences}, {"schedule", schedule}, {"shortcuts", shortcuts}};
}

// Website items whose addresses fill the compact serialisation to exactly the given size.
QJsonObject documentOfSize(qsizetype bytes)
{
    QJsonArray list;
    for (int i = 0; i < 20; ++i) {
        QJsonObject entry = item(200 + i, "website");
        entry.insert("website", "example.com/" + QString(13000, QLatin1Char('p')));
        list.append(entry);
    }
    QJsonObject document{{"shortcuts", QJsonObject{{"items", list}, {"groups", QJsonArray{}}}}};
    const qsizetype size = QJsonDocument(document).toJson(QJsonDocument::Compact).size();
    QJsonObject last = list.last().toObject();
    last.insert("website", "example.com/" + QString(13000 + bytes - size, QLatin1Char('p')));
    list.replace(list.size() - 1, last);
    document.insert("shortcuts", QJsonObject{{"items", list}, {"groups", QJsonArray{}}});
    return document;
}

// Sets (or, with an undefined value, removes) the value at a path like "schedule/legacyTimes/0/hour".
QJsonValue patched(const QJsonValue &node, QStringList path, const QJsonValue &value)
{
    if (path.isEmpty())
        return value;
    const QString step = path.takeFirst();
    if (node.isArray()) {
        QJsonArray array = node.toArray();
        const int index = step.toInt();
        if (path.isEmpty() && value.isUndefined())
            array.removeAt(index);
        else if (index == array.size())
            array.append(patched(QJsonValue(), path, value));
        else
            array.replace(index, patched(array.at(index), path, value));
        return array;
    }
    QJsonObject object = node.toObject();
    if (path.isEmpty() && value.isUndefined())
        object.remove(step);
    else
        object.insert(step, patched(object.value(step), path, value));
    return object;
}

QString nonBmp(int count)
{
    return QString::fromUcs4(QList<char32_t>(count, 0x1F33E).data(), count);
}

} // namespace

class PortableConfigurationTest : public QObject {
    Q_OBJECT

private slots:
    void documents_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<bool>("valid");
        const QJsonValue removed(QJsonValue::Undefined);
        const QString prefs = QStringLiteral("preferences/");
        const QString time = QStringLiteral("schedule/legacyTimes/0/");
        const QString plan = QStringLiteral("schedule/workPlan/");
        const QString web = QStringLiteral("shortcuts/items/0/");

        QTest::newRow("full document") << "" << QJsonValue(fullDocument()) << true;
        QTest::newRow("empty object") << "" << QJsonValue(QJsonObject()) << false;
        QTest::newRow("shortcuts with empty lists") << ""
            << QJsonValue(QJsonObject{{"shortcuts", QJsonObject{{"items", QJsonArray()}, {"groups", QJsonArray()}}}}) << true;
        QTest::newRow("extra top-level key") << "schemaVersion" << QJsonValue(1) << false;
        QTest::newRow("schemaVersion in shortcuts") << "shortcuts/schemaVersion" << QJsonValue(1) << false;
        QTest::newRow("binding in an item") << "shortcuts/items/1/binding" << QJsonValue("AAAA") << false;
        QTest::newRow("path in a file item") << "shortcuts/items/2/path" << QJsonValue("/home/someone/a.txt") << false;
        QTest::newRow("preferences not an object") << "preferences" << QJsonValue(QJsonArray()) << false;

        QTest::newRow("preference missing") << prefs + "soundEnabled" << removed << false;
        QTest::newRow("breathing 4") << prefs + "breathingMinutes" << QJsonValue(4) << false;
        QTest::newRow("breathing 5") << prefs + "breathingMinutes" << QJsonValue(5) << true;
        QTest::newRow("breathing 5.0") << prefs + "breathingMinutes" << QJsonValue(5.0) << true;
        QTest::newRow("breathing 2.5") << prefs + "breathingMinutes" << QJsonValue(2.5) << false;
        QTest::newRow("breathing 6") << prefs + "breathingMinutes" << QJsonValue(6) << false;
        QTest::newRow("breathing as text") << prefs + "breathingMinutes" << QJsonValue("3") << false;
        QTest::newRow("water 0") << prefs + "waterMinutes" << QJsonValue(0) << false;
        QTest::newRow("water 240") << prefs + "waterMinutes" << QJsonValue(240) << true;
        QTest::newRow("movement 241") << prefs + "movementMinutes" << QJsonValue(241) << false;
        QTest::newRow("scale 0.75") << prefs + "petScale" << QJsonValue(0.75) << true;
        QTest::newRow("scale 1.4") << prefs + "petScale" << QJsonValue(1.4) << true;
        QTest::newRow("scale 0.7499") << prefs + "petScale" << QJsonValue(0.7499) << false;
        QTest::newRow("scale 1.41") << prefs + "petScale" << QJsonValue(1.41) << false;
        QTest::newRow("pack OriginalVideo") << prefs + "petAssetPack" << QJsonValue("OriginalVideo") << true;
        QTest::newRow("pack Rooms") << prefs + "petAssetPack" << QJsonValue("Rooms") << false;
        QTest::newRow("sound as number") << prefs + "soundEnabled" << QJsonValue(1) << false;

        QTest::newRow("legacy times missing") << "schedule/legacyTimes" << removed << false;
        QTest::newRow("hour 24") << time + "hour" << QJsonValue(24) << false;
        QTest::newRow("minute 60") << time + "minute" << QJsonValue(60) << false;
        QTest::newRow("hour -1") << time + "hour" << QJsonValue(-1) << false;
        QTest::newRow("hour -0") << time + "hour" << QJsonValue(-0.0) << true;
        QTest::newRow("legacy id not a uuid") << time + "id" << QJsonValue("alarm-1") << false;
        QTest::newRow("legacy ids differing in case") << "schedule/legacyTimes/1"
            << QJsonValue(QJsonObject{{"id", id(10).toUpper()}, {"hour", 1}, {"minute", 0}, {"enabled", false}}) << false;
        QJsonArray manyTimes;
        for (int i = 0; i < 101; ++i)
            manyTimes.append(QJsonObject{{"id", id(1000 + i)}, {"hour", 1}, {"minute", 0}, {"enabled", false}});
        QTest::newRow("101 legacy times") << "schedule/legacyTimes" << QJsonValue(manyTimes) << false;
        manyTimes.removeLast();
        QTest::newRow("100 legacy times") << "schedule/legacyTimes" << QJsonValue(manyTimes) << true;

        QTest::newRow("work plan null") << "schedule/workPlan" << QJsonValue(QJsonValue::Null) << true;
        QTest::newRow("work plan extra key") << plan + "timezone" << QJsonValue("UTC") << false;
        QTest::newRow("weekdays repeat") << plan + "weekdays" << QJsonValue(QJsonArray{1, 2, 2}) << false;
        QTest::newRow("eight weekdays") << plan + "weekdays" << QJsonValue(QJsonArray{1, 2, 3, 4, 5, 6, 7, 7}) << false;
        QTest::newRow("weekday 0") << plan + "weekdays" << QJsonValue(QJsonArray{0}) << false;
        QTest::newRow("no weekdays") << plan + "weekdays" << QJsonValue(QJsonArray()) << true;
        QTest::newRow("start equals end") << plan + "periods/0" << QJsonValue(period(20, 600, 600)) << false;
        QTest::newRow("across midnight") << plan + "periods/0" << QJsonValue(period(20, 1439, 0)) << true;
        QTest::newRow("end 1440") << plan + "periods/0" << QJsonValue(period(20, 0, 1440)) << false;
        QTest::newRow("period ids differing in case") << plan + "periods/1/id" << QJsonValue(id(20).toUpper()) << false;
        QTest::newRow("same period id in two lists") << plan + "weeklyOverrides/6/0/id" << QJsonValue(id(20)) << true;
        QTest::newRow("period without enabled") << plan + "periods/0/enabled" << removed << false;
        QTest::newRow("date without padding") << plan + "dateOverrides/2024-3-1" << QJsonValue(QJsonArray()) << false;
        QTest::newRow("date 2024-02-30") << plan + "dateOverrides/2024-02-30" << QJsonValue(QJsonArray()) << false;
        QTest::newRow("date 2024-03-01") << plan + "dateOverrides/2024-03-01" << QJsonValue(QJsonArray()) << true;
        QTest::newRow("empty date key") << plan + "dateOverrides/" << QJsonValue(QJsonArray()) << false;
        QTest::newRow("date override not a list") << plan + "dateOverrides/2024-03-01" << QJsonValue(QJsonObject()) << false;
        QTest::newRow("weekly key 0") << plan + "weeklyOverrides/0" << QJsonValue(QJsonArray()) << false;
        QTest::newRow("weekly key 8") << plan + "weeklyOverrides/8" << QJsonValue(QJsonArray()) << false;
        QTest::newRow("weekly key 12") << plan + "weeklyOverrides/12" << QJsonValue(QJsonArray()) << false;
        QTest::newRow("weekly key 7") << plan + "weeklyOverrides/7" << QJsonValue(QJsonArray()) << true;

        QTest::newRow("six pinned") << "shortcuts/items" << QJsonValue(items(6, true)) << true;
        QTest::newRow("seventh pinned") << "shortcuts/items" << QJsonValue(items(7, true)) << false;
        QTest::newRow("2000 items") << "shortcuts/items" << QJsonValue(items(2000, false)) << true;
        QTest::newRow("2001 items") << "shortcuts/items" << QJsonValue(items(2001, false)) << false;
        QJsonArray manyGroups;
        for (int i = 0; i < 201; ++i)
            manyGroups.append(QJsonObject{{"id", id(5000 + i)}, {"name", "组"}});
        QTest::newRow("201 groups") << "shortcuts/groups" << QJsonValue(manyGroups) << false;
        QTest::newRow("item ids differing in case") << "shortcuts/items/1/id" << QJsonValue(id(31).toUpper()) << false;
        QTest::newRow("upper-case id") << web + "id" << QJsonValue(id(31).toUpper()) << true;
        QTest::newRow("group named in upper case") << web + "groupID" << QJsonValue(id(1).toUpper()) << true;
        QTest::newRow("group not listed") << web + "groupID" << QJsonValue(id(2)) << false;
        QTest::newRow("group null") << web + "groupID" << QJsonValue(QJsonValue::Null) << true;
        QTest::newRow("colour pink") << web + "tagColor" << QJsonValue("pink") << false;
        QTest::newRow("kind alias") << "shortcuts/items/1/kind" << QJsonValue("alias") << false;
        QTest::newRow("file with website") << "shortcuts/items/2/website" << QJsonValue("https://example.com") << false;
        QTest::newRow("file with null website") << "shortcuts/items/2/website" << QJsonValue(QJsonValue::Null) << true;
        QTest::newRow("website missing") << web + "website" << removed << false;
        QTest::newRow("bare host and path") << web + "website" << QJsonValue("example.com/docs?q=1") << true;
        QTest::newRow("bare host") << web + "website" << QJsonValue("example.com") << true;
        QTest::newRow("http") << web + "website" << QJsonValue("http://example.com") << true;
        QTest::newRow("ftp") << web + "website" << QJsonValue("ftp://example.com/file") << false;
        QTest::newRow("file scheme") << web + "website" << QJsonValue("file:///etc/passwd") << false;
        QTest::newRow("user info") << web + "website" << QJsonValue("https://user:secret@example.com") << false;
        QTest::newRow("bare user info") << web + "website" << QJsonValue("user@example.com") << false;
        QTest::newRow("space") << web + "website" << QJsonValue("https://example.com/a b") << false;
        QTest::newRow("tab") << web + "website" << QJsonValue("https://example.com/a\tb") << false;
        QTest::newRow("backslash") << web + "website" << QJsonValue("https://example.com\\a") << false;
        QTest::newRow("scheme alone") << web + "website" << QJsonValue("https://") << false;
        QTest::newRow("website too long") << web + "website"
            << QJsonValue("example.com/" + QString(16384 - 11, QLatin1Char('p'))) << false;
        QTest::newRow("name of spaces") << web + "name" << QJsonValue("   ") << false;
        QTest::newRow("name with NUL") << web + "name" << QJsonValue(QStringLiteral("a") + QChar(u'\0')) << false;
        QTest::newRow("500 non-BMP characters") << web + "name" << QJsonValue(nonBmp(500)) << true;
        QTest::newRow("501 code points") << web + "name" << QJsonValue(nonBmp(500) + "a") << false;
        QTest::newRow("group name empty") << "shortcuts/groups/0/name" << QJsonValue("") << false;

        QTest::newRow("262144 bytes") << "" << QJsonValue(documentOfSize(262144)) << true;
        QTest::newRow("262145 bytes") << "" << QJsonValue(documentOfSize(262145)) << false;
    }
    void documents()
    {
        QFETCH(QString, path);
        QFETCH(QJsonValue, value);
        QFETCH(bool, valid);
        const QJsonObject document = path.isEmpty()
            ? value.toObject()
            : patched(fullDocument(), path.split(QLatin1Char('/')), value).toObject();
        QCOMPARE(validPortableConfiguration(document), valid);
    }

    void sizedDocumentsAreExact()
    {
        QCOMPARE(QJsonDocument(documentOfSize(262145)).toJson(QJsonDocument::Compact).size(), 262145);
    }
};

QTEST_GUILESS_MAIN(PortableConfigurationTest)
#include "tst_portable_configuration.moc"
