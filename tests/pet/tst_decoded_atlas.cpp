/*
 * Qt Test cases that pin down how decodeAtlas turns an Atlas descriptor and a reader callback into
 * a premultiplied image or an error string, and how inspectPngStructure classifies raw bytes. Most
 * tests encode a small page, describe it with a matching descriptor, then spoil one thing so that
 * a single check can be blamed. The expected strings also fix the order of work: descriptor,
 * reader, size of the read, digest, PNG structure and dimensions, decode.
 */
#include "DecodedAtlas.h"
#include "PetPackFixture.h"

#include <QtTest>

#include <stdexcept>

using namespace PetPlayback;
using PetTest::PetPackFixture;

namespace {

// Returned as the reader's own failure, so finding it in the result shows that the descriptor
// passed and the reader was called.
const QString kSentinel = QStringLiteral("reader reached");

// The digest is taken from the given bytes, so it matches by construction even when they are empty
// or not a PNG. Width and height come from the caller and may disagree with the picture on
// purpose. Four frames in two columns make two rows.
Atlas pageAtlas(const QByteArray &bytes, int width, int height)
{
    Atlas atlas;
    atlas.file = QStringLiteral("page.png");
    atlas.sha256 = QString::fromLatin1(PetPackFixture::sha256Hex(bytes));
    atlas.startFrame = 0;
    atlas.frameCount = 4;
    atlas.columns = 2;
    atlas.width = width;
    atlas.height = height;
    atlas.paged = true;
    return atlas;
}

// The bytes are captured by value because the returned function outlives the reference parameter.
// The size limit passed by the decoder is ignored, which lets a test hand back more than was asked
// for.
ReaderFunction serving(const QByteArray &bytes)
{
    return [bytes](const QString &, qint64) { return ReadResult::success(bytes); };
}

// 64x64: four 32-pixel frames in two columns.
QByteArray validPage()
{
    return PetPackFixture::png(PetPackFixture::drawAtlas(0, 0, 4, 2, 32));
}

} // namespace

// Qt Test runs the private slots in order and calls a slot named with the suffix _data first to
// fill the table for its partner, so the two names must stay in step.
class TestDecodedAtlas : public QObject {
    Q_OBJECT
private slots:
    void decodesPageToPremultipliedRgba();
    void decodesWholeAtlasWithoutDigest();
    void decodesIntoTheFrameStoresFormat();
    void descriptorLimits_data();
    void descriptorLimits();
    void refusals_data();
    void refusals();
    void readerVouchedDigest_data();
    void readerVouchedDigest();
    void readerExceptions();
    void pngStructure_data();
    void pngStructure();
};

void TestDecodedAtlas::decodesPageToPremultipliedRgba()
{
    const QByteArray bytes = validPage();
    qint64 askedMax = 0;
    QString askedPath;
    const DecodedAtlas result = decodeAtlas(pageAtlas(bytes, 64, 64), [&](const QString &path, qint64 max) {
        askedPath = path;
        askedMax = max;
        return ReadResult::success(bytes);
    });
    // Compared before the image, so a failed decode reports its message rather than a wrong format
    // or size.
    QCOMPARE(result.error, QString());
    QCOMPARE(askedPath, QStringLiteral("page.png"));
    // The limit is 32 MiB, 32 * 1024 * 1024 bytes, and reaches the reader as an argument.
    QCOMPARE(askedMax, qint64(33'554'432));
    QCOMPARE(result.image.format(), QImage::Format_RGBA8888_Premultiplied);
    QCOMPARE(result.image.size(), QSize(64, 64));
    // Frame 3 sits in column 1, row 1.
    QCOMPARE(PetPackFixture::frameNumber(result.image.copy(32, 32, 32, 32)), 3);
}

// An atlas that is not paged decodes with an empty digest.
void TestDecodedAtlas::decodesWholeAtlasWithoutDigest()
{
    const QByteArray bytes = validPage();
    Atlas atlas = pageAtlas(bytes, 64, 64);
    atlas.paged = false;
    atlas.sha256.clear();
    const DecodedAtlas result = decodeAtlas(atlas, serving(bytes));
    QCOMPARE(result.error, QString());
    QCOMPARE(result.image.size(), QSize(64, 64));
}

