/*
 * A real window draws one sprite item fed by a playback controller, and the tests check that the
 * pixels on screen and the hit test answers agree. Frames go from the fixture pack through the
 * store and the controller to the sprite; drawing the window then commits an alpha snapshot, which
 * answers whether a point lies on the figure. The store, controller, window and sprite are made
 * once and shared by the tests, and init() brings them back to frame 0, drawn, before each one.
 * Holding a frame does not draw it: showFrame() has to be followed by grab() before pixels or the
 * snapshot are looked at. Expectations differ by renderer, nearest sampling for the software one
 * and bilinear for the others.
 */
#include "PetPackFixture.h"
#include "PetPlaybackController.h"
#include "PetSpriteItem.h"
#include "SharedFrameStore.h"

#include <QGuiApplication>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QSGSimpleTextureNode>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>

using namespace PetPlayback;
using PetTest::ClipRecipe;
using PetTest::PetPackFixture;

namespace {

constexpr qint64 kBudget = 83'886'080;
// Side of a frame in texels. Several numbers below follow from it: a target 100 wide gives 100 /
// 32 = 3.125 item pixels per texel, and the opaque half of a frame ends between texels 15 and 16.
constexpr int kFrameSize = 32;

// Where the sprite sits in its window, and where the clip's presentation puts the frame inside it.
const QPointF kItemPos(30, 20);
const QSizeF kItemSize(200, 100);
const Presentation kPresentation{0.5, 0.25, 0.1};  // target (50, 40, 100, 50) in a 200 x 100 item
// In item coordinates, and tied to the two constants above it: the sample points of the drawing
// tests are written against this rectangle. With kItemPos added it covers (80, 60) to (180, 110)
// of the 300 x 200 window.
const QRectF kTarget(50, 40, 100, 50);

// Each colour fills a single channel, so a pixel with both red and blue and no green can only be
// frame 0 blended with the background. The border check depends on that.
const QColor kBackground(0, 0, 255);
const QColor kFrame0Colour(255, 0, 0);
const QColor kFrame1Colour(0, 255, 0);

// Two frames of the clip "idle": frame 0 is opaque on its left half only, frame 1 on its right half
// only; everything else is fully transparent.
QImage twoFrameAtlas()
{
    // The two frames lie side by side in a 64 x 32 image. Frame 0 has its colour in columns 0 to
    // 15, frame 1 in columns 48 to 63, which is 16 to 31 within its own cell.
    QImage atlas(2 * kFrameSize, kFrameSize, QImage::Format_ARGB32);
    atlas.fill(Qt::transparent);
    QPainter painter(&atlas);
    painter.fillRect(QRect(0, 0, kFrameSize / 2, kFrameSize), kFrame0Colour);
    painter.fillRect(QRect(kFrameSize + kFrameSize / 2, 0, kFrameSize / 2, kFrameSize), kFrame1Colour);
    return atlas;
}

// Lets the fixture build a regular two-frame clip first, then puts the hand-drawn atlas under the
// same file name and sets the presentation in the catalog. The clip returned by addClip() is a
// const local, so the presentation has to be changed through mutableCatalog().
PetPackFixture spritePack()
{
    PetPackFixture pack(kFrameSize);
    ClipRecipe idle;
    idle.id = "idle";
    idle.frameCount = 2;
    idle.fps = 2;
    idle.loop = true;
    idle.columns = 2;
    const Clip clip = pack.addClip(idle);
    // Same geometry as the generated atlas, so the store's checks still hold.
    const QImage atlas = twoFrameAtlas();
    Q_ASSERT(atlas.size() == QSize(clip.atlases.first().width, clip.atlases.first().height));
    pack.files().insert(clip.atlases.first().file, PetPackFixture::png(atlas));
    pack.mutableCatalog().clips["idle"].presentation = kPresentation;
    return pack;
}

// Allows a difference of 2 in each channel for rounding in blending and format conversion, and
// ignores alpha. Against pure red, (253, 1, 0) passes and (252, 0, 0) does not.
bool sameColour(QRgb pixel, const QColor &colour)
{
    return std::abs(qRed(pixel) - colour.red()) <= 2 && std::abs(qGreen(pixel) - colour.green()) <= 2
        && std::abs(qBlue(pixel) - colour.blue()) <= 2;
}

QString describe(QRgb pixel)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(qRed(pixel)).arg(qGreen(pixel)).arg(qBlue(pixel)).arg(qAlpha(pixel));
}

// An Alpha8 mask from rows of '#' (opaque) and '.' (transparent).
QImage mask(const QStringList &rows)
{
    // The first row sets the width, so the list must hold at least one row and the rows must be
    // equally long. The image starts uninitialised; the loops write each of its pixels.
    QImage image(rows.first().size(), rows.size(), QImage::Format_Alpha8);
    for (int y = 0; y < rows.size(); ++y)
        for (int x = 0; x < rows.at(y).size(); ++x)
            image.scanLine(y)[x] = rows.at(y).at(x) == QLatin1Char('#') ? 255 : 0;
    return image;
}

// Fills in a snapshot that is valid as it stands, so that the hit test's answer depends on the
// four arguments alone. Rows that need an invalid one change it afterwards.
AlphaSnapshot snapshotOf(const QImage &alpha, const QRectF &target, const QSizeF &item, bool smooth)
{
    AlphaSnapshot s;
    s.instanceID = "pet";
    s.alpha = alpha;
    s.target = target;
    s.itemWidth = item.width();
    s.itemHeight = item.height();
    s.serial = 1;
    s.valid = true;
    s.smooth = smooth;
    return s;
}

