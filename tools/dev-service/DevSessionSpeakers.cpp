/*
 * Answers the status and speaker-choice calls for sessions, reading the session and its record
 * afresh from the synchronised rows on each request. What it keeps itself, per user and session,
 * is the list of segments read from the transcript and whether the speakers were confirmed. A
 * request first has its session classified, then call() fetches the kept segments or reads them
 * again, and statusBody() renders them. A confirmation changes the kept segments and the
 * synchronised transcript together; the two must hold the same text, or the next request would
 * take the transcript for a new one.
 */
#include "DevSessionSpeakers.h"

#include "core/Text.h"

#include <QSet>

namespace norvash::fake {

namespace {

FakeResponse failure(int status, const char *code, const QString &message)
{
    return FakeResponse::json(status, Json{{"code", code}, {"message", message.toStdString()}, {"retryable", false}});
}

// An absent, null or non-string column comes back as an empty string, so callers need only one
// isEmpty() test.
QString textColumn(const Json &row, const char *name)
{
    const auto it = row.find(name);
    return it != row.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// A row that carries "deleted_at" with a null value is still live; only a non-null value marks it
// deleted.
bool isDeleted(const Json &row)
{
    const auto it = row.find("deleted_at");
    return it != row.end() && !it->is_null();
}

// Every value other than "T" and "P", the default "U" included, gets the last label.
QString labelOf(const QString &speaker)
{
    if (speaker == QLatin1String("T"))
        return QStringLiteral("선생님");
    if (speaker == QLatin1String("P"))
        return QStringLiteral("상대");
    return QStringLiteral("불확실");
}

} // namespace

// Both routes capture this object, so it must stay in place for as long as the service can call
// them.
DevSessionSpeakers::DevSessionSpeakers(FakeService &service, DevSyncState &sync, Authenticate authenticate)
    : m_sync(sync)
    , m_authenticate(std::move(authenticate))
{
    service.on("GET", QStringLiteral("/sessions/{id}/status"), [this](const FakeRequest &r) { return status(r); });
    service.on("POST", QStringLiteral("/sessions/{id}/speakers"), [this](const FakeRequest &r) { return confirm(r); });
}

// Starts from Kind::missing and raises the kind as rows are found, so an early return carries the
// right answer. An absent session and a deleted one look the same to callers.
DevSessionSpeakers::Session DevSessionSpeakers::session(const QString &userId, const QString &sessionId) const
{
    Session out;
    const std::optional<Json> row = m_sync.serviceRow(userId, QStringLiteral("sessions"), sessionId);
    if (!row || isDeleted(*row))
        return out;
    // The session exists from here on. Without a record id, without a record row, or with another
    // capture source it stays notImported.
    out.kind = Kind::notImported;
    out.status = textColumn(*row, "status");
    out.transcriptText = textColumn(*row, "transcript_text");
    const QString recordId = textColumn(*row, "record_id");
    if (recordId.isEmpty())
        return out;
    const std::optional<Json> record = m_sync.serviceRow(userId, QStringLiteral("records"), recordId);
    const QString source = record ? textColumn(*record, "capture_source") : QString();
    if (source == QLatin1String("file_import") || source == QLatin1String("share_import"))
        out.kind = Kind::imported;
    return out;
}

// The index is the line number with blank lines counted, while the voice follows the number of
// segments so far. "A", a blank line and "B" give index 0 with "voice-1" and index 2 with
// "voice-2".
QList<DevSessionSpeakers::Segment> DevSessionSpeakers::segmentsOf(const QString &transcriptText)
{
    // Takes off a "--:--" time mark at the start of a line. A line holding nothing else becomes
    // blank and so leaves a gap.
    static const QRegularExpression marker = text::regex(QStringLiteral("^--:--\\s*"));
    QList<Segment> segments;
    const QStringList lines = transcriptText.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        const QString text = text::trim(QString(lines[i]).remove(marker));
        if (text.isEmpty())
            continue;
        segments.append({i, text, segments.size() % 2 == 0 ? QStringLiteral("voice-1") : QStringLiteral("voice-2")});
    }
    return segments;
}

// The returned reference points into m_calls, so use it before anything else is inserted there.
DevSessionSpeakers::Call &DevSessionSpeakers::call(const QString &userId, const QString &sessionId,
                                                   const QString &transcriptText)
{
    Call &call = m_calls[userId][sessionId];
    // A new entry has an empty source, so a non-empty transcript is read on first use. A
    // transcript changed elsewhere also differs, and the whole entry is replaced, which drops the
    // labels and the confirmation.
    if (call.source != transcriptText) {
        call = Call{transcriptText, segmentsOf(transcriptText), false};
    }
    return call;
}

// A null call means there is no transcript yet: the recording shows as "uploaded", the segments
// are empty and both speaker flags are false.
Json DevSessionSpeakers::statusBody(const QString &sessionStatus, const Call *call)
{
    Json segments = Json::array();
    if (call) {
        for (const Segment &segment : call->segments)
            segments.push_back(Json{{"index", segment.index},
                                    {"text", segment.text.toStdString()},
                                    {"speaker", segment.speaker.toStdString()},
                                    {"voice", segment.voice.toStdString()},
                                    {"start_ms", nullptr},
                                    {"end_ms", nullptr}});
    }
    return Json{{"session_status", (sessionStatus.isEmpty() ? QStringLiteral("processing") : sessionStatus).toStdString()},
                {"recording", Json{{"status", call ? "transcribed" : "uploaded"}}},
                {"jobs", Json::array()},
                {"transcript_segments", std::move(segments)},
                {"speaker_pick_available", call != nullptr},
                {"speakers_confirmed", call && call->confirmed}};
}

std::optional<FakeResponse> DevSessionSpeakers::importedCallStatus(const FakeRequest &request)
{
    const std::optional<QString> userId = m_authenticate(request);
    if (!userId)
        return std::nullopt;
    const QString sessionId = request.params.value(QStringLiteral("id"));
    const Session found = session(*userId, sessionId);
    // A transcript of white space alone counts as unfinished.
    if (found.kind != Kind::imported || text::trim(found.transcriptText).isEmpty())
        return std::nullopt;
    return FakeResponse::json(200, statusBody(found.status, &call(*userId, sessionId, found.transcriptText)));
}

void DevSessionSpeakers::addToRecordingStatus(const FakeRequest &request, Json &status)
{
    const std::optional<QString> userId = m_authenticate(request);
    if (!userId || !status.is_object())
        return;
    const QString sessionId = request.params.value(QStringLiteral("id"));
    const Session found = session(*userId, sessionId);
    if (found.kind != Kind::imported)
        return;
    QString transcriptText = found.transcriptText;
    // Once the session has a transcript, the recording's own status no longer matters here.
    if (text::trim(transcriptText).isEmpty()) {
        const auto recording = status.find("recording");
        const bool transcribed = recording != status.end() && recording->is_object()
            && textColumn(*recording, "status") == QLatin1String("transcribed");
        if (!transcribed)
            return;
        transcriptText = QStringLiteral("여보세요, 담임 교사입니다.\n"
                                        "네, 선생님 안녕하세요.\n"
                                        "요즘 학교생활은 어떤지 여쭤보려고 전화드렸어요.\n"
                                        "집에서는 잘 지내고 있어요.");
        // Stored before the segments are read, so the next request finds this same text on the
        // session and call() keeps its entry.
        m_sync.writeServiceRow(*userId, QStringLiteral("sessions"), sessionId,
                               Json{{"transcript_text", transcriptText.toStdString()}});
    }
    // Takes over three keys only. The session status, recording and jobs in this body are
    // placeholders that must not replace what the recording service reported.
    const Json extra = statusBody(found.status, &call(*userId, sessionId, transcriptText));
    for (const char *key : {"transcript_segments", "speaker_pick_available", "speakers_confirmed"})
        status[key] = extra[key];
}

FakeResponse DevSessionSpeakers::status(const FakeRequest &request)
{
    // Has to come first: importedCallStatus() also answers none for a signed-out request, and the
    // user id is dereferenced below.
    if (!m_authenticate(request))
        return failure(401, "unauthorized", QStringLiteral("로그인이 필요해요."));
    if (std::optional<FakeResponse> answer = importedCallStatus(request))
        return *answer;
    const std::optional<QString> userId = m_authenticate(request);
    const Session found = session(*userId, request.params.value(QStringLiteral("id")));
    if (found.kind == Kind::missing)
        return failure(404, "session_not_found", QStringLiteral("찾을 수 없어요."));
    // Without the recording service nothing moves on: still processing.
    return FakeResponse::json(200, statusBody(found.status, nullptr));
}

// The whole list is checked before any segment is touched, so a refused request leaves the earlier
// labels as they were.
FakeResponse DevSessionSpeakers::confirm(const FakeRequest &request)
{
    const std::optional<QString> userId = m_authenticate(request);
    if (!userId)
        return failure(401, "unauthorized", QStringLiteral("로그인이 필요해요."));
    const QString sessionId = request.params.value(QStringLiteral("id"));
    const Session found = session(*userId, sessionId);
    if (found.kind == Kind::missing)
        return failure(404, "session_not_found", QStringLiteral("찾을 수 없어요."));
    if (found.kind == Kind::notImported)
        return failure(422, "speakers_not_applicable", QStringLiteral("이 녹음에서는 목소리를 고를 수 없어요."));
    if (text::trim(found.transcriptText).isEmpty())
        return failure(409, "transcript_not_ready", QStringLiteral("받아쓰기가 아직 끝나지 않았어요."));
    Call &current = call(*userId, sessionId, found.transcriptText);

    // A list of {"index", "speaker"}: each index once, inside the transcript,
    // and "T" or "P".
    const auto invalid = [] {
        return failure(422, "invalid_speaker_overrides", QStringLiteral("목소리 정보를 확인하지 못했어요."));
    };
    const std::optional<Json> body = json::tryParse(request.body);
    if (!body || !body->is_object())
        return invalid();
    const auto list = body->find("speaker_overrides");
    if (list == body->end() || !list->is_array())
        return invalid();
    QHash<int, QString> overrides;
    QSet<int> indexes;
    for (const Segment &segment : std::as_const(current.segments))
        indexes.insert(segment.index);
    // The line number of the last segment, not the count of segments: 2 for "A", a blank line and
    // "B". With no segments it is -1 and every index is refused.
    const int lastIndex = current.segments.isEmpty() ? -1 : current.segments.last().index;
    for (const Json &item : *list) {
        if (!item.is_object())
            return invalid();
        const auto index = item.find("index");
        const auto speaker = item.find("speaker");
        if (index == item.end() || !index->is_number_integer() || speaker == item.end() || !speaker->is_string())
            return invalid();
        // Read as 64 bits and range-checked before the cast to int; otherwise 4294967296 would be
        // cut down to 0 and pass as the first line.
        const qint64 at = index->get<qint64>();
        const QString label = QString::fromStdString(speaker->get<std::string>());
        if (at < 0 || at > lastIndex || overrides.contains(int(at))
            || (label != QLatin1String("T") && label != QLatin1String("P")))
            return invalid();
        overrides.insert(int(at), label);
    }

    QStringList lines;
    for (Segment &segment : current.segments) {
        // Each confirmation replaces all labels: a segment the list leaves out goes back to "U",
        // even if it was labelled before.
        segment.speaker = overrides.value(segment.index, QStringLiteral("U"));
        // Built from the segment's own text, not from the stored transcript, so confirming again
        // does not put a second label in front of the first.
        lines.append(labelOf(segment.speaker) + QStringLiteral(": ") + segment.text);
    }
    current.confirmed = true;
    const QString transcriptText = lines.join(QLatin1Char('\n'));
    // The rewritten text is this service's own: the segments stay as read.
    current.source = transcriptText;
    // Must be the very string kept in current.source. If they differed, the next request would
    // read the labels as spoken words and clear the confirmation.
    m_sync.writeServiceRow(*userId, QStringLiteral("sessions"), sessionId,
                           Json{{"transcript_text", transcriptText.toStdString()}});
    return FakeResponse::json(200, Json{{"session_id", sessionId.toStdString()},
                                        {"speakers_confirmed", true},
                                        {"transcript_text", transcriptText.toStdString()}});
}

} // namespace norvash::fake
