/*
 * Checks the storage status page of the desktop settings on two levels. The first tests call the
 * plain functions for byte sizes, upload status and file labels with fixed inputs and compare the
 * exact wording. The fixture then opens an account database in a temporary folder, fills it with
 * SQL, and hands the page a loader that reads its statistics through RecordQueries. Rows must be
 * inserted before open(), because the tests read the page's texts once that load has ended. The
 * remaining tests cover a failed load with its retry, the back link, and a session with no
 * account.
 */
#include "RootTestSupport.h"

#include "data/AppDatabase.h"
#include "data/RecordQueries.h"
#include "desktop/settings/DesktopStorageStatusPage.h"
#include "ui/AppTheme.h"
#include "ui/DesktopPageFrame.h"
#include "ui/KoreanWordText.h"
#include "ui/UiTestSupport.h"

#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace norvash {
namespace {

using test::runCoro;

// --- the pure rules ------------------------------------------------------------------

TEST(StorageStatusRules, FormatBytesPicksUnitAndDecimals)
{
    // The values sit on both sides of each switch. Below 10 of a unit one decimal is shown, from
    // 10 on none. The unit is also chosen before rounding, so 1048575 bytes is 1023.999 KB and
    // reads "1024 KB", while one byte more reads "1.0 MB". MB is the largest unit here: 5 GB reads
    // "5120 MB".
    const struct {
        qint64 bytes;
        const char *text;
    } cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1536, "1.5 KB"},
        {10199, "10.0 KB"}, // 9.96 KB: one decimal chosen before rounding
        {10240, "10 KB"},
        {10752, "11 KB"},   // 10.5 rounds up
        {15360, "15 KB"},
        {1048575, "1024 KB"},
        {1048576, "1.0 MB"},
        {5LL * 1024 * 1024 * 1024, "5120 MB"},
    };
    // The byte count is streamed into the failure message, as the rows have no names of their own.
    for (const auto &c : cases)
        EXPECT_EQ(_formatBytes(c.bytes), QString::fromUtf8(c.text)) << c.bytes;
}

