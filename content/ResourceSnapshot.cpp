/*
 * Builds the fixed list of module identifiers anew on each call.
 */
#include "ResourceSnapshot.h"

namespace TamselResources {

QStringList resourceModules()
{
    return {QStringLiteral("H3"), QStringLiteral("OriginalVideo"), QStringLiteral("Rooms")};
}

} // namespace TamselResources
