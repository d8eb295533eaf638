#pragma once

#include <QWidget>

#include <qcoro/qcorotask.h>

#include <array>
#include <functional>

class QBoxLayout;

namespace norvash {

// The statements a teacher ticks before a school-record text is confirmed
// (key "record-slot-confirm-checklist"): two always, a third about the
// school's identity when asked for. "확정" is enabled once every shown
// statement is ticked; the counts above them only inform. The ticks live
// only while the list is shown.
class RecordSlotConfirmChecklist final : public QWidget {
    Q_OBJECT
public:
    struct Options {
        // The statement "학교 이름·재단·축제·별칭이 없어요".
        bool showSchoolIdentity = false;
        // Expressions that may not be written.
        int forbiddenCount = 0;
        // Sentences to polish.
        int styleCount = 0;
        // Evidence items the text does not use.
        int skippedEvidenceCount = 0;
    };
    using Confirm = std::function<QCoro::Task<>()>;

    RecordSlotConfirmChecklist(Options options, Confirm onConfirm, QWidget *parent = nullptr);

    // Every shown statement is ticked.
    bool isReady() const;
    bool isBusy() const { return m_busy; }
    bool isTicked(int statement) const { return m_ticks.at(statement); }

    // Runs the confirmation as "확정" does. A failure of `onConfirm` comes
    // back out of this task once the list is usable again; the button's own
    // press leaves it to the detached launcher's log, since `onConfirm`
    // reports its own failures.
    QCoro::Task<> confirm();

private:
    void _rebuild();

    Options m_options;
    Confirm m_onConfirm;
    std::array<bool, 3> m_ticks{false, false, false};
    bool m_busy = false;
    QBoxLayout *m_layout = nullptr;
    QWidget *m_content = nullptr;
};

// Shows the fixed text a slot is confirmed with ("특이사항 없음") in a large
// dialog titled "이 내용으로 확정할까요?" with the three statements; true only
// when the teacher ticked them and pressed "확정". "취소", Escape and a tap
// beside the dialog answer false.
QCoro::Task<bool> showFixedRecordTextConfirmDialog(QWidget *context, QString text);

} // namespace norvash
