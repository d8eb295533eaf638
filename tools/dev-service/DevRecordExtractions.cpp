#include "DevRecordExtractions.h"

#include "DevRoutes.h"

#include "core/Text.h"

#include <QDateTime>
#include <QLoggingCategory>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <tuple>

Q_LOGGING_CATEGORY(lcDevExtractions, "norvash.devservice.extractions")

namespace norvash::fake {

namespace {

constexpr qsizetype minimumBodyLength = 20;
// A model answers with a handful of evidence items and promise candidates per
// record, however long the record: a pasted chat of thousands of lines gives
// no more than these.
constexpr qsizetype maximumEvidencePerRecord = 8;
constexpr qsizetype maximumPromisesPerRecord = 3;

// Ids of the rows an extraction writes follow from what they stand for, so
// that a second extraction of the same body rewrites its rows instead of
// adding copies.
const QUuid idNamespace = QUuid::fromString(u"6f1c2a52-8f0e-4a53-9a55-3c1f4f7d2b10");

QString derivedId(const QString &what)
{
    return QUuid::createUuidV5(idNamespace, what).toString(QUuid::WithoutBraces);
}

// The catalogue's domain keys in its order, with the words that assign them.
const QList<std::pair<const char *, QStringList>> domainKeywords{
    {"academic", {"수업", "공부", "시험", "성적", "과제", "학습", "숙제"}},
    {"peer", {"친구", "다툼", "다투", "다툰", "다퉜", "사과", "교우", "모둠"}},
    {"career", {"진로", "꿈", "직업", "진학", "장래"}},
    {"emotion", {"울", "속상", "불안", "걱정", "우울", "힘들", "마음"}},
    {"behavior", {"지각", "규칙", "장난", "휴대폰", "생활", "태도"}},
};
// Concern words win over strength words in one sentence.
const QStringList concernWords{"다툼", "다투", "다툰", "다퉜", "싸우", "싸웠", "울", "속상", "거칠", "지각", "걱정"};
const QStringList strengthWords{"잘", "칭찬", "도와", "도왔", "성실", "노력", "적극", "책임", "정리해"};
const QStringList promiseWords{"하기로", "약속"};
// The catalogue's competency keys in its order, with the words that assign
// one to a strength. A strength without any of them gets the first: the
// student's strengths are counted by competency, and one without a
// competency would count in the student's header but under no competency.
const QList<std::pair<const char *, QStringList>> competencyKeywords{
    {"self_management", {"성실", "노력", "책임", "정리", "스스로", "숙제", "준비", "꾸준"}},
    {"collaboration", {"도와", "도왔", "함께", "협력", "모둠", "양보", "나눠"}},
    {"communication", {"발표", "이야기", "말하", "설명", "대화", "사과", "인사"}},
    {"problem_solving", {"해결", "풀었", "풀고", "방법", "궁리", "아이디어"}},
};

bool containsAny(const QString &text, const QStringList &words)
{
    for (const QString &word : words)
        if (text.contains(word))
            return true;
    return false;
}

QStringList domainsOf(const QString &text)
{
    QStringList domains;
    for (const auto &[key, words] : domainKeywords)
        if (containsAny(text, words))
            domains.append(QString::fromLatin1(key));
    return domains;
}

const char *valenceOf(const QString &sentence)
{
    if (containsAny(sentence, concernWords))
        return "concern";
    if (containsAny(sentence, strengthWords))
        return "strength";
    return "neutral";
}

// A strength's competency; other items name none, so that only strengths
// count in the competency buckets.
Json competencyOf(const QString &sentence, const char *valence)
{
    if (qstrcmp(valence, "strength") != 0)
        return nullptr;
    for (const auto &[key, words] : competencyKeywords)
        if (containsAny(sentence, words))
            return key;
    return competencyKeywords.constFirst().first;
}

bool namesStudent(const QString &sentence, const QString &name)
{
    if (name.isEmpty())
        return false;
    if (sentence.contains(name))
        return true;
    return name.size() >= 3 && sentence.contains(name.mid(1));
}

std::string wireTime(const QDateTime &time)
{
    return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz'Z'")).toStdString();
}

} // namespace

DevRecordExtractions::DevRecordExtractions(FakeService &service, DevSyncState &sync, Authenticate authenticate,
                                           RegisterJob registerJob, std::function<QDateTime()> now)
    : m_sync(sync)
    , m_authenticate(std::move(authenticate))
    , m_registerJob(std::move(registerJob))
    , m_now(std::move(now))
{
    // Off until a delay is set: the service's program sets one, as the
    // service extracts by itself; a state made in a test keeps its rows to
    // what the test writes unless the test sets one.
    m_arrivalDelayMs = -1;
    service.on("POST", QStringLiteral("/records/{id}/extract"), [this](const FakeRequest &request) {
        const std::optional<QString> userId = m_authenticate(request);
        if (!userId)
            return FakeResponse::json(401, Json{{"code", "unauthorized"},
                                                {"message", "로그인이 풀렸어요. 다시 로그인해 주세요."},
                                                {"retryable", false}});
        return extract(*userId, request.params.value(QStringLiteral("id")));
    });
}

QStringList DevRecordExtractions::sentences(const QString &body)
{
    QStringList found;
    QString current;
    const auto finish = [&] {
        const QString sentence = text::trim(current);
        if (!sentence.isEmpty())
            found.append(sentence);
        current.clear();
    };
    for (qsizetype i = 0; i < body.size(); ++i) {
        const QChar c = body.at(i);
        if (c == u'\n' || c == u'\r') {
            finish();
            continue;
        }
        current.append(c);
        const bool stop = c == u'.' || c == u'!' || c == u'?' || c == u'。';
        if (stop && (i + 1 == body.size() || body.at(i + 1).isSpace()))
            finish();
    }
    finish();
    return found;
}

QString DevRecordExtractions::extractionIdOf(const QString &userId, const QString &recordId) const
{
    for (const Json &row : m_sync.liveRows(userId, QStringLiteral("record_extractions")))
        if (textOf(row, "record_id") == recordId)
            return textOf(row, "id");
    return derivedId(QStringLiteral("extraction/") + recordId);
}

void DevRecordExtractions::extractOnArrival(const QString &userId, const QString &recordId)
{
    if (m_arrivalDelayMs < 0)
        return;
    // An extraction that ran already stays; a failed one is tried again.
    for (const Json &row : m_sync.liveRows(userId, QStringLiteral("record_extractions")))
        if (textOf(row, "record_id") == recordId && textOf(row, "status") != u"failed")
            return;
    // The extraction is "pending" from the answer to the sync that brought
    // the record, so the program knows one is coming and asks again until it
    // is done.
    const QString now = QString::fromStdString(wireTime(m_now()));
    m_sync.writeServiceRow(userId, QStringLiteral("record_extractions"), extractionIdOf(userId, recordId),
                           Json{{"record_id", recordId.toStdString()},
                                {"job_id", nullptr},
                                {"status", "pending"},
                                {"summary", nullptr},
                                {"domains", Json::array()},
                                {"risk_flag", false},
                                {"sensitive", false},
                                {"risk_reasons", Json::array()},
                                {"error_code", nullptr},
                                {"model", nullptr},
                                {"prompt_version", nullptr},
                                {"extracted_at", nullptr},
                                {"created_at", now.toStdString()},
                                {"purged", false}});
    QTimer::singleShot(m_arrivalDelayMs, &m_pending, [this, userId, recordId] { extractArrived(userId, recordId); });
}

void DevRecordExtractions::extractArrived(const QString &userId, const QString &recordId)
{
    // Only the arrival's own pending extraction, or a failed one, runs.
    for (const Json &row : m_sync.liveRows(userId, QStringLiteral("record_extractions")))
        if (textOf(row, "record_id") == recordId && textOf(row, "status") != u"failed"
            && textOf(row, "status") != u"pending")
            return;
    Outcome outcome = run(userId, recordId);
    if (!outcome.jobId) {
        outcome.errorCode = QStringLiteral("record_not_found");
        outcome.jobId = m_registerJob(QStringLiteral("record_extract"), recordId, userId, outcome.errorCode);
        // The pending extraction of a record deleted meanwhile fails with it.
        const QString extractionId = extractionIdOf(userId, recordId);
        if (m_sync.serviceRow(userId, QStringLiteral("record_extractions"), extractionId))
            m_sync.writeServiceRow(userId, QStringLiteral("record_extractions"), extractionId,
                                   Json{{"job_id", outcome.jobId->toStdString()},
                                        {"status", "failed"},
                                        {"error_code", outcome.errorCode->toStdString()}});
    }
    if (outcome.errorCode)
        qCInfo(lcDevExtractions).noquote() << "extraction of record" << recordId << "failed:" << *outcome.errorCode;
    m_automatic.append({userId, recordId, *outcome.jobId, outcome.errorCode});
}

FakeResponse DevRecordExtractions::extract(const QString &userId, const QString &recordId)
{
    const Outcome outcome = run(userId, recordId);
    if (!outcome.jobId)
        return FakeResponse::json(404, Json{{"code", "record_not_found"},
                                            {"message", "기록을 찾을 수 없어요."},
                                            {"retryable", false}});
    return FakeResponse::json(200, Json{{"job_id", outcome.jobId->toStdString()}});
}

DevRecordExtractions::Outcome DevRecordExtractions::run(const QString &userId, const QString &recordId)
{
    const std::optional<Json> record = m_sync.serviceRow(userId, QStringLiteral("records"), recordId);
    if (!record || !(*record)["deleted_at"].is_null() || record->value("purged", false))
        return {};
    const QString body = m_sync.recordText(userId, *record);
    // The job fails with the extraction; its error is known from the start.
    std::optional<QString> errorCode;
    if (!m_catalogueAvailable)
        errorCode = QStringLiteral("config_missing");
    else if (body.isEmpty())
        errorCode = QStringLiteral("empty_body");
    const QString jobId = m_registerJob(QStringLiteral("record_extract"), recordId, userId, errorCode);
    const QString now = QString::fromStdString(wireTime(m_now()));

    // The record's one extraction keeps its id.
    const QString extractionId = extractionIdOf(userId, recordId);

    Json extraction{{"record_id", recordId.toStdString()},
                    {"job_id", jobId.toStdString()},
                    {"summary", nullptr},
                    {"domains", Json::array()},
                    {"risk_flag", false},
                    {"sensitive", false},
                    {"risk_reasons", Json::array()},
                    {"error_code", nullptr},
                    {"model", "dev-rules"},
                    {"prompt_version", 1},
                    {"extracted_at", now.toStdString()},
                    {"created_at", now.toStdString()},
                    {"purged", false}};
    const QStringList parts = sentences(body);
    if (errorCode) {
        extraction["status"] = "failed";
        extraction["error_code"] = errorCode->toStdString();
    } else if (body.size() < minimumBodyLength) {
        extraction["status"] = "skipped";
    } else {
        extraction["status"] = "done";
        extraction["summary"] = parts.mid(0, 2).join(QLatin1Char(' ')).toStdString();
        Json domains = Json::array();
        for (const QString &domain : domainsOf(body))
            domains.push_back(domain.toStdString());
        extraction["domains"] = std::move(domains);
    }
    m_sync.writeServiceRow(userId, QStringLiteral("record_extractions"), extractionId, extraction);
    if (extraction["status"] != "done")
        return {jobId, errorCode};

    // The linked students with their names.
    // The linked students with their names, the primary one first, then by
    // name.
    struct Linked {
        bool primary = false;
        QString name;
        QString id;
        bool operator<(const Linked &other) const
        {
            if (primary != other.primary)
                return primary;
            return std::tie(name, id) < std::tie(other.name, other.id);
        }
    };
    QList<Linked> linked;
    for (const Json &link : m_sync.liveRows(userId, QStringLiteral("record_students"))) {
        if (textOf(link, "record_id") != recordId)
            continue;
        const QString studentId = textOf(link, "student_id");
        const std::optional<Json> student = m_sync.serviceRow(userId, QStringLiteral("students"), studentId);
        if (student && (*student)["deleted_at"].is_null())
            linked.append({textOf(link, "role") == u"primary", text::trim(textOf(*student, "name")), studentId});
    }
    std::sort(linked.begin(), linked.end());
    QList<std::pair<QString, QString>> students; // id, name
    for (const Linked &student : std::as_const(linked))
        students.append({student.id, student.name});
    const QStringList recordDomains = domainsOf(body);
    const Json occurredAt = (*record)["occurred_at"].is_string() ? (*record)["occurred_at"] : Json(now.toStdString());
    qsizetype evidenceMade = 0;
    qsizetype promisesMade = 0;
    for (qsizetype index = 0; index < parts.size(); ++index) {
        if (evidenceMade >= maximumEvidencePerRecord && promisesMade >= maximumPromisesPerRecord)
            break;
        const QString &sentence = parts.at(index);
        const QStringList sentenceDomains = domainsOf(sentence);
        const QString domain = !sentenceDomains.isEmpty() ? sentenceDomains.first()
            : !recordDomains.isEmpty()                   ? recordDomains.first()
                                                         : QStringLiteral("behavior");
        QString promiseStudent;
        for (const auto &[studentId, name] : std::as_const(students)) {
            if (!namesStudent(sentence, name))
                continue;
            if (promiseStudent.isEmpty())
                promiseStudent = studentId;
            if (evidenceMade >= maximumEvidencePerRecord)
                continue;
            ++evidenceMade;
            const QString evidenceId = derivedId(QStringLiteral("evidence/%1/%2/%3").arg(recordId, studentId).arg(index));
            const char *valence = valenceOf(sentence);
            m_sync.writeServiceRow(userId, QStringLiteral("evidence_items"), evidenceId,
                                   Json{{"extraction_id", extractionId.toStdString()},
                                        {"record_id", recordId.toStdString()},
                                        {"student_id", studentId.toStdString()},
                                        {"domain", domain.toStdString()},
                                        {"valence", valence},
                                        {"competency", competencyOf(sentence, valence)},
                                        {"content", sentence.toStdString()},
                                        {"quote", sentence.toStdString()},
                                        {"teacher_override", nullptr},
                                        {"impact", Json::array()},
                                        {"abuse_suspected", false},
                                        {"review_state", "pending"},
                                        {"stale", false},
                                        {"occurred_at", occurredAt},
                                        {"created_at", now.toStdString()},
                                        {"purged", false}});
        }
        if (promisesMade >= maximumPromisesPerRecord || !containsAny(sentence, promiseWords))
            continue;
        ++promisesMade;
        // A candidate is made once; the teacher's decision on it is kept.
        const QString promiseId = derivedId(QStringLiteral("promise/%1/%2").arg(recordId).arg(index));
        if (m_sync.serviceRow(userId, QStringLiteral("promises"), promiseId))
            continue;
        m_sync.writeServiceRow(userId, QStringLiteral("promises"), promiseId,
                               Json{{"record_id", recordId.toStdString()},
                                    {"student_id", promiseStudent.isEmpty() ? Json(nullptr)
                                                                            : Json(promiseStudent.toStdString())},
                                    {"content", sentence.toStdString()},
                                    {"review_state", "suggested"},
                                    {"status", "open"},
                                    {"due_on", nullptr}});
    }
    return {jobId, std::nullopt};
}

} // namespace norvash::fake
