/*
 * Keeps an in-memory picture of the signed-in account for the phone screens and renews it in whole
 * passes. A coordinator change or a call to refresh() starts a pass, which reads rows and
 * settings, builds models on a worker, swaps them in, rebuilds the device reminders and then
 * notifies. Passes run one after another. After most suspensions a pass checks that its account,
 * database and generation still hold, and drops its result if they do not. Lookups answer from the
 * last picture that was swapped in.
 */
#include "mobile/state/MobileStore.h"

#include "account/repositories/M2Repository.h"
#include "account/repositories/ObservationMemoService.h"
#include "account/repositories/RepositorySet.h"
#include "account/repositories/TypedRepositories.h"
#include "account/session/SessionCoordinator.h"
#include "account/store/StoreRows.h"
#include "account/sync/WorkerTasks.h"
#include "core/Clock.h"
#include "core/Errors.h"
#include "core/Text.h"
#include "data/AppDatabase.h"
#include "data/RecordQueries.h"
#include "data/SqlRow.h"
#include "domain/ReminderLead.h"
#include "domain/SchoolYear.h"
#include "mobile/services/CounselNotifications.h"
#include "mobile/services/CounselReminderPolicy.h"
#include "mobile/services/NotificationService.h"

#include <QPointer>
#include <QTime>

#include <algorithm>
#include <utility>
#include <vector>

Q_LOGGING_CATEGORY(lcMobileStore, "norvash.mobile.store")

