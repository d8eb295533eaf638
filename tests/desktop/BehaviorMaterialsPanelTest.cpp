// The behaviour materials panel over a signed-up account with a real account
// database, against the development service (its configuration and
// catalogue scripted where a test says so): the start with and without
// record slots, the selection, the period controls, the strengths grid, and
// opening a behaviour draft, its evidence and its records. The clock stands
// in semester 1 of 2025.
#include "RootTestSupport.h"

#include "account/repositories/RepositorySet.h"
#include "account/repositories/TypedRepositories.h"
#include "account/session/AccountScope.h"
#include "account/store/DemoStore.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "desktop/materials/BehaviorMaterialsPanel.h"
#include "desktop/recordslots/BehaviorDraftEditorDialog.h"
#include "domain/Entities.h"
#include "support/CoroTest.h"
#include "ui/DModal.h"
#include "ui/DialogHost.h"
#include "ui/KitText.h"
#include "ui/KoreanWordText.h"
#include "ui/ModalTestSupport.h"
#include "ui/SnackBar.h"

#include <QAbstractButton>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace norvash;
using namespace norvash::test;

namespace {

QDateTime seoul(int year, int month, int day, int hour = 0, int minute = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute));
}

class BehaviorMaterialsPanelTest : public ModalFixture {
protected:
    void SetUp() override
    {
        ModalFixture::SetUp();
        window->resize(1200, 900);
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(24, 24, 24, 24);
        host = new QWidget;
        hostLayout = new QVBoxLayout(host);
        hostLayout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(host);
        SnackBarHost::setDefaultClock(&clock);
        setDetachedErrorHandler([this](std::exception_ptr, const QString &what) { uncaught.append(what); });
        ASSERT_TRUE(dev.listen());
        // The configuration with record slots as the test says.
        fake::FakeHandler config = dev.service.handler("GET", QStringLiteral("/config"));
        dev.service.on("GET", QStringLiteral("/config"), [this, config](const fake::FakeRequest &request) {
            Json answer = json::parse(config(request).body);
            answer["config"]["record.slots_enabled"] = slotsEnabled;
            return fake::FakeResponse::json(200, answer);
        });
        // The catalogue, changed by the test's edit.
        fake::FakeHandler catalog = dev.service.handler("GET", QStringLiteral("/catalog/config"));
        dev.service.on("GET", QStringLiteral("/catalog/config"), [this, catalog](const fake::FakeRequest &request) {
            fake::FakeResponse own = catalog(request);
            Json answer = json::parse(own.body);
            if (editCatalog)
                editCatalog(answer);
            fake::FakeResponse response = fake::FakeResponse::json(own.status, answer);
            response.delayMs = catalogDelayMs;
            return response;
        });
        // Before "/outputs/{id}", which would match it too.
        dev.service.on("GET", QStringLiteral("/outputs/neis"), [this](const fake::FakeRequest &request) {
            neisQueries.append(request.query.toString());
            return fake::FakeResponse::json(200, Json::array());
        });
        fake::FakeHandler output = dev.service.handler("GET", QStringLiteral("/outputs/{id}"));
        dev.service.on("GET", QStringLiteral("/outputs/{id}"), [this, output](const fake::FakeRequest &request) {
            fake::FakeResponse response = output(request);
            response.delayMs = outputDelayMs;
            return response;
        });
        dev.service.on("GET", QStringLiteral("/outputs"), [this](const fake::FakeRequest &request) {
            outputLists.append(request.query.toString());
            return fake::FakeResponse::json(200, Json::array());
        });
    }

    void signUp()
    {
        instance = std::make_unique<SessionInstance>(dev.service.baseUrl(), clock);
        instance->statementHook = [this](const QString &sql) {
            if (failRoster && sql.contains(QLatin1String("FROM students")))
                throw StateException(QStringLiteral("roster read failed"));
        };
        runCoro(instance->client->startSignup(QStringLiteral("teacher@example.com")));
        runCoro(instance->session->signUp(QStringLiteral("teacher@example.com"),
                                          dev.mailed.value(QStringLiteral("teacher@example.com")),
                                          QStringLiteral("password-s3cr3t")));
        ASSERT_EQ(instance->session->status(), SessionStatus::signedIn);
        user = instance->session->userId().value_or(QString());
        runCoro(repos().classes().put(ClassEntity{QStringLiteral("c1"), 2025, 2, QStringLiteral("3반")}));
    }

    void TearDown() override
    {
        waitUntil([this] {
            if (top() && !top()->isClosing())
                top()->pop();
            return top() == nullptr;
        });
        delete panel.data();
        QCoreApplication::processEvents();
        SnackBarHost::of(window.get())->clearAll();
        setDetachedErrorHandler(nullptr);
        EXPECT_TRUE(uncaught.isEmpty()) << uncaught.join(QStringLiteral("; ")).toStdString();
        instance.reset();
        SnackBarHost::setDefaultClock(nullptr);
        ModalFixture::TearDown();
    }

