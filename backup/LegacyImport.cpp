/*
 * Holds what the imports share; an empty clock or chooser is replaced by a default, so calls need
 * no test.
 */
#include "LegacyImport.h"

#include "PreviewSupport.h"

#include <QPointer>

LegacyImport::LegacyImport(Clock clock, QObject *parent)
    : QObject(parent)
    , m_clock(clock ? std::move(clock) : Clock(&TamselBackup::steadyMs))
    , m_chooser(&chooseWithNativeDialog)
{
}

void LegacyImport::setChooser(OpenFileChooser chooser)
{
    m_chooser = chooser ? std::move(chooser) : OpenFileChooser(&chooseWithNativeDialog);
}

bool LegacyImport::fail(const QString &message)
{
    m_message = message;
    emit changed();
    return false;
}

bool LegacyImport::choose(const QString &caption, QString *path)
{
    const QPointer<LegacyImport> self(this);
    // A local copy, since this object may be destroyed while the dialog runs; self is tested
    // before returning any path.
    const OpenFileChooser chooser = m_chooser;
    const QString chosen = chooser(caption, QStringLiteral("JSON (*.json)"));
    if (!self || chosen.isEmpty())
        return false;
    *path = chosen;
    return true;
}
