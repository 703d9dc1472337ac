#pragma once

#include "ReadResult.h"

#include <QString>
#include <QStringList>

#include <memory>

namespace TamselResources {

// One fixed, verified version of the content (the pet packs and the rooms), read file by file.
// Apart from a one-way revoked flag a snapshot never changes after creation; reader functions
// made from it share its state, so they outlive the snapshot object and still obey a revoke.
class ResourceSnapshot {
public:
    virtual ~ResourceSnapshot() = default;

    virtual bool valid() const = 0;
    virtual QString error() const = 0;
    virtual QString identity() const = 0;
    virtual QStringList modules() const = 0;
    // Never throws: every refusal comes back as an empty result with an error text.
    virtual PetPlayback::ReadResult read(const QString &module, const QString &path, qint64 maxBytes) const = 0;
    virtual PetPlayback::ReaderFunction reader(const QString &module) const = 0;
    virtual void revoke() = 0;
};

using SnapshotPointer = std::shared_ptr<ResourceSnapshot>;

// The module identifiers every valid snapshot serves, in this order.
QStringList resourceModules();

} // namespace TamselResources