    RepositorySet &repos() { return *instance->session->repositories(); }

    void addStudent(const char *id, const char *name, std::optional<int> number)
    {
        runCoro(repos().students().put(
            StudentEntity{QString::fromLatin1(id), QStringLiteral("c1"), QString::fromUtf8(name), number}));
    }

    // A record of the student at the time with one evidence item.
    void addEvidence(const QString &id, const QString &studentId, const QDateTime &at, const char *valence,
                     std::optional<const char *> competency, const char *reviewState = "reviewed",
                     const char *content = "친구를 도움")
    {
        const QString recordId = QStringLiteral("r-") + id;
        runCoro(repos().put(QStringLiteral("records"),
                            {{QStringLiteral("kind"), QStringLiteral("observation")},
                             {QStringLiteral("capture_source"), QStringLiteral("typed")},
                             {QStringLiteral("occurred_at"), at},
                             {QStringLiteral("academic_year"), 2025},
                             {QStringLiteral("primary_student_id"), studentId},
                             {QStringLiteral("review_state"), QStringLiteral("reviewed")},
                             {QStringLiteral("ai_fields"), Json::object()},
                             {QStringLiteral("sensitive"), false},
                             {QStringLiteral("risk_flag"), false}},
                            recordId, false));
        runCoro(repos().put(QStringLiteral("record_students"),
                            {{QStringLiteral("record_id"), recordId},
                             {QStringLiteral("student_id"), studentId},
                             {QStringLiteral("role"), QStringLiteral("primary")},
                             {QStringLiteral("link_source"), QStringLiteral("teacher")}},
                            QStringLiteral("l-") + id, false));
        MirrorPayload evidence{{QStringLiteral("record_id"), recordId},
                               {QStringLiteral("student_id"), studentId},
                               {QStringLiteral("domain"), QStringLiteral("peer")},
                               {QStringLiteral("valence"), QString::fromLatin1(valence)},
                               {QStringLiteral("content"), QString::fromUtf8(content)},
                               {QStringLiteral("review_state"), QString::fromLatin1(reviewState)},
                               {QStringLiteral("occurred_at"), at},
                               {QStringLiteral("impact"), QStringList()},
                               {QStringLiteral("abuse_suspected"), false},
                               {QStringLiteral("stale"), false},
                               {QStringLiteral("purged"), false}};
        if (competency)
            evidence.set(QStringLiteral("competency"), QString::fromLatin1(*competency));
        runCoro(repos().put(QStringLiteral("evidence_items"), std::move(evidence), id, false));
    }

    BehaviorMaterialsPanel *make(const QString &mode, std::optional<QString> studentId = std::nullopt,
                                 std::optional<QString> outputId = std::nullopt)
    {
        BehaviorMaterialsPanelOptions options;
        options.clock = &clock;
        options.recordSlotNeisPanel = [this](SessionCoordinator &, std::optional<QString> student,
                                             std::chrono::milliseconds interval) -> QWidget * {
            neisStudent = student;
            neisInterval = interval;
            auto *stand = new QWidget;
            stand->setObjectName(QStringLiteral("stand-in-neis-panel"));
            return stand;
        };
        if (scriptRegistry) {
            DesktopPageRegistry registry = DesktopPageRegistry::standard();
            registry.showDesktopCoreRecordDetail = [this](QWidget *, DesktopCoreRecordDetailArgs args) -> QCoro::Task<> {
                openedRecords.append(args.item.id);
                openedStore = args.store;
                recordChanged = std::move(args.onChanged);
                co_return;
            };
            options.registry = registry;
        }
        panel = new BehaviorMaterialsPanel(*instance->session, std::move(studentId), mode, std::move(outputId),
                                           std::move(options));
        hostLayout->addWidget(panel);
        return panel;
    }

