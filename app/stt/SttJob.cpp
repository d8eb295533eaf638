/*
 * Runs one transcription on a thread of its own and turns what it reports into a result on the
 * job's thread. Commands travel to the worker through the inbox, and events come back as queued
 * calls on a relay object, which passes them to the job's state. The first event settles the
 * handshake that start() waits for; later ones report progress or settle the result that finish()
 * waits for. Exit has to be the last event, since delivering it begins the release of the relay
 * and then the thread object.
 */
#include "stt/SttJob.h"

#include "core/Async.h"
#include "core/Errors.h"
#include "platform/MemoryReuse.h"
#include "platform/ThreadPriority.h"
#include "stt/SttWavPcmReader.h"
#include "stt/SttWorker.h"
#include "stt/sherpa/SherpaEngineFactory.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QThread>

#include <thread>

namespace norvash {

Q_LOGGING_CATEGORY(lcSttJob, "norvash.stt.job")

namespace {

// Counts threads from just before their start until the wait for their end is over; atomic because
// the decrement happens on a helper thread.
std::atomic<int> g_runningWorkers{0};

QString errorText(const std::exception &error)
{
    if (const auto *own = dynamic_cast<const Exception *>(&error))
        return own->message();
    return QString::fromUtf8(error.what());
}

} // namespace

// ---- inbox ----

void SttInbox::post(SttCommand command)
{
    {
        std::lock_guard lock(m_mutex);
        // Commands posted after closing are dropped, as no worker would take them.
        if (m_closed)
            return;
        m_commands.push_back(std::move(command));
    }
    // Notified after the lock is released, so the woken worker does not run straight into a held
    // mutex.
    m_ready.notify_one();
}

std::optional<SttCommand> SttInbox::take()
{
    std::unique_lock lock(m_mutex);
    // The condition is tested before sleeping and after each wake-up, so a command posted earlier
    // is not missed and a spurious wake-up does no harm. Closing wins over commands still queued.
    m_ready.wait(lock, [this] { return m_closed || !m_commands.empty(); });
    if (m_closed)
        return std::nullopt;
    SttCommand command = std::move(m_commands.front());
    m_commands.pop_front();
    return command;
}

void SttInbox::close()
{
    // Raised before the queue is touched, so a worker busy with audio can notice the stop without
    // coming back to take().
    stop->store(true);
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        m_commands.clear();
    }
    m_ready.notify_all();
}

// ---- worker thread ----

void _workerMain(const _Setup &setup, SttInbox &inbox, const SttEventSink &send, SttEngineFactory &engines)
{
    // Sent before the engines are built, so a failed build does not fail start(); its "init: "
    // message reaches the caller through finish().
    send(SttEvent{SttEvent::Kind::Ready});
    std::unique_ptr<_Worker> worker;
    try {
        worker = _buildWorker(setup, engines);
    } catch (const std::exception &error) {
        send(SttEvent{SttEvent::Kind::Error, 0, {}, QStringLiteral("init: ") + errorText(error)});
        return;
    }
    // The worker shares the flag that close() raises, which lets a cancel interrupt work already
    // under way.
    worker->_stop = inbox.stop;
    worker->_onProgress = [&send](qint64 ms) { send(SttEvent{SttEvent::Kind::Progress, ms}); };

    // Names the current work for the error text: a failure while reading a.wav ends with "at stt
    // worker, reading a.wav".
    QString step;
    try {
        // A closed inbox ends the loop without a Done event; the job has settled its result by
        // then.
        while (std::optional<SttCommand> command = inbox.take()) {
            if (command->kind == SttCommand::Kind::Wav) {
                step = QStringLiteral("reading %1").arg(command->path);
                SttWavPcmReader reader(command->path);
                while (std::optional<QByteArray> piece = reader.next())
                    worker->addPcm16(*piece);
            } else {
                step = QStringLiteral("finishing");
                const Json transcript = worker->finish();
                send(SttEvent{SttEvent::Kind::Done, 0, transcript});
                break;
            }
        }
    } catch (const SttCancelledException &) {
        // The job already failed its result; nothing more to say.
    } catch (const std::exception &error) {
        send(SttEvent{SttEvent::Kind::Error, 0, {},
                      errorText(error) + QStringLiteral("\n    at stt worker, ") + step});
    }
    worker->free();
}

