// The application's software update chain in a process of its own, for the end-to-end test:
// controller, driver and engine as the shell assembles them, with a scripted user in place of the
// update window and a restart-safe predicate the script switches. Run from R/current/bin, so the
// engine finds its installation as the application would; like the application, it takes the
// installer's word out of its environment first.
//   software_update_harness <state directory> <scenario.json> <result.json>
// Scenario: {"safeAtCheck": bool, "atFound": "install"|"later"|"stale-then-again",
//            "atData": "none"|"cancel"|"unsafe", "atReady": "install"|"unsafe-install",
//            "check": bool (false: only start, as the next start after an install does),
//            "clientBuild": the build it runs as (a newer release's own),
//            "runUntil": a file (without a check, it runs until that file exists, as a release the
//            installer started and the user keeps open, and removes it as it ends; it also ends
//            once the file's folder is gone)}.
// It writes {"available", "initialStatus", "status", "statuses", "calls"} to the result file when the
// cycle has ended or the application quits for the install; statuses are the status lines in the
// order they were shown. A run until a file writes it at every change as well.
#include "InstallOutcome.h"
#include "SoftwareDriver.h"
#include "SoftwareUpdateController.h"
#include "TestServiceTrust.h"
#include "ProductIdentity.h"
#include "UpdateEndpoint.h"
#include "Updater.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QTimer>

#include <cstdio>

using namespace TamselSoftware;

namespace {

struct Script {
    bool safe = true;
    QString atFound;
    QString atData;
    QString atReady;
    QStringList calls;
    SoftwareUpdateController *controller = nullptr;
    int found = 0;
    bool dataSeen = false;
};

// Answers as a user would, a moment after each prompt.
class ScriptedUser final : public UserDriver {
public:
    explicit ScriptedUser(Script &script) : m_script(script) {}

    void showUpdatePermissionRequest(PermissionReply reply) override
    {
        m_script.calls << QStringLiteral("permission");
        reply({});
    }
    void showUserInitiatedUpdateCheck(UpdateAction) override { m_script.calls << QStringLiteral("checking"); }
    void showUpdateFound(ItemPtr item, UpdateState, ChoiceReply reply) override
    {
        m_script.calls << QStringLiteral("found %1-%2").arg(item->version).arg(item->build);
        ++m_script.found;
        if (m_script.atFound == QLatin1String("stale-then-again") && m_script.found == 1) {
            m_script.safe = false; // the watch makes this cycle stale; the guard answers the prompt
            return;
        }
        const UpdateChoice choice = m_script.atFound == QLatin1String("install") ? UpdateChoice::Install
                                                                                 : UpdateChoice::Dismiss;
        QTimer::singleShot(10, [reply, choice] { reply(choice); });
    }
    void showUpdateReleaseNotes(const QByteArray &) override { m_script.calls << QStringLiteral("notes"); }
    void showUpdateReleaseNotesFailedToDownload(const UpdateError &) override { m_script.calls << QStringLiteral("notes"); }
    void showUpdateNotFound(const UpdateError &, UpdateAction ack) override
    {
        m_script.calls << QStringLiteral("not-found");
        QTimer::singleShot(10, ack);
    }
    void showUpdaterError(const UpdateError &error, UpdateAction ack) override
    {
        m_script.calls << QStringLiteral("error ") + error.description;
        QTimer::singleShot(10, ack);
    }
    void showDownloadInitiated(UpdateAction) override { m_script.calls << QStringLiteral("downloading"); }
    void showDownloadDidReceiveExpectedContentLength(quint64) override {}
    void showDownloadDidReceiveDataOfLength(quint64) override
    {
        if (m_script.dataSeen)
            return;
        m_script.dataSeen = true;
        m_script.calls << QStringLiteral("data");
        if (m_script.atData == QLatin1String("cancel"))
            QTimer::singleShot(10, m_script.controller, &SoftwareUpdateController::cancel);
        else if (m_script.atData == QLatin1String("unsafe"))
            m_script.safe = false;
    }
    void showDownloadDidStartExtractingUpdate() override { m_script.calls << QStringLiteral("extracting"); }
    void showExtractionReceivedProgress(double) override {}
    void showReadyToInstallAndRelaunch(ChoiceReply reply) override
    {
        m_script.calls << QStringLiteral("ready");
        if (m_script.atReady == QLatin1String("unsafe-install")) {
            // The pet gets busy just as the user clicks install.
            m_script.safe = false;
            reply(UpdateChoice::Install);
            return;
        }
        QTimer::singleShot(10, [reply] { reply(UpdateChoice::Install); });
    }
    void showInstallingUpdate(bool, UpdateAction) override { m_script.calls << QStringLiteral("installing"); }
    void showUpdateInstalledAndRelaunched(bool, UpdateAction) override { m_script.calls << QStringLiteral("installed"); }
    void showUpdateInFocus() override {}
    void dismissUpdateInstallation() override {}

private:
    Script &m_script;
};

// Replaced whole, since a test may read it while the harness runs.
void writeResult(const QString &path, bool available, const QStringList &statuses, const QString &status,
                 const QStringList &calls)
{
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(QJsonDocument(QJsonObject { { "available", available },
                                               { "initialStatus", statuses.value(0) },
                                               { "status", status },
                                               { "statuses", QJsonArray::fromStringList(statuses) },
                                               { "calls", QJsonArray::fromStringList(calls) } })
                       .toJson(QJsonDocument::Compact));
        file.commit();
    }
}

} // namespace

