/*
 * Builds the student step out of a fixed shell and three sections, the list, the banners and the
 * foot, which are made anew from the current state. The constructor lays out the shell; the first
 * show connects the signals and fills the sections. Taps, typing, store changes and speech engine
 * changes then go through _refresh() to _rebuild(), so what is shown follows from
 * _selectedStudentId, _query, _busy and the store. The static rules choose and order the students
 * without touching a widget. The actions are coroutines that share _busy: each sets it before its
 * first await, and _error() clears it so that a retry can run.
 */
#include "mobile/record/StudentFormatScreen.h"

#include "account/outbox/RecordingPipelineCoordinator.h"
#include "account/session/AccountScope.h"
#include "account/session/SessionCoordinator.h"
#include "account/session/SttEngineController.h"
#include "api/MutationErrors.h"
#include "api/SttPipelineConfig.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "core/Text.h"
#include "mobile/navigation/Haptics.h"
#include "mobile/navigation/PhoneContext.h"
#include "mobile/navigation/PhoneNavigator.h"
#include "mobile/navigation/PhoneScreenFrame.h"
#include "mobile/state/MobileStore.h"
#include "shared/records/RecordKindIcon.h"
#include "ui/DsDialog.h"
#include "ui/KitIcons.h"
#include "ui/KitText.h"
#include "ui/KoreanWordText.h"
#include "ui/PhoneKit.h"
#include "ui/Tokens.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>

namespace norvash::mobile {

namespace {

using namespace std::chrono_literals;
using ui::phone::BadgeTone;

// A banner with an icon and words that wrap.
QWidget *studentFormatBanner(const QString &name, const QString &words, std::optional<KitIcon> icon, BadgeTone tone)
{
    // The words carry the banner's name plus "-text", so each can be found on its own, as in
    // "student-later-banner-text".
    auto *text = new KoreanWordText(words, TextRole::bodyMuted);
    text->setObjectName(name + u"-text");
    auto *banner = new ui::phone::InfoBanner(text, icon, tone);
    banner->setObjectName(name);
    return banner;
}

// The person with a plus that leads the quick-add row.
class StudentFormatPersonAddMark final : public QWidget {
public:
    explicit StudentFormatPersonAddMark(int size) { setFixedSize(size, size); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        paintPersonAddIcon(painter, QRectF(rect()), QColor::fromRgba(tokens::primary));
    }
};

// Drops the navigation result, because launchDetached() is handed a task without a value here.
QCoro::Task<> studentFormatReplaced(QCoro::Task<PhoneNavigator::Result> replaced)
{
    co_await std::move(replaced);
}

// An empty pointer means that the work succeeded.
struct StudentFormatOutcome {
    std::exception_ptr failure;
};

// Runs the work to its end; its failure, if any.
QCoro::Task<StudentFormatOutcome> studentFormatFailureOf(QCoro::Task<> work)
{
    // The failure comes back as a value rather than a throw, so the caller can first check that
    // its screen is still there and only then decide whether to log and show it.
    StudentFormatOutcome outcome;
    try {
        co_await std::move(work);
    } catch (...) {
        outcome.failure = std::current_exception();
    }
    co_return outcome;
}

} // namespace

StudentFormatScreen::StudentFormatScreen(RecordingStudentArgs args, QWidget *parent)
    : QWidget(parent)
    , m_args(std::move(args))
{
    setObjectName(QStringLiteral("student-format-screen"));
    paintPhoneScreen(this);

    // A student named in the arguments wins over the student of the reservation. With neither,
    // nobody is selected and the main button offers to choose later.
    _selectedStudentId = m_args.studentId;
    if (!_selectedStudentId && m_args.schedule)
        _selectedStudentId = m_args.schedule->studentId();

    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 12);
    m_column->setSpacing(0);

    // The callbacks below hold this guarded pointer, which turns null when the screen is
    // destroyed.
    QPointer<StudentFormatScreen> self(this);
    // The title is long for the bar: it heads the body instead.
    auto *header = new ui::phone::ScreenHeader(QString(), [self] {
        if (PhoneNavigator *navigator = PhoneNavigator::of(self))
            navigator->back();
    });
    header->setObjectName(QStringLiteral("student-format-header"));
    m_column->addWidget(header);

