// The text entry page over a real account database, signed in to the
// development service in this process, driven with key and mouse events.
#include "support/TestPaths.h"
#include "CounselEntryFixture.h"

#include "services/PdfTestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace norvash {
namespace {

using fake::FakeRequest;
using fake::FakeResponse;
using test::kNow;
using test::storedRecord;

// Drives a text entry page from a pending draft context or explicit options through typing, AI
// drafting, saving, leaving and PDF export, and checks both what the user sees and what reaches
// the store, the service or the disk. The page reads its context while it opens, so a test fills
// the store first and opens the page second. Work that ends in a dialog runs as a started
// coroutine while the test answers the dialog, and its effects are awaited through the event loop.
// The clock, the service's answers and the save dialog's answer are controlled by the test, so
// stalls, failures and cancelled dialogs happen on demand. The page pointer turns null when the
// page is destroyed, which lets a test delete the page and open another.
class TextEntryPageTest : public test::CounselEntryFixture {};

// --- the screen -----------------------------------------------------------------

TEST_F(TextEntryPageTest, showsTheEntryScreenAndTheDraftWhileItStreams)
{
    openPushed();
    auto *frame = page->findChild<DesktopPageFrame *>();
    ASSERT_NE(frame, nullptr);
    ASSERT_NE(frame->header()->backLink(), nullptr);
    EXPECT_TRUE(frame->header()->backLink()->text().contains(QStringLiteral("오늘")));
    EXPECT_TRUE(page->rawField()->hasFocus());
    EXPECT_EQ(page->studentLabel(), QStringLiteral("학생 선택"));
    EXPECT_EQ(TextEntryPage::dateLabel(page->date().date()), QStringLiteral("2026.3.5 (목)"));
    QWidget *ai = page->findChild<QWidget *>(QStringLiteral("desktop-text-entry-ai"));
    ASSERT_NE(ai, nullptr);
    EXPECT_EQ(ai->width(), 132);
    EXPECT_EQ(page->aiButtonLabel(), QStringLiteral("정리 시작"));
    // With no note typed there is nothing to summarize, so the button starts disabled. The typing
    // below enables it together with the PDF button.
    EXPECT_FALSE(ai->isEnabled());
    EXPECT_EQ(page->draftHeader(), QStringLiteral("AI 초안 — 수정 가능"));
    EXPECT_EQ(pageButton(QStringLiteral("desktop-text-entry-cancel"))->text(), QStringLiteral("취소"));
    EXPECT_EQ(pageButton(QStringLiteral("desktop-text-entry-pdf"))->text(), QStringLiteral("PDF로 내보내기"));
    EXPECT_EQ(pageButton(QStringLiteral("desktop-text-entry-save"))->text(), QStringLiteral("확인했어요, 저장"));
    EXPECT_FALSE(pageButton(QStringLiteral("desktop-text-entry-save"))->isEnabled());

    type(page->rawField(), QStringLiteral("친구와 다툼이 있었다. 서로 사과하기로 했다. 다음 주에 다시 이야기한다."));
    EXPECT_TRUE(ai->isEnabled());
    EXPECT_TRUE(pageButton(QStringLiteral("desktop-text-entry-pdf"))->isEnabled());
    test::saveScreen(window.get(), QStringLiteral("text-entry"));

    // The stream has to stop part way. If it ran to its end, the page would unlock and the checks
    // of the streaming state would race with the finished draft.
    stallSummariesAfter(2);
    click(ai);
    submitOptions();
    ASSERT_TRUE(test::waitUntil([this] { return page->draftField()->toPlainText().size() >= 13; }));
    EXPECT_EQ(page->stage(), _TextAiStage::summarizing);
    EXPECT_EQ(page->aiButtonLabel(), QStringLiteral("초안 작성 중"));
    EXPECT_EQ(page->draftHeader(), QStringLiteral("AI 초안 — 작성 중 · 편집 잠김"));
    EXPECT_TRUE(page->draftField()->isReadOnly());
    // The note is locked along with the draft, so the text being summarized cannot drift from the
    // text on the page while pieces arrive.
    EXPECT_TRUE(page->rawField()->isReadOnly());
    EXPECT_FALSE(pageButton(QStringLiteral("desktop-text-entry-save"))->isEnabled());
    // The lock lives outside the page, so other parts of the window can refuse navigation with
    // this same text. Whatever ends the stream must also clear it.
    EXPECT_EQ(DesktopNavigationIntent::navigationLock().value(), desktopAiDraftLockText);
    test::saveScreen(window.get(), QStringLiteral("text-entry-streaming"));

    // Closing the page drops the stream: the lock clears at once and the
    // transfer is given up on the wire.
    delete page;
    EXPECT_FALSE(DesktopNavigationIntent::navigationLock().hasValue());
    // The lock is checked directly, but the abort has to travel to the service first, so it is
    // awaited.
    EXPECT_TRUE(test::waitUntil([this] { return service.abortedByClient() == 1; }));
}

// --- start ----------------------------------------------------------------------

TEST_F(TextEntryPageTest, startsFromTheDraftContextAsTheTableSays)
{
    // A day before the test clock's day and not at midnight, so a page that ignored the context's
    // time would show a different value.
    const QDateTime at(QDate(2026, 3, 4), QTime(14, 30));
    // Context and flag are the input of a row; the remaining fields are what the page must show
    // right after opening. An empty student choice shows as the prompt "학생 선택", not as an empty
    // string.
    struct Case {
        const char *name;
        std::optional<DraftContext> context;
        bool flag;
        QString student;
        QString raw;
        QString draft;
        QStringList topics;
        QString format;
    };
    DraftContext byName;
    byName.studentName = QStringLiteral("김하나");
    DraftContext unknownName;
    unknownName.studentName = QStringLiteral("없는학생");
    DraftContext memo;
    memo.studentId = QStringLiteral("st-2");
    memo.preMemo = QStringLiteral("면담");
    memo.scheduleId = QStringLiteral("sch-1");
    memo.at = at;
    DraftContext emptyMemo;
    // Here the memo is given but blank. It must not leave the "[사전 메모]" prefix standing alone in
    // the note.
    emptyMemo.preMemo = QString();
    DraftContext withRecord;
    withRecord.studentId = QStringLiteral("st-2");
    // Set beside a record on purpose: the record's original text wins, and this memo must not
    // appear in the note.
    withRecord.preMemo = QStringLiteral("무시됨");
    withRecord.record = storedRecord(QStringLiteral("ses-9"), at);
    withRecord.at = at;
    const QList<Case> cases{
        {"flag off drops the context", byName, false, QStringLiteral("학생 선택"), {}, {}, {}, QStringLiteral("fmt_neis")},
        {"a name picks the first of that name", byName, true, QStringLiteral("김하나 · 1번 (2-3)"), {}, {}, {},
         QStringLiteral("fmt_neis")},
        {"an unknown name selects nobody", unknownName, true, QStringLiteral("학생 선택"), {}, {}, {},
         QStringLiteral("fmt_neis")},
        {"a pre-memo starts the note", memo, true, QStringLiteral("이두리 · 2번 (2-3)"),
         QStringLiteral("[사전 메모] 면담\n\n"), {}, {}, QStringLiteral("fmt_neis")},
        {"an empty pre-memo leaves it empty", emptyMemo, true, QStringLiteral("학생 선택"), {}, {}, {},
         QStringLiteral("fmt_neis")},
        {"a record sets texts, topics and format", withRecord, true, QStringLiteral("이두리 · 2번 (2-3)"),
         QStringLiteral("시험 준비 이야기"), QStringLiteral("시험 준비를 함께 점검함."), {QStringLiteral("학업")},
         QStringLiteral("fmt_incident")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.context)
            store.setDraftContext(*c.context);
        TextEntryPageOptions options;
        // A page with the flag off still takes the pending context away without applying it. The
        // first row therefore expects the prompt instead of 김하나, and the store to be empty
        // afterwards.
        options.consumeDraftContext = c.flag;
        open(options);
        EXPECT_EQ(page->studentLabel(), c.student);
        EXPECT_EQ(page->rawField()->toPlainText(), c.raw);
        EXPECT_EQ(page->draftField()->toPlainText(), c.draft);
        EXPECT_EQ(page->topics(), c.topics);
        EXPECT_EQ(page->selectedFormatKey(), c.format);
        // The date is compared just for rows whose context carries a time and is applied, here the
        // memo row and the record row. Both must show 4 March 14:30, time of day included.
        if (c.context && c.context->at && c.flag)
            EXPECT_EQ(page->date(), at);
        // The conversion to std::string makes this compare the characters. Two const char pointers
        // would compare addresses.
        if (c.name == std::string("a pre-memo starts the note"))
            EXPECT_EQ(page->scheduleId(), QStringLiteral("sch-1"));
        // A flagged page opened later finds nothing pending.
        EXPECT_FALSE(store.consumeDraftContext().has_value());
        // The context is read at opening, so every row needs a page of its own.
        delete page;
    }
}

TEST_F(TextEntryPageTest, withoutAScopeOffersTheBuiltInFormatsAndAsksTheService)
{
    // The scope is left out, so the page has no account database to read formats from and has to
    // start with its built-in list.
    TextEntryPageDeps bare;
    bare.store = &store;
    bare.client = instance->client.get();
    bare.clock = &clock;
    // Earlier requests are forgotten, so a request to /formats seen below must have come after
    // this point.
    service.clearRequests();
    open({}, bare);
    QStringList names;
    // Read before the event loop gets a chance to deliver the service's answer. Waiting first
    // would show the replaced list instead.
    for (const AiFormat &format : page->formats())
        names.append(format.name);
    EXPECT_EQ(names, (QStringList{QStringLiteral("NEIS 누가기록"), QStringLiteral("사안 경위 보고"),
                                  QStringLiteral("핵심 5줄")}));
    EXPECT_TRUE(test::waitUntil([this] { return !service.requestsTo(QStringLiteral("/formats")).isEmpty(); }));
    // The service's list replaces the built-in one.
    EXPECT_TRUE(test::waitUntil([this] { return page->formats().first().name == QStringLiteral("나이스 기록"); }));
}

TEST_F(TextEntryPageTest, selectsTheStoredDefaultFormatOnceItIsListed)
{
    DesktopPreferences preferences(scope().sharedDatabase());
    // The write is finished before the page opens, so the preference is already stored when the
    // page looks for it.
    test::runCoro(preferences.setDefaultAiFormat(QStringLiteral("fmt_summary5")));
    open();
    // The key is awaited because the stored default can be selected only when the list of formats
    // contains it, and that may be after the page is shown.
    EXPECT_TRUE(test::waitUntil([this] { return page->selectedFormatKey() == QStringLiteral("fmt_summary5"); }));
}

// --- save -----------------------------------------------------------------------

TEST_F(TextEntryPageTest, refusesToSaveWithoutContentOrStudent)
{
    open();
    type(page->rawField(), QStringLiteral("   "));
    // Both content and student are missing here, and the message is about the content: that check
    // comes first. Spaces alone count as no content.
    test::runCoro(page->save());
    EXPECT_EQ(snack(), QStringLiteral("내용이 비어 있어요."));
    // Without this the next check could read the first message again.
    snacks()->clearAll();
    type(page->rawField(), QStringLiteral("상담"));
    test::runCoro(page->save());
    EXPECT_EQ(snack(), QStringLiteral("학생을 선택해 주세요."));
    // Neither refusal opened a dialog, so both checks run before the page asks for topics.
    EXPECT_EQ(top(), nullptr);
}

TEST_F(TextEntryPageTest, asksForTopicsBeforeSavingAndSavesNothingWhenClosed)
{
    // The first field is the student id and the third is the consumeDraftContext switch. A student
    // is given so that the save gets past its checks and reaches the question about topics.
    open(TextEntryPageOptions{QStringLiteral("st-1"), std::nullopt, false, {}});
    type(page->rawField(), QStringLiteral("상담"));
    click(pageButton(QStringLiteral("desktop-text-entry-save")));
    ASSERT_TRUE(test::waitUntil([this] { return optionsPanel() != nullptr; }));
    auto *submit = find<ui::phone::PrimaryButton>(QStringLiteral("ai-draft-options-submit"));
    ASSERT_NE(submit, nullptr);
    // The options panel is shared with drafting, so its button text is what tells the user that
    // this time it leads to a save.
    EXPECT_EQ(submit->pressable()->accessibleName(), QStringLiteral("주제·형식 확인 후 저장"));
    pressEscape();
    ASSERT_TRUE(test::waitUntil([this] { return top() == nullptr; }));
    // The save resumes after the panel has closed. Running the pending events gives it the chance
    // to write by mistake before the store is checked.
    QCoreApplication::processEvents();
    EXPECT_TRUE(store.records().isEmpty());
    EXPECT_EQ(page->rawField()->toPlainText(), QStringLiteral("상담"));
}

TEST_F(TextEntryPageTest, savesOneConfirmedSessionThatReachesTheServiceAndClosesThePage)
{
    Schedule reservation;
    reservation.date = kNow;
    reservation.time = QStringLiteral("10:00");
    reservation.studentId = QStringLiteral("st-2");
    reservation.studentName = QStringLiteral("이두리");
    test::runCoro(store.addSchedule(reservation));
    ASSERT_EQ(store.schedules().size(), 1);
    // The reservation was built without an id, so the id is read back from the store. The saved
    // record must later point to it, locally and on the service.
    const QString scheduleId = *store.schedules().first()->id;
    DraftContext context;
    context.studentId = QStringLiteral("st-2");
    context.scheduleId = scheduleId;
    // A pushed page closes after a successful save, and that close is counted. A page opened
    // without being pushed stays and clears itself instead.
    openPushed(&context);
    // The outer spaces and the markup must survive unchanged. The same string is expected in the
    // stored record and in the service's row, so trimming or rich-text handling at any step would
    // fail the test.
    type(page->rawField(), QStringLiteral("  <b>x</b> 친구 이야기  "));
    summarizeWith(QStringLiteral("peer"));
    ASSERT_FALSE(page->draftField()->toPlainText().isEmpty());
    // Read now because a successful save closes the page. The record is expected to take over this
    // id, which ties it to the session the AI request was made for.
    const QString sessionId = *page->sessionId();
    const QString draft = page->draftField()->toPlainText();
    // A double click saves once.
    QPushButton *save = pageButton(QStringLiteral("desktop-text-entry-save"));
    QTest::mouseDClick(save, Qt::LeftButton);
    // One more click on top of the double click. A save that is not guarded against repeats would
    // show up as a second close or a second record.
    QTest::mouseClick(save, Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([this] { return closes == 1; })) << snack().toStdString();
    EXPECT_EQ(snack(), TextEntryPage::savedMessage);
    ASSERT_EQ(store.records().size(), 1);
    // This refers into the record object held by the store, so the fields are compared before the
    // sync below has a chance to touch the store.
    const CounselRecord &saved = *store.records().first();
    EXPECT_EQ(saved.id, sessionId);
    EXPECT_EQ(saved.originalText, QStringLiteral("  <b>x</b> 친구 이야기  "));
    EXPECT_EQ(saved.aiDraft, draft);
    EXPECT_EQ(saved.formatKey, QStringLiteral("fmt_neis"));
    // The panel was answered with the key "peer", while the local record holds the displayed name
    // 교우관계. The sync turns it back, so the service's row below has "peer" again.
    EXPECT_EQ(saved.topics, QStringList{QStringLiteral("교우관계")});
    EXPECT_EQ(saved.scheduleId, scheduleId);
    EXPECT_EQ(saved.status, QStringLiteral("confirmed"));
    EXPECT_EQ(saved.occurredAt, kNow);

    // The save writes to the account database; this round carries the row to the service, where it
    // is looked up by user, table and id.
    test::runCoro(scope().syncEngine().syncNow());
    const std::optional<Json> row = state->sync().serviceRow(*instance->session->userId(), QStringLiteral("sessions"), sessionId);
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->at("input_text"), "  <b>x</b> 친구 이야기  ");
    EXPECT_EQ(row->at("format_key"), "fmt_neis");
    EXPECT_EQ(row->at("schedule_id"), scheduleId.toStdString());
    EXPECT_EQ(row->at("topics"), Json::array({"peer"}));
}

