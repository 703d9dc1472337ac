#pragma once

#include "BackupRecords.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>

class QFileDialog;

namespace TamselBackup {

class Session;

// Asks the user for a file: the dialog's caption, the path it starts at (empty: none) and its name
// filter; the chosen path, or the empty text when the user cancelled. Dialogs are modal and run a
// nested event loop, so the caller re-checks its state afterwards.
using FileChooser = std::function<QString(const QString &caption, const QString &defaultPath, const QString &filter)>;

// The backup panel's side of the backup session: exports the live stores to a file, previews a
// package to restore into this profile or copy into it, and saves the restore intent on confirm.
// It never writes a store file: the application quits once the intent is saved and the next start
// applies it. A preview lives 120000 ms of the clock counted from before the source was read; a
// confirm reads the source and the live stores again and goes ahead only if nothing moved.
class Controller : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool available READ available NOTIFY changed)
    Q_PROPERTY(bool restoreQueued READ restoreQueued NOTIFY changed)
    Q_PROPERTY(bool hasPrevious READ hasPrevious NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)
    Q_PROPERTY(QVariantMap preview READ preview NOTIFY changed)

public:
    using RevisionsSource = std::function<QMap<QString, QString>()>;
    using Predicate = std::function<bool()>;
    using Clock = std::function<long long()>;
    using Reader = std::function<QByteArray()>;

    static constexpr qint64 previewMs = 120000;
    static constexpr int sourceLimit = 8388608;

    // An empty clock means the steady clock in milliseconds.
    Controller(Session *session, Owner owner, RevisionsSource revisions, Predicate storesReady, Clock clock,
               QObject *parent = nullptr);
    ~Controller() override;

    bool available() const;
    bool restoreQueued() const { return m_restoreQueued; }
    bool hasPrevious() const;
    QString message() const { return m_message; }
    QVariantMap preview() const { return m_preview; }

    Q_INVOKABLE bool chooseExport();
    Q_INVOKABLE bool chooseRestore(const QString &mode);
    Q_INVOKABLE bool previewPrevious();
    Q_INVOKABLE bool confirm(const QString &token);
    Q_INVOKABLE void cancel();

    bool exportTo(const QString &path);
    bool prepare(Reader reader, const QString &source, const QString &mode);

    // Empty choosers bring back the dialogs.
    void setChoosers(FileChooser save, FileChooser open);

    // The dialogs the default choosers show, built without a parent and not yet shown.
    static std::unique_ptr<QFileDialog> saveDialog(const QString &caption, const QString &defaultPath,
                                                   const QString &filter);
    static std::unique_ptr<QFileDialog> openDialog(const QString &caption, const QString &filter);
    // Where an export is offered: Documents (home when there is none), named after the local time.
    static QString defaultExportPath(const QDateTime &localNow);

public slots:
    // Connected to every store's change signal: a preview survives only while the store files are
    // still the ones it captured.
    void observeRevisions();

signals:
    void changed();
    // In place of restartRequested when the intent could not be taken back for certain: the shell
    // has the user read the message, then quits.
    void restoreUncertain(const QString &message);
    void restartRequested();

private:
    bool fail(const QString &message);
    // An intent is on disk, or may be: every operation refuses from now on and the shell quits.
    void quitForRestore(const QString &message, bool certain);
    bool withinWindow(qint64 now) const { return m_previewStart <= now && now < m_previewExpiry; }

    Session *m_session;
    Owner m_owner;
    RevisionsSource m_revisions;
    Predicate m_storesReady;
    Clock m_clock;
    Reader m_reader;
    Snapshot m_snapshot;
    QJsonObject m_sourcePackage;
    QVariantMap m_preview;
    QString m_message;
    qint64 m_previewStart = 0;
    qint64 m_previewExpiry = 0;
    quint64 m_generation = 0;
    bool m_confirming = false;
    bool m_restoreQueued = false;
    FileChooser m_saveChooser;
    FileChooser m_openChooser;
};

} // namespace TamselBackup
