// The calendar page over a real account database, signed in to the
// development service in this process: the month grid and its pills, the
// day panel, navigation, the hand-offs from other pages and the taps.
#include "CalendarFixture.h"

#include "account/repositories/RepositorySet.h"
#include "account/repositories/TypedRepositories.h"
#include "account/session/AccountScope.h"
#include "account/store/DemoStore.h"
#include "desktop/calendar/CalendarMonthGrid.h"
#include "desktop/calendar/CalendarPage.h"
#include "desktop/calendar/ExcelImportDialog.h"
#include "desktop/root/RootPages.h"
#include "desktop/shell/DesktopShell.h"
#include "dev-service/DevServiceState.h"
#include "domain/Entities.h"
#include "support/CoroTest.h"
#include "ui/DesktopPageFrame.h"
#include "ui/DesktopWidgets.h"
#include "ui/KitText.h"
#include "ui/KoreanWordText.h"
#include "ui/ModalTestSupport.h"
#include "ui/SnackBar.h"

#include <QAbstractButton>
#include <QApplication>
#include <QHelpEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>

#include <qcoro/qcorosignal.h>

#include <gtest/gtest.h>

namespace norvash {
namespace {

// Tuesday 14 July 2026, 10:00.
const QDate kCalendarToday(2026, 7, 14);

// Drives the page with real mouse clicks and checks it through widgets, grid geometry and screen
// pixels. A test usually writes rows through the repositories, calls reload() so the store takes
// them in, then openPage(). Geometry from cell() is in the coordinates of grid()->weeks();
// onScreen() turns it into window coordinates for reading pixels.
class CalendarPageTest : public test::CalendarFixture {
protected:
    // The base keeps this list and writes it to the database in its SetUp(), so tests can refer to
    // st-1 to st-5 at once. The fifth name holds markup characters.
    CalendarPageTest()
        : CalendarFixture(QDateTime(kCalendarToday, QTime(10, 0)),
                          {{"st-1", "김하늘", 1}, {"st-2", "이바다", 2}, {"st-3", "박구름", 3}, {"st-4", "최별", 4},
                           {"st-5", "<b>정산</b>", 5}})
    {
    }

    void SetUp() override
    {
        CalendarFixture::SetUp();
        // Notes which day was selected when the page asked for a reservation, then finishes
        // without suspending, so the page sees a dialog that closes at once.
        dialogs.addSchedule = [this](CalendarPage &page) -> QCoro::Task<> {
            reservations.append(page.selected());
            co_return;
        };
        // This is a plain function that returns a task, not a coroutine. The call is recorded, and
        // the write started, before the page awaits anything.
        dialogs.memo = [this](CalendarPage &page, std::optional<int> index, std::optional<QString> initial) {
            memoDialogs.append({page.selected(), index, initial});
            // Starts a write under the page's own action, which makes the page busy until
            // releaseMemoWrite fires. The handle is kept in memoWrite, so the write goes on after
            // this function returns. The dialog's own task does not wait for it.
            if (holdMemoWrite)
                memoWrite = test::start(page.action().run(&page, [this]() -> QCoro::Task<> {
                    co_await qCoro(&releaseMemoWrite, &QTimer::timeout);
                }));
            // The inner lambda captures nothing on purpose of lifetime: the closure is a temporary
            // that is gone after this statement, so a coroutine made from it must not reach for
            // captures.
            return []() -> QCoro::Task<> { co_return; }();
        };
    }

    // Writes straight to the account database and waits for the write to end. Callers follow a
    // batch of these with reload(), which makes the store read again and lets the page catch up.
    void putSchedule(const QString &id, const QString &studentId, const QDateTime &at, bool imported = false,
                     const QString &title = QStringLiteral("진로 상담"))
    {
        ScheduleEntity entity;
        entity.id = id;
        entity.studentId = studentId;
        entity.title = title;
        entity.startsAt = at;
        // The batch id is the one difference between an imported schedule and an ordinary one
        // here; the grid then gives the pill the kind imported and draws it with a dashed outline.
        if (imported)
            entity.importBatchId = QStringLiteral("batch-1");
        test::runCoro(repos().schedules().put(entity));
    }
    // Goes through the generic put() with a table name and column map. The student is st-1
    // whatever the schedule says: sc-next belongs to st-4 and still must get the record badge, so
    // the expected link is schedule_id, not the student.
    void putConfirmedRecord(const QString &id, const QString &scheduleId)
    {
        test::runCoro(repos().put(QStringLiteral("sessions"),
                                  {{QStringLiteral("student_id"), QStringLiteral("st-1")},
                                   {QStringLiteral("schedule_id"), scheduleId},
                                   {QStringLiteral("source"), QStringLiteral("voice")},
                                   {QStringLiteral("status"), QStringLiteral("confirmed")},
                                   {QStringLiteral("topics"), QStringList()},
                                   {QStringLiteral("occurred_at"), now},
                                   {QStringLiteral("academic_year"), 2026}},
                                  id));
    }
    // The July the screenshot shows: today (the 14th) with two schedules out
    // of order and a memo; an imported schedule on the 16th; a memo alone on
    // the 20th; five schedules on the 22nd.
    void fillJuly()
    {
        // 14:00 is written before 09:30, so a test that finds them the other way round has proved
        // sorting by time and not insertion order.
        putSchedule(QStringLiteral("sc-1400"), QStringLiteral("st-1"), QDateTime(kCalendarToday, QTime(14, 0)));
        putSchedule(QStringLiteral("sc-0930"), QStringLiteral("st-2"), QDateTime(kCalendarToday, QTime(9, 30)));
        putMemo(QStringLiteral("m-14"), kCalendarToday, QStringLiteral("<i>학부모</i> 전화 드리기"));
        putSchedule(QStringLiteral("sc-imp"), QStringLiteral("st-3"), QDateTime(QDate(2026, 7, 16), QTime(15, 0)), true);
        putMemo(QStringLiteral("m-20"), QDate(2026, 7, 20), QStringLiteral("현장체험학습"));
        // The hour serves both as start time and as the end of the id, for example sc-22-9 at
        // 09:00, so two entries must not share an hour or the second would reuse the id of the
        // first.
        const QList<std::pair<const char *, int>> busyDay{{"st-1", 9}, {"st-2", 10}, {"st-3", 11}, {"st-4", 13}, {"st-5", 15}};
        for (const auto &[student, hour] : busyDay)
            putSchedule(QStringLiteral("sc-22-%1").arg(hour), QString::fromLatin1(student),
                        QDateTime(QDate(2026, 7, 22), QTime(hour, 0)));
        reload();
    }

