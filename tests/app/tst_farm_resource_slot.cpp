// The farm resource slot and the "farm" image provider: generations and prefixes, the room
// pictures at requested sizes, and refusals of malformed or stale requests, answered off the GUI
// thread as the QML image loader calls them.
#include "FarmImages.h"
#include "FarmResourceSlot.h"
#include "ProtectedSnapshot.h"

#include "FakeSnapshot.h"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <thread>

using AppTest::FakeSnapshot;

namespace {

// Both the snapshot under test and shippedRoom() read from this directory, so the pixel comparison
// has the same files on both sides.
const QString kBundle = QStringLiteral(TAMSEL_BUNDLE_DIR);
// Each name is used twice: in the file name, as in Rooms/farm-rain.png, and as the second part of
// an identifier, as in 1/rain.
const QStringList kWeathers{"sunny", "night", "cloudy", "rain", "storm", "snow"};

struct Answer {
    QImage image;
    // Neither a real size nor the (-1, -1) of a refusal, so a test that finds (-1, -1) knows the
    // provider has written it.
    QSize size{-2, -2};
    bool offGuiThread = false;
};

// Calls the provider from a thread of its own, as Qt Quick's image loader does.
Answer request(QQuickImageProvider &provider, const QString &id, const QSize &requested)
{
    Answer answer;
    std::thread worker([&] {
        answer.offGuiThread = QThread::currentThread() != qApp->thread();
        answer.image = provider.requestImage(id, &answer.size, requested);
    });
    // The worker writes to answer by reference, so it has to be finished before answer is read or
    // returned.
    worker.join();
    return answer;
}

QByteArray png(const QSize &size, QColor colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    writer.write(image);
    return bytes;
}

// The room picture straight from the shipped files, decoded at the given size.
QImage shippedRoom(const QString &weather, const QSize &decodeSize)
{
    QImageReader reader(kBundle + "/Rooms/farm-" + weather + ".png", "png");
    // An invalid size, such as a default QSize(), leaves the picture at its full size.
    if (decodeSize.isValid())
        reader.setScaledSize(decodeSize);
    return reader.read();
}

// A valid snapshot with all six rooms. The identity is what the slot compares: two snapshots made
// with the same one count as the same content.
std::shared_ptr<FakeSnapshot> roomsSnapshot(const QString &identity)
{
    // Encoded once and shared by all rooms and tests. The size has to be exact:
    // unusableRoomPictures() shows that a width of 1085 or a height of 1449 is refused.
    static const QByteArray room = png(QSize(1086, 1448), Qt::darkGreen);
    auto snapshot = FakeSnapshot::make(identity);
    for (const QString &weather : kWeathers)
        snapshot->state().files.insert("Rooms/farm-" + weather + ".png", room);
    return snapshot;
}

} // namespace

