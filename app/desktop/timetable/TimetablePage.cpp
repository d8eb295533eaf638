// The timetable section's view: header actions, the read view and editing
// mode of the grid, the current period, periods, terms and the copy of the
// other semester. The edit queue is in TimetablePageQueue.cpp.
#include "desktop/timetable/TimetablePage.h"

#include "account/session/SessionCoordinator.h"
#include "account/store/DemoStore.h"
#include "api/MutationErrors.h"
#include "core/Clock.h"
#include "core/Errors.h"
#include "core/Text.h"
#include "desktop/timetable/TimetableTimes.h"
#include "services/pdf/PdfFontCache.h"
#include "services/timetable/TimetablePdf.h"
#include "ui/AppTheme.h"
#include "ui/DModal.h"
#include "ui/DPickers.h"
#include "ui/DPressable.h"
#include "ui/DesktopPageFrame.h"
#include "ui/DesktopWidgets.h"
#include "ui/DialogHost.h"
#include "ui/KitText.h"
#include "ui/KoreanWordText.h"
#include "ui/MutationController.h"
#include "ui/PrintPdf.h"
#include "ui/SnackBar.h"
#include "ui/Tokens.h"
#include "ui/Typography.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFocusEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

namespace norvash {

namespace {

// Day columns, Monday to Friday. The head column takes layout column 0, so day 0 sits in column 1
// and day 4 in column 5.
constexpr int kDays = 5;
constexpr int kMinimumRowHeight = 56;
// The remove button shows only above this count: with 5 periods it is there, and once 4 are left
// it is hidden.
constexpr int kMinimumPeriodsKept = 4;
// The dash counts as an empty cell when cells are tested and is left out when they are shown.
const QString kEmptyCell = QStringLiteral("—");

// Text that is only spaces, or a dash with spaces around it such as " — ", counts as empty just as
// "" does.
bool isEmptyCell(const QString &subject)
{
    const QString trimmed = text::trim(subject);
    return trimmed.isEmpty() || trimmed == kEmptyCell;
}

// The placeholder dash becomes an empty text, so a field opens blank and the teacher need not
// delete the dash first. Other subjects come back as stored, spaces included.
QString shownSubject(const QString &subject)
{
    return isEmptyCell(subject) ? QString() : subject;
}

// The button starts without a parent and gets its owner from the wrapper or layout it is put in.
// With auto-default off, Enter pressed in a dialog around the page does not trigger it.
QPushButton *timetableHeaderButton(const QString &objectName, const QString &kind)
{
    auto *button = new QPushButton;
    button->setObjectName(objectName);
    button->setProperty("dKind", kind);
    button->setCursor(Qt::PointingHandCursor);
    button->setAutoDefault(false);
    return button;
}

// A press on a button is that button's action, not a tap outside the field:
// adding or removing a period leaves the queue as it is.
bool isButton(QWidget *widget)
{
    // The walk starts at the widget itself and goes up, so a label or icon inside a button counts
    // as the button. A null widget gives false.
    for (QWidget *at = widget; at; at = at->parentWidget())
        if (qobject_cast<QAbstractButton *>(at))
            return true;
    return false;
}

// Qt style sheets match dynamic properties when a widget is polished, so a changed dKind shows
// only after the unpolish and polish. The early return spares that work on the many rebuilds that
// leave the kind as it was.
void setKind(QPushButton *button, const QString &kind)
{
    if (button->property("dKind").toString() == kind)
        return;
    button->setProperty("dKind", kind);
    button->style()->unpolish(button);
    button->style()->polish(button);
}

// A day cell of the read view: the subject as plain text, centred and
// wrapped at word boundaries; a click starts editing there.
class ReadCell final : public QWidget {
public:
    ReadCell(const QString &text, std::function<void()> onTap, QWidget *parent)
        : QWidget(parent)
        , m_onTap(std::move(onTap))
    {
        // With its size hint ignored, a long subject cannot widen its column or raise its row; the
        // grid's stretch factors and minimum heights decide the size alone.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
        setCursor(Qt::PointingHandCursor);
        setText(text);
    }
    QString text() const { return m_text; }
    void setText(const QString &text)
    {
        // A new cell has an empty m_text, so an empty first text would look unchanged. The
        // accessible name is still null then, which lets the first call through.
        if (text == m_text && !accessibleName().isNull())
            return;
        m_text = text;
        setAccessibleName(text);
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const TextStyle style = appText(this).body();
        painter.setFont(style.toFont());
        painter.setPen(QColor::fromRgba(style.color));
        painter.drawText(rect().adjusted(6, 4, -6, -4), Qt::AlignCenter | Qt::TextWordWrap,
                         keepKoreanWordsTogether(m_text));
    }
    // QWidget ignores presses by default, which would hand the press to the parent and the release
    // with it. Accepting it makes sure the release comes to this cell.
    void mousePressEvent(QMouseEvent *event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // The tap counts on release and only inside the cell, so dragging off it cancels. The
        // callback switches to editing mode, which takes this very cell out of the grid; that
        // works because removed cells are deleted later, not during this call.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onTap)
            m_onTap();
    }

private:
    QString m_text;
    std::function<void()> m_onTap;
};

// A day cell in editing mode: a plain-text field filling the cell, its text
// centred both ways. Enter submits (Shift+Enter breaks the line); Tab moves on.
class CellEdit final : public QTextEdit {
public:
    // The stored subject and the shown text come in separately because a queued edit may differ
    // from the store: with "국어" stored and "수학" queued, builtSubject is "국어" and the field shows
    // "수학".
    CellEdit(QString subject, const QString &text, QWidget *parent)
        : QTextEdit(parent)
        , builtSubject(std::move(subject))
    {
        setAcceptRichText(false);
        // Without this, Tab would insert a tab character instead of moving to the next cell.
        setTabChangesFocus(true);
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
        setFocusPolicy(Qt::StrongFocus);
        setFont(appText(this).body().toFont());
        setStyleSheet(QStringLiteral("QTextEdit { background: transparent; border: none; }"
                                     "QTextEdit:focus { background: rgba(41, 45, 55, 10); border: 1.5px solid #292D37;"
                                     " border-radius: 6px; }"));
        QTextOption option = document()->defaultTextOption();
        option.setAlignment(Qt::AlignHCenter);
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        document()->setDefaultTextOption(option);
        // The first text is set before the signals are connected, so building a field does not
        // report an edit.
        setCellText(text);
        connect(document(), &QTextDocument::contentsChanged, this, [this] { _centre(); });
        // textChanged also fires when code sets the text. m_setting tells the two apart, so only
        // what the teacher types or pastes reaches onChanged and from there the edit queue.
        connect(this, &QTextEdit::textChanged, this, [this] {
            if (!m_setting && onChanged)
                onChanged(toPlainText());
        });
    }

