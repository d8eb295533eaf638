// The draft and NEIS views of the behaviour materials panel.
#include "desktop/materials/BehaviorMaterialsPanel.h"

#include "account/repositories/M2Repository.h"
#include "account/session/SessionCoordinator.h"
#include "api/ApiException.h"
#include "api/ErrorMessages.h"
#include "api/MutationErrors.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "core/Text.h"
#include "desktop/recordslots/RecordSlotNeisRows.h"
#include "desktop/shell/DesktopShell.h"
#include "ui/CircularSpinner.h"
#include "ui/DesktopWidgets.h"
#include "ui/KitIcons.h"
#include "ui/KoreanWordText.h"
#include "ui/SlimScrollArea.h"
#include "ui/SnackBar.h"
#include "ui/Tokens.h"
#include "ui/Typography.h"

#include <QClipboard>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace norvash {

namespace {

const QString kDraftsView = QStringLiteral("draft");
const QString kFeedbackView = QStringLiteral("feedback");
// The selection grid puts student i at row i / 6, column i % 6, so index 13 lands in row 2, column
// 1. Column index 6 stays empty and takes the spare width.
constexpr int kStudentChipColumns = 6;

// The new label has no parent yet, so the font is resolved through context, a widget that already
// exists. Plain text format keeps characters such as "<" from being read as markup.
QLabel *draftViewHeading(QWidget *context, const QString &text, const QString &objectName)
{
    auto *heading = new QLabel(text);
    heading->setObjectName(objectName);
    heading->setTextFormat(Qt::PlainText);
    heading->setFont(appText(context).sectionTitle().toFont());
    return heading;
}

// The kind is stored as the dynamic property "dKind" before the button is shown. The button is
// returned without a parent; the layout or cell it is put into adopts it.
QPushButton *draftViewButton(const QString &text, const QString &objectName, const char *kind)
{
    auto *button = new QPushButton(text);
    button->setObjectName(objectName);
    button->setProperty("dKind", QString::fromLatin1(kind));
    button->setCursor(Qt::PointingHandCursor);
    // Reached by Tab; a click leaves no focus frame on the row.
    button->setFocusPolicy(Qt::TabFocus);
    return button;
}

KoreanWordText *draftViewMessage(const QString &text, const QString &objectName)
{
    auto *message = new KoreanWordText(text);
    message->setObjectName(objectName);
    return message;
}

QWidget *draftViewSpinner(const QString &objectName)
{
    auto *spinner = new CircularSpinner(28, 3, tokens::color(tokens::primary));
    spinner->setObjectName(objectName);
    return spinner;
}

} // namespace

// With no repositories the answer is false, so the draft view disables creating and shows the
// offline note in that case as well. The local shared pointer holds the repositories for the
// length of the check.
bool BehaviorMaterialsPanel::_online() const
{
    const std::shared_ptr<_BehaviorRepositories> repositories = _repositories();
    return repositories && repositories->m3->isOnline();
}

// The scroll area is named after the view, for example "behavior-draft-view-scroll", so the view
// needs its object name before this call.
QWidget *BehaviorMaterialsPanel::_scrolling(QWidget *view)
{
    // The slim bar of the kit: the toolkit's own bar drew arrow caps and a bare
    // track beside the cards.
    QScrollArea *scroll = slimScrollArea(view);
    scroll->setObjectName(view->objectName() + QStringLiteral("-scroll"));
    // An unfilled viewport lets the surface behind the panel show between the cards.
    scroll->viewport()->setAutoFillBackground(false);
    return scroll;
}

// Holds one entry per student. Progress for a known student replaces the entry in place, so rows
// keep their order while a batch is followed; an unknown student goes to the end. _createStudents
// does not clear the list, so retrying one student updates that row and leaves the other results
// standing.
void BehaviorMaterialsPanel::_storeProgress(const BehaviorBatchProgress &progress)
{
    for (BehaviorBatchProgress &held : _batchProgress) {
        if (held.studentId == progress.studentId) {
            held = progress;
            return;
        }
    }
    _batchProgress.append(progress);
}

// The callback from the options takes precedence. Without it the shell around this widget opens
// the records, and with neither the call does nothing.
void BehaviorMaterialsPanel::_openPendingReview(const QString &studentId)
{
    if (m_options.openRecords) {
        m_options.openRecords(DesktopRecordsInitialFilter::pendingReview, studentId);
        return;
    }
    if (DesktopShell *shell = DesktopShell::of(this))
        launchDetached(shell->openRecords(DesktopRecordsInitialFilter::pendingReview, studentId),
                       QStringLiteral("records awaiting review"));
}

