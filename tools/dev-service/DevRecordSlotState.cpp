#include "DevRecordSlotState.h"

#include "DevRoutes.h"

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
    return area + QStringLiteral(" 특기사항");
}

Json slot(const QString &key, const QString &name, const char *writer)
{
    return Json{{"key", key.toStdString()}, {"display_name", name.toStdString()}, {"period", "year"},
                {"writer", writer},         {"sources", "evidence"},           {"ready", true}};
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
    if (!grade || (level != u"elementary" && level != u"middle"))
        return {};
    if (level == u"elementary" && *grade <= 2)
        return {subject("korean", "국어", "general"), subject("math", "수학", "general"),
                subject("right_living", "바른 생활", "merged12"), subject("wise_living", "슬기로운 생활", "merged12"),
                subject("joyful_living", "즐거운 생활", "merged12")};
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
    if (!list.is_array())
        return std::nullopt;
    QList<RecordSubjectDto> subjects;
    for (const Json &item : list) {
        if (!item.is_object())
            return std::nullopt;
        const Json id = item.value("id", Json(nullptr));
        const Json name = item.value("name", Json(nullptr));
        const Json kind = item.value("kind", Json(nullptr));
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

DevRecordSlotState::DevRecordSlotState(FakeService &service, DevSyncState &sync, Authenticate authenticate, Now now)
    : m_sync(sync)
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
}

DevRecordSettings DevRecordSlotState::settings(const QString &userId, const QString &classId) const
{
    return m_settings.value(userId).value(classId);
}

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
    if (!areas || !areas->contains(QStringLiteral("career"))
        || std::any_of(areas->begin(), areas->end(), [](const QString &area) { return !areaNames.contains(area); }))
        return refused(422, "invalid_creative_areas", "창의적 체험활동을 확인해 주세요.");
    const std::optional<QStringList> identifiers = textList(*body, "school_identifiers");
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
    if (subjects)
        stored.subjects = *subjects;
    else if (stored.defaults) {
        const Json grade = schoolClass->value("grade", Json(nullptr));
        stored.subjects = defaultSubjects(*stored.schoolLevel,
                                          grade.is_number_integer() ? std::optional<qint64>(grade.get<qint64>())
                                                                    : std::nullopt);
    }
    stored.creativeAreas.clear();
    for (const QString &area : *areas)
        if (!stored.creativeAreas.contains(area))
            stored.creativeAreas.append(area);
    stored.schoolIdentifiers = *identifiers;
    stored.needsSetup = false;
    saveSettings(userId, classId, std::move(stored));
    return getSettings(userId, classId);
}

Json DevRecordSlotState::catalog(const QString &userId, const QString &classId) const
{
    const DevRecordSettings stored = settings(userId, classId);
    Json slots = Json::array();
    slots.push_back(slot(QStringLiteral("behavior"), QStringLiteral("행동특성 및 종합의견"), "homeroom"));
    for (const QString &area : stored.creativeAreas)
        slots.push_back(slot(QStringLiteral("creative:") + area, creativeAreaName(area), "homeroom"));
    for (const RecordSubjectDto &subject : stored.subjects) {
        if (!subject.hidden)
            slots.push_back(slot(QStringLiteral("subject:") + subject.id,
                                 subject.name + QStringLiteral(" 세부능력 및 특기사항"), "subject_teacher"));
    }
    const std::optional<Json> schoolClass = m_sync.serviceRow(userId, QStringLiteral("classes"), classId);
    const Json year = schoolClass && schoolClass->value("academic_year", Json(nullptr)).is_number_integer()
        ? schoolClass->value("academic_year", Json(nullptr))
        : Json(m_now().date().year());
    return Json{{"slots", slots},
                {"rulebook", Json{{"year", year}, {"revision", 1}, {"sha256", std::string(64, '0')}}},
                {"rulebook_stale", false},
                {"needs_setup", stored.needsSetup},
                {"default_semester", 0}};
}

FakeResponse DevRecordSlotState::getCatalog(const QString &userId, const FakeRequest &request) const
{
    const QString classId = request.query.queryItemValue(QStringLiteral("class_id"), QUrl::FullyDecoded);
    if (!hasLive(userId, QStringLiteral("classes"), classId))
        return refused(404, "class_not_found", "반을 찾을 수 없어요.");
    return FakeResponse::json(200, catalog(userId, classId));
}

QStringList DevRecordSlotState::readySlotKeys(const QString &userId, const QString &classId) const
{
    QStringList keys;
    const Json slots = catalog(userId, classId)["slots"];
    for (const Json &definition : slots)
        if (definition.value("ready", false))
            keys.append(textOf(definition, "key"));
    return keys;
}

FakeResponse DevRecordSlotState::untagged(const QString &userId, const QString &studentId) const
{
    if (!hasLive(userId, QStringLiteral("students"), studentId))
        return refused(404, "student_not_found", "학생을 찾을 수 없어요.");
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
        // The teacher's correction of the text wins, as everywhere.
        QString content = textOf(evidence, "content");
        if (const Json correction = evidence.value("teacher_override", Json(nullptr));
            correction.is_object() && correction.contains("content") && correction["content"].is_string())
            content = textOf(correction, "content");
        items.append(Json{{"evidence_id", id.toStdString()},
                          {"record_id", recordId.toStdString()},
                          {"occurred_at", record->value("occurred_at", Json(nullptr))},
                          {"kind", record->value("kind", Json(nullptr))},
                          {"domain", textOf(evidence, "domain").toStdString()},
                          {"valence", textOf(evidence, "valence").toStdString()},
                          {"content", content.toStdString()}});
    }
    // Newest record first; the id keeps equal times in a fixed order.
    std::sort(items.begin(), items.end(), [](const Json &a, const Json &b) {
        const QDateTime at = QDateTime::fromString(textOf(a, "occurred_at"), Qt::ISODateWithMs);
        const QDateTime bt = QDateTime::fromString(textOf(b, "occurred_at"), Qt::ISODateWithMs);
        if (at != bt)
            return at > bt;
        return textOf(a, "evidence_id") < textOf(b, "evidence_id");
    });
    Json list = Json::array();
    for (Json &item : items)
        list.push_back(std::move(item));
    const auto count = static_cast<qint64>(list.size());
    return FakeResponse::json(200, Json{{"items", std::move(list)}, {"count", count}});
}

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
        const std::optional<Json> evidence = m_sync.serviceRow(userId, QStringLiteral("evidence_items"), evidenceId);
        if (!isLiveRow(evidence))
            return refused(404, "evidence_not_found", "근거를 찾을 수 없어요.");
        const std::optional<Json> student =
            m_sync.serviceRow(userId, QStringLiteral("students"), textOf(*evidence, "student_id"));
        const QStringList ready = student ? readySlotKeys(userId, textOf(*student, "class_id")) : QStringList();
        for (const QString &key : std::as_const(keys))
            if (!ready.contains(key))
                return refused(422, "invalid_slot", "고를 수 없는 항목이에요.");
        changes.append({evidenceId, keys});
    }
    // Everything checked: only now is anything stored.
    Json answered = Json::array();
    for (const auto &[evidenceId, keys] : std::as_const(changes)) {
        m_slotOverrides[userId].insert(evidenceId, keys);
        Json row = *m_sync.serviceRow(userId, QStringLiteral("evidence_items"), evidenceId);
        row["slot_override"] = texts(keys);
        answered.push_back(std::move(row));
    }
    return FakeResponse::json(200, Json{{"items", std::move(answered)}});
}

} // namespace norvash::fake
