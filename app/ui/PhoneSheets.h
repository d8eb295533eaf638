#pragma once

#include "core/Async.h"
#include "core/Clock.h"
#include "ui/DialogHost.h"
#include "ui/Typography.h"

#include <QDate>
#include <QDateTime>
#include <QPointer>
#include <QSet>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <any>
#include <functional>
#include <optional>

class QScrollArea;
class QVariantAnimation;

namespace norvash {
class DsTextField;
}

// Sheets of the phone kit: overlays on the window's dialog host that slide up
// from the bottom. A barrier tap, Escape or dragging the sheet down closes
// them without a result, unless the overlay's popGuard refuses.
namespace norvash::ui::phone {

// The white panel at the bottom: handle, optional title, content.
class SheetPanel final : public QWidget {
    Q_OBJECT
public:
    static constexpr int radius = 20;
    SheetPanel(std::optional<QString> title, QWidget *child, QWidget *parent = nullptr);
    QWidget *child() const { return m_child; }
    // The handle bar in panel coordinates.
    QRect handleRect() const;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QWidget *m_title = nullptr;
    QWidget *m_child = nullptr;
};

// Covers the window over the barrier and keeps the panel at its bottom;
// handles the barrier tap, the slide-in and the drag down.
class SheetFrame final : public QWidget {
    Q_OBJECT
public:
    static constexpr int slideMs = 250;
    static constexpr int topRoom = 40;
    static constexpr qreal flingVelocity = 700; // px per second
    SheetFrame(SheetPanel *panel, ModalOverlay *overlay);
    SheetPanel *panel() const { return m_panel; }
    // How far the panel is moved down from its resting place.
    int dragOffset() const { return m_offset; }
    bool isSliding() const;
    QSize sizeHint() const override { return {100000, 100000}; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _place();
    void _setOffset(int offset);
    void _animateOffset(int to);
    SheetPanel *m_panel;
    QPointer<ModalOverlay> m_overlay;
    QVariantAnimation *m_slide = nullptr;
    int m_offset = 0;
    bool m_dragging = false;
    qreal m_pressY = 0;
    // Recent pointer positions (time in ms, global y) for the release speed.
    QList<std::pair<qint64, qreal>> m_samples;
    bool m_slidIn = false;
};

// Opens a sheet holding what `build` makes; completes with what it was
// closed with (ModalOverlay::pop), or none.
QCoro::Task<std::optional<std::any>> showDSheetAny(QWidget *context, std::optional<QString> title,
                                                   std::function<QWidget *(ModalOverlay &)> build);

template<typename T>
QCoro::Task<std::optional<T>> showDSheet(QWidget *context, std::optional<QString> title,
                                         std::function<QWidget *(ModalOverlay &)> build)
{
    auto task = showDSheetAny(context, std::move(title), std::move(build));
    std::optional<std::any> result = co_await std::move(task);
    if (!result || !result->has_value())
        co_return std::nullopt;
    if (const T *value = std::any_cast<T>(&*result))
        co_return *value;
    co_return std::nullopt;
}

// One row of a picker sheet.
template<typename T>
struct PickerOption {
    T value;
    QString label;
    std::optional<QString> subtitle;
};

struct PickerRowSpec {
    QString label;
    std::optional<QString> subtitle;
    bool current = false;
    bool destructive = false;
};

// The option list of a picker sheet with its optional search field. Tells
// the index of the option picked.
class _PickerSheetContent final : public QWidget {
    Q_OBJECT
public:
    static constexpr int maxListHeight = 320;
    _PickerSheetContent(QList<PickerRowSpec> rows, std::optional<QString> searchHint,
                        std::function<void(int)> onPicked, QWidget *parent = nullptr);
    QString query() const { return m_query; }
    void setQuery(const QString &query);
    // The indexes of the options shown, in order.
    QList<int> visibleIndexes() const;
    // The row widget of an option, and the highlighted option (keyboard).
    QWidget *row(int index) const { return m_rows.value(index); }
    std::optional<int> highlighted() const { return m_highlight; }
    DsTextField *searchField() const { return m_search; }
    QScrollArea *list() const { return m_scroll; }
    // The label look of an option.
    TextStyle labelStyle(int index) const;
    bool hasCheck(int index) const { return m_specs.value(index).current; }
    PickerRowSpec rowSpec(int index) const { return m_specs.value(index); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    class Row;
    bool _handleKey(QKeyEvent *event);
    void _moveHighlight(int step);
    void _fitList();
    QList<PickerRowSpec> m_specs;
    QList<QWidget *> m_rows;
    QString m_query;
    std::optional<int> m_highlight;
    DsTextField *m_search = nullptr;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_listBody = nullptr;
    std::function<void(int)> m_onPicked;
    bool m_focusedOnce = false;
};

template<typename T>
QCoro::Task<std::optional<T>> showPickerSheet(QWidget *context, QList<PickerOption<T>> options, QString title,
                                              std::optional<T> current = std::nullopt,
                                              QList<T> destructiveValues = {},
                                              std::optional<QString> searchHint = std::nullopt)
{
    QList<PickerRowSpec> rows;
    for (const PickerOption<T> &option : options)
        rows.append({option.label, option.subtitle, current && option.value == *current,
                     destructiveValues.contains(option.value)});
    auto task = showDSheet<int>(context, title, [rows, searchHint](ModalOverlay &overlay) -> QWidget * {
        QPointer<ModalOverlay> guarded(&overlay);
        return new _PickerSheetContent(rows, searchHint, [guarded](int index) {
            if (guarded)
                guarded->pop(std::any(index));
        });
    });
    const std::optional<int> picked = co_await std::move(task);
    if (!picked || *picked < 0 || *picked >= options.size())
        co_return std::nullopt;
    co_return options[*picked].value;
}

// A month grid to choose one day between two dates; weeks start on Sunday.
class _MonthPicker final : public QWidget {
    Q_OBJECT
public:
    _MonthPicker(QDate initial, QDate first, QDate last, QDate today, std::function<void()> onCancel,
                 std::function<void(QDate)> onConfirm, QWidget *parent = nullptr);
    QDate shownMonth() const { return m_month; }
    QDate selected() const { return m_selected; }
    bool canGoPrevious() const;
    bool canGoNext() const;
    void showPrevious();
    void showNext();
    bool isSelectable(QDate date) const;
    // Grid shape of the shown month.
    int weekCount() const;
    int leadingBlanks() const;
    // The cell of a day of the shown month, in picker coordinates; empty when not shown.
    QRect dayRect(QDate date) const;
    QWidget *previousArrow() const { return m_previous; }
    QWidget *nextArrow() const { return m_next; }
    QString headerText() const;
    // The number's colour and the circle's fill (none: transparent) of a day.
    QRgb numberColor(QDate date) const;
    std::optional<QRgb> circleColor(QDate date) const;

private:
    class Day;
    class Arrow;
    void _rebuild();
    QDate m_first, m_last, m_today, m_month, m_selected;
    QWidget *m_previous = nullptr;
    QWidget *m_next = nullptr;
    QWidget *m_title = nullptr;
    QWidget *m_grid = nullptr;
    QList<QWidget *> m_days;
};

// Answers the date chosen (without time), or none.
QCoro::Task<std::optional<QDate>> showDateSheet(QWidget *context, QDateTime firstDate, QDateTime initialDate,
                                                QDateTime lastDate, Clock &clock = Clock::system());

// Asks through the shared dialog kit; true only when the teacher confirmed.
QCoro::Task<bool> showDestructiveConfirmation(QWidget *context, QString message, QString title,
                                              QString actionLabel = QStringLiteral("삭제"),
                                              QString cancelLabel = QStringLiteral("취소"));

} // namespace norvash::ui::phone
