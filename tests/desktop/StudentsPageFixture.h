/*
 * Sets up a students page over an in-process service, a real account database and a store on a
 * fixed clock, with helpers to seed rows, open the page, click in it and read it back. SetUp
 * brings up window, service, session, class data and store in that order; a test then adds rows,
 * adjusts the page's dependencies and calls open. Callbacks of the page and detached failures end
 * up in string lists that tests compare. The derived classes change a flag or the seeds in their
 * constructors, because SetUp reads them before a test body runs.
 */
#pragma once

#include "RootTestSupport.h"
#include "TestPageNavigator.h"

#include "account/repositories/RepositorySet.h"
#include "account/repositories/TypedRepositories.h"
#include "account/session/AccountScope.h"
#include "account/store/DemoStore.h"
#include "core/Async.h"
#include "data/AppDatabase.h"
#include "desktop/shell/DesktopShell.h"
#include "desktop/students/StudentDetailHeader.h"
#include "desktop/students/StudentTabs.h"
#include "desktop/students/StudentsEmptyRoster.h"
#include "desktop/students/StudentsPage.h"
#include "desktop/students/StudentsRosterColumn.h"
#include "desktop/students/StudentsRosterModel.h"
#include "desktop/students/StudentsRules.h"
#include "shared/students/PreparationCardScreen.h"
#include "ui/DesktopPageFrame.h"
#include "ui/KitText.h"
#include "domain/Entities.h"
#include "support/CoroTest.h"
#include "ui/DesktopWidgets.h"
#include "ui/KoreanWordText.h"
#include "ui/ModalTestSupport.h"
#include "ui/PageNavigator.h"
#include "ui/SnackBar.h"

#include <QAbstractButton>
#include <QAction>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace norvash::test {

using StudentsTestNavigator = test::TestPageNavigator;

struct StudentsSeed {
    const char *id;
    const char *name;
    int number;
};

// The students page over a signed-up account of the development service in
// this process: a real account database, the class's students (12, 3 and 7
// unless a test says otherwise) and a store of the test's own on a fixed
// clock (4 March 2026, 10:00), bound to the account.
class StudentsPageTest : public ModalFixture {
protected:
    // A failed ASSERT here returns early; gtest then skips the test body but still runs TearDown,
    // which therefore has to cope with a half-built fixture.
    void SetUp() override
    {
        ModalFixture::SetUp();
        window->resize(1280, 800);
        navigator = new StudentsTestNavigator;
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(navigator);
        auto *inner = new QVBoxLayout(navigator);
        inner->setContentsMargins(0, 0, 0, 0);
        // The default clock and the detached error handler are set outside this object but point
        // into it, so TearDown has to unset both.
        SnackBarHost::setDefaultClock(&clock);
        setDetachedErrorHandler([this](std::exception_ptr, const QString &what) { uncaught.append(what); });
        ASSERT_TRUE(dev.listen());
        // The development service turns record slots on; most tests see the page without them.
        dev.service.on("GET", QStringLiteral("/config"), [enabled = slotsEnabled](const fake::FakeRequest &) {
            // enabled is a copy taken when the handler is registered, so changing slotsEnabled
            // after SetUp has no effect on the answer.
            return fake::FakeResponse::json(200, Json{{"config", Json{{"record.slots_enabled", enabled}}}});
        });
        instance = std::make_unique<SessionInstance>(dev.service.baseUrl(), clock);
        instance->statementHook = [this](const QString &sql) {
            // Throwing here makes the query fail. The statement is recognised by this piece of its
            // SQL, so failStats loses its effect if that wording changes.
            if (failStats && sql.contains(QLatin1String("COUNT(DISTINCT rs.record_id) AS records")))
                throw std::runtime_error("stats fault");
        };
        signUpTeacher(*instance, dev.mailed);
        ASSERT_EQ(instance->session->status(), SessionStatus::signedIn);
        store.setNow([] { return QDateTime(QDate(2026, 3, 4), QTime(10, 0)); });
        store.setClock(clock);
        // This school year's class (the store's clock is in March 2026);
        // without a class name the store has no class label.
        runCoro(repos().classes().put(withClass ? ClassEntity{QStringLiteral("c1"), 2026, 2, QStringLiteral("3반")}
                                                : ClassEntity{QStringLiteral("c1"), 2026, std::nullopt, QString()}));
        // The students are in the database before bindSession, and the wait at the end of SetUp
        // holds the test until the store lists as many as there are seeds.
        for (const StudentsSeed &seed : seeds)
            runCoro(repos().students().put(StudentEntity{QString::fromLatin1(seed.id), QStringLiteral("c1"),
                                                         QString::fromUtf8(seed.name), seed.number}));
        store.bindSession(*instance->session);
        ASSERT_TRUE(waitUntil([this] { return store.students().size() == seeds.size(); }));
    }

