/*
 * Loads a class's settings, slot catalog and rows, then shows one of three views, or a loading,
 * failure or setup screen. _reload starts _load, and _rebuildNow draws the whole content afresh
 * from its shared, read-only result and the chosen view, slot, subject and semester. Choices that
 * need other rows go through _reload; those the current result can serve go through _rebuild.
 * Coroutines that touch the panel after a wait first check a QPointer to it, because it may be
 * destroyed meanwhile. m_batchRunning holds back the slot, view and settings controls while drafts
 * are generated.
 */
#include "desktop/recordslots/RecordSlotNeisPanel.h"

#include "account/repositories/CurrentClass.h"
#include "account/repositories/RepositorySet.h"
#include "account/repositories/TypedRepositories.h"
#include "account/session/SessionCoordinator.h"
#include "account/store/DemoStore.h"
#include "api/ApiClient.h"
#include "api/ApiException.h"
#include "api/MutationErrors.h"
#include "core/Async.h"
#include "core/Clock.h"
#include "core/Errors.h"
#include "core/NextTurn.h"
#include "desktop/recordslots/RecordSlotShared.h"
#include "desktop/recordslots/RecordSlotNeisRows.h"
#include "desktop/recordslots/RecordSlotNeisTable.h"
#include "desktop/shell/DesktopShell.h"
#include "desktop/students/StudentsPage.h"
#include "domain/SchoolYear.h"
#include "shared/recordslots/RecordSlotJobPoll.h"
#include "shared/recordslots/RecordSlotLabels.h"
#include "ui/DSegmentedControl.h"
#include "ui/DesktopWidgets.h"
#include "ui/DsDialog.h"
#include "ui/KitIcons.h"
#include "ui/KoreanWordText.h"
#include "ui/PageNavigator.h"
#include "ui/SnackBar.h"
#include "ui/Tokens.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace norvash {

namespace {

// These keys are both the segment values of the view picker and the values of m_view. _rebuildNow
// sends anything but neisViewNeis to the assessment view, and _assessmentArea treats anything but
// neisViewPlan as the grid, so a new key needs a branch in both places.
const QString neisViewNeis = QStringLiteral("neis");
const QString neisViewPlan = QStringLiteral("plan");
const QString neisViewAchievements = QStringLiteral("achievements");

// The fixed column of a picker row's label.
constexpr int neisPickerLabelWidth = 88;
constexpr int neisSubjectFieldWidth = 260;
// The assessment area: the window's height less this, within the bounds.
constexpr int neisAssessmentChrome = 200;
constexpr int neisAssessmentLowest = 420;
constexpr int neisAssessmentHighest = 1000;

enum class NeisGlyph { copy, download };

// The pixmap is 36 pixels wide at a device pixel ratio of 2, so the coordinates below are in an 18
// by 18 space: the arrow tip at (9, 12) lands on pixel (18, 24). The ratio has to be set before
// the painter is opened, or the drawing would fill just the top left quarter.
QIcon neisGlyphIcon(NeisGlyph glyph, QRgb color)
{
    QPixmap pixmap(QSize(36, 36));
    pixmap.setDevicePixelRatio(2);
    // A new QPixmap has undefined content, so it is cleared before the strokes go on.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(QColor::fromRgba(color), 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    if (glyph == NeisGlyph::copy) {
        painter.drawRoundedRect(QRectF(6, 6, 9, 10), 2, 2);
        painter.drawPolyline(QPolygonF{QPointF(3, 12), QPointF(3, 3.5), QPointF(4, 2.5), QPointF(11, 2.5)});
    } else {
        painter.drawLine(QPointF(9, 2.5), QPointF(9, 11.5));
        painter.drawPolyline(QPolygonF{QPointF(5, 8), QPointF(9, 12), QPointF(13, 8)});
        painter.drawPolyline(QPolygonF{QPointF(3, 12), QPointF(3, 15.5), QPointF(15, 15.5), QPointF(15, 12)});
    }
    return QIcon(pixmap);
}

// What the polls of one batch came to.
struct NeisBatchOutcome {
    // Null while no poll has thrown; _generateBatch also stores a failure of the order itself
    // here.
    std::exception_ptr firstFailure;
    // Set when a poll ends with false instead of an exception. The batch then shows no error and
    // does not reload.
    bool interrupted = false;
};

// Turns a poll's result or exception into a note in the shared outcome, so the task itself ends
// normally and one failed job does not cut short the wait for the others. Both parameters are
// taken by value because the coroutine frame must own them while it is suspended.
QCoro::Task<> neisTrackPoll(QCoro::Task<bool> poll, std::shared_ptr<NeisBatchOutcome> outcome)
{
    try {
        const bool succeeded = co_await std::move(poll);
        if (!succeeded)
            outcome->interrupted = true;
    } catch (...) {
        // The first failure in time, not in the order of the jobs.
        if (!outcome->firstFailure)
            outcome->firstFailure = std::current_exception();
    }
}

// An exception_ptr can be inspected just by rethrowing it, so the error is thrown and caught again
// here to learn its type. A null pointer skips the throw and gives false, like every other kind of
// error.
bool neisIsStateError(const std::exception_ptr &error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const StateException &) {
        return true;
    } catch (...) {
    }
    return false;
}

} // namespace

// The layout holds a single child, m_content, which _rebuildNow swaps as a whole. The first load
// starts here, so the members it reads, such as the session and student id, have to be set by the
// initializer list before _reload is called.
RecordSlotNeisPanel::RecordSlotNeisPanel(SessionCoordinator &session, std::optional<QString> studentId,
                                         std::chrono::milliseconds pollInterval, RecordSlotNeisPanelOptions options,
                                         QWidget *parent)
    : QWidget(parent)
    , m_session(&session)
    , m_studentId(std::move(studentId))
    , m_pollInterval(pollInterval)
    , m_options(std::move(options))
{
    setObjectName(QStringLiteral("record-slot-neis-panel"));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    _reload();
}

