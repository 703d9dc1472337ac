#pragma once

#include <QString>

namespace TamselShortcuts {

// The canonical (fully encoded) text of an http or https address, or the empty text after
// writing the address message to *error (when given). No side effects.
QString websiteURL(const QString &text, QString *error = nullptr);

} // namespace TamselShortcuts
