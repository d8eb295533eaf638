#pragma once

#include "fakeservice/FakeService.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <variant>

namespace norvash::fake {

// A model of the service's vision extraction, mounted on a FakeService: POST
// "/records/{id}/vision-extract" starts an extraction and its job, GET
// "/jobs/{id}" answers the job's next scripted status, and GET
// "/import-extractions/{id}" the extraction's next scripted state, with the
// purpose it was asked for. A job whose statuses run out keeps answering the
// last one.
//
// GET "/jobs/{id}" is the service's one job registry: work of other kinds
// (a record's AI extraction) adds its jobs here too.
class FakeVisionService final {
public:
    struct Extraction {
        QString id;
        QString jobId;
        QString recordId;
        QString purpose;
        QStringList attachmentIds;
    };
    // One answer of GET "/import-extractions/{id}".
    struct ExtractionState {
        QString status = QStringLiteral("done");
        std::optional<Json> result = Json{{"text", "추출한 내용"}};
        std::optional<QString> errorCode;
    };

    // How one started extraction goes: the job's statuses, one per GET, the
    // error code every answer carries, and the extraction's states.
    struct Course {
        QStringList jobStatuses;
        std::optional<QString> errorCode;
        QList<ExtractionState> states;
    };
    // Decides the course of each extraction started from now on (the
    // scripted statuses and states when unset), or refuses the start with
    // the answer it gives instead.
    using Planner = std::function<std::variant<Course, FakeResponse>(const FakeRequest &request,
                                                                     const Extraction &extraction)>;

    explicit FakeVisionService(FakeService &service);

    void setPlanner(Planner planner) { m_planner = std::move(planner); }
    // Who is signed in on a request. Once set, every job belongs to the
    // account that started it (or the one named when it was added), and
    // GET "/jobs/{id}" answers that account only: 401 without a signed-in
    // teacher, 404 "job_not_found" for another account's job.
    using Authenticate = std::function<std::optional<QString>(const FakeRequest &request)>;
    void setAuthenticate(Authenticate authenticate) { m_authenticate = std::move(authenticate); }

    // Statuses the jobs started from now on answer, one per GET ("succeeded"
    // unless set); `errorCode` goes with every answer.
    void setJobStatuses(QStringList statuses, std::optional<QString> errorCode = std::nullopt);
    // States the extractions started from now on answer, one per GET.
    void setExtractionStates(QList<ExtractionState> states) { m_extractionStates = std::move(states); }
    // Adds a job (and its extraction) the service holds already.
    void addJob(const QString &jobId, const QString &extractionId, const QString &recordId);
    // Adds a job of another kind that has already succeeded and gives its id:
    // `purpose` as the service names the work ("record_extract"), the target's
    // type ("record") and id.
    QString addFinishedJob(const QString &purpose, const QString &targetType, const QString &targetId,
                           std::optional<QString> owner = std::nullopt);
    // Adds a job that answers `statuses` one per GET (the last one for good)
    // and gives its id; `onLastStatus` runs once, just before the first
    // answer with the last status, so that the work it stands for is done by
    // the time a poller reads that status.
    // `errorAtEndOnly`: the error code goes only with the last status, as
    // a job's error is known only once it has ended.
    QString addScriptedJob(const QString &purpose, const QString &targetType, const QString &targetId,
                           QStringList statuses, std::optional<QString> errorCode = std::nullopt,
                           std::function<void()> onLastStatus = {}, std::optional<QString> owner = std::nullopt,
                           bool errorAtEndOnly = false);
    // Adds a job whose status is read from `status` at every GET (work that
    // moves on by itself elsewhere, such as a recording's processing).
    QString addLiveJob(const QString &jobId, const QString &purpose, const QString &targetType,
                       const QString &targetId, std::function<QString()> status,
                       std::optional<QString> owner = std::nullopt);

    const QList<Extraction> &extractions() const { return m_extractions; }
    int startCount() const { return int(m_extractions.size()); }

private:
    struct Job {
        QString id;
        QString recordId;
        QStringList statuses;
        std::optional<QString> errorCode;
        int reads = 0;
        QString purpose = QStringLiteral("vision_extract");
        QString targetType = QStringLiteral("record");
        std::function<void()> onLastStatus;
        bool errorAtEndOnly = false;
        // The account the job belongs to; none: any signed-in account's.
        std::optional<QString> owner;
        std::function<QString()> liveStatus;
    };
    struct ExtractionScript {
        QList<ExtractionState> states;
        int reads = 0;
    };

    FakeResponse start(const FakeRequest &request);
    FakeResponse job(const FakeRequest &request);
    static FakeResponse jobAnswer(const Job &job, const QString &status);
    FakeResponse extraction(const FakeRequest &request);

    FakeService &m_service;
    QStringList m_jobStatuses{QStringLiteral("succeeded")};
    std::optional<QString> m_jobErrorCode;
    QList<ExtractionState> m_extractionStates{ExtractionState{}};
    QList<Extraction> m_extractions;
    QHash<QString, Job> m_jobs;
    QHash<QString, ExtractionScript> m_scripts;
    Planner m_planner;
    Authenticate m_authenticate;
};

} // namespace norvash::fake
