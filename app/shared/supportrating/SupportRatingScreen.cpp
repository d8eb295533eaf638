/*
 * Runs a teacher's support rating of one student on a page that is redrawn whole from m_state.
 * Handlers launch coroutines that call the API, store the reply in m_state and call _rebuild(),
 * which has _scaffold() choose the view that fits. The path leads from the type picker to the
 * answers, which must be saved before the AI opinion can be requested, then to an optional
 * revision and the confirmation. setStudent() raises the generation, so late replies for the
 * former student are not applied. The memo and text fields outlive each redraw and move between
 * views.
 */
#include "shared/supportrating/SupportRatingScreen.h"

#include "api/ApiClient.h"
#include "api/ApiException.h"
#include "core/Async.h"
#include "core/Clock.h"
#include "core/Errors.h"
#include "core/Text.h"
#include "shared/support/SupportFieldDecoration.h"
#include "ui/CircularSpinner.h"
#include "ui/DPressable.h"
#include "ui/KitIcons.h"
#include "ui/KoreanWordText.h"
#include "ui/PageNavigator.h"
#include "ui/Tokens.h"
#include "ui/Typography.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace norvash {

using ui::phone::BadgeTone;
using ui::phone::DBadge;
using ui::phone::PrimaryButton;

namespace {

const QString ratingStartFailed = QStringLiteral("평정을 시작하지 못했어요.");
const QString ratingCatalogFailed = QStringLiteral("평정 문항을 불러오지 못했어요.");
constexpr int ratingQuestionFieldCount = 5;
constexpr int ratingColumnWidth = 680;

// Gives the #AARRGGBB form that style sheets accept, so the alpha is kept: 0x2970737C becomes
// "#2970737c".
QString ratingColor(QRgb rgba)
{
    return QColor::fromRgba(rgba).name(QColor::HexArgb);
}

KoreanWordText *ratingText(const QString &text, TextRole role, const QString &key = QString())
{
    auto *label = new KoreanWordText(text, role);
    if (!key.isEmpty())
        label->setObjectName(key);
    return label;
}

// Takes a kept widget out of the view that is about to be rebuilt.
void ratingKeep(QWidget *widget, QWidget *owner)
{
    if (widget && widget->parentWidget() != owner) {
        widget->hide();
        widget->setParent(owner);
    }
    // A kept field stays hidden until a view asks for it, otherwise it would lie over the page as
    // a loose child. _otherFields() and _ratingForm() therefore call show() on the fields they
    // place.
    if (widget)
        widget->hide();
}

} // namespace

SupportRatingScreen::SupportRatingScreen(ApiClient *api, QString studentId, QString studentName,
                                         std::optional<SupportRatingCatalogDto> catalog,
                                         std::optional<QString> typeKey, QWidget *parent)
    : QWidget(parent)
    , m_api(api)
    , m_studentId(std::move(studentId))
    , m_studentName(std::move(studentName))
    , m_pageCatalog(std::move(catalog))
    , m_typeKey(std::move(typeKey))
{
    setObjectName(QStringLiteral("support-rating-screen"));
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(QStringLiteral("#support-rating-screen { background: %1; }").arg(ratingColor(tokens::pageBackground)));
    // The page itself can hold the focus, so keyPressEvent() gets Escape even when no text field
    // is active.
    setFocusPolicy(Qt::StrongFocus);

    // The text fields live as long as the page and move into each rebuilt view.
    m_memoField = new QWidget(this);
    m_memoField->setObjectName(QStringLiteral("support-rating-memo-field"));
    auto *memoColumn = new QVBoxLayout(m_memoField);
    memoColumn->setContentsMargins(0, 0, 0, 0);
    memoColumn->setSpacing(6);
    memoColumn->addWidget(ratingText(QStringLiteral("교사 메모 (선택)"), TextRole::caption));
    m_memo = new QPlainTextEdit;
    m_memo->setObjectName(QStringLiteral("support-rating-memo"));
    m_memo->setAccessibleName(QStringLiteral("교사 메모 (선택)"));
    m_memo->setTabChangesFocus(true);
    m_memo->setFont(appText(this).body().toFont());
    {
        // Two lines tall; the box scrolls past four.
        const QFontMetrics metrics(m_memo->font());
        // The frame is what the box needs beyond its text lines: document margin and padding on
        // both sides, plus 2. With a line spacing of 20 and a frame of 30, the height may run from
        // 70 to 110.
        const int frame = int(2 * m_memo->document()->documentMargin()) + 2 * tokens::inputPadding + 2;
        m_memo->setMinimumHeight(2 * metrics.lineSpacing() + frame);
        m_memo->setMaximumHeight(4 * metrics.lineSpacing() + frame);
    }
    memoColumn->addWidget(m_memo);
    m_memoField->hide();

    m_otherName = new SupportTextField(supportFieldDecoration(QStringLiteral("지원 이름")), this);
    m_otherName->setObjectName(QStringLiteral("support-rating-other-name"));
    m_otherName->hide();
    connect(m_otherName->lineEdit(), &QLineEdit::textChanged, this, [this] { _updateStartButton(); });
    // Counting starts at 1 because the number appears in the label and the object name. The
    // position in m_otherQuestions is one less, and that order is the order in which the questions
    // are sent.
    for (int i = 1; i <= ratingQuestionFieldCount; ++i) {
        auto *field = new SupportTextField(supportFieldDecoration(QStringLiteral("문항 %1").arg(i)), this);
        field->setObjectName(QStringLiteral("support-rating-other-question-%1").arg(i));
        field->hide();
        connect(field->lineEdit(), &QLineEdit::textChanged, this, [this] { _updateStartButton(); });
        m_otherQuestions.append(field);
    }

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    auto *header = new ui::phone::ScreenHeader(QStringLiteral("지원 필요 평정"), [this] { goBack(); });
    header->setObjectName(QStringLiteral("support-rating-header"));
    if (header->leading())
        header->leading()->setObjectName(QStringLiteral("support-rating-back"));
    root->addWidget(header);
    m_bodyHost = new QVBoxLayout;
    m_bodyHost->setContentsMargins(0, 0, 0, 0);
    root->addLayout(m_bodyHost, 1);

    // This has to come last: the rebuild in _openPage() uses m_bodyHost and the kept fields made
    // above.
    _openPage();
}