void TestDecodedAtlas::decodesIntoTheFrameStoresFormat()
{
    // Every alpha with colours that premultiplication rounds differently.
    QImage page(64, 64, QImage::Format_ARGB32);
    // Alpha is (y * 64 + x) % 256, so four successive rows of 64 pixels run through 0 to 255 once
    // and the page does so 16 times. Pixel (5, 2), for example, gets alpha 133, red 23 and green
    // 247.
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            page.setPixel(x, y, qRgba(x * 4 + 3, 255 - y * 4, (x * 7 + y * 13) % 256, (y * 64 + x) % 256));
    const QByteArray bytes = PetPackFixture::png(page);
    const DecodedAtlas rgba = decodeAtlas(pageAtlas(bytes, 64, 64), serving(bytes));
    const DecodedAtlas argb = decodeAtlas(pageAtlas(bytes, 64, 64), serving(bytes), QImage::Format_ARGB32_Premultiplied);
    QCOMPARE(argb.error, QString());
    QCOMPARE(argb.image.format(), QImage::Format_ARGB32_Premultiplied);
    // Asking for the format directly must equal both converting the RGBA result afterwards and
    // converting the source page, so the choice of format may not shift any channel by a rounding
    // step.
    QCOMPARE(argb.image, rgba.image.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    QCOMPARE(argb.image, page.convertToFormat(QImage::Format_ARGB32_Premultiplied));
}

void TestDecodedAtlas::descriptorLimits_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<bool>("paged");
    QTest::addColumn<bool>("accepted");

    // At four bytes a pixel, 8000 * 4000 * 4 is exactly 128,000,000 and still accepted; the next
    // row adds 32,000 bytes and is refused.
    QTest::newRow("whole atlas of exactly 128,000,000 bytes") << "a.png" << 8000 << 4000 << false << true;
    QTest::newRow("one row more") << "a.png" << 8000 << 4001 << false << false;
    QTest::newRow("whole atlas 8192x2048") << "a.png" << 8192 << 2048 << false << true;
    QTest::newRow("page 4096x1024") << "a.png" << 4096 << 1024 << true << true;
    QTest::newRow("page 4096x1025") << "a.png" << 4096 << 1025 << true << false;
    // Only 4097 * 16 * 4 = 262,208 bytes, so the width alone is what refuses it. The 8192-wide row
    // above shows that this bound applies to pages and not to whole atlases.
    QTest::newRow("page 4097 wide") << "a.png" << 4097 << 16 << true << false;
    QTest::newRow("zero width") << "a.png" << 0 << 16 << false << false;
    QTest::newRow("zero height") << "a.png" << 16 << 0 << false << false;
    // In a regular expression, $ also matches before a final line break, so a name check ending in
    // it would let this through.
    QTest::newRow("trailing line break") << "a.png\n" << 16 << 16 << false << false;
    QTest::newRow("path component") << "dir/a.png" << 16 << 16 << false << false;
    QTest::newRow("leading dot") << ".a.png" << 16 << 16 << false << false;
    QTest::newRow("upper-case extension") << "a.PNG" << 16 << 16 << false << false;
}

void TestDecodedAtlas::descriptorLimits()
{
    QFETCH(QString, file);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(bool, paged);
    QFETCH(bool, accepted);
    Atlas atlas;
    atlas.file = file;
    atlas.width = width;
    atlas.height = height;
    atlas.paged = paged;
    atlas.columns = 1;
    atlas.frameCount = 1;
    bool read = false;
    // No digest is set, yet the accepted page row must still get here: a missing digest is no
    // reason to refuse before reading.
    const DecodedAtlas result = decodeAtlas(atlas, [&](const QString &, qint64) {
        read = true;
        return ReadResult::failure(kSentinel);
    });
    // Holds for accepted rows too, since their reader fails.
    QVERIFY(result.image.isNull());
    QCOMPARE(read, accepted);
    QCOMPARE(result.error, accepted ? kSentinel : QStringLiteral("Invalid atlas descriptor"));
}