// --- draft view --------------------------------------------------------------------------

QWidget *BehaviorMaterialsPanel::_draft(const QList<BehaviorStudent> &roster)
{
    // The view is built anew from the roster and the panel's state. Handlers change that state and
    // call _rebuild instead of touching widgets, so the count in the note, the chips and the
    // create button stay in step.
    auto *view = new QWidget;
    view->setObjectName(QStringLiteral("behavior-draft-view"));
    auto *column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    // The way back to the strengths table is offered only while slots are enabled.
    if (_slotsEnabled()) {
        QPushButton *back = draftViewButton(QStringLiteral("강점 표로 돌아가기"), QStringLiteral("behavior-back-to-feedback"), "text");
        back->setIcon(kitIcon(KitIcon::chevronLeft, 16, tokens::color(tokens::strongSecondary)));
        connect(back, &QPushButton::clicked, this, [this] { _selectView(kFeedbackView); });
        column->addWidget(back, 0, Qt::AlignLeft);
    }

    // The selection beside the create button.
    auto *selectionBody = new QWidget;
    auto *selection = new QHBoxLayout(selectionBody);
    selection->setContentsMargins(0, 0, 0, 0);
    selection->setSpacing(24);
    auto *students = new QVBoxLayout;
    students->setSpacing(10);
    auto *headingRow = new QHBoxLayout;
    headingRow->addWidget(draftViewHeading(this, QStringLiteral("학생 선택"), QStringLiteral("behavior-select-heading")));
    headingRow->addStretch(1);
    QPushButton *all = draftViewButton(QStringLiteral("전체 선택"), QStringLiteral("behavior-select-all"), "text");
    QPushButton *none = draftViewButton(QStringLiteral("전체 해제"), QStringLiteral("behavior-select-none"), "text");
    // The handler asks the panel for the roster at the time of the click; the roster parameter is
    // a reference that may be gone by then. Clearing first keeps an ID from being listed twice.
    connect(all, &QPushButton::clicked, this, [this] {
        _selectedStudentIds.clear();
        for (const BehaviorStudent &student : this->roster())
            _selectedStudentIds.append(student.id);
        _rebuild();
    });
    connect(none, &QPushButton::clicked, this, [this] {
        _selectedStudentIds.clear();
        _rebuild();
    });
    headingRow->addWidget(all);
    headingRow->addWidget(none);
    students->addLayout(headingRow);
    auto *chips = new QGridLayout;
    chips->setHorizontalSpacing(8);
    chips->setVerticalSpacing(8);
    for (qsizetype i = 0; i < roster.size(); ++i) {
        const BehaviorStudent &student = roster[i];
        // The chip's handler outlives this call, so it captures a copy of the ID and not the
        // reference into the roster.
        const QString id = student.id;
        // A click toggles: removeOne returns true when the ID was selected and has now been taken
        // out; otherwise the ID is appended. The selection therefore keeps the order of the
        // clicks.
        auto *chip = new DFilterChip(behaviorStudentLabel(student), _selectedStudentIds.contains(id), [this, id] {
            if (!_selectedStudentIds.removeOne(id))
                _selectedStudentIds.append(id);
            _rebuild();
        });
        chip->setObjectName(QStringLiteral("behavior-student-") + id);
        chips->addWidget(chip, int(i / kStudentChipColumns), int(i % kStudentChipColumns), Qt::AlignLeft);
    }
    // The stretch goes to the column after the last chip, which keeps the chips packed to the left
    // at their own widths.
    chips->setColumnStretch(kStudentChipColumns, 1);
    students->addLayout(chips);
    selection->addLayout(students, 1);

    const bool online = _online();
    // Records the connection state this view was drawn with, the one the create button and the
    // offline note below are based on.
    m_wasOnline = online;
    auto *create = new QVBoxLayout;
    create->setSpacing(8);
    QPushButton *button = draftViewButton(_creating ? QStringLiteral("만드는 중") : QStringLiteral("AI 초안 만들기"),
                                          QStringLiteral("create-behavior-drafts"), "filled");
    button->setIcon(kitIcon(KitIcon::sparkle, 16, tokens::color(tokens::white)));
    // Creating is closed while a batch runs, with nobody selected, or offline. This is worked out
    // on build, so a change to one of the three shows after a _rebuild.
    button->setEnabled(!_creating && !_selectedStudentIds.isEmpty() && online);
    connect(button, &QPushButton::clicked, this, [this] { _create(); });
    create->addWidget(button, 0, Qt::AlignRight);
    auto *note = new KoreanWordText(
        QStringLiteral("선택한 %1명의 기록을 AI가 모아 초안을 만들어요. 몇 분 걸릴 수 있어요.").arg(_selectedStudentIds.size()),
        TextRole::caption);
    note->setObjectName(QStringLiteral("behavior-create-note"));
    note->setTextStyle(appText(this).caption().withColor(tokens::muted));
    // The fixed width gives the wrapping text a definite line length, so the note does not widen
    // the column at the expense of the chips.
    note->setFixedWidth(240);
    create->addWidget(note, 0, Qt::AlignRight);
    if (!online) {
        auto *offline = new KoreanWordText(QStringLiteral("인터넷에 연결되어 있을 때 초안을 만들 수 있어요."), TextRole::caption);
        offline->setObjectName(QStringLiteral("behavior-create-offline"));
        offline->setTextStyle(appText(this).caption().withColor(tokens::warning));
        offline->setFixedWidth(240);
        create->addWidget(offline, 0, Qt::AlignRight);
    }
    create->addStretch(1);
    selection->addLayout(create);
    auto *selectionCard = new desktop::DCard(selectionBody, QMargins(20, 16, 20, 16));
    selectionCard->setObjectName(QStringLiteral("behavior-draft-selection"));
    column->addWidget(selectionCard);

    // The section appears once a batch has reported its first progress. std::as_const keeps the
    // range loop from detaching, and so copying, the shared list.
    if (!_batchProgress.isEmpty()) {
        column->addWidget(draftViewHeading(this, QStringLiteral("이번에 만든 결과"), QStringLiteral("behavior-progress-heading")));
        auto *rows = new QWidget;
        auto *rowsColumn = new QVBoxLayout(rows);
        rowsColumn->setContentsMargins(0, 0, 0, 0);
        rowsColumn->setSpacing(0);
        for (const BehaviorBatchProgress &progress : std::as_const(_batchProgress))
            rowsColumn->addWidget(_progressRow(progress, roster));
        auto *card = new desktop::DCard(rows, QMargins(0, 4, 0, 4));
        card->setObjectName(QStringLiteral("behavior-progress"));
        column->addWidget(card);
    }

    column->addWidget(draftViewHeading(this, QStringLiteral("만든 초안"), QStringLiteral("behavior-drafts-heading")));
    column->addWidget(_draftList(roster));
    column->addStretch(1);
    return _scrolling(view);
}

