/*
 * Keeps one preference object in memory and on disk in step, and drives the reminders and the
 * breathing exercise from it. open() loads or creates the document, and later changes build a
 * candidate, check it with valid(), save it, and only then replace m_settings and reconfigure.
 * Each successful save mints a new m_settingsToken, which adoptSettings() and restoreSettings()
 * compare before they write. The exercise runs on a 50 ms timer, and applyPauseRule() holds the
 * reminders back while it is shown or not idle. A document failure ends in failStep(), which stops
 * all of this activity.
 */
#include "LocalTools.h"

#include "StoreChecks.h"

#include <QJsonValue>
#include <QStringList>

#include <chrono>
#include <cmath>

namespace {

const QString keySchemaVersion = QStringLiteral("schemaVersion");
const QString keyProduct = QStringLiteral("product");
const QString keyScope = QStringLiteral("scope");
const QString keyProfileID = QStringLiteral("profileID");
const QString keyPetInstanceID = QStringLiteral("petInstanceID");
const QString keySettings = QStringLiteral("settings");
const QString keyBeforeImport = QStringLiteral("beforePreferenceImport");
const QString keySourceSHA256 = QStringLiteral("sourceSHA256");
const QString scope = QStringLiteral("guest-local");

const QString keyWeather = QStringLiteral("weather");
const QString keyBreathingMinutes = QStringLiteral("breathingMinutes");

const StoreTexts texts{
    .directoryOrIdentity = QStringLiteral("本地设置目录或身份无效。"),
    .lockHeld = QStringLiteral("另一实例正在使用本地设置，未修改资料。"),
    .unreadable = QStringLiteral("本地设置无法读取，原文件已保留。"),
    .damagedOrMismatch = QStringLiteral("本地设置损坏或所属身份不符，原文件已保留。"),
    .notWritable = QStringLiteral("本地设置不可写。"),
    .modifiedOutside = QStringLiteral("本地设置已被外部修改，操作未提交。"),
    .saveFailed = QStringLiteral("本地设置保存失败，操作未提交。"),
};
// Reads texts while it is being initialised. Namespace-scope objects in one source file are
// initialised in order of definition, so texts must stay above this.
const StoreDocumentLayout layout{
    .documentName = LocalTools::documentName(),
    .readLimit = LocalTools::readLimit,
    .messages = texts.messages(),
};

// Has an arbitrary starting point, so only differences between two readings mean anything. Changes
// to the system's wall clock don't disturb a running exercise.
double steadySeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool isOneOf(const QJsonValue &value, const QStringList &allowed)
{
    return value.isString() && allowed.contains(value.toString());
}

// The switch-back point: {} or exactly {settings: eight imported preferences, sourceSHA256}.
// The digest must be 64 lower-case hex characters and nothing else, not even a final newline.
bool validRollbackPoint(const QJsonObject &point)
{
    // An empty object is the normal state of a version 2 document that has nothing to switch back
    // to, so it counts as valid.
    if (point.isEmpty())
        return true;
    if (point.size() != 2)
        return false;
    const QJsonValue settings = point.value(keySettings);
    const QJsonValue digest = point.value(keySourceSHA256);
    return settings.isObject() && LocalTools::validImportedSettings(settings.toObject()) && digest.isString()
           && isLowerHexSha256(digest.toString());
}

} // namespace

// The failure hook captures this and uses m_breathingTimer and m_breathing, which are declared
// after m_document and so are built later. Nothing may trigger it from the initialiser list;
// open() is called from the body, when all members exist.
LocalTools::LocalTools(const QString &directory, const QString &profileID, const QString &petInstanceID,
                       std::function<long long()> nowMs, std::function<double()> breathingClock,
                       bool startTimers, QObject *parent)
    : QObject(parent)
    , m_profileID(profileID)
    , m_petInstanceID(petInstanceID)
    , m_reminders(petInstanceID, std::move(nowMs), startTimers)
    , m_breathingClock(breathingClock ? std::move(breathingClock) : std::function<double()>(&steadySeconds))
    , m_document(directory, layout, [this](const QString &) { failStep(); })
    , m_breathingTimer(this)
    , m_settings(defaultSettings())
    , m_startTimers(startTimers)
{
    m_breathingTimer.setObjectName(QStringLiteral("breathingTimer"));
    m_breathingTimer.setInterval(50);
    open();
}

