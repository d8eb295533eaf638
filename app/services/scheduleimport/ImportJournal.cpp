/*
 * Translates journal states to and from the names stored in the database, both directions reading
 * one table so that they cannot disagree.
 */
#include "services/scheduleimport/ImportJournal.h"

#include "core/Errors.h"

namespace norvash {

namespace {

struct StateName {
    ImportJournalState state;
    const char16_t *name;
};

// A state added to the enum needs an entry here: without one it is written as a null string and
// its name is refused when read.
constexpr StateName kStateNames[] = {
    {ImportJournalState::prepared, u"prepared"},         {ImportJournalState::serverCreated, u"serverCreated"},
    {ImportJournalState::localWritten, u"localWritten"}, {ImportJournalState::pushed, u"pushed"},
    {ImportJournalState::undone, u"undone"},             {ImportJournalState::failed, u"failed"},
};

} // namespace

QString importJournalStateName(ImportJournalState state)
{
    for (const StateName &entry : kStateNames) {
        if (entry.state == state)
            return QString::fromUtf16(entry.name);
    }
    return {};
}

ImportJournalState importJournalStateFromName(const QString &name)
{
    for (const StateName &entry : kStateNames) {
        if (name == QStringView(entry.name))
            return entry.state;
    }
    throw FormatException(QStringLiteral("Unknown import journal state: ") + name);
}

} // namespace norvash
