#pragma once

#include "LocalHttpsServer.h"
#include "TempRoot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

#include <memory>
#include <optional>

#include <sys/stat.h>

// What the engine's tests over the local HTTPS service share: the service, a signing key made with
// the release tool, the site the service serves, a temporary root per test, and the helpers that
// write programs, run the tool and publish releases. A test class inherits it after QObject.
class UpdateServiceFixture {
protected:
    static inline const QString kFeedPath = QStringLiteral("/v1/software?path=app/qt/macos/appcast.xml");
    static inline const QString kArchivePath = QStringLiteral("/v1/software?path=app/qt/macos/tamsel-qt-0.2.2.zip");
    static inline const QByteArray kStandInInstaller = "#!/bin/sh\nexit 0\n";

    TestSupport::LocalHttpsServer m_server;
    TestSupport::TempRoot m_keys;
    TestSupport::TempRoot m_site;
    std::unique_ptr<TestSupport::TempRoot> m_root;
    QString m_stateElsewhere; // a test's own state directory (on a small file system, say)

    QString key() const { return m_keys.filePath(QStringLiteral("key.pem")); }
    QString state() const
    {
        return m_stateElsewhere.isEmpty() ? m_root->filePath(QStringLiteral("data/software-update")) : m_stateElsewhere;
    }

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

    // A new signing key, and the application trusting the running service's CA and that key through
    // its test environment alone. Check QTest::currentTestFailed() after it.
    void trustServiceAndNewKey() const
    {
        makeSigningKey();
        const QByteArray publicKey = tool({ QStringLiteral("public-key"), key() }).value_or(QByteArray());
        QCOMPARE(publicKey.size(), 44);
        qputenv("TAMSEL_TEST_CA_FILE", QFile::encodeName(m_server.caFile()));
        qputenv("TAMSEL_TEST_SOFTWARE_KEY", publicKey);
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

    static QByteArray manifest(const QString &version, int build)
    {
        return QJsonDocument(QJsonObject { { "build", build }, { "version", version } }).toJson(QJsonDocument::Compact);
    }

    // A release tree of 0.2.2-18 at tree/, as `cmake --install` lays it out.
    QString makeTree(const QByteArray &newProgram, const QString &version = QStringLiteral("0.2.2"))
    {
        const QString tree = m_root->filePath(QStringLiteral("tree"));
        program(tree + QStringLiteral("/bin/tamsel"), newProgram);
        program(tree + QStringLiteral("/bin/tamsel-software-install"), kStandInInstaller);
        m_root->write(QStringLiteral("tree/Resources/software-install.json"), manifest(version, 18));
        m_root->write(QStringLiteral("tree/Resources/EncryptedAssets/index.json"), "{\"files\":[]}");
        return tree;
    }

    // Publishes the archive under its name and a feed of the items, signed by the tool.
    void publish(const QByteArray &archive, QJsonArray items,
                 const QString &archiveName = QStringLiteral("tamsel-qt-0.2.2.zip"))
    {
        QDir(m_site.filePath(QStringLiteral("app"))).removeRecursively();
        m_site.write(QStringLiteral("app/qt/macos/") + archiveName, archive);
        m_site.write(QStringLiteral("items.json"), QJsonDocument(items).toJson(QJsonDocument::Compact));
        QVERIFY(tool({ QStringLiteral("feed"), key(), m_site.filePath(QStringLiteral("items.json")),
                        m_site.filePath(QStringLiteral("app/qt/macos/appcast.xml")) }));
    }

    // Packs a release tree around this program (and copies of others, beside it in bin/) with the
    // tool and publishes it with its feed.
    void publishRelease(const QByteArray &newProgram, const QStringList &alongside = {})
    {
        QDir(m_root->filePath(QStringLiteral("tree"))).removeRecursively();
        QFile::remove(m_root->filePath(QStringLiteral("out.zip")));
        const QString tree = makeTree(newProgram);
        for (const QString &other : alongside) {
            const QString copy = tree + QStringLiteral("/bin/") + QFileInfo(other).fileName();
            QVERIFY(QFile::copy(other, copy));
            QVERIFY(::chmod(QFile::encodeName(copy).constData(), 0755) == 0);
        }
        const auto signedArchive = QJsonDocument::fromJson(
            tool({ QStringLiteral("archive"), key(), tree, m_root->filePath(QStringLiteral("out.zip")) })
                .value_or(QByteArray())).object();
        const QByteArray archive = m_root->read(QStringLiteral("out.zip"));
        QCOMPARE(signedArchive.value(QStringLiteral("length")).toInteger(), archive.size());
        publish(archive, { item(archive, QByteArray::fromBase64(signedArchive.value("signature").toString().toLatin1())) });
    }

    static QJsonObject item(const QByteArray &archive, const QByteArray &signature,
                            const QString &url = QStringLiteral("https://127.0.0.2/app/qt/macos/tamsel-qt-0.2.2.zip"),
                            int build = 18, bool informationOnly = false)
    {
        return { { "version", QStringLiteral("0.2.2") },
                 { "build", build },
                 { "minimumClientBuild", 1 },
                 { "informationOnly", informationOnly },
                 { "archive", QJsonObject { { "url", url },
                                            { "length", double(archive.size()) },
                                            { "signature", QString::fromLatin1(signature.toBase64()) } } },
                 { "notes", QStringLiteral("更稳的桌宠。") } };
    }
};
