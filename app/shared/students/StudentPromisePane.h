#pragma once

#include "core/Clock.h"
#include "domain/followup/FollowupModels.h"

#include <QDateTime>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <utility>

class QVBoxLayout;

namespace norvash {

class M3Repository;

// The label of a due date in local time: "3월 5일" in the clock's current
// year, "2027년 3월 5일" in any other.
QString promiseDueLabel(const QDateTime &due, const Clock &clock = Clock::system());

// What the promise dialog gives back: the trimmed text and the due date.
struct PromiseDialogResult {
    QString content;
    std::optional<QDateTime> dueDate;
};

// The promises of one student ("약속"): the open ones with their tick box,
// pencil and bin, the done and cancelled ones in a collapsed section, and the
// AI's suggestions waiting for review. Every read and write goes through the
// follow-up repository; a write that completes reloads the pane while it is
// shown. The pane has no busy state. Its dialogs and the undo message belong
// to the window and outlive it.
class StudentPromisePane final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StudentPromisePane)

public:
    // `clock` gives "today" and must outlive the pane. The repository must
    // outlive the pane's writes, unless `owner` keeps it alive: every write
    // and the undo hold on to `owner`.
    StudentPromisePane(M3Repository &repository, QString studentId, Clock &clock,
                       std::shared_ptr<void> owner = {}, QWidget *parent = nullptr);
    ~StudentPromisePane() override;

    // The pane shown again: it loads anew only for another student or another
    // repository object, and otherwise keeps what it shows.
    void setSource(M3Repository &repository, QString studentId, std::shared_ptr<void> owner = {});

    const QString &studentId() const { return m_studentId; }
    // Whether a load runs, and how many were started.
    bool isLoading() const { return m_loading; }
    int loadCount() const { return m_loadCount; }

    // --- the pane's own steps ---------------------------------------------------
    void _reload();
    QCoro::Task<> _add();
    // The promise dialog; none when it was closed without saving.
    QCoro::Task<std::optional<PromiseDialogResult>> _addDesktop(QString initialContent = QString(),
                                                                std::optional<QDateTime> initialDue = std::nullopt,
                                                                QString title = QStringLiteral("약속 추가"));
    QCoro::Task<> _editDesktopPromise(M3PromiseItem promise);
    QCoro::Task<> _changeStatus(M3PromiseItem promise, QString status);
    QCoro::Task<> _review(QString id, QString reviewState);
    QCoro::Task<> _editSuggestion(M3PromiseItem suggestion);
    QCoro::Task<> _showAllSuggestions(QList<M3PromiseItem> suggestions);

private:
    // What one write needs after the pane may be gone.
    struct WriteTarget {
        M3Repository *repository = nullptr;
        std::shared_ptr<void> owner;
        QString studentId;
    };
    struct Loaded {
        PromiseOverview overview;
        QList<M3PromiseItem> suggestions;
    };

    WriteTarget _target() const { return {m_repository, m_owner, m_studentId}; }
    // Reloads when the pane still exists.
    static void _reloadIfShown(const QPointer<StudentPromisePane> &pane);
    // Writes the earlier status back; reloads the pane when it is still shown.
    static QCoro::Task<> _restorePromiseStatus(WriteTarget target, QPointer<StudentPromisePane> pane, QString id,
                                               QString status);
    QCoro::Task<> _load(int generation);
    void _show();
    QWidget *_promiseCard();
    QWidget *_promiseRow(const M3PromiseItem &promise, bool overdue);
    QWidget *_suggestionSection();
    QWidget *_suggestionCard(const M3PromiseItem &suggestion, std::function<void()> edit, std::function<void()> accept);
    void _launch(QCoro::Task<> task, const char *what);

    M3Repository *m_repository;
    QString m_studentId;
    Clock &m_clock;
    std::shared_ptr<void> m_owner;
    std::optional<Loaded> m_loaded;
    bool m_loading = false;
    int m_loadCount = 0;
    int m_generation = 0;
    bool m_historyExpanded = false;
    QVBoxLayout *m_layout = nullptr;
    QPointer<QWidget> m_body;
};

} // namespace norvash
