/*
 * Shows journal records as a table of five columns whose rows follow the list given to setEntries.
 * The model holds the list and takes cell text from the journal rules, the delegate paints each
 * cell and handles the mouse over the PDF button, and the view emits two signals with a row
 * number: pdfRequested, passed on from the delegate, and entryActivated, for clicks in the other
 * columns. The table shows no scroll bars and fixes its own height to header plus rows, so that
 * height is worked out again when entries, font or style change.
 */
#include "desktop/journal/CounselJournalTable.h"

#include "desktop/journal/CounselJournalRules.h"
#include "ui/Tokens.h"
#include "ui/Typography.h"

#include <QEvent>
#include <QHeaderView>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QToolTip>

#include <algorithm>
#include <cmath>

namespace norvash {

namespace {

// Shared by the tooltip role, the accessible text and the help event, so the button, which shows
// only an icon, has the same words in each.
const QString kJournalPdfTooltip = QStringLiteral("PDF로 저장");

// Up to `maxLines` lines of the text in the box, the last one cut with an ellipsis.
void paintJournalLines(QPainter &painter, const QRect &box, const QString &text, int maxLines)
{
    const QFontMetricsF metrics(painter.font());
    QTextLayout layout(text, painter.font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    // Each pass lays out one line. Once maxLines - 1 lines are stored, the whole rest of the text
    // goes into the last one. With maxLines 2, the first line is taken as wrapped; the second runs
    // from its own textStart to the end of the text and gets an ellipsis only if that is wider
    // than the box.
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(box.width());
        if (lines.size() == maxLines - 1) {
            lines.append(metrics.elidedText(text.mid(line.textStart()), Qt::ElideRight, box.width()));
            break;
        }
        lines.append(text.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    const double lineHeight = metrics.height();
    // Centres the block vertically: two lines of 18 in a box 40 high start (40 - 36) / 2 = 2 below
    // its top.
    double y = box.top() + (box.height() - lineHeight * lines.size()) / 2.0;
    for (const QString &line : lines) {
        painter.drawText(QRectF(box.left(), y, box.width(), lineHeight), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         line);
        y += lineHeight;
    }
}

} // namespace

// --- model ------------------------------------------------------------------------

CounselJournalModel::CounselJournalModel(QObject *parent)
    : QAbstractTableModel(parent)
{
}

void CounselJournalModel::setEntries(QList<CounselRecordPtr> entries)
{
    beginResetModel();
    m_entries = std::move(entries);
    endResetModel();
}

int CounselJournalModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_entries.size());
}

int CounselJournalModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : columnCount_;
}

QVariant CounselJournalModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_entries.size())
        return {};
    const CounselRecord &entry = *m_entries[index.row()];
    if (role == Qt::ToolTipRole)
        return index.column() == pdfColumn ? QVariant(kJournalPdfTooltip) : QVariant();
    if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole)
        return {};
    switch (index.column()) {
    case dateColumn:
        // The day is taken after conversion to local time: 16:00 UTC on 4 March reads 3/5 in
        // Korea.
        return entry.occurredAt.toLocalTime().date().toString(QStringLiteral("M/d"));
    case studentColumn:
        return counselJournalStudentCell(entry.studentName, entry.studentNumber);
    case topicColumn:
        return counselJournalTopicCell(entry.topics);
    case inputColumn:
        return counselJournalInputCell(entry.source);
    case pdfColumn:
        // The cell has no display text because the delegate draws an icon there; assistive tools
        // get the label through the accessible role instead.
        return role == Qt::AccessibleTextRole ? QVariant(kJournalPdfTooltip) : QVariant();
    default:
        return {};
    }
}

QVariant CounselJournalModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    // The order must follow the model's column constants. value() gives an empty string for a
    // section outside the list.
    static const QStringList titles{QStringLiteral("날짜"), QStringLiteral("학생"), QStringLiteral("주제"),
                                    QStringLiteral("입력"), QStringLiteral("PDF 받기")};
    return titles.value(section);
}

// --- delegate ---------------------------------------------------------------------

