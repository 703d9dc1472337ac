#include "OpenFileChooser.h"

#include <QFileDialog>

QString chooseWithNativeDialog(const QString &caption, const QString &filter)
{
    return QFileDialog::getOpenFileName(nullptr, caption, QString(), filter);
}
