#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

// The values that pass between an updater engine, its delegate and its user driver.
namespace TamselSoftware {

// What a check was started as; only a user's check is ever allowed.
enum class UpdateCheck : int {
    UserInitiated = 0,
    Background = 1,
    InformationOnly = 2,
};

// The user's answer to an update prompt. End only closes this cycle: nothing about the offered
// version is remembered, so the same build is offered again by the next check.
enum class UpdateChoice : int {
    End = 0,
    Install = 1,
    Dismiss = 2,
};

enum class UpdateStage : int {
    NotDownloaded = 0,
    Downloaded = 1,
    Installing = 2,
};

struct UpdateState {
    UpdateStage stage = UpdateStage::NotDownloaded;
    bool userInitiated = true;
};

struct UpdateError {
    QString domain;
    int code = 0;
    QString description;
};

// Status of the feed's own signature as the engine checked it.
enum : int {
    SigningNotChecked = 0,
    SigningValidated = 1,
    SigningFailed = 2,
};

// One release offered by the feed.
struct UpdateItem {
    QUrl fileURL;                           // the archive as the feed names it
    int signingValidationStatus = SigningNotChecked;
    bool informationOnly = false;
    QString version;
    qint64 build = 0;
    qint64 minimumClientBuild = 0;
    qint64 length = 0;                      // archive bytes
    QByteArray archiveSignature;            // 64 raw bytes of Ed25519 over the archive
    QString notes;

    bool isInformationOnlyUpdate() const { return informationOnly; }
};

using ItemPtr = std::shared_ptr<const UpdateItem>;

struct UpdatePermissionResponse {
    bool automaticUpdateChecks = false;
    bool automaticUpdateDownloading = false;
    bool sendSystemProfile = false;
};

// One-shot replies handed to the user driver; calling one a second time is a fault of the caller.
using UpdateAction = std::function<void()>;
using ChoiceReply = std::function<void(UpdateChoice)>;
using PermissionReply = std::function<void(UpdatePermissionResponse)>;

} // namespace TamselSoftware