    void setCellText(const QString &text)
    {
        // Setting the same text again would move the cursor and clear the undo history while
        // someone is typing, so an equal text is left alone.
        if (toPlainText() == text)
            return;
        m_setting = true;
        setPlainText(text);
        // setPlainText leaves the cursor at the start; at the end, typing carries on after the
        // existing subject.
        QTextCursor cursor = textCursor();
        cursor.movePosition(QTextCursor::End);
        setTextCursor(cursor);
        m_setting = false;
        _centre();
    }

    // The stored subject this field was last filled from. _updateGridContent compares it with the
    // store to find cells whose stored value has changed, without touching fields that merely hold
    // typed text.
    QString builtSubject;
    std::function<void(const QString &)> onChanged;
    std::function<void(const QString &)> onSubmitted;

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        // Plain Enter, on the main keys or the keypad, hands over the whole text and inserts
        // nothing. With Shift held the key falls through to QTextEdit, which breaks the line.
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
            && !(event->modifiers() & Qt::ShiftModifier)) {
            if (onSubmitted)
                onSubmitted(toPlainText());
            event->accept();
            return;
        }
        QTextEdit::keyPressEvent(event);
    }
    // A new width can wrap the text into a different number of lines, and a new height changes the
    // free space, so the margin is worked out again.
    void resizeEvent(QResizeEvent *event) override
    {
        QTextEdit::resizeEvent(event);
        _centre();
    }

private:
    // QTextEdit has no vertical centring, so half the free height becomes a top margin. In a cell
    // 56 high with a text 24 high, 32 are free and the margin is 16. A text taller than the cell
    // gives a negative number, which is held at 0 so that its first line stays in view.
    void _centre()
    {
        document()->setTextWidth(viewport()->width());
        // The height of the whole widget is used, not the viewport's, because the viewport has
        // already lost the margin set last time.
        const int free = height() - int(document()->size().height());
        const int top = qMax(0, free / 2);
        // Changing the margin resizes the viewport, which leads back here through resizeEvent;
        // leaving an equal margin alone ends that round.
        if (viewportMargins().top() != top)
            setViewportMargins(0, top, 0, 0);
    }
    bool m_setting = false;
};

// A start or end time field of a period: digits and ":" only, at most five
// characters, whatever is typed or pasted.
class TimeField final : public QLineEdit {
public:
    explicit TimeField(QWidget *parent)
        : QLineEdit(parent)
    {
        // Left out of Tab's way through the cells.
        setFocusPolicy(Qt::ClickFocus);
        setAlignment(Qt::AlignCenter);
        setFixedWidth(62);
        // The kit's field padding and size leave no room for five characters here.
        const TextStyle style = appText(this).caption();
        setFont(style.toFont());
        setStyleSheet(QStringLiteral("QLineEdit { padding: 4px 0px; border-radius: 6px; font-size: %1px; }")
                          .arg(qRound(style.pixelSize)));
        // textEdited fires for the user's edits but not for setText, so neither the correction
        // below nor setFieldText comes back here. Pasting "9:0a5-10" keeps "9:0510", which is then
        // cut to "9:051". Only the characters and the length are checked, not whether the result
        // is a time.
        connect(this, &QLineEdit::textEdited, this, [this](const QString &typed) {
            QString kept;
            for (const QChar c : typed)
                if ((c >= u'0' && c <= u'9') || c == u':')
                    kept.append(c);
            kept.truncate(5);
            if (kept != typed) {
                // setText moves the cursor to the end. Its place is read first and limited to the
                // shortened text, so a correction in the middle does not throw the typist to the
                // end.
                const int cursor = qMin(cursorPosition(), int(kept.size()));
                setText(kept);
                setCursorPosition(cursor);
            }
            if (onChanged)
                onChanged(kept);
        });
        connect(this, &QLineEdit::returnPressed, this, [this] {
            if (onSubmitted)
                onSubmitted();
        });
    }
    void setFieldText(const QString &text)
    {
        // An unchanged text is not set again, which keeps the cursor where it is while the page
        // rebuilds around the field.
        if (this->text() != text)
            setText(text);
    }

    std::function<void(const QString &)> onChanged;
    std::function<void()> onSubmitted;
};

} // namespace

// The table: a header row and one row per period, grid lines and the
// current period's warm background painted beneath the cells.
class TimetablePage::_Grid final : public QWidget {
public:
    // The widgets of one period, kept at the period's index in rows and in layout row index + 1,
    // below the header. In the read view time is set and start and end are null; in editing mode
    // it is the other way round. cells holds ReadCell or CellEdit objects to match.
    struct Row {
        QWidget *head = nullptr;
        ElidedText *time = nullptr;
        TimeField *start = nullptr;
        TimeField *end = nullptr;
        // The stored time and the field revision that start and end were last filled from. As long
        // as both still match, a rebuild leaves the two fields, and what is being typed in them,
        // alone.
        QString builtTime;
        int builtRevision = -1;
        QList<QWidget *> cells;
    };

