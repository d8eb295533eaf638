/*
 * Shows the dialog body for managing all to-dos: a painted list with a check box and two buttons
 * in each row, plus an undo bar above it. The store's change signal refills the model, which then
 * resizes the list and swaps it for an empty text when no row is left. Input goes from the view to
 * the delegate, which finds the part that was hit and reports row and part; the manager looks up
 * the to-do and calls the matching action. Painting and hit testing share one geometry function,
 * so they have to be changed together.
 */
#include "desktop/today/TodayTodosManager.h"

#include "desktop/today/TodayTodosCard.h"
#include "desktop/today/TodayWidgets.h"
#include "ui/DesktopWidgets.h"
#include "ui/FocusHighlight.h"
#include "ui/KitIcons.h"
#include "ui/KitText.h"
#include "ui/Tokens.h"
#include "ui/Typography.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace norvash {

namespace {

// The list shows about seven rows before it scrolls.
constexpr int kTodoListMaxHeight = 440;
constexpr int kTodoButtonHeight = 32;
constexpr int kTodoButtonIcon = 14;

const QString kTodoEditLabel = QStringLiteral("고치기");
const QString kTodoRemoveLabel = QStringLiteral("삭제");

TextStyle todoButtonStyle(const QWidget *widget)
{
    return appText(widget).controlLabel().withWeight(600);
}

int todoButtonWidth(const QFontMetricsF &metrics, const QString &label)
{
    // Left padding, icon, gap, label and right padding: a label 27.3 pixels wide is rounded up to
    // 28 and gives 8 + 14 + 4 + 28 + 8 = 62.
    return 8 + kTodoButtonIcon + 4 + int(std::ceil(metrics.horizontalAdvance(label))) + 8;
}

int todoLineHeight(const TextStyle &style)
{
    // Rounded up, so a fractional line height does not cut the text.
    return int(std::ceil(style.lineHeight()));
}

void paintTodoButton(QPainter &painter, const QWidget *widget, const QRect &box, KitIcon icon, const QString &label,
                     QRgb color)
{
    const QColor shown = tokens::color(color);
    const QRectF iconBox(box.left() + 8, box.center().y() - kTodoButtonIcon / 2.0 + 0.5, kTodoButtonIcon,
                         kTodoButtonIcon);
    paintKitIcon(painter, icon, iconBox, shown);
    painter.setFont(todoButtonStyle(widget).toFont());
    painter.setPen(shown);
    painter.drawText(QRectF(iconBox.right() + 4, box.top(), box.right() - iconBox.right() - 4, box.height()),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, label);
}

// The tinted bar over the list while a deletion can be undone.
class TodayUndoBar final : public QWidget {
public:
    TodayUndoBar() { setObjectName(QStringLiteral("desktop-todo-undo-bar")); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 10, 10);
        painter.fillPath(shape, tokens::color(tokens::lightApricot));
    }
};

} // namespace

// --- the undo holder ------------------------------------------------------------------

TodayTodoUndoHolder::TodayTodoUndoHolder(QObject *parent)
    : QObject(parent)
{
}

// Announces every call, even one that stores the same or no value, so listeners must cope with
// repeats.
void TodayTodoUndoHolder::set(std::optional<_TodoUndo> value)
{
    m_value = std::move(value);
    Q_EMIT changed();
}

std::optional<_TodoUndo> TodayTodoUndoHolder::take()
{
    // Emptied before the signal, so the bar's listener already sees no value and hides it. A
    // second call gets nothing, which lets one deletion be undone only once.
    std::optional<_TodoUndo> taken = std::exchange(m_value, std::nullopt);
    Q_EMIT changed();
    return taken;
}

// --- the model ------------------------------------------------------------------------

TodayTodoListModel::TodayTodoListModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

