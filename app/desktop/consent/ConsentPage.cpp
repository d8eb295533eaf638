/*
 * Collects the teacher's agreement to the pending legal documents and sends it to the service. The
 * page owns the set of ticked types: the checklist reports a wanted set, the page stores it, and
 * _sync pushes it back and decides whether the agree button is enabled. submit sends the agreement
 * and then either calls the owner's callback, when nothing is pending any more, or rebuilds the
 * page for what still is. Since submit suspends during requests, it checks that the page still
 * exists before using it again.
 */
#include "desktop/consent/ConsentPage.h"

#include "account/session/SessionCoordinator.h"
#include "api/ApiClient.h"
#include "api/ApiException.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "desktop/consent/AiNoticeSummaryCard.h"
#include "desktop/consent/LegalConsentChecklist.h"
#include "desktop/consent/LegalDocumentLauncher.h"
#include "ui/KoreanWordText.h"
#include "ui/SnackBar.h"
#include "ui/Tokens.h"

#include <QLabel>
#include <QLoggingCategory>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace norvash {

namespace {

Q_LOGGING_CATEGORY(lcConsent, "norvash.desktop.consent")

constexpr int pageMaxWidth = 720;
constexpr QRgb noticeColor = 0x9C37383C;
// Sent with the agreement as the platform it was given on.
const QString platformName = QStringLiteral("windows");

// Rethrows the stored exception to look at its type, so `error` must not be null. Status and code
// must both match: a 409 with another code is treated as an ordinary failure.
bool isStaleVersion(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ApiException &exception) {
        return exception.statusCode() == 409 && exception.code() == QStringLiteral("consent_version_stale");
    } catch (...) {
        return false;
    }
}

} // namespace

ConsentPage::ConsentPage(ConsentStatus status, std::function<void()> onAgreed, ApiClient &client,
                         SessionCoordinator &session, SttEngineController *engine, QWidget *parent)
    : QWidget(parent)
    , m_status(std::move(status))
    , m_onAgreed(std::move(onAgreed))
    , m_client(client)
    , m_session(session)
    , m_engine(engine)
{
    setObjectName(QStringLiteral("consent-page"));
    setAutoFillBackground(true);
    QPalette background = palette();
    background.setColor(QPalette::Window, tokens::color(tokens::white));
    setPalette(background);

    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea(this);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setMaximumWidth(pageMaxWidth);
    // Centred, at most 720 wide.
    outer->addStretch(1);
    // The stretch of 1000 against 1 gives the scroll area nearly all the width until its maximum
    // stops it. On a page 1200 wide it gets 720, and the two outer stretches share the remaining
    // 480 as 240 each.
    outer->addWidget(m_scroll, 1000);
    outer->addStretch(1);
    _build();
}