    explicit _Grid(QWidget *parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("timetable-grid"));
        layout = new QGridLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        const QStringList titles{QStringLiteral("교시 · 시간"), QStringLiteral("월"), QStringLiteral("화"),
                                 QStringLiteral("수"), QStringLiteral("목"), QStringLiteral("금")};
        // The five day columns share the spare width equally through a stretch of 1. The head
        // column has no stretch and gets its width from setHeadWidth.
        for (int column = 0; column < titles.size(); ++column) {
            auto *head = new THead(titles.at(column), QMargins(8, 12, 8, 12), true);
            head->setObjectName(QStringLiteral("timetable-header-%1").arg(column));
            layout->addWidget(head, 0, column);
            headers.append(head);
            if (column > 0)
                layout->setColumnStretch(column, 1);
        }
        layout->setColumnStretch(0, 0);
        layout->setRowStretch(0, 0);
    }

    // The header cell, the row heads and the layout column must have the same width, or the first
    // column would not line up. Rows added later are not covered until the next call.
    void setHeadWidth(int width)
    {
        headers.first()->setFixedWidth(width);
        for (const Row &row : std::as_const(rows))
            row.head->setFixedWidth(width);
        layout->setColumnMinimumWidth(0, width);
    }

    // Takes rows off the end until count are left; 0 clears the table, and a count at or above the
    // present size does nothing.
    void removeRowsFrom(int count)
    {
        while (rows.size() > count) {
            const Row row = rows.takeLast();
            // The list is already one shorter here, so its size is the removed row's index, and 1
            // more skips the header. Taking the last of 7 periods leaves 6 and gives layout row 7.
            const int at = int(rows.size()) + 1;
            QList<QWidget *> widgets = row.cells;
            widgets.prepend(row.head);
            for (QWidget *widget : widgets) {
                // Gone from the page at once, though deleted later.
                widget->setObjectName(QString());
                // Replacement rows reuse the same object names before the old widgets are deleted,
                // so a lookup by name could otherwise find a widget that is on its way out.
                for (QWidget *inner : widget->findChildren<QWidget *>())
                    inner->setObjectName(QString());
                layout->removeWidget(widget);
                widget->hide();
                // Rows can be removed from inside a handler of one of their own cells, such as the
                // click that starts editing, so deletion waits for the event loop.
                widget->deleteLater();
            }
            // QGridLayout keeps a row's minimum height and stretch after its widgets are gone;
            // without the reset, removed periods would leave blank space at the bottom.
            layout->setRowMinimumHeight(at, 0);
            layout->setRowStretch(at, 0);
        }
    }

    QGridLayout *layout = nullptr;
    QList<QWidget *> headers;
    QList<Row> rows;
    // Index of the highlighted period in rows, or -1 for none. It can point past the end for a
    // moment after rows are removed, so painting checks the range.
    int currentRow = -1;

protected:
    void paintEvent(QPaintEvent *) override
    {
        // Cell places come from the widgets: the layout's cell rectangles
        // are not kept for rows that stretch.
        QPainter painter(this);
        painter.fillRect(rect(), tokens::color(tokens::white));
        if (currentRow >= 0 && currentRow < rows.size()) {
            // The head widget fills its layout row, so its top and height stand for the whole row,
            // and the background is drawn from there across the full width.
            const QRect head = rows.at(currentRow).head->geometry();
            painter.fillRect(QRect(0, head.top(), width(), head.height()), QColor::fromRgba(tokens::lightApricot));
        }
        const QColor line = QColor::fromRgba(tokens::divider);
        painter.fillRect(QRect(0, headers.first()->geometry().bottom(), width(), 1), line);
        // The last row gets no line beneath it, where the card's edge already closes the table.
        for (qsizetype row = 0; row + 1 < rows.size(); ++row)
            painter.fillRect(QRect(0, rows.at(row).head->geometry().bottom(), width(), 1), line);
        const int bottom = rows.isEmpty() ? headers.first()->geometry().bottom() : rows.last().head->geometry().bottom();
        // The lines run along the right edge of columns 0 to 4. The last day column has none on
        // its right, and the lines stop at the last row instead of running on into free space.
        for (int column = 0; column < kDays; ++column)
            painter.fillRect(QRect(headers.at(column)->geometry().right(), 0, 1, bottom + 1), line);
    }
};

TimetablePage::TimetablePage(QWidget *parent)
    : TimetablePage(DemoStore::instance(), Clock::system(), parent)
{
}

// Store and clock are held by reference and must outlive the page: the destructor still hands
// queued edits on and disconnects from the store.
TimetablePage::TimetablePage(DemoStore &store, Clock &clock, QWidget *parent)
    : QWidget(parent)
    , m_store(store)
    , m_clock(clock)
{
    setObjectName(QStringLiteral("timetable-page"));
    setFocusPolicy(Qt::StrongFocus);
    // The callbacks hold a guarded pointer because a store operation can finish after the page has
    // been closed; the rebuild is then skipped.
    QPointer<TimetablePage> self(this);
    auto onBusy = [self](bool) {
        if (self)
            self->_rebuild();
    };
    m_mutationAction = std::make_unique<MutationController>(onBusy);
    // Undo has a controller of its own. The buttons read only m_mutationAction, so a running undo
    // neither disables them nor shows the saving label.
    m_undoAction = std::make_unique<MutationController>(onBusy);

    m_termButton = timetableHeaderButton(QStringLiteral("timetable-term"), QStringLiteral("outlined"));
    m_termButton->setText(QStringLiteral("학기 바꾸기"));
    connect(m_termButton, &QPushButton::clicked, this, [this] { _launch(_pickSemester(), QStringLiteral("timetable term pick")); });
    m_editButton = timetableHeaderButton(QStringLiteral("timetable-edit"), QStringLiteral("outlined"));
    // Editing starts at once, but ending it goes through a coroutine, because queued edits have to
    // be written before the fields may go.
    connect(m_editButton, &QPushButton::clicked, this, [this] {
        if (!m_editing) {
            m_editing = true;
            _rebuild();
        } else {
            _launch(_finishEditing(), QStringLiteral("timetable finish editing"));
        }
    });
    m_copyButton = timetableHeaderButton(QStringLiteral("timetable-copy"), QStringLiteral("outlined"));
    connect(m_copyButton, &QPushButton::clicked, this, [this] { _launch(_copySemester(), QStringLiteral("timetable copy")); });
    m_printButton = timetableHeaderButton(QStringLiteral("timetable-print"), QStringLiteral("outlined"));
    connect(m_printButton, &QPushButton::clicked, this, [this] { _launch(_print(), QStringLiteral("timetable print")); });

    DesktopPageFrameOptions options;
    options.subtitle = QStringLiteral("%1학년도 · %2학기").arg(m_store.timetableAcademicYear()).arg(m_store.semester());
    options.actions = {new DPressable(m_termButton), new DPressable(m_editButton), new DPressable(m_copyButton),
                       new DPressable(m_printButton)};
    options.padding = QMargins(28, 8, 28, 24);
    // The body is built here, before the first _rebuild, which relies on the cards, grid and edit
    // bar being there.
    m_frame = new DesktopPageFrame(QStringLiteral("시간표"), _buildBody(), std::move(options), this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_frame);

    // A single-shot timer for the edit queue: when it fires, whatever is queued is written in one
    // go.
    m_saveTimer = m_clock.createTimer();
    m_saveTimer->setSingleShot(true);
    m_saveTimer->setCallback([self] {
        if (self)
            self->_launch(self->_commitPending(), QStringLiteral("timetable save"));
    });

    connect(&m_store, &DemoStore::changed, this, &TimetablePage::_rebuild);
    s_active = this;
    // The filter sits on the application because the page must notice presses and Escape on
    // widgets outside itself, such as elsewhere in the same window. eventFilter narrows this down
    // to the page's own window.
    qApp->installEventFilter(this);
    _rebuild();
}

