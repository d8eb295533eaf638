/*
 * Reads a workbook of counselling schedules into a preview, lets the user tick rows, writes them
 * as one batch and can undo that batch. A picked or dropped file is parsed on a worker thread into
 * rows held by the table model. The model's tick signal and changes of the busy flag run
 * _refresh(), which derives the visible state. Applying, undoing and resuming go through an
 * ImportService under the batch id in m_runState, one at a time thanks to m_busy. These coroutines
 * test their guarded page pointer before they touch the page after a wait.
 */
#include "desktop/calendar/ExcelImportPage.h"

#include "account/repositories/ExportFiles.h"
#include "account/repositories/RepositorySet.h"
#include "account/repositories/TypedRepositories.h"
#include "account/session/AccountScope.h"
#include "account/session/SessionCoordinator.h"
#include "account/sync/WorkerTasks.h"
#include "api/MutationErrors.h"
#include "core/Async.h"
#include "core/Clock.h"
#include "core/Errors.h"
#include "domain/xlsx/XlsxCodec.h"
#include "platform/OpenFileDialog.h"
#include "ui/DragTint.h"
#include "services/scheduleimport/ImportPreviewParser.h"
#include "services/scheduleimport/ImportService.h"
#include "ui/DashedBorderPainter.h"
#include "ui/DPressable.h"
#include "ui/KitIcons.h"
#include "ui/KitText.h"
#include "ui/KoreanWordText.h"
#include "ui/SnackBar.h"
#include "ui/Tokens.h"

#include <QDragEnterEvent>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTableView>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>
#include <QUuid>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace norvash {

namespace {

const QString kExcelImportReadFailed = QStringLiteral("엑셀 파일을 읽지 못했어요. 정해진 양식인지 확인해 주세요.");
const QString kExcelImportUnreadableJournal =
    QStringLiteral("중단된 가져오기의 기록을 읽지 못해 이어서 완료할 수 없어요. "
                   "‘방금 가져온 일정 되돌리기’로 그 가져오기의 일정을 지울 수 있어요.");
const QString kExcelImportXlsxMime =
    QStringLiteral("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
constexpr QRgb kExcelImportHeaderFill = 0xFFF4F4F5;
// The grid grows with its rows up to this many and scrolls beyond.
constexpr int kExcelImportGridMaxRows = 8;

// `kind` is stored in the "dKind" property; the page passes "outlined", "filled" and "text".
QPushButton *excelImportButton(const QString &label, const char *kind, const QString &name)
{
    auto *button = new QPushButton(label);
    button->setProperty("dKind", QString::fromLatin1(kind));
    button->setObjectName(name);
    button->setCursor(Qt::PointingHandCursor);
    // Inside a QDialog an auto-default button would be pressed by Enter.
    button->setAutoDefault(false);
    return button;
}

// An arrow into (download) or out of (upload) a tray.
void paintExcelImportArrow(QPainter &painter, const QRectF &box, bool down, const QColor &color)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The stroke scales with the box: the 32 pixel drop icon gets a line about 2.7 wide.
    QPen pen(color, box.width() / 12.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const double w = box.width();
    const double h = box.height();
    const double x = box.left();
    const double y = box.top();
    QPainterPath tray;
    tray.moveTo(x + w * 0.15, y + h * 0.62);
    tray.lineTo(x + w * 0.15, y + h * 0.85);
    tray.lineTo(x + w * 0.85, y + h * 0.85);
    tray.lineTo(x + w * 0.85, y + h * 0.62);
    painter.drawPath(tray);
    const double top = y + h * 0.12;
    const double bottom = y + h * 0.64;
    painter.drawLine(QPointF(x + w / 2, top), QPointF(x + w / 2, bottom));
    // The tip is the lower end of the shaft for a download and the upper end for an upload; `back`
    // lies a fifth of the height behind it. In a box 32 high at y 0, a download arrow has its tip
    // at 20.48 and its barbs end at 14.08.
    const double tip = down ? bottom : top;
    const double back = down ? tip - h * 0.2 : tip + h * 0.2;
    painter.drawLine(QPointF(x + w / 2, tip), QPointF(x + w * 0.3, back));
    painter.drawLine(QPointF(x + w / 2, tip), QPointF(x + w * 0.7, back));
    painter.restore();
}

// Keeps no drag state of its own but asks the zone while painting, so the zone has to call
// update() on it when the state changes.
class ExcelImportDropIcon final : public QWidget {
public:
    explicit ExcelImportDropIcon(const ExcelImportDropZone *zone)
        : m_zone(zone)
    {
        setFixedSize(32, 32);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const bool dragging = m_zone->dragging();
        paintExcelImportArrow(painter, QRectF(rect()), dragging,
                              QColor::fromRgba(dragging ? tokens::ink : tokens::muted));
    }

private:
    const ExcelImportDropZone *m_zone;
};

QWidget *excelImportChip(const QString &text)
{
    auto *chip = new QLabel(text);
    // A label would otherwise guess the format and could render a text as markup.
    chip->setTextFormat(Qt::PlainText);
    chip->setObjectName(QStringLiteral("excel-import-column-chip"));
    chip->setStyleSheet(QStringLiteral("QLabel { background: #FEEFE1; color: #292D37; border-radius: 8px;"
                                       " padding: 4px 10px; font-weight: 600; }"));
    return chip;
}

// The file's bytes; a folder, a link or anything but a regular file is
// unreadable here.
QByteArray excelImportFileBytes(const QString &path)
{
    const QFileInfo info(path);
    // isFile() is also true for a link that leads to a file, so links need their own test.
    if (info.isSymLink() || !info.isFile())
        throw FormatException(QStringLiteral("Not a regular file: %1").arg(info.fileName()));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FormatException(QStringLiteral("Cannot open %1: %2").arg(info.fileName(), file.errorString()));
    return file.readAll();
}

// Takes the year as a number or as text. A missing or unreadable year becomes 0, which has no
// effect on the maximum that _loadTask() builds.
qint64 excelImportAcademicYear(const LocalMirrorRow &classRow)
{
    const MirrorValue value = classRow.payload.value(QStringLiteral("academic_year"));
    if (const qint64 *year = value.get<qint64>())
        return *year;
    return value.text().value_or(QString()).toLongLong();
}

// A workbook read into preview lines, away from the window.
struct ExcelImportReadWorkbook {
    QList<_PreviewRow> lines;
    QList<Json> errorRows;
};

// Runs on a worker thread, so it works on its arguments alone and touches no widget. `read` opens
// the file here too, and whatever it or the parser throws reaches the waiting _loadTask().
ExcelImportReadWorkbook excelImportReadWorkbook(const std::function<QByteArray()> &read, int academicYear,
                                                const QList<LocalMirrorRow> &classes,
                                                const QList<LocalMirrorRow> &students)
{
    const XlsxSheet sheet = XlsxCodec().decode(read());
    const ImportPreview preview = ImportPreviewParser::parse(academicYear, classes, sheet, students);
    ExcelImportReadWorkbook result;
    result.lines.reserve(preview.rows.size());
    for (const ImportPreviewRow &row : preview.rows)
        result.lines.append(_PreviewRow::fromPreview(row));
    result.errorRows = preview.errorRows();
    return result;
}

} // namespace

// ---- Model

ExcelImportPreviewModel::ExcelImportPreviewModel(QObject *parent)
    : QAbstractTableModel(parent)
{
}

// Emits ticksChanged, which runs the page's _refresh() at once. The page therefore sets the file
// name and the run state before it calls this.
void ExcelImportPreviewModel::setRows(QList<_PreviewRow> rows)
{
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
    Q_EMIT ticksChanged();
}

// The delegate calls this directly for mouse and keyboard instead of going through setData().
// Fixed ticks, rows out of range and rows that cannot be imported are left as they are.
void ExcelImportPreviewModel::toggle(int row)
{
    if (m_ticksFixed || row < 0 || row >= m_rows.size() || !m_rows[row].importable)
        return;
    m_rows[row].ticked = !m_rows[row].ticked;
    Q_EMIT dataChanged(index(row, tickColumn), index(row, columnTotal - 1));
    Q_EMIT ticksChanged();
}

// Does not emit ticksChanged: _refresh() calls this and is itself run by that signal.
void ExcelImportPreviewModel::setTicksFixed(bool fixed)
{
    if (m_ticksFixed == fixed)
        return;
    m_ticksFixed = fixed;
    // An empty model has no last row to name in the range, hence the test.
    if (!m_rows.isEmpty())
        Q_EMIT dataChanged(index(0, tickColumn), index(int(m_rows.size()) - 1, tickColumn));
}

int ExcelImportPreviewModel::rowCount(const QModelIndex &parent) const
{
    // A table has no children below its cells, so a valid parent has no rows.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int ExcelImportPreviewModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : columnTotal;
}

QVariant ExcelImportPreviewModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const _PreviewRow &row = m_rows[index.row()];
    if (index.column() == tickColumn) {
        if (role == Qt::CheckStateRole)
            return row.ticked ? Qt::Checked : Qt::Unchecked;
        // The tick cell has no text of its own, so the accessible text names the student whose
        // schedule it takes.
        if (role == Qt::AccessibleTextRole)
            return QString(row.studentText + QStringLiteral(" 상담 일정 가져오기"));
        return {};
    }
    if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole)
        return {};
    switch (index.column()) {
    case dateColumn:
        return row.dateText;
    case timeColumn:
        return row.timeText;
    case studentColumn:
        return row.studentText;
    case classColumn:
        return row.classText;
    case memoColumn:
        return row.memoText;
    case resultColumn:
        return row.statusText;
    default:
        return {};
    }
}

