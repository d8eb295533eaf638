/*
 * Gives modal tests a live window, lookups into the topmost dialog, and a way to run a coroutine
 * without blocking on it. The lookups go through the window's DialogHost, so they need the window
 * to exist and see just the dialog on top. start() shares a Started record between the test and
 * the coroutine, which fills it in when the awaited task ends.
 */
#pragma once

#include "UiTestSupport.h"

#include "platform/PlatformUi.h"
#include "support/CoroTest.h"
#include "ui/DModal.h"
#include "ui/DialogHost.h"

#include <QApplication>
#include <QPushButton>

#include <gtest/gtest.h>

#include <optional>
#include <type_traits>

namespace norvash::test {

// A shown, active, themed window with dialogs that close without the fade.
class ModalFixture : public testing::Test {
protected:
    void SetUp() override
    {
        platform.setReduceMotion(true);
        PlatformUi::setCurrent(&platform);
        window = themedWindow(QSize(1000, 800));
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
    void TearDown() override
    {
        // The window goes first, so its widgets are destroyed while the platform is still set.
        window.reset();
        PlatformUi::setCurrent(nullptr);
    }

    ModalOverlay *top() const { return DialogHost::of(window.get())->top(); }
    DModalCard *card() const { return top() ? qobject_cast<DModalCard *>(top()->card()) : nullptr; }
    template<typename T = QWidget>
    T *find(const QString &name) const
    {
        return top() && top()->card() ? top()->card()->findChild<T *>(name) : nullptr;
    }
    QPushButton *button(const QString &text) const
    {
        if (!top() || !top()->card())
            return nullptr;
        for (QPushButton *b : top()->card()->findChildren<QPushButton *>())
            if (b->text() == text)
                return b;
        return nullptr;
    }
    // The card is centred with a margin around it, so (5, 5) falls beside it.
    void clickBarrier() { QTest::mouseClick(top(), Qt::LeftButton, {}, QPoint(5, 5)); }
    void pressEscape()
    {
        // Keys go to the focus widget, as real ones do, or to the overlay if nothing has the
        // focus.
        QWidget *target = QApplication::focusWidget() ? QApplication::focusWidget() : top();
        QTest::keyClick(target, Qt::Key_Escape);
    }

    DesktopPlatformUi platform;
    std::unique_ptr<QWidget> window;
};

// Starts a coroutine and keeps its result for the test to look at.
template<typename T>
struct Started {
    std::optional<T> value;
    // Set after value, so true means the value is there. An exception from the task leaves it
    // false.
    bool done = false;
    QCoro::Task<> task;
};

// std::optional<void> cannot exist, so a task without a result records done alone.
template<>
struct Started<void> {
    bool done = false;
    QCoro::Task<> task;
};

template<typename T>
std::shared_ptr<Started<T>> start(QCoro::Task<T> task)
{
    auto started = std::make_shared<Started<T>>();
    // The task and the record are parameters, not captures: they move into the coroutine's frame,
    // while the lambda object dies with this statement.
    started->task = [](QCoro::Task<T> inner, std::shared_ptr<Started<T>> into) -> QCoro::Task<> {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(inner);
        } else {
            into->value = co_await std::move(inner);
        }
        into->done = true;
    }(std::move(task), started);
    return started;
}

} // namespace norvash::test
