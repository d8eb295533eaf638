/*
 * Shows the observation memo dialog, finds student names in the typed text and saves the memo with
 * its student links. The entry coroutine at the end picks a store and a service, builds the
 * content widget inside a modal and waits for the modal's result. Typing goes into one state
 * struct and restarts a short timer; the timer runs the matcher, and each change ends in
 * _rebuild(), which redraws chips, buttons and warning from that state. The state's saving flag
 * blocks edits and closing while a save runs. Code that resumes after a co_await goes through a
 * QPointer, since the dialog may have been destroyed meanwhile.
 */
#include "shared/records/ObservationMemoDialog.h"

#include "account/repositories/ObservationMemoService.h"
#include "account/repositories/RepositorySet.h"
#include "account/session/AccountScope.h"
#include "account/session/SessionCoordinator.h"
#include "account/store/DemoStore.h"
#include "api/MutationErrors.h"
#include "core/Async.h"
#include "core/Clock.h"
#include "core/Text.h"
#include "shared/widgets/MacSelectAllShortcut.h"
#include "shared/records/MemoChip.h"
#include "ui/DConfirm.h"
#include "ui/DModal.h"
#include "ui/DialogHost.h"
#include "ui/KitText.h"
#include "ui/KoreanWordText.h"
#include "ui/SnackBar.h"
#include "ui/Tokens.h"
#include "ui/Typography.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QHBoxLayout>
#include <QLoggingCategory>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>

Q_LOGGING_CATEGORY(lcMemoDialog, "norvash.shared.memo")

