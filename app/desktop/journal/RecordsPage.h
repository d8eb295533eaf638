#pragma once

#include "account/store/DemoStore.h"
#include "desktop/journal/CounselJournalRules.h"
#include "desktop/textentry/TextEntryPage.h"
#include "domain/RecordPeriodRange.h"
#include "services/DesktopPdfService.h"
#include "ui/DPickers.h"
#include "ui/MutationController.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;

namespace norvash {

class CounselJournalTable;
class ElidedText;
class SessionCoordinator;

// A kit button of the journal ("filled", "outlined", "text"); a height of
// 0 leaves it to the style.
QPushButton *counselJournalButton(const QString &label, const QString &kind, const QString &name, int height = 0);

// The services the journal reaches; tests replace the pages and pickers.
struct RecordsPageDeps {
    // Null: the coordinator the page finds through SharedSession.
    SessionCoordinator *coordinator = nullptr;
    // Null: the process-wide store.
    DemoStore *store = nullptr;
    // The pushed text entry page; null: TextEntryPage over the coordinator and the store.
    std::function<QWidget *(TextEntryPageOptions)> textEntryPage;
    // The calendar range picker; null: showDCalendarRangePicker.
    std::function<QCoro::Task<std::optional<DateRange>>(QWidget *context, QDate first, DateRange initial, QDate last)>
        pickRange;

    static RecordsPageDeps forCoordinator(SessionCoordinator &coordinator, DemoStore &store);
};

// The counselling journal "상담 일지": the typed and recorded counselling
// entries of the desktop store for a period, filtered by student and topic,
// in a table whose rows open the entry or save its PDF, beside the batch
// export panel that saves them as one combined PDF or as a ZIP of one PDF
// per student and the combined one. Pushed as a full page; its back link
// reads "자료 만들기" and Escape closes it. It follows every store change.
class RecordsPage final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RecordsPage)

public:
    RecordsPage(RecordsPageDeps deps, std::function<void()> close, QWidget *parent = nullptr);
    ~RecordsPage() override;

    // --- state (for tests) -------------------------------------------------------------
    CounselJournalSort sortKey() const { return m_sort; }
    RecordPeriodPreset periodPreset() const { return m_preset; }
    const RecordPeriodRange &period() const { return m_period; }
    bool allPeriods() const { return m_allPeriods; }
    const std::optional<QString> &studentFilter() const { return m_studentFilter; }
    const std::optional<QString> &topicFilter() const { return m_topicFilter; }
    BatchPdfMode batchMode() const { return m_mode; }
    bool isExporting() const { return m_exportAction.isBusy(); }
    CounselJournalTable *table() const { return m_table; }
    // The summary box as plain text: "총 3건 → 학생별 PDF 2개 + 통합본 1개 → ZIP".
    QString summaryText() const;

    void setSortKey(CounselJournalSort sort);
    // None: every student.
    void setStudentFilter(std::optional<QString> studentId);

    // --- the page's steps -------------------------------------------------------------
    QList<CounselRecordPtr> _sorted() const;
    QString _periodLabel() const;
    QString _studentFilterLabel() const;
    QCoro::Task<> _pickPeriod();
    QCoro::Task<> _pickStudent();
    QCoro::Task<> _pickType();
    QCoro::Task<> _pickMode();
    QCoro::Task<> _preview();
    QCoro::Task<> _saveBatch();
    QCoro::Task<> _writeCounsel();

    // Entry actions (RecordsPageActions.cpp).
    QCoro::Task<> _openRecord(CounselRecord entry);
    QCoro::Task<> _showLegacyRecord(CounselRecord entry);
    QCoro::Task<> _editRecord(CounselRecord entry);
    QCoro::Task<> _openCounselEditor(CounselRecord entry);
    QCoro::Task<> _saveRecordPdf(CounselRecord entry);
    QCoro::Task<> _printRecord(CounselRecord entry);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    SessionCoordinator *_coordinator() const;
    void _build();
    void _refresh();
    void _close();
    QCoro::Task<> _pushTextEntry(bool consumeDraftContext);

    RecordsPageDeps m_deps;
    DemoStore &m_store;
    std::function<void()> m_close;

    CounselJournalSort m_sort = CounselJournalSort::newestFirst;
    RecordPeriodPreset m_preset = RecordPeriodPreset::semester;
    RecordPeriodRange m_period;
    bool m_allPeriods = false;
    std::optional<QString> m_studentFilter;
    std::optional<QString> m_topicFilter;
    BatchPdfMode m_mode = BatchPdfMode::perStudentAndCombined;
    MutationController m_exportAction;
    bool m_focusedOnce = false;

    ElidedText *m_countLine = nullptr;
    QWidget *m_filters = nullptr;
    QWidget *m_empty = nullptr;
    CounselJournalTable *m_table = nullptr;
    QWidget *m_selectRows = nullptr;
    QLabel *m_summary = nullptr;
    QPushButton *m_saveButton = nullptr;
    QPushButton *m_previewButton = nullptr;
};

} // namespace norvash
