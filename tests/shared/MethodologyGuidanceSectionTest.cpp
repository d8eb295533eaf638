// The students page's guidance section: its cards, the close dialog, the
// hand-off summary and its export over scripted service answers, then the
// whole flow over a signed-in account database against the development
// service, which raises the items from the synced evidence.
#include "DevServiceAccount.h"

#include "account/repositories/M2Repository.h"
#include "account/repositories/RepositorySet.h"
#include "account/sync/SyncEngine.h"
#include "api/ApiException.h"
#include "platform/PrintService.h"
#include "services/DesktopPdfService.h"
#include "services/DocumentClock.h"
#include "shared/guidance/MethodologyGuidanceSection.h"
#include "ui/DialogHost.h"
#include "ui/DsDialog.h"
#include "ui/KoreanWordText.h"
#include "ui/PhoneKit.h"
#include "ui/SnackBar.h"
#include "ui/UiTestSupport.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace norvash {
namespace {

using test::runCoro;
using test::waitUntil;

// The message, next_action and facts here are decoys: their Korean text says it is not to be seen,
// and the exact list compared in CardsShowWhatTheServiceWrote has no place for them. The item also
// says handoff_available is true, yet that test expects no hand-off button, so the kind must
// outweigh the flag.
const char *const kAbuseItem = R"({"id": "g-abuse", "kind": "abuse_risk", "student_id": "s1",
    "evidence_ids": ["e1"], "supportive_examples": ["말해 줘서 고마워.", "네 잘못이 아니야."],
    "next_actions": ["신고 절차를 확인해 주세요."], "message": "보이지 않는 글", "next_action": "보이지 않는 할 일",
    "facts": {"evidence_count": 9}, "handoff_available": true})";
// The mirror case of the item above: the message, facts and next_action are shown and
// supportive_examples is the decoy. The evidence_count of 4 differs from the two evidence_ids on
// purpose of the checks: the count line has to say 4 while two record buttons appear. A
// strength_count of 0 still has to be printed as a line of its own.
const char *const kConcernItem = R"({"id": "g-concern", "kind": "concern_pattern", "student_id": "s1",
    "evidence_ids": ["e2", "e3"], "message": "걱정되는 모습이 4번 기록됐어요.",
    "facts": {"from_date": "2025-03-02", "to_date": "2025-03-20", "evidence_count": 4,
              "settings": ["교실", "복도"], "impacts": ["친구들"], "response_count": 2, "strength_count": 0},
    "next_action": "한 주 더 살펴봐 주세요.", "supportive_examples": ["보이지 않는 예"], "handoff_available": true})";

// Runs the section in a real window against scripted routes. A test scripts its answers first,
// then calls show or showFor, which waits for the first load, and then drives the widgets by
// object name. The counters and lists at the end record what the routes and the evidence callback
// received.
class GuidanceSectionTest : public test::DevServiceScreenTest {
protected:
    // Adds to the inherited signed-in instance what the section needs for evidence, PDF files and
    // printing.
    void SetUp() override
    {
        DevServiceScreenTest::SetUp();
        // A fatal assertion in the base SetUp only leaves that function, so without this check the
        // next lines would dereference an instance or session that may not be there.
        if (HasFatalFailure())
            return;
        AccountScope scope = *instance->session->scope();
        m2 = std::make_unique<M2Repository>(*instance->client, scope.sharedDatabase(), scope.repositories(),
                                            &scope.syncEngine());
        // The font folder, the document clock and the print service are set through static or free
        // functions, not on an object this fixture owns. They would outlast the test, so TearDown
        // has to undo all three.
        DesktopPdfService::setFontFolderForTests(test::fontDir());
        setDocumentClock(&clock);
        printer.setAccept(true);
        PrintService::setCurrent(&printer);
    }
    void TearDown() override
    {
        // The window goes first because the section inside it was given raw pointers to m2, the
        // clock and the API client. Resetting m2 or running the base TearDown earlier would leave
        // a live widget with dangling pointers.
        window.reset();
        PrintService::setCurrent(nullptr);
        setDocumentClock(nullptr);
        DesktopPdfService::setFontFolderForTests(QString());
        m2.reset();
        DevServiceScreenTest::TearDown();
    }

    // GET "/guidance" answers these items (of the asked student when it is one
    // of the keys), each answer after `delayMs`.
    void scriptGuidance(QHash<QString, Json> byStudent, int delayMs = 0)
    {
        // The handler copies byStudent and delayMs but reads failLoads when a request comes in. A
        // test can therefore flip failLoads between two loads without registering the route again.
        service.on("GET", QStringLiteral("/guidance"), [this, byStudent, delayMs](const fake::FakeRequest &request) {
            ++fetches;
            // A request without a student_id gives an empty string here, which matches the
            // QString() key that scriptItems fills for the view of all students.
            const QString student = request.query.queryItemValue(QStringLiteral("student_id"));
            // A student who is not among the keys gets an empty list with status 200, not an
            // error, so a wrong id shows up in a test as missing cards.
            fake::FakeResponse answer = failLoads ? fake::FakeResponse::json(400, Json{{"code", "broken"}, {"message", "x"}})
                                                  : fake::FakeResponse::json(200, byStudent.value(student, Json::array()));
            answer.delayMs = delayMs;
            return answer;
        });
    }
    void scriptItems(const Json &items)
    {
        // Both keys hold the same items, so one call serves a section for all students and one for
        // s1. Another student id would get an empty list.
        scriptGuidance(QHash<QString, Json>{{QString(), items}, {QStringLiteral("s1"), items}});
    }

    // Fills in the service, repository, clock and evidence callback, so callers set just the
    // student, the names and the display flags. Whatever a caller puts in those four fields is
    // overwritten.
    MethodologyGuidanceSection *show(MethodologyGuidanceSectionArgs args)
    {
        // Replacing the window also drops the section shown before, which lets a test call show
        // several times and start from a new section each time.
        window = test::themedWindow(QSize(720, 960));
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(24, 24, 24, 24);
        args.api = instance->client.get();
        args.m2 = m2.get();
        args.clock = &clock;
        // Evidence clicks are only recorded by id; no record page opens, so the tests compare this
        // list instead.
        args.onOpenEvidence = [this](QString id) { opened.append(id); };
        section = new MethodologyGuidanceSection(std::move(args));
        layout->addWidget(section);
        layout->addStretch(1);
        EXPECT_TRUE(test::showAndWait(window.get()));
        // Waits for the first load to end. FailedLoadIsToldAndRetried passes through here too, so
        // items() is expected to hold a value even after a refused load, with loadFailed() telling
        // the two apart. EXPECT is used because a fatal assertion cannot stand in a function that
        // returns a value.
        EXPECT_TRUE(waitUntil([this] { return section->items().has_value(); }));
        return section;
    }
    // The common case of one named student with the title on; showEmpty keeps its default.
    MethodologyGuidanceSection *showFor(const char *studentId = "s1")
    {
        MethodologyGuidanceSectionArgs args;
        args.studentId = QString::fromUtf8(studentId);
        args.studentName = QStringLiteral("김하늘");
        args.showTitle = true;
        return show(std::move(args));
    }

