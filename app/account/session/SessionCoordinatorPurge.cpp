// The expired-trash purge of the current account.
#include "account/session/SessionCoordinator.h"

#include "account/repositories/ExpiredMirrorPurge.h"
#include "core/Clock.h"
#include "data/AppDatabase.h"

#include <algorithm>
#include <limits>

namespace norvash {

namespace {

const QString kPurgeSwitch = QStringLiteral("automatic_trash_purge_enabled");
const QString kTrashRetentionKey = QStringLiteral("trash_retention_days");
constexpr qint64 kSecondsPerDay = 24 * 60 * 60;

} // namespace

QCoro::Task<int> SessionCoordinator::purgeExpiredLocalPayloads()
{
    std::shared_ptr<AppDatabase> database = m_scope ? m_scope->sharedDatabase() : nullptr;
    if (!database)
        co_return 0;
    auto reading = database->readState(kPurgeSwitch);
    const std::optional<QString> enabled = co_await reading;
    // Only this exact text: the service's switch, never written here.
    if (enabled != QStringLiteral("true"))
        co_return 0;
    std::optional<qint64> retentionDays;
    if (m_scope && m_scope->appConfig())
        retentionDays = m_scope->appConfig()->wholeDays(kTrashRetentionKey);
    if (!retentionDays)
        co_return 0;

    // Whole seconds, as deleted_at is stored.
    const qint64 now = m_clock.nowMs() / 1000;
    // A retention beyond any stored time cannot overflow the cut-off.
    const qint64 days = std::min(*retentionDays, std::numeric_limits<qint64>::max() / kSecondsPerDay / 2);
    const qint64 cutoff = now - days * kSecondsPerDay;
    auto purge = purgeExpiredMirrorRows(*database, cutoff);
    co_return co_await purge;
}

} // namespace norvash
