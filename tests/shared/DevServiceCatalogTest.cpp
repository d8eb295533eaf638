// The development service's catalogue as the program reads it.
#include "DevServiceAccount.h"

#include "api/ApiClient.h"
#include "api/CatalogConfig.h"

#include <gtest/gtest.h>

namespace norvash {
namespace {

using test::runCoro;

// Adds nothing to the fixture; it gives these tests their own suite name, and the account is
// signed up before the body runs.
class DevServiceCatalogTest : public test::DevServiceAccountTest {};

TEST_F(DevServiceCatalogTest, CarriesTheLabelsTheRecordSectionsShow)
{
    const CatalogConfig catalog = runCoro(instance->client->fetchCatalogConfig());
    // The lists are optionals, so presence is asserted before the dereference; a missing list ends
    // the test here.
    ASSERT_TRUE(catalog.domainLabels.has_value());
    QStringList domains;
    for (const ConfigLabel &label : *catalog.domainLabels)
        domains.append(label.label);
    // Compared as lists, so the same five labels in another order would fail too.
    EXPECT_EQ(domains, (QStringList{"학업", "교우관계", "진로", "정서·심리", "생활지도"}));
    EXPECT_EQ(catalog.domainLabel(QStringLiteral("career")), QStringLiteral("진로"));
    ASSERT_TRUE(catalog.competencyLabels.has_value());
    EXPECT_EQ(catalog.competencyLabels->size(), 4);
    ASSERT_TRUE(catalog.riskGuidance.has_value());
    EXPECT_FALSE(catalog.riskGuidance->reviewed);
    EXPECT_FALSE(catalog.riskGuidance->text.isEmpty());
    // The comparison is between optionals, so an absent list fails here without a dereference and
    // needs no assertion first.
    EXPECT_EQ(catalog.behaviorCategories,
              std::optional<QStringList>({"conflict", "defiance", "off_task", "withdrawal", "aggression", "other"}));
    ASSERT_TRUE(catalog.concernGuidancePolicy.has_value());
    EXPECT_FALSE(catalog.concernGuidancePolicy->settingLabels.isEmpty());
    EXPECT_FALSE(catalog.concernGuidancePolicy->impactLabels.isEmpty());
    EXPECT_TRUE(catalog.features.isOn(QStringLiteral("record_no")));
    // The counselling brief's limits.
    EXPECT_EQ(catalog.briefing.recentRecords, 5);
    EXPECT_EQ(catalog.briefing.openPromises, 5);
}

} // namespace
} // namespace norvash
