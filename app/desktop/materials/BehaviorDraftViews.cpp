/*
 * Shows behaviour drafts as a list and NEIS output rows as a table, and turns the same data into
 * titles, badges, spreadsheet rows and a file name. Each view builds its model from the rows it is
 * given, and its delegate paints from the model's roles alone, so wording and colours are decided
 * in the free functions that the models call. Both views fix their height to fit all their rows
 * and turn off their vertical scroll bar. List clicks go back to the owner through callbacks that
 * carry ids instead of row numbers.
 */
#include "desktop/materials/BehaviorDraftViews.h"

#include "api/ErrorMessages.h"
#include "core/Text.h"
#include "services/DocumentFileNames.h"
#include "ui/KitIcons.h"
#include "ui/Tokens.h"
#include "ui/Typography.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>

#include <algorithm>
#include <cmath>

namespace norvash {

namespace {

const QString kDraftFailed = QStringLiteral("failed");
// The one failure that gets its own badge text and, in the list, a button leading to the pending
// review.
const QString kNoReviewedEvidence = QStringLiteral("no_reviewed_evidence");

// A parameter that is absent or isn't a string gives an empty string, so callers need no checks of
// their own.
QString draftParam(const OutputSummaryDto &output, const char *key)
{
    const auto it = output.params.find(key);
    return it != output.params.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// Identifies a student's period: student "s1" with from "A" and to "B" gives "s1|A|B". Outputs
// without period parameters share one key per student, "s1||".
QString draftPeriodKey(const OutputSummaryDto &output)
{
    return output.studentId + QLatin1Char('|') + draftParam(output, "from") + QLatin1Char('|') + draftParam(output, "to");
}

// A badge drawn as DBadge draws it, centred on the left of `box`; gives its width.
qreal paintDraftBadge(QPainter &painter, const QWidget *widget, const QPointF &topLeft, const QString &text,
                      desktop::DBadgeVariant variant)
{
    const desktop::DBadgeColors colors = desktop::dBadgeColors(variant);
    const TextStyle style = appText(widget).badge().withWeight(colors.weight);
    const QFont font = style.toFont();
    // At least 22 high, otherwise the rounded-up line height plus 4. A line height of 16.5 gives
    // 17 + 4 = 21 and so 22, while 20 gives 24.
    const qreal height = std::max(22, int(std::ceil(style.lineHeight())) + 4);
    // Leaves 8 pixels on each side of the text. BehaviorNeisDelegate::paint repeats this width and
    // the height to centre the badge, so the formulas have to change together.
    const qreal width = std::ceil(QFontMetricsF(font).horizontalAdvance(text)) + 16;
    const QRectF badge(topLeft, QSizeF(width, height));
    QPainterPath path;
    path.addRoundedRect(badge, 6, 6);
    painter.fillPath(path, QColor::fromRgba(colors.fill));
    painter.setFont(font);
    painter.setPen(QColor::fromRgba(colors.text));
    painter.drawText(badge, Qt::AlignCenter | Qt::TextSingleLine, text);
    return width;
}

// Falls back to the caller's text when the student isn't on the roster.
QString studentLabelIn(const QList<BehaviorStudent> &roster, const QString &studentId, const QString &missing)
{
    for (const BehaviorStudent &student : roster)
        if (student.id == studentId)
            return behaviorStudentLabel(student);
    return missing;
}

} // namespace

// Drops failures that no longer matter and keeps the input order of the rest. For failed A, failed
// A, ready A, failed B, failed B it lists ready A and the first failed B.
QList<OutputSummaryDto> behaviorListedDrafts(const QList<OutputSummaryDto> &outputs)
{
    // Collected in a pass of its own because the output that replaces a failure may stand before
    // or after it. Anything not failed counts, including a draft still being made.
    QSet<QString> settled;
    for (const OutputSummaryDto &output : outputs)
        if (output.status != kDraftFailed)
            settled.insert(draftPeriodKey(output));
    QSet<QString> failedShown;
    QList<OutputSummaryDto> listed;
    for (const OutputSummaryDto &output : outputs) {
        if (output.status == kDraftFailed) {
            const QString key = draftPeriodKey(output);
            if (settled.contains(key) || failedShown.contains(key))
                continue;
            // Only the first failure of a period is kept, so the order of the input decides which
            // one is shown.
            failedShown.insert(key);
        }
        // Outputs that haven't failed are all listed, even several for the same period.
        listed.append(output);
    }
    return listed;
}

// A label of only spaces counts as missing, and the period takes its place: from "A" and to "B"
// reads "A ~ B" after the student's name.
QString behaviorDraftTitle(const OutputSummaryDto &output, const QList<BehaviorStudent> &roster)
{
    const QString label = output.label ? text::trim(*output.label) : QString();
    const QString shown = !label.isEmpty() ? label : draftParam(output, "from") + QStringLiteral(" ~ ") + draftParam(output, "to");
    return studentLabelIn(roster, output.studentId, QStringLiteral("학생")) + QStringLiteral(" · ") + shown;
}

BehaviorDraftBadge behaviorDraftBadge(const OutputSummaryDto &output)
{
    using desktop::DBadgeVariant;
    // Has to come before the general failure test, which would otherwise catch this case and show
    // the generic reason.
    if (output.status == kDraftFailed && output.errorCode == kNoReviewedEvidence)
        return {QStringLiteral("검토된 근거가 없어요"), DBadgeVariant::red};
    if (output.status == kDraftFailed)
        return {QStringLiteral("실패 · ") + jobFailureReason(output.errorCode), DBadgeVariant::red};
    if (output.status == u"confirmed")
        return {QStringLiteral("확정"), DBadgeVariant::green};
    if (output.status == u"ready")
        return {QStringLiteral("초안 있음"), DBadgeVariant::neutral};
    // Any status not named above reads as still being generated.
    return {QStringLiteral("생성 중"), DBadgeVariant::neutral};
}

// Gives a heading row and then one row per student in the given order. The cells must stay in the
// order of the headings.
QList<QList<XlsxValue>> behaviorNeisExportRows(const QList<NeisOutputRowDto> &rows)
{
    // A missing number becomes an empty cell instead of a zero.
    const auto numberOrEmpty = [](const std::optional<qint64> &value) { return value ? XlsxValue(*value) : XlsxValue(); };
    QList<QList<XlsxValue>> sheet{{QStringLiteral("번호"), QStringLiteral("이름"), QStringLiteral("내용"),
                                   QStringLiteral("바이트"), QStringLiteral("한도"), QStringLiteral("상태")}};
    for (const NeisOutputRowDto &row : rows) {
        const bool confirmed = row.status == u"confirmed";
        const QString status = confirmed ? QStringLiteral("확정")
            : row.status == u"draft"     ? QStringLiteral("초안 있음")
                                         : QStringLiteral("초안 없음");
        // Only confirmed text is exported. A draft of 120 bytes with a limit of 500 gives an empty
        // text cell but still shows 120, 500 and "초안 있음".
        sheet.append({numberOrEmpty(row.student.number), row.student.name,
                      confirmed ? row.text.value_or(QString()) : QString(), numberOrEmpty(row.byteCount),
                      XlsxValue(row.limitBytes), status});
    }
    return sheet;
}

QString behaviorNeisFileName(const QString &displayName)
{
    // The name is sanitized as a whole, after the prefix and the extension have been added.
    return sanitizeFileName(QStringLiteral("나이스입력_") + text::trim(displayName) + QStringLiteral(".xlsx"));
}

// These rows say "draft" where the outputs in the draft list say "ready", so the two badge
// functions can't stand in for each other.
BehaviorDraftBadge behaviorNeisStatusBadge(const QString &status)
{
    if (status == u"confirmed")
        return {QStringLiteral("확정"), desktop::DBadgeVariant::green};
    if (status == u"draft")
        return {QStringLiteral("초안"), desktop::DBadgeVariant::neutral};
    return {QStringLiteral("초안 없음"), desktop::DBadgeVariant::neutral};
}

// --- draft list ------------------------------------------------------------------------

BehaviorDraftListModel::BehaviorDraftListModel(QList<OutputSummaryDto> outputs, QList<BehaviorStudent> roster,
                                               QObject *parent)
    : QAbstractListModel(parent)
    , m_outputs(std::move(outputs))
    , m_roster(std::move(roster))
{
}

// A valid parent has no children, which keeps the model a flat list.
int BehaviorDraftListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_outputs.size());
}

