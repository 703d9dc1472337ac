/*
 * Checks in which situations a backup, a content update and a restart count as safe, and which
 * revisions are reported. Each row of answers() starts from a fresh World where everything is
 * settled, lets a lambda disturb it, and has World build the three records that the predicates
 * judge. Since a row holds all three expected answers, it also shows which questions a fact has no
 * bearing on. revisions() is separate: it passes fixed revisions through currentRevisions() and
 * compares the whole map.
 */
#include "SafeStatePredicates.h"

#include <QtTest>

#include <functional>

using namespace TamselApp;

namespace {

// One view of the whole application from which the three records are filled the way the shell
// fills them, so each row states one situation and what each of the three questions answers.
struct World {
    // The defaults must answer yes to all three questions, which the "all settled" row checks;
    // otherwise a refusal could come from a default instead of the row's own change.
    bool quitting = false;
    bool farmHealthy = true;
    bool toolsHealthy = true;
    bool breathingPresented = false;
    QString breathingState = QStringLiteral("idle");
    bool shortcutsHealthy = true;
    bool scheduleHealthy = true;
    bool scheduleEditing = false;
    bool modalActive = false;
    bool petDragging = false;
    PendingWork pending;
    // Empty means there is no software update controller, which holds back a content update no
    // more than false does.
    std::optional<bool> softwareBusy = false;
    bool contentBusy = false;
    bool lockHeld = true;
    bool sessionHealthy = true;
    // Empty means there is no player; a restart may then go ahead just as with "idle", while
    // "water" blocks it.
    std::optional<QString> petAction = QStringLiteral("idle");

    ToolsActivity tools() const { return { toolsHealthy, breathingPresented, breathingState }; }

    BackupSafety backup() const
    {
        // Values are matched by position, so the order must follow the record's declaration; two
        // bools swapped here would still compile. breathingPresented is left out, so an open but
        // idle breathing view does not stop a backup.
        return { farmHealthy, toolsHealthy, shortcutsHealthy, breathingState, scheduleHealthy, scheduleEditing };
    }

    ContentUpdateSafety content() const
    {
        // Neither farmHealthy nor contentBusy is passed, so the rows that change just one of them
        // expect this answer to stay true.
        return { quitting, tools(), petDragging, pending, scheduleEditing, modalActive, softwareBusy };
    }

    RestartSafety restart() const
    {
        // softwareBusy and shortcutsHealthy are not passed, so a busy software update or an
        // unhealthy shortcut store leaves a restart allowed.
        return { quitting,     contentBusy, farmHealthy, tools(),  scheduleHealthy, scheduleEditing, modalActive,
                 petDragging, lockHeld,    sessionHealthy, pending, petAction };
    }
};

using Change = std::function<void(World &)>;

} // namespace

// Lets QTest keep a Change in a data column. The macro specialises a Qt template and so has to
// stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Change)

class SafeStatePredicatesTest : public QObject {
    Q_OBJECT

private slots:
    void answers_data();
    void answers();
    void revisions_data();
    void revisions();
};

