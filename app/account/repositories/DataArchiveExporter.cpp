/*
 * Turns four tables into CSV texts and packs them with a README into one ZIP. The list in
 * csvTables drives both halves: the transaction runs its selects and maps each row to a finished
 * line, then packArchive adds the headers and joins the lines on a pool thread. The halves are
 * matched by position alone, so the lines at index i must come from the table at index i. Cell
 * values pass through _csv for their text and quoted for the CSV syntax, in that order.
 */
#include "account/repositories/DataArchiveExporter.h"

#include "account/repositories/MirrorSqlValues.h"
#include "core/Clock.h"
#include "core/Json.h"
#include "data/AppDatabase.h"
#include "platform/ZipWriter.h"

#include <QDateTime>
#include <QStringList>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <cstdlib>

namespace norvash {

namespace {

// One CSV file of the archive. The names that `line` reads must be the aliases in `sql`, and it
// must give its values in the order and number of `header`, or the cells slip under the wrong
// titles.
struct CsvTable {
    QString fileName;
    QStringList header;
    QString sql;
    RowMapper<QString> line;
};

// Doubles the inner quotes and wraps the text, so that a"b becomes "a""b". Because each field is
// wrapped, commas and line breaks in a record's body stay inside their cell.
QString quoted(const QString &text)
{
    QString escaped = text;
    escaped.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QString(u'"' + escaped + u'"');
}

// _csv runs before the quoting, so the apostrophe it puts before a formula lands inside the
// quotes. A null value comes out as a pair of quotes with nothing between them.
QString csvLine(const QList<QVariant> &values)
{
    QStringList fields;
    fields.reserve(values.size());
    for (const QVariant &value : values)
        fields.append(quoted(DataArchiveExporter::_csv(value)));
    return QString(fields.join(QLatin1Char(',')) + u'\n');
}

// The titles are fixed texts, so they are quoted without passing through _csv.
QString headerLine(const QStringList &header)
{
    QStringList fields;
    for (const QString &name : header)
        fields.append(quoted(name));
    return QString(fields.join(QLatin1Char(',')) + u'\n');
}

// A null, a value that is not text and an unknown status share the last label, the one for a
// promise still in progress.
QString promiseStatusLabel(const QVariant &status)
{
    const QString text = status.typeId() == QMetaType::QString ? status.toString() : QString();
    if (text == u"done")
        return QStringLiteral("지킴");
    if (text == u"canceled")
        return QStringLiteral("취소");
    return QStringLiteral("진행 중");
}

// Only the exact text "counsel" gets the counselling label; null and other types of schedule fall
// to the general one.
QString scheduleTypeLabel(const QVariant &type)
{
    if (type.typeId() == QMetaType::QString && type.toString() == u"counsel")
        return QStringLiteral("상담");
    return QStringLiteral("기타");
}

// Built once, on first use. C++ guards that initialisation across threads, which matters because
// packArchive reads the list on a pool thread.
const QList<CsvTable> &csvTables()
{
    // Each select leaves out the soft-deleted rows of its main table. The LEFT JOINs keep a row
    // whose class or student is not found, with empty cells for it. The list order is also the
    // order of the files in the ZIP. Students without a number sort as 999999, after the numbered
    // ones.
    static const QList<CsvTable> tables{
        {QStringLiteral("학생.csv"),
         {QStringLiteral("학년도"), QStringLiteral("학급"), QStringLiteral("번호"), QStringLiteral("이름")},
         QStringLiteral("SELECT c.academic_year AS academic_year, c.name AS class_name, s.number AS number, "
                        "s.name AS name FROM students s LEFT JOIN classes c ON c.id = s.class_id "
                        "WHERE s.deleted_at IS NULL ORDER BY COALESCE(s.number, 999999), s.name"),
         [](const SqlRow &row) {
             return csvLine({row.value(QStringLiteral("academic_year")), row.value(QStringLiteral("class_name")),
                             row.value(QStringLiteral("number")), row.value(QStringLiteral("name"))});
         }},
        {QStringLiteral("기록.csv"),
         {QStringLiteral("학생"), QStringLiteral("날짜"), QStringLiteral("종류"), QStringLiteral("내용"),
          QStringLiteral("요약")},
         QStringLiteral("SELECT COALESCE((SELECT GROUP_CONCAT(DISTINCT s.name) FROM record_students rs "
                        "JOIN students s ON s.id = rs.student_id AND s.deleted_at IS NULL "
                        "WHERE rs.record_id = r.id AND rs.deleted_at IS NULL), "
                        "(SELECT p.name FROM students p WHERE p.id = r.primary_student_id), '') AS students, "
                        "r.occurred_at AS occurred_at, r.kind AS kind, r.body AS body, r.summary AS summary "
                        "FROM records r WHERE r.deleted_at IS NULL ORDER BY r.occurred_at DESC"),
         [](const SqlRow &row) {
             // The names of the live linked students share one cell, joined by commas. Without
             // such a link GROUP_CONCAT gives NULL, and COALESCE goes on to the primary student,
             // deleted or not, and then to the empty text.
             return csvLine({row.value(QStringLiteral("students")),
                             DataArchiveExporter::_localDate(row.value(QStringLiteral("occurred_at"))),
                             DataArchiveExporter::_recordKind(row.value(QStringLiteral("kind"))),
                             row.value(QStringLiteral("body")), row.value(QStringLiteral("summary"))});
         }},
        {QStringLiteral("약속.csv"),
         {QStringLiteral("학생"), QStringLiteral("약속"), QStringLiteral("상태"), QStringLiteral("기한")},
         QStringLiteral("SELECT s.name AS student, p.content AS content, p.status AS status, p.due_on AS due_on "
                        "FROM promises p LEFT JOIN students s ON s.id = p.student_id WHERE p.deleted_at IS NULL "
                        "ORDER BY p.due_on IS NOT NULL, p.due_on, s.number, s.name"),
         [](const SqlRow &row) {
             // "due_on IS NOT NULL" is 0 for a promise without a due date, so those come first.
             // The due date is shown without a time of day.
             return csvLine({row.value(QStringLiteral("student")), row.value(QStringLiteral("content")),
                             promiseStatusLabel(row.value(QStringLiteral("status"))),
                             DataArchiveExporter::_localDate(row.value(QStringLiteral("due_on")), false)});
         }},
        {QStringLiteral("일정.csv"),
         {QStringLiteral("학생"), QStringLiteral("종류"), QStringLiteral("제목"), QStringLiteral("시작"),
          QStringLiteral("종료"), QStringLiteral("사전 메모")},
         QStringLiteral("SELECT s.name AS student, sc.type AS type, sc.title AS title, sc.starts_at AS starts_at, "
                        "sc.ends_at AS ends_at, sc.pre_memo AS pre_memo FROM schedules sc "
                        "LEFT JOIN students s ON s.id = sc.student_id WHERE sc.deleted_at IS NULL "
                        "ORDER BY sc.starts_at"),
         [](const SqlRow &row) {
             // A schedule without an end gets an empty cell, since _localDate turns null into the
             // empty text.
             return csvLine({row.value(QStringLiteral("student")), scheduleTypeLabel(row.value(QStringLiteral("type"))),
                             row.value(QStringLiteral("title")),
                             DataArchiveExporter::_localDate(row.value(QStringLiteral("starts_at"))),
                             DataArchiveExporter::_localDate(row.value(QStringLiteral("ends_at"))),
                             row.value(QStringLiteral("pre_memo"))});
         }},
    };
    return tables;
}

// Shared by _csv and _localDate, so both treat the same set of types as whole numbers.
bool isIntegerType(int typeId)
{
    switch (typeId) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return true;
    default:
        return false;
    }
}

bool startsLikeFormula(const QString &text)
{
    // front() must not be called on an empty string, so this test has to come first.
    if (text.isEmpty())
        return false;
    switch (text.front().unicode()) {
    case u'=':
    case u'+':
    case u'-':
    case u'@':
    case u'\t':
    case u'\r':
        return true;
    default:
        return false;
    }
}

// Packs the finished CSV texts and the README; runs on a pool thread.
QByteArray packArchive(QList<QStringList> lines, QString readme)
{
    QList<ZipEntry> entries;
    // The same list the transaction went through, so `lines` has one entry for each table here.
    const QList<CsvTable> &tables = csvTables();
    for (qsizetype i = 0; i < tables.size(); ++i) {
        // U+FEFF becomes the UTF-8 byte order mark, by which Excel recognises the encoding;
        // without it the Korean text may be misread. It must be the very first character of the
        // file.
        QString text = QString(QChar(0xFEFF) + headerLine(tables.at(i).header));
        // The full length is added up first, so the appends below need not grow the text step by
        // step.
        qsizetype size = text.size();
        for (const QString &line : lines.at(i))
            size += line.size();
        text.reserve(size);
        for (const QString &line : lines.at(i))
            text.append(line);
        // These rows are now in `text`; dropping them here keeps memory down while the next table
        // is joined.
        lines[i].clear();
        entries.append({tables.at(i).fileName, text.toUtf8()});
    }
    entries.append({QStringLiteral("README.txt"), readme.toUtf8()});
    return writeZip(entries);
}

} // namespace

