/*
 * Runs the fake service as a python3 child process and talks to it over HTTPS. start() makes the
 * certificates on first use, launches the script and waits for its "ready" line; the control
 * helpers then post JSON to it, and requests() reads the log file it writes. Certificates, keys
 * and log share one temporary directory, which outlives restarts of the server.
 */
#include "SocialFake.h"

#include "HangLimits.h"

#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>

namespace TestSupport {

namespace {

bool run(const QString &directory, const QStringList &arguments)
{
    QProcess openssl;
    openssl.setWorkingDirectory(directory);
    openssl.start(QStringLiteral("openssl"), arguments);
    return openssl.waitForFinished(kHelperLimitMs) && openssl.exitStatus() == QProcess::NormalExit && openssl.exitCode() == 0;
}

// Writes a self-signed certificate and its key as name.pem and name.key. The key has no
// passphrase, so openssl does not stop to ask for one.
bool makeAuthority(const QString &dir, const QString &name)
{
    return run(dir, { "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-days", "2",
                      "-subj", "/CN=throwaway-" + name, "-keyout", name + ".key", "-out", name + ".pem" });
}

// Takes two runs in this order: the first writes the key and name.csr, the second signs that
// request with the authority's key. The second also reads san.ext, which must already be in the
// directory.
bool signServer(const QString &dir, const QString &authority, const QString &name)
{
    return run(dir, { "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-subj", "/CN=127.0.0.1",
                      "-keyout", name + ".key", "-out", name + ".csr" })
        && run(dir, { "x509", "-req", "-in", name + ".csr", "-CA", authority + ".pem", "-CAkey", authority + ".key",
                      "-CAcreateserial", "-days", "2", "-extfile", "san.ext", "-out", name + ".pem" });
}

} // namespace

SocialFake::SocialFake() = default;

SocialFake::~SocialFake()
{
    stop();
}

bool SocialFake::makeCertificates()
{
    // Later starts reuse the same files, so a restarted server keeps its CA and the CA is not
    // added to the defaults again.
    if (m_certificatesMade)
        return true;
    const QString dir = m_dir.path();
    QFile san(dir + "/san.ext");
    if (!san.open(QIODevice::WriteOnly)
        || san.write("subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n") < 0)
        return false;
    san.close();
    // The second pair is made in the same way, but its CA is not added below, so clients using
    // these defaults reject other-srv.
    m_certificatesMade = makeAuthority(dir, "ca") && signServer(dir, "ca", "srv")
        && makeAuthority(dir, "other-ca") && signServer(dir, "other-ca", "other-srv");
    if (!m_certificatesMade)
        return false;
    // This process trusts the test CA, exactly as a TAMSEL_TEST_SERVICES build does at start.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // Added to a copy of the current defaults, which keeps the CAs already configured there.
    configuration.addCaCertificates(QSslCertificate::fromPath(caFile(), QSsl::Pem));
    QSslConfiguration::setDefaultConfiguration(configuration);
    return true;
}

bool SocialFake::start(Options options)
{
    // Ends an earlier server first, so that its port is free for the new one.
    stop();
    if (!m_dir.isValid() || !makeCertificates())
        return false;
    m_options = options;
    const QString server = options.untrustedCertificate ? "other-srv" : "srv";
    m_process = std::make_unique<QProcess>();
    // Error output goes straight to the test's own, leaving only standard output to be searched
    // for "ready".
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process->start(QStringLiteral("python3"),
                     { QStringLiteral(SOCIAL_FAKE_SCRIPT), "--port", QString::number(options.port), "--cert",
                       m_dir.filePath(server + ".pem"), "--key", m_dir.filePath(server + ".key"), "--log",
                       m_dir.filePath("requests.jsonl") });
    if (!m_process->waitForStarted(kHelperLimitMs))
        return false;
    // The fake says "ready" once it listens, or ends (a port already taken ends it at once).
    while (!m_process->canReadLine()) {
        // The limit applies to each wait, not to the whole loop. After a failure the process
        // object stays until stop() or the next start().
        if (m_process->state() != QProcess::Running || !m_process->waitForReadyRead(kHelperLimitMs))
            return false;
    }
    return m_process->readLine().trimmed() == "ready";
}

void SocialFake::stop()
{
    if (!m_process)
        return;
    m_process->terminate();
    // A server that ignores the polite request for 5 seconds is killed, then given up to 5 more to
    // end.
    if (!m_process->waitForFinished(5000)) {
        m_process->kill();
        m_process->waitForFinished(5000);
    }
    m_process.reset();
}

bool SocialFake::running() const
{
    return m_process && m_process->state() == QProcess::Running;
}

QUrl SocialFake::url() const
{
    return QUrl(QStringLiteral("https://127.0.0.1:%1").arg(m_options.port));
}

QString SocialFake::caFile() const
{
    return m_dir.filePath("ca.pem");
}

// Turns the asynchronous post into a blocking call with a local event loop, so other events of
// this thread are handled meanwhile. With no HTTP response, status becomes 0 and the answer is an
// empty object.
QJsonObject SocialFake::control(const QString &path, const QJsonObject &body, int *status)
{
    QNetworkAccessManager network;
    QNetworkRequest request(url().resolved(QUrl(path)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    QNetworkReply *reply = network.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // Ends the wait if the fake does not answer in time.
    QTimer::singleShot(kHelperLimitMs, &loop, &QEventLoop::quit);
    loop.exec();
    if (status)
        *status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
    delete reply;
    return answer;
}

bool SocialFake::script(const QJsonObject &script)
{
    // A missing "ok" reads as false, so a timeout or an answer that is not a JSON object counts as
    // failure here and in the helpers below.
    return control("/control/script", script).value("ok").toBool();
}

bool SocialFake::clearScripts()
{
    return control("/control/clear", {}).value("ok").toBool();
}

bool SocialFake::reset()
{
    return control("/control/reset", {}).value("ok").toBool();
}

bool SocialFake::acceptToken(const QString &token)
{
    return control("/control/token", { { "token", token } }).value("ok").toBool();
}

bool SocialFake::holdClock(qint64 ms)
{
    return control("/control/clock", { { "at", ms } }).value("ok").toBool();
}

bool SocialFake::runClock()
{
    // Same route as holdClock(); leaving out "at" is what sets the clock running again.
    return control("/control/clock", {}).value("ok").toBool();
}

QList<QJsonObject> SocialFake::requests() const
{
    QList<QJsonObject> entries;
    QFile log(m_dir.filePath("requests.jsonl"));
    // A log that cannot be opened, such as before the first start, gives an empty list.
    if (!log.open(QIODevice::ReadOnly))
        return entries;
    for (const QByteArray &line : log.readAll().split('\n')) {
        // Splitting text that ends in a newline leaves an empty last piece: "a\nb\n" gives three
        // pieces, two of them entries.
        if (!line.trimmed().isEmpty())
            entries.append(QJsonDocument::fromJson(line).object());
    }
    return entries;
}

QList<QJsonObject> SocialFake::requestsTo(const QString &path) const
{
    QList<QJsonObject> matching;
    for (const QJsonObject &entry : requests()) {
        // The whole path must match, so "/a" does not find "/a/b".
        if (entry.value("path").toString() == path)
            matching.append(entry);
    }
    return matching;
}

} // namespace TestSupport
