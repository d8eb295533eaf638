/*
 * Shows records grouped under headers in a scrolling list, drawing each record as a picture of a
 * real card widget. The model pairs the records with rows that point into them by index. For
 * sizes, painting and hit testing, the delegate goes through one small cache of cards laid out on
 * an off-screen stage. Clicks and keys end in the same actionTriggered signal, with the view
 * holding the current row and the delegate the focused action. The view also times card building
 * to set its batch size. After the text size changes, the delegate's cache has to be dropped
 * before rows are measured again.
 */
#include "desktop/records/AllRecordsList.h"

#include "domain/RecordLabels.h"
#include "ui/AppTheme.h"
#include "ui/Tokens.h"
#include "ui/Typography.h"
#include "ui/WidgetOpener.h"

#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace norvash {

namespace {

const char *const recordsFontStepProperty = "norvashFontStep";

// Lays out every layout under the widget now, so a card on the stage can be
// drawn without waiting for the posted layout requests.
void recordsActivateLayouts(QWidget *widget)
{
    // The widget's own layout runs before its children's, because it gives the children the sizes
    // their layouts then work with.
    if (QLayout *layout = widget->layout())
        layout->activate();
    for (QWidget *child : widget->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        if (!child->isHidden())
            recordsActivateLayouts(child);
}

QRect recordsChildRect(const QWidget *card, const char *name)
{
    const auto *child = card->findChild<QWidget *>(QLatin1String(name));
    // Visibility is asked relative to the card, so only hiding inside the card counts. A missing
    // or hidden child gives an empty rectangle, which callers read as no hit area.
    if (!child || !child->isVisibleTo(card))
        return {};
    return QRect(child->mapTo(card, QPoint(0, 0)), child->size());
}

// What a record row reads to accessibility: its kind and the start of its text.
QString recordsRowText(const RecordQueryItem &item)
{
    // The limit of 80 characters applies to the text alone, not to the kind label before it. A
    // summary that is present but empty still wins over the body.
    return recordKindLabel(item.kind) + u' ' + item.summary.value_or(item.body.value_or(QString())).left(80);
}

} // namespace

// ---------------------------------------------------------------------------

AllRecordsListModel::AllRecordsListModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

// Each record row's item must be a valid index into the list passed with it, since the lookups
// here don't check it. The delegate keeps heights and cards by record id and isn't told of the
// change, so its reset() has to be called separately when the rows are replaced.
void AllRecordsListModel::setRecords(QList<RecordQueryItem> items, QList<AllRecordsRow> rows)
{
    beginResetModel();
    m_items = std::move(items);
    m_rows = std::move(rows);
    endResetModel();
}

int AllRecordsListModel::rowCount(const QModelIndex &parent) const
{
    // Rows have no children, so a valid parent gives 0, as Qt expects of a flat list.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant AllRecordsListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const AllRecordsRow &row = m_rows[index.row()];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        // With the label "A" and a count of 3 this reads "A · 3건".
        if (row.header)
            return QString(row.label + QStringLiteral(" · ") + QString::number(row.count) + u'건');
        return recordsRowText(m_items[row.item]);
    case headerRole:
        return row.header;
    case countRole:
        return row.count;
    case recordIdRole:
        return row.header ? QVariant() : QVariant(m_items[row.item].id);
    default:
        return {};
    }
}

Qt::ItemFlags AllRecordsListModel::flags(const QModelIndex &index) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return Qt::NoItemFlags;
    return m_rows[index.row()].header ? Qt::ItemIsEnabled : Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

const RecordQueryItem *AllRecordsListModel::itemAt(int row) const
{
    if (row < 0 || row >= m_rows.size() || m_rows[row].header)
        return nullptr;
    // The pointer leads into the model's own list, so it must not be kept past the next
    // setRecords().
    return &m_items[m_rows[row].item];
}

int AllRecordsListModel::rowOfRecord(const QString &recordId) const
{
    // A linear search that gives the first row with the id; headers are skipped because they have
    // no record to compare.
    for (int row = 0; row < m_rows.size(); ++row)
        if (!m_rows[row].header && m_items[m_rows[row].item].id == recordId)
            return row;
    return -1;
}

// ---------------------------------------------------------------------------

