/*
 * Gives tests direct access to RecordingPipelineCoordinator's private members: some functions read
 * a container or flag, others write one or call a private step. Nothing is kept here; the
 * functions are static and work on the coordinator passed in. Of those that write members
 * directly, only holdTranscription and endTranscription notify the listeners afterwards, so a test
 * using the others must not wait for a change signal.
 */
#pragma once

#include "account/outbox/RecordingPipelineCoordinator.h"
#include "stt/RecordingTranscriber.h"
#include "stt/SttStream.h"

#include <memory>
#include <optional>

namespace norvash {

// The pipeline's private steps, for the tests that drive them one by one.
struct RecordingPipelineTesting {
    static bool validFile(const QString &path) { return RecordingPipelineCoordinator::_validFile(path); }
    static int pollTimerCount(const RecordingPipelineCoordinator &pipeline) { return int(pipeline.m_pollTimers.size()); }
    static bool hasPollTimer(const RecordingPipelineCoordinator &pipeline, const QString &id)
    {
        return pipeline.m_pollTimers.contains(id);
    }
    static void setDraftPreview(RecordingPipelineCoordinator &pipeline, const QString &id, const QString &text)
    {
        pipeline.m_draftPreviews.insert(id, text);
    }
    static void markEngineChangeRetried(RecordingPipelineCoordinator &pipeline, const QString &id)
    {
        pipeline.m_engineChangeRetriedIds.insert(id);
    }
    static bool engineChangeRetried(const RecordingPipelineCoordinator &pipeline, const QString &id)
    {
        return pipeline.m_engineChangeRetriedIds.contains(id);
    }
    // The desktop program registers no live or external transcription; tests
    // hand the pipeline one as the phone edition would.
    static void holdLiveTranscription(RecordingPipelineCoordinator &pipeline, const QString &id,
                                      std::shared_ptr<SttStream> stream)
    {
        // The id is entered in the capture set as well as in the map, so code that asks either one
        // finds the recording.
        pipeline.m_liveCaptureIds.insert(id);
        pipeline.m_liveTranscriptions.insert(id, std::move(stream));
    }
    static void holdExternalTranscription(RecordingPipelineCoordinator &pipeline, std::shared_ptr<SttStream> job)
    {
        // The flag is separate from the job pointer and is set with it, because
        // externalTranscriptionActive reads the flag alone.
        pipeline.m_externalTranscriptionActive = true;
        pipeline.m_externalJob = std::move(job);
    }
    static bool externalTranscriptionActive(const RecordingPipelineCoordinator &pipeline)
    {
        return pipeline.m_externalTranscriptionActive;
    }
    static bool hasSharedWatch(const RecordingPipelineCoordinator &pipeline)
    {
        return pipeline.m_watchSubscription != nullptr;
    }
    static bool inQuotaDiscarded(const RecordingPipelineCoordinator &pipeline, const QString &id)
    {
        return pipeline.m_quotaDiscardedIds.contains(id);
    }
    static void setAiStage(RecordingPipelineCoordinator &pipeline, const QString &id, RecordingAiStage stage)
    {
        // Goes through the coordinator's own step, unlike setDraftPreview, which writes the map
        // itself.
        pipeline._setAiStage(id, stage);
    }
    // One of the pipeline's own write leases, held by a test.
    static RecordingWriteLease acquireWriteLease(RecordingPipelineCoordinator &pipeline)
    {
        return pipeline._acquireWriteLease();
    }
    static std::shared_ptr<RecordingTranscriber> deviceTranscriber(RecordingPipelineCoordinator &pipeline,
                                                                  bool requireOnDevice)
    {
        return pipeline._deviceTranscriber(requireOnDevice);
    }
    // An on-device transcription of the row as the screens see it, with the
    // fraction done (none: not reported yet), until endTranscription.
    static void holdTranscription(RecordingPipelineCoordinator &pipeline, const QString &id,
                                  std::optional<double> fraction)
    {
        // Each call makes a new pointer, so holding the same id twice replaces the first flight
        // with a distinct one.
        pipeline.m_transcriptFlights.insert(id, std::make_shared<int>(0));
        // Without a fraction an older one is removed: after a hold at 0.4, a second hold with none
        // leaves no progress entry for the id.
        if (fraction)
            pipeline.m_transcriptProgress.insert(id, *fraction);
        else
            pipeline.m_transcriptProgress.remove(id);
        // Told last, so a listener that reads back at once finds flight and progress in agreement.
        pipeline.notifyListeners();
    }
    static void endTranscription(RecordingPipelineCoordinator &pipeline, const QString &id)
    {
        pipeline.m_transcriptFlights.remove(id);
        pipeline.m_transcriptProgress.remove(id);
        pipeline.notifyListeners();
    }
    static QCoro::Task<> reconcileWithoutRefresh(RecordingPipelineCoordinator &pipeline, QString id)
    {
        // The task is handed back unawaited. The caller has to run it to its end, as
        // RecordingPollTest::poll does with runCoro, before looking at the row.
        return pipeline._reconcile(std::move(id), false);
    }
};

} // namespace norvash
