// The record-slot editor in the slot list's dialog, signed in over a real
// account database, against the development service with the draft and
// output routes scripted by each test: what it shows for a draft, its draft
// options, the order of its loads, and the sentence operations and dialogs.
#include "RootTestSupport.h"

#include "core/Async.h"
#include "desktop/students/StudentsPage.h"
#include "desktop/students/slots/DesktopStudentRecordSlots.h"
#include "shared/recordslots/RecordSlotDetailScreen.h"
#include "shared/recordslots/RecordSlotLabels.h"
#include "shared/recordslots/TeacherMemoNotice.h"
#include "support/CoroTest.h"
#include "ui/DModal.h"
#include "ui/DPressable.h"
#include "ui/DSegmentedControl.h"
#include "ui/DsDialog.h"
#include "ui/KoreanWordText.h"
#include "ui/ModalTestSupport.h"
#include "ui/PhoneKit.h"
#include "ui/ReorderableColumn.h"
#include "ui/Tokens.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace norvash;
using namespace norvash::test;
using namespace std::chrono_literals;

namespace {

Json detailSentence(const char *id, const char *text, QStringList evidence = {}, Json extra = Json::object())
{
    Json ids = Json::array();
    for (const QString &e : evidence)
        ids.push_back(e.toStdString());
    Json sentence{{"id", id}, {"ord", 1}, {"text", text}, {"support_state", "supported"}, {"evidence_ids", ids}};
    for (const auto &[field, value] : extra.items())
        sentence[field] = value;
    return sentence;
}

Json fiveSentences()
{
    return Json::array({detailSentence("s1", "수업 시간에 친구의 말을 끝까지 들음.", {"e1"}),
                        detailSentence("s2", "모둠 활동에서 의견을 정리해 발표함.", {"e2"}),
                        detailSentence("s3", "실험 결과를 표로 나타냄.", {"e3"}),
                        detailSentence("s4", "어려운 친구를 도와 함께 과제를 마침.", {"e1", "e2"}),
                        detailSentence("s5", "학급 행사 준비에 앞장섬.", {"e3"})});
}

Json detailEvidence(const char *id, const char *label, const char *content, const char *review = "reviewed")
{
    return Json{{"id", id},          {"label", label},    {"record_id", "r1"},
                {"date", "2026-03-03T01:00:00Z"}, {"kind", "observation"}, {"domain", "academic"},
                {"content", content}, {"review_state", review}, {"version", 1}};
}

Json detailCatalog()
{
    const auto definition = [](const char *key, const char *name, Json extra = Json::object()) {
        Json slot{{"key", key},        {"display_name", name}, {"period", "year"}, {"writer", "homeroom"},
                  {"sources", "evidence"}, {"ready", true},      {"semester_split_allowed", false}};
        for (const auto &[field, value] : extra.items())
            slot[field] = value;
        return slot;
    };
    return Json{{"slots", Json::array({definition("behavior", "행동특성 및 종합의견"),
                                       definition("creative:career", "진로활동 특기사항",
                                                  Json{{"expected_parts", Json::array({"a", "b", "c"})}}),
                                       definition("subject:math", "수학 세부능력 및 특기사항"),
                                       definition("subject:art", "미술 세부능력 및 특기사항", Json{{"free_semester", true}})})},
                {"rulebook", Json{{"year", 2025}, {"revision", 1}, {"sha256", std::string(64, '0')}}},
                {"rulebook_stale", false},
                {"needs_setup", false},
                {"default_semester", 1}};
}

struct SentRequest {
    QString method;
    QString path;
    Json body;
};

class RecordSlotDetailTest : public ModalFixture {
protected:
    void SetUp() override
    {
        ModalFixture::SetUp();
        window->resize(1000, 800);
        setDetachedErrorHandler([this](std::exception_ptr, const QString &what) { uncaught.append(what); });
        ASSERT_TRUE(dev.listen());
        instance = std::make_unique<SessionInstance>(dev.service.baseUrl(), clock);
        runCoro(instance->client->startSignup(QStringLiteral("teacher@example.com")));
        runCoro(instance->session->signUp(QStringLiteral("teacher@example.com"),
                                          dev.mailed.value(QStringLiteral("teacher@example.com")),
                                          QStringLiteral("password-s3cr3t")));
        ASSERT_EQ(instance->session->status(), SessionStatus::signedIn);
        script();
    }

    void TearDown() override
    {
        waitUntil([this] {
            if (top() && !top()->isClosing())
                top()->pop();
            return top() == nullptr && !screen;
        });
        delete list.data();
        QCoreApplication::processEvents();
        setDetachedErrorHandler(nullptr);
        EXPECT_TRUE(uncaught.isEmpty()) << uncaught.join(QStringLiteral("; ")).toStdString();
        instance.reset();
        ModalFixture::TearDown();
    }

    Json &output() { return detail["current"]; }

    fake::FakeResponse answer(const fake::FakeRequest &request, Json body)
    {
        sent.append({QString::fromLatin1(request.method), request.path, request.body.isEmpty() ? Json() : request.json()});
        fake::FakeResponse response = outputFailure ? *outputFailure : fake::FakeResponse::json(200, body);
        response.delayMs = outputDelayMs;
        return response;
    }

