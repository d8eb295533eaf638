#pragma once

#include "core/Json.h"
#include "fakeservice/FakeService.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace norvash::fake {

// The streamed AI draft of a typed counselling note (POST "/ai/summarize",
// answered as server-sent events). The real service asks an AI; here the
// draft is built from the note itself: one line per sentence of the note
// (five at most for "fmt_summary5"), with no heading of its own. It is sent as "delta" events of about 12
// characters, one every `delayMs`, then a "done" event with the whole draft.
// A blank or missing "text", or a "format_key" that "/formats" does not list,
// is refused with 422 "validation_error".
class DevAiSummaries final {
public:
    using Authenticate = std::function<std::optional<QString>(const FakeRequest &)>;

    static constexpr int pieceLength = 12;

    DevAiSummaries(FakeService &service, Authenticate authenticate, int delayMs);

    // The AI output formats the service offers (GET "/formats").
    static Json formats();
    // The draft built for a note in a format; none for an unknown format.
    static std::optional<QString> draftFor(const QString &formatKey, const QString &text);
    // The sentences of a note, trimmed, in order.
    static QStringList sentencesOf(const QString &text);

    // How many drafts the account asked for (tests count requests).
    int callCount(const QString &userId) const { return m_calls.value(userId); }

private:
    FakeResponse summarize(const FakeRequest &request);

    Authenticate m_authenticate;
    int m_delayMs = 0;
    QHash<QString, int> m_calls;
};

} // namespace norvash::fake
