/*
 * Turns a session's status segments into the choices and messages of the voice picker, keeping no
 * state of its own. transcriptForSessionSpeakerPick() builds a transcript whose positions equal
 * the service's segment indexes, and _voiceChoices() reduces such a transcript to its distinct
 * voices with sample sentences. The positions matter because a choice goes back to the service as
 * labels per segment. The remaining functions decide whether a record qualifies and word a failed
 * confirmation.
 */
#include "shared/speakers/SessionSpeakerPick.h"

#include "api/ApiException.h"
#include "core/Text.h"
#include "shared/ai/AiDraftOptions.h"

#include <algorithm>

namespace norvash {

SttTranscript transcriptForSessionSpeakerPick(const QList<PipelineTranscriptSegment> &segments)
{
    // A position is the service's segment index; an index that is negative
    // or far beyond the segments received is left out.
    qsizetype count = 0;
    // The first pass finds the largest usable index, which fixes the size: indexes 0 and 2 give
    // three slots, and slot 1 stays blank. Without a usable segment the transcript is empty.
    for (const PipelineTranscriptSegment &segment : segments) {
        if (isUsableSegmentIndex(segment.index, segments.size()))
            count = std::max<qsizetype>(count, qsizetype(segment.index) + 1);
    }
    QList<SttSegment> dense(count);
    for (SttSegment &segment : dense)
        segment.speaker = QStringLiteral("U");
    // Applies the same test as the first pass, which keeps each write inside the list. When two
    // segments carry one index, the later one wins.
    for (const PipelineTranscriptSegment &segment : segments) {
        if (!isUsableSegmentIndex(segment.index, segments.size()))
            continue;
        SttSegment &slot = dense[segment.index];
        slot.text = segment.text;
        slot.voice = segment.voice;
    }
    return SttTranscript(QStringLiteral("clova"), QString(), true, dense);
}

bool canLoadSessionSpeakers(const QString &captureSource, RecordKind kind, const std::optional<QString> &sessionId,
                            const std::optional<QString> &pipeline)
{
    // An empty optional compares unequal to a string, so a record without a known pipeline is
    // turned down.
    return sessionId && !sessionId->isEmpty() && pipeline == QLatin1String("transcribe_only")
        && (captureSource == QLatin1String("file_import") || captureSource == QLatin1String("share_import"))
        && (kind == RecordKind::parentCall || kind == RecordKind::counselStudent);
}

namespace speakerpick {

QList<_SessionVoiceChoice> _voiceChoices(const SttTranscript &transcript)
{
    QList<_SessionVoiceChoice> choices;
    for (const SttSegment &segment : transcript.segments()) {
        const QString text = text::trim(segment.text);
        // Slots that merely fill an index gap have no voice and drop out here.
        if (!segment.voice || segment.voice->isEmpty() || text.isEmpty())
            continue;
        auto choice = std::find_if(choices.begin(), choices.end(),
                                   [&](const _SessionVoiceChoice &c) { return c.voice == *segment.voice; });
        if (choice == choices.end()) {
            choices.append({*segment.voice, {text}});
            continue;
        }
        // The first sample came with the append above. Voices A, B, A, A give A with two samples
        // and B with one.
        if (choice->samples.size() < 2)
            choice->samples.append(text);
    }
    return choices;
}

QString _shortUtterance(const QString &text)
{
    return shortUtteranceWithin(text, 70);
}

QString _errorMessage(const std::exception_ptr &error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const ApiException &failure) {
        const std::optional<QString> &code = failure.code();
        // The service's code is looked at before the status, since it tells more exactly what went
        // wrong.
        if (code == QLatin1String("speakers_not_applicable"))
            return QStringLiteral("이 통화에서는 목소리를 고를 수 없어요.");
        if (code == QLatin1String("transcript_not_ready"))
            return QStringLiteral("받아쓰기가 아직 끝나지 않았어요. 잠시 뒤 다시 시도해 주세요.");
        if (code == QLatin1String("invalid_speaker_overrides"))
            return QStringLiteral("목소리 정보를 확인하지 못했어요. 다시 시도해 주세요.");
        switch (failure.statusCode()) {
        case 401:
            return QStringLiteral("로그인이 풀렸어요. 다시 로그인해 주세요.");
        case 403:
            return QStringLiteral("이 기능을 쓸 수 없어요.");
        case 404:
            return QStringLiteral("찾을 수 없어요. 이미 지워졌을 수 있어요.");
        case 409:
            return QStringLiteral("다른 곳에서 먼저 바뀌었어요. 새로 불러온 뒤 다시 해 주세요.");
        case 413:
            return QStringLiteral("보내는 내용이 너무 커요.");
        case 422:
            return QStringLiteral("입력 내용을 확인해 주세요.");
        case 429:
            return QStringLiteral("요청이 너무 잦아요. 잠시 후 다시 해 주세요.");
        default:
            break;
        }
        // For statuses not named above: 400 gets the request message, 503 the server message.
        return failure.statusCode() < 500 ? QStringLiteral("요청을 처리하지 못했어요.")
                                           : QStringLiteral("서버에서 문제가 생겼어요. 잠시 후 다시 해 주세요.");
    } catch (...) {
    }
    // Reached for a null error, which throws nothing, and for whatever is not an ApiException.
    return QStringLiteral("목소리를 저장하지 못했어요. 연결을 확인해 주세요.");
}

} // namespace speakerpick

} // namespace norvash
