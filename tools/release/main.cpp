// tamsel-release: makes a content signing key, packs content into a signed release, and checks a
// served release directory as a client would.
#include "ReleaseKey.h"
#include "ReleasePacker.h"

#include <QCommandLineParser>
#include <QGuiApplication>

#include <cstdio>
#include <stdexcept>

namespace {

// Prints the help to stderr, leaving stdout to results, and returns 2 so a calling script can tell
// misuse from a failed operation, which exits with 1.
int usage()
{
    std::fputs("usage: tamsel-release keygen --out KEY\n"
               "       tamsel-release pack --from DIR --sequence N [--min-client-build B] --key KEY --out DIR\n"
               "       tamsel-release verify --public-key BASE64 DIR\n",
               stderr);
    return 2;
}

// The temporary UTF-8 array lives until printf returns, so its pointer stays valid for the call.
void print(const QString &line) { std::printf("%s\n", line.toUtf8().constData()); }

} // namespace

int main(int argc, char **argv)
{
    // Validating a release decodes its images, which needs the GUI module's image plugins only.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QStringList arguments = app.arguments();
    // Element 0 is the program name, so fewer than two elements means that no command was given.
    if (arguments.size() < 2)
        return usage();
    // Taking the command out leaves the program name first, where the parser expects it:
    // "tamsel-release pack --from d" becomes "tamsel-release --from d", and the only positional
    // arguments left are the command's own.
    const QString command = arguments.takeAt(1);

    QCommandLineParser parser;
    const QCommandLineOption out(QStringLiteral("out"), QStringLiteral("output"), QStringLiteral("path"));
    const QCommandLineOption from(QStringLiteral("from"), QStringLiteral("content directory"), QStringLiteral("dir"));
    const QCommandLineOption sequence(QStringLiteral("sequence"), QStringLiteral("release sequence"), QStringLiteral("n"));
    const QCommandLineOption minBuild(QStringLiteral("min-client-build"), QStringLiteral("minimum client build"),
                                      QStringLiteral("b"), QStringLiteral("17"));
    const QCommandLineOption key(QStringLiteral("key"), QStringLiteral("private key"), QStringLiteral("file"));
    const QCommandLineOption publicKey(QStringLiteral("public-key"), QStringLiteral("public key"), QStringLiteral("base64"));
    parser.addOptions({out, from, sequence, minBuild, key, publicKey});
    // parse reports an unknown option by returning false, so this tool keeps control of the
    // message and exit code.
    if (!parser.parse(arguments)) {
        std::fprintf(stderr, "%s\n", parser.errorText().toUtf8().constData());
        return usage();
    }

    try {
        if (command == QLatin1String("keygen")) {
            if (!parser.isSet(out) || !parser.positionalArguments().isEmpty())
                return usage();
            const TamselRelease::ReleaseKey generated = TamselRelease::ReleaseKey::generate();
            generated.save(parser.value(out));
            // Printed after save, so a save that throws shows no public key.
            print(QString::fromLatin1(generated.publicKey().toBase64()));
            return 0;
        }
        if (command == QLatin1String("pack")) {
            bool sequenceOk = false;
            bool buildOk = false;
            // A missing --sequence yields an empty string, which does not convert, so sequenceOk
            // covers both absence and bad digits. A missing --min-client-build converts, because
            // its default is 17.
            const qint64 n = parser.value(sequence).toLongLong(&sequenceOk);
            const int b = parser.value(minBuild).toInt(&buildOk);
            if (!parser.isSet(from) || !parser.isSet(key) || !parser.isSet(out) || !sequenceOk || !buildOk
                || !parser.positionalArguments().isEmpty())
                return usage();
            print(TamselRelease::packRelease(parser.value(from), n, b,
                                             TamselRelease::ReleaseKey::load(parser.value(key)), parser.value(out)));
            return 0;
        }
        if (command == QLatin1String("verify")) {
            if (!parser.isSet(publicKey) || parser.positionalArguments().size() != 1)
                return usage();
            const QByteArray raw = QByteArray::fromBase64(parser.value(publicKey).toLatin1());
            // verifyRelease runs before print is entered, so a refused release prints no "ok"
            // line.
            print(QStringLiteral("ok ")
                  + TamselRelease::verifyRelease(raw, parser.positionalArguments().constFirst()));
            return 0;
        }
    } catch (const std::exception &error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    // Reached when the command word matches none of the three above.
    return usage();
}
