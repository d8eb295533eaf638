/*
 * Shows complaint reports as rows of one fixed height that a delegate paints and hit-tests itself.
 * The model holds the summaries and a map from student id to label, and answers the roles from
 * which the delegate draws. A left-button release on a button area becomes a signal with the
 * report's id, which the owner of the list acts on. Painting, clicks and the tooltip share the
 * same rectangle functions, so they have to change together. The view fixes its own height to the
 * row count whenever rows are reset, inserted or removed.
 */
#include "desktop/materials/MaterialsOutputList.h"

#include "api/ErrorMessages.h"
#include "ui/KitIcons.h"
#include "ui/Tokens.h"
#include "ui/Typography.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

namespace norvash {

namespace {

// The statuses told apart by the texts and the painting below. A status outside these three is
// treated as a report still being made.
const QString kMaterialsReady = QStringLiteral("ready");
const QString kMaterialsConfirmed = QStringLiteral("confirmed");
const QString kMaterialsFailed = QStringLiteral("failed");

constexpr int kMaterialsRowPadding = 16;
constexpr int kMaterialsIconBox = 24;
constexpr int kMaterialsPreviewWidth = 76;
constexpr int kMaterialsButtonHeight = 32;

void paintMaterialsDocument(QPainter &painter, const QRectF &box, const QColor &color)
{
    // A box of 24 leaves a page 16 wide and 20 high, so the three text lines at 8, 12 and 16 below
    // its top all fall inside.
    const QRectF page = box.adjusted(4, 2, -4, -2);
    const qreal fold = 6;
    QPainterPath outline;
    outline.moveTo(page.topLeft());
    // Stops 6 short of the corner and goes down diagonally, which gives the page its cut corner.
    outline.lineTo(page.right() - fold, page.top());
    outline.lineTo(page.right(), page.top() + fold);
    outline.lineTo(page.bottomRight());
    outline.lineTo(page.bottomLeft());
    outline.closeSubpath();
    painter.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(outline);
    for (int line = 0; line < 3; ++line) {
        const qreal y = page.top() + 8 + line * 4;
        painter.drawLine(QPointF(page.left() + 3, y), QPointF(page.right() - 3, y));
    }
}

void paintMaterialsFailure(QPainter &painter, const QRectF &box, const QColor &color)
{
    const QRectF circle = box.adjusted(2, 2, -2, -2);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(circle);
    painter.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap));
    const QPointF centre = circle.center();
    painter.drawLine(QPointF(centre.x(), centre.y() - 5), QPointF(centre.x(), centre.y() + 1.5));
    // With the round cap set above, a single point comes out as a dot as wide as the pen, the
    // lower part of the exclamation mark.
    painter.drawPoint(QPointF(centre.x(), centre.y() + 5));
}

void paintMaterialsHourglass(QPainter &painter, const QRectF &box, const QColor &color)
{
    const QRectF glass = box.adjusted(6, 3, -6, -3);
    painter.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawLine(glass.topLeft(), glass.topRight());
    painter.drawLine(glass.bottomLeft(), glass.bottomRight());
    // Two crossing diagonals between the top and bottom bars; each starts with its own moveTo, so
    // no line joins them.
    QPainterPath sand;
    sand.moveTo(glass.left() + 1, glass.top());
    sand.lineTo(glass.right() - 1, glass.bottom());
    sand.moveTo(glass.right() - 1, glass.top());
    sand.lineTo(glass.left() + 1, glass.bottom());
    painter.drawPath(sand);
}

} // namespace

// An empty error code compares unequal to the text and takes the general sentence. The form in
// MaterialsPage recognises the no-evidence sentence by its opening words and then offers the way
// to the pending review, so a change of wording here must be made there too.
QString complaintReportFailureMessage(const std::optional<QString> &errorCode)
{
    if (errorCode == QStringLiteral("no_reviewed_evidence"))
        return QStringLiteral("검토된 근거가 없어요. 기록에서 근거를 먼저 확인해 주세요");
    return QStringLiteral("자료를 만들지 못했어요. ") + jobFailureReason(errorCode);
}

