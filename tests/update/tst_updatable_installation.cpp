/*
 * Builds small installation trees in a temporary root and asks two questions of each data row:
 * does UpdatableInstallation::find() accept the path, and does softwareDriverFactory() give a
 * driver for it. The two answers must agree. Qt Test calls init() and cleanup() around every row,
 * so a row starts from the same acceptable tree and applies at most one named change to it. A
 * mount made by a row is recorded in a member, because it must be detached before the root is
 * removed.
 */
#include "RecordingUserDriver.h"
#include "SoftwareDriver.h"
#include "TempRoot.h"
#include "UpdatableInstallation.h"

#include <QDir>
#include <QtTest>

#include <sys/mount.h>
#include <unistd.h>

using namespace TamselSoftware;

// Which installations get an update driver: only R/releases/<version>-<build> of this build, named
// by the relative link R/current, in an R that can be written. Everything else (a build tree, a
// system prefix, another build, a read-only mount) runs on without one.
class UpdatableInstallationTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TestSupport::TempRoot> m_root;
    // The path that the current row has bind-mounted, or empty. cleanup() decides by it whether
    // there is something to unmount.
    QString m_mounted;

    void manifest(const QString &directory, const QByteArray &json)
    {
        m_root->write(directory + QStringLiteral("/Resources/software-install.json"), json);
    }

    // The predicate is constantly true and status texts are dropped, so between rows the result
    // can differ only through the installation on disk.
    std::unique_ptr<SoftwareDriver> driverFor(const QString &release)
    {
        SoftwareDriverEnvironment environment;
        environment.baseDriver = std::make_shared<TestSupport::RecordingUserDriver>();
        environment.installation = release;
        environment.quit = [] {};
        SoftwareDriverOptions options;
        options.signingPublicKey = QByteArray(32, 'k');
        // Lies beside R and not inside it, so the read-only row leaves the state directory
        // writable and tests the installation alone.
        options.stateDirectory = m_root->filePath(QStringLiteral("data/software-update"));
        options.clientBuild = 17;
        return softwareDriverFactory(environment)([] { return true; }, [](const QString &) {}, std::move(options));
    }

