#include "desktop/root/NorvashApp.h"

#include "account/store/DesktopPreferences.h"
#include "account/sync/ConflictStore.h"
#include "desktop/root/DesktopAuthGate.h"
#include "shared/session/SharedSession.h"
#include "ui/AppTheme.h"
#include "ui/MacGlobalSelectAll.h"
#include "ui/WidgetOpener.h"

#include <QEvent>
#include <QVBoxLayout>

namespace norvash {

AppFontSize appFontSizeFor(DesktopFontSize size)
{
    switch (size) {
    case DesktopFontSize::step1:
        return AppFontSize::step1;
    case DesktopFontSize::step2:
        return AppFontSize::step2;
    case DesktopFontSize::step3:
        return AppFontSize::step3;
    case DesktopFontSize::step4:
        return AppFontSize::step4;
    case DesktopFontSize::step5:
        return AppFontSize::step5;
    }
    return AppFontSize::step3;
}

NorvashApp::NorvashApp(ApiClient &client, SessionCoordinator &coordinator, DesktopRuntime &runtime, RootPages pages,
                       GateStore store, QWidget *parent)
    : QWidget(parent)
    , m_client(client)
    , m_coordinator(coordinator)
    , m_runtime(runtime)
{
    setObjectName(QStringLiteral("norvash-app"));
    setWindowTitle(QStringLiteral("노르바시"));
    // Shared widgets (record cards, transcription progress) find the
    // coordinator through this, from its dialogs and from the windows of
    // their own (the widget windows) as well.
    SharedSession::provide(this, &m_coordinator);
    SharedSession::setProgramRoot(this);

    // The teacher's step, now and on every change, drives the windows' theme.
    const auto applyFontSize = [] {
        AppFontSizeNotifier::instance().setValue(appFontSizeFor(DesktopPreferences::fontSizeNotifier().value()));
    };
    applyFontSize();
    connect(&DesktopPreferences::fontSizeNotifier(), &DesktopFontSizeNotifier::changed, this, applyFontSize);
    // The window takes the theme before the pages are made: each page is then
    // polished once, in the theme, when it is first shown.
    _followWindowTheme();

    auto requiredUpdateGate = pages.requiredUpdateGate;
    m_gate = new _DesktopAuthGate(m_coordinator, std::move(pages), std::move(store), &m_runtime);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(requiredUpdateGate(m_runtime, new MacGlobalSelectAll(m_gate)));
}

NorvashApp::~NorvashApp() = default;

NorvashApp *NorvashApp::of(const QWidget *widget)
{
    // A dialog belongs to the page that opened it.
    for (const QWidget *at = widget; at; at = WidgetOpener::above(at)) {
        if (auto *root = qobject_cast<NorvashApp *>(const_cast<QWidget *>(at)))
            return root;
    }
    return nullptr;
}

ConflictStore &NorvashApp::conflictStore()
{
    if (!m_conflictStore)
        m_conflictStore = std::make_unique<ConflictStore>(m_client, m_coordinator);
    return *m_conflictStore;
}

void NorvashApp::showAtFoot(const QString &message)
{
    m_gate->showAtFoot(message);
}

bool NorvashApp::event(QEvent *event)
{
    if (event->type() == QEvent::ParentChange)
        _followWindowTheme();
    return QWidget::event(event);
}

void NorvashApp::_followWindowTheme()
{
    QWidget *top = window();
    if (top == m_themedWindow)
        return;
    m_themedWindow = top;
    followAppFontSize(top);
}

} // namespace norvash
