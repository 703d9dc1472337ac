#pragma once

#include "CredentialStore.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QList>
#include <QThread>

#include <condition_variable>
#include <mutex>
#include <optional>

namespace TestSupport {

// A credential store in memory. Reads and writes can be made to fail with any kind, reads and
// writes can be held until the test releases them, and every write is counted and kept in order,
// so tests see what was stored, in which order, and whether anything was stored at all. A write on
// the GUI thread is recorded (and never held: nothing could release it).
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
        std::unique_lock<std::mutex> lock(m_mutex);
        const QCoreApplication *app = QCoreApplication::instance();
        const bool onGuiThread = app && QThread::currentThread() == app->thread();
        m_wroteOnGuiThread = m_wroteOnGuiThread || onGuiThread;
        ++m_writesStarted;
        m_changed.notify_all();
        m_changed.wait(lock, [this, onGuiThread] { return onGuiThread || !m_holdingWrites; });
        if (m_writeFailure)
            throw PetSocial::CredentialError(*m_writeFailure, 0);
        ++m_writes;
        m_blob = blob;
        m_history.append(blob);
    }

    QByteArray blob() const { std::lock_guard<std::mutex> lock(m_mutex); return m_blob; }
    void setBlob(const QByteArray &blob) { std::lock_guard<std::mutex> lock(m_mutex); m_blob = blob; }
    int reads() const { std::lock_guard<std::mutex> lock(m_mutex); return m_reads; }
    int writes() const { std::lock_guard<std::mutex> lock(m_mutex); return m_writes; }
    // Reads (holdWrites: writes) from now on wait until release(); readsStarted() and
    // writesStarted() count those that began.
    void hold() { std::lock_guard<std::mutex> lock(m_mutex); m_holding = true; }
    void holdWrites() { std::lock_guard<std::mutex> lock(m_mutex); m_holdingWrites = true; }
    void release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_holding = false;
        m_holdingWrites = false;
        m_changed.notify_all();
    }
    int readsStarted() const { std::lock_guard<std::mutex> lock(m_mutex); return m_readsStarted; }
    int writesStarted() const { std::lock_guard<std::mutex> lock(m_mutex); return m_writesStarted; }
    // Every blob stored, oldest first.
    QList<QByteArray> history() const { std::lock_guard<std::mutex> lock(m_mutex); return m_history; }
    bool wroteOnGuiThread() const { std::lock_guard<std::mutex> lock(m_mutex); return m_wroteOnGuiThread; }
    // An empty optional clears the failure.
    void failReads(std::optional<int> kind) { std::lock_guard<std::mutex> lock(m_mutex); m_readFailure = kind; }
    void failWrites(std::optional<int> kind) { std::lock_guard<std::mutex> lock(m_mutex); m_writeFailure = kind; }

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    bool m_holding = false;
    bool m_holdingWrites = false;
    mutable int m_readsStarted = 0;
    mutable int m_writesStarted = 0;
    mutable bool m_wroteOnGuiThread = false;
    mutable QList<QByteArray> m_history;
    mutable QByteArray m_blob;
    mutable int m_reads = 0;
    mutable int m_writes = 0;
    std::optional<int> m_readFailure;
    std::optional<int> m_writeFailure;
};

} // namespace TestSupport
