// The phone recording student screen over a real store and the account's real
// recording pipeline: the student list for what is typed, the foot button and
// its banners, attaching the recording, the quick add and keeping the
// recording on the device.
#include "PhoneScreenFixture.h"

#include "account/outbox/RecordingOutboxRepository.h"
#include "account/outbox/RecordingPipelineCoordinator.h"
#include "account/session/SttEngineController.h"
#include "mobile/record/AiProcessingScreen.h"
#include "mobile/record/StudentFormatScreen.h"
#include "ui/DsDialog.h"
#include "ui/KoreanWordText.h"
#include "ui/UiTestSupport.h"

#include <QLineEdit>

namespace norvash::mobile {
namespace {


// Tests the phone screen that follows a recording and asks for its student. They write rows to the
// account's database, refresh the store, open the screen through the routes and the navigator,
// type or tap, and check what is shown and stored. The foot button has two paths: with a student
// it attaches the recording to a new session and opens processing, without one it keeps the
// recording and goes home. Saving runs as coroutines, so outcomes are awaited and statements can
// be stalled or made to fail. A test that opens the screen again first waits for pushed->done.
class StudentFormatScreenTest : public test::PhoneScreenTest {
protected:
    void SetUp() override
    {
        // A failed ASSERT inside the base SetUp returns from that function alone, so the check
        // below is needed to stop before the store and the repositories are used.
        test::PhoneScreenTest::SetUp();
        if (HasFatalFailure())
            return;
        // The store is refreshed once, after the last row is written. The reservations decide the
        // expected order: s3 leads because of 10 March, while 11 March gives s1 no priority.
        putRoster(2026);
        // 이셋 has a counselling reservation today, 김하나 tomorrow.
        putReservation(QStringLiteral("r-today"), QStringLiteral("s3"), QDateTime(QDate(2026, 3, 10), QTime(15, 0)));
        putReservation(QStringLiteral("r-later"), QStringLiteral("s1"), QDateTime(QDate(2026, 3, 11), QTime(9, 0)),
                       QStringLiteral("교우 관계 확인"));
        test::runCoro(store->refresh());
    }
    // The window is destroyed and pending events are delivered before the base fixture is torn
    // down, so that its screens do not outlive what they use.
    void TearDown() override
    {
        window.reset();
        QCoreApplication::processEvents();
        test::PhoneScreenTest::TearDown();
    }

    // Class c1 "2반" of `academicYear` with 박둘, 김하나 and 이셋, in that row order.
    void putRoster(int academicYear)
    {
        // The numbers are written as 2, 1, 3, so a list that comes out as 1, 2, 3 was sorted and
        // did not just follow the rows. Putting c1 again with another year moves the same class
        // with its students.
        putClass(QStringLiteral("c1"), academicYear, 3, QStringLiteral("2반"));
        putStudent(QStringLiteral("s2"), QStringLiteral("c1"), QStringLiteral("박둘"), 2);
        putStudent(QStringLiteral("s1"), QStringLiteral("c1"), QStringLiteral("김하나"), 1);
        putStudent(QStringLiteral("s3"), QStringLiteral("c1"), QStringLiteral("이셋"), 3);
    }
    void putReservation(const QString &id, const QString &studentId, const QDateTime &startsAt,
                        std::optional<QString> preMemo = std::nullopt)
    {
        MirrorPayload payload{{QStringLiteral("student_id"), studentId},
                              {QStringLiteral("type"), QStringLiteral("counsel")},
                              {QStringLiteral("starts_at"), startsAt},
                              {QStringLiteral("notify_minutes_before"), QList<qint64>{10}},
                              {QStringLiteral("one_tap_record"), false}};
        if (preMemo)
            payload.set(QStringLiteral("pre_memo"), *preMemo);
        test::runCoro(repos().put(QStringLiteral("schedules"), std::move(payload), id));
    }

    // Goes through the scope of the signed-in account. scope() is null after signOut(), so neither
    // this nor captured() and row(), which use it, may be called from then on.
    RecordingPipelineCoordinator &pipeline() { return session().scope()->recordingPipeline(); }
    // beginCapture creates the outbox row and gives its id, the patch moves it on to captured. The
    // audio path points to nothing, since these tests look at the row and the session and not at
    // the sound.
    QString captured()
    {
        const QString id = test::runCoro(pipeline().outbox().beginCapture(QStringLiteral("/nonexistent/recording.m4a"),
                                                                    QStringLiteral("audio/mp4")));
        test::runCoro(pipeline().outbox().patch(id, RecordingOutboxState::captured, {}));
        return id;
    }
    std::optional<RecordingOutboxRow> row(const QString &id) { return test::runCoro(pipeline().outbox().get(id)); }

