/*
 * Shows a month grid beside a panel for the selected day and opens the dialogs that add or change
 * reservations and memos. Three dates drive it: today, the month shown and the selected day.
 * Header actions, taps, store changes and reservation requests set these and then call _rebuild,
 * which groups the store's schedules by day, fills the grid and builds a new panel. The grid step
 * has to run before the panel step, because the panel reads that grouping. Requests to reserve a
 * day arrive through one shared object, which the page empties before it opens the dialog.
 */
#include "desktop/calendar/CalendarPage.h"

#include "account/session/SessionCoordinator.h"
#include "core/Async.h"
#include "desktop/calendar/CalendarMemoDialog.h"
#include "desktop/calendar/CalendarMonthGrid.h"
#include "desktop/calendar/CalendarReservationDialog.h"
#include "desktop/calendar/ExcelImportDialog.h"
#include "desktop/schedules/ScheduleDialogs.h"
#include "desktop/settings/SettingsGlyph.h"
#include "ui/DModal.h"
#include "ui/DesktopPageFrame.h"
#include "ui/DesktopWidgets.h"
#include "ui/KitText.h"
#include "ui/KoreanWordText.h"
#include "ui/PickerMath.h"
#include "ui/Tokens.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace norvash {

namespace {

// "HH:mm" texts in code-unit order, which is the order of the day.
void sortByTime(QList<SchedulePtr> &schedules)
{
    // The order holds because hours have two digits: "09:30" sorts before "10:00", while "9:30"
    // would sort after it. A stable sort keeps schedules of the same time in the store's order.
    std::stable_sort(schedules.begin(), schedules.end(),
                     [](const SchedulePtr &a, const SchedulePtr &b) { return a->time < b->time; });
}

QDate midnightDate(const QDateTime &moment)
{
    return moment.date();
}

// A header action: an outlined kit button; its push button is named
// `name` + "-button".
QWidget *headerAction(QWidget *context, const QString &name, const QString &label, std::function<void()> onPressed)
{
    QWidget *action = dAssistiveButton(context, label, true, std::move(onPressed));
    action->setObjectName(name);
    if (auto *button = action->findChild<QPushButton *>())
        button->setObjectName(name + QStringLiteral("-button"));
    return action;
}

QIcon uploadIcon()
{
    QPixmap pixmap(QSize(18, 18) * 2);
    // The pixmap is 36 pixels wide but is drawn on as if it were 18, so the glyph is sharp on
    // dense screens. Without the ratio it would fill only a quarter of the pixmap.
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paintSettingsGlyph(painter, SettingsGlyphKind::uploading, QRectF(0, 0, 18, 18),
                       QColor::fromRgba(tokens::strongSecondary));
    return QIcon(pixmap);
}

// A row of the day panel: tappable unless `onTap` is empty, with a divider
// under it unless it is the last.
class CalendarPanelRow final : public QWidget {
public:
    CalendarPanelRow(std::function<void()> onTap, bool divider)
        : m_onTap(std::move(onTap))
        , m_divider(divider)
    {
        setCursor(Qt::PointingHandCursor);
        // Lets the row take focus by Tab and by click, without which keyPressEvent would not be
        // reached.
        setFocusPolicy(Qt::StrongFocus);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        if (!m_divider)
            return;
        QPainter painter(this);
        // Uses the lowest pixel line, for which the row builders add 1 to their bottom margin when
        // a divider is asked for.
        painter.fillRect(QRectF(0, height() - 1, width(), 1), QColor::fromRgba(tokens::subtleFill));
    }
    void mousePressEvent(QMouseEvent *event) override { m_down = event->button() == Qt::LeftButton; }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        const bool tap = m_down && rect().contains(event->position().toPoint());
        m_down = false;
        if (tap)
            _tap();
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
            _tap();
            return;
        }
        QWidget::keyPressEvent(event);
    }

