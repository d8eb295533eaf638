#pragma once

#include "core/Clock.h"
#include "shared/session/SharedSession.h"

#include <QMargins>
#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class QLabel;
class QProgressBar;

namespace norvash {

class RecordingPipelineCoordinator;
class SessionCoordinator;

// A progress bar with a percentage while, and only while, a counselling
// session's recording is being turned into text on this computer. It finds
// the session's recording outbox row through the pipeline of the account
// scope that SharedSession gives, at most once every 2 seconds while the row
// is unknown, and then follows the pipeline's notifications. Shows nothing
// at all (no padding either) otherwise, and never an error.
class TranscribeProgress final : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds lookupInterval{2000};

    // The padding goes around the bar while it shows. Null clock: the system
    // clock.
    TranscribeProgress(std::optional<QString> outboxRowId, std::optional<QString> sessionId, bool showLabel = false,
                       QMargins padding = QMargins(0, 8, 0, 0), Clock *clock = nullptr, QWidget *parent = nullptr);
    ~TranscribeProgress() override;

    // New inputs: unchanged ones do nothing; others restart the search.
    void setInputs(std::optional<QString> outboxRowId, std::optional<QString> sessionId);

    const std::optional<QString> &knownRowId() const { return m_rowId; }
    bool isBarShown() const;
    // Null while the fraction is unknown (the bar runs without end).
    std::optional<double> fraction() const { return m_fraction; }
    // The text beside the bar; empty when there is none.
    QString label() const;
    QProgressBar *bar() const { return m_bar; }

    // "13%" for 0.125: halves away from zero.
    static QString percentText(double fraction);

protected:
    bool event(QEvent *event) override;

private:
    void _findPipeline();
    void _follow(RecordingPipelineCoordinator *pipeline);
    void _lookup();
    static QCoro::Task<> _lookupTask(QPointer<TranscribeProgress> self, QPointer<RecordingPipelineCoordinator> pipeline,
                                     QString sessionId);
    void _onPipeline();
    void _rebuild();

    std::optional<QString> m_inputRowId;
    std::optional<QString> m_sessionId;
    bool m_showLabel;
    QMargins m_padding;
    Clock &m_clock;

    SharedSessionFollower m_session;
    QPointer<RecordingPipelineCoordinator> m_pipeline;
    // The pipeline followed, for telling a new one apart once it is gone.
    RecordingPipelineCoordinator *m_pipelineFollowed = nullptr;
    QMetaObject::Connection m_pipelineChanged;
    std::optional<QString> m_rowId;
    bool m_lookupRunning = false;
    std::optional<qint64> m_lastLookupMs;
    std::optional<double> m_fraction;

    QWidget *m_row = nullptr;
    QProgressBar *m_bar = nullptr;
    QLabel *m_label = nullptr;
};

} // namespace norvash
