/*
 * Creates, lists, edits and confirms outputs and the sentences they consist of. Day ranges pass
 * through _dateOnly, so the calls that take one agree on which calendar day a moment belongs to.
 * Creation calls decode the answer first and then announce the jobs it names. The sentence edits
 * that return an output decode it from the answer, so callers can replace their copy instead of
 * patching it.
 */
#include "api/ApiClient.h"

#include "api/ApiPath.h"
#include "api/OutputReading.h"
#include "api/WireRead.h"
#include "api/WireValues.h"

namespace norvash {

namespace {

// Shared by both creation calls, so their jobs are announced under the same target kind.
const QString outputTarget = QStringLiteral("output");

} // namespace

// Reduces a moment to the calendar day the service is asked about. A local moment keeps its own
// date. Another one is moved by 32400 s, which is 9 hours: 2024-03-01 20:00 UTC becomes 05:00 on
// the next day and gives "2024-03-02". Taking the UTC date directly would put such an evening
// moment one day too early.
QString ApiClient::_dateOnly(const QDateTime &moment)
{
    // A moment that is not local time is taken in Korea Standard Time (UTC+9,
    // no daylight saving), which is where the school day is.
    const QDate date = moment.timeSpec() == Qt::LocalTime ? moment.date() : moment.toUTC().addSecs(32400).date();
    // Zero padding keeps the width fixed, so 5 March 2024 is written as 2024-03-05.
    return QString::asprintf("%04d-%02d-%02d", date.year(), date.month(), date.day());
}

QCoro::Task<QList<OutputSummaryDto>> ApiClient::fetchOutputs(OutputListFilter filter)
{
    // Filters that are not set add no pair, so an empty filter asks for the list without
    // conditions.
    QList<QPair<QString, QString>> query;
    if (filter.type)
        query.append({QStringLiteral("type"), *filter.type});
    if (filter.studentId)
        query.append({QStringLiteral("student_id"), *filter.studentId});
    auto send = _send(QStringLiteral("GET"), ApiPath::withQuery(QStringLiteral("/outputs"), query));
    const ApiResponse response = co_await send;
    co_return outputread::arrayOf<OutputSummaryDto>(_json(response));
}

QCoro::Task<QList<OutputSummaryDto>> ApiClient::fetchComplaintReports(std::optional<QString> studentId)
{
    // Reuses the general listing with the type fixed. The designated initializers must follow the
    // order in which the filter declares its fields, or this does not compile.
    auto fetch = fetchOutputs({.studentId = std::move(studentId), .type = QStringLiteral("complaint_report")});
    co_return co_await fetch;
}

QCoro::Task<OutputDto> ApiClient::fetchOutput(QString outputId)
{
    auto send = _send(QStringLiteral("GET"), ApiPath::build(u"/outputs/{}", {outputId}));
    const ApiResponse response = co_await send;
    co_return OutputDto::fromJson(_object(response));
}

QCoro::Task<> ApiClient::deleteOutput(QString outputId)
{
    auto send = _send(QStringLiteral("DELETE"), ApiPath::build(u"/outputs/{}", {outputId}));
    co_await send;
}

QCoro::Task<OutputCreationDto> ApiClient::createComplaintReport(QString studentId, QDateTime firstDay,
                                                                QDateTime lastDay, QStringList recordKinds)
{
    // The two days go through _dateOnly, so the time of day in the arguments has no effect beyond
    // choosing the date.
    Json body = Json::object();
    body["type"] = "complaint_report";
    body["student_id"] = json::from(studentId);
    body["from"] = json::from(_dateOnly(firstDay));
    body["to"] = json::from(_dateOnly(lastDay));
    body["record_kinds"] = wire::textArray(recordKinds);
    // Only the body is set; the other send options keep their defaults.
    auto send = _send(QStringLiteral("POST"), QStringLiteral("/outputs"), SendOptions{.body = std::move(body)});
    const ApiResponse response = co_await send;
    // Decoding comes before the announcement: if the answer cannot be read, no job is reported for
    // it.
    const OutputCreationDto creation = OutputCreationDto::fromJson(_object(response));
    _emitJobCreated(creation.jobId, outputTarget, creation.outputId);
    co_return creation;
}

QCoro::Task<QList<OutputBatchItemDto>> ApiClient::createBehaviorDraftBatch(QStringList studentIds, QDateTime firstDay,
                                                                           QDateTime lastDay, QString label)
{
    Json body = Json::object();
    body["type"] = "behavior_draft";
    // One request covers all students, with the same range and label for each of them.
    body["student_ids"] = wire::textArray(studentIds);
    body["from"] = json::from(_dateOnly(firstDay));
    body["to"] = json::from(_dateOnly(lastDay));
    body["label"] = json::from(label);
    auto send = _send(QStringLiteral("POST"), QStringLiteral("/outputs/batch"), SendOptions{.body = std::move(body)});
    const ApiResponse response = co_await send;
    // The answer holds one entry per created output, each with its own job. The Fail mode is
    // chosen because a skipped entry would leave a job that nobody hears of.
    const auto items = wire::list<OutputBatchItemDto>(_object(response), "items", wire::BadElement::Fail,
                                                      OutputBatchItemDto::fromJson);
    // Every item is read before any job is reported, so that a bad answer
    // reports none rather than some.
    for (const OutputBatchItemDto &item : items)
        _emitJobCreated(item.jobId, outputTarget, item.outputId);
    co_return items;
}

QCoro::Task<QList<NeisOutputRowDto>> ApiClient::fetchNeisOutputs(QDateTime firstDay, QDateTime lastDay)
{
    // The type is fixed to the same value that createBehaviorDraftBatch sends, so this reads back
    // outputs of that kind.
    const QString path = ApiPath::withQuery(QStringLiteral("/outputs/neis"), {{QStringLiteral("type"), QStringLiteral("behavior_draft")},
                                                                             {QStringLiteral("from"), _dateOnly(firstDay)},
                                                                             {QStringLiteral("to"), _dateOnly(lastDay)}});
    auto send = _send(QStringLiteral("GET"), path);
    const ApiResponse response = co_await send;
    co_return outputread::arrayOf<NeisOutputRowDto>(_json(response));
}

QCoro::Task<OutputDto> ApiClient::createOutputSentence(QString outputId, QString text, QStringList evidenceIds,
                                                       std::optional<qint64> afterOrd)
{
    Json body = Json::object();
    body["text"] = json::from(text);
    body["evidence_ids"] = wire::textArray(evidenceIds);
    // A missing position is sent as an explicit null, so the key is present in the body either
    // way.
    body["after_ord"] = afterOrd ? Json(*afterOrd) : Json(nullptr);
    auto send = _send(QStringLiteral("POST"), ApiPath::build(u"/outputs/{}/sentences", {outputId}),
                      SendOptions{.body = std::move(body)});
    const ApiResponse response = co_await send;
    co_return OutputDto::fromJson(_object(response));
}

QCoro::Task<OutputDto> ApiClient::patchOutputSentence(QString outputId, QString sentenceId,
                                                      std::optional<QString> text,
                                                      std::optional<QStringList> evidenceIds)
{
    // Only the given parts enter the body. Text alone sends {"text": ...} and leaves the evidence
    // unmentioned, whereas a present but empty evidence list still sends its key.
    Json body = Json::object();
    if (text)
        body["text"] = json::from(*text);
    if (evidenceIds)
        body["evidence_ids"] = wire::textArray(*evidenceIds);
    auto send = _send(QStringLiteral("PATCH"), ApiPath::build(u"/outputs/{}/sentences/{}", {outputId, sentenceId}),
                      SendOptions{.body = std::move(body)});
    const ApiResponse response = co_await send;
    co_return OutputDto::fromJson(_object(response));
}

QCoro::Task<OutputDto> ApiClient::orderOutputSentences(QString outputId, QStringList sentenceIds)
{
    Json body = Json::object();
    // The position in the array is the message: ["b", "a"] asks for b before a. No check is made
    // here that the ids are complete or unique.
    body["ids"] = wire::textArray(sentenceIds);
    auto send = _send(QStringLiteral("PUT"), ApiPath::build(u"/outputs/{}/sentences/order", {outputId}),
                      SendOptions{.body = std::move(body)});
    const ApiResponse response = co_await send;
    co_return OutputDto::fromJson(_object(response));
}

QCoro::Task<ApiResponse> ApiClient::deleteOutputSentence(QString outputId, QString sentenceId)
{
    auto send = _send(QStringLiteral("DELETE"), ApiPath::build(u"/outputs/{}/sentences/{}", {outputId, sentenceId}));
    // The answer is handed back as it came, unlike in the other sentence calls, so the caller
    // decides how to read it.
    co_return co_await send;
}

QCoro::Task<OutputSentenceEvidenceGateDto> ApiClient::patchOutputSentenceEvidenceGate(QString outputId,
                                                                                      QString sentenceId)
{
    // The judgment is fixed, so this call can confirm the gate but cannot express another
    // decision.
    auto send = _send(QStringLiteral("PATCH"),
                      ApiPath::build(u"/outputs/{}/sentences/{}/evidence-gate", {outputId, sentenceId}),
                      SendOptions{.body = Json{{"judgment", "confirmed"}}});
    const ApiResponse response = co_await send;
    co_return OutputSentenceEvidenceGateDto::fromJson(_object(response));
}

QCoro::Task<BiasReviewDto> ApiClient::patchOutputSentenceBiasFlag(QString outputId, QString sentenceId,
                                                                  QString flagKind, QString judgment)
{
    auto send = _send(QStringLiteral("PATCH"),
                      ApiPath::build(u"/outputs/{}/sentences/{}/bias-flags/{}", {outputId, sentenceId, flagKind}),
                      SendOptions{.body = Json{{"judgment", judgment.toStdString()}}});
    const ApiResponse response = co_await send;
    // The flag kind goes to the reader together with the answer, so the caller's own flagKind
    // takes part in building the result.
    co_return BiasReviewDto::fromJson(_object(response), flagKind);
}

QCoro::Task<OutputDto> ApiClient::confirmOutput(QString outputId)
{
    auto send = _send(QStringLiteral("POST"), ApiPath::build(u"/outputs/{}/confirm", {outputId}));
    const ApiResponse response = co_await send;
    co_return OutputDto::fromJson(_object(response));
}

QCoro::Task<OutputDto> ApiClient::unconfirmOutput(QString outputId)
{
    // Sends an empty JSON object, whereas confirmOutput above sets no body at all.
    auto send = _send(QStringLiteral("POST"), ApiPath::build(u"/outputs/{}/unconfirm", {outputId}),
                      SendOptions{.body = Json::object()});
    const ApiResponse response = co_await send;
    co_return OutputDto::fromJson(_object(response));
}

} // namespace norvash
