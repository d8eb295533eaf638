/*
 * Checks how an HTTP answer or a transport failure becomes an exception with a class, a message
 * and a text form. A table of answers built in memory goes through ApiException::fromResponse, and
 * kindOf turns the resulting class into a value that can be compared like the other fields. The
 * remaining tests raise such an exception, pin the exact texts, and read the detail without
 * building an exception.
 */
#include "api/ApiException.h"

#include <gtest/gtest.h>

#include <typeinfo>

using namespace norvash;

namespace {

ApiResponse response(int status, QByteArray body, QList<QPair<QByteArray, QByteArray>> headers = {})
{
    ApiResponse r;
    r.statusCode = status;
    r.body = std::move(body);
    r.headers = std::move(headers);
    return r;
}

enum class Kind { Plain, M4, Conflict, Request };

// typeid matches the dynamic type exactly, so an object of a class derived from
// OutputRequestException would count as Plain. A new exception class needs its own branch here, or
// the table could not tell it from ApiException.
Kind kindOf(const ApiException &e)
{
    if (typeid(e) == typeid(M4RequestException))
        return Kind::M4;
    if (typeid(e) == typeid(OutputConflictException))
        return Kind::Conflict;
    if (typeid(e) == typeid(OutputRequestException))
        return Kind::Request;
    return Kind::Plain;
}

// A known upload refusal code decides the class first: file_too_large at 413 and
// vision_daily_limit at 400 both give M4RequestException. Otherwise the status counts, but only
// together with a code: 409 gives a conflict and 400 a request error, while the same statuses
// without a code stay plain.
TEST(ApiException, FromResponseChoosesClassAndFields)
{
    const QString fallback = QStringLiteral("대체 문구");
    struct Case {
        const char *name;
        ApiResponse answer;
        Kind kind;
        std::optional<QString> code;
        QString message;
        std::optional<Json> detail;
        std::optional<bool> retryable;
        std::optional<QString> requestId;
    };
    // The rows fix a reading order of code, message, retryable, then detail, where a value of the
    // wrong type ends the reading but keeps what came before. So code 7 leaves the fallback
    // although a message follows, and retryable "yes" keeps busy and its message but loses the
    // detail. Values inside a detail object win over top-level ones, so inner replaces top. A
    // detail text becomes the message, and also the code if none was given.
    const QList<Case> cases{
        {"upload refusal outranks the status", response(413, R"({"code":"file_too_large","retryable":false})"),
         Kind::M4, "file_too_large", fallback, std::nullopt, false, std::nullopt},
        {"upload refusal code inside the detail", response(400, R"({"detail":{"code":"vision_daily_limit","message":"오늘은 더 못 해요."}})"),
         Kind::M4, "vision_daily_limit", "오늘은 더 못 해요.", Json{{"code", "vision_daily_limit"}, {"message", "오늘은 더 못 해요."}},
         std::nullopt, std::nullopt},
        {"conflict with a code", response(409, R"({"code":"consent_version_stale","retryable":true})"),
         Kind::Conflict, "consent_version_stale", fallback, std::nullopt, std::nullopt, std::nullopt},
        {"conflict without a code", response(409, "{}"), Kind::Plain, std::nullopt, fallback, std::nullopt,
         std::nullopt, std::nullopt},
        {"bad request with top code and detail object",
         response(400, R"({"code":"top","message":"위","detail":{"code":"inner","message":"안","retryable":true}})"),
         Kind::Request, "inner", "안", Json{{"code", "inner"}, {"message", "안"}, {"retryable", true}}, true, std::nullopt},
        {"bad request without a code", response(400, R"({"message":"틀렸어요"})"), Kind::Plain, std::nullopt,
         "틀렸어요", std::nullopt, std::nullopt, std::nullopt},
        {"detail text is code and message", response(404, R"({"detail":"not_found"})"), Kind::Plain, "not_found",
         "not_found", Json("not_found"), std::nullopt, std::nullopt},
        {"detail text keeps a top-level code", response(404, R"({"code":"gone","detail":"사라졌어요"})"), Kind::Plain,
         "gone", "사라졌어요", Json("사라졌어요"), std::nullopt, std::nullopt},
        {"detail list is a validation report", response(422, R"({"detail":[{"loc":["body","name"]}]})"), Kind::Plain,
         "validation_error", "입력 내용을 확인해 주세요.", Json::parse(R"([{"loc":["body","name"]}])"), std::nullopt, std::nullopt},
        {"numeric code stops the reading", response(400, R"({"code":7,"message":"읽히지 않음"})"), Kind::Plain,
         std::nullopt, fallback, std::nullopt, std::nullopt, std::nullopt},
        {"wrong retryable keeps what came before", response(500, R"({"code":"busy","message":"바빠요","retryable":"yes","detail":"x"})"),
         Kind::Plain, "busy", "바빠요", std::nullopt, std::nullopt, std::nullopt},
        {"null message keeps the fallback", response(500, R"({"message":null})"), Kind::Plain, std::nullopt, fallback,
         std::nullopt, std::nullopt, std::nullopt},
        {"request id from the header in any case", response(502, "<html><body>Bad Gateway</body></html>", {{"X-Request-Id", "abc"}}),
         Kind::Plain, std::nullopt, fallback, std::nullopt, std::nullopt, "abc"},
        {"header request id wins over the detail", response(409, R"({"detail":{"request_id":"from-detail"}})", {{"x-request-id", "from-header"}}),
         Kind::Plain, std::nullopt, fallback, Json{{"request_id", "from-detail"}}, std::nullopt, "from-header"},
        {"request id from the detail", response(500, R"({"detail":{"request_id":"from-detail"}})"), Kind::Plain,
         std::nullopt, fallback, Json{{"request_id", "from-detail"}}, std::nullopt, "from-detail"},
        {"empty body", response(500, ""), Kind::Plain, std::nullopt, fallback, std::nullopt, std::nullopt, std::nullopt},
        {"JSON that is not an object", response(400, R"(["code"])"), Kind::Plain, std::nullopt, fallback,
         std::nullopt, std::nullopt, std::nullopt},
        {"duplicate keys, the last wins", response(400, R"({"code":"a","code":"b"})"), Kind::Request, "b", fallback,
         std::nullopt, std::nullopt, std::nullopt},
        {"oversized number as the code", response(500, R"({"code":123456789012345678901234567890,"message":"m"})"),
         Kind::Plain, std::nullopt, fallback,
         std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto e = ApiException::fromResponse(c.answer, fallback);
        // The result is dereferenced next, so a null one must end the test here; later rows are
        // then not run.
        ASSERT_TRUE(e);
        EXPECT_EQ(kindOf(*e), c.kind);
        EXPECT_EQ(e->statusCode(), c.answer.statusCode);
        EXPECT_EQ(e->code(), c.code);
        EXPECT_EQ(e->message(), c.message);
        EXPECT_EQ(e->detail(), c.detail);
        EXPECT_EQ(e->retryable(), c.retryable);
        EXPECT_EQ(e->requestId(), c.requestId);
    }
}

// raise must throw the derived class that fromResponse chose, or handlers for
// OutputConflictException would miss it. Only text ids are taken, so s1, 2, null, s3 gives s1 and
// s3, while the detail keeps the list unfiltered. The answer's retryable flag is not carried over
// to a conflict.
TEST(ApiException, ConflictCarriesSentenceIdsAndKeepsItsClassWhenRaised)
{
    const auto e = ApiException::fromResponse(
        response(409, R"({"code":"blocked","retryable":true,"detail":{"reasons":["r"],"sentence_ids":["s1",2,null,"s3"]}})"),
        QStringLiteral("x"));
    // Only the matching handler returns. Another class lands in the empty handler, and from there,
    // or if raise returns normally, control reaches the failure below.
    try {
        e->raise();
    } catch (const OutputConflictException &conflict) {
        EXPECT_EQ(conflict.sentenceIds(), (QStringList{"s1", "s3"}));
        EXPECT_EQ(conflict.detail(), Json::parse(R"({"reasons":["r"],"sentence_ids":["s1",2,null,"s3"]})"));
        EXPECT_FALSE(conflict.retryable().has_value());
        return;
    } catch (...) {
    }
    ADD_FAILURE() << "not raised as OutputConflictException";
}

// Unset parts vanish with their punctuation: no code means no bracketed prefix, and no request id
// leaves just the HTTP status in the parentheses. what gives the same text as toString.
TEST(ApiException, TextForms)
{
    EXPECT_EQ(ApiException(QStringLiteral("없어요"), 404, QStringLiteral("not_found"), std::nullopt, std::nullopt,
                           QStringLiteral("0123456789abcdef"))
                  .toString(),
              QStringLiteral("[not_found] 없어요 (HTTP 404, request 0123456789abcdef)"));
    const ApiException plain(QStringLiteral("서버 문제"), 502);
    EXPECT_EQ(plain.toString(), QStringLiteral("서버 문제 (HTTP 502)"));
    EXPECT_STREQ(plain.what(), "서버 문제 (HTTP 502)");

    // The type of the wrapped cause picks the message: TimeoutException gives the one about a late
    // answer, HttpTransportException the one about the connection. toString shows the cause's own
    // text instead, here "late", after the method, path and request id.
    const ApiNetworkException timeout(QStringLiteral("POST"), QStringLiteral("/sync?x=1"),
                                      std::make_exception_ptr(TimeoutException(QStringLiteral("late"))),
                                      QStringLiteral("00000000000000ff"));
    EXPECT_EQ(timeout.message(), QStringLiteral("서버 응답이 늦어요. 잠시 후 다시 해 주세요."));
    EXPECT_EQ(timeout.toString(), QStringLiteral("ApiNetworkException(POST /sync?x=1, request 00000000000000ff): late"));
    const ApiNetworkException refused(
        QStringLiteral("GET"), QStringLiteral("/me"),
        std::make_exception_ptr(HttpTransportException(QNetworkReply::ConnectionRefusedError, QStringLiteral("Connection refused"))),
        QStringLiteral("abc"));
    EXPECT_EQ(refused.message(), QStringLiteral("서버에 연결할 수 없어요. 인터넷 연결을 확인해 주세요."));
    EXPECT_EQ(refused.toString(), QStringLiteral("ApiNetworkException(GET /me, request abc): Connection refused"));
}

// A detail that is text or a list, a body that is not JSON, an empty body and a top-level array
// give an empty optional and no exception.
TEST(ApiException, BodyDetailIsOnlyAnObject)
{
    EXPECT_EQ(ApiException::bodyDetail(response(400, R"({"detail":{"a":1}})")), (Json{{"a", 1}}));
    for (const QByteArray &body : {QByteArray(R"({"detail":"text"})"), QByteArray(R"({"detail":[1]})"), QByteArray("<html>"),
                                  QByteArray(), QByteArray("[]")})
        EXPECT_FALSE(ApiException::bodyDetail(response(400, body)).has_value()) << body.constData();
}

} // namespace