void SafeStatePredicatesTest::answers_data()
{
    // Column names are looked up as strings at run time, so they must match the names used by
    // QFETCH and QTEST in answers().
    QTest::addColumn<Change>("change");
    QTest::addColumn<bool>("backup");
    QTest::addColumn<bool>("content");
    QTest::addColumn<bool>("restart");

    QTest::newRow("all settled") << Change([](World &) {}) << true << true << true;
    QTest::newRow("quitting") << Change([](World &w) { w.quitting = true; }) << true << false << false;
    QTest::newRow("farm unhealthy") << Change([](World &w) { w.farmHealthy = false; }) << false << true << false;
    // This flag reaches all three records, directly in backup() and through tools() in the other
    // two, so every answer turns false.
    QTest::newRow("local tools unhealthy") << Change([](World &w) { w.toolsHealthy = false; }) << false << false << false;
    QTest::newRow("breathing running") << Change([](World &w) {
        w.breathingState = QStringLiteral("running");
        w.breathingPresented = true;
    }) << false << false << false;
    QTest::newRow("breathing paused, view closed")
        << Change([](World &w) { w.breathingState = QStringLiteral("paused"); }) << false << false << false;
    // A completed exercise no longer holds back a backup but still blocks the other two. The next
    // row closes the view and expects the same, so the state alone is enough to block them.
    QTest::newRow("completed exercise still shown") << Change([](World &w) {
        w.breathingState = QStringLiteral("completed");
        w.breathingPresented = true;
    }) << true << false << false;
    QTest::newRow("completed exercise, view closed")
        << Change([](World &w) { w.breathingState = QStringLiteral("completed"); }) << true << false << false;
    QTest::newRow("breathing view open, idle")
        << Change([](World &w) { w.breathingPresented = true; }) << true << false << false;
    QTest::newRow("shortcut store unhealthy")
        << Change([](World &w) { w.shortcutsHealthy = false; }) << false << true << true;
    QTest::newRow("schedule unhealthy") << Change([](World &w) { w.scheduleHealthy = false; }) << false << true << false;
    QTest::newRow("schedule being edited") << Change([](World &w) { w.scheduleEditing = true; }) << false << false << false;
    QTest::newRow("modal dialog") << Change([](World &w) { w.modalActive = true; }) << true << false << false;
    QTest::newRow("pet dragged") << Change([](World &w) { w.petDragging = true; }) << true << false << false;
    QTest::newRow("restore queued") << Change([](World &w) { w.pending.restoreQueued = true; }) << true << false << false;
    QTest::newRow("backup preview") << Change([](World &w) { w.pending.backupPreviewOpen = true; }) << true << false << false;
    QTest::newRow("farm import preview")
        << Change([](World &w) { w.pending.farmImportPreviewOpen = true; }) << true << false << false;
    QTest::newRow("preference import preview")
        << Change([](World &w) { w.pending.preferenceImportPreviewOpen = true; }) << true << false << false;
    QTest::newRow("shortcut import preview")
        << Change([](World &w) { w.pending.shortcutImportPreviewOpen = true; }) << true << false << false;
    QTest::newRow("software update busy") << Change([](World &w) { w.softwareBusy = true; }) << true << false << true;
    QTest::newRow("no software update controller")
        << Change([](World &w) { w.softwareBusy.reset(); }) << true << true << true;
    QTest::newRow("content update busy") << Change([](World &w) { w.contentBusy = true; }) << true << true << false;
    QTest::newRow("coordinator lock lost") << Change([](World &w) { w.lockHeld = false; }) << true << true << false;
    QTest::newRow("backup session unhealthy")
        << Change([](World &w) { w.sessionHealthy = false; }) << true << true << false;
    QTest::newRow("pet watering") << Change([](World &w) { w.petAction = QStringLiteral("water"); }) << true << true << false;
    QTest::newRow("no player") << Change([](World &w) { w.petAction.reset(); }) << true << true << true;
    // Each missing object is harmless in its own row, so the two refusals here come from quitting,
    // which an empty optional must not mask.
    QTest::newRow("quitting with no player and no software controller") << Change([](World &w) {
        w.quitting = true;
        w.petAction.reset();
        w.softwareBusy.reset();
    }) << true << false << false;
}

void SafeStatePredicatesTest::answers()
{
    QFETCH(Change, change);
    // A new World for each row keeps changes from carrying over. QTEST leaves the function at the
    // first mismatch, so a wrong backup answer hides the other two.
    World world;
    change(world);
    QTEST(backupSafeNow(world.backup()), "backup");
    QTEST(contentUpdateSafeNow(world.content()), "content");
    QTEST(restartSafeNow(world.restart()), "restart");
}

void SafeStatePredicatesTest::revisions_data()
{
    QTest::addColumn<bool>("scheduleHealthy");
    QTest::addColumn<QString>("expectedSchedule");
    QTest::newRow("healthy schedule") << true << QStringLiteral("d4");
    QTest::newRow("failed schedule reports no revision") << false << QString();
}

void SafeStatePredicatesTest::revisions()
{
    QFETCH(bool, scheduleHealthy);
    QFETCH(QString, expectedSchedule);
    RevisionSources sources { QStringLiteral("a1"), QStringLiteral("b2"), QStringLiteral("c3"), QStringLiteral("d4"),
                              scheduleHealthy };
    // The schedule key must be present even when the schedule failed, with QString() as its value.
    // "d4" is passed in both rows, so it is the health flag that suppresses it.
    const QMap<QString, QString> expected { { QStringLiteral("farm"), QStringLiteral("a1") },
                                            { QStringLiteral("preferences"), QStringLiteral("b2") },
                                            { QStringLiteral("shortcuts"), QStringLiteral("c3") },
                                            { QStringLiteral("schedule"), expectedSchedule } };
    QCOMPARE(currentRevisions(sources), expected);
}

QTEST_APPLESS_MAIN(SafeStatePredicatesTest)
#include "tst_safe_state_predicates.moc"