// The tone follows a fixed order: a failed file wins over uploads, and uploads win over
// "uploaded". Work on the server never changes the tone, it only adds lines below.
TEST(StorageStatusRules, UploadBoxPutsFailuresBeforeUploadsAndAddsServerWork)
{
    using Tone = StorageUploadStatus::Tone;
    // Five numbers of the same type, so their order matters: failed assets, assets uploading,
    // recordings uploading, recordings processing, recordings awaiting a choice. Other fields of
    // StorageStats keep their defaults.
    const auto stats = [](qint64 failed, qint64 assetsUp, qint64 recUp, qint64 processing, qint64 choice) {
        StorageStats s;
        s.assetsFailed = failed;
        s.assetsUploading = assetsUp;
        s.recordingsUploading = recUp;
        s.recordingsProcessing = processing;
        s.recordingsAwaitingChoice = choice;
        return s;
    };
    // Each row gives the expected tone, headline and extra lines. In the second, 2 assets and 3
    // recordings give one headline count of 5. In the last, the processing line comes before the
    // one for the waiting choice, and the headline counts just the single upload.
    const struct {
        const char *name;
        StorageStats stats;
        Tone tone;
        QString headline;
        QStringList extra;
    } cases[] = {
        {"one failed and two recordings uploading", stats(1, 0, 2, 0, 0), Tone::failed,
         QStringLiteral("올리지 못한 파일이 1개 있어요"), {}},
        {"attachments and recordings on their way add up", stats(0, 2, 3, 0, 0), Tone::uploading,
         QStringLiteral("이 컴퓨터에서 올리는 중 5개"), {}},
        {"nothing pending, three processing", stats(0, 0, 0, 3, 0), Tone::uploaded,
         QStringLiteral("모두 서버에 올라갔어요"), {QStringLiteral("서버에서 글로 바꾸거나 정리하는 중 3개")}},
        {"two waiting for the teacher's choice", stats(0, 1, 0, 1, 2), Tone::uploading,
         QStringLiteral("이 컴퓨터에서 올리는 중 1개"),
         {QStringLiteral("서버에서 글로 바꾸거나 정리하는 중 1개"), QStringLiteral("주제와 정리 형식을 골라야 하는 상담 2개")}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const StorageUploadStatus status = storageUploadStatus(c.stats);
        EXPECT_EQ(status.tone, c.tone);
        EXPECT_EQ(status.headline, c.headline);
        EXPECT_EQ(status.extraLines, c.extra);
    }
    // The detail text goes with the tone, so one input for each tone is enough: a failure, an
    // upload, and nothing pending.
    EXPECT_EQ(storageUploadStatus(stats(1, 0, 0, 0, 0)).detail,
              QStringLiteral("원본은 이 컴퓨터에 남아 있어요. 기록을 열어 다시 시도해 주세요."));
    EXPECT_EQ(storageUploadStatus(stats(0, 1, 0, 0, 0)).detail,
              QStringLiteral("인터넷이 연결되면 알아서 올라가요. 앱을 나가도 돼요."));
    EXPECT_EQ(storageUploadStatus(stats(0, 0, 0, 0, 0)).detail, QStringLiteral("다른 기기에서도 같은 기록을 볼 수 있어요."));
}

TEST(StorageStatusRules, FileKindsOutsideTheTableAreOtherFiles)
{
    // Labels are looked up by the exact kind text. "photo" is not in the table although "image"
    // is, so it falls back to the label for other files, and "zip" gets the paper clip icon in the
    // same way.
    EXPECT_EQ(_originalLabel(QStringLiteral("image")), QStringLiteral("사진"));
    EXPECT_EQ(_originalLabel(QStringLiteral("pdf")), QStringLiteral("PDF"));
    EXPECT_EQ(_originalLabel(QStringLiteral("hwp")), QStringLiteral("한글 파일"));
    EXPECT_EQ(_originalLabel(QStringLiteral("text")), QStringLiteral("대화 txt"));
    EXPECT_EQ(_originalLabel(QStringLiteral("photo")), QStringLiteral("기타 파일"));
    EXPECT_EQ(_originalIcon(QStringLiteral("zip")), SettingsGlyphKind::paperClip);
}

// --- the page over a real account database ----------------------------------------------

QStringList storageStatusPageTextsIn(const QWidget *widget)
{
    // Collects the visible texts below a widget in the order of the widget tree, which lets the
    // tests compare rows as plain lists. A null widget gives an empty list, so a card that was not
    // found shows up as a failed comparison and not as a crash.
    QStringList texts;
    if (!widget)
        return texts;
    // Visibility is asked relative to the window, so a text counts when neither it nor a parent
    // below the window has been hidden.
    for (const KoreanWordText *text : widget->findChildren<KoreanWordText *>())
        if (text->isVisibleTo(widget->window()))
            texts.append(text->text());
    return texts;
}

// Gives each test its own database file and an open window. Pages are put into the window's
// layout, which makes the window their owner.
class StorageStatusPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        AppDatabaseOptions options;
        options.supportDirectory = folder.path();
        // The database is created inside the temporary folder, so no rows carry over from one test
        // to the next.
        db = runCoro(AppDatabase::openForUser(QStringLiteral("teacher-1"), options));
        window = test::themedWindow(QSize(1000, 800));
        new QVBoxLayout(window.get());
        window->layout()->setContentsMargins(0, 0, 0, 0);
        ASSERT_TRUE(test::showAndWait(window.get()));
    }
    void TearDown() override
    {
        // The window goes first and takes the page with it, and so the loader that reads the
        // database. Closing the database before that would leave a live page over a closed one.
        window.reset();
        runCoro(db->close());
    }

    // Runs one statement and waits for it, so the row is there when the next line runs.
    void exec(const QString &sql, const QVariantList &values = {}) { runCoro(db->runStatement(sql, values)); }

    // Only the id and the kind differ between records; the other columns hold fixed values.
    void addRecord(const QString &id, const QString &kind)
    {
        exec(QStringLiteral("INSERT INTO records (id, local_updated_at, kind, capture_source, occurred_at, academic_year,"
                            " review_state) VALUES (?, 0, ?, 'typed', 1700000000, 2025, 'draft')"),
             {id, kind});
    }
    // The content type stays image/jpeg whatever the kind, so a label that differs between rows
    // can come only from the kind column.
    void addAttachment(const QString &id, const QString &recordId, const QString &kind, qint64 bytes)
    {
        exec(QStringLiteral("INSERT INTO attachments (id, local_updated_at, record_id, kind, content_type, size_bytes,"
                            " sha256, original_filename, ord, status, created_at) VALUES (?, 0, ?, ?, 'image/jpeg', ?,"
                            " 'x', 'a.jpg', 0, 'stored', 1700000000)"),
             {id, recordId, kind, bytes});
    }
    // A row of the upload queue for attachments. The state decides how the upload box counts it.
    void addAssetOutbox(const QString &id, const QString &recordId, const QString &state)
    {
        exec(QStringLiteral("INSERT INTO asset_outbox_rows (id, record_id, kind, local_path, sha256, size_bytes,"
                            " content_type, original_filename, ord, state, created_at) VALUES (?, ?, 'image', '/tmp/a.jpg',"
                            " 'x', 10, 'image/jpeg', 'a.jpg', 0, ?, 1700000000)"),
             {id, recordId, state});
    }
    // A row of the separate queue for recordings, which needs no row in records.
    void addRecording(const QString &id, const QString &state)
    {
        exec(QStringLiteral("INSERT INTO recording_outbox_rows (id, state, file_path, created_at, updated_at)"
                            " VALUES (?, ?, '/tmp/a.m4a', 1700000000, 1700000000)"),
             {id, state});
    }

    // Builds the page over the current rows and returns once its load has ended. The end may be
    // loaded or failed, so a test that depends on success has to check the state or the texts
    // itself.
    DesktopStorageStatusPage *open()
    {
        // Removes a page from an earlier call, so the window never holds two. Deleting the null
        // pointer of a first call does nothing.
        delete page;
        // The loader captures its own shared pointer and so does not reach the database through
        // the fixture.
        std::shared_ptr<AppDatabase> database = db;
        page = new DesktopStorageStatusPage(
            [database]() -> QCoro::Task<StorageStats> {
                // The queries object is a local of the coroutine and therefore stays alive while
                // the read is awaited.
                const RecordQueries queries(database);
                auto read = queries.storageStats();
                co_return co_await std::move(read);
            },
            [this] { ++backs; });
        window->layout()->addWidget(page);
        page->show();
        test::waitUntil([this] { return page->state() != DesktopStorageStatusPage::State::loading; });
        return page;
    }
    QStringList box() const { return storageStatusPageTextsIn(page->findChild<QWidget *>(QStringLiteral("desktop-storage-upload-status"))); }
    QStringList records() const { return storageStatusPageTextsIn(page->findChild<QWidget *>(QStringLiteral("desktop-storage-records"))); }
    QStringList originals() const
    {
        return storageStatusPageTextsIn(page->findChild<QWidget *>(QStringLiteral("desktop-storage-originals")));
    }

    // Declared first and so destroyed last, after the database pointer that works inside it.
    QTemporaryDir folder;
    std::shared_ptr<AppDatabase> db;
    std::unique_ptr<QWidget> window;
    // The window owns the page; this pointer turns null by itself when the page is deleted.
    QPointer<DesktopStorageStatusPage> page;
    // Counts how often the page asked to go back.
    int backs = 0;
};

