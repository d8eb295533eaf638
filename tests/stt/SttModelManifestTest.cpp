/*
 * Checks how a JSON model manifest becomes an SttModelManifest, and when SttModelDiscovery reads
 * one at all. The tests begin with validManifest(), edit a copy of it through changed(), and
 * compare either the parsed fields or the message of the FormatException. This works only while
 * the base document is accepted, because a fault in it would show up as the wrong message in
 * unrelated cases. The last test passes the same document through a discovery answer, where the
 * engine name sits beside the manifest keys.
 */
#include "stt/SttModelManifest.h"

#include "core/Errors.h"
#include "stt/SttModelDiscovery.h"

#include <gtest/gtest.h>

#include <functional>

namespace norvash {
namespace {

// Gives 64 equal characters, the length of a SHA-256 in hex. A repeated digit is enough here,
// since no file is hashed in these tests.
std::string sha(char digit)
{
    return std::string(64, digit);
}

// Entries made with the default digit share one checksum. The parser accepts that, so equal
// checksums under different names are not duplicates.
Json fileEntry(const char *name, qint64 bytes, char digit = 'a')
{
    return Json{{"name", name}, {"bytes", bytes}, {"sha256", sha(digit)}};
}

Json validManifest()
{
    // The files named under "asr", bpe.model included, must also stand in "files", or the base
    // document would be refused. The sizes run from 10 to 14 so that a lookup returning the wrong
    // entry is noticed: tokens.txt must give 13.
    return Json{{"version", "2026.1-int8"},
                {"files", Json::array({fileEntry("enc.onnx", 10), fileEntry("dec.onnx", 11), fileEntry("join.onnx", 12),
                                       fileEntry("tokens.txt", 13), fileEntry("bpe.model", 14)})},
                {"expires_in", 3600},
                {"asr", Json{{"type", "online"},
                             {"modeling_unit", "cjkchar+bpe"},
                             {"bpe_vocab", "bpe.model"},
                             {"tail_sec", 0.8},
                             {"encoder", "enc.onnx"},
                             {"decoder", "dec.onnx"},
                             {"joiner", "join.onnx"},
                             {"tokens", "tokens.txt"}}}};
}

Json changed(const std::function<void(Json &)> &change)
{
    // A fresh document for every call keeps an edit made for one case out of the next.
    Json manifest = validManifest();
    change(manifest);
    return manifest;
}

TEST(SttModelManifestTest, ReadsAValidManifest)
{
    Json input = validManifest();
    // The checksum goes in as upper-case C and is expected back as lower-case c, so the parser
    // normalises the case.
    input["files"][0]["sha256"] = std::string(64, 'C');
    // The second entry alone gets a url; the first is expected to hold an empty one, which shows
    // that the key is optional.
    input["files"][1]["url"] = "https://models.example/dec.onnx";
    const SttModelManifest manifest = SttModelManifest::fromJson(input);
    EXPECT_EQ(manifest.version, QStringLiteral("2026.1-int8"));
    ASSERT_EQ(manifest.files.size(), 5);
    EXPECT_EQ(manifest.files[0], (SttModelFile{QStringLiteral("enc.onnx"), 10, QString(64, QLatin1Char('c')), QString()}));
    EXPECT_EQ(manifest.files[1].url, QStringLiteral("https://models.example/dec.onnx"));
    EXPECT_EQ(manifest.file(QStringLiteral("tokens.txt"))->bytes, 13);
    // An unlisted name gives an empty result, so callers have to test it before they dereference.
    EXPECT_FALSE(manifest.file(QStringLiteral("campplus.onnx")));
    EXPECT_TRUE(manifest.asr.online);
    EXPECT_EQ(manifest.asr.bpeVocab, QStringLiteral("bpe.model"));
    // Compared as text, so key order counts. The output places bpe_vocab and tail_sec last
    // although the input has them before encoder: toJson() sets the order, not the document.
    EXPECT_EQ(json::dumpString(manifest.asr.toJson()),
              QStringLiteral("{\"type\":\"online\",\"modeling_unit\":\"cjkchar+bpe\",\"encoder\":\"enc.onnx\","
                             "\"decoder\":\"dec.onnx\",\"joiner\":\"join.onnx\",\"tokens\":\"tokens.txt\","
                             "\"bpe_vocab\":\"bpe.model\",\"tail_sec\":0.8}"));

    // Without "asr" the default model applies. Its encoder, decoder, joiner and vocabulary are not
    // in this manifest's file list, yet it is accepted, so the rule that names must be listed
    // binds only an "asr" that is given.
    const SttModelManifest plain = SttModelManifest::fromJson(changed([](Json &m) { m.erase("asr"); }));
    EXPECT_EQ(plain.asr, SttAsrModel::defaultModel());
    EXPECT_FALSE(plain.asr.online);
    EXPECT_EQ(plain.asr.encoder, QStringLiteral("encoder-epoch-99-avg-1.int8.onnx"));
    EXPECT_EQ(plain.asr.decoder, QStringLiteral("decoder-epoch-99-avg-1.int8.onnx"));
    EXPECT_EQ(plain.asr.joiner, QStringLiteral("joiner-epoch-99-avg-1.int8.onnx"));
    EXPECT_EQ(plain.asr.tokens, QStringLiteral("tokens.txt"));
    EXPECT_EQ(plain.asr.modelingUnit, QStringLiteral("bpe"));
    EXPECT_EQ(plain.asr.bpeVocab, QStringLiteral("bpe.vocab"));

    // An empty vocabulary and a zero tail are left out of the JSON instead of being written as ""
    // or 0.
    SttAsrModel bare = plain.asr;
    bare.bpeVocab.clear();
    bare.tailSec = 0;
    EXPECT_EQ(json::dumpString(bare.toJson()),
              QStringLiteral("{\"type\":\"offline\",\"modeling_unit\":\"bpe\",\"encoder\":\"encoder-epoch-99-avg-1.int8.onnx\","
                             "\"decoder\":\"decoder-epoch-99-avg-1.int8.onnx\",\"joiner\":\"joiner-epoch-99-avg-1.int8.onnx\","
                             "\"tokens\":\"tokens.txt\"}"));
}

TEST(SttModelManifestTest, RefusesEachBrokenRuleWithItsReason)
{
    struct Case {
        const char *name;
        std::function<void(Json &)> change;
        const char *refusal; // nullptr when accepted
    };
    // Neighbouring cases mark where a rule ends: "v1.part" is refused but "v1.partial" passes, and
    // a tail of 10 passes but 10.5 does not. The duplicate has 99 bytes against 10, so the name
    // alone decides. Renaming files[0] also leaves the encoder unlisted, yet the file name message
    // is expected: files are checked before "asr".
    const Case cases[] = {
        {"version ..", [](Json &m) { m["version"] = ".."; }, "bad model version"},
        {"version .", [](Json &m) { m["version"] = "."; }, "bad model version"},
        {"version v1.part", [](Json &m) { m["version"] = "v1.part"; }, "bad model version"},
        {"version v1.partial", [](Json &m) { m["version"] = "v1.partial"; }, nullptr},
        {"version with a slash", [](Json &m) { m["version"] = "a/b"; }, "bad model version"},
        {"version empty", [](Json &m) { m["version"] = ""; }, "bad model version"},
        {"version a number", [](Json &m) { m["version"] = 1; }, "bad model version"},
        {"files empty", [](Json &m) { m["files"] = Json::array(); }, "no model files"},
        {"files missing", [](Json &m) { m.erase("files"); }, "no model files"},
        {"files null", [](Json &m) { m["files"] = nullptr; }, "no model files"},
        {"file not an object", [](Json &m) { m["files"].push_back("x.onnx"); }, "bad model file"},
        {"duplicate file", [](Json &m) { m["files"].push_back(fileEntry("enc.onnx", 99)); }, "duplicate model file"},
        {"file name a/b", [](Json &m) { m["files"][0]["name"] = "a/b"; }, "bad model file name"},
        {"file name a\\b", [](Json &m) { m["files"][0]["name"] = "a\\b"; }, "bad model file name"},
        {"file name .", [](Json &m) { m["files"][0]["name"] = "."; }, "bad model file name"},
        {"file name ..", [](Json &m) { m["files"][0]["name"] = ".."; }, "bad model file name"},
        {"file name missing", [](Json &m) { m["files"][0].erase("name"); }, "bad model file name"},
        {"file size 0", [](Json &m) { m["files"][0]["bytes"] = 0; }, "bad model file size"},
        {"file size 1.5", [](Json &m) { m["files"][0]["bytes"] = 1.5; }, "bad model file size"},
        {"file size as text", [](Json &m) { m["files"][0]["bytes"] = "10"; }, "bad model file size"},
        {"file size -4", [](Json &m) { m["files"][0]["bytes"] = -4; }, "bad model file size"},
        {"sha256 of 63 digits", [](Json &m) { m["files"][0]["sha256"] = std::string(63, 'a'); }, "bad model file sha256"},
        {"sha256 not hex", [](Json &m) { m["files"][0]["sha256"] = std::string(64, 'g'); }, "bad model file sha256"},
        {"sha256 missing", [](Json &m) { m["files"][0].erase("sha256"); }, "bad model file sha256"},
        {"asr a list", [](Json &m) { m["asr"] = Json::array(); }, "bad asr"},
        {"asr type batch", [](Json &m) { m["asr"]["type"] = "batch"; }, "bad asr type"},
        {"asr type missing", [](Json &m) { m["asr"].erase("type"); }, "bad asr type"},
        {"modeling unit char", [](Json &m) { m["asr"]["modeling_unit"] = "char"; }, "bad asr modeling unit"},
        {"modeling unit empty", [](Json &m) { m["asr"]["modeling_unit"] = ""; }, nullptr},
        {"cjkchar+bpe without vocabulary", [](Json &m) { m["asr"].erase("bpe_vocab"); }, "bad asr bpe_vocab"},
        {"cjkchar without vocabulary",
         [](Json &m) {
             // Both edits are needed, because a missing vocabulary is refused while the unit is
             // still cjkchar+bpe.
             m["asr"]["modeling_unit"] = "cjkchar";
             m["asr"].erase("bpe_vocab");
         },
         nullptr},
        {"vocabulary not a manifest file", [](Json &m) { m["asr"]["bpe_vocab"] = "other.model"; }, "bad asr bpe_vocab"},
        {"tail 10.5", [](Json &m) { m["asr"]["tail_sec"] = 10.5; }, "bad asr tail_sec"},
        {"tail -0.1", [](Json &m) { m["asr"]["tail_sec"] = -0.1; }, "bad asr tail_sec"},
        {"tail 10", [](Json &m) { m["asr"]["tail_sec"] = 10; }, nullptr},
        {"tail as text", [](Json &m) { m["asr"]["tail_sec"] = "1"; }, "bad asr tail_sec"},
        {"encoder not listed", [](Json &m) { m["asr"]["encoder"] = "other.onnx"; }, "bad asr encoder"},
        {"decoder missing", [](Json &m) { m["asr"].erase("decoder"); }, "bad asr decoder"},
        {"joiner a number", [](Json &m) { m["asr"]["joiner"] = 3; }, "bad asr joiner"},
        {"tokens not listed", [](Json &m) { m["asr"]["tokens"] = "tokens.json"; }, "bad asr tokens"},
    };
    for (const Case &c : cases) {
        // The cases share the assertions below, so the name is what tells a failure's case.
        SCOPED_TRACE(c.name);
        const Json input = changed(c.change);
        if (!c.refusal) {
            EXPECT_NO_THROW(SttModelManifest::fromJson(input));
            continue;
        }
        // Reaching ADD_FAILURE means that nothing was thrown. It does not end the test, so the
        // remaining cases still run.
        try {
            SttModelManifest::fromJson(input);
            ADD_FAILURE() << "accepted";
        } catch (const FormatException &error) {
            EXPECT_EQ(error.message(), QString::fromLatin1(c.refusal));
        }
    }
}

TEST(SttModelManifestTest, DiscoveryReadsTheManifestUnlessTheServerEngineIsNamed)
{
    // This answer has neither version nor files and still does not throw: with a server engine
    // named, no manifest is required.
    const SttModelDiscovery server = SttModelDiscovery::fromJson(Json{{"engine", "clova"}});
    EXPECT_TRUE(server.namesEngine());
    EXPECT_TRUE(server.namesServerEngine());
    EXPECT_FALSE(server.manifest);
    EXPECT_TRUE(SttModelDiscovery::fromJson(Json{{"engine", "whisper"}}).namesServerEngine());

    const SttModelDiscovery device = SttModelDiscovery::fromJson(changed([](Json &m) { m["engine"] = "on_device"; }));
    EXPECT_FALSE(device.namesServerEngine());
    ASSERT_TRUE(device.manifest);
    EXPECT_EQ(device.manifest->version, QStringLiteral("2026.1-int8"));

    // An engine that is not text counts as not named, and the manifest is read as usual.
    const SttModelDiscovery unnamed = SttModelDiscovery::fromJson(changed([](Json &m) { m["engine"] = 5; }));
    EXPECT_FALSE(unnamed.namesEngine());
    EXPECT_TRUE(unnamed.manifest);
    // With no engine named, the missing "files" makes the manifest invalid, and that failure
    // reaches the caller of discovery.
    EXPECT_THROW(SttModelDiscovery::fromJson(Json{{"version", "v1"}}), FormatException);
    EXPECT_THROW(SttModelDiscovery::fromJson(Json::array()), FormatException);
}

} // namespace
} // namespace norvash
