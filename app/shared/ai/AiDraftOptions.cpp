/*
 * Derives the values that the draft options panel shows and returns from a transcript and from
 * suggested strings. For voices, the distinct labels are collected first, a short preview is
 * chosen so the teacher can recognise them, and the voice finally picked is turned into speaker
 * codes per segment. The functions hold no changing state, just two constants built on first use.
 */
#include "shared/ai/AiDraftOptions.h"

#include "core/Text.h"

namespace norvash {

QMap<int, QString> speakerOverridesForTeacherVoice(const SttTranscript &transcript, const QString &teacherVoice)
{
    // Keys are positions in transcript.segments(), so the result fits that transcript alone. With
    // segments U/"A", T, U/"B" and the teacher voice "A", it holds 0 as "T" and 2 as "P".
    QMap<int, QString> overrides;
    const QList<SttSegment> &segments = transcript.segments();
    for (int i = 0; i < segments.size(); ++i) {
        const SttSegment &segment = segments[i];
        if (segment.speaker != QLatin1String("U") || !segment.voice)
            continue;
        overrides.insert(i, *segment.voice == teacherVoice ? QStringLiteral("T") : QStringLiteral("P"));
    }
    return overrides;
}

QString shortUtteranceWithin(const QString &text, qsizetype maxCodePoints)
{
    static const QRegularExpression runs = text::regex(QStringLiteral("\\s+"));
    const QString single = text::trim(QString(text).replace(runs, QStringLiteral(" ")));
    // Length is measured in code points, so a character stored as a surrogate pair counts once and
    // the limit does not depend on the encoding.
    if (text::codePointCount(single) <= maxCodePoints)
        return single;
    // The first maxCodePoints - 1 code points, a surrogate pair counting once.
    qsizetype units = 0;
    // A pair advances by two units and is not split. With a limit of 3 and the text "a", a pair,
    // "b", "c", units goes to 1 and then 3, and the ellipsis follows the pair.
    for (qsizetype taken = 0; taken < maxCodePoints - 1 && units < single.size(); ++taken)
        units += single.at(units).isHighSurrogate() && units + 1 < single.size() ? 2 : 1;
    return single.left(units) + QChar(0x2026);
}

namespace aidraft {

namespace {

// Stricter than speakerOverridesForTeacherVoice: an empty label is not offered as a choice or
// previewed, though it still gets a speaker code there.
bool hasVoice(const SttSegment &segment)
{
    return segment.speaker == QLatin1String("U") && segment.voice && !segment.voice->isEmpty();
}

} // namespace

const QList<TopicChoice> &_topicChoices()
{
    static const QList<TopicChoice> choices = [] {
        QList<TopicChoice> out;
        for (const char16_t *label : {u"학업", u"교우관계", u"진로", u"정서·심리", u"생활지도", u"가정·환경",
                                      u"건강·출결", u"기타"}) {
            const QString text = QString::fromUtf16(label);
            // The key is derived from the label through CounselTopicWire, so a label changed here
            // has to be one that fromLabel knows.
            out.append({text, CounselTopicWire::wire(CounselTopicWire::fromLabel(text))});
        }
        return out;
    }();
    return choices;
}

QList<AiFormat> _fallbackFormats()
{
    return {{QStringLiteral("fmt_neis"), QStringLiteral("NEIS 누가기록"), QString()},
            {QStringLiteral("fmt_incident"), QStringLiteral("사안 경위 보고"), QString()},
            {QStringLiteral("fmt_summary5"), QStringLiteral("핵심 5줄"), QString()}};
}

QStringList _initialTopics(const QStringList &suggested)
{
    QStringList topics;
    for (const QString &key : suggested) {
        if (CounselTopicWire::tryParse(key) && !topics.contains(key))
            topics.append(key);
    }
    return topics;
}

QList<_TeacherVoiceChoice> _teacherVoiceChoices(const std::optional<SttTranscript> &transcript)
{
    QList<_TeacherVoiceChoice> choices;
    if (!transcript)
        return choices;
    for (const SttSegment &segment : transcript->segments()) {
        if (!hasVoice(segment))
            continue;
        const _TeacherVoiceChoice choice{*segment.voice};
        if (!choices.contains(choice))
            choices.append(choice);
    }
    return choices;
}

QList<_VoiceLine> _conversationPreview(const std::optional<SttTranscript> &transcript)
{
    QList<_VoiceLine> lines;
    if (!transcript)
        return lines;
    for (const SttSegment &segment : transcript->segments()) {
        const QString text = text::trim(segment.text);
        if (hasVoice(segment) && !text.isEmpty())
            lines.append({*segment.voice, text});
    }
    // The preview starts with the first four spoken lines; the full list is kept to find voices
    // that these leave out.
    QList<_VoiceLine> preview = lines.mid(0, 4);
    QStringList voices;
    for (const _VoiceLine &line : std::as_const(lines)) {
        if (!voices.contains(line.voice))
            voices.append(line.voice);
    }
    for (const QString &voice : std::as_const(voices)) {
        const bool shown = std::any_of(preview.cbegin(), preview.cend(),
                                       [&](const _VoiceLine &line) { return line.voice == voice; });
        if (shown)
            continue;
        // A voice can be missing only if there were more than four lines, so the preview is full
        // here and keeps its length. With voices A A A A B it becomes A A A B.
        preview.removeLast();
        const auto first = std::find_if(lines.cbegin(), lines.cend(),
                                        [&](const _VoiceLine &line) { return line.voice == voice; });
        // The search succeeds because the voices were collected from these same lines.
        preview.append(*first);
    }
    return preview;
}

QString _shortUtterance(const QString &text)
{
    return shortUtteranceWithin(text, 40);
}

QString _clock(qint64 milliseconds)
{
    // Parts of a second are dropped and minutes run on past an hour: 65,900 gives "1:05" and
    // 3,600,000 gives "60:00".
    const qint64 seconds = milliseconds / 1000;
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

std::optional<QString> _nextTeacherVoice(const QList<_TeacherVoiceChoice> &choices,
                                         const std::optional<QString> &current)
{
    if (choices.isEmpty())
        return current;
    // Starting at -1 makes the step below land on 0 when nothing is current or the voice is not
    // found. With three choices and the last one current, (2 + 1) % 3 also returns to 0.
    qsizetype index = -1;
    for (qsizetype i = 0; current && i < choices.size(); ++i) {
        if (choices[i].voice == *current)
            index = i;
    }
    return choices[(index + 1) % choices.size()].voice;
}

} // namespace aidraft

} // namespace norvash
