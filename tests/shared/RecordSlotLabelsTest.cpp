// The shared wording of the school-record screens: error sentences, sentence
// flags, length labels, short names, groups and record kinds.
#include "api/ApiException.h"
#include "api/EvidenceVersionConflict.h"
#include "core/Errors.h"
#include "shared/recordslots/RecordSlotLabels.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace norvash {
namespace {

// Pins down the Korean wording that the school-record screens share, mostly through tables that
// pair an input with its exact sentence or label. For errors the tables fix an order of choice: a
// known code first, then the status, then the service's own message, with this general sentence
// for failures that did not come as an answer from the service. The other tests cover sentence
// flags, length labels, short slot names, slot groups and record kinds, including what unknown or
// empty input gives. Because whole strings are compared, a change of wording has to be made here
// as well.
const QString kGeneral = QStringLiteral("요청을 처리하지 못했어요. 다시 해 주세요.");

// Wraps a service error the way a caller would catch it. The default message is a marker: when it
// comes back from recordSlotErrorMessage, neither the code nor the status had a sentence of its
// own.
std::exception_ptr apiError(int status, std::optional<QString> code, QString message = QStringLiteral("서버 문장"))
{
    return std::make_exception_ptr(ApiException(std::move(message), status, std::move(code)));
}

TEST(RecordSlotErrorMessage, ErrorsOutsideTheServiceGiveTheGeneralSentence)
{
    // Beyond network and local exceptions this includes a thrown int, which a handler for
    // std::exception does not catch, and a null pointer, which must be tested before any rethrow
    // because std::rethrow_exception requires a non-null one.
    const std::exception_ptr cases[] = {
        std::make_exception_ptr(ApiNetworkException(QStringLiteral("GET"), QStringLiteral("/record-slots/catalog"),
                                                    nullptr, QStringLiteral("req-1"))),
        std::make_exception_ptr(Exception(QStringLiteral("local failure"))),
        std::make_exception_ptr(std::runtime_error("local")),
        std::make_exception_ptr(42),
        nullptr,
    };
    for (const std::exception_ptr &error : cases)
        EXPECT_EQ(recordSlotErrorMessage(error), kGeneral);
}

TEST(RecordSlotErrorMessage, EachCodeHasItsSentenceWhateverTheStatus)
{
    const struct {
        const char *code;
        const char *message;
    } cases[] = {
        {"needs_setup", "먼저 학교급을 골라 주세요."},
        {"rulebook_missing", "올해 기재 기준을 준비하고 있어요."},
        {"slot_not_ready", "아직 이 칸은 만들 수 없어요."},
        {"no_reviewed_evidence", "확인된 근거가 없어요. 기록을 먼저 확인해 주세요."},
        {"unsupported_sentences", "근거 없는 AI 문장을 고치거나 지워 주세요."},
        {"empty_output", "확정할 문장이 없어요."},
        {"over_limit", "글자 수가 한도를 넘었어요. 문장을 줄여 주세요."},
        {"career_hope_missing", "진로 희망분야를 넣어 주세요."},
        {"not_required", "이 학생은 쓰지 않는 과목이에요."},
        {"free_semester_required", "자유학기 과목은 모든 학생에게 써 주세요."},
        {"checklist_required", "확인 항목을 모두 체크해 주세요."},
        {"output_not_ready", "초안을 다 만든 뒤 다시 해 주세요."},
        {"output_confirmed", "확정을 먼저 풀어 주세요."},
        {"active_assessment_plan_missing",
         "이 과목·학기에 확정한 평가 계획이 없어요. 평가 계획을 올리고 확정해 주세요."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        // 409 and 422 have sentences of their own, so running each code through them shows that
        // the code is looked at before the status.
        for (int status : {400, 409, 422, 500})
            EXPECT_EQ(recordSlotErrorMessage(apiError(status, QString::fromUtf8(c.code))), QString::fromUtf8(c.message));
    }
}

TEST(RecordSlotErrorMessage, WithoutAKnownCodeTheStatusThenTheOwnMessageDecides)
{
    // Covers what is left when no code matches. An unknown code with 409 or 422 falls to the
    // sentence for that status, while 500 with "boom" and 404 without a code fall through to the
    // service's message.
    const struct {
        int status;
        std::optional<QString> code;
        const char *expected;
    } cases[] = {
        {409, QStringLiteral("stale_version"), "현재 상태를 새로 불러온 뒤 다시 해 주세요."},
        {409, std::nullopt, "현재 상태를 새로 불러온 뒤 다시 해 주세요."},
        {422, QStringLiteral("invalid_slot"), "입력 내용을 확인해 주세요."},
        {422, std::nullopt, "입력 내용을 확인해 주세요."},
        {500, QStringLiteral("boom"), "서버 문장"},
        // Codes compare exactly.
        {500, QStringLiteral("Needs_Setup"), "서버 문장"},
        {404, std::nullopt, "서버 문장"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(recordSlotErrorMessage(apiError(c.status, c.code)), QString::fromUtf8(c.expected));
    }
}

TEST(RecordSlotErrorMessage, KindsOfApiExceptionCountAsOne)
{
    // The conflict carries an evidence item and is given no code or status here, yet it must read
    // like any 409.
    EvidenceItemDto current;
    current.id = QStringLiteral("ev-1");
    EXPECT_EQ(recordSlotErrorMessage(std::make_exception_ptr(EvidenceVersionConflict(current))),
              QStringLiteral("현재 상태를 새로 불러온 뒤 다시 해 주세요."));
    // The code wins over the exception's own message, as it does for a plain service error.
    EXPECT_EQ(recordSlotErrorMessage(std::make_exception_ptr(OutputConflictException(
                  QStringLiteral("막혔어요"), QStringLiteral("output_confirmed"), std::nullopt, std::nullopt, {}))),
              QStringLiteral("확정을 먼저 풀어 주세요."));
    // Neither the code "bad" nor status 400 has a sentence, so the message given to the exception
    // is shown.
    EXPECT_EQ(recordSlotErrorMessage(std::make_exception_ptr(
                  OutputRequestException(QStringLiteral("잘못된 요청"), 400, QStringLiteral("bad")))),
              QStringLiteral("잘못된 요청"));
    // The code is not a known one, so status 422 decides and the exception's own message is not
    // used.
    EXPECT_EQ(recordSlotErrorMessage(std::make_exception_ptr(
                  M4RequestException(QStringLiteral("거절"), 422, QStringLiteral("upload_too_large")))),
              QStringLiteral("입력 내용을 확인해 주세요."));
}

TEST(RecordSlotFlags, LabelsAndExplanations)
{
    // Forbidden flags are matched by the prefix up to and including the colon: "forbidden:" with
    // nothing after it still counts, but "forbidden" without the colon is unknown. Case matters
    // too, so "Unsupported" gets the fallback label and explanation.
    const struct {
        const char *flag;
        const char *label;
        const char *explanation;
    } cases[] = {
        {"unsupported", "근거 없음", "이 문장을 뒷받침하는 확인된 기록이 없어요."},
        {"needs_review", "확인 안 함", "이 문장에 확인 안 한 기록이 쓰였어요."},
        {"evidence_gone", "근거 사라짐", "근거로 쓴 기록이 지워졌거나 아니라고 표시됐어요"},
        {"style_ending", "문체", "문장을 명사형으로 끝내 주세요."},
        {"style_symbol", "문체", "특수문자나 번호 매기기를 빼 주세요."},
        {"dup_in_class", "비슷한 문장", "같은 반 다른 학생과 문장이 비슷해요"},
        {"missing_merged_part", "빠진 영역", "빠진 영역: 확인해 주세요"},
        {"career_hope_missing", "진로 희망분야", "진로 희망분야를 넣어 주세요"},
        {"forbidden:x", "금지 표현", "학생부에 쓰면 안 되는 표현이 있는지 확인해 주세요."},
        {"forbidden:", "금지 표현", "학생부에 쓰면 안 되는 표현이 있는지 확인해 주세요."},
        {"forbidden", "확인 필요", "문장을 다시 확인해 주세요."},
        {"Unsupported", "확인 필요", "문장을 다시 확인해 주세요."},
        {"", "확인 필요", "문장을 다시 확인해 주세요."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.flag);
        EXPECT_EQ(recordSlotFlagLabel(QString::fromUtf8(c.flag)), QString::fromUtf8(c.label));
        EXPECT_EQ(recordSlotFlagExplanation(QString::fromUtf8(c.flag)), QString::fromUtf8(c.explanation));
    }
    // The flag's sentence and the error code's sentence differ by the full stop.
    EXPECT_NE(recordSlotFlagExplanation(QStringLiteral("career_hope_missing")),
              recordSlotErrorMessage(apiError(422, QStringLiteral("career_hope_missing"))));
}

TEST(RecordSlotLengthLabel, RoundsThirdsAndGroupsOnlyTheBytes)
{
    // The character estimate is the bytes divided by three and rounded to the nearest whole: 4
    // gives 1.33 and so 1, 5 gives 1.67 and so 2. Thousands separators go into the byte figures
    // alone, so 3003 bytes read "3,003" while the estimate stays "1001".
    const struct {
        qint64 bytes;
        std::optional<qint64> limit;
        const char *expected;
    } cases[] = {
        {0, std::nullopt, "약 0자"},
        {4, std::nullopt, "약 1자"},
        {5, std::nullopt, "약 2자"},
        {1500, 1500, "1,500 / 1,500 Byte (약 500자)"},
        {3003, 1500, "3,003 / 1,500 Byte (약 1001자)"},
        {999, 1000, "999 / 1,000 Byte (약 333자)"},
        {4500000, std::nullopt, "약 1500000자"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(recordSlotLengthLabel(c.bytes, c.limit), QString::fromUtf8(c.expected));
    }
}

TEST(RecordSlotShortName, SubjectsKeepTheirFirstWordOthersLoseTheRecordWording)
{
    // The key picks the rule. A subject keeps the text before the first space. Other slots lose
    // the leading "학교생활기록부", a bracketed "(통합)" and a closing "특기사항" along with the "및" before it,
    // and are trimmed. The "및" in "행동특성 및 종합의견" stays, because no "특기사항" follows it.
    const struct {
        const char *key;
        const char *name;
        const char *expected;
    } cases[] = {
        {"subject:kor", "국어", "국어"},
        {"subject:kor", "국어 세부능력 및 특기사항", "국어"},
        {"subject:sci", "통합과학 (통합) 세특", "통합과학"},
        {"behavior", "학교생활기록부 행동특성 및 종합의견", "행동특성 및 종합의견"},
        {"creative:autonomy", "자율·자치활동 특기사항", "자율·자치활동"},
        {"creative:club", "학교생활기록부 동아리활동 및 특기사항", "동아리활동"},
        {"creative:career", "  진로활동(통합) 특기사항 ", "진로활동"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Just the key and the display name are filled in, so the short name has to come from
        // these two.
        RecordSlotDefinitionDto slot;
        slot.key = QString::fromUtf8(c.key);
        slot.displayName = QString::fromUtf8(c.name);
        EXPECT_EQ(recordSlotShortName(slot), QString::fromUtf8(c.expected));
    }
}

TEST(RecordSlotGroups, ThreeGroupsInOrderByPrefix)
{
    const QList<RecordSlotGroup> &groups = RecordSlotGroup::all();
    // Fatal on purpose, since the checks below index the list and would read past its end if a
    // group were missing.
    ASSERT_EQ(groups.size(), 3);
    EXPECT_EQ(groups[0].label, QStringLiteral("행동특성 및 종합의견"));
    EXPECT_EQ(groups[0].memberLabel, QStringLiteral("항목"));
    EXPECT_EQ(groups[1].label, QStringLiteral("창의적 체험활동"));
    EXPECT_EQ(groups[1].memberLabel, QStringLiteral("활동"));
    EXPECT_EQ(groups[2].label, QStringLiteral("교과 세특"));
    EXPECT_EQ(groups[2].memberLabel, QStringLiteral("과목"));
    EXPECT_TRUE(RecordSlotGroup::behavior().contains(QStringLiteral("behavior")));
    EXPECT_TRUE(RecordSlotGroup::creative().contains(QStringLiteral("creative:club")));
    // The behaviour group matches its bare key, but the creative group needs the colon, so
    // "creative" alone does not belong to it.
    EXPECT_FALSE(RecordSlotGroup::creative().contains(QStringLiteral("creative")));
    // The part after the colon is free: a Korean subject name matches as well as a short code
    // would.
    EXPECT_TRUE(RecordSlotGroup::subject().contains(QStringLiteral("subject:국어")));
}

TEST(RecordKindKorean, WireNamesAndEverythingElse)
{
    // "counsel_unknown" begins like two known kinds, which shows that the whole name has to match.
    // It and the empty name get the general word "기록".
    const struct {
        const char *kind;
        const char *label;
    } cases[] = {
        {"observation", "관찰"},         {"voice_memo", "말 메모"},  {"document", "서류"},
        {"counsel_student", "학생 상담"}, {"counsel_parent", "학부모 상담"}, {"parent_call", "통화"},
        {"parent_chat", "대화"},         {"counsel_unknown", "기록"}, {"", "기록"},
    };
    // The kind is added to the failure message, so a failing row can be told apart without a trace
    // scope.
    for (const auto &c : cases)
        EXPECT_EQ(recordKindKorean(QString::fromUtf8(c.kind)), QString::fromUtf8(c.label)) << c.kind;
}

} // namespace
} // namespace norvash
