#pragma once

#include "api/ErrorRecord.h"

#include <QList>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>

class QCheckBox;
class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace norvash {

class ApiClient;
class ErrorReporter;
class ReportMessageField;
class SupportPageFrame;
class SupportPrimaryButton;

// The settings page's problem report: the teacher describes a problem and
// may send this installation's recent error records with it; the service
// answers with a report id that the page then shows. Pushed as a page by the
// settings page; it leaves without a result (`popped`).
class ReportProblemPage final : public QWidget {
    Q_OBJECT
public:
    static constexpr int maxMessageLength = 2000;

    // `reporter`: the process-wide one when null.
    explicit ReportProblemPage(ApiClient &client, ErrorReporter *reporter = nullptr, QWidget *parent = nullptr);

    bool isBusy() const { return m_busy; }
    // While no report id is held and the trimmed message is not empty.
    bool isDirty() const;
    const std::optional<QString> &reportId() const { return m_reportId; }
    // The records taken when the page was made, oldest first.
    const QList<ErrorRecord> &recentRecords() const { return m_recent; }
    bool attachesRecent() const { return m_attach; }
    SupportPageFrame *frame() const { return m_frame; }

    // The close step: while the form is dirty it asks first; nothing while busy.
    QCoro::Task<> close();
    QCoro::Task<> send();

Q_SIGNALS:
    // The page leaves.
    void popped();

private:
    void _buildForm();
    void _buildSent();
    void _setBusy(bool busy);
    void _copyId();
    void _pop();

    ApiClient &m_client;
    ErrorReporter &m_reporter;
    QList<ErrorRecord> m_recent;
    bool m_attach = false;
    bool m_busy = false;
    bool m_popped = false;
    std::optional<QString> m_reportId;

    QVBoxLayout *m_layout = nullptr;
    SupportPageFrame *m_frame = nullptr;
    ReportMessageField *m_message = nullptr;
    SupportPrimaryButton *m_send = nullptr;
};

} // namespace norvash
