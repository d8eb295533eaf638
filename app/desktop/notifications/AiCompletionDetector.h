#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace norvash {

// One AI work item as one check saw it.
struct AiWorkSnapshot {
    // "session:<id>", "extraction:<id>", "job:<id>" or "output:<id>".
    QString key;
    QString status;
    // What a click opens: "record", "output", "today", or what the service
    // reports for a job ("session").
    QString targetType;
    QString targetId;
    // Items of the output list only.
    std::optional<QString> outputType;
};

// "done", "draft_ready", "succeeded", "failed", "canceled", "cancelled",
// "superseded", "ready", "confirmed".
bool isAiTerminalStatus(const QString &status);
// The terminal statuses that end an item without a notice.
bool isAiQuietStatus(const QString &status);

// The notice of a finished item: "AI 처리에 실패했어요" for "failed", "AI 처리가
// 완료됐어요" otherwise.
QString aiNoticeTitle(const QString &status);
QString aiNoticeBody(const QString &status);

// Texts in the order they were first added; a lookup is a hash lookup.
class OrderedTextMap {
public:
    void insert(const QString &key, const QString &value);
    std::optional<QString> value(const QString &key) const;
    bool contains(const QString &key) const { return m_values.contains(key); }
    void remove(const QString &key);
    const QStringList &keys() const { return m_order; }
    qsizetype size() const { return m_order.size(); }
    void reserve(qsizetype size);

private:
    QStringList m_order;
    QHash<QString, QString> m_values;
};

// Tells which AI work items have just finished, across checks: an item is
// notified once, when it moves from a non-terminal status into a terminal one
// or first shows up, after the first observation, already terminal. The first
// observation only records what it sees.
class AiCompletionDetector {
public:
    explicit AiCompletionDetector(const QHash<QString, QString> &seededStatuses = {},
                                  const QStringList &notified = {});

    // The items to notify, in input order.
    QList<AiWorkSnapshot> observe(const QList<AiWorkSnapshot> &items);
    // The same observation in pieces, so that a long list leaves the event
    // loop room between them: the items from `from` up to `to` in order, their
    // notices added to `notices`; then finishObservation once all are in.
    void observePart(const QList<AiWorkSnapshot> &items, qsizetype from, qsizetype to,
                     QList<AiWorkSnapshot> &notices);
    void finishObservation() { m_initialized = true; }

    bool isInitialized() const { return m_initialized; }
    // Keys that reached a terminal status, in the order they did.
    const QStringList &notified() const { return m_notifiedOrder; }
    bool isNotified(const QString &key) const { return m_notified.contains(key); }
    const OrderedTextMap &statuses() const { return m_statuses; }
    std::optional<QString> lastStatus(const QString &key) const { return m_statuses.value(key); }
    // A notice that could not be shown: the key is forgotten, so the next
    // check offers the item again as a new one.
    void forget(const QString &key);

private:
    void markNotified(const QString &key);

    OrderedTextMap m_statuses;
    QStringList m_notifiedOrder;
    QSet<QString> m_notified;
    bool m_initialized = false;
};

// A server job the program started, as the job-created hook told it.
struct AiJobTarget {
    QString targetId;
    QString targetType;
};

// The registered jobs in the order they were first registered.
class AiJobRegistry {
public:
    // Replaces the target of a known job in place.
    void set(const QString &jobId, AiJobTarget target);
    std::optional<AiJobTarget> value(const QString &jobId) const;
    const QStringList &jobIds() const { return m_order; }
    bool isEmpty() const { return m_order.isEmpty(); }
    void clear();
    // The first job, in registration order, of target type "output" for
    // that output.
    std::optional<QString> jobIdForOutput(const QString &outputId) const;
    // The same for every output at once.
    QHash<QString, QString> firstJobByOutput() const;

private:
    QStringList m_order;
    QHash<QString, AiJobTarget> m_targets;
};

// The persisted state of the notices: {"initialized":…,"statuses":{…},
// "notified":[…],"jobs":{"<job>":{"targetType":…,"targetId":…}}}, members in
// that order.
QString encodeAiNotificationState(const AiCompletionDetector &detector, const AiJobRegistry &registry);

struct DecodedAiNotificationState {
    QHash<QString, QString> statuses;
    QStringList notified;
};
// Adds the stored jobs to `registry` as it reads them and gives the
// detector's seed. Throws on text that is not such an object; the jobs read
// before the fault stay registered.
DecodedAiNotificationState decodeAiNotificationState(const QString &text, AiJobRegistry &registry);

} // namespace norvash
