/*
 * Checks the phone widgets by their reported colours and sizes, by pixels grabbed from them, and
 * by clicks on their tap areas. Each widget goes into one column in a 400 by 300 window; extra
 * widgets are added first and show() is called for the last one, which displays them together.
 * Counters captured by the tap callbacks tell whether a click got through. Colours are compared as
 * 0xAARRGGBB values, so transparency is part of each check.
 */
#include "UiTestSupport.h"

#include "platform/PlatformUi.h"
#include "ui/DPressable.h"
#include "ui/PhoneKit.h"
#include "ui/Tokens.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>

namespace norvash::ui::phone {
namespace {

class PhoneKitTest : public testing::Test {
protected:
    void SetUp() override
    {
        platform.setReduceMotion(true);
        PlatformUi::setCurrent(&platform);
        window = test::themedWindow(QSize(400, 300));
        column = new QVBoxLayout(window.get());
        column->setContentsMargins(10, 10, 10, 10);
    }
    void TearDown() override
    {
        // The window owns the column and the widgets in it, so this one reset removes them while
        // the platform is still set.
        window.reset();
        PlatformUi::setCurrent(nullptr);
    }
    // Adds a stretch after the widget, so spare height goes there and not into the widgets under
    // test. Widgets that should stand above it must be in the column before the call.
    template<typename W>
    W *show(W *widget)
    {
        column->addWidget(widget);
        column->addStretch(1);
        EXPECT_TRUE(test::showAndWait(window.get()));
        return widget;
    }
    // Renders the widget by itself, so the point is relative to the widget. It counts image
    // pixels, which equal widget pixels at a device pixel ratio of 1.
    static QRgb pixel(QWidget *widget, QPoint point) { return widget->grab().toImage().pixel(point); }