// Creates the whole content anew from m_status and m_checked, so both must be up to date before
// the call. It also replaces the checklist and button pointers that _sync uses, which is why _sync
// comes last; the agree button has no text until then.
void ConsentPage::_build()
{
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("consent-content"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(20, 20, 20, 12);
    column->setSpacing(0);

    auto *title = new KoreanWordText(QStringLiteral("시작하기 전에 확인해 주세요"), TextRole::screenTitle, content);
    title->setObjectName(QStringLiteral("consent-title"));
    column->addWidget(title);
    // With all three document types pending this reads as a first agreement; with one or two, the
    // teacher is told that only those need another look.
    if (m_status.pending.size() < 3) {
        column->addSpacing(6);
        auto *notice = new KoreanWordText(QStringLiteral("바뀐 내용이 있어요. 아래 항목만 다시 확인해 주세요."),
                                          TextRole::body, content);
        notice->setObjectName(QStringLiteral("consent-changed-notice"));
        notice->setColorOverride(noticeColor);
        column->addWidget(notice);
    }
    column->addSpacing(16);
    column->addWidget(new AiNoticeSummaryCard(m_engine, content));
    column->addSpacing(12);

    m_checklist = new LegalConsentChecklist(
        m_status.documents, m_status.pending, m_checked,
        [this](QList<LegalDocumentType> checked) {
            // The checklist does not tick anything itself; the tap becomes visible when _sync
            // hands the stored set back to it.
            m_checked = std::move(checked);
            _sync();
        },
        [](const LegalDocument &document) { return openLegalDocumentAddress(document); },
        content);
    column->addWidget(m_checklist);
    column->addStretch(1);
    column->addSpacing(16);

    m_agree = new QPushButton(content);
    m_agree->setObjectName(QStringLiteral("consent-agree"));
    m_agree->setProperty("dKind", QStringLiteral("filled"));
    m_agree->setCursor(Qt::PointingHandCursor);
    m_agree->setAutoDefault(false);
    m_agree->setMinimumHeight(48);
    connect(m_agree, &QPushButton::clicked, this, [this] { launchDetached(submit(), QStringLiteral("Consent")); });
    column->addWidget(m_agree);
    column->addSpacing(4);
    m_signOut = new QPushButton(QStringLiteral("로그아웃"), content);
    m_signOut->setObjectName(QStringLiteral("consent-sign-out"));
    m_signOut->setProperty("dKind", QStringLiteral("text"));
    m_signOut->setCursor(Qt::PointingHandCursor);
    m_signOut->setAutoDefault(false);
    // The handler holds a guarded pointer to the coordinator and does nothing if that object is
    // already gone.
    QPointer<SessionCoordinator> session(&m_session);
    connect(m_signOut, &QPushButton::clicked, this, [session] {
        if (session)
            launchDetached(session->signOut(), QStringLiteral("Sign-out"));
    });
    column->addWidget(m_signOut, 0, Qt::AlignHCenter);

    // setWidget would delete the previous content at once. Taking it out first hands over its
    // ownership, so its deletion can wait for the event loop.
    if (QWidget *old = m_scroll->takeWidget())
        old->deleteLater();
    m_scroll->setWidget(content);
    // The page's white shows through.
    m_scroll->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _sync();
}

bool ConsentPage::_allChecked() const
{
    // An empty pending list counts as not checked, so there is never an empty agreement to send.
    if (m_status.pending.isEmpty())
        return false;
    for (LegalDocumentType type : m_status.pending)
        if (!m_checked.contains(type))
            return false;
    return true;
}

void ConsentPage::_sync()
{
    m_checklist->setChecked(m_checked);
    m_agree->setText(m_busy ? QStringLiteral("저장하고 있어요…") : QStringLiteral("동의하고 시작하기"));
    m_agree->setEnabled(_allChecked() && !m_busy);
    m_signOut->setEnabled(!m_busy);
}

// The ticks are dropped, so the teacher must confirm the new list afresh. Busy is cleared before
// _build because the _sync at its end reads it to enable the buttons.
void ConsentPage::_applyStatus(ConsentStatus status)
{
    m_status = std::move(status);
    m_checked.clear();
    m_busy = false;
    _build();
}

QCoro::Task<> ConsentPage::submit()
{
    // The disabled button already blocks most repeats; this also covers direct calls and keeps a
    // second request from starting while one runs.
    if (!_allChecked() || m_busy)
        co_return;
    m_busy = true;
    _sync();

    QList<LegalConsentItem> items;
    for (LegalDocumentType type : std::as_const(m_status.pending)) {
        // The version comes from the status on display. A type without a document is sent with an
        // empty version.
        const std::optional<LegalDocument> document = m_status.documents.forType(type);
        items.append({LegalDocumentTypeWire::wire(type), document ? document->version : QString()});
    }

    QPointer<ConsentPage> self(this);
    // After a suspension `this` may be gone, and the second request below starts before the page
    // is checked again; the local reference avoids reading the member through it.
    ApiClient &client = m_client;
    std::exception_ptr failure;
    try {
        auto agree = client.agreeToConsents(items, platformName);
        ConsentStatus answer = co_await agree;
        if (!self)
            co_return;
        if (!answer.pending.isEmpty())
            _applyStatus(std::move(answer));
        else if (m_onAgreed)
            m_onAgreed();
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }

    // The error was stored because co_await is not allowed inside a catch handler. If the new
    // fetch fails too, its error replaces the first one and the common failure path below reports
    // it.
    if (isStaleVersion(failure)) {
        // A document changed meanwhile: ask again for what is pending now.
        try {
            auto fetch = client.fetchConsents();
            ConsentStatus fresh = co_await fetch;
            if (!self)
                co_return;
            if (!fresh.pending.isEmpty())
                _applyStatus(std::move(fresh));
            else if (m_onAgreed)
                m_onAgreed();
            co_return;
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (!self)
        co_return;
    qCInfo(lcConsent) << "Consent agreement failed:" << describeException(failure);
    // The ticks stay as they were, so the teacher can press the button again right away.
    m_busy = false;
    _sync();
    showErrorSnack(this, QStringLiteral("동의를 저장하지 못했어요. 연결을 확인하고 다시 시도해 주세요."));
}

} // namespace norvash