TEST_F(TextEntryPageTest, savesTheTimeOfTheTableAndKeepsAnEditedRecordsTime)
{
    // Two record times, one on another day and one on the clock's own day. The second shows that
    // an edit keeps 09:00 today and is not moved to the current time.
    const QDateTime yesterday(QDate(2026, 3, 4), QTime(14, 30));
    const QDateTime earlierToday(QDate(2026, 3, 5), QTime(9, 0));
    // A row is an edit when recordAt is set and a new note otherwise; picked is the day chosen in
    // the date picker, if any. A record of 4 March 14:30 moved to 3 March must be saved as 3 March
    // 14:30, but a new note put on 2 March gets 00:00.
    struct Case {
        const char *name;
        std::optional<QDateTime> recordAt; // an edit of a record at this time
        std::optional<QDate> picked;
        QDateTime expected;
    };
    const QList<Case> cases{
        {"a new note today takes the clock's time", std::nullopt, std::nullopt, kNow},
        {"a new note of another day is at midnight", std::nullopt, QDate(2026, 3, 2), QDate(2026, 3, 2).startOfDay()},
        {"an edit keeps yesterday's time", yesterday, std::nullopt, yesterday},
        {"an edit keeps this morning's time", earlierToday, std::nullopt, earlierToday},
        {"an edit moved to another day keeps its time of day", yesterday, QDate(2026, 3, 3),
         QDateTime(QDate(2026, 3, 3), QTime(14, 30))},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DraftContext context;
        context.studentId = QStringLiteral("st-1");
        if (c.recordAt) {
            // The counter gives every edited record its own id, because records from earlier rows
            // remain in the same store.
            const QString id = QStringLiteral("ses-edit-%1").arg(++n);
            CounselRecord record = storedRecord(id, *c.recordAt);
            record.studentId = QStringLiteral("st-1");
            test::runCoro(store.addRecord(record));
            // The store's list follows the database with a delay, so the record may not be there
            // as soon as the write returns.
            ASSERT_TRUE(test::waitUntil([&] {
                for (const CounselRecordPtr &r : store.records())
                    if (r->id == id)
                        return true;
                return false;
            }));
            // The context gets a copy of the record as the store now holds it, as it would when a
            // user opens a listed record, and not the local object it was made from.
            for (const CounselRecordPtr &r : store.records())
                if (r->id == id)
                    context.record = *r;
            context.at = context.record->occurredAt;
        }
        // This has to come before opening, since the page takes the context while it is being
        // built.
        store.setDraftContext(context);
        open(TextEntryPageOptions{std::nullopt, std::nullopt, true, {}});
        if (c.picked) {
            click(page->findChild<QWidget *>(QStringLiteral("desktop-text-entry-date")));
            ASSERT_NE(top(), nullptr);
            // The picker's own tests drive it; here its answer is what counts.
            top()->pop(std::any(*c.picked));
            // The picker's answer reaches the page through the event loop. Saving before it
            // arrives would use the old day.
            ASSERT_TRUE(test::waitUntil([&] { return page->date().date() == *c.picked; }));
        }
        // A new note has no session yet. Drafting first gives it one, and that id is how its
        // record is found below; an edit already has the record's id.
        if (!c.recordAt) {
            type(page->rawField(), QStringLiteral("새 상담 %1").arg(QLatin1String(c.name)));
            summarizeWith();
        }
        // Taken before the save, because the page drops its session once the note is stored and
        // the next note starts another.
        const std::optional<QString> expectedId = c.recordAt ? context.record->id : page->sessionId();
        test::runCoro(page->save());
        // This page was not pushed, so an emptied note is the sign that the save went through.
        ASSERT_TRUE(test::waitUntil([&] { return page->rawField()->toPlainText().isEmpty(); }));
        std::optional<QDateTime> saved;
        // The last time seen is kept outside the lambda so that a timeout can print it. While no
        // record matches, the optional is empty and does not equal the expected time.
        ASSERT_TRUE(test::waitUntil([&] {
            for (const CounselRecordPtr &r : store.records())
                if (r->id == expectedId)
                    saved = r->occurredAt;
            return saved == c.expected;
        })) << saved.value_or(QDateTime()).toString(Qt::ISODate).toStdString();
        delete page;
    }
}

