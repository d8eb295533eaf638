/*
 * Builds the sign-in card and switches it between signing in, confirming a password reset and
 * giving way to the sign-up form. A few flags and an optional message hold the state; handlers
 * change them and _refresh redraws the form from them, so the flags must be set before it runs.
 * Each request is a detached coroutine that checks and sets the busy flag, awaits the service and
 * touches the page again only if its guard pointer shows that the page still exists. Failures
 * reach the user as a snack with a retry action, except a sign-in that was overtaken, which passes
 * in silence.
 */
#include "desktop/DesktopAuthPage.h"

#include "account/session/SessionCoordinator.h"
#include "api/ApiClient.h"
#include "api/ApiException.h"
#include "api/ErrorMessages.h"
#include "api/MutationErrors.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "core/Text.h"
#include "desktop/DesktopAuthField.h"
#include "desktop/DesktopEmailSignup.h"
#include "ui/BrandMark.h"
#include "ui/DPressable.h"
#include "ui/DesktopWidgets.h"
#include "ui/KoreanWordText.h"
#include "ui/SnackBar.h"
#include "ui/Tokens.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace norvash {

namespace {

constexpr QRgb infoGreen = 0xFF00BF40;
constexpr int cardMaxWidth = 420;

const QString kOperation = QStringLiteral("Desktop authentication");
// isOvertaken compares this word for word with the exception's message. If the two texts drift
// apart, an overtaken sign-in is logged and shown as an error.
const QString kExpiredTransition = QStringLiteral("Authentication transition expired.");

QPushButton *textButton(const QString &text, const QString &key, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setProperty("dKind", QStringLiteral("text"));
    button->setObjectName(key);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// A row shown or hidden as a whole, with its gaps inside it.
QWidget *row(QWidget *content, int gapAbove, int gapBelow, QWidget *parent)
{
    auto *wrapper = new QWidget(parent);
    auto *layout = new QVBoxLayout(wrapper);
    layout->setContentsMargins(0, gapAbove, 0, gapBelow);
    layout->setSpacing(0);
    // addWidget moves content, which was created under the form, to the wrapper. Hiding the
    // wrapper therefore hides content and takes both gaps out of the form's layout.
    layout->addWidget(content);
    return wrapper;
}

// A sign-in that a newer authentication transition overtook is no failure of
// the teacher's: the page only leaves its busy state.
bool isOvertaken(std::exception_ptr error)
{
    // Rethrowing is how the type behind an exception_ptr is examined. The pointer must not be
    // null, so _submit tests it first. Any other exception ends in the empty handler and gives
    // false.
    try {
        std::rethrow_exception(error);
    } catch (const StateException &e) {
        return e.message() == kExpiredTransition;
    } catch (...) {
    }
    return false;
}

// The code carried by a refused request, or none for any other exception, which lets _confirmReset
// word particular refusals and leave the rest to the general message. The pointer must not be
// null.
std::optional<QString> apiCode(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ApiException &e) {
        return e.code();
    } catch (...) {
    }
    return std::nullopt;
}

} // namespace

const QString DesktopAuthPage::adminResetMessage = QStringLiteral(
    "지금은 메일 발송이 꺼져 있어요. 관리자에게 비밀번호 재설정을 요청해 주세요. "
    "임시 비밀번호로 로그인한 뒤 설정에서 새 비밀번호로 바꿀 수 있어요.");
const QString DesktopAuthPage::resetDoneMessage = QStringLiteral("비밀번호를 바꿨어요. 새 비밀번호로 로그인해 주세요.");

