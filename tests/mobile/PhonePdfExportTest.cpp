// The phone's counselling-log PDF: what a phone record puts into the log,
// its file name and fonts, the file saved where the teacher chooses, and
// what the teacher sees when it cannot be made.
#include "support/TestPaths.h"
#include "MobileStoreFixture.h"
#include "services/PdfTestSupport.h"
#include "ui/ModalTestSupport.h"
#include "ui/UiTestSupport.h"

#include "mobile/navigation/PhoneNavigator.h"
#include "mobile/services/PdfExport.h"
#include "services/pdf/PdfBuilder.h"
#include "services/pdf/PdfFontCache.h"
#include "platform/SaveDialog.h"

#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>

namespace norvash::mobile {
namespace {

using test::runCoro;
using test::runOnPdf;

// 5 March 2026, 00:30 in Seoul.
const QDateTime kOccurred = QDateTime(QDate(2026, 3, 4), QTime(15, 30), Qt::UTC);

// Everything not passed in is fixed, so a test varies only the name, draft, status and id. Without
// a recordId there is no stored row to take a number or seal from.
CounselRecord phoneRecord(const QString &studentName, const QString &draftText, const QString &status,
                          std::optional<QString> recordId = std::nullopt)
{
    CounselRecordOptions options;
    options.recordId = std::move(recordId);
    options.status = status;
    options.draftText = draftText;
    options.originalText = QStringLiteral("오늘 상담에서 친구 이야기를 했어요.");
    return CounselRecord(QStringLiteral("3-2"), kOccurred, QStringLiteral("fmt_summary5"), QStringLiteral("session-1"),
                         QStringLiteral("글로 입력"), studentName, QStringLiteral("s1"),
                         {QStringLiteral("peer"), QStringLiteral("교우관계"), QStringLiteral("academic")}, options);
}

// Answers each request with a new file in its folder (none while
// cancelling) and reads back what was written there.
class PhonePdfSaveDialog final : public SaveDialog {
public:
    // The request is noted before the cancel check, so requests counts cancelled dialogs and paths
    // does not. The file is named after the request count, saved-1.pdf for the first, so two
    // exports with the same suggested name do not overwrite each other.
    QCoro::Task<std::optional<QString>> chooseSavePath(QString suggestedName, QList<SaveFileTypeGroup>) override
    {
        requests.append(suggestedName);
        if (cancel)
            co_return std::nullopt;
        const QString path = folder.filePath(QStringLiteral("saved-%1.pdf").arg(requests.size()));
        paths.append(path);
        co_return path;
    }
    // A path that was chosen but not written is skipped, so the size counts files that exist and
    // can be polled until an export has written its own. An index therefore counts existing files,
    // not requests.
    QList<QByteArray> saved() const
    {
        QList<QByteArray> files;
        for (const QString &path : paths) {
            QFile file(path);
            if (file.open(QIODevice::ReadOnly))
                files.append(file.readAll());
        }
        return files;
    }

    QTemporaryDir folder;
    QStringList requests;
    QStringList paths;
    bool cancel = false;
};

// Exports from a screen inside a real navigator, against a service whose profile and feature
// answers are set here, and catches the PDF through a save dialog that asks nobody.
class PhonePdfExportTest : public test::MobileStoreTest {
protected:
    void SetUp() override
    {
        test::MobileStoreTest::SetUp();
        // The school and teacher names the log is expected to print come from this answer once a
        // test has signed in.
        service.on("GET", QStringLiteral("/me"), [](const fake::FakeRequest &) {
            return fake::FakeResponse::json(200, Json{{"email", "teacher@example.com"},
                                                      {"display_name", "담임"},
                                                      {"school_name", "한빛초등학교"},
                                                      {"password_must_change", false}});
        });
        // features is read when the request arrives, not when the handler is registered, so a test
        // can change the member and have the next request answer with the new switches.
        service.on("GET", QStringLiteral("/catalog/config"), [this](const fake::FakeRequest &) {
            return fake::FakeResponse::json(200, Json{{"taxonomy", Json::object()},
                                                      {"risk", Json::object()},
                                                      {"errors", Json::array()},
                                                      {"features", features}});
        });
        window = test::themedWindow(PhoneNavigator::frameSize);
        // The routes and haptics are null: these tests open only plain widgets, and the export
        // needs just the way from a widget to the store and session.
        navigator = new PhoneNavigator(PhoneContext{store.get(), &session(), nullptr, nullptr}, new QWidget,
                                       window.get());
        navigator->setGeometry(QRect(QPoint(0, 0), PhoneNavigator::frameSize));
        window->show();
        // A process-wide pointer to a member of this fixture; TearDown has to clear it before the
        // fixture goes.
        SaveDialog::setCurrent(&saver);
        // An empty folder name means the program's own fonts. The cache is cleared too, or fonts
        // read by an earlier test would hide a folder set by this one.
        PdfFontCache::setFolder(QString());
        PdfExport::clearFontCacheForTests();
    }
    // The shared settings go back first, then the window, and the base last, because the navigator
    // in the window points to the base's store and session.
    void TearDown() override
    {
        SaveDialog::setCurrent(nullptr);
        PdfFontCache::setFolder(QString());
        PdfExport::clearFontCacheForTests();
        window.reset();
        test::MobileStoreTest::TearDown();
    }