// What the screen shows at a point: the frame's colour, the window background, or (on the
// border between a clear and an opaque texel) background with the nearest sample and a blend of
// both with the bilinear one.
enum class Pixel { Frame, Background, Border };

// Draws a whole frame into a rectangle with the filter the sprite uses: what the sprite, which
// draws only the part of a frame that shows, must look like.
class WholeFrameItem : public QQuickItem {
public:
    WholeFrameItem(QQuickItem *parent, const QImage &frame, const QRectF &target)
        : QQuickItem(parent)
        , m_frame(frame)
        , m_target(target)
    {
        // Without this flag the scene graph does not call updatePaintNode() and the item stays
        // empty.
        setFlag(ItemHasContents, true);
    }

protected:
    // Builds a new node at each sync instead of updating the old one, which is enough for a
    // reference drawn a few times. With a threaded renderer this runs on the render thread while
    // the GUI thread is blocked, so reading the members needs no lock.
    QSGNode *updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *) override
    {
        delete oldNode;
        auto *node = new QSGSimpleTextureNode;
        // The node deletes its texture along with itself, so deleting the old node above also
        // frees the old texture.
        node->setOwnsTexture(true);
        node->setTexture(window()->createTextureFromImage(m_frame));
        node->setRect(m_target);
        node->setFiltering(QSGTexture::Linear);
        return node;
    }

private:
    QImage m_frame;
    QRectF m_target;
};

} // namespace

// Needed for these types to be used as columns of a data table and read back with QFETCH. The
// macro has to stand outside any namespace, with the type's full name.
Q_DECLARE_METATYPE(PetPlayback::AlphaSnapshot)
Q_DECLARE_METATYPE(Pixel)

class TestPetSpriteItem : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    // Qt Test calls this before each test function and again before each row of a data table, so
    // rows cannot influence one another through the shared sprite.
    void init();
    void cleanupTestCase();

    void opaqueBoundsOfMask_data();
    void opaqueBoundsOfMask();
    void snapshotHitTest_data();
    void snapshotHitTest();

    void rendererIsTheOneClaimed();
    void drawsFrameInPresentationRect_data();
    void drawsFrameInPresentationRect();
    void drawsWhatTheWholeFrameDraws_data();
    void drawsWhatTheWholeFrameDraws();
    void snapshotRecordsTheDrawnFrame();
    void newFrameReplacesTexture();
    void resizeWithdrawsSnapshotUntilRedrawn_data();
    void resizeWithdrawsSnapshotUntilRedrawn();
    void hiddenOrTransparentItemContainsNothing_data();
    void hiddenOrTransparentItemContainsNothing();
    void controllerChanges();
    void destroyedControllerIsForgotten();
    void clearedFrameDrawsNothing();
    void leavingTheWindowReleasesSnapshot();
    void spritesOfOnePlayerDrawTheSameFrames();
    void drawsAgainAfterItsSceneGraphWasReleased();

private:
    bool smoothRenderer() const;
    bool showFrame(int frame);
    QImage grab();
    QPointF windowPoint(const QPointF &itemPoint) const;

    // The members are declared in order of dependence. They are destroyed in reverse, window first
    // and pack last, which is the order cleanupTestCase() uses too.
    PetPackFixture m_pack = spritePack();
    std::unique_ptr<SharedFrameStore> m_store;
    std::unique_ptr<PetPlaybackController> m_player;
    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<QQuickWindow> m_window;
    // Not owned through this pointer: the sprite is a QObject child of the window's content item
    // and is deleted with the window.
    PetSpriteItem *m_sprite = nullptr;
    // Atomic because the render thread may write it while the GUI thread reads it.
    std::atomic<QThread *> m_syncThread{nullptr};
};

