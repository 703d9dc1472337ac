// A second process for the farm store tests.
//   farm_store_helper hold <root>   opens the farm, reports, and keeps it (and its lock) until stdin closes
//   farm_store_helper churn <root>  commits farm actions without end, reporting each new revision
#include "FarmStore.h"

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

// One step on the plot: loosen, sow a radish, water it, or harvest it; every clock reading moves
// the time on by 150 s.
bool step(FarmStore &store, int plot)
{
    const FarmStore::Plot &p = store.state().plots[size_t(plot)];
    if (!p.tilled)
        return store.loosen(plot);
    if (p.crop.isEmpty())
        return store.sow(plot, QStringLiteral("radish"));
    if (!p.watered && store.water(plot))
        return true;
    // Each attempt reads the clock once more; a radish is ripe within two readings of sowing.
    for (int attempt = 0; attempt < 4 && store.healthy(); ++attempt) {
        if (store.harvest(plot))
            return true;
    }
    return false;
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
            if (!step(store, i % 9)) {
                report(QStringLiteral("failed ") + store.error());
                return 1;
            }
            report(store.revision());
        }
    }
    return 2;
}
