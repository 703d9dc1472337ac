#pragma once

#include "ReadResult.h"
#include "ReleaseDocument.h"

namespace TamselUpdates {

// The release rules for a "pet.actions" module beyond the pack format: the pack that may stand in
// the module, the exact actions and frame counts, which actions carry sound, small paged-atlas
// pages whose bytes and PNG geometry match the catalog, and a listing of exactly what the pack
// uses. Throws std::runtime_error on the first rule that fails.
void validatePetActions(const ContentModule &module, const PetPlayback::ReaderFunction &reader);

} // namespace TamselUpdates
