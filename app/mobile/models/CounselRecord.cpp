/*
 * Turns loose session values into the phone's record object. The constructor moves each value into
 * its field, except the topics and suggested topics, which first pass through one helper that
 * yields display labels without repeats.
 */
#include "mobile/models/CounselRecord.h"

#include "domain/CounselingTopics.h"

namespace norvash::mobile {

namespace {

// Duplicates are judged by label, not by topic, so two topics that share a label give one entry,
// at the place of the first.
QStringList displayLabels(const QStringList &topics)
{
    QStringList labels;
    for (const QString &topic : topics) {
        const QString label = CounselingTopics::displayLabel(topic);
        if (!labels.contains(label))
            labels.append(label);
    }
    return labels;
}

} // namespace

CounselRecord::CounselRecord(QString classLabel, QDateTime occurredAt, QString formatKey, QString id,
                             QString sourceLabel, QString studentName, std::optional<QString> studentId,
                             const QStringList &topics, CounselRecordOptions options)
    : m_id(std::move(id))
    , m_recordId(std::move(options.recordId))
    , m_studentId(std::move(studentId))
    , m_scheduleId(std::move(options.scheduleId))
    , m_occurredAt(std::move(occurredAt))
    , m_studentName(std::move(studentName))
    , m_classLabel(std::move(classLabel))
    , m_topics(displayLabels(topics))
    , m_sourceLabel(std::move(sourceLabel))
    , m_formatKey(std::move(formatKey))
    , m_hasPdf(options.hasPdf)
    , m_needsReview(options.needsReview)
    , m_status(std::move(options.status))
    , m_draftText(std::move(options.draftText))
    , m_originalText(std::move(options.originalText))
    , m_asrText(std::move(options.asrText))
    , m_history(std::move(options.history))
    , m_awaitingSync(options.awaitingSync)
    , m_hasConflict(options.hasConflict)
{
    // Without suggestions the field stays empty, which keeps "none given" apart from a given list
    // that holds nothing.
    if (options.suggestedTopics)
        m_suggestedTopics = displayLabels(*options.suggestedTopics);
}

} // namespace norvash::mobile
