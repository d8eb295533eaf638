/*
 * Shows and edits a grid of achievement levels, one row per student and one column per assessment
 * item, for one class, subject and semester. _load fetches a matrix, _install spreads it over
 * m_places, m_current and m_loaded, and _buildGrid makes the cells, which keep only an index and
 * read the rest through the matrix. Typed keys and the picker both enter levels through _set,
 * which tracks what differs from m_loaded; _save sends that difference and installs the answer.
 * After their waits, _load, _pick and _save check that the widget still exists before touching
 * members.
 */
#include "desktop/assessment/AchievementMatrix.h"

#include "api/ApiClient.h"
#include "api/ApiException.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "core/Text.h"
#include "desktop/recordslots/RecordSlotNeisPanel.h"
#include "desktop/recordslots/RecordSlotShared.h"
#include "shared/recordslots/RecordSlotLabels.h"
#include "ui/CircularSpinner.h"
#include "ui/DConfirm.h"
#include "ui/DModal.h"
#include "ui/DPressable.h"
#include "ui/DesktopPageFrame.h"
#include "ui/KitIcons.h"
#include "ui/KoreanWordText.h"
#include "ui/Tokens.h"
#include "ui/Typography.h"

#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace norvash {

namespace {

// Pixel geometry shared by the canvas size, the painted rules and the placing of children. The
// cell in row 1, column 2 lies in a strip at y = 44 + 1 * 52 = 96, starts at x = 72 + 120 + 2 *
// 130 + 2 = 454 and measures 126 by 48.
constexpr int achievementNumberWidth = 72;
constexpr int achievementNameWidth = 120;
constexpr int achievementCellWidth = 130;
constexpr int achievementCellHeight = 52;
constexpr int achievementHeaderHeight = 44;
// Taken off a cell's width and height, half on each side, so neighbouring cells stand 4 pixels
// apart.
constexpr int achievementCellGap = 4;
// A row without a class number sorts after every numbered one.
constexpr qint64 achievementUnnumbered = qint64(1) << 30;
// Orange at 10 %: the tint of a cell whose level is not saved yet.
constexpr QRgb achievementChangedTint = 0x1AFF9200;
// The error code that makes the failed view offer the way to the assessment plan instead of a
// retry. It is compared exactly, so it has to equal what the service sends.
const QString achievementPlanMissing = QStringLiteral("active_assessment_plan_missing");
// Tells the user what _keyEvent and the picker do: a click opens the picker, a digit enters a
// level and moves down, arrows move, and the delete keys clear. A change to those keys needs a
// change here.
const QString achievementHelp = QStringLiteral(
    "칸을 누르면 고르는 창이 떠요. 칸을 누른 뒤 숫자를 치면 바로 들어가고 아래 학생으로 넘어가요. 화살표로 옮기고, "
    "지우기 키로 비워요.");

// Rethrows the stored exception to learn its type, so the pointer must not be null; _failedView
// meets this because m_loadError is set before the failed state is shown. An ApiException without
// a code and every other exception give false.
bool achievementIsPlanMissing(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ApiException &failure) {
        return failure.code() == std::optional<QString>(achievementPlanMissing);
    } catch (...) {
        return false;
    }
}

// The rows in the grid's order: by class number, unnumbered last, equal
// numbers by name.
QList<const AchievementRowDto *> achievementSortedRows(const AchievementMatrixDto &matrix)
{
    // The list points into the caller's matrix and is valid only while its rows stay where they
    // are. Numbers 3, none, 1 come out as 1, 3, none.
    QList<const AchievementRowDto *> rows;
    rows.reserve(matrix.rows.size());
    for (const AchievementRowDto &row : matrix.rows)
        rows.append(&row);
    std::stable_sort(rows.begin(), rows.end(), [](const AchievementRowDto *a, const AchievementRowDto *b) {
        const qint64 left = a->number.value_or(achievementUnnumbered);
        const qint64 right = b->number.value_or(achievementUnnumbered);
        if (left != right)
            return left < right;
        // Names compare by character code, not by locale rules. Rows equal in number and name keep
        // the order in which they arrived, because the sort is stable.
        return a->name < b->name;
    });
    return rows;
}

QString achievementNumberText(const std::optional<qint64> &number)
{
    return number ? QString::number(*number) : QStringLiteral("—");
}

// The grid's surface: the header and the row rules are painted, the texts and
// cells are children placed at fixed spots.
class AchievementGridCanvas final : public QWidget {
public:
    // The size is fixed from the counts, since the scroll area does not resize its widget. With 30
    // rows and 5 columns it is 72 + 120 + 5 * 130 = 842 wide and 44 + 30 * 52 + 8 = 1612 high.
    AchievementGridCanvas(int rows, int columns)
        : m_rows(rows)
    {
        setObjectName(QStringLiteral("achievement-grid"));
        setFixedSize(achievementNumberWidth + achievementNameWidth + columns * achievementCellWidth,
                     achievementHeaderHeight + rows * achievementCellHeight + 8);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const QColor rule = QColor::fromRgba(tokens::divider);
        // One line at the top edge of each row, so the first one also separates the header from
        // the students. The strips above the canvas leave it visible because they paint no
        // background.
        for (int r = 0; r < m_rows; ++r)
            painter.fillRect(QRect(0, achievementHeaderHeight + r * achievementCellHeight, width(), 1), rule);
    }

private:
    int m_rows;
};

