#pragma once

#include "api/CatalogConfig.h"
#include "core/Clock.h"
#include "domain/followup/FollowupModels.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QVBoxLayout;

namespace norvash {

class M3Repository;

// One competency's line in the pane: the label cut at 92 px, a 6 px bar
// filled 40 % per item of this term (full from three), and the count.
class StrengthCompetencyBar final : public QWidget {
    Q_OBJECT
public:
    static constexpr int labelWidth = 92;
    static constexpr int countWidth = 18;
    static constexpr int barHeight = 6;

    StrengthCompetencyBar(QString label, qsizetype count, QWidget *parent = nullptr);

    const QString &label() const { return m_label; }
    qsizetype count() const { return m_count; }
    // The share of the track that is filled, 0 to 1.
    double fill() const;
    // No item this term: label and count drawn dimmed, the count not bold.
    bool isDimmed() const { return m_count == 0; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool event(QEvent *event) override;

private:
    QString m_label;
    qsizetype m_count;
};

// "강점과 걱정": the student's reviewed evidence of this term against the
// last, one bucket per competency of the catalogue and one for concerns,
// with the dates of this term's items as chips that open their records, the
// competencies without evidence, and the items that wait for review. It only
// reads, and loads again every time its page redraws it.
class StrengthConcernPane final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StrengthConcernPane)

public:
    enum class View { loading, failed, shown };

    // The repository must outlive the pane's loads, unless `owner` keeps it
    // alive (each load holds on to it). `clock` gives the current term and
    // must outlive the pane.
    StrengthConcernPane(M3Repository &repository, QString studentId, std::function<void(QString recordId)> openRecord,
                        std::function<void()> showPending, Clock &clock = Clock::system(),
                        std::shared_ptr<void> owner = {}, QWidget *parent = nullptr);
    ~StrengthConcernPane() override;

    // The page redrew the pane: it loads again, from the given source.
    void redraw(M3Repository &repository, QString studentId, std::shared_ptr<void> owner = {});

    const QString &studentId() const { return m_studentId; }
    View view() const { return m_view; }
    bool isLoading() const { return m_loading; }
    int loadCount() const { return m_loadCount; }

    // --- the pane's rules -------------------------------------------------------
    // The catalogue's competencies by key, then "concern" as "걱정".
    static QHash<QString, QString> _labels(const std::optional<QList<ConfigLabel>> &competencies);
    static QString _label(const QHash<QString, QString> &labels, const QString &key);
    static bool _hasEvidence(const FeedbackBucket &bucket);
    // "M/d", with "오전"/"오후" and the 12-hour time when another of the
    // dates falls on the same local day.
    static QString _evidenceChipDate(const QDateTime &date, const QList<M3EvidenceDate> &dates);
    // The dimmed lines under the cards: the competencies without evidence,
    // then the concern line; none, one or both.
    static QStringList _emptyBuckets(const QList<FeedbackBucket> &buckets, const QHash<QString, QString> &labels);

    void _load();

private:
    struct Loaded {
        std::optional<CatalogConfig> catalog;
        StudentFeedbackSummary summary;
    };

    QCoro::Task<> _run(int generation);
    void _buildPane();
    QWidget *_body();
    QWidget *_pendingCard(int count);
    QWidget *_barsCard(const QList<FeedbackBucket> &buckets, const QHash<QString, QString> &labels);
    QWidget *_bucketCard(const FeedbackBucket &bucket, const QHash<QString, QString> &labels);

    M3Repository *m_repository;
    QString m_studentId;
    std::function<void(QString)> m_openRecord;
    std::function<void()> m_showPending;
    Clock &m_clock;
    std::shared_ptr<void> m_owner;
    std::optional<Loaded> m_loaded;
    View m_view = View::loading;
    bool m_loading = false;
    int m_loadCount = 0;
    int m_generation = 0;
    QVBoxLayout *m_layout = nullptr;
    QPointer<QWidget> m_body;
};

} // namespace norvash
