// A second process for the shortcut store tests.
//   shortcut_store_helper hold <root>
// opens the shortcut store with the test owner, reports "healthy <revision>" or
// "unhealthy <message>", and keeps the store (and its lock) until stdin closes.
#include "ShortcutFixtures.h"
#include "ShortcutStore.h"

#include <QCoreApplication>

#include <cstdio>
#include <iostream>
#include <string>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3 || args.at(1) != QLatin1String("hold"))
        return 2;
    ShortcutStore store(args.at(2), ShortcutFixtures::kProfile, ShortcutFixtures::kPet,
                        std::make_shared<ShortcutFixtures::FakeTargets>());
    const QString line = store.healthy() ? QStringLiteral("healthy ") + store.revision()
                                         : QStringLiteral("unhealthy ") + store.message();
    std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
    std::fflush(stdout);
    std::string rest;
    std::getline(std::cin, rest);
    return 0;
}
