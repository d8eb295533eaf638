/*
 * Drives the timetable page as a real widget over a database and store, with a gate that can hold
 * one SQL statement in flight. SetUp wraps the statement hook so that a statement passes the gate
 * first and then the hook it replaced, and installs global clock and platform pointers that
 * TearDown clears. A test seeds rows with putCells, calls open, acts through click, type or
 * replaceText, and waits with flush or settle before it reads widgets, store or rows. Periods and
 * days are zero-based in the helpers and one-based in the rows. The page must go before the store,
 * so TearDown opens the gate first.
 */
#pragma once

// The timetable page's fixture: a real signed-in account database, the
// desktop store on a virtual clock, and the page in a shown window.
#include "SettingsDialogsFixture.h"

#include "desktop/shell/DesktopShell.h"
#include "desktop/timetable/TimetablePage.h"
#include "platform/PlatformUi.h"
#include "ui/DModal.h"
#include "ui/DialogHost.h"
#include "ui/KoreanWordText.h"
#include "ui/SnackBar.h"
#include "ui/UiTestSupport.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace norvash::test {

using namespace std::chrono_literals;

// Holds the account database's thread at the first statement that contains
// a text, until released: a write stays in flight while the test acts.
class StatementGate {
public:
    // Resets both flags, so one gate can serve several holds in a test; a release left from an
    // earlier round would otherwise let the next match straight through.
    void arm(const QString &containing)
    {
        std::lock_guard lock(m_mutex);
        m_holdAt = containing;
        m_held = false;
        m_released = false;
    }
    void check(const QString &sql)
    {
        std::unique_lock lock(m_mutex);
        // An empty text is contained in every string, so without the first check an unarmed gate
        // would hold any statement.
        if (m_holdAt.isEmpty() || !sql.contains(m_holdAt))
            return;
        // Disarmed before the wait: only the first match is held, and later statements with the
        // same text pass.
        m_holdAt.clear();
        m_held = true;
        // Waiting gives the mutex back, so isHeld and release can run on the test's thread
        // meanwhile. After 20 seconds the statement goes on even without a release, so a failed
        // test doesn't hang.
        m_condition.wait_for(lock, 20s, [this] { return m_released; });
    }
    bool isHeld()
    {
        std::lock_guard lock(m_mutex);
        return m_held;
    }
    void release()
    {
        std::lock_guard lock(m_mutex);
        // Disarms as well as releases: with no statement held yet, a match that arrives later
        // isn't stopped. TearDown depends on this.
        m_holdAt.clear();
        m_released = true;
        m_condition.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_condition;
    QString m_holdAt;
    bool m_held = false;
    bool m_released = false;
};

// A signed-in account with the desktop store loaded, and the page in a shown
// window with snacks and saves on the test's clock.
class TimetablePageTest : public DemoStoreTest {
protected:
    void SetUp() override
    {
        DemoStoreTest::SetUp();
        auto faults = instance->statementHook;
        instance->statementHook = [this, faults](const QString &sql) {
            gate.check(sql);
            faults(sql);
        };
        platform.setReduceMotion(true);
        PlatformUi::setCurrent(&platform);
        SnackBarHost::setDefaultClock(&clock);
        signIn();
    }
    void TearDown() override
    {
        // Writes still running end before the store goes: the program's
        // store outlives every page, the test's does not.
        gate.release();
        // Statement failures end before the flush below, so that the last writes can succeed.
        stopFailing();
        if (window)
            SnackBarHost::of(window.get())->clearAll();
        if (page)
            runCoro(TimetablePage::flushActive());
        // Both pointers are null if the test or a parent has already deleted the widget, and
        // deleting null does nothing. The page may be a child of the shell, so it goes first and
        // takes itself off its parent.
        delete page;
        delete shell;
        window.reset();
        // Deleting the page can start a final write; the pause lets it begin, and reach the store,
        // before the loading state is checked.
        QTest::qWait(300);
        waitUntil([this] { return store.state() != DemoStoreState::loading; }, 2s);
        SnackBarHost::setDefaultClock(nullptr);
        PlatformUi::setCurrent(nullptr);
        DemoStoreTest::TearDown();
    }