    template<typename T = QWidget>
    T *inPanel(const QString &name) const
    {
        return panel ? panel->findChild<T *>(name) : nullptr;
    }
    bool shown(const QString &name) const
    {
        QWidget *widget = inPanel(name);
        return widget && widget->isVisible();
    }
    bool feedbackReady() const
    {
        return panel && panel->feedbackLoad() && panel->feedbackLoad()->done && !inPanel(QStringLiteral("behavior-feedback-loading"));
    }
    void click(QWidget *widget) { QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(widget->width() / 2, widget->height() / 2)); }
    QString snack() const { return SnackBarHost::of(window.get())->currentMessage(); }
    BehaviorDraftEditorDialog *editor() const { return top() && top()->card() ? top()->card()->findChild<BehaviorDraftEditorDialog *>() : nullptr; }

    Json draftOutput(const char *id, const char *studentId, Json params)
    {
        return Json{{"id", id},
                    {"type", "behavior_draft"},
                    {"status", "ready"},
                    {"student", Json{{"id", studentId}, {"number", 1}, {"name", "김하늘"}}},
                    {"params", std::move(params)},
                    {"label", "2025학년도 1학기"},
                    {"limit_bytes", 1500},
                    {"created_at", "2025-05-01T01:00:00Z"},
                    {"sentences", Json::array({Json{{"id", "s1"}, {"text", "친구를 도움."}, {"ai_generated", true},
                                                    {"evidence_ids", Json::array({"e1"})}, {"flags", Json::array()}}})}};
    }
    QStringList optionIds() const
    {
        QStringList ids;
        if (BehaviorDraftEditorDialog *dialog = editor())
            for (const BehaviorEvidenceOption &option : dialog->evidenceOptions())
                ids.append(option.id);
        return ids;
    }

    VirtualClock clock{seoul(2025, 5, 15, 10)};
    RootDevService dev;
    std::unique_ptr<SessionInstance> instance;
    QString user;
    QWidget *host = nullptr;
    QVBoxLayout *hostLayout = nullptr;
    QPointer<BehaviorMaterialsPanel> panel;
    QStringList uncaught;
    bool slotsEnabled = false;
    bool failRoster = false;
    bool scriptRegistry = false;
    std::function<void(Json &)> editCatalog;
    int catalogDelayMs = 0;
    int outputDelayMs = 0;
    QStringList outputLists;
    QStringList neisQueries;
    std::optional<QString> neisStudent;
    std::optional<std::chrono::milliseconds> neisInterval;
    QStringList openedRecords;
    DemoStore *openedStore = nullptr;
    std::function<void()> recordChanged;
};

TEST_F(BehaviorMaterialsPanelTest, RecordSlotsDecideWhatTheModesShow)
{
    struct Case {
        bool slots;
        const char *mode;
        bool neisPanel;
        bool chips;
        const char *view;
    };
    const Case cases[] = {
        {true, "neis", true, false, nullptr},
        {true, "draft", true, false, nullptr},
        {true, "feedback", false, false, "behavior-feedback-view"},
        {false, "draft", false, true, "behavior-draft-view"},
        {false, "neis", false, true, "behavior-neis-view"},
        {false, "feedback", false, true, "behavior-feedback-view"},
    };
    slotsEnabled = true;
    signUp();
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.mode) + (c.slots ? " slots on" : " slots off"));
        slotsEnabled = c.slots;
        runCoro(instance->session->refreshAppConfig());
        neisStudent.reset();
        neisInterval.reset();
        make(QString::fromLatin1(c.mode), QStringLiteral("st-9"));
        EXPECT_EQ(neisInterval.has_value(), c.neisPanel);
        if (c.neisPanel) {
            EXPECT_EQ(neisStudent, QStringLiteral("st-9"));
            EXPECT_EQ(*neisInterval, std::chrono::milliseconds(2000));
            EXPECT_NE(inPanel(QStringLiteral("stand-in-neis-panel")), nullptr);
            EXPECT_EQ(inPanel(QStringLiteral("behavior-period")), nullptr);
        }
        EXPECT_EQ(inPanel(QStringLiteral("behavior-view-chips")) != nullptr, c.chips);
        if (c.view)
            EXPECT_TRUE(waitUntil([&] { return shown(QString::fromLatin1(c.view)); }));
        delete panel.data();
    }
}

TEST_F(BehaviorMaterialsPanelTest, ChipsSwitchViewsAndLoadEachOnce)
{
    signUp();
    make(QStringLiteral("draft"));
    ASSERT_TRUE(waitUntil([this] { return panel->draftsLoad() && panel->draftsLoad()->done; }));
    EXPECT_EQ(outputLists, QStringList{QStringLiteral("type=behavior_draft")});
    EXPECT_TRUE(shown(QStringLiteral("behavior-draft-view")));
    EXPECT_FALSE(panel->feedbackLoad());

    for (const char *chip : {"behavior-view-neis", "behavior-view-feedback", "behavior-view-draft", "behavior-view-neis",
                             "behavior-view-feedback"}) {
        click(inPanel(QString::fromLatin1(chip)));
        const QString view = QString::fromLatin1(chip).mid(QStringLiteral("behavior-view-").size());
        ASSERT_TRUE(waitUntil([&] { return shown(QStringLiteral("behavior-") + view + QStringLiteral("-view")); })) << chip;
        EXPECT_EQ(panel->view(), view);
    }
    ASSERT_TRUE(waitUntil([this] { return feedbackReady(); }));
    EXPECT_EQ(outputLists.size(), 1);
    EXPECT_EQ(neisQueries, QStringList{QStringLiteral("type=behavior_draft&from=2025-03-01&to=2025-08-31")});
    EXPECT_EQ(dev.service.requestsTo(QStringLiteral("/catalog/config")).size() >= 1, true);
    const auto feedback = panel->feedbackLoad();
    click(inPanel(QStringLiteral("behavior-view-draft")));
    click(inPanel(QStringLiteral("behavior-view-feedback")));
    EXPECT_EQ(panel->feedbackLoad(), feedback);
}

