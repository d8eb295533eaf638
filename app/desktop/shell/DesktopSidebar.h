#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QWidget>

#include <optional>

class QLabel;
class QVariantAnimation;
class QVBoxLayout;

namespace norvash {

struct SidebarWorkCounts;

// The pictures of the eight sections, drawn as line art in one colour.
enum class SidebarIcon { sun, people, listSheet, document, calendar, grid, checkBox, sliders };
void paintSidebarIcon(QPainter &painter, SidebarIcon icon, const QRectF &box, const QColor &color);

// The apricot circle with a work count. Its diameter fits max(digits, 2)
// zeros of the caption style plus 12, within 24 … 40; a number too wide for
// the circle is drawn smaller, never abbreviated.
class SidebarCountPill final : public QWidget {
    Q_OBJECT
public:
    explicit SidebarCountPill(int count, QWidget *parent = nullptr);

    int count() const { return m_count; }
    void setCount(int count);
    // The diameter for `count` at the widget's text scale.
    static int diameterFor(int count, const QWidget *context);
    // The point size the number is drawn at (below the style's when shrunk).
    double numberPixelSize() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_count;
};

// One section row: icon, label, and a count pill or conflict badge.
class SidebarNavRow final : public QAbstractButton {
    Q_OBJECT
public:
    SidebarNavRow(int index, const QString &label, SidebarIcon icon, QWidget *parent = nullptr);

    int index() const { return m_index; }
    // The count pill (null while none is shown).
    SidebarCountPill *pill() const { return m_pill; }
    void setPillCount(std::optional<int> count);
    // A red badge with the number; none below 1.
    void setBadgeCount(qint64 count);
    qint64 badgeCount() const { return m_badge; }
    QColor backgroundColor() const { return m_background; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void _animateBackground();
    QColor _wantedBackground() const;
    void _placePill();

    int m_index;
    SidebarIcon m_icon;
    SidebarCountPill *m_pill = nullptr;
    qint64 m_badge = 0;
    bool m_hovered = false;
    QColor m_background = Qt::transparent;
    QVariantAnimation *m_fade = nullptr;
};

// The dark column at the window's left: the brand row, the eight sections in
// three groups, and the class card at the foot. It only draws; the shell
// decides what a tap does.
class DesktopSidebar final : public QWidget {
    Q_OBJECT
public:
    static constexpr QRgb background = 0xFF292D37;

    explicit DesktopSidebar(QWidget *parent = nullptr);

    SidebarNavRow *row(int index) const { return m_rows.value(index); }
    void setSelected(int index);
    // None: no pills (pending, failed or no account).
    void setCounts(const std::optional<SidebarWorkCounts> &counts);
    void setConflictCount(qint64 count);
    // The class label ("학급 미지정" when blank) and the school term line.
    void setClassCard(const QString &classLabel, int academicYear, int semester);
    QString classCardLabel() const;
    QString classCardTerm() const;

Q_SIGNALS:
    void activated(int index);

protected:
    void paintEvent(QPaintEvent *event) override;
    bool event(QEvent *event) override;

private:
    void _restyle();
    void _elideClassCard();

    QList<SidebarNavRow *> m_rows;
    QLabel *m_brand = nullptr;
    QLabel *m_classLabel = nullptr;
    QLabel *m_classTerm = nullptr;
};

} // namespace norvash
