// The extras under a record's body over a signed-in account of the
// development service: the recording status boxes, the separate transcript,
// the originals and the three actions, driven with clicks.
#include "DevServiceAccount.h"

#include "account/outbox/RecordingFailure.h"
#include "account/outbox/RecordingPipelineCoordinator.h"
#include "account/repositories/RepositorySet.h"
#include "account/session/SttEngineController.h"
#include "account/sync/SyncEngine.h"
#include "api/CatalogConfig.h"
#include "api/MutationErrors.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "fakeservice/FakeAttachmentService.h"
#include "fakeservice/FakeRecordingService.h"
#include "platform/PlatformShell.h"
#include "platform/PlatformUi.h"
#include "shared/records/M4RecordExtras.h"
#include "shared/session/SharedSession.h"
#include "shared/speakers/TranscriptText.h"
#include "ui/DModal.h"
#include "ui/DialogHost.h"
#include "ui/KoreanWordText.h"
#include "ui/SnackBar.h"
#include "ui/UiTestSupport.h"

#include <QBuffer>
#include <QWheelEvent>
#include <QImage>
#include <QPushButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace norvash {
namespace {

using namespace m4extras;
using test::runCoro;
using test::waitUntil;

// Leaves ord out of the payload when none is given, rather than storing null or 0, so a sort test
// can tell an absent ord from a stored zero.
LocalMirrorRow attachmentRow(const QString &id, std::optional<qint64> ord)
{
    LocalMirrorRow row;
    row.table = QStringLiteral("attachments");
    row.id = id;
    if (ord)
        row.payload.set(QStringLiteral("ord"), *ord);
    return row;
}

// Read order is c(2), a(absent), b(1), z(0). With the absent ord taken as 0, a and z tie and come
// out in read order, then b, then c. An unstable sort could swap a and z, and a rule that put
// absent ords last would move a to the end.
TEST(M4RecordExtrasRules, OriginalsSortByOrdWithAbsentAsZero)
{
    const QList<LocalMirrorRow> sorted = _sortedAttachments(
        {attachmentRow("c", 2), attachmentRow("a", std::nullopt), attachmentRow("b", 1), attachmentRow("z", 0)});
    QStringList ids;
    for (const LocalMirrorRow &row : sorted)
        ids.append(row.id);
    // Equal ords keep the order they were read in.
    EXPECT_EQ(ids, (QStringList{"a", "z", "b", "c"}));
}

TEST(M4RecordExtrasRules, AppendedBodyTrimsAroundTheJoin)
{
    const struct {
        // Absent and null are separate cases because a record can lack the body field altogether
        // or carry an empty one; both have to give the same result.
        std::optional<QString> body;
        const char *transcript;
        const char *expected;
    } cases[] = {
        {std::nullopt, "  본문 \n", "본문"},
        {QString(), " 본문 ", "본문"},
        {QStringLiteral("메모   "), " 본문 ", "메모\n\n본문"},
        {QStringLiteral("  메모\n\t\uFEFF"), "본문", "메모\n\n본문"},
        {QStringLiteral("메모"), "   ", "메모"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(_appendedBody(c.body, QString::fromUtf8(c.transcript)), QString::fromUtf8(c.expected));
    }
}

TEST(M4RecordExtrasRules, SystemOpensOnlyTypesTheCatalogueListsForTheName)
{
    CatalogConfig catalog;
    // Each type lists just its own extension. A run.js declared as text/plain therefore fails
    // although text/plain itself is listed, and application/x-msdownload fails although a.pdf
    // looks fine.
    catalog.importAllowedTypes = QList<FileTypePolicy>{
        FileTypePolicy::fromJson(Json{{"mime", "application/pdf"}, {"ext", Json::array({"pdf"})}}),
        FileTypePolicy::fromJson(Json{{"mime", "text/plain"}, {"ext", Json::array({"txt"})}})};
    const struct {
        const char *name;
        const char *contentType;
        std::optional<QString> original;
        const char *cached;
        bool opens;
    } cases[] = {
        {"pdf", "application/pdf", QStringLiteral("상담.pdf"), "/c/a-상담.pdf", true},
        {"upper-case name", "application/pdf", QStringLiteral("상담.PDF"), "/c/a-상담.pdf", true},
        {"program claimed a PDF", "application/pdf", QStringLiteral("setup.exe"), "/c/a-setup.pdf", false},
        {"cached copy kept .exe", "application/pdf", QStringLiteral("a.pdf"), "/c/a-a.exe", false},
        {"shortcut", "text/plain", QStringLiteral("memo.lnk"), "/c/a-memo.txt", false},
        {"script", "text/plain", QStringLiteral("run.js"), "/c/a-run.js", false},
        {"unlisted type", "application/x-msdownload", QStringLiteral("a.pdf"), "/c/a-a.pdf", false},
        {"no extension", "application/pdf", std::nullopt, "/c/a", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(_mayOpenWithSystem(catalog, QString::fromUtf8(c.contentType), c.original, QString::fromUtf8(c.cached)),
                  c.opens);
    }
    // With no catalogue there is nothing to allow a type, so the answer is no even for a PDF whose
    // two names both match. The rule fails closed.
    EXPECT_FALSE(_mayOpenWithSystem(std::nullopt, QStringLiteral("application/pdf"), QStringLiteral("a.pdf"),
                                    QStringLiteral("/c/a-a.pdf")));
}

// Encodes a plain picture with a black upright band eight pixels wide in the middle. For a width
// of 120 the band covers x = 56 to 63. The loop writes from width / 2 - 4 on, so the picture has
// to be at least 8 pixels wide for the columns to stay inside it.
QByteArray pngBytes(QSize size, QColor color)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(color);
    // A band that tells the crop's middle from its edges.
    for (int y = 0; y < size.height(); ++y)
        for (int x = size.width() / 2 - 4; x < size.width() / 2 + 4; ++x)
            image.setPixelColor(x, y, Qt::black);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Puts the extras into a real window over a real account scope, with fake services behind it. The
// helpers write rows straight into the local repositories and the outbox, which lets a test start
// from a given state without recording or uploading anything. The show() helper then loads the
// widget, and click() drives it.
class M4RecordExtrasTest : public test::DevServiceAccountTest {
protected:
    // The account comes first, since the fakes attach to its service and the window is handed its
    // session. The platform objects are installed before the window is made, so the widgets find
    // them from the start.
    void SetUp() override
    {
        DevServiceAccountTest::SetUp();
        recordings = std::make_unique<fake::FakeRecordingService>(service);
        recordings->setAcceptAllSessions(true);
        attachments = std::make_unique<fake::FakeAttachmentService>(service);
        platform.setReduceMotion(true);
        PlatformUi::setCurrent(&platform);
        PlatformShell::setCurrent(&shell);
        window = test::themedWindow(QSize(560, 760));
        // The extras look up their session through the window they sit in. Without this they stay
        // empty, as the widget outside a provided window shows further down.
        SharedSession::provide(window.get(), instance->session.get());
        // show() adds the extras through the window's layout, so the window needs one before a
        // test runs.
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(20, 20, 20, 20);
        ASSERT_TRUE(test::showAndWait(window.get()));
        window->activateWindow();
        // The pipeline's start-up reconciles the rows there are; the rows a
        // test seeds stay as seeded.
        runCoro(pipeline().quiesce());
        // The account's first sync pass, started with it, ends before a test counts the passes.
        runCoro(scope().syncEngine().idle());
    }

    // The widgets go while the platform objects are still installed. The two current pointers are
    // then cleared because they point at members of this fixture, which end with it and would
    // otherwise be left dangling for the next test.
    void TearDown() override
    {
        window.reset();
        PlatformShell::setCurrent(nullptr);
        PlatformUi::setCurrent(nullptr);
        // The account goes first: its last requests still reach the fake
        // services' routes while it closes.
        DevServiceAccountTest::TearDown();
        attachments.reset();
        recordings.reset();
    }

    // Dereferences the current scope, so it needs a signed-in account. set() and pipeline() go
    // through it and have the same precondition; none of the three may be used between a sign-out
    // and the next sign-up.
    const AccountScope &scope() const { return *instance->session->scope(); }
    RepositorySet &set() const { return scope().repositories(); }
    RecordingPipelineCoordinator &pipeline() const { return scope().recordingPipeline(); }

    // Without a body the field is left out of the payload, which is not the same as storing an
    // empty text.
    QString addRecord(const std::optional<QString> &body)
    {
        const QString id = set().newUuid();
        MirrorPayload fields{{QStringLiteral("kind"), QStringLiteral("counsel_student")},
                             {QStringLiteral("capture_source"), QStringLiteral("recording")},
                             {QStringLiteral("occurred_at"), clock.now()},
                             {QStringLiteral("academic_year"), 2025},
                             {QStringLiteral("review_state"), QStringLiteral("draft")},
                             {QStringLiteral("ai_fields"), Json::object()},
                             {QStringLiteral("sensitive"), false},
                             {QStringLiteral("risk_flag"), false}};
        if (body)
            fields.set(QStringLiteral("body"), *body);
        runCoro(set().put(QStringLiteral("records"), fields, id, false));
        return id;
    }

    // The transcript goes to transcript_text, the corrected text the section shows first, and raw
    // goes to transcript_asr_text, the text behind the toggle. Either field is left out when not
    // given, and the absence of the raw one is what removes the toggle.
    QString addSession(const QString &recordId, const QString &pipelineName, const QString &status,
                       std::optional<QString> transcript = std::nullopt, std::optional<QString> raw = std::nullopt)
    {
        const QString id = set().newUuid();
        MirrorPayload fields{{QStringLiteral("record_id"), recordId},
                             {QStringLiteral("pipeline"), pipelineName},
                             {QStringLiteral("topics"), QStringList()},
                             {QStringLiteral("source"), QStringLiteral("voice")},
                             {QStringLiteral("status"), status},
                             {QStringLiteral("occurred_at"), clock.now()},
                             {QStringLiteral("academic_year"), 2025}};
        if (transcript)
            fields.set(QStringLiteral("transcript_text"), *transcript);
        if (raw)
            fields.set(QStringLiteral("transcript_asr_text"), *raw);
        runCoro(set().put(QStringLiteral("sessions"), fields, id, false));
        return id;
    }

    // Creates the row the way a capture does and then patches it straight to the wanted state,
    // skipping the steps between. The audio path names no file the tests make, so a test that used
    // this row for a real upload would need one. The recording id and the relay mark are set only
    // on request; otherwise the patch carries neither.
    QString addOutboxRow(const QString &sessionId, RecordingOutboxState state, std::optional<QString> lastError,
                         bool phoneRelay = false, std::optional<QString> recordingId = std::nullopt)
    {
        const QString id = runCoro(pipeline().outbox().beginCapture(QStringLiteral("/nowhere/take.m4a"),
                                                                    QStringLiteral("audio/mp4")));
        RecordingOutboxRowsCompanion columns;
        columns.sessionId = std::optional<QString>(sessionId);
        columns.lastError = lastError;
        if (recordingId)
            columns.recordingId = recordingId;
        if (phoneRelay)
            columns.uploadHeaders = std::optional<Json>(Json{{"_phone_relay", true}});
        runCoro(pipeline().outbox().patch(id, state, std::move(columns)));
        return id;
    }

    // Seeds the row alone. The bytes behind it come from addStoredObject on the fake service under
    // the same id, and the size and hash written here are fillers that do not describe those
    // bytes.
    void addAttachment(const QString &recordId, const QString &id, std::optional<QString> name, const QString &status,
                       const QString &contentType, const QString &kind, qint64 ord)
    {
        MirrorPayload fields{{QStringLiteral("record_id"), recordId},
                             {QStringLiteral("kind"), kind},
                             {QStringLiteral("content_type"), contentType},
                             {QStringLiteral("size_bytes"), 10},
                             {QStringLiteral("sha256"), QStringLiteral("00")},
                             {QStringLiteral("ord"), ord},
                             {QStringLiteral("status"), status},
                             {QStringLiteral("created_at"), clock.now()},
                             {QStringLiteral("purged"), false}};
        // A null QString passed as the name is still a given name, so the field is written and is
        // empty. Pass std::nullopt to leave it out.
        if (name)
            fields.set(QStringLiteral("original_filename"), *name);
        runCoro(set().put(QStringLiteral("attachments"), fields, id, false));
    }

    // Built by hand instead of read back from the repository. A caller has to pass the body,
    // session and status it stored if the item and the rows are meant to agree.
    RecordQueryItem item(const QString &recordId, const std::optional<QString> &body,
                         const std::optional<QString> &sessionId = std::nullopt,
                         const std::optional<QString> &sessionStatus = std::nullopt)
    {
        RecordQueryItem record;
        record.id = recordId;
        record.kind = RecordKind::counselStudent;
        record.body = body;
        record.sessionId = sessionId;
        record.sessionStatus = sessionStatus;
        return record;
    }

    // The layout gives the widget to the window, which then owns it; a test that wants it gone
    // earlier deletes it itself. The wait needs data as well as the end of loading, so a failing
    // load would run into the timeout here. Tests of failing loads therefore build the widget
    // themselves.
    M4RecordExtras *show(RecordQueryItem record, QWidget *host = nullptr)
    {
        auto *extras = new M4RecordExtras(std::move(record), [this] { ++changes; });
        QWidget *into = host ? host : window.get();
        into->layout()->addWidget(extras);
        // EXPECT and not ASSERT, because a fatal assertion returns nothing and cannot stand in a
        // function with a return value. After a failed wait the widget is still returned.
        EXPECT_TRUE(waitUntil([&] { return extras->data().has_value() && !extras->isLoading(); }));
        return extras;
    }

    // Searches all descendants and returns null when nothing matches, which the tests use to check
    // that a part is absent. The root itself must not be null.
    template<typename T = QWidget>
    static T *find(const QWidget *root, const QString &name)
    {
        return root->findChild<T *>(name);
    }

    // A missing text reads as an empty string, so a comparison with the expected words fails
    // normally instead of crashing. Where absence matters, look the widget up with find().
    static QString textOf(const QWidget *root, const QString &name)
    {
        const auto *text = find<KoreanWordText>(root, name);
        return text ? text->text() : QString();
    }

    // A failed assertion here returns from this helper and not from the test, which then goes on
    // without the click. Callers should wait for what the click is to bring about rather than take
    // it as done.
    static void click(QWidget *widget)
    {
        ASSERT_NE(widget, nullptr);
        ASSERT_TRUE(widget->isVisible());
        // Content that arrived with a load is laid out on the next pass.
        ASSERT_TRUE(waitUntil([&] { return !widget->size().isEmpty(); }));
        QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
    }

    // Null when no dialog is open. Calling pop() on the result closes the topmost dialog without
    // an answer, which is how the tests decline a question.
    ModalOverlay *top() const { return DialogHost::of(window.get())->top(); }
    // Compares the whole label within the topmost card only, so a button of the same name in the
    // dialog beneath is not found. It gives null both before the dialog is up and while it has no
    // card, which makes it fit for polling.
    QPushButton *dialogButton(const QString &label) const
    {
        if (!top() || !top()->card())
            return nullptr;
        for (QPushButton *button : top()->card()->findChildren<QPushButton *>())
            if (button->text() == label)
                return button;
        return nullptr;
    }
    QStringList dialogTexts() const
    {
        QStringList texts;
        if (top() && top()->card())
            for (const KoreanWordText *text : top()->card()->findChildren<KoreanWordText *>())
                texts.append(text->text());
        return texts;
    }

    // A running total over all requests the fake service has seen, including those from the
    // set-up. Compare a value taken before an action with one taken after it, not with a fixed
    // number.
    int syncPasses() const
    {
        int passes = 0;
        for (const fake::FakeRequest &request : service.requests())
            passes += request.path == QStringLiteral("/sync") ? 1 : 0;
        return passes;
    }

    // Empty while nothing is shown, so waiting for a non-empty text waits for the snack bar.
    QString snackMessage() const { return SnackBarHost::of(window.get())->currentMessage(); }

    // Held by pointer so that TearDown can choose when the fakes go, which has to be after the
    // account and not in the order of the members.
    std::unique_ptr<fake::FakeRecordingService> recordings;
    std::unique_ptr<fake::FakeAttachmentService> attachments;
    DesktopPlatformUi platform;
    RecordingPlatformShell shell;
    std::unique_ptr<QWidget> window;
    // Counts calls of the callback that show() passes to the extras, the one that reports a
    // changed record to the host. Zero after an action means the host was never told.
    int changes = 0;
};

// Runs through the combinations of pipeline, session status, outbox state, error code and engine
// that decide which box appears. Each case gets its own record, session and outbox row, so nothing
// carries over except the engine setting, and that is written anew each time.
TEST_F(M4RecordExtrasTest, RecordingStatusBoxes)
{
    using State = RecordingOutboxState;
    const struct {
        const char *name;
        const char *pipeline;
        const char *status;
        State state;
        std::optional<QString> lastError;
        bool serverEngine;
        bool relay;
        const char *voiceText; // empty: no voice status box
        bool progress;
        const char *retry; // empty: no retry button
    } cases[] = {
        {"waiting for the phone", "counsel", "processing", State::awaitingPhone, std::nullopt, false, true, "", false, ""},
        {"transcribe-only, transcribing", "transcribe_only", "processing", State::processing, std::nullopt, false, false,
         "받아쓰는 중", true, ""},
        {"confirmed", "transcribe_only", "confirmed", State::done, std::nullopt, false, false, "", false, ""},
        {"no speech", "transcribe_only", "failed", State::failed, QStringLiteral("stt_empty"), false, false,
         "녹음에서 말소리를 찾지 못했어요. '메모 수정'을 눌러 직접 적어 주세요.", false, ""},
        {"server transcription failed", "transcribe_only", "failed", State::failed, QStringLiteral("server_stt_failed"),
         false, false, "", false, "다시 받아쓰기"},
        {"failed without a code", "transcribe_only", "failed", State::failed, std::nullopt, false, false, "", false,
         "다시 시도"},
        {"server engine", "counsel", "processing", State::processing, std::nullopt, true, false, "받아쓰는 중", true, ""},
        {"on-device counselling", "counsel", "processing", State::processing, std::nullopt, false, false, "", false, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The engine decides between two cases that are otherwise the same: a counsel session in
        // processing shows progress with the server engine and no voice box with the on-device
        // one.
        runCoro(instance->sttEngine->update(c.serverEngine ? SttEngineMode::server : SttEngineMode::onDevice));
        const QString record = addRecord(std::nullopt);
        const QString session = addSession(record, QString::fromUtf8(c.pipeline), QString::fromUtf8(c.status));
        // The relay mark is not set even for the case waiting for the phone. The box has to follow
        // from the awaitingPhone state alone.
        addOutboxRow(session, c.state, c.lastError);
        M4RecordExtras *extras = show(item(record, std::nullopt, session, QString::fromUtf8(c.status)));

        // A relay box that is missing or out of place prints the loaded outbox state, or "-" if
        // there was none, which tells a wrong rule from a row that was not found.
        QWidget *relay = find(extras, QStringLiteral("phone-relay-status"));
        EXPECT_EQ(relay != nullptr, c.relay) << extras->data()->outboxState.value_or("-").toStdString();
        if (relay) {
            EXPECT_EQ(textOf(relay, QStringLiteral("phone-relay-text")),
                      QStringLiteral("폰에서 받아쓰기를 기다리는 중 — 폰에서 노르바시 앱을 열어 주세요"));
            auto *cancel = find<QPushButton>(relay, QStringLiteral("phone-relay-cancel"));
            ASSERT_NE(cancel, nullptr);
            EXPECT_EQ(cancel->text(), QStringLiteral("취소"));
            EXPECT_TRUE(cancel->isEnabled());
        }
        QWidget *voice = find(extras, QStringLiteral("voice-memo-processing-status"));
        // An empty voiceText does not by itself rule the box out. A case with a retry label still
        // expects it, and its text is then the message for lastError, including the message for a
        // failure that has no code.
        const bool voiceShown = *c.voiceText || *c.retry;
        EXPECT_EQ(voice != nullptr, voiceShown);
        if (voice) {
            if (*c.voiceText)
                EXPECT_EQ(textOf(voice, QStringLiteral("voice-memo-status-text")), QString::fromUtf8(c.voiceText));
            else
                EXPECT_EQ(textOf(voice, QStringLiteral("voice-memo-status-text")), recordingFailureMessage(c.lastError));
            EXPECT_EQ(find(voice, QStringLiteral("voice-memo-progress")) != nullptr, c.progress);
            auto *retry = find<QPushButton>(voice, QStringLiteral("voice-memo-retry"));
            // Null and empty QStrings compare equal, so a missing button matches a case whose
            // retry label is empty.
            EXPECT_EQ(retry ? retry->text() : QString(), QString::fromUtf8(c.retry));
        }
        // None of these sessions has a transcript, so the transcript section has to stay away
        // whatever the status.
        EXPECT_EQ(find(extras, QStringLiteral("separate-transcript-section")), nullptr);
        // Takes the widget out of the window's layout before the next case adds its own. Otherwise
        // the finished cases would pile up in the window and squeeze the later ones.
        delete extras;
    }
}

// The section appears only when body and transcript both hold text and differ after trimming. The
// first case differs from the transcript by outer white space alone and stays hidden, and a body
// of three spaces counts as no body.
TEST_F(M4RecordExtrasTest, SeparateTranscriptSection)
{
    const QString transcript = QStringLiteral("선생님: 오늘 어땠니?\n학생: 괜찮았어요.");
    const QString raw = QStringLiteral("오늘 어땠니 괜찮았어요");
    const struct {
        const char *name;
        const char *body;
        std::optional<QString> transcript;
        bool shown;
    } cases[] = {
        {"equal apart from white space", "  선생님: 오늘 어땠니?\n학생: 괜찮았어요.\n", transcript, false},
        {"different", "정리한 본문", transcript, true},
        {"blank transcript", "정리한 본문", QStringLiteral(" \n"), false},
        {"no body", "   ", transcript, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString body = QString::fromUtf8(c.body);
        const QString record = addRecord(body);
        const QString session = addSession(record, QStringLiteral("counsel"), QStringLiteral("draft_ready"),
                                           c.transcript);
        M4RecordExtras *extras = show(item(record, body, session, QStringLiteral("draft_ready")));
        QWidget *section = find(extras, QStringLiteral("separate-transcript-section"));
        EXPECT_EQ(section != nullptr, c.shown);
        if (section) {
            // Collapsed at first.
            EXPECT_EQ(find(section, QStringLiteral("separate-transcript-text")), nullptr);
            click(find(section, QStringLiteral("separate-transcript-header")));
            // Looked up again because expanding may rebuild the section; a pointer from before the
            // click might no longer be valid.
            section = find(extras, QStringLiteral("separate-transcript-section"));
            auto *text = find<TranscriptText>(section, QStringLiteral("separate-transcript-text"));
            ASSERT_NE(text, nullptr);
            EXPECT_EQ(text->text(), transcript);
            // Without raw text there is nothing to switch to.
            EXPECT_EQ(find(section, QStringLiteral("transcript-raw-toggle")), nullptr);
            EXPECT_NE(find(section, QStringLiteral("append-transcript-to-body")), nullptr);
        }
        delete extras;
    }

    // With the raw text the toggle switches what shows, and keeps doing so
    // across a reload.
    const QString record = addRecord(QStringLiteral("정리한 본문"));
    const QString session =
        addSession(record, QStringLiteral("counsel"), QStringLiteral("draft_ready"), transcript, raw);
    M4RecordExtras *extras = show(item(record, QStringLiteral("정리한 본문"), session, QStringLiteral("draft_ready")));
    click(find(extras, QStringLiteral("separate-transcript-header")));
    // Both lambdas search afresh on every call. The toggle and the text may be replaced by a click
    // or a reload, so no pointer to them is kept.
    auto toggle = [&] { return find<QPushButton>(extras, QStringLiteral("transcript-raw-toggle")); };
    auto shown = [&] { return find<TranscriptText>(extras, QStringLiteral("separate-transcript-text"))->text(); };
    ASSERT_NE(toggle(), nullptr);
    EXPECT_EQ(toggle()->text(), QStringLiteral("AI가 고치기 전 보기"));
    click(toggle());
    EXPECT_EQ(shown(), raw);
    EXPECT_EQ(toggle()->text(), QStringLiteral("AI가 고친 글 보기"));

    // Read before setItem, because isLoading() alone cannot tell a finished reload from one that
    // has not begun. The wait needs a higher generation and the end of loading together.
    const quint64 before = extras->loadGeneration();
    // Same session, new status. The choice of the raw text belongs to the widget and not to the
    // loaded data, so the reload must not reset it to the corrected text.
    extras->setItem(item(record, QStringLiteral("정리한 본문"), session, QStringLiteral("confirmed")));
    ASSERT_TRUE(waitUntil([&] { return extras->loadGeneration() > before && !extras->isLoading(); }));
    ASSERT_NE(toggle(), nullptr);
    EXPECT_TRUE(extras->showsRawText());
    EXPECT_EQ(shown(), raw);
    EXPECT_EQ(toggle()->text(), QStringLiteral("AI가 고친 글 보기"));
}

// Follows one append from the question through the local write and the callback to the row on the
// service. Body "메모   " and the padded transcript have to give "메모", a blank line and "선생님: 오늘
// 어땠니?", the same join the rule test checks on its own.
TEST_F(M4RecordExtrasTest, AppendingTheTranscriptWritesSyncsAndReloads)
{
    const QString transcript = QStringLiteral("  선생님: 오늘 어땠니?  ");
    const QString record = addRecord(QStringLiteral("메모   "));
    const QString session = addSession(record, QStringLiteral("counsel"), QStringLiteral("draft_ready"), transcript,
                                       QStringLiteral("오늘 어땠니"));
    // The seeded rows get their sync pass before the passes are counted, so that the growth
    // checked at the end is not merely the seeding being sent.
    runCoro(scope().syncEngine().syncNow());
    M4RecordExtras *extras = show(item(record, QStringLiteral("메모   "), session, QStringLiteral("draft_ready")));
    click(find(extras, QStringLiteral("separate-transcript-header")));
    // The raw text shows, yet the corrected one goes in.
    click(find(extras, QStringLiteral("transcript-raw-toggle")));

    // Declining writes nothing.
    click(find(extras, QStringLiteral("append-transcript-to-body")));
    ASSERT_TRUE(waitUntil([&] { return dialogButton(QStringLiteral("넣기")) != nullptr; }));
    EXPECT_TRUE(dialogTexts().contains(QStringLiteral("원문을 본문에 넣을까요?")));
    EXPECT_TRUE(dialogTexts().contains(QStringLiteral("지금 본문 뒤에 원문을 이어 붙여요.")));
    // Closes the question with no answer, which has to count as a no.
    top()->pop();
    ASSERT_TRUE(waitUntil([&] { return top() == nullptr; }));
    // A condition that never holds turns waitUntil into a fixed pause of 50 ms. It gives an
    // unwanted write or callback time to show up before the counter is checked.
    waitUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(changes, 0);

    // Taken after the declined round and right before the accepted one, so the later comparison
    // covers the accepted append.
    const int passes = syncPasses();
    click(find(extras, QStringLiteral("append-transcript-to-body")));
    ASSERT_TRUE(waitUntil([&] { return dialogButton(QStringLiteral("넣기")) != nullptr; }));
    click(dialogButton(QStringLiteral("넣기")));
    // The callback comes after the local write, so once it has been counted the repository can be
    // read at once without another wait.
    ASSERT_TRUE(waitUntil([&] { return changes == 1; }));
    const QString expected = QStringLiteral("메모\n\n선생님: 오늘 어땠니?");
    EXPECT_EQ(runCoro(set().get(QStringLiteral("records"), record))->payload.value(QStringLiteral("body")).text(),
              expected);
    // The pass that was running may have started before the write: the
    // one after it takes the new body to the service.
    ASSERT_TRUE(waitUntil([&] {
        const std::optional<Json> row = state->sync().serviceRow(scope().userId(), QStringLiteral("records"), record);
        return row && row->value("body", std::string()) == expected.toStdString();
    }));
    EXPECT_GT(syncPasses(), passes);
    // Another pause, this time to catch a second callback. The host should hear of one append
    // once, even though a sync follows it.
    waitUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(changes, 1);
}

// Makes the local write fail after the user has agreed. The failure has to end in a message and a
// log entry, with the stored body untouched, the host not told and no sync started.
TEST_F(M4RecordExtrasTest, AFailedAppendReportsAndStartsNoSync)
{
    const QString record = addRecord(QStringLiteral("메모"));
    const QString session =
        addSession(record, QStringLiteral("counsel"), QStringLiteral("draft_ready"), QStringLiteral("원문 텍스트"));
    M4RecordExtras *extras = show(item(record, QStringLiteral("메모"), session, QStringLiteral("draft_ready")));
    click(find(extras, QStringLiteral("separate-transcript-header")));
    click(find(extras, QStringLiteral("append-transcript-to-body")));
    ASSERT_TRUE(waitUntil([&] { return dialogButton(QStringLiteral("넣기")) != nullptr; }));

    // In place before the click, since it has to be listening when the failure is logged.
    test::LogCapture log;
    // Installed only once the question is open, so the load before it ran normally. It throws for
    // statements that name records and do not begin with SELECT, so reads keep working and the
    // failure falls on the write.
    instance->statementHook = [](const QString &sql) {
        if (sql.contains(QStringLiteral("records")) && !sql.trimmed().startsWith(QStringLiteral("SELECT")))
            throw StateException(QStringLiteral("disk full"));
    };
    const int passes = syncPasses();
    click(dialogButton(QStringLiteral("넣기")));
    ASSERT_TRUE(waitUntil([&] { return !snackMessage().isEmpty(); }));
    // Removed as soon as the failure has shown, so that later writes to the records, such as those
    // while the account closes, do not throw too.
    instance->statementHook = nullptr;
    // The expected message is built from the same exception type with a different text. It matches
    // only if the message goes by the type of the error, so the "disk full" detail does not reach
    // the user.
    EXPECT_EQ(snackMessage(), mutationErrorMessage(std::make_exception_ptr(StateException(QStringLiteral("x")))));
    EXPECT_TRUE(log.contains(QStringLiteral("Insert transcript")));
    EXPECT_EQ(syncPasses(), passes);
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(runCoro(set().get(QStringLiteral("records"), record))->payload.value(QStringLiteral("body")).text(),
              QStringLiteral("메모"));
}

// Covers the list of originals from the load to the opening: order, a row that is still uploading,
// the thumbnail, a file handed to the system and a picture shown in the program's own viewer.
TEST_F(M4RecordExtrasTest, OriginalsListThumbnailsAndOpening)
{
    const QString record = addRecord(QStringLiteral("본문"));
    // The rows are seeded with ords 2, 0 and 1, so reading them back in the order of insertion
    // would not give the expected list.
    addAttachment(record, QStringLiteral("att-pdf"), QStringLiteral("가정통신문.pdf"), QStringLiteral("stored"),
                  QStringLiteral("application/pdf"), QStringLiteral("pdf"), 2);
    addAttachment(record, QStringLiteral("att-img"), QStringLiteral("알림장.png"), QStringLiteral("stored"),
                  QStringLiteral("image/png"), QStringLiteral("image"), 0);
    // The name is stored but empty, so the row has to fall back to the general title. No object is
    // stored for this id either, which fits a file whose upload has not ended.
    addAttachment(record, QStringLiteral("att-hwp"), QString(), QStringLiteral("uploading"),
                  QStringLiteral("application/x-hwp"), QStringLiteral("hwp"), 1);
    attachments->addStoredObject(QStringLiteral("att-img"), pngBytes(QSize(120, 60), Qt::red));
    attachments->addStoredObject(QStringLiteral("att-pdf"), "%PDF-1.4 stand-in");

    M4RecordExtras *extras = show(item(record, QStringLiteral("본문")));
    ASSERT_NE(find(extras, QStringLiteral("record-originals-heading")), nullptr);
    QStringList order;
    for (const LocalMirrorRow &row : extras->data()->attachments)
        order.append(row.id);
    EXPECT_EQ(order, (QStringList{"att-img", "att-hwp", "att-pdf"}));

    QWidget *fetching = find(extras, QStringLiteral("record-original-att-hwp"));
    ASSERT_NE(fetching, nullptr);
    EXPECT_EQ(textOf(fetching, QStringLiteral("record-original-title")), QStringLiteral("원본 파일"));
    EXPECT_EQ(textOf(fetching, QStringLiteral("record-original-subtitle")), QStringLiteral("가져오는 중"));
    // A row that is still uploading takes no taps. The click below has to leave the opening flag
    // unset, not start an opening that then fails.
    EXPECT_FALSE(fetching->property("takesTaps").toBool());
    EXPECT_FALSE(find(fetching, QStringLiteral("record-original-thumbnail"))->property("showsImage").toBool());
    click(fetching);
    EXPECT_FALSE(extras->isOpeningAttachment());

    // The stored picture's thumbnail is its cached file cropped square.
    ASSERT_TRUE(waitUntil([&] {
        // The thumbnail arrives after the rows do, by way of a download, so the row is looked up
        // on each poll instead of being kept from the first look.
        QWidget *row = find(extras, QStringLiteral("record-original-att-img"));
        return row && find(row, QStringLiteral("record-original-thumbnail"))->property("showsImage").toBool();
    }));
    QWidget *picture = find(extras, QStringLiteral("record-original-att-img"));
    EXPECT_EQ(textOf(picture, QStringLiteral("record-original-subtitle")), QStringLiteral("열기"));
    QWidget *thumbnail = find(picture, QStringLiteral("record-original-thumbnail"));
    EXPECT_EQ(thumbnail->size(), QSize(48, 48));
    // Cropped, not squeezed: the black band stays in the middle, red around it.
    const QImage shot = thumbnail->grab().toImage();
    // The probe points are fractions of the grabbed image, because a grab is in device pixels and
    // can be larger than 48 x 48 on a scaled screen. Covering the square takes the 120 x 60
    // picture to 96 x 48, where the band is about 6 pixels wide around the middle; a quarter of
    // the width in, at 12, lies well outside it.
    EXPECT_EQ(QColor(shot.pixel(shot.width() / 2, shot.height() / 2)), QColor(Qt::black));
    EXPECT_EQ(QColor(shot.pixel(shot.width() / 4, shot.height() / 2)), QColor(Qt::red));
    // One download for three rows: the stored PDF and the uploading file fetch nothing merely to
    // be listed.
    const int downloadsForThumbnail = attachments->callCount(fake::FakeAttachmentService::Call::download);
    EXPECT_EQ(downloadsForThumbnail, 1);

    // Two quick clicks on the PDF: one download, one opening, in the cache.
    QWidget *pdf = find(extras, QStringLiteral("record-original-att-pdf"));
    click(pdf);
    click(pdf);
    // Waits for the opening flag to drop as well, so a second opening started by the second click
    // would have had to finish before the counts are checked.
    ASSERT_TRUE(waitUntil([&] { return !shell.opened().isEmpty() && !extras->isOpeningAttachment(); }));
    EXPECT_EQ(attachments->callCount(fake::FakeAttachmentService::Call::download), downloadsForThumbnail + 1);
    ASSERT_EQ(shell.opened().size(), 1);
    // The cached copy keeps the original name at its end. The program that opens it shows that
    // name, and the check of the extension depends on it.
    EXPECT_TRUE(shell.opened().first().endsWith(QStringLiteral("가정통신문.pdf")));
    EXPECT_TRUE(shell.opened().first().contains(QStringLiteral("attachment_cache")));

    // The picture opens inside the program.
    click(find(extras, QStringLiteral("record-original-att-img")));
    ASSERT_TRUE(waitUntil([&] { return top() && top()->card(); }));
    EXPECT_EQ(top()->card()->objectName(), QStringLiteral("record-original-image-page"));
    // The viewer's card fills the whole window, unlike an ordinary dialog card.
    EXPECT_EQ(top()->card()->size(), window->size());
    EXPECT_EQ(shell.opened().size(), 1);
    test::saveScreen(window.get(), QStringLiteral("record-original-image"));

    // Zoom by keys and Ctrl+wheel between 0.5x and 8x; dragging pans.
    QWidget *page = top()->card();
    // Zoom and pan are read through dynamic properties, which the viewer has to keep up to date
    // for these checks to mean anything.
    const auto zoom = [&] { return page->property("zoom").toReal(); };
    QTest::keyClick(page, Qt::Key_Plus);
    EXPECT_DOUBLE_EQ(zoom(), 1.25);
    // A step multiplies by 1.25. Nine steps from 1.0 give about 7.45 and the tenth would give
    // 9.31, so the zoom stops at 8 long before these twenty presses are over.
    for (int i = 0; i < 20; ++i)
        QTest::keyClick(page, Qt::Key_Plus);
    EXPECT_DOUBLE_EQ(zoom(), 8.0);
    // From 8 it takes thirteen steps down to pass 0.5, since twelve still leave about 0.55. Thirty
    // presses therefore stay at the lower limit for a good while, which would show any drift below
    // it.
    for (int i = 0; i < 30; ++i)
        QTest::keyClick(page, Qt::Key_Minus);
    EXPECT_DOUBLE_EQ(zoom(), 0.5);
    // An angle delta of 120 is one notch of an ordinary wheel. The event is built by hand so that
    // the modifier can be chosen, and is sent straight to the page.
    const auto wheel = [&](Qt::KeyboardModifiers modifiers) {
        const QPointF at(page->width() / 2.0, page->height() / 2.0);
        QWheelEvent event(at, page->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, modifiers,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(page, &event);
    };
    // At the lower limit a zoom step upwards would be visible, so an unchanged 0.5 shows that the
    // plain wheel is not taken for zooming. With Ctrl the same notch gives 0.5 x 1.25 = 0.625.
    wheel(Qt::NoModifier);
    EXPECT_DOUBLE_EQ(zoom(), 0.5);
    wheel(Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(zoom(), 0.625);
    // The drag goes from (200, 300) to (230, 280). The pan is that difference in widget pixels,
    // (30, -20), and is not scaled by the zoom of 0.625.
    QTest::mousePress(page, Qt::LeftButton, {}, QPoint(200, 300));
    QTest::mouseMove(page, QPoint(230, 280));
    QTest::mouseRelease(page, Qt::LeftButton, {}, QPoint(230, 280));
    EXPECT_EQ(page->property("pan").toPointF(), QPointF(30, -20));

    QTest::keyClick(page, Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return top() == nullptr; }));
}

// Deletes the extras at two points where their work is waiting: at a question to the user and
// during a download. What resumes afterwards must notice that the widget is gone and neither
// write, open, report nor call back.
TEST_F(M4RecordExtrasTest, AComponentGoneMeanwhileChangesNothing)
{
    const QString record = addRecord(QStringLiteral("메모"));
    const QString session =
        addSession(record, QStringLiteral("counsel"), QStringLiteral("draft_ready"), QStringLiteral("원문 텍스트"));
    addAttachment(record, QStringLiteral("att-pdf"), QStringLiteral("a.pdf"), QStringLiteral("stored"),
                  QStringLiteral("application/pdf"), QStringLiteral("pdf"), 0);
    attachments->addStoredObject(QStringLiteral("att-pdf"), "%PDF");

    // Replaced while the append question is open: the answer writes nothing.
    M4RecordExtras *extras = show(item(record, QStringLiteral("메모"), session, QStringLiteral("draft_ready")));
    click(find(extras, QStringLiteral("separate-transcript-header")));
    click(find(extras, QStringLiteral("append-transcript-to-body")));
    ASSERT_TRUE(waitUntil([&] { return dialogButton(QStringLiteral("넣기")) != nullptr; }));
    // The dialog belongs to the window's dialog host and not to the extras, so it stays open and
    // its button can still be pressed.
    delete extras;
    click(dialogButton(QStringLiteral("넣기")));
    ASSERT_TRUE(waitUntil([&] { return top() == nullptr; }));
    waitUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(runCoro(set().get(QStringLiteral("records"), record))->payload.value(QStringLiteral("body")).text(),
              QStringLiteral("메모"));

    // Replaced while the original downloads: nothing opens, nothing shows.
    extras = show(item(record, QStringLiteral("메모"), session, QStringLiteral("draft_ready")));
    click(find(extras, QStringLiteral("record-original-att-pdf")));
    // Checked right after the click with no wait between, so the flag has to be set in the click
    // itself. The same property is what stops a second quick click.
    ASSERT_TRUE(extras->isOpeningAttachment());
    delete extras;
    // The download reaches the service although the widget has gone. Waiting for it, and for the
    // pause after it, puts the checks past the moment at which the file would have been opened.
    ASSERT_TRUE(waitUntil([&] { return attachments->callCount(fake::FakeAttachmentService::Call::download) == 1; }));
    waitUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_TRUE(shell.opened().isEmpty());
    EXPECT_FALSE(SnackBarHost::of(window.get())->isShowingSnack());
    EXPECT_EQ(changes, 0);
}

// Three ways for an opening to end in the same kind of message: picture bytes that do not decode
// under an .exe name, a PDF type with an .exe name, and a failing request for the download
// address. None may reach the system or open the viewer.
TEST_F(M4RecordExtrasTest, OriginalsThatMustNotReachTheSystem)
{
    const QString record = addRecord(QStringLiteral("본문"));
    addAttachment(record, QStringLiteral("exe-png"), QStringLiteral("photo.exe"), QStringLiteral("stored"),
                  QStringLiteral("image/png"), QStringLiteral("image"), 0);
    addAttachment(record, QStringLiteral("exe-pdf"), QStringLiteral("setup.exe"), QStringLiteral("stored"),
                  QStringLiteral("application/pdf"), QStringLiteral("pdf"), 1);
    addAttachment(record, QStringLiteral("missing"), QStringLiteral("a.pdf"), QStringLiteral("stored"),
                  QStringLiteral("application/pdf"), QStringLiteral("pdf"), 2);
    attachments->addStoredObject(QStringLiteral("exe-png"), "MZ\x90\x00 program");
    attachments->addStoredObject(QStringLiteral("exe-pdf"), "MZ\x90\x00 program");
    // The bytes do exist for this id. The failure comes from the scripted answer to the address
    // request below, not from a missing object.
    attachments->addStoredObject(QStringLiteral("missing"), "%PDF");
    M4RecordExtras *extras = show(item(record, QStringLiteral("본문")));

    // A picture that does not decode keeps its kind icon.
    waitUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_FALSE(find(find(extras, QStringLiteral("record-original-exe-png")), QStringLiteral("record-original-thumbnail"))
                     ->property("showsImage")
                     .toBool());

    const QStringList ids{QStringLiteral("exe-png"), QStringLiteral("exe-pdf"), QStringLiteral("missing")};
    for (const QString &id : ids) {
        SCOPED_TRACE(id.toStdString());
        // Scripted right before its own click, so that no earlier request can use the answer up.
        if (id == QStringLiteral("missing"))
            attachments->scriptAnswer(fake::FakeAttachmentService::Call::downloadUrl, 0, 500, QStringLiteral("internal"));
        // Clears the message of the previous row. Otherwise the wait below would be met at once by
        // the old text and the row would pass without having been tried.
        SnackBarHost::of(window.get())->clearAll();
        click(find(extras, QStringLiteral("record-original-") + id));
        ASSERT_TRUE(waitUntil([&] { return !extras->isOpeningAttachment() && !snackMessage().isEmpty(); }));
        EXPECT_TRUE(snackMessage().startsWith(QStringLiteral("원본을 열지 못했어요."))) << snackMessage().toStdString();
        EXPECT_EQ(top(), nullptr);
    }
    EXPECT_TRUE(shell.opened().isEmpty());
}

// Cancelling reaches across three places: the recording on the service, the local outbox row and
// the record itself. It also has to close the dialog the extras sit in, as the record shown there
// has just been put in the bin.
TEST_F(M4RecordExtrasTest, CancellingAPhoneRelayDeletesAndClosesTheHostingDialog)
{
    const QString record = addRecord(std::nullopt);
    const QString session = addSession(record, QStringLiteral("counsel"), QStringLiteral("processing"));
    runCoro(scope().syncEngine().syncNow());
    const QString recording = recordings->addRecording(session, true);
    // The row carries the recording's id, which links it to the recording on the service that has
    // to be cancelled along with it.
    const QString row = addOutboxRow(session, RecordingOutboxState::awaitingPhone, std::nullopt, true, recording);

    // The record detail dialog that holds the extras.
    M4RecordExtras *extras = nullptr;
    std::optional<bool> closedWith;
    bool closed = false;
    // The lambda captures nothing and takes everything as parameters. Parameters are copied into
    // the coroutine's frame, while captures would live in the temporary lambda object, which is
    // gone after this statement although the coroutine is still waiting. The pointers lead to
    // locals of the test, so the dialog has to close before the test returns.
    launchDetached(
        [](QWidget *context, M4RecordExtras **into, RecordQueryItem record, std::function<void()> changed,
           std::optional<bool> *result, bool *done) -> QCoro::Task<> {
            auto modal = showDModal<bool>(
                context, QStringLiteral("기록"),
                [into, record, changed](ModalOverlay &) {
                    *into = new M4RecordExtras(record, changed);
                    return DModalParts{*into, {}, nullptr};
                },
                DModalOptions{.size = DModalSize::large});
            *result = co_await std::move(modal);
            *done = true;
        }(window.get(), &extras, item(record, std::nullopt, session, QStringLiteral("processing")),
          [this] { ++changes; }, &closedWith, &closed),
        QStringLiteral("record dialog"));
    // The pointer stays null until the dialog has built its content, so it is tested before the
    // data is asked for.
    ASSERT_TRUE(waitUntil([&] { return extras && extras->data().has_value(); }));
    ASSERT_EQ(extras->data()->outboxState, QStringLiteral("awaiting_phone"));
    // Kept so that, after declining, the test can tell that the question alone was closed and the
    // same record dialog is on top again.
    QWidget *dialog = top();

    // Declining does nothing.
    click(find(extras, QStringLiteral("phone-relay-cancel")));
    ASSERT_TRUE(waitUntil([&] { return dialogButton(QStringLiteral("취소하고 삭제")) != nullptr; }));
    EXPECT_TRUE(dialogTexts().contains(QStringLiteral("폰 받아쓰기를 취소할까요?")));
    EXPECT_TRUE(dialogTexts().contains(QStringLiteral("녹음 전송을 취소하고 이 기록을 휴지통으로 옮겨요.")));
    top()->pop();
    ASSERT_TRUE(waitUntil([&] { return top() == dialog; }));
    waitUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(changes, 0);
    // The service is checked as well as the local row, since a cancel sent too early could not be
    // taken back by declining.
    EXPECT_EQ(recordings->callCount(fake::FakeRecordingService::Call::cancel), 0);
    EXPECT_TRUE(runCoro(pipeline().outbox().get(row)).has_value());

    click(find(extras, QStringLiteral("phone-relay-cancel")));
    ASSERT_TRUE(waitUntil([&] { return dialogButton(QStringLiteral("취소하고 삭제")) != nullptr; }));
    click(dialogButton(QStringLiteral("취소하고 삭제")));
    // Set after the awaited result has been stored, so once it is true closedWith can be read.
    ASSERT_TRUE(waitUntil([&] { return closed; }));
    // The host dialog has to close with true. If it were merely dismissed the optional would not
    // equal true and the check would fail.
    EXPECT_EQ(closedWith, true);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(recordings->callCount(fake::FakeRecordingService::Call::cancel), 1);
    // The two local rows end differently: the outbox row is removed outright, while the record
    // stays in the repository marked as deleted, which is what the bin needs.
    EXPECT_FALSE(runCoro(pipeline().outbox().get(row)).has_value());
    EXPECT_TRUE(runCoro(set().get(QStringLiteral("records"), record))->isDeleted());
}

// Starts from a failed server transcription and checks that the button sends one retry to the
// service and that the reload it brings about shows the error cleared.
TEST_F(M4RecordExtrasTest, RetryUsesTheSessionsLatestRowAndReloads)
{
    const QString record = addRecord(std::nullopt);
    const QString session = addSession(record, QStringLiteral("transcribe_only"), QStringLiteral("failed"));
    // The retry goes to the service, so the recording has to exist there and the outbox row has to
    // carry its id.
    const QString recording = recordings->addRecording(session);
    addOutboxRow(session, RecordingOutboxState::failed, QStringLiteral("server_stt_failed"), false, recording);
    M4RecordExtras *extras = show(item(record, std::nullopt, session, QStringLiteral("failed")));
    // Confirms the starting point. Without a failed row the cleared error at the end would prove
    // nothing.
    ASSERT_EQ(extras->data()->outboxState, QStringLiteral("failed"));
    ASSERT_EQ(extras->data()->session->payload.value(QStringLiteral("status")).text(), QStringLiteral("failed"));
    const quint64 before = extras->loadGeneration();
    click(find(extras, QStringLiteral("voice-memo-retry")));
    ASSERT_TRUE(waitUntil([&] { return extras->loadGeneration() > before && !extras->isLoading(); }));
    EXPECT_EQ(recordings->callCount(fake::FakeRecordingService::Call::retry), 1);
    // The row is under way again.
    EXPECT_EQ(extras->data()->lastError, std::nullopt);
}

// Goes through the states in which nothing may be shown, and the ways out of them: no session, a
// failing load, a load overtaken by a newer one, and a sign-out followed by another account.
TEST_F(M4RecordExtrasTest, NoSessionOrAFailedLoadShowsNothingAndOnlyTheNewestLoadCounts)
{
    const QString record = addRecord(QStringLiteral("본문"));
    addAttachment(record, QStringLiteral("att-1"), QStringLiteral("a.pdf"), QStringLiteral("stored"),
                  QStringLiteral("application/pdf"), QStringLiteral("pdf"), 0);

    // Outside a provided window: nothing at all.
    M4RecordExtras orphan(item(record, QStringLiteral("본문")), [] {});
    orphan.show();
    waitUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_FALSE(orphan.data().has_value());
    EXPECT_EQ(orphan.findChild<QWidget *>(QStringLiteral("record-originals")), nullptr);

    // A failing load shows nothing until a later one succeeds.
    instance->statementHook = [](const QString &sql) {
        if (sql.contains(QStringLiteral("attachments")))
            throw StateException(QStringLiteral("disk gone"));
    };
    // Built by hand because show() waits for data, which this load cannot give.
    auto *extras = new M4RecordExtras(item(record, QStringLiteral("본문")), [] {});
    window->layout()->addWidget(extras);
    // A generation above zero means that a load has started. Without that part the wait could end
    // before the first load began, when isLoading() is false as well.
    ASSERT_TRUE(waitUntil([&] { return extras->loadGeneration() > 0 && !extras->isLoading(); }));
    EXPECT_FALSE(extras->data().has_value());
    EXPECT_EQ(find(extras, QStringLiteral("record-originals")), nullptr);
    instance->statementHook = nullptr;

    // Two loads in a row: the first one's answer is ignored.
    extras->setItem(item(record, QStringLiteral("본문 1")));
    // setItem raises the generation at once, by one per call and before any answer is in. An
    // answer that carries an older generation can so be told apart and dropped.
    const quint64 first = extras->loadGeneration();
    extras->setItem(item(record, QStringLiteral("본문 2")));
    EXPECT_EQ(extras->loadGeneration(), first + 1);
    ASSERT_TRUE(waitUntil([&] { return !extras->isLoading(); }));
    EXPECT_NE(find(extras, QStringLiteral("record-originals")), nullptr);

    // Signing out empties it; another account loads afresh.
    runCoro(instance->session->signOut());
    // Checked with no wait after the sign-out, so the data of the closed account has to be gone by
    // the time signOut() finishes.
    EXPECT_FALSE(extras->data().has_value());
    EXPECT_EQ(find(extras, QStringLiteral("record-originals")), nullptr);
    // No setItem is called for the new account; the widget has to notice the change of session
    // itself. It asks for the same record id, which the other account does not have, so the load
    // succeeds with an empty list.
    signUp(QStringLiteral("other@example.com"));
    ASSERT_TRUE(waitUntil([&] { return extras->data().has_value() && !extras->isLoading(); }));
    EXPECT_TRUE(extras->data()->attachments.isEmpty());
}

// Puts the phone box, the opened transcript and both kinds of original row into one picture. The
// checks are few, as the saved image is the point.
TEST_F(M4RecordExtrasTest, Screenshot)
{
    window->resize(560, 640);
    const QString record = addRecord(QStringLiteral("민수와 교우 관계에 대해 상담했다. 쉬는 시간에 혼자 있는 일이 잦다고 한다."));
    const QString session = addSession(
        record, QStringLiteral("counsel"), QStringLiteral("processing"),
        QStringLiteral("선생님: 요즘 쉬는 시간에 뭐 하니?\n상대: 그냥 자리에 있어요.\n선생님: 같이 노는 친구는 있어?"),
        QStringLiteral("요즘 쉬는 시간에 뭐 하니 그냥 자리에 있어요"));
    addOutboxRow(session, RecordingOutboxState::awaitingPhone, std::nullopt, true);
    addAttachment(record, QStringLiteral("att-img"), QStringLiteral("알림장 사진.png"), QStringLiteral("stored"),
                  QStringLiteral("image/png"), QStringLiteral("image"), 0);
    addAttachment(record, QStringLiteral("att-pdf"), QStringLiteral("가정통신문.pdf"), QStringLiteral("uploading"),
                  QStringLiteral("application/pdf"), QStringLiteral("pdf"), 1);
    // At 160 x 90 the picture is wider than it is high, so the square thumbnail has to crop it.
    attachments->addStoredObject(QStringLiteral("att-img"), pngBytes(QSize(160, 90), QColor(0xF9, 0xBB, 0x83)));
    M4RecordExtras *extras = show(item(record, QStringLiteral("민수와 교우 관계에 대해 상담했다."), session,
                                       QStringLiteral("processing")));
    // Takes up the spare height below the extras, which would otherwise be stretched over the
    // window. The cast holds because SetUp gives the window a QVBoxLayout.
    static_cast<QVBoxLayout *>(window->layout())->addStretch(1);
    click(find(extras, QStringLiteral("separate-transcript-header")));
    // The thumbnail arrives later than the rows. Saving before it is there would put the kind icon
    // into the picture.
    ASSERT_TRUE(waitUntil([&] {
        QWidget *row = find(extras, QStringLiteral("record-original-att-img"));
        return row && find(row, QStringLiteral("record-original-thumbnail"))->property("showsImage").toBool();
    }));
    EXPECT_FALSE(test::saveScreen(window.get(), QStringLiteral("record-extras")).isEmpty());
}

} // namespace
} // namespace norvash
