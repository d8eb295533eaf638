#pragma once

#include "fakeservice/FakeService.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace norvash::fake {

// Topic suggestions for a typed counselling text (POST "/ai/suggest"). The
// real service asks an AI; here a fixed keyword table decides: at most three
// topics in table order, "etc" when no keyword appears, and the counselling
// kind "parent" when the text speaks of a parent, else "student". A missing,
// non-text or blank "text" is refused with 422.
class DevTopicSuggestions final {
public:
    using Authenticate = std::function<std::optional<QString>(const FakeRequest &)>;

    DevTopicSuggestions(FakeService &service, Authenticate authenticate);

    // What the table gives for a text.
    static QStringList topicsFor(const QString &text);
    static QString counselKindFor(const QString &text);

    // How many suggestions the account asked for (tests count requests).
    int callCount(const QString &userId) const { return m_calls.value(userId); }

private:
    FakeResponse suggest(const FakeRequest &request);

    Authenticate m_authenticate;
    QHash<QString, int> m_calls;
};

} // namespace norvash::fake
