// The phone's text entry: opening over the roster, starting a draft with the
// topic suggestions and the options sheet, the streamed draft, the save that
// happens once per run, and closing under a running stream, signed in over a
// real account database.
#include "PhoneScreenFixture.h"

#include "core/Text.h"
#include "domain/SchoolYear.h"
#include "mobile/record/DraftReviewScreen.h"
#include "mobile/record/StreamedTextField.h"
#include "mobile/record/TextEntryScreen.h"
#include "shared/ai/AiDraftOptionsPanel.h"
#include "ui/KitText.h"
#include "ui/PhoneKit.h"
#include "ui/PhoneSheets.h"
#include "support/WaitAssert.h"

#include <QInputMethodEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QUuid>

namespace norvash::mobile {
namespace {

using test::runCoro;
using test::start;

// Tests the phone screen that turns a typed note into a draft. A run asks the service for topics,
// waits for the options sheet, receives the summary as a stream of events, writes the finished
// draft to the account's database and hands the record to onSaved before the review takes the
// screen's place. The fake service answers with suggestAnswer and summaryAnswer as they stand when
// a request comes in, so a test sets them before the tap that leads to it. Requests and haptics
// add up over a whole test, so loops over cases compare with earlier counts.
const QString kNote = QStringLiteral("친구와 다툼이 있었다. 서로 사과하기로 했다.");

// The roster is not written in SetUp, because the first test opens the screen without one; the
// other tests call putRoster() before open(). Loops run their cases in one fixture, so a case has
// to pop its screen and wait for pushed->done before the next one opens.
class TextEntryScreenTest : public test::PhoneScreenTest {
protected:
    void SetUp() override
    {
        test::PhoneScreenTest::SetUp();
        // The handlers read the members at the time of the request, not now, so the defaults may
        // be assigned after them and a test can change an answer between two starts.
        service.on("POST", QStringLiteral("/ai/suggest"), [this](const fake::FakeRequest &) { return suggestAnswer; });
        service.on("POST", QStringLiteral("/ai/summarize"), [this](const fake::FakeRequest &) { return summaryAnswer; });
        suggestAnswer = fake::FakeResponse::json(200, Json{{"suggested_topics", Json::array({"peer"})}});
        summaryAnswer = test::summaryEventStream({{0, test::summaryEvent("done", Json{{"draft", "정리된 초안"}})}});
    }

    // Class 3-2 with 김민준 and 이서연.
    void putRoster()
    {
        putClass(QStringLiteral("c1"), 2026, 3, QStringLiteral("2반"));
        putStudent(QStringLiteral("s1"), QStringLiteral("c1"), QStringLiteral("김민준"), 1);
        putStudent(QStringLiteral("s2"), QStringLiteral("c1"), QStringLiteral("이서연"), 2);
        runCoro(store->refresh());
    }