void TodayTodoListModel::setTodos(const QList<TodoPtr> &todos)
{
    // The rows count as the same when both lists have equal ids in equal order. Ticking one of
    // five to-dos then only repaints, and the view keeps its scroll position and current row;
    // adding, deleting or reordering resets the model. A null entry or a to-do without an id also
    // forces the reset, as it cannot be matched.
    bool sameRows = todos.size() == m_todos.size();
    for (qsizetype i = 0; sameRows && i < todos.size(); ++i)
        sameRows = todos[i] && m_todos[i] && todos[i]->id && todos[i]->id == m_todos[i]->id;
    if (!sameRows) {
        beginResetModel();
        m_todos = todos;
        endResetModel();
        return;
    }
    // The new list goes in before the signal, because views read the data back in response to it.
    m_todos = todos;
    if (!m_todos.isEmpty())
        Q_EMIT dataChanged(index(0), index(int(m_todos.size()) - 1));
}

TodoPtr TodayTodoListModel::todoAt(int row) const
{
    // Any row outside the list gives null, which both data and the click handler check for.
    return row >= 0 && row < m_todos.size() ? m_todos[row] : nullptr;
}

int TodayTodoListModel::rowCount(const QModelIndex &parent) const
{
    // In a flat list only the invalid root index has rows; returning the count for a real row
    // would give it children.
    return parent.isValid() ? 0 : int(m_todos.size());
}

QVariant TodayTodoListModel::data(const QModelIndex &index, int role) const
{
    const TodoPtr todo = index.isValid() ? todoAt(index.row()) : nullptr;
    if (!todo)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return todo->content;
    case Qt::AccessibleTextRole:
        return todoCheckLabel(*todo);
    // The spoken description and the painted second line share one text, empty when the to-do has
    // neither a due date nor a repeat.
    case Qt::AccessibleDescriptionRole:
    case dueLabelRole:
        return todoDueLabel(*todo);
    case Qt::CheckStateRole:
        return todo->done ? Qt::Checked : Qt::Unchecked;
    case doneRole:
        return todo->done;
    default:
        return {};
    }
}

Qt::ItemFlags TodayTodoListModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // Not selectable, and ticking does not go through setData: the delegate's editorEvent handles
    // the click and reports it.
    return Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemNeverHasChildren;
}

// --- the delegate ---------------------------------------------------------------------

TodayTodoDelegate::TodayTodoDelegate(QObject *parent)
    : QStyledItemDelegate(parent)
{
}

// Lays out from both edges inwards: the check box is fixed at the left, the buttons at the right,
// and the text gets what is left. The row rectangle must be in the coordinates used for painting
// or for the mouse, since everything is offset from it.
TodayTodoDelegate::Geometry TodayTodoDelegate::geometryFor(const QWidget *widget, const QRect &row, bool hasDueLine)
{
    const AppSemanticTypography text = appText(widget);
    const QFontMetricsF metrics(todoButtonStyle(widget).toFont());
    const int middle = row.top() + row.height() / 2;
    Geometry geometry;
    geometry.check = QRect(row.left() + 16, middle - 9, 18, 18);
    const int removeWidth = todoButtonWidth(metrics, kTodoRemoveLabel);
    const int editWidth = todoButtonWidth(metrics, kTodoEditLabel);
    // QRect's right edge is its last pixel, hence the + 1. In a row from 0 to 399 with a button 62
    // wide this gives 399 - 8 - 62 + 1 = 330, so the button ends at 391 and 8 pixels stay free.
    geometry.remove = QRect(row.right() - 8 - removeWidth + 1, middle - kTodoButtonHeight / 2, removeWidth,
                            kTodoButtonHeight);
    geometry.edit = QRect(geometry.remove.left() - 2 - editWidth, geometry.remove.top(), editWidth, kTodoButtonHeight);
    // The check box covers 16 to 33 in a row starting at 0, so the text begins at 33 + 1 + 12 =
    // 46.
    const int left = geometry.check.right() + 1 + 12;
    // In a very narrow row the buttons would reach past the text's start; the width then stops at
    // 0 instead of turning negative.
    const int width = qMax(0, geometry.edit.left() - 8 - left);
    const int contentHeight = todoLineHeight(text.body());
    // The due rectangle stays empty here, so callers must pass the same answer about the due line
    // that sizeHint used.
    if (!hasDueLine) {
        geometry.content = QRect(left, middle - contentHeight / 2, width, contentHeight);
        return geometry;
    }
    const int dueHeight = todoLineHeight(text.caption());
    // Both lines are centred as one block: with heights 24 and 18 in a row of 64 the block is 44
    // high and starts at 32 - 22 = 10.
    const int top = middle - (contentHeight + 2 + dueHeight) / 2;
    geometry.content = QRect(left, top, width, contentHeight);
    geometry.due = QRect(left, top + contentHeight + 2, width, dueHeight);
    return geometry;
}

