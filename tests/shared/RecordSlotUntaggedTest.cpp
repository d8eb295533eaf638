// The untagged-evidence banner, the controller, and the pane over a signed-in
// account database against the development service's record-slot state.
#include "DevServiceAccount.h"

#include "account/repositories/RepositorySet.h"
#include "account/sync/SyncEngine.h"
#include "api/ApiClient.h"
#include "shared/recordslots/RecordSlotUntaggedBanner.h"
#include "shared/recordslots/RecordSlotUntaggedController.h"
#include "shared/recordslots/RecordSlotUntaggedPane.h"
#include "ui/KoreanWordText.h"
#include "ui/PhoneKit.h"
#include "ui/SnackBar.h"
#include "ui/UiTestSupport.h"

#include <QSignalSpy>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace norvash {
namespace {

using test::runCoro;
using test::waitUntil;
using ui::phone::PillChip;
using ui::phone::PrimaryButton;

// Sends a real click to the centre of the widget. The assertion returns from this helper alone, so
// a null widget marks the test as failed while the caller carries on with its next line.
void tap(QWidget *widget)
{
    ASSERT_NE(widget, nullptr);
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
}

// The banner is sized by hand on both sides of its breakpoint: at 519 the button stands under the
// texts and takes their full width, and at 520 it stands beside them. The window is 700 wide so
// that both widths fit.
TEST(RecordSlotUntaggedBannerTest, ButtonGoesUnderTheTextsBelow520)
{
    int picked = 0;
    auto window = test::themedWindow(QSize(700, 300));
    auto *banner = new RecordSlotUntaggedBanner(3, [&] { ++picked; }, window.get());
    ASSERT_TRUE(test::showAndWait(window.get()));
    auto *headline = banner->findChild<KoreanWordText *>(QStringLiteral("record-slot-untagged-headline"));
    ASSERT_NE(headline, nullptr);
    EXPECT_EQ(headline->text(), QStringLiteral("어느 항목에 쓸지 골라 줄 기록이 3건 있어요"));

    // The height comes from heightForWidth() for the same width, so the later check of the
    // button's bottom edge compares the height the banner reports with the layout it really makes.
    banner->setGeometry(0, 0, 519, banner->heightForWidth(519));
    QRect texts = banner->texts()->geometry();
    QRect button = banner->button()->geometry();
    EXPECT_GE(button.top(), texts.bottom());
    EXPECT_EQ(button.width(), texts.width());
    EXPECT_LE(button.bottom(), banner->height());

    // One more pixel of width flips the layout. The rectangles have to be read again because
    // geometry() returned copies, and the height has to be asked for again because the
    // side-by-side form is shorter.
    banner->setGeometry(0, 0, 520, banner->heightForWidth(520));
    texts = banner->texts()->geometry();
    button = banner->button()->geometry();
    EXPECT_GT(button.left(), texts.right());
    // Standing beside the texts means that the vertical ranges overlap: the button starts to the
    // right of the texts and above their lower edge.
    EXPECT_LT(button.top(), texts.bottom());
    EXPECT_LT(banner->heightForWidth(520), banner->heightForWidth(519));

    tap(banner->button()->pressable());
    EXPECT_EQ(picked, 1);
}

// The expected signal count follows the two flags and not the callback: binding a callback with
// both flags false gives 0, canSave turning true gives 1, saving turning true gives 2, and
// repeating the same flags leaves it at 2.
TEST(RecordSlotUntaggedControllerTest, NotifiesOnFlagChangesAndSavesThroughTheCallback)
{
    RecordSlotUntaggedController controller;
    QSignalSpy changed(&controller, &RecordSlotUntaggedController::changed);
    // Nothing bound: the save ends at once and does nothing.
    runCoro(controller.save());
    EXPECT_EQ(changed.count(), 0);

    int saves = 0;
    // A coroutine lambda reads its captures through the closure object, so the closure and the
    // counter have to stay alive while a save runs. runCoro() finishes each run inside this scope.
    const auto save = [&]() -> QCoro::Task<> {
        ++saves;
        co_return;
    };
    // A new controller already reports false for both flags, so gaining a callback changes nothing
    // that listeners are told about. Code that needs to know about the callback has to ask
    // hasSaveCallback().
    controller.bind(save, false, false);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_TRUE(controller.hasSaveCallback());
    controller.bind(save, true, false);
    EXPECT_EQ(changed.count(), 1);
    controller.bind(save, true, true);
    EXPECT_EQ(changed.count(), 2);
    controller.bind(save, true, true);
    EXPECT_EQ(changed.count(), 2);
    EXPECT_TRUE(controller.canSave());
    EXPECT_TRUE(controller.saving());
    // The callback runs although saving() is true at this point. The controller passes the call on
    // without checking its flags, so holding back a second save is up to whoever supplies the
    // callback.
    runCoro(controller.save());
    EXPECT_EQ(saves, 1);
    // An empty callback with unchanged flags emits nothing and turns save() back into a call that
    // ends at once, which is why the counter stays at 1.
    controller.bind({}, true, true);
    EXPECT_EQ(changed.count(), 2);
    runCoro(controller.save());
    EXPECT_EQ(saves, 1);
}

// Base for the pane tests. Rows for the class, students and records go in through the account
// database, the evidence goes straight into the service, and each test then builds a pane with
// showPane() and waits for loaded() before it touches a chip.
class RecordSlotUntaggedPaneTest : public test::DevServiceScreenTest {
protected:
    void SetUp() override
    {
        // A fatal failure in the base SetUp() returns only from that function. The check after it
        // keeps seed() from running without the signed-in session that scope() dereferences.
        DevServiceScreenTest::SetUp();
        if (HasFatalFailure())
            return;
        seed();
    }

