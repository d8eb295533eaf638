/*
 * Answers vision extractions from the files handed to store(), which are kept in memory under
 * their attachment id. The planner set on the vision service calls plan(), which checks the
 * account, the request, the ownership of the files and then the day's quota. Only after that does
 * outcome() choose between the fixed chat example and document(). A refused request gets an HTTP
 * error, whereas a file that cannot be read gives a job that starts and ends as failed.
 */
#include "DevVisionExtractions.h"

#include "DevPdfText.h"
#include "DevRoutes.h"
#include "core/Text.h"

#include <algorithm>

namespace norvash::fake {

namespace {

const char *const kVisionPictureWarning = "개발용 서비스는 사진 속 글자를 읽지 못해요.";

bool visionIsPdf(const QString &contentType)
{
    return contentType == u"application/pdf";
}

bool visionIsHangul(const QString &contentType)
{
    return contentType == u"application/x-hwp" || contentType == u"application/hwp+zip";
}

// The text of every page, or the error code of a document it cannot read.
std::variant<QString, QString> visionPdfText(const QByteArray &bytes)
{
    int pageCount = 0;
    const std::optional<QStringList> pages = devPdfPageTexts(bytes, &pageCount);
    // Both alternatives of the variant are QString, so only the index tells them apart: 0 is the
    // text, 1 an error code. They must be built with in_place_index and read by index, never by
    // type.
    if (!pages)
        return std::variant<QString, QString>(std::in_place_index<1>, QStringLiteral("attachment_invalid"));
    // The limit itself still passes: 30 pages are read, 31 are refused.
    if (pageCount > DevVisionExtractions::maxPdfPages)
        return std::variant<QString, QString>(std::in_place_index<1>, QStringLiteral("pdf_too_many_pages"));
    return std::variant<QString, QString>(std::in_place_index<0>, pages->join(u'\n'));
}

Json visionChatCapture()
{
    return Json{{"messages", Json::array({Json{{"sender", "parent"}, {"sender_name", "학부모"}, {"time", "오후 2:00"},
                                               {"text", "선생님, 안녕하세요. 상담 일정 여쭤보려고 연락드렸어요."}},
                                          Json{{"sender", "teacher"}, {"sender_name", "선생님"}, {"time", "오후 2:05"},
                                               {"text", "네, 어머님. 편하신 시간을 알려 주세요."}}})},
                {"warnings", Json::array({kVisionPictureWarning})}};
}

} // namespace

DevVisionExtractions::DevVisionExtractions(FakeVisionService &vision, DevAuthenticate authenticate, Now now)
    : m_authenticate(std::move(authenticate))
    , m_now(std::move(now))
{
    // The planner captures `this`, so the object must stay alive and at the same address for as
    // long as `vision` may call it.
    vision.setPlanner([this](const FakeRequest &request, const FakeVisionService::Extraction &extraction) {
        return plan(request, extraction);
    });
}

void DevVisionExtractions::store(const QString &userId, const FakeAttachmentService::Attachment &attachment)
{
    // Storing an id again replaces its earlier entry. The upload day is taken in local time, as
    // plan() does for the quota, so both change at local midnight: at UTC+9, 16:00 UTC already
    // belongs to the next day.
    m_files.insert(attachment.id, StoredFile{userId, attachment.contentType, attachment.originalFilename,
                                             attachment.object, m_now().toLocalTime().date()});
}

std::variant<FakeVisionService::Course, FakeResponse>
DevVisionExtractions::plan(const FakeRequest &request, const FakeVisionService::Extraction &extraction)
{
    const std::optional<QString> userId = m_authenticate(request);
    if (!userId)
        return refused(401, "unauthorized", "로그인이 필요해요.");
    static const QStringList purposes{QStringLiteral("document"), QStringLiteral("chat_capture"),
                                      QStringLiteral("auto")};
    const Json body = request.json();
    const auto ids = body.find("attachment_ids");
    // The raw array is compared with the parsed list, so a request with three entries of which the
    // parsed list holds two is refused instead of being answered for fewer files.
    if (!purposes.contains(extraction.purpose) || ids == body.end() || !ids->is_array() || ids->empty()
        || int(ids->size()) != extraction.attachmentIds.size())
        return refused(422, "validation_error", "입력 내용을 확인해 주세요.");
    // These pointers lead into m_files and hold only while nothing is inserted there; they are
    // used up before plan() returns.
    QList<const StoredFile *> files;
    for (const QString &id : extraction.attachmentIds) {
        const auto file = m_files.constFind(id);
        // Another account's file gets the same 404 as an unknown id, so the answer does not reveal
        // that the id exists.
        if (file == m_files.constEnd() || file->userId != *userId)
            return refused(404, "attachment_not_found", "파일을 찾지 못했어요.");
        files.append(&*file);
    }
    // The first request of a day creates its counter at 0. The reference lets the increment below
    // reach the map; with 50 already started, the next request is refused and the count stays at
    // 50.
    int &started = m_started[*userId][m_now().toLocalTime().date()];
    if (started >= maxJobsPerDay)
        return refused(429, "vision_daily_limit", "오늘 가져오기 횟수를 모두 사용했어요.");
    // Counted before the files are read, so a job that ends as failed uses up quota too, while the
    // requests refused above do not.
    ++started;

    FakeVisionService::Course course;
    const Outcome result = outcome(extraction.purpose, files);
    if (const auto *code = std::get_if<QString>(&result)) {
        course.jobStatuses = {QStringLiteral("queued"), QStringLiteral("running"), QStringLiteral("failed")};
        course.errorCode = *code;
        course.states = {FakeVisionService::ExtractionState{QStringLiteral("failed"), std::nullopt, *code}};
    } else {
        course.jobStatuses = {QStringLiteral("queued"), QStringLiteral("running"), QStringLiteral("succeeded")};
        course.states = {FakeVisionService::ExtractionState{QStringLiteral("done"), std::get<Json>(result), std::nullopt}};
    }
    return course;
}

DevVisionExtractions::Outcome DevVisionExtractions::outcome(const QString &purpose,
                                                            const QList<const StoredFile *> &files) const
{
    // One PDF or Hangul file among the pictures makes this false, so "auto" over two pictures and
    // a PDF is read as a document.
    const bool picturesOnly = std::all_of(files.begin(), files.end(), [](const StoredFile *file) {
        return !visionIsPdf(file->contentType) && !visionIsHangul(file->contentType);
    });
    if (purpose == u"chat_capture" || (purpose == u"auto" && picturesOnly))
        return visionChatCapture();
    return document(files);
}

DevVisionExtractions::Outcome DevVisionExtractions::document(const QList<const StoredFile *> &files) const
{
    QStringList parts;
    QDate uploadDay;
    for (const StoredFile *file : files) {
        // Keeps the latest day: files stored on 2 March and 4 March give 4 March.
        if (!uploadDay.isValid() || file->uploadDay > uploadDay)
            uploadDay = file->uploadDay;
        // Files are taken in request order and the first unreadable one decides the error code for
        // the whole job; text gathered so far is dropped.
        if (visionIsHangul(file->contentType))
            return QStringLiteral("hwp_unreadable");
        if (!visionIsPdf(file->contentType)) {
            parts.append(file->originalFilename);
            continue;
        }
        auto text = visionPdfText(file->bytes);
        if (text.index() == 1)
            return std::get<1>(text);
        parts.append(std::get<0>(text));
    }
    const QString text = parts.join(u'\n');
    QString title;
    // The title comes from the joined parts, so with a picture first its file name becomes the
    // title even when a PDF follows. If every line is blank, the title stays empty.
    for (const QString &line : text.split(u'\n')) {
        const QString trimmed = text::trim(line);
        if (!trimmed.isEmpty()) {
            title = trimmed;
            break;
        }
    }
    return Json{{"title", title.toStdString()},
                {"activity", ""},
                {"summary", text::trim(text).left(summaryLength).toStdString()},
                {"doc_date", uploadDay.toString(Qt::ISODate).toStdString()},
                {"forbidden_suspects", Json::array()}};
}

} // namespace norvash::fake
