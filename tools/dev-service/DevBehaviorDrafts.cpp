#include "DevBehaviorDrafts.h"

#include "core/Text.h"

#include <QCryptographicHash>
#include <QUrl>
#include <QUuid>

#include <algorithm>
#include <limits>

namespace norvash::fake {

namespace {

// Seoul's offset: the service counts a period's days in Korean time.
constexpr int kDraftSeoulOffsetSecs = 9 * 3600;

// The record kinds a complaint report may be kept to.
const QStringList kComplaintKinds{QStringLiteral("observation"),    QStringLiteral("voice_memo"),
                                  QStringLiteral("counsel_student"), QStringLiteral("counsel_parent"),
                                  QStringLiteral("parent_call"),     QStringLiteral("parent_chat"),
                                  QStringLiteral("document")};

QDate draftPeriodDate(const Json &body, const char *key)
{
    const auto it = body.find(key);
    if (it == body.end() || !it->is_string())
        return {};
    return QDate::fromString(QString::fromStdString(it->get<std::string>()), Qt::ISODate);
}

// The Korean day of a stored time; invalid when unreadable.
QDate draftSeoulDay(const Json &value)
{
    if (!value.is_string())
        return {};
    const QDateTime at = QDateTime::fromString(QString::fromStdString(value.get<std::string>()), Qt::ISODateWithMs);
    return at.isValid() ? at.toOffsetFromUtc(kDraftSeoulOffsetSecs).date() : QDate();
}

QDateTime draftStamp(const Json &output, const char *key)
{
    return QDateTime::fromString(textOf(output, key), Qt::ISODateWithMs);
}

QString draftSentence(const QString &content)
{
    const QString text = text::trim(content);
    if (text.isEmpty() || text.endsWith(QLatin1Char('.')) || text.endsWith(QLatin1Char('!'))
        || text.endsWith(QLatin1Char('?')))
        return text;
    return text + QLatin1Char('.');
}

} // namespace

DevBehaviorDrafts::DevBehaviorDrafts(FakeService &service, DevSyncState &sync, DevOutputState &outputs,
                                     FakeVisionService &jobs, DevAuthenticate authenticate, Now now)
    : m_sync(sync)
    , m_outputs(outputs)
    , m_jobs(jobs)
    , m_now(std::move(now))
{
    service.on("POST", QStringLiteral("/outputs"),
               signedIn(authenticate, [this](const QString &userId, const FakeRequest &request) {
                   return createComplaint(userId, request);
               }));
    service.on("POST", QStringLiteral("/outputs/batch"),
               signedIn(authenticate, [this](const QString &userId, const FakeRequest &request) {
                   return createBatch(userId, request);
               }));
    // Served through the outputs' own routes, which hold "/outputs/{id}".
    m_outputs.setNeisRoute(signedIn(authenticate, [this](const QString &userId, const FakeRequest &request) {
        return neisRows(userId, request);
    }));
}

QList<Json> DevBehaviorDrafts::studentsByNumber(const QString &userId) const
{
    QList<Json> students = m_sync.liveRows(userId, QStringLiteral("students"));
    sortStudentsByNumber(students);
    return students;
}

DevBehaviorDraftContent DevBehaviorDrafts::draftContent(const QString &userId, const QString &studentId, QDate from,
                                                        QDate to, const QStringList &kinds, qsizetype limit) const
{
    struct Item {
        QString id;
        QString content;
        QDateTime at;
        QDate day;
        QString recordId;
        qsizetype position = 0; // where the sentence stands in its record's body
        Json record;
        Json when; // the item's time as stored
    };
    QList<Item> items;
    for (const Json &evidence : m_sync.liveRows(userId, QStringLiteral("evidence_items"))) {
        if (textOf(evidence, "student_id") != studentId || textOf(evidence, "review_state") != u"reviewed")
            continue;
        const QString recordId = textOf(evidence, "record_id");
        const Json record = m_sync.serviceRow(userId, QStringLiteral("records"), recordId).value_or(Json::object());
        if (!kinds.isEmpty() && !kinds.contains(textOf(record, "kind")))
            continue;
        Json when = evidence.value("occurred_at", Json(nullptr));
        if (!when.is_string())
            when = record.value("occurred_at", Json(nullptr));
        const QDate day = draftSeoulDay(when);
        if (!day.isValid() || day < from || day > to)
            continue;
        const QString content = evidenceContent(evidence);
        if (text::trim(content).isEmpty())
            continue;
        const qsizetype position = textOf(record, "body").indexOf(textOf(evidence, "quote"));
        items.append(Item{textOf(evidence, "id"), content,
                          QDateTime::fromString(QString::fromStdString(when.get<std::string>()), Qt::ISODateWithMs),
                          day, recordId, position < 0 ? std::numeric_limits<qsizetype>::max() : position, record,
                          when});
    }
    // Items of one moment (the sentences of one record) keep the record's own order.
    std::stable_sort(items.begin(), items.end(), [](const Item &a, const Item &b) {
        if (a.at != b.at)
            return a.at < b.at;
        if (a.recordId != b.recordId)
            return a.recordId < b.recordId;
        return a.position != b.position ? a.position < b.position : a.id < b.id;
    });
    // Each sentence cites its item under a label ("E1", "E2", ...), and the
    // snapshot's table shows the item as the draft was written from it.
    DevBehaviorDraftContent made;
    const QList<Json> sessions = m_sync.liveRows(userId, QStringLiteral("sessions"));
    for (qsizetype i = 0; i < items.size() && i < limit; ++i) {
        const Item &item = items[i];
        const std::string label = QStringLiteral("E%1").arg(i + 1).toStdString();
        made.sentences.push_back(Json{{"id", QStringLiteral("sen-%1").arg(i + 1).toStdString()},
                                      {"text", draftSentence(item.content).toStdString()},
                                      {"ai_generated", true},
                                      {"evidence_ids", Json::array({item.id.toStdString()})},
                                      {"evidence_labels", Json::array({label})},
                                      {"flags", Json::array()}});
        made.table.push_back(Json{{"label", label},
                                  {"date", item.day.toString(Qt::ISODate).toStdString()},
                                  {"record_kind", textOf(item.record, "kind").toStdString()},
                                  {"content", item.content.toStdString()},
                                  {"record_occurred_at", item.record.value("occurred_at", Json(nullptr))}});
        made.originals.push_back(original(userId, item.recordId, item.record, item.when, sessions));
    }
    return made;
}

Json DevBehaviorDrafts::original(const QString &userId, const QString &recordId, const Json &record,
                                 const Json &occurredAt, const QList<Json> &sessions) const
{
    // The service received the record when it sealed its first body; a
    // record the service wrote itself has no seal and was received when
    // written (an item whose record is gone: at the item's time).
    Json receivedAt = record.value("updated_at", Json(nullptr)).is_string() ? record["updated_at"] : occurredAt;
    for (const Json &seal : record.value("seals", Json::array()))
        if (textOf(seal, "kind") == u"original" && seal.value("sealed_at", Json(nullptr)).is_string())
            receivedAt = seal["sealed_at"];
    Json audio(nullptr);
    if (m_audioDigest) {
        for (const Json &session : sessions) {
            if (textOf(session, "record_id") != recordId)
                continue;
            if (const std::optional<QString> digest = m_audioDigest(textOf(session, "id")))
                audio = digest->toStdString();
        }
    }
    const QList<Json> revisions = m_sync.recordRevisions(userId, recordId);
    const QByteArray body = textOf(record, "body").toUtf8();
    return Json{{"record_id", recordId.toStdString()},
                {"kind", record.value("kind", Json(nullptr))},
                {"occurred_at", record.value("occurred_at", Json(nullptr)).is_string() ? record["occurred_at"] : occurredAt},
                {"server_received_at", std::move(receivedAt)},
                {"body_sha256", QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex().toStdString()},
                {"audio_sha256", std::move(audio)},
                {"revisions", Json{{"count", record.value("revision_count", Json(0))},
                                   {"last_changed_at", revisions.isEmpty() ? Json(nullptr)
                                                                           : revisions.first().value("changed_at", Json(nullptr))}}},
                {"record_no", textOf(record, "record_no").isEmpty() ? Json(nullptr) : record["record_no"]}};
}

std::function<void()> DevBehaviorDrafts::finishOutput(const QString &userId, const QString &outputId,
                                                      DevBehaviorDraftContent content, const QString &promptKind)
{
    return [this, userId, outputId, promptKind, content = std::move(content)] {
        const Json &sentences = content.sentences;
        const bool made = !sentences.empty();
        std::optional<Json> output = m_outputs.output(userId, outputId);
        if (!output)
            return;
        Json evidenceIds = Json::array();
        for (const Json &sentence : sentences)
            evidenceIds.push_back(sentence["evidence_ids"][0]);
        (*output)["status"] = made ? "ready" : "failed";
        (*output)["error_code"] = made ? Json(nullptr) : Json("no_reviewed_evidence");
        (*output)["sentences"] = sentences;
        (*output)["snapshot"] = Json{{"table", content.table}, {"originals", content.originals}};
        (*output)["provenance"] = Json{{"provider", "dev"},
                                       {"model", "dev-" + promptKind.section(QLatin1Char('_'), 0, 0).toStdString()},
                                       {"prompt_kind", promptKind.toStdString()},
                                       {"prompt_version", 1},
                                       {"evidence_ids", std::move(evidenceIds)},
                                       {"generated_at", m_now().toUTC().toString(Qt::ISODateWithMs).toStdString()}};
        (*output)["updated_at"] = m_now().toUTC().toString(Qt::ISODateWithMs).toStdString();
        m_outputs.addOutput(userId, std::move(*output));
    };
}

FakeResponse DevBehaviorDrafts::createComplaint(const QString &userId, const FakeRequest &request)
{
    const std::optional<Json> body = json::tryParse(request.body);
    if (!body || !body->is_object() || textOf(*body, "type") != u"complaint_report")
        return refused(422, "validation_error", "입력 내용을 확인해 주세요.");
    const QDate from = draftPeriodDate(*body, "from");
    const QDate to = draftPeriodDate(*body, "to");
    if (!from.isValid() || !to.isValid() || from > to)
        return refused(422, "validation_error", "입력 내용을 확인해 주세요.");
    QStringList kinds;
    const auto sentKinds = body->find("record_kinds");
    if (sentKinds != body->end() && !sentKinds->is_null()) {
        if (!sentKinds->is_array())
            return refused(422, "validation_error", "입력 내용을 확인해 주세요.");
        for (const Json &kind : *sentKinds) {
            const QString wire = kind.is_string() ? QString::fromStdString(kind.get<std::string>()) : QString();
            if (!kComplaintKinds.contains(wire))
                return refused(422, "validation_error", "입력 내용을 확인해 주세요.");
            if (!kinds.contains(wire))
                kinds.append(wire);
        }
    }
    const QString studentId = textOf(*body, "student_id");
    const std::optional<Json> student =
        studentId.isEmpty() ? std::nullopt : m_sync.serviceRow(userId, QStringLiteral("students"), studentId);
    if (!isLiveRow(student))
        return refused(422, "student_invalid", "학생을 확인해 주세요.");
    const std::string created = m_now().toUTC().toString(Qt::ISODateWithMs).toStdString();
    Json kindList = Json::array();
    for (const QString &kind : kinds)
        kindList.push_back(kind.toStdString());
    const QString outputId = QStringLiteral("out-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    m_outputs.addOutput(userId, Json{{"id", outputId.toStdString()},
                                     {"type", "complaint_report"},
                                     {"status", "generating"},
                                     {"student", Json{{"id", studentId.toStdString()},
                                                      {"number", student->value("number", Json(nullptr))},
                                                      {"name", textOf(*student, "name").toStdString()}}},
                                     {"params", Json{{"from", from.toString(Qt::ISODate).toStdString()},
                                                     {"to", to.toString(Qt::ISODate).toStdString()},
                                                     {"record_kinds", std::move(kindList)}}},
                                     {"created_at", created},
                                     {"sentences", Json::array()}});
    DevBehaviorDraftContent content =
        draftContent(userId, studentId, from, to, kinds, std::numeric_limits<qsizetype>::max());
    const bool made = !content.sentences.empty();
    const QString jobId = m_jobs.addScriptedJob(
        QStringLiteral("complaint_report"), QStringLiteral("output"), outputId,
        {QStringLiteral("queued"), QStringLiteral("running"), made ? QStringLiteral("succeeded") : QStringLiteral("failed")},
        made ? std::nullopt : std::optional<QString>(QStringLiteral("no_reviewed_evidence")),
        finishOutput(userId, outputId, std::move(content), QStringLiteral("complaint_report")), userId, true);
    return FakeResponse::json(200, Json{{"output_id", outputId.toStdString()}, {"job_id", jobId.toStdString()}});
}