DesktopAuthPage::DesktopAuthPage(SessionCoordinator &session, Clock &clock, QWidget *parent)
    : QWidget(parent)
    , m_session(session)
    , m_clock(clock)
{
    setObjectName(QStringLiteral("desktop-auth-page"));
    setAutoFillBackground(true);
    QPalette background = palette();
    background.setColor(QPalette::Window, tokens::color(tokens::pageBackground));
    setPalette(background);

    auto *pageLayout = new QVBoxLayout(this);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("desktop-auth-scroll"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The viewport would otherwise paint its own background over the page colour set above.
    m_scroll->viewport()->setAutoFillBackground(false);
    pageLayout->addWidget(m_scroll);

    // The content fills at least the visible height less the padding, so the
    // card sits in the middle until the window is too small for it.
    auto *content = new QWidget;
    auto *centred = new QVBoxLayout(content);
    centred->setContentsMargins(20, 20, 20, 20);
    centred->addStretch(1);
    auto *across = new QHBoxLayout;
    across->addStretch(1);

    auto *cardBody = new QWidget;
    auto *column = new QVBoxLayout(cardBody);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new BrandMark(64, 15, cardBody), 0, Qt::AlignHCenter);
    column->addSpacing(14);
    auto *productName = new KoreanWordText(QStringLiteral("노르바시"), TextRole::pageTitle, cardBody);
    productName->setObjectName(QStringLiteral("desktop-auth-title"));
    productName->setAlignment(Qt::AlignHCenter);
    column->addWidget(productName);
    column->addSpacing(28);

    m_form = new QWidget(cardBody);
    auto *form = new QVBoxLayout(m_form);
    form->setContentsMargins(0, 0, 0, 0);
    form->setSpacing(0);

    m_infoText = new KoreanWordText(QString(), TextRole::body, m_form);
    m_infoText->setObjectName(QStringLiteral("desktop-reset-success"));
    m_infoText->setColorOverride(infoGreen);
    m_infoRow = row(m_infoText, 0, 12, m_form);
    form->addWidget(m_infoRow);

    m_email = new DesktopAuthField(QStringLiteral("이메일"), QStringLiteral("desktop-login-email"),
                                   DesktopAuthField::Kind::email, m_form);
    form->addWidget(m_email);
    m_sentNote = new KoreanWordText(QString(), TextRole::body, m_form);
    m_sentNote->setObjectName(QStringLiteral("desktop-reset-sent"));
    m_sentNote->setColorOverride(tokens::muted);
    m_sentRow = row(m_sentNote, 8, 0, m_form);
    form->addWidget(m_sentRow);
    form->addSpacing(12);

    m_token = new DesktopAuthField(QStringLiteral("재설정 코드"), QStringLiteral("desktop-reset-token"),
                                   DesktopAuthField::Kind::text, m_form);
    m_tokenRow = row(m_token, 0, 12, m_form);
    form->addWidget(m_tokenRow);

    m_password = new DesktopAuthField(QStringLiteral("비밀번호"), QStringLiteral("desktop-login-password"),
                                      DesktopAuthField::Kind::password, m_form);
    form->addWidget(m_password);

    m_confirmation = new DesktopAuthField(QStringLiteral("새 비밀번호 확인"), QStringLiteral("desktop-reset-confirmation"),
                                          DesktopAuthField::Kind::password, m_form);
    m_confirmationRow = row(m_confirmation, 12, 0, m_form);
    form->addWidget(m_confirmationRow);
    form->addSpacing(22);

    m_submit = new QPushButton(QStringLiteral("로그인"));
    m_submit->setObjectName(QStringLiteral("desktop-login-submit"));
    m_submit->setProperty("dKind", QStringLiteral("filled"));
    m_submit->setCursor(Qt::PointingHandCursor);
    m_submitPress = new DPressable(m_submit, 0.97, m_form);
    form->addWidget(m_submitPress);

    m_signupLink = textButton(QStringLiteral("처음이세요? 가입하기"), QStringLiteral("desktop-email-signup"), m_form);
    form->addWidget(m_signupLink);
    m_forgotLink = textButton(QStringLiteral("비밀번호를 잊으셨나요?"), QStringLiteral("desktop-forgot-password"), m_form);
    form->addWidget(m_forgotLink);
    m_backLink = textButton(QStringLiteral("로그인으로 돌아가기"), QStringLiteral("desktop-reset-back"), m_form);
    form->addWidget(m_backLink);
    column->addWidget(m_form);

    auto *card = new desktop::DCard(cardBody, QMargins(28, 28, 28, 28));
    card->setObjectName(QStringLiteral("desktop-auth-card"));
    card->setMaximumWidth(cardMaxWidth);
    card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The card has 100 parts of the width against one for each side, so it grows to its maximum
    // before the sides get a real share. On a page 1000 wide, 960 remain inside the margins: the
    // card takes 420 and each side 270.
    across->addWidget(card, 100);
    across->addStretch(1);
    centred->addLayout(across);
    centred->addStretch(1);
    m_scroll->setWidget(content);
    // setWidget turns the content's own fill on, and under the theme's style
    // sheet that fill is the platform's grey: the page's colour shows through.
    content->setAutoFillBackground(false);

    // The visible order.
    setTabOrder(m_email->lineEdit(), m_token->lineEdit());
    // Hidden widgets stay in the chain and are skipped when tabbing, so this one order serves both
    // the sign-in and the reset mode.
    setTabOrder(m_token->lineEdit(), m_password->lineEdit());
    setTabOrder(m_password->lineEdit(), m_confirmation->lineEdit());
    setTabOrder(m_confirmation->lineEdit(), m_submit);
    setTabOrder(m_submit, m_signupLink);
    setTabOrder(m_signupLink, m_forgotLink);
    setTabOrder(m_forgotLink, m_backLink);

    // Enter in the e-mail and reset code fields does nothing; in the password
    // field it signs in (only in sign-in mode); in the confirmation it resets.
    connect(m_password->lineEdit(), &QLineEdit::returnPressed, this, [this] {
        if (!m_resetConfirmation)
            _run(_submit());
    });
    // This needs no mode check, because the confirmation row is visible only in reset mode.
    connect(m_confirmation->lineEdit(), &QLineEdit::returnPressed, this, [this] { _run(_confirmReset()); });
    // The mode is read at the click, not when connecting, since the same button serves both
    // actions.
    connect(m_submit, &QPushButton::clicked, this,
            [this] { _run(m_resetConfirmation ? _confirmReset() : _submit()); });
    connect(m_signupLink, &QPushButton::clicked, this, [this] { _openSignup(); });
    connect(m_forgotLink, &QPushButton::clicked, this, [this] { _run(_requestReset()); });
    // Only the mode changes. What was typed stays in the fields, and the password field goes back
    // to its sign-in label.
    connect(m_backLink, &QPushButton::clicked, this, [this] {
        m_resetConfirmation = false;
        _refresh();
    });
    connect(m_email->lineEdit(), &QLineEdit::textChanged, this, [this] {
        if (m_resetConfirmation)
            m_sentNote->setText(text::trim(m_email->text()) + QStringLiteral(" 로 재설정 안내를 보냈어요."));
    });
    // All rows are built regardless of mode. This first pass hides the reset and message rows, and
    // it has to come after every widget exists.
    _refresh();
}

