#pragma once

#include "api/LegalDocuments.h"
#include "desktop/consent/ConsentPage.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>

class QStackedLayout;

namespace norvash {

class ApiClient;
class SessionCoordinator;
class SttEngineController;

// Stands between the signed-in root and the rest of the program: it asks the
// service which legal documents the account still has to agree to, and shows
// a spinner, a failure page, the consent page or its child. Without a
// connection it lets the teacher through and checks again when the
// application becomes active.
class PostAuthConsentGate final : public QWidget {
    Q_OBJECT
public:
    PostAuthConsentGate(SessionCoordinator &session, ApiClient &client, SttEngineController *engine, QWidget *child,
                        QWidget *parent = nullptr);

    enum class View { loading, failed, consent, child };
    View view() const;
    QWidget *child() const { return m_child; }
    ConsentPage *consentPage() const { return m_consentPage; }
    // None until a check has failed.
    QWidget *failurePage() const { return m_failurePage; }
    bool isDeferred() const { return m_deferred; }
    bool isInFlight() const { return m_inFlight; }

    // The check; one at a time.
    QCoro::Task<> load(bool showProgress = true);

private:
    void _checkAccount();
    void _onApplicationStateChanged(Qt::ApplicationState state);
    std::optional<QString> _currentAccountId() const;
    void _build();
    QWidget *_makeFailurePage();

    SessionCoordinator &m_session;
    ApiClient &m_client;
    SttEngineController *m_engine;

    std::optional<ConsentStatus> m_status;
    bool m_loading = true;
    bool m_inFlight = false;
    bool m_failed = false;
    bool m_deferred = false;
    bool m_accountKnown = false;
    std::optional<QString> m_accountId;

    QStackedLayout *m_stack = nullptr;
    QWidget *m_spinnerPage = nullptr;
    QWidget *m_failurePage = nullptr;
    QPointer<ConsentPage> m_consentPage;
    QString m_consentPageAccount;
    QWidget *m_child = nullptr;
};

} // namespace norvash