struct AllRecordsDelegate::Kept {
    // The id and width together are the cache key: the same record at another width needs a card
    // of its own, as its text wraps differently.
    QString id;
    int width = 0;
    std::unique_ptr<CoreRecordCard> card;
    int height = 0;
    // The card as drawn, made on its first paint.
    QPixmap image;
};

AllRecordsDelegate::AllRecordsDelegate(QListView *view,
                                       std::function<CoreRecordCardOptions(const RecordQueryItem &)> cardOptions)
    : QStyledItemDelegate(view)
    , m_view(view)
    , m_cardOptions(std::move(cardOptions))
    , m_stage(std::make_unique<QWidget>())
{
    m_stage->setObjectName(QStringLiteral("all-records-card-stage"));
    // The stage has to count as shown for its cards to be laid out as visible widgets, and this
    // attribute keeps show() from putting a window on the screen.
    m_stage->setAttribute(Qt::WA_DontShowOnScreen);
    m_stage->setAttribute(Qt::WA_TranslucentBackground);
    m_stage->resize(1, 1);
    // Cards on the stage find the session the list finds.
    WidgetOpener::set(m_stage.get(), view);
    m_stage->show();
}

AllRecordsDelegate::~AllRecordsDelegate()
{
    // The cards are owned by the cache and are also children of the stage. They must go first, or
    // the stage would delete them and the cache would delete them again.
    m_kept.clear();
}

void AllRecordsDelegate::reset()
{
    m_kept.clear();
    m_heights.clear();
    // No real width is -1, so the next record row measured starts a new set of heights.
    m_heightsWidth = -1;
}

int AllRecordsDelegate::_width() const
{
    return m_view ? qMax(1, m_view->viewport()->width()) : 1;
}

AllRecordsDelegate::Kept &AllRecordsDelegate::_card(const RecordQueryItem &item, int width) const
{
    for (auto it = m_kept.begin(); it != m_kept.end(); ++it) {
        if ((*it)->id == item.id && (*it)->width == width) {
            // Moves the hit to the front, which keeps the list in order of last use. Splicing
            // relinks the node without moving the Kept, so references to it stay valid.
            m_kept.splice(m_kept.begin(), m_kept, it);
            return *m_kept.front();
        }
    }
    // The stage takes the window's text size, so the card reads as it would
    // on the page.
    if (m_view)
        m_stage->setProperty(recordsFontStepProperty, m_view->window()->property(recordsFontStepProperty));
    CoreRecordCardOptions options = m_cardOptions ? m_cardOptions(item) : CoreRecordCardOptions{};
    auto kept = std::make_unique<Kept>();
    kept->id = item.id;
    kept->width = width;
    kept->card = std::make_unique<CoreRecordCard>(item, std::function<void()>(), std::move(options), m_stage.get());
    // AllRecordsListView::timerEvent compares this count before and after a batch to learn how
    // many cards the batch built. Cache hits must not raise it.
    ++m_built;
    CoreRecordCard *card = kept->card.get();
    // The height of 400 is provisional; the card gets its real one below, once heightForWidth has
    // answered for this width.
    card->setGeometry(0, 0, width, 400);
    card->show();
    kept->height = card->heightForWidth(width);
    card->setGeometry(0, 0, width, kept->height);
    recordsActivateLayouts(card);
    m_kept.push_front(std::move(kept));
    // The card just added is at the front and stays. Deleting from the back can end the life of a
    // Kept returned by an earlier call, so a reference should not be held across calls for other
    // records.
    while (int(m_kept.size()) > keptCards)
        m_kept.pop_back();
    return *m_kept.front();
}

