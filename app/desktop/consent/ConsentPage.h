#pragma once

#include "api/LegalDocuments.h"

#include <QList>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>

class QPushButton;
class QScrollArea;

namespace norvash {

class ApiClient;
class LegalConsentChecklist;
class SessionCoordinator;
class SttEngineController;

// Asks the signed-in teacher to agree to the pending legal documents. The
// back gesture cannot leave it; "로그아웃" signs out.
class ConsentPage final : public QWidget {
    Q_OBJECT
public:
    // `status` has at least one pending type; `onAgreed` runs once nothing is
    // left pending.
    ConsentPage(ConsentStatus status, std::function<void()> onAgreed, ApiClient &client, SessionCoordinator &session,
                SttEngineController *engine, QWidget *parent = nullptr);

    const ConsentStatus &status() const { return m_status; }
    const QList<LegalDocumentType> &checked() const { return m_checked; }
    bool isBusy() const { return m_busy; }
    QPushButton *agreeButton() const { return m_agree; }
    LegalConsentChecklist *checklist() const { return m_checklist; }

    QCoro::Task<> submit();

private:
    bool _allChecked() const;
    void _build();
    void _sync();
    void _applyStatus(ConsentStatus status);

    ConsentStatus m_status;
    std::function<void()> m_onAgreed;
    ApiClient &m_client;
    SessionCoordinator &m_session;
    SttEngineController *m_engine;
    QList<LegalDocumentType> m_checked;
    bool m_busy = false;

    QScrollArea *m_scroll = nullptr;
    LegalConsentChecklist *m_checklist = nullptr;
    QPushButton *m_agree = nullptr;
    QPushButton *m_signOut = nullptr;
};

} // namespace norvash
