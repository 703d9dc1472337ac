#pragma once

// Built only with TAMSEL_TEST_SERVICES: the local test servers present certificates from a
// throw-away CA made at test time, which this process alone is told to trust. Certificate checks
// stay on.
namespace PetSocial {

// Adds the PEM certificates of the file named by the environment variable TAMSEL_TEST_CA_FILE to
// the default SSL configuration. False when the variable is set but the file holds no certificate.
bool trustTestCertificateAuthority();

} // namespace PetSocial
