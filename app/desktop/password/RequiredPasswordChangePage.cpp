/*
 * Lays out the form for replacing a temporary password and sends the change through the session
 * coordinator. The current password comes from the session when it still holds the login password,
 * otherwise from an extra field. Both the button and Enter in the last field start submit, which
 * checks the input, marks the page busy and awaits the coordinator. Success leaves the page busy
 * for its owner to remove, while failure makes it usable again.
 */
#include "desktop/password/RequiredPasswordChangePage.h"

#include "account/session/SessionCoordinator.h"
#include "api/ApiException.h"
#include "api/ErrorMessages.h"
#include "core/Async.h"
#include "shared/support/SupportFieldDecoration.h"
#include "shared/support/SupportPrimaryButton.h"
#include "ui/KoreanWordText.h"
#include "ui/SnackBar.h"
#include "ui/Tokens.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace norvash {

namespace {

constexpr int minimumLength = 8;
constexpr int passwordPageMaxWidth = 560;
const QString fallback = QStringLiteral("비밀번호를 정하지 못했어요.");

// Rethrows the stored error to sort it by type. A network failure or a server status such as 503
// can be retried; a 422 can't, as sending the same input again would get the same kind of answer.
bool offersRetry(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ApiNetworkException &) {
        return true;
    } catch (const ApiException &exception) {
        return exception.statusCode() >= 500;
    } catch (...) {
        return false;
    }
}

// True only for the one error code that says the current password was wrong; submit then asks for
// it in the field.
bool refusesCurrent(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ApiException &exception) {
        return exception.code() == QStringLiteral("current_password_invalid");
    } catch (...) {
        return false;
    }
}

} // namespace

RequiredPasswordChangePage::RequiredPasswordChangePage(SessionCoordinator &session, QWidget *parent)
    : QWidget(parent)
    , m_session(session)
    , m_needsCurrent(!session.loginPassword().has_value())
{
    setAutoFillBackground(true);
    QPalette background = palette();
    background.setColor(QPalette::Window, tokens::color(tokens::white));
    setPalette(background);

    // The list is centred and at most 560 wide; the page's white fills the rest.
    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("required-password-list"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setMaximumWidth(passwordPageMaxWidth);
    outer->addStretch(1);
    // The large factor gives the list nearly all the width until it hits its maximum, and then the
    // side stretches share the rest: a 1000 wide page leaves 220 on each side.
    outer->addWidget(scroll, 1000);
    outer->addStretch(1);
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(24, 32, 24, 24);
    column->setSpacing(0);

    auto *title = new KoreanWordText(QStringLiteral("내 비밀번호를 정해 주세요"), TextRole::pageTitle, content);
    title->setObjectName(QStringLiteral("required-password-title"));
    column->addWidget(title);
    column->addSpacing(12);
    column->addWidget(new KoreanWordText(QStringLiteral("관리자가 보낸 임시 비밀번호는 처음 한 번만 써요. 앞으로 로그인할 때 쓸 "
                                                        "비밀번호를 정해 주세요."),
                                         TextRole::reading, content));
    const auto &scope = session.scope();
    if (scope && scope->profile() && !scope->profile()->email.isEmpty()) {
        column->addSpacing(8);
        auto *email = new KoreanWordText(scope->profile()->email, TextRole::bodyMuted, content);
        email->setObjectName(QStringLiteral("required-password-email"));
        column->addWidget(email);
    }
    column->addSpacing(28);

    m_current = _field(QStringLiteral("받은 임시 비밀번호"), QStringLiteral("required-password-current"));
    column->addWidget(m_current);
    // The gap is a widget rather than layout spacing so that it can be hidden together with the
    // field above it.
    m_currentGap = new QWidget(content);
    m_currentGap->setFixedHeight(12);
    column->addWidget(m_currentGap);
    m_new = _field(QStringLiteral("새 비밀번호 (8자 이상)"), QStringLiteral("required-password-new"));
    column->addWidget(m_new);
    column->addSpacing(12);
    m_confirm = _field(QStringLiteral("새 비밀번호 한 번 더"), QStringLiteral("required-password-confirm"));
    column->addWidget(m_confirm);
    column->addSpacing(8);
    column->addWidget(new KoreanWordText(QStringLiteral("바꾸면 다른 기기에서는 새 비밀번호로 다시 로그인해요."),
                                         TextRole::bodyMuted, content));
    column->addSpacing(28);

    m_submit = new SupportPrimaryButton(QStringLiteral("이 비밀번호로 시작하기"),
                                        [this] { launchDetached(submit(), QStringLiteral("Required password change")); });
    m_submit->setObjectName(QStringLiteral("required-password-submit"));
    column->addWidget(m_submit);
    column->addSpacing(8);
    m_signOut = new QPushButton(QStringLiteral("다른 계정으로 로그인"), content);
    m_signOut->setObjectName(QStringLiteral("required-password-sign-out"));
    m_signOut->setProperty("dKind", QStringLiteral("text"));
    m_signOut->setAutoDefault(false);
    m_signOut->setCursor(Qt::PointingHandCursor);
    // The connection lives as long as the page, not the session, so the session is reached through
    // a guarded pointer.
    QPointer<SessionCoordinator> guard(&m_session);
    connect(m_signOut, &QPushButton::clicked, this, [guard] {
        if (guard)
            launchDetached(guard->signOut(), QStringLiteral("Sign-out"));
    });
    column->addWidget(m_signOut, 0, Qt::AlignHCenter);
    column->addStretch(1);
    scroll->setWidget(content);
    // The page's white shows through.
    scroll->viewport()->setAutoFillBackground(false);
    // Has to follow setWidget, which turns automatic background filling on for the widget it
    // receives.
    content->setAutoFillBackground(false);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    // Enter walks through the fields in order and submits from the last one.
    connect(m_current->lineEdit(), &QLineEdit::returnPressed, this, [this] { m_new->lineEdit()->setFocus(); });
    connect(m_new->lineEdit(), &QLineEdit::returnPressed, this, [this] { m_confirm->lineEdit()->setFocus(); });
    connect(m_confirm->lineEdit(), &QLineEdit::returnPressed, this,
            [this] { launchDetached(submit(), QStringLiteral("Required password change")); });

    // Comes last because it shows or hides both the field and its gap, which must exist by now.
    _setNeedsCurrent(m_needsCurrent);
}

SupportTextField *RequiredPasswordChangePage::_field(const QString &label, const QString &key)
{
    auto *field = new SupportTextField(supportFieldDecoration(label));
    field->setObjectName(key + QStringLiteral("-field"));
    QLineEdit *edit = field->lineEdit();
    // The inner edit carries the plain key and the wrapper the key with "-field", so the two can
    // be looked up separately.
    edit->setObjectName(key);
    edit->setEchoMode(QLineEdit::Password);
    edit->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText
                              | Qt::ImhNoAutoUppercase);
    return field;
}