QRect CounselJournalDelegate::buttonRect(const QRect &cell)
{
    return {cell.left() + (cell.width() - buttonSize) / 2, cell.top() + (cell.height() - buttonSize) / 2, buttonSize,
            buttonSize};
}

// Paints the whole cell without calling the base class, so the style's own selection and focus
// marks do not appear. Each save needs its restore on both ways out, since the same painter goes
// on to other cells.
void CounselJournalDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                   const QModelIndex &index) const
{
    const QRect cell = option.rect;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const bool hovered = option.state & QStyle::State_MouseOver;
    painter->fillRect(cell, QColor::fromRgba(hovered ? tokens::pageBackground : tokens::white));
    // cell.bottom() is the last pixel row inside the cell, so the divider is not painted over by
    // the row below.
    painter->fillRect(QRect(cell.left(), cell.bottom(), cell.width(), 1), QColor::fromRgba(tokens::divider));

    if (index.column() == CounselJournalModel::pdfColumn) {
        const QRectF box = buttonRect(cell);
        painter->setPen(QPen(QColor::fromRgba(tokens::outline), 1));
        painter->setBrush(Qt::white);
        painter->drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        // A download mark: an arrow onto a tray.
        QPen pen(QColor::fromRgba(tokens::strongSecondary), 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter->setPen(pen);
        const QPointF c = box.center();
        painter->drawLine(QPointF(c.x(), c.y() - 6), QPointF(c.x(), c.y() + 3));
        painter->drawPolyline(QPolygonF{QPointF(c.x() - 4, c.y() - 1), QPointF(c.x(), c.y() + 3), QPointF(c.x() + 4, c.y() - 1)});
        painter->drawPolyline(QPolygonF{QPointF(c.x() - 6, c.y() + 3), QPointF(c.x() - 6, c.y() + 6),
                                        QPointF(c.x() + 6, c.y() + 6), QPointF(c.x() + 6, c.y() + 3)});
        painter->restore();
        return;
    }

    const AppSemanticTypography text = appText(option.widget);
    const bool student = index.column() == CounselJournalModel::studentColumn;
    // Must be set before the text is drawn: paintJournalLines and the QFontMetrics below both
    // measure with the painter's font.
    painter->setFont((student ? text.body().withWeight(500) : text.body()).toFont());
    painter->setPen(QColor::fromRgba(index.column() == CounselJournalModel::inputColumn ? tokens::strongSecondary
                                                                                          : tokens::ink));
    const QRect inner = cell.adjusted(12, 4, -12, -4);
    // Plain text: a name or topic that looks like markup stays text.
    const QString shown = index.data(Qt::DisplayRole).toString();
    if (index.column() == CounselJournalModel::topicColumn || student)
        paintJournalLines(*painter, inner, shown, 2);
    else
        painter->drawText(inner, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          QFontMetrics(painter->font()).elidedText(shown, Qt::ElideRight, inner.width()));
    painter->restore();
}

QSize CounselJournalDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    const AppSemanticTypography text = appText(option.widget);
    // Room for two body lines plus 12, but at least 48: a line height of 24 gives 60, while 17
    // gives 46 and so 48. The view's rowHeight uses only the height; the column widths are set in
    // its constructor.
    return {80, std::max(48, int(std::ceil(2 * text.body().lineHeight())) + 12)};
}

// Answers true for the events it uses up. A press or double click on the button is claimed but
// starts nothing; the request goes out when the left button is released over it.
bool CounselJournalDelegate::editorEvent(QEvent *event, QAbstractItemModel *, const QStyleOptionViewItem &option,
                                         const QModelIndex &index)
{
    if (index.column() != CounselJournalModel::pdfColumn)
        return false;
    const auto hits = [&](QEvent *e) {
        // The clickable area reaches 6 pixels beyond the drawn button on each side. The cast holds
        // because hits is called only for press, double-click and release events.
        return buttonRect(option.rect).adjusted(-6, -6, 6, 6).contains(static_cast<QMouseEvent *>(e)->position().toPoint());
    };
    if (event->type() == QEvent::MouseButtonRelease) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() != Qt::LeftButton || !hits(event))
            return false;
        Q_EMIT pdfRequested(index.row());
        return true;
    }
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick)
        return hits(event);
    return false;
}