// The database is held by reference, so it has to outlive the returned task.
QCoro::Task<QByteArray> DataArchiveExporter::build(AppDatabase &db)
{
    return build(db, Clock::system());
}

QCoro::Task<QByteArray> DataArchiveExporter::build(AppDatabase &db, Clock &clock)
{
    auto read = db.transaction([](Transaction tx) -> QCoro::Task<QList<QStringList>> {
        QList<QStringList> lines;
        // The selects are awaited one after another, which puts the results in table order, as
        // packArchive expects.
        for (const CsvTable &table : csvTables()) {
            auto select = tx.selectMapped<QString>(table.sql, {}, table.line);
            lines.append(co_await select);
        }
        co_return lines;
    });
    QList<QStringList> lines = co_await read;
    // The clock is read after the transaction, so the README's time is not earlier than the data.
    const QString readme = _readme(clock.now());
    // Joining and zipping can take long on a large account, so they leave the calling thread; the
    // rows are moved there instead of copied.
    auto future = QtConcurrent::run(packArchive, std::move(lines), readme);
    co_return co_await future;
}

// Only texts are checked for a formula start: the text "-5" becomes '-5, while the integer -5
// stays -5 and remains a number in the spreadsheet.
QString DataArchiveExporter::_csv(const QVariant &value)
{
    if (value.isNull() || !value.isValid())
        return QString();
    const int type = value.typeId();
    if (type == QMetaType::QString) {
        const QString text = value.toString();
        return startsLikeFormula(text) ? QString(u'\'' + text) : text;
    }
    if (isIntegerType(type))
        return QString::number(value.toLongLong());
    if (type == QMetaType::Bool)
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    if (type == QMetaType::Double || type == QMetaType::Float)
        return json::dumpString(Json(value.toDouble()));
    // Other types use QVariant's own text form, which is empty when the type has none.
    return value.toString();
}

