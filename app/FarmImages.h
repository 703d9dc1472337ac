#pragma once

#include "FarmResourceSlot.h"

#include <QQuickImageProvider>

#include <memory>

// The QML image provider "farm": answers "image://farm/<generation>/<weather>" from the farm
// resource slot, on whatever thread the QML image loader calls it.
class FarmImages : public QQuickImageProvider {
public:
    explicit FarmImages(std::shared_ptr<FarmResourceSlot> slot);
    ~FarmImages() override;

    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;

private:
    std::shared_ptr<FarmResourceSlot> m_slot;
};
