// The 기록 tab of the students page: the record timeline with its filters,
// the panels around it and the actions that open or cancel its records.

#include "desktop/students/StudentsPage.h"

#include "account/outbox/RecordingPipelineCoordinator.h"
#include "account/repositories/M2Repository.h"
#include "account/repositories/M3Repository.h"
#include "account/repositories/RepositorySet.h"
#include "account/session/AccountScope.h"
#include "account/session/SessionCoordinator.h"
#include "account/sync/SyncEngine.h"
#include "core/Async.h"
#include "core/Clock.h"
#include "data/RecordQueries.h"
#include "domain/RecordLabels.h"
#include "desktop/students/StudentTimelineParts.h"
#include "shared/records/CoreRecordCard.h"
#include "shared/records/RecordFilterBar.h"
#include "shared/records/RecordPresentation.h"
#include "shared/students/StrengthConcernPane.h"
#include "shared/students/StudentPromisePane.h"
#include "ui/DConfirm.h"
#include "ui/KitText.h"
#include "ui/KoreanWordText.h"
#include "ui/Tokens.h"

#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QSet>
#include <QVBoxLayout>

#include <algorithm>

namespace norvash {

namespace {

// These two words are matched against m_filters.valence, passed to the m2 repository as the
// valence and put at the end of the chips' object names, so a change to one reaches all three
// places.
const QString kTimelineStrength = QStringLiteral("strength");
const QString kTimelineConcern = QStringLiteral("concern");
// The timeline's cards are made at most this many, and for at most this
// long, per turn of the event loop.
constexpr int kTimelineCardsPerTurn = 8;
// Four milliseconds, in the unit of QElapsedTimer::nsecsElapsed. Whichever of the two limits is
// met first ends the turn.
constexpr qint64 kTimelineTurnNs = 4'000'000;

// Takes items from the front until the layout is empty. Spacers and stretches are items without a
// widget, so they go as well, and callers add their spacing again after a clear.
void timelineClear(QVBoxLayout *layout)
{
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            // Out of the tree at once, so nobody finds what is no longer shown.
            widget->hide();
            widget->setParent(nullptr);
            // The deletion waits for the event loop, so a QPointer to the widget stays set until
            // then. Code that decides by such a pointer, as with m_insights and m_promisePane, has
            // to clear it itself.
            widget->deleteLater();
        }
        // takeAt gives up ownership of the item, and deleting a widget's item does not delete the
        // widget.
        delete item;
    }
}

// Adds the widget to the host and shows it with the host: a widget added to
// a host that is not on screen yet would otherwise stay hidden.
void timelineAdd(QVBoxLayout *host, QWidget *widget)
{
    host->addWidget(widget);
    widget->setVisible(true);
}

// Waits for a load and leaves its outcome in the shared load object. The parameters live in the
// coroutine's frame, so load stays valid even when the page is gone or its map entry was removed;
// onDone is called only while the page exists.
QCoro::Task<> timelineAwaitLoad(QPointer<StudentsPage> page, QCoro::Task<StudentTimelineData> loading,
                                std::shared_ptr<StudentsLoad<StudentTimelineData>> load, std::function<void()> onDone)
{
    try {
        load->value = co_await std::move(loading);
    } catch (...) {
        // The exception ends here and remains only as this flag, which _timeline and the callback
        // in _timelineLoad turn into the failure view.
        load->failed = true;
    }
    // Set after value or failed, so whoever sees done can read the other two.
    load->done = true;
    if (page)
        onDone();
}

} // namespace

StudentTimelineView *StudentsPage::timelineView() const
{
    return m_timelineView.data();
}

// Null while the placeholder stands in the side column, which is the case when the follow-up has
// no m3.
StrengthConcernPane *StudentsPage::insightsPane() const
{
    return m_insights.data();
}

// Null while the fallback card drawn by _showTimeline takes the pane's place.
StudentPromisePane *StudentsPage::promisePane() const
{
    return m_promisePane.data();
}

// True once the load for the current key is shown, drawn and has all its cards. The null check on
// m_shownTimeline matters: a missing map entry also reads as null and would otherwise equal it. A
// filter change empties the map, so this turns false until the new load is drawn. The guidance
// section and the catalog load are not covered.
bool StudentsPage::timelineSettled() const
{
    return m_timelineView && m_shownTimeline && m_timelines.value(m_timelineKey) == m_shownTimeline
        && m_renderedTimeline == m_shownTimeline && !m_timelineCardsPending;
}

Clock &StudentsPage::_clock() const
{
    return m_deps.clock ? *m_deps.clock : Clock::system();
}