// ---- job ----

struct SttJob::State {
    QString modelVersion;
    // Shared with the thread, which may outlive this state after the job is dropped.
    std::shared_ptr<SttInbox> inbox = std::make_shared<SttInbox>();
    std::shared_ptr<detail::Completion<void>> handshake = std::make_shared<detail::Completion<void>>();
    std::shared_ptr<detail::Completion<SttTranscript>> result = std::make_shared<detail::Completion<SttTranscript>>();
    // False until Ready arrives; it decides whether a failure goes to the handshake or to the
    // result.
    bool handshaken = false;
    // Set by finish(), cancel() and the destructor; from then on no more files are accepted.
    bool inputClosed = false;
    // Once set, later events are ignored, including the Exit that follows a normal end.
    bool closed = false;
    // Back pointer used only to emit progress; the job's destructor clears it.
    SttJob *owner = nullptr;

    // Ends the job, failing the result only when an error is given and nothing has settled the
    // result yet. Closing the inbox also wakes a worker that is waiting for commands.
    void close(std::optional<QString> error)
    {
        if (error && !result->done)
            result->fail(std::make_exception_ptr(StateException(*error)));
        closed = true;
        inbox->close();
    }

    void onEvent(const SttEvent &event);
};

void SttJob::State::onEvent(const SttEvent &event)
{
    if (closed)
        return;
    // Until the handshake, anything but Ready means the worker failed. An entry that returns
    // without announcing itself delivers only Exit, which has no text, so start() fails with "stt
    // worker failed: the worker thread ended".
    if (!handshaken) {
        if (event.kind == SttEvent::Kind::Ready) {
            handshaken = true;
            handshake->succeed(std::monostate{});
            return;
        }
        const QString message = QStringLiteral("stt worker failed: ") + (event.text.isEmpty() ? QStringLiteral("the worker thread ended") : event.text);
        closed = true;
        inbox->close();
        handshake->fail(std::make_exception_ptr(StateException(message)));
        return;
    }
    switch (event.kind) {
    case SttEvent::Kind::Progress:
        if (owner)
            Q_EMIT owner->processedMs(event.ms);
        return;
    case SttEvent::Kind::Done: {
        std::optional<SttTranscript> read;
        try {
            read = SttTranscript::fromJson(event.transcript);
        } catch (const std::exception &error) {
            // The result stays open until the thread's end fails it.
            qCWarning(lcSttJob).noquote() << "Unreadable transcript from the stt worker:" << error.what();
            return;
        }
        if (!result->done) {
            // The engine name and model version are filled in here; only the enrolled, segments
            // and speakerCheck values come from the worker's transcript.
            result->succeed(SttTranscript(QStringLiteral("device-zipformer"), modelVersion, read->enrolled(),
                                          read->segments(), read->speakerCheck()));
        }
        close(std::nullopt);
        return;
    }
    // The worker's text is passed on unchanged, whereas an uncaught exception or an early exit
    // gets the "stt worker stopped: " prefix below.
    case SttEvent::Kind::Error:
        close(event.text);
        return;
    case SttEvent::Kind::Ready:
    case SttEvent::Kind::Uncaught:
    case SttEvent::Kind::Exit:
        if (!result->done)
            close(QStringLiteral("stt worker stopped: ")
                  + (event.text.isEmpty() ? QStringLiteral("the worker thread ended") : event.text));
        return;
    }
}

