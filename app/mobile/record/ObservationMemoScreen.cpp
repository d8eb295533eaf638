/*
 * Edits one observation memo, matching its text against the roster as it is typed and writing it
 * back through the MobileStore. A text change restarts a debounce timer, the timer runs _match,
 * and _refresh requests a _rebuild that swaps the sections around a text field that stays in
 * place. The chosen students are computed on demand from hand-picked ids, removed ids and current
 * matches, so those three must stay consistent. The constructor lays out widgets and seeds state;
 * _open, on the first show, connects the store, timer and navigator. The coroutines check after
 * waiting that the screen still exists.
 */
#include "mobile/record/ObservationMemoScreen.h"

#include "account/repositories/ObservationMemoService.h"
#include "api/MutationErrors.h"
#include "core/Async.h"
#include "core/Clock.h"
#include "core/Errors.h"
#include "core/Text.h"
#include "mobile/navigation/PhoneContext.h"
#include "mobile/navigation/PhoneNavigator.h"
#include "mobile/navigation/PhoneScreenFrame.h"
#include "mobile/state/MobileStore.h"
#include "shared/records/MemoChip.h"
#include "shared/records/ObservationMemoDialog.h"
#include "ui/KitText.h"
#include "ui/KoreanWordText.h"
#include "ui/PhoneKit.h"
#include "ui/PhoneSheets.h"
#include "ui/Tokens.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLoggingCategory>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <any>

namespace norvash::mobile {

namespace {

using namespace std::chrono_literals;

// An entry in today's timetable that holds just this dash counts as having no subject, the same as
// a blank one.
const QString kNoPeriodSubject = QStringLiteral("—");

// The flag and the id count both have to agree: a match flagged ambiguous stays open even with one
// candidate, and a match with no candidate at all is not settled either.
bool memoScreenUnambiguous(const StudentNameMatch &match)
{
    return !match.ambiguous && match.studentIds.size() == 1;
}

QList<Student> memoScreenByNumber(QList<Student> students)
{
    // The stable sort keeps students who share a number in the order they arrived, so their chips
    // and picker rows do not swap places between rebuilds.
    std::stable_sort(students.begin(), students.end(),
                     [](const Student &a, const Student &b) { return a.number < b.number; });
    return students;
}

// A free coroutine rather than a member, so the back guard holds a QPointer in the coroutine frame
// instead of a bare this. A screen that is already gone has nothing to protect, so the answer is
// true.
QCoro::Task<bool> memoScreenMayLeave(QPointer<ObservationMemoScreen> screen)
{
    if (!screen)
        co_return true;
    auto asking = screen->_mayLeave();
    const bool leave = co_await std::move(asking);
    co_return leave;
}

} // namespace

ObservationMemoScreen::ObservationMemoScreen(MemoEditorArgs args, QWidget *parent)
    : QWidget(parent)
    , m_args(std::move(args))
{
    setObjectName(QStringLiteral("observation-memo-screen"));
    paintPhoneScreen(this);

    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 12);
    m_column->setSpacing(0);
    // This empty widget, like the period, chips and foot ones below, reserves a position in its
    // layout; _rebuild replaces it with the built section.
    m_header = new QWidget;
    m_column->addWidget(m_header);

    QScrollArea *scroll = phoneScrollArea(QStringLiteral("observation-memo-scroll"), m_body, QMargins(20, 8, 20, 12), 12);

    m_periodRow = new QWidget;
    m_body->addWidget(m_periodRow);

    m_field = new QPlainTextEdit;
    m_field->setObjectName(QStringLiteral("observation-memo-field"));
    m_field->setTabChangesFocus(true);
    m_field->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    const QFontMetrics metrics(m_field->font());
    // Room for seven lines plus the document margin above and below and 8 pixels of slack. With a
    // line spacing of 20 and a margin of 4 that is 140 + 8 + 8 = 156.
    m_field->setMinimumHeight(7 * metrics.lineSpacing() + 2 * int(m_field->document()->documentMargin()) + 8);
    m_body->addWidget(m_field);

    auto *caption = new ElidedText(QStringLiteral("이 메모의 학생"), TextRole::caption);
    caption->setObjectName(QStringLiteral("observation-memo-students-label"));
    caption->setColorOverride(tokens::muted);
    m_body->addWidget(caption);
    m_chips = new QWidget;
    m_body->addWidget(m_chips);
    m_body->addStretch(1);
    m_column->addWidget(scroll, 1);
    m_foot = new QWidget;
    m_column->addWidget(m_foot);