    AccountScope scope() const { return *instance->session->scope(); }
    // The scope is a temporary copy, so the returned reference is good only because the
    // repositories live outside that copy.
    RepositorySet &repositories() const { return scope().repositories(); }
    // Stores one row under a new id and hands back the id that seed() puts into the rows that
    // refer to it. It blocks until the write has finished, so the rows are written in the order of
    // the calls.
    QString put(const QString &table, MirrorPayload payload)
    {
        return runCoro(repositories().put(table, std::move(payload), repositories().newUuid(), false));
    }

    // A class with 김하늘 (two records, an untagged item from each, and a
    // rejected one) and 이도윤 (nothing), the class set up with 국어 and the
    // career area, all sent to the service.
    void seed()
    {
        // The order of the writes matters: the students need the class id, and the records need
        // the id of the first student.
        classId = put(QStringLiteral("classes"), {{QStringLiteral("academic_year"), 2025},
                                                  {QStringLiteral("grade"), 3},
                                                  {QStringLiteral("name"), QStringLiteral("3학년 2반")}});
        const auto student = [&](const char *name, int number) {
            return put(QStringLiteral("students"), {{QStringLiteral("class_id"), classId},
                                                    {QStringLiteral("name"), QString::fromUtf8(name)},
                                                    {QStringLiteral("number"), number}});
        };
        sky = student("김하늘", 4);
        doyun = student("이도윤", 17);
        // Both records belong to the same student and differ only in kind and time. Those two
        // values are what the pane's captions are made from, and the time also decides the order
        // of the list.
        const auto record = [&](const char *kind, const QDateTime &when) {
            return put(QStringLiteral("records"), {{QStringLiteral("kind"), QString::fromUtf8(kind)},
                                                   {QStringLiteral("capture_source"), QStringLiteral("typed")},
                                                   {QStringLiteral("occurred_at"), when},
                                                   {QStringLiteral("academic_year"), 2025},
                                                   {QStringLiteral("body"), QStringLiteral("기록 본문")},
                                                   {QStringLiteral("primary_student_id"), sky},
                                                   {QStringLiteral("review_state"), QStringLiteral("draft")},
                                                   {QStringLiteral("ai_fields"), Json::object()},
                                                   {QStringLiteral("sensitive"), false},
                                                   {QStringLiteral("risk_flag"), false}});
        };
        // 2025-03-10 is a Monday, 03-11 a Tuesday.
        const QString observation = record("observation", QDateTime(QDate(2025, 3, 10), QTime(9, 0)));
        const QString unknown = record("counsel_unknown", QDateTime(QDate(2025, 3, 11), QTime(14, 0)));
        // The sync has to come before the evidence. Evidence rows are written on the service side
        // and name a record and a student that have so far been put only into the account
        // database.
        runCoro(scope().syncEngine().syncForRemoteSignal());

        // Writes an evidence row directly into the service's state. The payload names no slot,
        // which is what makes an item show up as untagged; only the id, record, content and review
        // state differ between the calls.
        const auto evidence = [&](const QString &id, const QString &recordId, const char *content, const char *review) {
            state->sync().writeServiceRow(userId, QStringLiteral("evidence_items"), id,
                                          Json{{"record_id", recordId.toStdString()},
                                               {"student_id", sky.toStdString()},
                                               {"domain", "academic"},
                                               {"valence", "strength"},
                                               {"content", content},
                                               {"teacher_override", nullptr},
                                               {"impact", Json::array()},
                                               {"abuse_suspected", false},
                                               {"review_state", review},
                                               {"stale", false},
                                               {"purged", false}});
        };
        evidence(QStringLiteral("ev-a"), observation, "모둠 발표에서 근거를 들어 설명함.", "reviewed");
        evidence(QStringLiteral("ev-b"), unknown, "친구의 고민을 끝까지 들어 줌.", "pending");
        // This item hangs on the same record as ev-b, so when the pane leaves it out, the review
        // state is the only possible cause.
        evidence(QStringLiteral("ev-x"), unknown, "아니라고 표시한 근거.", "rejected");

        // The subject id becomes the tail of the slot key: kor gives subject:kor, the key that the
        // tests tap and later find in the saved override.
        RecordSubjectDto korean;
        korean.id = QStringLiteral("kor");
        korean.name = QStringLiteral("국어");
        korean.kind = QStringLiteral("general");
        fake::DevRecordSettings settings;
        settings.schoolLevel = QStringLiteral("middle");
        settings.subjects = {korean};
        settings.needsSetup = false;
        state->recordSlots().saveSettings(userId, classId, settings);
    }

