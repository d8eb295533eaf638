// The phone's counselling record detail: status and layout, the original
// card, the failed-recording block, the linked students and extraction
// sections of the record's row, and home, edit, PDF and delete with its undo,
// signed in over a real account database.
#include "PhoneScreenFixture.h"

#include "account/outbox/RecordingOutboxRepository.h"
#include "account/outbox/RecordingPipelineCoordinator.h"
#include "mobile/navigation/PhoneNavigator.h"
#include "mobile/navigation/PhoneRoutes.h"
#include "mobile/record/DraftReviewScreen.h"
#include "mobile/record/StreamedTextField.h"
#include "mobile/records/RecordDetailScreen.h"
#include "mobile/records/RecordStudentChips.h"
#include "platform/SaveDialog.h"
#include "shared/speakers/TranscriptText.h"
#include "ui/KoreanWordText.h"
#include "ui/PhoneSheets.h"
#include "support/WaitAssert.h"

#include <QPushButton>
#include <QToolButton>
#include <QVariantAnimation>

#include <qcoro/qcorotimer.h>

namespace norvash::mobile {
namespace {

using test::runCoro;
using test::start;
using ui::phone::BadgeTone;

// The badge and the edit button are decided by static functions, so this runs without a window or
// a database. Each status is crossed with both sources: "failed" gives a red badge for either, but
// it blocks editing for a recording and leaves typed text editable.
TEST(RecordDetailStatusTest, BadgeAndEditFollowTheStatusAndTheWayOfWriting)
{
    // voiceEditable is the expected answer for a recording alone; typed text is expected to be
    // editable in every row. The last two rows show the fallback: "cancelled" and an empty status
    // both get the neutral badge that asks to check the state.
    const struct {
        const char *status;
        const char *text;
        BadgeTone tone;
        bool voiceEditable;
    } cases[] = {
        {"draft_ready", "검토 대기", BadgeTone::apricot, true},
        {"confirmed", "저장됨 ✓", BadgeTone::green, true},
        {"failed", "재시도 필요", BadgeTone::red, false},
        {"options_pending", "옵션 확인", BadgeTone::apricot, false},
        {"recording", "처리 중", BadgeTone::violet, false},
        {"processing", "처리 중", BadgeTone::violet, false},
        {"cancelled", "상태 확인 필요", BadgeTone::neutral, false},
        {"", "상태 확인 필요", BadgeTone::neutral, false},
    };
    for (const auto &entry : cases) {
        SCOPED_TRACE(entry.status);
        // This overload sees just the status string, so it knows nothing of syncing or conflicts;
        // the next test covers the overload that takes the whole record.
        const RecordDetailScreen::StatusBadge badge = RecordDetailScreen::_statusBadge(QString::fromUtf8(entry.status));
        EXPECT_EQ(badge.text, QString::fromUtf8(entry.text));
        EXPECT_EQ(badge.tone, entry.tone);
        for (const char *source : {"녹음", "글로 입력"}) {
            CounselRecordOptions options;
            options.status = QString::fromUtf8(entry.status);
            const CounselRecord record(QStringLiteral("3-2"), QDateTime(QDate(2026, 3, 5), QTime(9, 0)),
                                       QStringLiteral("fmt_neis"), QStringLiteral("r"), QString::fromUtf8(source),
                                       QStringLiteral("김민준"), QStringLiteral("s1"), {}, options);
            const bool voice = QString::fromUtf8(source) == u"녹음";
            // A recording can be edited once it has a draft, that is in "draft_ready" and
            // "confirmed". The source is added to the message because the trace names only the
            // status, and both sources run under the same trace.
            EXPECT_EQ(RecordDetailScreen::_canEdit(record), voice ? entry.voiceEditable : true) << source;
        }
    }
}

// Pins the order in which the sync flags override the status. A conflict wins over everything
// else, a change still waiting turns "confirmed" into the waiting badge, and a waiting draft keeps
// its review badge.
TEST(RecordDetailStatusTest, OnlyWhatTheServiceHoldsReadsSaved)
{
    // The last row sets both flags at once. Without it, testing awaitingSync before hasConflict
    // would still pass the other rows, yet would hide a kept conflict behind the waiting badge.
    const struct {
        const char *name;
        const char *status;
        bool awaitingSync;
        bool hasConflict;
        const char *text;
        BadgeTone tone;
    } cases[] = {
        {"confirmed and synced", "confirmed", false, false, "저장됨 ✓", BadgeTone::green},
        {"confirmed here, not yet with the service", "confirmed", true, false, "동기화 대기", BadgeTone::apricot},
        {"a draft not yet with the service", "draft_ready", true, false, "검토 대기", BadgeTone::apricot},
        {"another device's version kept", "confirmed", false, true, "동기화 확인", BadgeTone::red},
        {"kept while this device's next change waits", "confirmed", true, true, "동기화 확인", BadgeTone::red},
    };
    for (const auto &entry : cases) {
        SCOPED_TRACE(entry.name);
        CounselRecordOptions options;
        options.status = QString::fromUtf8(entry.status);
        options.awaitingSync = entry.awaitingSync;
        options.hasConflict = entry.hasConflict;
        const CounselRecord record(QStringLiteral("3-2"), QDateTime(QDate(2026, 3, 5), QTime(9, 0)),
                                   QStringLiteral("fmt_neis"), QStringLiteral("r"), QStringLiteral("글로 입력"),
                                   QStringLiteral("김민준"), QStringLiteral("s1"), {}, options);
        // Passing the record rather than its status string brings in awaitingSync and hasConflict.
        // For example, "confirmed" with awaitingSync set must read "동기화 대기" and not "저장됨 ✓", as
        // the text exists only on this device so far.
        const RecordDetailScreen::StatusBadge badge = RecordDetailScreen::_statusBadge(record);
        EXPECT_EQ(badge.text, QString::fromUtf8(entry.text));
        EXPECT_EQ(badge.tone, entry.tone);
    }
}

class RecordDetailScreenTest : public test::PhoneScreenTest {
protected:
    void SetUp() override
    {
        // The base fixture comes first because the rows below go into the account database it sets
        // up. The refresh comes last, so that the store knows the class and both students before a
        // test opens a screen.
        test::PhoneScreenTest::SetUp();
        // The dialog is held as a plain pointer to a member of this fixture, so TearDown has to
        // take it back before the fixture is destroyed.
        SaveDialog::setCurrent(&saver);
        putClass(QStringLiteral("c1"), 2026, 3, QStringLiteral("2반"));
        putStudent(QStringLiteral("s1"), QStringLiteral("c1"), QStringLiteral("김민준"), 1);
        putStudent(QStringLiteral("s2"), QStringLiteral("c1"), QStringLiteral("이서연"), 2);
        runCoro(store->refresh());
    }
    void TearDown() override
    {
        // The window goes first, so that its screens are destroyed while the save dialog and the
        // base fixture's objects still exist.
        window.reset();
        SaveDialog::setCurrent(nullptr);
        test::PhoneScreenTest::TearDown();
    }