private:
    void _tap()
    {
        if (m_onTap) {
            // The callback may rebuild the panel and so dispose of this row. Running a local copy
            // keeps the function and what it captured alive until it returns.
            auto onTap = m_onTap;
            onTap();
        }
    }

    std::function<void()> m_onTap;
    bool m_divider;
    bool m_down = false;
};

} // namespace

QString calendarDayLabel(QDate date)
{
    // Month and day come without leading zeros, as in "3월 2일 (월)".
    return QLocale(QLocale::Korean).toString(date, QStringLiteral("M월 d일 (ddd)"));
}

// ---- The reservation request

void CalendarReservationRequest::set(std::optional<QDateTime> value)
{
    // An equal value is not announced, so emptying an already empty request is silent, and asking
    // again for a day still waiting does nothing more.
    if (value == m_value)
        return;
    m_value = std::move(value);
    Q_EMIT changed();
}

CalendarReservationRequest &CalendarPage::reservationRequest()
{
    // One object for the whole process, created on first use. It outlives the pages, so a request
    // made while none exists waits for the next one.
    static CalendarReservationRequest request;
    return request;
}

void CalendarPage::requestReservation(const QDateTime &day)
{
    // Dropping the time makes two requests for the same day equal, whatever moment they were made
    // from.
    reservationRequest().set(QDateTime(day.date(), QTime(0, 0)));
}

// The dialogs the page uses by default. A caller may leave either function empty, and the page
// then skips that dialog.
CalendarPageDialogs CalendarPageDialogs::standard()
{
    CalendarPageDialogs dialogs;
    dialogs.addSchedule = showCalendarReservationDialog;
    dialogs.memo = showCalendarMemoDialog;
    return dialogs;
}

// ---- The page

CalendarPage::CalendarPage(DemoStore &store, CalendarPageDialogs dialogs, QWidget *parent)
    : QWidget(parent)
    , m_store(store)
    , m_dialogs(std::move(dialogs))
    , m_action([this](bool) { _rebuild(); })
{
    setObjectName(QStringLiteral("calendar-page"));
    m_today = midnightDate(m_store.now());
    // The month shown is kept as its first day. _schedulesOn and the memo range in _monthGrid
    // compare with it directly and rely on that.
    m_month = firstOfMonth(m_today);
    m_selected = m_today;

    QList<QWidget *> actions;
    QWidget *previous = headerAction(this, QStringLiteral("calendar-previous-month"), QStringLiteral("‹"),
                                     [this] { _moveMonth(-1); });
    QWidget *next = headerAction(this, QStringLiteral("calendar-next-month"), QStringLiteral("›"),
                                 [this] { _moveMonth(1); });
    for (auto [action, label] : {std::pair{previous, QStringLiteral("이전 달")}, std::pair{next, QStringLiteral("다음 달")}}) {
        auto *button = action->findChild<QPushButton *>();
        // The arrow characters say little by themselves, so the tooltip and the accessible name
        // carry the meaning.
        button->setToolTip(label);
        button->setAccessibleName(label);
    }
    actions << previous << next;
    actions << headerAction(this, QStringLiteral("calendar-today"), QStringLiteral("오늘"), [this] { _showToday(); });
    QWidget *import = headerAction(this, QStringLiteral("calendar-excel-import"), QStringLiteral("엑셀 가져오기"), [this] {
        launchDetached(showExcelImportDialog(this), QStringLiteral("calendar excel import"));
    });
    if (auto *button = import->findChild<QPushButton *>()) {
        button->setIcon(uploadIcon());
        button->setIconSize(QSize(18, 18));
    }
    actions << import;

    m_grid = new CalendarMonthGrid;
    m_grid->onSelect = [this](QDate date) { _select(date); };
    m_grid->onSchedule = [this](QDate date, SchedulePtr schedule) {
        // Selecting comes first, so the panel behind the detail already shows the tapped day.
        _select(date);
        _openScheduleDetail(std::move(schedule));
    };
    auto *gridCard = new desktop::DCard(m_grid, QMargins());
    gridCard->setObjectName(QStringLiteral("calendar-grid-card"));

    m_panel = new QScrollArea;
    m_panel->setObjectName(QStringLiteral("calendar-day-panel"));
    m_panel->setFrameShape(QFrame::NoFrame);
    m_panel->setWidgetResizable(true);
    m_panel->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_panel->viewport()->setAutoFillBackground(false);

    auto *body = new QWidget;
    auto *row = new QHBoxLayout(body);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(20);
    // Free width is shared 22 to 10: of 640 left after the spacing, the grid gets 440 and the
    // panel 200, as far as their minimum widths allow.
    row->addWidget(gridCard, 22);
    row->addWidget(m_panel, 10);

    DesktopPageFrameOptions options;
    options.actions = actions;
    // The grid and the panel each scroll by themselves, so the frame must not scroll around them.
    options.scrollable = false;
    options.padding = QMargins(28, 0, 28, 24);
    // The title is left to _rebuild, which sets it to the month shown.
    m_frame = new DesktopPageFrame(QString(), body, std::move(options));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_frame);

    // Runs before the first _rebuild, so a date already waiting in the store decides the first
    // month shown.
    _applyPendingCalendarDate();
    connect(&m_store, &DemoStore::changed, this, &CalendarPage::_onStore);
    connect(&reservationRequest(), &CalendarReservationRequest::changed, this, &CalendarPage::_onReservationRequest);
    _rebuild();
    // A request made before the page existed is served after its first frame.
    QTimer::singleShot(0, this, &CalendarPage::_onReservationRequest);
}

