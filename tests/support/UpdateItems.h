#pragma once

#include "UpdateEndpoint.h"
#include "UpdateItem.h"

#include <memory>

namespace TestSupport {

// A release the delegate allows: signature checked, an archive on the download host whose name
// the archive rules accept, build 18 above this client's 17.
inline std::shared_ptr<TamselSoftware::UpdateItem> allowedUpdateItem()
{
    auto item = std::make_shared<TamselSoftware::UpdateItem>();
    item->fileURL = TamselSoftware::downloadOrigin();
    item->fileURL.setPath(QStringLiteral("/app/qt/macos/tamsel-qt-0.2.2.zip"));
    item->signingValidationStatus = TamselSoftware::SigningValidated;
    item->version = QStringLiteral("0.2.2");
    item->build = 18;
    item->length = 4096;
    return item;
}

} // namespace TestSupport
