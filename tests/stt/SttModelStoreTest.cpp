/*
 * Tests, with real files in a temporary folder, when SttModelStore accepts an installed model set
 * and when SttVoiceProfileStore loads a voice vector for it. InstalledFixture writes two records
 * that must agree, installed.json at the root and manifest.json in the version folder, together
 * with the files they list. Tests then alter the disk and expect an empty result, not an
 * exception. VoiceProfileFixture goes one step further and reads the installed set first, because
 * a profile is checked against the embedding model in that set's manifest.
 */
#include "stt/SttModelStore.h"

#include "stt/SttVoiceProfileStore.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include "support/CoroTest.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace norvash {
namespace {

using test::runCoro;

Json readJson(const QString &path)
{
    // A file that cannot be opened gives a null Json, which then fails the comparison with the
    // expected record.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? json::parse(file.readAll()) : Json();
}

// Used both for the campplus.onnx entry and in the voice descriptions. A profile loads only when
// the two match.
const std::string campplusSha(64, 'b');

// An installed model set of three small files under a temporary root.
class InstalledFixture {
public:
    // Fills the JSON members and leaves the disk alone, so a test can still edit them before
    // write(). The sizes 5, 3 and 2 must equal the lengths of the texts written there. The
    // checksums are not digests of those texts, and the set still verifies: installed() compares
    // the recorded values and does not hash the contents.
    InstalledFixture()
    {
        files = Json::array({Json{{"name", "enc.onnx"}, {"bytes", 5}, {"sha256", std::string(64, 'a')}},
                             Json{{"name", "tokens.txt"}, {"bytes", 3}, {"sha256", std::string(64, 'c')}},
                             Json{{"name", "campplus.onnx"}, {"bytes", 2}, {"sha256", campplusSha}}});
        // Encoder, decoder and joiner may name the same file, and without a modeling unit no
        // vocabulary is needed.
        manifest = Json{{"version", "v1"},
                        {"files", files},
                        {"asr", Json{{"type", "offline"}, {"encoder", "enc.onnx"}, {"decoder", "enc.onnx"},
                                     {"joiner", "enc.onnx"}, {"tokens", "tokens.txt"}}}};
        // Holds its own copy of the list, so editing it later makes the record disagree with the
        // manifest.
        installedRecord = Json{{"version", "v1"}, {"files", files}};
    }

    // Writes the current state to disk.
    void write() const
    {
        test::writeFile(root("v1/enc.onnx"), "12345");
        test::writeFile(root("v1/tokens.txt"), "abc");
        test::writeFile(root("v1/campplus.onnx"), "xy");
        test::writeFile(root("v1/manifest.json"), json::dump(manifest));
        test::writeFile(root("installed.json"), json::dump(installedRecord));
    }

    QString root(const char *relative = "") const { return QDir(dir.path()).filePath(QString::fromUtf8(relative)); }
    // The callback captures this fixture, so the store must not outlive it.
    SttModelStore store() const
    {
        return SttModelStore([this] { return dir.path(); });
    }