CalendarPage::~CalendarPage()
{
    // QObject drops connections by itself only in its own destructor, after this class's members
    // are gone. Cutting them here keeps a late signal from reaching a half-destroyed page.
    disconnect(&m_store, nullptr, this, nullptr);
    disconnect(&reservationRequest(), nullptr, this, nullptr);
}

void CalendarPage::_applyPendingCalendarDate()
{
    if (const std::optional<QDate> pending = m_store.consumePendingCalendarDate()) {
        // Month and selection move together, so the selected day stays inside the month shown.
        m_month = firstOfMonth(*pending);
        m_selected = *pending;
    }
}

void CalendarPage::_onStore()
{
    // Today is read again at each store change, so a page left open over midnight moves its mark
    // with the next one.
    m_today = midnightDate(m_store.now());
    _applyPendingCalendarDate();
    _rebuild();
}

void CalendarPage::_onReservationRequest()
{
    const std::optional<QDateTime> requested = reservationRequest().value();
    if (!requested)
        return;
    // Emptied first: the change reaches this page again and finds nothing.
    reservationRequest().set(std::nullopt);
    m_selected = requested->date();
    m_month = firstOfMonth(m_selected);
    _rebuild();
    // Opened from the event loop, after the rebuild has returned. With the page as context, the
    // call is dropped if the page is gone by then.
    QTimer::singleShot(0, this, &CalendarPage::_addScheduleDialog);
}

void CalendarPage::_moveMonth(int delta)
{
    // Months are counted from the first day, since addMonths shortens days that don't exist: from
    // the 31st of January it would land on the last day of February.
    m_month = firstOfMonth(m_month).addMonths(delta);
    // With today on the 17th, leaving this month selects the 1st of the other one, and coming back
    // selects the 17th again.
    m_selected = m_month == firstOfMonth(m_today) ? m_today : m_month;
    _rebuild();
}

void CalendarPage::_showToday()
{
    m_month = firstOfMonth(m_today);
    m_selected = m_today;
    _rebuild();
}

void CalendarPage::_select(QDate date)
{
    // The month stays as it is; the grid reports only days of the month it shows.
    m_selected = date;
    _rebuild();
}

bool CalendarPage::_isPastDay() const
{
    // Asks the store for the time instead of using m_today, which may be a day behind until the
    // next store change. Today itself is not past.
    return m_selected < midnightDate(m_store.now());
}

