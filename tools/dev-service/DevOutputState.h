#pragma once

#include "fakeservice/FakeService.h"

#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <optional>
#include <variant>

namespace norvash::fake {

// The AI outputs of every account, the service's one store of them. An output
// is kept as its JSON object: {"id", "type", "status", "sentences": [{"id",
// "text", "flags", "bias_reviews": {kind: {"flag_kind", "count",
// "teacher_judgment"}}, "evidence_gate": {"status", "reason_codes"}}]}, with
// whatever else the one who added it put there.
//
// Every output's "byte_count" is its sentences' texts, joined by one blank,
// measured by the catalogue's NEIS byte rules (`neisByteRules`).
//
// Routes: GET "/outputs", the account's outputs as summaries ({"id",
// "type", "student_id", "status", "error_code", "params", "label",
// "created_at", "updated_at", "confirmed_at", "byte_count", "limit_bytes"}),
// newest first, kept to the query's "type" and "student_id" when given;
// GET and DELETE "/outputs/{id}"; PATCH of a sentence's bias flag and of its
// evidence gate; POST "/outputs/{id}/confirm", refused with 409
// "empty_output" for an output without sentences and with 409 while a
// sentence is blocked (an unjudged bias flag with findings, a held or
// teacher-check gate) and with 409 "unsupported_sentences" ("detail"
// "sentence_ids") while an AI sentence cites no evidence; it stamps
// "confirmed_at". POST "/outputs/{id}/unconfirm" (409 "output_not_confirmed"
// for an output that is not confirmed) makes it "ready" again and clears
// "confirmed_at". Another account's output is not found (404).
//
// The teacher's sentence edits: POST "/outputs/{id}/sentences" ({"text",
// "evidence_ids", "after_ord"}: the new sentence goes after the sentence of
// that ord, or last when it is null), PATCH and DELETE
// "/outputs/{id}/sentences/{sentence}" (PATCH changes "text" and
// "evidence_ids", whichever is sent) and PUT "/outputs/{id}/sentences/order"
// ({"ids"}: every sentence id once). A text must not be blank and evidence
// ids are texts, and ones the output's provenance lists when it lists any
// (422 "validation_error"); a sentence citing no evidence is "unsupported".
// An edit keeps "ai_generated" and marks the sentence "edited". A confirmed output refuses them with 409 "output_confirmed".
// Each answers the whole output, its ords renumbered 1..n and its bytes
// counted again. Every change stamps "updated_at".
class DevOutputState final {
public:
    using Authenticate = std::function<std::optional<QString>(const FakeRequest &)>;
    // Told of every output the confirm route confirmed.
    using Confirmed = std::function<void(const QString &userId, const QString &outputId)>;
    // Told of every sentence edit and every taken-back confirmation.
    using Edited = std::function<void(const QString &userId, const QString &outputId)>;
    using Unconfirmed = std::function<void(const QString &userId, const QString &outputId)>;

    DevOutputState(FakeService &service, Authenticate authenticate);

    // The weights the catalogue announces under "neis"."byte_rules", and the
    // behaviour comment's limit under "neis"."limits"."behavior_bytes".
    static Json neisByteRules();
    static constexpr qint64 behaviorLimitBytes = 1500;
    // The text's length by those weights.
    static qint64 neisByteCount(const QString &text);

    // Stores an output for the account (tests, the gallery and the record
    // slots' drafts), replacing one with its id; the keys an output answer
    // needs and the output leaves out get plain values.
    void addOutput(const QString &userId, Json output);
    std::optional<Json> output(const QString &userId, const QString &outputId) const;
    void setConfirmedListener(Confirmed listener) { m_confirmed = std::move(listener); }
    void setEditedListener(Edited listener) { m_edited = std::move(listener); }
    void setUnconfirmedListener(Unconfirmed listener) { m_unconfirmed = std::move(listener); }
    // The account's outputs, in no particular order.
    QList<Json> outputsOf(const QString &userId) const { return m_outputs.value(userId).values(); }
    // Serves GET "/outputs/neis", which "/outputs/{id}" would take otherwise
    // (404 until set).
    void setNeisRoute(FakeHandler route) { m_neisRoute = std::move(route); }

    // An output as the list answers it.
    static Json summaryOf(const Json &output);

private:
    FakeResponse list(const FakeRequest &request);
    FakeResponse get(const FakeRequest &request);
    FakeResponse remove(const FakeRequest &request);
    FakeResponse judgeBiasFlag(const FakeRequest &request);
    FakeResponse confirmEvidenceGate(const FakeRequest &request);
    FakeResponse confirm(const FakeRequest &request);
    FakeResponse unconfirm(const FakeRequest &request);
    FakeResponse addSentence(const FakeRequest &request);
    FakeResponse patchSentence(const FakeRequest &request);
    FakeResponse deleteSentence(const FakeRequest &request);
    FakeResponse orderSentences(const FakeRequest &request);
    // The output a sentence edit may change, or the refusal; a confirmed
    // output takes no edits.
    std::variant<Json *, FakeResponse> editable(const FakeRequest &request);
    // Renumbers the ords, counts the bytes again, tells the listener and
    // answers the output.
    FakeResponse edited(const FakeRequest &request, Json &output);
    // The signed-in teacher's output named by the route, or the failure.
    std::variant<Json *, FakeResponse> owned(const FakeRequest &request);
    static Json *sentenceOf(Json &output, const QString &sentenceId);

    Authenticate m_authenticate;
    Confirmed m_confirmed;
    Edited m_edited;
    Unconfirmed m_unconfirmed;
    FakeHandler m_neisRoute;
    // By user id, then output id.
    QHash<QString, QHash<QString, Json>> m_outputs;
};

} // namespace norvash::fake