    void script()
    {
        fake::FakeService &service = dev.service;
        // The list's own routes; the catalogue before "/record-slots/{id}",
        // which would match it too.
        service.on("GET", QStringLiteral("/classes/{id}/record-settings"), [](const fake::FakeRequest &) {
            return fake::FakeResponse::json(200, Json{{"class_id", "c1"},
                                                      {"academic_year", 2025},
                                                      {"school_level", "middle"},
                                                      {"subjects", Json::array()},
                                                      {"creative_areas", Json::array({"career"})}});
        });
        service.on("GET", QStringLiteral("/record-slots/catalog"),
                   [this](const fake::FakeRequest &) { return fake::FakeResponse::json(200, catalog); });
        service.on("GET", QStringLiteral("/students/{id}/record-slots"),
                   [this](const fake::FakeRequest &) { return fake::FakeResponse::json(200, cards); });
        service.on("GET", QStringLiteral("/record-slots/{id}"), [this](const fake::FakeRequest &) {
            ++detailLoads;
            fake::FakeResponse response =
                loadFailure ? *loadFailure : fake::FakeResponse::json(200, detail);
            response.delayMs = detailDelays.isEmpty() ? 0 : detailDelays.takeFirst();
            return response;
        });
        service.on("PATCH", QStringLiteral("/record-slots/{id}"), [this](const fake::FakeRequest &request) {
            fake::FakeResponse response = answer(request, Json::object());
            const Json body = request.json();
            if (!outputFailure)
                for (const auto &[field, value] : body.items())
                    detail[field] = value;
            return response;
        });
        for (const char *method : {"POST", "DELETE", "PUT", "PATCH"}) {
            const QString route = QByteArray(method) == "POST" ? QStringLiteral("/outputs/{id}/sentences")
                : QByteArray(method) == "PUT"                ? QStringLiteral("/outputs/{id}/sentences/order")
                                                               : QStringLiteral("/outputs/{id}/sentences/{sentence}");
            service.on(method, route, [this](const fake::FakeRequest &request) { return answer(request, output()); });
        }
        service.on("PATCH", QStringLiteral("/outputs/{id}/sentences/{sentence}/evidence-gate"),
                   [this](const fake::FakeRequest &request) {
                       return answer(request, Json{{"status", "teacher_confirmed"}, {"reason_codes", Json::array()}});
                   });
        service.on("PATCH", QStringLiteral("/outputs/{id}/sentences/{sentence}/bias-flags/{kind}"),
                   [this](const fake::FakeRequest &request) {
                       return answer(request, Json{{"flag_kind", request.params.value(QStringLiteral("kind")).toStdString()},
                                                   {"count", 1},
                                                   {"teacher_judgment", "confirmed"}});
                   });
    }

    RecordSlotCardDto slotCard() const
    {
        Json json{{"draft_id", "d-1"},
                  {"slot_key", slotKey.toStdString()},
                  {"display_name", "행동특성 및 종합의견"},
                  {"state", "ai"},
                  {"achievement_count", achievementCount},
                  {"auto_refresh_paused", autoRefreshPaused}};
        return RecordSlotCardDto::fromJson(json);
    }

    // Opens the editor as the slot list does: in an extra-large dialog whose
    // body is as high as the list gives it in this window, behind the
    // list's dismissal guard.
    RecordSlotDetailScreen *openScreen()
    {
        guard = new DismissalGuard(window.get());
        RecordSlotDetailScreenArgs args;
        args.client = instance->client.get();
        args.studentId = QStringLiteral("s1");
        args.card = slotCard();
        args.catalog = RecordSlotCatalogDto::fromJson(catalog);
        args.schoolLevel = schoolLevel;
        args.onChanged = [this] { ++changes; };
        args.dismissalGuard = guard;
        DModalOptions options;
        options.size = DModalSize::xlarge;
        options.showClose = true;
        options.dismissalGuard = guard;
        shown = start(showDModal<bool>(
            window.get(), QStringLiteral("행동특성 및 종합의견"),
            [this, args](ModalOverlay &) {
                auto *made = new RecordSlotDetailScreen(args);
                made->setFixedHeight(610);
                screen = made;
                DModalParts parts;
                parts.body = made;
                return parts;
            },
            options));
        return screen;
    }
    bool settled() const { return screen && !screen->isLoading(); }
    RecordSlotDetailScreen *openLoaded()
    {
        openScreen();
        EXPECT_TRUE(waitUntil([this] { return settled(); }));
        settle();
        return screen;
    }
    static void settle()
    {
        for (int i = 0; i < 6; ++i)
            QCoreApplication::processEvents();
    }
    // Waits until a load started after `before` loads has been shown. A
    // saved option is read back by the client itself before the screen's
    // own reload: `before` + 1 then.
    bool reloaded(int before)
    {
        const bool done = waitUntil([this, before] { return detailLoads > before && settled(); });
        settle();
        return done;
    }

    template<typename T = QWidget>
    T *child(const QString &name) const
    {
        return screen ? screen->findChild<T *>(name) : nullptr;
    }
    bool visible(const QString &name) const
    {
        QWidget *widget = child(name);
        return widget && widget->isVisibleTo(screen);
    }
    QString textOf(const QString &name) const
    {
        auto *text = child<KoreanWordText>(name);
        return text && text->isVisibleTo(screen) ? text->text() : QStringLiteral("<none>");
    }
    QString noticeText() const
    {
        QWidget *box = child(QStringLiteral("record-slot-notice"));
        auto *text = box ? box->findChild<KoreanWordText *>() : nullptr;
        return text ? text->text() : QStringLiteral("<none>");
    }
    void press(QWidget *target)
    {
        ASSERT_NE(target, nullptr);
        ASSERT_TRUE(target->isEnabled());
        QTest::mouseClick(target, Qt::LeftButton, {}, target->rect().center());
        settle();
    }
    // The requests sent to one kind of route.
    QList<SentRequest> sentTo(const QString &method) const
    {
        QList<SentRequest> found;
        for (const SentRequest &request : sent)
            if (request.method == method)
                found.append(request);
        return found;
    }
    // Drags a sentence card by its handle to a height in the sentence column.
    void drag(const QString &sentenceId, int columnY)
    {
        auto *column = child<ReorderableColumn>(QStringLiteral("record-slot-sentences"));
        QWidget *handle = child(QStringLiteral("record-slot-sentence-handle-") + sentenceId);
        ASSERT_TRUE(column && handle);
        const QPoint from = handle->rect().center();
        const QPoint to = handle->mapFrom(column, QPoint(column->width() / 2, columnY));
        QTest::mousePress(handle, Qt::LeftButton, {}, from);
        QTest::mouseMove(handle, from + QPoint(0, to.y() > from.y() ? 12 : -12));
        QTest::mouseMove(handle, to);
        QTest::mouseRelease(handle, Qt::LeftButton, {}, to);
        settle();
    }
    // The sentence dialog on top, if any.
    QPlainTextEdit *sentenceText() const { return find<QPlainTextEdit>(QStringLiteral("record-slot-sentence-text")); }
    DsCheckRow *evidenceRow(const QString &id) const
    {
        return find<DsCheckRow>(QStringLiteral("record-slot-sentence-evidence-") + id);
    }

    RootDevService dev;
    VirtualClock clock{QDateTime(QDate(2026, 3, 4), QTime(10, 0))};
    std::unique_ptr<SessionInstance> instance;
    QPointer<DesktopStudentRecordSlots> list;
    QPointer<RecordSlotDetailScreen> screen;
    QPointer<DismissalGuard> guard;
    std::shared_ptr<Started<std::optional<bool>>> shown;
    QStringList uncaught;