TEST_F(BehaviorMaterialsPanelTest, SelectionIsMadeOnceFromTheFirstRoster)
{
    signUp();
    addStudent("s2", "이도윤", 2);
    addStudent("s1", "김하늘", 1);
    addStudent("s3", "박서준", std::nullopt);

    // Everyone, by number, a student without a number last.
    make(QStringLiteral("feedback"));
    ASSERT_TRUE(waitUntil([this] { return panel->selectionInitialized(); }));
    EXPECT_EQ(panel->selectedStudentIds(), (QStringList{QStringLiteral("s1"), QStringLiteral("s2"), QStringLiteral("s3")}));
    QStringList labels;
    for (const BehaviorStudent &student : panel->roster())
        labels.append(behaviorStudentLabel(student));
    EXPECT_EQ(labels, (QStringList{QStringLiteral("1번 김하늘"), QStringLiteral("2번 이도윤"), QStringLiteral("—번 박서준")}));

    // A row chooses one student; a later rebuild keeps that choice.
    ASSERT_TRUE(waitUntil([this] { return feedbackReady(); }));
    BehaviorFeedbackTable *table = panel->feedbackTable();
    const int row = table->rowOfKey(QStringLiteral("behavior-feedback-s2"));
    ASSERT_TRUE(waitUntil([table] { return table->isVisible(); }));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(table->model()->index(row, 0)).center());
    EXPECT_EQ(panel->selectedStudentIds(), QStringList{QStringLiteral("s2")});
    click(inPanel(QStringLiteral("behavior-term-this")));
    ASSERT_TRUE(waitUntil([this] { return shown(QStringLiteral("behavior-draft-view")); }));
    EXPECT_EQ(panel->selectedStudentIds(), QStringList{QStringLiteral("s2")});
    delete panel.data();

    // The page's student even when the roster lacks it.
    make(QStringLiteral("feedback"), QStringLiteral("gone"));
    ASSERT_TRUE(waitUntil([this] { return panel->selectionInitialized(); }));
    EXPECT_EQ(panel->selectedStudentIds(), QStringList{QStringLiteral("gone")});
    delete panel.data();

    // A failed read is an empty roster and makes no selection.
    failRoster = true;
    make(QStringLiteral("draft"), QStringLiteral("s1"));
    ASSERT_TRUE(waitUntil([this] { return panel->rosterLoaded(); }));
    EXPECT_TRUE(panel->roster().isEmpty());
    EXPECT_FALSE(panel->selectionInitialized());
    EXPECT_TRUE(panel->selectedStudentIds().isEmpty());
}