void TestPetSpriteItem::initTestCase()
{
    qRegisterMetaType<AlphaSnapshot>();
    // The module name, version and type name must match the import and the element in the QML
    // source below.
    qmlRegisterType<PetSpriteItem>("Tamsel.Playback", 1, 0, "PetSprite");

    m_store = std::make_unique<SharedFrameStore>(m_pack.reader(), "fixture", nullptr, kBudget);
    m_player = std::make_unique<PetPlaybackController>(m_store.get(), m_pack.catalog(), "pet");

    m_window = std::make_unique<QQuickWindow>();
    m_window->setColor(kBackground);
    m_window->resize(300, 200);
    // The direct connection makes the lambda run on the thread that emits the signal. An automatic
    // one would be queued to the GUI thread when a render thread emits, and would then record the
    // wrong thread.
    connect(m_window.get(), &QQuickWindow::beforeSynchronizing, this,
            [this] { m_syncThread = QThread::currentThread(); }, Qt::DirectConnection);

    // Made through QML, as the application makes it.
    m_engine = std::make_unique<QQmlEngine>();
    QQmlComponent component(m_engine.get());
    // The position and size repeat kItemPos and kItemSize as literals, so they have to be changed
    // together. init() sets the size again but not the position.
    component.setData("import Tamsel.Playback 1.0\nPetSprite { x: 30; y: 20; width: 200; height: 100 }\n", QUrl());
    QObject *object = component.create();
    QVERIFY2(object, qPrintable(component.errorString()));
    m_sprite = qobject_cast<PetSpriteItem *>(object);
    QVERIFY(m_sprite);
    QVERIFY(m_sprite->clip());
    QVERIFY(m_sprite->flags() & QQuickItem::ItemHasContents);
    // Two separate parents: the QObject parent takes ownership of the object that create() handed
    // over, and the visual parent below puts it into the scene. A test can therefore take the item
    // out of the window without losing it.
    m_sprite->setParent(m_window->contentItem());
    m_sprite->setParentItem(m_window->contentItem());
    // Set by property name, the way a QML binding reaches it, so the property's declaration is
    // exercised as well as the setter.
    QVERIFY(m_sprite->setProperty("controller", QVariant::fromValue(m_player.get())));
    QCOMPARE(m_sprite->controller(), m_player.get());

    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestPetSpriteItem::init()
{
    if (!m_window)
        return;
    // Undoes what an earlier test may have left behind: another or no controller, no visual
    // parent, another size, hidden or fully transparent. The controller comes before showFrame()
    // so that the frame has a sprite to reach.
    m_sprite->setController(m_player.get());
    m_sprite->setParentItem(m_window->contentItem());
    m_sprite->setSize(kItemSize);
    m_sprite->setVisible(true);
    m_sprite->setOpacity(1);
    QVERIFY(showFrame(0));
    // The image is thrown away; the call is there for the drawing, which commits the snapshot.
    // Tests may therefore start from a valid snapshot of frame 0 that contains (60, 60).
    grab();
}

void TestPetSpriteItem::cleanupTestCase()
{
    // The window goes first because it takes the sprite with it, which still refers to the player;
    // the player in turn was built on the store.
    m_window.reset();
    m_engine.reset();
    m_player.reset();
    m_store.reset();
}

// Tells the tests which expectation applies. Anything but the software renderer is taken to filter
// bilinearly, so a point near an opaque texel can show some of its colour.
bool TestPetSpriteItem::smoothRenderer() const
{
    return m_window->rendererInterface()->graphicsApi() != QSGRendererInterface::Software;
}

// Holds the frame and runs the event loop until the player shows it with an image, for at most 5
// seconds. The result is false if the hold is refused or the time runs out. Nothing is drawn here
// for certain; that takes a grab().
bool TestPetSpriteItem::showFrame(int frame)
{
    if (!m_player->holdFrame("idle", frame))
        return false;
    return QTest::qWaitFor([&] { return m_player->displayedFrame() == frame && !m_player->currentFrame().isNull(); },
                           5000);
}

// Renders the scene now (syncing the sprite on the render thread) and returns what is on screen.
QImage TestPetSpriteItem::grab()
{
    // The one format lets shots from different windows and renderers be compared pixel by pixel.
    return m_window->grabWindow().convertToFormat(QImage::Format_ARGB32);
}

// With the sprite at (30, 20), item point (60, 60) becomes (90, 80). The callers use the result as
// a pixel position in a shot, which holds when one scene unit is one image pixel.
QPointF TestPetSpriteItem::windowPoint(const QPointF &itemPoint) const
{
    return m_sprite->mapToScene(itemPoint);
}

void TestPetSpriteItem::opaqueBoundsOfMask_data()
{
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QRect>("bounds");

    // Nineteen pixels make two steps of eight and a remainder of three, so the columns tested
    // below also cover the tail of a row.
    const QString clear(19, QLatin1Char('.'));
    // Works on a copy, so each call begins with a clear row and the results do not pile up.
    const auto withPixelAt = [&clear](int x) { return QString(clear).replace(x, 1, QLatin1Char('#')); };
    QTest::newRow("nothing shows") << QStringList{clear, clear} << QRect();
    // Rows are scanned eight pixels at a time; a pixel on either side of each step.
    for (const int x : {0, 7, 8, 15, 16, 18})
        QTest::newRow(qPrintable(QStringLiteral("one pixel at x %1").arg(x)))
            << QStringList{clear, withPixelAt(x), clear} << QRect(x, 1, 1, 1);
    // The left edge comes from the last row and the right edge from the first: columns 2 to 9 give
    // a width of 8, rows 0 to 3 a height of 4.
    QTest::newRow("rows apart") << QStringList{withPixelAt(9), clear, clear, withPixelAt(2)} << QRect(2, 0, 8, 4);
    QTest::newRow("a row's two ends") << QStringList{clear, withPixelAt(1).replace(17, 1, QLatin1Char('#'))}
                                      << QRect(1, 1, 17, 1);
    // QImage pads lines to a multiple of four bytes, so this row takes 20 bytes for 19 pixels. The
    // padding must not widen the result.
    QTest::newRow("everything") << QStringList{QString(19, QLatin1Char('#'))} << QRect(0, 0, 19, 1);
}

void TestPetSpriteItem::opaqueBoundsOfMask()
{
    QFETCH(QStringList, rows);
    QFETCH(QRect, bounds);
    QCOMPARE(opaqueBounds(mask(rows)), bounds);
}

void TestPetSpriteItem::snapshotHitTest_data()
{
    QTest::addColumn<AlphaSnapshot>("snapshot");
    QTest::addColumn<QPointF>("point");
    QTest::addColumn<bool>("expected");

    // A 4 x 2 mask drawn into a 40 x 20 target at (10, 10) of a 100 x 50 item: 10 item pixels per
    // alpha pixel; texel centres at x = 15, 25, 35, 45 and y = 15, 25.
    const QImage leftOpaque = mask({"#...", "#..."});
    const QImage rightOpaque = mask({"...#", "...#"});
    const QImage allOpaque = mask({"####", "####"});
    const QImage allClear = mask({"....", "...."});
    const QRectF target(10, 10, 40, 20);
    const QSizeF item(100, 50);
    // The two helpers differ only in the filter, so a pair of rows with the same mask and point
    // shows what the filter alone changes.
    const auto nearest = [&](const QImage &alpha) { return snapshotOf(alpha, target, item, false); };
    const auto smooth = [&](const QImage &alpha) { return snapshotOf(alpha, target, item, true); };

    QTest::newRow("opaque texel centre, nearest") << nearest(leftOpaque) << QPointF(15, 15) << true;
    QTest::newRow("opaque texel centre, smooth") << smooth(leftOpaque) << QPointF(15, 15) << true;
    QTest::newRow("clear texel centre, smooth") << smooth(leftOpaque) << QPointF(25, 15) << false;
    // x = 21 is inside texel 1 (clear) but 0.4 of the way back towards texel 0's centre.
    QTest::newRow("clear texel beside opaque, nearest") << nearest(leftOpaque) << QPointF(21, 15) << false;
    // Measured from texel centres the point lies at (21 - 10) / 10 - 0.5 = 0.6, so texel 0 keeps a
    // weight of 0.4. Some of its colour shows there, hence a hit.
    QTest::newRow("clear texel beside opaque, smooth") << smooth(leftOpaque) << QPointF(21, 15) << true;
    // x = 19.9 is still inside texel 0.
    QTest::newRow("opaque texel near its edge, nearest") << nearest(leftOpaque) << QPointF(19.9, 15) << true;
    QTest::newRow("all clear, smooth") << smooth(allClear) << QPointF(25, 20) << false;

    QTest::newRow("left edge of target") << nearest(leftOpaque) << QPointF(10, 20) << true;
    // The target's far edges count as inside. Here (50 - 10) / 10 = 4 is one past the last texel,
    // so the index has to be held at 3; the mask is opaque only there, and any other column would
    // give a miss.
    QTest::newRow("right edge of target") << nearest(rightOpaque) << QPointF(50, 20) << true;
    QTest::newRow("bottom edge of target, smooth") << smooth(allOpaque) << QPointF(30, 30) << true;
    QTest::newRow("just left of target") << nearest(allOpaque) << QPointF(9.999, 20) << false;
    QTest::newRow("just below target") << smooth(allOpaque) << QPointF(30, 30.001) << false;

    QTest::newRow("160x80 target at (20,15) never hits (10,50)")
        << snapshotOf(mask({"##", "##"}), QRectF(20, 15, 160, 80), QSizeF(200, 100), true) << QPointF(10, 50) << false;
    // The target may reach past the item; only points on the item count.
    const QSizeF narrowItem(50, 50);
    // The item's own range excludes its far edge, unlike the target's: x = 50 misses in an item 50
    // wide although the target reaches 80, while 49.99 hits.
    QTest::newRow("x equal to item width")
        << snapshotOf(allOpaque, QRectF(0, 0, 80, 40), narrowItem, false) << QPointF(50, 10) << false;
    QTest::newRow("just inside item width")
        << snapshotOf(allOpaque, QRectF(0, 0, 80, 40), narrowItem, false) << QPointF(49.99, 10) << true;
    QTest::newRow("y equal to item height")
        << snapshotOf(allOpaque, QRectF(0, 0, 80, 80), narrowItem, true) << QPointF(10, 50) << false;
    // The target starts at -20 and covers this point, but the item starts at 0.
    QTest::newRow("negative x") << snapshotOf(allOpaque, QRectF(-20, 0, 80, 40), narrowItem, false)
                                << QPointF(-1, 10) << false;

    // From here on each row breaks one condition of a snapshot and is built, where possible, so
    // that the point would hit if that condition were not checked.
    AlphaSnapshot invalid = nearest(allOpaque);
    invalid.valid = false;
    QTest::newRow("not valid") << invalid << QPointF(15, 15) << false;
    QTest::newRow("reset snapshot") << AlphaSnapshot{} << QPointF(0, 0) << false;
    QTest::newRow("null alpha") << nearest(QImage()) << QPointF(15, 15) << false;
    QImage rgba(4, 2, QImage::Format_ARGB32);
    rgba.fill(Qt::red);
    // The image is fully opaque, so only its format can make this a miss. Its four bytes per pixel
    // must not be read as a one-byte mask.
    QTest::newRow("alpha not Alpha8") << nearest(rgba) << QPointF(15, 15) << false;
    // The point lies on the line the target has shrunk to, which the inclusive edges alone would
    // accept. The width has to be refused before it is used as a divisor.
    QTest::newRow("empty target width") << snapshotOf(allOpaque, QRectF(10, 10, 0, 20), item, false)
                                        << QPointF(10, 15) << false;
    // Turned the right way up, this rectangle would span y from 10 to 30 and hold the point. A
    // negative size counts as empty instead.
    QTest::newRow("negative target height") << snapshotOf(allOpaque, QRectF(10, 30, 40, -20), item, true)
                                            << QPointF(15, 15) << false;
    // Comparisons with NaN are false, so a test that only rejects points lying outside would let
    // these two rows through.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    QTest::newRow("NaN point") << smooth(allOpaque) << QPointF(nan, 15) << false;
    QTest::newRow("NaN target") << snapshotOf(allOpaque, QRectF(nan, 10, 40, 20), item, false) << QPointF(15, 15)
                                << false;
    // Dividing by the infinite width gives 0, which is texel 0 and opaque, so this target still
    // answers.
    QTest::newRow("infinite target width")
        << snapshotOf(allOpaque, QRectF(10, 10, std::numeric_limits<double>::infinity(), 20), item, true)
        << QPointF(15, 15) << true;
    // Adding 1e-300 to 10 leaves 10 in a double, so both edges of the target coincide with the
    // point. The offset is 0 and 0 / 1e-300 is still 0, so texel 0 is hit.
    QTest::newRow("target far smaller than a pixel")
        << snapshotOf(allOpaque, QRectF(10, 10, 1e-300, 1e-300), item, true) << QPointF(10, 10) << true;
}

void TestPetSpriteItem::snapshotHitTest()
{
    QFETCH(AlphaSnapshot, snapshot);
    QFETCH(QPointF, point);
    QFETCH(bool, expected);
    QCOMPARE(snapshotContains(snapshot, point), expected);
}

void TestPetSpriteItem::rendererIsTheOneClaimed()
{
    // Each test entry claims a renderer: the offscreen platform draws with the software renderer
    // on the GUI thread, the X11 entry with OpenGL on a separate render thread.
    const QSGRendererInterface::GraphicsApi api = m_window->rendererInterface()->graphicsApi();
    // Already set when this runs, because init() has drawn the window at least once.
    QThread *syncThread = m_syncThread.load();
    QVERIFY(syncThread);
    if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
        // The other tests choose their expectations by the renderer they find. If a run meant for
        // OpenGL ended up on the software renderer they could still pass, so that is caught here.
        QCOMPARE(api, QSGRendererInterface::Software);
        QCOMPARE(syncThread, QThread::currentThread());
        QVERIFY(!m_sprite->committedSnapshot().smooth);
    } else {
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        QCOMPARE(api, QSGRendererInterface::OpenGL);
        QVERIFY(syncThread != QThread::currentThread());
        QVERIFY(m_sprite->committedSnapshot().smooth);
    }
}

