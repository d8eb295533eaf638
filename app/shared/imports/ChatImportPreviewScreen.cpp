/*
 * Shows an imported chat for review, then saves it or throws it away. The constructor moves the
 * messages into a list model; later edits of senders and inclusion go through that model, and the
 * save reads the messages back from it. The first show attaches the model to the view and starts a
 * match of the chat against the account's students, which fills in the student only while none is
 * chosen. The waiting steps are coroutines that hold a QPointer to the screen and test it after
 * the wait, since the page may be gone by then.
 */
#include "shared/imports/ChatImportPreviewScreen.h"

#include "account/repositories/M4Repository.h"
#include "account/sync/WorkerTasks.h"
#include "core/Async.h"
#include "shared/imports/ChatImportRules.h"
#include "shared/imports/ChatMessageList.h"
#include "shared/imports/ImportPreviewControls.h"
#include "shared/imports/M4ImportLauncher.h"
#include "ui/DPickers.h"
#include "ui/DesktopPageFrame.h"
#include "ui/DsDialog.h"
#include "ui/PageNavigator.h"
#include "ui/Tokens.h"

#include <QLabel>
#include <QListView>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QThreadPool>
#include <QVBoxLayout>

#include <algorithm>

namespace norvash {

namespace {

// The text format is fixed to plain because QLabel would otherwise guess, and could render a text
// that looks like markup as rich text.
QLabel *chatPlainLabel(const QString &text, const QString &objectName, QRgb fill, QRgb ink)
{
    auto *label = new QLabel(text);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    // The fill is written as #AARRGGBB to keep its alpha; the ink is written without alpha and so
    // is drawn opaque.
    label->setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; border-radius: 8px; padding: 8px 12px; }")
                             .arg(QColor::fromRgba(fill).name(QColor::HexArgb), QColor::fromRgba(ink).name()));
    return label;
}

// The parser's remarks, each an amber box of one line ("확인 필요 · " and the
// remark, the whole of it in the tooltip). Two are in sight and the rest
// scroll, so that a chat with many unreadable lines still leaves the room to
// its messages.
class ChatWarningDelegate final : public QStyledItemDelegate {
public:
    static constexpr int rowHeight = 32;
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const override
    {
        return {option.rect.width(), rowHeight};
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // The gap between boxes is part of the row: of the 32 pixels, 26 are the box and the
        // lowest 6 stay empty. A change of kGap alone therefore shrinks the box and leaves the
        // list height as it is.
        const QRect box = option.rect.adjusted(0, 0, 0, -kGap);
        QPainterPath path;
        path.addRoundedRect(QRectF(box), 8, 8);
        painter->fillPath(path, QColor::fromRgba(tokens::lightApricot));
        painter->setPen(QColor::fromRgba(tokens::warning));
        painter->setFont(option.font);
        const QRect text = box.adjusted(12, 0, -12, 0);
        painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
                          option.fontMetrics.elidedText(index.data().toString(), Qt::ElideRight, text.width()));
        // Pairs with the save() above. The painter is shared by the rows of the view, so the
        // render hint, pen and font must not leak into the next one.
        painter->restore();
    }

    static constexpr int kGap = 6;
};

QListWidget *chatWarningList(const QStringList &warnings)
{
    auto *list = new QListWidget;
    list->setObjectName(QStringLiteral("chat-import-warnings"));
    list->setFrameShape(QFrame::NoFrame);
    list->setSelectionMode(QAbstractItemView::NoSelection);
    list->setFocusPolicy(Qt::NoFocus);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Holds because sizeHint gives the same height for each row; a delegate with rows of varying
    // height could not keep this setting.
    list->setUniformItemSizes(true);
    list->setStyleSheet(QStringLiteral("QListWidget { background: transparent; }"));
    // The view does not take ownership of a delegate, so the list is also made its parent and
    // deletes it.
    list->setItemDelegate(new ChatWarningDelegate(list));
    for (const QString &warning : warnings) {
        // Passing the list to the constructor already adds the item, so no addItem call follows.
        auto *item = new QListWidgetItem(QStringLiteral("확인 필요 · ") + warning, list);
        item->setToolTip(item->text());
    }
    // One warning gives a height of 32 pixels, two give 64, and twenty still give 64 with the rest
    // scrolled.
    const int shown = int(std::min<qsizetype>(warnings.size(), 2));
    list->setFixedHeight(shown * ChatWarningDelegate::rowHeight);
    return list;
}

} // namespace

