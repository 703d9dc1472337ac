/*
 * Hands out frames and audio bytes to registered instances while a single worker thread reads and
 * decodes one resource at a time. Instances say what they need through setWanted and requestAudio;
 * pump then picks one job, evicts old pages to fit the budget and starts it. When the job ends,
 * its finish handler runs back on the store's thread, files or discards the result, signals it and
 * pumps again. m_busy is the gate between these steps, and jobs work on copies, so the maps need
 * no lock. Cutting a frame never starts a load: a page that is not resident gives a null image.
 * revoke ends all of this for good.
 */
#include "SharedFrameStore.h"

#include <QFutureWatcher>
#include <QRegularExpression>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>

#include <stdexcept>

namespace PetPlayback {

namespace {

// 32 MiB, used three ways that must agree: the room cleared before a read, the limit passed to the
// reader and the check on what came back.
constexpr qint64 kAudioInputBytes = 33'554'432;
constexpr qint64 kDecodeInputBytes = 33'554'432;
constexpr qsizetype kMaxIdentityLength = 256;
constexpr qsizetype kMaxInstanceIdLength = 256;
constexpr int kMaxFrameSize = 512;

qint64 pixels(const Atlas &atlas)
{
    // Widened before multiplying, because a product such as 65536 x 65536 does not fit in a 32-bit
    // int.
    return qint64(atlas.width) * qint64(atlas.height);
}

// What a decode is charged: the decoded image, its conversion and the compressed input.
qint64 decodeCharge(const Atlas &atlas)
{
    // Four bytes a pixel for the decoded image and four for its conversion. A 2048 x 2048 atlas
    // has 4,194,304 pixels, so it is charged 32 MiB plus the 32 MiB input, 64 MiB in all.
    return pixels(atlas) * 8 + kDecodeInputBytes;
}

// Pages get room for the whole charge; a whole (legacy) atlas only for its resident image.
qint64 decodeRoom(const Atlas &atlas)
{
    // For a 2048 x 2048 atlas this asks for 64 MiB when paged but 16 MiB when whole. startDecode
    // still reserves the full charge and reports the 48 MiB difference as the legacy transient
    // allowance.
    return atlas.paged ? decodeCharge(atlas) : pixels(atlas) * 4;
}

} // namespace

SharedFrameStore::SharedFrameStore(ReaderFunction reader, const QString &contentIdentity, QObject *parent,
                                   qint64 budget)
    : QObject(parent)
    , m_reader(std::move(reader))
    , m_contentIdentity(contentIdentity)
    , m_budget(budget)
{
    // Tests m_reader and not the parameter, which has already been moved from by the time the body
    // runs.
    if (!m_reader || contentIdentity.isEmpty() || contentIdentity.size() > kMaxIdentityLength || budget < 1
        || budget > kMaxBudget)
        throw std::invalid_argument("Verified reader, content identity and finite budget required");
    m_pool.setMaxThreadCount(1);
    // The worker waits for the next page instead of ending after a second idle: a playing loop
    // asks for a page every few hundred milliseconds, and a thread per page costs more than one
    // parked thread. It ends with the store.
    m_pool.setExpiryTimeout(-1);
}

SharedFrameStore::~SharedFrameStore()
{
    // Revoking first drops the store's state and tells listeners while the object is still whole.
    // The wait after it blocks until a job already on the worker has ended.
    revoke();
    // A running job holds only copies; its watcher dies with this object and its result is lost.
    m_pool.waitForDone();
}

bool SharedFrameStore::registerInstance(const QString &instance)
{
    // The trim only rejects blank names; the name is stored as given, so names that differ in
    // outer spaces are different instances.
    if (m_revoked || instance.trimmed().isEmpty() || instance.size() > kMaxInstanceIdLength
        || m_wanted.contains(instance) || m_wanted.size() >= kMaxInstances)
        return false;
    // The empty list is what marks an instance as known: setWanted, requestAudio and finishAudio
    // all look for this key.
    m_wanted.insert(instance, {});
    return true;
}

void SharedFrameStore::releaseInstance(const QString &instance)
{
    // A job already running for the instance is not stopped; its result is judged when it
    // finishes. Pages stay as an evictable cache while other instances remain, and go at once with
    // the last one.
    m_wanted.remove(instance);
    m_audioRequests.remove(instance);
    if (m_wanted.isEmpty())
        m_residents.clear();
    // The released instance may have been the one whose missing first atlas held back another's
    // audio, so the queue is looked at again.
    pump();
}

void SharedFrameStore::setWanted(const QString &instance, const QList<Atlas> &atlases)
{
    if (m_revoked || !m_wanted.contains(instance))
        return;
    // The current atlas and the next one; pump looks at these two slots, and both are protected
    // from eviction.
    QList<Atlas> next = atlases.mid(0, 2);
    QList<Atlas> &current = m_wanted[instance];
    // The playback tick repeats its list every 8 ms; only a change can give the pump new work (a
    // finished job pumps by itself).
    if (current == next)
        return;
    current = std::move(next);
    pump();
}

// Finds the page and the cell of a frame, or returns null. The pointer leads into m_residents, so
// it must be used before that map changes.
const PackedPage *SharedFrameStore::residentCell(const Atlas &atlas, int frameIndex, int frameSize, QRect *cell)
{
    if (m_revoked || frameSize < 1 || frameSize > kMaxFrameSize || atlas.columns < 1)
        return nullptr;
    if (frameIndex < atlas.startFrame || frameIndex >= atlas.startFrame + atlas.frameCount)
        return nullptr;
    const auto it = m_residents.find(atlas.key());
    if (it == m_residents.end())
        return nullptr;
    // With startFrame 16, 4 columns and 128-pixel frames, frame 22 is local 6: column 2, row 1, so
    // the cell starts at (256, 128).
    const int local = frameIndex - atlas.startFrame;
    *cell = QRect((local % atlas.columns) * frameSize, (local / atlas.columns) * frameSize, frameSize, frameSize);
    // A page smaller than its catalog entry claims counts as a miss for the cells beyond its edge,
    // so no partial frame is cut.
    if (!it->page.rect().contains(*cell))
        return nullptr;
    // Marks the page as most recently used; makeRoom evicts the lowest stamp first.
    it->stamp = ++m_useCounter;
    return &it->page;
}

QImage SharedFrameStore::frame(const Atlas &atlas, int frameIndex, int frameSize)
{
    return displayFrame(atlas, frameIndex, frameSize).convertToFormat(QImage::Format_RGBA8888_Premultiplied);
}

QImage SharedFrameStore::displayFrame(const Atlas &atlas, int frameIndex, int frameSize, QImage *alpha,
                                      QRect *opaqueBounds)
{
    QRect cell;
    if (const PackedPage *page = residentCell(atlas, frameIndex, frameSize, &cell))
        return page->cut(cell, alpha, opaqueBounds);
    // Cleared on a miss so that a caller reusing its variables does not pair an earlier frame's
    // alpha or bounds with a null image.
    if (alpha)
        *alpha = QImage();
    if (opaqueBounds)
        *opaqueBounds = QRect();
    return QImage();
}

QString SharedFrameStore::failure(const Atlas &atlas) const
{
    // Asked every playback tick: no key is built while nothing has failed.
    if (m_failures.isEmpty())
        return {};
    // An empty text means no failure is recorded for this atlas.
    return m_failures.value(atlas.key());
}

void SharedFrameStore::requestAudio(const QString &instance, const QString &fileName, quint64 generation)
{
    if (m_revoked || !m_wanted.contains(instance))
        return;
    // The whole name must match, so there is no room for a directory separator or a leading dot:
    // "Meow_1.WAV" passes, "a/b.wav" and ".wav" do not.
    static const QRegularExpression audioName(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9][A-Za-z0-9_.-]*\\.(m4a|wav|caf|aiff)")),
        QRegularExpression::CaseInsensitiveOption);
    if (!audioName.match(fileName).hasMatch()) {
        // Emitted from inside this call, so a directly connected slot runs before requestAudio
        // returns.
        emit audioReady(instance, generation, QByteArray(), QStringLiteral("Audio basename invalid"));
        return;
    }
    // Replaces a request of the same instance that is still waiting. The generation is the
    // caller's own number, handed back unchanged in audioReady; it is unrelated to m_generation.
    m_audioRequests.insert(instance, AudioRequest{fileName, generation});
    pump();
}

