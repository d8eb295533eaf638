/*
 * Shows one record in a modal and runs the actions on it, from linking students to deleting. The
 * constructor starts a load; each load that is still current sets the view state, rebuilds the
 * head, body and footer, and hands the record to section widgets that stay in place across
 * reloads. Student links and deletion run through `_runBusy`, which locks the controls and the
 * modal's dismissal while they write, and a successful change is then reported through `onChange`.
 * Coroutines here can resume after the dialog has gone, so they copy what they need first and
 * check a QPointer and `_isOpen` before they touch it again.
 */
#include "desktop/records/CoreRecordDetailDialog.h"

#include "account/repositories/ExportFiles.h"
#include "account/repositories/ObservationMemoService.h"
#include "account/repositories/RepositorySet.h"
#include "account/repositories/TypedRepositories.h"
#include "account/session/AccountScope.h"
#include "account/session/SessionCoordinator.h"
#include "account/store/DemoStore.h"
#include "account/sync/SyncEngine.h"
#include "api/MutationErrors.h"
#include "core/Async.h"
#include "core/Clock.h"
#include "core/Text.h"
#include "data/RecordQueries.h"
#include "desktop/records/CoreRecordDetailText.h"
#include "desktop/records/CounselEntryPdf.h"
#include "desktop/records/CounselPdfAccount.h"
#include "desktop/records/StudentPickerModal.h"
#include "desktop/shell/DesktopShell.h"
#include "services/DesktopPdfService.h"
#include "shared/records/M4RecordExtras.h"
#include "shared/session/SharedSession.h"
#include "shared/ai/EvidenceReview.h"
#include "shared/ai/M2RecordSections.h"
#include "shared/imports/M4PendingImportCard.h"
#include "shared/records/MemoChip.h"
#include "shared/records/ObservationMemoDialog.h"
#include "shared/recordslots/StudentWorkPicker.h"
#include "shared/speakers/SessionSpeakerPick.h"
#include "shared/speakers/SessionSpeakerPickerCard.h"
#include "shared/speakers/TranscriptText.h"
#include "ui/AppTheme.h"
#include "ui/CircularSpinner.h"
#include "ui/DConfirm.h"
#include "ui/DModal.h"
#include "ui/KitText.h"
#include "ui/KoreanWordText.h"
#include "ui/MutationController.h"
#include "ui/SnackBar.h"
#include "ui/Tokens.h"
#include "ui/Typography.h"
#include "ui/LayoutContent.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QUuid>
#include <QVBoxLayout>

namespace norvash {

namespace {

// The store's day and time as a clock; its timers are the system's.
class RecordDetailStoreClock final : public Clock {
public:
    explicit RecordDetailStoreClock(DemoStore *store)
        : m_store(store)
    {
    }
    // Falls back to the system time without a store, including one destroyed while this clock is
    // still held, since the QPointer then reads as null.
    QDateTime now() const override { return m_store ? m_store->now() : QDateTime::currentDateTime(); }
    std::unique_ptr<Timer> createTimer() override { return Clock::system().createTimer(); }

private:
    QPointer<DemoStore> m_store;
};

// The observation memo service of one action, with the clock it refers to.
struct RecordDetailMemoService {
    explicit RecordDetailMemoService(RepositorySet &repositories, DemoStore *store)
        : clock(store)
        , service(repositories, clock, [] { return QUuid::createUuid().toString(QUuid::WithoutBraces); })
    {
    }
    // Must stay declared before `service`: members are built in this order and destroyed in
    // reverse, and the service is handed this clock in its constructor. The object must also stay
    // where it was built, which is why its users hold it through a shared pointer.
    RecordDetailStoreClock clock;
    ObservationMemoService service;
};

// An empty holder with a fixed place in the column. Rebuilding swaps what is inside it through
// `replaceLayoutContent`, so the order of the parts around it never has to be worked out again.
QWidget *slotWidget(const QString &name)
{
    auto *slot = new QWidget;
    slot->setObjectName(name);
    auto *layout = new QVBoxLayout(slot);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return slot;
}

QPushButton *recordDetailButton(const QString &label, const QString &kind, const QString &name)
{
    auto *button = new QPushButton(label);
    button->setObjectName(name);
    button->setProperty("dKind", kind);
    button->setCursor(Qt::PointingHandCursor);
    // Keeps the button from becoming a dialog's default button, which Enter would press while the
    // focus is elsewhere.
    button->setAutoDefault(false);
    return button;
}

KoreanWordText *recordDetailHeading(const QString &text)
{
    auto *heading = new KoreanWordText(text, TextRole::itemTitle);
    heading->setWeightOverride(600);
    return heading;
}

// The body text size relative to step3, so step3 itself gives 1.0. If step3 were 16 pixels and the
// chosen size 20, the result would be 1.25; the modal's body height is computed from it.
double recordDetailTextScale()
{
    const AppFontSize size = AppFontSizeNotifier::instance().value();
    return AppSemanticTypography::forSize(size).body().pixelSize
           / AppSemanticTypography::forSize(AppFontSize::step3).body().pixelSize;
}

// A free function with its arguments by value, because the undo runs after the dialog is gone.
// `repositories` is a bare pointer, so the caller first checks that the account still owns it.
// When the restore throws, `onChange` is not called.
QCoro::Task<> restoreDeletedRecord(RepositorySet *repositories, QString recordId, std::function<void()> onChange)
{
    auto restore = repositories->records().restore(recordId);
    co_await std::move(restore);
    if (onChange)
        onChange();
}

} // namespace

// --- opening ----------------------------------------------------------------------

QCoro::Task<bool> showDesktopCoreRecordDetail(QWidget *context, RecordQueries &queries, RecordQueryItem record,
                                              RepositorySet &repositories, CoreRecordDetailOptions options)
{
    // Lives in this coroutine's frame until the modal has returned its result, so the bare
    // pointers given to the modal and the dialog stay good while it is shown.
    auto busy = std::make_unique<DismissalGuard>();
    // Shared: the undo of a deletion reports its change after the dialog is gone.
    auto changed = std::make_shared<bool>(false);

    _CoreRecordDetailDialog::Args args;
    args.recordId = record.id;
    args.queries = &queries;
    args.repositories = &repositories;
    args.store = options.store ? options.store : &DemoStore::instance();
    args.busyNotifier = busy.get();
    // Captures the shared flag and the caller's callback but nothing of the dialog, so actions can
    // copy it and still call it once the dialog has been destroyed.
    args.onChange = [changed, onChanged = options.onChanged] {
        *changed = true;
        if (onChanged)
            onChanged();
    };
    args.onEditCounsel = options.onEditCounsel;
    args.shell = DesktopShell::of(context);
    const QWidget *window = context ? context->window() : nullptr;
    // The height is settled once, when the modal opens. Without a context widget the window is
    // taken to be 800 high.
    args.bodyHeight = coreRecordDetailBodyHeight(window ? window->height() : 800, recordDetailTextScale());

    DModalOptions modal;
    modal.size = DModalSize::xlarge;
    modal.subtitle = coreRecordDetailSubtitle(record);
    modal.dismissalGuard = busy.get();
    auto shown = showDModal<bool>(
        context, coreRecordDetailTitle(record),
        [args](ModalOverlay &dialog) { return DModalParts{new _CoreRecordDetailDialog(args, dialog), {}, nullptr}; },
        std::move(modal));
    const std::optional<bool> result = co_await std::move(shown);
    // Closing the modal without a value leaves `result` empty, and then the flag decides. Adding a
    // student and closing the modal therefore returns true, while only looking returns false.
    co_return result.value_or(false) || *changed;
}

// --- state ------------------------------------------------------------------------

_CoreRecordDetailDialog::_CoreRecordDetailDialog(Args args, ModalOverlay &overlay, QWidget *parent)
    : QWidget(parent)
    , m_args(std::move(args))
    , m_overlay(&overlay)
{
    setObjectName(QStringLiteral("desktop-record-detail"));
    // One height for the spinner, the messages and the record, so the modal does not jump when the
    // load ends.
    setFixedHeight(m_args.bodyHeight);
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(12);

    // Shares the column with the scroll area. Both stretch, and `_rebuild` shows exactly one of
    // them at a time.
    m_stateSlot = slotWidget(QStringLiteral("desktop-record-detail-state"));
    m_column->addWidget(m_stateSlot, 1);

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("desktop-record-detail-scroll"));
    // The content follows the width of the viewport, so long text wraps and the horizontal bar can
    // stay off.
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("desktop-record-detail-content"));
    auto *contentColumn = new QVBoxLayout(content);
    contentColumn->setContentsMargins(0, 0, 8, 0);
    contentColumn->setSpacing(16);
    m_headSlot = slotWidget(QStringLiteral("desktop-record-detail-head"));
    m_speakerSlot = slotWidget(QStringLiteral("desktop-record-detail-speakers"));
    m_bodySlot = slotWidget(QStringLiteral("desktop-record-detail-body-slot"));
    // Takes no room (and no gap) without a speaker card.
    m_speakerSlot->hide();
    // The sections get a column of their own because reloads update them in place, while the head
    // and the body are thrown away and built anew.
    auto *sections = new QWidget;
    m_sectionsColumn = new QVBoxLayout(sections);
    m_sectionsColumn->setContentsMargins(0, 0, 0, 0);
    m_sectionsColumn->setSpacing(16);
    contentColumn->addWidget(m_headSlot);
    contentColumn->addWidget(m_speakerSlot);
    contentColumn->addWidget(m_bodySlot);
    contentColumn->addWidget(sections);
    contentColumn->addStretch(1);
    m_scroll->setWidget(content);
    m_column->addWidget(m_scroll, 1);

    // Sits outside the scroll area, so the buttons stay in view however long the record is.
    m_footerSlot = slotWidget(QStringLiteral("desktop-record-detail-footer"));
    m_column->addWidget(m_footerSlot);

    // Has to come last: it draws the first state at once, which needs all the slots made above.
    _reloadRecord();
}

