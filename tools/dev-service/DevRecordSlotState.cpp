/*
 * Serves the drafting of record texts per student and slot: class settings, the slot catalogue
 * built from them, evidence filing, generation, proposals and export rows. Settings, filings and
 * drafts are kept here by user id; rows come from the sync state and texts from the output state,
 * so a draft only holds output ids. The generate routes check the slot against the catalogue,
 * gather reviewed evidence and start a scripted job, whose callback stores the output and files it
 * as the current text or a proposal. Confirming, editing and unconfirming an output reach the
 * draft through listeners set in the constructor.
 */
#include "DevRecordSlotState.h"

#include "DevRoutes.h"
#include "core/Text.h"

#include <QUuid>

#include <algorithm>

namespace norvash::fake {

namespace {

Json texts(const QStringList &list)
{
    Json array = Json::array();
    for (const QString &item : list)
        array.push_back(item.toStdString());
    return array;
}

// An unset moment becomes null. A set one is turned to UTC first, so 09:00 at +09:00 is written as
// 00:00:00.000Z of the same day.
Json wireTime(const std::optional<QDateTime> &moment)
{
    if (!moment)
        return nullptr;
    return moment->toUTC().toString(Qt::ISODateWithMs).toStdString();
}

QString creativeAreaName(const QString &area)
{
    if (area == u"autonomy")
        return QStringLiteral("자율·자치활동 특기사항");
    if (area == u"club")
        return QStringLiteral("동아리활동 특기사항");
    if (area == u"career")
        return QStringLiteral("진로활동 특기사항");
    // putSettings lets in just the three names above, so this serves areas that reach the settings
    // through saveSettings directly, which checks nothing.
    return area + QStringLiteral(" 특기사항");
}

// Describes one catalogue slot. The period, the sources and ready are the same for every slot, so
// readySlotKeys passes each one that catalog lists; the two flags default to false and only
// subject slots pass their own.
Json slot(const QString &key, const QString &name, const char *writer, bool semesterSplit = false,
          bool freeSemester = false)
{
    return Json{{"key", key.toStdString()}, {"display_name", name.toStdString()}, {"period", "year"},
                {"writer", writer},         {"sources", "evidence"},           {"ready", true},
                {"semester_split_allowed", semesterSplit}, {"free_semester", freeSemester}};
}

QString newDevId(const char *prefix)
{
    return QString::fromLatin1(prefix) + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

Json nullableText(const std::optional<QString> &text)
{
    return text ? Json(text->toStdString()) : Json(nullptr);
}

RecordSubjectDto subject(const char *id, const char *name, const char *kind)
{
    RecordSubjectDto made;
    made.id = QString::fromUtf8(id);
    made.name = QString::fromUtf8(name);
    made.kind = QString::fromUtf8(kind);
    return made;
}

// The subjects a class of the level and grade starts with.
QList<RecordSubjectDto> defaultSubjects(const QString &level, std::optional<qint64> grade)
{
    // Without a grade, or for a level other than these two such as "high", the list is empty and
    // the class has only the subjects sent by the client.
    if (!grade || (level != u"elementary" && level != u"middle"))
        return {};
    if (level == u"elementary" && *grade <= 2)
        return {subject("korean", "국어", "general"), subject("math", "수학", "general"),
                subject("right_living", "바른 생활", "merged12"), subject("wise_living", "슬기로운 생활", "merged12"),
                subject("joyful_living", "즐거운 생활", "merged12")};
    // Six subjects shared by the higher elementary grades and middle school. With the additions
    // below, grade 4 ends with 6 + 3 = 9, grade 5 with 6 + 1 + 3 = 10 and a middle school class
    // with 6 + 3 + 3 = 12.
    QList<RecordSubjectDto> subjects{subject("korean", "국어", "general"), subject("math", "수학", "general"),
                                     subject("social", "사회", "general"), subject("science", "과학", "general"),
                                     subject("ethics", "도덕", "general"), subject("english", "영어", "general")};
    if (level == u"elementary" && *grade >= 5)
        subjects.append(subject("practical_arts", "실과", "general"));
    if (level == u"middle")
        subjects += QList<RecordSubjectDto>{subject("history", "역사", "general"),
                                            subject("tech_home", "기술·가정", "general"),
                                            subject("informatics", "정보", "general")};
    subjects += QList<RecordSubjectDto>{subject("pe", "체육", "arts_pe"), subject("music", "음악", "arts_pe"),
                                        subject("art", "미술", "arts_pe")};
    return subjects;
}

// A list of texts, else none.
std::optional<QStringList> textList(const Json &body, const char *key)
{
    // A missing key, a value that is no array and an item that is no text all give none, while []
    // gives an empty list. putSettings refuses the former but can store the latter, as it does for
    // school_identifiers.
    const auto found = body.find(key);
    if (found == body.end() || !found->is_array())
        return std::nullopt;
    QStringList texts;
    for (const Json &item : *found) {
        if (!item.is_string())
            return std::nullopt;
        texts.append(QString::fromStdString(item.get<std::string>()));
    }
    return texts;
}

// The subjects as sent, else none.
std::optional<QList<RecordSubjectDto>> subjectList(const Json &list)
{
    static const QStringList kinds{"general", "arts_pe", "merged12", "common_high"};
    // Null lands here as well, so putSettings refuses a body with "subjects": null; only leaving
    // the key out means that no subjects were sent.
    if (!list.is_array())
        return std::nullopt;
    QList<RecordSubjectDto> subjects;
    for (const Json &item : list) {
        if (!item.is_object())
            return std::nullopt;
        const Json id = item.value("id", Json(nullptr));
        const Json name = item.value("name", Json(nullptr));
        const Json kind = item.value("kind", Json(nullptr));
        // All three have to be non-empty texts or a known kind. The id becomes part of the slot
        // key, "math" giving "subject:math", so an empty one would leave a key with nothing behind
        // its prefix.
        if (!id.is_string() || !name.is_string() || !kind.is_string() || id.get<std::string>().empty()
            || name.get<std::string>().empty() || !kinds.contains(QString::fromStdString(kind.get<std::string>())))
            return std::nullopt;
        for (const char *flag : {"free_semester", "hidden"})
            if (item.contains(flag) && !item[flag].is_boolean())
                return std::nullopt;
        subjects.append(RecordSubjectDto::fromJson(item));
    }
    return subjects;
}

} // namespace

// Registers the routes and then hooks into the output state. Handlers and listeners hold this, so
// the object has to outlive both the service's use of the routes and the output state's callbacks.
// They read m_authenticate, as the parameter has been moved from by the time the body runs.
DevRecordSlotState::DevRecordSlotState(FakeService &service, DevSyncState &sync, DevOutputState &outputs,
                                       FakeVisionService &jobs, Authenticate authenticate, Now now)
    : m_sync(sync)
    , m_outputs(outputs)
    , m_jobs(jobs)
    , m_authenticate(std::move(authenticate))
    , m_now(std::move(now))
{
    service.on("GET", QStringLiteral("/classes/{id}/record-settings"),
               signedIn(m_authenticate, [this](const QString &user, const FakeRequest &r) {
                   return getSettings(user, r.params.value(QStringLiteral("id")));
               }));
    service.on("PUT", QStringLiteral("/classes/{id}/record-settings"),
               signedIn(m_authenticate, [this](const QString &user, const FakeRequest &r) {
                   return putSettings(user, r.params.value(QStringLiteral("id")), r);
               }));
    service.on("GET", QStringLiteral("/record-slots/catalog"),
               signedIn(m_authenticate,
                        [this](const QString &user, const FakeRequest &r) { return getCatalog(user, r); }));
    service.on("GET", QStringLiteral("/students/{id}/record-slots/untagged"),
               signedIn(m_authenticate, [this](const QString &user, const FakeRequest &r) {
                   return untagged(user, r.params.value(QStringLiteral("id")));
               }));
    service.on("POST", QStringLiteral("/evidence/slot-override-batch"),
               signedIn(m_authenticate,
                        [this](const QString &user, const FakeRequest &r) { return overrideBatch(user, r); }));
    service.on("GET", QStringLiteral("/students/{id}/record-slots"),
               signedIn(m_authenticate, [this](const QString &user, const FakeRequest &r) {
                   return studentSlots(user, r.params.value(QStringLiteral("id")));
               }));
    service.on("POST", QStringLiteral("/students/{id}/record-slots/{key}/generate"),
               signedIn(m_authenticate,
                        [this](const QString &user, const FakeRequest &r) { return generate(user, r); }));
    service.on("POST", QStringLiteral("/classes/{id}/record-slots/{key}/generate-batch"),
               signedIn(m_authenticate,
                        [this](const QString &user, const FakeRequest &r) { return generateBatch(user, r); }));
    service.on("GET", QStringLiteral("/record-slots/neis"),
               signedIn(m_authenticate, [this](const QString &user, const FakeRequest &r) { return neisRows(user, r); }));
    // After "/record-slots/catalog" and "/record-slots/neis", which it would match too.
    service.on("GET", QStringLiteral("/record-slots/{id}"),
               signedIn(m_authenticate, [this](const QString &user, const FakeRequest &r) {
                   return getDraft(user, r.params.value(QStringLiteral("id")));
               }));
    service.on("PATCH", QStringLiteral("/record-slots/{id}"),
               signedIn(m_authenticate, [this](const QString &user, const FakeRequest &r) {
                   return patchDraft(user, r.params.value(QStringLiteral("id")), r);
               }));
    for (const char *action : {"accept", "merge", "dismiss"})
        service.on("POST", QStringLiteral("/record-slots/{id}/proposal/") + QLatin1String(action),
                   signedIn(m_authenticate, [this, action](const QString &user, const FakeRequest &r) {
                       return proposalAction(user, r.params.value(QStringLiteral("id")), QLatin1String(action), r);
                   }));
    // The output state keeps the texts; these listeners carry a change made there over to the
    // draft that has the output as its current one. Without them the draft's state would stay as
    // generation left it.
    m_outputs.setConfirmedListener(
        [this](const QString &user, const QString &outputId) { onConfirmed(user, outputId); });
    m_outputs.setEditedListener([this](const QString &user, const QString &outputId) { onEdited(user, outputId); });
    m_outputs.setUnconfirmedListener(
        [this](const QString &user, const QString &outputId) { onUnconfirmed(user, outputId); });
}

DevRecordSettings DevRecordSlotState::settings(const QString &userId, const QString &classId) const
{
    return m_settings.value(userId).value(classId);
}

// Whatever the caller passes, saved settings are no longer defaults and carry the time of the
// save. The cleared flag is what stops a later putSettings from filling in the level's subjects
// again.
void DevRecordSlotState::saveSettings(const QString &userId, const QString &classId, DevRecordSettings settings)
{
    settings.defaults = false;
    settings.updatedAt = m_now();
    m_settings[userId].insert(classId, std::move(settings));
}

QStringList DevRecordSlotState::slotOverride(const QString &userId, const QString &evidenceId) const
{
    return m_slotOverrides.value(userId).value(evidenceId);
}

// Gives the refusal, or none when the keys may be stored. Nothing is written, so overrideBatch can
// check a whole batch before it changes anything.
std::optional<FakeResponse> DevRecordSlotState::checkSlotOverride(const QString &userId, const QString &evidenceId,
                                                                  const QStringList &keys) const
{
    const std::optional<Json> evidence = m_sync.serviceRow(userId, QStringLiteral("evidence_items"), evidenceId);
    if (!isLiveRow(evidence))
        return refused(404, "evidence_not_found", "근거를 찾을 수 없어요.");
    const std::optional<Json> student =
        m_sync.serviceRow(userId, QStringLiteral("students"), textOf(*evidence, "student_id"));
    // The slots depend on the student's class, so the evidence is followed to its student and on
    // to the class. Without a student row no key is ready: a filing with keys is refused, while an
    // empty one, which has nothing to check, still passes.
    const QStringList ready = student ? readySlotKeys(userId, textOf(*student, "class_id")) : QStringList();
    for (const QString &key : keys)
        if (!ready.contains(key))
            return refused(422, "invalid_slot", "고를 수 없는 항목이에요.");
    return std::nullopt;
}

// Replaces an earlier filing and checks nothing, so checkSlotOverride has to come first. An empty
// list is stored as it is, and untaggedOf and evidenceOf treat it like evidence that was never
// filed.
void DevRecordSlotState::setSlotOverride(const QString &userId, const QString &evidenceId, const QStringList &keys)
{
    m_slotOverrides[userId].insert(evidenceId, keys);
}

bool DevRecordSlotState::hasLive(const QString &userId, const QString &table, const QString &id) const
{
    return isLiveRow(m_sync.serviceRow(userId, table, id));
}

FakeResponse DevRecordSlotState::getSettings(const QString &userId, const QString &classId) const
{
    const std::optional<Json> schoolClass = m_sync.serviceRow(userId, QStringLiteral("classes"), classId);
    if (!isLiveRow(schoolClass))
        return refused(404, "class_not_found", "반을 찾을 수 없어요.");
    const DevRecordSettings stored = settings(userId, classId);
    Json subjects = Json::array();
    for (const RecordSubjectDto &subject : stored.subjects)
        subjects.push_back(subject.toJson());
    return FakeResponse::json(
        200, Json{{"class_id", classId.toStdString()},
                  {"academic_year", schoolClass->value("academic_year", Json(nullptr))},
                  {"grade", schoolClass->value("grade", Json(nullptr))},
                  {"school_level", stored.schoolLevel ? Json(stored.schoolLevel->toStdString()) : Json(nullptr)},
                  {"subjects", subjects},
                  {"creative_areas", texts(stored.creativeAreas)},
                  {"school_identifiers", texts(stored.schoolIdentifiers)},
                  {"needs_setup", stored.needsSetup},
                  {"defaults", stored.defaults},
                  {"updated_at", wireTime(stored.updatedAt)}});
}

// Checks the whole body before it touches the settings, so a refused request leaves the stored
// ones as they were. The answer is read back through getSettings and so shows what was saved.
FakeResponse DevRecordSlotState::putSettings(const QString &userId, const QString &classId, const FakeRequest &request)
{
    const std::optional<Json> schoolClass = m_sync.serviceRow(userId, QStringLiteral("classes"), classId);
    if (!isLiveRow(schoolClass))
        return refused(404, "class_not_found", "반을 찾을 수 없어요.");
    const std::optional<Json> body = json::tryParse(request.body);
    if (!body || !body->is_object())
        return refused(422, "validation_error", "입력 내용을 확인해 주세요.");
    static const QStringList levels{"elementary", "middle", "high"};
    const Json level = body->value("school_level", Json(nullptr));
    if (!level.is_string() || !levels.contains(QString::fromStdString(level.get<std::string>())))
        return refused(422, "invalid_school_level", "학교급을 확인해 주세요.");

    static const QStringList areaNames{"autonomy", "club", "career"};
    const std::optional<QStringList> areas = textList(*body, "creative_areas");
    // "career" is required and only the three names pass, so neither an empty list nor one with an
    // unknown name gets through. Duplicates do, and are dropped further down.
    if (!areas || !areas->contains(QStringLiteral("career"))
        || std::any_of(areas->begin(), areas->end(), [](const QString &area) { return !areaNames.contains(area); }))
        return refused(422, "invalid_creative_areas", "창의적 체험활동을 확인해 주세요.");
    const std::optional<QStringList> identifiers = textList(*body, "school_identifiers");
    // Counts code points and not UTF-16 units, so a character outside the basic plane counts once:
    // 40 of them pass although QString::size() would give 80.
    if (!identifiers || std::any_of(identifiers->begin(), identifiers->end(), [](const QString &word) {
            return word.toUcs4().size() > 40;
        }))
        return refused(422, "invalid_school_identifiers", "학교를 알 수 있는 말을 확인해 주세요.");
    std::optional<QList<RecordSubjectDto>> subjects;
    if (body->contains("subjects")) {
        subjects = subjectList((*body)["subjects"]);
        if (!subjects)
            return refused(422, "invalid_subjects", "과목을 확인해 주세요.");
    }

    DevRecordSettings stored = settings(userId, classId);
    stored.schoolLevel = QString::fromStdString(level.get<std::string>());
    // Sent subjects win, even an empty list. When left out they are filled from level and grade
    // only while stored.defaults is set; after a save the stored list stays. A middle school class
    // filled this way has 12 subjects, and saving it again as "high" without subjects keeps those
    // 12.
    if (subjects)
        stored.subjects = *subjects;
    else if (stored.defaults) {
        const Json grade = schoolClass->value("grade", Json(nullptr));
        stored.subjects = defaultSubjects(*stored.schoolLevel,
                                          grade.is_number_integer() ? std::optional<qint64>(grade.get<qint64>())
                                                                    : std::nullopt);
    }
    // Rebuilt one by one to drop duplicates while keeping the order sent: career, club, career is
    // stored as career, club. A duplicate would put the same slot key into the catalogue twice.
    stored.creativeAreas.clear();
    for (const QString &area : *areas)
        if (!stored.creativeAreas.contains(area))
            stored.creativeAreas.append(area);
    stored.schoolIdentifiers = *identifiers;
    stored.needsSetup = false;
    saveSettings(userId, classId, std::move(stored));
    return getSettings(userId, classId);
}

// Builds the slots afresh from the settings, so a saved change shows in the next call. The order
// is fixed: behavior first, then the creative areas and the subjects, both as stored. A class
// never saved gets what the default settings hold.
Json DevRecordSlotState::catalog(const QString &userId, const QString &classId) const
{
    const DevRecordSettings stored = settings(userId, classId);
    Json slots = Json::array();
    slots.push_back(slot(QStringLiteral("behavior"), QStringLiteral("행동특성 및 종합의견"), "homeroom"));
    for (const QString &area : stored.creativeAreas)
        slots.push_back(slot(QStringLiteral("creative:") + area, creativeAreaName(area), "homeroom"));
    for (const RecordSubjectDto &subject : stored.subjects) {
        // A hidden subject gets no slot, so its key is missing from readySlotKeys and generating,
        // filing or exporting it is refused. Drafts made earlier stay in m_drafts.
        if (!subject.hidden)
            slots.push_back(slot(QStringLiteral("subject:") + subject.id,
                                 subject.name + QStringLiteral(" 세부능력 및 특기사항"), "subject_teacher", true,
                                 subject.freeSemester));
    }
    const std::optional<Json> schoolClass = m_sync.serviceRow(userId, QStringLiteral("classes"), classId);
    const Json year = schoolClass && schoolClass->value("academic_year", Json(nullptr)).is_number_integer()
        ? schoolClass->value("academic_year", Json(nullptr))
        : Json(m_now().date().year());
    // The default semester follows the month: March to August is 1 and September to February is 2,
    // so a date in January gives 2.
    return Json{{"slots", slots},
                {"rulebook", Json{{"year", year}, {"revision", 1}, {"sha256", std::string(64, '0')}}},
                {"rulebook_stale", false},
                {"needs_setup", stored.needsSetup},
                {"default_semester", m_now().date().month() >= 3 && m_now().date().month() <= 8 ? 1 : 2}};
}

FakeResponse DevRecordSlotState::getCatalog(const QString &userId, const FakeRequest &request) const
{
    const QString classId = request.query.queryItemValue(QStringLiteral("class_id"), QUrl::FullyDecoded);
    if (!hasLive(userId, QStringLiteral("classes"), classId))
        return refused(404, "class_not_found", "반을 찾을 수 없어요.");
    return FakeResponse::json(200, catalog(userId, classId));
}

// generate, generateBatch, neisRows and checkSlotOverride go by this list, so a slot left out of
// the catalogue is refused by all four. An unknown class id still gives the keys of the default
// settings, so the result is no test that the class exists.
QStringList DevRecordSlotState::readySlotKeys(const QString &userId, const QString &classId) const
{
    QStringList keys;
    // The array is copied out of the temporary object before the loop. Looping over
    // catalog(...)["slots"] directly would, before C++23, iterate inside an object that is already
    // destroyed.
    const Json slots = catalog(userId, classId)["slots"];
    for (const Json &definition : slots)
        if (definition.value("ready", false))
            keys.append(textOf(definition, "key"));
    return keys;
}

// Collects the evidence not yet filed under a slot. Pending and reviewed items both count;
// rejected ones do not, nor those whose record is gone, since the answer takes its time and kind
// from the record.
QList<Json> DevRecordSlotState::untaggedOf(const QString &userId, const QString &studentId) const
{
    const QHash<QString, QStringList> overrides = m_slotOverrides.value(userId);
    QList<Json> items;
    for (const Json &evidence : m_sync.liveRows(userId, QStringLiteral("evidence_items"))) {
        const QString id = textOf(evidence, "id");
        if (textOf(evidence, "student_id") != studentId || textOf(evidence, "review_state") == u"rejected"
            || !overrides.value(id).isEmpty())
            continue;
        const QString recordId = textOf(evidence, "record_id");
        const std::optional<Json> record = m_sync.serviceRow(userId, QStringLiteral("records"), recordId);
        if (!isLiveRow(record))
            continue;
        items.append(Json{{"evidence_id", id.toStdString()},
                          {"record_id", recordId.toStdString()},
                          {"occurred_at", record->value("occurred_at", Json(nullptr))},
                          {"kind", record->value("kind", Json(nullptr))},
                          {"domain", textOf(evidence, "domain").toStdString()},
                          {"valence", textOf(evidence, "valence").toStdString()},
                          {"content", evidenceContent(evidence).toStdString()}});
    }
    // Newest record first; the id keeps equal times in a fixed order.
    std::sort(items.begin(), items.end(), [](const Json &a, const Json &b) {
        const QDateTime at = QDateTime::fromString(textOf(a, "occurred_at"), Qt::ISODateWithMs);
        const QDateTime bt = QDateTime::fromString(textOf(b, "occurred_at"), Qt::ISODateWithMs);
        if (at != bt)
            return at > bt;
        return textOf(a, "evidence_id") < textOf(b, "evidence_id");
    });
    return items;
}

FakeResponse DevRecordSlotState::untagged(const QString &userId, const QString &studentId) const
{
    if (!hasLive(userId, QStringLiteral("students"), studentId))
        return refused(404, "student_not_found", "학생을 찾을 수 없어요.");
    Json list = Json::array();
    for (Json &item : untaggedOf(userId, studentId))
        list.push_back(std::move(item));
    const auto count = static_cast<qint64>(list.size());
    return FakeResponse::json(200, Json{{"items", std::move(list)}, {"count", count}});
}

// Works in two passes, checks and then writes, so one bad item refuses the batch with nothing
// stored: if the third of three items is unknown, the first two keep their earlier filing as well.
FakeResponse DevRecordSlotState::overrideBatch(const QString &userId, const FakeRequest &request)
{
    const std::optional<Json> body = json::tryParse(request.body);
    if (!body || !body->is_object() || !body->contains("items") || !(*body)["items"].is_array())
        return refused(422, "validation_error", "입력 내용을 확인해 주세요.");
    QList<std::pair<QString, QStringList>> changes;
    for (const Json &item : (*body)["items"]) {
        if (!item.is_object() || !item.contains("evidence_id") || !item["evidence_id"].is_string()
            || !item.contains("slot_override") || !item["slot_override"].is_array())
            return refused(422, "validation_error", "입력 내용을 확인해 주세요.");
        QStringList keys;
        for (const Json &key : item["slot_override"]) {
            if (!key.is_string())
                return refused(422, "validation_error", "입력 내용을 확인해 주세요.");
            keys.append(QString::fromStdString(key.get<std::string>()));
        }
        const QString evidenceId = textOf(item, "evidence_id");
        if (std::optional<FakeResponse> refusal = checkSlotOverride(userId, evidenceId, keys))
            return *refusal;
        changes.append({evidenceId, keys});
    }
    // Everything checked: only now is anything stored.
    Json answered = Json::array();
    // An evidence id sent twice passes both checks. The filings are stored in the order sent, so
    // the last one stays, while the answer holds a row for each.
    for (const auto &[evidenceId, keys] : std::as_const(changes)) {
        setSlotOverride(userId, evidenceId, keys);
        // The dereference relies on checkSlotOverride having found the row earlier in this same
        // call. slot_override is added to the answered copy only; the filing itself is kept in
        // m_slotOverrides and not in the sync row.
        Json row = *m_sync.serviceRow(userId, QStringLiteral("evidence_items"), evidenceId);
        row["slot_override"] = texts(keys);
        answered.push_back(std::move(row));
    }
    return FakeResponse::json(200, Json{{"items", std::move(answered)}});
}

// Drafts are keyed by id, so finding one by student and slot means going through the user's
// drafts. This lookup returns a copy and creates nothing, which is why the const neisRows can use
// it.
std::optional<DevRecordSlotDraft> DevRecordSlotState::draft(const QString &userId, const QString &studentId,
                                                            const QString &slotKey) const
{
    for (const DevRecordSlotDraft &draft : m_drafts.value(userId))
        if (draft.studentId == studentId && draft.slotKey == slotKey)
            return draft;
    return std::nullopt;
}

// Finds or makes the one draft of a student and slot; going through this method is what keeps the
// pair unique. The reference points into the user's hash and can become invalid when another draft
// is inserted there, so it has to be used before a call that may make one.
DevRecordSlotDraft &DevRecordSlotState::draftFor(const QString &userId, const QString &studentId,
                                                 const QString &slotKey)
{
    QHash<QString, DevRecordSlotDraft> &drafts = m_drafts[userId];
    for (DevRecordSlotDraft &draft : drafts)
        if (draft.studentId == studentId && draft.slotKey == slotKey)
            return draft;
    DevRecordSlotDraft made;
    made.id = newDevId("draft-");
    made.studentId = studentId;
    made.slotKey = slotKey;
    return drafts.insert(made.id, made).value();
}

// Gathers the evidence a slot's draft can draw on, in reading order. An empty slotKey turns the
// slot filter off. Unfiled items belong to every slot, so one item can appear under behavior and
// under a subject; filing it under "subject:math" takes it out of the others.
QList<Json> DevRecordSlotState::evidenceOf(const QString &userId, const QString &studentId,
                                           const QString &slotKey) const
{
    const QHash<QString, QStringList> overrides = m_slotOverrides.value(userId);
    struct Placed {
        Json evidence;
        QDateTime at;
        QString recordId;
        qsizetype position;
    };
    QList<Placed> placed;
    for (const Json &evidence : m_sync.liveRows(userId, QStringLiteral("evidence_items"))) {
        if (textOf(evidence, "student_id") != studentId || textOf(evidence, "review_state") == u"rejected")
            continue;
        // Filed under other slots only: not this draft's.
        const QStringList filed = overrides.value(textOf(evidence, "id"));
        if (!slotKey.isEmpty() && !filed.isEmpty() && !filed.contains(slotKey))
            continue;
        const QString recordId = textOf(evidence, "record_id");
        const std::optional<Json> record = m_sync.serviceRow(userId, QStringLiteral("records"), recordId);
        // Unlike in untaggedOf, a missing record does not drop the item: the body is then empty
        // and only the position within it is lost.
        const QString body = record ? textOf(*record, "body") : QString();
        // indexOf gives -1 for content the body does not hold, which puts such items ahead of the
        // record's others. In the body "A came. B left." the contents "A came." and "B left." get
        // the positions 0 and 8.
        placed.append({evidence, QDateTime::fromString(textOf(evidence, "occurred_at"), Qt::ISODateWithMs), recordId,
                       body.indexOf(textOf(evidence, "content"))});
    }
    // Oldest record first, and within a record in the order of its body.
    std::sort(placed.begin(), placed.end(), [](const Placed &a, const Placed &b) {
        if (a.at != b.at)
            return a.at < b.at;
        if (a.recordId != b.recordId)
            return a.recordId < b.recordId;
        if (a.position != b.position)
            return a.position < b.position;
        // The id settles what is still equal, so the order is the same on each call. The labels
        // E1, E2 and so on count positions in such a list and depend on that.
        return textOf(a.evidence, "id") < textOf(b.evidence, "id");
    });
    QList<Json> items;
    for (Placed &item : placed)
        items.append(std::move(item.evidence));
    return items;
}

// Only these items are turned into text: pending ones are listed with the draft but give no
// sentence. The order of evidenceOf is kept.
QList<Json> DevRecordSlotState::reviewedEvidenceOf(const QString &userId, const QString &studentId,
                                                   const QString &slotKey) const
{
    QList<Json> reviewed;
    for (const Json &evidence : evidenceOf(userId, studentId, slotKey))
        if (textOf(evidence, "review_state") == u"reviewed")
            reviewed.append(evidence);
    return reviewed;
}

// The preview comes from the current output alone; a waiting proposal shows just as has_proposal.
// A draft with no output yet gets a null preview and 0 bytes. The counts are passed in, so
// studentSlots works out the untagged one once for all its cards.
Json DevRecordSlotState::cardOf(const QString &userId, const DevRecordSlotDraft &draft, const Json &definition,
                                qint64 reviewed, qint64 untagged) const
{
    const std::optional<Json> current =
        draft.currentOutputId ? m_outputs.output(userId, *draft.currentOutputId) : std::nullopt;
    std::optional<QString> preview;
    qint64 bytes = 0;
    if (current) {
        QStringList texts;
        for (const Json &sentence : current->value("sentences", Json::array()))
            texts.append(textOf(sentence, "text"));
        preview = texts.join(QLatin1Char(' '));
        bytes = current->value("byte_count", Json(0)).get<qint64>();
    }
    return Json{{"draft_id", draft.id.toStdString()},
                {"slot_key", draft.slotKey.toStdString()},
                {"display_name", definition.value("display_name", Json(""))},
                {"state", shownState(draft).toStdString()},
                {"preview", nullableText(preview)},
                {"evidence_count", reviewed},
                {"bytes", bytes},
                {"limit_bytes", draft.slotKey == u"behavior" ? Json(DevOutputState::behaviorLimitBytes) : Json(nullptr)},
                {"has_proposal", draft.proposalOutputId.has_value()},
                {"rules_changed", false},
                {"not_required", draft.notRequired},
                {"unused_evidence", 0},
                {"ready", definition.value("ready", false)},
                {"stale_count", 0},
                {"pending_new_evidence", 0},
                {"proposal_new_evidence", 0},
                {"auto_refresh_paused", false},
                {"needs_review_count", 0},
                {"untagged_count", untagged},
                {"achievement_count", 0},
                {"achievement_total", 0},
                {"teacher_memos", Json::array()}};
}

// Makes drafts as a side effect: each card needs a draft_id, so the first request creates an empty
// draft per ready slot and later requests get the same ids back.
FakeResponse DevRecordSlotState::studentSlots(const QString &userId, const QString &studentId)
{
    const std::optional<Json> student = m_sync.serviceRow(userId, QStringLiteral("students"), studentId);
    if (!isLiveRow(student))
        return refused(404, "student_not_found", "학생을 찾을 수 없어요.");
    const auto untaggedCount = static_cast<qint64>(untaggedOf(userId, studentId).size());
    Json cards = Json::array();
    const Json slots = catalog(userId, textOf(*student, "class_id"))["slots"];
    for (const Json &definition : slots) {
        if (!definition.value("ready", false))
            continue;
        const QString key = textOf(definition, "key");
        const auto reviewed = static_cast<qint64>(reviewedEvidenceOf(userId, studentId, key).size());
        const DevRecordSlotDraft &draft = draftFor(userId, studentId, key);
        cards.push_back(cardOf(userId, draft, definition, reviewed, untaggedCount));
    }
    return FakeResponse::json(200, cards);
}

// Writes one sentence per evidence item, using the text evidenceContent gives for it and labels
// counted from 1. emptyText is used only when there are no items; without either, the output has
// no sentences.
void DevRecordSlotState::storeOutput(const QString &userId, const QString &outputId, const QString &studentId,
                                     const QString &slotKey, const QList<Json> &items, const QString &emptyText)
{
    // The job's callback calls this later, when the student may be gone. The number is then null
    // and the name empty, and the output is still stored.
    const std::optional<Json> student = m_sync.serviceRow(userId, QStringLiteral("students"), studentId);
    Json sentences = Json::array();
    if (items.isEmpty() && !emptyText.isEmpty()) {
        sentences.push_back(Json{{"id", newDevId("sentence-").toStdString()},
                                 {"text", emptyText.toStdString()},
                                 {"ai_generated", false},
                                 {"evidence_ids", Json::array()}});
    }
    for (qsizetype i = 0; i < items.size(); ++i) {
        const QString id = textOf(items[i], "id");
        sentences.push_back(Json{{"id", newDevId("sentence-").toStdString()},
                                 {"text", evidenceContent(items[i]).toStdString()},
                                 {"ai_generated", true},
                                 {"evidence_ids", Json::array({id.toStdString()})},
                                 {"evidence_labels", Json::array({QStringLiteral("E%1").arg(i + 1).toStdString()})}});
    }
    Json output{{"id", outputId.toStdString()},
                {"type", "record_slot"},
                {"status", "draft"},
                {"student", Json{{"id", studentId.toStdString()},
                                 {"number", student ? student->value("number", Json(nullptr)) : Json(nullptr)},
                                 {"name", student ? textOf(*student, "name").toStdString() : std::string()}}},
                {"params", Json{{"slot_key", slotKey.toStdString()}}},
                {"label", nullptr},
                {"limit_bytes", slotKey == u"behavior" ? Json(DevOutputState::behaviorLimitBytes) : Json(nullptr)},
                {"flags", Json::array()},
                {"sentences", std::move(sentences)},
                {"created_at", m_now().toUTC().toString(Qt::ISODateWithMs).toStdString()}};
    m_outputs.addOutput(userId, std::move(output));
}

// The first output becomes the draft's text. A later one waits as a proposal, so a new generation
// does not overwrite what the draft shows; the state then stays as it was, and a proposal still
// waiting gives way to the newer one.
void DevRecordSlotState::fileOutput(DevRecordSlotDraft &draft, const QString &outputId)
{
    if (draft.currentOutputId) {
        draft.proposalOutputId = outputId;
        return;
    }
    draft.currentOutputId = outputId;
    draft.state = QStringLiteral("ai");
}

// Gives the refusal, or none together with the three values. They are written only once all checks
// have passed, so after a refusal the caller's variables are as before.
std::optional<FakeResponse> DevRecordSlotState::readGenerateBody(const FakeRequest &request, qint64 &semester,
                                                                 QString &preset, bool &emptyText)
{
    const std::optional<Json> body = json::tryParse(request.body);
    static const QStringList presets{"short", "normal", "long"};
    // An unreadable body, or one that is no object, turns each value into null, which the test
    // below refuses without a case of its own. empty_text may be missing and is then false; an
    // explicit null is refused.
    const Json sentSemester = body && body->is_object() ? body->value("semester", Json(nullptr)) : Json(nullptr);
    const Json sentPreset = body && body->is_object() ? body->value("length_preset", Json(nullptr)) : Json(nullptr);
    const Json empty = body && body->is_object() ? body->value("empty_text", Json(false)) : Json(nullptr);
    if (!sentSemester.is_number_integer() || sentSemester.get<qint64>() < 0 || sentSemester.get<qint64>() > 2
        || !sentPreset.is_string() || !presets.contains(QString::fromStdString(sentPreset.get<std::string>()))
        || !empty.is_boolean())
        return refused(422, "validation_error", "입력 내용을 확인해 주세요.");
    semester = sentSemester.get<qint64>();
    preset = QString::fromStdString(sentPreset.get<std::string>());
    emptyText = empty.get<bool>();
    return std::nullopt;
}

Json DevRecordSlotState::startDraftJob(const QString &userId, const QString &studentId, const QString &slotKey,
                                       const QList<Json> &reviewed)
{
    // The output's id is promised now; the output itself is there once the
    // job has run.
    const QString draftId = draftFor(userId, studentId, slotKey).id;
    const QString outputId = newDevId("output-");
    // The job takes copies of everything it needs. reviewed is thus the evidence as it was at the
    // request: an item rejected before the job has run still becomes a sentence.
    const QString jobId = m_jobs.addScriptedJob(
        QStringLiteral("record_slot_generate"), QStringLiteral("output"), outputId,
        {QStringLiteral("queued"), QStringLiteral("running"), QStringLiteral("succeeded")}, std::nullopt,
        [this, userId, studentId, slotKey, draftId, outputId, reviewed] {
            // Stored before it is filed, so the draft does not point to an output that is not
            // there yet.
            storeOutput(userId, outputId, studentId, slotKey, reviewed);
            // Looked up again by id, as a reference taken at the request may be invalid by now.
            // Without the draft the output is stored but filed nowhere.
            auto found = m_drafts[userId].find(draftId);
            if (found != m_drafts[userId].end())
                fileOutput(*found, outputId);
        },
        userId);
    return Json{{"student_id", studentId.toStdString()},
                {"draft_id", draftId.toStdString()},
                {"output_id", outputId.toStdString()},
                {"job_id", jobId.toStdString()}};
}

FakeResponse DevRecordSlotState::generate(const QString &userId, const FakeRequest &request)
{
    const QString studentId = request.params.value(QStringLiteral("id"));
    const QString slotKey = request.params.value(QStringLiteral("key"));
    const std::optional<Json> student = m_sync.serviceRow(userId, QStringLiteral("students"), studentId);
    if (!isLiveRow(student))
        return refused(404, "student_not_found", "학생을 찾을 수 없어요.");
    qint64 semester = 0;
    QString preset;
    bool emptyText = false;
    if (std::optional<FakeResponse> invalid = readGenerateBody(request, semester, preset, emptyText))
        return *invalid;
    if (!readySlotKeys(userId, textOf(*student, "class_id")).contains(slotKey))
        return refused(422, "slot_not_ready", "아직 이 칸은 만들 수 없어요.");

    // The reference stays usable below: startDraftJob calls draftFor with the same student and
    // slot, which finds this draft and inserts nothing.
    DevRecordSlotDraft &draft = draftFor(userId, studentId, slotKey);
    draft.semester = semester;
    draft.lengthPreset = preset;
    if (emptyText) {
        // The teacher's word that there is nothing to write replaces the text.
        const QString outputId = newDevId("output-");
        // Passing no items is what makes storeOutput use the given text. No job runs, so the
        // output exists before the answer goes out, and the answer has an output_id but no job_id.
        storeOutput(userId, outputId, studentId, slotKey, {}, QStringLiteral("해당 사항 없음."));
        draft.currentOutputId = outputId;
        // The waiting proposal goes too, so the draft offers no other text beside the statement
        // that there is none.
        draft.proposalOutputId.reset();
        draft.state = QStringLiteral("edited");
        return FakeResponse::json(200, Json{{"student_id", studentId.toStdString()},
                                            {"draft_id", draft.id.toStdString()},
                                            {"output_id", outputId.toStdString()},
                                            {"empty_text", true}});
    }
    const QList<Json> reviewed = reviewedEvidenceOf(userId, studentId, slotKey);
    if (reviewed.isEmpty())
        return refused(422, "no_reviewed_evidence", "확인된 근거가 없어요. 기록을 먼저 확인해 주세요.");
    return FakeResponse::json(200, startDraftJob(userId, studentId, slotKey, reviewed));
}

// Students without reviewed evidence are skipped and do not appear in the answer: if 10 of 25
// students have some, items has 10 entries, and if nobody has, it is an empty list with status
// 200. Each entry has its own job and output.
FakeResponse DevRecordSlotState::generateBatch(const QString &userId, const FakeRequest &request)
{
    const QString classId = request.params.value(QStringLiteral("id"));
    const QString slotKey = request.params.value(QStringLiteral("key"));
    if (!hasLive(userId, QStringLiteral("classes"), classId))
        return refused(404, "class_not_found", "반을 찾을 수 없어요.");
    qint64 semester = 0;
    QString preset;
    bool emptyText = false;
    // empty_text is refused for a whole class even when the body is otherwise valid; only generate
    // takes it, for one student.
    if (std::optional<FakeResponse> invalid = readGenerateBody(request, semester, preset, emptyText); invalid || emptyText)
        return invalid ? *invalid : refused(422, "validation_error", "입력 내용을 확인해 주세요.");
    if (!readySlotKeys(userId, classId).contains(slotKey))
        return refused(422, "slot_not_ready", "아직 이 칸은 만들 수 없어요.");
    // One generation per student with something reviewed to draft from.
    Json items = Json::array();
    for (const Json &student : m_sync.classStudents(userId, classId)) {
        const QString studentId = textOf(student, "id");
        const QList<Json> reviewed = reviewedEvidenceOf(userId, studentId, slotKey);
        if (reviewed.isEmpty())
            continue;
        DevRecordSlotDraft &draft = draftFor(userId, studentId, slotKey);
        draft.semester = semester;
        draft.lengthPreset = preset;
        items.push_back(startDraftJob(userId, studentId, slotKey, reviewed));
    }
    return FakeResponse::json(200, Json{{"items", std::move(items)}});
}

// Gives one row per student of the class, in the order of classStudents. Drafts are read through
// draft(), so exporting makes none; a student without a draft gets the state "empty" and a null
// text.
FakeResponse DevRecordSlotState::neisRows(const QString &userId, const FakeRequest &request) const
{
    const QString classId = request.query.queryItemValue(QStringLiteral("class_id"), QUrl::FullyDecoded);
    const QString slotKey = request.query.queryItemValue(QStringLiteral("slot_key"), QUrl::FullyDecoded);
    bool numeric = false;
    // A missing or unreadable value leaves numeric false and semester 0. Without the flag it would
    // pass for a valid 0.
    const qint64 semester =
        request.query.queryItemValue(QStringLiteral("semester"), QUrl::FullyDecoded).toLongLong(&numeric);
    if (!hasLive(userId, QStringLiteral("classes"), classId))
        return refused(404, "class_not_found", "반을 찾을 수 없어요.");
    if (!numeric || semester < 0 || semester > 2)
        return refused(422, "validation_error", "입력 내용을 확인해 주세요.");
    if (!readySlotKeys(userId, classId).contains(slotKey))
        return refused(422, "slot_not_ready", "아직 이 칸은 만들 수 없어요.");
    Json rows = Json::array();
    for (const Json &student : m_sync.classStudents(userId, classId)) {
        const std::optional<DevRecordSlotDraft> found = draft(userId, textOf(student, "id"), slotKey);
        const std::optional<Json> current =
            found && found->currentOutputId ? m_outputs.output(userId, *found->currentOutputId) : std::nullopt;
        Json row{{"number", student.value("number", Json(nullptr))},
                 {"name", textOf(student, "name").toStdString()},
                 {"text", nullptr},
                 {"bytes", nullptr},
                 {"limit_bytes", neisLimitBytes},
                 {"state", found ? found->state.toStdString() : std::string("empty")}};
        Json warnings = Json::array();
        if (current) {
            QStringList texts;
            for (const Json &sentence : current->value("sentences", Json::array()))
                texts.append(textOf(sentence, "text"));
            const QString text = texts.join(QLatin1Char(' '));
            const qint64 bytes = DevOutputState::neisByteCount(text);
            row["text"] = text.toStdString();
            row["bytes"] = bytes;
            if (found->state != u"confirmed" && found->state != u"not_required")
                warnings.push_back("not_confirmed");
            // A text exactly at the limit gets no warning; one byte more does. Both warnings need
            // a text, so a student without an output has an empty list.
            if (bytes > neisLimitBytes)
                warnings.push_back("over_limit");
        }
        row["warnings"] = std::move(warnings);
        rows.push_back(std::move(row));
    }
    return FakeResponse::json(200, rows);
}

FakeResponse DevRecordSlotState::getDraft(const QString &userId, const QString &draftId) const
{
    const auto drafts = m_drafts.constFind(userId);
    if (drafts == m_drafts.constEnd() || !drafts->contains(draftId))
        return refused(404, "draft_not_found", "초안을 찾을 수 없어요.");
    const DevRecordSlotDraft draft = drafts->value(draftId);
    const std::optional<Json> student = m_sync.serviceRow(userId, QStringLiteral("students"), draft.studentId);
    const std::optional<Json> schoolClass =
        student ? m_sync.serviceRow(userId, QStringLiteral("classes"), textOf(*student, "class_id")) : std::nullopt;
    // A career draft without the student's career hope can't be confirmed
    // as it stands: its outputs say so while the hope is missing.
    const bool hopeMissing = draft.slotKey == u"creative:career" && !draft.careerHope;
    // Works on a copy of the output; an id that is unset or unknown gives null. The flag is first
    // taken out and then added if the hope is missing, so it appears at most once and goes away as
    // soon as patchDraft sets a hope, without the stored output being written.
    const auto outputOf = [&](const std::optional<QString> &id) {
        std::optional<Json> output = id ? m_outputs.output(userId, *id) : std::nullopt;
        if (!output)
            return Json(nullptr);
        Json flags = Json::array();
        for (const Json &flag : output->value("flags", Json::array()))
            if (flag != "career_hope_missing")
                flags.push_back(flag);
        if (hopeMissing)
            flags.push_back("career_hope_missing");
        (*output)["flags"] = std::move(flags);
        return *output;
    };
    Json evidence = Json::array();
    // Takes evidenceOf and not reviewedEvidenceOf, so pending items are listed as well, each with
    // its review_state.
    const QList<Json> items = evidenceOf(userId, draft.studentId, draft.slotKey);
    for (qsizetype i = 0; i < items.size(); ++i) {
        const Json &item = items[i];
        const std::optional<Json> record =
            m_sync.serviceRow(userId, QStringLiteral("records"), textOf(item, "record_id"));
        evidence.push_back(Json{{"id", item.value("id", Json(""))},
                                {"label", QStringLiteral("E%1").arg(i + 1).toStdString()},
                                {"record_id", item.value("record_id", Json(""))},
                                {"date", item.value("occurred_at", Json(nullptr))},
                                {"kind", record ? record->value("kind", Json("")) : Json("")},
                                {"domain", item.value("domain", Json(""))},
                                {"content", evidenceContent(item).toStdString()},
                                {"review_state", item.value("review_state", Json("pending"))},
                                {"version", item.value("version", Json(nullptr))}});
    }
    return FakeResponse::json(
        200, Json{{"id", draft.id.toStdString()},
                  {"slot_key", draft.slotKey.toStdString()},
                  {"academic_year", schoolClass ? schoolClass->value("academic_year", Json(nullptr)) : Json(nullptr)},
                  {"semester", draft.semester},
                  {"state", shownState(draft).toStdString()},
                  {"current", outputOf(draft.currentOutputId)},
                  {"proposal", outputOf(draft.proposalOutputId)},
                  {"evidence", std::move(evidence)},
                  {"has_proposal", draft.proposalOutputId.has_value()},
                  {"stale_count", 0},
                  {"proposal_new_evidence", 0},
                  {"not_required", draft.notRequired},
                  {"career_hope", nullableText(draft.careerHope)},
                  {"career_hope_candidate", nullptr},
                  {"length_preset", draft.lengthPreset.toStdString()}});
}

// An output that is no draft's current one, such as a waiting proposal, changes nothing here. find
// is used in place of operator[] so that a user without drafts gets no empty entry.
void DevRecordSlotState::onConfirmed(const QString &userId, const QString &outputId)
{
    auto drafts = m_drafts.find(userId);
    if (drafts == m_drafts.end())
        return;
    for (DevRecordSlotDraft &draft : *drafts)
        if (draft.currentOutputId == outputId && draft.state != u"confirmed") {
            // Kept for onUnconfirmed. The condition skips a draft already confirmed, since a
            // second confirmation would save "confirmed" as the earlier state and unconfirming
            // could then no longer leave it.
            draft.stateBeforeConfirm = draft.state;
            draft.state = QStringLiteral("confirmed");
        }
}

void DevRecordSlotState::onEdited(const QString &userId, const QString &outputId)
{
    auto drafts = m_drafts.find(userId);
    if (drafts == m_drafts.end())
        return;
    for (DevRecordSlotDraft &draft : *drafts)
        if (draft.currentOutputId == outputId)
            draft.state = QStringLiteral("edited");
}

// Undoes onConfirmed: a draft that went from "edited" to "confirmed" is "edited" again. One that
// was edited after confirming is no longer "confirmed" and is left alone.
void DevRecordSlotState::onUnconfirmed(const QString &userId, const QString &outputId)
{
    auto drafts = m_drafts.find(userId);
    if (drafts == m_drafts.end())
        return;
    for (DevRecordSlotDraft &draft : *drafts)
        if (draft.currentOutputId == outputId && draft.state == u"confirmed")
            draft.state = draft.stateBeforeConfirm;
}

// The mark lies over the state and does not replace it, so a draft marked while "edited" shows
// "edited" again when the mark is taken off.
QString DevRecordSlotState::shownState(const DevRecordSlotDraft &draft)
{
    return draft.notRequired ? QStringLiteral("not_required") : draft.state;
}

// Changes only the fields sent. All checks come before the first assignment, so a refused request
// leaves the draft untouched even when some of its fields were valid.
FakeResponse DevRecordSlotState::patchDraft(const QString &userId, const QString &draftId, const FakeRequest &request)
{
    auto drafts = m_drafts.find(userId);
    if (drafts == m_drafts.end() || !drafts->contains(draftId))
        return refused(404, "draft_not_found", "초안을 찾을 수 없어요.");
    DevRecordSlotDraft &draft = (*drafts)[draftId];
    const std::optional<Json> body = json::tryParse(request.body);
    if (!body || !body->is_object())
        return refused(422, "validation_error", "입력 내용을 확인해 주세요.");
    static const QStringList presets{"short", "normal", "long"};
    const Json preset = body->value("length_preset", Json(nullptr));
    const Json hope = body->value("career_hope", Json(nullptr));
    const Json notRequired = body->value("not_required", Json(nullptr));
    // Null differs by field: for career_hope it clears the value, for not_required it changes
    // nothing, and for length_preset it is refused.
    if ((body->contains("length_preset")
         && (!preset.is_string() || !presets.contains(QString::fromStdString(preset.get<std::string>()))))
        || !(hope.is_null() || hope.is_string()) || !(notRequired.is_null() || notRequired.is_boolean()))
        return refused(422, "validation_error", "입력 내용을 확인해 주세요.");
    if (notRequired.is_boolean()) {
        if (!draft.slotKey.startsWith(u"subject:"))
            return refused(422, "validation_error", "입력 내용을 확인해 주세요.");
        const std::optional<Json> student = m_sync.serviceRow(userId, QStringLiteral("students"), draft.studentId);
        // Drops the 8 characters of the prefix, so "subject:math" gives "math", the id used in the
        // settings.
        const QString subjectId = draft.slotKey.mid(int(qstrlen("subject:")));
        const DevRecordSettings stored = settings(userId, student ? textOf(*student, "class_id") : QString());
        // A subject with freeSemester set can't be marked as not required, but sending false,
        // which takes the mark off, passes.
        for (const RecordSubjectDto &subject : stored.subjects)
            if (subject.id == subjectId && subject.freeSemester && notRequired.get<bool>())
                return refused(422, "free_semester_required", "자유학기 과목은 모든 학생에게 써 주세요.");
    }
    if (preset.is_string())
        draft.lengthPreset = QString::fromStdString(preset.get<std::string>());
    // contains tells a field left out, which keeps the hope, from an explicit null, which clears
    // it; the variable hope is null in both cases.
    if (body->contains("career_hope")) {
        // An empty text clears the field as null does.
        const QString given = hope.is_string() ? text::trim(QString::fromStdString(hope.get<std::string>())) : QString();
        // Stored as none and not as an empty text, since getDraft judges a missing hope by the
        // optional being unset.
        draft.careerHope = given.isEmpty() ? std::nullopt : std::optional<QString>(given);
    }
    if (notRequired.is_boolean())
        draft.notRequired = notRequired.get<bool>();
    return getDraft(userId, draftId);
}

// Accept and dismiss return early; the rest of the method is merge. All three need a proposal
// whose output exists, so repeating an accept or dismiss gets 409, as the first one has unset the
// id.
FakeResponse DevRecordSlotState::proposalAction(const QString &userId, const QString &draftId, const QString &action,
                                                const FakeRequest &request)
{
    auto drafts = m_drafts.find(userId);
    if (drafts == m_drafts.end() || !drafts->contains(draftId))
        return refused(404, "draft_not_found", "초안을 찾을 수 없어요.");
    DevRecordSlotDraft &draft = (*drafts)[draftId];
    const std::optional<Json> proposal =
        draft.proposalOutputId ? m_outputs.output(userId, *draft.proposalOutputId) : std::nullopt;
    if (!proposal)
        return refused(409, "no_proposal", "새 초안이 없어요. 새로 불러온 뒤 다시 해 주세요.");
    if (action == u"accept") {
        // The draft lets go of its former text here, and nothing in this method removes that
        // output. The state becomes "ai" even from "edited", since the text is now a generated
        // one.
        draft.currentOutputId = draft.proposalOutputId;
        draft.proposalOutputId.reset();
        draft.state = QStringLiteral("ai");
        return getDraft(userId, draftId);
    }
    if (action == u"dismiss") {
        draft.proposalOutputId.reset();
        return getDraft(userId, draftId);
    }

    const std::optional<Json> body = json::tryParse(request.body);
    const Json sent = body && body->is_object() ? body->value("sentence_ids", Json(nullptr)) : Json(nullptr);
    // An unreadable body, a missing field and an empty list all end here, so a merge has at least
    // one sentence to add.
    if (!sent.is_array() || sent.empty())
        return refused(422, "validation_error", "입력 내용을 확인해 주세요.");
    const Json offered = proposal->value("sentences", Json::array());
    // Follows the order of the sent ids and not that of the proposal, and an id sent twice is
    // picked twice. One unknown id refuses the whole merge, with nothing changed so far.
    QList<Json> picked;
    for (const Json &id : sent) {
        const auto found = std::find_if(offered.begin(), offered.end(), [&id](const Json &sentence) {
            // is_string comes first, as a null id would otherwise equal the null that stands for a
            // sentence without an id.
            return id.is_string() && sentence.value("id", Json(nullptr)) == id;
        });
        if (found == offered.end())
            return refused(422, "validation_error", "입력 내용을 확인해 주세요.");
        picked.append(*found);
    }
    std::optional<Json> current = draft.currentOutputId ? m_outputs.output(userId, *draft.currentOutputId) : std::nullopt;
    if (!current)
        return refused(409, "no_proposal", "새 초안이 없어요. 새로 불러온 뒤 다시 해 주세요.");
    if (textOf(*current, "status") == u"confirmed")
        return refused(409, "output_confirmed", "확정을 먼저 풀어 주세요.");
    Json sentences = current->value("sentences", Json::array());
    for (Json sentence : picked) {
        // A copy of its own, so both outputs keep distinct sentences.
        sentence["id"] = newDevId("sentence-").toStdString();
        sentences.push_back(std::move(sentence));
    }
    // Numbers all sentences again from 1: with three in the current text and two picked, the added
    // ones get 4 and 5.
    for (std::size_t i = 0; i < sentences.size(); ++i)
        sentences[i]["ord"] = i + 1;
    (*current)["sentences"] = std::move(sentences);
    // The output goes back with its id unchanged, so currentOutputId still names the merged text.
    // The proposal is dropped below even when only some of its sentences were taken.
    m_outputs.addOutput(userId, std::move(*current));
    draft.proposalOutputId.reset();
    draft.state = QStringLiteral("edited");
    return getDraft(userId, draftId);
}

} // namespace norvash::fake
