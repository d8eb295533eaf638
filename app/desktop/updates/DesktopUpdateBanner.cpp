/*
 * Turns the update state and the install progress into one strip of text and buttons. A change in
 * either slot runs _rebuild, which drops the old strip, asks keyFor whether anything is to be
 * shown, and lays out a new strip from what factsOf draws out of the same two values. Presses go
 * out through the action functions, which may be unset and are tested before use; an installation
 * in the app first passes the confirmation dialog in _install. Code that can run after the banner
 * is gone holds a QPointer to it and tests that before touching a member.
 */
#include "desktop/updates/DesktopUpdateBanner.h"

#include "core/Async.h"
#include "desktop/runtime/DesktopRuntime.h"
#include "ui/DModal.h"
#include "ui/KoreanWordText.h"

#include <QHBoxLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace norvash {

namespace {

constexpr QRgb kErrorInk = 0xFFFF4242;
constexpr QRgb kErrorBackground = 0x1AFF4242;
constexpr QRgb kNoticeBackground = 0xFFFEEFE1;

// Writes the alpha as 0 to 255, which Qt style sheets accept, not as the 0 to 1 of web CSS:
// 0x1AFF4242 becomes rgba(255,66,66,26).
QString cssColour(QRgb colour)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(qRed(colour)).arg(qGreen(colour)).arg(qBlue(colour)).arg(qAlpha(colour));
}

// The conclusions that key, text and buttons share, so that the three agree. Both installing and
// failed imply installable, and they exclude each other; required may go with either of them.
struct BannerFacts {
    bool required = false;
    bool address = false;
    bool installable = false;
    bool installing = false;
    bool failed = false;
    QString label;
};

BannerFacts factsOf(const DesktopUpdateState &state, const DesktopInstallProgress &progress)
{
    BannerFacts facts;
    facts.required = state.severity() == DesktopUpdateSeverity::required;
    // Without info the address and installable flags stay false and the label stays empty, so a
    // required state then ends in the "check again" text and button.
    if (state.info) {
        facts.address = isValidDesktopDownloadUrl(state.info->downloadUrl);
        facts.installable = state.info->canInstallInApp();
        facts.label = state.info->latestVersionLabel();
    }
    // Progress counts only while the info allows an installation in the app. An active or failed
    // phase beside an info that does not allow it is passed over, and the strip shows the plain
    // notice.
    facts.installing = facts.installable && progress.isActive();
    facts.failed = !facts.installing && facts.installable && progress.phase == DesktopInstallPhase::failed;
    return facts;
}

// A kit button whose push button carries the key.
QWidget *keyedButton(QWidget *button, const QString &key)
{
    // findChild searches the descendants and not the widget itself, so the key lands on the push
    // button inside the wrapper. When there is none, the widget comes back without a key.
    if (auto *push = button->findChild<QPushButton *>())
        push->setObjectName(key);
    return button;
}

} // namespace

DesktopUpdateBannerActions DesktopUpdateBannerActions::forRuntime(DesktopRuntime &runtime)
{
    // The functions are copied into the banner and may be called after the runtime is destroyed.
    // The QPointer is null by then and the action does nothing.
    QPointer<DesktopRuntime> guarded(&runtime);
    DesktopUpdateBannerActions actions;
    actions.openDownload = [guarded] {
        if (guarded)
            guarded->openUpdateDownload();
    };
    // The captures of a coroutine lambda live in the function object, not in the coroutine's
    // frame. So guarded is read before the first suspension and not after it; code added behind
    // the co_await must not use it unless the function object is sure to be still there. The same
    // goes for the two actions below.
    actions.dismiss = [guarded]() -> QCoro::Task<> {
        if (!guarded)
            co_return;
        auto dismissing = guarded->dismissUpdate();
        co_await dismissing;
    };
    actions.checkAgain = [guarded]() -> QCoro::Task<> {
        if (!guarded)
            co_return;
        auto checking = guarded->checkForUpdates(false);
        co_await checking;
    };
    actions.install = [guarded]() -> QCoro::Task<> {
        if (!guarded)
            co_return;
        auto installing = guarded->installUpdate();
        co_await installing;
    };
    return actions;
}

