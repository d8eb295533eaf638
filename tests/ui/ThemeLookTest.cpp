// The theme's check boxes and radios, enabled and disabled, and focus rings
// that show for keyboard use only.
#include "UiTestSupport.h"

#include "ui/DModal.h"
#include "ui/DesktopWidgets.h"
#include "ui/FocusHighlight.h"
#include "ui/Tokens.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QToolButton>

#include <gtest/gtest.h>

namespace norvash {
namespace {

// Whether the widget's picture holds the colour anywhere.
bool paints(QWidget *widget, QRgb color)
{
    // Takes a picture of the widget alone. The comparison with it is exact, alpha included, so a
    // blended pixel at a smoothed edge does not count as a match.
    const QImage image = widget->grab().toImage();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) == color)
                return true;
    return false;
}

TEST(ThemeLookTest, CheckBoxesAndRadiosTakeTheThemeColoursAndSize)
{
    auto window = test::themedWindow(QSize(520, 120));
    auto *row = new QHBoxLayout(window.get());
    struct Case {
        const char *name;
        bool radio, enabled;
        QRgb fill;
    };
    // The radios and check boxes share one table, and the fill depends only on whether the button
    // is enabled.
    const QList<Case> cases{
        {"check box", false, true, tokens::primary},
        {"disabled check box", false, false, tokens::disabledThumb},
        {"radio", true, true, tokens::primary},
        {"disabled radio", true, false, tokens::disabledThumb},
    };
    QList<QAbstractButton *> buttons;
    for (const Case &c : cases) {
        QAbstractButton *button = c.radio ? static_cast<QAbstractButton *>(new QRadioButton(QString::fromLatin1(c.name)))
                                          : new QCheckBox(QString::fromLatin1(c.name));
        // Radio buttons under one parent exclude each other by default, so checking the second
        // would uncheck the first and change its picture.
        button->setAutoExclusive(false);
        button->setChecked(true);
        button->setEnabled(c.enabled);
        row->addWidget(button);
        buttons.append(button);
    }
    auto *box = new DCheckbox(true, QStringLiteral("꺼진 상자"));
    box->setEnabled(false);
    row->addWidget(box);
    ASSERT_TRUE(test::showAndWait(window.get()));
    // The buttons were appended in the order of the cases, so one index serves both lists.
    for (qsizetype i = 0; i < cases.size(); ++i) {
        const Case &c = cases.at(i);
        SCOPED_TRACE(c.name);
        QAbstractButton *button = buttons.at(i);
        // Qt styles have separate metrics for the two kinds of indicator, so the case picks both
        // the metric to ask for and the size to expect.
        EXPECT_EQ(button->style()->pixelMetric(c.radio ? QStyle::PM_ExclusiveIndicatorWidth : QStyle::PM_IndicatorWidth),
                  c.radio ? 20 : 18);
        // The radio's ring and the check box's fill, and never the other state's colour.
        EXPECT_TRUE(paints(button, c.fill));
        // Looks for the colour of the opposite state. A style that ignored the enabled flag would
        // pass for one half of the cases and fail here for the other.
        EXPECT_FALSE(paints(button, c.enabled ? tokens::disabledThumb : tokens::primary));
    }
    // The kit's own check box fills with the disabled colour too.
    EXPECT_TRUE(paints(box, tokens::disabledThumb));
    EXPECT_FALSE(paints(box, tokens::primary));
    test::saveScreen(window.get(), QStringLiteral("theme-check-boxes-and-radios"));
}

TEST(ThemeLookTest, APointerPressHidesTheFocusRingAndAKeyBringsItBack)
{
    auto window = test::themedWindow(QSize(320, 120));
    auto *row = new QHBoxLayout(window.get());
    auto *field = new QLineEdit;
    auto *close = new QToolButton;
    close->setObjectName(QStringLiteral("close"));
    // A QToolButton takes focus by Tab only unless told otherwise, so without this the click below
    // would not focus it.
    close->setFocusPolicy(Qt::StrongFocus);
    // The border applies only while the keyboardFocus property is true, so the property has to
    // follow the ring state for the style sheet to show it.
    close->setStyleSheet(QStringLiteral("QToolButton[keyboardFocus=\"true\"] { border: 1px solid black; }"));
    row->addWidget(field);
    row->addWidget(close);
    ASSERT_TRUE(test::showAndWait(window.get()));
    // hasFocus() is true only inside the active window, so the focus checks below depend on this.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));

    // The button must take focus from the click and yet show no ring: focus and its ring are
    // separate states.
    QTest::mouseClick(close, Qt::LeftButton);
    ASSERT_TRUE(close->hasFocus());
    EXPECT_FALSE(showsFocusRing(close));
    EXPECT_FALSE(close->property("keyboardFocus").toBool());

    // Shift+Tab moves the focus from the button back to the field, and Tab from there returns it,
    // so the button regains focus by keyboard alone.
    QTest::keyClick(close, Qt::Key_Backtab, Qt::ShiftModifier);
    QTest::keyClick(field, Qt::Key_Tab);
    ASSERT_TRUE(close->hasFocus());
    EXPECT_TRUE(showsFocusRing(close));
    EXPECT_TRUE(close->property("keyboardFocus").toBool());
    test::saveScreen(window.get(), QStringLiteral("theme-keyboard-focus-ring"));

    // Clicking the field first takes the focus away, so the next click gives the button a fresh
    // focus by pointer, which must clear the ring left by the keyboard.
    QTest::mouseClick(field, Qt::LeftButton);
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_FALSE(showsFocusRing(close));
    EXPECT_FALSE(close->property("keyboardFocus").toBool());
}

} // namespace
} // namespace norvash
