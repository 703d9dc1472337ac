/*
 * Serves the resource modules of one verified release for as long as its session stays valid and
 * no one has revoked it. The constructor gathers a reader for each module and a fixed identity
 * string into one shared state. Both read() and the functions handed out by reader() go through
 * readFrom on that state, so a revoke also reaches readers given out earlier.
 */
#include "UpdatedSnapshot.h"

#include "ContentSnapshot.h"
#include "ProductIdentity.h"
#include "ResourceGateway.h"

#include <stdexcept>

namespace TamselUpdates {

namespace {

bool usable(const UpdatedSnapshot::State &state)
{
    return !state.revoked.load(std::memory_order_seq_cst) && state.session->valid();
}

PetPlayback::ReadResult readFrom(const UpdatedSnapshot::State &state, const QString &module, const QString &path,
                                 qint64 maxBytes)
{
    // The map is filled in the constructor and only looked up afterwards, so reads need no lock
    // around it.
    const auto reader = state.readers.constFind(module);
    if (!usable(state) || reader == state.readers.constEnd())
        return PetPlayback::ReadResult::failure(QStringLiteral("Resource snapshot expired or module unavailable"));
    const PetPlayback::ReaderFunction read = *reader;
    PetPlayback::ReadResult result = read(path, maxBytes);
    if (!usable(state))
        return PetPlayback::ReadResult::failure(QStringLiteral("Resource snapshot expired during read"));
    return result;
}

} // namespace

UpdatedSnapshot::UpdatedSnapshot(std::shared_ptr<const ContentSnapshot> content,
                                 std::shared_ptr<const ResourceSession> session)
    : m_state(std::make_shared<State>())
{
    if (!content || !session || !session->valid())
        throw std::runtime_error("Verified update snapshot required");
    try {
        for (const QString &module : TamselResources::resourceModules())
            m_state->readers.insert(module, content->reader(module, session));
    } catch (const std::exception &) {
        // A module whose reader cannot be made fails the whole construction, with the same text as
        // missing content or a dead session.
        throw std::runtime_error("Verified update snapshot required");
    }
    const TamselResources::ProductIdentity &product = TamselResources::ProductIdentity::compiled();
    m_state->identity = QStringList{product.product(), product.storageNamespace(), session->deviceScope(),
                                    session->identity(), content->identity()}
                            .join(QLatin1Char(':'));
    // The moves come last because the readers and the identity above still use both parameters.
    m_state->content = std::move(content);
    m_state->session = std::move(session);
}

bool UpdatedSnapshot::valid() const { return usable(*m_state); }

QString UpdatedSnapshot::error() const
{
    return valid() ? QString() : QStringLiteral("Resource authorization expired");
}

QString UpdatedSnapshot::identity() const { return m_state->identity; }

QStringList UpdatedSnapshot::modules() const
{
    return valid() ? TamselResources::resourceModules() : QStringList();
}

PetPlayback::ReadResult UpdatedSnapshot::read(const QString &module, const QString &path, qint64 maxBytes) const
{
    return readFrom(*m_state, module, path, maxBytes);
}

PetPlayback::ReaderFunction UpdatedSnapshot::reader(const QString &module) const
{
    // The lambda holds the shared state instead of this, so it may outlive the snapshot and keeps
    // content and session alive meanwhile.
    return [state = m_state, module](const QString &path, qint64 maxBytes) {
        return readFrom(*state, module, path, maxBytes);
    };
}

void UpdatedSnapshot::revoke() { m_state->revoked.store(true, std::memory_order_seq_cst); }

} // namespace TamselUpdates
