/*
 * Shows one school day's attendance as a sheet of students, where a click on a chip changes the
 * status and a text field takes a memo. The store holds the marks: its change signal leads to a
 * refresh, which copies the current values into a list model that the delegate paints. Memo text
 * being typed lives in a per-day, per-student table on the page, so it outlasts the line edits
 * that open and close as rows scroll. Status choices and memo saves run through one shared action,
 * and while it is busy new ones are turned away. Memos still unsaved when the page is destroyed
 * are written by a detached task that depends only on the store.
 */
#include "desktop/attendance/AttendancePage.h"

#include "api/MutationErrors.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "core/Text.h"
#include "desktop/attendance/AttendanceRules.h"
#include "desktop/shell/DesktopShell.h"
#include "domain/SchoolYear.h"
#include "ui/DModal.h"
#include "ui/DPickers.h"
#include "ui/DesktopPageFrame.h"
#include "ui/DesktopWidgets.h"
#include "ui/KitIcons.h"
#include "ui/KitText.h"
#include "ui/Tokens.h"
#include "ui/Typography.h"

#include <QAbstractListModel>
#include <QAbstractButton>
#include <QAction>
#include <QDateTime>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace norvash {

namespace {

// The side padding is part of the shared column grid, so changing it moves the header labels, the
// names, the chips and the memo fields together.
constexpr int rowPaddingH = tokens::listTilePaddingH;
// Besides being the lowest row height, this is the height of a chip's press area and of a status
// menu item, and the memo field's height is derived from it (48 - 8 = 40).
constexpr int minRowHeight = 48;
// Under this body height the card keeps a fixed height and the body scrolls.
constexpr int fillMinimumHeight = 360;
// Must be applied as both minimum and maximum, or the layout would squeeze or stretch the card
// instead of letting the body scroll.
constexpr int fixedCardHeight = 320;

// Store calls here take a day as the date-time of its first moment, so reads and writes both go
// through this function and name the same day. startOfDay also gives a valid time in zones where a
// clock change skips midnight.
QDateTime dayStart(const QDate &day)
{
    return day.startOfDay();
}

// These names end up in widget object names such as "attendance-status-early-leave", so a renamed
// value breaks lookups by object name. The switch has no default, which lets the compiler point
// out a status that was added without a name; the empty string is reached only by a value outside
// the listed ones.
QString statusWireName(AttendanceStatus status)
{
    switch (status) {
    case AttendanceStatus::present:
        return QStringLiteral("present");
    case AttendanceStatus::late:
        return QStringLiteral("late");
    case AttendanceStatus::earlyLeave:
        return QStringLiteral("early-leave");
    case AttendanceStatus::absent:
        return QStringLiteral("absent");
    case AttendanceStatus::etc:
        return QStringLiteral("etc");
    }
    return {};
}

// A header action: an outlined kit button with the given object name.
QWidget *headerButton(QWidget *context, const QString &name, const QString &label, std::function<void()> onPressed)
{
    QWidget *button = dAssistiveButton(context, label, true, std::move(onPressed));
    button->setObjectName(name);
    // findChild looks at descendants, not at the widget itself, so the inner push button gets a
    // name of its own when there is one. For "attendance-today" it becomes
    // "attendance-today-button".
    if (auto *inner = button->findChild<QPushButton *>())
        inner->setObjectName(name + QStringLiteral("-button"));
    return button;
}

// The card gets the height left by the banner and the foot note, or a fixed
// 320 with the whole body scrolling when the body is lower than 360.
class FillOrFixed final : public QScrollArea {
public:
    // `card` must sit somewhere inside `content`, because the scroll area takes ownership of
    // `content` only and keeps a plain pointer to the card whose height it steers.
    FillOrFixed(QWidget *content, QWidget *card)
        : m_card(card)
    {
        setObjectName(QStringLiteral("attendance-body"));
        setFrameShape(QFrame::NoFrame);
        setWidgetResizable(true);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        viewport()->setAutoFillBackground(false);
        content->setAutoFillBackground(false);
        setWidget(content);
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        // The limits are set before the base class handles the resize, so the content is laid out
        // with the new card height. A body 359 high pins the card to 320; at 360 the pin is lifted
        // again. Both limits have to be reset, since setFixedHeight sets the minimum as well as
        // the maximum.
        if (height() < fillMinimumHeight) {
            m_card->setFixedHeight(fixedCardHeight);
        } else {
            m_card->setMinimumHeight(0);
            m_card->setMaximumHeight(QWIDGETSIZE_MAX);
        }
        QScrollArea::resizeEvent(event);
    }

private:
    QWidget *m_card;
};

// The tinted header row of the card: 학생, 상태, 메모 on the page's grid.
class AttendanceHeaderRow final : public QWidget {
public:
    explicit AttendanceHeaderRow(QWidget *parent = nullptr)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("attendance-head"));
        const TextStyle style = appText(this).style(TextRole::caption).withWeight(600).withColor(tokens::muted);
        const QString names[] = {QStringLiteral("학생"), QStringLiteral("상태"), QStringLiteral("메모")};
        for (int i = 0; i < 3; ++i) {
            m_labels[i] = kitPlainLabel(names[i], style, this);
            m_labels[i]->setObjectName(QStringLiteral("attendance-head-%1").arg(i));
        }
        setFixedHeight(40);
    }

protected:
    void resizeEvent(QResizeEvent *) override
    {
        // The columns come from the same grid function the row delegate uses, so the labels stay
        // above their columns at any width. That holds as long as the header and the list's
        // viewport are equally wide.
        const auto grid = AttendancePage::_grid(width());
        for (int i = 0; i < 3; ++i)
            m_labels[i]->setGeometry(grid[i].first, 0, grid[i].second, height());
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), QColor::fromRgba(tokens::faintFill));
        painter.fillRect(QRect(0, height() - 1, width(), 1), QColor::fromRgba(tokens::subtleFill));
    }

private:
    QLabel *m_labels[3] = {};
};

