#pragma once

#include "account/repositories/LocalMirrorRow.h"
#include "account/store/DemoStore.h"
#include "api/CatalogRecords.h"
#include "data/RecordQueryItems.h"
#include "desktop/shell/DesktopPageRegistry.h"
#include "desktop/students/StudentsRules.h"
#include "desktop/textentry/TextEntryPage.h"
#include "domain/EntityEnums.h"
#include "shared/imports/M4ImportKind.h"
#include "shared/imports/M4ImportLauncher.h"

#include <QHash>
#include <QMap>
#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QStackedWidget;
class QVBoxLayout;

namespace norvash {

class ApiClient;
class M2Repository;
class M3Repository;
class RecordQueries;
class SessionCoordinator;
class StudentDetailHeader;
class StrengthConcernPane;
class StudentGuidanceSection;
class StudentPromisePane;
class StudentTabs;
class StudentTimelineCards;
class StudentTimelineView;
class StudentsRosterColumn;
class Clock;

// The evidence and follow-up repositories of the open account, made per
// use; the follow-up one borrows the evidence one, so they live together.
struct StudentsFollowUp {
    std::unique_ptr<M2Repository> m2;
    std::unique_ptr<M3Repository> m3;
    ~StudentsFollowUp();
};

// What the preparation page ("상담 준비") is made from.
struct StudentsPreparationArgs {
    std::shared_ptr<StudentsFollowUp> followUp;
    std::shared_ptr<RecordQueries> queries;
    QString studentId;
    QString studentName;
    std::function<void(QString recordId)> openRecordId;
    std::function<void()> close;
};

// What the 학생부 tab's record slots panel is made from.
struct StudentRecordSlotsArgs {
    ApiClient *client = nullptr;
    QString studentId;
    QString classId;
    std::function<void(QString recordId)> openRecordId;
    int pollIntervalMs = 2000;
};

// What a section above the timeline is made from. `followUp` keeps the
// evidence repository alive as long as the section holds on to it.
struct StudentSectionArgs {
    ApiClient *client = nullptr;
    std::shared_ptr<StudentsFollowUp> followUp;
    M2Repository *m2 = nullptr;
    QString studentId;
    QString studentName;
    // Opens the record an evidence item came from.
    std::function<void(QString evidenceId)> openEvidence;
};

// The services the students page reaches. `forCoordinator` fills the
// program's; tests replace the pages and dialogs it opens.
struct StudentsPageDeps {
    SessionCoordinator *coordinator = nullptr;
    DemoStore *store = nullptr;
    // The record detail dialog; `onChanged` runs at every change it reports,
    // and it answers whether there was one once it closes. `forCoordinator`
    // gives the desktop record detail over the page's store.
    std::function<QCoro::Task<bool>(QWidget *context, DesktopCoreRecordDetailArgs, std::function<void()> onChanged)>
        showDesktopCoreRecordDetail;
    // The support-need row and the guidance notices above a student's
    // timeline, made anew for another student; null: nothing shown.
    std::function<QWidget *(StudentSectionArgs)> supportRatingSection;
    std::function<QWidget *(StudentSectionArgs)> methodologyGuidanceSection;
    // Gives "now" to the follow-up panes; null: the system clock.
    Clock *clock = nullptr;

    // The pushed text entry page; null: TextEntryPage over the coordinator and the store.
    std::function<QWidget *(TextEntryPageOptions)> textEntryPage;
    // The pushed preparation page; null: the preparation card "<이름> 상담 준비".
    std::function<QWidget *(StudentsPreparationArgs)> preparationPage;
    // The 학생부 tab's panel, made anew for another student or class;
    // `forCoordinator` gives the record slot list; null: an empty area.
    std::function<QWidget *(StudentRecordSlotsArgs)> recordSlotsPanel;
    // The observation memo dialog; null: the shared one. True when a memo was saved.
    std::function<QCoro::Task<bool>(QWidget *context, Student student)> writeMemo;
    // The import of outside material; null: M4ImportLauncher::start.
    std::function<QCoro::Task<bool>(QWidget *context, M4ImportKind kind, M4ImportStart start)> startImport;
    // The roster import; null: the roster import dialog over the scope's repositories.
    std::function<QCoro::Task<>(QWidget *context)> rosterImport;
    // The shell's 기록 entry and its materials section; null: through
    // DesktopShell::of, nothing outside a shell.
    std::function<void(QWidget *context)> showAllRecords;
    std::function<void(QWidget *context, QString title, QString studentId)> openMaterials;

    static StudentsPageDeps forCoordinator(SessionCoordinator &coordinator, DemoStore &store);
};

// The parameters the shell (or a page pushing this one) hands over.
struct StudentsPageArgs {
    std::optional<QString> initialStudentId;
    bool showStudentRecord = false;
    int openRequest = 0;
    std::function<void(StudentPtr)> onStudentSelected;