// The first two tests cover the slot's own rules for taking, replacing and revoking snapshots. The
// others send requests through the provider, and their refusals look alike: a null image and,
// where it is checked, a size of (-1, -1).
class FarmResourceSlotTest : public QObject {
    Q_OBJECT

private slots:
    // One slot goes through the whole sequence, so each expected number builds on the steps before
    // it: content-1 is generation 1, content-2 is 2, the invalid snapshot 3, content-4 is 4,
    // content-5 is 5 and the last emptying 6. A step added in between shifts all later numbers.
    void generationsAndPrefix()
    {
        FarmResourceSlot slot;
        QSignalSpy changed(&slot, &FarmResourceSlot::changed);
        QCOMPARE(slot.imagePrefix(), QString());

        slot.setSnapshot(nullptr); // empty stays empty
        QCOMPARE(changed.count(), 0);
        QCOMPARE(slot.generation(), 0u);

        auto first = roomsSnapshot("content-1");
        // Made while the snapshot is still valid, to be tried again after the replacement.
        const auto firstReader = first->reader("Rooms");
        slot.setSnapshot(first);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(slot.imagePrefix(), QStringLiteral("image://farm/1/"));

        // Another object of the same content changes nothing and is not taken over.
        auto twin = roomsSnapshot("content-1");
        slot.setSnapshot(twin);
        QCOMPARE(changed.count(), 1);
        // Had the slot taken the twin over, this would empty the prefix.
        twin->revoke();
        QCOMPARE(slot.imagePrefix(), QStringLiteral("image://farm/1/"));
        QVERIFY(first->valid());

        // New content: the old snapshot and every reader made from it stop serving.
        auto second = roomsSnapshot("content-2");
        slot.setSnapshot(second);
        QCOMPARE(changed.count(), 2);
        QCOMPARE(slot.imagePrefix(), QStringLiteral("image://farm/2/"));
        QVERIFY(!first->valid());
        QVERIFY(!firstReader("farm-sunny.png", FarmResourceSlot::kRoomMaxBytes).ok());
        // The slot lives on the stack, so the shared pointer gets a deleter that does nothing; the
        // default one would delete an object that was never allocated with new. The provider is
        // declared after the slot and is therefore destroyed before it.
        FarmImages provider(std::shared_ptr<FarmResourceSlot>(&slot, [](FarmResourceSlot *) {}));
        QVERIFY(request(provider, "1/sunny", {}).image.isNull());
        QVERIFY(!request(provider, "2/sunny", {}).image.isNull());

        // An invalid snapshot empties the slot, revoking the held one.
        auto stale = roomsSnapshot("content-3");
        stale->revoke();
        slot.setSnapshot(stale);
        QCOMPARE(changed.count(), 3);
        // Emptying uses up a number as well, so an identifier from generation 2 cannot match again
        // later.
        QCOMPARE(slot.generation(), 3u);
        QCOMPARE(slot.imagePrefix(), QString());
        QVERIFY(!second->valid());
        QVERIFY(request(provider, "3/sunny", {}).image.isNull());

        // The slot is already empty, so there is neither a signal nor a new generation.
        slot.setSnapshot(nullptr);
        QCOMPARE(changed.count(), 3);

        // A snapshot revoked by its other holder leaves the prefix empty at once.
        auto third = roomsSnapshot("content-4");
        slot.setSnapshot(third);
        QCOMPARE(slot.imagePrefix(), QStringLiteral("image://farm/4/"));
        third->revoke();
        QCOMPARE(slot.imagePrefix(), QString());
        QVERIFY(request(provider, "4/sunny", {}).image.isNull());

        // Emptying a slot that holds a snapshot is a change too.
        auto fourth = roomsSnapshot("content-5");
        slot.setSnapshot(fourth);
        slot.setSnapshot(nullptr);
        QVERIFY(!fourth->valid());
        // The revocation of content-4 from outside added nothing to either count; only calls to
        // setSnapshot() did.
        QCOMPARE(slot.generation(), 6u);
        QCOMPARE(changed.count(), 6);
    }

    // Unlike setSnapshot(nullptr), which revokes the held snapshot, the end of the slot leaves it
    // valid for its other holders.
    void destroyingTheSlotKeepsTheSnapshot()
    {
        auto snapshot = roomsSnapshot("content-1");
        {
            FarmResourceSlot slot;
            slot.setSnapshot(snapshot);
        }
        QVERIFY(snapshot->valid());
    }