QVariant BehaviorDraftListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_outputs.size())
        return {};
    const OutputSummaryDto &output = m_outputs[index.row()];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return behaviorDraftTitle(output, m_roster);
    // The same string, "behavior-draft-" and the output's id, serves as the row's key and its
    // accessible description.
    case keyRole:
    case Qt::AccessibleDescriptionRole:
        return QString(QStringLiteral("behavior-draft-") + output.id);
    case badgeRole:
        return behaviorDraftBadge(output).text;
    // Passed as a plain int, which the delegate casts back to the badge variant.
    case badgeVariantRole:
        return int(behaviorDraftBadge(output).variant);
    // Decides whether a row can be opened. The delegate's hover and chevron and the view's click
    // handler all read it, so look and behaviour agree.
    case opensRole:
        return output.status == u"ready" || output.status == u"confirmed";
    default:
        return {};
    }
}

void BehaviorDraftListDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                      const QModelIndex &index) const
{
    const QRect cell = option.rect;
    const bool opens = index.data(BehaviorDraftListModel::opensRole).toBool();
    // Rows that can't be opened don't light up under the pointer.
    const bool hovered = opens && (option.state & QStyle::State_MouseOver);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->fillRect(cell, QColor::fromRgba(hovered ? tokens::pageBackground : tokens::white));
    // The divider takes the cell's own last pixel line, so it adds nothing to the row height.
    painter->fillRect(QRect(cell.left(), cell.bottom(), cell.width(), 1), QColor::fromRgba(tokens::divider));
    const QRect inner = cell.adjusted(16, 10, -16, -10);
    const AppSemanticTypography text = appText(option.widget);
    const QFont titleFont = text.body().withWeight(600).toFont();
    const QFontMetrics metrics(titleFont);
    painter->setFont(titleFont);
    painter->setPen(QColor::fromRgba(tokens::ink));
    // Rows that open keep 28 pixels free at the right: 20 for the chevron and 8 as a gap before
    // it.
    const int right = inner.right() - (opens ? 28 : 0);
    // The title is elided to the width of the rectangle it is drawn in, so a long one ends in dots
    // before the chevron.
    painter->drawText(QRect(inner.left(), inner.top(), right - inner.left(), metrics.height()),
                      Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      metrics.elidedText(index.data().toString(), Qt::ElideRight, right - inner.left()));
    paintDraftBadge(*painter, option.widget, QPointF(inner.left(), inner.top() + metrics.height() + 4),
                    index.data(BehaviorDraftListModel::badgeRole).toString(),
                    desktop::DBadgeVariant(index.data(BehaviorDraftListModel::badgeVariantRole).toInt()));
    if (opens && index.data(BehaviorDraftListModel::badgeVariantRole).toInt() != int(desktop::DBadgeVariant::red))
        paintKitIcon(*painter, KitIcon::chevronRight, QRectF(inner.right() - 20, cell.center().y() - 10, 20, 20),
                     QColor::fromRgba(tokens::hint));
    painter->restore();
}

