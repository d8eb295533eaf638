/*
 * Shows the rows of one slot as a table with wrapped text and coloured badges. The model keeps the
 * rows sorted and hands out texts, colours and badge lists; the delegate paints the cells and
 * tells how tall each must be; the view sets the column widths and passes a clicked row to its
 * open action. One helper works out the badge layout for both painting and measuring, so the two
 * agree. Row heights are measured after the column widths are set, so a change of text width or
 * font has to measure the rows again.
 */
#include "desktop/recordslots/RecordSlotNeisTable.h"

#include "desktop/recordslots/RecordSlotNeisRows.h"
#include "shared/recordslots/RecordSlotLabels.h"
#include "ui/TextLines.h"
#include "ui/Tokens.h"
#include "ui/Typography.h"

#include <QEvent>
#include <QHeaderView>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace norvash {

namespace {

// With the text column at the panel's width less 480 the row fills the panel.
constexpr int neisNumberWidth = 56;
// The four column widths add up to 480, the number recordSlotNeisTextColumnWidth takes off the
// panel's width; change them together.
constexpr int neisNameWidth = 100;
constexpr int neisBytesWidth = 184;
constexpr int neisStateWidth = 140;
// Used both between badges side by side and between rows of badges.
constexpr int neisBadgeGap = 6;

// Measuring and painting both take the font from here; with different weights a label could
// outgrow its badge.
TextStyle neisBadgeStyle(const QWidget *widget, desktop::DBadgeVariant variant)
{
    const desktop::DBadgeColors colors = desktop::dBadgeColors(variant);
    return appText(widget).badge().withWeight(colors.weight).withColor(colors.text);
}

// The line height rounded up plus 6, but at least 24: a line of 16.5 gives 23 and so 24, a line of
// 20 gives 26.
int neisBadgeHeight(const QWidget *widget)
{
    return std::max(24, int(std::ceil(appText(widget).badge().lineHeight())) + 6);
}

// Where each badge goes in a box of the width, wrapping to further rows.
QList<QRectF> neisBadgePlaces(const QWidget *widget, const QList<RecordSlotNeisBadge> &badges, int width)
{
    QList<QRectF> places;
    const int height = neisBadgeHeight(widget);
    qreal x = 0;
    qreal y = 0;
    for (const RecordSlotNeisBadge &badge : badges) {
        // The 16 leaves 8 on each side of the label, which is drawn centred.
        const qreal w = std::ceil(QFontMetricsF(neisBadgeStyle(widget, badge.variant).toFont()).horizontalAdvance(badge.label)) + 16;
        // The test for x > 0 keeps a badge wider than the box at the start of its row instead of
        // leaving an empty row above it. In a box of 116, badges 60 and 70 wide and 24 high do not
        // fit side by side (66 + 70 = 136), so the second goes to x 0, y 30.
        if (x > 0 && x + w > width) {
            x = 0;
            y += height + neisBadgeGap;
        }
        places.append(QRectF(x, y, w, height));
        x += w + neisBadgeGap;
    }
    return places;
}

} // namespace

// The list holds at least the state badge. A confirmed row with over_limit, style_ending and
// style_symbol gets three: the green state, "한도 초과" and one "문체".
QList<RecordSlotNeisBadge> recordSlotNeisBadges(const RecordSlotNeisRowDto &row)
{
    QList<RecordSlotNeisBadge> badges{{recordSlotStateLabel(row.state), row.state == u"confirmed"
                                                                                 ? desktop::DBadgeVariant::green
                                                                                 : desktop::DBadgeVariant::neutral}};
    for (const QString &label : recordSlotNeisWarningLabels(row, false))
        badges.append({label, desktop::DBadgeVariant::orange});
    return badges;
}

// --- model ------------------------------------------------------------------------

RecordSlotNeisModel::RecordSlotNeisModel(QObject *parent)
    : QAbstractTableModel(parent)
{
}

// The rows are sorted here once, so a row index of the model is a position in m_rows, which the
// view's click handler relies on. Row heights are not measured here; the constructor does that
// afterwards through setTextColumnWidth.
void RecordSlotNeisModel::setRows(const QList<RecordSlotNeisRowDto> &rows)
{
    beginResetModel();
    m_rows = _numberOrdered(rows);
    m_hasLimit = recordSlotNeisHasLimit(m_rows);
    endResetModel();
    // The byte heading depends on m_hasLimit, which may just have changed.
    Q_EMIT headerDataChanged(Qt::Horizontal, bytesColumn, bytesColumn);
}

int RecordSlotNeisModel::rowCount(const QModelIndex &parent) const
{
    // A cell has no children, so a valid parent has no rows; Qt asks this of table models.
    return parent.isValid() ? 0 : int(m_rows.size());
}

int RecordSlotNeisModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : columnCount_;
}

