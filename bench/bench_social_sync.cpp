// One synchronisation round's client work for a reply at every cap (50 friends, 8 devices, 100
// blocked ids, 500 messages with long bodies, 200 performances, 100 activities), with seen full at
// 1000 and 100 queued operations: the reply's bytes through the transport's classification, the
// whole-reply check, the merge, the receipts and the account cache write (scope on tmpfs). Its
// baseline is QJsonDocument::fromJson of the same bytes; the target is within 10 times that.
// Also, without a target: one whole refresh cycle through the local fake service (500 inbound
// messages, HTTPS on loopback port 8443), skipped when the fake cannot start.
#include "SocialClient.h"
#include "SocialClientState.h"
#include "SocialTransport.h"

#include "MemoryCredentialStore.h"
#include "SocialFake.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

using namespace PetSocial;

namespace {

// The reply's own profile, the session and the recipient of its messages all carry this id, so the
// reply belongs to the signed-in account.
const QString own = QStringLiteral("11111111-2222-4333-8444-555555555555");
const QString peer = QStringLiteral("99999999-2222-4333-8444-555555555555");

// Builds a fixed, UUID-shaped id from two numbers: uuidFor(10, 49) gives
// 0000000a-0000-4000-8000-000000000031. The kind keeps the id ranges apart, and equal arguments
// give equal ids, which is how records built in different places refer to each other.
QString uuidFor(int kind, int n)
{
    return QStringLiteral("%1-0000-4000-8000-%2").arg(kind, 8, 16, QLatin1Char('0')).arg(n, 12, 16, QLatin1Char('0'));
}

// Every profile has the same pet id, name and friend code; only the account id differs.
QJsonObject profileOf(const QString &id)
{
    return { { "id", id }, { "petID", uuidFor(7, 1) }, { "name", "塔" }, { "friendCode", "0123456789ABCDEF" },
             { "characterID", "vopa" }, { "appearance", "default" } };
}

// Builds the same bytes on each call, so syncRound and parseBaseline measure identical input.
QByteArray fullReply()
{
    QJsonArray messages, performances, activities, friends, devices, blocked;
    // 40 characters plus 25 times 11 make 315, so left(800) below keeps the body whole. Each
    // character takes three bytes in UTF-8, which makes 945 bytes a message.
    const QString body = QString(40, QChar(u'塔')) + QStringLiteral("，今天的农场长得很好。").repeated(25);
    // With n % 50, the messages spread over 50 conversations, ten in each, and the sender ids are
    // those of the 50 friends built below with uuidFor(10, n).
    for (int n = 0; n < 500; ++n)
        messages.append(QJsonObject{ { "version", 1 }, { "id", uuidFor(1, n) }, { "clientID", uuidFor(2, n) },
                                     { "conversationID", uuidFor(3, n % 50) }, { "senderID", uuidFor(10, n % 50) },
                                     { "recipientID", own }, { "senderPetID", uuidFor(7, 1) }, { "senderName", "友" },
                                     { "characterID", "vopa" }, { "appearance", "default" }, { "body", body.left(800) },
                                     { "acceptedAt", 1000 }, { "displayExpiresAt", 2000 } });
    for (int n = 0; n < 200; ++n)
        performances.append(QJsonObject{ { "version", 1 }, { "id", uuidFor(4, n) }, { "clientID", uuidFor(5, n) },
                                         { "senderID", peer }, { "recipientID", own }, { "senderPetID", uuidFor(7, 1) },
                                         { "senderName", "友" }, { "characterID", "vopa" }, { "appearance", "default" },
                                         { "action", "dance_pemri" }, { "acceptedAt", 1000 }, { "displayExpiresAt", 2000 } });
    for (int n = 0; n < 100; ++n)
        activities.append(QJsonObject{ { "version", 1 }, { "id", uuidFor(6, n) }, { "initiator", profileOf(peer) },
                                       { "recipient", profileOf(own) }, { "action", "dance_pemri" }, { "durationMS", 12375 },
                                       { "status", "invited" }, { "revision", 1 }, { "createdAt", 1000 },
                                       { "expiresAt", 2000 }, { "localDevice", false }, { "initiatorReady", false },
                                       { "recipientReady", false }, { "initiatorStarted", false },
                                       { "recipientStarted", false }, { "initiatorDone", false }, { "recipientDone", false } });
    for (int n = 0; n < 50; ++n)
        friends.append(QJsonObject{ { "profile", profileOf(uuidFor(10, n)) }, { "status", "accepted" }, { "requestedBy", own },
                                    { "version", 3 }, { "receiveText", true }, { "desktop", true }, { "canSend", true },
                                    { "receiveActions", true }, { "canSendActions", true } });
    for (int n = 0; n < 8; ++n)
        devices.append(QJsonObject{ { "id", uuidFor(11, n) }, { "name", "Mac Qt" }, { "created", 1000 }, { "expires", 2000 } });
    for (int n = 0; n < 100; ++n)
        blocked.append(uuidFor(12, n));
    // Compact output keeps indentation out of the byte count that both benchmarks report as
    // throughput.
    return QJsonDocument(QJsonObject{ { "version", 1 }, { "profile", profileOf(own) }, { "serverTime", 1700000000000.0 },
                                      { "messages", messages }, { "performances", performances },
                                      { "activities", activities }, { "friends", friends }, { "devices", devices },
                                      { "blocked", blocked } })
        .toJson(QJsonDocument::Compact);
}

// Holds a client and the full local state that each round starts from. The folder is declared
// before the client, so it is created first and removed only after the client is destroyed.
struct Round {
    // Memory-backed storage keeps disk latency out of the cache write; without /dev/shm the
    // ordinary temporary folder is used and the timing includes that disk.
    QTemporaryDir dir{ QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm/bench-social-XXXXXX")
                                                                  : QDir::tempPath() + QStringLiteral("/bench-social-XXXXXX") };
    std::unique_ptr<SocialClient> client;
    QJsonArray seen, operations;