    QString slotKey = QStringLiteral("behavior");
    QString schoolLevel = QStringLiteral("middle");
    qint64 achievementCount = 0;
    bool autoRefreshPaused = false;
    Json catalog = detailCatalog();
    Json detail{{"id", "d-1"},
                {"slot_key", "behavior"},
                {"state", "ai"},
                {"current", Json{{"id", "o-1"}, {"type", "record_slot"}, {"status", "draft"},
                                 {"student", Json{{"id", "s1"}, {"number", 1}, {"name", "김하늘"}}},
                                 {"created_at", "2026-03-04T01:00:00Z"},
                                 {"byte_count", 1234}, {"limit_bytes", 1500}, {"flags", Json::array()},
                                 {"sentences", fiveSentences()}}},
                {"proposal", nullptr},
                {"evidence", Json::array({detailEvidence("e1", "E1", "친구의 말을 끝까지 들음."),
                                          detailEvidence("e2", "E2", "모둠 의견을 정리함."),
                                          detailEvidence("e3", "E3", "실험 결과를 표로 나타냄.")})},
                {"stale_count", 0},
                {"not_required", false},
                {"length_preset", "normal"}};
    int detailLoads = 0;
    QList<int> detailDelays;
    std::optional<fake::FakeResponse> loadFailure;
    std::optional<fake::FakeResponse> outputFailure;
    int outputDelayMs = 0;
    QList<SentRequest> sent;
    int changes = 0;
    Json cards = Json::array({Json{{"draft_id", "d-1"},
                                   {"slot_key", "behavior"},
                                   {"display_name", "행동특성 및 종합의견"},
                                   {"state", "ai"},
                                   {"preview", "수업 시간에 친구의 말을 끝까지 들음."},
                                   {"evidence_count", 3},
                                   {"bytes", 1620},
                                   {"limit_bytes", 1500},
                                   {"ready", true}}});
};

fake::FakeResponse refusal(int status, const char *code, const char *message = "거절했어요.")
{
    return fake::FakeResponse::json(status, Json{{"code", code}, {"message", message}});
}

// --- what the screen shows ----------------------------------------------------------------

TEST_F(RecordSlotDetailTest, ADraftWithFlagsMemosAndOverLimitInTheListsDialog)
{
    // Through the list itself, whose card opens this screen.
    output()["byte_count"] = 1620;
    output()["flags"] = Json::array({"over_limit", "dup_in_class"});
    output()["snapshot"] = Json{{"teacher_memos", Json::array({Json{{"kind", "memo"}, {"text", "학부모 상담 내용은 빼 주세요."}}})}};
    output()["sentences"][1]["flags"] = Json::array({Json{{"rule_key", "style_ending"}}});
    output()["sentences"][2]["support_state"] = "unsupported";
    output()["sentences"][2]["evidence_ids"] = Json::array();
    output()["sentences"][1]["evidence_labels"] = Json::array({"E2"});
    output()["sentences"][0]["evidence_labels"] = Json::array({"E1"});

    StudentRecordSlotsArgs args;
    args.client = instance->client.get();
    args.studentId = QStringLiteral("s1");
    args.classId = QStringLiteral("c1");
    list = new DesktopStudentRecordSlots(args);
    auto *layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(24, 24, 24, 24);
    layout->addWidget(list);
    ASSERT_TRUE(waitUntil([this] { return list->shownLoad() && !list->isLoading(); }))
        << [this] {
               auto *failed = list->findChild<QWidget *>(QStringLiteral("record-slots-failed"));
               QStringList texts;
               if (failed)
                   for (auto *t : failed->findChildren<KoreanWordText *>())
                       texts.append(t->text());
               return texts.join(QLatin1Char('|')).toStdString();
           }();
    settle();
    press(list->findChild<QWidget *>(QStringLiteral("record-slot-card-behavior")));
    ASSERT_TRUE(waitUntil([this] {
        screen = find<RecordSlotDetailScreen>(QStringLiteral("record-slot-detail"));
        return settled() && screen->detail();
    }));
    settle();
    EXPECT_EQ(card()->width(), _dims(DModalSize::xlarge).width);
    EXPECT_EQ(textOf(QStringLiteral("record-slot-length")), QStringLiteral("1,620 / 1,500 Byte (약 540자)"));
    ASSERT_TRUE(child(QStringLiteral("record-slot-over-limit")));
    EXPECT_EQ(child(QStringLiteral("record-slot-over-limit"))->findChild<KoreanWordText *>()->text(),
              QStringLiteral("글자 수가 한도를 넘었어요. 문장을 줄인 뒤 확정해 주세요."));
    ASSERT_TRUE(child(QStringLiteral("record-slot-warning-dup_in_class")));
    ASSERT_TRUE(screen->findChild<TeacherMemoNotice *>());
    EXPECT_EQ(screen->findChild<TeacherMemoNotice *>()->shownLines(), QStringList{QStringLiteral("학부모 상담 내용은 빼 주세요.")});
    // The dialog gives the screen its whole body; only the screen's column scrolls.
    EXPECT_EQ(screen->height(), screen->heightForWidth(screen->width()));
    EXPECT_TRUE(visible(QStringLiteral("record-slot-footer")));
    const QString path = saveScreen(window.get(), QStringLiteral("record-slot-detail"));
    EXPECT_FALSE(path.isEmpty());
    auto *scroll = child<QScrollArea>(QStringLiteral("record-slot-detail-scroll"));
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    settle();
    saveScreen(window.get(), QStringLiteral("record-slot-detail-sentences"));
}

TEST_F(RecordSlotDetailTest, ShowsASpinnerThenTheDetailAndAFailedLoadOffersAnotherTry)
{
    // Answers held long enough that a loaded machine still sees the screen
    // waiting for them.
    detailDelays = {2000};
    openScreen();
    settle();
    EXPECT_TRUE(visible(QStringLiteral("record-slot-spinner")));
    ASSERT_TRUE(waitUntil([this] { return visible(QStringLiteral("record-slot-summary")); }));
    EXPECT_FALSE(child(QStringLiteral("record-slot-spinner")));

    // A reload keeps the detail on screen until it has an answer; a failed
    // one shows why, and another try brings the detail back.
    loadFailure = refusal(422, "needs_setup");
    detailDelays = {2000};
    screen->_reload();
    settle();
    EXPECT_TRUE(screen->isLoading());
    EXPECT_TRUE(visible(QStringLiteral("record-slot-summary")));
    ASSERT_TRUE(waitUntil([this] { return visible(QStringLiteral("record-slot-load-error")); }));
    EXPECT_EQ(textOf(QStringLiteral("record-slot-load-error-text")), QStringLiteral("먼저 학교급을 골라 주세요."));
    EXPECT_FALSE(visible(QStringLiteral("record-slot-summary")));
    loadFailure.reset();
    press(child(QStringLiteral("record-slot-reload")));
    ASSERT_TRUE(waitUntil([this] { return visible(QStringLiteral("record-slot-summary")); }));
    EXPECT_FALSE(child(QStringLiteral("record-slot-load-error")));
}

TEST_F(RecordSlotDetailTest, WithoutACurrentOutputTheEmptyCardSaysWhatCanBeDone)
{
    const struct {
        const char *name;
        bool notRequired;
        bool evidence;
        qint64 achievements;
        QString text;
        bool hint;
        std::optional<bool> generateEnabled; // none: no footer at all
    } cases[] = {
        {"not required", true, true, 0, QStringLiteral("모인 근거로 초안을 만들 수 있어요"), false, std::nullopt},
        {"achievements only", false, false, 2, QStringLiteral("모인 근거로 초안을 만들 수 있어요"), false, true},
        {"nothing", false, false, 0, QStringLiteral("아직 이 항목에 쓸 근거가 없어요."), true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        detail["current"] = nullptr;
        detail["not_required"] = c.notRequired;
        detail["evidence"] = c.evidence ? Json::array({detailEvidence("e1", "E1", "발표함.")}) : Json::array();
        achievementCount = c.achievements;
        openLoaded();
        EXPECT_EQ(textOf(QStringLiteral("record-slot-empty-text")), c.text);
        EXPECT_EQ(textOf(QStringLiteral("record-slot-empty-hint")),
                  c.hint ? QStringLiteral("학생 기록을 열어 AI가 찾은 근거에 '맞아요'를 누르면 여기에 모여요.")
                         : QStringLiteral("<none>"));
        EXPECT_FALSE(child(QStringLiteral("record-slot-summary")));
        EXPECT_FALSE(child(QStringLiteral("record-slot-add-sentence")));
        EXPECT_EQ(visible(QStringLiteral("record-slot-footer")), c.generateEnabled.has_value());
        if (c.generateEnabled) {
            auto *generate = child<ui::phone::PrimaryButton>(QStringLiteral("record-slot-generate"));
            ASSERT_TRUE(generate);
            EXPECT_EQ(generate->reactsToTaps(), *c.generateEnabled);
        }
        top()->pop();
        ASSERT_TRUE(waitUntil([this] { return !screen; }));
    }
}

TEST_F(RecordSlotDetailTest, TheSummaryReadsTheStateLengthAndEvidence)
{
    const struct {
        const char *state;
        const char *status;
        QString label;
        ui::phone::BadgeTone tone;
    } cases[] = {
        {"ai", "draft", QStringLiteral("초안"), ui::phone::BadgeTone::blue},
        {"edited", "draft", QStringLiteral("고침"), ui::phone::BadgeTone::blue},
        {"confirmed", "confirmed", QStringLiteral("확정"), ui::phone::BadgeTone::green},
        {"not_required", "draft", QStringLiteral("안 씀"), ui::phone::BadgeTone::blue},
        {"x", "draft", QStringLiteral("없음"), ui::phone::BadgeTone::blue},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.state);
        detail["state"] = c.state;
        output()["status"] = c.status;
        openLoaded();
        auto *badge = child<ui::phone::DBadge>(QStringLiteral("record-slot-state-badge"));
        ASSERT_TRUE(badge);
        EXPECT_EQ(badge->accessibleName(), c.label);
        EXPECT_EQ(badge->tone(), c.tone);
        EXPECT_EQ(textOf(QStringLiteral("record-slot-length")), recordSlotLengthLabel(1234, 1500));
        EXPECT_EQ(textOf(QStringLiteral("record-slot-evidence-count")), QStringLiteral("근거 3"));
        top()->pop();
        ASSERT_TRUE(waitUntil([this] { return !screen; }));
    }

    // Blank sentences beside a teacher memo have no length worth showing;
    // without a memo the length stays.
    for (const bool memo : {true, false}) {
        SCOPED_TRACE(memo);
        output()["status"] = "draft";
        output()["sentences"] = Json::array({detailSentence("b1", "  ")});
        output()["snapshot"] = Json{{"teacher_memos", memo ? Json::array({Json{{"kind", "memo"}, {"text", "빈 칸"}}})
                                                           : Json::array()}};
        openLoaded();
        EXPECT_EQ(textOf(QStringLiteral("record-slot-length")) == QStringLiteral("<none>"), memo);
        top()->pop();
        ASSERT_TRUE(waitUntil([this] { return !screen; }));
    }
}

TEST_F(RecordSlotDetailTest, TheStaleCardSaysWhyNewRecordsAreNotInTheDraftYet)
{
    const struct {
        const char *name;
        bool paused;
        bool evidence;
        QString text;
    } cases[] = {
        {"paused", true, true, QStringLiteral("자동 갱신 쉬는 중 · AI 새 초안을 직접 만들 수 있어요")},
        {"waiting", false, true, QStringLiteral("새 기록 2건이 아직 반영 안 됐어요 · 자동 갱신을 기다리고 있어요")},
        {"no evidence", false, false, QStringLiteral("새 기록 2건이 아직 초안에 반영되지 않았어요.")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        autoRefreshPaused = c.paused;
        detail["stale_count"] = 2;
        if (!c.evidence)
            detail["evidence"] = Json::array();
        openLoaded();
        EXPECT_EQ(textOf(QStringLiteral("record-slot-stale-text")), c.text);
        EXPECT_EQ(visible(QStringLiteral("record-slot-stale-generate")), c.paused);
        top()->pop();
        ASSERT_TRUE(waitUntil([this] { return !screen; }));
    }
}

TEST_F(RecordSlotDetailTest, MissingMergedPartsNameTheExpectedPartsNoSentenceHas)
{
    const struct {
        const char *name;
        const char *slot;
        QStringList sentenceParts;
        QString text;
    } cases[] = {
        {"two missing", "creative:career", {QStringLiteral("a")}, QStringLiteral("빠진 영역: b, c")},
        {"all present", "creative:career", {QStringLiteral("c"), QStringLiteral("a"), QStringLiteral("b")},
         QStringLiteral("빠진 영역: 확인해 주세요")},
        {"no definition", "creative:club", {}, QStringLiteral("빠진 영역: 확인해 주세요")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        slotKey = QString::fromLatin1(c.slot);
        output()["flags"] = Json::array({"missing_merged_part"});
        for (qsizetype i = 0; i < c.sentenceParts.size(); ++i)
            output()["sentences"][std::size_t(i)]["parts"] = Json::array({c.sentenceParts[i].toStdString()});
        openLoaded();
        QWidget *warning = child(QStringLiteral("record-slot-warning-missing_merged_part"));
        ASSERT_TRUE(warning);
        EXPECT_EQ(warning->findChild<KoreanWordText *>()->text(), c.text);
        EXPECT_FALSE(child(QStringLiteral("record-slot-over-limit")));
        top()->pop();
        ASSERT_TRUE(waitUntil([this] { return !screen; }));
    }
}

// --- draft options ------------------------------------------------------------------------------

TEST_F(RecordSlotDetailTest, TheLengthSelectorSavesOnlyTheLengthThenReloads)
{
    openLoaded();
    auto *length = child<DSegmentedControl>(QStringLiteral("record-slot-length-preset"));
    ASSERT_TRUE(length);
    EXPECT_EQ(length->value(), QStringLiteral("normal"));
    const int before = detailLoads;
    outputDelayMs = 150;
    press(length->segment(QStringLiteral("long")));
    EXPECT_TRUE(screen->isBusy());
    EXPECT_TRUE(guard->value());
    ASSERT_TRUE(reloaded(before + 1));
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].method, QStringLiteral("PATCH"));
    EXPECT_EQ(sent[0].path, QStringLiteral("/record-slots/d-1"));
    EXPECT_EQ(sent[0].body, (Json{{"length_preset", "long"}}));
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(screen->isBusy());
    EXPECT_FALSE(guard->value());
    EXPECT_EQ(child<DSegmentedControl>(QStringLiteral("record-slot-length-preset"))->value(), QStringLiteral("long"));

    // A refusal shows its reason in the red notice and keeps what was shown.
    outputFailure = refusal(422, "validation_error");
    const int loads = detailLoads;
    press(child<DSegmentedControl>(QStringLiteral("record-slot-length-preset"))->segment(QStringLiteral("short")));
    ASSERT_TRUE(waitUntil([this] { return noticeText() != QStringLiteral("<none>"); }));
    EXPECT_EQ(noticeText(), QStringLiteral("입력 내용을 확인해 주세요."));
    EXPECT_EQ(detailLoads, loads);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(screen->lengthPreset(), QStringLiteral("long"));
}

TEST_F(RecordSlotDetailTest, TheCareerHopeFieldFillsFromTheCandidateAndSavesTrimmed)
{
    openLoaded();
    EXPECT_FALSE(child(QStringLiteral("record-slot-career-hope")));
    top()->pop();
    ASSERT_TRUE(waitUntil([this] { return !screen; }));

    slotKey = QStringLiteral("creative:career");
    detail["career_hope_candidate"] = "과학자";
    openLoaded();
    auto *field = child<QLineEdit>(QStringLiteral("record-slot-career-hope"));
    ASSERT_TRUE(field && field->isVisibleTo(screen));
    auto *candidate = child<QPushButton>(QStringLiteral("record-slot-career-candidate"));
    ASSERT_TRUE(candidate && candidate->isVisibleTo(screen));
    EXPECT_EQ(candidate->text(), QStringLiteral("기록에서 찾은 후보: 과학자 · 넣기"));
    press(candidate);
    EXPECT_EQ(field->text(), QStringLiteral("과학자"));
    EXPECT_FALSE(candidate->isVisibleTo(screen));
    EXPECT_TRUE(sent.isEmpty());

    const struct {
        QString typed;
        Json body;
    } saves[] = {{QStringLiteral("  의사 "), Json{{"career_hope", "의사"}}}, {QString(), Json{{"career_hope", ""}}}};
    for (const auto &s : saves) {
        sent.clear();
        field = child<QLineEdit>(QStringLiteral("record-slot-career-hope"));
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Delete);
        typeText(field, s.typed);
        const int before = detailLoads;
        press(child(QStringLiteral("record-slot-career-save")));
        ASSERT_TRUE(reloaded(before + 1));
        ASSERT_EQ(sent.size(), 1);
        EXPECT_EQ(sent[0].body, s.body);
    }
    EXPECT_EQ(changes, 2);
}