// A free coroutine that takes the QPointer by value, so the caller may hold it longer than the
// grid lives. A grid that is already gone answers false, which means do not leave.
QCoro::Task<bool> achievementConfirmDiscard(QPointer<AchievementMatrix> matrix)
{
    if (!matrix)
        co_return false;
    auto asking = matrix->confirmDiscard();
    const bool leave = co_await std::move(asking);
    co_return leave;
}

// A tooltip of text from the uploaded plan or the roster: Qt would render
// one that looks like markup (and load the images it names), so that one is
// handed over escaped.
QString achievementToolTip(const QString &text)
{
    return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal) : text;
}

} // namespace

// --- the cell -------------------------------------------------------------------------

AchievementCell::AchievementCell(AchievementMatrix &matrix, int index, QWidget *parent)
    : QWidget(parent)
    , m_matrix(&matrix)
    , m_index(index)
{
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

// A replaced cell lives on until its deferred deletion runs, while m_places already describes the
// new grid. Comparing the pointer stored at its index tells old from new, and an index out of
// range yields null. Everything that looks up m_places by m_index has to pass this check first.
bool AchievementCell::isCurrent() const
{
    return m_matrix->m_cells.value(m_index) == this;
}

QString AchievementCell::shownText() const
{
    if (!isCurrent())
        return QString();
    const AchievementMatrix::Place &place = m_matrix->m_places.at(m_index);
    return m_matrix->m_current.value(AchievementMatrix::_key(place.studentId, place.itemId))
        .value_or(QStringLiteral("—"));
}

// Tinted means the key is in m_changes, so typing the loaded level back removes the tint as well.
bool AchievementCell::isTinted() const
{
    if (!isCurrent())
        return false;
    const AchievementMatrix::Place &place = m_matrix->m_places.at(m_index);
    return m_matrix->m_changes.contains(AchievementMatrix::_key(place.studentId, place.itemId));
}

void AchievementCell::paintEvent(QPaintEvent *)
{
    if (!isCurrent())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The inset of one pixel leaves room for the focus ring: its pen is 2 wide and centred on the
    // box edge, so it reaches exactly to the widget's border and is not clipped.
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    if (isTinted()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgba(achievementChangedTint));
        painter.drawRoundedRect(box, 6, 6);
    }
    if (hasFocus()) {
        painter.setPen(QPen(QColor::fromRgba(tokens::primary), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(box, 6, 6);
    }
    // Drawn last, so the text lies over the tint and the ring. An empty cell shows a dash in the
    // hint colour.
    const AchievementMatrix::Place &place = m_matrix->m_places.at(m_index);
    const std::optional<QString> level = m_matrix->m_current.value(AchievementMatrix::_key(place.studentId, place.itemId));
    painter.setFont(m_matrix->m_cellFont);
    painter.setPen(QColor::fromRgba(level ? tokens::ink : tokens::hint));
    painter.drawText(rect(), Qt::AlignCenter, level.value_or(QStringLiteral("—")));
}

void AchievementCell::keyPressEvent(QKeyEvent *event)
{
    // Keys the matrix does not use are ignored rather than swallowed, so Qt passes them on to the
    // parent widgets.
    if (isCurrent() && m_matrix->_keyEvent(m_index, event))
        event->accept();
    else
        event->ignore();
}

void AchievementCell::mouseReleaseEvent(QMouseEvent *event)
{
    // The picker opens on release, and only if the pointer is still inside the cell, so a press
    // can be cancelled by dragging off it.
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint()) || !isCurrent()
        || !m_matrix->interactive())
        return;
    launchDetached(m_matrix->_pick(m_index), QStringLiteral("achievement picker"));
}

void AchievementCell::focusInEvent(QFocusEvent *event)
{
    QWidget::focusInEvent(event);
    update();
}

void AchievementCell::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    update();
}

// --- the grid -------------------------------------------------------------------------