RecordSlotNeisPanel::~RecordSlotNeisPanel() = default;

// A clock given in the options wins over the system clock. The plan view receives the address of
// this clock, so one passed in through the options has to outlive the views built from it.
Clock &RecordSlotNeisPanel::_clock() const
{
    return m_options.clock ? *m_options.clock : Clock::system();
}

// --- loading ------------------------------------------------------------------------

QCoro::Task<std::optional<QString>> RecordSlotNeisPanel::_classId()
{
    // The panel and the session may both go away during the reads below. The guards and the copied
    // student id live in the coroutine frame, so the code after a wait can use them without
    // touching a destroyed panel.
    QPointer<RecordSlotNeisPanel> self(this);
    QPointer<SessionCoordinator> session = m_session;
    const std::optional<QString> studentId = m_studentId;
    RepositorySet *repositories = session ? session->repositories() : nullptr;
    if (!repositories)
        co_return std::nullopt;
    // A student's class_id decides the class when it is present and not empty. If the student is
    // not found, or the field is missing or blank, control falls through to the current school
    // year's class instead of failing.
    if (studentId) {
        auto reading = repositories->get(QStringLiteral("students"), *studentId);
        const std::optional<LocalMirrorRow> student = co_await std::move(reading);
        if (student)
            if (const MirrorValue *value = student->payload.find(QStringLiteral("class_id")))
                if (const std::optional<QString> text = value->text(); text && !text->isEmpty())
                    co_return *text;
        // The scope may have closed meanwhile.
        repositories = self && session ? session->repositories() : nullptr;
        if (!repositories)
            co_return std::nullopt;
    }
    // Without a student: the class of the current school year.
    const int academicYear = academicYearFor(repositories->clock().now());
    auto listing = repositories->classes().all();
    const QList<LocalMirrorRow> classes = co_await std::move(listing);
    if (const std::optional<LocalMirrorRow> current = currentClassRow(classes, academicYear))
        co_return current->id;
    co_return std::nullopt;
}

// The steps depend on each other: the class id is needed for settings and catalog, and the catalog
// settles the slot whose rows are fetched last. Along the way the panel's choices are corrected to
// match what was loaded. Problems found here are thrown as StateException, which _failure shows
// with one general message.
QCoro::Task<_NeisLoad> RecordSlotNeisPanel::_load()
{
    QPointer<RecordSlotNeisPanel> self(this);
    auto finding = _classId();
    const std::optional<QString> classId = co_await std::move(finding);
    if (!classId)
        throw StateException(QStringLiteral("class_missing"));
    if (!self || !self->m_session)
        throw StateException(QStringLiteral("panel_gone"));
    // The client is guarded separately because it is used again after the settings have arrived,
    // when the session that owns it may have closed.
    QPointer<ApiClient> client(&m_session->client());
    auto fetching = fetchRecordSettingsAndCatalog(*client, *classId);
    RecordSlotClassSetup setup = co_await std::move(fetching);
    _NeisLoad load;
    load.classId = *classId;
    load.settings = std::move(setup.settings);
    load.catalog = std::move(setup.catalog);
    if (!self)
        throw StateException(QStringLiteral("panel_gone"));

    // The assessment views open on the semester the service says the class is
    // in; after that only the teacher changes it.
    if (!m_assessmentSemesterSettled) {
        // Marked before the value is checked, so the service gets one chance: a default of 2 opens
        // semester 2, while a default of 0 keeps the member's present value, and later loads leave
        // it alone too.
        m_assessmentSemesterSettled = true;
        if (load.catalog.defaultSemester == 1 || load.catalog.defaultSemester == 2)
            m_assessmentSemester = int(load.catalog.defaultSemester);
    }

    // A choice stays while it is still offered; otherwise the first one.
    QList<RecordSubjectDto> visible;
    for (const RecordSubjectDto &subject : load.settings.subjects)
        if (!subject.hidden)
            visible.append(subject);
    // If every subject is hidden the choice becomes nullopt, which _assessmentArea turns into the
    // notice to add a subject. For example, with visible subjects A and B, a choice of B stays,
    // and a choice of the now hidden C becomes A.
    if (!m_subjectId || std::none_of(visible.begin(), visible.end(), [this](const RecordSubjectDto &subject) {
            return subject.id == *m_subjectId;
        }))
        m_subjectId = visible.isEmpty() ? std::nullopt : std::optional<QString>(visible.first().id);
    // The slot follows the same rule, but against the slots the catalog reports as ready. It must
    // be settled before the rows request below, which is made for this key.
    const QList<RecordSlotDefinitionDto> ready = load.catalog.readySlots();
    if (!m_slotKey || std::none_of(ready.begin(), ready.end(), [this](const RecordSlotDefinitionDto &definition) {
            return definition.key == *m_slotKey;
        }))
        m_slotKey = ready.isEmpty() ? std::nullopt : std::optional<QString>(ready.first().key);

    // This is a successful load with no rows. The setup form does not need them, and without a
    // ready slot there is no key to ask for; _rebuildNow still gets the settings and catalog it
    // decides by.
    if (load.catalog.needsSetup || !m_slotKey)
        co_return load;
    if (!client)
        throw StateException(QStringLiteral("client_gone"));
    // Nothing has suspended since the last check of self, so the members can still be read here.
    // The answer goes into the local load, and no member is touched after this wait.
    auto rowsRequest = client->fetchRecordSlotNeis(*classId, *m_slotKey, m_neisSemester);
    load.rows = co_await std::move(rowsRequest);
    co_return load;
}

