/*
 * Runs a Python content server as a child process behind throw-away certificates, with the files
 * they share kept in one temporary directory. start() has openssl make the certificates on first
 * use, picks the pair the test asked for, launches the script and waits for its "ready" line.
 * After that the two sides communicate through files: rules.json carries the rules to the script,
 * and its logs are read back as one JSON object per line. The CA file is made only by start(), so
 * trustInThisProcess() belongs after it.
 */
#include "LocalHttpsServer.h"

#include "HangLimits.h"

#include "TestServiceTrust.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>

namespace TestSupport {

namespace {

// Runs one openssl command in directory, so the bare file names among the arguments resolve there.
// A time-out, a crash and a non-zero exit all give false, with openssl's stderr in *why, which
// must not be null.
bool runOpenssl(const QString &directory, const QStringList &arguments, QString *why)
{
    QProcess openssl;
    openssl.setWorkingDirectory(directory);
    openssl.start(QStringLiteral("openssl"), arguments);
    if (!openssl.waitForFinished(kHelperLimitMs) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0) {
        *why = QStringLiteral("openssl %1 failed: %2")
                   .arg(arguments.join(QLatin1Char(' ')), QString::fromLocal8Bit(openssl.readAllStandardError()));
        return false;
    }
    return true;
}

// Replaces the whole file. The QFile closes on return, so the content is flushed before another
// process is pointed at it.
bool writeText(const QString &path, const QByteArray &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

} // namespace

// Writes {"rules":[]}, so rules.json exists before the script is given its path.
LocalHttpsServer::LocalHttpsServer() { setRules({}); }

LocalHttpsServer::~LocalHttpsServer() { stop(); }

// Makes the set once per object. The flag stays false after a failure, so the next start() makes
// the whole set again.
bool LocalHttpsServer::makeCertificates(QString *why)
{
    if (m_certificatesMade)
        return true;
    const QString d = m_dir.path();
    // -nodes leaves the private keys unencrypted, so nothing stops to ask for a passphrase.
    const QStringList ec{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                         QStringLiteral("ec_paramgen_curve:P-256"), QStringLiteral("-nodes")};
    // req -x509 makes the key and the self-signed certificate in one step: "ca" gives ca.key and
    // ca.pem.
    const auto makeCa = [&](const QString &name) {
        return runOpenssl(d, QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ec
                                 + QStringList{QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                                               QStringLiteral("/CN=throwaway-test-") + name, QStringLiteral("-keyout"),
                                               name + QStringLiteral(".key"), QStringLiteral("-out"),
                                               name + QStringLiteral(".pem")},
                          why);
    };
    // Takes three steps: an extension file, a key with its signing request, then the CA's
    // signature. The alternative name goes in at signing because x509 -req does not copy
    // extensions from the request by default.
    const auto makeServer = [&](const QString &name, const QString &ca, const QString &host, const QByteArray &altName) {
        if (!writeText(d + QLatin1Char('/') + name + QStringLiteral(".ext"),
                       "subjectAltName=" + altName + "\nextendedKeyUsage=serverAuth\n"))
            return false;
        return runOpenssl(d, QStringList{QStringLiteral("req")} + ec
                                 + QStringList{QStringLiteral("-subj"), QStringLiteral("/CN=") + host,
                                               QStringLiteral("-keyout"), name + QStringLiteral(".key"),
                                               QStringLiteral("-out"), name + QStringLiteral(".csr")},
                          why)
            && runOpenssl(d,
                          {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                           name + QStringLiteral(".csr"), QStringLiteral("-CA"), ca + QStringLiteral(".pem"),
                           QStringLiteral("-CAkey"), ca + QStringLiteral(".key"), QStringLiteral("-CAcreateserial"),
                           QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-extfile"),
                           name + QStringLiteral(".ext"), QStringLiteral("-out"), name + QStringLiteral(".pem")},
                          why);
    };
    m_certificatesMade = makeCa(QStringLiteral("ca")) && makeCa(QStringLiteral("other-ca"))
        && makeServer(QStringLiteral("server"), QStringLiteral("ca"), QStringLiteral("127.0.0.1"),
                      "IP:127.0.0.1,IP:127.0.0.2")
        && makeServer(QStringLiteral("untrusted"), QStringLiteral("other-ca"), QStringLiteral("127.0.0.1"), "IP:127.0.0.1")
        // Neither name nor address of this certificate is 127.0.0.1.
        && makeServer(QStringLiteral("other-host"), QStringLiteral("ca"), QStringLiteral("other-host.invalid"),
                      "DNS:other-host.invalid");
    return m_certificatesMade;
}

bool LocalHttpsServer::start(const QString &root, QString *why, Certificate certificate, bool secondListener)
{
    // A QProcess still running cannot be started again, and the old script would keep the port.
    stop();
    if (!m_dir.isValid() || !makeCertificates(why))
        return false;
    const QString name = certificate == Certificate::Trusted       ? QStringLiteral("server")
                         : certificate == Certificate::UntrustedCa ? QStringLiteral("untrusted")
                                                                   : QStringLiteral("other-host");
    // Stderr stays out of the stdout text that must begin with "ready", and is read separately for
    // the failure message.
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.start(QStringLiteral("python3"),
                    QStringList{QStringLiteral(TAMSEL_TEST_SUPPORT_DIR "/content_server.py"), QStringLiteral("--root"), root,
                     QStringLiteral("--cert"), m_dir.filePath(name + QStringLiteral(".pem")), QStringLiteral("--key"),
                     m_dir.filePath(name + QStringLiteral(".key")), QStringLiteral("--log"),
                     m_dir.filePath(QStringLiteral("requests.jsonl")), QStringLiteral("--rules"),
                     m_dir.filePath(QStringLiteral("rules.json"))}
                        + (secondListener ? QStringList{QStringLiteral("--second-log"),
                                                        m_dir.filePath(QStringLiteral("second.jsonl"))}
                                          : QStringList{}));
    if (!m_process.waitForStarted(kHelperLimitMs)) {
        *why = QStringLiteral("python3 did not start");
        return false;
    }
    QByteArray line;
    // The line may arrive in pieces, such as "rea" and then "dy\n". The loop also ends when the
    // script exits or stays silent for the whole limit.
    while (!line.contains('\n') && m_process.state() == QProcess::Running && m_process.waitForReadyRead(kHelperLimitMs))
        line += m_process.readAllStandardOutput();
    // Collects output still buffered when the script exited before the loop could read it.
    line += m_process.readAllStandardOutput();
    if (!line.startsWith("ready")) {
        // Gives a failing script time to exit, so its stderr is complete in the message; stop()
        // kills it if it is still running.
        m_process.waitForFinished(5000);
        *why = QStringLiteral("127.0.0.1:443 unavailable: %1 %2")
                   .arg(QString::fromLocal8Bit(line.trimmed()),
                        QString::fromLocal8Bit(m_process.readAllStandardError().trimmed()));
        stop();
        return false;
    }
    return true;
}

void LocalHttpsServer::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    // The wait after the kill reaps the process, so its port is released before another start().
    m_process.kill();
    m_process.waitForFinished(10000);
}

bool LocalHttpsServer::trustInThisProcess() const
{
    // The call below is given no path, so the variable must be set first. It stays set afterwards
    // for this process.
    qputenv("TAMSEL_TEST_CA_FILE", QFile::encodeName(caFile()));
    return TamselResources::trustTestCertificateAuthority();
}

// Replaces the whole list rather than adding to it; an empty array clears the rules.
void LocalHttpsServer::setRules(const QJsonArray &rules)
{
    writeText(m_dir.filePath(QStringLiteral("rules.json")),
              QJsonDocument(QJsonObject{{QStringLiteral("rules"), rules}}).toJson(QJsonDocument::Compact));
}

namespace {

// A missing file gives an empty list. The empty piece after the last newline is skipped, so two
// lines give two objects, while a line that does not parse still adds an empty object.
QList<QJsonObject> readLog(const QString &path)
{
    QList<QJsonObject> result;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return result;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (!line.trimmed().isEmpty())
            result.append(QJsonDocument::fromJson(line).object());
    }
    return result;
}

} // namespace

QList<QJsonObject> LocalHttpsServer::requests() const
{
    return readLog(m_dir.filePath(QStringLiteral("requests.jsonl")));
}

QList<QJsonObject> LocalHttpsServer::secondRequests() const
{
    return readLog(m_dir.filePath(QStringLiteral("second.jsonl")));
}

// Keeps one entry per logged request, in the same order as requests(); a request without a path
// gives an empty string.
QStringList LocalHttpsServer::requestedPaths() const
{
    QStringList paths;
    for (const QJsonObject &request : requests())
        paths.append(request.value(QStringLiteral("path")).toString());
    return paths;
}

void LocalHttpsServer::clearLog()
{
    QFile::remove(m_dir.filePath(QStringLiteral("requests.jsonl")));
    QFile::remove(m_dir.filePath(QStringLiteral("second.jsonl")));
}

} // namespace TestSupport
