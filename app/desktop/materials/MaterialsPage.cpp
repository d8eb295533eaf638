/*
 * Runs the page on which a teacher has a complaint report drafted for a student and period, with
 * tabs that swap this body for other panels. Arguments and tabs set the mode and student, and
 * _rebuildTabs and _rebuildBody then put new widgets in place of old ones. The form is not updated
 * in place but rebuilt from the members through _scheduleForm, while the list widgets stay and
 * _updateList decides which is visible. Requests run as coroutines holding a QPointer to the page,
 * checked after a wait before the page is touched again. Replies overtaken by a newer request are
 * dropped.
 */
#include "desktop/materials/MaterialsPage.h"

#include "account/repositories/RepositorySet.h"
#include "account/repositories/TypedRepositories.h"
#include "account/session/AccountScope.h"
#include "account/session/SessionCoordinator.h"
#include "account/store/DemoStore.h"
#include "api/ApiClient.h"
#include "api/ApiException.h"
#include "api/ErrorMessages.h"
#include "api/MutationErrors.h"
#include "core/Async.h"
#include "core/Clock.h"
#include "core/Errors.h"
#include "core/Text.h"
#include "desktop/materials/BehaviorMaterialsPanel.h"
#include "desktop/materials/ComplaintPreviewDialog.h"
#include "desktop/shell/DesktopShell.h"
#include "domain/RecordLabels.h"
#include "shared/session/SharedSession.h"
#include "ui/CircularSpinner.h"
#include "ui/DConfirm.h"
#include "ui/DPickers.h"
#include "ui/DesktopPageFrame.h"
#include "ui/DesktopWidgets.h"
#include "ui/DsDialog.h"
#include "ui/KitIcons.h"
#include "ui/KoreanWordText.h"
#include "ui/PageNavigator.h"
#include "ui/SlimScrollArea.h"
#include "ui/SnackBar.h"
#include "ui/Tokens.h"
#include "ui/Typography.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace norvash {

namespace {

// These values are the modes held in _mode. They also go into the tabs' object names and are
// passed on to the other panels.
const QString kMaterialsComplaint = QStringLiteral("complaint");
const QString kMaterialsFeedback = QStringLiteral("feedback");
const QString kMaterialsDraft = QStringLiteral("draft");
const QString kMaterialsNeis = QStringLiteral("neis");
const QString kMaterialsPreparing = QStringLiteral("자료 저장소를 준비하고 있어요.");
// The opening words of the sentence complaintReportFailureMessage gives when no reviewed evidence
// exists. _form tests the status for this beginning, so the two texts must stay in step.
const QString kMaterialsNoEvidence = QStringLiteral("검토된 근거가 없어요");
const QString kMaterialsFollowing = QStringLiteral("근거를 모아 자료를 만드는 중이에요.");

// The date picker's bounds.
const QDate kMaterialsFirstPick(2020, 1, 1);
const QDate kMaterialsLastPick(2100, 1, 1);

// The kinds the form offers, in this order; "counsel_unknown" is not one.
const QList<RecordKind> kMaterialsKinds{RecordKind::observation,   RecordKind::voiceMemo,  RecordKind::counselStudent,
                                        RecordKind::counselParent, RecordKind::parentCall, RecordKind::parentChat,
                                        RecordKind::document};

// The states that end the polling in _create. Any other status, an unknown one included, counts as
// still running.
bool materialsTerminal(const QString &status)
{
    return status == u"succeeded" || status == u"superseded" || status == u"failed" || status == u"canceled";
}

QString materialsNumberText(const MaterialsStudent &student)
{
    return student.number ? QString::number(*student.number) : QStringLiteral("—");
}

// Takes the shared pointer by value, so the coroutine's own frame keeps the repositories alive
// while the read is waiting, even if the session lets go of them.
QCoro::Task<QList<MaterialsStudent>> materialsRoster(std::shared_ptr<RepositorySet> repositories)
{
    if (!repositories)
        throw StateException(QStringLiteral("No account is open."));
    auto reading = repositories->students().all();
    const QList<LocalMirrorRow> rows = co_await std::move(reading);
    QList<MaterialsStudent> students;
    for (const LocalMirrorRow &row : rows) {
        // Deleted students can still be present as marked rows, and must not be offered in the
        // form.
        if (row.isDeleted())
            continue;
        MaterialsStudent student;
        student.id = row.id;
        // The number stays empty when the payload lacks it or holds something other than an
        // integer.
        if (const MirrorValue *number = row.payload.find(QStringLiteral("number")); number && number->get<qint64>())
            student.number = *number->get<qint64>();
        student.name = row.payload.value(QStringLiteral("name")).text();
        students.append(std::move(student));
    }
    // A student without a number counts as 0 and so comes before number 1. The stable sort keeps
    // equal numbers in the order the repository gave.
    std::stable_sort(students.begin(), students.end(), [](const MaterialsStudent &a, const MaterialsStudent &b) {
        return a.number.value_or(0) < b.number.value_or(0);
    });
    co_return students;
}

QLabel *materialsText(const QString &text, const TextStyle &style, const QString &name = {})
{
    auto *label = new QLabel(text);
    // QLabel would otherwise guess the format, and a name or message that looks like markup would
    // be rendered as such.
    label->setTextFormat(Qt::PlainText);
    label->setFont(style.toFont());
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor::fromRgba(style.color));
    label->setPalette(palette);
    if (!name.isEmpty())
        label->setObjectName(name);
    return label;
}

} // namespace

// --- tab -----------------------------------------------------------------------------------

