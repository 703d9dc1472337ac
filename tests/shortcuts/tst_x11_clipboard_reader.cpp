// The X11 clipboard reader against owners that offer chosen targets, whole or incrementally: it
// names the formats and gives the text exactly as Qt's own clipboard does, and it asks for a
// text's size before taking any of it, so a text over the limit never travels to this process.
// An incremental transfer it gives up on is let go of until its owner ends it, however slowly and
// whoever copies meanwhile, so the owner goes on serving others; only an owner that can send no
// more ends it sooner. An answer it stopped waiting for is waited for as long as its owner lives.
#include "HangLimits.h"
#include "X11ClipboardReader.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <thread>

using Offers = QList<QPair<QString, QByteArray>>;

namespace {

const QByteArray kDisplay = qgetenv("DISPLAY");

// Text of UTF-8 characters of so many bytes each, repeated.
QByteArray repeated(const char *character, int times)
{
    return QByteArray(character).repeated(times);
}

// A read on a thread of its own, as the application runs it, then the letting go of what it gave
// up on. Abandoned when it goes, so that a failed check does not wait on the owner.
class Reading {
public:
    explicit Reading(int ownerHangMs = X11ClipboardReader::OwnerHangMs, const std::atomic<bool> *cancelled = nullptr)
        : m_thread([this, ownerHangMs, cancelled] {
            X11ClipboardReader reader(kDisplay, cancelled, ownerHangMs);
            status = reader.text(16000).status;
            held = reader.holdsTransfer();
            read = true;
            QElapsedTimer lettingGo;
            lettingGo.start();
            reader.letGo(&m_abandoned);
            letGoMs = lettingGo.elapsed();
            done = true;
        })
    {
    }
    ~Reading()
    {
        m_abandoned = true;
        m_thread.join();
    }

    std::atomic<X11ClipboardReader::Text::Status> status{X11ClipboardReader::Text::Read};
    std::atomic<bool> held{false}; // the read left something to let go of
    std::atomic<bool> read{false}; // the read has returned
    std::atomic<qint64> letGoMs{-1}; // how long the letting go took, once done
    std::atomic<bool> done{false};

private:
    std::atomic<bool> m_abandoned{false};
    std::thread m_thread; // last: starts once the rest is there
};

} // namespace

