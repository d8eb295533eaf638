/*
 * Chooses the Korean sentence a page shows for a caught error. Each entry point rethrows the
 * exception_ptr so that its catch clauses sort the error by type, then by error code and HTTP
 * status. The sign-up functions handle their own cases first and pass the others to
 * friendlyErrorMessage, while sign-in uses its own sentences throughout. Two tables translate
 * service codes, one for failed requests and one for failed jobs.
 */
#include "api/ErrorMessages.h"

#include "api/ApiException.h"
#include "core/Errors.h"
#include "platform/SecureStore.h"

#include <QHash>

#include <stdexcept>

namespace norvash {

namespace {

// Starts with a blank because it is appended directly to the action sentence.
const QString kTryLater = QStringLiteral(" 잠시 후 다시 해 주세요.");
const QString kServerTrouble = QStringLiteral("서버에서 문제가 생겼어요. 잠시 후 다시 해 주세요.");
const QString kCannotConnect = QStringLiteral("서버에 연결할 수 없어요. 인터넷 연결을 확인해 주세요.");
const QString kLoginFailed = QStringLiteral("로그인하지 못했어요. 잠시 후 다시 시도해 주세요.");
// Without the system's secret store a sign-in cannot be kept, and retrying
// does not help until one runs.
const QString kSecureStoreUnavailable =
    QStringLiteral("이 컴퓨터의 보안 저장소를 열 수 없어 로그인하지 못했어요. 키링(Secret Service)이 실행 중인지 확인해 주세요.");
const QString kErrorNumberLine = QStringLiteral("\n오류 번호: ");
const QString kSignupAction = QStringLiteral("가입하지 못했어요.");
// Counted in UTF-16 units. Longer texts of general exceptions give way to the fallback sentence.
constexpr qsizetype kMaxShownTextLength = 200;

// One complete Hangul syllable (U+AC00 to U+D7A3) is enough. The callers take this as the sign
// that a message is fit to show, so an English-only text is replaced by a prepared sentence.
bool _hangul(const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() >= 0xAC00 && c.unicode() <= 0xD7A3)
            return true;
    }
    return false;
}

// Texts for failed requests. Keys are matched exactly, including case. An entry here wins over the
// message the service sent along.
const QHash<QString, QString> &apiCodeTexts()
{
    static const QHash<QString, QString> texts{
        {QStringLiteral("ai_daily_limit"), QStringLiteral("오늘 쓸 수 있는 AI 정리 횟수를 다 썼어요. 내일 다시 해 주세요.")},
        {QStringLiteral("vision_daily_limit"),
         QStringLiteral("오늘 쓸 수 있는 사진·문서 읽기 횟수를 다 썼어요. 내일 다시 해 주세요.")},
        {QStringLiteral("ai_text_too_long"), QStringLiteral("글이 너무 길어서 AI로 정리할 수 없어요. 나눠서 정리해 주세요.")},
        {QStringLiteral("quota_exhausted"), QStringLiteral("음성 AI 정리 시간을 다 썼어요.")},
        {QStringLiteral("server_busy"), QStringLiteral("지금 요청이 많아요. 잠시 후 다시 해 주세요.")},
        {QStringLiteral("request_too_large"), QStringLiteral("보내는 내용이 너무 커요. 나눠서 보내 주세요.")},
        {QStringLiteral("too_many_attempts"), QStringLiteral("여러 번 실패해서 잠시 막혔어요. 잠시 후 다시 해 주세요.")},
        {QStringLiteral("current_password_invalid"), QStringLiteral("지금 비밀번호가 맞지 않아요.")},
        {QStringLiteral("password_unchanged"), QStringLiteral("지금과 다른 새 비밀번호를 넣어 주세요.")},
        {QStringLiteral("type_not_allowed"), QStringLiteral("올릴 수 없는 파일 형식이에요.")},
        {QStringLiteral("file_too_large"), QStringLiteral("파일이 너무 커요.")},
        {QStringLiteral("too_many_attachments"), QStringLiteral("첨부 파일이 너무 많아요.")},
        {QStringLiteral("version_conflict"), QStringLiteral("다른 기기에서 먼저 바뀌었어요. 새로 불러온 뒤 다시 해 주세요.")},
        {QStringLiteral("not_found"), QStringLiteral("찾을 수 없어요. 이미 지워졌을 수 있어요.")},
        {QStringLiteral("validation_error"), QStringLiteral("입력 내용을 확인해 주세요.")},
        {QStringLiteral("ai_failed"), QStringLiteral("AI가 응답하지 않았어요. 잠시 후 다시 해 주세요.")},
        {QStringLiteral("ai_stream_timeout"), QStringLiteral("AI 응답이 너무 늦어요. 잠시 후 다시 해 주세요.")},
        {QStringLiteral("ai_stream_broken"), QStringLiteral("중간에 연결이 끊겼어요. 인터넷 연결을 확인해 주세요.")},
        {QStringLiteral("ai_stream_incomplete"), QStringLiteral("AI 응답이 중간에 끊겼어요. 다시 해 주세요.")},
        {QStringLiteral("ai_stream_malformed"), QStringLiteral("AI 응답을 읽지 못했어요. 다시 해 주세요.")},
    };
    return texts;
}

