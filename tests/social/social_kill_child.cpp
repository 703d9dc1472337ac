// Two children for the kill test, each running until killed.
//   social_kill_child <root> <n>: keeps making social clients over fresh storage directories below
//     root; directory n belongs to the profile id killProfileId(n).
//   social_kill_child save <storage>: offline, with killAccountId's account, saves its cache again
//     and again (a send queued each time) until its outbox is full, then exits with 0.
//   social_kill_child sync <storage> <credential file>: signed in from the credential document in
//     the file, keeps queueing sends and letting the refresh cycles take them to the service named by
//     the official endpoint; prints "stored <clientID>" once a send is saved in the account cache.
#include "SocialClient.h"
#include "SocialClientState.h"

#include "KillScopes.h"
#include "MemoryCredentialStore.h"
#ifdef TAMSEL_TEST_SERVICES
#include "TestServiceTrust.h"
#endif

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTimer>

#include <cstdio>

namespace {

int makeClients(const QString &root, int first)
{
    // The parent times its kill from here, not from the exec: a loaded machine can take longer
    // to start a sanitizer build than the whole kill window.
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    for (int n = first;; ++n) {
        const PetSocial::SocialClient client(QDir(root).filePath(QString::number(n)), killProfileId(n), killPetId(),
                                             QUrl(), nullptr, std::make_shared<TestSupport::MemoryCredentialStore>());
    }
}

int saveRepeatedly(const QString &storage)
{
    PetSocial::SocialClient client(storage, killProfileId(0), killPetId(), killOfflineEndpoint(), nullptr,
                                   std::make_shared<TestSupport::MemoryCredentialStore>());
    PetSocial::SocialClient::State &state = client.state();
    state.profile = QJsonObject{ { QStringLiteral("id"), killAccountId() } };
    while (state.operations.size() < 100) {
        const QJsonObject fields{ { QStringLiteral("recipientID"), QStringLiteral("99999999-2222-4333-8444-555555555555") },
                                  { QStringLiteral("body"), QStringLiteral("消息 %1").arg(state.operations.size() + 1) } };
        if (!state.enqueue(QStringLiteral("send"), fields))
            return 5;
    }
    return 0;
}

int queueAndSync(QCoreApplication &app, const QString &storage, const QString &credentialFile)
{
#ifdef TAMSEL_TEST_SERVICES
    if (!TamselResources::trustTestCertificateAuthority())
        return 3;
#endif
    QFile file(credentialFile);
    if (!file.open(QIODevice::ReadOnly))
        return 4;
    auto store = std::make_shared<TestSupport::MemoryCredentialStore>();
    store->setBlob(file.readAll());
    PetSocial::SocialClient client(storage, killProfileId(0), killPetId(), QUrl(), nullptr, store);
    PetSocial::SocialClient::State &state = client.state();
    int next = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &client, [&] {
        if (state.accountId().isEmpty() || state.operations.size() >= 90)
            return;
        const QJsonObject fields{ { QStringLiteral("recipientID"), QStringLiteral("99999999-2222-4333-8444-555555555555") },
                                  { QStringLiteral("body"), QStringLiteral("消息 %1").arg(++next) } };
        if (state.enqueue(QStringLiteral("send"), fields)) {
            const QString id = state.operations.last().toObject().value(QStringLiteral("id")).toString();
            std::printf("stored %s\n", qPrintable(id));
            std::fflush(stdout);
        }
    });
    tick.start(40);
    return app.exec();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 3 && qstrcmp(argv[1], "save") == 0)
        return saveRepeatedly(QString::fromLocal8Bit(argv[2]));
    if (argc == 4 && qstrcmp(argv[1], "sync") == 0)
        return queueAndSync(app, QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    if (argc != 3)
        return 2;
    return makeClients(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]).toInt());
}
