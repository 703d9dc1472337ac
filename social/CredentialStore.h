#pragma once

#include <QByteArray>
#include <QString>

#include <stdexcept>

namespace PetSocial {

// A failed credential operation. kind says what the user can do about it; status is the platform's
// own code, 0 when the store detected the failure itself.
class CredentialError : public std::runtime_error {
public:
    enum Kind : int {
        InteractionRequired = 0,
        AccessDenied = 1,
        Corrupt = 2,
        Unavailable = 3,
    };
    CredentialError(int kind, int status)
        : std::runtime_error("credential storage operation failed"), kind(kind), status(status) {}
    int kind;
    int status;
};

// "interaction-required", "access-denied", "corrupt", or "unavailable" for every other kind.
QString credentialKindName(int kind);

// Where the signed-in credentials of one storage scope are kept, as one opaque blob.
class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    // The stored blob; empty when nothing is stored. Throws CredentialError.
    virtual QByteArray read() const = 0;
    // Replaces the stored blob; an empty blob deletes it. Throws CredentialError.
    virtual void write(const QByteArray &blob) const = 0;
};

} // namespace PetSocial