int main(int argc, char **argv)
{
    const QByteArray installerWord = InstallOutcome::takeFromEnvironment();
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4 || !TamselResources::trustTestCertificateAuthority()) {
        std::fputs("usage: software_update_harness <state directory> <scenario.json> <result.json>\n", stderr);
        return 2;
    }
    QFile scenarioFile(args.at(2));
    scenarioFile.open(QIODevice::ReadOnly);
    const QJsonObject scenario = QJsonDocument::fromJson(scenarioFile.readAll()).object();
    const QString resultPath = args.at(3);

    Script script;
    script.safe = scenario.value(QLatin1String("safeAtCheck")).toBool(true);
    script.atFound = scenario.value(QLatin1String("atFound")).toString(QStringLiteral("install"));
    script.atData = scenario.value(QLatin1String("atData")).toString(QStringLiteral("none"));
    script.atReady = scenario.value(QLatin1String("atReady")).toString(QStringLiteral("install"));

    SoftwareDriverOptions options;
    options.signingPublicKey = TamselResources::ProductIdentity::compiled().softwareKey();
    options.stateDirectory = args.at(1);
    options.clientBuild = scenario.value(QLatin1String("clientBuild")).toInt(clientBuild());
    SoftwareDriverEnvironment environment;
    environment.baseDriver = std::make_shared<ScriptedUser>(script);
    // Outlive the controller, whose destruction still reports.
    QString statusAtQuit;
    QStringList statuses;
    SoftwareUpdateController controller(
        serviceOrigin(), std::move(options), [&script] { return script.safe; }, nullptr,
        softwareDriverFactory(environment), {}, {}, installerWord);
    script.controller = &controller;
    // As the shell does: quitting shuts the controller down; the status is kept from just before.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &controller, [&] {
        statusAtQuit = controller.status();
        controller.shutdown();
    });

    // What the panel shows first: how the last install went, once; then every later line until quit.
    const bool available = controller.available();
    statuses << controller.status();
    QObject::connect(&controller, &SoftwareUpdateController::changed, &app, [&] {
        if (statusAtQuit.isEmpty() && controller.status() != statuses.last())
            statuses << controller.status();
    });
    const QString until = scenario.value(QLatin1String("runUntil")).toString();
    if (!until.isEmpty()) {
        QObject::connect(&controller, &SoftwareUpdateController::changed, &app, [&] {
            if (statusAtQuit.isEmpty())
                writeResult(resultPath, available, statuses, controller.status(), script.calls);
        });
        writeResult(resultPath, available, statuses, controller.status(), script.calls);
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &app, [&] {
            if (QFileInfo::exists(until) || !QFileInfo(until).absoluteDir().exists())
                app.exit(0);
        });
        poll.start(50);
        const int code = app.exec(); // the quit notice shuts the controller down
        writeResult(resultPath, available, statuses, statusAtQuit, script.calls);
        QFile::remove(until);
        return code;
    }
    if (!available || !scenario.value(QLatin1String("check")).toBool(true)) {
        writeResult(resultPath, available, statuses, controller.status(), script.calls);
        return 0;
    }

    // A cycle runs from check() until the driver is no longer busy; the stale scenario runs two.
    int cyclesLeft = script.atFound == QLatin1String("stale-then-again") ? 2 : 1;
    controller.check();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &app, [&] {
        if (controller.busy())
            return;
        if (--cyclesLeft > 0 && controller.cycleCounter() > 0) {
            // The same build must be offered again once the moment is safe.
            script.safe = true;
            controller.check();
            return;
        }
        poll.stop();
        writeResult(resultPath, true, statuses, controller.status(), script.calls);
        app.exit(0);
    });
    poll.start(50);
    const int code = app.exec();
    if (!statusAtQuit.isEmpty())
        writeResult(resultPath, true, statuses, statusAtQuit, script.calls);
    return code;
}