    void showWindow()
    {
        window = themedWindow(QSize(1100, 760));
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        window->show();
        window->activateWindow();
        // A fatal assertion in a helper ends only that helper; the test that called it runs on.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
    void open()
    {
        bindAndLoad();
        showWindow();
        page = new TimetablePage(store, clock, window.get());
        window->layout()->addWidget(page);
        page->show();
        QTest::qWait(20);
    }
    // Rows of semester 1 of 2026 (the store's term), straight into the database.
    void putCells(const QList<std::tuple<int, int, int, QString>> &cells)
    {
        // Tuples are semester, period, day, subject, while the row takes day before period, both
        // plus one: {1, 0, 4, x} becomes semester 1, day 5, period 1. When the store is already
        // loaded, tests call reload afterwards.
        for (const auto &[semester, period, day, subject] : cells)
            runCoro(repos().timetable().put(TimetableSlotEntity{
                DemoStore::_timetableId(QStringLiteral("teacher-1"), 2026, semester, day + 1, period + 1), 2026,
                semester, day + 1, period + 1, subject}));
    }

    template<typename T = QWidget>
    T *child(const QString &name) const
    {
        return window->findChild<T *>(name);
    }
    QTextEdit *cellEdit(int period, int day) const
    {
        return child<QTextEdit>(QStringLiteral("timetable-cell-edit-%1-%2").arg(period).arg(day));
    }
    QWidget *readCell(int period, int day) const
    {
        return child(QStringLiteral("timetable-cell-%1-%2").arg(period).arg(day));
    }
    QLineEdit *timeField(int period, bool start) const
    {
        return child<QLineEdit>(
            QStringLiteral("timetable-time-%1-%2").arg(start ? QStringLiteral("start") : QStringLiteral("end")).arg(period));
    }
    QPushButton *button(const QString &name) const { return child<QPushButton>(name); }
    QString stored(int period, int day) const
    {
        // Reads the store's copy, not the database. A missing semester, period or day gives an
        // empty string, which differs from the "—" of a blank cell.
        return store.timetableGrids().value(store.semester()).value(period).value(day);
    }
    QString storedTime(int period) const { return store.timetableTimes().value(store.semester()).value(period); }
    std::optional<LocalMirrorRow> slot(int period, int day, int semester = 1)
    {
        return runCoro(repos().get(QStringLiteral("timetable_slots"),
                                   DemoStore::_timetableId(QStringLiteral("teacher-1"), 2026, semester, day + 1, period + 1)));
    }
    std::optional<QString> subjectOf(int period, int day)
    {
        const std::optional<LocalMirrorRow> row = slot(period, day);
        // No value means there is no row, which is kept apart from a row with an empty subject.
        return row ? std::optional(row->payload.value(QStringLiteral("subject")).text()) : std::nullopt;
    }
    QString snack() const
    {
        SnackBarHost *host = window->findChild<SnackBarHost *>();
        return host && host->isShowingSnack() ? host->currentMessage() : QString();
    }
    QPushButton *snackAction() const
    {
        SnackBarHost *host = window->findChild<SnackBarHost *>();
        // The same object name serves the retry and the undo action, so tests tell them apart by
        // the button's text.
        return host ? host->findChild<QPushButton *>(QStringLiteral("snack-retry")) : nullptr;
    }
    QString dialogTitle() const
    {
        ModalOverlay *top = DialogHost::of(window.get())->top();
        auto *card = top ? qobject_cast<DModalCard *>(top->card()) : nullptr;
        return card && card->titleText() ? card->titleText()->text() : QString();
    }
    QStringList dialogTexts() const
    {
        QStringList texts;
        if (ModalOverlay *top = DialogHost::of(window.get())->top())
            for (auto *text : top->card()->findChildren<KoreanWordText *>())
                texts << text->text();
        return texts;
    }
    template<typename T = QWidget>
    T *inDialog(const QString &name) const
    {
        // Searches only the topmost dialog, so a widget of the same name in the page below can't
        // match.
        ModalOverlay *top = DialogHost::of(window.get())->top();
        return top && top->card() ? top->card()->findChild<T *>(name) : nullptr;
    }

    void click(QWidget *widget)
    {
        ASSERT_NE(widget, nullptr);
        QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
        QCoreApplication::processEvents();
    }
    void startEditing()
    {
        click(button(QStringLiteral("timetable-edit")));
        ASSERT_TRUE(page->isEditing());
    }
    // Types text, Hangul included, into the focused widget.
    static void type(QWidget *widget, const QString &text)
    {
        // The character travels in the event's text with an unknown key, so Hangul needs no key
        // code. sendEvent returns after the widget has handled it.
        for (const QChar c : text) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
            QApplication::sendEvent(widget, &press);
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
            QApplication::sendEvent(widget, &release);
        }
    }
    // Focus moves without a press, so no tap outside commits on the way.
    void replaceText(QTextEdit *edit, const QString &text)
    {
        ASSERT_NE(edit, nullptr);
        edit->setFocus(Qt::TabFocusReason);
        edit->selectAll();
        // Typing an empty text would send no key at all and leave the selected text in place.
        if (text.isEmpty())
            QTest::keyClick(edit, Qt::Key_Backspace);
        else
            type(edit, text);
    }
    void replaceText(QLineEdit *field, const QString &text)
    {
        ASSERT_NE(field, nullptr);
        field->setFocus(Qt::MouseFocusReason);
        field->selectAll();
        type(field, text);
    }
    void flush() { runCoro(TimetablePage::flushActive()); }
    // Lets every write started so far end, then the reloads they caused.
    void settle()
    {
        // The short wait lets writes and reloads start; checked at once, the state might not be
        // loading yet. A timeout below isn't reported here, only by what the test expects next.
        QTest::qWait(30);
        waitUntil([this] { return store.state() != DemoStoreState::loading; }, 5s);
    }

    DesktopPlatformUi platform;
    StatementGate gate;
    std::unique_ptr<QWidget> window;
    QPointer<TimetablePage> page;
    QPointer<DesktopShell> shell;
};

} // namespace norvash::test
