#pragma once

#include "api/AssessmentDtos.h"
#include "core/Clock.h"

#include <QByteArray>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>

namespace norvash {

class ApiClient;

// The picked plan file and where it belongs.
struct AssessmentPlanUploadRequest {
    QString classId;
    qint64 academicYear = 0;
    qint64 semester = 0;
    QString subjectId;
    QString fileName;
    QString contentType; // from the file's extension
    QByteArray bytes;
};

// How the import ended: with the plan's items, or without them when the
// service's extraction failed (then `plan.extractionStatus` is "failed").
struct AssessmentPlanUploadResult {
    AssessmentPlanDto plan;
    std::optional<AssessmentItemsDto> items;
};

// Uploads an assessment plan and waits for its extraction: presign, PUT the
// bytes with exactly the presigned headers, complete, import, then read the
// plan every 2 seconds until it is done or failed. A failed step ends the
// sequence with its error; steps already done stay done on the service.
//
// The polling has no cap: the panel ends it with cancel() (a newer upload,
// leaving the panel) or by destroying this object, and run() then gives none.
class AssessmentPlanUpload {
public:
    static constexpr std::chrono::milliseconds pollInterval{2000};

    explicit AssessmentPlanUpload(ApiClient &client, Clock &clock = Clock::system());
    ~AssessmentPlanUpload();
    AssessmentPlanUpload(const AssessmentPlanUpload &) = delete;
    AssessmentPlanUpload &operator=(const AssessmentPlanUpload &) = delete;

    QCoro::Task<std::optional<AssessmentPlanUploadResult>> run(AssessmentPlanUploadRequest request);
    void cancel();

    // The SHA-256 of the bytes as standard Base64 (44 characters).
    static QString sha256Base64(const QByteArray &bytes);

private:
    static QCoro::Task<std::optional<AssessmentPlanUploadResult>>
    _run(QPointer<ApiClient> client, Clock *clock, std::shared_ptr<bool> cancelled, AssessmentPlanUploadRequest request);

    QPointer<ApiClient> m_client;
    Clock *m_clock;
    std::shared_ptr<bool> m_cancelled;
};

} // namespace norvash
