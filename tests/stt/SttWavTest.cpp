/*
 * Checks the sidecar wav helpers and the encoding step on real files in temporary folders. The
 * path helpers are compared as plain text, and repairWav is run on files of chosen lengths whose
 * contents are then read back. _writeAtomically gets small coroutine writers that inspect, fill,
 * abandon or delete the partial file, so the tests see the state during the write as well as after
 * it. The last test drives sttEncodeAacFile through a bridge without a handler and through a
 * scripted one that also sends progress.
 */
#include "stt/SttWav.h"

#include "ScriptedM4Bridge.h"
#include "stt/NativeM4Bridge.h"
#include "support/CoroTest.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

namespace norvash {
namespace {

using test::runCoro;

QByteArray readAll(const QString &path)
{
    QFile file(path);
    // An unreadable file and an empty one look the same here, so a check for existence has to be
    // made separately.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

quint32 le32(const QByteArray &bytes, int offset)
{
    // The offset is not checked; the header test asserts a length of 44 before it reads fields.
    return qFromLittleEndian<quint32>(bytes.constData() + offset);
}

quint16 le16(const QByteArray &bytes, int offset)
{
    return qFromLittleEndian<quint16>(bytes.constData() + offset);
}

// Bytes that are not a valid header, so a rewrite shows.
QByteArray noise(int size)
{
    // The bytes run from 0xA0 to 0xA6, none of which is ASCII, so no chunk name such as RIFF can
    // turn up by chance.
    QByteArray bytes;
    for (int i = 0; i < size; ++i)
        bytes.append(char(0xA0 + i % 7));
    return bytes;
}

TEST(SttWavTest, SidecarPathReplacesOnlyTheFileExtension)
{
    const struct {
        const char *recording;
        const char *sidecar;
    } cases[] = {
        {"/a.b/rec", "/a.b/rec.stt.wav"},
        {"/x/rec.m4a", "/x/rec.stt.wav"},
        {"C:\\a.b\\rec", "C:\\a.b\\rec.stt.wav"},
        {"C:\\x\\rec.tar.m4a", "C:\\x\\rec.tar.stt.wav"},
        {"rec.wav", "rec.stt.wav"},
        {"/x/.hidden", "/x/.stt.wav"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(sttWavPathFor(QString::fromUtf8(c.recording)), QString::fromUtf8(c.sidecar)) << c.recording;
    // The partial name keeps the real extension at the end and puts .part before it; without an
    // extension, .part itself comes last.
    EXPECT_EQ(_partialPath(QStringLiteral("/x/rec.m4a")), QStringLiteral("/x/rec.part.m4a"));
    EXPECT_EQ(_partialPath(QStringLiteral("/x.y/rec")), QStringLiteral("/x.y/rec.part"));
    EXPECT_EQ(_partialPath(QStringLiteral("C:\\x.y\\rec")), QStringLiteral("C:\\x.y\\rec.part"));
    EXPECT_EQ(_partialPath(QStringLiteral("/x/rec.stt.wav")), QStringLiteral("/x/rec.stt.part.wav"));
}

TEST(SttWavTest, RepairRewritesTheHeaderToMatchTheLength)
{
    QTemporaryDir dir;
    // The data size is the length minus the 44 header bytes, rounded down to whole 2-byte samples.
    // 45 leaves 1 byte and gives 0; 1045 leaves 1001 and gives 1000; 1046 leaves 1002 and keeps
    // them. Files shorter than a header count as 0.
    const struct {
        int size;
        qint64 dataBytes;
    } cases[] = {{0, 0}, {43, 0}, {44, 0}, {45, 0}, {1045, 1000}, {1046, 1002}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        const QString path = dir.filePath(QStringLiteral("r%1.stt.wav").arg(c.size));
        const QByteArray original = noise(c.size);
        ASSERT_TRUE(test::writeFile(path, original));
        // The header is still noise at this point, so the answer has to come from the file length.
        EXPECT_EQ(wavDataBytes(path), c.dataBytes);
        EXPECT_EQ(repairWav(path), c.dataBytes);
        const QByteArray repaired = readAll(path);
        // Repair neither pads nor cuts: with 1045 bytes the odd last byte stays in the file
        // although the header declares 1000.
        ASSERT_EQ(repaired.size(), c.size);
        // With no room for a header the file is left as it is, so the header checks below do not
        // apply.
        if (c.size < 44) {
            EXPECT_EQ(repaired, original);
            continue;
        }
        EXPECT_EQ(repaired.left(44), _header(quint32(c.dataBytes)));
        EXPECT_EQ(repaired.mid(44), original.mid(44));
        EXPECT_EQ(wavDataBytes(path), c.dataBytes);
    }

    const QByteArray header = _header(1000);
    ASSERT_EQ(header.size(), 44);
    EXPECT_EQ(header.mid(0, 4), QByteArray("RIFF"));
    // The RIFF size counts what follows its own field: 36 remaining header bytes + 1000 data bytes
    // = 1036.
    EXPECT_EQ(le32(header, 4), 1036u);
    EXPECT_EQ(header.mid(8, 4), QByteArray("WAVE"));
    EXPECT_EQ(header.mid(12, 4), QByteArray("fmt "));
    EXPECT_EQ(le32(header, 16), 16u);
    EXPECT_EQ(le16(header, 20), 1);
    EXPECT_EQ(le16(header, 22), 1);
    EXPECT_EQ(le32(header, 24), 16000u);
    // 16000 samples * 2 bytes = 32000 bytes a second, with 2 bytes a frame in the field after it.
    EXPECT_EQ(le32(header, 28), 32000u);
    EXPECT_EQ(le16(header, 32), 2);
    EXPECT_EQ(le16(header, 34), 16);
    EXPECT_EQ(header.mid(36, 4), QByteArray("data"));
    EXPECT_EQ(le32(header, 40), 1000u);
    EXPECT_EQ(le32(_header(0), 4), 36u);
}

TEST(SttWavTest, MissingOrUnusableFilesFail)
{
    QTemporaryDir dir;
    // Measuring needs an existing file, whereas repairing below creates one.
    EXPECT_THROW(wavDataBytes(dir.filePath(QStringLiteral("missing.stt.wav"))), SttFileException);
    // A missing sidecar comes into being empty.
    const QString created = dir.filePath(QStringLiteral("new.stt.wav"));
    EXPECT_EQ(repairWav(created), 0);
    EXPECT_TRUE(QFileInfo::exists(created));
    EXPECT_EQ(QFileInfo(created).size(), 0);
    // The file may be created but not its folder; _writeAtomically, in contrast, makes missing
    // folders.
    EXPECT_THROW(repairWav(dir.filePath(QStringLiteral("no/such/folder.wav"))), SttFileException);
    EXPECT_THROW(repairWav(dir.path()), SttFileException);
}

TEST(SttWavTest, WriteAtomicallyWritesThePartialFileAndRenamesIt)
{
    QTemporaryDir dir;
    // Neither deep nor er exists yet, so creating them is part of what is tested.
    const QString target = dir.filePath(QStringLiteral("deep/er/rec.m4a"));
    const QString partial = dir.filePath(QStringLiteral("deep/er/rec.part.m4a"));
    QString seen;
    QFileDevice::Permissions permissions;
    // The captures live in the closure, not in the coroutine frame, so the closure has to outlast
    // the task; as a temporary it lasts until the whole runCoro statement ends. The co_return
    // makes the body a coroutine.
    runCoro(_writeAtomically(target, [&](QString path) -> QCoro::Task<> {
        seen = path;
        // Read inside the writer because the partial path is gone after the rename. The file
        // already exists here, empty and closed to group and others, before a byte of content is
        // written.
        permissions = QFileInfo(path).permissions();
        EXPECT_EQ(QFileInfo(path).size(), 0);
        EXPECT_TRUE(test::writeFile(path, "new"));
        co_return;
    }));
    EXPECT_EQ(seen, partial);
    EXPECT_FALSE(permissions & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup | QFileDevice::WriteOther));
    EXPECT_TRUE(permissions & QFileDevice::ReadOwner);
    EXPECT_EQ(readAll(target), QByteArray("new"));
    EXPECT_FALSE(QFileInfo::exists(partial));

    // A stale partial file from an earlier crash is deleted first.
    ASSERT_TRUE(test::writeFile(partial, "stale bytes from before"));
    // The target also exists by now, so this run shows in addition that the rename replaces an
    // older file.
    runCoro(_writeAtomically(target, [&](QString path) -> QCoro::Task<> {
        EXPECT_EQ(QFileInfo(path).size(), 0);
        EXPECT_TRUE(test::writeFile(path, "newer"));
        co_return;
    }));
    EXPECT_EQ(readAll(target), QByteArray("newer"));
}

TEST(SttWavTest, FailedWriterLeavesTheTargetAsItWas)
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("rec.m4a"));
    ASSERT_TRUE(test::writeFile(target, "old"));
    // The writer fails with two bytes on disk. Its exception must come through with its own type,
    // the partial file must go, and the old target must stay whole.
    EXPECT_THROW(runCoro(_writeAtomically(target, [](QString path) -> QCoro::Task<> {
                     QFile file(path);
                     EXPECT_TRUE(file.open(QIODevice::WriteOnly));
                     file.write("ha");
                     file.close();
                     throw std::runtime_error("encoder crashed");
                     co_return;
                 })),
                 std::runtime_error);
    EXPECT_EQ(readAll(target), QByteArray("old"));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("rec.part.m4a"))));

    // A writer that removes its file makes the rename fail; nothing is left.
    const QString fresh = dir.filePath(QStringLiteral("fresh.m4a"));
    EXPECT_THROW(runCoro(_writeAtomically(fresh, [](QString path) -> QCoro::Task<> {
                     QFile::remove(path);
                     co_return;
                 })),
                 SttFileException);
    EXPECT_FALSE(QFileInfo::exists(fresh));
    // The one file left is the target of the first half; neither partial path has survived.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("rec.m4a")});
}

