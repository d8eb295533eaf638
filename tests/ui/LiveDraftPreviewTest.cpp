/*
 * Feeds a draft preview growing and replaced texts and checks what fades, what scrolls and what
 * stays still. Text that continues the old one leaves that part settled and fades in only the new
 * tail, while the view scrolls to the bottom; any other text is shown at once and the view jumps.
 * The reduce-motion setting comes from a platform object that the fixture installs, and it turns
 * both the fades and the scrolling animation off. Animations are moved to a set time where an
 * exact value is needed and waited for elsewhere.
 */
#include "UiTestSupport.h"

#include "platform/PlatformUi.h"
#include "ui/LiveDraftPreview.h"
#include "support/WaitAssert.h"

#include <QScrollBar>
#include <QVariantAnimation>

#include <gtest/gtest.h>

namespace norvash {
namespace {

class LiveDraftPreviewTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The platform is set up and made current before any preview exists, so a preview finds
        // the right motion setting from the start.
        platform.setReduceMotion(false);
        PlatformUi::setCurrent(&platform);
        window = test::themedWindow(QSize(360, 200));
    }
    void TearDown() override
    {
        // The window goes first, and the preview with it, while the platform is still current;
        // only then is the pointer to the member cleared.
        window.reset();
        PlatformUi::setCurrent(nullptr);
    }
    // The window owns the preview and deletes it in TearDown. The check is an EXPECT because an
    // ASSERT can't be used in a function that returns a value.
    LiveDraftPreview *make(const QString &text)
    {
        auto *preview = new LiveDraftPreview(text, std::nullopt, QMargins(16, 16, 16, 16), window.get());
        preview->setGeometry(window->rect());
        EXPECT_TRUE(test::showAndWait(window.get()));
        return preview;
    }
    // Numbered lines from 1, with no line break at the end, so a test can add its own to continue
    // the text.
    static QString longText(int lines)
    {
        QStringList all;
        for (int i = 0; i < lines; ++i)
            all.append(QStringLiteral("%1번째 줄입니다").arg(i + 1));
        return all.join(QLatin1Char('\n'));
    }

    DesktopPlatformUi platform;
    std::unique_ptr<QWidget> window;
};

TEST_F(LiveDraftPreviewTest, growingTextFadesOnlyTheTail)
{
    LiveDraftPreview *preview = make(QStringLiteral("안녕"));
    // The first text counts as settled and does not fade in.
    EXPECT_EQ(preview->stableText(), QStringLiteral("안녕"));
    EXPECT_TRUE(preview->freshText().isEmpty());
    EXPECT_DOUBLE_EQ(preview->chunkOpacity(), 1.0);

    preview->setText(QStringLiteral("안녕하세요"));
    EXPECT_EQ(preview->stableText(), QStringLiteral("안녕"));
    // The old text is the start of the new one, so only the three added syllables are fresh.
    EXPECT_EQ(preview->freshText(), QStringLiteral("하세요"));
    EXPECT_EQ(preview->chunkAnimation()->duration(), 200);
    EXPECT_LT(preview->chunkOpacity(), 0.5);
    // Moving the animation to 100 of its 200 ms gives an opacity of 0.5 without depending on the
    // clock.
    preview->chunkAnimation()->setCurrentTime(100);
    EXPECT_NEAR(preview->chunkOpacity(), 0.5, 0.01);
    test::saveScreen(window.get(), QStringLiteral("live-draft-fading"));
    NORVASH_ASSERT_EVENTUALLY_EQ(preview->chunkAnimation()->state(), QAbstractAnimation::Stopped);
    EXPECT_DOUBLE_EQ(preview->chunkOpacity(), 1.0);

    // A newer tail while one is fading: the older one settles, only the newer fades.
    preview->setText(QStringLiteral("안녕하세요 선생님"));
    preview->setText(QStringLiteral("안녕하세요 선생님, 오늘"));
    EXPECT_EQ(preview->stableText(), QStringLiteral("안녕하세요 선생님"));
    EXPECT_EQ(preview->freshText(), QStringLiteral(", 오늘"));
    EXPECT_LT(preview->chunkOpacity(), 0.5);

    // Replaced: settled at once.
    preview->setText(QStringLiteral("다른 글"));
    EXPECT_EQ(preview->stableText(), QStringLiteral("다른 글"));
    EXPECT_TRUE(preview->freshText().isEmpty());
    EXPECT_DOUBLE_EQ(preview->chunkOpacity(), 1.0);

    // The same text changes nothing: no layout, no scroll.
    const int layouts = preview->layoutCount();
    preview->setText(QStringLiteral("다른 글"));
    // Gives the event loop time for a delayed layout or scroll, which would otherwise go
    // unnoticed.
    QTest::qWait(20);
    EXPECT_EQ(preview->layoutCount(), layouts);
    EXPECT_FALSE(preview->isScrollAnimating());
}

