#pragma once

#include <QString>

#include <optional>

namespace norvash {

// How a recording's failure code (the outbox row's last error) reaches the
// teacher. Codes compare as exact texts: "STT_EMPTY" is not "stt_empty".

// The Korean message for the code; the general message for any other code
// and for none.
QString recordingFailureMessage(const std::optional<QString> &code);
// Whether a retry is offered: false for failures that the same recording
// would meet again; true for none and for unknown codes.
bool recordingFailureCanRetry(const std::optional<QString> &code);
// Whether the service's own transcription failed.
bool recordingFailureIsServerStt(const std::optional<QString> &code);

} // namespace norvash
