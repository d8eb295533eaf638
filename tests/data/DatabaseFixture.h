/*
 * Gives database tests a temporary folder, opens account databases in it and closes them after
 * each test; failureOf runs a task and hands back its exception for inspection.
 */
#pragma once

#include "data/AppDatabase.h"
#include "support/CoroTest.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <exception>
#include <memory>

namespace norvash::test {

// The error a task ends with, or none.
template<typename T>
inline std::exception_ptr failureOf(QCoro::Task<T> task)
{
    try {
        runCoro(std::move(task));
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

// A fresh application-support folder per test.
class DatabaseTest : public ::testing::Test {
protected:
    std::shared_ptr<AppDatabase> open(const QString &userId = QStringLiteral("teacher-1"), AppDatabaseOptions options = {})
    {
        // Without a directory of its own, a second open with the same user id goes to the same
        // folder, so a test can close and reopen.
        if (options.supportDirectory.isEmpty())
            options.supportDirectory = dir.path();
        auto db = runCoro(AppDatabase::openForUser(userId, std::move(options)));
        opened.push_back(db);
        return db;
    }

    void TearDown() override
    {
        for (auto &db : opened) {
            // Skips databases the test closed itself.
            if (!db->isClosed())
                runCoro(db->close());
        }
        opened.clear();
    }

    QTemporaryDir dir;
    std::vector<std::shared_ptr<AppDatabase>> opened;
};

} // namespace norvash::test
