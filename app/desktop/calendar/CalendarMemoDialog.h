#pragma once

#include <QDate>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace norvash {

class CalendarPage;
class DemoStore;

// Whether the text, without surrounding white space, differs from the
// memo's (none counts as empty).
bool _memoChanged(const QString &text, const std::optional<QString> &initial);

// Where the memo opened at `index` stands in the day's list now: the
// position of its id when it had one (none once that memo is gone, so a
// reload that moved it never redirects the write), else `index`.
std::optional<int> _dayMemoPosition(const DemoStore &store, QDate day, const std::optional<QString> &memoId, int index);

// "날짜 메모" on the page's selected day: adds a memo, or with `index`
// changes or deletes the memo at that position whose text is `initial`.
// The write runs after the dialog has closed, under the page's mutation
// controller, and only while the page is shown. Completes once closed and
// written.
QCoro::Task<> showCalendarMemoDialog(CalendarPage &page, std::optional<int> index, std::optional<QString> initial);

} // namespace norvash
