/*
 * Gives routes a sign-in wrapper and a refusal shape, and reads and orders JSON rows for them. A
 * wrapped handler runs only once the authenticate function has named a user, so it can use the
 * user id without checking again. The text reader takes a missing or wrongly typed column as empty
 * instead of throwing, which the sort relies on.
 */
#include "DevRoutes.h"

#include <algorithm>
#include <limits>

namespace norvash::fake {

FakeResponse refused(int status, const char *code, const char *message)
{
    return FakeResponse::json(status, Json{{"code", code}, {"message", message}, {"retryable", false}});
}

FakeHandler signedIn(DevAuthenticate authenticate,
                     std::function<FakeResponse(const QString &userId, const FakeRequest &)> handler)
{
    return [authenticate = std::move(authenticate), handler = std::move(handler)](const FakeRequest &request) {
        const std::optional<QString> userId = authenticate(request);
        if (!userId)
            return refused(401, "unauthorized", "로그인이 풀렸어요. 다시 로그인해 주세요.");
        return handler(*userId, request);
    };
}

QString textOf(const Json &row, const char *column)
{
    const auto found = row.find(column);
    return found != row.end() && found->is_string() ? QString::fromStdString(found->get<std::string>()) : QString();
}

bool isLiveRow(const std::optional<Json> &row)
{
    if (!row)
        return false;
    // A missing and a null "deleted_at" both mean not deleted, and only a boolean true in "purged"
    // rules a row out.
    const auto deleted = row->find("deleted_at");
    // A table whose rows have a "purged" column answers null for a row that
    // never set it.
    const auto purged = row->find("purged");
    return (deleted == row->end() || deleted->is_null())
        && !(purged != row->end() && purged->is_boolean() && purged->get<bool>());
}

QString evidenceContent(const Json &evidence)
{
    if (const Json correction = evidence.value("teacher_override", Json(nullptr));
        correction.is_object() && correction.contains("content") && correction["content"].is_string())
        return textOf(correction, "content");
    return textOf(evidence, "content");
}

void sortStudentsByNumber(QList<Json> &students)
{
    // A number that is missing or no integer becomes the largest qint64 and so sorts last: 3,
    // none, 1 gives 1, 3, none. Two such students are then ordered by name and id.
    const auto number = [](const Json &student) {
        const Json value = student.value("number", Json(nullptr));
        return value.is_number_integer() ? value.get<qint64>() : std::numeric_limits<qint64>::max();
    };
    std::stable_sort(students.begin(), students.end(), [&number](const Json &a, const Json &b) {
        if (number(a) != number(b))
            return number(a) < number(b);
        if (textOf(a, "name") != textOf(b, "name"))
            return textOf(a, "name") < textOf(b, "name");
        return textOf(a, "id") < textOf(b, "id");
    });
}

} // namespace norvash::fake