private slots:
    void init()
    {
        m_root = std::make_unique<TestSupport::TempRoot>();
        const QByteArray good = "{\"build\":17,\"version\":\"0.2.1\"}";
        manifest(QStringLiteral("R/releases/0.2.1-17"), good);
        // This release is consistent in itself, its manifest agreeing with its directory name.
        // When it is refused, the cause is the build or the link, not a malformed manifest.
        manifest(QStringLiteral("R/releases/0.2.0-16"), "{\"build\":16,\"version\":\"0.2.0\"}");
        // The target is stored as written and resolves from the directory of the link, which is R.
        QVERIFY(QFile::link(QStringLiteral("releases/0.2.1-17"), m_root->filePath(QStringLiteral("R/current"))));
        // The build tree and the prefix get the same good manifest, so their location is what
        // refuses them.
        manifest(QStringLiteral("build"), good);
        manifest(QStringLiteral("usr/local"), good);
    }

    void cleanup()
    {
        // Has to come before the root is reset, or the removal would run into the mount.
        // MNT_DETACH takes the mount out of the tree even while something still uses it.
        if (!m_mounted.isEmpty()) {
            ::umount2(QFile::encodeName(m_mounted).constData(), MNT_DETACH);
            m_mounted.clear();
        }
        m_root.reset();
    }

    void whichInstallationsUpdate_data()
    {
        QTest::addColumn<QString>("release");
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("updatable");
        const QString running = QStringLiteral("R/releases/0.2.1-17");
        QTest::newRow("an updatable installation") << running << "" << true;
        // The result must still name R as root and 0.2.1-17 as release, so the link has to be
        // resolved and not taken as the release directory.
        QTest::newRow("reached through R/current") << "R/current" << "" << true;
        QTest::newRow("a build tree") << "build" << "" << false;
        QTest::newRow("a system prefix") << "usr/local" << "" << false;
        QTest::newRow("a release of another build") << "R/releases/0.2.0-16" << "" << false;
        QTest::newRow("current names another release") << running << "current-other" << false;
        QTest::newRow("no current") << running << "current-missing" << false;
        QTest::newRow("current as an absolute link") << running << "current-absolute" << false;
        QTest::newRow("manifest of another build") << running << "manifest-18" << false;
        QTest::newRow("manifest of another version") << running << "manifest-version" << false;
        QTest::newRow("manifest with another key") << running << "manifest-extra" << false;
        QTest::newRow("manifest that is a link") << running << "manifest-link" << false;
        QTest::newRow("R on a read-only mount") << running << "read-only" << false;
    }

    void whichInstallationsUpdate()
    {
        QFETCH(QString, release);
        QFETCH(QString, change);
        QFETCH(bool, updatable);
        const QString current = m_root->filePath(QStringLiteral("R/current"));
        const QString manifestPath = QStringLiteral("R/releases/0.2.1-17/Resources/software-install.json");
        if (change.startsWith(QLatin1String("current-"))) {
            // "current-missing" has no branch below: removing the link is its whole change. The
            // absolute link leads to the same directory as the good one, so there the form of the
            // link is what counts.
            QVERIFY(QFile::remove(current));
            if (change == QLatin1String("current-other"))
                QVERIFY(QFile::link(QStringLiteral("releases/0.2.0-16"), current));
            else if (change == QLatin1String("current-absolute"))
                QVERIFY(QFile::link(m_root->filePath(QStringLiteral("R/releases/0.2.1-17")), current));
        } else if (change == QLatin1String("manifest-18")) {
            m_root->write(manifestPath, "{\"build\":18,\"version\":\"0.2.1\"}");
        } else if (change == QLatin1String("manifest-version")) {
            // The build stays 17, so only the version disagrees with the directory name 0.2.1-17.
            m_root->write(manifestPath, "{\"build\":17,\"version\":\"0.2.0\"}");
        } else if (change == QLatin1String("manifest-extra")) {
            m_root->write(manifestPath, "{\"build\":17,\"channel\":\"beta\",\"version\":\"0.2.1\"}");
        } else if (change == QLatin1String("manifest-link")) {
            // The content equals the good manifest, so the row can fail only because the manifest
            // is a symbolic link.
            m_root->write(QStringLiteral("elsewhere.json"), "{\"build\":17,\"version\":\"0.2.1\"}");
            QVERIFY(QFile::remove(m_root->filePath(manifestPath)));
            QVERIFY(QFile::link(m_root->filePath(QStringLiteral("elsewhere.json")), m_root->filePath(manifestPath)));
        } else if (change == QLatin1String("read-only")) {
            // QSKIP inside a data row skips that row and lets the others run.
            if (::geteuid() != 0)
                QSKIP("a read-only bind mount needs root");
            // Set before mounting, so that cleanup() also detaches the mount if the remount below
            // fails. If the first mount fails, the unmount merely returns an error that is
            // ignored.
            m_mounted = m_root->filePath(QStringLiteral("R"));
            const QByteArray native = QFile::encodeName(m_mounted);
            // Two calls are needed because Linux ignores MS_RDONLY when a bind mount is created;
            // the remount then makes it read-only.
            QVERIFY(::mount(native.constData(), native.constData(), nullptr, MS_BIND, nullptr) == 0);
            QVERIFY(::mount(nullptr, native.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0);
        }

        const auto found = UpdatableInstallation::find(m_root->filePath(release), 17);
        QCOMPARE(found.has_value(), updatable);
        // found may be read here because the comparison above has already left the function if it
        // was empty.
        if (updatable) {
            QCOMPARE(found->root, m_root->filePath(QStringLiteral("R")));
            QCOMPARE(found->release, QStringLiteral("0.2.1-17"));
        }
        // The shell's factory gives a driver exactly to these.
        QCOMPARE(bool(driverFor(m_root->filePath(release))), updatable);
    }
};

QTEST_GUILESS_MAIN(UpdatableInstallationTest)
#include "tst_updatable_installation.moc"
