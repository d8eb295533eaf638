// The call-recording import over an account signed up to the development
// service in this process, with its recording calls: the dialog, the call's
// day and time, the duration read from the file, the hand-over to the
// recording pipeline and its refusals.
#include "DevServiceAccount.h"

#include "account/outbox/RecordingPipelineCoordinator.h"
#include "account/repositories/RepositorySet.h"
#include "account/repositories/TypedRepositories.h"
#include "account/session/AccountScope.h"
#include "account/session/SttEngineController.h"
#include "api/FileTypePolicy.h"
#include "data/AppDatabase.h"
#include "domain/Entities.h"
#include "fakeservice/FakeRecordingService.h"
#include "platform/OpenFileDialog.h"
#include "shared/session/SharedSession.h"
#include "shared/imports/CallImportDialog.h"
#include "shared/imports/CallImportRules.h"
#include "shared/imports/M4ImportLauncher.h"
#include "support/CoroTest.h"
#include "support/TestFiles.h"
#include "ui/DialogHost.h"
#include "ui/DsDialog.h"
#include "ui/KoreanWordText.h"
#include "ui/ModalTestSupport.h"
#include "ui/PhoneSheets.h"
#include "ui/SnackBar.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <algorithm>

#include <gtest/gtest.h>

namespace norvash {
namespace {

using test::runCoro;
using test::waitUntil;

// A WAV file of silence of the given length made by sox; empty when sox failed.
QString callImportWav(const QString &path, const QString &seconds)
{
    // The null input gives silence without end, so the trim effect is what ends the recording. At
    // 8000 samples a second, mono and 16 bits, 3 seconds become 24,000 samples or 48,000 bytes of
    // audio data.
    QProcess sox;
    sox.start(QStringLiteral("/usr/bin/sox"),
              {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("8000"), QStringLiteral("-c"),
               QStringLiteral("1"), QStringLiteral("-b"), QStringLiteral("16"), path, QStringLiteral("trim"),
               QStringLiteral("0"), seconds});
    // The wait also fails when sox could not be started or needs more than 30 seconds. The exit
    // status is checked before the exit code because the code has no meaning after a crash.
    if (!sox.waitForFinished(30'000) || sox.exitStatus() != QProcess::NormalExit || sox.exitCode() != 0)
        return {};
    return path;
}

// Each test starts an import without waiting for it, drives the dialog through the helpers below,
// then waits for the import's `done` flag before it looks at the result, the snack bar and the
// stored rows. The window, the clock and the fake services are shared by all of these steps, so an
// import should be finished before the fixture is torn down.
class CallImportTest : public test::DevServiceScreenTest {
protected:
    void SetUp() override
    {
        test::DevServiceScreenTest::SetUp();
        // A fatal failure in the base set-up leaves just that function, so it has to be asked for
        // here; otherwise the lines below would use a session that may not exist.
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(dir.isValid());
        // The recorder file names below are of 4 March 2026.
        clock.setNow(QDateTime(QDate(2026, 3, 5), QTime(9, 0)));
        // Installed on the fixture's own `service` before any import runs, so the recording calls
        // have something to answer them.
        recordings = std::make_unique<fake::FakeRecordingService>(service);
        recordings->setAcceptAllSessions(true);
        SnackBarHost::setDefaultClock(&clock);
        window = test::themedWindow(QSize(1000, 760));
        SharedSession::provide(window.get(), instance->session.get());
        // The page is a child of the window, which therefore deletes it; the raw pointer is there
        // for starting imports and for the test that replaces the page.
        page = new QWidget(window.get());
        page->resize(window->size());
        // The clicks in the tests and the positions they compare need a window that is shown and
        // laid out.
        ASSERT_TRUE(test::showAndWait(window.get()));
        window->activateWindow();
        // A pointer to a member of this fixture goes into a global place, which is why the
        // tear-down sets it back to null.
        OpenFileDialog::setCurrent(&openDialog);
        M4ImportLauncher::_setPath(M4ImportKind::callFile, &M4ImportLauncher::_callFile);
        runCoro(pipeline().quiesce());

        // The students are stored in the order 7, 0, 3, so the order expected in the dialog, with
        // 3 before 7, cannot come from the order of storing. Number 0 stands for a student without
        // a number.
        RepositorySet &repositories = *instance->session->repositories();
        runCoro(repositories.classes().put(ClassEntity{QStringLiteral("c1"), 2025, 2, QStringLiteral("3반")}));
        runCoro(repositories.students().put(
            StudentEntity{QStringLiteral("st-7"), QStringLiteral("c1"), QStringLiteral("김민준"), 7}));
        runCoro(repositories.students().put(
            StudentEntity{QStringLiteral("st-0"), QStringLiteral("c1"), QStringLiteral("이서연"), 0}));
        runCoro(repositories.students().put(
            StudentEntity{QStringLiteral("st-3"), QStringLiteral("c1"), QStringLiteral("박지후"), 3}));
    }

    void TearDown() override
    {
        // The global pointer to this fixture's dialog is cleared first. The window, with the page
        // and any open dialog, then goes while the account still exists, and pending events run
        // before the snack bars lose their clock.
        OpenFileDialog::setCurrent(nullptr);
        window.reset();
        QCoreApplication::processEvents();
        SnackBarHost::setDefaultClock(nullptr);
        // The account goes first: its last requests still reach the fake
        // recording service's routes while it closes.
        test::DevServiceScreenTest::TearDown();
        recordings.reset();
    }

    RecordingPipelineCoordinator &pipeline() const { return instance->session->scope()->recordingPipeline(); }

    QString file(const QString &name, const QByteArray &bytes)
    {
        const QString path = dir.filePath(name);
        // An ASSERT cannot be used in a function that returns a value, so a failed write is
        // recorded here and the test goes on with the path.
        EXPECT_TRUE(test::writeFile(path, bytes));
        return path;
    }
    // A WAV recording under any name (sox names its output by extension).
    QString wav(const QString &name, const QString &seconds = QStringLiteral("3"))
    {
        // The recording is made under a .wav name and renamed afterwards, so a file called
        // "통화.M4A" still holds WAV data and its length can be read.
        const QString made = callImportWav(dir.filePath(QStringLiteral("sox-output.wav")), seconds);
        EXPECT_FALSE(made.isEmpty()) << "sox is missing; run scripts/setup.sh";
        const QString path = dir.filePath(name);
        // QFile::rename does not replace an existing file, so a recording made earlier under the
        // same name has to go first. Its result is ignored because there is often nothing to
        // remove.
        QFile::remove(path);
        EXPECT_TRUE(QFile::rename(made, path));
        return path;
    }

    // The import of one file as a drop gives it, still running.
    std::shared_ptr<test::Started<bool>> importFile(const QString &path, const QString &name = {},
                                                     std::optional<mobile::Student> student = std::nullopt)
    {
        // The item is declared as audio/mp4 whatever the file holds. The name travels apart from
        // the path, so a test can give a name that differs from the one on disk; an empty name
        // falls back to the path's file name.
        M4ImportStart start;
        start.initialStudent = std::move(student);
        start.sharedItems = QList<SharedImportItem>{
            {path, QStringLiteral("audio/mp4"), name.isEmpty() ? QFileInfo(path).fileName() : name}};
        // The returned state is shared: the import fills in `done` and `value` while the test
        // keeps a copy of the pointer, also inside the conditions it waits on.
        return test::start(M4ImportLauncher::start(page, M4ImportKind::callFile, std::move(start)));
    }

    DialogHost *host() const { return DialogHost::of(window.get()); }
    // The open call dialog's form, once it shows.
    CallImportDialog *dialog()
    {
        // The dialog appears some time after the start, so this waits for it. It looks at the top
        // layer alone: with a sheet open above the dialog, the wait runs out and the result is
        // null.
        if (!waitUntil([this] { return host()->count() > 0 && host()->top()->findChild<CallImportDialog *>(); }))
            return nullptr;
        return host()->top()->findChild<CallImportDialog *>();
    }
    template<typename T = QWidget>
    T *inTop(const QString &name) const
    {
        // Null can mean that no layer is open, that the name is missing in the top layer, or that
        // the widget found there is not a T.
        return host()->count() > 0 ? host()->top()->findChild<T *>(name) : nullptr;
    }
    // True says that the widget was found and the click was sent, not that the click had an
    // effect; callers wait for the effect themselves.
    bool clickTop(const QString &name)
    {
        QWidget *target = inTop(name);
        if (!target)
            return false;
        QTest::mouseClick(target, Qt::LeftButton);
        return true;
    }
    // Opens the date sheet and takes a day.
    bool chooseDay(QDate day)
    {
        auto *field = inTop<DsDialogField>(QStringLiteral("call-import-date"));
        if (!field)
            return false;
        // Opening and closing are recognised by the number of layers. With the import dialog open
        // the count goes from 1 to 2 for the sheet and back to 1 once the day is confirmed.
        const int before = host()->count();
        QTest::mouseClick(field->box(), Qt::LeftButton);
        if (!waitUntil([this, before] { return host()->count() == before + 1; }))
            return false;
        auto *picker = inTop<ui::phone::_MonthPicker>(QStringLiteral("month-picker"));
        if (!picker)
            return false;
        // Steps backwards only. With March 2026 shown, 27 February takes one step; a day in a
        // month after the shown one is not reached, and the click on it then returns false. The
        // second condition ends the loop at the earliest month.
        while (picker->shownMonth() > QDate(day.year(), day.month(), 1) && picker->canGoPrevious())
            picker->showPrevious();
        // Day cells are named by ISO date, such as day-2026-02-27. If the cell is missing, the
        // confirm button is not pressed and the sheet stays open.
        if (!clickTop(QStringLiteral("day-") + day.toString(Qt::ISODate)) || !clickTop(QStringLiteral("ds-date-confirm")))
            return false;
        return waitUntil([this, before] { return host()->count() == before; });
    }
    bool chooseStudent(const QString &label)
    {
        // The named widget wraps the field that opens the sheet, hence the second search inside
        // it.
        QWidget *select = inTop(QStringLiteral("call-import-student"));
        auto *field = select ? select->findChild<DsDialogField *>() : nullptr;
        if (!field)
            return false;
        const int before = host()->count();
        QTest::mouseClick(field->box(), Qt::LeftButton);
        // The label a teacher sees is also the option's object name. Unlike the date sheet, this
        // one has no confirm button: the click on the option closes it.
        if (!waitUntil([this, before] { return host()->count() == before + 1; }) || !clickTop(label))
            return false;
        return waitUntil([this, before] { return host()->count() == before; });
    }
    // Returns as soon as the button is clicked; the outcome is known when the import's `done` flag
    // is set.
    bool save() { return clickTop(QStringLiteral("call-import-save")); }

    QString snack() { return SnackBarHost::of(window.get())->currentMessage(); }
    QList<SqlRow> outboxRows()
    {
        return runCoro(instance->session->scope()->database().selectRows(
            QStringLiteral("SELECT id, file_path, state, original_duration_seconds FROM recording_outbox_rows")));
    }
    QList<LocalMirrorRow> rows(const QString &table)
    {
        return runCoro(instance->session->repositories()->all(table));
    }
    // QDir lists a folder that does not exist as empty, so no copy made at all and copies removed
    // again both give an empty list.
    QStringList relayCopies() const
    {
        return QDir(QDir(instance->session->scope()->database().supportDirectory()).filePath(QStringLiteral("audio/phone-relay")))
            .entryList(QDir::Files);
    }
    // The development catalogue changed by `edit`.
    void editCatalogue(std::function<void(Json &)> edit)
    {
        // The present handler is fetched before the new one takes its route, because the new one
        // calls it and changes its answer. Fields that `edit` does not touch therefore keep the
        // service's own values. Both are captured by value since requests arrive after this
        // function has returned.
        const fake::FakeHandler real = service.handler("GET", QStringLiteral("/catalog/config"));
        service.on("GET", QStringLiteral("/catalog/config"), [real, edit](const fake::FakeRequest &request) {
            Json answer = json::parse(real(request).body);
            edit(answer);
            return fake::FakeResponse::json(200, answer);
        });
    }

    // The folder and the recordings in it are deleted with the fixture, which is after the
    // tear-down.
    QTemporaryDir dir;
    QWidget *page = nullptr;
    ScriptedOpenFileDialog openDialog;
    std::unique_ptr<fake::FakeRecordingService> recordings;
};

// --- the dialog --------------------------------------------------------------------------

TEST_F(CallImportTest, TheDialogShowsTheCallerTheStudentsAndTheDayOfTheCall)
{
    // The name holds the caller, the day and the time: 260304 and 140530 are read as 4 March 2026,
    // 14:05:30. As the clock stands at 5 March, the label says yesterday and leaves out the
    // seconds.
    const QString path = wav(QStringLiteral("엄마_260304_140530.wav"));
    auto started = importFile(path);
    CallImportDialog *form = dialog();
    ASSERT_NE(form, nullptr);
    QWidget *card = inTop(QStringLiteral("call-import-dialog"));
    ASSERT_NE(card, nullptr);
    auto *label = inTop<KoreanWordText>(QStringLiteral("call-import-label"));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), QStringLiteral("엄마 · 어제 오후 2:05"));
    EXPECT_NE(inTop(QStringLiteral("call-import-icon")), nullptr);
    auto *date = inTop<DsDialogField>(QStringLiteral("call-import-date"));
    ASSERT_NE(date, nullptr);
    EXPECT_EQ(date->box()->accessibleName(), QStringLiteral("통화 날짜, 2026년 3월 4일"));
    // The details keep the seconds that the label drops, and no student is chosen until the
    // teacher picks one.
    EXPECT_EQ(form->details(),
              (_CallImportDetails{std::nullopt, QDateTime(QDate(2026, 3, 4), QTime(14, 5, 30))}));
    // Saving without a student is allowed.
    ASSERT_NE(inTop<QPushButton>(QStringLiteral("call-import-save")), nullptr);
    EXPECT_TRUE(inTop<QPushButton>(QStringLiteral("call-import-save"))->isEnabled());
    EXPECT_NE(inTop<QPushButton>(QStringLiteral("call-import-cancel")), nullptr);
    test::saveScreen(window.get(), QStringLiteral("call-import-dialog"));

    // The students by number, the one without a number by name alone.
    auto *student = inTop(QStringLiteral("call-import-student"));
    ASSERT_NE(student, nullptr);
    QTest::mouseClick(student->findChild<DsDialogField *>()->box(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([this] { return host()->count() == 2; }));
    // Each option found is noted with its vertical position in the sheet. The names are tried in
    // the expected order, so positions that never decrease show that the sheet lists them in that
    // order.
    QStringList offered;
    for (const QString &name : {QStringLiteral("학생 미지정"), QStringLiteral("이서연"), QStringLiteral("박지후 · 3번"),
                                QStringLiteral("김민준 · 7번")})
        if (QWidget *option = inTop(name))
            offered.append(name + u'@' + QString::number(option->mapTo(host()->top(), QPoint(0, 0)).y()));
    // An option that is missing makes the list shorter; it has to stop the test here, since the
    // order check would pass on fewer entries.
    ASSERT_EQ(offered.size(), 4) << offered.join(u", ").toStdString();
    QList<int> tops;
    for (const QString &entry : std::as_const(offered))
        tops.append(entry.section(u'@', 1).toInt());
    EXPECT_TRUE(std::is_sorted(tops.begin(), tops.end())) << offered.join(u", ").toStdString();
    ASSERT_TRUE(clickTop(QStringLiteral("김민준 · 7번")));
    ASSERT_TRUE(waitUntil([this] { return host()->count() == 1; }));
    // The count is back at 1, so the top layer is the import dialog again and its form can be
    // read.
    EXPECT_EQ(dialog()->details().studentId, QStringLiteral("st-7"));
    EXPECT_EQ(inTop(QStringLiteral("call-import-student"))->findChild<DsDialogField *>()->box()->accessibleName(),
              QStringLiteral("학생, 김민준 · 7번"));
    test::saveScreen(window.get(), QStringLiteral("call-import-dialog-student"));
    // Closing the dialog without saving ends the import. Waiting for it keeps a running import
    // from meeting a window that is being deleted.
    host()->top()->pop();
    ASSERT_TRUE(waitUntil([started] { return started->done; }));
}

TEST_F(CallImportTest, TheCallTimeComesFromTheNameOrTheFileAndAChosenDayKeepsIt)
{
    // A name with its date and time.
    auto named = importFile(wav(QStringLiteral("통화 녹음 엄마_260304_140530.wav")));
    // Here the caller's name follows the words "통화 녹음 "; the date and time at the end are still
    // found.
    ASSERT_NE(dialog(), nullptr);
    EXPECT_EQ(dialog()->details().occurredAt, QDateTime(QDate(2026, 3, 4), QTime(14, 5, 30)));
    ASSERT_TRUE(chooseDay(QDate(2026, 2, 27)));
    // Only the day changes. The time 14:05:30 from the file name stays, although the sheet offers
    // no time.
    EXPECT_EQ(dialog()->details().occurredAt, QDateTime(QDate(2026, 2, 27), QTime(14, 5, 30)));
    EXPECT_EQ(inTop<DsDialogField>(QStringLiteral("call-import-date"))->box()->accessibleName(),
              QStringLiteral("통화 날짜, 2026년 2월 27일"));
    host()->top()->pop();
    ASSERT_TRUE(waitUntil([named] { return named->done; }));

    // A plain name: the file's modification time.
    const QString plain = wav(QStringLiteral("녹음.wav"));
    // The file time can be set only on an open file, and ReadWrite opens it without emptying it.
    // This comes after the recording is made and renamed and before the import reads the time.
    QFile touched(plain);
    ASSERT_TRUE(touched.open(QIODevice::ReadWrite));
    const QDateTime modified(QDate(2026, 2, 14), QTime(8, 40, 12));
    ASSERT_TRUE(touched.setFileTime(modified, QFileDevice::FileModificationTime));
    touched.close();
    auto unnamed = importFile(plain);
    ASSERT_NE(dialog(), nullptr);
    EXPECT_EQ(dialog()->details().occurredAt, modified);
    // A name without a caller and a date gives no label, so the widget is absent rather than
    // empty.
    EXPECT_EQ(inTop(QStringLiteral("call-import-label")), nullptr);
    // The sheet offers 1 January 2000 up to tomorrow.
    QTest::mouseClick(inTop<DsDialogField>(QStringLiteral("call-import-date"))->box(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([this] { return host()->count() == 2; }));
    auto *picker = inTop<ui::phone::_MonthPicker>(QStringLiteral("month-picker"));
    ASSERT_NE(picker, nullptr);
    // Both sides of each bound are tried. With the clock at 5 March 2026, 6 March is the last day
    // that can be chosen and 7 March the first that cannot.
    EXPECT_TRUE(picker->isSelectable(QDate(2000, 1, 1)));
    EXPECT_FALSE(picker->isSelectable(QDate(1999, 12, 31)));
    EXPECT_TRUE(picker->isSelectable(QDate(2026, 3, 6)));
    EXPECT_FALSE(picker->isSelectable(QDate(2026, 3, 7)));
    // Two layers are open, so two are closed: first the sheet, then the dialog, which ends the
    // import.
    host()->top()->pop();
    ASSERT_TRUE(waitUntil([this] { return host()->count() == 1; }));
    host()->top()->pop();
    ASSERT_TRUE(waitUntil([unnamed] { return unnamed->done; }));
}

TEST_F(CallImportTest, CancellingOrClickingBesideTheDialogStoresNothing)
{
    const QString path = wav(QStringLiteral("엄마_260304_140530.wav"));
    // Both ways out run on the same file and must give the same result: false, with no message.
    for (const bool beside : {false, true}) {
        SCOPED_TRACE(beside ? "beside" : "cancel");
        auto started = importFile(path);
        ASSERT_NE(dialog(), nullptr);
        // The point lies in the top left corner of the layer, beside the card, so the click lands
        // on the area around the dialog.
        if (beside)
            QTest::mouseClick(host()->top(), Qt::LeftButton, {}, QPoint(5, 5));
        else
            ASSERT_TRUE(clickTop(QStringLiteral("call-import-cancel")));
        ASSERT_TRUE(waitUntil([started] { return started->done; }));
        EXPECT_EQ(started->value, false);
        EXPECT_TRUE(snack().isEmpty());
    }
    // Looked at once after both runs: neither a queue row, nor a session, nor a copied file may be
    // left from either.
    EXPECT_TRUE(outboxRows().isEmpty());
    EXPECT_TRUE(rows(QStringLiteral("sessions")).isEmpty());
    EXPECT_TRUE(relayCopies().isEmpty());
}

// --- rules -------------------------------------------------------------------------------

TEST_F(CallImportTest, DurationsAreWholeSecondsRoundedUpOrUnknown)
{
    struct Case {
        const char *label;
        QString path;
        std::optional<qint64> seconds;
    };
    // The first 20 bytes of a real WAV file are the RIFF header and the name and size of the
    // format chunk. The cut comes before the sample rate, so no length can be worked out.
    const QByteArray wavHeader = [this] {
        QFile full(wav(QStringLiteral("full.wav"), QStringLiteral("1")));
        return full.open(QIODevice::ReadOnly) ? full.read(20) : QByteArray();
    }();
    // At 8000 samples a second, 10.2 seconds are 81,600 samples and round up to 11, while 10.0
    // stays 10. The unreadable header is built with its length of 15 because it contains zero
    // bytes, at which a plain C string would end.
    const QList<Case> cases{
        {"10.2 seconds", wav(QStringLiteral("a.wav"), QStringLiteral("10.2")), 11},
        {"exactly 10 seconds", wav(QStringLiteral("b.wav"), QStringLiteral("10.0")), 10},
        {"an unreadable header", file(QStringLiteral("c.wav"), QByteArray("RIFF\x10\0\0\0garbage", 15)), std::nullopt},
        {"a truncated header", file(QStringLiteral("d.wav"), wavHeader), std::nullopt},
        {"an empty file", file(QStringLiteral("e.m4a"), {}), std::nullopt},
        {"a file that is gone", dir.filePath(QStringLiteral("gone.wav")), std::nullopt},
    };
    // The paths were all prepared while the table was built, so the loop just reads them; the
    // label names the case in a failure.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(runCoro(_callDurationSeconds(c.path)), c.seconds);
    }
}

// These rules are plain functions of their arguments, so the test needs no account, window or
// fixture.
TEST(CallImportRules, TheLaterPolicyListingAnExtensionGivesItsType)
{
    // Both policies list m4a and the second one wins, while mp4 is listed by the first alone and
    // keeps its type. In the set of extensions m4a appears once.
    const QList<FileTypePolicy> policies{
        FileTypePolicy::fromJson(Json::parse(R"({"mime": "audio/mp4", "ext": ["m4a", "mp4"]})")),
        FileTypePolicy::fromJson(Json::parse(R"({"mime": "audio/x-m4a", "ext": ["m4a"]})")),
    };
    const QHash<QString, QString> types = _callContentTypes(policies);
    EXPECT_EQ(types.value(QStringLiteral("m4a")), QStringLiteral("audio/x-m4a"));
    EXPECT_EQ(types.value(QStringLiteral("mp4")), QStringLiteral("audio/mp4"));
    EXPECT_EQ(_callExtensions(policies), (QSet<QString>{QStringLiteral("m4a"), QStringLiteral("mp4")}));

    // Names no phone writes give no label.
    VirtualClock clock(QDateTime(QDate(2026, 3, 5), QTime(9, 0)));
    // The first name is the control that does give a label. The next differs from it by a question
    // mark, and the last has 290 + 18 = 308 characters.
    EXPECT_EQ(_callLabel(QStringLiteral("엄마_260304_140530.m4a"), clock), QStringLiteral("엄마 · 어제 오후 2:05"));
    EXPECT_EQ(_callLabel(QStringLiteral("엄마?_260304_140530.m4a"), clock), std::nullopt);
    EXPECT_EQ(_callLabel(QString(290, u'가') + QStringLiteral("_260304_140530.m4a"), clock), std::nullopt);
}

// --- hand-over ---------------------------------------------------------------------------

TEST_F(CallImportTest, AQueuedHandOverRecordsAParentCallAndSaysSo)
{
    // The answer "queued" is what leads to a message in both cases below; the wording then depends
    // on the engine and the student.
    recordings->setRelayStatus(QStringLiteral("queued"));
    struct Case {
        const char *label;
        SttEngineMode engine;
        std::optional<QString> student;
        QString message;
    };
    // With the server engine the message says that the recording is being transcribed and names
    // the student. With the on-device engine it promises to send the recording to the phone once
    // connected.
    const QList<Case> cases{
        {"server engine with a student", SttEngineMode::server, QStringLiteral("김민준 · 7번"),
         QStringLiteral("통화 기록을 김민준 학생에게 저장했어요. 받아쓰는 중이에요.")},
        {"on-device engine without a student", SttEngineMode::onDevice, std::nullopt,
         QStringLiteral("통화 기록을 저장했어요. 연결되면 폰으로 보낼게요.")},
    };
    // An upper-case extension is the lower-case one.
    const QString upper = wav(QStringLiteral("통화.M4A"), QStringLiteral("10.2"));
    // Rows of the first case stay in the outbox, so the expected count grows from 1 to 2 instead
    // of starting again.
    int expectedRows = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // The engine is switched before the import starts, and old messages are cleared so that
        // the one read afterwards belongs to this case.
        runCoro(instance->sttEngine->update(c.engine));
        SnackBarHost::of(window.get())->clearAll();
        int startedCalls = 0;
        M4ImportStart start;
        start.sharedItems = QList<SharedImportItem>{{upper, QStringLiteral("audio/mp4"), QStringLiteral("통화.M4A")}};
        // Counts how often the launcher reports a start; a saved import has to report it exactly
        // once.
        start.onStarted = [&startedCalls]() -> QCoro::Task<> {
            ++startedCalls;
            co_return;
        };
        auto started = test::start(M4ImportLauncher::start(page, M4ImportKind::callFile, std::move(start)));
        ASSERT_NE(dialog(), nullptr);
        if (c.student)
            ASSERT_TRUE(chooseStudent(*c.student));
        ASSERT_TRUE(save());
        // The hand-over to the recording service is part of the import, so `done` comes later than
        // the closing of the dialog and gets up to 20 seconds.
        ASSERT_TRUE(waitUntil([started] { return started->done; }, std::chrono::seconds(20)));
        EXPECT_EQ(started->value, true);
        EXPECT_EQ(startedCalls, 1);
        EXPECT_EQ(snack(), c.message);
        ++expectedRows;
        const QList<SqlRow> outbox = outboxRows();
        ASSERT_EQ(outbox.size(), expectedRows);
        // The pipeline works on its own copy, named by a new UUID and not by the source. The
        // suffix is lower case although the source ends in .M4A, and the 10.2 seconds are stored
        // as 11.
        const QString copy = outbox.last().text(QStringLiteral("file_path"));
        EXPECT_TRUE(copy.contains(QStringLiteral("/audio/phone-relay/"))) << copy.toStdString();
        EXPECT_FALSE(QUuid::fromString(QFileInfo(copy).completeBaseName()).isNull()) << copy.toStdString();
        EXPECT_EQ(QFileInfo(copy).suffix(), QStringLiteral("m4a"));
        EXPECT_EQ(outbox.last().optionalInteger(QStringLiteral("original_duration_seconds")), 11);
    }
    // The source stays where the teacher had it.
    EXPECT_TRUE(QFile::exists(upper));
    // A session without a student is noted as "-". Sorting makes the comparison independent of the
    // order in which the rows are returned.
    const QList<LocalMirrorRow> sessions = rows(QStringLiteral("sessions"));
    ASSERT_EQ(sessions.size(), 2);
    QStringList students;
    for (const LocalMirrorRow &session : sessions)
        students.append(session.payload.value(QStringLiteral("student_id")).text().value_or(QStringLiteral("-")));
    students.sort();
    EXPECT_EQ(students, (QStringList{QStringLiteral("-"), QStringLiteral("st-7")}));
    // Besides its session, each hand-over stores one record, which is marked as a parent call and
    // carries the time of the call.
    const QList<LocalMirrorRow> records = rows(QStringLiteral("records"));
    ASSERT_EQ(records.size(), 2);
    for (const LocalMirrorRow &record : records) {
        EXPECT_EQ(record.payload.value(QStringLiteral("kind")).text(), QStringLiteral("parent_call"));
        EXPECT_EQ(record.payload.value(QStringLiteral("occurred_at")).isNull(), false);
    }
}

TEST_F(CallImportTest, WaitingForThePhoneShowsNothingAndTheRecordSaysSo)
{
    // The development service hands every recording to the phone.
    auto started = importFile(wav(QStringLiteral("엄마_260304_140530.m4a")), {},
                              mobile::Student{QStringLiteral("st-7"), 7, QStringLiteral("김민준"), {}});
    // The student handed over with the import is already chosen when the dialog opens, so nothing
    // has to be picked before saving.
    ASSERT_NE(dialog(), nullptr);
    EXPECT_EQ(dialog()->details().studentId, QStringLiteral("st-7"));
    ASSERT_TRUE(save());
    ASSERT_TRUE(waitUntil([started] { return started->done; }, std::chrono::seconds(20)));
    EXPECT_EQ(started->value, true);
    EXPECT_TRUE(snack().isEmpty());
    const QList<SqlRow> outbox = outboxRows();
    ASSERT_EQ(outbox.size(), 1);
    // The import counts as successful while the recording still waits for the phone, and its row
    // stays in the outbox in this state.
    EXPECT_EQ(outbox[0].text(QStringLiteral("state")), QStringLiteral("awaiting_phone"));
}

// --- refusals ----------------------------------------------------------------------------

TEST_F(CallImportTest, AnIncompletePolicyRefusesBeforeTheDialog)
{
    const QString path = wav(QStringLiteral("a.wav"));
    // Each pair names a section of the catalogue and the field taken out of it: the size limit,
    // the length limit and the list of audio types are each required.
    const QList<std::pair<std::string, std::string>> missing{
        {"upload", "max_bytes"}, {"recording", "max_duration_seconds"}, {"upload", "audio_types"}};
    for (const auto &entry : missing) {
        SCOPED_TRACE(entry.second);
        // The pair is captured by value because the handler stays installed after this turn of the
        // loop.
        editCatalogue([entry](Json &catalogue) { catalogue[entry.first].erase(entry.second); });
        SnackBarHost::of(window.get())->clearAll();
        auto started = importFile(path);
        // No dialog has to be answered here: the import ends by itself, with false and a message,
        // and leaves no layer open.
        ASSERT_TRUE(waitUntil([started] { return started->done; }));
        EXPECT_EQ(started->value, false);
        EXPECT_EQ(host()->count(), 0);
        EXPECT_EQ(snack(), QStringLiteral("통화 파일 정책을 불러오지 못했어요. 잠시 후 다시 시도해 주세요."));
    }
}

TEST_F(CallImportTest, RefusedFilesLeaveNothingBehind)
{
    // This file fits both cases: its 163,200 bytes of audio data exceed the limit of 1000 bytes,
    // and its length, rounded up to 11 seconds, exceeds the limit of 10.
    const QString tenSeconds = wav(QStringLiteral("long.wav"), QStringLiteral("10.2"));
    struct Case {
        const char *label;
        std::function<void(Json &)> catalogue;
        QString message;
    };
    const QList<Case> cases{
        {"larger than max_bytes", [](Json &c) { c["upload"]["max_bytes"] = 1000; },
         QStringLiteral("파일 형식을 확인해 주세요.")},
        {"longer than the limit", [](Json &c) { c["recording"]["max_duration_seconds"] = 10; },
         QStringLiteral("파일 형식을 확인해 주세요.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // The catalogue is changed before the import starts, so that the import meets the changed
        // limits.
        editCatalogue(c.catalogue);
        SnackBarHost::of(window.get())->clearAll();
        auto started = importFile(tenSeconds);
        // Unlike an incomplete policy, a file over a limit still gets its dialog; the refusal
        // follows after saving.
        ASSERT_NE(dialog(), nullptr);
        ASSERT_TRUE(save());
        ASSERT_TRUE(waitUntil([started] { return started->done; }));
        EXPECT_EQ(started->value, false);
        EXPECT_EQ(snack(), c.message);
    }
    EXPECT_TRUE(outboxRows().isEmpty());
    EXPECT_TRUE(rows(QStringLiteral("sessions")).isEmpty());
    EXPECT_TRUE(relayCopies().isEmpty());
}

TEST_F(CallImportTest, AFileGoneAfterTheDialogCannotBeRead)
{
    const QString path = wav(QStringLiteral("엄마_260304_140530.wav"));
    auto started = importFile(path);
    ASSERT_NE(dialog(), nullptr);
    // The file existed while the dialog was being prepared and disappears before saving, so the
    // failure can come only from the later read.
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(save());
    ASSERT_TRUE(waitUntil([started] { return started->done; }));
    EXPECT_EQ(started->value, false);
    EXPECT_EQ(snack(), QStringLiteral("파일을 읽지 못했어요. 파일이 옮겨졌거나 열 수 없는 형식이에요."));
    EXPECT_TRUE(outboxRows().isEmpty());
}

TEST_F(CallImportTest, AnExhaustedQuotaSaysNoMinutesWereCharged)
{
    // The service refuses the create call with HTTP status 402 and the code quota_exhausted. The
    // code must lead to a message of its own, which also says that no minutes were used.
    recordings->scriptAnswer(fake::FakeRecordingService::Call::create, 0, 402, QStringLiteral("quota_exhausted"));
    auto started = importFile(wav(QStringLiteral("엄마_260304_140530.wav")));
    ASSERT_NE(dialog(), nullptr);
    ASSERT_TRUE(save());
    ASSERT_TRUE(waitUntil([started] { return started->done; }, std::chrono::seconds(20)));
    EXPECT_EQ(started->value, false);
    EXPECT_EQ(snack(), QStringLiteral("남은 음성 정리 시간이 부족해요. 아직 사용 분수는 차감되지 않았어요."));
}

TEST_F(CallImportTest, AnUnreadableLengthOrANameNoPhoneWritesStillImports)
{
    recordings->setRelayStatus(QStringLiteral("queued"));
    // A header the parser cannot read: no length, so the pipeline checks none.
    const QString path = file(QStringLiteral("broken.m4a"), QByteArray(4096, 'x'));
    // The shared name has 300 + 18 = 318 characters, more than common file systems accept, so it
    // is passed beside the short path of the real file. It also gives no label.
    auto started = importFile(path, QString(300, u'가') + QStringLiteral("_260304_140530.m4a"));
    ASSERT_NE(dialog(), nullptr);
    EXPECT_EQ(inTop(QStringLiteral("call-import-label")), nullptr);
    ASSERT_TRUE(save());
    ASSERT_TRUE(waitUntil([started] { return started->done; }, std::chrono::seconds(20)));
    EXPECT_EQ(started->value, true);
    const QList<SqlRow> outbox = outboxRows();
    ASSERT_EQ(outbox.size(), 1);
    // The unknown length is stored as null and not as 0, and the import still succeeds.
    EXPECT_EQ(outbox[0].optionalInteger(QStringLiteral("original_duration_seconds")), std::nullopt);
    // The copy does not take over the long shared name: a UUID of 36 characters with ".m4a" has
    // 40.
    EXPECT_TRUE(QFileInfo(outbox[0].text(QStringLiteral("file_path"))).fileName().size() < 60);
}

// --- a page replaced meanwhile -----------------------------------------------------------

TEST_F(CallImportTest, APageReplacedWhileThePipelineWorksStillGetsTheMessageOnce)
{
    recordings->setRelayStatus(QStringLiteral("queued"));
    runCoro(instance->sttEngine->update(SttEngineMode::server));
    // The slowed answer keeps the pipeline busy after the dialog has closed, which leaves time to
    // replace the page before the import ends.
    slowRoute("POST", QStringLiteral("/recordings/{id}/relay-ready"), 400);
    auto started = importFile(wav(QStringLiteral("엄마_260304_140530.wav")));
    ASSERT_NE(dialog(), nullptr);
    ASSERT_TRUE(save());
    // Zero layers means that the dialog has gone while the import is still waiting for the slowed
    // route; the page is deleted at this point and not earlier.
    ASSERT_TRUE(waitUntil([this] { return host()->count() == 0; }));
    // The section switch: the page goes, another takes its place.
    delete page;
    // The new page is never passed to the import. The message can still appear because the snack
    // bar host is looked up from the window, which stays. A child added to a visible window starts
    // hidden, hence the call to show.
    page = new QWidget(window.get());
    page->show();
    ASSERT_TRUE(waitUntil([started] { return started->done; }, std::chrono::seconds(20)));
    EXPECT_EQ(started->value, true);
    SnackBarHost *messages = SnackBarHost::of(window.get());
    EXPECT_EQ(snack(), QStringLiteral("통화 기록을 저장했어요. 받아쓰는 중이에요."));
    // A second message could be waiting behind the first, so the queue must be empty, and after
    // dismissing the shown one and running the pending events nothing may follow.
    EXPECT_EQ(messages->queuedCount(), 0);
    messages->dismissCurrent();
    QCoreApplication::processEvents();
    EXPECT_FALSE(messages->isShowingSnack());
    // Replacing the page neither loses the recording nor hands it over twice.
    EXPECT_EQ(outboxRows().size(), 1);
}

} // namespace
} // namespace norvash
