#pragma once

#include "account/store/DemoStoreViews.h"

#include <QDate>
#include <QDateTime>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class QWidget;

namespace norvash {

// What the to-do form answers.
struct _TodoFormResult {
    // The entered text, trimmed; empty when deletion was asked for.
    QString title;
    std::optional<QDateTime> due;
    bool weekly = false;
    bool deleteRequested = false;
};

// A deleted to-do kept for its undo: the to-do as it was and its former place
// in the store's list (-1 when it was not there).
struct _TodoUndo {
    Todo todo;
    int position = -1;
};

struct TodayTodoFormOptions {
    QString initialTitle;
    std::optional<QDateTime> initialDue;
    bool initialRepeat = false;
    // Offers "삭제", which closes the form asking for the deletion.
    bool allowDelete = false;
    // The day the due-date picker opens on without a due date.
    QDate today;
};

// The to-do form "할 일 추가" / "할 일 고치기": its content, due date and weekly
// repeat. Closing it by Escape or the barrier after a change asks first.
// Answers none when it was closed without "저장" or "삭제".
QCoro::Task<std::optional<_TodoFormResult>> showTodayTodoForm(QWidget *context, QString title,
                                                              TodayTodoFormOptions options);

} // namespace norvash