DesktopAuthPage::~DesktopAuthPage() = default;

// Nobody awaits the task, so the coroutines below catch the failures of their requests themselves
// and turn them into messages.
void DesktopAuthPage::_run(QCoro::Task<> task)
{
    launchDetached(std::move(task), QStringLiteral("Desktop authentication page"));
}

// Derives visibility, labels and enabled states from the flags alone, so it can be called at any
// time and repeating it does no harm. In sign-up mode the whole form is hidden, and the row
// settings made meanwhile show when it returns.
void DesktopAuthPage::_refresh()
{
    m_form->setVisible(!m_signupMode);
    m_infoRow->setVisible(m_info.has_value());
    m_infoText->setText(m_info.value_or(QString()));
    m_sentRow->setVisible(m_resetConfirmation);
    m_sentNote->setText(text::trim(m_email->text()) + QStringLiteral(" 로 재설정 안내를 보냈어요."));
    m_tokenRow->setVisible(m_resetConfirmation);
    // One password field serves both modes. Its label changes, and setLabel carries the change to
    // the accessible name as well.
    m_password->setLabel(m_resetConfirmation ? QStringLiteral("새 비밀번호") : QStringLiteral("비밀번호"));
    m_confirmationRow->setVisible(m_resetConfirmation);
    if (m_busy)
        m_submit->setText(QStringLiteral("처리 중…"));
    else
        m_submit->setText(m_resetConfirmation ? QStringLiteral("비밀번호 변경") : QStringLiteral("로그인"));
    m_submit->setEnabled(!m_busy);
    m_submitPress->setPressEnabled(!m_busy);
    m_signupLink->setVisible(!m_resetConfirmation);
    m_forgotLink->setVisible(!m_resetConfirmation);
    m_backLink->setVisible(m_resetConfirmation);
    m_signupLink->setEnabled(!m_busy);
    m_forgotLink->setEnabled(!m_busy);
    m_backLink->setEnabled(!m_busy);
    // This comes last, because the layouts must measure the texts and rows as they are after all
    // the changes above.
    relayoutNow(this);
}

