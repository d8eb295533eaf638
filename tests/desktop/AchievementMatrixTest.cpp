// The achievement grid over a signed-up account with a real account database:
// key entry, change tracking, layout, the picker, failures, the question
// before leaving and stale loads against scripted grid routes, and one grid
// of the development service from an activated plan to saved, reloaded levels.
#include "RootTestSupport.h"

#include "account/repositories/RepositorySet.h"
#include "account/session/AccountScope.h"
#include "account/session/SessionCoordinator.h"
#include "account/sync/SyncEngine.h"
#include "api/ApiException.h"
#include "api/AssessmentPlanUpload.h"
#include "api/UploadSource.h"
#include "core/Async.h"
#include "desktop/assessment/AchievementMatrix.h"
#include "desktop/recordslots/RecordSlotNeisPanel.h"
#include "support/CoroTest.h"
#include "support/TestPdf.h"
#include "ui/DesktopPageFrame.h"
#include "ui/KoreanWordText.h"
#include "ui/ModalTestSupport.h"
#include "ui/UiTestSupport.h"

#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace norvash;
using namespace norvash::test;
using namespace std::chrono_literals;

namespace {

// The plan's own scale stays at five levels even in tests that give the grid other levels. The
// legend test relies on this: it sends A and B as the grid's levels and expects "1 A · 2 B", so
// the grid's list counts and not the plan's scale.
Json achievementPlanJson()
{
    return Json{{"id", "plan-1"},          {"class_id", "class-1"}, {"academic_year", 2026},
                {"semester", 1},           {"subject_id", "subject-1"}, {"revision", 1},
                {"status", "active"},      {"source_file_id", "file-1"}, {"extraction_status", "done"},
                {"scale", Json{{"name", "5단계"}, {"levels", Json::array({"A", "B", "C", "D", "E"})}}},
                {"created_at", "2026-03-04T01:00:00Z"}, {"updated_at", "2026-03-04T01:00:00Z"}};
}

// The standard text and the element both end in the column's id, so a tooltip can be traced to its
// column: i2 gives "듣고 요약한다 i2" and "요약하기 i2".
Json achievementColumnJson(const char *id, const QString &code)
{
    return Json{{"id", id},
                {"sort", 1},
                {"area", "듣기·말하기"},
                {"standard_code", code.toStdString()},
                {"standard_text", std::string("듣고 요약한다 ") + id},
                {"element", std::string("요약하기 ") + id},
                {"method", "서술형"},
                {"level_descriptions", Json::object()},
                {"source_page", 1},
                {"flags", Json::array()}};
}

// The number is a Json value so that a test can pass null for a student without one. The cells map
// item ids to levels, and an item that is missing there has no level.
Json achievementRowJson(const char *id, Json number, const char *name, Json cells = Json::object())
{
    return Json{{"student_id", id}, {"number", std::move(number)}, {"name", name}, {"cells", std::move(cells)}};
}

// Three students (s1 holds A and B) and two items, with the levels given.
Json achievementFixture(Json levels = Json::array({"A", "B", "C", "D", "E"}))
{
    // Only s1 comes with levels, and they are A and B whatever scale is passed in. A test with
    // another scale has to replace those cells itself if they are to fit it.
    return Json{{"plan",
                 achievementPlanJson()},
                {"levels", std::move(levels)},
                {"columns", Json::array({achievementColumnJson("i1", QStringLiteral("[6국01-01]")),
                                         achievementColumnJson("i2", QStringLiteral("[6국01-02]"))})},
                {"rows", Json::array({achievementRowJson("s1", 1, "김하늘", Json{{"i1", "A"}, {"i2", "B"}}),
                                      achievementRowJson("s2", 2, "이도윤"), achievementRowJson("s3", 3, "박서준")})}};
}

// Signs a teacher up at a local service and keeps one grid in the test window. The fields at the
// end steer the scripted routes and record what the grid does. The handlers read them when a
// request arrives, so a test can change an answer between two requests without scripting the
// routes again.
class AchievementMatrixTest : public ModalFixture {
protected:
    void SetUp() override
    {
        ModalFixture::SetUp();
        window->resize(1100, 720);
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(24, 24, 24, 24);
        // An error in a detached task has no caller to reach. It is collected here instead, and
        // TearDown fails the test if the list holds anything.
        setDetachedErrorHandler([this](std::exception_ptr, const QString &what) { uncaught.append(what); });
        ASSERT_TRUE(dev.listen());
        instance = std::make_unique<SessionInstance>(dev.service.baseUrl(), clock);
        signUpTeacher(*instance, dev.mailed);
        ASSERT_EQ(instance->session->status(), SessionStatus::signedIn);
    }

    void TearDown() override
    {
        // The grid was built on the instance's client, so it goes before the instance does. Where
        // the test has already deleted it, the QPointer is null and the delete does nothing.
        delete matrix.data();
        // Lets events still queued run while the client and the error handler are both in place,
        // so an error raised here is still collected.
        QCoreApplication::processEvents();
        setDetachedErrorHandler(nullptr);
        instance.reset();
        ModalFixture::TearDown();
        EXPECT_TRUE(uncaught.isEmpty()) << uncaught.join(u'\n').toStdString();
    }

    // The grid routes answered from the fixture's fields: the grid of a
    // subject, its delay, and a PUT answered by `putAnswer` (else the grid
    // with the changes applied) or `putFailure`.
    void scriptGrid()
    {
        fake::FakeService &service = dev.service;
        // The handlers capture the fixture and look at its fields on each request. Calling this
        // once before the first load is therefore enough, even when the test sets a failure or a
        // delay later.
        service.on("GET", QStringLiteral("/classes/{id}/achievements"), [this](const fake::FakeRequest &request) {
            const QString subject = request.query.queryItemValue(QStringLiteral("subject_id"));
            // A failure wins over every grid and stays until the test resets it, so a retry fails
            // as well while it is set.
            if (loadFailure)
                return *loadFailure;
            // A subject without a grid of its own gets the shared one. Tests that use a single
            // subject therefore only need to set that field.
            fake::FakeResponse answer =
                fake::FakeResponse::json(200, gridBySubject.contains(subject) ? gridBySubject.value(subject) : grid);
            // A subject without an entry gives 0, which means no delay.
            answer.delayMs = delayBySubject.value(subject);
            return answer;
        });
        service.on("PUT", QStringLiteral("/classes/{id}/achievements"), [this](const fake::FakeRequest &request) {
            // The request is recorded before the failure is looked at, so a refused save counts in
            // the list too.
            puts.append(request);
            if (putFailure)
                return *putFailure;
            // The changes go into a copy. The fixture's grid keeps its old levels, so a load after
            // a save shows them again unless the test updates the grid itself.
            Json answer = putAnswer ? *putAnswer : grid;
            const Json body = request.json();
            // Each change is matched to its row by student id and written under its item id. With
            // s2, i1 and C, the cells of s2 become {"i1": "C"}. A null level is stored as null,
            // and a student without a row changes nothing.
            if (!putAnswer)
                for (const Json &change : body.at("items"))
                    for (Json &row : answer["rows"])
                        if (row["student_id"] == change["student_id"])
                            row["cells"][change["item_id"].get<std::string>()] = change["level"];
            answer["updated_count"] = body.at("items").size();
            fake::FakeResponse response = fake::FakeResponse::json(200, answer);
            response.delayMs = putDelayMs;
            return response;
        });
    }

