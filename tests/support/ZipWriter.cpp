/*
 * Builds a whole zip archive in memory from the collected entries, in the order they were added,
 * and can write it to a file. One pass appends each entry's local header, name and data to the
 * output and its directory record to a second buffer, which then follows the entries before the
 * closing record. Names and modes go in unchecked.
 */
#include "ZipWriter.h"

#include <QFile>

namespace TestSupport {

namespace {

// Bitwise CRC-32, lowest bit first. Subtracting the low bit from zero gives a mask of all ones or
// all zeros, which applies the polynomial without a branch. Empty data gives 0.
quint32 crc32(const QByteArray &data)
{
    quint32 crc = 0xffffffffu;
    for (const char c : data) {
        crc ^= quint8(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Low byte first, as zip requires: 0x0800 becomes 00 08.
void put16(QByteArray &out, quint32 v)
{
    out.append(char(v & 0xff));
    out.append(char((v >> 8) & 0xff));
}

void put32(QByteArray &out, quint32 v)
{
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}

} // namespace

QByteArray ZipWriter::bytes() const
{
    QByteArray out;
    QByteArray central;
    for (const Entry &e : m_entries) {
        const QByteArray name = e.name.toUtf8();
        // Taken before the local header is appended, since the directory must point at its start.
        // After a first entry with a one-byte name and three bytes of data, the next offset is 30
        // + 1 + 3 = 34.
        const quint32 offset = quint32(out.size());
        const quint32 crc = crc32(e.data);
        put32(out, 0x04034b50);
        put16(out, 20);
        put16(out, 0x0800); // UTF-8 names
        put16(out, 0);      // stored
        put16(out, 0);
        put16(out, 0x21);   // 1980-01-01
        put32(out, crc);
        put32(out, quint32(e.data.size()));
        put32(out, quint32(e.data.size()));
        put16(out, quint32(name.size()));
        put16(out, 0);
        out.append(name);
        out.append(e.data);

        put32(central, 0x02014b50);
        put16(central, (3u << 8) | 20); // made on Unix: the mode is in the external attributes
        put16(central, 20);
        put16(central, 0x0800);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0x21);
        put32(central, crc);
        put32(central, quint32(e.data.size()));
        put32(central, quint32(e.data.size()));
        put16(central, quint32(name.size()));
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        // The Unix mode fills the upper half: 0100644 is 0x81a4, stored as 0x81a40000.
        put32(central, e.mode << 16);
        put32(central, offset);
        central.append(name);
    }
    const quint32 centralOffset = quint32(out.size());
    out.append(central);
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, quint32(m_entries.size()));
    put16(out, quint32(m_entries.size()));
    put32(out, quint32(central.size()));
    put32(out, centralOffset);
    put16(out, 0);
    return out;
}

bool ZipWriter::write(const QString &path) const
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes()) == bytes().size();
}

} // namespace TestSupport
