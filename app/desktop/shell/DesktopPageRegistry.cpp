/*
 * Builds the default table of factories and dialog launchers through which the desktop shell
 * creates its pages. The shell calls an entry with an argument struct, and the lambda here turns
 * that struct into the concrete page's own dependencies and options. Sections without a page of
 * their own get an empty titled frame, so their entries can still be called. Dialog entries return
 * a task that the caller awaits until the dialog is over. Arguments are moved through, so a lambda
 * must read what it needs from a struct before handing it on.
 */
#include "desktop/shell/DesktopPageRegistry.h"

#include "core/Async.h"
#include "desktop/assist/DesktopCounselAssistRepository.h"
#include "desktop/brief/CounselBriefPage.h"
#include "desktop/journal/RecordsPage.h"
#include "desktop/materials/MaterialsPage.h"
#include "desktop/records/CoreRecordDetailDialog.h"
#include "desktop/records/CounselRecordDetail.h"
#include "desktop/schedules/ScheduleDialogs.h"
#include "desktop/shell/DesktopShell.h"
#include "desktop/textentry/TextEntryPage.h"
#include "desktop/today/TodayPage.h"
#include "shared/imports/M4ImportLauncher.h"
#include "ui/DModal.h"
#include "ui/DesktopPageFrame.h"
#include "ui/PageNavigator.h"

#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

namespace norvash {

namespace {

// The frame gets a bare QWidget as its body. The shared object name lets such pages be found
// whatever their title.
QWidget *emptyPage(const QString &title, DesktopPageFrameOptions options = {})
{
    auto *page = new DesktopPageFrame(title, new QWidget, std::move(options));
    page->setObjectName(QStringLiteral("desktop-page-stand-in"));
    return page;
}

// Adds a back button to the empty frame; pressing it runs close, which is expected to pop the page
// again.
QWidget *emptyPushedPage(const QString &title, const QString &backLabel, std::function<void()> close)
{
    DesktopPageFrameOptions options;
    options.backLabel = backLabel;
    options.onBack = std::move(close);
    return emptyPage(title, std::move(options));
}

// The record detail dialog over the shell's store (the one its text entry
// page takes the draft from); nothing without the account's queries.
QCoro::Task<> coreRecordDetail(QWidget *context, DesktopCoreRecordDetailArgs args)
{
    // Both pointers are dereferenced below, so without an account the task ends at once and no
    // dialog opens.
    if (!args.queries || !args.repositories)
        co_return;
    CoreRecordDetailOptions options;
    options.store = args.store;
    // A store passed by the caller wins over the shell's. Outside a shell with no store given, the
    // option stays null.
    if (DesktopShell *shell = DesktopShell::of(context); shell && !options.store)
        options.store = &shell->store();
    options.onChanged = std::move(args.onChanged);
    auto shown = showDesktopCoreRecordDetail(context, *args.queries, std::move(args.item), *args.repositories,
                                             std::move(options));
    co_await std::move(shown);
}

} // namespace

DesktopPageRegistry DesktopPageRegistry::standard()
{
    DesktopPageRegistry registry;
    registry.todayPage = [] { return new TodayPage; };
    // The arguments are accepted and dropped, because the empty frame has nothing to select or
    // filter.
    registry.studentsPage = [](DesktopStudentsPageArgs) { return emptyPage(QStringLiteral("학생")); };
    registry.allRecordsPage = [](DesktopRecordsPageArgs) { return emptyPage(QStringLiteral("기록")); };
    // The journal over the shell's store and the window's account.
    registry.counselJournalPage = [](DesktopCounselJournalArgs args) -> QWidget * {
        return new RecordsPage(RecordsPageDeps{}, std::move(args.close));
    };
    // The account the page finds through the window.
    registry.materialsPage = [](DesktopMaterialsPageArgs args) -> QWidget * { return new MaterialsPage(std::move(args)); };
    registry.calendarPage = [] { return emptyPage(QStringLiteral("캘린더")); };
    // A callable that does nothing, so a caller needs no check before asking for a reservation.
    registry.requestReservation = [](QDateTime) {};
    registry.timetablePage = [] { return emptyPage(QStringLiteral("시간표")); };
    registry.attendancePage = [] { return emptyPage(QStringLiteral("출결")); };
    registry.settingsPage = [] { return emptyPage(QStringLiteral("설정")); };
    // Completes at once. The shell awaits this before it changes section, so the entry must hold a
    // callable.
    registry.flushActive = []() -> QCoro::Task<> { co_return; };
    // Without an account's services: the program's store and the built-in formats.
    registry.textEntryPage = [](DesktopTextEntryArgs args) -> QWidget * {
        TextEntryPageDeps deps;
        deps.store = &DemoStore::instance();
        return new TextEntryPage(deps, TextEntryPageOptions::fromArgs(std::move(args)));
    };
    registry.counselBriefPage = [](DesktopCounselBriefArgs args) -> QWidget * {
        CounselBriefPageArgs page;
        // The brief is loaded only with an account. Otherwise page.brief stays null and the page
        // is still built.
        if (args.repositories) {
            DesktopCounselAssistRepository repository(*args.repositories, args.briefing);
            page.brief = std::make_shared<QCoro::Task<std::optional<CounselBriefBundle>>>(
                repository.loadBrief(args.scheduleId));
        }
        page.repositories = args.repositories;
        page.backLabel = args.backLabel;
        page.close = std::move(args.close);
        page.onOpenStudent = std::move(args.openStudent);
        // Turns the appointment into a draft context, so that the new record starts with its
        // student, time and memo already known.
        page.onWriteRecord = [startCounsel = std::move(args.startCounsel)](CounselBriefSchedule schedule) {
            if (!startCounsel)
                return;
            DraftContext context;
            context.scheduleId = schedule.id;
            context.studentId = schedule.studentId;
            context.studentName = schedule.studentName;
            // An invalid start time is left out, so the context has no time instead of an invalid
            // one.
            if (schedule.startsAt.isValid())
                context.at = schedule.startsAt;
            context.preMemo = schedule.preMemo;
            startCounsel(std::move(context));
        };
        page.onSavePreMemo = std::move(args.savePreMemo);
        page.openRecordDetail = std::move(args.openRecordDetail);
        page.now = std::move(args.now);
        return new CounselBriefPage(std::move(page));
    };
    registry.showRecordDetail = [](QWidget *context, DesktopRecordDetailArgs args) {
        std::optional<QString> recordId;
        // The argument struct uses an empty string for a record without a core id, while the
        // dialog takes an optional; an empty id becomes none here.
        if (!args.coreRecordId.isEmpty())
            recordId = args.coreRecordId;
        // The namespace is spelled out so that the call reaches the free function and not the
        // registry member of the same name.
        return norvash::showRecordDetail(context, std::move(args.record), std::move(args.showMessage),
                                         std::move(recordId), args.queries, args.repositories);
    };
    registry.showDesktopCoreRecordDetail = &coreRecordDetail;
    registry.showScheduleDetail = [](QWidget *context, Schedule schedule, DemoStore *store) {
        return norvash::showScheduleDetail(context, std::move(schedule), store);
    };
    registry.showBehaviorDraftEditor = &norvash::showBehaviorDraftEditor;
    registry.startImportPaths = &M4ImportLauncher::startPaths;
    return registry;
}

} // namespace norvash
