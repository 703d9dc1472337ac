/*
 * Validates the room module in stages, from cheap to costly: the module's identity, the scene
 * object's fields and geometry, then each backdrop image. The scene and the release's file list
 * are checked against each other, so neither can name a file the other lacks. All content arrives
 * through the reader passed in, and the first broken rule throws.
 */
#include "RoomSceneModule.h"

#include "ModuleResources.h"
#include "StrictJson.h"

#include <QJsonArray>
#include <QSet>

#include <cmath>
#include <stdexcept>

namespace TamselUpdates {

namespace {

[[noreturn]] void fail(const char *text) { throw std::runtime_error(text); }

constexpr qint64 sceneLimit = 65536;
constexpr qint64 backdropLimit = 16777216;
constexpr int roomWidth = 1086;
constexpr int roomHeight = 1448;
constexpr qsizetype maxPolygons = 12;

bool isUnitNumber(const QJsonValue &value)
{
    return value.isDouble() && std::isfinite(value.toDouble()) && value.toDouble() >= 0.0 && value.toDouble() <= 1.0;
}

} // namespace

bool validUnitPoint(const QJsonValue &value)
{
    if (!value.isObject())
        return false;
    const QJsonObject point = value.toObject();
    // Two members in total with both names present leaves no room for a third; a missing name
    // yields an undefined value, which isn't a number.
    return point.size() == 2 && isUnitNumber(point.value(QLatin1String("x")))
        && isUnitNumber(point.value(QLatin1String("y")));
}

bool validPolygonList(const QJsonValue &value)
{
    // An empty list passes here. That suits "sunPatches", while the caller refuses empty "windows"
    // itself.
    if (!value.isArray() || value.toArray().size() > maxPolygons)
        return false;
    for (const QJsonValue &polygon : value.toArray()) {
        if (!polygon.isArray() || polygon.toArray().size() < 3 || polygon.toArray().size() > 32)
            return false;
        for (const QJsonValue &point : polygon.toArray()) {
            if (!validUnitPoint(point))
                return false;
        }
    }
    return true;
}

QJsonObject loadRoomDefinition(const ContentModule &module, const PetPlayback::ReaderFunction &reader)
{
    if (module.kind != QLatin1String("room.scene") || module.id != QLatin1String("Rooms") || module.schemaVersion != 1)
        fail("Unknown Tamsel room module");
    const QJsonObject scene =
        readStrictJsonObject(readModuleResource(reader, QStringLiteral("scene.json"), sceneLimit), sceneLimit);
    const QStringList weathers{QStringLiteral("sunny"), QStringLiteral("night"), QStringLiteral("cloudy"),
                               QStringLiteral("rain"),  QStringLiteral("storm"), QStringLiteral("snow")};
    // The list grows to 5 + 6 + 4 = 15 names; each weather name is also the member that holds its
    // image's file name.
    QStringList members{QStringLiteral("schemaVersion"), QStringLiteral("title"), QStringLiteral("width"),
                        QStringLiteral("height"), QStringLiteral("base")};
    members += weathers;
    members += QStringList{QStringLiteral("windows"), QStringLiteral("lamp"), QStringLiteral("lampRadius"),
                           QStringLiteral("sunPatches")};
    requireJsonFields(scene, members);
    readJsonInteger(scene.value(QLatin1String("schemaVersion")), 1, 1);
    readJsonInteger(scene.value(QLatin1String("width")), roomWidth, roomWidth);
    readJsonInteger(scene.value(QLatin1String("height")), roomHeight, roomHeight);

    const QJsonValue title = scene.value(QLatin1String("title"));
    if (!title.isString() || title.toString().isEmpty() || title.toString().size() > 100)
        fail("Invalid Tamsel room metadata");
    const QJsonValue windows = scene.value(QLatin1String("windows"));
    const QJsonValue radius = scene.value(QLatin1String("lampRadius"));
    if (!validPolygonList(windows) || windows.toArray().isEmpty()
        || !validPolygonList(scene.value(QLatin1String("sunPatches")))
        || !validUnitPoint(scene.value(QLatin1String("lamp"))) || !radius.isDouble()
        || !std::isfinite(radius.toDouble()) || radius.toDouble() < 0.02 || radius.toDouble() > 0.5)
        fail("Invalid Tamsel room geometry");
    // The base repeats the cloudy backdrop, which the loop below reads and records anyway, so it
    // adds no further file.
    if (scene.value(QLatin1String("base")) != QJsonValue(QStringLiteral("farm-cloudy.png")))
        fail("Invalid Tamsel base scene");

    // Starts with the scene file and gains six images, so a valid module lists exactly these 7
    // names. An eighth listed file makes the sets differ and is refused.
    QSet<QString> used{QStringLiteral("scene.json")};
    QSet<QString> listed;
    for (const ContentFile &file : module.files)
        listed.insert(file.name);
    QImage decoded; // the variants share one size
    for (const QString &weather : weathers) {
        const QString image = QStringLiteral("farm-%1.png").arg(weather);
        // Both the scene's entry and the release's listing are confirmed before the image is read
        // and decoded.
        if (scene.value(weather) != QJsonValue(image) || !listed.contains(image))
            fail("Missing Tamsel room variant");
        used.insert(image);
        checkPngGeometry(readModuleResource(reader, image, backdropLimit), roomWidth, roomHeight, decoded);
    }
    if (used != listed)
        fail("Extra or missing Tamsel room resources");
    return scene;
}

void validateRoomScene(const ContentModule &module, const PetPlayback::ReaderFunction &reader)
{
    // The scene object is dropped; returning without an exception is the verdict.
    loadRoomDefinition(module, reader);
}

} // namespace TamselUpdates
