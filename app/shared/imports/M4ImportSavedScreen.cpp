/*
 * Builds the page shown after an import is stored: a heading, a line of text and the import's
 * pending card inside a desktop page frame. The card's change callback starts a coroutine that
 * looks the import up by its record id; a marker still stored keeps the page open, a missing one
 * takes it off the navigator. The frame's back action closes without that check. Both callbacks
 * hold a QPointer, since the page may be gone when they run.
 */
#include "shared/imports/M4ImportSavedScreen.h"

#include "account/repositories/M4Repository.h"
#include "core/Async.h"
#include "shared/imports/M4ImportLauncher.h"
#include "shared/imports/M4PendingImportCard.h"
#include "ui/DesktopPageFrame.h"
#include "ui/KoreanWordText.h"
#include "ui/PageNavigator.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

namespace norvash {

M4ImportSavedScreen::M4ImportSavedScreen(QString recordId, QWidget *parent)
    : QWidget(parent)
    , m_recordId(std::move(recordId))
{
    setObjectName(QStringLiteral("import-saved-screen"));
    auto *body = new QWidget;
    body->setMaximumWidth(760);
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto *heading = new KoreanWordText(QStringLiteral("원본을 이 기기에 담았어요"), TextRole::screenTitle);
    heading->setObjectName(QStringLiteral("import-saved-heading"));
    column->addWidget(heading);
    auto *text = new KoreanWordText(QStringLiteral("정리는 뒤에서 이어 해요. 끝나면 알림에서 바로 열 수 있어요."),
                                    TextRole::bodyMuted);
    text->setObjectName(QStringLiteral("import-saved-text"));
    column->addWidget(text);
    QPointer<M4ImportSavedScreen> self(this);
    m_card = new M4PendingImportCard(m_recordId, [self] {
        if (self)
            launchDetached(self->_closeWhenSettled(), QStringLiteral("import saved page close"));
    });
    column->addWidget(m_card);
    column->addStretch(1);

    auto *centred = new QWidget;
    auto *row = new QHBoxLayout(centred);
    row->setContentsMargins(0, 0, 0, 0);
    // With 1000 px of room the body stops at its 760 px maximum and the trailing space takes the
    // other 240, so the column stays at the left edge.
    row->addWidget(body, 1);
    row->addStretch(0);

    DesktopPageFrameOptions options;
    options.backLabel = QStringLiteral("기록");
    options.onBack = [self] {
        if (self)
            self->_close();
    };
    options.scrollable = true;
    options.padding = QMargins(28, 8, 28, 24);
    auto *frame = new DesktopPageFrame(QStringLiteral("저장했어요"), centred, std::move(options));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(frame);
}

// The card also reports a change when its review page closes with nothing saved, so the stored
// marker decides here, not the call itself. A read that fails counts as not settled and leaves the
// page open.
QCoro::Task<> M4ImportSavedScreen::_closeWhenSettled()
{
    QPointer<M4ImportSavedScreen> self(this);
    std::optional<M4ImportHandle> handle;
    try {
        const std::shared_ptr<M4Repository> repository = M4ImportLauncher::repository(this, std::nullopt);
        auto read = repository->pendingVisionImport(m_recordId);
        handle = co_await std::move(read);
    } catch (...) {
        co_return;
    }
    if (handle || !self)
        co_return;
    // The navigator takes exactly this page off, also from beneath another.
    _close();
}

void M4ImportSavedScreen::_close()
{
    if (PageNavigator *navigator = PageNavigator::of(this))
        navigator->popPage(this);
}

} // namespace norvash
