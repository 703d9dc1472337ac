/*
 * Builds signed release documents and checks either the parsed result or the exact error text.
 * basePayload() gives a valid payload, withModule() and withFiles() change one part of it,
 * compact() turns it into bytes, and parse() reads the signed result with the matching public key.
 * payloadRules signs its faulty payloads correctly, so a refusal comes from the content, while
 * documentRules varies the outer object, its Base64 and its signature. Both compare what
 * thrownBy() catches, so a changed message fails a row just as a changed rule does. Signing and
 * parsing must share signingKey(), or valid documents would be refused too.
 */
#include "ReleaseDocument.h"
#include "ReleaseKey.h"
#include "ReleasePacker.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include "ThrownBy.h"

#include <QtTest>

#include <functional>

using TamselUpdates::ContentRelease;

namespace {

// Sixty-four lower-case hex digits, the form a SHA-256 digest must have here. It matches no real
// content, which is enough for a parser that checks the form. Files built by the helpers share it
// by default, and that is allowed because a digest may repeat.
const QString digest = QString(64, QLatin1Char('a'));

// The size is a double because JSON numbers are held that way, so a row can pass 1.5 or a value
// beyond the range of an int.
QJsonObject file(const QString &name, double bytes = 10, const QString &sha = digest)
{
    return {{"name", name}, {"sha256", sha}, {"bytes", bytes}};
}

QJsonObject module(const QString &id, const QString &kind, int schema, const QJsonArray &files)
{
    return {{"id", id}, {"kind", kind}, {"schemaVersion", schema}, {"files", files}};
}

// A small release whose three modules each list a few files; the parser never reads them.
QJsonObject basePayload()
{
    // The values sit inside the defaults of parse(): minClientBuild 17 just meets client build 17,
    // and sequence 7 is above floor 1. Keep this payload valid, because the rows below rely on
    // their own change being the one fault in it.
    return {{"schemaVersion", 1},
            {"sequence", 7},
            {"minClientBuild", 17},
            {"modules", QJsonArray{module("H3", "pet.actions", 4, {file("manifest.json"), file("idle-00.png")}),
                                   module("OriginalVideo", "pet.actions", 4, {file("manifest.json")}),
                                   module("Rooms", "room.scene", 1, {file("scene.json")})}}};
}

// The signature covers exact bytes, so a payload has to be serialised once and those same bytes
// both signed and encoded.
QByteArray compact(const QJsonObject &o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }

// Applies a change to the module at index (0 = H3, 1 = OriginalVideo, 2 = Rooms).
QJsonObject withModule(QJsonObject payload, int index, const std::function<void(QJsonObject &)> &change)
{
    // toArray() and toObject() return copies, so the changed module has to be stored in the array
    // and the array in the payload. Without either step the row would test an unchanged payload.
    QJsonArray modules = payload.value("modules").toArray();
    QJsonObject m = modules[index].toObject();
    change(m);
    modules[index] = m;
    payload["modules"] = modules;
    return payload;
}

QJsonObject withFiles(const QJsonObject &payload, int index, const QJsonArray &files)
{
    return withModule(payload, index, [&](QJsonObject &m) { m["files"] = files; });
}

// The key pair is made on the first call and kept for the life of the process. The data functions
// sign with it and the test functions verify with it later, so a new pair per call would break the
// accepted rows.
const TamselRelease::ReleaseKey &signingKey()
{
    static const TamselRelease::ReleaseKey key = TamselRelease::ReleaseKey::generate();
    return key;
}

// The floor is the lowest sequence that is accepted: sequence 7 passes with floor 7 and is refused
// with floor 8.
ContentRelease parse(const QByteArray &document, qint32 clientBuild = 17, qint64 floor = 1)
{
    return TamselUpdates::parseReleaseDocument(document, signingKey().publicKey(), clientBuild, floor);
}


// Takes JSON values rather than strings so that a row can put a number where Base64 belongs. It
// signs nothing; the caller supplies a signature that fits or one that doesn't.
QByteArray outer(const QJsonValue &payload, const QJsonValue &signature)
{
    return compact({{"payload", payload}, {"signature", signature}});
}

} // namespace

