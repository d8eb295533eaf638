#include "desktop/assist/DesktopCounselAssistRepository.h"

#include "account/repositories/RepositorySet.h"
#include "account/repositories/TypedRepositories.h"
#include "account/store/DemoStore.h"
#include "account/sync/WorkerTasks.h"
#include "core/Text.h"
#include "data/AppDatabase.h"
#include "domain/ReminderLead.h"

#include <QObject>

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

namespace norvash {

namespace {

const QString kSkippedScheduleIdsKey = QStringLiteral("pref.desktop_unrecorded_skipped_schedule_ids");

using ChainStep = std::shared_ptr<detail::Completion<void>>;

// For each database object, the last change of its skipped set. Keyed by
// the object's address; the entry goes when the object is destroyed, so an
// account that signed out leaves nothing behind and a new database at the
// same address starts a chain of its own.
QHash<const AppDatabase *, ChainStep> &_skippedScheduleIdMutations()
{
    static QHash<const AppDatabase *, ChainStep> chains;
    return chains;
}

std::optional<QString> assistTextOf(const LocalMirrorRow &row, const QString &column)
{
    const MirrorValue *value = row.payload.find(column);
    if (!value)
        return std::nullopt;
    return value->text();
}

std::optional<QDateTime> localTime(const std::optional<QDateTime> &time)
{
    if (!time || !time->isValid())
        return std::nullopt;
    return time->toLocalTime();
}

std::optional<QDateTime> assistDateTimeOf(const LocalMirrorRow &row, const QString &column)
{
    const MirrorValue *value = row.payload.find(column);
    if (!value)
        return std::nullopt;
    if (const QDateTime *time = value->get<QDateTime>())
        return localTime(*time);
    return std::nullopt;
}

bool textIs(const LocalMirrorRow &row, const QString &column, QLatin1String expected)
{
    const MirrorValue *value = row.payload.find(column);
    const QString *text = value ? value->get<QString>() : nullptr;
    return text && *text == expected;
}

// The value as text, whatever it holds; none when missing or null.
std::optional<QString> textFormOf(const MirrorValue *value)
{
    if (!value || value->isNull())
        return std::nullopt;
    if (const QString *text = value->get<QString>())
        return *text;
    return value->debugText();
}

std::optional<QString> nonEmptyTextForm(const LocalMirrorRow *row, const QString &column)
{
    if (!row)
        return std::nullopt;
    std::optional<QString> text = textFormOf(row->payload.find(column));
    if (!text || text->isEmpty())
        return std::nullopt;
    return text;
}

std::optional<qint64> integerOf(const LocalMirrorRow &row, const QString &column)
{
    const MirrorValue *value = row.payload.find(column);
    const qint64 *number = value ? value->get<qint64>() : nullptr;
    return number ? std::optional(*number) : std::nullopt;
}

} // namespace

DesktopCounselAssistRepository::DesktopCounselAssistRepository(RepositorySet &repositories,
                                                               std::optional<BriefingConfig> briefing)
    : m_repositories(repositories)
    , m_briefing(std::move(briefing))
{
}

DesktopCounselAssistRepository::Windows DesktopCounselAssistRepository::windowsFrom(const Json &config)
{
    const auto setting = [&config](const char *key, int fallback) {
        if (!config.is_object())
            return fallback;
        const auto found = config.find(key);
        return resolveReminderPolicyMinutes(found == config.end() ? Json() : *found, fallback);
    };
    Windows windows;
    windows.followupMemoMinutes = setting("reminder.followup_memo_minutes", windows.followupMemoMinutes);
    windows.lookbackDays = setting("reminder.unrecorded_lookback_days", windows.lookbackDays);
    windows.matchLeadMinutes = setting("reminder.unrecorded_match_lead_minutes", windows.matchLeadMinutes);
    return windows;
}

QCoro::Task<TodayCounselAssistData> DesktopCounselAssistRepository::loadToday(
    Json config, QDateTime now, std::shared_ptr<const DemoStoreRows> storeRows)
{
    // Nothing of this object is used after the reads have started: the home
    // page makes a new repository whenever its settings change, possibly
    // while an older load still runs.
    RepositorySet &set = m_repositories;
    std::shared_ptr<AppDatabase> database = set.databasePointer();
    std::vector<QCoro::Task<QList<LocalMirrorRow>>> reads;
    if (!storeRows) {
        reads.push_back(set.students().all(true));
        reads.push_back(set.schedules().all(true));
        reads.push_back(set.sessions().all());
    }
    reads.push_back(set.records().all());
    reads.push_back(set.recordStudents().all());
    reads.push_back(set.all(QStringLiteral("record_extractions")));
    const Windows windows = windowsFrom(config);

    auto reading = whenAll(std::move(reads));
    std::vector<QList<LocalMirrorRow>> read = co_await reading;
    TodayRows rows;
    std::size_t at = 0;
    if (storeRows) {
        rows.students = storeRows->students;
        rows.schedules = storeRows->schedules;
        rows.sessions = storeRows->sessions;
    } else {
        rows.students = std::move(read[at++]);
        rows.schedules = std::move(read[at++]);
        rows.sessions = std::move(read[at++]);
    }
    rows.records = std::move(read[at++]);
    rows.recordStudents = std::move(read[at++]);
    rows.extractions = std::move(read[at++]);

    // Tens of thousands of rows take longer to join than a frame lasts: the
    // join runs on a worker, which also frees the rows.
    auto joining = syncwork::run([rows = std::move(rows), windows, now] { return joinToday(rows, windows, now); });
    TodayJoin joined = co_await joining;

    auto pruning = _pruneSkippedScheduleIds(database, std::move(joined.keptScheduleIds));
    const QSet<QString> skipped = co_await pruning;

    TodayCounselAssistData today;
    today.pendingReviews = std::move(joined.pendingReviews);
    for (UnrecordedScheduleInput &schedule : joined.unrecorded)
        (skipped.contains(schedule.id) ? today.skippedUnrecorded : today.unrecorded).append(std::move(schedule));
    co_return today;
}

DesktopCounselAssistRepository::TodayJoin DesktopCounselAssistRepository::joinToday(const TodayRows &rows,
                                                                                    const Windows &windows,
                                                                                    const QDateTime &now)
{
    const QString nameColumn = QStringLiteral("name");
    const QString studentIdColumn = QStringLiteral("student_id");
    const QString recordIdColumn = QStringLiteral("record_id");
    const QString occurredAtColumn = QStringLiteral("occurred_at");
    const QString statusColumn = QStringLiteral("status");

    // Names of every student, deleted ones included: a reservation or record
    // keeps the name of a student who has since been removed.
    QHash<QString, QString> names;
    names.reserve(rows.students.size());
    for (const LocalMirrorRow &row : rows.students) {
        if (auto name = assistTextOf(row, nameColumn))
            names.insert(row.id, *name);
    }

    TodayJoin joined;
    QList<UnrecordedScheduleInput> candidates;
    for (const LocalMirrorRow &row : rows.schedules) {
        if (row.isDeleted() || textIs(row, statusColumn, QLatin1String("canceled")))
            continue;
        joined.keptScheduleIds.insert(row.id);
        const std::optional<QString> studentId = assistTextOf(row, studentIdColumn);
        const std::optional<QDateTime> startsAt = assistDateTimeOf(row, QStringLiteral("starts_at"));
        if (!textIs(row, QStringLiteral("type"), QLatin1String("counsel")) || !studentId || !startsAt)
            continue;
        const auto name = names.constFind(*studentId);
        candidates.append({row.id, *studentId,
                           name == names.cend() ? QStringLiteral("학생 정보를 찾지 못했어요") : *name, *startsAt,
                           assistTextOf(row, QStringLiteral("title"))});
    }

    QList<ScheduleRecordLinkInput> links;
    links.reserve(rows.sessions.size());
    for (const LocalMirrorRow &row : rows.sessions) {
        if (auto occurredAt = assistDateTimeOf(row, occurredAtColumn)) {
            links.append({assistTextOf(row, QStringLiteral("schedule_id")), assistTextOf(row, studentIdColumn).value_or(QString()),
                          *occurredAt});
        }
    }

    QHash<QString, const LocalMirrorRow *> records;
    records.reserve(rows.records.size());
    for (const LocalMirrorRow &row : rows.records)
        records.insert(row.id, &row);
    QHash<QString, QStringList> namesByRecord;
    for (const LocalMirrorRow &row : rows.recordStudents) {
        const auto recordId = assistTextOf(row, recordIdColumn);
        const auto studentId = assistTextOf(row, studentIdColumn);
        if (!recordId || !studentId)
            continue;
        const auto name = names.constFind(*studentId);
        if (name != names.cend())
            namesByRecord[*recordId].append(*name);
    }

    QList<PendingAiReviewInput> pending;
    QSet<QString> recordsWithSession;
    for (const LocalMirrorRow &row : rows.sessions) {
        const std::optional<QString> recordId = assistTextOf(row, recordIdColumn);
        if (!recordId)
            continue;
        recordsWithSession.insert(*recordId);
        const auto record = records.constFind(*recordId);
        const std::optional<QDateTime> occurredAt = assistDateTimeOf(row, occurredAtColumn);
        if (!textIs(row, statusColumn, QLatin1String("draft_ready")) || record == records.cend() || !occurredAt)
            continue;
        const QDateTime readyAt =
            localTime(row.serverUpdatedAt).value_or(localTime(row.localUpdatedAt).value_or(*occurredAt));
        pending.append({*recordId, _studentLabel(*recordId, assistTextOf(row, studentIdColumn), names, namesByRecord),
                        _recordKindLabel(assistTextOf(**record, QStringLiteral("kind")).value_or(QString())),
                        textIs(row, QStringLiteral("source"), QLatin1String("voice")) ? QStringLiteral("녹음")
                                                                                       : QStringLiteral("글 입력"),
                        *occurredAt, readyAt});
    }
    for (const LocalMirrorRow &row : rows.extractions) {
        const std::optional<QString> recordId = assistTextOf(row, recordIdColumn);
        if (!recordId || recordsWithSession.contains(*recordId) || !textIs(row, statusColumn, QLatin1String("done")))
            continue;
        const auto found = records.constFind(*recordId);
        if (found == records.cend())
            continue;
        const LocalMirrorRow &record = **found;
        const std::optional<QDateTime> occurredAt = assistDateTimeOf(record, occurredAtColumn);
        if (!textIs(record, QStringLiteral("review_state"), QLatin1String("draft")) || !occurredAt)
            continue;
        const QDateTime readyAt = assistDateTimeOf(row, QStringLiteral("extracted_at"))
                                      .value_or(localTime(row.serverUpdatedAt)
                                                    .value_or(localTime(row.localUpdatedAt).value_or(*occurredAt)));
        pending.append({*recordId,
                        _studentLabel(*recordId, assistTextOf(record, QStringLiteral("primary_student_id")), names,
                                      namesByRecord),
                        _recordKindLabel(assistTextOf(record, QStringLiteral("kind")).value_or(QString())),
                        QStringLiteral("가져오기"), *occurredAt, readyAt});
    }

    joined.pendingReviews = buildPendingAiReviews(pending);
    joined.unrecorded = buildUnrecordedCounsels(candidates, links, now, windows.followupMemoMinutes,
                                                windows.lookbackDays, windows.matchLeadMinutes);
    return joined;
}

// --- the counselling brief -----------------------------------------------------

QCoro::Task<std::optional<CounselBriefBundle>> DesktopCounselAssistRepository::loadBrief(QString scheduleId)
{
    const std::optional<BriefingConfig> briefing = m_briefing;
    auto reading = readBriefRows(m_repositories, scheduleId);
    BriefRows rows = co_await reading;

    // As for the day's view: a student with years of records would hold the
    // UI thread for longer than a frame.
    auto joining = syncwork::run([rows = std::move(rows), scheduleId, briefing] {
        return joinBrief(rows, scheduleId, briefing);
    });
    co_return co_await joining;
}

QCoro::Task<DesktopCounselAssistRepository::BriefRows> DesktopCounselAssistRepository::readBriefRows(
    RepositorySet &repositories, QString scheduleId)
{
    // The brief is one student's: every read below goes by an index from the
    // reservation's student ("?1"), so it costs the same in a small account
    // and in one of many years.
    RepositorySet &set = repositories;
    BriefRows rows;
    auto readingSchedule = set.get(QStringLiteral("schedules"), scheduleId);
    std::optional<LocalMirrorRow> schedule = co_await readingSchedule;
    if (!schedule)
        co_return rows;
    const std::optional<QString> reserved = assistTextOf(*schedule, QStringLiteral("student_id"));
    const bool counsel = textIs(*schedule, QStringLiteral("type"), QLatin1String("counsel"));
    rows.schedules.append(std::move(*schedule));
    if (!counsel || !reserved || reserved->isEmpty())
        co_return rows;
    const QString studentId = *reserved;
    auto readingStudent = set.get(QStringLiteral("students"), studentId);
    std::optional<LocalMirrorRow> student = co_await readingStudent;
    if (!student)
        co_return rows;
    const std::optional<QString> classId = assistTextOf(*student, QStringLiteral("class_id"));
    rows.students.append(std::move(*student));

    // The live records the student is the primary student of or linked to;
    // a union, so that each part is read through its own index.
    static const QString studentRecords = QStringLiteral(
        "SELECT id FROM records WHERE primary_student_id = ?1 AND deleted_at IS NULL"
        " UNION SELECT record_id FROM record_students WHERE student_id = ?1 AND deleted_at IS NULL");
    const QVariantList student1{studentId};
    std::vector<QCoro::Task<QList<LocalMirrorRow>>> reads;
    reads.push_back(set.readWhere(
        QStringLiteral("records"), student1,
        QString(u"deleted_at IS NULL AND id IN (" + studentRecords
                + u" UNION SELECT record_id FROM promises WHERE student_id = ?1 AND deleted_at IS NULL)")));
    reads.push_back(set.readWhere(QStringLiteral("sessions"), student1,
                                  QString(u"deleted_at IS NULL AND record_id IN (" + studentRecords + u')')));
    reads.push_back(set.readWhere(QStringLiteral("record_students"), student1,
                                  QString(u"deleted_at IS NULL AND record_id IN (" + studentRecords + u')')));
    // In write order: a record's promise texts are listed in it.
    reads.push_back(set.readWhereInWriteOrder(
        QStringLiteral("promises"), student1,
        QString(u"deleted_at IS NULL AND rowid IN (SELECT rowid FROM promises WHERE student_id = ?1 AND deleted_at IS NULL"
                u" UNION SELECT rowid FROM promises WHERE student_id IS NULL AND record_id IN ("
                + studentRecords + u"))")));
    reads.push_back(set.readWhere(QStringLiteral("attendance"), student1,
                                  QStringLiteral("student_id = ?1 AND deleted_at IS NULL")));
    reads.push_back(set.readWhere(QStringLiteral("record_extractions"), student1,
                                  QString(u"deleted_at IS NULL AND record_id IN (" + studentRecords + u')')));
    if (classId)
        reads.push_back(set.readWhere(QStringLiteral("classes"), {*classId},
                                      QStringLiteral("id = ? AND deleted_at IS NULL")));
    auto reading = whenAll(std::move(reads));
    std::vector<QList<LocalMirrorRow>> read = co_await reading;
    rows.records = std::move(read[0]);
    rows.sessions = std::move(read[1]);
    rows.recordStudents = std::move(read[2]);
    rows.promises = std::move(read[3]);
    rows.attendance = std::move(read[4]);
    rows.extractions = std::move(read[5]);
    if (classId)
        rows.classes = std::move(read[6]);
    co_return rows;
}

std::optional<CounselBriefBundle> DesktopCounselAssistRepository::joinBrief(
    const BriefRows &rows, const QString &scheduleId, const std::optional<BriefingConfig> &briefing)
{
    const QString studentIdColumn = QStringLiteral("student_id");
    const QString recordIdColumn = QStringLiteral("record_id");
    const QString statusColumn = QStringLiteral("status");

    const LocalMirrorRow *schedule = nullptr;
    for (const LocalMirrorRow &row : rows.schedules) {
        if (row.id == scheduleId) {
            schedule = &row;
            break;
        }
    }
    if (!schedule || !textIs(*schedule, QStringLiteral("type"), QLatin1String("counsel")))
        return std::nullopt;
    const std::optional<QString> reserved = assistTextOf(*schedule, studentIdColumn);
    if (!reserved || reserved->isEmpty())
        return std::nullopt;
    const QString &studentId = *reserved;
    const LocalMirrorRow *student = nullptr;
    for (const LocalMirrorRow &row : rows.students) {
        if (row.id == studentId) {
            student = &row;
            break;
        }
    }
    if (!student)
        return std::nullopt;

    // Every record's students: its links and its primary student.
    QHash<QString, QSet<QString>> studentsByRecord;
    studentsByRecord.reserve(rows.records.size());
    for (const LocalMirrorRow &row : rows.recordStudents) {
        const auto recordId = assistTextOf(row, recordIdColumn);
        const auto linked = assistTextOf(row, studentIdColumn);
        if (recordId && linked)
            studentsByRecord[*recordId].insert(*linked);
    }
    QHash<QString, const LocalMirrorRow *> records;
    records.reserve(rows.records.size());
    for (const LocalMirrorRow &row : rows.records) {
        records.insert(row.id, &row);
        if (auto primary = assistTextOf(row, QStringLiteral("primary_student_id")))
            studentsByRecord[row.id].insert(*primary);
    }
    QHash<QString, const LocalMirrorRow *> sessionByRecord;
    sessionByRecord.reserve(rows.sessions.size());
    for (const LocalMirrorRow &row : rows.sessions) {
        if (auto recordId = assistTextOf(row, recordIdColumn))
            sessionByRecord.insert(*recordId, &row);
    }
    QHash<QString, const LocalMirrorRow *> doneExtractionByRecord;
    for (const LocalMirrorRow &row : rows.extractions) {
        const auto recordId = assistTextOf(row, recordIdColumn);
        if (recordId && textIs(row, statusColumn, QLatin1String("done")))
            doneExtractionByRecord.insert(*recordId, &row);
    }

    QList<CounselBriefPromiseInput> openPromises;
    QHash<QString, QStringList> promiseTextsByRecord;
    for (const LocalMirrorRow &row : rows.promises) {
        const std::optional<QString> recordId = assistTextOf(row, recordIdColumn);
        if (recordId && !records.contains(*recordId))
            continue;
        bool ofStudent = false;
        if (const std::optional<QString> owner = assistTextOf(row, studentIdColumn)) {
            ofStudent = *owner == studentId;
        } else if (recordId) {
            // A promise without a student belongs to its record's only student.
            const QSet<QString> linked = studentsByRecord.value(*recordId);
            ofStudent = linked.size() == 1 && linked.contains(studentId);
        }
        const std::optional<QString> content = nonEmptyTextForm(&row, QStringLiteral("content"));
        if (!ofStudent || !content || !textIs(row, QStringLiteral("review_state"), QLatin1String("accepted")))
            continue;
        if (textIs(row, statusColumn, QLatin1String("open"))) {
            std::optional<QDate> dueOn;
            if (auto due = assistDateTimeOf(row, QStringLiteral("due_on")))
                dueOn = due->date();
            openPromises.append({row.id, *content, dueOn});
        }
        if (recordId && !textIs(row, statusColumn, QLatin1String("canceled")))
            promiseTextsByRecord[*recordId].append(*content);
    }
    // Dated ones first, earliest first; the same or no date by id.
    std::stable_sort(openPromises.begin(), openPromises.end(),
                     [](const CounselBriefPromiseInput &a, const CounselBriefPromiseInput &b) {
                         if (a.dueOn.has_value() != b.dueOn.has_value())
                             return a.dueOn.has_value();
                         if (a.dueOn && *a.dueOn != *b.dueOn)
                             return *a.dueOn < *b.dueOn;
                         return a.id < b.id;
                     });

    QList<CounselBriefRecordInput> briefRecords;
    for (const LocalMirrorRow &row : rows.records) {
        const auto linked = studentsByRecord.constFind(row.id);
        if (linked == studentsByRecord.cend() || !linked->contains(studentId))
            continue;
        const QString kind = assistTextOf(row, QStringLiteral("kind")).value_or(QString());
        const LocalMirrorRow *session = sessionByRecord.value(row.id);
        const bool final = kind.startsWith(QLatin1String("counsel_")) && session
                               ? textIs(*session, statusColumn, QLatin1String("confirmed"))
                               : textIs(row, QStringLiteral("review_state"), QLatin1String("reviewed"));
        if (!final)
            continue;
        std::optional<QString> preview = nonEmptyTextForm(session, QStringLiteral("final_text"));
        if (!preview)
            preview = nonEmptyTextForm(session, QStringLiteral("draft_text"));
        if (!preview)
            preview = nonEmptyTextForm(&row, QStringLiteral("summary"));
        if (!preview)
            preview = nonEmptyTextForm(doneExtractionByRecord.value(row.id), QStringLiteral("summary"));
        if (!preview)
            preview = nonEmptyTextForm(&row, QStringLiteral("body"));
        briefRecords.append({row.id, studentId, assistDateTimeOf(row, QStringLiteral("occurred_at")).value_or(QDateTime()),
                             kind, _recordKindLabel(kind), preview, promiseTextsByRecord.value(row.id)});
    }

    QList<CounselBriefAttendanceInput> attendance;
    for (const LocalMirrorRow &row : rows.attendance) {
        if (assistTextOf(row, studentIdColumn) != studentId)
            continue;
        const QString status = assistTextOf(row, statusColumn).value_or(QString());
        attendance.append({assistDateTimeOf(row, QStringLiteral("date")).value_or(QDateTime()), status,
                           _attendanceLabel(status), assistTextOf(row, QStringLiteral("note"))});
    }

    CounselBriefSchedule appointment;
    appointment.id = schedule->id;
    appointment.studentId = studentId;
    appointment.studentName = assistTextOf(*student, QStringLiteral("name")).value_or(QString());
    if (const std::optional<qint64> number = integerOf(*student, QStringLiteral("number")))
        appointment.number = int(*number);
    if (const std::optional<QString> classId = assistTextOf(*student, QStringLiteral("class_id"))) {
        for (const LocalMirrorRow &row : rows.classes) {
            if (row.id != *classId)
                continue;
            const QString name = assistTextOf(row, QStringLiteral("name")).value_or(QString());
            const std::optional<qint64> grade = integerOf(row, QStringLiteral("grade"));
            appointment.classLabel = grade && !name.isEmpty() ? QString::number(*grade) + QStringLiteral("학년 ") + name
                                                              : name;
            break;
        }
    }
    appointment.startsAt = assistDateTimeOf(*schedule, QStringLiteral("starts_at")).value_or(QDateTime());
    appointment.title =
        _firstText({schedule->payload.find(QStringLiteral("title"))}).value_or(QStringLiteral("상담"));
    appointment.preMemo = assistTextOf(*schedule, QStringLiteral("pre_memo"));

    constexpr qint64 kDefaultRecentRecords = 5;
    const qint64 recent = briefing && briefing->recentRecords ? *briefing->recentRecords : kDefaultRecentRecords;
    std::optional<int> promiseLimit;
    if (briefing && briefing->openPromises)
        promiseLimit = int(std::min<qint64>(*briefing->openPromises, std::numeric_limits<int>::max()));

    CounselBriefBundle bundle;
    bundle.schedule = std::move(appointment);
    bundle.data = buildCounselBrief(studentId, briefRecords, attendance, openPromises,
                                    int(std::min<qint64>(recent, std::numeric_limits<int>::max())), promiseLimit);
    return bundle;
}

std::optional<QString> DesktopCounselAssistRepository::_firstText(const QList<const MirrorValue *> &values)
{
    for (const MirrorValue *value : values) {
        if (const std::optional<QString> form = textFormOf(value)) {
            QString trimmed = text::trim(*form);
            if (!trimmed.isEmpty())
                return trimmed;
        }
    }
    return std::nullopt;
}

QString DesktopCounselAssistRepository::_attendanceLabel(const QString &status)
{
    static const QHash<QString, QString> labels{
        {QStringLiteral("late"), QStringLiteral("지각")},
        {QStringLiteral("early_leave"), QStringLiteral("조퇴")},
        {QStringLiteral("absent"), QStringLiteral("결석")},
        {QStringLiteral("other"), QStringLiteral("기타")},
    };
    return labels.value(status, QStringLiteral("출석"));
}

QString DesktopCounselAssistRepository::_recordKindLabel(const QString &kind)
{
    static const QHash<QString, QString> labels{
        {QStringLiteral("counsel_student"), QStringLiteral("학생 상담")},
        {QStringLiteral("counsel_parent"), QStringLiteral("학부모 상담")},
        {QStringLiteral("counsel_unknown"), QStringLiteral("상담")},
        {QStringLiteral("parent_call"), QStringLiteral("통화")},
        {QStringLiteral("parent_chat"), QStringLiteral("대화")},
        {QStringLiteral("observation"), QStringLiteral("관찰 메모")},
        {QStringLiteral("voice_memo"), QStringLiteral("말 메모")},
        {QStringLiteral("document"), QStringLiteral("서류")},
    };
    return labels.value(kind, QStringLiteral("기록"));
}

QString DesktopCounselAssistRepository::_studentLabel(const QString &recordId, const std::optional<QString> &studentId,
                                                      const QHash<QString, QString> &names,
                                                      const QHash<QString, QStringList> &namesByRecord)
{
    if (studentId) {
        const auto name = names.constFind(*studentId);
        if (name != names.cend())
            return *name;
    }
    const auto linked = namesByRecord.constFind(recordId);
    if (linked != namesByRecord.cend() && !linked->isEmpty())
        return linked->first();
    return QStringLiteral("학생 미지정");
}

// --- the skipped set -----------------------------------------------------------

QCoro::Task<> DesktopCounselAssistRepository::skipUnrecorded(QString scheduleId)
{
    auto changing = _mutateSkippedScheduleIds(m_repositories.databasePointer(),
                                              [scheduleId](QSet<QString> &ids) { ids.insert(scheduleId); });
    co_await changing;
}

QCoro::Task<> DesktopCounselAssistRepository::undoSkipUnrecorded(QString scheduleId)
{
    auto changing = _mutateSkippedScheduleIds(m_repositories.databasePointer(),
                                              [scheduleId](QSet<QString> &ids) { ids.remove(scheduleId); });
    co_await changing;
}

qsizetype DesktopCounselAssistRepository::skippedChangeChainCount()
{
    return _skippedScheduleIdMutations().size();
}

QCoro::Task<QSet<QString>> DesktopCounselAssistRepository::_mutateSkippedScheduleIds(
    std::shared_ptr<AppDatabase> database, SkippedChange change)
{
    auto &chains = _skippedScheduleIdMutations();
    const AppDatabase *key = database.get();
    ChainStep previous;
    const auto found = chains.constFind(key);
    if (found != chains.cend()) {
        previous = *found;
    } else {
        // Emitted on the UI thread, where the database lives and is destroyed.
        QObject::connect(database.get(), &QObject::destroyed, [key] { _skippedScheduleIdMutations().remove(key); });
    }
    ChainStep finished = std::make_shared<detail::Completion<void>>();
    chains.insert(key, finished);
    return _runSkippedChange(std::move(database), std::move(previous), std::move(change), std::move(finished));
}

QCoro::Task<QSet<QString>> DesktopCounselAssistRepository::_runSkippedChange(std::shared_ptr<AppDatabase> database,
                                                                             ChainStep previous, SkippedChange change,
                                                                             ChainStep finished)
{
    if (previous) {
        // The steps only ever succeed: a failure belongs to its own caller.
        detail::Completion<void>::Awaiter waiting{previous};
        co_await waiting;
    }
    QSet<QString> ids;
    std::exception_ptr failure;
    try {
        auto loading = _loadSkippedScheduleIds(database);
        ids = co_await loading;
        change(ids);
        auto saving = _saveSkippedScheduleIds(database, ids);
        co_await saving;
    } catch (...) {
        failure = std::current_exception();
    }
    finished->succeed(std::monostate{});
    if (failure)
        std::rethrow_exception(failure);
    co_return ids;
}

QCoro::Task<QSet<QString>> DesktopCounselAssistRepository::_loadSkippedScheduleIds(
    std::shared_ptr<AppDatabase> database)
{
    auto reading = database->readState(kSkippedScheduleIdsKey);
    const std::optional<QString> stored = co_await reading;
    QSet<QString> ids;
    if (!stored)
        co_return ids;
    // A value that is not a JSON array counts as an empty set; the next
    // write replaces it.
    const std::optional<Json> decoded = json::tryParse(stored->toUtf8());
    if (!decoded || !decoded->is_array())
        co_return ids;
    for (const Json &element : *decoded) {
        if (element.is_string())
            ids.insert(json::toQString(element.get<std::string>()));
    }
    co_return ids;
}

QCoro::Task<> DesktopCounselAssistRepository::_saveSkippedScheduleIds(std::shared_ptr<AppDatabase> database,
                                                                      QSet<QString> ids)
{
    QStringList sorted(ids.cbegin(), ids.cend());
    std::sort(sorted.begin(), sorted.end());
    Json array = Json::array();
    for (const QString &id : sorted)
        array.push_back(json::from(id));
    auto writing = database->writeState(kSkippedScheduleIdsKey, json::dumpString(array));
    co_await writing;
}

QCoro::Task<QSet<QString>> DesktopCounselAssistRepository::_pruneSkippedScheduleIds(
    std::shared_ptr<AppDatabase> database, QSet<QString> keptScheduleIds)
{
    auto pruning = _mutateSkippedScheduleIds(std::move(database), [kept = std::move(keptScheduleIds)](QSet<QString> &ids) {
        ids.removeIf([&kept](const QString &id) { return !kept.contains(id); });
    });
    co_return co_await pruning;
}

} // namespace norvash
