/*
 * Checks how a teacher's correction object overlays a stored evidence value. A usable entry wins;
 * otherwise the stored value shows through.
 */
#include "domain/EvidenceDisplay.h"

#include <gtest/gtest.h>

using namespace norvash;

TEST(EvidenceDisplay, TeacherCorrectionTakesThePlaceOfTheStoredValue)
{
    struct Case {
        const char *override;
        const char *expected;
    };
    const Case cases[] = {
        {R"({"valence":"strength"})", "strength"},
        {"null", "concern"},
        {R"({})", "concern"},
        {R"({"content":"고친 문장"})", "concern"},
        {R"({"valence":null})", "concern"},
        {R"({"valence":3})", "concern"},
        {R"(["valence"])", "concern"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.override);
        // The stored value is "concern" throughout, so a row expecting "concern" shows a fallback:
        // key absent, null, a number, or JSON that is no object.
        EXPECT_EQ(evidenceDisplayValence(QStringLiteral("concern"), json::parse(QByteArray(c.override))),
                  QString::fromUtf8(c.expected));
    }

    const Json corrected = json::parse(QByteArray(R"({"impact":["학습"],"severity":null})"));
    EXPECT_EQ(evidenceDisplayValue(corrected, QStringLiteral("impact"), Json::array()), Json::array({"학습"}));
    EXPECT_EQ(evidenceDisplayValue(corrected, QStringLiteral("severity"), "high"), Json("high"));
}