void TestPetSpriteItem::drawsFrameInPresentationRect_data()
{
    QTest::addColumn<QPointF>("point");
    QTest::addColumn<Pixel>("pixel");
    QTest::addColumn<bool>("containsNearest");
    QTest::addColumn<bool>("containsSmooth");

    // Frame 0 is opaque on item x in [50, 100) and transparent on [100, 150]; the target spans
    // y in [40, 90]. One alpha pixel is 3.125 item pixels wide.
    QTest::newRow("opaque half") << QPointF(60, 60) << Pixel::Frame << true << true;
    // This is texel (45 / 3.125, 48 / 1.5625) = (14.4, 30.72). Bilinear sampling mixes columns 13
    // and 14, both opaque, so the full colour is expected from either filter.
    QTest::newRow("opaque half, near its corner") << QPointF(95, 88) << Pixel::Frame << true << true;
    QTest::newRow("transparent half") << QPointF(140, 60) << Pixel::Background << false << false;
    QTest::newRow("left edge of target") << QPointF(50, 60) << Pixel::Frame << true << true;
    QTest::newRow("top edge of target") << QPointF(60, 40) << Pixel::Frame << true << true;
    QTest::newRow("left of target") << QPointF(20, 60) << Pixel::Background << false << false;
    QTest::newRow("above target") << QPointF(60, 20) << Pixel::Background << false << false;
    QTest::newRow("below target") << QPointF(60, 95) << Pixel::Background << false << false;
    QTest::newRow("right of target") << QPointF(180, 60) << Pixel::Background << false << false;
    // u = 15.8: the nearest texel (16) is clear, the bilinear weights still reach texel 15.
    QTest::newRow("clear texel beside opaque") << QPointF(100.9375, 60) << Pixel::Border << false << true;
}