QVariant ExcelImportPreviewModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    // The order must match the column numbers used in data(). The tick column has an empty title,
    // and value() gives an empty string for a section outside the list.
    static const QStringList titles{QString(),           QStringLiteral("날짜"), QStringLiteral("시간"),
                                    QStringLiteral("학생 이름"), QStringLiteral("반"),   QStringLiteral("메모"),
                                    QStringLiteral("결과")};
    return titles.value(section);
}

// The checkable flag follows the same conditions as toggle(), so a tick that cannot change is not
// offered as changeable.
Qt::ItemFlags ExcelImportPreviewModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled;
    if (index.column() == tickColumn && index.row() < m_rows.size() && m_rows[index.row()].importable
        && !m_ticksFixed)
        flags |= Qt::ItemIsUserCheckable;
    return flags;
}

// ---- Delegate

ExcelImportRowDelegate::ExcelImportRowDelegate(ExcelImportPreviewModel *model, QObject *parent)
    : QStyledItemDelegate(parent)
    , m_model(model)
{
}

// Shared by painting and hit testing, so the drawn box and the box that reacts to the mouse stay
// in the same place.
QRect ExcelImportRowDelegate::checkRect(const QRect &cell)
{
    return {cell.left() + (cell.width() - checkSize) / 2, cell.top() + (cell.height() - checkSize) / 2, checkSize,
            checkSize};
}

// The fonts are built again only when the app font size of the widget differs from the cached one,
// as this runs for each painted cell.
const ExcelImportRowDelegate::Fonts &ExcelImportRowDelegate::_fonts(const QWidget *widget) const
{
    const AppFontSize size = appFontSizeOf(widget);
    if (m_fontSize != size) {
        const AppSemanticTypography text = AppSemanticTypography::forSize(size);
        // Green and red badges share one weight.
        const int badgeWeight = desktop::dBadgeColors(desktop::DBadgeVariant::green).weight;
        m_fonts = {text.body().toFont(), text.body().withWeight(500).toFont(),
                   text.badge().withWeight(badgeWeight).toFont()};
        m_fontSize = size;
    }
    return m_fonts;
}

void ExcelImportRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                   const QModelIndex &index) const
{
    // Painting reads the row straight from the model's list, so an index beyond its end is dropped
    // first.
    if (index.row() >= m_model->rows().size())
        return;
    const _PreviewRow &row = m_model->rows()[index.row()];
    const QRect cell = option.rect;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->fillRect(cell, QColor::fromRgba(row.importable ? tokens::white : kExcelImportHeaderFill));
    // The view's own grid is off; each cell draws its lower divider. bottom() is the last pixel
    // row inside the cell, so the line does not run into the next one.
    painter->fillRect(QRect(cell.left(), cell.bottom(), cell.width(), 1), QColor::fromRgba(tokens::divider));
    const Fonts &fonts = _fonts(option.widget);

    if (index.column() == ExcelImportPreviewModel::tickColumn) {
        const QRectF box = checkRect(cell);
        if (row.ticked) {
            painter->setPen(Qt::NoPen);
            // Fixed while a batch is under way: drawn as a disabled box.
            if (m_model->ticksFixed())
                painter->setOpacity(0.4);
            painter->setBrush(QColor::fromRgba(tokens::primary));
            painter->drawRoundedRect(box, tokens::checkBoxRadius, tokens::checkBoxRadius);
            paintKitIcon(*painter, KitIcon::check, box.adjusted(3, 3, -3, -3), Qt::white);
        } else {
            painter->setPen(QPen(QColor::fromRgba(tokens::strongBorder), tokens::checkBoxBorderWidth));
            // A box that cannot be ticked is filled like a disabled one.
            painter->setBrush(row.importable && !m_model->ticksFixed()
                                  ? QBrush(Qt::NoBrush)
                                  : QBrush(QColor::fromRgba(tokens::disabledFill)));
            painter->drawRoundedRect(box.adjusted(0.75, 0.75, -0.75, -0.75), tokens::checkBoxRadius,
                                     tokens::checkBoxRadius);
        }
        if (option.state & QStyle::State_HasFocus) {
            // Undoes the 0.4 opacity of a fixed tick, so the focus ring is drawn at full strength.
            painter->setOpacity(1);
            painter->setPen(QPen(QColor::fromRgba(tokens::primary), 1));
            painter->setBrush(Qt::NoBrush);
            painter->drawRoundedRect(box.adjusted(-2.5, -2.5, 2.5, 2.5), 4, 4);
        }
        painter->restore();
        return;
    }

    const QRect inner = cell.adjusted(12, 0, -12, 0);
    if (index.column() == ExcelImportPreviewModel::resultColumn) {
        const desktop::DBadgeColors colors = desktop::dBadgeColors(row.badge);
        painter->setFont(fonts.badge);
        const QFontMetricsF metrics(painter->font());
        // The badge has 8 of padding on each side. With an inner width of 76 the text may take 60:
        // a text 30 wide gives a badge of 46, a longer one is elided and the badge stays within
        // 76.
        const double available = std::max(0, inner.width() - 16);
        const QString label = metrics.elidedText(row.statusText, Qt::ElideRight, available);
        const double width = std::min<double>(metrics.horizontalAdvance(label) + 16, inner.width());
        const QRectF badge(inner.left(), cell.top() + (cell.height() - 28) / 2.0, width, 28);
        QPainterPath path;
        path.addRoundedRect(badge, 8, 8);
        painter->fillPath(path, QColor::fromRgba(colors.fill));
        painter->setPen(QColor::fromRgba(colors.text));
        painter->drawText(badge.adjusted(8, 0, -8, 0), Qt::AlignLeft | Qt::AlignVCenter, label);
        painter->restore();
        return;
    }

    QRgb color = row.importable ? tokens::ink : tokens::muted;
    // An error colour replaces the muted colour of a row that cannot be imported. A student error
    // marks the class cell, not the name cell.
    if ((index.column() == ExcelImportPreviewModel::dateColumn && row.dateError)
        || (index.column() == ExcelImportPreviewModel::classColumn && row.studentError))
        color = tokens::error;
    const bool medium = index.column() == ExcelImportPreviewModel::studentColumn && row.importable;
    painter->setFont(medium ? fonts.bodyMedium : fonts.body);
    painter->setPen(QColor::fromRgba(color));
    const QString shown = index.data(Qt::DisplayRole).toString();
    // Plain text, cut to the cell: a cell that looks like markup stays text.
    const QString line = QFontMetrics(painter->font()).elidedText(shown.simplified(), Qt::ElideRight, inner.width());
    // One line is enough, because simplified() has already turned line breaks, as in a long memo,
    // into spaces.
    painter->drawText(inner, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, line);
    painter->restore();
}

QSize ExcelImportRowDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const
{
    return {80, rowHeight};
}

// Handles the tick column; returning false leaves the event to the view, so the arrow keys still
// move the current cell.
bool ExcelImportRowDelegate::editorEvent(QEvent *event, QAbstractItemModel *, const QStyleOptionViewItem &option,
                                         const QModelIndex &index)
{
    if (index.column() != ExcelImportPreviewModel::tickColumn)
        return false;
    // The tick changes on release, within the box widened by 8 on each side. True is returned even
    // when the model refuses the change, so the event counts as handled.
    if (event->type() == QEvent::MouseButtonRelease) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() != Qt::LeftButton || !checkRect(option.rect).adjusted(-8, -8, 8, 8).contains(
                                                      mouse->position().toPoint()))
            return false;
        m_model->toggle(index.row());
        return true;
    }
    // A press on the box is claimed but changes nothing yet; the release does that.
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick)
        return checkRect(option.rect).adjusted(-8, -8, 8, 8).contains(
            static_cast<QMouseEvent *>(event)->position().toPoint());
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key != Qt::Key_Space && key != Qt::Key_Select)
            return false;
        m_model->toggle(index.row());
        return true;
    }
    return false;
}

// ---- Drop zone

ExcelImportDropZone::ExcelImportDropZone(std::function<void()> onPick, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("excel-import-drop-zone"));
    setAcceptDrops(true);
    setMinimumHeight(220);
    // Holds the drag state and the background colour. It has to exist before _setDragging() at the
    // end of the constructor.
    m_tint = new DragTint(this);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(0);
    column->addStretch(1);
    m_icon = new ExcelImportDropIcon(this);
    column->addWidget(m_icon, 0, Qt::AlignHCenter);
    column->addSpacing(10);
    m_line = new KoreanWordText(QString(), TextRole::itemTitle, this);
    m_line->setObjectName(QStringLiteral("excel-import-drop-line"));
    m_line->setAlignment(Qt::AlignHCenter);
    column->addWidget(m_line);
    column->addSpacing(14);
    m_pick = excelImportButton(QStringLiteral("파일 선택"), "outlined", QStringLiteral("excel-import-pick"));
    connect(m_pick, &QPushButton::clicked, this, [onPick] {
        if (onPick)
            onPick();
    });
    column->addWidget(new DPressable(m_pick, 0.97), 0, Qt::AlignHCenter);
    column->addSpacing(10);
    auto *note = new KoreanWordText(QStringLiteral("정해진 양식(.xlsx)만 읽을 수 있어요"), TextRole::caption, this);
    note->setColorOverride(tokens::muted);
    note->setAlignment(Qt::AlignHCenter);
    column->addWidget(note);
    column->addStretch(1);
    _setDragging(false);
}

