#pragma once

#include "StoreDocument.h"

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <array>
#include <functional>

// The guest's nine-plot farm and the owner of the guest identity of the whole local data set,
// kept in "farm-v1.json" (lock "farm.lock") under the storage root.
class FarmStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool healthy READ healthy NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(QString status READ status NOTIFY changed)
    Q_PROPERTY(QString profileID READ profileID CONSTANT)
    Q_PROPERTY(QString petInstanceID READ petInstanceID CONSTANT)
    Q_PROPERTY(QVariantList plots READ plots NOTIFY changed)
    Q_PROPERTY(int coins READ coins NOTIFY changed)
    Q_PROPERTY(bool canRestore READ canRestore NOTIFY changed)
    Q_PROPERTY(QString revision READ revision NOTIFY changed)
    Q_PROPERTY(bool visible READ visible WRITE setVisible NOTIFY changed)
    Q_PROPERTY(double scale READ scale WRITE setScale NOTIFY changed)
    Q_PROPERTY(QString balance READ balance WRITE setBalance NOTIFY changed)

public:
    struct Plot {
        bool tilled = false;
        QString crop;          // "", "radish", "corn" or "watermelon"
        qint64 plantedAt = 0;  // ms since the epoch; 0 when nothing is planted
        bool watered = false;
        bool operator==(const Plot &) const = default;
    };

    struct State {
        std::array<Plot, 9> plots{};
        qint32 coins = 0;
        bool visible = true;
        double scale = 0.85;
        QString balance = QStringLiteral("balanced");
        bool operator==(const State &) const = default;
    };

    static constexpr qint64 kReadLimit = 16384;
    static constexpr qint64 kTimeLimitMs = 253402300799000;             // latest time a document holds
    static constexpr qint64 kSowingLimitMs = kTimeLimitMs - 7200000;    // latest sowing time

    FarmStore(const QString &directory, const QString &profileID, const QString &petInstanceID,
              std::function<qint64()> nowMs = {}, std::function<double()> random01 = {},
              QObject *parent = nullptr);
    ~FarmStore() override;

    bool healthy() const { return m_document.healthy(); }
    QString error() const { return m_document.error(); }
    QString status() const { return m_status; }
    QString profileID() const { return m_profileID; }
    QString petInstanceID() const { return m_petInstanceID; }
    QVariantList plots() const;
    int coins() const { return m_state.coins; }
    bool canRestore() const { return !m_adoption.isEmpty(); }
    QString revision() const { return m_document.revisionHex(); }
    bool visible() const { return m_state.visible; }
    double scale() const { return m_state.scale; }
    QString balance() const { return m_state.balance; }
    const State &state() const { return m_state; }
    int documentVersion() const { return m_version; }

    void setVisible(bool visible);
    void setScale(double scale);
    void setBalance(const QString &balance);

    Q_INVOKABLE bool loosen(int plot);
    Q_INVOKABLE bool sow(int plot, const QString &crop);
    Q_INVOKABLE bool water(int plot);
    Q_INVOKABLE bool harvest(int plot);
    Q_INVOKABLE void refresh();

    // The crop table; any text other than the three crop names gives 0 or the empty text.
    static int growthSeconds(const QString &crop);
    static int reward(const QString &crop);
    static QString cropTitle(const QString &crop);
    static QString cropSymbol(const QString &crop);

    // When a planted plot ripens: watering shortens the whole growth, counted from sowing, to 80 %.
    static qint64 maturity(const Plot &plot);
    // Growth fraction in [0, 1] at the given time; 0 for a plot without crop.
    static double progress(const Plot &plot, qint64 nowMs);
    static QString countdown(const Plot &plot, qint64 nowMs);

    // The five-key farm object (`plots`, `visible`, `scale`, `balance`, `coins`) shared by the
    // document, the adoption record and the backup form.
    static QJsonObject farmObject(const State &state);
    static bool parseFarm(const QJsonObject &farm, State &out);

    // A farm written by the earlier generation: six keys, four or nine plots with sowing times in
    // seconds since 2001-01-01. Fills `out` with the nine-plot state; refuses the whole document on
    // any fault. The legacy version and plot count are reported when asked for.
    static bool parseLegacy(const QByteArray &bytes, State &out, int *version = nullptr, int *plotCount = nullptr);
    // What adopting the legacy bytes would change; empty when the store or the bytes refuse.
    QVariantMap previewLegacy(const QByteArray &bytes) const;
    // Replaces the whole farm with the legacy one, keeping the current farm as the switch-back
    // point, if the store still stands at `expectedRevision`.
    bool adoptLegacy(const QByteArray &bytes, const QString &expectedRevision);
    // Returns to the farm kept by the latest adoption; progress since then is dropped.
    bool restoreBeforeAdoption(const QString &expectedRevision);

    // Backup codecs: pure functions of documents, no file or store needed.
    static bool validateLocalDocument(const QJsonObject &document, const QString &profileID,
                                      const QString &petInstanceID);
    static QJsonObject backupDocumentFromLocal(const QJsonObject &localDocument);
    static bool validateBackupDocument(const QJsonObject &backupDocument);
    static QJsonObject localDocumentForBackup(const QJsonObject &backupDocument, const QString &profileID,
                                              const QString &petInstanceID);

signals:
    void changed();
    void actionCommitted(const QString &action, int plot);

private:
    static bool validAdoption(const QJsonObject &adoption);
    QByteArray encode(const State &state, int version, const QJsonObject &adoption) const;
    bool validIndex(int plot) const;
    bool save(const State &state);
    bool saveAdoption(const State &state, const QJsonObject &adoption);
    void fail(const QString &message);
    bool commit(const State &next, const QString &status, const QString &action = {}, int plot = -1);
    void open(const QString &profileID, const QString &petInstanceID);

    QString m_profileID;
    QString m_petInstanceID;
    QString m_status;
    State m_state;
    QJsonObject m_adoption;
    int m_version = 1;
    std::function<qint64()> m_nowMs;
    std::function<double()> m_random01;
    StoreDocument m_document;
};