// m_args is declared before m_teacherName, so it is already filled when the name is copied out of
// it. Reading the `args` parameter there instead would read a moved-from object.
ChatImportPreviewScreen::ChatImportPreviewScreen(ChatImportPreviewArgs args, QWidget *parent)
    : QWidget(parent)
    , m_args(std::move(args))
    , m_teacherName(m_args.teacherName)
{
    setObjectName(QStringLiteral("chat-import-preview"));
    m_model = new ChatMessageListModel(this);
    m_model->setMessages(std::move(m_args.messages));
    // The model is now the one holder of the messages here. QList is implicitly shared, so a
    // reference left in m_args would make the first edit copy the whole list.
    m_args.messages.clear();

    // Start: the teacher's name applied. The names of the chat would be
    // matched against the phone's roster, which the desktop does not have, so
    // nothing matches yet; the account's students are matched once they are
    // read.
    if (!m_args.sendersFollowTeacher)
        _applyTeacherName();
    // Has to be set before the student dropdown is built further down, which takes it as its
    // starting value.
    m_studentId = m_args.initialStudentId;

    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    if (!m_args.senderNames.isEmpty()) {
        // The first option carries no name. Choosing it leaves the chat without a teacher, and
        // _applyTeacherName then makes each named message a parent's.
        QList<DSSelectField<QString>::Option> options{{std::nullopt, QStringLiteral("이름 선택")}};
        for (const QString &name : std::as_const(m_args.senderNames))
            options.append({name, name});
        // The callbacks of the controls hold a QPointer and not `this`, so a call that arrives
        // after the screen is destroyed does nothing.
        QPointer<ChatImportPreviewScreen> self(this);
        auto *teacher = new DSSelectField<QString>(m_teacherName, QStringLiteral("교사 이름"), std::move(options),
                                                   [self](std::optional<QString> chosen) {
                                                       if (self)
                                                           self->setTeacherName(std::move(chosen));
                                                   });
        teacher->setObjectName(QStringLiteral("chat-import-teacher"));
        column->addWidget(teacher);
    }
    if (!m_args.warnings.isEmpty())
        column->addWidget(chatWarningList(m_args.warnings));

    m_list = new QListView;
    m_list->setObjectName(QStringLiteral("chat-import-messages"));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setResizeMode(QListView::Adjust);
    // A year of chat holds tens of thousands of messages, each measured by
    // wrapping its text: they are laid out a few at a time between events,
    // never all within one.
    m_list->setLayoutMode(QListView::Batched);
    // At most 32 rows are laid out per batch, so a chat of 20000 messages takes 625 batches with
    // event handling in between.
    m_list->setBatchSize(32);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    m_list->verticalScrollBar()->setSingleStep(24);
    // The delegate measures and paints with the list's font, so this one setting decides both the
    // row heights and the drawn text.
    QFont messageFont = m_list->font();
    messageFont.setPixelSize(15);
    m_list->setFont(messageFont);
    m_delegate = new ChatMessageDelegate(m_list);
    QPointer<ChatImportPreviewScreen> self(this);
    // The delegate reports only a row number. The choice is a coroutine, started detached because
    // the click handler cannot wait for it.
    m_delegate->onSenderClicked = [self](int row) {
        if (self)
            launchDetached(self->_pickSender(row), QStringLiteral("chat sender choice"));
    };
    m_list->setItemDelegate(m_delegate);
    // The model is set once the screen shows (showEvent): every style change
    // on the way there (each parent the list is put into) lays the list out
    // again from its first row, which over a year of chat is milliseconds
    // each time.
    column->addWidget(m_list, 1);

    m_ambiguity = chatPlainLabel(QStringLiteral("이름이 같은 학생이 있어요. 학생을 확인해 주세요."),
                             QStringLiteral("chat-import-ambiguous"), tokens::lightApricot, tokens::warning);
    column->addWidget(m_ambiguity);
    m_students = new _StudentDropdown(m_studentId, [self](std::optional<QString> chosen) {
        if (self)
            self->m_studentId = std::move(chosen);
    });
    column->addWidget(m_students);
    // Hides the notice at first, as the flag is false until _matchLater reports an ambiguous
    // match.
    _updateAmbiguity();

    DesktopPageFrameOptions options;
    options.backLabel = QStringLiteral("뒤로");
    options.onBack = [self] {
        if (self)
            self->_close();
    };
    options.padding = QMargins(24, 8, 24, 16);
    auto *frame = new DesktopPageFrame(QStringLiteral("대화 미리보기"), body, std::move(options));

    m_saveBar = new _PreviewSaveBar(
        false,
        [self] {
            if (self)
                launchDetached(self->_save(), QStringLiteral("chat import save"));
        },
        [self] {
            if (self)
                launchDetached(self->_cancel(), QStringLiteral("chat import delete"));
        });

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Only the frame has a stretch factor, so it takes the spare height and the save bar stays at
    // the bottom, outside the frame.
    layout->addWidget(frame, 1);
    layout->addWidget(m_saveBar);
}

