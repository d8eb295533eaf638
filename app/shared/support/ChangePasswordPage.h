#pragma once

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>

class QLineEdit;
class QShortcut;

namespace norvash {

class ApiClient;
class PasswordVisibilityButton;
class SupportPageFrame;
class SupportPrimaryButton;
class SupportTextField;

// The settings page's password change: the current password once and the
// new one twice. Pushed as a page by the settings page; after a successful
// change it pops with true, closed otherwise it pops without a result.
class ChangePasswordPage final : public QWidget {
    Q_OBJECT
public:
    explicit ChangePasswordPage(ApiClient &client, QWidget *parent = nullptr);

    bool isBusy() const { return m_busy; }
    // While any field holds a character (not trimmed).
    bool isDirty() const;
    SupportPageFrame *frame() const { return m_frame; }
    SupportPrimaryButton *submitButton() const { return m_submit; }

    // The close step: asks first when dirty, then pops. Nothing while busy.
    QCoro::Task<> close();
    QCoro::Task<> submit();

Q_SIGNALS:
    // The page leaves: true after a change, none when closed.
    void popped(std::optional<bool> result);

protected:
    void showEvent(QShowEvent *event) override;

private:
    struct Field {
        SupportTextField *field = nullptr;
        PasswordVisibilityButton *eye = nullptr;
        QLineEdit *edit() const;
    };
    Field _field(const QString &label, const QString &key);
    void _setBusy(bool busy);
    void _pop(std::optional<bool> result);

    ApiClient &m_client;
    SupportPageFrame *m_frame = nullptr;
    SupportPrimaryButton *m_submit = nullptr;
    Field m_current;
    Field m_new;
    Field m_confirm;
    bool m_busy = false;
    bool m_popped = false;
    bool m_focusedOnce = false;
};

} // namespace norvash
