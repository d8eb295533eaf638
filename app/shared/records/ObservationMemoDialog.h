#pragma once

#include "account/store/DemoStoreViews.h"
#include "data/RecordQueryItems.h"
#include "domain/EntityEnums.h"
#include "domain/students/StudentNameMatcher.h"

#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace norvash {

class ActionWrap;
class Clock;
class DemoStore;
class DismissalGuard;
class KoreanWordText;
class ModalOverlay;
class ObservationMemoService;
class Timer;

// The key of a name found in a memo: "<start>:<end>:<candidate ids joined with ,>".
// Typing before the name moves its offsets and so gives it a new key.
QString memoNameMatchKey(const StudentNameMatch &match);

// Asks which student a name that fits several means: one button per
// candidate that is in the roster ("이름 · 3번", by number), then
// "이 이름 빼기". The chosen id; the empty text for "이 이름 빼기"; none
// when the question was closed with "취소".
QCoro::Task<std::optional<QString>> showMemoNameResolution(QWidget *context, StudentNameMatch match,
                                                           QList<Student> roster);

// What the memo dialog decides from; plain values so that the rules can be
// checked without a screen.
struct _ObservationMemoDialogState {
    QString text;
    // The text an untouched dialog holds: the record's body, else the
    // initial text, else empty.
    QString baseline;
    // In insertion order, without repeats.
    QStringList linkedIds;
    QSet<QString> excludedIds;
    QSet<QString> resolvedNames;
    QSet<QString> initialIds;
    QList<StudentNameMatch> matches;
    bool linksByHand = false;
    bool saving = false;
    bool closingAllowed = false;
    std::optional<int> period;

    // The linked ids, then every unambiguous match's student not yet there,
    // less the excluded ids.
    QStringList _selectedIds() const;
    // Names that fit several students (or none for sure) and are not answered yet.
    QList<StudentNameMatch> _ambiguous() const;
    // Whether closing would lose something.
    bool _dirty() const;
};

// The named arguments of showDesktopObservationMemoDialog.
struct ObservationMemoDialogArgs {
    RecordCaptureSource captureSource = RecordCaptureSource::typed;
    // Preset from the students page: linked from the start.
    std::optional<Student> initialStudent;
    std::optional<QString> initialText;
    // The memo being edited.
    std::optional<RecordQueryItem> record;
    // Null: one over the store's open account, if any. Must outlive the dialog.
    ObservationMemoService *service = nullptr;
    // Null: the process-wide store.
    DemoStore *store = nullptr;
    // Times the re-match after typing; null: the system clock.
    Clock *clock = nullptr;
};

// Writes a new observation memo or edits one: the names in the text are
// found as the teacher types, shown as student chips (with a question for
// names that fit several students), and the memo is saved through the
// observation memo service. True when a memo was saved.
QCoro::Task<bool> showDesktopObservationMemoDialog(QWidget *context, ObservationMemoDialogArgs args = {});

// The dialog's content; made by showDesktopObservationMemoDialog.
class ObservationMemoDialog final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ObservationMemoDialog)

public:
    struct Backend;

    ObservationMemoDialog(ObservationMemoDialogArgs args, std::shared_ptr<Backend> backend, ModalOverlay &overlay,
                          DismissalGuard *guard);
    ~ObservationMemoDialog() override;

    const _ObservationMemoDialogState &state() const { return m_state; }
    QPlainTextEdit *memoField() const { return m_field; }
    // How many times the text was matched against the roster since the dialog opened.
    int matchRuns() const { return m_matchRuns; }
    // Builds the action row; called once by the frame.
    QList<QWidget *> actions();

    // The teacher's steps, also reached through the chips and buttons.
    QCoro::Task<> addStudent();
    QCoro::Task<> resolve(StudentNameMatch match);
    void remove(const QString &studentId);
    QCoro::Task<> save();
    QCoro::Task<> requestClose();
    // The check of every direct way of closing (Escape): true lets it close.
    QCoro::Task<bool> allowDismiss();

private:
    void _buildMatcher();
    void _loadPeriod();
    void _changed();
    void _match();
    void _rebuild();
    QCoro::Task<bool> _confirmClose();
    QWidget *_periodChip(int period);

    ObservationMemoDialogArgs m_args;
    std::shared_ptr<Backend> m_backend;
    QPointer<ModalOverlay> m_overlay;
    QPointer<DismissalGuard> m_guard;
    _ObservationMemoDialogState m_state;
    std::unique_ptr<StudentNameMatcher> _matcher;
    std::unique_ptr<Timer> m_matchTimer;
    int m_matchRuns = 0;

    QVBoxLayout *m_layout = nullptr;
    QWidget *m_periodSlot = nullptr;
    QPlainTextEdit *m_field = nullptr;
    QWidget *m_chipSlot = nullptr;
    ActionWrap *m_chips = nullptr;
    KoreanWordText *m_warning = nullptr;
    QPointer<QPushButton> m_cancel;
    QPointer<QPushButton> m_save;
};

} // namespace norvash
