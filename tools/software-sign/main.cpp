// tamsel-software-sign: what the release machine needs to publish an application update.
//   public-key <key.pem>                        the 44-character Base64 public key
//   archive <key.pem> <install tree> <out.zip>   a zip of a `cmake --install` tree; prints its
//                                                {"length", "signature"}
//   feed <key.pem> <items.json> <out.json>       a signed feed from a JSON array of items,
//                                                read back with the application's own reader
// The key file is an Ed25519 private key in PEM (`openssl genpkey -algorithm ed25519`).
#include "ReleaseSignature.h"
#include "SoftwareFeed.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>

namespace {

// Reports failure by exception, which main turns into a message and exit code 1. Being noreturn,
// it lets callers go on after a check as if the condition held.
[[noreturn]] void fail(const QString &why)
{
    throw std::runtime_error(why.toStdString());
}

// Reads the private key and hands it over with EVP_PKEY_free as its deleter, so it is freed with
// the last copy of the pointer. Without a password callback, OpenSSL asks on the terminal when the
// PEM is encrypted.
std::shared_ptr<EVP_PKEY> loadKey(const QString &path)
{
    FILE *file = std::fopen(QFile::encodeName(path).constData(), "rb");
    if (!file)
        fail(QStringLiteral("cannot read the key file"));
    EVP_PKEY *key = PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    // A null key and a key of another type share this branch, since EVP_PKEY_free accepts null.
    // The free must come before fail, because no owner holds the key yet.
    if (!key || EVP_PKEY_get_id(key) != EVP_PKEY_ED25519) {
        EVP_PKEY_free(key);
        fail(QStringLiteral("not an Ed25519 private key"));
    }
    return std::shared_ptr<EVP_PKEY>(key, &EVP_PKEY_free);
}

// Returns the raw 32 bytes without any ASN.1 wrapping. In Base64 that is 11 groups of four
// characters, the 44 that the public-key command prints.
QByteArray publicKey(EVP_PKEY *key)
{
    QByteArray raw(32, 0);
    // In and out: OpenSSL reads the buffer's capacity here and writes back the length it stored.
    size_t size = 32;
    if (EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char *>(raw.data()), &size) != 1 || size != 32)
        fail(QStringLiteral("cannot read the public key"));
    return raw;
}

// Signs the whole message in one call, as Ed25519 has no streaming form in this interface. The
// signature has a fixed length of 64 bytes, so no sizing call is needed first.
QByteArray sign(EVP_PKEY *key, const QByteArray &message)
{
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    QByteArray signature(64, 0);
    size_t size = 64;
    // The digest argument is null because Ed25519 does its own hashing, and OpenSSL refuses an
    // explicit digest for it.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key) != 1
        || EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char *>(signature.data()), &size,
                          reinterpret_cast<const unsigned char *>(message.constData()), size_t(message.size()))
            != 1)
        fail(QStringLiteral("signing failed"));
    return signature;
}

// Holds the whole file in memory, so the archive command needs room for the largest input file and
// later for the finished zip.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("cannot read ") + path);
    return file.readAll();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        fail(QStringLiteral("cannot write ") + path);
}

// A zip of the tree's directories and plain files with their executable bits; anything else refused.
void writeArchive(const QString &tree, const QString &out)
{
    QStringList paths;
    // Hidden and System make dot files, broken links and special files show up here, so the lstat
    // check below refuses the odd ones instead of their being left out silently. Links to
    // directories are not descended into.
    QDirIterator it(tree, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        paths << QDir(tree).relativeFilePath(it.next());
    // Directory enumeration has no fixed order; sorting gives one, and puts a directory before its
    // contents because "bin" is a prefix of "bin/tool".
    paths.sort();
    std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_new(), &archive_write_free);
    archive_write_set_format_zip(writer.get());
    if (archive_write_open_filename(writer.get(), QFile::encodeName(out).constData()) != ARCHIVE_OK)
        fail(QStringLiteral("cannot write ") + out);
    for (const QString &relative : paths) {
        const QString full = tree + QLatin1Char('/') + relative;
        struct stat st {};
        // lstat describes a link itself, where stat would describe its target and let it pass as a
        // plain file.
        if (::lstat(QFile::encodeName(full).constData(), &st) != 0 || !(S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)))
            fail(QStringLiteral("not a plain file or directory: ") + relative);
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), &archive_entry_free);
        // Zip marks a directory by a trailing slash, so "bin" is stored as "bin/".
        const QByteArray name = (S_ISDIR(st.st_mode) ? relative + QLatin1Char('/') : relative).toUtf8();
        archive_entry_set_pathname(entry.get(), name.constData());
        archive_entry_set_filetype(entry.get(), S_ISDIR(st.st_mode) ? AE_IFDIR : AE_IFREG);
        // One executable bit of the three is enough: 0700 becomes 0755, while 0640 becomes 0644.
        // Owner, group and special bits of the build machine are not carried over.
        archive_entry_set_perm(entry.get(), S_ISDIR(st.st_mode) || (st.st_mode & 0111) ? 0755 : 0644);
        const QByteArray data = S_ISREG(st.st_mode) ? readFile(full) : QByteArray();
        // The size has to be set before the header is written; directories carry zero.
        archive_entry_set_size(entry.get(), data.size());
        // An empty file is complete with its header. For others a short count is as much a failure
        // as a negative one.
        if (archive_write_header(writer.get(), entry.get()) != ARCHIVE_OK
            || (!data.isEmpty() && archive_write_data(writer.get(), data.constData(), size_t(data.size())) != data.size()))
            fail(QStringLiteral("cannot add ") + relative);
    }
    // Closing writes the zip's central directory, so it can fail by itself, and it must finish
    // before run reads the file back to sign it.
    if (archive_write_close(writer.get()) != ARCHIVE_OK)
        fail(QStringLiteral("cannot finish ") + out);
}