    // Deletes the folder when the fixture ends, so no case sees files left by another.
    QTemporaryDir dir;
    Json files;
    Json manifest;
    Json installedRecord;
};

TEST(SttModelStoreTest, VerifiesTheInstalledSet)
{
    InstalledFixture fixture;
    fixture.write();
    // installed() is a coroutine and needs runCoro, while installedNow() answers directly. The
    // temporary store lives until the whole expression is done, which covers the run.
    const auto installed = runCoro(fixture.store().installed());
    ASSERT_TRUE(installed);
    EXPECT_EQ(installed->directory, fixture.root("v1"));
    EXPECT_EQ(installed->manifest.version, QStringLiteral("v1"));
    EXPECT_EQ(installed->manifest.files.size(), 3);
    EXPECT_EQ(installed->filePath(QStringLiteral("tokens.txt")), fixture.root("v1/tokens.txt"));
}

TEST(SttModelStoreTest, GivesNoneForAnythingMissingOrDifferent)
{
    struct Case {
        const char *name;
        std::function<void(InstalledFixture &)> change;
    };
    // The changes run after write(), so they must act on the disk; a case that edits a JSON member
    // has to write that file again.
    const Case cases[] = {
        {"no installed.json", [](InstalledFixture &f) { QFile::remove(f.root("installed.json")); }},
        {"installed.json not an object", [](InstalledFixture &f) { test::writeFile(f.root("installed.json"), "[1]"); }},
        {"installed.json not JSON", [](InstalledFixture &f) { test::writeFile(f.root("installed.json"), "{"); }},
        {"version a number", [](InstalledFixture &f) { test::writeFile(f.root("installed.json"), R"({"version":1})"); }},
        {"version leaves the root", [](InstalledFixture &f) { test::writeFile(f.root("installed.json"), R"({"version":"../v1"})"); }},
        {"version mismatch",
         [](InstalledFixture &f) {
             // The folder is still v1 and installed.json still says v1, so the version inside the
             // manifest is compared as well.
             f.manifest["version"] = "v2";
             test::writeFile(f.root("v1/manifest.json"), json::dump(f.manifest));
         }},
        {"manifest missing", [](InstalledFixture &f) { QFile::remove(f.root("v1/manifest.json")); }},
        {"manifest invalid", [](InstalledFixture &f) { test::writeFile(f.root("v1/manifest.json"), R"({"version":"v1","files":[]})"); }},
        {"a file missing", [](InstalledFixture &f) { QFile::remove(f.root("v1/tokens.txt")); }},
        {"a file one byte short", [](InstalledFixture &f) { test::writeFile(f.root("v1/enc.onnx"), "1234"); }},
        {"a folder in place of a file",
         [](InstalledFixture &f) {
             // The file has to go first, since mkpath cannot create a folder under a name already
             // taken by a file. A bare check for existence would accept the result.
             QFile::remove(f.root("v1/campplus.onnx"));
             QDir().mkpath(f.root("v1/campplus.onnx"));
         }},
        {"installed list one file short",
         [](InstalledFixture &f) {
             // Drops campplus.onnx from the record while the manifest and the disk still have it.
             f.installedRecord["files"].erase(2);
             test::writeFile(f.root("installed.json"), json::dump(f.installedRecord));
         }},
        {"installed list one file too many",
         [](InstalledFixture &f) {
             f.installedRecord["files"].push_back(Json{{"name", "extra.bin"}, {"bytes", 1}, {"sha256", std::string(64, 'd')}});
             test::writeFile(f.root("installed.json"), json::dump(f.installedRecord));
         }},
        {"installed list with another sha256",
         [](InstalledFixture &f) {
             f.installedRecord["files"][1]["sha256"] = std::string(64, 'e');
             test::writeFile(f.root("installed.json"), json::dump(f.installedRecord));
         }},
        {"installed list with another size",
         [](InstalledFixture &f) {
             // The file on disk still has the 3 bytes the manifest states; the disagreement is
             // between the two lists.
             f.installedRecord["files"][1]["bytes"] = 4;
             test::writeFile(f.root("installed.json"), json::dump(f.installedRecord));
         }},
        {"installed list item not an object",
         [](InstalledFixture &f) {
             // One malformed item refuses the set, whereas a "files" value that is no list at all
             // is treated as an older record in the next test.
             f.installedRecord["files"][1] = "tokens.txt";
             test::writeFile(f.root("installed.json"), json::dump(f.installedRecord));
         }},
        {"installed list item with a text size",
         [](InstalledFixture &f) {
             f.installedRecord["files"][1]["bytes"] = "3";
             test::writeFile(f.root("installed.json"), json::dump(f.installedRecord));
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        InstalledFixture fixture;
        fixture.write();
        c.change(fixture);
        EXPECT_FALSE(runCoro(fixture.store().installed()));
    }
    // A root that does not exist.
    EXPECT_FALSE(SttModelStore([] { return QStringLiteral("/nonexistent/norvash/models/stt"); }).installedNow());
}

TEST(SttModelStoreTest, CompletesAnInstalledRecordWithoutFiles)
{
    // No "files", null and a text: an older record.
    for (const std::optional<Json> &files : {std::optional<Json>(), std::optional<Json>(Json(nullptr)), std::optional<Json>(Json("all"))}) {
        SCOPED_TRACE(files ? files->dump() : "absent");
        InstalledFixture fixture;
        // Replaced before write(), so the short record is what the store finds on disk.
        fixture.installedRecord = Json{{"version", "v1"}};
        if (files)
            fixture.installedRecord["files"] = *files;
        fixture.write();
        ASSERT_TRUE(runCoro(fixture.store().installed()));
        // The successful call above has rewritten installed.json, taking the list from the
        // manifest. The comparison is by text, so "version" must come before "files".
        EXPECT_EQ(json::dumpString(readJson(fixture.root("installed.json"))),
                  json::dumpString(Json{{"version", "v1"}, {"files", fixture.files}}));
        // The rewritten record verifies.
        EXPECT_TRUE(fixture.store().installedNow());
    }
}

// The base constructor has filled the JSON members by the time write() runs here. The set must
// verify, because the result of installedNow() is dereferenced unchecked.
class VoiceProfileFixture : public InstalledFixture {
public:
    VoiceProfileFixture()
    {
        write();
        installed = *store().installedNow();
    }
    // The default account holds two characters that a file name does not keep, so its files are
    // named a_b_c.
    SttVoiceProfileStore profiles(const QString &account = QStringLiteral("a.b+c")) const
    {
        return SttVoiceProfileStore(account, [this] { return dir.path(); });
    }
    SttInstalledModels installed;
};

QByteArray floats(std::initializer_list<float> values)
{
    // Packs the values as 4-byte little-endian floats whatever the byte order of the host. 0.25
    // becomes 00 00 80 3E and -1.5 becomes 00 00 C0 BF, 8 bytes together.
    QByteArray bytes;
    for (float value : values) {
        char buffer[4];
        qToLittleEndian(value, buffer);
        bytes.append(buffer, 4);
    }
    return bytes;
}

TEST(SttVoiceProfileStoreTest, LoadsTheVectorMadeByTheInstalledEmbeddingModel)
{
    VoiceProfileFixture fixture;
    const SttVoiceProfileStore profiles = fixture.profiles();
    EXPECT_EQ(profiles._file(QStringLiteral("json")), fixture.root("stt/voice/a_b_c.json"));
    EXPECT_EQ(profiles._file(QStringLiteral("f32")), fixture.root("stt/voice/a_b_c.f32"));
    // The two dots and the slash become three underscores, x_Y-9 stays, and the space and the
    // Hangul letter give one underscore each. With the slash replaced, the path stays inside
    // stt/voice.
    EXPECT_EQ(fixture.profiles(QStringLiteral("../x_Y-9 한")).
                  _file(QStringLiteral("json")),
              fixture.root("stt/voice/___x_Y-9__.json"));

    // Three stages: no files, the description alone, then both. Only the last one loads.
    EXPECT_FALSE(runCoro(profiles.load(fixture.installed)));
    test::writeFile(fixture.root("stt/voice/a_b_c.json"), json::dump(Json{{"embedding_sha256", campplusSha}}));
    EXPECT_FALSE(profiles.loadNow(fixture.installed)) << "vector file missing";
    test::writeFile(fixture.root("stt/voice/a_b_c.f32"), floats({0.25f, -1.5f}));
    EXPECT_EQ(runCoro(profiles.load(fixture.installed)), (QVector<float>{0.25f, -1.5f}));
}

TEST(SttVoiceProfileStoreTest, RefusesProfilesThatDoNotFit)
{
    struct Case {
        const char *name;
        QByteArray description;
        QByteArray vector;
        bool loads;
    };
    const QByteArray good = json::dump(Json{{"embedding_sha256", campplusSha}});
    // The vector must hold at least one whole 4-byte value, and its values must be finite: 4 bytes
    // load, 6 and 0 do not. The checksum comparison heeds case, so 64 times B does not match the
    // stored b, although a manifest would lower it while parsing.
    const Case cases[] = {
        {"4 bytes give one value", good, floats({0.5f}), true},
        {"6 bytes", good, QByteArray(6, '\0'), false},
        {"a value that is not a number", good, floats({0.5f, std::numeric_limits<float>::quiet_NaN()}), false},
        {"an infinite value", good, floats({-std::numeric_limits<float>::infinity(), 0.5f}), false},
        {"0 bytes", good, QByteArray(), false},
        {"upper-case checksum", json::dump(Json{{"embedding_sha256", std::string(64, 'B')}}), floats({1}), false},
        {"another checksum", json::dump(Json{{"embedding_sha256", std::string(64, 'a')}}), floats({1}), false},
        {"checksum a number", json::dump(Json{{"embedding_sha256", 5}}), floats({1}), false},
        {"description a list", "[]", floats({1}), false},
        {"description not JSON", "{", floats({1}), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        VoiceProfileFixture fixture;
        test::writeFile(fixture.root("stt/voice/a_b_c.json"), c.description);
        test::writeFile(fixture.root("stt/voice/a_b_c.f32"), c.vector);
        EXPECT_EQ(fixture.profiles().loadNow(fixture.installed).has_value(), c.loads);
    }

    VoiceProfileFixture fixture;
    test::writeFile(fixture.root("stt/voice/a_b_c.json"), good);
    test::writeFile(fixture.root("stt/voice/a_b_c.f32"), floats({1}));
    SttInstalledModels withoutEmbedding = fixture.installed;
    // Relies on campplus.onnx being last in the fixture's list. Without that entry there is no
    // checksum to compare the description with.
    withoutEmbedding.manifest.files.removeLast();
    EXPECT_FALSE(fixture.profiles().loadNow(withoutEmbedding));
    // The same two files load with the full set, so the refusal above comes from the missing
    // entry.
    EXPECT_TRUE(fixture.profiles().loadNow(fixture.installed));
}

} // namespace
} // namespace norvash
