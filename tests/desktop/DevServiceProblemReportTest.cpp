// The development service keeps the problem reports the page sends and
// answers each with a fresh id.
#include "DesktopGateFixture.h"

#include "api/ErrorReporter.h"
#include "core/Clock.h"
#include "shared/report/ReportProblemPage.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

namespace norvash::test {
namespace {

class DevServiceProblemReportTest : public DesktopGateTest { };

TEST_F(DevServiceProblemReportTest, AcceptedReportsAreKeptWithAFreshId)
{
    signUp(QStringLiteral("report@example.kr"));
    VirtualClock clock;
    ErrorReporter reporter(clock);
    // The version and platform given here are the ones expected in the kept reports below.
    reporter.attach(instance->client.get(), QStringLiteral("1.0.0+3"), QStringLiteral("windows"));
    // Two rounds with the same text, so the ids can only differ because the service makes a new
    // one for each report.
    for (int i = 0; i < 2; ++i) {
        auto *page = new ReportProblemPage(*instance->client, &reporter);
        show(page);
        page->findChild<QPlainTextEdit *>(QStringLiteral("report-message"))->setPlainText(QStringLiteral("멈춰요"));
        QTest::mouseClick(page->findChild<QPushButton *>(QStringLiteral("report-send")), Qt::LeftButton);
        // The click only starts sending. Waiting with an assertion ensures the id is there before
        // it is dereferenced below.
        ASSERT_TRUE(waitUntil([&] { return page->reportId().has_value(); }));
        EXPECT_EQ(page->findChild<QLabel *>(QStringLiteral("report-id"))->text(),
                  QStringLiteral("접수 번호  ") + *page->reportId());
    }
    const QList<fake::DevProblemReport> &reports = dev->problemReports();
    ASSERT_EQ(reports.size(), 2);
    EXPECT_NE(reports[0].id, reports[1].id);
    EXPECT_EQ(reports[1].message, QStringLiteral("멈춰요"));
    EXPECT_EQ(reports[1].platform, QStringLiteral("windows"));
    EXPECT_EQ(reports[1].appVersion, QStringLiteral("1.0.0+3"));
    // No error was handed to the reporter in this test, so the list of recent ones is an empty
    // array and not missing.
    EXPECT_EQ(reports[1].recent, Json::array());
}

TEST_F(DevServiceProblemReportTest, RefusesBlankAndOverlongMessages)
{
    signUp(QStringLiteral("refused@example.kr"));
    // One message has only spaces and a line break, the other has 2001 characters.
    for (const QString &message : {QStringLiteral("  \n "), QString(2001, QLatin1Char('a'))}) {
        try {
            // Calls the client directly, so no page stands between the message and the refusal.
            runCoro(instance->client->reportProblem(message, QStringLiteral("windows"), {}));
            // Not fatal, so the second message is still tried when the first is wrongly accepted.
            ADD_FAILURE() << "accepted";
        } catch (const ApiException &error) {
            EXPECT_EQ(error.statusCode(), 422);
        }
    }
    // A refused report must not be kept either.
    EXPECT_TRUE(dev->problemReports().isEmpty());
}

} // namespace
} // namespace norvash::test
