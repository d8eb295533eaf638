// The phone's text entry end to end: an account signed up to the development
// service in this process, its real database, a typed note, the options
// chosen in the sheet, the draft streamed by the service and the review.
#include "PhoneDevServiceFixture.h"

#include "dev-service/DevAiSummaries.h"
#include "mobile/record/DraftReviewScreen.h"
#include "mobile/record/StreamedTextField.h"
#include "mobile/record/TextEntryScreen.h"
#include "shared/ai/AiDraftOptionsPanel.h"

#include <QInputMethodEvent>
#include <QPlainTextEdit>

#include <gtest/gtest.h>

namespace norvash::mobile {
namespace {

using test::runCoro;

class TextEntryDevServiceTest : public test::PhoneDevServiceTest {
protected:
    fake::DevServiceOptions serviceOptions() const override
    {
        fake::DevServiceOptions options;
        // Slow enough to see the draft grow.
        options.aiDelayMs = 120;
        return options;
    }
};

TEST_F(TextEntryDevServiceTest, ATypedNoteBecomesAStreamedDraftThatOpensForReview)
{
    TextEntryArgs args;
    args.occurredAt = QDateTime(QDate(2026, 3, 10), QTime(10, 0));
    auto *screen = static_cast<TextEntryScreen *>(routes.textEntry(args));
    auto pushed = test::start(navigator->push(screen));
    QCoreApplication::processEvents();

    const QString note = QStringLiteral("쉬는 시간에 친구와 다툼이 있었다. 서로 이야기를 듣고 사과하기로 했다. "
                                        "다음 주에 다시 만나 어떻게 지내는지 확인하기로 했다.");
    screen->rawField()->setFocus();
    QInputMethodEvent commit;
    commit.setCommitString(note);
    QCoreApplication::sendEvent(screen->rawField(), &commit);
    QCoreApplication::processEvents();
    EXPECT_EQ(screen->studentLabel(), u"김민준 · 3-2 1번");
    test::saveScreen(window.get(), QStringLiteral("phone-text-entry"));

    pressIn(screen->findChild<QWidget *>(QStringLiteral("text-entry-main")));
    ASSERT_TRUE(test::waitUntil([this] { return window->findChild<AiDraftOptionsPanel *>() != nullptr; }));
    AiDraftOptionsPanel *panel = window->findChild<AiDraftOptionsPanel *>();
    // The service read 친구 and 다툼 as a peer matter.
    EXPECT_EQ(panel->topics(), QStringList{QStringLiteral("peer")});
    pressIn(panel->findChild<QWidget *>(QStringLiteral("ai-draft-format-fmt_summary5")));
    ASSERT_TRUE(test::waitUntil([&] { return panel->formatKey() == u"fmt_summary5"; }));
    pressIn(panel->findChild<QWidget *>(QStringLiteral("ai-draft-options-submit")));

    ASSERT_TRUE(test::waitUntil([&] {
        return screen->stage() == _TextAiStage::summarizing && screen->draftField()->text().size() > 20;
    }));
    QCoreApplication::processEvents();
    EXPECT_EQ(screen->title(), u"초안 확인");
    test::saveScreen(window.get(), QStringLiteral("phone-text-streaming"));

    ASSERT_TRUE(test::waitUntil([this] { return qobject_cast<DraftReviewScreen *>(navigator->top()) != nullptr; }));
    auto *review = static_cast<DraftReviewScreen *>(navigator->top());
    // Its rebuild and layout run once control is back in the event loop.
    ASSERT_TRUE(test::waitUntil([review] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QWidget *save = review->findChild<QWidget *>(QStringLiteral("draft-save"));
        return save && save->isVisible() && save->mapTo(review, QPoint(0, save->height())).y() > 700;
    }));
    const std::optional<QString> expected
        = fake::DevAiSummaries::draftFor(QStringLiteral("fmt_summary5"), note);
    ASSERT_TRUE(expected);
    EXPECT_EQ(review->body()->text(), *expected);
    EXPECT_EQ(review->record()->formatKey(), u"fmt_summary5");
    EXPECT_EQ(review->record()->topics(), QStringList{QStringLiteral("교우관계")});
    EXPECT_TRUE(store->recordForId(review->record()->id()));
    EXPECT_EQ(navigator->depth(), 2);
    test::saveScreen(window.get(), QStringLiteral("phone-text-review"));
}

} // namespace
} // namespace norvash::mobile
