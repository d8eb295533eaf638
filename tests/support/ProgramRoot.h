#pragma once

#include "shared/session/SharedSession.h"

#include <QEvent>
#include <QWidget>

namespace norvash::test {

// Hosts a widget as the program's main window does: the window holds a root
// page that provides the session and fills it, pages sit inside the root,
// and the dialogs they open go onto the window's overlay beside the root,
// never inside it. A test that provided the session on the window itself
// would let a dialog find it where the program's dialogs did not.
class ProgramRoot final : public QWidget {
public:
    ProgramRoot(QWidget *window, SessionCoordinator *session)
        : QWidget(window)
    {
        setObjectName(QStringLiteral("test-program-root"));
        setGeometry(window->rect());
        window->installEventFilter(this);
        SharedSession::provide(this, session);
        show();
    }

    // Provides another coordinator (null: none), as a sign-out leaves it.
    void provide(SessionCoordinator *session) { SharedSession::provide(this, session); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == parentWidget() && event->type() == QEvent::Resize)
            setGeometry(parentWidget()->rect());
        return QWidget::eventFilter(watched, event);
    }
};

} // namespace norvash::test
