// Verifying a 64 MiB update archive (length, read-only mapping, Ed25519 over every byte), beside
// SHA-512 of the same bytes over the same kind of mapping, measured in the same run. Ed25519
// hashes the whole message with SHA-512 once, so the two should stay close.
#include "ArchiveVerifier.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <unistd.h>

#include <memory>

namespace {

// Built once and read by both benchmarks, so they work on the same file. The private key is
// dropped after signing; only the archive path, the public key and the signature stay.
struct Fixture {
    static constexpr qint64 Size = qint64(64) << 20;
    QTemporaryDir dir;
    QString archive = dir.filePath(QStringLiteral("tamsel-qt-0.2.2.zip"));
    QByteArray publicKey;
    QByteArray signature;

    Fixture()
    {
        // Left uninitialized because the generator overwrites it all: Size is 67,108,864, a
        // multiple of 4, so 16,777,216 words leave no tail.
        QByteArray bytes(Size, Qt::Uninitialized);
        // The fixed seed gives the same archive bytes in each run, though the key pair and
        // signature are new.
        QRandomGenerator generator(64);
        generator.fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
        QFile file(archive);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        // Closing flushes what QFile still buffers, so the later mappings see the full length.
        file.close();

        EVP_PKEY *key = nullptr;
        EVP_PKEY_CTX *keygen = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
        EVP_PKEY_keygen_init(keygen);
        EVP_PKEY_keygen(keygen, &key);
        EVP_PKEY_CTX_free(keygen);
        // Raw Ed25519 public keys are 32 bytes and signatures 64. OpenSSL writes straight into
        // these arrays, so they must be sized first.
        publicKey.resize(32);
        size_t keyLength = 32;
        EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char *>(publicKey.data()), &keyLength);
        signature.resize(64);
        size_t signatureLength = 64;
        EVP_MD_CTX *ctx = EVP_MD_CTX_new();
        // The digest argument stays null because Ed25519 does its own hashing, and the message
        // must go through the one-shot EVP_DigestSign rather than in updates.
        EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key);
        EVP_DigestSign(ctx, reinterpret_cast<unsigned char *>(signature.data()), &signatureLength,
                       reinterpret_cast<const unsigned char *>(bytes.constData()), size_t(bytes.size()));
        EVP_MD_CTX_free(ctx);
        EVP_PKEY_free(key);
    }
};

Fixture &fixture()
{
    static Fixture f;
    return f;
}

// Opening, mapping and unmapping sit inside the timed loop, so page faults on the mapping count
// here as well.
void BM_Sha512OfTheSameBytes(benchmark::State &state)
{
    const Fixture &f = fixture();
    for (auto _ : state) {
        const int fd = ::open(QFile::encodeName(f.archive).constData(), O_RDONLY | O_CLOEXEC);
        // A mapping outlives its descriptor, which is why the descriptor can be closed before
        // hashing.
        void *mapped = ::mmap(nullptr, size_t(Fixture::Size), PROT_READ, MAP_PRIVATE, fd, 0);
        ::close(fd);
        unsigned char digest[64];
        unsigned int length = 0;
        EVP_Digest(mapped, size_t(Fixture::Size), digest, &length, EVP_sha512(), nullptr);
        benchmark::DoNotOptimize(digest);
        ::munmap(mapped, size_t(Fixture::Size));
    }
    state.SetBytesProcessed(state.iterations() * Fixture::Size);
}
BENCHMARK(BM_Sha512OfTheSameBytes)->Unit(benchmark::kMillisecond);

void BM_ArchiveVerifier(benchmark::State &state)
{
    const Fixture &f = fixture();
    for (auto _ : state) {
        // A refused archive marks the benchmark as failed, so the time of an early refusal can't
        // pass for that of a full check.
        if (!TamselSoftware::ArchiveVerifier::verify(f.archive, Fixture::Size, f.publicKey, f.signature))
            state.SkipWithError("the archive did not verify");
    }
    state.SetBytesProcessed(state.iterations() * Fixture::Size);
}
BENCHMARK(BM_ArchiveVerifier)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