// One status of the status menu: the current one in its colours, bold,
// with a check mark.
class StatusMenuItem final : public QAbstractButton {
public:
    // The label and colours come from the status style table, while the object name uses the wire
    // name and does not depend on the displayed text.
    StatusMenuItem(AttendanceStatus status, bool current, QWidget *parent)
        : QAbstractButton(parent)
        , m_status(status)
        , m_current(current)
    {
        setObjectName(QStringLiteral("attendance-status-") + statusWireName(status));
        setText(attendanceStatusStyle(status).label);
        setCursor(Qt::PointingHandCursor);
        setMinimumSize(120, minRowHeight);
    }
    QSize sizeHint() const override { return {140, minRowHeight}; }
    bool isCurrent() const { return m_current; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const AttendanceStatusStyle look = attendanceStatusStyle(m_status);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect()).adjusted(4, 2, -4, -2);
        // The current status keeps its own colour under the pointer, because the hover fill is
        // only the second choice. Disabled items show no hover fill, and their text colour is
        // replaced last, so it also overrides the current item's colour.
        if (m_current) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor::fromRgba(look.fill));
            painter.drawRoundedRect(box, tokens::chipRadius, tokens::chipRadius);
        } else if (underMouse() && isEnabled()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor::fromRgba(tokens::faintFill));
            painter.drawRoundedRect(box, tokens::chipRadius, tokens::chipRadius);
        }
        TextStyle style = appText(this).style(TextRole::body);
        style = m_current ? style.withWeight(700).withColor(look.text) : style.withColor(tokens::ink);
        if (!isEnabled())
            style = style.withColor(tokens::disabled);
        painter.setFont(style.toFont());
        painter.setPen(QColor::fromRgba(style.color));
        painter.drawText(box.adjusted(12, 0, -12, 0), Qt::AlignLeft | Qt::AlignVCenter, look.label);
        if (m_current)
            painter.drawText(box.adjusted(12, 0, -12, 0), Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("✓"));
    }
    void enterEvent(QEnterEvent *event) override
    {
        QAbstractButton::enterEvent(event);
        // The hover fill depends on underMouse(), so entering and leaving both ask for a repaint.
        update();
    }
    void leaveEvent(QEvent *event) override
    {
        QAbstractButton::leaveEvent(event);
        update();
    }

private:
    AttendanceStatus m_status;
    bool m_current;
};

// A snapshot of one student's line, copied from the store at each refresh. Comparing a new
// snapshot with the old one is how the model decides between a reset and a change of single rows.
struct AttendanceRow {
    QString id;
    int number = 0;
    QString name;
    AttendanceStatus status = AttendanceStatus::present;
    QString memo;
};

} // namespace

// The status menu: a white popup panel with the five statuses.
class AttendanceStatusMenu final : public QWidget {
public:
    AttendanceStatusMenu(AttendanceStatus current, bool enabled, std::function<void(AttendanceStatus)> choose,
                         QWidget *parent)
        : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint)
    {
        setObjectName(QStringLiteral("attendance-status-menu"));
        // Closing destroys the menu, so the page has to check its guarded pointer before touching
        // it again. The deletion is deferred to the event loop, which lets a menu item close the
        // menu from within its own click handler.
        setAttribute(Qt::WA_DeleteOnClose);
        // The press that closes the menu on its chip must not reopen it.
        setAttribute(Qt::WA_NoMouseReplay);
        setAttribute(Qt::WA_TranslucentBackground);
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(6, 6, 6, 6);
        layout->setSpacing(0);
        for (AttendanceStatus status : attendanceStatuses) {
            auto *item = new StatusMenuItem(status, status == current, this);
            item->setEnabled(enabled);
            // Each item holds its own copy of the callback and its status, so nothing refers to
            // the constructor's arguments after it returns. The menu does not close itself on a
            // choice; the callback has to do that.
            QObject::connect(item, &QAbstractButton::clicked, this, [choose, status] { choose(status); });
            layout->addWidget(item);
        }
    }
    // Lets the page lock a menu that is already open when an action starts, and unlock it when the
    // action ends.
    void setItemsEnabled(bool enabled)
    {
        for (auto *item : findChildren<QAbstractButton *>())
            item->setEnabled(enabled);
    }
    // Called with the global position of a press outside the menu, which closes it.
    std::function<void(QPoint)> onPressedOutside;

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        // A popup also receives presses outside its own rectangle. The callback runs before the
        // base class handles the press and closes the popup, so the page knows where the press
        // landed by the time the matching release arrives.
        if (!rect().contains(event->position().toPoint()) && onPressedOutside)
            onPressedOutside(event->globalPosition().toPoint());
        QWidget::mousePressEvent(event);
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor::fromRgba(tokens::border), 1));
        painter.setBrush(Qt::white);
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), tokens::menuRadius, tokens::menuRadius);
    }
};

// A flat, read-only list for the view. Edits never pass through the model: the page writes them to
// the store, and a later refresh brings them back through setRows.
class AttendanceRowsModel final : public QAbstractListModel {
public:
    enum Role { NumberRole = Qt::UserRole + 1, StatusRole, MemoRole, IdRole };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(m_rows.size()); }

    QVariant data(const QModelIndex &index, int role) const override
    {
        // Rejects invalid, foreign and out-of-range indexes, which makes the unchecked m_rows.at()
        // below valid.
        if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
            return {};
        const AttendanceRow &row = m_rows.at(index.row());
        switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return QStringLiteral("%1. %2").arg(row.number).arg(row.name);
        case NumberRole:
            return row.number;
        case StatusRole:
            return int(row.status);
        case MemoRole:
            return row.memo;
        case IdRole:
            return row.id;
        default:
            return {};
        }
    }

    Qt::ItemFlags flags(const QModelIndex &index) const override
    {
        // Rows are neither selectable nor editable for the view. The memo fields still appear
        // because the page opens them explicitly as persistent editors.
        return index.isValid() ? Qt::ItemIsEnabled : Qt::NoItemFlags;
    }

    const AttendanceRow &row(int index) const { return m_rows.at(index); }

    // The same students keep their rows (and memo fields); any other change
    // of the list resets the model.
    void setRows(QList<AttendanceRow> rows, bool sameDay)
    {
        // Order counts as well as content: the rows are compared position by position on id,
        // number and name. A different day forces a reset even for the same class, because an open
        // memo field is tied to the day it was made for and must be rebuilt.
        bool sameStudents = sameDay && rows.size() == m_rows.size();
        for (qsizetype i = 0; sameStudents && i < rows.size(); ++i)
            sameStudents = rows[i].id == m_rows[i].id && rows[i].number == m_rows[i].number
                           && rows[i].name == m_rows[i].name;
        if (!sameStudents) {
            // A reset makes the view drop its open editors, including one being typed in. The
            // typed text is kept in the page's memo table and is put back when the field is made
            // again.
            beginResetModel();
            m_rows = std::move(rows);
            endResetModel();
            return;
        }
        for (qsizetype i = 0; i < rows.size(); ++i) {
            // Only rows whose status or memo differs are announced. If the student at index 2 goes
            // from present to late, one dataChanged for that row is sent and the other rows and
            // their editors are left alone.
            if (rows[i].status == m_rows[i].status && rows[i].memo == m_rows[i].memo)
                continue;
            m_rows[i] = rows[i];
            const QModelIndex changed = index(int(i));
            Q_EMIT dataChanged(changed, changed, {StatusRole, MemoRole});
        }
    }

