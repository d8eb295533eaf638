/*
 * Turns a recording's failure code into what the teacher is told and whether a retry is offered.
 * The three functions are independent lookups on the same code strings: a table for the message, a
 * list of final codes for the retry, and two comparisons for the service's transcription. A new
 * code therefore has to be considered in each; left out everywhere, it gets the general message
 * and stays retryable.
 */
#include "account/outbox/RecordingFailure.h"

#include <QHash>

namespace norvash {

namespace {

const QHash<QString, QString> &messages()
{
    // Built once on first use and kept until the program ends, so the returned reference and
    // iterators into it stay valid.
    static const QHash<QString, QString> table{
        {QStringLiteral("quota_exhausted"), QStringLiteral("남은 음성 정리 시간이 부족해요. 아직 사용 분수는 차감되지 않았어요.")},
        {QStringLiteral("late_quota_exhausted"),
         QStringLiteral("다른 기기에서 사용되어 잔여분이 부족해요. 파일은 기기에 보관되어 있어요.")},
        {QStringLiteral("worker_failed_refunded"), QStringLiteral("처리 실패, 사용 분수는 복구됨")},
        {QStringLiteral("stt_empty"), QStringLiteral("녹음에서 말소리를 찾지 못했어요. 다시 녹음하거나 직접 적어 주세요.")},
        {QStringLiteral("capture_interrupted"), QStringLiteral("녹음 중 앱이 종료되어 파일을 복구하지 못했어요.")},
        {QStringLiteral("capture_invalid"), QStringLiteral("녹음 파일을 확인할 수 없어요. 다시 녹음해 주세요.")},
        {QStringLiteral("session_sync_required"), QStringLiteral("상담 정보를 서버에 동기화한 뒤 다시 시도해 주세요.")},
        {QStringLiteral("upload_failed"), QStringLiteral("파일을 올리지 못했어요. 연결을 확인하고 다시 시도해 주세요.")},
        {QStringLiteral("duration_too_long"), QStringLiteral("녹음이 허용 시간을 넘었어요. 더 짧게 나누어 다시 녹음해 주세요.")},
        {QStringLiteral("upload_too_large"),
         QStringLiteral("녹음 파일이 너무 커서 올릴 수 없어요. 같은 파일은 다시 전송하지 않아요.")},
        {QStringLiteral("format_invalid"), QStringLiteral("선택한 정리 형식을 사용할 수 없어요. 최신 형식으로 다시 선택해 주세요.")},
        {QStringLiteral("recording_not_found"),
         QStringLiteral("서버에서 이 녹음을 찾지 못했어요. 기기 원본을 확인한 뒤 다시 시작해 주세요.")},
        {QStringLiteral("pipeline_request_rejected"),
         QStringLiteral("이 녹음은 현재 설정으로 처리할 수 없어요. 내용을 확인한 뒤 다시 시작해 주세요.")},
        {QStringLiteral("reformat_failed"), QStringLiteral("다른 형식으로 정리하지 못했어요. 기존 초안은 그대로 보관되어 있어요.")},
        {QStringLiteral("stt_unavailable"), QStringLiteral("음성 인식 준비가 아직 안 됐어요. 잠시 뒤 다시 시도해 주세요.")},
        {QStringLiteral("stt_failed"), QStringLiteral("녹음을 글로 바꾸지 못했어요. 다시 시도해 주세요.")},
        {QStringLiteral("server_stt_failed"), QStringLiteral("받아쓰기에 실패했어요. 다시 시도해 주세요.")},
        {QStringLiteral("server_stt_quota_exhausted"), QStringLiteral("음성 AI 정리 시간을 다 썼어요.")},
    };
    return table;
}

} // namespace

QString recordingFailureMessage(const std::optional<QString> &code)
{
    if (code) {
        const auto found = messages().constFind(*code);
        // A code missing from the table falls through to the same general sentence as no code at
        // all.
        if (found != messages().constEnd())
            return *found;
    }
    return QStringLiteral("처리를 완료하지 못했어요. 잠시 뒤 다시 시도해 주세요.");
}

bool recordingFailureCanRetry(const std::optional<QString> &code)
{
    if (!code)
        return true;
    // Lists the exceptions, so retry is the default: "upload_failed" gives true,
    // "upload_too_large" gives false. The quota codes differ: "server_stt_quota_exhausted" is
    // final, while "quota_exhausted" and "late_quota_exhausted" can be retried.
    static const QStringList final{
        QStringLiteral("duration_too_long"),        QStringLiteral("upload_too_large"),
        QStringLiteral("format_invalid"),           QStringLiteral("pipeline_request_rejected"),
        QStringLiteral("reformat_failed"),          QStringLiteral("stt_empty"),
        QStringLiteral("server_stt_quota_exhausted"),
    };
    return !final.contains(*code);
}

bool recordingFailureIsServerStt(const std::optional<QString> &code)
{
    // An empty optional equals no string, so a missing code gives false without a separate test.
    // "stt_failed" and "stt_unavailable" also give false.
    return code == QStringLiteral("server_stt_failed") || code == QStringLiteral("server_stt_quota_exhausted");
}

} // namespace norvash
