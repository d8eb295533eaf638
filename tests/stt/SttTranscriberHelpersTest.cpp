/*
 * Covers the small pieces around transcription: name hotwords, the review and override of
 * uncertain speakers, the parsing of window settings, decoding to WAV through a native bridge, and
 * the stored engine choice. The pieces share no state, and each test stands alone. Review and
 * override belong together, since the indexes offered by one are the keys the other takes. Files
 * live in a temporary folder and the secure store is in memory, while coroutines are run to their
 * end by runCoro.
 */
#include "stt/DeviceRecordingTranscriber.h"
#include "stt/SecureSttEngineStorage.h"
#include "stt/SttHotwords.h"
#include "stt/SttSpeakerWindows.h"
#include "stt/SttTranscript.h"

#include "ScriptedM4Bridge.h"
#include "platform/InMemorySecureStore.h"
#include "support/CoroTest.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace norvash {
namespace {

using test::runCoro;

TEST(SttHotwordsTest, NamesAndGivenNamesInFirstSeenOrder)
{
    // White space inside a name is removed first, then the full name is followed by the given
    // name. The given name of the third entry is already in the list and is not repeated, and the
    // two-syllable name adds no shorter form.
    EXPECT_EQ(sttHotwordsFromNames({QStringLiteral("김 철수"), QStringLiteral("이영희"), QStringLiteral("박철수"), QStringLiteral("정우")}),
              (QStringList{QStringLiteral("김철수"), QStringLiteral("철수"), QStringLiteral("이영희"), QStringLiteral("영희"),
                           QStringLiteral("박철수"), QStringLiteral("정우")}));
    // A name made of blanks, including the ideographic space and U+FEFF, gives nothing. The
    // four-syllable name loses its first two syllables, where the three-syllable one loses a
    // single syllable.
    EXPECT_EQ(sttHotwordsFromNames({QStringLiteral(" \u3000\uFEFF"), QString(), QStringLiteral("남궁\u00A0민수"), QStringLiteral("김철수"),
                                    QStringLiteral("김철수")}),
              (QStringList{QStringLiteral("남궁민수"), QStringLiteral("민수"), QStringLiteral("김철수"), QStringLiteral("철수")}));
    EXPECT_TRUE(sttHotwordsFromNames({}).isEmpty());
}

// Indexes 0, 3 and 4 are uncertain and have text, index 1 is already decided, and index 2 is
// uncertain but blank. The tests below rely on these positions.
SttTranscript reviewed(bool enrolled)
{
    return SttTranscript(QStringLiteral("device-zipformer"), QStringLiteral("v1"), enrolled,
                         {SttSegment{0, 900, QStringLiteral("U"), QStringLiteral(" 네 "), std::nullopt},
                          SttSegment{900, 1500, QStringLiteral("T"), QStringLiteral("그래"), std::nullopt},
                          SttSegment{1500, 1800, QStringLiteral("U"), QStringLiteral(" \uFEFF "), std::nullopt},
                          SttSegment{1800, 2400, QStringLiteral("U"), QStringLiteral("아니요"), std::nullopt},
                          SttSegment{2400, 3000, QStringLiteral("U"), QStringLiteral("음"), std::nullopt}},
                         Json{{"groups", Json::array()}});
}

TEST(SttTranscriptReviewTest, OffersUncertainSegmentsUpToTheLimit)
{
    // The result carries the index in the full transcript, not in the offered list, so the second
    // entry has index 3. The text keeps its outer spaces; trimming serves only to spot blank
    // segments.
    EXPECT_EQ(reviewed(true).uncertainForReview(2),
              (QList<SttReviewSegment>{{0, 0, QStringLiteral(" 네 ")}, {3, 1800, QStringLiteral("아니요")}}));
    EXPECT_EQ(reviewed(true).uncertainForReview(10).size(), 3);
    EXPECT_TRUE(reviewed(true).uncertainForReview(0).isEmpty());
    EXPECT_TRUE(reviewed(true).uncertainForReview(-1).isEmpty());
    // Without enrolment nothing is offered, although the same segments are uncertain.
    EXPECT_TRUE(reviewed(false).uncertainForReview(2).isEmpty());
}

TEST(SttTranscriptReviewTest, OverridesSpeakersByIndex)
{
    const SttTranscript transcript = reviewed(true);
    // Indexes outside the list, above or below, are ignored, so the result equals the input.
    EXPECT_EQ(transcript.withSpeakerOverrides({{9, QStringLiteral("T")}, {-1, QStringLiteral("P")}}), transcript);
    const SttTranscript decided = transcript.withSpeakerOverrides({{0, QStringLiteral("P")}, {3, QStringLiteral("T")}});
    QStringList speakers;
    for (const SttSegment &segment : decided.segments())
        speakers.append(segment.speaker);
    EXPECT_EQ(speakers, (QStringList{QStringLiteral("P"), QStringLiteral("T"), QStringLiteral("U"), QStringLiteral("T"), QStringLiteral("U")}));
    EXPECT_EQ(decided.segments().at(0).text, QStringLiteral(" 네 "));
    EXPECT_EQ(decided.speakerCheck(), transcript.speakerCheck());
    EXPECT_EQ(decided.modelVersion(), QStringLiteral("v1"));
}

// A valid base that the tests change one key at a time. The sizes have to stay in order, with cell
// not above hop and hop not above window.
Json windows()
{
    return Json{{"win_sec", 1.5}, {"hop_sec", 0.75}, {"cell_sec", 0.25}, {"smooth_cells", 5},
                {"join_gap_sec", 0}, {"max_rounds", 1000}, {"fill_gaps", true}};
}

TEST(SttSpeakerWindowsTest, ReadsValidSettingsAndRefusesEachBrokenRule)
{
    const auto valid = SttSpeakerWindows::tryParse(windows());
    ASSERT_TRUE(valid);
    EXPECT_DOUBLE_EQ(valid->winSec, 1.5);
    EXPECT_DOUBLE_EQ(valid->hopSec, 0.75);
    EXPECT_DOUBLE_EQ(valid->cellSec, 0.25);
    EXPECT_EQ(valid->smoothCells, 5);
    EXPECT_EQ(valid->maxRounds, 1000);
    EXPECT_TRUE(valid->fillGaps);
    EXPECT_TRUE(valid->mergeDecodeTurns);

    // An absent fill_gaps reads as false, whereas an absent merge_decode_turns reads as true, as
    // the base above shows.
    Json defaults = windows();
    defaults.erase("fill_gaps");
    defaults["merge_decode_turns"] = false;
    EXPECT_FALSE(SttSpeakerWindows::tryParse(defaults)->fillGaps);
    EXPECT_FALSE(SttSpeakerWindows::tryParse(defaults)->mergeDecodeTurns);
    // One sample at 16 kHz is the smallest size accepted, and all three sizes may be equal.
    Json oneSample = windows();
    oneSample["win_sec"] = oneSample["hop_sec"] = oneSample["cell_sec"] = 1.0 / 16000;
    EXPECT_TRUE(SttSpeakerWindows::tryParse(oneSample));

    // Each row breaks one rule. The smoothing count must be an odd integer, so 4 is refused, and
    // so is 3.0 because it is stored as a floating-point number. A hop of 2.0 exceeds the window
    // of 1.5, and a cell of 1.0 exceeds the hop of 0.75. An explicit null for fill_gaps is refused
    // although leaving the key out is fine.
    const struct {
        const char *key;
        Json value;
    } refused[] = {
        {"smooth_cells", 4}, {"smooth_cells", 3.0}, {"smooth_cells", 101}, {"smooth_cells", 0},
        {"hop_sec", 2.0}, {"cell_sec", 1.0}, {"win_sec", 10.5}, {"win_sec", 0},
        {"fill_gaps", nullptr}, {"merge_decode_turns", "yes"}, {"max_rounds", 1001}, {"max_rounds", 0},
        {"max_rounds", 5.5}, {"join_gap_sec", -1}, {"join_gap_sec", 11}, {"cell_sec", "0.25"},
        // Shorter than one sample at 16 kHz.
        {"cell_sec", 1e-5}, {"cell_sec", 1.0 / 32000},
    };
    for (const auto &r : refused) {
        // Starts from a new valid copy each time, so a refusal can come from this one key alone.
        Json value = windows();
        value[r.key] = r.value;
        EXPECT_FALSE(SttSpeakerWindows::tryParse(value)) << r.key << " " << r.value.dump();
    }
    // Unlike the two flags, the number of rounds has no default.
    Json missing = windows();
    missing.erase("max_rounds");
    EXPECT_FALSE(SttSpeakerWindows::tryParse(missing));
    EXPECT_FALSE(SttSpeakerWindows::tryParse(Json::array()));
}

TEST(DeviceRecordingTranscriberTest, DecodesThroughTheNativeCodecAtomically)
{
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("x.m4a"));
    const QString wav = dir.filePath(QStringLiteral("x.stt.wav"));
    const QString partial = dir.filePath(QStringLiteral("x.stt.part.wav"));
    ASSERT_TRUE(test::writeFile(source, "aac"));

