/*
 * Reads records, promises and statistics from the local database and assembles them into plain
 * items. The public methods build a statement with its bound values and hand both, with the shared
 * context, to the underscore coroutines; those work from the context they were given, not from the
 * object's members. Record lists all go through _records, which runs the main SELECT, then seven
 * detail statements for each slice of ids, and fills the items in place. Mappers run on the
 * database's thread, merging on the caller's. Placeholders are positional, so values must be
 * appended in the order their marks appear in the SQL.
 */
#include "data/RecordQueries.h"

#include "core/Errors.h"
#include "core/Text.h"
#include "data/AppDatabase.h"
#include "data/DateTimeValue.h"
#include "data/SqlConnection.h"
#include "data/StoredValues.h"

#include <QHash>
#include <QLoggingCategory>
#include <QSet>

#include <algorithm>

Q_DECLARE_LOGGING_CATEGORY(lcDb)

namespace norvash {

namespace {

// A stored JSON cell that is not valid JSON (hand-edited, cut short) reads as
// absent: json_extract and json_each over it would fail the whole statement.
const QString kOverrideValence = QStringLiteral(
    "json_extract(CASE WHEN json_valid(e.teacher_override) THEN e.teacher_override END, '$.valence')");
// The evidence row's id when its teacher_override is malformed, else NULL.
const QString kMalformedOverride = QStringLiteral(
    "CASE WHEN e.teacher_override IS NOT NULL AND NOT json_valid(e.teacher_override) THEN e.id END");

// Logs each malformed cell once per run, by row id only (never its text).
void noteMalformedJson(const QString &table, const QString &column, const QString &rowId)
{
    // The set has no lock. That works because the callers get here after a co_await, on the
    // caller's thread, and not from a row mapper, which runs on the database's thread.
    static QSet<QString> noted;
    // Row 17 of evidence_items, for example, gives the key "evidence_items.teacher_override:17",
    // so the same row is still reported separately for another column.
    const QString key = table + QLatin1Char('.') + column + QLatin1Char(':') + rowId;
    if (noted.contains(key))
        return;
    noted.insert(key);
    qCWarning(lcDb).noquote() << "Malformed JSON in" << QString(table + QLatin1Char('.') + column) << "of row" << rowId
                              << "is read as absent";
}

// The id breaks ties between records of the same moment, so repeated reads give the same order and
// a LIMIT cuts at the same place. The text needs the records table under the alias r.
const QString kOrder = QStringLiteral(" ORDER BY r.occurred_at DESC, r.id");

// The record's own columns, in the order recordItemFrom reads them.
const QString kRecordColumns = QStringLiteral(
    "r.id, r.kind, r.capture_source, r.occurred_at, r.period, r.body, r.summary, r.primary_student_id,"
    " r.review_state, r.ai_fields, r.risk_flag, r.record_no, r.revision_count");
// A row in cache_rows whose key is this prefix followed by a record id marks that record as having
// a pending import. _records builds the keys with it and strips it off again from the answers.
const QString kPendingPrefix = QStringLiteral("m4.pending.");

// A record is also unassigned when its links are all soft-deleted or lead only to soft-deleted
// students. The primary_student_id column plays no part. The list and the count share this text,
// so they apply the same rule.
const QString kUnassignedWhere = QStringLiteral(
    " WHERE r.deleted_at IS NULL"
    " AND NOT EXISTS ("
    " SELECT 1 FROM record_students rs"
    " JOIN students s ON s.id = rs.student_id AND s.deleted_at IS NULL"
    " WHERE rs.record_id = r.id AND rs.deleted_at IS NULL"
    " )");

// DISTINCT is needed because the join gives one row per evidence item: a record with three pending
// items would otherwise be listed three times. The review line must start with AND; the spaces
// around it come from the literal before it and from kOrder.
QString pendingEvidenceSql(const QString &reviewLine)
{
    return QString(QStringLiteral("SELECT DISTINCT ") + kRecordColumns + QStringLiteral(" FROM records r"
                                  " JOIN evidence_items e ON e.record_id = r.id"
                                  " WHERE r.deleted_at IS NULL"
                                  " AND e.deleted_at IS NULL AND e.purged = 0 ")
                   + reviewLine + kOrder);
}

// The kind filter: empty without kinds, so "IN ()" never reaches SQL.
QString kindClause(const std::optional<RecordQueries::KindSet> &kinds, QVariantList &values)
{
    // An empty set means the same as no set: records of every kind, not none.
    if (!kinds || kinds->empty())
        return {};
    QStringList marks;
    // Marks and values grow together, one per kind. The caller must therefore call this at the
    // moment when the values already in the list are exactly those whose marks stand before the
    // kind filter in the SQL, and append later ones afterwards.
    for (const RecordKind kind : *kinds) {
        marks.append(QStringLiteral("?"));
        values.append(RecordKindWire::wire(kind));
    }
    return QString(QStringLiteral(" AND r.kind IN (") + marks.join(QStringLiteral(", ")) + QLatin1Char(')'));
}

// Three gives "?, ?, ?". Zero would give an empty text and so an empty IN list, which _records
// never asks for because _chunks makes no empty slice.
QString queryPlaceholders(qsizetype count)
{
    QStringList marks;
    marks.reserve(count);
    for (qsizetype i = 0; i < count; ++i)
        marks.append(QStringLiteral("?"));
    return marks.join(QStringLiteral(", "));
}

QVariantList toValues(const QStringList &texts)
{
    QVariantList values;
    values.reserve(texts.size());
    for (const QString &text : texts)
        values.append(text);
    return values;
}

// Only a true boolean or the whole number 1 counts. A 2, a NULL and the text "1" are all false, so
// a flag cell of an unexpected type never raises a risk flag.
bool isTrueOrOne(const QVariant &raw)
{
    if (!raw.isValid() || raw.isNull())
        return false;
    if (raw.typeId() == QMetaType::Bool)
        return raw.toBool();
    switch (raw.typeId()) {
    case QMetaType::LongLong:
    case QMetaType::Int:
    case QMetaType::ULongLong:
    case QMetaType::UInt:
        return raw.toLongLong() == 1;
    default:
        return false;
    }
}

// Reads of a statement's row by position, by the rules of SqlRow's typed
// getters: a NULL cell is none (or an error where a value is required) and
// a stored number reads as its text. The name is for the error only.
std::optional<QString> optionalTextAt(const SqlCursor &row, int column)
{
    if (row.isText(column))
        return row.text(column);
    if (row.isNull(column))
        return std::nullopt;
    return row.value(column).toString();
}

QString textAt(const SqlCursor &row, int column, const char *name)
{
    // Only NULL is refused; an empty text is a value and passes.
    std::optional<QString> value = optionalTextAt(row, column);
    if (!value)
        throw StateException(QStringLiteral("Column \"%1\" is NULL").arg(QLatin1String(name)));
    return *std::move(value);
}

std::optional<qint64> optionalIntegerAt(const SqlCursor &row, int column, const char *name)
{
    // A number stored as text is still accepted: "12" gives 12, while a text such as "abc" throws.
    // NULL is no error here, so callers decide themselves what a missing number means.
    if (row.isInteger(column))
        return row.integer(column);
    if (row.isNull(column))
        return std::nullopt;
    bool ok = false;
    const qint64 number = row.value(column).toLongLong(&ok);
    if (!ok)
        throw FormatException(QStringLiteral("Column \"%1\" is not an integer").arg(QLatin1String(name)));
    return number;
}

// An integer cell is compared directly, and the variant is fetched only for other types. Both ways
// give the same answer: 1 is true, 0 and 2 are false.
bool isTrueOrOneAt(const SqlCursor &row, int column)
{
    return row.isInteger(column) ? row.integer(column) == 1 : isTrueOrOne(row.value(column));
}

QDateTime requiredDateTimeAt(const SqlCursor &row, int column, const char *name, const QString &rowId)
{
    // An integer cell is taken as seconds; other types go through DateTimeValue, and a cell it
    // cannot turn into a time is an error rather than a default. The message names the row, so
    // mappers must read the id before they call this.
    const std::optional<QDateTime> value = row.isInteger(column)
                                               ? std::optional<QDateTime>(stored::dateTimeFromSeconds(row.integer(column)))
                                               : DateTimeValue::from(row.value(column));
    if (!value)
        throw StateException(QStringLiteral("%1 of %2 is missing").arg(QLatin1String(name), rowId));
    return *value;
}

// The result is a JSON object in every case that returns: NULL becomes an empty one, and valid
// JSON of another type, such as "[]", throws. This is stricter than the handling of
// teacher_override, where a malformed cell reads as absent.
Json aiFieldsAt(const SqlCursor &row, int column, const QString &recordId)
{
    if (row.isNull(column))
        return Json::object();
    if (!row.isText(column))
        throw TypeException(QStringLiteral("ai_fields of record %1 is not JSON text").arg(recordId));
    Json value = json::parse(row.text(column));
    if (!value.is_object())
        throw TypeException(QStringLiteral("ai_fields of record %1 is not a JSON object").arg(recordId));
    return value;
}

// The record's own columns (kRecordColumns); runs on the database's thread.
RecordQueryItem recordItemFrom(const SqlCursor &row)
{
    // The positions 0 to 12 are those of kRecordColumns and also of cutRecordColumns. Adding,
    // removing or moving a column means changing both lists and these numbers together, since no
    // name is checked when a cell is read.
    RecordQueryItem item;
    item.id = textAt(row, 0, "id");
    // A NULL kind is parsed as an empty text instead of throwing, unlike the required columns
    // around it.
    item.kind = RecordKindWire::parse(optionalTextAt(row, 1).value_or(QString()));
    item.captureSource = textAt(row, 2, "capture_source");
    item.occurredAt = requiredDateTimeAt(row, 3, "occurred_at", item.id);
    item.period = optionalIntegerAt(row, 4, "period");
    item.body = optionalTextAt(row, 5);
    item.summary = optionalTextAt(row, 6);
    item.primaryStudentId = optionalTextAt(row, 7);
    item.reviewState = textAt(row, 8, "review_state");
    item.aiFields = aiFieldsAt(row, 9, item.id);
    item.riskFlag = isTrueOrOneAt(row, 10);
    item.recordNo = optionalTextAt(row, 11);
    item.revisionCount = optionalIntegerAt(row, 12, "revision_count").value_or(0);
    return item;
}

// The columns recordItemFrom reads, with the body read from its first
// character that is not white space and at most `length` characters of it
// plus one, which tells a longer body (cutRecordMapper drops it again).
QString cutRecordColumns()
{
    // The two marks stand in the SELECT list, ahead of those in the WHERE clause, so the values of
    // cutRecordValues must come first in the bound list. The cut body keeps position 5, which lets
    // recordItemFrom read both column lists.
    return QStringLiteral("r.id, r.kind, r.capture_source, r.occurred_at, r.period,"
                          " substr(ltrim(r.body, ?), 1, ?) AS body, r.summary, r.primary_student_id,"
                          " r.review_state, r.ai_fields, r.risk_flag, r.record_no, r.revision_count");
}

QVariantList cutRecordValues(int length)
{
    // SQLite's ltrim removes only plain spaces unless it is given a set of characters, so the set
    // is built from the same test that the C++ trimming uses. It is computed once, on the first
    // call. The counter is wider than 16 bits on purpose of the bound: a 16-bit one would wrap
    // after 0xFFFF and the loop would never end.
    static const QString white = [] {
        QString chars;
        for (char32_t c = 0; c <= 0xFFFF; ++c)
            if (text::isWhiteSpace(c))
                chars.append(QChar(c));
        return chars;
    }();
    // The limit is widened before one is added, so the largest int does not overflow. A length of
    // 200 asks SQLite for 201 characters.
    return {white, qint64(length) + 1};
}

CursorMapper<RecordQueryItem> cutRecordMapper(int length)
{
    return [length](const SqlCursor &row) {
        RecordQueryItem item = recordItemFrom(row);
        // SQLite's substr counts code points, so the check does too, not UTF-16 units. With a
        // length of 200, a body read as 201 code points was longer: its last one is dropped and
        // bodyCut is set. One read as 200 or fewer is complete and stays as it is.
        if (item.body && text::codePointCount(*item.body) > length) {
            // A code point outside the basic plane takes two QChars. Chopping only one of them
            // would leave half a surrogate pair at the end of the text.
            item.body->chop(item.body->back().isLowSurrogate() ? 2 : 1);
            item.bodyCut = true;
        }
        return item;
    };
}

// Rows of the detail statements, as read on the database's thread.
struct LinkRow {
    QString recordId;
    QString studentId;
    QString studentName;
};

// One session with its texts already copied out of the cursor, since the merge happens later on
// another thread. The transcript is kept beside the chosen text because addSession compares it
// with the record's body.
struct SessionRow {
    QString recordId;
    QString id;
    std::optional<QString> status;
    std::optional<QString> pipeline;
    std::optional<QString> transcript;
    std::optional<QString> asrText;
    std::optional<QString> text;
};

// The session's text as the desktop store reads it: the final text (else
// the draft) when it is not blank, else the typed text (else the transcript,
// as already read: it is shared, not read again).
// The session statement's columns: record_id, id, status, pipeline,
// transcript_text (4), transcript_asr_text, final_text (6), draft_text (7),
// input_text (8).
std::optional<QString> sessionTextOf(const SqlCursor &session, const std::optional<QString> &transcript)
{
    // Only a NULL final text gives way to the draft. A final text that is blank but not NULL goes
    // straight on to the typed text, without a look at the draft.
    std::optional<QString> drafted = optionalTextAt(session, 6);
    if (!drafted)
        drafted = optionalTextAt(session, 7);
    if (drafted && !text::trim(*drafted).isEmpty())
        return drafted;
    // Any typed text that is not NULL wins over the transcript, even an empty one.
    std::optional<QString> typed = optionalTextAt(session, 8);
    return typed ? typed : transcript;
}

// Adds a session's columns to its record. The recognition text stays only
// while the teacher has not edited the transcript that became the body;
// compared in place, as a body may be megabytes. A body read only in part
// is not compared: reading the record by id gives it. A later session of the
// record replaces what an earlier one set.
void addSession(RecordQueryItem &item, const SessionRow &session)
{
    item.sessionId = session.id;
    item.sessionStatus = session.status;
    item.sessionPipeline = session.pipeline;
    item.sessionText = session.text;
    if (!session.asrText || text::trim(*session.asrText).isEmpty())
        return;
    // Two absent texts count as equal, and an absent and a present one as different. So a session
    // with recognition text but neither a transcript nor a record body keeps that text.
    const auto sameTrimmed = [](const std::optional<QString> &a, const std::optional<QString> &b) {
        return a && b ? text::trimView(*a) == text::trimView(*b) : a.has_value() == b.has_value();
    };
    item.asrText = !item.bodyCut && sameTrimmed(session.transcript, item.body) ? session.asrText : std::nullopt;
}

struct UploadRow {
    QString recordId;
    std::optional<QString> state;
};

// What a finished extraction adds to its record: a risk flag that can only raise the record's own,
// and a summary kept apart from the record's.
struct ExtractionRow {
    QString recordId;
    bool risk = false;
    std::optional<QString> summary;
};

struct ValenceRow {
    QString recordId;
    std::optional<QString> valence; // NULL or a non-text value: none
    // Set only when the row's teacher_override is not valid JSON. The id travels out of the mapper
    // so that the warning is logged on the caller's thread.
    std::optional<QString> malformedId;
};

// Dated promises come first, earliest first, and undated ones last. Two undated ones compare as
// equal, which the sort needs for a consistent order, and the stable sort leaves equals as the
// statement gave them. For example, none, 5 May, 2 May becomes 2 May, 5 May, none.
void sortPromises(QList<PromiseQueryItem> &items)
{
    std::stable_sort(items.begin(), items.end(), [](const PromiseQueryItem &a, const PromiseQueryItem &b) {
        if (!a.dueOn || !b.dueOn)
            return a.dueOn.has_value() && !b.dueOn.has_value();
        return *a.dueOn < *b.dueOn;
    });
}

} // namespace

RecordQueries::RecordQueries(std::shared_ptr<AppDatabase> db)
    : m_context(std::make_shared<Context>(Context{std::move(db), {}, {}}))
{
}

// The context is copied and replaced, not changed in place. Reads already running hold the old one
// and keep its observer until they end; only reads started afterwards see the new one.
void RecordQueries::setStatementObserver(StatementObserver observer)
{
    auto next = std::make_shared<Context>(*m_context);
    next->observer = std::move(observer);
    m_context = std::move(next);
}

// Replaced in the same way as the observer, so a search already under way keeps the source it
// started with.
void RecordQueries::setFtsAvailability(FtsAvailability availability)
{
    auto next = std::make_shared<Context>(*m_context);
    next->ftsAvailability = std::move(availability);
    m_context = std::move(next);
}

// --- public operations ---------------------------------------------------------

QCoro::Task<QList<RecordQueryItem>> RecordQueries::allRecords(std::optional<KindSet> kinds) const
{
    QVariantList values;
    const QString kindFilter = kindClause(kinds, values);
    return _records(m_context,
                    QString(QStringLiteral("SELECT ") + kRecordColumns
                            + QStringLiteral(" FROM records r WHERE r.deleted_at IS NULL") + kindFilter + kOrder),
                    values);
}

QCoro::Task<std::optional<RecordQueryItem>> RecordQueries::recordById(QString recordId) const
{
    return _recordById(m_context, std::move(recordId));
}

QCoro::Task<QList<RecordQueryItem>> RecordQueries::recentRecords(int limit, std::optional<KindSet> kinds) const
{
    QVariantList values;
    const QString kindFilter = kindClause(kinds, values);
    // The limit is appended after the kinds because its mark is the last in the statement. SQLite
    // reads a negative limit as no limit at all, and zero gives an empty list.
    values.append(qint64(limit));
    return _records(m_context,
                    QString(QStringLiteral("SELECT ") + kRecordColumns
                            + QStringLiteral(" FROM records r WHERE r.deleted_at IS NULL") + kindFilter + kOrder
                            + QStringLiteral(" LIMIT ?")),
                    values);
}

QCoro::Task<QList<RecordQueryItem>> RecordQueries::unassignedRecords() const
{
    return _records(m_context, QString(QStringLiteral("SELECT ") + kRecordColumns + QStringLiteral(" FROM records r") + kUnassignedWhere
                                       + kOrder));
}

QCoro::Task<qint64> RecordQueries::unassignedRecordCount() const
{
    return _unassignedRecordCount(m_context);
}

QCoro::Task<QList<RecordQueryItem>> RecordQueries::pendingEvidenceRecords() const
{
    // Purged and deleted evidence is already left out by the shared text; this adds only the
    // review state.
    return _records(m_context, pendingEvidenceSql(QStringLiteral("AND e.review_state = 'pending'")));
}

QCoro::Task<QList<RecordQueryItem>> RecordQueries::pendingEvidenceRecordsForStudent(QString studentId) const
{
    QVariantList values;
    values.append(studentId);
    return _records(m_context,
                    pendingEvidenceSql(QStringLiteral("AND e.student_id = ? AND e.review_state = 'pending'")), values);
}

QCoro::Task<QList<RecordQueryItem>> RecordQueries::studentTimeline(QString studentId,
                                                                   std::optional<KindSet> kinds,
                                                                   int bodyLength) const
{
    // The order of the values follows the marks: with a length of 200 they are the white-space
    // set, 201, the student id, then the kinds. With a length of zero or less the whole body is
    // read and the student id comes first.
    QVariantList values = bodyLength > 0 ? cutRecordValues(bodyLength) : QVariantList();
    values.append(studentId);
    const QString kindFilter = kindClause(kinds, values);
    // DISTINCT keeps a record single even if several live links join it to the student. The id is
    // among the columns, so two different records never merge, however alike their texts are.
    const QString sql = QString(QStringLiteral("SELECT DISTINCT ")
                                + (bodyLength > 0 ? cutRecordColumns() : kRecordColumns)
                                + QStringLiteral(" FROM records r"
                                                 " JOIN record_students rs ON rs.record_id = r.id"
                                                 " JOIN students linked_student"
                                                 " ON linked_student.id = rs.student_id"
                                                 " AND linked_student.deleted_at IS NULL"
                                                 " WHERE r.deleted_at IS NULL AND rs.deleted_at IS NULL"
                                                 " AND rs.student_id = ?")
                                + kindFilter + kOrder);
    if (bodyLength > 0)
        return _records(m_context, sql, values, cutRecordMapper(bodyLength));
    return _records(m_context, sql, values);
}

QCoro::Task<StudentTimelineCount> RecordQueries::studentTimelineCount(QString studentId) const
{
    // The count uses the same joins and filters as studentTimeline without kinds, so it tells the
    // size of that list without reading its records.
    return _studentTimelineCount(m_context, std::move(studentId));
}

QCoro::Task<QList<RecordQueryItem>> RecordQueries::studentGuidanceTimeline(QString studentId) const
{
    QVariantList values;
    values.append(studentId);
    // json_each gives one row per topic, so a session that has both topics would list its record
    // twice without DISTINCT. A topics cell that is not valid JSON becomes NULL, which yields no
    // rows: that session does not match, and the statement does not fail.
    return _records(m_context,
                    QString(QStringLiteral("SELECT DISTINCT ") + kRecordColumns
                            + QStringLiteral(" FROM records r"
                                           " JOIN record_students rs ON rs.record_id = r.id"
                                           " JOIN sessions s ON s.record_id = r.id AND s.deleted_at IS NULL"
                                           " JOIN json_each(CASE WHEN json_valid(s.topics) THEN s.topics END) topic"
                                           " WHERE r.deleted_at IS NULL AND rs.deleted_at IS NULL"
                                           " AND rs.student_id = ?"
                                           " AND topic.value IN ('behavior', 'school_life')")
                            + kOrder),
                    values);
}

QCoro::Task<QList<RecordQueryItem>> RecordQueries::searchRecords(QString query, bool includeRecordNo) const
{
    return _searchRecords(m_context, std::move(query), includeRecordNo);
}

QCoro::Task<QList<PromiseQueryItem>> RecordQueries::allPromises() const
{
    return _promises(m_context);
}

QCoro::Task<QList<PromiseQueryItem>> RecordQueries::promisesForStudent(QString studentId) const
{
    // The flag chooses the key compared: true for the student's id, false, as in the next method,
    // for the record's.
    return _promisesWhere(m_context, true, std::move(studentId));
}

QCoro::Task<QList<PromiseQueryItem>> RecordQueries::promisesForRecord(QString recordId) const
{
    return _promisesWhere(m_context, false, std::move(recordId));
}

QCoro::Task<QMap<QString, StudentRecordStats>> RecordQueries::studentRecordStats() const
{
    return _studentRecordStats(m_context);
}

QCoro::Task<StorageStats> RecordQueries::storageStats() const
{
    return _storageStats(m_context);
}

// --- private steps -------------------------------------------------------------

QList<QStringList> RecordQueries::_chunks(const QStringList &ids)
{
    // Keeps each IN list within a fixed size, since SQLite limits the bound values of one
    // statement. The order of the ids is kept, which _records relies on. With twice kSliceSize
    // plus one ids there are two full slices and one of a single id; an empty list gives no slice,
    // so no detail statement runs.
    QList<QStringList> slices;
    for (qsizetype start = 0; start < ids.size(); start += kSliceSize)
        slices.append(ids.mid(start, kSliceSize));
    return slices;
}

QString RecordQueries::_escapeLike(const QString &text)
{
    QString escaped = text;
    // The backslash must be escaped first; done last, it would double the backslashes that the
    // other two replacements put in. The text 50%_a becomes 50\%\_a, which matches literally only
    // in a LIKE with ESCAPE '\'.
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    escaped.replace(QLatin1Char('%'), QStringLiteral("\\%"));
    escaped.replace(QLatin1Char('_'), QStringLiteral("\\_"));
    return escaped;
}

QCoro::Task<QList<SqlRow>> RecordQueries::_select(ContextPtr context, QString sql, QVariantList values)
{
    // The observer has to be told before the call below, which moves the statement and its values
    // away.
    if (context->observer)
        context->observer(sql, values);
    auto task = context->db->selectRows(std::move(sql), std::move(values));
    co_return co_await task;
}

// The variant whose mapper reads cells by column name, which suits a statement that selects p.*
// and so fixes no positions. The template is defined in this source file, so only code here can
// instantiate it.
template<typename T>
QCoro::Task<QList<T>> RecordQueries::_mapped(ContextPtr context, QString sql, QVariantList values, RowMapper<T> mapper)
{
    if (context->observer)
        context->observer(sql, values);
    auto task = context->db->selectMapped<T>(std::move(sql), std::move(values), std::move(mapper));
    co_return co_await task;
}

// The variant whose mapper reads cells by number. A SELECT list and its mapper therefore form a
// pair: a column inserted in one without the other shifts each later read.
template<typename T>
QCoro::Task<QList<T>> RecordQueries::_positioned(ContextPtr context, QString sql, QVariantList values,
                                                 CursorMapper<T> mapper)
{
    if (context->observer)
        context->observer(sql, values);
    auto task = context->db->selectByPosition<T>(std::move(sql), std::move(values), std::move(mapper));
    co_return co_await task;
}

QCoro::Task<QList<RecordQueryItem>> RecordQueries::_records(ContextPtr context, QString sql, QVariantList values,
                                                            CursorMapper<RecordQueryItem> mapper)
{
    // An empty mapper, as most callers leave it, means whole records by recordItemFrom. A mapper
    // passed in must still fill the id, since the detail rows are matched by it.
    auto recordsTask = _positioned<RecordQueryItem>(
        context, std::move(sql), std::move(values),
        mapper ? std::move(mapper) : CursorMapper<RecordQueryItem>(recordItemFrom));
    // The order of the result is settled here by the main statement. What follows only fills
    // fields of these items and never moves, adds or removes one.
    QList<RecordQueryItem> items = co_await recordsTask;

    QStringList ids;
    ids.reserve(items.size());
    for (const RecordQueryItem &item : std::as_const(items))
        ids.append(item.id);

    // Each slice's details are added to its items when its statements have
    // answered, so no one turn of the caller's thread walks the whole list.
    qsizetype sliceStart = 0;
    for (const QStringList &slice : _chunks(ids)) {
        // The slice's items by id; each detail row is added to its item.
        QHash<QString, RecordQueryItem *> bySliceId;
        bySliceId.reserve(slice.size());
        // The pointers stay valid across the awaits below because the list is neither resized nor
        // copied while the slices run. Appending to it, or sharing it and then writing through the
        // index, could move the items and leave the hash pointing at old storage.
        for (qsizetype at = sliceStart; at < sliceStart + slice.size(); ++at)
            bySliceId.insert(items[at].id, &items[at]);
        // An id outside the slice gives a null pointer, which is why each use below tests it.
        const auto itemOf = [&bySliceId](const QString &recordId) { return bySliceId.value(recordId); };
        // The same marks serve all seven statements of the slice, so each of them must bind
        // exactly one value per id.
        const QString marks = queryPlaceholders(slice.size());
        const QVariantList idValues = toValues(slice);

        // Links to deleted students are left out. Within a record the primary student sorts first,
        // then the others by number and name, so the first entry of the item's lists is the
        // primary one whenever such a link exists.
        auto linksTask = _positioned<LinkRow>(context,
                                          QString(QStringLiteral("SELECT rs.record_id AS linked_record_id,"
                                                                 " s.id AS student_id,"
                                                                 " s.name AS student_name"
                                                                 " FROM record_students rs"
                                                                 " JOIN students s ON s.id = rs.student_id"
                                                                 " WHERE rs.record_id IN (")
                                                  + marks
                                                  + QStringLiteral(")"
                                                                   " AND rs.deleted_at IS NULL AND s.deleted_at IS NULL"
                                                                   " ORDER BY rs.record_id,"
                                                                   " CASE rs.role WHEN 'primary' THEN 0 ELSE 1 END,"
                                                                   " s.number, s.name")),
                                          idValues, [](const SqlCursor &row) {
                                              return LinkRow{textAt(row, 0, "linked_record_id"),
                                                             textAt(row, 1, "student_id"),
                                                             textAt(row, 2, "student_name")};
                                          });
        const QList<LinkRow> links = co_await linksTask;
        for (const LinkRow &link : links) {
            if (RecordQueryItem *item = itemOf(link.recordId)) {
                // The two lists are filled in step: a name belongs to the id at the same index.
                item->studentIds.append(link.studentId);
                item->studentNames.append(link.studentName);
            }
        }

        auto sealsTask = _positioned<RecordSealItem>(
            context,
            QString(QStringLiteral("SELECT id, record_id, kind, target_id, sha256, canonical_version,"
                                   " sealed_at"
                                   " FROM record_seals"
                                   " WHERE record_id IN (")
                    + marks + QStringLiteral(")" " ORDER BY sealed_at, id")),
            idValues, [](const SqlCursor &seal) {
                // The statement selects seven columns but the mapper skips target_id (3) and
                // canonical_version (5), hence the gaps in the numbers. Seals arrive by time and
                // then id, so each item holds them oldest first.
                RecordSealItem item;
                item.id = textAt(seal, 0, "id");
                item.recordId = textAt(seal, 1, "record_id");
                item.kind = textAt(seal, 2, "kind");
                item.sha256 = textAt(seal, 4, "sha256");
                item.sealedAt = requiredDateTimeAt(seal, 6, "sealed_at", item.id);
                return item;
            });
        const QList<RecordSealItem> seals = co_await sealsTask;
        for (const RecordSealItem &seal : seals) {
            if (RecordQueryItem *item = itemOf(seal.recordId))
                item->seals.append(seal);
        }

        auto sessionsTask = _positioned<SessionRow>(context,
                                                QString(QStringLiteral("SELECT record_id, id, status, pipeline, transcript_text,"
                                                                       " transcript_asr_text, final_text, draft_text, input_text"
                                                                       " FROM sessions"
                                                                       " WHERE record_id IN (")
                                                        + marks + QStringLiteral(") AND deleted_at IS NULL")),
                                                idValues, [](const SqlCursor &session) {
                                                    SessionRow row{textAt(session, 0, "record_id"),
                                                                   textAt(session, 1, "id"),
                                                                   optionalTextAt(session, 2),
                                                                   optionalTextAt(session, 3),
                                                                   optionalTextAt(session, 4),
                                                                   optionalTextAt(session, 5),
                                                                   std::nullopt};
                                                    // Filled in last because the choice may fall back to
                                                    // the transcript, which the row has just read.
                                                    row.text = sessionTextOf(session, row.transcript);
                                                    return row;
                                                });
        const QList<SessionRow> sessions = co_await sessionsTask;
        for (const SessionRow &session : sessions) {
            if (RecordQueryItem *item = itemOf(session.recordId))
                addSession(*item, session);
        }

        auto uploadsTask = _positioned<UploadRow>(context,
                                              QString(QStringLiteral("SELECT s.record_id, o.state"
                                                                     " FROM sessions s"
                                                                     " JOIN recording_outbox_rows o ON o.session_id = s.id"
                                                                     " WHERE s.record_id IN (")
                                                      + marks
                                                      + QStringLiteral(") AND s.deleted_at IS NULL" " ORDER BY o.updated_at")),
                                              idValues, [](const SqlCursor &upload) {
                                                  return UploadRow{textAt(upload, 0, "record_id"),
                                                                   optionalTextAt(upload, 1)};
                                              });
        // Ascending by update time: the latest outbox row's state stays.
        const QList<UploadRow> uploads = co_await uploadsTask;
        for (const UploadRow &upload : uploads) {
            // A session without an outbox row yields nothing in the join, so its record's
            // recordingState is left untouched.
            if (RecordQueryItem *item = itemOf(upload.recordId))
                item->recordingState = upload.state;
        }

        auto extractionsTask = _positioned<ExtractionRow>(
            context,
            QString(QStringLiteral("SELECT record_id, risk_flag, summary FROM record_extractions"
                                   " WHERE record_id IN (")
                    + marks
                    + QStringLiteral(") AND deleted_at IS NULL AND purged = 0"
                                     " AND status = 'done'")),
            idValues, [](const SqlCursor &extraction) {
                return ExtractionRow{textAt(extraction, 0, "record_id"), isTrueOrOneAt(extraction, 1),
                                     optionalTextAt(extraction, 2)};
            });
        const QList<ExtractionRow> extractions = co_await extractionsTask;
        for (const ExtractionRow &extraction : extractions) {
            if (RecordQueryItem *item = itemOf(extraction.recordId)) {
                // The extraction can raise the flag but never clear it: a record flagged 1 with an
                // extraction flagged 0 stays flagged.
                item->riskFlag = item->riskFlag || extraction.risk;
                item->extractionSummary = extraction.summary;
            }
        }

        // The teacher's valence wins over the stored one. With a stored 'strength' and an override
        // of {"valence":"concern"}, only concern is seen. An override that is NULL, malformed or
        // without a valence gives NULL, and COALESCE falls back to the stored value.
        auto valencesTask = _positioned<ValenceRow>(
            context,
            QString(QStringLiteral("SELECT e.record_id, COALESCE(") + kOverrideValence
                    + QStringLiteral(", e.valence) AS display_valence, ") + kMalformedOverride
                    + QStringLiteral(" AS malformed_id"
                                     " FROM evidence_items e"
                                     " WHERE e.record_id IN (")
                    + marks
                    + QStringLiteral(") AND e.deleted_at IS NULL AND e.purged = 0"
                                     " AND e.review_state = 'reviewed'")),
            idValues, [](const SqlCursor &evidence) {
                ValenceRow row{textAt(evidence, 0, "record_id"), std::nullopt, optionalTextAt(evidence, 2)};
                // Checked by type because an override may hold a JSON number or the like, which is
                // to count as no valence rather than be turned into text.
                if (evidence.isText(1))
                    row.valence = evidence.text(1);
                return row;
            });
        const QList<ValenceRow> valences = co_await valencesTask;
        for (const ValenceRow &evidence : valences) {
            if (evidence.malformedId)
                noteMalformedJson(QStringLiteral("evidence_items"), QStringLiteral("teacher_override"), *evidence.malformedId);
            RecordQueryItem *item = itemOf(evidence.recordId);
            if (!item || !evidence.valence)
                continue;
            // The flags are gathered over all reviewed evidence of the record, so both can be set
            // at once. Any other valence sets neither.
            if (*evidence.valence == QLatin1String("strength"))
                item->hasStrength = true;
            else if (*evidence.valence == QLatin1String("concern"))
                item->hasConcern = true;
        }

        // The cache is looked up by whole keys, one for each id, so the number of values still
        // fits the shared marks.
        QVariantList pendingKeys;
        pendingKeys.reserve(slice.size());
        for (const QString &id : slice)
            pendingKeys.append(QString(kPendingPrefix + id));
        auto pendingTask = _positioned<QString>(context,
                                            QString(QStringLiteral("SELECT key FROM cache_rows WHERE key IN (") + marks
                                                    + QLatin1Char(')')),
                                            pendingKeys, [](const SqlCursor &pending) {
                                                // Cutting the prefix off gives back the bare record
                                                // id by which the item is found.
                                                return textAt(pending, 0, "key").mid(kPendingPrefix.size());
                                            });
        const QList<QString> pending = co_await pendingTask;
        for (const QString &recordId : pending) {
            if (RecordQueryItem *item = itemOf(recordId))
                item->hasPendingImport = true;
        }
        // Moved on only after the slice's last statement, since it says where the next slice's
        // items begin. If it lagged behind the ids, the hash would be built from the wrong items.
        sliceStart += slice.size();
    }
    co_return items;
}

QCoro::Task<std::optional<RecordQueryItem>> RecordQueries::_recordById(ContextPtr context, QString recordId)
{
    QVariantList values;
    values.append(recordId);
    // Goes through _records so that a single record carries the same details as one in a list. The
    // body is read whole here, which is what lets addSession compare it with the transcript.
    auto task = _records(context,
                         QString(QStringLiteral("SELECT ") + kRecordColumns
                                 + QStringLiteral(" FROM records r WHERE r.deleted_at IS NULL AND r.id = ?")),
                         values);
    const QList<RecordQueryItem> items = co_await task;
    if (items.isEmpty())
        co_return std::nullopt;
    co_return items.first();
}

QCoro::Task<StudentTimelineCount> RecordQueries::_studentTimelineCount(ContextPtr context, QString studentId)
{
    QVariantList values;
    values.append(studentId);
    // An aggregate without GROUP BY answers with one row even when nothing matches: the count is
    // then 0 and the earliest time NULL. COUNT takes distinct ids because the join gives a row per
    // link.
    auto task = _select(context,
                        QStringLiteral("SELECT COUNT(DISTINCT r.id) AS records, MIN(r.occurred_at) AS earliest"
                                       " FROM records r"
                                       " JOIN record_students rs ON rs.record_id = r.id"
                                       " JOIN students linked_student"
                                       " ON linked_student.id = rs.student_id"
                                       " AND linked_student.deleted_at IS NULL"
                                       " WHERE r.deleted_at IS NULL AND rs.deleted_at IS NULL"
                                       " AND rs.student_id = ?"),
                        values);
    const QList<SqlRow> rows = co_await task;
    // Guards the calls to first() below, which need a row to be there.
    if (rows.size() != 1)
        throw StateException(QStringLiteral("Expected one count row, got %1").arg(rows.size()));
    StudentTimelineCount count;
    count.records = rows.first().integer(QStringLiteral("records"));
    count.earliest = DateTimeValue::from(rows.first().value(QStringLiteral("earliest")));
    co_return count;
}

QCoro::Task<qint64> RecordQueries::_unassignedRecordCount(ContextPtr context)
{
    // Shares its WHERE text with unassignedRecords, so the number is the length of that list as
    // long as nothing changes in between.
    auto task = _select(context, QString(QStringLiteral("SELECT COUNT(*) AS value FROM records r") + kUnassignedWhere),
                        {});
    const QList<SqlRow> rows = co_await task;
    if (rows.size() != 1)
        throw StateException(QStringLiteral("Expected one count row, got %1").arg(rows.size()));
    co_return rows.first().integer(QStringLiteral("value"));
}

QCoro::Task<QList<RecordQueryItem>> RecordQueries::_searchRecords(ContextPtr context, QString query,
                                                                  bool includeRecordNo)
{
    const QString trimmedQuery = text::trim(query);
    // A query that is empty or only white space lists every live record and touches neither the
    // index nor its availability.
    if (trimmedQuery.isEmpty()) {
        auto all = _records(context,
                            QString(QStringLiteral("SELECT ") + kRecordColumns
                                    + QStringLiteral(" FROM records r WHERE r.deleted_at IS NULL") + kOrder));
        co_return co_await all;
    }

    // The escaping makes the teacher's own wildcards literal: the query 50% becomes the pattern
    // %50\%%, which finds "50%" but not "500".
    const QString pattern = QString(QLatin1Char('%') + _escapeLike(trimmedQuery) + QLatin1Char('%'));
    // One or two code points are too short for the trigram index; the flag is
    // not even asked for then.
    bool useFts = false;
    if (text::codePointCount(trimmedQuery) >= 3) {
        // A function set through setFtsAvailability replaces the database's own answer. Either way
        // a false one leads to the LIKE search below, not to an error.
        if (context->ftsAvailability) {
            auto available = context->ftsAvailability();
            useFts = co_await available;
        } else {
            auto available = context->db->recordFtsAvailable();
            useFts = co_await available;
        }
    }

    // The hits are gathered as a set of record rowids first, each part
    // limited by an index where one can limit it (the full-text index, the
    // students' links and primary students), and only then are the records
    // read and ordered. IN takes the parts as one set, so a record that
    // several parts find is listed once (UNION would sort them once more for
    // nothing).
    QStringList hitParts;
    QVariantList values;
    if (useFts) {
        // One quoted phrase: the teacher's text is never FTS5 syntax.
        QString phrase = trimmedQuery;
        phrase.replace(QLatin1Char('"'), QStringLiteral("\"\""));
        hitParts.append(QStringLiteral("SELECT rowid FROM records_fts WHERE records_fts MATCH ?"));
        // The query say "hi" is bound as "say ""hi""", a single phrase in which the doubled quotes
        // stand for literal ones.
        values.append(QString(QLatin1Char('"') + phrase + QLatin1Char('"')));
    } else {
        // Without the index the same four texts are searched directly: the body, the record's
        // summary, the summary of a finished extraction and the final text of a confirmed session.
        // The LEFT JOINs keep records that have no extraction or no session. If the index comes to
        // hold another text, this part has to follow, or results would depend on which way was
        // taken.
        hitParts.append(QStringLiteral("SELECT r.rowid FROM records r"
                                       " LEFT JOIN record_extractions x"
                                       " ON x.record_id = r.id AND x.deleted_at IS NULL AND x.purged = 0"
                                       " AND x.status = 'done'"
                                       " LEFT JOIN sessions cs"
                                       " ON cs.record_id = r.id AND cs.deleted_at IS NULL"
                                       " AND cs.status = 'confirmed'"
                                       " WHERE r.deleted_at IS NULL"
                                       " AND (COALESCE(r.body, '') LIKE ? ESCAPE '\\'"
                                       " OR COALESCE(r.summary, '') LIKE ? ESCAPE '\\'"
                                       " OR COALESCE(x.summary, '') LIKE ? ESCAPE '\\'"
                                       " OR COALESCE(cs.final_text, '') LIKE ? ESCAPE '\\')"));
        // One value for each of the four LIKE marks above; the two numbers must change together.
        for (int i = 0; i < 4; ++i)
            values.append(pattern);
    }
    // Records linked through a live link to a live student whose name
    // matches, and records whose primary student (linked or not) is live and
    // matches. The students are read first and their records come by index:
    // CROSS JOIN keeps that order (without it the planner, knowing nothing of
    // the tables' sizes, walks every record instead), and a join, unlike
    // `IN (SELECT ...)`, builds no temporary table of the students at each
    // run: each such table takes a page cache of its own, whose allocation
    // cost more than reading the full-text hits. A student id is unique, so
    // the join finds each link once, as IN did.
    hitParts.append(QStringLiteral("SELECT lr.rowid FROM students s"
                                   " CROSS JOIN record_students rs ON rs.student_id = s.id"
                                   " CROSS JOIN records lr ON lr.id = rs.record_id"
                                   " WHERE s.deleted_at IS NULL AND COALESCE(s.name, '') LIKE ? ESCAPE '\\'"
                                   " AND rs.deleted_at IS NULL"));
    values.append(pattern);
    hitParts.append(QStringLiteral("SELECT pr.rowid FROM students ps"
                                   " CROSS JOIN records pr ON pr.primary_student_id = ps.id"
                                   " WHERE ps.deleted_at IS NULL AND COALESCE(ps.name, '') LIKE ? ESCAPE '\\'"
                                   " AND pr.deleted_at IS NULL"));
    values.append(pattern);
    if (includeRecordNo) {
        // Record numbers are searched only when the caller asks, and always by LIKE, even when the
        // full-text index is in use.
        hitParts.append(QStringLiteral("SELECT rowid FROM records"
                                       " WHERE deleted_at IS NULL AND COALESCE(record_no, '') LIKE ? ESCAPE '\\'"));
        values.append(pattern);
    }

    // The values follow the parts in the order they were appended, and the outer SELECT has no
    // marks of its own. With record numbers included that makes four values through the index (the
    // phrase and three patterns) and seven patterns without it. The outer test for deleted records
    // also covers the full-text part, which has no such test itself.
    const QString sql = QString(QStringLiteral("SELECT ") + kRecordColumns
                                + QStringLiteral(" FROM records r"
                                                 " WHERE r.deleted_at IS NULL AND r.rowid IN (")
                                + hitParts.join(QStringLiteral(" UNION ALL ")) + QLatin1Char(')') + kOrder);
    auto task = _records(context, sql, values);
    co_return co_await task;
}

QCoro::Task<QList<PromiseQueryItem>> RecordQueries::_promises(ContextPtr context)
{
    // The LEFT JOIN keeps promises without a record. A promise that names a record is dropped when
    // that record is deleted or absent, so it disappears from the lists together with its record.
    auto task = _mapped<PromiseQueryItem>(context,
                                          QStringLiteral("SELECT p.* FROM promises p"
                                                         " LEFT JOIN records r ON r.id = p.record_id"
                                                         " WHERE p.deleted_at IS NULL"
                                                         " AND (p.record_id IS NULL OR (r.id IS NOT NULL AND r.deleted_at IS NULL))"),
                                          {}, [](const SqlRow &row) {
                                              PromiseQueryItem item;
                                              item.id = row.text(QStringLiteral("id"));
                                              item.recordId = row.optionalText(QStringLiteral("record_id"));
                                              item.studentId = row.optionalText(QStringLiteral("student_id"));
                                              item.content = row.text(QStringLiteral("content"));
                                              item.reviewState = row.text(QStringLiteral("review_state"));
                                              item.status = row.text(QStringLiteral("status"));
                                              item.dueOn = DateTimeValue::from(row.value(QStringLiteral("due_on")));
                                              return item;
                                          });
    QList<PromiseQueryItem> items = co_await task;
    // The statement has no ORDER BY; the order comes entirely from this sort, and the filtered
    // lists inherit it.
    sortPromises(items);
    co_return items;
}

QCoro::Task<QList<PromiseQueryItem>> RecordQueries::_promisesWhere(ContextPtr context, bool byStudent, QString value)
{
    // Filters the complete list in memory, so the rule about deleted records and the sort order
    // are the same as in allPromises.
    auto task = _promises(context);
    const QList<PromiseQueryItem> all = co_await task;
    QList<PromiseQueryItem> kept;
    for (const PromiseQueryItem &item : all) {
        const std::optional<QString> &key = byStudent ? item.studentId : item.recordId;
        // A promise without the chosen key never matches, not even when an empty id is asked for.
        if (key && *key == value)
            kept.append(item);
    }
    co_return kept;
}

QCoro::Task<QMap<QString, StudentRecordStats>> RecordQueries::_studentRecordStats(ContextPtr context)
{
    // Counts records, not links, so a student linked to one record twice has one. Students without
    // a live link to a live record give no row here and appear in the result only if they have
    // evidence.
    auto recordsTask = _select(context,
                               QStringLiteral("SELECT rs.student_id, COUNT(DISTINCT rs.record_id) AS records"
                                              " FROM record_students rs"
                                              " JOIN records r ON r.id = rs.record_id AND r.deleted_at IS NULL"
                                              " JOIN students s ON s.id = rs.student_id AND s.deleted_at IS NULL"
                                              " WHERE rs.deleted_at IS NULL"
                                              " GROUP BY rs.student_id"),
                               {});
    const QList<SqlRow> recordRows = co_await recordsTask;
    // These sums count evidence items, not records: two pending items of one record add two. A
    // malformed override falls back to the stored valence as in _records. group_concat skips
    // NULLs, so malformed_ids is itself NULL when there is nothing to report.
    auto evidenceTask = _select(
        context,
        QString(QStringLiteral("SELECT e.student_id,"
                       " SUM(CASE WHEN e.review_state = 'pending' THEN 1 ELSE 0 END) AS pending,"
                       " SUM(CASE WHEN e.review_state = 'reviewed' AND"
                       " COALESCE(") + kOverrideValence + QStringLiteral(", e.valence) = 'strength'"
                       " THEN 1 ELSE 0 END) AS strengths,"
                       " SUM(CASE WHEN e.review_state = 'reviewed' AND"
                       " COALESCE(") + kOverrideValence + QStringLiteral(", e.valence) = 'concern'"
                       " THEN 1 ELSE 0 END) AS concerns,"
                       " group_concat(") + kMalformedOverride + QStringLiteral(") AS malformed_ids"
                       " FROM evidence_items e"
                       " JOIN students s ON s.id = e.student_id AND s.deleted_at IS NULL"
                       " WHERE e.deleted_at IS NULL AND e.purged = 0 AND e.student_id IS NOT NULL"
                       " GROUP BY e.student_id")),
        {});
    const QList<SqlRow> evidenceRows = co_await evidenceTask;

    QMap<QString, StudentRecordStats> stats;
    for (const SqlRow &row : recordRows) {
        StudentRecordStats entry;
        entry.records = row.integer(QStringLiteral("records"));
        stats.insert(row.text(QStringLiteral("student_id")), entry);
    }
    for (const SqlRow &row : evidenceRows) {
        if (const auto malformed = row.optionalText(QStringLiteral("malformed_ids"))) {
            // The ids come back joined by commas, so "a,b" is reported as two rows. This relies on
            // ids that contain no comma.
            for (const QString &id : malformed->split(QLatin1Char(','), Qt::SkipEmptyParts))
                noteMalformedJson(QStringLiteral("evidence_items"), QStringLiteral("teacher_override"), id);
        }
        const QString studentId = row.text(QStringLiteral("student_id"));
        StudentRecordStats entry;
        // The new entry replaces the one made from the links, so the record count has to be
        // carried over first. A student with evidence but no counted record gets the default
        // entry's value.
        entry.records = stats.value(studentId).records;
        entry.pending = row.optionalInteger(QStringLiteral("pending")).value_or(0);
        entry.strengths = row.optionalInteger(QStringLiteral("strengths")).value_or(0);
        entry.concerns = row.optionalInteger(QStringLiteral("concerns")).value_or(0);
        stats.insert(studentId, entry);
    }
    co_return stats;
}

QCoro::Task<StorageStats> RecordQueries::_storageStats(ContextPtr context)
{
    StorageStats stats;

    auto kindsTask = _select(context,
                             QStringLiteral("SELECT kind, COUNT(*) AS n FROM records"
                                            " WHERE deleted_at IS NULL GROUP BY kind"),
                             {});
    const QList<SqlRow> kindRows = co_await kindsTask;
    for (const SqlRow &row : kindRows) {
        const RecordKind kind = RecordKindWire::parse(row.optionalText(QStringLiteral("kind")).value_or(QString()));
        // Added rather than assigned, because the rows are grouped by the stored text and two
        // texts may parse to the same kind. A NULL kind is parsed as an empty text.
        stats.recordsByKind[kind] += row.integer(QStringLiteral("n"));
    }

    // Queued originals count until the service's attachment row (same id)
    // arrives, never twice.
    auto originalsTask = _select(context,
                                 QStringLiteral("SELECT kind, COUNT(*) AS n, COALESCE(SUM(size_bytes), 0) AS bytes FROM ("
                                                " SELECT a.kind, a.size_bytes FROM attachments a"
                                                " JOIN records r ON r.id = a.record_id AND r.deleted_at IS NULL"
                                                " WHERE a.deleted_at IS NULL AND a.purged = 0"
                                                " UNION ALL"
                                                " SELECT o.kind, o.size_bytes FROM asset_outbox_rows o"
                                                " JOIN records r ON r.id = o.record_id AND r.deleted_at IS NULL"
                                                " WHERE o.state != 'failed'"
                                                " AND NOT EXISTS (SELECT 1 FROM attachments a WHERE a.id = o.id)"
                                                " ) GROUP BY kind"),
                                 {});
    const QList<SqlRow> originalRows = co_await originalsTask;
    for (const SqlRow &row : originalRows) {
        stats.originalsByKind.insert(row.text(QStringLiteral("kind")), row.integer(QStringLiteral("n")));
        stats.originalBytes += row.integer(QStringLiteral("bytes"));
    }

    // Each counter is a scalar subquery in a SELECT without a FROM, so exactly one row comes back
    // even when the tables are empty. A recording state that is in none of the lists is not
    // counted anywhere, so a new state has to be added to the fitting list. The queue counters do
    // not check whether the record is live; the voice counter does.
    auto countersTask = _select(
        context,
        QStringLiteral("SELECT"
                       " (SELECT COUNT(*) FROM sessions s"
                       " JOIN records r ON r.id = s.record_id AND r.deleted_at IS NULL"
                       " WHERE s.deleted_at IS NULL AND s.source = 'voice') AS voice,"
                       " (SELECT COUNT(*) FROM asset_outbox_rows WHERE state IN ('queued', 'uploading'))"
                       " AS assets_uploading,"
                       " (SELECT COUNT(*) FROM asset_outbox_rows WHERE state = 'failed') AS assets_failed,"
                       " (SELECT COUNT(*) FROM recording_outbox_rows WHERE state IN ('capturing', 'captured',"
                       " 'waiting_session_sync', 'creating', 'pending_upload', 'put_unknown')) AS rec_uploading,"
                       " (SELECT COUNT(*) FROM recording_outbox_rows WHERE state IN ('uploaded', 'processing'))"
                       " AS rec_processing,"
                       " (SELECT COUNT(*) FROM recording_outbox_rows WHERE state = 'options_pending')"
                       " AS rec_awaiting_choice"),
        {});
    const QList<SqlRow> counters = co_await countersTask;
    if (counters.size() != 1)
        throw StateException(QStringLiteral("Expected one counter row, got %1").arg(counters.size()));
    const SqlRow &row = counters.first();
    stats.voiceRecords = row.integer(QStringLiteral("voice"));
    stats.assetsUploading = row.integer(QStringLiteral("assets_uploading"));
    stats.assetsFailed = row.integer(QStringLiteral("assets_failed"));
    stats.recordingsUploading = row.integer(QStringLiteral("rec_uploading"));
    stats.recordingsProcessing = row.integer(QStringLiteral("rec_processing"));
    stats.recordingsAwaitingChoice = row.integer(QStringLiteral("rec_awaiting_choice"));
    co_return stats;
}

} // namespace norvash