void TestPetSpriteItem::drawsFrameInPresentationRect()
{
    QFETCH(QPointF, point);
    QFETCH(Pixel, pixel);
    QFETCH(bool, containsNearest);
    QFETCH(bool, containsSmooth);

    const QImage shot = grab();
    // The pixel whose area holds the point.
    const QPointF inWindow = windowPoint(point);
    // Rounded down, not to the nearest: x = 100.9375 lies at 130.9375 in the window, in pixel 130,
    // whose centre takes about a third of its colour from texel 15. Rounding would pick pixel 131,
    // where that share is only about 0.02.
    const QPoint at(int(std::floor(inWindow.x())), int(std::floor(inWindow.y())));
    const QRgb seen = shot.pixel(at);
    const QString where = QStringLiteral("pixel at %1,%2 is %3").arg(at.x()).arg(at.y()).arg(describe(seen));
    // The blend's exact weights are left open; both colours just have to be present. With the
    // software renderer a border point takes the other branch and must be plain background.
    if (pixel == Pixel::Border && smoothRenderer())
        QVERIFY2(qRed(seen) > 0 && qBlue(seen) > 0 && qGreen(seen) == 0, qPrintable(where));
    else
        QVERIFY2(sameColour(seen, pixel == Pixel::Frame ? kFrame0Colour : kBackground), qPrintable(where));
    const bool expected = smoothRenderer() ? containsSmooth : containsNearest;
    // The item's contains(), its hit() and the free function applied to the committed snapshot are
    // three ways to ask the same thing, and they have to agree with each other and with the pixel.
    QCOMPARE(m_sprite->contains(point), expected);
    QCOMPARE(m_sprite->hit(point.x(), point.y()), expected);
    QCOMPARE(snapshotContains(m_sprite->committedSnapshot(), point), expected);
}

void TestPetSpriteItem::drawsWhatTheWholeFrameDraws_data()
{
    QTest::addColumn<int>("frame");
    // Each frame shows one half: the part drawn ends inside the frame on one side.
    QTest::newRow("left half") << 0;
    QTest::newRow("right half") << 1;
}

