#pragma once

#include "OpenFileChooser.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>

// What the farm and preference imports share: the interface their panels bind to (the preview,
// the message line, whether this computer's own source is offered, `changed`), the clock of the
// preview window and the open-file dialog. Each import keeps its own sources, checks and confirm.
class LegacyImport : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantMap preview READ preview NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)
    Q_PROPERTY(bool nativeAvailable READ nativeAvailable CONSTANT)

public:
    using Reader = std::function<QByteArray(QString *error)>;
    using Clock = std::function<long long()>;

    static constexpr qint64 previewMs = 120000;

    QVariantMap preview() const { return m_preview; }
    QString message() const { return m_message; }
    bool nativeAvailable() const { return true; }
    // The open-file dialog; the platform's own unless replaced.
    void setChooser(OpenFileChooser chooser);

signals:
    void changed();

protected:
    // An empty clock means the steady clock in milliseconds.
    LegacyImport(Clock clock, QObject *parent);

    // Shows the message and reports the refusal.
    bool fail(const QString &message);
    // Asks the user for a JSON file. The dialog runs a nested event loop: false when the user
    // cancelled or this object was destroyed meanwhile; the caller then returns at once.
    bool choose(const QString &caption, QString *path);

    Clock m_clock;
    OpenFileChooser m_chooser;
    QVariantMap m_preview;
    QString m_message;
    qint64 m_expiry = 0; // clock value at which the preview ends; 0 when there is none
};
