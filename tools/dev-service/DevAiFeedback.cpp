/*
 * Accepts ratings of AI results over HTTP and keeps them in memory per account. The route handler
 * authenticates first, then receive hands the body to ratingOf, which returns either a complete
 * rating or nothing. Only a complete rating is stored and answered with 204, so a refused request
 * leaves the lists unchanged.
 */
#include "DevAiFeedback.h"

#include "DevRoutes.h"

#include "core/Text.h"

namespace norvash::fake {

namespace {

// The target kinds and reason codes the service knows.
const QStringList targetKinds{QStringLiteral("record_summary"), QStringLiteral("counsel_draft"),
                              QStringLiteral("import"), QStringLiteral("output")};
const QStringList reasonCodes{QStringLiteral("wrong_fact"), QStringLiteral("missing"), QStringLiteral("too_long"),
                              QStringLiteral("tone"), QStringLiteral("other")};
// Counted in characters (code points), not UTF-16 units.
constexpr qsizetype maxCommentLength = 500;

// Returns none for a value that is not a string, so callers can test the type and the content in
// one condition.
std::optional<QString> textOf(const Json &value)
{
    if (!value.is_string())
        return std::nullopt;
    return QString::fromStdString(value.get<std::string>());
}

// The rating of the body, or none when any field is missing or malformed.
std::optional<DevAiRating> ratingOf(const QByteArray &body)
{
    const auto parsed = json::tryParse(body);
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    const Json &object = *parsed;
    DevAiRating rating;
    const auto kind = object.find("target_kind");
    const auto id = object.find("target_id");
    const auto value = object.find("rating");
    const auto reasons = object.find("reasons");
    // All four fields must be present, though the reasons array may be empty. Only the comment may
    // be left out.
    if (kind == object.end() || id == object.end() || value == object.end() || reasons == object.end())
        return std::nullopt;
    const std::optional<QString> kindText = textOf(*kind);
    const std::optional<QString> idText = textOf(*id);
    if (!kindText || !targetKinds.contains(*kindText) || !idText || idText->isEmpty())
        return std::nullopt;
    // The type is tested before the value is read. A 1.0 is a floating-point number and is
    // refused, as are 0 and 2.
    if (!value->is_number_integer() || (value->get<qint64>() != 1 && value->get<qint64>() != -1))
        return std::nullopt;
    if (!reasons->is_array())
        return std::nullopt;
    for (const Json &reason : *reasons) {
        const std::optional<QString> code = textOf(reason);
        // One unknown code rejects the whole rating; it is not skipped. Repeated codes are kept as
        // sent.
        if (!code || !reasonCodes.contains(*code))
            return std::nullopt;
        rating.reasons.append(*code);
    }
    // A missing comment leaves the field empty, but a comment that is present must be a string, so
    // null is refused. 500 characters pass and 501 do not.
    if (const auto comment = object.find("comment"); comment != object.end()) {
        const std::optional<QString> text = textOf(*comment);
        if (!text || text::codePointCount(*text) > maxCommentLength)
            return std::nullopt;
        rating.comment = text;
    }
    rating.targetKind = *kindText;
    rating.targetId = *idText;
    rating.rating = int(value->get<qint64>());
    return rating;
}

} // namespace

DevAiFeedback::DevAiFeedback(FakeService &service, Authenticate authenticate)
    : m_authenticate(std::move(authenticate))
{
    // The handler captures this, so the object must stay at its address for as long as the service
    // can call the route. An unknown user gets 401 even when the body is malformed too.
    service.on("POST", QStringLiteral("/feedback/ai"), [this](const FakeRequest &request) {
        const std::optional<QString> user = m_authenticate(request);
        if (!user)
            return refused(401, "unauthorized", "로그인이 풀렸어요. 다시 로그인해 주세요.");
        return receive(*user, request);
    });
}

FakeResponse DevAiFeedback::receive(const QString &userId, const FakeRequest &request)
{
    std::optional<DevAiRating> rating = ratingOf(request.body);
    if (!rating)
        return refused(422, "validation_error", "입력 내용을 확인해 주세요.");
    // The first accepted rating of an account creates its list.
    m_ratings[userId].append(std::move(*rating));
    return FakeResponse::empty(204);
}

} // namespace norvash::fake