private:
    QList<AttendanceRow> m_rows;
};

// Paints a row (name, status chip, divider) and hands the memo column to the
// page's memo field, made only for rows on screen.
class AttendanceRowDelegate final : public QStyledItemDelegate {
public:
    explicit AttendanceRowDelegate(AttendancePage *page)
        : QStyledItemDelegate(page)
        , m_page(page)
    {
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QRect row = option.rect;
        const auto grid = AttendancePage::_grid(row.width());
        const AppSemanticTypography text = appText(m_page);

        const TextStyle nameStyle = text.style(TextRole::body).withColor(tokens::ink);
        painter->setFont(nameStyle.toFont());
        painter->setPen(QColor::fromRgba(nameStyle.color));
        // The name box ends 8 pixels before the status column, and longer names are elided to that
        // width, so the text cannot run into the chip.
        const QRect nameBox(row.left() + grid[0].first, row.top(), grid[0].second - 8, row.height());
        const QString name = painter->fontMetrics().elidedText(index.data(Qt::DisplayRole).toString(),
                                                               Qt::ElideRight, nameBox.width());
        painter->drawText(nameBox, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, name);

        const auto status = AttendanceStatus(index.data(AttendanceRowsModel::StatusRole).toInt());
        const AttendanceStatusStyle look = attendanceStatusStyle(status);
        const QRect hit = AttendancePage::_chipRect(row);
        // The press area is 48 high but the painted pill is inset by 8 at the top and bottom,
        // which leaves 32. A click just above or below the pill therefore still counts as a click
        // on the chip.
        const QRectF pill = QRectF(hit).adjusted(0, 8, 0, -8);
        painter->setPen(Qt::NoPen);
        painter->setBrush(QColor::fromRgba(look.fill));
        painter->drawRoundedRect(pill, tokens::chipRadius, tokens::chipRadius);
        const TextStyle chipStyle = text.style(TextRole::controlLabel).withWeight(600).withColor(look.text);
        painter->setFont(chipStyle.toFont());
        painter->setPen(QColor::fromRgba(look.text));
        painter->drawText(pill.adjusted(12, 0, -8, 0), Qt::AlignLeft | Qt::AlignVCenter, look.label);
        painter->drawText(pill.adjusted(12, 0, -10, 0), Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("▾"));

        // The last row gets no divider.
        if (index.row() + 1 < index.model()->rowCount())
            painter->fillRect(QRect(row.left(), row.bottom(), row.width(), 1), QColor::fromRgba(tokens::divider));
        painter->restore();
    }

    // The result does not depend on the index, which the view's uniform item sizes rely on. A body
    // line of 22.4 gives 23 + 24 = 47 and is raised to 48; a line of 30 gives 54. The width is 0
    // because the list lays rows out at the viewport's width.
    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override
    {
        const double line = appText(m_page).style(TextRole::body).lineHeight();
        return {0, std::max(minRowHeight, int(std::ceil(line)) + 24)};
    }

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &, const QModelIndex &index) const override
    {
        return m_page->_memoField(index, parent);
    }
    // Left empty on purpose of the page's own syncing: the default would fill the field from the
    // edit role, which this model does not supply, and so would wipe the memo text whenever the
    // row changes.
    void setEditorData(QWidget *, const QModelIndex &) const override {}
    void setModelData(QWidget *, QAbstractItemModel *, const QModelIndex &) const override {}

    void updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option, const QModelIndex &) const override
    {
        const auto grid = AttendancePage::_grid(option.rect.width());
        // The field is at most 40 high and centred in the row. A row of 48 gives 40 with 4 above
        // it; a row of 54 still gives 40, with 7 above it.
        const int height = std::min(option.rect.height() - 8, minRowHeight - 8);
        editor->setGeometry(option.rect.left() + grid[2].first, option.rect.top() + (option.rect.height() - height) / 2,
                            grid[2].second, height);
    }

private:
    AttendancePage *m_page;
};

