#pragma once

// Built only with TAMSEL_TEST_SERVICES: tests run against real local HTTPS servers whose
// certificates come from a throw-away CA. Certificate verification stays fully on; the CA is only
// added to what this process trusts.
namespace TamselResources {

// Adds the PEM certificates of the file named by TAMSEL_TEST_CA_FILE, when set, to the default SSL
// configuration. Returns false when the variable is set but names no readable certificate.
bool trustTestCertificateAuthority();

} // namespace TamselResources
