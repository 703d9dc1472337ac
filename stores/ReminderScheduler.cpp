/*
 * Counts down two independent intervals, water at index 0 and movement at index 1, on a
 * millisecond clock. schedule() starts a countdown, tick() marks it pending with a fresh episode
 * ID once its deadline has passed, and complete() or snooze() begins the next one. A deadline of 0
 * means that no countdown is running, and remaining then keeps the time left for later. Signal
 * handlers can call back into the object, so code that goes on after a signal rechecks the state
 * it depends on.
 */
#include "ReminderScheduler.h"

#include <QDateTime>
#include <QUuid>

#include <stdexcept>

namespace {

constexpr qint64 minuteMs = 60000;
constexpr qint64 snoozeMs = 5 * minuteMs;
constexpr int minMinutes = 1;
constexpr int maxMinutes = 240;

QString kindName(int index)
{
    return index == 0 ? QStringLiteral("water") : QStringLiteral("movement");
}

QString newEpisodeID()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

bool validMinutes(int minutes)
{
    return minutes >= minMinutes && minutes <= maxMinutes;
}

} // namespace

ReminderScheduler::ReminderScheduler(const QString &petInstanceID, std::function<qint64()> clock,
                                     bool startTimer, QObject *parent)
    : QObject(parent)
    , m_petInstanceID(petInstanceID)
    , m_clock(clock ? std::move(clock) : std::function<qint64()>(&QDateTime::currentMSecsSinceEpoch))
{
    m_reminders[0].minutes = 45;
    // Throwing here means that no scheduler ever exists without a pet; setPetInstanceID() keeps
    // this up by ignoring an empty ID.
    if (m_petInstanceID.isEmpty())
        throw std::invalid_argument("Reminder scheduler requires a pet instance");
    m_reminders[1].minutes = 60;
    for (int i = 0; i < 2; ++i) {
        m_reminders[i].remaining = m_reminders[i].minutes * minuteMs;
        m_reminders[i].deadline = m_clock() + m_reminders[i].remaining;
    }
    m_timer.setInterval(1000);
    connect(&m_timer, &QTimer::timeout, this, &ReminderScheduler::tick);
    if (startTimer)
        m_timer.start();
}

ReminderScheduler::~ReminderScheduler() = default;

// The inverse of kindName(), so the two must agree. Unknown names give -1, which complete() and
// snooze() treat as nothing to do.
int ReminderScheduler::indexOf(const QString &kind)
{
    if (kind == QLatin1String("water"))
        return 0;
    if (kind == QLatin1String("movement"))
        return 1;
    return -1;
}

void ReminderScheduler::schedule(int index, qint64 milliseconds)
{
    if (!validIndex(index))
        return;
    Reminder &r = m_reminders[index];
    r.remaining = milliseconds;
    // While disabled or paused the time is stored without a deadline. setPaused(false) later turns
    // that stored time into a deadline.
    r.deadline = (r.enabled && !m_paused) ? m_clock() + milliseconds : 0;
}

void ReminderScheduler::refresh()
{
    const qint64 now = m_clock();
    for (Reminder &r : m_reminders) {
        // A stopped countdown is skipped, because computing from a deadline of 0 would wipe out
        // its stored time. An overdue one is clamped to 0.
        if (r.deadline != 0)
            r.remaining = qMax<qint64>(r.deadline - now, 0);
    }
}

// Clearing the deadline and setting pending make due() fire once per episode; the reminder then
// waits for an answer, however many ticks follow. All state is set before the signal, so a handler
// may call complete() or snooze() directly.
void ReminderScheduler::checkDue(int index)
{
    Reminder &r = m_reminders[index];
    if (!r.enabled || r.deadline == 0 || r.pending)
        return;
    if (m_clock() < r.deadline)
        return;
    r.deadline = 0;
    r.pending = true;
    r.episodeID = newEpisodeID();
    emit due(kindName(index));
}

void ReminderScheduler::tick()
{
    if (m_paused)
        return;
    refresh();
    checkDue(0);
    // A handler of the water signal may have paused us; a paused scheduler has no deadlines.
    if (!m_paused)
        checkDue(1);
    emit changed();
}

// One value outside 1 to 240 rejects the whole call, including the other reminder's change. A
// reminder whose values differ loses its pending episode and starts again with the full new
// interval.
void ReminderScheduler::configure(bool waterEnabled, int waterMinutes, bool movementEnabled,
                                  int movementMinutes)
{
    if (!validMinutes(waterMinutes) || !validMinutes(movementMinutes))
        return;
    const bool enabled[2] = {waterEnabled, movementEnabled};
    const int minutes[2] = {waterMinutes, movementMinutes};
    bool any = false;
    for (int i = 0; i < 2; ++i) {
        Reminder &r = m_reminders[i];
        // Leaves an unchanged reminder's countdown and pending state as they are.
        if (r.enabled == enabled[i] && r.minutes == minutes[i])
            continue;
        r.enabled = enabled[i];
        r.minutes = minutes[i];
        r.pending = false;
        r.episodeID.clear();
        schedule(i, r.minutes * minuteMs);
        any = true;
    }
    if (any)
        emit changed();
}