// Texts for failed server jobs, read only by jobFailureReason; a code listed only here has no
// effect on request errors.
const QHash<QString, QString> &jobFailureTexts()
{
    static const QHash<QString, QString> texts{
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
    };
    return texts;
}

// Adds the number on a line of its own; a missing or empty request id leaves the text as it was.
QString withErrorNumber(QString text, const std::optional<QString> &requestId)
{
    if (requestId && !requestId->isEmpty())
        text += kErrorNumberLine + errorNumber(*requestId);
    return text;
}

// Takes the first of three texts: the table entry for the code, the error's own Korean message,
// then a general sentence. Below status 500 that text stands alone, so a 409 with
// "version_conflict" shows just the table sentence. A 503 with an unlisted code and no Korean
// message of its own gives the action, kServerTrouble and the error number.
QString _apiMessage(const ApiException &error, const QString &action)
{
    const QString code = error.code().value_or(QString());
    // "ai_closed" is exempt even with a 5xx status: its text appears without the action or an
    // error number, and the general sentence is the status fallback and not kServerTrouble.
    const bool serverFailure = error.statusCode() >= 500 && code != QStringLiteral("ai_closed");
    const QString fallback = statusFallbackMessage(error.statusCode());
    // A message equal to the status fallback was put there by the pipeline.
    const bool ownMessage = _hangul(error.message()) && error.message() != fallback;

    QString text;
    if (const auto entry = apiCodeTexts().constFind(code); !code.isEmpty() && entry != apiCodeTexts().constEnd())
        text = *entry;
    else if (ownMessage)
        text = error.message();
    else
        text = serverFailure ? kServerTrouble : fallback;

    if (!serverFailure)
        return text;
    return withErrorNumber(action + QLatin1Char(' ') + text, error.requestId());
}

// A missing code becomes an empty text, which matches none of the listed codes. Lower-casing lets
// "INVALID_CODE" match as well.
QString lowerCode(const ApiException &error)
{
    return error.code().value_or(QString()).toLower();
}

// Compares case-sensitively, so the value should come from lowerCode and the options be written in
// lower case.
bool oneOf(const QString &value, std::initializer_list<const char16_t *> options)
{
    for (const char16_t *option : options) {
        if (value == QStringView(option))
            return true;
    }
    return false;
}

} // namespace

QString friendlyErrorMessage(std::exception_ptr error, const QString &action)
{
    const QString fallback = action + kTryLater;
    // Rethrowing a null exception_ptr is undefined, so it must be handled before the try block.
    if (!error)
        return fallback;
    try {
        // Clauses are tried from top to bottom, so the general Exception has to stay below the
        // specific types. A clause that returns nothing ends at the fallback after the block.
        std::rethrow_exception(error);
    } catch (const ApiNetworkException &e) {
        // The network text follows the action, whereas the Korean texts returned by the clauses
        // further down replace it.
        return action + QLatin1Char(' ') + e.message();
    } catch (const ApiException &e) {
        return _apiMessage(e, action);
    } catch (const FormatException &e) {
        // Korean format and state messages are shown at any length; the limit of
        // kMaxShownTextLength applies only to the general types below.
        if (_hangul(e.message()))
            return e.message();
    } catch (const StateException &e) {
        if (_hangul(e.message()))
            return e.message();
    } catch (const ArgumentException &) {
        // A programming error: its text is not for the teacher.
    } catch (const TypeException &) {
        // Likewise.
    } catch (const Exception &e) {
        if (_hangul(e.message()) && e.message().size() <= kMaxShownTextLength)
            return e.message();
    } catch (const std::logic_error &) {
        // Index out of range and the like: programming errors.
    } catch (const std::runtime_error &e) {
        const QString text = QString::fromUtf8(e.what());
        if (_hangul(text) && text.size() <= kMaxShownTextLength)
            return text;
    } catch (...) {
    }
    return fallback;
}

QString errorNumber(const QString &requestId)
{
    // An id shorter than 8 characters is used whole; "3f9a1c2e-77b0" gives "3F9A1C2E".
    return requestId.left(8).toUpper();
}

QString jobFailureReason(const std::optional<QString> &code)
{
    if (!code || code->isEmpty())
        return QStringLiteral("잠시 후 다시 해 주세요.");
    if (const auto entry = jobFailureTexts().constFind(*code); entry != jobFailureTexts().constEnd())
        return *entry;
    // An unlisted code is quoted in the sentence, so the cause can still be told from what the
    // user sees.
    return QStringLiteral("잠시 후 다시 해 주세요. (오류: ") + *code + QStringLiteral(")");
}