QString ExcelImportDropZone::lineText() const
{
    return m_line->text();
}

bool ExcelImportDropZone::dragging() const
{
    return m_tint->dragging();
}

QColor ExcelImportDropZone::background() const
{
    return m_tint->background();
}

void ExcelImportDropZone::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath area;
    area.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 12, 12);
    painter.fillPath(area, background());
    DashedBorderPainter::importDropZone().paint(painter, QSizeF(size()));
}

// Accepts whatever carries URLs. Number and type of the files are judged after the drop, so that
// the page can explain a refusal in a message.
void ExcelImportDropZone::dragEnterEvent(QDragEnterEvent *event)
{
    if (!event->mimeData()->hasUrls()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    _setDragging(true);
}

void ExcelImportDropZone::dragMoveEvent(QDragMoveEvent *event)
{
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void ExcelImportDropZone::dragLeaveEvent(QDragLeaveEvent *event)
{
    event->accept();
    _setDragging(false);
}

void ExcelImportDropZone::dropEvent(QDropEvent *event)
{
    // No leave event follows a drop, so the drag look has to be ended here.
    _setDragging(false);
    if (!event->mimeData()->hasUrls()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    QStringList paths;
    // A URL that is not a local file is kept as its text, so it still counts towards the limit of
    // one file.
    for (const QUrl &url : event->mimeData()->urls())
        paths.append(url.isLocalFile() ? url.toLocalFile() : url.toString());
    if (onDropped)
        onDropped(paths);
}

void ExcelImportDropZone::_setDragging(bool dragging)
{
    // The text below is set even when the state did not change, which is how the constructor gets
    // its first line. The icon and the callback are touched only on a real change.
    const bool changed = m_tint->setDragging(dragging);
    m_line->setText(dragging ? QStringLiteral("여기에 놓으면 가져와요") : QStringLiteral("가져올 엑셀 파일을 선택해 주세요"));
    if (changed) {
        m_icon->update();
        if (onDragging)
            onDragging(dragging);
    }
}

// ---- Page

std::unique_ptr<ImportService> ExcelImportPage::Account::service() const
{
    // Made anew for each apply, undo or resume. The tasks declare their Account before the
    // service, so the database and repositories it works with outlive it.
    return std::make_unique<ImportService>(*client, database, *repositories, *syncEngine, reminderLeadMinutesDefault,
                                           Clock::system());
}

ExcelImportPage::ExcelImportPage(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("excel-import-page"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll);
    scroll->viewport()->setAutoFillBackground(true);
    QPalette white = scroll->viewport()->palette();
    white.setColor(QPalette::Window, QColor::fromRgba(tokens::white));
    scroll->viewport()->setPalette(white);
    m_content = new QWidget;
    m_content->setObjectName(QStringLiteral("excel-import-content"));
    m_content->setAutoFillBackground(true);
    m_content->setPalette(white);
    scroll->setWidget(m_content);
    auto *column = new QVBoxLayout(m_content);
    column->setContentsMargins(24, 20, 24, 24);
    column->setSpacing(20);

    // Drop zone and format guide, side by side at one height.
    auto *top = new QHBoxLayout;
    top->setSpacing(16);
    m_dropZone = new ExcelImportDropZone([this] { _pickFile(); });
    m_dropZone->onDragging = [this](bool dragging) { m_dragging = dragging; };
    m_dropZone->onDropped = [this](const QStringList &paths) { _acceptDroppedFiles(paths); };
    top->addWidget(m_dropZone, 14);

    auto *guide = new QWidget;
    guide->setObjectName(QStringLiteral("excel-import-guide"));
    guide->setAttribute(Qt::WA_StyledBackground);
    guide->setStyleSheet(QStringLiteral("#excel-import-guide { background: #F7F7F8; border-radius: 12px; }"));
    auto *guideColumn = new QVBoxLayout(guide);
    guideColumn->setContentsMargins(20, 20, 20, 20);
    guideColumn->setSpacing(12);
    guideColumn->addWidget(new KoreanWordText(QStringLiteral("이 순서로 다섯 칸을 채워요"), TextRole::itemTitle));
    auto *chips = new QHBoxLayout;
    chips->setSpacing(6);
    // The chips use the parser's own header names, so guide and import name the same columns in
    // the same words.
    for (const QString &title : {ImportPreviewParser::kDateHeader, ImportPreviewParser::kTimeHeader,
                                 ImportPreviewParser::kNameHeader, ImportPreviewParser::kClassHeader,
                                 ImportPreviewParser::kMemoHeader})
        chips->addWidget(excelImportChip(title));
    chips->addStretch(1);
    guideColumn->addLayout(chips);
    auto *how = new KoreanWordText(QStringLiteral("학생은 명단의 이름과 반으로 찾아요."), TextRole::bodyMuted);
    guideColumn->addWidget(how);
    guideColumn->addStretch(1);
    m_template =
        excelImportButton(QStringLiteral("빈 양식 내려받기"), "outlined", QStringLiteral("excel-import-template"));
    connect(m_template, &QPushButton::clicked, this, [this] { _downloadTemplate(); });
    guideColumn->addWidget(new DPressable(m_template, 0.97), 0, Qt::AlignLeft);
    top->addWidget(guide, 10);
    column->addLayout(top);

    // The preview.
    auto *titleRow = new QHBoxLayout;
    titleRow->setSpacing(0);
    m_title = new ElidedText(QStringLiteral("미리보기"), TextRole::sectionTitle);
    m_title->setObjectName(QStringLiteral("excel-import-title"));
    titleRow->addWidget(m_title);
    m_count = new ElidedText(QString(), TextRole::caption);
    m_count->setObjectName(QStringLiteral("excel-import-count"));
    m_count->setColorOverride(tokens::muted);
    titleRow->addWidget(m_count, 0, Qt::AlignBottom);
    titleRow->addStretch(1);
    column->addLayout(titleRow);

    m_preview = new QStackedWidget;
    m_empty = new DesktopStateMessage(QStringLiteral("미리볼 데이터가 없어요"),
                                      QStringLiteral("엑셀 파일을 선택하면 반영할 행을 먼저 확인할 수 있어요."));
    m_empty->setObjectName(QStringLiteral("excel-import-empty"));
    m_preview->addWidget(m_empty);
    m_model = new ExcelImportPreviewModel(this);
    m_grid = new QTableView;
    m_grid->setObjectName(QStringLiteral("excel-import-grid"));
    m_grid->setModel(m_model);
    m_grid->setItemDelegate(new ExcelImportRowDelegate(m_model, m_grid));
    m_grid->setShowGrid(false);
    m_grid->setFrameShape(QFrame::NoFrame);
    // Without selection a cell can still be the current one, which the delegate shows as a focus
    // ring and where Space toggles the tick.
    m_grid->setSelectionMode(QAbstractItemView::NoSelection);
    m_grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_grid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_grid->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_grid->setWordWrap(false);
    m_grid->verticalHeader()->hide();
    m_grid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_grid->verticalHeader()->setDefaultSectionSize(ExcelImportRowDelegate::rowHeight);
    QHeaderView *header = m_grid->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Fixed);
    header->setHighlightSections(false);
    header->setSectionsClickable(false);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setFixedHeight(40);
    header->setFont(appText(this).caption().withWeight(600).toFont());
    header->setStyleSheet(QStringLiteral("QHeaderView::section { background: #F4F4F5; color: rgba(46,47,51,225);"
                                         " border: none; padding-left: 12px; }"));
    // The columns have fixed widths, so they do not follow the viewport by themselves;
    // eventFilter() lays them out again on each resize.
    m_grid->viewport()->installEventFilter(this);
    m_preview->addWidget(m_grid);
    auto *card = new desktop::DCard(m_preview);
    column->addWidget(card);
    // Both loading rows and toggling a tick end here, which keeps the count on the apply button
    // current.
    connect(m_model, &ExcelImportPreviewModel::ticksChanged, this, [this] { _refresh(); });

    // The foot.
    m_foot = new QWidget;
    m_foot->setObjectName(QStringLiteral("excel-import-foot"));
    auto *footRow = new QHBoxLayout(m_foot);
    footRow->setContentsMargins(0, 0, 0, 0);
    footRow->setSpacing(12);
    m_apply = excelImportButton(QString(), "filled", QStringLiteral("excel-import-apply"));
    connect(m_apply, &QPushButton::clicked, this, [this] { _apply(); });
    footRow->addWidget(new DPressable(m_apply, 0.97));
    m_undo = excelImportButton(QStringLiteral("방금 가져온 일정 되돌리기"), "text", QStringLiteral("excel-import-undo"));
    connect(m_undo, &QPushButton::clicked, this, [this] { _undo(); });
    footRow->addWidget(m_undo);
    auto *note = new KoreanWordText(
        QStringLiteral("반영 후 “방금 가져온 N건 되돌리기”를 1회 제공해요. 오류 행은 반영되지 않아요."),
        TextRole::caption);
    note->setColorOverride(tokens::muted);
    footRow->addWidget(note, 1, Qt::AlignVCenter);
    column->addWidget(m_foot);
    column->addStretch(1);
    // Has to come last: it sets texts, sizes and enabled states on widgets built throughout this
    // constructor.
    _refresh();
}

ExcelImportPage::~ExcelImportPage() = default;

QPushButton *ExcelImportPage::pickButton() const
{
    return m_dropZone->pickButton();
}

int ExcelImportPage::_applyCount() const
{
    return excelImportApplyCount(rows());
}

// Joins the two labels as they appear side by side. The title already ends in a space, put there
// by _refresh().
QString ExcelImportPage::titleText() const
{
    if (!m_fileName)
        return m_title->text();
    return m_title->text() + m_count->text();
}

// The height follows the content but does not go below 640.
QSize ExcelImportPage::sizeHint() const
{
    return {960, std::max(640, m_content->sizeHint().height())};
}

// Splits at both kinds of slash whatever the platform, so a/b\c.xlsx gives c.xlsx. Empty parts are
// kept, so there is at least one part for constLast(); a path ending in a slash gives an empty
// name.
QString ExcelImportPage::_fileNameOf(const QString &path)
{
    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    return path.split(separators).constLast();
}

// Gives nothing unless a session has a scope with database, repositories and sync engine. The
// shared pointers are copied, so a run keeps its resources even if the session drops them while it
// waits.
std::optional<ExcelImportPage::Account> ExcelImportPage::_account() const
{
    SessionCoordinator *session = SharedSession::of(this);
    if (!session || !session->scope())
        return std::nullopt;
    const AccountScope &scope = *session->scope();
    const std::shared_ptr<AccountScopeResources> &resources = scope.resources();
    if (!resources || !resources->database || !resources->repositories || !resources->syncEngine)
        return std::nullopt;
    Account account;
    account.client = &session->client();
    account.database = resources->database;
    account.repositories = resources->repositories;
    account.syncEngine = resources->syncEngine;
    if (scope.appConfig())
        account.reminderLeadMinutesDefault = scope.appConfig()->value(QStringLiteral("reminder.lead_minutes_default"));
    return account;
}

// Used to tell whether the page still shows the account a task began with, by comparing database
// pointers before and after a wait.
std::shared_ptr<AppDatabase> ExcelImportPage::_currentDatabase() const
{
    SessionCoordinator *session = SharedSession::of(this);
    if (!session || !session->scope() || !session->scope()->resources())
        return nullptr;
    return session->scope()->resources()->database;
}

void ExcelImportPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_setUp)
        return;
    // Limits the lookup to the first show, though the widget may be shown many times; further
    // lookups come from the callback handed to m_session.
    m_setUp = true;
    _lookForUnfinishedImport();
}

