#pragma once

#include "desktop/updates/DesktopInstallProgress.h"
#include "desktop/updates/DesktopUpdateState.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>

namespace norvash {

class DesktopRuntime;

// What the banner's buttons do.
struct DesktopUpdateBannerActions {
    std::function<void()> openDownload;
    std::function<QCoro::Task<>()> dismiss;
    std::function<QCoro::Task<>()> checkAgain;
    std::function<QCoro::Task<>()> install;

    // The runtime's: open the address, dismiss, check (not manual), install.
    static DesktopUpdateBannerActions forRuntime(DesktopRuntime &runtime);
};

// The strip at the top of the shell's content column that tells of a new or
// required version and of an installation under way or failed. Keeps nothing
// of its own: it is built anew from the update state and the install
// progress whenever either changes, and takes no room when it shows nothing.
class DesktopUpdateBanner final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DesktopUpdateBanner)

public:
    static inline const QString confirmBody = QStringLiteral(
        "새 버전을 받아 바로 설치해요. 설치하는 동안 노르바시가 잠깐 닫혔다가 다시 열려요. 쓰고 있던 내용은 먼저 저장해 주세요.");

    // The slots outlive the banner.
    DesktopUpdateBanner(DesktopUpdateStateSlot &state, DesktopInstallProgressSlot &progress,
                        DesktopUpdateBannerActions actions, QWidget *parent = nullptr);

    // What it shows for a state and a progress: the strip's key ("" when
    // nothing is shown) and its text.
    static QString keyFor(const DesktopUpdateState &state, const DesktopInstallProgress &progress);
    static QString messageFor(const DesktopUpdateState &state, const DesktopInstallProgress &progress);

    // The shown strip (null when nothing is shown).
    QWidget *strip() const { return m_strip; }

    // Asks "… 버전으로 업데이트할까요?" and installs only on "업데이트".
    QCoro::Task<> _install();

private:
    void _rebuild();

    DesktopUpdateStateSlot &m_state;
    DesktopInstallProgressSlot &m_progress;
    DesktopUpdateBannerActions m_actions;
    QPointer<QWidget> m_strip;
};

} // namespace norvash