    // The layout gives the page to the window as its parent. The member is a QPointer, so a test
    // may delete the page and call this again: the pointer turns null by itself, and the delete at
    // tear-down is then harmless.
    void openPage()
    {
        page = new CalendarPage(store, dialogs);
        window->layout()->addWidget(page);
        page->show();
        settle();
    }

    CalendarMonthGrid *grid() const { return page->grid(); }
    // Returns a snapshot. After a resize, a reload or a change of month it has to be fetched
    // again. A date without a cell fails the test but does not stop it, since a function that
    // returns a value cannot use ASSERT; the caller goes on with an empty geometry.
    CalendarCellGeometry cell(QDate date) const
    {
        const std::optional<CalendarCellGeometry> found = grid()->cellOf(date);
        EXPECT_TRUE(found) << date.toString(Qt::ISODate).toStdString();
        return found.value_or(CalendarCellGeometry{});
    }
    // Lists the pills the cell really shows. Those folded into "+n" are counted in
    // CalendarCellGeometry::more and are missing here.
    QStringList pillTexts(QDate date) const
    {
        QStringList texts;
        for (const CalendarPill &pill : cell(date).pills)
            texts.append(pill.text);
        return texts;
    }
    void tapGrid(QPointF at) const { QTest::mouseClick(grid()->weeks(), Qt::LeftButton, {}, at.toPoint()); }
    void tapDay(QDate date) const
    {
        // Aims at the centre of the day's mark, away from the pills, because a tap on a schedule
        // pill would also open its detail.
        const CalendarCellGeometry geometry = cell(date);
        tapGrid(geometry.mark.center());
        settle();
    }
    QPushButton *header(const QString &accessibleName) const
    {
        // Matches either the accessible name or the visible text, so one helper serves buttons
        // that carry their label in either place. Null means that no button matches.
        for (QPushButton *button : page->frame()->header()->findChildren<QPushButton *>())
            if (button->accessibleName() == accessibleName || button->text() == accessibleName)
                return button;
        return nullptr;
    }
    // Has to return void for ASSERT_NE to compile. A failed assertion leaves this helper, not the
    // test that called it.
    void clickHeader(const QString &name)
    {
        QPushButton *button = header(name);
        ASSERT_NE(button, nullptr) << name.toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
        settle();
    }
    QString title() const
    {
        return page->frame()->header()->findChild<ElidedText *>(QStringLiteral("d-page-title"))->text();
    }
    QWidget *panel() const { return page->panel(); }
    QString panelHeading() const
    {
        return panel()->findChild<QWidget *>(QStringLiteral("calendar-day-title"))->findChild<KoreanWordText *>()->text();
    }
    QStringList panelTexts(const QString &rowName, const QString &textName) const
    {
        QStringList texts;
        for (QWidget *row : panel()->findChildren<QWidget *>(rowName)) {
            auto *text = row->findChild<KoreanWordText *>(textName);
            texts.append(text ? text->text() : QStringLiteral("<none>"));
        }
        return texts;
    }
    QStringList badges() const
    {
        QStringList labels;
        for (auto *badge : panel()->findChildren<desktop::DBadge *>(QStringLiteral("calendar-schedule-row-badge")))
            labels.append(badge->accessibleName());
        return labels;
    }
    // The list is empty when the panel has no empty-day message, so an absent message and an
    // unexpected text both fail a comparison.
    QStringList emptyTexts() const
    {
        QStringList texts;
        if (QWidget *empty = panel()->findChild<QWidget *>(QStringLiteral("calendar-day-empty")))
            for (KoreanWordText *text : empty->findChildren<KoreanWordText *>())
                texts.append(text->text());
        return texts;
    }
    // Null is a valid answer: tests use it to check that a past day offers no reservation button.
    // The button is looked up anew on each call, so no pointer is held across a change of the
    // panel.
    QPushButton *panelButton(const char *name) const
    {
        return panel()->findChild<QPushButton *>(QString::fromLatin1(name));
    }
    // The grab is in device pixels while onScreen() gives widget coordinates, so the pixel checks
    // count on a device pixel ratio of 1.
    QImage screen() const { return window->grab().toImage(); }
    QPoint onScreen(QPointF inWeeks) const { return grid()->weeks()->mapTo(window.get(), inWeeks.toPoint()); }
    // Whether some pixel of the rectangle (in week-row coordinates) has the colour.
    bool hasColour(const QImage &image, const QRectF &inWeeks, QRgb colour) const
    {
        // A QRect built from two corners includes both, so the loops below run to right() and
        // bottom() inclusive. Alpha is masked off and the match is exact: blended edge pixels do
        // not count, but one fully covered pixel is enough.
        const QRect area(onScreen(inWeeks.topLeft()), onScreen(inWeeks.bottomRight()));
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                if ((image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF))
                    return true;
        return false;
    }

