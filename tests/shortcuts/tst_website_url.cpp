/*
 * Table test for websiteURL(): a row gives an input and the text that has to come back, empty for
 * a refusal. Accepted addresses come back trimmed, with scheme and host in lower case and
 * non-ASCII characters encoded; refused ones share one message. The address is checked with and
 * without an error pointer.
 */
#include "WebsiteUrl.h"

#include <QtTest>

using TamselShortcuts::websiteURL;

class WebsiteUrlTest : public QObject {
    Q_OBJECT

private slots:
    void normalises_data();
    void normalises();
};

void WebsiteUrlTest::normalises_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected"); // empty: refused

    const QString longPath = QStringLiteral("https://e.com/");
    // The prefix is 14 characters long, so 4082 letters are added to reach 4096 exactly. One
    // letter more is refused below.
    const QString at4096 = longPath + QString(4096 - longPath.size(), QLatin1Char('a'));

    QTest::newRow("plain https") << "https://example.com" << "https://example.com";
    QTest::newRow("surrounding blanks trimmed") << "  \thttp://example.com/a?b=1#c \n" << "http://example.com/a?b=1#c";
    // Only scheme and host ignore case, so the capital in the path has to stay.
    QTest::newRow("capital scheme and host") << "HTTPS://Example.COM/Path" << "https://example.com/Path";
    QTest::newRow("unicode host and path encoded") << QStringLiteral("https://例子.测试/路径")
                                                   << "https://xn--fsqu00a.xn--0zwm56d/%E8%B7%AF%E5%BE%84";
    QTest::newRow("port kept") << "http://127.0.0.1:8080/x" << "http://127.0.0.1:8080/x";
    QTest::newRow("4096 characters") << at4096 << at4096;
    QTest::newRow("4097 characters") << at4096 + QLatin1Char('a') << "";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("only blanks") << "   " << "";
    QTest::newRow("inner space") << "https://example.com/a b" << "";
    QTest::newRow("inner tab") << "https://example.com/a\tb" << "";
    // Only ASCII white space is refused; other spaces end up percent-encoded in the stored text.
    QTest::newRow("inner ideographic space encoded") << QStringLiteral("https://example.com/a\u3000b")
                                                     << "https://example.com/a%E3%80%80b";
    // Browsers read a backslash here as a slash and other parsers may not, so the two could
    // disagree about the host.
    QTest::newRow("backslash") << "https://example.com\\evil.com" << "";
    QTest::newRow("control character") << QStringLiteral("https://example.com/\u0001") << "";
    QTest::newRow("delete character") << QStringLiteral("https://example.com/\u007f") << "";
    // Appended as a QChar, because QString keeps a NUL as an ordinary character; the address must
    // not be cut off there and accepted.
    QTest::newRow("nul character") << QStringLiteral("https://example.com/") + QChar(0) << "";
    QTest::newRow("bare host") << "example.com" << "";
    QTest::newRow("scheme without slashes") << "http:example.com" << "";
    QTest::newRow("ftp scheme") << "ftp://example.com" << "";
    QTest::newRow("file scheme") << "file:///etc/passwd" << "";
    // Has slashes and a host like a web address, so only the scheme can get it refused.
    QTest::newRow("javascript scheme") << "javascript://example.com/%0Aalert(1)" << "";
    QTest::newRow("no host") << "https:///path" << "";
    QTest::newRow("user and password") << "https://user:pw@example.com/" << "";
    QTest::newRow("user only") << "https://user@example.com/" << "";
    // The @ alone is enough for a refusal, even with no name before it.
    QTest::newRow("empty user part") << "https://@example.com/" << "";
    QTest::newRow("bad percent escape") << "https://example.com/%zz" << "";
}

void WebsiteUrlTest::normalises()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    // A marker that shows whether the call wrote to the error: an accepted address has to leave it
    // alone.
    QString error = QStringLiteral("untouched");
    QCOMPARE(websiteURL(input, &error), expected);
    if (expected.isEmpty())
        QCOMPARE(error, QStringLiteral("请输入明确的 http:// 或 https:// 网页地址，不能包含账号密码。"));
    else
        QCOMPARE(error, QStringLiteral("untouched"));
    QCOMPARE(websiteURL(input), expected); // no error pointer: same answer, no crash
}

QTEST_GUILESS_MAIN(WebsiteUrlTest)
#include "tst_website_url.moc"
