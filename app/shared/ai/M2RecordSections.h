#pragma once

#include "account/repositories/M2Repository.h"
#include "data/RecordQueryItems.h"

#include <QDateTime>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QPushButton;
class QVBoxLayout;

namespace norvash {

class Clock;
class RecordQueries;
class RepositorySet;
class Timer;

namespace m2sections {

// One applied load: replaced as a whole.
struct _Snapshot {
    std::optional<CatalogConfig> catalog;
    std::optional<M2ExtractionView> extraction;
    QList<M2EvidenceView> evidence;
    QList<PromiseQueryItem> promises;
};

enum class _Tone { grey, dark, red, violet };

// The status line of an extraction: its text and tone, whether a spinner
// (else the sparkle) leads it and whether "다시 시도" ends it.
struct _StatusLine {
    QString text;
    _Tone tone = _Tone::grey;
    bool spinner = false;
    bool retry = false;
    bool operator==(const _StatusLine &) const = default;
};

// None when the extraction is done or the body is null or blank.
std::optional<_StatusLine> _statusLine(const std::optional<M2ExtractionView> &extraction,
                                       const std::optional<QString> &body, bool online);

// What the sections read and do, so that tests can stand in for the
// repository; the sections build it from their arguments.
struct _Source {
    std::function<QCoro::Task<_Snapshot>(bool refreshConfig)> load;
    std::function<bool()> isOnline;
    std::function<QCoro::Task<>()> retryExtraction;
    std::function<QCoro::Task<>()> adoptSummary;
    std::function<QCoro::Task<>(QString promiseId, QString state)> updatePromise;
    // M2Repository::reviewEvidence.
    std::function<QCoro::Task<>(M2EvidenceView item, QString reviewState, bool includeTeacherOverride,
                                std::optional<Json> teacherOverride)>
        reviewEvidence;
};

} // namespace m2sections

// Everything the AI extraction produced for one record, under its body: the
// status line, the risk banner, the summary, the domains, the evidence cards
// by student with their review actions, the promise candidates and the
// feedback bar. Polls the account
// database every 3 s while the AI works on the record.
class M2RecordSections final : public QWidget {
    Q_OBJECT
public:
    // The sections keep copies of the repository and the queries; the
    // repositories and the objects the repository refers to belong to the
    // account scope and must outlive the sections.
    M2RecordSections(RecordQueryItem record, M2Repository &repository, RecordQueries &queries,
                     RepositorySet &repositories, std::function<void()> onChanged, bool tintedSummary, Clock &clock,
                     QWidget *parent = nullptr);
    M2RecordSections(RecordQueryItem record, m2sections::_Source source, std::function<void()> onChanged,
                     bool tintedSummary, Clock &clock, QWidget *parent = nullptr);
    ~M2RecordSections() override;

    // The embedding view built the sections again: a new load follows.
    void setRecord(RecordQueryItem record);

    bool isBusy() const { return m_busy; }
    bool isPolling() const;
    quint64 loadGeneration() const { return m_generation; }
    const std::optional<m2sections::_Snapshot> &snapshot() const { return m_snapshot; }

    // The shared small action button: primary (dark) or plain; `selected`
    // forces the primary look with a check mark; disabled without an action.
    static QPushButton *_smallActionButton(const QString &label, std::function<void()> action, bool primary = false,
                                           bool selected = false);

private:
    static QCoro::Task<> _start(QPointer<M2RecordSections> self);
    static QCoro::Task<> _refreshTask(QPointer<M2RecordSections> self, bool refreshConfig);
    static QCoro::Task<> _runTask(QPointer<M2RecordSections> self, std::function<QCoro::Task<>()> action);
    void _refresh(bool refreshConfig = false);
    bool _waitingForAi(const std::optional<M2ExtractionView> &extraction);
    void _syncPoll(const std::optional<M2ExtractionView> &extraction);
    void _run(std::function<QCoro::Task<>()> action);
    void _reload();
    void _retryExtraction();
    void _adoptSummary();
    void _updatePromise(const PromiseQueryItem &promise, const QString &state);
    void _rebuild();
    QWidget *_sections(const m2sections::_Snapshot &snapshot);
    QWidget *_extractionStatus(const m2sections::_Snapshot &snapshot);
    QWidget *_riskBanner(const m2sections::_Snapshot &snapshot);
    QWidget *_summary(const M2ExtractionView &extraction);
    QWidget *_domainChips(const m2sections::_Snapshot &snapshot);
    QWidget *_evidence(const m2sections::_Snapshot &snapshot);
    QWidget *_studentEvidenceCard(const std::optional<CatalogConfig> &catalog,
                                  const QList<const M2EvidenceView *> &items);
    QWidget *_evidenceItem(const std::optional<CatalogConfig> &catalog, const M2EvidenceView &item);
    QWidget *_concernDetails(const std::optional<CatalogConfig> &catalog, const M2EvidenceView &item);
    void _review(const M2EvidenceView &item, const QString &reviewState);
    void _editEvidence(const CatalogConfig &catalog, const M2EvidenceView &item);
    static QCoro::Task<> _editTask(QPointer<M2RecordSections> self, CatalogConfig catalog, M2EvidenceView item);
    QWidget *_promiseCard(const PromiseQueryItem &promise);

    RecordQueryItem m_record;
    m2sections::_Source m_source;
    std::function<void()> m_onChanged;
    bool m_tintedSummary;
    Clock &m_clock;
    bool m_busy = false;
    QSet<QString> m_expandedQuotes;
    std::optional<m2sections::_Snapshot> m_snapshot;
    bool m_loadFailed = false;
    quint64 m_generation = 0;
    std::unique_ptr<Timer> m_pollTimer;
    std::optional<QDateTime> m_waitingSince;
    QVBoxLayout *m_layout = nullptr;
    QWidget *m_content = nullptr;
};

} // namespace norvash