// Keeps one follow-up per account database and makes a new one when the database's address changes
// or none is held. The result can be null, so callers check both it and the repository they want.
std::shared_ptr<StudentsFollowUp> StudentsPage::_timelineFollowUp()
{
    if (!m_deps.coordinator) {
        // m_timelineFollowUpFor may keep its old value here, since an empty m_timelineFollowUp is
        // enough to make a new one later.
        m_timelineFollowUp.reset();
        return nullptr;
    }
    const std::optional<AccountScope> &scope = m_deps.coordinator->scope();
    const void *database = scope ? scope->sharedDatabase().get() : nullptr;
    // The repositories hold the database, so its address names this account
    // for as long as they are kept.
    if (!m_timelineFollowUp || m_timelineFollowUpFor != database) {
        m_timelineFollowUp = _followUp();
        m_timelineFollowUpFor = database;
    }
    return m_timelineFollowUp;
}

// Brings the whole tab in line with the student. The panels around the records are updated first,
// then the load for the current filters is found or started. While that load is under way, a
// timeline already shown stays up; the loading view appears only when there is none.
void StudentsPage::_timeline(const Student &student)
{
    std::shared_ptr<RecordQueries> queries = _queries();
    if (!m_timelineView || !queries)
        return;
    // Has to be read before the id is overwritten. The sections are rebuilt only for another
    // student, so a refresh of the same one leaves them alone.
    const bool newStudent = m_timelineStudentId != student.id;
    m_timelineStudentId = student.id;
    std::shared_ptr<StudentsFollowUp> followUp = _timelineFollowUp();
    _timelineSide(student, followUp);
    if (newStudent)
        _timelineSections(student, followUp);
    _timelinePromises(student, followUp);
    _timelineGuidance(student, queries);
    _timelineCatalog(followUp);

    // The load may come from the map and be finished already; it is then drawn within this call
    // instead of by the load's callback.
    const std::shared_ptr<StudentsLoad<StudentTimelineData>> load = _timelineLoad(student.id, queries);
    if (load->done && load->failed) {
        // A failed load keeps its map entry, so asking for the same key again shows the failure
        // again and does not start another load.
        m_timelineView->showFailed([this] { _retryQueries(); });
        m_shownTimeline.reset();
        _stopTimelineCards();
        return;
    }
    if (load->done && load != m_shownTimeline)
        m_shownTimeline = load;
    if (!m_shownTimeline) {
        m_timelineView->showLoading();
        return;
    }
    _showTimeline();
}

// Returns the load for this student, these filters and this query generation, starting one only if
// the map has none. Two calls with nothing changed share one object, and m_timelineLoadCount goes
// up once.
std::shared_ptr<StudentsLoad<StudentTimelineData>> StudentsPage::_timelineLoad(const QString &studentId,
                                                                               std::shared_ptr<RecordQueries> queries)
{
    const QString key = studentTimelineKey(studentId, m_filters, m_queryGeneration);
    // Set on a map hit too, because the callback below and timelineSettled use it to tell which
    // load is wanted now.
    m_timelineKey = key;
    if (auto found = m_timelines.value(key))
        return found;
    auto load = std::make_shared<StudentsLoad<StudentTimelineData>>();
    // The entry must be in place before the task is made: a QCoro task runs at once up to its
    // first real wait, and the callback drops a load that it does not find under its key.
    m_timelines.insert(key, load);
    ++m_timelineLoadCount;
    QPointer<StudentsPage> self(this);
    launchDetached(timelineAwaitLoad(self, _loadTimeline(studentId, std::move(queries)), load,
                                     [self, key, load] {
                                         // A load whose entry was emptied, or that is no longer
                                         // the one asked for, is dropped.
                                         if (!self || self->m_timelines.value(key) != load || self->m_timelineKey != key
                                             || !self->m_shown || !self->m_timelineView)
                                             return;
                                         // From here on this does what _timeline does with a
                                         // finished load, for loads that end after _timeline has
                                         // returned. A load dropped above because the page was not
                                         // shown keeps its result in the map for the next
                                         // _timeline.
                                         if (load->failed) {
                                             self->m_shownTimeline.reset();
                                             self->_stopTimelineCards();
                                             self->m_timelineView->showFailed([self] {
                                                 if (self)
                                                     self->_retryQueries();
                                             });
                                             return;
                                         }
                                         self->m_shownTimeline = load;
                                         self->_showTimeline();
                                     }),
                   QStringLiteral("students timeline"));
    return load;
}

