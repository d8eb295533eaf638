/*
 * Drives the phone sheets with synthetic mouse and key input and checks what they show and what
 * they answer. A test opens a sheet through start(), looks up its content by object name,
 * interacts with it, then reads done and value from the returned result. The outer value is there
 * once the sheet has finished; for the pickers an inner optional is empty when the user backed
 * out. That is why done is asserted before value is dereferenced. The date tests add a fixed
 * clock, so today does not depend on the day they run.
 */
#include "ModalTestSupport.h"

#include "core/Clock.h"
#include "ui/DsDialog.h"
#include "ui/KitText.h"
#include "ui/KoreanWordText.h"
#include "ui/PhoneSheets.h"
#include "ui/Tokens.h"
#include "support/WaitAssert.h"

#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>

namespace norvash::ui::phone {
namespace {

using test::start;

// Blends a colour over an opaque background, each channel weighted by the colour's alpha. A
// channel of 0 at alpha 51 over 255 gives 0 * 0.2 + 255 * 0.8 = 204. qRgb makes the result opaque,
// so it can be compared with a screenshot pixel.
QRgb over(QRgb color, QRgb background)
{
    const qreal a = qAlpha(color) / 255.0;
    auto mix = [a](int c, int b) { return int(std::lround(c * a + b * (1 - a))); };
    return qRgb(mix(qRed(color), qRed(background)), mix(qGreen(color), qGreen(background)),
                mix(qBlue(color), qBlue(background)));
}

// Compares channel by channel and ignores alpha. The default tolerance absorbs rounding: 200
// against 202 passes, 200 against 203 does not.
bool near(QRgb a, QRgb b, int tolerance = 2)
{
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance
        && std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

// The lookups run afresh on every call instead of being cached, because a test may open several
// sheets in turn and a stored pointer could outlive its sheet.
class PhoneSheetsTest : public test::ModalFixture {
protected:
    // A click on the barrier above the sheet, as the window delivers it.
    void tapAbove() { QTest::mouseClick(frame(), Qt::LeftButton, {}, QPoint(5, 5)); }
    // Null when no modal is open, and also when the top card is not a SheetFrame.
    SheetFrame *frame() const { return top() ? qobject_cast<SheetFrame *>(top()->card()) : nullptr; }
    _PickerSheetContent *picker() const { return find<_PickerSheetContent>(QStringLiteral("picker-sheet")); }
    _MonthPicker *month() const { return find<_MonthPicker>(QStringLiteral("month-picker")); }
    QWidget *dayOf(const QString &iso) const { return find(QStringLiteral("day-") + iso); }
    // Replaces the query through key events, as a user would. An empty text sends no keys after
    // the Backspace and so just clears the field. Needs a sheet that was opened with a search
    // field.
    void typeQuery(const QString &text)
    {
        QLineEdit *edit = picker()->searchField()->lineEdit();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, text);
    }
    // Values run from 1 to 4 while row indexes run from 0 to 3, so mixing up the two shows in the
    // results. The two apple entries differ in case, which lets the search test tell exact from
    // case-blind matching.
    static QList<PickerOption<int>> fruit()
    {
        return {{1, QStringLiteral("사과"), QStringLiteral("빨간 과일")},
                {2, QStringLiteral("Apple"), std::nullopt},
                {3, QStringLiteral("apple pie"), std::nullopt},
                {4, QStringLiteral("삭제하기"), std::nullopt}};
    }
};

TEST_F(PhoneSheetsTest, pickerSearchIsTrimmedAndCaseSensitive)
{
    // The current option and the destructive set are both given by value; value 4 sits at row
    // index 3. The last argument is what gives this sheet a search field.
    auto picked = start(showPickerSheet<int>(window.get(), fruit(), QStringLiteral("과일"), 4, {4},
                                             QStringLiteral("이름으로 찾기")));
    ASSERT_NE(picker(), nullptr);
    // Focus may reach the field only after the event loop has run, so this waits instead of
    // checking once.
    NORVASH_ASSERT_EVENTUALLY_EQ(QApplication::focusWidget(), static_cast<QWidget *>(picker()->searchField()->lineEdit()));
    EXPECT_EQ(find<KoreanWordText>(QStringLiteral("d-sheet-title")) != nullptr, true);

    // Trimmed to "apple", the query matches "apple pie" at index 2 but not "Apple" at index 1.
    typeQuery(QStringLiteral("  apple "));
    EXPECT_EQ(picker()->visibleIndexes(), QList<int>{2});
    typeQuery(QStringLiteral("Pear"));
    EXPECT_TRUE(picker()->visibleIndexes().isEmpty());
    // The list may still be settling after the filter has run, so its height is polled until it
    // reaches 0.
    NORVASH_ASSERT_EVENTUALLY_EQ(picker()->list()->height(), 0);
    test::saveScreen(window.get(), QStringLiteral("phone-picker-sheet-empty"));
    typeQuery(QString());
    EXPECT_EQ(picker()->visibleIndexes(), (QList<int>{0, 1, 2, 3}));

    // Current and destructive: red, weight 600, checked.
    EXPECT_EQ(picker()->labelStyle(3).color, tokens::error);
    EXPECT_EQ(picker()->labelStyle(3).weight, 600);
    EXPECT_TRUE(picker()->hasCheck(3));
    // Row 0 is neither current nor destructive and serves as the plain case.
    EXPECT_EQ(picker()->labelStyle(0).color, tokens::ink);
    EXPECT_EQ(picker()->labelStyle(0).weight, 500);
    EXPECT_FALSE(picker()->hasCheck(0));
    test::saveScreen(window.get(), QStringLiteral("phone-picker-sheet"));

    // Down, Down, Enter picks the second option.
    QLineEdit *edit = picker()->searchField()->lineEdit();
    // The keys go to the search field, which keeps the focus while the highlight moves. The first
    // Down lands on index 0, the second on index 1.
    QTest::keyClick(edit, Qt::Key_Down);
    QTest::keyClick(edit, Qt::Key_Down);
    EXPECT_EQ(picker()->highlighted(), 1);
    QTest::keyClick(edit, Qt::Key_Return);
    ASSERT_TRUE(picked->done);
    // No option has the value -1, so an empty answer would fail here instead of passing for a
    // choice.
    EXPECT_EQ(picked->value->value_or(-1), 2);
}

TEST_F(PhoneSheetsTest, pickerClickBarrierEscapeAndLongLists)
{
    // Without a current value and a search hint the sheet has no search field and no checked row.
    auto clicked = start(showPickerSheet<int>(window.get(), fruit(), QStringLiteral("과일")));
    ASSERT_NE(picker(), nullptr);
    EXPECT_EQ(picker()->searchField(), nullptr);
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(picker()->hasCheck(i));
    QTest::mouseClick(picker()->row(1), Qt::LeftButton);
    ASSERT_TRUE(clicked->done);
    EXPECT_EQ(clicked->value->value_or(-1), 2);

    // Dismissing finishes the sheet too: done becomes true, but the inner optional stays empty.
    auto barrier = start(showPickerSheet<int>(window.get(), fruit(), QStringLiteral("과일")));
    tapAbove();
    ASSERT_TRUE(barrier->done);
    EXPECT_FALSE(barrier->value->has_value());

    auto escaped = start(showPickerSheet<int>(window.get(), fruit(), QStringLiteral("과일")));
    pressEscape();
    ASSERT_TRUE(escaped->done);
    EXPECT_FALSE(escaped->value->has_value());

    // A roster as the "학생 추가" picker lists it: a name over its "N번" line.
    QList<PickerOption<int>> many;
    for (int i = 0; i < 30; ++i)
        many.append({i, QStringLiteral("학생 %1").arg(i + 1), QStringLiteral("%1번").arg(i + 1)});
    // The current value 99 is not among 0 to 29, so no row may carry the check.
    auto longList = start(showPickerSheet<int>(window.get(), many, QStringLiteral("학생"), 99));
    // Thirty rows exceed the height cap, so the list stops growing there and scrolls; a scroll
    // maximum above 0 shows that content is left over.
    NORVASH_ASSERT_EVENTUALLY_EQ(picker()->list()->height(), _PickerSheetContent::maxListHeight);
    EXPECT_GT(picker()->list()->verticalScrollBar()->maximum(), 0);
    EXPECT_FALSE(picker()->hasCheck(0));
    // Each row is as tall as its two lines, so no number runs into the next name.
    for (int i = 0; i < 30; ++i) {
        QWidget *row = picker()->row(i);
        EXPECT_GE(row->height(), row->sizeHint().height()) << i;
        // QRect::bottom() is the last row of pixels inside the rectangle, hence the + 1. A row at
        // top 0 with height 60 has bottom 59, and the next one may start at 60.
        if (i > 0)
            EXPECT_GE(row->geometry().top(), picker()->row(i - 1)->geometry().bottom() + 1) << i;
    }
    test::saveScreen(window.get(), QStringLiteral("phone-picker-sheet-long"));
    tapAbove();
    EXPECT_TRUE(longList->done);

    // An empty list still opens a sheet, which can be dismissed like any other.
    auto empty = start(showPickerSheet<int>(window.get(), {}, QStringLiteral("빈 목록")));
    ASSERT_NE(picker(), nullptr);
    EXPECT_TRUE(picker()->visibleIndexes().isEmpty());
    pressEscape();
    ASSERT_TRUE(empty->done);
    EXPECT_FALSE(empty->value->has_value());
}

TEST_F(PhoneSheetsTest, dragDownClosesAndShortDragSettlesBack)
{
    auto sheet = start(showPickerSheet<int>(window.get(), fruit(), QStringLiteral("과일")));
    SheetPanel *panel = frame()->panel();
    // The bottom edge is inclusive, so a panel flush with a frame 800 high ends at 799.
    EXPECT_EQ(panel->geometry().bottom(), frame()->height() - 1);
    // Press on the handle, move down in four steps, release where the pointer is.
    auto drag = [panel](int dy) {
        // The path is kept in global coordinates because the panel moves under the pointer during
        // the drag, which would shift any position stored relative to it.
        const QPoint start = panel->mapToGlobal(panel->handleRect().center());
        QTest::mousePress(panel, Qt::LeftButton, {}, panel->handleRect().center());
        QPoint global = start;
        for (int step = 1; step <= 4; ++step) {
            // The pauses spread the four moves over at least 240 ms, so the drag is not delivered
            // as one sudden jump.
            QTest::qWait(60);
            // Multiplying before dividing makes the last step land on exactly dy: for 90 the steps
            // are 22, 45, 67 and 90.
            global = start + QPoint(0, dy * step / 4);
            // A move event names no button of its own, but reports the left one as held. The local
            // position is worked out anew for each step.
            QMouseEvent move(QEvent::MouseMove, panel->mapFromGlobal(global), global, Qt::NoButton, Qt::LeftButton,
                             Qt::NoModifier);
            QApplication::sendEvent(panel, &move);
        }
        return global;
    };
    auto release = [panel](QPoint global) {
        QTest::qWait(60);
        // On release the roles swap: the left button caused the event and none is held any more.
        QMouseEvent up(QEvent::MouseButtonRelease, panel->mapFromGlobal(global), global, Qt::LeftButton,
                       Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(panel, &up);
    };
    // With a panel 400 high this drags 80 down, which must settle back, while the later drag of
    // 200 must close the sheet.
    QPoint at = drag(panel->height() / 5);
    EXPECT_EQ(frame()->dragOffset(), panel->height() / 5);
    release(at);
    EXPECT_EQ(frame()->dragOffset(), 0);
    EXPECT_FALSE(sheet->done);

    // The first drag left the sheet open, so the same panel can be dragged again.
    at = drag(panel->height() / 2);
    release(at);
    ASSERT_TRUE(sheet->done);
    EXPECT_FALSE(sheet->value->has_value());
}

TEST_F(PhoneSheetsTest, sheetClosesWhenItsOpenerGoes)
{
    // The page is the opener but only a child of the window, so deleting it leaves the window
    // alive. The sheet must then finish by itself with an empty answer, or its caller would wait
    // forever.
    auto *page = new QWidget(window.get());
    auto sheet = start(showPickerSheet<int>(page, fruit(), QStringLiteral("과일")));
    EXPECT_FALSE(sheet->done);
    delete page;
    ASSERT_TRUE(sheet->done);
    EXPECT_FALSE(sheet->value->has_value());
}

class DateSheetTest : public PhoneSheetsTest {
protected:
    VirtualClock clock{QDateTime(QDate(2015, 2, 1), QTime(9, 30))}; // a Sunday
    // The afternoon time shows that the time of day plays no part in bounds, selection or answer.
    static QDateTime at(int y, int m, int d) { return QDateTime(QDate(y, m, d), QTime(15, 45)); }
    // Samples left of the middle, so that the pixel comes from the circle's fill and not from the
    // number.
    QRgb centre(QWidget *cell) const
    {
        return cell->grab().toImage().pixel(cell->width() / 2 - 13, cell->height() / 2);
    }
};

TEST_F(DateSheetTest, februaryOnSundayTodayAndBounds)
{
    // The dates are first, initial and last. February 2015 has 28 days and starts on a Sunday, so
    // it needs no leading blanks and 28 / 7 = 4 weeks. Both bounds lie in it, so neither arrow may
    // leave the month.
    auto picked = start(showDateSheet(window.get(), at(2015, 2, 1), at(2015, 2, 10), at(2015, 2, 20), clock));
    ASSERT_NE(month(), nullptr);
    EXPECT_EQ(find<KoreanWordText>(QStringLiteral("d-sheet-title"))->text(), QStringLiteral("날짜 선택"));
    EXPECT_EQ(month()->headerText(), QStringLiteral("2015년 2월"));
    EXPECT_EQ(month()->leadingBlanks(), 0);
    EXPECT_EQ(month()->weekCount(), 4);
    EXPECT_FALSE(month()->canGoPrevious());
    EXPECT_FALSE(month()->canGoNext());
    QTest::mouseClick(month()->nextArrow(), Qt::LeftButton);
    EXPECT_EQ(month()->headerText(), QStringLiteral("2015년 2월"));

    // Today on a Sunday, in range, not selected: red number on light apricot.
    EXPECT_EQ(month()->numberColor(QDate(2015, 2, 1)), tokens::error);
    EXPECT_EQ(month()->circleColor(QDate(2015, 2, 1)), tokens::lightApricot);
    EXPECT_EQ(centre(dayOf(QStringLiteral("2015-02-01"))), tokens::lightApricot);
    // Outside the range: faint and deaf.
    EXPECT_EQ(month()->numberColor(QDate(2015, 2, 25)), tokens::disabled);
    QTest::mouseClick(dayOf(QStringLiteral("2015-02-25")), Qt::LeftButton);
    EXPECT_EQ(month()->selected(), QDate(2015, 2, 10));
    EXPECT_EQ(centre(dayOf(QStringLiteral("2015-02-10"))), tokens::primary);

    // The handle bar and the red Sunday heading.
    const QString path = test::saveScreen(window.get(), QStringLiteral("phone-date-sheet"));
    // The saved picture is read back because it shows the handle as drawn over the panel, where a
    // translucent colour is already blended.
    const QImage screen(path);
    SheetPanel *panel = frame()->panel();
    // The screenshot covers the window, so the handle has to be mapped from panel to window
    // coordinates first.
    const QRect handle(panel->mapTo(window.get(), panel->handleRect().topLeft()), panel->handleRect().size());
    EXPECT_EQ(handle.size(), QSize(40, 5));
    EXPECT_TRUE(near(screen.pixel(handle.center()), over(tokens::disabled, tokens::white)));
    // The handle is 5 high with its centre on row 2, so 5 further down is row 7, already on the
    // bare panel.
    EXPECT_EQ(screen.pixel(handle.center() + QPoint(0, 5)), qRgb(255, 255, 255));
    QWidget *sunday = find(QStringLiteral("weekday-0"));
    const QImage heading = sunday->grab().toImage();
    bool red = false;
    for (int x = 0; x < heading.width() && !red; ++x)
        for (int y = 0; y < heading.height() && !red; ++y) {
            const QRgb p = heading.pixel(x, y);
            // Smoothed glyph edges mix red with the background, so a range is accepted. White
            // fails on green and blue, black fails on red.
            red = qRed(p) > 220 && qGreen(p) < 140 && qBlue(p) < 140;
        }
    EXPECT_TRUE(red);

    // A click picks and keeps the sheet open; confirm answers the day without time.
    QTest::mouseClick(dayOf(QStringLiteral("2015-02-12")), Qt::LeftButton);
    EXPECT_EQ(month()->selected(), QDate(2015, 2, 12));
    EXPECT_FALSE(picked->done);
    QTest::mouseClick(find(QStringLiteral("ds-date-confirm")), Qt::LeftButton);
    ASSERT_TRUE(picked->done);
    EXPECT_EQ(picked->value->value_or(QDate()), QDate(2015, 2, 12));
}

TEST_F(DateSheetTest, monthMovesKeepTheSelectionAndInitialOutsideStays)
{
    // The initial day lies after the last allowed one. The sheet still opens on its month, and
    // three steps back lead from April to January, the month of the first bound.
    auto picked = start(showDateSheet(window.get(), at(2015, 1, 5), at(2015, 4, 30), at(2015, 3, 10), clock));
    EXPECT_EQ(month()->headerText(), QStringLiteral("2015년 4월"));
    EXPECT_EQ(month()->circleColor(QDate(2015, 4, 30)), tokens::primary);
    EXPECT_FALSE(month()->canGoNext());
    QTest::mouseClick(month()->previousArrow(), Qt::LeftButton);
    QTest::mouseClick(month()->previousArrow(), Qt::LeftButton);
    QTest::mouseClick(month()->previousArrow(), Qt::LeftButton);
    EXPECT_EQ(month()->headerText(), QStringLiteral("2015년 1월"));
    EXPECT_FALSE(month()->canGoPrevious());
    EXPECT_EQ(month()->selected(), QDate(2015, 4, 30));
    test::saveScreen(window.get(), QStringLiteral("phone-date-sheet-january"));
    QTest::mouseClick(find(QStringLiteral("ds-date-confirm")), Qt::LeftButton);
    ASSERT_TRUE(picked->done);
    // Confirming without a new pick returns the initial day, though it is out of range.
    EXPECT_EQ(picked->value->value_or(QDate()), QDate(2015, 4, 30));

    auto cancelled = start(showDateSheet(window.get(), at(2015, 1, 5), at(2015, 2, 3), at(2015, 3, 10), clock));
    QTest::mouseClick(find(QStringLiteral("ds-date-cancel")), Qt::LeftButton);
    ASSERT_TRUE(cancelled->done);
    EXPECT_FALSE(cancelled->value->has_value());
}

TEST_F(PhoneSheetsTest, destructiveConfirmationUsesTheDialogKit)
{
    auto confirmed = start(showDestructiveConfirmation(window.get(), QStringLiteral("이 기록을 지울까요?"),
                                                       QStringLiteral("기록 삭제")));
    // No button labels were passed, so the defaults are expected here.
    QPushButton *remove = button(QStringLiteral("삭제"));
    ASSERT_NE(remove, nullptr);
    ASSERT_NE(button(QStringLiteral("취소")), nullptr);
    // Close to the left edge the pixel shows the button's fill, clear of the label.
    EXPECT_EQ(remove->grab().toImage().pixel(6, remove->height() / 2), tokens::error);
    test::saveScreen(window.get(), QStringLiteral("phone-destructive-confirmation"));
    QTest::mouseClick(remove, Qt::LeftButton);
    ASSERT_TRUE(confirmed->done);
    EXPECT_TRUE(*confirmed->value);

    // The two extra arguments replace the confirm and cancel labels. The answer is a plain bool,
    // so declining gives false and not an empty value.
    auto kept = start(showDestructiveConfirmation(window.get(), QStringLiteral("지울까요?"), QStringLiteral("삭제"),
                                                  QStringLiteral("지우기"), QStringLiteral("그대로 두기")));
    ASSERT_NE(button(QStringLiteral("지우기")), nullptr);
    QTest::mouseClick(button(QStringLiteral("그대로 두기")), Qt::LeftButton);
    ASSERT_TRUE(kept->done);
    EXPECT_FALSE(*kept->value);
}

} // namespace
} // namespace norvash::ui::phone