_CoreRecordDetailDialog::~_CoreRecordDetailDialog() = default;

// A closing modal counts as not open even though this widget still exists, so late results do not
// rebuild it or start new loads.
bool _CoreRecordDetailDialog::_isOpen() const
{
    return m_overlay && !m_overlay->isClosing();
}

// Looked up on each call instead of being stored, so a result kept across an await may be out of
// date. It can be null.
SessionCoordinator *_CoreRecordDetailDialog::_coordinator() const
{
    return SharedSession::of(this);
}

// Any missing link, whether the coordinator, the scope or its catalog settings, reads as the
// feature being off, so the parts that depend on it are left out of the dialog.
bool _CoreRecordDetailDialog::_feature(const QString &key) const
{
    const SessionCoordinator *coordinator = _coordinator();
    if (!coordinator || !coordinator->scope() || !coordinator->scope()->catalogConfig())
        return false;
    return coordinator->scope()->catalogConfig()->features.isOn(key);
}

// Built afresh for each use from the current account. Without a scope, its shared database or the
// repositories there is none, and then the AI sections and the work picker are not created and the
// history does not open. The sync engine is passed as a bare pointer and may be null.
std::optional<M2Repository> _CoreRecordDetailDialog::_m2Repository() const
{
    SessionCoordinator *coordinator = _coordinator();
    if (!coordinator || !coordinator->scope() || !coordinator->scope()->sharedDatabase() || !m_args.repositories)
        return std::nullopt;
    const AccountScope &scope = *coordinator->scope();
    return M2Repository(coordinator->client(), scope.sharedDatabase(), *m_args.repositories,
                        scope.resources()->syncEngine.get());
}

// Matches on the record's session id, not on its own id, by walking the store's visible records.
// The result is a copy, so a button's handler can hold it while the store changes. No match means
// the footer offers no print, PDF or counsel edit button.
std::optional<CounselRecord> _CoreRecordDetailDialog::_counselFor(const RecordQueryItem &record) const
{
    if (!record.sessionId || !m_args.store)
        return std::nullopt;
    for (const CounselRecordPtr &entry : m_args.store->visibleRecords())
        if (entry && entry->id == record.sessionId)
            return *entry;
    return std::nullopt;
}

// Sets the flag that `showDesktopCoreRecordDetail` returns and tells the opener in the same step,
// so its list can refresh while the dialog is still up.
void _CoreRecordDetailDialog::_markChanged()
{
    if (m_args.onChange)
        m_args.onChange();
}