    void shippedRoomsAtRequestedSizes_data()
    {
        QTest::addColumn<QSize>("requested");
        // The pictures are 3:4, and the result is the largest size of that shape inside the
        // requested box. For 387x515 the height decides: 515 * 3 / 4 = 386.25, so 386 wide.
        QTest::addColumn<QSize>("decoded");
        QTest::addColumn<bool>("comparePixels"); // once per distinct decoded size is enough
        QTest::newRow("box of its shape 660x880") << QSize(660, 880) << QSize(660, 880) << true;
        // The room asks for the whole pixels it covers, which can be a little off the picture's shape.
        QTest::newRow("room a fraction wider 387x515") << QSize(387, 515) << QSize(386, 515) << false;
        QTest::newRow("none") << QSize(-1, -1) << QSize(1086, 1448) << true;
        // A negative side makes the whole request count as none, while a zero side, further down,
        // only leaves that side open.
        QTest::newRow("one side negative") << QSize(-1, 880) << QSize(1086, 1448) << false;
        // The width decides: 330 * 4 / 3 = 440, and the rest of the height stays unused.
        QTest::newRow("narrow and tall 330x2000") << QSize(330, 2000) << QSize(330, 440) << true;
        // Pictures are never enlarged beyond their own size.
        QTest::newRow("larger than the picture") << QSize(4000, 4000) << QSize(1086, 1448) << false;
        // The open side follows from the shape: 880 * 3 / 4 = 660.
        QTest::newRow("height only") << QSize(0, 880) << QSize(660, 880) << false;
        QTest::newRow("width only") << QSize(543, 0) << QSize(543, 724) << true;
        QTest::newRow("zero by zero") << QSize(0, 0) << QSize(1086, 1448) << false;
        // The shape would give a width of 0.75; the result must still be one whole pixel, not an
        // empty image.
        QTest::newRow("one pixel high") << QSize(1086, 1) << QSize(1, 1) << true;
    }
    void shippedRoomsAtRequestedSizes()
    {
        QFETCH(QSize, requested);
        QFETCH(QSize, decoded);
        QFETCH(bool, comparePixels);
        auto slot = std::make_shared<FarmResourceSlot>();
        slot->setSnapshot(TamselResources::ProtectedSnapshot::openBundled(kBundle));
        QCOMPARE(slot->imagePrefix(), QStringLiteral("image://farm/1/"));
        FarmImages provider(slot);
        for (const QString &weather : kWeathers) {
            const Answer answer = request(provider, "1/" + weather, requested);
            QVERIFY(answer.offGuiThread);
            QVERIFY2(!answer.image.isNull(), qPrintable(weather));
            QCOMPARE(answer.image.size(), decoded);
            // The reported size is that of the full picture, whatever size was decoded.
            QCOMPARE(answer.size, QSize(1086, 1448));
            if (!comparePixels)
                continue;
            // At full size the expected picture is read without any scaling, through the invalid
            // QSize().
            const QImage expected = shippedRoom(weather, decoded == QSize(1086, 1448) ? QSize() : decoded);
            // QImage's comparison can depend on the pixel format, so both sides are brought to the
            // same one.
            QVERIFY2(answer.image.convertToFormat(QImage::Format_ARGB32)
                         == expected.convertToFormat(QImage::Format_ARGB32),
                     qPrintable(weather));
        }
    }

    void malformedAndStaleIdentifiers_data()
    {
        // The slot is at generation 2 when these are asked for, and 2/sunny is the identifier that
        // works.
        QTest::addColumn<QString>("id");
        QTest::newRow("weather upper case") << "2/Sunny";
        QTest::newRow("unknown weather") << "2/fog";
        QTest::newRow("empty middle part") << "2//sunny";
        QTest::newRow("weather alone") << "sunny";
        QTest::newRow("three parts") << "2/sunny/x";
        QTest::newRow("empty") << "";
        QTest::newRow("no generation") << "/sunny";
        // This row and the next two write the number 2 in another way than imagePrefix() does;
        // equal value is not enough.
        QTest::newRow("leading zero") << "02/sunny";
        QTest::newRow("plus sign") << "+2/sunny";
        QTest::newRow("space") << " 2/sunny";
        QTest::newRow("file name") << "2/farm-sunny.png";
        QTest::newRow("stale generation") << "1/sunny";
        QTest::newRow("future generation") << "3/sunny";
    }
    void malformedAndStaleIdentifiers()
    {
        QFETCH(QString, id);
        auto slot = std::make_shared<FarmResourceSlot>();
        slot->setSnapshot(roomsSnapshot("content-1"));
        // The second content makes 2 the current generation and 1 a stale one.
        slot->setSnapshot(roomsSnapshot("content-2"));
        FarmImages provider(slot);
        // Shows that the slot does serve, so the refusal below is due to the identifier alone.
        QVERIFY(!request(provider, "2/sunny", QSize(66, 88)).image.isNull());
        const Answer answer = request(provider, id, QSize(66, 88));
        QVERIFY(answer.image.isNull());
        QCOMPARE(answer.size, QSize(-1, -1));
    }