// The second callback rebuilds when the load reports back. The direct _rebuild call below is
// needed as well, so that the loading view replaces the old content while the request is still
// running.
void RecordSlotNeisPanel::_reload()
{
    m_loads.start([this] { return _load(); }, [this] { _rebuild(); }, QStringLiteral("neis panel load"));
    _rebuild();
}

// --- building -----------------------------------------------------------------------

void RecordSlotNeisPanel::_rebuild()
{
    // On the next turn of the event loop, once: the control that started the
    // change is still handling its press.
    runOnceOnNextTurn(this, m_rebuildPending, [this] { _rebuildNow(); });
}

// Must run through _rebuild and not straight from a control's handler, because it deletes the old
// content at once, including the control that was pressed. The order of the cases matters: a load
// in progress hides any result, a missing result means failure, and needsSetup comes before the
// views because such a load carries no rows.
void RecordSlotNeisPanel::_rebuildNow()
{
    if (m_content) {
        m_layout->removeWidget(m_content);
        delete m_content;
        m_content = nullptr;
    }
    // The table was a child of the content just deleted. resizeEvent tests this pointer, so it has
    // to stay null until _neisView creates a new table.
    m_table = nullptr;
    if (m_loads.isLoading())
        m_content = recordSlotLoadingView(QStringLiteral("neis-loading"), 48);
    else if (!m_loads.result())
        m_content = _failure();
    else if (m_loads.result()->catalog.needsSetup)
        m_content = _setupForm();
    else if (m_view == neisViewNeis)
        m_content = _neisView();
    else
        m_content = _assessmentView();
    m_layout->addWidget(m_content);
}

// The texts inside a StateException, such as class_missing, are internal codes, so they are
// replaced by a sentence about the class. Other errors get their wording from
// recordSlotErrorMessage. The retry handler runs the whole load again.
QWidget *RecordSlotNeisPanel::_failure()
{
    const std::exception_ptr error = m_loads.error();
    const QString message =
        neisIsStateError(error) ? QStringLiteral("반 정보를 불러오지 못했어요.") : recordSlotErrorMessage(error);
    QPointer<RecordSlotNeisPanel> self(this);
    return recordSlotFailedView(QStringLiteral("neis"), message, 48, [self] {
        if (self)
            self->_reload();
    });
}

// The callback reloads instead of just rebuilding, because needsSetup comes from the catalog and
// has to be fetched anew before the views can appear. Without a session an empty widget is
// returned, since _rebuildNow adds whatever it gets to the layout.
QWidget *RecordSlotNeisPanel::_setupForm()
{
    if (!m_session)
        return new QWidget;
    QPointer<RecordSlotNeisPanel> self(this);
    QWidget *form = recordSettingsSetupForm(m_session->client(), m_loads.result()->classId, m_loads.result()->settings, [self] {
        if (self)
            self->_reload();
    });
    form->setObjectName(QStringLiteral("neis-setup"));
    return form;
}

QWidget *RecordSlotNeisPanel::_viewPicker()
{
    QPointer<RecordSlotNeisPanel> self(this);
    // A press starts _changeView, which may first ask about unsaved levels and so cannot answer at
    // once. The control is remembered in m_viewControl so that a refused change can set it back to
    // the view still on screen.
    auto *picker = new DSegmentedControl(
        QStringLiteral("neis-view"),
        {{neisViewNeis, QStringLiteral("나이스 입력 준비")},
         {neisViewPlan, QStringLiteral("평가 계획")},
         {neisViewAchievements, QStringLiteral("성취수준")}},
        m_view, [self](const QString &view) {
            if (self)
                launchDetached(self->_changeView(view), QStringLiteral("neis panel view"));
        });
    picker->setEnabled(!m_batchRunning);
    // The width is at least 420 and grows when the labels need more, for example to 460 for a size
    // hint of 460.
    picker->setFixedWidth(std::max(picker->sizeHint().width(), 420));
    m_viewControl = picker;
    auto *row = new QWidget;
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->addWidget(picker);
    line->addStretch(1);
    return row;
}