    // Leaves a plain widget open on top of the first screen and returns it as the context for an
    // export. The route's result is not needed, so the started push is dropped.
    QWidget *openScreen()
    {
        auto *screen = new QWidget;
        test::start(navigator->push(screen));
        return screen;
    }
    // A record row with a number and an original seal of its body.
    void putNumberedRecord(const QString &id)
    {
        // The number 2026-0007 and the revision count of 2 exist only in this row. Its body and
        // time differ from those phoneRecord sets, so a log that took them from the row would fail
        // the comparisons.
        runCoro(db().runStatement(
            QStringLiteral("INSERT INTO records (id, kind, capture_source, occurred_at, academic_year, body, review_state, "
                           "record_no, revision_count, local_updated_at) VALUES (?, 'counsel_student', 'typed', 1772582700, "
                           "2026, '본문', 'reviewed', '2026-0007', 2, 1772582700)"),
            QVariantList{id}));
        // The seal points to the record by its id and gets a derived id of its own, such as
        // record-7-original. The hash is 64 letters "a", the length of a SHA-256 in hex.
        runCoro(db().runStatement(
            QStringLiteral("INSERT INTO record_seals (id, record_id, kind, sha256, canonical_version, sealed_at) "
                           "VALUES (?, ?, 'original', ?, 1, 1772582800)"),
            QVariantList{QString(id + QStringLiteral("-original")), id, QString(64, QLatin1Char('a'))}));
    }
    // Reads the text back with pdftotext. The index has to be below saved().size(), so callers
    // assert the size first.
    QString printedText(qsizetype index) const
    {
        return runOnPdf(QStringLiteral("pdftotext"), {QStringLiteral("-layout")}, saver.saved().at(index)).out;
    }
    // The first visible button in the snack host, or null when the snack offers no action.
    QPushButton *snackAction() const
    {
        for (QPushButton *button : SnackBarHost::of(window.get())->findChildren<QPushButton *>())
            if (button->isVisible())
                return button;
        return nullptr;
    }

