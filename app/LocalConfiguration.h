#pragma once

#include <QJsonObject>
#include <QVariantMap>

class LocalTools;
class ScheduleStore;
class ShortcutStore;

// What this computer's own stores hold that the cloud configuration may carry, and the portable
// document built from it. The shell fills the record from the live stores at every save, so the
// document can be checked without any store or window.
namespace TamselApp {

struct LocalConfiguration {
    bool healthy = false;   // every store below is loaded and usable
    QJsonObject settings;   // the local tools' settings, weather included
    int petScale = 100;     // the desktop pet's scale in percent
    QJsonObject workPlan;   // the schedule's saved plan, not the draft being edited
    QVariantMap shortcuts;  // the shortcut store's state: "items" and "groups"
};

// The record as the stores hold it now; petScale comes from the desktop pet.
LocalConfiguration readLocalConfiguration(const LocalTools &tools, int petScale, const ScheduleStore &schedule,
                                          const ShortcutStore &shortcuts);

// The portable configuration document: the preferences (the settings without the weather, which
// belongs to this room, plus the pet scale as a fraction), the saved work plan, and the shortcuts
// without anything tied to this machine (native items keep only their name and kind). Empty when
// a store is not healthy, so that a partial document never replaces the cloud copy.
QJsonObject portableConfiguration(const LocalConfiguration &local);

} // namespace TamselApp
