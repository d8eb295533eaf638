// The account scope's on-device transcriber: given to the pipeline only with
// the coordinator's option on, and built over the account's cached catalogue,
// its students, its voice profile and the installed models.
#include "SessionFixture.h"

#include "RecordingPipelineFixture.h"

#include "account/outbox/RecordingPipelineCoordinator.h"
#include "account/repositories/RepositorySet.h"
#include "account/repositories/TypedRepositories.h"
#include "core/Errors.h"
#include "domain/Entities.h"
#include "stt/SpeechAssets.h"
#include "stt/SttJob.h"
#include "stt/SttTranscript.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace norvash {
namespace {

using fake::FakeRequest;
using fake::FakeResponse;
using test::runCoro;
using test::waitUntil;

// The same id goes into the faked login's token and user, into _deviceTranscriber as the account,
// and into the voice profile's file names, here stt/voice/teacher-1.json and
// stt/voice/teacher-1.f32, so these must change together.
const QString kSessionTranscriberUser = QStringLiteral("teacher-1");

// Serves both as the catalogue's "stt" section and as the expected toJson() result, so the
// settings test passes only if parsing and writing back keep each key and value.
Json speechSettings()
{
    return Json::parse(R"({
        "num_threads": 1, "num_speakers": 2, "compact_max_pause_sec": 0.5, "block_sec": 1,
        "uncertain_review_max": 5, "interjections": {"enabled": false, "words": []},
        "vad": {"threshold": 0.5, "min_silence_sec": 0.5, "min_speech_sec": 0.25, "max_speech_sec": 20, "pad_sec": 0.25},
        "asr": {"decoding": "greedy_search", "hotword_score": 1.5, "max_chunk_sec": 20},
        "speaker_thresholds": {"android": {"teacher_min": 0.6, "other_max": 0.2}}
    })");
}

// Signs a session in against a fake service whose catalogue answer can change between requests.
// Tests set catalogStt, call signIn(), then reach the speech code through the scope's resources or
// the coordinator's own functions.
class SessionTranscriberTest : public ::testing::Test {
public:
    void SetUp() override
    {
        ASSERT_TRUE(service.listen());
        const Json user = {{"id", kSessionTranscriberUser.toStdString()},
                           {"email", "teacher@example.com"},
                           {"display_name", "담임"},
                           {"password_must_change", false}};
        service.onJson("POST", QStringLiteral("/auth/login"), 200,
                       Json{{"access_token", test::accessTokenFor(kSessionTranscriberUser).toStdString()},
                            {"refresh_token", "refresh-new"},
                            {"token_type", "bearer"},
                            {"user", user}});
        service.onJson("POST", QStringLiteral("/auth/logout"), 204, Json::object());
        service.onJson("GET", QStringLiteral("/config"), 200, Json{{"config", Json::object()}});
        service.onJson("GET", QStringLiteral("/formats"), 200, Json::array());
        service.onJson("GET", QStringLiteral("/me"), 200,
                       Json{{"email", "teacher@example.com"},
                            {"display_name", "담임"},
                            {"school_name", "한빛초"},
                            {"password_must_change", false},
                            {"has_mobile_device", false}});
        // A handler instead of a fixed answer: catalogStt is read at request time, so a test can
        // change the catalogue after sign-in. The counter also includes requests made by the
        // sign-in itself, so tests compare differences.
        service.on("GET", QStringLiteral("/catalog/config"), [this](const FakeRequest &) {
            ++catalogRequests;
            Json answer = {{"taxonomy", Json::object()}, {"risk", Json::object()}, {"errors", Json::array()}};
            // With no value the key is left out altogether instead of being sent as null.
            if (catalogStt)
                answer["stt"] = *catalogStt;
            return FakeResponse::json(200, answer);
        });
        service.onJson("POST", QStringLiteral("/sync"), 200,
                       Json{{"changes", Json::object()}, {"server_time", "2026-01-01T00:00:00Z"}});
    }

