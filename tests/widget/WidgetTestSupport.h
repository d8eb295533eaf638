/*
 * Runs a widget window in a test without the real main window: sample data, a scripted answerer on
 * the command channel and a virtual clock, tied together by WidgetWindowFixture. Commands reach
 * the handler that ScriptedWidgetMainSide installs, which records them and answers through one of
 * the two answer coroutines; snapshots go the other way, through the host's invoke. Main side and
 * host are built on the same clock, so a delayed answer waits on the fixture's time. A test opens
 * a window, delivers a snapshot and lets queued events run before it reads the texts.
 */
#pragma once

#include "core/Clock.h"
#include "core/Errors.h"
#include "desktop/widget/DesktopWidgetApp.h"
#include "desktop/widget/DesktopWidgetShell.h"
#include "desktop/widget/DesktopWidgetWindow.h"
#include "desktop/widget/QtWidgetWindowHost.h"
#include "desktop/widgetprotocol/DesktopWidgetSnapshot.h"
#include "desktop/widgetprotocol/WidgetChannel.h"
#include "desktop/widgetprotocol/WidgetCommandClient.h"
#include "support/CoroTest.h"
#include "ui/KitText.h"
#include "ui/KoreanWordText.h"
#include "ui/UiTestSupport.h"

#include <QAbstractButton>
#include <QLabel>
#include <QTest>

#include <functional>

namespace norvash::test {

// 2025-03-14 (a Friday) 09:05 in Seoul.
inline QDateTime widgetTestNow()
{
    return QDateTime(QDate(2025, 3, 14), QTime(9, 5));
}

inline QCoro::Task<Json> widgetTestAnswer(Json value)
{
    co_return value;
}

// The clock is held by reference across the wait and must outlive the task; the value is passed by
// value, so the coroutine frame owns it until it is returned.
inline QCoro::Task<Json> widgetTestLaterAnswer(Clock &clock, std::chrono::milliseconds delay, Json value)
{
    auto waiting = clock.sleep(delay);
    co_await std::move(waiting);
    co_return value;
}

// The main window's side of the command channel, as a test scripts it: it
// keeps every command and answers with `reply`, after `delay` on the clock
// when one is set, or fails the call while `failing` holds.
struct ScriptedWidgetMainSide {
    explicit ScriptedWidgetMainSide(Clock &clock)
        : clock(clock)
    {
        // A plain lambda, not a coroutine: it hands back the task of a free function whose
        // arguments live in that function's own frame, and a throw leaves it directly instead of
        // being stored in a task. A command that does not parse throws before it is recorded.
        setWidgetCommandHandler([this](Json wire) -> QCoro::Task<Json> {
            WidgetCommand command = WidgetCommand::fromJson(wire);
            // Recorded before the `failing` check, so a test can also count the commands whose
            // call failed.
            commands.append(command);
            if (failing)
                throw Exception(QStringLiteral("The main window is gone"));
            // The reply is worked out on arrival; changing `reply` during a delay does not alter
            // an answer already waiting.
            const Json answer = reply(command).toJson();
            // `this->` is needed because the constructor's parameter, which is not captured, hides
            // the member of the same name.
            if (delay.count() > 0)
                return widgetTestLaterAnswer(this->clock, delay, answer);
            return widgetTestAnswer(answer);
        });
    }
    // The installed handler holds `this`, so it has to go when the object does; the same capture
    // rules out copying.
    ~ScriptedWidgetMainSide() { setWidgetCommandHandler({}); }
    ScriptedWidgetMainSide(const ScriptedWidgetMainSide &) = delete;
    ScriptedWidgetMainSide &operator=(const ScriptedWidgetMainSide &) = delete;

    QList<WidgetCommand> ofType(WidgetCommandType type) const
    {
        QList<WidgetCommand> found;
        for (const WidgetCommand &command : commands)
            if (command.type == type)
                found.append(command);
        return found;
    }

