/*
 * Records schedule import batches per account and hands their undoing to the synchronised rows.
 * Both routes resolve the account first and answer 401 without one. Creating stores the exact JSON
 * that was answered, so a repeated request can be served from it. Undoing stamps that stored body
 * and then answers with whatever the shared DevSyncState returns for the batch.
 */
#include "DevImportBatches.h"

#include "DevSyncState.h"

#include <QUuid>

namespace norvash::fake {

namespace {

FakeResponse failure(int status, const char *code, const QString &message)
{
    return FakeResponse::json(status, Json{{"code", code}, {"message", message.toStdString()}, {"retryable", false}});
}

FakeResponse unauthorized()
{
    return failure(401, "unauthorized", QStringLiteral("로그인이 풀렸어요. 다시 로그인해 주세요."));
}

// Converts to UTC first, so a local 09:00:00.500 at +09:00 becomes 00:00:00.500Z. The quotes make
// the Z literal text, which is only true of the value after that conversion.
std::string wireTime(const QDateTime &time)
{
    return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz'Z'")).toStdString();
}

} // namespace

DevImportBatches::DevImportBatches(FakeService &service, DevSyncState &sync, Authenticate authenticate, Now now)
    : m_sync(sync)
    , m_authenticate(std::move(authenticate))
    , m_now(now ? std::move(now) : Now([] { return QDateTime::currentDateTimeUtc(); }))
{
    // The handlers capture this, so the object must stay alive and in place for as long as the
    // service can call them.
    service.on("POST", QStringLiteral("/import-batches"), [this](const FakeRequest &r) { return create(r); });
    service.on("POST", QStringLiteral("/import-batches/{id}/undo"), [this](const FakeRequest &r) { return undo(r); });
}

// Walks the batches of all accounts because the hash is keyed by batch id. Undone batches still
// count, since an undo only stamps them.
int DevImportBatches::batchCount(const QString &userId) const
{
    int count = 0;
    for (const Batch &batch : m_batches)
        count += batch.userId == userId ? 1 : 0;
    return count;
}

std::optional<Json> DevImportBatches::batch(const QString &batchId) const
{
    const auto found = m_batches.constFind(batchId);
    if (found == m_batches.constEnd())
        return std::nullopt;
    return found->body;
}

FakeResponse DevImportBatches::create(const FakeRequest &request)
{
    const auto userId = m_authenticate(request);
    if (!userId)
        return unauthorized();
    const auto body = json::tryParse(request.body);
    const auto invalid = [] { return failure(422, "validation_error", QStringLiteral("입력 내용을 확인해 주세요.")); };
    if (!body || !body->is_object())
        return invalid();
    const auto id = body->find("id");
    const auto fileName = body->find("file_name");
    const auto rowCount = body->find("row_count");
    const auto errorRows = body->find("error_rows");
    // Each end() test must come before the iterator is read. A null UUID covers text that does not
    // parse, and a row count of 0 passes while 3.0 is refused as not an integer.
    if (id == body->end() || !id->is_string() || QUuid::fromString(json::string(*id)).isNull()
        || fileName == body->end() || !fileName->is_string() || rowCount == body->end()
        || !rowCount->is_number_integer() || rowCount->get<qint64>() < 0 || errorRows == body->end()
        || !errorRows->is_array())
        return invalid();
    const QString batchId = json::string(*id);
    // A repeat answers 200 instead of 201 and ignores the new file name and rows, so a client can
    // resend after a lost answer.
    if (const auto stored = m_batches.constFind(batchId); stored != m_batches.constEnd()) {
        if (stored->userId != *userId)
            return failure(409, "conflict", QStringLiteral("이미 다른 가져오기에서 쓴 번호예요."));
        return FakeResponse::json(200, stored->body);
    }
    Json answer{{"id", batchId.toStdString()},
                {"file_name", *fileName},
                {"row_count", *rowCount},
                {"error_rows", *errorRows},
                {"created_at", wireTime(m_now())},
                {"undone_at", nullptr}};
    m_batches.insert(batchId, Batch{*userId, answer});
    return FakeResponse::json(201, answer);
}

FakeResponse DevImportBatches::undo(const FakeRequest &request)
{
    const auto userId = m_authenticate(request);
    if (!userId)
        return unauthorized();
    const QString batchId = request.params.value(QStringLiteral("id"));
    const auto stored = m_batches.find(batchId);
    // A batch of another account gets the same 404 as an unknown one.
    if (stored == m_batches.end() || stored->userId != *userId)
        return failure(404, "not_found", QStringLiteral("가져오기 기록을 찾지 못했어요."));
    // Only the first undo sets the time, so one at 10:00 repeated at 10:05 keeps 10:00. The call
    // to the synchronised rows runs both times.
    if (stored->body["undone_at"].is_null())
        stored->body["undone_at"] = wireTime(m_now());
    return FakeResponse::json(200, m_sync.undoImportedSchedules(*userId, batchId));
}

} // namespace norvash::fake