// Draws the frame a second time, whole, in a window of its own and compares the two shots. A part
// cut exactly at the opaque columns would lose the soft edge around x = 100 under bilinear
// filtering, and the comparison would show it.
void TestPetSpriteItem::drawsWhatTheWholeFrameDraws()
{
    QFETCH(int, frame);
    QVERIFY(showFrame(frame));
    const QImage shot = grab();

    QQuickWindow reference;
    reference.setColor(kBackground);
    reference.resize(m_window->size());
    // Declared after the window so that it is destroyed first. The content item is its parent and
    // would otherwise delete an object that lives on the stack.
    WholeFrameItem whole(reference.contentItem(), m_player->currentFrame(), kTarget);
    // Position and size equal the sprite's, so both targets fall on the same pixels and texels are
    // sampled at the same offsets.
    whole.setPosition(kItemPos);
    whole.setSize(kItemSize);
    reference.show();
    QVERIFY(QTest::qWaitForWindowExposed(&reference));
    const QImage expected = reference.grabWindow().convertToFormat(QImage::Format_ARGB32);

    QCOMPARE(shot.size(), expected.size());
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            const QRgb seen = shot.pixel(x, y);
            const QRgb wanted = expected.pixel(x, y);
            QVERIFY2(sameColour(seen, QColor(wanted)),
                     qPrintable(QStringLiteral("pixel %1,%2 is %3, the whole frame draws %4")
                                    .arg(x)
                                    .arg(y)
                                    .arg(describe(seen), describe(wanted))));
        }
    }
}

void TestPetSpriteItem::snapshotRecordsTheDrawnFrame()
{
    const AlphaSnapshot s = m_sprite->committedSnapshot();
    QVERIFY(s.valid);
    QCOMPARE(s.instanceID, QStringLiteral("pet"));
    QCOMPARE(s.target, kTarget);
    QCOMPARE(s.itemWidth, kItemSize.width());
    QCOMPARE(s.itemHeight, kItemSize.height());
    QCOMPARE(s.smooth, smoothRenderer());
    QCOMPARE(s.alpha.format(), QImage::Format_Alpha8);
    QCOMPARE(s.alpha.size(), QSize(kFrameSize, kFrameSize));
    // The mask covers the whole 32 x 32 frame even though only the part that shows is drawn, so
    // mask positions can be worked out from the full target.
    QCOMPARE(s.alpha, m_player->currentFrame().convertToFormat(QImage::Format_Alpha8));
    // Columns 15 and 16 are the last opaque and the first clear one, so a mask shifted by a single
    // column fails here.
    QCOMPARE(int(s.alpha.constScanLine(5)[kFrameSize / 2 - 1]), 255);
    QCOMPARE(int(s.alpha.constScanLine(5)[kFrameSize / 2]), 0);

    // A repaint without a new frame commits the same serial again.
    m_sprite->update();
    grab();
    QCOMPARE(m_sprite->committedSnapshot().serial, s.serial);
}

void TestPetSpriteItem::newFrameReplacesTexture()
{
    // Kept to show that a new frame gets a higher serial. Repainting the same frame leaves it
    // unchanged, as snapshotRecordsTheDrawnFrame() checks.
    const quint64 before = m_sprite->committedSnapshot().serial;
    QVERIFY(showFrame(1));
    const QImage shot = grab();
    // Frame 1 is opaque on the right half of the target only.
    const QRgb left = shot.pixel(windowPoint(QPointF(60, 60)).toPoint());
    const QRgb right = shot.pixel(windowPoint(QPointF(140, 60)).toPoint());
    QVERIFY2(sameColour(left, kBackground), qPrintable(describe(left)));
    QVERIFY2(sameColour(right, kFrame1Colour), qPrintable(describe(right)));

    const AlphaSnapshot s = m_sprite->committedSnapshot();
    QVERIFY(s.serial > before);
    // The answers swap sides together with the picture: the first point was a hit on frame 0, the
    // second a miss.
    QVERIFY(!m_sprite->contains(QPointF(60, 60)));
    QVERIFY(m_sprite->contains(QPointF(140, 60)));
    QCOMPARE(s.alpha, m_player->currentFrame().convertToFormat(QImage::Format_Alpha8));
}

void TestPetSpriteItem::resizeWithdrawsSnapshotUntilRedrawn_data()
{
    QTest::addColumn<QSizeF>("size");
    QTest::addColumn<bool>("answersBeforeRedraw");

    // In these rows the old snapshot describes a target that no longer matches the item, so it has
    // to stop answering until the next draw.
    QTest::newRow("wider") << QSizeF(240, 100) << false;
    QTest::newRow("taller") << QSizeF(200, 120) << false;
    QTest::newRow("narrower by a fraction") << QSizeF(199.5, 100) << false;
    // Below the fuzzy tolerance the item keeps its size as far as hit testing goes.
    QTest::newRow("same within tolerance") << QSizeF(200 * (1 + 1e-13), 100) << true;
}

void TestPetSpriteItem::resizeWithdrawsSnapshotUntilRedrawn()
{
    QFETCH(QSizeF, size);
    QFETCH(bool, answersBeforeRedraw);

    const QPointF opaque(60, 60); // inside frame 0's opaque half at every size above
    QVERIFY(m_sprite->contains(opaque));
    m_sprite->setSize(size);
    // The event loop has not run since setSize(), so these answers come from the resize itself and
    // not from a redraw.
    QCOMPARE(m_sprite->contains(opaque), answersBeforeRedraw);
    QCOMPARE(m_sprite->committedSnapshot().valid, answersBeforeRedraw);

    grab();
    const AlphaSnapshot s = m_sprite->committedSnapshot();
    QVERIFY(s.valid);
    // QCOMPARE on doubles allows a relative difference of about 1e-12. The row that changes the
    // width by 1e-13 passes whether the item recorded the old width or the new one.
    QCOMPARE(s.itemWidth, size.width());
    QCOMPARE(s.itemHeight, size.height());
    QCOMPARE(s.target, kPresentation.rect(size));
    QVERIFY(m_sprite->contains(opaque));
}