    // m_body is set by this call, so it has to come before anything is added to the body.
    QScrollArea *scroll = phoneScrollArea(QStringLiteral("student-format-scroll"), m_body, QMargins(20, 4, 20, 12), 14);

    auto *heading = new QWidget;
    auto *headingColumn = new QVBoxLayout(heading);
    headingColumn->setContentsMargins(0, 0, 0, 4);
    headingColumn->setSpacing(4);
    auto *titleText = new KoreanWordText(title, TextRole::screenTitle);
    titleText->setObjectName(QStringLiteral("student-format-title"));
    headingColumn->addWidget(titleText);
    auto *recorded = new ElidedText(_recordedLabel(m_args.durationSeconds), TextRole::bodyMuted);
    recorded->setObjectName(QStringLiteral("student-format-recorded"));
    headingColumn->addWidget(recorded);
    m_body->addWidget(heading);

    DsTextFieldOptions options;
    options.objectName = QStringLiteral("student-search");
    options.hint = QStringLiteral("학생 이름 검색");
    // The text is kept as typed; the rules that use it trim it themselves. The field stands
    // outside the rebuilt sections, so a refresh after each key does not replace the field being
    // typed in.
    options.onChanged = [self](const QString &text) {
        if (!self)
            return;
        self->_query = text;
        self->_refresh();
    };
    m_search = new DsTextField(QStringLiteral("학생"), QString(), options);
    m_search->lineEdit()->addAction(kitSearchFieldIcon(), QLineEdit::LeadingPosition);
    m_body->addWidget(m_search);

    // Empty placeholders that hold the places of the list and the banners until the first
    // _rebuild() swaps in the real sections.
    m_list = new QWidget;
    m_banners = new QWidget;
    m_body->addWidget(m_list);
    m_body->addWidget(m_banners);
    m_body->addStretch(1);
    m_column->addWidget(scroll, 1);

    // The foot belongs to the outer column, below the scroll area, so the main button stays in
    // view however long the list is.
    m_foot = new QWidget;
    m_column->addWidget(m_foot);
}

StudentFormatScreen::~StudentFormatScreen() = default;

// --- pure rules --------------------------------------------------------------------------------

QString StudentFormatScreen::_recordedLabel(int durationSeconds)
{
    // A negative length counts as zero. Minutes are not split into hours: 3725 seconds give 62
    // minutes and 5 seconds.
    const int seconds = std::max(0, durationSeconds);
    return u"녹음 " + QString::number(seconds / 60) + u"분 " + QString::number(seconds % 60) + u"초 · 기기에 저장됨";
}

QSet<QString> StudentFormatScreen::_reservedOn(const QList<SchedulePtr> &schedules, QDate day)
{
    QSet<QString> reserved;
    for (const SchedulePtr &schedule : schedules) {
        // Null entries and reservations without a student are passed over. A student with two
        // reservations that day is in the set once.
        if (!schedule || !schedule->studentId())
            continue;
        // The try sits inside the loop, so one unreadable time skips that reservation alone and
        // the rest are still looked at.
        try {
            if (schedule->startsAt().date() == day)
                reserved.insert(*schedule->studentId());
        } catch (const FormatException &) {
            // A reservation without a readable time puts nobody first.
        }
    }
    return reserved;
}

