#include "api/ErrorMessages.h"

#include "api/ApiException.h"
#include "core/Errors.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace norvash;

namespace {

const QString kAction = QStringLiteral("안내를 보내지 못했어요.");

std::exception_ptr apiError(int status, std::optional<QString> code, QString message,
                            std::optional<QString> requestId = std::nullopt)
{
    return std::make_exception_ptr(
        ApiException(std::move(message), status, std::move(code), std::nullopt, std::nullopt, std::move(requestId)));
}

std::exception_ptr networkError(bool timeout)
{
    std::exception_ptr cause = timeout
        ? std::make_exception_ptr(TimeoutException(QStringLiteral("Operation timed out")))
        : std::make_exception_ptr(HttpTransportException(QNetworkReply::ConnectionRefusedError,
                                                         QStringLiteral("Connection refused")));
    return std::make_exception_ptr(
        ApiNetworkException(QStringLiteral("GET"), QStringLiteral("/records"), cause, QStringLiteral("abcdef1234567890")));
}

struct MessageCase {
    const char *name;
    std::exception_ptr error;
    QString expected;
};

void expectMessages(const QList<MessageCase> &cases, const std::function<QString(std::exception_ptr)> &function)
{
    for (const MessageCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(function(c.error), c.expected);
    }
}

} // namespace

TEST(ErrorMessagesTest, FriendlyMessageByKindOfError)
{
    const QString tryLater = kAction + QStringLiteral(" 잠시 후 다시 해 주세요.");
    const QString longKorean = QString(201, QChar(u'가'));
    const QList<MessageCase> cases{
        {"time-out", networkError(true), kAction + QStringLiteral(" 서버 응답이 늦어요. 잠시 후 다시 해 주세요.")},
        {"no connection", networkError(false),
         kAction + QStringLiteral(" 서버에 연결할 수 없어요. 인터넷 연결을 확인해 주세요.")},
        {"503 server_busy with request id",
         apiError(503, QStringLiteral("server_busy"), QStringLiteral("busy"), QStringLiteral("abcdef1234567890")),
         kAction + QStringLiteral(" 지금 요청이 많아요. 잠시 후 다시 해 주세요.\n오류 번호: ABCDEF12")},
        {"503 ai_closed with a Korean message",
         apiError(503, QStringLiteral("ai_closed"), QStringLiteral("지금은 AI 정리를 쉬어요."), QStringLiteral("abcdef12")),
         QStringLiteral("지금은 AI 정리를 쉬어요.")},
        {"404 with the pipeline's fallback", apiError(404, std::nullopt, statusFallbackMessage(404)),
         QStringLiteral("찾을 수 없어요. 이미 지워졌을 수 있어요.")},
        {"400 with an English message and an unknown code",
         apiError(400, QStringLiteral("bad_thing"), QStringLiteral("Bad thing happened")),
         QStringLiteral("요청을 처리하지 못했어요.")},
        {"400 with the service's own Korean message", apiError(400, std::nullopt, QStringLiteral("학년을 골라 주세요.")),
         QStringLiteral("학년을 골라 주세요.")},
        {"code table wins over the service's message",
         apiError(409, QStringLiteral("version_conflict"), QStringLiteral("충돌")),
         QStringLiteral("다른 기기에서 먼저 바뀌었어요. 새로 불러온 뒤 다시 해 주세요.")},
        {"500 without request id", apiError(500, std::nullopt, statusFallbackMessage(500)),
         kAction + QStringLiteral(" 서버에서 문제가 생겼어요. 잠시 후 다시 해 주세요.")},
        {"502 with a Korean message and a short request id",
         apiError(502, std::nullopt, QStringLiteral("잠깐 점검 중이에요."), QStringLiteral("ab12")),
         kAction + QStringLiteral(" 잠깐 점검 중이에요.\n오류 번호: AB12")},
        {"subclass of ApiException",
         std::make_exception_ptr(M4RequestException(QStringLiteral("x"), 413, QStringLiteral("file_too_large"))),
         QStringLiteral("파일이 너무 커요.")},
        {"Korean format error", std::make_exception_ptr(FormatException(QStringLiteral("날짜 형식이 아니에요."))),
         QStringLiteral("날짜 형식이 아니에요.")},
        {"English format error", std::make_exception_ptr(FormatException(QStringLiteral("bad date"))), tryLater},
        {"Korean state error", std::make_exception_ptr(StateException(QStringLiteral("먼저 로그인해 주세요."))),
         QStringLiteral("먼저 로그인해 주세요.")},
        {"Korean recoverable error", std::make_exception_ptr(std::runtime_error("파일을 열 수 없어요.")),
         QStringLiteral("파일을 열 수 없어요.")},
        {"Korean recoverable error over 200 units", std::make_exception_ptr(Exception(longKorean)), tryLater},
        {"programming error: index out of range", std::make_exception_ptr(std::out_of_range("인덱스 범위 밖")),
         tryLater},
        {"programming error: bad argument", std::make_exception_ptr(ArgumentException(QStringLiteral("잘못된 값"))),
         tryLater},
        {"not an exception at all", std::make_exception_ptr(42), tryLater},
        {"no error", nullptr, tryLater},
    };
    expectMessages(cases, [](std::exception_ptr error) { return friendlyErrorMessage(error, kAction); });
}

