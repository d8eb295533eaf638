#pragma once

#include "DevOutputState.h"
#include "DevRoutes.h"
#include "DevSyncState.h"
#include "fakeservice/FakeService.h"
#include "fakeservice/FakeVisionService.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace norvash::fake {

// What a draft is written from: its sentences and its snapshot's evidence
// table, with the source record of each table row in "originals" at the
// row's place (a record cited twice is listed twice; the program keeps the
// first).
struct DevBehaviorDraftContent {
    Json sentences = Json::array();
    Json table = Json::array();
    Json originals = Json::array();
};

// The behaviour-trait drafts of the development service, kept as outputs of
// the type "behavior_draft" in DevOutputState, with their jobs in the
// service's one job registry (FakeVisionService, GET "/jobs/{id}").
//
// - POST "/outputs/batch" {"type": "behavior_draft", "student_ids", "from",
//   "to", "label"}: one output per student ("status" "generating", "params"
//   {"from", "to"}, the label) and one job for it; answers {"items":
//   [{"student_id", "output_id", "job_id"}]} in the order sent. Every id
//   must be a live student of the account (422 "student_invalid", nothing
//   made) and there may be at most `batchMax` ids (422 "batch_too_large").
//   A job answers "queued", then "running", then its end: "succeeded" with
//   the output "ready", one sentence per reviewed evidence item of the
//   student dated within the period (oldest first, the sentences of one
//   record in its order, at most five), each citing its item under a label
//   "E1", "E2", ... that the snapshot's evidence table explains, or, with
//   none, "failed" with "no_reviewed_evidence" and the output "failed".
//   The snapshot's "originals" fingerprint each row's source record as it
//   stood when the draft was written: {"record_id", "kind", "occurred_at",
//   "server_received_at" (its original seal's time, else the time the
//   service wrote it), "body_sha256" (of the
//   stored body's UTF-8, 64 lower-case hex digits), "audio_sha256" (of its
//   session's stored recording, else null), "revisions" {"count",
//   "last_changed_at" (the newest revision's time, else null)}, "record_no"}.
// - POST "/outputs" {"type": "complaint_report", "student_id", "from", "to",
//   "record_kinds"}: the same, from every reviewed item of the period and
//   kinds, for an incident report.
// - GET "/outputs/neis" ("type" "behavior_draft", "from", "to"): one row
//   per live student by number (a student without one last): the latest
//   confirmed draft of exactly that period ("confirmed", its text and NEIS
//   byte count), else the latest ready one ("draft", its byte count, no
//   text), else "none"; "limit_bytes" the catalogue's behaviour limit.
class DevBehaviorDrafts final {
public:
    using Now = std::function<QDateTime()>;
    // The catalogue's "outputs"."batch_max".
    static constexpr int batchMax = 10;
    // The most sentences one draft is made of.
    static constexpr int maxSentences = 5;

    DevBehaviorDrafts(FakeService &service, DevSyncState &sync, DevOutputState &outputs, FakeVisionService &jobs,
                      DevAuthenticate authenticate, Now now);

    // The SHA-256 (hex) of a session's stored recording, none without one;
    // unset: no record has audio.
    using AudioDigest = std::function<std::optional<QString>(const QString &sessionId)>;
    void setAudioDigest(AudioDigest digest) { m_audioDigest = std::move(digest); }

private:
    FakeResponse createBatch(const QString &userId, const FakeRequest &request);
    FakeResponse createComplaint(const QString &userId, const FakeRequest &request);
    FakeResponse neisRows(const QString &userId, const FakeRequest &request) const;
    // The sentences of a draft of the student over the days from `from` to
    // `to`, with the snapshot's evidence table they cite: from the records of
    // `kinds` (every kind when empty), at most `limit` of them.
    DevBehaviorDraftContent draftContent(const QString &userId, const QString &studentId, QDate from, QDate to,
                                         const QStringList &kinds = {}, qsizetype limit = maxSentences) const;
    // Stores the output's end when its job ends: "ready" with the content,
    // or "failed" with "no_reviewed_evidence" when there is none.
    std::function<void()> finishOutput(const QString &userId, const QString &outputId, DevBehaviorDraftContent content,
                                       const QString &promptKind);
    // The account's live students by number, then name.
    QList<Json> studentsByNumber(const QString &userId) const;
    // The "originals" entry of a record (its row as a pull sends it, empty
    // when it is gone), at `occurredAt` (the cited item's time) where the
    // record names no time.
    Json original(const QString &userId, const QString &recordId, const Json &record, const Json &occurredAt,
                  const QList<Json> &sessions) const;

    DevSyncState &m_sync;
    DevOutputState &m_outputs;
    FakeVisionService &m_jobs;
    Now m_now;
    AudioDigest m_audioDigest;
};

} // namespace norvash::fake