// The order matters. The filter goes first so that no event reaches a page being taken down, and
// the timer stops so that it cannot write the queue a second time. Then the remaining edits are
// handed over, and the store is disconnected before the members that _rebuild uses are destroyed.
TimetablePage::~TimetablePage()
{
    qApp->removeEventFilter(this);
    m_saveTimer->stop();
    _persistPending();
    disconnect(&m_store, nullptr, this, nullptr);
    // Another page may have registered itself while this one was still alive; its entry must stay.
    if (s_active == this)
        s_active = nullptr;
}

// Builds both the empty-state card and the table card; _rebuild then shows one of them. The
// widgets start without parents and are owned through the layouts, the scroll area and the cards.
QWidget *TimetablePage::_buildBody()
{
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    auto *empty = new DesktopStateMessage(QStringLiteral("시간표가 비어 있어요"),
                                          QStringLiteral("위의 고치기 또는 다른 학기 시간표 가져오기를 이용해 시간표를 채워 주세요."));
    empty->setObjectName(QStringLiteral("timetable-empty"));
    m_emptyCard = new desktop::DCard(empty);
    column->addWidget(m_emptyCard, 0);

    auto *table = new QWidget;
    auto *tableColumn = new QVBoxLayout(table);
    tableColumn->setContentsMargins(0, 0, 0, 0);
    tableColumn->setSpacing(0);
    m_scroll = new QScrollArea;
    m_scroll->setObjectName(QStringLiteral("timetable-scroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The grid grows with the scroll area, so few periods stretch to fill the height. Once the
    // rows' minimum heights no longer fit, it scrolls.
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_grid = new _Grid(nullptr);
    m_scroll->setWidget(m_grid);
    tableColumn->addWidget(m_scroll, 1);

    m_editBar = new QWidget;
    m_editBar->setObjectName(QStringLiteral("timetable-edit-controls"));
    auto *bar = new QHBoxLayout(m_editBar);
    bar->setContentsMargins(12, 12, 12, 12);
    bar->setSpacing(12);
    auto *add = new DDashedButton(QStringLiteral("＋ 교시 추가"), [this] { _launch(_addPeriod(), QStringLiteral("timetable add period")); });
    // The inner button is kept, not its dashed wrapper, because text and enabled state are set on
    // the button.
    m_addButton = add->button();
    m_addButton->setObjectName(QStringLiteral("timetable-add-period"));
    bar->addWidget(add, 1);
    m_removeButton = timetableHeaderButton(QStringLiteral("timetable-remove-period"), QStringLiteral("destructive"));
    m_removeButton->setText(QStringLiteral("－ 마지막 교시 삭제"));
    connect(m_removeButton, &QPushButton::clicked, this,
            [this] { _launch(_removeLastPeriod(), QStringLiteral("timetable remove period")); });
    bar->addWidget(m_removeButton, 0);
    tableColumn->addWidget(m_editBar, 0);

    m_tableCard = new desktop::DCard(table, QMargins(0, 0, 0, 0));
    column->addWidget(m_tableCard, 1);

    auto *foot = new FootNote(QStringLiteral("칸을 클릭해 고치고, 교시 시간은 고치는 중 왼쪽에서 바꿀 수 있어요."));
    foot->setObjectName(QStringLiteral("timetable-foot"));
    column->addWidget(foot, 0);
    column->addStretch(0);
    return body;
}

// Looks only at the semester on show. A grid without rows is empty too, and one real subject is
// enough to make it not empty.
bool TimetablePage::_isTimetableEmpty() const
{
    for (const QStringList &row : m_store.timetableGrids().value(m_store.semester()))
        for (const QString &cell : row)
            if (!isEmptyCell(cell))
                return false;
    return true;
}

// Brings the whole view in line with the store and the page's state. It runs on each store change,
// whenever either controller turns busy or idle, and on entering or leaving editing mode, so it
// has to leave focus and half-typed text alone.
void TimetablePage::_rebuild()
{
    _rebuildHeader();
    // In editing mode an empty timetable still shows the table, since the teacher needs its cells
    // to fill it.
    const bool empty = _isTimetableEmpty() && !m_editing;
    m_emptyCard->setVisible(empty);
    m_tableCard->setVisible(!empty);
    // The empty card may take up height only while it is on show; otherwise the table card keeps
    // all the stretch.
    if (auto *column = qobject_cast<QVBoxLayout *>(m_emptyCard->parentWidget()->layout()))
        column->setStretchFactor(m_emptyCard, empty ? 1 : 0);
    _rebuildGrid();
}

void TimetablePage::_rebuildHeader()
{
    const int semester = m_store.semester();
    if (ElidedText *subtitle = m_frame->header()->subtitleText())
        subtitle->setText(QStringLiteral("%1학년도 · %2학기").arg(m_store.timetableAcademicYear()).arg(semester));
    if (m_editing) {
        m_editButton->setText(QStringLiteral("고치기 끝내기"));
        setKind(m_editButton, QStringLiteral("filled"));
        // Editing cannot be ended while a change to the periods or the term is running. Starting
        // it is possible at any time.
        m_editButton->setEnabled(!m_mutationAction->isBusy());
    } else {
        m_editButton->setText(QStringLiteral("고치기"));
        setKind(m_editButton, QStringLiteral("outlined"));
        m_editButton->setEnabled(true);
    }
    // Names the semester to copy from, which is the one not on show: 2 while semester 1 is shown,
    // and 1 otherwise.
    m_copyButton->setText(QStringLiteral("%1학기 시간표 가져오기").arg(semester == 1 ? 2 : 1));
    m_printButton->setText(m_printing ? QStringLiteral("준비 중…") : QStringLiteral("인쇄"));
    m_printButton->setEnabled(!m_printing);
    // The labels above differ in length, so the header has to be laid out again.
    m_frame->header()->updateGeometry();
}

void TimetablePage::_rebuildGrid()
{
    const int periods = int(m_store.timetableGrids().value(m_store.semester()).size());
    // The two modes use different widgets for heads and cells, so a switch clears all rows and the
    // next step builds them afresh. Within one mode rows are reused.
    if (m_builtEditing != m_editing) {
        m_grid->removeRowsFrom(0);
        m_builtEditing = m_editing;
    }
    // Rows must match the number of periods before the contents are written into them by index.
    _rebuildGridStructure(periods);
    _updateGridContent();

    const bool busy = m_mutationAction->isBusy();
    m_editBar->setVisible(m_editing);
    m_addButton->setText(busy ? QStringLiteral("저장 중…") : QStringLiteral("＋ 교시 추가"));
    m_addButton->setEnabled(!busy);
    m_removeButton->setVisible(periods > kMinimumPeriodsKept);
    m_removeButton->setEnabled(!busy);
}

// Removes surplus rows and builds only those that are missing. Going from 6 to 7 periods adds one
// row and leaves the other six widgets as they are, with their focus and cursor.
void TimetablePage::_rebuildGridStructure(int periods)
{
    m_grid->removeRowsFrom(periods);
    const QPointer<TimetablePage> self(this);
    while (m_grid->rows.size() < periods) {
        const int period = int(m_grid->rows.size());
        _Grid::Row row;
        row.head = new QWidget(m_grid);
        row.head->setObjectName(QStringLiteral("timetable-head-%1").arg(period));
        row.head->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Ignored);
        auto *headColumn = new QVBoxLayout(row.head);
        headColumn->setContentsMargins(8, 4, 8, 4);
        headColumn->setSpacing(2);
        headColumn->addStretch(1);
        auto *name = new ElidedText(QStringLiteral("%1교시").arg(period + 1), TextRole::controlLabel, row.head);
        name->setAlignment(Qt::AlignHCenter);
        headColumn->addWidget(name);
        if (m_editing) {
            auto *times = new QWidget(row.head);
            auto *timesRow = new QHBoxLayout(times);
            timesRow->setContentsMargins(0, 0, 0, 0);
            timesRow->setSpacing(4);
            row.start = new TimeField(times);
            row.start->setObjectName(QStringLiteral("timetable-time-start-%1").arg(period));
            row.end = new TimeField(times);
            row.end->setObjectName(QStringLiteral("timetable-time-end-%1").arg(period));
            auto *tilde = new ElidedText(QStringLiteral("~"), TextRole::caption, times);
            timesRow->addStretch(1);
            timesRow->addWidget(row.start);
            timesRow->addWidget(tilde);
            timesRow->addWidget(row.end);
            timesRow->addStretch(1);
            // Both fields share one pair of handlers; start is captured by value and tells
            // _onTimeChanged which end of the period was edited.
            for (const bool start : {true, false}) {
                TimeField *field = start ? row.start : row.end;
                field->onChanged = [self, period, start](const QString &text) {
                    if (self)
                        self->_onTimeChanged(period, start, text);
                };
                field->onSubmitted = [self] {
                    if (self)
                        self->_launch(self->_commitPending(), QStringLiteral("timetable time submit"));
                };
            }
            headColumn->addWidget(times);
        } else {
            row.time = new ElidedText(QString(), TextRole::caption, row.head);
            row.time->setObjectName(QStringLiteral("timetable-time-%1").arg(period));
            row.time->setAlignment(Qt::AlignHCenter);
            row.time->setColorOverride(tokens::muted);
            headColumn->addWidget(row.time);
        }
        headColumn->addStretch(1);
        m_grid->layout->addWidget(row.head, period + 1, 0);

        // value() gives an empty list or text for a missing index, so a stored row with fewer than
        // five subjects still gets five cells, the last ones blank.
        const QStringList subjects = m_store.timetableGrids().value(m_store.semester()).value(period);
        for (int day = 0; day < kDays; ++day) {
            const QString subject = subjects.value(day);
            QWidget *cell = nullptr;
            if (m_editing) {
                // A queued edit wins over the stored subject, so rebuilding the rows does not lose
                // what was typed but not yet written. A cell that was emptied by the teacher and
                // is still queued stays empty.
                const QString text = m_pendingCells.value({period, day}).value_or(shownSubject(subject));
                auto *edit = new CellEdit(subject, text, m_grid);
                edit->setObjectName(QStringLiteral("timetable-cell-edit-%1-%2").arg(period).arg(day));
                edit->onChanged = [self, period, day](const QString &typed) {
                    if (self)
                        self->_onCellChanged(period, day, typed);
                };
                edit->onSubmitted = [self, period, day](const QString &typed) {
                    if (self)
                        self->_onCellSubmitted(period, day, typed);
                };
                cell = edit;
            } else {
                cell = new ReadCell(shownSubject(subject), [self, period, day] {
                    if (self)
                        self->_beginEditingAt(period, day);
                }, m_grid);
                cell->setObjectName(QStringLiteral("timetable-cell-%1-%2").arg(period).arg(day));
            }
            m_grid->layout->addWidget(cell, period + 1, day + 1);
            row.cells.append(cell);
            // A widget added under a parent that is already visible starts hidden. Showing it here
            // has it ready when _beginEditingAt gives it the focus.
            cell->show();
        }
        row.head->show();
        // Each row needs at least this height and shares the rest equally: 7 periods take 392
        // pixels below the header before the table starts to scroll.
        m_grid->layout->setRowMinimumHeight(period + 1, kMinimumRowHeight);
        m_grid->layout->setRowStretch(period + 1, 1);
        m_grid->rows.append(row);
    }
    // Runs after the new rows are in the list, because it sets the width of their heads as well.
    m_grid->setHeadWidth(_headWidth());
    if (m_editing) {
        // Tab runs Monday to Friday, then on to the next period.
        QWidget *previous = nullptr;
        // previous is carried over from row to row, which links a period's Friday to the next
        // one's Monday. The time fields take focus by click only and stay out of this chain.
        for (const _Grid::Row &row : std::as_const(m_grid->rows)) {
            for (QWidget *cell : row.cells) {
                if (previous)
                    QWidget::setTabOrder(previous, cell);
                previous = cell;
            }
        }
    }
}

void TimetablePage::_updateGridContent()
{
    const QList<QStringList> grid = m_store.timetableGrids().value(m_store.semester());
    const QStringList times = m_store.timetableTimes().value(m_store.semester());
    const QDateTime now = m_store.now();
    int current = -1;
    for (int period = 0; period < m_grid->rows.size(); ++period) {
        _Grid::Row &row = m_grid->rows[period];
        const QString time = times.value(period);
        // When the times of two periods overlap, the earlier row wins.
        if (current < 0 && _isCurrentPeriod(time, now))
            current = period;
        row.head->setProperty("currentPeriod", _isCurrentPeriod(time, now));
        if (row.time) {
            row.time->setText(time);
        } else if (row.start && (row.builtTime != time || row.builtRevision != m_timeFieldRevision)) {
            // Reached only when the stored time or m_timeFieldRevision has changed since the last
            // fill. Raising the revision therefore makes the fields refill even when the stored
            // time is the same.
            row.builtTime = time;
            row.builtRevision = m_timeFieldRevision;
            const auto [start, end] = _timePartsOf(period);
            row.start->setFieldText(start);
            row.end->setFieldText(end);
        }
        const QStringList subjects = grid.value(period);
        for (int day = 0; day < row.cells.size(); ++day) {
            const QString subject = subjects.value(day);
            // The cells have no Q_OBJECT of their own, so qobject_cast could not tell them apart
            // and dynamic_cast is used.
            if (auto *read = dynamic_cast<ReadCell *>(row.cells.at(day))) {
                read->setText(shownSubject(subject));
            } else if (auto *edit = dynamic_cast<CellEdit *>(row.cells.at(day)); edit && edit->builtSubject != subject) {
                // A newer stored subject rebuilds the field, unless a newer
                // edit of the cell still waits to be written.
                edit->builtSubject = subject;
                // If the store moves from "국어" to "수학" while "과학" is queued for the cell, the
                // field shows "과학"; with nothing queued it shows "수학". setCellText does not report
                // an edit, so this adds nothing to the queue.
                edit->setCellText(m_pendingCells.value({period, day}).value_or(shownSubject(subject)));
            }
        }
    }
    // Only the first matching row is the current one.
    for (int period = 0; period < m_grid->rows.size(); ++period)
        m_grid->rows[period].head->setProperty("currentPeriod", period == current);
    m_grid->currentRow = current;
    // The highlight is painted by the grid, not by the cells, so a new current row needs a repaint
    // of the grid itself.
    m_grid->update();
}

void TimetablePage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Waits for the event loop so that the show is complete; by then the page may be hidden or
    // gone. Keys go to the focused widget, so the page takes the focus unless something inside it
    // already has it.
    QTimer::singleShot(0, this, [self = QPointer<TimetablePage>(this)] {
        if (!self || !self->isVisible())
            return;
        QWidget *focused = QApplication::focusWidget();
        if (!focused || !self->isAncestorOf(focused))
            self->setFocus(Qt::OtherFocusReason);
    });
}