void TestDecodedAtlas::refusals_data()
{
    QTest::addColumn<QByteArray>("served");
    QTest::addColumn<QString>("digest"); // empty: the digest of the served bytes
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QString>("error");

    const QByteArray page = validPage();
    const QString dims = QStringLiteral("PNG dimensions or image count invalid");
    QByteArray flipped = page;
    // The last 12 bytes are the IEND chunk and the 4 before them the preceding chunk's CRC, so
    // this flips one bit of chunk data and leaves lengths and total size alone.
    flipped[flipped.size() - 20] = char(flipped.at(flipped.size() - 20) ^ 0x01);

    QTest::newRow("empty read") << QByteArray() << QString() << QSize(64, 64) << "Atlas read size invalid";
    // One byte over the limit. The digest matches these bytes, so only their number can cause the
    // refusal.
    QTest::newRow("read above 32 MiB") << QByteArray(33'554'433, 'x') << QString() << QSize(64, 64)
                                       << "Atlas read size invalid";
    QTest::newRow("one byte differs from the digest")
        << flipped << QString::fromLatin1(PetPackFixture::sha256Hex(page)) << QSize(64, 64)
        << "Page plaintext digest mismatch";
    // Same digest value with A to F in capitals: the comparison is case-sensitive.
    QTest::newRow("digest in upper case") << page << QString::fromLatin1(PetPackFixture::sha256Hex(page)).toUpper()
                                          << QSize(64, 64) << "Page plaintext digest mismatch";
    // The served picture stays 64x64 and the descriptor moves instead, so a picture one pixel too
    // narrow is described as 65 wide.
    QTest::newRow("one pixel narrower") << page << QString() << QSize(65, 64) << dims;
    QTest::newRow("one pixel wider") << page << QString() << QSize(63, 64) << dims;
    QTest::newRow("one pixel shorter") << page << QString() << QSize(64, 65) << dims;
    QTest::newRow("one pixel taller") << page << QString() << QSize(64, 63) << dims;
    QTest::newRow("not an image") << QByteArray("this is not a png at all") << QString() << QSize(64, 64) << dims;
    QTest::newRow("animated: acTL")
        << PetPackFixture::withChunkAfterHeader(page, "acTL", QByteArray::fromHex("0000000200000000")) << QString()
        << QSize(64, 64) << dims;
    QTest::newRow("animated: fcTL")
        << PetPackFixture::withChunkAfterHeader(page, "fcTL", QByteArray(26, '\0')) << QString() << QSize(64, 64)
        << dims;
    // The header survives the cut, so the dimensions agree and the failure surfaces only at the
    // decoding step.
    QTest::newRow("truncated inside the image data") << page.left(page.size() / 2) << QString() << QSize(64, 64)
                                                     << "PNG decode failed";
    QTest::newRow("IEND missing") << page.left(page.size() - 12) << QString() << QSize(64, 64)
                                  << "PNG decode failed";
    // A complete 64x64 picture whose size and digest both match, refused because it is not a PNG.
    QTest::newRow("jpeg") << [] {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        PetPackFixture::drawAtlas(0, 0, 4, 2, 32).save(&buffer, "JPEG");
        return bytes;
    }() << QString() << QSize(64, 64) << dims;
}

void TestDecodedAtlas::refusals()
{
    QFETCH(QByteArray, served);
    QFETCH(QString, digest);
    QFETCH(QSize, size);
    QFETCH(QString, error);
    Atlas atlas = pageAtlas(served, size.width(), size.height());
    // Rows with an empty digest keep the one computed from the served bytes, which takes the
    // digest check out of play and lets later checks be reached.
    if (!digest.isEmpty())
        atlas.sha256 = digest;
    const DecodedAtlas result = decodeAtlas(atlas, serving(served));
    QCOMPARE(result.error, error);
    QVERIFY(result.image.isNull());
}