namespace norvash::mobile {

using namespace storerows;

namespace {

const QString kEmptySubject = QStringLiteral("—");
// Days follow Qt's numbering from 1 for Monday, so five days cover Monday to Friday.
constexpr int kDays = 5;
constexpr int kPeriods = 6;
// The rest of such a key is the reservation's id, which _rescheduleNotifications() cuts out again.
const QString kRecordingStartedPrefix = QStringLiteral("mobile.schedule.recording_started.");

const QString kRetentionDaysKey = QStringLiteral("local_audio_retention_days");
const QString kFontScaleKey = QStringLiteral("mobile_font_scale");
const QString kDefaultFormatKey = QStringLiteral("mobile_default_format");
const QString kNotifyMinutesKey = QStringLiteral("mobile_notify_minutes_before");
const QString kEveningBeforeKey = QStringLiteral("mobile_notify_evening_before");
const QString kPromptAttemptedKey = QStringLiteral("mobile_notification_permission_prompt_attempted");
const QString kTimetableYearKey = QStringLiteral("mobile_timetable_academic_year");
const QString kTimetableSemesterKey = QStringLiteral("mobile_timetable_semester");
const QString kOnboardingKey = QStringLiteral("mobile_onboarding_completed");

// Grids are indexed by day and then period, both from zero, and every cell holds the dash until a
// slot fills it.
TimetableGrid emptyGrid()
{
    return TimetableGrid(kDays, QStringList(kPeriods, kEmptySubject));
}

// A reservation with a session in one of these states gets no reminders in _buildSnapshot().
bool isRecordingInProgressStatus(const QString &status)
{
    return status == u"recording" || status == u"processing" || status == u"options_pending";
}

// "09:05", written in place: one is made for every reservation of a pass.
QString reservationClock(QTime time)
{
    const int hour = time.hour();
    const int minute = time.minute();
    const QChar digits[] = {QChar(u'0' + hour / 10), QChar(u'0' + hour % 10), QChar(u':'),
                            QChar(u'0' + minute / 10), QChar(u'0' + minute % 10)};
    return QString(digits, 5);
}

// A whole-number setting; a stored text that is none is logged and read as absent.
std::optional<int> storedInteger(const QString &key, const std::optional<QString> &stored)
{
    const std::optional<int> value = decimalInteger(stored);
    if (stored && !value)
        qCWarning(lcMobileStore).noquote() << QStringLiteral("Ignoring phone setting %1: not a whole number").arg(key);
    return value;
}

} // namespace

// The state keys of one pass, read one after another.
struct MobileStore::StateKeys {
    std::optional<QString> retentionDays;
    std::optional<QString> fontScale;
    std::optional<QString> defaultFormat;
    std::optional<QString> notifyMinutes;
    std::optional<QString> eveningBefore;
    std::optional<QString> promptAttempted;
    std::optional<QString> timetableYear;
    std::optional<QString> timetableSemester;
    std::optional<QString> onboarding;
};

// What a pass has read, and the terms its rules start from.
struct MobileStore::HydrationInput {
    QList<LocalMirrorRow> classes;
    // Deleted ones too: they keep naming their reservations and records.
    QList<LocalMirrorRow> studentsWithDeleted;
    // Live, with only the columns the pass shows.
    QList<LocalMirrorRow> schedules;
    QList<LocalMirrorRow> sessions;
    QList<LocalMirrorRow> memos;
    QList<LocalMirrorRow> timetableSlots;
    // Today's term picks the current class and today's timetable, while the term on view picks
    // only the timetable being looked at.
    MobileTerm today;
    MobileTerm onView;
    // The time is taken once before the worker starts, so all reservations are judged against the
    // same moment.
    QDateTime now;
    CounselReminderPolicy reminderPolicy;
};

// Everything a pass shows from the rows, built off the UI thread and swapped
// in whole.
struct MobileStore::Snapshot {
    std::optional<int> classGrade;
    QString className;
    QString classLabel;
    QString classTitle;
    QList<Student> students;
    QSet<QString> currentYearStudentIds;
    QList<SchedulePtr> schedules;
    QList<CounselRecordPtr> records;
    QHash<QString, CounselRecordPtr> recordsById;
    QList<CalendarMemoPtr> memos;
    // Keyed by the address of the memo object. The shared pointers in the memo list keep those
    // addresses valid, also when the lists are moved into the store.
    QHash<const CalendarMemo *, QString> memoIds;
    TimetableGrid timetable;
    TimetableGrid todayTimetable;
    MobileTerm todayTerm;
    // The reminders' reservations, handled when a record names them; the
    // recordings started on this phone are added when the reminders are rebuilt.
    QList<CounselNotificationSchedule> reminders;
};

// Records the coordinator's present state as already seen, so construction starts no pass: the
// first one comes from a later change or from a caller of refresh().
MobileStore::MobileStore(SessionCoordinator &coordinator, NotificationService &notifications, Clock &clock,
                         QObject *parent)
    : QObject(parent)
    , m_coordinator(coordinator)
    , m_notifications(notifications)
    , m_clock(clock)
{
    _resetTimetables();
    m_seenStatus = int(coordinator.status());
    m_seenToken = coordinator.scope() ? coordinator.scope()->token() : nullptr;
    m_seenRevision = coordinator.dataRevision();
    m_sessionConnection = connect(&coordinator, &SessionCoordinator::changed, this, &MobileStore::_onSessionChanged);
}

MobileStore::~MobileStore()
{
    disconnect(m_sessionConnection);
}

void MobileStore::_notify()
{
    Q_EMIT changed();
}

// A pass under way is not interrupted; it finds the flag at its next check and leaves without
// applying its result.
void MobileStore::dispose()
{
    m_disposed = true;
    disconnect(m_sessionConnection);
}

// --- following the coordinator ---------------------------------------------------

namespace {

// A pass started on the store's own account; its failure is already logged.
QCoro::Task<> refreshQuietly(QPointer<MobileStore> store)
{
    // The guarded pointer is held by value in the coroutine, so a store destroyed before this
    // point is noticed here.
    if (store.isNull())
        co_return;
    try {
        auto refreshing = store->refresh();
        co_await refreshing;
    } catch (...) {
    }
}

} // namespace

void MobileStore::_onSessionChanged()
{
    const int status = int(m_coordinator.status());
    AccountScopeTokenPtr token = m_coordinator.scope() ? m_coordinator.scope()->token() : nullptr;
    // The data revision rises with every local write and every sync pass, so
    // the phone shows what its database holds as the desktop store does.
    const qint64 revision = m_coordinator.dataRevision();
    // The coordinator also signals for changes that do not touch the phone's data. Only a new
    // status, another scope token or a new data revision is worth a pass.
    if (status == m_seenStatus && token == m_seenToken && revision == m_seenRevision)
        return;
    m_seenStatus = status;
    m_seenToken = std::move(token);
    m_seenRevision = revision;
    if (m_disposed)
        return;
    launchDetached(refreshQuietly(this), QStringLiteral("phone store refresh"));
}

// --- refresh loop ------------------------------------------------------------------

QCoro::Task<> MobileStore::refresh()
{
    // The request is raised before joining the flight, so a loop that is already running sees it
    // and makes one more pass. Three calls during one pass therefore lead to one further pass, not
    // three.
    m_refreshRequested = true;
    auto joined = m_refreshFlight.run([this] { return _drainRefreshes(); });
    co_await joined;
}

QCoro::Task<> MobileStore::_drainRefreshes()
{
    QPointer<MobileStore> self(this);
    for (;;) {
        // Cleared before the pass begins: a request that arrives while it reads may concern newer
        // rows and must survive until the check below. Clearing it afterwards would lose that
        // request.
        m_refreshRequested = false;
        // Raising the generation makes any result that carries an older number stale.
        const quint64 pass = ++m_hydrationGeneration;
        auto hydrating = _hydrate(pass);
        co_await hydrating;
        // The guarded pointer is tested first, because the members may no longer be read once the
        // store is gone.
        if (self.isNull() || m_disposed || !m_refreshRequested)
            co_return;
    }
}

// True only while the pass is the newest one and the coordinator still holds the same token,
// repositories and database the pass began with. Comparing all of them catches a sign-out and a
// new sign-in during a suspension.
bool MobileStore::_isCurrentHydrationScope(quint64 pass, const AccountScopeTokenPtr &token,
                                           const std::shared_ptr<RepositorySet> &repositories,
                                           const std::shared_ptr<AppDatabase> &database) const
{
    if (m_disposed || pass != m_hydrationGeneration || m_coordinator.status() != SessionStatus::signedIn)
        return false;
    const std::optional<AccountScope> &scope = m_coordinator.scope();
    return scope && scope->sameTokenAs(token) && scope->resources()->repositories == repositories
        && scope->sharedDatabase() == database;
}

// --- hydration ---------------------------------------------------------------------

QCoro::Task<> MobileStore::_hydrate(quint64 pass)
{
    // The shared pointers copied below keep the repositories and the database alive across
    // suspensions. The scope itself is only a reference into the coordinator, so later steps ask
    // the coordinator for it again.
    QPointer<MobileStore> self(this);
    const std::optional<AccountScope> &scope = m_coordinator.scope();
    std::shared_ptr<RepositorySet> repositories = scope ? scope->resources()->repositories : nullptr;
    std::shared_ptr<AppDatabase> database = scope ? scope->sharedDatabase() : nullptr;
    const AccountScopeTokenPtr token = scope ? scope->token() : nullptr;

    if (!repositories || !database || m_coordinator.status() != SessionStatus::signedIn) {
        if (pass == m_hydrationGeneration && !m_disposed) {
            _clearHydratedScope();
            // Device notifications are cleared only for a real sign-out. While a session is
            // opening or being restored the lists are emptied too, but the scheduled reminders
            // stay.
            if (m_coordinator.status() == SessionStatus::signedOut) {
                auto teardown = _clearNotificationsForTeardown();
                co_await teardown;
            }
        }
        co_return;
    }

    // The store's pointer is tested before the member function is called, since that function
    // reads the store's own fields.
    const auto current = [&] {
        return !self.isNull() && _isCurrentHydrationScope(pass, token, repositories, database);
    };

    HydrationInput input;
    StateKeys keys;
    std::exception_ptr readFailure;
    try {
        RepositorySet &set = *repositories;
        // The order in which these reads are added fixes the meaning of rows[0] to rows[5] below;
        // a read inserted in the middle shifts all later indexes.
        std::vector<QCoro::Task<QList<LocalMirrorRow>>> reads;
        reads.push_back(set.classes().all());
        reads.push_back(set.students().all(true));
        // Only the columns the phone shows: a year of sessions is many rows.
        static const QStringList scheduleColumns{
            QStringLiteral("student_id"),  QStringLiteral("type"),     QStringLiteral("title"),
            QStringLiteral("starts_at"),   QStringLiteral("pre_memo"), QStringLiteral("notify_minutes_before"),
            QStringLiteral("one_tap_record")};
        static const QStringList sessionColumns{
            QStringLiteral("student_id"),      QStringLiteral("record_id"),           QStringLiteral("schedule_id"),
            QStringLiteral("topics"),          QStringLiteral("suggested_topics"),    QStringLiteral("source"),
            QStringLiteral("status"),          QStringLiteral("occurred_at"),         QStringLiteral("input_text"),
            QStringLiteral("transcript_text"), QStringLiteral("transcript_asr_text"), QStringLiteral("format_key"),
            QStringLiteral("draft_text"),      QStringLiteral("final_text")};
        reads.push_back(set.allWithColumns(QStringLiteral("schedules"), scheduleColumns));
        reads.push_back(set.allWithColumns(QStringLiteral("sessions"), sessionColumns));
        reads.push_back(set.memos().all());
        reads.push_back(set.timetable().all());
        auto reading = whenAll(std::move(reads));
        std::vector<QList<LocalMirrorRow>> rows = co_await reading;
        if (!current())
            co_return;
        input.classes = std::move(rows[0]);
        input.studentsWithDeleted = std::move(rows[1]);
        input.schedules = std::move(rows[2]);
        input.sessions = std::move(rows[3]);
        input.memos = std::move(rows[4]);
        input.timetableSlots = std::move(rows[5]);

        const std::pair<const QString *, std::optional<QString> *> order[] = {
            {&kRetentionDaysKey, &keys.retentionDays},     {&kFontScaleKey, &keys.fontScale},
            {&kDefaultFormatKey, &keys.defaultFormat},     {&kNotifyMinutesKey, &keys.notifyMinutes},
            {&kEveningBeforeKey, &keys.eveningBefore},     {&kPromptAttemptedKey, &keys.promptAttempted},
            {&kTimetableYearKey, &keys.timetableYear},     {&kTimetableSemesterKey, &keys.timetableSemester},
            {&kOnboardingKey, &keys.onboarding},
        };
        for (const auto &[key, target] : order) {
            auto readingKey = database->readState(*key);
            *target = co_await readingKey;
            // Each key is a suspension of its own, so the account may change between two of them;
            // stopping here avoids mixing settings with another session.
            if (!current())
                co_return;
        }
    } catch (...) {
        readFailure = std::current_exception();
    }
    // A failed read marks the store as failed but leaves the lists from the last good pass in
    // place. It ends the pass normally, so callers of refresh() learn of it from the status and
    // not from an exception.
    if (readFailure) {
        if (current()) {
            qCWarning(lcMobileStore).noquote()
                << QStringLiteral("Mobile data hydration failed: ") + describeException(readFailure);
            m_hydrated = false;
            m_hydrationStatus = MobileHydrationStatus::failure;
            _notify();
        }
        co_return;
    }

    // The term on view: the stored one when it reads, else today's.
    input.today = _todayTerm();
    const std::optional<int> storedYear = storedInteger(kTimetableYearKey, keys.timetableYear);
    const std::optional<int> storedSemester = storedInteger(kTimetableSemesterKey, keys.timetableSemester);
    if (storedSemester && *storedSemester != 1 && *storedSemester != 2)
        qCWarning(lcMobileStore).noquote()
            << QStringLiteral("Ignoring phone setting %1: not 1 or 2").arg(kTimetableSemesterKey);
    // Year and semester fall back separately: with a stored year of 2024 and a stored semester of
    // 3, the view shows 2024 with today's semester.
    input.onView = {storedYear.value_or(input.today.academicYear),
                    storedSemester == 1 || storedSemester == 2 ? *storedSemester : input.today.semester};

    // Copied out because the whole input is moved into the worker below, while the term and the
    // policy are needed again afterwards.
    const MobileTerm onView = input.onView;
    // Nothing has suspended since the last check of the scope, so it can be dereferenced without
    // another test.
    const std::optional<AppConfig> config = m_coordinator.scope()->appConfig();
    const CounselReminderPolicy reminderPolicy = CounselReminderPolicy::fromConfig(config);
    input.now = m_clock.now();
    input.reminderPolicy = reminderPolicy;

    // Turning rows into models is pure work over values: it runs on a worker.
    // A row that cannot be read fails the pass and leaves the lists as they are.
    std::optional<Snapshot> built;
    std::exception_ptr buildFailure;
    try {
        auto building = syncwork::run([input = std::move(input)] { return _buildSnapshot(input); }, builderPool());
        built = co_await building;
    } catch (...) {
        buildFailure = std::current_exception();
    }
    // Staleness is checked before the failure, so an outdated pass neither logs an error nor
    // changes the status. A snapshot it did build is handed over to be freed away from this
    // thread.
    if (!current()) {
        if (built)
            syncwork::release(std::move(*built));
        co_return;
    }
    if (buildFailure) {
        qCWarning(lcMobileStore).noquote()
            << QStringLiteral("Mobile data hydration failed: ") + describeException(buildFailure);
        m_hydrated = false;
        m_hydrationStatus = MobileHydrationStatus::failure;
        _notify();
        // Unlike a failed read, a failed build also reaches whoever awaits refresh();
        // refreshQuietly() swallows it for passes the store starts itself.
        std::rethrow_exception(buildFailure);
    }

    // Audio retention.
    const AudioRetentionPolicy policy =
        parseAudioRetentionPolicy(config ? config->value(QStringLiteral("retention.audio_purge")) : Json());
    m_audioRetentionKnown = policy.known;
    m_audioPurgeDisabled = policy.disabled;
    m_audioRetentionOptions = policy.allowedDays;
    // The stored choice is resolved against the account's policy, so the policy has to be parsed
    // first.
    m_audioRetentionDays = audioRetentionDaysFor(policy, storedInteger(kRetentionDaysKey, keys.retentionDays));

    // Text size; an older name is rewritten as its step.
    const FontScaleSetting font = readFontScale(keys.fontScale);
    if (font.unknown)
        qCWarning(lcMobileStore).noquote() << QStringLiteral("Ignoring phone setting %1: unknown size").arg(kFontScaleKey);
    m_fontScale = font.scale;
    if (font.migrated) {
        // The step is shown either way; a failed rewrite is tried again next pass.
        try {
            auto writing = database->writeState(kFontScaleKey, fontScaleName(font.scale));
            co_await writing;
        } catch (...) {
            qCWarning(lcMobileStore).noquote() << QStringLiteral("Could not rewrite the phone text size: ")
                    + describeException(std::current_exception());
        }
        // The rewrite suspended, so the account may have changed meanwhile and the snapshot must
        // not be applied unchecked.
        if (!current()) {
            syncwork::release(std::move(*built));
            co_return;
        }
    }

    // From here until the reminders are rescheduled nothing suspends, so no other code on this
    // thread sees new lists beside an old term or old settings.
    m_timetableAcademicYear = onView.academicYear;
    m_timetableSemester = onView.semester;
    _applyStateKeys(keys);
    _applySnapshot(std::move(*built));

    // Reminders.
    const std::optional<int> storedLead = storedInteger(kNotifyMinutesKey, keys.notifyMinutes);
    m_reminderLeadMinutes = resolveCounselReminderLead(
        config ? config->value(QStringLiteral("reminder.lead_minutes_default")) : Json(), storedLead);
    // These minutes must be set before the reminders are rebuilt, because
    // _rescheduleNotifications() reads them from the members.
    m_startNudgeMinutes = reminderPolicy.startNudgeMinutes;
    m_followupMemoMinutes = reminderPolicy.followupMemoMinutes;
    m_longRecordingMinutes = reminderPolicy.longRecordingMinutes;

    m_hydrated = true;
    m_hydrationStatus = MobileHydrationStatus::success;
    if (!current())
        co_return;
    auto rescheduling = _rescheduleNotifications();
    co_await rescheduling;
    if (!current())
        co_return;
    // Listeners hear of the new lists only after the reminders were handled. If the pass went
    // stale during that wait it stays silent.
    _notify();
    // The list is emptied before the signal goes out, so a listener that causes another pass
    // cannot have the same sessions reported twice.
    if (!m_freshKeptApart.isEmpty())
        Q_EMIT editsKeptApart(std::exchange(m_freshKeptApart, {}));
}

void MobileStore::_applyStateKeys(const StateKeys &keys)
{
    // Only the exact text "true" counts for these flags. A missing key therefore means onboarding
    // is still needed, while the other two read as off.
    m_onboardingNeeded = keys.onboarding != QStringLiteral("true");
    m_remindEveningBefore = keys.eveningBefore == QStringLiteral("true");
    m_notificationPromptAttempted = keys.promptAttempted == QStringLiteral("true");

    // The stored default when the account offers it, else its first format;
    // the built-in formats never count here.
    const QList<AiFormat> &offered = m_coordinator.scope() ? m_coordinator.scope()->formats() : QList<AiFormat>();
    m_defaultFormat.clear();
    if (!offered.isEmpty()) {
        // With formats A and B on offer, a stored B is kept and a stored C gives A. When the
        // account offers none, the default stays empty.
        const bool known = keys.defaultFormat && std::any_of(offered.begin(), offered.end(), [&](const AiFormat &format) {
                               return format.key == *keys.defaultFormat;
                           });
        m_defaultFormat = known ? *keys.defaultFormat : offered.first().key;
    }
}

// Runs on a worker and is static, so it cannot reach the store's members: all it needs comes in
// through the input and all it makes goes out in the snapshot. A required value that cannot be
// read throws and abandons the whole snapshot.
MobileStore::Snapshot MobileStore::_buildSnapshot(const HydrationInput &input)
{
    Snapshot s;

    // The current class: the first of today's academic year.
    QSet<QString> currentYearClassIds;
    // Points into the input's class list, which stays unchanged for the whole call.
    const LocalMirrorRow *currentClass = nullptr;
    for (const LocalMirrorRow &row : input.classes) {
        if (optionalInteger(row, QStringLiteral("academic_year")) != input.today.academicYear)
            continue;
        // Every class of the year is collected, although only the first becomes the current class;
        // the set of this year's students below needs them all.
        currentYearClassIds.insert(row.id);
        if (currentClass == nullptr)
            currentClass = &row;
    }
    if (currentClass != nullptr) {
        s.classGrade = optionalInteger(*currentClass, QStringLiteral("grade"));
        s.className = optionalText(*currentClass, QStringLiteral("name")).value_or(QString());
        s.classLabel = classCodeFor(s.classGrade, s.className);
        s.classTitle = classTitleFor(s.classGrade, s.className);
    }

    // Roster. Deleted students keep naming their reservations and records.
    QHash<QString, QString> nameById;
    // Names are gathered in a pass of their own, before deleted students are left out, so that
    // later lookups find them.
    nameById.reserve(input.studentsWithDeleted.size());
    for (const LocalMirrorRow &row : input.studentsWithDeleted)
        nameById.insert(row.id, optionalText(row, QStringLiteral("name")).value_or(QString()));
    for (const LocalMirrorRow &row : input.studentsWithDeleted) {
        if (row.isDeleted())
            continue;
        const std::optional<QString> classId = optionalText(row, QStringLiteral("class_id"));
        if (classId && currentYearClassIds.contains(*classId))
            s.currentYearStudentIds.insert(row.id);
        // With a current class the roster holds only its students. Without one, every live student
        // is listed, with an empty class label.
        if (currentClass != nullptr && classId != currentClass->id)
            continue;
        s.students.append(Student{row.id, optionalInteger(row, QStringLiteral("number")).value_or(0),
                                  optionalText(row, QStringLiteral("name")).value_or(QString()), s.classLabel});
    }

    // Reservations: those with a confirmed record, with any record and with
    // a recording in progress.
    QSet<QString> confirmedScheduleIds;
    QSet<QString> withRecord;
    QSet<QString> recording;
    for (const LocalMirrorRow &row : input.sessions) {
        const std::optional<QString> scheduleId = optionalText(row, QStringLiteral("schedule_id"));
        if (!scheduleId)
            continue;
        // This set takes in every session that names a reservation, whatever its status, so it
        // also covers the two narrower sets.
        withRecord.insert(*scheduleId);
        const std::optional<QString> status = optionalText(row, QStringLiteral("status"));
        if (status == QStringLiteral("confirmed"))
            confirmedScheduleIds.insert(*scheduleId);
        else if (status && isRecordingInProgressStatus(*status))
            recording.insert(*scheduleId);
    }
    // The reminders' counselling reservations: without a confirmed record and
    // without a recording in progress. One whose last possible reminder (the
    // follow-up or nudge after its start) is already past would give the
    // device nothing: it is left out here, so the rebuild on the UI thread
    // handles only those to come.
    const int afterStartMinutes = std::max({0, input.reminderPolicy.startNudgeMinutes,
                                            input.reminderPolicy.followupMemoMinutes});
    const qint64 nowMs = input.now.toMSecsSinceEpoch();
    s.schedules.reserve(input.schedules.size());
    for (const LocalMirrorRow &row : input.schedules) {
        const QDateTime startsAt = requiredDateTime(row, QStringLiteral("starts_at"));
        const std::optional<QString> studentId = optionalText(row, QStringLiteral("student_id"));
        const QList<int> minutes = optionalIntegers(row, QStringLiteral("notify_minutes_before")).value_or(QList<int>());
        // The single lead time is the first offset that is not the evening-before mark. A list of
        // that mark followed by 30 gives a lead of 30 with the evening reminder on; a list with
        // the mark alone gives the default lead. The full list is kept beside it.
        int lead = kDefaultReminderLeadMinutes;
        for (int offset : minutes) {
            if (offset != kEveningBeforeReminderMinutes) {
                lead = offset;
                break;
            }
        }
        ScheduleOptions options;
        options.id = row.id;
        options.preMemo = optionalText(row, QStringLiteral("pre_memo"));
        options.hasRecord = confirmedScheduleIds.contains(row.id);
        options.isCounsel = optionalText(row, QStringLiteral("type")) == QStringLiteral("counsel");
        options.oneTapRecord = flag(row, QStringLiteral("one_tap_record"));
        options.notifyMinutesBefore = lead;
        options.remindEveningBefore = minutes.contains(kEveningBeforeReminderMinutes);
        options.notificationMinutesBefore = minutes;
        auto schedule = std::make_shared<const Schedule>(
            s.classLabel, startsAt, studentId ? nameById.value(*studentId) : QString(), studentId,
            reservationClock(startsAt.time()),
            optionalText(row, QStringLiteral("title")).value_or(QString()), std::move(options));
        // The reservation starts on the minute: its seconds are dropped.
        const qint64 startMinuteMs = startsAt.toMSecsSinceEpoch() - startsAt.time().second() * 1000
            - startsAt.time().msec();
        // With a nudge after 5 minutes and a follow-up after 30, the later one counts: a
        // reservation at 10:00 stays in until just before 10:30 and is left out from 10:30 on.
        // Reservations that are not counselling never enter this list.
        if (schedule->isCounsel() && !schedule->hasRecord() && !recording.contains(row.id)
            && startMinuteMs + qint64(afterStartMinutes) * 60'000 > nowMs)
            s.reminders.append(CounselNotificationSchedule{row.id, schedule->startsAt(),
                                                           schedule->notificationMinutesBefore(),
                                                           schedule->oneTapRecord(), schedule->studentName(),
                                                           withRecord.contains(row.id)});
        s.schedules.append(std::move(schedule));
    }

    // Records, one per counselling session.
    s.records.reserve(input.sessions.size());
    s.recordsById.reserve(input.sessions.size());
    for (const LocalMirrorRow &row : input.sessions) {
        const QString status = requiredText(row, QStringLiteral("status"));
        const std::optional<QString> studentId = optionalText(row, QStringLiteral("student_id"));
        QString studentName;
        // The mark for a missing student wins over any student id in the row. A row with neither
        // the mark nor an id gets an empty name.
        if (row.needsStudent)
            studentName = QStringLiteral("학생 미지정");
        else if (studentId)
            studentName = nameById.value(*studentId);
        const std::optional<QString> inputText = optionalText(row, QStringLiteral("input_text"));
        const std::optional<QString> finalText = optionalText(row, QStringLiteral("final_text"));
        CounselRecordOptions options;
        options.recordId = optionalText(row, QStringLiteral("record_id"));
        options.scheduleId = optionalText(row, QStringLiteral("schedule_id"));
        options.suggestedTopics = optionalTexts(row, QStringLiteral("suggested_topics"));
        options.hasPdf = status == u"confirmed";
        options.needsReview = status == u"draft_ready";
        options.status = status;
        // A final text, when present, replaces the draft, so screens show the finished wording
        // through the same field.
        options.draftText = finalText ? *finalText
                                      : optionalText(row, QStringLiteral("draft_text")).value_or(QString());
        // Typed input takes precedence over a transcript as the original. The raw recognition text
        // is attached only when there was no typed input.
        options.originalText = inputText ? inputText : optionalText(row, QStringLiteral("transcript_text"));
        if (!inputText)
            options.asrText = optionalText(row, QStringLiteral("transcript_asr_text"));
        options.awaitingSync = row.isDirty();
        options.hasConflict = row.hasConflict;
        auto record = std::make_shared<CounselRecord>(
            s.classLabel, requiredDateTime(row, QStringLiteral("occurred_at")),
            optionalText(row, QStringLiteral("format_key")).value_or(QStringLiteral("fmt_neis")), row.id,
            optionalText(row, QStringLiteral("source")) == QStringLiteral("voice") ? QStringLiteral("녹음")
                                                                                  : QStringLiteral("글로 입력"),
            studentName, studentId, texts(row, QStringLiteral("topics")), std::move(options));
        // The list and the index share one record object, so history added through the index shows
        // up in the list as well.
        s.recordsById.insert(row.id, record);
        s.records.append(std::move(record));
    }

    // Day memos.
    s.memos.reserve(input.memos.size());
    for (const LocalMirrorRow &row : input.memos) {
        auto memo = std::make_shared<const CalendarMemo>(CalendarMemo{
            row.id, requiredDateTime(row, QStringLiteral("date")),
            optionalText(row, QStringLiteral("content")).value_or(QString())});
        // The address is taken before the pointer is moved into the list; moving the pointer does
        // not move the memo.
        s.memoIds.insert(memo.get(), row.id);
        s.memos.append(std::move(memo));
    }

    // Timetables: the term on view and today's; a slot may fill both.
    s.timetable = emptyGrid();
    s.todayTimetable = emptyGrid();
    s.todayTerm = input.today;
    for (const LocalMirrorRow &row : input.timetableSlots) {
        const int day = optionalInteger(row, QStringLiteral("day_of_week")).value_or(0);
        const int period = optionalInteger(row, QStringLiteral("period")).value_or(0);
        // A missing day or period reads as 0 and is dropped here together with values beyond the
        // grid. Day 3, period 2 lands in cell [2][1].
        if (day < 1 || day > kDays || period < 1 || period > kPeriods)
            continue;
        const MobileTerm term{optionalInteger(row, QStringLiteral("academic_year")).value_or(0),
                              optionalInteger(row, QStringLiteral("semester")).value_or(0)};
        const QString subject = optionalText(row, QStringLiteral("subject")).value_or(kEmptySubject);
        // Two separate tests, since one slot belongs in both grids when the term on view is also
        // today's.
        if (term == input.onView)
            s.timetable[day - 1][period - 1] = subject;
        if (term == input.today)
            s.todayTimetable[day - 1][period - 1] = subject;
    }
    return s;
}

// Swaps a finished snapshot in without suspending or notifying; _hydrate() notifies later. The
// order matters: histories are saved from the old records before those are moved away, and
// conflicts are looked for only once the new records are in place.
void MobileStore::_applySnapshot(Snapshot snapshot)
{
    // History lines live only in memory: carry them onto the new records.
    for (const CounselRecordPtr &record : std::as_const(m_records))
        _rememberRecordHistory(*record);
    // Histories of records that no longer exist are dropped on the way, so the map does not
    // outgrow the record list.
    for (auto kept = m_recordHistory.begin(); kept != m_recordHistory.end();) {
        const auto found = snapshot.recordsById.constFind(kept.key());
        if (found == snapshot.recordsById.constEnd()) {
            kept = m_recordHistory.erase(kept);
            continue;
        }
        (*found)->history().append(*kept);
        ++kept;
    }

    // The old models may be many; they are freed on a worker.
    syncwork::release(std::make_tuple(std::move(m_students), std::move(m_schedules), std::move(m_records),
                                      std::move(m_recordsById),
                                      std::move(m_memos), std::move(m_memoIds), std::move(m_reminders)));
    m_classGrade = snapshot.classGrade;
    m_className = std::move(snapshot.className);
    m_classLabel = std::move(snapshot.classLabel);
    m_classTitle = std::move(snapshot.classTitle);
    m_students = std::move(snapshot.students);
    m_currentYearStudentIds = std::move(snapshot.currentYearStudentIds);
    m_schedules = std::move(snapshot.schedules);
    m_records = std::move(snapshot.records);
    m_recordsById = std::move(snapshot.recordsById);
    m_memos = std::move(snapshot.memos);
    m_memoIds = std::move(snapshot.memoIds);
    m_timetable = std::move(snapshot.timetable);
    m_todayTimetable = std::move(snapshot.todayTimetable);
    m_todayTimetableTerm = snapshot.todayTerm;
    m_reminders = std::move(snapshot.reminders);

    // Sessions whose edit went aside since the teacher was last told; each is
    // told once while its mark lasts, and a save that met it told already.
    QSet<QString> conflicted;
    for (const CounselRecordPtr &record : std::as_const(m_records)) {
        if (!record->hasConflict())
            continue;
        conflicted.insert(record->id());
        // A session being saved is passed over without being marked as told, so a later pass can
        // still pick it up if the conflict remains.
        if (m_toldKeptApart.contains(record->id()) || m_savingSessions.contains(record->id()))
            continue;
        m_toldKeptApart.insert(record->id());
        // Removing the id succeeds only if a save had noted the conflict; that note is used up
        // here and the session is not announced a second time.
        if (!m_keptApartBySave.remove(record->id()))
            m_freshKeptApart.append(record->id());
    }
    // Ids whose conflict is gone are forgotten, so a new conflict on the same session is announced
    // again.
    m_toldKeptApart.intersect(conflicted);
}

// Keeps the longer of two histories: three kept lines are not replaced by a record with two. At
// equal length the record's own lines win.
void MobileStore::_rememberRecordHistory(const CounselRecord &record)
{
    if (record.history().isEmpty())
        return;
    const auto kept = m_recordHistory.constFind(record.id());
    if (kept != m_recordHistory.constEnd() && kept->size() > record.history().size())
        return;
    m_recordHistory.insert(record.id(), record.history());
}

// Empties what belongs to the account and returns to the loading state, so a sign-out is not shown
// as a failure.
void MobileStore::_clearHydratedScope()
{
    m_hydrated = false;
    m_hydrationStatus = MobileHydrationStatus::loading;
    syncwork::release(std::make_tuple(std::move(m_students), std::move(m_schedules), std::move(m_records),
                                      std::move(m_recordsById),
                                      std::move(m_memos), std::move(m_memoIds)));
    // Each moved member is assigned anew, because a moved-from container has no promised content.
    m_students = {};
    m_currentYearStudentIds = {};
    m_schedules = {};
    m_records = {};
    m_recordsById = {};
    m_memos = {};
    m_memoIds = {};
    m_recordHistory = {};
    m_draftFlights = {};
    m_toldKeptApart = {};
    m_keptApartBySave = {};
    m_savingSessions = {};
    m_freshKeptApart = {};
    m_reminders = {};
    m_notificationPromptAttempted = false;
    m_onboardingNeeded = false;
    _resetTimetables();
    // Sent at once, before any notification cleanup, so screens drop the old account's data
    // without waiting for the device.
    _notify();
}

// Cleanup on the device is given a time limit, and neither a timeout nor an error leaves this
// function, so a stuck notification service cannot hold up or fail the pass that follows a
// sign-out.
QCoro::Task<> MobileStore::_clearNotificationsForTeardown()
{
    try {
        auto clearing = withTimeout(m_notifications.clearAllForSignOut(),
                                    std::chrono::milliseconds(notificationTeardownLimit), m_clock);
        co_await clearing;
    } catch (const TimeoutException &) {
        qCWarning(lcMobileStore).noquote() << QStringLiteral("Notification cleanup timed out during account teardown.");
    } catch (...) {
        qCWarning(lcMobileStore).noquote() << QStringLiteral("Notification cleanup failed during account teardown: ")
                + describeException(std::current_exception());
    }
}

QCoro::Task<> MobileStore::_rescheduleNotifications()
{
    // Every failure ends in a log line here: the pass still succeeds and shows its data even when
    // reminders cannot be scheduled.
    try {
        // Reservations whose recording was started on this phone, in one read.
        QSet<QString> started;
        const std::shared_ptr<AppDatabase> database =
            m_coordinator.scope() ? m_coordinator.scope()->sharedDatabase() : nullptr;
        if (database) {
            QPointer<MobileStore> self(this);
            // The prefix is compared as plain text. In a LIKE pattern its underscore would stand
            // for any character.
            auto reading = database->selectMapped<QString>(
                QStringLiteral("SELECT key FROM sync_state_rows WHERE substr(key, 1, ?) = ? AND value = 'true'"),
                {kRecordingStartedPrefix.size(), kRecordingStartedPrefix},
                [](const SqlRow &row) { return row.text(QStringLiteral("key")); });
            const QList<QString> keys = co_await reading;
            // Only the store's existence is checked after this read; whether the pass is still
            // current is decided by the caller afterwards.
            if (self.isNull())
                co_return;
            for (const QString &key : keys)
                started.insert(key.mid(kRecordingStartedPrefix.size()));
        }

        // The marks go onto a copy, so m_reminders keeps only what the records say and each
        // rebuild adds the recordings started on this phone afresh.
        QList<CounselNotificationSchedule> reminders = m_reminders;
        for (CounselNotificationSchedule &reminder : reminders)
            reminder.recordingHandled = reminder.recordingHandled || started.contains(reminder.scheduleId);
        auto rescheduling = m_notifications.rescheduleAll(
            std::move(reminders), CounselReminderPolicy{m_startNudgeMinutes, m_followupMemoMinutes, m_longRecordingMinutes});
        co_await rescheduling;
    } catch (...) {
        qCWarning(lcMobileStore).noquote() << QStringLiteral("Counsel notification rescheduling failed: ")
                + describeException(std::current_exception());
    }
}

// Both grids become empty but full-sized, so they can be indexed before any pass has run. Stamping
// today's term also keeps todayTimetable() from asking for a refresh over an empty grid.
void MobileStore::_resetTimetables()
{
    m_timetable = emptyGrid();
    m_todayTimetable = emptyGrid();
    m_todayTimetableTerm = _todayTerm();
}

MobileTerm MobileStore::_todayTerm() const
{
    const QDate day = today().date();
    return {academicYearFor(day), semesterFor(day)};
}

// --- reading -------------------------------------------------------------------------

QDateTime MobileStore::today() const
{
    // The day is taken in local time, so it changes at the phone's midnight. startOfDay() also
    // copes with zones where a clock change skips midnight.
    return m_clock.now().toLocalTime().date().startOfDay();
}

std::optional<QString> MobileStore::memoIdFor(const CalendarMemo &memo) const
{
    // The lookup goes by address, so it needs the memo object from the store's list; a copy with
    // the same content is not found.
    const auto found = m_memoIds.constFind(&memo);
    if (found == m_memoIds.constEnd())
        return std::nullopt;
    return *found;
}

std::optional<Student> MobileStore::studentForId(const std::optional<QString> &id) const
{
    if (!id)
        return std::nullopt;
    for (const Student &student : m_students)
        if (student.id == *id)
            return student;
    return std::nullopt;
}

QList<Student> MobileStore::studentsInRosterOrder() const
{
    // Sorts a copy and leaves the stored order alone. The snapshot gives all students the same
    // label, so in practice the number decides, and the stable sort keeps equal numbers in their
    // stored order.
    QList<Student> ordered = m_students;
    std::stable_sort(ordered.begin(), ordered.end(), [](const Student &a, const Student &b) {
        if (a.classLabel != b.classLabel)
            return a.classLabel < b.classLabel;
        return a.number < b.number;
    });
    return ordered;
}

bool MobileStore::isCurrentAcademicYearStudent(const QString &id) const
{
    // Covers all classes of the year and can therefore be true for a student whom studentForId()
    // does not find.
    return m_currentYearStudentIds.contains(id);
}

CounselRecordPtr MobileStore::recordForId(const QString &sessionId) const
{
    // An unknown id gives a null pointer, which callers have to test.
    return m_recordsById.value(sessionId);
}

std::optional<QString> MobileStore::scheduleIdFor(const Schedule &schedule) const
{
    return schedule.id();
}

SchedulePtr MobileStore::scheduleForId(const QString &id) const
{
    // Walks the list, as reservations have no index; null when none matches.
    for (const SchedulePtr &schedule : m_schedules)
        if (scheduleIdFor(*schedule) == id)
            return schedule;
    return nullptr;
}

QList<AiFormat> MobileStore::formats() const
{
    const std::optional<AccountScope> &scope = m_coordinator.scope();
    // The built-in formats step in both without an account and for an account that offers none,
    // whereas the default format stays empty in those cases.
    if (!scope || scope->formats().isEmpty())
        return builtInFormats();
    return scope->formats();
}

AiFormat MobileStore::formatByKey(const QString &key) const
{
    const QList<AiFormat> offered = formats();
    for (const AiFormat &format : offered)
        if (format.key == key)
            return format;
    // An unknown key falls back to the first format. This relies on the list having an entry: an
    // empty account list is already replaced in formats(), so the built-in list must not be empty.
    return offered.first();
}

QString MobileStore::formatName(const QString &key) const
{
    return formatByKey(key).name;
}

std::optional<QString> MobileStore::cachedFormatDraft(const CounselRecord &record, const QString &formatKey,
                                                      const QStringList &topicLabels) const
{
    const auto drafts = m_formatDrafts.constFind(record.id());
    if (drafts == m_formatDrafts.constEnd())
        return std::nullopt;
    // The second key combines the format with the topics, so a draft made for other topics is not
    // returned for the present ones.
    const auto draft = drafts->constFind(_formatDraftKey(formatKey, topicLabels));
    if (draft == drafts->constEnd())
        return std::nullopt;
    return *draft;
}

void MobileStore::rememberFormatDraft(const CounselRecord &record, const QString &formatKey,
                                      const QStringList &topicLabels, const QString &text)
{
    // A blank text is not stored and leaves an earlier draft for the same format and topics
    // untouched.
    if (text::trim(text).isEmpty())
        return;
    m_formatDrafts[record.id()].insert(_formatDraftKey(formatKey, topicLabels), text);
}

// Builds a new object on each call, owned by the caller, and gives null unless both the database
// and the repositories are there. The sync engine is passed as a raw pointer and stays owned by
// the scope's resources.
std::unique_ptr<M2Repository> MobileStore::m2Repository() const
{
    const std::optional<AccountScope> &scope = m_coordinator.scope();
    if (!scope || !scope->sharedDatabase() || !scope->resources()->repositories)
        return nullptr;
    return std::make_unique<M2Repository>(m_coordinator.client(), scope->sharedDatabase(), scope->repositories(),
                                          scope->resources()->syncEngine.get());
}

std::unique_ptr<ObservationMemoService> MobileStore::observationMemoService() const
{
    // Needs only the repositories, so it can be available when m2Repository() is not.
    const std::optional<AccountScope> &scope = m_coordinator.scope();
    if (!scope || !scope->resources()->repositories)
        return nullptr;
    return std::make_unique<ObservationMemoService>(scope->repositories(), m_clock);
}

std::unique_ptr<RecordQueries> MobileStore::recordQueries() const
{
    const std::optional<AccountScope> &scope = m_coordinator.scope();
    if (!scope || !scope->sharedDatabase())
        return nullptr;
    return std::make_unique<RecordQueries>(scope->sharedDatabase());
}

// --- timetable ---------------------------------------------------------------------

int MobileStore::timetableAcademicYear() const
{
    // Zero means that no pass has set the term yet; today's term answers until then.
    return m_timetableAcademicYear != 0 ? m_timetableAcademicYear : _todayTerm().academicYear;
}

int MobileStore::timetableSemester() const
{
    return m_timetableSemester != 0 ? m_timetableSemester : _todayTerm().semester;
}

// Not const because it may start a refresh: when the date has moved into another term since the
// last pass, the grid in memory belongs to the old one. That old grid is still returned until the
// new pass has swapped its own in.
const TimetableGrid &MobileStore::todayTimetable()
{
    const MobileTerm term = _todayTerm();
    if (term == m_todayTimetableTerm)
        return m_todayTimetable;
    // Remembering the requested term limits this to one request per term, however often the
    // screens ask while the pass runs.
    if (m_requestedTerm != term) {
        m_requestedTerm = term;
        launchDetached(refreshQuietly(this), QStringLiteral("phone store refresh"));
    }
    return m_todayTimetable;
}

QStringList MobileStore::todaysPeriods()
{
    const int weekday = today().date().dayOfWeek();
    // Saturday is 6 and Sunday 7, so both give an empty list, which differs from a weekday without
    // lessons, where the list holds six dashes.
    if (weekday < 1 || weekday > kDays)
        return {};
    return todayTimetable().value(weekday - 1);
}

} // namespace norvash::mobile