QSize TodayTodoDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const AppSemanticTypography text = appText(option.widget);
    const bool hasDueLine = !index.data(TodayTodoListModel::dueLabelRole).toString().isEmpty();
    const int lines =
        todoLineHeight(text.body()) + (hasDueLine ? 2 + todoLineHeight(text.caption()) : 0);
    // Ten pixels above and below the text, but at least 52: a single line of 24 would give 44 and
    // is raised to 52, while 24 + 2 + 18 gives 64.
    return {option.rect.width(), qMax(52, lines + 20)};
}

void TodayTodoDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QWidget *widget = option.widget;
    const AppSemanticTypography text = appText(widget);
    const QString due = index.data(TodayTodoListModel::dueLabelRole).toString();
    const bool done = index.data(TodayTodoListModel::doneRole).toBool();
    const Geometry geometry = geometryFor(widget, option.rect, !due.isEmpty());
    // The view uses one painter for all rows, so the font, pen and hint set here must not leak
    // into the next one.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // The separator is drawn under every row but the last, inside the row's own bottom pixel, so
    // it adds nothing to the height.
    if (index.row() + 1 < index.model()->rowCount())
        painter->fillRect(QRect(option.rect.left(), option.rect.bottom(), option.rect.width(), 1),
                          tokens::color(tokens::subtleFill));
    paintDCheckbox(*painter, QRectF(geometry.check), done, !busy);

    QFont contentFont = text.body().toFont();
    contentFont.setStrikeOut(done);
    painter->setFont(contentFont);
    painter->setPen(tokens::color(done ? tokens::hint : tokens::ink));
    const QString content = index.data(Qt::DisplayRole).toString();
    painter->drawText(geometry.content, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      QFontMetricsF(contentFont).elidedText(content, Qt::ElideRight, geometry.content.width()));
    if (!due.isEmpty()) {
        const QFont dueFont = text.caption().toFont();
        painter->setFont(dueFont);
        painter->setPen(tokens::color(tokens::muted));
        painter->drawText(geometry.due, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          QFontMetricsF(dueFont).elidedText(due, Qt::ElideRight, geometry.due.width()));
    }
    paintTodoButton(*painter, widget, geometry.edit, KitIcon::edit, kTodoEditLabel,
                    busy ? tokens::disabled : tokens::strongSecondary);
    paintTodoButton(*painter, widget, geometry.remove, KitIcon::trash, kTodoRemoveLabel,
                    busy ? tokens::disabled : tokens::destructiveText);
    // Drawn last to lie over the row's content, and inset so that the line stays within this row's
    // rectangle.
    if ((option.state & QStyle::State_HasFocus) && widget && showsFocusRing(widget)) {
        painter->setPen(QPen(tokens::color(tokens::primary), 1));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(QRectF(option.rect).adjusted(1.5, 1.5, -1.5, -1.5), 8, 8);
    }
    painter->restore();
}