QList<SchedulePtr> CalendarPage::_schedulesOn(QDate date) const
{
    // The grouping covers just the month last passed to _monthGrid; the size test also covers the
    // time before it was first filled. Other days are searched for in the whole store and sorted
    // the same way.
    if (firstOfMonth(date) == m_month && date.day() <= m_monthSchedules.size())
        return m_monthSchedules[date.day() - 1];
    QList<SchedulePtr> out;
    for (const SchedulePtr &schedule : m_store.schedules())
        if (schedule->date.date() == date)
            out.append(schedule);
    sortByTime(out);
    return out;
}

QStringList CalendarPage::_memosOn(QDate date) const
{
    // A day without an entry gives an empty list. The positions in this list are the indexes that
    // _memoRow hands to the memo dialog.
    return m_store.dayMemos().value(date);
}

void CalendarPage::_rebuild()
{
    if (auto *title = m_frame->header()->findChild<ElidedText *>(QStringLiteral("d-page-title"))) {
        title->setText(QLocale(QLocale::Korean).toString(m_month, QStringLiteral("yyyy년 M월")));
        // The new title may have another width, so the header's layout is told to measure it
        // again.
        m_frame->header()->updateGeometry();
    }
    // Fills m_monthSchedules, from which the panel then reads its day.
    _monthGrid();
    _dayPanel();
}

void CalendarPage::_monthGrid()
{
    CalendarMonthContent content;
    content.month = MonthGrid::of(m_month);
    content.today = m_today;
    content.selected = m_selected;
    // One entry per day up front, so indexing by day - 1 below stays in range, also for days with
    // nothing on them.
    content.pills.resize(content.month.days);
    content.hasSchedules.resize(content.month.days);
    // The schedules are grouped by day once, then ordered by their time text.
    m_monthSchedules = QList<QList<SchedulePtr>>(content.month.days);
    for (const SchedulePtr &schedule : m_store.schedules()) {
        const QDate day = schedule->date.date();
        // Both parts are compared, or the same month of another year would be mixed in.
        if (day.year() == m_month.year() && day.month() == m_month.month())
            m_monthSchedules[day.day() - 1].append(schedule);
    }
    for (int i = 0; i < content.month.days; ++i) {
        QList<SchedulePtr> &schedules = m_monthSchedules[i];
        sortByTime(schedules);
        QList<CalendarPill> &pills = content.pills[i];
        // The list is sorted by now, so the pills come out in time order and the memos appended
        // later stand after them.
        for (const SchedulePtr &schedule : schedules)
            pills.append({schedule->fromExcel ? CalendarPill::Kind::imported : CalendarPill::Kind::schedule,
                          schedule->time + u' ' + schedule->studentName, schedule});
        content.hasSchedules[i] = !schedules.isEmpty();
    }
    const auto &memos = m_store.dayMemos();
    // Runs from the first of this month up to, but not including, the first of the next, so each
    // key's day is a valid index. The map is ordered by date, so the rest of it is not visited.
    for (auto it = memos.lowerBound(m_month); it != memos.end() && it.key() < m_month.addMonths(1); ++it)
        for (const QString &memo : it.value())
            content.pills[it.key().day() - 1].append({CalendarPill::Kind::memo, QStringLiteral("📝 ") + memo, {}});
    m_grid->setContent(std::move(content));
}