TEST_F(RecordSlotDetailTest, TypingACareerHopeKeepsTheDialogOpenUntilALoadEnds)
{
    slotKey = QStringLiteral("creative:career");
    openLoaded();
    auto *field = child<QLineEdit>(QStringLiteral("record-slot-career-hope"));
    field->setFocus();
    typeText(field, QStringLiteral("교사"));
    EXPECT_TRUE(guard->value());
    EXPECT_FALSE(card()->closeButton()->isEnabled());
    pressEscape();
    settle();
    ASSERT_NE(top(), nullptr);

    const int before = detailLoads;
    screen->_reload();
    ASSERT_TRUE(reloaded(before));
    EXPECT_FALSE(guard->value());
    EXPECT_TRUE(card()->closeButton()->isEnabled());
    // The typed text survives the reload.
    EXPECT_EQ(child<QLineEdit>(QStringLiteral("record-slot-career-hope"))->text(), QStringLiteral("교사"));
    press(card()->closeButton());
    ASSERT_TRUE(waitUntil([this] { return top() == nullptr; }));
}

TEST_F(RecordSlotDetailTest, TheNotRequiredSwitchShowsOnlyForMiddleSchoolSubjectsOutsideTheFreeSemester)
{
    const struct {
        const char *level;
        const char *slot;
        bool shown;
    } cases[] = {
        {"middle", "subject:math", true},
        {"middle", "subject:unknown", true}, // no definition
        {"middle", "subject:art", false},    // free semester
        {"high", "subject:math", false},
        {"middle", "creative:career", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.slot);
        schoolLevel = QString::fromLatin1(c.level);
        slotKey = QString::fromLatin1(c.slot);
        openLoaded();
        EXPECT_EQ(visible(QStringLiteral("record-slot-not-required")), c.shown);
        top()->pop();
        ASSERT_TRUE(waitUntil([this] { return !screen; }));
    }
    slotKey = QStringLiteral("subject:math");
    schoolLevel = QStringLiteral("middle");
    openLoaded();
    const int before = detailLoads;
    press(child(QStringLiteral("record-slot-not-required")));
    ASSERT_TRUE(reloaded(before + 1));
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].body, (Json{{"not_required", true}}));
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(child<DSSwitch>(QStringLiteral("record-slot-not-required"))->value());
}