TEST(ErrorMessagesTest, ErrorNumberIsTheRequestIdsStartInCapitals)
{
    EXPECT_EQ(errorNumber(QStringLiteral("abcdef1234567890")), QStringLiteral("ABCDEF12"));
    EXPECT_EQ(errorNumber(QStringLiteral("ab3")), QStringLiteral("AB3"));
}

TEST(ErrorMessagesTest, JobFailureReasons)
{
    const QList<std::pair<std::optional<QString>, QString>> cases{
        {QStringLiteral("no_reviewed_evidence"), QStringLiteral("검토된 근거가 없어요.")},
        {QStringLiteral("provider_error"), QStringLiteral("AI가 응답하지 않았어요. 다시 해 주세요.")},
        {QStringLiteral("invalid_output"), QStringLiteral("AI 결과가 형식에 맞지 않았어요. 다시 해 주세요.")},
        {QStringLiteral("config_missing"), QStringLiteral("서버 설정이 빠져 있어요. 관리자에게 알려 주세요.")},
        {QStringLiteral("output_deleted"), QStringLiteral("자료가 지워졌어요.")},
        {QStringLiteral("superseded"), QStringLiteral("새 요청으로 바뀌었어요.")},
        {QStringLiteral("stt_empty"), QStringLiteral("녹음에서 말소리를 찾지 못했어요.")},
        {QStringLiteral("invalid_transcript"),
         QStringLiteral("글로 바꾼 결과가 녹음과 맞지 않았어요. 관리자에게 알려 주세요.")},
        {QStringLiteral("hwp_unreadable"),
         QStringLiteral("한글 파일을 읽지 못했어요. 암호가 걸렸거나 배포용 문서면 일반 문서로 저장해서 다시 올려 주세요.")},
        {QStringLiteral("hwp_no_text"),
         QStringLiteral("글자가 없는 한글 문서예요. 그림으로 된 문서는 PDF나 사진으로 올려 주세요.")},
        {QStringLiteral("doc_text_too_long"),
         QStringLiteral("한글 문서가 너무 길어요. 필요한 쪽만 따로 저장해서 올려 주세요.")},
        {QStringLiteral("pdf_too_many_pages"),
         QStringLiteral("PDF 쪽수가 너무 많아요. 필요한 쪽만 따로 저장해서 올려 주세요.")},
        {QStringLiteral("attachment_invalid"), QStringLiteral("파일을 읽지 못했어요. 파일을 확인해 주세요.")},
        {QStringLiteral("X"), QStringLiteral("잠시 후 다시 해 주세요. (오류: X)")},
        {QString(), QStringLiteral("잠시 후 다시 해 주세요.")},
        {std::nullopt, QStringLiteral("잠시 후 다시 해 주세요.")},
    };
    for (const auto &[code, expected] : cases) {
        SCOPED_TRACE(code.value_or(QStringLiteral("(absent)")).toStdString());
        EXPECT_EQ(jobFailureReason(code), expected);
    }
}