// Reads promises first and records second, then narrows the records by evidence. An exception from
// any of the reads passes to timelineAwaitLoad, so a load is either whole or failed.
QCoro::Task<StudentTimelineData> StudentsPage::_loadTimeline(QString studentId, std::shared_ptr<RecordQueries> queries)
{
    // Copied before the first wait. By the time the answers come the page may be gone or its
    // filters changed, and the load must match the key it was started for.
    const StudentTimelineFilters filters = m_filters;
    // Held until the load ends; none without an account database.
    std::shared_ptr<StudentsFollowUp> followUp = _timelineFollowUp();
    StudentTimelineData data;
    auto promises = queries->promisesForStudent(studentId);
    data.promises = co_await std::move(promises);
    // The kind is not looked at on this path; _setPendingOnly clears it when it turns this filter
    // on.
    if (filters.pendingOnly) {
        auto records = queries->pendingEvidenceRecordsForStudent(studentId);
        data.records = co_await std::move(records);
    } else {
        // The cards show only a body's start; a record opened is read whole.
        auto records = queries->studentTimeline(studentId, queryKindsFor(filters.kind),
                                                CoreRecordCard::shownBodyLength);
        data.records = co_await std::move(records);
    }
    if (filters.domain || filters.valence) {
        // The evidence filter works on ids: the repository names the matching records and the rest
        // are removed. Without m2 the set stays empty, so a domain or valence filter then leaves
        // no records.
        QSet<QString> ids;
        if (followUp && followUp->m2) {
            auto reading = followUp->m2->studentEvidenceRecordIds(studentId, filters.domain, filters.valence);
            ids = co_await std::move(reading);
        }
        // The order of the records is kept: a, b, c with the ids {c, a} leaves a, c.
        data.records.removeIf([&ids](const RecordQueryItem &record) { return !ids.contains(record.id); });
    }
    co_return data;
}

// Fills the side column with the insights pane when there is an m3 repository and with a
// placeholder otherwise. An existing pane is redrawn in place, so the widget survives a rebuild or
// a change of student.
void StudentsPage::_timelineSide(const Student &student, const std::shared_ptr<StudentsFollowUp> &followUp)
{
    QVBoxLayout *side = m_timelineView->sideLayout();
    if (followUp && followUp->m3) {
        if (m_insights) {
            m_insights->redraw(*followUp->m3, student.id, followUp);
            return;
        }
        // Reached when there is no pane yet; what may stand here is the placeholder.
        timelineClear(side);
        QPointer<StudentsPage> self(this);
        m_insights = new StrengthConcernPane(
            *followUp->m3, student.id,
            [self](QString recordId) {
                if (self)
                    launchDetached(self->_openRecordId(std::move(recordId)), QStringLiteral("students open record"));
            },
            [self] {
                if (self)
                    self->_showPendingRecords();
            },
            _clock(), followUp);
        timelineAdd(side, m_insights);
        side->addStretch(1);
        return;
    }
    // The placeholder is already there and does not depend on the student, so it is left as it is.
    if (!m_insights && side->count() > 0)
        return;
    timelineClear(side);
    // The pane removed above is deleted later, so its pointer is emptied by hand; otherwise the
    // next call could redraw a pane that is about to go.
    m_insights.clear();
    timelineAdd(side, new _InsightsPlaceholder);
    side->addStretch(1);
}

// Builds the optional sections for one student. The host is emptied first, so without an m2
// repository or a coordinator it stays empty and without margins, and nothing of the previous
// student remains.
void StudentsPage::_timelineSections(const Student &student, const std::shared_ptr<StudentsFollowUp> &followUp)
{
    QVBoxLayout *host = m_timelineView->sections();
    timelineClear(host);
    host->setContentsMargins(0, 0, 0, 0);
    if (!followUp || !followUp->m2 || !m_deps.coordinator)
        return;
    QPointer<StudentsPage> self(this);
    // Called once per section, so each gets its own arguments. The m2 pointer in them is raw;
    // followUp travels along as the owner it was taken from.
    const auto args = [&] {
        StudentSectionArgs section;
        section.client = &m_deps.coordinator->client();
        section.followUp = followUp;
        section.m2 = followUp->m2.get();
        section.studentId = student.id;
        section.studentName = student.name;
        section.openEvidence = [self](QString evidenceId) {
            if (self)
                launchDetached(self->_openEvidenceId(std::move(evidenceId)), QStringLiteral("students open evidence"));
        };
        return section;
    };
    // Both factories are optional and may return null, so every later step checks the widget
    // itself.
    QWidget *rating = m_deps.supportRatingSection ? m_deps.supportRatingSection(args()) : nullptr;
    QWidget *notices = m_deps.methodologyGuidanceSection ? m_deps.methodologyGuidanceSection(args()) : nullptr;
    if (rating) {
        // A name the section gave itself wins. Otherwise the student id makes it distinct, as in
        // "support-rating-s1" for the id s1.
        if (rating->objectName().isEmpty())
            rating->setObjectName(QStringLiteral("support-rating-") + student.id);
        timelineAdd(host, rating);
    }
    if (rating && notices)
        host->addSpacing(12);
    if (notices) {
        if (notices->objectName().isEmpty())
            notices->setObjectName(QStringLiteral("methodology-guidance-") + student.id);
        timelineAdd(host, notices);
    }
    // The bottom margin is added only when something is shown, so an empty host leaves no gap
    // above the records.
    if (rating || notices)
        host->setContentsMargins(0, 0, 0, 20);
}

