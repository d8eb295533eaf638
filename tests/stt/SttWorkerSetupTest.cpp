/*
 * Runs _buildWorker on a _Setup with fake engines and checks either the finished worker or the
 * message of the error it throws. The fixture hands out a valid setup, a test changes a few of its
 * fields, and the outcome is read from the worker's fields, from the temporary directory and from
 * the EngineLog that the factory writes to. Table-driven tests that compare engine lists put a new
 * log in place before each build, so that one case does not see the engines of another. Several
 * tests also pin the order of the work: settings and model files are checked before the engines
 * that depend on them are created.
 */
#include "stt/SttWorker.h"
#include "stt/SttWorkerSetup.h"

#include "core/Errors.h"

#include "FakeEngineFactory.h"
#include "SpeechAssets.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace norvash {
namespace {

using test::EngineLog;
using test::FakeEngineFactory;

// A configuration that builds without error, so a test that expects a failure can blame the one
// value it changed. The lengths are in seconds and give whole sample counts at 16 kHz, for example
// 0.25 s is 4,000 samples.
Json baseConfig()
{
    return Json::parse(R"({
        "num_threads": 2, "num_speakers": 2, "compact_max_pause_sec": 0.5, "block_sec": 60,
        "uncertain_review_max": 5,
        "vad": {"threshold": 0.5, "min_silence_sec": 0.5, "min_speech_sec": 0.25, "max_speech_sec": 20, "pad_sec": 0.25},
        "asr": {"decoding": "greedy_search", "hotword_score": 1.5, "max_chunk_sec": 20},
        "speaker_windows": {"win_sec": 1.5, "hop_sec": 0.75, "cell_sec": 0.25, "smooth_cells": 3,
                            "join_gap_sec": 0.3, "max_rounds": 20, "fill_gaps": true}
    })");
}

class SttWorkerSetupTest : public ::testing::Test {
protected:
    // The settings are new on each call, but both directories belong to the fixture. A hotwords
    // file left behind or a model file replaced by one build is therefore still there for the next
    // build in the same test.
    _Setup setup()
    {
        _Setup s;
        s.modelDirectory = m_models.path();
        s.files = test::standInModelFiles(m_models.path());
        s.asr = SttAsrModel{false, "encoder.onnx", "decoder.onnx", "joiner.onnx", "tokens.txt", "", "", 0};
        s.config = baseConfig();
        s.teacherMin = 0.6;
        s.otherMax = 0.2;
        s.temporaryDirectory = m_temp.path();
        return s;
    }
    // The factory lives only for this call, while the log stays readable through m_log after it
    // returns. The log is the one m_log points to at this moment, so a test that wants a new one
    // has to assign it before building.
    std::unique_ptr<_Worker> build(const _Setup &s)
    {
        FakeEngineFactory engines(m_log);
        return _buildWorker(s, engines);
    }
    // An empty string means the build succeeded; that worker is destroyed at once, together with
    // its engines. An exception of a type other than Exception is not caught here and fails the
    // test, so a bad setting has to be reported as an Exception.
    QString buildError(const _Setup &s)
    {
        try {
            build(s);
        } catch (const Exception &error) {
            return error.message();
        }
        return QString();
    }
    // Gives bare file names, not paths. A new QDir is made for each call, so the listing shows the
    // directory as it is now and not as an earlier call saw it.
    QStringList hotwordFiles() const
    {
        return QDir(m_temp.path()).entryList({QStringLiteral("stt_hotwords_*.txt")}, QDir::Files);
    }

    QTemporaryDir m_models;
    QTemporaryDir m_temp;
    std::shared_ptr<EngineLog> m_log = std::make_shared<EngineLog>();
};