QWidget *RecordSlotNeisPanel::_slotPicker()
{
    QPointer<RecordSlotNeisPanel> self(this);
    const QList<RecordSlotDefinitionDto> ready = m_loads.result()->catalog.readySlots();
    // Groups with no ready slot are left out, so each chip in the first row leads to at least one
    // slot. The second row then lists the ready slots of the selected group.
    QList<RecordSlotGroup> shownGroups;
    for (const RecordSlotGroup &group : RecordSlotGroup::all())
        if (std::any_of(ready.begin(), ready.end(),
                        [&group](const RecordSlotDefinitionDto &definition) { return group.contains(definition.key); }))
            shownGroups.append(group);
    std::optional<RecordSlotGroup> selectedGroup;
    if (m_slotKey)
        for (const RecordSlotGroup &group : shownGroups)
            if (group.contains(*m_slotKey)) {
                selectedGroup = group;
                break;
            }

    auto *picker = new QWidget;
    picker->setObjectName(QStringLiteral("neis-slot-picker"));
    auto *rows = new QVBoxLayout(picker);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(8);
    // Starts a labelled row and returns its layout, to which the caller adds chips and a closing
    // stretch. The fixed label width makes the chips of both rows begin at the same position.
    const auto addRow = [rows](const QString &label, const QString &name) {
        auto *line = new QHBoxLayout;
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(8);
        auto *heading = koreanWordText(label, TextRole::controlLabel, 600, tokens::strongSecondary);
        heading->setObjectName(name);
        heading->setFixedWidth(neisPickerLabelWidth);
        line->addWidget(heading, 0, Qt::AlignVCenter);
        rows->addLayout(line);
        return line;
    };
    // The batch flag is tested again at the moment of the press, because chips built before a
    // batch began remain on screen until the rebuild on the next turn.
    const auto choose = [self](const QString &key) -> std::function<void()> {
        return [self, key] {
            if (self && !self->m_batchRunning)
                self->_selectSlot(key);
        };
    };

    QHBoxLayout *groupsRow = addRow(QStringLiteral("학생부 항목"), QStringLiteral("neis-picker-groups-label"));
    for (const RecordSlotGroup &group : shownGroups) {
        const bool selected = selectedGroup && selectedGroup->prefix == group.prefix;
        std::function<void()> onTap;
        if (!selected && !m_batchRunning) {
            // shownGroups holds a group just when some ready slot belongs to it, so this search
            // has a match and the iterator is used without a check against the end. Pressing a
            // group therefore selects its first ready slot in catalog order.
            const auto first = std::find_if(ready.begin(), ready.end(), [&group](const RecordSlotDefinitionDto &definition) {
                return group.contains(definition.key);
            });
            onTap = choose(first->key);
        }
        auto *chip = new DFilterChip(group.label, selected, std::move(onTap));
        chip->setObjectName(QStringLiteral("neis-group-") + group.prefix);
        groupsRow->addWidget(chip);
    }
    groupsRow->addStretch(1);

    // The behavior group gets no second row: its chip in the first row already picks a slot.
    if (selectedGroup && selectedGroup->prefix != RecordSlotGroup::behavior().prefix) {
        QHBoxLayout *slotsRow = addRow(selectedGroup->memberLabel, QStringLiteral("neis-picker-slots-label"));
        for (const RecordSlotDefinitionDto &definition : ready) {
            if (!selectedGroup->contains(definition.key))
                continue;
            // The chosen chip, and any chip during a batch, gets an empty function, so pressing it
            // has nothing to call and does not trigger a needless reload.
            const bool selected = definition.key == m_slotKey;
            auto *chip = new DFilterChip(recordSlotShortName(definition), selected,
                                         selected || m_batchRunning ? std::function<void()>() : choose(definition.key));
            chip->setObjectName(QStringLiteral("neis-slot-") + definition.key);
            slotsRow->addWidget(chip);
        }
        slotsRow->addStretch(1);
    }
    return picker;
}

