#pragma once

#include "ui/DialogHost.h"
#include "ui/Tokens.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <any>
#include <functional>
#include <optional>

class QAbstractButton;
class QPushButton;
class QScrollArea;
class QToolButton;

namespace norvash {

class ActionWrap;
class KoreanWordText;

enum class DModalSize { small, medium, large, xlarge };

struct DModalDims {
    int width;
    int radius;
    int padding;
};
DModalDims _dims(DModalSize size);

// An observable flag the caller sets while a save runs; the dialog then
// refuses every dismissal and disables its close button.
class DismissalGuard final : public QObject {
    Q_OBJECT
public:
    explicit DismissalGuard(QObject *parent = nullptr);
    bool value() const { return m_value; }
    void setValue(bool value);

Q_SIGNALS:
    void changed(bool value);

private:
    bool m_value = false;
};

// What a dialog shows; built with the dialog so buttons can pop it.
struct DModalParts {
    QWidget *body = nullptr;
    QList<QWidget *> actions;
    QWidget *leadingAction = nullptr;
};
using DModalBuilder = std::function<DModalParts(ModalOverlay &dialog)>;

// Given the dialog's card; answers true, false or none (none lets it close).
using DModalCanDismiss = std::function<QCoro::Task<std::optional<bool>>(QWidget *dialog)>;

struct DModalOptions {
    QRgb barrierColor = tokens::barrier;
    bool barrierDismissible = true;
    DModalCanDismiss canDismiss;
    QPointer<DismissalGuard> dismissalGuard;
    bool showClose = true;
    DModalSize size = DModalSize::small;
    std::optional<QString> subtitle;
    // Focus on open: the widget with this objectName, when found.
    QString initialFocus;
};

// The card of every kit dialog: header (title, close button), optional
// subtitle, the scrolling body and the button row. Only the body scrolls.
class DModalCard final : public QWidget {
    Q_OBJECT
public:
    DModalCard(const QString &title, const DModalParts &parts, DModalDims dims, bool showClose,
               const std::optional<QString> &subtitle, QWidget *parent = nullptr);

    QToolButton *closeButton() const { return m_close; }
    QWidget *body() const { return m_body; }
    QScrollArea *bodyScroll() const { return m_scroll; }
    QWidget *actionArea() const { return m_actionArea; }
    KoreanWordText *titleText() const { return m_title; }
    KoreanWordText *subtitleText() const { return m_subtitle; }
    // Changes the subtitle of a card made with one.
    void setSubtitle(const QString &subtitle);
    // Whether the widget is one of the buttons of the button row (or the leading action).
    bool isActionWidget(QWidget *widget) const;
    // The one enabled filled button of the row, or null when there is none or several.
    QAbstractButton *soleFilledButton() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Metrics {
        int headerHeight, subtitleHeight, bodyHeight, actionsHeight;
    };
    Metrics _measure(int width) const;
    void _place();

    DModalDims m_dims;
    bool m_showClose;
    KoreanWordText *m_title = nullptr;
    KoreanWordText *m_subtitle = nullptr;
    QToolButton *m_close = nullptr;
    QWidget *m_body = nullptr;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_actionArea = nullptr;
    QWidget *m_leading = nullptr;
    ActionWrap *m_wrap = nullptr;
};

// Opens a kit dialog on the context's window; completes after its closing
// fade with what a button popped, or none when it was dismissed.
QCoro::Task<std::optional<std::any>> showDModalAny(QWidget *context, QString title, DModalBuilder build,
                                                   DModalOptions options = {});

template<typename T>
QCoro::Task<std::optional<T>> showDModal(QWidget *context, QString title, DModalBuilder build,
                                         DModalOptions options = {})
{
    auto task = showDModalAny(context, std::move(title), std::move(build), std::move(options));
    std::optional<std::any> result = co_await std::move(task);
    if (!result || !result->has_value())
        co_return std::nullopt;
    if (const T *value = std::any_cast<T>(&*result))
        co_return *value;
    co_return std::nullopt;
}

// True only when the confirm button was pressed.
QCoro::Task<bool> showDConfirmModal(QWidget *context, QString confirmLabel, QString message, QString title,
                                    bool destructive = false);
// True only when the user chose to discard.
QCoro::Task<bool> confirmDiscardChanges(QWidget *context);
// Closes `dialog` without a result; with unsaved changes only once the user
// chose to discard them, and only while `asker` is still there.
QCoro::Task<> closeUnlessChangesKept(QWidget *asker, QPointer<ModalOverlay> dialog, bool hasChanges);

// An outlined secondary button with press feedback. Without `onPressed` it
// closes the topmost dialog without a result.
QWidget *dAssistiveButton(QWidget *context, const QString &label, bool enabled = true,
                          std::function<void()> onPressed = {});
// A red text button; disabled without a callback.
QWidget *dDestructiveButton(const QString &label, std::function<void()> onPressed);
// The theme's filled button.
QWidget *dFilledButton(const QString &label, std::function<void()> onPressed);

// A frameless large dialog (previews, tools): a 52-high header with the
// title and "d-workspace-close", then the body.
QCoro::Task<std::optional<std::any>> showDWorkspaceModal(QWidget *context, QWidget *body, QString title, int width,
                                                         std::optional<int> height = std::nullopt);

// A plain-text body keeps its Korean words together (a QLabel with plain text
// gets the joined text); any other widget is returned unchanged.
QWidget *_keepWordsTogether(QWidget *body);

} // namespace norvash
