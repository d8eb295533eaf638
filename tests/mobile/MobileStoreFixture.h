/*
 * Sets up a phone store on a fake service and a real account database, and lets a test disturb it
 * at a chosen point. The service answers sign-in, settings, formats and an empty sync; a test
 * signs in, writes rows through the repositories and refreshes the store to see them. Each SQL
 * statement passes a hook that can fail it, hold it or start a sign-out. The hook's switches are
 * shared with the test under one mutex. Rows written by the helpers reach the store's lists with a
 * refresh.
 */
#pragma once
// A phone store over a real account database: a session coordinator signed in
// to the fake service, the notification service over a recording back-end,
// a virtual clock, and a storage fault switch for the account database.

#include "SessionFixture.h"

#include "account/repositories/RepositorySet.h"
#include "account/repositories/TypedRepositories.h"
#include "data/DatabaseException.h"
#include "domain/Entities.h"
#include "mobile/RecordingNotificationsPlatform.h"
#include "mobile/services/NotificationService.h"
#include "mobile/state/MobileStore.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace norvash::test {

// One event of the service's streamed AI summary.
inline QByteArray summaryEvent(const QByteArray &name, const Json &data)
{
    // The blank line ends the event. The data has to stay on one line, because a line break would
    // end its field in an event stream.
    return "event: " + name + "\ndata: " + json::dump(data) + "\n\n";
}

// A streamed summary answer written piece by piece.
inline fake::FakeResponse summaryEventStream(QList<fake::FakeChunk> chunks)
{
    fake::FakeResponse response;
    response.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("text/event-stream")));
    response.chunks = std::move(chunks);
    return response;
}

// The error text of an operation run to its end; empty when it succeeded.
inline QString storeErrorOf(QCoro::Task<> task)
{
    // Turns any exception into its text, so a test can compare it in one line. An empty result
    // stands for success, so an error without a text could not be told from it.
    try {
        runCoro(std::move(task));
    } catch (...) {
        return describeException(std::current_exception());
    }
    return QString();
}

class MobileStoreTest : public ::testing::Test {
public:
    void SetUp() override
    {
        // The service has to listen before the session instance is made, because that instance is
        // given its base URL.
        ASSERT_TRUE(service.listen());
        // The address alone picks the account, and the password is not looked at. Token and user
        // id both follow from it, so the two accounts stay apart.
        service.on("POST", QStringLiteral("/auth/login"), [](const fake::FakeRequest &request) {
            const Json body = request.json();
            const std::string email = body.value("email", std::string());
            const std::string userId = email == "second@example.com" ? "teacher-2" : "teacher-1";
            return fake::FakeResponse::json(
                200, Json{{"access_token", accessTokenFor(QString::fromStdString(userId)).toStdString()},
                          {"refresh_token", "refresh-" + userId},
                          {"token_type", "bearer"},
                          {"user", Json{{"id", userId}, {"email", email}, {"display_name", "담임"},
                                        {"password_must_change", false}}}});
        });
        service.on("POST", QStringLiteral("/auth/logout"),
                   [](const fake::FakeRequest &) { return fake::FakeResponse::empty(204); });
        // Settings and formats are read from the members at each request. A test may change them
        // at any time, but the session has to fetch them again before the store can see them.
        service.on("GET", QStringLiteral("/config"),
                   [this](const fake::FakeRequest &) { return fake::FakeResponse::json(200, Json{{"config", config}}); });
        service.on("GET", QStringLiteral("/formats"),
                   [this](const fake::FakeRequest &) { return fake::FakeResponse::json(200, formats); });
        service.on("GET", QStringLiteral("/me"), [](const fake::FakeRequest &) {
            return fake::FakeResponse::json(200, Json{{"email", "teacher@example.com"},
                                                      {"display_name", "담임"},
                                                      {"password_must_change", false},
                                                      {"has_mobile_device", true}});
        });
        service.on("GET", QStringLiteral("/catalog/config"), [](const fake::FakeRequest &) {
            return fake::FakeResponse::json(
                200, Json{{"taxonomy", Json::object()}, {"risk", Json::object()}, {"errors", Json::array()}});
        });
        // This answer gives no pushed row back, so local changes stay unconfirmed. A test that
        // needs rows to be taken registers its own answer.
        service.on("POST", QStringLiteral("/sync"), [](const fake::FakeRequest &) {
            return fake::FakeResponse::json(200, Json{{"changes", Json::object()},
                                                      {"server_time", "2026-01-01T00:00:00Z"}});
        });
        instance = std::make_unique<SessionInstance>(service.baseUrl(), clock);
        // Called for the statements of the account database on that database's thread, while the
        // test sets the switches on its own. That is why everything below runs under the mutex.
        instance->statementHook = [this](const QString &sql) {
            std::unique_lock lock(faultMutex);
            // The check for an empty text is needed, as every statement contains the empty text
            // and would fail.
            if (!failingSql.isEmpty() && sql.contains(failingSql))
                throw DatabaseException(QStringLiteral("Injected storage fault at: %1").arg(sql.left(80)));
            // Only matching statements count down. With a count of 2 the first match leaves 1 and
            // the second reaches 0 and fires; a count of 0 goes below zero and never fires.
            if (!signOutSql.isEmpty() && sql.contains(signOutSql) && --signOutCountdown == 0) {
                // Clearing the text makes the trigger fire once, so later matches pass without
                // effect.
                signOutSql.clear();
                // The statement itself goes on; the sign-out starts on the UI
                // thread before its result arrives there.
                QMetaObject::invokeMethod(QCoreApplication::instance(), [this] { startSignOut(); },
                                          Qt::QueuedConnection);
            }
            if (!stallingSql.isEmpty() && sql.contains(stallingSql)) {
                ++stalledStatements;
                // Waiting gives the mutex free, so the test can still read the count and release
                // the statement. The condition is checked again after each wake-up, so a stray one
                // does not let the statement go.
                stallReleased.wait(lock, [this] { return stallingSql.isEmpty(); });
            }
        };
        // The store is built on the session and the notification service, so it comes last here
        // and goes first in TearDown().
        notifications = std::make_unique<mobile::NotificationService>(platform, clock);
        store = std::make_unique<mobile::MobileStore>(session(), *notifications, clock);
    }

