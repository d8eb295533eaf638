/*
 * Builds account scopes and derives refreshed ones. copyWith starts from a full copy, so the token
 * and the shared resources stay the same, and swaps in only the values that were given.
 */
#include "account/session/AccountScope.h"

#include "account/outbox/AssetOutboxService.h"
#include "account/outbox/RecordingPipelineCoordinator.h"
#include "account/repositories/M4Repository.h"
#include "account/repositories/RepositorySet.h"
#include "account/sync/SyncEngine.h"
#include "data/AppDatabase.h"

namespace norvash {

AccountScopeResources::~AccountScopeResources() = default;

AccountScope::AccountScope(AccountScopeTokenPtr token, std::shared_ptr<AccountScopeResources> resources,
                           std::optional<AppConfig> appConfig, std::optional<CatalogConfig> catalogConfig,
                           QList<AiFormat> formats, std::optional<MeProfile> profile)
    : m_token(std::move(token))
    , m_resources(std::move(resources))
    , m_appConfig(std::move(appConfig))
    , m_catalogConfig(std::move(catalogConfig))
    , m_formats(std::move(formats))
    , m_profile(std::move(profile))
{
}

AccountScope AccountScope::copyWith(Changes changes) const
{
    AccountScope copy = *this;
    // Renewed even when no change is given, so sameValueAs tells the copy from its source while
    // sameTokenAs still matches.
    copy.m_value = std::make_shared<const AccountScopeToken>();
    // An empty optional means keep, so a value once set can be replaced but not cleared this way.
    if (changes.appConfig)
        copy.m_appConfig = std::move(changes.appConfig);
    if (changes.catalogConfig)
        copy.m_catalogConfig = std::move(changes.catalogConfig);
    if (changes.profile)
        copy.m_profile = std::move(changes.profile);
    return copy;
}

} // namespace norvash
