// tamsel-software-install <plan>: started by the application as it quits for an update.
#include "SoftwareInstaller.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

// Reads an install plan, runs it and reports through the exit code: 0 for installed, 1 for another
// outcome, 2 for wrong arguments, 3 for an unreadable or oversized plan or an exception. The plan
// file is removed after parsing but before the run, so one that fails to parse remains.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 2) {
        std::fputs("usage: tamsel-software-install <plan>\n", stderr);
        return 2;
    }
    QFile file(arguments.at(1));
    if (!file.open(QIODevice::ReadOnly) || file.size() > 65536)
        return 3;
    try {
        const TamselSoftware::InstallPlan plan = TamselSoftware::InstallPlan::fromJson(file.readAll());
        file.close();
        QFile::remove(arguments.at(1));
        const QString outcome = TamselSoftware::SoftwareInstaller().run(plan);
        return outcome == QLatin1String("installed") ? 0 : 1;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 3;
    }
}