MaterialsToolTab::MaterialsToolTab(const QString &text, bool selected, QWidget *parent)
    : QAbstractButton(parent)
    , m_selected(selected)
{
    setText(text);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(text);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize MaterialsToolTab::sizeHint() const
{
    QFont font = appText(this).tab().toFont();
    // Measured in bold whether selected or not, so the hint does not change when the tab is
    // selected and its text grows heavier.
    font.setWeight(QFont::Bold);
    return {QFontMetrics(font).horizontalAdvance(text()) + 32, 56};
}

void MaterialsToolTab::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QFont font = appText(this).tab().toFont();
    font.setWeight(m_selected ? QFont::Bold : QFont::Medium);
    painter.setFont(font);
    painter.setPen(tokens::color(m_selected ? tokens::ink : tokens::muted));
    // The 3 pixels taken off the bottom are the height of the selection bar below; the elision
    // width of width() - 16 matches the 8 taken off each side.
    painter.drawText(rect().adjusted(8, 0, -8, -3), Qt::AlignCenter,
                     QFontMetrics(font).elidedText(text(), Qt::ElideRight, width() - 16));
    if (m_selected)
        painter.fillRect(QRect(0, height() - 3, width(), 3), tokens::color(tokens::primary));
}

// --- page ----------------------------------------------------------------------------------

QString MaterialsPage::_modeFor(const std::optional<QString> &title)
{
    if (title == QStringLiteral("행동특성 초안"))
        return kMaterialsDraft;
    if (title == QStringLiteral("나이스 입력 준비"))
        return kMaterialsNeis;
    if (title == QStringLiteral("강점과 성장 피드백"))
        return kMaterialsFeedback;
    return kMaterialsComplaint;
}

// Goes back by whole months from the first day, then restores the day as far as that month allows:
// 31 May 2025 gives 28 February 2025, and 15 May gives 15 February.
QDate MaterialsPage::_threeMonthsAgo(const QDateTime &now)
{
    const QDate today = now.date();
    const QDate first = QDate(today.year(), today.month(), 1).addMonths(-3);
    return QDate(first.year(), first.month(), std::clamp(today.day(), 1, first.daysInMonth()));
}

// _mode, _studentId, _from and _to are computed from m_args and m_options. Members are initialised
// in the order of their declaration, so those two must be declared first.
MaterialsPage::MaterialsPage(DesktopMaterialsPageArgs args, MaterialsPageOptions options, QWidget *parent)
    : QWidget(parent)
    , m_args(std::move(args))
    , m_options(std::move(options))
    , _mode(_modeFor(m_args.title))
    , _studentId(m_args.studentId)
    , _from(_threeMonthsAgo(_clock().now()))
    , _to(_clock().now().date())
{
    setObjectName(QStringLiteral("desktop-materials-page"));
    m_model = new MaterialsOutputModel(this);
    auto *content = new QWidget;
    m_column = new QVBoxLayout(content);
    m_column->setContentsMargins(32, 8, 32, 0);
    m_column->setSpacing(16);
    DesktopPageFrameOptions frameOptions;
    frameOptions.subtitle = QStringLiteral("검토한 근거로 자료를 만들고 선생님이 확정해요.");
    m_frame = new DesktopPageFrame(QStringLiteral("자료 만들기"), content, std::move(frameOptions));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_frame);
    _rebuildTabs();
    // With a session in the options the page can start at once. Otherwise the session is looked up
    // from this widget, so the start waits for the first show, when the page has its place in a
    // window.
    if (m_options.session)
        _start();
}

MaterialsPage::~MaterialsPage() = default;

void MaterialsPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A page can be shown many times; the flag keeps later shows from fetching everything again.
    if (!m_started)
        _start();
}

// The tabs are built once more because their label depends on the account's configuration, which
// the constructor may not have been able to reach. The body comes before the requests, so that
// _refreshOutputs finds the list widgets in which to show that it is loading.
void MaterialsPage::_start()
{
    m_started = true;
    _rebuildTabs();
    _rebuildBody();
    _readRoster();
    _refreshOutputs();
    _openInitialOutput();
}

SessionCoordinator *MaterialsPage::_session() const
{
    // A session passed in the options takes precedence over the one shared by the window.
    return m_options.session ? m_options.session : SharedSession::of(this);
}

ApiClient *MaterialsPage::_api() const
{
    SessionCoordinator *session = _session();
    return session ? &session->client() : nullptr;
}

Clock &MaterialsPage::_clock() const
{
    return m_options.clock ? *m_options.clock : Clock::system();
}

// Looks in the options, then in the shell around the page, and takes the standard registry when
// neither is there.
DesktopPageRegistry MaterialsPage::_registry() const
{
    if (m_options.registry)
        return *m_options.registry;
    if (DesktopShell *shell = DesktopShell::of(this))
        return shell->registry();
    return DesktopPageRegistry::standard();
}

// The tests run from left to right, each one guarding the next dereference. The shared database is
// demanded here for the panels; the complaint form checks for the repositories but not for this.
bool MaterialsPage::_storeReady() const
{
    SessionCoordinator *session = _session();
    const std::optional<AccountScope> *scope = session ? &session->scope() : nullptr;
    return scope && *scope && (*scope)->resources() && (*scope)->resources()->repositories
        && (*scope)->sharedDatabase();
}

// A missing session, account or configuration counts as switched off.
bool MaterialsPage::_slotsEnabled() const
{
    SessionCoordinator *session = _session();
    if (!session)
        return false;
    const std::optional<AccountScope> &scope = session->scope();
    return scope && scope->appConfig() && scope->appConfig()->recordSlotsEnabled();
}

