// The clipboard history over a scripted clipboard: polls are called by hand and the clock is
// injected, so nothing here waits for the 800 ms timer except the one check that it is wired.
#include "ClipboardHistory.h"
#include "FakeClipboard.h"
#include "FakeClock.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>

namespace {

// The calls on the history that data rows can name. Rows hold these values and apply() turns them
// into calls, so one test body can run many sequences.
enum Action { SwitchOn, SwitchOff, Pause, Resume, Clear, Invalidate, RemoveNewest };

// Also called from inside a clipboard call, through the fake's "during" hook, so the history can
// be changed while its own poll() or copy() is still running.
void apply(ClipboardHistory &history, Action action)
{
    switch (action) {
    case SwitchOn: history.setEnabled(true); break;
    case SwitchOff: history.setEnabled(false); break;
    case Pause: history.setPaused(true); break;
    case Resume: history.setPaused(false); break;
    case Clear: history.clear(); break;
    case Invalidate: history.invalidate(); break;
    // The newest entry is the first one. With no entries nothing is removed, where first() on an
    // empty list would be invalid.
    case RemoveNewest:
        if (!history.entries().isEmpty())
            history.remove(history.entries().first().toMap().value(QStringLiteral("id")).toString());
        break;
    }
}

} // namespace

// QTest stores column values in QVariant, so types used with addColumn() and QFETCH must be known
// to the meta-type system. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(Action)
Q_DECLARE_METATYPE(FakeClipboard::Call)

class ClipboardHistoryTest : public QObject {
    Q_OBJECT

private:
    // Declared before m_history, so it outlives the history that reads its time from it. It is not
    // reset between cases, so tests compare with clockText() and not with a fixed time.
    TestSupport::FakeClock m_clock;
    FakeClipboard *m_fake = nullptr; // owned by the history
    std::unique_ptr<ClipboardHistory> m_history;

    // Replaces the history and its fake clipboard. Without an argument the history's timer stays
    // off and only explicit poll() calls do anything. A test that needs the timer calls this again
    // with true, discarding what init() made.
    void make(bool pollingAllowed = false)
    {
        auto fake = std::make_unique<FakeClipboard>();
        // Kept before ownership moves into the history. The pointer is good only while that
        // history lives: it dangles after cleanup() until the next make().
        m_fake = fake.get();
        // Gives every case a text that was there before recording began, which switching on must
        // not record.
        m_fake->copied(QStringLiteral("on the clipboard before"));
        m_history = std::make_unique<ClipboardHistory>(std::move(fake), pollingAllowed, nullptr, m_clock.dateTime());
    }

    // Another program copies the text, and the next poll sees it.
    void copyAndPoll(const QString &text, int status = ClipboardRead::Read)
    {
        m_fake->copied(text, status);
        m_history->poll();
    }

    // The texts in the order of entries(), newest first; the expected lists in the tests are
    // written in that order.
    QStringList texts() const
    {
        QStringList result;
        for (const QVariant &entry : m_history->entries())
            result << entry.toMap().value(QStringLiteral("text")).toString();
        return result;
    }

    // Index 0 is the newest entry. The entry must exist, since at() does not accept an index out
    // of range.
    QString idOf(int index) const { return m_history->entries().at(index).toMap().value(QStringLiteral("id")).toString(); }
    QString timeOf(int index) const
    {
        return m_history->entries().at(index).toMap().value(QStringLiteral("capturedAt")).toString();
    }
    // Formats the injected time the way entries show it, in UTC with a trailing Z. Milliseconds
    // are dropped, so tests that need two different times advance the clock by at least a whole
    // second.
    QString clockText() const { return QDateTime::fromMSecsSinceEpoch(m_clock.ms(), Qt::UTC).toString(Qt::ISODate); }

private slots:
    void init() { make(); }
    void cleanup() { m_history.reset(); }

    // The status is what the clipboard read reports, "recorded" what the history makes of it. A
    // successful read is not enough: the text must also pass the history's own checks on length,
    // white space and U+0000.
    void recordsOnlyNewPlainText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("recorded");

