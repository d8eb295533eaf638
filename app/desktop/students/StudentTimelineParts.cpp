/*
 * Provides the pieces of a student's timeline: a guidance list that loads itself, a promise card,
 * a placeholder for insights, a column that positions its cards by hand, and the frame around the
 * tab. StudentTimelineView has one list and one side pane and moves these same widgets between a
 * wide frame, where each scrolls by itself, and a narrow column that scrolls as a whole. An event
 * filter over their contents gathers layout changes into one queued pass, which refits the list
 * and wakes the scroll areas. StudentTimelineCards remembers where each card ends, so appending
 * one does not measure the earlier ones again.
 */
#include "desktop/students/StudentTimelineParts.h"

#include "core/Async.h"
#include "desktop/students/StudentsRules.h"
#include "ui/CircularSpinner.h"
#include "ui/DesktopWidgets.h"
#include "ui/KitIcons.h"
#include "ui/KitText.h"
#include "ui/KoreanWordText.h"
#include "ui/PhoneKit.h"
#include "ui/SlimScrollArea.h"
#include "ui/TapArea.h"
#include "ui/Tokens.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QChildEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <algorithm>

namespace norvash {

namespace {

// A promise's mark: a dark filled circle with a tick when done, an empty
// muted circle otherwise.
class PromiseDoneMark final : public QWidget {
public:
    explicit PromiseDoneMark(bool done, QWidget *parent = nullptr)
        : QWidget(parent)
        , m_done(done)
    {
        setFixedSize(18, 18);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The 18-pixel square leaves a 16-pixel circle. The 1.5-pixel outline reaches 0.75 pixels
        // beyond it and so still fits in the 1-pixel margin.
        const QRectF circle = QRectF(rect()).adjusted(1, 1, -1, -1);
        if (m_done) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(tokens::color(tokens::ink));
            painter.drawEllipse(circle);
            paintKitIcon(painter, KitIcon::check, circle.adjusted(3, 3, -3, -3), tokens::color(tokens::white));
            return;
        }
        painter.setPen(QPen(tokens::color(tokens::muted), 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(circle);
    }

private:
    bool m_done;
};

// The content follows the viewport's width and there is no horizontal bar, so whatever is placed
// inside has to wrap or elide to fit.
QScrollArea *timelineScrollArea(const QString &name)
{
    auto *scroll = new QScrollArea;
    scroll->setObjectName(name);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    useSlimScrollBar(scroll);
    return scroll;
}

// Returns the layout inside the new host, not the host, so callers add straight into it. An empty
// host takes no height, and the order of the calls fixes the order down the column.
QVBoxLayout *timelineHost(QVBoxLayout *column, const QString &name)
{
    auto *host = new QWidget;
    host->setObjectName(name);
    auto *layout = new QVBoxLayout(host);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    column->addWidget(host);
    return layout;
}

} // namespace

// --- guidance -----------------------------------------------------------------------------

StudentGuidanceSection::StudentGuidanceSection(QCoro::Task<QList<RecordQueryItem>> load,
                                               std::function<void(QString)> openRecord, QWidget *parent)
    : QWidget(parent)
    , m_openRecord(std::move(openRecord))
{
    setObjectName(QStringLiteral("student-guidance"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 18);
    column->setSpacing(10);
    // Stays hidden until _show has records to list; an empty or failed load therefore leaves no
    // gap.
    hide();
    // Nothing holds on to the running task, so _await has to check for itself that the section
    // still exists.
    launchDetached(_await(std::move(load)), QStringLiteral("students guidance list"));
}

// The load is taken by value and thus lives in the coroutine's frame, not in the constructor's.
// The guard is made before the wait, and afterwards the section is reached through it alone.
QCoro::Task<> StudentGuidanceSection::_await(QCoro::Task<QList<RecordQueryItem>> load)
{
    QPointer<StudentGuidanceSection> self(this);
    QList<RecordQueryItem> records;
    try {
        records = co_await std::move(load);
    } catch (...) {
        // A failing list hides the section; nothing is said.
        records.clear();
    }
    // The section may have been destroyed during the wait; then no member is touched and settled
    // is not emitted.
    if (!self)
        co_return;
    self->_show(records);
}

// Builds the title and the rows below the existing layout, so it must run once per section, as
// _await does. Empty and failed loads come here too, which is how a listener to settled learns of
// them.
void StudentGuidanceSection::_show(const QList<RecordQueryItem> &records)
{
    // Set before the signal, so a handler already finds the section settled.
    m_settled = true;
    if (!records.isEmpty()) {
        auto *column = static_cast<QVBoxLayout *>(layout());
        auto *title = new KoreanWordText(QStringLiteral("생활지도"), TextRole::sectionTitle);
        title->setObjectName(QStringLiteral("student-guidance-title"));
        column->addWidget(title);
        auto *rows = new QWidget;
        auto *rowsColumn = new QVBoxLayout(rows);
        rowsColumn->setContentsMargins(0, 0, 0, 0);
        rowsColumn->setSpacing(0);
        for (const RecordQueryItem &record : studentGuidanceOrder(records)) {
            // Kept in the order shown, which studentGuidanceOrder decides, not in the order
            // loaded.
            m_recordIds.append(record.id);
            QPointer<StudentGuidanceSection> self(this);
            // The id is copied because the loop's record is gone by the time of the tap. A tap
            // does nothing if the section is gone or no handler was given.
            auto *row = new TapArea([self, id = record.id] {
                if (self && self->m_openRecord)
                    self->m_openRecord(id);
            });
            row->setObjectName(QStringLiteral("student-guidance-row-") + record.id);
            auto *line = new QHBoxLayout(row);
            line->setContentsMargins(0, 10, 0, 10);
            line->setSpacing(10);
            auto *texts = new QVBoxLayout;
            texts->setContentsMargins(0, 0, 0, 0);
            texts->setSpacing(2);
            auto *titleText = new KoreanWordText(studentGuidanceTitle(record), TextRole::body);
            titleText->setObjectName(QStringLiteral("student-guidance-row-title"));
            titleText->setMaxLines(2);
            titleText->setOverflow(KoreanWordText::Overflow::ellipsis);
            texts->addWidget(titleText);
            // The day is the local one: a record made at 20:00 UTC on the 1st shows as the 2nd at
            // UTC+9.
            auto *date = new ElidedText(record.occurredAt.toLocalTime().toString(QStringLiteral("yyyy.MM.dd")),
                                        TextRole::caption);
            date->setObjectName(QStringLiteral("student-guidance-row-date"));
            date->setColorOverride(tokens::muted);
            texts->addWidget(date);
            line->addLayout(texts, 1);
            line->addWidget(new KitIconView(KitIcon::chevronRight, 16, tokens::color(tokens::hint)), 0,
                            Qt::AlignVCenter);
            rowsColumn->addWidget(row);
        }
        auto *card = new ui::phone::DCard(rows, QMargins(16, 4, 16, 4));
        card->setObjectName(QStringLiteral("student-guidance-card"));
        column->addWidget(card);
        show();
    }
    Q_EMIT settled();
}

// --- fallbacks ------------------------------------------------------------------------------

_PromiseCard::_PromiseCard(const QList<PromiseQueryItem> &promises, QWidget *parent)
    : QWidget(parent)
{
    // Built once from the given list, with no way to update it; changed promises need a new card.
    setObjectName(QStringLiteral("student-promise-card"));
    auto *inner = new QWidget;
    auto *column = new QVBoxLayout(inner);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto *header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    header->addWidget(new KoreanWordText(QStringLiteral("약속"), TextRole::sectionTitle), 1, Qt::AlignVCenter);
    // Three promises read "3건" and an empty list reads "없음", with a further line of text below the
    // header.
    auto *count = new ElidedText(promises.isEmpty() ? QStringLiteral("없음") : QStringLiteral("%1건").arg(promises.size()),
                                 TextRole::bodyMuted);
    count->setObjectName(QStringLiteral("student-promise-count"));
    count->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    header->addWidget(count, 0, Qt::AlignVCenter);
    column->addLayout(header);
    if (promises.isEmpty()) {
        auto *none = new KoreanWordText(QStringLiteral("아직 확인할 약속이 없어요."), TextRole::bodyMuted);
        none->setObjectName(QStringLiteral("student-promise-empty"));
        column->addWidget(none);
    }
    for (const PromiseQueryItem &promise : promises) {
        auto *row = new QWidget;
        row->setObjectName(QStringLiteral("student-promise-") + promise.id);
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(8);
        // Just the exact status "done" gets the filled mark; any other value, even an unknown one,
        // is drawn as open.
        const bool done = promise.status == QLatin1String("done");
        auto *mark = new PromiseDoneMark(done);
        mark->setObjectName(done ? QStringLiteral("student-promise-done") : QStringLiteral("student-promise-open"));
        line->addWidget(mark, 0, Qt::AlignTop);
        auto *texts = new QVBoxLayout;
        texts->setContentsMargins(0, 0, 0, 0);
        texts->setSpacing(2);
        auto *content = new KoreanWordText(promise.content, TextRole::body);
        content->setObjectName(QStringLiteral("student-promise-content"));
        texts->addWidget(content);
        // A promise without a due day gets no date line, so its row is shorter.
        if (promise.dueOn) {
            auto *due = new ElidedText(promise.dueOn->toLocalTime().toString(QStringLiteral("yyyy.MM.dd")),
                                       TextRole::caption);
            due->setObjectName(QStringLiteral("student-promise-due"));
            due->setColorOverride(tokens::muted);
            texts->addWidget(due);
        }
        line->addLayout(texts, 1);
        column->addWidget(row);
    }
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new ui::phone::DCard(inner, QMargins(16, 16, 16, 16)));
}

_InsightsPlaceholder::_InsightsPlaceholder(QWidget *parent)
    : QWidget(parent)
{
    // Fixed text with no data behind it, so it looks the same for every student.
    setObjectName(QStringLiteral("student-insights-placeholder"));
    auto *inner = new QWidget;
    auto *column = new QVBoxLayout(inner);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    auto *title = new KoreanWordText(QStringLiteral("강점과 걱정"), TextRole::sectionTitle);
    title->setObjectName(QStringLiteral("student-insights-title"));
    column->addWidget(title);
    column->addWidget(new KitIconView(KitIcon::sparkle, 28, tokens::color(tokens::hint)), 0, Qt::AlignHCenter);
    auto *lead = new KoreanWordText(QStringLiteral("기록이 쌓이면 정리해 드려요."), TextRole::body);
    lead->setObjectName(QStringLiteral("student-insights-lead"));
    lead->setAlignment(Qt::AlignHCenter);
    column->addWidget(lead);
    auto *note = new KoreanWordText(QStringLiteral("선생님이 확인한 내용만 자료에 반영됩니다."), TextRole::caption);
    note->setObjectName(QStringLiteral("student-insights-note"));
    note->setColorOverride(tokens::muted);
    note->setAlignment(Qt::AlignHCenter);
    column->addWidget(note);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new ui::phone::DCard(inner, QMargins(16, 16, 16, 20)));
}

// --- the cards' column ---------------------------------------------------------------------

StudentTimelineCards::StudentTimelineCards(QWidget *parent)
    : QWidget(parent)
{
    // Tells the surrounding layout to ask heightForWidth, as wrapped cards grow taller when the
    // column gets narrower.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// Adds a card at the end and places that one alone, unless the width has changed since the last
// placing. The card must be in m_cards before _place runs, and it is shown last so that it appears
// at its final position.
void StudentTimelineCards::append(QWidget *card)
{
    if (card->parentWidget() != this)
        card->setParent(this);
    m_cards.append(card);
    _place(m_cards.size() - 1);
    card->show();
}

// Leaves out cards destroyed elsewhere, whose guarded pointers are null by now; hidden cards are
// still listed.
QList<QWidget *> StudentTimelineCards::cards() const
{
    QList<QWidget *> shown;
    for (const QPointer<QWidget> &card : m_cards)
        if (card)
            shown.append(card);
    return shown;
}

int StudentTimelineCards::heightForWidth(int width) const
{
    return _heightAt(width);
}

QSize StudentTimelineCards::sizeHint() const
{
    return {0, _heightAt(width())};
}

// Sets no lower limit, so the column's cards do not keep the page from getting narrower.
QSize StudentTimelineCards::minimumSizeHint() const
{
    return {0, 0};
}

// Answers from the placed cards when the width is theirs, then from the last width asked about,
// and measures only after that, without moving anything. The measuring must follow the same rules
// as _place for gaps and hidden cards, or the reserved height and the real one would differ.
int StudentTimelineCards::_heightAt(int width) const
{
    if (width == m_placedWidth)
        return m_bottoms.isEmpty() ? 0 : m_bottoms.last();
    if (width == m_askedWidth)
        return m_askedHeight;
    int height = 0;
    for (const QPointer<QWidget> &card : m_cards) {
        // A new card that was not shown yet also counts as hidden in Qt, but it needs its place.
        // Just a card that was hidden on purpose is skipped, as is a destroyed one.
        if (!card || card->isHidden() && card->testAttribute(Qt::WA_WState_ExplicitShowHide))
            continue;
        if (height > 0)
            height += spacing;
        height += card->hasHeightForWidth() ? card->heightForWidth(width) : card->sizeHint().height();
    }
    // One width is remembered, since layouts tend to ask for the same one several times in a row.
    m_askedWidth = width;
    m_askedHeight = height;
    return height;
}

// Places the cards from index `from` on, starting at the stored bottom of the card before.
// Afterwards m_bottoms has one entry per card: heights of 100 and 60 give bottoms of 100 and 160 +
// spacing.
void StudentTimelineCards::_place(qsizetype from)
{
    const int w = width();
    // Every stored bottom belongs to the old width, so a new width starts again from the first
    // card.
    if (w != m_placedWidth)
        from = 0;
    m_placedWidth = w;
    // A card's height may have changed at the same width, so the remembered answer is dropped.
    m_askedWidth = -1;
    // Read before the list is cut, to tell at the end whether the total height changed.
    const int before = m_bottoms.isEmpty() ? 0 : m_bottoms.last();
    m_bottoms.resize(from);
    int y = from > 0 ? m_bottoms.last() : 0;
    for (qsizetype i = from; i < m_cards.size(); ++i) {
        QWidget *card = m_cards[i];
        if (card && !(card->isHidden() && card->testAttribute(Qt::WA_WState_ExplicitShowHide))) {
            if (y > 0)
                y += spacing;
            const int h = card->hasHeightForWidth() ? card->heightForWidth(w) : card->sizeHint().height();
            card->setGeometry(0, y, w, h);
            y += h;
        }
        // A skipped card repeats the bottom above it. This keeps the indexes of m_bottoms and
        // m_cards in step, and the next card follows without a double gap.
        m_bottoms.append(y);
    }
    // The parent is asked for a new layout just when the total height differs, which spares it
    // needless passes.
    if (y != before)
        updateGeometry();
}

// The column has no QLayout of its own, so the cards' requests arrive here as plain events.
bool StudentTimelineCards::event(QEvent *event)
{
    // A card asked for another height (its text wrapped anew, a part of it
    // showed or hid): the cards are placed again.
    if (event->type() == QEvent::LayoutRequest)
        _place(0);
    return QWidget::event(event);
}

void StudentTimelineCards::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // A change of height alone moves no card, and it is often the result of the column's own
    // updateGeometry.
    if (event->size().width() != m_placedWidth)
        _place(0);
}

// --- the tab's frame --------------------------------------------------------------------------

StudentTimelineView::StudentTimelineView(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("student-timeline"));

