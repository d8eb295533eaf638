// The phone's draft review: header and editing, topics, the crisis badge,
// format switches over the store's remembered drafts, reformats streamed from
// the service or sent back through the recording pipeline, saving and the
// original, signed in over a real account database.
#include "PhoneScreenFixture.h"

#include "account/outbox/RecordingOutboxRepository.h"
#include "account/outbox/RecordingPipelineCoordinator.h"
#include "account/sync/SyncEngine.h"
#include "mobile/navigation/Haptics.h"
#include "mobile/navigation/PhoneNavigator.h"
#include "mobile/navigation/PhoneRoutes.h"
#include "mobile/record/AiProcessingScreen.h"
#include "mobile/record/DraftReviewScreen.h"
#include "mobile/record/StreamedTextField.h"
#include "mobile/records/RecordDetailScreen.h"
#include "mobile/services/PdfExport.h"
#include "platform/SaveDialog.h"
#include "shared/speakers/TranscriptText.h"
#include "ui/KitText.h"
#include "ui/KoreanWordText.h"
#include "ui/PhoneKit.h"
#include "support/WaitAssert.h"

#include <QLabel>
#include <QPushButton>

namespace norvash::mobile {
namespace {

using test::runCoro;
using test::start;

// Counts full replacements as well as comparing the text, because appending and replacing end in
// the same text. Only the count shows which way the field took.
TEST(StreamedTextFieldTest, PiecesThatExtendTheTextAppendAndOthersReplaceIt)
{
    const struct {
        const char *name;
        const char *initial;
        // Typed by the teacher before the pieces (at the end).
        const char *typed;
        // Each piece is the whole text so far, not the part that is new. The field has to work out
        // the addition by comparing the piece with what it holds.
        QList<const char *> pieces;
        const char *result;
        // How often the field had to swap its whole text. For the old draft with the pieces "새"
        // and "새 초안" it is 1: the first does not begin with the old text, the second extends the
        // first.
        int fullReplaces;
    } cases[] = {
        {"an empty field grows by appending", "", "", {"친구와", "친구와 다툼", "친구와 다툼이 있었다."},
         "친구와 다툼이 있었다.", 0},
        {"the first piece of a new draft replaces the old one", "예전 초안", "", {"새", "새 초안"}, "새 초안", 1},
        {"a piece that rewrites the text replaces it", "", "", {"하나 둘", "하나 셋"}, "하나 셋", 1},
        {"the same text again changes nothing", "", "", {"그대로", "그대로"}, "그대로", 0},
        {"text typed meanwhile is compared as it is now", "초안", " 고침", {"초안 고침 이어서"}, "초안 고침 이어서", 0},
        {"a piece that drops the typed text replaces it", "초안", " 고침", {"초안 이어서"}, "초안 이어서", 1},
        {"markup stays text", "", "", {"<b>굵게", "<b>굵게</b>"}, "<b>굵게</b>", 0},
    };
    for (const auto &entry : cases) {
        SCOPED_TRACE(entry.name);
        StreamedTextField field(QString::fromUtf8(entry.initial));
        // Tests the first character, so rows with an empty string skip the typing step.
        if (*entry.typed) {
            // The text is inserted at the cursor, so the cursor has to go to the end first, or the
            // typed words would land before the initial text.
            field.moveCursor(QTextCursor::End);
            field.insertPlainText(QString::fromUtf8(entry.typed));
        }
        for (const char *piece : entry.pieces)
            field.setStreamedText(QString::fromUtf8(piece));
        EXPECT_EQ(field.text(), QString::fromUtf8(entry.result));
        EXPECT_EQ(field.fullReplaceCount(), entry.fullReplaces);
        // After any mix of appends and replacements the cursor is at the end with nothing
        // selected. A leftover selection could be overwritten by the next key.
        EXPECT_EQ(field.textCursor().position(), field.text().size());
        EXPECT_FALSE(field.textCursor().hasSelection());
    }
}

// Adds to the phone fixture two AI routes of the fake service, a scripted save dialog and one
// student. Tests steer the routes by changing the members at the end of the class and open screens
// through open().
class DraftReviewScreenTest : public test::PhoneScreenTest {
protected:
    void SetUp() override
    {
        // The base goes first, because the lines below use the service and the store it provides.
        test::PhoneScreenTest::SetUp();
        // The answer is read from the member when a request arrives, so a test can swap it between
        // two runs without registering the route again.
        service.on("POST", QStringLiteral("/ai/summarize"), [this](const fake::FakeRequest &) {
            ++summaryRequests;
            return summaryAnswer;
        });
        // The delay is likewise read at request time. A test can hold one reformat open and let
        // the next answer at once.
        service.on("POST", QStringLiteral("/sessions/{id}/reformat"), [this](const fake::FakeRequest &) {
            ++reformatRequests;
            fake::FakeResponse response = fake::FakeResponse::json(200, Json{{"job_id", "job-reformat"}});
            response.delayMs = reformatDelayMs;
            return response;
        });
        // The current dialog is a global pointer to a member of this fixture, so TearDown has to
        // clear it before the fixture goes.
        SaveDialog::setCurrent(&saver);
        putClass(QStringLiteral("c1"), 2026, 3, QStringLiteral("2반"));
        putStudent(QStringLiteral("s1"), QStringLiteral("c1"), QStringLiteral("김민준"), 1);
        // The rows were put in behind the store's back; it has to reload before records can refer
        // to the student.
        runCoro(store->refresh());
    }
    // Works from the outside in: the window with its screens goes while the dialog and the base's
    // services still stand, then the global pointer is cleared, then the base is torn down.
    void TearDown() override
    {
        window.reset();
        SaveDialog::setCurrent(nullptr);
        test::PhoneScreenTest::TearDown();
    }

