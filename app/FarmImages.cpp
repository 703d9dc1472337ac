/*
 * Passes each QML image request to the shared slot, which checks the id and decodes; with no slot
 * the answer is a null image and size (-1, -1).
 */
#include "FarmImages.h"

FarmImages::FarmImages(std::shared_ptr<FarmResourceSlot> slot)
    : QQuickImageProvider(QQuickImageProvider::Image)
    , m_slot(std::move(slot))
{
}

FarmImages::~FarmImages() = default;

QImage FarmImages::requestImage(const QString &id, QSize *size, const QSize &requestedSize)
{
    if (!m_slot) {
        if (size)
            *size = QSize(-1, -1);
        return {};
    }
    return m_slot->image(id, size, requestedSize);
}