QWidget *RecordSlotNeisPanel::_neisView()
{
    QPointer<RecordSlotNeisPanel> self(this);
    // The handlers below capture this pointer, so copying, exporting and generating work on the
    // load this view was drawn from, even if m_loads has taken a newer result by then.
    const std::shared_ptr<const _NeisLoad> load = m_loads.result();
    const std::optional<RecordSlotDefinitionDto> definition = _selectedDefinition();

    auto *view = new QWidget;
    view->setObjectName(QStringLiteral("neis-view-neis"));
    auto *column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    column->addWidget(_viewPicker());
    column->addWidget(_slotPicker());

    auto *controls = new QHBoxLayout;
    controls->setContentsMargins(0, 0, 0, 0);
    controls->setSpacing(8);
    // The semester choice appears just for a subject slot that the catalog allows to be split. The
    // segment values are the numbers kept in m_neisSemester as text, so pressing "2" stores 2 and
    // reloads, because the rows differ by semester; 0 stands for the whole school year.
    if (definition && definition->semesterSplitAllowed && RecordSlotGroup::subject().contains(definition->key)) {
        auto *semester = new DSegmentedControl(
            QStringLiteral("neis-semester"),
            {{QStringLiteral("0"), QStringLiteral("학년 전체")},
             {QStringLiteral("1"), QStringLiteral("1학기")},
             {QStringLiteral("2"), QStringLiteral("2학기")}},
            QString::number(m_neisSemester), [self](const QString &value) {
                if (!self || self->m_batchRunning)
                    return;
                self->m_neisSemester = value.toLongLong();
                self->_reload();
            });
        semester->setEnabled(!m_batchRunning);
        semester->setFixedWidth(std::max(semester->sizeHint().width(), 260));
        controls->addWidget(semester);
    }
    controls->addWidget(_settingsButton());
    QPushButton *batch = recordSlotButton(m_batchRunning ? QStringLiteral("만드는 중") : QStringLiteral("반 전체 AI 초안 만들기"),
                                    QStringLiteral("neis-generate-batch"), QStringLiteral("filled"));
    batch->setIcon(kitIcon(KitIcon::sparkle, 18, QColor::fromRgba(tokens::white)));
    batch->setEnabled(!m_batchRunning && m_slotKey.has_value());
    // With the view as context object the connection ends when a rebuild deletes the view. The
    // conditions that enabled the button are tested again, since they may have changed between
    // drawing and pressing.
    connect(batch, &QPushButton::clicked, view, [self, load] {
        if (self && !self->m_batchRunning && self->m_slotKey)
            launchDetached(self->_generateBatch(load), QStringLiteral("neis panel batch"));
    });
    controls->addWidget(batch);
    controls->addStretch(1);
    auto *note = koreanWordText(QStringLiteral("반 전체 기록을 AI가 모아 초안을 만들어요. 몇 분 걸릴 수 있어요."),
                                TextRole::caption, std::nullopt, tokens::muted);
    note->setObjectName(QStringLiteral("neis-batch-note"));
    note->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    controls->addWidget(note, 1, Qt::AlignVCenter);
    column->addLayout(controls);

    // The notice informs without blocking: whether the batch button is enabled does not depend on
    // rulebookStale.
    if (load->catalog.rulebookStale) {
        auto *stale = koreanWordText(QStringLiteral("올해 기재요령 반영 전 규칙으로 만들어요"), TextRole::caption, 600,
                                     tokens::warning);
        stale->setObjectName(QStringLiteral("neis-rulebook-stale"));
        column->addWidget(stale);
    }

    auto *summaryRow = new QHBoxLayout;
    summaryRow->setContentsMargins(0, 4, 0, 0);
    summaryRow->setSpacing(8);
    auto *summary = koreanWordText(recordSlotNeisSummary(load->rows), TextRole::itemTitle, 600);
    summary->setObjectName(QStringLiteral("neis-summary"));
    summaryRow->addWidget(summary, 0, Qt::AlignVCenter);
    summaryRow->addStretch(1);
    QPushButton *copy = recordSlotButton(QStringLiteral("번호순 복사"), QStringLiteral("neis-copy"), QStringLiteral("outlined"));
    copy->setIcon(neisGlyphIcon(NeisGlyph::copy, tokens::strongSecondary));
    // Copying needs at least one confirmed row, while exporting needs just some row. With 25 rows
    // and none confirmed, the copy button is disabled and the export button is enabled.
    copy->setEnabled(recordSlotNeisConfirmedCount(load->rows) > 0);
    connect(copy, &QPushButton::clicked, view, [self, load] {
        if (self)
            self->_copy(load->rows);
    });
    summaryRow->addWidget(copy);
    QPushButton *exporting =
        recordSlotButton(QStringLiteral("엑셀로 받기"), QStringLiteral("neis-export"), QStringLiteral("outlined"));
    exporting->setIcon(neisGlyphIcon(NeisGlyph::download, tokens::strongSecondary));
    exporting->setEnabled(!load->rows.isEmpty());
    connect(exporting, &QPushButton::clicked, view, [self, load, definition] {
        if (self)
            launchDetached(self->_export(load, definition), QStringLiteral("neis panel export"));
    });
    summaryRow->addWidget(exporting);
    column->addLayout(summaryRow);
    auto *rowsNote = koreanWordText(QStringLiteral("확정한 칸의 문장만 여기 나와요. 줄을 누르면 해당 학생의 학생부로 이동해요."),
                                    TextRole::caption, std::nullopt, tokens::muted);
    rowsNote->setObjectName(QStringLiteral("neis-rows-note"));
    column->addWidget(rowsNote);

    // The row reaches the handler by value and is moved into the coroutine, which needs it after
    // the press has been handled and perhaps after the table is gone. The width passed here is the
    // starting one; resizeEvent keeps it in step afterwards.
    m_table = new RecordSlotNeisTable(
        load->rows,
        [self](RecordSlotNeisRowDto row) {
            if (self)
                launchDetached(self->_openStudentRow(std::move(row)), QStringLiteral("neis panel open student"));
        },
        recordSlotNeisTextColumnWidth(width()));
    column->addWidget(m_table, 1);
    return view;
}

QWidget *RecordSlotNeisPanel::_assessmentView()
{
    auto *view = new QWidget;
    view->setObjectName(QStringLiteral("neis-view-assessment"));
    auto *column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    column->addWidget(_viewPicker());
    column->addWidget(_assessmentSelectors());
    column->addWidget(_assessmentArea());
    column->addStretch(1);
    return view;
}

QWidget *RecordSlotNeisPanel::_assessmentSelectors()
{
    QPointer<RecordSlotNeisPanel> self(this);
    const std::shared_ptr<const _NeisLoad> load = m_loads.result();
    auto *row = new QWidget;
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(12);
    // Hidden subjects are skipped just as in _load, so the selected id is one of these options or
    // there is no selection at all.
    QList<DSSelectField<QString>::Option> subjects;
    for (const RecordSubjectDto &subject : load->settings.subjects)
        if (!subject.hidden)
            subjects.append({subject.id, subject.name});
    auto *subject = new DSSelectField<QString>(m_subjectId, QStringLiteral("과목"), subjects,
                                               [self](std::optional<QString> chosen) {
                                                   if (self)
                                                       launchDetached(self->_chooseAssessment(chosen, self->m_assessmentSemester),
                                                                      QStringLiteral("neis panel subject"));
                                               });
    subject->setObjectName(QStringLiteral("assessment-subject"));
    subject->setFixedWidth(neisSubjectFieldWidth);
    line->addWidget(subject, 0, Qt::AlignBottom);
    // Assessments belong to one semester, so there is no whole-year segment here. The control is
    // kept in m_assessmentSemesterControl so that _chooseAssessment can put it back when the
    // teacher decides to stay with unsaved levels.
    auto *semester = new DSegmentedControl(
        QStringLiteral("assessment-semester"),
        {{QStringLiteral("1"), QStringLiteral("1학기")}, {QStringLiteral("2"), QStringLiteral("2학기")}},
        QString::number(m_assessmentSemester), [self](const QString &value) {
            if (self)
                launchDetached(self->_chooseAssessment(self->m_subjectId, value.toInt()),
                               QStringLiteral("neis panel semester"));
        });
    semester->setFixedWidth(std::max(semester->sizeHint().width(), 200));
    m_assessmentSemesterControl = semester;
    line->addWidget(semester, 0, Qt::AlignBottom);
    line->addWidget(_settingsButton(), 0, Qt::AlignBottom);
    line->addStretch(1);
    return row;
}

