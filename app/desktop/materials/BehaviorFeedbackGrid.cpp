/*
 * Turns mirrored student rows and feedback summaries into a table of strength counts. The roster
 * is filtered and sorted first, then joined by position with the summaries into rows, and the
 * table hands those rows to a model it owns. The delegate reads the model through its roles to
 * choose between a count badge, a gap dot and plain text, and asks the table which row the mouse
 * is over. The model has no means of changing its rows, so fresh data needs a new table.
 */
#include "desktop/materials/BehaviorFeedbackGrid.h"

#include "domain/followup/FollowupRules.h"
#include "ui/DesktopWidgets.h"
#include "ui/TextLines.h"
#include "ui/Tokens.h"
#include "ui/Typography.h"

#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace norvash {

namespace {

// The header's style sheet uses the same 12 px, so that titles and cell text keep the same inset.
constexpr int feedbackCellPadding = 12;
constexpr int feedbackDotSize = 8;
constexpr int feedbackHeaderHeight = 44;

void drawFeedbackLines(QPainter &painter, const QRect &box, const QString &text, Qt::Alignment horizontal)
{
    const QStringList lines = elidedTextLines(text, painter.font(), box.width(), 2);
    const qreal lineHeight = QFontMetricsF(painter.font()).height();
    qreal y = box.top() + std::max<qreal>(0, (box.height() - lineHeight * qreal(lines.size())) / 2.0);
    for (const QString &line : lines) {
        painter.drawText(QRectF(box.left(), y, box.width(), lineHeight), horizontal | Qt::AlignVCenter | Qt::TextSingleLine,
                         line);
        y += lineHeight;
    }
}

} // namespace

QList<BehaviorStudent> behaviorStudentsOf(const QList<LocalMirrorRow> &rows)
{
    QList<BehaviorStudent> students;
    students.reserve(rows.size());
    for (const LocalMirrorRow &row : rows) {
        if (row.isDeleted())
            continue;
        BehaviorStudent student;
        student.id = row.id;
        // The number stays unset when the field is missing or holds something other than an
        // integer.
        if (const MirrorValue *number = row.payload.find(QStringLiteral("number")); number && number->get<qint64>())
            student.number = *number->get<qint64>();
        student.name = row.payload.value(QStringLiteral("name")).text().value_or(QString());
        students.append(std::move(student));
    }
    // A stable sort keeps the incoming order among students who share a number, and among those
    // without one, who tie at 999.
    std::stable_sort(students.begin(), students.end(), [](const BehaviorStudent &a, const BehaviorStudent &b) {
        return a.number.value_or(999) < b.number.value_or(999);
    });
    return students;
}

QString behaviorStudentLabel(const BehaviorStudent &student)
{
    const QString number = student.number ? QString::number(*student.number) : QStringLiteral("—");
    return number + QStringLiteral("번 ") + student.name;
}

QList<BehaviorFeedbackRow> behaviorFeedbackRows(const QList<BehaviorStudent> &students,
                                                const QList<StudentFeedbackSummary> &summaries,
                                                const QList<ConfigLabel> &competencies, std::optional<qint64> gapDays,
                                                const QDateTime &now)
{
    QList<BehaviorFeedbackRow> rows;
    rows.reserve(summaries.size());
    // The summaries decide how many rows come out; students past the last summary get none.
    for (qsizetype i = 0; i < summaries.size(); ++i) {
        const StudentFeedbackSummary &summary = summaries[i];
        BehaviorFeedbackRow row;
        // The summaries answer the roster's ids in order; a shorter roster
        // still gives the summary its row.
        row.student = i < students.size() ? students[i] : BehaviorStudent{summary.studentId, std::nullopt, QString()};
        // Takes the first bucket with the key; a second one with the same key would not be added
        // in.
        const auto countOf = [&summary](const QString &key) {
            for (const FeedbackBucket &bucket : summary.buckets)
                if (bucket.key == key)
                    return int(bucket.current.size());
            return 0;
        };
        // The order of appending is the column order. With three competencies the counts fill
        // places 0 to 2 and the concern count lands at 3; the model reads them back as column - 1.
        for (const ConfigLabel &competency : competencies)
            row.counts.append(countOf(competency.key));
        row.counts.append(countOf(QStringLiteral("concern")));
        row.lastStrengthAt = summary.lastStrengthAt;
        // Without gap days there is nothing to measure against, so no row is marked. The panel
        // leaves out its legend under the same condition.
        row.gap = gapDays && isStrengthGap(summary, int(*gapDays), now);
        rows.append(std::move(row));
    }
    return rows;
}

