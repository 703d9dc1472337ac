// Runs on a real X server (Xvfb): the pet window with a real sprite frame, the real controllers
// and the X input shape, driven by xdotool as a user's mouse would be.
#include "PetWindowRig.h"
#include "TamselDesktop.h"
#include "TempRoot.h"

#include <QGuiApplication>
#include <QJsonDocument>
#include <QPainter>
#include <QProcess>
#include <QQuickItem>
#include <QRasterWindow>
#include <QScreen>
#include <QtTest>

using PetTest::PetWindowRig;
using TestSupport::TempRoot;

namespace {

const QString kProfile = QStringLiteral("0f9a3c2e-5b1d-4e7a-9c3f-2a6b8d4e1f70");
const QString kPet = QStringLiteral("7c1e9b4a-2d3f-4a5b-8e6c-1f0a9d8b7c65");

// A plain window under the pet that records every press it receives.
class BelowWindow : public QRasterWindow {
public:
    QList<QPoint> presses;

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(QRect(QPoint(), size()), QColor(40, 90, 160)); }
    void mousePressEvent(QMouseEvent *event) override { presses.append(event->globalPosition().toPoint()); }
};

// The pet window's mouse area, as the QML pet window has it: asks the controller whether a press
// lands on the pet, begins the drag on the left button, follows moves and ends on release.
class PressArea : public QQuickItem {
public:
    PressArea(QQuickItem *parent, PetWindowController *input)
        : QQuickItem(parent)
        , m_input(input)
    {
        setAcceptedMouseButtons(Qt::LeftButton | Qt::RightButton);
    }
    QList<QPoint> presses;

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        const QPointF at = event->position();
        if (!m_input->acceptsPress(at.x(), at.y())) {
            event->ignore();
            return;
        }
        presses.append(event->globalPosition().toPoint());
        if (event->button() == Qt::LeftButton && !m_input->beginDrag()) {
            event->ignore();
            return;
        }
        event->accept();
    }
    void mouseMoveEvent(QMouseEvent *) override { m_input->updateDrag(); }
    void mouseReleaseEvent(QMouseEvent *) override { m_input->endDrag(); }
    void mouseUngrabEvent() override { m_input->endDrag(); }

private:
    PetWindowController *m_input;
};

// Runs xdotool with the arguments and waits for it.
bool xdotool(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning() << "xdotool" << arguments << process.readAllStandardError();
        return false;
    }
    return true;
}

bool moveTo(const QPoint &global)
{
    return xdotool({"mousemove", QString::number(global.x()), QString::number(global.y())});
}

QByteArray xprop(WId window, const char *property)
{
    QProcess process;
    process.start(QStringLiteral("xprop"), {"-id", QString::number(window), QString::fromLatin1(property)});
    process.waitForFinished(10000);
    return process.readAllStandardOutput();
}

} // namespace

class TestPetWindowXvfb : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void floatsOnEveryWorkspace();
    void clickOnTransparentPixelReachesWindowBelow();
    void clickOnOpaquePixelReachesPet();
    void dragMovesPetAndSavesPlacement();

private:
    QPoint globalOf(const QPoint &inWindow) const { return rig->window()->position() + inWindow; }

    std::unique_ptr<TempRoot> root;
    std::unique_ptr<BelowWindow> below;
    std::unique_ptr<PetWindowRig> rig;
    std::unique_ptr<TamselDesktop> desktop;
    PressArea *area = nullptr;
};

void TestPetWindowXvfb::initTestCase()
{
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
}

void TestPetWindowXvfb::init()
{
    root = std::make_unique<TempRoot>();
    below = std::make_unique<BelowWindow>();
    below->setFlags(Qt::FramelessWindowHint);
    below->setGeometry(QGuiApplication::primaryScreen()->geometry());
    below->show();
    QVERIFY(QTest::qWaitForWindowExposed(below.get()));

    rig = std::make_unique<PetWindowRig>();
    QVERIFY(rig->waitForFrame());
    desktop = std::make_unique<TamselDesktop>(root->path(), kProfile, kPet, true);
    area = new PressArea(rig->window()->contentItem(), desktop->input());
    QQuickItem *content = rig->window()->contentItem();
    const auto fill = [this, content] { area->setSize(content->size()); };
    connect(content, &QQuickItem::widthChanged, area, fill);
    connect(content, &QQuickItem::heightChanged, area, fill);
    fill();

    QVERIFY(desktop->attach(rig->window(), rig->sprite(), true));
    QVERIFY(QTest::qWaitForWindowExposed(rig->window()));
    QTRY_VERIFY_WITH_TIMEOUT(desktop->input()->geometryCommitted(), 10000);
}

