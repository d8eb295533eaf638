/*
 * Shows one counselling entry in a modal: its text with toggles between draft, original and raw
 * transcript, and buttons for editing, revision history and PDF. The text comes from the entry
 * passed in and is on screen at once, while the AI sections are loaded separately by record id and
 * added to a holder when they arrive. The detached coroutines hold their widgets through QPointer
 * and check them after a wait, because the dialog may close first. Queries and repositories are
 * plain pointers and must outlive that work. Editing passes the entry on through the store's draft
 * context.
 */
#include "desktop/records/CounselRecordDetail.h"

#include "account/repositories/M2Repository.h"
#include "account/session/AccountScope.h"
#include "account/session/SessionCoordinator.h"
#include "account/store/DemoStore.h"
#include "api/MutationErrors.h"
#include "core/Async.h"
#include "core/Clock.h"
#include "core/Text.h"
#include "data/RecordQueries.h"
#include "desktop/records/CounselPdfAccount.h"
#include "desktop/shell/DesktopShell.h"
#include "services/DesktopPdfService.h"
#include "shared/session/SharedSession.h"
#include "shared/ai/EvidenceReview.h"
#include "shared/ai/M2RecordSections.h"
#include "shared/speakers/TranscriptText.h"
#include "ui/DModal.h"
#include "ui/DPressable.h"
#include "ui/KitIcons.h"
#include "ui/KoreanWordText.h"
#include "ui/Tokens.h"
#include "ui/Typography.h"

#include <QFontMetrics>
#include <QPointer>
#include <QPushButton>
#include <QTransform>
#include <QVBoxLayout>

namespace norvash {

namespace {

const QString kPdfFailed = QStringLiteral("PDF를 만들지 못했어요. 다시 시도해 주세요.");

// Blank text becomes no value, so the code below can test the optional alone. Text that passes
// keeps its own spacing.
std::optional<QString> nonBlank(const std::optional<QString> &text)
{
    if (text && !text::trim(*text).isEmpty())
        return text;
    return std::nullopt;
}

// A text button with its icon after the label.
QPushButton *toggleButton(const QString &name)
{
    auto *button = new QPushButton;
    button->setObjectName(name);
    button->setProperty("dKind", QStringLiteral("text"));
    button->setCursor(Qt::PointingHandCursor);
    button->setAutoDefault(false);
    // The mirrored direction is what puts the icon after the label. It also mirrors alignment,
    // which the layouts holding these buttons must allow for.
    button->setLayoutDirection(Qt::RightToLeft);
    return button;
}

// Plain text with its line breaks kept: one word-wrapped paragraph a line.
// The whole text stays readable as the "plainText" property.
QWidget *paragraphs(const QString &text, TextRole role, const QString &name)
{
    auto *box = new QWidget;
    box->setObjectName(name);
    box->setProperty("plainText", text);
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Empty lines are kept as empty paragraphs, and the carriage return of a Windows line end is
    // cut off: "a\r\n\r\nb" gives "a", "" and "b".
    for (const QString &line : text.split(QLatin1Char('\n')))
        layout->addWidget(new KoreanWordText(line.endsWith(u'\r') ? line.chopped(1) : line, role));
    return box;
}

QIcon expandIcon(bool up)
{
    const QIcon down = kitIcon(KitIcon::chevronDown, 16, QColor::fromRgba(tokens::primary));
    if (!up)
        return down;
    // The up arrow is the down arrow turned by half a circle. It is rendered at twice the density,
    // 32 pixels for 16 logical ones, to stay sharp on dense screens.
    const QPixmap pixmap = down.pixmap(QSize(16, 16), 2.0);
    return QIcon(pixmap.transformed(QTransform().rotate(180)));
}

// The account pieces the extraction and the revision history need; null
// members without a signed-in scope.
struct DetailAccount {
    SessionCoordinator *coordinator = nullptr;
    // Borrowed from the coordinator, not owned. Look it up again after a wait instead of keeping
    // it, since the session may have changed meanwhile.
    const AccountScope *scope = nullptr;

