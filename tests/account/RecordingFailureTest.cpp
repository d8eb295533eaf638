/*
 * Checks the functions that turn a recording's failure code into a Korean message, into whether a
 * retry is allowed, and into whether it counts as a failure of server transcription. One table
 * drives the three together, and a missing code is checked on its own afterwards.
 */
#include "account/outbox/RecordingFailure.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

namespace norvash {
namespace {

// Expected both for a code without a message of its own and for a missing code, so an unknown
// failure still gives a readable text.
const QString kGeneral = QStringLiteral("처리를 완료하지 못했어요. 잠시 뒤 다시 시도해 주세요.");

TEST(RecordingFailureTest, MessagesRetryAndServerSpeechByCode)
{
    struct Case {
        const char *code;
        // Null stands for kGeneral. STT_EMPTY differs from stt_empty in case alone, so its row
        // expects the general text and a retry, where stt_empty expects its own text and no retry.
        const char *message;
        bool canRetry;
        bool serverStt;
    };
    const Case cases[] = {
        {"quota_exhausted", "남은 음성 정리 시간이 부족해요. 아직 사용 분수는 차감되지 않았어요.", true, false},
        {"late_quota_exhausted", "다른 기기에서 사용되어 잔여분이 부족해요. 파일은 기기에 보관되어 있어요.", true, false},
        {"worker_failed_refunded", "처리 실패, 사용 분수는 복구됨", true, false},
        {"stt_empty", "녹음에서 말소리를 찾지 못했어요. 다시 녹음하거나 직접 적어 주세요.", false, false},
        {"capture_interrupted", "녹음 중 앱이 종료되어 파일을 복구하지 못했어요.", true, false},
        {"capture_invalid", "녹음 파일을 확인할 수 없어요. 다시 녹음해 주세요.", true, false},
        {"session_sync_required", "상담 정보를 서버에 동기화한 뒤 다시 시도해 주세요.", true, false},
        {"upload_failed", "파일을 올리지 못했어요. 연결을 확인하고 다시 시도해 주세요.", true, false},
        {"duration_too_long", "녹음이 허용 시간을 넘었어요. 더 짧게 나누어 다시 녹음해 주세요.", false, false},
        {"upload_too_large", "녹음 파일이 너무 커서 올릴 수 없어요. 같은 파일은 다시 전송하지 않아요.", false, false},
        {"format_invalid", "선택한 정리 형식을 사용할 수 없어요. 최신 형식으로 다시 선택해 주세요.", false, false},
        {"recording_not_found", "서버에서 이 녹음을 찾지 못했어요. 기기 원본을 확인한 뒤 다시 시작해 주세요.", true, false},
        {"pipeline_request_rejected", "이 녹음은 현재 설정으로 처리할 수 없어요. 내용을 확인한 뒤 다시 시작해 주세요.", false,
         false},
        {"reformat_failed", "다른 형식으로 정리하지 못했어요. 기존 초안은 그대로 보관되어 있어요.", false, false},
        {"stt_unavailable", "음성 인식 준비가 아직 안 됐어요. 잠시 뒤 다시 시도해 주세요.", true, false},
        {"stt_failed", "녹음을 글로 바꾸지 못했어요. 다시 시도해 주세요.", true, false},
        {"server_stt_failed", "받아쓰기에 실패했어요. 다시 시도해 주세요.", true, true},
        {"server_stt_quota_exhausted", "음성 AI 정리 시간을 다 썼어요.", false, true},
        // Codes without a message of their own; codes are compared exactly.
        {"STT_EMPTY", nullptr, true, false},
        {"pipeline_failed", nullptr, true, false},
        {"checksum_mismatch", nullptr, true, false},
        {"", nullptr, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        // An empty code is still a present value here, a different input from the std::nullopt
        // below, although both expect the same answers.
        const std::optional<QString> code = QString::fromLatin1(c.code);
        EXPECT_EQ(recordingFailureMessage(code), c.message ? QString::fromUtf8(c.message) : kGeneral);
        EXPECT_EQ(recordingFailureCanRetry(code), c.canRetry);
        EXPECT_EQ(recordingFailureIsServerStt(code), c.serverStt);
    }
    EXPECT_EQ(recordingFailureMessage(std::nullopt), kGeneral);
    EXPECT_TRUE(recordingFailureCanRetry(std::nullopt));
    EXPECT_FALSE(recordingFailureIsServerStt(std::nullopt));
}

} // namespace
} // namespace norvash
