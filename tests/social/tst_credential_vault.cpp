// Runs inside a private session bus with an unlocked gnome-keyring (keyring-session.sh).
#include "CredentialVault.h"

#include "HangLimits.h"
#include "TempRoot.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTest>

using namespace PetSocial;

namespace {

QString lookup(const CredentialVault &vault, bool *found = nullptr)
{
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"), { "lookup", "service", CredentialVault::serviceName, "account", vault.account() });
    tool.closeWriteChannel();
    tool.waitForFinished(TestSupport::kHelperLimitMs);
    if (found)
        *found = tool.exitCode() == 0;
    return QString::fromUtf8(tool.readAllStandardOutput());
}

// The item's label, as `secret-tool search` (and any keyring manager) shows it.
QString labelOf(const CredentialVault &vault)
{
    QProcess tool;
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(QStringLiteral("secret-tool"), { "search", "service", CredentialVault::serviceName, "account", vault.account() });
    tool.closeWriteChannel();
    tool.waitForFinished(10000);
    for (const QString &line : QString::fromUtf8(tool.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("label = ")))
            return line.mid(8);
    }
    return {};
}

int kindOf(const std::function<void()> &operation)
{
    try {
        operation();
    } catch (const CredentialError &error) {
        return error.kind;
    }
    return -1;
}

QString probe(const QProcessEnvironment &environment, const QStringList &arguments)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(VAULT_PROBE), arguments);
    process.waitForFinished(TestSupport::kHelperLimitMs);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// The probe on a private X server; display receives that server's name.
QString probeUnderX(const QProcessEnvironment &environment, const QStringList &arguments, QString *display)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(WITH_X_SERVER), QStringList{ "none", "sh", "-c", "echo \"$DISPLAY\"; exec \"$0\" \"$@\"",
                                                                QStringLiteral(VAULT_PROBE) } + arguments);
    process.waitForFinished(TestSupport::kHelperLimitMs);
    const QStringList lines = QString::fromUtf8(process.readAllStandardOutput()).trimmed().split(QLatin1Char('\n'));
    *display = lines.value(0).trimmed();
    return lines.value(1).trimmed();
}

QByteArray displayOf(const QString &pid)
{
    QFile environ("/proc/" + pid + "/environ");
    if (!environ.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray &entry : environ.readAll().split('\0')) {
        if (entry.startsWith("DISPLAY="))
            return entry.mid(8);
    }
    return {};
}

QByteArray keyringDigest()
{
    QByteArray all;
    const QDir dir(QDir::homePath() + "/.local/share/keyrings");
    for (const QString &name : dir.entryList(QDir::Files, QDir::Name)) {
        QFile file(dir.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            all += name.toUtf8() + file.readAll();
    }
    return QCryptographicHash::hash(all, QCryptographicHash::Sha256);
}

bool gdbus(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("gdbus"), QStringList{ "call", "--session", "--dest", "org.freedesktop.secrets" } + arguments);
    return process.waitForFinished(TestSupport::kHelperLimitMs) && process.exitCode() == 0;
}

// Ids of the running processes whose command line matches, with that command line.
QMap<QString, QString> processes(const QStringList &names)
{
    QMap<QString, QString> found;
    for (const QString &pid : QDir("/proc").entryList(QDir::Dirs)) {
        if (pid.toInt() <= 0)
            continue;
        QFile cmdline("/proc/" + pid + "/cmdline");
        if (!cmdline.open(QIODevice::ReadOnly))
            continue;
        const QString line = QString::fromLocal8Bit(cmdline.readAll()).replace(QChar(u'\0'), QChar(u' '));
        for (const QString &name : names) {
            if (line.section(QLatin1Char(' '), 0, 0).endsWith(name))
                found.insert(pid, line);
        }
    }
    return found;
}

} // namespace

class CredentialVaultTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"), "run through keyring-session.sh");
        QVERIFY(CredentialVault::disableUserInteraction());
    }

    void serviceNameAndAccount()
    {
        // Stored items are found by these; a change would lose every user's sign-in.
        QCOMPARE(QString::fromLatin1(CredentialVault::serviceName), QStringLiteral("com.brenholdtamsel.TamselQt.social-credentials"));
        const CredentialVault vault(QStringLiteral("/home/u/.local/share/BrenholdTamsel/TamselQt/f1-guest/social/social-v1-x"));
        QCOMPARE(vault.account(), QString::fromLatin1(QCryptographicHash::hash(vault.scope().toUtf8(), QCryptographicHash::Sha256).toHex()));
    }

    void storeReplaceAndDelete()
    {
        const CredentialVault vault(QStringLiteral("/scope/one"));
        const CredentialVault other(QStringLiteral("/scope/two"));
        QCOMPARE(vault.read(), QByteArray());
        vault.write({}); // nothing stored: deleting nothing succeeds

        const QByteArray full(65536, 'a');
        vault.write(full);
        QCOMPARE(vault.read(), full);
        QCOMPARE(labelOf(vault), QStringLiteral("塔森账号登录凭据"));
        QCOMPARE(lookup(vault), QString::fromLatin1(full));
        QCOMPARE(other.read(), QByteArray());

        try {
            vault.write(QByteArray(65537, 'b'));
            QFAIL("65537 bytes stored");
        } catch (const CredentialError &error) {
            QCOMPARE(error.kind, int(CredentialError::Corrupt));
            QCOMPARE(error.status, 0);
        }
        QCOMPARE(lookup(vault), QString::fromLatin1(full));

        vault.write(QByteArrayLiteral("{\"version\":1}"));
        QCOMPARE(vault.read(), QByteArrayLiteral("{\"version\":1}"));
        other.write(QByteArrayLiteral("other"));
        vault.write({});
        bool found = true;
        lookup(vault, &found);
        QVERIFY(!found);
        QCOMPARE(vault.read(), QByteArray());
        QCOMPARE(other.read(), QByteArrayLiteral("other"));
    }

    // A locked collection is never unlocked and never prompts: read and write answer at once, the
    // keyring file keeps its bytes, and the bus carries no Unlock or Prompt call.
    void lockedCollection()
    {
        const CredentialVault vault(QStringLiteral("/scope/locked"));
        vault.write(QByteArrayLiteral("kept"));
        QVERIFY(gdbus({ "--object-path", "/org/freedesktop/secrets", "--method", "org.freedesktop.Secret.Service.Lock",
                        "[objectpath \"/org/freedesktop/secrets/collection/login\"]" }));
        const QByteArray keyring = keyringDigest();

        QProcess monitor;
        monitor.start(QStringLiteral("dbus-monitor"), { "--session" });
        QVERIFY(monitor.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(monitor.bytesAvailable() > 0 || monitor.waitForReadyRead(100), TestSupport::kHelperLimitMs);

        QElapsedTimer clock;
        clock.start();
        QCOMPARE(kindOf([&] { vault.read(); }), int(CredentialError::InteractionRequired));
        QCOMPARE(kindOf([&] { vault.write(QByteArrayLiteral("new")); }), int(CredentialError::InteractionRequired));
        QCOMPARE(kindOf([&] { vault.write({}); }), int(CredentialError::InteractionRequired));
        QVERIFY2(clock.elapsed() < TestSupport::kDBusWaitMs, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(probe(QProcessEnvironment::systemEnvironment(), { "/scope/locked", "read" }), QStringLiteral("error interaction-required"));

        // The monitor has shown everything the calls above sent once it shows a call made after them.
        QVERIFY(gdbus({ "--object-path", "/org/freedesktop/secrets", "--method", "org.freedesktop.DBus.Peer.Ping" }));
        QByteArray traffic;
        QTRY_VERIFY_WITH_TIMEOUT((traffic += monitor.readAll()).contains("member=Ping"), TestSupport::kHelperLimitMs);
        monitor.terminate();
        monitor.waitForFinished(5000);
        QVERIFY(traffic.contains("member=Search") || traffic.contains("member=SearchItems"));
        QVERIFY2(!traffic.contains("member=Unlock"), traffic.constData());
        QVERIFY2(!traffic.contains("member=Prompt"), traffic.constData());
        QCOMPARE(keyringDigest(), keyring);
    }

    // A bus on which no Secret Service can start.
    void busWithoutServices()
    {
        TestSupport::TempRoot root;
        const QString config = root.write("bus.conf",
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
            "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">"
            "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>"
            "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
            "<allow own=\"*\"/></policy></busconfig>");
        QProcess bus;
        bus.start(QStringLiteral("dbus-daemon"), { "--config-file=" + config, "--nofork", "--print-address" });
        QVERIFY(bus.waitForStarted());
        QVERIFY(bus.waitForReadyRead(TestSupport::kHelperLimitMs));
        const QString address = QString::fromLatin1(bus.readLine()).trimmed();
        QVERIFY(!address.isEmpty());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DBUS_SESSION_BUS_ADDRESS", address);
        QCOMPARE(probe(environment, { "/scope/none", "read" }), QStringLiteral("error unavailable"));
        QCOMPARE(probe(environment, { "/scope/none", "write", "3" }), QStringLiteral("error unavailable"));
        bus.terminate();
        bus.waitForFinished(5000);
    }

    // With an X display but no bus address, GLib would autolaunch a session bus that outlives the
    // process; the vault answers "unavailable" before it gets there.
    void noBusUnderX()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove("DBUS_SESSION_BUS_ADDRESS");
        environment.remove("XDG_RUNTIME_DIR");
        const QStringList daemons{ "dbus-daemon", "dbus-launch" };
        const QMap<QString, QString> before = processes(daemons);
        QElapsedTimer clock;
        clock.start();
        QString readDisplay;
        QString writeDisplay;
        QCOMPARE(probeUnderX(environment, { "/scope/x", "read" }, &readDisplay), QStringLiteral("error unavailable"));
        QCOMPARE(probeUnderX(environment, { "/scope/x", "write", "3" }, &writeDisplay), QStringLiteral("error unavailable"));
        QVERIFY(readDisplay.startsWith(QLatin1Char(':')) && writeDisplay.startsWith(QLatin1Char(':')));
        // An autolaunched bus would carry the probe's display; other tests may start buses of their
        // own on other displays meanwhile.
        const QMap<QString, QString> after = processes(daemons);
        for (auto it = after.begin(); it != after.end(); ++it) {
            const QByteArray display = displayOf(it.key());
            if (!before.contains(it.key()) && (display == readDisplay.toUtf8() || display == writeDisplay.toUtf8()))
                QFAIL(qPrintable("a session bus was started for the probe: " + it.value()));
        }
    }
};

QTEST_GUILESS_MAIN(CredentialVaultTest)
#include "tst_credential_vault.moc"
