#pragma once

#include "CredentialStore.h"

#include <QByteArray>

#include <condition_variable>
#include <mutex>
#include <optional>

namespace TestSupport {

// A credential store in memory. Reads and writes can be made to fail with any kind, a read can be
// held until the test releases it, and every write is counted, so tests see both what was stored
// and whether anything was stored at all.
class MemoryCredentialStore : public PetSocial::CredentialStore {
public:
    QByteArray read() const override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        ++m_reads;
        ++m_readsStarted;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return !m_holding; });
        if (m_readFailure)
            throw PetSocial::CredentialError(*m_readFailure, 0);
        return m_blob;
    }

    void write(const QByteArray &blob) const override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_writeFailure)
            throw PetSocial::CredentialError(*m_writeFailure, 0);
        ++m_writes;
        m_blob = blob;
    }

    QByteArray blob() const { std::lock_guard<std::mutex> lock(m_mutex); return m_blob; }
    void setBlob(const QByteArray &blob) { std::lock_guard<std::mutex> lock(m_mutex); m_blob = blob; }
    int reads() const { std::lock_guard<std::mutex> lock(m_mutex); return m_reads; }
    int writes() const { std::lock_guard<std::mutex> lock(m_mutex); return m_writes; }
    // Reads from now on wait until release(); readsStarted() counts the reads that began.
    void hold() { std::lock_guard<std::mutex> lock(m_mutex); m_holding = true; }
    void release() { std::lock_guard<std::mutex> lock(m_mutex); m_holding = false; m_changed.notify_all(); }
    int readsStarted() const { std::lock_guard<std::mutex> lock(m_mutex); return m_readsStarted; }
    // An empty optional clears the failure.
    void failReads(std::optional<int> kind) { std::lock_guard<std::mutex> lock(m_mutex); m_readFailure = kind; }
    void failWrites(std::optional<int> kind) { std::lock_guard<std::mutex> lock(m_mutex); m_writeFailure = kind; }

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    bool m_holding = false;
    mutable int m_readsStarted = 0;
    mutable QByteArray m_blob;
    mutable int m_reads = 0;
    mutable int m_writes = 0;
    std::optional<int> m_readFailure;
    std::optional<int> m_writeFailure;
};

} // namespace TestSupport
