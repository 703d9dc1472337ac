#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <array>
#include <functional>

// The water and movement reminders of the local tools. Countdowns live in memory only: every run
// starts each enabled reminder with its full interval. Deadlines are wall-clock instants, so a
// paused scheduler freezes the remaining time instead and re-arms on resume.
class ReminderScheduler : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString petInstanceID READ petInstanceID NOTIFY changed)
    Q_PROPERTY(bool paused READ paused WRITE setPaused NOTIFY changed)
    Q_PROPERTY(QString waterText READ waterText NOTIFY changed)
    Q_PROPERTY(QString movementText READ movementText NOTIFY changed)
    Q_PROPERTY(QString pendingKind READ pendingKind NOTIFY changed)

public:
    // Throws std::invalid_argument when petInstanceID is empty. An empty clock means the wall clock.
    ReminderScheduler(const QString &petInstanceID, std::function<qint64()> clock, bool startTimer,
                      QObject *parent = nullptr);
    ~ReminderScheduler() override;

    static int indexOf(const QString &kind);

    void configure(bool waterEnabled, int waterMinutes, bool movementEnabled, int movementMinutes);
    void setPaused(bool paused);
    void schedule(int index, qint64 milliseconds);
    void refresh();
    void setPetInstanceID(const QString &petInstanceID);
    void invalidatePending();

    Q_INVOKABLE void complete(const QString &kind);
    Q_INVOKABLE void snooze(const QString &kind);

    QString petInstanceID() const { return m_petInstanceID; }
    bool paused() const { return m_paused; }
    QString pendingKind() const;
    QString text(int index) const;
    QString waterText() const { return text(0); }
    QString movementText() const { return text(1); }

    // Readers for the owner and for diagnostics; an index other than 0 or 1 reads as empty.
    bool isEnabled(int index) const;
    bool isPending(int index) const;
    int minutes(int index) const;
    qint64 remaining(int index) const;
    qint64 deadline(int index) const;
    QString episodeID(int index) const;
    quint64 episodeGeneration() const { return m_episodeGeneration; }

public slots:
    void tick();

signals:
    void changed();
    void due(const QString &kind);
    void completed(const QString &kind);
    void snoozed(const QString &kind);
    void confirmedEpisode(const QString &kind, const QString &episodeId, const QString &petInstanceID);

private:
    struct Reminder {
        QString episodeID;
        bool enabled = true;
        bool pending = false;
        int minutes = 0;
        qint64 remaining = 0;
        qint64 deadline = 0;
    };

    static bool validIndex(int index) { return index == 0 || index == 1; }
    void checkDue(int index);

    QString m_petInstanceID;
    std::function<qint64()> m_clock;
    QTimer m_timer;
    std::array<Reminder, 2> m_reminders;
    bool m_paused = false;
    quint64 m_episodeGeneration = 0;
};