QSize AllRecordsDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const
{
    const auto *model = qobject_cast<const AllRecordsListModel *>(index.model());
    const int width = _width();
    if (!model)
        return {width, 0};
    const AllRecordsRow &row = model->rowAt(index.row());
    if (row.header) {
        const TextStyle style = appText(m_view).body().withWeight(700);
        // With a line height of 21.5, rounded up to 22, the first header is 4 + 22 + 8 = 34 high
        // and a later one 16 + 22 + 8 = 46.
        return {width, (row.firstHeader ? headerAboveFirst : headerAbove) + int(std::ceil(style.lineHeight()))
                           + headerBelow};
    }
    // The stored heights all belong to one width, so a new viewport width drops them together.
    if (width != m_heightsWidth) {
        m_heights.clear();
        m_heightsWidth = width;
    }
    const RecordQueryItem &item = *model->itemAt(index.row());
    auto found = m_heights.constFind(item.id);
    if (found != m_heights.constEnd())
        return {width, *found + cardGap};
    // Heights outlast the cards: a row whose card has left the cache still answers from m_heights
    // without building it again. The gap is added on return and is not stored, so a card 120 high
    // makes a row of 130.
    const int height = _card(item, width).height;
    m_heights.insert(item.id, height);
    return {width, height + cardGap};
}

void AllRecordsDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const auto *model = qobject_cast<const AllRecordsListModel *>(index.model());
    if (!model)
        return;
    const AllRecordsRow &row = model->rowAt(index.row());
    const QRect rect = option.rect;
    if (row.header) {
        const AppSemanticTypography text = appText(m_view);
        const TextStyle label = text.body().withWeight(700).withColor(tokens::ink);
        const TextStyle count = text.body().withColor(tokens::muted);
        const QRect line(rect.left(), rect.top() + (row.firstHeader ? headerAboveFirst : headerAbove), rect.width(),
                         int(std::ceil(label.lineHeight())));
        painter->save();
        painter->setFont(count.toFont());
        painter->setPen(tokens::color(count.color));
        const QString countText = QString::number(row.count) + u'건';
        painter->drawText(line, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, countText);
        const int countWidth = painter->fontMetrics().horizontalAdvance(countText) + 12;
        painter->setFont(label.toFont());
        painter->setPen(tokens::color(label.color));
        const QRect labelBox = line.adjusted(0, 0, -countWidth, 0);
        painter->drawText(labelBox, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          painter->fontMetrics().elidedText(row.label, Qt::ElideRight, labelBox.width()));
        painter->restore();
        return;
    }
    const RecordQueryItem &item = *model->itemAt(index.row());
    Kept &kept = _card(item, rect.width());
    if (kept.image.isNull()) {
        // Drawn once into an image: rendering a widget straight into another
        // widget's paint would take the painter's backing-store offset.
        const qreal ratio = m_view ? m_view->devicePixelRatioF() : 1.0;
        // The pixmap is sized in device pixels: a card of 600 by 120 at ratio 2 needs 1200 by 240.
        // Setting the ratio on the image makes it draw at 600 by 120 again.
        kept.image = QPixmap(QSize(kept.card->width(), kept.height) * ratio);
        kept.image.setDevicePixelRatio(ratio);
        kept.image.fill(Qt::transparent);
        // Leaving out DrawWindowBackground keeps the pixmap transparent wherever the card itself
        // paints nothing.
        kept.card->render(&kept.image, QPoint(), QRegion(), QWidget::DrawChildren);
    }
    painter->drawPixmap(rect.topLeft(), kept.image);
    const bool current = m_view && m_view->currentIndex() == index && m_view->hasFocus();
    if (current) {
        // The keyboard's place: the whole card, or the focused action.
        QRect focus = QRect(rect.topLeft(), QSize(rect.width(), kept.height));
        if (m_focused != AllRecordsAction::open) {
            // This asks the cache for the same id and width again, so it finds the card already in
            // use and `kept` stays valid.
            const QRect action = actionRect(index, rect, m_focused);
            if (!action.isEmpty())
                focus = action;
        }
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(tokens::color(tokens::primary), 2));
        painter->setBrush(Qt::NoBrush);
        const qreal radius = m_focused == AllRecordsAction::open ? CoreRecordCard::radius : 6;
        // The 2 pixel pen is centred on its path, so moving the path in by 1 keeps the whole
        // outline inside the rectangle.
        painter->drawRoundedRect(QRectF(focus).adjusted(1, 1, -1, -1), radius, radius);
        painter->restore();
    }
}

