#include "SoftwareInstaller.h"

#include "InstallOutcome.h"
#include "ReleaseSwitch.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QThread>

#include <csignal>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace TamselSoftware {

namespace {

const QString kFormat = QStringLiteral("pet-tamsel.software-install-plan");

// Starts program with no arguments in its own session, in this environment less any installer's
// word, plus word when there is one; its pid, or -1.
pid_t launch(const QString &program, const QByteArray &word = {})
{
    const QByteArray path = QFile::encodeName(program);
    const QByteArray name = QByteArray(InstallOutcome::EnvironmentName) + '=';
    QByteArrayList entries;
    for (char **entry = environ; *entry; ++entry)
        if (!QByteArray::fromRawData(*entry, qsizetype(qstrlen(*entry))).startsWith(name))
            entries << QByteArray(*entry);
    if (!word.isEmpty())
        entries << name + word;
    std::vector<char *> environment;
    for (QByteArray &entry : entries)
        environment.push_back(entry.data());
    environment.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setsid();
        char *const argv[] = { const_cast<char *>(path.constData()), nullptr };
        ::execve(path.constData(), argv, environment.data());
        ::_exit(127);
    }
    return pid;
}

// True when the child exited with a non-zero status within limitMs; a child still running then
// is left to run on its own.
bool failsWithin(pid_t pid, int limitMs)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < limitMs) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        if (done < 0)
            return true;
        QThread::msleep(50);
    }
    return false;
}

} // namespace

QByteArray InstallPlan::toJson() const
{
    return QJsonDocument(QJsonObject { { "format", kFormat },
                                       { "root", root },
                                       { "staging", staging },
                                       { "release", release },
                                       { "pid", double(pid) },
                                       { "startTime", startTime },
                                       { "stateDirectory", stateDirectory } })
        .toJson(QJsonDocument::Compact);
}

InstallPlan InstallPlan::fromJson(const QByteArray &bytes)
{
    const QJsonObject o = QJsonDocument::fromJson(bytes).object();
    const QStringList keys { "format", "root", "staging", "release", "pid", "startTime", "stateDirectory" };
    if (o.keys().size() != keys.size() || o.value("format").toString() != kFormat)
        throw std::runtime_error("install plan invalid");
    for (const QString &key : keys)
        if (!o.contains(key))
            throw std::runtime_error("install plan invalid");
    InstallPlan plan;
    plan.root = o.value("root").toString();
    plan.staging = o.value("staging").toString();
    plan.release = o.value("release").toString();
    plan.pid = qint64(o.value("pid").toDouble());
    plan.startTime = o.value("startTime").toString();
    plan.stateDirectory = o.value("stateDirectory").toString();
    if (!QDir::isAbsolutePath(plan.root) || !QDir::isAbsolutePath(plan.staging)
        || !QDir::isAbsolutePath(plan.stateDirectory) || !ReleaseSwitch::validReleaseName(plan.release) || plan.pid <= 0)
        throw std::runtime_error("install plan invalid");
    return plan;
}

QString SoftwareInstaller::processStartTime(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = stat.readAll();
    // The command name may hold spaces and parentheses: the fields start after the last ')'.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 19 ? QString::fromLatin1(fields.at(19)) : QString(); // field 22 overall
}

void SoftwareInstaller::record(const InstallPlan &plan, const InstallOutcome &outcome) const
{
    QSaveFile file(plan.stateDirectory + QLatin1Char('/') + QLatin1String(InstallOutcome::FileName));
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    file.write(outcome.toJson());
    file.commit();
}

// The record may fail for the very reason the install did (no space or inode left), so the
// earlier release hears of it from the installer too.
void SoftwareInstaller::restartEarlier(const InstallPlan &plan, const ReleaseSwitch &releases, const QString &previous,
                                       const InstallOutcome &outcome) const
{
    record(plan, outcome);
    launch(runningProgram(releases, previous), outcome.toEnvironment(plan.root));
}

