/*
 * Plays the server side of the recording calls from memory, so that a client can go from upload to
 * finished draft without a real service. Each call first passes the scripted answers, which can
 * end it before recordings change; its handler then checks the stored state in a fixed order and
 * refuses or updates it. A recording gets a slot, then an object, then an announcement or a relay
 * hand-over, and the status poll derives its answer from that state, from queued bodies and from
 * poll counts. Hooks run synchronously inside the handlers, so their effects are in place before
 * the answer is returned.
 */
#include "fakeservice/FakeRecordingService.h"
#include "fakeservice/FakeObjectStorage.h"

#include <QUuid>

namespace norvash::fake {

namespace {

// Status 0 stands for a closed connection and is no HTTP status; the code is ignored then. Any
// other number becomes a JSON answer, even a success such as 200.
FakeResponse refusal(int status, const QString &code)
{
    if (status == 0) {
        FakeResponse dropped;
        dropped.dropConnection = true;
        return dropped;
    }
    return FakeResponse::json(status, Json{{"code", code.toStdString()}, {"message", "refused by the fake service"}});
}

// Reads a member leniently: a missing key and a value that is not a string both give a null
// string. Callers can therefore refuse either with one isEmpty() test, as create does for "sha256"
// and reformat for "format_key".
QString text(const Json &object, const char *key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

} // namespace

FakeRecordingService::FakeRecordingService(FakeService &service)
    : m_service(service)
{
    installRoutes();
}

// The switch has no default, so a compiler can warn when a new Call has no name here. The "?" is
// reached just for a value outside the enumerators.
QString FakeRecordingService::callName(Call call)
{
    switch (call) {
    case Call::create:
        return QStringLiteral("create");
    case Call::put:
        return QStringLiteral("put");
    case Call::announce:
        return QStringLiteral("announce");
    case Call::relayReady:
        return QStringLiteral("relay-ready");
    case Call::cancel:
        return QStringLiteral("cancel");
    case Call::status:
        return QStringLiteral("status");
    case Call::retry:
        return QStringLiteral("retry");
    case Call::reformat:
        return QStringLiteral("reformat");
    case Call::options:
        return QStringLiteral("options");
    }
    return QStringLiteral("?");
}

// The handlers capture this object and nothing here takes them off the service again, so it must
// stay alive for as long as the service may dispatch to them. The names in braces are the keys the
// handlers look up in request.params; change a pattern and its handler together.
void FakeRecordingService::installRoutes()
{
    m_service.on("POST", QStringLiteral("/sessions/{id}/recording"), [this](const FakeRequest &r) { return create(r); });
    m_service.on("PUT", QStringLiteral("/fake-storage/{token}"), [this](const FakeRequest &r) { return put(r); });
    m_service.on("POST", QStringLiteral("/recordings/{id}/uploaded"), [this](const FakeRequest &r) { return announce(r); });
    m_service.on("POST", QStringLiteral("/recordings/{id}/relay-ready"), [this](const FakeRequest &r) { return relayReady(r); });
    m_service.on("POST", QStringLiteral("/recordings/{id}/cancel"), [this](const FakeRequest &r) { return cancel(r); });
    m_service.on("GET", QStringLiteral("/sessions/{id}/status"), [this](const FakeRequest &r) { return status(r); });
    m_service.on("POST", QStringLiteral("/recordings/{id}/transcribe/retry"), [this](const FakeRequest &r) { return retry(r); });
    m_service.on("POST", QStringLiteral("/sessions/{id}/reformat"), [this](const FakeRequest &r) { return reformat(r); });
    m_service.on("POST", QStringLiteral("/sessions/{id}/options"), [this](const FakeRequest &r) { return options(r); });
}

// The known sessions, the settings, the hooks and both id counters stay. Since the counters go on,
// an id is not handed out twice: if "rec-1" was created before the reset, the next recording is
// "rec-2".
void FakeRecordingService::reset()
{
    m_scripts.clear();
    m_calls.clear();
    m_recordings.clear();
    m_accepted.clear();
    m_statuses.clear();
    m_statusPolls.clear();
    m_lastSessionStatus.clear();
    m_reformats.clear();
    m_options.clear();
}

// Scripts are searched in the order they were added and the first match wins. One with nth 0
// therefore hides every later script for the same call.
void FakeRecordingService::scriptAnswer(Call call, int nth, int status, const QString &code)
{
    m_scripts.append(Script{call, nth, status, code});
}

std::optional<FakeResponse> FakeRecordingService::scripted(Call call)
{
    // Counted whether or not a script matches, and from the last reset, not from the moment a
    // script was added. After one create call, a new script with nth 1 no longer matches, while
    // nth 2 hits the next call.
    const int count = ++m_calls[int(call)];
    for (const Script &script : std::as_const(m_scripts)) {
        if (script.call == call && (script.nth == 0 || script.nth == count))
            return refusal(script.status, script.code);
    }
    return std::nullopt;
}

// Finds cancelled recordings too, so callers that must not act on them test the flag themselves.
// The pointer leads into m_recordings and must not be used once the list has grown or been
// cleared.
FakeRecordingService::Recording *FakeRecordingService::byId(const QString &id)
{
    for (Recording &recording : m_recordings) {
        if (recording.id == id)
            return &recording;
    }
    return nullptr;
}

// A repeated create replaces the token, so an earlier upload address finds nothing here and its
// PUT is answered with 403.
FakeRecordingService::Recording *FakeRecordingService::byToken(const QString &token)
{
    for (Recording &recording : m_recordings) {
        if (recording.uploadToken == token)
            return &recording;
    }
    return nullptr;
}

// Gives copies, which later calls do not update; ask again after a change.
QList<FakeRecordingService::Recording> FakeRecordingService::liveRecordings(const QString &sessionId) const
{
    QList<Recording> out;
    for (const Recording &recording : m_recordings) {
        if (recording.sessionId == sessionId && !recording.cancelled)
            out.append(recording);
    }
    return out;
}

void FakeRecordingService::changed(Call call)
{
    // The hook is optional, and calling an empty std::function would throw.
    if (onStateChanged)
        onStateChanged(call);
}

FakeResponse FakeRecordingService::uploadSlot(const Recording &recording) const
{
    Json headers = Json::object();
    headers["x-amz-checksum-sha256"] = recording.sha256.toStdString();
    // Written after the digest header, so an extra header of exactly the same name replaces the
    // digest instead of standing beside it.
    for (auto it = m_extraHeaders.cbegin(); it != m_extraHeaders.cend(); ++it)
        headers[it.key().toStdString()] = it.value().toStdString();
    return FakeResponse::json(200, Json{{"recording_id", recording.id.toStdString()},
                                        {"s3_key", QString(QStringLiteral("recordings/") + recording.id).toStdString()},
                                        {"upload_url", QString(m_service.baseUrl() + QStringLiteral("/fake-storage/") + recording.uploadToken).toStdString()},
                                        {"expires_in", m_expiresIn},
                                        {"headers", headers}});
}

// The session is checked before the body, so an unknown session answers 404 even when the digest
// is missing as well. The digest is mandatory because announce and relayReady later compare the
// stored object with it.
FakeResponse FakeRecordingService::create(const FakeRequest &request)
{
    if (auto answer = scripted(Call::create))
        return *answer;
    const QString sessionId = request.params.value(QStringLiteral("id"));
    if (!m_acceptAllSessions && !m_sessions.contains(sessionId))
        return refusal(404, QStringLiteral("session_not_synced"));
    const Json body = request.json();
    const QString sha256 = text(body, "sha256");
    const bool relayed = text(body, "transcribe_on") == QLatin1String("phone");
    if (sha256.isEmpty())
        return refusal(422, QStringLiteral("validation_error"));
    // Keeps create from adding a second live recording to a session. Cancelled entries are passed
    // over, which lets a session start anew; the first live one decides the answer.
    for (Recording &recording : m_recordings) {
        if (recording.sessionId != sessionId || recording.cancelled)
            continue;
        // Tested before the digest, so once a recording was announced or handed over, even the
        // same digest is refused.
        if (recording.announced || recording.relayReady)
            return refusal(409, QStringLiteral("recording_started"));
        if (recording.sha256 != sha256)
            return refusal(409, QStringLiteral("recording_mismatch"));
        // The same recording asked for again: a fresh upload address.
        recording.uploadToken = QUuid::createUuid().toString(QUuid::WithoutBraces);
        changed(Call::create);
        return uploadSlot(recording);
    }
    Recording recording;
    // The counter is raised before use, so the first id is "rec-1". addRecording draws from the
    // same counter, which keeps the ids of both ways distinct.
    recording.id = QStringLiteral("rec-%1").arg(++m_nextId);
    recording.sessionId = sessionId;
    recording.extension = text(body, "ext");
    recording.sha256 = sha256;
    recording.relayed = relayed;
    recording.uploadToken = QUuid::createUuid().toString(QUuid::WithoutBraces);
    m_recordings.append(recording);
    changed(Call::create);
    return uploadSlot(recording);
}

// The object fields are written only after every check has passed, so a refused upload leaves an
// earlier object in place. A further accepted PUT to the same address overwrites it.
FakeResponse FakeRecordingService::put(const FakeRequest &request)
{
    if (auto answer = scripted(Call::put))
        return *answer;
    Recording *recording = byToken(request.params.value(QStringLiteral("token")));
    // Storage answers in plain text, unlike the JSON refusals of the other calls, and does not
    // tell an unknown token from a cancelled recording.
    if (!recording || recording->cancelled)
        return FakeResponse::text(403, "AccessDenied");
    PresignedPut upload;
    if (auto refused = refusePresignedPut(request, true, upload))
        return *refused;
    recording->hasObject = true;
    recording->objectLength = request.bodySize;
    // This is the digest of what arrived, while sha256 is the one declared at creation. Both are
    // kept so that the later calls can compare them.
    recording->objectSha256 = upload.sha256;
    recording->objectContentType = request.header("Content-Type");
    changed(Call::put);
    return FakeResponse::empty(200);
}

// The order of the checks decides which code a client sees. A recording without an object has an
// empty digest that would not match a declared one either, but it answers "object_missing" because
// that test comes first.
FakeResponse FakeRecordingService::announce(const FakeRequest &request)
{
    if (auto answer = scripted(Call::announce))
        return *answer;
    Recording *recording = byId(request.params.value(QStringLiteral("id")));
    if (!recording || recording->cancelled)
        return refusal(404, QStringLiteral("recording_not_found"));
    if (recording->announced)
        return refusal(409, QStringLiteral("session_already_charged"));
    if (!recording->hasObject)
        return refusal(409, QStringLiteral("object_missing"));
    if (recording->objectSha256 != recording->sha256)
        return refusal(409, QStringLiteral("checksum_mismatch"));
    // The body is optional: an empty one is taken as an object without "transcript" rather than
    // being parsed.
    const Json body = request.body.isEmpty() ? Json::object() : request.json();
    if (const auto it = body.find("transcript"); it != body.end())
        recording->transcript = *it;
    recording->announced = true;
    ++m_accepted[recording->sessionId];
    // Copied before the hook runs, because a hook that adds recordings or resets this object would
    // leave the pointer dangling.
    const QString sessionId = recording->sessionId;
    changed(Call::announce);
    // The job id comes from the session and not from m_nextJob: session "s1" gives "job-s1", the
    // same id that the answer below carries.
    if (onJobStarted)
        onJobStarted(request, QStringLiteral("job-") + sessionId, sessionId, QStringLiteral("session_process"));
    return FakeResponse::json(200, Json{{"job_id", QString(QStringLiteral("job-") + sessionId).toStdString()},
                                        {"charged_minutes", 1},
                                        {"remaining_minutes", 100}});
}

FakeResponse FakeRecordingService::relayReady(const FakeRequest &request)
{
    if (auto answer = scripted(Call::relayReady))
        return *answer;
    Recording *recording = byId(request.params.value(QStringLiteral("id")));
    if (!recording || recording->cancelled)
        return refusal(404, QStringLiteral("recording_not_found"));
    if (!recording->hasObject)
        return refusal(409, QStringLiteral("object_missing"));
    if (recording->objectSha256 != recording->sha256)
        return refusal(409, QStringLiteral("checksum_mismatch"));
    // Copied for the answer, since the hook below may change the list that the pointer leads into.
    const QString id = recording->id;
    // A repeated hand-over gets the same 200 answer but is counted and reported once, whereas a
    // repeated announcement is refused.
    if (!recording->relayReady) {
        recording->relayReady = true;
        ++m_accepted[recording->sessionId];
        changed(Call::relayReady);
    }
    return FakeResponse::json(200, Json{{"recording_id", id.toStdString()}, {"status", m_relayStatus.toStdString()}});
}

// A stored object does not prevent cancelling; an announcement or a hand-over does. Repeating the
// call succeeds again without a second state change.
FakeResponse FakeRecordingService::cancel(const FakeRequest &request)
{
    if (auto answer = scripted(Call::cancel))
        return *answer;
    Recording *recording = byId(request.params.value(QStringLiteral("id")));
    if (!recording)
        return refusal(404, QStringLiteral("recording_not_found"));
    if (recording->announced || recording->relayReady)
        return refusal(409, QStringLiteral("already_charged"));
    if (!recording->cancelled) {
        // The entry stays in the list and is hidden by this flag, so recordings() still shows it
        // while liveRecordings() leaves it out.
        recording->cancelled = true;
        changed(Call::cancel);
    }
    return FakeResponse::json(200, Json::object());
}

// Passes by the scripts, the session check and the hook, and adds a recording even if the session
// already has a live one. No digest is set.
QString FakeRecordingService::addRecording(const QString &sessionId, bool relayed)
{
    Recording recording;
    recording.id = QStringLiteral("rec-%1").arg(++m_nextId);
    recording.sessionId = sessionId;
    recording.relayed = relayed;
    recording.uploadToken = QUuid::createUuid().toString(QUuid::WithoutBraces);
    m_recordings.append(recording);
    return recording.id;
}

Json FakeRecordingService::processingStatus(const QString &recordingStatus)
{
    return Json{{"session_status", "processing"},
                {"recording", Json{{"status", recordingStatus.toStdString()}}},
                {"jobs", Json::array()}};
}

Json FakeRecordingService::optionsPendingStatus(const QStringList &topics, const QString &counselKind, Json segments,
                                                Json correctedTexts)
{
    Json topicList = Json::array();
    for (const QString &topic : topics)
        topicList.push_back(topic.toStdString());
    return Json{{"session_status", "options_pending"},
                {"recording", Json{{"status", "transcribed"}}},
                {"jobs", Json::array()},
                {"suggested_topics", std::move(topicList)},
                {"counsel_kind", counselKind.toStdString()},
                {"transcript_segments", std::move(segments)},
                {"corrected_texts", std::move(correctedTexts)}};
}

Json FakeRecordingService::draftReadyStatus(const QString &draftText, const QString &formatKey,
                                            const QString &sessionStatus)
{
    return Json{{"session_status", sessionStatus.toStdString()},
                {"recording", Json{{"status", "transcribed"}}},
                {"jobs", Json::array()},
                {"draft_text", draftText.toStdString()},
                {"format_key", formatKey.toStdString()}};
}

// Takes the body by value and returns it, so calls can be nested to add several jobs. An empty
// error code leaves the member out instead of sending an empty string.
Json FakeRecordingService::withJob(Json status, const QString &id, const QString &type, const QString &jobStatus,
                                   const QString &errorCode)
{
    Json job{{"id", id.toStdString()}, {"type", type.toStdString()}, {"status", jobStatus.toStdString()}};
    if (!errorCode.isEmpty())
        job["error_code"] = errorCode.toStdString();
    // The body may come from a test, so a missing or non-array "jobs" is replaced first; push_back
    // needs an array.
    if (!status.contains("jobs") || !status["jobs"].is_array())
        status["jobs"] = Json::array();
    status["jobs"].push_back(std::move(job));
    return status;
}

// Judged by what polls have answered, not by the recordings. A session that was never polled, or
// last showed "options_pending", therefore counts as "running".
QString FakeRecordingService::sessionJobStatus(const QString &sessionId) const
{
    const QString status = m_lastSessionStatus.value(sessionId);
    if (status == u"draft_ready")
        return QStringLiteral("succeeded");
    if (status == u"failed")
        return QStringLiteral("failed");
    return QStringLiteral("running");
}

// plainStatus chooses the body; this wrapper remembers its session status for sessionJobStatus and
// then lets statusExtras add to it.
FakeResponse FakeRecordingService::status(const FakeRequest &request)
{
    FakeResponse answer = plainStatus(request);
    if (answer.status != 200)
        return answer;
    std::optional<Json> body = json::tryParse(answer.body);
    // A scripted dropped connection has no JSON body, so it leaves here at the latest and keeps
    // its dropConnection flag.
    if (!body)
        return answer;
    // Stored before statusExtras runs, so a "session_status" changed by that hook is not seen by
    // sessionJobStatus.
    if (const auto it = body->find("session_status"); it != body->end() && it->is_string())
        m_lastSessionStatus.insert(request.params.value(QStringLiteral("id")), QString::fromStdString(it->get<std::string>()));
    if (!statusExtras)
        return answer;
    statusExtras(request, *body);
    return FakeResponse::json(200, *body);
}

// Sources are tried by precedence: a script, a queued body, then the state of the session's
// recording. A queued body needs no recording at all.
FakeResponse FakeRecordingService::plainStatus(const FakeRequest &request)
{
    if (auto answer = scripted(Call::status))
        return *answer;
    const QString sessionId = request.params.value(QStringLiteral("id"));
    // Counts every poll that was not scripted, including those answered from the queue; the stages
    // further down are chosen by this number.
    const int poll = ++m_statusPolls[sessionId];
    if (auto queued = m_statuses.find(sessionId); queued != m_statuses.end() && !queued->isEmpty()) {
        // An entry is taken out only while another follows it: with A and B queued, the polls
        // answer A, B, B and so on.
        const Json next = queued->size() > 1 ? queued->takeFirst() : queued->first();
        return FakeResponse::json(200, next);
    }
    // The loop runs to the end, so the latest live recording decides when addRecording gave the
    // session several.
    const Recording *started = nullptr;
    for (const Recording &recording : std::as_const(m_recordings)) {
        if (recording.sessionId == sessionId && !recording.cancelled)
            started = &recording;
    }
    if (!started)
        return refusal(404, QStringLiteral("session_not_found"));
    if (!m_autoAdvance || !(started->announced || started->relayReady))
        return FakeResponse::json(200, processingStatus());
    // Comes before the options step and the poll stages, so the first poll after a reformat
    // request already shows the new draft.
    if (const auto reformat = m_reformats.find(sessionId); reformat != m_reformats.end())
        return FakeResponse::json(200, withJob(draftReadyStatus(QStringLiteral("새 형식으로 정리한 초안입니다."), reformat->formatKey),
                                               reformat->jobId, QStringLiteral("reformat"), QStringLiteral("succeeded")));
    // A recording that was only handed over to the phone does not take this step; it follows the
    // poll count below.
    if (m_optionsStep && started->announced && (!isCounselSession || isCounselSession(request, sessionId)))
        return optionsStepStatus(sessionId, poll);
    if (poll == 1)
        return FakeResponse::json(200, processingStatus());
    if (poll == 2)
        return FakeResponse::json(200, processingStatus(QStringLiteral("transcribed")));
    return FakeResponse::json(200, draftReadyStatus(QStringLiteral("상담 내용을 정리한 초안입니다."), QStringLiteral("fmt_neis")));
}

// Changes nothing in the recording. A test that wants the retry to have an effect can react in
// onStateChanged, for example by queueing a new status.
FakeResponse FakeRecordingService::retry(const FakeRequest &request)
{
    if (auto answer = scripted(Call::retry))
        return *answer;
    Recording *recording = byId(request.params.value(QStringLiteral("id")));
    if (!recording || recording->cancelled)
        return refusal(404, QStringLiteral("recording_not_found"));
    changed(Call::retry);
    return FakeResponse::json(200, Json::object());
}

// No recording is required here, and a second request replaces the first. The result shows in the
// status only with auto advance and a recording that was announced or handed over.
FakeResponse FakeRecordingService::reformat(const FakeRequest &request)
{
    if (auto answer = scripted(Call::reformat))
        return *answer;
    const QString sessionId = request.params.value(QStringLiteral("id"));
    const QString formatKey = text(request.json(), "format_key");
    if (formatKey.isEmpty())
        return refusal(422, QStringLiteral("validation_error"));
    // The counter is shared with the draft jobs: a reformat followed by posted options gives
    // "reformat-1" and "draft-2".
    Reformat reformat{QStringLiteral("reformat-%1").arg(++m_nextJob), formatKey};
    m_reformats.insert(sessionId, reformat);
    changed(Call::reformat);
    if (onJobStarted)
        onJobStarted(request, reformat.jobId, sessionId, QStringLiteral("session_reformat"));
    return FakeResponse::json(200, Json{{"job_id", reformat.jobId.toStdString()}});
}

FakeResponse FakeRecordingService::options(const FakeRequest &request)
{
    if (auto answer = scripted(Call::options))
        return *answer;
    const Json body = request.json();
    const auto topics = body.find("topics");
    // At least one topic is required, while the format key may be missing; optionsStepDraft then
    // falls back to its plain prose.
    if (topics == body.end() || !topics->is_array() || topics->empty())
        return refusal(422, QStringLiteral("validation_error"));
    PostedOptions posted;
    posted.formatKey = text(body, "format_key");
    // Posting again replaces the entry and with it the poll count, so the draft preview starts
    // over.
    m_options.insert(request.params.value(QStringLiteral("id")), posted);
    if (onOptionsPosted)
        onOptionsPosted(request, request.params.value(QStringLiteral("id")), *topics);
    changed(Call::options);
    const QString jobId = QStringLiteral("draft-%1").arg(++m_nextJob);
    if (onJobStarted)
        onJobStarted(request, jobId, request.params.value(QStringLiteral("id")), QStringLiteral("session_draft"));
    return FakeResponse::json(200, Json{{"job_id", jobId.toStdString()}});
}

// The second segment starts at 4200 ms, where the first ends. The status body and the text given
// to suggestTopics both come from here, so they stay in step.
Json FakeRecordingService::optionsStepSegments()
{
    return Json::array({Json{{"index", 0}, {"speaker", "T"}, {"start_ms", 0}, {"end_ms", 4200},
                             {"text", "요즘 친구와 다툼이 있었다고 들었어. 무슨 일이 있었니?"}},
                        Json{{"index", 1}, {"speaker", "P"}, {"start_ms", 4200}, {"end_ms", 9800},
                             {"text", "쉬는 시간에 오해가 생겼어요. 시험 공부 때문에 걱정도 돼요."}}});
}

QString FakeRecordingService::optionsStepTranscript()
{
    QStringList lines;
    for (const Json &segment : optionsStepSegments())
        lines.append(QString::fromStdString(segment.at("text").get<std::string>()));
    return lines.join(QLatin1Char('\n'));
}

// Any key besides the two tested ones, an empty one included, gives the prose text.
QString FakeRecordingService::optionsStepDraft(const QString &formatKey)
{
    if (formatKey == QLatin1String("fmt_summary5"))
        return QStringLiteral("1. 쉬는 시간에 친구와 오해가 생겨 다툼이 있었음.\n"
                              "2. 학생은 시험 공부에 대한 걱정도 함께 이야기함.\n"
                              "3. 서로의 입장을 듣고 오해를 푸는 방법을 함께 찾음.\n"
                              "4. 다음 주에 다시 만나 관계를 확인하기로 함.\n"
                              "5. 필요하면 보호자와 상담 일정을 잡기로 함.");
    if (formatKey == QLatin1String("fmt_incident"))
        return QStringLiteral("[사안 개요] 쉬는 시간에 친구와 오해로 다툼이 있었음.\n"
                              "[경위] 학생의 말에 따르면 대화 중 오해가 생겼고, 시험 공부에 대한 걱정이 겹쳤음.\n"
                              "[조치] 담임이 학생의 이야기를 듣고 다음 주에 다시 확인하기로 함.");
    return QStringLiteral("쉬는 시간에 친구와 오해로 다툼이 있었다고 이야기함. 시험 공부에 대한 걱정도 함께 "
                          "털어놓았으며, 서로의 입장을 듣고 오해를 푸는 방법을 함께 찾음. 다음 주에 다시 만나 "
                          "지내는 모습을 확인하기로 함.");
}

// Two counters drive this step: before the options are posted the session's poll number counts,
// afterwards the polls stored with the options. From the third poll on the session stays at
// "options_pending" until something is posted.
FakeResponse FakeRecordingService::optionsStepStatus(const QString &sessionId, int poll)
{
    const auto posted = m_options.find(sessionId);
    if (posted == m_options.end()) {
        if (poll == 1)
            return FakeResponse::json(200, processingStatus());
        if (poll == 2)
            return FakeResponse::json(200, processingStatus(QStringLiteral("transcribed")));
        const QString transcript = optionsStepTranscript();
        const QStringList topics = suggestTopics ? suggestTopics(transcript) : QStringList{QStringLiteral("etc")};
        return FakeResponse::json(200, optionsPendingStatus(topics, QStringLiteral("student"), optionsStepSegments()));
    }
    const QString draft = optionsStepDraft(posted->formatKey);
    const int step = ++posted->polls;
    if (step <= 3) {
        Json status = processingStatus(QStringLiteral("transcribed"));
        // Grows by quarters: a draft of 100 characters shows 25, 50 and 75 of them, and the fourth
        // poll delivers it whole. The cut is made on the QString, before the conversion to UTF-8,
        // so it cannot split the bytes of a Korean syllable.
        status["draft_preview"] = draft.left(int(draft.size() * step / 4)).toStdString();
        return FakeResponse::json(200, status);
    }
    return FakeResponse::json(200, draftReadyStatus(draft, posted->formatKey));
}

} // namespace norvash::fake