    // Pushes the route's screen and lets it settle. The cast is unchecked, so the route has to
    // return a StudentFormatScreen. The push finishes when the screen is left, hence it is started
    // and not awaited here; a second open() overwrites pushed.
    StudentFormatScreen *open(RecordingStudentArgs args)
    {
        auto *screen = static_cast<StudentFormatScreen *>(routes.recordingStudent(args));
        pushed = test::start(navigator->push(screen));
        settleScreen(screen);
        return screen;
    }
    StudentFormatScreen *open(const QString &recordingId = QStringLiteral("recording-1"),
                              std::optional<QString> studentId = std::nullopt)
    {
        return open(RecordingStudentArgs{recordingId, 95, nullptr, std::nullopt, studentId, std::nullopt});
    }
    // Replaces the whole query: the old text is selected and deleted, then the new one goes in one
    // character at a time. Hangul letters have no simple key code, so a character travels as the
    // text of an unknown key. An empty query just clears the field.
    void type(StudentFormatScreen *screen, const QString &query)
    {
        QLineEdit *field = screen->searchField()->lineEdit();
        field->setFocus();
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        for (const QChar c : query)
            QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, QString(c), Qt::NoModifier);
        settleScreen(screen);
    }
    // The ids of the chips shown, in order.
    QStringList chips() const
    {
        QStringList ids;
        if (auto *wrap = find<ActionWrap>(QStringLiteral("student-chips")))
            for (QWidget *chip : wrap->actions())
                ids.append(chip->objectName().mid(QStringLiteral("student-chip-").size()));
        return ids;
    }
    // Gives an empty string both for a label that does not exist and for one that is hidden, so a
    // test can expect nothing shown by comparing with an empty text. Visibility is judged relative
    // to the top screen.
    QString words(const QString &name) const
    {
        auto *label = find<KoreanWordText>(name);
        return label && label->isVisibleTo(navigator->top()) ? label->text() : QString();
    }
    QString mainLabel(StudentFormatScreen *screen) const { return screen->mainButtonLabel(); }
    // Clicks several times without letting the screen settle in between, so two clicks act as a
    // double tap on a screen already at work. When the button is missing, the ASSERT leaves this
    // helper but the calling test goes on.
    void tapMain(StudentFormatScreen *screen, int times = 1)
    {
        auto *button = find<ui::phone::PrimaryButton>(QStringLiteral("student-format-main"));
        ASSERT_NE(button, nullptr);
        for (int i = 0; i < times; ++i)
            QTest::mouseClick(button->pressable(), Qt::LeftButton);
        settleScreen(screen);
    }
    QString snackText() const { return snacks()->isShowingSnack() ? snacks()->currentMessage() : QString(); }
};

// --- what it lists --------------------------------------------------------------------------

TEST_F(StudentFormatScreenTest, RecordedLabelHasNoLeadingZeros)
{
    // 125 seconds are 2 minutes and 5 seconds, written 5 and not 05. An hour stays in minutes:
    // 3600 / 60 gives 60분 0초.
    const struct {
        int seconds;
        const char *label;
    } cases[] = {
        {0, "녹음 0분 0초 · 기기에 저장됨"},
        {125, "녹음 2분 5초 · 기기에 저장됨"},
        {3600, "녹음 60분 0초 · 기기에 저장됨"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(StudentFormatScreen::_recordedLabel(c.seconds), QString::fromUtf8(c.label)) << c.seconds;
    open(RecordingStudentArgs{QStringLiteral("recording-1"), 125, nullptr});
    EXPECT_EQ(text(QStringLiteral("student-format-recorded")), u"녹음 2분 5초 · 기기에 저장됨");
}

TEST_F(StudentFormatScreenTest, ListFollowsTheQueryTheYearAndTheSelection)
{
    // An empty text in empty or quickAdd means that the message or the button is not expected.
    // With 박 typed and s3 selected, s2 matches and s3 is kept although its name does not; it comes
    // after the match in spite of its reservation today.
    const struct {
        const char *name;
        int rosterYear;
        const char *query;
        std::optional<QString> selected;
        QStringList chips;
        const char *empty;
        const char *quickAdd;
    } cases[] = {
        // Today's reservation first, then class and number.
        {"empty query", 2026, "", std::nullopt, {"s3", "s1", "s2"}, "", ""},
        {"spaces only act as empty", 2026, "   ", std::nullopt, {"s3", "s1", "s2"}, "", ""},
        {"a part of a name", 2026, "김", std::nullopt, {"s1"}, "", "+ '김' 학생 추가"},
        {"the selected one always stays", 2026, "박", QStringLiteral("s3"), {"s2", "s3"}, "", "+ '박' 학생 추가"},
        {"an exact name of this year adds nobody", 2026, " 김하나 ", std::nullopt, {"s1"}, "", ""},
        {"case counts", 2026, "KIM", std::nullopt, {}, "일치하는 학생이 없어요", "+ 'KIM' 학생 추가"},
        {"nobody matches", 2026, "김새봄", std::nullopt, {}, "일치하는 학생이 없어요", "+ '김새봄' 학생 추가"},
        // Last year's class: listed by name, but a name of theirs still offers a new student.
        {"last year's roster", 2025, "", std::nullopt, {"s3", "s1", "s2"}, "", ""},
        {"last year's exact name", 2025, "김하나", std::nullopt, {"s1"}, "", "+ '김하나' 학생 추가"},
    };
    // SetUp has made the roster of 2026. Writing the class again under the same id moves it to
    // another year, which is needed just when the year changes between cases.
    int year = 2026;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.rosterYear != year) {
            year = c.rosterYear;
            putClass(QStringLiteral("c1"), year, 3, QStringLiteral("2반"));
            test::runCoro(store->refresh());
        }
        StudentFormatScreen *screen = open(QStringLiteral("recording-1"), c.selected);
        type(screen, QString::fromUtf8(c.query));
        EXPECT_EQ(screen->query(), QString::fromUtf8(c.query));
        EXPECT_EQ(chips(), c.chips);
        EXPECT_EQ(words(QStringLiteral("student-list-empty")), QString::fromUtf8(c.empty));
        EXPECT_EQ(shown(QStringLiteral("quick-add-student")), *c.quickAdd != '\0');
        EXPECT_EQ(text(QStringLiteral("quick-add-student-label")), QString::fromUtf8(c.quickAdd));
        navigator->back();
        ASSERT_TRUE(test::waitUntil([&] { return bool(pushed->done); }));
    }
}

TEST_F(StudentFormatScreenTest, EmptyRosterAsksForAName)
{
    exec(QStringLiteral("DELETE FROM schedules"));
    exec(QStringLiteral("DELETE FROM students"));
    test::runCoro(store->refresh());
    ASSERT_TRUE(store->students().isEmpty());
    open();
    EXPECT_EQ(chips(), QStringList());
    EXPECT_EQ(words(QStringLiteral("student-list-empty")), u"학생 이름을 검색해 주세요");
    EXPECT_FALSE(shown(QStringLiteral("quick-add-student")));
}

TEST_F(StudentFormatScreenTest, OrderGoesByClassLabelThenNumberAfterToday)
{
    // Called directly, without a screen. d is in the set for today and leads. Then the label
    // decides before the number: c of 3-1 comes next although its number 9 is the highest, and
    // within 3-2 number 1 (b) goes before number 2 (a).
    const QList<Student> students{{QStringLiteral("a"), 2, QStringLiteral("가"), QStringLiteral("3-2")},
                                  {QStringLiteral("b"), 1, QStringLiteral("나"), QStringLiteral("3-2")},
                                  {QStringLiteral("c"), 9, QStringLiteral("다"), QStringLiteral("3-1")},
                                  {QStringLiteral("d"), 5, QStringLiteral("라"), QStringLiteral("3-3")}};
    const QSet<QString> all{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")};
    QStringList ids;
    for (const Student &student :
         StudentFormatScreen::_studentList(students, all, {QStringLiteral("d")}, QString(), std::nullopt))
        ids.append(student.id);
    EXPECT_EQ(ids, (QStringList{"d", "c", "b", "a"}));
}

// --- the foot button --------------------------------------------------------------------------

TEST_F(StudentFormatScreenTest, FootButtonFollowsTheSelectionAndTheLockBannerGoesWithIt)
{
    StudentFormatScreen *screen = open();
    EXPECT_EQ(mainLabel(screen), u"학생은 나중에 고르기");
    EXPECT_EQ(words(QStringLiteral("student-later-banner-text")), StudentFormatScreen::laterNotice);

    tap(QStringLiteral("student-chip-s2"));
    settleScreen(screen);
    EXPECT_EQ(screen->selectedStudentId(), std::optional<QString>(QStringLiteral("s2")));
    EXPECT_TRUE(selected(QStringLiteral("student-chip-s2")));
    EXPECT_EQ(mainLabel(screen), u"AI 정리 시작");
    EXPECT_FALSE(shown(QStringLiteral("student-later-banner")));
    test::saveScreen(window.get(), QStringLiteral("phone-student-screen"));

    // Tapping the selected chip clears it.
    tap(QStringLiteral("student-chip-s2"));
    settleScreen(screen);
    EXPECT_EQ(screen->selectedStudentId(), std::nullopt);
    EXPECT_EQ(mainLabel(screen), u"학생은 나중에 고르기");
    EXPECT_TRUE(shown(QStringLiteral("student-later-banner")));
}

TEST_F(StudentFormatScreenTest, TheReservationsStudentIsSelectedAndItsMemoShown)
{
    const SchedulePtr schedule = store->scheduleForId(QStringLiteral("r-later"));
    ASSERT_TRUE(schedule);
    StudentFormatScreen *screen = open(RecordingStudentArgs{QStringLiteral("recording-1"), 0, schedule});
    EXPECT_EQ(screen->selectedStudentId(), std::optional<QString>(QStringLiteral("s1")));
    EXPECT_EQ(words(QStringLiteral("reservation-memo-banner-text")), u"예약 메모: 교우 관계 확인");
    EXPECT_EQ(words(QStringLiteral("speech-engine-banner-text")), StudentFormatScreen::deviceSpeechNotice);

    navigator->back();
    ASSERT_TRUE(test::waitUntil([&] { return bool(pushed->done); }));
    test::runCoro(session().sttEngine().update(SttEngineMode::server));
    // The caller's memo goes before the reservation's.
    open(RecordingStudentArgs{QStringLiteral("recording-1"), 0, schedule, std::nullopt, std::nullopt,
                              QStringLiteral("준비물 챙기기")});
    EXPECT_EQ(words(QStringLiteral("reservation-memo-banner-text")), u"예약 메모: 준비물 챙기기");
    EXPECT_EQ(words(QStringLiteral("speech-engine-banner-text")),
              u"녹음은 노르바시 서버로 보내 CLOVA Speech로 받아써요.");
}

// --- actions --------------------------------------------------------------------------------

TEST_F(StudentFormatScreenTest, StartAttachesTheRecordingAndMakesWayForProcessing)
{
    const QString id = captured();
    const SchedulePtr schedule = store->scheduleForId(QStringLiteral("r-later"));
    StudentFormatScreen *screen = open(RecordingStudentArgs{id, 30, schedule});
    // Holds the insert back so that the test can look at the busy state; otherwise the save could
    // be over before the checks.
    stallStatements(QStringLiteral("INSERT INTO sessions"));
    // The second tap arrives while the first is still saving and must do nothing, which shows in
    // the single haptic counted below.
    tapMain(screen, 2);
    EXPECT_TRUE(screen->busy());
    EXPECT_EQ(mainLabel(screen), u"저장 중…");
    releaseStatements();

    ASSERT_TRUE(test::waitUntil([&] { return bool(qobject_cast<AiProcessingScreen *>(navigator->top())); }));
    EXPECT_EQ(static_cast<AiProcessingScreen *>(navigator->top())->recordingId(), id);
    // Home and processing: the new screen took the place of this one, so going back does not
    // return to a recording already attached.
    EXPECT_EQ(navigator->depth(), 2);
    EXPECT_EQ(haptics.medium, 1);
    const std::optional<RecordingOutboxRow> attached = row(id);
    ASSERT_TRUE(attached && attached->sessionId);
    EXPECT_EQ(attached->studentId, std::optional<QString>(QStringLiteral("s1")));
    EXPECT_EQ(sessionValue(*attached->sessionId, QStringLiteral("student_id")), u"s1");
    EXPECT_EQ(sessionValue(*attached->sessionId, QStringLiteral("schedule_id")), u"r-later");
    EXPECT_EQ(sessionValue(*attached->sessionId, QStringLiteral("pre_memo")), u"교우 관계 확인");
}

TEST_F(StudentFormatScreenTest, StartFailuresKeepTheRecordingAndFreeTheScreen)
{
    // One recording serves both cases, so the first failure must leave it untouched for the second
    // to start from captured.
    const QString id = captured();
    const struct {
        const char *name;
        QString student;
        QString failingSql;
        QString message;
    } cases[] = {
        {"a student the store does not know", QStringLiteral("ghost"), QString(), StudentFormatScreen::noStudentMessage},
        {"the attach fails", QStringLiteral("s2"), QStringLiteral("INSERT INTO sessions"),
         StudentFormatScreen::attachFailedMessage},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        failStatements(c.failingSql);
        StudentFormatScreen *screen = open(id, c.student);
        tapMain(screen);
        ASSERT_TRUE(test::waitUntil([&] { return snackText() == c.message; })) << qPrintable(snackText());
        // A failed attach offers no retry in the snack, unlike a failed keep; the foot button is
        // free again for another try.
        EXPECT_EQ(snackAction(), nullptr);
        EXPECT_FALSE(screen->busy());
        EXPECT_EQ(mainLabel(screen), u"AI 정리 시작");
        EXPECT_EQ(navigator->top(), screen);
        const std::optional<RecordingOutboxRow> kept = row(id);
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->state, u"captured");
        EXPECT_FALSE(kept->sessionId);
        snacks()->clearAll();
        navigator->back();
        ASSERT_TRUE(test::waitUntil([&] { return bool(pushed->done); }));
    }
}

TEST_F(StudentFormatScreenTest, QuickAddSelectsTheNewStudent)
{
    StudentFormatScreen *screen = open();
    type(screen, QStringLiteral(" 김새봄 "));
    settleScreen(screen);
    test::saveScreen(window.get(), QStringLiteral("phone-student-quick-add"));
    tap(QStringLiteral("quick-add-student"));
    ASSERT_TRUE(test::waitUntil([&] { return snackText() == u"김새봄 학생을 명부에 추가했어요"; })) << qPrintable(snackText());
    settleScreen(screen);
    const std::optional<Student> added = store->studentForId(screen->selectedStudentId());
    ASSERT_TRUE(added);
    EXPECT_EQ(added->name, u"김새봄");
    // The class has the numbers 1 to 3, so the new student gets 4.
    EXPECT_EQ(added->number, 4);
    EXPECT_FALSE(screen->busy());
    // Adding sets the query to the trimmed name while the field keeps what was typed. The list now
    // holds an exact match of this year, so the button for adding is gone.
    EXPECT_EQ(screen->query(), u"김새봄");
    EXPECT_EQ(screen->searchField()->lineEdit()->text(), u" 김새봄 ");
    EXPECT_TRUE(selected(u"student-chip-" + added->id));
    EXPECT_FALSE(shown(QStringLiteral("quick-add-student")));
    EXPECT_EQ(mainLabel(screen), u"AI 정리 시작");

    snacks()->clearAll();
    // Armed after the first student is in, so it is the second add that fails. The earlier
    // selection must survive it.
    failStatements(QStringLiteral("INSERT INTO students"));
    type(screen, QStringLiteral("최넷"));
    tap(QStringLiteral("quick-add-student"));
    ASSERT_TRUE(test::waitUntil([&] { return snackText() == StudentFormatScreen::addFailedMessage; })) << qPrintable(snackText());
    EXPECT_EQ(screen->selectedStudentId(), added->id);
    EXPECT_FALSE(screen->busy());
}

TEST_F(StudentFormatScreenTest, KeepSavesOnTheDeviceAndGoesHome)
{
    const QString id = captured();
    // A screen between home and this one tells going home from going back one step: a single pop
    // would leave depth 2.
    auto *middle = new QWidget;
    middle->setObjectName(QStringLiteral("middle"));
    auto below = test::start(navigator->push(middle));
    StudentFormatScreen *screen = open(id);
    tapMain(screen, 2);
    ASSERT_TRUE(test::waitUntil([&] { return navigator->depth() == 1; }));
    EXPECT_EQ(haptics.medium, 1);
    EXPECT_EQ(snackText(), StudentFormatScreen::keptMessage);
    const std::optional<RecordingOutboxRow> kept = row(id);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->formatKey, std::optional<QString>(QStringLiteral("fmt_neis")));
    EXPECT_FALSE(kept->sessionId);
}

