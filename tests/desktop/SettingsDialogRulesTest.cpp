/*
 * Checks the plain rules behind the settings dialogs by calling their functions directly, with no
 * window or session. Input goes in as an optional configuration, a raw JSON value, a date or an
 * exception, and the result is compared with the exact choice list, number or Korean text a user
 * would see. Most checks run over tables of cases, and several print the failing input, so a new
 * rule usually means one more row. The expected sentences are literals here, so a change of
 * wording in the dialogs has to be repeated in this code.
 */
#include "desktop/settings/dialogs/SettingsDialogs.h"

#include "api/ApiException.h"
#include "core/Errors.h"

#include <gtest/gtest.h>

using namespace norvash;

namespace {

// Wraps the values under "config", the shape handed to AppConfig::fromJson, so a case lists just
// the keys it is about.
AppConfig configOf(const Json &values)
{
    return AppConfig::fromJson(Json{{"config", values}});
}

} // namespace

TEST(SettingsDialogRules, LeadChoicesDropTheDefaultAndAddTheWorkingLead)
{
    struct Case {
        std::optional<int> working;
        int defaultLead;
        QList<int> expected;
    };
    // With nothing to add or drop the choices are 5, 10, 15 and 30. For working lead 20 and
    // default 10, the 10 goes and 20 is inserted in order: 5, 15, 20, 30. A working lead of 15 is
    // already there and is not repeated. A default of 0 matches no choice, so nothing is dropped
    // and 45 joins at the end.
    const Case cases[] = {
        {20, 10, {5, 15, 20, 30}},
        {std::nullopt, 30, {5, 10, 15}},
        {std::nullopt, 10, {5, 15, 30}},
        {15, 10, {5, 15, 30}},
        {45, 0, {5, 10, 15, 30, 45}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(reminderLeadChoices(c.working, c.defaultLead), c.expected) << c.defaultLead;
}

TEST(SettingsDialogRules, ConfigurationReadersTakeNumbersAndTextsOfWholeNumbers)
{
    EXPECT_EQ(desktopDefaultReminderLead(std::nullopt), 10);
    EXPECT_EQ(desktopDefaultReminderLead(configOf({{"reminder.lead_minutes_default", 30}})), 30);
    EXPECT_EQ(desktopDefaultReminderLead(configOf({{"reminder.lead_minutes_default", "20"}})), 20);
    // A negative lead counts as unusable and gives the same 10 minutes as a missing configuration.
    EXPECT_EQ(desktopDefaultReminderLead(configOf({{"reminder.lead_minutes_default", -5}})), 10);

    EXPECT_EQ(trashRetentionDays(std::nullopt), std::nullopt);
    EXPECT_EQ(trashRetentionDays(configOf({{"trash_retention_days", 14}})), 14);
    EXPECT_EQ(trashRetentionDays(configOf({{"trash_retention_days", "14"}})), 14);
    EXPECT_EQ(trashRetentionDays(configOf({{"trash_retention_days", "two weeks"}})), std::nullopt);

    struct Grace {
        Json config;
        std::optional<int> days;
    };
    // The rows also fix the order of the keys: with 7 and 9 stored under two of them, 7 wins. A
    // fraction is cut, not rounded, so 14.9 gives 14. A null value counts as absent and lets the
    // next key answer.
    const Grace graces[] = {
        {Json::object(), std::nullopt},
        {{{"account.purge_grace_days", "14"}}, 14},
        {{{"account.purge_grace_days", 14.9}}, 14},
        {{{"account_deletion_grace_days", 30}}, 30},
        {{{"account.delete_grace_days", 7}, {"account.delete_grace_period_days", 9}}, 7},
        {{{"account.delete_grace_period_days", 9}}, 9},
        // The first key with a value decides, even when it cannot be read.
        {{{"account.purge_grace_days", "soon"}, {"account_deletion_grace_days", 30}}, std::nullopt},
        {{{"account.purge_grace_days", nullptr}, {"account_deletion_grace_days", 30}}, 30},
    };
    for (const Grace &g : graces)
        EXPECT_EQ(accountDeletionGraceDays(configOf(g.config)), g.days) << g.config.dump();
    EXPECT_EQ(accountDeletionGraceDays(std::nullopt), std::nullopt);
}

TEST(SettingsDialogRules, TextsOfThePeriodTheRetentionAndTheArchive)
{
    EXPECT_EQ(accountDeletionPeriodText(30), QStringLiteral("30일"));
    EXPECT_EQ(accountDeletionPeriodText(std::nullopt), QStringLiteral("서버가 안내한 기간"));
    EXPECT_TRUE(accountDeletionNotice(QStringLiteral("30일")).startsWith(QStringLiteral("계정을 지우면 바로 로그아웃되고, 30일 뒤 ")));
    // The period is put into the notice in two places, so both must take the text passed in.
    EXPECT_EQ(accountDeletionNotice(QStringLiteral("서버가 안내한 기간")).count(QStringLiteral("서버가 안내한 기간")), 2);

    // Null means the policy never arrived and asks the user to reconnect. An unknown name or a
    // value of another type, such as 3, did arrive but cannot be interpreted, and gets its own
    // sentence.
    const std::pair<Json, QString> policies[] = {
        {"next_feb_end", QStringLiteral("학년도가 끝난 다음 해 2월 말에 녹음 원본을 지워요.")},
        {"disabled", QStringLiteral("녹음 원본을 자동으로 지우지 않아요. 직접 지울 때까지 보관해요.")},
        {nullptr, QStringLiteral("서버 정책을 불러오지 못했어요. 연결 후 다시 확인해 주세요.")},
        {"x", QStringLiteral("자동 삭제 시점을 확인하지 못했어요. 연결 후 다시 확인해 주세요.")},
        {3, QStringLiteral("자동 삭제 시점을 확인하지 못했어요. 연결 후 다시 확인해 주세요.")},
    };
    for (const auto &[value, text] : policies)
        EXPECT_EQ(retentionPolicyText(value), text) << value.dump();

    EXPECT_EQ(dataArchiveFileName(QDate(2026, 7, 13)), QStringLiteral("노르바시_데이터_20260713.zip"));
    EXPECT_EQ(settingsSupportEmail(), QStringLiteral(NORVASH_SUPPORT_EMAIL_FOR_TESTS));
}

TEST(SettingsDialogRules, DeletionFailuresAreWordedByTheirKind)
{
    const QString wrong = QStringLiteral("비밀번호가 맞지 않아요. 다시 확인해 주세요.");
    const auto api = [](int status, std::optional<QString> code) {
        return std::make_exception_ptr(ApiException(QStringLiteral("거절"), status, std::move(code)));
    };
    const auto network = [](std::exception_ptr cause) {
        return std::make_exception_ptr(ApiNetworkException(QStringLiteral("POST"), QStringLiteral("/me/delete"),
                                                           std::move(cause), QStringLiteral("req-1")));
    };
    // A 401 means a wrong password even without a code. For 400 and 403 the code decides, and it
    // is matched in lower and upper case. Network errors are worded by the cause they wrap, so a
    // timeout and a refused connection differ. The internal English text of the state error must
    // not reach the user.
    const std::pair<std::exception_ptr, QString> cases[] = {
        {api(401, std::nullopt), wrong},
        {api(400, QStringLiteral("password_incorrect")), wrong},
        {api(403, QStringLiteral("INVALID_CREDENTIALS")), wrong},
        {network(std::make_exception_ptr(TimeoutException(QStringLiteral("timed out")))),
         QStringLiteral("서버 응답이 늦어요. 잠시 후 다시 해 주세요.")},
        {network(std::make_exception_ptr(HttpTransportException(QNetworkReply::ConnectionRefusedError,
                                                                QStringLiteral("refused")))),
         QStringLiteral("서버에 연결할 수 없어요. 인터넷 연결을 확인해 주세요.")},
        {std::make_exception_ptr(StateException(QStringLiteral("Authentication transition expired."))),
         QStringLiteral("계정을 지우지 못했어요. 다시 시도해 주세요.")},
    };
    for (const auto &[error, message] : cases)
        EXPECT_EQ(accountDeletionErrorMessage(error), message) << message.toStdString();

    // Any other refusal takes the friendly message of its code.
    const QString other = accountDeletionErrorMessage(api(500, QStringLiteral("internal")));
    EXPECT_NE(other, wrong);
    EXPECT_FALSE(other.isEmpty());
}
