#include "SoftwareDriver.h"

namespace TamselSoftware {

// This build carries no updater engine yet, so no installation can update itself.
std::unique_ptr<SoftwareDriver> makeSoftwareDriver(std::function<bool()>, std::function<void(QString)>,
                                                   SoftwareDriverOptions)
{
    return nullptr;
}

} // namespace TamselSoftware
