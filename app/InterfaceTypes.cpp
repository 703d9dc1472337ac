/*
 * Makes three C++ types known to QML inside the initializer of a function-local static, which the
 * language runs once even when threads call together. Two are uncreatable: QML can name them, but
 * creating one fails with the given text.
 */
#include "InterfaceTypes.h"

#include "PetPlaybackController.h"
#include "PetSpriteItem.h"
#include "ReminderScheduler.h"

#include <QQmlEngine>

namespace TamselApp {

void registerInterfaceTypes()
{
    static const bool registered = [] {
        const char *uri = "Tamsel.Playback";
        qmlRegisterUncreatableType<ReminderScheduler>(uri, 1, 0, "ReminderScheduler",
                                                      QStringLiteral("Owned by the local guest session"));
        qmlRegisterUncreatableType<PetPlayback::PetPlaybackController>(
            uri, 1, 0, "PetPlaybackController", QStringLiteral("Owned by a Tamsel content session"));
        qmlRegisterType<PetPlayback::PetSpriteItem>(uri, 1, 0, "PetSprite");
        return true;
    }();
    Q_UNUSED(registered);
}

} // namespace TamselApp