TEST_F(SttWorkerSetupTest, EveryKeyIsRequired)
{
    // Each row pairs the path through the nested configuration with the name the error message has
    // to contain. Nested keys are named with their section, so whoever reads the message can tell
    // where the value belongs.
    const std::vector<std::pair<std::vector<std::string>, const char *>> keys = {
        {{"num_speakers"}, "num_speakers"},
        {{"vad"}, "vad"},
        {{"asr"}, "asr"},
        {{"num_threads"}, "num_threads"},
        {{"compact_max_pause_sec"}, "compact_max_pause_sec"},
        {{"block_sec"}, "block_sec"},
        {{"vad", "pad_sec"}, "vad.pad_sec"},
        {{"vad", "threshold"}, "vad.threshold"},
        {{"vad", "min_silence_sec"}, "vad.min_silence_sec"},
        {{"vad", "min_speech_sec"}, "vad.min_speech_sec"},
        {{"vad", "max_speech_sec"}, "vad.max_speech_sec"},
        {{"asr", "decoding"}, "asr.decoding"},
        {{"asr", "hotword_score"}, "asr.hotword_score"},
        {{"asr", "max_chunk_sec"}, "asr.max_chunk_sec"},
    };
    for (const auto &[path, name] : keys) {
        SCOPED_TRACE(name);
        for (const bool mistyped : {false, true}) {
            // A new setup for both variants, because the change below damages the configuration.
            _Setup s = setup();
            Json *parent = &s.config;
            // Stops at the object that holds the last key. For {"vad", "pad_sec"} it takes one
            // step and ends at the "vad" object; for {"vad"} it takes none and the parent stays
            // the whole configuration.
            for (std::size_t i = 0; i + 1 < path.size(); ++i)
                parent = &(*parent)[path[i]];
            // The wrong type depends on the right one: the two sections and the decoding name
            // become the number 1, while the numeric keys become the text "1". Text that merely
            // looks like a number must be refused too.
            if (mistyped)
                (*parent)[path.back()] = path.back() == "vad" || path.back() == "asr" || path.back() == "decoding" ? Json(1) : Json("1");
            else
                parent->erase(path.back());
            EXPECT_TRUE(buildError(s).contains(QLatin1String(name))) << buildError(s).toStdString();
        }
    }
    // The same log served every build above, so this one check shows that the configuration is
    // validated before the first engine is created.
    EXPECT_TRUE(m_log->createdNow().empty());
}

TEST_F(SttWorkerSetupTest, ChunkLengthMustBePositive)
{
    // The last value is above zero but comes to 0.16 of a sample at 16 kHz, so testing the seconds
    // alone would let through a piece length without a single whole sample.
    for (const double chunk : {0.0, -1.0, 0.00001}) {
        SCOPED_TRACE(chunk);
        _Setup s = setup();
        s.config["asr"]["max_chunk_sec"] = chunk;
        EXPECT_TRUE(buildError(s).contains(QStringLiteral("asr.max_chunk_sec")));
    }
}

TEST_F(SttWorkerSetupTest, LengthsInSamples)
{
    // Seconds times 16,000: 0.25 s of padding is 4,000 samples, a 0.5 s pause 8,000, a 60 s block
    // 960,000 and a 20 s piece 320,000. The audio kept equals the block length here, since the
    // block is longer than the minimum tested below.
    auto worker = build(setup());
    EXPECT_EQ(worker->_pad, 4000);
    EXPECT_EQ(worker->_gap, 8000);
    EXPECT_EQ(worker->_blockLen, 960000);
    EXPECT_EQ(worker->_chunk, 320000);
    EXPECT_EQ(worker->_keep, 960000);
    EXPECT_EQ(worker->_people, 2);
    EXPECT_EQ(worker->_tailPadding, 0);

    // A 10 s block is only 160,000 samples, less than two 20 s stretches and four paddings,
    // 640,000 + 16,000 = 656,000, so the larger figure decides how much audio is kept. The online
    // model also brings a tail of 0.3 s, 4,800 samples.
    _Setup shortBlocks = setup();
    shortBlocks.config["block_sec"] = 10;
    shortBlocks.asr.online = true;
    shortBlocks.asr.tailSec = 0.3;
    auto other = build(shortBlocks);
    EXPECT_EQ(other->_keep, 2 * 20 * 16000 + 4 * 4000);
    EXPECT_EQ(other->_tailPadding, 4800);
}

