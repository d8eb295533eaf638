#include "desktop/root/DesktopAuthGate.h"

#include "account/session/SessionCoordinator.h"
#include "core/Async.h"
#include "desktop/root/ProgressSpinner.h"
#include "desktop/runtime/DesktopRuntime.h"
#include "ui/DModal.h"
#include "ui/DesktopWidgets.h"
#include "ui/KoreanWordText.h"
#include "ui/SnackBar.h"
#include "ui/Tokens.h"

#include <QEvent>
#include <QPalette>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace norvash {

_DesktopAuthGate::_DesktopAuthGate(SessionCoordinator &coordinator, RootPages pages, GateStore store,
                                   DesktopRuntime *runtime, QWidget *parent)
    : QStackedWidget(parent)
    , m_coordinator(coordinator)
    , m_runtime(runtime)
    , m_pages(std::move(pages))
    , m_store(std::move(store))
{
    setObjectName(QStringLiteral("desktop-auth-gate"));
    connect(&m_coordinator, &SessionCoordinator::changed, this, &_DesktopAuthGate::_build);
    m_store.onChanged(this, [this] { _buildStoreView(); });
    _build();
}

_DesktopAuthGate::~_DesktopAuthGate() = default;

void _DesktopAuthGate::showAtFoot(const QString &message)
{
    QPointer<_DesktopAuthGate> self(this);
    QTimer::singleShot(0, this, [self, message] {
        if (SnackBarHost *host = self ? SnackBarHost::of(self) : nullptr)
            host->enqueue(SnackRequest{message, {}, false, {}, self.data()});
    });
}

void _DesktopAuthGate::_build()
{
    switch (m_coordinator.status()) {
    case SessionStatus::restoring:
        _drop(m_signedIn);
        _drop(m_signIn);
        if (!m_restoring)
            m_restoring = ProgressSpinner::centredPage(QStringLiteral("desktop-auth-gate-restoring"));
        _show(m_restoring);
        return;
    case SessionStatus::signedIn:
        _showSignedIn();
        return;
    case SessionStatus::opening:
    case SessionStatus::signedOut:
        _showSignIn();
        return;
    }
}

void _DesktopAuthGate::_showSignedIn()
{
    _drop(m_signIn);
    m_store.bindSession(m_coordinator);
    if (!m_signedIn) {
        m_storeView = new QStackedWidget;
        m_storeView->setObjectName(QStringLiteral("desktop-store-view"));
        QWidget *inner = m_pages.passwordChangeGate(m_coordinator, m_storeView);
        m_signedIn = m_pages.consentGate(m_coordinator, inner);
    }
    _buildStoreView();
    _show(m_signedIn);
}

void _DesktopAuthGate::_showSignIn()
{
    _drop(m_signedIn);
    m_store.clearScope();
    if (!m_signIn)
        m_signIn = m_pages.signInPage(m_coordinator);
    _show(m_signIn);
    if (const std::optional<QString> notice = m_coordinator.takeAccountDeletionNotice())
        showAtFoot(*notice);
}

void _DesktopAuthGate::_buildStoreView()
{
    if (!m_storeView)
        return;
    QWidget *page = nullptr;
    switch (m_store.state()) {
    case GateStoreState::hydrated:
        if (m_shell) {
            page = m_shell;
            break;
        }
        // The loading page stays until the shell is ready to show.
        if (m_shellFor != m_storeView) {
            m_shellFor = m_storeView;
            _makeShellAfterFirstFrame(m_storeView);
        }
        [[fallthrough]];
    case GateStoreState::loading:
        if (!m_loading)
            m_loading = ProgressSpinner::centredPage(QStringLiteral("desktop-store-loading"));
        page = m_loading;
        break;
    case GateStoreState::failed:
        if (!m_failed)
            m_failed = _failureCard();
        page = m_failed;
        break;
    }
    if (m_storeView->indexOf(page) < 0)
        m_storeView->addWidget(page);
    m_storeView->setCurrentWidget(page);
}

void _DesktopAuthGate::_makeShellAfterFirstFrame(QPointer<QStackedWidget> view)
{
    // The window draws its first frame (the loading page) before the shell
    // is made: the runtime's watch ends that wait for the window shown, kept
    // hidden, or never drawn.
    if (!m_runtime || m_runtime->firstFrame().isDrawn()) {
        launchDetached(_makeShell(view), QStringLiteral("Desktop shell"));
        return;
    }
    m_runtime->firstFrame().whenDrawn(this, [this, view] {
        launchDetached(_makeShell(view), QStringLiteral("Desktop shell"));
    });
}