    TextEntryArgs args(std::optional<QString> studentId = std::nullopt, bool fixed = false,
                       std::optional<QString> sessionId = std::nullopt)
    {
        TextEntryArgs result;
        result.studentId = std::move(studentId);
        result.studentFixed = fixed;
        result.sessionId = std::move(sessionId);
        result.occurredAt = QDateTime(QDate(2026, 3, 5), QTime(9, 30));
        result.onSaved = [this](CounselRecordPtr record) -> QCoro::Task<> {
            // The record is noted before the throw, so a failed call counts too: with failingSaves
            // at 1 and one retry, savedRecords ends with two entries.
            savedRecords.append(record);
            if (failingSaves > 0) {
                --failingSaves;
                throw StateException(QStringLiteral("The recording could not be settled."));
            }
            co_return;
        };
        return result;
    }
    // The push finishes when the screen is left, so it is started here and kept in pushed. The
    // next open() overwrites it; wait for pushed->done first. The cast is unchecked and relies on
    // the route returning a TextEntryScreen.
    TextEntryScreen *open(TextEntryArgs entry)
    {
        auto *screen = static_cast<TextEntryScreen *>(routes.textEntry(entry));
        pushed = start(navigator->push(screen));
        settleScreen(screen);
        return screen;
    }
    // Hangul arrives from the input method as committed text, as it does on a phone.
    static void typeInto(QWidget *field, const QString &text)
    {
        // A commit string replaces the selection and otherwise goes in at the cursor, which is how
        // the save test overwrites the whole draft after selectAll().
        field->setFocus();
        QInputMethodEvent commit;
        commit.setCommitString(text);
        QCoreApplication::sendEvent(field, &commit);
        QCoreApplication::processEvents();
    }
    void type(TextEntryScreen *screen, const QString &text) { typeInto(screen->rawField(), text); }
    // Null while no sheet is open. It is looked up at each call, since the panel goes away with
    // its sheet and a pointer kept from before would dangle.
    AiDraftOptionsPanel *optionsPanel() const { return window->findChild<AiDraftOptionsPanel *>(); }
    // Chooses "peer" when nothing is chosen and presses the sheet's button.
    void submitOptions()
    {
        ASSERT_TRUE(test::waitUntil([this] { return optionsPanel() != nullptr; }));
        AiDraftOptionsPanel *panel = optionsPanel();
        // Toggling works both ways: with peer already suggested, another toggle would take it out
        // again.
        if (panel->topics().isEmpty())
            panel->toggleTopic(QStringLiteral("peer"));
        panel->submit();
        QCoreApplication::processEvents();
    }
    void cancelOptions()
    {
        ASSERT_TRUE(test::waitUntil([this] { return optionsPanel() != nullptr; }));
        QTest::keyClick(optionsPanel(), Qt::Key_Escape);
        // Waits until the panel is gone, or the next wait for a panel would be met by the old one.
        ASSERT_TRUE(test::waitUntil([this] { return optionsPanel() == nullptr; }));
    }
    // The bodies since the start of the test, in order of arrival; within a loop, compare with a
    // count taken before or use the last one.
    QList<Json> summaryBodies() const
    {
        QList<Json> bodies;
        for (const fake::FakeRequest &request : service.requestsTo(QStringLiteral("/ai/summarize")))
            bodies.append(request.json());
        return bodies;
    }
    int sessionRows(const QString &id)
    {
        const QList<SqlRow> rows = runCoro(db().selectRows(QStringLiteral("SELECT id FROM sessions WHERE id = ?"), {id}));
        return int(rows.size());
    }
    bool reviewShown() const { return qobject_cast<DraftReviewScreen *>(navigator->top()) != nullptr; }