TEST_F(RecordSlotDetailTest, OnlyTheNewestOfTwoReloadsIsShown)
{
    openLoaded();
    // The older reload is answered last, with what has since become stale.
    detailDelays = {400, 0};
    screen->_reload();
    ASSERT_TRUE(waitUntil([this] { return detailLoads == 2; }));
    detail["state"] = "confirmed";
    output()["status"] = "confirmed";
    screen->_reload();
    ASSERT_TRUE(waitUntil([this] { return detailLoads == 3 && settled(); }));
    settle();
    EXPECT_EQ(child(QStringLiteral("record-slot-state-badge"))->accessibleName(), QStringLiteral("확정"));
    QTest::qWait(600);
    settle();
    EXPECT_EQ(screen->detail()->state, QStringLiteral("confirmed"));
    EXPECT_EQ(child(QStringLiteral("record-slot-state-badge"))->accessibleName(), QStringLiteral("확정"));
    EXPECT_TRUE(visible(QStringLiteral("record-slot-unconfirm")));
}

TEST_F(RecordSlotDetailTest, AnswersAfterTheDialogClosedChangeNothing)
{
    const struct {
        const char *name;
        std::optional<fake::FakeResponse> failure;
    } cases[] = {{"success", std::nullopt}, {"failure", refusal(409, "output_confirmed")}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        outputFailure = c.failure;
        openLoaded();
        outputDelayMs = 300;
        sent.clear();
        press(child(QStringLiteral("record-slot-sentence-down-s1")));
        ASSERT_TRUE(waitUntil([this] { return sent.size() == 1; }));
        const int loads = detailLoads;
        top()->pop();
        ASSERT_TRUE(waitUntil([this] { return !screen; }));
        QTest::qWait(500);
        settle();
        EXPECT_EQ(changes, 0);
        EXPECT_EQ(detailLoads, loads);
        EXPECT_TRUE(uncaught.isEmpty());
    }
}

