#pragma once

#include "CredentialStore.h"

namespace PetSocial {

// The credential store over the desktop's Secret Service (libsecret): one item per scope, found by
// the attributes "service" (serviceName) and "account" (the SHA-256 of the scope path). It never
// unlocks, never prompts and never starts a session bus of its own; read is safe on any thread.
class CredentialVault : public CredentialStore {
public:
    // Every item this application keeps carries this service name; changing it loses them all.
    static constexpr const char *serviceName = "com.brenholdtamsel.TamselQt.social-credentials";
    static constexpr int maxBlobBytes = 65536;

    explicit CredentialVault(QString scope);

    // Process-wide: the vault asks the user for nothing. Returns true.
    static bool disableUserInteraction();
    static bool userInteractionDisabled();

    QByteArray read() const override;
    void write(const QByteArray &blob) const override;

    QString scope() const { return m_scope; }
    QString account() const { return m_account; }

private:
    QString m_scope;
    QString m_account;
};

} // namespace PetSocial