void ExcelImportPage::_lookForUnfinishedImport()
{
    // Registers this same method, so that a change of session leads back here and the account then
    // current is examined.
    m_session.follow(this, [this] { _lookForUnfinishedImport(); });
    const std::shared_ptr<AppDatabase> database = _currentDatabase();
    if (!database)
        return;
    // If neither owner orders before the other, both pointers share one control block and so mean
    // the same database. Comparing owners instead of addresses keeps a new database at a reused
    // address from passing for the old one.
    const bool seen = !m_lastDatabase.owner_before(database) && !database.owner_before(m_lastDatabase)
                      && !m_lastDatabase.expired();
    if (seen)
        return;
    // Remembered weakly, so the page does not keep the database of a former account alive.
    m_lastDatabase = database;
    // Waits for the next turn of the event loop. Nothing happens if the database is released
    // before then, and a destroyed page cancels the timer, being its context.
    QTimer::singleShot(0, this, [this, weak = std::weak_ptr<AppDatabase>(database)] {
        if (const std::shared_ptr<AppDatabase> found = weak.lock())
            _restoreUnfinishedImport(found);
    });
}

// `settled` is emitted after _refresh(), so a listener finds the buttons already in their idle
// state. A repeated value does nothing, which keeps the signal to one per finished task.
void ExcelImportPage::_setBusy(bool busy)
{
    if (m_busy == busy)
        return;
    m_busy = busy;
    _refresh();
    if (!busy)
        Q_EMIT settled();
}

