/*
 * Turns the pending request in a slot into a modal dialog. A slot change, a newly set slot or the
 * first show leads to _requestChanged, which takes a request when the host has been shown, no
 * dialog is under way and the sequence differs from the last one taken. _show then marks the
 * version as seen, asks, and runs the update on a yes. At its end it clears the showing flag and
 * runs the test again, which picks up a request that came meanwhile.
 */
#include "desktop/updates/DesktopUpdateDialogHost.h"

#include "core/Async.h"
#include "core/Text.h"
#include "desktop/runtime/DesktopRuntime.h"
#include "desktop/runtime/RuntimeLog.h"
#include "ui/DModal.h"
#include "ui/KoreanWordText.h"

#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace norvash {

namespace {

constexpr int kBodyWidth = 440;

QWidget *hostKeyedButton(QWidget *button, const QString &key)
{
    if (auto *push = button->findChild<QPushButton *>())
        push->setObjectName(key);
    return button;
}

} // namespace

DesktopUpdateDialogHost::DesktopUpdateDialogHost(DesktopUpdateDialogRequestSlot *requests, MarkSeen markSeen,
                                                 UpdateAction update, QWidget *child, QWidget *parent)
    : QWidget(parent)
    , m_markSeen(std::move(markSeen))
    , m_update(std::move(update))
    , m_child(child)
{
    setObjectName(QStringLiteral("desktop-update-dialog-host"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (child)
        layout->addWidget(child);
    // The host is not mounted yet, so this only connects; the first test comes from showEvent.
    setRequestSlot(requests);
}

DesktopUpdateDialogHost *DesktopUpdateDialogHost::forRuntime(DesktopRuntime &runtime, QWidget *child, QWidget *parent)
{
    QPointer<DesktopRuntime> guarded(&runtime);
    MarkSeen markSeen = [guarded](QString version) -> QCoro::Task<> {
        if (!guarded)
            co_return;
        auto marking = guarded->markUpdateDialogSeen(version);
        co_await marking;
    };
    UpdateAction update = [guarded]() -> QCoro::Task<> {
        if (!guarded)
            co_return;
        // Looks at the state at the moment of the press, not at the info the dialog was opened
        // with. If the info has gone by then, the download address is opened.
        const std::optional<DesktopUpdateInfo> &info = guarded->updateState().value().info;
        if (info && info->canInstallInApp()) {
            auto installing = guarded->installUpdate();
            co_await installing;
        } else {
            guarded->openUpdateDownload();
        }
    };
    return new DesktopUpdateDialogHost(&runtime.updateDialogRequest(), std::move(markSeen), std::move(update), child,
                                       parent);
}

void DesktopUpdateDialogHost::setRequestSlot(DesktopUpdateDialogRequestSlot *requests)
{
    // Without this, changes of the former slot would go on triggering tests. A null slot is
    // allowed and leaves the host idle.
    if (m_listener)
        disconnect(m_listener);
    m_requests = requests;
    if (requests)
        m_listener = connect(requests, &DesktopUpdateDialogRequestSlot::changed, this,
                             &DesktopUpdateDialogHost::_requestChanged);
    if (m_mounted)
        _testAfterFrame();
}

QString DesktopUpdateDialogHost::bodyFor(const DesktopUpdateInfo &info)
{
    QString body = QStringLiteral("버전 ") + info.latestVersionLabel();
    const QString notes = text::trim(info.releaseNotes);
    // Notes of nothing but white space are empty after trimming, so the body is then the version
    // line alone.
    if (!notes.isEmpty())
        body += QStringLiteral("\n\n") + notes;
    return body;
}

void DesktopUpdateDialogHost::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Only the first show counts; hiding and showing the host again starts no new test.
    if (m_mounted)
        return;
    m_mounted = true;
    _testAfterFrame();
}

void DesktopUpdateDialogHost::_testAfterFrame()
{
    // A zero timer fires once control is back in the event loop. With this as its context, it is
    // dropped if the host is destroyed first.
    QTimer::singleShot(0, this, &DesktopUpdateDialogHost::_requestChanged);
}

void DesktopUpdateDialogHost::_requestChanged()
{
    if (!m_mounted || m_showing || !m_requests)
        return;
    const std::optional<DesktopUpdateDialogRequest> &request = m_requests->value();
    // Sequences are compared for equality, not order, and an empty m_lastShown equals no number,
    // so a new host takes whatever request is pending.
    if (!request || request->sequence == m_lastShown)
        return;
    // Both are set here and not in _show, which starts a loop turn later: another change in
    // between would otherwise start a second dialog.
    m_lastShown = request->sequence;
    m_showing = true;
    // Copied because the slot may hold another request, or none, when the timer fires.
    const DesktopUpdateDialogRequest shown = *request;
    QPointer<DesktopUpdateDialogHost> self(this);
    QTimer::singleShot(0, this, [self, shown] {
        if (self)
            launchDetached(self->_show(shown), QStringLiteral("update dialog"));
    });
}

QCoro::Task<> DesktopUpdateDialogHost::_show(DesktopUpdateDialogRequest request)
{
    QPointer<DesktopUpdateDialogHost> self(this);
    // A failure must not leave this coroutine, or m_showing would stay true and block later
    // dialogs. If marking fails, the dialog is skipped, and this host does not try that sequence
    // again.
    try {
        if (m_markSeen) {
            // Marked before the dialog opens, so the version counts as seen whatever the answer
            // is.
            auto marking = m_markSeen(request.info.latestVersion);
            co_await marking;
        }
        if (!self)
            co_return;
        DModalOptions options;
        options.size = DModalSize::large;
        options.showClose = false;
        const QString body = bodyFor(request.info);
        auto asking = showDModal<bool>(this, title, [body](ModalOverlay &dialog) {
            QPointer<ModalOverlay> d(&dialog);
            DModalParts parts;
            // The text layout breaks lines only at a line separator.
            auto *text = new KoreanWordText(QString(body).replace(QLatin1Char('\n'), QChar::LineSeparator),
                                            TextRole::body);
            text->setObjectName(QStringLiteral("desktop-update-dialog"));
            text->setMaximumWidth(kBodyWidth);
            parts.body = text;
            QWidget *later = dAssistiveButton(&dialog, QStringLiteral("취소"), true, [d] {
                if (d)
                    d->pop(std::any(false));
            });
            hostKeyedButton(later, QStringLiteral("desktop-update-dialog-later"));
            QWidget *now = dFilledButton(QStringLiteral("지금 업데이트"), [d] {
                if (d)
                    d->pop(std::any(true));
            });
            hostKeyedButton(now, QStringLiteral("desktop-update-dialog-now"));
            parts.actions = {later, now};
            return parts;
        }, options);
        const std::optional<bool> answer = co_await std::move(asking);
        // m_showing stays true while the update runs, so a new request waits for the update action
        // as well as for the dialog.
        if (self && answer == true && m_update) {
            auto updating = m_update();
            co_await updating;
        }
    } catch (...) {
        logRuntimeFailure(QStringLiteral("update dialog"), std::current_exception());
    }
    if (!self)
        co_return;
    m_showing = false;
    // The slot holds one request: if 4 and then 5 arrive while 3 is shown, this test finds 5, and
    // 4 is not shown.
    _requestChanged();
}

} // namespace norvash