TEST_F(TextEntryPageTest, aDraftOfSpacesSavesNoFinalTextAndAFailedWriteKeepsTheTexts)
{
    open(TextEntryPageOptions{QStringLiteral("st-1"), std::nullopt, false, {}});
    type(page->rawField(), QStringLiteral("면담 기록"));
    type(page->draftField(), QStringLiteral("   "));
    // Three spaces are enough for the page to offer drafting again, although they do not count as
    // a final text when the note is saved.
    EXPECT_EQ(page->aiButtonLabel(), QStringLiteral("AI로 다시 정리"));
    // The write fails in the account database.
    failSessionWrites = true;
    // The save stops at the topics panel, so it is started and left running while the test
    // answers. Waiting for it here would block. The page is passed as an argument, not captured:
    // arguments are copied into the coroutine, while captures would die with the temporary lambda.
    auto run = test::start(std::invoke([](TextEntryPage *p) -> QCoro::Task<bool> {
        co_await p->save();
        co_return true;
    }, page));
    submitOptions(QStringLiteral("academic"));
    ASSERT_TRUE(test::waitUntil([this] { return !snack().isEmpty(); }));
    // After a failed write the user must be able to try again without typing anything anew, so
    // both texts stay exactly as they were, spaces included.
    EXPECT_EQ(page->rawField()->toPlainText(), QStringLiteral("면담 기록"));
    EXPECT_EQ(page->draftField()->toPlainText(), QStringLiteral("   "));
    EXPECT_TRUE(store.records().isEmpty());
    // "다시 시도" is offered with the message.
    auto *retry = snacks()->findChild<QPushButton *>();
    ASSERT_NE(retry, nullptr);
    EXPECT_EQ(retry->text(), QStringLiteral("다시 시도"));
    snacks()->clearAll();
    // The first save must have ended before the second begins; otherwise the two would overlap on
    // the same page.
    ASSERT_TRUE(test::waitUntil([&] { return run->done; }));

    // Once the database writes again, the same page saves without a final text.
    failSessionWrites = false;
    // This one can be awaited directly. The topic chosen in the first attempt is still set, so no
    // panel opens that would need an answer.
    test::runCoro(page->save());
    ASSERT_TRUE(test::waitUntil([this] { return store.records().size() == 1; }));
    // The blank draft is stored as no value at all, not as an empty string or as spaces.
    EXPECT_EQ(store.records().first()->aiDraft, std::nullopt);
    EXPECT_EQ(store.records().first()->topics, QStringList{QStringLiteral("학업")});
}