    // Opening: the links and text to begin with; the matcher and the timer
    // come from the store once the screen is shown in its host.
    _initialIds = m_args.linkedStudentIds;
    // _initialIds stays as the baseline that _save compares an edit with, while _pickedIds starts
    // as a copy and changes with the teacher's steps.
    _initialIds.removeDuplicates();
    _pickedIds = _initialIds;
    const QString text = m_args.initialText.value_or(QString());
    // textChanged is not connected until _open, so filling the field here neither starts the timer
    // nor marks an existing memo as dirty.
    m_field->setPlainText(text);
    m_field->moveCursor(QTextCursor::End);
    // Text prefilled into a new memo would be lost on leaving, so it counts as unsaved input. The
    // text of an existing record is already stored and does not.
    _dirty = !m_args.recordId && !text::trim(text).isEmpty();
    // The given student counts as a choice by hand. Being absent from _initialIds, a newly
    // appended one is sent as an addition when an existing record is saved; for a new memo the
    // flag makes _save send explicit links.
    if (m_args.initialStudent) {
        if (!_pickedIds.contains(m_args.initialStudent->id))
            _pickedIds.append(m_args.initialStudent->id);
        _manualSelection = true;
    }
}

ObservationMemoScreen::~ObservationMemoScreen()
{
    // The timer is created in _open, so it is null if the screen was never shown.
    if (m_debounce)
        m_debounce->stop();
    // The field is a child widget and is destroyed by the QWidget base after this class's members
    // are gone. Disconnecting it keeps a late textChanged from reaching _onTextChanged, which uses
    // those members.
    disconnect(m_field, nullptr, this, nullptr);
}

void ObservationMemoScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A widget can be shown repeatedly, but the connections and the back guard must be set up
    // once. The flag is set before _open because _refresh ignores requests until it is true.
    if (!m_opened) {
        m_opened = true;
        _open();
    }
}

void ObservationMemoScreen::_open()
{
    MobileStore *store = PhoneContext::storeOf(this);
    // The store's clock times the pause after typing.
    m_debounce = (store ? store->clock() : Clock::system()).createTimer();
    // _match dereferences _matcher, so the matcher has to be built before the first match below.
    _buildMatcher();
    if (store)
        connect(store, &MobileStore::changed, this, &ObservationMemoScreen::_refresh);
    m_debounce->setSingleShot(true);
    QPointer<ObservationMemoScreen> self(this);
    // The timer can fire after the screen was closed but before the widget is deleted, hence the
    // two checks.
    m_debounce->setCallback([self] {
        if (self && self->_isShown())
            self->_match();
    });
    _match();
    // Connected only after the timer and matcher exist, since _onTextChanged uses the timer
    // without a null check.
    connect(m_field, &QPlainTextEdit::textChanged, this, &ObservationMemoScreen::_onTextChanged);
    if (PhoneNavigator *navigator = PhoneNavigator::of(this))
        navigator->setBackGuard(this, [self] { return memoScreenMayLeave(self); });
    // Called directly instead of through _refresh, so the sections are in place before the field
    // takes the focus.
    _rebuild();
    m_field->setFocus();
    _loadPeriod();
}

bool ObservationMemoScreen::_isShown() const
{
    return !PhoneNavigator::isClosed(this);
}

void ObservationMemoScreen::_buildMatcher()
{
    MobileStore *store = PhoneContext::storeOf(this);
    // Without a store the list stays empty and a matcher is still built, so _match can rely on
    // having one. A number of 0 or less is passed on as no number.
    QList<StudentNameEntry> entries;
    if (store) {
        for (const Student &student : store->students())
            entries.append({student.id, student.name,
                            student.number > 0 ? std::optional<int>(student.number) : std::nullopt});
    }
    _matcher = std::make_unique<StudentNameMatcher>(entries);
    // _rebuild compares this length with the roster to decide whether to build again. A change
    // that leaves the number of students the same, such as a renamed student, does not trigger it.
    _matcherRosterLength = entries.size();
    ++m_matcherBuilds;
}

