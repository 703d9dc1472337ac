#pragma once

#include "ResourceSnapshot.h"

#include <QMap>

#include <atomic>
#include <memory>

namespace TamselUpdates {

class ContentSnapshot;
class ResourceSession;

// The resource snapshot of a verified release in the content cache. Valid while not revoked and
// while the session the release was opened under stays valid; each read checks both before and
// after it touches the disk, so a revoke or an invalidation during a read wins over the bytes.
class UpdatedSnapshot final : public TamselResources::ResourceSnapshot {
public:
    struct State {
        std::shared_ptr<const ContentSnapshot> content;
        std::shared_ptr<const ResourceSession> session;
        QMap<QString, PetPlayback::ReaderFunction> readers;
        QString identity;
        std::atomic<bool> revoked{false};
    };

    // Throws std::runtime_error "Verified update snapshot required" without content, without a
    // session, or with a session no longer valid.
    UpdatedSnapshot(std::shared_ptr<const ContentSnapshot> content, std::shared_ptr<const ResourceSession> session);

    bool valid() const override;
    QString error() const override;
    // product:storage namespace:device scope:session identity:release ID
    QString identity() const override;
    QStringList modules() const override;
    PetPlayback::ReadResult read(const QString &module, const QString &path, qint64 maxBytes) const override;
    PetPlayback::ReaderFunction reader(const QString &module) const override;
    void revoke() override;

    const std::shared_ptr<const ContentSnapshot> &content() const { return m_state->content; }

private:
    std::shared_ptr<State> m_state;
};

} // namespace TamselUpdates
