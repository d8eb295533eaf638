#pragma once

#include "ui/DPressable.h"
#include "ui/KitIcons.h"
#include "ui/Typography.h"

#include <QMargins>
#include <QWidget>

#include <functional>
#include <optional>

class QVariantAnimation;

// The phone edition's building blocks. Three names repeat the desktop kit's
// (DCard, DBadge, InfoBanner) with other looks, hence their own namespace.
// Every tap goes through Pressable.
namespace norvash::ui::phone {

enum class BadgeTone { apricot, blue, green, orange, violet, neutral, red };

struct BadgeToneColors {
    QRgb fill;
    QRgb text;
    int weight;
};
BadgeToneColors badgeToneColors(BadgeTone tone);

// A white surface with a 12 px rounded 1 px border around a child.
class DCard final : public QWidget {
    Q_OBJECT
public:
    explicit DCard(QWidget *child, std::optional<QMargins> padding = std::nullopt, QRgb color = 0xFFFFFFFF,
                   std::optional<QRgb> borderColor = std::nullopt, QWidget *parent = nullptr);
    QRgb borderColor() const { return m_border; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QRgb m_color;
    QRgb m_border;
};

// A small tinted label, coloured by its tone.
class DBadge final : public QWidget {
    Q_OBJECT
public:
    explicit DBadge(QString label, BadgeTone tone, std::optional<KitIcon> icon = std::nullopt,
                    QWidget *parent = nullptr);
    BadgeTone tone() const { return m_tone; }
    TextStyle textStyle() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_label;
    BadgeTone m_tone;
    std::optional<KitIcon> m_icon;
};

// The dark main action, 48 px high. Busy keeps the active look, shows a
// spinner in place of the icon and ignores taps.
class PrimaryButton final : public QWidget {
    Q_OBJECT
public:
    PrimaryButton(QString label, std::function<void()> onPressed, std::optional<KitIcon> icon = std::nullopt,
                  bool enabled = true, bool busy = false, QWidget *parent = nullptr);
    void setBusy(bool busy);
    void setEnabledFlag(bool enabled);
    bool isActiveLook() const { return m_enabled || m_busy; }
    bool reactsToTaps() const;
    bool isSpinnerShown() const { return m_busy; }
    QRgb fillColor() const;
    QRgb labelColor() const;
    Pressable *pressable() const { return m_pressable; }
    QSize sizeHint() const override;

private:
    class Face;
    void _sync();
    QString m_label;
    std::function<void()> m_onPressed;
    std::optional<KitIcon> m_icon;
    bool m_enabled;
    bool m_busy;
    Face *m_face = nullptr;
    Pressable *m_pressable = nullptr;
    QVariantAnimation *m_spin = nullptr;
    qreal m_angle = 0;
};

// An outlined action of a chosen height (40, 44 or 48).
class SecondaryButton final : public QWidget {
    Q_OBJECT
public:
    SecondaryButton(QString label, std::function<void()> onPressed, std::optional<KitIcon> icon = std::nullopt,
                    int height = 48, QRgb color = 0xFF171719, QWidget *parent = nullptr);
    Pressable *pressable() const { return m_pressable; }

private:
    Pressable *m_pressable = nullptr;
};

// A text-only action.
class GhostButton final : public QWidget {
    Q_OBJECT
public:
    GhostButton(QString label, std::function<void()> onPressed, QRgb color = 0x9C37383C, int height = 44,
                int horizontalPadding = 0, QWidget *parent = nullptr);
    Pressable *pressable() const { return m_pressable; }

private:
    Pressable *m_pressable = nullptr;
};

// Children in rows of `columns` equal cells 8 px apart; a short last row
// keeps the cell width.
class EqualWidthChipGrid final : public QWidget {
    Q_OBJECT
public:
    static constexpr int gap = 8;
    EqualWidthChipGrid(int columns, QList<QWidget *> children, QWidget *parent = nullptr);
    int rowCount() const;
    // The cell of the child at this index, at the current width.
    QRect cellRect(int index) const;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    int _rowHeight() const;
    void _place();
    int m_columns;
    QList<QWidget *> m_children;
};

struct PillChipOptions {
    int height = 36;
    int horizontalPadding = 8;
    bool fit = false;
    bool expand = false;
    QWidget *trailing = nullptr;
};

// A rounded choice chip; its tap target is at least 44 px high with the pill
// centred in it.
class PillChip final : public QWidget {
    Q_OBJECT
public:
    static constexpr int minTarget = 44;
    PillChip(QString label, bool selected, std::function<void()> onTap, PillChipOptions options = {},
             QWidget *parent = nullptr);
    bool isSelected() const { return m_selected; }
    // The visible pill in this widget's coordinates.
    QRect pillRect() const;
    TextStyle labelStyle() const;
    Pressable *pressable() const { return m_pressable; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

private:
    class Face;
    QString m_label;
    bool m_selected;
    PillChipOptions m_options;
    Pressable *m_pressable = nullptr;
    Face *m_face = nullptr;
};

// A labelled value that opens something on a tap.
class SelectField final : public QWidget {
    Q_OBJECT
public:
    SelectField(QString label, QString value, std::function<void()> onTap, QWidget *parent = nullptr);
    Pressable *pressable() const { return m_pressable; }

private:
    Pressable *m_pressable = nullptr;
};

// A soft notice box; only the blue tone has its own look.
class InfoBanner final : public QWidget {
    Q_OBJECT
public:
    InfoBanner(QWidget *child, std::optional<KitIcon> icon = std::nullopt, BadgeTone tone = BadgeTone::neutral,
               QWidget *parent = nullptr);
    // A plain-text child in bodyMuted.
    InfoBanner(const QString &text, std::optional<KitIcon> icon = std::nullopt, BadgeTone tone = BadgeTone::neutral,
               QWidget *parent = nullptr);
    QRgb fillColor() const;
    QRgb borderColor() const;
    QRgb iconColor() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void _build(QWidget *child, std::optional<KitIcon> icon);
    BadgeTone m_tone;
};

enum class HeaderLeadingIcon { back, close };

// A phone screen's title bar: leading back or close, centred title, trailing.
class ScreenHeader final : public QWidget {
    Q_OBJECT
public:
    ScreenHeader(QString title, std::function<void()> onLeading = {}, QWidget *trailing = nullptr,
                 HeaderLeadingIcon leadingIcon = HeaderLeadingIcon::back, QWidget *parent = nullptr);
    // The leading control, or null without onLeading.
    Pressable *leading() const { return m_leading; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void _place();
    Pressable *m_leading = nullptr;
    QWidget *m_title = nullptr;
    QWidget *m_trailing = nullptr;
};

} // namespace norvash::ui::phone