void SharedFrameStore::cancelAudio(const QString &instance)
{
    // Reaches a waiting request only. A read that has started still ends in audioReady, and the
    // receiver must recognise it by its generation.
    m_audioRequests.remove(instance);
}

void SharedFrameStore::revoke()
{
    if (m_revoked)
        return;
    m_revoked = true;
    // Makes the result of a job still running stale, since the job carries the number it started
    // with.
    ++m_generation;
    m_wanted.clear();
    m_audioRequests.clear();
    m_residents.clear();
    m_failures.clear();
    m_reader = {};
    // Last, so listeners find the store already emptied. The early return above keeps the
    // destructor from signalling a second time.
    emit revoked();
}

bool SharedFrameStore::isRevoked() const
{
    return m_revoked;
}

QJsonObject SharedFrameStore::statistics() const
{
    return QJsonObject{
        {QStringLiteral("schema"), QStringLiteral("pet-frame-store/v1")},
        {QStringLiteral("contentIdentity"), m_contentIdentity},
        {QStringLiteral("instances"), m_wanted.size()},
        {QStringLiteral("entries"), m_residents.size()},
        {QStringLiteral("residentBytes"), double(residentBytes())},
        {QStringLiteral("residentBudgetBytes"), double(m_budget)},
        {QStringLiteral("activeReservationBytes"), double(m_activeReservation)},
        {QStringLiteral("peakResidentBytes"), double(m_peakResidentBytes)},
        {QStringLiteral("peakStoreReservationBytes"), double(m_peakStoreReservationBytes)},
        {QStringLiteral("peakLegacyTransientAllowanceBytes"), double(m_peakLegacyTransientAllowanceBytes)},
        {QStringLiteral("decodes"), double(m_decodes)},
        {QStringLiteral("staleResultsDiscarded"), double(m_staleResultsDiscarded)},
        {QStringLiteral("decodeWorkers"), 1},
        {QStringLiteral("revoked"), m_revoked},
        {QStringLiteral("accounting"),
         QStringLiteral("Counts CPU-side decoded atlas residency and this store's decode reservations only; the "
                        "content provider's own buffers, per-instance detached frames and audio, GPU memory and Qt "
                        "backing stores come in addition.")},
    };
}