QVariant RecordSlotNeisModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const RecordSlotNeisRowDto &row = m_rows[index.row()];
    const QString dash = QStringLiteral("—");
    // Answered before the text roles, because the delegate needs label and colour of each badge
    // and not the joined string.
    if (role == badgesRole)
        return index.column() == stateColumn ? QVariant::fromValue(recordSlotNeisBadges(row)) : QVariant();
    // Red goes to the byte cell alone and only over the limit; the text column is drawn in the
    // secondary colour, the rest in ink.
    if (role == Qt::ForegroundRole) {
        if (index.column() == bytesColumn && recordSlotNeisOverLimit(row))
            return QColor::fromRgba(tokens::error);
        return QColor::fromRgba(index.column() == textColumn ? tokens::strongSecondary : tokens::ink);
    }
    // Assistive tools get the same words as the display role.
    if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole)
        return {};
    switch (index.column()) {
    case numberColumn:
        return row.number ? QString::number(*row.number) : dash;
    case nameColumn:
        return row.name;
    case textColumn:
        return row.text ? *row.text : dash;
    case bytesColumn:
        return recordSlotNeisBytesCell(row);
    // The badges' labels as one string, so the state can also be read where the badges are not
    // painted.
    case stateColumn: {
        QStringList labels;
        for (const RecordSlotNeisBadge &badge : recordSlotNeisBadges(row))
            labels.append(badge.label);
        return labels.join(QStringLiteral(", "));
    }
    default:
        return {};
    }
}

QVariant RecordSlotNeisModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case numberColumn:
        return QStringLiteral("번호");
    case nameColumn:
        return QStringLiteral("이름");
    case textColumn:
        return QStringLiteral("내용");
    case bytesColumn:
        return m_hasLimit ? QStringLiteral("Byte/한도") : QStringLiteral("Byte");
    case stateColumn:
        return QStringLiteral("상태");
    default:
        return {};
    }
}

// --- delegate ---------------------------------------------------------------------

void RecordSlotNeisDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // The cell is painted from the background up without the base class, so the fill, the divider
    // and the hover colour all come from here.
    const QRect cell = option.rect;
    const bool hovered = option.state & QStyle::State_MouseOver;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->fillRect(cell, QColor::fromRgba(hovered ? tokens::pageBackground : tokens::white));
    // One pixel along the bottom edge takes the place of the grid, which the table turns off.
    painter->fillRect(QRect(cell.left(), cell.bottom(), cell.width(), 1), QColor::fromRgba(tokens::divider));
    // The 8 above and below are the 16 that sizeHint adds; change them together.
    const QRect inner = cell.adjusted(cellPadding, 8, -cellPadding, -8);
    const AppSemanticTypography text = appText(option.widget);

    if (index.column() == RecordSlotNeisModel::stateColumn) {
        const auto badges = index.data(RecordSlotNeisModel::badgesRole).value<QList<RecordSlotNeisBadge>>();
        const QList<QRectF> places = neisBadgePlaces(option.widget, badges, inner.width());
        // Places run downwards, so the bottom of the last badge is the height of the whole block.
        const qreal used = places.isEmpty() ? 0 : places.last().bottom();
        // Centres the block in the cell: in a row 52 high the inner height is 36, so one badge of
        // 24 starts 6 down. When the block is taller than the cell, max holds it at the top.
        const QPointF origin(inner.left(), inner.top() + std::max<qreal>(0, (inner.height() - used) / 2));
        for (qsizetype i = 0; i < badges.size(); ++i) {
            const QRectF place = places[i].translated(origin);
            const desktop::DBadgeColors colors = desktop::dBadgeColors(badges[i].variant);
            QPainterPath path;
            path.addRoundedRect(place, 8, 8);
            painter->fillPath(path, QColor::fromRgba(colors.fill));
            painter->setFont(neisBadgeStyle(option.widget, badges[i].variant).toFont());
            painter->setPen(QColor::fromRgba(colors.text));
            painter->drawText(place, Qt::AlignCenter | Qt::TextSingleLine, badges[i].label);
        }
        // This branch returns early, so it has to undo the save itself.
        painter->restore();
        return;
    }

    const bool strong = index.column() == RecordSlotNeisModel::nameColumn;
    painter->setFont((strong ? text.body().withWeight(600) : text.body()).toFont());
    painter->setPen(index.data(Qt::ForegroundRole).value<QColor>());
    const QString shown = index.data(Qt::DisplayRole).toString();
    if (index.column() == RecordSlotNeisModel::textColumn) {
        // The same font, width rule and line limit as in sizeHint, so the lines drawn are the
        // lines the row was measured for.
        const QStringList lines = elidedTextLines(shown, painter->font(), inner.width(), textLines);
        const qreal lineHeight = QFontMetricsF(painter->font()).height();
        qreal y = inner.top() + std::max<qreal>(0, (inner.height() - lineHeight * lines.size()) / 2.0);
        for (const QString &line : lines) {
            painter->drawText(QRectF(inner.left(), y, inner.width(), lineHeight),
                              Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, line);
            y += lineHeight;
        }
    } else {
        // The other columns stay on one line and are cut at the right, which is why sizeHint
        // measures no height for them.
        painter->drawText(inner, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          QFontMetrics(painter->font()).elidedText(shown, Qt::ElideRight, inner.width()));
    }
    painter->restore();
}