    Clock &clock;
    QList<WidgetCommand> commands;
    std::function<WidgetCommandResult(const WidgetCommand &)> reply = [](const WidgetCommand &) {
        return WidgetCommandResult{true, Json::object()};
    };
    std::chrono::milliseconds delay{0};
    bool failing = false;
};

inline WidgetScheduleItem widgetTestSchedule(QString id, std::optional<QString> studentId, QTime start, QString name,
                                             QString label)
{
    WidgetScheduleItem item;
    item.id = std::move(id);
    item.studentId = std::move(studentId);
    item.startsAt = QDateTime(QDate(2025, 3, 14), start);
    item.studentName = std::move(name);
    item.label = std::move(label);
    return item;
}

// A full day: a four-period timetable, three schedules (one without a
// student, one whose name looks like markup), three to-dos, two things to
// look at in the program.
inline DesktopWidgetSnapshot widgetTestSnapshot(const QString &epoch = QStringLiteral("epoch-1"))
{
    DesktopWidgetSnapshot snapshot;
    snapshot.sessionEpoch = epoch;
    snapshot.generatedAt = widgetTestNow();
    snapshot.today = widgetTestNow();
    snapshot.className = QStringLiteral("3학년 2반");
    const QDate sunday(2025, 3, 9);
    // Two weeks from Sunday 9 March: offset 5 is Friday the 14th, today, and offset 8 is Monday
    // the 17th, both with a schedule; offset 3 is Wednesday the 12th, with a memo.
    for (int offset = 0; offset < 14; ++offset) {
        WidgetCalendarDay day;
        day.date = QDateTime(sunday.addDays(offset), QTime(0, 0));
        day.hasSchedule = offset == 5 || offset == 8;
        day.hasMemo = offset == 3;
        snapshot.calendarDays.append(day);
    }
    snapshot.schedules = {
        widgetTestSchedule(QStringLiteral("s1"), QStringLiteral("st1"), QTime(10, 30), QStringLiteral("김하늘"),
                           QStringLiteral("학생 상담")),
        widgetTestSchedule(QStringLiteral("s2"), std::nullopt, QTime(13, 0), QString(), QStringLiteral("학부모 상담")),
        widgetTestSchedule(QStringLiteral("s3"), QStringLiteral("st3"), QTime(15, 40), QStringLiteral("<b>김</b>"),
                           QStringLiteral("진로")),
    };
    // Read from the list just filled, so it must follow that assignment; it is s1 at 10:30, the
    // first start after 09:05.
    snapshot.nextCounseling = snapshot.schedules.first();
    snapshot.todos = {WidgetTodoItem{QStringLiteral("t1"), QStringLiteral("가정통신문 회신 모으기")},
                      WidgetTodoItem{QStringLiteral("t2"), QStringLiteral("체험학습 보고서 확인")},
                      WidgetTodoItem{QStringLiteral("t3"), QStringLiteral("상담 기록 정리")}};
    snapshot.students = {WidgetStudentItem{QStringLiteral("st1"), 7, QStringLiteral("김하늘"), QStringLiteral("present")},
                         WidgetStudentItem{QStringLiteral("st3"), 9, QStringLiteral("<b>김</b>"), QStringLiteral("late")}};
    snapshot.timetable = {WidgetTimetableItem{1, QStringLiteral("국어")}, WidgetTimetableItem{2, QStringLiteral("수학")},
                          WidgetTimetableItem{3, QStringLiteral("과학")}, WidgetTimetableItem{4, QStringLiteral("체육")}};
    snapshot.attentionCount = 2;
    return snapshot;
}

// Every text the window shows, in widget order.
inline QStringList widgetVisibleTexts(QWidget *root)
{
    QStringList texts;
    const auto widgets = root->findChildren<QWidget *>();
    for (QWidget *widget : widgets) {
        // Asks whether the widget would show if root did, so the list also works for a root that
        // was never shown itself.
        if (!widget->isVisibleTo(root))
            continue;
        // Text is taken as it was set, so markup in a name keeps its tags. Empty labels are
        // listed, buttons without text are not.
        if (auto *label = qobject_cast<QLabel *>(widget))
            texts << label->text();
        else if (auto *elided = qobject_cast<ElidedText *>(widget))
            texts << elided->text();
        else if (auto *words = qobject_cast<KoreanWordText *>(widget))
            texts << words->text();
        else if (auto *button = qobject_cast<QAbstractButton *>(widget); button && !button->text().isEmpty())
            texts << button->text();
    }
    return texts;
}

// One widget window over the scripted main side and a virtual clock.
struct WidgetWindowFixture {
    WidgetWindowFixture()
        : clock(widgetTestNow())
        , main(clock)
        , host(clock)
    {
    }

    QtWidgetWindowHost::WindowId open(const QString &arguments)
    {
        const auto id = host.createWindow(arguments);
        host.show(id);
        return id;
    }
    // Needs an id from open() whose window still exists, since the app is dereferenced directly.
    DesktopWidgetWindow *window(QtWidgetWindowHost::WindowId id) const { return host.app(id)->window(); }
    DesktopWidgetShell *shell(QtWidgetWindowHost::WindowId id) const { return host.app(id)->shell(); }

    void send(QtWidgetWindowHost::WindowId id, const QString &method, const Json &argument)
    {
        runCoro(host.invoke(id, method, argument));
        QCoreApplication::processEvents();
    }
    void deliver(QtWidgetWindowHost::WindowId id, const DesktopWidgetSnapshot &snapshot)
    {
        send(id, QStringLiteral("snapshot"), snapshot.toJson());
        // The fit follows on the event loop.
        QCoreApplication::processEvents();
    }
    // Lets queued channel deliveries and replies run.
    void settle()
    {
        // Handling one event may queue another, so the pass is repeated; the clock is not advanced
        // here.
        for (int round = 0; round < 5; ++round)
            QCoreApplication::processEvents();
    }

    // Declared first because the other two are built from it. Destruction runs backwards: the host
    // goes first, then the main side clears its handler, then the clock.
    VirtualClock clock;
    ScriptedWidgetMainSide main;
    QtWidgetWindowHost host;
};

} // namespace norvash::test
