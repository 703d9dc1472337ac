// Placeholder until the artwork generator lands: writes an empty bundle with an index.
#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QGuiApplication>

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({"output", "bundle directory", "dir"});
    parser.addOption({"sounds", "sound sources", "dir"});
    parser.process(app);
    QDir(parser.value("output")).removeRecursively();
    QDir().mkpath(parser.value("output"));
    QFile index(parser.value("output") + "/protected-index.json");
    if (!index.open(QIODevice::WriteOnly))
        return 1;
    index.write("{}");
    return 0;
}