// Called from a click on a read cell. The rebuild replaces that cell with a field at the same
// period and day, so the two indices, unlike a pointer to the cell, still hold afterwards.
void TimetablePage::_beginEditingAt(int period, int day)
{
    m_editing = true;
    _rebuild();
    // After the next frame, when the field exists and is shown.
    QTimer::singleShot(0, this, [self = QPointer<TimetablePage>(this), period, day] {
        // Before the timer fires, the page can be closed or hidden and the store can lose periods,
        // so everything is checked again.
        if (!self || !self->isVisible() || period >= self->m_grid->rows.size())
            return;
        const _Grid::Row &row = self->m_grid->rows.at(period);
        if (day < row.cells.size())
            row.cells.at(day)->setFocus(Qt::MouseFocusReason);
    });
}

QCoro::Task<> TimetablePage::_finishEditing()
{
    QPointer<TimetablePage> self(this);
    // Takes the focus out of the field that is about to be removed. The reason is not a mouse one,
    // so eventFilter does not take it for a tap outside and start a second write.
    if (QWidget *focused = QApplication::focusWidget(); focused && isAncestorOf(focused))
        setFocus(Qt::OtherFocusReason);
    auto commit = _commitPending();
    co_await std::move(commit);
    if (!self)
        co_return;
    // Editing ends only when the queue is empty. If edits are still waiting after the write, the
    // fields stay open with their text in view.
    if (!self->hasPendingEdits()) {
        self->m_editing = false;
        self->_rebuild();
    }
}

