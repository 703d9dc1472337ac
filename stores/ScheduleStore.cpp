/*
 * Keeps a committed plan and a separate draft, both as JSON objects, and moves data between them
 * and a locked file through StoreDocument. Construction runs open, which loads and checks the plan
 * or saves an empty one, then computes the first status. Editing starts with beginEditing, which
 * copies the plan. Each edit method builds a changed copy of the draft and hands it to
 * replaceDraft, and saveDraft writes the result and makes it the plan. A refused edit goes through
 * reject and leaves the store healthy, while a document failure goes through onDocumentFailed,
 * which ends editing and stops the timer.
 */
#include "ScheduleStore.h"

#include "ScheduleEvaluation.h"
#include "SchedulePlan.h"
#include "StoreChecks.h"
#include "StoreDocument.h"

#include <QJsonArray>

namespace {

const StoreTexts kTexts{
    .directoryOrIdentity = QStringLiteral("日程目录或所属身份无效。"),
    .lockHeld = QStringLiteral("另一实例正在使用日程，未修改资料。"),
    .unreadable = QStringLiteral("日程无法读取，原文件已保留。"),
    .damagedOrMismatch = QStringLiteral("日程损坏或所属身份不符，原文件已保留。"),
    .notWritable = QStringLiteral("日程不可写。"),
    .modifiedOutside = QStringLiteral("日程已被外部修改，操作未提交。"),
    .saveFailed = QStringLiteral("日程保存失败，操作未提交。"),
};
// Must stay below kTexts: both are built at start-up in the order they appear, and messages()
// copies the texts out of kTexts. The lock name is left empty, so the lock file becomes
// schedule-local-v1.json.lock.
const StoreDocumentLayout kLayout{
    .documentName = QStringLiteral("schedule-local-v1.json"),
    .readLimit = ScheduleStore::readLimit,
    .messages = kTexts.messages(),
};

const QString kSessionEnded = QStringLiteral("此日程会话已结束。");

const QString kDraftStale = QStringLiteral("日程编辑已过期或内容无效，请重新编辑。");
const QString kDraftInvalid = QStringLiteral("请检查班次和日期；开始结束不能相同，最多保留 5000 个班次。");
const QString kScopeInvalid = QStringLiteral("请填写有效的星期或日期（YYYY-MM-DD）。");
const QString kRangeInvalid = QStringLiteral("日期范围需有效、按先后排列且不超过 365 天。");

const QString kDefault = QStringLiteral("default");
const QString kWeekly = QStringLiteral("weekly");
const QString kDate = QStringLiteral("date");

// Replaces the evaluated status once the document has failed. refreshStatus does nothing while
// unhealthy, so this value then stays.
QVariantMap failureStatus()
{
    return {{QStringLiteral("state"), QStringLiteral("unavailable")}, {QStringLiteral("text"), QStringLiteral("日程暂不可用")}};
}

// Any scope other than weekly maps to the date overrides, so callers must deal with the default
// scope first. Its list lies directly under "periods" in the plan.
QString overrideKey(const QString &scope)
{
    return scope == kWeekly ? QStringLiteral("weeklyOverrides") : QStringLiteral("dateOverrides");
}

} // namespace

// The failure hook captures this and touches members that are initialised after m_document, such
// as the timer and the status. It must therefore not run before the constructor body, where open
// makes the first call that can fail.
ScheduleStore::ScheduleStore(const QString &directory, const QString &profileID, const QString &petInstanceID,
                             std::function<QDateTime()> scheduleNow, bool startTimer, QObject *parent)
    : QObject(parent)
    , m_profileID(profileID)
    , m_petInstanceID(petInstanceID)
    , m_document(std::make_unique<StoreDocument>(directory, kLayout,
                                                 [this](const QString &message) { onDocumentFailed(message); }))
    , m_plan(SchedulePlan::emptyPlan())
    , m_scheduleNow(scheduleNow ? std::move(scheduleNow) : [] { return QDateTime::currentDateTime(); })
    , m_timer(this)
{
    // Copied out of the document so that filePath() still answers after invalidate has destroyed
    // it.
    m_filePath = m_document->documentPath();
    open(profileID, petInstanceID, startTimer);
}