DesktopUpdateBanner::DesktopUpdateBanner(DesktopUpdateStateSlot &state, DesktopInstallProgressSlot &progress,
                                         DesktopUpdateBannerActions actions, QWidget *parent)
    : QWidget(parent)
    , m_state(state)
    , m_progress(progress)
    , m_actions(std::move(actions))
{
    setObjectName(QStringLiteral("desktop-update-banner"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    connect(&m_state, &DesktopUpdateStateSlot::changed, this, &DesktopUpdateBanner::_rebuild);
    connect(&m_progress, &DesktopInstallProgressSlot::changed, this, &DesktopUpdateBanner::_rebuild);
    // The signals tell of later changes only, so the values the slots already hold need this first
    // build.
    _rebuild();
}

// An installation under way wins over required. A failed one has no key of its own: the strip
// keeps the required or available key and differs in text, colour and buttons. The empty key is
// what makes _rebuild hide the banner.
QString DesktopUpdateBanner::keyFor(const DesktopUpdateState &state, const DesktopInstallProgress &progress)
{
    if (!state.showsBanner())
        return QString();
    const BannerFacts facts = factsOf(state, progress);
    if (facts.installing)
        return QStringLiteral("desktop-update-installing");
    return facts.required ? QStringLiteral("desktop-update-required") : QStringLiteral("desktop-update-available");
}

// The order of the tests decides which text wins: installing, then failed, then required with and
// without a usable address, and last the plain notice. A required version whose installation
// failed therefore shows the failure and not the end of support.
QString DesktopUpdateBanner::messageFor(const DesktopUpdateState &state, const DesktopInstallProgress &progress)
{
    if (!state.showsBanner())
        return QString();
    const BannerFacts facts = factsOf(state, progress);
    if (facts.installing) {
        if (progress.phase == DesktopInstallPhase::launching)
            return QStringLiteral("설치를 시작해요. 노르바시가 잠깐 닫혔다가 다시 열려요.");
        QString text = QStringLiteral("새 버전 ") + facts.label + QStringLiteral("을 받는 중");
        // The fraction becomes a whole percentage: 0.426 gives lround(42.6), so " 43%". While no
        // fraction is known the text ends without a number.
        if (progress.progress)
            text += QStringLiteral(" %1%").arg(std::lround(*progress.progress * 100.0));
        return text;
    }
    if (facts.failed)
        return progress.message.value_or(QStringLiteral("업데이트를 설치하지 못했어요."));
    if (facts.required && facts.address)
        return QStringLiteral("현재 버전은 지원이 끝났어요. 안전한 사용을 위해 ") + facts.label
               + QStringLiteral(" 버전으로 업데이트해 주세요.");
    if (facts.required)
        return QStringLiteral("현재 버전은 지원이 끝났지만 다운로드 주소를 확인하지 못했어요. 다시 확인하거나 노르바시 "
                              "고객지원에 문의해 주세요.");
    return QStringLiteral("새 버전 ") + facts.label + QStringLiteral("이 나왔어요.");
}

// Nothing in the strip's widgets survives a change, keyboard focus included, so anything that must
// last has to live in the slots or in the banner itself.
void DesktopUpdateBanner::_rebuild()
{
    // Not deleted at once: the press that changed the state may still run.
    if (m_strip) {
        // Hidden first, because deleteLater frees the strip only once control is back in the event
        // loop; until then a visible old strip would take up room beside the new one. The pointer
        // is cleared for the early return below, after which strip() must give null.
        m_strip->hide();
        m_strip->deleteLater();
        m_strip = nullptr;
    }
    const DesktopUpdateState &state = m_state.value();
    const DesktopInstallProgress &progress = m_progress.value();
    const QString key = keyFor(state, progress);
    if (key.isEmpty()) {
        hide();
        return;
    }
    // Shown with its parent; never as a window of its own.
    if (parentWidget())
        show();
    const BannerFacts facts = factsOf(state, progress);

    auto *strip = new QWidget(this);
    strip->setObjectName(key);
    strip->setAttribute(Qt::WA_StyledBackground, true);
    // While installing, even a required update uses the notice colours; the error colours return
    // if the installation fails.
    const bool error = !facts.installing && (facts.required || facts.failed);
    // The key serves as an id selector, so the background applies to the strip and is not handed
    // to the text and buttons inside it.
    strip->setStyleSheet(QStringLiteral("#%1 { background: %2; }")
                             .arg(key, cssColour(error ? kErrorBackground : kNoticeBackground)));
    // Made without a parent; adding it to the strip's layout below makes it a child of the strip,
    // which then deletes it.
    auto *text = new KoreanWordText(messageFor(state, progress), TextRole::body);
    text->setObjectName(QStringLiteral("desktop-update-message"));
    if (error)
        text->setColorOverride(kErrorInk);

    // This branch has no buttons, so a running installation can be neither started again nor
    // dismissed from the strip.
    if (facts.installing) {
        auto *column = new QVBoxLayout(strip);
        column->setContentsMargins(20, 12, 20, 12);
        column->setSpacing(8);
        column->addWidget(text);
        auto *bar = new QProgressBar(strip);
        bar->setObjectName(QStringLiteral("desktop-update-progress"));
        bar->setTextVisible(false);
        bar->setFixedHeight(4);
        if (progress.phase == DesktopInstallPhase::downloading && progress.progress) {
            // Counts in thousandths, finer than the text's whole percent: 0.426 sets 426 of 1000.
            // Launching, or a download of unknown extent, takes the other branch, where an equal
            // minimum and maximum make Qt show a busy bar.
            bar->setRange(0, 1000);
            bar->setValue(int(std::lround(*progress.progress * 1000.0)));
        } else {
            bar->setRange(0, 0); // runs without a value
        }
        column->addWidget(bar);
    } else {
        auto *row = new QHBoxLayout(strip);
        row->setContentsMargins(20, 10, 16, 10);
        row->setSpacing(8);
        row->addWidget(text, 1, Qt::AlignVCenter);
        QPointer<DesktopUpdateBanner> self(this);
        // Needs no address test: failed implies installable, and canInstallInApp already demands a
        // valid download address.
        if (facts.failed)
            row->addWidget(keyedButton(dAssistiveButton(strip, QStringLiteral("직접 받기"), true,
                                                        [self] {
                                                            if (self && self->m_actions.openDownload)
                                                                self->m_actions.openDownload();
                                                        }),
                                       QStringLiteral("desktop-update-browser")),
                           0, Qt::AlignVCenter);
        // The press follows installable while the label also looks at failed. After a failure the
        // button reads "다시 시도" and goes through _install again, confirmation included; with an
        // address but no usable digest it reads "다운로드" and opens the address.
        if (facts.address) {
            const QString label = facts.failed ? QStringLiteral("다시 시도")
                                  : facts.installable ? QStringLiteral("지금 업데이트")
                                                      : QStringLiteral("다운로드");
            // Copied out because facts is a local that is gone by the time the button is pressed.
            const bool installable = facts.installable;
            row->addWidget(keyedButton(dFilledButton(label,
                                                     [self, installable] {
                                                         if (!self)
                                                             return;
                                                         if (installable)
                                                             launchDetached(self->_install(),
                                                                            QStringLiteral("update confirmation"));
                                                         else if (self->m_actions.openDownload)
                                                             self->m_actions.openDownload();
                                                     }),
                                       QStringLiteral("desktop-update-download")),
                           0, Qt::AlignVCenter);
        }
        // With no address to offer, a new check is the one action left on a required strip.
        if (facts.required && !facts.address)
            row->addWidget(keyedButton(dFilledButton(QStringLiteral("다시 확인"),
                                                     [self] {
                                                         if (self && self->m_actions.checkAgain)
                                                             launchDetached(self->m_actions.checkAgain(),
                                                                            QStringLiteral("update check"));
                                                     }),
                                       QStringLiteral("desktop-update-retry")),
                           0, Qt::AlignVCenter);
        // A required update gets no close button, so the strip cannot be dismissed while that
        // severity lasts.
        if (!facts.required)
            row->addWidget(keyedButton(dAssistiveButton(strip, QStringLiteral("닫기"), true,
                                                        [self] {
                                                            if (self && self->m_actions.dismiss)
                                                                launchDetached(self->m_actions.dismiss(),
                                                                               QStringLiteral("update dismissal"));
                                                        }),
                                       QStringLiteral("desktop-update-dismiss")),
                           0, Qt::AlignVCenter);
    }
    layout()->addWidget(strip);
    // Made after the banner was shown: not shown with it.
    strip->show();
    m_strip = strip;
}

QCoro::Task<> DesktopUpdateBanner::_install()
{
    QPointer<DesktopUpdateBanner> self(this);
    // Read before the wait for the answer and not after it, since the slot may hold another value
    // by then.
    const DesktopUpdateState &state = m_state.value();
    if (!state.info)
        co_return;
    DModalOptions options;
    options.size = DModalSize::large;
    options.showClose = false;
    auto asking = showDModal<bool>(this, state.info->latestVersionLabel() + QStringLiteral(" 버전으로 업데이트할까요?"),
                                   [](ModalOverlay &dialog) {
                                       // The button callbacks may run when the dialog has already
                                       // gone, so they go through a guarded pointer.
                                       QPointer<ModalOverlay> d(&dialog);
                                       DModalParts parts;
                                       parts.body = new KoreanWordText(confirmBody, TextRole::body);
                                       parts.body->setObjectName(QStringLiteral("desktop-update-install-body"));
                                       QWidget *cancel = dAssistiveButton(&dialog, QStringLiteral("취소"), true, [d] {
                                           if (d)
                                               d->pop(std::any(false));
                                       });
                                       keyedButton(cancel, QStringLiteral("desktop-update-install-cancel"));
                                       QWidget *confirm = dFilledButton(QStringLiteral("업데이트"), [d] {
                                           if (d)
                                               d->pop(std::any(true));
                                       });
                                       keyedButton(confirm, QStringLiteral("desktop-update-install-confirm"));
                                       parts.actions = {cancel, confirm};
                                       return parts;
                                   },
                                   options);
    const std::optional<bool> answer = co_await std::move(asking);
    // The banner may have been destroyed while the dialog was open, so self is tested before
    // m_actions is read. An empty answer also differs from true, so a dialog that ends without a
    // choice installs nothing.
    if (!self || answer != true || !m_actions.install)
        co_return;
    auto installing = m_actions.install();
    co_await installing;
}

} // namespace norvash
