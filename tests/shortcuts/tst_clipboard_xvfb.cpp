// The clipboard history over the real backend on an X server, with other programs copying:
// xclip for plain text, URI lists and the middle-click selection, a small Qt program that owns a
// password-marked text, and xsel and a small xcb owner that send their texts in pieces. The history runs on
// its own 800 ms timer throughout. Then a 64 MiB copy while a pet plays in this process, which
// other programs can still paste, a backend that goes while it lets go of a transfer, and last
// owners that answer late or never, read again and again, and what a paste reads.
#include "ClipboardBackend.h"
#include "ClipboardHistory.h"
#include "PetPackFixture.h"
#include "PetPlaybackController.h"
#include "HangLimits.h"
#include "SharedFrameStore.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#include <csignal>
#include <filesystem>

namespace {

// The process's threads.
qsizetype threads()
{
    const std::filesystem::directory_iterator tasks("/proc/self/task");
    return std::distance(begin(tasks), end(tasks));
}

// The process's open sockets, its X connections among them. Not every open file: a thread's event
// dispatcher opens one of its own whenever the thread gets to it.
qsizetype sockets()
{
    qsizetype count = 0;
    for (const auto &file : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        count += std::filesystem::read_symlink(file.path(), error).native().starts_with("socket:") ? 1 : 0;
    }
    return count;
}

// A file holding the bytes, for an owner to read.
bool fill(QTemporaryFile &file, const QByteArray &bytes)
{
    return file.open() && file.write(bytes) == bytes.size() && file.flush();
}

// Passes every call through and keeps what each read gave, whether it came at once or later.
class WatchedClipboard final : public ClipboardBackend {
public:
    explicit WatchedClipboard(std::unique_ptr<ClipboardBackend> real)
        : m_real(std::move(real))
    {
    }

    int countCalls = 0;
    QList<ClipboardRead> reads;

    std::optional<qint64> changeCount() override
    {
        ++countCalls;
        return m_real->changeCount();
    }
    ClipboardRead readText(qint64 expected, int maximumLength) override
    {
        reads << m_real->readText(expected, maximumLength);
        return reads.last();
    }
    void readTextAsync(qint64 expected, int maximumLength, std::function<void(ClipboardRead)> done) override
    {
        m_real->readTextAsync(expected, maximumLength, [this, done = std::move(done)](ClipboardRead read) {
            reads << read;
            done(std::move(read));
        });
    }
    bool writeText(const QString &text) override { return m_real->writeText(text); }

private:
    std::unique_ptr<ClipboardBackend> m_real;
};

} // namespace

class ClipboardXvfbTest : public QObject {
    Q_OBJECT

private:
    WatchedClipboard *m_watch = nullptr; // owned by the history
    std::unique_ptr<ClipboardHistory> m_history;
    std::unique_ptr<ClipboardBackend> m_probe; // sees every change, independently of the history
    std::vector<std::unique_ptr<QProcess>> m_owners;
    int m_selectionChanges = 0; // of the middle-click selection, as Qt reports them

    // Another program takes the clipboard (or the selection) with the text, and stays until
    // someone else takes it; returns once this process has heard of the change.
    void copyElsewhere(const QByteArray &text, const QStringList &extra = {}, bool clipboard = true)
    {
        const qint64 before = *m_probe->changeCount();
        const int selections = m_selectionChanges;
        auto process = std::make_unique<QProcess>();
        process->start(QStringLiteral("xclip"),
                       QStringList { QStringLiteral("-quiet"), QStringLiteral("-selection"),
                                     clipboard ? QStringLiteral("clipboard") : QStringLiteral("primary") }
                           + extra);
        QVERIFY(process->waitForStarted());
        process->write(text);
        process->closeWriteChannel();
        m_owners.push_back(std::move(process));
        if (clipboard)
            QTRY_VERIFY_WITH_TIMEOUT(*m_probe->changeCount() > before, 20000);
        else
            QTRY_VERIFY_WITH_TIMEOUT(m_selectionChanges > selections, 20000);
    }

