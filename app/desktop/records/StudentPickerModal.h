#pragma once

#include "account/repositories/LocalMirrorRow.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace norvash {

// One student the chooser lists.
struct StudentPickerEntry {
    QString id;
    std::optional<qint64> number;
    std::optional<QString> name;
};

// The chooser of one student: a search field over a scrolling list that
// shows the students matching the search, each row reading "3번 · 김민준"
// ("—번 · " without a number). Choosing a row calls `onChosen` with the
// student's id. Each page brings its own match rule and list height.
class StudentPickerModal final : public QWidget {
    Q_OBJECT
public:
    // Whether the student is listed for the (trimmed, non-empty) search text.
    using MatchRule = std::function<bool(const StudentPickerEntry &student, const QString &search)>;

    StudentPickerModal(QList<StudentPickerEntry> students, MatchRule match, int listHeight,
                       std::function<void(QString studentId)> onChosen, QWidget *parent = nullptr);

    // The live students of mirrored "students" rows, by "number" ascending
    // (a missing number counts as 0); equal numbers keep their order.
    static QList<StudentPickerEntry> entriesOf(const QList<LocalMirrorRow> &rows);
    // "3번 · 김민준"; "—" for a missing number, nothing for a missing name.
    static QString rowLabel(const StudentPickerEntry &student);
    // The number (empty when none), a space and the name contain the search.
    static bool numberAndNameContain(const StudentPickerEntry &student, const QString &search);
    // The name, or the number written as text, contains the search.
    static bool nameOrNumberContains(const StudentPickerEntry &student, const QString &search);

    // A large dialog under `title` holding the chooser; the chosen id, or
    // none when it was closed without a choice.
    static QCoro::Task<std::optional<QString>> choose(QWidget *context, QString title,
                                                      QList<StudentPickerEntry> students, MatchRule match,
                                                      int listHeight);

    QLineEdit *searchField() const { return m_search; }
    // The ids listed for the current search, in order.
    QStringList shownIds() const;

private:
    void _rebuild();

    QList<StudentPickerEntry> m_students;
    MatchRule m_match;
    std::function<void(QString)> m_onChosen;
    QString m_filter;
    QLineEdit *m_search = nullptr;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_list = nullptr;
    QStringList m_shown;
};

} // namespace norvash