        QTest::newRow("plain text") << QStringLiteral("hello 世界") << int(ClipboardRead::Read) << true;
        QTest::newRow("white space around text is kept") << QStringLiteral("  padded\n") << int(ClipboardRead::Read) << true;
        QTest::newRow("16000 units") << QString(16000, QLatin1Char('a')) << int(ClipboardRead::Read) << true;
        QTest::newRow("16001 units") << QString(16001, QLatin1Char('a')) << int(ClipboardRead::Read) << false;
        // The limit counts UTF-16 units, not characters: 15998 letters and an emoji of two units
        // make exactly 16000, although that is only 15999 characters.
        QTest::newRow("16000 units ending in a surrogate pair")
            << QString(15998, QLatin1Char('a')) + QStringLiteral("😀") << int(ClipboardRead::Read) << true;
        QTest::newRow("empty") << QString() << int(ClipboardRead::Read) << false;
        QTest::newRow("only spaces and line breaks") << QStringLiteral("  \n\t \r\n") << int(ClipboardRead::Read) << false;
        // The text is refused as a whole; it must not be recorded cut off at the null character as
        // "pass".
        QTest::newRow("U+0000 inside") << QStringLiteral("pass") + QChar(u'\0') + QStringLiteral("word")
                                        << int(ClipboardRead::Read) << false;
        // This row and the next carry a text that would be recorded if the history looked at it
        // without checking the status first.
        QTest::newRow("status 0: not read") << QStringLiteral("moved on") << int(ClipboardRead::NotRead) << false;
        QTest::newRow("status 1: skipped") << QStringLiteral("a password") << int(ClipboardRead::Skipped) << false;
    }

    void recordsOnlyNewPlainText()
    {
        QFETCH(QString, text);
        QFETCH(int, status);
        QFETCH(bool, recorded);

        // Switching on takes the current change count as the baseline. The two polls find the same
        // count and so have no reason to read.
        m_history->setEnabled(true);
        m_history->poll();
        m_history->poll();
        QCOMPARE(m_fake->readCalls, 0); // the text present at switch-on is not even read
        QVERIFY(m_history->entries().isEmpty());

        // Created only now, so that the signal for switching on is not counted.
        QSignalSpy changed(m_history.get(), &ClipboardHistory::changed);
        copyAndPoll(text, status);
        QCOMPARE(m_fake->readCalls, 1);
        QCOMPARE(changed.count(), recorded ? 1 : 0);
        QCOMPARE(texts(), recorded ? QStringList { text } : QStringList());
        if (recorded) {
            const QVariantMap entry = m_history->entries().first().toMap();
            // QVariantMap keeps its keys sorted, hence the alphabetical list. Comparing all the
            // keys also shows that an entry exposes nothing else.
            QCOMPARE(entry.keys(), QStringList({ "capturedAt", "id", "text" }));
            // The id is a lower-case UUID without braces. The anchors \A and \z cover the entire
            // string; a $ would also accept a line break at the end.
            QVERIFY(QRegularExpression(QStringLiteral("\\A[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\z"))
                        .match(entry.value(QStringLiteral("id")).toString())
                        .hasMatch());
            QCOMPARE(entry.value(QStringLiteral("capturedAt")).toString(), clockText());
            QVERIFY(entry.value(QStringLiteral("capturedAt")).toString().endsWith(QLatin1Char('Z')));
        }

        // Whatever came of it, that change is never examined again.
        m_fake->content = { ClipboardRead::Read, QStringLiteral("readable now") };
        // The content was swapped without moving the counter. A history that retried after NotRead
        // or Skipped would read again and record "readable now", so this shows that one read
        // settles a change whatever its status.
        m_history->poll();
        m_history->poll();
        QCOMPARE(m_fake->readCalls, 1);
        QCOMPARE(texts(), recorded ? QStringList { text } : QStringList());
    }

    void repeatedTextMovesToTheFrontWithItsId()
    {
        m_history->setEnabled(true);
        copyAndPoll(QStringLiteral("a"));
        const QString firstId = idOf(0);
        // Each copy gets its own time: "a" at the start, "b" 5 seconds later, and "a" again 61
        // seconds after that.
        m_clock.advance(5000);
        copyAndPoll(QStringLiteral("b"));
        m_clock.advance(61000);
        copyAndPoll(QStringLiteral("a"));

        // Two entries, not three: the repeated text reuses its entry. It keeps its id but takes
        // the time of the latest copy, while "b" keeps its earlier time.
        QCOMPARE(texts(), QStringList({ "a", "b" }));
        QCOMPARE(idOf(0), firstId);
        QVERIFY(idOf(1) != firstId);
        QCOMPARE(timeOf(0), clockText());
        QVERIFY(timeOf(1) != clockText());
    }

    void keepsTheFiftyNewest()
    {
        m_history->setEnabled(true);
        // One copy more than fits. "text 1" is pushed out, which leaves "text 51" down to "text
        // 2", 50 entries. Copying "text 1" again below then pushes out "text 2".
        for (int i = 1; i <= 51; ++i)
            copyAndPoll(QStringLiteral("text %1").arg(i));
        QCOMPARE(m_history->entries().size(), ClipboardHistory::MaximumEntries);
        QCOMPARE(texts().first(), QStringLiteral("text 51"));
        QCOMPARE(texts().last(), QStringLiteral("text 2"));
        // The dropped oldest comes back as a new entry.
        copyAndPoll(QStringLiteral("text 1"));
        QCOMPARE(texts().first(), QStringLiteral("text 1"));
        QCOMPARE(texts().last(), QStringLiteral("text 3"));
    }

    // A copy that lands while the text is being read is taken at the next poll.
    void changeDuringTheReadIsTakenNextTime()
    {
        m_history->setEnabled(true);
        m_fake->copied(QStringLiteral("first"));
        // The hook runs inside the read and moves the counter, so the count after the read no
        // longer matches the one the read was made for. The poll must drop the result and leave
        // the change open.
        m_fake->during = [this](FakeClipboard::Call call) {
            if (call == FakeClipboard::Read)
                m_fake->copied(QStringLiteral("second"));
        };
        m_history->poll();
        QVERIFY(m_history->entries().isEmpty());
        // Without this the next read would trigger another copy and be dropped as well, and no
        // poll would ever record anything.
        m_fake->during = nullptr;
        m_history->poll();
        QCOMPARE(texts(), QStringList({ "second" }));
    }

    // An unknown counter forgets the baseline; once known again it only sets a new one.
    void unknownChangeCount()
    {
        m_history->setEnabled(true);
        // With no value in the fake's count, the poll cannot tell whether anything changed, so it
        // gives up the baseline taken at switch-on.
        m_fake->count.reset();
        m_history->poll();
        m_fake->count = 40;
        m_fake->content = { ClipboardRead::Read, QStringLiteral("copied while unknown") };
        // The count 40 is the first one known again. It only becomes the baseline, so the text
        // that came with it is not read; the copy that follows moves the counter past it and is
        // recorded.
        m_history->poll();
        QCOMPARE(m_fake->readCalls, 0);
        QVERIFY(m_history->entries().isEmpty());
        copyAndPoll(QStringLiteral("after"));
        QCOMPARE(texts(), QStringList({ "after" }));
    }

    void nothingCopiedWhileNotRecordingIsRecordedLater_data()
    {
        QTest::addColumn<Action>("stop");
        QTest::addColumn<Action>("restart");
        // The entries that survive the stop: pausing keeps the list, switching off empties it.
        QTest::addColumn<QStringList>("kept");

        QTest::newRow("paused, then resumed") << Pause << Resume << QStringList { "before" };
        QTest::newRow("switched off, then on") << SwitchOff << SwitchOn << QStringList();
    }

    void nothingCopiedWhileNotRecordingIsRecordedLater()
    {
        QFETCH(Action, stop);
        QFETCH(Action, restart);
        QFETCH(QStringList, kept);

        m_history->setEnabled(true);
        copyAndPoll(QStringLiteral("before"));
        // Copying is done here only to leave a message behind, so that the check after the stop
        // shows the message being cleared.
        QVERIFY(m_history->copy(idOf(0)));
        QVERIFY(!m_history->message().isEmpty());

        apply(*m_history, stop);
        QVERIFY(m_history->message().isEmpty());
        // The counter moves while nothing is recorded. Restarting has to take the count of that
        // moment as its baseline; with the old one the next poll would treat "meanwhile" as new.
        copyAndPoll(QStringLiteral("meanwhile"));
        QCOMPARE(texts(), kept);
        apply(*m_history, restart);
        QVERIFY(m_history->enabled());
        QVERIFY(!m_history->paused());
        // The first poll after the restart already compares against the restart's count.
        copyAndPoll(QStringLiteral("after"));
        QCOMPARE(texts(), QStringList { "after" } + kept);
    }

    void copyWritesTheTextBack_data()
    {
        QTest::addColumn<bool>("writeSucceeds");
        QTest::addColumn<bool>("paused");
        QTest::addColumn<QString>("message");

        QTest::newRow("written") << true << false << QStringLiteral("已复制");
        // Pausing stops recording only; entries can still be copied back to the clipboard.
        QTest::newRow("written while paused") << true << true << QStringLiteral("已复制");
        QTest::newRow("write failed") << false << false << QStringLiteral("复制失败，请稍后重试。");
    }

    void copyWritesTheTextBack()
    {
        QFETCH(bool, writeSucceeds);
        QFETCH(bool, paused);
        QFETCH(QString, message);

        m_history->setEnabled(true);
        copyAndPoll(QStringLiteral("older"));
        m_clock.advance(1000);
        copyAndPoll(QStringLiteral("newer"));
        const QVariantList before = m_history->entries();
        m_history->setPaused(paused);
        m_fake->writeSucceeds = writeSucceeds;
        // Time moves on before the copy, so an entry whose capturedAt was refreshed by copying
        // would differ from "before".
        m_clock.advance(1000);

        // Created after the call to setPaused(), whose own signal must not be counted in the row
        // that pauses.
        QSignalSpy changed(m_history.get(), &ClipboardHistory::changed);
        // Entry 1 is "older". Choosing the one that is not in front lets the comparison with
        // "before" also show that copying does not move an entry.
        QCOMPARE(m_history->copy(idOf(1)), writeSucceeds);
        QCOMPARE(m_fake->written, writeSucceeds ? QStringList { "older" } : QStringList());
        QCOMPARE(m_history->message(), message);
        // One signal in every row: the new message is a change even when the write failed.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(m_history->entries(), before);

        // Our own write is not taken for a new copy.
        m_history->setPaused(false);
        // These polls would pick up the history's own text if copy() had not taken over the count
        // after the write. A paused history would not look at all, which is why it is resumed
        // first.
        m_history->poll();
        m_history->poll();
        QCOMPARE(m_history->entries(), before);
    }

    // An unknown or empty id is refused before anything is written and leaves no message, unlike a
    // failed write, which reports one. The same holds while the history is off.
    void copyRefusedWithoutMessage()
    {
        m_history->setEnabled(true);
        copyAndPoll(QStringLiteral("kept"));
        QVERIFY(!m_history->copy(QStringLiteral("00000000-0000-4000-8000-000000000000")));
        QVERIFY(!m_history->copy(QString()));
        QVERIFY(m_history->message().isEmpty());
        QVERIFY(m_fake->written.isEmpty());
        m_history->setEnabled(false);
        QVERIFY(!m_history->copy(QString()));
    }

    void withoutBackend()
    {
        // Polling is allowed here, so switching on must also cope with the missing backend when it
        // comes to starting the timer.
        ClipboardHistory history(nullptr, true);
        QSignalSpy changed(&history, &ClipboardHistory::changed);
        history.setEnabled(true);
        QVERIFY(history.enabled());
        history.setPaused(true);
        QVERIFY(history.paused());
        history.setPaused(false);
        history.poll();
        QVERIFY(history.entries().isEmpty());
        QVERIFY(!history.copy(QString()));
        QVERIFY(history.message().isEmpty());
        history.setEnabled(false);
        QVERIFY(!history.enabled());
        // One signal each for on, paused, resumed and off; the poll and the refused copy add none.
        QCOMPARE(changed.count(), 4);
    }

    // Whatever happens during a clipboard call wins over that call's late result.
    void lateResultsAreDropped_data()
    {
        QTest::addColumn<FakeClipboard::Call>("call");
        QTest::addColumn<Action>("action");
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<bool>("copied");

        // The points at which something can interrupt the history. The first three lie inside a
        // poll, the last two inside copy(). With five actions for each this makes 25 rows.
        const struct {
            FakeClipboard::Call call;
            const char *name;
        } calls[] = { { FakeClipboard::Count, "count" },
                      { FakeClipboard::Read, "read" },
                      { FakeClipboard::CountAfterRead, "count after the read" },
                      { FakeClipboard::Write, "write" },
                      { FakeClipboard::CountAfterWrite, "count after the write" } };
        // The expected entries assume that "old" was recorded before the interrupted poll.
        // Pausing, for example, keeps "old" and drops "new", while removing the newest takes "old"
        // away and still lets "new" in.
        const struct {
            Action action;
            const char *name;
            QStringList entries; // after a poll of the new text "new"
        } actions[] = { { SwitchOff, "switched off", {} },
                        { Pause, "paused", { "old" } },
                        { Clear, "cleared", {} },
                        { Invalidate, "ended", {} },
                        // Removing an entry is no reason to drop a read.
                        { RemoveNewest, "newest removed", { "new" } } };
        for (const auto &call : calls) {
            const bool isCopy = call.call == FakeClipboard::Write || call.call == FakeClipboard::CountAfterWrite;
            for (const auto &action : actions) {
                const bool kept = action.action == RemoveNewest;
                QStringList entries = action.entries;
                // A copy brings no new text, so only "old" can remain: the filter leaves { "old" }
                // for pausing and nothing for the other stopping actions. Removing the newest
                // takes away "old" itself, hence the empty list.
                if (isCopy) // a copy of "old" with nothing new on the clipboard
                    entries = kept ? QStringList() : action.entries.filter(QStringLiteral("old"));
                // The last column is true only when the entry is removed during a copy: its text
                // is already being written, so the copy still succeeds and reports it.
                QTest::addRow("%s during the %s", action.name, call.name)
                    << call.call << action.action << entries << (isCopy && kept);
            }
        }
    }

    void lateResultsAreDropped()
    {
        QFETCH(FakeClipboard::Call, call);
        QFETCH(Action, action);
        QFETCH(QStringList, entries);
        QFETCH(bool, copied);

        m_history->setEnabled(true);
        copyAndPoll(QStringLiteral("old"));
        bool acted = false;
        QList<FakeClipboard::Call> callsAfter;
        // The action runs once, at the first call of the chosen kind. Later calls are only noted,
        // so the action is not repeated and the list shows what the history still asked for
        // afterwards.
        m_fake->during = [&](FakeClipboard::Call now) {
            if (acted) {
                callsAfter << now;
            } else if (now == call) {
                acted = true;
                apply(*m_history, action);
            }
        };
        if (call == FakeClipboard::Write || call == FakeClipboard::CountAfterWrite) {
            QCOMPARE(m_history->copy(idOf(0)), copied);
            QCOMPARE(m_history->message(), copied ? QStringLiteral("已复制") : QString());
        } else {
            copyAndPoll(QStringLiteral("new"));
        }
        // Guards against a row that passes without testing anything because the chosen call never
        // came.
        QVERIFY(acted);
        // Once stopped, the history asks the clipboard nothing more.
        if (action != RemoveNewest)
            QCOMPARE(callsAfter, QList<FakeClipboard::Call>());
        QCOMPARE(texts(), entries);
        // Clearing drops the pending result but leaves recording on; only switching off and ending
        // turn it off.
        QCOMPARE(m_history->enabled(), action != SwitchOff && action != Invalidate);
        QCOMPARE(m_history->paused(), action == Pause);
    }

    // Another program's text that arrives later: the polls meanwhile neither read again nor move
    // on, and whatever happened meanwhile wins over the late text.
    void lateTextWaitsForItsRead_data()
    {
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<QStringList>("entries");
        // The entries after one more poll. "next" appears only where recording is still on, so the
        // rows for switched off, paused and ended do not gain it.
        QTest::addColumn<QStringList>("afterNextCopy");

        QTest::newRow("nothing") << QString() << QStringList { "late", "old" } << QStringList { "next", "late", "old" };
        // The late text was overtaken and is dropped. The copy that overtook it is not lost: the
        // first poll after the answer finds its count still unexamined and records it.
        QTest::newRow("another copy") << QStringLiteral("copied") << QStringList { "old" }
                                      << QStringList { "copied", "old" };
        QTest::newRow("switched off") << QStringLiteral("off") << QStringList() << QStringList();
        QTest::newRow("paused") << QStringLiteral("pause") << QStringList { "old" } << QStringList { "old" };
        QTest::newRow("cleared") << QStringLiteral("clear") << QStringList() << QStringList { "next" };
        QTest::newRow("ended") << QStringLiteral("end") << QStringList() << QStringList();
    }

    void lateTextWaitsForItsRead()
    {
        QFETCH(QString, meanwhile);
        QFETCH(QStringList, entries);
        QFETCH(QStringList, afterNextCopy);

        m_history->setEnabled(true);
        copyAndPoll(QStringLiteral("old"));
        // From here the fake holds a read back until answer() is called, as a slow program would.
        // The poll returns with its read still open.
        m_fake->answersLater = true;
        copyAndPoll(QStringLiteral("late"));
        QCOMPARE(m_fake->readCalls, 2);
        // Noted before the step below, so neither that step nor the two polls may ask for the
        // change count.
        const int counts = m_fake->countCalls;
        if (meanwhile == QLatin1String("copied"))
            m_fake->copied(QStringLiteral("copied"));
        else if (meanwhile == QLatin1String("off"))
            m_history->setEnabled(false);
        else if (meanwhile == QLatin1String("pause"))
            m_history->setPaused(true);
        else if (meanwhile == QLatin1String("clear"))
            m_history->clear();
        else if (meanwhile == QLatin1String("end"))
            m_history->invalidate();
        m_history->poll();
        m_history->poll();
        QCOMPARE(m_fake->countCalls, counts); // the clipboard is not even asked while the text travels
        QCOMPARE(m_fake->readCalls, 2);

        m_fake->answersLater = false;
        // The answer arrives even if the history was stopped or cleared in the meantime, so it is
        // the history that has to recognise the result as outdated. Later reads answer at once
        // again, because answersLater was reset first.
        QVERIFY(m_fake->answer());
        QCOMPARE(texts(), entries);
        // The next poll examines what changed since the change that was read, and only that.
        if (meanwhile != QLatin1String("copied"))
            m_fake->copied(QStringLiteral("next"));
        // In the "another copy" row nothing further was copied: this poll has to find the change
        // that came during the read.
        m_history->poll();
        QCOMPARE(texts(), afterNextCopy);
    }

    void invalidateIsFinal()
    {
        m_history->setEnabled(true);
        copyAndPoll(QStringLiteral("text"));
        // Saved now, because ending empties the entries and the id is needed to try a copy
        // afterwards.
        const QString id = idOf(0);
        QSignalSpy changed(m_history.get(), &ClipboardHistory::changed);
        m_history->invalidate();
        QCOMPARE(changed.count(), 1);
        QVERIFY(!m_history->live());
        QVERIFY(!m_history->enabled());
        QVERIFY(m_history->entries().isEmpty());

        m_history->setEnabled(true);
        m_history->setPaused(true);
        QVERIFY(!m_history->enabled());
        QVERIFY(!m_history->paused());
        // The property is a second way in, past the direct setter calls above. It may refuse the
        // write or accept it without effect, but "enabled" must stay false.
        QVERIFY(!m_history->setProperty("enabled", true) || !m_history->property("enabled").toBool());
        const int calls = m_fake->countCalls;
        m_fake->copied(QStringLiteral("later"));
        m_history->poll();
        QVERIFY(!m_history->copy(id));
        // Neither the poll nor the copy may reach the clipboard after the end, not even to ask for
        // its count.
        QCOMPARE(m_fake->countCalls, calls);
        QVERIFY(m_fake->written.isEmpty());
        QVERIFY(!m_history->polling());
        // Still the one signal from ending itself; the refused calls after it announce nothing.
        QCOMPARE(changed.count(), 1);
    }

    void signalsOnlyWhenSomethingChanged()
    {
        QSignalSpy changed(m_history.get(), &ClipboardHistory::changed);
        m_history->setEnabled(false);
        m_history->setPaused(true); // not recording: refused
        m_history->remove(QStringLiteral("unknown"));
        QCOMPARE(changed.count(), 0);
        QVERIFY(!m_history->paused());

        m_history->setEnabled(true);
        m_history->setEnabled(true);
        m_history->setPaused(false);
        m_history->poll(); // nothing new
        // Only the first switch-on counts. Switching on again, resuming without a pause and a poll
        // that finds nothing new are all silent.
        QCOMPARE(changed.count(), 1);
        m_history->clear(); // also when already empty
        QCOMPARE(changed.count(), 2);

        copyAndPoll(QStringLiteral("a"));
        copyAndPoll(QStringLiteral("b"));
        // Leaves a message about "a", the older entry. The spy is then cleared, so that only the
        // removal is counted.
        QVERIFY(m_history->copy(idOf(1)));
        changed.clear();
        m_history->remove(idOf(1));
        // The entry and the message disappear in one step, with a single signal for both.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(texts(), QStringList({ "b" }));
        QVERIFY(m_history->message().isEmpty());
    }

    void timerRunsOnlyWhileRecording_data()
    {
        QTest::addColumn<bool>("pollingAllowed");
        QTest::addColumn<QList<Action>>("actions");
        QTest::addColumn<bool>("polling");

        QTest::newRow("off at start") << true << QList<Action> {} << false;
        QTest::newRow("recording") << true << QList<Action> { SwitchOn } << true;
        QTest::newRow("paused") << true << QList<Action> { SwitchOn, Pause } << false;
        QTest::newRow("resumed") << true << QList<Action> { SwitchOn, Pause, Resume } << true;
        QTest::newRow("cleared while recording") << true << QList<Action> { SwitchOn, Clear } << true;
        QTest::newRow("switched off") << true << QList<Action> { SwitchOn, SwitchOff } << false;
        // Switching off also ends the pause, so the timer runs again after switching on without a
        // separate resume.
        QTest::newRow("paused, then switched off and on") << true << QList<Action> { SwitchOn, Pause, SwitchOff, SwitchOn }
                                                           << true;
        QTest::newRow("ended") << true << QList<Action> { SwitchOn, Invalidate } << false;
        QTest::newRow("polling not allowed") << false << QList<Action> { SwitchOn } << false;
    }

    void timerRunsOnlyWhileRecording()
    {
        QFETCH(bool, pollingAllowed);
        QFETCH(QList<Action>, actions);
        QFETCH(bool, polling);

        // init() made a history that may not poll; this one takes its place with the row's
        // setting.
        make(pollingAllowed);
        for (Action action : actions)
            apply(*m_history, action);
        QCOMPARE(m_history->polling(), polling);
    }

    // The one wait on the real timer: a copy is picked up by itself, with no call from the test.
    void timerPolls()
    {
        make(true);
        m_history->setEnabled(true);
        m_fake->copied(QStringLiteral("by the timer"));
        // The limit is far above the 800 ms period to allow for a busy machine. The wait ends as
        // soon as the text shows up, so it normally costs about one period.
        QTRY_COMPARE_WITH_TIMEOUT(texts(), QStringList({ "by the timer" }), 20000);
    }
};

// The fake clipboard needs no display, so a QCoreApplication is enough; it still supplies the
// event handling that the timer test depends on.
QTEST_GUILESS_MAIN(ClipboardHistoryTest)
#include "tst_clipboard_history.moc"
