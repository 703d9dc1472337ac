// A second process for the farm store tests.
//   farm_store_helper hold <root>   opens the farm, reports, and keeps it (and its lock) until stdin closes
//   farm_store_helper churn <root>  commits farm actions without end, reporting each new revision
#include "FarmFixtures.h"

#include <QCoreApplication>

#include <cstdio>
#include <iostream>
#include <string>

namespace {

void report(const QString &line)
{
    std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
    std::fflush(stdout);
}

QString describe(const FarmStore &store)
{
    return store.healthy() ? QStringLiteral("healthy ") + store.revision() : QStringLiteral("unhealthy ") + store.error();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3)
        return 2;
    const QString mode = args.at(1);
    const QString root = args.at(2);

    if (mode == QLatin1String("hold")) {
        FarmStore store(root, {}, {});
        report(describe(store));
        std::string line;
        std::getline(std::cin, line);
        return 0;
    }

    if (mode == QLatin1String("churn")) {
        qint64 now = 0;
        FarmStore store(root, {}, {}, [&now] { return now += 150000; }, [] { return 0.5; });
        report(describe(store));
        if (!store.healthy())
            return 1;
        now = 1'800'000'000'000;
        for (const FarmStore::Plot &p : store.state().plots)
            now = std::max(now, p.plantedAt);
        for (int i = 0;; ++i) {
            if (!FarmFixtures::advancePlot(store, i % 9)) {
                report(QStringLiteral("failed ") + store.error());
                return 1;
            }
            report(store.revision());
        }
    }
    return 2;
}
