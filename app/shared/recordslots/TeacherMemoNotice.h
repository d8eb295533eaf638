#pragma once

#include "api/OutputDtos.h"

#include <QList>
#include <QStringList>
#include <QWidget>

namespace norvash {

// The teacher memos an AI output carries, one per line in a light grey box
// (key "teacher-memo-notice"). Without texts it stays hidden and takes no
// space.
class TeacherMemoNotice final : public QWidget {
    Q_OBJECT
public:
    explicit TeacherMemoNotice(const QList<OutputTeacherMemoDto> &memos, QWidget *parent = nullptr);

    // The lines shown: each text trimmed, a blank one replaced by the
    // standing request to check, repeats dropped (the first keeps its place).
    static QStringList lines(const QList<OutputTeacherMemoDto> &memos);
    const QStringList &shownLines() const { return m_lines; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QStringList m_lines;
};

} // namespace norvash