// Keeps Escape for a dialog lying over the page. Without a window, a dialog host or an open dialog
// there is nothing above.
bool TimetablePage::_hasDialogAbove() const
{
    QWidget *top = window();
    if (!top)
        return false;
    DialogHost *host = DialogHost::of(top);
    if (!host || host->count() == 0)
        return false;
    // The page inside the topmost dialog has no dialog above it.
    return ModalOverlay::of(this) != host->top();
}

// Returns true only when Escape is used up here. The filter then stops the event, so the same key
// press does not also reach the focused field or close something around the page.
bool TimetablePage::_onHardwareKey(QKeyEvent *event)
{
    if (event->key() != Qt::Key_Escape || !m_editing || !isVisible() || _hasDialogAbove())
        return false;
    _launch(_finishEditing(), QStringLiteral("timetable finish editing"));
    return true;
}

void TimetablePage::_onPressAnywhere(QWidget *target)
{
    QWidget *focused = QApplication::focusWidget();
    // Only a press made while a field of the grid has the focus can be a tap outside that field.
    if (!m_editing || !focused || !m_grid->isAncestorOf(focused))
        return;
    // A QTextEdit receives its presses on an inner viewport, so a press on a child of the focused
    // field counts as inside it.
    if (target == focused || focused->isAncestorOf(target) || isButton(target))
        return;
    // A cell gives up the focus on a tap outside, while a time field keeps it; the queue is
    // written in both cases.
    if (dynamic_cast<CellEdit *>(focused))
        setFocus(Qt::OtherFocusReason);
    _launch(_commitPending(), QStringLiteral("timetable tap outside"));
}

