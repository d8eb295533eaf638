/*
 * Turns the bytes of a streamed answer into steps, in two stages. append() fills the buffer and
 * nextLine() cuts complete lines from it until it returns none; each line then goes to onLine(),
 * which gathers an event's name and data until a blank line dispatches it. When the bytes end,
 * takeRest() gives the unterminated last line, which has to pass through onLine() before finish()
 * dispatches what is still gathered. Invalid UTF-8 and invalid JSON throw, while an error event
 * comes back as a failed step.
 */
#include "api/SummaryEventReader.h"

#include "core/Errors.h"
#include "core/Json.h"
#include "core/Text.h"

#include <QStringDecoder>

#include <algorithm>

namespace norvash {

namespace {

QString decodeStrictly(QByteArrayView bytes)
{
    // A line is complete, so a sequence cut short is an error too; a
    // byte-order mark stays a character, as the line may come from the middle
    // of the answer.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        throw FormatException(QStringLiteral("The AI answer is not valid UTF-8"));
    return text;
}

QString trimStart(QStringView text)
{
    qsizetype start = 0;
    while (start < text.size() && text::isWhiteSpace(text[start]))
        ++start;
    return text.mid(start).toString();
}

const QString kFailedMessage = QStringLiteral("AI가 정리하지 못했어요. 잠시 후 다시 해 주세요.");
const QString kMalformedMessage = QStringLiteral("AI 정리 결과를 읽지 못했어요. 다시 해 주세요.");

} // namespace

void SummaryEventReader::append(QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return;
    // Drop what was read before growing the buffer.
    if (m_position > 0) {
        m_buffer.erase(0, std::size_t(m_position));
        // Both offsets count from the start of the buffer and shift with the erase: a position of
        // 10 and a scan mark of 25 become 0 and 15.
        m_scanned -= m_position;
        m_position = 0;
    }
    m_buffer.append(bytes.data(), std::size_t(bytes.size()));
}

bool SummaryEventReader::passByteOrderMark()
{
    static constexpr char kMark[] = "\xEF\xBB\xBF";
    const qsizetype held = qsizetype(m_buffer.size()) - m_position;
    // Compares only as many bytes as are held. A lone EF still matches, so the answer is false and
    // the caller waits; EF followed by 41 settles that there is no mark. An empty buffer counts as
    // undecided too.
    const qsizetype compared = std::min<qsizetype>(held, 3);
    const bool matches = QByteArrayView(m_buffer.data() + m_position, compared) == QByteArrayView(kMark, compared);
    if (matches && held < 3)
        return false;
    m_atStart = false;
    if (matches) {
        m_position += 3;
        m_scanned = std::max(m_scanned, m_position);
    }
    return true;
}

std::optional<QString> SummaryEventReader::nextLine()
{
    if (m_atStart && !passByteOrderMark())
        return std::nullopt;
    const char *data = m_buffer.data();
    const qsizetype size = qsizetype(m_buffer.size());
    // Set when a line ended in "\r" as the last byte held. Without this step, the "\n" of a pair
    // split over two chunks would read as a blank line and dispatch the event too early.
    if (m_skipLineFeed && m_position < size) {
        if (data[m_position] == '\n')
            ++m_position;
        m_skipLineFeed = false;
    }
    for (qsizetype i = std::max(m_scanned, m_position); i < size; ++i) {
        const char c = data[i];
        if (c != '\n' && c != '\r')
            continue;
        const QByteArrayView bytes(data + m_position, i - m_position);
        m_position = i + 1;
        if (c == '\r') {
            if (m_position < size) {
                if (data[m_position] == '\n')
                    ++m_position;
            } else {
                m_skipLineFeed = true;
            }
        }
        // The view still points into the buffer, which stays unchanged until the next append(), so
        // moving the offsets before decoding is harmless.
        m_scanned = m_position;
        return decodeStrictly(bytes);
    }
    m_scanned = size;
    return std::nullopt;
}

std::optional<QString> SummaryEventReader::takeRest()
{
    // The answer ended: a partial mark is no mark (and no valid text).
    if (m_atStart && !passByteOrderMark())
        m_atStart = false;
    if (m_position >= qsizetype(m_buffer.size()))
        return std::nullopt;
    // Decoding makes a string of its own, so the buffer can be cleared afterwards.
    const QString rest = decodeStrictly(QByteArrayView(m_buffer.data() + m_position, qsizetype(m_buffer.size()) - m_position));
    m_buffer.clear();
    m_position = 0;
    m_scanned = 0;
    return rest;
}

bool SummaryEventReader::isOverLimit() const
{
    // Bytes of lines already read do not count, and a size of exactly maxPendingSize still passes.
    return qsizetype(m_buffer.size()) - m_position > maxPendingSize || m_dataSize > maxPendingSize;
}

SummaryEventReader::Step SummaryEventReader::onLine(const QString &line)
{
    if (line.isEmpty())
        return dispatch();
    if (line.startsWith(QLatin1String("event:")))
        m_eventName = text::trim(line.mid(6));
    else if (line.startsWith(QLatin1String("data:"))) {
        m_dataLines.append(trimStart(QStringView(line).mid(5)));
        // The extra 1 stands for the line feed that joins the data lines, so "data: ab" adds 3 and
        // an empty data line still adds 1.
        m_dataSize += m_dataLines.constLast().size() + 1;
    }
    // Comments (":"), "id:" and "retry:" lines carry nothing for us.
    return {};
}

SummaryEventReader::Step SummaryEventReader::finish()
{
    return dispatch();
}

SummaryEventReader::Step SummaryEventReader::dispatch()
{
    // An event name without data waits for the data that follows.
    if (m_dataLines.isEmpty())
        return {};
    const Json payload = json::parse(m_dataLines.join(QLatin1Char('\n')));
    // The gathered event is cleared before its kind is examined, so every outcome below leaves the
    // reader ready for the next one. The name falls back to "message", which no branch handles: an
    // event without a name must be valid JSON but yields a step of kind nothing.
    const QString name = m_eventName;
    m_eventName = QStringLiteral("message");
    m_dataLines.clear();
    m_dataSize = 0;

    Step step;
    if (name == QStringLiteral("delta")) {
        if (payload.is_object()) {
            const auto text = payload.find("text");
            // A missing, non-text or empty piece is passed over rather than failing the whole
            // answer.
            if (text != payload.end() && text->is_string() && !text->get_ref<const std::string &>().empty()) {
                step.kind = Step::Kind::piece;
                step.text = json::string(*text);
            }
        }
    } else if (name == QStringLiteral("done")) {
        const auto draft = payload.is_object() ? payload.find("draft") : payload.end();
        // The draft has to be a text, though an empty one is accepted. Anything else fails the
        // step and leaves isDone() false.
        if (!payload.is_object() || draft == payload.end() || !draft->is_string()) {
            step.kind = Step::Kind::failed;
            step.code = QStringLiteral("ai_stream_malformed");
            step.text = kMalformedMessage;
        } else {
            m_done = true;
            step.kind = Step::Kind::done;
            step.text = json::string(*draft);
        }
    } else if (name == QStringLiteral("error")) {
        step.kind = Step::Kind::failed;
        step.code = QStringLiteral("ai_failed");
        // Message and code are replaced independently: a payload with only a code keeps this fixed
        // message.
        step.text = kFailedMessage;
        if (payload.is_object()) {
            if (const auto message = payload.find("message"); message != payload.end() && message->is_string())
                step.text = json::string(*message);
            if (const auto code = payload.find("code"); code != payload.end() && code->is_string())
                step.code = json::string(*code);
        }
    }
    return step;
}

} // namespace norvash