class ReleaseDocumentTest : public QObject {
    Q_OBJECT
private slots:
    void aSignedReleaseParsesInDocumentOrder()
    {
        QJsonObject payload = basePayload();
        QJsonArray modules = payload["modules"].toArray();
        // The declared type makes this a copy. With auto it would be a reference into the array
        // and would read Rooms once the next line has run.
        const QJsonValue first = modules[0];
        modules[0] = modules[2]; // any order of the three modules is accepted
        modules[2] = first;
        payload["modules"] = modules;
        const ContentRelease release = parse(TamselRelease::signedDocument(compact(payload), signingKey()));
        QCOMPARE(release.sequence, 7);
        QCOMPARE(release.minClientBuild, 17);
        QCOMPARE(release.modules.size(), 3);
        // The swap gives the order Rooms, OriginalVideo, H3, and the parser must keep it instead
        // of sorting, so H3 and its two files are expected at index 2.
        QCOMPARE(release.modules[0].id, QStringLiteral("Rooms"));
        QCOMPARE(release.modules[2].id, QStringLiteral("H3"));
        QCOMPARE(release.modules[2].files.size(), 2);
        QCOMPARE(release.modules[2].files[1].name, QStringLiteral("idle-00.png"));
        QCOMPARE(release.modules[2].files[1].sha256, digest);
        QCOMPARE(release.modules[2].files[1].bytes, 10);
        QCOMPARE(release.modules[2].kind, QStringLiteral("pet.actions"));
        QCOMPARE(release.modules[2].schemaVersion, 4);
    }

