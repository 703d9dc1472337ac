/*
 * Carries the result of an update attempt to the application as compact JSON, through a file in
 * the state directory or an environment word that also names the installation root. Both routes
 * end in the same strict check of keys, release name and outcome word, so callers get a valid
 * outcome or none. The file is handed out by take only to a build it concerns and is removed in
 * doing so, while the texts turn an outcome into what the user reads.
 */
#include "InstallOutcome.h"

#include "FileSafety.h"
#include "ReleaseSwitch.h"
#include "StrictJson.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace TamselSoftware {

namespace {
constexpr qint64 kMaxBytes = 16384;

// Drops only the last dash-separated field: "1.2-rc1-17" gives "1.2-rc1".
QString versionOf(const QString &release) { return release.section(QLatin1Char('-'), 0, -2); }

QString pathIn(const QString &stateDirectory)
{
    return stateDirectory + QLatin1Char('/') + QLatin1String(InstallOutcome::FileName);
}

// The outcome in an object of exactly its three keys and `others` more; none otherwise.
std::optional<InstallOutcome> outcomeIn(const QJsonObject &object, qsizetype others)
{
    // A missing key gives an undefined value, which fails isString, so the size test is left to
    // catch surplus keys.
    const QJsonValue release = object.value(QLatin1String("release"));
    const QJsonValue outcome = object.value(QLatin1String("outcome"));
    const QJsonValue detail = object.value(QLatin1String("detail"));
    if (object.size() != 3 + others || !release.isString() || !outcome.isString() || !detail.isString())
        return std::nullopt;
    InstallOutcome result { release.toString(), outcome.toString(), detail.toString() };
    // concerns and statusText branch on these words, so a new one has to be handled there too.
    static const QStringList known { QStringLiteral("installed"), QStringLiteral("rolled-back"),
                                     QStringLiteral("failed"), QStringLiteral("gave-up") };
    if (!ReleaseSwitch::validReleaseName(result.release) || !known.contains(result.outcome))
        return std::nullopt;
    return result;
}
} // namespace

QByteArray InstallOutcome::toJson() const
{
    return QJsonDocument(QJsonObject { { "release", release }, { "outcome", outcome }, { "detail", detail } })
        .toJson(QJsonDocument::Compact);
}

std::optional<InstallOutcome> InstallOutcome::fromJson(const QByteArray &bytes)
{
    try {
        return outcomeIn(TamselUpdates::readStrictJsonObject(bytes, kMaxBytes), 0);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

QByteArray InstallOutcome::toEnvironment(const QString &root) const
{
    return QJsonDocument(QJsonObject {
                             { "release", release }, { "outcome", outcome }, { "detail", detail }, { "root", root } })
        .toJson(QJsonDocument::Compact);
}

std::optional<InstallOutcome> InstallOutcome::fromEnvironment(const QByteArray &word, const QString &root)
{
    if (word.isEmpty() || root.isEmpty())
        return std::nullopt;
    try {
        const QJsonObject object = TamselUpdates::readStrictJsonObject(word, kMaxBytes);
        // The root is checked here, and outcomeIn is then told to expect one key beyond its three.
        // A word about another installation is ignored.
        const QJsonValue about = object.value(QLatin1String("root"));
        if (!about.isString() || about.toString() != root)
            return std::nullopt;
        return outcomeIn(object, 1);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

// Clearing the variable keeps programs started later from inheriting the word; a second call
// returns an empty array.
QByteArray InstallOutcome::takeFromEnvironment()
{
    const QByteArray word = qgetenv(EnvironmentName);
    qunsetenv(EnvironmentName);
    return word;
}

// The last field of the release name is its build. For "2.0-18", "installed" concerns build 18
// alone, while the other outcomes concern builds other than 18, which are running because 18 is
// not.
bool InstallOutcome::concerns(qint64 clientBuild) const
{
    const bool ofThisBuild = release.section(QLatin1Char('-'), -1).toLongLong() == clientBuild;
    return outcome == QLatin1String("installed") ? ofThisBuild : !ofThisBuild;
}

QString InstallOutcome::statusText() const
{
    const QString version = versionOf(release);
    if (outcome == QLatin1String("installed"))
        return QStringLiteral("已更新到塔森 %1。").arg(version);
    if (outcome == QLatin1String("rolled-back"))
        return QStringLiteral("塔森 %1 未能启动，已回到之前的版本。").arg(version);
    if (outcome == QLatin1String("gave-up"))
        return QStringLiteral("塔森 %1 未能安装：塔森没有及时退出，当前版本继续运行。").arg(version);
    // Of the four known outcomes, only "failed" is left here.
    return QStringLiteral("塔森 %1 未能安装：新版本无法放入安装目录，当前版本继续运行。").arg(version);
}

QString InstallOutcome::strandedText(const QString &runningRelease) const
{
    // The two-argument form of arg fills both places in one pass, so a percent sign in the first
    // version cannot be taken for a marker.
    return QStringLiteral("塔森 %1 未能安装，也没能切回正在运行的 %2：磁盘空间或文件数可能已用完。"
                          "请先释放一些磁盘空间，再退出并重新启动塔森；退出时会再次尝试切回 %2，"
                          "否则下次启动的仍是 %1。")
        .arg(versionOf(release), versionOf(runningRelease));
}

QString InstallOutcome::restoredText() const
{
    return QStringLiteral("塔森 %1 未能安装，已回到之前的版本。").arg(versionOf(release));
}

std::optional<InstallOutcome> InstallOutcome::read(const QString &stateDirectory)
{
    const QString path = pathIn(stateDirectory);
    struct stat st {};
    // An absent file returns early with nothing to clean up. lstat also finds a dangling link,
    // which then fails to read and is removed below.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    const TamselResources::BoundedRead file = TamselResources::readRegularFile(path, kMaxBytes);
    const auto outcome = file.ok() ? fromJson(file.bytes) : std::nullopt;
    // Removing an unreadable or malformed file keeps it from being met again at the next read.
    if (!outcome)
        remove(stateDirectory);
    return outcome;
}

bool InstallOutcome::remove(const QString &stateDirectory)
{
    // Removes a link itself, not its target; false also when there was no file.
    return ::unlink(QFile::encodeName(pathIn(stateDirectory)).constData()) == 0;
}

std::optional<InstallOutcome> InstallOutcome::take(const QString &stateDirectory, qint64 clientBuild)
{
    const auto outcome = read(stateDirectory);
    // The order matters: an outcome for another build stays on disk for that build, and one that
    // cannot be removed is withheld, since it would otherwise be reported again at each start.
    if (!outcome || !outcome->concerns(clientBuild) || !remove(stateDirectory))
        return std::nullopt;
    return outcome;
}

} // namespace TamselSoftware
