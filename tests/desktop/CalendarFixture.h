#pragma once

#include "RootTestSupport.h"

#include "account/repositories/RepositorySet.h"
#include "account/repositories/TypedRepositories.h"
#include "account/store/DemoStore.h"
#include "desktop/calendar/CalendarPage.h"
#include "domain/Entities.h"
#include "support/CoroTest.h"
#include "ui/ModalTestSupport.h"
#include "ui/SnackBar.h"

#include <QCoreApplication>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

namespace norvash::test {

struct CalendarStudent {
    const char *id;
    const char *name;
    int number;
};

// The calendar page's setting: a themed window, the development service in
// this process with a signed-up teacher, the class "3반" with the given
// students, and a desktop store of the test's own on the test's clock, bound
// to the account. The page the test opens goes at tear-down.
class CalendarFixture : public ModalFixture {
protected:
    CalendarFixture(const QDateTime &start, QList<CalendarStudent> students)
        : now(start)
        , clock(start)
        , m_students(std::move(students))
    {
    }

    void SetUp() override
    {
        ModalFixture::SetUp();
        window->resize(1280, 800);
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        SnackBarHost::setDefaultClock(&clock);
        ASSERT_TRUE(dev.listen());
        instance = std::make_unique<SessionInstance>(dev.service.baseUrl(), clock);
        instance->statementHook = [this](const QString &sql) { onStatement(sql); };
        signUpTeacher(*instance, dev.mailed);
        ASSERT_EQ(instance->session->status(), SessionStatus::signedIn);
        store.setNow([this] { return now; });
        store.setClock(clock);
        runCoro(repos().classes().put(ClassEntity{QStringLiteral("c1"), 2026, 1, QStringLiteral("3반")}));
        for (const CalendarStudent &student : m_students)
            runCoro(repos().students().put(StudentEntity{QString::fromLatin1(student.id), QStringLiteral("c1"),
                                                         QString::fromUtf8(student.name), student.number}));
        store.bindSession(*instance->session);
        ASSERT_TRUE(waitUntil([this] { return store.students().size() == m_students.size(); }));
    }

    void TearDown() override
    {
        delete page;
        QCoreApplication::processEvents();
        CalendarPage::reservationRequest().set(std::nullopt);
        store.clearScope();
        instance.reset();
        SnackBarHost::setDefaultClock(nullptr);
        ModalFixture::TearDown();
    }

    // Sees the SQL of every statement of the account database, on its
    // thread; a throw fails the statement.
    virtual void onStatement(const QString &) { }

    RepositorySet &repos() { return *instance->session->repositories(); }
    void putMemo(const QString &id, QDate day, const QString &text)
    {
        runCoro(repos().memos().put(MemoEntity{id, day.startOfDay(), text}));
    }
    void reload()
    {
        runCoro(store.retryHydration());
        settle();
    }
    static void settle()
    {
        for (int i = 0; i < 4; ++i)
            QCoreApplication::processEvents();
    }

    RootDevService dev;
    QDateTime now;
    VirtualClock clock;
    std::unique_ptr<SessionInstance> instance;
    DemoStore store;
    QPointer<CalendarPage> page;

private:
    QList<CalendarStudent> m_students;
};

} // namespace norvash::test