TEST_F(TextEntryPageTest, aPageClosedUnderADialogChangesNothing)
{
    const QList<std::pair<const char *, QString>> dialogs{
        {"student picker", QStringLiteral("desktop-text-entry-student")},
        {"date picker", QStringLiteral("desktop-text-entry-date")},
    };
    for (const auto &[name, control] : dialogs) {
        SCOPED_TRACE(name);
        open();
        type(page->rawField(), QStringLiteral("상담"));
        click(page->findChild<QWidget *>(control));
        // The dialog belongs to the window's stack and not to the page, so it stays open when the
        // page is deleted and can still deliver an answer.
        ASSERT_NE(top(), nullptr);
        delete page;
        // The dialog's answer finds no page and is dropped.
        top()->pop(std::any(0));
        ASSERT_TRUE(test::waitUntil([this] { return top() == nullptr; }));
        // Lets the code waiting for the answer run with its page gone. Any access to the deleted
        // page would happen here, inside the row that caused it.
        QCoreApplication::processEvents();
    }
    EXPECT_TRUE(store.records().isEmpty());
}

// --- leaving --------------------------------------------------------------------

TEST_F(TextEntryPageTest, leavingAsksOnlyWhenSomethingWouldBeLost)
{
    const QDateTime at(QDate(2026, 3, 4), QTime(14, 30));
    CounselRecord record = storedRecord(QStringLiteral("ses-1"), at);
    struct Case {
        const char *name;
        // The smallest possible edits are used: one character in the note, one space in the draft.
        // Even a blank added to the draft counts as something to lose.
        std::function<void(TextEntryPage *)> change;
        bool asks;
    };
    const QList<Case> cases{
        {"unchanged", [](TextEntryPage *) {}, false},
        {"one character", [this](TextEntryPage *p) { type(p->rawField(), QStringLiteral("!")); }, true},
        {"the draft", [this](TextEntryPage *p) { type(p->draftField(), QStringLiteral(" ")); }, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DraftContext context;
        context.studentId = record.studentId;
        context.record = record;
        context.at = at;
        openPushed(&context);
        c.change(page);
        EXPECT_EQ(page->hasDiscardableChanges(), c.asks);
        // The key goes to the note field, where the focus is while writing, so the test also
        // covers the path from the field to the page's leaving logic.
        QTest::keyClick(page->rawField(), Qt::Key_Escape);
        QCoreApplication::processEvents();
        if (!c.asks) {
            EXPECT_EQ(closes, 1);
            // The counter belongs to the fixture and is not reset between rows, so every row that
            // closes a page sets it back.
            closes = 0;
            QCoreApplication::processEvents();
            continue;
        }
        ASSERT_NE(card(), nullptr);
        EXPECT_EQ(card()->titleText()->text(), QStringLiteral("작성한 내용을 버릴까요?"));
        // Escape in the question keeps the page.
        pressEscape();
        ASSERT_TRUE(test::waitUntil([this] { return top() == nullptr; }));
        EXPECT_EQ(closes, 0);
        // Leaving waits for the answer to its question, so it runs detached and the test presses
        // the button.
        launchDetached(page->leaveEntry(), QStringLiteral("leave"));
        ASSERT_NE(button(QStringLiteral("버리고 나가기")), nullptr);
        click(button(QStringLiteral("버리고 나가기")));
        ASSERT_TRUE(test::waitUntil([this] { return closes == 1; }));
        closes = 0;
        QCoreApplication::processEvents();
    }
}

TEST_F(TextEntryPageTest, anEditAsksWhenItsStudentDateFormatOrTopicsChange)
{
    const QDateTime at(QDate(2026, 3, 4), QTime(14, 30));
    const QList<std::pair<const char *, std::function<void(TextEntryPage *)>>> changes{
        {"student", [this](TextEntryPage *) {
             click(page->findChild<QWidget *>(QStringLiteral("desktop-text-entry-student")));
             // The record starts with st-2, so the answer 0 has to land on another student for the
             // page to count as changed.
             top()->pop(std::any(0));
         }},
        {"date", [this](TextEntryPage *) {
             click(page->findChild<QWidget *>(QStringLiteral("desktop-text-entry-date")));
             // This is the day the record already has, 4 March. The row expects the pick to count
             // as a change all the same.
             top()->pop(std::any(QDate(2026, 3, 4)));
         }},
    };
    for (const auto &[name, change] : changes) {
        SCOPED_TRACE(name);
        DraftContext context;
        context.studentId = QStringLiteral("st-2");
        context.record = storedRecord(QStringLiteral("ses-1"), at);
        context.at = at;
        openPushed(&context);
        // Opening a record must not itself look like an edit; otherwise the check after the change
        // would prove nothing.
        EXPECT_FALSE(page->hasDiscardableChanges());
        change(page);
        QCoreApplication::processEvents();
        EXPECT_TRUE(test::waitUntil([this] { return page->hasDiscardableChanges(); }));
        delete page;
        QCoreApplication::processEvents();
    }
}

TEST_F(TextEntryPageTest, cancelOnAPageNotPushedClearsTheEntry)
{
    DraftContext context;
    context.studentId = QStringLiteral("st-2");
    context.scheduleId = QStringLiteral("sch-1");
    context.record = storedRecord(QStringLiteral("ses-1"), kNow);
    store.setDraftContext(context);
    open(TextEntryPageOptions{std::nullopt, std::nullopt, true, {}});
    type(page->rawField(), QStringLiteral(" 추가"));
    // A page that was not pushed has no page beneath it to return to, so cancelling empties the
    // entry and leaves the page open.
    click(pageButton(QStringLiteral("desktop-text-entry-cancel")));
    ASSERT_NE(button(QStringLiteral("버리고 나가기")), nullptr);
    click(button(QStringLiteral("버리고 나가기")));
    ASSERT_TRUE(test::waitUntil([this] { return page->rawField()->toPlainText().isEmpty(); }));
    EXPECT_TRUE(page->draftField()->toPlainText().isEmpty());
    // If the record, the reservation or the session id stayed behind, the next note would be tied
    // to the old ones. An edit, for example, sends its record's id with the AI request.
    EXPECT_FALSE(page->editingRecord().has_value());
    EXPECT_FALSE(page->scheduleId().has_value());
    EXPECT_FALSE(page->sessionId().has_value());
    // The student stays.
    EXPECT_EQ(page->selectedStudentId(), QStringLiteral("st-2"));
}

// --- the streamed draft ------------------------------------------------------------

TEST_F(TextEntryPageTest, streamsTheDraftPieceByPieceWithTheSessionAndGrade)
{
    open(TextEntryPageOptions{QStringLiteral("st-2"), std::nullopt, false, {}});
    type(page->rawField(), QStringLiteral("시험 공부가 걱정이다. 친구와도 이야기했다."));
    QStringList seen;
    // Connected after the note is typed and before drafting, so the list holds a snapshot for
    // every change of the draft. Comparing just the final text would not show whether it came in
    // pieces.
    QObject::connect(page->draftField(), &QPlainTextEdit::textChanged, page.data(),
            [this, &seen] { seen.append(page->draftField()->toPlainText()); });
    summarizeWith();
    const QString expected = *fake::DevAiSummaries::draftFor(
        QStringLiteral("fmt_neis"), QStringLiteral("시험 공부가 걱정이다. 친구와도 이야기했다."));
    EXPECT_EQ(page->draftField()->toPlainText(), expected);
    // Every piece appeared on its own, growing the text.
    EXPECT_GE(seen.size(), expected.size() / fake::DevAiSummaries::pieceLength);
    EXPECT_EQ(page->stage(), _TextAiStage::idle);
    EXPECT_FALSE(DesktopNavigationIntent::navigationLock().hasValue());
    EXPECT_EQ(page->aiButtonLabel(), QStringLiteral("AI로 다시 정리"));

    // Drafting the same note again must stay in the same session, which the comparison of the two
    // request bodies checks.
    summarizeWith();
    const QList<Json> bodies = summarizeBodies();
    ASSERT_EQ(bodies.size(), 2);
    EXPECT_EQ(bodies[0].at("session_id"), bodies[1].at("session_id"));
    // The grade comes from the class, shown as 2-3 in the student's label: grade 2, class 3.
    EXPECT_EQ(bodies[0].at("grade"), 2);
    EXPECT_EQ(bodies[0].at("student_name"), "이두리");
    // The suggested topics come preselected: 시험·공부, 친구, 걱정.
    EXPECT_EQ(bodies[0].at("topics"), Json::array({"academic", "peer", "emotion"}));

    // After a save the next note gets a new session id.
    test::runCoro(page->save());
    ASSERT_TRUE(test::waitUntil([this] { return page->rawField()->toPlainText().isEmpty(); }));
    type(page->rawField(), QStringLiteral("다음 상담"));
    summarizeWith();
    ASSERT_EQ(summarizeBodies().size(), 3);
    EXPECT_NE(summarizeBodies()[2].at("session_id"), bodies[0].at("session_id"));
}

TEST_F(TextEntryPageTest, theFinalDraftReplacesThePiecesWhenItDiffers)
{
    // The final event carries a text that the pieces do not add up to: they give "첫 ", the end
    // gives another sentence. The empty piece in between must do no harm, and the tags must show
    // as plain characters.
    service.on("POST", QStringLiteral("/ai/summarize"), [](const FakeRequest &) {
        FakeResponse response;
        response.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("text/event-stream")));
        response.chunks = {{0, "event: delta\ndata: {\"text\":\"첫 \"}\n\n"},
                           {0, "event: delta\ndata: {\"text\":\"\"}\n\n"},
                           {0, "event: done\ndata: {\"draft\":\"<b>x</b> 다듬은 초안\"}\n\n"}};
        return response;
    });
    open(TextEntryPageOptions{QStringLiteral("st-2"), std::nullopt, false, {}});
    type(page->rawField(), QStringLiteral("메모"));
    summarizeWith();
    EXPECT_EQ(page->draftField()->toPlainText(), QStringLiteral("<b>x</b> 다듬은 초안"));
}