// --- model ------------------------------------------------------------------------

BehaviorFeedbackModel::BehaviorFeedbackModel(QList<ConfigLabel> competencies, QList<BehaviorFeedbackRow> rows,
                                             QObject *parent)
    : QAbstractTableModel(parent)
    , m_competencies(std::move(competencies))
    , m_rows(std::move(rows))
{
}

int BehaviorFeedbackModel::rowCount(const QModelIndex &parent) const
{
    // Cells have no children, so a valid parent has to give 0, as Qt expects of a flat model.
    return parent.isValid() ? 0 : int(m_rows.size());
}

int BehaviorFeedbackModel::columnCount(const QModelIndex &parent) const
{
    // The three extra columns are the student, the concern count and the last strength: four
    // competencies make seven columns, 0 to 6.
    return parent.isValid() ? 0 : int(m_competencies.size()) + 3;
}

QVariant BehaviorFeedbackModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const BehaviorFeedbackRow &row = m_rows[index.row()];
    const int column = index.column();
    // With three competencies the count columns are 1 to 4, where 4 is the concern count and 5 is
    // the date.
    const bool countColumn = column >= 1 && column < lastStrengthColumn();
    // Roles with an answer of their own return inside the switch. The display role, and the
    // accessible text of the columns after the first, break out to the shared text below it.
    switch (role) {
    case keyRole:
    case Qt::AccessibleDescriptionRole:
        return QString(QStringLiteral("behavior-feedback-") + row.student.id);
    case gapRole:
        return column == 0 && row.gap;
    case countRole:
        // The invalid variant in other columns is what makes the delegate paint text instead of a
        // number.
        return countColumn ? QVariant(row.counts.value(column - 1)) : QVariant();
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(column == 0 ? Qt::AlignLeft | Qt::AlignVCenter : Qt::AlignCenter);
    case Qt::AccessibleTextRole:
        if (column == 0)
            return QString(behaviorStudentLabel(row.student) + QStringLiteral(" 선택 후 초안 만들기로 이동"));
        break;
    case Qt::DisplayRole:
        break;
    default:
        return {};
    }
    if (column == 0)
        return behaviorStudentLabel(row.student);
    if (countColumn)
        return QString::number(row.counts.value(column - 1));
    return row.lastStrengthAt ? row.lastStrengthAt->toString(QStringLiteral("yyyy.MM.dd")) : QStringLiteral("없음");
}

QVariant BehaviorFeedbackModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal)
        return {};
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(section == 0 ? Qt::AlignLeft | Qt::AlignVCenter : Qt::AlignCenter);
    if (role != Qt::DisplayRole)
        return {};
    if (section == 0)
        return QStringLiteral("학생");
    // Section 0 is the student, so label i stands at section i + 1.
    if (section <= m_competencies.size())
        return m_competencies[section - 1].label;
    if (section == m_competencies.size() + 1)
        return QStringLiteral("걱정");
    if (section == lastStrengthColumn())
        return QStringLiteral("마지막 강점");
    return {};
}

// --- delegate ---------------------------------------------------------------------

void BehaviorFeedbackDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                     const QModelIndex &index) const
{
    // The whole cell is painted here without calling the base class, so the style adds no
    // selection or focus marks.
    const QRect cell = option.rect;
    const auto *table = qobject_cast<const BehaviorFeedbackTable *>(option.widget);
    // The hover colour covers a full row, so the table is asked for the row. In another kind of
    // view the cast gives null and nothing counts as hovered.
    const bool hovered = table && table->hoveredRow() == index.row();
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->fillRect(cell, QColor::fromRgba(hovered ? tokens::pageBackground : tokens::white));
    // QRect::bottom() is the last pixel row inside the cell, so the divider stays within it and is
    // not painted over by the next row.
    painter->fillRect(QRect(cell.left(), cell.bottom(), cell.width(), 1), QColor::fromRgba(tokens::divider));
    QRect inner = cell.adjusted(feedbackCellPadding, 2, -feedbackCellPadding, -2);
    const AppSemanticTypography text = appText(option.widget);
    const TextStyle regular = text.body().withWeight(500);

    const QVariant count = index.data(BehaviorFeedbackModel::countRole);
    if (count.isValid()) {
        const QString digits = QString::number(count.toInt());
        if (count.toInt() > 0) {
            const desktop::DBadgeColors colors = desktop::dBadgeColors(desktop::DBadgeVariant::green);
            const QFont font = text.badge().withWeight(colors.weight).toFont();
            // The badge is at least 24 high and at least as wide as it is high. With a line height
            // of 20 and a digit 9 wide it is 26 high and, since 9 + 16 is only 25, also 26 wide;
            // longer numbers widen it.
            const qreal height = std::max(24, int(std::ceil(text.badge().lineHeight())) + 6);
            const qreal width = std::max(height, std::ceil(QFontMetricsF(font).horizontalAdvance(digits)) + 16);
            // QRect::center() is a whole pixel, so half a pixel is added to reach the middle: 51
            // pixels from 0 have their centre at 25 but their middle at 25.5.
            const QRectF badge(inner.center().x() - width / 2.0 + 0.5, inner.center().y() - height / 2.0 + 0.5, width,
                               height);
            QPainterPath path;
            path.addRoundedRect(badge, 8, 8);
            painter->fillPath(path, QColor::fromRgba(colors.fill));
            painter->setFont(font);
            painter->setPen(QColor::fromRgba(colors.text));
            painter->drawText(badge, Qt::AlignCenter | Qt::TextSingleLine, digits);
        } else {
            painter->setFont(regular.toFont());
            painter->setPen(QColor::fromRgba(tokens::hint));
            painter->drawText(inner, Qt::AlignCenter | Qt::TextSingleLine, digits);
        }
        // A count cell ends here, before the text part, and so must restore the painter itself.
        painter->restore();
        return;
    }

    painter->setFont(regular.toFont());
    if (index.data(BehaviorFeedbackModel::gapRole).toBool()) {
        const QRectF dot(inner.left(), inner.center().y() - feedbackDotSize / 2.0 + 0.5, feedbackDotSize,
                         feedbackDotSize);
        painter->setPen(Qt::NoPen);
        painter->setBrush(QColor::fromRgba(BehaviorFeedbackTable::gapDotColor));
        painter->drawEllipse(dot);
        // Moves the left edge alone, so the label starts 14 px further in and is elided to the
        // narrower width that remains.
        inner.setLeft(inner.left() + feedbackDotSize + 6);
    }
    painter->setPen(QColor::fromRgba(tokens::ink));
    drawFeedbackLines(*painter, inner, index.data().toString(), index.column() == 0 ? Qt::AlignLeft : Qt::AlignHCenter);
    painter->restore();
}

// --- view -------------------------------------------------------------------------

