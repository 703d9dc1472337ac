#include "Catalog.h"

namespace PetPlayback {

QRectF Presentation::rect(const QSizeF &itemSize) const
{
    const double w = itemSize.width();
    const double h = itemSize.height();
    return QRectF(w * offsetX, h * (1.0 - offsetY - scale), w * scale, h * scale);
}

QString Atlas::key() const
{
    return file + QLatin1Char(':') + sha256 + QLatin1Char(':') + QString::number(width) + QLatin1Char(':')
        + QString::number(height);
}

int Clip::atlasForFrame(int frame) const
{
    if (frame < 0 || frame >= frameCount)
        return -1;
    for (int i = 0; i < atlases.size(); ++i) {
        const Atlas &a = atlases.at(i);
        if (a.startFrame <= frame && frame < a.startFrame + a.frameCount)
            return i;
    }
    return -1;
}

std::optional<Catalog> Catalog::parse(const QByteArray &, QString *message)
{
    if (message)
        *message = QStringLiteral("Manifest size invalid");
    return std::nullopt;
}

QVariantList Catalog::actions() const { return {}; }

} // namespace PetPlayback
