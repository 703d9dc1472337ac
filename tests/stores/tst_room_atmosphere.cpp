// The room scene rules: which settings are valid and what atmosphere a weather and a moment give.
// Runs with TZ=Europe/Berlin so that local hours differ from UTC.
#include "RoomAtmosphere.h"
#include "RoomSettings.h"

#include <QJsonDocument>
#include <QTest>
#include <QTimeZone>

namespace {

// Builds a settings object that has just the three text keys. The values go in unchecked, so valid
// and invalid combinations are made the same way. The arguments run mode, phase, motion.
QJsonObject settings(const QString &mode, const QString &phase, const QString &motion)
{
    return QJsonObject{{"mode", mode}, {"phase", phase}, {"motion", motion}};
}

// Malformed text gives an empty object here instead of an error, so a literal must be correct JSON
// for a row to test what its name says.
QJsonObject parse(const char *json)
{
    return QJsonDocument::fromJson(json).object();
}

// On this March date Berlin is still on winter time and no clock change falls on it, so each hour
// exists exactly once.
QDateTime local(int hour, int minute)
{
    return QDateTime(QDate(2026, 3, 10), QTime(hour, minute), Qt::LocalTime);
}

} // namespace

// Each _data slot fills a table and Qt Test runs the slot of the same name once per row. The tests
// call static functions with everything passed in, the time included, so rows share no state and
// may be added or moved freely.
class RoomAtmosphereTest : public QObject {
    Q_OBJECT

private slots:
    void validity_data()
    {
        QTest::addColumn<QJsonObject>("settings");
        QTest::addColumn<bool>("valid");
        QTest::newRow("defaults") << RoomAtmosphere::defaultSettings() << true;
        QTest::newRow("daylight dusk light") << settings("daylight", "dusk", "light") << true;
        QTest::newRow("fixed night off") << settings("fixed", "night", "off") << true;
        QTest::newRow("empty") << QJsonObject() << false;
        QTest::newRow("mode upper case") << settings("Manual", "day", "standard") << false;
        QTest::newRow("unknown mode") << settings("live", "day", "standard") << false;
        QTest::newRow("unknown phase") << settings("manual", "noon", "standard") << false;
        QTest::newRow("unknown motion") << settings("manual", "day", "heavy") << false;
        // A number, a null, a missing key and a surplus key cannot be made with settings(), so
        // these rows are parsed. The surplus row has three good values, which pins that the key
        // set must match exactly.
        QTest::newRow("phase not a text") << parse(R"({"mode":"manual","phase":1,"motion":"off"})") << false;
        QTest::newRow("motion null") << parse(R"({"mode":"manual","phase":"day","motion":null})") << false;
        QTest::newRow("key missing") << parse(R"({"mode":"manual","phase":"day"})") << false;
        QTest::newRow("extra key")
            << parse(R"({"mode":"manual","phase":"day","motion":"off","weather":"rain"})") << false;
    }
    void validity()
    {
        // The fetched variable hides the helper settings() inside this function.
        QFETCH(QJsonObject, settings);
        QFETCH(bool, valid);
        QCOMPARE(RoomSettings::valid(settings), valid);
    }

