#pragma once

#include "ResourceSnapshot.h"

#include <QMap>
#include <QMutex>
#include <QSet>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>

namespace AppTest {

// A resource snapshot with a chosen identity over an optional inner snapshot (usually the shipped
// bundle), with files replaced or removed and faults to inject. Like a real snapshot, the reader
// functions it hands out share its revoked flag and outlive it.
class FakeSnapshot final : public TamselResources::ResourceSnapshot {
public:
    struct State {
        std::shared_ptr<TamselResources::ResourceSnapshot> inner;
        QString identity;
        QMap<QString, QByteArray> files; // "module/path": served instead of the inner snapshot
        QSet<QString> missing;           // "module/path": refused
        QSet<QString> throwing;          // "module/path": a broken snapshot throws despite its contract
        bool emptyReader = false;        // reader() hands out an empty function
        std::function<void()> onReader;  // runs inside reader()
        std::function<void()> afterRead; // runs once a read has its bytes, before returning them
        std::atomic<bool> revoked{false};
        std::atomic<int> reads{0};
    };

    static std::shared_ptr<FakeSnapshot> make(const QString &identity,
                                              std::shared_ptr<TamselResources::ResourceSnapshot> inner = {})
    {
        auto state = std::make_shared<State>();
        state->identity = identity;
        state->inner = std::move(inner);
        return std::shared_ptr<FakeSnapshot>(new FakeSnapshot(std::move(state)));
    }

    State &state() { return *m_state; }

    bool valid() const override { return !m_state->revoked.load(); }
    QString error() const override { return valid() ? QString() : QStringLiteral("revoked"); }
    QString identity() const override { return m_state->identity; }
    QStringList modules() const override { return TamselResources::resourceModules(); }
    PetPlayback::ReadResult read(const QString &module, const QString &path, qint64 maxBytes) const override
    {
        return readState(m_state, module, path, maxBytes);
    }
    PetPlayback::ReaderFunction reader(const QString &module) const override
    {
        if (m_state->onReader)
            m_state->onReader();
        if (m_state->emptyReader)
            return {};
        return [state = m_state, module](const QString &path, qint64 maxBytes) {
            return readState(state, module, path, maxBytes);
        };
    }
    void revoke() override { m_state->revoked.store(true); }

private:
    explicit FakeSnapshot(std::shared_ptr<State> state) : m_state(std::move(state)) {}

    static PetPlayback::ReadResult readState(const std::shared_ptr<State> &state, const QString &module,
                                             const QString &path, qint64 maxBytes)
    {
        ++state->reads;
        const QString key = module + QLatin1Char('/') + path;
        if (state->throwing.contains(key))
            throw std::runtime_error("fake read failure");
        if (state->revoked.load())
            return PetPlayback::ReadResult::failure(QStringLiteral("Resource snapshot revoked"));
        if (state->missing.contains(key))
            return PetPlayback::ReadResult::failure(QStringLiteral("Resource missing"));
        PetPlayback::ReadResult result;
        if (state->files.contains(key)) {
            const QByteArray bytes = state->files.value(key);
            result = bytes.size() > maxBytes ? PetPlayback::ReadResult::failure(QStringLiteral("Resource too large"))
                                             : PetPlayback::ReadResult::success(bytes);
        } else if (state->inner) {
            result = state->inner->read(module, path, maxBytes);
        } else {
            result = PetPlayback::ReadResult::failure(QStringLiteral("Resource missing"));
        }
        // A revoke during the read wins, as in the real snapshots.
        if (state->revoked.load())
            return PetPlayback::ReadResult::failure(QStringLiteral("Resource snapshot revoked"));
        if (state->afterRead)
            state->afterRead();
        return result;
    }

    std::shared_ptr<State> m_state;
};

} // namespace AppTest
