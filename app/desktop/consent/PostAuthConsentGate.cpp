/*
 * Decides which page of one stacked layout is on top, from two flags, the last consent answer and
 * the account id. _checkAccount resets that state when the session's account changes and starts
 * load, which awaits the service, turns the answer or error into flags and calls _build, the one
 * place that switches pages. Since load can be suspended across an account change or the gate's
 * destruction, it carries the account id it asked for and guards what it touches.
 */
#include "desktop/consent/PostAuthConsentGate.h"

#include "account/session/SessionCoordinator.h"
#include "api/ApiClient.h"
#include "api/ApiException.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "desktop/consent/ConsentPage.h"
#include "shared/widgets/CircularSpinner.h"
#include "ui/KoreanWordText.h"
#include "ui/Tokens.h"

#include <QGuiApplication>
#include <QLoggingCategory>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace norvash {

namespace {

Q_LOGGING_CATEGORY(lcConsentGate, "norvash.desktop.consent")

constexpr int failureMaxWidth = 720;

void paintWhite(QWidget *widget)
{
    widget->setAutoFillBackground(true);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, tokens::color(tokens::white));
    widget->setPalette(palette);
}

enum class Outcome { network, notFound, unauthorized, failure };

// Rethrows the stored exception to sort it by type, so error must not be null. load calls this
// only when no answer came, and then its catch block has filled the pointer. Of the status codes
// only 404 and 401 get their own outcome; a 500, like an exception of an unrelated type, is a
// failure.
Outcome classify(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ApiNetworkException &) {
        return Outcome::network;
    } catch (const ApiException &exception) {
        if (exception.statusCode() == 404)
            return Outcome::notFound;
        if (exception.statusCode() == 401)
            return Outcome::unauthorized;
        return Outcome::failure;
    } catch (...) {
        return Outcome::failure;
    }
}

} // namespace

PostAuthConsentGate::PostAuthConsentGate(SessionCoordinator &session, ApiClient &client, SttEngineController *engine,
                                         QWidget *child, QWidget *parent)
    : QWidget(parent)
    , m_session(session)
    , m_client(client)
    , m_engine(engine)
    , m_child(child)
{
    setObjectName(QStringLiteral("post-auth-consent-gate"));
    m_stack = new QStackedLayout(this);
    m_stack->setContentsMargins(0, 0, 0, 0);

    m_spinnerPage = new QWidget(this);
    m_spinnerPage->setObjectName(QStringLiteral("consent-gate-loading"));
    paintWhite(m_spinnerPage);
    auto *spinnerLayout = new QVBoxLayout(m_spinnerPage);
    spinnerLayout->addWidget(new CircularSpinner(36, 3.5, tokens::color(tokens::primary), m_spinnerPage), 0,
                             Qt::AlignCenter);
    m_stack->addWidget(m_spinnerPage);
    // The failure page is made when a check first fails: most starts never
    // show it.
    m_child->setParent(this);
    m_stack->addWidget(m_child);

    connect(&m_session, &SessionCoordinator::changed, this, &PostAuthConsentGate::_checkAccount);
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
            &PostAuthConsentGate::_onApplicationStateChanged);
    // Comes last because it calls _build, which needs the stack and the spinner page.
    _checkAccount();
}

PostAuthConsentGate::View PostAuthConsentGate::view() const
{
    QWidget *current = m_stack->currentWidget();
    if (current == m_spinnerPage)
        return View::loading;
    // m_failurePage is null until a check fails and m_consentPage is null without a page, so a
    // null current widget must not be compared with them.
    if (current && current == m_failurePage)
        return View::failed;
    if (current && current == m_consentPage)
        return View::consent;
    return View::child;
}

std::optional<QString> PostAuthConsentGate::_currentAccountId() const
{
    const auto &scope = m_session.scope();
    return scope ? std::optional<QString>(scope->userId()) : std::nullopt;
}

void PostAuthConsentGate::_checkAccount()
{
    const std::optional<QString> accountId = _currentAccountId();
    // A signal that leaves the account as it was changes nothing here. m_accountKnown lets the
    // first call through even when nobody is signed in, as an empty id would equal the initial
    // m_accountId.
    if (m_accountKnown && accountId == m_accountId)
        return;
    m_accountKnown = true;
    m_accountId = accountId;
    // Frees the slot for the new account: a request still running for the previous one would
    // otherwise make load return at once. Its late answer is dropped in load by the account id.
    m_inFlight = false;
    m_loading = true;
    m_failed = false;
    m_deferred = false;
    m_status.reset();
    _build();
    // Without an open account there is nothing to ask; the root replaces this
    // gate as the session moves on.
    if (accountId)
        launchDetached(load(false), QStringLiteral("Consent check"));
}

void PostAuthConsentGate::_onApplicationStateChanged(Qt::ApplicationState state)
{
    if (state == Qt::ApplicationActive && m_deferred)
        launchDetached(load(false), QStringLiteral("Consent check"));
}

