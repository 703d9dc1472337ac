#pragma once

#include "HangLimits.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>

// Runs the real executable as a user with a fresh home: data, configuration, cache, runtime and
// temporary directories all below one temporary directory, so a run can touch nothing else. Its test
// driver listens in the runtime directory.
class ShellSandbox {
public:
    struct Run {
        int exitCode = -1;
        QByteArray out;
        QByteArray err;
    };

    explicit ShellSandbox(const QString &platform = QStringLiteral("offscreen"))
    {
        for (const char *sub : { "home", "data", "config", "cache", "runtime", "tmp" })
            QDir().mkpath(path(QString::fromLatin1(sub)));
        QFile::setPermissions(path("runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        m_env = QProcessEnvironment::systemEnvironment();
        for (const QString &key : m_env.keys()) {
            if (key.startsWith(QLatin1String("XDG_")) || key.startsWith(QLatin1String("QT_")))
                m_env.remove(key);
        }
        m_env.insert("HOME", path("home"));
        m_env.insert("XDG_DATA_HOME", path("data"));
        m_env.insert("XDG_CONFIG_HOME", path("config"));
        m_env.insert("XDG_CACHE_HOME", path("cache"));
        m_env.insert("XDG_RUNTIME_DIR", path("runtime"));
        m_env.insert("TMPDIR", path("tmp"));
        m_env.insert("QT_QPA_PLATFORM", platform);
        m_env.insert("ASAN_OPTIONS", "detect_leaks=0");
        m_env.insert("TAMSEL_TEST_DRIVER", driverSocket());
    }

    QString path(const QString &relative = QString()) const
    {
        const QString root = QDir(m_dir.path()).canonicalPath();
        return relative.isEmpty() ? root : root + QLatin1Char('/') + relative;
    }
    // The storage root of a normal run.
    QString storageRoot() const { return path("data/BrenholdTamsel/TamselQt/f1-guest"); }
    // Where a run's test driver listens: only once its start has returned.
    QString driverSocket() const { return path("runtime/driver.socket"); }
    QProcessEnvironment &environment() { return m_env; }

    void start(QProcess &process, const QStringList &arguments) const
    {
        process.setProcessEnvironment(m_env);
        process.setWorkingDirectory(path("home"));
        process.start(QStringLiteral(TAMSEL_EXECUTABLE), arguments);
    }

    Run run(const QStringList &arguments, int timeoutMs = TestSupport::kStartLimitMs) const
    {
        QProcess process;
        start(process, arguments);
        if (!process.waitForFinished(timeoutMs)) {
            process.kill();
            process.waitForFinished();
            return { -2, process.readAllStandardOutput(), process.readAllStandardError() };
        }
        return { process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                 process.readAllStandardOutput(), process.readAllStandardError() };
    }

    // Starts a normal run and waits until its start is over and the storage root holds the named
    // files; true when the run is still going then.
    bool startAndSettle(QProcess &process, const QStringList &mustExist) const
    {
        start(process, {});
        if (!process.waitForStarted() || !waitUntilStarted(process))
            return false;
        for (const QString &name : mustExist) {
            if (!QFileInfo::exists(storageRoot() + QLatin1Char('/') + name))
                return false;
        }
        return process.state() == QProcess::Running;
    }

    // Waits until a run started here has finished its start: its test driver listens only after
    // every store has opened or written its file. False at once when the run ends first.
    bool waitUntilStarted(QProcess &instance, int timeoutMs = TestSupport::kStartLimitMs) const
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < timeoutMs && instance.state() != QProcess::NotRunning) {
            QLocalSocket driver;
            driver.connectToServer(driverSocket());
            if (driver.waitForConnected(1000))
                return true;
            // Waiting on the instance returns at once when it ends, and brings its state up to date.
            instance.waitForFinished(100);
        }
        return false;
    }

    // Every file below a directory, by relative path, with a digest of its bytes ("special" for
    // anything but a regular file).
    static QMap<QString, QByteArray> files(const QString &directory)
    {
        QMap<QString, QByteArray> result;
        QDirIterator it(directory, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            QFile f(file);
            QByteArray digest = "unreadable";
            if (!it.fileInfo().isFile() || it.fileInfo().isSymLink())
                digest = "special"; // a FIFO or device is never opened: that could block
            else if (f.open(QIODevice::ReadOnly))
                digest = QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex();
            result.insert(QDir(directory).relativeFilePath(file), digest);
        }
        return result;
    }

private:
    QTemporaryDir m_dir;
    QProcessEnvironment m_env;
};
