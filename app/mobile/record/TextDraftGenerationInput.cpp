/*
 * Freezes what one AI draft is made from and later turns the finished draft into a stored record,
 * so that persist saves the same student, time, text and session id that make fixed at the start.
 */
#include "mobile/record/TextDraftGenerationInput.h"

#include "core/Text.h"

#include <QUuid>

namespace norvash::mobile {

namespace {

// Two names that map to the same topic yield one entry, at the place of the first. For names
// mapping to A, B, A the result is A, B.
QList<CounselTopic> textDraftTopics(const QStringList &names)
{
    QList<CounselTopic> topics;
    for (const QString &name : names) {
        const CounselTopic topic = CounselTopicWire::fromLabel(name);
        if (!topics.contains(topic))
            topics.append(topic);
    }
    return topics;
}

} // namespace

TextDraftGenerationInput TextDraftGenerationInput::make(QString studentId, QDateTime occurredAt,
                                                        const QString &rawText, std::optional<QString> scheduleId,
                                                        std::optional<QString> sessionId)
{
    TextDraftGenerationInput input;
    input.studentId = std::move(studentId);
    input.occurredAt = std::move(occurredAt);
    input.rawText = text::trim(rawText);
    input.scheduleId = std::move(scheduleId);
    input.sessionId = sessionId ? *sessionId : QUuid::createUuid().toString(QUuid::WithoutBraces);
    return input;
}

QCoro::Task<CounselRecordPtr> TextDraftGenerationInput::persist(MobileStore &store, QString draftText,
                                                                AiDraftOptions options,
                                                                QStringList suggestedTopics) const
{
    // The suggested topics and the teacher's chosen ones go to the store as two separate lists,
    // each with its own duplicates removed.
    auto adding = store.addRecordFromDraft(std::move(draftText), options.formatKey, sessionId, occurredAt, rawText,
                                           scheduleId, studentId, textDraftTopics(suggestedTopics),
                                           textDraftTopics(options.topics));
    CounselRecordPtr record = co_await std::move(adding);
    co_return record;
}

} // namespace norvash::mobile
