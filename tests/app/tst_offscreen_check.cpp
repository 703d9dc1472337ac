/*
 * Runs runOffscreenCheck() once per table row against the stores of a guest profile and a shown
 * window, then checks the exit code, the output, the evidence files, the farm and whether the
 * window is still open. Each row carries a function that outcome() calls after the subjects are
 * built and before the check starts. The rig owns the stores and the window, while the subjects
 * hold plain pointers and callbacks into it, so the rig must outlive them.
 */
#include "OffscreenCheck.h"

#include "FarmStore.h"
#include "LocalTools.h"
#include "ScheduleStore.h"
#include "TempRoot.h"

#include <QCloseEvent>
#include <QQuickWindow>
#include <QtTest>

#include <functional>

using namespace TamselApp;

namespace {

// A farm window whose close is refused, as the farm window does while the pet stays on the desktop.
class StubbornWindow : public QQuickWindow {
protected:
    void closeEvent(QCloseEvent *event) override { event->ignore(); }
};

// The stores of a fresh guest profile, a farm window and the probes of an empty check run.
struct CheckRig {
    // Members are built in this order and destroyed in reverse: the stores need the root's path,
    // and the tools and the schedule need the IDs the farm store already holds.
    TestSupport::TempRoot root;
    FarmStore farm { root.path(), {}, {} };
    LocalTools tools { root.path(), farm.profileID(), farm.petInstanceID(), {}, {}, false };
    ScheduleStore schedule { root.path(), farm.profileID(), farm.petInstanceID(), {}, false };
    bool warnings = false;
    std::unique_ptr<QQuickWindow> window = std::make_unique<QQuickWindow>();

    CheckSubjects subjects()
    {
        CheckSubjects s;
        // Read when the check asks, not when the subjects are built, so a row can still set
        // warnings after subjects() has returned. The rig's address is captured, so the rig must
        // stay where it is.
        s.qmlWarningsSeen = [this] { return warnings; };
        s.farm = &farm;
        s.tools = &tools;
        s.schedule = &schedule;
        s.resourcesAbsent = [] { return true; };
        s.playerAbsent = [] { return true; };
        s.imagePrefixEmpty = [] { return true; };
        s.desktopPetIdle = [] { return true; };
        s.diagnostics = [] { return QJsonObject { { "product", "pet-tamsel" } }; };
        s.farmWindow = window.get();
        s.outputDirectory = root.filePath("evidence");
        return s;
    }
};

using Arrange = std::function<void(CheckRig &, CheckSubjects &)>;

} // namespace

Q_DECLARE_METATYPE(Arrange)

class OffscreenCheckTest : public QObject {
    Q_OBJECT

private slots:
    void outcome_data();
    void outcome();
};

void OffscreenCheckTest::outcome_data()
{
    QTest::addColumn<Arrange>("arrange");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("passLine");
    QTest::addColumn<bool>("evidence");

    QTest::newRow("empty guest farm passes") << Arrange([](CheckRig &, CheckSubjects &) {}) << 0 << true << true;
    QTest::newRow("without an output directory")
        << Arrange([](CheckRig &, CheckSubjects &s) { s.outputDirectory.clear(); }) << 0 << true << false;
    QTest::newRow("a QML warning") << Arrange([](CheckRig &rig, CheckSubjects &) { rig.warnings = true; }) << 8
                                   << false << false;
    QTest::newRow("plot already tilled: loosen refused") << Arrange([](CheckRig &rig, CheckSubjects &) {
        // A failing QVERIFY here leaves only the lambda: the failure is recorded, but outcome()
        // still goes on to run the check.
        QVERIFY(rig.farm.loosen(0));
    }) << 8 << false << false;
    QTest::newRow("content installed") << Arrange([](CheckRig &, CheckSubjects &s) {
        s.resourcesAbsent = [] { return false; };
    }) << 8 << false << false;
    QTest::newRow("a player exists") << Arrange([](CheckRig &, CheckSubjects &s) { s.playerAbsent = [] { return false; }; })
                                     << 8 << false << false;
    QTest::newRow("farm backdrops served") << Arrange([](CheckRig &, CheckSubjects &s) {
        s.imagePrefixEmpty = [] { return false; };
    }) << 8 << false << false;
    QTest::newRow("pet on the desktop") << Arrange([](CheckRig &, CheckSubjects &s) {
        s.desktopPetIdle = [] { return false; };
    }) << 8 << false << false;
    QTest::newRow("schedule store unhealthy") << Arrange([](CheckRig &rig, CheckSubjects &) { rig.schedule.invalidate(); })
                                              << 8 << false << false;
    QTest::newRow("evidence directory under a file") << Arrange([](CheckRig &rig, CheckSubjects &s) {
        // A directory cannot be made below a regular file, so mkpath() also fails in outcome() and
        // no stale evidence is planted for this row.
        rig.root.write("plain", "x");
        s.outputDirectory = rig.root.filePath("plain/evidence");
    }) << 10 << false << false;
    QTest::newRow("farm window refuses to close") << Arrange([](CheckRig &rig, CheckSubjects &s) {
        // This destroys the window the subjects still point to, so their pointer has to be renewed
        // at once. The row expects code 18 and no pass line, yet both evidence files.
        rig.window = std::make_unique<StubbornWindow>();
        s.farmWindow = rig.window.get();
    }) << 18 << false << true;
}

