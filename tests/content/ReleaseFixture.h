#pragma once

#include "ReadResult.h"
#include "ReleaseDocument.h"

#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QString>

#include <functional>
#include <memory>

// One module of the shipped content held in memory, so a test can change one thing in a copy of
// the real release and hand it to a validator through a reader over the copy.
struct ModuleCopy {
    TamselUpdates::ContentModule module;
    QMap<QString, QByteArray> files;
    std::shared_ptr<QMap<QString, int>> reads = std::make_shared<QMap<QString, int>>();

    static ModuleCopy load(const QString &bundleDirectory, const QString &id);

    // Replaces (or adds) a file, keeping the module's listing in step with it.
    void put(const QString &name, const QByteArray &bytes);
    void remove(const QString &name);
    // Edits the pet pack's manifest.json or the room's scene.json as JSON.
    void editJson(const QString &name, const std::function<void(QJsonObject &)> &change);

    PetPlayback::ReaderFunction reader() const;
};

// An image of the given size in the given format ("PNG", "JPEG").
QByteArray encodedImage(int width, int height, const char *format);
// A still PNG of the given size.
QByteArray pngOfSize(int width, int height);
// The PNG with an animation control chunk after its header: an animated PNG to Qt's eyes a still one.
QByteArray animatedCopy(const QByteArray &png);
