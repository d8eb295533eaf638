#pragma once

#include "account/session/SessionCoordinator.h"
#include "account/store/DemoStore.h"
#include "api/CatalogRecords.h"
#include "data/RecordQueryItems.h"
#include "desktop/recordslots/BehaviorDraftEditorDialog.h"
#include "shared/models/Student.h"
#include "ui/DesktopNavigationIntent.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QWidget;

namespace norvash {

class RecordQueries;
class RepositorySet;

// What the shell hands the students page.
struct DesktopStudentsPageArgs {
    std::optional<QString> studentId;
    bool showStudentRecord = false;
    // A new value reopens the same student.
    int openSerial = 0;
    // Called with the student the teacher selects (or null).
    std::function<void(StudentPtr)> onSelected;
};

// What the shell hands the all-records page.
struct DesktopRecordsPageArgs {
    std::optional<DesktopRecordsInitialFilter> filter;
    std::optional<QString> studentId;
};

// What the shell hands the materials page.
struct DesktopMaterialsPageArgs {
    // The tool to open first ("행동특성 초안", …); none: the page's default.
    std::optional<QString> title;
    std::optional<QString> studentId;
    // A server output the page opens after its first frame.
    std::optional<QString> outputId;
};

// What the materials page hands the class's record-slot NEIS panel.
struct DesktopRecordSlotNeisPanelArgs {
    // The materials page's student; its class is the panel's.
    std::optional<QString> studentId;
};

// A page pushed over the section's page; `close` pops it.
struct DesktopTextEntryArgs {
    QString backLabel;
    bool consumeDraftContext = false;
    std::function<void()> close;
};

// The counselling journal, pushed by the materials page; `close` pops it.
struct DesktopCounselJournalArgs {
    std::function<void()> close;
};

struct DesktopCounselBriefArgs {
    QString scheduleId;
    RepositorySet *repositories = nullptr;
    // The account's catalogue settings of the brief; none without a catalogue.
    std::optional<BriefingConfig> briefing;
    QString backLabel;
    std::function<void()> close;
    std::function<void(QString studentId)> openStudent;
    // The appointment the teacher starts counselling for.
    std::function<void(DraftContext context)> startCounsel;
    // Saves the pre-session memo of the appointment (none clears it);
    // completes when saved, fails when nothing was stored.
    std::function<QCoro::Task<>(std::optional<QString> text)> savePreMemo;
    // Shows a record's detail dialog; completes when it closes.
    std::function<QCoro::Task<>(QWidget *context, RecordQueryItem item)> openRecordDetail;
    // The current local time.
    std::function<QDateTime()> now;
};

// Opening a record's detail dialog.
struct DesktopRecordDetailArgs {
    CounselRecord record;
    // Shows the text as a plain snack bar.
    std::function<void(QString message)> showMessage;
    QString coreRecordId;
    RecordQueries *queries = nullptr;
    RepositorySet *repositories = nullptr;
};

struct DesktopCoreRecordDetailArgs {
    RecordQueryItem item;
    RecordQueries *queries = nullptr;
    RepositorySet *repositories = nullptr;
    // Null: the shell's store (the program's outside a shell).
    DemoStore *store = nullptr;
    // Called each time the dialog reports a change.
    std::function<void()> onChanged;
};

// The pages the shell shows, one factory each. The pages of the sections
// arrive one by one; until then each entry is an empty page frame titled
// with the section's label, which a page replaces here without touching the
// shell.
struct DesktopPageRegistry {
    std::function<QWidget *()> todayPage;
    std::function<QWidget *(DesktopStudentsPageArgs)> studentsPage;
    std::function<QWidget *(DesktopRecordsPageArgs)> allRecordsPage;
    std::function<QWidget *(DesktopMaterialsPageArgs)> materialsPage;
    std::function<QWidget *()> calendarPage;
    // Asks the calendar to open its reservation dialog on the day; the
    // caller then switches to the calendar.
    std::function<void(QDateTime day)> requestReservation;
    std::function<QWidget *()> timetablePage;
    std::function<QWidget *()> attendancePage;
    std::function<QWidget *()> settingsPage;
    // Commits the open timetable page's pending edits; completes at once
    // when none is open.
    std::function<QCoro::Task<>()> flushActive;

    std::function<QWidget *(DesktopTextEntryArgs)> textEntryPage;
    std::function<QWidget *(DesktopCounselBriefArgs)> counselBriefPage;
    std::function<QWidget *(DesktopCounselJournalArgs)> counselJournalPage;
    // The class's "나이스 입력 준비" panel; null (and a null factory) without an account.
    std::function<QWidget *(DesktopRecordSlotNeisPanelArgs)> recordSlotNeisPanel;

    // Each completes when its dialog closes; `context` is a widget of the window.
    std::function<QCoro::Task<>(QWidget *context, DesktopRecordDetailArgs)> showRecordDetail;
    std::function<QCoro::Task<>(QWidget *context, DesktopCoreRecordDetailArgs)> showDesktopCoreRecordDetail;
    // A reservation's detail dialog over the shell's store.
    std::function<QCoro::Task<>(QWidget *context, Schedule schedule, DemoStore *store)> showScheduleDetail;
    // The behaviour draft editor in its modal "행동특성 초안", behind the
    // editor's busy flag.
    std::function<QCoro::Task<>(QWidget *context, BehaviorDraftEditorArgs)> showBehaviorDraftEditor;

    // The import flow for pasted and dropped files: one import of `paths`,
    // tied to the student when there is one (the phone model's student with
    // an empty class label); `context` is where its pages and messages go.
    // Completes, once the flow is over, with whether an import was stored;
    // its own failures pass on.
    std::function<QCoro::Task<bool>(QWidget *context, QStringList paths, std::optional<mobile::Student> student)>
        startImportPaths;

    // The stand-ins of this build.
    static DesktopPageRegistry standard();
};

} // namespace norvash