SupportRatingScreen::~SupportRatingScreen() = default;

// --- requests ----------------------------------------------------------------------------

bool SupportRatingScreen::_requestIsCurrent(const _Ticket &ticket) const
{
    // The student id alone would not be enough. After switching from A to B and back to A the id
    // matches again, but the generation has risen by two, so a reply from the first visit is still
    // recognised as stale.
    return ticket.generation == m_state.generation && ticket.studentId == m_studentId;
}

// Starts a coroutine that nobody waits for. The label is read as Latin-1, so it has to stay plain
// ASCII text, unlike the Korean texts shown on the page.
void SupportRatingScreen::_launch(QCoro::Task<> task, const char *what)
{
    launchDetached(std::move(task), QString::fromLatin1(what));
}

// Shared start of the constructor and setStudent(). The view is drawn before the requests, so the
// page has content while they run. History and catalog load independently and each redraws when it
// arrives, in either order.
void SupportRatingScreen::_openPage()
{
    // Goes back to the catalog handed to the constructor. If there was none, a catalog fetched
    // earlier is dropped here and fetched again for the new student.
    m_state.catalog = m_pageCatalog;
    _rebuild();
    _launch(_loadHistory(), "support rating history");
    // The preset type can be chosen at once only when the catalog is already here; otherwise
    // _loadCatalog() does it after loading.
    if (!m_state.catalog)
        _launch(_loadCatalog(), "support rating catalogue");
    else if (m_typeKey)
        _launch(_selectTypeKey(*m_typeKey), "support rating type");
}

// Switches the page to another student without creating a new page. The same id only refreshes the
// name, so answers, memo and running requests are left alone; another id discards everything that
// belongs to the former student.
void SupportRatingScreen::setStudent(QString studentId, QString studentName)
{
    m_studentName = std::move(studentName);
    if (studentId == m_studentId) {
        _rebuild();
        return;
    }
    m_studentId = std::move(studentId);
    // Makes every ticket taken so far stale. Requests that are still running finish, but their
    // replies no longer reach m_state as a rating, catalog, history or error.
    ++m_state.generation;
    m_state.selectedType.reset();
    m_state.rating.reset();
    m_state.procedureText.reset();
    m_state.result.reset();
    m_state.error.reset();
    m_state.history.reset();
    m_state.answers.clear();
    // A stale request returns without clearing the busy flag, so it must be cleared here.
    // Otherwise the new student's page would keep its buttons disabled.
    m_state.busy = false;
    m_state.viewingHistory = false;
    // The revealing flag belongs to a reveal that may still run; it clears it.
    m_memo->clear();
    m_otherName->lineEdit()->clear();
    for (SupportTextField *field : std::as_const(m_otherQuestions))
        field->lineEdit()->clear();
    _openPage();
}

// Fetches the catalog without which _scaffold() can show only a spinner or an error. A missing
// client is thrown as an exception so that it takes the same path as a failed request.
QCoro::Task<> SupportRatingScreen::_loadCatalog()
{
    // The page may be destroyed while the coroutine is suspended. After each resumption self is
    // tested before any member is touched; the ticket check reads members and so has to come
    // second.
    QPointer<SupportRatingScreen> self(this);
    const _Ticket ticket = _ticket();
    try {
        if (!m_api)
            throw StateException(QStringLiteral("ApiClient is closed"));
        auto fetch = m_api->fetchSupportRatingCatalog();
        SupportRatingCatalogDto catalog = co_await std::move(fetch);
        if (!self || !_requestIsCurrent(ticket))
            co_return;
        m_state.catalog = std::move(catalog);
        _rebuild();
    } catch (...) {
        if (!self || !_requestIsCurrent(ticket))
            co_return;
        m_state.error = ratingCatalogFailed;
        _rebuild();
        co_return;
    }
    // Reached only after a successful load for the same student, as the other paths have returned
    // above.
    if (m_typeKey) {
        auto select = _selectTypeKey(*m_typeKey);
        co_await std::move(select);
    }
}

QCoro::Task<> SupportRatingScreen::_loadHistory()
{
    QPointer<SupportRatingScreen> self(this);
    const _Ticket ticket = _ticket();
    try {
        if (!m_api)
            throw StateException(QStringLiteral("ApiClient is closed"));
        auto fetch = m_api->fetchSupportRatingHistory(m_studentId);
        QList<SupportRatingHistoryDto> history = co_await std::move(fetch);
        if (!self || !_requestIsCurrent(ticket))
            co_return;
        m_state.history = std::move(history);
    } catch (...) {
        if (!self || !_requestIsCurrent(ticket))
            co_return;
        // A failed load counts as an empty history: the picker leaves out that section and no
        // error is shown, since a new rating can be started without it.
        m_state.history = QList<SupportRatingHistoryDto>();
    }
    _rebuild();
}

// Selects a type by its key as if the teacher had tapped it. A key that the catalog does not
// contain changes nothing, and the picker stays.
QCoro::Task<> SupportRatingScreen::_selectTypeKey(QString key)
{
    if (!m_state.catalog)
        co_return;
    for (const SupportRatingTypeDto &type : std::as_const(m_state.catalog->types)) {
        if (type.key == key) {
            auto select = _selectType(type);
            co_await std::move(select);
            // Returning here is required, not only quicker. While _selectType() was suspended the
            // catalog may have been replaced or the page destroyed, so the loop must not advance
            // its iterator.
            co_return;
        }
    }
}

// Drops what remains of an earlier rating and enters the chosen type. Types with fixed questions
// start at once, and the form shows a spinner meanwhile. Types with questions from the teacher
// stop here; _scaffold() shows the input fields, and _startOther() continues from their button.
QCoro::Task<> SupportRatingScreen::_selectType(SupportRatingTypeDto type)
{
    m_state.selectedType = type;
    m_state.rating.reset();
    // Answers are keyed by item number alone, so those of another type would otherwise appear as
    // chosen for the new questions.
    m_state.answers.clear();
    m_state.result.reset();
    m_state.error.reset();
    m_state.procedureText.reset();
    _rebuild();
    if (!type.teacherSuppliedQuestions) {
        auto start = _start(std::move(type));
        co_await std::move(start);
    }
}

