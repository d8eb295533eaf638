#pragma once

#include "domain/ReminderLead.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace norvash::mobile {

// The parts of a reservation a caller may leave out, with their defaults.
struct ScheduleOptions {
    std::optional<QString> id;
    std::optional<QString> preMemo;
    bool hasRecord = false;
    bool isCounsel = true;
    bool oneTapRecord = false;
    int notifyMinutesBefore = kDefaultReminderLeadMinutes;
    bool remindEveningBefore = false;
    // Every reminder offset in minutes (1440: the evening before). When not
    // given: notifyMinutesBefore, then 1440 when remindEveningBefore is set.
    std::optional<QList<int>> notificationMinutesBefore;
};

// A reservation as the phone screens show it. Immutable once built.
class Schedule {
public:
    Schedule(QString classLabel, QDateTime date, QString studentName, std::optional<QString> studentId, QString time,
             QString title, ScheduleOptions options = {});

    // The reservation's start as stored; only its calendar day counts.
    const QDateTime &date() const { return m_date; }
    const std::optional<QString> &id() const { return m_id; }
    const std::optional<QString> &studentId() const { return m_studentId; }
    // "HH:MM".
    const QString &time() const { return m_time; }
    const QString &studentName() const { return m_studentName; }
    const QString &classLabel() const { return m_classLabel; }
    // "상담" when the given title was blank.
    const QString &title() const { return m_title; }
    const std::optional<QString> &preMemo() const { return m_preMemo; }
    bool hasRecord() const { return m_hasRecord; }
    bool isCounsel() const { return m_isCounsel; }
    bool oneTapRecord() const { return m_oneTapRecord; }
    int notifyMinutesBefore() const { return m_notifyMinutesBefore; }
    bool remindEveningBefore() const { return m_remindEveningBefore; }
    const QList<int> &notificationMinutesBefore() const { return m_notificationMinutesBefore; }

    // The local date-time of the day of date() at the hour and minute of
    // time(). Throws FormatException when time() is not two whole numbers
    // joined by ":".
    QDateTime startsAt() const;

private:
    QDateTime m_date;
    std::optional<QString> m_id;
    std::optional<QString> m_studentId;
    QString m_time;
    QString m_studentName;
    QString m_classLabel;
    QString m_title;
    std::optional<QString> m_preMemo;
    bool m_hasRecord;
    bool m_isCounsel;
    bool m_oneTapRecord;
    int m_notifyMinutesBefore;
    bool m_remindEveningBefore;
    QList<int> m_notificationMinutesBefore;
};

} // namespace norvash::mobile
