/*
 * Turns the service's answers about imported schedule rows into plain structs. Each reader first
 * checks that it was given an object, then reads the keys by name, so a broken answer ends in an
 * exception instead of a half-filled struct. Keys whose result is cast to void are read for that
 * check alone. The undo outcome builds its three lists with the undo item reader.
 */
#include "api/ImportBatch.h"

#include "api/WireRead.h"
#include "api/WireValues.h"

namespace norvash {

ImportBatch ImportBatch::fromJson(const Json &object)
{
    wire::object(object, "import batch");
    ImportBatch batch;
    batch.id = wire::required<QString>(object, "id");
    (void)wire::required<double>(object, "row_count");
    (void)wire::optionalDateTime(object, "undone_at");
    return batch;
}

UndoItem UndoItem::fromJson(const Json &value)
{
    wire::object(value, "undo item");
    UndoItem item;
    item.id = wire::required<QString>(value, "id");
    item.version = wire::requiredTruncated(value, "version");
    return item;
}

// The parameters share the names of the fields; inside the parentheses each name means the
// parameter, which is moved from.
ImportUndoOutcome::ImportUndoOutcome(QList<UndoItem> deleted, QList<UndoItem> skippedEdited,
                                     QList<UndoItem> alreadyDeleted)
    : deleted(std::move(deleted))
    , skippedEdited(std::move(skippedEdited))
    , alreadyDeleted(std::move(alreadyDeleted))
{
}

ImportUndoOutcome ImportUndoOutcome::fromJson(const Json &object)
{
    wire::object(object, "undo outcome");
    // Fail makes one unreadable row reject the whole outcome, so a row is not silently missing
    // from its list.
    const auto items = [&object](std::string_view key) {
        return wire::list<UndoItem>(object, key, wire::BadElement::Fail, &UndoItem::fromJson);
    };
    auto deleted = items("deleted");
    auto skippedEdited = items("skipped_edited");
    auto alreadyDeleted = items("already_deleted");
    // All three arguments have the same type, so a swapped order would still compile.
    return ImportUndoOutcome(std::move(deleted), std::move(skippedEdited), std::move(alreadyDeleted));
}

} // namespace norvash