FakeResponse DevBehaviorDrafts::createBatch(const QString &userId, const FakeRequest &request)
{
    const std::optional<Json> body = json::tryParse(request.body);
    if (!body || !body->is_object() || textOf(*body, "type") != u"behavior_draft")
        return refused(422, "validation_error", "입력 내용을 확인해 주세요.");
    const QDate from = draftPeriodDate(*body, "from");
    const QDate to = draftPeriodDate(*body, "to");
    const auto ids = body->find("student_ids");
    if (!from.isValid() || !to.isValid() || from > to || ids == body->end() || !ids->is_array() || ids->empty())
        return refused(422, "validation_error", "입력 내용을 확인해 주세요.");
    if (ids->size() > std::size_t(batchMax))
        return refused(422, "batch_too_large", "한 번에 만들 수 있는 학생 수를 넘었어요.");
    QList<Json> students;
    for (const Json &id : *ids) {
        const std::optional<Json> student =
            id.is_string() ? m_sync.serviceRow(userId, QStringLiteral("students"), QString::fromStdString(id.get<std::string>()))
                           : std::nullopt;
        if (!isLiveRow(student))
            return refused(422, "student_invalid", "학생 명단이 바뀌었어요.");
        students.append(*student);
    }
    const auto label = body->find("label");
    const Json labelValue = label != body->end() && label->is_string() ? *label : Json(nullptr);
    const std::string created = m_now().toUTC().toString(Qt::ISODateWithMs).toStdString();
    const Json params{{"from", from.toString(Qt::ISODate).toStdString()}, {"to", to.toString(Qt::ISODate).toStdString()}};

    Json items = Json::array();
    for (const Json &student : students) {
        const QString studentId = textOf(student, "id");
        const QString outputId = QStringLiteral("out-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        m_outputs.addOutput(userId, Json{{"id", outputId.toStdString()},
                                         {"type", "behavior_draft"},
                                         {"status", "generating"},
                                         {"student", Json{{"id", studentId.toStdString()},
                                                          {"number", student.value("number", Json(nullptr))},
                                                          {"name", textOf(student, "name").toStdString()}}},
                                         {"params", params},
                                         {"label", labelValue},
                                         {"limit_bytes", DevOutputState::behaviorLimitBytes},
                                         {"created_at", created},
                                         {"sentences", Json::array()}});
        // What the AI has to write from is settled now; the job tells it over three polls.
        DevBehaviorDraftContent content = draftContent(userId, studentId, from, to);
        const bool made = !content.sentences.empty();
        std::function<void()> finish = finishOutput(userId, outputId, std::move(content), QStringLiteral("behavior_draft"));
        const QString jobId = m_jobs.addScriptedJob(
            QStringLiteral("behavior_draft"), QStringLiteral("output"), outputId,
            {QStringLiteral("queued"), QStringLiteral("running"), made ? QStringLiteral("succeeded") : QStringLiteral("failed")},
            made ? std::nullopt : std::optional<QString>(QStringLiteral("no_reviewed_evidence")), std::move(finish), userId,
            true);
        items.push_back(Json{{"student_id", studentId.toStdString()},
                             {"output_id", outputId.toStdString()},
                             {"job_id", jobId.toStdString()}});
    }
    return FakeResponse::json(200, Json{{"items", std::move(items)}});
}

