/*
 * Shows a form with three masked password fields and sends the change to the server. Submitting
 * checks the input locally first, then waits for the request; a failure ends in a field error or a
 * message and leaves the form open for another try. Closing asks first when something was typed.
 * Both ways out meet in one step that reports the result to the page's owner. Two flags, one for a
 * running request and one for a finished page, keep these paths apart, and each coroutine checks
 * that the page still exists after waiting.
 */
#include "shared/support/ChangePasswordPage.h"

#include "api/ApiClient.h"
#include "api/ApiException.h"
#include "api/ErrorMessages.h"
#include "core/Async.h"
#include "shared/support/PasswordVisibilityButton.h"
#include "shared/support/SupportFieldDecoration.h"
#include "shared/support/SupportPageFrame.h"
#include "shared/support/SupportPlatform.h"
#include "shared/support/SupportPrimaryButton.h"
#include "ui/DModal.h"
#include "ui/KoreanWordText.h"
#include "ui/SnackBar.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QScrollArea>
#include <QShortcut>
#include <QVBoxLayout>

namespace norvash {

namespace {

const QString currentRequired = QStringLiteral("지금 비밀번호를 넣어 주세요.");
const QString tooShort = QStringLiteral("새 비밀번호는 8자 이상으로 정해 주세요.");
const QString mismatch = QStringLiteral("새 비밀번호가 서로 같지 않아요.");
const QString wrongCurrent = QStringLiteral("지금 비밀번호가 맞지 않아요.");
const QString changed = QStringLiteral("비밀번호를 바꿨어요. 다른 기기에서는 새 비밀번호로 다시 로그인해 주세요.");
// Compared with QString::size(), which counts UTF-16 units: 7 is refused, 8 passes. The number
// also stands in the text above and in the new password's label, so all three change together.
constexpr int minimumLength = 8;

} // namespace

QLineEdit *ChangePasswordPage::Field::edit() const
{
    return field->lineEdit();
}

ChangePasswordPage::ChangePasswordPage(ApiClient &client, QWidget *parent)
    : QWidget(parent)
    , m_client(client)
{
    setObjectName(QStringLiteral("change-password-page"));
    const bool phone = supportIsPhone(parent);

    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    const int side = phone ? 20 : 28;
    column->setContentsMargins(side, 8, side, 20);
    column->setSpacing(12);
    column->addWidget(new KoreanWordText(QStringLiteral("바꾸면 다른 기기에서는 로그아웃돼요."), TextRole::body));

    m_current = _field(QStringLiteral("지금 비밀번호"), QStringLiteral("change-password-current"));
    m_new = _field(QStringLiteral("새 비밀번호 (8자 이상)"), QStringLiteral("change-password-new"));
    m_confirm = _field(QStringLiteral("새 비밀번호 확인"), QStringLiteral("change-password-confirm"));
    for (const Field *field : {&m_current, &m_new, &m_confirm})
        column->addWidget(field->field);

    // The keyboard's submit key moves on, and submits from the last field.
    connect(m_current.edit(), &QLineEdit::returnPressed, this, [this] { m_new.edit()->setFocus(); });
    connect(m_new.edit(), &QLineEdit::returnPressed, this, [this] { m_confirm.edit()->setFocus(); });
    connect(m_confirm.edit(), &QLineEdit::returnPressed, this,
            [this] { launchDetached(submit(), QStringLiteral("Password change")); });

    // Created for both layouts but placed once: in the right-aligned row below, or on a phone by
    // the frame, which gets it as an argument.
    m_submit = new SupportPrimaryButton(QStringLiteral("바꾸기"),
                                        [this] { launchDetached(submit(), QStringLiteral("Password change")); });
    m_submit->setObjectName(QStringLiteral("change-password-submit"));
    if (!phone) {
        auto *row = new QHBoxLayout;
        row->addStretch(1);
        row->addWidget(m_submit);
        column->addLayout(row);
    }
    column->addStretch(1);
    scroll->setWidget(content);
    // The page's white shows through.
    scroll->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    m_frame = new SupportPageFrame(QStringLiteral("비밀번호 바꾸기"), scroll, phone ? m_submit : nullptr,
                                   [this] { launchDetached(close(), QStringLiteral("Password change close")); }, this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_frame);

    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // Escape works only while the focus is on this page or one of its children, so it doesn't act
    // for the rest of the window.
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this,
            [this] { launchDetached(close(), QStringLiteral("Password change close")); });

    // Focus given to the page itself lands in the first field.
    setFocusProxy(m_current.edit());
}

void ChangePasswordPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The current password has the focus when the page opens.
    if (!m_focusedOnce) {
        // A widget can be shown more than once; the flag keeps a later show from pulling the
        // cursor out of the field in use.
        m_focusedOnce = true;
        m_current.edit()->setFocus(Qt::OtherFocusReason);
    }
}