    // Asks the service on each call, so a catalog shows the settings as they were when it was
    // fetched. A pane keeps the one it was given, even if the settings change afterwards.
    RecordSlotCatalogDto catalog() { return runCoro(instance->client->fetchRecordSlotCatalog(classId)); }

    // Puts a new pane into a new window, so a second call in the same test replaces the first
    // window. The visibility check is an EXPECT because a fatal assertion cannot be used in a
    // function that returns a value.
    RecordSlotUntaggedPane *showPane(const QString &studentId, RecordSlotCatalogDto slots,
                                     RecordSlotUntaggedPane::Options options = {})
    {
        window = test::themedWindow(QSize(560, 760));
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        pane = new RecordSlotUntaggedPane(*instance->client, studentId, std::move(slots), [this] { ++saved; }, options);
        layout->addWidget(pane);
        EXPECT_TRUE(test::showAndWait(window.get()));
        return pane;
    }
    // Loading has ended once the placeholder no longer exists, whether a list, an empty text or an
    // error took its place. The search also finds hidden children, so the placeholder has to be
    // deleted and not just hidden. A pane that is gone counts as not loaded.
    bool loaded() const { return pane && !pane->findChild<QWidget *>(QStringLiteral("untagged-loading")); }

    // Returns the first match that would be visible if the pane were, or null. Null therefore
    // means either that no such widget was built or that it is hidden, and tests use it to show
    // that something is not offered.
    template<typename T = QWidget>
    T *find(const QString &name) const
    {
        // Replaced lists wait hidden for their deletion.
        for (T *widget : pane->findChildren<T *>(name))
            if (widget->isVisibleTo(pane))
                return widget;
        return nullptr;
    }
    // Chip names join the evidence id and the slot key, for example untagged-ev-a-subject:kor. The
    // result is null for a slot that the pane does not offer.
    PillChip *chip(const QString &evidenceId, const QString &slotKey) const
    {
        return find<PillChip>(QStringLiteral("untagged-%1-%2").arg(evidenceId, slotKey));
    }
    void tapChip(const QString &evidenceId, const QString &slotKey)
    {
        PillChip *target = chip(evidenceId, slotKey);
        ASSERT_NE(target, nullptr) << slotKey.toStdString();
        tap(target->pressable());
    }
    PrimaryButton *saveButton() const { return find<PrimaryButton>(QStringLiteral("save-untagged-records")); }
    QString stateText() const
    {
        auto *text = find<KoreanWordText>(QStringLiteral("untagged-state-text"));
        return text ? text->text() : QString();
    }
    QList<fake::FakeRequest> batches() const
    {
        return service.requestsTo(QStringLiteral("/evidence/slot-override-batch"));
    }
    // Holds back the answer to a batch save so that a test can look at the pane while the request
    // is under way. It has to be called before the save starts.
    void slowBatches() { slowRoute("POST", QStringLiteral("/evidence/slot-override-batch"), 400); }