    void unusableRoomPictures_data()
    {
        QTest::addColumn<QByteArray>("bytes"); // empty: the file is missing
        QTest::newRow("one pixel narrow") << png(QSize(1085, 1448), Qt::red);
        QTest::newRow("one pixel tall") << png(QSize(1086, 1449), Qt::red);
        QByteArray truncated = png(QSize(1086, 1448), Qt::red);
        // Cuts from the end, so the header with the right dimensions survives and the damage lies
        // in the data after it.
        truncated.chop(truncated.size() / 2);
        QTest::newRow("truncated") << truncated;
        // The right dimensions but the wrong format, stored under a name ending in .png.
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        QImage(1086, 1448, QImage::Format_RGB32).save(&buffer, "jpeg");
        QTest::newRow("jpeg") << jpeg;
        QTest::newRow("missing") << QByteArray();
    }
    void unusableRoomPictures()
    {
        QFETCH(QByteArray, bytes);
        auto snapshot = roomsSnapshot("content-1");
        if (bytes.isEmpty())
            snapshot->state().missing.insert("Rooms/farm-rain.png");
        else
            snapshot->state().files.insert("Rooms/farm-rain.png", bytes);
        auto slot = std::make_shared<FarmResourceSlot>();
        slot->setSnapshot(snapshot);
        FarmImages provider(slot);
        // Covers both the scaled and the full-size request, since neither may let a bad file
        // through.
        for (const QSize &requested : {QSize(660, 880), QSize(-1, -1)}) {
            const Answer answer = request(provider, "1/rain", requested);
            QVERIFY(answer.image.isNull());
            QCOMPARE(answer.size, QSize(-1, -1));
        }
        // One bad picture does not affect the others in the same snapshot.
        QVERIFY(!request(provider, "1/snow", QSize(660, 880)).image.isNull());
    }

    void changeDuringDecodingYieldsNothing_data()
    {
        QTest::addColumn<bool>("replace"); // else the snapshot is revoked by its other holder
        QTest::newRow("replaced") << true;
        QTest::newRow("revoked") << false;
    }
    void changeDuringDecodingYieldsNothing()
    {
        QFETCH(bool, replace);
        auto slot = std::make_shared<FarmResourceSlot>();
        auto first = roomsSnapshot("content-1");
        auto second = roomsSnapshot("content-2");
        slot->setSnapshot(first);
        // The bytes are already read when the change happens; only the final check can catch it.
        first->state().afterRead = [&] {
            // Runs in the middle of the request. The captured locals outlive it because request()
            // joins its thread before returning.
            if (replace)
                slot->setSnapshot(second);
            else
                first->revoke();
        };
        FarmImages provider(slot);
        const Answer answer = request(provider, "1/cloudy", QSize(660, 880));
        QVERIFY(answer.image.isNull());
        QCOMPARE(answer.size, QSize(-1, -1));
        // One read proves that the request got as far as the change, and that it was not tried
        // again with the new snapshot. Without this check, a refusal before any reading would pass
        // too.
        QCOMPARE(first->state().reads.load(), 1);
    }

    void providerWithoutSlot()
    {
        FarmImages provider(nullptr);
        const Answer answer = request(provider, "1/sunny", QSize(660, 880));
        QVERIFY(answer.image.isNull());
        // With this type Qt Quick calls requestImage(), the function the tests call directly.
        QCOMPARE(provider.imageType(), QQmlImageProviderBase::Image);
    }
};

// Creates the application object on the main thread; request() compares its worker's thread with
// that one.
QTEST_MAIN(FarmResourceSlotTest)
#include "tst_farm_resource_slot.moc"