    // Payload faults, each signed properly so that the payload rules are what refuse them.
    void payloadRules_data()
    {
        QTest::addColumn<QJsonObject>("payload");
        QTest::addColumn<qint32>("clientBuild");
        QTest::addColumn<qint64>("floor");
        QTest::addColumn<QString>("expected");
        const QJsonObject base = basePayload();
        // Works on a copy of the base and reaches top-level keys; changes inside a module go
        // through withModule() or withFiles().
        const auto set = [&](const QString &key, const QJsonValue &value) {
            QJsonObject p = base;
            p[key] = value;
            return p;
        };
        // Values must be streamed in the order and the exact types of the columns above. The typed
        // parameters see to that: a bare 8 streamed into the floor column would be an int, not a
        // qint64.
        const auto row = [](const char *name, const QJsonObject &p, const char *text, qint32 build = 17,
                            qint64 floor = 1) {
            QTest::newRow(name) << p << build << floor << QString::fromUtf8(text);
        };
        row("schemaVersion 2", set("schemaVersion", 2), "Invalid integer metadata");
        // Doubles hold every integer exactly up to 2^53, but 2^53 + 1 rounds to 2^53. Stopping at
        // 2^53 - 1 means that an accepted sequence can't be a rounded neighbour.
        row("sequence 2^53 - 1", set("sequence", 9007199254740991.0), "");
        row("sequence 2^53", set("sequence", 9007199254740992.0), "Invalid integer metadata");
        row("sequence 0", set("sequence", 0), "Invalid integer metadata");
        row("sequence 1.5", set("sequence", 1.5), "Invalid integer metadata");
        row("sequence as text", set("sequence", "7"), "Invalid integer metadata");
        row("sequence below floor", base, "Release floor/client build incompatible", 17, 8);
        row("sequence at floor", base, "", 17, 7);
        row("minClientBuild above client", set("minClientBuild", 18), "Release floor/client build incompatible");
        // Client build 17 satisfies both 9 and 10, so the client check passes and a separate rule
        // decides: a release with these modules must ask for at least build 10.
        row("minClientBuild 9", set("minClientBuild", 9), "Module minimum build inconsistent");
        row("minClientBuild 10", set("minClientBuild", 10), "");
        row("missing modules", [&] { QJsonObject p = base; p.remove("modules"); return p; }(), "Missing metadata field");
        row("extra payload key", set("comment", "x"), "Unknown metadata field");
        row("modules not array", set("modules", QJsonObject()), "Modules required");
        row("two modules", set("modules", QJsonArray{base["modules"][0], base["modules"][1]}), "Invalid module count");
        // Three entries are kept so that the count check passes and the type of the last entry is
        // what fails.
        row("module not object", set("modules", QJsonArray{base["modules"][0], base["modules"][1], 3}), "Invalid module");
        row("extra module key", withModule(base, 1, [](QJsonObject &m) { m["note"] = 1; }), "Unknown metadata field");
        row("module schema 5", withModule(base, 1, [](QJsonObject &m) { m["schemaVersion"] = 5; }),
            "Invalid integer metadata");
        // Ids that differ in case alone count as duplicates, yet support is decided by the exact
        // spelling. So "h3" next to "H3" is a duplicate, while "h3" without it gets as far as the
        // check for known modules and fails there.
        row("h3 beside H3", withModule(base, 1, [](QJsonObject &m) { m["id"] = "h3"; }), "Unsupported/duplicate module");
        row("h3 without H3", withModule(base, 0, [](QJsonObject &m) { m["id"] = "h3"; }), "Unsupported Tamsel module");
        row("unsafe module id", withModule(base, 0, [](QJsonObject &m) { m["id"] = "../H3"; }),
            "Unsupported/duplicate module");
        row("Rooms as pet.actions", withModule(base, 2, [](QJsonObject &m) { m["kind"] = "pet.actions"; }),
            "Unsupported Tamsel module");
        // Schema 3 is an acceptable integer but doesn't belong to H3, so it fails later and with
        // another text than schema 5 above, which is out of range.
        row("H3 schema 3", withModule(base, 0, [](QJsonObject &m) { m["schemaVersion"] = 3; }), "Unsupported Tamsel module");
        row("files not array", withModule(base, 0, [](QJsonObject &m) { m["files"] = "x"; }), "Files required");
        row("no files", withFiles(base, 0, {}), "Invalid file count");
        // Covers both sides of the limit for Rooms: 65 files are refused, and after removeLast()
        // the remaining 64 are accepted.
        QJsonArray rooms;
        for (int i = 0; i < 65; ++i)
            rooms.append(file(QStringLiteral("f%1").arg(i)));
        row("65 room files", withFiles(base, 2, rooms), "Invalid file count");
        rooms.removeLast();
        row("64 room files", withFiles(base, 2, rooms), "");
        row("file not object", withFiles(base, 0, {"manifest.json"}), "Invalid file descriptor");
        row("extra file key", withFiles(base, 0, {QJsonObject{{"name", "a"}, {"sha256", digest}, {"bytes", 1}, {"x", 1}}}),
            "Unknown metadata field");
        row("missing file key", withFiles(base, 0, {QJsonObject{{"name", "a"}, {"bytes", 1}}}), "Missing metadata field");
        // Sizes must be whole numbers from 1 to 33554432, which is 32 MiB; the last value is one
        // byte more.
        for (const double bytes : {0.0, 1.5, 33554433.0})
            row(qPrintable(QStringLiteral("bytes %1").arg(bytes)), withFiles(base, 0, {file("a", bytes)}),
                "Invalid integer metadata");
        row("bytes as text", withFiles(base, 0, {QJsonObject{{"name", "a"}, {"sha256", digest}, {"bytes", "12"}}}),
            "Invalid integer metadata");
        // Device names are refused in any case and with an extension, as in "con.png", because
        // Windows reserves them even then. The others have a doubled, leading or trailing dot, a
        // separator or a space.
        for (const char *name : {"CON", "con.png", "LPT1.txt", "a..b", "a.", ".hidden", "", "a/b", "a b"})
            row(qPrintable(QStringLiteral("name '%1'").arg(QLatin1String(name))), withFiles(base, 0, {file(name)}),
                "Unsafe/duplicate file or digest");
        row("name of 101 characters", withFiles(base, 0, {file(QString(101, QLatin1Char('a')))}),
            "Unsafe/duplicate file or digest");
        // Reserved names are matched as a whole, not as a prefix: CONSOLE starts with CON and
        // aux_notes with aux, and COM0 is outside the refused numbers.
        row("COM0 CONSOLE aux_notes", withFiles(base, 0, {file("COM0"), file("CONSOLE"), file("aux_notes")}), "");
        row("upper-case digest", withFiles(base, 0, {file("a", 1, digest.toUpper())}), "Unsafe/duplicate file or digest");
        row("short digest", withFiles(base, 0, {file("a", 1, digest.left(63))}), "Unsafe/duplicate file or digest");
        // On a file system that ignores case these two names would be one file, and the second
        // would collide with the first.
        row("names differing in case", withFiles(base, 0, {file("Idle.png"), file("idle.png")}),
            "Unsafe/duplicate file or digest");
        row("same digest twice", withFiles(base, 0, {file("a"), file("b")}), "");
        QJsonArray full;
        for (int i = 0; i < 6; ++i)
            full.append(file(QStringLiteral("big%1").arg(i), 33554432));
        // The one-byte files in the other two modules prove that the budget covers the whole
        // release. In the refused row H3 alone lists 5 × 33554432 + 33554431 = 201,326,591 bytes,
        // which is still within the budget; the two extra bytes bring it to 201,326,593.
        QJsonObject budget = withFiles(withFiles(withFiles(base, 0, full), 1, {file("m", 1)}), 2, {file("s", 1)});
        // 6 × 32 MiB + 2 = 201,326,594: trim so the total is exactly the budget, then one more.
        full[5] = file("big5", 33554430);
        row("exactly 201,326,592 listed bytes", withFiles(budget, 0, full), "");
        full[5] = file("big5", 33554431);
        row("201,326,593 listed bytes", withFiles(budget, 0, full), "Release byte budget exceeded");
    }

    void payloadRules()
    {
        QFETCH(QJsonObject, payload);
        QFETCH(qint32, clientBuild);
        QFETCH(qint64, floor);
        QFETCH(QString, expected);
        const QByteArray document = TamselRelease::signedDocument(compact(payload), signingKey());
        QCOMPARE(thrownBy([&] { parse(document, clientBuild, floor); }), expected);
    }

