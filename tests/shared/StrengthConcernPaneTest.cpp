// The strengths and concerns pane over a signed-up account database against
// the development service (whose catalogue has four competencies), on a
// virtual clock in the first term of 2025.
#include "DevServiceAccount.h"
#include "support/CatalogueRoutes.h"

#include "account/repositories/M2Repository.h"
#include "account/repositories/M3Repository.h"
#include "account/repositories/RepositorySet.h"
#include "account/sync/SyncEngine.h"
#include "core/Async.h"
#include "shared/students/StrengthConcernPane.h"
#include "ui/KitText.h"
#include "ui/KoreanWordText.h"
#include "ui/PhoneKit.h"
#include "ui/UiTestSupport.h"

#include <QCoreApplication>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace norvash {
namespace {

using test::runCoro;
using test::waitUntil;

// Calls the pane's static date rule directly, so no account, service or widget is needed. A chip
// shows month/day alone while its day occurs once in the bucket, and adds a 12-hour time as soon
// as a second entry falls on the same day.
TEST(StrengthConcernRules, ChipDatesCarryTheTimeOnlyWhenADayRepeats)
{
    // No zone is passed, so Qt takes these as local times.
    const auto at = [](int month, int day, int hour, int minute) {
        return QDateTime(QDate(2025, month, day), QTime(hour, minute));
    };
    const auto dates = [](QList<QDateTime> times) {
        QList<M3EvidenceDate> list;
        for (const QDateTime &time : times)
            list.append(M3EvidenceDate{QStringLiteral("r"), time, false});
        return list;
    };
    // One bucket covers both forms: 5 March occurs twice, 6 March once.
    const QList<M3EvidenceDate> march = dates({at(3, 5, 14, 30), at(3, 5, 9, 5), at(3, 6, 8, 0)});
    struct Case {
        QDateTime date;
        QList<M3EvidenceDate> bucket;
        const char *chip;
    };
    // In the March bucket, 9:05 and 14:30 share a day and carry their times, while 6 March stays
    // "3/6". The two rows with 0:10 and 12:00 pin the edges of the 12-hour clock: ten past
    // midnight is 오전 12:10, never 0:10, and noon is 오후 12:00.
    const Case cases[] = {
        {at(3, 5, 9, 5), march, "3/5 오전 9:05"},
        {at(3, 5, 14, 30), march, "3/5 오후 2:30"},
        {at(3, 6, 8, 0), march, "3/6"},
        {at(3, 5, 0, 10), dates({at(3, 5, 0, 10), at(3, 5, 12, 0)}), "3/5 오전 12:10"},
        {at(3, 5, 12, 0), dates({at(3, 5, 0, 10), at(3, 5, 12, 0)}), "3/5 오후 12:00"},
        {at(12, 25, 9, 0), dates({at(12, 25, 9, 0)}), "12/25"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(StrengthConcernPane::_evidenceChipDate(c.date, c.bucket), QString::fromUtf8(c.chip)) << c.chip;
}

// Three rules checked without loading a pane: which word names a bucket, which lines report empty
// buckets, and how far a bar fills.
TEST(StrengthConcernRules, LabelsEmptyLinesAndBarFills)
{
    // The configured label for "concern" is deliberately a different word from the one expected
    // below. The pane's own word 걱정 has to win over the configuration, while the other keys take
    // their configured label.
    const QHash<QString, QString> labels = StrengthConcernPane::_labels(
        QList<ConfigLabel>{{QStringLiteral("collaboration"), QStringLiteral("협력")},
                           {QStringLiteral("concern"), QStringLiteral("우려")}});
    EXPECT_EQ(StrengthConcernPane::_label(labels, QStringLiteral("collaboration")), QStringLiteral("협력"));
    EXPECT_EQ(StrengthConcernPane::_label(labels, QStringLiteral("concern")), QStringLiteral("걱정"));
    // A key without a label falls back to the key itself, so a competency that the configuration
    // does not name still appears.
    EXPECT_EQ(StrengthConcernPane::_label(labels, QStringLiteral("unknown_key")), QStringLiteral("unknown_key"));

    // Builds a bucket in which only the list lengths matter: `now` equal entries for this term and
    // `before` for the last. The repeated id and time are harmless here, because the rules under
    // test count entries.
    const auto bucket = [](const char *key, int now, int before) {
        FeedbackBucket b;
        b.key = QString::fromLatin1(key);
        for (int i = 0; i < now; ++i)
            b.current.append(M3EvidenceDate{QStringLiteral("r"), QDateTime(QDate(2025, 3, 5), QTime(9, 0)), false});
        for (int i = 0; i < before; ++i)
            b.previous.append(M3EvidenceDate{QStringLiteral("r"), QDateTime(QDate(2024, 10, 5), QTime(9, 0)), false});
        return b;
    };
    struct Case {
        QList<FeedbackBucket> buckets;
        QStringList lines;
    };
    // First row: nothing in either term, so both competencies share one line, joined by " · ",
    // with self_management shown by its key because the map has no label for it; the concern
    // bucket gets its own line. Second row: two entries last term are enough to keep collaboration
    // off the line although it has none now. Third row: just the concern line remains.
    const Case cases[] = {
        {{bucket("collaboration", 0, 0), bucket("self_management", 0, 0), bucket("concern", 0, 0)},
         {QStringLiteral("아직 기록 없는 역량: 협력 · self_management"), QStringLiteral("걱정 기록은 아직 없어요.")}},
        {{bucket("collaboration", 0, 2), bucket("concern", 1, 0)}, {}},
        {{bucket("collaboration", 1, 0), bucket("concern", 0, 0)}, {QStringLiteral("걱정 기록은 아직 없어요.")}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(StrengthConcernPane::_emptyBuckets(c.buckets, labels), c.lines) << c.lines.join(u'|').toStdString();

    // The expected fills follow 0.4 per item with a ceiling of 1: two items give 0.8, three would
    // give 1.2 and stop at 1.0, and seven look the same as three.
    for (const auto &[count, fill] : {std::pair{0, 0.0}, {1, 0.4}, {2, 0.8}, {3, 1.0}, {7, 1.0}})
        EXPECT_DOUBLE_EQ(StrengthCompetencyBar(QStringLiteral("협력"), count).fill(), fill) << count;
    EXPECT_TRUE(StrengthCompetencyBar(QStringLiteral("협력"), 0).isDimmed());
    EXPECT_FALSE(StrengthCompetencyBar(QStringLiteral("협력"), 1).isDimmed());
}

// One student's reviewed evidence (and pending items) written to the account
// database, and the pane over it in a 300-pixel column.
class StrengthConcernPaneTest : public test::DevServiceScreenTest {
protected:
    void SetUp() override
    {
        // The base fixture goes first, because everything below works on `instance` and its
        // session.
        DevServiceScreenTest::SetUp();
        // A fatal assertion in the base only returns from the base's SetUp. Without this check the
        // lines below would go on with an account that may not have been set up.
        if (HasFatalFailure())
            return;
        // Errors from detached work have no caller to catch them. They are collected here so that
        // a test can assert that there were none.
        setDetachedErrorHandler([this](std::exception_ptr, const QString &what) { uncaught.append(what); });
        // Throwing from the hook stands in for a failing database read. The texts match reads
        // only, so "INSERT INTO evidence_items" still goes through while the flag is set.
        instance->statementHook = [this](const QString &sql) {
            // Every read of the evidence, the whole list's included (it
            // walks the records and joins their items).
            if (failEvidence.load()
                && (sql.contains(QLatin1String("FROM evidence_items")) || sql.contains(QLatin1String("JOIN evidence_items"))))
                throw std::runtime_error("evidence read fault");
        };
        // The class comes before the student, whose row names it in class_id.
        runCoro(exec(QStringLiteral("INSERT INTO classes (id, local_updated_at, academic_year, grade, name)"
                                    " VALUES ('c1', 0, 2025, 3, '2반')")));
        runCoro(exec(QStringLiteral("INSERT INTO students (id, local_updated_at, class_id, name, number)"
                                    " VALUES ('s1', 0, 'c1', '김하늘', 4)")));
        // The order matters: the second repository is built on `*m2`, so `m2` has to exist first
        // and is released last in TearDown.
        m2 = std::make_unique<M2Repository>(*instance->client, instance->session->scope()->sharedDatabase(),
                                            instance->session->scope()->repositories(),
                                            &instance->session->scope()->syncEngine());
        m3 = std::make_unique<M3Repository>(*instance->client, instance->session->scope()->repositories(), *m2,
                                            &instance->session->scope()->syncEngine());
    }

    void TearDown() override
    {
        // The window owns the pane, and the pane was given a reference to `*m3`. The widgets
        // therefore go first, and events still queued run while both repositories are alive.
        window.reset();
        QCoreApplication::processEvents();
        // Both callbacks capture `this`, so they are cleared before the fixture and its account go
        // away.
        instance->statementHook = nullptr;
        setDetachedErrorHandler(nullptr);
        m3.reset();
        m2.reset();
        DevServiceScreenTest::TearDown();
    }

    // The parameters are taken by value, so they live in the coroutine's frame. References to the
    // caller's temporaries could dangle once the coroutine suspends.
    QCoro::Task<> exec(QString sql, QVariantList values = {})
    {
        auto running = instance->session->scope()->database().runStatement(std::move(sql), std::move(values));
        co_await std::move(running);
    }

    // A record of the student at the time, with one evidence item.
    void evidence(const QString &id, const QDateTime &at, const char *competency, const char *valence,
                  const char *reviewState = "reviewed", bool stale = false)
    {
        // The record's id is derived from the item's, which lets a test predict what a chip opens:
        // item "k1" belongs to record "r-k1".
        const QString record = QStringLiteral("r-") + id;
        // The record carries academic_year 2024 whatever its date, so this column cannot tell the
        // two terms apart; the tests separate them through occurred_at.
        runCoro(exec(QStringLiteral("INSERT INTO records (id, local_updated_at, kind, capture_source, occurred_at,"
                                    " academic_year, review_state, body, primary_student_id) VALUES (?, 0, 'observation',"
                                    " 'typed', ?, 2024, 'draft', '내용', 's1')"),
                     QVariantList{record, at.toSecsSinceEpoch()}));
        runCoro(exec(QStringLiteral("INSERT INTO record_students (id, local_updated_at, record_id, student_id, role,"
                                    " link_source) VALUES (?, 0, ?, 's1', 'primary', 'teacher')"),
                     QVariantList{QString(QStringLiteral("l-") + id), record}));
        // The item repeats the record's time in seconds, and `stale` goes in as 0 or 1.
        runCoro(exec(QStringLiteral("INSERT INTO evidence_items (id, local_updated_at, record_id, student_id, domain,"
                                    " valence, competency, content, review_state, stale, occurred_at, version)"
                                    " VALUES (?, 0, ?, 's1', 'peer', ?, ?, '내용', ?, ?, ?, 1)"),
                     QVariantList{id, record, QString::fromLatin1(valence), QString::fromLatin1(competency),
                                  QString::fromLatin1(reviewState), stale ? 1 : 0, at.toSecsSinceEpoch()}));
    }

    StrengthConcernPane *open()
    {
        // Returns without waiting for the load, so callers wait on loaded() before they read the
        // buckets. Evidence has to be written before this call if the first load is to see it.
        window = test::themedWindow(QSize(300, 1000));
        auto *column = new QVBoxLayout(window.get());
        column->setContentsMargins(0, 0, 0, 0);
        // The layout hands the pane to the window, which deletes it. The two callbacks only note
        // what was asked for: the ids of opened records and the number of requests for the pending
        // list.
        pane = new StrengthConcernPane(
            *m3, QStringLiteral("s1"), [this](QString recordId) { opened.append(recordId); },
            [this] { ++pendingShown; }, clock);
        column->addWidget(pane);
        // The stretch takes up the spare height, so the pane keeps its own height at the top of
        // the window.
        column->addStretch(1);
        window->show();
        return pane;
    }
    // Also true after a load that failed, so tests check view() as well.
    bool loaded() const { return pane && !pane->isLoading(); }
    template<typename T = QWidget>
    T *child(const QString &name) const
    {
        return pane->findChild<T *>(name);
    }
    QString elided(QWidget *parent, const QString &name) const
    {
        // A missing parent or label yields an empty text, so the comparison in the test fails with
        // a message instead of crashing on a null pointer.
        auto *text = parent ? parent->findChild<ElidedText *>(name) : nullptr;
        return text ? text->text() : QString();
    }
    QStringList chipTexts(QWidget *card) const
    {
        // Reads the chips in the order the wrap holds them, by their accessible names. A card
        // without the wrap gives an empty list, which is what a bucket without entries this term
        // expects.
        QStringList texts;
        if (auto *wrap = card->findChild<ActionWrap *>(QStringLiteral("strength-concern-chips")))
            for (QWidget *chip : wrap->actions())
                texts.append(chip->accessibleName());
        return texts;
    }

    std::unique_ptr<M2Repository> m2;
    // Declared after `m2`, so that plain member destruction also releases it first.
    std::unique_ptr<M3Repository> m3;
    // Becomes null by itself when the window deletes the pane.
    QPointer<StrengthConcernPane> pane;
    QStringList opened;
    int pendingShown = 0;
    QStringList uncaught;
    std::atomic<bool> failEvidence = false;
};

TEST_F(StrengthConcernPaneTest, NoEvidenceGivesDimmedBarsAndTheEmptyLines)
{
    open();
    // Checked before waiting for the load, so the title must not depend on loaded data.
    EXPECT_EQ(pane->findChild<KoreanWordText *>(QStringLiteral("strength-concern-title"))->text(),
              QStringLiteral("강점과 걱정"));
    ASSERT_TRUE(waitUntil([this] { return loaded(); }));
    EXPECT_EQ(pane->view(), StrengthConcernPane::View::shown);
    QStringList bars;
    // findChildren lists siblings in the order they were added, so the comparison below checks the
    // order of the bars as well as their labels.
    for (StrengthCompetencyBar *bar : pane->findChildren<StrengthCompetencyBar *>()) {
        bars.append(bar->label());
        EXPECT_TRUE(bar->isDimmed());
        EXPECT_EQ(bar->fill(), 0.0);
    }
    EXPECT_EQ(bars, (QStringList{QStringLiteral("자기관리"), QStringLiteral("협력"), QStringLiteral("의사소통"),
                                 QStringLiteral("문제해결")}));
    EXPECT_FALSE(child(QStringLiteral("strength-concern-pending")));
    // A single DCard for four empty competencies: they get bars and one shared line, not a bucket
    // card each.
    EXPECT_TRUE(pane->findChildren<ui::phone::DCard *>().size() == 1);
    EXPECT_EQ(child<KoreanWordText>(QStringLiteral("strength-concern-empty"))->text(),
              QStringLiteral("아직 기록 없는 역량: 자기관리 · 협력 · 의사소통 · 문제해결"));
    EXPECT_EQ(child<KoreanWordText>(QStringLiteral("strength-concern-no-concern"))->text(),
              QStringLiteral("걱정 기록은 아직 없어요."));
}

// Each case writes its evidence for the student and reads the bucket cards.
TEST_F(StrengthConcernPaneTest, BucketCardsCountThisTermAgainstTheLast)
{
    // November 2024 falls in the term before the clock's, so these entries feed only the left side
    // of the trend.
    const QDateTime lastTerm(QDate(2024, 11, 4), QTime(10, 0));
    // collaboration: two last term, none now.
    evidence(QStringLiteral("c1"), lastTerm, "collaboration", "strength");
    evidence(QStringLiteral("c2"), lastTerm.addDays(1), "collaboration", "strength");
    // self_management: three now, two on 5 March, the older one stale.
    evidence(QStringLiteral("m1"), QDateTime(QDate(2025, 3, 5), QTime(9, 5)), "self_management", "strength", "reviewed",
             true);
    // Shares 5 March with the item above, so both chips must show their times, while the one on 6
    // March does not.
    evidence(QStringLiteral("m2"), QDateTime(QDate(2025, 3, 5), QTime(14, 30)), "self_management", "strength");
    evidence(QStringLiteral("m3"), QDateTime(QDate(2025, 3, 6), QTime(8, 0)), "self_management", "strength");
    // communication: one now; problem_solving: two now.
    evidence(QStringLiteral("k1"), QDateTime(QDate(2025, 3, 7), QTime(8, 0)), "communication", "strength");
    evidence(QStringLiteral("p1"), QDateTime(QDate(2025, 3, 8), QTime(8, 0)), "problem_solving", "strength");
    evidence(QStringLiteral("p2"), QDateTime(QDate(2025, 3, 9), QTime(8, 0)), "problem_solving", "strength");
    // A concern now, and three items waiting for review.
    evidence(QStringLiteral("x1"), QDateTime(QDate(2025, 3, 10), QTime(8, 0)), "collaboration", "concern");
    // These are collaboration strengths of this term, yet the collaboration card below still
    // expects 0: pending items count only on the pending card.
    for (const char *id : {"w1", "w2", "w3"})
        evidence(QString::fromLatin1(id), QDateTime(QDate(2025, 3, 11), QTime(8, 0)), "collaboration", "strength",
                 "pending");
    open();
    ASSERT_TRUE(waitUntil([this] { return loaded(); }));
    ASSERT_EQ(pane->view(), StrengthConcernPane::View::shown);

    struct Case {
        const char *key;
        const char *badge;
        ui::phone::BadgeTone tone;
        const char *trend;
        QStringList chips;
        double fill;
    };
    using ui::phone::BadgeTone;
    // Chips run from newest to oldest, and a stale item adds "본문 변경됨" after its date.
    // Collaboration keeps its card with a neutral 0 because last term had two. Item "x1" names
    // collaboration as its competency but has the valence "concern", so it counts in the concern
    // bucket alone. A fill of -1 marks a bucket that has no bar.
    const Case cases[] = {
        {"self_management", "3", BadgeTone::green, "지난 학기 0 → 이번 학기 3",
         {QStringLiteral("3/6"), QStringLiteral("3/5 오후 2:30"), QStringLiteral("3/5 오전 9:05 · 본문 변경됨")}, 1.0},
        {"collaboration", "0", BadgeTone::neutral, "지난 학기 2 → 이번 학기 0", {}, 0.0},
        {"communication", "1", BadgeTone::green, "지난 학기 0 → 이번 학기 1", {QStringLiteral("3/7")}, 0.4},
        {"problem_solving", "2", BadgeTone::green, "지난 학기 0 → 이번 학기 2",
         {QStringLiteral("3/9"), QStringLiteral("3/8")}, 0.8},
        {"concern", "1", BadgeTone::orange, "지난 학기 0 → 이번 학기 1", {QStringLiteral("3/10")}, -1},
    };
    for (const Case &c : cases) {
        const QString key = QString::fromLatin1(c.key);
        auto *card = child(QStringLiteral("strength-concern-bucket-") + key);
        ASSERT_TRUE(card) << c.key;
        auto *badge = card->findChild<ui::phone::DBadge *>(QStringLiteral("strength-concern-bucket-badge"));
        ASSERT_TRUE(badge) << c.key;
        EXPECT_EQ(badge->accessibleName(), QString::fromLatin1(c.badge)) << c.key;
        EXPECT_EQ(badge->tone(), c.tone) << c.key;
        EXPECT_EQ(elided(card, QStringLiteral("strength-concern-bucket-trend")), QString::fromUtf8(c.trend)) << c.key;
        EXPECT_EQ(chipTexts(card), c.chips) << c.key;
        EXPECT_EQ(bool(card->findChild<QWidget *>(QStringLiteral("strength-concern-dates-caption"))), !c.chips.isEmpty());
        auto *bar = child<StrengthCompetencyBar>(QStringLiteral("strength-concern-bar-") + key);
        if (c.fill < 0) {
            EXPECT_FALSE(bar) << "the concern bucket has no bar";
        } else {
            ASSERT_TRUE(bar) << c.key;
            EXPECT_DOUBLE_EQ(bar->fill(), c.fill) << c.key;
        }
    }
    // Bucket order, the concern card last; nothing is listed as empty but the concern line is gone.
    QStringList order;
    // The type and the name prefix together pick out the bucket cards; the prefix is 24 characters
    // long, so mid(24) leaves the key.
    for (ui::phone::DCard *card : pane->findChildren<ui::phone::DCard *>())
        if (card->objectName().startsWith(QStringLiteral("strength-concern-bucket-")))
            order.append(card->objectName().mid(24));
    EXPECT_EQ(order, (QStringList{QStringLiteral("self_management"), QStringLiteral("collaboration"),
                                  QStringLiteral("communication"), QStringLiteral("problem_solving"),
                                  QStringLiteral("concern")}));
    // Collaboration has nothing this term, but its two entries from last term keep it from being
    // listed as empty.
    EXPECT_FALSE(child(QStringLiteral("strength-concern-empty")));
    EXPECT_FALSE(child(QStringLiteral("strength-concern-no-concern")));

    // The pending card and a chip reach the page's actions.
    QWidget *pending = child(QStringLiteral("strength-concern-pending"));
    ASSERT_TRUE(pending);
    EXPECT_EQ(elided(pending, QStringLiteral("strength-concern-pending-text")), QStringLiteral("검토 대기 3개"));
    QTest::mouseClick(pending, Qt::LeftButton, {}, pending->rect().center());
    ASSERT_TRUE(waitUntil([this] { return pendingShown == 1; }));
    // This bucket has exactly one chip, so the lookup by name cannot pick a different one.
    QWidget *chip = child(QStringLiteral("strength-concern-bucket-communication"))
                        ->findChild<QWidget *>(QStringLiteral("strength-concern-chip"));
    QTest::mouseClick(chip, Qt::LeftButton, {}, chip->rect().center());
    ASSERT_TRUE(waitUntil([this] { return opened == QStringList{QStringLiteral("r-k1")}; }));
    test::saveScreen(window.get(), QStringLiteral("strength-concern-pane"));
    EXPECT_TRUE(uncaught.isEmpty()) << uncaught.join(u'\n').toStdString();
}

TEST_F(StrengthConcernPaneTest, AFailingSummaryOrNoCompetencyListAsksToTryAgain)
{
    const QString failed = QStringLiteral("역량 설정을 불러오지 못했어요. 다시 시도해 주세요.");
    // Set before the pane exists, so that its very first load fails.
    failEvidence = true;
    open();
    ASSERT_TRUE(waitUntil([this] { return loaded(); }));
    EXPECT_EQ(pane->view(), StrengthConcernPane::View::failed);
    EXPECT_EQ(child<KoreanWordText>(QStringLiteral("strength-concern-error"))->text(), failed);
    EXPECT_TRUE(child(QStringLiteral("strength-concern-title"))->isVisible());
    EXPECT_FALSE(child(QStringLiteral("strength-concern-bars")));

    // The next redraw loads again and recovers.
    failEvidence = false;
    // The count is compared right after redraw() without waiting, so a redraw with the same
    // repository and student must start a load at once.
    const int loads = pane->loadCount();
    pane->redraw(*m3, QStringLiteral("s1"));
    EXPECT_EQ(pane->loadCount(), loads + 1);
    ASSERT_TRUE(waitUntil([this] { return loaded(); }));
    EXPECT_EQ(pane->view(), StrengthConcernPane::View::shown);

    // The service's catalogue without its competency list.
    test::dropCatalogueTaxonomyList(service, "competencies");
    // The previous load succeeded, yet this one has to end in the failed view: buckets already on
    // show do not stand in for a missing competency list.
    pane->redraw(*m3, QStringLiteral("s1"));
    ASSERT_TRUE(waitUntil([this] { return loaded(); }));
    EXPECT_EQ(pane->view(), StrengthConcernPane::View::failed);
    EXPECT_TRUE(child(QStringLiteral("strength-concern-error")));
    // Both failures were shown in the pane, so neither may also reach the handler for detached
    // errors.
    EXPECT_TRUE(uncaught.isEmpty());
}

} // namespace
} // namespace norvash
