#pragma once

#include "DevRoutes.h"
#include "DevSyncState.h"
#include "fakeservice/FakeService.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace norvash::fake {

// The development service's support-need ratings, per account and in memory.
// - GET "/support-ratings/catalog": the answer scale 0-3, the types "학습 지원"
//   (three questions), "기타 지원" (the teacher writes five questions) and
//   "긴급 보호" (procedure only, with its guidance key), and the messages of
//   the guidance, lower-bound and caution keys.
// - POST "/students/{id}/support-ratings/start" {"type_key", "other_name",
//   "other_questions"}: 404 for a student the account does not have; 409
//   "procedure_only" with "detail"."guidance_key" for "긴급 보호"; an open
//   rating of the same type (and, for "기타 지원", the same name) is answered
//   again instead of a new one.
// - PUT ".../teacher": the first answers, one anchor value per question
//   (else 422); only before the AI opinion (409).
// - POST ".../reveal-ai": 409 before the teacher's answers. The opinion is
//   read by fixed rules from the student's synchronised records: per
//   question, how many records mention one of its words (at most 3);
//   "no_record" for every question of a student without records;
//   "verify_skipped" when one of the records has no body.
// - PATCH: the revised answers, only after the AI opinion (409 before).
// - POST ".../confirm" {"result": "not_applicable" | "observe_more"} (else
//   422): "approved_at" now, "recheck_on" 90 days later.
// - GET "/support-ratings/{id}", GET "/students/{id}/support-ratings" (the
//   confirmed ones, newest first) and GET "/support-ratings/due" (confirmed
//   ratings whose re-check day has come, the latest rating of a student and
//   type only).
// Another account's ratings answer 404.
class DevSupportRatings final {
public:
    using Now = std::function<QDateTime()>;

    DevSupportRatings(FakeService &service, DevSyncState &sync, DevAuthenticate authenticate, Now now);

    static Json catalog();
    // Moves a confirmed rating's confirmation and re-check day back by `days`,
    // as if it had been confirmed that much earlier. False for an unknown or
    // unconfirmed rating.
    bool backdate(const QString &ratingId, int days);

private:
    struct Rating {
        QString id;
        QString userId;
        QString studentId;
        QString typeKey;
        std::optional<QString> otherName;
        std::optional<QStringList> otherQuestions;
        QString status = QStringLiteral("draft");
        std::optional<QList<qint64>> teacherOriginal;
        std::optional<QList<qint64>> teacherRevised;
        std::optional<QString> teacherNote;
        std::optional<Json> ai;
        std::optional<QString> result;
        std::optional<QDateTime> approvedAt;
        std::optional<QDate> recheckOn;
        qint64 order = 0;
    };

    FakeResponse start(const QString &userId, const FakeRequest &request);
    FakeResponse saveTeacher(const QString &userId, const FakeRequest &request);
    FakeResponse revealAi(const QString &userId, const FakeRequest &request);
    FakeResponse revise(const QString &userId, const FakeRequest &request);
    FakeResponse confirm(const QString &userId, const FakeRequest &request);
    FakeResponse fetchOne(const QString &userId, const FakeRequest &request);
    FakeResponse history(const QString &userId, const FakeRequest &request);
    FakeResponse due(const QString &userId);

    bool hasStudent(const QString &userId, const QString &studentId) const;
    Rating *ownRating(const QString &userId, const FakeRequest &request);
    // The prompts of the rating's questions, in order.
    QStringList prompts(const Rating &rating) const;
    // The answers of a body, when there is one anchor value per question.
    std::optional<QList<qint64>> answersOf(const Rating &rating, const QByteArray &body) const;
    Json opinion(const Rating &rating) const;
    Json ratingJson(const Rating &rating) const;

    DevSyncState &m_sync;
    DevAuthenticate m_authenticate;
    Now m_now;
    QHash<QString, Rating> m_ratings; // by id
    qint64 m_order = 0;
};

} // namespace norvash::fake