qint64 SharedFrameStore::residentBytes() const
{
    // Adds up the decoded image sizes recorded by finishDecode, not the sizes of the packed pages.
    qint64 total = 0;
    for (const Resident &resident : m_residents)
        total += resident.bytes;
    return total;
}

bool SharedFrameStore::isWanted(const QString &key) const
{
    for (const QList<Atlas> &list : m_wanted) {
        for (const Atlas &atlas : list) {
            if (atlas.key() == key)
                return true;
        }
    }
    return false;
}

void SharedFrameStore::schedulePump()
{
    // Queued because pump itself calls this after refusing a job: going through the event loop
    // avoids recursion when several jobs are refused in a row.
    QMetaObject::invokeMethod(this, &SharedFrameStore::pump, Qt::QueuedConnection);
}

// Evicts unwanted pages, least recently used first, until the need fits. With a budget of 100,
// pages of 40 and 30 and a need of 50, dropping the 30 leaves 90 and is enough. On false, the
// pages already evicted stay gone.
bool SharedFrameStore::makeRoom(qint64 need, const QSet<QString> &wanted)
{
    while (residentBytes() + need > m_budget) {
        auto victim = m_residents.end();
        for (auto it = m_residents.begin(); it != m_residents.end(); ++it) {
            if (!wanted.contains(it.key()) && (victim == m_residents.end() || it->stamp < victim->stamp))
                victim = it;
        }
        if (victim == m_residents.end())
            return false;
        m_residents.erase(victim);
    }
    return true;
}

void SharedFrameStore::pump()
{
    if (m_busy || m_revoked)
        return;

    // Every instance's current atlas first, in instance order, then every instance's next atlas.
    QList<Atlas> candidates;
    QSet<QString> wanted;
    // If one instance wants p1 then p2 and the next wants p2 then p3, the order is p1, p2, p3: p2
    // moves up as somebody's current atlas and is listed once.
    for (int slot = 0; slot < 2; ++slot) {
        for (const QList<Atlas> &list : std::as_const(m_wanted)) {
            if (list.size() <= slot)
                continue;
            const QString key = list.at(slot).key();
            if (wanted.contains(key))
                continue;
            wanted.insert(key);
            candidates.append(list.at(slot));
        }
    }
    const auto missing = [this](const QString &key) {
        // A failed atlas does not count as missing, so it is neither decoded again nor able to
        // hold up audio.
        return !m_residents.contains(key) && !m_failures.contains(key);
    };
    const Atlas *decodeCandidate = nullptr;
    for (const Atlas &atlas : std::as_const(candidates)) {
        if (missing(atlas.key())) {
            decodeCandidate = &atlas;
            break;
        }
    }
    // Audio waits while any instance, not just the one asking, lacks its current atlas; it goes
    // ahead of atlases that are merely next.
    bool firstAtlasWait = false;
    for (const QList<Atlas> &list : std::as_const(m_wanted)) {
        if (!list.isEmpty() && missing(list.first().key()))
            firstAtlasWait = true;
    }

    if (!m_audioRequests.isEmpty() && !firstAtlasWait) {
        const QString instance = m_audioRequests.firstKey();
        // Taken out before any signal, so a slot that asks for audio again leaves a fresh request
        // in place.
        const AudioRequest request = m_audioRequests.take(instance);
        if (!makeRoom(kAudioInputBytes, wanted)) {
            emit audioReady(instance, request.generation, QByteArray(),
                            QStringLiteral("Scene audio input budget exceeded"));
            schedulePump();
            return;
        }
        startAudio(instance, request);
        return;
    }
    if (!decodeCandidate)
        return;
    const Atlas atlas = *decodeCandidate;
    if (!makeRoom(decodeRoom(atlas), wanted)) {
        const QString key = atlas.key();
        const QString error = QStringLiteral("Scene decode budget exceeded");
        // Recorded before the signal so a slot calling failure() already sees it. The entry lasts
        // until revoke, even if room is freed later.
        m_failures.insert(key, error);
        emit resourceFailed(key, error);
        schedulePump();
        return;
    }
    startDecode(atlas);
}

