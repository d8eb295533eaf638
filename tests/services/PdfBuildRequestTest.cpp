/*
 * Runs buildPdfInIsolate on request maps and checks how it answers broken ones. The failure tests
 * take a valid map, spoil one entry and compare the text of the FormatException that comes back.
 * The last test passes the map unchanged and expects PDF bytes.
 */
#include "services/pdf/PdfBuildRequest.h"

#include "core/Errors.h"
#include "data/StoredValues.h"
#include "services/PdfTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

using namespace norvash;
using namespace norvash::test;

namespace {

QVariantMap validRequest()
{
    return PdfBuildRequest{sampleExport({sampleRecord()}), regularFont(), boldFont()}.toMap();
}

// Turns every outcome into a string, so one EXPECT_EQ covers them all. The two markers in angle
// brackets make a wrong exception type or an unexpected success show up as a readable mismatch.
QString buildRequestFailure(const QVariantMap &request)
{
    try {
        buildPdfInIsolate(request);
    } catch (const FormatException &error) {
        return error.message();
    } catch (...) {
        return QStringLiteral("<not a FormatException>");
    }
    return QStringLiteral("<no failure>");
}

TEST(PdfBuildRequestTest, RefusesRequestsThatAreNotWellFormed)
{
    // With an empty font every case below could be refused for that reason alone, and the table
    // would pass without testing its own damage.
    ASSERT_FALSE(regularFont().isEmpty());
    struct Case {
        const char *name;
        std::function<void(QVariantMap &)> damage;
    };
    const Case cases[] = {
        {"empty bold font", [](QVariantMap &m) { m[QStringLiteral("bold_font")] = QByteArray(); }},
        {"font as text", [](QVariantMap &m) { m[QStringLiteral("regular_font")] = QStringLiteral("font"); }},
        {"page height 0", [](QVariantMap &m) { m[QStringLiteral("page_height")] = 0.0; }},
        {"page width as text", [](QVariantMap &m) { m[QStringLiteral("page_width")] = QStringLiteral("595"); }},
        {"export not a map", [](QVariantMap &m) { m[QStringLiteral("export")] = QVariant::fromValue(Json::array()); }},
        {"export missing", [](QVariantMap &m) { m.remove(QStringLiteral("export")); }},
    };
    for (const Case &c : cases) {
        // A fresh map for each case keeps earlier damage from adding up.
        QVariantMap request = validRequest();
        c.damage(request);
        EXPECT_EQ(buildRequestFailure(request), QStringLiteral("Invalid PDF build request.")) << c.name;
    }
}

TEST(PdfBuildRequestTest, ReportsWhatTheExportLacks)
{
    QVariantMap request = validRequest();
    Json exported = request.value(QStringLiteral("export")).value<Json>();
    exported.erase("title");
    // value<Json>() gave a copy, so the edited export has to be stored back in the map.
    request[QStringLiteral("export")] = QVariant::fromValue(exported);
    EXPECT_EQ(buildRequestFailure(request), QStringLiteral("Invalid PDF build request: Missing value: title"));

    exported = validRequest().value(QStringLiteral("export")).value<Json>();
    exported["records"][0]["date"] = "지난 화요일";
    request[QStringLiteral("export")] = QVariant::fromValue(exported);
    // Unlike the missing title, a bad date is reported without the request prefix.
    EXPECT_EQ(buildRequestFailure(request), QStringLiteral("Invalid date format: 지난 화요일"));
}

TEST(PdfBuildRequestTest, NamesAFontThatIsNoTrueType)
{
    QVariantMap request = validRequest();
    // The bytes are neither empty nor of the wrong type, so the message must name the font.
    request[QStringLiteral("regular_font")] = QByteArray("not a font at all");
    EXPECT_EQ(buildRequestFailure(request), QStringLiteral("Invalid PDF build request: The regular font is not a TrueType font"));
}

TEST(PdfBuildRequestTest, ValidRequestGivesAPdf)
{
    const QByteArray pdf = buildPdfInIsolate(validRequest());
    EXPECT_TRUE(pdf.startsWith("%PDF-"));
}

} // namespace
