#pragma once

#include "api/AiFormat.h"
#include "api/AppConfig.h"
#include "api/AuthModels.h"
#include "api/CatalogConfig.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace norvash {

class AppDatabase;
class AssetOutboxService;
class M4Repository;
class RecordingPipelineCoordinator;
class RepositorySet;
class SyncEngine;

// Identity of one opened scope. Copies of a scope carry the same token; two
// tokens are equal only when they are the same object.
struct AccountScopeToken {};
using AccountScopeTokenPtr = std::shared_ptr<const AccountScopeToken>;

// What one opening makes. The scope and all its copies share it, and the
// teardown releases it once. Members are destroyed bottom-up, so each part
// goes before the parts it refers to.
struct AccountScopeResources {
    QString userId;
    std::shared_ptr<AppDatabase> database;
    std::shared_ptr<RepositorySet> repositories;
    std::shared_ptr<SyncEngine> syncEngine;
    std::shared_ptr<RecordingPipelineCoordinator> pipeline;
    std::shared_ptr<AssetOutboxService> outbox;
    std::shared_ptr<M4Repository> imports;

    ~AccountScopeResources();
};

// Everything that belongs to one signed-in account. Immutable: refreshed
// configuration or profile give a copy that shares the resources and token.
class AccountScope {
public:
    AccountScope(AccountScopeTokenPtr token, std::shared_ptr<AccountScopeResources> resources,
                 std::optional<AppConfig> appConfig, std::optional<CatalogConfig> catalogConfig,
                 QList<AiFormat> formats, std::optional<MeProfile> profile);

    const AccountScopeTokenPtr &token() const { return m_token; }
    const std::shared_ptr<AccountScopeResources> &resources() const { return m_resources; }
    const QString &userId() const { return m_resources->userId; }
    AppDatabase &database() const { return *m_resources->database; }
    const std::shared_ptr<AppDatabase> &sharedDatabase() const { return m_resources->database; }
    RepositorySet &repositories() const { return *m_resources->repositories; }
    SyncEngine &syncEngine() const { return *m_resources->syncEngine; }
    RecordingPipelineCoordinator &recordingPipeline() const { return *m_resources->pipeline; }
    AssetOutboxService &uploadOutbox() const { return *m_resources->outbox; }
    M4Repository &importRepository() const { return *m_resources->imports; }
    const std::optional<AppConfig> &appConfig() const { return m_appConfig; }
    const std::optional<CatalogConfig> &catalogConfig() const { return m_catalogConfig; }
    const QList<AiFormat> &formats() const { return m_formats; }
    const std::optional<MeProfile> &profile() const { return m_profile; }

    bool sameTokenAs(const AccountScopeTokenPtr &token) const { return m_token == token; }
    // Whether `other` is this very value (or a plain copy of it), not a copy
    // made by copyWith: a refresh that replaced the scope meanwhile counts as
    // a change.
    bool sameValueAs(const AccountScope &other) const { return m_value == other.m_value; }

    // A copy in which the given values replace this scope's; all else,
    // the token included, is carried over.
    struct Changes {
        std::optional<AppConfig> appConfig;
        std::optional<CatalogConfig> catalogConfig;
        std::optional<MeProfile> profile;
    };
    AccountScope copyWith(Changes changes) const;

private:
    AccountScopeTokenPtr m_token;
    // Identity of this value: renewed by every copyWith.
    std::shared_ptr<const AccountScopeToken> m_value = std::make_shared<const AccountScopeToken>();
    std::shared_ptr<AccountScopeResources> m_resources;
    std::optional<AppConfig> m_appConfig;
    std::optional<CatalogConfig> m_catalogConfig;
    QList<AiFormat> m_formats;
    std::optional<MeProfile> m_profile;
};

} // namespace norvash