// --- sentences -----------------------------------------------------------------------------------

TEST_F(RecordSlotDetailTest, MovesSendTheNewOrderOnlyWhenASentenceCanMove)
{
    const auto ids = [](std::initializer_list<const char *> list) {
        Json out = Json::array();
        for (const char *id : list)
            out.push_back(id);
        return Json{{"ids", out}};
    };
    const auto moveButton = [this](const char *what, const char *id) {
        return child<QToolButton>(QStringLiteral("record-slot-sentence-%1-%2").arg(QLatin1String(what), QLatin1String(id)));
    };
    struct Case {
        const char *name;
        std::function<void()> prepare;
        std::function<void()> act;
        std::optional<Json> sent;
    };
    const Case cases[] = {
        {"third dragged to the end", {}, [this] { drag(QStringLiteral("s3"), child(QStringLiteral("record-slot-sentences"))->height() - 2); },
         ids({"s1", "s2", "s4", "s5", "s3"})},
        {"third dragged to the top", {}, [this] { drag(QStringLiteral("s3"), 2); }, ids({"s3", "s1", "s2", "s4", "s5"})},
        {"dropped while busy", {},
         [this] {
             screen->_setBusy(true);
             settle();
             drag(QStringLiteral("s3"), child(QStringLiteral("record-slot-sentences"))->height() - 2);
         },
         std::nullopt},
        {"dropped on a confirmed output", [this] { output()["status"] = "confirmed"; },
         [this] { drag(QStringLiteral("s3"), 2); }, std::nullopt},
        {"second one up", {}, [&] { press(moveButton("up", "s2")); }, ids({"s2", "s1", "s3", "s4", "s5"})},
        {"second one down", {}, [&] { press(moveButton("down", "s2")); }, ids({"s1", "s3", "s2", "s4", "s5"})},
        {"an id the output lacks", {},
         [this] {
             OutputSentenceDto missing;
             missing.id = QStringLiteral("gone");
             launchDetached(screen->_move(*screen->detail()->current, missing, 1), QStringLiteral("test move"));
         },
         std::nullopt},
        {"a repeated id moves its first", [this] { output()["sentences"][3]["id"] = "s2"; },
         [this] {
             launchDetached(screen->_move(*screen->detail()->current, screen->detail()->current->sentences[3], -1),
                            QStringLiteral("test move"));
         },
         ids({"s2", "s1", "s3", "s2", "s5"})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        output()["status"] = "draft";
        output()["sentences"] = fiveSentences();
        if (c.prepare)
            c.prepare();
        sent.clear();
        openLoaded();
        const int before = detailLoads;
        c.act();
        if (c.sent) {
            ASSERT_TRUE(reloaded(before));
            ASSERT_EQ(sent.size(), 1);
            EXPECT_EQ(sent[0].method, QStringLiteral("PUT"));
            EXPECT_EQ(sent[0].path, QStringLiteral("/outputs/o-1/sentences/order"));
            EXPECT_EQ(sent[0].body, *c.sent);
            EXPECT_EQ(changes, 1);
        } else {
            QTest::qWait(50);
            settle();
            EXPECT_TRUE(sent.isEmpty());
        }
        changes = 0;
        screen->_setBusy(false);
        top()->pop();
        ASSERT_TRUE(waitUntil([this] { return !screen; }));
    }
}

TEST_F(RecordSlotDetailTest, SentenceCardsShowTheirActionsFlagsAndBorders)
{
    output()["sentences"][1]["flags"] = Json::array({Json{{"rule_key", "needs_review"}}});
    output()["sentences"][2]["flags"] = Json::array({Json{{"severity", "low"}}});
    openLoaded();
    const auto action = [this](const char *what, const char *id) {
        return child<QAbstractButton>(QStringLiteral("record-slot-sentence-%1-%2").arg(QLatin1String(what), QLatin1String(id)));
    };
    EXPECT_FALSE(action("up", "s1")->isEnabled());
    EXPECT_TRUE(action("down", "s1")->isEnabled());
    EXPECT_TRUE(action("up", "s5")->isEnabled());
    EXPECT_FALSE(action("down", "s5")->isEnabled());

    const auto cardOf = [this](const char *id) {
        return child<ui::phone::DCard>(QStringLiteral("record-slot-sentence-card-") + QLatin1String(id));
    };
    const auto badgesOf = [&](const char *id) {
        QStringList labels;
        for (auto *badge : cardOf(id)->findChildren<ui::phone::DBadge *>(QStringLiteral("record-slot-sentence-flag")))
            labels.append(badge->accessibleName());
        return labels;
    };
    const auto explanationsOf = [&](const char *id) {
        QStringList texts;
        for (auto *text : cardOf(id)->findChildren<KoreanWordText *>(QStringLiteral("record-slot-sentence-explanation")))
            texts.append(text->text());
        return texts;
    };
    EXPECT_EQ(cardOf("s1")->borderColor(), tokens::border);
    EXPECT_EQ(cardOf("s2")->borderColor(), tokens::warning);
    EXPECT_TRUE(badgesOf("s2").isEmpty());
    EXPECT_TRUE(explanationsOf("s2").isEmpty());
    EXPECT_EQ(cardOf("s3")->borderColor(), tokens::warning);
    EXPECT_EQ(badgesOf("s3"), QStringList{recordSlotFlagLabel(QStringLiteral("check"))});
    EXPECT_EQ(explanationsOf("s3"), QStringList{QStringLiteral("문장을 다시 확인해 주세요.")});
    EXPECT_TRUE(visible(QStringLiteral("record-slot-add-sentence")));
    top()->pop();
    ASSERT_TRUE(waitUntil([this] { return !screen; }));

    // A confirmed output is read, not edited.
    output()["status"] = "confirmed";
    openLoaded();
    EXPECT_FALSE(action("edit", "s1"));
    EXPECT_FALSE(action("delete", "s1"));
    EXPECT_FALSE(child(QStringLiteral("record-slot-add-sentence")));
}

TEST(RecordSlotSentenceFlags, UnsupportedComesFirstAndEachFlagOnce)
{
    const Json sentence{{"id", "s1"},
                        {"ord", 1},
                        {"text", "문장."},
                        {"support_state", "unsupported"},
                        {"flags", Json::array({Json{{"rule_key", "style_ending"}}, Json{{"note", "x"}},
                                               Json{{"rule_key", "unsupported"}}, Json{{"rule_key", "style_ending"}}})}};
    EXPECT_EQ(RecordSlotDetailScreen::_sentenceFlags(OutputSentenceDto::fromJson(sentence)),
              (QStringList{QStringLiteral("unsupported"), QStringLiteral("style_ending"), QStringLiteral("check")}));
}

TEST_F(RecordSlotDetailTest, DeletingAsksFirstAndSendsOnlyOnYes)
{
    openLoaded();
    press(child(QStringLiteral("record-slot-sentence-delete-s2")));
    ASSERT_TRUE(waitUntil([this] { return card() && card()->titleText()->text() == QStringLiteral("문장을 지울까요?"); }));
    EXPECT_FALSE(card()->closeButton());
    press(button(QStringLiteral("취소")));
    ASSERT_TRUE(waitUntil([this] { return card() && card()->titleText()->text() != QStringLiteral("문장을 지울까요?"); }));
    EXPECT_TRUE(sent.isEmpty());

    const int before = detailLoads;
    press(child(QStringLiteral("record-slot-sentence-delete-s2")));
    ASSERT_TRUE(waitUntil([this] { return button(QStringLiteral("지우기")) != nullptr; }));
    press(button(QStringLiteral("지우기")));
    ASSERT_TRUE(reloaded(before));
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].method, QStringLiteral("DELETE"));
    EXPECT_EQ(sent[0].path, QStringLiteral("/outputs/o-1/sentences/s2"));
    EXPECT_EQ(changes, 1);

    // A refusal is told in the notice; the list stays as it was.
    outputFailure = refusal(409, "output_confirmed");
    const int loads = detailLoads;
    press(child(QStringLiteral("record-slot-sentence-delete-s3")));
    ASSERT_TRUE(waitUntil([this] { return button(QStringLiteral("지우기")) != nullptr; }));
    press(button(QStringLiteral("지우기")));
    ASSERT_TRUE(waitUntil([this] { return noticeText() != QStringLiteral("<none>"); }));
    EXPECT_EQ(noticeText(), QStringLiteral("확정을 먼저 풀어 주세요."));
    EXPECT_EQ(detailLoads, loads);
    EXPECT_TRUE(child(QStringLiteral("record-slot-sentence-card-s3")));
    EXPECT_FALSE(screen->isBusy());
}