    DesktopPlatformUi platform;
    std::unique_ptr<QWidget> window;
    QVBoxLayout *column = nullptr;
};

TEST_F(PhoneKitTest, primaryButtonBusyAndDisabledLooks)
{
    int taps = 0;
    auto *busy = new PrimaryButton(QStringLiteral("저장"), [&] { ++taps; }, KitIcon::check, true, true);
    auto *disabled = new PrimaryButton(QStringLiteral("저장"), [&] { ++taps; }, std::nullopt, false, false);
    auto *active = new PrimaryButton(QStringLiteral("저장"), [&] { ++taps; });
    column->addWidget(disabled);
    column->addWidget(active);
    show(busy);
    EXPECT_EQ(busy->height(), 48);
    EXPECT_TRUE(busy->isSpinnerShown());
    // Busy keeps the active fill; what changes is the spinner and that taps are ignored.
    EXPECT_EQ(busy->fillColor(), tokens::primary);
    // Half of the 48 px height and 6 px in from the left is a spot inside the fill, away from the
    // rounded corners.
    EXPECT_EQ(pixel(busy, QPoint(6, 24)), tokens::primary);
    QTest::mouseClick(busy->pressable(), Qt::LeftButton);
    EXPECT_EQ(disabled->fillColor(), 0xFFF4F4F5u);
    // The label is mostly transparent: alpha 0x29 is 41 of 255, about 16 percent.
    EXPECT_EQ(disabled->labelColor(), 0x2937383Cu);
    EXPECT_EQ(pixel(disabled, QPoint(6, 24)), 0xFFF4F4F5u);
    QTest::mouseClick(disabled->pressable(), Qt::LeftButton);
    // Both the busy and the disabled button were clicked by now, and neither may count.
    EXPECT_EQ(taps, 0);
    QTest::mouseClick(active->pressable(), Qt::LeftButton);
    EXPECT_EQ(taps, 1);
    // Busy again: the look stays, taps stop.
    active->setBusy(true);
    QTest::mouseClick(active->pressable(), Qt::LeftButton);
    EXPECT_EQ(taps, 1);
    EXPECT_TRUE(active->isActiveLook());
    test::saveScreen(window.get(), QStringLiteral("phone-primary-buttons"));
}

TEST_F(PhoneKitTest, secondaryAndGhostButtonsLookDisabledWhileTheyTakeNoTaps)
{
    int taps = 0;
    auto *secondary = new SecondaryButton(QStringLiteral("글로 상담 입력"), [&] { ++taps; }, KitIcon::download);
    auto *ghost = new GhostButton(QStringLiteral("로그아웃"), [&] { ++taps; }, 0xFF171719, 44, 8);
    column->addWidget(secondary);
    show(ghost);
    // The darkest ink of the face on a white page: its label (and icon).
    const auto darkest = [](QWidget *widget) {
        // The grabbed widget may have transparent parts, so it is painted over white; otherwise
        // empty pixels would read as black and win the search.
        QImage image(widget->grab().size(), QImage::Format_ARGB32);
        image.fill(Qt::white);
        {
            QPainter painter(&image);
            painter.drawPixmap(0, 0, widget->grab());
        }
        // qGray runs from 0 for black to 255 for white, so a face without any ink returns 255.
        int lowest = 255;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                lowest = std::min(lowest, qGray(image.pixel(x, y)));
        return lowest;
    };
    // Both button kinds hold a Pressable child, so one loop can switch taps off and on for each
    // without knowing its type.
    for (QWidget *button : {static_cast<QWidget *>(secondary), static_cast<QWidget *>(ghost)}) {
        SCOPED_TRACE(qPrintable(button->metaObject()->className()));
        Pressable *pressable = button->findChild<Pressable *>();
        ASSERT_NE(pressable, nullptr);
        // The limits 80 and 150 lie far apart, so small differences in text smoothing do not
        // decide the result.
        EXPECT_LT(darkest(button), 80);
        // This one switch must both stop the taps and fade the label; switching it back has to
        // restore the dark ink.
        pressable->setTapEnabled(false);
        EXPECT_GT(darkest(button), 150);
        QTest::mouseClick(pressable, Qt::LeftButton);
        EXPECT_EQ(taps, 0);
        pressable->setTapEnabled(true);
        EXPECT_LT(darkest(button), 80);
    }
    secondary->pressable()->setTapEnabled(false);
    test::saveScreen(window.get(), QStringLiteral("phone-secondary-disabled"));
}

TEST_F(PhoneKitTest, chipGridCellsAndEmptyCases)
{
    // Five chips in four columns: indexes 0 to 3 fill the first row and index 4 starts the second.
    QList<QWidget *> chips;
    for (int i = 0; i < 5; ++i)
        chips.append(new PillChip(QStringLiteral("칩 %1").arg(i), i == 0, [] {}));
    auto *grid = show(new EqualWidthChipGrid(4, chips));
    EXPECT_EQ(grid->rowCount(), 2);
    const QRect first = grid->cellRect(0);
    const QRect last = grid->cellRect(4);
    // The lone chip in the last row keeps the width of a full row's cell and does not stretch
    // across the grid.
    EXPECT_EQ(last.width(), first.width());
    EXPECT_EQ(last.left(), first.left());
    EXPECT_EQ(last.top(), first.bottom() + 1 + EqualWidthChipGrid::gap);
    // QRect::right is the last column inside the cell, so right() + 1 equals the grid's width when
    // the fourth cell reaches the edge.
    EXPECT_EQ(grid->cellRect(3).right() + 1, grid->width());
    EXPECT_EQ(chips[4]->geometry(), last);
    EXPECT_EQ(grid->height(), 2 * first.height() + EqualWidthChipGrid::gap);

    // Zero columns must give no rows and no height even though there is a child to place.
    EqualWidthChipGrid none(0, {new QLabel(QStringLiteral("x"))});
    EXPECT_EQ(none.rowCount(), 0);
    EXPECT_EQ(none.heightForWidth(300), 0);
    EqualWidthChipGrid empty(3, {});
    EXPECT_EQ(empty.sizeHint(), QSize(0, 0));
}

TEST_F(PhoneKitTest, pillChipHasA44PxTapTarget)
{
    int taps = 0;
    // The pill is drawn 36 px high inside a 44 px widget, which leaves (44 - 36) / 2 = 4 px above
    // and below that still take taps.
    auto *chip = show(new PillChip(QStringLiteral("전체"), true, [&] { ++taps; }, {.height = 36}));
    EXPECT_EQ(chip->height(), 44);
    const QRect pill = chip->pillRect();
    EXPECT_EQ(pill.height(), 36);
    EXPECT_EQ(pill.top(), 4);
    // 3 px above the visible pill still taps.
    QTest::mouseClick(chip->pressable(), Qt::LeftButton, {}, QPoint(pill.center().x(), pill.top() - 3));
    EXPECT_EQ(taps, 1);
    EXPECT_EQ(pixel(chip, QPoint(pill.left() + 3, pill.center().y())), tokens::lightApricot);
    // Row 1 lies in the 4 px strip above the pill, so the fill colour must not appear there.
    EXPECT_NE(pixel(chip, QPoint(pill.left() + 3, 1)), tokens::lightApricot);
    EXPECT_EQ(chip->labelStyle().weight, 600);
    EXPECT_EQ(chip->labelStyle().color, tokens::primary);
    PillChip plain(QStringLiteral("미선택"), false, {});
    EXPECT_EQ(plain.labelStyle().weight, 500);
    EXPECT_EQ(plain.labelStyle().color, tokens::strongSecondary);
    // A chip made with an empty callback has nothing to run, so its tap area counts as disabled.
    EXPECT_FALSE(plain.pressable()->isEffectivelyEnabled());
}

TEST_F(PhoneKitTest, screenHeaderLeadingControl)
{
    int closed = 0;
    auto *withClose = new ScreenHeader(QStringLiteral("학생 정보"), [&] { ++closed; }, nullptr, HeaderLeadingIcon::close);
    // No icon is named here, and the header falls back to the back control.
    auto *withBack = new ScreenHeader(QStringLiteral("기록"), [] {});
    auto *plain = new ScreenHeader(QStringLiteral("제목만"));
    column->addWidget(withBack);
    column->addWidget(plain);
    show(withClose);
    ASSERT_NE(withClose->leading(), nullptr);
    EXPECT_EQ(withClose->leading()->accessibleName(), QStringLiteral("닫기"));
    EXPECT_GE(withClose->leading()->width(), 48);
    EXPECT_EQ(withClose->leading()->height(), 48);
    EXPECT_EQ(withBack->leading()->accessibleName(), QStringLiteral("뒤로"));
    // A header without a callback gets no leading control at all.
    EXPECT_EQ(plain->leading(), nullptr);
    QTest::mouseClick(withClose->leading(), Qt::LeftButton);
    EXPECT_EQ(closed, 1);
    test::saveScreen(window.get(), QStringLiteral("phone-screen-headers"));
}

TEST_F(PhoneKitTest, infoBannerTonesAndBadgeTable)
{
    auto *green = new InfoBanner(QStringLiteral("초록 안내"), KitIcon::info, BadgeTone::green);
    auto *neutral = new InfoBanner(QStringLiteral("기본 안내"), KitIcon::info, BadgeTone::neutral);
    auto *blue = new InfoBanner(QStringLiteral("파란 안내"), KitIcon::info, BadgeTone::blue);
    column->addWidget(green);
    column->addWidget(neutral);
    show(blue);
    EXPECT_EQ(green->fillColor(), 0x0D70737Cu);
    // The top byte is the alpha, so zero means the border is invisible whatever its colour.
    EXPECT_EQ(green->borderColor() >> 24, 0u);
    // Green paints like neutral: same fill, no border, same icon colour.
    for (const QPoint point : {QPoint(1, 20), QPoint(20, green->height() - 2), QPoint(green->width() - 3, 20)})
        EXPECT_EQ(pixel(green, point), pixel(neutral, point));
    EXPECT_EQ(green->iconColor(), neutral->iconColor());
    // The tone called blue paints a warm off-white: its red byte 0xFE is higher than its blue byte
    // 0xF1.
    EXPECT_EQ(blue->fillColor(), 0xFFFEF9F1u);
    // Alpha 0x80 is 128 of 255, so the border is about half transparent.
    EXPECT_EQ(blue->borderColor(), 0x80F9BB83u);
    EXPECT_EQ(pixel(blue, QPoint(blue->width() / 2, blue->height() - 5)), 0xFFFEF9F1u);

    struct Row {
        BadgeTone tone;
        QRgb fill, text;
        int weight;
    };
    // Fills may be translucent: 0x1AFF9200 has alpha 26 of 255, about 10 percent. Apricot is the
    // one tone with weight 700; the others use 500.
    const Row rows[] = {
        {BadgeTone::apricot, 0xFFF9BB83, 0xFF292D37, 700}, {BadgeTone::blue, 0xFFFEEFE1, 0xFF292D37, 500},
        {BadgeTone::green, 0x1400BF40, 0xFF009632, 500},   {BadgeTone::orange, 0x1AFF9200, 0xFFD17600, 500},
        {BadgeTone::violet, 0x145B37ED, 0xFF5B37ED, 500},  {BadgeTone::neutral, 0x1470737C, 0xE12E2F33, 500},
        {BadgeTone::red, 0x1AFF4242, 0xFFE52222, 500},
    };
    for (const Row &row : rows) {
        const BadgeToneColors colors = badgeToneColors(row.tone);
        EXPECT_EQ(colors.fill, row.fill) << int(row.tone);
        EXPECT_EQ(colors.text, row.text) << int(row.tone);
        EXPECT_EQ(colors.weight, row.weight) << int(row.tone);
        // The badge itself is built as well, so a correct table that the widget does not use for
        // its text still fails.
        DBadge badge(QStringLiteral("검토 필요"), row.tone);
        EXPECT_GE(badge.sizeHint().height(), 28);
        EXPECT_EQ(badge.textStyle().color, row.text);
    }
}

} // namespace
} // namespace norvash::ui::phone