QCoro::Task<> _DesktopAuthGate::_makeShell(QPointer<QStackedWidget> view)
{
    QPointer<_DesktopAuthGate> self(this);
    // Still signed in to the same account, with no shell in its view yet.
    const auto wanted = [&self, &view] { return self && view && self->m_storeView == view && !self->m_shell; };
    // Before it is made: still wanted, and the store still loaded.
    const auto toMake = [this, &self, &view, &wanted] {
        if (wanted() && m_store.state() == GateStoreState::hydrated)
            return true;
        if (self && m_shellFor == view)
            m_shellFor.clear();
        return false;
    };
    {
        auto turning = nextEventLoopTurn();
        co_await turning;
    }
    if (!toMake())
        co_return;
    // Hidden in the view until it shows: a sign-out takes it with the view.
    QPointer<QWidget> shell = m_pages.shell(m_coordinator, m_runtime);
    shell->setParent(view);
    // What the shell left out (its section's page) is made on a turn of its
    // own, so that no single turn holds the window for all of it.
    if (m_pages.finishShell) {
        auto turning = nextEventLoopTurn();
        co_await turning;
        if (!wanted() || !shell)
            co_return;
        m_pages.finishShell(shell);
    }
    {
        auto turning = nextEventLoopTurn();
        co_await turning;
    }
    if (!wanted() || !shell)
        co_return;
    // Shown now if the store is still loaded.
    m_shell = shell;
    m_storeView->addWidget(m_shell);
    _watchShell();
    _buildStoreView();
}

QWidget *_DesktopAuthGate::_failureCard()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("desktop-store-failed"));
    // The white card stands on the desktop's page colour.
    page->setAutoFillBackground(true);
    QPalette palette = page->palette();
    palette.setColor(QPalette::Window, tokens::color(tokens::pageBackground));
    page->setPalette(palette);
    auto *centre = new QVBoxLayout(page);
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    auto *text = new KoreanWordText(QStringLiteral("데이터를 불러오지 못했어요."), TextRole::body, content);
    text->setObjectName(QStringLiteral("desktop-store-failed-message"));
    text->setAlignment(Qt::AlignHCenter);
    column->addWidget(text);
    QPointer<_DesktopAuthGate> self(this);
    QWidget *retry = dFilledButton(QStringLiteral("다시 시도"), [self] {
        if (self)
            launchDetached(self->m_store.retryHydration(), QStringLiteral("Desktop data retry"));
    });
    if (auto *button = retry->findChild<QPushButton *>())
        button->setObjectName(QStringLiteral("desktop-store-retry"));
    column->addWidget(retry, 0, Qt::AlignHCenter);
    auto *card = new desktop::DCard(content, QMargins(32, 28, 32, 28));
    card->setObjectName(QStringLiteral("desktop-store-failed-card"));
    centre->addStretch(1);
    centre->addWidget(card, 0, Qt::AlignHCenter);
    centre->addStretch(1);
    return page;
}

void _DesktopAuthGate::_watchShell()
{
    // Each gate shows one page of its own stack: the shell shows once every
    // widget between it and this one does, so their showing and hiding is
    // what to watch.
    for (QWidget *at = m_shell; at && at != this; at = at->parentWidget())
        at->installEventFilter(this);
}

bool _DesktopAuthGate::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent) {
        // Once the change has settled: a stack hides one page before it
        // shows the next.
        QMetaObject::invokeMethod(this, &_DesktopAuthGate::_reportShell, Qt::QueuedConnection);
    }
    return QStackedWidget::eventFilter(watched, event);
}

void _DesktopAuthGate::_reportShell()
{
    if (m_runtime)
        m_runtime->setShellShown(m_shell && m_shell->isVisibleTo(this) && currentWidget() == m_signedIn);
}

void _DesktopAuthGate::_show(QWidget *page)
{
    if (indexOf(page) < 0)
        addWidget(page);
    setCurrentWidget(page);
    QMetaObject::invokeMethod(this, &_DesktopAuthGate::_reportShell, Qt::QueuedConnection);
}

void _DesktopAuthGate::_drop(QPointer<QWidget> &page)
{
    if (!page)
        return;
    // A page may be on the stack of its own call into the coordinator.
    removeWidget(page);
    page->hide();
    page->deleteLater();
    page.clear();
    if (!m_signedIn) {
        m_storeView.clear();
        m_shell.clear();
        m_loading.clear();
        m_failed.clear();
    }
}

} // namespace norvash