    // A record built here, not in the store: the screen shows it as given.
    static CounselRecordPtr plainRecord(const QString &source, const QString &status,
                                        const QString &draft = QStringLiteral("상담 일지 본문"),
                                        const QString &id = QStringLiteral("plain-1"))
    {
        // needsReview keeps its default here; a test that depends on the heading sets it on the
        // returned record before opening the screen.
        CounselRecordOptions options;
        options.draftText = draft;
        options.status = status;
        // The date is fixed to Thursday 5 March 2026 and the class to "3-2", so the expected title
        // and date lines can be written out as constants.
        return std::make_shared<CounselRecord>(QStringLiteral("3-2"), QDateTime(QDate(2026, 3, 5), QTime(9, 0)),
                                               QStringLiteral("fmt_neis"), id, source, QStringLiteral("김민준"),
                                               QStringLiteral("s1"), QStringList{}, options);
    }
    // A typed record of 김민준 on 5 March, saved in the store.
    CounselRecordPtr typedRecord(const QString &draft = QStringLiteral("AI가 정리한 초안"))
    {
        // Runs the coroutine to its end and returns the record as saved. Tests use its id() to
        // look it up in the store after a delete or undo, and its recordId() to open the screen
        // with the matching row.
        return runCoro(store->addRecordFromDraft(draft, QStringLiteral("fmt_neis"), QStringLiteral("typed-1"),
                                                 QDateTime(QDate(2026, 3, 5), QTime(9, 0)),
                                                 QStringLiteral("진로 고민을 이야기함"), std::nullopt,
                                                 QStringLiteral("s1"), {}, {CounselTopic::career}));
    }
    // A failed recorded session whose outbox row failed with the code (none: no row on this device).
    CounselRecordPtr failedVoiceRecord(const QString &id, std::optional<QString> code)
    {
        // The session row is written with its final status, so no recognition has to run to get a
        // failed recording.
        putSession(id, {{QStringLiteral("source"), QStringLiteral("voice")},
                        {QStringLiteral("status"), QStringLiteral("failed")},
                        {QStringLiteral("format_key"), QStringLiteral("fmt_neis")}});
        // Without a code no outbox row is written at all. The record then looks like one made on
        // another device, which the screen must tell apart from a failure it can retry here.
        if (code) {
            // The pipeline belongs to the signed-in account's scope, so a failed record with a
            // code can be built only while an account is open.
            RecordingPipelineCoordinator &pipeline = session().scope()->recordingPipeline();
            // The path names no real file. The cases depend on the row's state and error code, not
            // on any audio.
            const QString outboxId = runCoro(pipeline.outbox().beginCapture(u"/nonexistent/" + id + u".m4a",
                                                                            QStringLiteral("audio/mp4")));
            // The session id ties the outbox row to the session written above; the patch then
            // moves the row straight to failed, with the code as its last error.
            RecordingOutboxRowsCompanion columns;
            columns.sessionId = std::optional<QString>(id);
            columns.studentId = std::optional<QString>(QStringLiteral("s1"));
            columns.lastError = code;
            runCoro(pipeline.outbox().patch(outboxId, RecordingOutboxState::failed, columns));
        }
        // Refreshing after both writes lets the store build the record from the new session. The
        // result may be null if that did not work, so callers that depend on it assert first.
        runCoro(store->refresh());
        return store->recordForId(id);
    }

