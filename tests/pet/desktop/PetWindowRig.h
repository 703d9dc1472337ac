#pragma once

#include "PetPackFixture.h"
#include "PetPlaybackController.h"
#include "PetSpriteItem.h"
#include "SharedFrameStore.h"

#include <QQuickWindow>

#include <memory>

namespace PetTest {

// A hidden pet window whose sprite fills it and shows one frame of a real playback controller:
// by default the left half of the frame is opaque, the right half transparent but for a column of
// dots near its right edge.
class PetWindowRig {
public:
    static constexpr int kFrameSize = 32;

    // A square frame to show instead of the default one; it fills the 320 x 320 window.
    explicit PetWindowRig(const QImage &frame = QImage());
    ~PetWindowRig();

    // Waits until the controller has a frame for the sprite to draw.
    bool waitForFrame();

    QQuickWindow *window() const { return m_window.get(); }
    PetPlayback::PetSpriteItem *sprite() const { return m_sprite; }
    PetPlayback::PetPlaybackController *player() const { return m_player.get(); }
    // Destroys the window (and its sprite) while the rest stays.
    void destroyWindow();

    // What a refused attach of a pet window hands over, for the cases of
    // PetTest::addAttachRefusalRows ("no window", "no sprite", "other window", "visible").
    struct AttachArguments {
        QQuickWindow *window;
        PetPlayback::PetSpriteItem *sprite;
    };
    // What a refused case hands to attach; shows the rig's window for "visible".
    AttachArguments attachArgumentsFor(const QString &refusal, QQuickWindow *other);

    // Points in window coordinates: one over the opaque half of the pet, one over its transparent half.
    QPoint opaquePoint() const;
    QPoint transparentPoint() const;

private:
    PetPackFixture m_pack;
    std::unique_ptr<PetPlayback::SharedFrameStore> m_store;
    std::unique_ptr<PetPlayback::PetPlaybackController> m_player;
    std::unique_ptr<QQuickWindow> m_window;
    PetPlayback::PetSpriteItem *m_sprite = nullptr;
};

} // namespace PetTest
