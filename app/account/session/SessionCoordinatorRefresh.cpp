// Refreshes of the installed scope's server configuration, and the
// confirmation of a server-made counselling draft.
#include "account/session/SessionCoordinator.h"

#include "account/repositories/LocalMirrorRow.h"
#include "account/repositories/MirrorTableNames.h"
#include "account/repositories/RepositorySet.h"
#include "account/session/SttEngineController.h"
#include "account/sync/SyncEngine.h"
#include "api/ApiClient.h"
#include "core/Clock.h"
#include "core/Errors.h"
#include "core/Json.h"
#include "data/AppDatabase.h"

#include <QPointer>

namespace norvash {

namespace {

// Refreshes the server configuration of the installed scope by replacing m_scope with an edited
// copy. The three refreshes share a pattern: take a copy of the scope, wait for the service, then
// install and cache the answer only if the coordinator still lives and the same scope is still
// signed in. They differ in whether they install before or after the cache write, and in whether a
// failure reaches the caller. Confirming a draft is separate work on the local session row, with a
// sync before the confirmation and another after it.
const QString kConfigKey = QStringLiteral("bootstrap.config");
const QString kCatalogKey = QStringLiteral("m2.catalog_config");
using mirror_names::kSessions;
const QString kStatus = QStringLiteral("status");
const QString kFinalText = QStringLiteral("final_text");
const QString kConfirmed = QStringLiteral("confirmed");
const QString kDraftReady = QStringLiteral("draft_ready");

const QString kStorageUnavailable = QStringLiteral("Session storage is unavailable.");
const QString kSyncDraftFirst = QStringLiteral("초안을 동기화한 뒤 다시 저장해 주세요.");
const QString kDraftUnverified = QStringLiteral("서버 초안을 확인하지 못했어요. 다시 시도해 주세요.");

} // namespace

// Compares the serialized JSON, so a difference in whatever toJson writes counts as a change. A
// missing current catalogue counts as different, which makes a first fetch notify.
bool SessionCoordinator::_sameCatalog(const std::optional<CatalogConfig> &current, const CatalogConfig &next)
{
    if (!current)
        return false;
    return json::dumpString(current->toJson()) == json::dumpString(next.toJson());
}

bool SessionCoordinator::_signedInWithDatabase() const
{
    return m_scope && m_scope->sharedDatabase() && m_status == SessionStatus::signedIn;
}

// Asked after a wait, when the scope may have been closed or replaced. It reads members, so
// callers test their QPointer first.
bool SessionCoordinator::_scopeUnchanged(const AccountScope &taken) const
{
    return !m_disposed && m_scope && m_scope->sameValueAs(taken);
}

// Without a signed-in scope this only fetches, and nothing is installed or cached. With one, a
// failed refresh is logged and answered with the catalogue held when the call began.
QCoro::Task<std::optional<CatalogConfig>> SessionCoordinator::refreshCatalogConfig()
{
    // A refresh may outlive the coordinator (the program ends while it waits
    // for the service or the database): it then ends without touching it.
    QPointer<SessionCoordinator> self(this);
    if (!_signedInWithDatabase()) {
        std::optional<CatalogConfig> fetched;
        try {
            auto fetching = m_client.fetchCatalogConfig();
            fetched = co_await fetching;
        } catch (...) {
            // The scope is looked up afresh here, because it may have been opened or closed while
            // the fetch was waiting.
            if (self && m_scope)
                fetched = m_scope->catalogConfig();
            else
                fetched.reset();
        }
        co_return fetched;
    }

    // A copy, because m_scope may be replaced during the fetch. It serves both as the value to
    // compare with afterwards and as the base of the new scope.
    const AccountScope taken = *m_scope;
    std::optional<CatalogConfig> result;
    try {
        auto fetching = m_client.fetchCatalogConfig();
        CatalogConfig fetched = co_await fetching;
        if (!self)
            co_return fetched;
        if (!_scopeUnchanged(taken) || m_status != SessionStatus::signedIn) {
            // Another refresh or a sign-out came first: what it installed stays.
            result = std::move(fetched);
        } else {
            const bool changed = !_sameCatalog(taken.catalogConfig(), fetched);
            // Installed before the cache write, so readers see the new catalogue while the write
            // is still pending. refreshSttEngine does it the other way round.
            m_scope = taken.copyWith({.catalogConfig = fetched});
            auto writing = taken.database().writeCache(kCatalogKey, fetched.toJson());
            co_await writing;
            if (self && changed)
                _notify();
            result = std::move(fetched);
        }
    } catch (...) {
        if (self)
            qCWarning(lcSession).noquote() << QStringLiteral("Catalog config refresh failed: ")
                                                  + describeException(std::current_exception());
        result = taken.catalogConfig();
    }
    co_return result;
}

// Unlike the catalogue refreshes, this lets an exception from the fetch or the cache write reach
// the caller. The fetched config is returned even when it is not installed, and an installed one
// notifies without a comparison of old and new.
QCoro::Task<AppConfig> SessionCoordinator::refreshAppConfig()
{
    std::optional<AccountScope> taken;
    if (m_scope && m_scope->sharedDatabase())
        taken = m_scope;

    QPointer<SessionCoordinator> self(this);
    auto fetching = m_client.fetchConfig();
    AppConfig fetched = co_await fetching;
    if (self && taken && _scopeUnchanged(*taken) && m_status == SessionStatus::signedIn) {
        m_scope = taken->copyWith({.appConfig = fetched});
        auto writing = taken->database().writeCache(kConfigKey, fetched.toJson());
        co_await writing;
        if (self)
            _notify();
    }
    co_return fetched;
}

// Caches the catalogue, installs it and then hands its engine to m_sttEngine. The recording
// pipeline reaches this through the refreshEngine hook set in _openScope, and a failed fetch,
// write or update ends in the log.
QCoro::Task<> SessionCoordinator::refreshSttEngine()
{
    if (!_signedInWithDatabase())
        co_return;
    const AccountScope taken = *m_scope;
    QPointer<SessionCoordinator> self(this);
    try {
        auto fetching = m_client.fetchCatalogConfig();
        const CatalogConfig fetched = co_await fetching;
        if (!self || !_scopeUnchanged(taken) || m_status != SessionStatus::signedIn)
            co_return;
        auto writing = taken.database().writeCache(kCatalogKey, fetched.toJson());
        co_await writing;
        // A scope replaced or closed during the write keeps what it has: a
        // closed scope must not come back.
        if (!self || !_scopeUnchanged(taken) || m_status != SessionStatus::signedIn)
            co_return;
        const bool changed = !_sameCatalog(taken.catalogConfig(), fetched);
        m_scope = taken.copyWith({.catalogConfig = fetched});
        // When the catalogue carries no engine, update is not called and the controller keeps what
        // it has.
        if (fetched.sttEngineGiven) {
            auto updating = m_sttEngine.update(fetched.sttEngine);
            co_await updating;
        }
        if (self && changed)
            _notify();
    } catch (...) {
        if (self)
            qCWarning(lcSession).noquote() << QStringLiteral("STT engine refresh failed: ")
                                                  + describeException(std::current_exception());
    }
}

// The engine is taken by reference across two waits, so the caller must keep it alive, as
// confirmDraft does with its resources pointer.
QCoro::Task<> SessionCoordinator::_waitForSync(SyncEngine &engine)
{
    auto syncing = engine.syncNow();
    co_await syncing;
    auto settling = engine.idle();
    co_await settling;
}

// A row already confirmed goes straight to the text comparison. Any other row must be clean, is
// synced and read again: draft_ready is confirmed with the given text, confirmed falls through to
// the comparison, and another status throws.
QCoro::Task<> SessionCoordinator::confirmDraft(QString sessionId, QString finalText, std::optional<QString> formatKey)
{
    if (!m_scope || !m_scope->resources()->repositories || !m_scope->resources()->syncEngine)
        throw StateException(kStorageUnavailable);
    // The scope's parts stay alive for this operation even when it closes.
    const std::shared_ptr<AccountScopeResources> resources = m_scope->resources();
    RepositorySet &repositories = *resources->repositories;
    SyncEngine &engine = *resources->syncEngine;

    auto reading = repositories.get(kSessions, sessionId);
    std::optional<LocalMirrorRow> row = co_await reading;
    // A conflict refuses confirmed rows too, whereas isDirty is tested only for unconfirmed ones.
    // A confirmed row with unsent edits can therefore still take a new final text.
    if (!row || row->hasConflict)
        throw StateException(kSyncDraftFirst);

    if (row->payload.value(kStatus).text() != kConfirmed) {
        if (row->isDirty())
            throw StateException(kSyncDraftFirst);
        auto syncing = engine.syncNow();
        co_await syncing;
        auto rereading = repositories.get(kSessions, sessionId);
        row = co_await rereading;
        // The row is read anew because the sync may have changed or removed it. If it is dirty at
        // this point, it holds local changes the server has not taken, so its status cannot be
        // relied on.
        if (!row || row->isDirty() || row->hasConflict)
            throw StateException(kDraftUnverified);
        // A missing status becomes an empty text, which equals neither constant and so ends in the
        // exception below.
        const QString status = row->payload.value(kStatus).text().value_or(QString());
        if (status != kConfirmed) {
            if (status != kDraftReady)
                throw StateException(kDraftUnverified);
            auto confirming = repositories.confirmSession(sessionId, m_clock.now().toUTC(), finalText, formatKey);
            co_await confirming;
            auto waiting = _waitForSync(engine);
            co_await waiting;
            co_return;
        }
    }

    // Already confirmed: only a changed final text is written.
    if (row->payload.value(kFinalText) != MirrorValue(finalText)) {
        MirrorPayload edit;
        edit.set(kFinalText, finalText);
        auto writing = repositories.put(kSessions, std::move(edit), sessionId);
        co_await writing;
    }
    // Runs even when the text already matched and nothing was written, so the caller still returns
    // after a sync.
    auto waiting = _waitForSync(engine);
    co_await waiting;
}

} // namespace norvash