void CalendarPage::_dayPanel()
{
    const QList<SchedulePtr> schedules = _schedulesOn(m_selected);
    const QStringList memos = _memosOn(m_selected);
    // Read once for this build; a later change of the controller's state brings a new panel.
    const bool busy = m_action.isBusy();
    const bool past = _isPastDay();

    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("calendar-day-panel-content"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    auto *heading = new SectionTitle(calendarDayLabel(m_selected));
    heading->setObjectName(QStringLiteral("calendar-day-title"));
    column->addWidget(heading);

    QWidget *inside = nullptr;
    if (schedules.isEmpty() && memos.isEmpty()) {
        inside = new DesktopStateMessage(QStringLiteral("이 날 일정과 메모가 없어요"),
                                         past ? QStringLiteral("지난 날은 메모만 추가할 수 있어요.")
                                              : QStringLiteral("상담 예약이나 메모를 추가해 보세요."));
        inside->setObjectName(QStringLiteral("calendar-day-empty"));
    } else {
        inside = new QWidget;
        inside->setObjectName(QStringLiteral("calendar-day-rows"));
        auto *rows = new QVBoxLayout(inside);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(0);
        const qsizetype count = schedules.size() + memos.size();
        qsizetype at = 0;
        // The counter runs on through both lists, so only the very last row lacks a divider: with
        // 2 schedules and 1 memo it is 1, 2 and 3 against a count of 3.
        for (const SchedulePtr &schedule : schedules)
            rows->addWidget(_scheduleRow(schedule, ++at < count));
        for (int i = 0; i < memos.size(); ++i)
            rows->addWidget(_memoRow(i, memos[i], ++at < count));
    }
    auto *card = new desktop::DCard(inside, QMargins(0, 4, 0, 4));
    card->setObjectName(QStringLiteral("calendar-day-card"));
    column->addWidget(card);
    if (!schedules.isEmpty()) {
        auto *foot = new FootNote(QStringLiteral("일정을 클릭하면 내용을 확인하고 고칠 수 있어요."));
        foot->setObjectName(QStringLiteral("calendar-day-foot-note"));
        column->addWidget(foot);
    }

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    // A past day gets no reservation button, so the memo button then has the whole width.
    if (!past) {
        auto *reserve = new DDashedButton(QStringLiteral("＋ 예약"), [this] {
            // The button's enabled state dates from when the panel was built, so the controller is
            // asked again at the press.
            if (!m_action.isBusy())
                _addScheduleDialog();
        });
        reserve->setObjectName(QStringLiteral("calendar-add-reservation"));
        reserve->button()->setObjectName(QStringLiteral("calendar-add-reservation-button"));
        reserve->button()->setEnabled(!busy);
        buttons->addWidget(reserve, 1);
    }
    auto *memo = new DDashedButton(busy ? QStringLiteral("추가 중…") : QStringLiteral("＋ 메모"), [this] {
        if (!m_action.isBusy())
            _memoDialog(std::nullopt, std::nullopt);
    });
    memo->setObjectName(QStringLiteral("calendar-add-memo"));
    memo->button()->setObjectName(QStringLiteral("calendar-add-memo-button"));
    memo->button()->setEnabled(!busy);
    buttons->addWidget(memo, 1);
    column->addLayout(buttons);
    // Takes up the spare height, so that the parts above stay at the top of a tall panel.
    column->addStretch(1);

    // The old panel may be the sender of the tap that led here: it goes later.
    if (QWidget *old = m_panel->takeWidget()) {
        old->hide();
        // takeWidget gives ownership back, so the old panel has to be deleted here; the scroll
        // area no longer does it.
        old->deleteLater();
    }
    // The scroll area owns the new panel from here and switches on its background filling, which
    // is why the next line comes after this one.
    m_panel->setWidget(content);
    content->setAutoFillBackground(false);
    m_panelContent = content;
}

QWidget *CalendarPage::_scheduleRow(const SchedulePtr &schedule, bool divider)
{
    // The row keeps its own copy of the pointer, so a tap opens the schedule it was built for.
    auto *row = new CalendarPanelRow([this, schedule] { _openScheduleDetail(schedule); }, divider);
    row->setObjectName(QStringLiteral("calendar-schedule-row"));
    // Only a minimum: a long name or title wraps and makes the row taller.
    row->setMinimumHeight(56);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(16, 4, 16, 4 + (divider ? 1 : 0));
    layout->setSpacing(8);
    auto *lines = new QVBoxLayout;
    lines->setSpacing(2);
    // The panel is where a day reads in full: its rows wrap instead of cutting.
    auto *first = new KoreanWordText(schedule->time + QStringLiteral(" · ") + schedule->studentName, TextRole::body);
    first->setObjectName(QStringLiteral("calendar-schedule-row-title"));
    first->setWeightOverride(500);
    lines->addWidget(first);
    auto *second = new KoreanWordText(schedule->title, TextRole::body);
    second->setObjectName(QStringLiteral("calendar-schedule-row-subtitle"));
    second->setWeightOverride(400);
    second->setColorOverride(tokens::muted);
    lines->addWidget(second);
    layout->addLayout(lines, 1);

    QString label = QStringLiteral("예정");
    desktop::DBadgeVariant variant = desktop::DBadgeVariant::neutral;
    // An existing record is checked first, so a past schedule that has one shows the record badge
    // and not the one for past schedules.
    if (m_store.recordExistsFor(*schedule)) {
        label = QStringLiteral("기록 ✓");
        variant = desktop::DBadgeVariant::green;
    } else if (_scheduleHasPassed(*schedule, m_store.now())) {
        label = QStringLiteral("지난 일정");
    }
    auto *badge = new desktop::DBadge(label, variant);
    badge->setObjectName(QStringLiteral("calendar-schedule-row-badge"));
    layout->addWidget(badge, 0, Qt::AlignVCenter);
    // The row is a bare widget to a screen reader, so it gets the texts of its parts, badge
    // included, as one name.
    row->setAccessibleName(first->text() + QStringLiteral(", ") + schedule->title + QStringLiteral(", ") + label);
    return row;
}

QWidget *CalendarPage::_memoRow(int index, const QString &text, bool divider)
{
    auto *row = new CalendarPanelRow(
        [this, index, text] {
            // The row isn't disabled while a write runs, so this test is what keeps a second memo
            // dialog from opening then. Schedule rows have no such test and stay usable.
            if (!m_action.isBusy())
                _memoDialog(index, text);
        },
        divider);
    row->setObjectName(QStringLiteral("calendar-memo-row"));
    row->setMinimumHeight(48);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(16, 8, 16, 8 + (divider ? 1 : 0));
    layout->setSpacing(8);
    layout->addWidget(new SettingsGlyph(SettingsGlyphKind::notePen, 15, QColor::fromRgba(tokens::muted)), 0,
                      Qt::AlignVCenter);
    auto *label = new KoreanWordText(text, TextRole::body);
    label->setObjectName(QStringLiteral("calendar-memo-row-text"));
    label->setWeightOverride(400);
    label->setColorOverride(tokens::strongSecondary);
    layout->addWidget(label, 1);
    auto *badge = new desktop::DBadge(QStringLiteral("메모"), desktop::DBadgeVariant::memo);
    layout->addWidget(badge, 0, Qt::AlignVCenter);
    row->setAccessibleName(text);
    return row;
}

void CalendarPage::_openScheduleDetail(SchedulePtr schedule)
{
    // The pointer is dereferenced below, so a null one ends here without a dialog.
    if (!schedule)
        return;
    launchDetached(showScheduleDetail(this, *schedule, &m_store), QStringLiteral("calendar schedule detail"));
}

void CalendarPage::_addScheduleDialog()
{
    if (!m_dialogs.addSchedule)
        return;
    // The dialog is a coroutine that outlasts this call; it is started detached, so the page goes
    // on handling events while it is open.
    launchDetached(m_dialogs.addSchedule(*this), QStringLiteral("calendar reservation dialog"));
}

void CalendarPage::_memoDialog(std::optional<int> index, std::optional<QString> initial)
{
    if (!m_dialogs.memo)
        return;
    // Both values empty adds a memo, both set edit the one at that position; the two callers in
    // this class pass them together.
    launchDetached(m_dialogs.memo(*this, index, std::move(initial)), QStringLiteral("calendar memo dialog"));
}

} // namespace norvash
