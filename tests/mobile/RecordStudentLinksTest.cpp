// The student chips under a phone record's title and the add, remove and
// undo flows both record screens run on them, over a real account database
// and phone store.
#include "MobileStoreFixture.h"
#include "ui/ModalTestSupport.h"

#include "data/RecordQueries.h"
#include "mobile/navigation/Haptics.h"
#include "mobile/navigation/PhoneNavigator.h"
#include "mobile/navigation/PhoneRoutes.h"
#include "mobile/records/RecordStudentChips.h"
#include "mobile/records/RecordStudentLinks.h"
#include "ui/KoreanWordText.h"
#include "ui/MutationController.h"
#include "ui/PhoneKit.h"
#include "ui/PhoneSheets.h"
#include "support/WaitAssert.h"

#include <QAccessible>
#include <QPushButton>
#include <QTextDocument>
#include <QToolButton>

namespace norvash::mobile {
namespace {

using test::runCoro;
using test::start;
using ui::phone::_PickerSheetContent;

// --- the chips ----------------------------------------------------------------------

// A tooltip's text as it shows: Qt renders one that looks like markup as rich text.
QString shownTooltip(const QString &tooltip)
{
    // Plain text is returned as it is. Anything Qt would treat as rich text goes through a
    // document, which drops real tags and turns escaped characters back into what the reader sees.
    if (!Qt::mightBeRichText(tooltip))
        return tooltip;
    QTextDocument document;
    document.setHtml(tooltip);
    return document.toPlainText();
}

// Shows the chips alone in a window of phone width, without a navigator or a store. What they do
// is observed through the callbacks that each test passes in.
class RecordStudentChipsTest : public test::ModalFixture {
protected:
    void SetUp() override
    {
        test::ModalFixture::SetUp();
        window->resize(PhoneNavigator::frameSize);
    }
    RecordStudentChips *show(RecordStudentChips *chips)
    {
        chips->setParent(window.get());
        // No layout manages the chips here, so the height has to be asked for the given width.
        // Chips that wrap onto more rows need more height, and too little would spoil the size
        // checks.
        chips->setGeometry(0, 0, PhoneNavigator::frameSize.width(), chips->heightForWidth(PhoneNavigator::frameSize.width()));
        chips->show();
        return chips;
    }
};

TEST_F(RecordStudentChipsTest, ChipsFollowTheIdsThenTheAddButton)
{
    // Three ids are given but only two names. Names are matched to ids by position, so s3 has none
    // and must fall back to "학생", both on its chip and in its remove label.
    QStringList removed;
    int adds = 0;
    auto *chips = show(new RecordStudentChips(
        {QStringLiteral("s2"), QStringLiteral("s1"), QStringLiteral("s3")},
        {QStringLiteral("이두리"), QStringLiteral("김하나는이름이아주아주긴학생이라서두줄에도다들어가지않는다는것을보여주는이름이에요")},
        [&](const QString &id) { removed.append(id); }, [&] { ++adds; }, [](const QString &) { return true; }));

    QStringList order;
    for (QWidget *item : chips->items())
        order.append(item->objectName());
    // The ids were passed as s2, s1, s3 on purpose: a sorted result would fail, and the add button
    // must come after all of them.
    EXPECT_EQ(order, (QStringList{"record-student-chip-s2", "record-student-chip-s1", "record-student-chip-s3",
                                  "record-add-student-chip"}));
    EXPECT_EQ(chips->chip(QStringLiteral("s3"))->labelText()->text(), u"학생");

    const struct {
        const char *id;
        const char *label;
    } buttons[] = {{"s2", "이두리 빼기"}, {"s3", "학생 빼기"}};
    for (const auto &button : buttons) {
        QToolButton *remove = chips->chip(QString::fromUtf8(button.id))->removeButton();
        EXPECT_EQ(remove->size(), QSize(48, 48));
        EXPECT_EQ(shownTooltip(remove->toolTip()), QString::fromUtf8(button.label));
        EXPECT_EQ(remove->accessibleName(), QString::fromUtf8(button.label));
        // The role is checked next to the name, so that assistive tools announce a button and not
        // just a text.
        EXPECT_EQ(QAccessible::queryAccessibleInterface(remove)->role(), QAccessible::Button);
    }
    for (QWidget *item : chips->items()) {
        EXPECT_GE(item->height(), 48) << qPrintable(item->objectName());
        // QRect::right() is the last pixel inside the rectangle, so an item that exactly fills the
        // row ends at width - 1.
        EXPECT_LE(item->geometry().right(), chips->width() - 1) << qPrintable(item->objectName());
    }
    // The long name takes two lines at most, cut with an ellipsis.
    const KoreanWordText *longName = chips->chip(QStringLiteral("s1"))->labelText();
    EXPECT_LE(longName->lines(longName->width()).size(), 2);

    QTest::mouseClick(chips->chip(QStringLiteral("s1"))->removeButton(), Qt::LeftButton);
    QTest::mouseClick(chips->addButton()->pressable(), Qt::LeftButton);
    // The callback must get the id of the clicked chip. s1 is in the middle of the list, so a
    // mix-up with the first or last chip would show.
    EXPECT_EQ(removed, QStringList{"s1"});
    EXPECT_EQ(adds, 1);
    test::saveScreen(window.get(), QStringLiteral("phone-record-chips"));
}

TEST_F(RecordStudentChipsTest, ANameThatLooksLikeMarkupShowsAsTextInItsTooltip)
{
    // Two checks work together here. The text as rendered must equal the name, tags included, and
    // the raw tooltip must not contain the tag. Showing the name unescaped fails both, and
    // stripping the tags would fail the first.
    const QString name = QStringLiteral("<img src=\"file:///tmp/x.png\">민<b>준</b>");
    auto *chips = show(new RecordStudentChips({QStringLiteral("s1")}, {name}, [](const QString &) {}, [] {},
                                              [](const QString &) { return true; }));
    const QString tooltip = chips->chip(QStringLiteral("s1"))->removeButton()->toolTip();
    EXPECT_EQ(shownTooltip(tooltip), name + QStringLiteral(" 빼기"));
    EXPECT_FALSE(tooltip.contains(QStringLiteral("<img"))) << qPrintable(tooltip);
}

TEST_F(RecordStudentChipsTest, RemoveButtonsFollowCanRemoveAndTheHandlers)
{
    // Only the kind and the student ids are filled in; the other fields keep their defaults, as
    // these two are what the cases vary.
    auto record = [](RecordKind kind, QStringList ids) {
        RecordQueryItem item;
        item.kind = kind;
        item.studentIds = ids;
        return item;
    };
    // A counselling record of any of the three kinds must keep at least one student, so its last
    // one cannot be removed. Observations and calls may end up with none.
    const struct {
        const char *name;
        RecordQueryItem record;
        bool enabled;
    } cases[] = {
        {"only student of a student counselling", record(RecordKind::counselStudent, {"s1"}), false},
        {"only student of a parent counselling", record(RecordKind::counselParent, {"s1"}), false},
        {"only student of an undecided counselling", record(RecordKind::counselUnknown, {"s1"}), false},
        {"two students of a counselling", record(RecordKind::counselStudent, {"s1", "s2"}), true},
        {"only student of an observation", record(RecordKind::observation, {"s1"}), true},
        {"only student of a call", record(RecordKind::parentCall, {"s1"}), true},
    };
    for (const auto &entry : cases) {
        SCOPED_TRACE(entry.name);
        // The item is copied into the callback, so the chips' answer does not depend on the loop's
        // own variables.
        const RecordQueryItem item = entry.record;
        auto *chips = show(new RecordStudentChips(
            item.studentIds, {}, [](const QString &) {}, [] {},
            [item](const QString &id) { return RecordStudentLinks::canRemove(item, id); }));
        for (const QString &id : item.studentIds)
            EXPECT_EQ(chips->chip(id)->removeButton()->isEnabled(), entry.enabled);
        // Deleted by hand, so that the chips of one case are not still in the window when the next
        // are shown.
        delete chips;
    }

    // canRemove says yes for both students here, but there are no handlers. The buttons must be
    // disabled all the same, because a click could do nothing.
    auto *bare = show(new RecordStudentChips({QStringLiteral("s1"), QStringLiteral("s2")}, {}, {}, {},
                                             [](const QString &) { return true; }));
    for (const QString id : {"s1", "s2"}) {
        EXPECT_FALSE(bare->chip(id)->removeButton()->isEnabled());
        EXPECT_TRUE(QAccessible::queryAccessibleInterface(bare->chip(id)->removeButton())->state().disabled);
    }
    EXPECT_FALSE(bare->addButton()->pressable()->isEffectivelyEnabled());

    // Without ids there is no chip that would ask canRemove, so an empty function is passed, and
    // the add button is the only item left.
    auto *empty = show(new RecordStudentChips({}, {}, {}, [] {}, {}));
    ASSERT_EQ(empty->items().size(), 1);
    EXPECT_EQ(empty->items().constFirst()->objectName(), u"record-add-student-chip");
}

// --- the flows ----------------------------------------------------------------------

class RecordStudentLinksTest : public test::MobileStoreTest {
protected:
    void SetUp() override
    {
        // The base fixture comes first, since the navigator's context below takes the store and
        // the session as they are at that moment.
        test::MobileStoreTest::SetUp();
        // Snacks stay until the test moves the store's clock on.
        SnackBarHost::setDefaultClock(&clock);
        // Motion is reduced before the window is made, so that sheets and snacks do not spend the
        // test's time on animations.
        platformUi.setReduceMotion(true);
        PlatformUi::setCurrent(&platformUi);
        window = test::themedWindow(PhoneNavigator::frameSize);
        // The navigator is a child of the window and is destroyed with it. Its context points to
        // members of this fixture, which therefore have to outlive the window.
        navigator = new PhoneNavigator(PhoneContext{store.get(), &session(), &routes, &haptics}, new QWidget,
                                       window.get());
        navigator->setGeometry(QRect(QPoint(0, 0), PhoneNavigator::frameSize));
        window->show();
        window->activateWindow();
        // The window must be active before the tests send keys, as one case closes a sheet with
        // Escape.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));

        signIn();
        // The homeroom supplies class c1 and its first student, s1. The expected rows below show
        // that student as 김하나 with number 1, so the two added here take numbers 2 and 3.
        putHomeroom();
        putStudent(QStringLiteral("s2"), QStringLiteral("c1"), QStringLiteral("이두리"), 2);
        putStudent(QStringLiteral("s3"), QStringLiteral("c1"), QStringLiteral("박세나"), 3);
        runCoro(store->refresh());
    }
    void TearDown() override
    {
        // The window is destroyed while the clock and the platform settings are still installed.
        // Only then are those globals cleared, before the members they point to go away.
        window.reset();
        SnackBarHost::setDefaultClock(nullptr);
        PlatformUi::setCurrent(nullptr);
        test::MobileStoreTest::TearDown();
    }