QCoro::Task<std::unique_ptr<SttJob>> SttJob::start(_Setup setup, QString modelVersion, Options options)
{
    auto state = std::make_shared<State>();
    state->modelVersion = std::move(modelVersion);
    std::unique_ptr<SttJob> job(new SttJob(state));

    // Receives the worker's events on this thread; it goes once the worker's
    // last event (its exit) has been delivered, and the thread object after it.
    // The worker only ever posts to it: it runs below the window and may wait
    // behind other transcriptions for a core, so it must never hold a lock
    // this thread could need (a signal of the worker's own to an object here
    // would do exactly that).
    auto *relay = new QObject;
    // Weak, so queued events do not keep a dropped job's state alive; its Exit event still
    // releases the relay.
    std::weak_ptr<State> weak = state;
    SttEventSink sink = [relay, weak](SttEvent event) {
        QMetaObject::invokeMethod(
            relay,
            [relay, weak, event = std::move(event)] {
                if (const auto alive = weak.lock())
                    alive->onEvent(event);
                if (event.kind == SttEvent::Kind::Exit)
                    relay->deleteLater();
            },
            Qt::QueuedConnection);
    };

    WorkerEntry entry = options.entry;
    if (!entry) {
        EngineMaker engines = options.engines ? options.engines : [] {
            return std::unique_ptr<SttEngineFactory>(std::make_unique<SherpaEngineFactory>());
        };
        entry = [engines](const _Setup &s, SttInbox &inbox, const SttEventSink &send) {
            // Made inside the entry, so the factory is created and destroyed on the worker thread
            // and outlives the worker that uses it.
            const std::unique_ptr<SttEngineFactory> factory = engines();
            _workerMain(s, inbox, send, *factory);
        };
    }
    std::shared_ptr<SttInbox> inbox = state->inbox;
    keepFreedMemoryForReuse();
    QThread *thread = QThread::create([setup = std::move(setup), inbox, sink, entry] {
        // Below the window, and so are the speech library's own threads,
        // which this one starts.
        lowerCurrentThreadPriority();
        // An exception leaving a thread's function would end the program; caught here, it becomes
        // an event, and Exit still follows to release the relay.
        try {
            entry(setup, *inbox, sink);
        } catch (const std::exception &error) {
            sink(SttEvent{SttEvent::Kind::Uncaught, 0, {}, errorText(error)});
        } catch (...) {
            sink(SttEvent{SttEvent::Kind::Uncaught, 0, {}, QStringLiteral("unknown error")});
        }
        sink(SttEvent{SttEvent::Kind::Exit});
    });
    thread->setObjectName(QStringLiteral("stt"));
    QObject::connect(relay, &QObject::destroyed, [thread] {
        // The worker may still be on its way out, and deleting a QThread
        // waits for that: the wait happens on a thread of its own.
        std::thread([thread] {
            thread->wait();
            // The deletion is queued to the thread that the QThread object belongs to, and only
            // after the wait has seen the worker end.
            thread->deleteLater();
            --g_runningWorkers;
        }).detach();
    });
    // Counted before the start, so the matching decrement cannot come first.
    ++g_runningWorkers;
    thread->start();

    detail::Completion<void>::Awaiter handshake{state->handshake};
    co_await handshake;
    co_return job;
}

SttJob::SttJob(std::shared_ptr<State> state)
    : m_state(std::move(state))
{
    m_state->owner = this;
}

SttJob::~SttJob()
{
    // A receiver of processedMs may drop the job while onEvent() still holds the state, so the
    // pointer must not outlive the job.
    m_state->owner = nullptr;
    if (!m_state->closed) {
        m_state->inputClosed = true;
        m_state->close(QStringLiteral("stt cancelled"));
    }
}

void SttJob::addWavFile(const QString &path)
{
    if (m_state->inputClosed)
        return;
    m_state->inbox->post(SttCommand{SttCommand::Kind::Wav, path});
}

QCoro::Task<SttTranscript> SttJob::finish()
{
    // A repeated call posts no second Finish and waits on the same result; after a cancel it gets
    // the "stt cancelled" failure.
    if (!m_state->inputClosed) {
        m_state->inputClosed = true;
        m_state->inbox->post(SttCommand{SttCommand::Kind::Finish, {}});
    }
    detail::Completion<SttTranscript>::Awaiter awaiter{m_state->result};
    co_return co_await awaiter;
}

void SttJob::cancel()
{
    m_state->inputClosed = true;
    // A job that has already ended keeps the result it has.
    if (!m_state->closed)
        m_state->close(QStringLiteral("stt cancelled"));
}

const QString &SttJob::modelVersion() const
{
    return m_state->modelVersion;
}

int SttJob::runningWorkers()
{
    return g_runningWorkers.load();
}

} // namespace norvash
