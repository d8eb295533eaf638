/*
 * Tracks whether the latest input came from the keyboard or a pointer, and marks the focused
 * widget to match. An application-wide event filter keeps one shared flag and copies it into a
 * widget property for style sheets, while showsFocusRing() reads the flag directly. Installing
 * needs an existing QApplication.
 */
#include "ui/FocusHighlight.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QStyle>
#include <QWidget>

namespace norvash {

namespace {

bool keyboardMode = true;

void markKeyboardFocus(QWidget *widget, bool on)
{
    // A property never set reads as false, so clearing an unmarked widget costs no repolish.
    if (!widget || widget->property("keyboardFocus").toBool() == on)
        return;
    widget->setProperty("keyboardFocus", on);
    // Style sheets read the property only when the widget is polished again.
    if (!widget->styleSheet().isEmpty()) {
        widget->style()->unpolish(widget);
        widget->style()->polish(widget);
    }
    widget->update();
}

class FocusHighlightFilter final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::TouchBegin:
        case QEvent::TabletPress:
            _setKeyboardMode(false);
            break;
        case QEvent::KeyPress:
        // Sent before the key press, and also for keys a shortcut then consumes, which never
        // arrive as KeyPress.
        case QEvent::ShortcutOverride:
            _setKeyboardMode(true);
            break;
        case QEvent::FocusIn:
            if (watched->isWidgetType())
                markKeyboardFocus(static_cast<QWidget *>(watched), keyboardMode);
            break;
        case QEvent::FocusOut:
            if (watched->isWidgetType())
                markKeyboardFocus(static_cast<QWidget *>(watched), false);
            break;
        default:
            break;
        }
        // The filter only observes; returning true would swallow the event for the whole
        // application.
        return false;
    }

private:
    static void _setKeyboardMode(bool on)
    {
        if (keyboardMode == on)
            return;
        keyboardMode = on;
        // The focus has not moved, so no FocusIn will come to update the current widget.
        markKeyboardFocus(QApplication::focusWidget(), on);
    }
};

} // namespace

void installFocusHighlight()
{
    // Becomes null when the application deletes its filter, so a later QApplication gets a new
    // one.
    static QPointer<FocusHighlightFilter> filter;
    if (filter || !qApp)
        return;
    filter = new FocusHighlightFilter(qApp);
    qApp->installEventFilter(filter);
}

bool showsFocusRing(const QWidget *widget)
{
    return widget && widget->hasFocus() && keyboardMode;
}

} // namespace norvash