QList<AllRecordsAction> AllRecordsDelegate::actionsOf(const QModelIndex &index) const
{
    QList<AllRecordsAction> actions{AllRecordsAction::open};
    const auto *model = qobject_cast<const AllRecordsListModel *>(index.model());
    const RecordQueryItem *item = model ? model->itemAt(index.row()) : nullptr;
    // A header offers nothing, not even open, and the key handler relies on the empty list to
    // leave headers alone.
    if (!item)
        return {};
    const CoreRecordCardOptions options = m_cardOptions ? m_cardOptions(*item) : CoreRecordCardOptions{};
    // The card's own order: "취소" above "학생 붙이기".
    if (options.onCancelPhoneRelay && item->recordingState == QLatin1StringView("awaiting_phone"))
        actions.append(AllRecordsAction::cancelPhoneRelay);
    if (options.onAttachStudent && item->studentNames.isEmpty())
        actions.append(AllRecordsAction::attachStudent);
    return actions;
}

QRect AllRecordsDelegate::actionRect(const QModelIndex &index, const QRect &rowRect, AllRecordsAction action) const
{
    const auto *model = qobject_cast<const AllRecordsListModel *>(index.model());
    const RecordQueryItem *item = model ? model->itemAt(index.row()) : nullptr;
    if (!item)
        return {};
    Kept &kept = _card(*item, rowRect.width());
    QRect local;
    switch (action) {
    case AllRecordsAction::open:
        // The row's rectangle includes the gap below the card, so the card's own height is used
        // here.
        local = QRect(0, 0, rowRect.width(), kept.height);
        break;
    case AllRecordsAction::attachStudent:
        local = recordsChildRect(kept.card.get(), "record-card-attach-student");
        break;
    case AllRecordsAction::cancelPhoneRelay:
        local = recordsChildRect(kept.card.get(), "record-card-cancel");
        break;
    }
    // Child rectangles are relative to the card. A button at (500, 80) in a row starting at (0,
    // 240) lies at (500, 320) in the view.
    return local.isEmpty() ? QRect() : local.translated(rowRect.topLeft());
}

AllRecordsAction AllRecordsDelegate::actionAt(const QModelIndex &index, const QRect &rowRect, QPoint point) const
{
    // The smaller areas are tested first because they lie within the card, where open applies to
    // whatever is left. Open is also the answer for headers and the gap, so editorEvent rules
    // those out before asking.
    for (AllRecordsAction action : {AllRecordsAction::attachStudent, AllRecordsAction::cancelPhoneRelay})
        if (actionsOf(index).contains(action) && actionRect(index, rowRect, action).contains(point))
            return action;
    return AllRecordsAction::open;
}

bool AllRecordsDelegate::editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                                     const QModelIndex &index)
{
    const auto *records = qobject_cast<const AllRecordsListModel *>(model);
    if (!records || !records->itemAt(index.row()))
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    if (event->type() != QEvent::MouseButtonRelease)
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    auto *mouse = static_cast<QMouseEvent *>(event);
    const QPoint point = mouse->position().toPoint();
    const Kept &kept = _card(*records->itemAt(index.row()), option.rect.width());
    // The gap under the card is not part of it.
    if (mouse->button() != Qt::LeftButton || point.y() >= option.rect.top() + kept.height)
        return false;
    Q_EMIT actionTriggered(index.row(), actionAt(index, option.rect, point));
    return true;
}

// ---------------------------------------------------------------------------

AllRecordsListView::AllRecordsListView(QWidget *parent)
    : QListView(parent)
{
    setObjectName(QStringLiteral("desktop-records-list"));
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Turning selection off leaves the current index working, and that is what the focus outline
    // and the keys go by.
    setSelectionMode(QAbstractItemView::NoSelection);
    // A resize lays the rows out again, which brings sizeHint the new width and so fresh heights.
    setResizeMode(QListView::Adjust);
    // Heights are measured a batch at a time, so the first rows show before
    // the rest are measured; the first batch is small until the cards' cost
    // is known (see timerEvent).
    setLayoutMode(QListView::Batched);
    setBatchSize(8);
    setMouseTracking(true);
    setUniformItemSizes(false);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    verticalScrollBar()->setSingleStep(24);
}

AllRecordsDelegate *AllRecordsListView::recordsDelegate() const
{
    // Null when the view has another delegate or none of this type, so callers check it.
    return qobject_cast<AllRecordsDelegate *>(itemDelegate());
}