namespace {

// Calls back when the watched field loses the focus.
class FocusOutWatcher final : public QObject {
public:
    FocusOutWatcher(QObject *parent, std::function<void()> onFocusOut)
        : QObject(parent)
        , m_onFocusOut(std::move(onFocusOut))
    {
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The event is passed on after the callback, so the field still handles losing the focus
        // itself. The callback runs first and must not destroy the field directly.
        if (event->type() == QEvent::FocusOut)
            m_onFocusOut();
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_onFocusOut;
};

} // namespace

// --- the page --------------------------------------------------------------------------

AttendancePage::AttendancePage(DemoStore &store, QWidget *parent)
    : QWidget(parent)
    , m_store(store)
    , m_day(DemoStore::_dateOnly(store.now()).date())
    , m_action([this](bool) { _onBusyChanged(); })
    , m_picker([](QWidget *context, QDate first, QDate initial, QDate last) {
        return showDCalendarPicker(context, first, initial, last);
    })
{
    setObjectName(QStringLiteral("attendance-page"));
    // The widgets and the model must exist before the first refresh, and before the store's signal
    // can trigger one.
    _build();
    connect(&m_store, &DemoStore::changed, this, &AttendancePage::_refresh);
    _refresh();
}

AttendancePage::~AttendancePage()
{
    // Set first, because tearing down the menu and the fields can still cause focus and busy
    // callbacks, which check this flag and do nothing. The store has to be alive here, since the
    // last step compares the typed memos with what it holds. That step reads the page's memo
    // table, not the line edits.
    m_disposing = true;
    disconnect(&m_store, nullptr, this, nullptr);
    if (m_menu)
        delete m_menu.data();
    _writeUnsavedMemos();
}

// Splits the width inside the padding 7 : 5 : 7 and returns a left edge and a width for each
// column. With 760 inside, that is 280, 200 and 280. The last column takes what integer division
// leaves over: 100 inside gives 36, 26 and 38. A width smaller than the two paddings gives three
// empty columns instead of negative ones.
std::array<std::pair<int, int>, 3> AttendancePage::_grid(int width)
{
    const int inner = std::max(0, width - 2 * rowPaddingH);
    const int student = inner * 7 / 19;
    const int status = inner * 5 / 19;
    return {{{rowPaddingH, student}, {rowPaddingH + student, status}, {rowPaddingH + student + status,
                                                                       inner - student - status}}};
}

// The delegate paints the chip here, the event filter tests presses against it and the menu is
// placed under it, so the three must keep using this one function. A status column of 200 gives a
// chip of 96, the upper limit; a column of 60 gives 64, which is wider than the column. In a row
// taller than 48 the area is centred vertically.
QRect AttendancePage::_chipRect(const QRect &row)
{
    const auto grid = _grid(row.width());
    const int width = std::clamp(grid[1].second - 8, 64, 96);
    return {row.left() + grid[1].first, row.top() + (row.height() - minRowHeight) / 2, width, minRowHeight};
}

// Finds the field for the day now shown. Null when the student has no open field, as for a row
// that was never on screen or has been scrolled away, even though the typed text may still be in
// the table.
QLineEdit *AttendancePage::memoField(const QString &studentId) const
{
    const auto it = m_memos.constFind(attendanceMemoKey(m_day, studentId));
    return it == m_memos.constEnd() ? nullptr : it->editor.data();
}

QWidget *AttendancePage::statusMenu() const
{
    // A closed menu can live on until the event loop deletes it, so visibility is checked as well
    // as the pointer.
    return m_menu && m_menu->isVisible() ? m_menu.data() : nullptr;
}

void AttendancePage::_build()
{
    QList<QWidget *> actions;
    actions.append(headerButton(this, QStringLiteral("attendance-prev-day"), QStringLiteral("‹ 이전 날"),
                                [this] { _showDay(m_day.addDays(-1)); }));
    actions.append(headerButton(this, QStringLiteral("attendance-pick-day"), QStringLiteral("날짜 선택 ▾"), [this] {
        launchDetached(_pickDay(), QStringLiteral("attendance day picker"));
    }));
    actions.append(headerButton(this, QStringLiteral("attendance-next-day"), QStringLiteral("다음 날 ›"),
                                [this] { _showDay(m_day.addDays(1)); }));
    m_todayButton = headerButton(this, QStringLiteral("attendance-today"), QStringLiteral("오늘"),
                                 [this] { _showDay(DemoStore::_dateOnly(m_store.now()).date()); });
    // Shown only on another day, but its place is kept: the actions then wrap
    // the same on every day and the rows never move under the pointer.
    QSizePolicy keepPlace = m_todayButton->sizePolicy();
    keepPlace.setRetainSizeWhenHidden(true);
    m_todayButton->setSizePolicy(keepPlace);
    actions.append(m_todayButton);

    m_search = new QLineEdit;
    m_search->setObjectName(QStringLiteral("attendance-search"));
    m_search->setFixedWidth(240);
    m_search->setMinimumHeight(minRowHeight - 8);
    m_search->setPlaceholderText(QStringLiteral("학생 이름 검색"));
    m_search->addAction(kitSearchFieldIcon(), QLineEdit::LeadingPosition);
    m_clearSearch = m_search->addAction(kitClearFieldIcon(), QLineEdit::TrailingPosition);
    m_clearSearch->setObjectName(QStringLiteral("attendance-search-clear"));
    m_clearSearch->setToolTip(QStringLiteral("검색어 지우기"));
    m_clearSearch->setVisible(false);
    connect(m_clearSearch, &QAction::triggered, m_search, &QLineEdit::clear);
    // textChanged also fires when the clear action empties the field, so clearing brings back the
    // full list the same way typing does. Only the body is refreshed, since the header does not
    // depend on the query.
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_clearSearch->setVisible(!text.isEmpty());
        _refreshBody();
    });
    actions.append(m_search);
    actions.append(headerButton(this, QStringLiteral("attendance-summary"), QStringLiteral("월별 집계"), [this] {
        launchDetached(_monthlySummaryDialog(), QStringLiteral("attendance monthly summary"));
    }));

    // The card: the header row over the rows, or a state message.
    m_table = new QWidget;
    auto *tableLayout = new QVBoxLayout(m_table);
    tableLayout->setContentsMargins(0, 0, 0, 0);
    tableLayout->setSpacing(0);
    tableLayout->addWidget(new AttendanceHeaderRow);
    m_model = new AttendanceRowsModel(this);
    m_list = new QListView;
    m_list->setObjectName(QStringLiteral("attendance-list"));
    m_list->setModel(m_model);
    m_list->setItemDelegate(new AttendanceRowDelegate(this));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Allowed because the delegate gives the same size for each row.
    m_list->setUniformItemSizes(true);
    m_list->setMouseTracking(true);
    // The list itself takes no focus; keyboard input belongs to the memo fields inside it.
    m_list->setFocusPolicy(Qt::NoFocus);
    m_list->setMinimumHeight(minRowHeight);
    m_list->viewport()->setAutoFillBackground(false);
    // A press on a chip reaches the page before the view hands the row's
    // click to its memo field.
    m_list->viewport()->installEventFilter(this);
    connect(m_list->verticalScrollBar(), &QScrollBar::valueChanged, this, &AttendancePage::_syncEditors);
    // Queued so that this pass runs after the view has handled the reset itself, when its old
    // editors are gone and asking which rows are on screen gives answers for the new list.
    connect(m_model, &QAbstractItemModel::modelReset, this, &AttendancePage::_syncEditors, Qt::QueuedConnection);
    tableLayout->addWidget(m_list, 1);

    m_cardStack = new QStackedWidget;
    m_cardStack->addWidget(m_table);
    // The stack inside the card always holds the table; a message page is added beside it only
    // while there are no rows to show.
    m_card = new desktop::DCard(m_cardStack, QMargins(0, 8, 0, 8));
    m_card->setObjectName(QStringLiteral("attendance-card"));

    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    auto *banner = new desktop::InfoBanner(QStringLiteral("교사 개인 참고용 기록이에요. 나이스 출결을 대신하지 않아요."));
    banner->setObjectName(QStringLiteral("attendance-banner"));
    column->addWidget(banner);
    column->addWidget(m_card, 1);
    auto *foot = new FootNote(QStringLiteral("기본값은 출석이며, 예외가 있는 학생의 상태만 클릭해 바꿔요."));
    foot->setObjectName(QStringLiteral("attendance-foot-note"));
    column->addWidget(foot);
    // The content is given to the scroll area together with the card inside it, whose height the
    // scroll area then controls.
    auto *body = new FillOrFixed(content, m_card);

    DesktopPageFrameOptions options;
    options.subtitle = QLocale(QLocale::Korean).toString(m_day, QStringLiteral("M월 d일 (ddd)"));
    options.actions = actions;
    options.padding = QMargins(24, 0, 24, 16);
    m_frame = new DesktopPageFrame(QStringLiteral("출결"), body, std::move(options));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_frame);
}