    RecordDetailScreen *open(const CounselRecordPtr &record, std::optional<QString> coreRecordId = std::nullopt)
    {
        // The cast is unchecked and relies on the detail route building a RecordDetailScreen. A
        // change to that route has to be followed here.
        auto *screen = static_cast<RecordDetailScreen *>(routes.counselRecordDetail({record, coreRecordId}));
        // The push is started, not awaited, because it ends only when the screen is popped. Tests
        // that close the screen wait on pushed->done, and a second open replaces this handle, so
        // loops finish the earlier push first.
        pushed = start(navigator->push(screen));
        settleScreen(screen);
        return screen;
    }
    QString wordText(const QString &name) const
    {
        // A missing label gives an empty string, so a wrong name shows up as a failed comparison
        // and not as a crash.
        auto *label = find<KoreanWordText>(name);
        return label ? label->text() : QString();
    }
    QString buttonLabel(const QString &name) const
    {
        // The name belongs to the outer widget, while the label is read from the accessible name
        // of the Pressable inside it. This also checks what a screen reader would announce.
        QWidget *widget = find(name);
        auto *pressable = widget ? widget->findChild<Pressable *>() : nullptr;
        return pressable ? pressable->accessibleName() : QString();
    }
    QString badgeText(const QString &name) const
    {
        QWidget *badge = find(name);
        return badge ? badge->accessibleName() : QString();
    }

    ModalOverlay *topOverlay() const { return DialogHost::of(window.get())->top(); }
    ui::phone::_PickerSheetContent *picker() const
    {
        // Gives null both when no overlay is open and when the top one is not a picker sheet, so
        // tests can poll it for the sheet's opening and closing.
        ModalOverlay *top = topOverlay();
        return top && top->card() ? top->card()->findChild<ui::phone::_PickerSheetContent *>() : nullptr;
    }
    void pick(const QString &label)
    {
        // Rows are tried by index until row(i) returns null, which fails the test with the label
        // that was sought. The assertion leaves only this helper, and picker() must already be
        // open, so callers wait for the sheet first.
        for (int i = 0;; ++i) {
            QWidget *row = picker()->row(i);
            ASSERT_NE(row, nullptr) << qPrintable(label);
            if (picker()->rowSpec(i).label == label) {
                QTest::mouseClick(row, Qt::LeftButton);
                return;
            }
        }
    }
    QPushButton *dialogButton(const QString &label) const
    {
        // The search stays inside the top overlay's card, since "삭제" is also a label in the menu
        // that leads to the dialog. It returns null while the dialog is still opening, so it can
        // be polled.
        ModalOverlay *top = topOverlay();
        if (!top || !top->card())
            return nullptr;
        for (QPushButton *button : top->card()->findChildren<QPushButton *>())
            if (button->text() == label)
                return button;
        return nullptr;
    }
    QString dialogText() const
    {
        // The texts are joined with a separator and tests look for parts of them, so the order of
        // the labels in the dialog does not matter.
        ModalOverlay *top = topOverlay();
        QStringList texts;
        if (top && top->card())
            for (KoreanWordText *label : top->card()->findChildren<KoreanWordText *>())
                texts.append(label->text());
        return texts.join(u'|');
    }

