/*
 * Supplies the factories from which the root builds sign-in, shell and gates, and fills the
 * shell's registry with the real pages. The factories hold the coordinator and the store by
 * reference and look up the root only when a page is made, since a widget can find its root only
 * once it sits in the window. The settings page gets a set of actions that push pages over it or
 * open dialogs; the three that edit a shown setting write the saved value back into the page.
 */
#include "desktop/root/RootPages.h"

#include "core/Clock.h"
#include "account/store/DemoStore.h"
#include "account/session/AccountScope.h"
#include "account/session/SessionCoordinator.h"
#include "desktop/DesktopAuthPage.h"
#include "desktop/assessment/AchievementMatrix.h"
#include "desktop/assessment/AssessmentPlanPanel.h"
#include "desktop/attendance/AttendancePage.h"
#include "desktop/records/AllRecordsPage.h"
#include "desktop/calendar/CalendarPage.h"
#include "desktop/consent/PostAuthConsentGate.h"
#include "desktop/materials/MaterialsPage.h"
#include "desktop/password/PasswordChangeGate.h"
#include "desktop/recordslots/RecordSlotNeisPanel.h"
#include "desktop/root/NorvashApp.h"
#include "desktop/runtime/DesktopRuntime.h"
#include "desktop/conflicts/ConflictsPage.h"
#include "desktop/settings/SettingsPage.h"
#include "desktop/settings/dialogs/SettingsDialogs.h"
#include "desktop/trash/TrashPage.h"
#include "shared/report/ReportProblemPage.h"
#include "desktop/shell/DesktopShell.h"
#include "desktop/students/StudentsPage.h"
#include "desktop/textentry/TextEntryPage.h"
#include "desktop/timetable/TimetablePage.h"
#include "desktop/today/TodayPage.h"
#include "desktop/updates/DesktopRequiredUpdateGate.h"

#include <QPointer>
#include <QVBoxLayout>