ChangePasswordPage::Field ChangePasswordPage::_field(const QString &label, const QString &key)
{
    Field field;
    field.field = new SupportTextField(supportFieldDecoration(label));
    field.field->setObjectName(key + QStringLiteral("-field"));
    QLineEdit *edit = field.field->lineEdit();
    edit->setObjectName(key);
    edit->setEchoMode(QLineEdit::Password);
    edit->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText
                              | Qt::ImhNoAutoUppercase);
    field.eye = new PasswordVisibilityButton;
    field.eye->setObjectName(key + QStringLiteral("-visibility"));
    field.field->setTrailing(field.eye);
    // The lambdas below outlive this call, so they capture the widget pointers and not the local
    // struct, which is returned by value.
    SupportTextField *support = field.field;
    PasswordVisibilityButton *eye = field.eye;
    connect(eye, &QToolButton::clicked, this, [edit, eye] {
        // The eye flips first and the echo mode follows its new state: from hidden, isShown()
        // becomes true and the text turns readable.
        eye->setShown(!eye->isShown());
        edit->setEchoMode(eye->isShown() ? QLineEdit::Normal : QLineEdit::Password);
    });
    // An edit clears the field's own error.
    connect(edit, &QLineEdit::textChanged, this, [support] {
        if (support->errorText())
            support->setErrorText(std::nullopt);
    });
    return field;
}

// Counts raw text, so even a single space makes the close ask first.
bool ChangePasswordPage::isDirty() const
{
    return !m_current.edit()->text().isEmpty() || !m_new.edit()->text().isEmpty()
           || !m_confirm.edit()->text().isEmpty();
}

void ChangePasswordPage::_setBusy(bool busy)
{
    m_busy = busy;
    m_submit->setBusy(busy);
}

// Emits at most once. The flag is set before the signal, so a slot that calls back into the page
// finds it finished. The result is true after a change and empty after a plain close.
void ChangePasswordPage::_pop(std::optional<bool> result)
{
    if (m_popped)
        return;
    m_popped = true;
    Q_EMIT popped(result);
}

QCoro::Task<> ChangePasswordPage::close()
{
    if (m_busy || m_popped)
        co_return;
    QPointer<ChangePasswordPage> self(this);
    if (isDirty()) {
        auto confirm = confirmDiscardChanges(this);
        const bool discard = co_await confirm;
        // The page may be gone once the dialog answers, so the pointer is tested before the
        // member. A request that started meanwhile wins, and the close is dropped.
        if (!self || !discard || self->m_busy)
            co_return;
    }
    _pop(std::nullopt);
}

QCoro::Task<> ChangePasswordPage::submit()
{
    if (m_busy || m_popped)
        co_return;
    // Copied before the wait, so later typing can't alter what is sent. Nothing is trimmed: spaces
    // count as part of a password.
    const QString current = m_current.edit()->text();
    const QString next = m_new.edit()->text();
    const QString confirmation = m_confirm.edit()->text();
    // Each rule sets only its own field's error; nothing is sent.
    if (current.isEmpty()) {
        m_current.field->setErrorText(currentRequired);
        co_return;
    }
    if (next.size() < minimumLength) {
        m_new.field->setErrorText(tooShort);
        co_return;
    }
    if (next != confirmation) {
        m_confirm.field->setErrorText(mismatch);
        co_return;
    }
    // Takes the focus away only when it sits inside this page.
    if (QWidget *focused = QApplication::focusWidget(); focused && isAncestorOf(focused))
        focused->clearFocus();
    // Set before the wait, so a second Enter or click returns at the guard above.
    _setBusy(true);

    QPointer<ChangePasswordPage> self(this);
    std::exception_ptr failure;
    try {
        auto change = m_client.changePassword(current, next);
        co_await change;
    } catch (...) {
        // Kept for later, so that success and failure both pass the check for a living page before
        // any member is used.
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (!failure) {
        // The message outlives the page: it shows on the window.
        if (QWidget *host = window(); host && host != this) {
            SnackRequest request;
            request.message = changed;
            request.origin = host;
            SnackBarHost::of(host)->enqueue(std::move(request));
        }
        // The busy state stays on after success, which also stops a close still waiting on its
        // dialog. Nothing touches the page after this call, since a slot may dispose of it.
        _pop(true);
        co_return;
    }
    // Lifted before any retry is offered, because submit() returns at once while busy.
    _setBusy(false);
    try {
        // Thrown again only to sort it by type; the stored pointer still serves for the message
        // text.
        std::rethrow_exception(failure);
    } catch (const ApiException &error) {
        // Shown at the field itself, with no message bar and no retry: the same input would fail
        // again.
        if (error.statusCode() == 401 || error.code() == QStringLiteral("current_password_invalid")) {
            m_current.field->setErrorText(wrongCurrent);
            co_return;
        }
        std::function<void()> retry;
        // A 503 gets a retry; a 400 leaves the function empty.
        if (error.statusCode() >= 500)
            retry = [self] {
                // The page may be gone when retry is pressed. If it lives, submit() reads and
                // checks the fields afresh.
                if (self)
                    launchDetached(self->submit(), QStringLiteral("Password change"));
            };
        showErrorSnack(this, friendlyErrorMessage(failure, QStringLiteral("비밀번호를 바꾸지 못했어요.")), retry);
    } catch (const ApiNetworkException &) {
        showErrorSnack(this, friendlyErrorMessage(failure, QStringLiteral("비밀번호를 바꾸지 못했어요.")), [self] {
            if (self)
                launchDetached(self->submit(), QStringLiteral("Password change"));
        });
    } catch (...) {
        showErrorSnack(this, friendlyErrorMessage(failure, QStringLiteral("비밀번호를 바꾸지 못했어요.")));
    }
}

} // namespace norvash
