#pragma once

#include "core/Json.h"

#include <QDate>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace norvash {

class AiFeedbackBar;
class Clock;
class M4Repository;
class _PreviewSaveBar;
class _StudentDropdown;

struct DocumentImportPreviewArgs {
    std::shared_ptr<M4Repository> repository;
    QString recordId;
    // The extraction's "result": "title", "activity", "summary", "doc_date"
    // and "forbidden_suspects".
    Json result = Json::object();
    std::optional<QString> initialStudentId;
    // The date sheet's today; null: the system clock.
    Clock *clock = nullptr;
};

// "서류 미리보기": the review of an extracted document. The teacher corrects
// its title, date, activity and summary and picks the student; "저장" stores
// it as a reviewed document and "가져오기 지우기" throws the import away. It
// closes itself after either; its back link keeps the import pending.
class DocumentImportPreviewScreen final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DocumentImportPreviewScreen)

public:
    explicit DocumentImportPreviewScreen(DocumentImportPreviewArgs args, QWidget *parent = nullptr);
    ~DocumentImportPreviewScreen() override;

    QLineEdit *titleField() const { return m_title; }
    QLineEdit *activityField() const { return m_activity; }
    QPlainTextEdit *summaryField() const { return m_summary; }
    QPushButton *dateField() const { return m_dateButton; }
    _StudentDropdown *studentField() const { return m_students; }
    AiFeedbackBar *feedbackBar() const { return m_feedback; }
    const std::optional<QDate> &documentDate() const { return m_date; }
    const std::optional<QString> &studentId() const { return m_studentId; }
    bool hasAmbiguousStudentMatch() const { return _hasAmbiguousStudentMatch; }
    bool isSaving() const { return m_saving; }

    // The texts of the result's "title", "activity" and "summary", joined by
    // line breaks: what the students' names are looked for in.
    static QString _matchingText(const Json &result);

    void setDocumentDate(std::optional<QDate> date);
    void setStudentId(std::optional<QString> studentId);
    QCoro::Task<> _pickDate();
    QCoro::Task<> _save();
    QCoro::Task<> _cancel();

protected:
    void showEvent(QShowEvent *event) override;

private:
    QCoro::Task<> _matchLater();
    void _setSaving(bool saving);
    void _close();

    DocumentImportPreviewArgs m_args;
    std::optional<QDate> m_date;
    std::optional<QString> m_studentId;
    bool _hasAmbiguousStudentMatch = false;
    bool m_saving = false;
    bool m_lateMatchStarted = false;

    QLineEdit *m_title = nullptr;
    QLineEdit *m_activity = nullptr;
    QPlainTextEdit *m_summary = nullptr;
    QPushButton *m_dateButton = nullptr;
    QLabel *m_ambiguity = nullptr;
    _StudentDropdown *m_students = nullptr;
    AiFeedbackBar *m_feedback = nullptr;
    _PreviewSaveBar *m_saveBar = nullptr;
};

} // namespace norvash