// Before the page has started this just stores the values, and _start does the rest. Afterwards a
// change of title or student reads the roster and list again, while a new output id alone rebuilds
// what depends on it and opens the report.
void MaterialsPage::setArguments(DesktopMaterialsPageArgs args)
{
    // Both comparisons need the old arguments, so they come before the move.
    const bool outputChanged = args.outputId != m_args.outputId;
    const bool pageChanged = args.title != m_args.title || args.studentId != m_args.studentId;
    m_args = std::move(args);
    if (pageChanged) {
        _mode = _modeFor(m_args.title);
        _studentId = m_args.studentId;
        if (m_started) {
            _readRoster();
            _refreshOutputs();
            // _rebuildBody keeps an existing complaint body, so the form has to be asked for
            // separately to show the new student.
            _scheduleForm();
        }
    }
    if (m_started && (pageChanged || outputChanged)) {
        _rebuildTabs();
        _rebuildBody();
    }
    if (outputChanged && m_started)
        _openInitialOutput();
}

void MaterialsPage::_selectMode(const QString &mode)
{
    // In the neis mode the draft tab is the highlighted one, yet its key differs from the mode, so
    // pressing it there does switch to the draft.
    if (mode == _mode)
        return;
    _mode = mode;
    // After the tab's own press has been delivered.
    QTimer::singleShot(0, this, [this] {
        _rebuildTabs();
        _rebuildBody();
    });
}

// --- roster and list -------------------------------------------------------------------------

void MaterialsPage::_readRoster()
{
    SessionCoordinator *session = _session();
    std::shared_ptr<RepositorySet> repositories;
    if (session && session->scope() && session->scope()->resources())
        repositories = session->scope()->resources()->repositories;
    if (!repositories)
        return;
    // Several reads can be under way at once; just the one holding the latest number may deliver.
    const int serial = ++m_rosterSerial;
    // The lambda captures nothing and gets all it needs as parameters. Its closure is a temporary
    // that is gone after the call, while parameters live in the coroutine's frame until it ends.
    launchDetached(
        [](QPointer<MaterialsPage> self, int serial, QCoro::Task<QList<MaterialsStudent>> pending) -> QCoro::Task<> {
            std::optional<QList<MaterialsStudent>> students;
            try {
                QList<MaterialsStudent> read = co_await std::move(pending);
                students = std::move(read);
            } catch (...) {
                // A failed read is logged and leaves the earlier roster and labels untouched.
                logHandledError(QStringLiteral("Materials roster"), std::current_exception(), QString());
            }
            if (self && serial == self->m_rosterSerial && students)
                self->_rosterArrived(std::move(*students));
        }(QPointer<MaterialsPage>(this), serial, materialsRoster(repositories)),
        QStringLiteral("materials roster"));
}

// Builds the labels that title the rows and the list heading. With the class code "3-2" and number
// 7 a label starts "3-2 7번"; without a class code that part and its space are left out, and a
// missing number reads "—번".
void MaterialsPage::_rosterArrived(QList<MaterialsStudent> students)
{
    m_students = std::move(students);
    m_rosterRead = true;
    const QString classCode = text::trim(DemoStore::instance().classCode());
    _studentLabels.clear();
    bool found = false;
    for (const MaterialsStudent &student : m_students) {
        QStringList parts;
        if (!classCode.isEmpty())
            parts.append(classCode);
        parts.append(materialsNumberText(student) + QStringLiteral("번"));
        parts.append(student.name.value_or(QStringLiteral("학생")));
        _studentLabels.insert(student.id, parts.join(QLatin1Char(' ')));
        found = found || (_studentId && student.id == *_studentId);
    }
    // A student that is not in the roster is let go (the list stays as fetched).
    if (_studentId && !found)
        _studentId.reset();
    // Renames rows already in the list without resetting it, for the case that the reports arrived
    // before the roster.
    m_model->setStudentLabels(_studentLabels);
    _scheduleForm();
    _updateList();
}

void MaterialsPage::_refreshOutputs()
{
    ApiClient *api = _api();
    if (!api) {
        // Dropping the load also makes an answer still on its way count as outdated, since it no
        // longer matches.
        _outputsFuture.reset();
        _updateList();
        return;
    }
    auto load = std::make_shared<MaterialsOutputsLoad>();
    // Each fetch gets an object of its own, and its identity tells the newest fetch from older
    // ones. A quick change of student therefore cannot end with the earlier student's reports.
    _outputsFuture = load;
    launchDetached(
        [](QPointer<MaterialsPage> self, std::shared_ptr<MaterialsOutputsLoad> into,
           QCoro::Task<QList<OutputSummaryDto>> pending) -> QCoro::Task<> {
            try {
                QList<OutputSummaryDto> outputs = co_await std::move(pending);
                into->value = std::move(outputs);
            } catch (...) {
                // The error is kept in the load instead of being thrown on, so that _updateList
                // can turn it into a message.
                into->error = std::current_exception();
            }
            into->done = true;
            // A fetch that a newer one replaced shows nothing.
            if (self && self->_outputsFuture == into)
                self->_outputsArrived();
        }(QPointer<MaterialsPage>(this), load, api->fetchComplaintReports(_studentId)),
        QStringLiteral("materials list"));
    // Takes effect at once: an earlier error message disappears and the last known reports stay
    // visible until the answer comes, or the spinner turns if there are none yet.
    _updateList();
}

void MaterialsPage::_outputsArrived()
{
    if (_outputsFuture && _outputsFuture->value) {
        // Just a successful load replaces the last reports. The serial tells _updateList that the
        // model has to be filled again.
        _lastOutputs = _outputsFuture->value;
        ++m_outputsSerial;
    }
    _updateList();
}