void DesktopAuthPage::_setBusy(bool busy)
{
    m_busy = busy;
    _refresh();
}

// Sets or clears both messages before returning, so one submit can report both fields at once.
// "a@" passes the e-mail rule; a password of seven characters fails and one of eight passes.
bool DesktopAuthPage::_validate()
{
    // Neither rule trims: only the presence of "@" and the typed length count.
    const bool emailValid = m_email->text().contains(QLatin1Char('@'));
    const bool passwordValid = m_password->text().size() >= 8;
    m_email->setError(emailValid ? std::nullopt : std::optional<QString>(QStringLiteral("올바른 이메일을 입력해 주세요.")));
    m_password->setError(passwordValid ? std::nullopt
                                       : std::optional<QString>(QStringLiteral("비밀번호를 8자 이상 입력해 주세요.")));
    return emailValid && passwordValid;
}

void DesktopAuthPage::_clearFieldErrors()
{
    m_email->setError(std::nullopt);
    m_password->setError(std::nullopt);
}

void DesktopAuthPage::_show(const QString &message, std::function<void()> retry)
{
    // With no retry given, the message belongs to a sign-in, and trying again means _submit. The
    // retry reads the fields afresh, so it sends what they hold by then. The guard pointer covers
    // a snack action pressed after the page is gone.
    if (!retry) {
        QPointer<DesktopAuthPage> self(this);
        retry = [self] {
            if (self)
                self->_run(self->_submit());
        };
    }
    showErrorSnack(this, message, std::move(retry));
}

QCoro::Task<> DesktopAuthPage::_submit()
{
    // Validation runs first, so the field messages are updated even while a request is under way.
    // The busy check is still needed: Enter in the password field gets here without passing
    // through the disabled button.
    if (!_validate() || m_busy)
        co_return;
    // The page can be deleted while the coroutine is suspended, for instance when a successful
    // sign-in replaces it. The pointer then turns null, and members must not be touched after the
    // await without testing it.
    QPointer<DesktopAuthPage> self(this);
    _setBusy(true);
    SessionCoordinator &session = m_session;
    std::exception_ptr failure;
    try {
        // The address is trimmed but the password is sent exactly as typed, since spaces may be
        // part of it.
        auto signIn = session.signIn(text::trim(m_email->text()), m_password->text());
        co_await signIn;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && !isOvertaken(failure)) {
        // Logging does not need the page, so a real failure is recorded even if the page has gone;
        // only the snack depends on it.
        logHandledError(kOperation, failure, QString());
        if (self)
            _show(loginErrorMessage(failure));
    }
    // Busy ends after success, failure and an overtaken sign-in alike, as long as the page is
    // still there.
    if (self)
        _setBusy(false);
}

// Uses only the address from the sign-in form; the password field is neither read nor validated.
// The answer decides what comes next: a code to type in, or a message to ask the administrator.
QCoro::Task<> DesktopAuthPage::_requestReset()
{
    if (m_busy)
        co_return;
    QPointer<DesktopAuthPage> self(this);
    const auto again = [self] {
        if (self)
            self->_run(self->_requestReset());
    };
    const QString email = text::trim(m_email->text());
    // These checks come before the busy state is set, so returning here leaves nothing to undo.
    // The retry starts from the top and reads the field again.
    if (email.isEmpty() || !email.contains(QLatin1Char('@'))) {
        _show(QStringLiteral("계정 이메일을 입력해 주세요."), again);
        co_return;
    }
    _setBusy(true);
    ApiClient &client = m_session.client();
    try {
        auto request = client.requestPasswordReset(email);
        const QString delivery = co_await request;
        if (!self)
            co_return;
        // "admin" means that no mail goes out, so the page stays in sign-in mode and shows the
        // standing message. Any other value opens the code and confirmation rows.
        if (delivery == QStringLiteral("admin")) {
            m_resetConfirmation = false;
            m_info = adminResetMessage;
        } else {
            m_resetConfirmation = true;
        }
    } catch (...) {
        // The message is built inside the handler because current_exception gives the exception
        // only while it is being handled.
        if (self)
            _show(friendlyErrorMessage(std::current_exception(), QStringLiteral("안내를 보내지 못했어요.")), again);
    }
    if (self)
        _setBusy(false);
}

