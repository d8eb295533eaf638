/*
 * Picks seals by kind and adds up per-kind counts for the read-side values, working from what each
 * value already holds.
 */
#include "data/RecordQueryItems.h"

namespace norvash {

namespace {

// The first match wins. As seals are ordered by sealed time and then id, that is the earliest seal
// of the kind; nullopt when none matches.
std::optional<RecordSealItem> firstOfKind(const QList<RecordSealItem> &seals, QLatin1String kind)
{
    for (const RecordSealItem &seal : seals) {
        if (seal.kind == kind)
            return seal;
    }
    return std::nullopt;
}

} // namespace

std::optional<RecordSealItem> RecordQueryItem::originalSeal() const
{
    return firstOfKind(seals, QLatin1String("original"));
}

std::optional<RecordSealItem> RecordQueryItem::wrapupSeal() const
{
    return firstOfKind(seals, QLatin1String("wrapup"));
}

// One shared instance, built on the first call and kept until the program ends, so the returned
// reference stays valid.
const StudentRecordStats &StudentRecordStats::zero()
{
    static const StudentRecordStats none;
    return none;
}

qint64 StorageStats::recordCount() const
{
    qint64 total = 0;
    for (const auto &[kind, count] : recordsByKind)
        total += count;
    return total;
}

qint64 StorageStats::originalCount() const
{
    qint64 total = 0;
    for (const qint64 count : originalsByKind)
        total += count;
    return total;
}

} // namespace norvash