class X11ClipboardReaderTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_files;
    std::unique_ptr<QProcess> m_owner;
    QStringList m_said;
    int m_changes = 0;

    // The owner program takes the clipboard with these offers; returns once Qt has heard of it.
    void own(const Offers &offers, const QStringList &options = {})
    {
        QStringList arguments = options;
        for (const auto &[target, bytes] : offers) {
            const QString path = m_files.filePath(QString::number(arguments.size()));
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(bytes), bytes.size());
            arguments << target + QLatin1Char('=') + path;
        }
        const int changes = m_changes;
        m_owner = std::make_unique<QProcess>();
        m_owner->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_owner->start(QStringLiteral(X11_OWNER), arguments);
        QVERIFY(m_owner->waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(said().contains(QStringLiteral("owned")), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(m_changes > changes, 20000);
    }

    // Every line the owner printed so far. Only whole lines: the rest waits for its end.
    QStringList said()
    {
        if (m_owner) {
            while (m_owner->canReadLine())
                m_said << QString::fromUtf8(m_owner->readLine()).trimmed();
        }
        return m_said;
    }

    // Waits until the owner has said that line; fails at the limit.
    bool waitForSaying(const QString &line)
    {
        return QTest::qWaitFor([&] { return said().contains(line); }, TestSupport::kHelperLimitMs);
    }

    bool ownerEnds()
    {
        return QTest::qWaitFor([&] { return m_owner->state() == QProcess::NotRunning; }, TestSupport::kHelperLimitMs);
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(QGuiApplication::platformName() == QLatin1String("xcb"), "runs on an X server, on xcb");
        QVERIFY(m_files.isValid());
        connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this, [this] { ++m_changes; });
    }

    void cleanup()
    {
        if (m_owner) {
            m_owner->kill();
            m_owner->waitForFinished();
            m_owner.reset();
        }
        m_said.clear();
    }

    void formatsAndTextAsQtGivesThem_data()
    {
        QTest::addColumn<Offers>("offers");
        QTest::addColumn<QStringList>("options");

        const QStringList whole;
        QTest::newRow("UTF-8") << Offers{{"UTF8_STRING", "hello 世界"}} << whole;
        QTest::newRow("UTF-8 ending in NUL") << Offers{{"UTF8_STRING", QByteArray("hello\0", 6)}} << whole;
        QTest::newRow("UTF-8 with a NUL inside") << Offers{{"UTF8_STRING", QByteArray("a\0b", 3)}} << whole;
        QTest::newRow("broken UTF-8") << Offers{{"UTF8_STRING", "bad \xff\xfe \xe2\x82 x"}} << whole;
        QTest::newRow("Latin-1 STRING") << Offers{{"STRING", QByteArray("caf\xe9\0", 5)}} << whole;
        QTest::newRow("TEXT") << Offers{{"TEXT", "caf\xe9"}} << whole;
        QTest::newRow("a target named text/plain") << Offers{{"text/plain", QByteArray("plain\0", 6)}} << whole;
        QTest::newRow("UTF-8 before STRING") << Offers{{"STRING", "latin"}, {"UTF8_STRING", "utf-8 ü"}} << whole;
        QTest::newRow("the charset target first")
            << Offers{{"UTF8_STRING", "from UTF8_STRING"}, {"text/plain;charset=utf-8", QByteArray("from charset\0", 13)}}
            << whole;
        QTest::newRow("an empty charset target")
            << Offers{{"text/plain;charset=utf-8", ""}, {"UTF8_STRING", "from UTF8_STRING"}} << whole;
        QTest::newRow("only the charset target") << Offers{{"text/plain;charset=utf-8", "charset"}} << whole;
        QTest::newRow("a password manager's mark")
            << Offers{{"UTF8_STRING", "hunter2"}, {"x-kde-passwordManagerHint", "secret"}} << whole;
        QTest::newRow("a Mozilla URL") << Offers{{"text/x-moz-url", "https://example.com"}, {"UTF8_STRING", "url"}}
                                       << whole;
        QTest::newRow("no text") << Offers{{"image/png", "\x89PNG"}} << whole;
        QTest::newRow("16000 units") << Offers{{"UTF8_STRING", repeated("世", 16000)}} << whole;
        QTest::newRow("incrementally, in pieces of 3 bytes")
            << Offers{{"UTF8_STRING", "hello 世界, piece by piece"}}
            << QStringList{QStringLiteral("--incr"), QStringLiteral("--chunk"), QStringLiteral("3")};
        QTest::newRow("incrementally, announcing nothing")
            << Offers{{"UTF8_STRING", repeated("é", 16000)}}
            << QStringList{QStringLiteral("--incr"), QStringLiteral("--announce"), QStringLiteral("0"),
                           QStringLiteral("--chunk"), QStringLiteral("1000")};
        QTest::newRow("incrementally, a notice without a number")
            << Offers{{"UTF8_STRING", repeated("世", 16000)}}
            << QStringList{QStringLiteral("--incr"), QStringLiteral("--announce"), QStringLiteral("none")};
    }

    void formatsAndTextAsQtGivesThem()
    {
        QFETCH(Offers, offers);
        QFETCH(QStringList, options);

        own(offers, options);
        X11ClipboardReader reader(kDisplay);
        const QStringList formats = reader.formats();
        const X11ClipboardReader::Text text = reader.text(16000);

        const QMimeData *qt = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
        QVERIFY(qt);
        // Beside an image target Qt lists its own internal image format, which names no target.
        QStringList expected = qt->formats();
        expected.removeAll(QStringLiteral("application/x-qt-image"));
        QCOMPARE(formats, expected);
        if (qt->hasText()) {
            QCOMPARE(text.status, X11ClipboardReader::Text::Read);
            QCOMPARE(text.text, qt->text());
        } else {
            QVERIFY(!formats.contains(QStringLiteral("text/plain")));
        }
    }

    // A text over the limit: at most the limit travels, and an incremental transfer is carried to
    // its end all the same (its pieces deleted unread), so the owner gives the whole text to the
    // next program that asks.
    void sizeIsAskedBeforeTheText_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("status");
        QTest::addColumn<qint64>("mostTransferred");

        // TARGETS (two atoms) and an INCR notice are all that may come before the text.
        constexpr qint64 kAsking = 8 + 4;
        const QByteArray large(512 * 1024, 'x');
        const QStringList incr{QStringLiteral("--incr"), QStringLiteral("--chunk"), QStringLiteral("4096")};
        QTest::newRow("in one property, over the limit")
            << large << QStringList() << int(X11ClipboardReader::Text::TooLong) << kAsking;
        QTest::newRow("16001 three-byte characters")
            << repeated("世", 16001) << QStringList() << int(X11ClipboardReader::Text::TooLong) << kAsking;
        QTest::newRow("16000 three-byte characters")
            << repeated("世", 16000) << QStringList() << int(X11ClipboardReader::Text::Read) << kAsking + 48000;
        QTest::newRow("incrementally, announced over the limit")
            << large << incr << int(X11ClipboardReader::Text::TooLong) << kAsking;
        // The size is only known by taking it: taken until the limit, and no further.
        QTest::newRow("incrementally, announcing nothing")
            << large << incr + QStringList{QStringLiteral("--announce"), QStringLiteral("0")}
            << int(X11ClipboardReader::Text::TooLong) << kAsking + 48001;
        QTest::newRow("incrementally, a notice without a number")
            << large << incr + QStringList{QStringLiteral("--announce"), QStringLiteral("none")}
            << int(X11ClipboardReader::Text::TooLong) << kAsking + 48001;
        QTest::newRow("incrementally in one piece larger than the limit")
            << large << QStringList{QStringLiteral("--incr"), QStringLiteral("--announce"), QStringLiteral("none"),
                                    QStringLiteral("--chunk"), QString::number(256 * 1024)}
            << int(X11ClipboardReader::Text::TooLong) << kAsking;
        QTest::newRow("incrementally, 16000 three-byte characters without a number")
            << repeated("世", 16000) << incr + QStringList{QStringLiteral("--announce"), QStringLiteral("none")}
            << int(X11ClipboardReader::Text::Read) << kAsking + 48000;
    }

    void sizeIsAskedBeforeTheText()
    {
        QFETCH(QByteArray, text);
        QFETCH(QStringList, options);
        QFETCH(int, status);
        QFETCH(qint64, mostTransferred);

        own({{QStringLiteral("UTF8_STRING"), text}}, options);
        X11ClipboardReader reader(kDisplay);
        QCOMPARE(reader.formats(), QStringList({"TARGETS", "text/plain"}));
        const X11ClipboardReader::Text read = reader.text(16000);
        QCOMPARE(int(read.status), status);
        if (read.status == X11ClipboardReader::Text::Read)
            QCOMPARE(read.text, QString::fromUtf8(text));
        const bool incremental = options.contains(QStringLiteral("--incr"));
        QCOMPARE(reader.holdsTransfer(), incremental && read.status != X11ClipboardReader::Text::Read);
        reader.letGo();
        QVERIFY2(reader.transferred() <= mostTransferred, qPrintable(QString::number(reader.transferred())));
        if (incremental)
            QTRY_VERIFY2_WITH_TIMEOUT(said().contains(QStringLiteral("chunk 0")), qPrintable(said().join(QLatin1Char(' '))),
                                      20000);

        X11ClipboardReader next(kDisplay);
        const X11ClipboardReader::Text whole = next.text(text.size());
        QCOMPARE(whole.status, X11ClipboardReader::Text::Read);
        QCOMPARE(whole.text, QString::fromUtf8(text));
    }

    // Owners that send slowly: a transfer given up on is let go of to its end, after another
    // program has copied (the old owner, like xclip, finishes it before it leaves) and after the
    // read's own time is up, so the owner goes on serving, or leaves, as it would alone.
    void lettingGoWaitsForASlowOwner_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("copiedMeanwhile");

        QTest::newRow("over the limit, another program copying meanwhile")
            << QByteArray(64 * 1024, 'x') << QStringList{QStringLiteral("--incr"), QStringLiteral("--pause"), QStringLiteral("100")}
            << int(X11ClipboardReader::Text::TooLong) << true;
        // Twelve pieces half a second apart: the read gives up when its time is up.
        QTest::newRow("longer than the read's time")
            << QByteArray(48000, 'x')
            << QStringList{QStringLiteral("--incr"), QStringLiteral("--announce"), QStringLiteral("none"),
                           QStringLiteral("--pause"), QStringLiteral("500")}
            << int(X11ClipboardReader::Text::Failed) << false;
    }

    void lettingGoWaitsForASlowOwner()
    {
        QFETCH(QByteArray, text);
        QFETCH(QStringList, options);
        QFETCH(int, status);
        QFETCH(bool, copiedMeanwhile);

        own({{QStringLiteral("UTF8_STRING"), text}}, options);
        Reading reading;
        if (copiedMeanwhile) {
            QTRY_VERIFY_WITH_TIMEOUT(said().contains(QStringLiteral("chunk 4096")), 20000);
            QGuiApplication::clipboard()->setText(QStringLiteral("copied next"));
            QTRY_VERIFY_WITH_TIMEOUT(said().contains(QStringLiteral("cleared")), 20000);
        }
        // Waits that fail at their limit, not at three times it as QTRY's do.
        QVERIFY2(QTest::qWaitFor([&] { return said().contains(QStringLiteral("chunk 0")); }, TestSupport::kHelperLimitMs),
                 qPrintable(said().join(QLatin1Char(' '))));
        QTRY_VERIFY_WITH_TIMEOUT(reading.done, 20000);
        QCOMPARE(int(reading.status), status);
        if (copiedMeanwhile) {
            QVERIFY2(QTest::qWaitFor([&] { return m_owner->state() == QProcess::NotRunning; }, TestSupport::kHelperLimitMs),
                     "the old owner leaves by itself");
            QCOMPARE(m_owner->exitStatus(), QProcess::NormalExit);
        }
    }

    // An owner that stops sending halfway, having sent on past another program's copy and past
    // the read's own time (each of its pieces asked for by the letting go): letting go ends as
    // soon as the owner leaves, and for an owner that stays, once it has sent nothing for the
    // hang bound; never at the copy.
    void lettingGoEndsWhenTheOwnerCannotSend_data()
    {
        QTest::addColumn<int>("hangMs");
        QTest::addColumn<bool>("ownerLeaves");

        QTest::newRow("the owner leaves") << X11ClipboardReader::OwnerHangMs << true;
        QTest::newRow("the owner stays") << 2000 << false;
    }

    void lettingGoEndsWhenTheOwnerCannotSend()
    {
        QFETCH(int, hangMs);
        QFETCH(bool, ownerLeaves);

        // Pieces 100 ms apart: the last of them comes past the read's time.
        const int pieces = X11ClipboardReader::OwnerTimeoutMs / 100 + 10;
        own({{QStringLiteral("UTF8_STRING"), QByteArray(512 * 1024, 'x')}},
            {QStringLiteral("--incr"), QStringLiteral("--pause"), QStringLiteral("100"), QStringLiteral("--stall-after"),
             QString::number(pieces)});
        Reading reading(hangMs);
        QVERIFY2(waitForSaying(QStringLiteral("chunk 4096")), qPrintable(said().join(QLatin1Char(' '))));
        QGuiApplication::clipboard()->setText(QStringLiteral("copied next"));
        QVERIFY(waitForSaying(QStringLiteral("cleared")));
        QVERIFY2(waitForSaying(QStringLiteral("stalled")), qPrintable(said().join(QLatin1Char(' '))));
        if (ownerLeaves) {
            QVERIFY2(!reading.done, "letting go goes on past the copy");
            m_owner->kill();
            QVERIFY(m_owner->waitForFinished());
            // At once: long before the owner's hang bound.
            QVERIFY2(QTest::qWaitFor([&] { return reading.done.load(); }, hangMs / 2), "letting go ends with the owner");
        } else {
            QVERIFY2(QTest::qWaitFor([&] { return reading.done.load(); }, hangMs + TestSupport::kHelperLimitMs),
                     "letting go ends");
            QVERIFY2(reading.letGoMs >= hangMs, qPrintable(QString::number(reading.letGoMs.load())));
            QCOMPARE(m_owner->state(), QProcess::Running);
        }
        QCOMPARE(reading.status.load(), X11ClipboardReader::Text::TooLong);
    }

    // An owner that answers only after the read has stopped waiting, as a busy program does: its
    // answer is still looked out for, a whole value taken away and a notice let go of to the end of
    // its transfer, so that the owner goes on serving others. The same when the read is cancelled
    // (the application quitting) while the answer is on its way, and when the answer comes after
    // the hang bound, which holds only for an owner silent in the middle of its transfer.
    void lateAnswerIsLetGoOf_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("hangMs");
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<QString>("ownerEndsWith"); // what the owner says once its answer is let go of

        const int hang = X11ClipboardReader::OwnerHangMs;
        const QString late = QString::number(X11ClipboardReader::OwnerTimeoutMs + 1000);
        const QStringList incr{QStringLiteral("--incr"), QStringLiteral("--announce"), QStringLiteral("none")};
        QTest::newRow("a whole value") << QStringList{QStringLiteral("--late"), late} << hang << false
                                       << QStringLiteral("sent UTF8_STRING 65536");
        QTest::newRow("a notice without a number") << QStringList{QStringLiteral("--late"), late} + incr << hang << false
                                                   << QStringLiteral("chunk 0");
        QTest::newRow("a notice, the read cancelled meanwhile")
            << QStringList{QStringLiteral("--late"), QStringLiteral("1000")} + incr << hang << true << QStringLiteral("chunk 0");
        // Four seconds past the bound, which starts once the read has stopped waiting.
        QTest::newRow("a notice after the hang bound")
            << QStringList{QStringLiteral("--late"), QString::number(X11ClipboardReader::OwnerTimeoutMs + 5000)} + incr
            << 1000 << false << QStringLiteral("chunk 0");
    }

    void lateAnswerIsLetGoOf()
    {
        QFETCH(QStringList, options);
        QFETCH(int, hangMs);
        QFETCH(bool, cancel);
        QFETCH(QString, ownerEndsWith);

        const QByteArray text(64 * 1024, 'x');
        own({{QStringLiteral("UTF8_STRING"), text}}, options);
        std::atomic<bool> cancelled{false};
        Reading reading(hangMs, &cancelled);
        QVERIFY2(waitForSaying(QStringLiteral("late")), qPrintable(said().join(QLatin1Char(' '))));
        cancelled = cancel;
        QVERIFY(QTest::qWaitFor([&] { return reading.read.load(); }, TestSupport::kHelperLimitMs));
        QCOMPARE(reading.status.load(), X11ClipboardReader::Text::Failed);
        QVERIFY2(reading.held, "the answer still to come is held");
        QVERIFY2(waitForSaying(ownerEndsWith), qPrintable(said().join(QLatin1Char(' '))));
        QVERIFY2(QTest::qWaitFor([&] { return reading.done.load(); }, TestSupport::kHelperLimitMs),
                 "letting go ends with the answer");
        if (hangMs < X11ClipboardReader::OwnerHangMs)
            QVERIFY2(reading.letGoMs > hangMs, "the answer came after the bound");

        X11ClipboardReader next(kDisplay);
        const X11ClipboardReader::Text whole = next.text(text.size());
        QCOMPARE(whole.status, X11ClipboardReader::Text::Read);
        QCOMPARE(whole.text.toUtf8(), text);
    }

    // An owner that never answers is listened for past the hang bound, as long as it lives: the
    // letting go ends only once it has left.
    void unansweredOwnerIsWaitedForWhileItLives()
    {
        constexpr int kHangMs = 1000;
        own({{QStringLiteral("UTF8_STRING"), "never sent"}}, {QStringLiteral("--silent")});
        Reading reading(kHangMs);
        QVERIFY(waitForSaying(QStringLiteral("asked")));
        QVERIFY(QTest::qWaitFor([&] { return reading.read.load(); }, TestSupport::kHelperLimitMs));
        QVERIFY2(reading.held, "the answer still to come is held");
        QVERIFY2(!QTest::qWaitFor([&] { return reading.done.load(); }, 3 * kHangMs), "still listening past the bound");
        m_owner->kill();
        QVERIFY(m_owner->waitForFinished());
        QVERIFY2(QTest::qWaitFor([&] { return reading.done.load(); }, TestSupport::kHelperLimitMs),
                 "letting go ends with the owner");
    }

    // An owner sending its pieces back to back loses the clipboard after its third: the read gives
    // up with a piece written but not yet seen, which the letting go that follows deletes first.
    // The next piece's absence is no end: the transfer is still carried to its end, and the owner
    // leaves, every time.
    void piecesBackToBackPastACopy()
    {
        for (int run = 1; run <= 20; ++run) {
            own({{QStringLiteral("UTF8_STRING"), QByteArray(512 * 1024, 'x')}},
                {QStringLiteral("--incr"), QStringLiteral("--announce"), QStringLiteral("none"), QStringLiteral("--chunk"),
                 QStringLiteral("1024"), QStringLiteral("--pause"), QStringLiteral("1")});
            Reading reading;
            QVERIFY(QTest::qWaitFor(
                [&] { return said().filter(QRegularExpression(QStringLiteral("^chunk "))).size() >= 3; },
                TestSupport::kHelperLimitMs));
            QGuiApplication::clipboard()->setText(QStringLiteral("copied next, %1").arg(run));
            QVERIFY2(ownerEnds(), qPrintable(QStringLiteral("run %1: the owner is left waiting after %2")
                                                 .arg(run)
                                                 .arg(said().filter(QRegularExpression(QStringLiteral("^chunk "))).size())));
            QVERIFY2(QTest::qWaitFor([&] { return reading.done.load(); }, TestSupport::kHelperLimitMs), "letting go ends");
            m_owner.reset();
            m_said.clear();
        }
    }

    // A read waiting for an owner that never answers ends as soon as it is cancelled, long before
    // the owner's time is up: how the application quits without waiting on another program.
    void cancelEndsTheWait()
    {
        own({{QStringLiteral("UTF8_STRING"), "never sent"}}, {QStringLiteral("--silent")});
        std::atomic<bool> cancelled{false};
        std::atomic<bool> done{false};
        QStringList formats{QStringLiteral("unset")};
        QElapsedTimer waited;
        std::thread worker([&] {
            X11ClipboardReader reader(kDisplay, &cancelled);
            formats = reader.formats();
            done = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(said().contains(QStringLiteral("asked")), 20000);
        waited.start();
        cancelled = true;
        worker.join();
        QVERIFY(done);
        QVERIFY(formats.isEmpty());
        QVERIFY2(waited.elapsed() < X11ClipboardReader::OwnerTimeoutMs, qPrintable(QString::number(waited.elapsed())));
    }
};

QTEST_MAIN(X11ClipboardReaderTest)
#include "tst_x11_clipboard_reader.moc"
