/*
 * Checks the text and format rules of the social code as plain function calls, with no client,
 * service or storage involved. Most tests are tables: Qt Test runs a slot once per row of its
 * _data partner, fetching the columns by name, so a new case is normally just a new row. The rows
 * sit mostly on the edges of a rule, such as a length limit, letter case or a trailing newline. No
 * state passes from one row or test to the next.
 */
#include "SocialRules.h"

#include <QJsonObject>
#include <QTest>

using namespace PetSocial;

class SocialRulesTest : public QObject {
    Q_OBJECT

private slots:
    void errorMessages_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("text");
        QTest::newRow("known") << "unavailable" << "暂未连接，消息与待处理记录保留在本机";
        // Codes are matched by exact case: this one differs from the known code above only in its
        // capital, so it gets the fallback text that quotes the code.
        QTest::newRow("case-sensitive") << "Unavailable" << "操作未完成（Unavailable）";
        QTest::newRow("unknown") << "teapot" << "操作未完成（teapot）";
        QTest::newRow("empty") << "" << "操作未完成（）";
        // The fallback quotes at most 80 characters of the code, so 100 come back as 80 with the
        // closing bracket still in place.
        QTest::newRow("100 characters keep 80") << QString(100, QLatin1Char('e'))
                                                << "操作未完成（" + QString(80, QLatin1Char('e')) + "）";
        QTest::newRow("80 characters kept whole") << QString(80, QLatin1Char('f'))
                                                  << "操作未完成（" + QString(80, QLatin1Char('f')) + "）";
        // Code points, not UTF-16 units: the emoji at the cut stays whole.
        QTest::newRow("emoji as the 80th character") << QString(79, QLatin1Char('g')) + QStringLiteral("\U0001F600z")
                                                     << "操作未完成（" + QString(79, QLatin1Char('g')) + "\U0001F600）";
    }
    void errorMessages()
    {
        QFETCH(QString, code);
        QFETCH(QString, text);
        QCOMPARE(errorMessage(code), text);
    }

    // Each text goes through both checks, so a row also shows that a valid uuid does not pass as a
    // token, nor a token as a uuid.
    void identifiers_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("uuid");
        QTest::addColumn<bool>("token");
        QTest::newRow("uuid") << "0f8fad5b-d9cb-469f-a165-70867728950e" << true << false;
        QTest::newRow("upper-case uuid") << "0F8FAD5B-D9CB-469F-A165-70867728950E" << false << false;
        QTest::newRow("braced uuid") << "{0f8fad5b-d9cb-469f-a165-70867728950e}" << false << false;
        // Still 36 characters with four hyphens, but grouped 9-3-4-4-12, so counting alone would
        // not refuse it.
        QTest::newRow("uuid with a hyphen moved") << "0f8fad5bd-9cb-469f-a165-70867728950e" << false << false;
        QTest::newRow("uuid with a letter past f") << "0f8fad5b-d9cb-469f-a165-70867728950g" << false << false;
        // In a regular expression, $ also matches before a final newline; this row and the token
        // one below fail if a check relies on that.
        QTest::newRow("uuid with newline") << "0f8fad5b-d9cb-469f-a165-70867728950e\n" << false << false;
        QTest::newRow("token") << QString(64, QLatin1Char('a')) << false << true;
        QTest::newRow("token with newline") << QString(64, QLatin1Char('a')) + "\n" << false << false;
        QTest::newRow("short token") << QString(63, QLatin1Char('a')) << false << false;
        QTest::newRow("upper-case token") << QString(64, QLatin1Char('A')) << false << false;
    }
    void identifiers()
    {
        QFETCH(QString, text);
        QFETCH(bool, uuid);
        QFETCH(bool, token);
        QCOMPARE(isLowerUuid(text), uuid);
        QCOMPARE(validToken(text), token);
    }

    void profiles_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<bool>("valid");
        QTest::newRow("as issued") << "" << QJsonValue() << true;
        QTest::newRow("name 40 code points") << "name" << QJsonValue(QString(40, QChar(0x4e00))) << true;
        // 40 emoji take 80 UTF-16 units, so this row passes only if the limit of 40 counts code
        // points; QString::size() would give 80.
        QTest::newRow("name 40 emoji") << "name" << QJsonValue(QString::fromUcs4(QList<char32_t>(40, 0x1F33E).data(), 40)) << true;
        QTest::newRow("name 41 emoji") << "name" << QJsonValue(QString::fromUcs4(QList<char32_t>(41, 0x1F33E).data(), 41)) << false;
        QTest::newRow("name 41") << "name" << QJsonValue(QString(41, QLatin1Char('n'))) << false;
        QTest::newRow("empty name") << "name" << QJsonValue(QString()) << false;
        QTest::newRow("name with NUL") << "name" << QJsonValue(QStringLiteral("a") + QChar(u'\0')) << false;
        QTest::newRow("number name") << "name" << QJsonValue(5) << false;
        QTest::newRow("other character") << "characterID" << QJsonValue("vopb") << false;
        QTest::newRow("lower-case friend code") << "friendCode" << QJsonValue("0123456789abcdef") << false;
        QTest::newRow("short friend code") << "friendCode" << QJsonValue("0123456789ABCDE") << false;
        QTest::newRow("upper-case id") << "id" << QJsonValue("0F8FAD5B-D9CB-469F-A165-70867728950E") << false;
        // Undefined marks a member to leave out, which differs from one present with a bad value.
        QTest::newRow("missing pet") << "petID" << QJsonValue(QJsonValue::Undefined) << false;
        QTest::newRow("appearance 101") << "appearance" << QJsonValue(QString(101, QLatin1Char('a'))) << false;
    }
    void profiles()
    {
        QFETCH(QString, key);
        QFETCH(QJsonValue, value);
        QFETCH(bool, valid);
        // A valid profile in which each row changes at most one member, so a refusal can only come
        // from that member.
        QJsonObject profile{ { "id", "0f8fad5b-d9cb-469f-a165-70867728950e" },
                             { "petID", "7c9e6679-7425-40de-944b-e07fc1f90ae7" },
                             { "name", "小塔" },
                             { "friendCode", "0123456789ABCDEF" },
                             { "characterID", "vopa" },
                             { "appearance", "default" } };
        // The empty key leaves the profile as it is, for the row that expects it to pass.
        if (!key.isEmpty()) {
            if (value.isUndefined())
                profile.remove(key);
            else
                profile.insert(key, value);
        }
        QCOMPARE(validProfile(profile), valid);
    }

    void digestIsLowerHexOfUtf8()
    {
        // A character outside ASCII makes the encoding count: its UTF-16 bytes would give another
        // digest.
        QCOMPARE(sha256Hex(QStringLiteral("塔")), QStringLiteral("b3b1dcfda3a44b01739d1173bb959c9a76567db1ec70b2d515716c3130a7c92f"));
        QCOMPARE(sha256Hex(QString()), QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
        QVERIFY(isLowerUuid(newLowerUuid()));
    }
};

QTEST_GUILESS_MAIN(SocialRulesTest)
#include "tst_social_rules.moc"
