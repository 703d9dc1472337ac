#pragma once

#include "NativeTargets.h"

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>

class QFileDialog;
class StoreDocument;

// The shortcut launcher's store: the owner-only document "shortcuts-local-v1.json" under the
// storage root, tied to one guest and one device (machine and account), its lock, the pending
// native target the user has picked but not saved yet, and the opening of saved shortcuts.
//
// Every change goes through commit, which checks the whole new document, refuses when the file
// changed behind the store's back and replaces it atomically. A hard failure ends the store's
// usefulness until the next start; the file on disk is then never written again.
//
// File dialogs, native calls and the opener may run nested event loops; the generation counter,
// the health flags and a weak reference are checked after each, so a result meant for a store
// that changed, failed or went away meanwhile is dropped.
class ShortcutStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool healthy READ healthy NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)
    Q_PROPERTY(QVariantList items READ items NOTIFY changed)
    Q_PROPERTY(QVariantList pinned READ pinned NOTIFY changed)
    Q_PROPERTY(QVariantList groups READ groups NOTIFY changed)
    Q_PROPERTY(bool canUndo READ canUndo NOTIFY changed)

public:
    // Opens a target; the kind tells an application to start apart from a file to show.
    using Opener = std::function<bool(const QUrl &url, const QString &kind)>;
    // Seconds on a monotonic clock.
    using Clock = std::function<double()>;
    // The path the user picked for a kind ("application", "folder", "file"), empty on cancel.
    using Chooser = std::function<QString(const QString &kind)>;

    static constexpr qint64 maxDocumentBytes = 1048576;
    static constexpr int maxItems = 200;
    static constexpr int maxGroups = 20;
    static constexpr int maxPinned = 6;
    static QString documentName();

    // Empty functions mean the defaults: the desktop's opener, the steady clock and the file dialogs.
    ShortcutStore(const QString &directory, const QString &profileID, const QString &petInstanceID,
                  std::shared_ptr<TamselShortcuts::NativeTargets> targets, Opener opener = {}, Clock clock = {},
                  Chooser chooser = {}, QObject *parent = nullptr);
    ~ShortcutStore() override;

    bool healthy() const; // healthy and active
    QString message() const { return m_message; }
    QVariantList items() const;
    QVariantList pinned() const;
    QVariantList groups() const;
    bool canUndo() const;

    Q_INVOKABLE QVariantMap chooseTarget(const QString &kind);
    Q_INVOKABLE void cancelSelection();
    // An empty id creates a new item. A native item takes the pending selection of that token;
    // an edit without one keeps its target (an unbound item stays unbound).
    Q_INVOKABLE bool saveShortcut(const QString &id, const QString &name, const QString &kind, const QString &website,
                                  const QString &selection, bool pinned, const QString &group, const QString &color);
    Q_INVOKABLE bool saveShortcut(const QString &id, const QString &name, const QString &kind, const QString &website,
                                  const QString &selection, bool pinned, const QString &group);
    Q_INVOKABLE bool saveShortcut(const QString &id, const QString &name, const QString &kind, const QString &website,
                                  const QString &selection, bool pinned);
    Q_INVOKABLE bool pin(const QString &id, bool pinned);
    // Swaps a pinned item with its pinned neighbour (offset -1 or 1); unpinned items stay put.
    Q_INVOKABLE bool move(const QString &id, int offset);
    Q_INVOKABLE bool remove(const QString &id); // one step of undo
    Q_INVOKABLE bool undo();
    Q_INVOKABLE bool saveGroup(const QString &id, const QString &name); // an empty id creates a group
    Q_INVOKABLE bool removeGroup(const QString &id); // its items become ungrouped
    Q_INVOKABLE bool open(const QString &id);

    // Binds the item at the path and keeps it as the pending selection: {"token", "target"}, or
    // an empty map.
    QVariantMap selectTarget(const QString &kind, const QString &path);

    // The final stop at quit: every later commit and selection is refused; the lock stays held.
    void invalidate();

    bool commit(QVariantMap state);
    void fail(const QString &message); // always a hard failure
    bool validState(const QVariantMap &state) const;

    bool active() const { return m_active; }
    QString filePath() const;
    QByteArray fileDigest() const; // SHA-256 of the file as last read or written; empty before
    QString revision() const;      // its lower-case hex form
    QString deviceKey() const { return m_deviceKey; }
    QString profileID() const { return m_profileID; }
    QString petInstanceID() const { return m_petInstanceID; }
    QVariantMap state() const { return m_state; }
    quint64 generation() const { return m_generation; }
    bool selectionPending() const { return !m_pending.isEmpty(); }

    static bool validateLocalDocument(const QJsonObject &document, const QString &profileID,
                                      const QString &petInstanceID, const QString &device);

    // The backup form: shortcuts and groups without anything tied to a guest, a machine or a
    // native item. Native items come back unbound and are picked again by the user.
    static QJsonObject backupDocumentFromLocal(const QJsonObject &localDocument);
    static bool validateBackupDocument(const QJsonObject &backupDocument);
    static QJsonObject localDocumentForBackup(const QJsonObject &backupDocument, const QString &profileID,
                                             const QString &petInstanceID, const QString &device, bool freshIds);
    // A local document a restore may write: valid for the owner, and every native item unbound.
    static bool validateRestoredDocument(const QJsonObject &localDocument, const QString &profileID,
                                         const QString &petInstanceID, const QString &device);

    // Appending a backup document's shortcuts and groups with fresh ids, all or nothing: the
    // merged state (and the summary for a preview), or an empty map with the reason in *error.
    QVariantMap buildPortableAppend(const QJsonObject &backupDocument, QVariantMap *summary, QString *error) const;
    QVariantMap previewPortableAppend(const QJsonObject &backupDocument, QString *error) const;
    // Commits the append only while the file is still at the revision the preview was made
    // against and the caller's check (empty: none) still holds.
    bool appendPortable(const QJsonObject &backupDocument, const QString &expectedRevision,
                        const std::function<bool()> &stillValid);

    // The dialog the default chooser runs for a kind; null for a kind that has none.
    static std::unique_ptr<QFileDialog> targetDialog(const QString &kind);
    // The default chooser: that dialog, run modally.
    static QString chooseWithDialog(const QString &kind);
    // The default opener: applications (.desktop files) through "gio launch", everything else
    // through the desktop's URL handler.
    static bool openWithDesktop(const QUrl &url, const QString &kind);

signals:
    void changed();

private:
    void load(const QString &directory);
    void onDocumentFailed(const QString &message);
    void dropSelection();
    void report(const QString &message); // a message without a change of health
    bool refuse(const QString &message);  // report, then false
    QVariantList stateItems() const;
    bool commitItems(const QVariantList &items);
    QVariantMap freshDocument() const;

    QString m_profileID;
    QString m_petInstanceID;
    QString m_deviceKey;
    QString m_message;
    std::shared_ptr<TamselShortcuts::NativeTargets> m_targets;
    Opener m_opener;
    Clock m_clock;
    Chooser m_chooser;
    std::unique_ptr<StoreDocument> m_document;
    QVariantMap m_state;
    QVariantMap m_pending;
    double m_pendingTime = 0;
    QVariantMap m_undoRecord;
    int m_undoIndex = -1;
    quint64 m_generation = 0;
    bool m_active = true;
};