QString SoftwareInstaller::run(const InstallPlan &plan) const
{
    QElapsedTimer waited;
    waited.start();
    while (!plan.startTime.isEmpty() && processStartTime(plan.pid) == plan.startTime) {
        if (waited.elapsed() >= waitLimitMs) {
            record(plan, { plan.release, QStringLiteral("gave-up"), QStringLiteral("the application did not quit") });
            return QStringLiteral("gave-up");
        }
        QThread::msleep(100);
    }

    const ReleaseSwitch releases(plan.root);
    const QString previous = releases.currentRelease();
    try {
        releases.addRelease(plan.staging, plan.release);
        releases.switchTo(plan.release);
    } catch (const std::exception &e) {
        // The switch may have moved "current" before its sync failed.
        const QString detail = QString::fromUtf8(e.what()) + switchBack(releases, previous, plan.release);
        QDir(plan.staging).removeRecursively();
        QDir(releases.releasePath(plan.release) + QStringLiteral(".incoming")).removeRecursively();
        restartEarlier(plan, releases, previous, { plan.release, QStringLiteral("failed"), detail });
        return QStringLiteral("failed");
    }
    QDir(plan.staging).removeRecursively();

    const pid_t started = launch(releases.root() + QStringLiteral("/current/bin/tamsel"));
    if (started < 0 || failsWithin(started, trialMs)) {
        const QString detail = QStringLiteral("the new release did not start") + switchBack(releases, previous, plan.release);
        const bool back = !previous.isEmpty() && releases.currentRelease() == previous;
        const QString outcome = back ? QStringLiteral("rolled-back") : QStringLiteral("failed");
        restartEarlier(plan, releases, previous, { plan.release, outcome, detail });
        return outcome;
    }
    // The new release runs: a prune that fails now only leaves an old release behind.
    QString detail;
    try {
        releases.prune({ plan.release, previous });
    } catch (const std::exception &e) {
        detail = QStringLiteral("prune: ") + QString::fromUtf8(e.what());
    }
    record(plan, { plan.release, QStringLiteral("installed"), detail });
    return QStringLiteral("installed");
}

// Puts "current" back on the release that ran before and removes the one that failed, trying a
// failed rename or sync again: the disk is often full exactly when a new release fails. Whatever
// still goes wrong is returned as a detail to record; nothing is thrown.
QString SoftwareInstaller::switchBack(const ReleaseSwitch &releases, const QString &previous,
                                      const QString &failed) const
{
    if (previous.isEmpty())
        return QStringLiteral("; no earlier release to switch back to");
    QString detail;
    // A switch whose rename went through before its sync failed is simply made again, sync and all.
    bool switched = releases.currentRelease() == previous;
    for (int attempt = 0; !switched && attempt < SwitchAttempts; ++attempt) {
        if (attempt > 0)
            QThread::msleep(200);
        try {
            releases.switchTo(previous);
            switched = true;
        } catch (const std::exception &e) {
            detail += QStringLiteral("; ") + QString::fromUtf8(e.what());
        }
    }
    if (releases.currentRelease() != previous)
        return detail + QStringLiteral("; current is not back on ") + previous;
    try {
        releases.removeRelease(failed);
    } catch (const std::exception &e) {
        detail += QStringLiteral("; ") + QString::fromUtf8(e.what());
    }
    return detail;
}

// The program to start after a failure: through "current" when it is back on the earlier release,
// else that release's own program, so the user is never left without the application.
QString SoftwareInstaller::runningProgram(const ReleaseSwitch &releases, const QString &previous)
{
    if (previous.isEmpty() || releases.currentRelease() == previous)
        return releases.root() + QStringLiteral("/current/bin/tamsel");
    return releases.releasePath(previous) + QStringLiteral("/bin/tamsel");
}

} // namespace TamselSoftware
