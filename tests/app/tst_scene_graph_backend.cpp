/*
 * Checks the two decisions behind the choice of a scene graph backend: whether a renderer name
 * denotes a software rasteriser, and whether the environment already picks a backend. Both are
 * tested as plain functions of their input, so no graphics context is needed.
 */
#include "SceneGraphBackend.h"

#include <QtTest>

using namespace TamselApp;

class TestSceneGraphBackend : public QObject {
    Q_OBJECT
private slots:
    void rasteriserIsRecognised_data();
    void rasteriserIsRecognised();
    void environmentChoiceWins_data();
    void environmentChoiceWins();
};

void TestSceneGraphBackend::rasteriserIsRecognised_data()
{
    QTest::addColumn<QByteArray>("renderer");
    QTest::addColumn<bool>("software");
    QTest::newRow("llvmpipe") << QByteArray("llvmpipe (LLVM 15.0.6, 256 bits)") << true;
    QTest::newRow("softpipe") << QByteArray("softpipe") << true;
    // The match cannot rely on the start of the name or on the vendor: this one contains
    // "Intel(R)" like the integrated GPU below, yet counts as software.
    QTest::newRow("classic swrast") << QByteArray("Mesa DRI Intel(R) swrast") << true;
    QTest::newRow("named in capitals") << QByteArray("Software Rasterizer") << true;
    QTest::newRow("integrated GPU") << QByteArray("Mesa Intel(R) UHD Graphics 620 (KBL GT2)") << false;
    QTest::newRow("discrete GPU") << QByteArray("NVIDIA GeForce RTX 3060/PCIe/SSE2") << false;
    QTest::newRow("virtual GPU") << QByteArray("virgl (AMD Radeon RX 6600)") << false;
    // An empty name counts as not software.
    QTest::newRow("nothing probed") << QByteArray() << false;
}

void TestSceneGraphBackend::rasteriserIsRecognised()
{
    QFETCH(QByteArray, renderer);
    QFETCH(bool, software);
    QCOMPARE(isSoftwareRasteriser(renderer), software);
}

void TestSceneGraphBackend::environmentChoiceWins_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("chosen");
    QTest::newRow("Qt Quick backend") << "QT_QUICK_BACKEND" << "software" << true;
    QTest::newRow("older backend name") << "QMLSCENE_DEVICE" << "softwarecontext" << true;
    QTest::newRow("graphics API") << "QSG_RHI_BACKEND" << "opengl" << true;
    // A value of blanks only is treated as if the variable were not set.
    QTest::newRow("set but empty") << "QT_QUICK_BACKEND" << "  " << false;
    QTest::newRow("unrelated") << "QSG_INFO" << "1" << false;
}

void TestSceneGraphBackend::environmentChoiceWins()
{
    QFETCH(QString, name);
    QFETCH(QString, value);
    QFETCH(bool, chosen);
    // Starts empty instead of copying the process environment, so variables set on the test
    // machine cannot affect the result. DISPLAY is added to show that an ordinary variable does
    // not count as a choice.
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("DISPLAY"), QStringLiteral(":0"));
    environment.insert(name, value);
    QCOMPARE(environmentChoseSceneGraphBackend(environment), chosen);
}

QTEST_GUILESS_MAIN(TestSceneGraphBackend)
#include "tst_scene_graph_backend.moc"