ScheduleStore::~ScheduleStore() = default;

// On any early return the store is left unhealthy with its message set. Nothing can be connected
// to the signals during construction, so the creator has to read healthy() and error() afterwards.
void ScheduleStore::open(const QString &profileID, const QString &petInstanceID, bool startTimer)
{
    // Checked before the document is opened, so a bad identity creates no directory and takes no
    // lock.
    if (!isUuidString(profileID) || !isUuidString(petInstanceID)) {
        fail(kTexts.directoryOrIdentity);
        return;
    }
    switch (m_document->open()) {
    case StoreDocument::Opened::Failed:
        return;
    case StoreDocument::Opened::Existing: {
        const QJsonObject document = m_document->objectRead();
        if (!validateLocalDocument(document, profileID, petInstanceID)) {
            fail(kTexts.damagedOrMismatch);
            return;
        }
        // The file must also match the compact form byte for byte. One with the right content but
        // extra spaces or line breaks is refused here.
        if (!m_document->accept(StoreDocument::compact(document)))
            return;
        m_plan = document.value(QLatin1String("plan")).toObject();
        break;
    }
    case StoreDocument::Opened::Absent:
        // Has to come before write, which refuses while the document is unhealthy. The plan
        // written is the empty one set by the constructor.
        m_document->markOpened();
        if (!write(m_plan))
            return;
        break;
    }

    connect(&m_timer, &QTimer::timeout, this, &ScheduleStore::refresh);
    if (startTimer)
        m_timer.start(refreshIntervalMs);
    // Gives a first status at once, also when the timer is not started and the owner calls refresh
    // itself.
    refresh();
}

bool ScheduleStore::healthy() const
{
    return m_document && m_document->healthy();
}

// After invalidate this returns the revision saved there, since the document is gone.
QByteArray ScheduleStore::revision() const
{
    return m_document ? m_document->revision() : m_revisionAtInvalidate;
}

QVariantMap ScheduleStore::draft() const
{
    return m_draft.toVariantMap();
}

// An invalid plan fails the whole store here, not just the one operation. saveDraft checks the
// draft beforehand so that a bad draft is only rejected.
bool ScheduleStore::write(const QJsonObject &plan)
{
    if (!healthy() || !SchedulePlan::validPlan(plan)) {
        fail(kTexts.notWritable);
        return false;
    }
    const QJsonObject backup{{QStringLiteral("schemaVersion"), 1}, {QStringLiteral("plan"), plan}};
    // Both ids were checked in open and the plan just above, so localDocumentForBackup does not
    // return its empty object here.
    return m_document->save(StoreDocument::compact(localDocumentForBackup(backup, m_profileID, m_petInstanceID)));
}

void ScheduleStore::fail(const QString &message)
{
    if (m_document)
        m_document->fail(message); // comes back through onDocumentFailed
    else
        onDocumentFailed(message);
}

// Everything a listener of `changed` can read is set before that signal goes out. The draft is
// lost, and m_plan keeps the last committed plan, although backupDocument no longer hands it out.
void ScheduleStore::onDocumentFailed(const QString &message)
{
    m_timer.stop();
    m_error = message;
    dropDraft();
    emit draftChanged();
    m_status = failureStatus();
    emit changed();
}

void ScheduleStore::dropDraft()
{
    m_draft = QJsonObject();
    m_editRevision.clear();
    m_editing = false;
}

// Refuses one operation without harming the store: the draft, the plan and the health stay as they
// were. Returns false so that callers can return its result directly.
bool ScheduleStore::reject(const QString &message)
{
    m_error = message;
    emit changed();
    // The draft has not changed, but the signal makes views read it again and drop a value the
    // user entered that was refused.
    if (m_editing)
        emit draftChanged();
    return false;
}

// A second call during an edit does nothing, so it cannot overwrite changes already made to the
// draft. The revision is noted so that saveDraft can tell whether the file was saved again in
// between.
void ScheduleStore::beginEditing()
{
    if (!healthy() || m_editing)
        return;
    m_draft = m_plan;
    m_editRevision = revision();
    m_editing = true;
    m_error.clear();
    emit draftChanged();
    emit changed();
}