// The view multiplies the same rowHeight to get its own height, so a different value here would
// cut rows off or leave a gap.
QSize BehaviorDraftListDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    return {option.rect.width(), BehaviorDraftListView::rowHeight};
}

BehaviorDraftListView::BehaviorDraftListView(QList<OutputSummaryDto> outputs, QList<BehaviorStudent> roster,
                                             std::function<void(QString)> onOpen,
                                             std::function<void(QString)> onPendingReview, QWidget *parent)
    : QListView(parent)
{
    setObjectName(QStringLiteral("behavior-draft-list"));
    m_model = new BehaviorDraftListModel(std::move(outputs), std::move(roster), this);
    setModel(m_model);
    setItemDelegate(new BehaviorDraftListDelegate(this));
    setFrameShape(QFrame::NoFrame);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFocusPolicy(Qt::NoFocus);
    // Hover has to be reported without a pressed button, because the delegate's row highlight
    // depends on it.
    setMouseTracking(true);
    setUniformItemSizes(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAttribute(Qt::WA_Hover);
    // An empty list still takes the height of one row, and three rows take three.
    setFixedHeight(std::max(1, m_model->rowCount()) * rowHeight);
    // Adds a button to the rows that failed for lack of reviewed evidence. Those rows don't open
    // on a click, so the button is their only action.
    for (int row = 0; row < m_model->rowCount(); ++row) {
        const OutputSummaryDto &output = m_model->outputs()[row];
        if (output.status != kDraftFailed || output.errorCode != kNoReviewedEvidence)
            continue;
        auto *holder = new QWidget;
        auto *line = new QHBoxLayout(holder);
        line->setContentsMargins(0, 0, 12, 0);
        line->addStretch(1);
        auto *button = new QPushButton(QStringLiteral("검토 대기로 이동"));
        button->setObjectName(QStringLiteral("behavior-draft-pending-") + output.id);
        button->setProperty("dKind", QStringLiteral("text"));
        button->setCursor(Qt::PointingHandCursor);
        // The handler keeps its own copy of the id instead of a reference into the model's list.
        const QString studentId = output.studentId;
        connect(button, &QPushButton::clicked, this, [onPendingReview, studentId] {
            if (onPendingReview)
                onPendingReview(studentId);
        });
        line->addWidget(button, 0, Qt::AlignVCenter);
        // The view takes ownership of the holder, which is why it was created without a parent.
        // The model must already be set, since the index has to belong to it.
        setIndexWidget(m_model->index(row), holder);
    }
    // Clicks arrive for every row, so the role is checked again here. The callback receives the
    // output's id.
    connect(this, &QListView::clicked, this, [this, onOpen](const QModelIndex &index) {
        if (index.isValid() && index.data(BehaviorDraftListModel::opensRole).toBool() && onOpen)
            onOpen(m_model->outputs()[index.row()].id);
    });
}

// --- NEIS table ------------------------------------------------------------------------

BehaviorNeisModel::BehaviorNeisModel(QList<NeisOutputRowDto> rows, QObject *parent)
    : QAbstractTableModel(parent)
    , m_rows(std::move(rows))
{
}

int BehaviorNeisModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int BehaviorNeisModel::columnCount(const QModelIndex &parent) const
{
    // The headings, the width table and the loop in _fitColumns also assume six columns and have
    // to change with this number.
    return parent.isValid() ? 0 : 6;
}

QVariant BehaviorNeisModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const NeisOutputRowDto &row = m_rows[index.row()];
    const int column = index.column();
    // A count equal to the limit is still within it: with a limit of 500, 500 is fine and 501 is
    // over. An unknown count is not treated as over.
    const bool over = row.byteCount && *row.byteCount > row.limitBytes;
    switch (role) {
    case badgeVariantRole:
        return column == statusColumn ? QVariant(int(behaviorNeisStatusBadge(row.status).variant)) : QVariant();
    case overLimitRole:
        // Other columns give an invalid value, which the delegate reads as false, so only the byte
        // cell turns bold and red.
        return column == bytesColumn ? QVariant(over) : QVariant();
    case Qt::ForegroundRole:
        return column == bytesColumn && over ? QVariant(QColor::fromRgba(tokens::destructiveText)) : QVariant();
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(column == 1 ? Qt::AlignLeft | Qt::AlignVCenter : Qt::AlignCenter);
    // Only the display role goes on to the text switch below.
    case Qt::DisplayRole:
        break;
    default:
        return {};
    }
    switch (column) {
    case 0:
        return row.student.number ? QString::number(*row.student.number) : QStringLiteral("—");
    case 1:
        return row.student.name;
    case statusColumn:
        return behaviorNeisStatusBadge(row.status).text;
    // Reads "120 / 500", or "— / 500" when the count is unknown.
    case bytesColumn:
        return QString((row.byteCount ? QString::number(*row.byteCount) : QStringLiteral("—")) + QStringLiteral(" / ")
                       + QString::number(row.limitBytes));
    // The copy and open columns have headings but get no text from the model.
    default:
        return {};
    }
}