void BehaviorMaterialsPanel::_create()
{
    // The selection is passed by value: chips toggled while the batch runs change the next batch,
    // not this one.
    launchDetached(_createStudents(_selectedStudentIds), QStringLiteral("behaviour drafts"));
}

// Runs one batch: sends the request, follows the jobs until the stream ends, then refreshes the
// feedback. It serves the create button and the retry of a single student alike. The panel may be
// destroyed during a wait, so self is tested before the panel is touched again.
QCoro::Task<> BehaviorMaterialsPanel::_createStudents(QStringList studentIds)
{
    QPointer<BehaviorMaterialsPanel> self(this);
    // Checked before _creating is set, so this early return has nothing to undo. Equal dates pass
    // and give a period of one day.
    if (_from > _to) {
        showErrorSnack(this, QStringLiteral("시작일은 끝일보다 늦을 수 없어요."));
        co_return;
    }
    // Set and drawn before the first wait, so the create button is already disabled when the
    // request goes out.
    _creating = true;
    _rebuild();
    // Term, label and repositories are taken from the panel now, as its members cannot be read
    // once it is gone. The shared pointer also keeps the repositories alive across the waits.
    const AcademicTerm term(_term.year(), _term.semester(), _from.startOfDay(), _to.startOfDay());
    const QString label = text::trim(this->label());
    const std::shared_ptr<_BehaviorRepositories> repositories = _repositories();
    // An error with a wording for the teacher ends up in message. Any other is held in unhandled
    // until the panel has left its creating state, and is rethrown at the end.
    std::optional<QString> message;
    std::exception_ptr unhandled;
    try {
        if (!repositories)
            throw StateException(QStringLiteral("No account is open."));
        auto sending = repositories->m3->createBehaviorDrafts(label, studentIds, term);
        QList<OutputBatchItemDto> items = co_await std::move(sending);
        // Turns false when the panel is found gone in the middle of the stream, which also skips
        // the refresh after it.
        bool followed = true;
        {
            // The following stops with the panel: no status request after it went.
            auto stream = repositories->m3->pollBehaviorJobs(std::move(items), [self] { return !self.isNull(); });
            // begin() and ++ are both awaited, and each may suspend until the next progress
            // arrives. The enclosing block destroys the stream before the refresh starts.
            auto it = co_await stream.begin();
            while (it != stream.end()) {
                if (!self) {
                    followed = false;
                    break;
                }
                // Stored first, then drawn: _rebuild reads the rows from _batchProgress, so the
                // reverse order would show the previous state.
                self->_storeProgress(*it);
                self->_rebuild();
                co_await ++it;
            }
        }
        if (followed && self)
            self->_refreshFeedback();
    } catch (const M3ConfigMissingException &error) {
        // This error's own message is shown as it is, without the general wording the other errors
        // get.
        message = error.message();
    } catch (const ApiException &error) {
        // "student_invalid" gets its own sentence, as the cause is a changed roster; other codes
        // go through the general wording.
        message = error.code() == QStringLiteral("student_invalid")
            ? QStringLiteral("학생 명단이 바뀌었어요.")
            : friendlyErrorMessage(std::current_exception(), QStringLiteral("초안을 만들지 못했어요."));
    } catch (const ApiNetworkException &) {
        message = friendlyErrorMessage(std::current_exception(), QStringLiteral("초안을 만들지 못했어요."));
    } catch (...) {
        unhandled = std::current_exception();
    }
    // Success and failure both pass here after the flag was set. Without the reset the button
    // would stay disabled and keep saying that drafts are being made.
    if (self) {
        if (message)
            showErrorSnack(self, *message);
        self->_creating = false;
        self->_rebuild();
    }
    if (unhandled)
        std::rethrow_exception(unhandled);
}

