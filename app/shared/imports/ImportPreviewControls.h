#pragma once

#include "shared/models/Student.h"

#include <QDateTime>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QPushButton;
class QVBoxLayout;

namespace norvash {

class M4Repository;

// The pieces the import's review screens share.

// The account's live students as phone-model students with an empty class
// label, in the repository's order. StateException without an account.
QCoro::Task<QList<mobile::Student>> _repositoryStudents(QWidget *context);

// Names of the students found in a text: ambiguous when a name fits several
// students (or is unsure) or more than one student is named; the student
// when exactly one is named for sure.
struct StudentMatchResult {
    bool ambiguous = false;
    std::optional<QString> studentId;

    bool operator==(const StudentMatchResult &) const = default;
};
StudentMatchResult _studentMatch(const QList<mobile::Student> &students, const QString &text);

// "날짜 모름" for none, else "2026년 3월 5일".
QString _dateLabel(const std::optional<QDate> &date);

// Asks "가져오기를 그만둘까요?"; true only for "지우고 나가기".
QCoro::Task<bool> _confirmDeleteImport(QWidget *context);

// Asks as above and, on "지우고 나가기", deletes the import's record and
// files; true once they are gone. A failed deletion shows its message on
// `context` and gives false, as does a context that went away meanwhile.
QCoro::Task<bool> _askAndDeleteImport(QWidget *context, std::shared_ptr<M4Repository> repository, QString recordId);

// The select field "학생": "학생 미지정" and the account's students by
// number, loaded once when the field is first shown; only "학생 미지정"
// while they load or when loading failed. A preselected id that is not
// among them shows no choice.
class _StudentDropdown final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(_StudentDropdown)

public:
    _StudentDropdown(std::optional<QString> studentId, std::function<void(std::optional<QString>)> onChanged,
                     QWidget *parent = nullptr);

    void setStudentId(std::optional<QString> studentId);
    // The students offered after "학생 미지정" (empty until loaded).
    const QList<mobile::Student> &students() const { return m_students; }
    bool isLoaded() const { return m_loaded; }
    // The field (rebuilt when the list arrives).
    QWidget *field() const { return m_field; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    QCoro::Task<> _load();
    void _rebuild();

    std::optional<QString> m_studentId;
    std::function<void(std::optional<QString>)> m_onChanged;
    QList<mobile::Student> m_students;
    bool m_loadStarted = false;
    bool m_loaded = false;
    QVBoxLayout *m_layout = nullptr;
    QWidget *m_field = nullptr;
};

// The foot of a review screen: a thin line and, at the right,
// "가져오기 지우기" and "저장" ("저장 중…" while saving).
class _PreviewSaveBar final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(_PreviewSaveBar)

public:
    _PreviewSaveBar(bool saving, std::function<void()> onSave, std::function<void()> onDelete,
                    QWidget *parent = nullptr);

    void setSaving(bool saving);
    QPushButton *saveButton() const { return m_save; }
    QPushButton *deleteButton() const { return m_delete; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPushButton *m_save = nullptr;
    QPushButton *m_delete = nullptr;
};

} // namespace norvash
