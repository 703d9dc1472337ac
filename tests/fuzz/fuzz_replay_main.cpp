// Runs a fuzz target over every file of the directories (or files) named on the command line,
// so the seeds and every input a fuzzing run kept stay tested by the normal suite. With
// "--mutations N" first, each input is also run in N deterministic variants (bytes flipped,
// cut, repeated or replaced by JSON punctuation), a bounded stand-in for fuzzing in CI.
#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <cstddef>
#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);

namespace {

void run(const QByteArray &bytes)
{
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t *>(bytes.constData()), std::size_t(bytes.size()));
}

// A fixed-seed generator, so a failing variant is found again by the same command.
struct Lcg {
    std::uint64_t state;
    std::uint32_t next(std::uint32_t bound)
    {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return bound ? std::uint32_t((state >> 33) % bound) : 0;
    }
};

QByteArray mutate(const QByteArray &input, Lcg &random)
{
    static const char *const tokens[] = {"{", "}", "[", "]", ",", ":", "\"", "\\", "null", "1e999", "-0",
                                         "\\u0000", "\\ud800", "{}", "[]", "\xef\xbb\xbf", "\x80"};
    QByteArray out = input;
    const int edits = 1 + int(random.next(4));
    for (int e = 0; e < edits && !out.isEmpty(); ++e) {
        const qsizetype at = qsizetype(random.next(std::uint32_t(out.size())));
        switch (random.next(5)) {
        case 0:
            out[at] = char(out[at] ^ char(1u << random.next(8)));
            break;
        case 1:
            out.truncate(at);
            break;
        case 2:
            out.insert(at, out.mid(at, qsizetype(random.next(64))));
            break;
        case 3:
            out.remove(at, qsizetype(1 + random.next(16)));
            break;
        default:
            out.insert(at, tokens[random.next(sizeof(tokens) / sizeof(tokens[0]))]);
            break;
        }
    }
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    int replayed = 0;
    int mutations = 0;
    int first = 1;
    if (argc > 2 && QByteArray(argv[1]) == "--mutations") {
        mutations = QByteArray(argv[2]).toInt();
        first = 3;
    }
    for (int i = first; i < argc; ++i) {
        QStringList files;
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (!QFileInfo::exists(arg))
            continue; // a crash directory with nothing kept yet
        if (QFileInfo(arg).isDir()) {
            QDirIterator it(arg, QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext())
                files << it.next();
        } else {
            files << arg;
        }
        files.sort();
        for (const QString &path : files) {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly)) {
                std::fprintf(stderr, "cannot read %s\n", qPrintable(path));
                return 2;
            }
            const QByteArray bytes = file.readAll();
            std::fprintf(stderr, "replay %s (%lld bytes)\n", qPrintable(path), static_cast<long long>(bytes.size()));
            run(bytes);
            Lcg random{std::uint64_t(qHash(path.section(QLatin1Char('/'), -1))) | 1u};
            for (int m = 0; m < mutations; ++m)
                run(mutate(bytes, random));
            ++replayed;
        }
    }
    std::fprintf(stderr, "%d inputs replayed\n", replayed);
    return replayed > 0 ? 0 : 3;
}