void _CoreRecordDetailDialog::_reloadRecord()
{
    // Makes any load still under way outdated. If load 3 is waiting when load 4 starts, the result
    // of 3 is dropped even when it arrives last.
    const quint64 generation = ++m_generation;
    m_loading = true;
    // Earlier content stays on screen until the new result arrives.
    if (m_view != View::shown && m_view != View::loading) {
        // A retry after a failure, or after the record was not found, goes back to the spinner.
        m_view = View::loading;
        _rebuild();
    } else if (m_loadCount == 0) {
        // No load has finished yet, so nothing may have been drawn so far. Later reloads of a
        // shown record skip this and do not flicker.
        _rebuild();
    }
    launchDetached(_load(this, generation, m_args.queries, m_args.recordId), QStringLiteral("record detail load"));
}

// Works through `self` and not `this`, because the widget can be destroyed while the read is
// suspended. The id comes by value for the same reason: it then lives in the coroutine's frame.
QCoro::Task<> _CoreRecordDetailDialog::_load(QPointer<_CoreRecordDetailDialog> self, quint64 generation,
                                             RecordQueries *queries, QString recordId)
{
    std::optional<RecordQueryItem> record;
    bool failed = false;
    try {
        auto read = queries->recordById(recordId);
        record = co_await std::move(read);
    } catch (...) {
        logHandledError(QStringLiteral("Load record detail"), std::current_exception(), QString());
        // Only noted here, since the dialog may not be touched before the check below has passed.
        failed = true;
    }
    // Only the newest load of a dialog still open shows.
    if (!self || generation != self->m_generation || !self->_isOpen())
        co_return;
    self->m_loading = false;
    ++self->m_loadCount;
    if (failed) {
        // The earlier record stays in `m_record`, but the content and the footer's actions need
        // `View::shown` as well, so it is not offered while the error is on screen.
        self->m_view = View::failed;
    } else if (!record) {
        self->m_view = View::missing;
        // Nothing may act on a record that is no longer found; the actions return early without
        // one.
        self->m_record.reset();
    } else {
        self->m_view = View::shown;
        self->m_record = std::move(record);
    }
    self->_rebuild();
    // The sections load on their own: only new record data reaches them.
    if (self->m_view == View::shown)
        self->_syncSections(*self->m_record);
}

// --- building ---------------------------------------------------------------------

void _CoreRecordDetailDialog::_rebuild()
{
    // Asks for both the state and a record, as the content is built by dereferencing `m_record`.
    const bool shown = m_view == View::shown && m_record;
    m_scroll->setVisible(shown);
    m_stateSlot->setVisible(!shown);
    if (shown)
        _rebuildContent(*m_record);
    else
        replaceLayoutContent(m_stateSlot, _stateMessage());
    _rebuildFooter();
}

// Builds what stands in place of the content, centred between two stretches. Only the failure
// offers a retry, as a finished search that found nothing is a result and not an error.
QWidget *_CoreRecordDetailDialog::_stateMessage()
{
    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 24, 0, 24);
    column->setSpacing(12);
    column->addStretch(1);
    switch (m_view) {
    case View::loading: {
        auto *spinner = new CircularSpinner(28, 3, tokens::color(tokens::primary));
        spinner->setObjectName(QStringLiteral("desktop-record-detail-loading"));
        column->addWidget(spinner, 0, Qt::AlignCenter);
        break;
    }
    case View::failed: {
        auto *text = new KoreanWordText(QStringLiteral("기록을 불러오지 못했어요."), TextRole::body);
        text->setObjectName(QStringLiteral("desktop-record-detail-error"));
        text->setAlignment(Qt::AlignCenter);
        column->addWidget(text);
        QPushButton *retry = recordDetailButton(QStringLiteral("다시 시도"), QStringLiteral("outlined"),
                                                QStringLiteral("desktop-record-detail-retry"));
        QPointer<_CoreRecordDetailDialog> self(this);
        connect(retry, &QPushButton::clicked, this, [self] {
            if (self)
                self->_reloadRecord();
        });
        column->addWidget(retry, 0, Qt::AlignCenter);
        break;
    }
    // `shown` lands here only when no record is held, because `_rebuild` calls this just when
    // there is no content to show.
    case View::missing:
    case View::shown: {
        auto *text = new KoreanWordText(QStringLiteral("기록을 찾지 못했어요."), TextRole::body);
        text->setObjectName(QStringLiteral("desktop-record-detail-missing"));
        text->setAlignment(Qt::AlignCenter);
        column->addWidget(text);
        break;
    }
    }
    column->addStretch(1);
    return box;
}

// The head and body are replaced, so their buttons pick up `m_busy` while they are built. The
// speaker card and the sections are kept and have to be switched as a whole.
void _CoreRecordDetailDialog::_rebuildContent(const RecordQueryItem &record)
{
    replaceLayoutContent(m_headSlot, _head(record));
    replaceLayoutContent(m_bodySlot, _bodyBox(record));
    m_speakerSlot->setEnabled(!m_busy);
    m_sectionsColumn->parentWidget()->setEnabled(!m_busy);
}