    static StudentsPageArgs fromShell(DesktopStudentsPageArgs args);
};

// A load the page keeps in one of its caches: running, then finished with a
// value or failed.
template<typename T>
struct StudentsLoad {
    bool done = false;
    bool failed = false;
    T value{};
};
using StudentsRosterStats = std::pair<qint64, QMap<QString, StudentRecordStats>>;

// The 학생 section: the roster column of the open class on the left and the
// shown student on the right (header card with counts and actions, the tabs
// and the body of the chosen tab). Counts come from the account's record
// queries, loaded once per generation; every answer is applied only while
// the page lives and its key is still current.
class StudentsPage final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StudentsPage)

public:
    StudentsPage(StudentsPageDeps deps, StudentsPageArgs args = {}, QWidget *parent = nullptr);
    ~StudentsPage() override;

    // New parameters from the shell while the page is shown.
    void setArgs(StudentsPageArgs args);

    // --- what it shows (for tests and the later panes) ------------------------------
    StudentPtr shownStudent() const { return m_shown; }
    const std::optional<QString> &selectedId() const { return m_selectedId; }
    bool showStudentRecord() const { return m_showStudentRecord; }
    bool recordSlotsEnabled() const;
    const StudentTimelineFilters &filters() const { return m_filters; }
    void setFilters(StudentTimelineFilters filters);
    int queryGeneration() const { return m_queryGeneration; }
    int rosterStatsEntries() const { return int(m_rosterStats.size()); }
    int studentRowEntries() const { return int(m_studentRows.size()); }
    int timelineEntries() const { return int(m_timelines.size()); }
    // Timeline loads started since the page was made.
    int timelineLoadCount() const { return m_timelineLoadCount; }
    // The list shows the answer of the load its filters ask for, every card
    // of it made.
    bool timelineSettled() const;
    StudentTimelineView *timelineView() const;
    StrengthConcernPane *insightsPane() const;
    StudentPromisePane *promisePane() const;
    StudentsRosterColumn *rosterColumn() const { return m_column; }
    StudentDetailHeader *header() const;
    StudentTabs *tabs() const;

    // --- the page's own steps ---------------------------------------------------------
    void _retryQueries();
    void _storeChanged();
    void _rebuild();
    void _selectStudent(const StudentPtr &student);
    QCoro::Task<> _addRecord(Student student);
    QCoro::Task<> _writeMemo(Student student);
    QCoro::Task<> _openCounsel(Student student);
    QCoro::Task<> _openImport(Student student);
    QCoro::Task<> _openPreparation(Student student);
    // Opens the roster import on the account's repositories (nothing without
    // them) and reloads the store after a saved import.
    QCoro::Task<> _showRosterImport();
    void _openMaterials(const QString &title, const Student &student);
    QCoro::Task<> _openRecordId(QString recordId);

    // --- the 기록 tab -----------------------------------------------------------------
    void _timeline(const Student &student);
    QCoro::Task<StudentTimelineData> _loadTimeline(QString studentId, std::shared_ptr<RecordQueries> queries);
    void _setKind(std::optional<RecordKind> kind);
    // An empty text clears that filter; a given one clears the other.
    void _setEvidenceFilter(std::optional<QString> domain, std::optional<QString> valence);
    void _setPendingOnly(bool pendingOnly);
    void _showPendingRecords();
    void _clearFilters();
    QCoro::Task<> _openRecord(RecordQueryItem item);
    QCoro::Task<> _openEvidenceId(QString evidenceId);
    QCoro::Task<> _cancelPhoneRelay(RecordQueryItem item);
    std::optional<QString> _savedCounselBody(const RecordQueryItem &item) const;
    // The store's counselling records of the records' sessions, by id, so a
    // card finds its saved text without a walk over the whole store.
    void _indexCounselRecords(const QList<RecordQueryItem> &records);

    // Made on every use from the coordinator's scope; null without one.
    std::shared_ptr<RecordQueries> _queries() const;
    std::shared_ptr<StudentsFollowUp> _followUp() const;