ChatImportPreviewScreen::~ChatImportPreviewScreen() = default;

const QList<ImportedChatMessage> &ChatImportPreviewScreen::messages() const
{
    return m_model->messages();
}

void ChatImportPreviewScreen::showEvent(QShowEvent *event)
{
    // The list lays itself out before it first paints, so the first frame
    // shows the messages.
    if (m_list->model() != m_model)
        m_list->setModel(m_model);
    QWidget::showEvent(event);
    // A widget can be shown more than once. The flag keeps the match to a single run, so a later
    // show neither reads the students again nor fills in a student the teacher has cleared.
    if (m_lateMatchStarted)
        return;
    m_lateMatchStarted = true;
    launchDetached(_matchLater(), QStringLiteral("chat student match"));
}

// Runs in two waits: reading the students, then matching on a worker. The result is applied only
// if the screen is still there, and a student the teacher picked in the meantime is kept.
QCoro::Task<> ChatImportPreviewScreen::_matchLater()
{
    QPointer<ChatImportPreviewScreen> self(this);
    // Declared outside the try block because the matching below still needs it.
    QList<mobile::Student> students;
    try {
        auto read = _repositoryStudents(this);
        students = co_await read;
    } catch (...) {
        // A late match that fails changes nothing.
        co_return;
    }
    // `self` has to be tested first: m_args is a member and may not be read once the screen is
    // gone. A student given by the caller ends the work here, so no ambiguity notice appears for
    // that chat.
    if (!self || m_args.initialStudentId)
        co_return;
    // A long chat is matched on a worker.
    auto matching = syncwork::run(
        [students = std::move(students), messages = m_model->messages()] {
            // Both lists are captured by value, so the worker reads a snapshot while the teacher
            // can go on editing the model. The chat body is assembled here too, which keeps that
            // work off the UI thread.
            return _studentMatch(students, assembleChatBody(messages));
        },
        QThreadPool::globalInstance());
    const StudentMatchResult match = co_await std::move(matching);
    if (!self)
        co_return;
    // Tested after the waits, not before, so a choice made while the match was running stands.
    if (!m_studentId && match.studentId) {
        m_studentId = match.studentId;
        m_students->setStudentId(m_studentId);
    }
    // Set whether or not a student is chosen already, so the notice can appear above a choice the
    // teacher has made.
    _hasAmbiguousStudentMatch = match.ambiguous;
    _updateAmbiguity();
}

void ChatImportPreviewScreen::_updateAmbiguity()
{
    m_ambiguity->setVisible(_hasAmbiguousStudentMatch);
}

// Brings the senders of the named messages in line with m_teacherName. Without sender names it
// returns at once, so an extracted chat keeps the senders it came with.
void ChatImportPreviewScreen::_applyTeacherName()
{
    if (m_args.senderNames.isEmpty())
        return;
    // The launcher hands a long chat over with its senders set already: it
    // is then neither copied nor shown anew.
    const QList<ImportedChatMessage> &shown = m_model->messages();
    // A message without a name always fits. With the teacher "Mina", a message by "Joon" marked as
    // parent fits too; the same message marked as other does not, and one such message is enough
    // to have the list set anew.
    const bool fits = std::all_of(shown.begin(), shown.end(), [this](const ImportedChatMessage &message) {
        const std::optional<ChatSender> sender = chatSenderByName(message, m_teacherName);
        return !sender || *sender == message.sender();
    });
    // withChatTeacher takes its list by value, so `shown` is not changed while the model still
    // holds it. The senders of named messages are all derived from the name again here, which also
    // replaces those the teacher had picked by hand.
    if (!fits)
        m_model->setMessages(withChatTeacher(shown, m_teacherName));
}