    // Looks a widget up by object name and skips those hidden within the window, so a null result
    // means "not shown" even if the widget still exists. Dialog widgets are found this way as
    // well. Callers that use the result directly rely on the widget being there.
    template<typename T = QWidget>
    T *find(const QString &name) const
    {
        for (T *widget : window->findChildren<T *>(name))
            if (widget->isVisibleTo(window.get()))
                return widget;
        return nullptr;
    }
    // The words a card shows, top to bottom.
    QStringList shown(const QString &name) const
    {
        QStringList texts;
        QWidget *root = find(name);
        // A missing or hidden root gives an empty list, the same as a root without words. The
        // empty-list test uses this to check that the notice is absent.
        if (!root)
            return texts;
        // The order is that of the widget tree, not of screen positions, so the expected lists
        // hold as long as a card adds its parts in the order they are seen.
        for (QObject *child : root->findChildren<QObject *>()) {
            auto *widget = qobject_cast<QWidget *>(child);
            if (!widget || !widget->isVisibleTo(root))
                continue;
            // Plain texts, badges and buttons keep their words in different places, hence the
            // three casts. A badge is read through its accessible name, and a button without text,
            // such as one with just an icon, is left out of the list.
            if (auto *text = qobject_cast<KoreanWordText *>(widget))
                texts.append(text->text());
            else if (auto *badge = qobject_cast<ui::phone::DBadge *>(widget))
                texts.append(badge->accessibleName());
            else if (auto *button = qobject_cast<QPushButton *>(widget); button && !button->text().isEmpty())
                texts.append(button->text());
        }
        return texts;
    }
    // A missing widget fails the test with its name, but the assertion only leaves this helper.
    // The calling test runs on, which is why the tests follow a click with a wait or a check of
    // its effect.
    void click(const QString &name)
    {
        QWidget *widget = find(name);
        ASSERT_NE(widget, nullptr) << name.toStdString();
        // A radio button answers on its circle and label, at its left.
        const QPoint at = qobject_cast<QRadioButton *>(widget) ? QPoint(10, widget->height() / 2)
                                                                : widget->rect().center();
        QTest::mouseClick(widget, Qt::LeftButton, {}, at);
    }
    QPushButton *button(const QString &name) const { return find<QPushButton>(name); }
    int dialogs() const { return DialogHost::of(window.get())->count(); }
    QString snack() const { return SnackBarHost::of(window.get())->currentMessage(); }

    // Hand-off routes that record what they were sent.
    void scriptHandoff(const Json &created, int createStatus = 200)
    {
        // The answer and status are copied into the handler, so repeated creates return the same
        // summary. The creates counter belongs to the fixture and keeps counting when a test
        // scripts the route anew.
        service.on("POST", QStringLiteral("/guidance/{id}/handoff"), [=, this](const fake::FakeRequest &) {
            ++creates;
            return fake::FakeResponse::json(createStatus, created);
        });
        // Echoes the saved status, content and screening flag like a service that stores them, and
        // derives can_export and approved_at from the status alone. "approved" opens the export;
        // "draft" gives can_export false and a null approved_at.
        service.on("PATCH", QStringLiteral("/guidance/{id}/handoff"), [this](const fake::FakeRequest &request) {
            patched.append(json::parse(request.body));
            Json saved = patched.last();
            const bool approved = saved["status"] == "approved";
            return fake::FakeResponse::json(200, Json{{"id", "h1"}, {"status", saved["status"]},
                                                      {"content", saved["content"]},
                                                      {"emotional_behavior_screening", saved["emotional_behavior_screening"]},
                                                      {"can_export", approved},
                                                      {"approved_at", approved ? Json("2025-03-21T01:00:00Z") : Json()}});
        });
    }
    QPointer<_HandoffEditor> editorShown() const
    {
        // Looks only in the topmost overlay, and gives null both when no dialog is open and when
        // the top one is something else. The tests poll this to learn that the create answer has
        // arrived and the editor is up.
        ModalOverlay *top = DialogHost::of(window.get())->top();
        return top ? top->findChild<_HandoffEditor *>() : nullptr;
    }

    std::unique_ptr<M2Repository> m2;
    RecordingPrintService printer;
    // A guarded pointer, since the window owns the section: it turns null when the window is
    // replaced or reset.
    QPointer<MethodologyGuidanceSection> section;
    // Evidence ids passed to onOpenEvidence, in click order.
    QStringList opened;
    // Counts guidance requests, refused ones included, so a test can tell a reload from a redraw.
    int fetches = 0;
    int creates = 0;
    // While true, the guidance route answers 400 in place of the items.
    bool failLoads = false;
    // Parsed bodies of the hand-off PATCH requests, oldest first.
    QList<Json> patched;
};

