// The phone store's small rules: the server's audio purge policy, the stored
// text size and the key under which other formats' drafts are kept.
#include "mobile/state/MobileStoreRules.h"

#include <gtest/gtest.h>

namespace norvash::mobile {
namespace {

TEST(MobileStoreRulesTest, AudioPurgePolicyReadsOnlyDisabledOrAListOfDays)
{
    struct PolicyCase {
        Json value;
        AudioRetentionPolicy expected;
    };
    // A list keeps whole days from 1 upwards, ascending and without repeats: 30, 7, 7, 0, 90 gives
    // 7, 30, 90. In the mixed list 7.9 is cut to 7, while -3, the text "30", null, 1e12 and 0.5
    // drop out. An empty list still counts as a policy; other text, null, an object or a bare
    // number gives the default.
    const QList<PolicyCase> cases{
        {"disabled", {true, true, {}}},
        {Json::array({30, 7, 7, 0, 90}), {true, false, {7, 30, 90}}},
        {Json::array({7.9, -3, "30", nullptr, 1e12, 0.5}), {true, false, {7}}},
        {Json::array(), {true, false, {}}},
        {"next_feb_end", {}},
        {Json(), {}},
        {Json{{"days", 30}}, {}},
        {30, {}},
    };
    for (const PolicyCase &c : cases)
        EXPECT_EQ(parseAudioRetentionPolicy(c.value), c.expected) << c.value.dump();

    // Disabled wins over the listed days and gives 0.
    EXPECT_EQ(audioRetentionDaysFor({true, true, {7}}, 7), 0);
    EXPECT_EQ(audioRetentionDaysFor({true, false, {7, 30}}, 30), 30);
    // 45 isn't on offer, so the choice falls back to 7, the shortest listed.
    EXPECT_EQ(audioRetentionDaysFor({true, false, {7, 30}}, 45), 7);
    EXPECT_EQ(audioRetentionDaysFor({}, 30), 0);
}

TEST(MobileStoreRulesTest, StoredTextSizesAndTheirOlderNames)
{
    struct SizeCase {
        std::optional<QString> stored;
        FontScale scale;
        bool migrated;
    };
    // Older names are translated and flagged as migrated. "Step4" differs in case, so it is
    // unknown and gives step3 without the flag, as does a missing value.
    const QList<SizeCase> cases{
        {QStringLiteral("small"), FontScale::step1, true},   {QStringLiteral("normal"), FontScale::step1, true},
        {QStringLiteral("large"), FontScale::step2, true},   {QStringLiteral("xlarge"), FontScale::step3, true},
        {QStringLiteral("extraLarge"), FontScale::step3, true}, {QStringLiteral("step4"), FontScale::step4, false},
        {QStringLiteral("Step4"), FontScale::step3, false},  {std::nullopt, FontScale::step3, false},
    };
    for (const SizeCase &c : cases) {
        const FontScaleSetting setting = readFontScale(c.stored);
        EXPECT_EQ(setting.scale, c.scale) << c.stored.value_or(QStringLiteral("(none)")).toStdString();
        EXPECT_EQ(setting.migrated, c.migrated) << c.stored.value_or(QStringLiteral("(none)")).toStdString();
    }
    EXPECT_EQ(fontScaleName(FontScale::step2), QStringLiteral("step2"));
}

TEST(MobileStoreRulesTest, TheDraftKeySortsTheTopicLabels)
{
    // Labels given in either order lead to one key, as 진로 sorts before 학업.
    EXPECT_EQ(_formatDraftKey(QStringLiteral("fmt_neis"), {QStringLiteral("학업"), QStringLiteral("진로")}),
              QStringLiteral("fmt_neis|진로,학업"));
    EXPECT_EQ(_formatDraftKey(QStringLiteral("fmt_neis"), {}), QStringLiteral("fmt_neis|"));
}

} // namespace
} // namespace norvash::mobile
