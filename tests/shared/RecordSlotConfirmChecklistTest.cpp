// The confirm checklist of a school-record text and the dialog that confirms
// a fixed text with it.
#include "core/Async.h"
#include "shared/recordslots/RecordSlotConfirmChecklist.h"
#include "ui/DsDialog.h"
#include "ui/KoreanWordText.h"
#include "ui/ModalTestSupport.h"
#include "ui/PhoneKit.h"

#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <stdexcept>

namespace norvash {
namespace {

using test::waitUntil;
using ui::phone::PrimaryButton;

// Checks that a record text can be confirmed only after its shown statements are ticked, both in
// the bare checklist and in the dialog around it. The fixture's show builds the checklist with a
// callback that counts the call and then waits on a gate. A test can so look at the busy state for
// as long as it likes before it ends the confirmation with success or failure. The dialog test
// opens the real dialog, ticks the same named rows and reads the answer it gives back.
class RecordSlotConfirmChecklistTest : public test::ModalFixture {
protected:
    // Places the checklist on a page inside the modal fixture's window, which owns the page. The
    // gate stays null until the first confirmation starts, so a test must not release it before
    // that.
    RecordSlotConfirmChecklist *show(RecordSlotConfirmChecklist::Options options)
    {
        page = new QWidget(window.get());
        auto *layout = new QVBoxLayout(page);
        checklist = new RecordSlotConfirmChecklist(options, [this]() -> QCoro::Task<> {
            ++confirms;
            // Each confirmation gets a new gate. The test shares ownership of it and decides when
            // the waiting callback goes on.
            gate = std::make_shared<detail::Completion<void>>();
            detail::Completion<void>::Awaiter waiting{gate};
            co_await waiting;
        });
        layout->addWidget(checklist);
        page->setGeometry(0, 0, 560, 480);
        page->show();
        return checklist;
    }
    // Returns the first match that is visible within the root, or null. A hidden row and an absent
    // row therefore look the same to the tests.
    template<typename T = QWidget>
    T *in(QWidget *root, const QString &name) const
    {
        for (T *widget : root->findChildren<T *>(name))
            if (widget->isVisibleTo(root))
                return widget;
        return nullptr;
    }
    DsCheckRow *row(QWidget *root, const QString &name) const { return in<DsCheckRow>(root, name); }
    PrimaryButton *submit(QWidget *root) const { return in<PrimaryButton>(root, QStringLiteral("record-slot-confirm-submit")); }
    // A click toggles the row, so calling this twice for one name takes the tick back. The row
    // must be visible, or the helper fails and returns.
    void tick(QWidget *root, const QString &name)
    {
        DsCheckRow *target = row(root, name);
        ASSERT_NE(target, nullptr) << name.toStdString();
        QTest::mouseClick(target, Qt::LeftButton, {}, target->rect().center());
    }

