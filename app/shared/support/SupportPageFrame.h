#pragma once

#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

namespace norvash {

class SupportPrimaryButton;

// The frame of a support sub-page (password change, problem report). The
// desktop role shows a back link "← 설정" and the page title; the phone role
// the phone kit's screen header. The body takes the remaining height and the
// optional primary button sits at the foot. The column is at most 900 wide
// (560 in the phone role), aligned to the top left.
class SupportPageFrame final : public QWidget {
    Q_OBJECT
public:
    // Without a back action the back control emits popRequested instead.
    SupportPageFrame(const QString &title, QWidget *body, SupportPrimaryButton *primaryButton = nullptr,
                     std::function<void()> onBack = {}, QWidget *parent = nullptr);

    QWidget *body() const { return m_body; }
    SupportPrimaryButton *primaryButton() const { return m_primaryButton; }
    // The desktop role's back link, or null in the phone role.
    QPushButton *backLink() const { return m_backLink; }
    QLabel *titleLabel() const { return m_title; }
    bool isPhoneRole() const { return m_phone; }

Q_SIGNALS:
    // The back control was pressed and no back action was given: the
    // navigator pops the page if it may.
    void popRequested();

protected:
    bool event(QEvent *event) override;

private:
    void _back();
    void _restyle();

    bool m_phone;
    std::function<void()> m_onBack;
    QWidget *m_body;
    SupportPrimaryButton *m_primaryButton;
    QPushButton *m_backLink = nullptr;
    QLabel *m_title = nullptr;
};

} // namespace norvash
