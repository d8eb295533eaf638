#pragma once

#include "fakeservice/FakeAttachmentService.h"
#include "fakeservice/FakeService.h"
#include "fakeservice/FakeVisionService.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QString>

#include <functional>
#include <optional>
#include <variant>

namespace norvash::fake {

// The development service's vision extraction of stored attachments. It runs
// no AI and recognises no writing in pictures: it answers by fixed rules from
// the files it holds.
// - A job answers "queued", then "running", then its outcome over its first
//   polls; the extraction echoes the requested "purpose".
// - "document": a PDF's text read with QtPdf ("title" its first non-blank
//   line, "summary" its first 400 characters, "doc_date" the upload day,
//   "activity" "", "forbidden_suspects" []); a picture is named by its file
//   name. A PDF of more than `maxPdfPages` pages fails "pdf_too_many_pages",
//   an unreadable one "attachment_invalid", a Hangul file "hwp_unreadable"
//   (it cannot read them).
// - "chat_capture" (and "auto" over pictures only): two example messages and
//   a warning that the pictures' writing was not read.
// - An account's extractions of one day beyond `maxJobsPerDay` are refused
//   with 429 "vision_daily_limit".
class DevVisionExtractions final {
public:
    static constexpr int maxPdfPages = 30;
    static constexpr int maxJobsPerDay = 50;
    static constexpr int summaryLength = 400;

    using Authenticate = std::function<std::optional<QString>(const FakeRequest &)>;
    using Now = std::function<QDateTime()>;

    DevVisionExtractions(FakeVisionService &vision, Authenticate authenticate, Now now);

    // Keeps a confirmed upload's bytes for the account's extractions.
    void store(const QString &userId, const FakeAttachmentService::Attachment &attachment);

    // The result of a successful extraction, or the error code of a failed one.
    using Outcome = std::variant<Json, QString>;

private:
    struct StoredFile {
        QString userId;
        QString contentType;
        QString originalFilename;
        QByteArray bytes;
        QDate uploadDay;
    };

    std::variant<FakeVisionService::Course, FakeResponse> plan(const FakeRequest &request,
                                                               const FakeVisionService::Extraction &extraction);
    Outcome outcome(const QString &purpose, const QList<const StoredFile *> &files) const;
    Outcome document(const QList<const StoredFile *> &files) const;

    Authenticate m_authenticate;
    Now m_now;
    QHash<QString, StoredFile> m_files; // by attachment id
    // Extractions started per account and day.
    QHash<QString, QHash<QDate, int>> m_started;
};

} // namespace norvash::fake