    m_list = timelineScrollArea(QStringLiteral("student-timeline-list"));
    auto *listBody = new QWidget;
    listBody->setObjectName(QStringLiteral("student-timeline-list-body"));
    listBody->setAutoFillBackground(false);
    auto *faces = new QVBoxLayout(listBody);
    faces->setContentsMargins(0, 0, 8, 12);
    faces->setSpacing(0);
    m_loading = new QWidget;
    m_loading->setObjectName(QStringLiteral("student-timeline-loading"));
    auto *centre = new QVBoxLayout(m_loading);
    centre->setContentsMargins(0, 24, 0, 24);
    centre->addWidget(new CircularSpinner(24, 2.5, tokens::color(tokens::muted)), 0, Qt::AlignHCenter);
    faces->addWidget(m_loading);
    m_content = new QWidget;
    m_content->setObjectName(QStringLiteral("student-timeline-content"));
    auto *column = new QVBoxLayout(m_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The five hosts fix the order from top to bottom now, so each can be filled later and in any
    // sequence.
    m_sections = timelineHost(column, QStringLiteral("student-timeline-sections"));
    m_promises = timelineHost(column, QStringLiteral("student-timeline-promises"));
    m_guidance = timelineHost(column, QStringLiteral("student-timeline-guidance"));
    m_heading = timelineHost(column, QStringLiteral("student-timeline-heading"));
    m_records = timelineHost(column, QStringLiteral("student-timeline-records"));
    m_content->hide();
    faces->addWidget(m_content);
    faces->addStretch(1);
    m_list->setWidget(listBody);
    // The page's ground shows through (setWidget fills the content's background).
    listBody->setAutoFillBackground(false);

    // Made without a place; _arrange puts it in the side scroll area or in the narrow column.
    m_side = new QWidget;
    m_side->setObjectName(QStringLiteral("student-timeline-side"));
    m_sideLayout = new QVBoxLayout(m_side);
    m_sideLayout->setContentsMargins(0, 0, 0, 12);
    m_sideLayout->setSpacing(0);

    m_frames = new QStackedLayout(this);
    m_wideFrame = new QWidget;
    auto *row = new QHBoxLayout(m_wideFrame);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(sideGap);
    m_sideScroll = timelineScrollArea(QStringLiteral("student-timeline-side-scroll"));
    m_sideScroll->setFixedWidth(sideWidth);
    row->addWidget(m_list, 1);
    row->addWidget(m_sideScroll);
    m_frames->addWidget(m_wideFrame);

    m_narrowScroll = timelineScrollArea(QStringLiteral("student-timeline-narrow"));
    m_narrowColumn = new QWidget;
    m_narrowColumn->setAutoFillBackground(false);
    auto *narrow = new QVBoxLayout(m_narrowColumn);
    narrow->setContentsMargins(0, 0, 8, 0);
    narrow->setSpacing(narrowGap);
    m_narrowScroll->setWidget(m_narrowColumn);
    m_narrowColumn->setAutoFillBackground(false);
    m_frames->addWidget(m_narrowScroll);
    // Needs both frames to exist. The wide form is a starting point that resizeEvent corrects once
    // the real width is known.
    _arrange(true);
    _watch(listBody);
    _watch(m_side);
}

void StudentTimelineView::showLoading()
{
    m_loading->show();
    m_content->hide();
    if (m_failed)
        m_failed->hide();
}

// Builds a new message each time, because each failure brings its own retry; the earlier one is
// deleted first. Deleting is harmless when there was none, as the pointer is then null.
void StudentTimelineView::showFailed(std::function<void()> retry)
{
    m_loading->hide();
    m_content->hide();
    delete m_failed.data();
    auto *failed = new DesktopStateMessage(QStringLiteral("학생 기록을 불러오지 못했어요."), QString(), std::move(retry));
    failed->setObjectName(QStringLiteral("student-timeline-error"));
    // Index 1 lies between the spinner and the content, ahead of the stretch that keeps everything
    // at the top.
    static_cast<QVBoxLayout *>(m_list->widget()->layout())->insertWidget(1, failed);
    m_failed = failed;
}

void StudentTimelineView::showContent()
{
    m_loading->hide();
    if (m_failed)
        m_failed->hide();
    m_content->show();
}

// Which area scrolls the list depends on the arrangement, so both are reset. The side pane keeps
// its position in the wide form.
void StudentTimelineView::scrollToTop()
{
    m_list->verticalScrollBar()->setValue(0);
    m_narrowScroll->verticalScrollBar()->setValue(0);
}

// Watches without consuming: false lets every event go on to its widget.
bool StudentTimelineView::eventFilter(QObject *, QEvent *event)
{
    // A scroll area hears of its content's new height only when its own
    // widget is resized, and the panes below change from within: every
    // layout request under the three contents tells the areas once.
    switch (event->type()) {
    case QEvent::ChildAdded:
        // A pane added later is watched with all its widgets. Other children, such as layouts, are
        // not watched but still count as a change.
        if (QObject *child = static_cast<QChildEvent *>(event)->child(); child && child->isWidgetType())
            _watch(child);
        _contentChanged();
        break;
    case QEvent::LayoutRequest:
    case QEvent::ChildRemoved:
    case QEvent::ShowToParent:
    case QEvent::HideToParent:
        _contentChanged();
        break;
    default:
        break;
    }
    return false;
}

// Goes down through all widgets below the object, because a layout request is sent to the parent
// of the changed widget, which may be several levels deep. Calling it again for the same object
// leaves a single filter.
void StudentTimelineView::_watch(QObject *object)
{
    object->removeEventFilter(this);
    object->installEventFilter(this);
    for (QObject *child : object->children())
        if (child->isWidgetType())
            _watch(child);
}

// Many changes in one turn of the event loop lead to a single pass: the first queues it and the
// others return at the flag.
void StudentTimelineView::_contentChanged()
{
    if (m_areasQueued)
        return;
    m_areasQueued = true;
    QPointer<StudentTimelineView> self(this);
    QMetaObject::invokeMethod(this, [self] {
        if (!self)
            return;
        // Cleared before the work, so a change caused by the refit queues another pass instead of
        // being lost.
        self->m_areasQueued = false;
        self->_fitNarrowList();
        // Each area needs an event of its own, since the event queue owns and deletes what is
        // posted.
        for (QScrollArea *area : {self->m_list, self->m_sideScroll, self->m_narrowScroll})
            QCoreApplication::postEvent(area, new QEvent(QEvent::LayoutRequest));
    }, Qt::QueuedConnection);
}

void StudentTimelineView::resizeEvent(QResizeEvent *event)
{
    _arrange(event->size().width() >= wideFrom);
    QWidget::resizeEvent(event);
    // Text wraps anew at the new width.
    if (!m_wide)
        _contentChanged();
}

// In the narrow form the outer column does the scrolling, so the list has to be as tall as its
// content or the rest could not be reached. In the wide form the list keeps its free height.
void StudentTimelineView::_fitNarrowList()
{
    if (m_wide)
        return;
    QWidget *body = m_list->widget();
    const int width = m_list->viewport()->width();
    const int content = body->hasHeightForWidth() ? body->heightForWidth(width) : body->sizeHint().height();
    // narrowListHeight is the floor: a shorter body, such as the spinner alone, keeps that height,
    // and a taller one sets the height itself.
    m_list->setFixedHeight(std::max(narrowListHeight, content));
}

// Moves the list and the side pane into the frame for this width; a call that changes nothing
// returns at once. m_arranged lets the constructor's first call through. m_wide is set before the
// moves because _fitNarrowList reads it.
void StudentTimelineView::_arrange(bool wide)
{
    if (m_arranged && wide == m_wide)
        return;
    m_arranged = true;
    m_wide = wide;
    auto *narrow = static_cast<QVBoxLayout *>(m_narrowColumn->layout());
    if (wide) {
        // Deleting a layout item leaves its widget alive. The stretch goes as well, so switching
        // back and forth does not pile up stretches.
        while (QLayoutItem *item = narrow->takeAt(0))
            delete item;
        // These lines undo the narrow form: the fixed height, the hidden bar and the ignored
        // height of the body.
        m_list->setMinimumHeight(0);
        m_list->setMaximumHeight(QWIDGETSIZE_MAX);
        m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        m_list->widget()->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        static_cast<QHBoxLayout *>(m_wideFrame->layout())->insertWidget(0, m_list, 1);
        m_sideScroll->setWidget(m_side);
        m_side->setAutoFillBackground(false);
        m_frames->setCurrentWidget(m_wideFrame);
    } else {
        // The side scroll area owns its content, so it has to give the pane up before the column
        // takes it.
        if (m_sideScroll->widget() == m_side)
            m_sideScroll->takeWidget();
        m_wideFrame->layout()->removeWidget(m_list);
        // The column alone scrolls: a second bar beside its own would scroll the same list.
        m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // Its height at the list's width, not the taller one of its narrowest width.
        m_list->widget()->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
        m_list->setFixedHeight(narrowListHeight);
        // Queued, so the real height is measured after the list has joined the column; until then
        // the fixed height above holds.
        _contentChanged();
        narrow->addWidget(m_list);
        narrow->addWidget(m_side);
        narrow->addStretch(1);
        m_frames->setCurrentWidget(m_narrowScroll);
    }
    // Changing a widget's parent hides it, so both are shown again after either move.
    m_list->show();
    m_side->show();
}

} // namespace norvash
