/*
 * Turns stored or server values into the phone store's own types and builds its keys and defaults;
 * no call changes shared state, and input that is not recognised gives a default instead of an
 * error. Audio retention takes two steps: parsing leaves the day counts sorted and free of
 * duplicates, and audioRetentionDaysFor relies on that order when it falls back to the first one.
 */
#include "mobile/state/MobileStoreRules.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace norvash::mobile {

QString fontScaleName(FontScale scale)
{
    switch (scale) {
    case FontScale::step1:
        return QStringLiteral("step1");
    case FontScale::step2:
        return QStringLiteral("step2");
    case FontScale::step3:
        return QStringLiteral("step3");
    case FontScale::step4:
        return QStringLiteral("step4");
    case FontScale::step5:
        return QStringLiteral("step5");
    }
    return QStringLiteral("step3");
}

FontScaleSetting readFontScale(const std::optional<QString> &stored)
{
    if (!stored)
        return {};
    // Matching through fontScaleName keeps the spelling in one place; a step left out of this list
    // would be reported as unknown.
    for (FontScale scale : {FontScale::step1, FontScale::step2, FontScale::step3, FontScale::step4, FontScale::step5})
        if (*stored == fontScaleName(scale))
            return {scale, false, false};
    if (*stored == u"small" || *stored == u"normal")
        return {FontScale::step1, true, false};
    if (*stored == u"large")
        return {FontScale::step2, true, false};
    if (*stored == u"xlarge" || *stored == u"extraLarge")
        return {FontScale::step3, true, false};
    return {FontScale::step3, false, true};
}

AudioRetentionPolicy parseAudioRetentionPolicy(const Json &value)
{
    if (value.is_string())
        return value.get<std::string>() == "disabled" ? AudioRetentionPolicy{true, true, {}} : AudioRetentionPolicy{};
    if (!value.is_array())
        return {};
    // An array counts as understood even when it is empty or all its entries are skipped.
    AudioRetentionPolicy policy{true, false, {}};
    for (const Json &entry : value) {
        if (!entry.is_number())
            continue;
        const double days = std::trunc(entry.get<double>());
        // Written as a negation so that NaN, which fails every comparison, is skipped too; the
        // upper bound keeps the casts to int defined. 30.9 becomes 30, while 0.5 becomes 0 and is
        // dropped.
        if (!(days >= 1) || days > double(std::numeric_limits<int>::max()))
            continue;
        if (!policy.allowedDays.contains(int(days)))
            policy.allowedDays.append(int(days));
    }
    std::sort(policy.allowedDays.begin(), policy.allowedDays.end());
    return policy;
}

int audioRetentionDaysFor(const AudioRetentionPolicy &policy, std::optional<int> storedDays)
{
    if (policy.disabled)
        return 0;
    if (storedDays && policy.allowedDays.contains(*storedDays))
        return *storedDays;
    // With 7 and 30 allowed, a stored 14 gives 7, the shortest period.
    return policy.allowedDays.isEmpty() ? 0 : policy.allowedDays.first();
}

QString _formatDraftKey(const QString &formatKey, const QStringList &topicLabels)
{
    // Sorting a copy makes the key independent of the order in which the labels were picked.
    QStringList sorted = topicLabels;
    // QString's operator< compares UTF-16 code units.
    std::sort(sorted.begin(), sorted.end());
    return formatKey + u'|' + sorted.join(u',');
}

const QList<AiFormat> &builtInFormats()
{
    static const QList<AiFormat> formats{
        {QStringLiteral("fmt_neis"), QStringLiteral("NEIS 누가기록"), QString()},
        {QStringLiteral("fmt_incident"), QStringLiteral("사안 경위 보고"), QString()},
        {QStringLiteral("fmt_summary5"), QStringLiteral("핵심 5줄"), QString()},
    };
    return formats;
}

} // namespace norvash::mobile