void ScheduleStore::cancelEditing()
{
    dropDraft();
    emit draftChanged();
}

// There are two ways to fail. A stale or invalid draft is rejected and kept for further editing,
// whereas a failed write has already run onDocumentFailed, which discards the draft and sets the
// error.
bool ScheduleStore::saveDraft()
{
    if (!healthy() || !m_editing || revision() != m_editRevision || !SchedulePlan::validPlan(m_draft))
        return reject(kDraftStale);
    if (!write(m_draft))
        return false;
    // Taken over only after the write has succeeded, so the plan in memory does not run ahead of
    // the file. It must also precede dropDraft, which empties m_draft.
    m_plan = m_draft;
    const bool hadError = !m_error.isEmpty();
    m_error.clear();
    dropDraft();
    emit draftChanged();
    // A message left by a refused change must not outlive the save that supersedes it, even when
    // the status reads the same.
    if (!refreshStatus() && hadError)
        emit changed();
    return true;
}

// The one gate for changes to an open draft: callers pass a complete candidate plan, which is
// either taken whole or dropped. It signals even if the candidate equals the current draft.
bool ScheduleStore::replaceDraft(const QJsonObject &plan)
{
    if (!healthy() || !m_editing || !SchedulePlan::validPlan(plan))
        return reject(kDraftInvalid);
    m_draft = plan;
    m_error.clear();
    emit draftChanged();
    emit changed();
    return true;
}

// Rebuilds the list from flags, so the days come out ascending and without duplicates. With [3, 1]
// in the draft, enabling 2 gives [1, 2, 3], and enabling 3 again gives [1, 3].
bool ScheduleStore::setWeekday(int weekday, bool enabled)
{
    if (weekday < 1 || weekday > 7 || !m_editing)
        return false;
    // Eight slots let the day numbers 1 to 7 index directly; slot 0 stays unused.
    bool listed[8] = {};
    for (const QJsonValue &day : m_draft.value(QLatin1String("weekdays")).toArray()) {
        const int number = day.toInt();
        if (number >= 1 && number <= 7)
            listed[number] = true;
    }
    listed[weekday] = enabled;
    QJsonArray weekdays;
    for (int day = 1; day <= 7; ++day) {
        if (listed[day])
            weekdays.append(day);
    }
    QJsonObject plan = m_draft;
    plan.insert(QStringLiteral("weekdays"), weekdays);
    return replaceDraft(plan);
}

// An empty result can mean a rest day, a bad scope or key, or no edit in progress. hasOverride
// tells whether a day has an entry of its own.
QVariantList ScheduleStore::periods(const QString &scope, const QString &key) const
{
    if (!m_editing || !SchedulePlan::validScope(scope, key))
        return {};
    QVariantList out;
    for (const QJsonValue &value : SchedulePlan::scopePeriods(m_draft, scope, key)) {
        const QJsonObject period = value.toObject();
        out.append(QVariantMap{
            {QStringLiteral("id"), period.value(QLatin1String("id")).toString()},
            {QStringLiteral("start"), period.value(QLatin1String("start")).toInt()},
            {QStringLiteral("end"), period.value(QLatin1String("end")).toInt()},
            {QStringLiteral("enabled"), period.value(QLatin1String("enabled")).toBool()},
        });
    }
    return out;
}

// True also for an override whose list is empty, which is how setRest stores a day without
// periods.
bool ScheduleStore::hasOverride(const QString &scope, const QString &key) const
{
    if (!m_editing || scope == kDefault || !SchedulePlan::validScope(scope, key))
        return false;
    return m_draft.value(overrideKey(scope)).toObject().contains(key);
}

