/*
 * Holds the decisions and wording behind the settings dialogs as free functions without widgets or
 * stored state. Configuration readers turn an optional AppConfig into plain numbers and answer
 * nullopt when no usable value is found, and text builders turn such values into the Korean
 * sentences shown. The account deletion dialog's wording is a chain: accountDeletionGraceDays
 * feeds accountDeletionPeriodText, whose result fits the period argument of accountDeletionNotice.
 */
#include "desktop/settings/dialogs/SettingsDialogs.h"

#include "api/ApiException.h"
#include "api/ErrorMessages.h"
#include "domain/ReminderLead.h"

#include <algorithm>
#include <limits>

#ifndef NORVASH_SUPPORT_EMAIL
// A build may define this beforehand. The value must be a quoted string literal, because
// settingsSupportEmail hands it to QStringLiteral.
#define NORVASH_SUPPORT_EMAIL "support@norvash.kr"
#endif

namespace norvash {

QList<int> reminderLeadChoices(std::optional<int> workingLead, int defaultLead)
{
    QList<int> choices{5, 10, 15, 30};
    // A working lead outside the presets gets its own entry. With 20 and a default of 10 the list
    // becomes 5, 10, 15, 30, 20, then loses 10 and sorts to 5, 15, 20, 30.
    if (workingLead && !choices.contains(*workingLead))
        choices.append(*workingLead);
    // Runs after the append, so a working lead equal to the default is dropped too.
    choices.removeAll(defaultLead);
    std::sort(choices.begin(), choices.end());
    return choices;
}

int desktopDefaultReminderLead(const std::optional<AppConfig> &config)
{
    return resolveDesktopReminderLead(config ? config->value(QStringLiteral("reminder.lead_minutes_default")) : Json());
}

std::optional<int> trashRetentionDays(const std::optional<AppConfig> &config)
{
    if (!config)
        return std::nullopt;
    const std::optional<qint64> days = config->wholeDays(QStringLiteral("trash_retention_days"));
    // The bound is checked on the 64-bit value, before the cast below could cut it down to int.
    if (!days || *days > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(*days);
}

std::optional<int> accountDeletionGraceDays(const std::optional<AppConfig> &config)
{
    if (!config)
        return std::nullopt;
    // The order is the priority: with values under the first and third key, the first is used.
    static const QStringList keys{QStringLiteral("account.purge_grace_days"), QStringLiteral("account_deletion_grace_days"),
                                  QStringLiteral("account.delete_grace_days"),
                                  QStringLiteral("account.delete_grace_period_days")};
    for (const QString &key : keys) {
        if (config->value(key).is_null())
            continue;
        // The first key with a value decides, even when it cannot be read.
        const std::optional<qint64> days = config->wholeDays(key);
        if (!days || *days > std::numeric_limits<int>::max())
            return std::nullopt;
        return static_cast<int>(*days);
    }
    return std::nullopt;
}

QString accountDeletionPeriodText(std::optional<int> days)
{
    return days ? QString::number(*days) + QStringLiteral("일") : QStringLiteral("서버가 안내한 기간");
}

QString accountDeletionNotice(const QString &period)
{
    return QStringLiteral("계정을 지우면 바로 로그아웃되고, ") + period
        + QStringLiteral(" 뒤 학생 명부·기록·녹음·첨부·AI 결과가 영구 삭제돼요. ") + period
        + QStringLiteral(" 안에는 고객센터로 복구를 요청할 수 있어요. 이 기기에 저장된 노르바시 데이터도 지워요.");
}

QString retentionPolicyText(const Json &value)
{
    if (value.is_null())
        return QStringLiteral("서버 정책을 불러오지 못했어요. 연결 후 다시 확인해 주세요.");
    // Any value that is not a string, or a string not known here, falls through to the last text.
    if (value.is_string()) {
        const std::string text = value.get<std::string>();
        if (text == "next_feb_end")
            return QStringLiteral("학년도가 끝난 다음 해 2월 말에 녹음 원본을 지워요.");
        if (text == "disabled")
            return QStringLiteral("녹음 원본을 자동으로 지우지 않아요. 직접 지울 때까지 보관해요.");
    }
    return QStringLiteral("자동 삭제 시점을 확인하지 못했어요. 연결 후 다시 확인해 주세요.");
}

QString dataArchiveFileName(QDate today)
{
    // An invalid date formats as an empty string, leaving nothing between the last underscore and
    // ".zip".
    return QStringLiteral("노르바시") + QStringLiteral("_데이터_") + today.toString(QStringLiteral("yyyyMMdd"))
        + QStringLiteral(".zip");
}

QString accountDeletionErrorMessage(std::exception_ptr error)
{
    // Rethrowing lets the catch clauses pick the message by type. The pointer must hold an
    // exception, since rethrow_exception is undefined for a null one.
    try {
        std::rethrow_exception(error);
    } catch (const ApiException &api) {
        // A missing code becomes an empty string, and lowering the case lets "INVALID_CREDENTIALS"
        // match as well.
        const QString code = api.code().value_or(QString()).toLower();
        if (api.statusCode() == 401 || code == u"invalid_credentials" || code == u"password_incorrect")
            return QStringLiteral("비밀번호가 맞지 않아요. 다시 확인해 주세요.");
        return friendlyErrorMessage(error, QStringLiteral("계정을 지우지 못했어요."));
    } catch (const ApiNetworkException &network) {
        if (network.isTimeout())
            return QStringLiteral("서버 응답이 늦어요. 잠시 후 다시 해 주세요.");
        return QStringLiteral("서버에 연결할 수 없어요. 인터넷 연결을 확인해 주세요.");
    } catch (...) {
        return QStringLiteral("계정을 지우지 못했어요. 다시 시도해 주세요.");
    }
}

QString settingsSupportEmail()
{
    return QStringLiteral(NORVASH_SUPPORT_EMAIL);
}

} // namespace norvash
