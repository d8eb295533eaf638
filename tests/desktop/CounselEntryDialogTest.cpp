// The counselling entry dialog over a real account database signed in to the
// development service in this process: opened directly and through the
// shell's intent to open a record, driven with mouse clicks.
#include "CounselEntryFixture.h"

#include "data/RecordQueries.h"
#include "desktop/records/CounselRecordDetail.h"
#include "services/PdfTestSupport.h"
#include "support/ProgramRoot.h"
#include "shared/session/SharedSession.h"
#include "shared/ai/M2RecordSections.h"
#include "shared/speakers/TranscriptText.h"
#include "ui/KitText.h"

#include <QTemporaryDir>

namespace norvash {
namespace {

using fake::FakeRequest;
using fake::FakeResponse;

// Appears as "3/5" in the dialog titles.
const QDateTime kMarch5(QDate(2026, 3, 5), QTime(14, 0));

// Builds an entry in memory, with no stored row behind it. Student and topics are fixed, so the
// title is "김민준 · 3/5 · 교우관계, 진로" unless a test changes them. An absent text is nullopt, which
// lets a test tell it from a blank one.
CounselRecord entry(const QString &source, bool confirmed, std::optional<QString> original,
                    std::optional<QString> draft, std::optional<QString> asr = std::nullopt)
{
    CounselRecord record;
    record.occurredAt = kMarch5;
    record.confirmed = confirmed;
    record.source = source;
    record.studentName = QStringLiteral("김민준");
    record.topics = {QStringLiteral("교우관계"), QStringLiteral("진로")};
    record.originalText = std::move(original);
    record.aiDraft = std::move(draft);
    record.asrText = std::move(asr);
    return record;
}

// Reaches the dialog in two ways: openDialog() calls showRecordDetail itself, and
// openThroughShell() asks the shell to open a stored record. Both return a handle whose done flag
// turns true when the opening coroutine ends, so a test can go on clicking while the dialog is up
// and closeDialog() can wait for the end.
class CounselEntryDialogTest : public test::CounselEntryFixture {
protected:
    void SetUp() override
    {
        // The base fixture goes first because the root is built from its window and session.
        test::CounselEntryFixture::SetUp();
        root = new test::ProgramRoot(window.get(), instance->session.get());
    }

    // Runs one sync to its end, so the lines after a call see its outcome.
    void sync() { test::runCoro(scope().syncEngine().syncForRemoteSignal()); }

    // A counselling record of 이두리, sent to the service, with its session
    // waiting for review; gives the record's id.
    QString addDraftReadySession(const QString &sessionId, const QString &source, MirrorPayload texts)
    {
        // The new record's id is kept because the student link, the session and the caller refer
        // to it.
        const QString recordId = test::runCoro(repos().put(
            QStringLiteral("records"),
            {{QStringLiteral("kind"), QStringLiteral("counsel_student")},
             {QStringLiteral("capture_source"), source == u"voice" ? QStringLiteral("voice") : QStringLiteral("typed")},
             {QStringLiteral("occurred_at"), kMarch5},
             {QStringLiteral("academic_year"), 2025},
             {QStringLiteral("body"), QStringLiteral("이두리가 친구와 다툰 일을 이야기함. 다음 주에 다시 이야기하기로 약속함.")},
             {QStringLiteral("primary_student_id"), QStringLiteral("st-2")},
             {QStringLiteral("review_state"), QStringLiteral("draft")},
             {QStringLiteral("ai_fields"), Json::object()},
             {QStringLiteral("sensitive"), false},
             {QStringLiteral("risk_flag"), false}},
            repos().newUuid(), false));
        test::runCoro(repos().put(QStringLiteral("record_students"),
                                  {{QStringLiteral("record_id"), recordId},
                                   {QStringLiteral("student_id"), QStringLiteral("st-2")},
                                   {QStringLiteral("role"), QStringLiteral("primary")},
                                   {QStringLiteral("link_source"), QStringLiteral("teacher")}},
                                  repos().newUuid(), false));
        // The part each session shares; the topic key "peer" is what the dialog later shows as
        // 교우관계.
        MirrorPayload session{{QStringLiteral("student_id"), QStringLiteral("st-2")},
                              {QStringLiteral("record_id"), recordId},
                              {QStringLiteral("topics"), QStringList{QStringLiteral("peer")}},
                              {QStringLiteral("source"), source},
                              {QStringLiteral("status"), QStringLiteral("draft_ready")},
                              {QStringLiteral("format_key"), QStringLiteral("fmt_neis")},
                              {QStringLiteral("occurred_at"), kMarch5},
                              {QStringLiteral("academic_year"), 2025}};
        // The caller's texts are laid over the shared part, so each test decides which texts the
        // session has. An empty payload leaves it with none.
        for (const QString &key : texts.keys())
            session.set(key, texts.value(key));
        // Sends the record and its student link before the session that names the record is
        // written.
        sync();
        // The session's id is the caller's choice, so a test can look for it by name after a save.
        test::runCoro(repos().put(QStringLiteral("sessions"), std::move(session), sessionId));
        // The service takes a voice session without its recording back to
        // "recording", so that one stays on this computer.
        if (source != u"voice")
            sync();
        return recordId;
    }