void ObservationMemoScreen::_loadPeriod()
{
    MobileStore *store = PhoneContext::storeOf(this);
    if (!store)
        return;
    std::shared_ptr<ObservationMemoService> service = store->observationMemoService();
    if (!service)
        return;
    // The lambda captures nothing and takes everything as parameters on purpose: parameters are
    // copied into the coroutine frame, while captures would die with the temporary lambda at the
    // first suspension. The time is read here, so the period is the one at opening.
    launchDetached(
        [](QPointer<ObservationMemoScreen> self, std::shared_ptr<ObservationMemoService> service,
           QDateTime now) -> QCoro::Task<> {
            std::optional<int> period;
            try {
                auto lookup = service->periodFor(now);
                period = co_await std::move(lookup);
            } catch (...) {
                // A failed lookup is only logged. The period stays empty, its row stays hidden and
                // the memo can still be written.
                logHandledError(QStringLiteral("Memo period"), std::current_exception(), QString());
            }
            if (!self || !self->_isShown() || !period)
                co_return;
            self->_period = period;
            self->_refresh();
        }(QPointer<ObservationMemoScreen>(this), std::move(service), store->clock().now()),
        QStringLiteral("Memo period"));
}

void ObservationMemoScreen::_onTextChanged()
{
    // Dirty means that the field holds something other than blanks, not that it differs from the
    // initial text.
    _dirty = !text::trim(m_field->toPlainText()).isEmpty();
    // Restarting the timer makes the 220 ms count from the latest change: edits at 0 ms and 150 ms
    // lead to one match at about 370 ms. Until then the chips still show the previous matches,
    // while the refresh below already updates the save button.
    m_debounce->stop();
    m_debounce->start(matchDelay);
    _refresh();
}

void ObservationMemoScreen::_match()
{
    ++m_matchRuns;
    // The start and end of each match are offsets into exactly this text. It is kept because the
    // field may have moved on by the time the chips are built.
    _matchedText = m_field->toPlainText();
    _matches = _matcher->match(_matchedText);
    _refresh();
}

// --- derived -----------------------------------------------------------------------------------

QStringList ObservationMemoScreen::_selectedIds() const
{
    // Picked ids come first and matched ones follow in match order, which matters because _save
    // makes the first id the primary student. With a and b picked, c and a matched and b removed,
    // the result is a, c.
    QStringList ids = _pickedIds;
    for (const StudentNameMatch &match : _matches) {
        if (!memoScreenUnambiguous(match))
            continue;
        const QString &id = match.studentIds.first();
        if (!_removedIds.contains(id) && !ids.contains(id))
            ids.append(id);
    }
    // The steps that pick a student also take the id out of _removedIds, so this mainly backs up
    // that rule: a removed id wins over a picked one.
    ids.removeIf([this](const QString &id) { return _removedIds.contains(id); });
    return ids;
}

QList<StudentNameMatch> ObservationMemoScreen::_ambiguousMatches() const
{
    QList<StudentNameMatch> result;
    // A match without any candidate also lands here and gets a question chip. Once its key is in
    // _decidedKeys, a later match with the same key is not asked about again.
    for (const StudentNameMatch &match : _matches)
        if (!memoScreenUnambiguous(match) && !_decidedKeys.contains(memoNameMatchKey(match)))
            result.append(match);
    return result;
}

QString ObservationMemoScreen::_periodLabel(int period) const
{
    const QString bare = QString::number(period) + u"교시";
    MobileStore *store = PhoneContext::storeOf(this);
    if (!store)
        return bare;
    const QStringList subjects = store->todaysPeriods();
    // Periods count from 1 and the list from 0. With six entries, period 3 reads index 2, while
    // period 7 is outside the list and gets the bare label.
    if (period < 1 || period > subjects.size())
        return bare;
    const QString subject = text::trim(subjects.at(period - 1));
    if (subject.isEmpty() || subject == kNoPeriodSubject)
        return bare;
    return bare + u" · " + subject;
}

QString ObservationMemoScreen::title() const
{
    // writeAsNew changes only this title. _save looks at recordId alone, so a memo opened with
    // both set is headed as new and still updates the existing record.
    return !m_args.recordId || m_args.writeAsNew ? QStringLiteral("메모 쓰기") : QStringLiteral("메모 수정");
}

bool ObservationMemoScreen::saveEnabled() const
{
    return !_saving && !text::trim(m_field->toPlainText()).isEmpty();
}

// --- what the screen shows ---------------------------------------------------------------------