TEST_F(RecordSlotDetailTest, TheEditDialogSendsTheTrimmedTextAndTicksInTickOrder)
{
    openLoaded();
    press(child(QStringLiteral("record-slot-sentence-edit-s1")));
    ASSERT_TRUE(waitUntil([this] { return sentenceText() != nullptr; }));
    EXPECT_EQ(card()->titleText()->text(), QStringLiteral("문장 고치기"));
    EXPECT_EQ(sentenceText()->toPlainText(), QStringLiteral("수업 시간에 친구의 말을 끝까지 들음."));
    EXPECT_TRUE(evidenceRow(QStringLiteral("e1"))->value());
    EXPECT_FALSE(evidenceRow(QStringLiteral("e2"))->value());
    saveScreen(window.get(), QStringLiteral("record-slot-sentence-dialog"));
    QPushButton *save = button(QStringLiteral("저장"));
    sentenceText()->selectAll();
    typeText(sentenceText(), QStringLiteral("   "));
    EXPECT_FALSE(save->isEnabled());
    sentenceText()->selectAll();
    typeText(sentenceText(), QStringLiteral("  친구의 말을 끝까지 듣고 답함. "));
    EXPECT_TRUE(save->isEnabled());
    press(evidenceRow(QStringLiteral("e1"))); // off
    press(evidenceRow(QStringLiteral("e3")));
    press(evidenceRow(QStringLiteral("e1"))); // on again, now last
    const int before = detailLoads;
    press(save);
    ASSERT_TRUE(reloaded(before));
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].method, QStringLiteral("PATCH"));
    EXPECT_EQ(sent[0].path, QStringLiteral("/outputs/o-1/sentences/s1"));
    EXPECT_EQ(sent[0].body, (Json{{"text", "친구의 말을 끝까지 듣고 답함."}, {"evidence_ids", Json::array({"e3", "e1"})}}));

    // Saved unchanged, both still go.
    sent.clear();
    press(child(QStringLiteral("record-slot-sentence-edit-s4")));
    ASSERT_TRUE(waitUntil([this] { return sentenceText() != nullptr; }));
    const int again = detailLoads;
    press(button(QStringLiteral("저장")));
    ASSERT_TRUE(reloaded(again));
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].body,
              (Json{{"text", "어려운 친구를 도와 함께 과제를 마침."}, {"evidence_ids", Json::array({"e1", "e2"})}}));
}

