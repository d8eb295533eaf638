// The guidance notices "확인 안내" that the students page builds above a
// student's timeline, over the development service's guidance items.
#include "StudentsPageFixture.h"

#include "shared/guidance/MethodologyGuidanceSection.h"
#include "ui/KoreanWordText.h"
#include "ui/UiTestSupport.h"

#include <QPushButton>

using namespace norvash;
using namespace norvash::test;

namespace {

// Adds nothing to the fixture, so these tests start from its signed-up account with students s12,
// s3 and s7, under a suite name of their own.
class StudentsGuidanceTest : public StudentsPageTest {};

TEST_F(StudentsGuidanceTest, TimelineShowsTheStudentsGuidanceAndOpensItsRecords)
{
    // The record goes in first, because the evidence rows below, local and on the service, carry
    // its id.
    addRecord(QStringLiteral("r-g"), QStringLiteral("s3"), 2);
    const QString userId = instance->session->scope()->userId();
    // i also fills the single digit in "2026-03-0%1", so the service's items fall on 1, 2 and 3
    // March; the pattern yields a valid date only up to 9.
    for (int i = 1; i <= 3; ++i) {
        const QString id = QStringLiteral("ev-g%1").arg(i);
        addEvidence(id, QStringLiteral("r-g"), QStringLiteral("s3"), "reviewed", "concern");
        // The service gets its own copy of the item under the same id, filed under the signed-in
        // user, since addEvidence writes to the account database alone.
        dev.state.sync().writeServiceRow(userId, QStringLiteral("evidence_items"), id,
                                         Json{{"record_id", "r-g"},
                                              {"student_id", "s3"},
                                              {"domain", "peer"},
                                              {"valence", "concern"},
                                              {"content", "내용"},
                                              {"review_state", "reviewed"},
                                              {"occurred_at", QStringLiteral("2026-03-0%1T00:00:00Z").arg(i).toStdString()}});
    }
    QStringList opened;
    StudentsPageDeps d = deps();
    d.showDesktopCoreRecordDetail = [&opened](QWidget *, DesktopCoreRecordDetailArgs args,
                                              std::function<void()>) -> QCoro::Task<bool> {
        opened.append(args.item.id);
        co_return false;
    };
    open(std::move(d), args(QStringLiteral("s3")));
    // The items can be missing as well as empty at first, so the wait tests for both.
    ASSERT_TRUE(waitUntil([this] {
        auto *section = pageChild<MethodologyGuidanceSection>(QStringLiteral("methodology-guidance-s3"));
        return section && section->items() && !section->items()->isEmpty();
    }));
    settle();
    // A section rebuilt by a late store notice shows its new widgets a turn later.
    EXPECT_TRUE(waitUntil([this] {
        auto *shownTitle = pageChild<KoreanWordText>(QStringLiteral("methodology-guidance-title"));
        return shownTitle && shownTitle->isVisible() && visible(QStringLiteral("handoff-create-guidance-1"));
    }));
    // Looked up only after the wait, because a rebuilt section replaces widgets found earlier.
    auto *title = pageChild<KoreanWordText>(QStringLiteral("methodology-guidance-title"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), QStringLiteral("확인 안내"));
    // The card names no student: the page shows one.
    EXPECT_EQ(pageChild(QStringLiteral("guidance-student-guidance-1")), nullptr);
    // The chip is named after the evidence, but the click must open the record behind it: ev-g2
    // leads to r-g. Comparing the whole list also catches a second opening.
    auto *chip = pageChild<QPushButton>(QStringLiteral("guidance-evidence-ev-g2"));
    ASSERT_NE(chip, nullptr);
    QTest::mouseClick(chip, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&opened] { return !opened.isEmpty(); }));
    EXPECT_EQ(opened, QStringList{QStringLiteral("r-g")});
    saveScreen(window.get(), QStringLiteral("students-guidance"));
}

} // namespace
