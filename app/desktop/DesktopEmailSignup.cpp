/*
 * Runs e-mail sign-up in two steps: it has the service mail a code, then sends the address, code
 * and password to finish. m_codeSent moves the form to the second step and is not reset here,
 * while m_busy and m_cooldown decide which buttons work; _refresh redraws everything from these
 * three. A timer from the given clock counts down the wait between code requests. Leaving goes
 * through the owner's callback, which may delete the form, and each coroutine tests a guard
 * pointer after its await before touching members.
 */
#include "desktop/DesktopEmailSignup.h"

#include "account/session/SessionCoordinator.h"
#include "api/ApiClient.h"
#include "api/ApiException.h"
#include "api/ErrorMessages.h"
#include "core/Async.h"
#include "core/Clock.h"
#include "core/Text.h"
#include "desktop/DesktopAuthField.h"
#include "ui/DPressable.h"
#include "ui/KoreanWordText.h"
#include "ui/SnackBar.h"
#include "ui/Tokens.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <chrono>

namespace norvash {

namespace {

QPushButton *signupTextButton(const QString &text, const QString &key, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setProperty("dKind", QStringLiteral("text"));
    if (!key.isEmpty())
        button->setObjectName(key);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// The status of a refused request, or none for any other failure.
std::optional<int> apiStatus(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ApiException &e) {
        return e.statusCode();
    } catch (...) {
    }
    return std::nullopt;
}

} // namespace

DesktopEmailSignup::DesktopEmailSignup(const QString &startingEmail, ReturnAction onReturn,
                                       SessionCoordinator &session, Clock &clock, QWidget *parent)
    : QWidget(parent)
    , m_onReturn(std::move(onReturn))
    , m_session(session)
    , m_clock(clock)
{
    setObjectName(QStringLiteral("desktop-email-signup-form"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *title = new KoreanWordText(QStringLiteral("이메일로 가입하기"), TextRole::sectionTitle, this);
    title->setAlignment(Qt::AlignHCenter);
    column->addWidget(title);
    column->addSpacing(20);

    m_email = new DesktopAuthField(QStringLiteral("이메일"), QStringLiteral("desktop-signup-email"),
                                   DesktopAuthField::Kind::email, this);
    m_email->setText(startingEmail);
    column->addWidget(m_email);
    column->addSpacing(8);
    auto *mailHint = new KoreanWordText(QStringLiteral("학교 업무 메일을 권해요. (예: @sen.go.kr, @goe.go.kr)"),
                                        TextRole::bodyMuted, this);
    mailHint->setColorOverride(tokens::muted);
    column->addWidget(mailHint);

    // The second step: shown once the code was sent.
    m_codeStep = new QWidget(this);
    auto *step = new QVBoxLayout(m_codeStep);
    step->setContentsMargins(0, 16, 0, 0);
    step->setSpacing(0);
    m_code = new DesktopAuthField(QStringLiteral("인증 코드"), QStringLiteral("desktop-signup-code"),
                                  DesktopAuthField::Kind::code, m_codeStep);
    step->addWidget(m_code);
    step->addSpacing(8);
    auto *spamHint = new KoreanWordText(QStringLiteral("코드가 안 오면 스팸함을 확인해 주세요."),
                                        TextRole::bodyMuted, m_codeStep);
    spamHint->setColorOverride(tokens::muted);
    step->addWidget(spamHint);
    auto *resendRow = new QHBoxLayout;
    resendRow->setContentsMargins(0, 0, 0, 0);
    resendRow->setSpacing(4);
    m_resend = signupTextButton(QStringLiteral("코드 다시 받기"), QStringLiteral("desktop-signup-resend"), m_codeStep);
    resendRow->addWidget(m_resend, 0, Qt::AlignVCenter);
    // A plain label: the count is one short line beside the button.
    m_cooldownText = new QLabel(m_codeStep);
    m_cooldownText->setObjectName(QStringLiteral("desktop-signup-cooldown"));
    m_cooldownText->setTextFormat(Qt::PlainText);
    resendRow->addWidget(m_cooldownText, 0, Qt::AlignVCenter);
    resendRow->addStretch(1);
    step->addLayout(resendRow);
    step->addSpacing(8);
    m_password = new DesktopAuthField(QStringLiteral("비밀번호 (8자 이상)"), QStringLiteral("desktop-signup-password"),
                                      DesktopAuthField::Kind::password, m_codeStep);
    step->addWidget(m_password);
    step->addSpacing(12);
    m_confirmation = new DesktopAuthField(QStringLiteral("비밀번호 확인"), QStringLiteral("desktop-signup-confirmation"),
                                          DesktopAuthField::Kind::password, m_codeStep);
    step->addWidget(m_confirmation);
    column->addWidget(m_codeStep);

    column->addSpacing(22);
    m_submit = new QPushButton(QStringLiteral("인증 코드 받기"));
    m_submit->setObjectName(QStringLiteral("desktop-email-signup-submit"));
    m_submit->setProperty("dKind", QStringLiteral("filled"));
    m_submit->setCursor(Qt::PointingHandCursor);
    m_submitPress = new DPressable(m_submit, 0.97, this);
    column->addWidget(m_submitPress);
    m_back = signupTextButton(QStringLiteral("로그인으로 돌아가기"), QStringLiteral("desktop-signup-back"), this);
    column->addWidget(m_back);

    setTabOrder(m_email->lineEdit(), m_code->lineEdit());
    setTabOrder(m_code->lineEdit(), m_resend);
    setTabOrder(m_resend, m_password->lineEdit());
    setTabOrder(m_password->lineEdit(), m_confirmation->lineEdit());
    setTabOrder(m_confirmation->lineEdit(), m_submit);
    setTabOrder(m_submit, m_back);

    // Each edit clears its field's message.
    const auto clearOnEdit = [this](DesktopAuthField *field) {
        // textEdited fires when the user types but not on setText, so only a real edit removes a
        // message.
        connect(field->lineEdit(), &QLineEdit::textEdited, this, [field] { field->setError(std::nullopt); });
    };
    clearOnEdit(m_email);
    clearOnEdit(m_code);
    clearOnEdit(m_password);
    clearOnEdit(m_confirmation);
    // Enter walks through the form: the address asks for the code, the code leads to the password,
    // the password to its confirmation, and that submits. Once a code was sent the address field
    // is disabled, so Enter there cannot ask for another.
    connect(m_email->lineEdit(), &QLineEdit::returnPressed, this, [this] { _run(_requestCode()); });
    connect(m_code->lineEdit(), &QLineEdit::returnPressed, this, [this] { m_password->lineEdit()->setFocus(); });
    connect(m_password->lineEdit(), &QLineEdit::returnPressed, this,
            [this] { m_confirmation->lineEdit()->setFocus(); });
    connect(m_confirmation->lineEdit(), &QLineEdit::returnPressed, this, [this] { _run(_verify()); });
    connect(m_resend, &QPushButton::clicked, this, [this] { _run(_requestCode()); });
    connect(m_submit, &QPushButton::clicked, this, [this] { _run(m_codeSent ? _verify() : _requestCode()); });
    connect(m_back, &QPushButton::clicked, this, [this] {
        // The action may delete this form.
        const ReturnAction onReturn = m_onReturn;
        if (onReturn)
            onReturn(_trimmedEmail());
    });
    _refresh();
}

DesktopEmailSignup::~DesktopEmailSignup() = default;

void DesktopEmailSignup::_run(QCoro::Task<> task)
{
    launchDetached(std::move(task), QStringLiteral("Desktop e-mail sign-up"));
}

QString DesktopEmailSignup::_trimmedEmail() const
{
    return text::trim(m_email->text());
}

// Asks for an "@" that is neither first nor last in the trimmed text: "a@b" passes, "@b" and "a@"
// fail. A valid address also clears an earlier message.
bool DesktopEmailSignup::_validateEmail()
{
    const QString email = _trimmedEmail();
    const bool valid = email.contains(QLatin1Char('@')) && !email.startsWith(QLatin1Char('@'))
        && !email.endsWith(QLatin1Char('@'));
    m_email->setError(valid ? std::nullopt : std::optional<QString>(QStringLiteral("올바른 이메일을 입력해 주세요.")));
    return valid;
}

// Serves the first request, the resend button and the retry action alike. Success opens or keeps
// the second step and starts the wait; failure leaves the step as it was.
QCoro::Task<> DesktopEmailSignup::_requestCode()
{
    // Enter and the retry action reach this without going through a disabled button, so the wait
    // is enforced here too. The call then ends quietly, before any validation.
    if (m_busy || m_cooldown > 0)
        co_return;
    if (!_validateEmail())
        co_return;
    QPointer<DesktopEmailSignup> self(this);
    m_busy = true;
    _refresh();
    ApiClient &client = m_session.client();
    std::exception_ptr failure;
    try {
        auto start = client.startSignup(_trimmedEmail());
        co_await start;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // Cleared before _startCooldown, whose _refresh would otherwise still draw the busy state.
    m_busy = false;
    if (!failure) {
        m_codeSent = true;
        // This also redraws with m_codeSent set, so the code step is visible by the time its field
        // takes the focus, and no further _refresh is needed.
        _startCooldown();
        m_code->lineEdit()->setFocus();
        co_return;
    }
    const std::optional<int> status = apiStatus(failure);
    // 429 is the HTTP status for too many requests. The same wait begins although this request was
    // refused, and if no code was sent before, the submit button stays disabled until it ends.
    if (status == 429)
        _startCooldown();
    _refresh();
    // After 403 or 404 the snack is given no retry action. Every other failure gets one, including
    // a failure without a status, because an empty optional equals neither number.
    const bool closed = status == 403 || status == 404;
    std::function<void()> retry;
    if (!closed)
        retry = [self] {
            if (self)
                self->_run(self->_requestCode());
        };
    showErrorSnack(this, signupStartErrorMessage(failure), std::move(retry));
}

// Starts the full wait, or starts it over if one is running. The timer and its callback are made
// on the first call and reused later; the old run is stopped first so that the count begins with a
// whole second.
void DesktopEmailSignup::_startCooldown()
{
    if (m_cooldownTimer)
        m_cooldownTimer->stop();
    m_cooldown = cooldownSeconds;
    _refresh();
    if (!m_cooldownTimer) {
        m_cooldownTimer = m_clock.createTimer();
        m_cooldownTimer->setSingleShot(false);
        m_cooldownTimer->setCallback([this] { _tick(); });
    }
    m_cooldownTimer->start(std::chrono::seconds(1));
}

// Counts one second down. With 2 left a tick gives 1, and the next one stops the timer and sets 0,
// so the count cannot fall below zero and the resend button opens on that same tick if nothing is
// running.
void DesktopEmailSignup::_tick()
{
    if (m_cooldown > 1) {
        --m_cooldown;
    } else {
        m_cooldownTimer->stop();
        m_cooldown = 0;
    }
    _refresh();
}

// Checks all three fields before returning, so each wrong one shows its message in the same pass.
// The code is handled as text: "012345" passes with its leading zero and "12345" fails. Two empty
// passwords count as equal, but the length rule still stops them.
bool DesktopEmailSignup::_validateVerification()
{
    static const QRegularExpression sixDigits(QStringLiteral("^[0-9]{6}$"));
    const bool codeValid = sixDigits.match(text::trim(m_code->text())).hasMatch();
    const bool passwordValid = m_password->text().size() >= 8;
    const bool confirmationValid = m_confirmation->text() == m_password->text();
    m_code->setError(codeValid ? std::nullopt : std::optional<QString>(QStringLiteral("인증 코드 6자리를 입력해 주세요.")));
    m_password->setError(passwordValid ? std::nullopt
                                       : std::optional<QString>(QStringLiteral("비밀번호는 8자 이상으로 정해 주세요.")));
    m_confirmation->setError(confirmationValid ? std::nullopt
                                               : std::optional<QString>(QStringLiteral("비밀번호가 서로 같지 않아요.")));
    return codeValid && passwordValid && confirmationValid;
}

QCoro::Task<> DesktopEmailSignup::_verify()
{
    // Enter in the confirmation field also gets here, so the disabled button alone would not
    // prevent a second request.
    if (m_busy)
        co_return;
    if (!_validateVerification())
        co_return;
    QPointer<DesktopEmailSignup> self(this);
    m_busy = true;
    _refresh();
    SessionCoordinator &session = m_session;
    std::exception_ptr failure;
    try {
        // The code is trimmed just as it was for validation, so what was checked is what is sent.
        // The password goes out as typed.
        auto signUp = session.signUp(_trimmedEmail(), text::trim(m_code->text()), m_password->text());
        co_await signUp;
    } catch (...) {
        failure = std::current_exception();
    }
    // A finished sign-up stays busy until the root gate replaces the page.
    if (!self || !failure)
        co_return;
    m_busy = false;
    _refresh();
    // The snack has no retry action. The form is unlocked with its fields kept, so the user
    // corrects the entry and submits again.
    showErrorSnack(this, signupVerifyErrorMessage(failure));
}

void DesktopEmailSignup::_refresh()
{
    // The address is locked once a code has been sent, because _verify reads it from this field
    // again.
    m_email->lineEdit()->setEnabled(!m_codeSent);
    m_codeStep->setVisible(m_codeSent);
    m_resend->setEnabled(!m_busy && m_cooldown == 0);
    m_cooldownText->setVisible(m_cooldown > 0);
    m_cooldownText->setText(m_cooldown > 0 ? QString::number(m_cooldown) + QStringLiteral("초 후") : QString());
    // The count is a plain QLabel, so its font and colour are taken from the text style and set by
    // hand.
    const TextStyle countStyle = appText(this).bodyMuted().withColor(tokens::hint);
    m_cooldownText->setFont(countStyle.toFont());
    QPalette countColours = m_cooldownText->palette();
    countColours.setColor(QPalette::WindowText, tokens::color(countStyle.color));
    m_cooldownText->setPalette(countColours);
    if (m_busy)
        m_submit->setText(QStringLiteral("처리 중…"));
    else
        m_submit->setText(m_codeSent ? QStringLiteral("가입하기") : QStringLiteral("인증 코드 받기"));
    // The wait holds back code requests only. With a code sent and 20 seconds left, resend is
    // disabled but the submit button works, since it now verifies; before any code was sent it
    // would ask for one, so it waits as well.
    const bool submitEnabled = !m_busy && (m_codeSent || m_cooldown == 0);
    m_submit->setEnabled(submitEnabled);
    m_submitPress->setPressEnabled(submitEnabled);
    // Going back is blocked while a request runs, so this button cannot close the form in the
    // middle of one.
    m_back->setEnabled(!m_busy);
    relayoutNow(this);
}

} // namespace norvash
