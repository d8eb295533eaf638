#pragma once
// A fresh account database in `dir`, filled by the given statements; a "?1"
// in a statement is bound to `size`.
#include "data/AppDatabase.h"
#include "support/CoroTest.h"

#include <QByteArrayView>
#include <QTemporaryDir>
#include <QVariantList>

#include <cstddef>
#include <memory>

namespace norvash {

template <std::size_t N>
std::shared_ptr<AppDatabase> openFilledDatabase(const QTemporaryDir &dir, int size, const char *const (&fill)[N])
{
    AppDatabaseOptions options;
    options.supportDirectory = dir.path();
    auto db = test::runCoro(AppDatabase::openForUser(QStringLiteral("bench-%1").arg(size), options));
    for (const char *sql : fill) {
        QVariantList values;
        if (QByteArrayView(sql).contains("?1"))
            values.append(size);
        test::runCoro(db->runStatement(QString::fromUtf8(sql), values));
    }
    return db;
}

} // namespace norvash
