#pragma once

#include <QPushButton>

#include <functional>

namespace norvash {

class CircularSpinner;

// The support pages' filled button: at least 48 high, corners of 12, dark
// fill and a white label. While busy it takes no presses and shows a white
// spinner in place of the label; without a press action it is disabled.
class SupportPrimaryButton final : public QPushButton {
    Q_OBJECT
public:
    SupportPrimaryButton(const QString &label, std::function<void()> onPressed, bool busy = false,
                         QWidget *parent = nullptr);

    bool isBusy() const { return m_busy; }
    void setBusy(bool busy);
    void setOnPressed(std::function<void()> onPressed);
    CircularSpinner *spinner() const { return m_spinner; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool event(QEvent *event) override;

private:
    void _sync();

    std::function<void()> m_onPressed;
    bool m_busy = false;
    CircularSpinner *m_spinner = nullptr;
};

} // namespace norvash
