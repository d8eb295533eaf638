/*
 * Keeps the listed students for the view and paints each one as a row without creating widgets.
 * setRows works out every row's right-hand content once through studentRosterTrailing, so painting
 * only reads stored results. The delegate gets all it draws through the roles of data(), and
 * m_students and m_trailing must stay the same length and order because both are read with the
 * same row number.
 */
#include "desktop/students/StudentsRosterModel.h"

#include "ui/Tokens.h"
#include "ui/Typography.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace norvash {

namespace {

constexpr int rosterRowInsetH = 8;
// Applied above and below the box, so neighbouring boxes lie 6 pixels apart; sizeHint adds the
// same 6 pixels to the row height.
constexpr int rosterRowInsetV = 3;
constexpr int rosterNumberWidth = 28;
constexpr int rosterBadgeGap = 4;
// A light warm fill and a thin warm border for the selected row.
constexpr QRgb rosterSelectedFill = tokens::lightApricot;
constexpr QRgb rosterSelectedBorder = 0xFFF6D3B2;

} // namespace

StudentsRosterModel::StudentsRosterModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

// A flat list: a valid parent is a row, and rows have no children.
int StudentsRosterModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_students.size());
}

QVariant StudentsRosterModel::data(const QModelIndex &index, int role) const
{
    // Rejects invalid, out-of-range and foreign indexes, which makes the two at() calls below stay
    // within bounds.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const StudentPtr &student = m_students.at(index.row());
    const StudentRosterTrailing &trailing = m_trailing.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case NameRole:
        return student->name;
    // Number 0 counts as no number, so only the name is read out; number 3 gives "3번" followed by
    // the name.
    case Qt::AccessibleTextRole:
        return student->number != 0 ? QStringLiteral("%1번 %2").arg(student->number).arg(student->name)
                                    : student->name;
    case IdRole:
        return student->id;
    case NumberRole:
        return student->number;
    // With no selectedId, no row is selected; an id that is not listed also highlights nothing.
    case SelectedRole:
        return m_selectedId && *m_selectedId == student->id;
    case NoRecordsRole:
        return trailing.noRecords;
    // This list and the variants list below run over the same badges in the same order, and the
    // delegate pairs them by position.
    case BadgeLabelsRole: {
        QStringList labels;
        for (const StudentRosterBadge &badge : trailing.badges)
            labels.append(badge.label);
        return labels;
    }
    case BadgeVariantsRole: {
        QVariantList variants;
        for (const StudentRosterBadge &badge : trailing.badges)
            variants.append(int(badge.variant));
        return variants;
    }
    default:
        return {};
    }
}

// Rows are enabled but not selectable, in line with the view's NoSelection mode.
Qt::ItemFlags StudentsRosterModel::flags(const QModelIndex &index) const
{
    return index.isValid() ? Qt::ItemIsEnabled : Qt::NoItemFlags;
}

// Either resets the model or only announces changed data, depending on whether the visible
// identity of the rows changed. The trailing content is computed first, since it reads students
// before they are moved away; a student missing from stats gets StudentRecordStats::zero().
void StudentsRosterModel::setRows(QList<StudentPtr> students, QMap<QString, StudentRecordStats> stats,
                                  std::optional<QString> selectedId)
{
    QList<StudentRosterTrailing> trailing;
    trailing.reserve(students.size());
    for (const StudentPtr &student : students)
        trailing.append(studentRosterTrailing(stats.value(student->id, StudentRecordStats::zero())));
    // Compares id, name and number position by position, so a changed order counts as a different
    // list.
    bool same = students.size() == m_students.size();
    for (qsizetype i = 0; same && i < students.size(); ++i)
        same = students[i]->id == m_students[i]->id && students[i]->name == m_students[i]->name
               && students[i]->number == m_students[i]->number;
    if (!same) {
        beginResetModel();
        m_students = std::move(students);
        m_trailing = std::move(trailing);
        m_selectedId = std::move(selectedId);
        endResetModel();
        return;
    }
    // The pointers are replaced even when the rows compare equal, so studentAt hands out the
    // newest objects.
    m_students = std::move(students);
    m_trailing = std::move(trailing);
    m_selectedId = std::move(selectedId);
    // Every row is announced, because statistics can change anywhere and a new selection touches
    // both the old and the new row. An empty list has no last row, hence the guard.
    if (!m_students.isEmpty())
        Q_EMIT dataChanged(index(0), index(int(m_students.size()) - 1));
}

// Returns null for a row outside the list, so callers must test the result.
StudentPtr StudentsRosterModel::studentAt(int row) const
{
    return row >= 0 && row < m_students.size() ? m_students.at(row) : nullptr;
}

int StudentsRosterModel::rowOf(const QString &id) const
{
    for (qsizetype i = 0; i < m_students.size(); ++i)
        if (m_students[i]->id == id)
            return int(i);
    return -1;
}

StudentsRosterDelegate::StudentsRosterDelegate(QWidget *view)
    : QStyledItemDelegate(view)
    , m_view(view)
{
}