    Round()
    {
        // An endpoint of its own: the client never goes online, and the round is driven by hand.
        client = std::make_unique<SocialClient>(QFileInfo(dir.path()).canonicalFilePath(),
                                                QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e"),
                                                QStringLiteral("7c9e6679-7425-40de-944b-e07fc1f90ae7"),
                                                QUrl(QStringLiteral("https://127.0.0.3:9")));
        SocialClient::State &s = client->state();
        // The session and profile are put straight into the state, so no sign-in has to run before
        // the first round.
        s.session = { { "version", 1 }, { "token", QString(64, QLatin1Char('a')) }, { "expiresAt", 4102444800000.0 },
                      { "profile", profileOf(own) } };
        s.profile = profileOf(own);
        // Kind 9 occurs nowhere in the reply, so these 1000 seen ids match none of its messages,
        // performances or activities.
        for (int n = 0; n < 1000; ++n)
            seen.append(uuidFor(9, n));
        // Each operation names a message of the reply: operation 0 is for uuidFor(1, 0), operation
        // 99 for uuidFor(1, 99).
        for (int n = 0; n < 100; ++n)
            operations.append(QJsonObject{ { "id", uuidFor(8, n) }, { "ownerID", own }, { "kind", "read" },
                                           { "createdAt", 1000 }, { "messageID", uuidFor(1, n) } });
    }