    CalendarPageDialogs dialogs;

    // What the stand-in dialogs were opened with.
    struct MemoDialogCall {
        // The selected day at the time of the call. index is the zero-based place of the memo
        // among that day's memos, with initial as its present text; index is empty when a new memo
        // is to be added.
        QDate day;
        std::optional<int> index;
        std::optional<QString> initial;
    };
    QList<QDate> reservations;
    QList<MemoDialogCall> memoDialogs;
    // With this set the memo stand-in starts a write that waits for the timer.
    bool holdMemoWrite = false;
    // Stays stopped until a test starts it, so a held write keeps the page busy for as long as the
    // test needs to look at it.
    QTimer releaseMemoWrite;
    std::shared_ptr<test::Started<bool>> memoWrite;
};

// A colour over white, as the screen shows it.
QRgb calendarOverWhite(QRgb colour)
{
    const int a = qAlpha(colour);
    // Adding 127 before the division rounds to the nearest value. For 0x1470737C alpha is 20, so
    // red 112 gives (2240 + 59925 + 127) / 255 = 244, and the whole colour becomes 244, 244, 245.
    auto mix = [a](int c) { return (c * a + 255 * (255 - a) + 127) / 255; };
    return qRgb(mix(qRed(colour)), mix(qGreen(colour)), mix(qBlue(colour)));
}

// Compares channel by channel, with the tolerance included. It is meant for translucent fills,
// where the painter may round the blend differently from calendarOverWhite(); opaque colours are
// compared exactly.
bool calendarColourNear(QRgb actual, QRgb expected, int tolerance = 2)
{
    return std::abs(qRed(actual) - qRed(expected)) <= tolerance &&
           std::abs(qGreen(actual) - qGreen(expected)) <= tolerance &&
           std::abs(qBlue(actual) - qBlue(expected)) <= tolerance;
}

TEST_F(CalendarPageTest, showsJulyWithItsPillsMarksAndDayPanel)
{
    fillJuly();
    openPage();
    // Leaves today and comes back, so the panel checked below is the one shown after a change of
    // day.
    tapDay(QDate(2026, 7, 16));
    tapDay(kCalendarToday);
    EXPECT_EQ(title(), QStringLiteral("2026년 7월"));
    // 1 July 2026 is a Wednesday. With weeks starting on Sunday, 3 leading cells and 31 days make
    // 34, which takes five rows.
    EXPECT_EQ(grid()->content().month.rows, 5);

    // Order: 09:30 before 14:00 in the cell and in the panel, memos after schedules.
    EXPECT_EQ(pillTexts(kCalendarToday),
              (QStringList{QStringLiteral("09:30 이바다"), QStringLiteral("14:00 김하늘"),
                           QStringLiteral("📝 <i>학부모</i> 전화 드리기")}));
    EXPECT_EQ(panelTexts(QStringLiteral("calendar-schedule-row"), QStringLiteral("calendar-schedule-row-title")),
              (QStringList{QStringLiteral("09:30 · 이바다"), QStringLiteral("14:00 · 김하늘")}));
    EXPECT_EQ(panelTexts(QStringLiteral("calendar-memo-row"), QStringLiteral("calendar-memo-row-text")),
              QStringList{QStringLiteral("<i>학부모</i> 전화 드리기")});
    const QList<CalendarPill> today = cell(kCalendarToday).pills;
    ASSERT_EQ(today.size(), 3);
    EXPECT_EQ(today[0].kind, CalendarPill::Kind::schedule);
    EXPECT_EQ(today[2].kind, CalendarPill::Kind::memo);
    // value(0) yields a default pill when the list is empty, so a missing pill becomes a failed
    // comparison or a later check and not an access out of range.
    EXPECT_EQ(cell(QDate(2026, 7, 16)).pills.value(0).kind, CalendarPill::Kind::imported);

    // Five schedules on the 22nd in a cell that holds three pills.
    const CalendarCellGeometry busy = cell(QDate(2026, 7, 22));
    // Five pills do not fit into three places, so one place goes to the "+n" line: two pills are
    // shown and 5 - 2 = 3 are hidden. This also confirms that window size and font give the cell
    // room for three, on which the next two checks rest.
    ASSERT_EQ(CalendarMonthGrid::_eventCapacity(busy.pillArea.height(), grid()->_eventPillHeight(), 5),
              (CalendarCapacity{2, 3}));
    EXPECT_EQ(busy.pills.size(), 2);
    EXPECT_EQ(busy.more, 3);

    // Select the 16th for the picture: today keeps its dark mark.
    tapDay(QDate(2026, 7, 16));
    test::saveScreen(window.get(), QStringLiteral("calendar"));
    // Every pixel check below reads this one picture. The cells are fetched after the tap on the
    // 16th, so their geometry belongs to the same layout.
    const QImage image = screen();

    const CalendarCellGeometry todayCell = cell(kCalendarToday);
    // 0.38 of the height below the centre is still inside the circle, whose radius is 0.5, but
    // clear of the digits. With a mark 30 high the point lies 11.4 below the centre. The same
    // offset is used for the selected day.
    const QPointF belowNumber(todayCell.mark.center().x(), todayCell.mark.center().y() + todayCell.mark.height() * 0.38);
    EXPECT_EQ(image.pixel(onScreen(belowNumber)), 0xFF292D37u);
    EXPECT_TRUE(hasColour(image, todayCell.mark, 0xFFFEF9F1));
    const CalendarCellGeometry selected = cell(QDate(2026, 7, 16));
    const QPointF selectedFill(selected.mark.center().x(), selected.mark.center().y() + selected.mark.height() * 0.38);
    EXPECT_EQ(image.pixel(onScreen(selectedFill)), 0xFFFEEFE1u);
    ASSERT_TRUE(todayCell.dot);
    EXPECT_EQ(image.pixel(onScreen(todayCell.dot->center())), 0xFFF9BB83u);
    EXPECT_FALSE(cell(QDate(2026, 7, 20)).dot) << "a day with only a memo has no dot";

    // An ordinary pill is filled; an imported one is outlined with dark text.
    const QRectF filled = todayCell.pillRects[0];
    // Three pixels in from the right edge the point is on the fill and away from the border and
    // the start of the text. The fill is translucent, hence the comparison with a tolerance.
    EXPECT_TRUE(calendarColourNear(image.pixel(onScreen(QPointF(filled.right() - 3, filled.center().y()))),
                                   calendarOverWhite(0x1470737C)));
    const QRectF imported = selected.pillRects[0];
    EXPECT_EQ(image.pixel(onScreen(QPointF(imported.right() - 4, imported.center().y()))), 0xFFFFFFFFu);
    // The inset of 6 and 2 pixels leaves the outline out, so a dark pixel found here must come
    // from the text. The same search in the filled pill finds none, which tells the two text
    // colours apart.
    EXPECT_TRUE(hasColour(image, imported.adjusted(6, 2, -6, -2), 0xFF292D37));
    EXPECT_FALSE(hasColour(image, filled.adjusted(6, 2, -6, -2), 0xFF292D37));
    // Along the imported pill's top edge the outline breaks into dashes.
    int dashRuns = 0;
    bool inDash = false;
    // Walks the edge pixel by pixel, leaving out the rounded ends. Two pixel rows are read because
    // the line may fall on either of them. A run is counted where light turns to dark.
    for (double x = imported.left() + 6; x < imported.right() - 6; x += 1) {
        const QRgb above = image.pixel(onScreen(QPointF(x, imported.top())));
        const QRgb below = image.pixel(onScreen(QPointF(x, imported.top() + 1)));
        const bool dark = qGray(above) < 245 || qGray(below) < 245;
        dashRuns += dark && !inDash;
        inDash = dark;
    }
    // Expects about one dash for every 8 pixels, less one for a cut dash at the ends. A pill 132
    // wide needs int(120 / 8) - 1 = 14 runs, while a solid line would give a single one.
    EXPECT_GE(dashRuns, int((imported.width() - 12) / 8) - 1);

    // Weekday header: "일" in red, the others muted.
    auto *weekdays = grid();
    const int headerHeight = weekdays->headerHeight();
    const QPoint gridOrigin = weekdays->mapTo(window.get(), QPoint(0, 0));
    auto redIn = [&](int column) {
        // Integer division may leave up to six pixels at the right edge unread; columns 0 and 1
        // are not affected beyond a slight shift. Column 0 is Sunday.
        const int columnWidth = weekdays->width() / 7;
        for (int y = 0; y < headerHeight; ++y)
            for (int x = column * columnWidth; x < (column + 1) * columnWidth; ++x)
                if ((image.pixel(gridOrigin + QPoint(x, y)) & 0xFFFFFF) == 0xFF4242)
                    return true;
        return false;
    };
    EXPECT_TRUE(redIn(0));
    EXPECT_FALSE(redIn(1));
}

TEST_F(CalendarPageTest, laysOutFourToSixWeekRows)
{
    openPage();
    // Leading cells plus days decide the rows: February starts on a Sunday, 0 + 28 fills 4; May on
    // a Friday, 5 + 31 = 36 needs 6; August on a Saturday, 6 + 31 = 37 needs 6; July has 34 and
    // needs 5.
    const QList<std::pair<QDate, int>> months{
        {QDate(2026, 2, 1), 4}, {QDate(2026, 5, 1), 6}, {QDate(2026, 8, 1), 6}, {QDate(2026, 7, 1), 5}};
    for (const auto &[month, rows] : months) {
        // The page is already open, so the month changes through the store's pending date and not
        // through the header buttons.
        store.openCalendarAt(month.startOfDay());
        settle();
        SCOPED_TRACE(month.toString(Qt::ISODate).toStdString());
        EXPECT_EQ(page->month(), month);
        EXPECT_EQ(grid()->content().month.rows, rows);
        const QDate last(month.year(), month.month(), month.daysInMonth());
        // The last day of a month lies in the last row, so its top shows that the rows are of
        // equal height and that none is missing. The half pixel in the next check allows for
        // rounding.
        EXPECT_NEAR(cell(last).cell.top(), (rows - 1) * grid()->rowHeight(), 0.01);
        EXPECT_LE(rows * grid()->rowHeight(), grid()->weeks()->height() + 0.5);
    }
}

TEST_F(CalendarPageTest, fitsPillsToTheCellsCapacity)
{
    struct Case {
        const char *what;
        // Height of the pill area measured in pills, so the cases hold for any font.
        double slots;
        int pills;
        CalendarCapacity shown;
    };
    // When the pills do not fit, "+n" takes a place of its own: 3.5 heights hold three, so five
    // pills give 2 shown and 3 hidden. Exactly three heights still count as three. Below one
    // height, several pills become a bare count, but a single pill is shown anyway.
    const QList<Case> cases{
        {"capacity 3, five pills", 3.5, 5, {2, 3}},
        {"as many pills as capacity", 3, 3, {3, 0}},
        {"one more than capacity", 3, 4, {2, 2}},
        {"lower than one pill", 0.6, 4, {0, 4}},
        {"lower than one pill, one pill", 0.6, 1, {1, 0}},
        {"no pills", 2, 0, {0, 0}},
    };
    openPage();
    const double pill = grid()->_eventPillHeight();
    for (const Case &c : cases)
        EXPECT_EQ(CalendarMonthGrid::_eventCapacity(c.slots * pill, pill, c.pills), c.shown) << c.what;

    // One pill is the laid-out "+99" in the cell style, plus 7.
    QTextLayout layout(QStringLiteral("+99"), grid()->cellStyle().toFont());
    layout.beginLayout();
    QTextLine line = layout.createLine();
    // Wide enough that "+99" stays on one line; the height of that line is what the pill height is
    // built from.
    line.setLineWidth(1000);
    layout.endLayout();
    EXPECT_DOUBLE_EQ(pill, line.height() + 7);
    EXPECT_EQ(grid()->cellStyle().weight, 500);

    // A cell too low for one pill still shows "+n" (the window leaves the minimum rows).
    window->resize(1280, 420);
    fillJuly();
    settle();
    const CalendarCellGeometry busy = cell(QDate(2026, 7, 22));
    EXPECT_EQ(busy.pills.size() + busy.more, 5);
    EXPECT_GT(busy.more, 0);
    EXPECT_NEAR(grid()->rowHeight(), grid()->minimumRowHeight(), 0.01);
    EXPECT_GT(grid()->scrollArea()->verticalScrollBar()->maximum(), 0);
}

TEST_F(CalendarPageTest, movesBetweenMonths)
{
    // The store asks for the time through a function that reads this member, so the assignment
    // moves "today". It must come before openPage(), which starts on today's month.
    now = QDateTime(QDate(2026, 3, 5), QTime(10, 0));
    openPage();
    ASSERT_NE(header(QStringLiteral("이전 달")), nullptr);
    EXPECT_EQ(header(QStringLiteral("이전 달"))->toolTip(), QStringLiteral("이전 달"));
    EXPECT_EQ(header(QStringLiteral("다음 달"))->toolTip(), QStringLiteral("다음 달"));
    clickHeader(QStringLiteral("이전 달"));
    clickHeader(QStringLiteral("이전 달"));
    EXPECT_EQ(page->month(), QDate(2026, 1, 1));
    clickHeader(QStringLiteral("이전 달"));
    EXPECT_EQ(page->month(), QDate(2025, 12, 1));
    // A month other than today's selects its first day; back in today's month, March, the 5th is
    // selected again.
    EXPECT_EQ(page->selected(), QDate(2025, 12, 1));
    EXPECT_EQ(title(), QStringLiteral("2025년 12월"));
    for (int i = 0; i < 3; ++i)
        clickHeader(QStringLiteral("다음 달"));
    EXPECT_EQ(page->month(), QDate(2026, 3, 1));
    EXPECT_EQ(page->selected(), QDate(2026, 3, 5));
    clickHeader(QStringLiteral("다음 달"));
    EXPECT_EQ(page->selected(), QDate(2026, 4, 1));
    // Ten steps on from April 2026 cross the year end and reach February 2027.
    for (int i = 0; i < 10; ++i)
        clickHeader(QStringLiteral("다음 달"));
    EXPECT_EQ(page->month(), QDate(2027, 2, 1));
    clickHeader(QStringLiteral("오늘"));
    EXPECT_EQ(page->month(), QDate(2026, 3, 1));
    EXPECT_EQ(page->selected(), QDate(2026, 3, 5));

    // In today's December, "‹" from January selects today, not the 1st.
    delete page;
    now = QDateTime(QDate(2025, 12, 10), QTime(9, 0));
    openPage();
    clickHeader(QStringLiteral("다음 달"));
    clickHeader(QStringLiteral("이전 달"));
    EXPECT_EQ(page->month(), QDate(2025, 12, 1));
    EXPECT_EQ(page->selected(), QDate(2025, 12, 10));
}

TEST_F(CalendarPageTest, showsTheSelectedDaysScheduleMemosAndActions)
{
    // At 10:00 the three schedules of today cover the three badges: 08:00 has a confirmed record,
    // 09:00 is over without one, and 16:00 is still to come.
    putSchedule(QStringLiteral("sc-done"), QStringLiteral("st-1"), QDateTime(kCalendarToday, QTime(8, 0)));
    putConfirmedRecord(QStringLiteral("se-1"), QStringLiteral("sc-done"));
    putSchedule(QStringLiteral("sc-past"), QStringLiteral("st-2"), QDateTime(kCalendarToday, QTime(9, 0)));
    putSchedule(QStringLiteral("sc-later"), QStringLiteral("st-3"), QDateTime(kCalendarToday, QTime(16, 0)));
    putSchedule(QStringLiteral("sc-next"), QStringLiteral("st-4"), QDateTime(QDate(2026, 7, 15), QTime(11, 0)));
    putConfirmedRecord(QStringLiteral("se-2"), QStringLiteral("sc-next"));
    putMemo(QStringLiteral("m-1"), kCalendarToday, QStringLiteral("첫 메모"));
    putMemo(QStringLiteral("m-2"), kCalendarToday, QStringLiteral("둘째 메모"));
    reload();
    openPage();
    EXPECT_EQ(panelHeading(), QStringLiteral("7월 14일 (화)"));
    EXPECT_EQ(badges(), (QStringList{QStringLiteral("기록 ✓"), QStringLiteral("지난 일정"), QStringLiteral("예정")}));
    EXPECT_NE(panel()->findChild<QWidget *>(QStringLiteral("calendar-day-foot-note")), nullptr);
    EXPECT_NE(panelButton("calendar-add-reservation-button"), nullptr) << "today keeps the reservation";
    test::saveScreen(window.get(), QStringLiteral("calendar-day-panel"));
    // A confirmed record shows even before the time.
    tapDay(QDate(2026, 7, 15));
    EXPECT_EQ(badges(), QStringList{QStringLiteral("기록 ✓")});

    // Empty days: yesterday offers only a memo, tomorrow both.
    tapDay(QDate(2026, 7, 13));
    EXPECT_EQ(emptyTexts(), (QStringList{QStringLiteral("이 날 일정과 메모가 없어요"),
                                         QStringLiteral("지난 날은 메모만 추가할 수 있어요.")}));
    test::saveScreen(window.get(), QStringLiteral("calendar-past-day"));
    EXPECT_EQ(panelButton("calendar-add-reservation-button"), nullptr);
    EXPECT_NE(panelButton("calendar-add-memo-button"), nullptr);
    EXPECT_EQ(panel()->findChild<QWidget *>(QStringLiteral("calendar-day-foot-note")), nullptr);
    tapDay(QDate(2026, 7, 16));
    EXPECT_EQ(emptyTexts(), (QStringList{QStringLiteral("이 날 일정과 메모가 없어요"),
                                         QStringLiteral("상담 예약이나 메모를 추가해 보세요.")}));
    EXPECT_NE(panelButton("calendar-add-reservation-button"), nullptr);

    // The memo rows and buttons open the stand-in dialogs on the selected day.
    tapDay(kCalendarToday);
    QList<QWidget *> memoRows = panel()->findChildren<QWidget *>(QStringLiteral("calendar-memo-row"));
    ASSERT_EQ(memoRows.size(), 2);
    // The second row must report index 1 and its own text, which shows that each row is tied to
    // its own memo.
    QTest::mouseClick(memoRows[1], Qt::LeftButton);
    settle();
    ASSERT_EQ(memoDialogs.size(), 1);
    EXPECT_EQ(memoDialogs[0].day, kCalendarToday);
    EXPECT_EQ(memoDialogs[0].index, 1);
    EXPECT_EQ(memoDialogs[0].initial, QStringLiteral("둘째 메모"));
    QTest::mouseClick(panelButton("calendar-add-reservation-button"), Qt::LeftButton);
    settle();
    EXPECT_EQ(reservations, QList<QDate>{kCalendarToday});

    // While a memo write runs: "추가 중…", and the rows and buttons do nothing.
    holdMemoWrite = true;
    QTest::mouseClick(panelButton("calendar-add-memo-button"), Qt::LeftButton);
    settle();
    ASSERT_EQ(memoDialogs.size(), 2);
    EXPECT_EQ(memoDialogs[1].index, std::nullopt);
    ASSERT_TRUE(page->action().isBusy());
    // Cleared while the first write still waits, so that a dialog opened by mistake below would
    // show up in memoDialogs without starting a second write.
    holdMemoWrite = false;
    EXPECT_EQ(panelButton("calendar-add-memo-button")->text(), QStringLiteral("추가 중…"));
    EXPECT_FALSE(panelButton("calendar-add-memo-button")->isEnabled());
    EXPECT_FALSE(panelButton("calendar-add-reservation-button")->isEnabled());
    // The rows are looked up again because the panel may have replaced its widgets when the page
    // became busy; the pointers from before must not be clicked.
    memoRows = panel()->findChildren<QWidget *>(QStringLiteral("calendar-memo-row"));
    QTest::mouseClick(memoRows[0], Qt::LeftButton);
    settle();
    EXPECT_EQ(memoDialogs.size(), 2);
    // An interval of 0 fires on the next pass of the event loop, which ends the held write and
    // lets the page leave its busy state.
    releaseMemoWrite.start(0);
    ASSERT_TRUE(test::waitUntil([this] { return !page->action().isBusy(); }));
    EXPECT_EQ(panelButton("calendar-add-memo-button")->text(), QStringLiteral("＋ 메모"));
    EXPECT_TRUE(panelButton("calendar-add-memo-button")->isEnabled());
}

TEST_F(CalendarPageTest, cutPillsAndPanelRowsCanBeReadWhole)
{
    test::runCoro(repos().students().put(
        StudentEntity{QStringLiteral("st-long"), QStringLiteral("c1"), QStringLiteral("남궁하늘별빛나래"), 6}));
    putSchedule(QStringLiteral("sc-long"), QStringLiteral("st-long"), QDateTime(kCalendarToday, QTime(11, 0)), false,
                QStringLiteral("진로 상담: 희망 진로와 동아리 활동, 방과후 수업 선택을 함께 정리하기"));
    const QString memo = QStringLiteral("<i>학부모</i> 상담 전에 생활기록부 출결 사항과 수행평가 점수를 함께 확인하기");
    putMemo(QStringLiteral("m-long"), kCalendarToday, memo);
    reload();
    window->resize(1100, 720);
    openPage();
    tapDay(QDate(2026, 7, 16));
    tapDay(kCalendarToday);

    // A pill shows the start of its text and, on hover, all of it as written.
    const auto toolTipAt = [this](QPointF at) {
        QWidget *weeks = grid()->weeks();
        // Sends the event directly to the week rows, so the test needs neither a real pointer nor
        // the hover delay.
        QHelpEvent help(QEvent::ToolTip, at.toPoint(), weeks->mapToGlobal(at.toPoint()));
        QApplication::sendEvent(weeks, &help);
        const QString tip = QToolTip::isVisible() ? QToolTip::text() : QString();
        QToolTip::hideText();
        // Reads the tip as the user would see it. A tip Qt takes for rich text is rendered first:
        // escaped markup comes back as written, while a raw <i> tag would vanish and the
        // comparison with the memo would fail.
        QTextDocument shown;
        if (Qt::mightBeRichText(tip))
            shown.setHtml(tip);
        else
            shown.setPlainText(tip);
        return shown.toPlainText();
    };
    const CalendarCellGeometry today = cell(kCalendarToday);
    ASSERT_EQ(today.pills.size(), 2);
    EXPECT_EQ(toolTipAt(today.mark.center()), QString());
    EXPECT_EQ(toolTipAt(today.pillRects[0].center()), QStringLiteral("11:00 남궁하늘별빛나래"));
    EXPECT_EQ(toolTipAt(today.pillRects[1].center()), QStringLiteral("📝 ") + memo);

    // The day panel lists them in full, on as many lines as they take.
    const auto wholeText = [this](const QString &name) {
        auto *text = panel()->findChild<KoreanWordText *>(name);
        if (!text)
            return QStringLiteral("<none>");
        // A label lower than the height its text needs at the present width is cut, even though
        // text() still returns the whole string; "<cut>" makes that visible in the comparison.
        return text->height() >= text->heightForWidth(text->width()) ? text->text() : QStringLiteral("<cut>");
    };
    EXPECT_EQ(wholeText(QStringLiteral("calendar-schedule-row-title")), QStringLiteral("11:00 · 남궁하늘별빛나래"));
    EXPECT_EQ(wholeText(QStringLiteral("calendar-schedule-row-subtitle")),
              QStringLiteral("진로 상담: 희망 진로와 동아리 활동, 방과후 수업 선택을 함께 정리하기"));
    EXPECT_EQ(wholeText(QStringLiteral("calendar-memo-row-text")), memo);
    test::saveScreen(window.get(), QStringLiteral("calendar-long-texts"));

    // Today's reservation dot stands clear of the dark "today" circle: the
    // card's white shows between them.
    ASSERT_TRUE(today.dot);
    const QImage image = screen();
    EXPECT_EQ(image.pixel(onScreen(today.dot->center())), 0xFFF9BB83u);
    const QRgb between = image.pixel(onScreen(QPointF(today.dot->center().x(), today.mark.bottom() + 1.5)));
    // Either shape would be well below this limit: the dot's colour has a grey value of 199 and
    // the circle's 45, against 255 for white.
    EXPECT_GT(qGray(between), 240) << "the dot touches the circle: " << std::hex << between;
}

TEST_F(CalendarPageTest, takesThePendingDateOnce)
{
    // The date is left in the store before any page exists. Opening the page must take it, so
    // asking the store for it afterwards gives nothing.
    store.openCalendarAt(QDateTime(QDate(2026, 3, 9), QTime(15, 0)));
    openPage();
    EXPECT_EQ(page->month(), QDate(2026, 3, 1));
    EXPECT_EQ(page->selected(), QDate(2026, 3, 9));
    EXPECT_EQ(store.consumePendingCalendarDate(), std::nullopt);

    // While shown: at the next change of the store, and only then.
    store.openCalendarAt(QDate(2026, 10, 2).startOfDay());
    settle();
    EXPECT_EQ(page->month(), QDate(2026, 10, 1));
    EXPECT_EQ(page->selected(), QDate(2026, 10, 2));
    // Picks another day and then causes a change of the store. If the date of 2 October were
    // applied a second time, the selection would jump back.
    tapDay(QDate(2026, 10, 20));
    reload();
    EXPECT_EQ(page->selected(), QDate(2026, 10, 20));
    EXPECT_EQ(page->month(), QDate(2026, 10, 1));
}

TEST_F(CalendarPageTest, servesAReservationRequestOnce)
{
    // The request is static and outlives any page, so it can be made before one is open. The time
    // of day is dropped: 15:30 is kept as the start of 3 September. The fixture clears it at
    // tear-down so that it does not reach the next test.
    CalendarPage::requestReservation(QDateTime(QDate(2026, 9, 3), QTime(15, 30)));
    EXPECT_EQ(CalendarPage::reservationRequest().value(), QDate(2026, 9, 3).startOfDay());
    openPage();
    ASSERT_TRUE(test::waitUntil([this] { return reservations.size() == 1; }));
    EXPECT_EQ(reservations[0], QDate(2026, 9, 3));
    EXPECT_EQ(page->month(), QDate(2026, 9, 1));
    EXPECT_EQ(page->selected(), QDate(2026, 9, 3));
    EXPECT_EQ(CalendarPage::reservationRequest().value(), std::nullopt);
    settle();
    EXPECT_EQ(reservations.size(), 1);

    // While shown, a request is served at once.
    CalendarPage::requestReservation(QDateTime(QDate(2026, 11, 5), QTime(9, 0)));
    ASSERT_TRUE(test::waitUntil([this] { return reservations.size() == 2; }));
    EXPECT_EQ(reservations[1], QDate(2026, 11, 5));
    EXPECT_EQ(title(), QStringLiteral("2026년 11월"));

    // A page gone before its dialog opens opens nothing; a later request waits.
    CalendarPage::requestReservation(QDate(2026, 12, 1).startOfDay());
    // No events may be processed between the request and this delete: the dialog opens in a later
    // turn of the event loop, and the test is about the page going away before that turn.
    delete page;
    settle();
    EXPECT_EQ(reservations.size(), 2);
    CalendarPage::requestReservation(QDate(2026, 12, 2).startOfDay());
    settle();
    EXPECT_EQ(reservations.size(), 2);
    EXPECT_EQ(CalendarPage::reservationRequest().value(), QDate(2026, 12, 2).startOfDay());
}

TEST_F(CalendarPageTest, opensTheScheduleDetailFromPillsAndRows)
{
    fillJuly();
    openPage();
    // A schedule pill in another day's cell selects that day and opens the detail.
    tapGrid(cell(QDate(2026, 7, 16)).pillRects[0].center());
    settle();
    EXPECT_EQ(page->selected(), QDate(2026, 7, 16));
    ASSERT_TRUE(test::waitUntil([this] { return find(QStringLiteral("desktop-schedule-detail")) != nullptr; }));
    EXPECT_EQ(card()->titleText()->text(), QStringLiteral("박구름 · 진로 상담"));
    pressEscape();
    ASSERT_TRUE(test::waitUntil([this] { return top() == nullptr; }));

    // A memo pill only selects its day.
    tapGrid(cell(QDate(2026, 7, 20)).pillRects[0].center());
    settle();
    EXPECT_EQ(page->selected(), QDate(2026, 7, 20));
    EXPECT_EQ(top(), nullptr);

    // A row opens the detail and keeps the selection.
    tapDay(kCalendarToday);
    // Rows are in time order, so rows[1] is the 14:00 schedule of 김하늘, although it was written
    // first.
    QList<QWidget *> rows = panel()->findChildren<QWidget *>(QStringLiteral("calendar-schedule-row"));
    ASSERT_EQ(rows.size(), 2);
    QTest::mouseClick(rows[1], Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([this] { return find(QStringLiteral("desktop-schedule-detail")) != nullptr; }));
    EXPECT_EQ(card()->titleText()->text(), QStringLiteral("김하늘 · 진로 상담"));
    EXPECT_EQ(page->selected(), kCalendarToday);
    pressEscape();
    ASSERT_TRUE(test::waitUntil([this] { return top() == nullptr; }));

    // The import opens as a workspace and not as a card, so its title is found by another object
    // name than the schedule detail's.
    QTest::mouseClick(header(QStringLiteral("엑셀 가져오기")), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([this] { return find<ElidedText>(QStringLiteral("d-workspace-title")) != nullptr; }));
    EXPECT_EQ(find<ElidedText>(QStringLiteral("d-workspace-title"))->text(), excelImportDialogTitle);
    pressEscape();
    ASSERT_TRUE(test::waitUntil([this] { return top() == nullptr; }));
}

TEST_F(CalendarPageTest, isTheProgramShellsCalendarSection)
{
    // The unique_ptr keeps ownership although the layout also makes the window the parent. It is
    // destroyed at the end of the test, before the window, and a QWidget removes itself from its
    // parent, so it is deleted once. The fixture's own page stays null here.
    std::unique_ptr<QWidget> made(RootPages::standard().shell(*instance->session, nullptr));
    auto *shell = qobject_cast<DesktopShell *>(made.get());
    ASSERT_NE(shell, nullptr);
    window->layout()->addWidget(shell);
    shell->show();
    test::runCoro(shell->select(DesktopShell::calendar));
    EXPECT_NE(qobject_cast<CalendarPage *>(shell->rootPage()), nullptr);
}

} // namespace
} // namespace norvash
