#pragma once

#include "account/store/DemoStoreViews.h"
#include "core/Async.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <utility>

class QKeyEvent;
class QPushButton;
class QScrollArea;

namespace norvash {

class Clock;
class DemoStore;
class DesktopPageFrame;
class MutationController;
class Timer;

// Edits of the page not yet written, in the order they were first made; a
// newer text for the same key replaces the older one where it stands.
template<typename Key>
class _TimetableEdits {
public:
    bool isEmpty() const { return m_entries.isEmpty(); }
    qsizetype size() const { return m_entries.size(); }
    const QList<std::pair<Key, QString>> &entries() const { return m_entries; }
    bool contains(const Key &key) const { return _find(key) >= 0; }
    std::optional<QString> value(const Key &key) const
    {
        const qsizetype at = _find(key);
        return at < 0 ? std::nullopt : std::optional<QString>(m_entries.at(at).second);
    }
    void set(const Key &key, QString text)
    {
        const qsizetype at = _find(key);
        if (at < 0)
            m_entries.append({key, std::move(text)});
        else
            m_entries[at].second = std::move(text);
    }
    // Keeps a newer entry of the key.
    void putBack(const Key &key, QString text)
    {
        if (!contains(key))
            m_entries.append({key, std::move(text)});
    }
    void clear() { m_entries.clear(); }

private:
    qsizetype _find(const Key &key) const
    {
        for (qsizetype i = 0; i < m_entries.size(); ++i)
            if (m_entries.at(i).first == key)
                return i;
        return -1;
    }
    QList<std::pair<Key, QString>> m_entries;
};

// (period, day), both from 0.
using _TimetableCell = std::pair<int, int>;

// What one commit writes: cells as typed, period times normalised. Entries
// leave it as they are written or dropped; a failed write leaves the rest.
struct _TimetableBatch {
    QList<std::pair<_TimetableCell, QString>> cells;
    QList<std::pair<int, QString>> times;
    bool isEmpty() const { return cells.isEmpty() && times.isEmpty(); }
};

// The timetable section: the selected term's weekly timetable with a read
// view and an editing mode. Nothing is written per keystroke: cell and time
// edits wait in a queue that a single commit at a time writes through the
// store (600 ms after the last cell change, on submit, on a tap outside a
// field, when editing ends, before a term pick or a copy, and when the shell
// leaves the page). A page closed with edits queued writes them after any
// commit still running.
class TimetablePage final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TimetablePage)

public:
    explicit TimetablePage(DemoStore &store, Clock &clock, QWidget *parent = nullptr);
    // The program's store and the wall clock.
    explicit TimetablePage(QWidget *parent = nullptr);
    ~TimetablePage() override;

    // Commits the open page's queue; completes at once without a page.
    static QCoro::Task<> flushActive();

    bool isEditing() const { return m_editing; }
    // The width of the head column.
    int _headWidth() const { return m_editing ? 156 : 110; }
    bool _isTimetableEmpty() const;
    bool hasPendingEdits() const { return !m_pendingCells.isEmpty() || !m_pendingTimes.isEmpty(); }
    bool isPrinting() const { return m_printing; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    class _Grid;

    // --- view -----------------------------------------------------------------
    QWidget *_buildBody();
    void _rebuild();
    void _rebuildHeader();
    void _rebuildGrid();
    void _rebuildGridStructure(int periods);
    void _updateGridContent();
    void _beginEditingAt(int period, int day);
    QCoro::Task<> _finishEditing();
    // Escape while editing; true when it was taken.
    bool _onHardwareKey(QKeyEvent *event);
    bool _hasDialogAbove() const;
    void _onPressAnywhere(QWidget *target);
    void _showMessage(const QString &text, QString actionLabel = {}, std::function<void()> action = {});

    // --- actions --------------------------------------------------------------
    QCoro::Task<> _addPeriod();
    QCoro::Task<> _removeLastPeriod();
    QCoro::Task<> _undoRemovedPeriod(TimetablePeriod period);
    QCoro::Task<> _pickSemester();
    QCoro::Task<> _copySemester();
    // The term's timetable as a landscape PDF through the print dialog, built
    // from the store as it stands once the dialog asks for it.
    QCoro::Task<> _print();
    void _launch(QCoro::Task<> task, const QString &what);

    // --- edit queue (TimetablePageQueue.cpp) ------------------------------------
    void _onCellChanged(int period, int day, const QString &text);
    void _onCellSubmitted(int period, int day, const QString &text);
    void _onTimeChanged(int period, bool start, const QString &text);
    void _queueSave();
    std::pair<QString, QString> _timePartsOf(int period) const;
    QCoro::Task<> _commitPending();
    QCoro::Task<> _commitPendingOnce();
    void _putBack(const _TimetableBatch &batch);
    void _persistPending();
    static QCoro::Task<> _writeBatch(DemoStore *store, std::shared_ptr<_TimetableBatch> batch);
    static QCoro::Task<> _persistAfter(DemoStore *store, std::shared_ptr<detail::Completion<void>> inFlight,
                                       std::shared_ptr<_TimetableBatch> batch);

    DemoStore &m_store;
    Clock &m_clock;
    bool m_editing = false;
    bool m_printing = false;
    std::unique_ptr<MutationController> m_mutationAction;
    std::unique_ptr<MutationController> m_undoAction;

    DesktopPageFrame *m_frame = nullptr;
    QPushButton *m_termButton = nullptr;
    QPushButton *m_editButton = nullptr;
    QPushButton *m_copyButton = nullptr;
    QPushButton *m_printButton = nullptr;
    QWidget *m_emptyCard = nullptr;
    QWidget *m_tableCard = nullptr;
    QScrollArea *m_scroll = nullptr;
    _Grid *m_grid = nullptr;
    QWidget *m_editBar = nullptr;
    QPushButton *m_addButton = nullptr;
    QPushButton *m_removeButton = nullptr;
    // The grid's current shape: periods shown and the mode they were built for.
    int m_builtPeriods = -1;
    bool m_builtEditing = false;
    qint64 m_lastPressStamp = -1;

    _TimetableEdits<_TimetableCell> m_pendingCells;
    _TimetableEdits<int> m_pendingTimes;
    std::unique_ptr<Timer> m_saveTimer;
    std::shared_ptr<detail::Completion<void>> m_commitInFlight;
    int m_timeFieldRevision = 0;

    // The page flushActive commits: the newest one made, until it is gone.
    static QPointer<TimetablePage> s_active;
};

} // namespace norvash
