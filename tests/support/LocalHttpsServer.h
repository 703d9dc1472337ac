#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace TestSupport {

// A real HTTPS server on 127.0.0.1:443 for one test: a short Python program started by the test
// and stopped by its pid. Its certificate comes from a throw-away CA made here, which a test trusts
// through TAMSEL_TEST_CA_FILE alone. Every request is logged; fault rules can change at any time.
class LocalHttpsServer {
public:
    enum class Certificate {
        Trusted,    // for 127.0.0.1, from the CA in caFile()
        UntrustedCa, // for 127.0.0.1, from another throw-away CA
        OtherHost,  // from the trusted CA, but for another host name
    };

    LocalHttpsServer();
    ~LocalHttpsServer();
    LocalHttpsServer(const LocalHttpsServer &) = delete;
    LocalHttpsServer &operator=(const LocalHttpsServer &) = delete;

    // Serves root ("content/protected-v1.json", "assets/<sha256>", "/v1/software?path=app/qt/macos/…").
    // With a second listener it also listens on 127.0.0.2:443 and only logs there. False with the
    // reason when the certificates cannot be made or an address cannot be bound.
    bool start(const QString &root, QString *why, Certificate certificate = Certificate::Trusted,
               bool secondListener = false);
    void stop();

    QString caFile() const { return m_dir.filePath(QStringLiteral("ca.pem")); }
    // Sets TAMSEL_TEST_CA_FILE and adds the CA to this process's default SSL configuration.
    bool trustInThisProcess() const;

    // Each rule: {"path": "/..." or "*", or "prefix": "/...", and knobs: status, location, delayMs, stallMs, bodyBytes,
    // slowBody {chunk, intervalMs}, cookie}.
    void setRules(const QJsonArray &rules);
    // The requests logged so far, oldest first.
    QList<QJsonObject> requests() const;
    QStringList requestedPaths() const;
    // What reached the second listener on 127.0.0.2.
    QList<QJsonObject> secondRequests() const;
    void clearLog();

private:
    bool makeCertificates(QString *why);

    QTemporaryDir m_dir;
    QProcess m_process;
    bool m_certificatesMade = false;
};

} // namespace TestSupport