// Builds the part above the text from the record alone and reads `m_busy` for its buttons, so
// `_runBusy` can replace it to lock and unlock them without a new load.
QWidget *_CoreRecordDetailDialog::_head(const RecordQueryItem &record)
{
    auto *head = new QWidget;
    auto *column = new QVBoxLayout(head);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    auto *dateRow = new QHBoxLayout;
    dateRow->setSpacing(12);
    auto *dateLabel = new KoreanWordText(QStringLiteral("날짜"), TextRole::bodyMuted);
    // Holds the label at its own width, so the date gets the rest of the row and is the part that
    // is shortened.
    dateLabel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    auto *date = new ElidedText(coreRecordDetailDate(record), TextRole::body);
    date->setObjectName(QStringLiteral("desktop-record-detail-date"));
    dateRow->addWidget(dateLabel, 0, Qt::AlignVCenter);
    dateRow->addWidget(date, 1, Qt::AlignVCenter);
    column->addLayout(dateRow);

    if (_feature(QStringLiteral("record_no"))) {
        auto *number = new KoreanWordText(record.recordNo.value_or(QStringLiteral("번호 발급 전")), TextRole::body);
        number->setObjectName(QStringLiteral("desktop-record-detail-number"));
        column->addWidget(number);
    }
    if (_feature(QStringLiteral("seal")))
        if (QWidget *seal = _sealDetails(record))
            column->addWidget(seal);

    column->addSpacing(4);
    column->addWidget(recordDetailHeading(QStringLiteral("학생")));
    column->addWidget(_students(record));

    column->addSpacing(4);
    auto *bodyHeading = new QHBoxLayout;
    bodyHeading->setSpacing(12);
    bodyHeading->addWidget(recordDetailHeading(QStringLiteral("기록 내용")));
    QPointer<_CoreRecordDetailDialog> self(this);
    // Only an observation is edited from here, through the memo dialog. A counsel record gets its
    // edit button in the footer, and a counsel record with a transcript gets the note below
    // instead.
    if (record.kind == RecordKind::observation) {
        QPushButton *edit = recordDetailButton(QStringLiteral("고치기"), QStringLiteral("text"),
                                               QStringLiteral("desktop-record-detail-edit"));
        edit->setEnabled(!m_busy);
        connect(edit, &QPushButton::clicked, this, [self] {
            if (self)
                launchDetached(self->_edit(), QStringLiteral("record detail edit"));
        });
        bodyHeading->addWidget(edit);
    } else if (isCounselRecordKind(record.kind) && record.asrText) {
        auto *note = new KoreanWordText(QStringLiteral("녹음 원문은 이 화면에서 확인해요."), TextRole::caption);
        note->setObjectName(QStringLiteral("desktop-record-detail-transcript-note"));
        note->setColorOverride(tokens::muted);
        bodyHeading->addWidget(note, 0, Qt::AlignVCenter);
    }
    bodyHeading->addStretch(1);
    column->addLayout(bodyHeading);
    return head;
}

// Null when the record has no seal lines, which is why the caller tests the result before adding
// it.
QWidget *_CoreRecordDetailDialog::_sealDetails(const RecordQueryItem &record)
{
    const std::optional<QStringList> lines = coreRecordDetailSealLines(record);
    if (!lines)
        return nullptr;
    auto *box = new QWidget;
    box->setObjectName(QStringLiteral("desktop-record-detail-seal"));
    box->setProperty("plainText", lines->join(u'\n'));
    // Asks Qt to paint the style sheet's background and border on a plain container. The selector
    // names this one object, so the text inside does not take on the border too.
    box->setAttribute(Qt::WA_StyledBackground, true);
    box->setStyleSheet(QStringLiteral("#desktop-record-detail-seal { background: %1; border: 1px solid %2; "
                                      "border-radius: 10px; }")
                           .arg(tokens::color(tokens::faintFill).name(QColor::HexArgb),
                                tokens::color(tokens::border).name(QColor::HexArgb)));
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(14, 10, 14, 10);
    column->setSpacing(4);
    for (const QString &line : *lines) {
        auto *text = new KoreanWordText(line, TextRole::caption);
        text->setColorOverride(tokens::strongSecondary);
        column->addWidget(text);
    }
    return box;
}

// One chip for each linked student, then the chip that adds one, which is there even when nobody
// is linked. Ids and names are paired by position, and a name missing at the end of its list gives
// an empty label.
QWidget *_CoreRecordDetailDialog::_students(const RecordQueryItem &record)
{
    QList<QWidget *> chips;
    QPointer<_CoreRecordDetailDialog> self(this);
    for (qsizetype i = 0; i < record.studentIds.size(); ++i) {
        // A copy for the handler, which may run after the record it came from has been replaced by
        // a reload.
        const QString id = record.studentIds.at(i);
        auto *chip = new MemoChip(record.studentNames.value(i), MemoChip::Icon::none, tokens::ink);
        chip->setObjectName(u"desktop-record-detail-student-" + id);
        chip->setStatic(true);
        chip->setFocusPolicy(Qt::NoFocus);
        chip->setRemovable(QStringLiteral("빼기"), [self, id] {
            if (self)
                launchDetached(self->_removeStudent(id), QStringLiteral("record detail remove student"));
        });
        chip->removeButton()->setObjectName(u"desktop-record-detail-remove-" + id);
        chip->removeButton()->setEnabled(!m_busy);
        chips.append(chip);
    }
    auto *add = new MemoChip(QStringLiteral("학생 추가"), MemoChip::Icon::plus, tokens::strongSecondary);
    add->setObjectName(QStringLiteral("desktop-record-detail-add-student"));
    add->setEnabled(!m_busy);
    connect(add, &MemoChip::clicked, this, [self] {
        if (self)
            launchDetached(self->_addStudent(), QStringLiteral("record detail add student"));
    });
    chips.append(add);
    return new ActionWrap(chips, 8, Qt::AlignLeft);
}

// Kept apart from the head so that switching between the two versions of the text replaces only
// this box, with no load and no loss of the sections' state.
QWidget *_CoreRecordDetailDialog::_bodyBox(const RecordQueryItem &record)
{
    auto *box = new QWidget;
    box->setObjectName(QStringLiteral("desktop-record-detail-body-box"));
    box->setAttribute(Qt::WA_StyledBackground, true);
    box->setStyleSheet(QStringLiteral("#desktop-record-detail-body-box { background: %1; border-radius: 12px; }")
                           .arg(tokens::color(tokens::cream).name()));
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(16, 14, 16, 14);
    column->setSpacing(8);

    // A body of nothing but white space counts as empty and gets the explanation in the last
    // branch, not a blank box.
    const bool hasBody = record.body && !text::trim(*record.body).isEmpty();
    if (hasBody) {
        // The choice outlives a reload, and the record may come back without a transcript, so both
        // are tested before the transcript is read.
        const bool original = m_showOriginal && record.asrText;
        auto *text = new TranscriptText(original ? *record.asrText : *record.body, TextRole::reading);
        text->setObjectName(QStringLiteral("desktop-record-detail-body"));
        column->addWidget(text);
        if (record.asrText) {
            // The label names the version the button leads to, not the one on screen.
            QPushButton *toggle = recordDetailButton(
                m_showOriginal ? QStringLiteral("AI가 고친 글 보기") : QStringLiteral("AI가 고치기 전 보기"),
                QStringLiteral("text"), QStringLiteral("desktop-record-detail-original-toggle"));
            toggle->setEnabled(!m_busy);
            QPointer<_CoreRecordDetailDialog> self(this);
            connect(toggle, &QPushButton::clicked, this, [self] {
                if (!self || !self->m_record)
                    return;
                self->m_showOriginal = !self->m_showOriginal;
                replaceLayoutContent(self->m_bodySlot, self->_bodyBox(*self->m_record));
            });
            column->addWidget(toggle, 0, Qt::AlignLeft);
        }
    } else {
        // The explanation takes its time from the store's clock, so it agrees with the store's day
        // rather than the system's.
        RecordDetailStoreClock clock(m_args.store);
        auto *empty = new KoreanWordText(coreRecordDetailEmptyBody(record, _counselFor(record), clock),
                                         TextRole::reading);
        empty->setObjectName(QStringLiteral("desktop-record-detail-empty"));
        column->addWidget(empty);
    }
    return box;
}

