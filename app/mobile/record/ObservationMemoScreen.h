#pragma once

#include "domain/students/StudentNameMatcher.h"
#include "mobile/navigation/PhoneRoutes.h"
#include "mobile/navigation/QueuedRebuild.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>

class QPlainTextEdit;
class QVBoxLayout;

namespace norvash {
class Timer;
}

namespace norvash::mobile {

// What a saved memo tells the screen that opened its editor.
struct MemoSaveResult {
    // Saved without any student.
    bool unassigned = false;
    // The memo's record.
    std::optional<QString> recordId;
};

// The phone's full-screen editor of an observation memo. The roster names in
// the text become student chips a moment after the teacher stops typing;
// a name that fits several students waits for a decision; students are
// added and removed by hand. Saves a new memo or an edit through the phone
// store and closes with a MemoSaveResult; leaving with unsaved input asks
// first.
class ObservationMemoScreen final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ObservationMemoScreen)

public:
    static constexpr std::chrono::milliseconds matchDelay{220};
    static inline const QString saveFailedMessage = QStringLiteral("메모를 저장하지 못했어요. 다시 시도해 주세요.");

    explicit ObservationMemoScreen(MemoEditorArgs args, QWidget *parent = nullptr);
    ~ObservationMemoScreen() override;

    // --- state, for tests -------------------------------------------------------------------
    QString title() const;
    QPlainTextEdit *field() const { return m_field; }
    const QStringList &pickedIds() const { return _pickedIds; }
    const QSet<QString> &removedIds() const { return _removedIds; }
    const QSet<QString> &decidedKeys() const { return _decidedKeys; }
    const QStringList &initialIds() const { return _initialIds; }
    const QList<StudentNameMatch> &matches() const { return _matches; }
    bool manualSelection() const { return _manualSelection; }
    bool saving() const { return _saving; }
    bool dirty() const { return _dirty; }
    std::optional<int> period() const { return _period; }
    bool saveEnabled() const;
    // How often the text was matched against the roster, and the matcher built.
    int matchRuns() const { return m_matchRuns; }
    int matcherBuilds() const { return m_matcherBuilds; }

    // --- derived --------------------------------------------------------------------------
    // The ids picked by hand, then the single student of each unambiguous
    // match, without repeats and without the removed ones.
    QStringList _selectedIds() const;
    // The matches that still wait for a decision.
    QList<StudentNameMatch> _ambiguousMatches() const;
    // "3교시 · 국어", or "3교시" when today's timetable names no subject for it.
    QString _periodLabel(int period) const;

    // --- the teacher's steps ----------------------------------------------------------------
    QCoro::Task<> _addStudent();
    void _removeStudent(const QString &studentId);
    QCoro::Task<> _resolveAmbiguous(StudentNameMatch match);
    QCoro::Task<> _save();
    // The close mark and the back gesture; asks first while there is unsaved input.
    void _requestClose();
    // The back gesture's guard: true lets the screen close.
    QCoro::Task<bool> _mayLeave();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void _open();
    void _buildMatcher();
    void _loadPeriod();
    void _onTextChanged();
    void _match();
    void _refresh();
    void _rebuild();
    QWidget *_buildHeader();
    QWidget *_buildPeriod();
    QWidget *_buildChips();
    QWidget *_buildFoot();
    bool _isShown() const;

    MemoEditorArgs m_args;
    bool m_opened = false;

    std::unique_ptr<StudentNameMatcher> _matcher;
    qsizetype _matcherRosterLength = 0;
    QList<StudentNameMatch> _matches;
    // The text `_matches` were computed from.
    QString _matchedText;
    QStringList _pickedIds;
    QSet<QString> _removedIds;
    QSet<QString> _decidedKeys;
    QStringList _initialIds;
    bool _manualSelection = false;
    bool _saving = false;
    bool _dirty = false;
    std::optional<int> _period;
    std::unique_ptr<Timer> m_debounce;
    int m_matchRuns = 0;
    int m_matcherBuilds = 0;

    QPlainTextEdit *m_field = nullptr;
    QVBoxLayout *m_column = nullptr;
    QVBoxLayout *m_body = nullptr;
    QWidget *m_header = nullptr;
    QWidget *m_periodRow = nullptr;
    QWidget *m_chips = nullptr;
    QWidget *m_foot = nullptr;
    QueuedRebuild m_rebuild{this, [this] { _rebuild(); }};
};

} // namespace norvash::mobile