    void TearDown() override
    {
        // The page goes first, while the session and store it was built on still exist, and a
        // round of events runs before they go too. page is null when a test has deleted the page
        // itself, and delete then does nothing.
        delete page;
        QCoreApplication::processEvents();
        setDetachedErrorHandler(nullptr);
        store.clearScope();
        instance.reset();
        SnackBarHost::setDefaultClock(nullptr);
        ModalFixture::TearDown();
    }

    RepositorySet &repos() { return *instance->session->repositories(); }
    // Writes straight to the account database, past the repositories, so the store gets no notice
    // of it. Tests therefore add such rows before they open the page.
    void exec(const QString &sql, const QVariantList &values = {})
    {
        runCoro(instance->session->scope()->database().runStatement(sql, values));
    }
    // A live record of the student on the day (March 2026) at 09:00.
    void addRecord(const QString &id, const QString &studentId, int day)
    {
        const qint64 at = QDateTime(QDate(2026, 3, day), QTime(9, 0)).toSecsSinceEpoch();
        exec(QStringLiteral("INSERT INTO records (id, local_updated_at, kind, capture_source, occurred_at, academic_year,"
                            " review_state, body, primary_student_id) VALUES (?, 0, 'observation', 'typed', ?, 2025,"
                            " 'draft', '관찰 내용', ?)"),
             {id, at, studentId});
        // The student is named both in the record and in this link row. The link's id derives from
        // the record's: "r1" gives "l-r1".
        exec(QStringLiteral("INSERT INTO record_students (id, local_updated_at, record_id, student_id, role, link_source)"
                            " VALUES (?, 0, ?, ?, 'primary', 'teacher')"),
             {QString(QStringLiteral("l-") + id), id, studentId});
    }
    void addUnassignedRecord(const QString &id)
    {
        exec(QStringLiteral("INSERT INTO records (id, local_updated_at, kind, capture_source, occurred_at, academic_year,"
                            " review_state, body) VALUES (?, 0, 'observation', 'typed', 0, 2025, 'draft', '메모')"),
             {id});
    }
    // Takes the review state before the valence, while the statement binds them the other way
    // round. The domain is fixed at 'peer' and occurred_at at 0.
    void addEvidence(const QString &id, const QString &recordId, const QString &studentId, const char *reviewState,
                     const char *valence)
    {
        exec(QStringLiteral("INSERT INTO evidence_items (id, local_updated_at, record_id, student_id, domain, valence,"
                            " content, review_state, occurred_at, version) VALUES (?, 0, ?, ?, 'peer', ?, '내용', ?, 0, 1)"),
             {id, recordId, studentId, QString::fromUtf8(valence), QString::fromUtf8(reviewState)});
    }
    void addPromise(const QString &id, const QString &studentId, const char *reviewState, const char *status,
                    std::optional<QDate> due)
    {
        // Left unset, it binds as NULL, a promise without a due day; otherwise the day is stored
        // as local midnight in seconds.
        QVariant dueOn;
        if (due)
            dueOn = QDateTime(*due, QTime(0, 0)).toSecsSinceEpoch();
        exec(QStringLiteral("INSERT INTO promises (id, local_updated_at, student_id, content, review_state, status, due_on)"
                            " VALUES (?, 0, ?, '약속', ?, ?, ?)"),
             {id, studentId, QString::fromUtf8(reviewState), QString::fromUtf8(status), dueOn});
    }