TEST_F(TextEntryPageTest, anEditSendsTheRecordsIdAndAClassWithoutGradeSendsNone)
{
    // The second to last field is the grade, left empty here. The class code still has a value, so
    // the request has to cope with a class that is only partly described.
    test::runCoro(repos().classes().put(ClassEntity{QStringLiteral("c1"), 2026, std::nullopt, QStringLiteral("3반")}));
    // Awaited before the page opens, so that the request cannot be built from the earlier class
    // with its grade.
    ASSERT_TRUE(test::waitUntil([this] { return store.classCode() == QStringLiteral("3반"); }));
    DraftContext context;
    context.studentId = QStringLiteral("st-2");
    context.record = storedRecord(QStringLiteral("ses-42"), kNow);
    store.setDraftContext(context);
    open(TextEntryPageOptions{std::nullopt, std::nullopt, true, {}});
    summarizeWith();
    ASSERT_EQ(summarizeBodies().size(), 1);
    EXPECT_EQ(summarizeBodies()[0].at("session_id"), "ses-42");
    // The key must be present with a null value; at() does not accept a missing key.
    EXPECT_TRUE(summarizeBodies()[0].at("grade").is_null());
}

TEST_F(TextEntryPageTest, aFailureRestoresDraftTopicsAndFormat)
{
    struct Case {
        const char *name;
        QString draft;
        QString tail;
    };
    // The two rows differ in what there is to go back to. With an earlier draft the message says
    // it was restored; without one it says the note is not saved as a draft.
    const QList<Case> cases{
        {"with an earlier draft", QStringLiteral("이전 초안"), QStringLiteral("\n초안을 이전 내용으로 되돌렸어요.")},
        {"without one", QString(), QStringLiteral("\n원문은 초안으로 저장되지 않아요.")},
    };
    failSummaries();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        open(TextEntryPageOptions{QStringLiteral("st-2"), std::nullopt, false, {}});
        type(page->rawField(), QStringLiteral("메모"));
        if (!c.draft.isEmpty())
            type(page->draftField(), c.draft);
        // The topic is picked in the panel just before the request fails. The empty topic list
        // below therefore shows that the choice was rolled back, not that none was made.
        summarizeWith(QStringLiteral("career"));
        EXPECT_TRUE(page->aiFailed());
        EXPECT_EQ(page->draftField()->toPlainText(), c.draft);
        EXPECT_TRUE(page->topics().isEmpty());
        EXPECT_EQ(page->selectedFormatKey(), QStringLiteral("fmt_neis"));
        EXPECT_TRUE(snack().startsWith(QStringLiteral("AI 초안을 만들지 못했어요. AI 서비스가 잠시 쉬고 있어요.")))
            << snack().toStdString();
        EXPECT_TRUE(snack().endsWith(c.tail)) << snack().toStdString();
        // A failure has to give up the navigation lock just as a finished draft does, or the user
        // would be stuck in this section.
        EXPECT_FALSE(DesktopNavigationIntent::navigationLock().hasValue());
        EXPECT_TRUE(page->findChild<QWidget *>(QStringLiteral("desktop-text-entry-draft-failure"))->isVisible());
        snacks()->clearAll();
        delete page;
    }
}