FakeResponse DevBehaviorDrafts::neisRows(const QString &userId, const FakeRequest &request) const
{
    const QString type = request.query.queryItemValue(QStringLiteral("type"), QUrl::FullyDecoded);
    const QString from = request.query.queryItemValue(QStringLiteral("from"), QUrl::FullyDecoded);
    const QString to = request.query.queryItemValue(QStringLiteral("to"), QUrl::FullyDecoded);
    if (type != u"behavior_draft" || !QDate::fromString(from, Qt::ISODate).isValid()
        || !QDate::fromString(to, Qt::ISODate).isValid())
        return refused(422, "validation_error", "입력 내용을 확인해 주세요.");
    const QList<Json> outputs = m_outputs.outputsOf(userId);
    Json rows = Json::array();
    for (const Json &student : studentsByNumber(userId)) {
        const QString studentId = textOf(student, "id");
        const Json *confirmed = nullptr;
        const Json *ready = nullptr;
        for (const Json &output : outputs) {
            const Json params = output.value("params", Json::object());
            if (textOf(output, "type") != u"behavior_draft" || !params.is_object()
                || textOf(output.value("student", Json::object()), "id") != studentId
                || textOf(params, "from") != from || textOf(params, "to") != to)
                continue;
            const QString status = textOf(output, "status");
            const Json **slot = status == u"confirmed" ? &confirmed : status == u"ready" ? &ready : nullptr;
            if (slot && (!*slot || draftStamp(output, "updated_at") > draftStamp(**slot, "updated_at")))
                *slot = &output;
        }
        Json row{{"student", Json{{"id", studentId.toStdString()},
                                  {"number", student.value("number", Json(nullptr))},
                                  {"name", textOf(student, "name").toStdString()}}},
                 {"output_id", nullptr},
                 {"status", "none"},
                 {"text", nullptr},
                 {"byte_count", nullptr},
                 {"limit_bytes", DevOutputState::behaviorLimitBytes},
                 {"confirmed_at", nullptr}};
        if (const Json *shown = confirmed ? confirmed : ready) {
            row["output_id"] = textOf(*shown, "id").toStdString();
            row["status"] = confirmed ? "confirmed" : "draft";
            row["byte_count"] = shown->value("byte_count", Json(0));
            if (confirmed) {
                QStringList texts;
                for (const Json &sentence : shown->value("sentences", Json::array()))
                    texts.append(textOf(sentence, "text"));
                row["text"] = texts.join(QLatin1Char(' ')).toStdString();
                row["confirmed_at"] = shown->value("confirmed_at", Json(nullptr));
            }
        }
        rows.push_back(std::move(row));
    }
    return FakeResponse::json(200, rows);
}

} // namespace norvash::fake