// The promises area has two possible contents: the pane, handled here when there is an m3
// repository, and a card made from the load's promises, drawn by _showTimeline when there is no
// pane.
void StudentsPage::_timelinePromises(const Student &student, const std::shared_ptr<StudentsFollowUp> &followUp)
{
    QVBoxLayout *host = m_timelineView->promises();
    host->setContentsMargins(0, 0, 0, 18);
    if (followUp && followUp->m3) {
        if (m_promisePane) {
            // Loads again only for another student or repository.
            m_promisePane->setSource(*followUp->m3, student.id, followUp);
            return;
        }
        // Removes the fallback card if one was drawn before the repository was there.
        timelineClear(host);
        m_promisePane = new StudentPromisePane(*followUp->m3, student.id, _clock(), followUp);
        timelineAdd(host, m_promisePane);
        return;
    }
    // The fallback card follows the shown load's promises (_showTimeline).
    if (m_promisePane) {
        timelineClear(host);
        m_promisePane.clear();
        // Without this _showTimeline would take the load as already drawn and return before making
        // the fallback card. It also means the record list is built again, so the turns of the old
        // list are stopped.
        m_renderedTimeline.reset();
        _stopTimelineCards();
    }
}

// Each call makes a new section and adds it after the one shown. The earlier one is taken out when
// the new one reports settled, so the area does not go blank during a refresh.
void StudentsPage::_timelineGuidance(const Student &student, const std::shared_ptr<RecordQueries> &queries)
{
    QVBoxLayout *host = m_timelineView->guidance();
    QPointer<StudentsPage> self(this);
    // The records the section opens are read through queries it keeps.
    auto *section = new StudentGuidanceSection(
        [](std::shared_ptr<RecordQueries> held, QString id) -> QCoro::Task<QList<RecordQueryItem>> {
            // The queries and the id come in as parameters, not captures: a coroutine keeps its
            // parameters in its frame, while captures would go with the temporary lambda before
            // the read ends.
            auto reading = held->studentGuidanceTimeline(std::move(id));
            QList<RecordQueryItem> records = co_await std::move(reading);
            co_return records;
        }(queries, student.id),
        [self](QString recordId) {
            if (self)
                launchDetached(self->_openRecordId(std::move(recordId)), QStringLiteral("students open record"));
        });
    // The section shown stays until the new one has its answer.
    QPointer<StudentGuidanceSection> previous = m_guidanceSection;
    QPointer<StudentGuidanceSection> fresh(section);
    // Both sections are held by QPointer because either may be destroyed before the signal comes.
    // On the first call previous is null and there is nothing to take out.
    connect(section, &StudentGuidanceSection::settled, this, [this, previous, fresh] {
        if (previous && previous != fresh) {
            m_timelineView->guidance()->removeWidget(previous);
            previous->hide();
            previous->deleteLater();
        }
    });
    host->addWidget(section);
    m_guidanceSection = section;
}

// Loads the domain labels for the evidence chips again on each call, and redraws the heading only
// when they differ from those held.
void StudentsPage::_timelineCatalog(const std::shared_ptr<StudentsFollowUp> &followUp)
{
    if (!followUp || !followUp->m2) {
        if (m_domains) {
            m_domains.reset();
            _showTimelineHeading();
        }
        return;
    }
    // Numbers the requests so that only the latest may answer. With requests 4 and 5 under way,
    // the answer to 4 is dropped whether it comes before or after that of 5.
    const int serial = ++m_catalogSerial;
    QPointer<StudentsPage> self(this);
    launchDetached(
        [](QPointer<StudentsPage> page, std::shared_ptr<StudentsFollowUp> held, int serial) -> QCoro::Task<> {
            std::optional<CatalogConfig> catalog;
            try {
                auto loading = held->m2->loadCatalogConfig();
                catalog = co_await std::move(loading);
            } catch (...) {
                // A failed load counts as no catalog: m_domains becomes empty and _evidenceFilters
                // shows its notice in place of the chips.
                catalog.reset();
            }
            if (!page || page->m_catalogSerial != serial)
                co_return;
            std::optional<QList<ConfigLabel>> domains = catalog ? catalog->domainLabels : std::nullopt;
            // Without this check each rebuild would replace the heading and its chips once more
            // when the answer arrives.
            if (domains == page->m_domains)
                co_return;
            page->m_domains = std::move(domains);
            page->_showTimelineHeading();
        }(self, followUp, serial),
        QStringLiteral("students evidence domains"));
}

