#pragma once

#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

namespace TestSupport {

// The local social service (social_fake.py) on https://127.0.0.1:<port>, started by the test with a
// server certificate from a throw-away CA made for this run. start() makes this process trust that
// CA (never certificates in general). Tests that bind the port run each in a network of its own,
// or take turns (tamsel_uses_social_fake).
class SocialFake {
public:
    struct Options {
        int port = 8443;
        // Serve a certificate from a second CA that nobody trusts.
        bool untrustedCertificate = false;
    };

    SocialFake();
    ~SocialFake();
    SocialFake(const SocialFake &) = delete;
    SocialFake &operator=(const SocialFake &) = delete;

    // Makes the certificates (once), starts the server and waits until it listens.
    bool start(Options options);
    bool start() { return start(Options()); }
    void stop();
    bool running() const;

    QUrl url() const;
    // The PEM file of the CA the fake's certificate comes from; hand it to child processes through
    // TAMSEL_TEST_CA_FILE.
    QString caFile() const;

    // Control routes; each blocks until the fake has answered.
    bool script(const QJsonObject &script);
    bool clearScripts();
    // Forgets everything: the log, scripts, accounts, codes and tokens.
    bool reset();
    bool acceptToken(const QString &token);
    // The service's clock stands at ms since the epoch until it is set again; runClock (and reset)
    // give it back the machine's clock, which it follows at first.
    bool holdClock(qint64 ms);
    bool runClock();
    QJsonObject control(const QString &path, const QJsonObject &body, int *status = nullptr);

    // The requests logged so far, oldest first.
    QList<QJsonObject> requests() const;
    QList<QJsonObject> requestsTo(const QString &path) const;

private:
    bool makeCertificates();

    QTemporaryDir m_dir;
    bool m_certificatesMade = false;
    Options m_options;
    std::unique_ptr<QProcess> m_process;
};

} // namespace TestSupport
