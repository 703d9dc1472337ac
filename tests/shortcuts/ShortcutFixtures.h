#pragma once

#include "NativeTargets.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <functional>

// Shared pieces of the shortcut tests: an owner, documents in the store's shape and a binder
// whose answers the test decides.
namespace ShortcutFixtures {

inline const QString kProfile = QStringLiteral("5f0c6a43-8f6e-4a8e-9a51-0c2f4e9d7b21");
inline const QString kPet = QStringLiteral("0b6f3c1e-2d4a-4c5b-8e9f-a1b2c3d4e5f6");
inline const QString kDevice = QStringLiteral("device-key-of-this-machine");
inline const QString kGroupWork = QStringLiteral("11111111-2222-4333-8444-555555555555");
inline const QString kGroupHome = QStringLiteral("66666666-7777-4888-9999-aaaaaaaaaaaa");

// A canonical bookmark text of `chars` characters (a multiple of 4).
inline QString bookmarkOfLength(qsizetype chars)
{
    return QString(chars, QLatin1Char('A'));
}

// The canonical bookmark text of `bytes` bytes of data.
inline QString bookmarkOfBytes(qsizetype bytes)
{
    return QString::fromLatin1(QByteArray(bytes, '\0').toBase64());
}

inline QJsonObject binding(const QString &path, const QString &identity = QStringLiteral("2049:1234:0:0"),
                           const QString &bookmark = QStringLiteral("eyJraW5kIjoiZmlsZSJ9"))
{
    return {{QStringLiteral("path"), path}, {QStringLiteral("identity"), identity}, {QStringLiteral("bookmark"), bookmark}};
}

inline QJsonObject item(const QString &id, const QString &name, const QString &kind, const QString &target,
                        const QJsonObject &itemBinding = {}, bool pinned = false, const QString &group = {},
                        const QString &color = QStringLiteral("blue"))
{
    return {{QStringLiteral("id"), id},         {QStringLiteral("name"), name},     {QStringLiteral("kind"), kind},
            {QStringLiteral("target"), target}, {QStringLiteral("binding"), itemBinding},
            {QStringLiteral("pinned"), pinned}, {QStringLiteral("group"), group}, {QStringLiteral("color"), color}};
}

inline QJsonObject group(const QString &id, const QString &name)
{
    return {{QStringLiteral("id"), id}, {QStringLiteral("name"), name}};
}

inline QString uuidNumber(int n)
{
    return QStringLiteral("%1-0000-4000-8000-000000000000").arg(n, 8, 16, QLatin1Char('0'));
}

inline QJsonObject document(const QJsonArray &items, const QJsonArray &groups = {}, const QString &device = kDevice,
                            const QString &profile = kProfile, const QString &pet = kPet)
{
    return {{QStringLiteral("schema"), 1},
            {QStringLiteral("product"), QStringLiteral("pet-tamsel")},
            {QStringLiteral("scope"), QStringLiteral("guest-device-local")},
            {QStringLiteral("profile"), profile},
            {QStringLiteral("pet"), pet},
            {QStringLiteral("device"), device},
            {QStringLiteral("revision"), QStringLiteral("9b2f0c4e-1d3a-4b5c-8d7e-0f1a2b3c4d5e")},
            {QStringLiteral("items"), items},
            {QStringLiteral("groups"), groups}};
}

// Two groups, a pinned website in one of them, a bound application and an unbound folder.
inline QJsonObject sampleDocument()
{
    return document(
        {item(uuidNumber(1), QStringLiteral("Docs"), QStringLiteral("website"), QStringLiteral("https://example.com/docs"),
              {}, true, kGroupWork),
         item(uuidNumber(2), QStringLiteral("编辑器"), QStringLiteral("application"),
              QStringLiteral("/usr/share/applications/editor.desktop"),
              binding(QStringLiteral("/usr/share/applications/editor.desktop")), false, {}, QStringLiteral("green")),
         item(uuidNumber(3), QStringLiteral("Projects"), QStringLiteral("folder"), QString(), {}, false, kGroupHome)},
        {group(kGroupWork, QStringLiteral("Work")), group(kGroupHome, QStringLiteral("Home"))});
}

// A binder whose device key and answers the test sets; it counts its calls.
class FakeTargets : public TamselShortcuts::NativeTargets {
public:
    QString key = kDevice;
    QString bindError;
    bool refuseBind = false; // refuse without a message, as the check-mode fixture does
    QString resolveError;
    QUrl resolved;
    std::function<void()> duringCall; // runs inside bind and resolve, as a nested event loop might
    mutable int binds = 0;
    mutable int resolves = 0;

    QString deviceKey() const override { return key; }
    QVariantMap bind(const QString &, const QString &path, QString *error) const override
    {
        ++binds;
        if (duringCall)
            duringCall();
        if (refuseBind || !bindError.isEmpty()) {
            if (error && !bindError.isEmpty())
                *error = bindError;
            return {};
        }
        return binding(path).toVariantMap();
    }
    QUrl resolve(const QString &, const QVariantMap &, QString *error) const override
    {
        ++resolves;
        if (duringCall)
            duringCall();
        if (resolved.isEmpty() && error)
            *error = resolveError;
        return resolved;
    }
};

} // namespace ShortcutFixtures
