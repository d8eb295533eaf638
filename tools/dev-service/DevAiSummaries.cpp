/*
 * Answers a summarize request with a draft made from the note's own sentences, streamed as
 * server-sent events. summarize authenticates, counts the call, validates the body and has
 * draftFor build the text before it cuts that text into timed pieces. Every refusal is therefore a
 * plain JSON response, sent before any streaming starts. formats is the single list of accepted
 * keys, which draftFor checks against.
 */
#include "DevAiSummaries.h"

#include "core/Text.h"

#include <QRegularExpression>

namespace norvash::fake {

namespace {

FakeResponse refused(const QString &message)
{
    return FakeResponse::json(
        422, Json{{"code", "validation_error"}, {"message", message.toStdString()}, {"retryable", false}});
}

// The empty line at the end closes the event. dump escapes line breaks inside strings, so a draft
// of several lines still fits on one data line.
QByteArray event(const char *name, const Json &data)
{
    return QByteArray("event: ") + name + "\ndata: " + QByteArray::fromStdString(data.dump()) + "\n\n";
}

// A field of another type is treated like a missing one.
std::optional<QString> stringField(const Json &body, const char *key)
{
    if (!body.contains(key) || !body.at(key).is_string())
        return std::nullopt;
    return QString::fromStdString(body.at(key).get<std::string>());
}

} // namespace

DevAiSummaries::DevAiSummaries(FakeService &service, Authenticate authenticate, int delayMs)
    : m_authenticate(std::move(authenticate))
    , m_delayMs(std::max(0, delayMs))
{
    service.on("POST", QStringLiteral("/ai/summarize"), [this](const FakeRequest &r) { return summarize(r); });
}

Json DevAiSummaries::formats()
{
    return Json::array({Json{{"key", "fmt_neis"}, {"name", "나이스 기록"}, {"description", ""}},
                        Json{{"key", "fmt_incident"}, {"name", "사안 기록"}, {"description", ""}},
                        Json{{"key", "fmt_summary5"}, {"name", "5줄 요약"}, {"description", ""}}});
}

QStringList DevAiSummaries::sentencesOf(const QString &text)
{
    // A sentence ends at a line break or after ".", "!", "?" or "。".
    static const QRegularExpression end(QStringLiteral("(?<=[.!?。])\\s+|[\\r\\n]+"));
    QStringList sentences;
    for (const QString &part : text.split(end)) {
        const QString sentence = text::trim(part);
        if (!sentence.isEmpty())
            sentences.append(sentence);
    }
    return sentences;
}

std::optional<QString> DevAiSummaries::draftFor(const QString &formatKey, const QString &text)
{
    bool listed = false;
    for (const Json &format : formats())
        listed = listed || QString::fromStdString(format.at("key").get<std::string>()) == formatKey;
    if (!listed)
        return std::nullopt;
    // Only the note's own sentences: the draft is saved as the record's text,
    // and a heading line would read as one more sentence about the student
    // (an evidence item of its own once the record is extracted).
    QStringList sentences = sentencesOf(text);
    // Keeps the first five sentences and drops the rest: a note of seven loses its last two. Other
    // formats keep them all.
    if (formatKey == u"fmt_summary5" && sentences.size() > 5)
        sentences = sentences.mid(0, 5);
    return sentences.join(QLatin1Char('\n'));
}

FakeResponse DevAiSummaries::summarize(const FakeRequest &request)
{
    const auto userId = m_authenticate(request);
    if (!userId)
        return FakeResponse::json(401, Json{{"code", "unauthorized"},
                                            {"message", "로그인이 풀렸어요. 다시 로그인해 주세요."},
                                            {"retryable", false}});
    // Counted before the body is checked, so a request refused with 422 still counts, while one
    // refused with 401 does not.
    m_calls[*userId] += 1;
    const auto body = json::tryParse(request.body);
    if (!body || !body->is_object())
        return refused(QStringLiteral("입력 내용을 확인해 주세요."));
    const std::optional<QString> text = stringField(*body, "text");
    if (!text || text::trim(*text).isEmpty())
        return refused(QStringLiteral("상담 내용을 입력해 주세요."));
    // A missing key is passed on as an empty one and refused by draftFor in the same way as an
    // unknown format.
    const QString formatKey = stringField(*body, "format_key").value_or(QString());
    const std::optional<QString> draft = draftFor(formatKey, *text);
    if (!draft)
        return refused(QStringLiteral("지원하지 않는 정리 형식이에요."));

    FakeResponse response;
    response.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("text/event-stream")));
    // Lengths are in UTF-16 units, so a draft of 30 units goes out as pieces of 12, 12 and 6.
    for (qsizetype at = 0; at < draft->size();) {
        qsizetype length = std::min<qsizetype>(pieceLength, draft->size() - at);
        // Never split a surrogate pair between two pieces.
        if (at + length < draft->size() && draft->at(at + length - 1).isHighSurrogate())
            ++length;
        // The first piece goes out at once and each later one waits m_delayMs.
        response.chunks.append(FakeChunk{at == 0 ? 0 : m_delayMs,
                                         event("delta", Json{{"text", draft->mid(at, length).toStdString()}})});
        at += length;
    }
    // The closing event waits one more delay and repeats the whole draft: with three pieces and 50
    // ms, it follows 150 ms after the first.
    response.chunks.append(FakeChunk{m_delayMs, event("done", Json{{"draft", draft->toStdString()}})});
    return response;
}

} // namespace norvash::fake