void MaterialsPage::_openInitialOutput()
{
    // _start and setArguments both come here; the remembered id keeps the same report from being
    // opened twice.
    if (!m_args.outputId || m_args.outputId == _lastInitialOutputId)
        return;
    _lastInitialOutputId = m_args.outputId;
    const QString outputId = *m_args.outputId;
    // After the current frame; the timer dies with the page.
    QTimer::singleShot(0, this, [this, outputId] {
        // The mode is read when the timer fires, as it may have changed by then. In the other
        // modes the id reaches the panel through _rebuildBody.
        if (_mode == kMaterialsComplaint)
            launchDetached(_preview(outputId), QStringLiteral("materials initial output"));
    });
}

// --- actions -------------------------------------------------------------------------------

QCoro::Task<> MaterialsPage::_create()
{
    QPointer<MaterialsPage> self(this);
    // Equal dates pass, so a period of a single day is allowed. The pickers do not check the
    // order, which makes this the place where it is enforced.
    if (_from > _to) {
        showErrorSnack(this, QStringLiteral("시작일은 끝일보다 늦을 수 없어요."));
        co_return;
    }
    if (!_studentId)
        co_return;
    // A copy, because new arguments may change the page's student during the waits.
    const QString studentId = *_studentId;
    QStringList kinds;
    for (RecordKind kind : _recordKinds)
        kinds.append(RecordKindWire::wire(kind));
    // Set before the first wait, so the rebuilt form has its controls disabled while the request
    // is out.
    _creating = true;
    _status = QStringLiteral("자료 생성을 요청하고 있어요.");
    _scheduleForm();
    Clock &clock = _clock();

    // Failures of the service or the network are told here; others pass on.
    std::optional<QString> failureMessage;
    // Holds an unexpected error until the form has been unlocked; thrown on at once, it would
    // leave the button disabled.
    std::exception_ptr unhandled;
    std::optional<QString> madeOutputId;
    try {
        ApiClient *api = _api();
        if (!api)
            throw StateException(QStringLiteral("No account is open."));
        auto creating = api->createComplaintReport(studentId, _from.startOfDay(), _to.startOfDay(), kinds);
        const OutputCreationDto created = co_await std::move(creating);
        // Asks at most maxPolls times and waits between two asks, but not after the last. If the
        // job has still not ended, the code after the loop unlocks the form and the last progress
        // text stays.
        for (int poll = 0; poll < maxPolls; ++poll) {
            if (!self)
                co_return;
            // Fetched anew each time, since the account may have been closed during a wait.
            ApiClient *client = self->_api();
            if (!client)
                throw StateException(QStringLiteral("No account is open."));
            auto fetching = client->fetchJob(created.jobId);
            const JobDto job = co_await std::move(fetching);
            if (!self)
                co_return;
            if (materialsTerminal(job.status)) {
                if (job.status == u"succeeded") {
                    // Unlocked here already, so the form is usable again while the finished report
                    // is still loading.
                    self->_creating = false;
                    self->_status = QStringLiteral("자료가 완성됐어요.");
                    self->_refreshOutputs();
                    self->_scheduleForm();
                    madeOutputId = created.outputId;
                } else {
                    const QString message = complaintReportFailureMessage(job.errorCode);
                    // The reason stays in the status line after the snack bar has gone, and the
                    // form reads it to decide on the button to the pending review.
                    self->_status = message;
                    showErrorSnack(self, message);
                }
                break;
            }
            self->_status = kMaterialsFollowing;
            self->_scheduleForm();
            if (poll + 1 < maxPolls) {
                auto waiting = clock.sleep(pollInterval);
                co_await std::move(waiting);
            }
        }
        if (madeOutputId && self) {
            // The review opens on the new report; a failed load counts as a failed creation.
            ApiClient *client = self->_api();
            if (!client)
                throw StateException(QStringLiteral("No account is open."));
            auto loading = client->fetchOutput(*madeOutputId);
            OutputDto output = co_await std::move(loading);
            // Started separately, so that this coroutine finishes its own clean-up without waiting
            // for the dialog to close.
            if (self)
                launchDetached(self->_showReview(std::move(output)), QStringLiteral("materials review"));
        }
    } catch (const ApiException &error) {
        // friendlyErrorMessage is given std::current_exception(), which holds the error just while
        // a handler runs, so the message is made here and shown later.
        failureMessage = error.code() == QStringLiteral("student_invalid")
            ? QStringLiteral("선택한 학생을 확인해 주세요.")
            : friendlyErrorMessage(std::current_exception(), QStringLiteral("자료를 만들지 못했어요."));
    } catch (const ApiNetworkException &) {
        failureMessage = friendlyErrorMessage(std::current_exception(), QStringLiteral("자료를 만들지 못했어요."));
    } catch (...) {
        unhandled = std::current_exception();
    }
    if (!self)
        co_return;
    self->_creating = false;
    if (failureMessage) {
        // Clears the progress text, so that the form falls back to its usual hint.
        self->_status.reset();
        showErrorSnack(self, *failureMessage);
    }
    self->_scheduleForm();
    // Comes last, after the page is back in order; the error then passes to whoever runs this
    // coroutine.
    if (unhandled)
        std::rethrow_exception(unhandled);
}

// The id is taken by value, so it outlives the signal or timer that started the coroutine. Errors
// of all kinds are caught, logged and told to the user here.
QCoro::Task<> MaterialsPage::_preview(QString outputId)
{
    QPointer<MaterialsPage> self(this);
    ApiClient *api = _api();
    if (!api)
        co_return;
    std::optional<OutputDto> output;
    std::exception_ptr failure;
    try {
        auto loading = api->fetchOutput(outputId);
        OutputDto loaded = co_await std::move(loading);
        output = std::move(loaded);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        logHandledError(QStringLiteral("Complaint report open"), failure, QString());
        showErrorSnack(self, friendlyErrorMessage(failure, QStringLiteral("자료를 열지 못했어요.")));
        co_return;
    }
    auto shown = self->_showReview(std::move(*output));
    co_await std::move(shown);
}