// Starts a rating with the teacher's own questions. The readiness test is repeated here although
// the button is disabled without it, so the method does not rely on how it was called.
QCoro::Task<> SupportRatingScreen::_startOther()
{
    if (!m_state.selectedType || !_otherReady())
        co_return;
    QStringList questions;
    // Blank texts are not filtered out, so question 3 stays in third place. Whether the set may be
    // sent is decided by _otherReady() alone.
    for (const QString &question : _questionTexts())
        questions.append(text::trim(question));
    auto start = _start(*m_state.selectedType, text::trim(m_otherName->lineEdit()->text()), questions);
    co_await std::move(start);
}

// Asks the server to open a rating and ends in one of three states: a rating, a guidance text in
// place of a rating, or an error. The type is taken by value because it is needed again after the
// suspension, when the selected type in m_state may have changed.
QCoro::Task<> SupportRatingScreen::_start(SupportRatingTypeDto type, std::optional<QString> otherName,
                                          std::optional<QStringList> otherQuestions)
{
    QPointer<SupportRatingScreen> self(this);
    const _Ticket ticket = _ticket();
    // Set before the redraw, because rows, chips and buttons read the busy flag only when they are
    // built.
    m_state.busy = true;
    _rebuild();
    try {
        if (!m_api)
            throw StateException(QStringLiteral("ApiClient is closed"));
        auto start = m_api->startSupportRating(m_studentId, type.key, std::move(otherName), std::move(otherQuestions));
        SupportRatingDto rating = co_await std::move(start);
        if (self && _requestIsCurrent(ticket))
            _setRating(std::move(rating));
    } catch (const ApiException &error) {
        if (self && _requestIsCurrent(ticket)) {
            // This answer is no failure: the type has only a procedure to follow. Its text is
            // looked up in the catalog from the error's detail and the type's own guidance key,
            // and _scaffold() then shows the procedure card. Other API errors show the message
            // they carry.
            if (error.statusCode() == 409 && error.code() == QStringLiteral("procedure_only")) {
                const std::optional<QString> key = supportRatingProcedureKey(error.detail(), type.guidanceKey);
                m_state.procedureText = supportRatingProcedureText(m_state.catalog, key);
            } else {
                m_state.error = error.message();
            }
        }
    } catch (...) {
        if (self && _requestIsCurrent(ticket))
            m_state.error = ratingStartFailed;
    }
    // A stale request must not clear the busy flag, which may by now belong to a request for the
    // new student.
    if (!self || !_requestIsCurrent(ticket))
        co_return;
    m_state.busy = false;
    _rebuild();
}

// Takes over a rating from the server, including the answers it holds, so chips and saved values
// agree. Start, save, reveal, revision and history use it; confirmation does not.
void SupportRatingScreen::_setRating(SupportRatingDto rating)
{
    // The revised answers win over the first ones. If the rating has neither, as before the first
    // save, the chips picked so far are left untouched.
    const std::optional<QList<qint64>> base = rating.teacherRevised ? rating.teacherRevised : rating.teacherOriginal;
    if (base) {
        m_state.answers.clear();
        // The list counts from 0 and the answers from item number 1: a list of 2, 0, 3 gives item
        // 1 the value 2, item 2 the value 0 and item 3 the value 3.
        for (qsizetype i = 0; i < base->size(); ++i)
            m_state.answers.insert(i + 1, base->at(i));
    }
    // Overwritten only by a result that is present, so a judgement picked but not yet confirmed
    // survives the saving of a revision.
    if (rating.result)
        m_state.result = rating.result;
    m_state.rating = std::move(rating);
    _rebuild();
}

// A memo of blanks only counts as no memo and is sent as nullopt instead of an empty string.
std::optional<QString> SupportRatingScreen::_note() const
{
    const QString note = text::trim(m_memo->toPlainText());
    return note.isEmpty() ? std::nullopt : std::optional<QString>(note);
}

QStringList SupportRatingScreen::_questionTexts() const
{
    QStringList texts;
    for (const SupportTextField *field : m_otherQuestions)
        texts.append(field->lineEdit()->text());
    return texts;
}

// One rule for the button's enabled state and for _startOther(), so the two cannot drift apart.
bool SupportRatingScreen::_otherReady() const
{
    return _SupportRatingScreenState::_otherReady(m_otherName->lineEdit()->text(), _questionTexts());
}

// Common course of the requests that return a rating, apart from _start(). send makes the call,
// apply stores the reply and runs only if the page still exists and shows the same student, and
// failure is the text for any exception. Because of that check the callers may capture this in
// apply, whereas send works on copies.
QCoro::Task<> SupportRatingScreen::_request(std::function<QCoro::Task<SupportRatingDto>()> send, QString failure,
                                            std::function<void(SupportRatingDto)> apply, bool reveal)
{
    QPointer<SupportRatingScreen> self(this);
    const _Ticket ticket = _ticket();
    m_state.busy = true;
    // Only ever switched on here. A request without reveal must not end the revealing state of one
    // that is still waiting.
    m_state.revealing = m_state.revealing || reveal;
    _rebuild();
    try {
        if (!m_api)
            throw StateException(QStringLiteral("ApiClient is closed"));
        auto sending = send();
        SupportRatingDto rating = co_await std::move(sending);
        // apply runs inside the try block, so an exception thrown by it also ends in the failure
        // text.
        if (self && _requestIsCurrent(ticket))
            apply(std::move(rating));
    } catch (...) {
        if (self && _requestIsCurrent(ticket))
            m_state.error = failure;
    }
    // Must precede the ticket check, which already reads members of the page.
    if (!self)
        co_return;
    if (!_requestIsCurrent(ticket)) {
        // A reveal that outlived its student still ends the revealing state.
        if (reveal)
            m_state.revealing = false;
        // The busy flag is left as it is: setStudent() has cleared it, and it may since have been
        // set for the new student.
        co_return;
    }
    m_state.busy = false;
    if (reveal)
        m_state.revealing = false;
    _rebuild();
}

