#pragma once

namespace TamselApp {

// Registers the C++ types the user interface imports as "Tamsel.Playback 1.0". Safe to call more
// than once; the registration happens on the first call.
void registerInterfaceTypes();

} // namespace TamselApp
