// The journal's actions on one entry: open it (the record detail dialog, or
// the plain view of an entry without a stored record), edit it in the text
// entry page, save or print its counselling log.
#include "desktop/journal/RecordsPage.h"

#include "account/repositories/RepositorySet.h"
#include "account/session/AccountScope.h"
#include "account/session/SessionCoordinator.h"
#include "core/Async.h"
#include "data/RecordQueries.h"
#include "desktop/records/CoreRecordDetailDialog.h"
#include "desktop/records/CounselEntryPdf.h"
#include "ui/DModal.h"
#include "ui/DialogHost.h"
#include "ui/KoreanWordText.h"
#include "ui/Tokens.h"

#include <QHBoxLayout>
#include <QLoggingCategory>
#include <QPushButton>
#include <QVBoxLayout>

namespace norvash {

Q_LOGGING_CATEGORY(lcJournal, "norvash.journal")

namespace {

// The stored record of a counselling session: its row's "record_id", read
// directly; none without one.
QCoro::Task<std::optional<RecordQueryItem>> journalRecordOf(RepositorySet *repositories,
                                                            std::shared_ptr<RecordQueries> queries, QString sessionId)
{
    // The parameters are taken by value, so the coroutine frame keeps its own share of the queries
    // and its own session id while it waits on the two reads.
    auto reading = repositories->get(QStringLiteral("sessions"), sessionId);
    const std::optional<LocalMirrorRow> session = co_await std::move(reading);
    if (!session)
        co_return std::nullopt;
    const std::optional<QString> recordId = session->payload.value(QStringLiteral("record_id")).text();
    // A session row whose record id is absent or empty counts as having no stored record. The
    // caller then falls back to the plain view, the same as for a missing row.
    if (!recordId || recordId->isEmpty())
        co_return std::nullopt;
    auto finding = queries->recordById(*recordId);
    std::optional<RecordQueryItem> record = co_await std::move(finding);
    co_return record;
}

} // namespace

// Ends in one of three ways: a failed lookup or a closed page stops it, a found record opens the
// detail dialog, and everything else falls through to the plain view. That last case covers no
// coordinator, no account scope, an entry without an id, and a session without a stored record.
QCoro::Task<> RecordsPage::_openRecord(CounselRecord entry)
{
    // The page can be destroyed while the coroutine is suspended. This pointer then turns null, so
    // it is tested after the lookup before a member is touched again.
    QPointer<RecordsPage> self(this);
    SessionCoordinator *coordinator = _coordinator();
    // Repositories are taken only while the coordinator has a scope, which also makes the scope
    // access below valid.
    RepositorySet *repositories = coordinator && coordinator->scope() ? coordinator->repositories() : nullptr;
    if (repositories && entry.id) {
        auto queries = std::make_shared<RecordQueries>(coordinator->scope()->sharedDatabase());
        std::optional<RecordQueryItem> record;
        bool failed = false;
        try {
            auto finding = journalRecordOf(repositories, queries, *entry.id);
            record = co_await std::move(finding);
        } catch (...) {
            // The handler only sets a flag, so a thrown lookup stays distinct from one that found
            // nothing. Only the latter may go on to the plain view.
            failed = true;
        }
        // A failed lookup ends here, without a message.
        if (failed)
            qCWarning(lcJournal) << "The journal could not look up the record of a counselling entry";
        if (failed || !self)
            co_return;
        if (record) {
            CoreRecordDetailOptions options;
            options.store = &m_store;
            // Both callbacks are kept by the dialog and may run after the page is gone, so each
            // tests the page when it is called.
            options.onChanged = [self] {
                if (self)
                    self->_refresh();
            };
            // The callback is an ordinary function and can't await, so the editor coroutine is
            // started detached, with a label naming it.
            options.onEditCounsel = [self](CounselRecord edited) {
                if (self)
                    launchDetached(self->_openCounselEditor(std::move(edited)), QStringLiteral("journal edit counsel"));
            };
            // The queries live until the dialog closes.
            auto shown = showDesktopCoreRecordDetail(this, *queries, std::move(*record), *repositories,
                                                     std::move(options));
            co_await std::move(shown);
            // Leaving here keeps the plain view from opening after the detail dialog.
            co_return;
        }
    }
    if (!self)
        co_return;
    auto legacy = _showLegacyRecord(std::move(entry));
    co_await std::move(legacy);
}

// Builds the dialog from the entry alone, without a lookup, so it also works without a
// coordinator. Its buttons lead back to the page's print, save and edit coroutines.
QCoro::Task<> RecordsPage::_showLegacyRecord(CounselRecord entry)
{
    QPointer<RecordsPage> self(this);
    DModalOptions options;
    options.size = DModalSize::xlarge;
    options.subtitle = counselJournalEntrySubtitle(entry);
    // The entry is captured by value, and each button handler copies it again, so a click doesn't
    // depend on the locals of this coroutine.
    auto build = [self, entry](ModalOverlay &dialog) {
        DModalParts parts;
        auto *body = new QWidget;
        body->setObjectName(QStringLiteral("desktop-journal-entry-body"));
        auto *column = new QVBoxLayout(body);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(12);
        auto *text = new KoreanWordText(counselJournalEntryBody(entry), TextRole::reading);
        text->setObjectName(QStringLiteral("desktop-journal-entry-text"));
        column->addWidget(text);
        // The original text is dereferenced below without a test of its own, so this check has to
        // be true only when the entry has one.
        if (counselJournalEntryHasOriginalToggle(entry)) {
            auto *toggle = counselJournalButton(QStringLiteral("원문 보기"), QStringLiteral("text"),
                                              QStringLiteral("desktop-journal-entry-original-toggle"));
            toggle->setCheckable(true);
            auto *original = new KoreanWordText(*entry.originalText, TextRole::body);
            original->setObjectName(QStringLiteral("desktop-journal-entry-original"));
            original->setColorOverride(tokens::strongSecondary);
            // Hidden at first to match the unchecked toggle. From then on, visibility follows the
            // toggle's checked state.
            original->setVisible(false);
            QObject::connect(toggle, &QPushButton::toggled, original, [original](bool shown) { original->setVisible(shown); });
            auto *toggleRow = new QHBoxLayout;
            toggleRow->addWidget(toggle);
            toggleRow->addStretch(1);
            column->addLayout(toggleRow);
            column->addWidget(original);
        }
        parts.body = body;

        QPointer<ModalOverlay> overlay(&dialog);
        QPushButton *print = counselJournalButton(QStringLiteral("인쇄"), QStringLiteral("outlined"),
                                                QStringLiteral("desktop-journal-entry-print"));
        // The button is the context object, so the connection ends with it. The page is tested
        // separately because it may go first.
        QObject::connect(print, &QPushButton::clicked, print, [self, entry] {
            if (self)
                launchDetached(self->_printRecord(entry), QStringLiteral("journal entry print"));
        });
        QPushButton *pdf = counselJournalButton(QStringLiteral("PDF로 저장"), QStringLiteral("outlined"),
                                              QStringLiteral("desktop-journal-entry-pdf"));
        QObject::connect(pdf, &QPushButton::clicked, pdf, [self, entry] {
            if (self)
                launchDetached(self->_saveRecordPdf(entry), QStringLiteral("journal entry PDF"));
        });
        parts.actions = {print, pdf};
        // An entry whose source is "녹음" gets only print and save, while other sources get the edit
        // button as a third action.
        if (entry.source != QStringLiteral("녹음")) {
            QPushButton *edit = counselJournalButton(QStringLiteral("고치기"), QStringLiteral("filled"),
                                                   QStringLiteral("desktop-journal-entry-edit"));
            QObject::connect(edit, &QPushButton::clicked, edit, [self, entry] {
                if (self)
                    launchDetached(self->_editRecord(entry), QStringLiteral("journal entry edit"));
            });
            parts.actions.append(edit);
        }
        return parts;
    };
    auto shown = showDModal<bool>(this, counselJournalEntryTitle(entry), build, std::move(options));
    co_await std::move(shown);
}

// Hands the entry over through the store: the draft context is set first, then the text entry page
// is pushed with consumeDraftContext true. Reversing the two would push the page before its
// context is there.
QCoro::Task<> RecordsPage::_editRecord(CounselRecord entry)
{
    DraftContext draft = DraftContext::forRecord(entry);
    m_store.setDraftContext(std::move(draft));
    // The plain view is the top dialog of the window.
    if (DialogHost *host = DialogHost::of(this))
        if (ModalOverlay *top = host->top())
            top->pop();
    // The push comes after the pop, so the request to close the plain view is made before the
    // entry page is put up.
    auto pushing = _pushTextEntry(true);
    co_await std::move(pushing);
}

// Takes the same route as _editRecord but pops no dialog itself. It is called from the detail
// dialog's edit callback.
QCoro::Task<> RecordsPage::_openCounselEditor(CounselRecord entry)
{
    DraftContext draft = DraftContext::forRecord(entry);
    m_store.setDraftContext(std::move(draft));
    auto pushing = _pushTextEntry(true);
    co_await std::move(pushing);
}

QCoro::Task<> RecordsPage::_saveRecordPdf(CounselRecord entry)
{
    QPointer<RecordsPage> self(this);
    // The class name is read here, before the first suspension, while the page still exists. The
    // last argument lets the helper ask later whether the page is still alive.
    auto saving = saveCounselEntryPdf({this, std::move(entry), m_store.className(),
                                       QStringLiteral("Save counsel record PDF"), [self] { return bool(self); }});
    co_await std::move(saving);
}

// Passes the same arguments as _saveRecordPdf, apart from the label, to the print helper.
QCoro::Task<> RecordsPage::_printRecord(CounselRecord entry)
{
    QPointer<RecordsPage> self(this);
    auto printing = printCounselEntryPdf({this, std::move(entry), m_store.className(),
                                          QStringLiteral("Print counsel record"), [self] { return bool(self); }});
    co_await std::move(printing);
}

} // namespace norvash
