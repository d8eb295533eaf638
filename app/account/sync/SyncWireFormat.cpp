/*
 * Translates between the local mirror's rows and the JSON of the sync exchange, and keeps the
 * position from which the next exchange continues. On the way out, readSyncPosition supplies the
 * position, and buildSyncRequest joins it with the changed rows, each turned into JSON by pushJson
 * and, column by column, by _toWire. On the way in, readSyncResponse checks the answer and passes
 * each changed row to decodeServerRow, which converts its columns through _fromWire.
 * storeSyncPosition then records the received cursor and time, or sets them aside while a conflict
 * copy is pending. Both directions walk the column lists of MirrorTableSpec, so a column missing
 * there is neither sent nor read. Malformed structure mostly throws TypeException or
 * FormatException, while a few optional parts are skipped instead.
 */
#include "account/sync/SyncWireFormat.h"

#include "account/repositories/MirrorSqlValues.h"
#include "core/Errors.h"
#include "data/StoredValues.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include "account/repositories/MirrorTableNames.h"

namespace norvash {

Json LocalMirrorRow::toPushJson() const
{
    return syncwire::pushJson(*this);
}

namespace syncwire {

namespace {

using mirror_names::kSessions;
using mirror_names::kRecords;

// Gives ids and codes that did not arrive as text a usable text form: the number 42 becomes "42".
QString jsonText(const Json &value)
{
    return QString::fromStdString(value.dump());
}

Json textJson(const QString &text)
{
    return json::from(text);
}

// Messages of malformed values name where the value was and what it should
// have been, never the value: a server value may be anything the teacher wrote.
std::optional<QDateTime> wireTime(const Json &value, const QString &what)
{
    // Null means "no time" and is accepted; any other value that is not text, or is text that does
    // not parse, throws.
    if (value.is_null())
        return std::nullopt;
    if (!value.is_string())
        throw TypeException(QStringLiteral("Expected date-time text in %1").arg(what));
    const auto parsed = _parseIsoDateTime(QString::fromStdString(value.get<std::string>()));
    if (!parsed)
        throw FormatException(QStringLiteral("Expected a parseable date-time in %1").arg(what));
    return parsed;
}

// An absent key, a value that is not text and an empty text all count as "not received", so an
// empty cursor in the answer cannot replace a stored one.
std::optional<QString> nonEmptyText(const Json &body, const char *key)
{
    const auto found = body.find(key);
    if (found == body.end() || !found->is_string())
        return std::nullopt;
    QString text = QString::fromStdString(found->get<std::string>());
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

// A JSON number as a 64-bit integer, a fraction dropped; a number beyond the
// signed 64-bit range is no integer of ours (it would wrap or be undefined).
std::optional<qint64> integerOf(const Json &value)
{
    // The unsigned check has to come first: is_number_integer is also true for unsigned numbers,
    // and reading 2^63 as a signed value would turn it negative.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > std::uint64_t(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return qint64(number);
    }
    if (value.is_number_integer())
        return value.get<qint64>();
    if (value.is_number_float()) {
        // Truncation goes toward zero: 2.9 becomes 2 and -2.9 becomes -2. It runs before the range
        // check, so the check sees the value that will be converted.
        const double number = std::trunc(value.get<double>());
        // 2^63 is exact as a double; INT64_MAX is not.
        constexpr double limit = 9223372036854775808.0;
        // The range is open at the top and closed at the bottom, because -2^63 fits in a qint64
        // and 2^63 does not. Converting a double outside the range would be undefined behaviour.
        if (!std::isfinite(number) || number < -limit || number >= limit)
            return std::nullopt;
        return qint64(number);
    }
    return std::nullopt;
}

// The throwing form of integerOf. It accepts any JSON number within range, so 3.0 reads as 3.
qint64 wireInteger(const Json &value, const QString &what)
{
    if (const auto number = integerOf(value))
        return *number;
    throw TypeException(QStringLiteral("Expected a 64-bit integer in %1").arg(what));
}

// Seals are read leniently: a missing or non-array "seals" gives an empty list, and an element
// with a missing or mistyped required field or an unparseable time is left out while the others
// stay. One case still throws: a canonical_version that is a number but lies outside the 64-bit
// range.
QList<RecordSeal> readSeals(const Json &row)
{
    QList<RecordSeal> seals;
    const auto found = row.find("seals");
    if (found == row.end() || !found->is_array())
        return seals;
    for (const Json &element : *found) {
        if (!element.is_object())
            continue;
        // Returns a pointer into `element`, or null when the key is absent, so it is valid only
        // within this turn of the loop.
        const auto field = [&element](const char *key) -> const Json * {
            const auto it = element.find(key);
            return it == element.end() ? nullptr : &*it;
        };
        const Json *id = field("id");
        const Json *kind = field("kind");
        const Json *sha = field("sha256");
        const Json *version = field("canonical_version");
        const Json *sealedAt = field("sealed_at");
        if (!id || !id->is_string() || !kind || !kind->is_string() || !sha || !sha->is_string() || !version
            || !version->is_number() || !sealedAt || !sealedAt->is_string())
            continue;
        const auto time = _parseIsoDateTime(QString::fromStdString(sealedAt->get<std::string>()));
        if (!time)
            continue;
        RecordSeal seal;
        seal.id = QString::fromStdString(id->get<std::string>());
        seal.kind = QString::fromStdString(kind->get<std::string>());
        seal.sha256 = QString::fromStdString(sha->get<std::string>());
        seal.canonicalVersion = wireInteger(*version, QStringLiteral("records.seals.canonical_version"));
        seal.sealedAt = *time;
        // target_id is the one optional field; without it the seal is kept and targetId stays as
        // constructed.
        if (const Json *target = field("target_id"); target && target->is_string())
            seal.targetId = QString::fromStdString(target->get<std::string>());
        seals.append(seal);
    }
    return seals;
}

} // namespace

// Joins table and id as "table:id". readSyncResponse files conflicts and rejections under this
// key, so a lookup has to build its key here too.
QString rowKey(const QString &table, const QString &id)
{
    return QString(table + u':' + id);
}

// The closing colon ends the id, so a search by the prefix for id "r1" does not also match the
// keys of id "r12".
QString syncRejectedPrefix(const QString &table, const QString &id)
{
    return QString(u"sync_rejected:" + table + u':' + id + u':');
}

// Adding the mutation revision ties a rejection to one state of the row: revision 7 of row r1 gets
// a key ending in "r1:7", and a later edit with revision 8 gets another key.
QString syncRejectedKey(const QString &table, const QString &id, qint64 mutationRevision)
{
    return QString(syncRejectedPrefix(table, id) + QString::number(mutationRevision));
}

QString pendingConflictCopyKey(const QString &table, const QString &id)
{
    return QString(u"pending_conflict_copy:" + table + u':' + id);
}

QString conflictCopyUnsentKey(const QString &table, const QString &id)
{
    return QString(u"conflict_copy_unsent:" + table + u':' + id);
}

// The list is built once, on the first call, in the order of MirrorTableSpec::all(). Server-owned
// tables are left out, and buildSyncRequest therefore drops rows of such tables.
const QStringList &pushableTables()
{
    static const QStringList tables = [] {
        QStringList result;
        for (const MirrorTableSpec &spec : MirrorTableSpec::all()) {
            if (!spec.isServerOwned())
                result.append(spec.table);
        }
        return result;
    }();
    return tables;
}

// The conversion to UTC must come before formatting, because the "Z" is appended as plain text and
// does not itself shift the time. A value of 14:05:09.007 at UTC+2 ends in "T12:05:09.007Z".
QString wireDateTime(const QDateTime &value)
{
    return value.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + u'Z';
}

// The value is passed on without the UTC conversion of wireDateTime, which could move a time near
// midnight to a neighbouring day.
QString _wireDateOnly(const QDateTime &value)
{
    return stored::calendarDayText(value);
}

// The branch is chosen by the type the value holds, not by `kind`. `kind` matters only for times,
// where it decides between a calendar day and a full UTC time.
Json _toWire(const MirrorValue &value, WireKind kind)
{
    if (value.isNull())
        return nullptr;
    if (const auto *time = value.get<QDateTime>())
        return textJson(kind == WireKind::date ? _wireDateOnly(*time) : wireDateTime(*time));
    if (const auto *text = value.get<QString>())
        return textJson(*text);
    if (const auto *number = value.get<qint64>())
        return *number;
    if (const auto *flag = value.get<bool>())
        return *flag;
    if (const auto *ints = value.get<QList<qint64>>()) {
        Json array = Json::array();
        for (qint64 item : *ints)
            array.push_back(item);
        return array;
    }
    if (const auto *texts = value.get<QStringList>()) {
        Json array = Json::array();
        for (const QString &item : *texts)
            array.push_back(textJson(item));
        return array;
    }
    // Relies on every other held type having been handled above. The pointer is dereferenced
    // unchecked, so a type added to MirrorValue needs its own branch before this line.
    return *value.get<Json>();
}

namespace {

// Supplies the "Expected ..." part of _fromWire's type errors. The two time kinds are normally
// reported by wireTime with its own wording.
QString kindText(WireKind kind)
{
    switch (kind) {
    case WireKind::text:
        return QStringLiteral("text");
    case WireKind::integer:
        return QStringLiteral("a 64-bit integer");
    case WireKind::boolean:
        return QStringLiteral("a boolean");
    case WireKind::date:
        return QStringLiteral("date text");
    case WireKind::dateTime:
        return QStringLiteral("date-time text");
    case WireKind::intList:
        return QStringLiteral("a list of integers");
    case WireKind::stringList:
        return QStringLiteral("a list");
    case WireKind::jsonObject:
        return QStringLiteral("an object");
    }
    return {};
}

} // namespace

// The counterpart of _toWire, but here `kind` decides what is accepted, and a mismatch throws.
// Null is valid for every kind and gives an empty value, so callers that need a default must
// supply it themselves, as decodeServerRow does for revision_count.
MirrorValue _fromWire(const Json &value, WireKind kind, const QString &table, const QString &column)
{
    if (value.is_null())
        return {};
    // Without a table name, error messages show the column alone.
    const QString where = table.isEmpty() ? column : QString(table + u'.' + column);
    const auto wrongType = [&] {
        return TypeException(QStringLiteral("Expected %1 in %2").arg(kindText(kind), where));
    };
    switch (kind) {
    case WireKind::text:
        if (!value.is_string())
            throw wrongType();
        return QString::fromStdString(value.get<std::string>());
    case WireKind::integer:
        if (!value.is_number())
            throw wrongType();
        return wireInteger(value, where);
    case WireKind::boolean:
        if (!value.is_boolean())
            throw wrongType();
        return value.get<bool>();
    // Both kinds are parsed alike into a date-time; the difference between them matters again only
    // when _toWire writes the value.
    case WireKind::date:
    case WireKind::dateTime:
        return wireTime(value, where);
    case WireKind::jsonObject:
        if (!value.is_object())
            throw wrongType();
        return value;
    // Items that are not text are dropped rather than refused: ["a", 5, null] reads as ["a"].
    case WireKind::stringList: {
        if (!value.is_array())
            throw wrongType();
        QStringList texts;
        for (const Json &item : value) {
            if (item.is_string())
                texts.append(QString::fromStdString(item.get<std::string>()));
        }
        return texts;
    }
    // Stricter than the text list: one item that is not a number refuses the whole value, so [1,
    // null] throws, while [1, 2.7] reads as [1, 2].
    case WireKind::intList: {
        if (!value.is_array())
            throw wrongType();
        QList<qint64> ints;
        for (const Json &item : value) {
            if (!item.is_number())
                throw wrongType();
            ints.append(wireInteger(item, where));
        }
        return ints;
    }
    }
    throw wrongType();
}

// Builds the JSON of one local row for the request. Columns that must not be pushed are left out
// entirely rather than sent as null, since null is what a column whose value is empty sends.
// "deleted_at" and "version" are always present, as null when unset.
Json pushJson(const LocalMirrorRow &row)
{
    Json out = Json::object();
    out["id"] = textJson(row.id);
    const Json deletedAt = row.deletedAt ? textJson(wireDateTime(*row.deletedAt)) : Json(nullptr);
    const Json version = row.version ? Json(*row.version) : Json(nullptr);
    // A change that touched only the deletion mark sends id, deleted_at and version, so no other
    // column of the local copy travels with it.
    if (row.deletedAtOnlyMutation) {
        out["deleted_at"] = deletedAt;
        out["version"] = version;
        return out;
    }
    const MirrorTableSpec &spec = MirrorTableSpec::require(row.table);
    const bool session = row.table == kSessions;
    // Sessions whose source is "text" send their text columns and status freely; for other
    // sessions the conditions in the loop hold those columns back.
    const bool textSession = session && row.payload.value(QStringLiteral("source")).text() == QStringLiteral("text");
    for (const auto &[column, kind] : spec.columns) {
        // These two columns are only taken in, through decodeServerRow, and are not pushed.
        if (row.table == kRecords && (column == u"record_no" || column == u"revision_count"))
            continue;
        if (session) {
            if (column == u"transcript_asr_text")
                continue;
            // The pipeline is sent only while the row has no version yet; once it has one, later
            // pushes omit it.
            if (column == u"pipeline" && row.version)
                continue;
            if (!textSession) {
                if (column == u"transcript_text" || column == u"draft_text" || column == u"format_key"
                    || column == u"suggested_topics")
                    continue;
                // For a session that is not a text session, status and confirmed_at go out only
                // with a pending confirmation, while final_text also goes out with a pending edit
                // of it. With just the final text edited, final_text is sent and the other two are
                // not.
                if ((column == u"status" || column == u"confirmed_at") && !row.pendingConfirmation)
                    continue;
                if (column == u"final_text" && !row.pendingConfirmation && !row.pendingFinalTextEdit)
                    continue;
            }
        }
        out[column.toStdString()] = _toWire(row.payload.value(column), kind);
    }
    out["deleted_at"] = deletedAt;
    out["version"] = version;
    return out;
}

// Turns one row of the answer into a ServerRow. A row that is not an object or has no text id
// throws, as does a column of the wrong type. Every column of the spec gets an entry in the
// payload, even when the row lacks it.
ServerRow decodeServerRow(const MirrorTableSpec &spec, const Json &row)
{
    if (!row.is_object())
        throw TypeException(QStringLiteral("A server row of %1 is not an object").arg(spec.table));
    const auto id = row.find("id");
    if (id == row.end() || !id->is_string())
        throw TypeException(QStringLiteral("A server row of %1 has no text id").arg(spec.table));
    ServerRow result;
    result.table = spec.table;
    result.id = QString::fromStdString(id->get<std::string>());
    const auto purged = row.find("purged");
    // Only a JSON true marks the row as purged; the text "true" or the number 1 does not.
    result.purged = purged != row.end() && purged->is_boolean() && purged->get<bool>();
    if (const auto version = row.find("version"); version != row.end() && !version->is_null())
        result.version = wireInteger(*version, QString(spec.table + u".version"));
    if (const auto updated = row.find("updated_at"); updated != row.end())
        result.updatedAt = wireTime(*updated, QString(spec.table + u".updated_at"));
    if (const auto deleted = row.find("deleted_at"); deleted != row.end())
        result.deletedAt = wireTime(*deleted, QString(spec.table + u".deleted_at"));
    for (const auto &[column, kind] : spec.columns) {
        const auto found = row.find(column.toStdString());
        // An absent column becomes an empty value, except for the few below, which get an empty
        // list, false or 0.
        if (found == row.end()) {
            MirrorValue missing;
            if (spec.table == kSessions && column == u"topics")
                missing = QStringList();
            else if (spec.table == u"evidence_items" && column == u"impact")
                missing = QStringList();
            else if (spec.table == u"evidence_items" && column == u"abuse_suspected")
                missing = false;
            else if (spec.table == kRecords && column == u"revision_count")
                missing = 0;
            result.payload.set(column, missing);
            continue;
        }
        MirrorValue value = _fromWire(*found, kind, spec.table, column);
        // An explicit null counts as 0 here, just like an absent column. The other defaults apply
        // only to absence: a null "topics" stays an empty value, not an empty list.
        if (spec.table == kRecords && column == u"revision_count" && value.isNull())
            value = 0;
        result.payload.set(column, value);
    }
    // Seals are not a column of the spec, so they are read separately and kept beside the payload.
    if (spec.table == kRecords)
        result.seals = readSeals(row);
    return result;
}

// Checks the whole answer and decodes its changes before returning anything, so a malformed answer
// throws without giving a partial result. Absent or null sections count as empty. "changes" and
// "conflicts" are read strictly, while unusable entries of "rejected" are skipped.
SyncResponse readSyncResponse(const Json &body)
{
    if (!body.is_object())
        throw TypeException(QStringLiteral("The sync response is not a JSON object"));
    SyncResponse response;
    if (const auto changes = body.find("changes"); changes != body.end() && !changes->is_null()) {
        if (!changes->is_object())
            throw TypeException(QStringLiteral("\"changes\" is not an object"));
        // Walking the specs instead of the JSON keys fixes the order of `changes` to that of
        // MirrorTableSpec::all() and ignores tables that have no spec.
        for (const MirrorTableSpec &spec : MirrorTableSpec::all()) {
            const auto entry = changes->find(spec.table.toStdString());
            if (entry == changes->end() || entry->is_null())
                continue;
            if (!entry->is_array())
                throw TypeException(QStringLiteral("\"changes\".%1 is not an array").arg(spec.table));
            QList<ServerRow> rows;
            rows.reserve(qsizetype(entry->size()));
            for (const Json &row : *entry)
                rows.append(decodeServerRow(spec, row));
            response.changes.append({spec.table, std::move(rows)});
        }
    }
    if (const auto conflicts = body.find("conflicts"); conflicts != body.end() && !conflicts->is_null()) {
        if (!conflicts->is_array())
            throw TypeException(QStringLiteral("\"conflicts\" is not an array"));
        for (const Json &entry : *conflicts) {
            if (!entry.is_object())
                throw TypeException(QStringLiteral("A conflict entry is not an object"));
            const auto table = entry.find("table");
            const auto winning = entry.find("winning_row");
            if (table == entry.end() || !table->is_string())
                throw TypeException(QStringLiteral("A conflict entry has no text \"table\""));
            if (winning == entry.end() || !winning->is_object())
                throw TypeException(QStringLiteral("A conflict entry has no object \"winning_row\""));
            ConflictEntry conflict;
            conflict.table = QString::fromStdString(table->get<std::string>());
            const auto id = entry.find("id");
            // The id is taken as text if it is text, as its JSON text if it is another non-null
            // value (42 gives "42"), and from the winning row if it is absent or null.
            if (id != entry.end() && id->is_string())
                conflict.id = QString::fromStdString(id->get<std::string>());
            else if (id != entry.end() && !id->is_null())
                conflict.id = jsonText(*id);
            else if (const auto winningId = winning->find("id"); winningId != winning->end() && winningId->is_string())
                conflict.id = QString::fromStdString(winningId->get<std::string>());
            // An entry of a table we do not keep, or one whose winning row
            // is another row, names nothing this pass can merge: the entry's
            // sent revision would otherwise overwrite that other row's edits.
            if (!MirrorTableSpec::find(conflict.table)) {
                // No other row is involved here, so the third field stays unset; the skip below
                // fills it with the winning row's id.
                response.skippedConflicts.append({conflict.table, conflict.id, std::nullopt});
                continue;
            }
            // An entry for id "a" whose winning row has id "b" is set aside as the pair "a", "b".
            // When the entry had no id of its own, the id came from this same row and the two
            // agree.
            if (const auto winningId = winning->find("id"); winningId != winning->end() && winningId->is_string()) {
                QString other = QString::fromStdString(winningId->get<std::string>());
                if (other != conflict.id) {
                    response.skippedConflicts.append({conflict.table, conflict.id, std::move(other)});
                    continue;
                }
            }
            // The winning row is kept as raw JSON; unlike the rows of "changes", it is not decoded
            // here.
            conflict.winningRow = *winning;
            response.conflicts.insert(rowKey(conflict.table, conflict.id), conflict);
        }
    }
    if (const auto rejected = body.find("rejected"); rejected != body.end() && !rejected->is_null()) {
        if (!rejected->is_array())
            throw TypeException(QStringLiteral("\"rejected\" is not an array"));
        for (const Json &entry : *rejected) {
            if (!entry.is_object())
                continue;
            const auto table = entry.find("table");
            const auto id = entry.find("id");
            // An entry without a text table or with no id cannot be tied to a row, so it is passed
            // over and the rest of the answer still counts.
            if (table == entry.end() || !table->is_string() || id == entry.end() || id->is_null())
                continue;
            RejectionEntry rejection;
            // The whole entry is kept beside the extracted fields, so details not read here remain
            // available.
            rejection.entry = entry;
            rejection.table = QString::fromStdString(table->get<std::string>());
            rejection.id = id->is_string() ? QString::fromStdString(id->get<std::string>()) : jsonText(*id);
            const auto code = entry.find("code");
            // A code that is not text is kept as its JSON text, and an absent or null one becomes
            // "rejected", so the field is filled even when the service gives no reason.
            if (code != entry.end() && code->is_string())
                rejection.code = QString::fromStdString(code->get<std::string>());
            else if (code != entry.end() && !code->is_null())
                rejection.code = jsonText(*code);
            else
                rejection.code = QStringLiteral("rejected");
            response.rejections.insert(rowKey(rejection.table, rejection.id), rejection);
        }
    }
    response.nextCursor = nonEmptyText(body, "next_cursor");
    response.serverTime = nonEmptyText(body, "server_time");
    return response;
}

// The server time is read only when no cursor is stored, since buildSyncRequest prefers the
// cursor. An unset lastServerTime beside a set cursor therefore does not mean that none is stored.
QCoro::Task<SyncPosition> readSyncPosition(Transaction transaction)
{
    SyncPosition position;
    auto cursor = transaction.readState(kSyncCursor);
    position.cursor = co_await cursor;
    if (!position.cursor) {
        auto time = transaction.readState(kLastServerTime);
        position.lastServerTime = co_await time;
    }
    co_return position;
}

// Builds the body of a sync request. A cursor goes out as "cursor"; without one, the last server
// time goes out as "since"; with neither, or with a time that does not parse, the body names no
// position and holds only "changes".
Json buildSyncRequest(const SyncPosition &position, int overlapSeconds, const QList<LocalMirrorRow> &rows,
                      const QList<Json> &conflictCopies)
{
    Json body = Json::object();
    if (position.cursor) {
        body["cursor"] = textJson(*position.cursor);
    } else if (position.lastServerTime) {
        // The start is moved back by the overlap: with 30 seconds, a stored 12:00:10 asks from
        // 11:59:40. Rows from those seconds may arrive a second time.
        if (const auto time = _parseIsoDateTime(*position.lastServerTime))
            body["since"] = textJson(wireDateTime(time->addSecs(-overlapSeconds)));
    }
    Json changes = Json::object();
    // Each pushable table gets an array, even an empty one. These arrays also act as the filter
    // below: rows and copies of a table without one are not sent.
    for (const QString &table : pushableTables())
        changes[table.toStdString()] = Json::array();
    for (const LocalMirrorRow &row : rows) {
        const auto entry = changes.find(row.table.toStdString());
        if (entry != changes.end())
            entry->push_back(row.toPushJson());
    }
    // Each copy is an object with a text "table" and a "row". The row is sent exactly as stored,
    // without the column rules of pushJson, and follows the ordinary rows of its table.
    for (const Json &copy : conflictCopies) {
        const auto table = copy.find("table");
        const auto row = copy.find("row");
        if (table == copy.end() || !table->is_string() || row == copy.end())
            continue;
        const auto entry = changes.find(table->get<std::string>());
        if (entry != changes.end())
            entry->push_back(*row);
    }
    body["changes"] = std::move(changes);
    return body;
}

namespace {

// Writes or promotes one position value.
QCoro::Task<> storeOne(Transaction transaction, bool pending, std::optional<QString> received, QString key,
                       QString heldKey)
{
    // While a conflict copy is pending, `key` is left alone and the new value waits under
    // `heldKey`. If nothing was received, a value held earlier stays.
    if (pending) {
        if (received) {
            auto hold = transaction.writeState(heldKey, *received);
            co_await hold;
        }
        co_return;
    }
    // A value received now wins over a held one, which is read only as a substitute. With neither,
    // the stored value under `key` is kept.
    std::optional<QString> value = received;
    if (!value) {
        auto readHeld = transaction.readState(heldKey);
        value = co_await readHeld;
    }
    if (value && !value->isEmpty()) {
        auto write = transaction.writeState(key, *value);
        co_await write;
    }
    // The held value is removed even if it was not used, or a later pass that receives nothing
    // would promote it over a newer one. With c4 stored and c5 held, receiving c6 stores c6,
    // receiving nothing stores c5, and in both cases c5 is no longer held.
    auto drop = transaction.runStatement(QStringLiteral("DELETE FROM sync_state_rows WHERE key = ?"), {heldKey});
    co_await drop;
}

} // namespace

// Cursor and time go through the same steps independently, so one can be received while the other
// is not. While `conflictCopyPending` is true, readSyncPosition keeps returning the old position,
// and the next request starts from there again. The parameters are taken by value so that they
// live in the coroutine across each co_await.
QCoro::Task<> storeSyncPosition(Transaction transaction, bool conflictCopyPending, std::optional<QString> nextCursor,
                                std::optional<QString> serverTime)
{
    auto cursor = storeOne(transaction, conflictCopyPending, std::move(nextCursor), kSyncCursor,
                           kSyncCursorAfterConflictCopy);
    co_await cursor;
    auto time = storeOne(transaction, conflictCopyPending, std::move(serverTime), kLastServerTime,
                         kLastServerTimeAfterConflictCopy);
    co_await time;
}

} // namespace syncwire
} // namespace norvash
