#pragma once

#include "Catalog.h"
#include "DecodedAtlas.h"
#include "PackedPage.h"
#include "ReadResult.h"

#include <QByteArray>
#include <QImage>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QThreadPool>

namespace PetPlayback {

// The one place where decoded atlases of one pet pack of one resource snapshot live. Playback
// instances register, say which atlases they show now and next, and the store reads and decodes
// them one at a time on its single worker thread within a byte budget, evicting the least recently
// used atlas that no instance wants. It also reads action sounds into memory. Every operation,
// signal and completion runs on the GUI thread; a job on the worker works on copies only.
class SharedFrameStore : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kMaxBudget = 536'870'912;
    static constexpr int kMaxInstances = 8;

    // Throws std::invalid_argument on an empty reader, an identity outside 1..256 code units or a
    // budget outside 1..536,870,912 bytes.
    SharedFrameStore(ReaderFunction reader, const QString &contentIdentity, QObject *parent, qint64 budget);
    ~SharedFrameStore() override;

    bool registerInstance(const QString &instance);
    void releaseInstance(const QString &instance);
    // Keeps the first two atlases: the one shown now, then the one needed next.
    void setWanted(const QString &instance, const QList<Atlas> &atlases);
    // A detached copy of one square frame of a resident atlas in premultiplied RGBA, or a null image.
    QImage frame(const Atlas &atlas, int frameIndex, int frameSize);
    // The same frame cut straight into premultiplied ARGB32, the format Qt Quick draws without a
    // conversion: the software renderer blits it, where an RGBA frame would take the general
    // per-span path (spread over worker threads) on every paint. Resident pages are kept packed
    // in that format, so a cut is a copy of the frame's runs. Given `alpha` and `opaqueBounds`,
    // also the frame's Format_Alpha8 alpha and the bounds of what shows, made from the same runs.
    QImage displayFrame(const Atlas &atlas, int frameIndex, int frameSize, QImage *alpha = nullptr,
                        QRect *opaqueBounds = nullptr);
    QString failure(const Atlas &atlas) const;
    void requestAudio(const QString &instance, const QString &fileName, quint64 generation);
    void cancelAudio(const QString &instance);
    void revoke();
    bool isRevoked() const;
    QJsonObject statistics() const;

signals:
    void resourceReady(const QString &key);
    void resourceFailed(const QString &key, const QString &error);
    void audioReady(const QString &instance, qulonglong generation, const QByteArray &bytes, const QString &error);
    void revoked();

private:
    struct Resident {
        PackedPage page;
        qint64 bytes = 0; // charged as the decoded image, whatever the page keeps of it
        quint64 stamp = 0;
    };
    struct DecodedPage {
        PackedPage page;
        qint64 bytes = 0;
        QString error;
    };
    struct AudioRequest {
        QString fileName;
        quint64 generation = 0;
    };
    struct AudioResult {
        QByteArray bytes;
        QString error;
    };

    // The resident page and cell of a frame, or null.
    const PackedPage *residentCell(const Atlas &atlas, int frameIndex, int frameSize, QRect *cell);
    void pump();
    void schedulePump();
    bool makeRoom(qint64 need, const QSet<QString> &wanted);
    qint64 residentBytes() const;
    bool isWanted(const QString &key) const;
    void startAudio(const QString &instance, const AudioRequest &request);
    void startDecode(const Atlas &atlas);
    void finishAudio(const QString &instance, const AudioRequest &request, quint64 generation,
                     const AudioResult &result);
    void finishDecode(const Atlas &atlas, quint64 generation, const DecodedPage &result);

    ReaderFunction m_reader;
    const QString m_contentIdentity;
    const qint64 m_budget;
    QMap<QString, QList<Atlas>> m_wanted;
    QMap<QString, Resident> m_residents;
    QMap<QString, QString> m_failures;
    QMap<QString, AudioRequest> m_audioRequests;
    qint64 m_activeReservation = 0;
    qint64 m_peakResidentBytes = 0;
    qint64 m_peakStoreReservationBytes = 0;
    qint64 m_peakLegacyTransientAllowanceBytes = 0;
    quint64 m_generation = 1;
    quint64 m_useCounter = 0;
    quint64 m_decodes = 0;
    quint64 m_staleResultsDiscarded = 0;
    bool m_busy = false;
    bool m_revoked = false;
    QThreadPool m_pool;
};

} // namespace PetPlayback