// Both the rows view and the assessment view use this button. The captured load gives the dialog
// the class and settings that were on screen when the button was made.
QPushButton *RecordSlotNeisPanel::_settingsButton()
{
    QPointer<RecordSlotNeisPanel> self(this);
    const std::shared_ptr<const _NeisLoad> load = m_loads.result();
    QPushButton *settings = recordSlotButton(QStringLiteral("반 설정"), QStringLiteral("neis-settings"), QStringLiteral("outlined"));
    settings->setIcon(recordSlotSettingsIcon());
    settings->setEnabled(!m_batchRunning);
    connect(settings, &QPushButton::clicked, settings, [self, load] {
        if (self && !self->m_batchRunning)
            launchDetached(self->_settings(load), QStringLiteral("neis panel settings"));
    });
    return settings;
}

QWidget *RecordSlotNeisPanel::_assessmentArea()
{
    QPointer<RecordSlotNeisPanel> self(this);
    auto *area = new QWidget;
    area->setObjectName(QStringLiteral("neis-assessment-area"));
    // Worked out from the window's height when the area is built: 900 gives 700, 500 would give
    // 300 and is raised to 420, and 1400 would give 1200 and is cut to 1000.
    area->setFixedHeight(std::clamp(window()->height() - neisAssessmentChrome, neisAssessmentLowest, neisAssessmentHighest));
    auto *column = new QVBoxLayout(area);
    column->setContentsMargins(0, 0, 0, 0);
    // Cleared before any branch, so that a plan view or the empty notice leaves no reference to an
    // earlier grid. _canLeaveMatrix relies on this to tell whether there is still a grid that can
    // be asked.
    m_grid = nullptr;
    m_gridConfirmDiscard = {};
    if (!m_subjectId) {
        auto *empty = koreanWordText(QStringLiteral("반 설정에서 과목을 추가해 주세요."), TextRole::body, std::nullopt,
                                     tokens::muted);
        empty->setObjectName(QStringLiteral("assessment-no-subject"));
        empty->setAlignment(Qt::AlignCenter);
        column->addWidget(empty, 1, Qt::AlignCenter);
        return area;
    }
    QPointer<ApiClient> client = m_session ? &m_session->client() : nullptr;
    QWidget *content = nullptr;
    // The plan and the grid are made by functions from the options. Where one is not supplied,
    // content stays null and an empty widget fills the area instead.
    if (m_view == neisViewPlan) {
        if (m_options.views.plan)
            content = m_options.views.plan(NeisAssessmentPlanArgs{client, m_loads.result()->classId, m_loads.result()->settings.academicYear,
                                                                  *m_subjectId, m_assessmentSemester, m_pollInterval,
                                                                  &_clock()});
    } else if (m_options.views.grid) {
        NeisAchievementGridArgs args{client, m_loads.result()->classId, *m_subjectId, m_assessmentSemester,
                                     [self](bool dirty) {
                                         // Kept without a rebuild: the grid shows its own state.
                                         if (self)
                                             self->m_gridDirty = dirty;
                                     },
                                     [self] {
                                         // Opening the plan from inside the grid takes the same
                                         // path as the view picker, so unsaved levels are asked
                                         // about here too.
                                         if (self)
                                             launchDetached(self->_changeView(neisViewPlan),
                                                            QStringLiteral("neis panel open plan"));
                                     }};
        // The factory returns the widget together with the question to ask before its changes are
        // dropped. Both are stored, because _canLeaveMatrix needs the widget to be present and the
        // question to be callable.
        const NeisAchievementGrid grid = m_options.views.grid(std::move(args));
        content = grid.widget;
        m_grid = grid.widget;
        m_gridConfirmDiscard = grid.confirmDiscard;
    }
    column->addWidget(content ? content : new QWidget, 1);
    return area;
}

// Looks the chosen key up in the catalog of the current load. It is empty without a load, without
// a choice, or when the key is not among the ready slots; _neisView then leaves out the semester
// control.
std::optional<RecordSlotDefinitionDto> RecordSlotNeisPanel::_selectedDefinition() const
{
    if (!m_loads.result() || !m_slotKey)
        return std::nullopt;
    for (const RecordSlotDefinitionDto &definition : m_loads.result()->catalog.readySlots())
        if (definition.key == *m_slotKey)
            return definition;
    return std::nullopt;
}

void RecordSlotNeisPanel::resizeEvent(QResizeEvent *event)
{
    // The text column depends on the panel's width, so it is recomputed on each resize. In the
    // other views m_table is null and there is nothing to adjust.
    QWidget::resizeEvent(event);
    if (m_table)
        m_table->setTextColumnWidth(recordSlotNeisTextColumnWidth(width()));
}

// --- choices ------------------------------------------------------------------------

void RecordSlotNeisPanel::_selectSlot(const QString &slotKey)
{
    m_slotKey = slotKey;
    // Reset first, so a semester picked for one slot does not carry over to the next. With a
    // service default of 2, a subject slot that can be split starts at 2, while a slot that cannot
    // be split, or is outside the subject group, stays at 0.
    m_neisSemester = 0;
    if (m_loads.result() && RecordSlotGroup::subject().contains(slotKey))
        for (const RecordSlotDefinitionDto &definition : m_loads.result()->catalog.readySlots())
            if (definition.key == slotKey && definition.semesterSplitAllowed)
                // As the service sent it: the service decides what it means.
                m_neisSemester = m_loads.result()->catalog.defaultSemester;
    _reload();
}