void ObservationMemoScreen::_refresh()
{
    // Before _open there is nothing to redraw, as the sections are first built there.
    if (m_opened)
        m_rebuild.request();
}

void ObservationMemoScreen::_rebuild()
{
    // A roster that changed length gets a new matcher; the next change of
    // the text matches against it.
    if (MobileStore *store = PhoneContext::storeOf(this); store && store->students().size() != _matcherRosterLength)
        _buildMatcher();
    // The hint asks for student names only while nobody is selected. The field itself is never
    // replaced here, so its text, cursor and focus survive a rebuild.
    m_field->setPlaceholderText(_selectedIds().isEmpty() ? QStringLiteral("무슨 일이 있었나요? 학생 이름을 함께 적어 주세요.")
                                                         : QStringLiteral("무슨 일이 있었나요?"));
    replacePhoneSection(m_header, _buildHeader(), m_column);
    replacePhoneSection(m_periodRow, _buildPeriod(), m_body);
    replacePhoneSection(m_chips, _buildChips(), m_body);
    replacePhoneSection(m_foot, _buildFoot(), m_column);
}

QWidget *ObservationMemoScreen::_buildHeader()
{
    QPointer<ObservationMemoScreen> self(this);
    auto *header = new ui::phone::ScreenHeader(
        title(),
        [self] {
            // The flag is read again at tap time, because this header may have been built before
            // the save began.
            if (self && !self->_saving)
                self->_requestClose();
        },
        nullptr, ui::phone::HeaderLeadingIcon::close);
    header->setObjectName(QStringLiteral("observation-memo-header"));
    if (Pressable *close = header->leading(); close && _saving) {
        close->setTapEnabled(false);
        auto *faded = new QGraphicsOpacityEffect(close);
        faded->setOpacity(0.35);
        close->setGraphicsEffect(faded);
    }
    return header;
}

QWidget *ObservationMemoScreen::_buildPeriod()
{
    QWidget *row = nullptr;
    phoneScreenSection(row, QStringLiteral("observation-memo-period"), 0);
    // An empty hidden row is returned instead of null, so the section keeps its place in the
    // layout and can be replaced once the period is known.
    if (!_period) {
        row->hide();
        return row;
    }
    auto *line = new QHBoxLayout;
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    auto *chip = new MemoChip(_periodLabel(*_period), MemoChip::Icon::clock, tokens::strongSecondary);
    chip->setObjectName(QStringLiteral("observation-memo-period-chip"));
    chip->setFocusPolicy(Qt::NoFocus);
    chip->setStatic(true);
    line->addWidget(chip);
    auto *found = new ElidedText(QStringLiteral("시간표에서 자동으로 찾았어요"), TextRole::caption);
    found->setObjectName(QStringLiteral("observation-memo-period-note"));
    found->setColorOverride(tokens::muted);
    line->addWidget(found, 1);
    static_cast<QVBoxLayout *>(row->layout())->addLayout(line);
    return row;
}

QWidget *ObservationMemoScreen::_buildChips()
{
    MobileStore *store = PhoneContext::storeOf(this);
    QPointer<ObservationMemoScreen> self(this);
    QList<QWidget *> chips;

    QList<Student> selected;
    // An id the store cannot resolve gets no chip but stays in _selectedIds. The chips are sorted
    // by student number, so their order does not show who is saved as primary.
    for (const QString &id : _selectedIds())
        if (const std::optional<Student> student = store ? store->studentForId(id) : std::nullopt)
            selected.append(*student);
    for (const Student &student : memoScreenByNumber(selected)) {
        auto *chip = new MemoChip(student.name, MemoChip::Icon::none, tokens::ink);
        chip->setObjectName(u"student-chip-" + student.id);
        // The id is copied into the callback, since the loop variable is gone by the time of a
        // tap. Both the remove mark and a tap on the chip itself run it.
        const auto remove = [self, id = student.id] {
            if (self)
                self->_removeStudent(id);
        };
        chip->setRemovable(QStringLiteral("빼기"), remove);
        connect(chip, &MemoChip::clicked, this, remove);
        chips.append(chip);
    }
    for (const StudentNameMatch &match : _ambiguousMatches()) {
        // Clamping start first and then end against start keeps the length from going negative. In
        // a text of 4 characters, a match from 2 to 5 is cut to 2 to 4 and shows two characters.
        const qsizetype start = std::clamp<qsizetype>(match.start, 0, _matchedText.size());
        const qsizetype end = std::clamp<qsizetype>(match.end, start, _matchedText.size());
        auto *chip = new MemoChip(_matchedText.mid(start, end - start) + u" · 확인", MemoChip::Icon::none,
                                  tokens::warning);
        chip->setObjectName(u"ambiguous-" + memoNameMatchKey(match));
        // The match is captured by value because _match can replace _matches while this chip is
        // still on screen.
        connect(chip, &MemoChip::clicked, this, [self, match] {
            if (self)
                launchDetached(self->_resolveAmbiguous(match), QStringLiteral("Memo name question"));
        });
        chips.append(chip);
    }
    auto *add = new MemoChip(QStringLiteral("학생"), MemoChip::Icon::plus, tokens::strongSecondary);
    add->setObjectName(QStringLiteral("add-student-chip"));
    connect(add, &MemoChip::clicked, this, [self] {
        if (self)
            launchDetached(self->_addStudent(), QStringLiteral("Memo add student"));
    });
    chips.append(add);
    for (QWidget *chip : chips)
        chip->setEnabled(!_saving);
    auto *wrap = new ActionWrap(chips, 8, Qt::AlignLeft);
    wrap->setObjectName(QStringLiteral("observation-memo-chips"));
    return wrap;
}

