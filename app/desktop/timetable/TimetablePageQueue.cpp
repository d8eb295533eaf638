// The timetable page's edit queue: pending cell and time edits, the save
// timer, the single-flight commit with its put-back, and the write of what is
// still queued when the page closes.
#include "desktop/timetable/TimetablePage.h"

#include "account/session/SessionCoordinator.h"
#include "account/store/DemoStore.h"
#include "core/Clock.h"
#include "core/Errors.h"
#include "core/Text.h"
#include "desktop/timetable/TimetableTimes.h"
#include "ui/MutationController.h"

#include <QLoggingCategory>

#include <chrono>

Q_LOGGING_CATEGORY(lcTimetable, "norvash.desktop.timetable")

namespace norvash {

using namespace std::chrono_literals;

// Cleared by QPointer itself when the page is destroyed, so flushActive() sees null rather than a
// dangling pointer.
QPointer<TimetablePage> TimetablePage::s_active;

namespace {

// Measured from the last cell change, because _queueSave() restarts the timer on each one.
constexpr auto kSaveDelay = 600ms;
const QString kQueueEmptyCell = QStringLiteral("—");

// How the store would keep the typed subject.
QString storedForm(const QString &typed)
{
    // Blank or spaces-only input becomes the dash, so clearing a cell that already holds the dash
    // counts as unchanged in _writeBatch().
    const QString trimmed = text::trim(typed);
    return trimmed.isEmpty() ? kQueueEmptyCell : trimmed;
}

} // namespace

// Queues the text under its {period, day} key and restarts the save timer, so a run of keystrokes
// leads to one save after a pause.
void TimetablePage::_onCellChanged(int period, int day, const QString &text)
{
    m_pendingCells.set({period, day}, text);
    _queueSave();
}

// Commits at once instead of waiting for the timer. A timer still running from earlier typing is
// left alone, since a commit that finds both queues empty returns without writing.
void TimetablePage::_onCellSubmitted(int period, int day, const QString &text)
{
    m_pendingCells.set({period, day}, text);
    _launch(_commitPending(), QStringLiteral("timetable cell submit"));
}

// A period's time is queued as one "start~end" text, so the half that was not typed is filled in
// from _timePartsOf(). With "09:00~09:50" stored, typing start "9:10" queues "9:10~09:50", and
// typing end "10:00" after that queues "9:10~10:00". The text is checked only when it is committed
// or persisted.
void TimetablePage::_onTimeChanged(int period, bool start, const QString &text)
{
    const auto [oldStart, oldEnd] = _timePartsOf(period);
    m_pendingTimes.set(period, start ? text + QLatin1Char('~') + oldEnd : oldStart + QLatin1Char('~') + text);
}

void TimetablePage::_queueSave()
{
    m_saveTimer->stop();
    m_saveTimer->start(kSaveDelay);
}

// A queued range wins over the stored one, so that editing one field keeps what was just typed in
// the other. A period beyond the stored list gives two empty parts.
std::pair<QString, QString> TimetablePage::_timePartsOf(int period) const
{
    const std::optional<QString> pending = m_pendingTimes.value(period);
    return _timeParts(pending ? *pending : m_store.timetableTimes().value(m_store.semester()).value(period));
}

// Commits what the active page has queued and ends when that commit does; a failure reaches the
// caller. Without an active page there is nothing to do.
QCoro::Task<> TimetablePage::flushActive()
{
    QPointer<TimetablePage> page = s_active;
    if (!page)
        co_return;
    auto commit = page->_commitPending();
    co_await std::move(commit);
}

// Lets one commit run at a time. A caller that arrives during a commit waits for it and then calls
// this method again, so if several callers wake together, one starts the next commit and the
// others either wait for that one or find the queues empty.
QCoro::Task<> TimetablePage::_commitPending()
{
    if (m_commitInFlight && !m_commitInFlight->done) {
        // What was queued meanwhile goes in the commit right after this one.
        QPointer<TimetablePage> self(this);
        detail::Completion<void>::Awaiter running{m_commitInFlight};
        try {
            co_await running;
        } catch (...) {
            // The running commit's failure is its caller's.
        }
        // The page may have been destroyed during the wait, so no member is touched before this
        // check.
        if (!self)
            co_return;
        auto next = self->_commitPending();
        co_await std::move(next);
        co_return;
    }
    auto completion = std::make_shared<detail::Completion<void>>();
    // Stored before _commitPendingOnce() starts, so a call made while that one is suspended finds
    // it and waits.
    m_commitInFlight = completion;
    QPointer<TimetablePage> self(this);
    try {
        auto once = _commitPendingOnce();
        co_await std::move(once);
    } catch (...) {
        completion->fail(std::current_exception());
        // Completing the commit can let a waiter start the next one and store its own completion
        // here. Only this commit's completion is cleared, or the newer commit would lose its
        // single-flight mark.
        if (self && self->m_commitInFlight == completion)
            self->m_commitInFlight.reset();
        throw;
    }
    completion->succeed(std::monostate{});
    if (self && self->m_commitInFlight == completion)
        self->m_commitInFlight.reset();
}

// Moves both queues into a shared batch and writes it through the mutation controller. Times that
// do not normalize are dropped with a message, while the valid edits queued beside them still go
// ahead.
QCoro::Task<> TimetablePage::_commitPendingOnce()
{
    if (m_pendingCells.isEmpty() && m_pendingTimes.isEmpty())
        co_return;
    auto batch = std::make_shared<_TimetableBatch>();
    batch->cells = m_pendingCells.entries();
    bool rejected = false;
    for (const auto &[period, range] : m_pendingTimes.entries()) {
        if (const std::optional<QString> normalized = normalizeTimetableTimeRange(range))
            batch->times.append({period, *normalized});
        else
            rejected = true;
    }
    // Edits typed from here on belong to the next commit.
    m_pendingCells.clear();
    m_pendingTimes.clear();
    if (rejected) {
        // The queues are already empty here, so _timePartsOf() answers from the store and no
        // longer with the refused text.
        ++m_timeFieldRevision;
        _rebuild();
        _showMessage(QStringLiteral("시간은 09:00처럼 적고, 끝나는 시간은 시작보다 늦게 적어 주세요."));
    }
    if (batch->isEmpty())
        co_return;

    QPointer<TimetablePage> self(this);
    // The lambda holds the store and the batch but not the page, so the writing itself needs no
    // page member. The store has to outlive it.
    DemoStore *store = &m_store;
    auto run = m_mutationAction->run(this, [store, batch] { return _writeBatch(store, batch); });
    const bool written = co_await std::move(run);
    if (written || !self)
        co_return;
    // _writeBatch() has removed every entry it finished, so only the unwritten rest returns to the
    // queues.
    self->_putBack(*batch);
}

// Starts no timer: the entries wait in the queues for the next commit or for _persistPending().
void TimetablePage::_putBack(const _TimetableBatch &batch)
{
    // An edit typed while the commit ran is newer than the one that failed.
    for (const auto &[cell, text] : batch.cells)
        m_pendingCells.putBack(cell, text);
    for (const auto &[period, range] : batch.times)
        m_pendingTimes.putBack(period, range);
}

// Writes entry by entry and removes each one only after its write has ended. If the second of
// three cells throws, the batch still holds the second and third cells and all times, which is
// what _putBack() relies on.
QCoro::Task<> TimetablePage::_writeBatch(DemoStore *store, std::shared_ptr<_TimetableBatch> batch)
{
    while (!batch->cells.isEmpty()) {
        const auto [cell, text] = batch->cells.first();
        // Read again for each entry, since the store can change while a write is awaited. A day
        // missing from the row reads as an empty string, which storedForm() never returns, so such
        // a cell is written.
        const QList<QStringList> grid = store->timetableGrids().value(store->semester());
        // A period removed since the edit takes its edits with it.
        if (cell.first < grid.size() && grid.at(cell.first).value(cell.second) != storedForm(text)) {
            auto writing = store->setTimetableCell(cell.first, cell.second, text);
            co_await std::move(writing);
        }
        batch->cells.removeFirst();
    }
    while (!batch->times.isEmpty()) {
        const auto [period, range] = batch->times.first();
        const QStringList times = store->timetableTimes().value(store->semester());
        // Ranges in a batch are already normalized, so they are compared directly, without a
        // counterpart to storedForm().
        if (period < times.size() && times.at(period) != range) {
            auto writing = store->setTimetableTime(period, range);
            co_await std::move(writing);
        }
        batch->times.removeFirst();
    }
}

// Hands the queued edits to a detached write that uses only the store and shared objects, so it
// can go on after the page is gone. Times that do not normalize are left out without a message.
void TimetablePage::_persistPending()
{
    if (m_pendingCells.isEmpty() && m_pendingTimes.isEmpty())
        return;
    auto batch = std::make_shared<_TimetableBatch>();
    batch->cells = m_pendingCells.entries();
    for (const auto &[period, range] : m_pendingTimes.entries())
        if (const std::optional<QString> normalized = normalizeTimetableTimeRange(range))
            batch->times.append({period, *normalized});
    m_pendingCells.clear();
    m_pendingTimes.clear();
    std::shared_ptr<detail::Completion<void>> inFlight = m_commitInFlight;
    // A finished commit needs no waiting, so the write can begin straight away.
    if (inFlight && inFlight->done)
        inFlight.reset();
    launchDetached(_persistAfter(&m_store, std::move(inFlight), std::move(batch)),
                   QStringLiteral("timetable final save"));
}

QCoro::Task<> TimetablePage::_persistAfter(DemoStore *store, std::shared_ptr<detail::Completion<void>> inFlight,
                                           std::shared_ptr<_TimetableBatch> batch)
{
    // A commit still writing may hold older texts of the same cells: ours
    // are newer and land after it.
    if (inFlight) {
        detail::Completion<void>::Awaiter running{inFlight};
        try {
            co_await running;
        } catch (...) {
        }
    }
    // Nobody awaits the detached write, so a failure ends here as a debug log line.
    try {
        auto writing = _writeBatch(store, batch);
        co_await std::move(writing);
    } catch (...) {
        qCDebug(lcTimetable).noquote() << QStringLiteral("Final timetable save failed: ")
                                              + describeException(std::current_exception());
    }
}

} // namespace norvash
