#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>

class StoreDocument;

// The weekly work schedule: the committed plan in "schedule-local-v1.json", a draft that the
// schedule panel edits and saves in one write, and the working/resting status of the committed
// plan, re-evaluated every second.
//
// Edits never touch the committed plan or the file until saveDraft; every draft change is checked
// as a whole plan first, so nothing half-applied is ever kept or written. Any failure to read or
// write the document makes the store unhealthy for the rest of the process; the file is then never
// written again.
class ScheduleStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool healthy READ healthy NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(bool editing READ editing NOTIFY draftChanged)
    Q_PROPERTY(QVariantMap draft READ draft NOTIFY draftChanged)
    Q_PROPERTY(QVariantMap status READ status NOTIFY changed)

public:
    static constexpr qint64 readLimit = 1048576;
    static constexpr int refreshIntervalMs = 1000;

    // An empty clock means the current local date-time.
    ScheduleStore(const QString &directory, const QString &profileID, const QString &petInstanceID,
                  std::function<QDateTime()> scheduleNow = {}, bool startTimer = true, QObject *parent = nullptr);
    ~ScheduleStore() override;

    bool healthy() const;
    QString error() const { return m_error; }
    bool editing() const { return m_editing; }
    QVariantMap draft() const;
    QVariantMap status() const { return m_status; }

    QString filePath() const { return m_filePath; }
    QJsonObject plan() const { return m_plan; }
    QByteArray revision() const; // raw SHA-256 of the file as last read or written; empty before

    Q_INVOKABLE void beginEditing();
    Q_INVOKABLE void cancelEditing();
    Q_INVOKABLE bool saveDraft();
    Q_INVOKABLE bool setWeekday(int weekday, bool enabled);
    Q_INVOKABLE QVariantList periods(const QString &scope, const QString &key) const;
    Q_INVOKABLE bool hasOverride(const QString &scope, const QString &key) const;
    Q_INVOKABLE bool addPeriod(const QString &scope, const QString &key);
    Q_INVOKABLE bool updatePeriod(const QString &scope, const QString &key, int index, int start, int end, bool enabled);
    Q_INVOKABLE bool removePeriod(const QString &scope, const QString &key, int index);
    Q_INVOKABLE bool setRest(const QString &scope, const QString &key);
    Q_INVOKABLE bool inherit(const QString &scope, const QString &key);
    Q_INVOKABLE bool applyDateRange(const QString &sourceDate, const QString &first, const QString &last);
    Q_INVOKABLE void refresh();

    // Ends the session at quit: unhealthy with "此日程会话已结束。", the lock released.
    void invalidate();

    // {schemaVersion: 1, plan} while healthy; an empty object otherwise.
    QJsonObject backupDocument() const;

    static bool validateBackupDocument(const QJsonObject &document);
    // The local document of a backup document for this identity, or an empty object.
    static QJsonObject localDocumentForBackup(const QJsonObject &backupDocument, const QString &profileID,
                                              const QString &petInstanceID);
    static bool validateLocalDocument(const QJsonObject &localDocument, const QString &profileID,
                                      const QString &petInstanceID);
    static bool validPlan(const QJsonObject &plan);
    static QJsonObject emptyPlan();
    static QVariantMap evaluate(const QJsonObject &plan, const QDateTime &now);

signals:
    void changed();
    void draftChanged();

private:
    void open(const QString &profileID, const QString &petInstanceID, bool startTimer);
    bool write(const QJsonObject &plan);
    void fail(const QString &message);
    void onDocumentFailed(const QString &message);
    bool reject(const QString &message);
    bool replaceDraft(const QJsonObject &plan);
    bool putPeriods(const QString &scope, const QString &key, const QJsonArray &list);
    void dropDraft();
    bool refreshStatus(); // true when the status changed and `changed` was emitted

    QString m_filePath;
    QString m_profileID;
    QString m_petInstanceID;
    QString m_error;
    QByteArray m_editRevision;
    QByteArray m_revisionAtInvalidate;
    std::unique_ptr<StoreDocument> m_document; // holds the lock; dropped by invalidate
    QJsonObject m_plan;
    QJsonObject m_draft;
    QVariantMap m_status;
    std::function<QDateTime()> m_scheduleNow;
    QTimer m_timer;
    bool m_editing = false;
};
