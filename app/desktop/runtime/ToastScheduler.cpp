/*
 * Turns a schedule's reminder leads into timed candidates, picks those due at a given moment, and
 * delivers a candidate under a key built from its schedule and start. The set of claimed keys ties
 * the steps together: the due list skips keys already in it, delivery adds one before showing, and
 * pruning drops those without a current candidate. Its list gives the stored order and its hash
 * set the fast lookup, so both must change together. Two small helpers check that a run's account
 * scope still holds and compose the reminder text.
 */
#include "desktop/runtime/ToastScheduler.h"

#include "core/Json.h"
#include "core/Text.h"
#include "domain/ReminderLead.h"

#include <algorithm>

namespace norvash {

namespace {

// A lead of 0 stays due this long after the start.
constexpr qint64 kAtStartGraceSeconds = 120;

QString twoDigits(int value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

} // namespace

const QString &ToastCandidate::dedupeKey() const
{
    // Built at the first call and cached, so the id, start and kind must be final before then: a
    // later change to them leaves the old key in place, and a copy takes the cached key along.
    if (m_key.isEmpty()) {
        m_key = scheduleId + u'@' + startsAt.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + u'Z';
        if (kind == eveningBeforeKind)
            m_key += u'@' + kind;
    }
    return m_key;
}

QList<ToastCandidate> toastCandidatesFor(const QString &scheduleId, const QDateTime &startsAt,
                                         const QList<qint64> &leadMinutes)
{
    QList<ToastCandidate> out;
    out.reserve(leadMinutes.size());
    // Held in UTC: a run compares thousands of them, and every local-time
    // value made or compared asks the C library for the zone again.
    const QDateTime start = startsAt.toUTC();
    for (const qint64 minutes : leadMinutes) {
        ToastCandidate candidate;
        candidate.scheduleId = scheduleId;
        candidate.startsAt = start;
        if (minutes == kEveningBeforeReminderMinutes) {
            // addDays rolls over month and year ends.
            const QDate day = startsAt.toLocalTime().date();
            // The day comes from local time: in UTC+9 a start at 08:00 on 14 March is 23:00 UTC on
            // the 13th, and the UTC date would put the reminder on the 12th. A start on 1 March
            // 2026 fires at 21:00 on 28 February.
            candidate.fireAt = QDateTime(day.addDays(-1), QTime(21, 0), Qt::LocalTime).toUTC();
            candidate.kind = ToastCandidate::eveningBeforeKind;
        } else {
            candidate.fireAt = start.addSecs(-minutes * 60);
            candidate.kind = ToastCandidate::primaryKind;
        }
        out.append(std::move(candidate));
    }
    return out;
}

ToastDedupe::ToastDedupe(const QStringList &keys)
{
    // A repeated key keeps its first place, so the list and the set hold the same keys.
    for (const QString &key : keys) {
        if (!m_present.contains(key)) {
            m_present.insert(key);
            m_order.append(key);
        }
    }
}

bool ToastDedupe::claim(const ToastCandidate &candidate)
{
    const QString &key = candidate.dedupeKey();
    if (m_present.contains(key))
        return false;
    m_present.insert(key);
    m_order.append(key);
    return true;
}

void ToastDedupe::retainRelevant(const QList<ToastCandidate> &candidates)
{
    if (m_order.isEmpty())
        return;
    // Only the candidates of the schedules named in the kept keys are
    // written out as keys: a run has tens of thousands of candidates and
    // usually a handful of delivered keys.
    QSet<QString> named;
    // First pass: the part of a key before its first "@". The candidate's id is cut the same way
    // below, so an id that itself contains "@" still meets its key. This may let too many through,
    // and the full keys decide at the end.
    named.reserve(m_order.size());
    for (const QString &key : std::as_const(m_order))
        named.insert(key.left(key.indexOf(u'@')));
    QSet<QString> relevant;
    for (const ToastCandidate &candidate : candidates) {
        if (named.contains(candidate.scheduleId.left(candidate.scheduleId.indexOf(u'@'))))
            relevant.insert(candidate.dedupeKey());
    }
    QStringList kept;
    kept.reserve(m_order.size());
    for (const QString &key : std::as_const(m_order)) {
        if (relevant.contains(key))
            kept.append(key);
        else
            m_present.remove(key);
    }
    m_order = std::move(kept);
}

QString ToastDedupe::toJsonText() const
{
    Json array = Json::array();
    for (const QString &key : m_order)
        array.push_back(json::toStd(key));
    return json::dumpString(array);
}

QList<ToastCandidate> dueToastCandidates(const QList<ToastCandidate> &candidates, const ToastDedupe &dedupe,
                                         const QDateTime &now)
{
    QList<ToastCandidate> due;
    const QDateTime at = now.toUTC();
    const QDateTime graceStart = at.addSecs(-kAtStartGraceSeconds);
    for (const ToastCandidate &candidate : candidates) {
        if (candidate.fireAt > at)
            continue;
        // With lead 0 and a start at 09:00 the candidate is due from 09:00:00 to 09:02:00
        // inclusive. With lead 10 it is due from 08:50 to 09:00, because its fire time differs
        // from the start.
        if (candidate.startsAt < (candidate.fireAt == candidate.startsAt ? graceStart : at))
            continue;
        // This looks without claiming. Leads 30 and 10 of one 09:00 start are both listed at 08:55
        // under one key, and the claim in deliverToastCandidate lets just the first through.
        if (dedupe.contains(candidate))
            continue;
        due.append(candidate);
    }
    std::stable_sort(due.begin(), due.end(),
                     [](const ToastCandidate &a, const ToastCandidate &b) { return a.fireAt < b.fireAt; });
    return due;
}

// The parameters are taken by value because the coroutine still uses them after it suspends, when
// the caller's own may be gone.
QCoro::Task<bool> deliverToastCandidate(ToastCandidate candidate, std::shared_ptr<ToastDedupe> dedupe,
                                        std::shared_ptr<QSet<QString>> inFlight,
                                        std::function<void(std::exception_ptr)> onError,
                                        std::function<QCoro::Task<>()> show)
{
    const QString key = candidate.dedupeKey();
    if (inFlight->contains(key))
        co_return false;
    inFlight->insert(key);
    // Claimed before the display is awaited, so a run that starts meanwhile already finds the key
    // taken.
    if (!dedupe->claim(candidate)) {
        inFlight->remove(key);
        co_return false;
    }
    std::exception_ptr failure;
    try {
        // The call is inside the try as well, so a throw before the first suspension is handled
        // like a failed display.
        auto showing = show();
        co_await showing;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        inFlight->remove(key);
        co_return true;
    }
    try {
        if (onError)
            onError(failure);
    } catch (...) {
        // An error handler that throws ends the task with its exception, but the key must leave
        // the in-flight set first.
        inFlight->remove(key);
        throw;
    }
    inFlight->remove(key);
    co_return false;
}

bool desktopToastScopeMatches(const DesktopToastScope &captured, const DesktopToastScope &present)
{
    // The captured user id is tested for presence because two empty optionals compare equal.
    return captured.epoch == present.epoch && captured.userId && captured.userId == present.userId
        && captured.signedIn && present.signedIn && captured.repositories == present.repositories
        && captured.preferences == present.preferences;
}

QString desktopReminderBody(bool isCounselling, const QDateTime &start, const std::optional<QString> &studentName,
                            const std::optional<QString> &title)
{
    const QTime time = start.toLocalTime().time();
    QString body = twoDigits(time.hour()) + u':' + twoDigits(time.minute());
    // A name or title that trims to nothing counts as absent, so no stray space is added. A
    // counselling ignores the title.
    const QString name = studentName ? text::trim(*studentName) : QString();
    if (!name.isEmpty())
        body += u' ' + name;
    const QString trimmedTitle = title ? text::trim(*title) : QString();
    if (isCounselling)
        body += QStringLiteral(" 상담");
    else if (!trimmedTitle.isEmpty())
        body += u' ' + trimmedTitle;
    else
        body += QStringLiteral(" 일정");
    return body;
}

} // namespace norvash