QList<Student> StudentFormatScreen::_studentList(const QList<Student> &students, const QSet<QString> &currentYearIds,
                                                 const QSet<QString> &reservedToday, const QString &query,
                                                 const std::optional<QString> &selectedId)
{
    const QString needle = text::trim(query);
    const auto isSelected = [&](const Student &student) { return selectedId && student.id == *selectedId; };
    QList<Student> list;
    if (!needle.isEmpty()) {
        // The selected student stays in the list even when the name does not match, so the choice
        // remains visible and can be undone during a search. The year plays no part here: a search
        // also finds students outside the current year.
        for (const Student &student : students)
            if (isSelected(student) || student.name.contains(needle, Qt::CaseSensitive))
                list.append(student);
        return list;
    }
    for (const Student &student : students)
        if (isSelected(student) || currentYearIds.contains(student.id))
            list.append(student);
    // This happens when no roster student is in the current year and the selection is not on the
    // roster either. A blank query therefore gives an empty list only for an empty roster.
    if (list.isEmpty())
        list = students;
    // Today's reservation outweighs class and number: number 9 with a reservation today comes
    // before number 3 of the same class without one. Students equal in all three keep their roster
    // order, because the sort is stable.
    std::stable_sort(list.begin(), list.end(), [&](const Student &a, const Student &b) {
        const bool aToday = reservedToday.contains(a.id);
        const bool bToday = reservedToday.contains(b.id);
        if (aToday != bToday)
            return aToday;
        if (a.classLabel != b.classLabel)
            return a.classLabel < b.classLabel;
        return a.number < b.number;
    });
    return list;
}

bool StudentFormatScreen::_quickAddOffered(const QList<Student> &students, const QSet<QString> &currentYearIds,
                                           const QString &query)
{
    const QString name = text::trim(query);
    if (name.isEmpty())
        return false;
    // Only a whole-name match in the current year withholds the row. With 김민수 on this year's
    // roster, typing 김민 still offers to add 김민, and so does typing the full name of a student who
    // is only in an earlier year.
    return std::none_of(students.cbegin(), students.cend(), [&](const Student &student) {
        return currentYearIds.contains(student.id) && text::trim(student.name) == name;
    });
}

// --- what the screen shows ---------------------------------------------------------------------

QString StudentFormatScreen::mainButtonLabel() const
{
    // Busy comes first, so the label reads the same while saving, whether or not a student is
    // selected.
    if (_busy)
        return QStringLiteral("저장 중…");
    return _selectedStudentId ? QStringLiteral("AI 정리 시작") : QStringLiteral("학생은 나중에 고르기");
}

// The memo from the arguments comes before the reservation's own, and a blank one falls through to
// the next. Trimming serves only the blank test: the memo is returned with its spaces as they
// were.
std::optional<QString> StudentFormatScreen::reservationMemo() const
{
    // A blank memo says nothing worth a banner or a session note.
    if (m_args.memo && !text::trim(*m_args.memo).isEmpty())
        return m_args.memo;
    if (m_args.schedule && m_args.schedule->preMemo() && !text::trim(*m_args.schedule->preMemo()).isEmpty())
        return m_args.schedule->preMemo();
    return std::nullopt;
}

void StudentFormatScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A widget can be shown many times; the flag keeps the signals from being connected again,
    // which would make every change refresh more than once.
    if (!m_opened) {
        m_opened = true;
        _open();
    }
}

void StudentFormatScreen::_open()
{
    // The store and the coordinator are looked up from the widget at first show, not in the
    // constructor. Either may be absent, and then its changes are simply not followed.
    if (MobileStore *store = PhoneContext::storeOf(this))
        connect(store, &MobileStore::changed, this, &StudentFormatScreen::_refresh);
    if (const PhoneContext *context = PhoneContext::of(this); context && context->coordinator)
        connect(&context->coordinator->sttEngine(), &SttEngineController::changed, this, &StudentFormatScreen::_refresh);
    _rebuild();
}

bool StudentFormatScreen::_isShown() const
{
    return !PhoneNavigator::isClosed(this);
}

RecordingPipelineCoordinator *StudentFormatScreen::_pipeline() const
{
    return PhoneContext::pipelineOf(this);
}

void StudentFormatScreen::_refresh()
{
    // Requests before the first show are dropped without loss, since _open() builds all sections
    // from the state as it is then.
    if (m_opened)
        m_rebuild.request();
}

void StudentFormatScreen::_rebuild()
{
    // Each section goes with the layout the constructor put it in: list and banners in the body,
    // foot in the outer column.
    replacePhoneSection(m_list, _buildList(), m_body);
    replacePhoneSection(m_banners, _buildBanners(), m_body);
    replacePhoneSection(m_foot, _buildFoot(), m_column);
}