TEST_F(TextEntryPageTest, spacesOnlyDisableTheAiButtonAndAStalledStreamTimesOut)
{
    open(TextEntryPageOptions{QStringLiteral("st-2"), std::nullopt, false, {}});
    type(page->rawField(), QStringLiteral("   "));
    EXPECT_FALSE(page->findChild<QWidget *>(QStringLiteral("desktop-text-entry-ai"))->isEnabled());
    // Called directly because the disabled button cannot be clicked. The method has to refuse a
    // blank note on its own and stay idle.
    test::runCoro(page->summarize());
    EXPECT_EQ(snack(), QStringLiteral("상담 내용을 먼저 적어 주세요."));
    EXPECT_EQ(page->stage(), _TextAiStage::idle);
    snacks()->clearAll();

    stallSummariesAfter(1);
    type(page->rawField(), QStringLiteral("메모"));
    auto run = test::start(std::invoke([](TextEntryPage *p) -> QCoro::Task<bool> {
        co_await p->summarize();
        co_return true;
    }, page));
    submitOptions();
    // Time moves on only after a piece has arrived, so this covers a stream that stops midway and
    // not a request that was never answered.
    ASSERT_TRUE(test::waitUntil([this] { return !page->draftField()->toPlainText().isEmpty(); }));
    // The timeout runs on the test's clock, so 90 seconds pass at once.
    clock.advance(std::chrono::seconds(90));
    ASSERT_TRUE(test::waitUntil([&] { return run->done; }));
    // The client's own sentence for a stalled answer, then the page's line.
    EXPECT_TRUE(snack().startsWith(QStringLiteral("AI 초안을 만들지 못했어요. AI 응답이 너무 늦어요.")))
        << snack().toStdString();
    EXPECT_TRUE(snack().endsWith(QStringLiteral("\n원문은 초안으로 저장되지 않아요.")));
    // The piece already shown is removed as well. There was no earlier draft to return to, so the
    // field ends empty.
    EXPECT_TRUE(page->draftField()->toPlainText().isEmpty());
}