    QWidget *page = nullptr;
    // Becomes null by itself when the page that holds the checklist is deleted.
    QPointer<RecordSlotConfirmChecklist> checklist;
    int confirms = 0;
    std::shared_ptr<detail::Completion<void>> gate;
};

const QString kFirst = QStringLiteral("record-slot-confirm-statement-1");
const QString kSecond = QStringLiteral("record-slot-confirm-statement-2");
const QString kIdentity = QStringLiteral("record-slot-no-school-identity");

TEST_F(RecordSlotConfirmChecklistTest, EveryShownStatementMustBeTicked)
{
    for (const bool identity : {false, true}) {
        SCOPED_TRACE(identity);
        // The three counts all differ, so two figures swapped in the summary line would be
        // noticed.
        show({.showSchoolIdentity = identity, .forbiddenCount = 2, .styleCount = 1, .skippedEvidenceCount = 3});
        EXPECT_EQ(in<KoreanWordText>(checklist, QStringLiteral("record-slot-confirm-counts"))->text(),
                  QStringLiteral("쓸 수 없는 표현 2개 · 다듬을 문장 1개 · 쓰지 않은 근거 3개"));
        EXPECT_EQ(row(checklist, kIdentity) != nullptr, identity);
        EXPECT_FALSE(submit(checklist)->isActiveLook());
        tick(checklist, kFirst);
        tick(checklist, kSecond);
        // Two ticks are enough without the school-identity row. With it the button must stay
        // inactive until the third tick.
        EXPECT_EQ(submit(checklist)->isActiveLook(), !identity);
        if (identity) {
            tick(checklist, kIdentity);
            EXPECT_TRUE(submit(checklist)->isActiveLook());
        }
        // Unticking any of them takes it back.
        tick(checklist, kSecond);
        EXPECT_FALSE(row(checklist, kSecond)->value());
        EXPECT_FALSE(submit(checklist)->isActiveLook());
        // Deleting the page also removes it from the window and deletes the checklist, so the next
        // pass starts with a fresh one that has no ticks.
        delete page;
    }
}

TEST_F(RecordSlotConfirmChecklistTest, ConfirmingHoldsTheRowsAndAFailureReachesTheCaller)
{
    // The default options leave the identity row out, which is why two ticks allow the
    // confirmation here.
    show({});
    tick(checklist, kFirst);
    tick(checklist, kSecond);
    QTest::mouseClick(submit(checklist)->pressable(), Qt::LeftButton, {}, submit(checklist)->pressable()->rect().center());
    ASSERT_EQ(confirms, 1);
    EXPECT_TRUE(checklist->isBusy());
    EXPECT_EQ(submit(checklist)->pressable()->accessibleName(), QStringLiteral("확정 중"));
    EXPECT_FALSE(submit(checklist)->isActiveLook());
    // While busy, a click on a ticked row must change nothing. Both the checklist's own state and
    // the row's shown value are checked, since they could drift apart.
    tick(checklist, kFirst);
    EXPECT_TRUE(checklist->isTicked(0));
    EXPECT_TRUE(row(checklist, kFirst)->value());
    gate->succeed(std::monostate{});
    ASSERT_TRUE(waitUntil([&] { return !checklist->isBusy(); }));
    EXPECT_EQ(submit(checklist)->pressable()->accessibleName(), QStringLiteral("확정"));

    // A failing confirmation: usable again with the ticks kept, and the
    // failure comes out to whoever ran it.
    bool failed = false;
    // Calls confirm directly, because a button click gives the test no place to catch the
    // exception. The pointers are passed as parameters and not captured: parameters are copied
    // into the coroutine, while captures would die with the temporary lambda at the end of this
    // statement.
    launchDetached([](RecordSlotConfirmChecklist *list, bool *caught) -> QCoro::Task<> {
        try {
            co_await list->confirm();
        } catch (const std::runtime_error &) {
            *caught = true;
        }
    }(checklist, &failed), QStringLiteral("test confirmation"));
    ASSERT_TRUE(checklist->isBusy());
    // This is the second gate, made when confirm ran again. No row was ticked in between, so the
    // ticks outlived the first success too.
    gate->fail(std::make_exception_ptr(std::runtime_error("refused")));
    ASSERT_TRUE(waitUntil([&] { return failed; }));
    EXPECT_FALSE(checklist->isBusy());
    EXPECT_TRUE(row(checklist, kFirst)->value());
    EXPECT_TRUE(row(checklist, kSecond)->value());
    EXPECT_TRUE(submit(checklist)->isActiveLook());
    EXPECT_EQ(confirms, 2);
}

TEST_F(RecordSlotConfirmChecklistTest, TheFixedTextDialogAnswersTrueOnlyWhenConfirmed)
{
    const QString fixed = QStringLiteral("특이사항 없음.");
    // The dialog runs as a started task whose result is read later through done and value, so the
    // test can work on the open dialog in the meantime.
    auto answer = test::start(showFixedRecordTextConfirmDialog(window.get(), fixed));
    ASSERT_NE(card(), nullptr);
    EXPECT_EQ(card()->titleText()->text(), QStringLiteral("이 내용으로 확정할까요?"));
    EXPECT_EQ(card()->closeButton(), nullptr);
    EXPECT_EQ(card()->width(), _dims(DModalSize::large).width);
    QWidget *body = find(QStringLiteral("record-slot-confirm-empty-dialog"));
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(find<KoreanWordText>(QStringLiteral("record-slot-confirm-empty-text"))->text(), fixed);
    EXPECT_EQ(find<KoreanWordText>(QStringLiteral("record-slot-confirm-counts"))->text(),
              QStringLiteral("쓸 수 없는 표현 0개 · 다듬을 문장 0개 · 쓰지 않은 근거 0개"));
    ASSERT_NE(row(body, kIdentity), nullptr);
    test::saveScreen(window.get(), QStringLiteral("fixed-text-confirm"));
    tick(body, kFirst);
    tick(body, kSecond);
    // The dialog shows the identity row, so two ticks are not enough and the third is needed
    // before submitting.
    EXPECT_FALSE(submit(body)->isActiveLook());
    tick(body, kIdentity);
    QTest::mouseClick(submit(body)->pressable(), Qt::LeftButton, {}, submit(body)->pressable()->rect().center());
    ASSERT_TRUE(waitUntil([&] { return answer->done; }));
    EXPECT_EQ(answer->value, true);

    // Three ways out without confirming: the cancel button, the Escape key and a click outside the
    // card. Each must answer false and leave no dialog open, so that the next pass opens over a
    // clear window.
    const std::function<void()> dismissals[] = {
        [&] { QTest::mouseClick(button(QStringLiteral("취소")), Qt::LeftButton); },
        [&] { pressEscape(); },
        [&] { clickBarrier(); },
    };
    for (const auto &dismiss : dismissals) {
        auto dismissed = test::start(showFixedRecordTextConfirmDialog(window.get(), fixed));
        ASSERT_NE(top(), nullptr);
        dismiss();
        ASSERT_TRUE(waitUntil([&] { return dismissed->done; }));
        EXPECT_EQ(dismissed->value, false);
        EXPECT_EQ(top(), nullptr);
    }
}

} // namespace
} // namespace norvash