int run(const QStringList &args)
{
    if (args.size() == 3 && args[1] == QLatin1String("public-key")) {
        // The temporary owner returned by loadKey lives to the end of this full expression, so the
        // raw pointer stays valid inside publicKey.
        std::printf("%s\n", publicKey(loadKey(args[2]).get()).toBase64().constData());
        return 0;
    }
    if (args.size() == 5 && args[1] == QLatin1String("archive")) {
        const auto key = loadKey(args[2]);
        writeArchive(args[3], args[4]);
        // Length and signature are both taken from the finished file as read back from disk, so
        // they describe the same bytes.
        const QByteArray bytes = readFile(args[4]);
        const QJsonObject result { { "length", double(bytes.size()) },
                                   { "signature", QString::fromLatin1(sign(key.get(), bytes).toBase64()) } };
        std::printf("%s\n", QJsonDocument(result).toJson(QJsonDocument::Compact).constData());
        return 0;
    }
    if (args.size() == 5 && args[1] == QLatin1String("feed")) {
        const auto key = loadKey(args[2]);
        // Malformed JSON yields a null document, so the isArray test catches it along with a valid
        // object.
        const QJsonDocument items = QJsonDocument::fromJson(readFile(args[3]));
        if (!items.isArray())
            fail(QStringLiteral("the items file must hold a JSON array"));
        const QByteArray payload = QJsonDocument(QJsonObject { { "format", "pet-tamsel.software-feed" },
                                                               { "schemaVersion", 1 },
                                                               { "items", items.array() } })
                                       .toJson(QJsonDocument::Compact);
        // The signature covers the payload's raw bytes, not their Base64 text. Base64 carries
        // those exact bytes, so a reader can verify them without having to serialize the JSON
        // identically.
        const QByteArray feed = QJsonDocument(QJsonObject { { "payload", QString::fromLatin1(payload.toBase64()) },
                                                            { "signature", QString::fromLatin1(sign(key.get(), payload).toBase64()) } })
                                    .toJson(QJsonDocument::Compact);
        // The check runs before writeFile, so a feed that does not verify leaves the output path
        // untouched. The lambda selects the QByteArray form of ed25519Verify, which is overloaded.
        const auto checked = TamselSoftware::SoftwareFeed::read(feed, publicKey(key.get()),
                                                            [](const QByteArray &k, const QByteArray &m, const QByteArray &s) {
                                                                return TamselUpdates::ed25519Verify(k, m, s);
                                                            });
        if (!checked.verified)
            fail(QStringLiteral("the feed does not verify"));
        writeFile(args[4], feed);
        return 0;
    }
    // Also reached by a known command with the wrong number of arguments, since each branch tests
    // both.
    std::fputs("usage: tamsel-software-sign public-key <key.pem>\n"
               "       tamsel-software-sign archive <key.pem> <install tree> <out.zip>\n"
               "       tamsel-software-sign feed <key.pem> <items.json> <out.json>\n",
               stderr);
    return 2;
}

} // namespace

// Exit codes are 0 for success, 1 for an exception from run and 2 for wrong usage.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    try {
        return run(app.arguments());
    } catch (const std::exception &e) {
        std::fprintf(stderr, "tamsel-software-sign: %s\n", e.what());
        return 1;
    }
}
