/*
 * Keeps teachers' support-need ratings of their students in memory and leads each one through a
 * fixed order of steps. A rating is started, gets the teacher's own answers, then a computed
 * opinion shown as the AI's, then optional revised answers, and is closed by a confirmation that
 * sets a re-check day. Each handler checks the stored answers, opinion and status to decide
 * whether its step may run now. The opinion and the student checks read the live synchronised
 * rows, while the history and the due list are drawn from confirmed ratings alone.
 */
#include "DevSupportRatings.h"

#include "core/Text.h"

#include <QSet>
#include <cstdlib>
#include <QUuid>

#include <algorithm>

namespace norvash::fake {

namespace {

const char *const supportLearningKey = "learning";
const char *const supportOtherKey = "other";
const char *const supportUrgentKey = "urgent_protection";
// Serves both as a message key in the catalogue and as the "guidance_key" that refers to it, there
// and in the refusal from start().
const char *const supportUrgentGuidance = "guidance_urgent_protection";
const char *const supportLowerBoundKey = "lower_bound_records";
const char *const supportFewRecordsKey = "caution_few_records";
const char *const supportLargeGapKey = "caution_large_gap";
constexpr int supportRecheckDays = 90;
// The refusal text in start() spells this number out in words, so the two have to change together.
constexpr qsizetype supportOtherQuestionCount = 5;

// The words are matched as plain substrings of record bodies, so a short stem such as "읽" also
// finds its longer forms. The catalogue sends only the prompt.
struct SupportLearningQuestion {
    const char *prompt;
    QStringList words;
};

// The position in this list ties everything together: catalog() numbers the items by it, saved
// answers follow it, and opinion() picks the words by it. Reordering or inserting questions shifts
// all three.
const QList<SupportLearningQuestion> &supportLearningQuestions()
{
    static const QList<SupportLearningQuestion> questions{
        {"수업 중 과제를 혼자 시작하기 어려워한다.", {QStringLiteral("과제"), QStringLiteral("집중"), QStringLiteral("시작")}},
        {"읽은 내용을 자기 말로 설명하기 어려워한다.", {QStringLiteral("읽"), QStringLiteral("설명"), QStringLiteral("이해")}},
        {"숙제나 준비물을 자주 빠뜨린다.", {QStringLiteral("숙제"), QStringLiteral("준비물"), QStringLiteral("빠뜨")}},
    };
    return questions;
}

QString supportNewId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Null means the teacher has not answered yet, which clients can tell apart from a list of
// answers.
Json supportIntegers(const std::optional<QList<qint64>> &values)
{
    if (!values)
        return nullptr;
    Json array = Json::array();
    for (qint64 value : *values)
        array.push_back(value);
    return array;
}

// The words a teacher-written question is looked up by: the first two letters
// of each of its words of two letters or more (so "발표를" finds "발표에서").
QStringList supportWordsOf(const QString &prompt)
{
    QStringList words;
    for (const QString &word : text::trim(prompt).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        QString letters;
        for (const QChar c : word)
            if (c.isLetterOrNumber())
                letters.append(c);
        // Punctuation is already gone, so "(발표를)" is measured as three letters and gives "발표". A
        // repeated beginning is kept once. A question made only of one-letter words gives no words
        // at all, and its count in opinion() is then 0.
        if (letters.size() >= 2 && !words.contains(letters.left(2)))
            words.append(letters.left(2));
    }
    return words;
}

} // namespace

// The routes keep a pointer to this object, so it must outlive the service's use of them.
DevSupportRatings::DevSupportRatings(FakeService &service, DevSyncState &sync, DevAuthenticate authenticate, Now now)
    : m_sync(sync)
    , m_authenticate(std::move(authenticate))
    , m_now(std::move(now))
{
    // Turns a member function into a route handler that runs with the signed-in user's id, so the
    // handlers below take the id as given.
    const auto route = [this](FakeResponse (DevSupportRatings::*handler)(const QString &, const FakeRequest &)) {
        return signedIn(m_authenticate, [this, handler](const QString &userId, const FakeRequest &request) {
            return (this->*handler)(userId, request);
        });
    };
    // This path and "/support-ratings/due" also fit the pattern "/support-ratings/{id}" registered
    // further down.
    service.on("GET", QStringLiteral("/support-ratings/catalog"),
               signedIn(m_authenticate, [](const QString &, const FakeRequest &) {
                   return FakeResponse::json(200, catalog());
               }));
    service.on("GET", QStringLiteral("/support-ratings/due"),
               signedIn(m_authenticate, [this](const QString &userId, const FakeRequest &) { return due(userId); }));
    service.on("POST", QStringLiteral("/students/{id}/support-ratings/start"), route(&DevSupportRatings::start));
    service.on("GET", QStringLiteral("/students/{id}/support-ratings"), route(&DevSupportRatings::history));
    service.on("GET", QStringLiteral("/support-ratings/{id}"), route(&DevSupportRatings::fetchOne));
    service.on("PUT", QStringLiteral("/support-ratings/{id}/teacher"), route(&DevSupportRatings::saveTeacher));
    service.on("POST", QStringLiteral("/support-ratings/{id}/reveal-ai"), route(&DevSupportRatings::revealAi));
    service.on("PATCH", QStringLiteral("/support-ratings/{id}"), route(&DevSupportRatings::revise));
    service.on("POST", QStringLiteral("/support-ratings/{id}/confirm"), route(&DevSupportRatings::confirm));
}

// Describes the types as start() treats them: "procedure_only" marks the type it refuses, and
// "teacher_supplied_questions" the one whose questions must come with the request.
Json DevSupportRatings::catalog()
{
    Json learning = Json::array();
    for (qsizetype i = 0; i < supportLearningQuestions().size(); ++i)
        learning.push_back(Json{{"item_no", i + 1}, {"prompt", supportLearningQuestions().at(i).prompt}});
    // The policy version is written out again in ratingJson(), and the anchor values 0 to 3 are
    // the range answersOf() accepts. Keep each pair in step.
    return Json{
        {"policy_version", "2026-03"},
        {"question_version", 1},
        {"anchors", Json::array({Json{{"value", 0}, {"label", "필요 없음"}, {"detail", "도움 없이 스스로 해요"}},
                                 Json{{"value", 1}, {"label", "가끔 필요"}, {"detail", "가끔 짧은 도움이 있으면 해요"}},
                                 Json{{"value", 2}, {"label", "자주 필요"}, {"detail", "자주 곁에서 도와야 해요"}},
                                 Json{{"value", 3}, {"label", "늘 필요"}, {"detail", "도움 없이는 하기 어려워요"}}})},
        {"messages",
         Json{{supportUrgentGuidance, "긴급 보호가 필요해 보이면 평정 대신 학교의 위기 대응 절차를 따라 주세요. "
                                      "관리자와 상담 교사에게 먼저 알려 주세요."},
              {supportLowerBoundKey, "AI 의견은 기록에 적힌 장면만 보고 낸 값이라 실제보다 낮을 수 있어요."},
              {supportFewRecordsKey, "기록이 적어 AI 의견의 근거가 부족해요. 선생님의 관찰을 더 믿어 주세요."},
              {supportLargeGapKey, "선생님의 평정과 AI 의견이 크게 다른 문항이 있어요. 장면을 한 번 더 떠올려 보세요."}}},
        {"types",
         Json::array({Json{{"key", supportLearningKey},
                           {"name", "학습 지원"},
                           {"guidance_key", nullptr},
                           {"procedure_only", false},
                           {"teacher_supplied_questions", false},
                           {"questions", learning}},
                      Json{{"key", supportOtherKey},
                           {"name", "기타 지원"},
                           {"guidance_key", nullptr},
                           {"procedure_only", false},
                           {"teacher_supplied_questions", true},
                           {"questions", Json::array()}},
                      Json{{"key", supportUrgentKey},
                           {"name", "긴급 보호"},
                           {"guidance_key", supportUrgentGuidance},
                           {"procedure_only", true},
                           {"teacher_supplied_questions", false},
                           {"questions", Json::array()}}})}};
}

// Moves a confirmed rating into the past without waiting. Both dates shift by the same amount, so
// their distance stays: a rating confirmed today and moved by 90 days has its re-check day today,
// and due() lists it. An unknown or unconfirmed rating gives false.
bool DevSupportRatings::backdate(const QString &ratingId, int days)
{
    const auto found = m_ratings.find(ratingId);
    if (found == m_ratings.end() || !found->approvedAt || !found->recheckOn)
        return false;
    found->approvedAt = found->approvedAt->addDays(-days);
    found->recheckOn = found->recheckOn->addDays(-days);
    return true;
}

// Looks only among the user's own rows, so another teacher's student counts as not found.
bool DevSupportRatings::hasStudent(const QString &userId, const QString &studentId) const
{
    return isLiveRow(m_sync.serviceRow(userId, QStringLiteral("students"), studentId));
}

// A rating of another account gives null just like an unknown id, so both end in the same 404. The
// pointer leads into m_ratings and is good only until that hash changes; the handlers use it
// within one request.
DevSupportRatings::Rating *DevSupportRatings::ownRating(const QString &userId, const FakeRequest &request)
{
    const auto found = m_ratings.find(request.params.value(QStringLiteral("id")));
    return found != m_ratings.end() && found->userId == userId ? &*found : nullptr;
}

// The length of this list is also the number of answers a rating needs: three for the learning
// type, five for a teacher-written one.
QStringList DevSupportRatings::prompts(const Rating &rating) const
{
    if (rating.otherQuestions)
        return *rating.otherQuestions;
    QStringList list;
    if (rating.typeKey == QLatin1String(supportLearningKey))
        for (const SupportLearningQuestion &question : supportLearningQuestions())
            list.append(QString::fromUtf8(question.prompt));
    return list;
}

// Accepts all answers or none: one whole number from 0 to 3 for each question, in question order.
// For the learning type [0, 2, 3] passes, while [0, 2], [0, 2, 4] and [0, 2, 1.5] are refused.
std::optional<QList<qint64>> DevSupportRatings::answersOf(const Rating &rating, const QByteArray &body) const
{
    const std::optional<Json> parsed = json::tryParse(body);
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    const auto list = parsed->find("teacher_ratings");
    if (list == parsed->end() || !list->is_array() || qsizetype(list->size()) != prompts(rating).size())
        return std::nullopt;
    QList<qint64> answers;
    for (const Json &value : *list) {
        if (!value.is_number_integer() || value.get<qint64>() < 0 || value.get<qint64>() > 3)
            return std::nullopt;
        answers.append(value.get<qint64>());
    }
    return answers;
}

// Starting again is harmless: while a matching rating is unconfirmed, the same one is returned
// instead of a second.
FakeResponse DevSupportRatings::start(const QString &userId, const FakeRequest &request)
{
    const QString studentId = request.params.value(QStringLiteral("id"));
    if (!hasStudent(userId, studentId))
        return refused(404, "student_not_found", "학생을 찾을 수 없어요.");
    const std::optional<Json> body = json::tryParse(request.body);
    if (!body || !body->is_object())
        return refused(422, "validation_error", "입력 내용을 확인해 주세요.");
    const QString typeKey = textOf(*body, "type_key");
    // This type is listed in the catalogue, so it gets its own refusal with the guidance to show
    // rather than "unknown_type".
    if (typeKey == QLatin1String(supportUrgentKey))
        return FakeResponse::json(409, Json{{"code", "procedure_only"},
                                            {"message", "이 지원은 평정 대신 절차로 다뤄요."},
                                            {"retryable", false},
                                            {"detail", Json{{"guidance_key", supportUrgentGuidance}}}});
    Rating rating;
    if (typeKey == QLatin1String(supportOtherKey)) {
        const QString name = text::trim(textOf(*body, "other_name"));
        QStringList questions;
        // Blank and non-string entries are dropped before the count. Six entries with one blank
        // pass as five, and five with one blank are refused.
        if (const auto list = body->find("other_questions"); list != body->end() && list->is_array())
            for (const Json &question : *list)
                if (question.is_string() && !text::trim(json::string(question)).isEmpty())
                    questions.append(text::trim(json::string(question)));
        if (name.isEmpty() || questions.size() != supportOtherQuestionCount)
            return refused(422, "validation_error", "지원 이름과 문항 다섯 개를 적어 주세요.");
        rating.otherName = name;
        rating.otherQuestions = questions;
    } else if (typeKey != QLatin1String(supportLearningKey)) {
        return refused(422, "unknown_type", "알 수 없는 지원이에요.");
    }
    // The name is part of the match, so a teacher can have several teacher-written ratings open
    // for one student under different names. Learning ratings have no name and match each other.
    // When one is found its stored questions stand, and those in this request are dropped.
    for (const Rating &open : std::as_const(m_ratings))
        if (open.userId == userId && open.studentId == studentId && open.typeKey == typeKey
            && open.status != u"confirmed" && open.otherName == rating.otherName)
            return FakeResponse::json(200, ratingJson(open));
    rating.id = supportNewId();
    rating.userId = userId;
    rating.studentId = studentId;
    rating.typeKey = typeKey;
    // A running number that settles the order of ratings confirmed at the same instant.
    rating.order = ++m_order;
    m_ratings.insert(rating.id, rating);
    return FakeResponse::json(200, ratingJson(rating));
}

// May be repeated, each time replacing the answers, until the opinion has been revealed.
FakeResponse DevSupportRatings::saveTeacher(const QString &userId, const FakeRequest &request)
{
    Rating *rating = ownRating(userId, request);
    if (!rating)
        return refused(404, "not_found", "평정을 찾을 수 없어요.");
    // From the reveal on, teacherOriginal is fixed, so it holds what the teacher answered before
    // seeing the opinion. Later answers go to teacherRevised through revise().
    if (rating->ai || rating->status == u"confirmed")
        return refused(409, "ai_already_revealed", "AI 의견을 본 뒤에는 처음 평정을 바꿀 수 없어요.");
    const std::optional<QList<qint64>> answers = answersOf(*rating, request.body);
    if (!answers)
        return refused(422, "validation_error", "문항마다 하나씩 골라 주세요.");
    // Can be used unchecked below, because answersOf() has just accepted the same bytes as a JSON
    // object.
    const std::optional<Json> body = json::tryParse(request.body);
    rating->teacherOriginal = answers;
    // A request without a note clears the earlier one, unlike revise(), which keeps it.
    rating->teacherNote = body->contains("teacher_note") ? std::optional(textOf(*body, "teacher_note")) : std::nullopt;
    rating->status = QStringLiteral("teacher_saved");
    return FakeResponse::json(200, ratingJson(*rating));
}

// No model is asked. Each question's value is the number of the student's records that mention one
// of its words, capped at 3, the top of the answer scale.
Json DevSupportRatings::opinion(const Rating &rating) const
{
    // The student's live records, through their links and their primary student.
    QSet<QString> recordIds;
    for (const Json &link : m_sync.liveRows(rating.userId, QStringLiteral("record_students")))
        if (textOf(link, "student_id") == rating.studentId)
            recordIds.insert(textOf(link, "record_id"));
    QStringList bodies;
    bool verifySkipped = false;
    // Walks the records rather than the links, so a record that is both linked and names the
    // student as primary counts once.
    for (const Json &record : m_sync.liveRows(rating.userId, QStringLiteral("records"))) {
        if (!recordIds.contains(textOf(record, "id")) && textOf(record, "primary_student_id") != rating.studentId)
            continue;
        const QString body = text::trim(textOf(record, "body"));
        if (body.isEmpty())
            verifySkipped = true;
        else
            bodies.append(body);
    }
    // Records with empty bodies count as records too. A student who has only those gets 0 for each
    // question, while one without records gets "no_record".
    const bool anyRecord = !bodies.isEmpty() || verifySkipped;
    const QStringList questions = prompts(rating);
    Json items = Json::array();
    bool largeGap = false;
    for (qsizetype i = 0; i < questions.size(); ++i) {
        Json value = "no_record";
        if (anyRecord) {
            // The index is valid for both lists, since prompts() took the learning questions from
            // the same list in the same order.
            const QStringList words = rating.otherQuestions ? supportWordsOf(questions.at(i))
                                                            : supportLearningQuestions().at(i).words;
            // Counts bodies, not hits: one body with both "숙제" and "준비물" adds 1. Two such bodies
            // give 2, and five give 3 after the cap.
            const auto mentions = std::count_if(bodies.cbegin(), bodies.cend(), [&](const QString &body) {
                return std::any_of(words.cbegin(), words.cend(), [&](const QString &word) { return body.contains(word); });
            });
            const qint64 number = std::min<qint64>(3, mentions);
            value = number;
            // A gap of two steps or more is large: 3 against 1 raises the caution, 2 against 1
            // does not. Questions without a number are never compared.
            if (rating.teacherOriginal && i < rating.teacherOriginal->size()
                && std::abs(rating.teacherOriginal->at(i) - number) >= 2)
                largeGap = true;
        }
        items.push_back(Json{{"item_no", i + 1}, {"value", value}, {"once", false}, {"evidence_ids", Json::array()}});
    }
    Json cautions = Json::array();
    // Empty bodies add one in total, however many there are. Two written records and four empty
    // ones make 3, which brings no caution; one written and four empty make 2, which does.
    const qsizetype recordCount = bodies.size() + (verifySkipped ? 1 : 0);
    if (anyRecord && recordCount < 3)
        cautions.push_back(supportFewRecordsKey);
    if (largeGap)
        cautions.push_back(supportLargeGapKey);
    return Json{{"items", items},
                {"caution_keys", cautions},
                {"verify_skipped", verifySkipped},
                {"lower_bound_copy_key", anyRecord ? Json(supportLowerBoundKey) : Json(nullptr)},
                {"comparison", nullptr}};
}

// Needs the teacher's first answers, since the opinion is compared with them.
FakeResponse DevSupportRatings::revealAi(const QString &userId, const FakeRequest &request)
{
    Rating *rating = ownRating(userId, request);
    if (!rating)
        return refused(404, "not_found", "평정을 찾을 수 없어요.");
    if (!rating->teacherOriginal)
        return refused(409, "teacher_rating_required", "교사 평정을 먼저 저장해 주세요.");
    // Computed once and then kept, so records added later do not change what the teacher saw. The
    // test also protects the status: without it, a repeated call would turn a confirmed rating
    // back into "ai_revealed".
    if (!rating->ai) {
        rating->ai = opinion(*rating);
        rating->status = QStringLiteral("ai_revealed");
    }
    return FakeResponse::json(200, ratingJson(*rating));
}

// Open between the reveal and the confirmation, and may be repeated. The first answers and the
// status stay as they are, so both sets can be shown side by side.
FakeResponse DevSupportRatings::revise(const QString &userId, const FakeRequest &request)
{
    Rating *rating = ownRating(userId, request);
    if (!rating)
        return refused(404, "not_found", "평정을 찾을 수 없어요.");
    if (!rating->ai || rating->status == u"confirmed")
        return refused(409, "ai_not_revealed", "AI 의견을 본 뒤에 바꿀 수 있어요.");
    const std::optional<QList<qint64>> answers = answersOf(*rating, request.body);
    if (!answers)
        return refused(422, "validation_error", "문항마다 하나씩 골라 주세요.");
    const std::optional<Json> body = json::tryParse(request.body);
    rating->teacherRevised = answers;
    // A request that leaves the note out keeps the one already stored.
    if (body->contains("teacher_note"))
        rating->teacherNote = textOf(*body, "teacher_note");
    return FakeResponse::json(200, ratingJson(*rating));
}

FakeResponse DevSupportRatings::confirm(const QString &userId, const FakeRequest &request)
{
    Rating *rating = ownRating(userId, request);
    if (!rating)
        return refused(404, "not_found", "평정을 찾을 수 없어요.");
    const std::optional<Json> body = json::tryParse(request.body);
    const QString result = body && body->is_object() ? textOf(*body, "result") : QString();
    // Checked before the state of the rating, so a bad result answers 422 even when the rating is
    // already confirmed.
    if (result != u"not_applicable" && result != u"observe_more")
        return refused(422, "validation_error", "교사 판단을 골라 주세요.");
    // An opinion exists only after the first answers were saved, so past this point
    // teacherOriginal has a value.
    if (!rating->ai)
        return refused(409, "ai_not_revealed", "AI 의견을 본 뒤에 확정할 수 있어요.");
    if (rating->status == u"confirmed")
        return refused(409, "already_confirmed", "이미 확정한 평정이에요.");
    // Read once, so the confirmation time and the re-check day come from the same instant.
    const QDateTime now = m_now();
    rating->result = result;
    rating->status = QStringLiteral("confirmed");
    rating->approvedAt = now;
    // Counted from the local calendar day, as due() does. At UTC+9 a confirmation at 20:00 UTC
    // already belongs to the next local day, and the 90 days start there.
    rating->recheckOn = now.toLocalTime().date().addDays(supportRecheckDays);
    // Fills in the first answers when nothing was revised, so a confirmed rating has both sets.
    if (!rating->teacherRevised)
        rating->teacherRevised = rating->teacherOriginal;
    return FakeResponse::json(200, ratingJson(*rating));
}

FakeResponse DevSupportRatings::fetchOne(const QString &userId, const FakeRequest &request)
{
    const Rating *rating = ownRating(userId, request);
    if (!rating)
        return refused(404, "not_found", "평정을 찾을 수 없어요.");
    return FakeResponse::json(200, ratingJson(*rating));
}

FakeResponse DevSupportRatings::history(const QString &userId, const FakeRequest &request)
{
    const QString studentId = request.params.value(QStringLiteral("id"));
    if (!hasStudent(userId, studentId))
        return refused(404, "student_not_found", "학생을 찾을 수 없어요.");
    // Pointers into m_ratings, which must not change until the answer is built.
    QList<const Rating *> confirmed;
    for (const Rating &rating : std::as_const(m_ratings))
        if (rating.userId == userId && rating.studentId == studentId && rating.status == u"confirmed")
            confirmed.append(&rating);
    // Newest confirmation first. The hash has no order of its own, so the running number is needed
    // to keep equal times stable. The dates can be dereferenced because confirm() sets them
    // together with the status.
    std::sort(confirmed.begin(), confirmed.end(), [](const Rating *a, const Rating *b) {
        return std::tie(*a->approvedAt, a->order) > std::tie(*b->approvedAt, b->order);
    });
    Json items = Json::array();
    for (const Rating *rating : std::as_const(confirmed))
        items.push_back(Json{{"id", rating->id.toStdString()},
                             {"type_key", rating->typeKey.toStdString()},
                             {"other_name", rating->otherName ? json::from(*rating->otherName) : Json(nullptr)},
                             {"result", rating->result ? json::from(*rating->result) : Json(nullptr)},
                             {"approved_at", rating->approvedAt->toUTC().toString(Qt::ISODateWithMs).toStdString()},
                             {"recheck_on", rating->recheckOn->toString(Qt::ISODate).toStdString()}});
    return FakeResponse::json(200, Json{{"items", items}});
}

FakeResponse DevSupportRatings::due(const QString &userId)
{
    // Only the latest confirmed rating of a student and type is re-checked.
    QHash<QString, const Rating *> latest;
    for (const Rating &rating : std::as_const(m_ratings)) {
        if (rating.userId != userId || rating.status != u"confirmed")
            continue;
        // The name keeps teacher-written ratings apart: two of them for one student under
        // different names are re-checked separately. The line breaks stop neighbouring parts from
        // running together.
        const QString key = rating.studentId + u'\n' + rating.typeKey + u'\n' + rating.otherName.value_or(QString());
        const Rating *held = latest.value(key);
        // A later confirmation hides the earlier one even if that is overdue. If the old re-check
        // day was yesterday and the new one is 90 days off, nothing is due.
        if (!held || std::tie(*held->approvedAt, held->order) < std::tie(*rating.approvedAt, rating.order))
            latest.insert(key, &rating);
    }
    QList<const Rating *> due;
    const QDate today = m_now().toLocalTime().date();
    // The re-check day itself already counts as due. Ratings of students who are no longer live
    // are left out here, though they stay stored.
    for (const Rating *rating : std::as_const(latest))
        if (*rating->recheckOn <= today && hasStudent(userId, rating->studentId))
            due.append(rating);
    // The longest overdue comes first, and the running number decides between equal days.
    std::sort(due.begin(), due.end(), [](const Rating *a, const Rating *b) {
        return std::tie(*a->recheckOn, a->order) < std::tie(*b->recheckOn, b->order);
    });
    Json items = Json::array();
    for (const Rating *rating : std::as_const(due))
        items.push_back(Json{{"id", rating->id.toStdString()},
                             {"student_id", rating->studentId.toStdString()},
                             {"type_key", rating->typeKey.toStdString()},
                             {"recheck_on", rating->recheckOn->toString(Qt::ISODate).toStdString()}});
    return FakeResponse::json(200, Json{{"items", items}});
}

// The one full form of a rating, returned by the calls that open, change or fetch one. Fields that
// are not set yet are sent as null rather than left out, so the shape is the same at each step.
Json DevSupportRatings::ratingJson(const Rating &rating) const
{
    Json otherQuestions = nullptr;
    if (rating.otherQuestions) {
        otherQuestions = Json::array();
        for (const QString &question : *rating.otherQuestions)
            otherQuestions.push_back(question.toStdString());
    }
    const auto optionalText = [](const std::optional<QString> &value) {
        return value ? json::from(*value) : Json(nullptr);
    };
    // "approved_by" can be the owner's id because ownRating() lets nobody else confirm.
    // "approved_at" is in UTC but "recheck_on" is a local day, so their dates can lie 91 days
    // apart, as for a confirmation at 20:00 UTC in a UTC+9 zone.
    return Json{{"id", rating.id.toStdString()},
                {"student_id", rating.studentId.toStdString()},
                {"type_key", rating.typeKey.toStdString()},
                {"status", rating.status.toStdString()},
                {"is_draft", rating.status != u"confirmed"},
                {"other_name", optionalText(rating.otherName)},
                {"other_questions", otherQuestions},
                {"teacher_original", supportIntegers(rating.teacherOriginal)},
                {"teacher_revised", supportIntegers(rating.teacherRevised)},
                {"teacher_note", optionalText(rating.teacherNote)},
                {"ai", rating.ai ? *rating.ai : Json(nullptr)},
                {"result", optionalText(rating.result)},
                {"approved_by", rating.approvedAt ? Json(rating.userId.toStdString()) : Json(nullptr)},
                {"approved_at", rating.approvedAt ? Json(rating.approvedAt->toUTC().toString(Qt::ISODateWithMs).toStdString())
                                                  : Json(nullptr)},
                {"recheck_on", rating.recheckOn ? Json(rating.recheckOn->toString(Qt::ISODate).toStdString()) : Json(nullptr)},
                {"policy_version", "2026-03"}};
}

} // namespace norvash::fake