// Callers ask this before any step that would replace the achievement grid, and go on just when it
// gives true. Without unsaved levels it answers at once; otherwise the grid's own question
// decides.
QCoro::Task<bool> RecordSlotNeisPanel::_canLeaveMatrix()
{
    if (m_view != neisViewAchievements || !m_gridDirty)
        co_return true;
    // A flag left over from a grid that is no longer on screen (its subject
    // hidden after a reload) has nothing to lose.
    if (!m_grid || !m_gridConfirmDiscard) {
        m_gridDirty = false;
        co_return true;
    }
    QPointer<RecordSlotNeisPanel> self(this);
    // The copy keeps the callable alive while its task is suspended, even if a rebuild clears the
    // member during the question.
    const std::function<QCoro::Task<bool>()> confirm = m_gridConfirmDiscard;
    auto asking = confirm();
    const bool leave = co_await std::move(asking);
    // False tells the caller to stop, which is right for a destroyed panel, since no member may be
    // touched any more.
    if (!self)
        co_return false;
    // The changes are given up, so the flag is cleared; otherwise the next switch would ask about
    // them again.
    if (leave)
        m_gridDirty = false;
    co_return leave;
}

// All three views draw from the same load, so a change needs a rebuild and no request. The key is
// taken by value because it is used after the question, when the control that sent it may be gone.
QCoro::Task<> RecordSlotNeisPanel::_changeView(QString view)
{
    if (view == m_view)
        co_return;
    QPointer<RecordSlotNeisPanel> self(this);
    auto asking = _canLeaveMatrix();
    const bool leave = co_await std::move(asking);
    if (!self)
        co_return;
    if (!leave) {
        // The control already shows the segment that was pressed. Setting it back to m_view keeps
        // it in agreement with the content, which did not change.
        if (m_viewControl)
            m_viewControl->setValue(m_view);
        co_return;
    }
    m_view = view;
    _rebuild();
}

QCoro::Task<> RecordSlotNeisPanel::_chooseAssessment(std::optional<QString> subjectId, int semester)
{
    // Choosing the present pair again ends here, so it neither asks about unsaved levels nor
    // rebuilds the grid.
    if (subjectId == m_subjectId && semester == m_assessmentSemester)
        co_return;
    QPointer<RecordSlotNeisPanel> self(this);
    auto asking = _canLeaveMatrix();
    const bool leave = co_await std::move(asking);
    if (!self)
        co_return;
    if (!leave) {
        if (m_assessmentSemesterControl)
            m_assessmentSemesterControl->setValue(QString::number(m_assessmentSemester));
        co_return;
    }
    m_subjectId = std::move(subjectId);
    m_assessmentSemester = semester;
    m_assessmentSemesterSettled = true;
    _rebuild();
}

// --- actions ------------------------------------------------------------------------

QCoro::Task<> RecordSlotNeisPanel::_settings(std::shared_ptr<const _NeisLoad> load)
{
    if (!m_session)
        co_return;
    QPointer<RecordSlotNeisPanel> self(this);
    // The shared load is held by the coroutine, so the settings handed to the dialog stay alive
    // while it is open, even if the panel loads anew or is closed.
    auto shown = showRecordSettingsDialog(this, &m_session->client(), load->classId, load->settings,
                                          QStringLiteral("neis-settings-save"));
    const bool saved = co_await std::move(shown);
    // Only a saved setting changes what the panel shows. The reload rebuilds
    // the achievement grid, so unsaved levels in it are asked about first;
    // kept, they stay on screen with the settings shown before.
    if (!saved || !self)
        co_return;
    auto asking = _canLeaveMatrix();
    const bool leave = co_await std::move(asking);
    if (leave && self)
        _reload();
}

// Waits for one job at the panel's interval and on its clock. The guarded pointer lets the poll
// notice that the panel has gone; a result of false is counted as interrupted by neisTrackPoll.
QCoro::Task<bool> RecordSlotNeisPanel::_poll(QString jobId)
{
    QPointer<ApiClient> client = m_session ? &m_session->client() : nullptr;
    return pollRecordSlotJob(QPointer<QObject>(this), client, _clock(), std::move(jobId), m_pollInterval);
}

// Orders drafts for the whole class, waits for all resulting jobs together, then reports or
// reloads. It runs once at a time: the flag is tested and set before the first wait, so a second
// press in between returns at once.
QCoro::Task<> RecordSlotNeisPanel::_generateBatch(std::shared_ptr<const _NeisLoad> load)
{
    if (m_batchRunning || !m_slotKey || !m_session)
        co_return;
    QPointer<RecordSlotNeisPanel> self(this);
    m_batchRunning = true;
    _rebuild();
    QPointer<ApiClient> client(&m_session->client());
    const QString slotKey = *m_slotKey;
    const qint64 semester = m_neisSemester;
    auto outcome = std::make_shared<NeisBatchOutcome>();
    bool nothingToDraft = false;
    try {
        auto ordering = client->generateRecordSlotBatch(load->classId, slotKey, semester);
        const QList<RecordSlotGenerationDto> items = co_await std::move(ordering);
        // The service drafts only for students with reviewed evidence; with
        // none, the teacher learns what is missing rather than nothing.
        nothingToDraft = items.isEmpty();
        // _poll is a member function, so no polls are started if the panel went away while the
        // order was being placed. With an empty list there is nothing to wait for and the outcome
        // stays clean of failures.
        if (self) {
            std::vector<QCoro::Task<>> polls;
            for (const RecordSlotGenerationDto &item : items)
                polls.push_back(neisTrackPoll(_poll(item.jobId), outcome));
            auto waiting = whenAll(std::move(polls));
            co_await std::move(waiting);
        }
    } catch (...) {
        // Reached when placing the order or the joint wait throws; failures of single jobs are
        // already recorded by neisTrackPoll.
        outcome->firstFailure = std::current_exception();
    }
    if (!self)
        co_return;
    // Three endings: a failure shows its message and leaves the rows as loaded, an interruption
    // does neither, and a full success reloads. With two jobs done and a third failed, the message
    // of the third is shown.
    if (outcome->firstFailure)
        showErrorSnack(this, recordSlotErrorMessage(outcome->firstFailure));
    else if (!outcome->interrupted)
        _reload();
    // An empty order is not an error from the service, so an exception with the matching code is
    // built here just to get its wording from recordSlotErrorMessage.
    if (!outcome->firstFailure && nothingToDraft)
        showErrorSnack(this, recordSlotErrorMessage(std::make_exception_ptr(
                                 ApiException(QString(), 409, QStringLiteral("no_reviewed_evidence")))));
    // Rebuilding waits for the next turn of the event loop, so the content drawn then already sees
    // the flag cleared and its controls are enabled again. This also covers the rebuild requested
    // by _reload above.
    m_batchRunning = false;
    _rebuild();
}

