/*
 * Checks the identity values compiled into the program: names, origins, two public keys and the
 * digest that pins the shipped index. What is expected depends on TAMSEL_TEST_SERVICES, because
 * only a build with it lets environment variables replace the keys. The pin is compared with the
 * index file in the bundle, so changing one without the other fails here.
 */
#include "ProductIdentity.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRegularExpression>
#include <QtTest>

using TamselResources::ProductIdentity;

class ProductIdentityTest : public QObject {
    Q_OBJECT
private slots:
    void constantsHaveTheirFixedForms()
    {
        const ProductIdentity &id = ProductIdentity::compiled();
        QCOMPARE(id.product(), QStringLiteral("pet-tamsel"));
        QCOMPARE(id.storageNamespace(), QStringLiteral("qt-release-pet-tamsel-v1"));
        QCOMPARE(id.storageNamespace().size(), 24);
        QVERIFY(QRegularExpression(QStringLiteral("^https://[A-Za-z0-9.-]+$")).match(id.downloadOrigin()).hasMatch());
        QVERIFY(QRegularExpression(QStringLiteral("^https://[A-Za-z0-9.-]+$")).match(id.contentOrigin()).hasMatch());
        // The two kinds of download must not share an origin, in either build.
        QVERIFY(id.contentOrigin() != id.downloadOrigin());
#ifdef TAMSEL_TEST_SERVICES
        QVERIFY(id.fixtureBuild());
        QCOMPARE(id.contentOrigin(), QStringLiteral("https://127.0.0.1"));
#else
        QVERIFY(!id.fixtureBuild());
#endif
    }

    void aTestBuildTakesItsKeysFromTheEnvironment_data()
    {
        QTest::addColumn<QByteArray>("variable");
        QTest::addColumn<bool>("software");
        QTest::newRow("content releases") << QByteArray("TAMSEL_TEST_CONTENT_KEY") << false;
        QTest::newRow("application updates") << QByteArray("TAMSEL_TEST_SOFTWARE_KEY") << true;
    }

    void aTestBuildTakesItsKeysFromTheEnvironment()
    {
        QFETCH(QByteArray, variable);
        QFETCH(bool, software);
        // Each call asks for the key again, so the test sees whether the environment is consulted
        // at the time of use.
        const auto key = [software] {
            const ProductIdentity &id = ProductIdentity::compiled();
            return software ? id.softwareKey() : id.contentKey();
        };
        // Taken before the variable is set, so there is a value to compare with in a build that
        // must ignore the variable and again once it is unset.
        const QByteArray compiled = key();
        QCOMPARE(compiled.size(), 32);
        const QByteArray testKey(32, '\x07');
        // The variable carries the 32 raw bytes as Base64.
        qputenv(variable.constData(), testKey.toBase64());
#ifdef TAMSEL_TEST_SERVICES
        QCOMPARE(key(), testKey);
#else
        QCOMPARE(key(), compiled);
#endif
        qunsetenv(variable.constData());
        QCOMPARE(key(), compiled);
    }

    void keysAreTwoDistinctEd25519PublicKeys()
    {
        const ProductIdentity &id = ProductIdentity::compiled();
        QCOMPARE(id.contentKey().size(), 32);
        QCOMPARE(id.softwareKey().size(), 32);
        QVERIFY(id.contentKey() != id.softwareKey());
    }

    void indexPinMatchesTheShippedIndex()
    {
        const QByteArray pin = ProductIdentity::compiled().bundledIndexSHA256();
        // toHex() writes lower case, so a pin in upper case could never equal the computed digest.
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(QString::fromLatin1(pin)).hasMatch());
        QFile index(QStringLiteral(TAMSEL_BUNDLE_DIR "/protected-index.json"));
        QVERIFY(index.open(QIODevice::ReadOnly));
        QCOMPARE(pin, QCryptographicHash::hash(index.readAll(), QCryptographicHash::Sha256).toHex());
    }
};

QTEST_GUILESS_MAIN(ProductIdentityTest)
#include "tst_product_identity.moc"
