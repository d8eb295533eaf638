#pragma once

#include "fakeservice/FakeService.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace norvash::fake {

// One rating of an AI result as the service accepted it.
struct DevAiRating {
    QString targetKind;
    QString targetId;
    int rating = 0;
    QStringList reasons;
    std::optional<QString> comment;

    bool operator==(const DevAiRating &) const = default;
};

// POST "/feedback/ai": checks the rating and keeps each accepted one per
// account, in the order received; anything malformed is refused with 422.
class DevAiFeedback final {
public:
    using Authenticate = std::function<std::optional<QString>(const FakeRequest &)>;

    DevAiFeedback(FakeService &service, Authenticate authenticate);

    // The ratings an account sent, oldest first.
    QList<DevAiRating> ratings(const QString &userId) const { return m_ratings.value(userId); }

private:
    FakeResponse receive(const QString &userId, const FakeRequest &request);

    Authenticate m_authenticate;
    QHash<QString, QList<DevAiRating>> m_ratings; // by user id
};

} // namespace norvash::fake
