#pragma once

#include "RootTestSupport.h"

#include "account/repositories/RepositorySet.h"
#include "account/repositories/TypedRepositories.h"
#include "account/session/AccountScope.h"
#include "account/store/DemoStore.h"
#include "core/Async.h"
#include "desktop/students/RosterImportDialog.h"
#include "desktop/students/RosterImportRules.h"
#include "domain/Entities.h"
#include "platform/OpenFileDialog.h"
#include "support/CoroTest.h"
#include "ui/ModalTestSupport.h"
#include "ui/SnackBar.h"

#include <QCoreApplication>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <stdexcept>

namespace norvash::test {

// A signed-up account of the development service in this process: a real
// account database, with this school year's class "c1" unless a test says
// otherwise, a store of the test's own bound to it on a fixed clock, and a
// shown window with a page in it. Storage faults are set through the atomics (the database runs
// its statements on its own thread).
class RosterImportTest : public ModalFixture {
protected:
    void SetUp() override
    {
        ModalFixture::SetUp();
        window->resize(1280, 800);
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        page = new QWidget;
        page->setObjectName(QStringLiteral("roster-test-page"));
        layout->addWidget(page);
        SnackBarHost::setDefaultClock(&clock);
        setDetachedErrorHandler([this](std::exception_ptr, const QString &what) { uncaught.append(what); });
        ASSERT_TRUE(dev.listen());
        instance = std::make_unique<SessionInstance>(dev.service.baseUrl(), clock);
        instance->statementHook = [this](const QString &sql) {
            if (failClassRead && sql.startsWith(QLatin1String("SELECT")) && sql.contains(QLatin1String(" FROM classes")))
                throw std::runtime_error("class read fault");
            if (sql.startsWith(QLatin1String("INSERT INTO students ("))) {
                const int number = ++studentWrites;
                if (number == failAtStudentWrite)
                    throw std::runtime_error("student write fault");
            }
        };
        signUpTeacher(*instance, dev.mailed);
        ASSERT_EQ(instance->session->status(), SessionStatus::signedIn);
        store.setNow([this] { return storeNow; });
        store.setClock(clock);
        // The class of the school year the clock is in (March 2026: 2026).
        if (withClass)
            runCoro(repos().classes().put(ClassEntity{QStringLiteral("c1"), 2026, 3, QStringLiteral("2반")}));
        store.bindSession(*instance->session);
        ASSERT_TRUE(waitUntil([this] { return store.isHydrated(); }));
    }

    void TearDown() override
    {
        OpenFileDialog::setCurrent(nullptr);
        delete page;
        QCoreApplication::processEvents();
        setDetachedErrorHandler(nullptr);
        store.clearScope();
        instance.reset();
        SnackBarHost::setDefaultClock(nullptr);
        ModalFixture::TearDown();
    }

    RepositorySet &repos() { return *instance->session->repositories(); }
    void addStudent(const QString &id, const QString &name, std::optional<int> number,
                    const QString &classId = QStringLiteral("c1"))
    {
        runCoro(repos().students().put(StudentEntity{id, classId, name, number}));
    }
    // The live students of every class.
    QList<LocalMirrorRow> students() { return runCoro(repos().students().all()); }
    QList<LocalMirrorRow> classes() { return runCoro(repos().classes().all()); }
    std::optional<LocalMirrorRow> student(const QString &id) { return runCoro(repos().get(QStringLiteral("students"), id)); }
    static QString text(const LocalMirrorRow &row, const char *key)
    {
        return row.payload.value(QString::fromLatin1(key)).text().value_or(QString());
    }
    static std::optional<qint64> number(const LocalMirrorRow &row)
    {
        const MirrorValue value = row.payload.value(QStringLiteral("number"));
        if (const qint64 *n = value.get<qint64>())
            return *n;
        return std::nullopt;
    }
    // "id:revision" of every student and class row, deleted ones included.
    QStringList revisions()
    {
        QStringList out;
        for (const QString &table : {QStringLiteral("classes"), QStringLiteral("students")})
            for (const LocalMirrorRow &row : runCoro(repos().all(table, true)))
                out.append(row.id + QLatin1Char(':') + QString::number(row.mutationRevision));
        out.sort();
        return out;
    }
    // Fails the n-th students write from now on (1 = the next one).
    void failStudentWriteAfter(int n) { failAtStudentWrite = studentWrites + n; }

    static void settle()
    {
        for (int i = 0; i < 6; ++i)
            QCoreApplication::processEvents();
    }

    bool withClass = true;
    QDateTime storeNow{QDate(2026, 3, 4), QTime(10, 0)};
    std::atomic<bool> failClassRead = false;
    std::atomic<int> studentWrites = 0;
    std::atomic<int> failAtStudentWrite = 0;

    RootDevService dev;
    VirtualClock clock{QDateTime(QDate(2026, 3, 4), QTime(10, 0))};
    std::unique_ptr<SessionInstance> instance;
    DemoStore store;
    QPointer<QWidget> page;
    QStringList uncaught;
};

} // namespace norvash::test
