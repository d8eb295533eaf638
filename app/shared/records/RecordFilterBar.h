#pragma once

#include "domain/EntityEnums.h"
#include "ui/Typography.h"

#include <QList>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>

namespace norvash {

struct RecordFilterBarOptions {
    // Unselected chips white with a thin border and wider sides.
    bool raised = false;
    // Chips flow over as many lines as needed instead of one scrolling row.
    bool wrap = false;
    // The selected chip dark with a light label instead of pale with a check.
    bool darkSelection = false;
    // Placed after the eighth chip; the bar takes it over.
    QWidget *trailing = nullptr;
};

// One pill of the record lists' chip rows: pale with a check mark when
// selected (dark with a light label with `darkSelection`). A tap runs `onTap`,
// also on a selected chip.
class RecordChoiceChip final : public QWidget {
    Q_OBJECT
public:
    RecordChoiceChip(QString label, bool selected, const RecordFilterBarOptions &options, std::function<void()> onTap,
                     QWidget *parent = nullptr);

    const QString &label() const { return m_label; }
    bool isSelected() const { return m_selected; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    Q_INVOKABLE void accessiblePress();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    bool event(QEvent *event) override;

private:
    bool _showsCheck() const { return m_selected && !m_dark; }
    int _sidePadding() const;
    TextStyle _style() const;

    QString m_label;
    bool m_selected;
    bool m_raised;
    bool m_dark;
    std::function<void()> m_onTap;
    // The label's width in the style it was measured in: a wrapping row asks
    // every chip's size at each width it tries.
    mutable std::optional<std::pair<TextStyle, qreal>> m_labelWidth;
};

// The record-kind chips of every record list: all kinds, then observation,
// voice memo, student counselling, parent counselling, call, chat and
// document. A tap calls `onChanged` with the chip's kind (none for all kinds),
// also on the chip already selected.
class RecordFilterBar final : public QWidget {
    Q_OBJECT
public:
    static constexpr int rowHeight = 48;
    static constexpr int gap = 8;
    static constexpr int chipHeight = 36;

    RecordFilterBar(std::optional<RecordKind> selected, std::function<void(std::optional<RecordKind>)> onChanged,
                    RecordFilterBarOptions options = {}, QWidget *parent = nullptr);

    // The eight chips' kinds, in their order.
    static const QList<std::optional<RecordKind>> &chipKinds();
    // The chips in order, named "record-filter-" and the kind's wire name
    // ("record-filter-all" for all kinds).
    const QList<QWidget *> &chips() const { return m_chips; }
    std::optional<RecordKind> selected() const { return m_selected; }

private:
    std::optional<RecordKind> m_selected;
    QList<QWidget *> m_chips;
};

} // namespace norvash
