#pragma once

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QRect>
#include <QString>
#include <QThread>

#include <algorithm>
#include <utility>

// The test's end of the application's test driver (built with TAMSEL_TEST_SERVICES): asks where a
// named item is on screen and tells the next file dialog what to answer. Start the application with
// TAMSEL_TEST_DRIVER set to socketName(); clicks and keys go through the X server.
class TestDriverClient {
public:
    explicit TestDriverClient(QString socketName) : m_name(std::move(socketName)) {}

    QString socketName() const { return m_name; }

    // Connects, retrying while the application is still starting.
    bool connect(int timeoutMs = 30000)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < timeoutMs) {
            m_socket.abort();
            m_socket.connectToServer(m_name);
            if (m_socket.waitForConnected(1000))
                return true;
            QThread::msleep(200);
        }
        return false;
    }

    // One request and its answer; an empty object when the application did not answer in time.
    QJsonObject ask(const QJsonObject &request, int timeoutMs = 20000)
    {
        if (m_socket.state() != QLocalSocket::ConnectedState && !connect(timeoutMs))
            return {};
        QElapsedTimer timer;
        timer.start();
        const auto timed = [&](QJsonObject answer) {
            m_longestAnswerMs = std::max(m_longestAnswerMs, timer.elapsed());
            return answer;
        };
        m_socket.write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
        if (!m_socket.waitForBytesWritten(timeoutMs))
            return timed({});
        while (!m_socket.canReadLine()) {
            if (timer.elapsed() > timeoutMs || !m_socket.waitForReadyRead(timeoutMs))
                return timed({});
        }
        return timed(QJsonDocument::fromJson(m_socket.readLine()).object());
    }

    // The longest any question waited for its answer since the last call. The application answers
    // on its GUI thread, so this is the longest that thread kept a question waiting.
    qint64 takeLongestAnswerMs() { return std::exchange(m_longestAnswerMs, 0); }

    // The screen rectangle of the visible item of that name, scrolled into view; waits until it
    // shows. A null rectangle when it never does.
    QRect rect(const QString &objectName, int timeoutMs = 20000)
    {
        QElapsedTimer timer;
        timer.start();
        do {
            const QJsonObject a = ask({ { "op", "rect" }, { "name", objectName } });
            if (a.value(QLatin1String("ok")).toBool() && a.value(QLatin1String("width")).toInt() > 0)
                return QRect(a.value(QLatin1String("x")).toInt(), a.value(QLatin1String("y")).toInt(),
                             a.value(QLatin1String("width")).toInt(), a.value(QLatin1String("height")).toInt());
            QThread::msleep(100);
        } while (timer.elapsed() < timeoutMs);
        return {};
    }

    // The same rectangle once it holds still: a panel sliding in moves its controls. Null when the
    // item never shows.
    QRect settledRect(const QString &objectName)
    {
        QRect r = rect(objectName);
        for (int settled = 0; !r.isNull() && settled < 50; ++settled) {
            QThread::msleep(120);
            const QRect again = rect(objectName);
            if (again == r)
                break;
            r = again;
        }
        return r;
    }

    // The text of the visible item of that name, or a null text when there is none.
    QString text(const QString &objectName)
    {
        const QJsonObject a = ask({ { "op", "text" }, { "name", objectName } });
        return a.value(QLatin1String("ok")).toBool() ? a.value(QLatin1String("text")).toString() : QString();
    }

    // A property of the object of that name (an item or a popup such as a dialog), as text.
    QString property(const QString &objectName, const QString &property)
    {
        const QJsonObject a = ask({ { "op", "property" }, { "name", objectName }, { "property", property } });
        return a.value(QLatin1String("ok")).toBool() ? a.value(QLatin1String("value")).toString() : QString();
    }

    // The next file dialog answers this path (an empty one: the user cancelled).
    bool choose(const QString &path) { return ask({ { "op", "choose" }, { "path", path } }).value("ok").toBool(); }

private:
    QString m_name;
    QLocalSocket m_socket;
    qint64 m_longestAnswerMs = 0;
};
