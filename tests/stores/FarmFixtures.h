#pragma once

#include "FarmStore.h"
#include "StoreDocument.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

// Farm documents for tests, built the way the store writes them.
namespace FarmFixtures {

inline const QString kProfile = QStringLiteral("3f2504e0-4f89-41d3-9a0c-0305e82c3301");
inline const QString kPet = QStringLiteral("9b1deb4d-3b7d-4bad-9bdd-2b0d7b3dcb6d");
inline const QString kOther = QStringLiteral("1b4e28ba-2fa1-41d2-883f-0016d3cca427");

inline QJsonObject document(const FarmStore::State &state = {}, int version = 1,
                            const QJsonObject &adoption = {}, const QString &profile = kProfile,
                            const QString &pet = kPet)
{
    QJsonObject object = FarmStore::farmObject(state);
    object.insert(QStringLiteral("schemaVersion"), version);
    object.insert(QStringLiteral("product"), QStringLiteral("pet-tamsel"));
    object.insert(QStringLiteral("accountScope"), QStringLiteral("guest-local"));
    object.insert(QStringLiteral("profileID"), profile);
    object.insert(QStringLiteral("petInstanceID"), pet);
    if (version == 2)
        object.insert(QStringLiteral("adoption"), adoption);
    return object;
}

inline QByteArray bytes(const QJsonObject &object)
{
    return StoreDocument::compact(object);
}

// A farm with a ripe watermelon on plot 4 and radish sown on plot 0 at `sownAt`.
inline FarmStore::State plantedState(qint64 sownAt)
{
    FarmStore::State state;
    state.plots[0] = FarmStore::Plot{true, QStringLiteral("radish"), sownAt, false};
    state.plots[4] = FarmStore::Plot{true, QStringLiteral("watermelon"), 1, true};
    state.coins = 7;
    return state;
}

inline QJsonObject adoptionRecord(const FarmStore::State &before = {})
{
    return QJsonObject{
        {QStringLiteral("before"), FarmStore::farmObject(before)},
        {QStringLiteral("sourceSHA256"), QString(64, QLatin1Char('c'))},
        {QStringLiteral("adoptedAt"), qint64(1700000000000)},
    };
}

// One step on the plot: loosen, sow a radish, water it, or harvest it. With a clock that moves
// 150 s per reading a radish is ripe within two readings of sowing, so four harvest attempts do.
inline bool advancePlot(FarmStore &store, int plot)
{
    const FarmStore::Plot &p = store.state().plots[size_t(plot)];
    if (!p.tilled)
        return store.loosen(plot);
    if (p.crop.isEmpty())
        return store.sow(plot, QStringLiteral("radish"));
    if (!p.watered && store.water(plot))
        return true;
    for (int attempt = 0; attempt < 4 && store.healthy(); ++attempt) {
        if (store.harvest(plot))
            return true;
    }
    return false;
}

// Replaces one value inside plot `index` of a document.
inline QJsonObject withPlotValue(QJsonObject document, int index, const QString &key, const QJsonValue &value)
{
    QJsonArray plots = document.value(QStringLiteral("plots")).toArray();
    QJsonObject plot = plots.at(index).toObject();
    plot.insert(key, value);
    plots.replace(index, plot);
    document.insert(QStringLiteral("plots"), plots);
    return document;
}

} // namespace FarmFixtures
