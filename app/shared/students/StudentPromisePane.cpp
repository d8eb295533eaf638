/*
 * Builds and drives a student's promise pane: a card of open promises with a folding history, a
 * few suggested promises under it, and the dialogs that add, edit, cancel or accept them. A load
 * reads both lists into m_loaded and the whole body is then rebuilt from it. User actions run as
 * detached coroutines that copy their write target first, then wait for a dialog or a write, and
 * then reload, so the screen changes by reading back rather than by patching rows. After a
 * co_await the pane is reached through a QPointer, since it may be gone by then. A generation
 * number makes the newest load win over earlier ones.
 */
#include "shared/students/StudentPromisePane.h"

#include "account/repositories/M3Repository.h"
#include "api/MutationErrors.h"
#include "core/Async.h"
#include "core/Text.h"
#include "domain/LocalDateTime.h"
#include "shared/widgets/MacSelectAllShortcut.h"
#include "ui/CircularSpinner.h"
#include "ui/DModal.h"
#include "ui/DPressable.h"
#include "ui/DesktopWidgets.h"
#include "ui/DialogHost.h"
#include "ui/DsDialog.h"
#include "ui/FormDismissal.h"
#include "ui/KitIcons.h"
#include "ui/KitText.h"
#include "ui/KoreanWordText.h"
#include "ui/PhoneKit.h"
#include "ui/PhoneSheets.h"
#include "ui/RoundedFill.h"
#include "ui/SnackBar.h"
#include "ui/Tokens.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <any>

namespace norvash {

namespace {

// These values are compared with a promise's status and passed to updatePromiseStatus. A status
// that is none of the three is treated as open: its box is unticked and its row stays editable.
const QString kPromiseOpen = QStringLiteral("open");
const QString kPromiseDone = QStringLiteral("done");
const QString kPromiseCanceled = QStringLiteral("canceled");
// The first suggestions shown under the card; the rest wait behind "더 보기".
constexpr int kPromiseSuggestionsShown = 3;

// The key becomes the object name and the kind goes into the "dKind" property. An empty callback
// is allowed: the click then does nothing here, which the history toggle uses to connect its own
// handler. The button has no parent until the caller adds it to a layout.
QPushButton *promisePaneButton(const QString &label, const QString &key, const char *kind,
                               std::function<void()> onPressed)
{
    auto *button = new QPushButton(label);
    button->setObjectName(key);
    button->setProperty("dKind", QString::fromLatin1(kind));
    button->setCursor(Qt::PointingHandCursor);
    // Qt turns auto-default on for buttons inside a QDialog, where Enter could then press this
    // one.
    button->setAutoDefault(false);
    // The button is also the connection's context, so the stored callback goes away with it.
    QObject::connect(button, &QPushButton::clicked, button, [onPressed = std::move(onPressed)] {
        if (onPressed)
            onPressed();
    });
    return button;
}

// An icon-only button with its tooltip as its name.
QPushButton *promiseIconButton(KitIcon icon, const QString &tip, const QString &key, std::function<void()> onPressed)
{
    QPushButton *button = promisePaneButton(QString(), key, "text", std::move(onPressed));
    button->setIcon(kitIcon(icon, 18, tokens::color(tokens::muted)));
    button->setIconSize(QSize(18, 18));
    button->setToolTip(tip);
    // The button has no text, so without this a screen reader would have no name to read.
    button->setAccessibleName(tip);
    button->setFixedSize(32, 32);
    return button;
}

// Switches an action on or off whatever it is built from: the DPressable itself, the push button
// itself, or else the first push button found inside it. A null action is accepted because a
// dialog's text field can report a change before its save button is stored in the draft, or after
// it is destroyed.
void promiseSetPressEnabled(QWidget *action, bool enabled)
{
    if (!action)
        return;
    if (auto *pressable = qobject_cast<DPressable *>(action))
        pressable->setPressEnabled(enabled);
    if (auto *button = qobject_cast<QPushButton *>(action))
        button->setEnabled(enabled);
    else if (auto *inner = action->findChild<QPushButton *>())
        inner->setEnabled(enabled);
}

// Puts the name on the push button inside the action when there is one, otherwise on the action.
// Unlike promiseSetPressEnabled, it needs an action that is not null.
void promiseNameAction(QWidget *action, const QString &key)
{
    if (auto *button = action->findChild<QPushButton *>())
        button->setObjectName(key);
    else
        action->setObjectName(key);
}

// The tick box of a promise row in a target as large as the row's icon
// buttons: a press anywhere in it ticks, not only on the 18-pixel box.
class PromiseCheckTarget final : public QWidget {
public:
    // The layout makes the box a child of this target, so m_check lives as long as the target
    // does.
    explicit PromiseCheckTarget(DCheckbox *check)
        : m_check(check)
    {
        setObjectName(QStringLiteral("promise-check-target"));
        setFixedSize(32, 32);
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(check, 0, Qt::AlignCenter);
        // The enabled state is read once for the cursor, so the box must be enabled or disabled
        // before it is wrapped. Presses ask for the state again.
        if (check->isEnabled())
            setCursor(Qt::PointingHandCursor);
    }

protected:
    // The base handler is left out on purpose of order: it would ignore the press and pass it to
    // the row, and the release would then not come here. A press with another button clears the
    // mark.
    void mousePressEvent(QMouseEvent *event) override { m_down = event->button() == Qt::LeftButton; }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // The release must also fall inside the 32 by 32 square: pressing at (5, 5) and letting go
        // at (40, 5) does not tick, so a press can be dragged away to drop it.
        const bool tap = m_down && rect().contains(event->position().toPoint());
        m_down = false;
        if (tap && m_check->isEnabled())
            m_check->accessiblePress();
    }

private:
    DCheckbox *m_check;
    bool m_down = false;
};

// The promise dialog's working values and the widgets that show them.
struct PromiseDialogDraft {
    // The two initial values stay as they were at opening; changed() compares the working values
    // with them.
    QString initialContent;
    std::optional<QDateTime> initialDue;
    // Holds the text as typed. It is trimmed only for the save check and the result, so the field
    // is not altered while the user types.
    QString text;
    std::optional<QDateTime> due;
    QDate today;
    // Not owned. Null makes the date sheet use the system clock.
    Clock *clock = nullptr;
    // True while the date sheet is open, so a second tap on the due field does not open another.
    bool picking = false;
    // The dialog's callbacks share ownership of the draft, while the draft only watches the
    // widgets. That avoids an ownership cycle, and the pointers turn null when the dialog is
    // destroyed.
    QPointer<QWidget> save;
    QPointer<QWidget> dueHolder;
    QPointer<QVBoxLayout> dueLayout;

