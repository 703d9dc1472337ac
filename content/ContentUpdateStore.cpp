#include "ContentUpdateStore.h"

#include "ProductIdentity.h"

namespace TamselUpdates {

QByteArray ContentUpdateStore::Options::publicKey() const
{
    return TamselResources::ProductIdentity::compiled().contentKey();
}

} // namespace TamselUpdates