QVariant BehaviorNeisModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal)
        return {};
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(section == 1 ? Qt::AlignLeft | Qt::AlignVCenter : Qt::AlignCenter);
    if (role != Qt::DisplayRole)
        return {};
    static const QStringList headers{QStringLiteral("번호"), QStringLiteral("이름"), QStringLiteral("상태"),
                                     QStringLiteral("바이트/한도"), QStringLiteral("복사"), QStringLiteral("열기")};
    // A section outside the list gives an empty string instead of an out-of-range access.
    return headers.value(section);
}

void BehaviorNeisDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QRect cell = option.rect;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->fillRect(cell, QColor::fromRgba(tokens::white));
    painter->fillRect(QRect(cell.left(), cell.bottom(), cell.width(), 1), QColor::fromRgba(tokens::divider));
    const AppSemanticTypography text = appText(option.widget);
    if (index.column() == BehaviorNeisModel::statusColumn) {
        const QString label = index.data().toString();
        const desktop::DBadgeVariant variant = desktop::DBadgeVariant(index.data(BehaviorNeisModel::badgeVariantRole).toInt());
        const QFont font = text.badge().withWeight(desktop::dBadgeColors(variant).weight).toFont();
        // Measured before painting because paintDraftBadge expects a top left corner. A label 30.4
        // wide gives 31 + 16 = 47, so the badge starts 23.5 left of the cell's centre.
        const qreal width = std::ceil(QFontMetricsF(font).horizontalAdvance(label)) + 16;
        const qreal height = std::max(22, int(std::ceil(text.badge().lineHeight())) + 4);
        paintDraftBadge(*painter, option.widget, QPointF(cell.center().x() - width / 2.0, cell.center().y() - height / 2.0),
                        label, variant);
        // This branch leaves early and needs its own restore to balance the save above.
        painter->restore();
        return;
    }
    const bool over = index.data(BehaviorNeisModel::overLimitRole).toBool();
    painter->setFont(text.body().withWeight(over ? 700 : 500).toFont());
    painter->setPen(QColor::fromRgba(over ? tokens::destructiveText : tokens::ink));
    const Qt::Alignment alignment = Qt::Alignment(index.data(Qt::TextAlignmentRole).toInt());
    // The inset of 12 matches the side padding in the header's style sheet, so names line up with
    // their heading.
    painter->drawText(cell.adjusted(12, 0, -12, 0), int(alignment) | Qt::TextSingleLine, index.data().toString());
    painter->restore();
}