// Paints from the outside in: the right-hand content first, moving the right edge leftwards, then
// the number, and last the name in whatever width remains. The view uses one painter for many
// rows, so the state saved here has to be restored at the end.
void StudentsRosterDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                   const QModelIndex &index) const
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const AppSemanticTypography text = appText(m_view);
    const QRect box = option.rect.adjusted(rosterRowInsetH, rosterRowInsetV, -rosterRowInsetH, -rosterRowInsetV);
    const bool selected = index.data(StudentsRosterModel::SelectedRole).toBool();
    if (selected) {
        QPainterPath path;
        path.addRoundedRect(QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
        painter->fillPath(path, QColor::fromRgba(rosterSelectedFill));
        painter->setPen(QPen(QColor::fromRgba(rosterSelectedBorder), 1));
        painter->drawPath(path);
    }
    QRect inner = box.adjusted(12, 0, -12, 0);

    // Right: the badges or "아직 기록 없음", laid out from the right edge.
    int right = inner.right();
    if (index.data(StudentsRosterModel::NoRecordsRole).toBool()) {
        const TextStyle style = text.caption().withColor(tokens::muted);
        painter->setFont(style.toFont());
        painter->setPen(QColor::fromRgba(style.color));
        const QString label = QStringLiteral("아직 기록 없음");
        const int width = painter->fontMetrics().horizontalAdvance(label);
        // QRect::right() is the last pixel inside the rectangle, so the extra 1 makes the text box
        // end exactly there. With right = 271 and width = 80 the box starts at 191, is 81 wide and
        // ends at 271.
        painter->drawText(QRect(right - width, inner.top(), width + 1, inner.height()),
                          Qt::AlignRight | Qt::AlignVCenter, label);
        right -= width + 8;
    } else {
        const QStringList labels = index.data(StudentsRosterModel::BadgeLabelsRole).toStringList();
        const QVariantList variants = index.data(StudentsRosterModel::BadgeVariantsRole).toList();
        // Goes backwards because the pills are placed from the right edge; the first badge thus
        // ends up leftmost.
        for (qsizetype i = labels.size() - 1; i >= 0; --i) {
            const desktop::DBadgeColors colors = desktop::dBadgeColors(desktop::DBadgeVariant(variants.value(i).toInt()));
            const TextStyle style = text.badge().withWeight(colors.weight).withColor(colors.text);
            painter->setFont(style.toFont());
            // The 16 pixels are 8 of padding on each side of the text, which is rounded up so that
            // it is not squeezed.
            const int width = int(std::ceil(QFontMetricsF(painter->font()).horizontalAdvance(labels[i]))) + 16;
            const int height = std::max(24, int(std::ceil(style.lineHeight())) + 6);
            const QRectF pill(right - width + 1, inner.center().y() - height / 2.0, width, height);
            QPainterPath path;
            path.addRoundedRect(pill, 8, 8);
            painter->fillPath(path, QColor::fromRgba(colors.fill));
            painter->setPen(QColor::fromRgba(colors.text));
            painter->drawText(pill, Qt::AlignCenter, labels[i]);
            right -= width + rosterBadgeGap;
        }
        // Together with the gap already taken after the last pill, this leaves 8 pixels before the
        // name, the same as beside the no-records text.
        right -= 4;
    }

    // Left: the number in a fixed column, then the name cut with an ellipsis.
    const int number = index.data(StudentsRosterModel::NumberRole).toInt();
    const TextStyle numberStyle = text.caption().withColor(tokens::muted);
    painter->setFont(numberStyle.toFont());
    painter->setPen(QColor::fromRgba(numberStyle.color));
    // The width depends on the font and not on this row's number, so all names start at the same
    // x. It grows past 28 when three digits need more room.
    const int numberWidth = std::max(rosterNumberWidth, painter->fontMetrics().horizontalAdvance(QStringLiteral("000")));
    // Number 0 leaves the column blank, yet the name keeps its place.
    if (number != 0)
        painter->drawText(QRect(inner.left(), inner.top(), numberWidth, inner.height()),
                          Qt::AlignLeft | Qt::AlignVCenter, QString::number(number));
    const TextStyle nameStyle = text.body().withWeight(selected ? 600 : 500).withColor(tokens::ink);
    painter->setFont(nameStyle.toFont());
    painter->setPen(QColor::fromRgba(nameStyle.color));
    // Wide badges can use up the whole row; the clamp keeps the width from turning negative.
    const QRect nameBox(inner.left() + numberWidth + 4, inner.top(), std::max(0, right - inner.left() - numberWidth - 4),
                        inner.height());
    const QString name = painter->fontMetrics().elidedText(index.data(StudentsRosterModel::NameRole).toString(),
                                                           Qt::ElideRight, nameBox.width());
    painter->drawText(nameBox, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, name);
    painter->restore();
}

// Adds 24 pixels and both vertical insets to the body line, with a floor of 56. A line of 24 gives
// 54 and becomes 56; a line of 28.4 rounds up to 29 and gives 59.
QSize StudentsRosterDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const
{
    const double line = appText(m_view).body().lineHeight();
    return {0, std::max(minRowHeight, int(std::ceil(line)) + 24 + 2 * rosterRowInsetV)};
}

} // namespace norvash