    // The new instance is built before the assignment destroys an old one, so tests that sign in
    // repeatedly reset instance at the end of each round to keep two from overlapping.
    void signIn(bool onDevice)
    {
        instance = std::make_unique<test::SessionInstance>(service.baseUrl(), clock, nullptr, nullptr, nullptr, onDevice);
        runCoro(session().signIn(QStringLiteral("teacher@example.com"), QStringLiteral("typed-secret-7")));
        ASSERT_EQ(session().status(), SessionStatus::signedIn);
    }
    SessionCoordinator &session() { return *instance->session; }
    std::shared_ptr<AccountScopeResources> resources() { return session().scope()->resources(); }
    // Asks the coordinator directly, bypassing the pipeline, so a test can call open() itself. The
    // local scope pointer keeps the resources alive while their members are passed on.
    std::shared_ptr<RecordingTranscriber> transcriberOfScope()
    {
        auto scope = resources();
        return session()._deviceTranscriber(scope->database, scope->repositories, scope->syncEngine, kSessionTranscriberUser);
    }
    QString supportFolder() const { return instance->supportDirectory; }

    VirtualClock clock;
    fake::FakeService service;
    // Declared after clock and service, so it is destroyed before both.
    std::unique_ptr<test::SessionInstance> instance;
    std::optional<Json> catalogStt;
    int catalogRequests = 0;
};

TEST_F(SessionTranscriberTest, OnlyTheOptionGivesThePipelineATranscriberKeptForTheScope)
{
    for (const bool onDevice : {false, true}) {
        SCOPED_TRACE(onDevice);
        signIn(onDevice);
        RecordingPipelineCoordinator &pipeline = *resources()->pipeline;
        const auto first = RecordingPipelineTesting::deviceTranscriber(pipeline, false);
        EXPECT_EQ(first != nullptr, onDevice);
        // With the option on, this compares pointers while the first is still held, so a
        // transcriber built anew for each call would fail. With it off, both are null.
        EXPECT_EQ(RecordingPipelineTesting::deviceTranscriber(pipeline, false), first);
        instance.reset();
    }
}

TEST_F(SessionTranscriberTest, SettingsComeFromTheCachedCatalogueElseAFreshOne)
{
    const struct {
        const char *name;
        bool sttWhenSignedIn; // what the bootstrap cached
        bool sttNow;          // what the service answers afterwards
        bool settings;
        int requests;         // catalogue requests after the sign-in
    } cases[] = {
        {"cached, not asked again", true, false, true, 0},
        {"not cached, fetched", false, true, true, 1},
        {"nowhere", false, false, false, 1},
    };
    // In the first row the service stops sending settings after sign-in, so getting them with 0
    // requests proves they came from the cache. The second row reverses this: nothing was cached,
    // so 1 request brings them. In the third, 1 request is made and the result stays empty.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        catalogStt = c.sttWhenSignedIn ? std::optional<Json>(speechSettings()) : std::nullopt;
        signIn(true);
        // The pipeline's start refreshes the speech engine from the catalogue
        // in the background; let that fetch end before counting.
        test::waitUntil([] { return false; }, std::chrono::milliseconds(500));
        // Switched only after the wait; earlier, the background refresh could pick up the new
        // answer and the second row would no longer start without cached settings.
        catalogStt = c.sttNow ? std::optional<Json>(speechSettings()) : std::nullopt;
        const int before = catalogRequests;
        auto scope = resources();
        const auto settings = runCoro(SessionCoordinator::_sttSettings(
            instance->client.get(), scope->database, scope->repositories, scope->syncEngine));
        EXPECT_EQ(settings.has_value(), c.settings);
        if (settings)
            EXPECT_EQ(settings->toJson(), speechSettings());
        EXPECT_EQ(catalogRequests - before, c.requests);
        instance.reset();
    }
}

