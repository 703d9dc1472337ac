/*
 * Holds the current farm snapshot and turns "<generation>/<weather>" ids into decoded pictures. A
 * mutex guards the snapshot pointer and the generation, which change together in setSnapshot.
 * image checks the id against both under the lock, reads and decodes from its own shared reference
 * without it, then locks again and compares before handing the picture out. The changed signal
 * makes QML read the prefix again, and the new number in it leads to fresh requests.
 */
#include "FarmResourceSlot.h"

#include <QBuffer>
#include <QImageReader>
#include <QMutexLocker>
#include <QStringList>

namespace {

const QStringList &weathers()
{
    static const QStringList list{QStringLiteral("sunny"), QStringLiteral("night"), QStringLiteral("cloudy"),
                                  QStringLiteral("rain"),  QStringLiteral("storm"), QStringLiteral("snow")};
    return list;
}

// The size to decode at, or an invalid size for the full picture. A requested dimension of 0
// leaves that side free, so a request by height (or width) alone still scales the picture.
QSize decodeSize(const QSize &requested)
{
    // A request of 0x724 gives the box 1086x724 and so 543x724. Larger requests are capped at the
    // full size, so a picture is never scaled up.
    const QSize full(FarmResourceSlot::kRoomWidth, FarmResourceSlot::kRoomHeight);
    if (requested.width() < 0 || requested.height() < 0)
        return {};
    if (requested.width() == 0 && requested.height() == 0)
        return {};
    const QSize box(requested.width() > 0 ? qMin(requested.width(), full.width()) : full.width(),
                    requested.height() > 0 ? qMin(requested.height(), full.height()) : full.height());
    const QSize scaled = full.scaled(box, Qt::KeepAspectRatio);
    // Rounding can bring a side to 0: a requested height of 1 gives width 0, which is raised to 1.
    return QSize(qMax(1, scaled.width()), qMax(1, scaled.height()));
}

} // namespace

FarmResourceSlot::FarmResourceSlot(QObject *parent)
    : QObject(parent)
{
}

FarmResourceSlot::~FarmResourceSlot() = default;

void FarmResourceSlot::setSnapshot(std::shared_ptr<TamselResources::ResourceSnapshot> next)
{
    {
        QMutexLocker lock(&m_mutex);
        const bool nextValid = next && next->valid();
        if (m_snapshot && m_snapshot->valid() && nextValid && m_snapshot->identity() == next->identity())
            return;
        if (!m_snapshot && !next)
            return;
        if (m_snapshot)
            m_snapshot->revoke();
        m_snapshot = nextValid ? std::move(next) : nullptr;
        // An invalid next is stored as null yet still counts as a change, so ids with the old
        // number stop matching.
        ++m_generation;
    }
    // Emitted after the lock is released: a directly connected slot that reads imagePrefix takes
    // the same non-recursive mutex and would deadlock otherwise.
    emit changed();
}

QString FarmResourceSlot::imagePrefix() const
{
    QMutexLocker lock(&m_mutex);
    if (!m_snapshot || !m_snapshot->valid())
        return {};
    return QStringLiteral("image://farm/%1/").arg(m_generation);
}

quint64 FarmResourceSlot::generation() const
{
    QMutexLocker lock(&m_mutex);
    return m_generation;
}

QImage FarmResourceSlot::image(const QString &id, QSize *size, const QSize &requestedSize) const
{
    if (size)
        *size = QSize(-1, -1);
    const QStringList parts = id.split(QLatin1Char('/'), Qt::KeepEmptyParts);
    // The weather becomes part of a file name below, so only the six listed words pass. Empty
    // parts are kept, so "3/rain/" has three parts and is refused.
    if (parts.size() != 2 || !weathers().contains(parts.at(1)))
        return {};
    const QString weather = parts.at(1);

    std::shared_ptr<TamselResources::ResourceSnapshot> snapshot;
    quint64 generation = 0;
    {
        QMutexLocker lock(&m_mutex);
        if (parts.at(0) != QString::number(m_generation) || !m_snapshot || !m_snapshot->valid())
            return {};
        generation = m_generation;
        snapshot = m_snapshot;
    }

    // Reading and decoding run without the lock: a replacement meanwhile is caught below.
    const PetPlayback::ReadResult read =
        snapshot->read(QStringLiteral("Rooms"), QStringLiteral("farm-%1.png").arg(weather), kRoomMaxBytes);
    if (!read.ok())
        return {};
    QBuffer buffer;
    buffer.setData(read.bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return {};
    QImageReader reader(&buffer, "png");
    // The size comes from the PNG header, so a picture of other dimensions is refused before its
    // pixels are decoded.
    if (reader.size() != QSize(kRoomWidth, kRoomHeight))
        return {};
    const QSize target = decodeSize(requestedSize);
    if (target.isValid())
        reader.setScaledSize(target);
    const QImage decoded = reader.read();
    if (decoded.isNull())
        return {};

    QMutexLocker lock(&m_mutex);
    if (m_generation != generation || m_snapshot != snapshot || !snapshot->valid())
        return {};
    // Reports the full picture size even when the decoded image is smaller, and only on success;
    // each earlier return leaves (-1, -1).
    if (size)
        *size = QSize(kRoomWidth, kRoomHeight);
    return decoded;
}
