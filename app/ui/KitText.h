#pragma once

#include "ui/Typography.h"

#include <QWidget>

class QLabel;

#include <optional>

namespace norvash {

// One line of plain text in a typography role, cut with an ellipsis when it
// does not fit. Follows the window's theme live.
class ElidedText final : public QWidget {
    Q_OBJECT
public:
    explicit ElidedText(const QString &text = QString(), TextRole role = TextRole::body, QWidget *parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString &text);
    void setRole(TextRole role);
    void setWeightOverride(std::optional<int> weight);
    void setColorOverride(std::optional<QRgb> color);
    void setAlignment(Qt::Alignment alignment);
    // A line through the text (a finished item).
    void setStrikeOut(bool strikeOut);
    bool isStrikeOut() const { return m_strikeOut; }
    TextStyle effectiveStyle() const;
    // Whether the text is cut at the current width.
    bool isElided() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool event(QEvent *event) override;

private:
    QString m_text;
    TextRole m_role;
    std::optional<int> m_weight;
    std::optional<QRgb> m_color;
    Qt::Alignment m_alignment = Qt::AlignLeft | Qt::AlignVCenter;
    bool m_strikeOut = false;
};

// Buttons laid out in rows aligned right (or left), wrapping, with a fixed
// gap between buttons and between rows; buttons are centred vertically in
// their row. A hidden button takes no place unless its size policy retains
// its size when hidden (then the rows stay the same whether it shows or not).
class ActionWrap final : public QWidget {
    Q_OBJECT
public:
    explicit ActionWrap(QList<QWidget *> actions, int spacing = 8, Qt::Alignment alignment = Qt::AlignRight,
                        QWidget *parent = nullptr);

    const QList<QWidget *> &actions() const { return m_actions; }
    // The width of all actions on one row.
    int naturalWidth() const;
    // The number of rows at the current width.
    int rowCount() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool event(QEvent *event) override;

private:
    struct Row {
        QList<QWidget *> items;
        int width = 0;
        int height = 0;
    };
    QList<Row> _rows(int width) const;
    void _place();

    QList<QWidget *> m_actions;
    int m_spacing;
    Qt::Alignment m_alignment;
};

// A label that shows its text as plain text (never markup) in the style's
// font and colour.
QLabel *kitPlainLabel(const QString &text, const TextStyle &style, QWidget *parent = nullptr);

} // namespace norvash