// Brings the long-lived parts in line with a newly loaded record. A part is created when it first
// applies and handed the new record if it already exists, so what it has loaded is not thrown
// away. The speaker card, the pending card and the AI sections are removed once they no longer
// apply.
void _CoreRecordDetailDialog::_syncSections(const RecordQueryItem &record)
{
    QPointer<_CoreRecordDetailDialog> self(this);
    // Given to the sections for their own writes. The change is reported even while the modal is
    // closing, since it has already been made; only the reload needs an open dialog.
    auto changedAndReload = [self] {
        if (!self)
            return;
        self->_markChanged();
        if (self->_isOpen())
            self->_reloadRecord();
    };
    SessionCoordinator *coordinator = _coordinator();

    // The speaker choice of an imported recording.
    const bool speakers = coordinator && coordinator->scope()
                          && canLoadSessionSpeakers(record.captureSource, record.kind, record.sessionId,
                                                    record.sessionPipeline);
    if (!speakers) {
        if (m_speaker) {
            replaceLayoutContent(m_speakerSlot, nullptr);
            // Cleared by hand because the visibility test further down reads it to decide whether
            // the slot is shown.
            m_speaker = nullptr;
        }
    } else if (m_speaker) {
        // The dereference here and in the branch below relies on `canLoadSessionSpeakers` refusing
        // a record without a session id.
        m_speaker->setSessionId(*record.sessionId);
    } else {
        std::shared_ptr<AccountScopeResources> resources = coordinator->scope()->resources();
        // The card keeps this callback for as long as it lives. A weak pointer stops it from
        // holding the account's resources after the account has let them go.
        std::weak_ptr<AccountScopeResources> weakResources = resources;
        auto onConfirmed = [self, weakResources]() -> QCoro::Task<> {
            if (std::shared_ptr<AccountScopeResources> held = weakResources.lock(); held && held->syncEngine) {
                std::shared_ptr<SyncEngine> engine = held->syncEngine;
                // Only the engine is held across the await. Keeping `held` would keep all of the
                // account's resources alive until the sync ends.
                held.reset();
                auto sync = engine->syncForRemoteSignal();
                co_await std::move(sync);
            }
            // The speaker choice was made on the server side of the sync, so the record is read
            // again only after it; by then the dialog may have closed.
            if (self && self->_isOpen()) {
                self->_markChanged();
                self->_reloadRecord();
            }
        };
        // The label names the person the counsel was held with: the student for `counselStudent`,
        // the parent for the other kinds that reach this card.
        m_speaker = new SessionSpeakerPickerCard(&coordinator->client(), *record.sessionId,
                                                 record.kind == RecordKind::counselStudent ? QStringLiteral("학생")
                                                                                           : QStringLiteral("학부모"),
                                                 std::move(onConfirmed));
        m_speaker->setObjectName(QStringLiteral("desktop-record-detail-speaker-picker"));
        replaceLayoutContent(m_speakerSlot, m_speaker);
    }
    m_speakerSlot->setVisible(m_speaker != nullptr);

    // The import still waiting for review.
    const bool pending = record.reviewState == u"draft" && !record.sessionId;
    if (!pending && m_pending) {
        // Deleted at once and not later, so that `m_pending` reads as null when the position of
        // the extras is worked out below.
        delete m_pending.data();
    } else if (pending && !m_pending) {
        m_pending = new M4PendingImportCard(record.id, changedAndReload);
        m_pending->setObjectName(QStringLiteral("desktop-record-detail-pending-import"));
        m_sectionsColumn->insertWidget(0, m_pending);
    }

    if (m_extras) {
        m_extras->setItem(record);
    } else {
        m_extras = new M4RecordExtras(record, changedAndReload);
        m_extras->setObjectName(QStringLiteral("desktop-record-detail-extras"));
        // The pending card, when there is one, holds position 0, so the extras go to 1; otherwise
        // they come first.
        m_sectionsColumn->insertWidget(m_pending ? 1 : 0, m_extras);
    }

    // Having a repository proves that the coordinator and its scope exist, so the condition below
    // may dereference them once `repository` has been tested.
    std::optional<M2Repository> repository = _m2Repository();
    if (record.kind == RecordKind::document && !m_workPicker && repository && coordinator->scope()->appConfig()
        && coordinator->scope()->appConfig()->recordSlotsEnabled()) {
        m_workPicker = new StudentWorkPicker(coordinator->client(), record.id);
        m_workPicker->setObjectName(QStringLiteral("desktop-record-detail-work-picker"));
        // Placed by the position of the extras, since the pending card above them comes and goes.
        // It is created once and needs no update, because the dialog keeps to one record id.
        m_sectionsColumn->insertWidget(m_sectionsColumn->indexOf(m_extras) + 1, m_workPicker);
    }

    if (!repository) {
        // The account can lose its shared database between two loads, and sections built on it
        // must not stay on screen then.
        if (m_sections)
            delete m_sections.data();
    } else if (m_sections) {
        m_sections->setRecord(record);
    } else {
        m_sections = new M2RecordSections(record, *repository, *m_args.queries, *m_args.repositories,
                                          changedAndReload, true, Clock::system());
        m_sections->setObjectName(QStringLiteral("desktop-record-detail-sections"));
        m_sectionsColumn->addWidget(m_sections);
    }
}

