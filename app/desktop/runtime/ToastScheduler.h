#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace norvash {

// One reminder occurrence of a schedule.
struct ToastCandidate {
    static inline const QString primaryKind = QStringLiteral("primary");
    static inline const QString eveningBeforeKind = QStringLiteral("evening-before");

    QString scheduleId;
    // Instants, held in UTC.
    QDateTime startsAt;
    QDateTime fireAt;
    // primaryKind for a minutes-before reminder, eveningBeforeKind for the
    // evening before.
    QString kind;

    // The schedule id, "@" and the start in UTC ("2026-03-14T00:00:00.000Z"),
    // then "@evening-before" for that kind. The lead is not part of it, so
    // every minutes-before reminder of one start shares one key.
    const QString &dedupeKey() const;

private:
    mutable QString m_key;
};

// The reminder leads of one schedule as occurrences: 1440 is 21:00 local on
// the calendar day before the start, any other lead the start minus that
// many minutes.
QList<ToastCandidate> toastCandidatesFor(const QString &scheduleId, const QDateTime &startsAt,
                                         const QList<qint64> &leadMinutes);

// The reminder keys delivered so far, in the order they were delivered.
class ToastDedupe {
public:
    ToastDedupe() = default;
    explicit ToastDedupe(const QStringList &keys);

    // Adds the candidate's key; true when it was not there yet.
    bool claim(const ToastCandidate &candidate);
    bool contains(const ToastCandidate &candidate) const { return m_present.contains(candidate.dedupeKey()); }
    // Forgets every key that none of the candidates has.
    void retainRelevant(const QList<ToastCandidate> &candidates);
    QStringList keys() const { return m_order; }
    // The keys as the JSON array stored in the preferences.
    QString toJsonText() const;

private:
    QStringList m_order;
    QSet<QString> m_present;
};

// The candidates due at `now` and not delivered yet, earliest fire time
// first. A minutes-before reminder is due from its fire time up to the start
// inclusive; an at-start one (lead 0) up to two minutes after the start.
QList<ToastCandidate> dueToastCandidates(const QList<ToastCandidate> &candidates, const ToastDedupe &dedupe,
                                         const QDateTime &now);

// Shows one due candidate once: true when this call displayed it. The key
// stays claimed after a failed display, so that reminder is not shown again;
// `onError` hears the failure. A second delivery of a key already in flight,
// or of one already delivered, does nothing and gives false.
QCoro::Task<bool> deliverToastCandidate(ToastCandidate candidate, std::shared_ptr<ToastDedupe> dedupe,
                                        std::shared_ptr<QSet<QString>> inFlight,
                                        std::function<void(std::exception_ptr)> onError,
                                        std::function<QCoro::Task<>()> show);

// What a reminder run captured of the account scope at its start.
struct DesktopToastScope {
    QString epoch;
    std::optional<QString> userId;
    bool signedIn = false;
    const void *repositories = nullptr;
    const void *preferences = nullptr;
};
// A run stays current while the epochs are equal, the captured user id is
// present and equals the present one, the session was and is signed in, and
// the repository set and the preferences are the very same objects.
bool desktopToastScopeMatches(const DesktopToastScope &captured, const DesktopToastScope &present);

// "09:05 김하나 상담", "14:00 학부모 면담", "14:00 일정".
QString desktopReminderBody(bool isCounselling, const QDateTime &start, const std::optional<QString> &studentName,
                            const std::optional<QString> &title);

} // namespace norvash
