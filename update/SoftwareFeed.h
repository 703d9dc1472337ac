#pragma once

#include "UpdateItem.h"

#include <QByteArray>
#include <QList>

#include <functional>

namespace TamselSoftware {

// The signed update feed: strict JSON {"payload", "signature"}, both canonical Base64, with an
// Ed25519 signature over the payload bytes. The payload is exactly {"format":
// "pet-tamsel.software-feed", "schemaVersion": 1, "items": [...]}, at most 32 items, each exactly
// {"version", "build", "minimumClientBuild", "informationOnly", "archive", "notes"}, where archive
// is null or exactly {"url", "length", "signature"}.
class SoftwareFeed {
public:
    static constexpr qint64 MaxBytes = 1 << 20;
    static constexpr int MaxItems = 32;
    static constexpr qint64 MaxArchiveBytes = qint64(512) << 20;

    using Verifier = std::function<bool(const QByteArray &key, const QByteArray &message, const QByteArray &signature)>;

    // Throws std::runtime_error with an English reason for a feed that breaks the format. A feed
    // whose signature does not verify still parses, with every item's signing status "failed".
    static SoftwareFeed read(const QByteArray &bytes, const QByteArray &publicKey, const Verifier &verify);

    // The item to offer: the highest build above clientBuild whose minimum client build is at most
    // clientBuild; none when there is no such item.
    ItemPtr offered(qint64 clientBuild) const;

    bool verified = false;
    QList<ItemPtr> items;
};

// Canonical standard Base64 (padding required, nothing else) to bytes; false when not canonical.
bool decodeCanonicalBase64(const QString &text, QByteArray *bytes);

} // namespace TamselSoftware
