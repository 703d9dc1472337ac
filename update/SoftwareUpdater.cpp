/*
 * Runs one user-started software update at a time, from the signed feed to a detached installer
 * that takes over when the application quits. A cycle moves through phases: check, offer,
 * download, verify, unpack, ready, install. Network replies, worker results and the user's answers
 * each drive the next step. Signature verification and unpacking run on worker threads, and their
 * watchers bring the results back to this object's thread. The phase, the session flag and the
 * cycle number are shared by all steps and decide whether a late callback still counts. A
 * successful start() must come first, and a failed cycle stays open until its error is
 * acknowledged.
 */
#include "SoftwareUpdater.h"

#include "ArchiveUnpacker.h"
#include "ArchiveVerifier.h"
#include "FileSafety.h"
#include "ReleaseSignature.h"
#include "SoftwareFeed.h"
#include "SoftwareInstaller.h"

#include <QDir>
#include <QFile>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QProcess>
#include <QSaveFile>
#include <QTimer>
#include <QtConcurrent>

#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace TamselSoftware {

namespace {

const QString kDomain = QStringLiteral("TamselSoftwareUpdate");

// Domain and code are the same for each error made here, so only the description tells them apart.
UpdateError engineError(const QString &description)
{
    return { kDomain, 2, description };
}

// Neither hands out nor keeps a cookie, whatever a server sets.
class RefusingCookieJar final : public QNetworkCookieJar {
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    QList<QNetworkCookie> cookiesForUrl(const QUrl &) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie> &, const QUrl &) override { return false; }
};

// lstat does not follow links, so a symlink to a program fails the regular-file test. The owner's
// execute bit must be set: mode 0755 passes, 0644 does not.
bool executableFile(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0100);
}

// Unpacks the verified archive into a fresh staging directory and checks that it holds a release
// of exactly the offered version and build. An empty result means success.
QString unpackRelease(const QString &archive, const QString &staging, const ItemPtr &item,
                      const std::shared_ptr<std::atomic_bool> &stop)
{
    try {
        // mkdir fails when the name already exists, so a release is not unpacked over remains that
        // clearStaging could not remove.
        if (::mkdir(QFile::encodeName(staging).constData(), 0700) != 0)
            throw std::runtime_error("cannot create the staging directory");
        ArchiveUnpacker unpacker;
        // Runs on a worker thread. The flag is shared by pointer, so finish() or the destructor
        // can set it from outside while the unpacking goes on.
        unpacker.keepGoing = [stop] { return !stop->load(); };
        unpacker.unpack(archive, staging);
        if (!executableFile(staging + QStringLiteral("/bin/tamsel"))
            || !executableFile(staging + QStringLiteral("/bin/tamsel-software-install")))
            throw std::runtime_error("the release lacks its programs");
        // Version and build must both match the signed feed item, because relaunch() later names
        // the release from that item and not from this manifest.
        const auto manifest = ReleaseManifest::read(staging + QStringLiteral("/Resources/software-install.json"));
        if (!manifest || manifest->version != item->version || manifest->build != item->build)
            throw std::runtime_error("the release is not the offered one");
    } catch (const std::exception &e) {
        // An exception becomes the result string, which unpacked() tests for emptiness.
        return QString::fromUtf8(e.what());
    }
    return {};
}

} // namespace

SoftwareUpdater::SoftwareUpdater(Configuration configuration, std::shared_ptr<UserDriver> driver,
                                 std::shared_ptr<UpdaterDelegate> delegate)
    : m_configuration(std::move(configuration))
    , m_driver(std::move(driver))
    , m_delegate(std::move(delegate))
    , m_stop(std::make_shared<std::atomic_bool>(false))
{
    m_network.setCookieJar(new RefusingCookieJar(&m_network));
    m_network.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    m_network.setStrictTransportSecurityEnabled(false);
    m_network.setTransferTimeout(TimeoutMs);
    // The watchers emit finished on this object's thread, so verified() and unpacked() can use the
    // members without locks.
    connect(&m_verifyWatch, &QFutureWatcher<bool>::finished, this,
            [this] { verified(m_verifyWatch.future().result()); });
    connect(&m_unpackWatch, &QFutureWatcher<QString>::finished, this,
            [this] { unpacked(m_unpackWatch.future().result()); });
}