TEST(SttWavTest, EncodingGoesThroughTheNativeCodec)
{
    QTemporaryDir dir;
    const QString wav = dir.filePath(QStringLiteral("rec.stt.wav"));
    const QString m4a = dir.filePath(QStringLiteral("rec.m4a"));

    DesktopM4Bridge desktop;
    try {
        runCoro(sttEncodeAacFile(desktop, wav, m4a));
        ADD_FAILURE() << "encoded without a handler";
    } catch (const NativeChannelException &error) {
        EXPECT_EQ(error.message(), QStringLiteral("No handler for kr.norvash/m4"));
    }
    // The failed call must remove its partial file as well. The wav was never created, which shows
    // that its path is handed on without the file being opened first.
    EXPECT_TRUE(QDir(dir.path()).isEmpty());

    QList<double> fractions;
    // The handler needs the bridge it is passed to, which does not exist yet while the lambda is
    // written. The pointer is filled in right after construction, before the first call can use
    // it.
    test::ScriptedM4Bridge *scripted = nullptr;
    test::ScriptedM4Bridge bridge([&](const QString &, const Json &arguments) {
        // The codec is told the partial path, not the final one, so progress has to name that path
        // to be matched.
        const QString target = json::string(arguments["m4aPath"]);
        for (double fraction : {-0.5, 0.5, 2.0})
            scripted->handleIncomingCall(QStringLiteral("codecProgress"), Json{{"target", json::toStd(target)}, {"fraction", fraction}});
        // Progress for another target must be dropped, so 0.7 may not appear in the fractions.
        scripted->handleIncomingCall(QStringLiteral("codecProgress"), Json{{"target", "/elsewhere.m4a"}, {"fraction", 0.7}});
        EXPECT_TRUE(test::writeFile(target, "aac"));
        return Json();
    });
    scripted = &bridge;
    runCoro(sttEncodeAacFile(bridge, wav, m4a, [&](double fraction) { fractions.append(fraction); }));
    ASSERT_EQ(bridge.calls.size(), 1);
    EXPECT_EQ(bridge.calls[0].first, QStringLiteral("encodeAac"));
    EXPECT_EQ(bridge.calls[0].second, (Json{{"wavPath", json::toStd(wav)},
                                            {"m4aPath", json::toStd(dir.filePath(QStringLiteral("rec.part.m4a")))},
                                            {"progress", true}}));
    // Fractions are clamped to the range 0 to 1: -0.5 arrives as 0.0, 0.5 unchanged and 2.0 as
    // 1.0.
    EXPECT_EQ(fractions, (QList<double>{0.0, 0.5, 1.0}));
    EXPECT_EQ(readAll(m4a), QByteArray("aac"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("rec.m4a")});

    // After the call, progress for that path reaches nobody.
    bridge.handleIncomingCall(QStringLiteral("codecProgress"),
                              Json{{"target", json::toStd(dir.filePath(QStringLiteral("rec.part.m4a")))}, {"fraction", 0.9}});
    EXPECT_EQ(fractions.size(), 3);
}

} // namespace
} // namespace norvash