AchievementMatrix::AchievementMatrix(ApiClient &api, QString classId, QString subjectId, int semester,
                                     std::function<void(bool dirty)> onDirtyChanged, std::function<void()> onOpenPlan,
                                     QWidget *parent)
    : QWidget(parent)
    , m_api(&api)
    , m_inputs{std::move(classId), std::move(subjectId), semester}
    , m_onDirtyChanged(std::move(onDirtyChanged))
    , m_onOpenPlan(std::move(onOpenPlan))
{
    setObjectName(QStringLiteral("achievement-matrix-view"));
    m_cellFont = appText(this).body().toFont();
    m_stack = new QStackedLayout(this);
    m_stack->setContentsMargins(0, 0, 0, 0);

    m_spinner = new QWidget;
    m_spinner->setObjectName(QStringLiteral("achievement-loading"));
    auto *spinnerColumn = new QVBoxLayout(m_spinner);
    spinnerColumn->addStretch(1);
    spinnerColumn->addWidget(new CircularSpinner(24, 2.5, QColor::fromRgba(tokens::muted)), 0, Qt::AlignCenter);
    spinnerColumn->addStretch(1);
    m_stack->addWidget(m_spinner);
    m_done = _doneView();
    m_stack->addWidget(m_done);

    // The route's back action asks first while changes are unsaved.
    QPointer<AchievementMatrix> self(this);
    // The first function answers whether the page may be left, and a grid that no longer exists
    // does not hold it back. The second starts the question to the user.
    new PagePopGuard(
        this, [self] { return !self || !self->hasChanges(); },
        [self] {
            if (self)
                self->_onPopRefused();
        });
    // Comes last because a QCoro task runs at once up to its first wait: _load calls _showState
    // inside this call and needs the stack and both views to exist.
    _startLoad();
}

AchievementMatrix::~AchievementMatrix() = default;

// Equal inputs return early, so a repeated call does not reload and wipe entered levels. With new
// inputs the old matrix stays in m_matrix, but interactive() is false until one for the new inputs
// is installed.
void AchievementMatrix::setInputs(QString classId, QString subjectId, int semester)
{
    Inputs next{std::move(classId), std::move(subjectId), semester};
    if (next == m_inputs)
        return;
    m_inputs = std::move(next);
    _startLoad();
}

// The NUL between the ids keeps pairs apart that would otherwise join to the same text, such as
// "ab" + "c" and "a" + "bc". changes() splits at the first NUL, so a student id must not contain
// one.
QString AchievementMatrix::_key(const QString &studentId, const QString &itemId)
{
    return studentId + QChar(u'\0') + itemId;
}

// Up to 18 characters stay whole; a longer code becomes its first 17 plus an ellipsis, again 18.
// The full code is in the header's tooltip.
QString AchievementMatrix::_shortCode(const QString &code)
{
    return code.size() > 18 ? code.left(17) + QStringLiteral("…") : code;
}

// Numbers the levels from 1, as _keyEvent reads digits: levels A, B, C give "1 A · 2 B · 3 C".
QString AchievementMatrix::legend(const QStringList &levels)
{
    QStringList parts;
    for (qsizetype i = 0; i < levels.size(); ++i)
        parts.append(QString::number(i + 1) + u' ' + levels[i]);
    return parts.join(QStringLiteral(" · "));
}

// Editing needs a loaded matrix that belongs to the inputs now chosen, and no save under way. The
// last condition keeps levels from being entered that the answer to the save would wipe out.
bool AchievementMatrix::interactive() const
{
    return !m_saving && m_matrix && m_matrixInputs == m_inputs;
}

// Lists changes in the order in which cells first differed from the loaded level. Changing a cell
// a second time keeps its position; reverting it and changing it again moves it to the end.
QList<AchievementChangeDto> AchievementMatrix::changes() const
{
    QList<AchievementChangeDto> list;
    list.reserve(m_changeOrder.size());
    for (const QString &key : m_changeOrder) {
        const qsizetype split = key.indexOf(QChar(u'\0'));
        list.append(AchievementChangeDto{key.left(split), key.mid(split + 1), m_changes.value(key)});
    }
    return list;
}

// Nothing is returned both for an empty cell and for a pair that is not in the grid.
std::optional<QString> AchievementMatrix::level(const QString &studentId, const QString &itemId) const
{
    return m_current.value(_key(studentId, itemId));
}

// An unknown pair gives index -1, for which QList::value returns null, so callers have to check
// the result.
AchievementCell *AchievementMatrix::cell(const QString &studentId, const QString &itemId) const
{
    return m_cells.value(m_placeIndex.value(_key(studentId, itemId), -1));
}

// True means the caller may go on, and without changes that is the answer at once, with no dialog.
// The changes are not dropped here; that is left to the caller.
QCoro::Task<bool> AchievementMatrix::confirmDiscard()
{
    if (!hasChanges())
        co_return true;
    auto asking = showDConfirm(this, QStringLiteral("버리고 나가기"), QStringLiteral("바뀐 성취수준을 버리고 나갈까요?"),
                               QStringLiteral("저장하지 않은 내용이 있어요"));
    const bool leave = co_await std::move(asking);
    co_return leave;
}

// --- loading and installing ---------------------------------------------------------------

void AchievementMatrix::_startLoad()
{
    launchDetached(_load(), QStringLiteral("achievement grid load"));
}