QString materialsOutputStatusText(const OutputSummaryDto &summary)
{
    // An invalid update time gives an empty string, so the status then ends after its separator.
    const QString at = summary.updatedAt.isValid()
        ? summary.updatedAt.toLocalTime().toString(QStringLiteral("yyyy.MM.dd HH:mm"))
        : QString();
    if (summary.status == kMaterialsReady)
        return QStringLiteral("AI 초안 — 교사 확인 필요 · ") + at;
    if (summary.status == kMaterialsConfirmed)
        return QStringLiteral("교사 확정 · ") + at;
    if (summary.status == kMaterialsFailed)
        return complaintReportFailureMessage(summary.errorCode);
    return QStringLiteral("만드는 중");
}

// Parameters that are no object, a missing key and a null all give the dash. A value that is not a
// string is shown as its JSON, and a string that cannot be read as a date is shown unchanged.
QString materialsOutputDate(const Json &params, const char *key)
{
    if (!params.is_object())
        return QStringLiteral("—");
    const auto it = params.find(key);
    if (it == params.end() || it->is_null())
        return QStringLiteral("—");
    if (!it->is_string())
        return QString::fromStdString(it->dump());
    const QString text = QString::fromStdString(it->get<std::string>());
    if (const QDate date = QDate::fromString(text, Qt::ISODate); date.isValid())
        return date.toString(QStringLiteral("yyyy.MM.dd"));
    if (const QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs); time.isValid())
        return time.toLocalTime().date().toString(QStringLiteral("yyyy.MM.dd"));
    return text;
}

// Decides the icon, the room for the text, the preview label and whether a click on that label
// counts, so these cannot disagree.
bool materialsOutputOpenable(const QString &status)
{
    return status == kMaterialsReady || status == kMaterialsConfirmed;
}

// --- model ---------------------------------------------------------------------------------

void MaterialsOutputModel::setOutputs(QList<OutputSummaryDto> outputs, QHash<QString, QString> studentLabels)
{
    // Rows and labels change inside one reset, so views never read new rows with old labels. The
    // modelReset signal at its end is also what makes the list view fit its height again.
    beginResetModel();
    m_outputs = std::move(outputs);
    m_labels = std::move(studentLabels);
    endResetModel();
}

void MaterialsOutputModel::setStudentLabels(QHash<QString, QString> studentLabels)
{
    // An unchanged map sends no signal and so causes no repaint.
    if (studentLabels == m_labels)
        return;
    m_labels = std::move(studentLabels);
    // Without rows the last index would be row -1, so nothing is announced for an empty list.
    if (!m_outputs.isEmpty())
        Q_EMIT dataChanged(index(0), index(int(m_outputs.size()) - 1), {Qt::DisplayRole});
}

int MaterialsOutputModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : int(m_outputs.size());
}

QVariant MaterialsOutputModel::data(const QModelIndex &index, int role) const
{
    // Rejects a row past the end as well, so the lookup below stays within the list.
    if (!index.isValid() || index.row() >= m_outputs.size())
        return {};
    const OutputSummaryDto &summary = m_outputs[index.row()];
    switch (role) {
    case Qt::DisplayRole:
        return m_labels.value(summary.studentId, QStringLiteral("학생 자료"));
    case LineRole:
        // The explicit QString matters when string concatenation is set to yield a builder
        // expression, which QVariant could not hold.
        return QString(materialsOutputDate(summary.params, "from") + QStringLiteral(" ~ ")
                       + materialsOutputDate(summary.params, "to") + QStringLiteral(" · ")
                       + materialsOutputStatusText(summary));
    case IdRole:
        return summary.id;
    // The same key that rowOfKey searches for; both must keep this prefix.
    case KeyRole:
        return QString(QStringLiteral("desktop-output-") + summary.id);
    case StatusRole:
        return summary.status;
    case Qt::AccessibleTextRole:
        // Asks this method again for the line, so the spoken text matches the drawn one.
        return QString(m_labels.value(summary.studentId, QStringLiteral("학생 자료")) + QStringLiteral(", ")
                       + data(index, LineRole).toString());
    default:
        return {};
    }
}

