#include "DevAssessmentPlans.h"

#include "DevPdfText.h"
#include "fakeservice/FakeObjectStorage.h"

#include <QRegularExpression>
#include <QUuid>

#include <algorithm>
#include <limits>

namespace norvash::fake {

namespace {

QString assessmentNewId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

std::string assessmentTime(const QDateTime &moment)
{
    return moment.toUTC().toString(Qt::ISODateWithMs).toStdString();
}

std::optional<qint64> assessmentNumber(const Json &body, const char *key)
{
    const auto it = body.find(key);
    if (it == body.end() || !it->is_number_integer())
        return std::nullopt;
    return it->get<qint64>();
}

QStringList assessmentFlagsFor(const QString &code, QStringList flags)
{
    flags.removeAll(QStringLiteral("invalid_standard_code"));
    if (!DevAssessmentPlans::isStandardCode(code))
        flags.prepend(QStringLiteral("invalid_standard_code"));
    return flags;
}

Json assessmentLevels()
{
    return Json{{"상", ""}, {"중", ""}, {"하", ""}};
}

} // namespace

DevAssessmentPlans::DevAssessmentPlans(FakeService &service, DevSyncState &sync, DevAuthenticate authenticate, Now now,
                                       Json allowedTypes)
    : m_service(service)
    , m_sync(sync)
    , m_authenticate(std::move(authenticate))
    , m_now(std::move(now))
{
    for (const Json &type : allowedTypes) {
        m_allowedTypes.append(textOf(type, "mime"));
        if (const auto aliases = type.find("aliases"); aliases != type.end() && aliases->is_array())
            for (const Json &alias : *aliases)
                if (alias.is_string())
                    m_allowedTypes.append(QString::fromStdString(alias.get<std::string>()));
    }
    installRoutes();
}

bool DevAssessmentPlans::isStandardCode(const QString &code)
{
    static const QRegularExpression shape(QStringLiteral("^\\[\\d{1,2}[가-힣]{1,4}\\d{2}-\\d{2}\\]$"));
    return shape.match(code).hasMatch();
}

void DevAssessmentPlans::setAchievementLevel(const QString &userId, const QString &planId, const QString &studentId,
                                             const QString &standardCode, const QString &level)
{
    Plan *plan = ownPlan(userId, planId);
    if (!plan)
        return;
    for (const Item &item : std::as_const(plan->items))
        if (item.standardCode == standardCode) {
            plan->levels.removeIf([&](const Level &kept) { return kept.studentId == studentId && kept.itemId == item.id; });
            plan->levels.append(Level{studentId, item.id, level});
            return;
        }
}

void DevAssessmentPlans::installRoutes()
{
    const auto route = [this](FakeResponse (DevAssessmentPlans::*handler)(const QString &, const FakeRequest &)) {
        return signedIn(m_authenticate,
                        [this, handler](const QString &userId, const FakeRequest &request) {
                            return (this->*handler)(userId, request);
                        });
    };
    m_service.on("POST", QStringLiteral("/assessment-files/presign"), route(&DevAssessmentPlans::presign));
    m_service.on("PUT", QStringLiteral("/dev-assessment-storage/{token}"), [this](const FakeRequest &r) { return put(r); });
    m_service.on("POST", QStringLiteral("/assessment-files/{id}/complete"), route(&DevAssessmentPlans::complete));
    m_service.on("POST", QStringLiteral("/assessment-plans/import"), route(&DevAssessmentPlans::import));
    m_service.on("GET", QStringLiteral("/assessment-plans/{id}"), route(&DevAssessmentPlans::fetchPlan));
    m_service.on("GET", QStringLiteral("/assessment-plans/{id}/items"), route(&DevAssessmentPlans::fetchItems));
    m_service.on("PUT", QStringLiteral("/assessment-plans/{id}/items"), route(&DevAssessmentPlans::putItems));
    m_service.on("POST", QStringLiteral("/assessment-plans/{id}/activate"), route(&DevAssessmentPlans::activate));
    m_service.on("GET", QStringLiteral("/classes/{id}/assessment-plans/current"), route(&DevAssessmentPlans::current));
    m_service.on("GET", QStringLiteral("/classes/{id}/achievements"), route(&DevAssessmentPlans::achievements));
    m_service.on("PUT", QStringLiteral("/classes/{id}/achievements"), route(&DevAssessmentPlans::putAchievements));
}

FakeResponse DevAssessmentPlans::presign(const QString &userId, const FakeRequest &request)
{
    const auto body = json::tryParse(request.body);
    if (!body || !body->is_object())
        return refused(422, "validation_error", "입력 내용을 확인해 주세요.");
    File file;
    file.id = assessmentNewId();
    file.userId = userId;
    file.classId = textOf(*body, "class_id");
    file.contentType = textOf(*body, "content_type").toLower();
    file.sha256 = textOf(*body, "sha256");
    file.originalFilename = textOf(*body, "original_filename");
    const std::optional<qint64> size = assessmentNumber(*body, "size_bytes");
    if (file.classId.isEmpty() || file.sha256.isEmpty() || file.originalFilename.isEmpty() || !size || *size < 0)
        return refused(422, "validation_error", "입력 내용을 확인해 주세요.");
    if (!m_allowedTypes.contains(file.contentType))
        return refused(422, "unsupported_file_type", "지원하지 않는 파일 형식이에요.");
    file.sizeBytes = *size;
    file.uploadToken = assessmentNewId();
    const QString url = m_service.baseUrl() + QStringLiteral("/dev-assessment-storage/") + file.uploadToken;
    m_files.insert(file.id, file);
    return FakeResponse::json(
        200, Json{{"file_id", file.id.toStdString()},
                  {"status", "pending_upload"},
                  {"upload", Json{{"url", url.toStdString()},
                                  {"headers", Json{{"x-amz-checksum-sha256", file.sha256.toStdString()}}}}},
                  {"expires_in", 900}});
}

FakeResponse DevAssessmentPlans::put(const FakeRequest &request)
{
    const QString token = request.params.value(QStringLiteral("token"));
    for (File &file : m_files) {
        if (file.uploadToken != token || file.completed)
            continue;
        PresignedPut upload;
        if (auto refusal = refusePresignedPut(request, true, upload))
            return *refusal;
        file.hasObject = true;
        file.object = request.body;
        file.objectSha256 = upload.sha256;
        return FakeResponse::empty(200);
    }
    return FakeResponse::text(403, "AccessDenied");
}

FakeResponse DevAssessmentPlans::complete(const QString &userId, const FakeRequest &request)
{
    const auto found = m_files.find(request.params.value(QStringLiteral("id")));
    if (found == m_files.end() || found->userId != userId)
        return refused(404, "not_found", "파일을 찾지 못했어요.");
    File &file = *found;
    if (!file.hasObject)
        return refused(409, "object_missing", "파일이 아직 올라오지 않았어요.");
    if (file.objectSha256 != file.sha256 || file.object.size() != file.sizeBytes)
        return refused(409, "checksum_mismatch", "올라온 파일이 달라요.");
    file.completed = true;
    int pageCount = 0;
    if (file.contentType == u"application/pdf")
        devPdfPageTexts(file.object, &pageCount);
    return FakeResponse::json(200, Json{{"file_id", file.id.toStdString()}, {"status", "uploaded"}, {"page_count", pageCount}});
}

QList<DevAssessmentPlans::Item> DevAssessmentPlans::readItems(const File &file)
{
    QList<Item> items;
    if (file.contentType != u"application/pdf")
        return items;
    const std::optional<QStringList> pages = devPdfPageTexts(file.object);
    if (!pages)
        return items;
    static const QRegularExpression codeLine(QStringLiteral("^\\s*(\\[[^\\]\\n]*\\])\\s*(.*)$"));
    for (qsizetype page = 0; page < pages->size(); ++page) {
        for (const QString &line : pages->at(page).split(u'\n')) {
            const QRegularExpressionMatch match = codeLine.match(line);
            if (!match.hasMatch())
                continue;
            Item item;
            item.id = assessmentNewId();
            item.standardCode = match.captured(1);
            item.standardText = match.captured(2).trimmed();
            item.levelDescriptions = assessmentLevels();
            item.sourcePage = page + 1;
            item.flags = assessmentFlagsFor(item.standardCode, {});
            items.append(item);
        }
    }
    return items;
}

FakeResponse DevAssessmentPlans::import(const QString &userId, const FakeRequest &request)
{
    const auto body = json::tryParse(request.body);
    if (!body || !body->is_object())
        return refused(422, "validation_error", "입력 내용을 확인해 주세요.");
    const std::optional<qint64> year = assessmentNumber(*body, "academic_year");
    const std::optional<qint64> semester = assessmentNumber(*body, "semester");
    const QString classId = textOf(*body, "class_id");
    const QString subjectId = textOf(*body, "subject_id");
    const QString fileId = textOf(*body, "file_id");
    if (!year || !semester || (*semester != 1 && *semester != 2) || classId.isEmpty() || subjectId.isEmpty())
        return refused(422, "validation_error", "입력 내용을 확인해 주세요.");
    const auto file = m_files.constFind(fileId);
    if (file == m_files.cend() || file->userId != userId)
        return refused(404, "not_found", "파일을 찾지 못했어요.");
    if (!file->completed)
        return refused(409, "file_not_uploaded", "파일이 아직 올라오지 않았어요.");
    Plan plan;
    plan.id = assessmentNewId();
    plan.userId = userId;
    plan.classId = classId;
    plan.academicYear = *year;
    plan.semester = *semester;
    plan.subjectId = subjectId;
    for (const Plan &other : std::as_const(m_plans))
        if (other.userId == userId && other.classId == classId && other.academicYear == *year
            && other.semester == *semester && other.subjectId == subjectId)
            plan.revision = std::max(plan.revision, other.revision);
    ++plan.revision;
    plan.sourceFileId = fileId;
    plan.items = readItems(*file);
    plan.extractable = !plan.items.isEmpty();
    plan.createdAt = plan.updatedAt = m_now();
    plan.order = ++m_order;
    m_plans.insert(plan.id, plan);
    return FakeResponse::json(200, Json{{"plan_id", plan.id.toStdString()},
                                        {"job_id", assessmentNewId().toStdString()},
                                        {"revision", plan.revision},
                                        {"status", plan.status.toStdString()},
                                        {"extraction_status", "pending"}});
}

DevAssessmentPlans::Plan *DevAssessmentPlans::ownPlan(const QString &userId, const QString &planId)
{
    const auto found = m_plans.find(planId);
    return found == m_plans.end() || found->userId != userId ? nullptr : &*found;
}

QString DevAssessmentPlans::extractionStatus(const Plan &plan) const
{
    if (plan.polls == 0)
        return QStringLiteral("pending");
    if (plan.polls == 1)
        return QStringLiteral("running");
    return plan.extractable ? QStringLiteral("done") : QStringLiteral("failed");
}

Json DevAssessmentPlans::planJson(const Plan &plan) const
{
    const QString extraction = extractionStatus(plan);
    return Json{{"id", plan.id.toStdString()},
                {"class_id", plan.classId.toStdString()},
                {"academic_year", plan.academicYear},
                {"semester", plan.semester},
                {"subject_id", plan.subjectId.toStdString()},
                {"revision", plan.revision},
                {"status", plan.status.toStdString()},
                {"scale", Json{{"name", "3단계"}, {"levels", Json::array({"상", "중", "하"})}}},
                {"source_file_id", plan.sourceFileId.toStdString()},
                {"extraction_status", extraction.toStdString()},
                {"error_code", extraction == u"failed" ? Json("no_items") : Json(nullptr)},
                {"created_at", assessmentTime(plan.createdAt)},
                {"updated_at", assessmentTime(plan.updatedAt)}};
}

Json DevAssessmentPlans::itemsJson(const Plan &plan) const
{
    Json items = Json::array();
    if (extractionStatus(plan) != u"done")
        return items;
    for (qsizetype i = 0; i < plan.items.size(); ++i) {
        const Item &item = plan.items[i];
        Json flags = Json::array();
        for (const QString &flag : item.flags)
            flags.push_back(flag.toStdString());
        items.push_back(Json{{"id", item.id.toStdString()},
                             {"sort", i + 1},
                             {"area", item.area.toStdString()},
                             {"standard_code", item.standardCode.toStdString()},
                             {"standard_text", item.standardText.toStdString()},
                             {"element", item.element.toStdString()},
                             {"method", item.method.toStdString()},
                             {"level_descriptions", item.levelDescriptions},
                             {"source_page", item.sourcePage ? Json(*item.sourcePage) : Json(nullptr)},
                             {"flags", flags}});
    }
    return items;
}

FakeResponse DevAssessmentPlans::fetchPlan(const QString &userId, const FakeRequest &request)
{
    Plan *plan = ownPlan(userId, request.params.value(QStringLiteral("id")));
    if (!plan)
        return refused(404, "not_found", "평가 계획을 찾지 못했어요.");
    const Json answer = planJson(*plan);
    // Each read moves the extraction one step on.
    if (plan->polls < 2)
        ++plan->polls;
    return FakeResponse::json(200, answer);
}

FakeResponse DevAssessmentPlans::fetchItems(const QString &userId, const FakeRequest &request)
{
    const Plan *plan = ownPlan(userId, request.params.value(QStringLiteral("id")));
    if (!plan)
        return refused(404, "not_found", "평가 계획을 찾지 못했어요.");
    return FakeResponse::json(200, Json{{"plan_id", plan->id.toStdString()}, {"items", itemsJson(*plan)}});
}

FakeResponse DevAssessmentPlans::putItems(const QString &userId, const FakeRequest &request)
{
    Plan *plan = ownPlan(userId, request.params.value(QStringLiteral("id")));
    if (!plan)
        return refused(404, "not_found", "평가 계획을 찾지 못했어요.");
    if (extractionStatus(*plan) != u"done")
        return refused(409, "plan_not_ready", "평가 계획을 아직 읽는 중이에요.");
    if (plan->status != u"draft")
        return refused(409, "plan_not_editable", "확정한 평가 계획은 고칠 수 없어요.");
    const auto body = json::tryParse(request.body);
    const Json *list = body && body->is_object() && body->contains("items") ? &(*body)["items"] : nullptr;
    if (!list || !list->is_array())
        return refused(422, "validation_error", "입력 내용을 확인해 주세요.");
    QList<Item> items;
    for (const Json &entry : *list) {
        if (!entry.is_object())
            return refused(422, "validation_error", "입력 내용을 확인해 주세요.");
        Item item;
        item.id = textOf(entry, "id");
        if (item.id.isEmpty())
            item.id = assessmentNewId();
        item.area = textOf(entry, "area");
        item.standardCode = textOf(entry, "standard_code");
        item.standardText = textOf(entry, "standard_text");
        item.element = textOf(entry, "element");
        item.method = textOf(entry, "method");
        const auto levels = entry.find("level_descriptions");
        item.levelDescriptions = levels != entry.end() && levels->is_object() ? *levels : assessmentLevels();
        item.sourcePage = assessmentNumber(entry, "source_page");
        QStringList flags;
        if (const auto given = entry.find("flags"); given != entry.end() && given->is_array())
            for (const Json &flag : *given)
                if (flag.is_string())
                    flags.append(QString::fromStdString(flag.get<std::string>()));
        item.flags = assessmentFlagsFor(item.standardCode, flags);
        items.append(item);
    }
    plan->items = items;
    plan->updatedAt = m_now();
    return FakeResponse::json(200, Json{{"plan_id", plan->id.toStdString()}, {"items", itemsJson(*plan)}});
}

FakeResponse DevAssessmentPlans::activate(const QString &userId, const FakeRequest &request)
{
    Plan *plan = ownPlan(userId, request.params.value(QStringLiteral("id")));
    if (!plan)
        return refused(404, "not_found", "평가 계획을 찾지 못했어요.");
    if (extractionStatus(*plan) != u"done" || plan->items.isEmpty())
        return refused(409, "plan_not_ready", "평가 계획을 아직 확정할 수 없어요.");
    if (plan->status == u"active")
        return refused(409, "plan_already_active", "이미 확정한 평가 계획이에요.");
    Plan *earlier = nullptr;
    for (Plan &other : m_plans)
        if (other.id != plan->id && other.userId == userId && other.status == u"active" && other.classId == plan->classId
            && other.semester == plan->semester && other.subjectId == plan->subjectId)
            earlier = &other;
    qint64 carried = 0;
    qint64 unmatched = 0;
    std::optional<QString> retiredId;
    if (earlier) {
        for (const Level &level : std::as_const(earlier->levels)) {
            // The earlier item's code finds the first item of the new plan with it.
            const auto from = std::find_if(earlier->items.cbegin(), earlier->items.cend(),
                                           [&level](const Item &item) { return item.id == level.itemId; });
            const auto to = from == earlier->items.cend()
                                ? plan->items.cend()
                                : std::find_if(plan->items.cbegin(), plan->items.cend(), [from](const Item &item) {
                                      return item.standardCode == from->standardCode;
                                  });
            if (to != plan->items.cend()) {
                plan->levels.append(Level{level.studentId, to->id, level.level});
                ++carried;
            } else {
                ++unmatched;
            }
        }
        earlier->status = QStringLiteral("retired");
        earlier->updatedAt = m_now();
        retiredId = earlier->id;
    }
    plan->status = QStringLiteral("active");
    plan->updatedAt = m_now();
    return FakeResponse::json(200, Json{{"plan_id", plan->id.toStdString()},
                                        {"status", "active"},
                                        {"retired_plan_id", retiredId ? Json(retiredId->toStdString()) : Json(nullptr)},
                                        {"carried_count", carried},
                                        {"unmatched_count", unmatched},
                                        {"stale_drafts", 0}});
}

FakeResponse DevAssessmentPlans::current(const QString &userId, const FakeRequest &request)
{
    const QString classId = request.params.value(QStringLiteral("id"));
    const QString subjectId = request.query.queryItemValue(QStringLiteral("subject_id"), QUrl::FullyDecoded);
    bool semesterOk = false;
    const qint64 semester = request.query.queryItemValue(QStringLiteral("semester")).toLongLong(&semesterOk);
    if (subjectId.isEmpty() || !semesterOk)
        return refused(422, "validation_error", "입력 내용을 확인해 주세요.");
    const Plan *newest = nullptr;
    const Plan *active = nullptr;
    for (const Plan &plan : std::as_const(m_plans)) {
        if (plan.userId != userId || plan.classId != classId || plan.subjectId != subjectId || plan.semester != semester)
            continue;
        if (!newest || plan.order > newest->order)
            newest = &plan;
        if (plan.status == u"active")
            active = &plan;
    }
    return FakeResponse::json(200, Json{{"plan", newest ? planJson(*newest) : Json(nullptr)},
                                        {"items", newest ? itemsJson(*newest) : Json::array()},
                                        {"active_plan_id", active ? Json(active->id.toStdString()) : Json(nullptr)}});
}

QList<Json> DevAssessmentPlans::classStudents(const QString &userId, const QString &classId) const
{
    QList<Json> students;
    for (const Json &student : m_sync.liveRows(userId, QStringLiteral("students")))
        if (textOf(student, "class_id") == classId)
            students.append(student);
    sortStudentsByNumber(students);
    return students;
}

std::variant<DevAssessmentPlans::Plan *, FakeResponse> DevAssessmentPlans::activePlanFor(const QString &userId,
                                                                                         const FakeRequest &request)
{
    const QString classId = request.params.value(QStringLiteral("id"));
    const QString subjectId = request.query.queryItemValue(QStringLiteral("subject_id"), QUrl::FullyDecoded);
    bool semesterOk = false;
    const qint64 semester = request.query.queryItemValue(QStringLiteral("semester")).toLongLong(&semesterOk);
    if (subjectId.isEmpty() || !semesterOk || (semester != 1 && semester != 2))
        return refused(422, "validation_error", "입력 내용을 확인해 주세요.");
    const QList<Json> classes = m_sync.liveRows(userId, QStringLiteral("classes"));
    if (std::none_of(classes.cbegin(), classes.cend(), [&classId](const Json &row) { return textOf(row, "id") == classId; }))
        return refused(404, "class_not_found", "반을 찾을 수 없어요.");
    for (Plan &plan : m_plans)
        if (plan.userId == userId && plan.classId == classId && plan.subjectId == subjectId
            && plan.semester == semester && plan.status == u"active")
            return &plan;
    return refused(409, "active_assessment_plan_missing",
                   "이 과목·학기에 확정한 평가 계획이 없어요. 평가 계획을 올리고 확정해 주세요.");
}

Json DevAssessmentPlans::achievementsJson(const QString &userId, const Plan &plan, qint64 updatedCount) const
{
    Json rows = Json::array();
    for (const Json &student : classStudents(userId, plan.classId)) {
        const QString studentId = textOf(student, "id");
        Json cells = Json::object();
        for (const Level &level : plan.levels)
            if (level.studentId == studentId)
                cells[level.itemId.toStdString()] = level.level.toStdString();
        rows.push_back(Json{{"student_id", studentId.toStdString()},
                            {"number", student.value("number", Json(nullptr))},
                            {"name", textOf(student, "name").toStdString()},
                            {"cells", std::move(cells)}});
    }
    Json columns = itemsJson(plan);
    return Json{{"plan", planJson(plan)},
                {"levels", Json::array({"상", "중", "하"})},
                {"columns", std::move(columns)},
                {"rows", std::move(rows)},
                {"updated_count", updatedCount},
                {"stale_drafts", 0}};
}

FakeResponse DevAssessmentPlans::achievements(const QString &userId, const FakeRequest &request)
{
    std::variant<Plan *, FakeResponse> found = activePlanFor(userId, request);
    if (FakeResponse *refusal = std::get_if<FakeResponse>(&found))
        return *refusal;
    return FakeResponse::json(200, achievementsJson(userId, *std::get<Plan *>(found), 0));
}

FakeResponse DevAssessmentPlans::putAchievements(const QString &userId, const FakeRequest &request)
{
    std::variant<Plan *, FakeResponse> found = activePlanFor(userId, request);
    if (FakeResponse *refusal = std::get_if<FakeResponse>(&found))
        return *refusal;
    Plan &plan = *std::get<Plan *>(found);
    const auto body = json::tryParse(request.body);
    const Json *list = body && body->is_object() && body->contains("items") ? &(*body)["items"] : nullptr;
    if (!list || !list->is_array())
        return refused(422, "validation_error", "입력 내용을 확인해 주세요.");
    const QStringList scale{QStringLiteral("상"), QStringLiteral("중"), QStringLiteral("하")};
    QStringList students;
    for (const Json &student : classStudents(userId, plan.classId))
        students.append(textOf(student, "id"));
    // Every change is checked before any is stored.
    QList<Level> changes;
    QList<bool> clears;
    for (const Json &entry : *list) {
        if (!entry.is_object())
            return refused(422, "validation_error", "입력 내용을 확인해 주세요.");
        const auto studentId = entry.find("student_id");
        const auto itemId = entry.find("item_id");
        const auto level = entry.find("level");
        if (studentId == entry.end() || !studentId->is_string() || itemId == entry.end() || !itemId->is_string()
            || level == entry.end() || !(level->is_null() || level->is_string()))
            return refused(422, "validation_error", "입력 내용을 확인해 주세요.");
        Level change{QString::fromStdString(studentId->get<std::string>()),
                     QString::fromStdString(itemId->get<std::string>()),
                     level->is_null() ? QString() : QString::fromStdString(level->get<std::string>())};
        if (!students.contains(change.studentId)
            || std::none_of(plan.items.cbegin(), plan.items.cend(),
                            [&change](const Item &item) { return item.id == change.itemId; })
            || (!level->is_null() && !scale.contains(change.level)))
            return refused(422, "validation_error", "입력 내용을 확인해 주세요.");
        clears.append(level->is_null());
        changes.append(std::move(change));
    }
    for (qsizetype i = 0; i < changes.size(); ++i) {
        const Level &change = changes[i];
        plan.levels.removeIf([&change](const Level &kept) {
            return kept.studentId == change.studentId && kept.itemId == change.itemId;
        });
        if (!clears[i])
            plan.levels.append(change);
    }
    plan.updatedAt = m_now();
    return FakeResponse::json(200, achievementsJson(userId, plan, changes.size()));
}

} // namespace norvash::fake
