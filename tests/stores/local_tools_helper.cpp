// A second process for the local tools tests.
//   local_tools_helper hold <root> <profileID> <petInstanceID>
// opens the local tools, reports "healthy <revision>" or "unhealthy <error>", and keeps the store
// (and its lock) until stdin closes.
#include "LocalTools.h"

#include <QCoreApplication>

#include <cstdio>
#include <iostream>
#include <string>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 5 || args.at(1) != QLatin1String("hold"))
        return 2;
    LocalTools tools(args.at(2), args.at(3), args.at(4), {}, {}, false);
    const QString line = tools.healthy() ? QStringLiteral("healthy ") + tools.storeRevision()
                                         : QStringLiteral("unhealthy ") + tools.error();
    std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
    std::fflush(stdout);
    std::string rest;
    std::getline(std::cin, rest);
    return 0;
}