// The failed attachment gives a count of 1. Were o3 counted too, the headline would read 2, and o1
// and o2 must not appear as uploads next to the failure.
TEST_F(StorageStatusPageTest, FailedAttachmentOutranksRecordingsOnTheirWay)
{
    addRecord(QStringLiteral("r1"), QStringLiteral("observation"));
    addAssetOutbox(QStringLiteral("a1"), QStringLiteral("r1"), QStringLiteral("failed"));
    addRecording(QStringLiteral("o1"), QStringLiteral("pending_upload"));
    addRecording(QStringLiteral("o2"), QStringLiteral("creating"));
    // A recording whose own upload failed is not a failed file.
    addRecording(QStringLiteral("o3"), QStringLiteral("failed"));
    open();
    ASSERT_EQ(page->state(), DesktopStorageStatusPage::State::loaded);
    EXPECT_TRUE(box().contains(QStringLiteral("올리지 못한 파일이 1개 있어요"))) << box().join(u'|').toStdString();
    EXPECT_FALSE(box().join(u'|').contains(QStringLiteral("올리는 중")));
    auto *icon = page->findChild<SettingsGlyph *>(QStringLiteral("desktop-storage-upload-icon"));
    ASSERT_NE(icon, nullptr);
    // The opaque red of the failure tone, compared as ARGB.
    EXPECT_EQ(icon->color().rgba(), 0xFFFF4242u);
}

