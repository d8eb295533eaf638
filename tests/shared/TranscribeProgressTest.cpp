// The on-device transcription bar of a counselling session, following the
// recording pipeline of a signed-in account on a virtual clock.
#include "DevServiceAccount.h"
#include "RecordingPipelineTesting.h"

#include "account/outbox/RecordingPipelineCoordinator.h"
#include "shared/session/SharedSession.h"
#include "shared/records/TranscribeProgress.h"
#include "ui/UiTestSupport.h"

#include <QProgressBar>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace norvash {
namespace {

using namespace std::chrono_literals;
using test::runCoro;
using test::waitUntil;

// The default for both addRow and show, so a row and a bar made without arguments belong to the
// same session.
const QString kSession = QStringLiteral("session-1");

// Each test adds outbox rows through the pipeline, places bars in a small window and then drives
// transcription by hand with RecordingPipelineTesting. The bars read the fixture's clock, so
// lookup delays pass only when a test advances it.
class TranscribeProgressTest : public test::DevServiceAccountTest {
protected:
    void SetUp() override
    {
        // The base goes first because the next lines read instance->session.
        DevServiceAccountTest::SetUp();
        window = test::themedWindow(QSize(360, 120));
        SharedSession::provide(window.get(), instance->session.get());
        new QVBoxLayout(window.get());
    }

    void TearDown() override
    {
        // The window owns the bars, and these hold a raw pointer to the clock, so it goes before
        // the base takes its own state down.
        window.reset();
        DevServiceAccountTest::TearDown();
    }

    // Looked up on every call rather than kept, because signing out and signing up with another
    // account changes which pipeline is meant.
    RecordingPipelineCoordinator &pipeline() { return instance->session->scope()->recordingPipeline(); }

    // A recording outbox row of the session, as a capture leaves it.
    QString addRow(const QString &sessionId = kSession)
    {
        const QString id = runCoro(pipeline().outbox().beginCapture(QStringLiteral("/nowhere/take.m4a"),
                                                                    QStringLiteral("audio/mp4")));
        RecordingOutboxRowsCompanion columns;
        // beginCapture takes no session, so the row is tied to one by a second write. Until that
        // patch is done, a search by session has nothing to match.
        columns.sessionId = std::optional<QString>(sessionId);
        runCoro(pipeline().outbox().patch(id, std::nullopt, std::move(columns)));
        return id;
    }

    TranscribeProgress *show(bool showLabel = false, std::optional<QString> sessionId = kSession)
    {
        // Adding the bar to the layout makes the window its parent, so the plain new is freed by
        // window.reset(). The returned pointer is valid until then.
        auto *progress = new TranscribeProgress(std::nullopt, sessionId, showLabel, QMargins(0, 8, 0, 0), &clock);
        window->layout()->addWidget(progress);
        // EXPECT is used since ASSERT returns without a value and works only in void functions.
        EXPECT_TRUE(test::showAndWait(window.get()));
        return progress;
    }