// Works out the visible state from the rows, m_fileName, m_runState and m_busy. Changing
// m_runState or m_fileName does not call this; the tasks change them first and rely on setRows()
// or _setBusy(false) to show the result.
void ExcelImportPage::_refresh()
{
    const QList<_PreviewRow> &shown = rows();
    if (m_fileName) {
        m_title->setText(QStringLiteral("미리보기 — ") + *m_fileName + u' ');
        m_count->setText(excelImportCountText(shown));
    } else {
        m_title->setText(QStringLiteral("미리보기"));
        m_count->setText(QString());
    }
    m_preview->setCurrentWidget(shown.isEmpty() ? m_empty : static_cast<QWidget *>(m_grid));
    if (!shown.isEmpty()) {
        // Three rows give the header plus three row heights; twenty rows give the header plus
        // eight, and the rest scrolls.
        const int visible = std::min<int>(static_cast<int>(shown.size()), kExcelImportGridMaxRows);
        m_grid->setFixedHeight(m_grid->horizontalHeader()->height() + visible * ExcelImportRowDelegate::rowHeight
                               + 2);
        _layoutColumns();
    }
    // A stacked widget asks for the size of its largest page, so the height is pinned to the page
    // being shown.
    m_preview->setFixedHeight(shown.isEmpty() ? m_empty->sizeHint().height() : m_grid->height());
    updateGeometry();
    // A batch is enough without any rows: after an unreadable journal the preview is empty, but
    // its undo button has to be reachable.
    m_foot->setVisible(m_fileName.has_value() || m_runState.batchId().has_value());
    // While a batch is under way its rows are the ticked ones: a retry goes
    // on with the journal's rows, so the ticks may not say otherwise.
    m_model->setTicksFixed(m_runState.batchId().has_value() && !m_runState.completed());
    const int count = _applyCount();
    m_apply->setText(QString::number(count) + QStringLiteral("건 캘린더에 반영"));
    m_apply->setEnabled(count >= 1 && !m_busy);
    // A batch id is enough, whether the batch is completed or not, so one that failed midway can
    // be taken back too.
    m_undo->setEnabled(m_runState.batchId().has_value() && !m_busy);
    m_dropZone->pickButton()->setEnabled(!m_busy);
    m_template->setEnabled(!m_busy);
}

// The tick, date, time and class columns take 288. The rest is shared 10:10:14 by student, memo
// and result, with the result column taking what rounding leaves. A viewport of 912 leaves 624:
// student 183, memo 183, result 258.
void ExcelImportPage::_layoutColumns()
{
    const int width = m_grid->viewport()->width();
    const int fixed = 48 + 90 + 80 + 70;
    const int rest = std::max(0, width - fixed);
    const int student = rest * 10 / 34;
    const int memo = rest * 10 / 34;
    const int result = std::max(0, rest - student - memo);
    const QList<int> widths{48, 90, 80, student, 70, memo, result};
    for (int i = 0; i < widths.size(); ++i)
        m_grid->setColumnWidth(i, widths[i]);
}

bool ExcelImportPage::eventFilter(QObject *watched, QEvent *event)
{
    // The resize is watched, not consumed: the event still goes on to the base class.
    if (watched == m_grid->viewport() && event->type() == QEvent::Resize)
        _layoutColumns();
    return QWidget::eventFilter(watched, event);
}

void ExcelImportPage::_message(const QString &text)
{
    showErrorSnack(this, text);
}

// `retry` receives the page as its argument, so callers need not capture a page pointer that could
// outlive it. The action does nothing if the page has gone by the time it is pressed.
void ExcelImportPage::_failure(const QString &text, std::function<void(ExcelImportPage &)> retry)
{
    QPointer<ExcelImportPage> self(this);
    showErrorSnack(this, text, [self, retry] {
        if (self)
            retry(*self);
    });
}

// ---- Choosing and reading a workbook

void ExcelImportPage::_pickFile()
{
    launchDetached(_pickTask(this), QStringLiteral("Excel import file choice"));
}

// A coroutine that takes a guarded page pointer instead of using `this`, because the page may be
// destroyed while the file dialog is open.
QCoro::Task<> ExcelImportPage::_pickTask(QPointer<ExcelImportPage> self)
{
    QList<OpenedFile> files;
    try {
        auto chosen = OpenFileDialog::current().chooseFiles(
            false, {OpenFileTypeGroup{QStringLiteral("Excel 통합 문서"), {QStringLiteral("xlsx")}, {kExcelImportXlsxMime}}});
        files = co_await std::move(chosen);
    } catch (...) {
        logHandledError(QStringLiteral("Excel preview parse"), std::current_exception(), QString());
        // A failure to show the dialog is logged and ends the task; there is no file yet to retry
        // with.
        co_return;
    }
    if (!self || files.isEmpty())
        co_return;
    const QString path = files.constFirst().path;
    // The lambda carries just the path. The file is opened when the worker calls it, so a slow
    // disk does not hold up the window.
    self->_loadFile(_fileNameOf(path), [path] { return excelImportFileBytes(path); });
}

void ExcelImportPage::_acceptDroppedFiles(const QStringList &paths)
{
    // A drop during a running task is ignored without a message.
    if (m_busy)
        return;
    if (paths.size() != 1) {
        _message(QStringLiteral("엑셀 파일은 한 번에 하나만 가져올 수 있어요."));
        return;
    }
    const QString path = paths.constFirst();
    const QString name = _fileNameOf(path);
    // Compared in lower case, so a name ending in .XLSX passes as well.
    if (!name.toLower().endsWith(QStringLiteral(".xlsx"))) {
        _message(QStringLiteral("정해진 양식의 .xlsx 파일만 가져올 수 있어요."));
        return;
    }
    _loadFile(name, [path] { return excelImportFileBytes(path); });
}

