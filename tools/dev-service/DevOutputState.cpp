/*
 * Keeps every account's AI outputs as JSON objects in memory and answers the "/outputs" routes
 * that read, judge, edit and confirm them. A request handler first goes through `owned`, or
 * `editable` for sentence edits, which yields either a pointer into the store or a ready refusal.
 * It then checks the body, changes the JSON in place, stamps the time and answers a copy. The four
 * sentence edits end in `edited`, so ords, byte count and time stay in step with the sentences.
 * Judgments on bias flags and evidence gates are stored inside the sentences, where `confirm`
 * later reads them to decide whether anything still blocks the output.
 */
#include "DevOutputState.h"

#include "core/Text.h"
#include "domain/followup/NeisBytes.h"

#include <QDateTime>
#include <QUrl>
#include <QUuid>

#include <QStringList>

#include <algorithm>

namespace norvash::fake {

namespace {

// Builds the error answer the routes share. "detail" is left out of the body when it is null, so a
// client sees the key only on refusals that name sentences.
FakeResponse failure(int status, const char *code, const QString &message, Json detail = nullptr)
{
    Json body{{"code", code}, {"message", message.toStdString()}, {"retryable", false}};
    if (!detail.is_null())
        body["detail"] = std::move(detail);
    return FakeResponse::json(status, body);
}

// A missing key and a value that is no string both read as an empty text, so callers can compare
// directly but cannot tell those cases from a stored empty string.
QString textAt(const Json &object, const char *key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// A review without a numeric "count" has 0 findings. It therefore neither blocks `confirm` nor can
// be judged.
qint64 countOf(const Json &review)
{
    const auto it = review.find("count");
    return it != review.end() && it->is_number() ? it->get<qint64>() : 0;
}

// The mere presence of a string counts as a judgment, whatever it says; a missing or null
// "teacher_judgment" leaves the review open.
bool judged(const Json &review)
{
    const auto it = review.find("teacher_judgment");
    return it != review.end() && it->is_string();
}

// Returns the list itself, not a copy, and writes while doing so: a missing or non-list value is
// replaced by an empty list. Do not hold the reference across the adding of another key to the
// same object, since that may move its values.
Json &listAt(Json &object, const char *key)
{
    Json &list = object[key];
    if (!list.is_array())
        list = Json::array();
    return list;
}

// The reasons that concern only how a sentence is worded. A teacher may accept these by judgment;
// any other code keeps the gate closed to `confirmEvidenceGate`.
bool isWordingReason(const std::string &code)
{
    return code == "student_said_attribution_missing" || code == "inferred_qualification_missing";
}

// The output's "byte_count": its sentences' texts joined by one blank.
void countOutputBytes(Json &output)
{
    // Entries that are no objects are skipped along with their blank. Example: "가" and "ab" join
    // to "가 ab", which is 3 + 1 + 2 = 6 bytes.
    QStringList texts;
    for (const Json &sentence : listAt(output, "sentences"))
        if (sentence.is_object())
            texts.append(textAt(sentence, "text"));
    output["byte_count"] = DevOutputState::neisByteCount(texts.join(QLatin1Char(' ')));
}

// A sentence text as sent: a string that is not blank, trimmed; none otherwise.
std::optional<QString> sentenceTextOf(const Json &body)
{
    const auto it = body.find("text");
    if (it == body.end() || !it->is_string())
        return std::nullopt;
    // The trimmed text is what gets stored, so blanks around a sentence never reach the byte
    // count.
    const QString trimmed = text::trim(QString::fromStdString(it->get<std::string>()));
    return trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
}

// Evidence ids as sent: a list of texts; none otherwise.
std::optional<Json> evidenceIdsOf(const Json &body)
{
    const auto it = body.find("evidence_ids");
    if (it == body.end() || !it->is_array())
        return std::nullopt;
    // An empty list passes and comes back as an empty list, meaning "cites nothing". That differs
    // from none, which callers take as not sent or malformed.
    for (const Json &id : *it)
        if (!id.is_string())
            return std::nullopt;
    return *it;
}

// Sets both keys together so that "support_state" cannot drift from the ids. The state is worked
// out first because the ids are moved away on the next line.
void citeEvidence(Json &sentence, Json ids)
{
    sentence["support_state"] = ids.empty() ? "unsupported" : "supported";
    sentence["evidence_ids"] = std::move(ids);
}

// The one refusal for a malformed sentence body, whether the text, the ids or the position is at
// fault.
FakeResponse invalidSentence()
{
    return failure(422, "validation_error", QStringLiteral("입력 내용을 확인해 주세요."));
}

// Marks a change of the output: "updated_at" becomes now, to the millisecond.
void touchOutput(Json &output)
{
    output["updated_at"] = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString();
}

// Whether every id is one of the output's provenance "evidence_ids"; an
// output whose provenance lists none takes any ids.
bool citesProvenance(const Json &output, const Json &ids)
{
    // Without a provenance object or an id list inside it there is nothing to check against. A
    // list that is present but empty is still checked, so only an empty set of ids passes it.
    const auto provenance = output.find("provenance");
    if (provenance == output.end() || !provenance->is_object())
        return true;
    const auto known = provenance->find("evidence_ids");
    if (known == provenance->end() || !known->is_array())
        return true;
    for (const Json &id : ids)
        if (std::find(known->begin(), known->end(), id) == known->end())
            return false;
    return true;
}

} // namespace

// The handlers capture `this`, so the object has to stay at its address for as long as the service
// may call them.
DevOutputState::DevOutputState(FakeService &service, Authenticate authenticate)
    : m_authenticate(std::move(authenticate))
{
    service.on("GET", QStringLiteral("/outputs"), [this](const FakeRequest &r) { return list(r); });
    // The handler is looked up at request time, so `setNeisRoute` may be called after construction
    // and takes effect at once.
    service.on("GET", QStringLiteral("/outputs/neis"), [this](const FakeRequest &r) {
        return m_neisRoute ? m_neisRoute(r) : failure(404, "output_not_found", QStringLiteral("결과물을 찾지 못했어요."));
    });
    service.on("GET", QStringLiteral("/outputs/{id}"), [this](const FakeRequest &r) { return get(r); });
    service.on("DELETE", QStringLiteral("/outputs/{id}"), [this](const FakeRequest &r) { return remove(r); });
    service.on("PATCH", QStringLiteral("/outputs/{id}/sentences/{sentence}/bias-flags/{kind}"),
               [this](const FakeRequest &r) { return judgeBiasFlag(r); });
    service.on("PATCH", QStringLiteral("/outputs/{id}/sentences/{sentence}/evidence-gate"),
               [this](const FakeRequest &r) { return confirmEvidenceGate(r); });
    service.on("POST", QStringLiteral("/outputs/{id}/confirm"), [this](const FakeRequest &r) { return confirm(r); });
    service.on("POST", QStringLiteral("/outputs/{id}/unconfirm"),
               [this](const FakeRequest &r) { return unconfirm(r); });
    service.on("POST", QStringLiteral("/outputs/{id}/sentences"), [this](const FakeRequest &r) { return addSentence(r); });
    service.on("PUT", QStringLiteral("/outputs/{id}/sentences/order"),
               [this](const FakeRequest &r) { return orderSentences(r); });
    service.on("PATCH", QStringLiteral("/outputs/{id}/sentences/{sentence}"),
               [this](const FakeRequest &r) { return patchSentence(r); });
    service.on("DELETE", QStringLiteral("/outputs/{id}/sentences/{sentence}"),
               [this](const FakeRequest &r) { return deleteSentence(r); });
}

// The same weights are written out again in `neisByteCount`. Change both together, or clients will
// count differently from the service.
Json DevOutputState::neisByteRules()
{
    return Json{{"hangul", 3}, {"non_ascii", 3}, {"ascii", 1}, {"newline", 2}};
}

// Example: "가a" and a line break make 3 + 1 + 2 = 6. At 3 bytes a syllable, the limit of 1500
// holds 500 Hangul syllables.
qint64 DevOutputState::neisByteCount(const QString &text)
{
    return neisBytes(text, 3, 3, 1, 2);
}

// Fills in only keys that are absent; one present with null stays null. The output has to carry
// its own "id", which becomes its key in the store. No listener is told and "updated_at" is not
// stamped, so a caller can store an output with any times it likes.
void DevOutputState::addOutput(const QString &userId, Json output)
{
    if (!output.contains("type"))
        output["type"] = "behavior_draft";
    if (!output.contains("status"))
        output["status"] = "draft";
    if (!output.contains("student"))
        output["student"] = Json{{"id", "student-1"}, {"name", "학생"}};
    if (!output.contains("created_at"))
        output["created_at"] = "2025-03-12T00:00:00Z";
    // Has to follow the default for "created_at", which it copies; the other way round it would
    // copy null.
    if (!output.contains("updated_at"))
        output["updated_at"] = output["created_at"];
    // The entries have to be objects, since missing keys are written into them. The reference is
    // used up before `countOutputBytes` adds a key to the output.
    Json &sentences = listAt(output, "sentences");
    for (std::size_t i = 0; i < sentences.size(); ++i) {
        Json &sentence = sentences[i];
        if (!sentence.contains("ord"))
            sentence["ord"] = i + 1;
        // Counting as supported keeps an added AI sentence from being refused by `confirm` merely
        // because its state was left out.
        if (!sentence.contains("support_state"))
            sentence["support_state"] = "supported";
    }
    countOutputBytes(output);
    // Read before the insert, because the output is moved into the store there.
    const QString id = textAt(output, "id");
    m_outputs[userId].insert(id, std::move(output));
}

// Hands out a copy, so changing the result does not touch the store. An unknown account and an
// unknown id both give none.
std::optional<Json> DevOutputState::output(const QString &userId, const QString &outputId) const
{
    const auto user = m_outputs.constFind(userId);
    if (user == m_outputs.constEnd() || !user->contains(outputId))
        return std::nullopt;
    return user->value(outputId);
}

// Checks the sign-in first (401), then looks only among that user's outputs, so another account's
// id gives the same 404 as one that does not exist. The pointer leads into the store: it is good
// for changes in place, but not after the output is removed.
std::variant<Json *, FakeResponse> DevOutputState::owned(const FakeRequest &request)
{
    const std::optional<QString> userId = m_authenticate(request);
    if (!userId)
        return failure(401, "unauthorized", QStringLiteral("로그인이 풀렸어요. 다시 로그인해 주세요."));
    auto user = m_outputs.find(*userId);
    const QString id = request.params.value(QStringLiteral("id"));
    if (user == m_outputs.end() || !user->contains(id))
        return failure(404, "output_not_found", QStringLiteral("결과물을 찾지 못했어요."));
    // The check above guarantees the id is there; otherwise the operator would insert an empty
    // output under it.
    return &(*user)[id];
}

// Gives the first sentence with the id, or null. The pointer leads into the output's list, so it
// must not be used after sentences are added, removed or reordered.
Json *DevOutputState::sentenceOf(Json &output, const QString &sentenceId)
{
    for (Json &sentence : listAt(output, "sentences"))
        if (sentence.is_object() && textAt(sentence, "id") == sentenceId)
            return &sentence;
    return nullptr;
}

FakeResponse DevOutputState::get(const FakeRequest &request)
{
    auto found = owned(request);
    if (auto *refused = std::get_if<FakeResponse>(&found))
        return *refused;
    return FakeResponse::json(200, *std::get<Json *>(found));
}

// Every summary has the same keys whatever the output holds: missing texts become "", the optional
// values null, "params" an empty object and the byte count 0.
Json DevOutputState::summaryOf(const Json &output)
{
    Json summary = Json::object();
    summary["id"] = textAt(output, "id").toStdString();
    summary["type"] = textAt(output, "type").toStdString();
    QString studentId = textAt(output, "student_id");
    // An own "student_id" wins; only when it is empty is the nested student's id used. An output
    // stored with the default student is listed under "student-1".
    if (const auto student = output.find("student"); studentId.isEmpty() && student != output.end() && student->is_object())
        studentId = textAt(*student, "id");
    summary["student_id"] = studentId.toStdString();
    summary["status"] = textAt(output, "status").toStdString();
    // Copied as they are, whatever their type, so a null "confirmed_at" stays null.
    for (const char *key : {"error_code", "label", "confirmed_at", "limit_bytes"}) {
        const auto it = output.find(key);
        summary[key] = it != output.end() ? *it : Json(nullptr);
    }
    const auto params = output.find("params");
    summary["params"] = params != output.end() && params->is_object() ? *params : Json::object();
    summary["created_at"] = textAt(output, "created_at").toStdString();
    summary["updated_at"] = textAt(output, "updated_at").toStdString();
    summary["byte_count"] = output.value("byte_count", Json(0));
    return summary;
}

// An account without outputs gets 200 with an empty list, not a 404. The filters compare against
// the summary, so a student id taken from the nested student matches too.
FakeResponse DevOutputState::list(const FakeRequest &request)
{
    const std::optional<QString> userId = m_authenticate(request);
    if (!userId)
        return failure(401, "unauthorized", QStringLiteral("로그인이 풀렸어요. 다시 로그인해 주세요."));
    // A parameter that is absent reads as empty, and an empty one does not filter.
    const QString type = request.query.queryItemValue(QStringLiteral("type"), QUrl::FullyDecoded);
    const QString studentId = request.query.queryItemValue(QStringLiteral("student_id"), QUrl::FullyDecoded);
    QList<Json> kept;
    for (const Json &output : m_outputs.value(*userId)) {
        const Json summary = summaryOf(output);
        if (!type.isEmpty() && textAt(summary, "type") != type)
            continue;
        if (!studentId.isEmpty() && textAt(summary, "student_id") != studentId)
            continue;
        kept.append(summary);
    }
    // Newest first; outputs made in one moment by id, so the order holds.
    std::sort(kept.begin(), kept.end(), [](const Json &a, const Json &b) {
        // Parsed so that moments are compared and not texts: a time ending in "00Z" equals one
        // ending in "00.000Z", and the ids then decide, the greater first.
        const QDateTime at = QDateTime::fromString(textAt(a, "created_at"), Qt::ISODateWithMs);
        const QDateTime bt = QDateTime::fromString(textAt(b, "created_at"), Qt::ISODateWithMs);
        if (at != bt)
            return at > bt;
        return textAt(a, "id") > textAt(b, "id");
    });
    Json answer = Json::array();
    for (Json &summary : kept)
        answer.push_back(std::move(summary));
    return FakeResponse::json(200, answer);
}

// The account's own entry is taken out of the store without telling a listener.
FakeResponse DevOutputState::remove(const FakeRequest &request)
{
    auto found = owned(request);
    if (auto *refused = std::get_if<FakeResponse>(&found))
        return *refused;
    // `owned` has already found a user for this request, so the second answer is used unchecked.
    // `Authenticate` must therefore give the same result for both calls. The pointer in `found` is
    // dead after this line.
    m_outputs[*m_authenticate(request)].remove(request.params.value(QStringLiteral("id")));
    return FakeResponse::empty(204);
}

// Refuses in a fixed order: owner, judgment, flag, then the rule for "R1". Nothing is written
// before the last check. It goes through `owned` and not `editable`, so a confirmed output takes
// judgments as well, and a later judgment replaces an earlier one.
FakeResponse DevOutputState::judgeBiasFlag(const FakeRequest &request)
{
    auto found = owned(request);
    if (auto *refused = std::get_if<FakeResponse>(&found))
        return *refused;
    const auto body = json::tryParse(request.body);
    // A body that does not parse or is no object gives an empty judgment, which the next check
    // refuses with 422.
    const QString judgment = body && body->is_object() ? textAt(*body, "judgment") : QString();
    if (judgment != QLatin1String("fixed") && judgment != QLatin1String("confirmed"))
        return failure(422, "invalid_judgment", QStringLiteral("판단은 \"fixed\" 또는 \"confirmed\"여야 해요."));
    Json *sentence = sentenceOf(*std::get<Json *>(found), request.params.value(QStringLiteral("sentence")));
    const std::string kind = request.params.value(QStringLiteral("kind")).toStdString();
    Json *review = nullptr;
    if (sentence) {
        const auto reviews = sentence->find("bias_reviews");
        if (reviews != sentence->end() && reviews->is_object()) {
            const auto it = reviews->find(kind);
            // A review with no findings is treated as absent, matching `confirm`, which does not
            // ask for a judgment on it either.
            if (it != reviews->end() && it->is_object() && countOf(*it) >= 1)
                review = &*it;
        }
    }
    if (!review)
        return failure(404, "bias_flag_not_found", QStringLiteral("이 문장에 그 점검 결과가 없어요."));
    // An "R1" finding cannot be waved through with "confirmed"; `confirm` also reports this kind
    // apart from the others.
    if (kind == "R1" && judgment != QLatin1String("fixed"))
        return failure(422, "hate_sentence_must_be_fixed", QStringLiteral("혐오 표현은 고쳐야 해요."));
    (*review)["flag_kind"] = kind;
    (*review)["teacher_judgment"] = judgment.toStdString();
    const Json answer = *review; // the stamp below may move the review
    touchOutput(*std::get<Json *>(found));
    return FakeResponse::json(200, answer);
}

// Opens a gate by the teacher's word, but only from "teacher_check" and only when each reason is
// one of wording. A "held" gate is refused with 409 whatever its reasons.
FakeResponse DevOutputState::confirmEvidenceGate(const FakeRequest &request)
{
    auto found = owned(request);
    if (auto *refused = std::get_if<FakeResponse>(&found))
        return *refused;
    const auto body = json::tryParse(request.body);
    if (!body || !body->is_object() || textAt(*body, "judgment") != QLatin1String("confirmed"))
        return failure(422, "invalid_judgment", QStringLiteral("판단은 \"confirmed\"여야 해요."));
    Json *sentence = sentenceOf(*std::get<Json *>(found), request.params.value(QStringLiteral("sentence")));
    if (!sentence)
        return failure(404, "sentence_not_found", QStringLiteral("문장을 찾지 못했어요."));
    Json &gate = (*sentence)["evidence_gate"];
    bool confirmable = gate.is_object() && textAt(gate, "status") == QLatin1String("teacher_check");
    // One foreign code is enough to refuse, even next to a wording reason. An empty reason list
    // leaves the gate confirmable.
    if (confirmable)
        for (const Json &code : listAt(gate, "reason_codes"))
            confirmable = confirmable && code.is_string() && isWordingReason(code.get<std::string>());
    if (!confirmable)
        return failure(409, "evidence_gate_not_confirmable",
                       QStringLiteral("이 문장은 근거를 확인하거나 문장을 고쳐야 해요."));
    // `confirm` blocks on "held" and "teacher_check" only, so this status lets the sentence pass.
    gate["status"] = "teacher_confirmed";
    gate["teacher_judgment"] = "confirmed";
    const Json answer = gate; // the stamp below may move the gate
    touchOutput(*std::get<Json *>(found));
    return FakeResponse::json(200, answer);
}

// Works in stages, each with its own 409: no sentences, AI sentences without evidence, then open
// flags and gates gathered into one answer. A client may thus meet a second refusal after clearing
// the first. An output that is already confirmed is not refused: it is stamped again and the
// listener is told again.
FakeResponse DevOutputState::confirm(const FakeRequest &request)
{
    auto found = owned(request);
    if (auto *refused = std::get_if<FakeResponse>(&found))
        return *refused;
    Json &output = *std::get<Json *>(found);
    if (listAt(output, "sentences").empty())
        return failure(409, "empty_output", QStringLiteral("확정할 문장이 없어요."));

    // AI sentences that cite no evidence must be fixed or removed first.
    Json unsupported = Json::array();
    // Only "ai_generated" of exactly true counts, so a sentence the teacher added may stay
    // unsupported.
    for (const Json &sentence : listAt(output, "sentences"))
        if (sentence.is_object() && sentence.value("ai_generated", Json(false)) == Json(true)
            && textAt(sentence, "support_state") == QLatin1String("unsupported"))
            unsupported.push_back(textAt(sentence, "id").toStdString());
    if (!unsupported.empty())
        return failure(409, "unsupported_sentences", QStringLiteral("근거 없는 AI 문장을 고치거나 지워 주세요."),
                       Json{{"sentence_ids", std::move(unsupported)}});

    // Example: sentence a has an open "R1" flag, sentence b an open flag of another kind and a
    // held gate. Then `hateIds` is [a], `unreviewed` has one entry with [b], `held` has one entry
    // for b, and `allIds` is [a, b, b] before the duplicates go.
    QStringList hateIds;
    QList<std::pair<std::string, QStringList>> unreviewed; // by flag kind, in order of appearance
    Json held = Json::array();
    QStringList allIds;
    for (const Json &sentence : listAt(output, "sentences")) {
        if (!sentence.is_object())
            continue;
        const QString id = textAt(sentence, "id");
        if (const auto reviews = sentence.find("bias_reviews"); reviews != sentence.end() && reviews->is_object()) {
            for (const auto &[kind, review] : reviews->items()) {
                if (!review.is_object() || countOf(review) < 1 || judged(review))
                    continue;
                allIds.append(id);
                if (kind == "R1") {
                    hateIds.append(id);
                    continue;
                }
                // A linear search instead of a map keeps the kinds in the order they were first
                // met.
                auto entry = std::find_if(unreviewed.begin(), unreviewed.end(),
                                          [&kind](const auto &e) { return e.first == kind; });
                if (entry == unreviewed.end())
                    unreviewed.append({kind, {id}});
                else
                    entry->second.append(id);
            }
        }
        if (const auto gate = sentence.find("evidence_gate"); gate != sentence.end() && gate->is_object()) {
            const QString status = textAt(*gate, "status");
            if (status == QLatin1String("held") || status == QLatin1String("teacher_check")) {
                const auto codes = gate->find("reason_codes");
                held.push_back(Json{{"sentence_id", id.toStdString()},
                                    {"reason_codes", codes != gate->end() && codes->is_array() ? *codes : Json::array()}});
                allIds.append(id);
            }
        }
    }
    // A sentence can be blocked by several flags and a gate at once, but is to be named once.
    allIds.removeDuplicates();
    // Each of the three kinds of block also adds to `allIds`, so this one test covers them all. A
    // new kind of block has to add its sentence here too, or it will not stop the confirmation.
    if (!allIds.isEmpty()) {
        const auto ids = [](const QStringList &list) {
            Json out = Json::array();
            for (const QString &id : list)
                out.push_back(id.toStdString());
            return out;
        };
        Json reasons = Json::array();
        if (!hateIds.isEmpty()) {
            hateIds.removeDuplicates();
            reasons.push_back(Json{{"code", "hate_sentence"}, {"sentence_ids", ids(hateIds)}});
        }
        for (auto &[kind, list] : unreviewed) {
            list.removeDuplicates();
            reasons.push_back(Json{{"code", "bias_flag_unreviewed"}, {"flag_kind", kind}, {"sentence_ids", ids(list)}});
        }
        if (!held.empty())
            reasons.push_back(Json{{"code", "evidence_sentence_held"}, {"sentences", held}});
        // One "R1" sentence decides the code and the message of the whole refusal; the other
        // blocks are still listed in "reasons".
        const bool hate = !hateIds.isEmpty();
        return failure(409, hate ? "hate_sentence_blocked" : "output_confirmation_blocked",
                       hate ? QStringLiteral("고쳐야 할 표현이 있는 문장이 있어 확정할 수 없어요.")
                            : QStringLiteral("확인할 문장이 있어 확정할 수 없어요."),
                       Json{{"reasons", std::move(reasons)}, {"sentence_ids", ids(allIds)}});
    }
    output["status"] = "confirmed";
    output["confirmed_at"] = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString();
    touchOutput(output);
    // Copied before the listener runs, so the answer shows the output as confirmed whatever the
    // listener then does to the store.
    const Json answer = output;
    // An unset listener is an empty function, and calling one throws.
    if (m_confirmed)
        m_confirmed(*m_authenticate(request), textAt(answer, "id"));
    return FakeResponse::json(200, answer);
}

// The status becomes "ready" whatever it was before the confirmation; an output added as "draft"
// does not return to that. From then on `editable` lets sentence edits through again.
FakeResponse DevOutputState::unconfirm(const FakeRequest &request)
{
    auto found = owned(request);
    if (auto *refused = std::get_if<FakeResponse>(&found))
        return *refused;
    Json &output = *std::get<Json *>(found);
    if (textAt(output, "status") != QLatin1String("confirmed"))
        return failure(409, "output_not_confirmed", QStringLiteral("확정되지 않은 결과물이에요."));
    output["status"] = "ready";
    // Set to null and not erased, so the key stays in the full answer.
    output["confirmed_at"] = nullptr;
    touchOutput(output);
    const Json answer = output;
    if (m_unconfirmed)
        m_unconfirmed(*m_authenticate(request), textAt(answer, "id"));
    return FakeResponse::json(200, answer);
}

// A refusal from `owned` passes through unchanged, since only a found output is looked at for its
// status.
std::variant<Json *, FakeResponse> DevOutputState::editable(const FakeRequest &request)
{
    auto found = owned(request);
    if (auto *output = std::get_if<Json *>(&found); output && textAt(**output, "status") == QLatin1String("confirmed"))
        return failure(409, "output_confirmed", QStringLiteral("확정을 먼저 풀어 주세요."));
    return found;
}

// The common end of every sentence edit; the caller must have finished changing the list. Ords
// follow the place in the list: after the second of three sentences is deleted, 1 and 3 become 1
// and 2.
FakeResponse DevOutputState::edited(const FakeRequest &request, Json &output)
{
    Json &sentences = listAt(output, "sentences");
    for (std::size_t i = 0; i < sentences.size(); ++i)
        if (sentences[i].is_object())
            sentences[i]["ord"] = i + 1;
    // Runs after the renumbering, when `sentences` is no longer needed, as it and the stamp write
    // keys of the output.
    countOutputBytes(output);
    touchOutput(output);
    const Json answer = output;
    if (m_edited)
        m_edited(*m_authenticate(request), textAt(answer, "id"));
    return FakeResponse::json(200, answer);
}

// Text and evidence ids must both be sent here, though the ids may be an empty list. All checks
// come before the insert, so a refused request leaves the sentences as they were.
FakeResponse DevOutputState::addSentence(const FakeRequest &request)
{
    auto found = editable(request);
    if (auto *refused = std::get_if<FakeResponse>(&found))
        return *refused;
    Json &output = *std::get<Json *>(found);
    const auto body = json::tryParse(request.body);
    if (!body || !body->is_object())
        return invalidSentence();
    const std::optional<QString> text = sentenceTextOf(*body);
    const std::optional<Json> ids = evidenceIdsOf(*body);
    // A missing "after_ord" counts as null and puts the sentence last; a fraction or a text is
    // refused below.
    const Json afterOrd = body->value("after_ord", Json(nullptr));
    if (!text || !ids || !(afterOrd.is_null() || afterOrd.is_number_integer()) || !citesProvenance(output, *ids))
        return invalidSentence();
    Json &sentences = listAt(output, "sentences");
    // After every sentence whose ord is at most "after_ord"; last without one.
    std::size_t at = sentences.size();
    if (afterOrd.is_number_integer()) {
        // The number of sentences to stay in front serves as the index, which holds because the
        // ords rise along the list. With ords 1, 2, 3 and "after_ord" 2 the count is 2: the new
        // sentence lands at index 2 and becomes ord 3, the old third becomes 4. A 0 puts it first,
        // a 99 last.
        at = 0;
        for (const Json &sentence : sentences)
            at += sentence.is_object() && sentence.value("ord", Json(0)).is_number_integer()
                && sentence.value("ord", Json(0)).get<qint64>() <= afterOrd.get<qint64>();
    }
    const QString sentenceId = QStringLiteral("sentence-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    // Carries no reviews and no gate, so a teacher's own sentence has nothing that `confirm` could
    // block on.
    Json sentence{{"id", sentenceId.toStdString()},
                  {"text", text->toStdString()},
                  {"ai_generated", false},
                  {"edited", true},
                  {"flags", Json::array()}};
    citeEvidence(sentence, *ids);
    sentences.insert(sentences.begin() + static_cast<std::ptrdiff_t>(at), std::move(sentence));
    return edited(request, output);
}

// Changes only the keys that were sent, and checks them all before the first write, so a bad id
// list does not leave a new text behind. Bias reviews and the evidence gate stay as they are:
// after a rewrite an open flag still blocks `confirm` until it is judged.
FakeResponse DevOutputState::patchSentence(const FakeRequest &request)
{
    auto found = editable(request);
    if (auto *refused = std::get_if<FakeResponse>(&found))
        return *refused;
    Json &output = *std::get<Json *>(found);
    Json *sentence = sentenceOf(output, request.params.value(QStringLiteral("sentence")));
    if (!sentence)
        return failure(404, "sentence_not_found", QStringLiteral("문장을 찾지 못했어요."));
    const auto body = json::tryParse(request.body);
    if (!body || !body->is_object())
        return invalidSentence();
    const std::optional<QString> text = sentenceTextOf(*body);
    const std::optional<Json> ids = evidenceIdsOf(*body);
    // Tells a key that was left out, which is fine, from one that was sent but is malformed, which
    // refuses the whole request.
    if ((body->contains("text") && !text) || (body->contains("evidence_ids") && !ids))
        return invalidSentence();
    if (ids && !citesProvenance(output, *ids))
        return invalidSentence();
    if (text)
        (*sentence)["text"] = text->toStdString();
    if (ids)
        citeEvidence(*sentence, *ids);
    (*sentence)["edited"] = true;
    return edited(request, output);
}

// The last sentence may be deleted too; `confirm` then refuses the output as empty.
FakeResponse DevOutputState::deleteSentence(const FakeRequest &request)
{
    auto found = editable(request);
    if (auto *refused = std::get_if<FakeResponse>(&found))
        return *refused;
    Json &output = *std::get<Json *>(found);
    Json &sentences = listAt(output, "sentences");
    const std::string id = request.params.value(QStringLiteral("sentence")).toStdString();
    // Searches by iterator because `erase` needs one, which `sentenceOf` does not give.
    const auto it = std::find_if(sentences.begin(), sentences.end(), [&id](const Json &sentence) {
        return sentence.is_object() && sentence.value("id", Json("")) == id;
    });
    if (it == sentences.end())
        return failure(404, "sentence_not_found", QStringLiteral("문장을 찾지 못했어요."));
    sentences.erase(it);
    return edited(request, output);
}

// Accepts only a full reordering: as many ids as sentences, each finding a sentence not yet taken.
// Together these two rules leave no sentence out and use none twice.
FakeResponse DevOutputState::orderSentences(const FakeRequest &request)
{
    auto found = editable(request);
    if (auto *refused = std::get_if<FakeResponse>(&found))
        return *refused;
    Json &output = *std::get<Json *>(found);
    const auto body = json::tryParse(request.body);
    const Json ids = body && body->is_object() ? body->value("ids", Json(nullptr)) : Json(nullptr);
    Json &sentences = listAt(output, "sentences");
    if (!ids.is_array() || ids.size() != sentences.size())
        return failure(422, "invalid_order", QStringLiteral("모든 문장을 한 번씩 보내 주세요."));
    Json remaining = sentences; // a refusal leaves the output as it was
    Json ordered = Json::array();
    for (const Json &id : ids) {
        // Example: for sentences a and b, the ids [b, b] take b the first time and find only an
        // emptied slot the second time, which gives 422. The test for a string keeps a null id
        // from matching a sentence whose "id" is null.
        const auto it = std::find_if(remaining.begin(), remaining.end(), [&id](const Json &sentence) {
            return id.is_string() && sentence.is_object() && sentence.value("id", Json("")) == id;
        });
        if (it == remaining.end())
            return failure(422, "invalid_order", QStringLiteral("모든 문장을 한 번씩 보내 주세요."));
        ordered.push_back(std::move(*it));
        *it = nullptr; // taken: a repeated id finds nothing
    }
    // The list is replaced in one step, once every id has found its sentence; `edited` then
    // numbers it in the new order.
    sentences = std::move(ordered);
    return edited(request, output);
}

} // namespace norvash::fake
