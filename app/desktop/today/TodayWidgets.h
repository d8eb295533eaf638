#pragma once

#include <QWidget>

#include <functional>

class QPushButton;

// Small pieces shared by the today page's sections.

namespace norvash {

// A kit push button ("filled", "outlined" or "text") named `key`.
QPushButton *todayButton(const QString &label, const QString &key, const char *kind,
                         std::function<void()> onPressed = {});

// A tappable row of a today card: Enter and Space tap it too; a thin line
// under it unless it is the last. Without `onTap` it is a plain row.
class TodayTapRow final : public QWidget {
    Q_OBJECT
public:
    TodayTapRow(std::function<void()> onTap, bool divider, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void _tap();

    std::function<void()> m_onTap;
    bool m_divider;
    bool m_down = false;
};

// Replaces the content of `holder` (a widget with a box layout and no
// margins) by `content`; the old content goes later, since the tap that led
// here may have come from inside it.
void replaceTodayContent(QWidget *holder, QWidget *content);

} // namespace norvash
