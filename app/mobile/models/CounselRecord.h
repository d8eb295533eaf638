#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

namespace norvash::mobile {

// The parts of a counselling record a caller may leave out, with their defaults.
struct CounselRecordOptions {
    std::optional<QString> recordId;
    std::optional<QString> scheduleId;
    std::optional<QStringList> suggestedTopics;
    bool hasPdf = false;
    bool needsReview = false;
    QString status = QStringLiteral("confirmed");
    QString draftText;
    std::optional<QString> originalText;
    std::optional<QString> asrText;
    QStringList history;
    // The session holds a change that has not reached the service yet.
    bool awaitingSync = false;
    // The service kept another device's version of the session over this
    // device's, whose version went aside as a conflict copy.
    bool hasConflict = false;
};

// A counselling record as the phone screens show it: one per counselling
// session. The format key, draft text, review flag, status, topics and
// history change in place through the store's operations; the rest is fixed.
class CounselRecord {
public:
    // Topics and suggested topics are kept as their display labels, each once,
    // in first-seen order.
    CounselRecord(QString classLabel, QDateTime occurredAt, QString formatKey, QString id, QString sourceLabel,
                  QString studentName, std::optional<QString> studentId, const QStringList &topics,
                  CounselRecordOptions options = {});

    // The counselling session's id.
    const QString &id() const { return m_id; }
    const std::optional<QString> &recordId() const { return m_recordId; }
    const std::optional<QString> &studentId() const { return m_studentId; }
    const std::optional<QString> &scheduleId() const { return m_scheduleId; }
    const QDateTime &occurredAt() const { return m_occurredAt; }
    // The student's name, or "학생 미지정".
    const QString &studentName() const { return m_studentName; }
    const QString &classLabel() const { return m_classLabel; }
    const QStringList &topics() const { return m_topics; }
    QStringList &topics() { return m_topics; }
    const std::optional<QStringList> &suggestedTopics() const { return m_suggestedTopics; }
    // "녹음" or "글로 입력".
    const QString &sourceLabel() const { return m_sourceLabel; }
    const QString &formatKey() const { return m_formatKey; }
    void setFormatKey(QString formatKey) { m_formatKey = std::move(formatKey); }
    bool hasPdf() const { return m_hasPdf; }
    bool needsReview() const { return m_needsReview; }
    void setNeedsReview(bool needsReview) { m_needsReview = needsReview; }
    // The session status wire name ("draft_ready", "confirmed", …).
    const QString &status() const { return m_status; }
    void setStatus(QString status) { m_status = std::move(status); }
    const QString &draftText() const { return m_draftText; }
    void setDraftText(QString draftText) { m_draftText = std::move(draftText); }
    const std::optional<QString> &originalText() const { return m_originalText; }
    const std::optional<QString> &asrText() const { return m_asrText; }
    // History lines, newest first.
    const QStringList &history() const { return m_history; }
    QStringList &history() { return m_history; }
    bool awaitingSync() const { return m_awaitingSync; }
    bool hasConflict() const { return m_hasConflict; }

private:
    QString m_id;
    std::optional<QString> m_recordId;
    std::optional<QString> m_studentId;
    std::optional<QString> m_scheduleId;
    QDateTime m_occurredAt;
    QString m_studentName;
    QString m_classLabel;
    QStringList m_topics;
    std::optional<QStringList> m_suggestedTopics;
    QString m_sourceLabel;
    QString m_formatKey;
    bool m_hasPdf;
    bool m_needsReview;
    QString m_status;
    QString m_draftText;
    std::optional<QString> m_originalText;
    std::optional<QString> m_asrText;
    QStringList m_history;
    bool m_awaitingSync;
    bool m_hasConflict;
};

} // namespace norvash::mobile