BehaviorNeisTable::BehaviorNeisTable(QList<NeisOutputRowDto> rows, QWidget *parent)
    : QTableView(parent)
{
    setObjectName(QStringLiteral("behavior-neis-table"));
    m_model = new BehaviorNeisModel(std::move(rows), this);
    setModel(m_model);
    setItemDelegate(new BehaviorNeisDelegate(this));
    setShowGrid(false);
    setFrameShape(QFrame::NoFrame);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFocusPolicy(Qt::NoFocus);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    QHeaderView *vertical = verticalHeader();
    vertical->hide();
    // Fixed rows of exactly rowHeight keep the real height equal to the one computed for the whole
    // table.
    vertical->setSectionResizeMode(QHeaderView::Fixed);
    vertical->setMinimumSectionSize(rowHeight);
    vertical->setDefaultSectionSize(rowHeight);
    QHeaderView *header = horizontalHeader();
    header->setHighlightSections(false);
    header->setSectionsClickable(false);
    header->setFixedHeight(headerHeight);
    // Column widths are set only by _fitColumns, so the user can't drag them, and the last column
    // doesn't stretch to claim the space meant for the name.
    header->setSectionResizeMode(QHeaderView::Fixed);
    header->setStretchLastSection(false);
    header->setStyleSheet(QStringLiteral("QHeaderView::section { background: #F7F7F8; color: #171719;"
                                         " border: none; border-bottom: 1px solid #EAEBEC; padding: 0 12px; }"));
    header->setFont(appText(this).caption().withWeight(700).toFont());
    setFixedHeight(headerHeight + std::max(1, m_model->rowCount()) * rowHeight);
    // Runs after the model is set, because it resizes the model's columns and reads its row count.
    _fitColumns();
}

void BehaviorNeisTable::resizeEvent(QResizeEvent *event)
{
    // The base class goes first so that the viewport width read by _fitColumns is up to date.
    QTableView::resizeEvent(event);
    _fitColumns();
}

void BehaviorNeisTable::_fitColumns()
{
    // Fixed least widths; a wider table gives the rest to the name.
    static constexpr int widths[] = {72, 160, 110, 140, 96, 96};
    int total = 0;
    for (int width : widths)
        total += width;
    // The least widths add up to 674. A viewport of 800 leaves 126, making the name column 286;
    // one of 600 leaves 0, and the table scrolls sideways.
    const int spare = std::max(0, viewport()->width() - total);
    for (int column = 0; column < 6; ++column)
        horizontalHeader()->resizeSection(column, widths[column] + (column == 1 ? spare : 0));
    // Room for the sideways scroll bar below the rows only while it shows.
    const int rows = headerHeight + std::max(1, m_model->rowCount()) * rowHeight;
    const int wanted = rows + (width() < total ? horizontalScrollBar()->sizeHint().height() : 0);
    // Changing the height causes another resize event, which leads back here. The comparison ends
    // that cycle once the height fits.
    if (height() != wanted)
        setFixedHeight(wanted);
}

} // namespace norvash
