#pragma once

#include <QMutex>
#include <QStringList>

namespace TamselApp {

// Notes the warnings Qt's QML machinery logs under the "qt.qml" categories. Some diagnostics go
// there instead of the engine's warnings signal: an undeclared signal-handler parameter, for one,
// is logged under "qt.qml.context" when the handler runs. While the watch lives its handler stands
// in front of the one installed before it and hands every message on; the previous one is put back
// when the watch goes. One watch at a time.
class QmlDiagnosticWatch {
public:
    QmlDiagnosticWatch();
    ~QmlDiagnosticWatch();
    QmlDiagnosticWatch(const QmlDiagnosticWatch &) = delete;
    QmlDiagnosticWatch &operator=(const QmlDiagnosticWatch &) = delete;

    // A warning, critical or fatal message has been logged under a "qt.qml" category.
    bool seen() const;
    // Those messages, in the order they came.
    QStringList messages() const;

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message);

    mutable QMutex m_mutex;
    QStringList m_messages;
    QtMessageHandler m_previous = nullptr;
};

} // namespace TamselApp