void RequiredPasswordChangePage::_setNeedsCurrent(bool needsCurrent)
{
    m_needsCurrent = needsCurrent;
    m_current->setVisible(needsCurrent);
    m_currentGap->setVisible(needsCurrent);
}

void RequiredPasswordChangePage::_setBusy(bool busy)
{
    // m_busy is what submit tests; the rest is for the user. Sign-out is disabled so that the
    // account can't be left from here in the middle of a request.
    m_busy = busy;
    m_submit->setBusy(busy);
    m_signOut->setEnabled(!busy);
}

QCoro::Task<> RequiredPasswordChangePage::submit()
{
    // Enter in the confirmation field calls submit directly, past the button, so a running change
    // has to be detected here.
    if (m_busy)
        co_return;
    const std::optional<QString> current =
        m_needsCurrent ? std::optional<QString>(m_current->lineEdit()->text()) : m_session.loginPassword();
    const QString next = m_new->lineEdit()->text();
    const QString confirmation = m_confirm->lineEdit()->text();
    QString refusal;
    // The first broken rule decides the message: "abc" confirmed as "abd" is refused for its
    // length, not the mismatch. The test for a missing current password must stay first, since the
    // last comparison dereferences it. Nothing is trimmed, so spaces count as part of a password.
    if (!current || current->isEmpty())
        refusal = QStringLiteral("받은 임시 비밀번호를 넣어 주세요.");
    else if (next.size() < minimumLength)
        refusal = QStringLiteral("새 비밀번호는 8자 이상으로 정해 주세요.");
    else if (next != confirmation)
        refusal = QStringLiteral("새 비밀번호가 서로 같지 않아요.");
    else if (next == *current)
        refusal = QStringLiteral("받은 비밀번호와 다른 비밀번호로 정해 주세요.");
    if (!refusal.isEmpty()) {
        showErrorSnack(this, refusal);
        co_return;
    }
    // Takes the focus away only if it lies inside this page, leaving other widgets alone.
    if (QWidget *focused = QApplication::focusWidget(); focused && isAncestorOf(focused))
        focused->clearFocus();
    _setBusy(true);

    QPointer<RequiredPasswordChangePage> self(this);
    // The gate may replace (and delete) the page as soon as the coordinator
    // stops requiring the change, before this step resumes; the note then
    // still goes to the window the page was shown in.
    QPointer<QWidget> host = window() != this ? window() : nullptr;
    // Stays null on success. Keeping the error lets the handling below run outside the catch
    // block, after the checks on whether the page still exists.
    std::exception_ptr failure;
    try {
        auto change = m_session.completeRequiredPasswordChange(*current, next);
        co_await change;
    } catch (...) {
        failure = std::current_exception();
    }
    // This branch uses only locals, because the page may already be deleted. Without a separate
    // host window there is no note.
    if (!failure) {
        // Busy stays: the gate replaces the page with its child.
        if (host) {
            SnackRequest request;
            request.message = QStringLiteral("새 비밀번호로 정했어요.");
            request.origin = host;
            SnackBarHost *snacks = SnackBarHost::of(host);
            snacks->enqueue(std::move(request));
            // This note goes after two seconds rather than the usual four.
            QPointer<SnackBarHost> snackGuard(snacks);
            // The timer is bound to the snack host and does nothing if that is gone. The message
            // is compared so that a different note showing by then isn't dismissed.
            QTimer::singleShot(2000, snacks, [snackGuard] {
                if (snackGuard && snackGuard->currentMessage() == QStringLiteral("새 비밀번호로 정했어요."))
                    snackGuard->dismissCurrent();
            });
        }
        co_return;
    }
    // With the page gone there is no form to restore, and touching its members would be invalid.
    if (!self)
        co_return;
    _setBusy(false);
    // Even if the session supplied the refused password, the field now appears and the next submit
    // reads from it instead. The new password and its confirmation stay filled in.
    if (refusesCurrent(failure)) {
        m_current->lineEdit()->clear();
        _setNeedsCurrent(true);
    }
    // Stays empty for errors that can't be retried. Otherwise it runs submit from the start, so
    // the fields are read and checked again.
    std::function<void()> retry;
    if (offersRetry(failure))
        retry = [self] {
            if (self)
                launchDetached(self->submit(), QStringLiteral("Required password change"));
        };
    showErrorSnack(this, friendlyErrorMessage(failure, fallback), retry);
}

} // namespace norvash
