#pragma once

#include <QString>

namespace norvash {

// A name-based identifier (UUID version 5) in the program's own namespace, as
// lower-case hyphenated text. Ids derived from other ids use it, so the same
// source id always yields the same derived id.
QString derivedEntityId(const QString &name);

// The id of the typed session that replaces a recording when the teacher
// writes its content by hand; stable across retries and case-insensitive in
// the recording session id.
QString textRecoverySessionId(const QString &recordingSessionId);

} // namespace norvash
