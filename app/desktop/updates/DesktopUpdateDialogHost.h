#pragma once

#include "desktop/updates/DesktopUpdateState.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace norvash {

class DesktopRuntime;

// Shows the "new version" dialog for each request the runtime posts, around
// the child it wraps: one dialog at a time; a request that comes while one
// shows is shown right after it. Remembers only the sequence it showed last,
// so a host made anew shows the pending request again.
class DesktopUpdateDialogHost final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DesktopUpdateDialogHost)

public:
    using MarkSeen = std::function<QCoro::Task<>(QString version)>;
    using UpdateAction = std::function<QCoro::Task<>()>;

    static inline const QString title = QStringLiteral("새 버전이 나왔어요");

    DesktopUpdateDialogHost(DesktopUpdateDialogRequestSlot *requests, MarkSeen markSeen, UpdateAction update,
                            QWidget *child, QWidget *parent = nullptr);
    // The runtime's slot and mark-seen; the update installs in the app when
    // it can and otherwise opens the download address.
    static DesktopUpdateDialogHost *forRuntime(DesktopRuntime &runtime, QWidget *child, QWidget *parent = nullptr);

    // Listens to another slot and tests it after the next frame.
    void setRequestSlot(DesktopUpdateDialogRequestSlot *requests);

    QWidget *child() const { return m_child; }
    bool isShowing() const { return m_showing; }
    const std::optional<int> &lastShownSequence() const { return m_lastShown; }

    // "버전 1.0.70 (70)" and, after a blank line, the trimmed notes.
    static QString bodyFor(const DesktopUpdateInfo &info);

    // The request test.
    void _requestChanged();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void _testAfterFrame();
    QCoro::Task<> _show(DesktopUpdateDialogRequest request);

    QPointer<DesktopUpdateDialogRequestSlot> m_requests;
    QMetaObject::Connection m_listener;
    MarkSeen m_markSeen;
    UpdateAction m_update;
    QWidget *m_child;
    bool m_mounted = false;
    bool m_showing = false;
    std::optional<int> m_lastShown;
};

} // namespace norvash
