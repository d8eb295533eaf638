/*
 * Turns error codes, flags, states, byte counts and slot definitions into the Korean wording shown
 * to teachers. Errors and flags go through constant tables searched from the top, with a fallback
 * for anything unlisted, so an unknown value still gets a text. Slot names depend on the groups at
 * the end of the file, which are told apart by the prefix of the slot's key.
 */
#include "shared/recordslots/RecordSlotLabels.h"

#include "api/ApiException.h"
#include "core/Text.h"

#include <QLocale>

#include <cmath>

namespace norvash {

namespace {

const QString generalFailure = QStringLiteral("요청을 처리하지 못했어요. 다시 해 주세요.");

// Codes are compared as Latin-1 and must stay ASCII; messages are Korean and are decoded as UTF-8.
struct CodeMessage {
    const char *code;
    const char *message;
};

// Compared in this order; the first match wins.
constexpr CodeMessage codeMessages[] = {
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

// The most specific source wins: a listed code, then the status, then the exception's own message.
// A 409 with "over_limit" gives the length sentence, while a 409 with an unlisted code gives the
// advice to reload.
QString apiMessage(const ApiException &error)
{
    if (const std::optional<QString> &code = error.code()) {
        for (const CodeMessage &entry : codeMessages)
            if (*code == QLatin1String(entry.code))
                return QString::fromUtf8(entry.message);
    }
    if (error.statusCode() == 422)
        return QStringLiteral("입력 내용을 확인해 주세요.");
    if (error.statusCode() == 409)
        return QStringLiteral("현재 상태를 새로 불러온 뒤 다시 해 주세요.");
    return error.message();
}

struct FlagText {
    const char *flag;
    const char *label;
    const char *explanation;
};

// Some explanations end without a full stop on purpose: they are shown as
// they are, beside the flagged sentence.
constexpr FlagText flagTexts[] = {
    {"unsupported", "근거 없음", "이 문장을 뒷받침하는 확인된 기록이 없어요."},
    {"needs_review", "확인 안 함", "이 문장에 확인 안 한 기록이 쓰였어요."},
    {"evidence_gone", "근거 사라짐", "근거로 쓴 기록이 지워졌거나 아니라고 표시됐어요"},
    {"style_ending", "문체", "문장을 명사형으로 끝내 주세요."},
    {"style_symbol", "문체", "특수문자나 번호 매기기를 빼 주세요."},
    {"dup_in_class", "비슷한 문장", "같은 반 다른 학생과 문장이 비슷해요"},
    {"missing_merged_part", "빠진 영역", "빠진 영역: 확인해 주세요"},
    {"career_hope_missing", "진로 희망분야", "진로 희망분야를 넣어 주세요"},
};
// Matched as a prefix, after the exact entries: "forbidden:x" matches, "forbidden" without the
// colon does not.
constexpr FlagText forbiddenFlag{"forbidden:", "금지 표현", "학생부에 쓰면 안 되는 표현이 있는지 확인해 주세요."};
constexpr FlagText otherFlag{"", "확인 필요", "문장을 다시 확인해 주세요."};

// The returned reference stays valid because every candidate is a constant with static storage.
const FlagText &flagText(const QString &flag)
{
    for (const FlagText &entry : flagTexts)
        if (flag == QLatin1String(entry.flag))
            return entry;
    if (flag.startsWith(QLatin1String(forbiddenFlag.flag)))
        return forbiddenFlag;
    return otherFlag;
}

} // namespace

QString recordSlotErrorMessage(const std::exception_ptr &error)
{
    // Rethrowing a null pointer is undefined behaviour, so "no error" is answered before the
    // rethrow that recovers the exception's type.
    if (!error)
        return generalFailure;
    try {
        std::rethrow_exception(error);
    } catch (const ApiException &apiError) {
        return apiMessage(apiError);
    } catch (...) {
        return generalFailure;
    }
}

QString recordSlotFlagLabel(const QString &flag)
{
    return QString::fromUtf8(flagText(flag).label);
}

QString recordSlotFlagExplanation(const QString &flag)
{
    return QString::fromUtf8(flagText(flag).explanation);
}

QString recordSlotStateLabel(const QString &state)
{
    if (state == u"ai")
        return QStringLiteral("초안");
    if (state == u"edited")
        return QStringLiteral("고침");
    if (state == u"confirmed")
        return QStringLiteral("확정");
    if (state == u"not_required")
        return QStringLiteral("안 씀");
    return QStringLiteral("없음");
}

// For example, 100 bytes give about 33 characters and 101 give 34. With 1500 bytes and a limit of
// 1500 the label reads "1,500 / 1,500 Byte (약 500자)".
QString recordSlotLengthLabel(qint64 bytes, std::optional<qint64> limitBytes)
{
    // A third of an integer is never exactly a half, but llround also rounds
    // halves away from zero.
    const QString characters = QString::number(std::llround(static_cast<double>(bytes) / 3.0));
    if (!limitBytes)
        return QStringLiteral("약 %1자").arg(characters);
    const QLocale korean(QLocale::Korean);
    return QStringLiteral("%1 / %2 Byte (약 %3자)")
        .arg(korean.toString(bytes), korean.toString(*limitBytes), characters);
}

QString recordSlotShortName(const RecordSlotDefinitionDto &slot)
{
    if (RecordSlotGroup::subject().contains(slot.key)) {
        const qsizetype space = slot.displayName.indexOf(QLatin1Char(' '));
        return space < 0 ? slot.displayName : slot.displayName.left(space);
    }
    QString name = slot.displayName;
    // The order matters: " 및 특기사항" has to go before " 특기사항", or the shorter one would match first
    // and leave a stray " 및" at the end of the name.
    for (const char *wording : {"학교생활기록부 ", " 및 특기사항", " 특기사항", "(통합)"})
        name.remove(QString::fromUtf8(wording));
    return text::trim(name);
}

QString recordKindKorean(const QString &kind)
{
    static const QHash<QString, QString> labels{
        {QStringLiteral("observation"), QStringLiteral("관찰")},
        {QStringLiteral("voice_memo"), QStringLiteral("말 메모")},
        {QStringLiteral("document"), QStringLiteral("서류")},
        {QStringLiteral("counsel_student"), QStringLiteral("학생 상담")},
        {QStringLiteral("counsel_parent"), QStringLiteral("학부모 상담")},
        {QStringLiteral("parent_call"), QStringLiteral("통화")},
        {QStringLiteral("parent_chat"), QStringLiteral("대화")},
    };
    return labels.value(kind, QStringLiteral("기록"));
}

const RecordSlotGroup &RecordSlotGroup::behavior()
{
    // The three accessors rely on the order of the list in `all()`; reordering it means changing
    // these indexes too.
    return all()[0];
}

const RecordSlotGroup &RecordSlotGroup::creative()
{
    return all()[1];
}

const RecordSlotGroup &RecordSlotGroup::subject()
{
    return all()[2];
}

const QList<RecordSlotGroup> &RecordSlotGroup::all()
{
    // Built on the first call and kept, so references into it stay valid. "behavior" has no colon,
    // unlike the other prefixes, so the bare key "behavior" belongs to its group.
    static const QList<RecordSlotGroup> groups{
        {QStringLiteral("behavior"), QStringLiteral("행동특성 및 종합의견"), QStringLiteral("항목")},
        {QStringLiteral("creative:"), QStringLiteral("창의적 체험활동"), QStringLiteral("활동")},
        {QStringLiteral("subject:"), QStringLiteral("교과 세특"), QStringLiteral("과목")},
    };
    return groups;
}

} // namespace norvash
