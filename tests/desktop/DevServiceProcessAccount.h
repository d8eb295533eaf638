/*
 * Prepares an account and reviewed evidence on a development service that runs as a separate
 * process. Sign-up goes over HTTP, while its code is read from the process's console lines. The
 * observation is then written to the local repositories, pushed by a sync, extracted by the
 * service and pulled back by a second sync, after which each evidence item is patched as reviewed.
 * Both helpers block until their steps are done, and the second needs the signed-in instance that
 * the first returns.
 */
#pragma once

#include "DevServiceProcess.h"
#include "SessionFixture.h"

#include "account/repositories/RepositorySet.h"
#include "account/session/AccountScope.h"
#include "account/sync/SyncEngine.h"
#include "api/ApiClient.h"
#include "api/SecretLogGuard.h"
#include "data/AppDatabase.h"

#include <memory>

namespace norvash::test {

// A teacher signed up on the service's own program through its printed code
// (kept out of the logs); null when the service or the code did not come.
inline std::unique_ptr<SessionInstance> signUpOnDevServiceProcess(DevServiceProcess &process, Clock &clock,
                                                                  const QString &email = QStringLiteral("homeroom@school.kr"),
                                                                  const QString &password = QStringLiteral("password-s3cr3t"))
{
    // Waits up to 20 seconds for the listening line; an empty address means it did not come.
    const QString baseUrl = process.baseUrl();
    if (baseUrl.isEmpty())
        return nullptr;
    auto instance = std::make_unique<SessionInstance>(baseUrl, clock);
    runCoro(instance->client->startSignup(email));
    // Searches from the newest line back and waits up to 10 seconds, since the console line may
    // arrive after the HTTP answer.
    const QString code = process.valueAfter(QStringLiteral("sign-up code for"), email);
    if (code.isEmpty())
        return nullptr;
    // Registered before signUp uses the code, so that nothing logged during that call can show it.
    addSecret(code);
    runCoro(instance->session->signUp(email, code, password));
    return instance;
}

// Ids of the rows made, for later queries, and the number of evidence items patched; zero means
// the extraction gave none for this student.
struct DevServiceObservation {
    QString classId;
    QString studentId;
    QString recordId;
    qsizetype reviewedEvidence = 0;
};

// Class "2반" of 2025 with 김하늘 (number 3) and a typed observation of her at
// `when`, synced, extracted by the service and every evidence item it gave
// reviewed by the teacher.
inline DevServiceObservation addReviewedObservation(SessionInstance &instance, const QDateTime &when, const QString &body)
{
    // The session must be signed in already, as its repositories are dereferenced here.
    RepositorySet &repositories = *instance.session->repositories();
    // Stores one row under a new uuid and returns its id. The rows go in the order class, student,
    // record, link, because each later one names ids from those before it.
    const auto put = [&repositories](const QString &table, MirrorPayload payload) {
        return runCoro(repositories.put(table, std::move(payload), repositories.newUuid(), false));
    };
    const auto sync = [&instance] { runCoro(instance.session->scope()->syncEngine().syncForRemoteSignal()); };
    DevServiceObservation made;
    made.classId = put(QStringLiteral("classes"), {{QStringLiteral("academic_year"), 2025},
                                                   {QStringLiteral("grade"), 2},
                                                   {QStringLiteral("name"), QStringLiteral("2반")}});
    made.studentId = put(QStringLiteral("students"), {{QStringLiteral("class_id"), made.classId},
                                                      {QStringLiteral("name"), QStringLiteral("김하늘")},
                                                      {QStringLiteral("number"), 3}});
    made.recordId = put(QStringLiteral("records"), {{QStringLiteral("kind"), QStringLiteral("observation")},
                                                    {QStringLiteral("capture_source"), QStringLiteral("typed")},
                                                    {QStringLiteral("occurred_at"), when},
                                                    {QStringLiteral("academic_year"), 2025},
                                                    {QStringLiteral("body"), body},
                                                    {QStringLiteral("primary_student_id"), made.studentId},
                                                    {QStringLiteral("review_state"), QStringLiteral("draft")},
                                                    {QStringLiteral("ai_fields"), Json::object()},
                                                    {QStringLiteral("sensitive"), false},
                                                    {QStringLiteral("risk_flag"), false}});
    put(QStringLiteral("record_students"), {{QStringLiteral("record_id"), made.recordId},
                                            {QStringLiteral("student_id"), made.studentId},
                                            {QStringLiteral("role"), QStringLiteral("primary")},
                                            {QStringLiteral("link_source"), QStringLiteral("teacher")}});
    // The service can only extract a record it has, so the local rows are pushed before the
    // request.
    sync();
    runCoro(instance.client->requestRecordExtraction(made.recordId));
    // Brings the extracted evidence into the local database, where the query below looks for it.
    sync();
    const QList<SqlRow> items = runCoro(instance.session->scope()->database().selectRows(
        QStringLiteral("SELECT id, version FROM evidence_items WHERE student_id = ?"), {made.studentId}));
    for (const SqlRow &item : items) {
        ApiClient::EvidencePatch review;
        review.reviewState = QStringLiteral("reviewed");
        // Sends the version read from the synced row, so the patch names the state of the item it
        // was based on.
        runCoro(instance.client->patchEvidence(item.text(QStringLiteral("id")),
                                               item.value(QStringLiteral("version")).toLongLong(), review));
    }
    // Reached only when every patch went through, since a refused one throws. The patches went
    // straight to the service and no sync follows here, so a caller that needs the new review
    // states locally syncs first.
    made.reviewedEvidence = items.size();
    return made;
}

} // namespace norvash::test
