/*
 * Lets a test run add its own certificate authorities to the process-wide TLS defaults; an unset
 * or empty variable changes nothing and counts as success.
 */
#include "TestServiceTrust.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>

namespace PetSocial {

bool trustTestCertificateAuthority()
{
    const QString path = qEnvironmentVariable("TAMSEL_TEST_CA_FILE");
    if (path.isEmpty())
        return true;
    const QList<QSslCertificate> authorities = QSslCertificate::fromPath(path, QSsl::Pem);
    if (authorities.isEmpty())
        return false;
    // Copied, extended and set back, so authorities already configured stay.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificates(authorities);
    QSslConfiguration::setDefaultConfiguration(configuration);
    return true;
}

} // namespace PetSocial
