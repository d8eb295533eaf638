#pragma once

#include "DevOutputState.h"
#include "DevSyncState.h"
#include "api/RecordSettingsDto.h"
#include "fakeservice/FakeService.h"
#include "fakeservice/FakeVisionService.h"

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace norvash::fake {

// A class's school-record settings as the service keeps them. Until saved
// they are the defaults: set-up needed, no level, no subjects, the career
// area only.
struct DevRecordSettings {
    std::optional<QString> schoolLevel;
    QList<RecordSubjectDto> subjects;
    QStringList creativeAreas{QStringLiteral("career")};
    QStringList schoolIdentifiers;
    bool needsSetup = true;
    bool defaults = true;
    std::optional<QDateTime> updatedAt;
};

// One student's draft of one slot: its options and the outputs it holds
// (kept by DevOutputState).
struct DevRecordSlotDraft {
    QString id;
    QString studentId;
    QString slotKey;
    qint64 semester = 0;
    QString lengthPreset = QStringLiteral("normal");
    // "empty" until it holds an output; "ai" once drafted, "edited" for the
    // teacher's "nothing to write" or a sentence edit, "confirmed" once its
    // output is.
    QString state = QStringLiteral("empty");
    // The state a taken-back confirmation returns to.
    QString stateBeforeConfirm = QStringLiteral("ai");
    std::optional<QString> careerHope;
    // The teacher's word that the student has no text in this subject; the
    // draft then reads "not_required".
    bool notRequired = false;
    std::optional<QString> currentOutputId;
    std::optional<QString> proposalOutputId;
};

// The school-record state of every account, in memory: the record settings
// of each class, the slot catalogue derived from them, the slots the teacher
// filed evidence items under and each student's slot drafts. It runs no AI:
// a draft is made by fixed rules from the student's reviewed evidence.
//
// Routes:
// - GET "/classes/{id}/record-settings": the class's settings (404 for a
//   class the account does not have);
// - PUT "/classes/{id}/record-settings": "school_level" of "elementary",
//   "middle" or "high" (422 "invalid_school_level"); "creative_areas" of
//   "autonomy", "club" and "career", "career" among them; "school_identifiers"
//   texts of at most 40 characters; "subjects", when sent, each with a
//   non-empty "id" and "name", a known "kind" and flags (422 otherwise).
//   Without "subjects" while the defaults stand, an elementary or middle
//   class gets its grade's default subjects (none without a grade). Stores
//   the settings as saved (no set-up needed, no longer the defaults) and
//   answers them; the catalogue follows at once;
// - GET "/record-slots/catalog?class_id=": the rulebook and the slots of the
//   class's settings: "behavior", "creative:<area>" per creative area and
//   "subject:<id>" per subject not hidden (these may be split by semester),
//   all ready; "default_semester" 1 from March to August, else 2;
// - GET "/students/{id}/record-slots": one card per ready slot of the
//   student's class, "evidence_count" the student's reviewed evidence items,
//   "untagged_count" the items waiting for a slot;
// - POST "/students/{id}/record-slots/{key}/generate" with "semester" (0, 1
//   or 2) and "length_preset" ("short", "normal", "long"), else 422; a key
//   that is no ready slot gives 422 "slot_not_ready". With "empty_text" true
//   the draft's current output becomes "해당 사항 없음." at once. Otherwise
//   422 "no_reviewed_evidence" without a reviewed item, else a job (in the
//   service's one registry) that reads "queued", "running", then
//   "succeeded", by when the draft holds an output of one sentence per
//   reviewed item, citing it: as its current output, or as its proposal
//   when it has one already;
// - POST "/classes/{id}/record-slots/{key}/generate-batch" with "semester"
//   and "length_preset" as above: one generation (a job as above) per live
//   student of the class with a reviewed item; 404 for a class the account
//   does not have, 422 "slot_not_ready" for a key that is no ready slot;
// - GET "/record-slots/neis?class_id=&slot_key=&semester=": one row per live
//   student of the class, by number: "number", "name", the current output's
//   sentences joined by a blank as "text" and its "bytes" by the catalogue's
//   NEIS byte rules (both null without one), "limit_bytes" 1500, the draft's
//   "state" ("empty" without a draft) and the "warnings" "not_confirmed" (a
//   text neither confirmed nor marked not required) and "over_limit"; 404
//   for another account's class;
// - GET "/record-slots/{id}": the draft with its outputs and the student's
//   evidence items that are not rejected, less those filed only under other
//   slots; while a career draft has no career hope its outputs carry the flag
//   "career_hope_missing";
// - POST "/record-slots/{id}/proposal/accept": the proposal becomes the
//   current output (a confirmation is lost), state "ai";
//   ".../proposal/merge" with {"sentence_ids"}: copies of those proposal
//   sentences, in the order sent, are appended to the current output (422
//   "validation_error" for an empty list or an id not in the proposal, 409
//   "output_confirmed" while the current output is confirmed), which makes
//   the draft "edited", and the proposal is dropped; ".../proposal/dismiss"
//   drops the proposal. Each needs a proposal (409 "no_proposal") and answers
//   the draft;
// - PATCH "/record-slots/{id}": the draft's options, whichever are sent:
//   "length_preset" ("short", "normal", "long"), "career_hope" (a text or
//   null) and "not_required" (a boolean; only for a subject slot, and 422
//   "free_semester_required" for a free-semester subject); answers the draft;
// - confirming a draft's current output (POST "/outputs/{id}/confirm",
//   DevOutputState) confirms the draft, taking it back returns the draft to
//   its earlier state, and a sentence edit of the current output makes it
//   "edited";
// - GET "/students/{id}/record-slots/untagged": the student's evidence items
//   that are neither rejected nor filed under a slot, newest record first;
// - POST "/evidence/slot-override-batch": files items under slots, all or
//   nothing: each item must be the account's (404) and each key a ready slot
//   of the catalogue of the item's student's class (422 "invalid_slot"); a
//   single item is moved the same way by PATCH "/evidence/{id}" with
//   "slot_override" (checkSlotOverride, setSlotOverride). An item filed under
//   slots counts only for their drafts; an item under none counts for all.
class DevRecordSlotState final {
public:
    // The byte limit of every NEIS row.
    static constexpr qint64 neisLimitBytes = 1500;

    using Authenticate = std::function<std::optional<QString>(const FakeRequest &)>;
    using Now = std::function<QDateTime()>;

    DevRecordSlotState(FakeService &service, DevSyncState &sync, DevOutputState &outputs, FakeVisionService &jobs,
                       Authenticate authenticate, Now now);

    // The class's settings as stored, or the defaults.
    DevRecordSettings settings(const QString &userId, const QString &classId) const;
    // Stores the class's settings as saved ones (the form's save and tests).
    void saveSettings(const QString &userId, const QString &classId, DevRecordSettings settings);
    // The slot keys an evidence item is filed under; empty when none.
    QStringList slotOverride(const QString &userId, const QString &evidenceId) const;
    // Whether the item may be filed under the keys: 404 for an item the
    // account does not have, 422 "invalid_slot" for a key that is no ready
    // slot of its student's class; none when it may.
    std::optional<FakeResponse> checkSlotOverride(const QString &userId, const QString &evidenceId,
                                                  const QStringList &keys) const;
    void setSlotOverride(const QString &userId, const QString &evidenceId, const QStringList &keys);

    // The class's catalogue as the route answers it.
    Json catalog(const QString &userId, const QString &classId) const;
    // The student's draft of the slot, none before the student's slots were
    // listed or one was generated.
    std::optional<DevRecordSlotDraft> draft(const QString &userId, const QString &studentId,
                                            const QString &slotKey) const;

private:
    FakeResponse getSettings(const QString &userId, const QString &classId) const;
    FakeResponse putSettings(const QString &userId, const QString &classId, const FakeRequest &request);
    FakeResponse getCatalog(const QString &userId, const FakeRequest &request) const;
    FakeResponse untagged(const QString &userId, const QString &studentId) const;
    FakeResponse overrideBatch(const QString &userId, const FakeRequest &request);
    FakeResponse studentSlots(const QString &userId, const QString &studentId);
    FakeResponse generate(const QString &userId, const FakeRequest &request);
    FakeResponse getDraft(const QString &userId, const QString &draftId) const;
    FakeResponse generateBatch(const QString &userId, const FakeRequest &request);
    FakeResponse neisRows(const QString &userId, const FakeRequest &request) const;
    // Reads a generation's "semester", "length_preset" and "empty_text"; the
    // refusal when they are not valid.
    static std::optional<FakeResponse> readGenerateBody(const FakeRequest &request, qint64 &semester, QString &preset,
                                                        bool &emptyText);
    // Starts the job that drafts the student's slot from the reviewed items;
    // the generation as the routes answer it.
    Json startDraftJob(const QString &userId, const QString &studentId, const QString &slotKey,
                       const QList<Json> &reviewed);
    FakeResponse patchDraft(const QString &userId, const QString &draftId, const FakeRequest &request);
    // The proposal routes; `action` is "accept", "merge" or "dismiss".
    FakeResponse proposalAction(const QString &userId, const QString &draftId, const QString &action,
                                const FakeRequest &request);
    // The student's live evidence items that are not rejected, oldest first
    // (then in the record's order), and those of them the teacher reviewed;
    // with a slot key, only those that count for its draft.
    QList<Json> evidenceOf(const QString &userId, const QString &studentId, const QString &slotKey = {}) const;
    QList<Json> reviewedEvidenceOf(const QString &userId, const QString &studentId,
                                   const QString &slotKey = {}) const;
    // The untagged items of the student, as the untagged route lists them.
    QList<Json> untaggedOf(const QString &userId, const QString &studentId) const;
    // The student's draft of the slot, made on first use.
    DevRecordSlotDraft &draftFor(const QString &userId, const QString &studentId, const QString &slotKey);
    // Stores the output a generation makes: one AI sentence per item citing
    // it, or, without items, the one sentence `emptyText` of the teacher's.
    void storeOutput(const QString &userId, const QString &outputId, const QString &studentId,
                     const QString &slotKey, const QList<Json> &items, const QString &emptyText = {});
    // Puts the output into the draft: as current output, else as proposal.
    void fileOutput(DevRecordSlotDraft &draft, const QString &outputId);
    void onConfirmed(const QString &userId, const QString &outputId);
    void onEdited(const QString &userId, const QString &outputId);
    void onUnconfirmed(const QString &userId, const QString &outputId);
    // The draft's state as answered: "not_required" while so marked.
    static QString shownState(const DevRecordSlotDraft &draft);
    Json cardOf(const QString &userId, const DevRecordSlotDraft &draft, const Json &definition, qint64 reviewed,
                qint64 untagged) const;
    bool hasLive(const QString &userId, const QString &table, const QString &id) const;
    // The ready slot keys of the class's catalogue.
    QStringList readySlotKeys(const QString &userId, const QString &classId) const;

    DevSyncState &m_sync;
    DevOutputState &m_outputs;
    FakeVisionService &m_jobs;
    Authenticate m_authenticate;
    Now m_now;
    // By user id, then class id.
    QHash<QString, QHash<QString, DevRecordSettings>> m_settings;
    // By user id, then evidence id.
    QHash<QString, QHash<QString, QStringList>> m_slotOverrides;
    // By user id, then draft id.
    QHash<QString, QHash<QString, DevRecordSlotDraft>> m_drafts;
};

} // namespace norvash::fake