// --- delegate ------------------------------------------------------------------------------

QRect MaterialsOutputDelegate::deleteRect(const QRect &row)
{
    // QRect::right() is the last pixel inside, hence the 1 added. For a row 400 wide and 64 high
    // at the origin the button starts at 352, 16 and ends at pixel 383, which leaves the padding
    // of 16 on its right.
    return QRect(row.right() - kMaterialsRowPadding - kMaterialsButtonHeight + 1,
                 row.top() + (row.height() - kMaterialsButtonHeight) / 2, kMaterialsButtonHeight, kMaterialsButtonHeight);
}

// Placed from the delete button leftwards: in a row 400 wide it starts at 352 - 8 - 76 = 268.
QRect MaterialsOutputDelegate::previewRect(const QRect &row)
{
    const QRect trash = deleteRect(row);
    return QRect(trash.left() - 8 - kMaterialsPreviewWidth, trash.top(), kMaterialsPreviewWidth, kMaterialsButtonHeight);
}

QSize MaterialsOutputDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    // The width of 400 stands in while the option carries no rectangle yet; the height does not
    // depend on the content.
    return {option.rect.width() > 0 ? option.rect.width() : 400, rowHeight};
}

void MaterialsOutputDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QRect row = option.rect;
    const QString status = index.data(MaterialsOutputModel::StatusRole).toString();
    const bool failed = status == kMaterialsFailed;
    const bool openable = materialsOutputOpenable(status);
    const AppSemanticTypography text = appText(option.widget);
    // The painter is shared by all rows, so pen, brush, font and render hint are put back at the
    // end.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (option.state & QStyle::State_MouseOver)
        painter->fillRect(row, tokens::color(tokens::faintFill));
    // The divider belongs to the top of the second and later rows, so there is none above the
    // first or below the last. It is drawn after the hover fill, which would cover it.
    if (index.row() > 0)
        painter->fillRect(QRect(row.left() + kMaterialsRowPadding, row.top(), row.width() - 2 * kMaterialsRowPadding, 1),
                          tokens::color(tokens::divider));

    const QRectF icon(row.left() + kMaterialsRowPadding, row.top() + (row.height() - kMaterialsIconBox) / 2.0,
                      kMaterialsIconBox, kMaterialsIconBox);
    if (failed)
        paintMaterialsFailure(*painter, icon, tokens::color(tokens::error));
    else if (openable)
        paintMaterialsDocument(*painter, icon, tokens::color(tokens::strongSecondary));
    else
        paintMaterialsHourglass(*painter, icon, tokens::color(tokens::muted));

    const int textLeft = int(icon.right()) + 12;
    // A row without a preview label lets its text run on to the delete button. At a width of 400
    // the text starts at 52 and ends at 256 with the label or 340 without it; in a very narrow row
    // the width stops at zero instead of going negative.
    const int textRight = (openable ? previewRect(row).left() : deleteRect(row).left()) - 12;
    const QRect titleBox(textLeft, row.top() + 12, qMax(0, textRight - textLeft), 20);
    const QRect lineBox(textLeft, row.top() + 34, qMax(0, textRight - textLeft), 18);
    QFont titleFont = text.itemTitle().toFont();
    painter->setFont(titleFont);
    painter->setPen(tokens::color(tokens::ink));
    // Elided with the metrics of the very font being painted, so the cut text fits its box.
    painter->drawText(titleBox, Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetrics(titleFont).elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight,
                                                         titleBox.width()));
    QFont lineFont = text.caption().toFont();
    painter->setFont(lineFont);
    painter->setPen(tokens::color(failed ? tokens::destructiveText : tokens::muted));
    painter->drawText(lineBox, Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetrics(lineFont).elidedText(index.data(MaterialsOutputModel::LineRole).toString(), Qt::ElideRight,
                                                        lineBox.width()));

    if (openable) {
        const QRect preview = previewRect(row);
        QFont buttonFont = text.controlLabel().withWeight(600).toFont();
        painter->setFont(buttonFont);
        painter->setPen(tokens::color(tokens::primary));
        painter->drawText(preview, Qt::AlignCenter, QStringLiteral("미리보기"));
    }
    // Drawn for every status, so a failed or unfinished report can be deleted too.
    const QRect trash = deleteRect(row);
    paintKitIcon(*painter, KitIcon::trash, QRectF(trash).adjusted(7, 7, -7, -7), tokens::color(tokens::muted));
    painter->restore();
}