namespace norvash {

namespace {

using namespace std::chrono_literals;

const QString kNoStorage = QStringLiteral("저장소를 준비하고 있어요. 잠시 뒤 다시 시도해 주세요.");
const QString kSaveFailed = QStringLiteral("메모를 저장하지 못했어요. 다시 시도해 주세요.");
constexpr auto kMatchDelay = 220ms;

void showMessage(QWidget *context, const QString &message)
{
    if (!context)
        return;
    SnackRequest request;
    request.message = message;
    request.origin = context;
    SnackBarHost::of(context)->enqueue(std::move(request));
}

// Exactly one candidate and no ambiguous flag. A match without candidates therefore counts as
// unclear too and gets a question chip rather than a link.
bool isUnambiguous(const StudentNameMatch &match)
{
    return !match.ambiguous && match.studentIds.size() == 1;
}

// The store's clock for the memo's time; its timers are the system's.
class StoreClock final : public Clock {
public:
    explicit StoreClock(DemoStore &store)
        : m_store(&store)
    {
    }
    QDateTime now() const override { return m_store ? m_store->now() : QDateTime::currentDateTime(); }
    std::unique_ptr<Timer> createTimer() override { return Clock::system().createTimer(); }

private:
    // Guarded, because a running save can keep this clock past the dialog; once the store is gone
    // now() falls back to the system time.
    QPointer<DemoStore> m_store;
};

// Works on its own copy, so the caller's list keeps its order. The sort is stable: students with
// the same number stay in the order they came in.
QList<Student> sortedByNumber(QList<Student> students)
{
    std::stable_sort(students.begin(), students.end(),
                     [](const Student &a, const Student &b) { return a.number < b.number; });
    return students;
}

QList<Student> rosterOf(const DemoStore &store)
{
    QList<Student> roster;
    for (const StudentPtr &student : store.students())
        if (student)
            roster.append(*student);
    return roster;
}

// A full-width outlined button of a question dialog that answers a value.
QWidget *answerButton(ModalOverlay &dialog, const QString &label, const QString &value, const QString &name)
{
    // The press may arrive while the question is already closing; the check keeps a second answer
    // from being popped.
    QPointer<ModalOverlay> d(&dialog);
    QWidget *button = dAssistiveButton(&dialog, label, true, [d, value] {
        if (d && !d->isClosing())
            d->pop(std::any(value));
    });
    button->findChild<QPushButton *>()->setObjectName(name);
    return button;
}

// A medium question dialog without a close button: the buttons in its body,
// "취소" at its foot.
QCoro::Task<std::optional<QString>> askWithButtons(QWidget *context, QString title,
                                                   QList<std::pair<QString, QString>> labelsAndValues,
                                                   QString namePrefix)
{
    DModalOptions options;
    options.size = DModalSize::medium;
    options.showClose = false;
    auto task = showDModal<QString>(context, std::move(title), [=](ModalOverlay &dialog) {
        auto *body = new QWidget;
        auto *column = new QVBoxLayout(body);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(8);
        // The empty value stands for "no student" and would leave the object name as the bare
        // prefix, so it is named "drop", for example "desktop-resolve-drop".
        for (const auto &[label, value] : labelsAndValues)
            column->addWidget(answerButton(dialog, label, value, namePrefix + (value.isEmpty() ? QStringLiteral("drop") : value)));
        DModalParts parts;
        parts.body = body;
        QWidget *cancel = dAssistiveButton(&dialog, QStringLiteral("취소"));
        cancel->findChild<QPushButton *>()->setObjectName(namePrefix + u"cancel");
        parts.actions = {cancel};
        return parts;
    }, options);
    std::optional<QString> answer = co_await std::move(task);
    co_return answer;
}

} // namespace

// --- public pieces ------------------------------------------------------------------

QString memoNameMatchKey(const StudentNameMatch &match)
{
    // A match from 4 to 7 with the candidates a and b gives "4:7:a,b". The ids are part of the
    // key, so the same place in the text with other candidates counts as a new question.
    return QString::number(match.start) + u':' + QString::number(match.end) + u':' + match.studentIds.join(u',');
}

QCoro::Task<std::optional<QString>> showMemoNameResolution(QWidget *context, StudentNameMatch match,
                                                           QList<Student> roster)
{
    // Walks the roster and not the match, so a candidate id that is no longer in the roster gets
    // no button.
    QList<Student> candidates;
    for (const Student &student : roster)
        if (match.studentIds.contains(student.id))
            candidates.append(student);
    QList<std::pair<QString, QString>> buttons;
    for (const Student &student : sortedByNumber(candidates))
        buttons.append({student.name + u" · " + QString::number(student.number) + u"번", student.id});
    // Comes after the sorted students so that it stays last. Its empty id is what resolve() reads
    // as "link nobody".
    buttons.append({QStringLiteral("이 이름 빼기"), QString()});
    auto ask = askWithButtons(context, QStringLiteral("이 이름은 누구인가요?"), std::move(buttons),
                              QStringLiteral("desktop-resolve-"));
    std::optional<QString> answer = co_await std::move(ask);
    co_return answer;
}

// With linkedIds [a], clear matches for b, a and c, and excludedIds {b}, the result is [a, c]. The
// order matters: save() makes the first id of a new memo's hand-set links the primary student.
QStringList _ObservationMemoDialogState::_selectedIds() const
{
    QStringList ids = linkedIds;
    for (const StudentNameMatch &match : matches) {
        if (!isUnambiguous(match))
            continue;
        const QString &id = match.studentIds.first();
        if (!excludedIds.contains(id) && !ids.contains(id))
            ids.append(id);
    }
    // The dialog's own steps keep linkedIds and excludedIds apart; this pass holds the result to
    // the same rule for a state that was filled in some other way.
    ids.removeIf([this](const QString &id) { return excludedIds.contains(id); });
    return ids;
}

QList<StudentNameMatch> _ObservationMemoDialogState::_ambiguous() const
{
    QList<StudentNameMatch> result;
    for (const StudentNameMatch &match : matches)
        if (!isUnambiguous(match) && !resolvedNames.contains(memoNameMatchKey(match)))
            result.append(match);
    return result;
}

// Compares with the starting point instead of counting edits: text typed and deleted again is not
// a change, and neither is a preset student taken out and added back. Students found only by
// matching are not looked at, as they follow from the text.
bool _ObservationMemoDialogState::_dirty() const
{
    if (text != baseline || !excludedIds.isEmpty())
        return true;
    return std::any_of(linkedIds.cbegin(), linkedIds.cend(), [this](const QString &id) { return !initialIds.contains(id); });
}

// --- the dialog ---------------------------------------------------------------------

// The service the dialog saves through, with what it needs kept alive while
// a save runs (also after the dialog is gone).
struct ObservationMemoDialog::Backend {
    // Points either to the caller's service, which is not owned here, or to the one in `owned`.
    ObservationMemoService *service = nullptr;
    DemoStore *store = nullptr;
    std::shared_ptr<RepositorySet> repositories;
    std::unique_ptr<StoreClock> clock;
    // Declared last so that it is destroyed first: the service is built on references to the
    // repositories and the clock above.
    std::unique_ptr<ObservationMemoService> owned;
};

ObservationMemoDialog::ObservationMemoDialog(ObservationMemoDialogArgs args, std::shared_ptr<Backend> backend,
                                             ModalOverlay &overlay, DismissalGuard *guard)
    : m_args(std::move(args))
    , m_backend(std::move(backend))
    , m_overlay(&overlay)
    , m_guard(guard)
{
    setObjectName(QStringLiteral("desktop-observation-memo"));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(12);

    m_periodSlot = new QWidget(this);
    auto *periodRow = new QHBoxLayout(m_periodSlot);
    periodRow->setContentsMargins(0, 0, 0, 0);
    m_periodSlot->hide();
    m_layout->addWidget(m_periodSlot);

    m_field = new QPlainTextEdit(this);
    m_field->setObjectName(QStringLiteral("desktop-observation-memo-field"));
    // Tab moves on to the next control instead of putting a tab character into the memo.
    m_field->setTabChangesFocus(true);
    m_field->setPlaceholderText(QStringLiteral("무슨 일이 있었나요? 학생 이름을 함께 적어 주세요."));
    m_field->setFont(appText(this).body().toFont());
    m_layout->addWidget(new MacSelectAllShortcut(m_field, m_field, this));
    // Keeps the field between 7 and 12 lines high: 3 lines of text still give 7, 20 lines give 12
    // and the rest scrolls. Document margin, frame and contents margins are added on top, or the
    // last line would be cut.
    auto fitField = [this] {
        // A plain text document measures its height in lines.
        const int lines = std::clamp(int(m_field->document()->size().height()), 7, 12);
        const QFontMetrics metrics(m_field->font());
        const int margins = int(2 * m_field->document()->documentMargin()) + 2 * m_field->frameWidth() +
                            m_field->contentsMargins().top() + m_field->contentsMargins().bottom();
        m_field->setFixedHeight(lines * metrics.lineSpacing() + margins);
    };
    fitField();
    // Follows the laid out size and not the text, so lines that wrap anew after a width change
    // also adjust the height.
    connect(m_field->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this, fitField);

    auto *caption = new KoreanWordText(QStringLiteral("이 메모의 학생 · 쓰는 대로 찾아요"), TextRole::caption, this);
    caption->setColorOverride(tokens::muted);
    m_layout->addWidget(caption);

    m_chipSlot = new QWidget(this);
    auto *chipColumn = new QVBoxLayout(m_chipSlot);
    chipColumn->setContentsMargins(0, 0, 0, 0);
    m_layout->addWidget(m_chipSlot);

    m_warning = new KoreanWordText(QStringLiteral("확인하지 않은 이름은 학생 미지정으로 저장됩니다."), TextRole::caption, this);
    m_warning->setObjectName(QStringLiteral("desktop-observation-unresolved"));
    m_warning->setColorOverride(tokens::warning);
    m_warning->hide();
    m_layout->addWidget(m_warning);

    DemoStore &store = *m_backend->store;
    m_matchTimer = (m_args.clock ? *m_args.clock : Clock::system()).createTimer();
    // Single shot: one pause in typing gives one match run. _changed() starts it again.
    m_matchTimer->setSingleShot(true);
    m_matchTimer->setCallback([self = QPointer<ObservationMemoDialog>(this)] {
        if (self)
            self->_match();
    });

    // Start: the roster, the text and links to begin with, the period.
    _buildMatcher();
    if (m_args.record) {
        m_state.text = m_args.record->body.value_or(QString());
        // Drops repeated ids but keeps their order, so [a, b, a] becomes [a, b]; linkedIds must
        // not hold an id twice.
        for (const QString &id : m_args.record->studentIds)
            if (!m_state.linkedIds.contains(id))
                m_state.linkedIds.append(id);
        // Taken before a preset student is added, this is the set that save() and _dirty() compare
        // with to tell new links from those the memo already had.
        m_state.initialIds = QSet<QString>(m_state.linkedIds.cbegin(), m_state.linkedIds.cend());
        // Matched at once, without the typing delay, so the first chips are right when the dialog
        // appears. matchRuns() does not count this run.
        m_state.matches = _matcher->match(m_state.text);
    } else if (m_args.initialText) {
        m_state.text = *m_args.initialText;
        m_state.matches = _matcher->match(m_state.text);
    }
    m_state.baseline = m_args.record && m_args.record->body ? *m_args.record->body : m_args.initialText.value_or(QString());
    // A preset student also goes into initialIds, so an untouched dialog closes without a
    // question. linksByHand makes save() pass the links of a new memo explicitly, even if the
    // student's name is not in the text.
    if (m_args.initialStudent) {
        if (!m_state.linkedIds.contains(m_args.initialStudent->id))
            m_state.linkedIds.append(m_args.initialStudent->id);
        m_state.initialIds.insert(m_args.initialStudent->id);
        m_state.linksByHand = true;
    }
    // Filled before textChanged is connected; otherwise setting the starting text would already
    // run _changed() and start the match timer.
    m_field->setPlainText(m_state.text);
    m_field->moveCursor(QTextCursor::End);
    connect(m_field, &QPlainTextEdit::textChanged, this, &ObservationMemoDialog::_changed);
    // Chips follow roster changes (a student who left gives no chip).
    connect(&store, &DemoStore::changed, this, &ObservationMemoDialog::_rebuild);
    _loadPeriod();
}

// The child widgets are destroyed only after this body, in the base class, when the members are
// already gone. Cutting the field's signals here keeps a late textChanged from reaching _changed()
// at that point.
ObservationMemoDialog::~ObservationMemoDialog()
{
    if (m_matchTimer)
        m_matchTimer->stop();
    if (m_field)
        disconnect(m_field, nullptr, this, nullptr);
}

QList<QWidget *> ObservationMemoDialog::actions()
{
    QPointer<ObservationMemoDialog> self(this);
    QWidget *cancel = dAssistiveButton(this, QStringLiteral("취소"), true, [self] {
        if (self)
            launchDetached(self->requestClose(), QStringLiteral("memo cancel"));
    });
    m_cancel = cancel->findChild<QPushButton *>();
    m_cancel->setObjectName(QStringLiteral("desktop-observation-cancel"));
    QWidget *save = dFilledButton(QStringLiteral("저장"), [self] {
        if (self)
            launchDetached(self->save(), QStringLiteral("memo save"));
    });
    m_save = save->findChild<QPushButton *>();
    m_save->setObjectName(QStringLiteral("desktop-observation-save"));
    // The first rebuild: the constructor leaves the chip row empty, and the save and cancel
    // buttons exist only from here on.
    _rebuild();
    return {cancel, save};
}

// A number of zero or less means the student has none, and the matcher gets an empty optional
// instead of the value.
void ObservationMemoDialog::_buildMatcher()
{
    QList<StudentNameEntry> entries;
    for (const StudentPtr &student : m_backend->store->students())
        if (student)
            entries.append({student->id, student->name,
                            student->number > 0 ? std::optional<int>(student->number) : std::nullopt});
    _matcher = std::make_unique<StudentNameMatcher>(entries);
}

void ObservationMemoDialog::_loadPeriod()
{
    // Read once at opening, so the chip names the period in which the dialog was opened, however
    // long the writing takes.
    const QDateTime now = m_backend->store->now();
    // The coroutine takes its values as parameters, which are copied into its frame. Captures
    // would live in the temporary lambda and be gone once it resumes after the co_await.
    launchDetached([](QPointer<ObservationMemoDialog> self, std::shared_ptr<Backend> backend,
                      QDateTime now) -> QCoro::Task<> {
        std::optional<int> period;
        try {
            auto lookup = backend->service->periodFor(now);
            period = co_await std::move(lookup);
        } catch (...) {
            qCInfo(lcMemoDialog) << "No timetable period for the memo";
        }
        // The lookup can end after the dialog was closed or destroyed. A failed lookup gets here
        // as well, with no period, and is treated like a time without a lesson.
        if (!self || !self->m_overlay || self->m_overlay->isClosing())
            co_return;
        self->m_state.period = period;
        auto *row = static_cast<QHBoxLayout *>(self->m_periodSlot->layout());
        // Deleting a layout item does not delete its widget, so both are deleted.
        while (QLayoutItem *item = row->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        if (period) {
            row->addWidget(self->_periodChip(*period));
            row->addStretch(1);
        }
        // Without a period the slot stays hidden and takes no room in the column, not even the
        // spacing.
        self->m_periodSlot->setVisible(period.has_value());
    }(QPointer<ObservationMemoDialog>(this), m_backend, now), QStringLiteral("memo period"));
}

QWidget *ObservationMemoDialog::_periodChip(int period)
{
    auto *chip = new MemoChip(QString::number(period) + u"교시 · 시간표에서", MemoChip::Icon::clock, tokens::strongSecondary);
    chip->setObjectName(QStringLiteral("desktop-observation-period"));
    chip->setFocusPolicy(Qt::NoFocus);
    chip->setStatic(true);
    return chip;
}

void ObservationMemoDialog::_changed()
{
    m_state.text = m_field->toPlainText();
    // Each keystroke starts the wait anew: keys at 0, 100 and 200 ms lead to one match at about
    // 420 ms. Until then _rebuild() draws from the new text but the previous matches.
    m_matchTimer->stop();
    m_matchTimer->start(kMatchDelay);
    _rebuild();
}

void ObservationMemoDialog::_match()
{
    // The timer can still fire while the modal is closing; nothing is matched or redrawn then.
    if (!m_overlay || m_overlay->isClosing())
        return;
    ++m_matchRuns;
    m_state.matches = _matcher->match(m_field->toPlainText());
    _rebuild();
}

// Builds the whole chip row anew from the state each time, so callers change the state first and
// then call this. It must work before actions() has run, hence the checks for the buttons.
void ObservationMemoDialog::_rebuild()
{
    const bool saving = m_state.saving;
    if (m_save) {
        m_save->setText(saving ? QStringLiteral("저장 중") : QStringLiteral("저장"));
        // Text of nothing but white space cannot be saved; save() repeats the same test for calls
        // that do not come from the button.
        m_save->setEnabled(!saving && !text::trim(m_state.text).isEmpty());
    }
    if (m_cancel)
        m_cancel->setEnabled(!saving);

    QList<Student> selected;
    // An id the store no longer knows is skipped here but stays in the state.
    for (const QString &id : m_state._selectedIds())
        if (StudentPtr student = m_backend->store->studentForId(id))
            selected.append(*student);
    QList<QWidget *> chips;
    QPointer<ObservationMemoDialog> self(this);
    for (const Student &student : sortedByNumber(selected)) {
        auto *chip = new MemoChip(student.name, MemoChip::Icon::none, tokens::ink);
        chip->setObjectName(u"desktop-student-chip-" + student.id);
        chip->setRemovable(QStringLiteral("빼기"), [self, id = student.id] {
            if (self)
                self->remove(id);
        });
        chips.append(chip);
    }
    const QList<StudentNameMatch> ambiguous = m_state._ambiguous();
    for (const StudentNameMatch &match : ambiguous) {
        // The matches can be older than the text, because matching waits for a pause. If a match
        // covers 8 to 11 and the text was just cut to 9 characters, this gives 8 to 9 and the chip
        // shows one character instead of reading past the end.
        const qsizetype start = std::clamp<qsizetype>(match.start, 0, m_state.text.size());
        const qsizetype end = std::clamp<qsizetype>(match.end, start, m_state.text.size());
        auto *chip = new MemoChip(m_state.text.mid(start, end - start) + u" · 확인", MemoChip::Icon::none, tokens::warning);
        chip->setObjectName(u"desktop-ambiguous-" + memoNameMatchKey(match));
        // The match is captured by value: m_state.matches may be replaced while the chip or its
        // question is still open.
        connect(chip, &MemoChip::clicked, this, [self, match] {
            if (self)
                launchDetached(self->resolve(match), QStringLiteral("memo name question"));
        });
        chips.append(chip);
    }
    auto *add = new MemoChip(QStringLiteral("학생"), MemoChip::Icon::plus, tokens::strongSecondary);
    add->setObjectName(QStringLiteral("desktop-add-student-chip"));
    connect(add, &MemoChip::clicked, this, [self] {
        if (self)
            launchDetached(self->addStudent(), QStringLiteral("memo add student"));
    });
    chips.append(add);
    for (QWidget *chip : chips)
        chip->setEnabled(!saving);

    // Focus must not fall out of the dialog when the chip that has it goes.
    const bool chipHadFocus = m_chips && m_chips->isAncestorOf(QApplication::focusWidget());
    auto *wrap = new ActionWrap(chips, 8, Qt::AlignLeft, m_chipSlot);
    m_chipSlot->layout()->addWidget(wrap);
    if (m_chips) {
        // Out of the tree at once; deleted later, as its chip may be sending the click that got here.
        m_chipSlot->layout()->removeWidget(m_chips);
        m_chips->hide();
        m_chips->setParent(nullptr);
        m_chips->deleteLater();
    }
    m_chips = wrap;
    // The flag had to be read before the old row was hidden, since Qt moves the focus away from a
    // widget that is being hidden.
    if (chipHadFocus)
        m_field->setFocus(Qt::OtherFocusReason);
    m_warning->setVisible(!ambiguous.isEmpty());
}

// Dropping the link alone would not last: the name is still in the text and would be matched
// again. The exclusion keeps the student out until addStudent() or resolve() picks them again.
void ObservationMemoDialog::remove(const QString &studentId)
{
    if (m_state.saving)
        return;
    m_state.linksByHand = true;
    m_state.linkedIds.removeAll(studentId);
    m_state.excludedIds.insert(studentId);
    _rebuild();
}

QCoro::Task<> ObservationMemoDialog::addStudent()
{
    if (m_state.saving)
        co_return;
    QPointer<ObservationMemoDialog> self(this);
    QList<std::pair<QString, QString>> buttons;
    for (const Student &student : sortedByNumber(rosterOf(*m_backend->store)))
        buttons.append({QString::number(student.number) + u"번 · " + student.name, student.id});
    auto ask = askWithButtons(this, QStringLiteral("학생 추가"), std::move(buttons), QStringLiteral("desktop-add-student-"));
    const std::optional<QString> id = co_await std::move(ask);
    // `self` is tested first, as the dialog may be gone after the wait. A question closed without
    // a choice changes nothing, and neither does an answer that arrives while a save is running.
    if (!self || !id || id->isEmpty() || !self->m_overlay || self->m_overlay->isClosing() || self->m_state.saving)
        co_return;
    self->m_state.linksByHand = true;
    if (!self->m_state.linkedIds.contains(*id))
        self->m_state.linkedIds.append(*id);
    // Choosing a student by hand lifts an earlier removal; without this _selectedIds() would
    // filter the new link out again.
    self->m_state.excludedIds.remove(*id);
    self->_rebuild();
}

// Three outcomes: a student id links that student, the empty answer only marks the name as
// answered, and no answer leaves its chip and the warning in place.
QCoro::Task<> ObservationMemoDialog::resolve(StudentNameMatch match)
{
    if (m_state.saving)
        co_return;
    QPointer<ObservationMemoDialog> self(this);
    auto ask = showMemoNameResolution(this, match, rosterOf(*m_backend->store));
    const std::optional<QString> answer = co_await std::move(ask);
    if (!self || !answer || !self->m_overlay || self->m_overlay->isClosing() || self->m_state.saving)
        co_return;
    _ObservationMemoDialogState &state = self->m_state;
    state.linksByHand = true;
    state.resolvedNames.insert(memoNameMatchKey(match));
    if (!answer->isEmpty()) {
        if (!state.linkedIds.contains(*answer))
            state.linkedIds.append(*answer);
        state.excludedIds.remove(*answer);
    }
    self->_rebuild();
}

// Locks the dialog, writes the memo, then either closes with true or unlocks for another try. The
// guard and the backend are held in locals, so the write can finish even if the dialog is
// destroyed during it.
QCoro::Task<> ObservationMemoDialog::save()
{
    if (m_state.saving || text::trim(m_state.text).isEmpty())
        co_return;
    QPointer<ObservationMemoDialog> self(this);
    QPointer<DismissalGuard> guard = m_guard;
    std::shared_ptr<Backend> backend = m_backend;
    m_state.saving = true;
    _rebuild();
    if (guard)
        guard->setValue(true);

    // Ids and text are copied before the first wait, so what is written is the state at the moment
    // of saving.
    const QStringList ids = m_state._selectedIds();
    const QString text = m_state.text;
    bool saved = false;
    try {
        if (m_args.record) {
            QSet<QString> added;
            // An edit sends only differences: links that were not there at the start, and the
            // excluded ids. With initialIds {a}, linkedIds [a, b] and excludedIds {c}, that is b
            // added and c excluded.
            for (const QString &id : m_state.linkedIds)
                if (!m_state.initialIds.contains(id))
                    added.insert(id);
            auto update = backend->service->updateMemo(m_args.record->id, text, std::move(added), m_state.excludedIds);
            co_await std::move(update);
        } else {
            ObservationMemoService::CreateOptions options;
            options.captureSource = m_args.captureSource;
            // Without a step by hand studentLinks stays unset, and the service gets the text
            // alone. Otherwise the complete list goes along, the first student as primary and the
            // others as mentioned: [a, b, c] gives one primary and two mentioned.
            if (m_state.linksByHand) {
                QList<MemoStudentLink> links;
                for (const QString &id : ids)
                    links.append({id, links.isEmpty() ? RecordStudentRole::primary : RecordStudentRole::mentioned});
                options.studentLinks = links;
            }
            auto create = backend->service->createMemo(text, std::move(options));
            co_await std::move(create);
        }
        saved = true;
    } catch (...) {
        logHandledError(QStringLiteral("Observation memo save"), std::current_exception(), QString());
    }
    // Released after success and failure alike, and before the check below, because the guard can
    // outlast the dialog's content.
    if (guard)
        guard->setValue(false);
    if (!self || !self->m_overlay || self->m_overlay->isClosing())
        co_return;
    if (saved) {
        // `saving` stays true after a success, so the buttons remain disabled while the dialog
        // closes and no second save can start.
        self->m_state.closingAllowed = true;
        self->_rebuild();
        self->m_overlay->pop(std::any(true));
        co_return;
    }
    // Text, links and answers are left as they were; the teacher can press save again without
    // entering anything twice.
    self->m_state.saving = false;
    self->_rebuild();
    showMessage(self, kSaveFailed);
}

QCoro::Task<> ObservationMemoDialog::requestClose()
{
    if (m_state.saving)
        co_return;
    QPointer<ObservationMemoDialog> self(this);
    // With unsaved changes _confirmClose() does the closing itself, so nothing is popped here,
    // whatever the answer.
    if (m_state._dirty()) {
        auto confirm = _confirmClose();
        co_await std::move(confirm);
        co_return;
    }
    if (self && self->m_overlay && !self->m_overlay->isClosing())
        self->m_overlay->pop(std::any(false));
}

QCoro::Task<bool> ObservationMemoDialog::allowDismiss()
{
    // A running save comes first and refuses without a question, even when closing was already
    // allowed.
    if (m_state.saving)
        co_return false;
    if (m_state.closingAllowed || !m_state._dirty())
        co_return true;
    auto confirm = _confirmClose();
    co_await std::move(confirm);
    // _confirmClose closes the dialog itself when the teacher agrees.
    co_return false;
}

// Returns true only if it closed the dialog. The state is tested again after the question because
// the dialog may have closed, or a save may have begun, while it was open.
QCoro::Task<bool> ObservationMemoDialog::_confirmClose()
{
    QPointer<ObservationMemoDialog> self(this);
    auto ask = showDConfirm(this, QStringLiteral("저장 안 하고 닫기"), QStringLiteral("입력한 메모가 사라져요."),
                            QStringLiteral("저장 안 하고 닫을까요?"));
    const bool discard = co_await std::move(ask);
    if (!discard || !self || !self->m_overlay || self->m_overlay->isClosing() || self->m_state.saving)
        co_return false;
    // Set before the pop, so that a check by allowDismiss() during the closing does not ask the
    // same question again.
    self->m_state.closingAllowed = true;
    self->_rebuild();
    self->m_overlay->pop(std::any(false));
    co_return true;
}

QCoro::Task<bool> showDesktopObservationMemoDialog(QWidget *context, ObservationMemoDialogArgs args)
{
    if (!context)
        co_return false;
    auto backend = std::make_shared<ObservationMemoDialog::Backend>();
    backend->store = args.store ? args.store : &DemoStore::instance();
    backend->service = args.service;
    if (!backend->service) {
        SessionCoordinator *coordinator = backend->store->coordinator();
        if (coordinator && coordinator->scope() && coordinator->scope()->resources()->repositories) {
            // The backend shares ownership of the repositories, so they outlive the account scope
            // if it ends while a save is still running.
            backend->repositories = coordinator->scope()->resources()->repositories;
            backend->clock = std::make_unique<StoreClock>(*backend->store);
            backend->owned = std::make_unique<ObservationMemoService>(*backend->repositories, *backend->clock);
            backend->service = backend->owned.get();
        }
    }
    if (!backend->service) {
        showMessage(context, kNoStorage);
        co_return false;
    }
    auto guard = std::make_unique<DismissalGuard>();
    // canDismiss is set up before the dialog exists. Both lambdas share this holder, and the body
    // builder below fills it in; its QPointer turns null when the dialog is destroyed.
    auto content = std::make_shared<QPointer<ObservationMemoDialog>>();
    DModalOptions options;
    options.size = DModalSize::xlarge;
    options.showClose = false;
    options.dismissalGuard = guard.get();
    options.initialFocus = QStringLiteral("desktop-observation-memo-field");
    options.canDismiss = [content](QWidget *) -> QCoro::Task<std::optional<bool>> {
        // Copied into the coroutine's frame before the wait, so no capture of the lambda is needed
        // once it resumes.
        QPointer<ObservationMemoDialog> dialog = *content;
        if (!dialog)
            co_return true;
        auto allow = dialog->allowDismiss();
        const bool answer = co_await std::move(allow);
        co_return answer;
    };
    const QString title = args.record ? QStringLiteral("메모 고치기") : QStringLiteral("메모 쓰기");
    // The guard itself stays in this coroutine's frame, which lives until the modal has answered;
    // the dialog only borrows it.
    DismissalGuard *guardPointer = guard.get();
    auto shown = showDModal<bool>(context, title, [args, backend, content, guardPointer](ModalOverlay &overlay) {
        auto *dialog = new ObservationMemoDialog(args, backend, overlay, guardPointer);
        *content = dialog;
        DModalParts parts;
        parts.body = dialog;
        parts.actions = dialog->actions();
        return parts;
    }, options);
    const std::optional<bool> result = co_await std::move(shown);
    // A modal that closes without a value counts as not saved.
    co_return result.value_or(false);
}

} // namespace norvash