TEST_F(TextEntryPageTest, theShellStaysWhileTheDraftStreams)
{
    makeShell();
    // This coroutine ends when the page it opened is closed, so it runs beside the test and is
    // awaited at the end. The shell is passed as an argument for the same lifetime reason as the
    // page in the tests above.
    auto pushed = test::start(std::invoke([](DesktopShell *s) -> QCoro::Task<bool> {
        co_await s->openTextCounsel();
        co_return true;
    }, shell.data()));
    ASSERT_TRUE(test::waitUntil([this] { return page != nullptr && page->isVisible(); }));
    stallSummariesAfter(1);
    type(page->rawField(), QStringLiteral("메모"));
    click(page->findChild<QWidget *>(QStringLiteral("desktop-text-entry-ai")));
    submitOptions();
    ASSERT_TRUE(test::waitUntil([this] { return page->stage() == _TextAiStage::summarizing; }));
    // Remembered before the click, so the check does not depend on which section the shell happens
    // to start in.
    const int section = shell->selectedIndex();
    click(shell->findChild<QWidget *>(QStringLiteral("desktop-nav-2")));
    EXPECT_EQ(snack(), desktopAiDraftLockText);
    EXPECT_EQ(shell->selectedIndex(), section);
    EXPECT_EQ(shell->pushedPageCount(), 1);
    // The page's own back link still works and gives the lock back.
    click(page->findChild<DesktopPageFrame *>()->header()->backLink());
    ASSERT_NE(button(QStringLiteral("버리고 나가기")), nullptr);
    click(button(QStringLiteral("버리고 나가기")));
    ASSERT_TRUE(test::waitUntil([&] { return pushed->done; }));
    QCoreApplication::processEvents();
    // The lock outlives the page object, so leaving in the middle of a stream has to clear it; a
    // leftover lock would block the whole shell.
    EXPECT_FALSE(DesktopNavigationIntent::navigationLock().hasValue());
    EXPECT_TRUE(test::waitUntil([this] { return service.abortedByClient() == 1; }));
}

// --- PDF export -----------------------------------------------------------------

// What pdftotext reads in the saved file; empty when it cannot read it.
QString savedText(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    const test::ToolOutput text = test::runOnPdf(QStringLiteral("pdftotext"), {}, file.readAll());
    // An empty result would also pass a check that some text is absent, so callers combine such
    // checks with one for text that must be there.
    return text.exitCode == 0 ? text.out : QString();
}

TEST_F(TextEntryPageTest, exportSavesWhatThePageShowsAndChangesNothing)
{
    putStudent(QStringLiteral("st-4"), QStringLiteral("김민준"), 7);
    // The page looks up the student given in its options while it opens, so the new one has to be
    // in the store by then.
    ASSERT_TRUE(test::waitUntil([this] { return store.students().size() == 4; }));
    QTemporaryDir folder;
    TextEntryPageOptions options;
    options.studentId = QStringLiteral("st-4");
    open(options);
    const auto exported = [this] { test::runCoro(page->exportPdf()); };

    exported();
    EXPECT_EQ(snack(), QStringLiteral("내보낼 내용을 먼저 입력해 주세요."));
    // The content check comes before the file dialog: nobody is asked for a path when there is
    // nothing to export.
    EXPECT_TRUE(saveDialog.requests().isEmpty());
    snacks()->clearAll();

    type(page->rawField(), QStringLiteral("\n\n  친구와 다툼이 있어 서로 사과하기로 함.  \n\n"));
    // A blank draft counts as none. The PDF must then contain the note alone, without the draft's
    // heading or the notice about generative AI.
    type(page->draftField(), QStringLiteral("   "));
    const QString raw = page->rawField()->toPlainText();
    // No value stands for a cancelled dialog. That ends the export quietly, with neither a success
    // nor an error message.
    saveDialog.setAnswer(std::nullopt);
    exported();
    ASSERT_EQ(saveDialog.requests().size(), 1);
    // The name is made of a fixed word, the student's label and the day, joined by underscores:
    // 김민준 · 7번 and 5 March 2026 give 상담일지_김민준 · 7번_20260305.pdf.
    EXPECT_EQ(saveDialog.requests()[0].suggestedName, QStringLiteral("상담일지_김민준 · 7번_20260305.pdf"));
    EXPECT_FALSE(snacks()->isShowingSnack());

    const QString path = QDir(folder.path()).filePath(QStringLiteral("상담일지.pdf"));
    saveDialog.setAnswer(path);
    exported();
    EXPECT_EQ(snack(), QStringLiteral("PDF를 저장했어요."));
    const QString text = savedText(path);
    EXPECT_TRUE(text.contains(QStringLiteral("친구와 다툼이 있어 서로 사과하기로 함."))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("김민준 · 7번")));
    EXPECT_FALSE(text.contains(QStringLiteral("AI 초안")));
    EXPECT_FALSE(text.contains(QStringLiteral("생성형 AI")));

    // Nothing of the page and nothing in the store changed.
    EXPECT_EQ(page->rawField()->toPlainText(), raw);
    EXPECT_EQ(page->draftField()->toPlainText(), QStringLiteral("   "));
    EXPECT_EQ(page->selectedStudentId(), QStringLiteral("st-4"));
    // The page holds just the day until a note is saved; exporting must not fill in the clock's
    // time.
    EXPECT_EQ(page->date(), DemoStore::_dateOnly(kNow));
    EXPECT_TRUE(page->topics().isEmpty());
    EXPECT_EQ(page->selectedFormatKey(), QStringLiteral("fmt_neis"));
    // Asked of the database itself, since the store's list could lag behind a write that should
    // not have happened.
    EXPECT_TRUE(test::runCoro(scope().database().selectRows(QStringLiteral("SELECT id FROM sessions"), {})).isEmpty());
    EXPECT_TRUE(store.records().isEmpty());

    // Without a student the name has nothing between its underscores.
    delete page;
    open();
    // A draft without a note is enough to export, and so is an entry without a student.
    type(page->draftField(), QStringLiteral("초안만 있음"));
    saveDialog.setAnswer(std::nullopt);
    exported();
    EXPECT_EQ(saveDialog.requests().constLast().suggestedName, QStringLiteral("상담일지__20260305.pdf"));
}