    StudentsPageDeps deps()
    {
        // Starts from the coordinator's wiring and replaces the clock and two ways out of the
        // page, which are logged as "records" and, for example, "materials 민원 경위 자료 s3". A test
        // may replace more before passing the result to open.
        StudentsPageDeps d = StudentsPageDeps::forCoordinator(*instance->session, store);
        d.clock = &clock;
        d.showAllRecords = [this](QWidget *) { calls.append(QStringLiteral("records")); };
        d.openMaterials = [this](QWidget *, QString title, QString studentId) {
            calls.append(QStringLiteral("materials ") + title + QLatin1Char(' ') + studentId);
        };
        return d;
    }
    StudentsPageArgs args(std::optional<QString> id = std::nullopt, int openRequest = 0, bool studentRecord = false)
    {
        StudentsPageArgs a;
        a.initialStudentId = std::move(id);
        a.openRequest = openRequest;
        a.showStudentRecord = studentRecord;
        a.onStudentSelected = [this](StudentPtr student) {
            selectedLog.append(student ? student->id : QStringLiteral("(none)"));
        };
        return a;
    }
    StudentsPage *open(StudentsPageDeps d, StudentsPageArgs a)
    {
        // The layout gives the page a parent, which owns it from then on. Opening again only
        // redirects the pointer: the earlier page stays in the window unless the test deletes it
        // first.
        page = new StudentsPage(std::move(d), std::move(a));
        navigator->layout()->addWidget(page);
        settle();
        return page;
    }
    StudentsPage *open(StudentsPageArgs a = {}) { return open(deps(), std::move(a)); }

    static void settle()
    {
        // Several rounds, since handling one event can post the next. This does not wait for work
        // that has yet to finish elsewhere; that takes waitUntil.
        for (int i = 0; i < 6; ++i)
            QCoreApplication::processEvents();
    }
    StudentsRosterModel *model() const { return page->rosterColumn()->model(); }
    QStringList listedIds() const
    {
        QStringList ids;
        for (int row = 0; row < model()->rowCount(); ++row)
            ids.append(model()->index(row).data(StudentsRosterModel::IdRole).toString());
        return ids;
    }
    QStringList badgesOf(const QString &id) const
    {
        // An unlisted student gives the same empty list as one without badges, so an empty result
        // alone does not prove that the row exists.
        const int row = model()->rowOf(id);
        return row < 0 ? QStringList() : model()->index(row).data(StudentsRosterModel::BadgeLabelsRole).toStringList();
    }
    template<typename T = QWidget>
    T *pageChild(const QString &name) const
    {
        return page->findChild<T *>(name);
    }
    bool visible(const QString &name) const
    {
        // False for a missing widget as well as a hidden one. Being visible also needs visible
        // parents.
        QWidget *widget = pageChild(name);
        return widget && widget->isVisible();
    }
    QString labelText(const QString &name) const
    {
        auto *label = pageChild<QLabel>(name);
        return label ? label->text() : QString();
    }
    void clickRow(const QString &id)
    {
        QListView *list = page->rosterColumn()->list();
        // visualRect is in viewport coordinates, hence the click on the viewport. The id must be
        // among the rows listed at the moment.
        const QRect rect = list->visualRect(model()->index(model()->rowOf(id)));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
        settle();
    }
    void clickButton(const QString &name)
    {
        // name comes without the "-button" suffix. A missing button fails the test but ends only
        // this helper, so the caller goes on.
        auto *button = pageChild<QPushButton>(name + QStringLiteral("-button"));
        ASSERT_TRUE(button) << name.toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
        settle();
    }

    bool slotsEnabled = false;
    bool withClass = true;
    QList<StudentsSeed> seeds{{"s12", "최지우", 12}, {"s3", "김하늘", 3}, {"s7", "박서준", 7}};
    std::atomic<bool> failStats = false;

    // The service and the clock are declared before the session instance that uses them, so they
    // are destroyed after it.
    RootDevService dev;
    VirtualClock clock{QDateTime(QDate(2026, 3, 4), QTime(10, 0))};
    std::unique_ptr<SessionInstance> instance;
    DemoStore store;
    StudentsTestNavigator *navigator = nullptr;
    // Turns null by itself when the page is deleted, by a test or with its parent.
    QPointer<StudentsPage> page;
    QStringList selectedLog;
    QStringList calls;
    QStringList uncaught;
};

class StudentsPageNoClassTest : public StudentsPageTest {
protected:
    StudentsPageNoClassTest() { withClass = false; }
};

class StudentsPageEmptyTest : public StudentsPageTest {
protected:
    StudentsPageEmptyTest() { seeds.clear(); }
};

class StudentsPageSlotsTest : public StudentsPageTest {
protected:
    StudentsPageSlotsTest() { slotsEnabled = true; }
    void SetUp() override
    {
        StudentsPageTest::SetUp();
        // The slots setting can arrive after sign-up; without this wait a page could open before
        // it and show no tabs.
        ASSERT_TRUE(waitUntil([this] {
            return instance->session->scope() && instance->session->scope()->appConfig()
                   && instance->session->scope()->appConfig()->recordSlotsEnabled();
        }));
    }
};

} // namespace norvash::test