QWidget *BehaviorMaterialsPanel::_progressRow(const BehaviorBatchProgress &progress, const QList<BehaviorStudent> &roster)
{
    // The ID is the fallback title for a student who is no longer in the roster.
    QString title = progress.studentId;
    for (const BehaviorStudent &student : roster)
        if (student.id == progress.studentId)
            title = behaviorStudentLabel(student);
    // Missing evidence is tested before the status. A job with status "failed" and this code is
    // thus shown as lacking reviewed evidence and offers the way to the pending records, not a
    // retry.
    const bool noEvidence = progress.errorCode == QStringLiteral("no_reviewed_evidence");
    const bool failed = progress.status == u"failed";
    // A status other than "failed" or "succeeded" reads as still being made, so an unfamiliar one
    // does not look finished.
    const QString subtitle = noEvidence ? QStringLiteral("검토된 근거가 없어요")
        : failed                        ? QStringLiteral("실패 · ") + jobFailureReason(progress.errorCode)
        : progress.status == u"succeeded" ? QStringLiteral("완료")
                                          : QStringLiteral("생성 중");
    // Stays null for a finished or running job, whose row has no button.
    QPushButton *trailing = nullptr;
    // progress refers to an entry of _batchProgress that a later update may overwrite, so the
    // handlers capture a copy of the ID.
    const QString studentId = progress.studentId;
    if (noEvidence) {
        trailing = draftViewButton(QStringLiteral("검토 대기로 이동"), QStringLiteral("behavior-progress-pending-") + studentId, "text");
        connect(trailing, &QPushButton::clicked, this, [this, studentId] { _openPendingReview(studentId); });
    } else if (failed) {
        trailing = draftViewButton(QStringLiteral("다시 시도"), QStringLiteral("behavior-progress-retry-") + studentId, "text");
        connect(trailing, &QPushButton::clicked, this, [this, studentId] {
            // A batch of one. Its progress carries the same student ID, so _storeProgress replaces
            // this row instead of adding a second.
            launchDetached(_createStudents(QStringList{studentId}), QStringLiteral("behaviour draft retry"));
        });
    }
    auto *row = new DesktopListCell(title, subtitle, trailing);
    row->setObjectName(QStringLiteral("behavior-progress-") + studentId);
    row->setAccessibleDescription(subtitle);
    return row;
}

