#pragma once
// Records of any kind written straight into an account's mirror for the
// record screens' tests: the record with its linked students and its seals.

#include "account/repositories/RepositorySet.h"
#include "data/AppDatabase.h"
#include "support/CoroTest.h"

#include <QDateTime>
#include <QStringList>

#include <optional>

namespace norvash::test {

// A reviewed, typed record of the kind with the body, occurred at `at` in
// academic year 2025, the students linked in order (the first as primary);
// `extra` replaces columns. Written without a sync mark; gives its id.
inline QString putStoredRecord(RepositorySet &repositories, const QString &kind, std::optional<QString> body,
                               const QStringList &studentIds, const QDateTime &at, const MirrorPayload &extra = {})
{
    MirrorPayload payload{{QStringLiteral("kind"), kind},
                          {QStringLiteral("capture_source"), QStringLiteral("typed")},
                          {QStringLiteral("occurred_at"), at},
                          {QStringLiteral("academic_year"), 2025},
                          {QStringLiteral("body"), body},
                          {QStringLiteral("primary_student_id"),
                           studentIds.isEmpty() ? std::optional<QString>() : studentIds.first()},
                          {QStringLiteral("review_state"), QStringLiteral("reviewed")},
                          {QStringLiteral("ai_fields"), Json::object()},
                          {QStringLiteral("sensitive"), false},
                          {QStringLiteral("risk_flag"), false}};
    for (const QString &key : extra.keys())
        payload.set(key, extra.value(key));
    const QString id = runCoro(repositories.put(QStringLiteral("records"), std::move(payload), repositories.newUuid(), false));
    for (qsizetype i = 0; i < studentIds.size(); ++i)
        runCoro(repositories.put(QStringLiteral("record_students"),
                                 {{QStringLiteral("record_id"), id},
                                  {QStringLiteral("student_id"), studentIds.at(i)},
                                  {QStringLiteral("role"), i == 0 ? QStringLiteral("primary") : QStringLiteral("mentioned")},
                                  {QStringLiteral("link_source"), QStringLiteral("teacher")}},
                                 repositories.newUuid(), false));
    return id;
}

// The record's seal of that kind ("original" or "wrapup"), id "<record>-<kind>".
inline void putStoredRecordSeal(AppDatabase &database, const QString &recordId, const QString &kind,
                                const QString &sha256, const QDateTime &sealedAt)
{
    runCoro(database.runStatement(QStringLiteral("INSERT INTO record_seals (id, record_id, kind, sha256, canonical_version, "
                                                 "sealed_at) VALUES (?, ?, ?, ?, 1, ?)"),
                                  QVariantList{QString(recordId + u'-' + kind), recordId, kind, sha256,
                                               sealedAt.toSecsSinceEpoch()}));
}

} // namespace norvash::test