QWidget *ObservationMemoScreen::_buildFoot()
{
    QWidget *foot = nullptr;
    QVBoxLayout *row = phoneScreenSection(foot, QStringLiteral("observation-memo-foot"), 0);
    row->setContentsMargins(20, 10, 20, 0);
    QPointer<ObservationMemoScreen> self(this);
    // The enabled state is fixed when the button is built, so _save checks the text and the saving
    // flag again for itself.
    auto *button = new ui::phone::PrimaryButton(
        _saving ? QStringLiteral("저장 중") : QStringLiteral("저장"),
        [self] {
            if (self)
                launchDetached(self->_save(), QStringLiteral("Memo save"));
        },
        std::nullopt, saveEnabled(), _saving);
    button->setObjectName(QStringLiteral("observation-memo-save"));
    row->addWidget(button);
    return foot;
}

// --- the teacher's steps -----------------------------------------------------------------------

void ObservationMemoScreen::_removeStudent(const QString &studentId)
{
    if (_saving)
        return;
    _manualSelection = true;
    _pickedIds.removeAll(studentId);
    // Taking the id out of _pickedIds is not enough: the name may still stand in the text, and the
    // next match would bring the chip back.
    _removedIds.insert(studentId);
    _refresh();
}

QCoro::Task<> ObservationMemoScreen::_addStudent()
{
    MobileStore *store = PhoneContext::storeOf(this);
    if (_saving || !store)
        co_return;
    QList<ui::phone::PickerOption<QString>> options;
    for (const Student &student : memoScreenByNumber(store->students()))
        options.append({student.id, student.name, QString::number(student.number) + u"번"});
    QPointer<ObservationMemoScreen> self(this);
    auto picking = ui::phone::showPickerSheet<QString>(this, options, QStringLiteral("학생 추가"), std::nullopt, {},
                                                       QStringLiteral("이름으로 찾기"));
    const std::optional<QString> picked = co_await std::move(picking);
    // The sheet can stay open for long, so everything checked before it is checked again: a
    // dismissed sheet, a closed screen or a save in progress changes nothing.
    if (!picked || !self || !self->_isShown() || self->_saving)
        co_return;
    _manualSelection = true;
    if (!_pickedIds.contains(*picked))
        _pickedIds.append(*picked);
    // Without this, a student who was removed earlier would stay filtered out by _selectedIds
    // despite being picked again.
    _removedIds.remove(*picked);
    _refresh();
}

QCoro::Task<> ObservationMemoScreen::_resolveAmbiguous(StudentNameMatch match)
{
    MobileStore *store = PhoneContext::storeOf(this);
    if (_saving || !store)
        co_return;
    QPointer<ObservationMemoScreen> self(this);
    QList<norvash::Student> roster;
    for (const Student &student : store->students())
        roster.append({student.id, student.number, student.name});
    auto asking = showMemoNameResolution(this, match, roster);
    const std::optional<QString> answer = co_await std::move(asking);
    // Dismissing the question gives no answer and leaves the chip waiting.
    if (!answer || !self || !self->_isShown() || self->_saving)
        co_return;
    _manualSelection = true;
    // The match is settled whichever answer came back. An empty answer links nobody and just
    // retires the question.
    _decidedKeys.insert(memoNameMatchKey(match));
    if (!answer->isEmpty()) {
        if (!_pickedIds.contains(*answer))
            _pickedIds.append(*answer);
        _removedIds.remove(*answer);
    }
    _refresh();
}

