// The phone's record screen over a real account database and phone store:
// what it shows of each kind of record, the text placeholders and the poll of
// a voice memo being transcribed, the long text, the memo edit, the retry of
// a failed recording, the trash with its undo, and how seldom it queries.
#include "PhoneScreenFixture.h"
#include "StoredRecordRows.h"

#include "account/outbox/RecordingOutboxRepository.h"
#include "account/outbox/RecordingPipelineCoordinator.h"
#include "account/sync/SyncEngine.h"
#include "domain/RecordIntegrity.h"
#include "mobile/record/ObservationMemoScreen.h"
#include "mobile/records/CoreRecordDetailScreen.h"
#include "mobile/records/RecordStudentChips.h"
#include "shared/ai/EvidenceReview.h"
#include "shared/speakers/TranscriptText.h"
#include "ui/DialogHost.h"
#include "ui/KoreanWordText.h"
#include "ui/PhoneSheets.h"
#include "ui/UiTestSupport.h"
#include "support/WaitAssert.h"

#include <QLabel>
#include <QRegularExpression>
#include <QPlainTextEdit>

#include <atomic>

namespace norvash::mobile {
namespace {

using test::runCoro;
using test::start;
using test::takePushedRows;
using namespace std::chrono_literals;

const QString kRecordQuery = QStringLiteral("r.deleted_at IS NULL AND r.id = ?");
// Wednesday 5 March 2025, 14:30, in the third period.
const QDateTime kAt(QDate(2025, 3, 5), QTime(14, 30));

// --- texts ------------------------------------------------------------------------

RecordQueryItem item(RecordKind kind, std::optional<QString> body = std::nullopt,
                     std::optional<QString> sessionStatus = std::nullopt)
{
    RecordQueryItem made;
    made.id = QStringLiteral("r-1");
    made.kind = kind;
    made.occurredAt = kAt;
    made.body = std::move(body);
    made.sessionStatus = std::move(sessionStatus);
    if (made.sessionStatus)
        made.sessionId = QStringLiteral("session-1");
    return made;
}

TEST(CoreRecordDetailTextTest, TimeLineAndSealTime)
{
    RecordQueryItem record = item(RecordKind::observation);
    EXPECT_EQ(coreRecordTimeLine(record), QStringLiteral("2025년 3월 5일 (수) 오후 2:30"));
    record.period = 3;
    EXPECT_EQ(coreRecordTimeLine(record), QStringLiteral("2025년 3월 5일 (수) 오후 2:30 · 3교시"));
    record.occurredAt = QDateTime(QDate(2025, 3, 6), QTime(0, 5));
    EXPECT_EQ(coreRecordTimeLine(record), QStringLiteral("2025년 3월 6일 (목) 오전 12:05 · 3교시"));
    EXPECT_EQ(coreRecordSealTime(QDateTime(QDate(2025, 3, 5), QTime(9, 7))), QStringLiteral("2025년 3월 5일 오전 9:07"));
}

TEST(CoreRecordDetailTextTest, WhichRecordsOfferTheMemoEditAndThePoll)
{
    const struct {
        const char *name;
        RecordQueryItem record;
        bool editable;
        bool polled;
    } cases[] = {
        {"observation", item(RecordKind::observation), true, false},
        {"voice memo being transcribed", item(RecordKind::voiceMemo, QStringLiteral(" \n"), QStringLiteral("recording")), false, true},
        {"voice memo with text", item(RecordKind::voiceMemo, QStringLiteral("말한 내용"), QStringLiteral("recording")), true, false},
        {"voice memo that failed", item(RecordKind::voiceMemo, std::nullopt, QStringLiteral("failed")), true, false},
        {"voice memo confirmed without text", item(RecordKind::voiceMemo, std::nullopt, QStringLiteral("confirmed")), false, false},
        {"voice memo without a session", item(RecordKind::voiceMemo), false, false},
        {"parent call that failed", item(RecordKind::parentCall, std::nullopt, QStringLiteral("failed")), true, false},
        {"parent call with text", item(RecordKind::parentCall, QStringLiteral("통화 내용"), QStringLiteral("confirmed")), false, false},
        {"counselling record", item(RecordKind::counselStudent, QStringLiteral("상담")), false, false},
        {"chat", item(RecordKind::parentChat, QStringLiteral("대화")), false, false},
        {"document", item(RecordKind::document), false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(coreRecordEditable(c.record), c.editable);
        EXPECT_EQ(coreRecordAwaitsTranscript(c.record), c.polled);
    }
}

// --- the screen ---------------------------------------------------------------------

class CoreRecordDetailScreenTest : public test::PhoneScreenTest {
protected:
    void SetUp() override
    {
        test::PhoneScreenTest::SetUp();
        if (HasFatalFailure())
            return;
        // The catalogue turns the record number and the seal on.
        setFeatures(true);
        // Every statement also passes the count of record queries.
        std::function<void(const QString &)> faults = instance->statementHook;
        instance->statementHook = [this, faults](const QString &sql) {
            if (sql.contains(kRecordQuery))
                ++recordQueries;
            static const QRegularExpression recordWrite(QStringLiteral("^(INSERT INTO|UPDATE) [\"`]?records[\"`]? "));
            if (failDeletes && recordWrite.match(sql).hasMatch())
                throw DatabaseException(QStringLiteral("Injected storage fault"));
            faults(sql);
        };
        service.on("POST", QStringLiteral("/sync"), [this](const fake::FakeRequest &request) {
            ++syncs;
            if (failSync)
                return fake::FakeResponse::json(503, Json{{"error", Json{{"code", "unavailable"}, {"message", "down"}}}});
            const Json changes = takePushedRows(request.json(), serverRows, "2026-03-10T01:00:00.000Z");
            return fake::FakeResponse::json(200, Json{{"changes", changes}, {"server_time", "2026-03-10T01:00:00Z"}});
        });
        putHomeroom();
        putStudent(QStringLiteral("s2"), QStringLiteral("c1"), QStringLiteral("이두리"), 2);
        putStudent(QStringLiteral("s3"), QStringLiteral("c1"), QStringLiteral("박세찬"), 3);
        runCoro(store->refresh());
    }
    void TearDown() override
    {
        window.reset();
        QCoreApplication::processEvents();
        test::PhoneScreenTest::TearDown();
    }

    void setFeatures(bool on)
    {
        service.on("GET", QStringLiteral("/catalog/config"), [on](const fake::FakeRequest &) {
            return fake::FakeResponse::json(200, Json{{"taxonomy", Json::object()},
                                                      {"risk", Json::object()},
                                                      {"errors", Json::array()},
                                                      {"features", Json{{"record_no", on}, {"seal", on}}}});
        });
        runCoro(session().refreshCatalogConfig());
    }

    QString addRecord(const QString &kind, std::optional<QString> body, const QStringList &studentIds,
                      const QDateTime &at = kAt, const MirrorPayload &extra = {})
    {
        return test::putStoredRecord(repos(), kind, std::move(body), studentIds, at, extra);
    }
    // The voice memo's recording session.
    void addVoiceSession(const QString &sessionId, const QString &recordId, const QString &status,
                         MirrorPayload extra = {})
    {
        MirrorPayload payload{{QStringLiteral("record_id"), recordId},
                              {QStringLiteral("source"), QStringLiteral("voice")},
                              {QStringLiteral("status"), status},
                              {QStringLiteral("pipeline"), QStringLiteral("transcribe_only")}};
        for (const QString &key : extra.keys())
            payload.set(key, extra.value(key));
        putSession(sessionId, payload);
    }
    void seal(const QString &recordId, const QString &kind, const QString &sha, const QDateTime &at)
    {
        test::putStoredRecordSeal(db(), recordId, kind, sha, at);
    }
    RecordingPipelineCoordinator &pipeline() { return session().scope()->recordingPipeline(); }
    // A failed recording of the session.
    QString addFailedRecording(const QString &sessionId, const QString &error)
    {
        const QString id = runCoro(pipeline().outbox().beginCapture(u"/nonexistent/" + sessionId + u".m4a",
                                                                    QStringLiteral("audio/mp4")));
        RecordingOutboxRowsCompanion columns;
        columns.sessionId = std::optional<QString>(sessionId);
        columns.studentId = std::optional<QString>(QStringLiteral("s1"));
        columns.lastError = std::optional<QString>(error);
        runCoro(pipeline().outbox().patch(id, RecordingOutboxState::failed, std::move(columns)));
        return id;
    }

    CoreRecordDetailScreen *open(const QString &recordId, CoreRecordRetry retry = {})
    {
        auto *screen = static_cast<CoreRecordDetailScreen *>(routes.coreRecordDetail(recordId));
        if (retry)
            screen->setRecordingRetry(std::move(retry));
        pushed = start(navigator->push(screen));
        EXPECT_TRUE(test::waitUntil([screen] { return screen->loadCount() > 0 && !screen->isLoading(); }));
        settleScreen(screen);
        return screen;
    }
    void waitForLoads(CoreRecordDetailScreen *screen, int count)
    {
        EXPECT_TRUE(test::waitUntil([&] { return screen->loadCount() >= count && !screen->isLoading(); }))
            << screen->loadCount();
        settleScreen(screen);
    }
    QString words(const QString &name) const
    {
        if (auto *text = find<KoreanWordText>(name))
            return text->text();
        if (auto *transcript = find<TranscriptText>(name))
            return transcript->text();
        if (QWidget *widget = find(name))
            return widget->property("plainText").toString();
        return QString();
    }
    QString headerTitle() const
    {
        auto *header = find(QStringLiteral("core-record-detail-header"));
        auto *title = header ? header->findChild<ElidedText *>() : nullptr;
        return title ? title->text() : QString();
    }
    // Opens "더 보기" and picks the row.
    void pickMenu(int row)
    {
        tap(QStringLiteral("core-record-detail-more"));
        ASSERT_TRUE(test::waitUntil([&] { return window->findChild<ui::phone::_PickerSheetContent *>() != nullptr; }));
        auto *sheet = window->findChild<ui::phone::_PickerSheetContent *>();
        EXPECT_EQ(sheet->rowSpec(0).label, u"수정 이력");
        EXPECT_EQ(sheet->rowSpec(1).label, u"삭제");
        EXPECT_TRUE(sheet->rowSpec(1).destructive);
        QTest::mouseClick(sheet->row(row), Qt::LeftButton);
        QCoreApplication::processEvents();
    }
    QPushButton *dialogButton(const QString &label) const
    {
        for (QPushButton *button : window->findChildren<QPushButton *>())
            if (button->isVisible() && button->text() == label)
                return button;
        return nullptr;
    }
    bool windowSays(const QString &text) const
    {
        for (KoreanWordText *shown : window->findChildren<KoreanWordText *>())
            if (shown->isVisible() && shown->text() == text)
                return true;
        for (ElidedText *shown : window->findChildren<ElidedText *>())
            if (shown->isVisible() && shown->text() == text)
                return true;
        for (QLabel *shown : window->findChildren<QLabel *>())
            if (shown->isVisible() && shown->text() == text)
                return true;
        return false;
    }
    bool deleted(const QString &recordId)
    {
        const std::optional<LocalMirrorRow> row = runCoro(repos().get(QStringLiteral("records"), recordId));
        return !row || row->isDeleted();
    }

    std::atomic<int> recordQueries = 0;
    std::atomic<bool> failDeletes = false;
    bool failSync = false;
    int syncs = 0;
};

TEST_F(CoreRecordDetailScreenTest, AMissingRecordSaysSoUnderThePlainHeader)
{
    const QString gone = addRecord(QStringLiteral("observation"), QStringLiteral("지운 기록"), {QStringLiteral("s1")});
    runCoro(repos().softDelete(QStringLiteral("records"), gone));
    const QString kept = addRecord(QStringLiteral("observation"), QStringLiteral("남은 기록"), {QStringLiteral("s1")});
    for (const QString &id : {QStringLiteral("no-such-record"), gone}) {
        SCOPED_TRACE(id.toStdString());
        CoreRecordDetailScreen *screen = open(id);
        EXPECT_TRUE(screen->isMissing());
        EXPECT_EQ(headerTitle(), u"기록");
        EXPECT_EQ(words(QStringLiteral("core-record-detail-missing")), u"기록을 찾지 못했어요.");
        EXPECT_EQ(find(QStringLiteral("core-record-detail-more")), nullptr);
        navigator->pop();
        settleScreen(navigator);
    }

    // Shown, then the account closes: the store's change asks again and finds nothing.
    CoreRecordDetailScreen *screen = open(kept);
    EXPECT_EQ(headerTitle(), u"관찰");
    runCoro(session().signOut());
    NORVASH_ASSERT_EVENTUALLY(screen->isMissing());
    settleScreen(screen);
    EXPECT_EQ(headerTitle(), u"기록");
    EXPECT_EQ(words(QStringLiteral("core-record-detail-missing")), u"기록을 찾지 못했어요.");
}

TEST_F(CoreRecordDetailScreenTest, ABlankBodyShowsTheFirstPlaceholderThatApplies)
{
    const QDateTime now = clock.now();
    const auto voiceMemo = [this](const QString &status, MirrorPayload extra = {}) {
        const QString id = addRecord(QStringLiteral("voice_memo"), std::nullopt, {QStringLiteral("s1")}, kAt, extra);
        addVoiceSession(u"session-" + id, id, status);
        return id;
    };
    const struct {
        const char *name;
        QString recordId;
        QString text;
    } cases[] = {
        {"a summary first", voiceMemo(QStringLiteral("failed"), {{QStringLiteral("summary"), QStringLiteral("요약된 말")}}),
         QStringLiteral("요약된 말")},
        {"a chat older than 30 minutes",
         addRecord(QStringLiteral("parent_chat"), std::nullopt, {QStringLiteral("s1")}, now.addSecs(-31 * 60)),
         QStringLiteral("정리하지 못했어요. 원본은 아래에 남아 있어요. 필요 없으면 오른쪽 위 메뉴에서 삭제해 주세요.")},
        {"the same chat younger",
         addRecord(QStringLiteral("parent_chat"), QStringLiteral(" \n"), {QStringLiteral("s1")}, now.addSecs(-29 * 60)),
         QStringLiteral("정리가 끝나면 여기에 내용이 보여요.")},
        {"an observation", addRecord(QStringLiteral("observation"), std::nullopt, {QStringLiteral("s1")}),
         QStringLiteral("(내용 없음)")},
        {"a voice memo whose recording failed", voiceMemo(QStringLiteral("failed")), QStringLiteral("(내용 없음)")},
        {"a voice memo being transcribed", voiceMemo(QStringLiteral("recording")),
         QStringLiteral("글로 바꾸고 있어요. 끝나면 여기에 보여요.")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CoreRecordDetailScreen *screen = open(c.recordId);
        EXPECT_EQ(words(QStringLiteral("core-record-detail-placeholder")), c.text);
        EXPECT_EQ(screen->isPolling(), c.text.startsWith(u"글로 바꾸고"));
        navigator->pop();
        settleScreen(navigator);
    }
}

TEST_F(CoreRecordDetailScreenTest, AVoiceMemoBeingTranscribedIsAskedForEveryTwoSeconds)
{
    const QString id = addRecord(QStringLiteral("voice_memo"), std::nullopt, {QStringLiteral("s1")});
    addVoiceSession(QStringLiteral("voice-1"), id, QStringLiteral("recording"));
    CoreRecordDetailScreen *screen = open(id);
    EXPECT_TRUE(screen->isPolling());
    EXPECT_EQ(find(QStringLiteral("core-record-detail-edit")), nullptr);
    test::saveScreen(window.get(), QStringLiteral("phone-core-record-transcribing"));

    // One query per tick, none in between.
    const int before = recordQueries;
    clock.advance(1900ms);
    settleScreen(screen);
    EXPECT_EQ(recordQueries, before);
    clock.advance(100ms);
    waitForLoads(screen, 2);
    EXPECT_EQ(recordQueries, before + 1);

    // The text arrives: shown, editable, and no more asking.
    runCoro(repos().put(QStringLiteral("records"), {{QStringLiteral("body"), QStringLiteral("받아 적은 말")}}, id));
    clock.advance(2s);
    waitForLoads(screen, 3);
    EXPECT_EQ(words(QStringLiteral("core-record-detail-body")), u"받아 적은 말");
    EXPECT_FALSE(screen->isPolling());
    EXPECT_TRUE(tappable(QStringLiteral("core-record-detail-edit")));
    const int after = recordQueries;
    clock.advance(10s);
    settleScreen(screen);
    EXPECT_EQ(recordQueries, after);

    // A session that fails or is confirmed ends the asking too.
    for (const QString status : {QStringLiteral("failed"), QStringLiteral("confirmed")}) {
        SCOPED_TRACE(status.toStdString());
        const QString other = addRecord(QStringLiteral("voice_memo"), std::nullopt, {QStringLiteral("s1")});
        addVoiceSession(u"voice-" + other, other, QStringLiteral("recording"));
        CoreRecordDetailScreen *waiting = open(other);
        ASSERT_TRUE(waiting->isPolling());
        runCoro(repos().put(QStringLiteral("sessions"), {{QStringLiteral("status"), status}}, u"voice-" + other));
        clock.advance(2s);
        waitForLoads(waiting, 2);
        EXPECT_FALSE(waiting->isPolling());
        navigator->pop();
        settleScreen(navigator);
        // Closed: its timer is gone with it.
        clock.advance(2s);
    }
}

TEST_F(CoreRecordDetailScreenTest, LaysOutTheRecordWithItsNumberSealAndSections)
{
    const QString body = QStringLiteral("점심시간에 친구의 짐을 함께 들어 줌.");
    const QString id = addRecord(QStringLiteral("observation"), body + QStringLiteral(" 고침"),
                                 {QStringLiteral("s1"), QStringLiteral("s2")}, kAt, {{QStringLiteral("period"), 3}});
    seal(id, QStringLiteral("original"), canonicalBodySha256(body), kAt.addSecs(60));
    CoreRecordDetailScreen *screen = open(id);
    EXPECT_EQ(headerTitle(), u"관찰");
    EXPECT_TRUE(tappable(QStringLiteral("core-record-detail-more")));
    EXPECT_EQ(words(QStringLiteral("core-record-detail-time")), u"2025년 3월 5일 (수) 오후 2:30 · 3교시");
    EXPECT_EQ(words(QStringLiteral("record-detail-number")), u"번호 발급 전");
    EXPECT_EQ(words(QStringLiteral("record-detail-seal")).split(u'\n'),
              (QStringList{QStringLiteral("적은 시각 2025년 3월 5일 오후 2:31"), QStringLiteral("원본 지문 있음"),
                           QStringLiteral("수정됨")}));
    EXPECT_TRUE(tappable(QStringLiteral("core-record-detail-edit")));
    auto *chips = find<RecordStudentChips>(QStringLiteral("core-record-detail-students"));
    ASSERT_NE(chips, nullptr);
    EXPECT_NE(chips->chip(QStringLiteral("s2")), nullptr);
    // An observation's AI sections come after its text.
    QWidget *sections = find(QStringLiteral("core-record-detail-sections"));
    ASSERT_NE(sections, nullptr);
    EXPECT_EQ(sections->parentWidget()->objectName(), u"core-record-detail-bottom-sections");
    EXPECT_GT(sections->mapTo(screen, QPoint()).y(),
              find(QStringLiteral("core-record-detail-text"))->mapTo(screen, QPoint()).y());
    test::saveScreen(window.get(), QStringLiteral("phone-core-record"));

    // Adding offers only the students not linked yet.
    QTest::mouseClick(chips->addButton()->pressable(), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return window->findChild<ui::phone::_PickerSheetContent *>() != nullptr; }));
    auto *picker = window->findChild<ui::phone::_PickerSheetContent *>();
    ASSERT_EQ(picker->visibleIndexes().size(), 1);
    EXPECT_EQ(picker->rowSpec(0).label, u"박세찬");
    QTest::keyClick(picker, Qt::Key_Escape);
    QCoreApplication::processEvents();
    navigator->pop();
    settleScreen(navigator);

    // The number once issued, a wrap-up seal, two revisions.
    seal(id, QStringLiteral("wrapup"), QStringLiteral("ab"), kAt.addDays(1));
    runCoro(db().runStatement(QStringLiteral("UPDATE records SET record_no = ?, revision_count = ? WHERE id = ?"),
                              {QStringLiteral("2025-0042"), 2, id}));
    open(id);
    EXPECT_EQ(words(QStringLiteral("record-detail-number")), u"2025-0042");
    EXPECT_EQ(words(QStringLiteral("record-detail-seal")).split(u'\n'),
              (QStringList{QStringLiteral("적은 시각 2025년 3월 5일 오후 2:31"),
                           QStringLiteral("고정 시각 2025년 3월 6일 오후 2:30"), QStringLiteral("원본 지문 있음"),
                           QStringLiteral("처음 받은 뒤 수정됨 2회")}));
    navigator->pop();
    settleScreen(navigator);

    // Without the catalogue's switches neither shows.
    setFeatures(false);
    open(id);
    EXPECT_EQ(find(QStringLiteral("record-detail-number")), nullptr);
    EXPECT_EQ(find(QStringLiteral("record-detail-seal")), nullptr);
    navigator->pop();
    settleScreen(navigator);

    // "수정 이력" in the menu opens the record's revision history.
    CoreRecordDetailScreen *plain = open(id);
    pickMenu(0);
    NORVASH_ASSERT_EVENTUALLY(window->findChild<m2sections::_RevisionDialog *>() != nullptr);
    while (ModalOverlay *overlay = DialogHost::of(window.get())->top())
        overlay->pop();
    settleScreen(plain);
    navigator->pop();
    settleScreen(navigator);

    // A call: its sections come before the text, and no memo edit.
    const QString call = addRecord(QStringLiteral("parent_call"), QStringLiteral("통화 내용"), {QStringLiteral("s1")});
    CoreRecordDetailScreen *callScreen = open(call);
    EXPECT_EQ(headerTitle(), u"통화");
    EXPECT_EQ(find(QStringLiteral("core-record-detail-edit")), nullptr);
    QWidget *callSections = find(QStringLiteral("core-record-detail-sections"));
    ASSERT_NE(callSections, nullptr);
    EXPECT_EQ(callSections->parentWidget()->objectName(), u"core-record-detail-top-sections");
    EXPECT_LT(callSections->mapTo(callScreen, QPoint()).y(),
              find(QStringLiteral("core-record-detail-text"))->mapTo(callScreen, QPoint()).y());
}

TEST_F(CoreRecordDetailScreenTest, TheImportPartsShowForTheRecordsTheyBelongTo)
{
    config["record.slots_enabled"] = true;
    runCoro(session().refreshAppConfig());
    const QString importedCall = addRecord(QStringLiteral("parent_call"), QStringLiteral("통화 내용"), {QStringLiteral("s1")},
                                           kAt, {{QStringLiteral("capture_source"), QStringLiteral("file_import")}});
    addVoiceSession(QStringLiteral("call-1"), importedCall, QStringLiteral("confirmed"));
    const QString typedCall = addRecord(QStringLiteral("parent_call"), QStringLiteral("통화 내용"), {QStringLiteral("s1")});
    addVoiceSession(QStringLiteral("call-2"), typedCall, QStringLiteral("confirmed"));
    const QString document = addRecord(QStringLiteral("document"), QStringLiteral("가정통신문"), {QStringLiteral("s1")});
    const struct {
        const char *name;
        QString recordId;
        bool speakers;
        bool workPicker;
    } cases[] = {
        {"an imported call", importedCall, true, false},
        {"a call recorded here", typedCall, false, false},
        {"a document", document, false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        open(c.recordId);
        EXPECT_EQ(shown(QStringLiteral("core-record-detail-speaker-picker")), c.speakers);
        EXPECT_EQ(find(QStringLiteral("core-record-detail-work-picker")) != nullptr, c.workPicker);
        EXPECT_NE(find(QStringLiteral("core-record-detail-pending-import")), nullptr);
        EXPECT_NE(find(QStringLiteral("core-record-detail-extras")), nullptr);
        navigator->pop();
        settleScreen(navigator);
    }
}

TEST_F(CoreRecordDetailScreenTest, ALongVoiceMemoCollapsesAndTheRecognitionTextSwaps)
{
    const QString body = QStringLiteral("첫째 줄\n둘째 줄\n셋째 줄\n넷째 줄\n다섯째 줄\n여섯째 줄\n일곱째 줄");
    const QString raw = QStringLiteral("첫째줄 둘째줄 셋째줄");
    const QString memo = addRecord(QStringLiteral("voice_memo"), body, {QStringLiteral("s1")});
    addVoiceSession(QStringLiteral("voice-1"), memo, QStringLiteral("confirmed"),
                    {{QStringLiteral("transcript_text"), body}, {QStringLiteral("transcript_asr_text"), raw}});
    CoreRecordDetailScreen *screen = open(memo);
    auto *view = find<_CoreRecordBody>(QStringLiteral("core-record-detail-body-view"));
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->isTooLong());
    EXPECT_EQ(view->measureCount(), 1);
    auto *text = find<TranscriptText>(QStringLiteral("core-record-detail-body"));
    const int width = text->width();
    EXPECT_TRUE(text->isElided(width));
    EXPECT_EQ(find<ui::phone::GhostButton>(QStringLiteral("core-record-detail-expand"))->pressable()->accessibleName(),
              u"전체 보기");
    const int collapsedHeight = text->height();

    tap(QStringLiteral("core-record-detail-expand"));
    settleScreen(screen);
    EXPECT_TRUE(screen->isExpanded());
    text = find<TranscriptText>(QStringLiteral("core-record-detail-body"));
    EXPECT_FALSE(text->isElided(text->width()));
    EXPECT_GT(text->height(), collapsedHeight);
    EXPECT_EQ(find<ui::phone::GhostButton>(QStringLiteral("core-record-detail-expand"))->pressable()->accessibleName(),
              u"접기");

    tap(QStringLiteral("core-record-detail-original"));
    settleScreen(screen);
    EXPECT_TRUE(screen->showsBeforeCorrection());
    EXPECT_EQ(words(QStringLiteral("core-record-detail-body")), raw);
    EXPECT_EQ(find<ui::phone::GhostButton>(QStringLiteral("core-record-detail-original"))->pressable()->accessibleName(),
              u"AI가 고친 글 보기");
    tap(QStringLiteral("core-record-detail-original"));
    settleScreen(screen);
    EXPECT_EQ(words(QStringLiteral("core-record-detail-body")), body);
    navigator->pop();
    settleScreen(navigator);

    // The same text of an observation is shown whole, without the switch.
    const QString observation = addRecord(QStringLiteral("observation"), body, {QStringLiteral("s1")});
    open(observation);
    view = find<_CoreRecordBody>(QStringLiteral("core-record-detail-body-view"));
    ASSERT_NE(view, nullptr);
    EXPECT_FALSE(view->isTooLong());
    EXPECT_EQ(find(QStringLiteral("core-record-detail-expand")), nullptr);
    EXPECT_EQ(find(QStringLiteral("core-record-detail-original")), nullptr);
    text = find<TranscriptText>(QStringLiteral("core-record-detail-body"));
    EXPECT_FALSE(text->isElided(text->width()));
}

TEST_F(CoreRecordDetailScreenTest, AnEditSavesResolvesAnEmptyRecordingAndReloadsAroundTheSync)
{
    const QString memo = addRecord(QStringLiteral("voice_memo"), std::nullopt, {QStringLiteral("s1")});
    addVoiceSession(QStringLiteral("voice-1"), memo, QStringLiteral("failed"));
    const QString recording = addFailedRecording(QStringLiteral("voice-1"), QStringLiteral("stt_empty"));
    CoreRecordDetailScreen *screen = open(memo);
    // "stt_empty" is not one a retry gets past.
    EXPECT_FALSE(shown(QStringLiteral("core-record-detail-retry")));

    tap(QStringLiteral("core-record-detail-edit"));
    NORVASH_ASSERT_EVENTUALLY(navigator->depth() == 3);
    auto *editor = qobject_cast<ObservationMemoScreen *>(navigator->top());
    ASSERT_NE(editor, nullptr);
    settleScreen(editor);
    EXPECT_EQ(editor->title(), u"메모 수정");
    EXPECT_EQ(editor->pickedIds(), QStringList{QStringLiteral("s1")});
    editor->field()->insertPlainText(QStringLiteral("직접 적은 내용"));
    settleScreen(editor);
    const int queries = recordQueries;
    const int syncsBefore = syncs;
    auto *save = editor->findChild<ui::phone::PrimaryButton *>(QStringLiteral("observation-memo-save"));
    ASSERT_NE(save, nullptr);
    QTest::mouseClick(save->pressable(), Qt::LeftButton);
    NORVASH_ASSERT_EVENTUALLY(navigator->top() == screen);
    // Asked once at once and once more after the sync.
    NORVASH_ASSERT_EVENTUALLY(recordQueries >= queries + 2 && syncs > syncsBefore && !screen->isLoading());
    settleScreen(screen);
    EXPECT_EQ(words(QStringLiteral("core-record-detail-body")), u"직접 적은 내용");
    EXPECT_FALSE(runCoro(pipeline().outbox().get(recording)).has_value());

    // A sync that fails leaves the first reload and says nothing.
    failSync = true;
    tap(QStringLiteral("core-record-detail-edit"));
    NORVASH_ASSERT_EVENTUALLY(navigator->depth() == 3);
    editor = qobject_cast<ObservationMemoScreen *>(navigator->top());
    settleScreen(editor);
    editor->field()->moveCursor(QTextCursor::End);
    editor->field()->insertPlainText(QStringLiteral(" 더"));
    settleScreen(editor);
    const int again = recordQueries;
    const int failedSyncs = syncs;
    QTest::mouseClick(editor->findChild<ui::phone::PrimaryButton *>(QStringLiteral("observation-memo-save"))->pressable(),
                      Qt::LeftButton);
    NORVASH_ASSERT_EVENTUALLY(navigator->top() == screen && syncs > failedSyncs);
    NORVASH_ASSERT_EVENTUALLY(recordQueries > again && !screen->isLoading());
    runCoro(session().scope()->syncEngine().idle());
    settleScreen(screen);
    EXPECT_EQ(words(QStringLiteral("core-record-detail-body")), u"직접 적은 내용 더");
    EXPECT_EQ(snackAction(), nullptr);

    // Closed without saving: nothing more happens.
    NORVASH_ASSERT_EVENTUALLY(!screen->isLoading());
    tap(QStringLiteral("core-record-detail-edit"));
    NORVASH_ASSERT_EVENTUALLY(navigator->depth() == 3);
    const int unchanged = recordQueries;
    navigator->pop();
    settleScreen(screen);
    QTest::qWait(50);
    EXPECT_EQ(recordQueries, unchanged);
}

TEST_F(CoreRecordDetailScreenTest, ARetryableFailedRecordingOffersARetry)
{
    const struct {
        const char *name;
        std::optional<QString> error;
        bool offered;
    } cases[] = {
        {"a lost connection", QStringLiteral("network_error"), true},
        {"an unknown failure", std::nullopt, true},
        {"a recording too long", QStringLiteral("duration_too_long"), false},
        {"no speech", QStringLiteral("stt_empty"), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString memo = addRecord(QStringLiteral("voice_memo"), std::nullopt, {QStringLiteral("s1")});
        addVoiceSession(u"voice-" + memo, memo, QStringLiteral("failed"));
        const QString recording = addFailedRecording(u"voice-" + memo, c.error.value_or(QString()));
        if (!c.error) {
            RecordingOutboxRowsCompanion cleared;
            cleared.lastError = std::optional<QString>();
            runCoro(pipeline().outbox().patch(recording, std::nullopt, std::move(cleared)));
        }
        QStringList retried;
        CoreRecordDetailScreen *screen = open(memo, [&retried](QWidget *, QString id) -> QCoro::Task<> {
            retried.append(id);
            co_return;
        });
        auto *retry = screen->findChild<_FailedAudioRetry *>();
        ASSERT_NE(retry, nullptr);
        NORVASH_ASSERT_EVENTUALLY(retry->loadCount() > 0);
        settleScreen(screen);
        EXPECT_EQ(shown(QStringLiteral("core-record-detail-retry")), c.offered);
        if (c.offered) {
            tap(QStringLiteral("core-record-detail-retry"));
            NORVASH_ASSERT_EVENTUALLY(retry->loadCount() > 1);
            EXPECT_EQ(retried, QStringList{recording});
        }
        navigator->pop();
        settleScreen(navigator);
    }

    // A record without a failed session has none.
    const QString fine = addRecord(QStringLiteral("voice_memo"), QStringLiteral("말"), {QStringLiteral("s1")});
    addVoiceSession(QStringLiteral("voice-fine"), fine, QStringLiteral("confirmed"));
    CoreRecordDetailScreen *screen = open(fine);
    EXPECT_EQ(screen->findChild<_FailedAudioRetry *>(), nullptr);
    navigator->pop();
    settleScreen(navigator);

    // While it runs it says so; a failure tells the teacher to check the connection.
    const QString memo = addRecord(QStringLiteral("voice_memo"), std::nullopt, {QStringLiteral("s1")});
    addVoiceSession(QStringLiteral("voice-slow"), memo, QStringLiteral("failed"));
    addFailedRecording(QStringLiteral("voice-slow"), QStringLiteral("network_error"));
    screen = open(memo, [this](QWidget *, QString) -> QCoro::Task<> {
        auto waiting = clock.sleep(1s);
        co_await std::move(waiting);
        throw std::runtime_error("offline");
    });
    NORVASH_ASSERT_EVENTUALLY(shown(QStringLiteral("core-record-detail-retry")));
    tap(QStringLiteral("core-record-detail-retry"));
    settleScreen(screen);
    auto *busy = find<ui::phone::SecondaryButton>(QStringLiteral("core-record-detail-retry"));
    ASSERT_NE(busy, nullptr);
    EXPECT_EQ(busy->pressable()->accessibleName(), u"다시 시도 중");
    EXPECT_FALSE(tappable(QStringLiteral("core-record-detail-retry")));
    clock.advance(1s);
    NORVASH_ASSERT_EVENTUALLY(snacks()->currentMessage() == _FailedAudioRetry::failedMessage);
    NORVASH_ASSERT_EVENTUALLY(tappable(QStringLiteral("core-record-detail-retry")));
}

TEST_F(CoreRecordDetailScreenTest, DeletingMovesTheRecordToTheTrashWithAnUndo)
{
    const QString id = addRecord(QStringLiteral("parent_chat"), QStringLiteral("학부모와 나눈 대화"), {QStringLiteral("s1")});
    CoreRecordDetailScreen *screen = open(id);
    pickMenu(1);
    NORVASH_ASSERT_EVENTUALLY(dialogButton(QStringLiteral("삭제")) != nullptr);
    EXPECT_EQ(haptics.heavy, 1);
    EXPECT_TRUE(windowSays(QStringLiteral("이 기록을 삭제할까요?")));
    EXPECT_TRUE(windowSays(QStringLiteral("휴지통으로 이동해요.")));
    QTest::mouseClick(dialogButton(QStringLiteral("삭제")), Qt::LeftButton);
    NORVASH_ASSERT_EVENTUALLY(navigator->depth() == 1);
    EXPECT_TRUE(deleted(id));
    NORVASH_ASSERT_EVENTUALLY(snacks()->currentMessage() == u"기록을 휴지통으로 옮겼어요.");
    QPushButton *undo = snackAction();
    ASSERT_NE(undo, nullptr);
    EXPECT_EQ(undo->text(), u"되돌리기");
    QTest::mouseClick(undo, Qt::LeftButton);
    NORVASH_ASSERT_EVENTUALLY(!deleted(id));

    // Cancelled: nothing.
    screen = open(id);
    pickMenu(1);
    NORVASH_ASSERT_EVENTUALLY(dialogButton(QStringLiteral("취소")) != nullptr);
    QTest::mouseClick(dialogButton(QStringLiteral("취소")), Qt::LeftButton);
    settleScreen(screen);
    EXPECT_EQ(navigator->top(), screen);
    EXPECT_FALSE(deleted(id));

    // A failing deletion is shown without a retry and changes nothing.
    failDeletes = true;
    QPointer<CoreRecordDetailScreen> kept(screen);
    pickMenu(1);
    NORVASH_ASSERT_EVENTUALLY(dialogButton(QStringLiteral("삭제")) != nullptr);
    QTest::mouseClick(dialogButton(QStringLiteral("삭제")), Qt::LeftButton);
    NORVASH_ASSERT_EVENTUALLY(!kept || (!snacks()->currentMessage().isEmpty() && !kept->isBusy()));
    ASSERT_TRUE(kept);
    EXPECT_EQ(snackAction(), nullptr);
    EXPECT_EQ(navigator->top(), screen);
    EXPECT_FALSE(deleted(id));
    EXPECT_TRUE(logs.contains(QStringLiteral("Delete record")));
}

TEST_F(CoreRecordDetailScreenTest, AFailingLinkIsShownWithoutRetryAndChangesNothing)
{
    const QString id = addRecord(QStringLiteral("observation"), QStringLiteral("복도에서 뛰지 않음"), {QStringLiteral("s1")});
    CoreRecordDetailScreen *screen = open(id);
    failStatements(QStringLiteral("INSERT INTO record_students"));
    auto *chips = find<RecordStudentChips>(QStringLiteral("core-record-detail-students"));
    QTest::mouseClick(chips->addButton()->pressable(), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return window->findChild<ui::phone::_PickerSheetContent *>() != nullptr; }));
    QTest::mouseClick(window->findChild<ui::phone::_PickerSheetContent *>()->row(0), Qt::LeftButton);
    NORVASH_ASSERT_EVENTUALLY(!snacks()->currentMessage().isEmpty() && !screen->isBusy());
    EXPECT_EQ(snackAction(), nullptr);
    EXPECT_TRUE(logs.contains(QStringLiteral("Add record student")));
    settleScreen(screen);
    EXPECT_EQ(screen->record()->studentIds, QStringList{QStringLiteral("s1")});
    EXPECT_TRUE(tappable(QStringLiteral("core-record-detail-edit")));
}

TEST_F(CoreRecordDetailScreenTest, StoreChangesAloneNeverQueryTheRecord)
{
    const QString id = addRecord(QStringLiteral("voice_memo"), QStringLiteral("말로 남긴 메모"), {QStringLiteral("s1")});
    CoreRecordDetailScreen *screen = open(id);
    const int before = recordQueries;
    for (int i = 0; i < 10; ++i)
        Q_EMIT store->changed();
    runCoro(store->refresh());
    settleScreen(screen);
    QTest::qWait(50);
    EXPECT_EQ(recordQueries, before);

    screen->_reloadDetails();
    waitForLoads(screen, 2);
    EXPECT_EQ(recordQueries, before + 1);
    navigator->pop();
    settleScreen(navigator);

    // A poll tick asks once.
    const QString waiting = addRecord(QStringLiteral("voice_memo"), std::nullopt, {QStringLiteral("s1")});
    addVoiceSession(QStringLiteral("voice-1"), waiting, QStringLiteral("recording"));
    screen = open(waiting);
    const int polled = recordQueries;
    clock.advance(2s);
    waitForLoads(screen, 2);
    EXPECT_EQ(recordQueries, polled + 1);

    // An answer that arrives after the screen closed is dropped.
    stallStatements(kRecordQuery);
    screen->_reloadDetails();
    NORVASH_ASSERT_EVENTUALLY(stalledStatementCount() > 0);
    QPointer<CoreRecordDetailScreen> closing(screen);
    navigator->pop();
    releaseStatements();
    NORVASH_ASSERT_EVENTUALLY(!closing);
}

} // namespace
} // namespace norvash::mobile