TEST_F(BehaviorMaterialsPanelTest, TermsAndPickedDatesSetThePeriod)
{
    signUp();
    make(QStringLiteral("neis"));
    auto *thisTerm = inPanel<QPushButton>(QStringLiteral("behavior-term-this"));
    auto *lastTerm = inPanel<QPushButton>(QStringLiteral("behavior-term-last"));
    auto *start = inPanel<QPushButton>(QStringLiteral("behavior-period-start"));
    auto *end = inPanel<QPushButton>(QStringLiteral("behavior-period-end"));
    auto *label = inPanel<QLineEdit>(QStringLiteral("behavior-label"));
    ASSERT_TRUE(waitUntil([&] { return neisQueries.size() == 1 && label->isVisible(); }));
    EXPECT_TRUE(thisTerm->isChecked());
    EXPECT_FALSE(lastTerm->isChecked());
    EXPECT_EQ(start->text(), QStringLiteral("시작 2025.03.01"));
    EXPECT_EQ(end->text(), QStringLiteral("끝 2025.08.31"));
    EXPECT_EQ(label->text(), QStringLiteral("2025학년도 1학기"));
    EXPECT_EQ(label->width(), 250);
    EXPECT_EQ(inPanel<KoreanWordText>(QStringLiteral("behavior-label-caption"))->text(),
              QStringLiteral("표시 이름은 저장하거나 내려받을 때 자료를 구분하는 이름이에요."));

    // The previous term: only the shown view reloads.
    click(lastTerm);
    EXPECT_EQ(panel->from(), QDate(2024, 9, 1));
    EXPECT_EQ(panel->to(), QDate(2025, 2, 28));
    EXPECT_EQ(panel->term(), AcademicTerm::standard(2024, 2));
    EXPECT_EQ(label->text(), QStringLiteral("2024학년도 2학기"));
    EXPECT_TRUE(lastTerm->isChecked());
    EXPECT_FALSE(thisTerm->isChecked());
    EXPECT_EQ(panel->refreshCount(), 1);
    ASSERT_TRUE(waitUntil([this] { return neisQueries.size() == 2; }));
    EXPECT_EQ(neisQueries.last(), QStringLiteral("type=behavior_draft&from=2024-09-01&to=2025-02-28"));
    EXPECT_TRUE(outputLists.isEmpty());
    EXPECT_FALSE(panel->feedbackLoad());

    // Picked dates: neither term is chosen and the name stays; the pickers go
    // back no further than 1 January 2020 and on no further than 1 January 2100.
    label->setText(QStringLiteral("1/2학기"));
    struct PickedBound {
        QPushButton *opener;
        const char *arrow;
        const char *month;
        QDate day;
        QDate outside;
        const char *shown;
        const char *query;
    };
    const PickedBound bounds[] = {
        {start, "d-calendar-prev", "2020년 1월", QDate(2020, 1, 1), QDate(), "시작 2020.01.01",
         "type=behavior_draft&from=2020-01-01&to=2025-02-28"},
        {end, "d-calendar-next", "2100년 1월", QDate(2100, 1, 1), QDate(2100, 1, 2), "끝 2100.01.01",
         "type=behavior_draft&from=2020-01-01&to=2100-01-01"},
    };
    qsizetype queries = neisQueries.size();
    for (const PickedBound &bound : bounds) {
        SCOPED_TRACE(bound.month);
        click(bound.opener);
        ASSERT_NE(card(), nullptr);
        auto *arrow = find<QToolButton>(QString::fromLatin1(bound.arrow));
        for (int i = 0; i < 1200 && arrow->isEnabled(); ++i)
            QTest::mouseClick(arrow, Qt::LeftButton);
        EXPECT_EQ(find<ElidedText>(QStringLiteral("d-calendar-month"))->text(), QString::fromUtf8(bound.month));
        if (bound.outside.isValid())
            EXPECT_FALSE(find<QAbstractButton>(bound.outside.toString(Qt::ISODate))->isEnabled());
        QTest::mouseClick(find<QAbstractButton>(bound.day.toString(Qt::ISODate)), Qt::LeftButton);
        QTest::mouseClick(find<QAbstractButton>(QStringLiteral("d-calendar-choose")), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return bound.opener->text() == QString::fromUtf8(bound.shown); }));
        EXPECT_EQ(panel->from(), QDate(2020, 1, 1));
        EXPECT_FALSE(thisTerm->isChecked());
        EXPECT_FALSE(lastTerm->isChecked());
        EXPECT_EQ(panel->term(), AcademicTerm::standard(2024, 2));
        EXPECT_EQ(label->text(), QStringLiteral("1/2학기"));
        ++queries;
        ASSERT_TRUE(waitUntil([&] { return neisQueries.size() == queries; }));
        EXPECT_EQ(neisQueries.last(), QString::fromLatin1(bound.query));
    }
    EXPECT_EQ(panel->to(), QDate(2100, 1, 1));
}

