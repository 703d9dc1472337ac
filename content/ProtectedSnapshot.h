#pragma once

#include "ResourceSnapshot.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

namespace TamselResources {

class ProtectedSnapshot;

namespace detail {
// openBundled with the expected index digest passed in rather than the compiled one, so that
// fixture bundles can reach the checks behind the pin.
std::shared_ptr<ProtectedSnapshot> openProtectedSnapshot(const QString &root, const QByteArray &indexSHA256);
// read with a probe run after the file was read and verified and before the final revoke test.
PetPlayback::ReadResult readProtected(const ProtectedSnapshot &snapshot, const QString &module,
                                      const QString &path, qint64 maxBytes,
                                      const std::function<void()> &beforeFinalCheck);
} // namespace detail

// The snapshot of the content shipped with the application: opened and checked once against the
// index whose digest this build pins; every read verifies the one file it returns.
class ProtectedSnapshot final : public ResourceSnapshot {
public:
    struct Entry {
        qint64 bytes = 0;
        QByteArray sha256; // 64 lower-case hex characters
        bool metadata = false;
    };

    // Everything the snapshot and its reader functions read from. Only the revoked flag changes
    // once opening has finished, so reads need no lock.
    struct State {
        QString root;
        QString error;
        QString identity;
        QMap<QString, Entry> files; // member name "module/file" → entry
        std::atomic<bool> revoked{false};
    };

    // Never throws: a failed opening still yields a snapshot, revoked, that reports why.
    static std::shared_ptr<ProtectedSnapshot> openBundled(const QString &root);

    bool valid() const override;
    QString error() const override;
    QString identity() const override;
    QStringList modules() const override;
    PetPlayback::ReadResult read(const QString &module, const QString &path, qint64 maxBytes) const override;
    PetPlayback::ReaderFunction reader(const QString &module) const override;
    void revoke() override;

private:
    explicit ProtectedSnapshot(std::shared_ptr<State> state);

    friend std::shared_ptr<ProtectedSnapshot> detail::openProtectedSnapshot(const QString &, const QByteArray &);
    friend PetPlayback::ReadResult detail::readProtected(const ProtectedSnapshot &, const QString &,
                                                         const QString &, qint64,
                                                         const std::function<void()> &);

    std::shared_ptr<State> m_state;
};

} // namespace TamselResources