    DeviceRecordingTranscriber desktop(std::make_shared<DesktopM4Bridge>());
    // A failed decode must leave no output behind: after the exception the folder holds just the
    // source file.
    EXPECT_THROW(runCoro(desktop.decodeToWav(source, wav)), NativeChannelException);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("x.m4a")});

    // Plays the native codec by writing to whatever path it is handed, so the test can tell the
    // path used for writing from the final one.
    auto bridge = std::make_shared<test::ScriptedM4Bridge>([](const QString &, const Json &arguments) {
        EXPECT_TRUE(test::writeFile(json::string(arguments["wavPath"]), "RIFF"));
        return Json();
    });
    DeviceRecordingTranscriber scripted(bridge);
    runCoro(scripted.decodeToWav(source, wav));
    ASSERT_EQ(bridge->calls.size(), 1);
    EXPECT_EQ(bridge->calls[0].first, QStringLiteral("decodeToWav16k"));
    // The codec is given the partial name, and the finished file is moved to its real name
    // afterwards. An interrupted decode therefore cannot leave a half-written file under the name
    // that readers look for.
    EXPECT_EQ(bridge->calls[0].second, (Json{{"sourcePath", json::toStd(source)}, {"wavPath", json::toStd(partial)}}));
    QFile written(wav);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), QByteArray("RIFF"));
    EXPECT_FALSE(QFile::exists(partial));
}

TEST(SecureSttEngineStorageTest, KeepsTheWireNameUnderItsKey)
{
    auto store = std::make_shared<InMemorySecureStore>();
    SecureSttEngineStorage storage(store);
    // Nothing stored reads as an empty optional and is not an error.
    EXPECT_EQ(runCoro(storage.read()), std::nullopt);
    runCoro(storage.write(QStringLiteral("clova")));
    // The key and the plain value are what earlier saved choices are found by, so changing either
    // would lose them.
    EXPECT_EQ(store->values().value(QStringLiteral("norvash.stt_engine")), QStringLiteral("clova"));
    EXPECT_EQ(runCoro(storage.read()), QStringLiteral("clova"));
    store->setFailing(InMemorySecureStore::Operation::Read, true);
    // A failing store has to throw; an empty result would look as if no engine had ever been
    // chosen.
    EXPECT_THROW(runCoro(storage.read()), SecureStoreException);
}

} // namespace
} // namespace norvash