QCoro::Task<> RecordSlotNeisPanel::_openStudentRow(RecordSlotNeisRowDto row)
{
    QPointer<RecordSlotNeisPanel> self(this);
    RepositorySet *repositories = m_session ? m_session->repositories() : nullptr;
    if (!repositories)
        co_return;
    // Only students of the panel's class: a same-named student of another
    // class or year is someone else.
    const QString classId = m_loads.result() ? m_loads.result()->classId : QString();
    auto listing = repositories->students().all();
    const QList<LocalMirrorRow> students = co_await std::move(listing);
    if (!self)
        co_return;
    std::optional<QString> found;
    for (const LocalMirrorRow &student : students) {
        const auto field = [&student](const char *name) { return student.payload.find(QString::fromLatin1(name)); };
        const MirrorValue *name = field("name");
        const MirrorValue *schoolClass = field("class_id");
        // The student is looked up by what the row shows, name and number, within the class. A
        // student whose name or class is missing in the mirror cannot match.
        if (!name || name->text() != row.name || !schoolClass || schoolClass->text() != classId)
            continue;
        // The number separates students of the same name. For a row with number 7, a namesake with
        // number 12 or with no number is passed over; a row without a number takes the first
        // namesake in the class.
        if (row.number) {
            const MirrorValue *number = field("number");
            const qint64 *value = number ? number->get<qint64>() : nullptr;
            if (!value || *value != *row.number)
                continue;
        }
        found = student.id;
        break;
    }
    if (!found) {
        showErrorSnack(this, QStringLiteral("학생 정보를 찾지 못했어요."));
        co_return;
    }
    // Inside the desktop shell the shell opens the student itself. Elsewhere the code below pushes
    // a page over the panel, and without a navigator the press has no effect.
    if (DesktopShell *shell = DesktopShell::of(this)) {
        launchDetached(shell->openStudent(*found, true), QStringLiteral("neis panel open student"));
        co_return;
    }
    PageNavigator *navigator = PageNavigator::of(this);
    if (!navigator)
        co_return;
    StudentsPageArgs args;
    args.initialStudentId = *found;
    args.showStudentRecord = true;
    args.openRequest = 0;
    QWidget *shownStudent = nullptr;
    // A factory in the options takes precedence over the real students page, which needs the
    // session and so is built just while that still exists.
    if (m_options.studentsPage)
        shownStudent = m_options.studentsPage(std::move(args));
    else if (m_session)
        shownStudent =
            new StudentsPage(StudentsPageDeps::forCoordinator(*m_session, DemoStore::instance()), std::move(args));
    if (!shownStudent)
        co_return;
    // The students page over the panel, with the way back.
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("neis-students-page"));
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    QPushButton *back = recordSlotButton(QStringLiteral("← 나이스 입력 준비"), QStringLiteral("neis-students-back"),
                                   QStringLiteral("text"));
    QPointer<QWidget> pushed(page);
    // The page is guarded because the navigator, not this handler, decides how long it lives;
    // popPage is called just while it still exists.
    connect(back, &QPushButton::clicked, page, [navigator, pushed] {
        if (pushed)
            navigator->popPage(pushed);
    });
    auto *backRow = new QHBoxLayout;
    backRow->setContentsMargins(24, 12, 24, 0);
    backRow->addWidget(back);
    backRow->addStretch(1);
    column->addLayout(backRow);
    column->addWidget(shownStudent, 1);
    auto pushing = navigator->pushPage(page);
    co_await std::move(pushing);
    // Loads anew once the task from pushPage has finished, so that changes made on the student's
    // page can show up in the rows.
    if (self)
        _reload();
}

void RecordSlotNeisPanel::_copy(const QList<RecordSlotNeisRowDto> &rows)
{
    // The text is built from the rows of the view that was pressed. Despite its name,
    // showErrorSnack also carries the success message here.
    QGuiApplication::clipboard()->setText(recordSlotNeisCopyText(rows));
    showErrorSnack(this, QStringLiteral("번호순으로 복사했어요."));
}

QCoro::Task<> RecordSlotNeisPanel::_export(std::shared_ptr<const _NeisLoad> load,
                                           std::optional<RecordSlotDefinitionDto> definition)
{
    // The coroutine owns the load and the definition, so the rows outlive a reload that happens
    // during saving. No member is used after the wait, which is why there is no check of the panel
    // here.
    auto saving = saveNeisWorkbook(this, recordSlotNeisExportRows(load->rows), recordSlotNeisExportFileName(definition));
    co_await std::move(saving);
}

} // namespace norvash