TEST_F(RecordSlotDetailTest, LeavingTheSentenceDialogWithOtherTicksAsksFirst)
{
    openLoaded();
    const struct {
        const char *name;
        QStringList toggles;
        bool asks;
        bool byEscape;
    } cases[] = {
        {"another tick, by 취소", {QStringLiteral("e3")}, true, false},
        {"another tick, by Escape", {QStringLiteral("e3")}, true, true},
        {"the same ticks again in another order", {QStringLiteral("e1"), QStringLiteral("e1")}, false, false},
        {"nothing changed, by Escape", {}, false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        press(child(QStringLiteral("record-slot-sentence-edit-s4")));
        ASSERT_TRUE(waitUntil([this] { return sentenceText() != nullptr; }));
        for (const QString &id : c.toggles)
            press(evidenceRow(id));
        if (c.byEscape)
            pressEscape();
        else
            press(button(QStringLiteral("취소")));
        settle();
        if (c.asks) {
            ASSERT_TRUE(waitUntil([this] { return card() && card()->titleText()->text() == QStringLiteral("저장 안 하고 닫을까요?"); }));
            press(button(QStringLiteral("취소")));
            ASSERT_TRUE(waitUntil([this] { return sentenceText() != nullptr && card()->titleText()->text() == QStringLiteral("문장 고치기"); }));
            press(button(QStringLiteral("취소")));
            ASSERT_TRUE(waitUntil([this] { return button(QStringLiteral("저장 안 하고 닫기")) != nullptr; }));
            press(button(QStringLiteral("저장 안 하고 닫기")));
        }
        ASSERT_TRUE(waitUntil([this] { return sentenceText() == nullptr && top() && find(QStringLiteral("record-slot-detail")); }));
    }
    EXPECT_TRUE(sent.isEmpty());
}

TEST_F(RecordSlotDetailTest, AddingASentenceLeavesItsPlaceToTheService)
{
    openLoaded();
    press(child(QStringLiteral("record-slot-add-sentence")));
    ASSERT_TRUE(waitUntil([this] { return sentenceText() != nullptr; }));
    EXPECT_EQ(card()->titleText()->text(), QStringLiteral("문장 추가"));
    EXPECT_TRUE(sentenceText()->toPlainText().isEmpty());
    EXPECT_FALSE(button(QStringLiteral("저장"))->isEnabled());
    typeText(sentenceText(), QStringLiteral("학급 도서를 정리함."));
    press(evidenceRow(QStringLiteral("e2")));
    const int before = detailLoads;
    press(button(QStringLiteral("저장")));
    ASSERT_TRUE(reloaded(before));
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].method, QStringLiteral("POST"));
    EXPECT_EQ(sent[0].body, (Json{{"text", "학급 도서를 정리함."}, {"evidence_ids", Json::array({"e2"})}, {"after_ord", nullptr}}));
}

// --- judgements ----------------------------------------------------------------------------------

TEST_F(RecordSlotDetailTest, ASavedEvidenceCheckIsToldOnceTheReloadIsOnScreen)
{
    output()["sentences"][3]["evidence_gate"] =
        Json{{"status", "teacher_check"}, {"reason_codes", Json::array({"student_said_attribution_missing"})}};
    output()["sentences"][4]["bias_reviews"] = Json{{"R2", Json{{"flag_kind", "R2"}, {"count", 1}}}};
    openLoaded();
    screen->setLocallyBlocked({QStringLiteral("s4"), QStringLiteral("s5")});
    settle();

    // Failures keep the sentence blocked.
    const struct {
        const char *name;
        QString button;
        QString text;
    } failures[] = {
        {"evidence gate", QStringLiteral("evidence-gate-confirm-s4"), QStringLiteral("근거 확인을 저장하지 못했어요.")},
        {"bias flag", QStringLiteral("bias-confirm-R2"), QStringLiteral("문장 점검 결과를 저장하지 못했어요.")},
    };
    outputFailure = refusal(409, "evidence_gate_not_confirmable");
    for (const auto &f : failures) {
        SCOPED_TRACE(f.name);
        auto *action = child<ui::phone::SecondaryButton>(f.button);
        ASSERT_TRUE(action);
        press(action->pressable());
        ASSERT_TRUE(waitUntil([this, &f] { return noticeText() == f.text; }));
        EXPECT_EQ(screen->locallyBlocked(), (QStringList{QStringLiteral("s4"), QStringLiteral("s5")}));
        EXPECT_FALSE(screen->isBusy());
    }

    outputFailure.reset();
    detailDelays = {2000};
    const int before = detailLoads;
    press(child<ui::phone::SecondaryButton>(QStringLiteral("evidence-gate-confirm-s4"))->pressable());
    ASSERT_TRUE(waitUntil([this, before] { return detailLoads > before; }));
    EXPECT_EQ(screen->locallyBlocked(), QStringList{QStringLiteral("s5")});
    EXPECT_NE(noticeText(), QStringLiteral("근거 확인을 저장했어요."));
    ASSERT_TRUE(reloaded(before));
    EXPECT_EQ(noticeText(), QStringLiteral("근거 확인을 저장했어요."));
    EXPECT_EQ(sent.last().path, QStringLiteral("/outputs/o-1/sentences/s4/evidence-gate"));
    EXPECT_EQ(sent.last().body, (Json{{"judgment", "confirmed"}}));
}

} // namespace