QCoro::Task<> MaterialsPage::_showReview(OutputDto output)
{
    QPointer<MaterialsPage> self(this);
    ApiClient *api = _api();
    if (!api)
        co_return;
    auto shown = showComplaintPreview(this, *api, std::move(output));
    co_await std::move(shown);
    // Confirming or editing changed the row's status and time.
    if (self)
        self->_refreshOutputs();
}

QCoro::Task<> MaterialsPage::_delete(QString outputId)
{
    QPointer<MaterialsPage> self(this);
    auto asking = showDConfirm(this, QStringLiteral("삭제"), QStringLiteral("삭제한 자료는 다시 되돌릴 수 없어요."),
                               QStringLiteral("자료를 삭제할까요?"));
    const bool agreed = co_await std::move(asking);
    if (!agreed || !self)
        co_return;
    // Read after the question rather than before it, since the account may have been closed while
    // the dialog was open.
    ApiClient *api = self->_api();
    if (!api)
        co_return;
    std::exception_ptr failure;
    try {
        auto deleting = api->deleteOutput(outputId);
        co_await std::move(deleting);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        logHandledError(QStringLiteral("Complaint report delete"), failure, QString());
        showErrorSnack(self, friendlyErrorMessage(failure, QStringLiteral("자료를 삭제하지 못했어요.")));
        co_return;
    }
    // No row is removed by hand: the list changes when the new fetch arrives, so it shows what the
    // service holds.
    self->_refreshOutputs();
}

QCoro::Task<> MaterialsPage::_pickDate(bool start)
{
    QPointer<MaterialsPage> self(this);
    // One routine serves both ends of the period; the flag selects the date shown first and,
    // below, the member that takes the choice.
    auto picking = showDCalendarPicker(this, kMaterialsFirstPick, start ? _from : _to, kMaterialsLastPick, _clock());
    const std::optional<QDate> picked = co_await std::move(picking);
    // Closing the picker without a choice leaves the date as it was.
    if (!picked || !self)
        co_return;
    (start ? self->_from : self->_to) = *picked;
    self->_scheduleForm();
}

// A kind is in the list at most once, and the list follows the order of the presses. An empty list
// stands for all kinds, as the form's caption says.
void MaterialsPage::_toggleKind(RecordKind kind)
{
    if (_recordKinds.contains(kind))
        _recordKinds.removeAll(kind);
    else
        _recordKinds.append(kind);
    _scheduleForm();
}

void MaterialsPage::_openCounselJournal()
{
    PageNavigator *navigator = PageNavigator::of(this);
    const DesktopPageRegistry registry = _registry();
    if (!navigator || !registry.counselJournalPage)
        return;
    // The close callback is needed before the page it closes exists. The shared holder is filled
    // once the page has been made, and its QPointer turns null when the page is deleted, so a late
    // call does nothing.
    auto holder = std::make_shared<QPointer<QWidget>>();
    DesktopCounselJournalArgs args;
    args.close = [navigator, holder] {
        if (*holder)
            navigator->popPage(*holder);
    };
    QWidget *page = registry.counselJournalPage(std::move(args));
    *holder = page;
    launchDetached(navigator->pushPage(page), QStringLiteral("counsel journal"));
}

void MaterialsPage::_openPendingReview()
{
    if (!_studentId)
        return;
    // The option replaces the way through the shell; with neither of them the press has no effect.
    if (m_options.openRecords) {
        m_options.openRecords(DesktopRecordsInitialFilter::pendingReview, *_studentId);
        return;
    }
    if (DesktopShell *shell = DesktopShell::of(this))
        launchDetached(shell->openRecords(DesktopRecordsInitialFilter::pendingReview, *_studentId),
                       QStringLiteral("materials pending review"));
}

// --- building ------------------------------------------------------------------------------

void MaterialsPage::_rebuildTabs()
{
    auto *row = new QWidget;
    row->setObjectName(QStringLiteral("desktop-material-tool-picker"));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The neis mode has no tab of its own and shows the draft tab as selected.
    const QString selected = _mode == kMaterialsNeis ? kMaterialsDraft : _mode;
    const QString draftLabel = _slotsEnabled() ? QStringLiteral("학생부 → 나이스 입력 준비")
                                               : QStringLiteral("행동특성 초안 → 나이스 입력 준비");
    const QList<std::pair<QString, QString>> tabs{{kMaterialsComplaint, QStringLiteral("민원 경위 자료")},
                                                  {kMaterialsFeedback, QStringLiteral("강점과 성장 피드백")},
                                                  {kMaterialsDraft, draftLabel}};
    for (const auto &[key, label] : tabs) {
        auto *tab = new MaterialsToolTab(label, key == selected);
        tab->setObjectName(QStringLiteral("material-tab-") + key);
        connect(tab, &QAbstractButton::clicked, this, [this, key] { _selectMode(key); });
        layout->addWidget(tab, 1);
    }
    auto *card = new desktop::DCard(row, QMargins(8, 0, 8, 0));
    card->setObjectName(QStringLiteral("desktop-material-tools"));
    if (m_tabs) {
        // The new card takes the old one's position before the old one is deleted. The first time
        // there is nothing to replace, and index 0 puts it above the body.
        m_column->replaceWidget(m_tabs, card);
        delete m_tabs;
    } else {
        m_column->insertWidget(0, card);
    }
    m_tabs = card;
}