SoftwareUpdater::~SoftwareUpdater()
{
    // Expires the weak pointers in callbacks the user driver may still hold, so a late click does
    // not reach a destroyed updater.
    m_alive.reset();
    m_stop->store(true);
    m_verifyWatch.disconnect(this);
    m_unpackWatch.disconnect(this);
    dropReply();
    // The workers use the files under the state directory, so they must end before clearStaging
    // runs. Unpacking is told to stop through the flag; verification takes no flag and runs to its
    // end.
    m_verifyWatch.waitForFinished();
    m_unpackWatch.waitForFinished();
    if (m_archiveFd >= 0)
        ::close(m_archiveFd);
    // After a hand-off the staging belongs to the installer and must survive this object. Without
    // a successful start() the directory was not accepted, so nothing in it is touched.
    if (!m_handedOff && m_started)
        clearStaging();
}

bool SoftwareUpdater::start(UpdateError &error)
{
    // Filled in up front so that each early return carries it. It stays filled on success too, so
    // callers must go by the return value.
    error = engineError(QStringLiteral("软件更新配置无效。"));
    // An Ed25519 public key is 32 bytes long.
    if (m_configuration.publicKey.size() != 32)
        return false;
    const QString directory = m_configuration.stateDirectory;
    const QByteArray native = QFile::encodeName(directory);
    // mkpath creates directories under the process umask and leaves an existing one as it is, so
    // the mode is set explicitly.
    if (!QDir::isAbsolutePath(directory) || !TamselResources::isLinkFreePath(directory) || !QDir().mkpath(directory)
        || ::chmod(native.constData(), 0700) != 0)
        return false;
    // Looks again at what is really there after creation. The mask 07777 includes the setuid,
    // setgid and sticky bits, so a directory with mode 02700 is refused although its plain
    // permissions are 0700.
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || (st.st_mode & 07777) != 0700
        || !TamselResources::isLinkFreePath(directory))
        return false;
    // Whatever an earlier run left: a cycle cut short, or a plan no installer took.
    clearStaging();
    QFile::remove(planPath());
    m_started = true;
    return true;
}

bool SoftwareUpdater::canCheckForUpdates() const
{
    // A cancelled cycle can end while its worker still runs. A new one has to wait, since both
    // would use the same download and staging paths.
    return m_started && !m_session && !m_verifyWatch.isRunning() && !m_unpackWatch.isRunning();
}

// A callback valid once, and only while this cycle is still at the step that handed it out.
UpdateAction SoftwareUpdater::once(Phase phase, std::function<void()> action)
{
    // The flag is shared because a std::function can be copied: using one copy spends them all. It
    // is set before the action runs, so a nested call does nothing. For example, a callback made
    // in cycle 3 is refused once finish() has moved the counter to 4.
    auto spent = std::make_shared<bool>(false);
    return [this, alive = std::weak_ptr<int>(m_alive), phase, cycle = m_cycle, spent, action = std::move(action)] {
        if (alive.expired() || *spent || cycle != m_cycle || phase != m_phase)
            return;
        *spent = true;
        action();
    };
}

// The user's answer: Install goes on; Dismiss ends the cycle; End only ends it too, and nothing
// about the offered build is kept.
ChoiceReply SoftwareUpdater::choice(Phase phase, std::function<void()> install)
{
    auto spent = std::make_shared<bool>(false);
    return [this, alive = std::weak_ptr<int>(m_alive), phase, cycle = m_cycle, spent,
            install = std::move(install)](UpdateChoice choice) {
        if (alive.expired() || *spent || cycle != m_cycle || phase != m_phase)
            return;
        *spent = true;
        if (choice == UpdateChoice::Install) {
            // Install is put off to the event loop, while the other two answers end the cycle at
            // once, inside the driver's call.
            later(install);
        } else if (choice == UpdateChoice::Dismiss) {
            finish(nullptr);
        } else {
            const UpdateError ended = engineError(QStringLiteral("本次更新已结束。"));
            finish(&ended);
        }
    };
}

// The next step of this cycle, from the event loop, so no step runs inside a user driver's call.
void SoftwareUpdater::later(std::function<void()> step)
{
    QTimer::singleShot(0, this, [this, cycle = m_cycle, step = std::move(step)] {
        // The step is dropped if the cycle ended while it was queued.
        if (cycle == m_cycle && m_session)
            step();
    });
}

void SoftwareUpdater::fail(const QString &description)
{
    fail(engineError(description));
}

void SoftwareUpdater::fail(const UpdateError &error)
{
    dropReply();
    m_phase = Phase::Failed;
    // The session stays on until the user acknowledges, so no new check can start before that. The
    // error is copied into the callback because the caller's object may be gone by then.
    m_driver->showUpdaterError(error, once(Phase::Failed, [this, error] { finish(&error); }));
}