QWidget *StudentFormatScreen::_buildList()
{
    QWidget *section = nullptr;
    QVBoxLayout *column = phoneScreenSection(section, QStringLiteral("student-format-list"), 8);
    MobileStore *store = PhoneContext::storeOf(this);
    // Without a store this empty roster is used, so the section shows its empty text and the rest
    // of the screen still works.
    const QList<Student> none;
    const QList<Student> &students = store ? store->students() : none;
    const QSet<QString> currentYear = store ? store->currentYearStudentIds() : QSet<QString>();
    const QSet<QString> reserved = store ? _reservedOn(store->schedules(), store->today().date()) : QSet<QString>();
    const QList<Student> shown = _studentList(students, currentYear, reserved, _query, _selectedStudentId);

    QPointer<StudentFormatScreen> self(this);
    if (shown.isEmpty()) {
        // With a blank query an empty list means there are no students at all; with a query it
        // means that none matched.
        auto *empty = new KoreanWordText(text::trim(_query).isEmpty() ? QStringLiteral("학생 이름을 검색해 주세요")
                                                                      : QStringLiteral("일치하는 학생이 없어요"),
                                         TextRole::bodyMuted);
        empty->setObjectName(QStringLiteral("student-list-empty"));
        column->addWidget(empty);
    } else {
        QList<QWidget *> chips;
        for (const Student &student : shown) {
            const bool selected = _selectedStudentId == student.id;
            // The id is copied into the callback, because the student belongs to a local list that
            // is gone when this method returns.
            auto *chip = new ui::phone::PillChip(student.label(), selected, [self, id = student.id] {
                if (self)
                    self->_select(id);
            });
            chip->setObjectName(u"student-chip-" + student.id);
            chips.append(chip);
        }
        auto *wrap = new ActionWrap(chips, 8, Qt::AlignLeft);
        wrap->setObjectName(QStringLiteral("student-chips"));
        column->addWidget(wrap);
    }

    const QString name = text::trim(_query);
    if (_quickAddOffered(students, currentYear, _query)) {
        auto *row = new QWidget;
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(4, 0, 4, 0);
        line->setSpacing(8);
        auto *mark = new StudentFormatPersonAddMark(18);
        mark->setObjectName(QStringLiteral("quick-add-student-icon"));
        line->addWidget(mark);
        auto *label = new ElidedText(u"+ '" + name + u"' 학생 추가", TextRole::body);
        label->setObjectName(QStringLiteral("quick-add-student-label"));
        label->setColorOverride(tokens::primary);
        line->addWidget(label, 1);
        row->setFixedHeight(44);
        // The trimmed name is captured with the row, so a tap adds the name written on the label,
        // whatever the query has become since.
        auto *pressable = new Pressable(row, [self, name] {
            if (self)
                launchDetached(self->_quickAdd(name), QStringLiteral("Recording quick add"));
        });
        pressable->setObjectName(QStringLiteral("quick-add-student"));
        // This blocks taps from the next rebuild on; _quickAdd() also checks _busy itself, which
        // covers a tap that comes before it.
        pressable->setTapEnabled(!_busy);
        column->addWidget(pressable);
    }
    return section;
}

QWidget *StudentFormatScreen::_buildBanners()
{
    QWidget *section = nullptr;
    QVBoxLayout *column = phoneScreenSection(section, QStringLiteral("student-format-banners"), 10);
    if (!_selectedStudentId)
        column->addWidget(studentFormatBanner(QStringLiteral("student-later-banner"), laterNotice, KitIcon::lock,
                                              BadgeTone::neutral));
    if (const std::optional<QString> memo = reservationMemo())
        column->addWidget(studentFormatBanner(QStringLiteral("reservation-memo-banner"), u"예약 메모: " + *memo,
                                              std::nullopt, BadgeTone::apricot));
    const PhoneContext *context = PhoneContext::of(this);
    // The server notice needs a coordinator whose engine is in server mode; in every other case
    // the device notice is shown.
    const bool server = context && context->coordinator
        && context->coordinator->sttEngine().mode() == SttEngineMode::server;
    column->addWidget(studentFormatBanner(QStringLiteral("speech-engine-banner"),
                                          server ? serverSpeechNotice : deviceSpeechNotice, KitIcon::info,
                                          BadgeTone::blue));
    return section;
}