    fake::FakeResponse suggestAnswer;
    fake::FakeResponse summaryAnswer;
    QList<CounselRecordPtr> savedRecords;
    // How many of the next onSaved calls throw; it counts down to 0, after which they succeed.
    int failingSaves = 0;
};

// --- opening ------------------------------------------------------------------------------------

TEST_F(TextEntryScreenTest, OpensOnTheRosterAndTheSchoolYearOfTheDate)
{
    // No roster yet: nobody to write for.
    TextEntryScreen *screen = open(args());
    EXPECT_FALSE(screen->selectedStudentId());
    EXPECT_EQ(screen->studentLabel(), u"학생 선택");
    EXPECT_FALSE(tappable(QStringLiteral("text-entry-main")));
    navigator->popUntilFirst();
    NORVASH_ASSERT_EVENTUALLY(pushed->done);

    putRoster();
    // The label joins the name, the class label and the number: grade 3 and 2반 make 3-2. A fixed
    // id is kept even when the store has no such student, while an entry without an id falls back
    // to s1.
    const struct {
        const char *name;
        std::optional<QString> studentId;
        bool fixed;
        std::optional<QString> selected;
        QString label;
    } cases[] = {
        {"no student: the first of the roster", std::nullopt, false, QStringLiteral("s1"), QStringLiteral("김민준 · 3-2 1번")},
        {"a given student", QStringLiteral("s2"), false, QStringLiteral("s2"), QStringLiteral("이서연 · 3-2 2번")},
        {"fixed", QStringLiteral("s2"), true, QStringLiteral("s2"), QStringLiteral("이서연 · 3-2 2번")},
        {"fixed but unknown", QStringLiteral("ghost"), true, QStringLiteral("ghost"), QStringLiteral("학생 정보 없음")},
    };
    for (const auto &entry : cases) {
        SCOPED_TRACE(entry.name);
        screen = open(args(entry.studentId, entry.fixed));
        EXPECT_EQ(screen->selectedStudentId(), entry.selected);
        EXPECT_EQ(screen->studentLabel(), entry.label);
        EXPECT_EQ(screen->title(), u"글로 상담 입력");
        EXPECT_EQ(find(QStringLiteral("text-entry-student")) != nullptr, !entry.fixed);
        EXPECT_EQ(find(QStringLiteral("text-entry-student-fixed")) != nullptr, entry.fixed);
        if (entry.fixed)
            EXPECT_EQ(find<ElidedText>(QStringLiteral("text-entry-student-value"))->text(), entry.label);
        EXPECT_EQ(screen->dateLabel(), u"3/5");
        EXPECT_EQ(screen->mainButtonLabel(), u"정리 시작");
        // The button is on for the unknown student as well; that the student is missing comes out
        // at the start, which the next test covers.
        EXPECT_TRUE(tappable(QStringLiteral("text-entry-main")));
        EXPECT_EQ(screen->rawField()->placeholderText(), u"상담 내용을 편하게 적어 주세요");
        EXPECT_GE(screen->rawField()->height(), 220);
        navigator->popUntilFirst();
        NORVASH_ASSERT_EVENTUALLY(pushed->done);
    }

    // The student sheet lists the roster; the date sheet keeps to 1 March 2026 – 28 February 2027.
    screen = open(args());
    tap(QStringLiteral("text-entry-student"));
    NORVASH_ASSERT_EVENTUALLY(window->findChild<ui::phone::_PickerSheetContent *>());
    auto *picker = window->findChild<ui::phone::_PickerSheetContent *>();
    EXPECT_EQ(picker->visibleIndexes(), (QList<int>{0, 1}));
    EXPECT_TRUE(picker->hasCheck(0));
    EXPECT_NE(picker->searchField(), nullptr);
    QTest::mouseClick(picker->row(1), Qt::LeftButton);
    NORVASH_ASSERT_EVENTUALLY_EQ(screen->selectedStudentId(), std::optional<QString>(QStringLiteral("s2")));

    tap(QStringLiteral("text-entry-date"));
    NORVASH_ASSERT_EVENTUALLY(window->findChild<ui::phone::_MonthPicker *>());
    auto *month = window->findChild<ui::phone::_MonthPicker *>();
    EXPECT_TRUE(month->isSelectable(QDate(2026, 3, 1)));
    EXPECT_FALSE(month->isSelectable(QDate(2026, 2, 28)));
    EXPECT_TRUE(month->isSelectable(QDate(2027, 2, 28)));
    EXPECT_FALSE(month->isSelectable(QDate(2027, 3, 1)));
    EXPECT_EQ(month->selected(), QDate(2026, 3, 5));
}

// --- starting --------------------------------------------------------------------------------------

TEST_F(TextEntryScreenTest, AStartNeedsTextAndStopsOnlyWhenTheServiceRefusesTheSuggestions)
{
    putRoster();
    // A dropped connection gives no answer at all, which the screen treats differently from a
    // refusal: the sheet opens without suggestions, while a 403 or 429 from the service ends the
    // start.
    fake::FakeResponse dropped;
    dropped.dropConnection = true;
    // The case with blanks has to stay first: it expects no haptics, and the count is not reset
    // between cases. The suggestion answers are copied into the table here, so changing
    // suggestAnswer in the loop does not alter a later case.
    const struct {
        const char *name;
        QString typed;
        fake::FakeResponse suggestion;
        bool optionsOpen;
        QStringList preselected;
        std::optional<QString> fixedStudent = std::nullopt;
    } cases[] = {
        {"blanks only", QStringLiteral("  \n\t "), suggestAnswer, false, {}},
        {"a student the store does not have", kNote, suggestAnswer, false, {}, QStringLiteral("ghost")},
        {"refused with 403", kNote, fake::FakeResponse::json(403, Json{{"code", "forbidden"}, {"message", "권한이 없어요."}}),
         false, {}},
        {"refused with 429", kNote,
         fake::FakeResponse::json(429, Json{{"code", "rate_limited"}, {"message", "잠시 후 다시 해 주세요."}}), false, {}},
        {"no network: no suggestions", kNote, dropped, true, {}},
        {"suggested", kNote, suggestAnswer, true, {QStringLiteral("peer")}},
    };
    for (const auto &entry : cases) {
        SCOPED_TRACE(entry.name);
        suggestAnswer = entry.suggestion;
        // The service's log covers the earlier cases too, so a start that sends nothing is proved
        // by an unchanged count.
        const qsizetype suggestionsBefore = service.requestsTo(QStringLiteral("/ai/suggest")).size();
        TextEntryScreen *screen = open(args(entry.fixedStudent, entry.fixedStudent.has_value()));
        type(screen, entry.typed);
        tap(QStringLiteral("text-entry-main"));
        // The unknown student comes with a proper note, so this case has to be told apart first.
        // The start fails before it asks for suggestions, and startsWith leaves room for details
        // after the fixed text.
        if (entry.fixedStudent) {
            NORVASH_ASSERT_EVENTUALLY(snacks()->isShowingSnack());
            EXPECT_TRUE(snacks()->currentMessage().startsWith(TextEntryScreen::draftFailedFallback))
                << snacks()->currentMessage().toStdString();
            ASSERT_NE(snackAction(), nullptr);
            EXPECT_EQ(optionsPanel(), nullptr);
            EXPECT_EQ(service.requestsTo(QStringLiteral("/ai/suggest")).size(), suggestionsBefore);
        } else if (entry.optionsOpen) {
            ASSERT_TRUE(test::waitUntil([this] { return optionsPanel() != nullptr; }));
            EXPECT_EQ(optionsPanel()->topics(), entry.preselected);
            EXPECT_EQ(screen->stage(), _TextAiStage::suggesting);
            EXPECT_EQ(screen->mainButtonLabel(), u"주제 제안 중");
            EXPECT_TRUE(screen->rawField()->isReadOnly());
            EXPECT_FALSE(runCoro(navigator->maybePop())) << "back waits while busy";
            // Cancelled: back to the editor as it was.
            cancelOptions();
            NORVASH_ASSERT_EVENTUALLY_EQ(screen->stage(), _TextAiStage::idle);
            EXPECT_FALSE(screen->input());
        } else if (text::trim(entry.typed).isEmpty()) {
            // Blank text is turned down before a run begins, so there is no request, no haptic and
            // nothing to retry.
            NORVASH_ASSERT_EVENTUALLY(snacks()->isShowingSnack());
            EXPECT_EQ(snacks()->currentMessage(), u"상담 내용을 적어 주세요");
            EXPECT_EQ(snackAction(), nullptr);
            EXPECT_EQ(service.requestsTo(QStringLiteral("/ai/suggest")).size(), suggestionsBefore);
            EXPECT_EQ(haptics.medium, 0);
        } else {
            NORVASH_ASSERT_EVENTUALLY(snacks()->isShowingSnack());
            ASSERT_NE(snackAction(), nullptr);
            EXPECT_EQ(snackAction()->text(), u"다시 시도");
            NORVASH_ASSERT_EVENTUALLY_EQ(screen->stage(), _TextAiStage::idle);
            EXPECT_EQ(optionsPanel(), nullptr);
            EXPECT_FALSE(screen->input());
            // The retry starts again, here against a service that answers.
            suggestAnswer = fake::FakeResponse::json(200, Json{{"suggested_topics", Json::array({"academic"})}});
            // cancelOptions() waits for the panel, so it also proves that the retry got as far as
            // the sheet; the cancel then brings the screen to the state that the shared checks
            // below expect.
            QTest::mouseClick(snackAction(), Qt::LeftButton);
            cancelOptions();
        }
        settleScreen(screen);
        EXPECT_EQ(screen->stage(), _TextAiStage::idle);
        EXPECT_FALSE(screen->showingDraft());
        // Whatever the outcome, the text stays as typed, blanks included, and can be edited again.
        // No case submits the sheet, so no summary is asked for.
        EXPECT_EQ(screen->rawField()->toPlainText(), entry.typed);
        EXPECT_FALSE(screen->rawField()->isReadOnly());
        EXPECT_EQ(screen->mainButtonLabel(), u"정리 시작");
        EXPECT_TRUE(tappable(QStringLiteral("text-entry-main")));
        EXPECT_TRUE(summaryBodies().isEmpty());
        snacks()->clearAll();
        navigator->popUntilFirst();
        NORVASH_ASSERT_EVENTUALLY(pushed->done);
    }
}

TEST_F(TextEntryScreenTest, EachStartWithoutASessionIdTakesANewOne)
{
    putRoster();
    const struct {
        const char *name;
        std::optional<QString> sessionId;
    } cases[] = {{"none given", std::nullopt}, {"given", QStringLiteral("7d7b3f7e-recovery")}};
    for (const auto &entry : cases) {
        SCOPED_TRACE(entry.name);
        TextEntryScreen *screen = open(args(std::nullopt, false, entry.sessionId));
        type(screen, kNote);
        QStringList ids;
        // Two starts on the same screen, with a cancel in between, show where the id comes from: a
        // given one stays for both, otherwise a start makes its own random UUID (version 4).
        for (int start = 0; start < 2; ++start) {
            tap(QStringLiteral("text-entry-main"));
            ASSERT_TRUE(test::waitUntil([this] { return optionsPanel() != nullptr; }));
            ASSERT_TRUE(screen->input());
            ids.append(screen->input()->sessionId);
            EXPECT_EQ(screen->input()->rawText, kNote);
            EXPECT_EQ(screen->input()->studentId, u"s1");
            cancelOptions();
            NORVASH_ASSERT_EVENTUALLY_EQ(screen->stage(), _TextAiStage::idle);
            settleScreen(screen);
        }
        if (entry.sessionId) {
            EXPECT_EQ(ids, (QStringList{*entry.sessionId, *entry.sessionId}));
        } else {
            EXPECT_NE(ids[0], ids[1]);
            for (const QString &id : ids)
                EXPECT_EQ(QUuid::fromString(id).version(), QUuid::Random) << id.toStdString();
        }
        navigator->popUntilFirst();
        NORVASH_ASSERT_EVENTUALLY(pushed->done);
    }
}

// --- streaming and saving ---------------------------------------------------------------------------

TEST_F(TextEntryScreenTest, TheDraftStreamsInAndIsSavedOnceBeforeTheReview)
{
    putRoster();
    // The gaps of 300 leave time to see the states in turn: nothing written yet, then the first
    // piece alone. Without them the wait for 친구와 could miss its moment, as the second piece makes
    // it 친구와 다툼이.
    summaryAnswer = test::summaryEventStream({{300, test::summaryEvent("delta", Json{{"text", "친구와 "}})},
                                              {300, test::summaryEvent("delta", Json{{"text", "다툼이"}})},
                                              {300, test::summaryEvent("done", Json{{"draft", "친구와 다툼이 있었다."}})}});
    TextEntryScreen *screen = open(args());
    // The outer blanks and the newline are there to be trimmed: the request and the stored
    // input_text both hold kNote itself.
    type(screen, QStringLiteral("  ") + kNote + QStringLiteral("\n"));
    tap(QStringLiteral("text-entry-main"));
    submitOptions();

    NORVASH_ASSERT_EVENTUALLY_EQ(screen->stage(), _TextAiStage::summarizing);
    settleScreen(screen);
    EXPECT_TRUE(screen->showingDraft());
    EXPECT_EQ(screen->title(), u"초안 확인");
    // No format was picked in the sheet, so the default applies, shown here as NEIS 누가기록 and sent
    // as fmt_neis.
    EXPECT_EQ(find<ElidedText>(QStringLiteral("text-entry-draft-meta"))->text(), u"김민준 · 3월 5일 · NEIS 누가기록");
    EXPECT_EQ(screen->statusText(), u"AI가 상담 내용을 읽고 생각하고 있어요. 곧 초안이 화면에 써져요.");
    EXPECT_NE(find(QStringLiteral("text-entry-status-spinner")), nullptr);
    EXPECT_EQ(screen->mainButtonLabel(), u"초안 작성 중");
    EXPECT_EQ(screen->draftField()->placeholderText(), u"초안 작성 중…");
    EXPECT_FALSE(tappable(QStringLiteral("text-entry-main")));
    EXPECT_FALSE(find<ui::phone::ScreenHeader>(QStringLiteral("text-entry-header"))->leading()->isEffectivelyEnabled());
    EXPECT_FALSE(runCoro(navigator->maybePop()));

    NORVASH_ASSERT_EVENTUALLY_EQ(screen->draftField()->text(), u"친구와 ");
    settleScreen(screen);
    EXPECT_EQ(screen->statusText(), u"AI가 초안을 작성하고 있어요. 완료될 때까지 편집과 저장은 잠겨요.");
    EXPECT_EQ(find(QStringLiteral("text-entry-status-spinner")), nullptr);
    EXPECT_TRUE(screen->draftField()->isReadOnly());
    EXPECT_EQ(screen->draftField()->textCursor().position(), screen->draftField()->text().size());
    test::saveScreen(window.get(), QStringLiteral("phone-text-streaming-scripted"));

    // The final draft differs from the pieces: it replaces them, is saved and reviewed.
    NORVASH_ASSERT_EVENTUALLY(reviewShown());
    auto *review = static_cast<DraftReviewScreen *>(navigator->top());
    EXPECT_TRUE(review->isNewDraft());
    EXPECT_EQ(review->body()->text(), u"친구와 다툼이 있었다.");
    ASSERT_EQ(savedRecords.size(), 1);
    EXPECT_EQ(savedRecords[0], review->record());
    EXPECT_EQ(navigator->depth(), 2) << "the review took the entry's place";
    EXPECT_EQ(haptics.medium, 2) << "the start and the save";

    const QList<Json> bodies = summaryBodies();
    ASSERT_EQ(bodies.size(), 1);
    // The screen made the id itself, so it is taken from the saved record and then looked for in
    // the request and in the database: one id joins the three.
    const QString sessionId = savedRecords[0]->id();
    // Keys without a value are sent as null, not left out. The grade 3 is read from the class
    // label 3-2, and the time goes without an offset.
    EXPECT_EQ(bodies[0], Json({{"text", kNote.toStdString()},
                               {"format_key", "fmt_neis"},
                               {"student_name", "김민준"},
                               {"session_datetime", "2026-03-05T09:30:00.000"},
                               {"school_level", nullptr},
                               {"grade", 3},
                               {"pre_memo", nullptr},
                               {"topics", Json::array({"peer"})},
                               {"session_id", sessionId.toStdString()}}));
    EXPECT_EQ(sessionRows(sessionId), 1);
    EXPECT_EQ(sessionValue(sessionId, QStringLiteral("draft_text")), u"친구와 다툼이 있었다.");
    EXPECT_EQ(sessionValue(sessionId, QStringLiteral("input_text")), kNote);
    EXPECT_EQ(sessionValue(sessionId, QStringLiteral("status")), u"draft_ready");
    const std::optional<LocalMirrorRow> row = runCoro(repos().get(QStringLiteral("sessions"), sessionId));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->payload.value(QStringLiteral("topics")), MirrorValue(QStringList{"peer"}));
    EXPECT_EQ(row->payload.value(QStringLiteral("suggested_topics")), MirrorValue(QStringList{"peer"}));
}

TEST_F(TextEntryScreenTest, TheGradeIsTheNumberBeforeTheClassLabelsDash)
{
    putRoster();
    // Grade 3 with 2반 gives the label 3-2 and so 3; without a grade the label is 2반, which has no
    // dash, and the request carries null.
    const struct {
        const char *name;
        std::optional<int> classGrade;
        Json grade;
    } cases[] = {{"class 3-2", 3, 3}, {"class 2반 without a grade", std::nullopt, nullptr}};
    for (const auto &entry : cases) {
        SCOPED_TRACE(entry.name);
        putClass(QStringLiteral("c1"), 2026, entry.classGrade, QStringLiteral("2반"));
        runCoro(store->refresh());
        TextEntryScreen *screen = open(args());
        type(screen, kNote);
        tap(QStringLiteral("text-entry-main"));
        submitOptions();
        NORVASH_ASSERT_EVENTUALLY(reviewShown());
        EXPECT_EQ(summaryBodies().last().at("grade"), entry.grade);
        navigator->popUntilFirst();
        NORVASH_ASSERT_EVENTUALLY(pushed->done);
    }
    EXPECT_EQ(gradeOfClassCode(QStringLiteral("3-2")), 3);
    // Blanks around the number are accepted and it may have two digits; a label with no dash, or
    // with no number before it, has no grade.
    EXPECT_EQ(gradeOfClassCode(QStringLiteral(" 12 - 4")), 12);
    EXPECT_EQ(gradeOfClassCode(QStringLiteral("2반")), std::nullopt);
    EXPECT_EQ(gradeOfClassCode(QStringLiteral("가-1")), std::nullopt);
}

TEST_F(TextEntryScreenTest, AFailedStreamKeepsThePartialDraftAndStartsAgainFromTheTypedText)
{
    putRoster();
    summaryAnswer = test::summaryEventStream(
        {{0, test::summaryEvent("delta", Json{{"text", "부분 초안"}})},
         {100, test::summaryEvent("error", Json{{"message", "AI가 바빠요. 잠시 후 다시 해 주세요."}, {"code", "ai_busy"}})}});
    TextEntryScreen *screen = open(args());
    type(screen, kNote);
    tap(QStringLiteral("text-entry-main"));
    submitOptions();
    NORVASH_ASSERT_EVENTUALLY(screen->draftFailed());
    settleScreen(screen);
    // After a failed draft the stage is idle as on a fresh screen, but showingDraft() and
    // draftFailed() stay set. The stage by itself does not tell the two apart.
    EXPECT_EQ(screen->stage(), _TextAiStage::idle);
    EXPECT_TRUE(screen->showingDraft());
    EXPECT_EQ(screen->draftField()->text(), u"부분 초안");
    EXPECT_EQ(screen->statusText(), u"초안 작성을 완료하지 못했어요. 아래 버튼으로 다시 시도해 주세요.");
    EXPECT_NE(find(QStringLiteral("text-entry-status-error")), nullptr);
    EXPECT_EQ(screen->mainButtonLabel(), u"다시 정리");
    EXPECT_TRUE(tappable(QStringLiteral("text-entry-main")));
    NORVASH_ASSERT_EVENTUALLY(snacks()->isShowingSnack());
    ASSERT_NE(snackAction(), nullptr);
    EXPECT_EQ(snackAction()->text(), u"다시 시도");
    EXPECT_TRUE(savedRecords.isEmpty());
    EXPECT_FALSE(screen->rawField()->isVisibleTo(screen)) << "the typed text is no longer edited";
    test::saveScreen(window.get(), QStringLiteral("phone-text-draft-failed"));
    snacks()->clearAll();

    // "다시 정리" sends the typed text again, with the same session id.
    const QString sessionId = screen->input()->sessionId;
    // The answer is changed before the tap. Starting again goes the whole way, suggestions and
    // options sheet included, so the sheet has to be submitted a second time.
    summaryAnswer = test::summaryEventStream({{0, test::summaryEvent("done", Json{{"draft", "다시 쓴 초안"}})}});
    tap(QStringLiteral("text-entry-main"));
    submitOptions();
    NORVASH_ASSERT_EVENTUALLY(reviewShown());
    const QList<Json> bodies = summaryBodies();
    ASSERT_EQ(bodies.size(), 2);
    EXPECT_EQ(bodies[1].at("text"), kNote.toStdString());
    EXPECT_NE(bodies[1].at("session_id"), sessionId.toStdString()) << "a new start without a given id";
    EXPECT_EQ(static_cast<DraftReviewScreen *>(navigator->top())->body()->text(), u"다시 쓴 초안");
}

TEST_F(TextEntryScreenTest, ARetriedSaveWritesOneSessionWithTheEditedDraft)
{
    putRoster();
    // The two cases break the save at different points. When the insert fails, onSaved is not
    // reached, so the retry gives the 1 call. When onSaved throws, the session is already stored,
    // and the retry has to update that record and call again, which makes 2.
    const struct {
        const char *name;
        bool storageFails;
        int failingCallbacks;
        QString storedDraft;
        int callbacks;
    } cases[] = {
        {"the store failed: the edited draft is written", true, 0, QStringLiteral("고친 초안"), 1},
        {"the callback failed: the record made first takes the edited draft", false, 1, QStringLiteral("고친 초안"), 2},
    };
    for (const auto &entry : cases) {
        SCOPED_TRACE(entry.name);
        savedRecords.clear();
        failingSaves = entry.failingCallbacks;
        // Armed before the run, as the save follows the draft without another tap.
        if (entry.storageFails)
            failStatements(QStringLiteral("INSERT INTO sessions"));
        TextEntryScreen *screen = open(args());
        type(screen, kNote);
        tap(QStringLiteral("text-entry-main"));
        submitOptions();
        NORVASH_ASSERT_EVENTUALLY(snacks()->isShowingSnack());
        EXPECT_EQ(snacks()->currentMessage(), TextEntryScreen::saveFailedMessage);
        ASSERT_NE(snackAction(), nullptr);
        EXPECT_EQ(snackAction()->text(), u"다시 시도");
        // While the snack with its retry is up, the screen still counts as saving. Dismissing it
        // turns the retry down, and the failed state with the editable draft comes after that.
        EXPECT_EQ(screen->stage(), _TextAiStage::saving);
        EXPECT_EQ(screen->statusText(), u"초안을 안전하게 준비하고 있어요.");
        snacks()->dismissCurrent();
        NORVASH_ASSERT_EVENTUALLY(screen->saveFailed());
        settleScreen(screen);
        failStatements(QString());
        EXPECT_EQ(screen->stage(), _TextAiStage::idle);
        EXPECT_EQ(screen->statusText(), u"초안은 완성됐지만 저장하지 못했어요. 아래 버튼으로 저장을 다시 시도해 주세요.");
        EXPECT_EQ(screen->mainButtonLabel(), u"저장 다시 시도");
        EXPECT_FALSE(screen->draftField()->isReadOnly());
        EXPECT_FALSE(reviewShown());
        if (entry.storageFails)
            test::saveScreen(window.get(), QStringLiteral("phone-text-save-failed"));

        screen->draftField()->selectAll();
        typeInto(screen->draftField(), QStringLiteral("고친 초안"));
        const qsizetype summaries = summaryBodies().size();
        tap(QStringLiteral("text-entry-main"));
        NORVASH_ASSERT_EVENTUALLY(reviewShown());
        EXPECT_EQ(summaryBodies().size(), summaries) << "the retry only saves";
        ASSERT_EQ(savedRecords.size(), entry.callbacks);
        // Both calls get the same record, so a retry after a failed callback does not make a
        // second session; in the storage case first and last are one entry.
        EXPECT_EQ(savedRecords.constFirst(), savedRecords.constLast());
        const QString id = savedRecords.constLast()->id();
        EXPECT_EQ(sessionRows(id), 1);
        EXPECT_EQ(sessionValue(id, QStringLiteral("draft_text")), entry.storedDraft);
        navigator->popUntilFirst();
        NORVASH_ASSERT_EVENTUALLY(pushed->done);
    }
}

// --- closing ---------------------------------------------------------------------------------------

TEST_F(TextEntryScreenTest, ClosingTheScreenWhileTheDraftStreamsGivesUpTheRequestAndSavesNothing)
{
    putRoster();
    const struct {
        const char *name;
        // Before the answer's headers.
        int delayMs;
    } cases[] = {{"while the pieces come", 0}, {"while the answer's headers are awaited", 500}};
    int aborted = 0;
    for (const auto &entry : cases) {
        SCOPED_TRACE(entry.name);
        // There is no done event and the answer is held open for 60'000, so the stream is still
        // running when the screen closes. The delay and the hold are set in each case, since this
        // assignment replaces the whole answer.
        summaryAnswer = test::summaryEventStream({{0, test::summaryEvent("delta", Json{{"text", "쓰는 중"}})}});
        summaryAnswer.delayMs = entry.delayMs;
        summaryAnswer.holdOpenMs = 60'000;
        const qsizetype requests = summaryBodies().size();
        TextEntryScreen *screen = open(args());
        type(screen, kNote);
        tap(QStringLiteral("text-entry-main"));
        submitOptions();
        // The two cases close at different moments: after a piece has reached the field, or once
        // the request has been received while its headers are still held back for 500.
        if (entry.delayMs == 0)
            NORVASH_ASSERT_EVENTUALLY_EQ(screen->draftField()->text(), u"쓰는 중");
        else
            NORVASH_ASSERT_EVENTUALLY_EQ(summaryBodies().size(), requests + 1);
        const QString sessionId = screen->input()->sessionId;
        EXPECT_FALSE(runCoro(navigator->maybePop())) << "the back gesture waits";
        EXPECT_EQ(navigator->top(), screen);

        // popUntilFirst() is not stopped by the refusal that maybePop() meets, so it closes the
        // screen under the running request.
        navigator->popUntilFirst();
        ++aborted;
        // The service counts aborts over the whole test: 1 after the first case, 2 after the
        // second.
        EXPECT_TRUE(test::waitUntil([&] { return service.abortedByClient() == aborted; }));
        NORVASH_ASSERT_EVENTUALLY(pushed->done);
        // Lets work left over from the closed screen run, so that a late save would be seen below.
        QCoreApplication::processEvents();
        EXPECT_TRUE(savedRecords.isEmpty());
        EXPECT_EQ(sessionRows(sessionId), 0);
        EXPECT_EQ(navigator->depth(), 1);
    }

    // Options chosen after the screen closed start nothing.
    TextEntryScreen *screen = open(args());
    type(screen, kNote);
    tap(QStringLiteral("text-entry-main"));
    ASSERT_TRUE(test::waitUntil([this] { return optionsPanel() != nullptr; }));
    // The panel outlives the pop of the screen and can still be submitted, so its result arrives
    // with no open screen to take it.
    AiDraftOptionsPanel *panel = optionsPanel();
    navigator->popUntilFirst();
    NORVASH_ASSERT_EVENTUALLY(pushed->done);
    if (panel->topics().isEmpty())
        panel->toggleTopic(QStringLiteral("peer"));
    panel->submit();
    NORVASH_ASSERT_EVENTUALLY(optionsPanel() == nullptr);
    QCoreApplication::processEvents();
    // The two requests are those of the cases above; this run sent none.
    EXPECT_EQ(summaryBodies().size(), 2);
    EXPECT_TRUE(savedRecords.isEmpty());
}

} // namespace
} // namespace norvash::mobile