    // Puts a new grid into the window and by default waits until its load has ended, whether it
    // succeeded or failed. An earlier grid must be deleted first: the pointer would move on to the
    // new one while the old one stayed in the layout. With wait set to false the caller gets the
    // grid while its load may still be running.
    AchievementMatrix *open(const QString &subject = QStringLiteral("subject-1"), bool wait = true,
                            const QString &classId = QStringLiteral("class-1"))
    {
        matrix = new AchievementMatrix(
            *instance->client, classId, subject, 1, [this](bool dirty) { dirtyCalls.append(dirty); },
            [this] { ++openPlanCalls; });
        window->layout()->addWidget(matrix);
        matrix->show();
        if (wait) {
            // The load state is left for the caller to check, because the failure tests open a
            // grid that is meant to end in the failed state.
            EXPECT_TRUE(waitUntil([this] { return matrix->loadState() != AchievementMatrix::LoadState::running; }));
            settle();
        }
        return matrix;
    }
    // Runs the event loop several times because handling one event can queue another, such as a
    // focus change after a rebuild. It does not wait for time to pass, so delayed answers still
    // need waitUntil.
    static void settle()
    {
        for (int i = 0; i < 6; ++i)
            QCoreApplication::processEvents();
    }
    // Finds a cell by the ids in its object name, as in "achievement-cell-s2-i1". The result is
    // null when the grid has no such cell, and tests use that to show that a column is absent.
    AchievementCell *cellAt(const char *student, const char *item) const
    {
        return matrix->findChild<AchievementCell *>(QStringLiteral("achievement-cell-%1-%2").arg(QLatin1String(student),
                                                                                                QLatin1String(item)));
    }
    // Sends one key press to the cell; true when something took it.
    static bool press(QWidget *cell, Qt::Key key, const QString &text = QString())
    {
        // Key and text are given separately, so a level such as "하" can be typed with Key_unknown.
        // The event goes straight to the given widget, which means that the focus does not decide
        // who receives it.
        QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, text);
        QApplication::sendEvent(cell, &down);
        QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, text);
        QApplication::sendEvent(cell, &up);
        // The release is an event of its own, so this still tells whether the press was taken.
        return down.isAccepted();
    }
    // Gives a placeholder when the focus lies outside the cells, so a failed comparison prints
    // something readable.
    QString focusedCell() const
    {
        QWidget *focused = QApplication::focusWidget();
        return focused && qobject_cast<AchievementCell *>(focused) ? focused->objectName() : QStringLiteral("<none>");
    }
    QString textOf(const QString &name) const
    {
        auto *text = matrix->findChild<KoreanWordText *>(name);
        return text && text->isVisibleTo(window.get()) ? text->text() : QStringLiteral("<none>");
    }
    QPushButton *saveButton() const { return matrix->findChild<QPushButton *>(QStringLiteral("achievement-save")); }
    void click(QWidget *target)
    {
        ASSERT_NE(target, nullptr);
        QTest::mouseClick(target, Qt::LeftButton, {}, target->rect().center());
        settle();
    }
    // Waits for the save to end in either way, success or refusal, so the caller has to check
    // which it was. Tests that look at the grid during a save click the button themselves.
    void clickSave()
    {
        click(saveButton());
        ASSERT_TRUE(waitUntil([this] { return !matrix->saving(); }));
        settle();
    }
    bool waitForDialog()
    {
        return waitUntil([this] { return card() != nullptr; });
    }
    bool waitForNoDialog()
    {
        return waitUntil([this] { return top() == nullptr; });
    }

    // The service and the clock are declared before the instance that uses them. Members are
    // destroyed in reverse order, so both outlive the instance even if TearDown has not reset it.
    RootDevService dev;
    VirtualClock clock{QDateTime(QDate(2026, 3, 4), QTime(10, 0))};
    std::unique_ptr<SessionInstance> instance;
    QPointer<AchievementMatrix> matrix;
    QStringList uncaught;
    // Holds each report of the dirty flag in order. The last entry is the current state, and an
    // empty list means that the grid has reported nothing yet.
    QList<bool> dirtyCalls;
    int openPlanCalls = 0;

    // The fields from here on are the script. The first four shape a load, the next three a save,
    // and the last one collects the saves that were sent. An unset optional leaves the normal
    // answer in place.
    Json grid = achievementFixture();
    QHash<QString, Json> gridBySubject;
    QHash<QString, int> delayBySubject;
    std::optional<fake::FakeResponse> loadFailure;
    std::optional<Json> putAnswer;
    std::optional<fake::FakeResponse> putFailure;
    int putDelayMs = 0;
    QList<fake::FakeRequest> puts;
};