// Built anew whenever the view or `m_busy` changes. History and delete stand on the left for each
// shown record; the counsel buttons on the right need a matching entry in the store. In the other
// states the footer is empty.
void _CoreRecordDetailDialog::_rebuildFooter()
{
    auto *footer = new QWidget;
    auto *row = new QHBoxLayout(footer);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    QPointer<_CoreRecordDetailDialog> self(this);
    const bool shown = m_view == View::shown && m_record;
    if (shown) {
        QPushButton *history = recordDetailButton(QStringLiteral("수정 이력"), QStringLiteral("text"),
                                                  QStringLiteral("desktop-record-detail-history"));
        connect(history, &QPushButton::clicked, this, [self] {
            if (self)
                launchDetached(self->_showHistory(), QStringLiteral("record detail history"));
        });
        QPushButton *remove = recordDetailButton(QStringLiteral("삭제"), QStringLiteral("text"),
                                                 QStringLiteral("desktop-record-detail-delete"));
        remove->setStyleSheet(QStringLiteral("QPushButton { color: %1; }").arg(tokens::color(tokens::destructiveText).name()));
        connect(remove, &QPushButton::clicked, this, [self] {
            if (self)
                launchDetached(self->_delete(), QStringLiteral("record detail delete"));
        });
        for (QPushButton *button : {history, remove}) {
            button->setEnabled(!m_busy);
            row->addWidget(button);
        }
    }
    row->addStretch(1);
    if (shown) {
        if (const std::optional<CounselRecord> entry = _counselFor(*m_record)) {
            QPushButton *print = recordDetailButton(QStringLiteral("인쇄"), QStringLiteral("outlined"),
                                                    QStringLiteral("desktop-record-detail-print"));
            // The handler keeps its own copy of the entry, so it prints what the store held when
            // the footer was built.
            connect(print, &QPushButton::clicked, this, [self, entry = *entry] {
                if (self)
                    launchDetached(self->_printCounsel(entry), QStringLiteral("record detail print"));
            });
            QPushButton *pdf = recordDetailButton(QStringLiteral("PDF로 저장"), QStringLiteral("outlined"),
                                                  QStringLiteral("desktop-record-detail-pdf"));
            connect(pdf, &QPushButton::clicked, this, [self, entry = *entry] {
                if (self)
                    launchDetached(self->_saveCounselPdf(entry), QStringLiteral("record detail PDF"));
            });
            QList<QPushButton *> buttons{print, pdf};
            // A counsel record that came from a recording cannot be rewritten as text here;
            // `_editCounsel` makes the same test.
            if (!m_record->asrText) {
                QPushButton *edit = recordDetailButton(QStringLiteral("고치기"), QStringLiteral("filled"),
                                                       QStringLiteral("desktop-record-detail-edit-counsel"));
                connect(edit, &QPushButton::clicked, this, [self] {
                    if (self)
                        self->_editCounsel();
                });
                buttons.append(edit);
            }
            for (QPushButton *button : buttons) {
                button->setEnabled(!m_busy);
                row->addWidget(button);
            }
        }
    }
    replaceLayoutContent(m_footerSlot, footer);
}

// --- actions ----------------------------------------------------------------------

QCoro::Task<bool> _CoreRecordDetailDialog::_runBusy(QString label, std::function<QCoro::Task<>()> action)
{
    // Runs one write with the controls locked and returns true when it did not throw. Failures are
    // logged and shown here, so callers only have to stop on false. The pointers are taken before
    // the await because members cannot be reached once the dialog is gone.
    QPointer<_CoreRecordDetailDialog> self(this);
    QPointer<DismissalGuard> notifier = m_args.busyNotifier;
    const auto showBusy = [](_CoreRecordDetailDialog *dialog) {
        // The body (perhaps a very long one) stays; only what can be pressed follows.
        if (dialog->m_view == View::shown && dialog->m_record) {
            replaceLayoutContent(dialog->m_headSlot, dialog->_head(*dialog->m_record));
            // The toggle is looked up by name since the body is not rebuilt, and it is absent when
            // the record has no transcript.
            if (auto *toggle = dialog->m_bodySlot->findChild<QPushButton *>(QStringLiteral("desktop-record-detail-original-toggle")))
                toggle->setEnabled(!dialog->m_busy);
            dialog->m_speakerSlot->setEnabled(!dialog->m_busy);
            dialog->m_sectionsColumn->parentWidget()->setEnabled(!dialog->m_busy);
        }
        dialog->_rebuildFooter();
    };
    // Set before the controls are redrawn, since the head and the footer read it while they are
    // built. It also turns away a second action, as the actions test it before they write.
    m_busy = true;
    showBusy(this);
    if (notifier)
        notifier->setValue(true);
    std::exception_ptr failure;
    try {
        // `action` is a parameter by value and so lives in this frame. A coroutine made from a
        // lambda reads its captures out of the lambda object, which therefore has to exist until
        // the await ends.
        auto run = action();
        co_await std::move(run);
    } catch (...) {
        failure = std::current_exception();
    }
    // The exception is carried out of the handler so that success and failure share the unlocking
    // below. It is logged in either case, but a message needs an open dialog.
    if (failure) {
        logHandledError(label, failure, QString());
        if (self && self->_isOpen())
            showMutationError(self, failure);
    }
    // Released whether or not the dialog survived; otherwise a modal that is still up could no
    // longer be closed.
    if (notifier)
        notifier->setValue(false);
    if (self && self->_isOpen()) {
        self->m_busy = false;
        showBusy(self);
    }
    co_return !failure;
}

