/*
 * Declares the small widgets desktop pages are put together from: list rows, a card, badges,
 * chips, a check box, captions and buttons. Content comes in through the constructor, along with a
 * std::function where a tap should do something; no class here declares a signal of its own.
 * DCheckbox::setChecked() is the only setter, so showing another label, count or selection means
 * building a new widget. Inner buttons and press helpers are reached through accessors, and those
 * whose member starts as null can return null.
 */
#pragma once

#include "ui/Typography.h"

#include <QMargins>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>

class QPainter;
class QPushButton;
class QToolButton;

namespace norvash {

// KitIcon can be held by value in a std::optional below although it is only declared here: a
// scoped enum with no stated base has int underneath and so is already a complete type.
class DPressable;
class ElidedText;
class KoreanWordText;
enum class KitIcon;

// Small stateless building blocks of the desktop pages.

// A centred empty-or-error message with an optional button.
class DesktopStateMessage final : public QWidget {
    Q_OBJECT
public:
    DesktopStateMessage(const QString &title, const QString &message, std::function<void()> onRetry = {},
                        std::optional<QString> buttonLabel = std::nullopt, std::function<void()> onAction = {},
                        QWidget *parent = nullptr);
    // The button, or null when there is none.
    QPushButton *button() const { return m_button; }

private:
    QPushButton *m_button = nullptr;
};

// A list row: title, subtitle, optional trailing widget and chevron.
class DesktopListCell final : public QWidget {
    Q_OBJECT
public:
    DesktopListCell(const QString &title, const QString &subtitle, QWidget *trailing = nullptr,
                    std::function<void()> onTap = {}, bool showChevron = false, bool showDivider = true,
                    QWidget *parent = nullptr);
    // Invokable by name through the meta-object, so code that holds only a QObject pointer can
    // press the row without knowing its class.
    Q_INVOKABLE void accessiblePress();
    DPressable *pressable() const { return m_pressable; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    // Empty when no tap handler was given. Calling an empty std::function throws
    // std::bad_function_call, so it has to be tested before the call.
    std::function<void()> m_onTap;
    bool m_showDivider;
    bool m_down = false;
    DPressable *m_pressable = nullptr;
};

namespace desktop {

// The desktop card: white, radius 16, one soft shadow.
class DCard final : public QWidget {
    Q_OBJECT
public:
    // An absent padding is not the same as QMargins(), which is a given padding of zero on all
    // four sides; only nullopt leaves the choice to the card.
    explicit DCard(QWidget *child, std::optional<QMargins> padding = std::nullopt, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

enum class DBadgeVariant { apricot, neutral, memo, green, violet, orange, red };

struct DBadgeColors {
    // QRgb carries alpha in its top byte. QColor(QRgb) drops that byte and gives an opaque colour,
    // while QColor::fromRgba() keeps it.
    QRgb fill;
    QRgb text;
    int weight;
};
DBadgeColors dBadgeColors(DBadgeVariant variant);

class DBadge final : public QWidget {
    Q_OBJECT
public:
    DBadge(const QString &label, DBadgeVariant variant, std::optional<KitIcon> icon = std::nullopt,
           QWidget *parent = nullptr);
    DBadgeVariant variant() const { return m_variant; }
    QSize sizeHint() const override;
    // The minimum equals the preferred size, so a layout takes room from other widgets before it
    // squeezes the badge below its hint.
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    bool event(QEvent *event) override;

private:
    QString m_label;
    DBadgeVariant m_variant;
    std::optional<KitIcon> m_icon;
};

// The info banner of the desktop kit.
class InfoBanner final : public QWidget {
    Q_OBJECT
public:
    explicit InfoBanner(const QString &text, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace desktop

// Fill and digit colour of a filter chip's counter.
std::pair<QRgb, QRgb> dFilterChipCounterColors(bool selected, int count);

// A pill-shaped filter chip with an optional counter and clear button.
class DFilterChip final : public QWidget {
    Q_OBJECT
public:
    // A count of 0 is a given counter, not a missing one: test the optional itself for presence,
    // never its value.
    DFilterChip(const QString &label, bool selected, std::function<void()> onTap = {},
                std::optional<KitIcon> icon = std::nullopt, std::optional<int> count = std::nullopt,
                std::optional<QString> tooltip = std::nullopt, std::function<void()> onClear = {},
                QWidget *parent = nullptr);

    bool isSelected() const { return m_selected; }
    QToolButton *clearButton() const { return m_clear; }
    DPressable *pressable() const { return m_pressable; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    Q_INVOKABLE void accessiblePress();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool event(QEvent *event) override;

private:
    // Incomplete here and held only by pointer, so its contents can change without recompiling the
    // code that includes this header.
    class Face;
    QString m_label;
    bool m_selected;
    std::function<void()> m_onTap;
    std::optional<KitIcon> m_icon;
    std::optional<int> m_count;
    std::function<void()> m_onClear;
    Face *m_face = nullptr;
    QToolButton *m_clear = nullptr;
    DPressable *m_pressable = nullptr;
    bool m_down = false;
};

// Paints the check box's face into `box` (18 × 18), for item delegates that
// draw one inside a row.
void paintDCheckbox(QPainter &painter, const QRectF &box, bool checked, bool enabled);

// An 18 × 18 check box; a check box to accessibility, pressable only with `onTap`.
class DCheckbox final : public QWidget {
    Q_OBJECT
public:
    DCheckbox(bool checked, const QString &semanticLabel, std::function<void()> onTap = {}, QWidget *parent = nullptr);
    bool isChecked() const { return m_checked; }
    void setChecked(bool checked);
    Q_INVOKABLE void accessiblePress();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    class Box;
    void _syncAccessible();
    bool m_checked;
    std::function<void()> m_onTap;
    Box *m_box = nullptr;
    bool m_down = false;
};

// A bordered row showing a label and its value with " ▾".
class DSelectRow final : public QWidget {
    Q_OBJECT
public:
    DSelectRow(const QString &label, const QString &value, std::function<void()> onTap = {}, QWidget *parent = nullptr);
    Q_INVOKABLE void accessiblePress();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    std::function<void()> m_onTap;
    bool m_down = false;
};

// Overrides no paint handler and keeps no field, so what it shows has to come from child widgets
// made in the constructor.
class FootNote final : public QWidget {
    Q_OBJECT
public:
    explicit FootNote(const QString &text, QWidget *parent = nullptr);
};

class THead final : public QWidget {
    Q_OBJECT
public:
    THead(const QString &text, QMargins padding = {}, bool center = false,
          std::optional<TextStyle> style = std::nullopt, QWidget *parent = nullptr);
};

class SectionTitle final : public QWidget {
    Q_OBJECT
public:
    explicit SectionTitle(const QString &text, QWidget *parent = nullptr);
};

// An outlined add button; disabled without `onPressed`.
class DDashedButton final : public QWidget {
    Q_OBJECT
public:
    DDashedButton(const QString &label, std::function<void()> onPressed = {}, QWidget *parent = nullptr);
    QPushButton *button() const { return m_button; }

private:
    // Has no null initialiser, unlike the button pointers of the other classes, so the constructor
    // must set it before button() is read.
    QPushButton *m_button;
};

} // namespace norvash