// Each case runs on a new grid, so no level or focus is carried over from the case before it. The
// second part holds a save open and checks that keys then change neither a level nor the focus.
TEST_F(AchievementMatrixTest, KeysStoreLevelsAndMoveAsTheTableSays)
{
    scriptGrid();
    struct Case {
        const char *what;
        bool threeLevels;
        const char *student; // the focused cell, item i1 unless noted
        const char *item;
        Qt::Key key;
        const char *text;
        // An empty optional means that the cell ends without a level. It is converted to an
        // optional QString for the comparison, so "no level" and an empty text stay different.
        std::optional<const char *> stored; // the cell's level afterwards (nullopt: none)
        const char *focus;                  // the focused cell afterwards
        // Tells whether the key was taken, which is not the same as having an effect. An arrow at
        // the edge is taken although the focus stays, while 0 or 6 on a scale of five is left for
        // others.
        bool consumed;
    };
    // A stored level moves the focus one row down in the same column: 3 on s2-i1 stores C, the
    // third of A to E, and goes to s3-i1. In the last row the focus stays where it is. Delete and
    // Backspace clear the cell without moving, and arrows move without changing a level.
    const Case cases[] = {
        {"a letter in any case", false, "s2", "i1", Qt::Key_B, "b", "B", "s3-i1", true},
        {"a number picks the level", false, "s2", "i1", Qt::Key_3, "3", "C", "s3-i1", true},
        {"0 is no level", false, "s1", "i1", Qt::Key_0, "0", "A", "s1-i1", false},
        {"6 is past the levels", false, "s1", "i1", Qt::Key_6, "6", "A", "s1-i1", false},
        {"2 of 상/중/하", true, "s2", "i2", Qt::Key_2, "2", "중", "s3-i2", true},
        {"a level itself", true, "s2", "i2", Qt::Key_unknown, "하", "하", "s3-i2", true},
        {"the last row stays", false, "s3", "i2", Qt::Key_A, "a", "A", "s3-i2", true},
        {"a blank is not a level", false, "s2", "i1", Qt::Key_Space, " ", std::nullopt, "s2-i1", false},
        {"left at the edge", false, "s1", "i1", Qt::Key_Left, "", "A", "s1-i1", true},
        {"up at the edge", false, "s1", "i2", Qt::Key_Up, "", "B", "s1-i2", true},
        {"right at the edge", false, "s3", "i2", Qt::Key_Right, "", std::nullopt, "s3-i2", true},
        {"down at the edge", false, "s3", "i1", Qt::Key_Down, "", std::nullopt, "s3-i1", true},
        {"right inside", false, "s1", "i1", Qt::Key_Right, "", "A", "s1-i2", true},
        {"down inside", false, "s1", "i2", Qt::Key_Down, "", "B", "s2-i2", true},
        {"Delete clears", false, "s1", "i1", Qt::Key_Delete, "", std::nullopt, "s1-i1", true},
        {"Backspace clears", false, "s1", "i2", Qt::Key_Backspace, "", std::nullopt, "s1-i2", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        grid = achievementFixture(c.threeLevels ? Json::array({"상", "중", "하"}) : Json::array({"A", "B", "C", "D", "E"}));
        // The fixture gives s1 the levels A and B, which a scale of 상, 중 and 하 lacks, so they are
        // replaced by levels from that scale.
        if (c.threeLevels)
            grid["rows"][0]["cells"] = Json{{"i1", "상"}, {"i2", "중"}};
        delete matrix.data();
        open();
        AchievementCell *cell = cellAt(c.student, c.item);
        ASSERT_NE(cell, nullptr);
        cell->setFocus();
        settle();
        EXPECT_EQ(press(cell, c.key, QString::fromUtf8(c.text)), c.consumed);
        settle();
        EXPECT_EQ(matrix->level(QString::fromLatin1(c.student), QString::fromLatin1(c.item)),
                  c.stored ? std::optional<QString>(QString::fromUtf8(*c.stored)) : std::nullopt);
        EXPECT_EQ(focusedCell(), QStringLiteral("achievement-cell-") + QLatin1String(c.focus));
    }

    // While a save runs every key is ignored.
    delete matrix.data();
    grid = achievementFixture();
    open();
    // The delay holds the save open long enough for the keys and the checks below. The short
    // settle after the click does not wait it out.
    putDelayMs = 400;
    AchievementCell *first = cellAt("s2", "i1");
    first->setFocus();
    press(first, Qt::Key_C, QStringLiteral("c"));
    click(saveButton());
    ASSERT_TRUE(matrix->saving());
    AchievementCell *other = cellAt("s2", "i2");
    other->setFocus();
    // One key would set a level and the other would clear one, so both kinds of change are tried
    // during the save.
    for (const auto &[key, text] : {std::pair{Qt::Key_D, "d"}, std::pair{Qt::Key_Delete, ""}})
        EXPECT_FALSE(press(other, key, QString::fromLatin1(text)));
    EXPECT_EQ(matrix->level(QStringLiteral("s2"), QStringLiteral("i2")), std::nullopt);
    EXPECT_EQ(focusedCell(), QStringLiteral("achievement-cell-s2-i2"));
    EXPECT_FALSE(saveButton()->isEnabled());
    EXPECT_EQ(saveButton()->text(), QStringLiteral("저장 중"));
    ASSERT_TRUE(waitUntil([this] { return !matrix->saving(); }));
}

// Follows the set of changes from the first key to the saved answer. A change is measured against
// the loaded value, its place in the request is fixed when the cell first changes, and the
// service's answer becomes the new loaded state.
TEST_F(AchievementMatrixTest, ChangesAreTrackedTintedAndSentInOrderInOnePut)
{
    scriptGrid();
    open();
    EXPECT_FALSE(saveButton()->isEnabled());
    AchievementCell *loaded = cellAt("s1", "i1");
    // A changed cell and then back to its loaded value: no change is left.
    loaded->setFocus();
    press(loaded, Qt::Key_C, QStringLiteral("c"));
    EXPECT_TRUE(loaded->isTinted());
    EXPECT_TRUE(saveButton()->isEnabled());
    EXPECT_EQ(dirtyCalls.last(), true);
    // Storing C moved the focus down to s2-i1, so it is brought back before the next key.
    loaded->setFocus();
    press(loaded, Qt::Key_A, QStringLiteral("a"));
    // The cell held A when it was loaded, so A after C leaves nothing to save, although two keys
    // were typed. The tint, the button and the dirty flag all have to follow.
    EXPECT_FALSE(matrix->hasChanges());
    EXPECT_FALSE(loaded->isTinted());
    EXPECT_FALSE(saveButton()->isEnabled());
    EXPECT_EQ(dirtyCalls.last(), false);

    // The tint is orange at 10 % over the page.
    AchievementCell *entered = cellAt("s2", "i2");
    entered->setFocus();
    press(entered, Qt::Key_D, QStringLiteral("d"));
    EXPECT_TRUE(entered->isTinted());
    EXPECT_EQ(entered->shownText(), QStringLiteral("D"));
    const QColor tint = QColor::fromRgb(pixelAt(entered, QPoint(8, entered->height() / 2)));
    const QColor plain = QColor::fromRgb(pixelAt(cellAt("s3", "i1"), QPoint(8, 20)));
    // Only the direction of the colour is checked, with red clearly above blue, and then that it
    // differs from an unchanged cell. An exact value would tie the test to the theme's colours.
    EXPECT_GT(tint.red(), tint.blue() + 15) << tint.name().toStdString();
    EXPECT_NE(tint, plain);
    // Then a cleared loaded cell, and the first change again (it keeps its place).
    AchievementCell *cleared = cellAt("s1", "i2");
    cleared->setFocus();
    press(cleared, Qt::Key_Delete);
    entered->setFocus();
    // This cell was changed first, to D, and then s1-i2 was cleared. E now replaces D without
    // moving the entry to the end, so the request below lists s2-i2 before s1-i2.
    press(entered, Qt::Key_E, QStringLiteral("e"));
    EXPECT_EQ(cleared->shownText(), QStringLiteral("—"));

    // The answer replaces the grid: a level the service holds shows too.
    Json answer = grid;
    answer["rows"][0]["cells"] = Json{{"i1", "A"}, {"i2", nullptr}};
    answer["rows"][1]["cells"] = Json{{"i2", "E"}};
    // Nobody typed this level. It can only show up if the grid takes its cells from the answer and
    // does not just mark its own changes as saved.
    answer["rows"][2]["cells"] = Json{{"i1", "B"}};
    putAnswer = answer;
    clickSave();
    ASSERT_EQ(puts.size(), 1);
    // Comparing JSON arrays also compares their order. A cleared cell is sent with a null level,
    // since leaving it out would tell the service nothing about it.
    EXPECT_EQ(puts[0].json(), (Json{{"items", Json::array({Json{{"student_id", "s2"}, {"item_id", "i2"}, {"level", "E"}},
                                                           Json{{"student_id", "s1"}, {"item_id", "i2"}, {"level", nullptr}}})}}));
    EXPECT_EQ(puts[0].query.queryItemValue(QStringLiteral("subject_id")), QStringLiteral("subject-1"));
    EXPECT_EQ(puts[0].query.queryItemValue(QStringLiteral("semester")), QStringLiteral("1"));
    EXPECT_FALSE(matrix->hasChanges());
    EXPECT_EQ(dirtyCalls.last(), false);
    EXPECT_EQ(cellAt("s3", "i1")->shownText(), QStringLiteral("B"));
    EXPECT_FALSE(cellAt("s2", "i2")->isTinted());
    EXPECT_FALSE(saveButton()->isEnabled());
    EXPECT_EQ(saveButton()->text(), QStringLiteral("저장"));
}

// Uses one grid made of edge cases: an unnumbered student, two with the same number, a long name,
// a level outside the scale and codes on both sides of the length limit.
TEST_F(AchievementMatrixTest, RowsHeadersLegendAndHelpAreLaidOutAsTheTeacherReadsThem)
{
    // The bracketed code has 9 characters, so the first 18 take in 9 syllables and end in "자", and
    // 19 end in "차". The assertions below guard the counts if the text is ever edited.
    const QString code18 = QStringLiteral("[6국01-01]가나다라마바사아자차카").left(18);
    const QString code19 = QStringLiteral("[6국01-01]가나다라마바사아자차카").left(19);
    ASSERT_EQ(code18.size(), 18);
    ASSERT_EQ(code19.size(), 19);
    // The rows are sent out of order on purpose. Sorting puts s1 first with number 1. Then come
    // the two with number 2, where "가먼저" of s3 precedes "나중에" of s2. s9 is last although its name
    // alone would place it ahead of both.
    grid = Json{{"plan", achievementPlanJson()},
                {"levels", Json::array({"A", "B"})},
                {"columns", Json::array({achievementColumnJson("i1", code18), achievementColumnJson("i2", code19)})},
                {"rows", Json::array({achievementRowJson("s9", nullptr, "가나중"),
                                      achievementRowJson("s2", 2, "나중에"),
                                      achievementRowJson("s3", 2, "가먼저", Json{{"i1", "F"}}),
                                      achievementRowJson("s1", 1, "이름이 아주 길고 긴 학생입니다 정말로요")})}};
    scriptGrid();
    open();
    ASSERT_EQ(matrix->loadState(), AchievementMatrix::LoadState::done);
    // By number, ties by name, the unnumbered after every numbered one.
    QStringList order;
    // The cells are listed row by row and there are two columns, so every second one, starting at
    // 0, is the i1 cell of the next row.
    for (qsizetype i = 0; i < matrix->cells().size(); i += 2)
        order.append(matrix->cells()[i]->objectName());
    EXPECT_EQ(order, QStringList({"achievement-cell-s1-i1", "achievement-cell-s3-i1", "achievement-cell-s2-i1",
                                  "achievement-cell-s9-i1"}));
    const auto label = [this](const QString &name) {
        auto *shown = matrix->findChild<QLabel *>(name);
        return shown ? shown->text() : QStringLiteral("<none>");
    };
    EXPECT_EQ(label(QStringLiteral("achievement-head-number")), QStringLiteral("번호"));
    EXPECT_EQ(label(QStringLiteral("achievement-head-name")), QStringLiteral("이름"));
    EXPECT_EQ(label(QStringLiteral("achievement-head-i1")), code18);
    // Eighteen characters are shown whole. Nineteen are cut to 17 plus the ellipsis, which makes
    // 18 again, and the tooltip still holds the full code.
    EXPECT_EQ(label(QStringLiteral("achievement-head-i2")), code19.left(17) + QStringLiteral("…"));
    EXPECT_EQ(matrix->findChild<QLabel *>(QStringLiteral("achievement-head-i2"))->toolTip(),
              code19 + QStringLiteral("\n듣고 요약한다 i2\n요약하기 i2"));
    EXPECT_EQ(label(QStringLiteral("achievement-number-s9")), QStringLiteral("—"));
    EXPECT_TRUE(label(QStringLiteral("achievement-name-s1")).endsWith(QStringLiteral("…")));
    // A row without cells shows "—"; a level the scale lacks as it was sent.
    EXPECT_EQ(cellAt("s2", "i1")->shownText(), QStringLiteral("—"));
    EXPECT_EQ(cellAt("s3", "i1")->shownText(), QStringLiteral("F"));
    EXPECT_EQ(textOf(QStringLiteral("achievement-title")), QStringLiteral("성취수준"));
    EXPECT_EQ(textOf(QStringLiteral("achievement-legend")), QStringLiteral("1 A · 2 B"));
    EXPECT_EQ(textOf(QStringLiteral("achievement-help")),
              QStringLiteral("칸을 누르면 고르는 창이 떠요. 칸을 누른 뒤 숫자를 치면 바로 들어가고 아래 학생으로 "
                             "넘어가요. 화살표로 옮기고, 지우기 키로 비워요."));
    EXPECT_EQ(AchievementMatrix::legend({QStringLiteral("상"), QStringLiteral("중"), QStringLiteral("하")}),
              QStringLiteral("1 상 · 2 중 · 3 하"));
    auto *scroll = matrix->findChild<QScrollArea *>(QStringLiteral("achievement-horizontal-scroll"));
    ASSERT_TRUE(scroll && scroll->widget());
    // The grid lies on the page like the rest of the panel, not on a grey slab
    // of its own.
    const QImage shot = window->grab().toImage();
    const QPoint inHeader = scroll->widget()->mapTo(window.get(), QPoint(4, 4));
    // The second point lies in the window's margin, which is 24 pixels wide, so it shows the bare
    // page. Equal colours mean that neither the scroll area nor its content paints a background of
    // its own.
    EXPECT_EQ(shot.pixelColor(inHeader), shot.pixelColor(QPoint(1, 1)));
    // Without items a row has no cells: nothing to focus, nothing breaks.
    grid["columns"] = Json::array();
    delete matrix.data();
    open();
    EXPECT_TRUE(matrix->cells().isEmpty());
    EXPECT_EQ(label(QStringLiteral("achievement-name-s2")), QStringLiteral("나중에"));
}

// Codes come from uploaded plans and names from the roster, so either may contain characters that
// Qt would read as markup. The test compares what a reader would see and not the raw tooltip
// string, which leaves the way of escaping open.
TEST_F(AchievementMatrixTest, TooltipsShowThePlansAndTheRostersTextsAsWritten)
{
    // A standard code of an uploaded plan and a name that read as markup.
    const QString code = QStringLiteral(R"(<img src="file:///tmp/norvash-probe.png">[6국01-01])");
    const QString name = QStringLiteral("<b>김</b>하나");
    grid = Json{{"plan", achievementPlanJson()},
                {"levels", Json::array({"A", "B"})},
                {"columns", Json::array({achievementColumnJson("i1", code)})},
                {"rows", Json::array({achievementRowJson("s1", 1, "<b>김</b>하나")})}};
    scriptGrid();
    open();
    ASSERT_EQ(matrix->loadState(), AchievementMatrix::LoadState::done);
    // What a tooltip shows: Qt renders it as rich text when it looks like markup.
    const auto shown = [](const QString &tip) {
        QTextDocument document;
        // This is the test Qt itself uses to choose between the two forms. Raw markup would lose
        // its tags in the plain text and fail the comparison, while escaped markup turns back into
        // the original text.
        if (Qt::mightBeRichText(tip))
            document.setHtml(tip);
        else
            document.setPlainText(tip);
        return document.toPlainText();
    };
    auto *head = matrix->findChild<QLabel *>(QStringLiteral("achievement-head-i1"));
    auto *row = matrix->findChild<QLabel *>(QStringLiteral("achievement-name-s1"));
    ASSERT_TRUE(head && row);
    // The line breaks have to survive as well. In HTML a bare newline is only white space, so an
    // escaped tooltip needs real breaks to give these three lines.
    EXPECT_EQ(shown(head->toolTip()), code + QStringLiteral("\n듣고 요약한다 i1\n요약하기 i1"));
    EXPECT_EQ(shown(row->toolTip()), name);
}

// Goes through the three ways out of the picker: clearing, cancelling and choosing. After each one
// the focus must be back on the cell that opened it, so that the teacher can go on with the
// keyboard.
TEST_F(AchievementMatrixTest, ThePickerMarksTheLevelClearsAndCancels)
{
    scriptGrid();
    open();
    AchievementCell *cell = cellAt("s1", "i2");
    click(cell);
    ASSERT_TRUE(waitForDialog());
    EXPECT_EQ(card()->titleText()->text(), QStringLiteral("성취수준 고르기"));
    EXPECT_EQ(card()->subtitleText()->text(), QStringLiteral("1번 김하늘 · [6국01-02]"));
    EXPECT_EQ(card()->closeButton(), nullptr);
    QStringList options;
    for (QPushButton *option : card()->findChildren<QPushButton *>())
        if (option->objectName().startsWith(QStringLiteral("achievement-level-")))
            options.append(option->objectName());
    // The choices follow the order of the scale, and the one that clears comes after them. The
    // same order gives the number keys their meaning.
    EXPECT_EQ(options, QStringList({"achievement-level-A", "achievement-level-B", "achievement-level-C",
                                    "achievement-level-D", "achievement-level-E", "achievement-level-clear"}));
    // The fixture gives s1 the level B for i2, so this is the one choice that must carry the mark,
    // the icon and the bold label.
    auto *marked = find<QPushButton>(QStringLiteral("achievement-level-B"));
    EXPECT_TRUE(marked->property("achievementMarked").toBool());
    EXPECT_FALSE(marked->icon().isNull());
    // The weight the label is drawn in once the theme's button rule has applied.
    marked->ensurePolished();
    EXPECT_GE(marked->font().weight(), QFont::Bold);
    for (const char *name : {"achievement-level-A", "achievement-level-clear"}) {
        auto *plain = find<QPushButton>(QString::fromLatin1(name));
        EXPECT_FALSE(plain->property("achievementMarked").toBool()) << name;
        EXPECT_TRUE(plain->icon().isNull()) << name;
        plain->ensurePolished();
        EXPECT_LT(plain->font().weight(), QFont::Bold) << name;
    }
    EXPECT_EQ(find<QPushButton>(QStringLiteral("achievement-level-clear"))->text(), QStringLiteral("비우기"));
    saveScreen(window.get(), QStringLiteral("achievement-picker"));

    // "비우기" clears the cell.
    click(find<QPushButton>(QStringLiteral("achievement-level-clear")));
    ASSERT_TRUE(waitForNoDialog());
    settle();
    EXPECT_EQ(matrix->level(QStringLiteral("s1"), QStringLiteral("i2")), std::nullopt);
    EXPECT_TRUE(cell->isTinted());
    EXPECT_EQ(focusedCell(), QStringLiteral("achievement-cell-s1-i2"));

    // "취소" changes nothing and gives the focus back.
    AchievementCell *empty = cellAt("s2", "i1");
    click(empty);
    ASSERT_TRUE(waitForDialog());
    click(button(QStringLiteral("취소")));
    ASSERT_TRUE(waitForNoDialog());
    settle();
    EXPECT_EQ(matrix->level(QStringLiteral("s2"), QStringLiteral("i1")), std::nullopt);
    EXPECT_FALSE(empty->isTinted());
    EXPECT_EQ(focusedCell(), QStringLiteral("achievement-cell-s2-i1"));
    // The one change is the cleared cell of s1. Opening the picker on s2 and cancelling it added
    // nothing.
    EXPECT_EQ(matrix->changes().size(), 1);

    // A level chooses it.
    click(empty);
    ASSERT_TRUE(waitForDialog());
    click(find<QPushButton>(QStringLiteral("achievement-level-D")));
    ASSERT_TRUE(waitForNoDialog());
    settle();
    EXPECT_EQ(matrix->level(QStringLiteral("s2"), QStringLiteral("i1")), std::optional<QString>(QStringLiteral("D")));
    // A level chosen in the picker leaves the focus on its cell. The same level typed as a key
    // would have moved it down to s3-i1.
    EXPECT_EQ(focusedCell(), QStringLiteral("achievement-cell-s2-i1"));
}

// Covers three failures: a load without an active plan, any other failed load, and a refused save.
// The first two replace the grid and offer different buttons, while the last leaves the grid and
// its changes on screen.
TEST_F(AchievementMatrixTest, LoadAndSaveFailuresSayWhatToDo)
{
    scriptGrid();
    // The error code decides what is shown. The sentence expected below is not the message sent
    // here, so the grid must use its own wording for this case.
    loadFailure = fake::refused(409, "active_assessment_plan_missing", "확정한 계획이 없어요.");
    open();
    ASSERT_EQ(matrix->loadState(), AchievementMatrix::LoadState::failed);
    EXPECT_EQ(textOf(QStringLiteral("achievement-error-text")),
              QStringLiteral("이 과목·학기에 확정한 평가 계획이 없어요. 평가 계획을 올리고 확정해 주세요."));
    // Loading again would not help while no plan is active, so the way to the plan is offered in
    // place of a retry.
    EXPECT_EQ(matrix->findChild<QPushButton *>(QStringLiteral("achievement-retry")), nullptr);
    auto *openPlan = matrix->findChild<QPushButton *>(QStringLiteral("achievement-open-plan"));
    ASSERT_NE(openPlan, nullptr);
    EXPECT_EQ(openPlan->text(), QStringLiteral("평가 계획으로 가기"));
    click(openPlan);
    EXPECT_EQ(openPlanCalls, 1);
    saveScreen(window.get(), QStringLiteral("achievement-plan-missing"));

    // Any other failure offers a new load.
    delete matrix.data();
    loadFailure = fake::refused(500, "internal", "오류");
    open();
    ASSERT_EQ(matrix->loadState(), AchievementMatrix::LoadState::failed);
    EXPECT_EQ(matrix->findChild<QPushButton *>(QStringLiteral("achievement-open-plan")), nullptr);
    auto *retry = matrix->findChild<QPushButton *>(QStringLiteral("achievement-retry"));
    ASSERT_NE(retry, nullptr);
    EXPECT_EQ(retry->text(), QStringLiteral("다시 불러오기"));
    // The failure has to be gone before the click, because the retry sends its request right away
    // and would be refused again.
    loadFailure.reset();
    click(retry);
    ASSERT_TRUE(waitUntil([this] { return matrix->loadState() == AchievementMatrix::LoadState::done; }));
    settle();
    EXPECT_EQ(cellAt("s1", "i1")->shownText(), QStringLiteral("A"));

    // A failed save keeps the changes, their tint and the flag, with the sentence in red.
    putFailure = fake::refused(422, "validation_error", "고칠 수 없는 값이에요.");
    AchievementCell *cell = cellAt("s2", "i1");
    cell->setFocus();
    press(cell, Qt::Key_B, QStringLiteral("b"));
    clickSave();
    EXPECT_EQ(puts.size(), 1);
    EXPECT_EQ(textOf(QStringLiteral("achievement-error")), QStringLiteral("입력 내용을 확인해 주세요."));
    EXPECT_TRUE(matrix->hasChanges());
    EXPECT_TRUE(cell->isTinted());
    EXPECT_EQ(dirtyCalls.last(), true);
    EXPECT_TRUE(saveButton()->isEnabled());
    // Saving again clears the line first; success leaves none.
    putFailure.reset();
    // The second save sends the same kept change without any new input. That works only because
    // the failure dropped nothing.
    clickSave();
    EXPECT_EQ(textOf(QStringLiteral("achievement-error")), QStringLiteral("<none>"));
    EXPECT_FALSE(matrix->hasChanges());
}

// The question answers true when leaving is fine and false when the teacher wants to stay. Without
// changes it answers true and no dialog appears.
TEST_F(AchievementMatrixTest, LeavingWithChangesAsksAndCancelKeepsThem)
{
    scriptGrid();
    // Without changes the answer is true at once.
    open();
    // The helper starts the task and hands back a state with a done flag and a value, so the test
    // can click in the dialog while the task is still waiting for the answer.
    auto answer = start(matrix->confirmDiscard());
    settle();
    EXPECT_TRUE(answer->done);
    EXPECT_EQ(answer->value, std::optional<bool>(true));
    EXPECT_EQ(top(), nullptr);

    AchievementCell *cell = cellAt("s2", "i1");
    cell->setFocus();
    press(cell, Qt::Key_B, QStringLiteral("b"));
    answer = start(matrix->confirmDiscard());
    ASSERT_TRUE(waitForDialog());
    EXPECT_EQ(card()->titleText()->text(), QStringLiteral("저장하지 않은 내용이 있어요"));
    ASSERT_NE(button(QStringLiteral("버리고 나가기")), nullptr);
    ASSERT_NE(button(QStringLiteral("취소")), nullptr);
    QStringList bodyTexts;
    for (KoreanWordText *text : card()->findChildren<KoreanWordText *>())
        bodyTexts.append(text->text());
    EXPECT_TRUE(bodyTexts.contains(QStringLiteral("바뀐 성취수준을 버리고 나갈까요?"))) << bodyTexts.join(u'|').toStdString();
    click(button(QStringLiteral("취소")));
    ASSERT_TRUE(waitUntil([&answer] { return answer->done; }));
    // Cancelling must leave everything as it was, the tint included. The same question is asked
    // again below and opens a new dialog.
    EXPECT_EQ(answer->value, std::optional<bool>(false));
    EXPECT_TRUE(matrix->hasChanges());
    EXPECT_TRUE(cell->isTinted());

    answer = start(matrix->confirmDiscard());
    ASSERT_TRUE(waitForDialog());
    click(button(QStringLiteral("버리고 나가기")));
    ASSERT_TRUE(waitUntil([&answer] { return answer->done; }));
    EXPECT_EQ(answer->value, std::optional<bool>(true));
}

// Puts the grid into a page frame and counts how often the back action really goes through. The
// count must not rise while the question is open or after it is cancelled.
TEST_F(AchievementMatrixTest, TheBackActionOfThePageAsksBeforeItLeaves)
{
    scriptGrid();
    int backs = 0;
    // The grid is built here and not with the open helper, which would put it straight into the
    // window. Storing it in the fixture's pointer keeps the other helpers usable.
    matrix = new AchievementMatrix(*instance->client, QStringLiteral("class-1"), QStringLiteral("subject-1"), 1,
                                   [this](bool dirty) { dirtyCalls.append(dirty); }, [] {});
    DesktopPageFrame::Options options;
    options.backLabel = QStringLiteral("나이스 입력 준비");
    options.onBack = [&backs] { ++backs; };
    // Nothing passed here links the back action to the grid's question. That link has to come from
    // the frame and the grid themselves.
    auto *frame = new DesktopPageFrame(QStringLiteral("성취수준"), matrix, std::move(options));
    window->layout()->addWidget(frame);
    frame->show();
    ASSERT_TRUE(waitUntil([this] { return matrix->loadState() == AchievementMatrix::LoadState::done; }));
    settle();
    QPushButton *back = frame->header()->backLink();
    ASSERT_NE(back, nullptr);

    // Without changes the route closes at once.
    click(back);
    EXPECT_EQ(backs, 1);

    AchievementCell *cell = cellAt("s3", "i2");
    cell->setFocus();
    press(cell, Qt::Key_E, QStringLiteral("e"));
    click(back);
    ASSERT_TRUE(waitForDialog());
    // The dialog is open and the count is still 1, so the action waits for the answer and is not
    // carried out ahead of it.
    EXPECT_EQ(backs, 1);
    click(button(QStringLiteral("취소")));
    ASSERT_TRUE(waitForNoDialog());
    settle();
    EXPECT_EQ(backs, 1);
    EXPECT_TRUE(matrix->hasChanges());

    click(back);
    ASSERT_TRUE(waitForDialog());
    click(button(QStringLiteral("버리고 나가기")));
    ASSERT_TRUE(waitUntil([&backs] { return backs == 2; }));
    // The callback only counts, so the grid is still there after leaving. This shows that
    // discarding really empties the changes, reports the flag as false and removes the tint.
    EXPECT_FALSE(matrix->hasChanges());
    EXPECT_EQ(dirtyCalls.last(), false);
    EXPECT_FALSE(cell->isTinted());
    // The frame holds a callback that refers to the local counter, so it must not outlive this
    // function.
    delete frame;
}

// The panel gets a plain widget and a function for the question, without knowing the grid's type.
// The test uses both the way the panel would, and then calls the function after the widget is
// gone.
TEST_F(AchievementMatrixTest, TheNeisPanelFactoryGivesTheGridAndItsQuestion)
{
    scriptGrid();
    // Arguments without a client give no widget, so whoever calls the factory has to be ready for
    // null.
    EXPECT_EQ(achievementGridView(NeisAchievementGridArgs{}).widget, nullptr);
    bool lastDirty = false;
    NeisAchievementGridArgs args{instance->client.get(), QStringLiteral("class-1"), QStringLiteral("subject-1"), 1,
                                 [&lastDirty](bool dirty) { lastDirty = dirty; }, [] {}};
    const NeisAchievementGrid made = achievementGridView(std::move(args));
    // The cast recovers the grid from the plain widget. Keeping it in the fixture's pointer lets
    // the cell helpers find it and TearDown delete it.
    matrix = qobject_cast<AchievementMatrix *>(made.widget);
    ASSERT_NE(matrix, nullptr);
    window->layout()->addWidget(matrix);
    ASSERT_TRUE(waitUntil([this] { return matrix->loadState() == AchievementMatrix::LoadState::done; }));
    settle();
    AchievementCell *cell = cellAt("s2", "i1");
    cell->setFocus();
    press(cell, Qt::Key_1, QStringLiteral("1"));
    EXPECT_TRUE(lastDirty);
    auto answer = start(made.confirmDiscard());
    ASSERT_TRUE(waitForDialog());
    click(button(QStringLiteral("취소")));
    ASSERT_TRUE(waitUntil([&answer] { return answer->done; }));
    EXPECT_EQ(answer->value, std::optional<bool>(false));
    // Once the grid is gone its question answers false.
    delete matrix.data();
    // The function outlives the widget it belongs to, so it must notice that the grid is gone and
    // must not reach into it. False tells the caller not to leave on its account.
    auto gone = start(made.confirmDiscard());
    ASSERT_TRUE(waitUntil([&gone] { return gone->done; }));
    EXPECT_EQ(gone->value, std::optional<bool>(false));
}

// Switches the subject while a load is running, first with the old answer arriving late, then with
// keys typed into the old cells. What is shown and what is saved must both belong to the subject
// set last.
TEST_F(AchievementMatrixTest, AnOlderLoadNeverInstallsAndASaveGoesUnderTheShownSubject)
{
    // B's grid shares no column with A's and has a scale of its own. A cell named i1 or a level
    // such as A would therefore show at once that something of A was left over.
    Json other = achievementFixture(Json::array({"상", "중", "하"}));
    other["columns"] = Json::array({achievementColumnJson("k1", QStringLiteral("[6수01-01]"))});
    other["rows"] = Json::array({achievementRowJson("s1", 1, "김하늘"), achievementRowJson("s2", 2, "이도윤")});
    gridBySubject.insert(QStringLiteral("subject-b"), other);
    scriptGrid();

    // A's answer arrives after B's: only B is shown.
    delayBySubject.insert(QStringLiteral("subject-a"), 500);
    // The grid is not waited for. One turn of the event loop gives A's load a chance to go out
    // before the inputs move on.
    open(QStringLiteral("subject-a"), false);
    QCoreApplication::processEvents();
    matrix->setInputs(QStringLiteral("class-1"), QStringLiteral("subject-b"), 1);
    ASSERT_TRUE(waitUntil([this] { return matrix->loadState() == AchievementMatrix::LoadState::done; }));
    ASSERT_TRUE(cellAt("s1", "k1"));
    // A's answer is held back for 500 ms, so after 700 ms it has had time to arrive. Checking
    // earlier would prove nothing, since B would be alone anyway.
    QTest::qWait(700);
    settle();
    EXPECT_TRUE(cellAt("s1", "k1"));
    EXPECT_EQ(cellAt("s1", "i1"), nullptr);
    EXPECT_EQ(matrix->matrix()->levels, QStringList({"상", "중", "하"}));
    delete matrix.data();

    // Keys typed while B loads change nothing of A's grid; a save afterwards goes under B.
    delayBySubject.clear();
    open(QStringLiteral("subject-a"));
    // Set only after A has loaded, so that just the load of B is slow and the old cells can be
    // tried meanwhile.
    delayBySubject.insert(QStringLiteral("subject-b"), 400);
    AchievementCell *oldCell = cellAt("s2", "i1");
    QPointer<AchievementCell> held(oldCell);
    matrix->setInputs(QStringLiteral("class-1"), QStringLiteral("subject-b"), 1);
    settle();
    ASSERT_EQ(matrix->loadState(), AchievementMatrix::LoadState::running);
    EXPECT_FALSE(matrix->interactive());
    // The old cells must still exist during the load, or the keys below would test nothing. The
    // guarded pointer turns a cell that was already deleted into a plain test failure.
    ASSERT_TRUE(held);
    press(held, Qt::Key_B, QStringLiteral("b"));
    press(held, Qt::Key_Delete);
    EXPECT_FALSE(matrix->hasChanges());
    // The old grid can still be read during the load and is unchanged. The level would be B here
    // had the first key been taken.
    EXPECT_EQ(matrix->level(QStringLiteral("s2"), QStringLiteral("i1")), std::nullopt);
    EXPECT_TRUE(dirtyCalls.isEmpty() || !dirtyCalls.last());
    // The same inputs again start nothing new.
    const qsizetype loads = dev.service.requests().size();
    matrix->setInputs(QStringLiteral("class-1"), QStringLiteral("subject-b"), 1);
    EXPECT_EQ(dev.service.requests().size(), loads);
    ASSERT_TRUE(waitUntil([this] { return matrix->loadState() == AchievementMatrix::LoadState::done; }));
    settle();
    AchievementCell *cell = cellAt("s1", "k1");
    ASSERT_NE(cell, nullptr);
    cell->setFocus();
    press(cell, Qt::Key_2, QStringLiteral("2"));
    // Without this the scripted save would answer with the shared grid, whose columns are i1 and
    // i2, because that route does not look at the subject.
    putAnswer = other;
    clickSave();
    ASSERT_EQ(puts.size(), 1);
    EXPECT_EQ(puts[0].query.queryItemValue(QStringLiteral("subject_id")), QStringLiteral("subject-b"));
    // The key 2 was read against B's scale and gives 중, and the item is B's column k1.
    EXPECT_EQ(puts[0].json()["items"], Json::array({Json{{"student_id", "s1"}, {"item_id", "k1"}, {"level", "중"}}}));
}

// The counterpart of the test above: here the switch comes during a save. The running save must
// finish under the old subject, and its answer must not end up in the new subject's grid.
TEST_F(AchievementMatrixTest, ChangesMadeForOneSubjectAreNeverSavedUnderAnother)
{
    // B gets the same students and items as A on purpose. A level that slipped over from A would
    // then have a matching cell to appear in.
    gridBySubject.insert(QStringLiteral("subject-b"), achievementFixture());
    scriptGrid();
    open(QStringLiteral("subject-a"));
    AchievementCell *cell = cellAt("s2", "i1");
    cell->setFocus();
    press(cell, Qt::Key_C, QStringLiteral("c"));
    // The save of A is under way when the inputs move to B.
    putDelayMs = 300;
    click(saveButton());
    ASSERT_TRUE(matrix->saving());
    matrix->setInputs(QStringLiteral("class-1"), QStringLiteral("subject-b"), 1);
    // Two things are under way after the switch, the save of A and the load of B. Both must be
    // over before the checks, as either could still change the grid.
    ASSERT_TRUE(waitUntil([this] { return !matrix->saving(); }));
    ASSERT_TRUE(waitUntil([this] { return matrix->loadState() == AchievementMatrix::LoadState::done; }));
    settle();
    ASSERT_EQ(puts.size(), 1);
    EXPECT_EQ(puts[0].query.queryItemValue(QStringLiteral("subject_id")), QStringLiteral("subject-a"));
    // B shows its own grid, without A's level.
    EXPECT_EQ(matrix->level(QStringLiteral("s2"), QStringLiteral("i1")), std::nullopt);
    EXPECT_FALSE(matrix->hasChanges());
}

// --- against the development service -------------------------------------------------------

class AchievementMatrixDevServiceTest : public AchievementMatrixTest {
protected:
    // Uploads a plan with these code lines, reads it to its end and activates it.
    QString activatePlan(const QString &subject, const QStringList &lines)
    {
        ApiClient &client = *instance->client;
        // The counter keeps the file names apart when a subject gets a second plan: "korean1.pdf"
        // is followed by "korean2.pdf".
        const QString path = files.filePath(subject + QString::number(++plans) + QStringLiteral(".pdf"));
        EXPECT_TRUE(writeTextPdf(path, {lines.join(u'\n')}, QStringLiteral("DejaVu Sans")));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        // The upload is announced with its checksum and size before any byte is sent. The bytes
        // passed on below must be the same ones, so the file is read once and reused.
        const AssessmentFilePresignDto presign = runCoro(client.presignAssessmentFile(
            QStringLiteral("c1"), QStringLiteral("application/pdf"), QStringLiteral("plan.pdf"),
            AssessmentPlanUpload::sha256Base64(bytes), bytes.size()));
        runCoro(client.putPresigned(UploadSource::fromBytes(bytes), bytes.size(), QStringLiteral("application/pdf"),
                                    presign.headers, presign.url, true));
        runCoro(client.completeAssessmentFile(presign.fileId));
        const AssessmentPlanImportDto import =
            runCoro(client.importAssessmentPlan(QStringLiteral("c1"), 2026, 1, subject, presign.fileId));
        // The fetched plan is not examined, and the number of polls is fixed. A service that
        // needed more of them would be asked to activate the plan too early.
        for (int poll = 0; poll < 3; ++poll)
            runCoro(client.fetchAssessmentPlan(import.planId));
        runCoro(client.activateAssessmentPlan(import.planId));
        return import.planId;
    }
    // Class c1 with 김하늘 (3) and 이도윤 (7) written in the account database and synced.
    void addClass()
    {
        RepositorySet &repositories = instance->session->scope()->repositories();
        runCoro(repositories.put(QStringLiteral("classes"),
                                 {{QStringLiteral("academic_year"), 2026}, {QStringLiteral("grade"), 6},
                                  {QStringLiteral("name"), QStringLiteral("6-2")}},
                                 QStringLiteral("c1"), false));
        // The third student is there only to be deleted below. That gives the tests an id that was
        // once valid but has no row in the grid.
        for (const auto &[id, name, number] :
             {std::tuple{"s1", "김하늘", 3}, std::tuple{"s2", "이도윤", 7}, std::tuple{"s3", "전학 간 학생", 9}})
            runCoro(repositories.put(QStringLiteral("students"),
                                     {{QStringLiteral("class_id"), QStringLiteral("c1")},
                                      {QStringLiteral("name"), QString::fromUtf8(name)},
                                      {QStringLiteral("number"), number}},
                                     QString::fromLatin1(id), false));
        // Deleted before the sync is requested, so the grid of the service is expected to list two
        // students only.
        runCoro(repositories.softDelete(QStringLiteral("students"), QStringLiteral("s3"), false));
        runCoro(instance->session->scope()->syncEngine().syncNow());
        // The rows reach the service with a pass that may still be under way:
        // the class is known once the service no longer answers 404 for it.
        EXPECT_TRUE(waitUntil([this] {
            // A 409 ends the wait as well, since it means that the class is known but has no
            // active plan. This is the usual outcome, because the tests activate a plan only
            // afterwards.
            const auto answer = refusal(instance->client->fetchAchievements(QStringLiteral("c1"), 1, QStringLiteral("korean")));
            return !answer || answer->first != 404;
        }));
    }
    // Runs a request that may be refused and turns the refusal into a status and a code that can
    // be compared. Nothing is returned when it succeeds, and the answer itself is dropped.
    // Exceptions of other types pass through to the test.
    std::optional<std::pair<int, QString>> refusal(QCoro::Task<AchievementMatrixDto> task)
    {
        try {
            runCoro(std::move(task));
        } catch (const ApiException &error) {
            return std::pair{error.statusCode(), error.code().value_or(QString())};
        }
        return std::nullopt;
    }

    // The directory and the plans written into it are removed when the fixture is destroyed.
    QTemporaryDir files;
    int plans = 0;
};

// Enters levels by picker, by number and by the level's own text, saves them once and reads them
// back through a second grid, so the check does not rest on what the first grid remembers.
TEST_F(AchievementMatrixDevServiceTest, LevelsEnteredForTwoStudentsAreSavedAndComeBack)
{
    addClass();
    ApiClient &client = *instance->client;
    EXPECT_EQ(refusal(client.fetchAchievements(QStringLiteral("c1"), 1, QStringLiteral("korean"))),
              (std::pair{409, QStringLiteral("active_assessment_plan_missing")}));
    activatePlan(QStringLiteral("korean"), {QStringLiteral("[6국01-01] 듣고 요약한다."),
                                            QStringLiteral("[6국01-02] 의견을 말한다.")});

    open(QStringLiteral("korean"), true, QStringLiteral("c1"));
    ASSERT_EQ(matrix->loadState(), AchievementMatrix::LoadState::done);
    ASSERT_EQ(matrix->matrix()->columns.size(), 2);
    ASSERT_EQ(matrix->matrix()->rows.size(), 2); // the deleted student is not listed
    // The service assigns the item ids, so they are taken from the loaded grid and are not fixed
    // in the test.
    const QString first = *matrix->matrix()->columns[0].id;
    const QString second = *matrix->matrix()->columns[1].id;
    // The plan's text names no scale, yet the grid has three levels, so the number 3 stands for 하
    // in this test.
    EXPECT_EQ(textOf(QStringLiteral("achievement-legend")), QStringLiteral("1 상 · 2 중 · 3 하"));
    const auto cellFor = [this](const char *student, const QString &item) {
        return matrix->findChild<AchievementCell *>(QStringLiteral("achievement-cell-") + QLatin1String(student) + u'-'
                                                    + item);
    };
    // 김하늘 상, then 이도윤 below gets 하; 이도윤's second item 중.
    AchievementCell *start = cellFor("s1", first);
    ASSERT_NE(start, nullptr);
    click(start);
    ASSERT_TRUE(waitForDialog());
    click(find<QPushButton>(QStringLiteral("achievement-level-상")));
    ASSERT_TRUE(waitForNoDialog());
    settle();
    // The picker left the focus on this cell, so the arrow leads to s2 in the same column. The
    // next key is sent to whatever holds the focus and so depends on that move.
    press(start, Qt::Key_Down);
    press(QApplication::focusWidget(), Qt::Key_3, QStringLiteral("3"));
    AchievementCell *other = cellFor("s2", second);
    other->setFocus();
    press(other, Qt::Key_unknown, QStringLiteral("중"));
    clickSave();
    EXPECT_EQ(textOf(QStringLiteral("achievement-error")), QStringLiteral("<none>"));
    EXPECT_FALSE(matrix->hasChanges());

    // A new grid reads them back from the service.
    delete matrix.data();
    open(QStringLiteral("korean"), true, QStringLiteral("c1"));
    EXPECT_EQ(matrix->level(QStringLiteral("s1"), first), std::optional<QString>(QStringLiteral("상")));
    EXPECT_EQ(matrix->level(QStringLiteral("s2"), first), std::optional<QString>(QStringLiteral("하")));
    EXPECT_EQ(matrix->level(QStringLiteral("s2"), second), std::optional<QString>(QStringLiteral("중")));
    // This cell was never touched, so the save must not have given it a level.
    EXPECT_EQ(matrix->level(QStringLiteral("s1"), second), std::nullopt);
    // One unsaved level and a focused cell for the picture.
    AchievementCell *tinted = cellFor("s1", second);
    tinted->setFocus();
    press(tinted, Qt::Key_1, QStringLiteral("1"));
    settle();
    EXPECT_TRUE(tinted->isTinted());
    // Typing moved the focus down to s2, so the picture shows the tinted cell and the focused one
    // as two different cells.
    EXPECT_EQ(focusedCell(), QStringLiteral("achievement-cell-s2-") + second);
    saveScreen(window.get(), QStringLiteral("achievement-matrix"));
}

// Talks to the service through the client alone, without a grid. Each step builds on the levels
// left by the one before, so the order of the parts matters.
TEST_F(AchievementMatrixDevServiceTest, TheServiceChecksEveryChangeStoresAllOrNoneAndCarriesLevelsOver)
{
    addClass();
    ApiClient &client = *instance->client;
    activatePlan(QStringLiteral("korean"), {QStringLiteral("[6국01-01] 듣고 요약한다."),
                                            QStringLiteral("[6국01-02] 의견을 말한다.")});
    const AchievementMatrixDto empty = runCoro(client.fetchAchievements(QStringLiteral("c1"), 1, QStringLiteral("korean")));
    ASSERT_EQ(empty.columns.size(), 2);
    const QString first = *empty.columns[0].id;
    const QString second = *empty.columns[1].id;
    const auto change = [](const char *student, const QString &item, std::optional<QString> level) {
        return AchievementChangeDto{QString::fromLatin1(student), item, std::move(level)};
    };
    // Returns the task and does not wait for it, so the same helper serves requests that should
    // succeed and requests that should be refused.
    const auto put = [&](QList<AchievementChangeDto> changes, const QString &subject = QStringLiteral("korean")) {
        return client.putAchievements(QStringLiteral("c1"), std::move(changes), 1, subject);
    };
    // Each request puts one valid change ahead of an invalid one. If the service stored changes as
    // it went along, the valid 상 for s1 would remain and the check after the loop would find it.
    const struct {
        const char *what;
        QList<AchievementChangeDto> changes;
    } invalid[] = {
        {"a level outside the scale", {change("s1", first, QStringLiteral("상")), change("s2", first, QStringLiteral("A"))}},
        {"an item of no column", {change("s1", first, QStringLiteral("상")), change("s2", QStringLiteral("nope"), std::nullopt)}},
        {"a student of no row", {change("s1", first, QStringLiteral("상")), change("s3", first, QStringLiteral("중"))}},
    };
    for (const auto &c : invalid) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(refusal(put(c.changes)), (std::pair{422, QStringLiteral("validation_error")}));
    }
    // Nothing of a refused request was stored.
    for (const AchievementRowDto &row : runCoro(client.fetchAchievements(QStringLiteral("c1"), 1, QStringLiteral("korean"))).rows)
        EXPECT_TRUE(std::all_of(row.cells.cbegin(), row.cells.cend(), [](const auto &level) { return !level; }));
    // The change itself is valid for the other subject. It is refused because no plan was
    // activated for math, and with 409, not 422.
    EXPECT_EQ(refusal(put({change("s1", first, QStringLiteral("상"))}, QStringLiteral("math"))),
              (std::pair{409, QStringLiteral("active_assessment_plan_missing")}));

    // Rows come in the order of the student numbers, so row 0 is s1 with number 3 and row 1 is s2
    // with number 7.
    const AchievementMatrixDto saved =
        runCoro(put({change("s1", first, QStringLiteral("상")), change("s2", second, QStringLiteral("하")),
                     change("s1", second, QStringLiteral("중"))}));
    EXPECT_EQ(saved.rows[0].cells.value(first), std::optional<QString>(QStringLiteral("상")));
    const AchievementMatrixDto cleared = runCoro(put({change("s1", second, std::nullopt)}));
    EXPECT_EQ(cleared.rows[0].cells.value(second), std::nullopt);
    // The request named only one cell of s1. The level of s2 for the same item must stay, so a
    // save changes the listed cells and does not replace the grid.
    EXPECT_EQ(cleared.rows[1].cells.value(second), std::optional<QString>(QStringLiteral("하")));

    // A new revision keeps the levels of the codes it still has.
    activatePlan(QStringLiteral("korean"), {QStringLiteral("[6국01-02] 의견을 말한다."),
                                            QStringLiteral("[6국01-03] 토의한다.")});
    const AchievementMatrixDto carried =
        runCoro(client.fetchAchievements(QStringLiteral("c1"), 1, QStringLiteral("korean")));
    ASSERT_EQ(carried.columns.size(), 2);
    EXPECT_EQ(carried.columns[0].standardCode, QStringLiteral("[6국01-02]"));
    // s2 had 하 for this code when it was the second column. s1 has nothing here because its 중 was
    // cleared above, and nothing for the new code either, while its 상 belonged to the code that
    // was dropped.
    EXPECT_EQ(carried.rows[1].cells.value(*carried.columns[0].id), std::optional<QString>(QStringLiteral("하")));
    EXPECT_EQ(carried.rows[0].cells.value(*carried.columns[0].id), std::nullopt);
    EXPECT_EQ(carried.rows[0].cells.value(*carried.columns[1].id), std::nullopt);
}

} // namespace