QCoro::Task<> AchievementMatrix::_load()
{
    QPointer<AchievementMatrix> self(this);
    // A newer load (other inputs, or a retry) makes this one's answer stale.
    const int generation = ++m_generation;
    // A copy, because setInputs can replace m_inputs while the request is running.
    const Inputs inputs = m_inputs;
    m_loadState = LoadState::running;
    m_loadError = nullptr;
    _showState();
    try {
        // Thrown inside the try, so a missing client ends in the failed view like a failed
        // request.
        if (!m_api)
            throw StateException(QStringLiteral("ApiClient is closed"));
        auto fetch = m_api->fetchAchievements(inputs.classId, inputs.semester, inputs.subjectId);
        AchievementMatrixDto matrix = co_await fetch;
        // The widget is tested first, since m_generation cannot be read once it is destroyed. If
        // load 1 waits for class A and setInputs starts load 2 for class B, the answer for A finds
        // 2 instead of 1 and is dropped.
        if (!self || m_generation != generation)
            co_return;
        _install(std::move(matrix));
        m_loadState = LoadState::done;
        _showState();
    } catch (...) {
        // A stale failure is dropped too, otherwise it would cover the state of the newer load
        // with an error.
        if (!self || m_generation != generation)
            co_return;
        m_loadState = LoadState::failed;
        m_loadError = std::current_exception();
        _showState();
    }
}

void AchievementMatrix::_install(AchievementMatrixDto matrix)
{
    // The focused place survives an install that keeps the number of cells.
    int focused = -1;
    for (AchievementCell *cell : std::as_const(m_cells))
        if (cell->hasFocus())
            focused = cell->index();
    const qsizetype before = m_cells.size();

    // Holds because both callers install only when the answer was requested for the current
    // m_inputs. From here on interactive() can be true again.
    m_matrixInputs = m_inputs;
    m_current.clear();
    m_loaded.clear();
    m_changes.clear();
    m_changeOrder.clear();
    const QList<const AchievementRowDto *> rows = achievementSortedRows(matrix);
    m_rowOrder.clear();
    m_rowOrder.reserve(rows.size());
    // Positions rather than pointers are kept, because the matrix is moved into m_matrix below and
    // the row pointers are meant for this function only.
    for (const AchievementRowDto *row : rows)
        m_rowOrder.append(int(row - matrix.rows.constData()));
    m_places.clear();
    m_places.reserve(rows.size() * matrix.columns.size());
    m_placeIndex.clear();
    // Places are laid out row by row in sorted order, so a place's index is row * columns +
    // column. _keyEvent and _buildGrid rely on this, and m_cells follows the same order.
    for (const AchievementRowDto *row : rows)
        for (const AssessmentItemDto &column : matrix.columns) {
            const QString itemId = column.id.value_or(QString());
            const QString key = _key(row->studentId, itemId);
            const std::optional<QString> level = row->cells.value(itemId);
            // Empty cells get an entry as well, so that contains() on m_current tells whether a
            // pair belongs to the grid at all.
            m_current.insert(key, level);
            m_loaded.insert(key, level);
            // If a pair occurs more than once, cell() finds its first place.
            if (!m_placeIndex.contains(key))
                m_placeIndex.insert(key, int(m_places.size()));
            m_places.append(Place{row->studentId, itemId});
        }
    m_rowCount = int(rows.size());
    m_columnCount = int(matrix.columns.size());
    m_matrix = std::move(matrix);
    _buildGrid();
    _refreshHeader();
    // Focus returns to the same position, not to the same student. This keeps the keyboard user in
    // place when the answer to a save rebuilds the grid.
    if (focused >= 0 && before == m_cells.size() && focused < m_cells.size())
        m_cells[focused]->setFocus(Qt::OtherFocusReason);
    // Changes were cleared above, so the listener is told that nothing is unsaved.
    if (m_onDirtyChanged)
        m_onDirtyChanged(false);
}

// --- entering levels ---------------------------------------------------------------------

void AchievementMatrix::_set(const QString &studentId, const QString &itemId, std::optional<QString> level)
{
    const QString key = _key(studentId, itemId);
    // Pairs outside the grid are refused, so a late choice cannot create an entry that no cell
    // shows.
    if (!m_current.contains(key))
        return;
    m_current.insert(key, level);
    if (m_loaded.value(key) == level) {
        if (m_changes.remove(key) > 0)
            m_changeOrder.removeOne(key);
    } else {
        if (!m_changes.contains(key))
            m_changeOrder.append(key);
        m_changes.insert(key, std::move(level));
    }
    if (AchievementCell *changed = cell(studentId, itemId))
        changed->update();
    _refreshHeader();
    if (m_onDirtyChanged)
        m_onDirtyChanged(hasChanges());
}