    // The program, its input from that file when one is named, kept until the test case ends.
    QProcess &startOwner(const QString &program, const QStringList &arguments, const QString &input = {})
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        if (!input.isEmpty())
            process->setStandardInputFile(input);
        process->start(program, arguments);
        m_owners.push_back(std::move(process));
        return *m_owners.back();
    }

    // Two full poll periods go by.
    void letTwoPollsRun()
    {
        const int calls = m_watch->countCalls;
        QTRY_VERIFY_WITH_TIMEOUT(m_watch->countCalls >= calls + 2, 20000);
    }

    QStringList texts() const
    {
        QStringList result;
        for (const QVariant &entry : m_history->entries())
            result << entry.toMap().value(QStringLiteral("text")).toString();
        return result;
    }

    // What another program pastes, into that file when one is named. This process may own the
    // clipboard: it keeps answering while xclip asks.
    static QByteArray clipboardAsXclipSeesIt(const QString &into = {})
    {
        QProcess xclip;
        if (!into.isEmpty())
            xclip.setStandardOutputFile(into);
        xclip.start(QStringLiteral("xclip"), { QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard") });
        if (!QTest::qWaitFor([&] { return xclip.state() == QProcess::NotRunning; }, TestSupport::kHelperLimitMs)) {
            xclip.kill();
            xclip.waitForFinished();
            return "(xclip did not finish)";
        }
        return xclip.readAllStandardOutput();
    }

    // The two files hold the same bytes; compared by another program, so that the pet's frames
    // keep coming meanwhile.
    static bool sameBytes(const QString &a, const QString &b)
    {
        QProcess cmp;
        cmp.start(QStringLiteral("cmp"), { QStringLiteral("-s"), a, b });
        return QTest::qWaitFor([&] { return cmp.state() == QProcess::NotRunning; }, TestSupport::kHelperLimitMs)
            && cmp.exitStatus() == QProcess::NormalExit && cmp.exitCode() == 0;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(QGuiApplication::platformName() == QLatin1String("xcb"), "runs on an X server, on xcb");
        QVERIFY(!QStandardPaths::findExecutable(QStringLiteral("xclip")).isEmpty());
        connect(QGuiApplication::clipboard(), &QClipboard::selectionChanged, this, [this] { ++m_selectionChanges; });
        m_probe = makeClipboardBackend();
        auto watch = std::make_unique<WatchedClipboard>(makeClipboardBackend());
        m_watch = watch.get();
        m_history = std::make_unique<ClipboardHistory>(std::move(watch), true);
    }

    void cleanupTestCase()
    {
        m_history.reset();
        for (auto &process : m_owners) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished();
            }
        }
    }

    void textPresentAtSwitchOnIsNotRecorded()
    {
        copyElsewhere("on the clipboard before");
        m_history->setEnabled(true);
        QVERIFY(m_history->polling());
        letTwoPollsRun();
        QVERIFY(m_watch->reads.isEmpty()); // an unchanged clipboard is never even asked
        QVERIFY(m_history->entries().isEmpty());
    }

    // Recorded by the polls that follow the change: within two seconds where timers keep time.
    void newTextIsRecordedWithinTwoPolls()
    {
        copyElsewhere("hello 世界");
        letTwoPollsRun();
        QCOMPARE(texts(), QStringList { QStringLiteral("hello 世界") });
    }

    void notRecorded_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QStringList>("xclipArguments");
        QTest::addColumn<int>("status");

        QTest::newRow("16001 units") << QByteArray(16001, 'x') << QStringList() << int(ClipboardRead::NotRead);
        QTest::newRow("only white space") << QByteArray("  \n") << QStringList() << int(ClipboardRead::Read);
        QTest::newRow("a URI list") << QByteArray("file:///etc/hostname\r\n")
                                    << QStringList { QStringLiteral("-t"), QStringLiteral("text/uri-list") }
                                    << int(ClipboardRead::Skipped);
    }

    void notRecorded()
    {
        QFETCH(QByteArray, text);
        QFETCH(QStringList, xclipArguments);
        QFETCH(int, status);

        const QVariantList before = m_history->entries();
        const qsizetype reads = m_watch->reads.size();
        copyElsewhere(text, xclipArguments);
        QTRY_COMPARE_WITH_TIMEOUT(m_watch->reads.size(), reads + 1, 20000);
        QCOMPARE(m_watch->reads.last().status, status);
        letTwoPollsRun();
        QCOMPARE(m_watch->reads.size(), reads + 1); // that change is not looked at again
        QCOMPARE(m_history->entries(), before);
    }

    void middleClickSelectionIsNotWatched()
    {
        const QVariantList before = m_history->entries();
        const qsizetype reads = m_watch->reads.size();
        copyElsewhere("selected with the mouse", {}, false);
        letTwoPollsRun();
        QCOMPARE(m_watch->reads.size(), reads);
        QCOMPARE(m_history->entries(), before);
    }

    void passwordMarkedTextIsNotRecorded()
    {
        const QVariantList before = m_history->entries();
        const qsizetype reads = m_watch->reads.size();
        auto owner = std::make_unique<QProcess>();
        owner->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        owner->start(QStringLiteral(QT_OWNER), { QStringLiteral("--password-hint"), QStringLiteral("hunter2 is my password") });
        QVERIFY(owner->waitForStarted());
        QByteArray said;
        QTRY_VERIFY_WITH_TIMEOUT((said += owner->readAllStandardOutput()).contains("owned"), 20000);
        m_owners.push_back(std::move(owner));
        QTRY_COMPARE_WITH_TIMEOUT(m_watch->reads.size(), reads + 1, 20000);
        QCOMPARE(m_watch->reads.last().status, int(ClipboardRead::Skipped));
        QCOMPARE(m_history->entries(), before);
    }

    void copyBackReachesOtherPrograms()
    {
        copyElsewhere("second");
        QTRY_COMPARE_WITH_TIMEOUT(texts(), QStringList({ "second", "hello 世界" }), 20000);
        const QVariantList before = m_history->entries();
        const qsizetype reads = m_watch->reads.size();

        QVERIFY(m_history->copy(before.last().toMap().value(QStringLiteral("id")).toString()));
        QCOMPARE(m_history->message(), QStringLiteral("已复制"));
        QCOMPARE(QString::fromUtf8(clipboardAsXclipSeesIt()), QStringLiteral("hello 世界"));
        letTwoPollsRun();
        QCOMPARE(m_history->entries(), before);
        QCOMPARE(m_watch->reads.size(), reads);
    }

    // Owners that send a text within the limit in pieces: ours behind a notice without a size, as
    // xclip does for a long text, and xsel. The text is recorded whole, and other programs can
    // paste it next. Like xsel, ours still addresses the reader's window after the transfer: a
    // window gone by then is an X error that ends xsel, and what it copied with it.
    void textInPiecesIsRecordedWhole_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments"); // the text's file last, or on standard input
        QTest::addColumn<bool>("fileAsArgument");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("ownerSays");

        QTest::newRow("a notice without a size")
            << QStringLiteral(X11_OWNER) << QStringList { "--incr", "--announce", "none", "--look-after", "500", "UTF8_STRING=" }
            << true << QByteArray("世").repeated(ClipboardHistory::MaximumTextLength) << QStringLiteral("requestor kept");
        QTest::newRow("xsel") << QStringLiteral("xsel") << QStringList { "--clipboard", "--input", "--nodetach" } << false
                              << QByteArray("in pieces, 世界 ").repeated(800) << QString();
    }

    void textInPiecesIsRecordedWhole()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(bool, fileAsArgument);
        QFETCH(QByteArray, text);
        QFETCH(QString, ownerSays);

        QTemporaryFile file;
        QVERIFY(file.open());
        QCOMPARE(file.write(text), text.size());
        QVERIFY(file.flush());
        const qint64 before = *m_probe->changeCount();
        auto owner = std::make_unique<QProcess>();
        owner->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        if (fileAsArgument)
            arguments.last() += file.fileName();
        else
            owner->setStandardInputFile(file.fileName());
        owner->start(program, arguments);
        QVERIFY(owner->waitForStarted());
        QProcess &started = *owner;
        m_owners.push_back(std::move(owner));
        QTRY_VERIFY_WITH_TIMEOUT(*m_probe->changeCount() > before, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(texts().value(0), QString::fromUtf8(text), 20000);
        if (!ownerSays.isEmpty()) {
            QByteArray said;
            QTRY_VERIFY_WITH_TIMEOUT((said += started.readAllStandardOutput()).contains("requestor "), 20000);
            QVERIFY2(said.contains(ownerSays.toUtf8()), said.constData());
        }
        QCOMPARE(clipboardAsXclipSeesIt(), text);
    }

    // Another program copies a text far over the limit while the pet plays: the pet's frames keep
    // coming, the text is not recorded, other programs still paste all of it, and the next short
    // text is recorded, as always.
    void hugeTextNeitherStallsThePetNorIsRecorded()
    {
        PetTest::PetPackFixture pack;
        pack.addClip(PetTest::clipSpec(QStringLiteral("idle"), 4, 20, true, 4)); // a frame every 50 ms
        PetPlayback::SharedFrameStore store(pack.reader(), QStringLiteral("fixture"), nullptr, 80 << 20);
        PetPlayback::PetPlaybackController pet(&store, pack.catalog(), QStringLiteral("pet"));
        QElapsedTimer clock;
        clock.start();
        QList<qint64> frames;
        connect(&pet, &PetPlayback::PetPlaybackController::frameChanged, this, [&] { frames << clock.elapsed(); });
        QVERIFY(pet.playAction(QStringLiteral("idle")));
        QTRY_VERIFY2_WITH_TIMEOUT(frames.size() >= 3, qPrintable(pet.status() + pet.error()), 20000);
        // The clipboard passes from the owner of the case before to a short text first: that
        // owner may still end whenever it likes (xsel, at an X error of its own) and, owning the
        // clipboard then, would make a change of its own below.
        copyElsewhere("before the huge text");
        QTRY_COMPARE_WITH_TIMEOUT(texts().value(0), QStringLiteral("before the huge text"), 20000);

        const QVariantList before = m_history->entries();
        const qsizetype reads = m_watch->reads.size();
        // xclip reads it from a file: the test itself holds no 64 MiB that it would have to
        // copy into a pipe or through a fork.
        QTemporaryFile huge;
        QVERIFY(huge.open());
        const QByteArray mebibyte(1 << 20, 'x');
        for (int i = 0; i < 64; ++i)
            QCOMPARE(huge.write(mebibyte), mebibyte.size());
        QVERIFY(huge.flush());
        const qint64 copied = clock.elapsed();
        copyElsewhere({}, { huge.fileName() });
        QTRY_COMPARE_WITH_TIMEOUT(m_watch->reads.size(), reads + 1, 60000);
        QCOMPARE(m_watch->reads.last().status, int(ClipboardRead::NotRead));
        QCOMPARE(m_history->entries(), before);
        // xclip serves one program at a time: another pastes once xclip says the history's
        // transfer, let go of after the read, has ended.
        QByteArray said;
        QProcess &xclip = *m_owners.back();
        QTRY_VERIFY_WITH_TIMEOUT((said += xclip.readAllStandardError()).contains("request number 2"), 60000);
        QTemporaryFile pasted;
        QVERIFY(pasted.open());
        clipboardAsXclipSeesIt(pasted.fileName());
        QCOMPARE(QFileInfo(pasted.fileName()).size(), huge.size());
        QVERIFY(sameBytes(pasted.fileName(), huge.fileName()));
        copyElsewhere("after the huge one");
        QTRY_COMPARE_WITH_TIMEOUT(texts().value(0), QStringLiteral("after the huge one"), 20000);
        QCOMPARE(m_history->entries().mid(1), before);

        // The pet's own progress, from the copy until the short text was recorded.
        qint64 previous = copied;
        qint64 longest = 0;
        for (const qint64 at : std::as_const(frames)) {
            if (at > copied) {
                longest = qMax(longest, at - previous);
                previous = at;
            }
        }
        longest = qMax(longest, clock.elapsed() - previous);
        QVERIFY2(longest <= 2000, qPrintable(QStringLiteral("the pet showed no frame for %1 ms").arg(longest)));
    }

    // At quit a transfer still being let go of gets a moment, never its owner's hang bound: the
    // backend goes within that moment, and an owner that stopped halfway, or never answered, is
    // left as it is. A read cancelled while the owner's answer is on its way still lets go of that
    // answer, if it comes within the moment, so that the owner is not left waiting on a window gone.
    void quitDoesNotWaitOnAStalledOwner_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<bool>("answerOnItsWay");

        QTest::newRow("an owner stalled halfway") << QStringList{"--incr", "--stall"} << false;
        QTest::newRow("an owner that never answers") << QStringList{"--silent"} << false;
        QTest::newRow("an answer on its way")
            << QStringList{"--incr", "--announce", "none", "--chunk", "524288", "--late", "1000"} << true;
    }

    void quitDoesNotWaitOnAStalledOwner()
    {
        QFETCH(QStringList, options);
        QFETCH(bool, answerOnItsWay);

        QTemporaryFile file;
        QVERIFY(file.open());
        QVERIFY(file.write(QByteArray(512 * 1024, 'x')) > 0);
        QVERIFY(file.flush());
        const qint64 before = *m_probe->changeCount();
        auto owner = std::make_unique<QProcess>();
        owner->start(QStringLiteral(X11_OWNER), options << "UTF8_STRING=" + file.fileName());
        QVERIFY(owner->waitForStarted());
        QProcess &stalled = *owner;
        m_owners.push_back(std::move(owner));
        QTRY_VERIFY_WITH_TIMEOUT(*m_probe->changeCount() > before, 20000);

        std::unique_ptr<ClipboardBackend> backend = makeClipboardBackend();
        std::optional<ClipboardRead> read;
        backend->readTextAsync(*backend->changeCount(), ClipboardHistory::MaximumTextLength,
                               [&](ClipboardRead answer) { read = std::move(answer); });
        QByteArray said;
        if (answerOnItsWay) {
            QVERIFY(QTest::qWaitFor([&] { return (said += stalled.readAllStandardOutput()).contains("late\n"); },
                                    TestSupport::kHelperLimitMs));
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(read.has_value(), 20000);
            QCOMPARE_NE(read->status, int(ClipboardRead::Read));
        }
        QElapsedTimer quitting;
        quitting.start();
        backend.reset();
        // Far below the owner's hang bound, which is what a quit must never wait for.
        QVERIFY2(quitting.elapsed() < ClipboardBackend::QuitWaitMs + 3000, qPrintable(QString::number(quitting.elapsed())));
        if (answerOnItsWay) {
            QVERIFY2(QTest::qWaitFor([&] { return (said += stalled.readAllStandardOutput()).contains("chunk 0\n"); },
                                     TestSupport::kHelperLimitMs),
                     said.constData());
        }
        QCOMPARE(stalled.state(), QProcess::Running);
        stalled.kill();
        stalled.waitForFinished();
    }

    // An owner that never answers, read again and again (the history reads once a change, but
    // pastes may come one after another): it is asked once, every read after the first fails at
    // once without asking it, a paste's too, and fifty reads leave the process holding no more
    // threads or connections than two did.
    void ownerThatNeverAnswersIsAskedOnce()
    {
        m_history->setPaused(true); // only this backend asks
        QTemporaryFile file;
        QVERIFY(fill(file, "never sent"));
        QProcess &owner = startOwner(QStringLiteral(X11_OWNER), {"--silent", "UTF8_STRING=" + file.fileName()});
        QByteArray said;
        const auto asked = [&] {
            QCoreApplication::processEvents();
            said += owner.readAllStandardOutput();
            return said.count("asked\n");
        };
        QVERIFY(QTest::qWaitFor(
            [&] {
                asked();
                return said.contains("owned\n");
            },
            TestSupport::kHelperLimitMs));

        std::unique_ptr<ClipboardBackend> backend = makeClipboardBackend();
        // At the count of the moment: this process may hear of the change (or the case before's)
        // only now.
        const auto read = [&] { return backend->readText(*backend->changeCount(), ClipboardHistory::MaximumTextLength); };
        QCOMPARE_NE(read().status, int(ClipboardRead::Read));
        QVERIFY(QTest::qWaitFor([&] { return asked() == 1; }, TestSupport::kHelperLimitMs));
        QCOMPARE_NE(read().status, int(ClipboardRead::Read));
        const qsizetype threadsHeld = threads();
        const qsizetype socketsHeld = sockets();
        // A read that asks again waits the owner's time out: the reads stop at the first.
        for (int reads = 3; reads <= 50 && asked() == 1; ++reads)
            QCOMPARE_NE(read().status, int(ClipboardRead::Read));
        QCOMPARE(threads(), threadsHeld);
        QCOMPARE(sockets(), socketsHeld);
        // A paste the user asks for meanwhile gets nothing, and asks it nothing either.
        std::optional<QString> pasted;
        backend->readPasteAsync(QClipboard::Clipboard, [&](QString text) { pasted = std::move(text); });
        QTRY_VERIFY_WITH_TIMEOUT(pasted.has_value(), 20000);
        QCOMPARE(*pasted, QString());
        // The owner tells of every request in order, all of them before it lost the clipboard.
        copyElsewhere("after the owner that never answers");
        QVERIFY(QTest::qWaitFor([&] {
            asked();
            return said.contains("cleared\n");
        }, TestSupport::kHelperLimitMs));
        QCOMPARE(asked(), 1);
    }

    // xsel, stopped while it is read (a hung program), answers only after the hang bound and after
    // a read that would end the reader it owes its answer (each read lets the readers done with
    // before it go): that reader is still there and takes the answer off. So xsel, which an X error
    // such as a window gone ends, goes on serving: pasted whole, and read again.
    void ownerAnsweringAfterTheHangBoundIsServed()
    {
        constexpr int kHangMs = 1000;
        m_history->setPaused(true); // only this backend asks
        const QByteArray text("answered late, 世界");
        QTemporaryFile file;
        QVERIFY(fill(file, text));
        QProcess &xsel = startOwner(QStringLiteral("xsel"), {"--clipboard", "--input", "--nodetach"}, file.fileName());
        QTRY_COMPARE_WITH_TIMEOUT(clipboardAsXclipSeesIt(), text, 20000);

        std::unique_ptr<ClipboardBackend> backend = makeClipboardBackend(kHangMs);
        // At the count of the moment: this process may hear of the change only now.
        const auto read = [&] { return backend->readText(*backend->changeCount(), ClipboardHistory::MaximumTextLength); };
        QCOMPARE(::kill(pid_t(xsel.processId()), SIGSTOP), 0);
        QCOMPARE_NE(read().status, int(ClipboardRead::Read));
        // Nothing to wait for but the time past the bound, as a program hung that long makes one.
        QTest::qWait(3 * kHangMs);
        QCOMPARE_NE(read().status, int(ClipboardRead::Read));
        QCOMPARE(::kill(pid_t(xsel.processId()), SIGCONT), 0);

        QCOMPARE(clipboardAsXclipSeesIt(), text);
        QTRY_COMPARE_WITH_TIMEOUT(read().text, QString::fromUtf8(text), 20000);
        QCOMPARE(xsel.state(), QProcess::Running);
    }

    // A paste's read: another program's clipboard or middle-click selection comes from a worker,
    // this process's own at once, and an owner that answers later than the paste's deadline
    // gives it nothing, however soon after.
    void pasteReads_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("owner");
        QTest::addColumn<bool>("pasted");

        QTest::newRow("another program's clipboard") << int(QClipboard::Clipboard) << "xclip" << true;
        QTest::newRow("another program's selection") << int(QClipboard::Selection) << "xclip" << true;
        QTest::newRow("this process's selection") << int(QClipboard::Selection) << "this process" << true;
        QTest::newRow("an answer after the deadline") << int(QClipboard::Clipboard) << "late" << false;
    }

    void pasteReads()
    {
        QFETCH(int, mode);
        QFETCH(QString, owner);
        QFETCH(bool, pasted);

        // Only the paste asks the owners: the late one is late for the first request only.
        m_history->setEnabled(false);
        const QString text = QStringLiteral("粘贴 ") + QString::fromLatin1(QTest::currentDataTag());
        if (owner == QLatin1String("xclip")) {
            copyElsewhere(text.toUtf8(), {}, mode == QClipboard::Clipboard);
            // The change heard may be an earlier owner's end: xclip answers once it owns.
            QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::clipboard()->text(QClipboard::Mode(mode)), text, 20000);
        } else if (owner == QLatin1String("this process")) {
            QGuiApplication::clipboard()->setText(text, QClipboard::Selection);
        } else {
            QTemporaryFile file;
            QVERIFY(fill(file, text.toUtf8()));
            QProcess &late = startOwner(QStringLiteral(X11_OWNER), {QStringLiteral("--late"),
                                                                    QString::number(ClipboardBackend::PasteDeadlineMs + 1000),
                                                                    "UTF8_STRING=" + file.fileName()});
            QByteArray said;
            QTRY_VERIFY_WITH_TIMEOUT((said += late.readAllStandardOutput()).contains("owned\n"), 20000);
        }
        if (QTest::currentTestFailed())
            return;

        const std::unique_ptr<ClipboardBackend> backend = makeClipboardBackend();
        std::optional<QString> read;
        backend->readPasteAsync(QClipboard::Mode(mode), [&](QString answer) { read = std::move(answer); });
        QCOMPARE(read.has_value(), owner == QLatin1String("this process"));
        QTRY_VERIFY_WITH_TIMEOUT(read.has_value(), 20000);
        QCOMPARE(*read, pasted ? text : QString());
    }
};

QTEST_MAIN(ClipboardXvfbTest)
#include "tst_clipboard_xvfb.moc"