    // The first three columns are inputs, the other five are expectations. Values must be streamed
    // in column order and with the column's type: daylight needs 1.0, as a plain 1 is an int and
    // is rejected.
    void resolve_data()
    {
        QTest::addColumn<QJsonObject>("settings");
        QTest::addColumn<QString>("manualWeather");
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QString>("weather");
        QTest::addColumn<QString>("phase");
        QTest::addColumn<double>("daylight");
        QTest::addColumn<QString>("motion");
        QTest::addColumn<QString>("mode");

        const QJsonObject manual = RoomAtmosphere::defaultSettings();
        // The stored phase is "night", yet the rows below expect day and dusk as well, so a phase
        // taken from the settings in this mode would show up.
        const QJsonObject daylight = settings("daylight", "night", "light");
        const QJsonObject fixedDusk = settings("fixed", "dusk", "standard");

        // Manual: the weather as chosen, always in daylight, except "night" = clear sky after dark.
        QTest::newRow("manual rain") << manual << "rain" << local(23, 0) << "rain" << "day" << 1.0 << "standard"
                                     << "manual";
        // The clock contradicts the light: night at 12:00 here, day at 23:00 in the row above.
        // Reading the hour in manual mode would break both.
        QTest::newRow("manual night") << manual << "night" << local(12, 0) << "sunny" << "night" << 0.0
                                      << "standard" << "manual";
        // Weather names are matched by exact case, and an unknown or empty one becomes "cloudy"
        // without making the settings invalid.
        QTest::newRow("manual weather wrong case") << manual << "Rain" << local(12, 0) << "cloudy" << "day" << 1.0
                                                   << "standard" << "manual";
        QTest::newRow("manual weather unknown") << manual << "fog" << local(12, 0) << "cloudy" << "day" << 1.0
                                                << "standard" << "manual";
        QTest::newRow("manual weather empty") << manual << "" << local(12, 0) << "cloudy" << "day" << 1.0
                                              << "standard" << "manual";

        // Daylight: a sunny sky whose light follows the local hour, whatever weather is chosen.
        QTest::newRow("daylight 05:59") << daylight << "snow" << local(5, 59) << "sunny" << "night" << 0.0
                                        << "light" << "daylight";
        // The rows pin night at 05:59, dusk at 06:30, day at 07:00 and 17:59, dusk at 18:00 and
        // night at 19:00. The number goes with the phase: 0.0, 0.4 or 1.0.
        QTest::newRow("daylight 06:30") << daylight << "snow" << local(6, 30) << "sunny" << "dusk" << 0.4
                                        << "light" << "daylight";
        QTest::newRow("daylight 07:00") << daylight << "rain" << local(7, 0) << "sunny" << "day" << 1.0 << "light"
                                        << "daylight";
        QTest::newRow("daylight 17:59") << daylight << "night" << local(17, 59) << "sunny" << "day" << 1.0
                                        << "light" << "daylight";
        QTest::newRow("daylight 18:00") << daylight << "storm" << local(18, 0) << "sunny" << "dusk" << 0.4
                                        << "light" << "daylight";
        QTest::newRow("daylight 19:00") << daylight << "cloudy" << local(19, 0) << "sunny" << "night" << 0.0
                                        << "light" << "daylight";
        // Hour 0 is night although it is smaller than the evening hours, so a test for late hours
        // alone would not do.
        QTest::newRow("daylight midnight") << daylight << "cloudy" << local(0, 0) << "sunny" << "night" << 0.0
                                           << "light" << "daylight";
        // 04:30 UTC is 05:30 in Berlin in winter: the hour is taken in local time, not as given.
        QTest::newRow("daylight utc converted")
            << daylight << "sunny" << QDateTime(QDate(2026, 1, 15), QTime(6, 30), QTimeZone::utc()) << "sunny"
            << "day" << 1.0 << "light" << "daylight";
        // The row above is 07:30 in Berlin, hence day, where an unconverted 06:30 would give dusk.
        QTest::newRow("daylight utc before dawn")
            << daylight << "sunny" << QDateTime(QDate(2026, 1, 15), QTime(4, 30), QTimeZone::utc()) << "sunny"
            << "night" << 0.0 << "light" << "daylight";
        // Without a usable time the light is full day. The mode stays "daylight", so this is not
        // the fallback for invalid settings.
        QTest::newRow("daylight invalid now") << daylight << "rain" << QDateTime() << "sunny" << "day" << 1.0
                                              << "light" << "daylight";

        // Fixed: the manual weather with the chosen light.
        QTest::newRow("fixed dusk snow") << fixedDusk << "snow" << local(12, 0) << "snow" << "dusk" << 0.4
                                         << "standard" << "fixed";
        // "night" as weather contributes only its clear sky here. The light comes from the phase
        // in the settings, even at 23:00.
        QTest::newRow("fixed phase overrides manual night")
            << settings("fixed", "day", "off") << "night" << local(23, 0) << "sunny" << "day" << 1.0 << "off"
            << "fixed";

        // Anything invalid falls back to a still manual scene.
        QTest::newRow("fallback empty") << QJsonObject() << "storm" << local(23, 0) << "storm" << "day" << 1.0
                                        << "off" << "manual";
        // One bad value discards the whole object: mode and phase are good, but "fast" is not, so
        // "night" is resolved as in manual mode. Motion becomes "off", not the default "standard".
        QTest::newRow("fallback invalid daylight") << settings("daylight", "day", "fast") << "night"
                                                   << local(12, 0) << "sunny" << "night" << 0.0 << "off"
                                                   << "manual";
    }
    void resolve()
    {
        QFETCH(QJsonObject, settings);
        QFETCH(QString, manualWeather);
        QFETCH(QDateTime, now);
        const QVariantMap result = RoomSettings::resolve(settings, manualWeather, now);
        // Five values have columns and liveWeather is the sixth, so a new key in the result fails
        // here until the test covers it.
        QCOMPARE(result.size(), 6);
        // QTEST looks up the expected value in the current row by column name, so these columns
        // need no QFETCH.
        QTEST(result.value("weather").toString(), "weather");
        QTEST(result.value("phase").toString(), "phase");
        QTEST(result.value("daylight").toDouble(), "daylight");
        QTEST(result.value("motion").toString(), "motion");
        QTEST(result.value("mode").toString(), "mode");
        // Compared as a QVariant because toBool() would also turn a missing key into false.
        QCOMPARE(result.value("liveWeather"), QVariant(false));
    }
};

QTEST_GUILESS_MAIN(RoomAtmosphereTest)
#include "tst_room_atmosphere.moc"
