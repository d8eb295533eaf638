/*
 * Supplies the shared setup for the recording pipeline tests: a fake service, an API client and a
 * coordinator working on the account database of the base fixture. The coordinator gets callbacks
 * for syncing and engine refreshes that count their calls and read the fixture's fields, so a test
 * steers it by setting fields. Helpers write audio files and put sessions and outbox rows into a
 * known state. SetUp builds one pipeline, and a test that needs other settings changes the fields
 * and calls makePipeline again, or builds its own. TearDown stops whichever pipeline is current
 * before the database goes away.
 */
#pragma once

#include "MirrorFixture.h"
#include "RecordingPipelineTesting.h"

#include "account/outbox/RecordingPipelineCoordinator.h"
#include "account/repositories/RepositorySet.h"
#include "api/ApiClient.h"
#include "api/ApiClientTesting.h"
#include "domain/Entities.h"
#include "stt/RecordingTranscriber.h"
#include "stt/SttStream.h"
#include "fakeservice/FakeRecordingService.h"
#include "fakeservice/FakeService.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

namespace norvash {

namespace test {

using Call = fake::FakeRecordingService::Call;
using State = RecordingOutboxState;

// An account database with students (see MirrorTest), the fake service with
// its recording model, a signed-in API client and a pipeline over them. The
// sync pass is a callback that marks the account's sessions as synchronised
// and tells the fake service about them, unless `syncPasses` is off.
class RecordingPipelineTest : public MirrorTest {
protected:
    void SetUp() override
    {
        MirrorTest::SetUp();
        // The service must be listening before its base URL is read for the client. If this fails,
        // SetUp stops with no pipeline built, a case TearDown allows for.
        ASSERT_TRUE(service.listen());
        ApiClientSettings settings;
        settings.baseUrl = service.baseUrl();
        settings.clock = &clock;
        settings.allowLoopbackHttpTransfers = true;
        client = std::make_unique<ApiClient>(QStringLiteral("device-1"), settings);
        ApiClientTesting::adoptSession(*client, QStringLiteral("access-token-1"));
        audioDir = QDir(dir.path()).filePath(QStringLiteral("audio/teacher-1"));
        QDir().mkpath(audioDir);
        makePipeline();
    }

    void TearDown() override
    {
        // Disposal comes first so that no new work starts, then quiesce waits for writes still
        // holding a lease. Only after that may the base class take down the database the pipeline
        // uses. A test may have disposed the pipeline already, as a second call does nothing.
        if (pipeline) {
            pipeline->dispose();
            runCoro(pipeline->quiesce());
        }
        pipeline.reset();
        MirrorTest::TearDown();
    }

    void makePipeline()
    {
        RecordingPipelineDependencies deps;
        deps.client = client.get();
        deps.database = db;
        deps.repositories = set.get();
        deps.syncNow = [this]() -> QCoro::Task<> {
            // Counted even when syncMarksSessions is off, so a test can see that a pass ran
            // without any session becoming clean.
            ++syncPasses;
            if (syncMarksSessions)
                markSessionsSynced();
            co_return;
        };
        // The interval and the transcriber supplier are copied here, so later changes to those
        // fields need a new pipeline.
        deps.statusPollIntervalSeconds = pollInterval;
        deps.refreshEngine = [this](bool force) -> QCoro::Task<> {
            ++engineRefreshes;
            if (force) {
                ++forcedRefreshes;
                if (modeAfterForcedRefresh)
                    engineMode = *modeAfterForcedRefresh;
            }
            co_return;
        };
        // Reads the field at each call, unlike the two copied settings, so a changed engineMode is
        // seen by the running pipeline.
        deps.engineMode = [this] { return engineMode; };
        deps.deviceTranscriberFactory = transcriberSupplier;
        pipeline = std::make_unique<RecordingPipelineCoordinator>(std::move(deps));
    }

    // Raw, as the sync engine would leave it: every session row clean.
    void markSessionsSynced()
    {
        const auto rows = runCoro(db->selectRows(QStringLiteral("SELECT id FROM sessions")));
        // A row counts as clean when it has a version, its synced revision has caught up with its
        // mutation revision and it has no conflict. This touches all sessions, not only the one a
        // recording waits for.
        runCoro(db->runStatement(QStringLiteral(
            "UPDATE sessions SET version = 1, synced_revision = mutation_revision, has_conflict = 0")));
        for (const SqlRow &row : rows)
            recordings.addSession(row.text(QStringLiteral("id")));
    }

