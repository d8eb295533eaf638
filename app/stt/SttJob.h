#pragma once

#include "stt/SttStream.h"
#include "stt/SttWorkerSetup.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace norvash {

// A message from a job to its worker thread.
struct SttCommand {
    enum class Kind { Wav, Finish };
    Kind kind = Kind::Finish;
    QString path;
};

// The worker thread's queue of commands. Closing it (cancel, a dropped job)
// also raises the stop flag that the worker checks between slices.
class SttInbox {
public:
    void post(SttCommand command);
    // The next command, waiting for one; none once the inbox is closed.
    std::optional<SttCommand> take();
    void close();

    const std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);

private:
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<SttCommand> m_commands;
    bool m_closed = false;
};

// A message from the worker thread to its job.
struct SttEvent {
    enum class Kind { Ready, Progress, Done, Error, Uncaught, Exit };
    Kind kind = Kind::Exit;
    qint64 ms = 0;
    Json transcript;
    QString text;
};

// Posts an event to the job's thread; callable from the worker thread.
using SttEventSink = std::function<void(SttEvent)>;

// The worker thread's entry: announces itself, builds the worker (failures
// answer "init: " and the reason), then serves the commands in order until
// "finish", a failure or a closed inbox; it always releases the worker's
// engines and hotwords file before it returns.
void _workerMain(const _Setup &setup, SttInbox &inbox, const SttEventSink &send, SttEngineFactory &engines);

// One on-device transcription job with its own worker thread named "stt",
// which creates, uses and frees every engine. The job and the thread share
// nothing but value messages.
class SttJob final : public SttStream {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SttJob)

public:
    using EngineMaker = std::function<std::unique_ptr<SttEngineFactory>()>;
    using WorkerEntry = std::function<void(const _Setup &, SttInbox &, const SttEventSink &)>;

    struct Options {
        // The speech library's engines unless set.
        EngineMaker engines;
        // `_workerMain` unless set (tests replace the whole thread body).
        WorkerEntry entry;
    };

    // Starts the worker thread and gives the job once the worker has
    // announced itself; fails with "stt worker failed: …" when the thread
    // ends before that.
    static QCoro::Task<std::unique_ptr<SttJob>> start(_Setup setup, QString modelVersion, Options options = {});

    // A job dropped before its end is cancelled; the thread still ends.
    ~SttJob() override;

    void addWavFile(const QString &path) override;
    QCoro::Task<SttTranscript> finish() override;
    void cancel() override;

    const QString &modelVersion() const;

    // Worker threads of all jobs that have not fully ended yet.
    static int runningWorkers();

    struct State;

private:
    explicit SttJob(std::shared_ptr<State> state);
    std::shared_ptr<State> m_state;
};

} // namespace norvash
