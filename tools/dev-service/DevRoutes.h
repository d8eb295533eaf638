#pragma once

#include "core/Json.h"
#include "fakeservice/FakeService.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

// Small pieces the development service's routes share.
namespace norvash::fake {

using DevAuthenticate = std::function<std::optional<QString>(const FakeRequest &)>;

// A refusal in the service's error shape: {"code", "message", "retryable": false}.
FakeResponse refused(int status, const char *code, const char *message);

// Runs `handler` with the signed-in user of the request, else answers 401.
FakeHandler signedIn(DevAuthenticate authenticate,
                     std::function<FakeResponse(const QString &userId, const FakeRequest &)> handler);

// The text of a row's column; empty when it is missing or not a text.
QString textOf(const Json &row, const char *column);

// A stored row that is neither deleted nor purged.
bool isLiveRow(const std::optional<Json> &row);

// An evidence item's text as the teacher left it: a correction wins.
QString evidenceContent(const Json &evidence);

// Students rows by number (a student without one last), then name, then id.
void sortStudentsByNumber(QList<Json> &students);

} // namespace norvash::fake
