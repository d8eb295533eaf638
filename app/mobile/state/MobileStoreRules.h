#pragma once
// The phone store's small pure rules: the server's audio purge policy, the
// text-size setting and its older names, AI format keys and the class texts.

#include "api/AiFormat.h"
#include "core/Json.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace norvash::mobile {

enum class FontScale { step1, step2, step3, step4, step5 };

// "step1" … "step5".
QString fontScaleName(FontScale scale);

// A stored "mobile_font_scale" read: the steps by name, the older names
// "small" and "normal" as step1, "large" as step2, "xlarge" and
// "extraLarge" as step3; anything else (also none) step3. `migrated` is set
// for an older name, which the store rewrites as the step's name.
struct FontScaleSetting {
    FontScale scale = FontScale::step3;
    bool migrated = false;
    // Neither a step nor an older name (but present).
    bool unknown = false;
};
FontScaleSetting readFontScale(const std::optional<QString> &stored);

struct AudioRetentionPolicy {
    // The server's value was understood.
    bool known = false;
    // "disabled": recordings are never purged on the device.
    bool disabled = false;
    // Allowed day counts, ascending, each once.
    QList<int> allowedDays;

    bool operator==(const AudioRetentionPolicy &) const = default;
};

// "retention.audio_purge": the text "disabled"; a list of day counts (numbers
// truncated, those above 0, other entries skipped); anything else is not
// understood.
AudioRetentionPolicy parseAudioRetentionPolicy(const Json &value);

// Days after which recordings are purged: 0 when the policy is disabled; the
// stored days when allowed; else the first allowed; else 0.
int audioRetentionDaysFor(const AudioRetentionPolicy &policy, std::optional<int> storedDays);

// The format key, "|" and the topic labels in UTF-16 order joined with ","
// ("fmt_neis|진로,학업").
QString _formatDraftKey(const QString &formatKey, const QStringList &topicLabels);

// Offered when the account has no formats: "NEIS 누가기록", "사안 경위 보고"
// and "핵심 5줄".
const QList<AiFormat> &builtInFormats();

} // namespace norvash::mobile