// Qt hands mouse events to the delegate before it looks at the edit triggers, so this runs
// although the view sets NoEditTriggers. It acts on release of the left button and leaves other
// events to the view by returning false.
bool MaterialsOutputDelegate::editorEvent(QEvent *event, QAbstractItemModel *, const QStyleOptionViewItem &option,
                                          const QModelIndex &index)
{
    if (event->type() != QEvent::MouseButtonRelease)
        return false;
    auto *mouse = static_cast<QMouseEvent *>(event);
    if (mouse->button() != Qt::LeftButton)
        return false;
    const QPoint at = mouse->position().toPoint();
    const QString id = index.data(MaterialsOutputModel::IdRole).toString();
    if (deleteRect(option.rect).contains(at)) {
        Q_EMIT deleteRequested(id);
        return true;
    }
    // The status is tested again because the area exists by calculation even in rows where no
    // label is drawn.
    if (materialsOutputOpenable(index.data(MaterialsOutputModel::StatusRole).toString()) && previewRect(option.rect).contains(at)) {
        Q_EMIT previewRequested(id);
        return true;
    }
    return false;
}

bool MaterialsOutputDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                                        const QModelIndex &index)
{
    // Only the icon button needs a hint, as the preview button carries its own text; other help
    // events go to the base class.
    if (event->type() == QEvent::ToolTip && deleteRect(option.rect).contains(event->pos())) {
        QToolTip::showText(event->globalPos(), QStringLiteral("삭제"), view);
        return true;
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}

// --- view ----------------------------------------------------------------------------------

MaterialsOutputListView::MaterialsOutputListView(MaterialsOutputModel *model, QWidget *parent)
    : QListView(parent)
    , m_delegate(new MaterialsOutputDelegate(this))
{
    setObjectName(QStringLiteral("desktop-output-list"));
    setModel(model);
    setItemDelegate(m_delegate);
    // Lets Qt measure one row for all of them, which holds as long as the delegate's row height is
    // constant.
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // No scroll bar is needed, because the view is as tall as its rows and the surrounding page
    // scrolls.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    setMouseTracking(true);
    setFocusPolicy(Qt::NoFocus);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // These three signals cover the changes of row count; a dataChanged alone leaves the height as
    // it is.
    connect(model, &QAbstractItemModel::modelReset, this, &MaterialsOutputListView::_fitHeight);
    connect(model, &QAbstractItemModel::rowsInserted, this, &MaterialsOutputListView::_fitHeight);
    connect(model, &QAbstractItemModel::rowsRemoved, this, &MaterialsOutputListView::_fitHeight);
    // The model can already hold rows when a new view is made for it, and then no signal would
    // come to set the height.
    _fitHeight();
}

int MaterialsOutputListView::rowOfKey(const QString &key) const
{
    // Without a model there are no rows to search and the result is -1.
    const int rows = model() ? model()->rowCount() : 0;
    for (int row = 0; row < rows; ++row)
        if (model()->index(row, 0).data(MaterialsOutputModel::KeyRole).toString() == key)
            return row;
    return -1;
}

QSize MaterialsOutputListView::sizeHint() const
{
    const int rows = model() ? model()->rowCount() : 0;
    // Three rows give 192; with no rows the view shrinks to nothing.
    return {400, rows * MaterialsOutputDelegate::rowHeight};
}

void MaterialsOutputListView::_fitHeight()
{
    // Fixing the height alone is not the whole step: updateGeometry tells the surrounding layout
    // to ask for the new hint.
    setFixedHeight(sizeHint().height());
    updateGeometry();
}

} // namespace norvash