    // Cancels every save: the document is made, nothing written.
    ScriptedSaveDialog saver;
};

// Holds every save until released, as a save dialog the teacher keeps open,
// then cancels it.
class HeldSaveDialog final : public SaveDialog {
public:
    QCoro::Task<std::optional<QString>> chooseSavePath(QString, QList<SaveFileTypeGroup>) override
    {
        // Counted on entry, before any waiting, so a test can tell that the export has reached the
        // dialog and is now held there.
        ++requests;
        // The short sleep gives control back to the event loop, so the test can inspect the busy
        // screen and then set released. The returned nullopt stands for a cancelled dialog.
        while (!released)
            co_await QCoro::sleepFor(std::chrono::milliseconds(10));
        co_return std::nullopt;
    }
    int requests = 0;
    bool released = false;
};

// --- layout ------------------------------------------------------------------------------------

TEST_F(RecordDetailScreenTest, RecordWithoutRowShowsPlainStudentLineTextOriginalAndHistory)
{
    // The record is opened without a row id. The screen must then stay with the plain student
    // line, and neither the chips nor their "-future" holder may exist.
    CounselRecordOptions options;
    options.draftText = QStringLiteral("진로에 대해 이야기를 나눴다.");
    options.status = QStringLiteral("confirmed");
    // With no review pending the heading reads "상담 일지"; a record that still needs review is headed
    // "초안", as the next test shows.
    options.needsReview = false;
    // The corrected and the recognised text differ on purpose, so that the switch between them can
    // be seen in the text itself.
    options.originalText = QStringLiteral("교사: 요즘 어때?\n학생: 진로가 고민이에요.");
    options.asrText = QStringLiteral("교사 요즘 어때 학생 진로가 고민이에요");
    options.history = {QStringLiteral("3월 5일 AI 초안"), QStringLiteral("3월 6일 교사 수정")};
    auto record = std::make_shared<CounselRecord>(
        QStringLiteral("3-2"), QDateTime(QDate(2026, 3, 5), QTime(9, 0)), QStringLiteral("fmt_neis"),
        QStringLiteral("plain-1"), QStringLiteral("녹음"), QStringLiteral("김민준"), QStringLiteral("s1"),
        QStringList{QStringLiteral("진로"), QStringLiteral("학업")}, options);
    RecordDetailScreen *screen = open(record);

    // The stored class "3-2" is spelled out as grade 3, class 2.
    EXPECT_EQ(wordText(QStringLiteral("record-detail-student")), u"김민준 (3학년 2반)");
    EXPECT_EQ(find(QStringLiteral("record-detail-student-future")), nullptr);
    EXPECT_EQ(find(QStringLiteral("record-detail-students")), nullptr);
    EXPECT_EQ(wordText(QStringLiteral("record-detail-date")), u"3월 5일 (목) · 녹음");
    QStringList topics;
    for (ui::phone::DBadge *badge : find(QStringLiteral("record-detail-topics"))->findChildren<ui::phone::DBadge *>())
        topics.append(badge->accessibleName());
    EXPECT_EQ(topics, (QStringList{"진로", "학업"}));
    EXPECT_EQ(text(QStringLiteral("record-detail-heading")), u"상담 일지");
    EXPECT_EQ(badgeText(QStringLiteral("record-detail-format")), u"NEIS 누가기록");
    EXPECT_EQ(badgeText(QStringLiteral("record-detail-status")), u"저장됨 ✓");
    EXPECT_EQ(find<ui::phone::DBadge>(QStringLiteral("record-detail-status"))->tone(), BadgeTone::green);
    EXPECT_EQ(buttonLabel(QStringLiteral("record-detail-home")), u"홈으로");
    EXPECT_EQ(buttonLabel(QStringLiteral("record-detail-edit")), u"수정");
    EXPECT_EQ(buttonLabel(QStringLiteral("record-detail-pdf")), u"PDF로 내보내기");
    EXPECT_EQ(wordText(QStringLiteral("record-detail-draft")), u"진로에 대해 이야기를 나눴다.");
    // Not "수정 이력", which the menu's history of the service is.
    EXPECT_EQ(wordText(QStringLiteral("record-detail-history-title")), u"처리 기록");
    // The screen adds the bullet itself; the history entries given above have none.
    EXPECT_EQ(wordText(QStringLiteral("record-detail-history-0")), u"· 3월 5일 AI 초안");
    EXPECT_EQ(wordText(QStringLiteral("record-detail-history-1")), u"· 3월 6일 교사 수정");
    EXPECT_FALSE(shown(QStringLiteral("record-detail-m2-future")));

    // The bottom bar: home, edit (a confirmed recording), the PDF, at 9:7:14.
    const QWidget *home = find(QStringLiteral("record-detail-home"));
    const QWidget *edit = find(QStringLiteral("record-detail-edit"));
    const QWidget *pdf = find(QStringLiteral("record-detail-pdf"));
    ASSERT_TRUE(home && edit && pdf);
    EXPECT_LT(home->x(), edit->x());
    EXPECT_LT(edit->x(), pdf->x());
    // With the ratio 9:7:14 the PDF button should be 14/9, about 1.56 times as wide as home. The
    // tolerance accepts roughly 1.41 to 1.71, and the edit button is checked by position only.
    EXPECT_NEAR(double(pdf->width()) / home->width(), 14.0 / 9.0, 0.15);
    test::saveScreen(window.get(), QStringLiteral("phone-record-detail-layout"));

    // The original opens and shows the corrected text, then the text before correction.
    EXPECT_FALSE(find(QStringLiteral("record-detail-original-body"))->isVisible());
    tap(QStringLiteral("record-detail-original-toggle"));
    EXPECT_TRUE(screen->originalExpanded());
    NORVASH_ASSERT_EVENTUALLY(find(QStringLiteral("record-detail-original-body"))->isVisible());
    // The widget is looked up at each call, so the checks below hold even if switching the text
    // puts another widget in its place.
    auto originalText = [this] {
        auto *transcript = find<TranscriptText>(QStringLiteral("record-detail-original-text"));
        return transcript ? transcript->text() : QString();
    };
    EXPECT_EQ(originalText(), u"교사: 요즘 어때?\n학생: 진로가 고민이에요.");
    EXPECT_EQ(buttonLabel(QStringLiteral("record-detail-before-correction")), u"AI가 고치기 전 보기");
    // Being found is not enough to be tapped: the button must have got its height from the opened
    // card first.
    NORVASH_ASSERT_EVENTUALLY(find(QStringLiteral("record-detail-before-correction"))->height() > 0);
    tap(QStringLiteral("record-detail-before-correction"));
    NORVASH_ASSERT_EVENTUALLY_EQ(originalText(), u"교사 요즘 어때 학생 진로가 고민이에요");
    NORVASH_ASSERT_EVENTUALLY_EQ(buttonLabel(QStringLiteral("record-detail-before-correction")), u"AI가 고친 글 보기");
    test::saveScreen(window.get(), QStringLiteral("phone-record-detail-original"));
    tap(QStringLiteral("record-detail-original-toggle"));
    // The state flips as soon as the toggle is tapped, while the body may leave a little later, so
    // only the body's visibility is polled.
    EXPECT_FALSE(screen->originalExpanded());
    NORVASH_ASSERT_EVENTUALLY(!find(QStringLiteral("record-detail-original-body"))->isVisible());

    // With motion, the card resizes over 220 ms.
    platformUi.setReduceMotion(false);
    tap(QStringLiteral("record-detail-original-toggle"));
    // The animation exists only while it runs, so its duration is read straight after the tap.
    // Waiting until the pointer is null again means the height below is the final one and not a
    // frame in between.
    ASSERT_NE(screen->originalAnimation(), nullptr);
    EXPECT_EQ(screen->originalAnimation()->duration(), 220);
    NORVASH_ASSERT_EVENTUALLY(screen->originalAnimation() == nullptr);
    EXPECT_GT(find(QStringLiteral("record-detail-original-body"))->height(), 20);
}

TEST_F(RecordDetailScreenTest, DraftsEmptyTextsAndTheEditButtonFollowTheRecord)
{
    // Each column follows a different rule: needsReview picks the heading, the status picks the
    // badge, and the source together with the status decides on editing. The last row's draft is
    // two spaces, which must count as no content.
    const struct {
        const char *name;
        const char *source;
        const char *status;
        const char *draft;
        bool needsReview;
        const char *badge;
        bool editable;
        const char *heading;
        const char *body;
    } cases[] = {
        {"a recording in processing", "녹음", "processing", "", true, "처리 중", false, "초안", "(내용 없음)"},
        {"a recording in draft", "녹음", "draft_ready", "초안 글", true, "검토 대기", true, "초안", "초안 글"},
        {"typed text in any status", "글로 입력", "processing", "  ", false, "처리 중", true, "상담 일지",
         "(내용 없음)"},
    };
    for (const auto &entry : cases) {
        SCOPED_TRACE(entry.name);
        CounselRecordPtr record = plainRecord(QString::fromUtf8(entry.source), QString::fromUtf8(entry.status),
                                              QString::fromUtf8(entry.draft));
        // Set before opening, because plainRecord() leaves the flag at its default and the heading
        // depends on it.
        record->setNeedsReview(entry.needsReview);
        open(record);
        EXPECT_EQ(badgeText(QStringLiteral("record-detail-status")), QString::fromUtf8(entry.badge));
        // Where editing is not allowed the button is missing altogether, not merely disabled.
        EXPECT_EQ(find(QStringLiteral("record-detail-edit")) != nullptr, entry.editable);
        EXPECT_EQ(text(QStringLiteral("record-detail-heading")), QString::fromUtf8(entry.heading));
        EXPECT_EQ(wordText(QStringLiteral("record-detail-draft")), QString::fromUtf8(entry.body));
        // These records carry no original text and no history, so both sections must stay out of
        // sight instead of showing an empty card.
        EXPECT_FALSE(shown(QStringLiteral("record-detail-original")));
        EXPECT_FALSE(shown(QStringLiteral("record-detail-history")));
        EXPECT_EQ(find(QStringLiteral("record-detail-failed-outbox")), nullptr);
        // The screen must be gone before the next case: the next open() replaces the pushed
        // handle, and lookups by name should find the new screen's widgets only.
        navigator->popUntilFirst();
        NORVASH_ASSERT_EVENTUALLY(pushed->done);
    }
}

// --- the failed recording -------------------------------------------------------------------

TEST_F(RecordDetailScreenTest, FailedRecordingOffersWhatItsOutboxRowAllows)
{
    // The error code of the outbox row chooses one of four outcomes. An empty recognition leads to
    // writing by hand, a recognition failure to a retry, a recording that is too long to a plain
    // notice, and no row to a hint about the recording device.
    const struct {
        const char *name;
        std::optional<QString> code;
        const char *key;
        const char *label;
    } cases[] = {
        {"no row on this device", std::nullopt, "record-detail-retry-device-guide", "녹음한 기기에서 다시 시도할 수 있어요."},
        {"recognition gave no text", QStringLiteral("stt_empty"), "record-detail-manual-entry", "직접 적기"},
        {"a retryable failure", QStringLiteral("stt_failed"), "record-detail-retry", "다시 시도"},
        {"too long to retry", QStringLiteral("duration_too_long"), "record-detail-retry-unavailable",
         "이 녹음은 다시 시도할 수 없어요."},
    };
    int index = 0;
    for (const auto &entry : cases) {
        SCOPED_TRACE(entry.name);
        // Each case gets its own id, "failed-0" to "failed-3", because the rows of the earlier
        // cases stay in the database.
        CounselRecordPtr record = failedVoiceRecord(QStringLiteral("failed-%1").arg(index++), entry.code);
        ASSERT_TRUE(record);
        open(record);
        EXPECT_EQ(find<ui::phone::DBadge>(QStringLiteral("record-detail-status"))->tone(), BadgeTone::red);
        EXPECT_EQ(find(QStringLiteral("record-detail-edit")), nullptr);
        // The block is polled for, since what it offers depends on the outbox row and may appear
        // after the screen itself has opened.
        NORVASH_ASSERT_EVENTUALLY(find(QString::fromUtf8(entry.key)));
        const QString key = QString::fromUtf8(entry.key);
        // Two of the outcomes are buttons and two are plain text, and their labels are read in
        // different ways. The test for "retry" looks at the end of the key, so
        // "record-detail-retry-unavailable" is rightly taken as text.
        const bool button = key.endsWith(u"manual-entry") || key.endsWith(u"retry");
        EXPECT_EQ(button ? buttonLabel(key) : wordText(key), QString::fromUtf8(entry.label));
        // The index was already raised when the record was made, so 2 means the second case, the
        // empty recognition with its manual entry button.
        if (index == 2)
            test::saveScreen(window.get(), QStringLiteral("phone-record-detail-failed"));
        navigator->popUntilFirst();
        NORVASH_ASSERT_EVENTUALLY(pushed->done);
    }
}

TEST_F(RecordDetailScreenTest, FailedRecoveryButtonsSayWhenTheyCannotGoOn)
{
    const struct {
        const char *code;
        const char *key;
        const char *busyLabel;
        const char *message;
        // The retry's failure comes back to the screen, whose snack offers
        // "다시 시도"; the manual entry says its failure itself, for 4 seconds.
        bool offersRetry;
    } cases[] = {
        {"stt_failed", "record-detail-retry", "다시 시도 중", "다시 시도하지 못했어요. 연결을 확인해 주세요.", true},
        {"stt_empty", "record-detail-manual-entry", "여는 중", "직접 입력 화면을 열지 못했어요. 다시 시도해 주세요.", false},
    };
    int index = 0;
    for (const auto &entry : cases) {
        SCOPED_TRACE(entry.code);
        CounselRecordPtr record = failedVoiceRecord(QStringLiteral("broken-%1").arg(index++),
                                                    QString::fromUtf8(entry.code));
        RecordDetailScreen *screen = open(record);
        const QString key = QString::fromUtf8(entry.key);
        NORVASH_ASSERT_EVENTUALLY(find(key));
        // Statements on the outbox table start failing only now. The screen needed that table to
        // find out which button to show, so failing it earlier would change the case being tested.
        failStatements(QStringLiteral("recording_outbox_rows"));
        tap(key);
        // The action must count as busy directly after the tap, before any result, so that a
        // second tap cannot start it twice.
        EXPECT_TRUE(screen->isActionBusy());
        settleScreen(screen);
        // The failure can arrive before the screen has settled. The busy label and the blocked
        // button are therefore checked only if the action is still running at this point.
        if (screen->isActionBusy()) {
            EXPECT_EQ(buttonLabel(key), QString::fromUtf8(entry.busyLabel));
            EXPECT_FALSE(tappable(key));
        }
        NORVASH_ASSERT_EVENTUALLY_EQ(snacks()->currentMessage(), QString::fromUtf8(entry.message));
        // Lifted before the next case, which has to write its own outbox row.
        failStatements(QString());
        if (entry.offersRetry) {
            ASSERT_NE(snackAction(), nullptr);
            EXPECT_EQ(snackAction()->text(), u"다시 시도");
        }
        // The snack is dismissed before waiting for the action to end, so the wait does not depend
        // on how long the snack would have stayed.
        snacks()->dismissCurrent();
        NORVASH_ASSERT_EVENTUALLY(!screen->isActionBusy());
        navigator->popUntilFirst();
        NORVASH_ASSERT_EVENTUALLY(pushed->done);
        snacks()->clearAll();
    }
}

TEST_F(RecordDetailScreenTest, RetryOpensTheProcessingScreenAndStaysBusyUntilItCloses)
{
    CounselRecordPtr record = failedVoiceRecord(QStringLiteral("again-1"), QStringLiteral("stt_failed"));
    RecordDetailScreen *screen = open(record);
    NORVASH_ASSERT_EVENTUALLY(find(QStringLiteral("record-detail-retry")));
    tap(QStringLiteral("record-detail-retry"));
    // The retry replaces the top screen, but the detail screen remains below it and keeps its busy
    // state until the processing screen is closed.
    NORVASH_ASSERT_EVENTUALLY(navigator->top() != screen);
    EXPECT_EQ(navigator->top()->objectName(), u"processing-screen");
    EXPECT_TRUE(screen->isActionBusy());
    // Going back is what ends the retry action, so the busy state is expected to clear only after
    // the detail screen is on top again.
    navigator->back();
    NORVASH_ASSERT_EVENTUALLY(navigator->top() == screen);
    NORVASH_ASSERT_EVENTUALLY(!screen->isActionBusy());
}

// --- the record's row: students and extraction ------------------------------------------

TEST_F(RecordDetailScreenTest, RecordRowGivesStudentChipsThatAddFromTheWholeRoster)
{
    // The row "rec-1" holds the student links, while the shown record is built separately with the
    // id "plain-1". Only the row id passed to open() connects the two.
    putRecord(QStringLiteral("rec-1"), QStringLiteral("typed"));
    runCoro(store->addRecordStudent(QStringLiteral("rec-1"), QStringLiteral("s1"), true));
    RecordDetailScreen *screen = open(plainRecord(QStringLiteral("글로 입력"), QStringLiteral("confirmed")),
                                      QStringLiteral("rec-1"));
    // The holder exists at once because a row id was given; the chips inside it appear only after
    // the row has been read, so they are polled for.
    ASSERT_NE(find(QStringLiteral("record-detail-student-future")), nullptr);
    NORVASH_ASSERT_EVENTUALLY(find<RecordStudentChips>(QStringLiteral("record-detail-students")));
    EXPECT_EQ(wordText(QStringLiteral("record-detail-class")), u"3학년 2반");
    auto *chips = find<RecordStudentChips>(QStringLiteral("record-detail-students"));
    ASSERT_NE(chips->chip(QStringLiteral("s1")), nullptr);
    EXPECT_FALSE(chips->chip(QStringLiteral("s1"))->removeButton()->isEnabled()) << "a counselling record's last student";
    NORVASH_ASSERT_EVENTUALLY(screen->m2Sections());
    EXPECT_TRUE(shown(QStringLiteral("record-detail-m2-future")));

    // The picker offers the whole roster; a linked student changes nothing.
    QTest::mouseClick(chips->addButton()->pressable(), Qt::LeftButton);
    NORVASH_ASSERT_EVENTUALLY(picker());
    // Two rows means that the linked student is offered too: the roster is s1 and s2, and s1 is
    // already on the record.
    EXPECT_EQ(picker()->visibleIndexes().size(), 2);
    // Each name's "N번" line stays inside its own row.
    QTest::qWait(300);
    for (int i : picker()->visibleIndexes()) {
        const QWidget *row = picker()->row(i);
        EXPECT_GE(row->height(), row->sizeHint().height()) << i;
        ASSERT_TRUE(picker()->rowSpec(i).subtitle.has_value());
    }
    test::saveScreen(window.get(), QStringLiteral("phone-record-detail-add-student"));
    pick(QStringLiteral("김민준"));
    NORVASH_ASSERT_EVENTUALLY(!picker());
    settleScreen(screen);
    // Picking the student who is already linked must leave one entry, not a duplicate.
    EXPECT_EQ(screen->coreRecord()->studentIds, QStringList{"s1"});

    // The chips are looked up again rather than reusing the earlier pointer, as updating the
    // record may have replaced the widget.
    QTest::mouseClick(find<RecordStudentChips>(QStringLiteral("record-detail-students"))->addButton()->pressable(),
                      Qt::LeftButton);
    NORVASH_ASSERT_EVENTUALLY(picker());
    pick(QStringLiteral("이서연"));
    // The record is checked for null on each poll because it may be between two loads. The chip is
    // waited for separately, since the data can be there before the widgets follow.
    NORVASH_ASSERT_EVENTUALLY(screen->coreRecord() && screen->coreRecord()->studentIds.size() == 2);
    NORVASH_ASSERT_EVENTUALLY(find<RecordStudentChips>(QStringLiteral("record-detail-students"))
                              && find<RecordStudentChips>(QStringLiteral("record-detail-students"))->chip(QStringLiteral("s2")));
    test::saveScreen(window.get(), QStringLiteral("phone-record-detail-students"));
}

TEST_F(RecordDetailScreenTest, RevisionHistoryNeedsTheRecordRow)
{
    // The service answers with an empty list, which is enough to show whether the menu entry gets
    // as far as a visible answer.
    service.on("GET", QStringLiteral("/records/{id}/revisions"), [](const fake::FakeRequest &) {
        return fake::FakeResponse::json(200, Json{{"items", Json::array()}});
    });
    // The pass without the row comes first. Both passes show the same menu, and only the result of
    // choosing the history differs.
    for (const bool withRow : {false, true}) {
        SCOPED_TRACE(withRow ? "with the row" : "without the row");
        if (withRow)
            putRecord(QStringLiteral("rec-2"), QStringLiteral("typed"));
        RecordDetailScreen *screen = open(plainRecord(QStringLiteral("글로 입력"), QStringLiteral("confirmed")),
                                          withRow ? std::optional<QString>(QStringLiteral("rec-2")) : std::nullopt);
        tap(QStringLiteral("record-detail-menu"));
        NORVASH_ASSERT_EVENTUALLY(picker());
        EXPECT_EQ(picker()->rowSpec(0).label, u"수정 이력");
        EXPECT_EQ(picker()->rowSpec(1).label, u"삭제");
        EXPECT_TRUE(picker()->rowSpec(1).destructive);
        pick(QStringLiteral("수정 이력"));
        NORVASH_ASSERT_EVENTUALLY(!picker());
        settleScreen(screen);
        if (withRow) {
            // Any visible answer will do here, a dialog or a snack. If it is a dialog it is
            // closed, so that it cannot cover the screen in what follows.
            NORVASH_ASSERT_EVENTUALLY(topOverlay() || snackAction() || snacks()->isVisible());
            if (ModalOverlay *dialog = topOverlay())
                dialog->pop(std::nullopt);
        } else {
            // Nothing is expected to happen, so there is no condition to poll. The pause gives an
            // unwanted dialog the chance to appear before its absence is checked.
            QTest::qWait(50);
            EXPECT_EQ(topOverlay(), nullptr);
        }
        navigator->popUntilFirst();
        NORVASH_ASSERT_EVENTUALLY(pushed->done);
        NORVASH_ASSERT_EVENTUALLY(!topOverlay());
    }
}

// --- actions -------------------------------------------------------------------------------

TEST_F(RecordDetailScreenTest, HomePopsToTheFirstRouteWithoutTabs)
{
    // A second route is put below the detail screen, so depth goes from 1 to 3. Home must then end
    // both pushes, whereas a plain back would stop at depth 2.
    auto below = start(navigator->push(phoneStandInScreen(QStringLiteral("가운데"))));
    open(plainRecord(QStringLiteral("글로 입력"), QStringLiteral("confirmed")));
    EXPECT_EQ(navigator->depth(), 3);
    tap(QStringLiteral("record-detail-home"));
    NORVASH_ASSERT_EVENTUALLY(navigator->depth() == 1);
    NORVASH_ASSERT_EVENTUALLY(pushed->done && below->done);
}

TEST_F(RecordDetailScreenTest, EditOpensTheDraftReviewAndShowsTheSavedText)
{
    CounselRecordPtr record = typedRecord();
    // The screen gets both the record and its row id, so the edit works on a record that is really
    // stored.
    RecordDetailScreen *screen = open(record, record->recordId());
    tap(QStringLiteral("record-detail-edit"));
    // The wait has already confirmed the type with qobject_cast, so the static_cast that follows
    // holds.
    NORVASH_ASSERT_EVENTUALLY(qobject_cast<DraftReviewScreen *>(navigator->top()));
    auto *review = static_cast<DraftReviewScreen *>(navigator->top());
    EXPECT_FALSE(review->isNewDraft());
    review->body()->setWholeText(QStringLiteral("교사가 고친 상담 일지"));
    tap(QStringLiteral("draft-save"));
    NORVASH_ASSERT_EVENTUALLY(navigator->top() == screen);
    // The detail screen was not reopened: it must take over the saved text on its own after the
    // review closes.
    NORVASH_ASSERT_EVENTUALLY_EQ(wordText(QStringLiteral("record-detail-draft")), u"교사가 고친 상담 일지");
    EXPECT_EQ(text(QStringLiteral("record-detail-heading")), u"상담 일지");
    // Saving in the review also confirms the record, which is why the heading above reads as a
    // finished journal and not as a draft.
    EXPECT_EQ(screen->shownRecord()->status(), u"confirmed");
}

TEST_F(RecordDetailScreenTest, DeleteAsksMovesToTheTrashAndUndoRestores)
{
    CounselRecordPtr record = typedRecord();
    RecordDetailScreen *screen = open(record);

    // While the PDF is being made, the menu is closed and deletion refused.
    HeldSaveDialog held;
    // Replaced before the PDF tap, so the export gets stuck in the held dialog and the busy state
    // lasts as long as the test needs.
    SaveDialog::setCurrent(&held);
    tap(QStringLiteral("record-detail-pdf"));
    NORVASH_ASSERT_EVENTUALLY(held.requests == 1);
    ASSERT_TRUE(screen->isExportingPdf());
    settleScreen(screen);
    EXPECT_EQ(buttonLabel(QStringLiteral("record-detail-pdf")), u"PDF 만드는 중");
    EXPECT_FALSE(tappable(QStringLiteral("record-detail-menu")));
    // Called directly because the menu cannot be tapped now. This shows that deletion itself
    // refuses during an export and does not rely on the closed menu; it ends without a dialog or a
    // haptic.
    runCoro(screen->_delete(record));
    EXPECT_EQ(topOverlay(), nullptr);
    EXPECT_EQ(haptics.heavy, 0);
    // The export has to finish before the dialog is swapped back and "held" leaves scope, since
    // the waiting coroutine still uses that object.
    held.released = true;
    NORVASH_ASSERT_EVENTUALLY(!screen->isExportingPdf());
    SaveDialog::setCurrent(&saver);
    settleScreen(screen);

    tap(QStringLiteral("record-detail-menu"));
    NORVASH_ASSERT_EVENTUALLY(picker());
    pick(QStringLiteral("삭제"));
    NORVASH_ASSERT_EVENTUALLY(dialogButton(QStringLiteral("삭제")));
    // The strong haptic comes with the question, before anything has been confirmed.
    EXPECT_EQ(haptics.heavy, 1);
    EXPECT_TRUE(dialogText().contains(u"이 기록을 삭제할까요?"));
    EXPECT_TRUE(dialogText().contains(u"휴지통으로 이동해요."));
    test::saveScreen(window.get(), QStringLiteral("phone-record-detail-delete"));
    QTest::mouseClick(dialogButton(QStringLiteral("삭제")), Qt::LeftButton);
    // Confirming closes the detail screen by itself, so the push ends without the test going back.
    NORVASH_ASSERT_EVENTUALLY(pushed->done);
    EXPECT_EQ(navigator->depth(), 1);
    EXPECT_EQ(store->recordForId(record->id()), nullptr);
    NORVASH_ASSERT_EVENTUALLY(snackAction());
    EXPECT_EQ(snackAction()->text(), u"되돌리기");
    EXPECT_EQ(snacks()->currentMessage(), u"기록을 휴지통으로 옮겼어요.");
    // The detail screen has already closed at this point, so the undo must work from the snack
    // alone and bring the record back under the same id.
    QTest::mouseClick(snackAction(), Qt::LeftButton);
    NORVASH_ASSERT_EVENTUALLY(store->recordForId(record->id()));
}

// --- no open account ----------------------------------------------------------------------

TEST_F(RecordDetailScreenTest, WithoutAnAccountTheScreenShowsWhatItWasGiven)
{
    // Made while still signed in, because the outbox row needs the account's scope. The pointer
    // keeps the record usable after signing out.
    CounselRecordPtr record = failedVoiceRecord(QStringLiteral("failed-x"), QStringLiteral("stt_failed"));
    runCoro(session().signOut());
    runCoro(store->refresh());
    RecordDetailScreen *screen = open(record, QStringLiteral("rec-x"));
    // The code "stt_failed" would give a retry button if the outbox could be read. Without an
    // account it cannot, so the screen falls back to the same hint as for a record with no row on
    // this device.
    NORVASH_ASSERT_EVENTUALLY(find(QStringLiteral("record-detail-retry-device-guide")));
    EXPECT_EQ(wordText(QStringLiteral("record-detail-student")), u"김민준 (3학년 2반)");
    EXPECT_EQ(find(QStringLiteral("record-detail-students")), nullptr);
    // A row id was passed, but there is no account to read it from, so neither the chips nor the
    // extraction sections are built.
    EXPECT_EQ(screen->m2Sections(), nullptr);
    tap(QStringLiteral("record-detail-menu"));
    NORVASH_ASSERT_EVENTUALLY(picker());
    pick(QStringLiteral("수정 이력"));
    NORVASH_ASSERT_EVENTUALLY(!picker());
    QTest::qWait(50);
    EXPECT_EQ(topOverlay(), nullptr);
}

} // namespace
} // namespace norvash::mobile
