#pragma once

#include <QWidget>

#include <functional>

namespace norvash {

// The two tabs above a student's body, "기록" and "학생부": the selected one
// in dark text over a 2-pixel dark underline, the other muted.
class StudentTabs final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StudentTabs)

public:
    // `onSelect` gets true for 학생부.
    StudentTabs(bool showStudentRecord, std::function<void(bool showStudentRecord)> onSelect, QWidget *parent = nullptr);

    bool showsStudentRecord() const { return m_showStudentRecord; }
    void setShowStudentRecord(bool showStudentRecord);
    // The tab's button: 0 is 기록, 1 is 학생부.
    QWidget *tab(int index) const { return m_tabs[index]; }

private:
    bool m_showStudentRecord;
    QWidget *m_tabs[2] = {};
};

} // namespace norvash
