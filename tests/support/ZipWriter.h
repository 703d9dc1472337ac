#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace TestSupport {

// Writes stored (uncompressed) zip archives entry by entry, with any name and any Unix mode,
// including the ones a safe unpacker must refuse: links, devices, absolute or ".." names.
class ZipWriter {
public:
    struct Entry {
        QString name;
        QByteArray data;
        quint32 mode; // st_mode with its type bits, e.g. 0100644 or 040755
    };

    void addFile(const QString &name, const QByteArray &data, quint32 permissions = 0644)
    {
        m_entries.append({ name, data, 0100000 | permissions });
    }
    void addDirectory(const QString &name) { m_entries.append({ name, {}, 040755 }); }
    void addSymlink(const QString &name, const QByteArray &target) { m_entries.append({ name, target, 0120777 }); }
    void addSpecial(const QString &name, quint32 mode) { m_entries.append({ name, {}, mode }); }

    QByteArray bytes() const;
    bool write(const QString &path) const;

private:
    QList<Entry> m_entries;
};

} // namespace TestSupport