// A reader that has just checked the bytes against a digest says which; the page is then not
// hashed again, but that digest must still be the page's own.
void TestDecodedAtlas::readerVouchedDigest_data()
{
    QTest::addColumn<bool>("vouchesForThePage");
    QTest::addColumn<QString>("error");
    QTest::newRow("the page's digest") << true << QString();
    QTest::newRow("another file's digest") << false << "Page plaintext digest mismatch";
}

void TestDecodedAtlas::readerVouchedDigest()
{
    QFETCH(bool, vouchesForThePage);
    QFETCH(QString, error);
    const QByteArray bytes = validPage();
    const Atlas atlas = pageAtlas(bytes, 64, 64);
    // The served bytes match the page in both rows. In the second only the reader's claim is
    // wrong, so the mismatch must come from comparing that claim with the descriptor.
    const QByteArray vouched = vouchesForThePage ? atlas.sha256.toLatin1() : PetPackFixture::sha256Hex("other");
    const DecodedAtlas result = decodeAtlas(atlas, [&](const QString &, qint64) {
        return ReadResult::success(bytes, vouched);
    });
    QCOMPARE(result.error, error);
    QCOMPARE(result.image.isNull(), !error.isEmpty());
}

void TestDecodedAtlas::readerExceptions()
{
    const Atlas atlas = pageAtlas(validPage(), 64, 64);
    // The explicit return type is needed because a lambda that only throws deduces void and could
    // not stand in for a function returning ReadResult. The exception's what() text becomes the
    // error.
    DecodedAtlas result = decodeAtlas(atlas, [](const QString &, qint64) -> ReadResult {
        throw std::runtime_error("disk on fire");
    });
    QCOMPARE(result.error, QStringLiteral("disk on fire"));
    QVERIFY(result.image.isNull());

    // An int carries no message, so the fixed text is expected.
    result = decodeAtlas(atlas, [](const QString &, qint64) -> ReadResult { throw 42; });
    QCOMPARE(result.error, QStringLiteral("Resource reader failed"));

    // An empty function is refused along with bad descriptors instead of being called.
    result = decodeAtlas(atlas, ReaderFunction());
    QCOMPARE(result.error, QStringLiteral("Invalid atlas descriptor"));
}

void TestDecodedAtlas::pngStructure_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("structure");
    const QByteArray page = validPage();
    QByteArray ihdrRenamed = page;
    // Offset 12 follows the 8-byte signature and the 4-byte length, so this overwrites the type of
    // the first chunk.
    ihdrRenamed.replace(12, 4, "tEXt");
    QByteArray overlong = page;
    // Lengths are big-endian, so the top byte turns 13 into 0x7f00000d.
    overlong[8] = char(0x7f); // IHDR length far beyond the end

    QTest::newRow("plain") << page << int(PngStructure::SingleImage);
    QTest::newRow("trailing bytes after IEND") << page + QByteArray("junk") << int(PngStructure::SingleImage);
    QTest::newRow("acTL") << PetPackFixture::withChunkAfterHeader(page, "acTL", QByteArray(8, '\0'))
                          << int(PngStructure::Animated);
    QTest::newRow("empty") << QByteArray() << int(PngStructure::NotPng);
    QTest::newRow("signature only") << page.left(8) << int(PngStructure::NotPng);
    QTest::newRow("IHDR not first") << ihdrRenamed << int(PngStructure::NotPng);
    QTest::newRow("chunk length past the end") << overlong << int(PngStructure::NotPng);
    // 33 bytes are the signature plus a whole IHDR chunk: 8 + 4 + 4 + 13 + 4. With a valid header
    // but no IEND the result is Truncated, whereas the bare signature above counts as NotPng.
    QTest::newRow("cut after IHDR") << page.left(33) << int(PngStructure::Truncated);
}

void TestDecodedAtlas::pngStructure()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, structure);
    QCOMPARE(int(inspectPngStructure(bytes)), structure);
}

// The .moc include that follows is required because a Q_OBJECT class defined in a .cpp file needs
// its generated meta-object code in the same translation unit.
QTEST_MAIN(TestDecodedAtlas)
#include "tst_decoded_atlas.moc"