    // A typed record of 김민준 on 5 March, in the NEIS format.
    CounselRecordPtr typedRecord(const QString &draft = QStringLiteral("AI가 정리한 초안"),
                                 QList<CounselTopic> chosen = {CounselTopic::career, CounselTopic::academic},
                                 QList<CounselTopic> suggested = {}, const QString &id = QStringLiteral("typed-1"))
    {
        // Goes through the store, so the record has a stored session row that saves and format
        // switches can write to. A test making several records must give each its own id.
        return runCoro(store->addRecordFromDraft(draft, QStringLiteral("fmt_neis"), id,
                                                 QDateTime(QDate(2026, 3, 5), QTime(9, 0)),
                                                 QStringLiteral("진로 고민을 이야기함"), std::nullopt,
                                                 QStringLiteral("s1"), suggested, chosen));
    }
    // A recorded session of 김민준 with its draft and an outbox row of its recording.
    CounselRecordPtr voiceRecord()
    {
        // Builds the session in the local tables, the service's rows and the outbox. All three
        // must agree on the id voice-1, which the tests also use directly.
        putSession(QStringLiteral("voice-1"), {{QStringLiteral("source"), QStringLiteral("voice")},
                                               {QStringLiteral("status"), QStringLiteral("draft_ready")},
                                               {QStringLiteral("format_key"), QStringLiteral("fmt_neis")},
                                               {QStringLiteral("draft_text"), QStringLiteral("녹음 초안")},
                                               {QStringLiteral("topics"), QStringList{QStringLiteral("career")}}});
        // The service made the draft: it has the row, with the fields it owns.
        runCoro(db().runStatement(
            QStringLiteral("UPDATE sessions SET synced_revision = mutation_revision, version = 1 WHERE id = ?"),
            {QStringLiteral("voice-1")}));
        // The service's copy starts from what the phone would push and then gets the version,
        // status and draft fields, so that both sides describe the same session.
        Json copy = runCoro(repos().get(QStringLiteral("sessions"), QStringLiteral("voice-1")))->toPushJson();
        copy["version"] = 1;
        copy["source"] = "voice";
        copy["status"] = "draft_ready";
        copy["format_key"] = "fmt_neis";
        copy["draft_text"] = "녹음 초안";
        serverRows.insert(QStringLiteral("sessions/voice-1"), copy);
        RecordingPipelineCoordinator &pipeline = session().scope()->recordingPipeline();
        // The path points to no real file. A reformat works from the finished session, so the row
        // just has to exist and be linked to it.
        outboxId = runCoro(pipeline.outbox().beginCapture(QStringLiteral("/nonexistent/voice-1.m4a"),
                                                          QStringLiteral("audio/mp4")));
        RecordingOutboxRowsCompanion columns;
        // The session id ties the recording to its session. It lets the processing screen be
        // checked against outboxId after a reformat.
        columns.sessionId = std::optional<QString>(QStringLiteral("voice-1"));
        columns.studentId = std::optional<QString>(QStringLiteral("s1"));
        runCoro(pipeline.outbox().patch(outboxId, RecordingOutboxState::done, columns));
        // Reloads so that the store picks up the rows written above. The lookup can still give
        // null, which is why callers assert the result first.
        runCoro(store->refresh());
        return store->recordForId(QStringLiteral("voice-1"));
    }
    // A record built here, for what the screen shows of fields the store fills elsewhere.
    static CounselRecordPtr plainRecord(const QString &source, std::optional<QString> original,
                                        std::optional<QString> asr, QStringList topics = {},
                                        std::optional<QStringList> suggested = std::nullopt)
    {
        // This record never enters the store, so it suits tests that look at the screen but not
        // tests that save.
        CounselRecordOptions options;
        options.draftText = QStringLiteral("초안 본문");
        options.originalText = std::move(original);
        options.asrText = std::move(asr);
        options.suggestedTopics = std::move(suggested);
        options.status = QStringLiteral("draft_ready");
        return std::make_shared<CounselRecord>(QStringLiteral("3-2"), QDateTime(QDate(2026, 3, 5), QTime(9, 0)),
                                               QStringLiteral("fmt_neis"), QStringLiteral("plain-1"), source,
                                               QStringLiteral("김민준"), QStringLiteral("s1"), topics, options);
    }

    // Opens the review through the real route, pushes it and waits for it to settle. The second
    // argument decides what a save does: a new draft is replaced by the record's detail, another
    // one closes with a result.
    DraftReviewScreen *open(const CounselRecordPtr &record, bool isNewDraft = true)
    {
        auto *screen = static_cast<DraftReviewScreen *>(routes.draftReview({record, isNewDraft}));
        // Holds the running push, which is done once the screen has left the navigator. Opening
        // another screen overwrites it, so tests wait for the earlier push first.
        pushed = start(navigator->push(screen));
        settleScreen(screen);
        return screen;
    }
    // Returns null while no dialog is up or it has no such button. Tests poll it inside waits, so
    // a dialog that has not appeared yet must not crash it.
    QPushButton *dialogButton(const QString &label) const
    {
        ModalOverlay *top = DialogHost::of(window.get())->top();
        if (!top || !top->card())
            return nullptr;
        for (QPushButton *button : top->card()->findChildren<QPushButton *>())
            if (button->text() == label)
                return button;
        return nullptr;
    }
    // Picks a format and, when it asks, confirms the AI run.
    void reformatTo(const QString &key)
    {
        // Works for a format without a remembered draft. With one, the text is swapped in at once,
        // the run button never shows and the wait below fails.
        tap(u"draft-format-" + key);
        NORVASH_ASSERT_EVENTUALLY(shown(QStringLiteral("draft-reformat-run")));
        tap(QStringLiteral("draft-reformat-run"));
        NORVASH_ASSERT_EVENTUALLY(dialogButton(QStringLiteral("AI 다시 정리")));
        QTest::mouseClick(dialogButton(QStringLiteral("AI 다시 정리")), Qt::LeftButton);
    }