// Returns whether the key was used. Arrows count as used even at the border, where the focus stays
// put, so they do not go on to scroll the area.
bool AchievementMatrix::_keyEvent(int index, QKeyEvent *event)
{
    if (!interactive() || index < 0 || index >= m_places.size() || m_columnCount == 0)
        return false;
    // With 5 columns, index 7 is row 1, column 2; Down leads to 2 * 5 + 2 = 12.
    const int r = index / m_columnCount;
    const int c = index % m_columnCount;
    const auto move = [this](int row, int column) {
        if (row >= 0 && row < m_rowCount && column >= 0 && column < m_columnCount)
            _focusCell(row * m_columnCount + column);
        return true;
    };
    const Place place = m_places[index];
    switch (event->key()) {
    case Qt::Key_Left:
        return move(r, c - 1);
    case Qt::Key_Right:
        return move(r, c + 1);
    case Qt::Key_Up:
        return move(r - 1, c);
    case Qt::Key_Down:
        return move(r + 1, c);
    case Qt::Key_Delete:
    case Qt::Key_Backspace:
        _set(place.studentId, place.itemId, std::nullopt);
        return true;
    default:
        break;
    }
    // Letters and digits are read from the typed text. Keys that give no text or only white space,
    // such as Space and Enter, are left to the parents.
    const QString character = event->text();
    if (text::trim(character).isEmpty())
        return false;
    const QStringList &levels = m_matrix->levels;
    std::optional<QString> chosen;
    // Level names go before positions. With levels "3", "2", "1", typing 1 picks the last level by
    // its name; with A, B, C it matches no name and picks A as the first.
    for (const QString &candidate : levels)
        if (candidate == character || candidate.compare(character, Qt::CaseInsensitive) == 0) {
            chosen = candidate;
            break;
        }
    if (!chosen) {
        bool isNumber = false;
        const int n = character.toInt(&isNumber);
        if (isNumber && n >= 1 && n <= levels.size())
            chosen = levels[n - 1];
    }
    if (!chosen)
        return false;
    _set(place.studentId, place.itemId, chosen);
    // Moves to the next student in the same column, so a column can be typed straight down. In the
    // last row the focus stays.
    if (r + 1 < m_rowCount)
        _focusCell((r + 1) * m_columnCount + c);
    return true;
}

void AchievementMatrix::_focusCell(int index)
{
    AchievementCell *target = m_cells.value(index);
    if (!target)
        return;
    target->setFocus(Qt::OtherFocusReason);
    // Setting focus from code does not promise a visible cell, so the area is scrolled as well,
    // with a margin of 8 pixels.
    if (m_scroll)
        m_scroll->ensureWidgetVisible(target, 8, 8);
}

QCoro::Task<> AchievementMatrix::_pick(int index)
{
    // The index is only trusted before the wait; after it the grid may have been rebuilt, so the
    // place is copied and later looked up by its ids.
    if (!interactive() || index < 0 || index >= m_places.size())
        co_return;
    QPointer<AchievementMatrix> self(this);
    const Place place = m_places[index];
    const QString key = _key(place.studentId, place.itemId);
    _focusCell(index);

    const QStringList levels = m_matrix->levels;
    const std::optional<QString> current = m_current.value(key);
    QString subtitle;
    // Builds a line such as "3번 name · code" from the student's row and the item's shortened code.
    for (const AchievementRowDto &row : m_matrix->rows)
        if (row.studentId == place.studentId)
            subtitle = achievementNumberText(row.number) + QStringLiteral("번 ") + row.name;
    for (const AssessmentItemDto &column : m_matrix->columns)
        if (column.id.value_or(QString()) == place.itemId)
            subtitle += QStringLiteral(" · ") + _shortCode(column.standardCode);

    DModalOptions options;
    options.size = DModalSize::medium;
    options.showClose = false;
    options.subtitle = subtitle;
    auto shown = showDModal<QString>(
        this, QStringLiteral("성취수준 고르기"),
        [this, levels, current](ModalOverlay &dialog) {
            QPointer<ModalOverlay> overlay(&dialog);
            auto *body = new QWidget;
            body->setObjectName(QStringLiteral("achievement-picker"));
            auto *column = new QVBoxLayout(body);
            column->setContentsMargins(0, 0, 0, 0);
            column->setSpacing(6);
            // The click handlers outlive this builder, so they get copies of the overlay pointer
            // and the value; column is captured by reference because it is used only while the
            // buttons are made.
            const auto option = [&column, overlay](const QString &label, const QString &name, const QString &value,
                                                   bool marked, bool faint) {
                auto *button = new QPushButton(label);
                button->setObjectName(name);
                button->setProperty("dKind", QStringLiteral("outlined"));
                button->setCursor(Qt::PointingHandCursor);
                button->setMinimumHeight(44);
                if (marked) {
                    // The theme's button rule sets the weight, so the bold of the
                    // current level goes into the button's own rule, which wins.
                    button->setIcon(kitIcon(KitIcon::check, 18, QColor::fromRgba(tokens::primary)));
                    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; font-weight: 700; }")
                                              .arg(QColor::fromRgba(tokens::lightApricot).name()));
                } else if (faint) {
                    button->setStyleSheet(QStringLiteral("QPushButton { color: %1; }")
                                              .arg(QColor::fromRgba(tokens::muted).name(QColor::HexArgb)));
                }
                button->setProperty("achievementMarked", marked);
                QObject::connect(button, &QPushButton::clicked, button, [overlay, value] {
                    if (overlay)
                        overlay->pop(std::any(value));
                });
                column->addWidget(button);
            };
            // A cell without a level marks none of the buttons, since an empty optional equals no
            // level.
            for (const QString &level : levels)
                option(level, QStringLiteral("achievement-level-") + level, level, current == level, false);
            // Clearing is passed as an empty string, which keeps it apart from closing the dialog
            // without a choice, where no value comes back.
            option(QStringLiteral("비우기"), QStringLiteral("achievement-level-clear"), QString(), false, true);
            DModalParts parts;
            parts.body = body;
            parts.actions = {dAssistiveButton(this, QStringLiteral("취소"))};
            return parts;
        },
        options);
    const std::optional<QString> chosen = co_await std::move(shown);
    if (!self)
        co_return;
    // A choice counts only for the matrix it was made in.
    if (chosen && interactive() && m_current.contains(key))
        _set(place.studentId, place.itemId, chosen->isEmpty() ? std::nullopt : std::optional<QString>(*chosen));
    // Looked up again by ids, because the cell that opened the picker may have been replaced
    // meanwhile.
    if (AchievementCell *back = cell(place.studentId, place.itemId))
        back->setFocus(Qt::OtherFocusReason);
}