void ExcelImportPage::_loadFile(const QString &name, std::function<QByteArray()> read)
{
    // The pick button is disabled while busy, but a file dialog opened earlier can return after
    // another task has begun, such as resuming an import.
    if (m_busy)
        return;
    launchDetached(_loadTask(this, name, std::move(read)), QStringLiteral("Excel preview parse"));
}

// Reads classes and students, parses the workbook against them on a worker and then replaces the
// preview. The page is changed only after parsing has succeeded, so a failed read leaves the
// former preview and batch in place.
QCoro::Task<> ExcelImportPage::_loadTask(QPointer<ExcelImportPage> self, QString name,
                                         std::function<QByteArray()> read)
{
    self->_setBusy(true);
    std::exception_ptr failure;
    try {
        SessionCoordinator *session = SharedSession::of(self);
        // The shared pointer keeps the repositories alive across the waits, even if the session
        // ends meanwhile.
        std::shared_ptr<RepositorySet> repositories =
            session && session->scope() && session->scope()->resources() ? session->scope()->resources()->repositories
                                                                         : nullptr;
        // Thrown, not shown: the reason goes to the log with other read errors, while the user
        // sees the one general message with a retry.
        if (!repositories)
            throw StateException(QStringLiteral("로컬 명부가 준비되지 않았어요."));
        auto readClasses = repositories->classes().all();
        const QList<LocalMirrorRow> classes = co_await std::move(readClasses);
        auto readStudents = repositories->students().all();
        const QList<LocalMirrorRow> students = co_await std::move(readStudents);
        if (classes.isEmpty())
            throw StateException(QStringLiteral("학급 정보가 없어요."));
        // The workbook is read for the newest year among the classes: with classes of 2023 and
        // 2024, for 2024.
        qint64 academicYear = 0;
        for (const LocalMirrorRow &classRow : classes)
            academicYear = std::max(academicYear, excelImportAcademicYear(classRow));
        // Reading, inflating and parsing grow with the file: a worker does
        // them while the window goes on.
        auto reading = syncwork::run(
            [read = std::move(read), academicYear = int(academicYear), classes, students] {
                return excelImportReadWorkbook(read, academicYear, classes, students);
            },
            QThreadPool::globalInstance());
        ExcelImportReadWorkbook workbook = co_await std::move(reading);
        // The worker finishes its parsing even if the page has gone; the result is then dropped.
        if (!self)
            co_return;
        self->m_fileName = name;
        // Forgets the batch of the former file, so undo is no longer offered for it and the new
        // rows can be ticked. It comes before setRows(), whose signal already reads this state.
        self->m_runState.reset();
        self->m_errorRows = std::move(workbook.errorRows);
        self->m_model->setRows(std::move(workbook.lines));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        logHandledError(QStringLiteral("Excel preview parse"), failure, QString());
        if (self)
            self->_failure(kExcelImportReadFailed, [](ExcelImportPage &page) { page._pickFile(); });
    }
    if (self)
        self->_setBusy(false);
}

// ---- The blank template

void ExcelImportPage::_downloadTemplate()
{
    launchDetached(_templateTask(this), QStringLiteral("Excel template save"));
}

// Does not set the busy flag, as it touches neither the preview nor the batch. Without a path
// there is no message.
QCoro::Task<> ExcelImportPage::_templateTask(QPointer<ExcelImportPage> self)
{
    std::exception_ptr failure;
    try {
        auto saving = saveWithUserSelectedPath(XlsxCodec::blankTemplate(), kExcelImportXlsxMime, templateFileName);
        const std::optional<QString> path = co_await std::move(saving);
        if (path && self)
            self->_message(QStringLiteral("빈 양식을 저장했어요."));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        logHandledError(QStringLiteral("Excel template save"), failure, QString());
        if (self)
            self->_failure(QStringLiteral("빈 양식을 저장하지 못했어요. 다시 시도해 주세요."),
                           [](ExcelImportPage &page) { page._downloadTemplate(); });
    }
}

// ---- Applying and undoing

void ExcelImportPage::_apply()
{
    if (m_busy)
        return;
    launchDetached(_applyTask(this), QStringLiteral("Excel import apply"));
}

// Applies the ticked rows, and is also the way to carry on a batch that failed. The rows, file
// name and errors are copied from the page before the first wait, so the batch can go on when the
// page closes.
QCoro::Task<> ExcelImportPage::_applyTask(QPointer<ExcelImportPage> self)
{
    const std::optional<Account> account = self->_account();
    if (!account) {
        self->_failure(QStringLiteral("로그인하고 동기화가 준비된 뒤 다시 시도해 주세요."),
                       [](ExcelImportPage &page) { page._apply(); });
        co_return;
    }
    QList<ImportScheduleRow> scheduleRows;
    for (const _PreviewRow &row : self->rows())
        if (row.importable && row.ticked && row.schedule)
            scheduleRows.append(*row.schedule);
    // Returns before begin(), so that no batch is started without rows.
    if (scheduleRows.isEmpty())
        co_return;
    // begin() is offered a new UUID, but the id it returns is the one used from here on, for the
    // journal, the resume and a later undo.
    const QString batchId = self->m_runState.begin(QUuid::createUuid().toString(QUuid::WithoutBraces));
    const QString fileName = self->m_fileName.value_or(QStringLiteral("import.xlsx"));
    const QList<Json> errors = self->m_errorRows;
    const std::unique_ptr<ImportService> service = account->service();
    self->_setBusy(true);
    std::exception_ptr failure;
    // What the batch wrote: its journal's rows, which a retry keeps from the
    // first run.
    qsizetype written = scheduleRows.size();
    try {
        // The journal comes before the work: an import cut off during resume() leaves an entry
        // that _restoreTask() can find and complete later.
        auto journal = service->_ensureJournal(batchId, fileName, scheduleRows, errors);
        co_await std::move(journal);
        auto resumed = service->resume(batchId);
        co_await std::move(resumed);
        auto read = service->journalEntry(batchId);
        // Read back for the number in the message; without an entry the count of ticked rows
        // stands.
        const std::optional<ImportJournalEntry> entry = co_await std::move(read);
        if (entry)
            written = entry->rows.size();
    } catch (...) {
        failure = std::current_exception();
    }
    // The batch id is kept after a failure. _refresh() then holds the ticks fixed, leaves undo
    // available, and a second press of apply continues.
    if (failure) {
        logHandledError(QStringLiteral("Excel import apply"), failure, QString());
        if (self)
            self->_failure(QStringLiteral("가져오기를 완료하지 못했어요. 다시 누르면 이어서 처리해요."),
                           [](ExcelImportPage &page) { page._apply(); });
    } else if (self) {
        // Has to precede _setBusy(false), whose _refresh() releases the ticks once the batch
        // counts as completed.
        self->m_runState.markCompleted();
        self->_message(QString::number(written) + QStringLiteral("건을 반영했어요."));
    }
    if (self)
        self->_setBusy(false);
}