void AttendancePage::_refresh()
{
    _refreshHeader();
    _refreshBody();
}

void AttendancePage::_refreshHeader()
{
    if (ElidedText *subtitle = m_frame->header()->subtitleText())
        subtitle->setText(QLocale(QLocale::Korean).toString(m_day, QStringLiteral("M월 d일 (ddd)")));
    // Today is asked from the store's clock at each refresh, so after midnight the button appears
    // on the next refresh, not at the moment the date changes.
    m_todayButton->setVisible(m_day != DemoStore::_dateOnly(m_store.now()).date());
    m_frame->header()->updateGeometry();
}

void AttendancePage::_refreshBody()
{
    const QString query = text::trim(m_search->text());
    // The class of this school year; older classes' students keep their
    // marks but are not on this sheet.
    QList<StudentPtr> students = m_store.classStudents();
    // Stable, so students with the same number keep the order the store gave them and do not swap
    // places between refreshes.
    std::stable_sort(students.begin(), students.end(),
                     [](const StudentPtr &a, const StudentPtr &b) { return a->number < b->number; });
    QList<AttendanceRow> rows;
    for (const StudentPtr &student : students) {
        // Matches any part of the name and respects case. The query is trimmed, so a search of
        // only spaces counts as no search.
        if (!query.isEmpty() && !student->name.contains(query))
            continue;
        const AttendanceEntry entry = m_store.attendanceOf(dayStart(m_day), student->id);
        rows.append({student->id, student->number, student->name, entry.status, entry.memo});
    }
    // The model carries the day its rows belong to as a dynamic property. Before the first fill it
    // reads as an invalid date, which never equals the shown day, so the first fill resets the
    // model. It must be read before the next line overwrites it.
    const bool sameDay = m_model->property("day").toDate() == m_day;
    m_model->setProperty("day", m_day);
    m_model->setRows(rows, sameDay);

    // The state message in place of the rows.
    enum class Empty { none, search, roster };
    // The roster message needs both an empty class and an empty query. With text in the search
    // field an empty class shows the search message instead, and clearing the field switches to
    // the roster message.
    const Empty empty = !rows.isEmpty() ? Empty::none : (students.isEmpty() && query.isEmpty() ? Empty::roster
                                                                                               : Empty::search);
    const int shownKind = m_emptyState ? m_emptyState->property("kind").toInt() : int(Empty::none);
    // The message page is replaced only when its kind changes, so typing on through a search
    // without results keeps the same widget.
    if (int(empty) != shownKind) {
        if (m_emptyState) {
            m_cardStack->removeWidget(m_emptyState);
            // Taking a page out of the stack does not delete it, so it is deleted here, and later,
            // once control is back in the event loop.
            m_emptyState->deleteLater();
            m_emptyState = nullptr;
        }
        if (empty == Empty::roster) {
            m_emptyState = new DesktopStateMessage(QStringLiteral("등록된 학생이 없어요"),
                                                   QStringLiteral("설정에서 학생 명부를 먼저 등록해 주세요."), {},
                                                   QStringLiteral("설정 열기"), [this] { _openSettings(); });
        } else if (empty == Empty::search) {
            m_emptyState = new DesktopStateMessage(QStringLiteral("검색 결과가 없어요"),
                                                   QStringLiteral("학생 이름을 다시 확인해 보세요."));
        }
        if (m_emptyState) {
            m_emptyState->setObjectName(QStringLiteral("attendance-empty"));
            m_emptyState->setProperty("kind", int(empty));
            m_cardStack->addWidget(m_emptyState);
        }
    }
    m_cardStack->setCurrentWidget(m_emptyState ? m_emptyState : m_table);

    // Fields of this day that have no focus follow the store.
    for (auto it = m_memos.begin(); it != m_memos.end(); ++it) {
        // A row without an open field needs nothing now: its text is synced with the store when
        // the field is made again.
        if (!it->editor)
            continue;
        const AttendanceEntry entry = m_store.attendanceOf(dayStart(it->day), it->studentId);
        it->editor->setPlaceholderText(entry.status == AttendanceStatus::present ? QString()
                                                                                 : QStringLiteral("사유 메모"));
        _syncMemo(*it, entry.memo);
    }
    // A refresh that did not reset the model sends no queued pass, so the editors are brought in
    // line here as well.
    _syncEditors();
}

