#pragma once

#include <QByteArray>
#include <QString>

namespace TamselResources {

// The constants that tie the content layer to this product, fixed when the application is built.
class ProductIdentity {
public:
    static const ProductIdentity &compiled();

    QString product() const;
    QString storageNamespace() const;
    QString downloadOrigin() const; // application updates
    QString contentOrigin() const;  // the content service; never the download origin
    QByteArray contentKey() const;  // 32 raw bytes of the Ed25519 key that signs content releases
    QByteArray softwareKey() const; // 32 raw bytes of the Ed25519 key that signs application updates
    QByteArray bundledIndexSHA256() const; // 64 lower-case hex characters of the shipped index
    bool fixtureBuild() const; // true only in a build with the test-only service seams

private:
    ProductIdentity() = default;
};

} // namespace TamselResources