bool AllRecordsListView::_moveAction(bool next)
{
    AllRecordsDelegate *delegate = recordsDelegate();
    const QModelIndex current = currentIndex();
    if (!delegate || !current.isValid())
        return false;
    const QList<AllRecordsAction> actions = delegate->actionsOf(current);
    const qsizetype at = actions.indexOf(delegate->focusedAction());
    const qsizetype to = at + (next ? 1 : -1);
    // With open and attachStudent offered and open focused, Tab moves from 0 to 1; the next Tab
    // would reach 2 and gives false. A focused action the row no longer offers has index -1 and
    // gives false too.
    if (at < 0 || to < 0 || to >= actions.size())
        return false;
    delegate->setFocusedAction(actions[to]);
    viewport()->update(visualRect(current));
    return true;
}

bool AllRecordsListView::focusNextPrevChild(bool next)
{
    if (hasFocus() && _moveAction(next))
        return true;
    // Reached when the row has no further action in that direction, so the focus leaves the list
    // as usual.
    return QListView::focusNextPrevChild(next);
}

void AllRecordsListView::keyPressEvent(QKeyEvent *event)
{
    AllRecordsDelegate *delegate = recordsDelegate();
    const QModelIndex current = currentIndex();
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        if (delegate && current.isValid() && !delegate->actionsOf(current).isEmpty()) {
            Q_EMIT delegate->actionTriggered(current.row(), delegate->focusedAction());
            event->accept();
            return;
        }
        break;
    case Qt::Key_Up:
    case Qt::Key_Down: {
        // Headers are passed over.
        const int step = event->key() == Qt::Key_Down ? 1 : -1;
        int row = current.isValid() ? current.row() + step : 0;
        // With rows header, A, header, B, Down from A skips row 2 and lands on B at 3. Up from A
        // passes the header at 0 and ends at -1, so the current row stays.
        while (row >= 0 && row < model()->rowCount() && model()->index(row, 0).data(AllRecordsListModel::headerRole).toBool())
            row += step;
        if (row >= 0 && row < model()->rowCount())
            setCurrentIndex(model()->index(row, 0));
        // Accepted even when nothing moved, so the base view's own arrow handling, which doesn't
        // skip headers, never runs.
        event->accept();
        return;
    }
    default:
        break;
    }
    QListView::keyPressEvent(event);
}

void AllRecordsListView::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    // An action focused in the old row may not exist in the new one, so each row starts at open.
    if (AllRecordsDelegate *delegate = recordsDelegate())
        delegate->setFocusedAction(AllRecordsAction::open);
    QListView::currentChanged(current, previous);
}

void AllRecordsListView::resizeEvent(QResizeEvent *event)
{
    QListView::resizeEvent(event);
}

void AllRecordsListView::timerEvent(QTimerEvent *event)
{
    // The view lays out its rows (a batch of them, each measured by the
    // delegate) in its timer events.
    AllRecordsDelegate *delegate = recordsDelegate();
    const int builtBefore = delegate ? delegate->cardsBuilt() : 0;
    QElapsedTimer spent;
    spent.start();
    QListView::timerEvent(event);
    const int built = delegate ? delegate->cardsBuilt() - builtBefore : 0;
    // Other timers, and batches answered from stored heights, build no cards and say nothing about
    // their cost.
    if (built <= 0)
        return;
    const double cardMs = double(spent.nsecsElapsed()) / 1e6 / built;
    // The first measurement is taken as it is; after that, each new one weighs half, so recent
    // batches count most.
    m_cardMs = m_cardMs > 0 ? (m_cardMs + cardMs) / 2 : cardMs;
    // At 2 ms a card the 4 ms budget gives a batch of 2. Cards slower than 4 ms still go one at a
    // time, and at 0.05 ms the result of 80 is cut to 60.
    setBatchSize(std::clamp(int(measureBudgetMs / m_cardMs), 1, largestBatch));
}

bool AllRecordsListView::event(QEvent *event)
{
    if (event->type() == themeChangeEventType()) {
        if (AllRecordsDelegate *delegate = recordsDelegate())
            delegate->reset();
        // The view doesn't know the delegate's heights were dropped, so it has to be asked to
        // measure its rows again.
        scheduleDelayedItemsLayout();
    }
    return QListView::event(event);
}

} // namespace norvash
