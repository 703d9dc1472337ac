// The real application recording the clipboard under Xvfb while other programs copy texts far
// over the history's limit, which their owners hand out in pieces: xclip (which serves one
// program at a time and waits for each to finish), a Qt program and xsel. After the application
// has asked for each, another program still pastes all of it, byte for byte; nothing of it is
// recorded, and the short text copied next is.

#include "DrivenApplication.h"

#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QTest>

namespace {

enum class Owner { Xclip, Qt, Xsel };

} // namespace

class ClipboardTransfersXvfb : public QObject {
    Q_OBJECT

private:
    TestSupport::TempRoot m_home;
    DrivenApplication m_app{QStringLiteral(TAMSEL_ARTIFACT_DIR)};
    std::vector<std::unique_ptr<QProcess>> m_owners;
    QByteArray m_said; // what the owner of the large text said

    TestDriverClient &driver() { return m_app.driver(); }
    int recorded() { return driver().property(QStringLiteral("clipboardList"), QStringLiteral("count")).toInt(); }

    QProcess &start(const QString &program, const QStringList &arguments, const QString &input = {})
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb")); // the test itself runs offscreen
        process->setProcessEnvironment(environment);
        process->setProcessChannelMode(QProcess::MergedChannels);
        if (!input.isEmpty())
            process->setStandardInputFile(input);
        process->start(program, arguments);
        m_owners.push_back(std::move(process));
        return *m_owners.back();
    }

    // Waits until the owner's output holds the line that says a program asked for the text; false
    // when the owner ends first or never says it.
    bool waitForSaying(QProcess &owner, const std::function<bool(const QByteArray &)> &said)
    {
        m_said.clear();
        return QTest::qWaitFor(
            [&] {
                m_said += owner.readAll();
                return said(m_said) || owner.state() == QProcess::NotRunning;
            },
            TestSupport::kHelperLimitMs)
            && said(m_said);
    }

    // What another program pastes now, into a file.
    static bool pasteInto(const QString &path)
    {
        QProcess xclip;
        xclip.setStandardOutputFile(path);
        xclip.start(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
        if (xclip.waitForFinished(TestSupport::kHelperLimitMs))
            return xclip.exitStatus() == QProcess::NormalExit && xclip.exitCode() == 0;
        xclip.kill();
        xclip.waitForFinished();
        return false;
    }

private slots:
    void initTestCase()
    {
        for (const char *tool : {"xdotool", "xclip", "xsel"})
            QVERIFY2(!QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty(), tool);
        m_app.start(m_home);
        m_app.click(QStringLiteral("localToolsButton"));
        QTRY_COMPARE_WITH_TIMEOUT(driver().property(QStringLiteral("localPanel"), QStringLiteral("opened")),
                                  QStringLiteral("true"), 20000);
        // "剪贴板", the last of three tabs of equal width.
        const QRect tabs = driver().settledRect(QStringLiteral("localTabs"));
        QVERIFY(!tabs.isNull());
        XdoTool::run(QStringLiteral("xdotool"),
                     {QStringLiteral("mousemove"), QString::number(tabs.x() + tabs.width() * 5 / 6),
                      QString::number(tabs.center().y()), QStringLiteral("sleep"), QStringLiteral("0.15"),
                      QStringLiteral("click"), QStringLiteral("1")});
        m_app.click(QStringLiteral("clipboardRecordSwitch"));
        QTRY_COMPARE_WITH_TIMEOUT(driver().property(QStringLiteral("clipboardRecordSwitch"), QStringLiteral("checked")),
                                  QStringLiteral("true"), 20000);
        QCOMPARE(recorded(), 0);
    }

    void cleanupTestCase()
    {
        m_app.stop();
        for (auto &process : m_owners) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished();
            }
        }
    }

    void largeCopyStaysPastable_data()
    {
        QTest::addColumn<int>("owner");
        QTest::addColumn<int>("mebibytes");

        QTest::newRow("2 MiB by xclip") << int(Owner::Xclip) << 2;
        QTest::newRow("64 MiB by xclip") << int(Owner::Xclip) << 64;
        QTest::newRow("2 MiB by a Qt program") << int(Owner::Qt) << 2;
        QTest::newRow("2 MiB by xsel") << int(Owner::Xsel) << 2;
    }

    void largeCopyStaysPastable()
    {
        QFETCH(int, owner);
        QFETCH(int, mebibytes);

        // The owners read it from a file: the test itself holds none of it.
        QTemporaryFile copied;
        QVERIFY(copied.open());
        const QByteArray mebibyte = QByteArray("0123456789abcdef").repeated(1 << 16);
        for (int i = 0; i < mebibytes; ++i)
            QCOMPARE(copied.write(mebibyte), mebibyte.size());
        QVERIFY(copied.flush());
        const int before = recorded();

        // Each owner is judged by its own account of the application's request for the text.
        // xclip and xsel serve one program at a time (a second asking meanwhile breaks xsel's
        // transfer), so another program pastes once they have ended the application's transfer;
        // the Qt program serves several at once, and says when the request arrives.
        switch (Owner(owner)) {
        case Owner::Xclip: {
            QProcess &xclip = start(QStringLiteral("xclip"), {QStringLiteral("-verbose"), QStringLiteral("-selection"),
                                                              QStringLiteral("clipboard"), copied.fileName()});
            QVERIFY2(waitForSaying(xclip, [](const QByteArray &out) { return out.contains("request number 2"); }),
                     "the application's request for the text ends");
            break;
        }
        case Owner::Qt: {
            QProcess &qt = start(QStringLiteral(QT_OWNER), {QStringLiteral("--file"), copied.fileName()});
            // Qt in the application itself asks for the formats too, never for the text.
            QVERIFY2(waitForSaying(qt, [](const QByteArray &out) { return out.count("asked ") > out.count("asked TARGETS"); }),
                     "the application asks for the text");
            break;
        }
        case Owner::Xsel: {
            QProcess &xsel = start(QStringLiteral("xsel"), {QStringLiteral("-vvvv"), QStringLiteral("--clipboard"),
                                                            QStringLiteral("--input"), QStringLiteral("--nodetach")},
                                   copied.fileName());
            QVERIFY2(waitForSaying(xsel,
                                   [](const QByteArray &out) {
                                       const qsizetype transfer = out.indexOf("large data transfer");
                                       return transfer >= 0 && out.indexOf("Confirming conversion", transfer) >= 0;
                                   }),
                     "the application's request for the text ends");
            break;
        }
        }

        QTemporaryFile pasted;
        QVERIFY(pasted.open());
        const bool pastes = pasteInto(pasted.fileName());
        if (!pastes)
            qWarning().noquote() << (m_said + m_owners.back()->readAll()).right(6000);
        QVERIFY2(pastes, "another program pastes");
        QCOMPARE(QFileInfo(pasted.fileName()).size(), copied.size());
        int differs = -1;
        XdoTool::run(QStringLiteral("cmp"), {QStringLiteral("-s"), pasted.fileName(), copied.fileName()}, &differs);
        QCOMPARE(differs, 0);
        QCOMPARE(recorded(), before);

        const QByteArray next = "after " + QByteArray(QTest::currentDataTag());
        QProcess &shortText = start(QStringLiteral("xclip"), {QStringLiteral("-quiet"), QStringLiteral("-selection"),
                                                              QStringLiteral("clipboard")});
        shortText.write(next);
        shortText.closeWriteChannel();
        QTRY_COMPARE_WITH_TIMEOUT(recorded(), before + 1, TestSupport::kHelperLimitMs);
    }
};

QTEST_MAIN(ClipboardTransfersXvfb)
#include "tst_clipboard_transfers_xvfb.moc"