QCoro::Task<> ObservationMemoScreen::_save()
{
    MobileStore *store = PhoneContext::storeOf(this);
    const QString text = m_field->toPlainText();
    if (_saving || text::trim(text).isEmpty())
        co_return;
    // Set before the first suspension, so a second tap returns at the check above and the chips
    // and picker steps refuse changes until the save ends.
    _saving = true;
    m_field->setReadOnly(true);
    _refresh();
    // Taken before waiting because a pending debounce can still run _match during the save. The
    // links and the unassigned flag in the result therefore come from the same list.
    const QStringList ids = _selectedIds();

    QPointer<ObservationMemoScreen> self(this);
    std::exception_ptr failure;
    std::optional<QString> savedId = m_args.recordId;
    try {
        if (!store)
            throw StateException(QStringLiteral("Phone store unavailable"));
        if (m_args.recordId) {
            // An edit sends differences, not the full list. With a and b linked at first, c added
            // and b removed, this gives added = c and removed = b. Students found only by matching
            // the text are not part of added.
            QSet<QString> added;
            for (const QString &id : _pickedIds)
                if (!_initialIds.contains(id))
                    added.insert(id);
            auto updating = store->updateObservationMemo(*m_args.recordId, text, added, _removedIds);
            co_await std::move(updating);
        } else {
            // No value and an empty list are different: links stay unset while the teacher has
            // made no choice by hand, whereas a manual selection emptied of students sends an
            // empty list. For ids a and b, a becomes primary and b mentioned.
            std::optional<QList<MemoStudentLink>> links;
            if (_manualSelection) {
                links.emplace();
                for (const QString &id : ids)
                    links->append({id, links->isEmpty() ? RecordStudentRole::primary : RecordStudentRole::mentioned});
            }
            auto creating = store->createObservationMemo(text, m_args.captureSource, links);
            savedId = co_await std::move(creating);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // The widget may have been deleted during the wait, so no member is touched before this check.
    // A closed screen shows neither a result nor an error.
    if (!self || !self->_isShown())
        co_return;
    PhoneNavigator *navigator = PhoneNavigator::of(this);
    if (failure) {
        logHandledError(QStringLiteral("Memo save"), failure, QString());
        // After a failure the text, the picks and the dirty flag are kept and the field is
        // unlocked, so the teacher can try again.
        _saving = false;
        m_field->setReadOnly(false);
        _refresh();
        if (navigator) {
            SnackRequest snack;
            snack.message = saveFailedMessage;
            snack.duration = 4s;
            navigator->showSnack(std::move(snack));
        }
        co_return;
    }
    _dirty = false;
    // Popping removes the top screen, so it is done only if that is this one. _saving stays true
    // after success, which rules out a second save while closing.
    if (navigator && navigator->top() == this)
        navigator->pop(std::any(MemoSaveResult{ids.isEmpty(), savedId}));
}

void ObservationMemoScreen::_requestClose()
{
    if (PhoneNavigator *navigator = PhoneNavigator::of(this))
        navigator->back();
}

QCoro::Task<bool> ObservationMemoScreen::_mayLeave()
{
    // A running save also lets the screen go without asking; _save then finds it closed and stops
    // quietly.
    if (!_dirty || _saving)
        co_return true;
    QPointer<ObservationMemoScreen> self(this);
    auto asking = ui::phone::showDestructiveConfirmation(this, QStringLiteral("지금 나가면 입력한 내용이 사라져요."),
                                                         QStringLiteral("작성 중인 메모를 버릴까요?"),
                                                         QStringLiteral("버리기"), QStringLiteral("계속 작성"));
    const bool discard = co_await std::move(asking);
    // If the screen vanished while the question was open, the answer no longer applies and this
    // leave request is refused.
    if (!self || !discard)
        co_return false;
    self->_dirty = false;
    co_return true;
}

} // namespace norvash::mobile