QWidget *StudentFormatScreen::_buildFoot()
{
    QWidget *foot = nullptr;
    QVBoxLayout *row = phoneScreenSection(foot, QStringLiteral("student-format-foot"), 0);
    row->setContentsMargins(20, 10, 20, 0);
    QPointer<StudentFormatScreen> self(this);
    // The label and the enabled state are fixed when the button is built, so each change of _busy
    // or of the selection needs a refresh to show here.
    auto *button = new ui::phone::PrimaryButton(
        mainButtonLabel(),
        [self] {
            if (self)
                self->_onMainButton();
        },
        std::nullopt, !_busy);
    button->setObjectName(QStringLiteral("student-format-main"));
    row->addWidget(button);
    return foot;
}

// --- actions -----------------------------------------------------------------------------------

void StudentFormatScreen::_select(const QString &studentId)
{
    // Tapping the selected chip clears the selection, which is the way back to keeping the
    // recording without a student.
    if (_selectedStudentId == studentId)
        _selectedStudentId.reset();
    else
        _selectedStudentId = studentId;
    _refresh();
}

void StudentFormatScreen::_onMainButton()
{
    // The selection is read at the moment of the tap and decides between processing and keeping.
    if (_selectedStudentId)
        launchDetached(_start(), QStringLiteral("Recording start"));
    else
        launchDetached(_saveLocal(), QStringLiteral("Recording keep"));
}

void StudentFormatScreen::_beginWithTap()
{
    const PhoneContext *context = PhoneContext::of(this);
    if (context && context->haptics)
        context->haptics->mediumImpact();
    // Callers test _busy first and call this before they await anything, so a second tap finds the
    // flag set and returns.
    _busy = true;
    _refresh();
}

void StudentFormatScreen::_error(const QString &message, std::function<void()> onRetry)
{
    if (!_isShown())
        return;
    // The flag is cleared before the snack appears, because an action started from its retry would
    // otherwise return at once as busy.
    _busy = false;
    _refresh();
    if (PhoneNavigator *navigator = PhoneNavigator::of(this))
        navigator->showErrorSnack(message, std::move(onRetry));
}

QCoro::Task<> StudentFormatScreen::_start()
{
    if (!_selectedStudentId || _busy)
        co_return;
    _beginWithTap();

    MobileStore *store = PhoneContext::storeOf(this);
    QPointer<RecordingPipelineCoordinator> pipeline(_pipeline());
    // Copied before the await: chips still answer taps while the screen is busy, and a later tap
    // must not change which student this run attaches.
    const QString studentId = *_selectedStudentId;
    // The id may come from the arguments rather than from a chip, so it is checked against the
    // store's roster before anything is attached.
    if (!pipeline || !store || !store->studentForId(studentId)) {
        _error(noStudentMessage);
        co_return;
    }
    // A reservation id in the arguments wins; otherwise the store looks up the id of the
    // reservation itself. It may stay empty, and the recording is then attached without one.
    std::optional<QString> scheduleId = m_args.scheduleId;
    if (!scheduleId && m_args.schedule)
        scheduleId = store->scheduleIdFor(*m_args.schedule);
    const std::optional<QString> memo = reservationMemo();

    QPointer<StudentFormatScreen> self(this);
    const QString recordingId = m_args.recordingId;
    // The small coroutine drops the string that attachSession() yields, so the task fits
    // studentFormatFailureOf(). It takes the task as a parameter and captures nothing: the lambda
    // object is gone after this statement, while the coroutine may still be running.
    auto attaching = studentFormatFailureOf([](QCoro::Task<QString> attached) -> QCoro::Task<> {
        co_await std::move(attached);
    }(pipeline->attachSession(recordingId, memo, scheduleId, studentId)));
    const std::exception_ptr failure = (co_await std::move(attaching)).failure;
    // The screen may have been destroyed or closed during the await. The guard is a local of the
    // coroutine, so it can be tested before any member is used; a failure is then neither logged
    // nor shown.
    if (!self || !self->_isShown())
        co_return;
    if (failure) {
        logHandledError(QStringLiteral("Recording attach"), failure, QString());
        _error(attachFailedMessage);
        co_return;
    }
    // `_busy` stays set: the screen makes way for the processing screen.
    const PhoneContext *shownContext = PhoneContext::of(this);
    PhoneNavigator *navigator = PhoneNavigator::of(this);
    if (!navigator || !shownContext || !shownContext->routes || !shownContext->routes->processing)
        co_return;
    // Launched on its own, so _start() returns without waiting for the result of the replacement.
    launchDetached(studentFormatReplaced(navigator->replace(shownContext->routes->processing(recordingId))),
                   QStringLiteral("Recording processing"));
}