// Keeps the present body whenever it still fits the mode and arguments, so that panels do not lose
// their state without need. Otherwise it builds the new body, swaps it in and, for complaint
// reports, fills in the form and list.
void MaterialsPage::_rebuildBody()
{
    QWidget *body = nullptr;
    if (_mode == kMaterialsComplaint) {
        // No panel key together with a body column means that the complaint body is already in
        // place.
        if (m_body && !m_panelKey && m_bodyColumn)
            return;
        m_panelKey.reset();
        body = _complaintBody();
    } else {
        // Built from the arguments rather than from _studentId, so a student chosen in the
        // complaint form does not cause the panel to be remade.
        const std::tuple<QString, std::optional<QString>, std::optional<QString>> key{_mode, m_args.studentId,
                                                                                      m_args.outputId};
        if (m_body && m_panelKey == key)
            return;
        m_panelKey = key;
        SessionCoordinator *session = _session();
        if (!session || !_storeReady()) {
            body = _preparing();
        } else if (m_options.behaviorPanel) {
            body = m_options.behaviorPanel(*session, m_args.studentId, _mode, m_args.outputId);
        } else {
            BehaviorMaterialsPanelOptions panelOptions;
            panelOptions.clock = m_options.clock;
            panelOptions.registry = m_options.registry;
            panelOptions.openRecords = m_options.openRecords;
            // The class's NEIS panel as the window's pages make it.
            if (auto neis = _registry().recordSlotNeisPanel) {
                // Adapts one signature to the other: the registry's factory takes just the
                // student, so the session and the duration are not passed on.
                panelOptions.recordSlotNeisPanel = [neis](SessionCoordinator &, std::optional<QString> studentId,
                                                          std::chrono::milliseconds) -> QWidget * {
                    return neis(DesktopRecordSlotNeisPanelArgs{std::move(studentId)});
                };
            }
            body = new BehaviorMaterialsPanel(*session, m_args.studentId, _mode, m_args.outputId, std::move(panelOptions));
        }
        // A factory may give no widget; the swap below needs one in any case.
        if (!body)
            body = new QWidget;
        // These point into the complaint body that is about to be deleted. _rebuildForm and
        // _updateList check them and do nothing while they are null.
        m_form = nullptr;
        m_bodyColumn = nullptr;
        m_listView = nullptr;
    }
    if (m_body) {
        m_column->replaceWidget(m_body, body);
        delete m_body.data();
    } else {
        m_column->addWidget(body, 1);
    }
    m_body = body;
    if (_mode == kMaterialsComplaint) {
        // Must wait until the new body is in place: _complaintBody leaves an empty widget where
        // the form goes and a heading without text.
        _rebuildForm();
        _updateList();
    }
}

QWidget *MaterialsPage::_preparing()
{
    auto *message = new KoreanWordText(kMaterialsPreparing);
    message->setObjectName(QStringLiteral("desktop-materials-preparing"));
    auto *card = new desktop::DCard(message, QMargins(24, 24, 24, 24));
    auto *holder = new QWidget;
    auto *column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(card);
    column->addStretch(1);
    return holder;
}

QWidget *MaterialsPage::_complaintBody()
{
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 32);
    column->setSpacing(16);
    // Index 0 of this column belongs to the form. _rebuildForm replaces whatever stands there, so
    // nothing may be inserted above it.
    m_bodyColumn = column;
    m_form = nullptr;
    column->addWidget(new QWidget); // the form's place

    // The list of reports.
    auto *headingRow = new QHBoxLayout;
    headingRow->setSpacing(4);
    m_listHeading = materialsText(QString(), appText(this).sectionTitle(), QStringLiteral("desktop-output-heading"));
    headingRow->addWidget(m_listHeading);
    auto *refresh = new QToolButton;
    refresh->setObjectName(QStringLiteral("desktop-output-refresh"));
    refresh->setToolTip(QStringLiteral("새로 고침"));
    refresh->setAccessibleName(QStringLiteral("새로 고침"));
    refresh->setIcon(kitIcon(KitIcon::repeat, 18, tokens::color(tokens::strongSecondary)));
    refresh->setAutoRaise(true);
    refresh->setCursor(Qt::PointingHandCursor);
    connect(refresh, &QToolButton::clicked, this, [this] { _refreshOutputs(); });
    headingRow->addWidget(refresh);
    headingRow->addStretch(1);
    column->addLayout(headingRow);

    // Spinner, message and list share this box, and _updateList shows one of them at a time. That
    // method also finds the card by going up two parents from the list, so this nesting must be
    // kept.
    auto *listBox = new QWidget;
    auto *listColumn = new QVBoxLayout(listBox);
    listColumn->setContentsMargins(0, 8, 0, 8);
    listColumn->setSpacing(0);
    auto *spinner = new CircularSpinner(28, 3, tokens::color(tokens::primary));
    spinner->setObjectName(QStringLiteral("desktop-output-loading"));
    m_listSpinner = spinner;
    listColumn->addWidget(spinner, 0, Qt::AlignHCenter);
    m_listMessage = materialsText(QString(), appText(this).bodyMuted(), QStringLiteral("desktop-output-message"));
    m_listMessage->setContentsMargins(16, 12, 16, 12);
    listColumn->addWidget(m_listMessage);
    // The model belongs to the page and outlives this view, so the rows are there again when the
    // user returns from another tab.
    m_listView = new MaterialsOutputListView(m_model);
    connect(m_listView->rowDelegate(), &MaterialsOutputDelegate::previewRequested, this,
            [this](QString id) { launchDetached(_preview(std::move(id)), QStringLiteral("materials preview")); });
    connect(m_listView->rowDelegate(), &MaterialsOutputDelegate::deleteRequested, this,
            [this](QString id) { launchDetached(_delete(std::move(id)), QStringLiteral("materials delete")); });
    listColumn->addWidget(m_listView);
    auto *listCard = new desktop::DCard(listBox, QMargins(0, 0, 0, 0));
    listCard->setObjectName(QStringLiteral("desktop-output-list-card"));
    column->addWidget(listCard);

    // The counselling journal.
    auto *journal = new QWidget;
    auto *journalColumn = new QVBoxLayout(journal);
    journalColumn->setContentsMargins(0, 8, 0, 0);
    journalColumn->setSpacing(6);
    journalColumn->addWidget(materialsText(QStringLiteral("상담 일지"), appText(this).sectionTitle()));
    journalColumn->addWidget(materialsText(QStringLiteral("지난 상담 일지를 보고 PDF로 받아요."),
                                           appText(this).bodyMuted()));
    auto *open = new QPushButton(QStringLiteral("상담 일지 열기"));
    open->setObjectName(QStringLiteral("open-counsel-pdf"));
    open->setProperty("dKind", QStringLiteral("outlined"));
    open->setCursor(Qt::PointingHandCursor);
    connect(open, &QPushButton::clicked, this, [this] { _openCounselJournal(); });
    journalColumn->addWidget(open, 0, Qt::AlignLeft);
    column->addWidget(journal);
    column->addStretch(1);

    // The whole body scrolls here, which is why the list inside can stand at its full height
    // without scroll bars.
    QScrollArea *scroll = slimScrollArea(content);
    scroll->setObjectName(QStringLiteral("desktop-materials-body-scroll"));
    return scroll;
}

