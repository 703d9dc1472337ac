#pragma once

#include "ReadResult.h"
#include "ReleaseDocument.h"

#include <QJsonObject>
#include <QJsonValue>

namespace TamselUpdates {

// Reads and validates the "Rooms" module of a release: "scene.json" with its 15 members, and the
// six weather backdrops, each one still PNG of 1086 × 1448. Returns the scene object; throws
// std::runtime_error on the first rule that fails.
QJsonObject loadRoomDefinition(const ContentModule &module, const PetPlayback::ReaderFunction &reader);
void validateRoomScene(const ContentModule &module, const PetPlayback::ReaderFunction &reader);

// An array of at most 12 polygons, each an array of 3 to 32 unit points.
bool validPolygonList(const QJsonValue &value);
// An object of exactly the members "x" and "y", each a finite number from 0 to 1.
bool validUnitPoint(const QJsonValue &value);

} // namespace TamselUpdates