LocalTools::~LocalTools() = default;

// Every early return leaves the breathing timer unconnected and the reminders unconfigured. Only a
// document that was accepted, or a default one that was saved, gets as far as configure().
void LocalTools::open()
{
    if (!isNonNilUuid(m_profileID) || !isNonNilUuid(m_petInstanceID)) {
        fail(texts.directoryOrIdentity);
        return;
    }
    switch (m_document.open()) {
    case StoreDocument::Opened::Failed:
        return;
    case StoreDocument::Opened::Existing:
        if (!acceptLoaded(m_document.objectRead()))
            return;
        m_settingsToken = mintUuidString();
        break;
    case StoreDocument::Opened::Absent:
        // No document exists yet, so the defaults from the constructor are written at once as
        // version 1, without a switch-back point.
        m_document.markOpened();
        m_settingsToken = mintUuidString();
        if (!save(m_settings, {}, 1))
            return;
        break;
    }
    configure();
    // The exercise was built with 180 seconds; this replaces that with the loaded length, for
    // example 300 seconds for 5 minutes.
    m_breathing.reset(fullBreathingSeconds());
    connect(&m_breathingTimer, &QTimer::timeout, this, &LocalTools::tick);
}

// Takes over a parsed document only as a whole: the members are assigned after every check and
// after m_document has accepted the text, so a rejected file leaves the default settings in place.
bool LocalTools::acceptLoaded(const QJsonObject &parsed)
{
    const QJsonObject settings = parsed.value(keySettings).toObject();
    const QJsonValue versionValue = parsed.value(keySchemaVersion);
    // toInt(0) yields 0 for a number with a fraction, so 1.5 fails the version check just as a
    // string or a missing value does.
    const int version = versionValue.isDouble() ? versionValue.toInt(0) : 0;
    // A missing or wrongly typed value turns into {} here, which validRollbackPoint() lets
    // through. The comparison below still notices, because the rebuilt version 2 document has the
    // key with an empty object.
    const QJsonObject beforeImport = parsed.value(keyBeforeImport).toObject();

    // Rebuilding the document from what was parsed and comparing catches every envelope value, the
    // identity, and the version rule (version 1 without a switch-back point, version 2 always with one).
    const bool accepted = (version == 1 || version == 2) && validRollbackPoint(beforeImport) && valid(settings)
                          && document(settings, beforeImport, version) == parsed;
    if (!accepted) {
        fail(texts.damagedOrMismatch);
        return false;
    }
    if (!m_document.accept(StoreDocument::compact(parsed)))
        return false;
    m_settings = settings;
    m_schemaVersion = version;
    m_beforePreferenceImport = beforeImport;
    return true;
}

void LocalTools::fail(const QString &message)
{
    m_document.fail(message); // runs failStep through the document's hook
}

// Called by m_document through the hook given in the constructor. It silences reminders and
// exercise before changed() goes out, so handlers of that signal see the stopped state.
void LocalTools::failStep()
{
    m_reminders.setPaused(true);
    m_breathing.halt();
    m_breathingTimer.stop();
    emit changed();
}

QJsonObject LocalTools::document(const QJsonObject &settings, const QJsonObject &beforePreferenceImport,
                                 int schemaVersion) const
{
    QJsonObject doc = StoreDocument::envelope(schemaVersion, scope, m_profileID, m_petInstanceID);
    doc.insert(keySettings, settings);
    if (schemaVersion == 2)
        doc.insert(keyBeforeImport, beforePreferenceImport);
    return doc;
}

// Writes the given values but leaves m_settings, m_beforePreferenceImport and m_schemaVersion
// alone. Callers assign those after true is returned, so a failed save leaves memory at the last
// stored state.
bool LocalTools::save(const QJsonObject &settings, const QJsonObject &beforePreferenceImport, int schemaVersion)
{
    if (!m_document.save(StoreDocument::compact(document(settings, beforePreferenceImport, schemaVersion))))
        return false;
    // A new token makes any import preview taken before this save stale, even if the save changed
    // a single unrelated setting.
    m_settingsToken = mintUuidString();
    return true;
}