void MaterialsPage::_scheduleForm()
{
    // Several changes within one event lead to a single rebuild.
    if (m_formPending)
        return;
    m_formPending = true;
    // After the current event, so that a control never goes while it reports a press.
    QTimer::singleShot(0, this, [this] {
        // Cleared before the rebuild, so that a change requested while it runs is scheduled anew
        // instead of being lost.
        m_formPending = false;
        _rebuildForm();
    });
}

// Throws the old form away and builds one from the current members, then sets the list heading to
// match. In the other modes there is no column and nothing happens.
void MaterialsPage::_rebuildForm()
{
    if (!m_bodyColumn)
        return;
    QWidget *form = _form();
    QLayoutItem *place = m_bodyColumn->itemAt(0);
    QWidget *old = place ? place->widget() : nullptr;
    if (old) {
        m_bodyColumn->replaceWidget(old, form);
        delete old;
    } else {
        m_bodyColumn->insertWidget(0, form);
    }
    m_form = form;
    if (m_listHeading) {
        // The general word for the student appears while the roster has not arrived, as no label
        // is known until then.
        const QString heading = !_studentId ? QStringLiteral("민원 경위 자료 목록")
                                            : _studentLabels.value(*_studentId, QStringLiteral("선택한 학생"))
                + QStringLiteral(" 자료");
        m_listHeading->setText(heading);
    }
}