    // Cancels every save: the document is made, nothing written.
    ScriptedSaveDialog saver;
    // The two counters tell the ways apart: typed records are rewritten through the summary route,
    // recordings through the reformat route. A switch answered from the cache raises neither.
    int summaryRequests = 0;
    int reformatRequests = 0;
    int reformatDelayMs = 0;
    fake::FakeResponse summaryAnswer;
    // Filled by voiceRecord(); it stays empty in tests of typed records.
    QString outboxId;
};

// --- header, banner and editing ------------------------------------------------------------

TEST_F(DraftReviewScreenTest, HeaderAndBannerGiveWayToTheBodyWhileItIsEdited)
{
    // The draft holds tags on purpose. The banner below is rich text and the body is not, and a
    // body that read markup would lose the tags from its text.
    DraftReviewScreen *screen = open(typedRecord(QStringLiteral("<b>굵게</b> 보이면 안 돼요\n상담 내용")));
    EXPECT_EQ(text(QStringLiteral("draft-title")), u"초안 확인");
    EXPECT_EQ(text(QStringLiteral("draft-meta")), u"김민준 · 3월 5일 · NEIS 누가기록");
    EXPECT_FALSE(shown(QStringLiteral("draft-edit-done")));
    auto *banner = find<QLabel>(QStringLiteral("draft-banner-text"));
    ASSERT_NE(banner, nullptr);
    EXPECT_EQ(banner->text(), u"AI가 만든 <b>초안</b>이에요. 자동으로 저장되지 않으니, 내용을 확인하고 고친 뒤 저장해 주세요.");
    // A draft that looks like markup shows its tags.
    EXPECT_EQ(screen->body()->text(), u"<b>굵게</b> 보이면 안 돼요\n상담 내용");
    // The body must sit inside its slot, and the widget found there must be the very one the
    // screen hands out, as later checks go through body().
    EXPECT_EQ(find<QWidget>(QStringLiteral("draft-body-slot"))->findChild<StreamedTextField *>(QStringLiteral("draft-body")),
              screen->body());
    test::saveScreen(window.get(), QStringLiteral("phone-draft-review"));

    // The click goes to the viewport, the part of a scrolling text widget that receives the mouse.
    // Editing starts from this real click, not from a call on the screen.
    QTest::mouseClick(screen->body()->viewport(), Qt::LeftButton, {}, QPoint(40, 12));
    NORVASH_ASSERT_EVENTUALLY_EQ(text(QStringLiteral("draft-title")), u"본문 고치기");
    EXPECT_TRUE(screen->_editing());
    EXPECT_TRUE(shown(QStringLiteral("draft-edit-done")));
    // While the body is edited, everything around it gives way, the save button included. Saving
    // is reached again through the done button.
    for (const char *hidden : {"draft-banner", "draft-topics", "draft-formats", "draft-hint", "draft-save", "draft-pdf"})
        EXPECT_FALSE(shown(QString::fromLatin1(hidden))) << hidden;
    QTest::keyClicks(screen->body(), QStringLiteral(" ok"));
    EXPECT_TRUE(screen->body()->text().contains(u" ok"));
    test::saveScreen(window.get(), QStringLiteral("phone-draft-editing"));

    tap(QStringLiteral("draft-edit-done"));
    NORVASH_ASSERT_EVENTUALLY_EQ(text(QStringLiteral("draft-title")), u"초안 확인");
    EXPECT_FALSE(screen->_editing());
    EXPECT_TRUE(shown(QStringLiteral("draft-save")));
}

// --- topics ---------------------------------------------------------------------------------

TEST_F(DraftReviewScreenTest, TopicChipsStartFromTheRecordOrItsSuggestionsAndKeepOtherLabels)
{
    // The record's own topics win over the suggestions: in the first row 학업 is suggested but not
    // selected. Suggestions count when the record has no topics at all.
    const struct {
        const char *name;
        QStringList topics;
        std::optional<QStringList> suggested;
        QStringList selected;
    } cases[] = {
        {"the record's topics", {"진로", "기타"}, QStringList{"학업"}, {"진로", "기타"}},
        {"no topics: the suggested ones", {}, QStringList{"교우관계", "정서·심리"}, {"교우관계", "정서·심리"}},
        {"neither: nothing selected", {}, std::nullopt, {}},
    };
    for (const auto &entry : cases) {
        SCOPED_TRACE(entry.name);
        open(plainRecord(QStringLiteral("글로 입력"), std::nullopt, std::nullopt, entry.topics, entry.suggested));
        QStringList order;
        QStringList chosen;
        for (int i = 0; i < 8; ++i) {
            auto *chip = find<ui::phone::PillChip>(QStringLiteral("draft-topic-%1").arg(i));
            ASSERT_NE(chip, nullptr);
            // The label is read from the accessible name, so the check also covers what a screen
            // reader would say.
            order.append(chip->findChild<Pressable *>()->accessibleName());
            if (chip->isSelected())
                chosen.append(order.constLast());
        }
        EXPECT_EQ(order, DraftReviewScreen::topicChoices());
        EXPECT_EQ(order, (QStringList{"학업", "교우관계", "진로", "정서·심리", "생활지도", "가정·환경", "건강·출결", "기타"}));
        QStringList expected = entry.selected;
        // The chips are read from left to right, so the expected labels are put into the same
        // order before comparing. A row may list its topics in any order.
        std::sort(expected.begin(), expected.end(),
                  [](const QString &a, const QString &b) { return DraftReviewScreen::topicChoices().indexOf(a) < DraftReviewScreen::topicChoices().indexOf(b); });
        EXPECT_EQ(chosen, expected);
        auto *grid = find<ui::phone::EqualWidthChipGrid>(QStringLiteral("draft-topics"));
        EXPECT_EQ(grid->rowCount(), 2);
        // Eight chips in two rows, with the fifth starting at the left edge of the first, means
        // four to a row.
        EXPECT_EQ(grid->cellRect(4).left(), grid->cellRect(0).left()) << "four columns";
        // Each case leaves its screen and waits for the push to end, so the next one starts from
        // the first screen with a free `pushed`.
        navigator->popUntilFirst();
        NORVASH_ASSERT_EVENTUALLY(pushed->done);
    }

    // A label outside the eight stays chosen through taps, the export and the save.
    typedRecord();
    // The new record is synced and the engine left idle first, so that no sync of it is still
    // under way while the screen edits and saves.
    runCoro(session().scope()->syncEngine().syncNow());
    runCoro(session().scope()->syncEngine().idle());
    runCoro(store->refresh());
    // Read again after the refresh, so that the test changes the record the store holds now and
    // not an earlier object.
    const CounselRecordPtr record = store->recordForId(QStringLiteral("typed-1"));
    ASSERT_TRUE(record);
    // Set in memory directly, since the helper takes topics from the fixed set and could not
    // produce 방과후.
    record->topics() = QStringList{QStringLiteral("진로"), QStringLiteral("방과후")};
    DraftReviewScreen *screen = open(record, false);
    // Chip 0 is 학업 and chip 2 is 진로. Adding appends and removing leaves the rest in place, so 진로,
    // 방과후 becomes 방과후, 학업.
    tap(QStringLiteral("draft-topic-0"));
    NORVASH_ASSERT_EVENTUALLY(selected(QStringLiteral("draft-topic-0")));
    tap(QStringLiteral("draft-topic-2"));
    NORVASH_ASSERT_EVENTUALLY(!selected(QStringLiteral("draft-topic-2")));
    EXPECT_EQ(screen->topics(), (QStringList{"방과후", "학업"}));
    EXPECT_EQ(screen->_currentRecordForExport().topics(), (QStringList{"방과후", "학업"}));
    tap(QStringLiteral("draft-save"));
    // Checked straight after the tap with no wait: the busy state must be set before anything slow
    // starts, or a second tap could begin another save.
    EXPECT_TRUE(screen->isSaving());
    settleScreen(screen);
    EXPECT_FALSE(tappable(QStringLiteral("draft-topic-1"))) << "chips wait for the save";
    NORVASH_ASSERT_EVENTUALLY(pushed->done);
    EXPECT_EQ(record->status(), u"confirmed");
    // The mirror keeps the eight topics' names: the store files the other label under 기타.
    const std::optional<LocalMirrorRow> row = runCoro(repos().get(QStringLiteral("sessions"), record->id()));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->payload.value(QStringLiteral("topics")), MirrorValue(QStringList{"etc", "academic"}));
}

// --- the crisis badge ----------------------------------------------------------------------

TEST_F(DraftReviewScreenTest, CrisisBadgeNeedsTheWordsAtTheStartOfALine)
{
    // The words count at the start of a line, after optional spaces or U+FEFF, when a colon or a
    // line break follows. So "조치 사항" followed by a new line counts, while the same words at the
    // very end of the text, in the middle of a line, or written without the space do not.
    const struct {
        const char *text;
        bool badge;
    } cases[] = {
        {"조치 사항: 귀가", true},
        {"상담함.\n조치 사항: 귀가", true},
        {"상담함.\n  조치 사항 : 귀가", true},
        {"상담함.\n\uFEFF조치 사항:\n귀가", true},
        {"상담함.\n조치 사항\n귀가 조치", true},
        {"상담 후 조치 사항: 귀가", false},
        {"상담함.\n조치 사항", false},
        {"상담함.\n조치사항: 귀가", false},
        {"", false},
    };
    for (const auto &entry : cases)
        EXPECT_EQ(DraftReviewScreen::needsCrisisReview(QString::fromUtf8(entry.text)), entry.badge) << entry.text;

    DraftReviewScreen *screen = open(typedRecord(QStringLiteral("상담함.")));
    EXPECT_FALSE(shown(QStringLiteral("draft-crisis-badge")));
    // The badge follows the text in the body, not the record's draft, and is checked without a
    // wait because it changes together with the text.
    screen->body()->setWholeText(QStringLiteral("상담함.\n조치 사항: 귀가"));
    EXPECT_TRUE(shown(QStringLiteral("draft-crisis-badge")));
    EXPECT_TRUE(screen->_needsCrisisReview());
}

// --- format switching ----------------------------------------------------------------------

TEST_F(DraftReviewScreenTest, FormatSwitchesReuseTheDraftsSeenForTheSameTopics)
{
    const CounselRecordPtr record = typedRecord(QStringLiteral("NEIS 초안"));
    DraftReviewScreen *screen = open(record);
    // Pins the cache key: format, a bar, then the topics joined by commas. The topics are part of
    // it because a draft written for other topics does not fit the present ones.
    EXPECT_EQ(_formatDraftKey(QStringLiteral("fmt_neis"), screen->topics()), u"fmt_neis|진로,학업");
    EXPECT_EQ(store->cachedFormatDraft(*record, QStringLiteral("fmt_neis"), screen->topics()), u"NEIS 초안")
        << "the draft as opened is remembered";
    EXPECT_TRUE(selected(QStringLiteral("draft-format-fmt_neis")));
    EXPECT_FALSE(tappable(QStringLiteral("draft-format-fmt_neis"))) << "the selected format";

    // No text of that format yet: only marked pending.
    tap(QStringLiteral("draft-format-fmt_incident"));
    NORVASH_ASSERT_EVENTUALLY(shown(QStringLiteral("draft-reformat-run")));
    // A tap on a format without a remembered draft just marks it. The chip looks selected, but no
    // request goes out and the record keeps its format until the AI run is confirmed.
    EXPECT_EQ(screen->pendingFormat(), u"fmt_incident");
    EXPECT_TRUE(selected(QStringLiteral("draft-format-fmt_incident")));
    EXPECT_EQ(summaryRequests, 0);
    EXPECT_EQ(record->formatKey(), u"fmt_neis");

    // The AI writes it; then the teacher edits it.
    summaryAnswer = test::summaryEventStream({{0, test::summaryEvent("done", Json{{"draft", "사안 초안"}})}});
    reformatTo(QStringLiteral("fmt_incident"));
    NORVASH_ASSERT_EVENTUALLY_EQ(screen->body()->text(), u"사안 초안");
    NORVASH_ASSERT_EVENTUALLY(!screen->isReformatting());
    EXPECT_EQ(summaryRequests, 1);
    EXPECT_FALSE(screen->pendingFormat());
    // Edited after the AI run, so the way back later shows whether the screen remembers the text
    // as it stands on leaving or the one the AI delivered.
    screen->body()->setWholeText(QStringLiteral("사안 초안, 고친 글"));

    // Back to NEIS: the text as opened, through the store, no AI and no button.
    tap(QStringLiteral("draft-format-fmt_neis"));
    NORVASH_ASSERT_EVENTUALLY_EQ(record->formatKey(), u"fmt_neis");
    NORVASH_ASSERT_EVENTUALLY(!screen->isReformatting());
    EXPECT_EQ(screen->body()->text(), u"NEIS 초안");
    // For a typed record the switch is written to the stored session as well, unlike the recording
    // in the next test.
    EXPECT_EQ(sessionValue(record->id(), QStringLiteral("draft_text")), u"NEIS 초안");
    EXPECT_FALSE(shown(QStringLiteral("draft-reformat-run")));
    // Still the one request of the first run, which shows that the draft came from the cache.
    EXPECT_EQ(summaryRequests, 1);

    // And the edited text comes back with its format.
    tap(QStringLiteral("draft-format-fmt_incident"));
    NORVASH_ASSERT_EVENTUALLY_EQ(screen->body()->text(), u"사안 초안, 고친 글");
    NORVASH_ASSERT_EVENTUALLY(!screen->isReformatting());
    EXPECT_EQ(record->formatKey(), u"fmt_incident");
    EXPECT_EQ(summaryRequests, 1);

    // Other topics: nothing of theirs is cached.
    tap(QStringLiteral("draft-topic-1"));
    NORVASH_ASSERT_EVENTUALLY(selected(QStringLiteral("draft-topic-1")));
    tap(QStringLiteral("draft-format-fmt_neis"));
    NORVASH_ASSERT_EVENTUALLY(shown(QStringLiteral("draft-reformat-run")));
    // Without a cached draft the body stays as it is, and the earlier format stays on the record
    // while the new one is pending.
    EXPECT_EQ(screen->body()->text(), u"사안 초안, 고친 글");
    EXPECT_EQ(record->formatKey(), u"fmt_incident");

    // A blank body is never remembered.
    screen->body()->setWholeText(QStringLiteral("  \n"));
    // Leaving a body of white space must not overwrite anything. The text kept for 진로 and 학업 is
    // still the edited one.
    tap(QStringLiteral("draft-format-fmt_summary5"));
    NORVASH_ASSERT_EVENTUALLY_EQ(screen->pendingFormat(), u"fmt_summary5");
    EXPECT_EQ(store->cachedFormatDraft(*record, QStringLiteral("fmt_incident"), {"진로", "학업"}), u"사안 초안, 고친 글");
}

TEST_F(DraftReviewScreenTest, ARecordingSwapsToACachedDraftOnTheScreenOnly)
{
    const CounselRecordPtr record = voiceRecord();
    ASSERT_TRUE(record);
    // Puts a draft into the cache beforehand, so the switch finds one without any AI run.
    store->rememberFormatDraft(*record, QStringLiteral("fmt_summary5"), record->topics(), QStringLiteral("다섯 줄 초안"));
    DraftReviewScreen *screen = open(record);
    tap(QStringLiteral("draft-format-fmt_summary5"));
    NORVASH_ASSERT_EVENTUALLY_EQ(screen->body()->text(), u"다섯 줄 초안");
    // The record in memory takes the new format and text, while the stored session checked below
    // still says fmt_neis. For a recording the swap stays on this side until it is saved.
    EXPECT_EQ(record->formatKey(), u"fmt_summary5");
    EXPECT_EQ(record->draftText(), u"다섯 줄 초안");
    EXPECT_FALSE(shown(QStringLiteral("draft-reformat-run")));
    EXPECT_EQ(sessionValue(QStringLiteral("voice-1"), QStringLiteral("format_key")), u"fmt_neis") << "nothing sent";
    EXPECT_EQ(reformatRequests, 0);
    EXPECT_EQ(summaryRequests, 0);
}

// --- reformats -----------------------------------------------------------------------------------

TEST_F(DraftReviewScreenTest, ATypedReformatStreamsIntoTheBodyAndAFailureRestoresIt)
{
    const CounselRecordPtr record = typedRecord(QStringLiteral("처음 초안"));
    DraftReviewScreen *screen = open(record);
    // The first piece comes at once and the later ones after a pause, which leaves time to look at
    // the screen while the run is still going.
    summaryAnswer = test::summaryEventStream({{0, test::summaryEvent("delta", Json{{"text", "친구와 "}})},
                                       {400, test::summaryEvent("delta", Json{{"text", "다툼"}})},
                                       {400, test::summaryEvent("done", Json{{"draft", "친구와 다툼."}})}});
    tap(QStringLiteral("draft-format-fmt_incident"));
    NORVASH_ASSERT_EVENTUALLY(shown(QStringLiteral("draft-reformat-run")));
    tap(QStringLiteral("draft-reformat-run"));
    NORVASH_ASSERT_EVENTUALLY(dialogButton(QStringLiteral("AI 다시 정리")));
    ModalOverlay *dialog = DialogHost::of(window.get())->top();
    EXPECT_TRUE(dialog->card()->findChild<KoreanWordText *>() != nullptr);
    QStringList dialogTexts;
    // Collects the labels of the dialog, so that a failing check can print what was shown instead.
    for (auto *label : dialog->card()->findChildren<KoreanWordText *>())
        dialogTexts.append(label->text());
    EXPECT_TRUE(dialogTexts.contains(u"AI로 다시 정리할까요?")) << dialogTexts.join(u'|').toStdString();
    EXPECT_TRUE(dialogTexts.contains(u"지금 초안 글은 새 결과로 바뀌어요.")) << dialogTexts.join(u'|').toStdString();
    QTest::mouseClick(dialogButton(QStringLiteral("AI 다시 정리")), Qt::LeftButton);

    NORVASH_ASSERT_EVENTUALLY_EQ(screen->body()->text(), u"친구와 ");
    EXPECT_TRUE(screen->isReformatting());
    NORVASH_ASSERT_EVENTUALLY(shown(QStringLiteral("draft-reformatting")));
    // During the run the body is read-only and topics and saving are off. Typed text would be
    // replaced by the next piece, and a save could store half a draft.
    EXPECT_TRUE(screen->body()->isReadOnly());
    EXPECT_FALSE(tappable(QStringLiteral("draft-topic-0")));
    EXPECT_FALSE(tappable(QStringLiteral("draft-save")));
    EXPECT_EQ(screen->body()->textCursor().position(), screen->body()->text().size());
    // Back is refused meanwhile.
    EXPECT_FALSE(runCoro(navigator->maybePop()));
    NORVASH_ASSERT_EVENTUALLY_EQ(screen->body()->text(), u"친구와 다툼.");
    NORVASH_ASSERT_EVENTUALLY(!screen->isReformatting());
    // "친구와 " does not begin with "처음 초안", so it replaces the old draft. The next two pieces extend
    // what is there, so the count stays at 1.
    EXPECT_EQ(screen->body()->fullReplaceCount(), 1) << "the stream appends; only the first piece replaced the draft";
    EXPECT_EQ(record->formatKey(), u"fmt_incident");
    // The finished text is remembered under its new format, as a text seen on opening is.
    EXPECT_EQ(store->cachedFormatDraft(*record, QStringLiteral("fmt_incident"), screen->topics()), u"친구와 다툼.");
    NORVASH_ASSERT_EVENTUALLY(!shown(QStringLiteral("draft-reformatting")));

    // A failing run puts back the text and selection and offers a retry.
    screen->body()->setWholeText(QStringLiteral("고친 사안 초안"));
    QTextCursor cursor = screen->body()->textCursor();
    // Makes a selection from 1 to 3 by moving the cursor with the anchor kept. Both ends are
    // checked after the failure, since restoring the text alone would lose them.
    cursor.setPosition(1);
    cursor.setPosition(3, QTextCursor::KeepAnchor);
    screen->body()->setTextCursor(cursor);
    summaryAnswer = fake::FakeResponse::json(500, Json{{"detail", "down"}});
    reformatTo(QStringLiteral("fmt_summary5"));
    NORVASH_ASSERT_EVENTUALLY(snacks()->isShowingSnack());
    // Compares just the beginning of the message, leaving room for a reason after it.
    EXPECT_TRUE(snacks()->currentMessage().startsWith(u"다른 형식으로 정리하지 못했어요.")) << snacks()->currentMessage().toStdString();
    ASSERT_NE(snackAction(), nullptr);
    EXPECT_EQ(snackAction()->text(), u"다시 시도");
    NORVASH_ASSERT_EVENTUALLY(!screen->isReformatting());
    EXPECT_EQ(screen->body()->text(), u"고친 사안 초안");
    EXPECT_EQ(screen->body()->textCursor().anchor(), 1);
    EXPECT_EQ(screen->body()->textCursor().position(), 3);
    // A failed run leaves the record on its earlier format, so text and format still belong
    // together.
    EXPECT_EQ(record->formatKey(), u"fmt_incident");

    // The service must answer properly before the retry is clicked. The retry then runs straight
    // away, without asking in a dialog again.
    summaryAnswer = test::summaryEventStream({{0, test::summaryEvent("done", Json{{"draft", "다섯 줄"}})}});
    QTest::mouseClick(snackAction(), Qt::LeftButton);
    NORVASH_ASSERT_EVENTUALLY_EQ(screen->body()->text(), u"다섯 줄");
    NORVASH_ASSERT_EVENTUALLY(!screen->isReformatting());
    EXPECT_EQ(record->formatKey(), u"fmt_summary5");
}

TEST_F(DraftReviewScreenTest, ARecordingReformatGoesToTheProcessingScreenUnlessOneRunsAlready)
{
    const CounselRecordPtr record = voiceRecord();
    ASSERT_TRUE(record);
    RecordingPipelineCoordinator &pipeline = session().scope()->recordingPipeline();

    // Another reformat of the session is on its way: the screen stays as it was.
    reformatDelayMs = 4000;
    auto running = start(pipeline.reformatSession(QStringLiteral("voice-1"), QStringLiteral("fmt_summary5")));
    // Waits until the service has the first request. Otherwise the screen's attempt could come
    // first and the roles would be swapped.
    NORVASH_ASSERT_EVENTUALLY_EQ(reformatRequests, 1);
    DraftReviewScreen *screen = open(record);
    tap(QStringLiteral("draft-topic-0"));
    NORVASH_ASSERT_EVENTUALLY(selected(QStringLiteral("draft-topic-0")));
    reformatTo(QStringLiteral("fmt_incident"));
    // The screen turns busy, finds the session taken and becomes free again. The count staying at
    // 1 shows that no second request was sent.
    NORVASH_ASSERT_EVENTUALLY(screen->isReformatting());
    NORVASH_ASSERT_EVENTUALLY(!screen->isReformatting());
    EXPECT_EQ(navigator->top(), screen);
    EXPECT_EQ(screen->body()->text(), u"녹음 초안");
    EXPECT_EQ(reformatRequests, 1);
    // The first reformat has to finish before the second attempt, or that one would be turned away
    // too.
    NORVASH_ASSERT_EVENTUALLY(running->done);
    EXPECT_EQ(record->topics(), (QStringList{"진로", "학업"})) << "topics were saved first";

    // Free again: topics saved, the session sent back, the processing screen in its place.
    reformatDelayMs = 0;
    // The wanted format is still pending after the refused attempt, so the run button is tapped
    // directly without picking the format again.
    tap(QStringLiteral("draft-reformat-run"));
    NORVASH_ASSERT_EVENTUALLY(dialogButton(QStringLiteral("AI 다시 정리")));
    QTest::mouseClick(dialogButton(QStringLiteral("AI 다시 정리")), Qt::LeftButton);
    NORVASH_ASSERT_EVENTUALLY(pushed->done);
    NORVASH_ASSERT_EVENTUALLY_EQ(reformatRequests, 2);
    const QList<fake::FakeRequest> requests = service.requestsTo(QStringLiteral("/sessions/voice-1/reformat"));
    ASSERT_EQ(requests.size(), 2);
    // The request carries the format alone. The topics are not in it, which is why they have to be
    // saved beforehand.
    EXPECT_EQ(requests.last().json(), Json({{"format_key", "fmt_incident"}}));
    auto *processing = qobject_cast<AiProcessingScreen *>(navigator->top());
    ASSERT_NE(processing, nullptr);
    // The processing screen follows the recording in the outbox, so it gets the outbox id and not
    // the session id.
    EXPECT_EQ(processing->recordingId(), outboxId);
    // Depth 2 means that the processing screen replaced the review. On top of it the depth would
    // be 3, and back would lead to an outdated draft.
    EXPECT_EQ(navigator->depth(), 2);
    EXPECT_EQ(summaryRequests, 0);
}

// --- saving ---------------------------------------------------------------------------------------

TEST_F(DraftReviewScreenTest, SavingConfirmsTheBodyAndLeavesByTheWayTheScreenCame)
{
    // A new draft: the record's detail takes its place.
    const CounselRecordPtr record = typedRecord(QStringLiteral("AI 초안"));
    DraftReviewScreen *screen = open(record, true);
    // Changes the body without touching the record, so the check below shows that the save takes
    // its text from the screen.
    screen->body()->setWholeText(QStringLiteral("선생님이 고친 글"));
    tap(QStringLiteral("draft-save"));
    NORVASH_ASSERT_EVENTUALLY(pushed->done);
    EXPECT_EQ(sessionValue(record->id(), QStringLiteral("status")), u"confirmed");
    EXPECT_EQ(record->draftText(), u"선생님이 고친 글");
    EXPECT_EQ(haptics.medium, 1);
    auto *detail = qobject_cast<RecordDetailScreen *>(navigator->top());
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->shownRecord()->id(), record->id());
    EXPECT_EQ(detail->coreRecordId(), record->recordId());
    // The detail took the review's place, so going back from it leads to the first screen and not
    // to a draft already confirmed.
    EXPECT_EQ(navigator->depth(), 2);
    NORVASH_ASSERT_EVENTUALLY(snacks()->isShowingSnack());
    EXPECT_EQ(snacks()->currentMessage(), u"저장됐어요");
    // The test clock drives the snack: it is still there after 3900 ms and gone after 4100 ms in
    // all, so no real waiting is needed.
    clock.advance(std::chrono::milliseconds(3900));
    QCoreApplication::processEvents();
    EXPECT_TRUE(snacks()->isShowingSnack());
    clock.advance(std::chrono::milliseconds(200));
    NORVASH_ASSERT_EVENTUALLY(!snacks()->isShowingSnack());
    navigator->popUntilFirst();