    // Both switches start on; a test changes them before the sign-in that should see them.
    Json features = Json{{"record_no", true}, {"seal", true}};
    std::unique_ptr<QWidget> window;
    PhoneNavigator *navigator = nullptr;
    PhonePdfSaveDialog saver;
};

TEST_F(PhonePdfExportTest, TheLogCarriesTheRecordTheProfileAndTheSwitches)
{
    signIn();
    putNumberedRecord(QStringLiteral("record-7"));
    QWidget *screen = openScreen();

    // The slash becomes an underscore, since it would split the name into folders. The date is the
    // one in Seoul: 15:30 UTC on 4 March is 00:30 on 5 March, hence 20260305.
    EXPECT_EQ(PdfExport::_fileName(phoneRecord(QStringLiteral("김/민"), QString(), QStringLiteral("draft_ready"))),
              u"상담일지_김_민_20260305.pdf");

    // The draft decides whether there is a label, the status whether it counts as reviewed. A
    // blank draft has no reviewed value at all, not false, even though its record is confirmed.
    const struct {
        const char *name;
        QString draft;
        QString status;
        std::optional<QString> aiLabel;
        std::optional<bool> aiReviewed;
    } drafts[] = {
        {"a blank draft has no AI label", QStringLiteral(" \n\t"), QStringLiteral("confirmed"), std::nullopt, std::nullopt},
        {"a draft to review is AI content not reviewed", QStringLiteral("친구 관계를 이야기함."),
         QStringLiteral("draft_ready"), QStringLiteral("AI 초안"), false},
        {"a confirmed draft is reviewed", QStringLiteral("친구 관계를 이야기함."), QStringLiteral("confirmed"),
         QStringLiteral("AI 초안"), true},
    };
    for (const auto &entry : drafts) {
        SCOPED_TRACE(entry.name);
        const PdfExportDto dto = runCoro(PdfExport::_dto(screen, phoneRecord(QStringLiteral("김민"), entry.draft,
                                                                               entry.status, QStringLiteral("record-7"))));
        EXPECT_EQ(dto.title, u"상 담 일 지");
        EXPECT_EQ(dto.schoolName, u"한빛초등학교");
        EXPECT_EQ(dto.teacherName, u"담임");
        EXPECT_TRUE(dto.recordNoEnabled);
        EXPECT_TRUE(dto.sealEnabled);
        ASSERT_EQ(dto.records.size(), 1);
        const PdfRecordDto &printed = dto.records.constFirst();
        EXPECT_EQ(printed.aiLabel, entry.aiLabel);
        EXPECT_EQ(printed.aiReviewed, entry.aiReviewed);
        // The body is the draft as it stands; even the one made only of white space is not
        // trimmed.
        EXPECT_EQ(printed.body, entry.draft);
        EXPECT_EQ(printed.className, u"3-2");
        // The full UTC time is carried over; only the file name above is cut down to a local day.
        EXPECT_EQ(printed.date, kOccurred);
        EXPECT_EQ(printed.formatName, u"fmt_summary5");
        EXPECT_EQ(printed.source, u"글로 입력");
        EXPECT_EQ(printed.studentName, u"김민");
        // Codes become labels and repeats are dropped: "peer" turns into 교우관계, which the list
        // already holds as a label, and "academic" into 학업, so three entries become two.
        EXPECT_EQ(printed.topics, (QStringList{"교우관계", "학업"}));
        EXPECT_EQ(printed.originalText, u"오늘 상담에서 친구 이야기를 했어요.");
        EXPECT_EQ(printed.recordId, u"record-7");
        // The number, revision count and fingerprint are not part of the CounselRecord; they are
        // found through its recordId in the rows written by putNumberedRecord.
        EXPECT_EQ(printed.recordNo, u"2026-0007");
        EXPECT_EQ(printed.revisionCount, 2);
        EXPECT_EQ(printed.fingerprintSha256, QString(64, QLatin1Char('a')));
        EXPECT_TRUE(printed.firstReceivedAt.has_value());
    }

    // The same session with both switches on, but no recordId: the number and receipt time stay
    // empty and the count is 0, instead of the export failing.
    const PdfExportDto unsaved =
        runCoro(PdfExport::_dto(screen, phoneRecord(QStringLiteral("김민"), QString(), QStringLiteral("confirmed"))));
    EXPECT_FALSE(unsaved.records.constFirst().recordNo.has_value());
    EXPECT_FALSE(unsaved.records.constFirst().firstReceivedAt.has_value());
    EXPECT_EQ(unsaved.records.constFirst().revisionCount, 0);

    // The number prints only while the switch is on, whatever the metadata holds.
    runCoro(PdfExport::preview(screen, phoneRecord(QStringLiteral("김민"), QStringLiteral("본문"),
                                                   QStringLiteral("confirmed"), QStringLiteral("record-7"))));
    // The new switches reach the session with the next catalog request, hence the sign-out and
    // second sign-in. The same record is then exported again, so the switches are what differs
    // between the two files.
    features = Json{{"record_no", false}, {"seal", false}};
    runCoro(session().signOut());
    signIn();
    runCoro(PdfExport::preview(screen, phoneRecord(QStringLiteral("김민"), QStringLiteral("본문"),
                                                   QStringLiteral("confirmed"), QStringLiteral("record-7"))));
    // An ASSERT, because printedText below indexes both files.
    ASSERT_EQ(saver.saved().size(), 2);
    EXPECT_EQ(saver.requests.at(0), u"상담일지_김민_20260305.pdf");
    EXPECT_TRUE(printedText(0).contains(QStringLiteral("기록 번호"))) << qPrintable(printedText(0));
    EXPECT_TRUE(printedText(0).contains(QStringLiteral("2026-0007"))) << qPrintable(printedText(0));
    EXPECT_FALSE(printedText(1).contains(QStringLiteral("기록 번호"))) << qPrintable(printedText(1));
    // Looks for the digits alone as well, so a number printed without its heading would still be
    // caught.
    EXPECT_FALSE(printedText(1).contains(QStringLiteral("0007"))) << qPrintable(printedText(1));
}

TEST_F(PhonePdfExportTest, WithoutAnAccountTheLogHasNoNamesAndIsStillMade)
{
    // Two ways to have no account: no widget to start from, and a screen whose session has not
    // signed in. The screen stays open after the loop and is the navigator's top for the preview
    // below.
    for (QWidget *context : {static_cast<QWidget *>(nullptr), openScreen()}) {
        const PdfExportDto dto = runCoro(PdfExport::_dto(context, phoneRecord(QStringLiteral("김민"), QString(),
                                                                              QStringLiteral("confirmed"),
                                                                              QStringLiteral("record-7"))));
        EXPECT_EQ(dto.schoolName, QString());
        EXPECT_EQ(dto.teacherName, QString());
        EXPECT_FALSE(dto.recordNoEnabled);
        EXPECT_FALSE(dto.sealEnabled);
        // The recordId is given, but without a signed-in account no number can be looked up for
        // it.
        EXPECT_FALSE(dto.records.constFirst().recordNo.has_value());
    }
    runCoro(PdfExport::preview(navigator->top(), phoneRecord(QStringLiteral("김민"), QString(),
                                                             QStringLiteral("confirmed"))));
    ASSERT_EQ(saver.saved().size(), 1);
    // qpdf --check ends with 0 only when it finds no errors or warnings in the file's structure.
    EXPECT_EQ(runOnPdf(QStringLiteral("qpdf"), {QStringLiteral("--check")}, saver.saved().constFirst()).exitCode, 0);
}

TEST_F(PhonePdfExportTest, TheDocumentEmbedsOnlyTheTwoFontsReadOnce)
{
    signIn();
    QTemporaryDir fonts;
    // Works on copies, so the test can delete them later without touching the fonts the program
    // uses.
    for (const QString name : {"Pretendard-Regular.ttf", "Pretendard-Bold.ttf"})
        ASSERT_TRUE(QFile::copy(norvash::test::fontDir() + QStringLiteral("/") + name, fonts.filePath(name)));
    // SetUp emptied the cache, so the first export has to read from this folder.
    PdfFontCache::setFolder(fonts.path());
    QWidget *screen = openScreen();

    runCoro(PdfExport::preview(screen, phoneRecord(QStringLiteral("김민"), QStringLiteral("친구 관계를 이야기함."),
                                                   QStringLiteral("draft_ready"))));
    // The second export finds the fonts in memory.
    for (const QString name : {"Pretendard-Regular.ttf", "Pretendard-Bold.ttf"})
        ASSERT_TRUE(QFile::remove(fonts.filePath(name)));
    // The font files are gone by now, so this export can succeed only with what the first one left
    // in memory.
    runCoro(PdfExport::preview(screen, phoneRecord(QStringLiteral("이서연"), QStringLiteral("진로를 이야기함."),
                                                   QStringLiteral("confirmed"))));
    ASSERT_EQ(saver.saved().size(), 2);
    // A failed export is logged and not thrown, so the log is checked as well as the files.
    EXPECT_FALSE(logs.contains(QStringLiteral("Mobile PDF preview failed")));

    for (const QByteArray &pdf : saver.saved()) {
        const test::ToolOutput check = runOnPdf(QStringLiteral("qpdf"), {QStringLiteral("--check")}, pdf);
        EXPECT_EQ(check.exitCode, 0) << qPrintable(check.out);
        QStringList names;
        // Each font comes with whether it is embedded; a reader's machine could replace one that
        // is not.
        for (const auto &[name, embedded] : test::fontsOf(pdf)) {
            names.append(name);
            EXPECT_EQ(embedded, u"yes") << qPrintable(name);
        }
        // A font may be listed more than once in a PDF. Duplicates go first, then sorting makes
        // the comparison independent of their order.
        names.removeDuplicates();
        names.sort();
        EXPECT_EQ(names, (QStringList{"Pretendard-Bold", "Pretendard-Regular"}));
    }
    // The text reads back: the program's document, not a picture of its pages.
    EXPECT_TRUE(printedText(0).contains(QStringLiteral("김민")));
    EXPECT_TRUE(printedText(1).contains(QStringLiteral("이서연")));
    EXPECT_EQ(SnackBarHost::of(window.get())->currentMessage(), u"PDF를 저장했어요.");

    // Cancelled in the dialog: nothing written, nothing said.
    SnackBarHost::of(window.get())->clearAll();
    saver.cancel = true;
    runCoro(PdfExport::preview(screen, phoneRecord(QStringLiteral("김민"), QStringLiteral("본문"),
                                                   QStringLiteral("confirmed"))));
    // Three requests against two files: the third was asked and cancelled.
    EXPECT_EQ(saver.requests.size(), 3);
    EXPECT_EQ(saver.saved().size(), 2);
    EXPECT_FALSE(SnackBarHost::of(window.get())->isShowingSnack());
}

TEST_F(PhonePdfExportTest, AFailedBuildOffersARetryUnlessTheScreenHasClosed)
{
    signIn();
    QTemporaryDir noFonts;
    // An empty folder together with the cache SetUp cleared leaves no fonts to read, which makes
    // the build fail.
    PdfFontCache::setFolder(noFonts.path());
    QWidget *screen = openScreen();
    const CounselRecord record = phoneRecord(QStringLiteral("김민"), QStringLiteral("본문"), QStringLiteral("confirmed"));

    runCoro(PdfExport::preview(screen, record));
    EXPECT_TRUE(logs.contains(QStringLiteral("Mobile PDF preview failed")));
    SnackBarHost *snacks = SnackBarHost::of(window.get());
    EXPECT_EQ(snacks->currentMessage(), u"PDF를 만들지 못했어요. 다시 시도해 주세요.");
    // An ASSERT, because the next lines read and click the button.
    ASSERT_NE(snackAction(), nullptr);
    EXPECT_EQ(snackAction()->text(), u"다시 시도");
    // Nothing to save: the dialog is not asked.
    EXPECT_TRUE(saver.requests.isEmpty());

    // The retry is a new export of the same record.
    PdfFontCache::setFolder(QString());
    // The click starts an export that nothing here can await, so the file is polled for. The fonts
    // come from the default folder again.
    QTest::mouseClick(snackAction(), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return saver.saved().size() == 1; }));
    // Exactly one entry: the failed attempt never reached the dialog, and the retry asked once
    // with the same record's name.
    EXPECT_EQ(saver.requests, QStringList{QStringLiteral("상담일지_김민_20260305.pdf")});

    // Closed while the fonts are read: logged, nothing shown.
    snacks->clearAll();
    // Without this the first failure's line would satisfy the check at the end.
    logs.clear();
    // The retry filled the cache. Unless it is emptied, this export would find its fonts in memory
    // and succeed despite the empty folder.
    PdfExport::clearFontCacheForTests();
    PdfFontCache::setFolder(noFonts.path());
    // Started but not awaited, so that the pop below closes its screen while the export is still
    // under way.
    auto closing = test::startTask(PdfExport::preview(screen, record));
    navigator->pop();
    ASSERT_TRUE(test::waitUntil([&] { return closing->done; }));
    // The failure stays inside preview: the task ends without an error for its caller, and only
    // the log tells of it.
    EXPECT_TRUE(closing->errorText().isEmpty());
    EXPECT_TRUE(logs.contains(QStringLiteral("Mobile PDF preview failed")));
    EXPECT_FALSE(snacks->isShowingSnack());
}

} // namespace
} // namespace norvash::mobile