void OffscreenCheckTest::outcome()
{
    QFETCH(Arrange, arrange);
    QFETCH(int, exitCode);
    QFETCH(bool, passLine);
    QFETCH(bool, evidence);

    CheckRig rig;
    QVERIFY(rig.farm.healthy() && rig.tools.healthy() && rig.schedule.healthy());
    rig.window->resize(200, 150);
    rig.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(rig.window.get()));
    CheckSubjects subjects = rig.subjects();
    arrange(rig, subjects);
    // A window put in by arrange() is still hidden, so it gets the same size and wait as the first
    // one; otherwise this is skipped.
    if (subjects.farmWindow != rig.window.get() || !subjects.farmWindow->isVisible()) {
        subjects.farmWindow->resize(200, 150);
        subjects.farmWindow->show();
        QVERIFY(QTest::qWaitForWindowExposed(subjects.farmWindow));
    }

    // Evidence left by an earlier run, which no outcome of this one may leave standing.
    if (!subjects.outputDirectory.isEmpty() && QDir().mkpath(subjects.outputDirectory)) {
        rig.root.write("evidence/farm-offscreen.png", "stale picture");
        rig.root.write("evidence/ui-evidence.json", "{\"stale\": true}");
    }

    const CheckOutcome outcome = runOffscreenCheck(subjects);
    QCOMPARE(outcome.exitCode, exitCode);
    QCOMPARE(outcome.standardOutput, passLine ? checkPassedLine() : QByteArray());
    if (exitCode == CheckFailed)
        QCOMPARE(outcome.standardError, checkFailedLine());
    if (exitCode == CheckWindowStayedOpen)
        QVERIFY(!outcome.standardError.isEmpty());
    QCOMPARE(QFile::exists(rig.root.filePath("evidence/ui-evidence.json")), evidence);
    QCOMPARE(QFile::exists(rig.root.filePath("evidence/farm-offscreen.png")), evidence);
    if (evidence) {
        // The planted files cannot satisfy these two checks: "stale picture" does not decode as a
        // PNG, and the stale JSON has no product entry. Passing therefore means both were
        // replaced.
        QVERIFY(!QImage(rig.root.filePath("evidence/farm-offscreen.png"), "PNG").isNull());
        QVERIFY(rig.root.read("evidence/ui-evidence.json").contains("\"product\": \"pet-tamsel\""));
    }

    // Only a check that got that far played the farm.
    const bool played = exitCode != CheckFailed;
    // Plot 0 is expected to be watered even when writing the evidence or closing the window
    // failed.
    QCOMPARE(rig.farm.state().plots[0].watered, played);
    QCOMPARE(subjects.farmWindow->isVisible(), exitCode != CheckPassed);
}

QTEST_MAIN(OffscreenCheckTest)
#include "tst_offscreen_check.moc"