// Gives one of three cards: the notice that the store is being prepared, a spinner until the first
// roster is in, or the full form. All carry the same object name, so the form can be found in each
// state.
QWidget *MaterialsPage::_form()
{
    SessionCoordinator *session = _session();
    const bool ready = _api() && session && session->scope() && session->scope()->resources()
        && session->scope()->resources()->repositories;
    if (!ready) {
        QWidget *preparing = _preparing();
        preparing->setObjectName(QStringLiteral("desktop-output-form"));
        return preparing;
    }
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    column->addWidget(materialsText(QStringLiteral("민원 경위 자료 만들기"), appText(this).sectionTitle()));
    if (!m_rosterRead) {
        auto *spinner = new CircularSpinner(24, 3, tokens::color(tokens::primary));
        spinner->setObjectName(QStringLiteral("desktop-output-roster-loading"));
        column->addWidget(spinner, 0, Qt::AlignHCenter);
        auto *card = new desktop::DCard(body, QMargins(24, 20, 24, 20));
        card->setObjectName(QStringLiteral("desktop-output-form"));
        return card;
    }

    // 1. The student.
    QList<DSSelectField<QString>::Option> options{{std::nullopt, QStringLiteral("학생 선택")}};
    for (const MaterialsStudent &student : m_students)
        options.append({student.id, materialsNumberText(student) + QStringLiteral("번 · ")
                                        + student.name.value_or(QStringLiteral("학생"))});
    // The select field and the chips get plain callbacks rather than connections bound to the
    // page, so these check for themselves that it still exists.
    QPointer<MaterialsPage> self(this);
    auto *field = new DSSelectField<QString>(
        _studentId, QStringLiteral("학생"), std::move(options),
        [self](std::optional<QString> chosen) {
            if (!self)
                return;
            self->_studentId = std::move(chosen);
            self->_refreshOutputs();
            // The rebuild is put off because this callback runs inside the field that the rebuild
            // deletes.
            self->_scheduleForm();
        },
        !_creating);
    field->setObjectName(QStringLiteral("desktop-output-student"));
    field->setEnabled(!_creating);
    field->setMaximumWidth(420);
    column->addWidget(field);

    // 2. The period.
    auto *dates = new QHBoxLayout;
    dates->setSpacing(8);
    for (bool start : {true, false}) {
        // The flag picks the label, the date and the object name, and goes on to _pickDate, so
        // both buttons differ in nothing else.
        auto *button = new QPushButton((start ? QStringLiteral("시작 ") : QStringLiteral("끝 "))
                                       + (start ? _from : _to).toString(QStringLiteral("yyyy.MM.dd")));
        button->setObjectName(start ? QStringLiteral("desktop-output-from") : QStringLiteral("desktop-output-to"));
        button->setProperty("dKind", QStringLiteral("outlined"));
        button->setCursor(Qt::PointingHandCursor);
        button->setEnabled(!_creating);
        connect(button, &QPushButton::clicked, this,
                [this, start] { launchDetached(_pickDate(start), QStringLiteral("materials period")); });
        dates->addWidget(button);
    }
    dates->addStretch(1);
    column->addLayout(dates);

    // 3. The record kinds.
    column->addWidget(materialsText(QStringLiteral("기록 종류 · 선택하지 않으면 전체"),
                                    appText(this).caption().withColor(tokens::muted),
                                    QStringLiteral("desktop-output-kinds-caption")));
    auto *chips = new QHBoxLayout;
    chips->setSpacing(8);
    for (RecordKind kind : kMaterialsKinds) {
        // The chip shows what _recordKinds holds; a press changes that list and brings a new form
        // rather than altering the chip.
        auto *chip = new DFilterChip(recordKindLabel(kind), _recordKinds.contains(kind), [self, kind] {
            if (self)
                self->_toggleKind(kind);
        });
        chip->setObjectName(QStringLiteral("desktop-output-kind-") + RecordKindWire::wire(kind));
        chip->setEnabled(!_creating);
        chips->addWidget(chip);
    }
    chips->addStretch(1);
    column->addLayout(chips);

    // 4. The status line, and the way to the evidence that waits for review.
    auto *statusRow = new QHBoxLayout;
    statusRow->setSpacing(8);
    // A status left by a creation wins over the hints and stays through rebuilds until another
    // creation replaces or clears it.
    const QString status =
        _status.value_or(_studentId ? QStringLiteral("시작일·끝일 포함") : QStringLiteral("학생을 먼저 고르세요."));
    statusRow->addWidget(materialsText(status, appText(this).bodyMuted(), QStringLiteral("desktop-output-progress")));
    // Compares just the beginning, since the full sentence goes on with advice after these words.
    if (_status && _status->startsWith(kMaterialsNoEvidence)) {
        auto *toReview = new QPushButton(QStringLiteral("검토 대기로 이동"));
        toReview->setObjectName(QStringLiteral("desktop-output-open-review"));
        toReview->setProperty("dKind", QStringLiteral("text"));
        toReview->setCursor(Qt::PointingHandCursor);
        connect(toReview, &QPushButton::clicked, this, [this] { _openPendingReview(); });
        statusRow->addWidget(toReview);
    }
    statusRow->addStretch(1);
    column->addLayout(statusRow);

    // 5. Create, with the note on how long it takes.
    auto *createRow = new QHBoxLayout;
    createRow->setSpacing(12);
    auto *create = new QPushButton(_creating ? QStringLiteral("만드는 중") : QStringLiteral("AI 초안 만들기"));
    create->setObjectName(QStringLiteral("desktop-create-output"));
    create->setProperty("dKind", QStringLiteral("filled"));
    create->setCursor(Qt::PointingHandCursor);
    // Disabled while a report is being made, which prevents a second request, and as long as no
    // student is chosen.
    create->setEnabled(!_creating && _studentId.has_value());
    if (_creating) {
        // The ring is a child of the button outside any layout, so it is placed by hand. It covers
        // 14 to 32 from the left edge, and the padding of 40 keeps the text clear of it.
        auto *ring = new CircularSpinner(18, 2, tokens::color(tokens::muted), create);
        ring->setObjectName(QStringLiteral("desktop-create-output-busy"));
        create->setStyleSheet(QStringLiteral("QPushButton { padding-left: 40px; }"));
        ring->move(14, 15);
    } else {
        create->setIcon(kitIcon(KitIcon::sparkle, 18, tokens::color(tokens::cream)));
    }
    connect(create, &QPushButton::clicked, this, [this] { launchDetached(_create(), QStringLiteral("materials create")); });
    createRow->addWidget(create);
    createRow->addStretch(1);
    if (_studentId) {
        createRow->addWidget(materialsText(QStringLiteral("AI가 기록을 모아 초안을 만들어요. 몇 분 걸릴 수 있어요."),
                                           appText(this).caption().withColor(tokens::muted),
                                           QStringLiteral("desktop-output-note")),
                             0, Qt::AlignRight | Qt::AlignVCenter);
    }
    column->addLayout(createRow);

    auto *card = new desktop::DCard(body, QMargins(24, 20, 24, 20));
    card->setObjectName(QStringLiteral("desktop-output-form"));
    return card;
}

// Chooses what the list card shows from the newest load and the last good reports. It can be
// called at any time and returns early while the complaint body does not exist.
void MaterialsPage::_updateList()
{
    if (!m_listView || !m_listSpinner || !m_listMessage)
        return;
    // Two levels up from the list: first the box around spinner, message and list, then the card.
    QWidget *card = m_listView->parentWidget() ? m_listView->parentWidget()->parentWidget() : nullptr;
    if (!_api()) {
        if (card)
            card->hide();
        return;
    }
    if (card)
        card->show();
    std::optional<QString> message;
    bool spinning = false;
    bool list = false;
    // Tested first, so a failed refresh shows its message even when older reports are at hand. A
    // fetch still under way does not count as failed, and the older reports stay in view.
    if (_outputsFuture && _outputsFuture->done && _outputsFuture->error) {
        message = QStringLiteral("자료 목록을 불러오지 못했어요.");
    } else if (!_lastOutputs) {
        spinning = true;
    } else if (_lastOutputs->isEmpty()) {
        message = QStringLiteral("아직 만든 민원 경위 자료가 없어요.");
    } else {
        list = true;
        // Fills the model just when new reports have arrived. Calls for other reasons, such as a
        // new roster, would otherwise reset the rows each time.
        if (m_modelSerial != m_outputsSerial) {
            m_modelSerial = m_outputsSerial;
            m_model->setOutputs(*_lastOutputs, _studentLabels);
        }
    }
    // The branches above set exactly one of the three, so spinner, message and list are never seen
    // together.
    m_listSpinner->setVisible(spinning);
    m_listMessage->setVisible(message.has_value());
    m_listMessage->setText(message.value_or(QString()));
    m_listView->setVisible(list);
}

} // namespace norvash