// Sends the mailed code with the new password. On success the page returns to sign-in mode; on
// failure it stays in reset mode with the fields untouched, so the retry can send them again.
QCoro::Task<> DesktopAuthPage::_confirmReset()
{
    if (m_busy)
        co_return;
    QPointer<DesktopAuthPage> self(this);
    const auto again = [self] {
        if (self)
            self->_run(self->_confirmReset());
    };
    // A code pasted from a mail may bring spaces with it, so it is trimmed. The password is not,
    // and it is compared with the confirmation as typed.
    const QString token = text::trim(m_token->text());
    const QString newPassword = m_password->text();
    if (token.isEmpty() || newPassword.isEmpty()) {
        _show(QStringLiteral("메일의 재설정 코드와 새 비밀번호를 입력해 주세요."), again);
        co_return;
    }
    // No length rule here: the service judges the new password.
    if (newPassword != m_confirmation->text()) {
        _show(QStringLiteral("새 비밀번호가 서로 같지 않아요."), again);
        co_return;
    }
    _setBusy(true);
    ApiClient &client = m_session.client();
    std::exception_ptr failure;
    try {
        auto confirm = client.confirmPasswordReset(token, newPassword);
        co_await confirm;
    } catch (...) {
        failure = std::current_exception();
    }
    // Everything below touches the page, so a deleted page ends the coroutine here.
    if (!self)
        co_return;
    if (!failure) {
        // The code and both passwords are cleared while the address stays, ready for signing in
        // with the new password. The mode and message are set before _setBusy(false), whose
        // _refresh then draws them together.
        m_password->setText(QString());
        m_token->setText(QString());
        m_confirmation->setText(QString());
        m_resetConfirmation = false;
        m_info = resetDoneMessage;
    } else {
        // When the failure carries no code, the empty optional equals neither string, and the
        // general message is used.
        const std::optional<QString> code = apiCode(failure);
        QString message;
        if (code == QStringLiteral("reset_token_invalid"))
            message = QStringLiteral("재설정 코드가 올바르지 않아요.");
        else if (code == QStringLiteral("reset_token_expired"))
            message = QStringLiteral("재설정 코드의 사용 기간이 지났어요. 안내 메일을 다시 받아 주세요.");
        else
            message = friendlyErrorMessage(failure, QStringLiteral("비밀번호를 바꾸지 못했어요."));
        _show(message, again);
    }
    _setBusy(false);
}

void DesktopAuthPage::_openSignup()
{
    // The second test keeps a repeated call from placing another sign-up form in the card.
    if (m_busy || m_signupMode)
        return;
    m_signupMode = true;
    // A message left by an earlier reset is dropped here, so it does not reappear when the user
    // comes back from signing up.
    m_info.reset();
    _clearFieldErrors();
    QPointer<DesktopAuthPage> self(this);
    // The form starts with the address typed so far and hands back its own on return. The callback
    // holds a guard pointer instead of a bare this, as it is stored in another object.
    m_signup = new DesktopEmailSignup(text::trim(m_email->text()), [self](const QString &email) {
        if (self)
            self->_closeSignup(email);
    }, m_session, m_clock, m_form->parentWidget());
    // The cast relies on the constructor giving the card body, the form's parent, a QVBoxLayout. A
    // different layout type there would make it invalid.
    static_cast<QVBoxLayout *>(m_form->parentWidget()->layout())->addWidget(m_signup);
    _refresh();
    // A widget created under a parent that is already visible starts hidden.
    m_signup->show();
}

void DesktopAuthPage::_closeSignup(const QString &email)
{
    // The address travels back, so a correction made while signing up is kept for signing in.
    m_email->setText(email);
    m_signupMode = false;
    // The form comes back fresh: messages belong to a submit of this form only.
    _clearFieldErrors();
    if (m_signup) {
        // Called from the form's own button: delete it once that returns.
        m_signup->hide();
        m_signup->deleteLater();
        // The object lives on until the event loop deletes it, but the pointer is cleared now, so
        // signupForm() reports none and a new form can be opened at once.
        m_signup = nullptr;
    }
    _refresh();
}

} // namespace norvash
