/*
 * Shows a dialog that asks which student a call file belongs to and on which day the call took
 * place. The answers live in m_studentId and m_callTime, and the fields on screen are only views
 * built from them. A change therefore runs in a fixed order: store the new value, build a fresh
 * field from it, swap that into its slot, then focus it. The date takes a detour through a
 * coroutine that waits for the date sheet. The answer leaves through show(), which hands back the
 * form's details on "저장" and none on "취소".
 */
#include "shared/imports/CallImportDialog.h"

#include "core/Async.h"
#include "shared/records/RecordKindIcon.h"
#include "shared/imports/ImportPreviewControls.h"
#include "ui/DsDialog.h"
#include "ui/KoreanWordText.h"
#include "ui/PhoneSheets.h"
#include "ui/Tokens.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

namespace norvash {

namespace {

const QDate kCallEarliestDay(2000, 1, 1);

// The field in its slot, the old one gone.
void replaceCallField(QVBoxLayout *slot, QWidget *&current, QWidget *next)
{
    if (current) {
        // Out of the dialog at once; deleted once its own handler has returned.
        current->hide();
        // Losing its parent also takes the old field out of the slot's layout, so the slot never
        // holds two fields with the same object name.
        current->setParent(nullptr);
        current->deleteLater();
    }
    // `current` refers to the dialog's own member, so a caller that focuses the member afterwards
    // reaches the new field.
    current = next;
    slot->addWidget(next);
    // Shown with its dialog, not one event later.
    next->show();
}

} // namespace

// The initialisers read m_args, since `args` has been moved from by then. The call time is made
// local first because the date label, the sheet and the rebuilt QDateTime all work in local time:
// 16:00 UTC on 1 March is already 2 March at UTC+9.
CallImportDialog::CallImportDialog(CallImportDialogArgs args, QWidget *parent)
    : QWidget(parent)
    , m_args(std::move(args))
    , m_studentId(m_args.initialStudentId)
    , m_callTime(m_args.callTime.toLocalTime())
{
    setObjectName(QStringLiteral("call-import-body"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);

    if (m_args.label) {
        auto *row = new QHBoxLayout;
        row->setSpacing(8);
        auto *icon = new QLabel(this);
        icon->setObjectName(QStringLiteral("call-import-icon"));
        icon->setPixmap(recordKindIcon(RecordKind::parentCall, 20, QColor::fromRgba(tokens::ink)).pixmap(20, 20));
        icon->setFixedSize(20, 20);
        row->addWidget(icon, 0, Qt::AlignVCenter);
        auto *label = new KoreanWordText(*m_args.label, TextRole::body, this);
        label->setObjectName(QStringLiteral("call-import-label"));
        label->setWeightOverride(600);
        row->addWidget(label, 1);
        column->addLayout(row);
    }

    // Each field gets a slot of its own, so a replacement returns to the same place in the column.
    m_studentSlot = new QVBoxLayout;
    m_studentSlot->setContentsMargins(0, 0, 0, 0);
    column->addLayout(m_studentSlot);
    m_dateSlot = new QVBoxLayout;
    m_dateSlot->setContentsMargins(0, 0, 0, 0);
    column->addLayout(m_dateSlot);
    _rebuildStudent();
    _rebuildDate();
}

void CallImportDialog::_rebuildStudent()
{
    // The option without an id comes first and stands for no student, so an earlier choice can be
    // taken back.
    QList<DSSelectField<QString>::Option> options{{std::nullopt, QStringLiteral("학생 미지정")}};
    for (const mobile::Student &student : std::as_const(m_args.students))
        options.append({student.id, student.label()});
    QPointer<CallImportDialog> self(this);
    auto *field = new DSSelectField<QString>(m_studentId, QStringLiteral("학생"), std::move(options),
                                             [self](std::optional<QString> chosen) {
                                                 if (!self)
                                                     return;
                                                 // Stored before the rebuild, which reads m_studentId
                                                 // to select the option.
                                                 self->m_studentId = std::move(chosen);
                                                 self->_rebuildStudent();
                                                 self->_focusField(self->m_studentField);
                                             });
    field->setObjectName(QStringLiteral("call-import-student"));
    replaceCallField(m_studentSlot, m_studentField, field);
}

void CallImportDialog::_rebuildDate()
{
    QPointer<CallImportDialog> self(this);
    auto *field = new DsDialogField(QStringLiteral("통화 날짜"), _dateLabel(m_callTime.date()), [self] {
        if (self)
            self->_pickDate();
    });
    field->setObjectName(QStringLiteral("call-import-date"));
    replaceCallField(m_dateSlot, m_dateField, field);
}

// Handles both shapes of field: a select that has a DsDialogField somewhere inside it, and a field
// that is one itself. Null does nothing.
void CallImportDialog::_focusField(QWidget *field)
{
    // The focus stays on the field just changed, not on the one after it.
    if (auto *shown = field ? field->findChild<DsDialogField *>() : nullptr)
        shown->box()->setFocus(Qt::OtherFocusReason);
    else if (auto *own = qobject_cast<DsDialogField *>(field))
        own->box()->setFocus(Qt::OtherFocusReason);
}

void CallImportDialog::_pickDate()
{
    launchDetached(_askDate(), QStringLiteral("call import date"));
}

// The dialog may be destroyed while the sheet is open, so no member is touched after the wait
// until `self` is checked. A dismissed sheet changes nothing. A call at 14:35 on 3 March with 1
// March chosen becomes 14:35 on 1 March.
QCoro::Task<> CallImportDialog::_askDate()
{
    QPointer<CallImportDialog> self(this);
    Clock &clock = m_args.clock ? *m_args.clock : Clock::system();
    // The upper limit is one day past now: at 15:00 on 10 May it is 15:00 on 11 May.
    const QDateTime latest = clock.now().toLocalTime().addDays(1);
    auto ask = ui::phone::showDateSheet(this, QDateTime(kCallEarliestDay, QTime(0, 0)), m_callTime, latest, clock);
    const std::optional<QDate> chosen = co_await std::move(ask);
    if (!self || !chosen)
        co_return;
    // The day changes; the call's time of day stays.
    m_callTime = QDateTime(*chosen, m_callTime.time());
    _rebuildDate();
    _focusField(m_dateField);
}

QCoro::Task<std::optional<_CallImportDetails>> CallImportDialog::show(QWidget *context, CallImportDialogArgs args)
{
    auto task = showDsDialog<_CallImportDetails>(context, [args = std::move(args)](ModalOverlay &overlay) -> QWidget * {
        // The button handlers hold guarded pointers, so a press that arrives after the overlay or
        // the form is gone does nothing.
        QPointer<ModalOverlay> guarded(&overlay);
        auto *body = new CallImportDialog(args);
        QPointer<CallImportDialog> form(body);
        auto *cancel = new DsDialogAction(
            QStringLiteral("취소"),
            [guarded] {
                if (guarded)
                    guarded->pop();
            },
            DsDialogActionKind::assistive);
        cancel->setObjectName(QStringLiteral("call-import-cancel"));
        // Saving without a student is allowed: "저장" is never disabled.
        auto *save = new DsDialogAction(QStringLiteral("저장"), [guarded, form] {
            // The details are read at the press, so they carry the last choices made. std::any
            // gives back only the exact type it holds, so what details() returns and the type
            // named in the showDsDialog call must change together.
            if (guarded && form)
                guarded->pop(std::any(form->details()));
        });
        save->setObjectName(QStringLiteral("call-import-save"));
        auto *dialog = new DsDialog(QStringLiteral("통화 파일 저장"), body, {cancel, save}, DsDialogSize::medium);
        dialog->setObjectName(QStringLiteral("call-import-dialog"));
        return dialog;
    });
    co_return co_await std::move(task);
}

} // namespace norvash
