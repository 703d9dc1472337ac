#pragma once

#include <QByteArray>
#include <QString>

namespace TamselUpdates {

// The on-disk cache of signed content releases for one device scope.
class ContentUpdateStore {
public:
    // Filled by the resource update controller and moved into each store.
    struct Options {
        QString cacheRoot;       // absolute clean path of this device scope's cache; parent exists
        QString deviceScope;     // 64 lower-case hex characters
        qint32 clientBuild = 0;  // 1..999999999
        qint64 sequenceFloor = 0; // lowest release sequence accepted, above 0

        // The content-release signing key of the product, decoded at each call: 32 bytes.
        QByteArray publicKey() const;
    };

    // What a release opener needs to know of the store that asks: its options and the identifier
    // of this store instance, which every snapshot it opens records.
    struct Context {
        Options options;
        QString instanceID;
    };
};

} // namespace TamselUpdates