// Draws m_shownTimeline, called both by _timeline and by a load's callback. Calling it again for
// the same load is cheap: the heading is redrawn, since the filters may have changed, but promises
// and records are left alone.
void StudentsPage::_showTimeline()
{
    if (!m_timelineView || !m_shownTimeline)
        return;
    m_timelineView->showContent();
    _showTimelineHeading();
    // Compares the load objects, not their contents, so a reload is drawn anew even if it brought
    // the same records.
    if (m_renderedTimeline == m_shownTimeline)
        return;
    m_renderedTimeline = m_shownTimeline;
    // Cards still queued for the previous list must not go on while this one is built.
    _stopTimelineCards();
    const StudentTimelineData &data = m_shownTimeline->value;
    if (!m_promisePane) {
        QVBoxLayout *promises = m_timelineView->promises();
        timelineClear(promises);
        timelineAdd(promises, new _PromiseCard(studentPromiseCardItems(data.promises)));
    }

    QVBoxLayout *host = m_timelineView->records();
    timelineClear(host);
    host->setSpacing(10);
    if (data.records.isEmpty()) {
        auto *empty = new QWidget;
        empty->setObjectName(QStringLiteral("student-timeline-empty"));
        auto *column = new QVBoxLayout(empty);
        column->setContentsMargins(0, 28, 0, 28);
        column->setSpacing(12);
        // Tells a filter without matches from a student without records; only the first gets the
        // button that clears the filters.
        const bool filtered = !m_filters.isEmpty();
        auto *text = new KoreanWordText(filtered ? QStringLiteral("조건에 맞는 기록이 없어요.")
                                                 : QStringLiteral("이 학생의 기록이 아직 없어요."),
                                        TextRole::bodyMuted);
        text->setObjectName(QStringLiteral("student-timeline-empty-text"));
        text->setAlignment(Qt::AlignHCenter);
        column->addWidget(text);
        if (filtered) {
            auto *clear = new QPushButton(QStringLiteral("거르기 풀기"));
            clear->setObjectName(QStringLiteral("student-timeline-clear-filters"));
            clear->setProperty("dKind", QStringLiteral("outlined"));
            clear->setCursor(Qt::PointingHandCursor);
            clear->setAutoDefault(false);
            QPointer<StudentsPage> self(this);
            connect(clear, &QPushButton::clicked, this, [self] {
                // The button goes with the list it clears.
                QMetaObject::invokeMethod(self.data(), [self] {
                    if (self)
                        self->_clearFilters();
                }, Qt::QueuedConnection);
            });
            column->addWidget(clear, 0, Qt::AlignHCenter);
        }
        timelineAdd(host, empty);
    } else {
        // Has to come before any card is made, because _timelineCard looks up its fallback body in
        // this index.
        _indexCounselRecords(data.records);
        // The list goes in empty and its cards follow a few per turn of the
        // event loop: a year of records makes hundreds of cards, and making
        // and laying them all out at once would hold the window still.
        auto *list = new StudentTimelineCards;
        list->setObjectName(QStringLiteral("student-timeline-cards"));
        timelineAdd(host, list);
        // Keeps timelineSettled false until _addTimelineCards has made the last card or
        // _stopTimelineCards ends the build.
        m_timelineCardsPending = true;
        // The queued turns carry this number, and a later _stopTimelineCards makes it outdated.
        const int build = m_timelineCardBuild;
        QPointer<StudentsPage> self(this);
        QPointer<StudentTimelineCards> target(list);
        QMetaObject::invokeMethod(this, [self, build, target] {
            if (self)
                self->_addTimelineCards(build, target, 0);
        }, Qt::QueuedConnection);
    }
    // A request good for one drawing, set by _setPendingOnly. The scroll is queued so it runs
    // after this call has put the new content in place.
    if (m_scrollToTop) {
        m_scrollToTop = false;
        QPointer<StudentTimelineView> view = m_timelineView;
        QMetaObject::invokeMethod(this, [view] {
            if (view && view->isVisible())
                view->scrollToTop();
        }, Qt::QueuedConnection);
    }
}

// Makes one turn's cards and queues itself with the next index. With 20 records and cards quick
// enough to reach the count limit, next goes 0, 8, 16, and the third turn makes the last four and
// clears the pending flag.
void StudentsPage::_addTimelineCards(int build, QPointer<StudentTimelineCards> list, qsizetype next)
{
    // A turn may arrive late: the number shows that its build was stopped, the null list that the
    // widget is gone. Returning leaves the pending flag alone, since it may belong to a newer
    // build.
    if (build != m_timelineCardBuild || !list || !m_renderedTimeline)
        return;
    const QList<RecordQueryItem> &records = m_renderedTimeline->value.records;
    QElapsedTimer turn;
    turn.start();
    for (int made = 0; next < records.size() && made < kTimelineCardsPerTurn; ++made) {
        // Made in the list, so it is built for the window's text size, and
        // laid out at the list's width within this turn.
        list->append(_timelineCard(records[next++], list));
        // Checked after the card is made, so even a slow card counts as progress and each turn
        // with records left makes at least one.
        if (turn.nsecsElapsed() >= kTimelineTurnNs)
            break;
    }
    if (next < records.size()) {
        QPointer<StudentsPage> self(this);
        QMetaObject::invokeMethod(this, [self, build, list, next] {
            if (self)
                self->_addTimelineCards(build, list, next);
        }, Qt::QueuedConnection);
        return;
    }
    m_timelineCardsPending = false;
}