// --- saving ------------------------------------------------------------------------------

QCoro::Task<> AchievementMatrix::_save()
{
    if (!interactive() || !hasChanges())
        co_return;
    QPointer<AchievementMatrix> self(this);
    // Under the inputs the changes were made for, whatever is chosen by the
    // time the answer comes.
    const Inputs inputs = m_matrixInputs;
    const QList<AchievementChangeDto> sent = changes();
    // Set before the wait: interactive() turns false, which blocks typing, picking and a second
    // save until the flag is cleared below.
    m_saving = true;
    m_error.reset();
    _refreshHeader();
    try {
        if (!m_api)
            throw StateException(QStringLiteral("ApiClient is closed"));
        auto put = m_api->putAchievements(inputs.classId, sent, inputs.semester, inputs.subjectId);
        AchievementMatrixDto saved = co_await put;
        if (!self)
            co_return;
        // If other inputs were chosen during the save, its answer belongs to a grid no longer
        // wanted and is not installed.
        if (m_inputs == inputs) {
            // Makes a load still running stale. Switching from A to B and back to A during a save
            // starts a new load of A, whose answer could otherwise replace the saved matrix; the
            // state is set to done because that load will no longer do it.
            ++m_generation;
            _install(std::move(saved));
            m_loadState = LoadState::done;
            _showState();
        }
    } catch (...) {
        if (!self)
            co_return;
        if (m_inputs == inputs)
            m_error = recordSlotErrorMessage(std::current_exception());
    }
    // Reached with current and with changed inputs, after success and after failure, as long as
    // the widget exists. The header is refreshed again because _install did so while the flag was
    // still set.
    m_saving = false;
    _refreshHeader();
}

void AchievementMatrix::_onPopRefused()
{
    QPointer<AchievementMatrix> self(this);
    launchDetached(
        [](QPointer<AchievementMatrix> matrix) -> QCoro::Task<> {
            auto asking = matrix->confirmDiscard();
            const bool leave = co_await std::move(asking);
            if (!leave || !matrix)
                co_return;
            // The changes have to be gone before going back is requested, or the guard would
            // refuse again and ask a second time. m_current returns to the loaded levels so that
            // the cells match.
            matrix->m_changes.clear();
            matrix->m_changeOrder.clear();
            matrix->m_current = matrix->m_loaded;
            for (AchievementCell *cell : std::as_const(matrix->m_cells))
                cell->update();
            matrix->_refreshHeader();
            if (matrix->m_onDirtyChanged)
                matrix->m_onDirtyChanged(false);
            // Going back waits for the next turn of the event loop, so that this coroutine has
            // ended before the page may be destroyed. With the matrix as context, the call is
            // dropped if the widget dies first.
            QTimer::singleShot(0, matrix, [matrix] {
                if (DesktopPageFrame *frame = DesktopPageFrame::of(matrix))
                    frame->requestBack();
            });
        }(self),
        QStringLiteral("achievement grid leave"));
}

// --- views -------------------------------------------------------------------------------

void AchievementMatrix::_showState()
{
    // The failed view is rebuilt for each failure, since its text and button depend on
    // m_loadError. Its deletion is deferred because the retry click leads here while the clicked
    // button, a child of this view, is still handling the signal.
    if (m_failed) {
        m_stack->removeWidget(m_failed);
        m_failed->deleteLater();
        m_failed = nullptr;
    }
    switch (m_loadState) {
    case LoadState::running:
        m_stack->setCurrentWidget(m_spinner);
        break;
    case LoadState::failed:
        m_failed = _failedView();
        m_stack->addWidget(m_failed);
        m_stack->setCurrentWidget(m_failed);
        break;
    case LoadState::done:
        m_stack->setCurrentWidget(m_done);
        break;
    }
}