QCoro::Task<> PostAuthConsentGate::load(bool showProgress)
{
    // A second click or activation during a request ends here, before it touches the page or the
    // flags.
    if (m_inFlight)
        co_return;
    m_inFlight = true;
    const std::optional<QString> fetchId = m_accountId;
    if (showProgress) {
        m_loading = true;
        m_failed = false;
        _build();
    }

    // The gate or the session may be destroyed while the request is awaited. m_session is a plain
    // reference, so the session has a guard of its own, and no member is read after co_await until
    // both are checked.
    QPointer<PostAuthConsentGate> self(this);
    QPointer<SessionCoordinator> session(&m_session);
    std::optional<ConsentStatus> answer;
    std::exception_ptr failure;
    try {
        auto fetch = m_client.fetchConsents();
        answer = co_await fetch;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !session)
        co_return;
    // An answer for an account that is no longer the one shown is dropped.
    if (_currentAccountId() == fetchId && m_accountId == fetchId) {
        if (answer) {
            m_status = std::move(answer);
            m_loading = m_failed = m_deferred = false;
        } else {
            switch (classify(failure)) {
            // Offline, with no pending documents known, the child is shown, and m_deferred makes
            // the next activation ask again.
            case Outcome::network:
                m_loading = m_failed = false;
                m_deferred = true;
                break;
            // With no earlier status held, a 404 opens the child too, but unlike a network error
            // it asks for no repeat on activation.
            case Outcome::notFound:
                m_loading = m_failed = m_deferred = false;
                break;
            case Outcome::unauthorized:
                // The spinner stays while the session ends.
                m_loading = true;
                m_failed = m_deferred = false;
                break;
            case Outcome::failure:
                qCWarning(lcConsentGate) << "Consent check failed:" << describeException(failure);
                m_failed = true;
                m_loading = m_deferred = false;
                break;
            }
        }
        _build();
    }
    // Only a request for the account still shown may clear the flag. If A's request ends after the
    // gate has moved on to B, the flag belongs to B's request.
    if (m_accountId == fetchId)
        m_inFlight = false;
}

// Loading wins over failure, failure over pending documents, and the child comes last, so a flag
// left set hides everything below it.
void PostAuthConsentGate::_build()
{
    if (m_loading) {
        m_stack->setCurrentWidget(m_spinnerPage);
        return;
    }
    if (m_failed) {
        if (!m_failurePage) {
            m_failurePage = _makeFailurePage();
            m_stack->addWidget(m_failurePage);
        }
        m_stack->setCurrentWidget(m_failurePage);
        return;
    }
    if (m_status && !m_status->pending.isEmpty() && m_accountId) {
        // One page per account, so that another account starts afresh.
        if (!m_consentPage || m_consentPageAccount != *m_accountId) {
            if (m_consentPage) {
                m_stack->removeWidget(m_consentPage);
                m_consentPage->deleteLater();
            }
            // The callback empties the pending list locally instead of asking the service again;
            // _build then falls through to the child and drops this page. The deleteLater there
            // matters, since the page may still be running the callback.
            m_consentPage = new ConsentPage(*m_status, [this] {
                m_deferred = false;
                if (m_status)
                    m_status->pending.clear();
                _build();
            }, m_client, m_session, m_engine, this);
            m_consentPage->setObjectName(QStringLiteral("consent-page-") + *m_accountId);
            m_consentPageAccount = *m_accountId;
            m_stack->addWidget(m_consentPage);
        }
        m_stack->setCurrentWidget(m_consentPage);
        return;
    }
    if (m_consentPage) {
        m_stack->removeWidget(m_consentPage);
        m_consentPage->deleteLater();
        m_consentPage = nullptr;
    }
    m_stack->setCurrentWidget(m_child);
}

QWidget *PostAuthConsentGate::_makeFailurePage()
{
    auto *page = new QWidget(this);
    page->setObjectName(QStringLiteral("consent-check-failure"));
    paintWhite(page);
    auto *outer = new QHBoxLayout(page);
    auto *scroll = new QScrollArea(page);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setMaximumWidth(failureMaxWidth);
    outer->addStretch(1);
    // The stretch of 1000 against 1 and 1 gives the scroll area nearly the full width until it
    // reaches failureMaxWidth. In a row 1000 wide it stops at 720, and the other 280 is split
    // between the sides.
    outer->addWidget(scroll, 1000);
    outer->addStretch(1);
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(0);
    column->addStretch(1);
    auto *title = new KoreanWordText(QStringLiteral("약관을 확인할 수 없어요"), TextRole::screenTitle, content);
    title->setAlignment(Qt::AlignHCenter);
    column->addWidget(title);
    column->addSpacing(12);
    auto *body = new KoreanWordText(QStringLiteral("약관 확인을 불러오지 못했어요. 잠시 뒤 다시 시도해 주세요."),
                                    TextRole::body, content);
    body->setAlignment(Qt::AlignHCenter);
    column->addWidget(body);
    column->addSpacing(24);
    auto *retry = new QPushButton(QStringLiteral("다시 시도"), content);
    retry->setObjectName(QStringLiteral("consent-retry"));
    retry->setProperty("dKind", QStringLiteral("filled"));
    retry->setMinimumHeight(48);
    retry->setAutoDefault(false);
    connect(retry, &QPushButton::clicked, this, [this] { launchDetached(load(true), QStringLiteral("Consent check")); });
    column->addWidget(retry, 0, Qt::AlignHCenter);
    column->addSpacing(8);
    auto *signOut = new QPushButton(QStringLiteral("로그아웃"), content);
    signOut->setObjectName(QStringLiteral("consent-failure-sign-out"));
    signOut->setProperty("dKind", QStringLiteral("text"));
    signOut->setAutoDefault(false);
    QPointer<SessionCoordinator> session(&m_session);
    connect(signOut, &QPushButton::clicked, this, [session] {
        if (session)
            launchDetached(session->signOut(), QStringLiteral("Sign-out"));
    });
    column->addWidget(signOut, 0, Qt::AlignHCenter);
    column->addStretch(1);
    scroll->setWidget(content);
    // The page's white shows through.
    scroll->viewport()->setAutoFillBackground(false);
    // QScrollArea::setWidget turns this property on, so it can be switched off only after that
    // call.
    content->setAutoFillBackground(false);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    return page;
}

} // namespace norvash
