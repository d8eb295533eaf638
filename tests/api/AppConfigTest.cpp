/*
 * Checks how the server's configuration answer is read, queried and written back for a cache.
 * AppConfig::fromJson takes the map under config, the accessors read single keys from it, and
 * AppConfigPollingPolicy derives the poll interval. A config of the wrong shape throws, whereas a
 * single value of the wrong type only reads as unset or false.
 */
#include "api/AppConfig.h"

#include "core/Errors.h"

#include <gtest/gtest.h>

namespace norvash {
namespace {

AppConfig withConfig(const Json &map)
{
    return AppConfig::fromJson(Json{{"config", map}});
}

TEST(AppConfigTest, MissingOrNullConfigGivesAnEmptyMap)
{
    for (const Json &answer : {Json::object(), Json{{"config", nullptr}}}) {
        const AppConfig config = AppConfig::fromJson(answer);
        EXPECT_TRUE(config.values().is_object());
        EXPECT_TRUE(config.values().empty());
        EXPECT_FALSE(config.recordSlotsEnabled());
        EXPECT_EQ(AppConfigPollingPolicy::statusPollIntervalSeconds(config), std::nullopt);
    }
}

TEST(AppConfigTest, ConfigThatIsNoObjectFailsWithATypeError)
{
    for (const Json &value : {Json::array(), Json("x"), Json(3)})
        EXPECT_THROW(AppConfig::fromJson(Json{{"config", value}}), TypeException) << value.dump();
    EXPECT_THROW(AppConfig::fromJson(Json::array()), TypeException);
}

TEST(AppConfigTest, StatusPollInterval)
{
    // Numbers lose their fraction before the check for a positive result, so 12.7 gives 12, while
    // 0.5 becomes 0 and is refused. Texts must be whole integers after trimming, with a plus sign
    // or 0x allowed: "0x1E" gives 30. Overflow differs by type: the double 1e300 is clamped to the
    // largest qint64, while a text too large for it gives no value. The BOM literal is split
    // because the hex escape would otherwise swallow the digits 45.
    const struct {
        Json value;
        std::optional<qint64> expected;
    } cases[] = {
        {30, 30},
        {12.7, 12},
        {"45", 45},
        {" 45 ", 45},
        {"\xef\xbb\xbf" "45\xc2\xa0", 45}, // BOM and no-break space count as blanks
        {"+45", 45},
        {"0x1E", 30},
        {"abc", std::nullopt},
        {"12.5", std::nullopt},
        {"", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {true, std::nullopt},
        {0, std::nullopt},
        {0.5, std::nullopt},
        {-5, std::nullopt},
        {"-5", std::nullopt},
        {1e300, 9223372036854775807LL},
        {nullptr, std::nullopt},
        {Json::array({30}), std::nullopt},
    };
    for (const auto &c : cases) {
        const AppConfig config = withConfig(Json{{"status_poll_interval_seconds", c.value}});
        EXPECT_EQ(AppConfigPollingPolicy::statusPollIntervalSeconds(config), c.expected) << c.value.dump();
    }
    EXPECT_EQ(AppConfigPollingPolicy::statusPollIntervalSeconds(withConfig(Json::object())), std::nullopt);
}

TEST(AppConfigTest, RecordSlotsEnabledOnlyForTheBooleanTrue)
{
    EXPECT_TRUE(withConfig(Json{{"record.slots_enabled", true}}).recordSlotsEnabled());
    for (const Json &value : {Json("true"), Json(1), Json(false), Json()})
        EXPECT_FALSE(withConfig(Json{{"record.slots_enabled", value}}).recordSlotsEnabled()) << value.dump();
    EXPECT_FALSE(withConfig(Json::object()).recordSlotsEnabled());
}

// The cached text must keep z.last before a.first and 2.0 with its fraction, so that writing a
// reread config gives identical bytes. version is lost because only the config member is kept.
TEST(AppConfigTest, RoundTripKeepsTheServersKeyOrderAndDropsOtherMembers)
{
    const Json answer = json::parse(QByteArrayLiteral(
        R"({"version": 7, "config": {"z.last": 1, "account.purge_grace_days": "30", "a.first": {"b": 2.0, "a": [1]},
            "record.slots_enabled": true}})"));
    const AppConfig config = AppConfig::fromJson(answer);
    const Json cached = config.toJson();
    EXPECT_EQ(json::dump(cached),
              QByteArrayLiteral(R"({"config":{"z.last":1,"account.purge_grace_days":"30","a.first":{"b":2.0,"a":[1]},)"
                                R"("record.slots_enabled":true}})"));

    const AppConfig reread = AppConfig::fromJson(json::parse(json::dump(cached)));
    EXPECT_EQ(reread, config);
    EXPECT_EQ(json::dump(reread.toJson()), json::dump(cached));
    EXPECT_EQ(reread.value(QStringLiteral("account.purge_grace_days")), Json("30"));
    EXPECT_TRUE(reread.value(QStringLiteral("missing")).is_null());
}

} // namespace
} // namespace norvash