// Builds one card. The callbacks copy the record, because the reference points into the rendered
// load, which can be replaced while a card or its action still lives.
QWidget *StudentsPage::_timelineCard(const RecordQueryItem &record, QWidget *list)
{
    QPointer<StudentsPage> self(this);
    CoreRecordCardOptions options;
    options.focusStudentId = m_timelineStudentId;
    options.clock = m_deps.clock;
    options.fallbackBody = _savedCounselBody(record);
    // Only a record in this state gets the cancel action; for the others the option stays unset.
    if (record.recordingState == QLatin1String("awaiting_phone"))
        options.onCancelPhoneRelay = [self, record] {
            if (self)
                launchDetached(self->_cancelPhoneRelay(record), QStringLiteral("students cancel phone relay"));
        };
    auto *card = new CoreRecordCard(
        record,
        [self, record] {
            if (self)
                launchDetached(self->_openRecord(record), QStringLiteral("students open record"));
        },
        std::move(options), list);
    card->setObjectName(QStringLiteral("student-record-") + record.id);
    return card;
}

// Ends the current build by raising its number. Turns already queued cannot be withdrawn, but they
// find a different number and return.
void StudentsPage::_stopTimelineCards()
{
    ++m_timelineCardBuild;
    m_timelineCardsPending = false;
}

// Rebuilds the heading from m_shownTimeline, m_filters and m_domains. The chips follow the filters
// and the count follows the shown load, so after a filter change the count can still be the old
// one until the new load arrives.
void StudentsPage::_showTimelineHeading()
{
    if (!m_timelineView)
        return;
    QVBoxLayout *host = m_timelineView->heading();
    timelineClear(host);
    host->setSpacing(0);

    auto *heading = new QWidget;
    heading->setObjectName(QStringLiteral("student-timeline-heading-row"));
    auto *line = new QHBoxLayout(heading);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    line->addWidget(new KoreanWordText(QStringLiteral("기록"), TextRole::sectionTitle), 0, Qt::AlignVCenter);
    const qsizetype count = m_shownTimeline ? m_shownTimeline->value.records.size() : 0;
    auto *number = new ElidedText(QString::number(count), TextRole::bodyMuted);
    number->setObjectName(QStringLiteral("student-timeline-count"));
    line->addWidget(number, 0, Qt::AlignVCenter);
    line->addStretch(1);
    timelineAdd(host, heading);
    host->addSpacing(10);

    QPointer<StudentsPage> self(this);
    RecordFilterBarOptions options;
    options.wrap = true;
    auto *kinds = new RecordFilterBar(m_filters.kind, [self](std::optional<RecordKind> kind) {
        // The chips go with the rebuild the choice makes.
        if (self)
            QMetaObject::invokeMethod(self.data(), [self, kind] {
                if (self)
                    self->_setKind(kind);
            }, Qt::QueuedConnection);
    }, options);
    timelineAdd(host, kinds);
    host->addSpacing(8);
    timelineAdd(host, _evidenceFilters());
    host->addSpacing(6);
}