    // A record of the kind with the students linked in order, the first primary.
    RecordQueryItem putLinkedRecord(const QString &id, const QString &kind, const QStringList &linked)
    {
        runCoro(repos().put(QStringLiteral("records"),
                            {{QStringLiteral("kind"), kind},
                             {QStringLiteral("capture_source"), QStringLiteral("typed")},
                             {QStringLiteral("occurred_at"), QDateTime(QDate(2026, 3, 9), QTime(15, 0))},
                             {QStringLiteral("academic_year"), 2026},
                             {QStringLiteral("review_state"), QStringLiteral("draft")},
                             {QStringLiteral("ai_fields"), Json::object()},
                             {QStringLiteral("sensitive"), false},
                             {QStringLiteral("risk_flag"), false}},
                            id));
        // Links are added one after another, so the stored order is the order of the list, and
        // only index 0 is marked primary. An empty list leaves the record without students.
        for (qsizetype i = 0; i < linked.size(); ++i)
            runCoro(store->addRecordStudent(id, linked.at(i), i == 0));
        return record(id);
    }
    RecordQueryItem record(const QString &id)
    {
        // Reads the record from the database again on each call. A missing record gives an empty
        // item, so the comparison of its students fails instead of a null value being used.
        std::optional<RecordQueryItem> found = runCoro(store->recordQueries()->recordById(id));
        return found.value_or(RecordQueryItem{});
    }
    // Opens a record screen on the host; the flows run on it.
    QWidget *openScreen()
    {
        // A plain widget is enough, since the flows need a screen only as their place on the
        // navigator and for its lifetime.
        auto *screen = new QWidget;
        screen->setObjectName(QStringLiteral("record-screen"));
        start(navigator->push(screen));
        return screen;
    }
    RecordStudentLinks::Options options(bool counselScreen, QWidget *screen)
    {
        // The two screens differ in whom they offer and in how a failure is handled. The
        // counselling screen offers everyone and runs through a MutationController, whose failure
        // snack has a retry; the other offers only unlinked students and just logs.
        if (counselScreen)
            return {RecordStudentLinks::Candidates::wholeRoster,
                    RecordStudentLinks::mutationRunner(screen, std::make_shared<MutationController>())};
        return {RecordStudentLinks::Candidates::unlinked, RecordStudentLinks::screenRunner(screen, {})};
    }
    _PickerSheetContent *picker() const
    {
        ModalOverlay *top = DialogHost::of(window.get())->top();
        return top && top->card() ? top->card()->findChild<_PickerSheetContent *>() : nullptr;
    }
    QString sheetTitle() const
    {
        ModalOverlay *top = DialogHost::of(window.get())->top();
        auto *title = top ? top->card()->findChild<KoreanWordText *>(QStringLiteral("d-sheet-title")) : nullptr;
        return title ? title->text() : QString();
    }
    void pick(const QString &label)
    {
        // Walks the rows until the label matches; running past the last row gives null and fails
        // with the label that was missing. The sheet has to be open already.
        for (int i = 0;; ++i) {
            QWidget *row = picker()->row(i);
            ASSERT_NE(row, nullptr) << qPrintable(label);
            if (picker()->rowSpec(i).label == label) {
                QTest::mouseClick(row, Qt::LeftButton);
                return;
            }
        }
    }
    SnackBarHost *snacks() const { return SnackBarHost::of(window.get()); }
    QPushButton *snackAction() const
    {
        // Takes the first button that is visible, so hidden ones are passed over; null means that
        // the current snack has no action.
        for (QPushButton *button : snacks()->findChildren<QPushButton *>())
            if (button->isVisible())
                return button;
        return nullptr;
    }

