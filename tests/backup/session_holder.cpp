// Holds a backup session on a storage root until its standard input closes, so that tests can
// see the coordinator lock across real processes. Prints "ready" or "refused:<error>".
#include "FakeModules.h"
#include "Session.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: session_holder <storage root> <device>\n");
        return 2;
    }
    TamselBackup::Session session(args.at(1), args.at(2), FakeModules::storeModules());
    QTextStream out(stdout);
    if (!session.ready()) {
        out << "refused:" << session.error() << Qt::endl;
        return 3;
    }
    out << "ready" << Qt::endl;
    char buffer[64];
    while (std::fgets(buffer, sizeof buffer, stdin)) {
    }
    return 0;
}