TEST_F(TextEntryPageTest, aFailedExportIsLoggedAndOffersARetry)
{
    open();
    type(page->rawField(), QStringLiteral("상담 내용"));
    QTemporaryDir folder;
    QTemporaryDir noFonts;
    // An empty font folder makes the build fail in a controlled way. The setting is static and
    // stays until it is set again, so the real folder is put back before the retry.
    DesktopPdfService::setFontFolderForTests(noFonts.path());
    saveDialog.setAnswer(QDir(folder.path()).filePath(QStringLiteral("a.pdf")));
    // The capture must exist before the click, or the log line could be written before anything
    // listens.
    test::LogCapture logs;
    click(pageButton(QStringLiteral("desktop-text-entry-pdf")));
    ASSERT_TRUE(test::waitUntil([this] { return snacks()->isShowingSnack(); }));
    EXPECT_EQ(snack(), QStringLiteral("PDF를 만들지 못했어요. 다시 시도해 주세요."));
    EXPECT_TRUE(logs.contains(QStringLiteral("Desktop PDF export failed")));
    auto *retry = window->findChild<QPushButton *>(QStringLiteral("snack-retry"));
    ASSERT_NE(retry, nullptr);
    EXPECT_EQ(retry->text(), QStringLiteral("다시 시도"));
    DesktopPdfService::setFontFolderForTests(norvash::test::fontDir());
    // The retry runs the whole export again and gets the same answer from the dialog, so the file
    // must appear under the path chosen the first time.
    click(retry);
    ASSERT_TRUE(test::waitUntil([this] { return snack() == QStringLiteral("PDF를 저장했어요."); }));
    EXPECT_TRUE(QFile::exists(QDir(folder.path()).filePath(QStringLiteral("a.pdf"))));

    // A path that cannot be written is a failure, not a save.
    snacks()->clearAll();
    // The subfolder does not exist in the fresh temporary folder, so the document can be built but
    // not written.
    saveDialog.setAnswer(QDir(folder.path()).filePath(QStringLiteral("missing/a.pdf")));
    test::runCoro(page->exportPdf());
    EXPECT_EQ(snack(), QStringLiteral("PDF를 만들지 못했어요. 다시 시도해 주세요."));

    // A page closed while the document builds is left alone.
    snacks()->clearAll();
    saveDialog.setAnswer(QDir(folder.path()).filePath(QStringLiteral("b.pdf")));
    // The hook runs as the build starts, which places the end of the page between the choice of
    // the path and the result.
    DesktopPdfService::setBuildStartHookForTests([this] { page->deleteLater(); });
    test::runCoro(page->exportPdf());
    QCoreApplication::processEvents();
    EXPECT_TRUE(page.isNull());
    // With its page gone the export must report nothing, neither success nor failure.
    EXPECT_FALSE(snacks()->isShowingSnack());
}

TEST_F(TextEntryPageTest, anEditPrintsItsRecordNumberAndTheSealOnlyForTheStoredBody)
{
    CounselRecord stored = storedRecord(QString(), kNow);
    // Without an id the store treats this as a new record and assigns one itself.
    stored.id.reset();
    test::runCoro(store.addRecord(stored));
    test::runCoro(scope().syncEngine().syncNow());
    // Both rounds come before the record is read again. The record's id in the records table and
    // its number must be there afterwards, and the asserts below stop the test if they are not.
    test::runCoro(scope().syncEngine().syncNow());
    ASSERT_EQ(store.records().size(), 1);
    // A copy and not a reference, because both rows below open the page with it while the store
    // lives on.
    const CounselRecord saved = *store.records().first();
    ASSERT_TRUE(saved.recordId.has_value());
    const QList<SqlRow> numbered = test::runCoro(scope().database().selectRows(
        QStringLiteral("SELECT record_no FROM records WHERE id = ?"), {*saved.recordId}));
    ASSERT_EQ(numbered.size(), 1);
    const QString recordNo = numbered[0].text(QStringLiteral("record_no"));
    ASSERT_FALSE(recordNo.isEmpty());

    QTemporaryDir folder;
    // The rows differ in what is appended to the draft. Untouched, the text on the page is the
    // stored one and the seal reports a match; with an unsaved addition it must say 확인 전, since
    // the seal covers the stored body alone.
    const struct {
        const char *name;
        QString draftAppend;
        QString sealRow;
    } cases[] = {
        {"unchanged edit", QString(), QStringLiteral("지금 본문 일치")},
        {"unsaved change", QStringLiteral(" 덧붙임"), QStringLiteral("확인 전")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        DraftContext context;
        context.studentId = saved.studentId;
        context.record = saved;
        context.at = saved.occurredAt;
        openPushed(&context);
        if (!c.draftAppend.isEmpty())
            type(page->draftField(), c.draftAppend);
        // The file is named after the row, so a row cannot read the PDF of the one before it.
        const QString path = QDir(folder.path()).filePath(QString::fromUtf8(c.name) + QStringLiteral(".pdf"));
        saveDialog.setAnswer(path);
        test::runCoro(page->exportPdf());
        // Each row's label and value, one after the other.
        const QString text = savedText(path).simplified();
        // Collapsing the white space puts each label directly before its value and the next label
        // after it. Finding the number between 기록 번호 and 처음 받은 시각 proves that it stands in its own
        // row.
        EXPECT_TRUE(text.contains(QStringLiteral("기록 번호 ") + recordNo + QStringLiteral(" 처음 받은 시각")))
            << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("지금 본문 ") + c.sealRow)) << text.toStdString();
        // Compares two truth values: the match must appear when nothing was appended and must be
        // missing when something was.
        EXPECT_EQ(text.contains(QStringLiteral("지금 본문 일치")), c.draftAppend.isEmpty());
        delete page;
    }
}

} // namespace
} // namespace norvash