void ReminderScheduler::setPaused(bool paused)
{
    if (paused == m_paused)
        return;
    if (paused) {
        const qint64 now = m_clock();
        for (Reminder &r : m_reminders) {
            // Freezes the time left before the deadlines are cleared. With 45 minutes set and 10
            // elapsed, 2,100,000 ms are kept, and resuming an hour later sets the deadline 35
            // minutes ahead.
            if (r.deadline != 0)
                r.remaining = qMax<qint64>(r.deadline - now, 0);
        }
        m_paused = true;
        for (Reminder &r : m_reminders)
            r.deadline = 0;
    } else {
        m_paused = false;
        for (Reminder &r : m_reminders) {
            // A pending reminder gets no deadline, as it is still waiting for complete() or
            // snooze().
            if (r.enabled && !r.pending)
                r.deadline = m_clock() + r.remaining;
        }
    }
    emit changed();
}

// Also accepts a reminder that isn't pending: its interval restarts, but completed() and
// confirmedEpisode() are not emitted.
void ReminderScheduler::complete(const QString &kind)
{
    const int index = indexOf(kind);
    if (index < 0)
        return;
    Reminder &r = m_reminders[index];
    // Copied first, because the lines below clear the episode and the handlers of changed() and
    // completed() may alter the rest.
    const bool wasPending = r.pending;
    const QString episode = r.episodeID;
    const QString pet = m_petInstanceID;
    const quint64 generation = m_episodeGeneration;

    r.episodeID.clear();
    r.pending = false;
    schedule(index, r.minutes * minuteMs);
    emit changed();

    if (wasPending)
        emit completed(kind);
    // A handler of completed() may have switched the pet or dropped every episode; then this
    // episode is no longer ours to confirm.
    if (!episode.isEmpty() && m_petInstanceID == pet && m_episodeGeneration == generation)
        emit confirmedEpisode(kind, episode, m_petInstanceID);
}

void ReminderScheduler::snooze(const QString &kind)
{
    const int index = indexOf(kind);
    if (index < 0 || !m_reminders[index].pending)
        return;
    Reminder &r = m_reminders[index];
    r.pending = false;
    r.episodeID.clear();
    // The next episode comes after 5 minutes instead of the full interval, and gets a new ID when
    // it falls due.
    schedule(index, snoozeMs);
    emit changed();
    emit snoozed(kind);
}

void ReminderScheduler::setPetInstanceID(const QString &petInstanceID)
{
    if (petInstanceID.isEmpty() || petInstanceID == m_petInstanceID)
        return;
    m_petInstanceID = petInstanceID;
    invalidatePending();
}

void ReminderScheduler::invalidatePending()
{
    // Lets a complete() that is still emitting signals see that its episode was dropped, even when
    // the pet ID is unchanged.
    ++m_episodeGeneration;
    for (int i = 0; i < 2; ++i) {
        Reminder &r = m_reminders[i];
        r.pending = false;
        r.episodeID.clear();
        schedule(i, r.minutes * minuteMs);
    }
    emit changed();
}

// Water wins when both are pending. Pausing only hides the answer: the pending flag stays and
// shows again after resuming.
QString ReminderScheduler::pendingKind() const
{
    if (m_paused)
        return {};
    for (int i = 0; i < 2; ++i) {
        if (m_reminders[i].enabled && m_reminders[i].pending)
            return kindName(i);
    }
    return {};
}

QString ReminderScheduler::text(int index) const
{
    if (!validIndex(index))
        return {};
    const Reminder &r = m_reminders[index];
    if (!r.enabled)
        return QStringLiteral("已关闭");
    if (m_paused)
        return QStringLiteral("已暂停");
    if (r.pending)
        return QStringLiteral("该休息啦");
    // Rounds up to whole seconds, so 1 ms still shows 00:01 and 00:00 appears only when nothing is
    // left. With 59,001 ms the sum is 60,000, which gives 1 minute and 60 - 60 = 0 seconds, shown
    // as 01:00.
    const qint64 rounded = r.remaining + 999;
    const qint64 minutes = rounded / minuteMs;
    const qint64 seconds = rounded / 1000 - minutes * 60;
    return QStringLiteral("%1:%2").arg(minutes, 2, 10, QLatin1Char('0')).arg(seconds, 2, 10, QLatin1Char('0'));
}

bool ReminderScheduler::isEnabled(int index) const
{
    return validIndex(index) && m_reminders[index].enabled;
}

bool ReminderScheduler::isPending(int index) const
{
    return validIndex(index) && m_reminders[index].pending;
}

int ReminderScheduler::minutes(int index) const
{
    return validIndex(index) ? m_reminders[index].minutes : 0;
}

// Gives the value last stored by a tick, a pause or a new schedule, not one computed at the time
// of the call.
qint64 ReminderScheduler::remaining(int index) const
{
    return validIndex(index) ? m_reminders[index].remaining : 0;
}

qint64 ReminderScheduler::deadline(int index) const
{
    return validIndex(index) ? m_reminders[index].deadline : 0;
}

QString ReminderScheduler::episodeID(int index) const
{
    return validIndex(index) ? m_reminders[index].episodeID : QString();
}