    void TearDown() override
    {
        // A statement still held would keep the database's thread waiting, and closing the account
        // could not finish. A test that stopped early may have left one.
        releaseStatements();
        store.reset();
        notifications.reset();
        instance.reset();
    }

    // Signs in and waits until the store has hydrated the account.
    void signIn(const QString &email = QStringLiteral("teacher@example.com"))
    {
        runCoro(session().signIn(email, QStringLiteral("secret-7")));
        runCoro(store->refresh());
    }

    void failStatements(const QString &sql)
    {
        // An empty text switches the fault off again.
        std::lock_guard lock(faultMutex);
        failingSql = sql;
    }

    // Holds the database's thread in every statement containing `sql` until
    // releaseStatements().
    void stallStatements(const QString &sql)
    {
        std::lock_guard lock(faultMutex);
        stallingSql = sql;
    }
    void releaseStatements()
    {
        {
            // The lock ends with this block, before the waiting thread is woken, so that thread
            // can take the mutex at once.
            std::lock_guard lock(faultMutex);
            stallingSql.clear();
        }
        stallReleased.notify_all();
    }
    // Signs out when the `nth` statement containing `sql` runs.
    void signOutAtStatement(const QString &sql, int nth = 1)
    {
        std::lock_guard lock(faultMutex);
        signOutSql = sql;
        signOutCountdown = nth;
    }
    void startSignOut()
    {
        // Starts at most one sign-out until the test resets the pointer, so several triggers can
        // call it. It does not wait; the test follows the end through signingOut.
        if (!signingOut)
            signingOut = startTask(session().signOut());
    }
    int stalledStatementCount()
    {
        std::lock_guard lock(faultMutex);
        return stalledStatements;
    }

    SessionCoordinator &session() { return *instance->session; }
    // Both this and db() need a signed-in session, as they follow its pointers unchecked. They ask
    // anew on each call, so after an account change they lead to the next account.
    RepositorySet &repos() { return *session().repositories(); }
    AppDatabase &db() { return session().scope()->database(); }
    void exec(const QString &sql) { runCoro(db().runStatement(sql, {})); }
    void writeState(const QString &key, const QString &value) { runCoro(db().writeState(key, value)); }
    std::optional<QString> readState(const QString &key) { return runCoro(db().readState(key)); }