    // The text is compared untrimmed, so one added space counts as a change. Due dates are
    // compared by local day, so a different time on the same day does not.
    bool changed() const { return text != initialContent || !sameLocalDay(due, initialDue); }
    QString trimmed() const { return text::trim(text); }
};

// The suggestion editor's working values.
struct SuggestionEditorDraft {
    QString initialContent;
    QString text;
    QPointer<QWidget> save;
    bool changed() const { return text != initialContent; }
    QString trimmed() const { return text::trim(text); }
};

// Declared ahead because the two functions need each other: showing the field offers the picker,
// and a picked day shows the field again.
void promiseDialogShowDue(const std::shared_ptr<PromiseDialogDraft> &draft, QPointer<ModalOverlay> dialog);

// Opens the date sheet and writes the chosen day into the draft. Both parameters are taken by
// value: the coroutine keeps the draft alive while the sheet is open, and the dialog pointer tells
// it afterwards whether the dialog still exists.
QCoro::Task<> promiseDialogPickDue(QPointer<ModalOverlay> dialog, std::shared_ptr<PromiseDialogDraft> draft)
{
    if (!dialog || dialog->isClosing() || draft->picking)
        co_return;
    draft->picking = true;
    const QDateTime first(QDate(2020, 1, 1), QTime(0, 0));
    const QDateTime last(QDate(2100, 1, 1), QTime(0, 0));
    // The sheet opens on the due day already set, in local time, or on the day the dialog was
    // opened when there is none.
    const QDateTime initial = draft->due ? draft->due->toLocalTime() : draft->today.startOfDay();
    std::optional<QDate> picked;
    try {
        auto sheet = ui::phone::showDateSheet(dialog->card(), first, initial, last,
                                              draft->clock ? *draft->clock : Clock::system());
        picked = co_await std::move(sheet);
    } catch (...) {
        // The flag is cleared on failure too. Left true, the check at the top would turn away
        // later taps for the rest of the dialog.
        draft->picking = false;
        throw;
    }
    draft->picking = false;
    // Leaving the sheet without a day keeps the earlier due date; removing it is the job of the
    // clear button.
    if (!picked || !dialog || dialog->isClosing())
        co_return;
    // The day already set keeps its stored time, so the dialog stays unchanged.
    if (!sameLocalDay(draft->due, picked->startOfDay()))
        draft->due = picked->startOfDay();
    promiseDialogShowDue(draft, dialog);
}

// The "기한" field and, with a due date, "기한 지우기" under it.
void promiseDialogShowDue(const std::shared_ptr<PromiseDialogDraft> &draft, QPointer<ModalOverlay> dialog)
{
    // Both pointers are null once the dialog's widgets are destroyed, and there is nothing left to
    // fill.
    if (!draft->dueLayout || !draft->dueHolder)
        return;
    // takeAt hands over the layout item but not its widget, so each is disposed of separately. The
    // widget is hidden at once, to keep old and new fields from showing together, and deleted
    // later because one of its own handlers may still be running.
    while (QLayoutItem *item = draft->dueLayout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    const bool none = !draft->due;
    // The stored moment is turned into a local day first; 7 March 2025 shows as "2025.03.07".
    const QString value =
        none ? QStringLiteral("기한 미지정") : draft->due->toLocalTime().date().toString(QStringLiteral("yyyy.MM.dd"));
    auto *field = new DsDialogField(QStringLiteral("기한"), value, [dialog, draft] {
        launchDetached(promiseDialogPickDue(dialog, draft), QStringLiteral("promise due date"));
    }, none);
    field->setObjectName(QStringLiteral("promise-dialog-due"));
    draft->dueLayout->addWidget(field);
    if (!none) {
        auto *row = new QWidget;
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->addStretch(1);
        line->addWidget(promisePaneButton(QStringLiteral("기한 지우기"), QStringLiteral("promise-dialog-due-clear"), "text",
                                          [draft, dialog] {
                                              // The draft is cleared at once, before the rebuild,
                                              // so a save in between already carries no due date.
                                              draft->due.reset();
                                              // Rebuilt after the click that removes the button.
                                              QMetaObject::invokeMethod(
                                                  draft->dueHolder,
                                                  [draft, dialog] { promiseDialogShowDue(draft, dialog); },
                                                  Qt::QueuedConnection);
                                          }));
        draft->dueLayout->addWidget(row);
    }
    // The clear row appears and disappears with the due date, which changes the height the card
    // needs. Placing is queued because on the first call the body has not been handed to the
    // dialog yet. The pointer keeps the call from touching a dialog that has gone.
    if (dialog)
        QMetaObject::invokeMethod(
            dialog,
            [dialog] {
                if (dialog)
                    dialog->placeCard();
            },
            Qt::QueuedConnection);
}

// The modal's list of every suggestion: 55 % of the window's height, kept
// within 320 to 520.
class AllSuggestionsList final : public QScrollArea {
public:
    // A window 800 high gives a list of 440. One of 500 would give 275 and is raised to 320; one
    // of 1000 would give 550 and is cut to 520.
    explicit AllSuggestionsList(int windowHeight)
        : m_height(std::clamp(int(windowHeight * 0.55), 320, 520))
    {
        setObjectName(QStringLiteral("promise-all-suggestions-list"));
        setFrameShape(QFrame::NoFrame);
        setWidgetResizable(true);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setFixedHeight(m_height);
        viewport()->setAutoFillBackground(false);
    }

private:
    int m_height;
};

// What the all-suggestions modal was closed with.
struct SuggestionChoice {
    // True opens the editor on the suggestion, false accepts it as it stands. Closing the modal
    // without a choice yields no SuggestionChoice at all.
    bool edit = false;
    M3PromiseItem suggestion;
};

} // namespace

// Names the year only when it differs from the clock's current one. For 7 March 2025 the label is
// "3월 7일" during 2025 and "2025년 3월 7일" during 2026. Both years are taken in local time, so a
// moment late on 31 December UTC can already belong to the next year.
QString promiseDueLabel(const QDateTime &due, const Clock &clock)
{
    const QDate date = due.toLocalTime().date();
    const QString label = QStringLiteral("%1월 %2일").arg(date.month()).arg(date.day());
    if (date.year() == clock.now().toLocalTime().date().year())
        return label;
    return QStringLiteral("%1년 ").arg(date.year()) + label;
}

StudentPromisePane::StudentPromisePane(M3Repository &repository, QString studentId, Clock &clock,
                                       std::shared_ptr<void> owner, QWidget *parent)
    : QWidget(parent)
    , m_repository(&repository)
    , m_studentId(std::move(studentId))
    , m_clock(clock)
    , m_owner(std::move(owner))
{
    setObjectName(QStringLiteral("promise-pane"));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    // Comes last because it shows the spinner at once, which needs m_layout to exist.
    _reload();
}

StudentPromisePane::~StudentPromisePane() = default;

void StudentPromisePane::setSource(M3Repository &repository, QString studentId, std::shared_ptr<void> owner)
{
    // The same repository and student changes nothing and starts no load. Both must match: the
    // same student in another repository is a new source.
    if (&repository == m_repository && studentId == m_studentId)
        return;
    m_repository = &repository;
    m_studentId = std::move(studentId);
    m_owner = std::move(owner);
    // Another student's promises never show under this one's.
    m_loaded.reset();
    // The fold state belongs to the student just left, so the next one starts with the history
    // closed.
    m_historyExpanded = false;
    _reload();
}

// Starts a load and makes earlier ones stale. If load 4 is still running when load 5 starts, it
// later finds that its number no longer matches and drops its result, so a slow answer cannot
// replace a newer one.
void StudentPromisePane::_reload()
{
    m_loading = true;
    ++m_loadCount;
    const int generation = ++m_generation;
    // m_loading is already true here, so _show keeps a finished body on screen during the load.
    // After setSource has cleared m_loaded it puts up the spinner instead.
    _show();
    launchDetached(_load(generation), QStringLiteral("promise pane load"));
}

QCoro::Task<> StudentPromisePane::_load(int generation)
{
    QPointer<StudentPromisePane> self(this);
    // Taken before the first co_await, so both reads use the same repository and student even if
    // setSource changes the pane meanwhile.
    const WriteTarget target = _target();
    const QDateTime now = m_clock.now();
    Loaded loaded;
    try {
        // A QCoro task starts when it is called, so both reads are under way before the first is
        // awaited.
        auto readPromises = target.repository->promises(now, target.studentId);
        auto readSuggestions = target.repository->suggestedPromises(target.studentId);
        loaded.overview = co_await std::move(readPromises);
        loaded.suggestions = co_await std::move(readSuggestions);
    } catch (...) {
        // Shown as a student without promises; the next reload tries again.
        logHandledError(QStringLiteral("Promise pane load"), std::current_exception(), QString());
        // Also throws away promises that were read before the suggestions failed; the pane shows
        // the result of both reads or of neither.
        loaded = Loaded{};
    }
    // The pointer is tested first because the generation can be read only from a living pane.
    // After the waits the code goes through self, not this.
    if (!self || self->m_generation != generation)
        co_return;
    self->m_loaded = std::move(loaded);
    // Must be cleared before _show, which would otherwise take the result for a load in progress
    // and leave the old body in place.
    self->m_loading = false;
    self->_show();
}

void StudentPromisePane::_launch(QCoro::Task<> task, const char *what)
{
    launchDetached(std::move(task), QString::fromLatin1(what));
}

// Takes a QPointer because a write can finish after the pane is destroyed. The reload reads the
// source the pane has now, which may differ from the one just written to.
void StudentPromisePane::_reloadIfShown(const QPointer<StudentPromisePane> &pane)
{
    if (pane)
        pane->_reload();
}

// Replaces the whole body according to m_loaded and m_loading: a spinner without a result, the old
// body while a reload runs, and a new body once it has finished. The object names of the bodies
// tell which one is up.
void StudentPromisePane::_show()
{
    QWidget *body = nullptr;
    if (!m_loaded) {
        // Only the first load shows the spinner; later ones keep the result.
        if (m_body && m_body->objectName() == u"promise-loading")
            return;
        body = new QWidget;
        body->setObjectName(QStringLiteral("promise-loading"));
        auto *centre = new QVBoxLayout(body);
        centre->setContentsMargins(0, 24, 0, 24);
        centre->addWidget(new CircularSpinner(28, 3.0, tokens::color(tokens::primary)), 0, Qt::AlignHCenter);
    } else {
        // Keeping the body avoids a flash of the spinner after a tick or an edit; the rebuild
        // follows when the load ends.
        if (m_loading && m_body && m_body->objectName() == u"promise-body")
            return;
        body = new QWidget;
        body->setObjectName(QStringLiteral("promise-body"));
        auto *column = new QVBoxLayout(body);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(12);
        column->addWidget(_promiseCard());
        if (QWidget *suggestions = _suggestionSection())
            column->addWidget(suggestions);
    }
    if (m_body) {
        m_layout->removeWidget(m_body);
        m_body->hide();
        // Deletion waits for the event loop. When a write and its reload finish without
        // suspending, the path from a tick to this point runs inside the click of a widget in the
        // old body, which must survive until its handler returns.
        m_body->deleteLater();
    }
    m_body = body;
    m_layout->addWidget(body);
}

// Needs m_loaded to be set, which _show checks before calling. The reference to the overview is
// used only while building; callbacks take copies, since the next load replaces m_loaded.
QWidget *StudentPromisePane::_promiseCard()
{
    const PromiseOverview &overview = m_loaded->overview;
    auto *inner = new QWidget;
    auto *column = new QVBoxLayout(inner);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    header->addWidget(new KoreanWordText(QStringLiteral("약속"), TextRole::sectionTitle), 1, Qt::AlignVCenter);
    QPointer<StudentPromisePane> self(this);
    QPushButton *add = promisePaneButton(QStringLiteral("약속 추가"), QStringLiteral("promise-add"), "outlined", [self] {
        if (self)
            self->_launch(self->_add(), "promise add");
    });
    add->setIcon(kitIcon(KitIcon::plus, 16, tokens::color(tokens::strongSecondary)));
    header->addWidget(add, 0, Qt::AlignVCenter);
    column->addLayout(header);

    if (overview.open.isEmpty()) {
        auto *none = new KoreanWordText(QStringLiteral("진행 중인 약속이 없어요."), TextRole::bodyMuted);
        none->setObjectName(QStringLiteral("promise-empty"));
        column->addWidget(none);
    }
    for (const M3PromiseItem &promise : overview.open) {
        // The repository's overdue list decides, matched by id; no date is compared here. A
        // promise found in that list but not among the open ones gets no row from it.
        const bool overdue = std::any_of(overview.overdue.begin(), overview.overdue.end(),
                                         [&promise](const M3PromiseItem &item) { return item.id == promise.id; });
        column->addWidget(_promiseRow(promise, overdue));
    }

    // The history exists only with something in it. Done promises come before canceled ones, and
    // both are built as not overdue, so a past due date there is not marked in red.
    if (!overview.done.isEmpty() || !overview.canceled.isEmpty()) {
        auto *history = new QWidget;
        history->setObjectName(QStringLiteral("promise-history"));
        auto *historyColumn = new QVBoxLayout(history);
        historyColumn->setContentsMargins(0, 4, 0, 0);
        historyColumn->setSpacing(8);
        // Three done and one canceled give "완료 3 · 취소 1".
        const QString title = QStringLiteral("완료 %1 · 취소 %2").arg(overview.done.size()).arg(overview.canceled.size());
        auto *rows = new QWidget;
        rows->setObjectName(QStringLiteral("promise-history-rows"));
        auto *rowsColumn = new QVBoxLayout(rows);
        rowsColumn->setContentsMargins(0, 0, 0, 0);
        rowsColumn->setSpacing(8);
        for (const M3PromiseItem &promise : overview.done)
            rowsColumn->addWidget(_promiseRow(promise, false));
        for (const M3PromiseItem &promise : overview.canceled)
            rowsColumn->addWidget(_promiseRow(promise, false));
        rows->setVisible(m_historyExpanded);
        QPointer<QWidget> rowsGuard(rows);
        // Built with an empty callback because the handler needs the button itself to change its
        // chevron; it is connected below.
        QPushButton *toggle = promisePaneButton(title, QStringLiteral("promise-history-toggle"), "text", {});
        const auto showChevron = [toggle](bool expanded) {
            toggle->setIcon(kitIcon(expanded ? KitIcon::chevronDown : KitIcon::chevronRight, 14,
                                    tokens::color(tokens::muted)));
        };
        showChevron(m_historyExpanded);
        // Puts the chevron after the title instead of before it.
        toggle->setLayoutDirection(Qt::RightToLeft);
        // A click opens the section without leaving a focus ring on it.
        toggle->setFocusPolicy(Qt::TabFocus);
        toggle->setAccessibleName(title);
        connect(toggle, &QPushButton::clicked, this, [this, rowsGuard, showChevron] {
            // The flag lives in the pane, not in the widgets, so the section comes back as the
            // user left it when a reload rebuilds the body.
            m_historyExpanded = !m_historyExpanded;
            if (rowsGuard)
                rowsGuard->setVisible(m_historyExpanded);
            showChevron(m_historyExpanded);
        });
        auto *toggleLine = new QHBoxLayout;
        toggleLine->setContentsMargins(0, 0, 0, 0);
        toggleLine->addWidget(toggle);
        toggleLine->addStretch(1);
        historyColumn->addLayout(toggleLine);
        historyColumn->addWidget(rows);
        column->addWidget(history);
    }

    auto *card = new ui::phone::DCard(inner, QMargins(16, 16, 16, 16));
    card->setObjectName(QStringLiteral("promise-card"));
    return card;
}

// Serves open, done and canceled promises alike. A canceled one is read-only: muted text, a
// disabled box and no buttons. A done one can still be unticked, edited or canceled.
QWidget *StudentPromisePane::_promiseRow(const M3PromiseItem &promise, bool overdue)
{
    auto *row = new RoundedFill(tokens::color(tokens::disabledFill), 12);
    row->setObjectName(QStringLiteral("promise-row-") + promise.id);
    auto *line = new QHBoxLayout(row);
    // The tick box's target keeps the box where a bare box would sit.
    line->setContentsMargins(4, 10, 8, 10);
    line->setSpacing(6);
    const bool canceled = promise.status == kPromiseCanceled;
    const bool done = promise.status == kPromiseDone;
    QPointer<StudentPromisePane> self(this);
    std::function<void()> onTap;
    if (!canceled) {
        // The promise is captured by copy, because the list it came from may be replaced before
        // the tap.
        onTap = [self, promise, done] {
            if (!self)
                return;
            // Ticking writes "done", unticking "open"; the pane reloads after the write.
            const WriteTarget target = self->_target();
            const QString status = done ? kPromiseOpen : kPromiseDone;
            // The coroutine lambda captures nothing and gets its values as parameters. Parameters
            // are copied into the coroutine's frame, while captures would stay in the lambda
            // object, which is gone at the end of this statement although the write may still be
            // running.
            self->_launch(
                [](WriteTarget target, QPointer<StudentPromisePane> pane, QString id, QString status) -> QCoro::Task<> {
                    auto write = target.repository->updatePromiseStatus(id, status);
                    co_await std::move(write);
                    _reloadIfShown(pane);
                }(target, self, promise.id, status),
                "promise tick");
        };
    }
    auto *check = new DCheckbox(done, promise.content + QStringLiteral(" 완료"), std::move(onTap));
    check->setObjectName(QStringLiteral("promise-check"));
    // Must come before the box is wrapped below, since the wrapper picks its cursor from this
    // state.
    check->setEnabled(!canceled);
    // The box and the buttons sit in the row's middle, beside the text.
    line->addWidget(new PromiseCheckTarget(check), 0, Qt::AlignVCenter);

    auto *texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(2);
    auto *content = new KoreanWordText(promise.content, TextRole::body);
    content->setObjectName(QStringLiteral("promise-content"));
    if (canceled)
        content->setColorOverride(tokens::muted);
    texts->addWidget(content);
    if (promise.dueDate) {
        QString label = promiseDueLabel(*promise.dueDate, m_clock);
        // An overdue promise of 7 March reads "3월 7일 · 기한 지남" in the error colour; the text
        // carries the warning for those who cannot tell the colours apart.
        if (overdue)
            label += QStringLiteral(" · 기한 지남");
        auto *due = new ElidedText(label, TextRole::caption);
        due->setObjectName(QStringLiteral("promise-due"));
        due->setColorOverride(overdue ? tokens::error : tokens::muted);
        texts->addWidget(due);
    }
    line->addLayout(texts, 1);

    if (!canceled) {
        line->addWidget(promiseIconButton(KitIcon::edit, QStringLiteral("고치기"), QStringLiteral("promise-edit"),
                                          [self, promise] {
                                              if (self)
                                                  self->_launch(self->_editDesktopPromise(promise), "promise edit");
                                          }),
                        0, Qt::AlignVCenter);
        // Canceling goes through _changeStatus, which offers an undo. Ticking does not need one,
        // as a second tick reverts it.
        line->addWidget(promiseIconButton(KitIcon::trash, QStringLiteral("약속 취소"),
                                          QStringLiteral("promise-cancel"),
                                          [self, promise] {
                                              if (self)
                                                  self->_launch(self->_changeStatus(promise, kPromiseCanceled),
                                                                "promise cancel");
                                          }),
                        0, Qt::AlignVCenter);
    }
    return row;
}

// Lays out one suggestion and leaves the effect of its two buttons to the caller: on the pane they
// start the editor or the accepting write, in the modal they only close it with a choice.
QWidget *StudentPromisePane::_suggestionCard(const M3PromiseItem &suggestion, std::function<void()> edit,
                                             std::function<void()> accept)
{
    auto *inner = new QWidget;
    auto *column = new QVBoxLayout(inner);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    auto *content = new KoreanWordText(suggestion.content, TextRole::body);
    // The section finds the text by this name to shorten it.
    content->setObjectName(QStringLiteral("promise-suggestion-content"));
    column->addWidget(content);
    auto *actions = new QHBoxLayout;
    actions->setContentsMargins(0, 0, 0, 0);
    actions->setSpacing(8);
    actions->addStretch(1);
    actions->addWidget(
        promisePaneButton(QStringLiteral("고치기"), QStringLiteral("promise-suggestion-edit"), "outlined", std::move(edit)));
    actions->addWidget(promisePaneButton(QStringLiteral("맞아요"), QStringLiteral("promise-suggestion-accept"), "filled",
                                         std::move(accept)));
    column->addLayout(actions);
    auto *card = new ui::phone::DCard(inner, QMargins(16, 14, 16, 14));
    card->setObjectName(QStringLiteral("promise-suggestion-") + suggestion.id);
    return card;
}

// Returns null without suggestions, and _show then leaves the section out, heading included.
QWidget *StudentPromisePane::_suggestionSection()
{
    const QList<M3PromiseItem> &suggestions = m_loaded->suggestions;
    if (suggestions.isEmpty())
        return nullptr;
    auto *section = new QWidget;
    section->setObjectName(QStringLiteral("promise-suggestions"));
    auto *column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto *header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    header->addWidget(new KoreanWordText(QStringLiteral("AI 제안"), TextRole::sectionTitle), 1, Qt::AlignVCenter);
    QPointer<StudentPromisePane> self(this);
    if (suggestions.size() > kPromiseSuggestionsShown) {
        // With five suggestions the button reads "더 보기 2", but the modal is given all five, so the
        // three already visible appear there again.
        header->addWidget(promisePaneButton(QStringLiteral("더 보기 %1").arg(suggestions.size() - kPromiseSuggestionsShown),
                                            QStringLiteral("promise-suggestions-more"), "outlined",
                                            [self, suggestions] {
                                                if (self)
                                                    self->_launch(self->_showAllSuggestions(suggestions),
                                                                  "promise suggestions");
                                            }),
                          0, Qt::AlignVCenter);
    }
    column->addLayout(header);
    for (qsizetype i = 0; i < std::min<qsizetype>(suggestions.size(), kPromiseSuggestionsShown); ++i) {
        // Copied for the callbacks, which outlive this loop and possibly the loaded list.
        const M3PromiseItem suggestion = suggestions[i];
        QWidget *card = _suggestionCard(
            suggestion,
            [self, suggestion] {
                if (self)
                    self->_launch(self->_editSuggestion(suggestion), "promise suggestion edit");
            },
            [self, suggestion] {
                if (self)
                    self->_launch(self->_review(suggestion.id, QStringLiteral("accepted")), "promise suggestion accept");
            });
        if (auto *content = card->findChild<KoreanWordText *>(QStringLiteral("promise-suggestion-content"))) {
            // The pane cuts a long suggestion at two lines; the modal builds the same card without
            // this limit.
            content->setMaxLines(2);
            content->setOverflow(KoreanWordText::Overflow::ellipsis);
        }
        column->addWidget(card);
    }
    return section;
}

QCoro::Task<> StudentPromisePane::_add()
{
    QPointer<StudentPromisePane> self(this);
    // Taken before the dialog opens, so the promise goes to the student it was written for even if
    // the pane has moved on to another one.
    const WriteTarget target = _target();
    auto dialog = _addDesktop();
    const std::optional<PromiseDialogResult> result = co_await std::move(dialog);
    if (!result || result->content.isEmpty())
        co_return;
    // The dialog belongs to the window: its result is written even when the pane is gone.
    auto write = target.repository->addPromise(result->content, result->dueDate, target.studentId);
    co_await std::move(write);
    _reloadIfShown(self);
}

// The dialog behind both adding and editing. It writes nothing itself: it returns the trimmed text
// and the due date, or no value when it was closed without saving, and the caller does the write.
QCoro::Task<std::optional<PromiseDialogResult>> StudentPromisePane::_addDesktop(QString initialContent,
                                                                                std::optional<QDateTime> initialDue,
                                                                                QString title)
{
    // Shared because the builder, the field, the buttons and the date picker all work on the same
    // values, and some of them run after others have finished.
    auto draft = std::make_shared<PromiseDialogDraft>();
    draft->initialContent = initialContent;
    draft->initialDue = initialDue;
    draft->text = initialContent;
    draft->due = initialDue;
    draft->today = m_clock.now().toLocalTime().date();
    draft->clock = &m_clock;

    DModalOptions options;
    options.size = DModalSize::large;
    options.showClose = false;
    options.initialFocus = QStringLiteral("promise-dialog-content");
    // Passed as a function, so the comparison is made when the user tries to leave, not when the
    // dialog opens.
    options.canDismiss = dismissUnlessChangesKept([draft] { return draft->changed(); });
    auto shown = showDModal<PromiseDialogResult>(this, std::move(title), [draft](ModalOverlay &overlay) {
        QPointer<ModalOverlay> dialog(&overlay);
        auto *body = new QWidget;
        body->setObjectName(QStringLiteral("promise-dialog"));
        auto *column = new QVBoxLayout(body);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(12);

        DsTextFieldOptions field;
        field.objectName = QStringLiteral("promise-dialog-content");
        field.autofocus = true;
        field.minLines = 2;
        field.maxLines = 5;
        // Updates the draft first, because the save button's state is worked out from it. Text of
        // spaces only trims to nothing and keeps saving off.
        field.onChanged = [draft](const QString &text) {
            draft->text = text;
            promiseSetPressEnabled(draft->save, !draft->trimmed().isEmpty());
        };
        auto *content = new DsTextField(QStringLiteral("내용"), draft->text, field);
        // The text field has either a multi-line or a single-line editor. The casts give both
        // branches one type, so the shortcut can be attached to whichever exists.
        QWidget *edit = content->textEdit() ? static_cast<QWidget *>(content->textEdit())
                                            : static_cast<QWidget *>(content->lineEdit());
        column->addWidget(new MacSelectAllShortcut(edit, content, nullptr));

        auto *dueHolder = new QWidget;
        auto *dueLayout = new QVBoxLayout(dueHolder);
        dueLayout->setContentsMargins(0, 0, 0, 0);
        dueLayout->setSpacing(4);
        draft->dueHolder = dueHolder;
        draft->dueLayout = dueLayout;
        column->addWidget(dueHolder);
        promiseDialogShowDue(draft, dialog);

        QPushButton *cancel = promisePaneButton(QStringLiteral("취소"), QStringLiteral("promise-dialog-cancel"), "text",
                                                [dialog, draft] {
                                                    launchDetached(cancelUnlessChangesKept(dialog, draft->changed()),
                                                                   QStringLiteral("promise dialog cancel"));
                                                });
        // The conditions are tested again at the press: the dialog must not be closed twice, and
        // blank text must not get through. std::any returns only the exact type put in, so this
        // has to be the type showDModal was called with.
        QWidget *save = dFilledButton(QStringLiteral("저장"), [dialog, draft] {
            if (dialog && !dialog->isClosing() && !draft->trimmed().isEmpty())
                dialog->pop(std::any(PromiseDialogResult{draft->trimmed(), draft->due}));
        });
        promiseNameAction(save, QStringLiteral("promise-dialog-save"));
        draft->save = save;
        // Sets the starting state, as the field has not reported a change yet: off for a new blank
        // promise, on when editing one with text.
        promiseSetPressEnabled(save, !draft->trimmed().isEmpty());
        DModalParts parts;
        parts.body = body;
        parts.actions = {cancel, save};
        return parts;
    }, std::move(options));
    std::optional<PromiseDialogResult> result = co_await std::move(shown);
    co_return result;
}

// The promise is taken by value. The row that started the edit may be rebuilt while the dialog is
// open, and a reference into it would then dangle.
QCoro::Task<> StudentPromisePane::_editDesktopPromise(M3PromiseItem promise)
{
    QPointer<StudentPromisePane> self(this);
    const WriteTarget target = _target();
    auto dialog = _addDesktop(promise.content, promise.dueDate, QStringLiteral("약속 고치기"));
    const std::optional<PromiseDialogResult> result = co_await std::move(dialog);
    if (!result)
        co_return;
    // Written even unchanged, so the promise goes out with the next sync.
    auto write = target.repository->updatePromise(promise.id, result->content, result->dueDate);
    co_await std::move(write);
    _reloadIfShown(self);
}

// Writes the status, reloads, and after a cancellation offers to put the earlier status back.
QCoro::Task<> StudentPromisePane::_changeStatus(M3PromiseItem promise, QString status)
{
    QPointer<StudentPromisePane> self(this);
    const WriteTarget target = _target();
    // The undo message belongs to the window; it outlives the pane.
    QPointer<SnackBarHost> messenger = SnackBarHost::of(this);
    // The window and the message host are looked up before the write, while the pane is certain to
    // exist.
    QPointer<QWidget> window = this->window();
    // What undo will write, taken from the promise as its row showed it. Canceling a done promise
    // and undoing makes it done again, not open; an unknown status falls back to open.
    const QString earlier = promise.status == kPromiseDone       ? kPromiseDone
                          : promise.status == kPromiseCanceled ? kPromiseCanceled
                                                                 : kPromiseOpen;
    auto write = target.repository->updatePromiseStatus(promise.id, status);
    co_await std::move(write);
    // Without the pane there is no reload, and no undo message is queued either.
    if (!self)
        co_return;
    self->_reload();
    if (status != kPromiseCanceled || !messenger)
        co_return;
    SnackRequest request;
    request.message = QStringLiteral("약속을 취소했어요");
    request.origin = window;
    request.showRetry = true;
    request.actionLabel = QStringLiteral("되돌리기");
    // The message's retry action serves as undo. It keeps its own copy of the target, so it writes
    // to the promise's own student even if the pane has since switched to another or been closed.
    request.onRetry = [target, self, id = promise.id, earlier] {
        launchDetached(_restorePromiseStatus(target, self, id, earlier), QStringLiteral("promise undo"));
    };
    messenger->enqueue(std::move(request));
}

// Works without a living pane: the write needs only the target, and the reload is skipped when the
// pane is gone. The values are parameters by copy, so they do not depend on the message that
// started the undo.
QCoro::Task<> StudentPromisePane::_restorePromiseStatus(WriteTarget target, QPointer<StudentPromisePane> pane, QString id,
                                                        QString status)
{
    auto write = target.repository->updatePromiseStatus(id, status);
    co_await std::move(write);
    _reloadIfShown(pane);
}

// Leaves the screen alone until the write is through. The card is not moved or removed here; what
// the pane shows next comes from the reload.
QCoro::Task<> StudentPromisePane::_review(QString id, QString reviewState)
{
    QPointer<StudentPromisePane> self(this);
    const WriteTarget target = _target();
    auto write = target.repository->updatePromiseReview(id, reviewState);
    co_await std::move(write);
    _reloadIfShown(self);
}

// Works like the promise dialog but for the text alone, with no due field.
QCoro::Task<> StudentPromisePane::_editSuggestion(M3PromiseItem suggestion)
{
    QPointer<StudentPromisePane> self(this);
    const WriteTarget target = _target();
    auto draft = std::make_shared<SuggestionEditorDraft>();
    draft->initialContent = suggestion.content;
    draft->text = suggestion.content;

    DModalOptions options;
    options.size = DModalSize::large;
    options.showClose = false;
    options.initialFocus = QStringLiteral("promise-suggestion-editor-content");
    options.canDismiss = dismissUnlessChangesKept([draft] { return draft->changed(); });
    auto shown = showDModal<QString>(this, QStringLiteral("약속 고치기"), [draft](ModalOverlay &overlay) {
        QPointer<ModalOverlay> dialog(&overlay);
        DsTextFieldOptions field;
        field.objectName = QStringLiteral("promise-suggestion-editor-content");
        field.autofocus = true;
        field.maxLines = 3;
        field.onChanged = [draft](const QString &text) {
            draft->text = text;
            promiseSetPressEnabled(draft->save, !draft->trimmed().isEmpty());
        };
        auto *content = new DsTextField(QStringLiteral("내용"), draft->text, field);
        QWidget *edit = content->textEdit() ? static_cast<QWidget *>(content->textEdit())
                                            : static_cast<QWidget *>(content->lineEdit());
        QPushButton *cancel = promisePaneButton(QStringLiteral("취소"), QStringLiteral("promise-suggestion-editor-cancel"),
                                                "text", [dialog, draft] {
                                                    launchDetached(cancelUnlessChangesKept(dialog, draft->changed()),
                                                                   QStringLiteral("promise suggestion editor cancel"));
                                                });
        QWidget *save = dFilledButton(QStringLiteral("저장"), [dialog, draft] {
            // The result is a plain QString, matching the type showDModal is called with here.
            if (dialog && !dialog->isClosing() && !draft->trimmed().isEmpty())
                dialog->pop(std::any(draft->trimmed()));
        });
        promiseNameAction(save, QStringLiteral("promise-suggestion-editor-save"));
        draft->save = save;
        promiseSetPressEnabled(save, !draft->trimmed().isEmpty());
        DModalParts parts;
        parts.body = new MacSelectAllShortcut(edit, content, nullptr);
        parts.actions = {cancel, save};
        return parts;
    }, std::move(options));
    const std::optional<QString> text = co_await std::move(shown);
    // The editor belongs to the pane's student: nothing is written once the pane is gone.
    if (!text || text->isEmpty() || !self)
        co_return;
    // The suggestion's own due date is passed along unchanged, since the editor has no field for
    // it. The target is the student the editor was opened for.
    auto write = target.repository->replaceSuggestion(suggestion.id, *text, suggestion.dueDate, target.studentId);
    co_await std::move(write);
    _reloadIfShown(self);
}

// Lists the suggestions as they were when the button was built. A choice is only carried out of
// the modal and acted on after it has closed, so the editor does not open on top of the list.
QCoro::Task<> StudentPromisePane::_showAllSuggestions(QList<M3PromiseItem> suggestions)
{
    QPointer<StudentPromisePane> self(this);
    const int windowHeight = window() ? window()->height() : 0;
    DModalOptions options;
    options.size = DModalSize::xlarge;
    auto shown = showDModal<SuggestionChoice>(this, QStringLiteral("AI 제안"), [this, suggestions, windowHeight](
                                                                                   ModalOverlay &overlay) {
        QPointer<ModalOverlay> dialog(&overlay);
        auto *list = new AllSuggestionsList(windowHeight);
        auto *rows = new QWidget;
        rows->setAutoFillBackground(false);
        auto *column = new QVBoxLayout(rows);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(8);
        for (const M3PromiseItem &suggestion : suggestions) {
            column->addWidget(_suggestionCard(
                suggestion,
                [dialog, suggestion] {
                    if (dialog && !dialog->isClosing())
                        dialog->pop(std::any(SuggestionChoice{true, suggestion}));
                },
                [dialog, suggestion] {
                    if (dialog && !dialog->isClosing())
                        dialog->pop(std::any(SuggestionChoice{false, suggestion}));
                }));
        }
        // The scroll area stretches its content to the full height; the spare room goes here, so a
        // few short cards stay at the top instead of spreading out.
        column->addStretch(1);
        list->setWidget(rows);
        DModalParts parts;
        parts.body = list;
        return parts;
    }, std::move(options));
    const std::optional<SuggestionChoice> choice = co_await std::move(shown);
    // Ends here when the list was closed without a choice. The pane is needed too, because both
    // follow-ups are its own methods; each of them does its write and reload itself.
    if (!choice || !self)
        co_return;
    if (choice->edit) {
        auto edit = self->_editSuggestion(choice->suggestion);
        co_await std::move(edit);
    } else {
        auto accept = self->_review(choice->suggestion.id, QStringLiteral("accepted"));
        co_await std::move(accept);
    }
}

} // namespace norvash
