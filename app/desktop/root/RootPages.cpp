#include "desktop/root/RootPages.h"

#include "core/Clock.h"
#include "account/store/DemoStore.h"
#include "account/session/SessionCoordinator.h"
#include "desktop/DesktopAuthPage.h"
#include "desktop/consent/PostAuthConsentGate.h"
#include "desktop/password/PasswordChangeGate.h"
#include "desktop/root/NorvashApp.h"
#include "desktop/settings/SettingsPage.h"
#include "desktop/shell/DesktopShell.h"

#include <QLabel>
#include <QVBoxLayout>

namespace norvash {

namespace {

// A stand-in that shows its child (or a centred caption) under a fixed name.
QWidget *standIn(const QString &name, QWidget *child, const QString &caption = {})
{
    auto *page = new QWidget;
    page->setObjectName(name);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    if (child) {
        layout->addWidget(child);
    } else {
        auto *text = new QLabel(caption, page);
        text->setObjectName(name + QStringLiteral("-caption"));
        text->setTextFormat(Qt::PlainText);
        text->setAlignment(Qt::AlignCenter);
        layout->addWidget(text);
    }
    return page;
}

} // namespace

RootPages RootPages::standard()
{
    RootPages pages;
    pages.signInPage = [](SessionCoordinator &coordinator) -> QWidget * {
        return new DesktopAuthPage(coordinator, Clock::system());
    };
    pages.shell = [](SessionCoordinator &coordinator) -> QWidget * {
        DemoStore &store = DemoStore::instance();
        DesktopShellData data = DesktopShellData::forCoordinator(coordinator, store);
        // The root's conflict counter, once the shell sits in the window.
        data.findConflictStore = [](QWidget *shell) -> ConflictStore * {
            NorvashApp *app = NorvashApp::of(shell);
            return app ? &app->conflictStore() : nullptr;
        };
        DesktopPageRegistry registry = DesktopPageRegistry::standard();
        registry.settingsPage = [&coordinator, &store]() -> QWidget * {
            SettingsPageDeps deps = SettingsPageDeps::forCoordinator(coordinator, store);
            deps.findConflictStore = [](QWidget *page) -> ConflictStore * {
                NorvashApp *app = NorvashApp::of(page);
                return app ? &app->conflictStore() : nullptr;
            };
            return new SettingsPage(std::move(deps));
        };
        return new DesktopShell(std::move(data), store, std::move(registry));
    };
    pages.consentGate = [](SessionCoordinator &coordinator, QWidget *child) -> QWidget * {
        return new PostAuthConsentGate(coordinator, coordinator.client(), &coordinator.sttEngine(), child);
    };
    pages.passwordChangeGate = [](SessionCoordinator &coordinator, QWidget *child) -> QWidget * {
        return new PasswordChangeGate(coordinator, child);
    };
    pages.requiredUpdateGate = [](ResidentRuntime &, QWidget *child) {
        return standIn(QStringLiteral("desktop-required-update-gate"), child);
    };
    return pages;
}

} // namespace norvash