QWidget *AchievementMatrix::_failedView()
{
    auto *box = new QWidget;
    box->setObjectName(QStringLiteral("achievement-failed"));
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(20, 32, 20, 20);
    column->setSpacing(12);
    auto *message = koreanWordText(recordSlotErrorMessage(m_loadError), TextRole::body);
    message->setObjectName(QStringLiteral("achievement-error-text"));
    message->setAlignment(Qt::AlignHCenter);
    column->addWidget(message);
    QPointer<AchievementMatrix> self(this);
    // Without an assessment plan the view leads to the plan; for other errors it offers to load
    // again. Without an m_onOpenPlan callback the click does nothing.
    if (achievementIsPlanMissing(m_loadError)) {
        QPushButton *open = recordSlotButton(QStringLiteral("평가 계획으로 가기"), QStringLiteral("achievement-open-plan"),
                                             QStringLiteral("filled"));
        connect(open, &QPushButton::clicked, box, [self] {
            if (self && self->m_onOpenPlan)
                self->m_onOpenPlan();
        });
        column->addWidget(new DPressable(open, 0.97), 0, Qt::AlignHCenter);
    } else {
        QPushButton *retry = recordSlotButton(QStringLiteral("다시 불러오기"), QStringLiteral("achievement-retry"),
                                              QStringLiteral("outlined"));
        connect(retry, &QPushButton::clicked, box, [self] {
            if (self)
                self->_startLoad();
        });
        column->addWidget(new DPressable(retry, 0.97), 0, Qt::AlignHCenter);
    }
    column->addStretch(1);
    return box;
}

// Built once in the constructor, before a matrix exists, so the legend starts empty and the save
// button disabled. Later installs replace only the grid inside m_scroll.
QWidget *AchievementMatrix::_doneView()
{
    auto *box = new QWidget;
    box->setObjectName(QStringLiteral("achievement-matrix"));
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 8, 0, 0);
    column->setSpacing(10);

    auto *header = new QHBoxLayout;
    header->setSpacing(12);
    auto *title = koreanWordText(QStringLiteral("성취수준"), TextRole::sectionTitle, 700);
    title->setObjectName(QStringLiteral("achievement-title"));
    header->addWidget(title, 0, Qt::AlignVCenter);
    m_legend = koreanWordText(QString(), TextRole::body, std::nullopt, tokens::muted);
    m_legend->setObjectName(QStringLiteral("achievement-legend"));
    header->addWidget(m_legend, 0, Qt::AlignVCenter);
    header->addStretch(1);
    m_saveButton = recordSlotButton(QStringLiteral("저장"), QStringLiteral("achievement-save"), QStringLiteral("filled"));
    m_saveButton->setEnabled(false);
    QPointer<AchievementMatrix> self(this);
    connect(m_saveButton, &QPushButton::clicked, box, [self] {
        if (self && self->interactive() && self->hasChanges())
            launchDetached(self->_save(), QStringLiteral("achievement grid save"));
    });
    header->addWidget(new DPressable(m_saveButton, 0.97), 0, Qt::AlignVCenter);
    column->addLayout(header);

    auto *help = koreanWordText(achievementHelp, TextRole::bodyMuted, std::nullopt, tokens::muted);
    help->setObjectName(QStringLiteral("achievement-help"));
    column->addWidget(help);
    m_errorLine = koreanWordText(QString(), TextRole::body, std::nullopt, tokens::error);
    m_errorLine->setObjectName(QStringLiteral("achievement-error"));
    m_errorLine->hide();
    column->addWidget(m_errorLine);

    m_scroll = new QScrollArea;
    m_scroll->setObjectName(QStringLiteral("achievement-horizontal-scroll"));
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The grid keeps its fixed size and the bars appear when it does not fit; a resizable widget
    // would be fitted to the viewport instead.
    m_scroll->setWidgetResizable(false);
    m_scroll->setAutoFillBackground(false);
    m_scroll->viewport()->setAutoFillBackground(false);
    column->addWidget(m_scroll, 1);
    return box;
}

// Derives legend, save button and error line from m_matrix, m_saving, m_error and the changes, so
// callers update those members first and then call this.
void AchievementMatrix::_refreshHeader()
{
    if (!m_saveButton)
        return;
    m_legend->setText(m_matrix ? legend(m_matrix->levels) : QString());
    m_saveButton->setText(m_saving ? QStringLiteral("저장 중") : QStringLiteral("저장"));
    m_saveButton->setEnabled(hasChanges() && interactive());
    m_errorLine->setText(m_error.value_or(QString()));
    m_errorLine->setVisible(m_error.has_value());
}

