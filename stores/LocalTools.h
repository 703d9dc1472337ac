#pragma once

#include "BreathingExercise.h"
#include "ReminderScheduler.h"
#include "StoreDocument.h"

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariant>
#include <QVariantMap>

#include <functional>

// The guest's companion preferences in "local-tools-v1.json", with the water and movement
// reminders, the guided breathing exercise and the quiet mode that hangs on both.
class LocalTools : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool healthy READ healthy NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(QVariantMap settings READ settings NOTIFY settingsChanged)
    Q_PROPERTY(ReminderScheduler *reminders READ reminders CONSTANT)
    Q_PROPERTY(QVariantMap breathing READ breathing NOTIFY changed)
    Q_PROPERTY(bool quiet READ quiet NOTIFY changed)
    Q_PROPERTY(bool remindersPaused READ remindersPaused WRITE setRemindersPaused NOTIFY changed)
    Q_PROPERTY(bool canRestoreSettings READ canRestoreSettings NOTIFY changed)

public:
    static constexpr qint64 readLimit = 16384;
    static QString documentName() { return QStringLiteral("local-tools-v1.json"); }

    // Throws std::invalid_argument (from the reminder scheduler) when petInstanceID is empty;
    // every other problem leaves an unhealthy store with its message. An empty nowMs means the
    // wall clock, an empty breathingClock the monotonic clock in seconds.
    LocalTools(const QString &directory, const QString &profileID, const QString &petInstanceID,
               std::function<long long()> nowMs, std::function<double()> breathingClock, bool startTimers,
               QObject *parent = nullptr);
    ~LocalTools() override;

    bool healthy() const { return m_document.healthy(); }
    QString error() const { return m_document.error(); }
    QVariantMap settings() const { return m_settings.toVariantMap(); }
    QJsonObject settingsObject() const { return m_settings; }
    QJsonObject beforePreferenceImport() const { return m_beforePreferenceImport; }
    int schemaVersion() const { return m_schemaVersion; }
    ReminderScheduler *reminders() { return &m_reminders; }
    QVariantMap breathing() const;
    bool quiet() const;
    bool remindersPaused() const { return m_remindersPaused; }
    bool canRestoreSettings() const { return !m_beforePreferenceImport.isEmpty(); }
    QString breathingState() const { return m_breathing.stateName(); }
    bool breathingPresented() const { return m_breathingPresented; }
    QString settingsToken() const { return m_settingsToken; }
    QString storeRevision() const { return m_document.revisionHex(); }
    QString profileID() const { return m_profileID; }
    QString petInstanceID() const { return m_petInstanceID; }
    QString documentPath() const { return m_document.documentPath(); }

    Q_INVOKABLE bool setSetting(const QString &key, const QVariant &value);
    Q_INVOKABLE void setRemindersPaused(bool paused);
    Q_INVOKABLE void presentBreathing(bool shown);
    Q_INVOKABLE void startBreathing();
    Q_INVOKABLE void pauseBreathing();
    Q_INVOKABLE void resumeBreathing();
    Q_INVOKABLE void resetBreathing();

    // The preference import: adopt imported preferences (keeping a switch-back point) and switch
    // back, each only with the settings token read when its preview was made.
    bool adoptSettings(const QJsonObject &imported, const QString &sourceSHA256, const QString &token);
    bool restoreSettings(const QString &token);

    double breathingFramePosition(int frameCount, int restFrame, int peakFrame) const;
    // Applies the reminder pause rule without signalling.
    void updateQuiet();

    static QJsonObject defaultSettings();
    static bool valid(const QJsonObject &settings);
    static bool validImportedSettings(const QJsonObject &settings);

    // Codecs of the backup module "preferences"; pure, no store needed.
    static bool validateLocalDocument(const QJsonObject &document, const QString &profileID,
                                      const QString &petInstanceID);
    static QJsonObject backupDocumentFromLocal(const QJsonObject &document);
    static bool validateBackupDocument(const QJsonObject &document);
    static QJsonObject localDocumentForBackup(const QJsonObject &backupDocument, const QString &profileID,
                                              const QString &petInstanceID);

signals:
    void changed();
    void settingsChanged();

private slots:
    void tick();

private:
    void fail(const QString &message);
    void failStep();
    void open();
    bool acceptLoaded(const QJsonObject &parsed);
    QJsonObject document(const QJsonObject &settings, const QJsonObject &beforePreferenceImport,
                         int schemaVersion) const;
    bool save(const QJsonObject &settings, const QJsonObject &beforePreferenceImport, int schemaVersion);
    bool commitPreferences(const QJsonObject &preferences, const QJsonObject &switchBack);
    void configure();
    void applyPauseRule();
    int breathingMinutes() const;
    double fullBreathingSeconds() const { return breathingMinutes() * 60.0; }
    bool breathingBusy() const;
    void startBreathingTimer();

    QString m_profileID;
    QString m_petInstanceID;
    ReminderScheduler m_reminders;
    std::function<double()> m_breathingClock;
    StoreDocument m_document;
    QTimer m_breathingTimer;
    QJsonObject m_settings;
    QJsonObject m_beforePreferenceImport;
    int m_schemaVersion = 1;
    QString m_settingsToken;
    BreathingExercise m_breathing{180.0};
    bool m_breathingPresented = false;
    bool m_remindersPaused = false;
    bool m_startTimers = false;
};