    // The shell's intent to open the record, until its dialog shows.
    std::shared_ptr<test::Started<bool>> openThroughShell(const QString &recordId)
    {
        makeShell(root);
        // The shell and the id are passed as arguments and not captured. A coroutine keeps its
        // parameters in its own frame, while captures live in the lambda object, which is gone at
        // the end of this statement although the coroutine is still waiting.
        auto opened = test::start(std::invoke([](DesktopShell *s, QString id) -> QCoro::Task<bool> {
            co_await s->openRecord(id);
            co_return true;
        }, shell.data(), recordId));
        // The card shows some time after the start, so the helper waits for it before giving the
        // handle back.
        EXPECT_TRUE(test::waitUntil([this] { return card() != nullptr; }));
        return opened;
    }

    // Opens the dialog on the window; the shell's queries and repositories
    // go with a record id.
    std::shared_ptr<test::Started<bool>> openDialog(CounselRecord shown, std::optional<QString> recordId = std::nullopt)
    {
        // Made at the first opening that has an id and used again by later ones. It belongs to the
        // fixture because the dialog works with a plain pointer to it.
        if (recordId && !queries)
            queries = std::make_unique<RecordQueries>(scope().sharedDatabase());
        // Without an id both pointers stay null, as for an entry that has no stored record.
        RecordQueries *q = recordId ? queries.get() : nullptr;
        RepositorySet *r = recordId ? &repos() : nullptr;
        // Arguments again take the place of captures, so the entry and the id live as long as the
        // coroutine. What the dialog reports through its callback is collected in messages.
        auto opened = test::start(std::invoke(
            [](QWidget *context, CounselRecord e, std::function<void(QString)> show, std::optional<QString> id,
               RecordQueries *q, RepositorySet *r) -> QCoro::Task<bool> {
                co_await showRecordDetail(context, std::move(e), std::move(show), std::move(id), q, r);
                co_return true;
            },
            root, std::move(shown), [this](QString message) { messages.append(message); }, recordId, q, r));
        EXPECT_TRUE(test::waitUntil([this] { return card() != nullptr; }));
        return opened;
    }

    // Pops one dialog, the topmost, and waits for the opening coroutine to end. A dialog lying
    // over the entry, such as the history, has to be popped before this is called.
    void closeDialog(const std::shared_ptr<test::Started<bool>> &opened)
    {
        // Nothing is left to pop when the dialog has already closed by itself.
        if (top())
            top()->pop();
        EXPECT_TRUE(test::waitUntil([&] { return opened->done; }));
    }

