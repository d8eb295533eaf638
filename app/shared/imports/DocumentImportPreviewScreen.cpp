/*
 * Shows the extracted title, date, activity and summary of a document for correction, then stores
 * them or deletes the import. The constructor fills the fields from the JSON result with no roster
 * at hand. The first show starts a detached read of the account's students, which may then fill in
 * the student and show or hide the same-name hint. The date and student live in members of the
 * page, while the three texts are read from their widgets on saving. The asynchronous steps hold a
 * QPointer to the page and check it after waiting, since the page can be destroyed meanwhile.
 */
#include "shared/imports/DocumentImportPreviewScreen.h"

#include "account/repositories/M4Repository.h"
#include "core/Async.h"
#include "core/Clock.h"
#include "shared/ai/AiFeedbackBar.h"
#include "shared/imports/ImportPreviewControls.h"
#include "shared/imports/M4ImportLauncher.h"
#include "ui/DPickers.h"
#include "ui/DesktopPageFrame.h"
#include "ui/KitIcons.h"
#include "ui/KoreanWordText.h"
#include "ui/PageNavigator.h"
#include "ui/Tokens.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace norvash {

namespace {

// A missing key and a value that is not a string both give an empty QString, so callers needn't
// check the type first.
QString documentResultText(const Json &result, const char *key)
{
    const auto it = result.find(key);
    return it != result.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// An absent or unreadable "doc_date" gives nullopt, which the page shows as "날짜 모름".
std::optional<QDate> documentResultDate(const Json &result)
{
    const QString text = documentResultText(result, "doc_date");
    if (text.isEmpty())
        return std::nullopt;
    // The day is taken as written, without a shift to local time: "2026-03-05T23:30:00Z" gives 5
    // March even where the local clock already shows 6 March.
    QDateTime at = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (at.isValid())
        return at.date();
    const QDate day = QDate::fromString(text, Qt::ISODate);
    return day.isValid() ? std::optional<QDate>(day) : std::nullopt;
}

QLabel *documentChip(const QString &text, const QString &objectName)
{
    auto *label = new QLabel(text);
    label->setObjectName(objectName);
    // The chip can carry text from the extraction, so markup in it such as "<b>" must appear
    // literally instead of being rendered.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; border-radius: 8px; padding: 8px 12px; }")
                             .arg(QColor::fromRgba(tokens::lightApricot).name(), QColor::fromRgba(tokens::warning).name()));
    return label;
}

// Stacks a caption over the field. The returned box has no parent until the caller adds it to a
// layout, and the field becomes its child.
QWidget *documentField(const QString &label, QWidget *field)
{
    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(new KoreanWordText(label, TextRole::controlLabel));
    column->addWidget(field);
    return box;
}

} // namespace