void TestPetSpriteItem::hiddenOrTransparentItemContainsNothing_data()
{
    QTest::addColumn<bool>("visible");
    QTest::addColumn<double>("opacity");
    // Each row changes one of the two and leaves the other at its showing value, so either alone
    // must be enough to stop the hits.
    QTest::newRow("hidden") << false << 1.0;
    QTest::newRow("opacity 0") << true << 0.0;
}

void TestPetSpriteItem::hiddenOrTransparentItemContainsNothing()
{
    QFETCH(bool, visible);
    QFETCH(double, opacity);
    QVERIFY(m_sprite->contains(QPointF(60, 60)));
    m_sprite->setVisible(visible);
    m_sprite->setOpacity(opacity);
    // Asked without drawing again: the answer must change with the item's state, even while the
    // last drawn frame was opaque at this point.
    QVERIFY(!m_sprite->contains(QPointF(60, 60)));
    QVERIFY(!m_sprite->hit(60, 60));
}

void TestPetSpriteItem::controllerChanges()
{
    QSignalSpy changed(m_sprite, &PetSpriteItem::controllerChanged);
    // Setting the controller the item already has must not be announced as a change.
    m_sprite->setController(m_player.get());
    QCOMPARE(changed.size(), 0);

    // A second controller over the same store, showing frame 1.
    PetPlaybackController other(m_store.get(), m_pack.catalog(), "other");
    // This controller lives on the stack. The item is taken off it further down, before it goes
    // out of scope.
    QVERIFY(other.holdFrame("idle", 1));
    QTRY_COMPARE(other.displayedFrame(), 1);
    m_sprite->setController(&other);
    QCOMPARE(changed.size(), 1);
    QVERIFY(!m_sprite->committedSnapshot().valid); // nothing answers until the new frame is drawn
    QImage shot = grab();
    QVERIFY(sameColour(shot.pixel(windowPoint(QPointF(140, 60)).toPoint()), kFrame1Colour));
    QCOMPARE(m_sprite->committedSnapshot().instanceID, QStringLiteral("other"));
    m_sprite->setController(&other);
    QCOMPARE(changed.size(), 1);

    // The first controller's frames no longer reach the item.
    QVERIFY(showFrame(1));
    // The player was already on frame 0, so it goes to 1 and back to make real changes. Had its
    // frame 0 reached the item, the right half checked below would show the background instead of
    // green.
    QVERIFY(showFrame(0));
    shot = grab();
    QVERIFY(sameColour(shot.pixel(windowPoint(QPointF(140, 60)).toPoint()), kFrame1Colour));

    m_sprite->setController(nullptr);
    QCOMPARE(changed.size(), 2);
    QCOMPARE(m_sprite->controller(), nullptr);
    QVERIFY(!m_sprite->committedSnapshot().valid);
    // Nor do the old one's, once it is no longer held.
    QVERIFY(other.holdFrame("idle", 0));
    // Waiting for the frame gives a leftover connection the chance to deliver it before the shot
    // is taken.
    QTRY_COMPARE(other.displayedFrame(), 0);
    shot = grab();
    // Both halves are looked at because frame 0 would show at the first point and frame 1 at the
    // second.
    for (const QPointF p : {QPointF(60, 60), QPointF(140, 60)}) {
        const QRgb seen = shot.pixel(windowPoint(p).toPoint());
        QVERIFY2(sameColour(seen, kBackground), qPrintable(describe(seen)));
    }
    QVERIFY(!m_sprite->committedSnapshot().valid);
    QVERIFY(!m_sprite->contains(QPointF(60, 60)));
    QCOMPARE(changed.size(), 2);
}

void TestPetSpriteItem::destroyedControllerIsForgotten()
{
    auto other = std::make_unique<PetPlaybackController>(m_store.get(), m_pack.catalog(), "doomed");
    QVERIFY(other->holdFrame("idle", 0));
    QTRY_COMPARE(other->displayedFrame(), 0);
    m_sprite->setController(other.get());
    grab();
    QVERIFY(m_sprite->contains(QPointF(60, 60)));

    // Set up after the controller was assigned, so the one signal counted below comes from its
    // destruction.
    QSignalSpy changed(m_sprite, &PetSpriteItem::controllerChanged);
    other.reset();
    QCOMPARE(changed.size(), 1);
    QCOMPARE(m_sprite->controller(), nullptr);
    // Reads the pointer through the property system as well, the way QML would see it.
    QCOMPARE(m_sprite->property("controller").value<PetPlaybackController *>(), nullptr);
    // Must hold before the redraw that follows, while the last drawn frame still had this point
    // opaque.
    QVERIFY(!m_sprite->contains(QPointF(60, 60)));
    const QImage shot = grab();
    QVERIFY(sameColour(shot.pixel(windowPoint(QPointF(60, 60)).toPoint()), kBackground));
    QVERIFY(!m_sprite->committedSnapshot().valid);
}

void TestPetSpriteItem::clearedFrameDrawsNothing()
{
    QVERIFY(m_sprite->contains(QPointF(60, 60)));
    // Needs no undoing here: the next init() holds frame 0 again.
    m_player->clear(); // the frame becomes null
    QVERIFY(!m_sprite->committedSnapshot().valid);
    QVERIFY(!m_sprite->contains(QPointF(60, 60)));
    const QImage shot = grab();
    QVERIFY(sameColour(shot.pixel(windowPoint(QPointF(60, 60)).toPoint()), kBackground));
    QVERIFY(!m_sprite->committedSnapshot().valid);
}

