#pragma once
// A teacher's year of desktop data in an open account database: one class,
// 500 students, 5k counselling schedules and 10k confirmed sessions (or
// another size).
#include "data/AppDatabase.h"
#include "support/CoroTest.h"

namespace norvash {

inline constexpr int kDesktopAccountStudents = 500;
inline constexpr int kDesktopAccountSessions = 10'000;
inline constexpr int kDesktopAccountSchedules = 5'000;

// The same rows at another size: `students` students, `schedules` schedules an
// hour apart from `firstScheduleSecs` (seconds since the epoch) and `sessions`
// sessions.
inline void fillDesktopAccount(AppDatabase &db, int students, int sessions, int schedules,
                               qint64 firstScheduleSecs = 1772400000)
{
    // Numbers are spliced in by hand: the statements' printf patterns would
    // read as QString::arg markers.
    const QString studentCount = QString::number(students);
    const QString scheduleCount = QString::number(schedules);
    const QString statements[] = {
        QStringLiteral("INSERT INTO classes (id, local_updated_at, academic_year, grade, name)"
                       " VALUES ('c1', 1772400000, 2026, 2, '3반')"),
        QStringLiteral("WITH RECURSIVE seq(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM seq WHERE i < ") + studentCount
            + QStringLiteral(") INSERT INTO students (id, local_updated_at, class_id, name, number)"
                             " SELECT printf('s%04d', i), 1772400000, 'c1', printf('학생%d', i), i FROM seq"),
        QStringLiteral("WITH RECURSIVE seq(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM seq WHERE i < ") + scheduleCount
            + QStringLiteral(") INSERT INTO schedules (id, local_updated_at, student_id, type, title, starts_at, pre_memo,"
                             " notify_minutes_before, one_tap_record)"
                             " SELECT printf('sc%05d', i), 1772400000, printf('s%04d', 1 + i % ") + studentCount
            + QStringLiteral("), 'counsel', CASE WHEN i % 3 = 0 THEN NULL ELSE '진로 상담' END, ")
            + QString::number(firstScheduleSecs) + QStringLiteral(" + i * 3600, '준비물 확인', '[10,1440]', 0 FROM seq"),
        QStringLiteral("WITH RECURSIVE seq(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM seq WHERE i < ")
            + QString::number(sessions)
            + QStringLiteral(") INSERT INTO sessions (id, local_updated_at, student_id, schedule_id, topics, source, status,"
                             " occurred_at, academic_year, input_text, final_text, format_key)"
                             " SELECT printf('r%05d', i), 1772400000, printf('s%04d', 1 + i % ") + studentCount
            + QStringLiteral("), CASE WHEN i % 2 = 0 THEN printf('sc%05d', 1 + i % ") + scheduleCount
            + QStringLiteral(") ELSE NULL END,"
                             " '[\"career\",\"진로 상담\",\"school_life\"]', CASE WHEN i % 4 = 0 THEN 'voice' ELSE 'text' END,"
                             " 'confirmed', 1772400000 - i * 600, 2026,"
                             " printf('학생과 진로에 대해 이야기했다. 기록 %d번. 다음 주에 다시 만나기로 했다.', i),"
                             " printf('진로 상담 정리 %d: 학생의 관심 분야와 준비 계획을 확인함.', i), 'fmt_neis' FROM seq"),
    };
    for (const QString &sql : statements)
        test::runCoro(db.runStatement(sql));
}

inline void fillDesktopAccount(AppDatabase &db)
{
    fillDesktopAccount(db, kDesktopAccountStudents, kDesktopAccountSessions, kDesktopAccountSchedules);
}

} // namespace norvash