namespace norvash {

namespace {

// Pushes the page `build` makes over the settings page; the page's `leave`
// signal pops it again.
template<typename Page>
QCoro::Task<> pushClosingOn(SettingsPage *page, void (Page::*leave)(), std::function<Page *()> build)
{
    // The page is made inside the callback because `close` exists only there. The pushed page is
    // also the context of the connection, so the link to `close` ends with the page. `leave` and
    // `build` are captured by value, as the callback may run after this call has suspended.
    auto pushing = pushSettingsSubPage(page, [leave, build](std::function<void()> close) -> QWidget * {
        Page *pushed = build();
        QObject::connect(pushed, leave, pushed, close);
        return pushed;
    });
    co_await pushing;
}

// The pages the settings page pushes over itself. Each step takes what it
// needs by value: the settings page may go while a pushed page is open.
QCoro::Task<> openTrash(SettingsPage *page, SessionCoordinator *coordinator)
{
    // This is a plain function that passes on the task of pushClosingOn. The lambda captures the
    // coordinator pointer itself, so nothing refers to this function's parameters once it has
    // returned.
    return pushClosingOn<TrashPage>(page, &TrashPage::popRequested, [coordinator] { return new TrashPage(coordinator); });
}

QCoro::Task<> openConflicts(SettingsPage *page, SessionCoordinator *coordinator)
{
    NorvashApp *app = NorvashApp::of(page);
    // The counter is looked up now, while `page` is sure to exist, and not when the conflicts page
    // is built. Outside the main window there is no root, and the conflicts page gets null.
    ConflictStore *conflicts = app ? &app->conflictStore() : nullptr;
    return pushClosingOn<ConflictsPage>(page, &ConflictsPage::popRequested, [coordinator, conflicts] {
        return new ConflictsPage(coordinator->client(), conflicts, coordinator);
    });
}

QCoro::Task<> openReportProblem(SettingsPage *page, ApiClient *client)
{
    return pushClosingOn<ReportProblemPage>(page, &ReportProblemPage::popped,
                                            [client] { return new ReportProblemPage(*client); });
}

// The dialogs that change a setting the page shows: the page takes the saved
// values, when it is still there.
QCoro::Task<> editNotifications(QPointer<SettingsPage> page, SessionCoordinator *coordinator)
{
    // The page is read here, before the first wait. Once the dialog is awaited the page may be
    // destroyed, and the QPointer then turns null, which is why it is tested again below.
    auto dialog =
        showNotificationSettingsDialog(page, coordinator, page->settingsAction(), page->values().notifications);
    const std::optional<NotificationSettings> saved = co_await dialog;
    if (!saved || !page)
        co_return;
    // The values are read afresh after the dialog and only one field is replaced. If another
    // setting of the page changed while the dialog was open, a copy taken earlier would put the
    // old value back.
    SettingsValues next = page->values();
    next.notifications = *saved;
    page->setValues(next);
}

QCoro::Task<> editWidgets(QPointer<SettingsPage> page, SessionCoordinator *coordinator)
{
    auto dialog = showWidgetSettingsDialog(page, coordinator, page->settingsAction(), page->values().widgets);
    const std::optional<WidgetSettings> saved = co_await dialog;
    if (!saved || !page)
        co_return;
    SettingsValues next = page->values();
    next.widgets = *saved;
    page->setValues(next);
}

QCoro::Task<> editDefaultFormat(QPointer<SettingsPage> page, SessionCoordinator *coordinator)
{
    auto dialog = pickDefaultAiFormat(page, coordinator, page->settingsAction(), page->values().defaultAiFormat);
    const std::optional<QString> saved = co_await dialog;
    if (!saved || !page)
        co_return;
    // As with the other dialogs, an empty result leaves the page as it is; only a saved format is
    // put into the page's current values.
    SettingsValues next = page->values();
    next.defaultAiFormat = *saved;
    page->setValues(next);
}

SettingsPageActions settingsActions(SessionCoordinator &coordinator)
{
    SettingsPageActions actions;
    // The actions live on inside the settings page, after this function has returned. They capture
    // the coordinator's address or a reference to the coordinator itself, never the local
    // variable, so the coordinator must outlive the page.
    SessionCoordinator *session = &coordinator;
    actions.openNotifications = [session](SettingsPage &page) { return editNotifications(&page, session); };
    actions.openWidgets = [session](SettingsPage &page) { return editWidgets(&page, session); };
    actions.openDefaultFormat = [session](SettingsPage &page) { return editDefaultFormat(&page, session); };
    // The roster dialog works on the page's own store when it has one, so that page and dialog
    // show the same students; otherwise it takes the program's shared store.
    actions.openRoster = [session](SettingsPage &page) {
        return showRosterDialog(&page, page.store() ? *page.store() : DemoStore::instance(), session);
    };
    actions.openRetention = [session](SettingsPage &page) { return showRetentionPolicyDialog(&page, session); };
    actions.downloadData = [session](SettingsPage &page) {
        return downloadAccountData(&page, session, Clock::system());
    };
    actions.deleteAccount = [session](SettingsPage &page) { return requestAccountDeletion(&page, session); };
    actions.openTrash = [&coordinator](SettingsPage &page) { return openTrash(&page, &coordinator); };
    actions.openConflicts = [&coordinator](SettingsPage &page) { return openConflicts(&page, &coordinator); };
    actions.openReportProblem = [&coordinator](SettingsPage &page) {
        return openReportProblem(&page, &coordinator.client());
    };
    return actions;
}

} // namespace

// Each factory returns a new widget without a parent, so the caller has to take it over. The gates
// receive the child they wrap as an argument, which means that the child is built first.
RootPages RootPages::standard()
{
    RootPages pages;
    pages.signInPage = [](SessionCoordinator &coordinator) -> QWidget * {
        return new DesktopAuthPage(coordinator, Clock::system());
    };
    pages.shell = [](SessionCoordinator &coordinator, DesktopRuntime *runtime) -> QWidget * {
        DemoStore &store = DemoStore::instance();
        DesktopShellData data = DesktopShellData::forCoordinator(coordinator, store);
        data.runtime = runtime;
        // Belongs together with finishShell below: the section's page put off here is made there
        // by makeSectionPage().
        data.sectionPageLater = true;
        // The root's conflict counter, once the shell sits in the window.
        data.findConflictStore = [](QWidget *shell) -> ConflictStore * {
            NorvashApp *app = NorvashApp::of(shell);
            return app ? &app->conflictStore() : nullptr;
        };
        DesktopPageRegistry registry = DesktopPageRegistry::standard();
        // The settings page reaches the runtime through the root, once the
        // shell sits in the window.
        auto shellHolder = std::make_shared<QPointer<QWidget>>();
        // The registry is moved into the shell's constructor, so this factory exists before the
        // shell does. The shared holder bridges that gap: it is filled after the construction and
        // read only when a settings page is asked for. If no root is found, `deps.runtime` keeps
        // the value that forCoordinator gave it. The QPointer inside turns null when the shell is
        // destroyed.
        registry.settingsPage = [&coordinator, &store, shellHolder]() -> QWidget * {
            SettingsPageDeps deps = SettingsPageDeps::forCoordinator(coordinator, store);
            if (NorvashApp *app = NorvashApp::of(*shellHolder))
                deps.runtime = app->runtime().settingsRuntime();
            deps.actions = settingsActions(coordinator);
            deps.findConflictStore = [](QWidget *page) -> ConflictStore * {
                NorvashApp *app = NorvashApp::of(page);
                return app ? &app->conflictStore() : nullptr;
            };
            return new SettingsPage(std::move(deps));
        };
        registry.textEntryPage = [&coordinator, &store](DesktopTextEntryArgs args) -> QWidget * {
            return new TextEntryPage(TextEntryPageDeps::forCoordinator(coordinator, store),
                                     TextEntryPageOptions::fromArgs(std::move(args)));
        };
        registry.studentsPage = [&coordinator, &store](DesktopStudentsPageArgs args) -> QWidget * {
            StudentsPageDeps deps = StudentsPageDeps::forCoordinator(coordinator, store);
            return new StudentsPage(std::move(deps), StudentsPageArgs::fromShell(std::move(args)));
        };
        registry.allRecordsPage = [&coordinator, &store](DesktopRecordsPageArgs args) -> QWidget * {
            return new AllRecordsPage(AllRecordsPageDeps::forCoordinator(coordinator, store), std::move(args));
        };
        registry.attendancePage = [&store]() -> QWidget * { return new AttendancePage(store); };
        registry.timetablePage = []() -> QWidget * { return new TimetablePage; };
        registry.calendarPage = [&store]() -> QWidget * { return new CalendarPage(store); };
        registry.todayPage = [&coordinator, &store]() -> QWidget * {
            return new TodayPage(TodayPageData::forCoordinator(coordinator), &store);
        };
        registry.recordSlotNeisPanel = [&coordinator](DesktopRecordSlotNeisPanelArgs args) -> QWidget * {
            RecordSlotNeisPanelOptions options;
            options.views.plan = assessmentPlanView;
            options.views.grid = achievementGridView;
            return new RecordSlotNeisPanel(coordinator, std::move(args.studentId), std::chrono::milliseconds(2000),
                                           std::move(options));
        };
        // The materials of the signed-in account.
        registry.materialsPage = [&coordinator](DesktopMaterialsPageArgs args) -> QWidget * {
            MaterialsPageOptions options;
            options.session = &coordinator;
            return new MaterialsPage(std::move(args), std::move(options));
        };
        registry.requestReservation = &CalendarPage::requestReservation;
        registry.flushActive = &TimetablePage::flushActive;
        // `data` and `registry` are spent after this line. The holder is set straight afterwards,
        // so a settings page made during the construction itself would not find the root through
        // it.
        auto *shell = new DesktopShell(std::move(data), store, std::move(registry));
        *shellHolder = shell;
        return shell;
    };
    pages.finishShell = [](QWidget *shell) {
        // The root knows the shell only as a QWidget; a widget of another type is left untouched.
        if (auto *desktopShell = qobject_cast<DesktopShell *>(shell))
            desktopShell->makeSectionPage();
    };
    pages.consentGate = [](SessionCoordinator &coordinator, QWidget *child) -> QWidget * {
        return new PostAuthConsentGate(coordinator, coordinator.client(), &coordinator.sttEngine(), child);
    };
    pages.passwordChangeGate = [](SessionCoordinator &coordinator, QWidget *child) -> QWidget * {
        return new PasswordChangeGate(coordinator, child);
    };
    pages.requiredUpdateGate = [](DesktopRuntime &runtime, QWidget *child) -> QWidget * {
        return new DesktopRequiredUpdateGate(runtime, child);
    };
    return pages;
}

} // namespace norvash