    // A file whose first bytes make it an M4A recording.
    QString writeAudio(const QString &name, int size = 4096, QByteArray head = QByteArray("\0\0\0\x18" "ftypM4A ", 12))
    {
        // The default head needs its explicit length of 12 because it starts with zero bytes,
        // where a plain C string would end. Its literal is split after \x18 since the f that
        // follows is a hex digit and would be read as part of the escape.
        QByteArray bytes = head;
        // Fills with letters chosen by position, so equal sizes give equal content. After the 12
        // byte head the first filler is 'a' + 12, which is 'm'.
        while (bytes.size() < size)
            bytes.append(char('a' + bytes.size() % 26));
        // Matters only if size is smaller than the head: size 4 leaves just its first four bytes.
        bytes.truncate(size);
        const QString path = QDir(audioDir).filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    // A voice session (with its record) for student s1.
    QString addVoiceSession(const QString &id)
    {
        SessionEntity session;
        session.id = id;
        session.studentId = QStringLiteral("s1");
        session.source = CounselSource::voice;
        session.occurredAt = clock.now();
        session.academicYear = 2026;
        runCoro(set->createCounselSession(session, RecordCaptureSource::recording, false));
        return id;
    }

    // A captured direct recording attached to a new session, waiting for sync.
    QString addWaitingRow(const QString &sessionId, bool relayed = false, qint64 seconds = 42)
    {
        // The session is created first so that the row points at one that exists. Its id also
        // names the audio file, which keeps the files of different sessions apart.
        addVoiceSession(sessionId);
        const QString path = writeAudio(sessionId + QStringLiteral(".m4a"));
        const QString id = runCoro(pipeline->outbox().beginCapture(path, QStringLiteral("audio/mp4")));
        RecordingOutboxRowsCompanion columns;
        columns.sessionId = std::optional<QString>(sessionId);
        columns.studentId = std::optional<QString>(QStringLiteral("s1"));
        if (relayed) {
            columns.originalDurationSeconds = std::optional<qint64>(seconds);
            // Writes null on purpose: a relayed row knows the original length but has no uploaded
            // length yet. The _phone_relay header is what marks the row as relayed.
            columns.uploadedDurationSeconds = std::optional<qint64>();
            columns.uploadHeaders = std::optional<Json>(Json{{"_phone_relay", true}});
            columns.recordKind = QStringLiteral("parent_call");
        } else {
            columns.originalDurationSeconds = std::optional<qint64>(seconds);
            columns.uploadedDurationSeconds = std::optional<qint64>(seconds);
        }
        runCoro(pipeline->outbox().patch(id, State::waitingSessionSync, columns));
        return id;
    }

    RecordingOutboxRow rowOf(const QString &id)
    {
        auto row = runCoro(pipeline->get(id));
        EXPECT_TRUE(row.has_value()) << qPrintable(id);
        // Returns an empty row when none was found, so the test reports the failed expectation
        // above and does not read an empty optional.
        return row.value_or(RecordingOutboxRow{});
    }

    std::optional<QString> sessionRecordId(const QString &sessionId)
    {
        const auto row = runCoro(set->get(QStringLiteral("sessions"), sessionId));
        return row ? row->payload.value(QStringLiteral("record_id")).text() : std::nullopt;
    }

    // Declaration order matters from here on: recordings is built on service, and the pipeline
    // keeps a plain pointer to the client. Members are destroyed in reverse, so users go before
    // what they use.
    fake::FakeService service;
    fake::FakeRecordingService recordings{service};
    std::unique_ptr<ApiClient> client;
    std::unique_ptr<RecordingPipelineCoordinator> pipeline;
    QString audioDir;
    // In seconds. Without a value, unforced refreshes are not throttled.
    std::optional<int> pollInterval = 30;
    bool syncMarksSessions = true;
    int syncPasses = 0;
    int engineRefreshes = 0;
    int forcedRefreshes = 0;
    // On-device transcription: off unless a test gives a supplier.
    SttEngineMode engineMode = SttEngineMode::server;
    std::function<std::shared_ptr<RecordingTranscriber>()> transcriberSupplier;
    // Takes effect only on a forced refresh, so a test can let the mode change at exactly that
    // moment.
    std::optional<SttEngineMode> modeAfterForcedRefresh;
};

} // namespace test
} // namespace norvash
