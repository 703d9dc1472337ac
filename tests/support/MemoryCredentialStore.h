#pragma once

#include "CredentialStore.h"

#include <QByteArray>

#include <mutex>
#include <optional>

namespace TestSupport {

// A credential store in memory. The next read or write can be made to fail with any kind, and every
// write is counted, so tests see both what was stored and whether anything was stored at all.
class MemoryCredentialStore : public PetSocial::CredentialStore {
public:
    QByteArray read() const override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_reads;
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
    // An empty optional clears the failure.
    void failReads(std::optional<int> kind) { std::lock_guard<std::mutex> lock(m_mutex); m_readFailure = kind; }
    void failWrites(std::optional<int> kind) { std::lock_guard<std::mutex> lock(m_mutex); m_writeFailure = kind; }

private:
    mutable std::mutex m_mutex;
    mutable QByteArray m_blob;
    mutable int m_reads = 0;
    mutable int m_writes = 0;
    std::optional<int> m_readFailure;
    std::optional<int> m_writeFailure;
};

} // namespace TestSupport