// Relies on m_settings having passed valid(), since toBool() and toInt() would turn a wrong type
// into false or 0. The scheduler restarts only a reminder whose own values differ, so changing the
// sound setting keeps both countdowns going.
void LocalTools::configure()
{
    m_reminders.configure(m_settings.value(QStringLiteral("waterEnabled")).toBool(),
                          m_settings.value(QStringLiteral("waterMinutes")).toInt(),
                          m_settings.value(QStringLiteral("movementEnabled")).toBool(),
                          m_settings.value(QStringLiteral("movementMinutes")).toInt());
}

int LocalTools::breathingMinutes() const
{
    return m_settings.value(keyBreathingMinutes).toInt();
}

bool LocalTools::breathingBusy() const
{
    return m_breathing.state() == BreathingExercise::State::Running
           || m_breathing.state() == BreathingExercise::State::Paused;
}

// With m_startTimers false the exercise still changes state, but no timer drives tick().
void LocalTools::startBreathingTimer()
{
    if (m_startTimers)
        m_breathingTimer.start(50);
}

// Reminders run only if all four conditions hold; any single one keeps them paused. Call this
// after changing one of the inputs, because the rule reads the current state and nothing
// re-evaluates it by itself.
void LocalTools::applyPauseRule()
{
    const bool run = healthy() && !m_remindersPaused && !m_breathingPresented
                     && m_breathing.state() == BreathingExercise::State::Idle;
    m_reminders.setPaused(!run);
}

void LocalTools::updateQuiet()
{
    applyPauseRule();
}

// Returns true when the value is stored, including when it was already the current one, and false
// when it is refused or can't be saved. Only existing keys are accepted, so the set of nine can't
// grow.
bool LocalTools::setSetting(const QString &key, const QVariant &value)
{
    if (!healthy() || !m_settings.contains(key))
        return false;
    // The length can't change under a running or paused exercise, because the change ends in
    // resetBreathing() and would throw the progress away.
    if (key == keyBreathingMinutes && breathingBusy())
        return false;
    QJsonObject candidate = m_settings;
    // The JSON type follows the variant's type, and valid() is strict about it: the number 1 for
    // soundEnabled stays a number and is refused.
    candidate.insert(key, QJsonValue::fromVariant(value));
    if (!valid(candidate))
        return false;
    // An unchanged value causes no write, no new token and no signals, so it doesn't invalidate an
    // open import preview.
    if (candidate == m_settings)
        return true;
    if (!save(candidate, m_beforePreferenceImport, m_schemaVersion))
        return false;
    m_settings = candidate;
    configure();
    if (key == keyBreathingMinutes)
        resetBreathing();
    emit settingsChanged();
    emit changed();
    return true;
}

// Lays eight imported preferences over the current settings and remembers the ones they replace.
// There is one level of switching back: a second import overwrites the point with the settings in
// force just before it.
bool LocalTools::adoptSettings(const QJsonObject &imported, const QString &sourceSHA256, const QString &token)
{
    if (!healthy() || breathingBusy() || token != m_settingsToken || !validImportedSettings(imported)
        || !isLowerHexSha256(sourceSHA256))
        return false;
    QJsonObject before = m_settings;
    // Weather isn't part of an import, and a switch-back point that contained it would fail
    // validRollbackPoint() at the next load.
    before.remove(keyWeather);
    const QJsonObject rollback{{keySettings, before}, {keySourceSHA256, sourceSHA256}};
    return commitPreferences(imported, rollback);
}

// Passing {} as the new switch-back point uses it up, so a second call returns false until another
// import is adopted. The document remains version 2.
bool LocalTools::restoreSettings(const QString &token)
{
    if (!healthy() || breathingBusy() || token != m_settingsToken || m_beforePreferenceImport.isEmpty())
        return false;
    return commitPreferences(m_beforePreferenceImport.value(keySettings).toObject(), {});
}

// Both directions of an import write a version 2 document: the preferences laid over the current
// settings, with the switch-back point that now applies.
bool LocalTools::commitPreferences(const QJsonObject &preferences, const QJsonObject &switchBack)
{
    // Starting from the current settings keeps weather, the one key that imported preferences
    // lack.
    QJsonObject next = m_settings;
    for (auto it = preferences.begin(); it != preferences.end(); ++it)
        next.insert(it.key(), it.value());
    if (!save(next, switchBack, 2))
        return false;
    m_settings = next;
    m_beforePreferenceImport = switchBack;
    // Later calls of setSetting() save with this version. If it stayed at 1, document() would omit
    // the switch-back point and the next save would lose it.
    m_schemaVersion = 2;
    configure();
    resetBreathing();
    emit settingsChanged();
    emit changed();
    return true;
}