BehaviorFeedbackTable::BehaviorFeedbackTable(QList<ConfigLabel> competencies, QList<BehaviorFeedbackRow> rows,
                                             std::function<void(BehaviorStudent)> onOpen, QWidget *parent)
    : QTableView(parent)
    , m_onOpen(std::move(onOpen))
{
    setObjectName(QStringLiteral("behavior-feedback-grid"));
    // A view does not take ownership of its model or delegate, so the table is made their parent
    // and they go with it.
    m_model = new BehaviorFeedbackModel(std::move(competencies), std::move(rows), this);
    setModel(m_model);
    setItemDelegate(new BehaviorFeedbackDelegate(this));
    setShowGrid(false);
    setFrameShape(QFrame::NoFrame);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFocusPolicy(Qt::NoFocus);
    // Without tracking, move events arrive only while a button is held, and the hover colour would
    // not follow the mouse.
    setMouseTracking(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    viewport()->setCursor(Qt::PointingHandCursor);
    // Every row is one height, so the view never measures rows.
    QHeaderView *vertical = verticalHeader();
    vertical->hide();
    vertical->setSectionResizeMode(QHeaderView::Fixed);
    vertical->setMinimumSectionSize(minimumRowHeight);
    const QFontMetricsF metrics(appText(this).body().withWeight(500).toFont());
    // Room for the delegate's two lines and the 2 px it leaves above and below. A font 20 high
    // needs 44 and gets the minimum of 52; one 26 high gets 56.
    vertical->setDefaultSectionSize(std::max(minimumRowHeight, int(std::ceil(metrics.height() * 2)) + 4));
    QHeaderView *header = horizontalHeader();
    header->setHighlightSections(false);
    header->setSectionsClickable(false);
    header->setFixedHeight(feedbackHeaderHeight);
    header->setSectionResizeMode(QHeaderView::Fixed);
    header->setStretchLastSection(false);
    // A low minimum lets _fitColumns make narrow columns when there are many competencies.
    header->setMinimumSectionSize(24);
    header->setStyleSheet(QStringLiteral("QHeaderView::section { background: #F7F7F8; color: #171719;"
                                         " border: none; border-bottom: 1px solid #EAEBEC; padding: 0 12px; }"));
    header->setFont(appText(this).caption().withWeight(700).toFont());
    connect(this, &QTableView::clicked, this, [this](const QModelIndex &index) {
        if (index.isValid() && index.row() < m_model->rows().size() && m_onOpen)
            m_onOpen(m_model->rows()[index.row()].student);
    });
    // Must come after the model and the row height are set, since listHeight() reads both.
    setFixedHeight(feedbackHeaderHeight + listHeight());
}

int BehaviorFeedbackTable::listHeight() const
{
    const int rows = m_model->rowCount();
    // With rows 52 high, no rows give 52, three give 156, and twelve, which would need 624, are
    // cut to 520 and scroll.
    return std::clamp(rows * verticalHeader()->defaultSectionSize(), minimumRowHeight, maxListHeight);
}

int BehaviorFeedbackTable::rowOfKey(const QString &key) const
{
    for (int row = 0; row < m_model->rowCount(); ++row)
        if (m_model->index(row, 0).data(BehaviorFeedbackModel::keyRole).toString() == key)
            return row;
    return -1;
}

void BehaviorFeedbackTable::resizeEvent(QResizeEvent *event)
{
    // The viewport also changes size when the vertical scroll bar comes or goes, so the columns
    // are fitted again then too.
    QTableView::resizeEvent(event);
    _fitColumns();
}

void BehaviorFeedbackTable::_fitColumns()
{
    const int columns = m_model->columnCount();
    if (columns < 2)
        return;
    // The first column counts twice; the last one takes the rounding.
    const int width = viewport()->width();
    const int unit = width / (columns + 1);
    QHeaderView *header = horizontalHeader();
    header->resizeSection(0, unit * 2);
    for (int column = 1; column < columns - 1; ++column)
        header->resizeSection(column, unit);
    // For 705 px and six columns the unit is 100: the first column takes 200, the four between
    // take 400, and the last takes 705 - 600 = 105.
    header->resizeSection(columns - 1, std::max(unit, width - unit * (columns)));
}

void BehaviorFeedbackTable::mouseMoveEvent(QMouseEvent *event)
{
    QTableView::mouseMoveEvent(event);
    // Below the last row rowAt gives -1, which clears the hover.
    _setHovered(rowAt(int(event->position().y())));
}

void BehaviorFeedbackTable::leaveEvent(QEvent *event)
{
    QTableView::leaveEvent(event);
    _setHovered(-1);
}

void BehaviorFeedbackTable::_setHovered(int row)
{
    if (row == m_hoveredRow)
        return;
    m_hoveredRow = row;
    // Both the row left and the row entered change colour over their full width, so the viewport
    // is repainted as a whole.
    viewport()->update();
}

} // namespace norvash
