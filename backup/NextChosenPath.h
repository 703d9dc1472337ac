#pragma once

#include <QString>

#include <optional>

// Test builds only: the answer the next file chooser gives in place of its dialog, so a test that
// drives the real application can pick files without a dialog on screen. Set by the test driver,
// taken once by whichever chooser asks first.
namespace NextChosenPath {

void set(const QString &path);
// The answer set for this chooser call (an empty text stands for a cancelled dialog), or nothing
// when the dialog should be shown.
std::optional<QString> take();

} // namespace NextChosenPath
