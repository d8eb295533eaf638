/*
 * Maps free topic text to one of eight Korean labels through a hash that is filled once from a
 * grouped table. Each label is also listed among its own keys, so a label passed in comes back
 * unchanged.
 */
#include "domain/CounselingTopics.h"

#include "core/Text.h"

#include <QHash>

namespace norvash::CounselingTopics {
namespace {

const QHash<QString, QString> &labelsByKey()
{
    // Filled on the first call; C++ makes the initialisation of a local static thread-safe, and
    // later calls share the same hash.
    static const QHash<QString, QString> labels = [] {
        struct Group {
            QString label;
            QStringList keys;
        };
        // The dot in three labels is U+00B7 MIDDLE DOT.
        const Group groups[] = {
            {QStringLiteral("학업"), {QStringLiteral("academic"), QStringLiteral("학업")}},
            {QStringLiteral("교우관계"), {QStringLiteral("peer"), QStringLiteral("교우관계")}},
            {QStringLiteral("진로"),
             {QStringLiteral("career"), QStringLiteral("진로상담"), QStringLiteral("진로 상담"),
              QStringLiteral("진로")}},
            {QStringLiteral("정서\u00B7심리"), {QStringLiteral("emotion"), QStringLiteral("정서\u00B7심리")}},
            {QStringLiteral("생활지도"),
             {QStringLiteral("behavior"), QStringLiteral("school_life"), QStringLiteral("학교생활"),
              QStringLiteral("생활지도")}},
            {QStringLiteral("가정\u00B7환경"), {QStringLiteral("family"), QStringLiteral("가정\u00B7환경")}},
            {QStringLiteral("건강\u00B7출결"), {QStringLiteral("health"), QStringLiteral("건강\u00B7출결")}},
            {QStringLiteral("기타"),
             {QStringLiteral("parent"), QStringLiteral("학부모상담"), QStringLiteral("etc"),
              QStringLiteral("기타")}},
        };
        QHash<QString, QString> byKey;
        for (const auto &group : groups) {
            // insert() replaces an existing entry, so a key listed in two groups would silently
            // take the label of the later one.
            for (const auto &key : group.keys)
                byKey.insert(key, group.label);
        }
        return byKey;
    }();
    return labels;
}

} // namespace

QString displayLabel(const QString &topic, const QString &fallback)
{
    QString key = text::trim(topic);
    // The fallback replaces a blank topic, not an unknown one: "xyz" with fallback "peer" still
    // gives "기타".
    if (key.isEmpty())
        key = text::trim(fallback);
    return labelsByKey().value(key, QStringLiteral("기타"));
}

} // namespace norvash::CounselingTopics
