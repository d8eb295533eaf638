/*
 * Checks how reminder times are resolved from loosely typed JSON settings. A usable override comes
 * first, then a usable configured value, then a default; the schedule list builds on the same
 * lead.
 */
#include "domain/ReminderLead.h"

#include <gtest/gtest.h>

#include <optional>

using namespace norvash;

TEST(ReminderLead, ResolvesTheOverrideThenTheConfiguredValueThenTen)
{
    struct Case {
        const char *name;
        Json configured;
        std::optional<int> override;
        int lead;
    };
    // Zero is valid, while negative values are passed over. A JSON number loses its fraction, 7.9
    // giving 7, but text must be a whole number, so "15.5" falls to 10. 5000000000 exceeds a
    // 32-bit int and also falls back instead of wrapping.
    const Case cases[] = {
        {"numeric text", Json("15"), std::nullopt, 15},
        {"negative configured, override wins", Json(-5), 20, 20},
        {"text that is no number", Json("soon"), std::nullopt, 10},
        {"fraction counts by its whole part", Json(7.9), std::nullopt, 7},
        {"override of zero wins", Json(30), 0, 0},
        {"negative override falls to configured", Json(25), -1, 25},
        {"nothing configured", Json(), std::nullopt, 10},
        {"negative text", Json("-3"), std::nullopt, 10},
        {"decimal text is no whole number", Json("15.5"), std::nullopt, 10},
        {"boolean", Json(true), std::nullopt, 10},
        {"zero", Json(0), std::nullopt, 0},
        {"beyond an int", Json(5000000000LL), std::nullopt, 10},
        {"huge fraction", Json(1.0e300), std::nullopt, 10},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(resolveCounselReminderLead(c.configured, c.override), c.lead);
        // The desktop function takes no override, so it is compared on the rows without one.
        if (!c.override) {
            EXPECT_EQ(resolveDesktopReminderLead(c.configured), c.lead);
        }
    }
}

TEST(ReminderLead, DefaultScheduleListAddsTheEveningBefore)
{
    // 1440 minutes are 24 hours; true as the first argument adds this entry after the lead.
    EXPECT_EQ(defaultScheduleReminderMinutes(true, Json()), (QList<int>{10, 1440}));
    EXPECT_EQ(defaultScheduleReminderMinutes(false, Json()), (QList<int>{10}));
    EXPECT_EQ(defaultScheduleReminderMinutes(true, Json("15")), (QList<int>{15, 1440}));
    // The override 5 replaces the configured 15 but leaves the 1440 entry alone.
    EXPECT_EQ(defaultScheduleReminderMinutes(true, Json("15"), 5), (QList<int>{5, 1440}));
}

TEST(ReminderLead, PolicyMinutesFallBackOnlyForMissingUnreadableOrNegativeValues)
{
    struct Case {
        const char *name;
        Json configured;
        int minutes;
    };
    const Case cases[] = {
        {"text that is no number", Json("x"), 5},
        {"negative text", Json("-3"), 5},
        {"numeric text", Json("20"), 20},
        {"fraction counts by its whole part", Json(7.9), 7},
        {"zero is a setting, not a fallback", Json(0), 0},
        {"nothing configured", Json(), 5},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The fallback here is the caller's argument, 5, not the fixed ten used for leads.
        EXPECT_EQ(resolveReminderPolicyMinutes(c.configured, 5), c.minutes);
    }
}