// Processing is 3 because "uploaded" and "processing" are added up (1 + 2). The two
// "options_pending" rows make the choice line, and "done" counts in neither.
TEST_F(StorageStatusPageTest, ServerWorkAddsLinesUnderTheGreenBox)
{
    addRecording(QStringLiteral("p1"), QStringLiteral("uploaded"));
    addRecording(QStringLiteral("p2"), QStringLiteral("processing"));
    addRecording(QStringLiteral("p3"), QStringLiteral("processing"));
    addRecording(QStringLiteral("c1"), QStringLiteral("options_pending"));
    addRecording(QStringLiteral("c2"), QStringLiteral("options_pending"));
    addRecording(QStringLiteral("d1"), QStringLiteral("done"));
    open();
    // The whole list is compared, so the order headline, detail, processing, choice is fixed as
    // well.
    EXPECT_EQ(box(), (QStringList{QStringLiteral("모두 서버에 올라갔어요"), QStringLiteral("다른 기기에서도 같은 기록을 볼 수 있어요."),
                                  QStringLiteral("서버에서 글로 바꾸거나 정리하는 중 3개"),
                                  QStringLiteral("주제와 정리 형식을 골라야 하는 상담 2개")}));
    EXPECT_EQ(page->findChild<SettingsGlyph *>(QStringLiteral("desktop-storage-upload-icon"))->color().rgba(), 0xFF00BF40u);
}

TEST_F(StorageStatusPageTest, EmptyDatabaseSaysSoInEachCard)
{
    open();
    EXPECT_EQ(records(), QStringList{QStringLiteral("아직 남긴 기록이 없어요.")});
    EXPECT_EQ(originals(), QStringList{QStringLiteral("첨부된 원본 파일이 없어요.")});
    QStringList values;
    // Both section headers share this object name; records come first, then files.
    for (auto *value : page->findChildren<KoreanWordText *>(QStringLiteral("desktop-storage-section-value")))
        values.append(value->text());
    EXPECT_EQ(values, (QStringList{QStringLiteral("0건"), QStringLiteral("0개")}));
    // With no recorded sessions the voice line is not created at all, as opposed to showing a
    // zero.
    EXPECT_EQ(page->findChild<QWidget *>(QStringLiteral("desktop-storage-voice")), nullptr);
}

// Covers grouping, order and totals at once. Kinds the program does not know must still be
// counted, so the sums match the number of rows.
TEST_F(StorageStatusPageTest, CountsRecordsByKindAndFilesByKind)
{
    addRecord(QStringLiteral("r1"), QStringLiteral("observation"));
    addRecord(QStringLiteral("r2"), QStringLiteral("counsel_student"));
    addRecord(QStringLiteral("r3"), QStringLiteral("made_up_kind"));
    addRecord(QStringLiteral("r4"), QStringLiteral("counsel_unknown"));
    addAttachment(QStringLiteral("f1"), QStringLiteral("r1"), QStringLiteral("image"), 1000);
    addAttachment(QStringLiteral("f2"), QStringLiteral("r1"), QStringLiteral("zip"), 200);
    addAttachment(QStringLiteral("f3"), QStringLiteral("r1"), QStringLiteral("audio"), 48);
    addAttachment(QStringLiteral("f4"), QStringLiteral("r2"), QStringLiteral("image"), 800);
    // A session from voice on r2 makes that record the one counted in the line about recordings.
    exec(QStringLiteral("INSERT INTO sessions (id, local_updated_at, record_id, source, status, occurred_at, academic_year)"
                        " VALUES ('s1', 0, 'r2', 'voice', 'confirmed', 1700000000, 2025)"));
    open();
    // Kind order: student counselling, then the unknown kind (the unnamed kind joins it), then observation.
    EXPECT_EQ(records(), (QStringList{QStringLiteral("학생 상담"), QStringLiteral("1건"), QStringLiteral("상담(종류 미정)"),
                                      QStringLiteral("2건"), QStringLiteral("관찰"), QStringLiteral("1건")}));
    // Sorted by the kind text: audio, image, zip; both unknown kinds are "기타 파일".
    EXPECT_EQ(originals(), (QStringList{QStringLiteral("기타 파일"), QStringLiteral("1개"), QStringLiteral("사진"),
                                        QStringLiteral("2개"), QStringLiteral("기타 파일"), QStringLiteral("1개")}));
    QStringList values;
    for (auto *value : page->findChildren<KoreanWordText *>(QStringLiteral("desktop-storage-section-value")))
        values.append(value->text());
    // The total takes in files of unknown kinds too: 1000 + 200 + 48 + 800 = 2048 bytes, which
    // reads "2.0 KB".
    EXPECT_EQ(values, (QStringList{QStringLiteral("4건"), QStringLiteral("4개 · 2.0 KB")}));
    auto *voice = page->findChild<KoreanWordText *>(QStringLiteral("desktop-storage-voice"));
    ASSERT_NE(voice, nullptr);
    EXPECT_EQ(voice->text(), QStringLiteral("그중 녹음으로 남긴 기록 1건"));
    test::saveScreen(window.get(), QStringLiteral("storage-status"));
}

