#include "ui/ContentSlot.h"
#include "ui/LayoutContent.h"

#include "UiTestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <functional>

namespace norvash {
namespace {

// A block with one button, as a section with its review actions.
QWidget *sectionWithButton()
{
    auto *section = new QWidget;
    auto *column = new QVBoxLayout(section);
    auto *button = new QPushButton(QStringLiteral("맞아요"));
    button->setObjectName(QStringLiteral("section-action"));
    column->addWidget(button);
    return section;
}

// A teacher scrolled down a long page presses a button of a section that is
// then drawn again: the page stays where it was rather than jumping to the
// first button at its top, where the focus would move on its own.
TEST(ContentSlotTest, RedrawingTheFocusedSectionKeepsTheScrollPlace)
{
    struct Case {
        const char *name;
        std::function<void(QWidget *holder, QWidget *&current, QWidget *next)> replace;
    };
    const QList<Case> cases{
        {"replaceContent",
         [](QWidget *holder, QWidget *&current, QWidget *next) {
             replaceContent(*static_cast<QBoxLayout *>(holder->layout()), current, next);
         }},
        {"replaceLayoutContent",
         [](QWidget *holder, QWidget *&current, QWidget *next) {
             replaceLayoutContent(holder, next);
             current = next;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto window = test::themedWindow(QSize(400, 300));
        auto *outer = new QVBoxLayout(window.get());
        auto *area = new QScrollArea;
        area->setWidgetResizable(true);
        outer->addWidget(area);
        auto *content = new QWidget;
        auto *column = new QVBoxLayout(content);
        auto *filler = new QWidget;
        filler->setFixedHeight(1500);
        column->addWidget(filler);
        auto *holder = new QWidget;
        new QVBoxLayout(holder);
        column->addWidget(holder);
        area->setWidget(content);
        QWidget *current = nullptr;
        c.replace(holder, current, sectionWithButton());
        // Made after the section, as a page's head drawn again is: next in
        // the focus chain.
        column->insertWidget(0, new QPushButton(QStringLiteral("맨 위")));

        ASSERT_TRUE(test::showAndWait(window.get()));
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        QScrollBar *bar = area->verticalScrollBar();
        bar->setValue(bar->maximum());
        auto *button = current->findChild<QPushButton *>(QStringLiteral("section-action"));
        button->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([button] { return button->hasFocus(); }));
        const int scrolled = bar->value();
        ASSERT_GT(scrolled, 1000);

        c.replace(holder, current, sectionWithButton());
        QTest::qWait(50);
        EXPECT_EQ(bar->value(), scrolled);
        // The focus stays on the page, not on a control far from the place.
        EXPECT_TRUE(QApplication::focusWidget() == nullptr || QApplication::focusWidget() == holder
                    || holder->isAncestorOf(QApplication::focusWidget()));
    }
}

} // namespace
} // namespace norvash