    void putClass(const QString &id, int academicYear, std::optional<int> grade, const QString &name)
    {
        runCoro(repos().classes().put(ClassEntity{id, academicYear, grade, name}));
    }
    void putStudent(const QString &id, const QString &classId, const QString &name, std::optional<int> number)
    {
        runCoro(repos().students().put(StudentEntity{id, classId, name, number}));
    }
    // Class c1 (grade 3, "2반", this academic year) with student s1 "김하나".
    void putHomeroom()
    {
        // 2026 is the academic year of the test clock, which lets the store take this class as its
        // own.
        putClass(QStringLiteral("c1"), 2026, 3, QStringLiteral("2반"));
        putStudent(QStringLiteral("s1"), QStringLiteral("c1"), QStringLiteral("김하나"), 1);
    }
    // A counselling record of student s1, in draft.
    void putRecord(const QString &id, const QString &captureSource)
    {
        runCoro(repos().put(QStringLiteral("records"),
                            {{QStringLiteral("kind"), QStringLiteral("counsel_unknown")},
                             {QStringLiteral("capture_source"), captureSource},
                             {QStringLiteral("occurred_at"), QDateTime(QDate(2026, 3, 9), QTime(15, 0))},
                             {QStringLiteral("academic_year"), 2026},
                             {QStringLiteral("primary_student_id"), QStringLiteral("s1")},
                             {QStringLiteral("review_state"), QStringLiteral("draft")},
                             {QStringLiteral("ai_fields"), Json::object()},
                             {QStringLiteral("sensitive"), false},
                             {QStringLiteral("risk_flag"), false}},
                            id));
    }
    // A counselling session of student s1, confirmed, typed; `extra` replaces columns.
    void putSession(const QString &id, const MirrorPayload &extra = {})
    {
        MirrorPayload payload{{QStringLiteral("student_id"), QStringLiteral("s1")},
                              {QStringLiteral("topics"), QStringList()},
                              {QStringLiteral("source"), QStringLiteral("text")},
                              {QStringLiteral("status"), QStringLiteral("confirmed")},
                              {QStringLiteral("occurred_at"), QDateTime(QDate(2026, 3, 9), QTime(15, 0))},
                              {QStringLiteral("academic_year"), 2026}};
        // A column given by the test replaces the default of the same name, and other columns are
        // added.
        for (const auto &[key, value] : extra)
            payload.set(key, value);
        runCoro(repos().put(QStringLiteral("sessions"), std::move(payload), id));
    }
    // A counselling reservation (today at 15:00) with one-tap recording.
    void putSchedule(const QString &id, QList<qint64> minutes = {10}, const QString &type = QStringLiteral("counsel"),
                     const QDateTime &startsAt = QDateTime(QDate(2026, 3, 10), QTime(15, 0)))
    {
        MirrorPayload payload{{QStringLiteral("student_id"), QStringLiteral("s1")},
                              {QStringLiteral("type"), type},
                              {QStringLiteral("starts_at"), startsAt},
                              {QStringLiteral("notify_minutes_before"), minutes},
                              {QStringLiteral("one_tap_record"), true}};
        runCoro(repos().put(QStringLiteral("schedules"), std::move(payload), id));
    }

    // Local time of the store: Tuesday 10 March 2026, 10:00 (semester 1 of 2026).
    VirtualClock clock{QDateTime(QDate(2026, 3, 10), QTime(10, 0))};
    // Clock and service are declared before the objects that use them. Members are destroyed in
    // reverse order, so both outlive the session, the notifications and the store.
    fake::FakeService service;
    LogCapture logs;
    Json config = Json::object();
    Json formats = Json::array();
    std::unique_ptr<SessionInstance> instance;
    std::shared_ptr<RecordingNotificationsPlatform> platform = std::make_shared<RecordingNotificationsPlatform>();
    std::unique_ptr<mobile::NotificationService> notifications;
    std::unique_ptr<mobile::MobileStore> store;
    // Stays set after the sign-out has ended, so a test that wants another one resets it first.
    std::shared_ptr<Pending> signingOut;

private:
    // Guards the fault switches and counters below, which the test's thread and the database's
    // thread both use.
    std::mutex faultMutex;
    QString failingSql;
    QString stallingSql;
    QString signOutSql;
    int signOutCountdown = 0;
    // Counts every statement that was held and is not set back on release, so a second stall in
    // one test has to compare with the earlier count.
    int stalledStatements = 0;
    std::condition_variable stallReleased;
};

} // namespace norvash::test
