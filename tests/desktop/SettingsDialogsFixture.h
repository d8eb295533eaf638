#pragma once

#include "../account/DemoStoreFixture.h"

#include "account/store/DesktopPreferences.h"
#include "desktop/settings/dialogs/SettingsDialogParts.h"
#include "desktop/settings/dialogs/SettingsDialogs.h"
#include "platform/PlatformUi.h"
#include "ui/DModal.h"
#include "ui/DialogHost.h"
#include "ui/DsDialog.h"
#include "ui/KoreanWordText.h"
#include "ui/MutationController.h"
#include "ui/SnackBar.h"
#include "ui/UiTestSupport.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace norvash::test {

// Starts a coroutine and keeps its answer for the test to look at.
template<typename T>
struct Running {
    std::optional<T> value;
    bool done = false;
    QCoro::Task<> task;
};

template<typename T>
std::shared_ptr<Running<T>> launch(QCoro::Task<T> task)
{
    auto running = std::make_shared<Running<T>>();
    running->task = [](QCoro::Task<T> inner, std::shared_ptr<Running<T>> into) -> QCoro::Task<> {
        into->value = co_await std::move(inner);
        into->done = true;
    }(std::move(task), running);
    return running;
}

inline std::shared_ptr<Running<bool>> launch(QCoro::Task<> task)
{
    auto running = std::make_shared<Running<bool>>();
    running->task = [](QCoro::Task<> inner, std::shared_ptr<Running<bool>> into) -> QCoro::Task<> {
        co_await std::move(inner);
        into->value = true;
        into->done = true;
    }(std::move(task), running);
    return running;
}

// A signed-in account with a real desktop store, a shown window with a
// settings page in it, and the page's settings controller.
class SettingsDialogsTest : public DemoStoreTest {
protected:
    void SetUp() override
    {
        DemoStoreTest::SetUp();
        platform.setReduceMotion(true);
        PlatformUi::setCurrent(&platform);
    }

    void TearDown() override
    {
        // Whatever is still open goes with the window.
        window.reset();
        PlatformUi::setCurrent(nullptr);
        DemoStoreTest::TearDown();
    }

    // Signs in with the configuration given so far, loads the store and shows the page.
    void open()
    {
        if (!session().isAuthenticated())
            signIn();
        bindAndLoad();
        window = themedWindow(QSize(1000, 800));
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        page = new QWidget(window.get());
        page->setObjectName(QStringLiteral("settings-page"));
        layout->addWidget(page);
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }

    DesktopPreferences preferences() { return DesktopPreferences(session().scope()->sharedDatabase()); }
    std::optional<QString> state(const QString &key) { return runCoro(db().readState(key)); }

    ModalOverlay *top() const { return window ? DialogHost::of(window.get())->top() : nullptr; }
    int dialogCount() const { return window ? DialogHost::of(window.get())->count() : 0; }
    QString dialogTitle() const
    {
        auto *card = top() ? qobject_cast<DModalCard *>(top()->card()) : nullptr;
        return card && card->titleText() ? card->titleText()->text() : QString();
    }
    template<typename T = QWidget>
    T *find(const QString &name) const
    {
        return top() && top()->card() ? top()->card()->findChild<T *>(name) : nullptr;
    }
    // The push button of a kit action or field by its object name.
    QPushButton *button(const QString &name) const { return find<QPushButton>(name); }

    // Types text (Hangul included, which QTest's key names lack) into the widget.
    static void typeText(QWidget *widget, const QString &text) { test::typeText(widget, text); }
    // Makes the account database refuse every write of one state key
    // before it happens, until refuseNothing().
    void refuseStateWrites(const QString &key)
    {
        for (const char *when : {"INSERT", "UPDATE"})
            exec(QStringLiteral("CREATE TRIGGER refuse_%1 BEFORE %1 ON sync_state_rows WHEN NEW.key = '%2' "
                                "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END")
                     .arg(QLatin1String(when), key));
    }
    void refuseNothing()
    {
        exec(QStringLiteral("DROP TRIGGER IF EXISTS refuse_INSERT"));
        exec(QStringLiteral("DROP TRIGGER IF EXISTS refuse_UPDATE"));
    }

    static void click(QWidget *widget)
    {
        ASSERT_NE(widget, nullptr);
        QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
    }
    void clickBarrier() { QTest::mouseClick(top(), Qt::LeftButton, {}, QPoint(5, 5)); }
    void pressEscape()
    {
        QWidget *target = QApplication::focusWidget() ? QApplication::focusWidget() : top();
        QTest::keyClick(target, Qt::Key_Escape);
    }
    // Waits until the dialog count settles at `count`.
    bool dialogsBecome(int count) { return waitUntil([&] { return dialogCount() == count; }); }
    template<typename T>
    bool finished(const std::shared_ptr<Running<T>> &running)
    {
        return waitUntil([&] { return running->done; });
    }

    SnackBarHost *snacks() const { return SnackBarHost::of(window.get()); }
    QString snackText() const { return snacks()->isShowingSnack() ? snacks()->currentMessage() : QString(); }
    QPushButton *snackAction() const { return snacks()->findChild<QPushButton *>(QStringLiteral("snack-retry")); }

    DesktopPlatformUi platform;
    std::unique_ptr<QWidget> window;
    QPointer<QWidget> page;
    MutationController settingsAction;
};

} // namespace norvash::test
