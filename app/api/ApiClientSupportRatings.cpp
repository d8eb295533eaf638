/*
 * Turns each support-rating operation into one HTTP request and one decoded answer. The coroutines
 * share one path: build the route, put any input into SendOptions, start _send, await the
 * response, and pass what _object takes from it to a DTO's fromJson. List answers go through
 * itemsOf instead. Nothing is caught here, so a failure while building, sending or decoding
 * reaches whoever awaits the task. Parameters are taken by value, which keeps them alive in the
 * coroutine frame across the suspension.
 */
#include "api/ApiClient.h"

#include "api/ApiPath.h"
#include "api/DtoRead.h"

namespace norvash {

using namespace std::chrono_literals;

namespace {

Json integers(const QList<qint64> &values)
{
    // The explicit array makes an empty list go out as []; a default-constructed Json would be
    // null.
    Json array = Json::array();
    for (qint64 value : values)
        array.push_back(value);
    return array;
}

// The rating answers' bodies: the answers, and the note only when given.
Json teacherBody(const QList<qint64> &ratings, const std::optional<QString> &note)
{
    // The nested braces make an object with one member, so ratings 3 and 5 give
    // {"teacher_ratings":[3,5]}. A note that is given but empty still adds its key.
    Json body{{"teacher_ratings", integers(ratings)}};
    if (note)
        body["teacher_note"] = json::from(*note);
    return body;
}

// T cannot be deduced from the argument, so callers name it; it needs a static fromJson, which is
// applied to the entries of "items".
template<typename T>
QList<T> itemsOf(const Json &answer)
{
    return dtoread::objects<T>(answer, "items", T::fromJson);
}

} // namespace

QCoro::Task<SupportRatingCatalogDto> ApiClient::fetchSupportRatingCatalog()
{
    auto send = _send(QStringLiteral("GET"), QStringLiteral("/support-ratings/catalog"));
    const ApiResponse response = co_await send;
    co_return SupportRatingCatalogDto::fromJson(_object(response));
}

QCoro::Task<QList<SupportRatingDueDto>> ApiClient::fetchDueSupportRatings()
{
    auto send = _send(QStringLiteral("GET"), QStringLiteral("/support-ratings/due"));
    const ApiResponse response = co_await send;
    co_return itemsOf<SupportRatingDueDto>(_object(response));
}

QCoro::Task<SupportRatingDto> ApiClient::startSupportRating(QString studentId, QString typeKey,
                                                            std::optional<QString> otherName,
                                                            std::optional<QStringList> otherQuestions)
{
    // "type_key" is sent in every case, while the two "other" keys appear only when the caller
    // supplied them.
    Json body{{"type_key", typeKey.toStdString()}};
    if (otherName)
        body["other_name"] = json::from(*otherName);
    // A given but empty list is sent as [], which stays distinct from leaving the key out.
    if (otherQuestions) {
        Json questions = Json::array();
        // as_const keeps the range-for from detaching the shared Qt list.
        for (const QString &question : std::as_const(*otherQuestions))
            questions.push_back(json::from(question));
        body["other_questions"] = std::move(questions);
    }
    SendOptions options;
    options.body = std::move(body);
    // The id is checked and encoded before _send is entered: "a/b" becomes a%2Fb, and an empty id
    // throws ArgumentException, so no request starts.
    auto send = _send(QStringLiteral("POST"), ApiPath::build(u"/students/{}/support-ratings/start", {studentId}),
                      std::move(options));
    const ApiResponse response = co_await send;
    co_return SupportRatingDto::fromJson(_object(response));
}

QCoro::Task<SupportRatingDto> ApiClient::fetchSupportRating(QString ratingId)
{
    auto send = _send(QStringLiteral("GET"), ApiPath::build(u"/support-ratings/{}", {ratingId}));
    const ApiResponse response = co_await send;
    co_return SupportRatingDto::fromJson(_object(response));
}

QCoro::Task<SupportRatingDto> ApiClient::saveSupportRatingTeacher(QString ratingId, QList<qint64> teacherRatings,
                                                                  std::optional<QString> teacherNote)
{
    SendOptions options;
    options.body = teacherBody(teacherRatings, teacherNote);
    auto send = _send(QStringLiteral("PUT"), ApiPath::build(u"/support-ratings/{}/teacher", {ratingId}),
                      std::move(options));
    const ApiResponse response = co_await send;
    co_return SupportRatingDto::fromJson(_object(response));
}

QCoro::Task<SupportRatingDto> ApiClient::revealSupportRatingAi(QString ratingId)
{
    SendOptions options;
    // Sets a timeout for this request alone; the other calls here keep the SendOptions default.
    options.timeout = 90s;
    auto send = _send(QStringLiteral("POST"), ApiPath::build(u"/support-ratings/{}/reveal-ai", {ratingId}),
                      std::move(options));
    const ApiResponse response = co_await send;
    co_return SupportRatingDto::fromJson(_object(response));
}

QCoro::Task<SupportRatingDto> ApiClient::reviseSupportRating(QString ratingId, QList<qint64> teacherRatings,
                                                             std::optional<QString> teacherNote)
{
    SendOptions options;
    options.body = teacherBody(teacherRatings, teacherNote);
    // Takes the same body as saveSupportRatingTeacher, but goes as PATCH to the rating itself
    // instead of PUT to its /teacher route.
    auto send = _send(QStringLiteral("PATCH"), ApiPath::build(u"/support-ratings/{}", {ratingId}), std::move(options));
    const ApiResponse response = co_await send;
    co_return SupportRatingDto::fromJson(_object(response));
}

QCoro::Task<SupportRatingDto> ApiClient::confirmSupportRating(QString ratingId, QString result)
{
    SendOptions options;
    // The result text is forwarded as given; its allowed values are not checked here.
    options.body = Json{{"result", result.toStdString()}};
    auto send = _send(QStringLiteral("POST"), ApiPath::build(u"/support-ratings/{}/confirm", {ratingId}),
                      std::move(options));
    const ApiResponse response = co_await send;
    co_return SupportRatingDto::fromJson(_object(response));
}

QCoro::Task<QList<SupportRatingHistoryDto>> ApiClient::fetchSupportRatingHistory(QString studentId)
{
    // This is the route of startSupportRating without the final /start, so both must change
    // together if the prefix moves.
    auto send = _send(QStringLiteral("GET"), ApiPath::build(u"/students/{}/support-ratings", {studentId}));
    const ApiResponse response = co_await send;
    co_return itemsOf<SupportRatingHistoryDto>(_object(response));
}

} // namespace norvash
