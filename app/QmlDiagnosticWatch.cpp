#include "QmlDiagnosticWatch.h"

#include <QByteArray>
#include <QMutexLocker>

#include <atomic>

namespace TamselApp {

namespace {

// The live watch and the handler it stands in front of. Messages arrive from any thread (the
// render thread logs too), so both are read without the GUI thread's help.
std::atomic<QmlDiagnosticWatch *> g_watch { nullptr };
std::atomic<QtMessageHandler> g_previous { nullptr };

bool isQmlCategory(const char *category)
{
    return category && QByteArray::fromRawData(category, qstrlen(category)).startsWith("qt.qml");
}

} // namespace

QmlDiagnosticWatch::QmlDiagnosticWatch()
{
    Q_ASSERT(!g_watch.load());
    g_watch.store(this);
    m_previous = qInstallMessageHandler(&QmlDiagnosticWatch::handle);
    g_previous.store(m_previous);
}

QmlDiagnosticWatch::~QmlDiagnosticWatch()
{
    qInstallMessageHandler(m_previous);
    g_watch.store(nullptr);
}

bool QmlDiagnosticWatch::seen() const
{
    const QMutexLocker lock(&m_mutex);
    return !m_messages.isEmpty();
}

QStringList QmlDiagnosticWatch::messages() const
{
    const QMutexLocker lock(&m_mutex);
    return m_messages;
}

void QmlDiagnosticWatch::handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const bool serious = type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg;
    if (serious && isQmlCategory(context.category)) {
        if (QmlDiagnosticWatch *watch = g_watch.load()) {
            const QMutexLocker lock(&watch->m_mutex);
            watch->m_messages.append(message);
        }
    }
    if (const QtMessageHandler previous = g_previous.load())
        previous(type, context, message);
}

} // namespace TamselApp