// Picks spinner, error, empty message or list from the state of the current load. The last list
// that arrived is kept in _lastDrafts and stays on screen while a newer load runs, so a refresh
// does not flash a spinner.
QWidget *BehaviorMaterialsPanel::_draftList(const QList<BehaviorStudent> &roster)
{
    const auto load = _draftsFuture;
    if (load && load->done && load->value)
        _lastDrafts = *load->value;
    // While loading, the spinner shows only if no list was ever received. A finished load with an
    // error shows the message even when an older list is held.
    if (!load || !load->done) {
        if (!_lastDrafts)
            return draftViewSpinner(QStringLiteral("behavior-drafts-loading"));
    } else if (load->error) {
        return draftViewMessage(QStringLiteral("초안 목록을 불러오지 못했어요."), QStringLiteral("behavior-drafts-error"));
    }
    // Emptiness is judged on the result of behaviorListedDrafts, so drafts it leaves out do not
    // hold back the empty message.
    const QList<OutputSummaryDto> listed = behaviorListedDrafts(_lastDrafts.value_or(QList<OutputSummaryDto>()));
    if (listed.isEmpty())
        return draftViewMessage(QStringLiteral("아직 만든 행동특성 초안이 없어요."), QStringLiteral("behavior-drafts-empty"));
    QPointer<BehaviorMaterialsPanel> self(this);
    // The list's callbacks may run after the panel has gone, hence the guarded pointer in both.
    auto *list = new BehaviorDraftListView(
        listed, roster,
        [self](QString outputId) {
            if (self)
                launchDetached(self->_open(std::move(outputId)), QStringLiteral("behaviour draft"));
        },
        [self](QString studentId) {
            if (self)
                self->_openPendingReview(studentId);
        });
    auto *card = new desktop::DCard(list, QMargins(0, 0, 0, 0));
    card->setObjectName(QStringLiteral("behavior-drafts-card"));
    return card;
}

// --- NEIS view ---------------------------------------------------------------------------

QWidget *BehaviorMaterialsPanel::_neis()
{
    auto *view = new QWidget;
    view->setObjectName(QStringLiteral("behavior-neis-view"));
    auto *column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    // Follows the same pattern as _draftList: earlier rows stay up during a reload, the spinner
    // stands in when there are none, and a failed load shows its message in place of the table.
    const auto load = _neisFuture;
    if (load && load->done && load->value)
        _lastNeisRows = *load->value;
    if (!load || !load->done) {
        if (!_lastNeisRows) {
            column->addWidget(draftViewSpinner(QStringLiteral("behavior-neis-loading")), 0, Qt::AlignHCenter);
            column->addStretch(1);
            return _scrolling(view);
        }
    } else if (load->error) {
        column->addWidget(draftViewMessage(QStringLiteral("나이스 입력 자료를 불러오지 못했어요. 다시 시도해 주세요."),
                                           QStringLiteral("behavior-neis-error")));
        column->addStretch(1);
        return _scrolling(view);
    }
    const QList<NeisOutputRowDto> rows = _lastNeisRows.value_or(QList<NeisOutputRowDto>());
    // A row whose status is neither "confirmed" nor "draft" counts as missing, so the three counts
    // add up to the number of rows: ten rows with six confirmed and three drafts leave one
    // missing.
    int confirmed = 0;
    int drafts = 0;
    int missing = 0;
    for (const NeisOutputRowDto &row : rows) {
        if (row.status == u"confirmed")
            ++confirmed;
        else if (row.status == u"draft")
            ++drafts;
        else
            ++missing;
    }
    auto *line = new QHBoxLayout;
    line->setSpacing(8);
    auto *counts = new QLabel(QStringLiteral("확정 %1 / 초안 %2 / 없음 %3").arg(confirmed).arg(drafts).arg(missing));
    counts->setObjectName(QStringLiteral("behavior-neis-counts"));
    counts->setTextFormat(Qt::PlainText);
    counts->setFont(appText(this).body().withWeight(600).toFont());
    line->addWidget(counts);
    line->addStretch(1);
    QPushButton *toDraft = draftViewButton(QStringLiteral("초안 없는 학생 만들기"), QStringLiteral("behavior-neis-draft-missing"), "outlined");
    // The count behind this uses the same test as _noneStudentsToDraft. Change both together, or
    // the button could open an empty selection.
    toDraft->setEnabled(missing > 0);
    // The rows are captured by value, so the button acts on the rows on screen and not on those of
    // a later load. Copying a QList shares its data until one side changes.
    connect(toDraft, &QPushButton::clicked, this, [this, rows] { _noneStudentsToDraft(rows); });
    line->addWidget(toDraft);
    QPushButton *exporting = draftViewButton(QStringLiteral("엑셀로 받기"), QStringLiteral("export-neis-xlsx"), "outlined");
    exporting->setIcon(kitIcon(KitIcon::arrowDown, 16, tokens::color(tokens::strongSecondary)));
    exporting->setEnabled(!rows.isEmpty());
    connect(exporting, &QPushButton::clicked, this,
            [this, rows] { launchDetached(_export(rows), QStringLiteral("NEIS workbook")); });
    line->addWidget(exporting);
    column->addLayout(line);

    // The buttons are index widgets placed on cells of the model, so the table must already hold
    // its rows when _neisRow runs.
    auto *table = new BehaviorNeisTable(rows);
    for (qsizetype i = 0; i < rows.size(); ++i)
        _neisRow(table, int(i), rows[i]);
    auto *card = new desktop::DCard(table, QMargins(0, 0, 0, 0));
    card->setObjectName(QStringLiteral("behavior-neis-card"));
    column->addWidget(card);
    column->addStretch(1);
    return _scrolling(view);
}

