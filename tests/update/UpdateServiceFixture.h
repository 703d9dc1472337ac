#pragma once

#include "LocalHttpsServer.h"
#include "TempRoot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QtTest>

#include <memory>
#include <optional>

#include <sys/stat.h>

// What the engine's tests over the local HTTPS service share: the service, a signing key made with
// the release tool, the site the service serves, a temporary root per test, and the helpers that
// write programs and run the tool. A test class inherits it after QObject.
class UpdateServiceFixture {
protected:
    static inline const QString kFeedPath = QStringLiteral("/v1/software?path=app/qt/macos/appcast.xml");
    static inline const QString kArchivePath = QStringLiteral("/v1/software?path=app/qt/macos/tamsel-qt-0.2.2.zip");

    TestSupport::LocalHttpsServer m_server;
    TestSupport::TempRoot m_keys;
    TestSupport::TempRoot m_site;
    std::unique_ptr<TestSupport::TempRoot> m_root;

    QString key() const { return m_keys.filePath(QStringLiteral("key.pem")); }
    QString state() const { return m_root->filePath(QStringLiteral("data/software-update")); }

    // The release tool's output; none when it fails.
    static std::optional<QByteArray> tool(const QStringList &arguments)
    {
        QProcess p;
        p.start(QStringLiteral(TAMSEL_SOFTWARE_SIGN), arguments);
        if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            qWarning() << "tool failed:" << arguments << p.readAllStandardError();
            return std::nullopt;
        }
        return p.readAllStandardOutput().trimmed();
    }

    // A fresh Ed25519 signing key at key().
    void makeSigningKey() const
    {
        QCOMPARE(QProcess::execute(QStringLiteral("openssl"),
                                   { QStringLiteral("genpkey"), QStringLiteral("-algorithm"), QStringLiteral("ed25519"),
                                     QStringLiteral("-out"), key() }),
                 0);
    }

    static void program(const QString &path, const QByteArray &script)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(script);
        file.close();
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0755) == 0);
    }
};
