/*
 * Shows the native open-file dialog; builds with TAMSEL_TEST_SERVICES return a preset answer
 * instead when one is waiting, even an empty one.
 */
#include "OpenFileChooser.h"

#include <QFileDialog>

#ifdef TAMSEL_TEST_SERVICES
#include "NextChosenPath.h"
#endif

QString chooseWithNativeDialog(const QString &caption, const QString &filter)
{
#ifdef TAMSEL_TEST_SERVICES
    if (const std::optional<QString> chosen = NextChosenPath::take())
        return *chosen;
#endif
    return QFileDialog::getOpenFileName(nullptr, caption, QString(), filter);
}