// Reads the students, lets the user pick one, and links the choice under `_runBusy`. There are
// three awaits, and the dialog may close or another action may begin during each, so the
// conditions are tested again after the picker.
QCoro::Task<> _CoreRecordDetailDialog::_addStudent()
{
    if (m_busy || !m_record || !m_args.repositories)
        co_return;
    QPointer<_CoreRecordDetailDialog> self(this);
    RepositorySet *repositories = m_args.repositories;
    // A copy, because a reload finishing while the picker is open replaces `m_record`.
    const RecordQueryItem record = *m_record;
    auto read = repositories->students().all();
    const QList<LocalMirrorRow> rows = co_await std::move(read);
    if (!self || !self->_isOpen())
        co_return;
    auto choose = StudentPickerModal::choose(self, QStringLiteral("학생 추가"), StudentPickerModal::entriesOf(rows),
                                             &StudentPickerModal::numberAndNameContain, 340);
    const std::optional<QString> chosen = co_await std::move(choose);
    // Cancelling and picking a student who is already linked both end here without a write.
    if (!chosen || record.studentIds.contains(*chosen) || !self || !self->_isOpen() || self->m_busy)
        co_return;
    // Taken out of the dialog before the write, since both are needed even if it is destroyed in
    // the meantime.
    DemoStore *store = self->m_args.store;
    std::function<void()> onChange = self->m_args.onChange;
    // The first student linked to a record becomes its primary one; later ones leave the primary
    // as it is.
    const bool makePrimary = record.studentIds.isEmpty();
    auto run = self->_runBusy(QStringLiteral("Add record student"),
                              [repositories, store, recordId = record.id, studentId = *chosen,
                               makePrimary]() -> QCoro::Task<> {
                                  // Held by this coroutine's frame until the link is written,
                                  // because the service and the clock it refers to must both
                                  // outlive the await.
                                  auto memo = std::make_shared<RecordDetailMemoService>(*repositories, store);
                                  auto link = memo->service.addStudentLink(recordId, studentId, makePrimary);
                                  co_await std::move(link);
                              });
    const bool linked = co_await std::move(run);
    if (!linked)
        co_return;
    // The link is there even when the dialog closed meanwhile.
    if (onChange)
        onChange();
    if (self && self->_isOpen())
        self->_reloadRecord();
}

// Unlinks one student. Most removals need a plain confirmation, but taking the primary student off
// a counsel record first asks who takes the place, and the new primary goes to the service
// together with the removal.
QCoro::Task<> _CoreRecordDetailDialog::_removeStudent(QString studentId)
{
    if (m_busy || !m_record || !m_args.repositories)
        co_return;
    QPointer<_CoreRecordDetailDialog> self(this);
    const RecordQueryItem record = *m_record;
    const qsizetype index = record.studentIds.indexOf(studentId);
    // Without a stored primary, the first student counts as one. For a counsel record with
    // students A and B and no primary, removing A asks for a successor, while removing B only asks
    // for confirmation.
    const bool needsReplacement = isCounselRecordKind(record.kind)
                                  && (record.primaryStudentId == studentId
                                      || (!record.primaryStudentId && index == 0));
    std::optional<QString> replacement;
    if (!needsReplacement) {
        // A student no longer in the list has no name to show, and "이" makes the question read "이
        // 학생을", this student.
        const QString name = index >= 0 ? record.studentNames.value(index) : QStringLiteral("이");
        auto confirm = showDConfirm(self, QStringLiteral("빼기"), QStringLiteral("기록은 남고, 이 학생의 타임라인에서만 빠져요."),
                                    name + QStringLiteral(" 학생을 이 기록에서 뺄까요?"));
        const bool confirmed = co_await std::move(confirm);
        if (!confirmed)
            co_return;
    } else {
        QList<std::pair<QString, QString>> candidates;
        for (qsizetype i = 0; i < record.studentIds.size(); ++i)
            if (record.studentIds.at(i) != studentId)
                candidates.append({record.studentIds.at(i), record.studentNames.value(i)});
        // The only student of a counsel record cannot be taken off, as nobody would be left to be
        // the primary one.
        if (candidates.isEmpty()) {
            showErrorSnack(self, QStringLiteral("상담 기록에는 대표 학생이 필요해요. 다른 학생을 먼저 추가해 주세요."));
            co_return;
        }
        DModalOptions options;
        options.size = DModalSize::medium;
        options.showClose = false;
        auto ask = showDModal<QString>(self, QStringLiteral("새 대표 학생 선택"), [candidates](ModalOverlay &dialog) {
            QPointer<ModalOverlay> overlay(&dialog);
            auto *body = new QWidget;
            auto *column = new QVBoxLayout(body);
            column->setContentsMargins(0, 0, 0, 0);
            column->setSpacing(4);
            for (const auto &[id, name] : candidates) {
                QPushButton *choice = recordDetailButton(name, QStringLiteral("text"),
                                                         u"desktop-record-detail-primary-" + id);
                // The overlay is watched and tested for closing, so a second press while it fades
                // does not pop it twice.
                QObject::connect(choice, &QPushButton::clicked, choice, [overlay, id] {
                    if (overlay && !overlay->isClosing())
                        overlay->pop(std::any(id));
                });
                column->addWidget(choice, 0, Qt::AlignLeft);
            }
            return DModalParts{body, {dAssistiveButton(&dialog, QStringLiteral("취소"))}, nullptr};
        }, options);
        replacement = co_await std::move(ask);
        if (!replacement)
            co_return;
    }
    // The question may have stood open for long, so the dialog and the lock are tested again
    // before anything is written.
    if (!self || !self->_isOpen() || self->m_busy)
        co_return;
    RepositorySet *repositories = self->m_args.repositories;
    DemoStore *store = self->m_args.store;
    std::function<void()> onChange = self->m_args.onChange;
    auto run = self->_runBusy(QStringLiteral("Remove record student"),
                              [repositories, store, recordId = record.id, studentId, replacement]() -> QCoro::Task<> {
                                  auto memo = std::make_shared<RecordDetailMemoService>(*repositories, store);
                                  // `replacement` is empty after a plain confirmation and holds
                                  // the chosen student's id otherwise.
                                  auto unlink = memo->service.removeStudentLink(recordId, studentId, replacement);
                                  co_await std::move(unlink);
                              });
    const bool removed = co_await std::move(run);
    if (!removed)
        co_return;
    if (onChange)
        onChange();
    if (self && self->_isOpen())
        self->_reloadRecord();
}

// Opens the memo dialog for an observation. The service stays in this frame while that dialog is
// shown, since the dialog gets only a bare pointer to it.
QCoro::Task<> _CoreRecordDetailDialog::_edit()
{
    if (m_busy || !m_record || !m_args.repositories)
        co_return;
    QPointer<_CoreRecordDetailDialog> self(this);
    auto memo = std::make_shared<RecordDetailMemoService>(*m_args.repositories, m_args.store);
    ObservationMemoDialogArgs args;
    args.record = *m_record;
    args.service = &memo->service;
    args.store = m_args.store;
    auto shown = showDesktopObservationMemoDialog(this, std::move(args));
    const bool saved = co_await std::move(shown);
    if (!saved || !self || !self->_isOpen())
        co_return;
    self->_markChanged();
    // Shows the saved text from the local data at once; the second reload, after the sync, picks
    // up what the server added or changed.
    self->_reloadRecord();
    auto sync = self->_reloadAfterSync();
    co_await std::move(sync);
}

