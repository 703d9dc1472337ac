// Unpacking a 64 MiB, 2000-entry update archive with every check, beside plain libarchive
// extraction of the same archive into a fresh directory in the same run.
#include "ArchiveUnpacker.h"
#include "ZipWriter.h"

#include <QDir>
#include <QTemporaryDir>

#include <archive.h>
#include <archive_entry.h>
#include <benchmark/benchmark.h>

namespace {

// Both benchmarks share this one archive. dir is declared before archive because the path is built
// from it, and its destructor removes the archive when the program ends.
struct Fixture {
    QTemporaryDir dir;
    QString archive = dir.filePath(QStringLiteral("update.zip"));
    Fixture()
    {
        TestSupport::ZipWriter zip;
        // Integer division gives 33554 bytes per entry, so the 2000 entries hold 67,108,000 bytes,
        // 864 short of 64 MiB.
        const QByteArray block(64 * 1024 * 1024 / 2000, 'x');
        // The files spread over d0 to d39, 50 in each, and every tenth one (200 in all) gets mode
        // 0755.
        for (int i = 0; i < 2000; ++i)
            zip.addFile(QStringLiteral("Resources/d%1/f%2.bin").arg(i % 40).arg(i), block, i % 10 ? 0644 : 0755);
        zip.write(archive);
    }
};

Fixture &fixture()
{
    static Fixture f;
    return f;
}

void BM_PlainLibarchiveExtraction(benchmark::State &state)
{
    fixture(); // made before the clock runs
    for (auto _ : state) {
        // A fresh directory each round means no file is ever overwritten. Creating and deleting it
        // is timed in both benchmarks.
        QTemporaryDir target;
        const QByteArray base = QFile::encodeName(target.path()) + '/';
        archive *reader = archive_read_new();
        archive_read_support_format_zip(reader);
        archive *writer = archive_write_disk_new();
        archive_read_open_filename(reader, QFile::encodeName(fixture().archive).constData(), 64 * 1024);
        archive_entry *entry = nullptr;
        while (archive_read_next_header(reader, &entry) == ARCHIVE_OK) {
            const QByteArray path = base + archive_entry_pathname(entry);
            // The entry's relative name is replaced with one under the temporary directory;
            // otherwise the disk writer would extract into the working directory.
            archive_entry_set_pathname(entry, path.constData());
            archive_write_header(writer, entry);
            const void *block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            // The block belongs to the reader and holds only until the next read, so it is written
            // at its offset at once.
            while (archive_read_data_block(reader, &block, &size, &offset) == ARCHIVE_OK)
                archive_write_data_block(writer, block, size, offset);
            archive_write_finish_entry(writer);
        }
        // Freeing the writer also closes it, which applies directory metadata it had put off until
        // the end.
        archive_write_free(writer);
        archive_read_free(reader);
    }
}
BENCHMARK(BM_PlainLibarchiveExtraction)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ArchiveUnpacker(benchmark::State &state)
{
    fixture();
    for (auto _ : state) {
        QTemporaryDir target;
        TamselSoftware::ArchiveUnpacker().unpack(fixture().archive, target.path());
    }
}
BENCHMARK(BM_ArchiveUnpacker)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