// Breathing exercise and quiet mode.

QVariantMap LocalTools::breathing() const
{
    const bool running = m_breathing.state() == BreathingExercise::State::Running;
    return m_breathing.view(breathingMinutes(), running ? m_breathingClock() : 0.0);
}

// Stays true in every state except Idle, so a paused exercise counts as quiet even when its view
// is hidden.
bool LocalTools::quiet() const
{
    return m_breathingPresented || m_breathing.state() != BreathingExercise::State::Idle;
}

void LocalTools::startBreathing()
{
    if (!healthy() || breathingBusy())
        return;
    if (!m_breathing.start(m_breathingClock(), fullBreathingSeconds()))
        return;
    startBreathingTimer();
    applyPauseRule();
    emit changed();
}

// Runs from the timer and also from pauseBreathing(). Both ways a run can stop here also stop the
// timer, and changed() follows so that the display picks up the last state.
void LocalTools::tick()
{
    if (m_breathing.state() != BreathingExercise::State::Running)
        return;
    switch (m_breathing.tick(m_breathingClock())) {
    case BreathingExercise::TickResult::NotRunning:
        return;
    case BreathingExercise::TickResult::Continues:
        break;
    case BreathingExercise::TickResult::Completed:
    case BreathingExercise::TickResult::Paused:
        m_breathingTimer.stop();
        break;
    }
    emit changed();
}

void LocalTools::pauseBreathing()
{
    if (m_breathing.state() != BreathingExercise::State::Running)
        return;
    // Brings the exercise up to the present first, because pause() is given no time and the last
    // timer tick may be some milliseconds old.
    tick();
    if (!m_breathing.pause())
        return; // the tick already ended the run
    m_breathingTimer.stop();
    emit changed();
}

void LocalTools::resumeBreathing()
{
    if (!healthy() || m_breathing.state() != BreathingExercise::State::Paused)
        return;
    if (!m_breathing.resume(m_breathingClock()))
        return;
    // The pause rule needn't be applied here: going from paused to running never passes through
    // Idle, so the reminders stay held.
    startBreathingTimer();
    emit changed();
}

void LocalTools::resetBreathing()
{
    m_breathingTimer.stop();
    m_breathing.reset(fullBreathingSeconds());
    // Must come after the reset, since the rule reads the exercise's state.
    applyPauseRule();
    emit changed();
}

void LocalTools::presentBreathing(bool shown)
{
    m_breathingPresented = shown;
    if (healthy())
        applyPauseRule();
    else
        m_reminders.setPaused(true);
    emit changed();
}

void LocalTools::setRemindersPaused(bool paused)
{
    m_remindersPaused = paused;
    applyPauseRule();
    emit changed();
}

double LocalTools::breathingFramePosition(int frameCount, int restFrame, int peakFrame) const
{
    const double progress = breathing().value(QStringLiteral("cycleProgress"), 0.0).toDouble();
    return BreathingExercise::framePosition(progress, frameCount, restFrame, peakFrame);
}

// Settings and document checks.

QJsonObject LocalTools::defaultSettings()
{
    return QJsonObject{
        {QStringLiteral("waterEnabled"), true},
        {QStringLiteral("waterMinutes"), 45},
        {QStringLiteral("movementEnabled"), true},
        {QStringLiteral("movementMinutes"), 60},
        {keyBreathingMinutes, 3},
        {QStringLiteral("soundEnabled"), false},
        {QStringLiteral("reduceMotion"), false},
        {QStringLiteral("petAssetPack"), QStringLiteral("H3")},
        {keyWeather, QStringLiteral("cloudy")},
    };
}