    // Faults of the outer document and its signature.
    void documentRules_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QString>("expected");
        const QByteArray payload = compact(basePayload());
        const QString payload64 = QString::fromLatin1(payload.toBase64());
        // The signature is made over the decoded payload bytes. Signing the Base64 text instead is
        // the mistake that the second row covers.
        const QString signature64 = QString::fromLatin1(signingKey().sign(payload).toBase64());
        const QByteArray good = outer(payload64, signature64);
        QTest::newRow("good") << good << "";
        QTest::newRow("signature over the Base64 text")
            << outer(payload64, QString::fromLatin1(signingKey().sign(payload64.toLatin1()).toBase64()))
            << "Release signature invalid";
        const TamselRelease::ReleaseKey other = TamselRelease::ReleaseKey::generate();
        QTest::newRow("signed with another key")
            << outer(payload64, QString::fromLatin1(other.sign(payload).toBase64())) << "Release signature invalid";
        QTest::newRow("empty payload")
            << outer(QString(), QString::fromLatin1(signingKey().sign("x").toBase64())) << "Release signature invalid";
        // 63 bytes encode to 84 Base64 characters without padding, so the text is canonical and
        // the size rule is what refuses it.
        QTest::newRow("signature of 63 bytes")
            << outer(payload64, QString::fromLatin1(signingKey().sign(payload).left(63).toBase64()))
            << "Invalid release signature size";
        // Needs a payload whose length isn't a multiple of three. If a change to basePayload()
        // made it one, there would be no padding to remove and the document would be valid.
        QTest::newRow("payload without padding") << outer(QString(payload64).remove(QLatin1Char('=')), signature64)
                                                 << "Invalid canonical base64";
        // "YQ==" is "a"; "YR==" decodes to the same byte with non-zero unused bits.
        QTest::newRow("non-zero unused bits") << outer(QStringLiteral("YR=="), signature64) << "Invalid canonical base64";
        // Lenient decoders skip a line break and would get the same payload, so it takes a strict
        // check of the text to refuse this.
        QTest::newRow("line break") << outer(payload64.left(8) + QLatin1Char('\n') + payload64.mid(8), signature64)
                                    << "Invalid canonical base64";
        QTest::newRow("url alphabet") << outer(QStringLiteral("-_-_"), signature64) << "Invalid canonical base64";
        QTest::newRow("payload as number") << outer(5, signature64) << "Expected base64";
        QTest::newRow("extra outer key")
            << compact({{"payload", payload64}, {"signature", signature64}, {"x", 1}}) << "Unknown metadata field";
        QTest::newRow("missing signature") << compact({{"payload", payload64}}) << "Missing metadata field";
        // A QJsonObject can't hold a key twice, so the text is edited instead. The payload is
        // Base64 and contains no brace, so the outer opening brace is the one match.
        QTest::newRow("duplicate key")
            << QByteArray(good).replace("{", "{\"payload\":\"\",") << "Duplicate JSON key";
        // Trailing spaces are legal JSON, which leaves the size as the sole fault.
        QTest::newRow("over 1 MiB") << QByteArray(good).append(QByteArray(1048576, ' ')) << "Invalid metadata size";
        // The payload is only read once its signature holds: a signed non-JSON payload fails late.
        const QByteArray junk("not json");
        QTest::newRow("signed junk payload")
            << outer(QString::fromLatin1(junk.toBase64()), QString::fromLatin1(signingKey().sign(junk).toBase64()))
            << "Invalid metadata JSON";
    }

    void documentRules()
    {
        QFETCH(QByteArray, document);
        QFETCH(QString, expected);
        QCOMPARE(thrownBy([&] { parse(document); }), expected);
    }

    void safeNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("safe");
        for (const char *name : {"a", "Z9", "idle-00.png", "aux_notes", "COM0", "CONSOLE", "nul1", "a.b.c"})
            QTest::newRow(name) << QString::fromLatin1(name) << true;
        // The newline after "a" catches a pattern whose end anchor also matches before a final
        // line break. The accented letter shows that letters outside ASCII are refused, and it
        // needs fromUtf8() to arrive as one character.
        for (const char *name : {"CON", "con.png", "Aux", "NUL.txt", "COM1", "lpt9.x", "a..b", "a.", "_a", "-a",
                                 ".a", "a\n", "é"})
            QTest::newRow(name) << QString::fromUtf8(name) << false;
        QTest::newRow("100 characters") << QString(100, QLatin1Char('a')) << true;
        QTest::newRow("101 characters") << QString(101, QLatin1Char('a')) << false;
    }

    void safeNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, safe);
        QCOMPARE(TamselUpdates::isSafeResourceName(name), safe);
    }
};

// Runs without a GUI application. The class is declared in a source file, so the moc output has to
// be included after it.
QTEST_GUILESS_MAIN(ReleaseDocumentTest)
#include "tst_release_document.moc"