// Brings the value to one instant, then formats it in the machine's time zone. With UTC+9, both
// 1741305900 and 1741305900000 give "2025.3.7 09:05".
QString DataArchiveExporter::_localDate(const QVariant &value, bool includeTime)
{
    if (value.isNull() || !value.isValid())
        return QString();
    QDateTime instant;
    const int type = value.typeId();
    if (type == QMetaType::QDateTime) {
        instant = value.toDateTime();
    } else if (isIntegerType(type)) {
        const qint64 number = value.toLongLong();
        // Read as seconds the limit lies beyond the year 5000, read as milliseconds in March 1973,
        // so present-day times in either unit fall on the right side.
        instant = std::llabs(number) < 100000000000LL ? QDateTime::fromSecsSinceEpoch(number, Qt::UTC)
                                                      : QDateTime::fromMSecsSinceEpoch(number, Qt::UTC);
    } else if (type == QMetaType::QString) {
        instant = _parseIsoDateTime(value.toString()).value_or(QDateTime());
    }
    // Catches unreadable texts as well as types that no branch above handles.
    if (!instant.isValid())
        return QString();
    return instant.toLocalTime().toString(includeTime ? QStringLiteral("yyyy.M.d HH:mm") : QStringLiteral("yyyy.M.d"));
}

QString DataArchiveExporter::_recordKind(const QVariant &kind)
{
    // Most kinds come in two spellings, with underscores and in camel case; both must be listed to
    // get the same label.
    static const QList<std::pair<QStringList, QString>> labels{
        {{QStringLiteral("counsel_student"), QStringLiteral("counselStudent")}, QStringLiteral("학생 상담")},
        {{QStringLiteral("counsel_parent"), QStringLiteral("counselParent")}, QStringLiteral("학부모 상담")},
        {{QStringLiteral("counsel_unknown"), QStringLiteral("counselUnknown")}, QStringLiteral("상담")},
        {{QStringLiteral("parent_call"), QStringLiteral("parentCall")}, QStringLiteral("통화")},
        {{QStringLiteral("parent_chat"), QStringLiteral("parentChat")}, QStringLiteral("대화")},
        {{QStringLiteral("observation")}, QStringLiteral("관찰")},
        {{QStringLiteral("voice_memo"), QStringLiteral("voiceMemo")}, QStringLiteral("말 메모")},
        {{QStringLiteral("document")}, QStringLiteral("서류")},
    };
    if (kind.typeId() == QMetaType::QString) {
        const QString text = kind.toString();
        for (const auto &[names, label] : labels) {
            if (names.contains(text))
                return label;
        }
    }
    // Reached for null, for values that are not text and for unknown names, so a new kind still
    // exports under the general label.
    return QStringLiteral("기록");
}

QString DataArchiveExporter::_readme(const QDateTime &now)
{
    return QString(u"노르바시 데이터 내려받기\n생성 시각: " + now.toLocalTime().toString(QStringLiteral("yyyy.M.d HH:mm"))
                   + u"\n학생·기록·약속·일정을 한국 시각으로 정리했어요. CSV 파일은 Excel에서 바로 열 수 있어요.\n");
}

} // namespace norvash