QSize RecordSlotNeisDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // The width inside the padding: a column of 140 leaves 116. The floor of 40 keeps the wrapping
    // from running with a zero or negative width when the rectangle is empty.
    const int width = std::max(40, option.rect.width() - 2 * cellPadding);
    int height = 0;
    if (index.column() == RecordSlotNeisModel::textColumn) {
        const QFont font = appText(option.widget).body().toFont();
        const qsizetype lines = elidedTextLines(index.data().toString(), font, width, textLines).size();
        height = int(std::ceil(QFontMetricsF(font).height() * qreal(lines)));
    } else if (index.column() == RecordSlotNeisModel::stateColumn) {
        const auto badges = index.data(RecordSlotNeisModel::badgesRole).value<QList<RecordSlotNeisBadge>>();
        const QList<QRectF> places = neisBadgePlaces(option.widget, badges, width);
        height = places.isEmpty() ? 0 : int(std::ceil(places.last().bottom()));
    }
    // Three lines of 20 make 60 + 16 = 76; one line makes 36 and is raised to 52, as are the
    // columns with no measured height.
    return {option.rect.width(), std::max(minimumRowHeight, height + 16)};
}

// --- view -------------------------------------------------------------------------

RecordSlotNeisTable::RecordSlotNeisTable(const QList<RecordSlotNeisRowDto> &rows,
                                         std::function<void(RecordSlotNeisRowDto)> onOpen, int textColumnWidth,
                                         QWidget *parent)
    : QTableView(parent)
    , m_onOpen(std::move(onOpen))
{
    setObjectName(QStringLiteral("neis-table"));
    // The view does not take ownership of its model or delegate, so the table is made their parent
    // and deletes them with itself.
    m_model = new RecordSlotNeisModel(this);
    setModel(m_model);
    setItemDelegate(new RecordSlotNeisDelegate(this));
    setShowGrid(false);
    setFrameShape(QFrame::NoFrame);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFocusPolicy(Qt::NoFocus);
    // Rows are measured at their columns' widths.
    setWordWrap(true);
    // Reports mouse moves with no button held, which the hover colour needs.
    setMouseTracking(true);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Set on the viewport because the cells lie there, so the header keeps its own cursor.
    viewport()->setCursor(Qt::PointingHandCursor);
    verticalHeader()->hide();
    QHeaderView *header = horizontalHeader();
    header->setHighlightSections(false);
    header->setSectionsClickable(false);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setFixedHeight(40);
    header->setMinimumSectionSize(neisNumberWidth);
    header->setSectionResizeMode(QHeaderView::Fixed);
    // Fixed widths: a row's height, measured once, stays right.
    header->setStretchLastSection(false);
    // The sections come from the model's columns, so these calls must follow setModel. The text
    // column gets its width at the end, in setTextColumnWidth.
    header->resizeSection(RecordSlotNeisModel::numberColumn, neisNumberWidth);
    header->resizeSection(RecordSlotNeisModel::nameColumn, neisNameWidth);
    header->resizeSection(RecordSlotNeisModel::bytesColumn, neisBytesWidth);
    header->resizeSection(RecordSlotNeisModel::stateColumn, neisStateWidth);
    header->setStyleSheet(QStringLiteral("QHeaderView::section { background: #F7F7F8; color: rgba(46,47,51,225);"
                                         " border: none; border-bottom: 1px solid #EAEBEC; padding-left: 12px; }"));
    header->setFont(appText(this).caption().withWeight(600).toFont());
    // Clicks are reported even though selection is off. The row is looked up in the model's sorted
    // list, and the action receives its own copy; with an empty action a click does nothing.
    connect(this, &QTableView::clicked, this, [this](const QModelIndex &index) {
        if (index.isValid() && index.row() < m_model->rows().size() && m_onOpen)
            m_onOpen(m_model->rows()[index.row()]);
    });
    // Rows first, then the width: setTextColumnWidth measures the row heights and needs both the
    // texts and the final columns.
    m_model->setRows(rows);
    setTextColumnWidth(textColumnWidth);
}

void RecordSlotNeisTable::setTextColumnWidth(int width)
{
    horizontalHeader()->resizeSection(RecordSlotNeisModel::textColumn, width);
    // A new width wraps the text differently, so heights measured at the old one no longer fit.
    resizeRowsToContents();
}

int RecordSlotNeisTable::contentWidth() const
{
    // The text width is read back from the header because it changes; the others are constants.
    // With a text column of 520 the sum is 1000.
    return neisNumberWidth + neisNameWidth + horizontalHeader()->sectionSize(RecordSlotNeisModel::textColumn)
        + neisBytesWidth + neisStateWidth;
}

bool RecordSlotNeisTable::event(QEvent *event)
{
    // The base class goes first, so that the new font or style is in place before the rows are
    // measured with it.
    const bool handled = QTableView::event(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        resizeRowsToContents();
    return handled;
}

} // namespace norvash
