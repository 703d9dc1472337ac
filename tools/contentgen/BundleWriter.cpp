/*
 * Fills a bundle directory and describes its contents in a JSON index. Callers clear the root with
 * reset, write members with add, which also records digests and sizes in m_files, and finish with
 * writeIndex, which serialises that map. An index written before the last add would miss the later
 * members. Failures return false and put a message in the error string, so that pointer must be
 * valid.
 */
#include "BundleWriter.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImageWriter>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

namespace ContentGen {

bool BundleWriter::reset(QString *error)
{
    QDir dir(m_root);
    // Only ever delete what an earlier run wrote: a mistyped output path must not wipe a folder.
    const QStringList ours{QStringLiteral("protected-index.json"), QStringLiteral("H3"),
                           QStringLiteral("OriginalVideo"), QStringLiteral("Rooms")};
    // Hidden and system entries are listed too, so a stray dotfile also stops the removal. A
    // missing root lists nothing and goes on to mkpath.
    const QStringList present = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &entry : present) {
        if (!ours.contains(entry)) {
            *error = QStringLiteral("%1 holds %2, which is not part of a bundle; not replacing it").arg(m_root, entry);
            return false;
        }
    }
    if (dir.exists() && !dir.removeRecursively()) {
        *error = QStringLiteral("cannot remove the old bundle at %1").arg(m_root);
        return false;
    }
    if (!QDir().mkpath(m_root)) {
        *error = QStringLiteral("cannot create %1").arg(m_root);
        return false;
    }
    // The records go only once the new root exists; a failed reset keeps the old ones.
    m_files.clear();
    return true;
}

bool BundleWriter::add(const QString &module, const QString &name, const QByteArray &bytes, QString *error)
{
    const QString dir = m_root + QLatin1Char('/') + module;
    if (!QDir().mkpath(dir)) {
        *error = QStringLiteral("cannot create %1").arg(dir);
        return false;
    }
    QSaveFile file(dir + QLatin1Char('/') + name);
    // QSaveFile writes to a temporary file that commit renames into place, so a failed or short
    // write leaves an earlier file of that name intact.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        *error = QStringLiteral("cannot write %1/%2: %3").arg(module, name, file.errorString());
        return false;
    }
    const QString digest = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    // Recorded only after the commit, so the index cannot name a member whose write failed.
    m_files.insert(module + QLatin1Char('/') + name, {digest, bytes.size()});
    return true;
}

QString BundleWriter::sha256(const QString &module, const QString &name) const
{
    // A member that was not added gives an empty string, not an error.
    return m_files.value(module + QLatin1Char('/') + name).first;
}

QByteArray BundleWriter::indexDocument(const QMap<QString, QPair<QString, qint64>> &files)
{
    QJsonObject entries;
    // The content revision names this exact set of files: a digest over the sorted listing.
    QCryptographicHash revision(QCryptographicHash::Sha256);
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        entries.insert(it.key(), QJsonObject{{QStringLiteral("sha256"), it.value().first},
                                             {QStringLiteral("bytes"), double(it.value().second)}});
        // QMap iterates in key order, so the order of the add calls does not change the revision.
        // Sizes are left out of it.
        revision.addData(it.key().toUtf8() + '\n' + it.value().first.toLatin1() + '\n');
    }
    const QJsonObject index{
        {QStringLiteral("format"), QStringLiteral("pet-tamsel.qt-protected-bundle")},
        {QStringLiteral("schemaVersion"), 1},
        {QStringLiteral("product"), QStringLiteral("pet-tamsel")},
        {QStringLiteral("contentRevision"), QString::fromLatin1(revision.result().toHex())},
        {QStringLiteral("modules"),
         QJsonArray{QStringLiteral("H3"), QStringLiteral("OriginalVideo"), QStringLiteral("Rooms")}},
        {QStringLiteral("files"), entries},
    };
    return QJsonDocument(index).toJson(QJsonDocument::Compact);
}

bool BundleWriter::writeIndex(QString *error)
{
    QSaveFile file(m_root + QStringLiteral("/protected-index.json"));
    const QByteArray bytes = indexDocument(m_files);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        *error = QStringLiteral("cannot write the index: %1").arg(file.errorString());
        return false;
    }
    return true;
}

QByteArray BundleWriter::encodePng(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // libpng's default level: the flat-coloured drawings pack well without the cost of level 9.
    QImageWriter writer(&buffer, "png");
    // An empty array is the only sign of failure.
    if (!writer.write(image))
        return {};
    return bytes;
}

} // namespace ContentGen
