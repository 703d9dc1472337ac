/*
 * Adds PEM certificates from the path in an environment variable to the process-wide TLS defaults,
 * for connections configured afterwards. An unset variable changes nothing and succeeds; a path
 * yielding no certificate returns false.
 */
#include "TestServiceTrust.h"

#include <QSslCertificate>
#include <QSslConfiguration>

namespace TamselResources {

bool trustTestCertificateAuthority()
{
    const QString file = qEnvironmentVariable("TAMSEL_TEST_CA_FILE");
    if (file.isEmpty())
        return true;
    const QList<QSslCertificate> certificates = QSslCertificate::fromPath(file, QSsl::Pem);
    if (certificates.isEmpty())
        return false;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificates(certificates);
    QSslConfiguration::setDefaultConfiguration(configuration);
    return true;
}

} // namespace TamselResources
