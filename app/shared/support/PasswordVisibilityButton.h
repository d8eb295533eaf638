#pragma once

#include <QToolButton>

namespace norvash {

// The eye button at the end of a password field: an eye with the tooltip
// "비밀번호 보기" while the text is hidden, a crossed-out eye with
// "비밀번호 숨기기" while it is shown.
class PasswordVisibilityButton final : public QToolButton {
    Q_OBJECT
public:
    explicit PasswordVisibilityButton(QWidget *parent = nullptr);

    bool isShown() const { return m_shown; }
    void setShown(bool shown);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_shown = false;
};

} // namespace norvash