    QString classId;
    QString sky;
    QString doyun;
    // Raised by the callback handed to each pane, which runs only when a save has succeeded. It is
    // not reset between panes of one test.
    int saved = 0;
    // Becomes null by itself when the pane is destroyed, whether with its window or by a test that
    // deletes it during a save.
    QPointer<RecordSlotUntaggedPane> pane;
};

TEST_F(RecordSlotUntaggedPaneTest, ListsTheItemsWithTheirSlotsAndSavesEveryChoiceAtOnce)
{
    RecordSlotUntaggedController controller;
    const QString subject = QStringLiteral("subject:kor");
    const QString behavior = QStringLiteral("behavior");
    // Asks for the pane's own button and a controller together, so the test can check that the two
    // always agree on whether saving is possible.
    showPane(sky, catalog(), {.embedded = true, .controller = &controller, .showSaveButton = true});
    ASSERT_TRUE(waitUntil([&] { return loaded(); }));

    // Newest record first; the rejected item is not listed.
    auto *second = find<KoreanWordText>(QStringLiteral("untagged-caption-ev-a"));
    auto *first = find<KoreanWordText>(QStringLiteral("untagged-caption-ev-b"));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // Both positions are mapped into the pane, since captions of different items need not share a
    // parent. The smaller y is the higher caption.
    EXPECT_LT(first->mapTo(pane, QPoint()).y(), second->mapTo(pane, QPoint()).y());
    EXPECT_EQ(first->text(), QStringLiteral("3월 11일 (화) · 기록"));
    EXPECT_EQ(second->text(), QStringLiteral("3월 10일 (월) · 관찰"));
    EXPECT_EQ(find(QStringLiteral("untagged-item-ev-x")), nullptr);
    EXPECT_NE(chip(QStringLiteral("ev-a"), QStringLiteral("creative:career")), nullptr);
    // A group is named by the key prefix including its colon. The behavior slot has no prefix to
    // group by, so it gets a chip but no group.
    EXPECT_NE(find(QStringLiteral("untagged-group-ev-a-creative:")), nullptr);
    EXPECT_EQ(find(QStringLiteral("untagged-group-ev-a-behavior")), nullptr);

    // Both buttons stay off until each item has a slot.
    EXPECT_FALSE(saveButton()->isActiveLook());
    EXPECT_FALSE(controller.canSave());
    EXPECT_TRUE(controller.hasSaveCallback());
    // Two slots on ev-a are still not enough, because ev-b has none: the rule is at least one slot
    // for each item, not a total.
    tapChip(QStringLiteral("ev-a"), subject);
    tapChip(QStringLiteral("ev-a"), behavior);
    EXPECT_TRUE(chip(QStringLiteral("ev-a"), subject)->isSelected());
    EXPECT_FALSE(saveButton()->isActiveLook());
    EXPECT_FALSE(controller.canSave());
    tapChip(QStringLiteral("ev-b"), behavior);
    tapChip(QStringLiteral("ev-b"), subject);
    // Off and on again: the key moves to the end.
    tapChip(QStringLiteral("ev-b"), behavior);
    // The selection keeps tap order. Tapping behavior, subject and behavior again goes from
    // [behavior] to [behavior, subject] to [subject], and the next tap appends behavior to give
    // [subject, behavior].
    EXPECT_EQ(pane->selection(QStringLiteral("ev-b")), QStringList{subject});
    tapChip(QStringLiteral("ev-b"), behavior);
    EXPECT_EQ(pane->selection(QStringLiteral("ev-b")), (QStringList{subject, behavior}));
    EXPECT_TRUE(saveButton()->isActiveLook());
    EXPECT_TRUE(controller.canSave());

    tap(saveButton()->pressable());
    ASSERT_TRUE(waitUntil([&] { return saved == 1; }));
    ASSERT_EQ(batches().size(), 1);
    // One request carries both items. They follow the order of the list, so ev-b with the newer
    // record comes first, and the slots inside each item follow the order of the selection.
    const Json sent = batches().first().json();
    EXPECT_EQ(sent, (Json{{"items", Json::array({Json{{"evidence_id", "ev-b"}, {"slot_override", Json::array({"subject:kor", "behavior"})}},
                                                 Json{{"evidence_id", "ev-a"}, {"slot_override", Json::array({"subject:kor", "behavior"})}}})}}));
    EXPECT_EQ(state->recordSlots().slotOverride(userId, QStringLiteral("ev-a")), (QStringList{subject, behavior}));
    EXPECT_FALSE(pane->isSaving());
    EXPECT_FALSE(controller.saving());

    // The pane does not reload itself; a new one lists nothing.
    showPane(sky, catalog());
    ASSERT_TRUE(waitUntil([&] { return loaded(); }));
    EXPECT_EQ(stateText(), QStringLiteral("정리할 기록이 없어요."));
}

TEST_F(RecordSlotUntaggedPaneTest, ScreenshotOfThePane)
{
    showPane(sky, catalog(), {.embedded = false});
    ASSERT_TRUE(waitUntil([&] { return loaded(); }));
    tapChip(QStringLiteral("ev-a"), QStringLiteral("subject:kor"));
    tapChip(QStringLiteral("ev-b"), QStringLiteral("behavior"));
    tapChip(QStringLiteral("ev-b"), QStringLiteral("creative:career"));
    // Runs the event loop for a moment so that the repaints caused by the taps are done before the
    // picture is taken.
    QTest::qWait(50);
    EXPECT_FALSE(test::saveScreen(window.get(), QStringLiteral("untagged-pane")).isEmpty());
}

TEST_F(RecordSlotUntaggedPaneTest, OnlyReadySlotsAndTheirGroupsAreOffered)
{
    // Only the local copy of the catalog is altered, while the service still has the creative
    // slots ready. Their absence therefore shows that the pane itself filters by the ready flag.
    RecordSlotCatalogDto slots = catalog();
    for (RecordSlotDefinitionDto &slot : slots.slots)
        if (slot.key.startsWith(QStringLiteral("creative:")))
            slot.ready = false;
    showPane(sky, slots);
    ASSERT_TRUE(waitUntil([&] { return loaded(); }));
    EXPECT_NE(chip(QStringLiteral("ev-a"), QStringLiteral("behavior")), nullptr);
    EXPECT_NE(find(QStringLiteral("untagged-group-ev-a-subject:")), nullptr);
    // A group disappears along with its last ready slot, so no empty heading is left behind.
    EXPECT_EQ(find(QStringLiteral("untagged-group-ev-a-creative:")), nullptr);
    EXPECT_EQ(chip(QStringLiteral("ev-a"), QStringLiteral("creative:career")), nullptr);
}

TEST_F(RecordSlotUntaggedPaneTest, WhileSavingChipsIgnoreTapsAndButtonsSaySo)
{
    RecordSlotUntaggedController controller;
    showPane(sky, catalog(), {.controller = &controller});
    ASSERT_TRUE(waitUntil([&] { return loaded(); }));
    tapChip(QStringLiteral("ev-a"), QStringLiteral("behavior"));
    tapChip(QStringLiteral("ev-b"), QStringLiteral("behavior"));
    slowBatches();

    // The host's button saves through the controller.
    bool done = false;
    // The lambda takes pointers as parameters because parameters are copied into the coroutine
    // frame. Captures would stay in the temporary closure, which is gone once this statement ends
    // while the coroutine is still waiting.
    launchDetached([](RecordSlotUntaggedController *c, bool *finished) -> QCoro::Task<> {
        co_await c->save();
        *finished = true;
    }(&controller, &done), QStringLiteral("test save"));
    // No event loop runs between the launch and this check: the save has to raise its flag before
    // its first suspension, or a second tap could slip in.
    ASSERT_TRUE(pane->isSaving());
    EXPECT_TRUE(controller.saving());
    EXPECT_EQ(saveButton()->pressable()->accessibleName(), QStringLiteral("저장 중"));
    EXPECT_FALSE(saveButton()->isActiveLook());
    tapChip(QStringLiteral("ev-a"), QStringLiteral("subject:kor"));
    EXPECT_EQ(pane->selection(QStringLiteral("ev-a")), QStringList{QStringLiteral("behavior")});

    // The detached coroutine points at two locals of this test, so it has to finish before they go
    // out of scope.
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(saved, 1);
    EXPECT_FALSE(controller.saving());
    EXPECT_EQ(saveButton()->pressable()->accessibleName(), QStringLiteral("한 번에 저장"));
}

TEST_F(RecordSlotUntaggedPaneTest, ARefusedSaveKeepsTheChoicesAndSaysWhy)
{
    showPane(sky, catalog());
    ASSERT_TRUE(waitUntil([&] { return loaded(); }));
    tapChip(QStringLiteral("ev-a"), QStringLiteral("subject:kor"));
    tapChip(QStringLiteral("ev-b"), QStringLiteral("behavior"));
    // 국어 is hidden meanwhile: the service refuses the slot, and nothing is kept.
    fake::DevRecordSettings settings = state->recordSlots().settings(userId, classId);
    // The open pane still holds the catalog fetched earlier, so its subject chip stays on offer
    // and selected, and the refusal can come only from the service.
    settings.subjects[0].hidden = true;
    state->recordSlots().saveSettings(userId, classId, settings);

    tap(saveButton()->pressable());
    SnackBarHost *snacks = SnackBarHost::of(window.get());
    ASSERT_TRUE(waitUntil([&] { return snacks->isShowingSnack(); }));
    EXPECT_EQ(snacks->currentMessage(), QStringLiteral("입력 내용을 확인해 주세요."));
    EXPECT_EQ(saved, 0);
    EXPECT_FALSE(pane->isSaving());
    EXPECT_EQ(pane->selection(QStringLiteral("ev-a")), QStringList{QStringLiteral("subject:kor")});
    EXPECT_TRUE(saveButton()->isActiveLook());
    // The slot chosen for ev-b was valid on its own. It is not stored either, because the service
    // takes a batch as a whole or not at all.
    EXPECT_TRUE(state->recordSlots().slotOverride(userId, QStringLiteral("ev-b")).isEmpty());
}

TEST_F(RecordSlotUntaggedPaneTest, LoadStatesAndAnEmptyListLeaveTheControllerUnbound)
{
    RecordSlotUntaggedController controller;
    QSignalSpy changed(&controller, &RecordSlotUntaggedController::changed);
    showPane(doyun, catalog(), {.embedded = true, .controller = &controller});
    EXPECT_NE(find(QStringLiteral("untagged-loading")), nullptr);
    ASSERT_TRUE(waitUntil([&] { return loaded(); }));
    EXPECT_EQ(stateText(), QStringLiteral("정리할 기록이 없어요."));
    EXPECT_FALSE(controller.hasSaveCallback());
    // With nothing to save the pane leaves both flags false, so a host that listens for changed
    // hears nothing.
    EXPECT_EQ(changed.count(), 0);

    // A service that leaves "items" out has nothing to list.
    service.onJson("GET", QStringLiteral("/students/{id}/record-slots/untagged"), 200, Json{{"count", 0}});
    // This student does have two untagged items, so the empty text can come only from the scripted
    // answer.
    showPane(sky, catalog());
    ASSERT_TRUE(waitUntil([&] { return loaded(); }));
    EXPECT_EQ(stateText(), QStringLiteral("정리할 기록이 없어요."));

    // A failed load says why, centred, with nothing to press.
    service.onJson("GET", QStringLiteral("/students/{id}/record-slots/untagged"), 409,
                   Json{{"code", "stale"}, {"message", "바뀌었어요."}});
    showPane(sky, catalog(), {.controller = &controller});
    ASSERT_TRUE(waitUntil([&] { return loaded(); }));
    // The text differs from the message in the scripted answer: the pane shows the app's own
    // wording for the failure and not the service's.
    EXPECT_EQ(stateText(), QStringLiteral("현재 상태를 새로 불러온 뒤 다시 해 주세요."));
    // This search includes hidden widgets, so it proves that no button was built, not merely that
    // none can be seen.
    EXPECT_TRUE(pane->findChildren<Pressable *>().isEmpty());
    EXPECT_FALSE(controller.hasSaveCallback());
}

TEST_F(RecordSlotUntaggedPaneTest, APaneClosedDuringItsSaveDropsTheEnding)
{
    RecordSlotUntaggedController controller;
    showPane(sky, catalog(), {.controller = &controller});
    ASSERT_TRUE(waitUntil([&] { return loaded(); }));
    tapChip(QStringLiteral("ev-a"), QStringLiteral("behavior"));
    tapChip(QStringLiteral("ev-b"), QStringLiteral("behavior"));
    slowBatches();
    tap(saveButton()->pressable());
    ASSERT_TRUE(controller.saving());
    // A direct delete runs the destructor here and now. The controller outlives the pane, so the
    // pane has to withdraw its callback and clear both flags on its way out; the checks below run
    // before any event is handled.
    delete pane.data();
    EXPECT_FALSE(controller.hasSaveCallback());
    EXPECT_FALSE(controller.canSave());
    EXPECT_FALSE(controller.saving());

    // The request still lands; nothing of the pane runs after it.
    ASSERT_TRUE(waitUntil([&] {
        return state->recordSlots().slotOverride(userId, QStringLiteral("ev-b")) == QStringList{QStringLiteral("behavior")};
    }));
    // The row can be stored before the delayed answer reaches the client. The extra wait leaves
    // time for that answer, so that an ending run by mistake would show up in the counter or as a
    // snack.
    QTest::qWait(600);
    EXPECT_EQ(saved, 0);
    EXPECT_FALSE(SnackBarHost::of(window.get())->isShowingSnack());
}

} // namespace
} // namespace norvash
