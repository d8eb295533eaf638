#pragma once

#include <QMetaType>
#include <QString>

namespace norvash {

// A milestone of the recording pipeline for one counselling session:
// "transcription_ready", "topic_suggestion_ready", "draft_ready" or
// "phone_relay_ready".
struct PipelineJobEvent {
    QString kind;
    QString sessionId;

    friend bool operator==(const PipelineJobEvent &, const PipelineJobEvent &) = default;
};

} // namespace norvash

Q_DECLARE_METATYPE(norvash::PipelineJobEvent)