    // Gives the shown text whichever widget carries it: the two text classes are tried first, then
    // the "plainText" property of any widget with that name. A missing widget gives an empty
    // string, so a comparison with real text fails instead of crashing.
    QString textOf(const QString &name) const
    {
        if (auto *text = find<KoreanWordText>(name))
            return text->text();
        if (auto *transcript = find<TranscriptText>(name))
            return transcript->text();
        if (QWidget *widget = find(name))
            return widget->property("plainText").toString();
        return QString();
    }
    bool visible(const QString &name) const
    {
        QWidget *widget = find(name);
        // Asks whether the widget is hidden anywhere between itself and the card, so the state of
        // the window above does not count. A widget that does not exist counts as not visible.
        return widget && widget->isVisibleTo(card());
    }

    // Stays null until a dialog is opened with a record id.
    std::unique_ptr<RecordQueries> queries;
    // What the dialog told through its callback, oldest first.
    QStringList messages;

    // The page area the dialog is opened from; it provides the session.
    test::ProgramRoot *root = nullptr;
};

// Topics are joined with ", " as they are, so "교우관계" and " 진로 " give two spaces in the middle and
// one at the end. Blank topics and lone dashes are dropped, even when padded as " — ", and when
// none remain the title ends after the date. In the subtitle "글 입력" reads 직접 작성, "녹음" stays as it
// is, and a confirmed entry adds "PDF 있음".
TEST_F(CounselEntryDialogTest, titleAndSubtitleFollowTheEntry)
{
    const struct {
        const char *name;
        QStringList topics;
        QString source;
        bool confirmed;
        QString title;
        QString subtitle;
    } cases[] = {
        {"topics in their order, spaces kept", {QStringLiteral("교우관계"), QStringLiteral(" 진로 ")}, QStringLiteral("글 입력"),
         true, QStringLiteral("김민준 · 3/5 · 교우관계,  진로 "), QStringLiteral("직접 작성 · PDF 있음")},
        {"a dash alone", {QStringLiteral("—")}, QStringLiteral("녹음"), false, QStringLiteral("김민준 · 3/5"),
         QStringLiteral("녹음")},
        {"blank and dashes are left out", {QStringLiteral(" "), QStringLiteral(" — "), QStringLiteral("학업")},
         QStringLiteral("글 입력"), false, QStringLiteral("김민준 · 3/5 · 학업"), QStringLiteral("직접 작성")},
        {"no topics", {}, QStringLiteral("녹음"), true, QStringLiteral("김민준 · 3/5"), QStringLiteral("녹음 · PDF 있음")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CounselRecord record = entry(c.source, c.confirmed, std::nullopt, std::nullopt);
        // Replaces the two topics that entry() filled in.
        record.topics = c.topics;
        EXPECT_EQ(counselRecordDetailTitle(record), c.title);
        EXPECT_EQ(counselRecordDetailSubtitle(record), c.subtitle);
    }
}

// The stored record is of 이두리 while the entry passed in names 김민준. The title and the draft must
// come from the entry, and the record id serves the sections below them.
TEST_F(CounselEntryDialogTest, showsTheEntryWithItsExtractionAndActions)
{
    const QString recordId = addDraftReadySession(QStringLiteral("ses-shot"), QStringLiteral("text"), {});
    // The service does the extraction, and the sync after it brings the result to the local
    // database before the dialog opens.
    test::runCoro(instance->client->requestRecordExtraction(recordId));
    sync();
    CounselRecord shown = entry(QStringLiteral("글 입력"), true,
                                QStringLiteral("두리가 쉬는 시간에 친구와 다퉜다고 함. 서로 사과하기로 함."),
                                QStringLiteral("이두리 학생이 쉬는 시간에 친구와 다툰 일을 이야기함.\n"
                                               "두 학생이 서로 사과하고 다음 주에 다시 이야기하기로 함."));
    const auto opened = openDialog(shown, recordId);
    EXPECT_EQ(card()->titleText()->text(), QStringLiteral("김민준 · 3/5 · 교우관계, 진로"));
    EXPECT_EQ(card()->subtitleText()->text(), QStringLiteral("직접 작성 · PDF 있음"));
    EXPECT_EQ(textOf(QStringLiteral("counsel-entry-draft")), *shown.aiDraft);
    // Compares the widgets themselves: the button with this label has to be the toggle with this
    // name.
    EXPECT_EQ(button(QStringLiteral("원문 보기")), find<QPushButton>(QStringLiteral("counsel-entry-original-toggle")));
    // The sections fill in after the dialog is up, so each step is checked before the next is
    // used: the widget, its snapshot, the extraction in it. The height shows that the content has
    // been laid out as well.
    ASSERT_TRUE(test::waitUntil([this] {
        auto *sections = find<M2RecordSections>(QStringLiteral("counsel-entry-sections"));
        return sections && sections->snapshot() && sections->snapshot()->extraction && sections->isVisible()
               && sections->height() > 100;
    }));
    // Gives the layout a moment to settle before the picture is taken.
    QTest::qWait(50);
    const std::pair<const char *, const char *> actions[] = {
        {"counsel-entry-edit", "고치기"}, {"counsel-entry-revisions", "수정 이력"}, {"counsel-entry-pdf", "PDF 보기"}};
    for (const auto &[name, label] : actions) {
        auto *action = find<QPushButton>(QString::fromLatin1(name));
        ASSERT_NE(action, nullptr) << label;
        EXPECT_EQ(action->text(), QString::fromUtf8(label));
        // The card knows the button's parent as the action, not the button, so each button sits in
        // a wrapper of its own.
        EXPECT_TRUE(card()->isActionWidget(action->parentWidget())) << label;
        EXPECT_EQ(action->property("dKind").toString(), QStringLiteral("outlined"));
        EXPECT_GE(action->height(), 48) << label;
    }
    test::saveScreen(window.get(), QStringLiteral("counsel-entry-dialog"));
    closeDialog(opened);
}

// Goes from no text at all to a recorded entry with three texts. With a draft present the original
// starts folded behind a toggle; without one it is shown directly.
TEST_F(CounselEntryDialogTest, bodyShowsTheTextsTheEntryHasAndStartsCollapsed)
{
    // Neither text; an original alone.
    auto opened = openDialog(entry(QStringLiteral("글 입력"), false, QStringLiteral("  "), std::nullopt));
    // An original of two spaces counts as no text, so the placeholder appears.
    EXPECT_EQ(textOf(QStringLiteral("counsel-entry-empty")), QStringLiteral("(데모 데이터 — 일지 본문 없음)"));
    closeDialog(opened);
    opened = openDialog(entry(QStringLiteral("글 입력"), false, QStringLiteral("<b>원문</b>만 있음"), std::nullopt));
    // The tags have to show as typed; a label that read them as rich text would drop them.
    EXPECT_EQ(textOf(QStringLiteral("counsel-entry-original")), QStringLiteral("<b>원문</b>만 있음"));
    // With no draft above it the original has nothing to fold under, so neither toggle is made.
    EXPECT_EQ(find(QStringLiteral("counsel-entry-original-toggle")), nullptr);
    EXPECT_EQ(find(QStringLiteral("counsel-entry-raw-toggle")), nullptr);
    closeDialog(opened);

    // A draft with a typed original: the original folds, no raw toggle.
    opened = openDialog(entry(QStringLiteral("글 입력"), true, QStringLiteral("직접 쓴 원문"), QStringLiteral("AI 초안")));
    EXPECT_EQ(textOf(QStringLiteral("counsel-entry-draft")), QStringLiteral("AI 초안"));
    EXPECT_FALSE(visible(QStringLiteral("counsel-entry-original-box")));
    QTest::mouseClick(button(QStringLiteral("원문 보기")), Qt::LeftButton);
    EXPECT_TRUE(visible(QStringLiteral("counsel-entry-original-box")));
    EXPECT_EQ(textOf(QStringLiteral("counsel-entry-original")), QStringLiteral("직접 쓴 원문"));
    // The toggle's label changes with its state, so the next click looks it up under the new one.
    ASSERT_NE(button(QStringLiteral("원문 접기")), nullptr);
    EXPECT_EQ(find(QStringLiteral("counsel-entry-raw-toggle")), nullptr);
    QTest::mouseClick(button(QStringLiteral("원문 접기")), Qt::LeftButton);
    EXPECT_FALSE(visible(QStringLiteral("counsel-entry-original-box")));
    closeDialog(opened);

    // A recognised original with its raw transcript, opened twice.
    const CounselRecord recorded = entry(QStringLiteral("녹음"), false, QStringLiteral("선생님: 고친 글"),
                                         QStringLiteral("요약"), QStringLiteral("선생님: 고치기 전 글"));
    // The first pass closes the dialog with the original unfolded and the uncorrected text
    // showing. The second must start folded and with the corrected text again, so nothing may
    // carry over between openings.
    for (int opening = 0; opening < 2; ++opening) {
        SCOPED_TRACE(opening);
        opened = openDialog(recorded);
        EXPECT_FALSE(visible(QStringLiteral("counsel-entry-original-box")));
        QTest::mouseClick(button(QStringLiteral("원문 보기")), Qt::LeftButton);
        ASSERT_TRUE(visible(QStringLiteral("counsel-entry-raw-toggle")));
        if (opening == 0)
            test::saveScreen(window.get(), QStringLiteral("counsel-entry-dialog-original"));
        EXPECT_EQ(textOf(QStringLiteral("counsel-entry-original")), QStringLiteral("선생님: 고친 글"));
        // Both versions appear in the same widget, so the text is what is checked: "고친 글" turns
        // into "고치기 전 글" and back.
        QTest::mouseClick(button(QStringLiteral("AI가 고치기 전 보기")), Qt::LeftButton);
        EXPECT_EQ(textOf(QStringLiteral("counsel-entry-original")), QStringLiteral("선생님: 고치기 전 글"));
        QTest::mouseClick(button(QStringLiteral("AI가 고친 글 보기")), Qt::LeftButton);
        EXPECT_EQ(textOf(QStringLiteral("counsel-entry-original")), QStringLiteral("선생님: 고친 글"));
        // Leaves the uncorrected text showing on purpose, as the state the next opening must not
        // inherit.
        QTest::mouseClick(button(QStringLiteral("AI가 고치기 전 보기")), Qt::LeftButton);
        closeDialog(opened);
    }
}

// One stored voice record is opened in three settings: through the shell with its id, directly
// without an id, and with an id but no account scope. The history button and the sections depend
// on both the id and the scope.
TEST_F(CounselEntryDialogTest, theShellOpensADraftReadyRecordWithItsSectionsAndHistory)
{
    const QString recordId = addDraftReadySession(
        QStringLiteral("ses-voice"), QStringLiteral("voice"),
        {{QStringLiteral("transcript_text"), QStringLiteral("선생님: 요즘 어때?")},
         {QStringLiteral("transcript_asr_text"), QStringLiteral("선생님 요즘 어때")},
         {QStringLiteral("draft_text"), QStringLiteral("이두리와 요즘 생활을 이야기함.")}});
    // The store takes in the new rows on its own time, so the shell is opened once the record is
    // visible there.
    ASSERT_TRUE(test::waitUntil([this] { return !store.visibleRecords().isEmpty(); }));
    auto opened = openThroughShell(recordId);
    ASSERT_NE(card(), nullptr);
    EXPECT_EQ(card()->titleText()->text(), QStringLiteral("이두리 · 3/5 · 교우관계"));
    // The session is waiting for review and not confirmed, so the subtitle has no "PDF 있음".
    EXPECT_EQ(card()->subtitleText()->text(), QStringLiteral("녹음"));
    EXPECT_TRUE(test::waitUntil([this] { return find(QStringLiteral("counsel-entry-sections")) != nullptr; }));

    // Online the history opens; offline it says why it cannot.
    QTest::mouseClick(find<QPushButton>(QStringLiteral("counsel-entry-revisions")), Qt::LeftButton);
    // The history lies over the entry as a second dialog, so card() now means the history's card.
    ASSERT_TRUE(test::waitUntil([this] { return DialogHost::of(window.get())->count() == 2; }));
    EXPECT_EQ(card()->titleText()->text(), QStringLiteral("수정 이력"));
    // The dialog appearing does not show that it loads anything; the request for this record's
    // revisions does.
    EXPECT_TRUE(test::waitUntil([&] {
        return !service.requestsTo(QStringLiteral("/records/") + recordId + QStringLiteral("/revisions")).isEmpty();
    }));
    // Pops the history alone. The count going back to 1 shows that the entry stayed open beneath
    // it.
    top()->pop();
    ASSERT_TRUE(test::waitUntil([this] { return DialogHost::of(window.get())->count() == 1; }));
    service.on("POST", QStringLiteral("/sync"), [](const FakeRequest &) {
        return FakeResponse::json(503, Json{{"code", "unavailable"}, {"message", "잠시 후"}, {"retryable", true}});
    });
    // This sync meets the 503 answer set just above, and that failure is what makes the app count
    // as offline. The revisions address itself is left as it was.
    sync();
    QTest::mouseClick(find<QPushButton>(QStringLiteral("counsel-entry-revisions")), Qt::LeftButton);
    EXPECT_TRUE(test::waitUntil([this] { return snack() == QStringLiteral("수정 이력은 인터넷에 연결되어 있을 때 볼 수 있어요."); }));
    // Offline the click gives the message in place of a second dialog.
    EXPECT_EQ(DialogHost::of(window.get())->count(), 1);
    closeDialog(opened);

    // Without the record's id: no history and no sections; the place stays.
    opened = openDialog(store.visibleRecords().constFirst() ? *store.visibleRecords().constFirst() : CounselRecord{});
    EXPECT_EQ(find(QStringLiteral("counsel-entry-revisions")), nullptr);
    EXPECT_NE(find(QStringLiteral("counsel-entry-revisions-space")), nullptr);
    EXPECT_EQ(find(QStringLiteral("counsel-entry-sections-holder")), nullptr);
    closeDialog(opened);

    // Without an account scope the sections stay away and the history does nothing.
    root->provide(nullptr);
    // The id is given again, so the missing scope is what keeps the sections away this time.
    opened = openDialog(entry(QStringLiteral("녹음"), false, QStringLiteral("원문"), QStringLiteral("초안")), recordId);
    QTest::mouseClick(find<QPushButton>(QStringLiteral("counsel-entry-revisions")), Qt::LeftButton);
    // There is no signal for nothing happening, so a fixed wait gives a dialog the time to appear
    // before the count is checked.
    QTest::qWait(50);
    EXPECT_EQ(DialogHost::of(window.get())->count(), 1);
    EXPECT_EQ(find(QStringLiteral("counsel-entry-sections")), nullptr);
    closeDialog(opened);
}

// Follows one text session from the dialog to the entry page and back into the database. The raw
// field must start with input_text and the draft field with draft_text.
TEST_F(CounselEntryDialogTest, editOpensTheTextEntryPageOnTheEntryAndSavesTheSameSession)
{
    const QString recordId = addDraftReadySession(QStringLiteral("ses-text"), QStringLiteral("text"),
                                                  {{QStringLiteral("input_text"), QStringLiteral("직접 적은 상담")},
                                                   {QStringLiteral("draft_text"), QStringLiteral("AI가 정리한 초안")}});
    ASSERT_TRUE(test::waitUntil([this] { return !store.visibleRecords().isEmpty(); }));
    auto opened = openThroughShell(recordId);
    ASSERT_NE(card(), nullptr);
    QTest::mouseClick(find<QPushButton>(QStringLiteral("counsel-entry-edit")), Qt::LeftButton);
    // Editing ends the dialog: its coroutine has to finish and the entry page has to be showing
    // before the page is used.
    ASSERT_TRUE(test::waitUntil([&] { return opened->done && page != nullptr && page->isVisible(); }));
    EXPECT_EQ(DialogHost::of(window.get())->count(), 0);
    auto *frame = page->findChild<DesktopPageFrame *>();
    ASSERT_NE(frame, nullptr);
    auto *title = frame->findChild<ElidedText *>(QStringLiteral("d-page-title"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), QStringLiteral("상담 기록 고치기"));
    EXPECT_EQ(page->rawField()->toPlainText(), QStringLiteral("직접 적은 상담"));
    EXPECT_EQ(page->draftField()->toPlainText(), QStringLiteral("AI가 정리한 초안"));
    ASSERT_TRUE(page->editingRecord().has_value());
    // The page edits the session and not the record, so the id here is the session's.
    EXPECT_EQ(page->editingRecord()->id, QStringLiteral("ses-text"));

    page->draftField()->setPlainText(QStringLiteral("선생님이 고친 초안"));
    // Calls the page's save directly and runs it to its end, so the query below reads the finished
    // row.
    test::runCoro(page->save());
    // Selects without a filter on purpose: exactly one row shows that the save changed the
    // existing session and did not add another. Its status has moved from draft_ready to
    // confirmed, and the edited draft is stored as final_text.
    const QList<SqlRow> sessions =
        test::runCoro(scope().database().selectRows(QStringLiteral("SELECT id, status, final_text FROM sessions"), {}));
    ASSERT_EQ(sessions.size(), 1);
    EXPECT_EQ(sessions[0].text(QStringLiteral("id")), QStringLiteral("ses-text"));
    EXPECT_EQ(sessions[0].text(QStringLiteral("status")), QStringLiteral("confirmed"));
    EXPECT_EQ(sessions[0].text(QStringLiteral("final_text")), QStringLiteral("선생님이 고친 초안"));
}

// The same open dialog goes through three previews: one that prints, one whose build fails, and
// one that is closed while it builds.
TEST_F(CounselEntryDialogTest, pdfPreviewPrintsTheEntryAndReportsAFailure)
{
    // The fixture's printer accepts the request, so the preview goes on to a printed document.
    printer.setAccept(true);
    const CounselRecord shown = entry(QStringLiteral("글 입력"), true, QStringLiteral("원문"),
                                      QStringLiteral("미리 보기로 인쇄할 초안"));
    // Opened without a record id, as the preview is made from the entry's own texts.
    auto opened = openDialog(shown);
    QTest::mouseClick(button(QStringLiteral("PDF 보기")), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([this] { return printer.printed().size() == 1; }));
    ASSERT_EQ(printer.requests().size(), 1);
    EXPECT_EQ(printer.requests()[0].documentName, QStringLiteral("상담일지.pdf"));
    // Reads the text back out of the printed file, which shows that the draft is in the PDF as
    // text. The pdftotext tool has to be installed for this.
    const test::ToolOutput text = test::runOnPdf(QStringLiteral("pdftotext"), {}, printer.printed()[0]);
    ASSERT_EQ(text.exitCode, 0);
    EXPECT_TRUE(text.out.contains(QStringLiteral("미리 보기로 인쇄할 초안")));

    // A build that fails is logged and told through the callback; the dialog stays.
    QTemporaryDir noFonts;
    // The first preview has already loaded the fonts. Without dropping them the next build could
    // succeed from the cache and never look in the empty folder set below.
    DesktopPdfService::clearFontCacheForTests();
    DesktopPdfService::setFontFolderForTests(noFonts.path());
    test::LogCapture logs;
    // The log capture is in place before this click, so the failure's line is caught.
    QTest::mouseClick(button(QStringLiteral("PDF 보기")), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([this] { return !messages.isEmpty(); }));
    // Exactly one message, even though the failure is logged as well.
    EXPECT_EQ(messages, QStringList{QStringLiteral("PDF를 만들지 못했어요. 다시 시도해 주세요.")});
    EXPECT_TRUE(logs.contains(QStringLiteral("Desktop PDF preview failed")));
    EXPECT_NE(card(), nullptr);

    // Closed while the document builds: nothing is told later.
    DesktopPdfService::setBuildStartHookForTests([this] {
        // Runs as the build starts and closes the dialog, so the build comes to its end with no
        // dialog left to report to.
        if (top())
            top()->pop();
    });
    QTest::mouseClick(button(QStringLiteral("PDF 보기")), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return opened->done; }));
    // Leaves time for a late report to arrive. The font folder is still the empty one, so this
    // build has a failure it could report, and the count must stay at the 1 from before.
    QTest::qWait(50);
    EXPECT_EQ(messages.size(), 1);
}

} // namespace
} // namespace norvash
