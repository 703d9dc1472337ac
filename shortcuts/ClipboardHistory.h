#pragma once

#include "ClipboardBackend.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>

// While the user has switched it on, the plain texts newly copied to the system clipboard,
// newest first, so that an earlier one can be copied back. Memory only: no file, no backup, and
// emptied when switched off. Whatever the clipboard holds at switch-on or on resuming, and
// whatever is copied while paused, is never recorded.
//
// An entry is {"id" (lower-case UUID), "text", "capturedAt" (ISO 8601 UTC, "…Z")}; no two
// entries hold the same text.
class ClipboardHistory : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY changed)
    Q_PROPERTY(bool paused READ paused WRITE setPaused NOTIFY changed)
    Q_PROPERTY(QVariantList entries READ entries NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)

public:
    static constexpr int MaximumEntries = 50;
    static constexpr int MaximumTextLength = 16000; // UTF-16 code units
    static constexpr int PollIntervalMs = 800;

    // The current date-time; empty means the system clock.
    using Clock = std::function<QDateTime()>;

    // Without a backend nothing is ever read or written. Without pollingAllowed the timer never runs.
    ClipboardHistory(std::unique_ptr<ClipboardBackend> backend, bool pollingAllowed, QObject *parent = nullptr,
                     Clock clock = {});
    ~ClipboardHistory() override;

    bool enabled() const { return m_enabled; }
    bool paused() const { return m_paused; }
    QVariantList entries() const { return m_entries; }
    QString message() const { return m_message; }
    bool live() const { return m_live; }
    // The 800 ms poll is running.
    bool polling() const { return m_timer.isActive(); }
    // The clipboard it reads (null without one), which pastes read as well; it lives as long as
    // the history.
    ClipboardBackend *backend() const { return m_backend.get(); }

    void setEnabled(bool enabled);
    void setPaused(bool paused);

    // Writes the entry's text back to the clipboard; false for an unknown entry, while off or
    // without a backend (no message), or when the write failed (with a message).
    Q_INVOKABLE bool copy(const QString &id);
    Q_INVOKABLE void remove(const QString &id);
    Q_INVOKABLE void clear();

    // The final stop, at quit: empties the history and refuses every later change.
    void invalidate();

public slots:
    void poll();

signals:
    void changed();

private:
    void baseline();
    void updateTimer();
    bool recording() const { return m_live && m_enabled && !m_paused; }
    // Nothing switched, paused, cleared or ended the history since the generation was noted.
    bool stillRecording(quint64 generation) const { return generation == m_generation && recording(); }
    // The steps of a poll after the read, once its result is in.
    void finishRead(quint64 generation, std::optional<qint64> count, const ClipboardRead &read);
    void record(const QString &text);

    // Declared before the timer, so the timer stops before the backend goes.
    std::unique_ptr<ClipboardBackend> m_backend;
    QTimer m_timer;
    Clock m_clock;
    QVariantList m_entries;
    QString m_message;
    std::optional<qint64> m_baseline;
    quint64 m_generation = 0;
    quint64 m_readSerial = 0;   // the last read asked of the backend
    quint64 m_answeredRead = 0; // the last read whose result came
    bool m_awaitingRead = false;
    bool m_enabled = false;
    bool m_paused = false;
    bool m_live = true;
    bool m_pollingAllowed;
};