QString loginErrorMessage(std::exception_ptr error)
{
    try {
        // A null error throws nothing and so ends at kLoginFailed after the block.
        if (error)
            std::rethrow_exception(error);
    } catch (const SecureStoreException &) {
        return kSecureStoreUnavailable;
    } catch (const ApiNetworkException &) {
        return kCannotConnect;
    } catch (const HttpTransportException &) {
        return kCannotConnect;
    } catch (const TimeoutException &) {
        return kCannotConnect;
    } catch (const ApiException &e) {
        const QString code = lowerCode(e);
        // Tested before the credentials, so a 401 that carries "too_many_attempts" reports the
        // block and not a wrong password.
        if (e.statusCode() == 429 || code == QStringLiteral("too_many_attempts")) {
            return _hangul(e.message()) ? e.message()
                                        : QStringLiteral("여러 번 틀려서 잠시 막혔어요. 잠시 후 다시 해 주세요.");
        }
        // A 401 counts as wrong credentials whatever its code; the listed codes give the same
        // answer under other statuses.
        if (e.statusCode() == 401
            || oneOf(code, {u"invalid_credentials", u"incorrect_credentials", u"invalid_email_or_password"}))
            return QStringLiteral("이메일 또는 비밀번호가 맞지 않아요.");
        // Only failures from 500 up get an error number; the remaining ones below share the
        // general sentence.
        if (e.statusCode() < 500)
            return kLoginFailed;
        return withErrorNumber(QStringLiteral("서버에 문제가 생겼어요. 잠시 후 다시 시도해 주세요."), e.requestId());
    } catch (...) {
    }
    return kLoginFailed;
}

QString signupStartErrorMessage(std::exception_ptr error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const ApiException &e) {
        // An error without a code compares unequal here, so it is judged by its status alone.
        if (e.statusCode() == 403 || e.statusCode() == 404 || e.code() == QStringLiteral("mailer_not_configured"))
            return QStringLiteral("지금은 가입을 받지 않아요.");
    } catch (...) {
    }
    // Reached by everything not answered above, including a null error. The pointer still holds
    // the exception, so it can be rethrown there a second time.
    return friendlyErrorMessage(error, QStringLiteral("인증 코드를 보내지 못했어요."));
}

QString signupVerifyErrorMessage(std::exception_ptr error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const SecureStoreException &) {
        return kSecureStoreUnavailable;
    } catch (const ApiNetworkException &) {
        return friendlyErrorMessage(error, kSignupAction);
    } catch (const ApiException &e) {
        const QString code = lowerCode(e);
        // The code checks come before the status test below, so a 429 with one of these codes
        // still gets the specific sentence.
        if (oneOf(code, {u"verification_code_invalid", u"invalid_verification_code", u"signup_code_invalid",
                         u"code_invalid", u"invalid_code"}))
            return QStringLiteral("인증 코드가 올바르지 않아요.");
        if (oneOf(code, {u"verification_code_expired", u"expired_verification_code", u"signup_code_expired",
                         u"code_expired", u"expired_code"}))
            return QStringLiteral("인증 코드의 사용 시간이 지났어요. 코드를 다시 받아 주세요.");
        if (code == QStringLiteral("signup_code_attempts_exceeded"))
            return QStringLiteral("확인 횟수를 넘었어요. 코드를 다시 받아 주세요.");
        if (code == QStringLiteral("signup_unavailable"))
            return QStringLiteral("가입을 마치지 못했어요. 코드를 다시 받아 주세요.");
        // Throttled requests skip the password and e-mail checks and go to friendlyErrorMessage,
        // which has a text for "too_many_attempts".
        if (e.statusCode() != 429 && code != QStringLiteral("too_many_attempts")) {
            // During sign-up "invalid_password" means that the chosen password was refused, not
            // that it failed to match an account.
            if (oneOf(code, {u"weak_password", u"password_weak", u"password_too_short", u"invalid_password",
                             u"password_policy", u"password_policy_violation"}))
                return QStringLiteral("비밀번호는 8자 이상으로 정해 주세요.");
            if (oneOf(code, {u"email_unusable", u"email_unavailable", u"email_not_allowed",
                             u"email_already_registered", u"email_exists", u"email_taken", u"invalid_email",
                             u"email_invalid"}))
                return QStringLiteral("이 이메일로 가입할 수 없어요. 다른 이메일을 확인해 주세요.");
        }
        // Codes not handled here still get their apiCodeTexts entry, such as "validation_error",
        // and server failures their error number.
        return friendlyErrorMessage(error, kSignupAction);
    } catch (...) {
    }
    // Null errors and exceptions of other types end here; their own messages are not shown, even
    // Korean ones.
    return QStringLiteral("가입하지 못했어요. 잠시 후 다시 시도해 주세요.");
}

} // namespace norvash