// Nine keys are checked one by one below, so together with the size test this proves that none is
// missing and no unknown one is present. QJsonObject can't hold duplicates.
bool LocalTools::valid(const QJsonObject &settings)
{
    static const QStringList packs{QStringLiteral("H3"), QStringLiteral("OriginalVideo")};
    static const QStringList weathers{QStringLiteral("sunny"), QStringLiteral("night"), QStringLiteral("cloudy"),
                                      QStringLiteral("rain"),  QStringLiteral("storm"), QStringLiteral("snow")};
    if (settings.size() != 9)
        return false;
    for (const char *key : {"waterEnabled", "movementEnabled", "soundEnabled", "reduceMotion"}) {
        if (!settings.value(QLatin1String(key)).isBool())
            return false;
    }
    if (!isIntegralInRange(settings.value(QStringLiteral("waterMinutes")), 1, 240)
        || !isIntegralInRange(settings.value(QStringLiteral("movementMinutes")), 1, 240))
        return false;
    const QJsonValue breathingMinutes = settings.value(keyBreathingMinutes);
    // The range alone would admit 4; the permitted lengths are 1, 2, 3 and 5 minutes.
    if (!isIntegralInRange(breathingMinutes, 1, 5) || breathingMinutes.toDouble() == 4)
        return false;
    return isOneOf(settings.value(QStringLiteral("petAssetPack")), packs)
           && isOneOf(settings.value(keyWeather), weathers);
}

bool LocalTools::validImportedSettings(const QJsonObject &settings)
{
    if (settings.size() != 8 || settings.contains(keyWeather))
        return false;
    QJsonObject withWeather = settings;
    // Any permitted weather would do here: it only completes the set of nine for valid(), and the
    // copy is then discarded.
    withWeather.insert(keyWeather, QStringLiteral("cloudy"));
    return valid(withWeather);
}

// Checks a document without a store, against the identity the caller expects. The sizes close the
// format: version 1 has five envelope keys plus settings, which makes 6, and version 2 adds the
// switch-back point, which makes 7.
bool LocalTools::validateLocalDocument(const QJsonObject &document, const QString &profileID,
                                       const QString &petInstanceID)
{
    if (!isUuidString(profileID) || !isUuidString(petInstanceID))
        return false;
    const QJsonValue version = document.value(keySchemaVersion);
    if (!isIntegralInRange(version, 1, 2))
        return false;
    const QJsonValue settings = document.value(keySettings);
    const QJsonValue profile = document.value(keyProfileID);
    const QJsonValue pet = document.value(keyPetInstanceID);
    if (document.value(keyProduct) != QJsonValue(StoreDocument::product()) || document.value(keyScope) != QJsonValue(scope)
        || !profile.isString() || profile.toString() != profileID || !pet.isString()
        || pet.toString() != petInstanceID || !settings.isObject() || !valid(settings.toObject()))
        return false;
    if (version.toDouble() == 1)
        return document.size() == 6 && !document.contains(keyBeforeImport);
    const QJsonValue beforeImport = document.value(keyBeforeImport);
    return document.size() == 7 && beforeImport.isObject() && validRollbackPoint(beforeImport.toObject());
}

QJsonObject LocalTools::backupDocumentFromLocal(const QJsonObject &document)
{
    // The document is checked against its own identity, so this proves that the IDs are well
    // formed and not that they belong to a particular profile.
    if (!validateLocalDocument(document, document.value(keyProfileID).toString(),
                               document.value(keyPetInstanceID).toString()))
        return {};
    // The 1 is the version of the backup format and is used for version 2 local documents too.
    // Identity and switch-back point are left out, so the backup can be given to another profile.
    return QJsonObject{{keySchemaVersion, 1}, {keySettings, document.value(keySettings)}};
}

bool LocalTools::validateBackupDocument(const QJsonObject &document)
{
    const QJsonValue version = document.value(keySchemaVersion);
    const QJsonValue settings = document.value(keySettings);
    return document.size() == 2 && version.isDouble() && version.toDouble() == 1 && settings.isObject()
           && valid(settings.toObject());
}

QJsonObject LocalTools::localDocumentForBackup(const QJsonObject &backupDocument, const QString &profileID,
                                               const QString &petInstanceID)
{
    if (!validateBackupDocument(backupDocument))
        return {};
    // Creates a version 2 document with an empty switch-back point, so restored preferences offer
    // nothing to switch back to. The final validation turns malformed IDs into an empty result.
    QJsonObject local = StoreDocument::envelope(2, scope, profileID, petInstanceID);
    local.insert(keySettings, backupDocument.value(keySettings));
    local.insert(keyBeforeImport, QJsonObject());
    return validateLocalDocument(local, profileID, petInstanceID) ? local : QJsonObject();
}
