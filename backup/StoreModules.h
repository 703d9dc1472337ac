#pragma once

#include "BackupRecords.h"

#include <QList>

namespace TamselBackup {

// The store documents a backup package carries, in package order: "farm", "preferences",
// "shortcuts" (all three core) and "schedule".
QList<Module> coreModules();
Module scheduleModule();

} // namespace TamselBackup
