#pragma once

#include "Catalog.h"

#include <QImage>
#include <QRect>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVariantList>

#include <functional>
#include <memory>

class QMediaPlayer;
class QQuickWindow;

namespace PetPlayback {

class AudioOutputSource;
class SharedFrameStore;

// Plays the actions of one pet catalog for one playback instance: keeps the run clock, picks the
// frame on an 8 ms precise timer, asks the shared frame store for the atlases it needs now and
// next, and reports frames and state changes. Lives on the GUI thread.
class PetPlaybackController : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString instanceID READ instanceID CONSTANT)
    Q_PROPERTY(QString action READ action NOTIFY stateChanged)
    Q_PROPERTY(QString status READ status NOTIFY stateChanged)
    Q_PROPERTY(QString error READ error NOTIFY stateChanged)
    Q_PROPERTY(bool playing READ playing NOTIFY stateChanged)
    Q_PROPERTY(bool paused READ paused NOTIFY stateChanged)
    Q_PROPERTY(bool audioEnabled READ audioEnabled WRITE setAudioEnabled NOTIFY stateChanged)
    Q_PROPERTY(QVariantList actions READ actions CONSTANT)
    Q_PROPERTY(int displayedFrame READ displayedFrame NOTIFY frameChanged)

public:
    // Monotonic nanoseconds; an empty function means the controller's own elapsed timer.
    using MonotonicClock = std::function<qint64()>;
    // Makes the output source of each new audio output binding (ownership passes to the binding);
    // empty, or a null result, means the binding's own polling Qt source.
    using AudioOutputSourceFactory = std::function<AudioOutputSource *()>;

    // Throws std::invalid_argument unless the store exists, the catalog has "idle" and the store
    // registers the instance.
    PetPlaybackController(SharedFrameStore *store, const Catalog &catalog, const QString &instanceID,
                          QObject *parent = nullptr, MonotonicClock clock = {});
    ~PetPlaybackController() override;

    QString instanceID() const;
    QString action() const;
    QString status() const;
    QString error() const;
    bool playing() const;
    bool paused() const;
    bool audioEnabled() const;
    QVariantList actions() const;
    int displayedFrame() const;

    bool userPaused() const;
    bool presentationSuspended() const;
    bool readyToStart() const;
    QImage currentFrame() const;
    // Format_Alpha8 of the current frame (null when there is none), made once per frame as the
    // frame is cut from the store, however many items draw it or test hits against it. GUI thread.
    QImage currentAlpha() const;
    // The smallest rectangle of the current frame outside which it is fully transparent; empty when
    // nothing shows. Made with the alpha.
    QRect currentOpaqueBounds() const;
    Presentation presentation() const;
    quint64 frameSerial() const;
    quint64 playbackGeneration() const;

    Q_INVOKABLE bool playAction(const QString &id);
    Q_INVOKABLE void pause();
    Q_INVOKABLE void resume();
    Q_INVOKABLE void stop();
    Q_INVOKABLE void clear();

    bool holdFrame(const QString &id, int frame);
    bool seekTo(qint64 ms);
    void setSuspended(bool suspended);
    void setAudioEnabled(bool enabled);
    void setVolume(float volume);
    void setAudioOutputSourceFactory(AudioOutputSourceFactory factory);
    // The in-memory player of the current sound; null when there is none.
    QMediaPlayer *mediaPlayer() const;

    void attachWindow(QQuickWindow *window);
    void attachAdditionalWindow(QQuickWindow *window);
    void attachDashboardWindow(QQuickWindow *window);
    void setDashboardActive(bool active);
    void updateWindowSuspension();

    QJsonObject diagnostics() const;

signals:
    void stateChanged();
    void frameChanged();
    void actionFinished(const QString &id);
    void playbackCompleted(const QString &id, qulonglong run, bool successful);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Private;
    enum class WindowSlot { Main, Additional, Dashboard };

    qint64 now() const;
    qint64 elapsedRunNs() const;
    bool hasMediaPlayer() const;
    void checkAudioTimeout();
    void tick();
    void updatePause();
    void fail(const QString &text);
    void resetAudio();
    void requestSound(const QString &audio);
    void prepareAudio(const QByteArray &bytes, quint64 generation);
    void releaseAudioObjects();
    void onMediaStatus(int status, quint64 generation);
    void onMediaError(const QString &text, quint64 generation);
    void onAudioReady(const QString &instance, qulonglong generation, const QByteArray &bytes, const QString &error);
    void onResourceFailed(const QString &key, const QString &error);
    void onStoreGone();
    void completeRun();
    int timeFrame(const Clip &clip) const;
    bool storeLive() const;
    void attachSlot(WindowSlot slot, QQuickWindow *window);

    std::unique_ptr<Private> d;
    QPointer<SharedFrameStore> m_store;
    QTimer m_timer;
    MonotonicClock m_clock;
};

} // namespace PetPlayback