TEST_F(BehaviorMaterialsPanelTest, FeedbackGridCountsStrengthsAndMarksGaps)
{
    signUp();
    addStudent("s1", "김하늘", 1);
    addStudent("s2", "이도윤", 2);
    addStudent("s3", "박서준", std::nullopt);
    for (const char *id : {"e1", "e2", "e3"})
        addEvidence(QString::fromLatin1(id), QStringLiteral("s1"), seoul(2025, 5, 1, 9), "strength", "collaboration");
    // Awaiting review, and of the term before: neither counts.
    addEvidence(QStringLiteral("e4"), QStringLiteral("s1"), seoul(2025, 5, 2, 9), "strength", "collaboration", "pending");
    addEvidence(QStringLiteral("e5"), QStringLiteral("s2"), seoul(2025, 2, 10, 9), "strength", "communication");
    addEvidence(QStringLiteral("e6"), QStringLiteral("s2"), seoul(2025, 4, 1, 9), "concern", std::nullopt);
    make(QStringLiteral("feedback"));
    ASSERT_TRUE(waitUntil([this] { return feedbackReady(); }));
    BehaviorFeedbackTable *table = panel->feedbackTable();
    ASSERT_NE(table, nullptr);
    ASSERT_TRUE(waitUntil([table] { return table->isVisible(); }));
    QTest::qWait(50);
    QAbstractItemModel *model = table->model();
    QStringList headers;
    for (int c = 0; c < model->columnCount(); ++c)
        headers.append(model->headerData(c, Qt::Horizontal).toString());
    EXPECT_EQ(headers, (QStringList{QStringLiteral("학생"), QStringLiteral("자기관리"), QStringLiteral("협력"),
                                    QStringLiteral("의사소통"), QStringLiteral("문제해결"), QStringLiteral("걱정"),
                                    QStringLiteral("마지막 강점")}));
    const auto rowText = [model](int row) {
        QStringList cells;
        for (int c = 0; c < model->columnCount(); ++c)
            cells.append(model->index(row, c).data().toString());
        return cells.join(QLatin1Char('|'));
    };
    EXPECT_EQ(rowText(0), QStringLiteral("1번 김하늘|0|3|0|0|0|2025.05.01"));
    EXPECT_EQ(rowText(1), QStringLiteral("2번 이도윤|0|0|0|0|1|2025.02.10"));
    EXPECT_EQ(rowText(2), QStringLiteral("—번 박서준|0|0|0|0|0|없음"));
    EXPECT_EQ(model->index(0, 2).data(BehaviorFeedbackModel::countRole), QVariant(3));
    // The last strength of s2 lies more than 30 days back; s3 has none.
    QList<bool> gaps;
    for (int r = 0; r < 3; ++r)
        gaps.append(model->index(r, 0).data(BehaviorFeedbackModel::gapRole).toBool());
    EXPECT_EQ(gaps, (QList<bool>{false, true, true}));
    EXPECT_EQ(model->index(1, 0).data(Qt::AccessibleTextRole).toString(),
              QStringLiteral("2번 이도윤 선택 후 초안 만들기로 이동"));
    EXPECT_EQ(table->rowOfKey(QStringLiteral("behavior-feedback-s3")), 2);
    EXPECT_TRUE(shown(QStringLiteral("behavior-feedback-legend")));
    EXPECT_EQ(inPanel<QLabel>(QStringLiteral("behavior-feedback-legend-text"))->text(),
              QStringLiteral("최근 30일 강점 기록 없음"));
    // Three rows of 52; the first column twice each other's width.
    EXPECT_EQ(table->listHeight(), 3 * 52);
    EXPECT_EQ(table->horizontalHeader()->sectionSize(0), 2 * table->horizontalHeader()->sectionSize(1));
    EXPECT_GE(table->rowHeight(0), 52);
    saveRootScreen(window.get(), QStringLiteral("behaviour-feedback"));

    // A click takes that student alone to the draft view.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(model->index(1, 3)).center());
    EXPECT_EQ(panel->selectedStudentIds(), QStringList{QStringLiteral("s2")});
    EXPECT_EQ(panel->view(), QStringLiteral("draft"));
    EXPECT_EQ(snack(), QStringLiteral("이도윤 학생을 골랐어요. AI 초안 만들기를 눌러 주세요."));
    ASSERT_TRUE(waitUntil([this] { return shown(QStringLiteral("behavior-draft-view")); }));
}

TEST_F(BehaviorMaterialsPanelTest, FeedbackWithoutGapDaysCompetenciesOrStudents)
{
    signUp();
    // No students: the header and an empty body one row high; no gap days: no legend.
    editCatalog = [](Json &catalog) { catalog.erase("feedback"); };
    make(QStringLiteral("feedback"));
    ASSERT_TRUE(waitUntil([this] { return feedbackReady(); }));
    ASSERT_NE(panel->feedbackTable(), nullptr);
    ASSERT_TRUE(waitUntil([this] { return panel->feedbackTable()->isVisible(); }));
    QTest::qWait(50);
    EXPECT_EQ(panel->feedbackTable()->model()->rowCount(), 0);
    EXPECT_EQ(panel->feedbackTable()->listHeight(), 52);
    EXPECT_EQ(panel->feedbackTable()->height(), panel->feedbackTable()->horizontalHeader()->height() + 52);
    EXPECT_EQ(inPanel(QStringLiteral("behavior-feedback-legend")), nullptr);
    delete panel.data();

    // No competency list.
    addStudent("s1", "김하늘", 1);
    addEvidence(QStringLiteral("e1"), QStringLiteral("s1"), seoul(2025, 5, 1, 9), "strength", "collaboration");
    editCatalog = [](Json &catalog) { catalog["taxonomy"].erase("competencies"); };
    make(QStringLiteral("feedback"));
    ASSERT_TRUE(waitUntil([this] { return feedbackReady(); }));
    EXPECT_EQ(panel->feedbackTable(), nullptr);
    ASSERT_NE(inPanel<KoreanWordText>(QStringLiteral("behavior-feedback-error")), nullptr);
    EXPECT_EQ(inPanel<KoreanWordText>(QStringLiteral("behavior-feedback-error"))->text(),
              QStringLiteral("역량 설정을 불러오지 못했어요. 다시 시도해 주세요."));
}