void AchievementMatrix::_buildGrid()
{
    // Every cell goes with the old grid: nothing keeps a pointer into it.
    m_cells.clear();
    if (m_grid) {
        // takeWidget hands the ownership back, so the old grid has to be deleted here. Deletion is
        // deferred because a cell of it may still be handling an event.
        QWidget *old = m_scroll->takeWidget();
        old->hide();
        old->deleteLater();
    }
    const AchievementMatrixDto &matrix = *m_matrix;
    auto *grid = new AchievementGridCanvas(m_rowCount, m_columnCount);
    const QFont bodyFont = appText(this).body().toFont();
    QFont boldFont = bodyFont;
    boldFont.setBold(true);
    QFont headFont = appText(this).controlLabel().toFont();
    headFont.setWeight(QFont::DemiBold);
    const QPalette::ColorRole textRole = QPalette::WindowText;

    const auto label = [textRole](QWidget *parent, const QString &text, const QRect &box, const QFont &font,
                                  QRgb color, Qt::Alignment align, const QString &name) {
        auto *shown = new QLabel(text, parent);
        shown->setObjectName(name);
        // Roster names and plan codes are shown as written, even where they look like markup.
        shown->setTextFormat(Qt::PlainText);
        shown->setFont(font);
        QPalette palette = shown->palette();
        palette.setColor(textRole, QColor::fromRgba(color));
        shown->setPalette(palette);
        shown->setAlignment(align);
        shown->setGeometry(box);
        return shown;
    };
    const int headY = 0;
    label(grid, QStringLiteral("번호"), QRect(0, headY, achievementNumberWidth, achievementHeaderHeight), headFont,
          tokens::muted, Qt::AlignCenter, QStringLiteral("achievement-head-number"));
    label(grid, QStringLiteral("이름"),
          QRect(achievementNumberWidth, headY, achievementNameWidth, achievementHeaderHeight), headFont, tokens::muted,
          Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("achievement-head-name"));
    const int cellsLeft = achievementNumberWidth + achievementNameWidth;
    for (int c = 0; c < m_columnCount; ++c) {
        const AssessmentItemDto &item = matrix.columns[c];
        QLabel *head = label(grid, _shortCode(item.standardCode),
                             QRect(cellsLeft + c * achievementCellWidth, headY, achievementCellWidth,
                                   achievementHeaderHeight),
                             boldFont, tokens::ink, Qt::AlignCenter,
                             QStringLiteral("achievement-head-") + item.id.value_or(QString()));
        head->setWordWrap(false);
        head->setToolTip(achievementToolTip(item.standardCode + u'\n' + item.standardText + u'\n' + item.element));
    }

    const QFontMetrics metrics(bodyFont);
    m_cells.reserve(m_places.size());
    for (int r = 0; r < m_rowCount; ++r) {
        // m_rowOrder maps the shown row to its position in the matrix as received. m_places was
        // filled in the same sorted order, so the labels and the cells of a strip belong to the
        // same student.
        const AchievementRowDto *row = &matrix.rows[m_rowOrder[r]];
        // Each student's row is a strip of its own: a cell's repaint then
        // weighs it against the widgets of its row and the other rows, not
        // against every cell of the grid (a forty-student grid has 2,400).
        auto *strip = new QWidget(grid);
        strip->setObjectName(QStringLiteral("achievement-row-") + row->studentId);
        strip->setGeometry(0, achievementHeaderHeight + r * achievementCellHeight, grid->width(),
                           achievementCellHeight);
        label(strip, achievementNumberText(row->number), QRect(0, 0, achievementNumberWidth, achievementCellHeight),
              bodyFont, tokens::strongSecondary, Qt::AlignCenter, QStringLiteral("achievement-number-") + row->studentId);
        // Names are cut to 120 - 8 = 112 pixels, which leaves a gap before the first cell; the
        // tooltip carries the full name.
        QLabel *name = label(strip, metrics.elidedText(row->name, Qt::ElideRight, achievementNameWidth - 8),
                             QRect(achievementNumberWidth, 0, achievementNameWidth, achievementCellHeight), bodyFont,
                             tokens::ink, Qt::AlignVCenter | Qt::AlignLeft,
                             QStringLiteral("achievement-name-") + row->studentId);
        name->setToolTip(achievementToolTip(row->name));
        for (int c = 0; c < m_columnCount; ++c) {
            const int index = r * m_columnCount + c;
            auto *box = new AchievementCell(*this, index, strip);
            box->setObjectName(QStringLiteral("achievement-cell-") + m_places[index].studentId + u'-'
                               + m_places[index].itemId);
            box->setGeometry(cellsLeft + c * achievementCellWidth + achievementCellGap / 2, achievementCellGap / 2,
                             achievementCellWidth - achievementCellGap, achievementCellHeight - achievementCellGap);
            // Cells are appended in index order, so m_cells[index] is the cell built with that
            // index, which isCurrent() depends on.
            m_cells.append(box);
        }
    }
    m_grid = grid;
    m_scroll->setWidget(grid);
    // The scroll area makes its widget fill itself; the grid shows the page
    // behind it, as the rest of the panel does.
    grid->setAutoFillBackground(false);
    // Qt requires an explicit show for a widget that is set into a scroll area already visible, as
    // happens on a rebuild after a save.
    grid->show();
}

// Hands out the grid together with a function that asks before discarding. The grid is made
// without a parent, so the receiver has to place it; the function holds only a QPointer and
// answers false once the grid is gone. Without a client the result is default-constructed.
NeisAchievementGrid achievementGridView(NeisAchievementGridArgs args)
{
    if (!args.client)
        return {};
    auto *matrix = new AchievementMatrix(*args.client, std::move(args.classId), std::move(args.subjectId),
                                         args.semester, std::move(args.onDirtyChanged), std::move(args.onOpenPlan));
    QPointer<AchievementMatrix> handle(matrix);
    return NeisAchievementGrid{matrix, [handle]() { return achievementConfirmDiscard(handle); }};
}

} // namespace norvash