QWidget *StudentsPage::_evidenceFilters()
{
    // Only a missing catalog leads here. An empty list of domains still gives the other chips.
    if (!m_domains) {
        auto *text = new KoreanWordText(QStringLiteral("갈래 설정을 불러오지 못해 갈래 필터를 사용할 수 없어요."),
                                        TextRole::caption);
        text->setObjectName(QStringLiteral("student-evidence-filters-unavailable"));
        text->setColorOverride(tokens::muted);
        return text;
    }
    QPointer<StudentsPage> self(this);
    RecordFilterBarOptions options;
    // Each chip's action runs after the click, since the row is rebuilt.
    const auto later = [self](std::function<void(StudentsPage &)> step) {
        // The page is checked at the click and again when the queued step runs, since it can be
        // destroyed between the two.
        return [self, step = std::move(step)] {
            if (self)
                QMetaObject::invokeMethod(self.data(), [self, step] {
                    if (self)
                        step(*self);
                }, Qt::QueuedConnection);
        };
    };
    QList<QWidget *> chips;
    const auto add = [&chips](RecordChoiceChip *chip, const QString &name) {
        chip->setObjectName(name);
        chips.append(chip);
    };
    // The record kind is not part of this, so the chip can be selected while a kind is chosen
    // above.
    const bool all = !m_filters.domain && !m_filters.valence && !m_filters.pendingOnly;
    // The empty string is not the same as nullopt here: it tells _setEvidenceFilter to clear the
    // domain, and that clears the valence too.
    add(new RecordChoiceChip(QStringLiteral("갈래 전체"), all, options,
                             later([](StudentsPage &page) { page._setEvidenceFilter(QString(), std::nullopt); })),
        QStringLiteral("student-evidence-all"));
    // A domain chip always sends its own key, so clicking the selected one keeps it; the way back
    // is another chip.
    for (const ConfigLabel &domain : std::as_const(*m_domains))
        add(new RecordChoiceChip(domain.label, m_filters.domain == domain.key, options,
                                 later([key = domain.key](StudentsPage &page) { page._setEvidenceFilter(key, std::nullopt); })),
            QStringLiteral("student-evidence-domain-") + domain.key);
    for (const auto &[valence, label] : {std::pair{kTimelineStrength, QStringLiteral("강점")},
                                         std::pair{kTimelineConcern, QStringLiteral("걱정")}}) {
        // Unlike the domain chips, these switch: clicking the selected one sends an empty string,
        // which clears the valence.
        const bool selected = m_filters.valence == valence;
        add(new RecordChoiceChip(label, selected, options, later([valence, selected](StudentsPage &page) {
                page._setEvidenceFilter(std::nullopt, selected ? QString() : valence);
            })),
            QStringLiteral("student-evidence-") + valence);
    }
    const bool pending = m_filters.pendingOnly;
    add(new RecordChoiceChip(QStringLiteral("검토 대기"), pending, options,
                             later([pending](StudentsPage &page) { page._setPendingOnly(!pending); })),
        QStringLiteral("student-evidence-pending"));
    auto *wrap = new ActionWrap(chips, 6, Qt::AlignLeft);
    wrap->setObjectName(QStringLiteral("student-evidence-filters"));
    return wrap;
}

// --- filters --------------------------------------------------------------------------------

void StudentsPage::_timelineFiltersChanged()
{
    // Both steps make earlier loads stale: the generation is part of the key, and a load still
    // under way no longer finds its entry and is dropped by its callback. The timeline on screen
    // is held by m_shownTimeline and survives the clear.
    ++m_queryGeneration;
    m_timelines.clear();
    _rebuild();
}

// Choosing a kind drops the evidence and pending filters, whereas _setEvidenceFilter leaves the
// kind in place.
void StudentsPage::_setKind(std::optional<RecordKind> kind)
{
    m_filters.kind = kind;
    m_filters.domain.reset();
    m_filters.valence.reset();
    m_filters.pendingOnly = false;
    _timelineFiltersChanged();
}

// For each argument nullopt means leave alone, an empty string means clear, and other text is the
// new value. Domain and valence exclude each other, so giving one resets the other: with domain
// "a" set, (nullopt, "strength") leaves only the valence. If both were given, the valence would
// win, being handled last.
void StudentsPage::_setEvidenceFilter(std::optional<QString> domain, std::optional<QString> valence)
{
    m_filters.pendingOnly = false;
    const auto given = [](const QString &value) {
        return value.isEmpty() ? std::nullopt : std::optional<QString>(value);
    };
    if (domain) {
        m_filters.domain = given(*domain);
        m_filters.valence.reset();
    }
    if (valence) {
        m_filters.valence = given(*valence);
        m_filters.domain.reset();
    }
    _timelineFiltersChanged();
}

// Turning the filter on clears all the others, which keeps it from being combined with them;
// _loadTimeline relies on that for the kind. Turning it off only resets the flag.
void StudentsPage::_setPendingOnly(bool pendingOnly)
{
    m_filters.pendingOnly = pendingOnly;
    if (pendingOnly) {
        m_filters.kind.reset();
        m_filters.domain.reset();
        m_filters.valence.reset();
        m_showStudentRecord = false;
        // Acted on by the next _showTimeline that draws a new load, not at once.
        m_scrollToTop = true;
    }
    _timelineFiltersChanged();
}

void StudentsPage::_showPendingRecords()
{
    _setPendingOnly(true);
}

void StudentsPage::_clearFilters()
{
    // Clears the kind as well, which the chip for all evidence does not.
    m_filters = {};
    _timelineFiltersChanged();
}

// --- record actions -------------------------------------------------------------------------