// Returning true tells the view that the event is used up; false leaves it to the view's usual
// handling.
bool TodayTodoDelegate::editorEvent(QEvent *event, QAbstractItemModel *, const QStyleOptionViewItem &option,
                                    const QModelIndex &index)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseButtonRelease: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() != Qt::LeftButton)
            return false;
        const bool hasDueLine = !index.data(TodayTodoListModel::dueLabelRole).toString().isEmpty();
        const Geometry geometry = geometryFor(option.widget, option.rect, hasDueLine);
        const QPoint at = mouse->position().toPoint();
        std::optional<Part> part;
        // The check box answers a little outside its 18 pixels.
        if (geometry.check.adjusted(-8, -8, 8, 8).contains(at))
            part = Part::check;
        else if (geometry.edit.contains(at))
            part = Part::edit;
        else if (geometry.remove.contains(at))
            part = Part::remove;
        // A click on the text or on free space is no action of a row.
        if (!part)
            return false;
        // Presses and double clicks on a part are consumed too, but only the release acts. While
        // busy the event is still consumed, it just reports nothing.
        if (event->type() == QEvent::MouseButtonRelease && !busy && onPart)
            onPart(index.row(), *part);
        return true;
    }
    case QEvent::KeyPress: {
        // The keyboard reaches only the check box; other keys go back to the view, which needs
        // them for moving between rows.
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key != Qt::Key_Space && key != Qt::Key_Select)
            return false;
        if (!busy && onPart)
            onPart(index.row(), Part::check);
        return true;
    }
    default:
        return false;
    }
}

// --- the dialog's body ----------------------------------------------------------------

