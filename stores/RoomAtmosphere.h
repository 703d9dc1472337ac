#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

// How the farm window's room scene looks for a weather at a moment: the pure rules behind the
// room settings store, kept apart so they can be checked without a document.
namespace RoomAtmosphere {

// The six weathers a room picture exists for, in the order the content lists them.
const QStringList &weathers();

// Exactly the keys "mode", "phase" and "motion", each a text from its fixed list.
bool validSettings(const QJsonObject &settings);

// {mode: "manual", phase: "day", motion: "standard"}: what a first start writes.
QJsonObject defaultSettings();

// The atmosphere map the room backdrop draws from: weather, phase, daylight, motion, mode and
// liveWeather. Invalid settings fall back to a still manual scene; an unknown weather reads as
// "cloudy"; daylight mode follows the local hour of now.
QVariantMap resolve(const QJsonObject &settings, const QString &manualWeather, const QDateTime &now);

} // namespace RoomAtmosphere