void ChatImportPreviewScreen::setTeacherName(std::optional<QString> name)
{
    // Stored first because _applyTeacherName reads the member.
    m_teacherName = std::move(name);
    _applyTeacherName();
}

// Ignores a row outside the list. _pickSender relies on this, as it calls in with a row number
// taken before its menu opened.
void ChatImportPreviewScreen::setSender(int row, ChatSender sender)
{
    if (row < 0 || row >= m_model->messages().size())
        return;
    // copyWith is given the sender alone, and the model announces a change of just this row, so
    // the list keeps its scroll position.
    m_model->replace(row, m_model->messages()[row].copyWith({.sender = sender}));
}

void ChatImportPreviewScreen::setIncluded(int row, bool included)
{
    if (row < 0 || row >= m_model->messages().size())
        return;
    m_model->replace(row, m_model->messages()[row].copyWith({.included = included}));
}

// For a choice made in code: it updates the member and the dropdown together. A choice made in the
// dropdown arrives through its callback, which needs to set the member only.
void ChatImportPreviewScreen::setStudentId(std::optional<QString> studentId)
{
    m_studentId = std::move(studentId);
    m_students->setStudentId(m_studentId);
}

QCoro::Task<> ChatImportPreviewScreen::_pickSender(int row)
{
    if (row < 0 || row >= m_model->messages().size())
        co_return;
    QPointer<ChatImportPreviewScreen> self(this);
    const QList<std::pair<ChatSender, QString>> options{
        {ChatSender::teacher, chatSenderLabel(ChatSender::teacher)},
        {ChatSender::parent, chatSenderLabel(ChatSender::parent)},
        {ChatSender::other, chatSenderLabel(ChatSender::other)},
        {ChatSender::unknown, chatSenderLabel(ChatSender::unknown)}};
    // The current sender of the row is passed along as the menu's selected value.
    auto pick = showDSelect<ChatSender>(this, m_model->messages()[row].sender(), options, QStringLiteral("말한 사람"));
    const std::optional<ChatSender> chosen = co_await std::move(pick);
    // No choice means the menu was left without picking, and the message keeps its sender.
    if (self && chosen)
        setSender(row, *chosen);
}

// Changes the flag and the save bar together. The flag is what stops a second _save; the bar only
// shows the state.
void ChatImportPreviewScreen::_setSaving(bool saving)
{
    m_saving = saving;
    m_saveBar->setSaving(saving);
}

QCoro::Task<> ChatImportPreviewScreen::_save()
{
    // A second click while the first save is still waiting ends here, so the chat is not stored
    // twice.
    if (m_saving)
        co_return;
    QPointer<ChatImportPreviewScreen> self(this);
    _setSaving(true);
    // The repository lives as long as the save, whatever happens to the screen.
    const std::shared_ptr<M4Repository> repository = m_args.repository;
    const QDateTime now = m_args.now ? m_args.now() : QDateTime::currentDateTime();
    // The exception is kept and handled after the try block, so success and failure pass through
    // the same test of the screen and the same return to the idle state.
    std::exception_ptr failure;
    try {
        auto save = repository->saveChat(now, m_model->messages(), m_args.recordId, m_studentId);
        co_await std::move(save);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // Done before the error is shown, so the teacher can try again: after a failure the screen
    // stays open with its edits.
    _setSaving(false);
    if (failure) {
        M4ImportLauncher::_handleImportError(this, failure, QString(), QStringLiteral("대화를 저장하지"));
        co_return;
    }
    _close();
}

QCoro::Task<> ChatImportPreviewScreen::_cancel()
{
    QPointer<ChatImportPreviewScreen> self(this);
    auto removing = _askAndDeleteImport(this, m_args.repository, m_args.recordId);
    // Closes only when the import was really deleted; otherwise the review goes on unchanged. The
    // wait comes first in the condition because `self` has to be tested after it.
    if (co_await std::move(removing) && self)
        _close();
}

// Without a page navigator above the screen this does nothing, and the screen stays where it is.
void ChatImportPreviewScreen::_close()
{
    if (PageNavigator *navigator = PageNavigator::of(this))
        navigator->popPage(this);
}

} // namespace norvash
