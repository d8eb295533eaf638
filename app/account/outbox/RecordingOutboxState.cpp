/*
 * Translates recording states to and from text by one table holding each state with its member
 * name and its stored name. Writing and debug output index the table by the state's number, while
 * parsing searches it by text. Terminal states and the debug names of the AI stages are decided by
 * plain code beside it.
 */
#include "account/outbox/RecordingOutboxState.h"

#include "core/Errors.h"

namespace norvash {

namespace {

struct Names {
    RecordingOutboxState state;
    const char16_t *member;
    const char16_t *wire;
};

// The rows must stand in the order of the enum, numbered from zero, because namesOf uses the
// state's number as the index: number 2 reads the third row, "waiting_session_sync". A state added
// to the enum needs its row at the same position.
constexpr Names kNames[] = {
    {RecordingOutboxState::capturing, u"capturing", u"capturing"},
    {RecordingOutboxState::captured, u"captured", u"captured"},
    {RecordingOutboxState::waitingSessionSync, u"waitingSessionSync", u"waiting_session_sync"},
    {RecordingOutboxState::creating, u"creating", u"creating"},
    {RecordingOutboxState::pendingUpload, u"pendingUpload", u"pending_upload"},
    {RecordingOutboxState::putUnknown, u"putUnknown", u"put_unknown"},
    {RecordingOutboxState::uploaded, u"uploaded", u"uploaded"},
    {RecordingOutboxState::awaitingPhone, u"awaitingPhone", u"awaiting_phone"},
    {RecordingOutboxState::processing, u"processing", u"processing"},
    {RecordingOutboxState::optionsPending, u"optionsPending", u"options_pending"},
    {RecordingOutboxState::done, u"done", u"done"},
    {RecordingOutboxState::failed, u"failed", u"failed"},
    {RecordingOutboxState::cancelled, u"cancelled", u"cancelled"},
};

const Names &namesOf(RecordingOutboxState state)
{
    return kNames[static_cast<int>(state)];
}

} // namespace

namespace RecordingOutboxStateWire {

const QList<RecordingOutboxState> &values()
{
    // Filled once from the table on first use, so the list follows the table's order and the
    // returned reference stays valid.
    static const QList<RecordingOutboxState> all = [] {
        QList<RecordingOutboxState> out;
        for (const Names &names : kNames)
            out.append(names.state);
        return out;
    }();
    return all;
}

QString wire(RecordingOutboxState state)
{
    return QString::fromUtf16(namesOf(state).wire);
}

std::optional<RecordingOutboxState> tryParse(QStringView text)
{
    for (const Names &names : kNames) {
        if (text == QStringView(names.wire))
            return names.state;
    }
    // Member names are tried only after every stored name has failed. "waiting_session_sync"
    // matches in the first pass, "waitingSessionSync" in this one; both give the same state. Case
    // counts, so "Done" matches neither.
    for (const Names &names : kNames) {
        if (text == QStringView(names.member))
            return names.state;
    }
    return std::nullopt;
}

RecordingOutboxState parse(QStringView text)
{
    // Shares tryParse's matching; the difference is that unknown text throws here, with the text
    // in the message, instead of giving an empty optional.
    if (const auto state = tryParse(text))
        return *state;
    throw ArgumentException(QStringLiteral("state"),
                            QStringLiteral("Unknown recording outbox state: %1").arg(text.toString()));
}

} // namespace RecordingOutboxStateWire

bool isTerminal(RecordingOutboxState state)
{
    // RecordingOutboxRepository::nonterminal() names the same three states in its SQL, so a change
    // here has to be made there too.
    return state == RecordingOutboxState::done || state == RecordingOutboxState::failed
        || state == RecordingOutboxState::cancelled;
}

QString debugText(RecordingOutboxState state)
{
    return QStringLiteral("RecordingOutboxState.") + QString::fromUtf16(namesOf(state).member);
}

QString debugText(RecordingAiStage stage)
{
    switch (stage) {
    case RecordingAiStage::transcribing:
        return QStringLiteral("RecordingAiStage.transcribing");
    case RecordingAiStage::suggesting:
        return QStringLiteral("RecordingAiStage.suggesting");
    case RecordingAiStage::drafting:
        return QStringLiteral("RecordingAiStage.drafting");
    }
    // Reached only by a value outside the named stages, such as a number cast to the enum.
    return QStringLiteral("RecordingAiStage.?");
}

QDebug operator<<(QDebug debug, RecordingOutboxState state)
{
    // Restores the stream's settings on return, so noquote() doesn't carry over to what the caller
    // prints next.
    QDebugStateSaver saver(debug);
    debug.noquote() << debugText(state);
    return debug;
}

QDebug operator<<(QDebug debug, RecordingAiStage stage)
{
    QDebugStateSaver saver(debug);
    debug.noquote() << debugText(stage);
    return debug;
}

} // namespace norvash
