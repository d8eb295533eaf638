#pragma once

#include <QWidget>

#include <optional>

namespace norvash {

class KoreanWordText;

// Covers the window while files hover over it: a tint and a centred card
// saying that a drop imports them (and, on the students page, for whom).
// Every pointer event passes through to the window beneath.
class DesktopDropOverlay final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DesktopDropOverlay)

public:
    static constexpr int minimumCardWidth = 420;

    explicit DesktopDropOverlay(QWidget *window);

    // The student line; none hides it.
    void setStudentName(const std::optional<QString> &name);
    // Follows the window's size and stays above its children.
    void cover();

    QWidget *card() const { return m_card; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void _placeCard();

    QWidget *m_card = nullptr;
    KoreanWordText *m_student = nullptr;
    QWidget *m_studentGap = nullptr;
};

} // namespace norvash