void ExcelImportPage::_undo()
{
    if (m_busy || !m_runState.batchId())
        return;
    launchDetached(_undoTask(this), QStringLiteral("Excel import undo"));
}

// Takes back the current batch and reports three counts: schedules deleted, those kept because
// they were edited, and those already gone.
QCoro::Task<> ExcelImportPage::_undoTask(QPointer<ExcelImportPage> self)
{
    const std::optional<Account> account = self->_account();
    if (!account || !self->m_runState.batchId())
        co_return;
    const QString batchId = *self->m_runState.batchId();
    self->_setBusy(true);
    const std::unique_ptr<ImportService> service = account->service();
    std::exception_ptr failure;
    std::optional<ImportUndoOutcome> outcome;
    try {
        auto undone = service->undo(batchId);
        outcome = co_await std::move(undone);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        logHandledError(QStringLiteral("Excel import undo"), failure, QString());
        if (self)
            self->_failure(QStringLiteral("가져온 일정을 되돌리지 못했어요. 다시 시도해 주세요."),
                           [](ExcelImportPage &page) { page._undo(); });
    } else if (self) {
        // Reset after success only, so a failed undo can be pressed again. With the id gone the
        // undo button is disabled, while the preview rows stay.
        self->m_runState.reset();
        // `outcome` holds a value here, since this branch is reached only if the wait did not
        // throw.
        self->_message(QStringLiteral("되돌림: %1건 삭제 · %2건 편집되어 유지 · %3건 이미 삭제됨")
                           .arg(outcome->deleted.size())
                           .arg(outcome->skippedEdited.size())
                           .arg(outcome->alreadyDeleted.size()));
    }
    if (self)
        self->_setBusy(false);
}

// ---- Completing an import cut off earlier

void ExcelImportPage::_restoreUnfinishedImport(const std::shared_ptr<AppDatabase> &database)
{
    if (m_busy)
        return;
    launchDetached(_restoreTask(this, database), QStringLiteral("Excel import resume"));
}

// Completes an import that was cut off earlier, or offers to undo one whose journal cannot be
// read. It runs without a press of apply, when the page finds an account database it has not
// looked at.
QCoro::Task<> ExcelImportPage::_restoreTask(QPointer<ExcelImportPage> self, std::shared_ptr<AppDatabase> database)
{
    const std::optional<Account> account = self->_account();
    // The account may have changed since this was scheduled; the journal of one database must not
    // be resumed with the services of another.
    if (!account || account->database != database)
        co_return;
    const std::unique_ptr<ImportService> service = account->service();
    self->_setBusy(true);
    std::exception_ptr failure;
    try {
        // A journal that cannot be read back is set aside, so that it stops
        // neither this page nor the imports before it.
        auto unreadable = service->failUnreadableJournals();
        const QList<UnreadableImportJournal> failed = co_await std::move(unreadable);
        auto latest = service->latestUnfinishedJournal();
        const std::optional<ImportJournalEntry> entry = co_await std::move(latest);
        // Considered only when there is no readable import to complete, and just the first
        // unreadable journal is offered.
        if (!entry && !failed.isEmpty() && self && self->_currentDatabase() == database) {
            // Its schedules can still be taken back as one batch.
            const UnreadableImportJournal &journal = failed.constFirst();
            self->m_runState.restore(journal.id);
            // Marked completed because nothing can be resumed without the journal's rows. The id
            // alone keeps undo available, and with no rows the apply button stays disabled.
            self->m_runState.markCompleted();
            self->m_fileName = journal.fileName;
            self->m_errorRows.clear();
            self->m_model->setRows({});
            self->_message(kExcelImportUnreadableJournal);
        }
        if (entry && self) {
            // The journal's schedule rows are turned into preview lines with the help of the
            // students and classes as they are now.
            auto readStudents = account->repositories->students().all();
            const QList<LocalMirrorRow> students = co_await std::move(readStudents);
            auto readClasses = account->repositories->classes().all();
            const QList<LocalMirrorRow> classes = co_await std::move(readClasses);
            // Page and account are tested again after the two reads. If either has changed,
            // nothing is shown or resumed, and the journal is left as it is.
            if (self && self->_currentDatabase() == database) {
                QList<_PreviewRow> lines;
                for (const ImportScheduleRow &row : entry->rows)
                    lines.append(_PreviewRow::restored(row, students, classes));
                // Set before setRows(), so that the refresh it causes already shows these rows
                // with fixed ticks.
                self->m_runState.restore(entry->id);
                self->m_fileName = entry->fileName;
                self->m_errorRows = entry->errors;
                self->m_model->setRows(std::move(lines));
                // The preview is filled before this wait, so the user sees which rows are being
                // completed.
                auto resumed = service->resume(entry->id);
                co_await std::move(resumed);
                if (self)
                    self->_message(QString::number(entry->rows.size())
                                   + QStringLiteral("건 가져오기를 이어서 완료했어요."));
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        logHandledError(QStringLiteral("Excel import resume"), failure, QString());
        if (self) {
            // Captured weakly, so a message left on screen does not keep the database open. The
            // retry goes straight to _restoreUnfinishedImport(), because
            // _lookForUnfinishedImport() would skip a database it has already seen.
            std::weak_ptr<AppDatabase> weak = database;
            self->_failure(QStringLiteral("중단된 가져오기를 완료하지 못했어요. 다시 누르면 이어서 처리해요."),
                           [weak](ExcelImportPage &page) {
                               if (const std::shared_ptr<AppDatabase> found = weak.lock())
                                   page._restoreUnfinishedImport(found);
                           });
        }
    }
    // Reached after success, failure or no journal found; it shows the state set above and emits
    // `settled`.
    if (self)
        self->_setBusy(false);
}

} // namespace norvash
