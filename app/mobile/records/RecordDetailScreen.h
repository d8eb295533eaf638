#pragma once

#include "data/RecordingOutboxRows.h"
#include "data/RecordQueryItems.h"
#include "mobile/navigation/QueuedRebuild.h"
#include "shared/ai/M2RecordSections.h"
#include "mobile/state/MobileStore.h"
#include "ui/MutationController.h"
#include "ui/PhoneKit.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class QVBoxLayout;
class QVariantAnimation;

namespace norvash {
class RecordingPipelineCoordinator;
class RepositorySet;
} // namespace norvash

namespace norvash::mobile {

class RecordStudentLinks;
class _RecordOriginalCard;
struct PhoneContext;

// The phone's view of one counselling record as the phone store holds it:
// student, date and way of writing, status, topics, format, the log text, the
// original with the text before AI correction, and the edit history; the way
// home, the edit of the draft, the PDF, the revision history, the move to the
// trash with an undo and, for a failed recording, the retry or the switch to
// typing it. With the record's row id (`coreRecordId`) it also edits the
// linked students and shows the AI extraction sections.
//
// It shows the store's record of the same session id whenever the store has
// one, so it follows an edit or a refresh; else the record it was opened with.
class RecordDetailScreen final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RecordDetailScreen)

public:
    static constexpr int originalArrowMs = 200;
    static constexpr int originalResizeMs = 220;

    struct StatusBadge {
        QString text;
        ui::phone::BadgeTone tone;
    };
    static StatusBadge _statusBadge(const QString &status);
    // The status's badge, unless the session's last change has not reached
    // the service ("동기화 대기") or lost to another device's ("동기화 확인"):
    // "저장됨 ✓" only for what the service holds.
    static StatusBadge _statusBadge(const CounselRecord &record);
    // What the conflict notice says of a session whose edit went aside.
    static const QString keptApartNotice;
    // A recording can be edited once its draft is ready; anything else always.
    static bool _canEdit(const CounselRecord &record);

    RecordDetailScreen(CounselRecordPtr record, std::optional<QString> coreRecordId = std::nullopt,
                       QWidget *parent = nullptr);
    ~RecordDetailScreen() override;

    // The record shown now.
    CounselRecordPtr shownRecord() const;
    const std::optional<QString> &coreRecordId() const { return m_coreRecordId; }
    bool isActionBusy() const { return _action->isBusy(); }
    bool isExportingPdf() const { return _pdfAction.isBusy(); }
    bool originalExpanded() const { return m_originalExpanded; }
    bool showsBeforeCorrection() const { return m_showBeforeCorrection; }
    // The card's resize while it runs, else null.
    QVariantAnimation *originalAnimation() const;
    // The linked-student row's record once queried.
    const std::optional<RecordQueryItem> &coreRecord() const { return m_core.item; }
    M2RecordSections *m2Sections() const { return m_m2Sections; }

    QCoro::Task<> _onMenu();
    QCoro::Task<> _delete(CounselRecordPtr record);
    QCoro::Task<> _edit();
    QCoro::Task<> _exportPdf();
    void _goHome();
    void _toggleOriginal();
    void _toggleBeforeCorrection();
    void _reloadStudentDetails();

protected:
    void showEvent(QShowEvent *event) override;

private:
    // A query held while what it was made for stays the same.
    struct CoreQuery {
        const RepositorySet *repositories = nullptr;
        QString id;
        quint64 generation = 0;
        bool done = false;
        std::optional<RecordQueryItem> item;
    };
    struct OutboxQuery {
        QPointer<RecordingPipelineCoordinator> pipeline;
        bool started = false;
        QString sessionId;
        quint64 generation = 0;
        bool done = false;
        std::optional<RecordingOutboxRow> row;
    };

    void _open();
    void _refresh();
    void _rebuild();
    QWidget *_buildHeader(const CounselRecord &record);
    QWidget *_buildContent(const CounselRecord &record);
    QWidget *_buildStudentLine(const CounselRecord &record);
    QWidget *_buildHistory(const CounselRecord &record);
    QWidget *_buildBottomBar(const CounselRecord &record);
    QWidget *_failedRecordingRecovery(const CounselRecord &record);
    QWidget *_keptApartNotice();
    QCoro::Task<> _acknowledgeKeptApart();
    void _syncM2Sections();
    // Starts the query when the open account or the id changed since.
    void _studentDetails();
    void _failedOutbox(const QString &sessionId);
    static QCoro::Task<> _queryCore(QPointer<RecordDetailScreen> self, quint64 generation,
                                    std::unique_ptr<RecordQueries> queries, QString id);
    static QCoro::Task<> _queryOutbox(QPointer<RecordDetailScreen> self, quint64 generation,
                                      QPointer<RecordingPipelineCoordinator> pipeline, QString sessionId);
    QCoro::Task<> _addCoreStudent();
    QCoro::Task<> _removeCoreStudent(QString studentId);
    // Runs one of the recording recovery operations as `_action`, with the
    // failure said in the button's own words.
    using RecoveryOperation = QCoro::Task<> (*)(QWidget *context, QString recordingId);
    QCoro::Task<> _recover(QString recordingId, RecoveryOperation operation, QString failureMessage);
    const PhoneContext *_context() const;
    MobileStore *_store() const;
    RecordingPipelineCoordinator *_pipeline() const;
    bool _isShown() const;

    CounselRecordPtr m_record;
    std::optional<QString> m_coreRecordId;
    bool m_opened = false;
    bool m_originalExpanded = false;
    bool m_showBeforeCorrection = false;

    std::shared_ptr<MutationController> _action;
    MutationController _pdfAction;
    std::unique_ptr<RecordStudentLinks> m_links;
    CoreQuery m_core;
    OutboxQuery m_outbox;

    QVBoxLayout *m_column = nullptr;
    QVBoxLayout *m_body = nullptr;
    QWidget *m_header = nullptr;
    QWidget *m_content = nullptr;
    _RecordOriginalCard *m_original = nullptr;
    QWidget *m_history = nullptr;
    QWidget *m_m2Slot = nullptr;
    QPointer<M2RecordSections> m_m2Sections;
    // The records and repositories the sections were built over.
    std::unique_ptr<M2Repository> m_m2Repository;
    std::unique_ptr<RecordQueries> m_m2Queries;
    const RepositorySet *m_m2Repositories = nullptr;
    QWidget *m_bottom = nullptr;
    QueuedRebuild m_rebuild{this, [this] { _rebuild(); }};
};

} // namespace norvash::mobile