TEST_F(SttWorkerSetupTest, InterjectionsOnlyWhenEnabled)
{
    struct Case {
        const char *name;
        std::optional<Json> interjections;
        QSet<QString> expected;
    };
    // Only the JSON value true switches the list on; the text "true" does not. Items that are not
    // text are left out without an error, so 3 disappears and the words on both sides of it stay.
    const std::vector<Case> cases = {
        {"absent", std::nullopt, {}},
        {"disabled", Json{{"enabled", false}, {"words", {"음"}}}, {}},
        {"enabled must be exactly true", Json{{"enabled", "true"}, {"words", {"음"}}}, {}},
        {"enabled without words", Json{{"enabled", true}}, {}},
        {"text items only", Json{{"enabled", true}, {"words", {"음", 3, "어"}}}, {QStringLiteral("음"), QStringLiteral("어")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        _Setup s = setup();
        if (c.interjections)
            s.config["interjections"] = *c.interjections;
        EXPECT_EQ(build(s)->_interjections, c.expected);
    }
}

TEST_F(SttWorkerSetupTest, SpeakerModeFollowsTheVoiceProfile)
{
    const SttSpeakerGroups groups{0.5, 0.1, 0.9, 0.05};
    struct Case {
        const char *name;
        bool label;
        std::optional<std::vector<float>> teacher;
        bool windows;
        std::vector<QString> engines;
    };
    // The engine lists are compared in order of creation. A voice of three numbers does not fit
    // where one of two does, and this shows only once the embedder exists; that is why the last
    // case lists an embedder and then a segmenter as well.
    const std::vector<Case> cases = {
        {"no labelling", false, std::vector<float>{1, 0}, false, {"detector", "recognizer"}},
        {"no voice: windows ignored, segmentation", true, std::nullopt, false, {"detector", "segmenter", "recognizer"}},
        {"voice: window mode", true, std::vector<float>{1, 0}, true, {"detector", "embedder", "recognizer"}},
        {"voice of another model counts as none", true, std::vector<float>{1, 0, 0}, false,
         {"detector", "embedder", "segmenter", "recognizer"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m_log = std::make_shared<EngineLog>();
        _Setup s = setup();
        s.labelSpeakers = c.label;
        s.teacher = c.teacher;
        s.groups = groups;
        auto worker = build(s);
        EXPECT_EQ(worker->_windows.has_value(), c.windows);
        EXPECT_EQ(m_log->createdNow(), c.engines);
        if (c.windows) {
            EXPECT_EQ(worker->_windows->winLen, 24000);
            EXPECT_EQ(worker->_windows->cellLen, 4000);
            EXPECT_EQ(worker->_windows->joinGap, 4800);
        }
        // With labelling on, the voice survives only if window mode can use it. With labelling off
        // it is passed through untouched, yet the transcript still says "enrolled": false, as the
        // last check of the loop shows.
        EXPECT_EQ(worker->_teacher.has_value(), c.label ? c.windows : c.teacher.has_value());
        if (!m_log->segmenters.empty()) {
            EXPECT_EQ(m_log->segmenters.front().clusters, 2);
        }
        EXPECT_EQ(worker->finish()["enrolled"], c.windows);
    }
}

TEST_F(SttWorkerSetupTest, SpeakerWindowsTooFineToUseGivePersonMode)
{
    // One sample and half a sample at 16 kHz mark the limit for a cell: one sample per cell is
    // accepted, half a sample is not. The 0.1 s hop is 1,600 samples and passes, while 0.0999 s is
    // 1,598.4 and does not.
    const double sample = 1.0 / 16000;
    const double half = 1.0 / 32000;
    const struct {
        const char *name;
        double win, hop, cell;
        bool windows;
    } rows[] = {
        {"cell 1e-5", 1.5, 0.75, 1e-5, false},
        {"cell 1/16000", 1.5, 0.75, sample, true},
        {"cell 1/32000", 1.5, 0.75, half, false},
        {"cell 0", 1.5, 0.75, 0, false},
        {"hop and cell 1e-5", 1.5, 1e-5, 1e-5, false},
        {"hop and cell 1/16000", 1.5, sample, sample, false},
        {"hop and cell 1/32000", 1.5, half, half, false},
        {"hop and cell 0", 1.5, 0, 0, false},
        {"window, hop and cell 1e-5", 1e-5, 1e-5, 1e-5, false},
        {"window, hop and cell 1/16000", sample, sample, sample, false},
        // A hop under the shortest embedded audio (0.1 s) would keep an
        // embedding for every few samples of the job.
        {"hop 0.0999", 1.5, 0.0999, 0.05, false},
        {"hop 0.1", 1.5, 0.1, 0.05, true},
        {"window, hop and cell 1/32000", half, half, half, false},
        {"window, hop and cell 0", 0, 0, 0, false},
        {"window 10.000001", 10.000001, 0.75, 0.25, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        m_log = std::make_shared<EngineLog>();
        _Setup s = setup();
        s.labelSpeakers = true;
        s.teacher = std::vector<float>{1, 0};
        s.groups = SttSpeakerGroups{0.5, 0.1, 0.9, 0.05};
        s.config["speaker_windows"]["win_sec"] = row.win;
        s.config["speaker_windows"]["hop_sec"] = row.hop;
        s.config["speaker_windows"]["cell_sec"] = row.cell;
        auto worker = build(s);
        // Has to be an ASSERT, since the branch below dereferences the optional.
        ASSERT_EQ(worker->_windows.has_value(), row.windows);
        if (row.windows) {
            // Guards against an accepted length that turns into zero samples, with which stepping
            // through the audio would make no progress.
            EXPECT_GE(worker->_windows->winLen, 1);
            EXPECT_GE(worker->_windows->hopLen, 1);
            EXPECT_GE(worker->_windows->cellLen, 1);
        } else {
            // Unusable windows are not an error: the build succeeds and separates speakers with
            // the segmenter instead.
            EXPECT_NE(worker->_segmenter, nullptr);
        }
    }
}

TEST_F(SttWorkerSetupTest, HotwordsFileOnlyForBeamSearchWithAModelingUnit)
{
    struct Case {
        const char *name;
        const char *decoding;
        const char *unit;
        QStringList hotwords;
        bool file;
    };
    // The first two are the same name once the spaces are trimmed and the third is empty, so the
    // file must hold a single line.
    const QStringList names = {QStringLiteral(" 철수"), QStringLiteral("철수 "), QString()};
    const std::vector<Case> cases = {
        {"beam search with cjkchar", "modified_beam_search", "cjkchar", names, true},
        {"greedy search", "greedy_search", "cjkchar", names, false},
        {"no modeling unit", "modified_beam_search", "", names, false},
        {"only empty hotwords", "modified_beam_search", "cjkchar", {QStringLiteral(" "), QString()}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m_log = std::make_shared<EngineLog>();
        _Setup s = setup();
        s.config["asr"]["decoding"] = c.decoding;
        s.asr.modelingUnit = QString::fromUtf8(c.unit);
        s.asr.bpeVocab = QStringLiteral("bpe.vocab");
        s.hotwords = c.hotwords;
        auto worker = build(s);
        // The settings are taken from the log because they are what the recogniser was really
        // given; at(0) throws if none was created.
        const SttRecognizerSettings settings = m_log->recognizers.at(0);
        EXPECT_EQ(settings.decoding, QString::fromUtf8(c.decoding));
        if (c.file) {
            ASSERT_EQ(hotwordFiles().size(), 1);
            EXPECT_EQ(settings.hotwordsFile, worker->_hotwordsFile);
            EXPECT_EQ(settings.modelingUnit, QStringLiteral("cjkchar"));
            // The setup holds a bare file name, but the engine needs a path inside the model
            // directory.
            EXPECT_EQ(settings.bpeVocab, QDir(m_models.path()).filePath(QStringLiteral("bpe.vocab")));
            QFile file(settings.hotwordsFile);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_EQ(file.readAll(), QByteArray("철수\n"));
            // Masks out the owner's bits and expects nothing to remain: the file holds names of
            // people, so group and others may neither read nor write it.
            EXPECT_EQ(file.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup
                                            | QFileDevice::WriteOther),
                      QFileDevice::Permissions());
        } else {
            // Without a file, the modeling unit and the vocabulary are withheld as well, although
            // the setup still carries them.
            EXPECT_TRUE(hotwordFiles().isEmpty());
            EXPECT_TRUE(settings.hotwordsFile.isEmpty());
            EXPECT_TRUE(settings.modelingUnit.isEmpty());
            EXPECT_TRUE(settings.bpeVocab.isEmpty());
        }
        // The file lives as long as the worker needs it and goes with free(), not only when the
        // worker is destroyed.
        worker->free();
        EXPECT_TRUE(hotwordFiles().isEmpty());
    }
}

TEST_F(SttWorkerSetupTest, HotwordsFileGoesWhenSetUpFailsAndStaleOnesAtStart)
{
    QFile stale(QDir(m_temp.path()).filePath(QStringLiteral("stt_hotwords_1.txt")));
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.write("old\n");
    stale.close();
    // Closed and opened again so that the buffered text is on disk before the time is set; a later
    // write would make the file look new again.
    ASSERT_TRUE(stale.open(QIODevice::ReadWrite));
    ASSERT_TRUE(stale.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-7200), QFileDevice::FileModificationTime));
    stale.close();
    QFile recent(QDir(m_temp.path()).filePath(QStringLiteral("stt_hotwords_2.txt")));
    ASSERT_TRUE(recent.open(QIODevice::WriteOnly));
    recent.close();

    _Setup s = setup();
    s.config["asr"]["decoding"] = "modified_beam_search";
    s.asr.modelingUnit = QStringLiteral("cjkchar");
    s.hotwords = {QStringLiteral("철수")};
    // The recogniser receives the path of the hotwords file, so its failure comes after that file
    // was written and tests the clean-up.
    m_log->failing = {QStringLiteral("recognizer")};
    EXPECT_EQ(buildError(s), QStringLiteral("cannot load recognizer"));
    // Of three files one is left: the two-hour-old one was removed as stale, the new one because
    // the build failed. The recent one stays, since it may belong to another worker that is still
    // running.
    EXPECT_EQ(hotwordFiles(), QStringList{QStringLiteral("stt_hotwords_2.txt")});
    EXPECT_EQ(m_log->alive.load(), 0);
}

TEST_F(SttWorkerSetupTest, EveryFileAnEngineOpensMustBeListed)
{
    struct Case {
        const char *name;
        bool label;
        std::optional<std::vector<float>> teacher;
        bool hotwords;
        const char *unlisted;
        bool refused;
        // Mostly empty, as the check comes before any engine. A voice of another model is the
        // exception: the segmentation model is needed only after the embedder has shown the
        // mismatch.
        std::vector<QString> createdBeforeTheRefusal;
    };
    const std::vector<float> voice{1, 0};
    const std::vector<Case> cases = {
        {"the detector's model", false, std::nullopt, false, "silero_vad.onnx", true, {}},
        {"the recogniser's tokens", false, std::nullopt, false, "tokens.txt", true, {}},
        {"no labelling opens no embedding model", false, voice, false, "campplus.onnx", false, {}},
        {"segmentation embeds with the embedding model", true, std::nullopt, false, "campplus.onnx", true, {}},
        {"the segmentation model", true, std::nullopt, false, "seg.int8.onnx", true, {}},
        {"window mode opens no segmentation model", true, voice, false, "seg.int8.onnx", false, {}},
        {"a voice of another model falls back to segmentation", true, std::vector<float>{1, 0, 0}, false,
         "seg.int8.onnx", true, {"detector", "embedder"}},
        {"no bpe vocabulary without hotwords", false, std::nullopt, false, "bpe.vocab", false, {}},
        {"the bpe vocabulary with hotwords", false, std::nullopt, true, "bpe.vocab", true, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m_log = std::make_shared<EngineLog>();
        _Setup s = setup();
        s.labelSpeakers = c.label;
        s.teacher = c.teacher;
        s.groups = SttSpeakerGroups{0.5, 0.1, 0.9, 0.05};
        s.asr.modelingUnit = QStringLiteral("cjkchar+bpe");
        s.asr.bpeVocab = QStringLiteral("bpe.vocab");
        if (c.hotwords) {
            s.config["asr"]["decoding"] = "modified_beam_search";
            s.hotwords = {QStringLiteral("철수")};
        }
        const QString unlisted = QString::fromLatin1(c.unlisted);
        // Only the list entry goes and the file itself is not touched, so a refusal must come from
        // comparing with the list and not from a failed open.
        s.files.removeIf([&](const SttModelFile &file) { return file.name == unlisted; });
        EXPECT_EQ(buildError(s), c.refused ? QStringLiteral("model file is not in the manifest: ") + unlisted : QString());
        if (c.refused) {
            EXPECT_EQ(m_log->createdNow(), c.createdBeforeTheRefusal);
            EXPECT_EQ(m_log->alive.load(), 0);
            EXPECT_TRUE(hotwordFiles().isEmpty());
        }
    }
}

TEST_F(SttWorkerSetupTest, ModelFilesMustMatchTheManifest)
{
    const QString encoder = QDir(m_models.path()).filePath(QStringLiteral("encoder.onnx"));
    _Setup s = setup();
    // A control build with untouched files. The same setup is used again below, so the earlier
    // success must not hide a file that changes afterwards.
    EXPECT_TRUE(buildError(s).isEmpty());

    // Another file of the same size under the name.
    ASSERT_TRUE(QFile::remove(encoder));
    QFile model(encoder);
    ASSERT_TRUE(model.open(QIODevice::WriteOnly));
    model.write("ENCODER.ONNX");
    model.close();
    // Drops the engines of the control build from the count, so that the last check covers the two
    // refused builds alone.
    m_log = std::make_shared<EngineLog>();
    EXPECT_EQ(buildError(s), QStringLiteral("model file does not match its manifest: encoder.onnx"));
    ASSERT_TRUE(QFile::remove(encoder));
    // A missing file gives the same message as a changed one.
    EXPECT_EQ(buildError(s), QStringLiteral("model file does not match its manifest: encoder.onnx"));
    EXPECT_TRUE(m_log->createdNow().empty());
}

} // namespace
} // namespace norvash