QCoro::Task<> StudentsPage::_openRecord(RecordQueryItem item)
{
    // Taken before the first wait, since the page can be destroyed while this coroutine is
    // suspended; after each wait self is checked before the page is used.
    QPointer<StudentsPage> self(this);
    std::shared_ptr<RecordQueries> queries = _queries();
    RepositorySet *repositories = m_deps.coordinator ? m_deps.coordinator->repositories() : nullptr;
    if (!queries || !repositories || !m_deps.showDesktopCoreRecordDetail)
        co_return;
    if (item.bodyCut) {
        // The card read only the start of the body.
        auto reading = queries->recordById(item.id);
        // No result means the record can no longer be read, and nothing is opened rather than a
        // detail with a cut body.
        std::optional<RecordQueryItem> whole = co_await std::move(reading);
        if (!self || !whole)
            co_return;
        item = *std::move(whole);
    }
    // The detail borrows the queries as a raw pointer. The local shared pointer stays in this
    // coroutine's frame until the detail has ended, so it remains valid for that time.
    DesktopCoreRecordDetailArgs args{std::move(item), queries.get(), repositories};
    auto showing = m_deps.showDesktopCoreRecordDetail(this, std::move(args), [self] {
        if (self)
            self->_retryQueries();
    });
    const bool changed = co_await std::move(showing);
    // The refresh can come twice: from the callback while the detail is open, and here when it
    // reports a change at its end.
    if (changed && self)
        self->_retryQueries();
}

// Goes from the evidence to its record and opens that through _openRecordId. If there is no m2
// repository or no such evidence, nothing happens.
QCoro::Task<> StudentsPage::_openEvidenceId(QString evidenceId)
{
    QPointer<StudentsPage> self(this);
    std::shared_ptr<StudentsFollowUp> followUp = _timelineFollowUp();
    if (!followUp || !followUp->m2)
        co_return;
    auto reading = followUp->m2->evidenceById(std::move(evidenceId));
    const std::optional<M2EvidenceView> found = co_await std::move(reading);
    if (!found || !self)
        co_return;
    auto opening = self->_openRecordId(found->recordId);
    co_await std::move(opening);
}

// Asks first, then finds the session's outbox row and cancels through the pipeline. Each missing
// piece on the way ends the action quietly, without touching the record.
QCoro::Task<> StudentsPage::_cancelPhoneRelay(RecordQueryItem item)
{
    QPointer<StudentsPage> self(this);
    auto asking = showDConfirm(this, QStringLiteral("취소하고 삭제"),
                               QStringLiteral("녹음 전송을 취소하고 이 기록을 휴지통으로 옮겨요."),
                               QStringLiteral("폰 받아쓰기를 취소할까요?"));
    const bool confirmed = co_await std::move(asking);
    // Checked after the dialog, as the page or account may have changed while it was open. The
    // test of self has to come before m_deps, which is a member of the page.
    if (!confirmed || !self || !m_deps.coordinator || !item.sessionId)
        co_return;
    const std::optional<AccountScope> &scope = m_deps.coordinator->scope();
    if (!scope || !scope->resources() || !scope->resources()->pipeline)
        co_return;
    // Held while the cancellation runs; its failures reach the uncaught-error reporting.
    std::shared_ptr<RecordingPipelineCoordinator> pipeline = scope->resources()->pipeline;
    auto finding = pipeline->forSession(*item.sessionId);
    const std::optional<RecordingOutboxRow> row = co_await std::move(finding);
    if (!row)
        co_return;
    auto cancelling = pipeline->cancelPhoneRelayAndDelete(row->id);
    co_await std::move(cancelling);
    // Reached only when the cancellation did not throw, so a failed one leaves the timeline as it
    // was.
    if (self)
        self->_retryQueries();
}

// Finds the saved counsel record of the item's session in the index made by _indexCounselRecords.
// Gives nothing for an item without a session or a session without a saved record.
std::optional<QString> StudentsPage::_savedCounselBody(const RecordQueryItem &item) const
{
    if (!item.sessionId)
        return std::nullopt;
    const auto found = m_timelineCounselRecords.constFind(*item.sessionId);
    if (found == m_timelineCounselRecords.cend())
        return std::nullopt;
    return savedCounselBody({*found}, item);
}

// Maps session ids to saved counsel records for the sessions in this timeline only. The store is
// walked once per drawing, not once per card.
void StudentsPage::_indexCounselRecords(const QList<RecordQueryItem> &records)
{
    m_timelineCounselRecords.clear();
    QSet<QString> sessions;
    for (const RecordQueryItem &record : records)
        if (record.sessionId)
            sessions.insert(*record.sessionId);
    // The old index is already cleared by now, so leaving early still drops the entries of the
    // previous timeline.
    if (sessions.isEmpty())
        return;
    // The first of an id counts, as in the store's own order.
    for (const std::shared_ptr<const CounselRecord> &record : m_store.records())
        if (record && record->id && sessions.contains(*record->id) && !m_timelineCounselRecords.contains(*record->id))
            m_timelineCounselRecords.insert(*record->id, record);
}

} // namespace norvash