    // Opened from the detail: closes with true.
    auto *again = static_cast<DraftReviewScreen *>(routes.draftReview({record, false}));
    // Pushed for a bool this time, so the result the screen closes with can be read.
    auto closed = start(navigator->pushFor<bool>(again));
    settleScreen(again);
    tap(QStringLiteral("draft-save"));
    NORVASH_ASSERT_EVENTUALLY(closed->done);
    // Two layers: the outer one says that the push finished with a value, the inner one is the
    // value the screen closed with. It would be empty for a screen left without a result.
    ASSERT_TRUE(closed->value.has_value());
    EXPECT_EQ(*closed->value, std::optional<bool>(true));
    EXPECT_EQ(navigator->depth(), 1);
}

TEST_F(DraftReviewScreenTest, ASaveThatFailsSaysWhyAndOffersARetry)
{
    // The signed-out case has to come last, since it ends the account that the other case needs.
    const struct {
        const char *name;
        bool signOut;
        QString message;
    } cases[] = {
        {"the storage failed", false, QStringLiteral("저장하지 못했어요.")},
        {"the account changed on the way", true, QStringLiteral("초안 상태가 바뀌었어요. 기록을 다시 열어 주세요.")},
    };
    int n = 0;
    for (const auto &entry : cases) {
        SCOPED_TRACE(entry.name);
        // Each case gets an id of its own, so the second does not meet the session confirmed by
        // the first.
        const CounselRecordPtr record = typedRecord(QStringLiteral("AI 초안"), {CounselTopic::career}, {},
                                                    QStringLiteral("typed-%1").arg(++n));
        // The hooks below go by the text of the statement. With the sync idle first, it is the
        // save that runs into them and not a background write to the same table.
        runCoro(session().scope()->syncEngine().syncNow());
        runCoro(session().scope()->syncEngine().idle());
        DraftReviewScreen *screen = open(record, false);
        if (entry.signOut)
            signOutAtStatement(QStringLiteral("INSERT INTO sessions"));
        else
            failStatements(QStringLiteral("INSERT INTO sessions"));
        tap(QStringLiteral("draft-save"));
        NORVASH_ASSERT_EVENTUALLY(snacks()->isShowingSnack());
        EXPECT_TRUE(snacks()->currentMessage().startsWith(entry.message)) << snacks()->currentMessage().toStdString();
        ASSERT_NE(snackAction(), nullptr);
        EXPECT_EQ(snackAction()->text(), u"다시 시도");
        // The save is not over while the snack offers a retry. The screen therefore stays busy and
        // back is refused, so the edited text can't be lost in between.
        EXPECT_TRUE(screen->isSaving()) << "busy until the teacher answers";
        EXPECT_FALSE(runCoro(navigator->maybePop())) << "back waits for the save";
        EXPECT_FALSE(pushed->done);
        if (!entry.signOut) {
            // The failure is lifted before the click, so the retry can run the same save through
            // to the end and close the screen.
            failStatements(QString());
            QTest::mouseClick(snackAction(), Qt::LeftButton);
            NORVASH_ASSERT_EVENTUALLY(pushed->done);
            EXPECT_EQ(sessionValue(record->id(), QStringLiteral("status")), u"confirmed");
        } else {
            // Dismissing the snack is the answer "no retry". It ends the busy state, but the
            // screen does not close by itself.
            snacks()->dismissCurrent();
            NORVASH_ASSERT_EVENTUALLY(!screen->isSaving());
            EXPECT_EQ(navigator->top(), screen) << "the screen stays for the teacher to leave";
            ASSERT_TRUE(signingOut);
            // The sign-out was started from within the save and runs on its own, so the test waits
            // for it before the fixture is torn down.
            NORVASH_ASSERT_EVENTUALLY(signingOut->done);
        }
        // A snack left over would satisfy the next case's wait before its own save had failed.
        snacks()->clearAll();
    }
}

