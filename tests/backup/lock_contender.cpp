// One of several processes that start over and over on one storage root, racing for one of its locks:
// the coordinator lock, through a backup session, or one store's lock, through the store's document.
// Every start records in a shared log, one appended line each, that it tries ("?"), that it holds
// the lock ("+"), that it was refused ("x") and that it lets go ("-"); a process that has made all its
// starts records "e". A holder keeps the lock until the log shows that another start finished an
// attempt meanwhile (or that no other process is left), so a start that wrongly takes the lock too is
// seen while the first still holds it.
//
//   lock_contender <session|store> <storage root> <device> <log> <starts> <processes>
//
// Exit 0: every start held and released the lock or was refused because it was held; 2: usage or
// any other failure.

#include "FakeModules.h"
#include "Session.h"
#include "StoreDocument.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSet>

#include <fcntl.h>
#include <unistd.h>

#include <memory>

namespace {

const QString kHeld = QStringLiteral("held");

class Log {
public:
    explicit Log(const QString &path)
        : m_fd(::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600))
        , m_path(path)
        , m_self(QByteArray::number(::getpid()))
    {
    }
    ~Log()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool valid() const { return m_fd >= 0; }

    // One write of an O_APPEND descriptor, so lines of different processes never interleave. Returns
    // the offset just past this line.
    qint64 record(char event) const
    {
        const QByteArray line = event + (' ' + m_self) + '\n';
        if (::write(m_fd, line.constData(), size_t(line.size())) != line.size())
            return -1;
        return ::lseek(m_fd, 0, SEEK_CUR);
    }

    // Waits until another process has finished an attempt ("+" or "x") after `from`, or every other
    // process has made all its starts. False when that takes a minute: something hangs.
    bool awaitAnotherAttempt(qint64 from, int processes) const
    {
        QElapsedTimer waiting;
        waiting.start();
        while (waiting.elapsed() < 60000) {
            QFile file(m_path);
            if (!file.open(QIODevice::ReadOnly))
                return false;
            QSet<QByteArray> ended;
            qint64 at = 0;
            for (const QByteArray &line : file.readAll().split('\n')) {
                const bool other = line.mid(2) != m_self;
                if (other && at >= from && (line.startsWith("+ ") || line.startsWith("x ")))
                    return true;
                if (other && line.startsWith("e "))
                    ended.insert(line.mid(2));
                at += line.size() + 1;
            }
            if (ended.size() >= processes - 1)
                return true;
            ::usleep(1000);
        }
        return false;
    }

private:
    int m_fd;
    QString m_path;
    QByteArray m_self;
};

// One start: takes the lock, holds it as described above and lets go. False on a failure other
// than a refusal because the lock is held.
bool start(const QString &kind, const QString &root, const QString &device, const Log &log, int processes)
{
    std::unique_ptr<TamselBackup::Session> session;
    std::unique_ptr<StoreDocument> document;
    log.record('?');
    bool held = false;
    bool refused = false;
    if (kind == QLatin1String("session")) {
        session = std::make_unique<TamselBackup::Session>(root, device, FakeModules::storeModules());
        held = session->ready();
        refused = session->error() == TamselBackup::SessionError::otherInstance;
    } else {
        StoreDocumentLayout layout;
        layout.documentName = QStringLiteral("contended-v1.json");
        layout.readLimit = 1024;
        layout.messages.lockHeld = kHeld;
        layout.messages.directoryUnsafe = QStringLiteral("directory");
        layout.messages.fileLinked = QStringLiteral("linked");
        layout.messages.unreadable = QStringLiteral("unreadable");
        document = std::make_unique<StoreDocument>(root, layout);
        held = document->open() != StoreDocument::Opened::Failed && document->holdsLock();
        refused = document->error() == kHeld;
    }
    if (!held) {
        log.record('x');
        return refused;
    }
    const bool waited = log.awaitAnotherAttempt(log.record('+'), processes);
    log.record('-');
    // The session and the document let go of their locks as they are destroyed.
    return waited;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int starts = args.value(5).toInt();
    const int processes = args.value(6).toInt();
    if (args.size() != 7 || (args.at(1) != QLatin1String("session") && args.at(1) != QLatin1String("store"))
        || starts < 1 || processes < 1)
        return 2;
    const Log log(args.at(4));
    if (!log.valid())
        return 2;
    bool ok = true;
    for (int n = 0; n < starts && ok; ++n)
        ok = start(args.at(1), args.at(2), args.at(3), log, processes);
    log.record('e');
    return ok ? 0 : 2;
}