// Stores the list as the full content of the scope. A weekly or date key without an override gets
// one here, so changing a single period of such a day detaches the day from what it inherited.
bool ScheduleStore::putPeriods(const QString &scope, const QString &key, const QJsonArray &list)
{
    if (!m_editing || !SchedulePlan::validScope(scope, key))
        return reject(kScopeInvalid);
    QJsonObject plan = m_draft;
    if (scope == kDefault) {
        plan.insert(QStringLiteral("periods"), list);
    } else {
        // JSON objects are values, so this is a copy and has to be inserted back into the plan
        // after the change.
        QJsonObject overrides = plan.value(overrideKey(scope)).toObject();
        overrides.insert(key, list);
        plan.insert(overrideKey(scope), overrides);
    }
    return replaceDraft(plan);
}

bool ScheduleStore::addPeriod(const QString &scope, const QString &key)
{
    if (!m_editing || !SchedulePlan::validScope(scope, key))
        return reject(kScopeInvalid);
    QJsonArray list = SchedulePlan::scopePeriods(m_draft, scope, key);
    list.append(QJsonObject{
        {QStringLiteral("id"), mintUuidString()},
        {QStringLiteral("start"), 540},
        {QStringLiteral("end"), 1080},
        {QStringLiteral("enabled"), true},
    });
    return putPeriods(scope, key, list);
}

// A bad index or scope returns false silently, while times that make the plan invalid are refused
// by replaceDraft with a message.
bool ScheduleStore::updatePeriod(const QString &scope, const QString &key, int index, int start, int end, bool enabled)
{
    if (!m_editing || !SchedulePlan::validScope(scope, key))
        return false;
    QJsonArray list = SchedulePlan::scopePeriods(m_draft, scope, key);
    if (index < 0 || index >= list.size())
        return false;
    // Changing a copy of the existing object keeps its id; only the other three values are
    // replaced.
    QJsonObject period = list.at(index).toObject();
    period.insert(QStringLiteral("start"), start);
    period.insert(QStringLiteral("end"), end);
    period.insert(QStringLiteral("enabled"), enabled);
    list.replace(index, period);
    return putPeriods(scope, key, list);
}

bool ScheduleStore::removePeriod(const QString &scope, const QString &key, int index)
{
    if (!m_editing || !SchedulePlan::validScope(scope, key))
        return false;
    QJsonArray list = SchedulePlan::scopePeriods(m_draft, scope, key);
    if (index < 0 || index >= list.size())
        return false;
    list.removeAt(index);
    return putPeriods(scope, key, list);
}

// Stores an explicit empty list, unlike inherit, which removes the entry so that the day follows
// the less specific rule again.
bool ScheduleStore::setRest(const QString &scope, const QString &key)
{
    return putPeriods(scope, key, QJsonArray());
}

bool ScheduleStore::inherit(const QString &scope, const QString &key)
{
    if (!m_editing || scope == kDefault || !SchedulePlan::validScope(scope, key))
        return false;
    QJsonObject plan = m_draft;
    QJsonObject overrides = plan.value(overrideKey(scope)).toObject();
    overrides.remove(key);
    plan.insert(overrideKey(scope), overrides);
    return replaceDraft(plan);
}

// Copies the periods that apply on the source date to each day of the range, both ends included,
// replacing overrides already there. The whole range is checked and taken as one change.
bool ScheduleStore::applyDateRange(const QString &sourceDate, const QString &first, const QString &last)
{
    const QDate source = SchedulePlan::parseDateText(sourceDate);
    const QDate from = SchedulePlan::parseDateText(first);
    const QDate to = SchedulePlan::parseDateText(last);
    // daysTo does not count the first day, hence the minus one. With a limit of 365 days, a
    // difference of 364 passes and 365 is refused.
    if (!m_editing || !source.isValid() || !from.isValid() || !to.isValid() || to < from
        || from.daysTo(to) > SchedulePlan::maxRangeDays - 1)
        return reject(kRangeInvalid);

    // Read once before the loop, so a source date inside the range does not affect the result.
    const QJsonArray list = SchedulePlan::dayPeriods(m_draft, source);
    QJsonObject plan = m_draft;
    QJsonObject overrides = plan.value(QLatin1String("dateOverrides")).toObject();
    // The ISO form, such as 2024-03-05, is the key format of the date overrides.
    for (QDate day = from; day <= to; day = day.addDays(1))
        overrides.insert(day.toString(Qt::ISODate), list);
    plan.insert(QStringLiteral("dateOverrides"), overrides);
    return replaceDraft(plan);
}