bool CounselJournalDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                                       const QModelIndex &index)
{
    if (event->type() == QEvent::ToolTip && index.column() == CounselJournalModel::pdfColumn) {
        QToolTip::showText(event->globalPos(), kJournalPdfTooltip, view);
        return true;
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}

// --- view -------------------------------------------------------------------------

CounselJournalTable::CounselJournalTable(QWidget *parent)
    : QTableView(parent)
{
    setObjectName(QStringLiteral("desktop-journal-table"));
    m_model = new CounselJournalModel(this);
    m_delegate = new CounselJournalDelegate(this);
    setModel(m_model);
    setItemDelegate(m_delegate);
    setShowGrid(false);
    setFrameShape(QFrame::NoFrame);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWordWrap(false);
    setMouseTracking(true);
    viewport()->setCursor(Qt::PointingHandCursor);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    QHeaderView *header = horizontalHeader();
    header->setHighlightSections(false);
    header->setSectionsClickable(false);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setFixedHeight(40);
    header->setMinimumSectionSize(60);
    header->setSectionResizeMode(QHeaderView::Fixed);
    // The other columns take 80 + 156 + 100 + 88 = 424 and the topic column gets the rest, 376 in
    // a viewport 800 wide. This must follow the call that sets all sections to Fixed, which would
    // undo it.
    header->setSectionResizeMode(CounselJournalModel::topicColumn, QHeaderView::Stretch);
    header->resizeSection(CounselJournalModel::dateColumn, 80);
    header->resizeSection(CounselJournalModel::studentColumn, 156);
    header->resizeSection(CounselJournalModel::inputColumn, 100);
    header->resizeSection(CounselJournalModel::pdfColumn, 88);
    header->setStyleSheet(QStringLiteral("QHeaderView::section { background: #F7F7F8; color: rgba(46,47,51,225);"
                                         " border: none; border-bottom: 1px solid #EAEBEC; padding-left: 12px; }"));
    header->setFont(appText(this).caption().withWeight(600).toFont());
    connect(m_delegate, &CounselJournalDelegate::pdfRequested, this, &CounselJournalTable::pdfRequested);
    // Clicks in the PDF column are left to the delegate, so one click does not raise both signals.
    connect(this, &QTableView::clicked, this, [this](const QModelIndex &index) {
        if (index.isValid() && index.column() != CounselJournalModel::pdfColumn)
            Q_EMIT entryActivated(index.row());
    });
    // rowHeight asks the delegate, so this can run only once m_delegate exists.
    verticalHeader()->setDefaultSectionSize(rowHeight());
}

int CounselJournalTable::rowHeight() const
{
    // sizeHint reads nothing but option.widget, for its typography, so a bare option and an empty
    // index are enough.
    QStyleOptionViewItem option;
    option.widget = this;
    return m_delegate->sizeHint(option, {}).height();
}

void CounselJournalTable::setEntries(QList<CounselRecordPtr> entries)
{
    m_model->setEntries(std::move(entries));
    _fitHeight();
}

bool CounselJournalTable::event(QEvent *event)
{
    // The base class handles the change first; then the rows are measured again. With the old
    // height, a larger font could cut off the second line of a cell.
    const bool handled = QTableView::event(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        verticalHeader()->setDefaultSectionSize(rowHeight());
        _fitHeight();
    }
    return handled;
}

void CounselJournalTable::_fitHeight()
{
    verticalHeader()->setDefaultSectionSize(rowHeight());
    // Three rows of 48 under the header of 40 give 184, and an empty list leaves the header alone.
    // The sum needs no border because the frame is off, and it holds only while all rows share the
    // default section size set just above.
    setFixedHeight(horizontalHeader()->height() + int(m_model->entries().size()) * rowHeight());
}

} // namespace norvash
