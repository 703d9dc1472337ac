/*
 * A snapshot answers questions about one opened release and hands out readers bound to it. Module
 * lookups go through the release's own list, so a name outside that list never becomes a path.
 * Without data the lookups return empty strings, while asking for the release or a reader throws.
 */
#include "ContentSnapshot.h"

#include "ReleaseStaging.h"
#include "ResourceGateway.h"

#include <QLockFile>

#include <stdexcept>

namespace TamselUpdates {

const ContentRelease &ContentSnapshot::release() const
{
    if (!m_data)
        throw std::runtime_error("Empty snapshot");
    // The reference points into the shared data, so it stays usable only while a copy of this
    // snapshot, or a reader made from it, still exists.
    return m_data->release;
}

QString ContentSnapshot::directory(const QString &module) const
{
    if (!m_data)
        return {};
    for (const ContentModule &listed : m_data->release.modules) {
        if (listed.id == module)
            return m_data->directory + QLatin1Char('/') + module;
    }
    return {};
}

QString ContentSnapshot::identity() const { return m_data ? m_data->releaseID : QString(); }

PetPlayback::ReaderFunction ContentSnapshot::reader(const QString &module,
                                                    const std::shared_ptr<const ResourceSession> &session) const
{
    if (!m_data || !session || !session->valid() || session->identity() != m_data->sessionIdentity)
        throw std::runtime_error("Snapshot session mismatch");
    for (const ContentModule &listed : m_data->release.modules) {
        if (listed.id != module)
            continue;
        PetPlayback::ReaderFunction read = moduleReader(m_data->directory + QLatin1Char('/') + module, listed,
                                                        session, m_data->sessionIdentity);
        // The copy of the data keeps the release's lease held while this function exists.
        return [data = m_data, read = std::move(read)](const QString &path, qint64 maxBytes) {
            return read(path, maxBytes);
        };
    }
    throw std::runtime_error("Module not present");
}

} // namespace TamselUpdates
