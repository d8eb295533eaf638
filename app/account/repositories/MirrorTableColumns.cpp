/*
 * Holds the column lists of the mirrored tables as one static list, built on first use, and
 * answers questions about table and column names from it. A lookup starts in all(): find() scans
 * that list, and require() turns a miss in find() into an exception. The remaining methods work on
 * a single spec that the caller already has. The list is not changed once it is built, so pointers
 * and references into it stay good while the program runs and can be read from several threads.
 */
#include "account/repositories/MirrorTableColumns.h"

#include "core/Errors.h"

namespace norvash {

namespace {

using K = WireKind;

// Every row read carries its table's and its columns' names, and rows are
// made on the database thread and freed on others: names with a reference
// count would have that count bounce between the cores for every cell. These
// names live as long as the program, so their text is held once, never freed,
// and shared without a count.
QString lifelongName(const char *latin1)
{
    // Never destroyed, so the texts outlast every row, static ones included.
    static auto *texts = new QList<QString>;
    // The append takes no lock. It relies on declare() being the sole caller, and on declare()
    // running inside the initialisation of the static list in all(), which C++ lets just one
    // thread perform. A call from anywhere else would need its own protection.
    texts->append(QString::fromLatin1(latin1));
    // A later append may move the QString objects when the list grows, but their characters sit in
    // separate heap blocks that stay put. The returned string points at those characters, not at
    // the list element, so growth does not invalidate it.
    const QString &text = texts->constLast();
    return QString::fromRawData(text.constData(), text.size());
}

// Columns keep the order in which they are written. Repeated names are not checked for:
// hasColumn() and kindOf() would stop at the first one, while MirrorPayload::appendNew counts on
// the names being distinct.
MirrorTableSpec declare(const char *table, std::initializer_list<std::pair<const char *, WireKind>> columns)
{
    MirrorTableSpec result;
    result.table = lifelongName(table);
    for (const auto &[name, kind] : columns)
        result.columns.append({lifelongName(name), kind});
    return result;
}

} // namespace

const QList<MirrorTableSpec> &MirrorTableSpec::all()
{
    static const QList<MirrorTableSpec> tables{
        declare("classes", {{"academic_year", K::integer}, {"grade", K::integer}, {"name", K::text}}),
        declare("students", {{"class_id", K::text}, {"name", K::text}, {"number", K::integer}}),
        declare("records",
             {{"kind", K::text}, {"capture_source", K::text}, {"occurred_at", K::dateTime}, {"academic_year", K::integer},
              {"period", K::integer}, {"body", K::text}, {"summary", K::text}, {"primary_student_id", K::text},
              {"review_state", K::text}, {"ai_fields", K::jsonObject}, {"sensitive", K::boolean}, {"risk_flag", K::boolean},
              {"record_no", K::text}, {"revision_count", K::integer}}),
        declare("record_extractions",
             {{"record_id", K::text}, {"body_hmac", K::text}, {"job_id", K::text}, {"status", K::text},
              {"summary", K::text}, {"domains", K::stringList}, {"risk_flag", K::boolean}, {"sensitive", K::boolean},
              {"risk_reasons", K::stringList}, {"kind_suggestion", K::text}, {"error_code", K::text}, {"model", K::text},
              {"prompt_version", K::integer}, {"extracted_at", K::dateTime}, {"created_at", K::dateTime},
              {"purged", K::boolean}}),
        declare("evidence_items",
             {{"extraction_id", K::text}, {"record_id", K::text}, {"student_id", K::text}, {"source_body_hmac", K::text},
              {"domain", K::text}, {"valence", K::text}, {"competency", K::text}, {"content", K::text}, {"quote", K::text},
              {"teacher_override", K::jsonObject}, {"source_grade", K::text}, {"evidentiality", K::text},
              {"speaker", K::text}, {"reported_speech", K::boolean}, {"setting", K::text}, {"impact", K::stringList},
              {"teacher_response", K::text}, {"antecedent", K::text}, {"consequence", K::text},
              {"behavior_category", K::text}, {"severity", K::text}, {"abuse_suspected", K::boolean},
              {"review_state", K::text}, {"stale", K::boolean}, {"occurred_at", K::dateTime},
              {"created_at", K::dateTime}, {"purged", K::boolean}}),
        declare("attachments",
             {{"record_id", K::text}, {"kind", K::text}, {"content_type", K::text}, {"size_bytes", K::integer},
              {"sha256", K::text}, {"original_filename", K::text}, {"ord", K::integer}, {"status", K::text},
              {"server_received_at", K::dateTime}, {"created_at", K::dateTime}, {"purged", K::boolean}}),
        declare("record_students",
             {{"record_id", K::text}, {"student_id", K::text}, {"role", K::text}, {"link_source", K::text}}),
        declare("promises",
             {{"record_id", K::text}, {"student_id", K::text}, {"content", K::text}, {"review_state", K::text},
              {"status", K::text}, {"due_on", K::date}}),
        declare("schedules",
             {{"student_id", K::text}, {"type", K::text}, {"title", K::text}, {"starts_at", K::dateTime},
              {"ends_at", K::dateTime}, {"pre_memo", K::text}, {"notify_minutes_before", K::intList},
              {"one_tap_record", K::boolean}, {"import_batch_id", K::text}}),
        declare("sessions",
             {{"student_id", K::text}, {"record_id", K::text}, {"pipeline", K::text}, {"schedule_id", K::text},
              {"topics", K::stringList}, {"suggested_topics", K::stringList}, {"source", K::text}, {"status", K::text},
              {"occurred_at", K::dateTime}, {"academic_year", K::integer}, {"pre_memo", K::text},
              {"input_text", K::text}, {"transcript_text", K::text}, {"transcript_asr_text", K::text},
              {"format_key", K::text}, {"draft_text", K::text}, {"final_text", K::text}, {"confirmed_at", K::dateTime}}),
        declare("attendance", {{"student_id", K::text}, {"date", K::date}, {"status", K::text}, {"note", K::text}}),
        declare("timetable_slots",
             {{"academic_year", K::integer}, {"semester", K::integer}, {"day_of_week", K::integer},
              {"period", K::integer}, {"subject", K::text}}),
        declare("memos", {{"date", K::date}, {"content", K::text}}),
        declare("todos", {{"content", K::text}, {"due_date", K::date}, {"repeat_rule", K::text}, {"done_at", K::dateTime}}),
    };
    return tables;
}

// Names are compared exactly, case included, so "Records" finds nothing. The pointer refers to an
// element of the static list, so the caller must not delete it.
const MirrorTableSpec *MirrorTableSpec::find(const QString &table)
{
    for (const MirrorTableSpec &candidate : all()) {
        if (candidate.table == table)
            return &candidate;
    }
    return nullptr;
}

const MirrorTableSpec &MirrorTableSpec::require(const QString &table)
{
    if (const MirrorTableSpec *found = find(table))
        return *found;
    throw ArgumentException(QStringLiteral("table"), QStringLiteral("Unknown mirrored table: %1").arg(table));
}

// Knows the payload columns only. A column such as deleted_at, which the SQL of the services
// filters on, is in none of the lists and gives false here.
bool MirrorTableSpec::hasColumn(const QString &column) const
{
    for (const auto &entry : columns) {
        if (entry.first == column)
            return true;
    }
    return false;
}

// Throws rather than falling back to a default kind, because a wrong kind would convert the value
// wrongly. Callers unsure of the name can ask hasColumn() first.
WireKind MirrorTableSpec::kindOf(const QString &column) const
{
    for (const auto &entry : columns) {
        if (entry.first == column)
            return entry.second;
    }
    throw ArgumentException(QStringLiteral("column"), QStringLiteral("%1 has no column %2").arg(table, column));
}

// The names are spelled out here, apart from the column lists, so a new server-owned table has to
// be added in both places. Any other name counts as not server-owned, even one that find() does
// not know.
bool MirrorTableSpec::isServerOwned() const
{
    return table == u"record_extractions" || table == u"evidence_items" || table == u"attachments";
}

} // namespace norvash
