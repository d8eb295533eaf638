#pragma once

#include "DevRoutes.h"
#include "DevSyncState.h"
#include "fakeservice/FakeService.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <variant>

namespace norvash::fake {

// The development service's assessment plans, per account and in memory. It
// runs no AI: a plan's items are read by fixed rules from the uploaded PDF.
// - POST "/assessment-files/presign" refuses a content type outside the
//   catalogue's import types (422) and hands out a loopback upload slot that
//   checks the announced digest; "/complete" answers 409 "object_missing"
//   before the PUT and the stored PDF's page count after it.
// - POST "/assessment-plans/import" files a new revision per class, year,
//   subject and semester; its extraction reads "pending", then "running", then
//   its outcome over the next GET polls of the plan. Each line of the PDF's
//   text that begins with a bracketed code becomes an item with that code, the
//   rest of the line as its standard and the scale "상", "중", "하"; a code not
//   shaped like "[6국01-01]" is flagged "invalid_standard_code". A file with no
//   such line, or one that is not a PDF, ends "failed".
// - PUT of the items keeps their order and flags the codes again; activation
//   retires the earlier active revision and carries its achievement levels
//   over by standard code.
// - GET and PUT "/classes/{id}/achievements" ("subject_id", "semester"): the
//   grid of the active plan of that class, subject and semester (409
//   "active_assessment_plan_missing" without one): rows are the account's
//   live synced students of the class, columns the plan's items. A PUT checks
//   every "level" against the plan's scale and every "item_id" and
//   "student_id" against the grid (422 "validation_error"), stores all its
//   changes or none and answers the whole grid with "updated_count".
// Another account's files and plans answer 404.
class DevAssessmentPlans final {
public:
    using Now = std::function<QDateTime()>;

    // `allowedTypes`: the catalogue's "import"."allowed_types".
    DevAssessmentPlans(FakeService &service, DevSyncState &sync, DevAuthenticate authenticate, Now now,
                       Json allowedTypes);

    // An achievement level entered for a student under a plan's item, by its
    // standard code (the achievement grid's cells).
    void setAchievementLevel(const QString &userId, const QString &planId, const QString &studentId,
                             const QString &standardCode, const QString &level);

    // Whether a code has the shape of "[6국01-01]".
    static bool isStandardCode(const QString &code);

private:
    struct File {
        QString id;
        QString userId;
        QString classId;
        QString contentType;
        qint64 sizeBytes = 0;
        QString sha256;
        QString originalFilename;
        QString uploadToken;
        bool hasObject = false;
        QByteArray object;
        QString objectSha256;
        bool completed = false;
    };
    struct Item {
        QString id;
        QString area;
        QString standardCode;
        QString standardText;
        QString element;
        QString method;
        Json levelDescriptions;
        std::optional<qint64> sourcePage;
        QStringList flags;
    };
    // One filled cell of the grid.
    struct Level {
        QString studentId;
        QString itemId;
        QString level;
    };
    struct Plan {
        QString id;
        QString userId;
        QString classId;
        qint64 academicYear = 0;
        qint64 semester = 0;
        QString subjectId;
        qint64 revision = 0;
        QString status = QStringLiteral("draft");
        QString sourceFileId;
        // The outcome the extraction reaches, and how far it got.
        bool extractable = false;
        int polls = 0;
        QList<Item> items;
        QList<Level> levels;
        QDateTime createdAt;
        QDateTime updatedAt;
        qint64 order = 0; // creation order
    };

    void installRoutes();
    FakeResponse presign(const QString &userId, const FakeRequest &request);
    FakeResponse put(const FakeRequest &request);
    FakeResponse complete(const QString &userId, const FakeRequest &request);
    FakeResponse import(const QString &userId, const FakeRequest &request);
    FakeResponse fetchPlan(const QString &userId, const FakeRequest &request);
    FakeResponse fetchItems(const QString &userId, const FakeRequest &request);
    FakeResponse putItems(const QString &userId, const FakeRequest &request);
    FakeResponse activate(const QString &userId, const FakeRequest &request);
    FakeResponse current(const QString &userId, const FakeRequest &request);
    FakeResponse achievements(const QString &userId, const FakeRequest &request);
    FakeResponse putAchievements(const QString &userId, const FakeRequest &request);

    // The active plan of the request's class, subject and semester, or the
    // refusal to answer instead.
    std::variant<Plan *, FakeResponse> activePlanFor(const QString &userId, const FakeRequest &request);
    Json achievementsJson(const QString &userId, const Plan &plan, qint64 updatedCount) const;

    Plan *ownPlan(const QString &userId, const QString &planId);
    QString extractionStatus(const Plan &plan) const;
    Json planJson(const Plan &plan) const;
    Json itemsJson(const Plan &plan) const;
    static QList<Item> readItems(const File &file);

    FakeService &m_service;
    DevSyncState &m_sync;
    DevAuthenticate m_authenticate;
    Now m_now;
    QStringList m_allowedTypes;
    QHash<QString, File> m_files; // by id
    QHash<QString, Plan> m_plans; // by id
    qint64 m_order = 0;
};

} // namespace norvash::fake