TEST_F(BehaviorMaterialsPanelTest, OpeningADraftOffersTheReviewedEvidenceOfItsPeriod)
{
    signUp();
    addStudent("s1", "김하늘", 1);
    addEvidence(QStringLiteral("e-before"), QStringLiteral("s1"), seoul(2025, 3, 31, 23, 59), "strength", "collaboration");
    addEvidence(QStringLiteral("e-from"), QStringLiteral("s1"), seoul(2025, 4, 1), "strength", "collaboration");
    addEvidence(QStringLiteral("e-pending"), QStringLiteral("s1"), seoul(2025, 4, 2), "strength", "collaboration", "pending");
    addEvidence(QStringLiteral("e-last"), QStringLiteral("s1"), seoul(2025, 4, 30, 23, 59), "concern", std::nullopt);
    addEvidence(QStringLiteral("e-after"), QStringLiteral("s1"), seoul(2025, 5, 1), "strength", "collaboration");
    dev.state.outputs().addOutput(user, draftOutput("o-1", "s1", Json{{"from", "2025-04-01"}, {"to", "2025-04-30"}}));
    dev.state.outputs().addOutput(user, draftOutput("o-2", "s1", Json::object()));

    make(QStringLiteral("feedback"));
    ASSERT_TRUE(waitUntil([this] { return feedbackReady(); }));
    auto opening = startTask(panel->_open(QStringLiteral("o-1")));
    ASSERT_TRUE(waitUntil([this] { return editor() != nullptr; }));
    EXPECT_EQ(card()->titleText()->text(), QStringLiteral("행동특성 초안"));
    EXPECT_EQ(editor()->output().id, QStringLiteral("o-1"));
    EXPECT_TRUE(editor()->isOnline());
    EXPECT_EQ(optionIds(), (QStringList{QStringLiteral("e-from"), QStringLiteral("e-last")}));
    const int refreshes = panel->refreshCount();
    top()->pop();
    ASSERT_TRUE(waitUntil([&] { return opening->done; }));
    EXPECT_EQ(panel->refreshCount(), refreshes + 1);

    // Without a period every reviewed item.
    opening = startTask(panel->_open(QStringLiteral("o-2")));
    ASSERT_TRUE(waitUntil([this] { return editor() != nullptr; }));
    EXPECT_EQ(optionIds(), (QStringList{QStringLiteral("e-before"), QStringLiteral("e-from"), QStringLiteral("e-last"),
                                        QStringLiteral("e-after")}));
    top()->pop();
    ASSERT_TRUE(waitUntil([&] { return opening->done; }));
}

