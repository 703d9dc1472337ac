#pragma once

#include "NativeTargets.h"

namespace TamselApp {

// The native target binder of the offscreen check: a fixed device key, and no shortcut target can
// be bound or resolved, so the check never touches the user's files.
class QATargets final : public TamselShortcuts::NativeTargets {
public:
    static constexpr const char *DeviceKey = "doimsz-tsaihvvwr-cqoaxgt-zwlcgj";

    QString deviceKey() const override;
    QVariantMap bind(const QString &kind, const QString &path, QString *error = nullptr) const override;
    QUrl resolve(const QString &kind, const QVariantMap &binding, QString *error = nullptr) const override;
};

} // namespace TamselApp
