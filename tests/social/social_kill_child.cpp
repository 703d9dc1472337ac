// Keeps making social clients over fresh storage directories below the given root, until killed.
// Directory n belongs to the profile id killProfileId(n).
#include "SocialClient.h"

#include "KillScopes.h"
#include "MemoryCredentialStore.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3)
        return 2;
    const QString root = QString::fromLocal8Bit(argv[1]);
    // The parent times its kill from here, not from the exec: a loaded machine can take longer
    // to start a sanitizer build than the whole kill window.
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    for (int n = QString::fromLocal8Bit(argv[2]).toInt();; ++n) {
        const PetSocial::SocialClient client(QDir(root).filePath(QString::number(n)), killProfileId(n), killPetId(),
                                             QUrl(), nullptr, std::make_shared<TestSupport::MemoryCredentialStore>());
    }
}