bool TimetablePage::eventFilter(QObject *watched, QEvent *event)
{
    auto *widget = qobject_cast<QWidget *>(watched);
    // The application-wide filter sees events of all windows and of objects that are no widgets;
    // these pass untouched.
    if (!widget || widget->window() != window())
        return false;
    if (event->type() == QEvent::KeyPress)
        return _onHardwareKey(static_cast<QKeyEvent *>(event));
    // A press on another field or button takes the focus before the press
    // arrives: that, too, is a tap outside the field.
    if (event->type() == QEvent::FocusOut && static_cast<QFocusEvent *>(event)->reason() == Qt::MouseFocusReason
        && m_editing && m_grid->isAncestorOf(widget) && (dynamic_cast<CellEdit *>(widget) || dynamic_cast<TimeField *>(widget))
        && !isButton(QApplication::focusWidget())) {
        // By the time FocusOut arrives, focusWidget() already names the widget gaining the focus,
        // which is how the test above leaves buttons out. The event itself goes on to the field.
        _launch(_commitPending(), QStringLiteral("timetable tap outside"));
        return false;
    }
    if (event->type() == QEvent::MouseButtonPress) {
        // A press travels up through the parents; it is one tap.
        const auto *press = static_cast<QMouseEvent *>(event);
        // While a press is passed up from child to parent it keeps its timestamp, so a repeated
        // stamp means the same press and is handled once. A stamp of 0 says nothing about identity
        // and is treated as a new press.
        const qint64 stamp = qint64(press->timestamp());
        if (stamp == m_lastPressStamp && stamp != 0)
            return false;
        m_lastPressStamp = stamp;
        _onPressAnywhere(widget);
    }
    return false;
}

void TimetablePage::_showMessage(const QString &text, QString actionLabel, std::function<void()> action)
{
    // With no snack bar host around the page, the message is dropped.
    SnackBarHost *host = SnackBarHost::of(this);
    if (!host)
        return;
    SnackRequest request;
    request.message = text;
    request.origin = this;
    request.actionLabel = std::move(actionLabel);
    // The retry slot carries whatever action goes with the label, for example undoing the removal
    // of a period.
    request.onRetry = std::move(action);
    host->enqueue(std::move(request));
}

void TimetablePage::_launch(QCoro::Task<> task, const QString &what)
{
    launchDetached(std::move(task), what);
}

// --- periods, terms and the copy ---------------------------------------------------

QCoro::Task<> TimetablePage::_addPeriod()
{
    // The operation captures the store instead of the page, so it does not depend on the page
    // still being there while it runs.
    DemoStore *store = &m_store;
    auto run = m_mutationAction->run(this, [store] { return store->addPeriod(); });
    co_await std::move(run);
}

namespace {

// The controller runs tasks without a result, so what was removed is passed back through a shared
// optional. Sharing it keeps the storage alive for both sides, whichever ends first.
QCoro::Task<> removeInto(DemoStore *store, std::shared_ptr<std::optional<TimetablePeriod>> removed)
{
    auto removing = store->removePeriod();
    *removed = co_await std::move(removing);
}

// The period is taken by value: the coroutine keeps its own copy across the wait, when the
// caller's may be gone.
QCoro::Task<> restoreInto(DemoStore *store, TimetablePeriod period, std::shared_ptr<bool> restored)
{
    auto restoring = store->restorePeriod(std::move(period));
    *restored = co_await std::move(restoring);
}

} // namespace

QCoro::Task<> TimetablePage::_removeLastPeriod()
{
    QPointer<TimetablePage> self(this);
    DemoStore *store = &m_store;
    auto removed = std::make_shared<std::optional<TimetablePeriod>>();
    auto run = m_mutationAction->run(this, [store, removed] { return removeInto(store, removed); });
    const bool ok = co_await std::move(run);
    // Undo is offered only when the run succeeded, a period was really removed and the page is
    // still there to show the message.
    if (!ok || !*removed || !self)
        co_return;
    // Copied into the message's action, which may run long after this coroutine has ended.
    const TimetablePeriod period = **removed;
    self->_showMessage(QStringLiteral("마지막 교시를 삭제했어요."), QStringLiteral("되돌리기"), [self, period] {
        if (self)
            self->_launch(self->_undoRemovedPeriod(period), QStringLiteral("timetable undo removal"));
    });
}

QCoro::Task<> TimetablePage::_undoRemovedPeriod(TimetablePeriod period)
{
    QPointer<TimetablePage> self(this);
    DemoStore *store = &m_store;
    auto restored = std::make_shared<bool>(false);
    auto run = m_undoAction->run(this, [store, period, restored] { return restoreInto(store, period, restored); });
    const bool ok = co_await std::move(run);
    // Here the run itself succeeded but the store did not put the period back. A failed run gets
    // no message from this method.
    if (ok && !*restored && self)
        self->_showMessage(QStringLiteral("시간표 범위가 바뀌어 삭제한 교시를 되돌리지 못했어요."));
}