// A null error means the cycle ended without a failure: the user chose later, or there was nothing
// to offer.
void SoftwareUpdater::finish(const UpdateError *error)
{
    dropReply();
    m_stop->store(true);
    m_phase = Phase::Idle;
    m_session = false;
    m_item.reset();
    ++m_cycle; // every callback of the ended cycle is stale now
    // A worker still running clears the staging itself once it has stopped.
    if (!m_verifyWatch.isRunning() && !m_unpackWatch.isRunning())
        clearStaging();
    // Told last, when the state is already idle, so the delegate sees a finished cycle.
    m_delegate->didFinishUpdateCycle(UpdateCheck::UserInitiated, error);
}

void SoftwareUpdater::dropReply()
{
    if (m_reply) {
        QNetworkReply *reply = m_reply;
        // abort() can emit finished at once. The member is cleared and the signals cut first, so
        // that feedArrived() or archiveArrived() does not run for a dropped reply. Deletion is
        // deferred because this may be running inside one of the reply's own signals.
        m_reply = nullptr;
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
    if (m_archiveFd >= 0) {
        ::close(m_archiveFd);
        m_archiveFd = -1;
    }
    m_received.clear();
}

void SoftwareUpdater::clearStaging() const
{
    // Failures are not reported here. Remains show up later, when the exclusive open in download()
    // or the mkdir in unpackRelease() fails.
    QDir(stagingDirectory()).removeRecursively();
    QFile::remove(downloadPath());
}

QNetworkRequest SoftwareUpdater::prepared(QNetworkRequest request) const
{
    // A redirect is not followed. It arrives as a 3xx status, which the checks for 200 refuse.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setTransferTimeout(TimeoutMs);
    return request;
}

void SoftwareUpdater::checkForUpdates()
{
    if (!canCheckForUpdates())
        return;
    m_session = true;
    m_handedOff = false;
    // The last cycle left its flag set, so this one needs a new flag or its unpacking would stop
    // at once.
    m_stop = std::make_shared<std::atomic_bool>(false);
    ++m_cycle;
    m_phase = Phase::Checking;
    later([this] {
        UpdateError refusal;
        if (!m_delegate->mayPerformUpdateCheck(UpdateCheck::UserInitiated, &refusal)) {
            fail(refusal);
            return;
        }
        const UpdateError cancelled = engineError(QStringLiteral("已取消检查。"));
        m_driver->showUserInitiatedUpdateCheck(once(Phase::Checking, [this, cancelled] { finish(&cancelled); }));
        // The driver may call the cancellation before it returns. The cycle is then already over
        // and no request may go out. The phase checks after later driver calls serve the same
        // purpose.
        if (m_phase == Phase::Checking)
            requestFeed();
    });
}

void SoftwareUpdater::requestFeed()
{
    const QUrl feed(m_delegate->feedURLString(), QUrl::StrictMode);
    if (!feed.isValid() || feed.scheme() != QLatin1String("https")) {
        fail(QStringLiteral("软件更新源地址无效。"));
        return;
    }
    m_reply = m_network.get(prepared(QNetworkRequest(feed)));
    connect(m_reply, &QNetworkReply::readyRead, this, [this] {
        // Counts what is waiting before reading it, so an oversized feed is refused without being
        // gathered in memory.
        if (m_received.size() + m_reply->bytesAvailable() > SoftwareFeed::MaxBytes) {
            fail(QStringLiteral("软件更新源过大。"));
            return;
        }
        m_received += m_reply->readAll();
    });
    connect(m_reply, &QNetworkReply::finished, this, &SoftwareUpdater::feedArrived);
}

void SoftwareUpdater::feedArrived()
{
    QNetworkReply *reply = m_reply;
    if (reply->error() != QNetworkReply::NoError
        || reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200) {
        fail(QStringLiteral("无法读取软件更新源。"));
        return;
    }
    // Takes the tail that no readyRead delivered. The copy is made before dropReply(), which
    // clears m_received, and the size is checked again because the tail bypassed the earlier
    // check.
    const QByteArray bytes = m_received + reply->readAll();
    dropReply();
    if (bytes.size() > SoftwareFeed::MaxBytes) {
        fail(QStringLiteral("软件更新源过大。"));
        return;
    }
    try {
        // An exception while reading the feed ends the cycle as a format error; a missing item
        // afterwards just means there is nothing to offer.
        const SoftwareFeed feed = SoftwareFeed::read(bytes, m_configuration.publicKey,
                                                     [](const QByteArray &key, const QByteArray &message,
                                                        const QByteArray &signature) {
                                                         return TamselUpdates::ed25519Verify(key, message, signature);
                                                     });
        m_item = feed.offered(m_configuration.clientBuild);
    } catch (const std::exception &) {
        fail(QStringLiteral("软件更新源格式无效。"));
        return;
    }
    if (!m_item) {
        m_phase = Phase::NotFound;
        m_driver->showUpdateNotFound(engineError(QStringLiteral("已是最新版本。")),
                                     once(Phase::NotFound, [this] { finish(nullptr); }));
        return;
    }
    UpdateError refusal;
    if (!m_delegate->shouldProceedWithUpdate(m_item, UpdateCheck::UserInitiated, &refusal)) {
        fail(refusal);
        return;
    }
    // The delegate decides first; an item the feed's key did not sign is never fetched either way.
    if (m_item->signingValidationStatus != SigningValidated) {
        fail(QStringLiteral("软件更新源签名无效。"));
        return;
    }
    offer();
}

void SoftwareUpdater::offer()
{
    m_phase = Phase::Found;
    // Nothing of the archive is fetched until the user chooses Install.
    m_driver->showUpdateFound(m_item, UpdateState { UpdateStage::NotDownloaded, true },
                              choice(Phase::Found, [this] { download(); }));
}

void SoftwareUpdater::download()
{
    QNetworkRequest request(m_item->fileURL);
    m_delegate->willDownloadUpdate(m_item, request);
    // The delegate may have changed the request, so the address checked is the one that will be
    // fetched, not the item's own.
    const QUrl target = request.url();
    if (!target.isValid() || target.scheme() != QLatin1String("https")) {
        fail(QStringLiteral("更新包地址未获授权。"));
        return;
    }
    clearStaging();
    // O_EXCL and O_NOFOLLOW make the open fail if anything, even a link, still has this name, so
    // the data goes into a new file.
    m_archiveFd = ::open(QFile::encodeName(downloadPath()).constData(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (m_archiveFd < 0) {
        fail(QStringLiteral("无法保存更新包。"));
        return;
    }
    m_archiveBytes = 0;
    m_phase = Phase::Downloading;
    const UpdateError cancelled = engineError(QStringLiteral("已取消下载。"));
    m_driver->showDownloadInitiated(once(Phase::Downloading, [this, cancelled] { finish(&cancelled); }));
    if (m_phase != Phase::Downloading)
        return;
    // The expected size comes from the feed item, not from the server's headers.
    m_driver->showDownloadDidReceiveExpectedContentLength(quint64(m_item->length));
    if (m_phase != Phase::Downloading)
        return;
    m_reply = m_network.get(prepared(request));
    // Bounds what the reply holds in memory, so a fast server cannot outrun the disk by more than
    // this buffer.
    m_reply->setReadBufferSize(256 * 1024);
    connect(m_reply, &QNetworkReply::readyRead, this, &SoftwareUpdater::archiveData);
    connect(m_reply, &QNetworkReply::finished, this, &SoftwareUpdater::archiveArrived);
}

void SoftwareUpdater::archiveData()
{
    // Checked before any byte is written, so the body of an error page does not end up in the
    // archive.
    if (m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200) {
        fail(QStringLiteral("更新包下载失败。"));
        return;
    }
    // Never more than one byte past the listed length: that byte already refuses the archive. Only
    // what has arrived is asked for, since read(n) sets aside n bytes (up to 512 MiB) first.
    const QByteArray chunk = m_reply->read(qMin(m_reply->bytesAvailable(), m_item->length + 1 - m_archiveBytes));
    if (chunk.isEmpty())
        return;
    m_archiveBytes += chunk.size();
    // With a listed length of 1000 and 990 bytes stored, the read above asks for at most 11. If
    // all 11 come, the total of 1001 is refused before the chunk is written.
    if (m_archiveBytes > m_item->length) {
        fail(QStringLiteral("更新包大小与更新源不符。"));
        return;
    }
    for (qsizetype written = 0; written < chunk.size();) {
        // write() may take only part of the chunk. If it takes 60 of 100 bytes, the next round
        // starts at offset 60 with 40 left.
        const ssize_t n = ::write(m_archiveFd, chunk.constData() + written, size_t(chunk.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            fail(QStringLiteral("无法保存更新包。"));
            return;
        }
        written += n;
    }
    m_driver->showDownloadDidReceiveDataOfLength(quint64(chunk.size()));
}

void SoftwareUpdater::archiveArrived()
{
    if (m_reply->error() != QNetworkReply::NoError) {
        fail(QStringLiteral("更新包下载失败。"));
        return;
    }
    // Stores what is left in the reply. This can fail the cycle, which drops the reply and closes
    // the file, so the phase must be checked before either is used again.
    archiveData();
    if (m_phase != Phase::Downloading)
        return;
    // Catches a download that ended short. fsync also reports write errors that the earlier
    // write() calls did not show.
    if (m_archiveBytes != m_item->length || ::fsync(m_archiveFd) != 0) {
        fail(QStringLiteral("更新包大小与更新源不符。"));
        return;
    }
    // Closes the finished file; the verifier opens it by its path.
    dropReply();
    // Still the download step for the user driver: its cancellation holds until extraction.
    m_verifyWatch.setFuture(QtConcurrent::run(
        [path = downloadPath(), length = m_item->length, key = m_configuration.publicKey,
         signature = m_item->archiveSignature] { return ArchiveVerifier::verify(path, length, key, signature); }));
}

void SoftwareUpdater::verified(bool valid)
{
    // The cycle ended or moved on while the worker ran. finish() left the files alone in that
    // case, so they are cleared here once the session is over.
    if (m_phase != Phase::Downloading || !m_session) {
        if (!m_session)
            clearStaging();
        return;
    }
    if (!valid) {
        fail(QStringLiteral("更新包签名无效。"));
        return;
    }
    // Leaving the download phase voids the cancellation given out with it.
    m_phase = Phase::Extracting;
    m_driver->showDownloadDidStartExtractingUpdate();
    if (m_phase != Phase::Extracting)
        return;
    m_driver->showExtractionReceivedProgress(0.0);
    if (m_phase != Phase::Extracting)
        return;
    // The worker gets copies and shared pointers, not this object, so finish() can reset the
    // members meanwhile.
    m_unpackWatch.setFuture(QtConcurrent::run(
        [archive = downloadPath(), staging = stagingDirectory(), item = m_item, stop = m_stop] {
            return unpackRelease(archive, staging, item, stop);
        }));
}

void SoftwareUpdater::unpacked(const QString &error)
{
    if (m_phase != Phase::Extracting || !m_session) {
        if (!m_session)
            clearStaging();
        return;
    }
    if (!error.isEmpty()) {
        // Clears the partial release now, because fail() keeps the cycle open until the user
        // acknowledges.
        clearStaging();
        fail(QStringLiteral("更新包内容不安全或不完整。"));
        return;
    }
    // The installer needs just the unpacked staging from here on.
    QFile::remove(downloadPath());
    m_driver->showExtractionReceivedProgress(1.0);
    if (m_phase != Phase::Extracting)
        return;
    m_phase = Phase::Ready;
    m_driver->showReadyToInstallAndRelaunch(choice(Phase::Ready, [this] { relaunch(); }));
}

void SoftwareUpdater::relaunch()
{
    // Asked again because the user may have left the prompt open for a long time.
    if (!m_delegate->shouldRelaunchApplication()) {
        fail(QStringLiteral("当前状态不允许重新启动。"));
        return;
    }
    InstallPlan plan;
    plan.root = m_configuration.installation.root;
    plan.staging = stagingDirectory();
    plan.release = ReleaseManifest { m_item->version, m_item->build }.releaseName();
    plan.pid = QCoreApplication::applicationPid();
    plan.startTime = SoftwareInstaller::processStartTime(plan.pid);
    plan.stateDirectory = m_configuration.stateDirectory;
    QSaveFile file(planPath());
    // The plan is written to a temporary file and renamed on commit, so the installer cannot read
    // half of it. Without the fallback, a directory that allows no temporary file makes this fail.
    file.setDirectWriteFallback(false);
    // The order matters: permissions are narrowed before the plan's contents are written, and
    // commit comes only after a full write.
    const bool written = file.open(QIODevice::WriteOnly)
        && file.setPermissions(QFile::ReadOwner | QFile::WriteOwner)
        && TamselResources::writeFully(file, plan.toJson()) && file.commit();
    // The installer comes from the configured installation, not from the release just unpacked.
    const QString installer = m_configuration.installation.releaseDirectory()
        + QStringLiteral("/bin/tamsel-software-install");
    // Evaluation stops at the first failure, so the installer starts only with a committed plan
    // and a known start time. It is detached so that it outlives this process.
    if (!written || plan.startTime.isEmpty() || !QProcess::startDetached(installer, { planPath() })) {
        QFile::remove(planPath());
        fail(QStringLiteral("无法启动安装程序。"));
        return;
    }
    m_phase = Phase::Installing;
    // Must be set before quit, which may destroy this object: the destructor would otherwise
    // delete the staging the installer is about to copy.
    m_handedOff = true;
    // A local copy, so the calls below do not depend on this object's members.
    const std::function<void()> quit = m_configuration.quit;
    m_driver->showInstallingUpdate(false, [quit] {
        if (quit)
            quit();
    });
    if (quit)
        quit();
}

} // namespace TamselSoftware