TEST_F(BehaviorMaterialsPanelTest, OpeningADraftFailsWithAMessageAndNoDialog)
{
    signUp();
    dev.state.outputs().addOutput(user, draftOutput("o-1", "s1", Json::object()));
    make(QStringLiteral("feedback"));
    struct Case {
        const char *name;
        std::function<void(Json &)> edit;
        const char *outputId;
        const char *message;
    };
    const Case cases[] = {
        {"no byte rules", [](Json &c) { c["neis"].erase("byte_rules"); }, "o-1",
         "바이트 규칙·한도 설정을 불러오지 못했어요. 다시 시도해 주세요."},
        {"no behaviour limit", [](Json &c) { c["neis"]["limits"].erase("behavior_bytes"); }, "o-1",
         "바이트 규칙·한도 설정을 불러오지 못했어요. 다시 시도해 주세요."},
        {"unknown output", {}, "o-missing", "초안을 열지 못했어요."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        editCatalog = c.edit;
        SnackBarHost::of(window.get())->clearAll();
        auto opening = startTask(panel->_open(QString::fromLatin1(c.outputId)));
        ASSERT_TRUE(waitUntil([&] { return opening->done; }));
        EXPECT_EQ(top(), nullptr);
        EXPECT_EQ(snack(), QString::fromUtf8(c.message));
    }
}

TEST_F(BehaviorMaterialsPanelTest, AnInitialOutputOpensOnlyInDraftModeWithoutSlots)
{
    signUp();
    dev.state.outputs().addOutput(user, draftOutput("o-1", "s1", Json::object()));
    for (const char *mode : {"feedback", "neis"}) {
        make(QString::fromLatin1(mode), std::nullopt, QStringLiteral("o-1"));
        QTest::qWait(100);
        EXPECT_EQ(top(), nullptr) << mode;
        delete panel.data();
    }

    make(QStringLiteral("draft"), std::nullopt, QStringLiteral("o-1"));
    ASSERT_TRUE(waitUntil([this] { return editor() != nullptr; }));
    EXPECT_EQ(editor()->output().id, QStringLiteral("o-1"));
}

TEST_F(BehaviorMaterialsPanelTest, EvidenceOpensItsRecordThroughTheRegistry)
{
    signUp();
    addStudent("s1", "김하늘", 1);
    addEvidence(QStringLiteral("e1"), QStringLiteral("s1"), seoul(2025, 4, 1, 9), "strength", "collaboration");
    scriptRegistry = true;
    make(QStringLiteral("feedback"));
    ASSERT_TRUE(waitUntil([this] { return feedbackReady(); }));
    runCoro(panel->_openEvidence(QStringLiteral("unknown")));
    EXPECT_TRUE(openedRecords.isEmpty());
    runCoro(panel->_openEvidence(QStringLiteral("e1")));
    EXPECT_EQ(openedRecords, QStringList{QStringLiteral("r-e1")});
    EXPECT_EQ(openedStore, &DemoStore::instance());
    // A change in the record refreshes the panel.
    const int refreshes = panel->refreshCount();
    ASSERT_TRUE(recordChanged);
    recordChanged();
    EXPECT_EQ(panel->refreshCount(), refreshes + 1);
}

TEST_F(BehaviorMaterialsPanelTest, APanelGoneDuringAWaitChangesAndShowsNothing)
{
    signUp();
    dev.state.outputs().addOutput(user, draftOutput("o-1", "s1", Json::object()));
    // A feedback load under way.
    catalogDelayMs = 300;
    make(QStringLiteral("feedback"));
    delete panel.data();
    QTest::qWait(400);

    // An opening under way.
    catalogDelayMs = 0;
    outputDelayMs = 300;
    make(QStringLiteral("feedback"));
    auto opening = startTask(panel->_open(QStringLiteral("o-1")));
    delete panel.data();
    ASSERT_TRUE(waitUntil([&] { return opening->done; }));
    EXPECT_EQ(top(), nullptr);
    EXPECT_EQ(snack(), QString());

    // Two openings side by side each get their own dialog.
    outputDelayMs = 0;
    make(QStringLiteral("feedback"));
    auto first = startTask(panel->_open(QStringLiteral("o-1")));
    auto second = startTask(panel->_open(QStringLiteral("o-1")));
    ASSERT_TRUE(waitUntil([this] { return DialogHost::of(window.get())->count() == 2; }));
    // The panel goes while both are open: closing them changes nothing.
    delete panel.data();
    top()->pop();
    ASSERT_TRUE(waitUntil([this] { return DialogHost::of(window.get())->count() == 1 && !top()->isClosing(); }));
    top()->pop();
    ASSERT_TRUE(waitUntil([&] { return first->done && second->done; }));
    EXPECT_EQ(snack(), QString());
}

TEST_F(BehaviorMaterialsPanelTest, TheServiceListsOutputsNewestFirstByTypeAndStudent)
{
    // The service's own list route, not the one the fixture scripts.
    RootDevService fresh;
    ASSERT_TRUE(fresh.listen());
    SessionInstance other(fresh.service.baseUrl(), clock);
    runCoro(other.client->startSignup(QStringLiteral("other@example.com")));
    runCoro(other.session->signUp(QStringLiteral("other@example.com"), fresh.mailed.value(QStringLiteral("other@example.com")),
                                  QStringLiteral("password-s3cr3t")));
    const QString otherUser = other.session->userId().value_or(QString());
    Json older = draftOutput("o-old", "s1", Json{{"from", "2025-03-01"}});
    older["created_at"] = "2025-04-01T00:00:00Z";
    Json newer = draftOutput("o-new", "s2", Json::object());
    newer["created_at"] = "2025-05-01T00:00:00Z";
    Json complaint = draftOutput("o-complaint", "s1", Json::object());
    complaint["type"] = "complaint_report";
    complaint["created_at"] = "2025-06-01T00:00:00Z";
    for (Json output : {older, newer, complaint})
        fresh.state.outputs().addOutput(otherUser, output);
    fresh.state.outputs().addOutput(QStringLiteral("someone-else"), draftOutput("o-foreign", "s1", Json::object()));

    const auto ids = [](const QList<OutputSummaryDto> &list) {
        QStringList result;
        for (const OutputSummaryDto &item : list)
            result.append(item.id);
        return result;
    };
    EXPECT_EQ(ids(runCoro(other.client->fetchOutputs())),
              (QStringList{QStringLiteral("o-complaint"), QStringLiteral("o-new"), QStringLiteral("o-old")}));
    OutputListFilter drafts;
    drafts.type = QStringLiteral("behavior_draft");
    const QList<OutputSummaryDto> listed = runCoro(other.client->fetchOutputs(drafts));
    EXPECT_EQ(ids(listed), (QStringList{QStringLiteral("o-new"), QStringLiteral("o-old")}));
    EXPECT_EQ(listed.last().studentId, QStringLiteral("s1"));
    EXPECT_EQ(listed.last().params, (Json{{"from", "2025-03-01"}}));
    EXPECT_EQ(listed.last().label, QStringLiteral("2025학년도 1학기"));
    drafts.studentId = QStringLiteral("s1");
    EXPECT_EQ(ids(runCoro(other.client->fetchOutputs(drafts))), QStringList{QStringLiteral("o-old")});
    // The catalogue bounds a behaviour-draft request.
    const CatalogConfig catalog = runCoro(other.client->fetchCatalogConfig());
    EXPECT_EQ(catalog.behaviorBatchMax, std::optional<qint64>(10));
}

} // namespace