TodayTodosManager::TodayTodosManager(DemoStore &store, TodayTodosManagerActions actions, bool busy, QWidget *parent)
    : QWidget(parent)
    , m_store(&store)
    , m_actions(std::move(actions))
{
    setObjectName(QStringLiteral("desktop-todo-manage"));
    // Owned by this widget and handed out with each deletion, so whoever keeps the pointer longer
    // must watch for the dialog closing.
    m_undo = new TodayTodoUndoHolder(this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    m_undoBar = new TodayUndoBar;
    auto *bar = new QHBoxLayout(m_undoBar);
    bar->setContentsMargins(14, 4, 6, 4);
    bar->setSpacing(8);
    auto *barText = new ElidedText(QStringLiteral("할 일을 지웠어요"), TextRole::body);
    barText->setObjectName(QStringLiteral("desktop-todo-undo-text"));
    bar->addWidget(barText, 1, Qt::AlignVCenter);
    // Taking the value hides the bar through the changed signal before the action runs; the local
    // copy keeps the to-do available for it.
    m_undoButton = todayButton(QStringLiteral("되돌리기"), QStringLiteral("desktop-todo-inline-undo"), "text", [this] {
        std::optional<_TodoUndo> undo = m_undo->take();
        if (undo && m_actions.onUndo)
            m_actions.onUndo(*undo);
    });
    bar->addWidget(m_undoButton, 0, Qt::AlignVCenter);
    m_undoBar->hide();
    column->addWidget(m_undoBar);

    m_model = new TodayTodoListModel(this);
    m_delegate = new TodayTodoDelegate(this);
    // Set directly, since setBusy also repaints the view, which has not been created yet.
    m_delegate->busy = busy;
    m_delegate->onPart = [this](int row, TodayTodoDelegate::Part part) {
        // The row number is turned into a to-do at the moment of the action, from the list the
        // model holds then.
        const TodoPtr todo = m_model->todoAt(row);
        if (!todo)
            return;
        switch (part) {
        case TodayTodoDelegate::Part::check:
            if (m_actions.row.onToggle)
                m_actions.row.onToggle(*todo);
            break;
        case TodayTodoDelegate::Part::edit:
            if (m_actions.row.onEdit)
                m_actions.row.onEdit(*todo);
            break;
        case TodayTodoDelegate::Part::remove:
            if (m_actions.onDelete)
                m_actions.onDelete(*todo, m_undo);
            break;
        }
    };
    m_view = new QListView;
    m_view->setObjectName(QStringLiteral("desktop-todo-manage-list"));
    m_view->setAccessibleName(QStringLiteral("할 일 목록"));
    m_view->setModel(m_model);
    m_view->setItemDelegate(m_delegate);
    m_view->setFrameShape(QFrame::NoFrame);
    m_view->setSelectionMode(QAbstractItemView::NoSelection);
    // This only rules out inline editors; the delegate's editorEvent still receives mouse and key
    // events.
    m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_view->setMouseTracking(true);
    // The view and its viewport each fill their own background, so both are switched off to let
    // the dialog's surface show through.
    m_view->viewport()->setAutoFillBackground(false);
    m_view->setAutoFillBackground(false);
    m_view->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    column->addWidget(m_view);

    m_empty = new ElidedText(QStringLiteral("할 일이 없어요."), TextRole::body);
    m_empty->setObjectName(QStringLiteral("desktop-todo-manage-empty"));
    m_empty->setColorOverride(tokens::muted);
    column->addWidget(m_empty);

    connect(m_undo, &TodayTodoUndoHolder::changed, this, &TodayTodosManager::_showUndo);
    connect(&store, &DemoStore::changed, this, &TodayTodosManager::_rebuild);
    // The signal tells of later changes only, so the first fill is done by hand, after the model,
    // view and empty text exist.
    _rebuild();
}

void TodayTodosManager::setBusy(bool busy)
{
    if (m_delegate->busy == busy)
        return;
    // The delegate reads this flag both when painting and when handling input, so one repaint is
    // enough and the model stays untouched.
    m_delegate->busy = busy;
    m_view->viewport()->update();
}

// The area of one part in the viewport's coordinates, from the same geometry as painting; empty
// for a row that does not exist.
QRect TodayTodosManager::partRect(int row, TodayTodoDelegate::Part part) const
{
    const QModelIndex index = m_model->index(row);
    if (!index.isValid())
        return {};
    const TodayTodoDelegate::Geometry geometry = TodayTodoDelegate::geometryFor(
        m_view, m_view->visualRect(index), !index.data(TodayTodoListModel::dueLabelRole).toString().isEmpty());
    switch (part) {
    case TodayTodoDelegate::Part::check:
        return geometry.check;
    case TodayTodoDelegate::Part::edit:
        return geometry.edit;
    case TodayTodoDelegate::Part::remove:
        return geometry.remove;
    }
    return {};
}

void TodayTodosManager::_rebuild()
{
    if (!m_store)
        return;
    // The model is filled first, because the visibility and the height below are both worked out
    // from its rows.
    m_model->setTodos(m_store->todos());
    const bool empty = m_model->rowCount() == 0;
    m_view->setVisible(!empty);
    m_empty->setVisible(empty);
    _fitView();
}

void TodayTodosManager::_showUndo()
{
    m_undoBar->setVisible(m_undo->value().has_value());
}

void TodayTodosManager::_fitView()
{
    // Rows come in two heights (with and without the due line): the list is
    // as tall as its rows, counted by kind, up to the most it shows at once.
    QStyleOptionViewItem option;
    option.initFrom(m_view);
    const int rows = m_model->rowCount();
    int height = 0;
    // Each kind is measured once, on its first row, and reused. Three plain rows of 52 and two of
    // 64 with a due line add up to 156 + 128 = 284.
    std::optional<int> tall;
    std::optional<int> plain;
    for (int row = 0; row < rows; ++row) {
        const QModelIndex index = m_model->index(row);
        std::optional<int> &kind =
            index.data(TodayTodoListModel::dueLabelRole).toString().isEmpty() ? plain : tall;
        if (!kind)
            kind = m_delegate->sizeHint(option, index).height();
        height += *kind;
        // Further rows cannot change the result: with plain rows of 52 the ninth brings the sum to
        // 468, and the list is held at 440 and scrolls.
        if (height >= kTodoListMaxHeight)
            break;
    }
    m_view->setFixedHeight(qMin(kTodoListMaxHeight, height));
}

} // namespace norvash
