#pragma once

#include "mobile/state/MobileStore.h"
#include "shared/ai/AiDraftOptions.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <optional>

namespace norvash::mobile {

// What one AI draft of a typed counselling note is made from, fixed when the
// teacher starts it.
struct TextDraftGenerationInput {
    QString studentId;
    QDateTime occurredAt;
    // The typed text, trimmed.
    QString rawText;
    std::optional<QString> scheduleId;
    // The screen's session id, or a new UUID v4 for each start without one.
    QString sessionId;

    // `sessionId` none: a fresh UUID v4.
    static TextDraftGenerationInput make(QString studentId, QDateTime occurredAt, const QString &rawText,
                                         std::optional<QString> scheduleId, std::optional<QString> sessionId);

    // Adds the draft as a new typed counselling record; the store writes at
    // most one record per session id, so a repeat hands back the first.
    // Topics come as wire names or labels (the options' keys, the service's
    // suggestions).
    QCoro::Task<CounselRecordPtr> persist(MobileStore &store, QString draftText, AiDraftOptions options,
                                          QStringList suggestedTopics) const;
};

} // namespace norvash::mobile