TEST_F(SessionTranscriberTest, HotwordsAreTheLiveStudentsNames)
{
    signIn(true);
    RepositorySet &set = *resources()->repositories;
    ClassesRepository classes(set);
    StudentsRepository students(set);
    runCoro(classes.put(ClassEntity{QStringLiteral("class-1"), 2026, 3, QStringLiteral("3-2")}));
    runCoro(students.put(StudentEntity{QStringLiteral("s1"), QStringLiteral("class-1"), QStringLiteral("김 철수"), 1}));
    runCoro(students.put(StudentEntity{QStringLiteral("s2"), QStringLiteral("class-1"), QStringLiteral("이영희"), 2}));
    runCoro(students.put(StudentEntity{QStringLiteral("s3"), QStringLiteral("class-1"), QStringLiteral("박민수"), 3}));
    // Stored first and then deleted, so the missing 박민수 below shows that deleted students are
    // filtered out.
    runCoro(students.softDelete(QStringLiteral("s3")));

    QStringList hotwords = runCoro(SessionCoordinator::_sttHotwords(resources()->repositories));
    // Both lists are sorted, so order does not matter, but an extra or repeated word still fails.
    hotwords.sort();
    // Each live student yields two words: the full name without spaces and the name without its
    // first syllable. "김 철수" gives 김철수 and 철수.
    QStringList expected{QStringLiteral("김철수"), QStringLiteral("철수"), QStringLiteral("이영희"), QStringLiteral("영희")};
    expected.sort();
    EXPECT_EQ(hotwords, expected);

    // A closed account's roster is no longer read.
    EXPECT_THROW(runCoro(SessionCoordinator::_sttHotwords(std::weak_ptr<RepositorySet>())), StateException);
}

TEST_F(SessionTranscriberTest, RealJobRunsOnTheInstalledModelsWithTheTeachersVoice)
{
    const test::SpeechAssets &assets = test::SpeechAssets::get();
    if (!assets.skipReason.isEmpty())
        GTEST_SKIP() << assets.skipReason.toStdString();
    // Set before sign-in so that speech settings are available; otherwise the null job below could
    // come from missing settings instead of missing models.
    catalogStt = speechSettings();
    signIn(true);
    // Nothing installed yet: no job.
    EXPECT_EQ(runCoro(transcriberOfScope()->open(true)), nullptr);

    const QString folder = test::installSpeechModels(QDir(supportFolder()).filePath(QStringLiteral("models/stt")),
                                                     QStringLiteral("generated-1"));
    QFile model(QDir(folder).filePath(QStringLiteral("campplus.onnx")));
    ASSERT_TRUE(model.open(QIODevice::ReadOnly));
    // Hashed from the installed copy, so the profile names exactly the model file that the job
    // will find.
    const QByteArray digest = QCryptographicHash::hash(model.readAll(), QCryptographicHash::Sha256).toHex();
    // QFile creates the file but not its missing parent folders.
    QDir().mkpath(QDir(supportFolder()).filePath(QStringLiteral("stt/voice")));
    QFile profile(QDir(supportFolder()).filePath(QStringLiteral("stt/voice/") + kSessionTranscriberUser + QStringLiteral(".json")));
    ASSERT_TRUE(profile.open(QIODevice::WriteOnly));
    profile.write(json::dump(Json{{"embedding_sha256", digest.toStdString()}}));
    // Closing flushes the buffered bytes, so the job reads a complete file.
    profile.close();
    QFile vector(QDir(supportFolder()).filePath(QStringLiteral("stt/voice/") + kSessionTranscriberUser + QStringLiteral(".f32")));
    ASSERT_TRUE(vector.open(QIODevice::WriteOnly));
    // A constant vector of 192 floats, written raw as 768 bytes. It is no real voice, so the test
    // checks only that the transcript counts as enrolled, not who spoke.
    const std::vector<float> voice(192, 0.1f);
    vector.write(reinterpret_cast<const char *>(voice.data()), qint64(voice.size() * sizeof(float)));
    vector.close();

    std::unique_ptr<SttStream> job = runCoro(transcriberOfScope()->open(true));
    ASSERT_NE(job, nullptr);
    job->addWavFile(assets.speechWav);
    const SttTranscript transcript = runCoro(job->finish());
    EXPECT_EQ(transcript.modelVersion(), QStringLiteral("generated-1"));
    EXPECT_TRUE(transcript.enrolled());
    // A lower bound, so the test does not depend on the exact split or wording of the recognised
    // speech.
    EXPECT_GE(transcript.segments().size(), 2);
    // The stream is released before the wait, which then confirms that no worker outlives the job
    // and runs on into the fixture's teardown.
    job.reset();
    EXPECT_TRUE(waitUntil([] { return SttJob::runningWorkers() == 0; }));
}

} // namespace
} // namespace norvash