bool AttendancePage::eventFilter(QObject *watched, QEvent *event)
{
    if (m_list && watched == m_list->viewport()
        && (event->type() == QEvent::MouseButtonRelease || event->type() == QEvent::MouseButtonPress
            || event->type() == QEvent::MouseButtonDblClick)) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        const QModelIndex index = m_list->indexAt(mouse->position().toPoint());
        if (mouse->button() == Qt::LeftButton && index.isValid()
            && _chipRect(m_list->visualRect(index)).contains(mouse->position().toPoint())) {
            // The menu opens on release, while the press and the double-click are swallowed so
            // that the view does not act on them. A press that reaches the list starts a new click
            // and forgets the chip whose menu was closed before. The press that closes an open
            // menu goes to the popup and is not replayed here, so its release still finds that
            // note.
            if (event->type() == QEvent::MouseButtonRelease)
                _statusChip(index);
            else
                m_menuClosedFor.clear();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void AttendancePage::_showDay(const QDate &day)
{
    if (!day.isValid() || day == m_day)
        return;
    // A field being typed in is left first, so its memo is saved for its own day.
    for (auto it = m_memos.begin(); it != m_memos.end(); ++it) {
        // At most one field has the focus, so the search stops at the first. The save uses the day
        // stored with the field; it has to come before the refresh, which resets the model for the
        // new day and removes the field.
        if (it->editor && it->editor->hasFocus()) {
            _saveAttendanceMemo(it.key());
            break;
        }
    }
    m_day = day;
    _refresh();
}

QCoro::Task<> AttendancePage::_pickDay()
{
    QPointer<AttendancePage> self(this);
    // The picker is limited to the school year that contains the day shown, not the one containing
    // today. Stepping with the previous and next buttons has no such limit.
    const AcademicYearRange range = academicYearRange(academicYearFor(m_day));
    auto picking = m_picker(this, range.start.date(), m_day, range.end.date());
    const std::optional<QDate> picked = co_await std::move(picking);
    // The page may have been destroyed while the picker was open, so the guard is tested before
    // any member is used. Closing the picker without a choice changes nothing.
    if (!self || !picked)
        co_return;
    _showDay(*picked);
}

void AttendancePage::_onBusyChanged()
{
    if (m_disposing)
        return;
    const bool busy = m_action.isBusy();
    // Disabling a field that has the focus makes it lose it, which calls the memo save. That call
    // returns at once because the action is already busy, so no second write starts from here.
    for (const MemoField &field : std::as_const(m_memos))
        if (field.editor)
            field.editor->setEnabled(!busy);
    if (m_menu)
        m_menu->setItemsEnabled(!busy);
    m_list->viewport()->update();
}

// --- memo fields -----------------------------------------------------------------------

void AttendancePage::_syncEditors()
{
    if (m_disposing || !m_list)
        return;
    const int count = m_model->rowCount();
    int first = 0;
    int last = count - 1;
    if (count > 0) {
        // The points on the top and bottom edges of the viewport give the range of visible rows.
        // Unscrolled, with rows of 48 and a viewport of 480, they hit rows 0 and 9, so ten fields
        // are open. An invalid index at the bottom means the rows end above the edge, and the
        // range then runs to the last row.
        const QModelIndex top = m_list->indexAt(QPoint(1, 0));
        const QModelIndex bottom = m_list->indexAt(QPoint(1, m_list->viewport()->height() - 1));
        first = top.isValid() ? top.row() : 0;
        last = bottom.isValid() ? bottom.row() : count - 1;
    }
    for (int row = 0; row < count; ++row) {
        const QModelIndex index = m_model->index(row);
        const bool visible = row >= first && row <= last;
        const bool open = m_list->isPersistentEditorOpen(index);
        if (visible && !open) {
            m_list->openPersistentEditor(index);
        } else if (!visible && open) {
            // A field being typed in stays until the teacher leaves it.
            auto *editor = qobject_cast<QLineEdit *>(m_list->indexWidget(index));
            // A field kept for its focus is closed by a later pass that finds it off screen
            // without the focus. Closing loses no text, since each edit is already in the memo
            // table.
            if (!editor || !editor->hasFocus())
                m_list->closePersistentEditor(index);
        }
    }
}

QLineEdit *AttendancePage::_memoField(const QModelIndex &index, QWidget *parent)
{
    const QString studentId = index.data(AttendanceRowsModel::IdRole).toString();
    const QString key = attendanceMemoKey(m_day, studentId);
    const AttendanceEntry entry = m_store.attendanceOf(dayStart(m_day), studentId);
    auto it = m_memos.find(key);
    // A first visit starts from the stored memo with nothing marked as synced yet. When the row
    // was open before, the existing entry is kept, and with it any text that has not been saved.
    if (it == m_memos.end())
        it = m_memos.insert(key, MemoField{m_day, studentId, entry.memo, std::nullopt, {}});

    auto *editor = new QLineEdit(parent);
    editor->setObjectName(QStringLiteral("attendance-memo-") + studentId);
    editor->setFrame(false);
    editor->setAttribute(Qt::WA_MacShowFocusRect, false);
    editor->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; }"));
    editor->setText(it->text);
    editor->setPlaceholderText(entry.status == AttendanceStatus::present ? QString() : QStringLiteral("사유 메모"));
    editor->setEnabled(!m_action.isBusy());
    it->editor = editor;
    // Picks up a memo that changed in the store while the field was closed. The editor has no
    // focus yet, so the sync is not skipped.
    _syncMemo(*it, entry.memo);

    // textEdited fires for typing but not for setText, so syncing from the store is not mistaken
    // for the teacher's input. The handlers keep the key and look the entry up each time, because
    // inserting into the hash can invalidate references and iterators.
    connect(editor, &QLineEdit::textEdited, this, [this, key](const QString &text) { m_memos[key].text = text; });
    connect(editor, &QLineEdit::returnPressed, this, [this, key] { _saveAttendanceMemo(key); });
    // The watcher is a child of the editor and goes with it. Losing the focus can happen while the
    // page is being torn down, so both the guard and the disposing flag are checked before saving.
    editor->installEventFilter(new FocusOutWatcher(editor, [self = QPointer<AttendancePage>(this), key] {
        if (self && !self->m_disposing)
            self->_saveAttendanceMemo(key);
    }));
    return editor;
}

void AttendancePage::_syncMemo(MemoField &field, const QString &stored)
{
    // Text under the cursor is never replaced; a field with the focus is reconciled on a later
    // refresh or when it is saved.
    if (field.editor && field.editor->hasFocus())
        return;
    // Compares three values: the field's text, the memo last known to be in step, and the stored
    // memo. An empty result member means that part stays as it is.
    const MemoSync sync = attendanceMemoSync(field.text, field.lastSynced, stored);
    if (sync.replaceText) {
        field.text = *sync.replaceText;
        if (field.editor) {
            field.editor->setText(field.text);
            field.editor->setCursorPosition(int(field.text.size()));
        }
    }
    if (sync.lastSynced)
        field.lastSynced = sync.lastSynced;
}

void AttendancePage::_saveAttendanceMemo(const QString &key)
{
    // While another action runs the memo is not saved, but the text stays in the table. A later
    // Enter or loss of focus on that field can write it, and so can the pass made when the page is
    // destroyed.
    if (m_action.isBusy())
        return;
    auto it = m_memos.find(key);
    if (it == m_memos.end())
        return;
    const AttendanceEntry entry = m_store.attendanceOf(dayStart(it->day), it->studentId);
    switch (attendanceMemoSaveAction(it->text, it->lastSynced, entry.memo)) {
    case MemoSaveAction::none:
        return;
    case MemoSaveAction::takeStored:
        // Here the stored memo wins. Text and sync mark are both set to it, so the next comparison
        // finds no difference.
        it->text = entry.memo;
        it->lastSynced = entry.memo;
        if (it->editor) {
            it->editor->setText(entry.memo);
            it->editor->setCursorPosition(int(entry.memo.size()));
        }
        return;
    case MemoSaveAction::write:
        // Day, student and text are copied into the task, so switching the day or typing on does
        // not change what this save writes.
        launchDetached(_writeMemo(key, it->day, it->studentId, it->text), QStringLiteral("attendance memo save"));
        return;
    }
}

QCoro::Task<> AttendancePage::_writeMemo(QString key, QDate day, QString studentId, QString text)
{
    QPointer<AttendancePage> self(this);
    DemoStore *store = &m_store;
    auto running = m_action.run(this, [store, day, studentId, text]() -> QCoro::Task<> {
        // The entry is read when the write runs, not when it was requested, and only its memo is
        // replaced. A status set in between is kept.
        const AttendanceEntry entry = store->attendanceOf(dayStart(day), studentId).copyWith(std::nullopt, text);
        co_await store->setAttendance(dayStart(day), studentId, entry);
    });
    const bool saved = co_await std::move(running);
    if (!self || !saved)
        co_return;
    // Marked as synced only after a successful write, and with the text that was written rather
    // than the field's present text. Anything typed since then still counts as unsaved.
    self->m_memos[key].lastSynced = text;
}

// A memo typed when the page goes away (the teacher switched section) is
// kept: whatever differs from both the last synced and the stored memo is
// written, one at a time, without messages.
void AttendancePage::_writeUnsavedMemos()
{
    struct Pending {
        QDate day;
        QString studentId;
        QString text;
    };
    QList<Pending> pending;
    // Goes through the entries of all days visited, not only the day shown. Values are copied out
    // because the table is destroyed with the page, before the writes are done.
    for (const MemoField &field : std::as_const(m_memos)) {
        const QString stored = m_store.attendanceOf(dayStart(field.day), field.studentId).memo;
        if (attendanceMemoUnsaved(field.text, field.lastSynced, stored))
            pending.append({field.day, field.studentId, field.text});
    }
    if (pending.isEmpty())
        return;
    // The lambda captures nothing and takes its data as parameters: those are copied into the
    // coroutine's frame, while captures would vanish with the lambda object at the first
    // suspension.
    auto write = [](QPointer<DemoStore> store, QList<Pending> pending) -> QCoro::Task<> {
        for (const Pending &memo : pending) {
            // The store can go away between two writes, so it is checked before each one. A failed
            // write is logged and the remaining memos are still tried.
            if (!store)
                co_return;
            try {
                const AttendanceEntry entry =
                    store->attendanceOf(dayStart(memo.day), memo.studentId).copyWith(std::nullopt, memo.text);
                co_await store->setAttendance(dayStart(memo.day), memo.studentId, entry);
            } catch (...) {
                qCWarning(lcStore).noquote() << "attendance memo on leaving failed:"
                                             << describeException(std::current_exception());
            }
        }
    };
    launchDetached(write(QPointer<DemoStore>(&m_store), std::move(pending)), QStringLiteral("attendance memo on leaving"));
}

// --- status ----------------------------------------------------------------------------

void AttendancePage::_statusChip(const QModelIndex &index)
{
    if (m_action.isBusy())
        return;
    const QString studentId = index.data(AttendanceRowsModel::IdRole).toString();
    if (m_menu && m_menu->isVisible()) {
        m_menu->close();
        return;
    }
    // The press that closed this chip's menu ends here.
    if (std::exchange(m_menuClosedFor, QString()) == studentId)
        return;
    // Fixed when the menu opens, so the choice is stored for the day the teacher was looking at.
    const QDate day = m_day;
    const auto current = AttendanceStatus(index.data(AttendanceRowsModel::StatusRole).toInt());
    auto *menu = new AttendanceStatusMenu(
        current, !m_action.isBusy(),
        [self = QPointer<AttendancePage>(this), day, studentId](AttendanceStatus status) {
            if (self)
                self->_chooseStatus(day, studentId, status);
        },
        this);
    // The press arrives in global coordinates and is mapped into the list to find the row under
    // it. Both the student and the chip area must match: a press elsewhere in the same row closes
    // the menu without blocking the next click on the chip.
    menu->onPressedOutside = [self = QPointer<AttendancePage>(this), studentId](QPoint global) {
        if (!self)
            return;
        const QPoint local = self->m_list->viewport()->mapFromGlobal(global);
        const QModelIndex at = self->m_list->indexAt(local);
        const bool onOwnChip = at.isValid() && at.data(AttendanceRowsModel::IdRole).toString() == studentId
                               && _chipRect(self->m_list->visualRect(at)).contains(local);
        self->m_menuClosedFor = onOwnChip ? studentId : QString();
    };
    m_menu = menu;
    const QRect chip = _chipRect(m_list->visualRect(index));
    menu->adjustSize();
    // The menu goes 2 pixels below the chip's press area, aligned to its left edge. As a popup it
    // is a window of its own and needs a global position.
    menu->move(m_list->viewport()->mapToGlobal(chip.bottomLeft() + QPoint(0, 2)));
    menu->show();
}

void AttendancePage::_chooseStatus(QDate day, QString studentId, AttendanceStatus status)
{
    if (m_action.isBusy())
        return;
    // Close only schedules the deletion, so the clicked item and the callback that led here
    // survive until control returns to the event loop. Day and student are by-value parameters and
    // do not depend on the menu in any case.
    if (m_menu)
        m_menu->close();
    DemoStore *store = &m_store;
    launchDetached(
        [](MutationController &action, QPointer<QWidget> page, DemoStore *store, QDate day, QString studentId,
           AttendanceStatus status) -> QCoro::Task<> {
            auto running = action.run(page, [store, day, studentId, status]() -> QCoro::Task<> {
                // The mirror image of the memo write: the entry is read when the action runs and
                // only the status is replaced, so the memo stays with the student.
                const AttendanceEntry entry =
                    store->attendanceOf(dayStart(day), studentId).copyWith(status, std::nullopt);
                co_await store->setAttendance(dayStart(day), studentId, entry);
            });
            co_await std::move(running);
        }(m_action, this, store, day, studentId, status),
        QStringLiteral("attendance status"));
}

void AttendancePage::_openSettings()
{
    // Does nothing when the page is not inside a shell.
    if (DesktopShell *shell = DesktopShell::of(this))
        launchDetached(shell->select(DesktopShell::settings), QStringLiteral("attendance settings"));
}

// --- monthly summary -------------------------------------------------------------------

QCoro::Task<> AttendancePage::_monthlySummaryDialog()
{
    // The month follows the day shown on the page, which need not be the current month.
    const int year = m_day.year();
    const int month = m_day.month();
    QHash<QString, AttendanceRosterEntry> roster;
    for (const StudentPtr &student : m_store.classStudents())
        roster.insert(student->id, {student->number, student->name});
    // Worked out once, before the dialog opens. Marks changed later do not alter an open summary.
    const AttendanceMonthSummary summary = attendanceMonthSummary(m_store.monthlyAttendanceSummary(year, month),
                                                                  m_store.attendance(), roster, year, month);
    DModalOptions options;
    options.size = DModalSize::medium;
    options.subtitle = QStringLiteral("지각·조퇴·결석·기타만 세요.");
    const AppSemanticTypography text = appText(this);
    auto showing = showDModalAny(
        this, QStringLiteral("%1월 출결 집계").arg(month),
        [summary, text](ModalOverlay &) {
            auto *body = new QWidget;
            body->setObjectName(QStringLiteral("attendance-summary-body"));
            auto *column = new QVBoxLayout(body);
            column->setContentsMargins(0, 0, 0, 0);
            column->setSpacing(0);
            if (summary.isEmpty()) {
                auto *none = kitPlainLabel(QStringLiteral("이 달 예외 기록이 없어요."),
                                        text.style(TextRole::bodyMuted));
                none->setObjectName(QStringLiteral("attendance-summary-empty"));
                column->addWidget(none);
                return DModalParts{body, {}, nullptr};
            }
            QList<QWidget *> tiles;
            for (const auto &[status, count] : summary.totals) {
                auto *tile = new QWidget;
                tile->setObjectName(QStringLiteral("attendance-summary-tile-") + statusWireName(status));
                tile->setAttribute(Qt::WA_StyledBackground);
                // The id selector limits the background and the rounded corners to the tile;
                // without it the labels inside would inherit them.
                tile->setStyleSheet(QStringLiteral("#%1 { background: #F7F7F8; border-radius: 12px; }")
                                        .arg(tile->objectName()));
                tile->setFixedWidth(96);
                auto *tileColumn = new QVBoxLayout(tile);
                tileColumn->setContentsMargins(12, 12, 12, 12);
                tileColumn->setSpacing(2);
                auto *number = kitPlainLabel(QString::number(count), text.style(TextRole::screenTitle).withWeight(700));
                number->setObjectName(QStringLiteral("count"));
                auto *label = kitPlainLabel(attendanceStatusStyle(status).label, text.style(TextRole::caption));
                label->setObjectName(QStringLiteral("label"));
                tileColumn->addWidget(number);
                tileColumn->addWidget(label);
                tiles.append(tile);
            }
            auto *wrap = new ActionWrap(tiles, 8, Qt::AlignLeft);
            wrap->setObjectName(QStringLiteral("attendance-summary-tiles"));
            column->addWidget(wrap);
            column->addSpacing(16);
            for (const AttendanceMonthSummary::Line &line : summary.lines) {
                auto *row = new QWidget;
                row->setObjectName(QStringLiteral("attendance-summary-line-") + line.studentId);
                auto *rowLayout = new QHBoxLayout(row);
                rowLayout->setContentsMargins(0, 6, 0, 6);
                // A line without a number shows the name alone instead of a made-up number, so "7.
                // name" becomes just "name".
                auto *who = kitPlainLabel(line.number ? QStringLiteral("%1. %2").arg(*line.number).arg(line.name)
                                                      : line.name,
                                          text.style(TextRole::body));
                who->setObjectName(QStringLiteral("who"));
                auto *counts = kitPlainLabel(attendanceCountsText(line.counts), text.style(TextRole::body).withWeight(700));
                counts->setObjectName(QStringLiteral("counts"));
                rowLayout->addWidget(who, 1);
                rowLayout->addWidget(counts, 0, Qt::AlignRight);
                column->addWidget(row);
            }
            return DModalParts{body, {}, nullptr};
        },
        std::move(options));
    co_await std::move(showing);
}

} // namespace norvash
