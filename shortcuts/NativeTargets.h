#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <memory>

// Native shortcut targets: the device key of this machine, and bindings that tie a shortcut to
// one particular file-system object (an application's .desktop file, a folder or a file).
namespace TamselShortcuts {

class NativeTargets {
public:
    virtual ~NativeTargets() = default;
    // The device key, recomputed at each call; empty when the machine has no identifier.
    virtual QString deviceKey() const = 0;
    // A binding {"path", "identity", "bookmark"} for the item at the path, or an empty map after
    // writing one message to *error (when given).
    virtual QVariantMap bind(const QString &kind, const QString &path, QString *error = nullptr) const = 0;
    // The local-file URL of the item the binding designates, or an empty URL. A bookmark that
    // decodes to nothing (or too much) leaves *error untouched; every other failure writes it.
    virtual QUrl resolve(const QString &kind, const QVariantMap &binding, QString *error = nullptr) const = 0;
};

// Where the machine identifier comes from; empty when there is none.
using MachineIdSource = std::function<QByteArray()>;

// Reads /etc/machine-id (or /var/lib/dbus/machine-id) through Qt.
QByteArray systemMachineId();

// The device key formula: lower-case hex SHA-256 of
// "tamsel-shortcuts-device-v1\n" + machine id + "\n" + home path (UTF-8); empty when the id is
// empty or blank.
QString deviceKeyFor(const QByteArray &machineId, const QString &homePath);

// The device key of this machine and user account. Without a machine identifier the key is empty
// and *error (when given) says why; it never falls back to a constant.
QString deviceKey(QString *error = nullptr);

// The canonical path of an existing item of the kind ("application", "folder", "file"), or empty
// after writing the selection message to *error.
QString localPath(const QString &kind, const QString &path, QString *error = nullptr);

// "device:inode:birth-seconds:birth-nanoseconds" of a regular file or directory, read without
// following a final link; empty for anything else. The path is passed to the kernel unnormalised.
QString fileIdentity(const QString &path);

// Whether a directory is an application in the sense of the launcher.
bool isApplicationPath(const QString &path);

inline constexpr qsizetype MaxBookmarkBytes = 262144;
inline constexpr int MaxRenameScanEntries = 4096;

// The binder of this platform. A machine-id source may be injected (tests); empty means the system's.
std::shared_ptr<NativeTargets> makeNativeTargets(MachineIdSource machineId = {});

} // namespace TamselShortcuts