void BehaviorMaterialsPanel::_neisRow(BehaviorNeisTable *table, int row, const NeisOutputRowDto &neisRow)
{
    // The holder centres the button, as an index widget is stretched over its whole cell.
    // setIndexWidget hands the holder to the table, which then owns it.
    const auto cellButton = [table, row](QPushButton *button, int column) {
        auto *holder = new QWidget;
        auto *line = new QHBoxLayout(holder);
        line->setContentsMargins(0, 0, 0, 0);
        line->addWidget(button, 0, Qt::AlignCenter);
        table->setIndexWidget(table->neisModel()->index(row, column), holder);
    };
    QPushButton *copy = draftViewButton(QStringLiteral("복사"), QStringLiteral("copy-") + neisRow.student.id, "text");
    // Copying is open for confirmed text only; a draft has to be confirmed before it can be taken
    // from here.
    copy->setEnabled(neisRow.status == u"confirmed");
    const QString text = neisRow.text.value_or(QString());
    QPointer<BehaviorMaterialsPanel> self(this);
    // Writing to the clipboard needs no panel; self is tested for the snack bar alone. The text
    // was copied when the row was built.
    connect(copy, &QPushButton::clicked, this, [self, text] {
        QGuiApplication::clipboard()->setText(text);
        if (self)
            showErrorSnack(self, QStringLiteral("복사됨"));
    });
    cellButton(copy, BehaviorNeisModel::copyColumn);
    QPushButton *open = draftViewButton(QStringLiteral("열기"), QStringLiteral("neis-open-") + neisRow.student.id, "text");
    open->setEnabled(neisRow.outputId.has_value());
    // Without an output the button is disabled and gets no handler, so the optional is not read
    // when empty.
    if (neisRow.outputId) {
        const QString outputId = *neisRow.outputId;
        connect(open, &QPushButton::clicked, this,
                [this, outputId] { launchDetached(_open(outputId), QStringLiteral("behaviour draft")); });
    }
    cellButton(open, BehaviorNeisModel::openColumn);
}

// Replaces the selection with the students counted as missing and switches to the draft view. It
// starts no batch: the teacher still presses the create button there.
void BehaviorMaterialsPanel::_noneStudentsToDraft(const QList<NeisOutputRowDto> &rows)
{
    _selectedStudentIds.clear();
    for (const NeisOutputRowDto &row : rows)
        if (row.status != u"confirmed" && row.status != u"draft")
            _selectedStudentIds.append(row.student.id);
    _selectView(kDraftsView);
}

QCoro::Task<> BehaviorMaterialsPanel::_export(QList<NeisOutputRowDto> rows)
{
    // The export rows and the file name are worked out in this call, before the first wait, while
    // the panel and its label are still there.
    auto saving = saveNeisWorkbook(this, behaviorNeisExportRows(rows), behaviorNeisFileName(label()));
    co_await std::move(saving);
}

} // namespace norvash