// Syncs and then loads the record again. Without a sync engine it only reloads, and a failed sync
// ends it quietly, as the user's edit has already been saved and shown.
QCoro::Task<> _CoreRecordDetailDialog::_reloadAfterSync()
{
    QPointer<_CoreRecordDetailDialog> self(this);
    SessionCoordinator *coordinator = _coordinator();
    if (coordinator && coordinator->scope() && coordinator->scope()->resources()->syncEngine) {
        // A shared hold on the engine keeps it alive until the sync ends, even if the account
        // closes in between.
        std::shared_ptr<SyncEngine> engine = coordinator->scope()->resources()->syncEngine;
        try {
            auto sync = engine->syncForRemoteSignal();
            co_await std::move(sync);
        } catch (...) {
            // The reload made before the sync stays.
            co_return;
        }
    }
    if (self && self->_isOpen())
        self->_reloadRecord();
}

// Hands the counsel entry over to the text entry page and closes this modal. It runs without an
// await, so the tests at the top hold until the modal is popped.
void _CoreRecordDetailDialog::_editCounsel()
{
    if (m_busy || !m_record || m_record->asrText)
        return;
    const std::optional<CounselRecord> entry = _counselFor(*m_record);
    if (!entry)
        return;
    // The store is not tested because `_counselFor` finds an entry only when there is one. The
    // draft is set before anything opens, so the entry page can start from this record.
    m_args.store->setDraftContext(DraftContext::forRecord(*entry));
    // Copied before the pop, after which the dialog's members must not be relied on.
    QPointer<DesktopShell> shell = m_args.shell;
    std::function<void(CounselRecord)> onEditCounsel = m_args.onEditCounsel;
    if (m_overlay)
        m_overlay->pop(std::any(true));
    if (onEditCounsel) {
        // After the frame, once the dialog has let go.
        QTimer::singleShot(0, qApp, [onEditCounsel, entry = *entry] { onEditCounsel(entry); });
    } else if (shell) {
        launchDetached(shell->openTextCounsel(std::nullopt, true), QStringLiteral("record detail edit counsel"));
    }
}

// The helper saves the file and is given a test to ask whether the dialog is still open once its
// awaits are over. The store is there, since the entry was found in it when the button was built.
QCoro::Task<> _CoreRecordDetailDialog::_saveCounselPdf(CounselRecord entry)
{
    QPointer<_CoreRecordDetailDialog> self(this);
    auto saving = saveCounselEntryPdf({this, std::move(entry), m_args.store->className(),
                                       QStringLiteral("Save counsel detail PDF"),
                                       [self] { return self && self->_isOpen(); }});
    co_await std::move(saving);
}

// Works like the PDF path, with the entry copied into the call so that a reload during printing
// does not change what is printed.
QCoro::Task<> _CoreRecordDetailDialog::_printCounsel(CounselRecord entry)
{
    QPointer<_CoreRecordDetailDialog> self(this);
    auto printing = printCounselEntryPdf({this, std::move(entry), m_args.store->className(),
                                          QStringLiteral("Print counsel detail"),
                                          [self] { return self && self->_isOpen(); }});
    co_await std::move(printing);
}

// Asks, moves the record to the trash under `_runBusy`, closes the modal and offers an undo in a
// message. What the undo needs is collected before the write, because it can be pressed long after
// the dialog has gone.
QCoro::Task<> _CoreRecordDetailDialog::_delete()
{
    if (m_busy || !m_record || !m_args.repositories)
        co_return;
    QPointer<_CoreRecordDetailDialog> self(this);
    const QString recordId = m_record->id;
    auto confirm = showDConfirm(this, QStringLiteral("삭제"), QStringLiteral("삭제한 기록은 설정의 휴지통에서 복원할 수 있어요."),
                                QStringLiteral("기록을 삭제할까요?"));
    const bool confirmed = co_await std::move(confirm);
    if (!confirmed || !self || !self->_isOpen() || self->m_busy)
        co_return;
    // The message outlives the dialog: it goes to the window's messenger.
    QPointer<SnackBarHost> messenger = SnackBarHost::of(self);
    QPointer<QWidget> window = self->window();
    RepositorySet *repositories = self->m_args.repositories;
    // Watched and not held, so the undo can tell whether the coordinator still exists when it is
    // pressed.
    QPointer<SessionCoordinator> coordinator = self->_coordinator();
    std::function<void()> onChange = self->m_args.onChange;
    auto run = self->_runBusy(QStringLiteral("Delete record"), [repositories, recordId]() -> QCoro::Task<> {
        auto remove = repositories->records().softDelete(recordId);
        co_await std::move(remove);
    });
    const bool deleted = co_await std::move(run);
    if (!deleted || !self || !self->_isOpen())
        co_return;
    // Reported before the modal closes, so the opener's list drops the record without waiting for
    // the result.
    self->_markChanged();
    self->m_overlay->pop(std::any(true));
    if (!messenger)
        co_return;
    SnackRequest request;
    request.message = QStringLiteral("기록을 휴지통으로 옮겼어요.");
    request.origin = window;
    // The message's retry button serves as the undo here: `actionLabel` gives it its text and
    // `onRetry` restores the record.
    request.showRetry = true;
    request.actionLabel = QStringLiteral("되돌리기");
    // Captures no part of the dialog. The repositories are compared by address with the
    // coordinator's current ones before the bare pointer is used.
    request.onRetry = [coordinator, repositories, recordId, onChange] {
        // The message may outlive the account: after a sign-out (or another
        // account's sign-in) the storage it names is gone.
        if (!coordinator || coordinator->repositories() != repositories)
            return;
        launchDetached(restoreDeletedRecord(repositories, recordId, onChange), QStringLiteral("restore record"));
    };
    messenger->enqueue(std::move(request));
}

// Shows the earlier versions of the record and changes nothing, so it neither takes the lock nor
// reports a change. A repository also proves that `_coordinator()` is not null in the call below.
QCoro::Task<> _CoreRecordDetailDialog::_showHistory()
{
    if (!m_record)
        co_return;
    std::optional<M2Repository> repository = _m2Repository();
    if (!repository)
        co_return;
    auto shown = showRecordRevisions(this, _coordinator()->client(), repository->isOnline(), m_record->id);
    co_await std::move(shown);
}

} // namespace norvash
