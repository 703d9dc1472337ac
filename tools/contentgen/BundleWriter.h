#pragma once

#include <QByteArray>
#include <QImage>
#include <QMap>
#include <QString>

namespace ContentGen {

// Writes the bundle directory: one folder per module and the index that lists every file with
// its size and SHA-256, compact, so the build can pin the index's own digest.
class BundleWriter {
public:
    explicit BundleWriter(QString root) : m_root(std::move(root)) {}

    // Removes whatever an earlier run left and creates the empty root.
    bool reset(QString *error);

    // Writes module/name and records it for the index.
    bool add(const QString &module, const QString &name, const QByteArray &bytes, QString *error);

    bool writeIndex(QString *error);

    QString sha256(const QString &module, const QString &name) const;

    // PNG bytes of an image, the same for the same pixels.
    static QByteArray encodePng(const QImage &image);

    static QByteArray indexDocument(const QMap<QString, QPair<QString, qint64>> &files);

private:
    QString m_root;
    QMap<QString, QPair<QString, qint64>> m_files; // member name -> (sha256, bytes)
};

} // namespace ContentGen
