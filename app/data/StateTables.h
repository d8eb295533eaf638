#pragma once

#include "data/TableDeclaration.h"

#include <QDateTime>

namespace norvash {

// `sync_state_rows`: the account's text key/value store. Keys belong to the
// subsystem that writes them.
struct SyncStateRows {
    static const TableDeclaration &declaration();
};

// `cache_rows`: key to JSON-object cache; entries never expire by themselves.
struct CacheRows {
    static const TableDeclaration &declaration();
};

// Row values of the two stores.
struct SyncStateRow {
    QString key;
    QString value;
    friend bool operator==(const SyncStateRow &, const SyncStateRow &) = default;
};

struct CacheRow {
    QString key;
    QString json;
    QDateTime updatedAt;
    friend bool operator==(const CacheRow &, const CacheRow &) = default;
};

} // namespace norvash
