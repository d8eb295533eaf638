/*
 * Shows what to keep in mind before a talk with one student. The constructor puts up a spinner and
 * starts a detached coroutine, which fetches the card and the catalogue, looks up the records the
 * card names, and then swaps the body for either a failure line or the scrolled sections. The
 * section builders work from the loaded data alone and copy what they need into widgets, so
 * nothing refers to that data afterwards. A click on a row travels through a guarded callback to
 * the openRecord of the args. The load can outlast the page, so it copies its inputs first and
 * checks the page before touching it again.
 */
#include "shared/students/PreparationCardScreen.h"

#include "account/repositories/M3Repository.h"
#include "api/MutationErrors.h"
#include "core/Async.h"
#include "data/RecordQueries.h"
#include "domain/RecordLabels.h"
#include "shared/records/RecordPresentation.h"
#include "shared/students/StudentPromisePane.h"
#include "ui/CircularSpinner.h"
#include "ui/DesktopPageFrame.h"
#include "ui/KitIcons.h"
#include "ui/KitText.h"
#include "ui/KoreanWordText.h"
#include "ui/LayoutContent.h"
#include "ui/PhoneKit.h"
#include "ui/Tokens.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QSet>
#include <QVBoxLayout>

#include <vector>

namespace norvash {

namespace {

// The widest the card's column grows, its side margins included.
constexpr int kPreparationMaxWidth = 960 + 2 * 28;

// A row that opens its record on a click.
class PreparationRow final : public QWidget {
public:
    explicit PreparationRow(std::function<void()> onTap, QWidget *parent = nullptr)
        : QWidget(parent)
        , m_onTap(std::move(onTap))
    {
        setCursor(Qt::PointingHandCursor);
    }

protected:
    // A click counts only when the left button is released inside the row, so pressing and then
    // dragging off cancels it. An empty callback makes the row inert.
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (m_onTap && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
            // The action may take this page off; it runs once the click is over.
            auto onTap = m_onTap;
            // The lambda holds its own copy of the callable, so it does not depend on the row's
            // member. The row is the context object: if it is destroyed before the event loop gets
            // here, the call is dropped.
            QMetaObject::invokeMethod(this, [onTap] { onTap(); }, Qt::QueuedConnection);
        }
        QWidget::mouseReleaseEvent(event);
    }

private:
    std::function<void()> m_onTap;
};

// The red warning sign in front of a risk-flagged record.
class PreparationRiskSign final : public QWidget {
public:
    PreparationRiskSign()
    {
        setObjectName(QStringLiteral("preparation-risk-sign"));
        // paintEvent draws in fixed coordinates made for this square. The base runs from x 1 to
        // 17, and half of the 1.2 wide pen takes it to 0.4 and 17.6, just inside the edges;
        // another size would need other points.
        setFixedSize(18, 18);
        // The sign is only painted, so this name is what a screen reader gets to say.
        setAccessibleName(QStringLiteral("위험 표시"));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor red = tokens::color(tokens::error);
        QPainterPath triangle;
        triangle.moveTo(9, 1.5);
        triangle.lineTo(17, 16);
        triangle.lineTo(1, 16);
        triangle.closeSubpath();
        // Stroking in the same red as the fill, with round joins, softens the three corners.
        painter.setPen(QPen(red, 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(red);
        painter.drawPath(triangle);
        painter.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(9, 6.5), QPointF(9, 10.5));
        // A single point drawn with a round-capped pen comes out as a dot 1.8 across, the lower
        // part of the exclamation mark.
        painter.drawPoint(QPointF(9, 13.3));
    }
};

// The thin line under every row of a section but the last.
QWidget *preparationDivider()
{
    auto *line = new QWidget;
    line->setObjectName(QStringLiteral("preparation-divider"));
    line->setFixedHeight(1);
    // A plain child widget leaves its background unpainted; with this on, Qt fills it with the
    // palette's Window colour set below.
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, tokens::color(tokens::divider));
    line->setPalette(palette);
    return line;
}

// Equal stretches above and below keep the child in the middle at whatever height the body gets.
// The holder becomes the child's parent, and the key becomes its object name.
QWidget *preparationCentred(const QString &key, QWidget *child)
{
    auto *holder = new QWidget;
    holder->setObjectName(key);
    auto *centre = new QVBoxLayout(holder);
    centre->addStretch(1);
    centre->addWidget(child, 0, Qt::AlignHCenter);
    centre->addStretch(1);
    return holder;
}

// The list's column, centred at most 960 wide with 28 on either side and 20
// above and below; never squeezed below what its rows need.
class PreparationColumn final : public QWidget {
public:
    // QWidget answers -1 when its layout does not depend on the width; taking the larger of the
    // two values covers that case as well as a height that is too small.
    int heightForWidth(int width) const override
    {
        return std::max(QWidget::heightForWidth(width), minimumSizeHint().height());
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        if (layout()) {
            // Up to 1016 wide the side stays at 28. At 1200 it is 28 + (1200 - 1016) / 2 = 120,
            // which leaves 960 for the cards.
            const int side = 28 + std::max(0, (width() - kPreparationMaxWidth) / 2);
            const QMargins margins(side, 20, side, 20);
            // New margins invalidate the layout, so they are set only when they differ, not on
            // each step of a resize.
            if (layout()->contentsMargins() != margins)
                layout()->setContentsMargins(margins);
        }
        QWidget::resizeEvent(event);
    }
};

// A risk record's suffix by the catalogue's risk guidance.
QString preparationRiskSuffix(const std::optional<CatalogConfig> &catalog)
{
    // A flagged record is marked as a risk in all three cases; only the wording after it differs.
    // A missing catalogue and a catalogue without guidance read the same, and guidance not yet
    // reviewed is marked as such.
    if (!catalog || !catalog->riskGuidance)
        return QStringLiteral("위험 표시 · 안내를 불러오지 못함");
    return catalog->riskGuidance->reviewed ? QStringLiteral("위험 표시") : QStringLiteral("위험 표시 · 감수 전");
}

} // namespace