    // A set scope implies a set coordinator, so callers need to test the scope alone.
    static DetailAccount of(const QWidget *widget)
    {
        DetailAccount account;
        account.coordinator = SharedSession::of(widget);
        if (account.coordinator && account.coordinator->scope())
            account.scope = &*account.coordinator->scope();
        return account;
    }
    // Dereferences both members without a test: call it only once scope is known to be set.
    M2Repository repository(RepositorySet &repositories) const
    {
        return M2Repository(coordinator->client(), scope->sharedDatabase(), repositories, &scope->syncEngine());
    }
};

// Loads the record and puts its AI extraction into `holder` once it is there.
QCoro::Task<> loadSections(QPointer<QWidget> holder, QString recordId, RecordQueries *queries,
                           RepositorySet *repositories)
{
    auto read = queries->recordById(recordId);
    const std::optional<RecordQueryItem> record = co_await std::move(read);
    // The dialog may have closed during the read, and the record may no longer exist. Either way
    // the holder stays as it is.
    if (!holder || !record)
        co_return;
    // Looked up after the wait, so that the sections are built on the account signed in now, not
    // the one at the start of the read.
    const DetailAccount account = DetailAccount::of(holder);
    if (!account.scope)
        co_return;
    M2Repository repository = account.repository(*repositories);
    auto *sections = new M2RecordSections(*record, repository, *queries, *repositories, {}, true, Clock::system());
    sections->setObjectName(QStringLiteral("counsel-entry-sections"));
    // Adding the sections to the layout makes the holder their parent, so they are destroyed
    // together with the dialog.
    holder->layout()->addWidget(sections);
}

QCoro::Task<> previewPdf(QPointer<QWidget> context, CounselRecord entry, QString className,
                         std::function<void(QString)> showMessage)
{
    std::exception_ptr failure;
    try {
        const CounselPdfAccount account = CounselPdfAccount::of(SharedSession::of(context));
        auto preview = DesktopPdfService::preview(account.exportOf(entry, className), account.database);
        co_await std::move(preview);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    // Logging comes before the checks below, so the failure is recorded even if the dialog has
    // gone.
    logHandledError(QStringLiteral("Desktop PDF preview"), failure, QString());
    // A dialog closed meanwhile has nobody left to tell.
    if (!context || !showMessage)
        co_return;
    // During closing the widget still exists, so the pointer test above does not catch this case.
    if (const ModalOverlay *dialog = ModalOverlay::of(context); dialog && dialog->isClosing())
        co_return;
    showMessage(kPdfFailed);
}

QCoro::Task<> showRevisions(QPointer<QWidget> button, QString recordId, RepositorySet *repositories)
{
    // Without a signed-in scope there is no client to ask, and the click does nothing.
    const DetailAccount account = DetailAccount::of(button);
    if (!account.scope)
        co_return;
    // The online state is read once, at the click, and handed over as a plain value.
    const bool online = account.repository(*repositories).isOnline();
    auto shown = showRecordRevisions(button, account.coordinator->client(), online, std::move(recordId));
    co_await std::move(shown);
}

QWidget *pressable(QPushButton *button)
{
    return new DPressable(button, 0.97);
}

} // namespace

QString counselRecordDetailTitle(const CounselRecord &entry)
{
    QStringList parts{entry.studentName, entry.occurredAt.toLocalTime().date().toString(QStringLiteral("M/d"))};
    QStringList topics;
    for (const QString &topic : entry.topics) {
        // Blank topics and the lone dash placeholder are left out. Topics "성적", " " and "—" for
        // 김민준 on 5 March give "김민준 · 3/5 · 성적"; if none remains, the title ends with the date.
        const QString trimmed = text::trim(topic);
        if (!trimmed.isEmpty() && trimmed != u"—")
            topics.append(topic);
    }
    if (!topics.isEmpty())
        parts.append(topics.join(QStringLiteral(", ")));
    return parts.join(QStringLiteral(" · "));
}

QString counselRecordDetailSubtitle(const CounselRecord &entry)
{
    // Just the typed source is reworded; any other source is shown as stored. A confirmed typed
    // entry reads "직접 작성 · PDF 있음".
    QString subtitle = entry.source == u"글 입력" ? QStringLiteral("직접 작성") : entry.source;
    if (entry.confirmed)
        subtitle += QStringLiteral(" · PDF 있음");
    return subtitle;
}

QPushButton *_detailActionOutlined(QWidget *context, const QString &label)
{
    auto *button = new QPushButton(label);
    button->setProperty("dKind", QStringLiteral("outlined"));
    button->setCursor(Qt::PointingHandCursor);
    button->setAutoDefault(false);
    button->setMinimumHeight(tokens::buttonMinHeight);
    const TextStyle body = appText(context).body();
    // A style sheet's min-height covers the content without padding and border, so these are taken
    // off the full height. With a minimum of 44 and a vertical padding of 10 it would be 44 - 18 -
    // 2 = 24. Both heights must change together.
    button->setStyleSheet(QStringLiteral("QPushButton { font-size: %1px; font-weight: 500; min-height: %2px; }")
                              .arg(body.pixelSize)
                              .arg(tokens::buttonMinHeight - 2 * (tokens::buttonPaddingV - 1) - 2));
    return button;
}

// --- body -----------------------------------------------------------------------

_CounselRecordBody::_CounselRecordBody(CounselRecord entry, QWidget *parent)
    : QWidget(parent)
    , m_entry(std::move(entry))
{
    setObjectName(QStringLiteral("counsel-entry-body"));
    // Set before any widget is made, because _original() and build() decide by these two what to
    // create and show.
    m_original = nonBlank(m_entry.originalText);
    m_raw = nonBlank(m_entry.asrText);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    // A blank draft counts as none, so that the original shows instead.
    const std::optional<QString> draft = nonBlank(m_entry.aiDraft);
    // Three cases: neither text gives the placeholder, an original alone is shown openly, and a
    // draft comes first with the original, if any, folded below it. A raw transcript without an
    // original is not shown, as its toggle is made along with the original.
    if (!draft && !m_original) {
        auto *empty = new KoreanWordText(QStringLiteral("(데모 데이터 — 일지 본문 없음)"), TextRole::bodyMuted);
        empty->setObjectName(QStringLiteral("counsel-entry-empty"));
        layout->addWidget(empty);
    } else if (!draft) {
        layout->addWidget(_original(*m_original));
    } else {
        layout->addWidget(paragraphs(*draft, TextRole::reading, QStringLiteral("counsel-entry-draft")));
        if (m_original) {
            m_expandButton = toggleButton(QStringLiteral("counsel-entry-original-toggle"));
            connect(m_expandButton, &QPushButton::clicked, this, [this] {
                m_expanded = !m_expanded;
                build();
            });
            // AlignAbsolute is needed because the button is laid out right to left: plain
            // AlignLeft would be mirrored and put it on the right.
            layout->addWidget(m_expandButton, 0, Qt::AlignLeft | Qt::AlignAbsolute);
            // Created together with the expand button; build() tests the button alone and then
            // uses this box.
            m_originalBox = new QWidget;
            m_originalBox->setObjectName(QStringLiteral("counsel-entry-original-box"));
            m_originalBox->setAttribute(Qt::WA_StyledBackground, true);
            m_originalBox->setStyleSheet(QStringLiteral("#counsel-entry-original-box { background: %1; border-radius: 12px; }")
                                             .arg(QColor::fromRgba(tokens::cream).name()));
            auto *inner = new QVBoxLayout(m_originalBox);
            inner->setContentsMargins(16, 14, 16, 10);
            inner->setSpacing(4);
            inner->addWidget(_original(*m_original));
            layout->addWidget(m_originalBox);
        }
    }
    // Must come last: the toggles have no label yet, and the box has not been shown or hidden
    // according to the state.
    build();
}

// Builds the original's text with the raw toggle below it. It stores both widgets in members, so
// it may run once per body; the constructor calls it in one branch at most.
QWidget *_CounselRecordBody::_original(const QString &original)
{
    auto *box = new QWidget;
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    m_originalText = new TranscriptText(original, TextRole::reading);
    m_originalText->setObjectName(QStringLiteral("counsel-entry-original"));
    layout->addWidget(m_originalText);
    if (m_raw) {
        m_rawButton = toggleButton(QStringLiteral("counsel-entry-raw-toggle"));
        connect(m_rawButton, &QPushButton::clicked, this, [this] {
            m_showRaw = !m_showRaw;
            build();
        });
        layout->addWidget(m_rawButton, 0, Qt::AlignLeft | Qt::AlignAbsolute);
    }
    return box;
}

// Brings the existing widgets in line with the two toggle flags without creating any, so it can be
// called after every click. Widgets that this entry does not need are null and skipped.
void _CounselRecordBody::build()
{
    if (m_expandButton) {
        m_expandButton->setText(m_expanded ? QStringLiteral("원문 접기") : QStringLiteral("원문 보기"));
        m_expandButton->setIcon(expandIcon(m_expanded));
        m_originalBox->setVisible(m_expanded);
    }
    if (m_originalText && m_original) {
        const QString shown = m_showRaw && m_raw ? *m_raw : *m_original;
        // Text that is already right is not set again, so folding and unfolding leaves the
        // transcript widget untouched.
        if (m_originalText->text() != shown)
            m_originalText->setText(shown);
    }
    // The label names what a click will bring, not what is on screen.
    if (m_rawButton)
        m_rawButton->setText(m_showRaw ? QStringLiteral("AI가 고친 글 보기") : QStringLiteral("AI가 고치기 전 보기"));
}

// --- dialog ---------------------------------------------------------------------

QCoro::Task<> showRecordDetail(QWidget *context, CounselRecord entry, std::function<void(QString)> showMessage,
                               std::optional<QString> coreRecordId, RecordQueries *queries,
                               RepositorySet *repositories)
{
    // The shell's store is the one its text entry page takes the draft from.
    QPointer<DesktopShell> shell = DesktopShell::of(context);
    DemoStore *store = shell ? &shell->store() : &DemoStore::instance();
    // An empty id counts as no record, which leaves out both the sections and the revision
    // history.
    const bool withRecord = coreRecordId && !coreRecordId->isEmpty();
    const QString className = store->className();

    DModalOptions options;
    options.size = DModalSize::xlarge;
    options.subtitle = counselRecordDetailSubtitle(entry);
    // The builder captures copies of the entry, the id and the class name, but the store, queries,
    // repositories and context as plain pointers, which must stay valid while the dialog is in
    // use.
    auto build = [=](ModalOverlay &dialog) -> DModalParts {
        QPointer<ModalOverlay> overlay(&dialog);
        auto *body = new QWidget;
        body->setObjectName(QStringLiteral("counsel-entry-content"));
        auto *column = new QVBoxLayout(body);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(20);
        column->addWidget(new _CounselRecordBody(entry));
        // The holder takes its place in the column right away, and loading runs detached so the
        // dialog need not wait. If the record or the account is missing, the holder simply stays
        // empty.
        if (withRecord && queries && repositories) {
            auto *holder = new QWidget;
            holder->setObjectName(QStringLiteral("counsel-entry-sections-holder"));
            auto *holderLayout = new QVBoxLayout(holder);
            holderLayout->setContentsMargins(0, 0, 0, 0);
            column->addWidget(holder);
            launchDetached(loadSections(holder, *coreRecordId, queries, repositories),
                           QStringLiteral("counsel entry sections"));
        }
        column->addStretch(1);

        QList<QWidget *> actions;
        QPushButton *edit = _detailActionOutlined(context, QStringLiteral("고치기"));
        edit->setObjectName(QStringLiteral("counsel-entry-edit"));
        QObject::connect(edit, &QPushButton::clicked, edit, [overlay, shell, store, entry] {
            DraftContext draft = DraftContext::forRecord(entry);
            // The draft has to be in the store before the text entry page opens, as that page
            // takes it from there. The shell pointer is checked after the pop, since the shell may
            // have gone while the dialog was open.
            store->setDraftContext(std::move(draft));
            if (overlay)
                overlay->pop();
            if (shell)
                launchDetached(shell->openTextCounsel(std::nullopt, true), QStringLiteral("edit counsel entry"));
        });
        actions.append(pressable(edit));

        // The history needs no queries, so this button can be present when the sections are not.
        if (withRecord && repositories) {
            QPushButton *revisions = _detailActionOutlined(context, QStringLiteral("수정 이력"));
            revisions->setObjectName(QStringLiteral("counsel-entry-revisions"));
            const QString recordId = *coreRecordId;
            QObject::connect(revisions, &QPushButton::clicked, revisions, [revisions, recordId, repositories] {
                launchDetached(showRevisions(revisions, recordId, repositories),
                               QStringLiteral("counsel entry revisions"));
            });
            actions.append(pressable(revisions));
        } else {
            // The button's place stays, so the other two do not move.
            auto *space = new QWidget;
            space->setObjectName(QStringLiteral("counsel-entry-revisions-space"));
            // Measured in the same weight, 500, that the outlined buttons use, plus the padding on
            // both sides: a label 56 wide with a padding of 16 would reserve 88. Keep the text
            // equal to the button's label, or the others shift.
            const QFontMetrics metrics(appText(context).body().withWeight(500).toFont());
            space->setFixedSize(metrics.horizontalAdvance(QStringLiteral("수정 이력")) + 2 * tokens::buttonPaddingH,
                                tokens::buttonMinHeight);
            actions.append(space);
        }

        QPushButton *pdf = _detailActionOutlined(context, QStringLiteral("PDF 보기"));
        pdf->setObjectName(QStringLiteral("counsel-entry-pdf"));
        QObject::connect(pdf, &QPushButton::clicked, pdf, [pdf, entry, className, showMessage] {
            // The button serves as context, so its lifetime tells previewPdf whether the dialog
            // still exists when a failure has to be reported.
            launchDetached(previewPdf(pdf, entry, className, showMessage), QStringLiteral("counsel entry PDF"));
        });
        actions.append(pressable(pdf));
        return DModalParts{body, actions, nullptr};
    };
    auto shown = showDModalAny(context, counselRecordDetailTitle(entry), std::move(build), std::move(options));
    co_await std::move(shown);
}

} // namespace norvash
