#pragma once

#include "api/SttPipelineConfig.h"

#include <QList>
#include <QString>
#include <QWidget>

namespace norvash {

class SttEngineController;

enum class AiNoticeIcon { sparkles, globe, factCheck, editNote };

// One point of the AI-use notice.
struct AiNoticePoint {
    AiNoticeIcon icon;
    QString title;
    QString detail;
};

// The four points of the AI-use notice for the speech engine in use; the
// server engine's texts name the service that transcribes.
QList<AiNoticePoint> aiNoticePoints(SttEngineMode mode);

// The AI-use notice in short: a cream box with the title "AI 이용 안내", the
// four points for the engine in use and a footnote. Without a controller the
// on-device texts are shown.
class AiNoticeSummaryCard final : public QWidget {
    Q_OBJECT
public:
    explicit AiNoticeSummaryCard(SttEngineController *engine, QWidget *parent = nullptr);

    SttEngineMode mode() const { return m_mode; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void _build();

    SttEngineController *m_engine;
    SttEngineMode m_mode = SttEngineMode::onDevice;
};

} // namespace norvash