void TestPetSpriteItem::leavingTheWindowReleasesSnapshot()
{
    QVERIFY(m_sprite->committedSnapshot().valid);
    // Takes the item out of the scene only. Its QObject parent is still the content item, so it
    // stays alive and owned.
    m_sprite->setParentItem(nullptr);
    QVERIFY(!m_sprite->committedSnapshot().valid);
    QVERIFY(!m_sprite->contains(QPointF(60, 60)));

    // Back in the window it draws again with a fresh node and texture.
    m_sprite->setParentItem(m_window->contentItem());
    // No frame has been shown in between, so the item has to draw from the frame its player still
    // holds and not wait for a new one.
    const QImage shot = grab();
    QVERIFY(sameColour(shot.pixel(windowPoint(QPointF(60, 60)).toPoint()), kFrame0Colour));
    QVERIFY(m_sprite->contains(QPointF(60, 60)));
}

// The pet window's sprite and the farm window's two draw the same frame after every change, and
// all three publish the one alpha mask the player made for it instead of converting it each.
void TestPetSpriteItem::spritesOfOnePlayerDrawTheSameFrames()
{
    QQuickWindow farm;
    farm.resize(300, 200);
    // Both sprites are declared after their window, so they are destroyed before the content item
    // that is their parent.
    PetSpriteItem preview(farm.contentItem());
    PetSpriteItem scene(farm.contentItem());
    for (PetSpriteItem *sprite : {&preview, &scene}) {
        sprite->setSize(kItemSize);
        sprite->setController(m_player.get());
    }
    // Puts the second sprite below the first. Each is 100 high in a window of 200, so they do not
    // overlap and each point read belongs to one of them.
    scene.setY(100);
    farm.show();
    QVERIFY(QTest::qWaitForWindowExposed(&farm));

    // Where each frame shows its colour, in item coordinates.
    const auto showsFrame = [](const QImage &shot, const PetSpriteItem &sprite, int frame) {
        // The sprite's own offset is included: (60, 60) in the lower one is read at (60, 160).
        const QRgb seen = shot.pixel(sprite.mapToScene(frame == 0 ? QPointF(60, 60) : QPointF(140, 60)).toPoint());
        return sameColour(seen, frame == 0 ? kFrame0Colour : kFrame1Colour);
    };
    // init() left frame 0 showing, so each step is a real change. The last one leaves frame 1,
    // which the check after the loop expects.
    for (const int frame : {1, 0, 1}) {
        QVERIFY(showFrame(frame));
        // Drawn for its effect only: the farm's grab does not draw this window, and its sprite
        // needs a draw to commit its snapshot.
        grab();
        const QImage shot = farm.grabWindow().convertToFormat(QImage::Format_ARGB32);
        const QImage alpha = m_player->currentAlpha();
        QCOMPARE(alpha, m_player->currentFrame().convertToFormat(QImage::Format_Alpha8));
        for (const PetSpriteItem *sprite : {m_sprite, &preview, &scene}) {
            const AlphaSnapshot s = sprite->committedSnapshot();
            QVERIFY(s.valid);
            // Equal pixels would not be enough. Copies of a QImage share their cache key, while a
            // second conversion of the same frame would get a new one, so this proves that the
            // mask is shared.
            QCOMPARE(s.alpha.cacheKey(), alpha.cacheKey());
        }
        // The two sprites of one window draw the frame from one texture.
        QVERIFY(showsFrame(shot, preview, frame));
        QVERIFY(showsFrame(shot, scene, frame));
    }

    // One of them leaves the window: the other still draws the frame they shared, then the next.
    preview.setParentItem(nullptr);
    // No new frame has come since the other sprite left, so whatever the two shared must outlive
    // the first one to go.
    QVERIFY(showsFrame(farm.grabWindow().convertToFormat(QImage::Format_ARGB32), scene, 1));
    QVERIFY(showFrame(0));
    QVERIFY(showsFrame(farm.grabWindow().convertToFormat(QImage::Format_ARGB32), scene, 0));
}

void TestPetSpriteItem::drawsAgainAfterItsSceneGraphWasReleased()
{
    // A closed farm window lets its scene graph go; shown again, its sprites draw anew.
    m_window->setPersistentSceneGraph(false);
    // With both settings off, hiding the window lets a hardware renderer release its scene graph
    // and graphics resources. Otherwise they could be kept, and showing the window again would
    // test nothing new.
    m_window->setPersistentGraphics(false);
    QSignalSpy released(m_window.get(), &QQuickWindow::sceneGraphInvalidated);
    m_window->hide();
    // The software renderer keeps its scene graph whatever the window asks.
    if (smoothRenderer())
        QTRY_VERIFY_WITH_TIMEOUT(released.count() > 0, 20000);
    // Changed while the window is hidden, so that a picture left over from before, frame 0, cannot
    // pass for a new drawing.
    QVERIFY(showFrame(1));
    // Created before show() so that the first swap is not missed. Waiting for it makes sure the
    // window draws by itself, without the help of grab().
    QSignalSpy drawn(m_window.get(), &QQuickWindow::frameSwapped);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    QTRY_VERIFY_WITH_TIMEOUT(drawn.count() > 0, 20000);
    const QImage shot = grab();
    const QRgb right = shot.pixel(windowPoint(QPointF(140, 60)).toPoint());
    QVERIFY2(sameColour(right, kFrame1Colour), qPrintable(describe(right)));
    QVERIFY(m_sprite->committedSnapshot().valid);
    // Equal serials mean that the drawing has caught up with the snapshot still pending on the
    // item.
    QCOMPARE(m_sprite->committedSnapshot().serial, m_sprite->pendingSnapshot().serial);
}

QTEST_MAIN(TestPetSpriteItem)
#include "tst_pet_sprite_item.moc"
