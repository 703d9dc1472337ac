/*
 * Checks which log messages a QmlDiagnosticWatch notes, that it passes each one on, and that it
 * gives the message handler back when it goes. A test installs recordAll() first, creates the
 * watch on top of it and logs through logUnder(), so one message can be compared in both places.
 * The handler, the filter rules and g_received are global to the process, which is why they are
 * set up and put back around the tests.
 */
#include "QmlDiagnosticWatch.h"

#include <QLoggingCategory>
#include <QtTest>

using TamselApp::QmlDiagnosticWatch;

namespace {

// The handler in place before the watch: it must go on receiving every message.
QStringList g_received;

void recordAll(QtMsgType, const QMessageLogContext &, const QString &message)
{
    g_received.append(message);
}

// The category is built anew on each call and so takes up the filter rules set in init(). Types
// other than debug, info and warning are logged as critical, so even QtFatalMsg would not abort
// the test.
void logUnder(const char *category, QtMsgType type, const char *text)
{
    const QLoggingCategory logging(category);
    switch (type) {
    case QtDebugMsg:
        qCDebug(logging, "%s", text);
        break;
    case QtInfoMsg:
        qCInfo(logging, "%s", text);
        break;
    case QtWarningMsg:
        qCWarning(logging, "%s", text);
        break;
    default:
        qCCritical(logging, "%s", text);
        break;
    }
}

} // namespace

class QmlDiagnosticWatchTest : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        g_received.clear();
        // Debug and info messages of every category reach the handler.
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=true\n*.info=true"));
    }

    void cleanup() { QLoggingCategory::setFilterRules(QString()); }

    void notes_data()
    {
        QTest::addColumn<QByteArray>("category");
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("seen");

        // Both category and type decide: qt.qml.context counts as a warning but not as debug
        // output, and a warning under plain "qml" does not count although the name is close.
        QTest::newRow("undeclared parameter") << QByteArray("qt.qml.context") << int(QtWarningMsg) << true;
        QTest::newRow("binding loop") << QByteArray("qt.qml.binding.removal") << int(QtWarningMsg) << true;
        QTest::newRow("critical") << QByteArray("qt.qml.typeregistration") << int(QtCriticalMsg) << true;
        QTest::newRow("QML debug output") << QByteArray("qt.qml.context") << int(QtDebugMsg) << false;
        QTest::newRow("QML info output") << QByteArray("qt.qml.gc") << int(QtInfoMsg) << false;
        QTest::newRow("console.warn of the interface") << QByteArray("qml") << int(QtWarningMsg) << false;
        QTest::newRow("another Qt module") << QByteArray("qt.quick.dirty") << int(QtWarningMsg) << false;
        QTest::newRow("the application's own") << QByteArray("default") << int(QtWarningMsg) << false;
    }

    void notes()
    {
        QFETCH(QByteArray, category);
        QFETCH(int, type);
        QFETCH(bool, seen);

        const QtMessageHandler outer = qInstallMessageHandler(recordAll);
        {
            // The inner scope ends the watch before the handler is examined below.
            QmlDiagnosticWatch watch;
            QVERIFY(!watch.seen());
            logUnder(category.constData(), QtMsgType(type), "the message");
            QCOMPARE(watch.seen(), seen);
            QCOMPARE(watch.messages(), seen ? QStringList { QStringLiteral("the message") } : QStringList());
            QCOMPARE(g_received, QStringList { QStringLiteral("the message") });
        }
        // Gone with the watch: the handler before it is back in place.
        const QtMessageHandler restored = qInstallMessageHandler(outer);
        // qInstallMessageHandler() returns the handler it replaces, so putting the outer one back
        // also reveals which one the watch left installed.
        QVERIFY(restored == &recordAll);
    }

    // A new watch starts clean; what an earlier one saw does not carry over.
    void eachWatchStartsClean()
    {
        const QtMessageHandler outer = qInstallMessageHandler(recordAll);
        {
            QmlDiagnosticWatch first;
            logUnder("qt.qml.context", QtWarningMsg, "first");
            QVERIFY(first.seen());
        }
        logUnder("qt.qml.context", QtWarningMsg, "between");
        {
            QmlDiagnosticWatch second;
            QVERIFY(!second.seen());
        }
        qInstallMessageHandler(outer);
        // The extra parentheses keep the macro from splitting the list at its comma.
        QCOMPARE(g_received, (QStringList { QStringLiteral("first"), QStringLiteral("between") }));
    }
};

QTEST_GUILESS_MAIN(QmlDiagnosticWatchTest)
#include "tst_qml_diagnostic_watch.moc"
