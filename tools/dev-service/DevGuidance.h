#pragma once

#include "DevRoutes.h"
#include "DevSyncState.h"
#include "fakeservice/FakeService.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

namespace norvash::fake {

// The guidance items of every account, raised by fixed rules from its synced
// rows whenever the open items are asked for, and kept in memory:
// - a concern item ("concern_pattern", hand-off available) for a student with
//   three or more concern evidence items within 30 days of the newest one;
//   its facts (first and last dates, counts, scenes and effects by their
//   catalogue labels, the evidence ids) follow the evidence while it is open;
// - an abuse-risk item ("abuse_risk") for a record whose body holds a word of
//   a fixed list, with supportive examples and next actions.
// A closed item is never raised again.
// - GET "/guidance": the items of "status" (open by default), of "student_id" when given.
// - PATCH "/guidance/{id}/close": {"reason", "detail"}; 422 for a reason outside
//   the close reasons, or a blank detail where one is required; 409 when closed.
// - POST "/guidance/{id}/handoff": the item's hand-off summary, a draft made
//   from the facts the first time (the period, one event per evidence item
//   with its "evidence_no", empty lists); 409 for an item without hand-off.
// - PATCH "/guidance/{id}/handoff": {"content" (object), "emotional_behavior_screening"
//   (bool or null), "status" ("draft" or "approved")}; approving sets
//   "approved_at" and "can_export", a draft clears them; 404 before a POST.
class DevGuidance final {
public:
    using Now = std::function<QDateTime()>;

    DevGuidance(FakeService &service, DevSyncState &sync, DevAuthenticate authenticate, Now now);

    // The catalogue's "concern"."guidance_policy" entries.
    static Json closeReasons();
    static Json settingLabels();
    static Json impactLabels();

private:
    struct Item {
        Json guidance;
        std::optional<Json> handoff;
    };
    struct Account {
        QStringList order;
        QHash<QString, Item> items;
        // What each item was raised for ("concern:<student>", "abuse:<record>").
        QHash<QString, QString> idByCause;
    };

    void raise(const QString &userId);
    void raiseConcerns(const QString &userId, Account &account);
    void raiseAbuseRisks(const QString &userId, Account &account);
    Item &itemFor(Account &account, const QString &cause, Json guidance);
    FakeResponse list(const QString &userId, const FakeRequest &request);
    FakeResponse close(const QString &userId, const QString &id, const FakeRequest &request);
    FakeResponse createHandoff(const QString &userId, const QString &id);
    FakeResponse patchHandoff(const QString &userId, const QString &id, const FakeRequest &request);
    Item *find(const QString &userId, const QString &id);
    QString stamp() const;

    DevSyncState &m_sync;
    DevAuthenticate m_authenticate;
    Now m_now;
    QHash<QString, Account> m_accounts;
    int m_next = 0;
};

} // namespace norvash::fake