private:
    struct DetailKey {
        QString studentId;
        QString name;
        int number = 0;
        QString classLabel;
        bool hasQueries = false;
        bool slots = false;
        bool studentRecord = false;
        bool operator==(const DetailKey &) const = default;
    };

    std::shared_ptr<StudentsLoad<StudentsRosterStats>> _rosterStatsLoad();
    void _startRosterStats(const QString &key, std::shared_ptr<StudentsLoad<StudentsRosterStats>> load);
    void _buildDetail(const StudentPtr &shown);
    void _loadHeader(const Student &student);
    QWidget *_studentRecordBody(const Student &student);
    void _refreshStudentRecordBody();
    void _reportSelected();
    Clock &_clock() const;
    // The follow-up repositories the 기록 tab keeps while the account's
    // database stays the same.
    std::shared_ptr<StudentsFollowUp> _timelineFollowUp();
    std::shared_ptr<StudentsLoad<StudentTimelineData>> _timelineLoad(const QString &studentId,
                                                                     std::shared_ptr<RecordQueries> queries);
    void _timelineFiltersChanged();
    void _timelineSide(const Student &student, const std::shared_ptr<StudentsFollowUp> &followUp);
    void _timelineSections(const Student &student, const std::shared_ptr<StudentsFollowUp> &followUp);
    void _timelinePromises(const Student &student, const std::shared_ptr<StudentsFollowUp> &followUp);
    void _timelineGuidance(const Student &student, const std::shared_ptr<RecordQueries> &queries);
    void _timelineCatalog(const std::shared_ptr<StudentsFollowUp> &followUp);
    void _showTimeline();
    // Adds the shown load's cards from `next` on to the list, a few per turn
    // of the event loop; a later build or another list ends it.
    void _addTimelineCards(int build, QPointer<StudentTimelineCards> list, qsizetype next);
    QWidget *_timelineCard(const RecordQueryItem &record, QWidget *list);
    void _stopTimelineCards();
    void _showTimelineHeading();
    QWidget *_evidenceFilters();

    // Builds the detail the page's opening left for its next turn.
    void _buildDeferredDetail();
    // Fills the 기록 tab of a detail made on an earlier turn.
    void _fillNewTimeline();

    StudentsPageDeps m_deps;
    DemoStore &m_store;
    std::function<void(StudentPtr)> m_onStudentSelected;
    std::optional<QString> m_initialStudentId;
    int m_openRequest = 0;

    QString m_query;
    std::optional<QString> m_selectedId;
    bool m_showStudentRecord = false;
    StudentTimelineFilters m_filters;
    int m_queryGeneration = 0;

    QMap<QString, std::shared_ptr<StudentsLoad<StudentsRosterStats>>> m_rosterStats;
    QMap<QString, std::shared_ptr<StudentsLoad<StudentTimelineData>>> m_timelines;
    QMap<QString, std::shared_ptr<StudentsLoad<std::optional<LocalMirrorRow>>>> m_studentRows;
    // The last statistics shown, kept while a newer load runs.
    StudentsRosterStats m_shownStats;

    StudentPtr m_shown;
    std::optional<DetailKey> m_detailKey;
    // The opening builds the roster column on its own turn and the detail on
    // the next one, and the detail's 기록 tab on the turn after, so that no
    // single delivery does all of it.
    bool m_detailDeferred = false;
    bool m_timelineDeferred = false;
    // The header's last load started and the newest whose answer is shown.
    int m_headerSerial = 0;
    int m_headerShownSerial = 0;

    StudentsRosterColumn *m_column = nullptr;
    QWidget *m_detailArea = nullptr;
    QVBoxLayout *m_detailLayout = nullptr;
    QPointer<QWidget> m_detail;
    QPointer<StudentDetailHeader> m_header;
    QPointer<StudentTabs> m_tabs;
    QPointer<QStackedWidget> m_bodies;
    QPointer<QWidget> m_recordSlotsHost;
    QString m_recordSlotsPanelKey;

    // The 기록 tab, made with the detail.
    QPointer<StudentTimelineView> m_timelineView;
    std::shared_ptr<StudentsFollowUp> m_timelineFollowUp;
    const void *m_timelineFollowUpFor = nullptr;
    QString m_timelineStudentId;
    QString m_timelineKey;
    // The load whose records the list shows.
    std::shared_ptr<StudentsLoad<StudentTimelineData>> m_shownTimeline;
    // The load whose cards the list holds, all of them once
    // m_timelineCardsPending is false.
    std::shared_ptr<StudentsLoad<StudentTimelineData>> m_renderedTimeline;
    // The card build under way; each new one (or a stop) takes the next number.
    int m_timelineCardBuild = 0;
    QHash<QString, std::shared_ptr<const CounselRecord>> m_timelineCounselRecords;
    bool m_timelineCardsPending = false;
    int m_timelineLoadCount = 0;
    // The evidence domains of the last catalogue read; none: no filter row.
    std::optional<QList<ConfigLabel>> m_domains;
    int m_catalogSerial = 0;
    bool m_scrollToTop = false;
    QPointer<StrengthConcernPane> m_insights;
    QPointer<StudentPromisePane> m_promisePane;
    QPointer<StudentGuidanceSection> m_guidanceSection;
};

} // namespace norvash
