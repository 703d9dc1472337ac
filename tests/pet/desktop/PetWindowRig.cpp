/*
 * Sets up a window with a pet sprite driven by a real store and controller, so that desktop tests
 * have known opaque and transparent places to probe. The frame goes into a one-clip pack, the
 * store reads that pack, the controller plays from the store and the sprite draws what the
 * controller holds. Each of them uses the one before, which fixes the order of building and of
 * tearing down. The window stays hidden until a test shows it.
 */
#include "PetWindowRig.h"

#include <QPainter>
#include <QQuickItem>
#include <QtCore/qtestsupport_core.h>

namespace PetTest {

namespace {

QImage halfOpaqueFrame()
{
    QImage frame(PetWindowRig::kFrameSize, PetWindowRig::kFrameSize, QImage::Format_ARGB32);
    frame.fill(Qt::transparent);
    QPainter painter(&frame);
    painter.fillRect(QRect(0, 0, frame.width() / 2, frame.height()), QColor(200, 120, 40));
    // A column of dots far enough apart to stay apart when scaled smoothly: the outline has more
    // rectangles than an X server reports one by one, so any exposure of what a shape takes in
    // would come as a box over the whole frame.
    for (int y = 0; y < frame.height(); y += 3)
        painter.fillRect(QRect(frame.width() * 27 / 32, y, 1, 1), QColor(200, 120, 40));
    return frame;
}

// A pack whose idle clip is the one frame.
PetPackFixture packShowing(const QImage &frame)
{
    PetPackFixture pack(frame.width());
    ClipRecipe idle;
    idle.id = QStringLiteral("idle");
    idle.frameCount = 1;
    idle.fps = 2;
    idle.loop = true;
    idle.columns = 1;
    const PetPlayback::Clip clip = pack.addClip(idle);
    // Replaces the drawn atlas with the wanted frame. One cell has the frame's size, so the
    // catalog still fits, and it must happen before reader() copies the files.
    pack.files().insert(clip.atlases.first().file, PetPackFixture::png(frame));
    return pack;
}

} // namespace

PetWindowRig::PetWindowRig(const QImage &frame)
    : m_pack(packShowing(frame.isNull() ? halfOpaqueFrame() : frame))
    , m_store(std::make_unique<PetPlayback::SharedFrameStore>(m_pack.reader(), QStringLiteral("desktop-rig"), nullptr,
                                                              83'886'080))
    , m_player(std::make_unique<PetPlayback::PetPlaybackController>(m_store.get(), m_pack.catalog(),
                                                                    QStringLiteral("pet")))
    , m_window(std::make_unique<QQuickWindow>())
{
    m_window->setTitle(QStringLiteral("pet window under test"));
    m_sprite = new PetPlayback::PetSpriteItem(m_window->contentItem());
    m_sprite->setObjectName(QStringLiteral("desktopPetSprite"));
    QQuickItem *content = m_window->contentItem();
    // Keeps the sprite as large as the content item. The sprite is the context of both
    // connections, so they end with it.
    const auto fill = [this, content] { m_sprite->setSize(content->size()); };
    QObject::connect(content, &QQuickItem::widthChanged, m_sprite, fill);
    QObject::connect(content, &QQuickItem::heightChanged, m_sprite, fill);
    m_window->resize(320, 320);
    fill();
    m_sprite->setController(m_player.get());
}

PetWindowRig::~PetWindowRig()
{
    // Users go before what they use: the window with its sprite, then the controller, then the
    // store.
    m_window.reset();
    m_player.reset();
    m_store.reset();
}

bool PetWindowRig::waitForFrame()
{
    // When the hold is refused no frame will come, so this returns at once instead of waiting out
    // the ten seconds.
    if (!m_player->holdFrame(QStringLiteral("idle"), 0))
        return false;
    return QTest::qWaitFor([this] { return !m_player->currentFrame().isNull(); }, 10000);
}

void PetWindowRig::destroyWindow()
{
    // The sprite goes with the window, so the raw pointer is cleared and sprite() gives null from
    // here on.
    m_sprite = nullptr;
    m_window.reset();
}

PetWindowRig::AttachArguments PetWindowRig::attachArgumentsFor(const QString &refusal, QQuickWindow *other)
{
    AttachArguments arguments{window(), sprite()};
    if (refusal == QLatin1String("no window"))
        arguments.window = nullptr;
    else if (refusal == QLatin1String("no sprite"))
        arguments.sprite = nullptr;
    else if (refusal == QLatin1String("other window"))
        arguments.window = other;
    else
        m_window->show();
    return arguments;
}

QPoint PetWindowRig::opaquePoint() const
{
    return QPoint(m_window->width() / 4, m_window->height() / 2);
}

QPoint PetWindowRig::transparentPoint() const
{
    // In the 320 pixel window this is x = 240, short of the dots, which are scaled to start at 32
    // * 27 / 32 * 10 = 270.
    return QPoint(m_window->width() * 3 / 4, m_window->height() / 2);
}

} // namespace PetTest