TEST_F(StudentFormatScreenTest, KeepFailuresOfferRetry)
{
    const QString id = captured();
    // Armed after captured() has written its row, so it is the screen's own update that fails.
    failStatements(QStringLiteral("UPDATE \"recording_outbox_rows\""));
    StudentFormatScreen *screen = open(id);
    tapMain(screen);
    ASSERT_TRUE(test::waitUntil([&] { return snackText() == StudentFormatScreen::keepFailedMessage; })) << qPrintable(snackText());
    EXPECT_FALSE(screen->busy());
    QPushButton *retry = snackAction();
    ASSERT_NE(retry, nullptr);
    EXPECT_EQ(retry->text(), u"다시 시도");

    // Lifted before the click, since the retry runs the same update again. It counts as a second
    // start, hence two haptics.
    failStatements(QString());
    retry->click();
    ASSERT_TRUE(test::waitUntil([&] { return navigator->depth() == 1; }));
    EXPECT_EQ(haptics.medium, 2);
    EXPECT_EQ(row(id)->formatKey, std::optional<QString>(QStringLiteral("fmt_neis")));
}

TEST_F(StudentFormatScreenTest, WithoutAnOpenAccountNothingIsAttachedOrKept)
{
    StudentFormatScreen *screen = open(QStringLiteral("recording-1"), QStringLiteral("s1"));
    // Signing out under the open screen leaves s1 selected but no scope. The start then ends in
    // the same message as an unknown student.
    test::runCoro(session().signOut());
    ASSERT_FALSE(session().scope());
    tapMain(screen);
    ASSERT_TRUE(test::waitUntil([&] { return snackText() == StudentFormatScreen::noStudentMessage; }))
        << qPrintable(snackText());
    EXPECT_EQ(snackAction(), nullptr);
    EXPECT_FALSE(screen->busy());
    snacks()->clearAll();

    // Without a student the foot button keeps the recording, which needs the pipeline too.
    screen->_select(QStringLiteral("s1"));
    settleScreen(screen);
    // _select works as a toggle: s1 was selected, so choosing it again cleared the selection.
    ASSERT_EQ(mainLabel(screen), u"학생은 나중에 고르기");
    tapMain(screen);
    ASSERT_TRUE(test::waitUntil([&] { return snackText() == StudentFormatScreen::noStorageMessage; }))
        << qPrintable(snackText());
    QPushButton *retry = snackAction();
    ASSERT_NE(retry, nullptr);
    retry->click();
    // The start, the keep and the retry of the keep.
    EXPECT_EQ(haptics.medium, 3);
    EXPECT_EQ(navigator->top(), screen);
}

TEST_F(StudentFormatScreenTest, ResultsAfterTheScreenClosedAreIgnored)
{
    const QString id = captured();
    StudentFormatScreen *screen = open(id, QStringLiteral("s1"));
    QPointer<StudentFormatScreen> guarded(screen);
    // The insert is held until the screen is gone, so the attach finishes with nobody left to show
    // it.
    stallStatements(QStringLiteral("INSERT INTO sessions"));
    tapMain(screen);
    ASSERT_TRUE(screen->busy());
    navigator->back();
    ASSERT_TRUE(test::waitUntil([&] { return bool(pushed->done); }));
    releaseStatements();
    ASSERT_TRUE(test::waitUntil([&] { return bool(row(id)->sessionId); }));
    // Gives work left over from the closed screen a chance to run, so that a late replacement or
    // snack would show up below.
    QCoreApplication::processEvents();
    // The attach went through, but nothing replaced the home screen.
    EXPECT_EQ(navigator->depth(), 1);
    EXPECT_FALSE(snacks()->isShowingSnack());
}

} // namespace
} // namespace norvash::mobile