// Stores the teacher's first answers. The reply then carries teacherOriginal, and with it
// _ratingForm() drops the memo and save button and enables the AI button.
QCoro::Task<> SupportRatingScreen::_saveTeacher()
{
    if (!m_state.rating)
        co_return;
    // The id, answers and memo are copied before the request begins, so later taps do not change
    // what is sent.
    auto request = _request(
        [api = m_api, id = m_state.rating->id, answers = m_state.answerList(), note = _note()] {
            return api->saveSupportRatingTeacher(id, answers, note);
        },
        QStringLiteral("교사 평정을 저장하지 못했어요."), [this](SupportRatingDto rating) { _setRating(std::move(rating)); });
    co_await std::move(request);
}

// Fetches the AI opinion for a rating. The final true switches on the revealing state, which shows
// the waiting text and the busy button; the rule that the teacher's answers come first is kept by
// the button in _ratingForm().
QCoro::Task<> SupportRatingScreen::_revealAi()
{
    if (!m_state.rating)
        co_return;
    auto request = _request([api = m_api, id = m_state.rating->id] { return api->revealSupportRatingAi(id); },
                            QStringLiteral("AI 의견을 불러오지 못했어요."),
                            [this](SupportRatingDto rating) { _setRating(std::move(rating)); }, true);
    co_await std::move(request);
}

// Sends the answers changed after the AI opinion was seen, and does nothing when none differ. The
// memo field is no longer visible at this stage, but it keeps its text, which is sent along again.
QCoro::Task<> SupportRatingScreen::_saveRevision()
{
    if (!m_state.rating || !m_state._hasUnsavedRevision())
        co_return;
    auto request = _request(
        [api = m_api, id = m_state.rating->id, answers = m_state.answerList(), note = _note()] {
            return api->reviseSupportRating(id, answers, note);
        },
        QStringLiteral("바꾼 평정을 저장하지 못했어요."), [this](SupportRatingDto rating) { _setRating(std::move(rating)); });
    co_await std::move(request);
}

// Confirms the rating with the chosen result. Only the id and result are sent, not the answers, so
// changed answers have to be saved first; _resultPicker() keeps the button disabled until then.
QCoro::Task<> SupportRatingScreen::_confirm()
{
    if (!m_state.rating || !m_state.result)
        co_return;
    auto request = _request(
        [api = m_api, id = m_state.rating->id, result = *m_state.result] { return api->confirmSupportRating(id, result); },
        QStringLiteral("교사 판단을 확정하지 못했어요."), [this](SupportRatingDto rating) {
            // The answers and the result stay as the teacher chose them.
            m_state.rating = std::move(rating);
            // The rating just confirmed may now belong to the history, so the list is fetched
            // again and is ready when the picker is next shown.
            _launch(_loadHistory(), "support rating history");
        });
    co_await std::move(request);
}

// Opens a rating from the history. Its type has to be in the catalog, because the form takes the
// heading from there; a row whose type is missing does nothing when tapped.
QCoro::Task<> SupportRatingScreen::_openHistory(SupportRatingHistoryDto row)
{
    if (!m_state.catalog)
        co_return;
    std::optional<SupportRatingTypeDto> type;
    for (const SupportRatingTypeDto &candidate : std::as_const(m_state.catalog->types))
        if (candidate.key == row.typeKey) {
            type = candidate;
            break;
        }
    if (!type)
        co_return;
    // The state is switched only when the rating has arrived. If the request fails, the picker
    // therefore stays in view and shows the error.
    auto request = _request([api = m_api, id = row.id] { return api->fetchSupportRating(id); },
                            QStringLiteral("평정을 불러오지 못했어요."), [this, type](SupportRatingDto rating) {
                                m_state.selectedType = type;
                                m_state.viewingHistory = true;
                                // _setRating() leaves answers and result alone when the rating has
                                // none, so leftovers must be removed before it runs.
                                m_state.answers.clear();
                                m_state.result.reset();
                                m_state.error.reset();
                                _setRating(std::move(rating));
                            });
    co_await std::move(request);
}

// Clears the open rating and its memo but keeps the catalog and history, so the picker can be
// drawn without a new request.
void SupportRatingScreen::_backToPicker()
{
    m_state.viewingHistory = false;
    m_state.selectedType.reset();
    m_state.rating.reset();
    m_state.answers.clear();
    m_memo->clear();
    m_state.result.reset();
    m_state.error.reset();
    m_state.procedureText.reset();
    _rebuild();
}

// Target of the header's back control and of Escape. A rating opened from the history goes back to
// the picker first; from any other view, a rating in progress included, the page itself is left.
void SupportRatingScreen::goBack()
{
    if (m_state.viewingHistory) {
        _backToPicker();
        return;
    }
    _leave();
}

// Without a navigator above the page there is nothing to pop, and the call has no effect.
void SupportRatingScreen::_leave()
{
    if (PageNavigator *navigator = PageNavigator::of(this))
        navigator->popPage(this);
}

void SupportRatingScreen::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        goBack();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

// --- views -------------------------------------------------------------------------------

void SupportRatingScreen::_rebuild()
{
    // Replaces the whole body with one built from the current m_state. Changes to m_state become
    // visible only through this method, apart from the start button, which _updateStartButton()
    // adjusts in place.
    const bool hasType = m_state.selectedType.has_value();
    // The scroll position is carried over only between views of the same kind. Tapping a chip
    // keeps the place, while going from the picker to a rating or back starts at the top.
    const int scrolled = m_scroll && hasType == m_bodyHadType ? m_scroll->verticalScrollBar()->value() : 0;
    // The kept fields have to leave the old body before it is disposed of below, as a widget
    // deletes its children along with itself.
    ratingKeep(m_memoField, this);
    ratingKeep(m_otherName, this);
    for (SupportTextField *field : std::as_const(m_otherQuestions))
        ratingKeep(field, this);
    if (m_body) {
        m_bodyHost->removeWidget(m_body);
        m_body->hide();
        // A rebuild often starts in the tap handler of a chip inside this very body. Deleting it
        // at once would destroy the widget whose handler is still running.
        m_body->deleteLater();
    }
    m_body = _scaffold();
    m_bodyHost->addWidget(m_body);
    // A layout shows a new child of a shown page only on the next turn of the
    // event loop; the page is whole as soon as it is rebuilt.
    m_body->show();
    m_bodyHadType = hasType;
    if (m_scroll && scrolled > 0) {
        QPointer<QScrollArea> scroll = m_scroll;
        // The new scroll area has no range until its layout has run, and a value set now would be
        // clamped to 0. By the next turn another rebuild may have replaced the area, hence the
        // guarded pointer.
        QTimer::singleShot(0, this, [scroll, scrolled] {
            if (scroll)
                scroll->verticalScrollBar()->setValue(scrolled);
        });
    }
}

