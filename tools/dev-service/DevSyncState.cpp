/*
 * Keeps each account's synchronised tables in memory and answers the sync request: it applies the
 * client's pushed rows, then returns the rows the client has not seen. Pushes are checked by row
 * version, and every stored change takes the next number of one sequence per account, which the
 * pull cursor counts in. Rows the service writes itself go through the same versions and sequence,
 * so the next pull delivers them like a client's edits. The remaining functions read that state
 * for other parts of the development service: live rows, a record's text, body revisions, the undo
 * of an import, and the conflicts a user has still to acknowledge. A request must purge, read the
 * cursor, apply the push, announce new texts and only then collect rows, because each step relies
 * on the one before.
 */
#include "DevSyncState.h"

#include "DevRoutes.h"

#include "account/repositories/MirrorTableColumns.h"
#include "core/Text.h"
#include "domain/RecordIntegrity.h"

#include <QUuid>

#include <algorithm>
#include <cmath>
#include <limits>

namespace norvash::fake {

namespace {

FakeResponse failure(int status, const char *code, const QString &message)
{
    // "retryable" is false in every failure built here, so a client that honours it does not
    // repeat the request by itself.
    return FakeResponse::json(status, Json{{"code", code}, {"message", message.toStdString()}, {"retryable", false}});
}

std::string wireTime(const QDateTime &time)
{
    // The quoted Z in the format is literal text, not a conversion, so the time has to be turned
    // into UTC first. 09:00 at +09:00 is written as 00:00:00.000Z.
    return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz'Z'")).toStdString();
}

std::optional<QDateTime> parseTime(const Json &value)
{
    if (!value.is_string())
        return std::nullopt;
    // A time that carries no zone is read as local time, then converted, so the result is in UTC
    // either way.
    QDateTime time = QDateTime::fromString(QString::fromStdString(value.get<std::string>()), Qt::ISODateWithMs);
    if (!time.isValid())
        return std::nullopt;
    return time.toUTC();
}

// Whether a pushed value has the JSON type its column takes (null always does).
bool fitsKind(const Json &value, WireKind kind)
{
    if (value.is_null())
        return true;
    switch (kind) {
    case WireKind::text:
        return value.is_string();
    case WireKind::integer:
        // Any JSON number passes, including one written with a fraction part such as 3.0, and the
        // value is stored as it was sent.
        return value.is_number();
    case WireKind::boolean:
        return value.is_boolean();
    case WireKind::date:
    case WireKind::dateTime:
        // Both kinds share one check: a full timestamp or a plain date such as "2024-05-01" is
        // accepted for either, and the string is stored unconverted.
        return parseTime(value).has_value() || (value.is_string() && QDate::fromString(
                                                     QString::fromStdString(value.get<std::string>()), Qt::ISODate)
                                                     .isValid());
    case WireKind::jsonObject:
        return value.is_object();
    case WireKind::stringList:
        return value.is_array() && std::all_of(value.begin(), value.end(), [](const Json &e) { return e.is_string(); });
    case WireKind::intList:
        return value.is_array() && std::all_of(value.begin(), value.end(), [](const Json &e) { return e.is_number(); });
    }
    return false;
}

// Columns the service assigns itself.
bool serviceAssigned(const QString &table, const QString &column)
{
    // A pushed value for one of these is still checked for its type in sync(), but then ignored on
    // insert and on update. serverRow() fills them from the row's own fields instead of its
    // columns.
    return table == u"records" && (column == u"record_no" || column == u"revision_count");
}

// The id is passed on as raw JSON because a rejected row may have an id of the wrong type, or
// none, in which case it is null.
Json rejection(const QString &table, const Json &id, const char *code)
{
    return Json{{"table", table.toStdString()}, {"id", id}, {"code", code}};
}

const QString kSeals = QStringLiteral("record_seals");

// Missing, null and non-string values all come back as an empty string, so callers cannot tell
// them apart from a text that is empty.
QString textColumn(const Json &columns, const char *name)
{
    const auto found = columns.find(name);
    return found != columns.end() && found->is_string() ? QString::fromStdString(found->get<std::string>()) : QString();
}

// A counselling session's text as the program shows it: the confirmed or
// drafted text, else what was typed or transcribed.
QString sessionText(const Json &columns)
{
    // The order of the names is the order of preference. A column holding only spaces counts as
    // empty: with a blank "draft_text" and "abc" in "input_text", the result is "abc".
    for (const char *column : {"final_text", "draft_text", "input_text", "transcript_text"})
        if (const QString text = text::trim(textColumn(columns, column)); !text.isEmpty())
            return text;
    return QString();
}

} // namespace

// An empty clock falls back to the system time in UTC. A caller that passes its own clock controls
// purging and every timestamp written here.
DevSyncState::DevSyncState(int purgeAfterDays, Now now)
    : m_purgeAfterDays(purgeAfterDays)
    , m_now(now ? std::move(now) : Now([] { return QDateTime::currentDateTimeUtc(); }))
{
}

// Turns rows that were deleted more than m_purgeAfterDays ago into tombstones without content. The
// comparison is strict: with 30 days, a row deleted on 1 May at 10:00 is purged by the first sync
// after 31 May 10:00, not at that exact moment.
void DevSyncState::purgeExpired(Account &account)
{
    const QDateTime limit = m_now().addDays(-m_purgeAfterDays);
    for (auto &rows : account.tables) {
        for (StoredRow &row : rows) {
            if (row.purged || !row.deletedAt || *row.deletedAt >= limit)
                continue;
            // The row stays in the table with its id, version and deletion time, so a later push
            // for it can be answered with "purged". The new sequence number puts it past the
            // cursors of clients that already had it, and so they learn of the purge.
            row.purged = true;
            row.columns = Json::object();
            row.sequence = ++account.sequence;
            row.updatedAt = m_now();
        }
    }
}

// Builds the form in which a row leaves the service. The content depends on the row: a purged one
// gives only its markers, a table with a spec gives exactly the spec's columns, and a record also
// gets its number, revision count and seals.
Json DevSyncState::serverRow(const Account &account, const QString &table, const StoredRow &row) const
{
    Json out = Json::object();
    out["id"] = row.id.toStdString();
    if (row.purged) {
        out["purged"] = true;
        out["version"] = row.version;
        out["updated_at"] = wireTime(row.updatedAt);
        out["deleted_at"] = row.deletedAt ? Json(wireTime(*row.deletedAt)) : Json(nullptr);
        return out;
    }
    if (const MirrorTableSpec *spec = MirrorTableSpec::find(table)) {
        for (const auto &[column, kind] : spec->columns) {
            // These two are added below for records. Taking them from the columns would give null,
            // since a push never stores them there.
            if (serviceAssigned(table, column))
                continue;
            const auto found = row.columns.find(column.toStdString());
            // A column the row lacks is sent as null, so a client sees the full set of columns.
            // Stored columns the spec does not name stay behind.
            out[column.toStdString()] = found == row.columns.end() ? Json(nullptr) : *found;
        }
    } else {
        for (auto column = row.columns.begin(); column != row.columns.end(); ++column)
            out[column.key()] = column.value();
    }
    if (table == u"records") {
        out["record_no"] = row.recordNo.toStdString();
        out["revision_count"] = row.revisionCount;
        QList<const StoredRow *> seals;
        if (const auto stored = account.tables.constFind(kSeals); stored != account.tables.constEnd()) {
            for (const StoredRow &seal : *stored)
                if (!seal.purged && textColumn(seal.columns, "record_id") == row.id)
                    seals.append(&seal);
        }
        // Sequence order is the order of writing, so the seal written first comes first.
        std::sort(seals.begin(), seals.end(), [](const StoredRow *a, const StoredRow *b) {
            return a->sequence < b->sequence;
        });
        Json list = Json::array();
        for (const StoredRow *seal : std::as_const(seals)) {
            Json item = seal->columns;
            item["id"] = seal->id.toStdString();
            list.push_back(std::move(item));
        }
        out["seals"] = std::move(list);
    }
    // Set after the columns, so a stored column of the same name cannot hide the row's real
    // version or times.
    out["version"] = row.version;
    out["updated_at"] = wireTime(row.updatedAt);
    out["deleted_at"] = row.deletedAt ? Json(wireTime(*row.deletedAt)) : Json(nullptr);
    return out;
}

// Handles one push and pull in a single request. Problems with single rows go into "rejected" and
// the answer is still 200; a body or a table entry of the wrong shape gives 422.
FakeResponse DevSyncState::sync(const QString &userId, const FakeRequest &request)
{
    const auto body = json::tryParse(request.body);
    if (!body || !body->is_object())
        return failure(422, "validation_error", QStringLiteral("입력 내용을 확인해 주세요."));
    // A missing or null "changes" is valid and makes the request a plain pull.
    const auto changes = body->find("changes");
    if (changes != body->end() && !changes->is_null() && !changes->is_object())
        return failure(422, "validation_error", QStringLiteral("입력 내용을 확인해 주세요."));

    // Creates the account on its first sync, so an unknown user starts with empty tables.
    Account &account = m_accounts[userId];
    // Purging comes before the push, so a change to a row whose time has run out is rejected
    // rather than reviving it, and the new tombstones can go out in this same answer.
    purgeExpired(account);

    // Where the pull starts, read before this request's own changes.
    std::optional<qint64> cursor;
    std::optional<QDateTime> since;
    // The cursor is a number sent as a string, and "since" is read only when there is no string
    // cursor. A cursor that does not parse leaves both unset, which means a pull of everything.
    if (const auto it = body->find("cursor"); it != body->end() && it->is_string()) {
        bool ok = false;
        const qint64 value = QString::fromStdString(it->get<std::string>()).toLongLong(&ok);
        if (ok)
            cursor = value;
    } else if (const auto it = body->find("since"); it != body->end()) {
        since = parseTime(*it);
    }

    Json rejected = Json::array();
    Json conflicts = Json::array();
    // Records this push brings a text to where there was none.
    QStringList textsArrived;
    const auto hasBody = [](const Json &columns) { return !text::trim(textColumn(columns, "body")).isEmpty(); };
    const auto hasSessionText = [](const Json &columns) { return !sessionText(columns).isEmpty(); };
    QSet<QString> sendBack; // "table:id" of rows the client must see whatever its position
    // One instant for all rows of the push and for "server_time", so the rows accepted together
    // carry the same "updated_at".
    const QDateTime now = m_now();

    if (changes != body->end() && changes->is_object()) {
        for (auto entry = changes->begin(); entry != changes->end(); ++entry) {
            const QString table = QString::fromStdString(entry.key());
            if (!entry->is_array())
                return failure(422, "validation_error", QStringLiteral("입력 내용을 확인해 주세요."));
            const MirrorTableSpec *spec = MirrorTableSpec::find(table);
            for (const Json &pushed : *entry) {
                // Read before any check so that each rejection below can name the row it belongs
                // to.
                const Json id = pushed.is_object() && pushed.contains("id") ? pushed["id"] : Json(nullptr);
                // An unknown table and one that only the service may write get the same code, row
                // by row, while the other tables of the push go on.
                if (!spec || spec->isServerOwned()) {
                    rejected.push_back(rejection(table, id, "not_pushable"));
                    continue;
                }
                if (!pushed.is_object() || !id.is_string()) {
                    rejected.push_back(rejection(table, id, "invalid_row"));
                    continue;
                }
                bool valid = true;
                // Only the columns that were sent are checked. A missing one is no error: it
                // becomes null on insert and keeps its value on update.
                for (const auto &[column, kind] : spec->columns) {
                    const auto value = pushed.find(column.toStdString());
                    if (value != pushed.end() && !fitsKind(*value, kind))
                        valid = false;
                }
                const auto deletedAt = pushed.find("deleted_at");
                const auto version = pushed.find("version");
                if (deletedAt != pushed.end() && !deletedAt->is_null() && !parseTime(*deletedAt))
                    valid = false;
                if (version != pushed.end() && !version->is_null() && !version->is_number())
                    valid = false;
                if (!valid) {
                    rejected.push_back(rejection(table, id, "invalid_row"));
                    continue;
                }

                const QString rowId = QString::fromStdString(id.get<std::string>());
                auto &rows = account.tables[table];
                const auto stored = rows.find(rowId);
                // No version, or a null one, means the client takes the row for new. Numbers are
                // rounded down, so 3.0 is compared as 3.
                const std::optional<qint64> pushedVersion =
                    version == pushed.end() || version->is_null()
                        ? std::nullopt
                        : std::optional<qint64>(qint64(std::floor(version->get<double>())));
                const bool hasDeletion = deletedAt != pushed.end() && !deletedAt->is_null();

                // A conflict copy: the losing side of a row both devices changed.
                if (pushedVersion == 0 && hasDeletion) {
                    // Handled before the version checks, because the copy must not change the
                    // stored row. It is kept as a conflict even when the row is unknown here; the
                    // answer names the winning row only when that row exists and is not purged.
                    Conflict conflict;
                    conflict.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
                    conflict.table = table;
                    conflict.entityId = rowId;
                    conflict.losingPayload = pushed;
                    conflict.createdAt = now;
                    account.conflicts.append(conflict);
                    if (stored != rows.end() && !stored->purged)
                        conflicts.push_back(Json{{"table", table.toStdString()},
                                                 {"id", rowId.toStdString()},
                                                 {"winning_row", serverRow(account, table, *stored)}});
                    continue;
                }

                if (stored == rows.end()) {
                    if (pushedVersion) {
                        // The client knows a version of a row this service never had.
                        rejected.push_back(rejection(table, id, "not_found"));
                        continue;
                    }
                    // A new row starts from the client's values. It may arrive already deleted,
                    // and then it is stored, numbered and sealed like any other but announces no
                    // text.
                    StoredRow row;
                    row.id = rowId;
                    for (const auto &[column, kind] : spec->columns) {
                        if (serviceAssigned(table, column))
                            continue;
                        const auto value = pushed.find(column.toStdString());
                        row.columns[column.toStdString()] = value == pushed.end() ? Json(nullptr) : *value;
                    }
                    // A voice session leaves its status to the service, which
                    // starts it where every recording starts.
                    if (table == u"sessions" && row.columns["status"].is_null())
                        row.columns["status"] = "recording";
                    // Version 1 means written once. undoImportedSchedules() relies on this to tell
                    // untouched rows from edited ones.
                    row.version = 1;
                    row.updatedAt = now;
                    row.deletedAt = hasDeletion ? parseTime(*deletedAt) : std::nullopt;
                    row.sequence = ++account.sequence;
                    // Numbered as the service numbers records: the year of
                    // receipt and the record's place among that year's.
                    if (table == u"records") {
                        const int year = now.toLocalTime().date().year();
                        // The count is raised first and padded to at least four digits: with 2
                        // records counted for 2025, the next is "2025-0003". The year is the local
                        // one, so on a machine at UTC+9 a record received on 31 December at 16:00
                        // UTC already belongs to the new year.
                        row.recordNo = QStringLiteral("%1-%2").arg(year).arg(++account.recordCounts[year], 4, 10, QLatin1Char('0'));
                    }
                    rows.insert(rowId, row);
                    if (table == u"records") {
                        // The local copy is passed on rather than a reference into the table, so
                        // it stays valid while the seal is written to another table.
                        sealOriginal(account, row);
                        if (!row.deletedAt && hasBody(row.columns))
                            textsArrived.append(rowId);
                    }
                    // A session's text counts as its record's, so the record's id is noted here,
                    // not the session's.
                    if (table == u"sessions" && !row.deletedAt && hasSessionText(row.columns))
                        textsArrived.append(textColumn(row.columns, "record_id"));
                    continue;
                }

                StoredRow &current = *stored;
                // Checked before the versions, since a purged row has no columns left to compare
                // or update. Sending the tombstone back tells the client to give the row up.
                if (current.purged) {
                    rejected.push_back(rejection(table, id, "purged"));
                    sendBack.insert(QString(table + u':' + rowId));
                    continue;
                }
                // Version 3 was pushed and stored as 4, then the same push comes again with 3: the
                // values match, so it is not a conflict. The row goes back so that the client
                // learns version 4. This test has to stand before the version conflict below.
                if (pushedVersion != current.version && sameAsStored(table, *spec, pushed, current)) {
                    // A push this service took already, sent again because
                    // its answer was lost: taken as applied, nothing changes.
                    sendBack.insert(QString(table + u':' + rowId));
                    continue;
                }
                if (pushedVersion != current.version) {
                    // Both sides changed the row (or the client created one
                    // that exists): the service's row wins the push.
                    rejected.push_back(rejection(table, id, "version_conflict"));
                    sendBack.insert(QString(table + u':' + rowId));
                    continue;
                }
                // Copies of the earlier state, taken before the columns are overwritten. They
                // decide below whether the body changed and whether a text is new.
                const Json oldBody = table == u"records" ? current.columns.value("body", Json(nullptr)) : Json(nullptr);
                const bool hadBody = table == u"records" && hasBody(current.columns);
                const bool hadSessionText = table == u"sessions" && hasSessionText(current.columns);
                for (const auto &[column, kind] : spec->columns) {
                    if (serviceAssigned(table, column))
                        continue;
                    // A column that was not sent keeps its value, while one sent as null is
                    // cleared.
                    const auto value = pushed.find(column.toStdString());
                    if (value != pushed.end())
                        current.columns[column.toStdString()] = *value;
                }
                // Has to run before the version is raised: the revision notes current.version as
                // the version the old body had.
                if (table == u"records" && current.columns.value("body", Json(nullptr)) != oldBody)
                    bodyChanged(account, current, oldBody);
                // Three cases: no "deleted_at" leaves the state alone, null restores a deleted
                // row, and a time deletes it.
                if (deletedAt != pushed.end())
                    current.deletedAt = hasDeletion ? parseTime(*deletedAt) : std::nullopt;
                current.version += 1;
                current.updatedAt = now;
                current.sequence = ++account.sequence;
                if (table == u"records") {
                    // Counts every accepted update of a record, also one that leaves the body
                    // alone, so it can be higher than the number of entries in recordRevisions().
                    current.revisionCount += 1;
                    // Editing an existing text does not announce it again; only the step from no
                    // text to some text does.
                    if (!hadBody && !current.deletedAt && hasBody(current.columns))
                        textsArrived.append(rowId);
                }
                if (table == u"sessions" && !hadSessionText && !current.deletedAt && hasSessionText(current.columns))
                    textsArrived.append(textColumn(current.columns, "record_id"));
            }
        }
    }

    // What the push starts (an extraction's "pending" row) is in this answer.
    textsArrived.removeAll(QString());
    // A session without a "record_id" adds an empty string, removed above, and a record whose body
    // and session text arrive together appears twice. After this each record is announced once.
    textsArrived.removeDuplicates();
    // Called when the push is fully applied and before any row is collected. The callback may
    // write rows to this account, which must not happen while the loops above or below hold
    // references into its tables.
    if (m_textArrived)
        for (const QString &recordId : std::as_const(textsArrived))
            m_textArrived(userId, recordId);

    // The rows after the client's position in the account's change order, as
    // many as fit the answer's budget (at least one); the cursor then stands
    // after the last row given, and the next pass brings the rest. The rows
    // the client must see now (a rejected or conflicting push's) are always
    // sent, a second time in the next pass when they lie past the cursor.
    struct Pulled {
        const MirrorTableSpec *spec;
        const StoredRow *row;
    };
    // Both lists point into the account's tables, so nothing may be written to them until the rows
    // are turned into JSON below.
    QList<Pulled> wantedRows;
    QList<Pulled> sentBack;
    for (const MirrorTableSpec &spec : MirrorTableSpec::all()) {
        const auto rows = account.tables.constFind(spec.table);
        if (rows == account.tables.constEnd())
            continue;
        for (const StoredRow &row : *rows) {
            // The cursor excludes its own position, because that row was already given, while
            // "since" includes rows of that very moment. With neither, all rows go out, deleted
            // and purged ones too.
            const bool wanted = cursor ? row.sequence > *cursor
                : since                ? row.updatedAt >= *since
                                       : true;
            if (sendBack.contains(QString(spec.table + u':' + row.id)))
                sentBack.append({&spec, &row});
            else if (wanted)
                wantedRows.append({&spec, &row});
        }
    }
    // The cut below leaves one number as the cursor. That works only when every row left out has a
    // higher sequence than every row given.
    std::sort(wantedRows.begin(), wantedRows.end(),
              [](const Pulled &a, const Pulled &b) { return a.row->sequence < b.row->sequence; });
    QHash<const MirrorTableSpec *, QList<std::pair<qint64, Json>>> byTable;
    // Holds when everything fits: the client is then level with the account, including the changes
    // of its own push.
    qint64 nextCursor = account.sequence;
    qint64 bytes = 0;
    // These rows use up budget but are never cut, and they do not move the cursor.
    for (const Pulled &pulled : std::as_const(sentBack)) {
        Json row = serverRow(account, pulled.spec->table, *pulled.row);
        bytes += qint64(row.dump().size());
        byTable[pulled.spec].emplaceBack(pulled.row->sequence, std::move(row));
    }
    for (qsizetype index = 0; index < wantedRows.size(); ++index) {
        const Pulled &pulled = wantedRows.at(index);
        Json row = serverRow(account, pulled.spec->table, *pulled.row);
        const qint64 size = qint64(row.dump().size());
        // With a budget of 100, 30 bytes sent back and rows of 40 and 50, the first makes 70 and
        // the second would make 120, so the cursor stops at the first. The index check lets one
        // row through whatever its size; without it a row larger than the budget would hold the
        // client at the same cursor for ever.
        if (index > 0 && bytes + size > m_pullBudgetBytes) {
            nextCursor = wantedRows.at(index - 1).row->sequence;
            break;
        }
        bytes += size;
        byTable[pulled.spec].emplaceBack(pulled.row->sequence, std::move(row));
    }
    Json changed = Json::object();
    for (const MirrorTableSpec &spec : MirrorTableSpec::all()) {
        // The map is keyed by the spec's address, so this loop has to walk the same spec objects
        // as the one that collected the rows.
        auto rows = byTable.find(&spec);
        if (rows == byTable.end())
            continue;
        // Sent-back rows were added ahead of the others; sorting puts the table's rows into one
        // order of change.
        std::sort(rows->begin(), rows->end(),
                  [](const auto &a, const auto &b) { return a.first < b.first; });
        Json list = Json::array();
        for (auto &[sequence, row] : *rows)
            list.push_back(std::move(row));
        changed[spec.table.toStdString()] = std::move(list);
    }

    Json answer = Json::object();
    answer["changes"] = std::move(changed);
    answer["conflicts"] = std::move(conflicts);
    answer["rejected"] = std::move(rejected);
    answer["next_cursor"] = QString::number(nextCursor).toStdString();
    answer["server_time"] = wireTime(now);
    return FakeResponse::json(200, answer);
}

// Merges the given columns into a row, creating it if needed, and leaves other columns and the
// deletion state alone. Each call raises the version and takes a new sequence number, even when no
// value differs, so callers should skip writes that change nothing.
DevSyncState::StoredRow &DevSyncState::writeServiceRow(Account &account, const QString &table, const QString &id,
                                                       const Json &columns)
{
    auto &rows = account.tables[table];
    auto stored = rows.find(id);
    if (stored == rows.end()) {
        StoredRow row;
        row.id = id;
        // Raised to 1 below, so a row made by the service starts at the same version as one pushed
        // by a client.
        row.version = 0;
        stored = rows.insert(id, row);
    }
    if (columns.is_object())
        for (auto column = columns.begin(); column != columns.end(); ++column)
            stored->columns[column.key()] = column.value();
    stored->version += 1;
    stored->updatedAt = m_now();
    stored->sequence = ++account.sequence;
    return *stored;
}

// Deletes the schedules of one import that nobody has touched since, and reports the rest with
// their versions. Repeating the call is harmless: rows deleted the first time are then listed as
// already deleted.
Json DevSyncState::undoImportedSchedules(const QString &userId, const QString &batchId)
{
    Account &account = m_accounts[userId];
    QList<StoredRow *> batch;
    for (StoredRow &row : account.tables[QStringLiteral("schedules")]) {
        // A purged row has lost its columns and so its batch.
        if (!row.purged && textColumn(row.columns, "import_batch_id") == batchId)
            batch.append(&row);
    }
    // Sorting by id gives the three lists a steady order.
    std::sort(batch.begin(), batch.end(), [](const StoredRow *a, const StoredRow *b) { return a->id < b->id; });
    Json deleted = Json::array();
    Json skippedEdited = Json::array();
    Json alreadyDeleted = Json::array();
    for (StoredRow *row : std::as_const(batch)) {
        // Tested before the version, because deleting raises it too: a row undone earlier stands
        // at version 2 and would otherwise be reported as edited.
        if (row->deletedAt) {
            alreadyDeleted.push_back(Json{{"id", row->id.toStdString()}, {"version", row->version}});
        } else if (row->version > 1) {
            skippedEdited.push_back(Json{{"id", row->id.toStdString()}, {"version", row->version}});
        } else {
            row->deletedAt = m_now();
            row->version += 1;
            row->updatedAt = m_now();
            row->sequence = ++account.sequence;
            deleted.push_back(Json{{"id", row->id.toStdString()}, {"version", row->version}});
        }
    }
    return Json{{"deleted", std::move(deleted)},
                {"skipped_edited", std::move(skippedEdited)},
                {"already_deleted", std::move(alreadyDeleted)}};
}

void DevSyncState::writeServiceRow(const QString &userId, const QString &table, const QString &id, const Json &columns)
{
    writeServiceRow(m_accounts[userId], table, id, columns);
}

// Also returns deleted and purged rows, in the form serverRow() gives them. Looking up an unknown
// user does not create an account.
std::optional<Json> DevSyncState::serviceRow(const QString &userId, const QString &table, const QString &id) const
{
    const auto account = m_accounts.constFind(userId);
    if (account == m_accounts.constEnd())
        return std::nullopt;
    const auto rows = account->tables.constFind(table);
    if (rows == account->tables.constEnd())
        return std::nullopt;
    const auto row = rows->constFind(id);
    if (row == rows->constEnd())
        return std::nullopt;
    return serverRow(*account, table, *row);
}

// Rows come in the table's own order; a caller that needs another has to sort, as classStudents()
// does.
QList<Json> DevSyncState::liveRows(const QString &userId, const QString &table) const
{
    QList<Json> rows;
    const auto account = m_accounts.constFind(userId);
    if (account == m_accounts.constEnd())
        return rows;
    const auto stored = account->tables.constFind(table);
    if (stored == account->tables.constEnd())
        return rows;
    for (const StoredRow &row : *stored)
        if (!row.deletedAt && !row.purged)
            rows.append(serverRow(*account, table, row));
    return rows;
}

// Takes a record in its wire form and prefers its own body. Otherwise the first live session of
// the record that has any text decides, and the result is empty when there is none.
QString DevSyncState::recordText(const QString &userId, const Json &record) const
{
    if (const QString body = text::trim(textOf(record, "body")); !body.isEmpty())
        return body;
    const QString recordId = textOf(record, "id");
    for (const Json &session : liveRows(userId, QStringLiteral("sessions")))
        if (textOf(session, "record_id") == recordId)
            if (const QString text = sessionText(session); !text.isEmpty())
                return text;
    return QString();
}

QList<Json> DevSyncState::classStudents(const QString &userId, const QString &classId) const
{
    QList<Json> students;
    for (const Json &student : liveRows(userId, QStringLiteral("students")))
        if (textOf(student, "class_id") == classId)
            students.append(student);
    sortStudentsByNumber(students);
    return students;
}

// Newest first, since bodyChanged() puts each revision at the front.
QList<Json> DevSyncState::recordRevisions(const QString &userId, const QString &recordId) const
{
    const auto account = m_accounts.constFind(userId);
    return account == m_accounts.constEnd() ? QList<Json>() : account->revisions.value(recordId);
}

// Keeps the replaced body as a revision and marks the record's evidence as stale, as it was drawn
// from a text that no longer stands. The record must already hold the new body but still its old
// version.
void DevSyncState::bodyChanged(Account &account, const StoredRow &record, const Json &oldBody)
{
    // "source", "device_id" and "record_version" (the version the old body
    // had) are what the program's reader requires besides.
    account.revisions[record.id].prepend(Json{{"id", QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString()},
                                              {"source", "sync"},
                                              {"actor", "teacher"},
                                              {"device_id", nullptr},
                                              {"device_name", nullptr},
                                              {"changed_at", wireTime(m_now())},
                                              {"record_version", record.version},
                                              {"old_body", oldBody}});
    // Ids are collected first and written afterwards, because writeServiceRow() changes the very
    // table being walked. Items already stale are passed over, so they get no new version and are
    // not sent again.
    QStringList staleIds;
    if (const auto evidence = account.tables.constFind(QStringLiteral("evidence_items"));
        evidence != account.tables.constEnd()) {
        for (const StoredRow &item : *evidence)
            if (!item.deletedAt && !item.purged && textColumn(item.columns, "record_id") == record.id
                && item.columns.value("stale", false) != true)
                staleIds.append(item.id);
    }
    for (const QString &id : std::as_const(staleIds))
        writeServiceRow(account, QStringLiteral("evidence_items"), id, Json{{"stale", true}});
}

// The body as the service first received it, sealed once.
void DevSyncState::sealOriginal(Account &account, const StoredRow &record)
{
    // Called only when a record is first stored, so later edits leave the hash of the first body
    // in place. A record that arrives without a body is sealed as well.
    Json seal = Json::object();
    seal["record_id"] = record.id.toStdString();
    seal["kind"] = "original";
    seal["target_id"] = nullptr;
    seal["sha256"] = canonicalBodySha256(textColumn(record.columns, "body")).toStdString();
    seal["canonical_version"] = 1;
    seal["sealed_at"] = wireTime(m_now());
    writeServiceRow(account, kSeals, QUuid::createUuid().toString(QUuid::WithoutBraces), seal);
}

// Tells a repeated push from a real conflict. Only what the client sent is compared, and a null
// matches a column the row does not have.
bool DevSyncState::sameAsStored(const QString &table, const MirrorTableSpec &spec, const Json &pushed,
                                const StoredRow &stored)
{
    for (const auto &[column, kind] : spec.columns) {
        if (serviceAssigned(table, column))
            continue;
        const auto value = pushed.find(column.toStdString());
        if (value == pushed.end())
            continue;
        const auto current = stored.columns.find(column.toStdString());
        if (current == stored.columns.end() ? !value->is_null() : *current != *value)
            return false;
    }
    const auto deletedAt = pushed.find("deleted_at");
    if (deletedAt == pushed.end())
        return true;
    // Compares only whether the row is deleted, not when. A null matches a live row and a time
    // matches a deleted one; the other two pairings differ.
    return deletedAt->is_null() != stored.deletedAt.has_value();
}

// Returns copies in the order the conflicts arose, so acknowledging has to work on the account's
// own list instead.
QList<DevSyncState::Conflict> DevSyncState::openConflicts(const QString &userId) const
{
    QList<Conflict> open;
    const auto account = m_accounts.constFind(userId);
    if (account == m_accounts.constEnd())
        return open;
    for (const Conflict &conflict : account->conflicts)
        if (!conflict.acknowledged)
            open.append(conflict);
    return open;
}

FakeResponse DevSyncState::conflictCount(const QString &userId) const
{
    return FakeResponse::json(200, Json{{"count", openConflicts(userId).size()}});
}

FakeResponse DevSyncState::conflictPage(const QString &userId, const FakeRequest &request) const
{
    bool ok = false;
    qint64 page = request.query.queryItemValue(QStringLiteral("page")).toLongLong(&ok);
    // Pages count from 1, and a missing, unreadable or smaller number gives the first.
    if (!ok || page < 1)
        page = 1;
    const QList<Conflict> open = openConflicts(userId);
    Json items = Json::array();
    // If a page held 20 and 45 conflicts were open, page 3 would run from index 40 to 44, and page
    // 4 would start past the end and return an empty list.
    for (qsizetype i = (page - 1) * conflictsPerPage; i < std::min<qsizetype>(open.size(), page * conflictsPerPage); ++i) {
        const Conflict &conflict = open.at(i);
        items.push_back(Json{{"id", conflict.id.toStdString()},
                             {"entity_table", conflict.table.toStdString()},
                             {"entity_id", conflict.entityId.toStdString()},
                             {"created_at", wireTime(conflict.createdAt)}});
    }
    return FakeResponse::json(200, Json{{"page", page}, {"items", std::move(items)}});
}

FakeResponse DevSyncState::conflictDetail(const QString &userId, const QString &conflictId) const
{
    // Searches open conflicts only, so one that has been acknowledged answers 404 just like an
    // unknown id.
    for (const Conflict &conflict : openConflicts(userId)) {
        if (conflict.id == conflictId)
            return FakeResponse::json(200, Json{{"id", conflict.id.toStdString()},
                                                {"entity_table", conflict.table.toStdString()},
                                                {"entity_id", conflict.entityId.toStdString()},
                                                {"losing_payload", conflict.losingPayload},
                                                {"created_at", wireTime(conflict.createdAt)}});
    }
    return failure(404, "not_found", QStringLiteral("충돌을 찾지 못했어요."));
}

// Marks the conflict and keeps it in the list, where the flag hides it from the count, the pages
// and the detail. A second call for the same id gets 404.
FakeResponse DevSyncState::acknowledgeConflict(const QString &userId, const QString &conflictId)
{
    const auto account = m_accounts.find(userId);
    if (account != m_accounts.end()) {
        for (Conflict &conflict : account->conflicts) {
            if (conflict.id == conflictId && !conflict.acknowledged) {
                conflict.acknowledged = true;
                return FakeResponse::json(200, Json{{"id", conflict.id.toStdString()}, {"status", "acknowledged"}});
            }
        }
    }
    return failure(404, "not_found", QStringLiteral("충돌을 찾지 못했어요."));
}

} // namespace norvash::fake
