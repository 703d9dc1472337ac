// The application's clipboard backend on the offscreen platform, where the clipboard lives inside
// this process: what is read or skipped, its change counter, and writing back through it.
#include "ClipboardBackend.h"
#include "ClipboardHistory.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QtTest>

using Formats = QList<QPair<QString, QByteArray>>;

// Every case works on the one clipboard of this process, so init() clears it and makes a new
// backend before each test and each data row; nothing one row offered is left for the next.
class ClipboardBackendTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<ClipboardBackend> m_backend;

    // Puts all the given formats on the clipboard as a single offer, so a row can set a marker
    // beside readable text. An empty list still makes an offer, one without formats.
    static void offer(const Formats &formats)
    {
        // setMimeData() takes ownership of this object, so it must not be deleted or reused here.
        auto *data = new QMimeData;
        for (const auto &[format, bytes] : formats)
            data->setData(format, bytes);
        QGuiApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
    }

private slots:
    void init()
    {
        QGuiApplication::clipboard()->clear(QClipboard::Clipboard);
        m_backend = makeClipboardBackend();
        QVERIFY(m_backend);
    }
    void cleanup() { m_backend.reset(); }

    void readsPlainTextAndSkipsTheRest_data()
    {
        QTest::addColumn<Formats>("formats");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");

        // Shared by the rows that add a second format. This text alone is read, so a Skipped
        // result in those rows can only come from the format beside it.
        const QPair<QString, QByteArray> plain { QStringLiteral("text/plain"), QByteArrayLiteral("hello 世界") };
        const QString hello = QStringLiteral("hello 世界");
        QTest::newRow("plain text") << Formats { plain } << int(ClipboardRead::Read) << hello;
        QTest::newRow("plain text beside html")
            << Formats { plain, { QStringLiteral("text/html"), "<b>hello</b>" } } << int(ClipboardRead::Read) << hello;
        // The limit is inclusive: 16000 units are read in full. One more gives NotRead and no text
        // at all, not the first 16000 units.
        QTest::newRow("16000 units") << Formats { { QStringLiteral("text/plain"), QByteArray(16000, 'x') } }
                                     << int(ClipboardRead::Read) << QString(16000, QLatin1Char('x'));
        QTest::newRow("16001 units: not read") << Formats { { QStringLiteral("text/plain"), QByteArray(16001, 'x') } }
                                               << int(ClipboardRead::NotRead) << QString();
        QTest::newRow("password manager's mark")
            << Formats { plain, { QStringLiteral("x-kde-passwordManagerHint"), "secret" } } << int(ClipboardRead::Skipped)
            << QString();
        QTest::newRow("copied files as a URI list")
            << Formats { { QStringLiteral("text/uri-list"), "file:///etc/hostname\r\n" } } << int(ClipboardRead::Skipped)
            << QString();
        QTest::newRow("copied files with a text form")
            << Formats { plain, { QStringLiteral("text/uri-list"), "file:///etc/hostname\r\n" } }
            << int(ClipboardRead::Skipped) << QString();
        QTest::newRow("files copied in a file manager")
            << Formats { plain, { QStringLiteral("x-special/gnome-copied-files"), "copy\nfile:///etc/hostname" } }
            << int(ClipboardRead::Skipped) << QString();
        QTest::newRow("concealed marker")
            << Formats { plain, { QStringLiteral("org.nspasteboard.ConcealedType"), QByteArray() } }
            << int(ClipboardRead::Skipped) << QString();
        QTest::newRow("transient marker")
            << Formats { plain, { QStringLiteral("org.nspasteboard.TransientType"), QByteArray() } }
            << int(ClipboardRead::Skipped) << QString();
        // Markup is not turned into text: without a plain text format the offer is skipped,
        // although a reader could extract "hello" from it.
        QTest::newRow("html without plain text")
            << Formats { { QStringLiteral("text/html"), "<b>hello</b>" } } << int(ClipboardRead::Skipped) << QString();
        QTest::newRow("an image") << Formats { { QStringLiteral("image/png"), "\x89PNG" } } << int(ClipboardRead::Skipped)
                                  << QString();
        QTest::newRow("nothing offered") << Formats {} << int(ClipboardRead::Skipped) << QString();
    }

    void readsPlainTextAndSkipsTheRest()
    {
        QFETCH(Formats, formats);
        QFETCH(int, status);
        QFETCH(QString, text);

        // If the counter is unknown before the offer, -1 stands in for it, so that a first count
        // of 0 still passes as greater.
        const qint64 before = m_backend->changeCount().value_or(-1);
        offer(formats);
        // Taken right after the offer with no turn of the event loop between, so the backend has
        // to have counted the change by now.
        const std::optional<qint64> count = m_backend->changeCount();
        QVERIFY(count);
        QVERIFY(*count > before);
        // readText() gets the count the caller believes is current and reads only while it still
        // holds. The second call below passes one less and must be refused, even for rows whose
        // text was just read.
        const ClipboardRead read = m_backend->readText(*count, ClipboardHistory::MaximumTextLength);
        QCOMPARE(read.status, status);
        QCOMPARE(read.text, text);
        // Asked with a count that has since moved on, nothing is read.
        QCOMPARE(m_backend->readText(*count - 1, ClipboardHistory::MaximumTextLength).status,
                 int(ClipboardRead::NotRead));
    }

    void writesPlainText()
    {
        // The backend's own write moves the counter as a foreign copy would. A caller that polls
        // must therefore take over the new count after writing, or it would see its own text as
        // new.
        const qint64 before = *m_backend->changeCount();
        QVERIFY(m_backend->writeText(QStringLiteral("written back 🌾")));
        QVERIFY(*m_backend->changeCount() > before);
        const QMimeData *data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
        QVERIFY(data);
        QCOMPARE(data->text(), QStringLiteral("written back 🌾"));
        // The count is asked for again because the write moved it; with the value in "before" this
        // read would give NotRead.
        const ClipboardRead read = m_backend->readText(*m_backend->changeCount(), ClipboardHistory::MaximumTextLength);
        QCOMPARE(read.status, int(ClipboardRead::Read));
    }

    // The history's own write moves the counter; the polls after it neither add nor move entries.
    void historyCopyIsNotRecordedAgain()
    {
        // This history has its own backend, separate from m_backend, and may not run its timer, so
        // only the explicit polls below look at the clipboard.
        ClipboardHistory history(makeClipboardBackend(), false);
        history.setEnabled(true);
        // One poll follows each copy, because a poll sees only the current content: two copies
        // before a single poll would leave just "second".
        for (const QString &text : { QStringLiteral("first"), QStringLiteral("second") }) {
            QGuiApplication::clipboard()->setText(text);
            history.poll();
        }
        const QVariantList before = history.entries();
        QCOMPARE(before.size(), 2);
        // Entries run from newest to oldest, so last() is "first", a text that is no longer on the
        // clipboard. Copying it back is then a real change.
        QVERIFY(history.copy(before.last().toMap().value(QStringLiteral("id")).toString()));
        QCOMPARE(history.message(), QStringLiteral("已复制"));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("first"));
        history.poll();
        history.poll();
        // The whole lists are compared, so a changed id, time or order would fail as well as an
        // added entry.
        QCOMPARE(history.entries(), before);
    }
};

// The clipboard needs a QGuiApplication, so it is made before the test object and, being declared
// first, is destroyed after it. The return value of qExec() becomes the exit code, nonzero when a
// test fails.
int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    ClipboardBackendTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_clipboard_backend.moc"