// Chooses the view from m_state. Without a catalog it is only a spinner or an error; otherwise a
// scrolling column with the student's name, the rule, an error if there is one, and one of four
// views.
QWidget *SupportRatingScreen::_scaffold()
{
    // The loading view has no scroll area, and _rebuild() must not find the one that belongs to
    // the old body.
    m_scroll.clear();
    if (!m_state.catalog) {
        auto *holder = new QWidget;
        holder->setObjectName(QStringLiteral("support-rating-loading"));
        auto *center = new QVBoxLayout(holder);
        center->setContentsMargins(24, 24, 24, 24);
        center->addStretch(1);
        if (m_state.error) {
            KoreanWordText *error = ratingText(*m_state.error, TextRole::body, QStringLiteral("support-rating-error"));
            error->setAlignment(Qt::AlignHCenter);
            center->addWidget(error);
        } else {
            center->addWidget(new CircularSpinner(28, 3, QColor::fromRgba(tokens::primary)), 0, Qt::AlignHCenter);
        }
        center->addStretch(1);
        return holder;
    }

    auto *column = new QWidget;
    column->setObjectName(QStringLiteral("support-rating-column"));
    column->setMaximumWidth(ratingColumnWidth);
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(24, 20, 24, 32);
    layout->setSpacing(12);
    layout->addWidget(ratingText(m_studentName, TextRole::pageTitle, QStringLiteral("support-rating-student")));
    layout->addWidget(ratingText(QStringLiteral("교사가 먼저 문항별 장면을 떠올려 고른 뒤에만 AI 의견을 볼 수 있어요."),
                                 TextRole::bodyMuted, QStringLiteral("support-rating-rule")));
    if (m_state.error) {
        QWidget *error = _notice(*m_state.error, true);
        error->setObjectName(QStringLiteral("support-rating-error"));
        layout->addWidget(error);
    }
    const SupportRatingTypeDto *type = m_state.selectedType ? &*m_state.selectedType : nullptr;
    // The order matters. After a procedure-only answer the type is still selected without a
    // rating, so testing the type first would show the waiting spinner in place of the text. A
    // type with the teacher's questions shows its fields until the rating exists and then the same
    // form as the others.
    if (m_state.procedureText)
        layout->addWidget(_procedureCard());
    else if (!type)
        layout->addWidget(_typePicker());
    else if (!type->teacherSuppliedQuestions || m_state.rating)
        layout->addWidget(_ratingForm());
    else
        layout->addWidget(_otherFields());
    layout->addStretch(1);

    auto *page = new QWidget;
    auto *centered = new QHBoxLayout(page);
    centered->setContentsMargins(0, 0, 0, 0);
    centered->addStretch(0);
    // The column grows up to 680 and the two stretches share the rest: a page 1000 wide leaves 160
    // on each side.
    centered->addWidget(column, 1);
    centered->addStretch(0);
    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("support-rating-scroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setWidget(page);
    // The scroll area makes its widget fill itself; the page colour comes from
    // the screen behind it.
    page->setAutoFillBackground(false);
    m_scroll = scroll;
    return scroll;
}

QWidget *SupportRatingScreen::_card(QWidget *content, const QString &key)
{
    auto *card = new ui::phone::DCard(content, QMargins(16, 16, 16, 16), tokens::white, tokens::border);
    card->setObjectName(key);
    return card;
}

QWidget *SupportRatingScreen::_notice(const QString &text, bool negative)
{
    auto *box = new QFrame;
    box->setObjectName(QStringLiteral("support-rating-notice"));
    // Keyed by a property: callers give the box a name of their own.
    box->setProperty("ratingNotice", true);
    // The attribute selector keeps the fill on this frame and off the label inside it.
    box->setStyleSheet(QStringLiteral("QFrame[ratingNotice=\"true\"] { background: %1; border-radius: 8px; }")
                           .arg(negative ? QStringLiteral("#FFFDECEC") : ratingColor(tokens::faintFill)));
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(12, 10, 12, 10);
    KoreanWordText *label = ratingText(text, TextRole::body, QStringLiteral("support-rating-notice-text"));
    label->setColorOverride(negative ? tokens::destructiveText : tokens::ink);
    layout->addWidget(label);
    return box;
}

// Builds a tappable row for a type or a history entry. An empty detail adds no second line, so the
// row does not reserve room for one.
QWidget *SupportRatingScreen::_outlinedRow(const QString &key, const QString &title, const QString &detail,
                                           std::function<void()> onTap)
{
    auto *face = new QFrame;
    face->setObjectName(QStringLiteral("support-rating-row-face"));
    face->setStyleSheet(QStringLiteral("QFrame#support-rating-row-face { background: %1; border: 1px solid %2; "
                                       "border-radius: 10px; }")
                            .arg(ratingColor(tokens::white), ratingColor(tokens::strongBorder)));
    face->setMinimumHeight(48);
    auto *row = new QHBoxLayout(face);
    row->setContentsMargins(16, 10, 12, 10);
    row->setSpacing(8);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(ratingText(title, TextRole::itemTitle, QStringLiteral("support-rating-row-title")));
    if (!detail.isEmpty())
        texts->addWidget(ratingText(detail, TextRole::caption, QStringLiteral("support-rating-row-detail")));
    row->addLayout(texts, 1);
    row->addWidget(new KitIconView(KitIcon::chevronRight, 18, QColor::fromRgba(tokens::hint)));
    auto *tap = new Pressable(face, std::move(onTap), 0.99);
    tap->setObjectName(key);
    tap->setAccessibleName(title);
    // Fixed when the row is built, so a change of the busy flag takes effect with the next
    // _rebuild().
    tap->setTapEnabled(!m_state.busy);
    return tap;
}

QWidget *SupportRatingScreen::_button(const QString &key, const QString &label, bool enabled,
                                      std::function<void()> onTap, std::optional<KitIcon> icon, bool busy)
{
    auto *button = new PrimaryButton(label, std::move(onTap), icon, enabled, busy);
    button->setObjectName(key);
    return button;
}

// Builds one choice, used for answers and for the final result. The selection shows in the fill,
// the border, the text weight and the "selected" property; all are fixed at creation, so a tap
// handler has to change m_state and rebuild.
QWidget *SupportRatingScreen::_choiceChip(const QString &key, const QString &label, const QString &detail,
                                          bool selected, std::function<void()> onTap)
{
    auto *face = new QFrame;
    face->setObjectName(QStringLiteral("support-rating-chip-face"));
    face->setStyleSheet(QStringLiteral("QFrame#support-rating-chip-face { background: %1; border: %2px solid %3; "
                                       "border-radius: 8px; }")
                            .arg(ratingColor(selected ? tokens::lightApricot : tokens::white))
                            .arg(selected ? 2 : 1)
                            .arg(ratingColor(selected ? tokens::primary : tokens::outline)));
    face->setMinimumHeight(44);
    auto *column = new QVBoxLayout(face);
    column->setContentsMargins(12, 8, 12, 8);
    column->setSpacing(2);
    KoreanWordText *title = ratingText(label, TextRole::controlLabel, QStringLiteral("support-rating-chip-label"));
    title->setWeightOverride(selected ? 600 : 500);
    title->setColorOverride(selected ? tokens::primary : tokens::strongSecondary);
    column->addWidget(title);
    if (!detail.isEmpty())
        column->addWidget(ratingText(detail, TextRole::caption, QStringLiteral("support-rating-chip-detail")));
    auto *tap = new Pressable(face, std::move(onTap), 0.97);
    tap->setObjectName(key);
    tap->setAccessibleName(detail.isEmpty() ? label : label + u' ' + detail);
    tap->setProperty("selected", selected);
    tap->setTapEnabled(!m_state.busy);
    return tap;
}

// Joins label and detail with a line break, at which _questionCard() splits them again: "A" with
// the detail "B" becomes a title "A" and a second line "B". A detail that repeats the label is
// left out.
QString SupportRatingScreen::_anchorChipLabel(const SupportRatingAnchorDto &anchor) const
{
    if (!anchor.detail.isEmpty() && anchor.detail != anchor.label)
        return anchor.label + u'\n' + anchor.detail;
    return anchor.label;
}

QString SupportRatingScreen::_dayLabel(const QDate &date) const
{
    return supportRatingDayLabel(date, Clock::system().now().toLocalTime().date());
}

// Lists the catalog's types in their given order, followed by the history. Each handler keeps its
// own copy of the type, since the catalog may be replaced while the row exists.
QWidget *SupportRatingScreen::_typePicker()
{
    auto *picker = new QWidget;
    picker->setObjectName(QStringLiteral("support-rating-type-picker"));
    auto *layout = new QVBoxLayout(picker);
    layout->setContentsMargins(0, 8, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(ratingText(QStringLiteral("살펴볼 지원"), TextRole::sectionTitle));
    for (const SupportRatingTypeDto &type : std::as_const(m_state.catalog->types)) {
        layout->addWidget(_outlinedRow(QStringLiteral("support-rating-type-") + type.key, type.name, QString(),
                                       [this, type] { _launch(_selectType(type), "support rating type"); }));
    }
    // A history still loading and an empty one look the same here: the section with its heading is
    // missing.
    if (m_state.history && !m_state.history->isEmpty()) {
        layout->addSpacing(12);
        layout->addWidget(ratingText(QStringLiteral("확정한 평정"), TextRole::sectionTitle));
        for (const SupportRatingHistoryDto &row : std::as_const(*m_state.history))
            layout->addWidget(_historyRow(row));
    }
    return picker;
}

QWidget *SupportRatingScreen::_historyRow(const SupportRatingHistoryDto &row)
{
    const QDate today = Clock::system().now().toLocalTime().date();
    // The handler copies the row because _loadHistory() may replace the list it comes from.
    return _outlinedRow(QStringLiteral("support-rating-history-") + row.id,
                        supportRatingHistoryTitle(m_state.catalog, row), supportRatingHistoryDetail(row, today),
                        [this, row] { _launch(_openHistory(row), "support rating history open"); });
}

QWidget *SupportRatingScreen::_otherFields()
{
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->addWidget(ratingText(m_state.selectedType->name, TextRole::sectionTitle));
    layout->addWidget(m_otherName);
    // Adding a widget to a layout does not undo the explicit hide() from ratingKeep(), so each
    // field has to be shown by hand.
    m_otherName->show();
    for (SupportTextField *field : std::as_const(m_otherQuestions)) {
        layout->addWidget(field);
        field->show();
    }
    auto *start = new PrimaryButton(QStringLiteral("문항으로 평정 시작"),
                                    [this] { _launch(_startOther(), "support rating start"); }, std::nullopt,
                                    !m_state.busy && _otherReady());
    start->setObjectName(QStringLiteral("support-rating-start-other"));
    // Remembered so that typing can switch the button without a rebuild.
    m_startButton = start;
    layout->addWidget(start);
    return _card(content, QStringLiteral("support-rating-other-fields"));
}

// Runs on each change of the name or a question. A full _rebuild() would take the field out of the
// view and hide it, and the teacher would lose the focus while typing.
void SupportRatingScreen::_updateStartButton()
{
    if (m_startButton)
        m_startButton->setEnabledFlag(!m_state.busy && _otherReady());
}

QWidget *SupportRatingScreen::_procedureCard()
{
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    auto *badge = new DBadge(QStringLiteral("절차 안내"), BadgeTone::orange);
    badge->setObjectName(QStringLiteral("support-rating-procedure-badge"));
    layout->addWidget(badge, 0, Qt::AlignLeft);
    layout->addWidget(ratingText(m_state.procedureText.value_or(QString()), TextRole::body,
                                 QStringLiteral("support-rating-procedure-text")));
    auto *other = new ui::phone::SecondaryButton(QStringLiteral("다른 지원 살펴보기"), [this] {
        // Both values have to go: the text is what _scaffold() tests first, and a type left
        // selected would lead to the form instead of the picker.
        m_state.selectedType.reset();
        m_state.procedureText.reset();
        _rebuild();
    }, std::nullopt, 44);
    other->setObjectName(QStringLiteral("support-rating-other-support"));
    layout->addWidget(other);
    return _card(content, QStringLiteral("support-rating-procedure-only"));
}

// Shows a rating at its present stage. Before the first save there are chips, the memo and the
// save button; after it the AI button becomes usable; once the opinion is there, the notice, the
// button for a revision and the result card follow.
QWidget *SupportRatingScreen::_ratingForm()
{
    auto *form = new QWidget;
    form->setObjectName(QStringLiteral("support-rating-form"));
    auto *layout = new QVBoxLayout(form);
    layout->setContentsMargins(0, 8, 0, 0);
    layout->setSpacing(12);
    if (!m_state.rating) {
        layout->addSpacing(24);
        auto *spinner = new CircularSpinner(28, 3, QColor::fromRgba(tokens::primary));
        spinner->setObjectName(QStringLiteral("support-rating-waiting"));
        layout->addWidget(spinner, 0, Qt::AlignHCenter);
        return form;
    }
    const SupportRatingDto &rating = *m_state.rating;
    const bool teacherSaved = rating.teacherOriginal.has_value();
    const bool aiShown = rating.ai.has_value();

    auto *heading = new QHBoxLayout;
    heading->setSpacing(8);
    heading->addWidget(ratingText(m_state.selectedType->name, TextRole::sectionTitle, QStringLiteral("support-rating-type-name")));
    if (rating.isConfirmed()) {
        auto *badge = new DBadge(QStringLiteral("확정"), BadgeTone::green);
        badge->setObjectName(QStringLiteral("support-rating-confirmed-badge"));
        heading->addWidget(badge);
    }
    heading->addStretch(1);
    layout->addLayout(heading);

    for (const SupportRatingQuestionDto &question : m_state._questions())
        layout->addWidget(_questionCard(question));

    if (!teacherSaved) {
        layout->addWidget(m_memoField);
        m_memoField->show();
        // Saving needs an answer to the questions as judged by allAnswered(). Each chip tap
        // rebuilds the form, so the button follows the choices.
        layout->addWidget(_button(QStringLiteral("support-rating-save-teacher"), QStringLiteral("교사 평정 저장"),
                                  !m_state.busy && m_state.allAnswered(),
                                  [this] { _launch(_saveTeacher(), "support rating save"); }));
    }
    if (!aiShown) {
        const bool revealing = m_state.revealing;
        // The button is visible from the start but stays disabled until teacherOriginal exists, so
        // the teacher's first choice is made without knowing the AI's. While revealing it loses
        // its icon and shows the busy state.
        layout->addWidget(_button(QStringLiteral("support-rating-reveal-ai"),
                                  revealing ? QStringLiteral("AI 의견 만드는 중") : QStringLiteral("AI 의견 보기"),
                                  !m_state.busy && teacherSaved, [this] { _launch(_revealAi(), "support rating reveal"); },
                                  revealing ? std::nullopt : std::optional<KitIcon>(KitIcon::sparkle), revealing));
    }
    if (m_state.revealing)
        layout->addWidget(ratingText(QStringLiteral("기록을 읽고 있어요. 1분쯤 걸릴 수 있어요."), TextRole::bodyMuted,
                                     QStringLiteral("support-rating-revealing-hint")));
    if (!teacherSaved)
        layout->addWidget(ratingText(QStringLiteral("교사 평정을 저장하면 AI 의견을 볼 수 있어요."), TextRole::bodyMuted,
                                     QStringLiteral("support-rating-reveal-hint")));
    if (aiShown) {
        layout->addWidget(_aiNotice());
        // The button appears only while the chips differ from what is saved, and not at all for a
        // confirmed rating.
        if (!rating.isConfirmed() && m_state._hasUnsavedRevision())
            layout->addWidget(_button(QStringLiteral("support-rating-save-revision"), QStringLiteral("바꾼 평정 저장"),
                                      !m_state.busy, [this] { _launch(_saveRevision(), "support rating revise"); }));
        layout->addWidget(_resultPicker());
    }
    return form;
}

// Writes a stored value in the catalog's words. With the prefix "AI", a value whose anchor is
// labelled "A" gives "AI · A"; a value the catalog does not know is shown as its number, as in "AI
// · 2".
QWidget *SupportRatingScreen::_pickedAnswer(const QString &prefix, qint64 value, BadgeTone tone)
{
    QString text = prefix + QStringLiteral(" · ");
    const SupportRatingAnchorDto *anchor = nullptr;
    for (const SupportRatingAnchorDto &candidate : std::as_const(m_state.catalog->anchors))
        if (candidate.value == value) {
            anchor = &candidate;
            break;
        }
    if (anchor) {
        text += anchor->label;
        if (!anchor->detail.isEmpty())
            text += QStringLiteral(" · ") + anchor->detail;
    } else {
        text += QString::number(value);
    }
    return new DBadge(text, tone);
}

// Draws one question according to the stage of the rating. Before the first save it has chips;
// afterwards badges compare the first, AI and final values. Chips return only after the AI opinion
// has arrived and until the rating is confirmed.
QWidget *SupportRatingScreen::_questionCard(const SupportRatingQuestionDto &question)
{
    const SupportRatingDto &rating = *m_state.rating;
    const qint64 n = question.itemNo;
    const QString number = QString::number(n);
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->addWidget(ratingText(question.prompt, TextRole::body, QStringLiteral("support-rating-prompt")));

    // Draws the anchors as chips in two columns. The prefix sets the object names of first and
    // revised answers apart, while both write to the same m_state.answers.
    const auto chips = [&](const QString &prefix) {
        auto *grid = new QGridLayout;
        grid->setHorizontalSpacing(8);
        grid->setVerticalSpacing(8);
        int index = 0;
        for (const SupportRatingAnchorDto &anchor : std::as_const(m_state.catalog->anchors)) {
            const QString label = _anchorChipLabel(anchor);
            const qsizetype lineBreak = label.indexOf(u'\n');
            const qint64 value = anchor.value;
            // left() with a negative length returns the whole string, so a label without a line
            // break needs no special case. The contains() test is there for a value of -1, which
            // would otherwise equal the default of an unanswered question.
            QWidget *chip = _choiceChip(prefix + number + u'-' + QString::number(value), label.left(lineBreak),
                                        lineBreak < 0 ? QString() : label.mid(lineBreak + 1),
                                        m_state.answers.value(n, -1) == value && m_state.answers.contains(n),
                                        [this, n, value] {
                                            // The number and value are captured by copy, as the
                                            // question and this function's locals are gone when
                                            // the tap comes. A second tap on another chip replaces
                                            // the earlier answer.
                                            m_state.answers.insert(n, value);
                                            _rebuild();
                                        });
            // Fills row by row: index 3, the fourth anchor, lands in row 1, column 1.
            grid->addWidget(chip, index / 2, index % 2);
            ++index;
        }
        grid->setColumnStretch(0, 1);
        grid->setColumnStretch(1, 1);
        layout->addLayout(grid);
    };

    if (!rating.teacherOriginal) {
        chips(QStringLiteral("support-rating-answer-"));
        return _card(content, QStringLiteral("support-rating-question-") + number);
    }
    const QList<qint64> &original = *rating.teacherOriginal;
    // Item numbers count from 1 and the list from 0, so item 3 reads index 2. If only two values
    // were saved, first stays empty and the question gets no badge for it.
    const std::optional<qint64> first = n - 1 >= 0 && n - 1 < original.size() ? std::optional(original.at(n - 1))
                                                                               : std::nullopt;
    auto *badges = new QVBoxLayout;
    badges->setSpacing(6);
    const auto addBadge = [&](QWidget *badge, const QString &key) {
        badge->setObjectName(key + number);
        badges->addWidget(badge, 0, Qt::AlignLeft);
    };
    if (first)
        addBadge(_pickedAnswer(QStringLiteral("처음 고른 값"), *first, BadgeTone::blue),
                 QStringLiteral("support-rating-first-"));
    if (rating.ai) {
        for (const SupportRatingAiItemDto &item : std::as_const(rating.ai->items)) {
            if (item.itemNo != n)
                continue;
            // The AI badge appears only where its value differs from the teacher's first one, so
            // agreement leaves a single badge. A missing first value counts as different. The
            // string is read only after is_string() has held.
            if (const std::optional<qint64> ai = item.numericValue(); ai && ai != first)
                addBadge(_pickedAnswer(QStringLiteral("AI"), *ai, BadgeTone::violet), QStringLiteral("support-rating-ai-"));
            else if (item.value.is_string() && item.value.get<std::string>() == "no_record")
                addBadge(new DBadge(QStringLiteral("AI · 확인된 기록 없음"), BadgeTone::neutral),
                         QStringLiteral("support-rating-no-record-"));
            break;
        }
    }
    // The final value gets its own badge only when it departs from the first: 2 revised to 3 shows
    // it, 2 kept as 2 does not.
    if (rating.isConfirmed() && rating.teacherRevised && n - 1 >= 0 && n - 1 < rating.teacherRevised->size()
        && std::optional(rating.teacherRevised->at(n - 1)) != first)
        addBadge(_pickedAnswer(QStringLiteral("확정한 값"), rating.teacherRevised->at(n - 1), BadgeTone::green),
                 QStringLiteral("support-rating-final-"));
    layout->addLayout(badges);
    if (rating.ai && !rating.isConfirmed()) {
        layout->addWidget(ratingText(QStringLiteral("AI 의견을 본 뒤 최종으로 고를 값"), TextRole::caption,
                                     QStringLiteral("support-rating-revise-caption")));
        chips(QStringLiteral("support-rating-revised-answer-"));
    }
    return _card(content, QStringLiteral("support-rating-question-") + number);
}

// Needs a catalog and an AI opinion, which are used without a check; _ratingForm() calls it only
// when the opinion is there.
QWidget *SupportRatingScreen::_aiNotice()
{
    const QStringList lines = supportRatingAiNoticeLines(*m_state.catalog, *m_state.rating->ai);
    QWidget *notice = _notice(lines.join(u'\n'));
    notice->setObjectName(QStringLiteral("support-rating-ai-notice"));
    return notice;
}

// Draws the last step: two possible judgements and the confirm button, or a confirmed mark in its
// place. Neither judgement is preselected as long as m_state.result is empty.
QWidget *SupportRatingScreen::_resultPicker()
{
    const SupportRatingDto &rating = *m_state.rating;
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->addWidget(ratingText(QStringLiteral("교사 판단"), TextRole::sectionTitle));
    auto *chips = new QHBoxLayout;
    chips->setSpacing(8);
    for (const QString &result : {QStringLiteral("not_applicable"), QStringLiteral("observe_more")}) {
        QString key = result;
        // Object names use hyphens, while m_state and the server keep the underscore:
        // "not_applicable" becomes "not-applicable" only in the name.
        key.replace(u'_', u'-');
        chips->addWidget(_choiceChip(QStringLiteral("support-rating-result-") + key, supportRatingResultLabel(result),
                                     QString(), m_state.result == result, [this, result] {
                                         m_state.result = result;
                                         _rebuild();
                                     }),
                         1);
    }
    layout->addLayout(chips);
    const bool unsaved = m_state._hasUnsavedRevision();
    if (unsaved)
        layout->addWidget(ratingText(QStringLiteral("바꾼 평정을 먼저 저장해 주세요."), TextRole::caption,
                                     QStringLiteral("support-rating-save-first")));
    if (rating.isConfirmed()) {
        auto *done = new QWidget;
        done->setObjectName(QStringLiteral("support-rating-confirmed"));
        auto *row = new QHBoxLayout(done);
        row->setContentsMargins(0, 4, 0, 0);
        row->setSpacing(6);
        row->addWidget(new KitIconView(KitIcon::check, 18, QColor::fromRgba(0xFF0A8F4E)));
        KoreanWordText *label = ratingText(QStringLiteral("확정했어요"), TextRole::itemTitle);
        label->setColorOverride(0xFF0A8F4E);
        row->addWidget(label, 1);
        layout->addWidget(done);
    } else {
        // Three conditions must hold: no request is running, a judgement is picked and no changed
        // answers are waiting. The last one matters because _confirm() does not send the answers.
        layout->addWidget(_button(QStringLiteral("support-rating-confirm"), QStringLiteral("확정"),
                                  !m_state.busy && m_state.result.has_value() && !unsaved,
                                  [this] { _launch(_confirm(), "support rating confirm"); }));
    }
    return _card(content, QStringLiteral("support-rating-result"));
}

} // namespace norvash