QCoro::Task<> TimetablePage::_pickSemester()
{
    QPointer<TimetablePage> self(this);
    // Queued cells are keyed by period and day without a semester, so they are written before the
    // term changes; otherwise they could be laid over the cells of the new term.
    auto commit = _commitPending();
    co_await std::move(commit);
    if (!self)
        co_return;
    const int year = self->m_store.timetableAcademicYear();
    const std::pair<int, int> shown{year, self->m_store.semester()};
    QList<std::pair<std::pair<int, int>, QString>> options;
    // Offers six terms around the current year: with 2025 shown, from 2024 semester 1 to 2026
    // semester 2.
    for (int y = year - 1; y <= year + 1; ++y)
        for (int semester = 1; semester <= 2; ++semester)
            options.append({{y, semester}, QStringLiteral("%1학년도 %2학기").arg(y).arg(semester)});
    auto picking = showDSelect<std::pair<int, int>>(self, shown, options, QStringLiteral("학년도·학기 선택"));
    const std::optional<std::pair<int, int>> picked = co_await std::move(picking);
    // Closing the picker without a choice changes nothing.
    if (!picked || !self)
        co_return;
    DemoStore *store = &self->m_store;
    const auto [pickedYear, pickedSemester] = *picked;
    auto run = self->m_mutationAction->run(self.data(), [store, pickedYear, pickedSemester] {
        return store->selectTimetablePeriod(pickedYear, pickedSemester);
    });
    co_await std::move(run);
}

QCoro::Task<> TimetablePage::_copySemester()
{
    QPointer<TimetablePage> self(this);
    // Writing the queue first lets the count of filled cells below include edits just made, so the
    // warning gives the right number.
    auto commit = _commitPending();
    co_await std::move(commit);
    if (!self)
        co_return;
    const int shown = self->m_store.semester();
    const int other = shown == 1 ? 2 : 1;
    // An empty source ends the flow before the question, since copying it could only clear the
    // semester on show.
    if (self->m_store.timetableFilledCellCount(other) == 0) {
        self->_showMessage(QStringLiteral("%1학기 시간표가 비어 있어 복사할 게 없어요.").arg(other));
        co_return;
    }
    // The wording depends on what would be lost: with 23 filled cells in semester 1 the question
    // says that 23 cells are replaced by semester 2's, and with none it simply asks whether to
    // copy. The same test sets the last argument of the dialog.
    const int filled = self->m_store.timetableFilledCellCount(shown);
    const QString message = filled > 0
        ? QStringLiteral("지금 %1학기 시간표 %2칸이 지워지고 %3학기 것으로 바뀌어요").arg(shown).arg(filled).arg(other)
        : QStringLiteral("%1학기 시간표를 현재 %2학기로 복사할까요?").arg(other).arg(shown);
    auto asking = showDConfirmModal(self, QStringLiteral("가져오기"), message,
                                    QStringLiteral("%1학기 시간표 가져오기").arg(other), filled > 0);
    const bool confirmed = co_await std::move(asking);
    if (!confirmed || !self)
        co_return;
    DemoStore *store = &self->m_store;
    auto run = self->m_mutationAction->run(self.data(), [store, other] { return store->copySemesterInto(other); });
    const bool ok = co_await std::move(run);
    if (ok && self)
        self->_showMessage(QStringLiteral("%1학기 시간표를 %2학기로 복사했어요.").arg(other).arg(shown));
}

// --- print ---------------------------------------------------------------------

namespace {

// The store's term as it stands when the print service asks for the page.
QCoro::Task<QByteArray> layOutTimetable(QPointer<DemoStore> store, QByteArray regular, QByteArray bold,
                                        PdfPageFormat format)
{
    // The print service may ask for the layout after the store has been destroyed; the guarded
    // pointer is null then and the layout stops with an exception.
    if (!store)
        throw StateException(QStringLiteral("The desktop store is gone"));
    TimetablePdfRequest request;
    request.classLabel = store->className();
    request.academicYear = store->timetableAcademicYear();
    request.semester = store->semester();
    // Grid and times are looked up with the semester already put in the request, so title,
    // subjects and times belong to the same term.
    request.grid = store->timetableGrids().value(request.semester);
    request.periodTimes = store->timetableTimes().value(request.semester);
    request.format = format;
    request.regularFont = std::move(regular);
    request.boldFont = std::move(bold);
    co_return TimetablePdf::build(request);
}

} // namespace

QCoro::Task<> TimetablePage::_print()
{
    // The flag is set before the first wait, so a second click while the document is being
    // prepared ends here.
    if (m_printing)
        co_return;
    QPointer<TimetablePage> self(this);
    m_printing = true;
    _rebuildHeader();
    // Queued edits are neither written first nor printed: the document is
    // what the store holds.
    const QString name = TimetablePdf::documentName(m_store.timetableAcademicYear(), m_store.semester());
    const QPointer<DemoStore> store(&m_store);
    // Stays empty if an exception comes before the result; the service itself can also return it
    // empty, and that case gets no message.
    std::optional<bool> printed;
    std::exception_ptr failure;
    try {
        PdfFontCache fonts;
        auto loading = fonts.fill();
        co_await std::move(loading);
        // A teacher who has left the page gets no print dialog.
        if (!self)
            co_return;
        // The layout owns its fonts and a guarded store pointer and refers to nothing on the page.
        // It can be called again for another page format and reads the store anew each time.
        PrintLayout layout = [store, regular = fonts.regular(), bold = fonts.bold()](PdfPageFormat format) {
            return layOutTimetable(store, regular, bold, format);
        };
        auto printing = printPdfDocument(name, std::move(layout), TimetablePdf::defaultFormat(), self.data());
        printed = co_await std::move(printing);
    } catch (...) {
        // The exception is kept so that the code below can log it even if the page has gone, and
        // show a message only if it has not.
        failure = std::current_exception();
    }
    if (failure)
        logHandledError(QStringLiteral("Timetable print"), failure, QString());
    if (!self)
        co_return;
    // A thrown error and a false result get different messages. Success and an empty result say
    // nothing.
    if (failure)
        self->_showMessage(QStringLiteral("인쇄 문서를 만들지 못했어요. 다시 시도해 주세요."));
    else if (printed && !*printed)
        self->_showMessage(QStringLiteral("인쇄를 마치지 못했어요. 다시 시도해 주세요."));
    // Reached on success and on failure alike, so the button is usable again as long as the page
    // exists; the earlier returns happen only when it is gone.
    self->m_printing = false;
    self->_rebuildHeader();
}

} // namespace norvash
