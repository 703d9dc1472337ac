// Runs one prepare of the content cache, or with "collect" one garbage collection, the way the
// application's worker does, so a test can kill it at any moment. Arguments: cache root, device
// scope, and "collect" for a collection.
#include "ContentUpdateStore.h"
#include "ResourceGateway.h"
#include "TestServiceTrust.h"

#include <QCoreApplication>
#include <QtConcurrent>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const bool collect = argc == 4 && QByteArray(argv[3]) == "collect";
    if ((argc != 3 && !collect) || !TamselResources::trustTestCertificateAuthority())
        return 2;
    const QString scope = QString::fromLocal8Bit(argv[2]);
    TamselUpdates::ResourceGateway gateway(scope);
    TamselUpdates::ContentUpdateStore store({QString::fromLocal8Bit(argv[1]), scope, 17, 1});
    std::puts(collect ? "collecting" : "preparing");
    std::fflush(stdout);
    QFuture<bool> run = QtConcurrent::run([&] {
                        try {
                            if (collect)
                                store.collectGarbage(gateway.begin());
                            else
                                store.prepare(gateway.begin());
                            return true;
                        } catch (const std::exception &error) {
                            std::fprintf(stderr, "%s\n", error.what());
                            return false;
                        }
                    });
    // Polled, because result() may run a task not yet started on this, the application's, thread.
    while (!run.isFinished())
        QThread::msleep(10);
    return run.result() ? 0 : 1;
}