TEST_F(StorageStatusPageTest, FailedLoadOffersRetryThatLoadsAgain)
{
    int calls = 0;
    std::shared_ptr<AppDatabase> database = db;
    // Fails on the first call and reads the database from the second on. The exception leaves the
    // coroutine through its task, so the page meets it where it awaits the load.
    page = new DesktopStorageStatusPage([&calls, database]() -> QCoro::Task<StorageStats> {
        if (++calls == 1)
            throw std::runtime_error("database is locked");
        const RecordQueries queries(database);
        auto read = queries.storageStats();
        co_return co_await std::move(read);
    });
    window->layout()->addWidget(page);
    page->show();
    ASSERT_TRUE(test::waitUntil([this] { return page->state() == DesktopStorageStatusPage::State::failed; }));
    EXPECT_TRUE(storageStatusPageTextsIn(page).contains(QStringLiteral("보관 현황을 불러오지 못했어요.")));
    // The text of the exception must not reach the teacher; only the page's own wording is shown.
    EXPECT_FALSE(storageStatusPageTextsIn(page).join(u'|').contains(QStringLiteral("locked")));
    test::saveScreen(window.get(), QStringLiteral("storage-status-failed"));
    auto *retry = page->findChild<QPushButton *>(QStringLiteral("desktop-storage-retry"));
    ASSERT_NE(retry, nullptr);
    EXPECT_EQ(retry->text(), QStringLiteral("다시 시도"));
    QTest::mouseClick(retry, Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([this] { return page->state() == DesktopStorageStatusPage::State::loaded; }));
    // One failed load and one retry: the click starts exactly one more load.
    EXPECT_EQ(calls, 2);
}

TEST_F(StorageStatusPageTest, BackLinkAndTitle)
{
    open();
    DesktopPageHeader *header = page->frame()->header();
    ASSERT_NE(header->backLink(), nullptr);
    EXPECT_TRUE(header->backLink()->text().contains(QStringLiteral("설정")));
    // The page does not navigate by itself; a click on the link calls the function passed to it,
    // once.
    QTest::mouseClick(header->backLink(), Qt::LeftButton);
    EXPECT_EQ(backs, 1);
}

// Without an open account the page fails to load, whatever the coordinator is doing.
TEST(StorageStatusPageNoAccount, ShowsTheFailureWithRetry)
{
    registerAppFonts();
    test::RootDevService dev;
    ASSERT_TRUE(dev.listen());
    VirtualClock clock;
    test::SessionInstance instance(dev.service.baseUrl(), clock);
    // Nobody signed up on this instance, so the session has no scope and with it no account to
    // read from.
    ASSERT_FALSE(instance.session->scope().has_value());
    auto window = test::themedWindow(QSize(900, 600));
    // This constructor takes the session in place of a loader. The window is the parent and is
    // declared after the session, so it is destroyed first and the page never outlives the session
    // it was given.
    auto *page = new DesktopStorageStatusPage(*instance.session, {}, window.get());
    // No layout manages the page here, so it gets its size by hand.
    page->resize(window->size());
    ASSERT_TRUE(test::showAndWait(window.get()));
    ASSERT_TRUE(test::waitUntil([page] { return page->state() == DesktopStorageStatusPage::State::failed; }));
    EXPECT_TRUE(storageStatusPageTextsIn(page).contains(QStringLiteral("보관 현황을 불러오지 못했어요.")));
    EXPECT_NE(page->findChild<QPushButton *>(QStringLiteral("desktop-storage-retry")), nullptr);
}

} // namespace
} // namespace norvash
