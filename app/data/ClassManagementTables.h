#pragma once

#include "data/TableDeclaration.h"

namespace norvash {

// The class-management tables: mirrored rows of the teacher's attendance
// marks, timetable, day memos and to-dos. Each begins with the mirror columns
// (SyncColumns). The calendar-day columns (`date` of attendance and memos,
// `due_date` of todos) are declared as date-times but hold the local day as
// "yyyy-MM-dd" text, which is what makes one attendance row per student and
// day under the unique key.

// `attendance`: one mark of one student on one school day; unique on
// (student_id, date), deleted rows included.
struct AttendanceRows {
    static const TableDeclaration &declaration();
};

// `timetable_slots`: the subject of one period of one weekday in a school year
// and semester; unique on (academic_year, semester, day_of_week, period).
struct TimetableSlotRows {
    static const TableDeclaration &declaration();
};

// `memos`: the calendar's day memos; a day may hold several.
struct MemoRows {
    static const TableDeclaration &declaration();
};

// `todos`: the teacher's to-do list; done exactly when done_at is set.
struct TodoRows {
    static const TableDeclaration &declaration();
};

} // namespace norvash