DocumentImportPreviewScreen::DocumentImportPreviewScreen(DocumentImportPreviewArgs args, QWidget *parent)
    : QWidget(parent)
    , m_args(std::move(args))
{
    setObjectName(QStringLiteral("document-import-preview"));
    // The lookups below expect an object. Any other JSON value becomes an empty one, so the page
    // opens with blank fields and no date.
    if (!m_args.result.is_object())
        m_args.result = Json::object();
    m_date = documentResultDate(m_args.result);
    // The phone roster is empty here; the account's students are matched
    // once read.
    const StudentMatchResult match = _studentMatch({}, _matchingText(m_args.result));
    // A student given by the caller wins over one found in the text. This has to be settled before
    // the dropdown is built, because the dropdown receives the value in its constructor.
    m_studentId = m_args.initialStudentId ? m_args.initialStudentId : match.studentId;
    _hasAmbiguousStudentMatch = match.ambiguous;

    auto *body = new QWidget;
    body->setMaximumWidth(760);
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);

    m_title = new QLineEdit(documentResultText(m_args.result, "title"));
    m_title->setObjectName(QStringLiteral("document-import-title"));
    column->addWidget(documentField(QStringLiteral("제목"), m_title));

    m_dateButton = new QPushButton(_dateLabel(m_date));
    m_dateButton->setObjectName(QStringLiteral("document-import-date"));
    m_dateButton->setIcon(kitIcon(KitIcon::chevronDown, 16, QColor::fromRgba(tokens::muted)));
    // Mirrors the button so that its chevron sits on the right, after the date.
    m_dateButton->setLayoutDirection(Qt::RightToLeft);
    m_dateButton->setCursor(Qt::PointingHandCursor);
    // Looks like the text fields around it.
    m_dateButton->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 12px 12px; border: 1px solid %1;"
                                               " border-radius: 8px; background: white; color: %2; font-size: 16px; }")
                                    .arg(QColor::fromRgba(tokens::outline).name(), QColor::fromRgba(tokens::ink).name()));
    // The callbacks below share this guarded pointer. Child widgets hold some of them, so each
    // checks it before touching the page.
    QPointer<DocumentImportPreviewScreen> self(this);
    connect(m_dateButton, &QPushButton::clicked, this, [self] {
        if (self)
            launchDetached(self->_pickDate(), QStringLiteral("document date choice"));
    });
    column->addWidget(documentField(QStringLiteral("문서 날짜"), m_dateButton));

    m_activity = new QLineEdit(documentResultText(m_args.result, "activity"));
    m_activity->setObjectName(QStringLiteral("document-import-activity"));
    column->addWidget(documentField(QStringLiteral("활동"), m_activity));

    m_summary = new QPlainTextEdit(documentResultText(m_args.result, "summary"));
    m_summary->setObjectName(QStringLiteral("document-import-summary"));
    // Bounds the summary between four and ten text lines plus 16 pixels: a line spacing of 20
    // gives a height from 96 to 216.
    const int line = QFontMetrics(m_summary->font()).lineSpacing();
    m_summary->setMinimumHeight(line * 4 + 16);
    m_summary->setMaximumHeight(line * 10 + 16);
    column->addWidget(documentField(QStringLiteral("요약"), m_summary));

    if (const auto suspects = m_args.result.find("forbidden_suspects");
        suspects != m_args.result.end() && suspects->is_array()) {
        // Each object in the array gets a chip of its own. Entries of another type are skipped,
        // and a missing "text" or "reason" just leaves its place in the chip empty.
        for (const Json &suspect : *suspects) {
            if (!suspect.is_object())
                continue;
            column->addWidget(documentChip(QStringLiteral("기재 불가 의심 — 감수 전 · ") + documentResultText(suspect, "text")
                                               + QStringLiteral(" (") + documentResultText(suspect, "reason")
                                               + QStringLiteral(")"),
                                           QStringLiteral("document-import-suspect")));
        }
    }
    m_ambiguity = documentChip(QStringLiteral("이름이 같은 학생이 있어요. 학생을 확인해 주세요."),
                               QStringLiteral("document-import-ambiguous"));
    // The chip is always in the layout and only its visibility changes, so the later match can
    // reveal it without rebuilding the page.
    m_ambiguity->setVisible(_hasAmbiguousStudentMatch);
    column->addWidget(m_ambiguity);
    // The callback only records the choice. Calling setStudentId here would be needless, as the
    // dropdown has already updated itself.
    m_students = new _StudentDropdown(m_studentId, [self](std::optional<QString> chosen) {
        if (self)
            self->m_studentId = std::move(chosen);
    });
    column->addWidget(m_students);
    m_feedback = new AiFeedbackBar(AiFeedbackTarget::import, m_args.recordId, QStringLiteral("이 정리 어땠나요?"));
    auto *feedbackRow = new QHBoxLayout;
    feedbackRow->addStretch(1);
    feedbackRow->addWidget(m_feedback);
    column->addLayout(feedbackRow);
    column->addStretch(1);

    DesktopPageFrameOptions options;
    options.backLabel = QStringLiteral("기록");
    options.onBack = [self] {
        if (self)
            self->_close();
    };
    options.scrollable = true;
    options.padding = QMargins(28, 8, 28, 16);
    auto *frame = new DesktopPageFrame(QStringLiteral("서류 미리보기"), body, std::move(options));

    m_saveBar = new _PreviewSaveBar(
        false,
        [self] {
            if (self)
                launchDetached(self->_save(), QStringLiteral("document import save"));
        },
        [self] {
            if (self)
                launchDetached(self->_cancel(), QStringLiteral("document import delete"));
        });

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The frame takes all the spare height and the bar stays outside it, so the buttons don't
    // scroll away with the body.
    layout->addWidget(frame, 1);
    layout->addWidget(m_saveBar);
}

DocumentImportPreviewScreen::~DocumentImportPreviewScreen() = default;

// Keys that are missing or not strings are left out entirely, so a result with only "title" and
// "summary" gives two lines with no blank one between them.
QString DocumentImportPreviewScreen::_matchingText(const Json &result)
{
    QStringList parts;
    for (const char *key : {"title", "activity", "summary"}) {
        const auto it = result.find(key);
        if (it != result.end() && it->is_string())
            parts.append(QString::fromStdString(it->get<std::string>()));
    }
    return parts.join(u'\n');
}

void DocumentImportPreviewScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A widget can be shown many times. The flag is set before the launch, so the roster is read
    // for matching once per page, even if that read fails.
    if (m_lateMatchStarted)
        return;
    m_lateMatchStarted = true;
    launchDetached(_matchLater(), QStringLiteral("document student match"));
}

// Repeats the constructor's match against the real roster. It searches the original result, not
// the fields, so edits made during the read don't affect it.
QCoro::Task<> DocumentImportPreviewScreen::_matchLater()
{
    QPointer<DocumentImportPreviewScreen> self(this);
    QList<mobile::Student> students;
    try {
        auto read = _repositoryStudents(this);
        students = co_await std::move(read);
    } catch (...) {
        // Without a roster the page stays usable with what the constructor set, so the failure
        // isn't shown.
        co_return;
    }
    // A student given by the caller is final: neither the choice nor the hint is touched.
    if (!self || m_args.initialStudentId)
        co_return;
    const StudentMatchResult match = _studentMatch(students, _matchingText(m_args.result));
    // Only an empty choice is filled, so a student set while the roster was being read is kept.
    // The hint is updated in either case.
    if (!m_studentId && match.studentId)
        setStudentId(match.studentId);
    _hasAmbiguousStudentMatch = match.ambiguous;
    m_ambiguity->setVisible(_hasAmbiguousStudentMatch);
}

void DocumentImportPreviewScreen::setDocumentDate(std::optional<QDate> date)
{
    m_date = std::move(date);
    m_dateButton->setText(_dateLabel(m_date));
}

// Keeps the page's value and the dropdown's in step. The dropdown doesn't report this change back,
// so there is no loop.
void DocumentImportPreviewScreen::setStudentId(std::optional<QString> studentId)
{
    m_studentId = std::move(studentId);
    m_students->setStudentId(m_studentId);
}

QCoro::Task<> DocumentImportPreviewScreen::_pickDate()
{
    QPointer<DocumentImportPreviewScreen> self(this);
    Clock &clock = m_args.clock ? *m_args.clock : Clock::system();
    const QDate today = clock.now().toLocalTime().date();
    // The picker gets 1 January 2000 and today plus 365 days as its limits, and starts from the
    // current date or, without one, from today. With today at 5 March 2026 the upper limit is 5
    // March 2027.
    auto pick = showDCalendarPicker(this, QDate(2000, 1, 1), m_date.value_or(today), today.addDays(365), clock);
    const std::optional<QDate> chosen = co_await std::move(pick);
    // Closing the picker without a choice leaves the date as it was.
    if (self && chosen)
        setDocumentDate(*chosen);
}

void DocumentImportPreviewScreen::_setSaving(bool saving)
{
    m_saving = saving;
    m_saveBar->setSaving(saving);
}

QCoro::Task<> DocumentImportPreviewScreen::_save()
{
    // A second call during a running save does nothing. The flag is raised before the first wait,
    // so two saves can't overlap.
    if (m_saving)
        co_return;
    QPointer<DocumentImportPreviewScreen> self(this);
    _setSaving(true);
    // This copy lives in the coroutine, so the repository outlasts the page if that is destroyed
    // during the save.
    const std::shared_ptr<M4Repository> repository = m_args.repository;
    std::exception_ptr failure;
    try {
        // The fields are read here, before the wait, so the texts are those at the moment of the
        // click. The date and the student may both be empty.
        auto save = repository->saveDocument(m_activity->text(), m_date, m_args.recordId, m_studentId,
                                             m_summary->toPlainText(), m_title->text());
        co_await std::move(save);
    } catch (...) {
        failure = std::current_exception();
    }
    // The error is kept until after this check because reporting it needs the page.
    if (!self)
        co_return;
    if (!failure) {
        _close();
        co_return;
    }
    M4ImportLauncher::_handleImportError(this, failure, QString(), QStringLiteral("서류를 저장하지"));
    // Only a failure unlocks the bar for another try. After a success the page closes with its
    // buttons still disabled.
    _setSaving(false);
}

QCoro::Task<> DocumentImportPreviewScreen::_cancel()
{
    QPointer<DocumentImportPreviewScreen> self(this);
    auto removing = _askAndDeleteImport(this, m_args.repository, m_args.recordId);
    // The order matters: the page is checked after the wait, as it may be gone by then. A false
    // answer covers both a refusal and a failed deletion, and the page stays open.
    if (co_await std::move(removing) && self)
        _close();
}

// Without a navigator around the page this does nothing.
void DocumentImportPreviewScreen::_close()
{
    if (PageNavigator *navigator = PageNavigator::of(this))
        navigator->popPage(this);
}

} // namespace norvash