    std::unique_ptr<QWidget> window;
};

TEST_F(TranscribeProgressTest, PercentRoundsHalvesUpAndAnUnknownFractionRuns)
{
    const QString row = addRow();
    TranscribeProgress *bar = show();
    TranscribeProgress *labelled = show(true);
    // The lookup finishes asynchronously, so both bars must know the row before the loop below can
    // expect them to follow it at once.
    ASSERT_TRUE(waitUntil([&] { return bar->knownRowId() == row && labelled->knownRowId() == row; }));

    // 0.125 is exact in binary, so 12.5 is a true half and must become 13, while 12.4 becomes 12.
    // A missing fraction leaves no number in either label, and the labelled bar keeps only its
    // words.
    const struct {
        std::optional<double> fraction;
        const char *label;
        const char *withFlag;
        int maximum;
    } cases[] = {
        {0.125, "13%", "글로 바꾸는 중 13%", 1000},
        {0.124, "12%", "글로 바꾸는 중 12%", 1000},
        {1.0, "100%", "글로 바꾸는 중 100%", 1000},
        {std::nullopt, "", "글로 바꾸는 중", 0},
    };
    for (const auto &c : cases) {
        // The trace uses the longer text because the plain label is empty in the last case.
        SCOPED_TRACE(c.withFlag);
        // Holding the same row again replaces its fraction, and the bar has followed by the time
        // the call returns, so no wait is needed.
        RecordingPipelineTesting::holdTranscription(pipeline(), row, c.fraction);
        EXPECT_TRUE(bar->isBarShown());
        EXPECT_EQ(bar->fraction(), c.fraction);
        EXPECT_EQ(bar->label(), QString::fromUtf8(c.label));
        EXPECT_EQ(labelled->label(), QString::fromUtf8(c.withFlag));
        // A range of nothing is Qt's running bar.
        EXPECT_EQ(bar->bar()->maximum(), c.maximum);
    }
    RecordingPipelineTesting::endTranscription(pipeline(), row);
    EXPECT_FALSE(bar->isBarShown());
    // The hidden bar gives up its top margin of 8 as well, so it takes no height in the layout.
    EXPECT_EQ(bar->sizeHint().height(), 0);
}

TEST_F(TranscribeProgressTest, ServerSideTranscriptionAndMissingInputsShowNothing)
{
    const QString row = addRow();
    TranscribeProgress *bar = show();
    TranscribeProgress *noSession = show(false, std::nullopt);
    // Only the first bar is waited for, since the one without a session has nothing to look up.
    ASSERT_TRUE(waitUntil([&] { return bar->knownRowId() == row; }));
    // The row exists but nothing transcribes it on this computer.
    Q_EMIT pipeline().changed();
    // Knowing the row is not enough: the bar also needs a transcription held for it.
    EXPECT_FALSE(bar->isBarShown());
    RecordingPipelineTesting::holdTranscription(pipeline(), row, 0.5);
    EXPECT_FALSE(noSession->isBarShown());
    EXPECT_EQ(noSession->knownRowId(), std::nullopt);

    // Outside a provided window there is no pipeline at all.
    TranscribeProgress orphan(std::nullopt, kSession, false, QMargins(0, 8, 0, 0), &clock);
    orphan.show();
    EXPECT_FALSE(orphan.isBarShown());
    RecordingPipelineTesting::endTranscription(pipeline(), row);
}

TEST_F(TranscribeProgressTest, RowThatAppearsLaterIsFoundTwoSecondsAfterTheLastLookup)
{
    TranscribeProgress *bar = show();
    // The first lookup, when the bar was placed, finds nothing.
    waitUntil([] { return false; }, 100ms);
    EXPECT_EQ(bar->knownRowId(), std::nullopt);

    const QString row = addRow();
    // One millisecond short of the two seconds. The hold that follows notifies the bar, which must
    // still not look again.
    clock.advance(1999ms);
    RecordingPipelineTesting::holdTranscription(pipeline(), row, 0.3);
    // A condition that never holds makes this a plain wait of 100 ms in real time, in which a
    // wrongly started lookup could finish. The virtual clock stands still meanwhile.
    waitUntil([] { return false; }, 100ms);
    EXPECT_EQ(bar->knownRowId(), std::nullopt);
    EXPECT_FALSE(bar->isBarShown());

    // 1999 + 1 reaches 2000 ms, and the repeated hold brings a change to the bar at that moment.
    clock.advance(1ms);
    RecordingPipelineTesting::holdTranscription(pipeline(), row, 0.3);
    ASSERT_TRUE(waitUntil([&] { return bar->knownRowId() == row; }));
    EXPECT_TRUE(bar->isBarShown());
    EXPECT_EQ(bar->label(), QStringLiteral("30%"));
    RecordingPipelineTesting::endTranscription(pipeline(), row);
}

TEST_F(TranscribeProgressTest, AnotherAccountRestartsTheSearchOnItsPipeline)
{
    const QString first = addRow();
    TranscribeProgress *bar = show();
    ASSERT_TRUE(waitUntil([&] { return bar->knownRowId() == first; }));
    RecordingPipelineTesting::holdTranscription(pipeline(), first, 0.4);
    ASSERT_TRUE(bar->isBarShown());

    // The first row is still held here, so the bar must drop it because the account left, not
    // because its transcription ended.
    runCoro(instance->session->signOut());
    EXPECT_EQ(bar->knownRowId(), std::nullopt);
    EXPECT_FALSE(bar->isBarShown());

    signUp(QStringLiteral("other@example.com"));
    // This row has the same session id as the first, so only its row id shows that the search
    // moved to the new account.
    const QString second = addRow();
    // Two seconds cover a lookup made after the sign-up but before the row was added, which would
    // have found nothing.
    clock.advance(2s);
    RecordingPipelineTesting::holdTranscription(pipeline(), second, 0.9);
    ASSERT_TRUE(waitUntil([&] { return bar->knownRowId() == second; }));
    EXPECT_EQ(bar->label(), QStringLiteral("90%"));
    RecordingPipelineTesting::endTranscription(pipeline(), second);
}

} // namespace
} // namespace norvash