// The clock is picked from m_args, not from the parameter, which has been moved from by then. This
// relies on m_args being declared ahead of m_clock in the class, since members are initialised in
// that order.
PreparationCardScreen::PreparationCardScreen(PreparationCardScreenArgs args, QWidget *parent)
    : QWidget(parent)
    , m_args(std::move(args))
    , m_clock(m_args.clock ? *m_args.clock : Clock::system())
{
    setObjectName(QStringLiteral("preparation-card"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    auto *body = new QWidget;
    // Has to exist before the first _showBody below, which puts its widget into this layout.
    m_bodyLayout = new QVBoxLayout(body);
    m_bodyLayout->setContentsMargins(0, 0, 0, 0);
    DesktopPageFrameOptions options;
    options.backLabel = QStringLiteral("학생");
    QPointer<PreparationCardScreen> self(this);
    // Holds the page weakly and reads close at the time of the click, so a late call after the
    // page is gone does nothing, and neither does a page made without close.
    options.onBack = [self] {
        if (self && self->m_args.close)
            self->m_args.close();
    };
    m_frame = new DesktopPageFrame(m_args.studentName + QStringLiteral(" 상담 준비"), body, std::move(options));
    layout->addWidget(m_frame);

    // The spinner must be in place before _load is called. A QCoro task runs at once up to its
    // first suspension, and with a null repository it gets as far as the failure line without
    // suspending; a spinner shown afterwards would cover that line for good.
    _showBody(preparationCentred(QStringLiteral("preparation-loading"),
                                 new CircularSpinner(32, 3.0, tokens::color(tokens::primary))));
    launchDetached(_load(), QStringLiteral("preparation card load"));
}

PreparationCardScreen::~PreparationCardScreen() = default;

QCoro::Task<> PreparationCardScreen::_load()
{
    QPointer<PreparationCardScreen> self(this);
    // Copied out of the args now, because the page and its m_args may be gone when the coroutine
    // resumes.
    M3Repository *repository = m_args.repository;
    RecordQueries *queries = m_args.queries;
    const QString studentId = m_args.studentId;
    // Not read again: holding it in the coroutine's frame keeps what it owns alive until the load
    // ends, even if the page goes first.
    const std::shared_ptr<void> owner = m_args.owner;
    // Stays empty unless every step succeeds, which is how the code after the try tells a failure.
    std::optional<Loaded> loaded;
    try {
        // A missing repository takes the same way as a failed request: logged below, then shown as
        // the failure line.
        if (!repository || !queries)
            throw std::runtime_error("no follow-up repository");
        auto reading = repository->preparationCard(studentId);
        auto [card, catalog] = co_await std::move(reading);
        // Every record of the recent and concern lists once, looked up side by side.
        QStringList ids;
        // The set answers the duplicate test while the list keeps the order of first sight. Recent
        // records a, b and concern records b, c give the ids a, b, c.
        QSet<QString> seen;
        for (const QList<PreparationRecord> *list : {&card.recentRecords, &card.concernRecords})
            for (const PreparationRecord &record : *list)
                if (!seen.contains(record.recordId)) {
                    seen.insert(record.recordId);
                    ids.append(record.recordId);
                }
        std::vector<QCoro::Task<std::optional<RecordQueryItem>>> lookups;
        lookups.reserve(ids.size());
        for (const QString &id : ids)
            lookups.push_back(queries->recordById(id));
        auto all = whenAll(std::move(lookups));
        // An exception out of this wait gives up the whole card, while an id that merely comes
        // back empty costs only its own row some detail.
        const std::vector<std::optional<RecordQueryItem>> found = co_await std::move(all);
        // Ids without a record are left out of the map. Their tiles then have no kind badge and,
        // unless a concern note stands in, show the fixed fallback title.
        PreparationRecordMap records;
        for (const std::optional<RecordQueryItem> &item : found)
            if (item)
                records.insert(item->id, *item);
        // Assigned in one go at the end, so a half-finished load never reaches the page.
        loaded = Loaded{std::move(card), std::move(catalog), std::move(records)};
    } catch (...) {
        // The error stops here; control goes on below, so a living page still leaves its spinner.
        logHandledError(QStringLiteral("Preparation card load"), std::current_exception(), QString());
    }
    // The page may have been destroyed during either wait. Nothing of it may be touched above this
    // check once the coroutine has suspended, and below it everything goes through self.
    if (!self)
        co_return;
    // Cleared for both outcomes, so isLoading() is false after a failure too.
    self->m_loading = false;
    if (!loaded) {
        auto *message = new KoreanWordText(QStringLiteral("준비 카드를 불러오지 못했어요."), TextRole::bodyMuted);
        message->setAlignment(Qt::AlignHCenter);
        self->_showBody(preparationCentred(QStringLiteral("preparation-failed"), message));
        co_return;
    }
    self->_showBody(self->_content(*loaded));
}

// The spinner, the failure line and the content all go through here, so m_body is the one record
// of what is being replaced.
void PreparationCardScreen::_showBody(QWidget *body)
{
    replaceLayoutWidget(m_bodyLayout, m_body, body);
}

// Converted to local time first, so the label follows the user's own calendar: 20:00 UTC is
// already 05:00 the next day in Korea. The clock of the args decides what counts as today.
QString PreparationCardScreen::_prepDate(const QDateTime &when) const
{
    return recordWhenLabel(when.toLocalTime(), std::nullopt, std::nullopt, m_clock);
}

QWidget *PreparationCardScreen::_section(const QString &key, const QString &title, const QList<QWidget *> &rows)
{
    auto *inner = new QWidget;
    auto *column = new QVBoxLayout(inner);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *heading = new KoreanWordText(title, TextRole::sectionTitle);
    heading->setObjectName(QStringLiteral("preparation-section-title"));
    column->addWidget(heading);
    column->addSpacing(8);
    // An empty section keeps its card and heading and says so. The checks section always passes
    // one widget, so it never gets here and words its own empty case in _checkContent.
    if (rows.isEmpty()) {
        auto *none = new KoreanWordText(QStringLiteral("없음"), TextRole::bodyMuted);
        none->setObjectName(QStringLiteral("preparation-none"));
        column->addWidget(none);
    }
    for (qsizetype i = 0; i < rows.size(); ++i) {
        column->addWidget(rows[i]);
        // Dividers go between rows only: three rows get two, a single row gets none.
        if (i + 1 < rows.size())
            column->addWidget(preparationDivider());
    }
    auto *card = new ui::phone::DCard(inner, QMargins(20, 16, 20, 16));
    card->setObjectName(key);
    return card;
}

namespace {

// A row that opens its record: the leading mark, then the badge and the title
// on one line over the when line, then a chevron.
QWidget *preparationOpeningRow(const QString &key, std::function<void()> onTap, QWidget *leading, QWidget *badge,
                               ElidedText *title, const QString &when)
{
    // The leading mark and the badge may be null and then take no space; the title must not be
    // null, since it is named and placed without a test.
    auto *row = new PreparationRow(std::move(onTap));
    row->setObjectName(key);
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, 10, 0, 10);
    line->setSpacing(10);
    if (leading)
        line->addWidget(leading, 0, Qt::AlignVCenter);
    auto *texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(4);
    auto *titleLine = new QHBoxLayout;
    titleLine->setContentsMargins(0, 0, 0, 0);
    titleLine->setSpacing(8);
    if (badge)
        titleLine->addWidget(badge, 0, Qt::AlignVCenter);
    title->setObjectName(QStringLiteral("preparation-title"));
    titleLine->addWidget(title, 1, Qt::AlignVCenter);
    texts->addLayout(titleLine);
    auto *whenText = new ElidedText(when, TextRole::caption);
    whenText->setObjectName(QStringLiteral("preparation-when"));
    whenText->setColorOverride(tokens::muted);
    texts->addWidget(whenText);
    // The texts take all the spare width, which pushes the chevron to the right edge and lines it
    // up from row to row.
    line->addLayout(texts, 1);
    line->addWidget(new KitIconView(KitIcon::chevronRight, 16, tokens::color(tokens::hint)), 0, Qt::AlignVCenter);
    return row;
}

} // namespace

// Builds the row of a recent or concern record from two sources: the card's own entry, which is
// always there, and the looked-up item, which may be missing.
QWidget *PreparationCardScreen::_recordTile(const PreparationRecord &record, const std::optional<RecordQueryItem> &item,
                                            const std::optional<QString> &replacement, QWidget *leading,
                                            const std::optional<QString> &suffix)
{
    QWidget *badge = nullptr;
    // The kind comes from the looked-up item alone, so a record that was not found has no badge.
    if (item) {
        badge = new ui::phone::DBadge(recordKindLabel(item->kind), ui::phone::BadgeTone::neutral);
        badge->setObjectName(QStringLiteral("preparation-kind"));
        badge->setAccessibleName(recordKindLabel(item->kind));
    }
    QString title;
    bool dimmed = false;
    // A replacement wins over the record's headline, and the fixed line is used when there is
    // neither or the headline is empty. Only the middle case can be dimmed, as only a headline can
    // be a status.
    if (replacement) {
        title = *replacement;
    } else if (item && !recordHeadline(*item, m_clock).isEmpty()) {
        title = recordHeadline(*item, m_clock);
        dimmed = recordHeadlineIsStatus(*item, m_clock);
    } else {
        title = QStringLiteral("내용을 확인해 주세요.");
    }
    auto *titleText = new ElidedText(title, TextRole::body);
    // A processing status, not content.
    if (dimmed)
        titleText->setColorOverride(tokens::muted);
    // Taken from the card's entry, so the date is shown even when the lookup found nothing.
    QString when = _prepDate(record.occurredAt);
    if (suffix)
        when += QStringLiteral(" · ") + *suffix;
    return preparationOpeningRow(QStringLiteral("preparation-record-") + record.recordId, _opener(record.recordId),
                                 leading, badge, titleText, when);
}

// Needs no lookup, since the evidence item brings its own text and date. The row is named by the
// item's id but opens the item's record, so two strengths from one record stay distinct and lead
// to the same place.
QWidget *PreparationCardScreen::_strengthRow(const M3EvidenceItem &item)
{
    return preparationOpeningRow(QStringLiteral("preparation-strength-") + item.id, _opener(item.recordId), nullptr,
                                 new ui::phone::DBadge(QStringLiteral("강점"), ui::phone::BadgeTone::green),
                                 new ElidedText(item.content, TextRole::body), _prepDate(item.occurredAt));
}

// The id is captured by value because the rows outlive the loaded card. With the page gone, or
// without an openRecord, the returned callback does nothing.
std::function<void()> PreparationCardScreen::_opener(const QString &recordId)
{
    QPointer<PreparationCardScreen> self(this);
    return [self, recordId] {
        if (self && self->m_args.openRecord)
            self->m_args.openRecord(recordId);
    };
}

// Puts all promises into one widget, which _section treats as a single row: they are set apart by
// spacing, without dividers. These rows are plain widgets and open nothing.
QWidget *PreparationCardScreen::_checkContent(const QList<M3PromiseItem> &promises)
{
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("preparation-check"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(12);
    if (promises.isEmpty()) {
        auto *none = new KoreanWordText(QStringLiteral("진행 중인 약속이 없어요."), TextRole::bodyMuted);
        none->setObjectName(QStringLiteral("preparation-no-promise"));
        column->addWidget(none);
    }
    for (const M3PromiseItem &promise : promises) {
        auto *row = new QWidget;
        row->setObjectName(QStringLiteral("preparation-promise-") + promise.id);
        auto *texts = new QVBoxLayout(row);
        texts->setContentsMargins(0, 0, 0, 0);
        texts->setSpacing(2);
        auto *text = new KoreanWordText(promise.content, TextRole::body);
        text->setObjectName(QStringLiteral("preparation-promise-content"));
        texts->addWidget(text);
        // The due date is optional and is read only when present; it gets "까지" after its label,
        // and a promise without one says that it has no deadline.
        auto *due = new ElidedText(promise.dueDate ? promiseDueLabel(*promise.dueDate, m_clock) + QStringLiteral("까지")
                                                   : QStringLiteral("기한 없음"),
                                   TextRole::caption);
        due->setObjectName(QStringLiteral("preparation-promise-due"));
        due->setColorOverride(tokens::muted);
        texts->addWidget(due);
        column->addWidget(row);
    }
    return content;
}

QWidget *PreparationCardScreen::_content(const Loaded &loaded)
{
    const PreparationCardData &card = loaded.card;
    // Gives a copy, or nothing for an id whose lookup came back empty, so _recordTile has to cope
    // with a missing item.
    const auto itemOf = [&loaded](const QString &id) -> std::optional<RecordQueryItem> {
        const auto found = loaded.records.constFind(id);
        if (found == loaded.records.constEnd())
            return std::nullopt;
        return *found;
    };

    QList<QWidget *> recent;
    for (const PreparationRecord &record : card.recentRecords)
        recent.append(_recordTile(record, itemOf(record.recordId)));
    QList<QWidget *> strengths;
    for (const M3EvidenceItem &item : card.strengths)
        strengths.append(_strengthRow(item));
    QList<QWidget *> concerns;
    for (const PreparationRecord &record : card.concernRecords) {
        std::optional<QString> replacement;
        // Asked with contains() first, because value() for a missing id would give an empty
        // string, and that would count as a replacement and blank the title.
        if (card.concernNotes.contains(record.recordId))
            replacement = card.concernNotes.value(record.recordId);
        QWidget *leading = nullptr;
        std::optional<QString> suffix;
        // The sign and the suffix always come together, and only in this section; the recent
        // records above are built without either.
        if (record.riskFlag) {
            leading = new PreparationRiskSign;
            suffix = preparationRiskSuffix(loaded.catalog);
        }
        concerns.append(_recordTile(record, itemOf(record.recordId), replacement, leading, suffix));
    }

    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("preparation-content"));
    // Lets the list follow the viewport's width, which PreparationColumn needs to work out its
    // side margins and the rows need to wrap. With the horizontal bar off, the page scrolls only
    // downwards.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *list = new PreparationColumn;
    list->setAutoFillBackground(false);
    auto *column = new QVBoxLayout(list);
    // The same margins that PreparationColumn sets up to 1016 wide, so a first layout at such a
    // width needs no correction.
    column->setContentsMargins(28, 20, 28, 20);
    column->setSpacing(16);
    column->addWidget(_section(QStringLiteral("preparation-recent"), QStringLiteral("최근 기록"), recent));
    column->addWidget(_section(QStringLiteral("preparation-strengths"), QStringLiteral("강점 근거"), strengths));
    column->addWidget(_section(QStringLiteral("preparation-concerns"), QStringLiteral("걱정 신호"), concerns));
    column->addWidget(_section(QStringLiteral("preparation-checks"), QStringLiteral("확인할 것"),
                               {_checkContent(card.openPromises)}));
    // Takes up the height left over in a tall window, so the cards keep their own heights and stay
    // at the top.
    column->addStretch(1);
    // Comes after the list has its layout: a layout given to the widget after this call would
    // leave it unseen in the scroll area.
    scroll->setWidget(list);
    scroll->viewport()->setAutoFillBackground(false);
    return scroll;
}

} // namespace norvash