TEST_F(GuidanceSectionTest, CardsShowWhatTheServiceWrote)
{
    // Four items for four cases: an abuse risk, a full concern, a concern whose message is blank
    // and whose facts are empty lists, and an item of another kind that has just a count and an
    // end date.
    scriptItems(Json::array({json::parse(QByteArray(kAbuseItem)), json::parse(QByteArray(kConcernItem)),
                                json::parse(QByteArray(R"({"id": "g-bare", "kind": "concern_pattern", "student_id": "s1",
                                    "facts": {"settings": [], "impacts": []}, "message": "  "})")),
                                json::parse(QByteArray(R"({"id": "g-count", "kind": "other", "student_id": "s1",
                                    "facts": {"evidence_count": 3, "to_date": "2024-11-03"}})"))}));
    showFor();
    EXPECT_TRUE(find(QStringLiteral("methodology-guidance-section")));
    // The whole list is compared, so an extra word fails as surely as a missing one. The record
    // button is numbered by position from 1 and does not show the id e1.
    EXPECT_EQ(shown(QStringLiteral("methodology-guidance-g-abuse")),
              (QStringList{"신고 검토 안내", "이렇게 말해 볼 수 있어요", "\u201C말해 줘서 고마워.\u201D",
                           "\u201C네 잘못이 아니야.\u201D", "다음에 할 일", "• 신고 절차를 확인해 주세요.", "기록 1 보기"}));
    EXPECT_EQ(find<ui::phone::DBadge>(QStringLiteral("guidance-badge-g-abuse"))->tone(), ui::phone::BadgeTone::orange);
    EXPECT_EQ(find(QStringLiteral("handoff-create-g-abuse")), nullptr);
    EXPECT_EQ(find<ui::phone::DBadge>(QStringLiteral("guidance-badge-g-concern"))->tone(), ui::phone::BadgeTone::violet);
    // Settings and impacts are joined on one line each, while the evidence buttons restart at 1:
    // e2 becomes record 1 and e3 record 2. The create and export buttons come last because this
    // item offers a hand-off.
    EXPECT_EQ(shown(QStringLiteral("methodology-guidance-g-concern")),
              (QStringList{"관찰 흐름 안내", "걱정되는 모습이 4번 기록됐어요.", "기간 · 3월 2일 ~ 3월 20일", "기록 건수 · 4건",
                           "장면 · 교실, 복도", "영향 · 친구들", "교사가 대응한 기록 · 2건", "같은 기간 강점 기록 · 0건",
                           "한 주 더 살펴봐 주세요.", "기록 1 보기", "기록 2 보기", "인계 요약 초안 만들기", "PDF 내보내기"}));
    // The export button is already visible but stays disabled, as no summary has been drafted yet.
    EXPECT_FALSE(button(QStringLiteral("handoff-export"))->isEnabled());
    // A message of two spaces counts as no message, and empty settings and impacts leave no facts
    // block at all, so just the badge remains.
    EXPECT_EQ(shown(QStringLiteral("methodology-guidance-g-bare")), QStringList{"관찰 흐름 안내"});
    EXPECT_EQ(find(QStringLiteral("guidance-facts-g-bare")), nullptr);
    // With the start date missing, the period shrinks to the one known date. The year is written
    // for 2024, whereas the 2025 dates of the concern card go without it.
    EXPECT_EQ(shown(QStringLiteral("guidance-facts-g-count")), (QStringList{"기간 · 2024년 11월 3일", "기록 건수 · 3건"}));
    // The cards carry no student name here, because the section was asked for a single student.
    EXPECT_EQ(find(QStringLiteral("guidance-student-g-concern")), nullptr);
    EXPECT_EQ(find<KoreanWordText>(QStringLiteral("methodology-guidance-title"))->text(), QStringLiteral("확인 안내"));

    // e3 sits behind the button for record 2, so this shows that the callback gets the evidence id
    // and not the number on the button.
    click(QStringLiteral("guidance-evidence-e3"));
    EXPECT_EQ(opened, QStringList{QStringLiteral("e3")});
    test::saveScreen(window.get(), QStringLiteral("guidance-section-cards"));
}

TEST_F(GuidanceSectionTest, AllStudentsNameEachCardAndEmptyListsFollowShowEmpty)
{
    scriptItems(Json::array({json::parse(QByteArray(kConcernItem)),
                                json::parse(QByteArray(R"({"id": "g-other", "kind": "concern_pattern", "student_id": "s9"})"))}));
    // No studentId is set, which makes this the view of all students, where cards have to say whom
    // they concern.
    MethodologyGuidanceSectionArgs args;
    args.studentName = QStringLiteral("우리 반 학생");
    // Knows s1 but not s9. The g-other card for s9 must therefore fall back to studentName, the
    // general name for the class.
    args.studentNameFor = [](const QString &id) -> std::optional<QString> {
        return id == QStringLiteral("s1") ? std::optional<QString>(QStringLiteral("김하늘")) : std::nullopt;
    };
    show(std::move(args));
    EXPECT_EQ(find<KoreanWordText>(QStringLiteral("guidance-student-g-concern"))->text(), QStringLiteral("김하늘"));
    EXPECT_EQ(find<KoreanWordText>(QStringLiteral("guidance-student-g-other"))->text(), QStringLiteral("우리 반 학생"));
    EXPECT_EQ(find(QStringLiteral("methodology-guidance-title")), nullptr);

    // With showTitle on in both rounds, showEmpty alone decides the outcome. False hides the title
    // along with the notice; true shows both. An empty list must not be taken for a failed load in
    // either round.
    for (const bool showEmpty : {false, true}) {
        scriptItems(Json::array());
        MethodologyGuidanceSectionArgs empty;
        empty.studentId = QStringLiteral("s1");
        empty.showTitle = true;
        empty.showEmpty = showEmpty;
        show(std::move(empty));
        EXPECT_EQ(find(QStringLiteral("methodology-guidance-title")) != nullptr, showEmpty);
        EXPECT_EQ(shown(QStringLiteral("methodology-guidance-empty")),
                  showEmpty ? QStringList{"지금 확인할 안내가 없어요."} : QStringList());
        EXPECT_EQ(find(QStringLiteral("methodology-guidance-error")), nullptr);
    }
}

TEST_F(GuidanceSectionTest, FailedLoadIsToldAndRetried)
{
    failLoads = true;
    scriptItems(Json::array({json::parse(QByteArray(kConcernItem))}));
    showFor();
    EXPECT_TRUE(section->loadFailed());
    EXPECT_EQ(shown(QStringLiteral("methodology-guidance-error")),
              (QStringList{"확인 안내를 불러오지 못했어요.", "다시 시도"}));
    EXPECT_EQ(find(QStringLiteral("methodology-guidance-g-concern")), nullptr);
    // The route reads this flag on each request, so the retry below gets the items without being
    // scripted again.
    failLoads = false;
    click(QStringLiteral("methodology-guidance-retry"));
    ASSERT_TRUE(waitUntil([this] { return find(QStringLiteral("methodology-guidance-g-concern")) != nullptr; }));
    // One refused load and one retry. A third request would mean that the section had also asked
    // again by itself.
    EXPECT_EQ(fetches, 2);
    EXPECT_EQ(find(QStringLiteral("methodology-guidance-error")), nullptr);
}

TEST_F(GuidanceSectionTest, ClosingAsksForAReasonAndReloads)
{
    scriptItems(Json::array({json::parse(QByteArray(kConcernItem))}));
    QList<Json> closes;
    int closeStatus = 200;
    // The handler refers to the two locals, so the test can change closeStatus between dialogs.
    // The guidance list is not touched by a close, so the card comes back after the reload and can
    // be closed again in the next step.
    service.on("PATCH", QStringLiteral("/guidance/{id}/close"), [&](const fake::FakeRequest &request) {
        closes.append(json::parse(request.body));
        return closeStatus == 200 ? fake::FakeResponse::json(200, json::parse(QByteArray(kConcernItem)))
                                  : fake::FakeResponse::json(closeStatus, Json{{"code", "bad"}, {"message", "x"}});
    });
    showFor();
    // Clicks and waits in one step and returns the result, so each use can stop the test with
    // ASSERT_TRUE if the dialog does not appear.
    const auto openDialog = [this] {
        click(QStringLiteral("guidance-close-g-concern"));
        return waitUntil([this] { return find(QStringLiteral("guidance-close-dialog")) != nullptr; });
    };
    // "기타" needs a detail; what is sent is trimmed.
    ASSERT_TRUE(openDialog());
    EXPECT_NE(find<QRadioButton>(QStringLiteral("guidance-close-reason-resolved")), nullptr);
    QPushButton *confirm = button(QStringLiteral("guidance-close-confirm"));
    // No reason is chosen at first, so there is nothing to confirm, and the detail field stays
    // hidden until "other" is picked.
    EXPECT_FALSE(confirm->isEnabled());
    EXPECT_EQ(find(QStringLiteral("guidance-close-detail")), nullptr);
    click(QStringLiteral("guidance-close-reason-other"));
    EXPECT_FALSE(confirm->isEnabled());
    auto *detail = find<QPlainTextEdit>(QStringLiteral("guidance-close-detail"));
    ASSERT_NE(detail, nullptr);
    detail->setFocus();
    // Spaces alone must not enable the button. They stay in the field, so after the next typing it
    // holds three spaces, the word and one more space, and the request must carry just the word.
    test::typeText(detail, QStringLiteral("   "));
    EXPECT_FALSE(confirm->isEnabled());
    test::typeText(detail, QStringLiteral("전학 "));
    EXPECT_TRUE(confirm->isEnabled());
    // Taken before the click, because the wait below needs to see one more guidance request: a
    // successful close reloads the list.
    const int before = fetches;
    click(QStringLiteral("guidance-close-confirm"));
    ASSERT_TRUE(waitUntil([&] { return fetches == before + 1 && !section->busy(); }));
    ASSERT_EQ(closes.size(), 1);
    EXPECT_EQ(closes[0], (Json{{"reason", "other"}, {"detail", "전학"}}));

    // A detail typed for a reason that needs none is not sent.
    ASSERT_TRUE(openDialog());
    click(QStringLiteral("guidance-close-reason-other"));
    test::typeText(find(QStringLiteral("guidance-close-detail")), QStringLiteral("메모"));
    click(QStringLiteral("guidance-close-reason-resolved"));
    EXPECT_EQ(find(QStringLiteral("guidance-close-detail")), nullptr);
    // From here the route refuses the close. The request is still recorded, so the test can check
    // its body, and then that the user is told and the card stays.
    closeStatus = 409;
    click(QStringLiteral("guidance-close-confirm"));
    ASSERT_TRUE(waitUntil([&] { return closes.size() == 2 && !section->busy(); }));
    // The memo typed under "other" must be gone: the body has no detail key at all, not an empty
    // one.
    EXPECT_EQ(closes[1], (Json{{"reason", "resolved"}}));
    EXPECT_EQ(snack(), QStringLiteral("처리하지 못했어요. 다시 시도해 주세요."));
    EXPECT_NE(find(QStringLiteral("methodology-guidance-g-concern")), nullptr);

    // "취소" sends nothing.
    ASSERT_TRUE(openDialog());
    click(QStringLiteral("guidance-close-cancel"));
    ASSERT_TRUE(waitUntil([this] { return dialogs() == 0; }));
    EXPECT_EQ(closes.size(), 2);
}

TEST_F(GuidanceSectionTest, ClosingWithoutReasonsOpensNoDialog)
{
    // The present handler is fetched before the route is registered again, so the new one can call
    // it and remove just close_reasons. The rest of the catalogue stays as other parts of the app
    // expect it.
    const fake::FakeHandler catalogue = service.handler("GET", QStringLiteral("/catalog/config"));
    service.on("GET", QStringLiteral("/catalog/config"), [catalogue](const fake::FakeRequest &request) {
        fake::FakeResponse answer = catalogue(request);
        Json body = json::parse(answer.body);
        body["concern"]["guidance_policy"].erase("close_reasons");
        return fake::FakeResponse::json(200, body);
    });
    scriptItems(Json::array({json::parse(QByteArray(kConcernItem))}));
    showFor();
    click(QStringLiteral("guidance-close-g-concern"));
    // Without reasons the dialog could not be confirmed, so the section reports the problem and
    // opens nothing.
    EXPECT_EQ(snack(), QStringLiteral("닫기 사유를 서버에서 불러오지 못했어요."));
    EXPECT_EQ(dialogs(), 0);
}

TEST_F(GuidanceSectionTest, HandoffDraftApprovalAndExport)
{
    scriptItems(Json::array({json::parse(QByteArray(kConcernItem))}));
    const Json draft{{"id", "h1"},
                     {"status", "draft"},
                     {"content", json::parse(QByteArray(R"({"period": {"from_date": "2025-03-02"},
                         "events": [{"evidence_no": 1, "behavior": "밀침"}], "note": "그대로"})"))},
                     {"can_export", false}};
    // The first create is refused, to check that a failure leaves no summary behind: no editor
    // opens and the button keeps its "create" label.
    scriptHandoff(Json{{"code", "broken"}, {"message", "x"}}, 409);
    showFor();

    click(QStringLiteral("handoff-create-g-concern"));
    ASSERT_TRUE(waitUntil([this] { return creates == 1 && !section->busy(); }));
    EXPECT_EQ(snack(), QStringLiteral("인계 요약 초안을 만들지 못했어요."));
    // Clears the message just checked, so it cannot linger and be taken for the result of a later
    // step.
    SnackBarHost::of(window.get())->clearAll();
    EXPECT_EQ(dialogs(), 0);
    EXPECT_EQ(button(QStringLiteral("handoff-create-g-concern"))->text(), QStringLiteral("인계 요약 초안 만들기"));

    // Cancelled after typing: the held summary stays as it came.
    scriptHandoff(draft);
    click(QStringLiteral("handoff-create-g-concern"));
    ASSERT_TRUE(waitUntil([this] { return editorShown() != nullptr; }));
    // The label changes as soon as a summary is held, while the editor is still open and before
    // anything is saved.
    EXPECT_EQ(button(QStringLiteral("handoff-create-g-concern"))->text(), QStringLiteral("인계 요약 열기"));
    // Going by its object name, this is the setting field of event 1, whatever the variable is
    // called. The draft gives that event no setting, so the typed text would add a value the held
    // content lacks.
    QLineEdit *behaviorField = editorShown()->findChild<QLineEdit *>(QStringLiteral("handoff-event-1-setting"));
    ASSERT_NE(behaviorField, nullptr);
    behaviorField->setFocus();
    test::typeText(behaviorField, QStringLiteral("복도"));
    test::saveScreen(window.get(), QStringLiteral("handoff-editor-draft"));
    QTest::mouseClick(editorShown()->findChild<QPushButton *>(QStringLiteral("handoff-cancel")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([this] { return dialogs() == 0; }));
    EXPECT_TRUE(patched.isEmpty());
    // Comparing with the whole draft proves that the editor worked on a copy and that cancelling
    // threw the edit away.
    EXPECT_EQ(section->handoffs().value(QStringLiteral("g-concern")).content, draft["content"]);
    EXPECT_FALSE(button(QStringLiteral("handoff-export"))->isEnabled());

    // Asked again every time; ticked and approved, the export opens.
    click(QStringLiteral("handoff-create-g-concern"));
    ASSERT_TRUE(waitUntil([this] { return editorShown() != nullptr; }));
    // One refused create, one for the cancelled editor and one now: an already held summary is
    // still fetched anew before it opens.
    EXPECT_EQ(creates, 3);
    QTest::mouseClick(editorShown()->findChild<DsCheckRow *>(QStringLiteral("handoff-screening-checkbox")),
                      Qt::LeftButton);
    QTest::mouseClick(editorShown()->findChild<QPushButton *>(QStringLiteral("handoff-approve")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([this] { return patched.size() == 1 && !section->busy(); }));
    EXPECT_EQ(patched[0]["emotional_behavior_screening"], true);
    EXPECT_EQ(patched[0]["status"], "approved");
    // The note and evidence_no came with the draft and were not edited. They must travel back
    // unchanged, or saving would strip content from the stored summary.
    EXPECT_EQ(patched[0]["content"]["note"], "그대로");
    EXPECT_EQ(patched[0]["content"]["events"][0]["evidence_no"], 1);
    ASSERT_TRUE(button(QStringLiteral("handoff-export"))->isEnabled());

    click(QStringLiteral("handoff-export"));
    ASSERT_TRUE(waitUntil([this] { return printer.requests().size() == 1 && !section->busy(); }));
    EXPECT_EQ(printer.requests()[0].documentName, QStringLiteral("인계요약_김하늘.pdf"));

    // A summary the service does not let out is refused with the section's message.
    GuidanceDto item = GuidanceDto::fromJson(json::parse(QByteArray(kConcernItem)));
    scriptHandoff(draft);
    click(QStringLiteral("handoff-create-g-concern"));
    ASSERT_TRUE(waitUntil([this] { return editorShown() != nullptr; }));
    // Saving as a draft takes the approval back: the route answers can_export false, so the export
    // button closes again.
    QTest::mouseClick(editorShown()->findChild<QPushButton *>(QStringLiteral("handoff-save-draft")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([this] { return patched.size() == 2 && !section->busy(); }));
    EXPECT_FALSE(button(QStringLiteral("handoff-export"))->isEnabled());
    // Goes past the disabled button to check that the export itself refuses too. The printer must
    // still have just the one request from the approved summary.
    runCoro(section->_export(item));
    EXPECT_EQ(snack(), QStringLiteral("처리하지 못했어요. 다시 시도해 주세요."));
    EXPECT_EQ(printer.requests().size(), 1);
}

TEST_F(GuidanceSectionTest, EvidenceOpensWhileBusy)
{
    scriptItems(Json::array({json::parse(QByteArray(kConcernItem))}));
    scriptHandoff(Json{{"id", "h1"}, {"status", "draft"}, {"content", Json::object()}});
    // The delay holds the create open long enough to look at the buttons while the section is
    // busy.
    slowRoute("POST", QStringLiteral("/guidance/{id}/handoff"), 400);
    showFor();
    click(QStringLiteral("handoff-create-g-concern"));
    // Checked right after the click with no wait, so the section has to become busy at once;
    // otherwise a second click could start another request.
    ASSERT_TRUE(section->busy());
    EXPECT_FALSE(button(QStringLiteral("handoff-create-g-concern"))->isEnabled());
    EXPECT_FALSE(button(QStringLiteral("guidance-close-g-concern"))->isEnabled());
    // Opening a record changes nothing on the service, so this button has to work while the create
    // and close buttons are disabled.
    click(QStringLiteral("guidance-evidence-e2"));
    EXPECT_EQ(opened, QStringList{QStringLiteral("e2")});
    ASSERT_TRUE(waitUntil([this] { return editorShown() != nullptr; }));
    QTest::mouseClick(editorShown()->findChild<QPushButton *>(QStringLiteral("handoff-cancel")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([this] { return dialogs() == 0; }));
}

TEST_F(GuidanceSectionTest, AnotherStudentDropsTheOldReplyAndSummaries)
{
    Json second = json::parse(QByteArray(kConcernItem));
    // A copy of the concern under another id and student, so the two replies can be told apart by
    // id alone.
    second["id"] = "g-second";
    second["student_id"] = "s2";
    scriptGuidance(QHash<QString, Json>{{QStringLiteral("s1"), Json::array({json::parse(QByteArray(kConcernItem))})},
                                        {QStringLiteral("s2"), Json::array({second})}});
    scriptHandoff(Json{{"id", "h1"}, {"status", "draft"}, {"content", Json::object()}});
    showFor();
    click(QStringLiteral("handoff-create-g-concern"));
    ASSERT_TRUE(waitUntil([this] { return editorShown() != nullptr; }));
    QTest::mouseClick(editorShown()->findChild<QPushButton *>(QStringLiteral("handoff-cancel")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([this] { return dialogs() == 0; }));
    // Makes sure there is a held summary, or the check that switching students clears it would
    // prove nothing.
    ASSERT_EQ(section->handoffs().size(), 1);

    // The first student's slow reply arrives after the switch and is dropped.
    scriptGuidance(QHash<QString, Json>{{QStringLiteral("s1"), Json::array({json::parse(QByteArray(kConcernItem))})},
                                        {QStringLiteral("s2"), Json::array({second})}},
                   300);
    // Starts a reload for s1 without waiting for it. With answers delayed by 300 ms it is still
    // under way when setStudent runs on the next line.
    launchDetached(section->_load(), QStringLiteral("test reload"));
    section->setStudent(QStringLiteral("s2"), QStringLiteral("이도윤"));
    // Summaries and items have to go at once, not when the new reply arrives, or the first
    // student's data would stand under the second student's name.
    EXPECT_TRUE(section->handoffs().isEmpty());
    EXPECT_FALSE(section->items().has_value());
    // Three requests: the first load, the reload started above and the one from setStudent.
    ASSERT_TRUE(waitUntil([this] { return fetches == 3 && section->items().has_value(); }));
    // Longer than the 300 ms delay, so a late reply for s1 would have landed by now and replaced
    // the list if it were not dropped.
    QTest::qWait(400);
    ASSERT_EQ(section->items()->size(), 1);
    EXPECT_EQ(section->items()->first().id, QStringLiteral("g-second"));
    EXPECT_EQ(find(QStringLiteral("methodology-guidance-g-concern")), nullptr);
}

// --- against the development service ---------------------------------------------------------

class GuidanceDevServiceTest : public GuidanceSectionTest {
protected:
    AccountScope scope() const { return *instance->session->scope(); }
    RepositorySet &repositories() const { return scope().repositories(); }
    QString put(const QString &table, MirrorPayload payload)
    {
        // Writes a row to the account database under a new id and hands back the result, which the
        // callers use as the id in rows that refer to it.
        return runCoro(repositories().put(table, std::move(payload), repositories().newUuid(), false));
    }
    // Runs a full pass to its end. The tests need it after local writes, so the service knows the
    // records, and after service writes, so the account database holds the evidence.
    void sync() { runCoro(scope().syncEngine().syncForRemoteSignal()); }

    // 김하늘 with four concerns in March (two answered by the teacher), one of
    // them in February outside the window, a strength, and a record that
    // names a bruise.
    void seed()
    {
        // The order follows the references: the student needs the class id and the records need
        // the student id.
        const QString classId = put(QStringLiteral("classes"), {{QStringLiteral("academic_year"), 2025},
                                                                {QStringLiteral("grade"), 3},
                                                                {QStringLiteral("name"), QStringLiteral("3학년 2반")}});
        sky = put(QStringLiteral("students"), {{QStringLiteral("class_id"), classId},
                                               {QStringLiteral("name"), QStringLiteral("김하늘")},
                                               {QStringLiteral("number"), 4}});
        // The record is marked neither sensitive nor a risk. An abuse notice can therefore come
        // from the words of the body, not from a flag set here.
        const auto record = [&](const QString &body, const QDateTime &when) {
            return put(QStringLiteral("records"), {{QStringLiteral("kind"), QStringLiteral("observation")},
                                                   {QStringLiteral("capture_source"), QStringLiteral("typed")},
                                                   {QStringLiteral("occurred_at"), when},
                                                   {QStringLiteral("academic_year"), 2025},
                                                   {QStringLiteral("body"), body},
                                                   {QStringLiteral("primary_student_id"), sky},
                                                   {QStringLiteral("review_state"), QStringLiteral("draft")},
                                                   {QStringLiteral("ai_fields"), Json::object()},
                                                   {QStringLiteral("sensitive"), false},
                                                   {QStringLiteral("risk_flag"), false}});
        };
        observation = record(QStringLiteral("쉬는 시간에 친구를 밀침."), QDateTime(QDate(2025, 3, 2), QTime(10, 0)));
        bruise = record(QStringLiteral("팔에 멍이 들어 있어 물어보니 집에서 맞았다고 함."),
                        QDateTime(QDate(2025, 3, 10), QTime(9, 0)));
        // The records and the student must be on the service before the evidence rows that name
        // their ids are written there.
        sync();
        // Writes evidence straight into the service's store, as rows the service made itself; they
        // reach the account database with the second sync. All rows point at the observation
        // record. A null setting or response becomes a JSON null, not an empty string.
        const auto evidence = [&](const char *id, const char *valence, const char *when, const char *setting,
                                  Json impacts, const char *response) {
            state->sync().writeServiceRow(userId, QStringLiteral("evidence_items"), QString::fromUtf8(id),
                                          Json{{"record_id", observation.toStdString()},
                                               {"student_id", sky.toStdString()},
                                               {"domain", "behavior"},
                                               {"valence", valence},
                                               {"content", std::string("기록 ") + id},
                                               {"teacher_override", nullptr},
                                               {"setting", setting ? Json(setting) : Json()},
                                               {"impact", impacts},
                                               {"teacher_response", response ? Json(response) : Json()},
                                               {"abuse_suspected", false},
                                               {"review_state", "reviewed"},
                                               {"stale", false},
                                               {"purged", false},
                                               {"occurred_at", when}});
        };
        // Dated 20 January, weeks before the others, so it must not appear among the concern's
        // evidence or stretch its period.
        evidence("ev-old", "concern", "2025-01-20T01:00:00Z", "classroom", Json::array(), nullptr);
        // The four March concerns set up the expected facts. ev-1 and ev-3 have a teacher
        // response, giving 2. "peers" occurs twice but is listed once. ev-4 has no setting, so
        // only two distinct settings remain.
        evidence("ev-1", "concern", "2025-03-02T01:00:00Z", "classroom", Json::array({"peers"}), "따로 불러 이야기함");
        evidence("ev-2", "concern", "2025-03-09T01:00:00Z", "break", Json::array({"peers", "lesson"}), nullptr);
        evidence("ev-3", "concern", "2025-03-15T01:00:00Z", "classroom", Json::array(), "자리 바꿈");
        evidence("ev-4", "concern", "2025-03-20T01:00:00Z", nullptr, Json::array({"self"}), nullptr);
        // A strength inside the period of 2 to 20 March: it is counted in strengthCount but is not
        // one of the concern's evidence ids.
        evidence("ev-s", "strength", "2025-03-12T01:00:00Z", "classroom", Json::array(), nullptr);
        sync();
    }

    // Ids of the seeded rows, filled by seed or by the test itself; empty before that.
    QString sky;
    QString observation;
    QString bruise;
};

TEST_F(GuidanceDevServiceTest, RaisesItemsFromSyncedEvidenceAndChecksRequests)
{
    seed();
    ApiClient &client = *instance->client;
    const QList<GuidanceDto> items = runCoro(client.fetchGuidance(sky));
    // Exactly two, with the abuse risk first. The references below, and the section test that
    // reads the item at index 1, depend on this order.
    ASSERT_EQ(items.size(), 2);
    const GuidanceDto &abuse = items[0];
    EXPECT_TRUE(abuse.isAbuseRisk());
    EXPECT_FALSE(abuse.handoffAvailable);
    EXPECT_FALSE(abuse.supportiveExamples.isEmpty());
    EXPECT_FALSE(abuse.nextActions.isEmpty());
    const GuidanceDto &concern = items[1];
    EXPECT_EQ(concern.kind, QStringLiteral("concern_pattern"));
    EXPECT_TRUE(concern.handoffAvailable);
    // Listed from oldest to newest, without the January concern and without the strength.
    EXPECT_EQ(concern.evidenceIds, (QStringList{"ev-1", "ev-2", "ev-3", "ev-4"}));
    ASSERT_TRUE(concern.facts);
    EXPECT_EQ(concern.facts->fromDate, QStringLiteral("2025-03-02"));
    EXPECT_EQ(concern.facts->toDate, QStringLiteral("2025-03-20"));
    EXPECT_EQ(concern.facts->evidenceCount, 4);
    // The service turns its codes into Korean labels, so "classroom" and "break" arrive ready to
    // show, each once and in the order they first occur.
    EXPECT_EQ(concern.facts->settings, (QStringList{"교실", "쉬는 시간"}));
    EXPECT_EQ(concern.facts->impacts, (QStringList{"친구들", "수업 진행", "본인"}));
    EXPECT_EQ(concern.facts->responseCount, 2);
    EXPECT_EQ(concern.facts->strengthCount, 1);
    EXPECT_TRUE(runCoro(client.fetchGuidance(QStringLiteral("nobody"))).isEmpty());

    // Runs a call that is expected to fail and gives its HTTP status; 200 stands for no exception.
    // Other exception types are not caught and fail the test.
    const auto refusedStatus = [](QCoro::Task<> task) {
        try {
            runCoro(std::move(task));
        } catch (const ApiException &error) {
            return error.statusCode();
        }
        return 200;
    };
    // Kept in a named variable because a coroutine lambda reaches its captures through the lambda
    // object, which has to live until the task is done. The arguments are taken by value for the
    // same reason.
    const auto closing = [&client, id = concern.id](QString reason, std::optional<QString> detail) -> QCoro::Task<> {
        co_await client.closeGuidance(id, reason, detail);
    };
    EXPECT_EQ(refusedStatus(closing(QStringLiteral("forgotten"), std::nullopt)), 422);
    // The service checks the detail for "other" itself and refuses one made of spaces, just as the
    // dialog does.
    EXPECT_EQ(refusedStatus(closing(QStringLiteral("other"), QStringLiteral("  "))), 422);
    const auto patching = [&client, id = concern.id](QString status) -> QCoro::Task<> {
        co_await client.patchGuidanceHandoff(id, Json::object(), std::nullopt, status);
    };
    // There is no summary to change until one has been created, hence 404. The same call with an
    // unknown status gets 422 further down, once the summary exists.
    EXPECT_EQ(refusedStatus(patching(QStringLiteral("draft"))), 404);
    const auto abuseHandoff = [&client, id = abuse.id]() -> QCoro::Task<> { co_await client.createGuidanceHandoff(id); };
    EXPECT_EQ(refusedStatus(abuseHandoff()), 409);

    const GuidanceHandoffDto created = runCoro(client.createGuidanceHandoff(concern.id));
    EXPECT_EQ(created.status, QStringLiteral("draft"));
    EXPECT_FALSE(created.canExport);
    EXPECT_EQ(created.content["period"], (Json{{"from_date", "2025-03-02"}, {"to_date", "2025-03-20"}}));
    ASSERT_EQ(created.content["events"].size(), 4u);
    // Events are numbered from 1, so index 1 is evidence 2. That is ev-2, whose "break" setting
    // shows up as its Korean label.
    EXPECT_EQ(created.content["events"][1]["evidence_no"], 2);
    EXPECT_EQ(created.content["events"][1]["setting"], "쉬는 시간");
    EXPECT_EQ(created.content["supports_tried"], Json::array());
    // Creating again returns the same summary, which is what allows the section to ask each time
    // it opens the editor.
    EXPECT_EQ(runCoro(client.createGuidanceHandoff(concern.id)).content, created.content);
    EXPECT_EQ(refusedStatus(patching(QStringLiteral("sent"))), 422);
    const GuidanceHandoffDto approved =
        runCoro(client.patchGuidanceHandoff(concern.id, created.content, true, QStringLiteral("approved")));
    EXPECT_TRUE(approved.canExport);
    EXPECT_TRUE(approved.approvedAt);
    // Going back to a draft withdraws the approval altogether: the export is barred and the
    // approval time is gone.
    const GuidanceHandoffDto back =
        runCoro(client.patchGuidanceHandoff(concern.id, created.content, false, QStringLiteral("draft")));
    EXPECT_FALSE(back.canExport);
    EXPECT_FALSE(back.approvedAt);

    // Closed is closed: a later pass does not raise it again.
    runCoro(client.closeGuidance(concern.id, QStringLiteral("resolved")));
    // Just the abuse risk is left, although the evidence behind the concern is unchanged.
    EXPECT_EQ(runCoro(client.fetchGuidance(sky)).size(), 1);
    EXPECT_EQ(refusedStatus(closing(QStringLiteral("resolved"), std::nullopt)), 409);
}

// A typed counselling note keeps its words in its session, its record's body
// blank: the abuse-risk notice reads them there.
TEST_F(GuidanceDevServiceTest, RaisesTheAbuseRiskFromACounsellingNotesSessionText)
{
    const QString classId = put(QStringLiteral("classes"), {{QStringLiteral("academic_year"), 2025},
                                                            {QStringLiteral("grade"), 3},
                                                            {QStringLiteral("name"), QStringLiteral("3학년 2반")}});
    sky = put(QStringLiteral("students"), {{QStringLiteral("class_id"), classId},
                                           {QStringLiteral("name"), QStringLiteral("김하늘")},
                                           {QStringLiteral("number"), 4}});
    const QDateTime when(QDate(2025, 3, 10), QTime(9, 0));
    // The record's body is left blank, so it offers nothing to find. The session written next
    // needs this record's id and therefore comes second.
    const QString note = put(QStringLiteral("records"), {{QStringLiteral("kind"), QStringLiteral("counsel_student")},
                                                         {QStringLiteral("capture_source"), QStringLiteral("typed")},
                                                         {QStringLiteral("occurred_at"), when},
                                                         {QStringLiteral("academic_year"), 2025},
                                                         {QStringLiteral("body"), QString()},
                                                         {QStringLiteral("primary_student_id"), sky},
                                                         {QStringLiteral("review_state"), QStringLiteral("draft")},
                                                         {QStringLiteral("ai_fields"), Json::object()},
                                                         {QStringLiteral("sensitive"), false},
                                                         {QStringLiteral("risk_flag"), false}});
    // Both texts mention the bruise, and final_text adds that the child was hit at home. These are
    // the only words in this test that can raise the notice.
    put(QStringLiteral("sessions"), {{QStringLiteral("record_id"), note},
                                     {QStringLiteral("student_id"), sky},
                                     {QStringLiteral("topics"), QStringList{QStringLiteral("family")}},
                                     {QStringLiteral("source"), QStringLiteral("text")},
                                     {QStringLiteral("status"), QStringLiteral("confirmed")},
                                     {QStringLiteral("pipeline"), QStringLiteral("counsel")},
                                     {QStringLiteral("input_text"), QStringLiteral("팔에 멍이 있음")},
                                     {QStringLiteral("final_text"),
                                      QStringLiteral("팔에 멍이 들어 있어 물어보니 집에서 맞았다고 함.")},
                                     {QStringLiteral("occurred_at"), when},
                                     {QStringLiteral("academic_year"), 2025}});
    sync();
    const QList<GuidanceDto> items = runCoro(instance->client->fetchGuidance(sky));
    ASSERT_EQ(items.size(), 1);
    EXPECT_TRUE(items[0].isAbuseRisk());
}

TEST_F(GuidanceDevServiceTest, TeacherDraftsApprovesExportsAndCloses)
{
    seed();
    QStringList recordsOpened;
    MethodologyGuidanceSectionArgs args;
    args.studentId = sky;
    args.studentName = QStringLiteral("김하늘");
    args.showTitle = true;
    show(std::move(args));
    // show waits for a list of any size; the lines below read the item at index 1, so both items
    // have to be there.
    ASSERT_TRUE(waitUntil([this] { return section->items() && section->items()->size() == 2; }));
    // The service chooses the ids, so the widget names have to be built from the loaded item.
    const QString concernCard = QStringLiteral("methodology-guidance-") + section->items()->at(1).id;
    const QString concernId = section->items()->at(1).id;
    EXPECT_EQ(find<KoreanWordText>(QStringLiteral("methodology-guidance-title"))->text(), QStringLiteral("확인 안내"));
    EXPECT_TRUE(shown(concernCard).contains(QStringLiteral("기간 · 3월 2일 ~ 3월 20일")));
    EXPECT_TRUE(shown(concernCard).contains(QStringLiteral("장면 · 교실, 쉬는 시간")));
    test::saveScreen(window.get(), QStringLiteral("guidance-section"));

    click(QStringLiteral("guidance-evidence-ev-3"));
    ASSERT_EQ(opened, QStringList{QStringLiteral("ev-3")});
    // The callback hands over an evidence id. The synced evidence in the account database leads
    // from it to the record, as a page that opens the record would have to do.
    for (const M2EvidenceView &item : runCoro(m2->allEvidence()))
        if (item.id == opened.first())
            recordsOpened.append(item.recordId);
    EXPECT_EQ(recordsOpened, QStringList{observation});

    click(QStringLiteral("handoff-create-") + concernId);
    ASSERT_TRUE(waitUntil([this] { return editorShown() != nullptr; }));
    QPointer<_HandoffEditor> editor = editorShown();
    auto *supports = editor->findChild<QPlainTextEdit *>(QStringLiteral("handoff-supports-tried"));
    supports->setFocus();
    test::typeText(supports, QStringLiteral("자리 바꾸기"));
    // Return starts a new line, and each line is saved as an entry of its own, so these two become
    // an array of two strings.
    QTest::keyClick(supports, Qt::Key_Return);
    test::typeText(supports, QStringLiteral("칭찬 스티커"));
    QTest::mouseClick(editor->findChild<DsCheckRow *>(QStringLiteral("handoff-screening-checkbox")), Qt::LeftButton);
    test::saveScreen(window.get(), QStringLiteral("handoff-editor"));
    QTest::mouseClick(editor->findChild<QPushButton *>(QStringLiteral("handoff-approve")), Qt::LeftButton);
    // Waits for the saved summary and not just for the section to be idle, since it is the
    // service's answer that makes the summary exportable.
    ASSERT_TRUE(waitUntil([&] {
        return !section->busy() && section->handoffs().value(concernId).isExportable();
    }));
    EXPECT_EQ(section->handoffs().value(concernId).content["supports_tried"], Json::array({"자리 바꾸기", "칭찬 스티커"}));
    EXPECT_EQ(button(QStringLiteral("handoff-create-") + concernId)->text(), QStringLiteral("인계 요약 열기"));

    click(QStringLiteral("handoff-export"));
    ASSERT_TRUE(waitUntil([this] { return printer.requests().size() == 1 && !section->busy(); }));
    EXPECT_EQ(printer.requests()[0].documentName, QStringLiteral("인계요약_김하늘.pdf"));
    ASSERT_EQ(printer.printed().size(), 1);
    // PDF files begin with these characters, so this shows that a real document reached the
    // printer and not merely a file name.
    EXPECT_TRUE(printer.printed()[0].startsWith("%PDF"));

    click(QStringLiteral("guidance-close-") + concernId);
    ASSERT_TRUE(waitUntil([this] { return find(QStringLiteral("guidance-close-dialog")) != nullptr; }));
    click(QStringLiteral("guidance-close-reason-other"));
    auto *detail = find<QPlainTextEdit>(QStringLiteral("guidance-close-detail"));
    detail->setFocus();
    test::typeText(detail, QStringLiteral("상담 교사에게 넘김"));
    click(QStringLiteral("guidance-close-confirm"));
    // During the reload items() may be empty, so its value is tested before its size. Of the two
    // items just the abuse risk stays.
    ASSERT_TRUE(waitUntil([&] { return !section->busy() && section->items() && section->items()->size() == 1; }));
    EXPECT_EQ(find(concernCard), nullptr);
    EXPECT_TRUE(section->items()->first().isAbuseRisk());
}

} // namespace
} // namespace norvash