    DesktopPlatformUi platformUi;
    std::unique_ptr<QWidget> window;
    PhoneRoutes routes = PhoneRoutes::standIns();
    NoopHaptics haptics;
    PhoneNavigator *navigator = nullptr;
};

TEST_F(RecordStudentLinksTest, AddRemoveAndUndoFollowTheRecordKindAndTheScreen)
{
    enum class Op { add, remove };
    // An empty string means "nothing" in each column where it is used: no target, no sheet, no
    // pick, no primary student or no snack.
    const QString none;
    // As an example, a parent counselling with s1 and s2 loses its primary s1. The flow asks for a
    // new primary, s2 is picked, and s2 alone remains. Undo links s1 again, but behind s2, which
    // stays primary, so the teacher's choice is not reversed.
    const struct {
        const char *name;
        const char *kind;
        QStringList linked;
        bool counselScreen;
        Op op;
        QString target;
        // The sheet the flow asks with, its rows (label, subtitle) and the
        // label picked; no title: no sheet; no pick: dismissed.
        QString sheetTitle;
        QList<QStringList> rows;
        QString pickLabel;
        QStringList linkedAfter;
        QString primaryAfter;
        QString snack;
        bool storageFails;
        // After "되돌리기" (none: the snack has no undo).
        std::optional<QStringList> linkedAfterUndo;
        // Undo does not always restore a primary. The observation's only student becomes primary
        // again, while the memo's removed primary returns as a linked student and the memo stays
        // without one.
        QString primaryAfterUndo;
        bool snackForFourSeconds = false;
    } cases[] = {
        {"adding to a record without students makes the pick primary", "observation", {}, false, Op::add, none,
         "학생 추가", {{"김하나", "1번"}, {"이두리", "2번"}, {"박세나", "3번"}}, "이두리",
         {"s2"}, "s2", none, false, std::nullopt, none},
        {"the core screen offers the students not linked yet", "observation", {"s1"}, false, Op::add, none,
         "학생 추가", {{"이두리", "2번"}, {"박세나", "3번"}}, "박세나",
         {"s1", "s3"}, "s1", none, false, std::nullopt, none},
        {"the counselling screen offers the whole roster and a linked pick does nothing", "counsel_student",
         {"s1", "s2"}, true, Op::add, none,
         "학생 추가", {{"김하나", "1번"}, {"이두리", "2번"}, {"박세나", "3번"}}, "이두리",
         {"s1", "s2"}, "s1", none, false, std::nullopt, none},
        {"dismissing the new primary changes nothing", "counsel_student", {"s1", "s2"}, false, Op::remove, "s1",
         "새 대표 학생 선택", {{"이두리", "상담 대표로 지정"}}, none,
         {"s1", "s2"}, "s1", none, false, std::nullopt, none},
        {"a counselling primary leaves for the chosen one and comes back as a linked student", "counsel_parent",
         {"s1", "s2"}, true, Op::remove, "s1",
         "새 대표 학생 선택", {{"이두리", "상담 대표로 지정"}}, "이두리",
         {"s2"}, "s2", "김하나 학생을 기록에서 뺐어요.", false, QStringList{"s2", "s1"}, "s2"},
        {"a counselling record's only student stays", "counsel_unknown", {"s1"}, false, Op::remove, "s1",
         none, {}, none,
         {"s1"}, "s1", "상담 기록에는 대표 학생이 필요해요. 다른 학생을 먼저 추가해 주세요.", false, std::nullopt, none,
         true},
        {"a counselling record's other student leaves without a question", "counsel_student", {"s1", "s2"}, false,
         Op::remove, "s2", none, {}, none,
         {"s1"}, "s1", "이두리 학생을 기록에서 뺐어요.", false, QStringList{"s1", "s2"}, "s1"},
        {"a memo's primary leaves without a question", "voice_memo", {"s1", "s2"}, false, Op::remove, "s1",
         none, {}, none,
         {"s2"}, none, "김하나 학생을 기록에서 뺐어요.", false, QStringList{"s1", "s2"}, none},
        {"undo makes an observation's only student primary again", "observation", {"s3"}, false, Op::remove, "s3",
         none, {}, none,
         {}, none, "박세나 학생을 기록에서 뺐어요.", false, QStringList{"s3"}, "s3"},
        {"a failing removal on the core screen shows no undo", "observation", {"s1"}, false, Op::remove, "s1",
         none, {}, none,
         {"s1"}, "s1", none, true, std::nullopt, none},
        {"a failing removal on the counselling screen shows no undo", "observation", {"s1"}, true, Op::remove, "s1",
         none, {}, none,
         {"s1"}, "s1", none, true, std::nullopt, none},
    };

    int number = 0;
    for (const auto &entry : cases) {
        SCOPED_TRACE(entry.name);
        // Snacks and logs of the previous case are dropped, because the checks below also look for
        // their absence.
        snacks()->clearAll();
        logs.clear();
        const QString id = QStringLiteral("record-%1").arg(++number);
        // The item read here is a snapshot from before the change. The flows work from it, and it
        // is compared first so that a wrong setup is not taken for a wrong flow.
        const RecordQueryItem before = putLinkedRecord(id, QString::fromUtf8(entry.kind), entry.linked);
        ASSERT_EQ(before.studentIds, entry.linked);
        QWidget *screen = openScreen();
        int reloads = 0;
        // The object has to live until the undo has finished, not only until the flow is done, so
        // it stays in scope for the whole case.
        RecordStudentLinks links(screen, *store, options(entry.counselScreen, screen), [&] { ++reloads; });

        // Switched on after the record and its links are stored, so that only the flow's own write
        // fails.
        if (entry.storageFails)
            failStatements(QStringLiteral("record_students"));
        // The flow is started without waiting for its end: it may stop at a sheet or a snack that
        // only the test can answer.
        auto flow = test::startTask(entry.op == Op::add ? links.add(before) : links.remove(before, entry.target));
        if (!entry.sheetTitle.isEmpty()) {
            NORVASH_ASSERT_EVENTUALLY(picker() != nullptr);
            EXPECT_EQ(sheetTitle(), entry.sheetTitle);
            QList<QStringList> rows;
            for (int i : picker()->visibleIndexes())
                rows.append({picker()->rowSpec(i).label, picker()->rowSpec(i).subtitle.value_or(QString())});
            EXPECT_EQ(rows, entry.rows);
            // With no label to pick, Escape dismisses the sheet, which must leave the record as it
            // was.
            if (entry.pickLabel.isEmpty())
                QTest::keyClick(picker(), Qt::Key_Escape);
            else
                pick(entry.pickLabel);
        }
        if (entry.storageFails && entry.counselScreen) {
            // The controller's failure snack offers "다시 시도"; let it go by.
            NORVASH_ASSERT_EVENTUALLY(snacks()->isShowingSnack());
            EXPECT_EQ(snackAction()->text(), u"다시 시도");
            snacks()->dismissCurrent();
        }
        // On the counselling screen a failing flow is awaited only after its snack has been
        // dismissed, since that snack still offers another try.
        NORVASH_ASSERT_EVENTUALLY(flow->done);
        // Lifted before reading back, because the check below needs the table that was made to
        // fail.
        failStatements(QString());

        const RecordQueryItem after = record(id);
        EXPECT_EQ(after.studentIds, entry.linkedAfter);
        EXPECT_EQ(after.primaryStudentId.value_or(QString()), entry.primaryAfter);
        if (entry.storageFails) {
            EXPECT_FALSE(snacks()->currentMessage().endsWith(u"뺐어요.")) << qPrintable(snacks()->currentMessage());
            // The log line shows which path handled the failure: the controller on the counselling
            // screen, the flow's own runner on the other. Neither may reload the screen, as
            // nothing was changed.
            EXPECT_TRUE(logs.contains(entry.counselScreen ? QStringLiteral("Mutation failed")
                                                          : QStringLiteral("Remove record student failed")));
            EXPECT_EQ(reloads, 0);
        } else if (entry.snack.isEmpty()) {
            // Adding, picking a linked student again and dismissing the sheet all end without a
            // message.
            EXPECT_FALSE(snacks()->isShowingSnack()) << qPrintable(snacks()->currentMessage());
        } else {
            EXPECT_EQ(snacks()->currentMessage(), entry.snack);
        }
        if (entry.linkedAfterUndo) {
            // The removal accounts for the first reload and the undo for the second, so the
            // counter tells when each has finished.
            EXPECT_EQ(reloads, 1);
            ASSERT_NE(snackAction(), nullptr);
            EXPECT_EQ(snackAction()->text(), u"되돌리기");
            QTest::mouseClick(snackAction(), Qt::LeftButton);
            // The undo starts from the click and is not part of the finished flow, so its end is
            // awaited through the second reload before the rows are read.
            EXPECT_TRUE(test::waitUntil([&] { return reloads == 2; }));
            const RecordQueryItem undone = record(id);
            EXPECT_EQ(undone.studentIds, *entry.linkedAfterUndo);
            EXPECT_EQ(undone.primaryStudentId.value_or(QString()), entry.primaryAfterUndo);
        } else if (!entry.snack.isEmpty()) {
            // The refusal to remove a counselling record's last student is a message only; there
            // is nothing to undo.
            EXPECT_EQ(snackAction(), nullptr);
        }
        if (entry.snackForFourSeconds) {
            // The test's clock stands still until it is moved. After 3.9 seconds the snack must
            // still be there, and 200 ms more bring it to 4.1, just past its four seconds.
            clock.advance(std::chrono::milliseconds(3900));
            EXPECT_TRUE(snacks()->isShowingSnack());
            clock.advance(std::chrono::milliseconds(200));
            NORVASH_ASSERT_EVENTUALLY(!snacks()->isShowingSnack());
        }
        navigator->popUntilFirst();
    }
}

TEST_F(RecordStudentLinksTest, AScreenClosedDuringThePickEndsTheFlowQuietly)
{
    // s3 is left unlinked, so the sheet below has a student whose adding would really change the
    // record.
    const RecordQueryItem before = putLinkedRecord(QStringLiteral("record-closed"), QStringLiteral("counsel_student"),
                                                   {QStringLiteral("s1"), QStringLiteral("s2")});
    QWidget *screen = openScreen();
    int reloads = 0;
    RecordStudentLinks links(screen, *store, options(false, screen), [&] { ++reloads; });

    auto adding = test::startTask(links.add(before));
    NORVASH_ASSERT_EVENTUALLY(picker() != nullptr);
    // The screen closes while its sheet is still open, so the pick that follows resumes a flow
    // whose screen is gone. It must end there without writing the link.
    navigator->pop();
    pick(QStringLiteral("박세나"));
    NORVASH_ASSERT_EVENTUALLY(adding->done);

    auto removing = test::startTask(links.remove(before, QStringLiteral("s1")));
    // Checked without waiting: on a closed screen the removal has to end before it first suspends.
    // s1 is the primary of a counselling record with two students, so an open screen would have
    // asked for a new primary.
    EXPECT_TRUE(removing->done);
    EXPECT_EQ(picker(), nullptr);

    // The database is read again, so a link written without any visible sign would still be
    // noticed.
    EXPECT_EQ(record(QStringLiteral("record-closed")).studentIds, before.studentIds);
    EXPECT_EQ(reloads, 0);
    EXPECT_FALSE(snacks()->isShowingSnack());
}

} // namespace
} // namespace norvash::mobile