    // Returns false when the reply was not taken.
    bool run(const QByteArray &bytes)
    {
        // The client outlives the round, so what the previous one merged is put back first;
        // otherwise later rounds would merge into a filled state and measure different work. The
        // arrays are implicitly shared, so assigning them is cheap and changes to the state leave
        // the templates here untouched.
        SocialClient::State &s = client->state();
        s.seen = seen;
        s.operations = operations;
        s.messages = QJsonArray();
        s.performances = QJsonArray();
        s.activities = QJsonArray();
        // Makes the state look as if a refresh were in flight. The same id and the state's current
        // counters go to applySync below, so the reply matches the state it is applied to.
        s.refreshId = QStringLiteral("00000000-0000-4000-8000-000000000000");
        s.refreshBusy = true;
        const Result result = classifyReply(bytes, false, 200, false);
        s.applySync(result, s.refreshId, s.changeCounter, s.activityWrites);
        // The messages were emptied above, so 500 means that the whole list of the reply arrived.
        return s.online && s.messages.size() == 500;
    }
};

void syncRound(benchmark::State &state)
{
    // The reply and the client are built before the loop and stay out of the timing; the state
    // reset in run() is inside it.
    const QByteArray bytes = fullReply();
    Round round;
    for (auto _ : state) {
        // A refused reply ends the benchmark with the client's status, so a quick rejection is
        // never reported as a fast round.
        if (!round.run(bytes)) {
            state.SkipWithError(qPrintable(round.client->status()));
            return;
        }
    }
    state.SetBytesProcessed(qint64(state.iterations()) * bytes.size());
}

void roundThroughFake(benchmark::State &state)
{
    TestSupport::SocialFake fake;
    if (!fake.start() || !fake.reset()) {
        state.SkipWithError("the local fake service did not start (port 8443 taken?)");
        return;
    }
    const QString email = QStringLiteral("bench@example.com");
    // The profile the service returns goes into the stored session below, so client and service
    // agree on the account.
    const QJsonObject account = fake.control("/control/account", { { "email", email }, { "name", "塔" } })
                                    .value("profile").toObject();
    // The service and the credential blob must hold the same token, or the client's requests would
    // not belong to this account.
    const QString token(64, QLatin1Char('b'));
    fake.control("/control/token", { { "token", token }, { "email", email } });
    fake.control("/control/inbound", { { "email", email }, { "count", 500 } });
    auto store = std::make_shared<TestSupport::MemoryCredentialStore>();
    // Filled before the client is constructed, so the client can restore the session from it.
    store->setBlob(QJsonDocument(QJsonObject{ { "version", 1 }, { "revocations", QJsonArray() },
                                              { "active", QJsonObject{ { "version", 1 }, { "token", token },
                                                                       { "expiresAt", 4102444800000.0 },
                                                                       { "profile", account } } } })
                       .toJson(QJsonDocument::Compact));
    QTemporaryDir dir;
    SocialClient client(QFileInfo(dir.path()).canonicalFilePath(), QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e"),
                        QStringLiteral("7c9e6679-7425-40de-944b-e07fc1f90ae7"), fake.url(), nullptr, store);
    SocialClient::State &s = client.state();
    // Runs the event loop until neither a credential restore nor a refresh is in progress,
    // checking every millisecond. After 30 s it returns anyway without reporting it, so callers
    // check the state themselves. The first check comes a timer tick after the start, which adds
    // about a millisecond to each measured cycle.
    const auto settle = [&s] {
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (!s.restoringCredentials && !s.refreshBusy)
                loop.quit();
        });
        poll.start(1);
        QTimer::singleShot(30000, &loop, &QEventLoop::quit);
        loop.exec();
    };
    settle();
    settle(); // the sign-in's own cycle, with its receipts still queued
    // Also catches a restore that had not finished when settle gave up.
    if (s.accountId().isEmpty()) {
        state.SkipWithError("not signed in");
        return;
    }
    // The messages are queued once, before the loop; later cycles add no new ones.
    for (auto _ : state) {
        client.refresh();
        settle();
        if (!s.online) {
            state.SkipWithError(qPrintable(client.status()));
            return;
        }
    }
}

// Parses the bytes and nothing more; DoNotOptimize keeps the unused document from being optimised
// away.
void parseBaseline(benchmark::State &state)
{
    const QByteArray bytes = fullReply();
    for (auto _ : state) {
        QJsonDocument document = QJsonDocument::fromJson(bytes);
        benchmark::DoNotOptimize(document);
    }
    state.SetBytesProcessed(qint64(state.iterations()) * bytes.size());
}

} // namespace

BENCHMARK(parseBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(syncRound)->Unit(benchmark::kMillisecond);
// Much of a cycle is spent waiting for the service, which CPU time would miss, so wall-clock time
// is measured and decides the number of iterations.
BENCHMARK(roundThroughFake)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv)
{
    // The event loops and the client's networking need an application object, so it exists before
    // any benchmark runs.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Initialize has removed the flags it knows; anything left, such as a mistyped filter, stops
    // the run.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