void SharedFrameStore::startAudio(const QString &instance, const AudioRequest &request)
{
    m_busy = true;
    m_activeReservation = kAudioInputBytes;
    m_peakStoreReservationBytes = qMax(m_peakStoreReservationBytes, residentBytes() + m_activeReservation);
    const quint64 generation = m_generation;
    auto *watcher = new QFutureWatcher<AudioResult>(this);
    // Connected before setFuture so that a job ending at once is not missed.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, instance, request, generation] {
        const AudioResult result = watcher->result();
        watcher->deleteLater();
        finishAudio(instance, request, generation, result);
    });
    watcher->setFuture(QtConcurrent::run(&m_pool, [reader = m_reader, fileName = request.fileName] {
        AudioResult result;
        // An exception let through here would be thrown again by watcher->result() on the store's
        // thread, and finishAudio would not run to clear m_busy.
        try {
            ReadResult read = reader(fileName, kAudioInputBytes);
            result.bytes = std::move(read.bytes);
            result.error = std::move(read.error);
        } catch (...) {
            result.error = QStringLiteral("Audio resource read failed");
        }
        // An empty read without an error becomes an error, so audioReady delivers either bytes or
        // a reason, not both and not neither.
        if (result.error.isEmpty() && (result.bytes.isEmpty() || result.bytes.size() > kAudioInputBytes))
            result.error = QStringLiteral("Audio read size invalid");
        if (!result.error.isEmpty())
            result.bytes.clear();
        return result;
    }));
}

void SharedFrameStore::startDecode(const Atlas &atlas)
{
    m_busy = true;
    ++m_decodes;
    m_activeReservation = decodeCharge(atlas);
    m_peakStoreReservationBytes = qMax(m_peakStoreReservationBytes, residentBytes() + m_activeReservation);
    if (!atlas.paged) {
        m_peakLegacyTransientAllowanceBytes =
            qMax(m_peakLegacyTransientAllowanceBytes, m_activeReservation - pixels(atlas) * 4);
    }
    const quint64 generation = m_generation;
    auto *watcher = new QFutureWatcher<DecodedPage>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, atlas, generation] {
        const DecodedPage result = watcher->result();
        watcher->deleteLater();
        finishDecode(atlas, generation, result);
    });
    // Packed on the worker: the decoded image is let go before the page reaches the store.
    watcher->setFuture(QtConcurrent::run(&m_pool, [reader = m_reader, atlas] {
        DecodedAtlas decoded = decodeAtlas(atlas, reader, QImage::Format_ARGB32_Premultiplied);
        DecodedPage result;
        result.error = std::move(decoded.error);
        // A null image without an error text leaves the page null, which finishDecode turns into a
        // failure.
        if (result.error.isEmpty() && !decoded.image.isNull()) {
            result.bytes = decoded.image.sizeInBytes();
            result.page = PackedPage(decoded.image);
        }
        return result;
    }));
}

void SharedFrameStore::finishAudio(const QString &instance, const AudioRequest &request, quint64 generation,
                                   const AudioResult &result)
{
    // Cleared before the signal, so a slot that requests something may start the next job straight
    // away; the pump at the end then returns at its busy check.
    m_busy = false;
    m_activeReservation = 0;
    if (m_revoked || generation != m_generation || !m_wanted.contains(instance)) {
        ++m_staleResultsDiscarded;
    } else {
        emit audioReady(instance, request.generation, result.bytes, result.error);
    }
    pump();
}

void SharedFrameStore::finishDecode(const Atlas &atlas, quint64 generation, const DecodedPage &result)
{
    m_busy = false;
    m_activeReservation = 0;
    const QString key = atlas.key();
    // A page nobody wants any more is dropped, not cached, and an error for it is not recorded, so
    // wanting it again starts a new decode.
    if (m_revoked || generation != m_generation || !isWanted(key)) {
        ++m_staleResultsDiscarded;
    } else if (!result.error.isEmpty() || result.page.isNull()) {
        const QString error = result.error.isEmpty() ? QStringLiteral("PNG decode failed") : result.error;
        m_failures.insert(key, error);
        emit resourceFailed(key, error);
    } else {
        // The fresh stamp keeps a new page from being the first one evicted.
        m_residents.insert(key, Resident{result.page, result.bytes, ++m_useCounter});
        m_peakResidentBytes = qMax(m_peakResidentBytes, residentBytes());
        emit resourceReady(key);
    }
    pump();
}

} // namespace PetPlayback
