#pragma once

#include "account/repositories/M2Repository.h"
#include "account/store/DemoStoreViews.h"
#include "data/RecordQueryItems.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace norvash {

class DemoStore;
class DesktopShell;
class DismissalGuard;
class M2RecordSections;
class M4PendingImportCard;
class M4RecordExtras;
class ModalOverlay;
class RecordQueries;
class RepositorySet;
class SessionCoordinator;
class SessionSpeakerPickerCard;
class StudentWorkPicker;

// The named arguments of showDesktopCoreRecordDetail.
struct CoreRecordDetailOptions {
    // Null: the process-wide store.
    DemoStore *store = nullptr;
    // Called every time the dialog reports a change.
    std::function<void()> onChanged;
    // Given the store entry whose counselling text is to be edited; without
    // it the shell's text entry page opens on the entry.
    std::function<void(CounselRecord)> onEditCounsel;
};

// The one window onto a stored record of any kind: loads the record afresh,
// shows its date, number, seal, students, body and every attached section,
// and offers linking students, editing, PDF, print, deletion and the
// revision history. True when it closed with a result (deleted, or the
// counselling text is to be edited) or when a change was reported while it
// was open. The queries and repositories must outlive the dialog.
QCoro::Task<bool> showDesktopCoreRecordDetail(QWidget *context, RecordQueries &queries, RecordQueryItem record,
                                              RepositorySet &repositories, CoreRecordDetailOptions options = {});

// The dialog's content and footer; made by showDesktopCoreRecordDetail.
class _CoreRecordDetailDialog final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(_CoreRecordDetailDialog)

public:
    struct Args {
        QString recordId;
        RecordQueries *queries = nullptr;
        RepositorySet *repositories = nullptr;
        DemoStore *store = nullptr;
        // Also the modal's dismissal guard.
        QPointer<DismissalGuard> busyNotifier;
        // Reports a change to showDesktopCoreRecordDetail.
        std::function<void()> onChange;
        std::function<void(CounselRecord)> onEditCounsel;
        // The shell the dialog was opened in, if any (the dialog itself sits
        // on the window, outside it).
        QPointer<DesktopShell> shell;
        int bodyHeight = 480;
    };

    enum class View { loading, failed, missing, shown };

    _CoreRecordDetailDialog(Args args, ModalOverlay &overlay, QWidget *parent = nullptr);
    ~_CoreRecordDetailDialog() override;

    View view() const { return m_view; }
    // The record on screen (kept while a reload runs).
    const std::optional<RecordQueryItem> &record() const { return m_record; }
    bool isBusy() const { return m_busy; }
    bool showsOriginal() const { return m_showOriginal; }
    bool isLoading() const { return m_loading; }
    int loadCount() const { return m_loadCount; }
    // Loads started; a newer one supersedes a load still running, which then never counts as finished.
    quint64 loadsStarted() const { return m_generation; }
    QScrollArea *contentScroll() const { return m_scroll; }

    // Always the height given: the content scrolls inside it.
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int) const override { return m_args.bodyHeight; }
    QSize sizeHint() const override { return {QWidget::sizeHint().width(), m_args.bodyHeight}; }

    void _reloadRecord();
    void _markChanged();
    // Runs one action with every button disabled and the dialog unclosable;
    // a failure is logged under the label and shown. True when it succeeded.
    QCoro::Task<bool> _runBusy(QString label, std::function<QCoro::Task<>()> action);
    std::optional<CounselRecord> _counselFor(const RecordQueryItem &record) const;
    std::optional<M2Repository> _m2Repository() const;

    QCoro::Task<> _addStudent();
    QCoro::Task<> _removeStudent(QString studentId);
    QCoro::Task<> _edit();
    void _editCounsel();
    QCoro::Task<> _saveCounselPdf(CounselRecord entry);
    QCoro::Task<> _printCounsel(CounselRecord entry);
    QCoro::Task<> _delete();
    QCoro::Task<> _showHistory();
    QCoro::Task<> _reloadAfterSync();

private:
    static QCoro::Task<> _load(QPointer<_CoreRecordDetailDialog> self, quint64 generation, RecordQueries *queries,
                               QString recordId);
    bool _isOpen() const;
    bool _feature(const QString &key) const;
    SessionCoordinator *_coordinator() const;
    void _rebuild();
    void _rebuildContent(const RecordQueryItem &record);
    void _rebuildFooter();
    void _syncSections(const RecordQueryItem &record);
    QWidget *_head(const RecordQueryItem &record);
    QWidget *_students(const RecordQueryItem &record);
    QWidget *_bodyBox(const RecordQueryItem &record);
    QWidget *_sealDetails(const RecordQueryItem &record);
    QWidget *_stateMessage();

    Args m_args;
    QPointer<ModalOverlay> m_overlay;
    bool m_busy = false;
    bool m_showOriginal = false;
    View m_view = View::loading;
    std::optional<RecordQueryItem> m_record;
    quint64 m_generation = 0;
    bool m_loading = false;
    int m_loadCount = 0;

    QVBoxLayout *m_column = nullptr;
    QWidget *m_stateSlot = nullptr;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_headSlot = nullptr;
    QWidget *m_speakerSlot = nullptr;
    QWidget *m_bodySlot = nullptr;
    QWidget *m_footerSlot = nullptr;
    QVBoxLayout *m_sectionsColumn = nullptr;
    QPointer<SessionSpeakerPickerCard> m_speaker;
    QPointer<M4PendingImportCard> m_pending;
    QPointer<M4RecordExtras> m_extras;
    QPointer<StudentWorkPicker> m_workPicker;
    QPointer<M2RecordSections> m_sections;
};

} // namespace norvash