void TestPetWindowXvfb::cleanup()
{
    desktop.reset();
    rig.reset();
    below.reset();
    root.reset();
}

void TestPetWindowXvfb::floatsOnEveryWorkspace()
{
    const QByteArray state = xprop(rig->window()->winId(), "_NET_WM_STATE");
    QVERIFY2(state.contains("_NET_WM_STATE_ABOVE"), state.constData());
    QVERIFY2(state.contains("_NET_WM_STATE_STICKY"), state.constData());
    const QByteArray desktopProperty = xprop(rig->window()->winId(), "_NET_WM_DESKTOP");
    QVERIFY2(desktopProperty.contains("4294967295"), desktopProperty.constData());
    QCOMPARE(rig->window()->flags(),
             Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
    // A surface with an alpha channel: a 32-bit visual, so a compositor can show what lies behind.
    QCOMPARE(rig->window()->format().alphaBufferSize(), 8);
    QProcess info;
    info.start(QStringLiteral("xwininfo"), {"-id", QString::number(rig->window()->winId())});
    QVERIFY(info.waitForFinished(10000));
    const QByteArray description = info.readAllStandardOutput();
    QVERIFY2(description.contains("Depth: 32"), description.constData());
}

void TestPetWindowXvfb::clickOnTransparentPixelReachesWindowBelow()
{
    const QPoint target = globalOf(rig->transparentPoint());
    QVERIFY(moveTo(target));
    QTRY_VERIFY_WITH_TIMEOUT(desktop->input()->ignoringMouse(), 2000);
    QTest::qWait(60); // at least one more poll with the pointer at rest
    QVERIFY(xdotool({"click", "1"}));
    QTRY_COMPARE_WITH_TIMEOUT(below->presses.size(), 1, 3000);
    QCOMPARE(below->presses.first(), target);
    QTest::qWait(100);
    QVERIFY(area->presses.isEmpty());
}

void TestPetWindowXvfb::clickOnOpaquePixelReachesPet()
{
    const QPoint target = globalOf(rig->opaquePoint());
    QVERIFY(moveTo(target));
    QTRY_VERIFY_WITH_TIMEOUT(!desktop->input()->ignoringMouse(), 2000);
    QTest::qWait(60);
    QVERIFY(xdotool({"click", "1"}));
    QTRY_COMPARE_WITH_TIMEOUT(area->presses.size(), 1, 3000);
    QCOMPARE(area->presses.first(), target);
    QTest::qWait(100);
    QVERIFY(below->presses.isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(!desktop->input()->dragging(), 2000);
}

void TestPetWindowXvfb::dragMovesPetAndSavesPlacement()
{
    const QPoint start = rig->window()->position();
    const QByteArray before = root->read(QStringLiteral("desktop-placement-v1.json"));
    QVERIFY(moveTo(globalOf(rig->opaquePoint())));
    QTRY_VERIFY_WITH_TIMEOUT(!desktop->input()->ignoringMouse(), 2000);
    QTest::qWait(60);

    QVERIFY(xdotool({"mousedown", "1"}));
    QTRY_VERIFY_WITH_TIMEOUT(desktop->input()->dragging(), 3000);
    for (int step = 0; step < 5; ++step) {
        QVERIFY(xdotool({"mousemove_relative", "--", "20", "10"}));
        QTest::qWait(60);
    }
    QTRY_COMPARE_WITH_TIMEOUT(rig->window()->position(), start + QPoint(100, 50), 3000);
    // Nothing is saved while the pet moves.
    QCOMPARE(root->read(QStringLiteral("desktop-placement-v1.json")), before);

    QVERIFY(xdotool({"mouseup", "1"}));
    QTRY_VERIFY_WITH_TIMEOUT(!desktop->input()->dragging(), 3000);
    QCOMPARE(rig->window()->position(), start + QPoint(100, 50));
    const QJsonObject settings = QJsonDocument::fromJson(root->read(QStringLiteral("desktop-placement-v1.json")))
                                     .object()
                                     .value(QStringLiteral("settings"))
                                     .toObject();
    QCOMPARE(settings.value(QStringLiteral("x")).toInt(), start.x() + 100);
    QCOMPARE(settings.value(QStringLiteral("y")).toInt(), start.y() + 50);
    QCOMPARE(settings.value(QStringLiteral("positioned")).toBool(), true);
    QVERIFY(below->presses.isEmpty());
}

QTEST_MAIN(TestPetWindowXvfb)
#include "tst_pet_window_xvfb.moc"