TEST_F(LiveDraftPreviewTest, followsTheBottomAnimatedOrJumping)
{
    LiveDraftPreview *preview = make(longText(3));
    QScrollBar *bar = preview->verticalScrollBar();
    // Stays -1 unless the scroll animation runs, so it tells an animated scroll from a jump even
    // after both have ended.
    int animatedFrom = -1;
    QObject::connect(preview->scrollAnimation(), &QAbstractAnimation::stateChanged, preview,
                     [&](QAbstractAnimation::State state) {
                         if (state == QAbstractAnimation::Running)
                             animatedFrom = preview->scrollAnimation()->startValue().toInt();
                     });
    // The new text begins with the old one, so this is growth and the scroll is animated, starting
    // from the top at 0.
    preview->setText(longText(3) + QLatin1Char('\n') + longText(20));
    NORVASH_ASSERT_EVENTUALLY_EQ(bar->value(), bar->maximum());
    EXPECT_EQ(animatedFrom, 0);
    EXPECT_GT(bar->maximum(), 0);
    test::saveScreen(window.get(), QStringLiteral("live-draft-scrolled"));

    // Ticks repaint only.
    const int layouts = preview->layoutCount();
    preview->cursorAnimation()->setCurrentTime(350);
    QTest::qWait(30);
    EXPECT_EQ(preview->layoutCount(), layouts);
    const qreal cursor = preview->cursorOpacity();
    // The blink stays between 0.15 and 0.55, so the cursor never vanishes completely.
    EXPECT_GE(cursor, 0.15);
    EXPECT_LE(cursor, 0.55);

    // A replaced text jumps.
    animatedFrom = -1;
    // Not a continuation: the fourth line of the old text starts again at 1, while here it is
    // number 4.
    preview->setText(longText(40));
    NORVASH_ASSERT_EVENTUALLY_EQ(bar->value(), bar->maximum());
    EXPECT_EQ(animatedFrom, -1);
}

TEST_F(LiveDraftPreviewTest, reduceMotionShowsPiecesAtOnceAndJumps)
{
    LiveDraftPreview *preview = make(QStringLiteral("안녕"));
    preview->setText(QStringLiteral("안녕하세요"));
    // The fade must still be running here, so that the setting changes in the middle of it.
    EXPECT_LT(preview->chunkOpacity(), 1.0);
    platform.setReduceMotion(true);
    // The preview is told of the change by this call. It has to finish the running fade at once
    // and hold the cursor steady at 0.55, the upper end of its blink.
    preview->platformSettingsChanged();
    EXPECT_TRUE(preview->reduceMotion());
    EXPECT_DOUBLE_EQ(preview->chunkOpacity(), 1.0);
    EXPECT_DOUBLE_EQ(preview->cursorOpacity(), 0.55);
    // This is growth as well, which would normally fade and scroll; with reduced motion the tail
    // is opaque at once and the view jumps.
    preview->setText(QStringLiteral("안녕하세요") + QLatin1Char('\n') + longText(30));
    EXPECT_DOUBLE_EQ(preview->chunkOpacity(), 1.0);
    NORVASH_ASSERT_EVENTUALLY_EQ(preview->verticalScrollBar()->value(), preview->verticalScrollBar()->maximum());
    EXPECT_FALSE(preview->isScrollAnimating());
    EXPECT_DOUBLE_EQ(preview->cursorOpacity(), 0.55);
    platform.setReduceMotion(false);
    preview->platformSettingsChanged();
    // Turning motion back on has to start the blink again without a new text.
    EXPECT_EQ(preview->cursorAnimation()->state(), QAbstractAnimation::Running);
}

TEST_F(LiveDraftPreviewTest, draftTextIsNeverMarkup)
{
    LiveDraftPreview *preview = make(QStringLiteral("<b>x</b>"));
    preview->setText(QStringLiteral("<b>x</b> &amp;"));
    EXPECT_EQ(preview->stableText(), QStringLiteral("<b>x</b>"));
    test::saveScreen(window.get(), QStringLiteral("live-draft-markup"));
    // The tags take room: the drawing is wider than a lone "x" would be.
    const QImage image = preview->viewport()->grab().toImage();
    // Finds the rightmost dark pixel in rows 16 to 39, the area of the first line below the 16 px
    // top margin. The result must lie more than 60 px past the left margin, which a single letter
    // would not reach.
    int rightmost = 0;
    for (int x = 0; x < image.width(); ++x)
        for (int y = 16; y < 40; ++y)
            if (qAlpha(image.pixel(x, y)) > 0 && qGray(image.pixel(x, y)) < 128)
                rightmost = qMax(rightmost, x);
    EXPECT_GT(rightmost, 16 + 60);
}

} // namespace
} // namespace norvash