// --- the original and the PDF ----------------------------------------------------------------------

TEST_F(DraftReviewScreenTest, TheOriginalViewShowsTheTextTheDraftCameFrom)
{
    // Without an original: only a snack.
    DraftReviewScreen *screen = open(plainRecord(QStringLiteral("글로 입력"), std::nullopt, std::nullopt));
    tap(QStringLiteral("draft-original-toggle"));
    NORVASH_ASSERT_EVENTUALLY(snacks()->isShowingSnack());
    // The record's source stands in the brackets, which tells the teacher why there is no
    // transcript.
    EXPECT_EQ(snacks()->currentMessage(), u"녹음 전사 원문이 없어요 (글로 입력)");
    EXPECT_FALSE(screen->showsOriginal());
    snacks()->clearAll();
    navigator->popUntilFirst();
    NORVASH_ASSERT_EVENTUALLY(pushed->done);

    // Reads whichever of the two widgets is there: the transcript, or the line saying that there
    // is none. An empty result means neither is shown, so the waits go on polling.
    const auto originalText = [&] {
        auto *transcript = find<TranscriptText>(QStringLiteral("draft-original-text"));
        if (transcript)
            return transcript->text();
        auto *none = find<KoreanWordText>(QStringLiteral("draft-original-none"));
        return none ? none->text() : QString();
    };
    // The label changes with the state of the toggle, so it tells which view a tap would lead to.
    // It is empty when the button does not exist.
    const auto toggleLabel = [&](const QString &name) {
        QWidget *widget = find(name);
        auto *pressable = widget ? widget->findChild<Pressable *>() : nullptr;
        return pressable ? pressable->accessibleName() : QString();
    };

    // An original of nothing but white space.
    screen = open(plainRecord(QStringLiteral("녹음"), QStringLiteral(" \uFEFF"), std::nullopt));
    tap(QStringLiteral("draft-original-toggle"));
    // An original of white space and U+FEFF is present but blank. It opens the view with a notice,
    // while a missing original above did not open it at all.
    NORVASH_ASSERT_EVENTUALLY_EQ(originalText(), u"원문 없음");
    navigator->popUntilFirst();
    NORVASH_ASSERT_EVENTUALLY(pushed->done);

    // An original without the recogniser's text, then one with it.
    screen = open(plainRecord(QStringLiteral("녹음"), QStringLiteral("선생님: 오늘 어땠니?"), std::nullopt));
    tap(QStringLiteral("draft-original-toggle"));
    NORVASH_ASSERT_EVENTUALLY(screen->showsOriginal());
    NORVASH_ASSERT_EVENTUALLY(shown(QStringLiteral("draft-original-view")));
    EXPECT_EQ(originalText(), u"선생님: 오늘 어땠니?");
    EXPECT_EQ(toggleLabel(QStringLiteral("draft-original-toggle")), u"초안으로 돌아가기");
    // Without the recogniser's text there is nothing to compare with, so the second toggle is not
    // created at all, rather than just hidden.
    EXPECT_EQ(find(QStringLiteral("draft-raw-toggle")), nullptr);
    EXPECT_FALSE(shown(QStringLiteral("draft-body")));
    tap(QStringLiteral("draft-original-toggle"));
    NORVASH_ASSERT_EVENTUALLY(shown(QStringLiteral("draft-body")));
    EXPECT_EQ(toggleLabel(QStringLiteral("draft-original-toggle")), u"원문 보기");
    navigator->popUntilFirst();
    NORVASH_ASSERT_EVENTUALLY(pushed->done);

    // The two texts differ so that the view can be told from its content: the corrected original
    // comes first, and the second toggle swaps in the recogniser's text.
    screen = open(plainRecord(QStringLiteral("녹음"), QStringLiteral("고친 원문"), QStringLiteral("고치기 전 원문")));
    tap(QStringLiteral("draft-original-toggle"));
    NORVASH_ASSERT_EVENTUALLY(shown(QStringLiteral("draft-raw-toggle")));
    EXPECT_EQ(originalText(), u"고친 원문");
    EXPECT_EQ(toggleLabel(QStringLiteral("draft-raw-toggle")), u"AI가 고치기 전 보기");
    tap(QStringLiteral("draft-raw-toggle"));
    NORVASH_ASSERT_EVENTUALLY_EQ(originalText(), u"고치기 전 원문");
    EXPECT_EQ(toggleLabel(QStringLiteral("draft-raw-toggle")), u"AI가 고친 글 보기");
    test::saveScreen(window.get(), QStringLiteral("phone-draft-original"));
}