void ScheduleStore::refresh()
{
    refreshStatus();
}

bool ScheduleStore::refreshStatus()
{
    if (!healthy())
        return false;
    // The committed plan passed validPlan when it was read or written.
    const QVariantMap next = ScheduleEvaluation::evaluateValidPlan(m_plan, m_scheduleNow());
    // Comparing first keeps the one-second timer from signalling when nothing has changed.
    if (next == m_status)
        return false;
    m_status = next;
    emit changed();
    return true;
}

// A second call returns at once. The fail step comes first, so editing and the timer have ended
// before the plan is emptied.
void ScheduleStore::invalidate()
{
    if (!m_document)
        return;
    fail(kSessionEnded);
    m_plan = SchedulePlan::emptyPlan();
    // Dropping the document releases its lock, so a later instance can open the schedule.
    m_revisionAtInvalidate = m_document->revision();
    m_document.reset();
}

// Holds no profile or pet id, so localDocumentForBackup can bind the same backup to another
// identity.
QJsonObject ScheduleStore::backupDocument() const
{
    if (!healthy())
        return {};
    return QJsonObject{{QStringLiteral("schemaVersion"), 1}, {QStringLiteral("plan"), m_plan}};
}

// Exactly two keys are allowed, and a missing one reads as undefined, which fails its type check.
// An unknown extra key therefore refuses the document.
bool ScheduleStore::validateBackupDocument(const QJsonObject &document)
{
    if (document.size() != 2)
        return false;
    const QJsonValue version = document.value(QLatin1String("schemaVersion"));
    const QJsonValue plan = document.value(QLatin1String("plan"));
    return isIntegralInRange(version, 1, 1) && plan.isObject() && SchedulePlan::validPlan(plan.toObject());
}

namespace {

// The local document of a backup document already checked, with identities already checked.
QJsonObject localDocumentOfChecked(const QJsonObject &backupDocument, const QString &profileID,
                                   const QString &petInstanceID)
{
    // Used for writing and for validating, so the two cannot disagree about the form of the file.
    QJsonObject local = StoreDocument::envelope(1, QStringLiteral("guest-local"), profileID, petInstanceID);
    local.insert(QStringLiteral("plan"), backupDocument.value(QLatin1String("plan")));
    return local;
}

} // namespace

QJsonObject ScheduleStore::localDocumentForBackup(const QJsonObject &backupDocument, const QString &profileID,
                                                  const QString &petInstanceID)
{
    if (!validateBackupDocument(backupDocument) || !isUuidString(profileID)
        || !isUuidString(petInstanceID))
        return {};
    return localDocumentOfChecked(backupDocument, profileID, petInstanceID);
}

// Rebuilds the document expected for this identity and compares it whole. A different product,
// scope or id, or an extra key, makes the two unequal without a check of its own.
bool ScheduleStore::validateLocalDocument(const QJsonObject &localDocument, const QString &profileID,
                                          const QString &petInstanceID)
{
    if (!localDocument.contains(QLatin1String("schemaVersion")) || !localDocument.contains(QLatin1String("plan")))
        return false;
    const QJsonObject backup{
        {QStringLiteral("schemaVersion"), localDocument.value(QLatin1String("schemaVersion"))},
        {QStringLiteral("plan"), localDocument.value(QLatin1String("plan"))},
    };
    // The plan is checked once, here; rebuilding the document around it needs no second check.
    if (!validateBackupDocument(backup) || !isUuidString(profileID) || !isUuidString(petInstanceID))
        return false;
    return localDocumentOfChecked(backup, profileID, petInstanceID) == localDocument;
}

bool ScheduleStore::validPlan(const QJsonObject &plan)
{
    return SchedulePlan::validPlan(plan);
}

QJsonObject ScheduleStore::emptyPlan()
{
    return SchedulePlan::emptyPlan();
}

QVariantMap ScheduleStore::evaluate(const QJsonObject &plan, const QDateTime &now)
{
    return ScheduleEvaluation::evaluate(plan, now);
}
