#include "ClipboardHistory.h"

#include <QUuid>
#include <QVariantMap>

namespace {

const QString kId = QStringLiteral("id");
const QString kText = QStringLiteral("text");
const QString kCapturedAt = QStringLiteral("capturedAt");

// 1 to 16000 units, not only white space, no U+0000.
bool recordable(const QString &text)
{
    if (text.isEmpty() || text.size() > ClipboardHistory::MaximumTextLength || text.contains(QChar(u'\0')))
        return false;
    for (const QChar c : text) {
        if (!c.isSpace())
            return true;
    }
    return false;
}

} // namespace

ClipboardHistory::ClipboardHistory(std::unique_ptr<ClipboardBackend> backend, bool pollingAllowed, QObject *parent,
                                   Clock clock)
    : QObject(parent)
    , m_backend(std::move(backend))
    , m_clock(std::move(clock))
    , m_pollingAllowed(pollingAllowed)
{
    m_timer.setInterval(PollIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &ClipboardHistory::poll);
}

ClipboardHistory::~ClipboardHistory() = default;

void ClipboardHistory::updateTimer()
{
    if (recording() && m_pollingAllowed)
        m_timer.start();
    else
        m_timer.stop();
}

void ClipboardHistory::baseline()
{
    m_baseline = m_backend ? m_backend->changeCount() : std::nullopt;
}

void ClipboardHistory::setEnabled(bool enabled)
{
    if (!m_live || enabled == m_enabled)
        return;
    ++m_generation;
    m_enabled = enabled;
    m_paused = false;
    m_message.clear();
    if (enabled) {
        baseline(); // what the clipboard holds now is never recorded
    } else {
        m_baseline.reset();
        m_entries.clear();
    }
    updateTimer();
    emit changed();
}

void ClipboardHistory::setPaused(bool paused)
{
    if (!m_live || !m_enabled || paused == m_paused)
        return;
    ++m_generation;
    m_paused = paused;
    m_message.clear();
    if (paused)
        m_baseline.reset();
    else
        baseline(); // what was copied during the pause is never recorded
    updateTimer();
    emit changed();
}

// The idle path (counter unchanged) reads one number and touches neither the clipboard nor the
// heap. Every backend call may run for a while (X11 round trips), and another program's text may
// arrive only later, so after each the history makes sure nothing switched it off, paused,
// cleared or ended it meanwhile. While a text is on its way the polls wait for it.
void ClipboardHistory::poll()
{
    if (!recording() || !m_backend || m_awaitingRead)
        return;
    const quint64 generation = m_generation;
    const std::optional<qint64> count = m_backend->changeCount();
    if (!stillRecording(generation))
        return;
    if (!count) {
        m_baseline.reset();
        return;
    }
    const bool moved = m_baseline && *m_baseline != *count;
    m_baseline = count; // a change is examined once, whatever comes of it
    if (!moved)
        return;

    const quint64 serial = ++m_readSerial;
    m_backend->readTextAsync(*count, MaximumTextLength, [this, serial, generation, count](ClipboardRead read) {
        m_answeredRead = serial;
        m_awaitingRead = false;
        finishRead(generation, count, read);
    });
    // Only a read still unanswered holds the polls back, not one that answered at once.
    m_awaitingRead = m_answeredRead != serial;
}

void ClipboardHistory::finishRead(quint64 generation, std::optional<qint64> count, const ClipboardRead &read)
{
    if (!stillRecording(generation) || read.status != ClipboardRead::Read)
        return;
    const std::optional<qint64> after = m_backend->changeCount();
    if (!stillRecording(generation) || after != count)
        return;
    if (!recordable(read.text))
        return;
    record(read.text);
    emit changed();
}

void ClipboardHistory::record(const QString &text)
{
    QString id;
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        const QVariantMap entry = m_entries.at(i).toMap();
        if (entry.value(kText).toString() == text) {
            id = entry.value(kId).toString();
            m_entries.removeAt(i);
            break;
        }
    }
    if (id.isEmpty())
        id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QDateTime now = m_clock ? m_clock() : QDateTime::currentDateTimeUtc();
    m_entries.prepend(QVariantMap { { kId, id }, { kText, text }, { kCapturedAt, now.toUTC().toString(Qt::ISODate) } });
    while (m_entries.size() > MaximumEntries)
        m_entries.removeLast();
}

bool ClipboardHistory::copy(const QString &id)
{
    if (!m_live || !m_enabled || !m_backend)
        return false;
    QString text;
    bool found = false;
    for (const QVariant &value : std::as_const(m_entries)) {
        const QVariantMap entry = value.toMap();
        if (entry.value(kId).toString() == id) {
            text = entry.value(kText).toString();
            found = true;
            break;
        }
    }
    if (!found)
        return false;

    const quint64 generation = m_generation;
    const auto unchanged = [this, generation] { return generation == m_generation && m_live && m_enabled; };
    const bool written = m_backend->writeText(text);
    if (!unchanged())
        return false;
    // Our own write moved the counter: the poll must not take the text back as a new copy.
    const std::optional<qint64> count = m_backend->changeCount();
    if (!unchanged())
        return false;
    m_baseline = count;
    m_message = written ? QStringLiteral("已复制") : QStringLiteral("复制失败，请稍后重试。");
    emit changed();
    return written;
}

void ClipboardHistory::remove(const QString &id)
{
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        if (m_entries.at(i).toMap().value(kId).toString() == id) {
            m_entries.removeAt(i);
            m_message.clear();
            emit changed();
            return;
        }
    }
}

void ClipboardHistory::clear()
{
    ++m_generation;
    m_entries.clear();
    m_message.clear();
    emit changed();
}

void ClipboardHistory::invalidate()
{
    ++m_generation;
    m_live = false;
    m_enabled = false;
    m_paused = false;
    m_baseline.reset();
    m_entries.clear();
    m_message.clear();
    m_timer.stop();
    emit changed();
}