TEST_F(DraftReviewScreenTest, ThePdfCarriesTheBodyAndTopicsAsTheyAreNow)
{
    const CounselRecordPtr record = typedRecord(QStringLiteral("AI 초안"));
    DraftReviewScreen *screen = open(record);
    screen->body()->setWholeText(QStringLiteral("PDF로 갈 고친 글"));
    // Chip 6 is 건강·출결. It is appended after the record's own 진로 and 학업, as the order in the copy
    // shows.
    tap(QStringLiteral("draft-topic-6"));
    NORVASH_ASSERT_EVENTUALLY(selected(QStringLiteral("draft-topic-6")));
    // A separate record made from the original with the body and topics of the moment. Ids and
    // history stay the same, and changing the original instead would turn an export into an
    // unsaved edit.
    const CounselRecord copy = screen->_currentRecordForExport();
    EXPECT_EQ(copy.draftText(), u"PDF로 갈 고친 글");
    EXPECT_EQ(copy.topics(), (QStringList{"진로", "학업", "건강·출결"}));
    EXPECT_EQ(copy.recordId(), record->recordId());
    EXPECT_EQ(copy.history(), record->history());
    EXPECT_EQ(record->draftText(), u"AI 초안") << "the record itself is not changed";

    tap(QStringLiteral("draft-pdf"));
    // The dialog being asked shows that the document was made. The scripted answer is a cancel, so
    // no file is written.
    NORVASH_ASSERT_EVENTUALLY_EQ(saver.requests().size(), 1);
    EXPECT_EQ(saver.requests().constFirst().suggestedName, PdfExport::_fileName(copy));
    // A cancelled export still has to end the busy state and leave the review open.
    NORVASH_ASSERT_EVENTUALLY(!screen->isExportingPdf());
    EXPECT_EQ(navigator->top(), screen);
}

} // namespace
} // namespace norvash::mobile