QCoro::Task<> StudentFormatScreen::_quickAdd(QString name)
{
    // The coroutine owns its copy of the name, so the text stays valid across the await whatever
    // happens to the row that passed it.
    name = text::trim(name);
    if (name.isEmpty() || _busy)
        co_return;
    MobileStore *store = PhoneContext::storeOf(this);
    _busy = true;
    _refresh();
    QPointer<StudentFormatScreen> self(this);
    std::optional<Student> added;
    std::exception_ptr failure;
    try {
        // Thrown inside the try, so a missing store takes the same path as a failed add: it is
        // logged, shown, and the busy state ends.
        if (!store)
            throw StateException(QStringLiteral("Phone store unavailable"));
        auto adding = store->addStudent(name);
        added = co_await std::move(adding);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !self->_isShown())
        co_return;
    if (failure) {
        logHandledError(QStringLiteral("Recording quick add"), failure, QString());
        _error(addFailedMessage);
        co_return;
    }
    // The new student becomes the selection and the stored name the query, so the list narrows to
    // names that contain it. Unlike the other two actions, this one stays on the screen and has to
    // clear _busy on success as well.
    _selectedStudentId = added->id;
    _query = added->name;
    _busy = false;
    _refresh();
    if (PhoneNavigator *navigator = PhoneNavigator::of(this))
        navigator->showSnack({added->name + u" 학생을 명부에 추가했어요"});
}

QCoro::Task<> StudentFormatScreen::_saveLocal()
{
    if (_busy)
        co_return;
    _beginWithTap();

    QPointer<StudentFormatScreen> self(this);
    // The snack may call this long after the coroutine has ended, so it holds the guarded pointer
    // and asks again whether the screen is shown. It starts a fresh run, which passes the busy
    // check because _error() cleared the flag.
    const auto retry = [self] {
        if (self && self->_isShown())
            launchDetached(self->_saveLocal(), QStringLiteral("Recording keep"));
    };
    QPointer<RecordingPipelineCoordinator> pipeline(_pipeline());
    if (!pipeline) {
        _error(noStorageMessage, retry);
        co_return;
    }
    auto keeping = studentFormatFailureOf(pipeline->saveLocalDraft(m_args.recordingId));
    const std::exception_ptr failure = (co_await std::move(keeping)).failure;
    if (!self || !self->_isShown())
        co_return;
    if (failure) {
        logHandledError(QStringLiteral("Recording keep"), failure, QString());
        // The recording can be kept again with the same arguments, so both failures here offer a
        // retry, unlike those of _start() and _quickAdd().
        _error(keepFailedMessage, retry);
        co_return;
    }
    PhoneNavigator *navigator = PhoneNavigator::of(this);
    if (!navigator)
        co_return;
    SnackRequest snack;
    snack.message = keptMessage;
    snack.duration = 4s;
    // The message goes to the navigator before the screens are popped. Popping comes last because
    // it can close this screen, and nothing after it uses a member; _busy stays set until then, so
    // no other action can start.
    navigator->showSnack(std::move(snack));
    navigator->popUntilFirst();
}

} // namespace norvash::mobile
