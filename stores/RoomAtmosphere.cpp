/*
 * Turns a three-key settings object, a manually chosen weather and a moment into the map that the
 * room scene is drawn from. Nothing is kept between calls apart from the fixed word lists, which
 * are built on first use. Validation and resolution share those lists, and resolve() runs the
 * validation itself, so a caller may hand it unchecked settings and still get a complete map.
 */
#include "RoomAtmosphere.h"

#include <QJsonValue>

namespace RoomAtmosphere {

namespace {

const QString keyMode = QStringLiteral("mode");
const QString keyPhase = QStringLiteral("phase");
const QString keyMotion = QStringLiteral("motion");

const QString sunny = QStringLiteral("sunny");
const QString night = QStringLiteral("night");
const QString cloudy = QStringLiteral("cloudy");
const QString day = QStringLiteral("day");
const QString dusk = QStringLiteral("dusk");

const QStringList &modes()
{
    static const QStringList list{QStringLiteral("manual"), QStringLiteral("daylight"), QStringLiteral("fixed")};
    return list;
}

const QStringList &phases()
{
    static const QStringList list{day, dusk, night};
    return list;
}

const QStringList &motions()
{
    static const QStringList list{QStringLiteral("standard"), QStringLiteral("light"), QStringLiteral("off")};
    return list;
}

// A value that is not a text reads as the empty text, which no list holds.
bool listed(const QJsonObject &settings, const QString &key, const QStringList &allowed)
{
    return allowed.contains(settings.value(key).toString());
}

QString daylightPhase(const QDateTime &now)
{
    if (!now.isValid())
        return day;
    // The hour is taken after conversion to local time, so now may carry another zone. Whole hours
    // decide: 17:59 is still day, 18:00 to 18:59 is dusk, 19:00 is night.
    const int hour = now.toLocalTime().time().hour();
    if (hour >= 7 && hour <= 17)
        return day;
    if (hour == 6 || hour == 18)
        return dusk;
    return night;
}

// A phase outside the list would read as dark, but resolve() passes only listed phases.
double daylightOf(const QString &phase)
{
    if (phase == day)
        return 1.0;
    if (phase == dusk)
        return 0.4;
    return 0.0;
}

} // namespace

const QStringList &weathers()
{
    static const QStringList list{sunny, night, cloudy, QStringLiteral("rain"), QStringLiteral("storm"),
                                  QStringLiteral("snow")};
    return list;
}

bool validSettings(const QJsonObject &settings)
{
    // The size test together with three distinct required keys is what rules out extra keys.
    return settings.size() == 3 && listed(settings, keyMode, modes()) && listed(settings, keyPhase, phases())
           && listed(settings, keyMotion, motions());
}

QJsonObject defaultSettings()
{
    return QJsonObject{{keyMode, QStringLiteral("manual")}, {keyPhase, day}, {keyMotion, QStringLiteral("standard")}};
}

QVariantMap resolve(const QJsonObject &settings, const QString &manualWeather, const QDateTime &now)
{
    const QString weatherGiven = weathers().contains(manualWeather) ? manualWeather : cloudy;
    // The fallback differs from defaultSettings() in its motion, which is off here and standard
    // there.
    const QJsonObject used = validSettings(settings)
        ? settings
        : QJsonObject{{keyMode, QStringLiteral("manual")}, {keyPhase, day}, {keyMotion, QStringLiteral("off")}};

    // The manual weather "night" is a clear sky after dark.
    QString weather = weatherGiven == night ? sunny : weatherGiven;
    // In manual mode the stored phase has no effect: "rain" with a stored "dusk" still gives day.
    QString phase = weatherGiven == night ? night : day;

    const QString mode = used.value(keyMode).toString();
    // Daylight mode drops the manual weather altogether: "rain" at 18:30 resolves to sunny, dusk
    // and 0.4.
    if (mode == QStringLiteral("daylight")) {
        weather = sunny;
        phase = daylightPhase(now);
    } else if (mode == QStringLiteral("fixed")) {
        // Fixed mode replaces only the phase, so the manual weather "night" with a stored "dusk"
        // becomes a sunny dusk.
        phase = used.value(keyPhase).toString();
    }

    return QVariantMap{
        {QStringLiteral("weather"), weather},
        {QStringLiteral("phase"), phase},
        {QStringLiteral("daylight"), daylightOf(phase)},
        {QStringLiteral("motion"), used.value(keyMotion).toString()},
        {QStringLiteral("mode"), mode},
        {QStringLiteral("liveWeather"), false},
    };
}

} // namespace RoomAtmosphere