TEST(ErrorMessagesTest, LoginMessages)
{
    const QString wrong = QStringLiteral("이메일 또는 비밀번호가 맞지 않아요.");
    const QString failed = QStringLiteral("로그인하지 못했어요. 잠시 후 다시 시도해 주세요.");
    const QString cannotConnect = QStringLiteral("서버에 연결할 수 없어요. 인터넷 연결을 확인해 주세요.");
    const QList<MessageCase> cases{
        {"time-out", networkError(true), cannotConnect},
        {"HTTP client failure",
         std::make_exception_ptr(HttpTransportException(QNetworkReply::HostNotFoundError, QStringLiteral("no host"))),
         cannotConnect},
        {"bare time-out", std::make_exception_ptr(TimeoutException(QStringLiteral("late"))), cannotConnect},
        {"not an API error", std::make_exception_ptr(std::runtime_error("boom")), failed},
        {"429 with a Korean message", apiError(429, std::nullopt, QStringLiteral("10분 뒤에 다시 해 주세요.")),
         QStringLiteral("10분 뒤에 다시 해 주세요.")},
        {"upper-case too_many_attempts with an English message",
         apiError(400, QStringLiteral("TOO_MANY_ATTEMPTS"), QStringLiteral("slow down")),
         QStringLiteral("여러 번 틀려서 잠시 막혔어요. 잠시 후 다시 해 주세요.")},
        {"401 with a Korean message", apiError(401, std::nullopt, QStringLiteral("로그인 정보가 달라요.")), wrong},
        {"upper-case credentials code", apiError(400, QStringLiteral("Invalid_Email_Or_Password"), QStringLiteral("x")),
         wrong},
        {"other 4xx", apiError(403, std::nullopt, QStringLiteral("막혔어요")), failed},
        {"500 with request id", apiError(500, std::nullopt, QStringLiteral("x"), QStringLiteral("0123abcdef")),
         QStringLiteral("서버에 문제가 생겼어요. 잠시 후 다시 시도해 주세요.\n오류 번호: 0123ABCD")},
        {"500 without request id", apiError(500, std::nullopt, QStringLiteral("x")),
         QStringLiteral("서버에 문제가 생겼어요. 잠시 후 다시 시도해 주세요.")},
    };
    expectMessages(cases, loginErrorMessage);
}

TEST(ErrorMessagesTest, SignupMessages)
{
    const QString closed = QStringLiteral("지금은 가입을 받지 않아요.");
    expectMessages(
        {
            {"403", apiError(403, std::nullopt, QStringLiteral("x")), closed},
            {"404", apiError(404, std::nullopt, QStringLiteral("x")), closed},
            {"mailer not configured", apiError(503, QStringLiteral("mailer_not_configured"), QStringLiteral("x")),
             closed},
            {"time-out", networkError(true),
             QStringLiteral("인증 코드를 보내지 못했어요. 서버 응답이 늦어요. 잠시 후 다시 해 주세요.")},
        },
        signupStartErrorMessage);

    expectMessages(
        {
            {"no connection", networkError(false),
             QStringLiteral("가입하지 못했어요. 서버에 연결할 수 없어요. 인터넷 연결을 확인해 주세요.")},
            {"not an API error", std::make_exception_ptr(std::logic_error("x")),
             QStringLiteral("가입하지 못했어요. 잠시 후 다시 시도해 주세요.")},
            {"invalid code", apiError(400, QStringLiteral("invalid_code"), QStringLiteral("x")),
             QStringLiteral("인증 코드가 올바르지 않아요.")},
            {"expired code in capitals", apiError(400, QStringLiteral("VERIFICATION_CODE_EXPIRED"), QStringLiteral("x")),
             QStringLiteral("인증 코드의 사용 시간이 지났어요. 코드를 다시 받아 주세요.")},
            {"attempts exceeded", apiError(429, QStringLiteral("signup_code_attempts_exceeded"), QStringLiteral("x")),
             QStringLiteral("확인 횟수를 넘었어요. 코드를 다시 받아 주세요.")},
            {"unavailable", apiError(409, QStringLiteral("signup_unavailable"), QStringLiteral("x")),
             QStringLiteral("가입을 마치지 못했어요. 코드를 다시 받아 주세요.")},
            {"weak password", apiError(422, QStringLiteral("password_too_short"), QStringLiteral("x")),
             QStringLiteral("비밀번호는 8자 이상으로 정해 주세요.")},
            {"email taken", apiError(409, QStringLiteral("Email_Taken"), QStringLiteral("x")),
             QStringLiteral("이 이메일로 가입할 수 없어요. 다른 이메일을 확인해 주세요.")},
            {"weak password while rate limited", apiError(429, QStringLiteral("weak_password"), statusFallbackMessage(429)),
             QStringLiteral("요청이 너무 잦아요. 잠시 후 다시 해 주세요.")},
            {"unknown code falls back to the general message",
             apiError(500, QStringLiteral("boom"), QStringLiteral("x")),
             QStringLiteral("가입하지 못했어요. 서버에서 문제가 생겼어요. 잠시 후 다시 해 주세요.")},
        },
        signupVerifyErrorMessage);
}
