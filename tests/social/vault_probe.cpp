// One credential vault operation in a process of its own, so that each run meets the bus its
// environment names (libsecret keeps one connection per process).
// Usage: vault_probe <scope> read | vault_probe <scope> write <bytes>
// Prints "empty", "read <size>", "written", or "error <kind>".
#include "CredentialVault.h"

#include <QByteArray>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char **argv)
{
    if (argc < 3)
        return 2;
    PetSocial::CredentialVault::disableUserInteraction();
    const PetSocial::CredentialVault vault(QString::fromLocal8Bit(argv[1]));
    try {
        if (std::strcmp(argv[2], "read") == 0) {
            const QByteArray blob = vault.read();
            if (blob.isEmpty())
                std::printf("empty\n");
            else
                std::printf("read %lld\n", static_cast<long long>(blob.size()));
        } else if (std::strcmp(argv[2], "write") == 0 && argc == 4) {
            vault.write(QByteArray(std::atoi(argv[3]), 'p'));
            std::printf("written\n");
        } else {
            return 2;
        }
    } catch (const PetSocial::CredentialError &error) {
        std::printf("error %s\n", qPrintable(PetSocial::credentialKindName(error.kind)));
    }
    return 0;
}
