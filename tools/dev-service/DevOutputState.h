#pragma once

#include "fakeservice/FakeService.h"

#include <QHash>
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
// Routes: GET "/outputs/{id}"; PATCH of a sentence's bias flag and of its
// evidence gate; POST "/outputs/{id}/confirm", refused with 409
// "empty_output" for an output without sentences and with 409 while a
// sentence is blocked (an unjudged bias flag with findings, a held or
// teacher-check gate).
class DevOutputState final {
public:
    using Authenticate = std::function<std::optional<QString>(const FakeRequest &)>;
    // Told of every output the confirm route confirmed.
    using Confirmed = std::function<void(const QString &userId, const QString &outputId)>;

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

private:
    FakeResponse get(const FakeRequest &request);
    FakeResponse judgeBiasFlag(const FakeRequest &request);
    FakeResponse confirmEvidenceGate(const FakeRequest &request);
    FakeResponse confirm(const FakeRequest &request);
    // The signed-in teacher's output named by the route, or the failure.
    std::variant<Json *, FakeResponse> owned(const FakeRequest &request);
    static Json *sentenceOf(Json &output, const QString &sentenceId);

    Authenticate m_authenticate;
    Confirmed m_confirmed;
    // By user id, then output id.
    QHash<QString, QHash<QString, Json>> m_outputs;
};

} // namespace norvash::fake
