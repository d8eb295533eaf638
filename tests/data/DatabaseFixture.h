#pragma once

#include "data/AppDatabase.h"
#include "support/CoroTest.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace norvash::test {

// A fresh application-support folder per test.
class DatabaseTest : public ::testing::Test {
protected:
    std::shared_ptr<AppDatabase> open(const QString &userId = QStringLiteral("teacher-1"), AppDatabaseOptions options = {})
    {
        if (options.supportDirectory.isEmpty())
            options.supportDirectory = dir.path();
        auto db = runCoro(AppDatabase::openForUser(userId, std::move(options)));
        opened.push_back(db);
        return db;
    }

    void TearDown() override
    {
        for (auto &db : opened) {
            if (!db->isClosed())
                runCoro(db->close());
        }
        opened.clear();
    }

    QTemporaryDir dir;
    std::vector<std::shared_ptr<AppDatabase>> opened;
};

} // namespace norvash::test
