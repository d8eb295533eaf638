/*
 * Shows one pending import, found by its record id, as a full card or a compact row, and lets the
 * teacher review, retry or continue it and, from the full card, delete it. A queued start takes
 * the repository, loads the stored marker with its files and then waits for the extraction in a
 * detached coroutine. The marker, the outcome of the wait and the sync status together give a
 * display state, from which each rebuild makes the widgets anew. A serial number keeps the result
 * of an outdated wait from reaching the card.
 */
#include "shared/imports/M4PendingImportCard.h"

#include "account/outbox/AssetOutboxService.h"
#include "account/repositories/RepositorySet.h"
#include "account/session/AccountScope.h"
#include "account/session/SessionCoordinator.h"
#include "account/sync/SyncEngine.h"
#include "api/ApiException.h"
#include "core/Async.h"
#include "core/Clock.h"
#include "shared/widgets/CircularSpinner.h"
#include "shared/session/SharedSession.h"
#include "shared/imports/ChatImportPreviewScreen.h"
#include "shared/imports/ChatImportRules.h"
#include "shared/imports/DocumentImportPreviewScreen.h"
#include "shared/imports/ImportPreviewControls.h"
#include "shared/imports/M4ImportLauncher.h"
#include "ui/DModal.h"
#include "ui/DesktopWidgets.h"
#include "ui/KitIcons.h"
#include "ui/KoreanWordText.h"
#include "ui/PageNavigator.h"
#include "ui/Tokens.h"

#include <QAbstractButton>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImageReader>
#include <QKeyEvent>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace norvash {

namespace {

// The full card's sentence for a failure that brings no sentence of its own.
const QString kCardNoExtraction = QStringLiteral("원본으로 다시 정리를 시작할 수 있어요.");

bool pendingIsPhoto(const AssetOutboxRow &row)
{
    return row.kind == u"image";
}

// The document sign: a folded sheet with three lines on a grey square.
void paintPendingDocumentSign(QPainter &painter, const QRectF &box)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath square;
    square.addRoundedRect(box, 8, 8);
    painter.fillPath(square, QColor::fromRgba(tokens::subtleFill));
    const qreal w = box.width();
    // The measures come from the box's width alone, so the box has to be square, as the callers
    // here pass it. At 40 px the sheet starts 12 from the left and 8.8 from the top, is 16 by 22.4
    // and gets a pen about 1.67 px wide.
    const QRectF sheet(box.left() + w * 0.3, box.top() + w * 0.22, w * 0.4, w * 0.56);
    painter.setPen(QPen(QColor::fromRgba(tokens::muted), std::max(1.0, w / 24)));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(sheet, 2, 2);
    // Dividing by 4.5 leaves more room under the last line than above the first: on a sheet 22.4
    // high the lines fall about 5, 10 and 15 below its top.
    for (int line = 1; line <= 3; ++line) {
        const qreal y = sheet.top() + sheet.height() * line / 4.5;
        painter.drawLine(QPointF(sheet.left() + sheet.width() * 0.2, y), QPointF(sheet.right() - sheet.width() * 0.2, y));
    }
    painter.restore();
}

class PendingDocumentIcon final : public QWidget {
public:
    explicit PendingDocumentIcon(int size, QWidget *parent = nullptr)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("pending-import-document-icon"));
        setFixedSize(size, size);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        paintPendingDocumentSign(painter, QRectF(rect()));
    }
};

// One photo of the strip, the single photo or the compact thumbnail: the
// decoded picture, fitted or covering its box, on light
// grey with rounded corners; the document sign when it cannot be read.
class PendingPhotoView final : public QAbstractButton {
public:
    // A null image is allowed. The object name and the drawing then change to the unreadable form,
    // but the view can still be pressed.
    PendingPhotoView(QImage image, bool cover, int radius, bool magnifier, QWidget *parent = nullptr)
        : QAbstractButton(parent)
        , m_image(std::move(image))
        , m_cover(cover)
        , m_radius(radius)
        , m_magnifier(magnifier)
    {
        setObjectName(m_image.isNull() ? QStringLiteral("pending-import-photo-unreadable")
                                       : QStringLiteral("pending-import-photo"));
        setAccessibleName(QStringLiteral("원본 사진 크게 보기"));
        setCursor(Qt::PointingHandCursor);
    }
    bool isReadable() const { return !m_image.isNull(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), m_radius, m_radius);
        painter.fillPath(clip, QColor::fromRgba(tokens::disabledFill));
        painter.setClipPath(clip);
        if (m_image.isNull()) {
            const int side = std::min(40, std::min(width(), height()));
            paintPendingDocumentSign(painter, QRectF((width() - side) / 2.0, (height() - side) / 2.0, side, side));
            return;
        }
        // Covering may make the target larger than the view, with a negative offset, and the clip
        // cuts off the rest. A 720 by 540 photo covering a 140 by 180 tile is drawn 240 by 180 at
        // x = -50, losing 50 px on each side; fitted into a box 700 by 240 it is drawn 320 by 240
        // at x = 190.
        const QSize scaled = m_image.size().scaled(size(), m_cover ? Qt::KeepAspectRatioByExpanding : Qt::KeepAspectRatio);
        const QRect target(QPoint((width() - scaled.width()) / 2, (height() - scaled.height()) / 2), scaled);
        painter.drawImage(target, m_image);
        if (m_magnifier) {
            // The badge keeps 8 px from the right and bottom edges: in a 140 by 180 tile it starts
            // at 104, 144. The lens sits 2 px up and left of the badge's centre to leave room for
            // the handle.
            const QRectF badge(width() - 8 - 28, height() - 8 - 28, 28, 28);
            QPainterPath square;
            square.addRoundedRect(badge, 8, 8);
            painter.fillPath(square, QColor(0, 0, 0, 153));
            painter.setPen(QPen(Qt::white, 2));
            painter.setBrush(Qt::NoBrush);
            const QPointF centre = badge.center() - QPointF(2, 2);
            painter.drawEllipse(centre, 6, 6);
            painter.drawLine(centre + QPointF(4.5, 4.5), centre + QPointF(9, 9));
        }
    }

private:
    QImage m_image;
    bool m_cover;
    int m_radius;
    bool m_magnifier;
};

// The full-screen black viewer: the photo, pannable and zoomable with the
// wheel, and a white close button at the top left.
class PendingPhotoViewer final : public QWidget {
public:
    // A child laid over the whole window, not a window of its own. It shows itself from the
    // constructor and is deleted when closed, so it has to be created with new.
    PendingPhotoViewer(const QString &path, QWidget *window)
        : QWidget(window)
    {
        setObjectName(QStringLiteral("pending-import-photo-viewer"));
        setAttribute(Qt::WA_DeleteOnClose);
        setAutoFillBackground(true);
        QPalette black = palette();
        black.setColor(QPalette::Window, Qt::black);
        setPalette(black);
        auto *view = new QGraphicsView(this);
        view->setObjectName(QStringLiteral("pending-import-photo-viewer-view"));
        view->setFrameShape(QFrame::NoFrame);
        view->setBackgroundBrush(Qt::black);
        view->setDragMode(QGraphicsView::ScrollHandDrag);
        view->setTransformationAnchor(QGraphicsView::AnchorUnderMouse);
        view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // Setting a scene on a view hands over no ownership, so the view is made the scene's
        // parent and takes the scene with it.
        auto *scene = new QGraphicsScene(view);
        // Never larger than a screen needs.
        const QImage image = m4DecodeImportPhoto(path, 2048);
        // An unreadable photo leaves the scene empty; the viewer still opens, black, with its
        // close button.
        if (!image.isNull())
            scene->addPixmap(QPixmap::fromImage(image));
        view->setScene(scene);
        m_view = view;
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(view);
        auto *close = new QToolButton(this);
        close->setObjectName(QStringLiteral("pending-import-photo-viewer-close"));
        close->setToolTip(QStringLiteral("닫기"));
        close->setAccessibleName(QStringLiteral("닫기"));
        close->setIcon(kitIcon(KitIcon::close, 24, Qt::white));
        close->setIconSize(QSize(24, 24));
        close->setAutoRaise(true);
        close->setStyleSheet(QStringLiteral("QToolButton { background: transparent; border: none; padding: 8px; }"));
        close->move(12, 12);
        connect(close, &QToolButton::clicked, this, &QWidget::close);
        setGeometry(window->rect());
        // No layout of the window manages the viewer, so it watches the window's events and takes
        // over the new size at each resize.
        window->installEventFilter(this);
        show();
        // The viewer goes above the window's other children first, then the close button above the
        // view, which fills the whole viewer and would otherwise be able to cover it.
        raise();
        close->raise();
        // Fitting comes after show, when the layout has given the view its real size. Earlier the
        // scale would be worked out from a size the view does not keep.
        view->fitInView(scene->itemsBoundingRect(), Qt::KeepAspectRatio);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == parentWidget() && event->type() == QEvent::Resize)
            setGeometry(parentWidget()->rect());
        return QWidget::eventFilter(watched, event);
    }
    void wheelEvent(QWheelEvent *event) override
    {
        // One step in and one step out cancel each other, since 1.25 × 0.8 = 1, so zooming back
        // returns to the fitted size.
        const qreal factor = event->angleDelta().y() > 0 ? 1.25 : 0.8;
        m_view->scale(factor, factor);
        event->accept();
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->key() == Qt::Key_Escape) {
            close();
            return;
        }
        QWidget::keyPressEvent(event);
    }

private:
    QGraphicsView *m_view = nullptr;
};

// Names the push button inside a kit button and sets whether it takes presses.
QWidget *pendingNamed(QWidget *holder, const QString &name, bool enabled = true)
{
    // The holder may contain the push button or be the push button itself; both are handled, and a
    // holder that is neither is left unchanged.
    auto *button = holder->findChild<QPushButton *>();
    if (!button)
        button = qobject_cast<QPushButton *>(holder);
    if (button) {
        button->setObjectName(name);
        button->setEnabled(enabled);
    }
    return holder;
}

// Takes items from the front until none is left and descends into nested layouts. A spacer has
// neither a widget nor a layout, so it is only deleted.
void clearPendingLayout(QLayout *layout)
{
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            // Out of the card at once; deleted once its own event (a press
            // of one of its buttons) has finished.
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        else if (QLayout *child = item->layout())
            clearPendingLayout(child);
        // For a widget this frees just the layout's wrapper around it. For a nested layout the
        // item is the layout itself, which is why it is emptied before this point.
        delete item;
    }
}

} // namespace

// Decodes a photo at no more than `width` pixels across and never enlarges it. The limit applies
// to the picture as stored, before the auto-transform turns it: for a width of 720, a 4000 by 3000
// photo marked for a quarter turn comes out 540 by 720.
QImage m4DecodeImportPhoto(const QString &path, int width)
{
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    // The reader gives the size without decoding the pixels. A file that yields no usable size
    // ends here, and the null image tells the callers that the photo cannot be read.
    if (!size.isValid() || size.isEmpty())
        return {};
    // The height follows the width: 4000 by 3000 at 720 gives 3000 × 720 / 4000 = 540. The product
    // is taken in 64 bits so that it cannot overflow. The floor of 1 matters for very flat
    // pictures: 5000 by 3 would give a height of 0 and so an empty target size.
    if (size.width() > width)
        reader.setScaledSize(QSize(width, std::max(1, int(qint64(size.height()) * width / size.width()))));
    return reader.read();
}

// The card starts hidden and stays so until a load finds a pending import. `onChanged` may be
// empty; it is called after a review page closes, after a deletion, and when a recheck finds the
// marker gone.
M4PendingImportCard::M4PendingImportCard(QString recordId, std::function<void()> onChanged, bool compact,
                                         QWidget *parent)
    : QWidget(parent)
    , m_recordId(std::move(recordId))
    , m_onChanged(std::move(onChanged))
    , m_compact(compact)
{
    // The name is built from the member, because the parameter has already been moved from.
    setObjectName(compact ? QStringLiteral("pending-import-") + m_recordId : QStringLiteral("pending-import-card"));
    if (compact) {
        setAccessibleName(QStringLiteral("가져온 자료"));
        setCursor(Qt::PointingHandCursor);
    }
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    hide();
    // The repository is taken once the card sits in its window.
    QMetaObject::invokeMethod(this, [this] { _start(); }, Qt::QueuedConnection);
    // The card has no timer: a return to the program continues the wait.
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        // With the card as context object the connection ends when the card does. Without a handle
        // there is nothing to wait for, so a card that is not loaded yet, or already settled,
        // ignores the return.
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive && m_handle)
                _continue();
        });
    }
}

M4PendingImportCard::~M4PendingImportCard() = default;

Clock &M4PendingImportCard::_clock() const
{
    // The account's clock once a session scope has been found, the system clock until then.
    return m_clockSource ? *m_clockSource : Clock::system();
}

void M4PendingImportCard::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
}

void M4PendingImportCard::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // A start that found no repository, for example because the card had no place in a window yet,
    // gets another try with each new parent. It is queued so that the move into the parent
    // finishes first.
    if (event->type() == QEvent::ParentChange && !m_loadStarted && parentWidget())
        QMetaObject::invokeMethod(this, [this] { _start(); }, Qt::QueuedConnection);
}

void M4PendingImportCard::_start()
{
    // The start can be queued several times. The flag is set only after a repository was found, so
    // a try that came too early leaves the way open for the next one, while a later one cannot
    // load twice.
    if (m_loadStarted)
        return;
    _takeRepository();
    if (!m_repository)
        return;
    m_loadStarted = true;
    launchDetached(_load(), QStringLiteral("pending import load"));
}

void M4PendingImportCard::_takeRepository()
{
    if (m_repository)
        return;
    // The launcher throws when no account is signed in. Here that only means it is too early:
    // m_repository stays null, and _start gives up without setting its flag.
    try {
        m_repository = M4ImportLauncher::repository(this, std::nullopt);
    } catch (...) {
        return;
    }
    // Reached with success only once, since a repository already taken returns above, so the
    // status signal is not connected twice. Without a session scope the card still works, but it
    // cannot show the offline state.
    if (SessionCoordinator *session = SharedSession::of(this); session && session->scope()) {
        m_syncEngine = &session->scope()->syncEngine();
        m_clockSource = &session->scope()->repositories().clock();
        // Only a change between waiting and offline shows: every other
        // status change of a pass leaves the card as it is.
        connect(m_syncEngine, &SyncEngine::statusChanged, this, [this] {
            if (m_handle && !m_outcome.done && displayState() != m_shownState)
                _rebuild();
        });
    }
}

// Runs at the start and again after a review page closes. The signal also follows a read that
// failed or found nothing; it is left out only when the card is gone.
QCoro::Task<> M4PendingImportCard::_load()
{
    QPointer<M4PendingImportCard> self(this);
    auto reading = _read();
    co_await std::move(reading);
    if (self)
        Q_EMIT loadEnded();
}

// Gathers the marker, the files and the time in locals and changes the card only at the end. A
// reload that gives up early therefore leaves the card showing what it showed before.
QCoro::Task<> M4PendingImportCard::_read()
{
    QPointer<M4PendingImportCard> self(this);
    if (!m_repository)
        co_return;
    const std::shared_ptr<M4Repository> repository = m_repository;
    std::optional<M4ImportHandle> handle;
    QList<AssetOutboxRow> assets;
    std::optional<QDateTime> occurredAt;
    try {
        auto read = repository->pendingVisionImport(m_recordId);
        handle = co_await std::move(read);
        if (!self)
            co_return;
        if (handle) {
            SessionCoordinator *session = SharedSession::of(this);
            if (!session || !session->scope())
                co_return;
            // A copy of the scope, so that the reads below do not depend on the session keeping
            // its own across the waits.
            const AccountScope scope = *session->scope();
            auto files = scope.uploadOutbox().forRecord(m_recordId);
            assets = co_await std::move(files);
            auto row = scope.repositories().get(QStringLiteral("records"), m_recordId);
            const std::optional<LocalMirrorRow> record = co_await std::move(row);
            if (record) {
                // The payload may hold the time as a date-time value or as ISO text; text that
                // does not parse counts as no time. Both forms are turned into local time below,
                // because the title compares the date with the local day.
                const MirrorValue value = record->payload.value(QStringLiteral("occurred_at"));
                if (const QDateTime *at = value.get<QDateTime>())
                    occurredAt = *at;
                else if (const std::optional<QString> text = value.text()) {
                    const QDateTime parsed = QDateTime::fromString(*text, Qt::ISODateWithMs);
                    if (parsed.isValid())
                        occurredAt = parsed;
                }
                if (occurredAt)
                    occurredAt = occurredAt->toLocalTime();
            }
        }
    } catch (...) {
        // A first load that fails leaves the card hidden.
        co_return;
    }
    if (!self)
        co_return;
    // The order matters later: the strip shows the photos in this sequence, and the compact row
    // takes the first photo as its thumbnail.
    std::sort(assets.begin(), assets.end(), [](const AssetOutboxRow &a, const AssetOutboxRow &b) { return a.ord < b.ord; });
    m_handle = std::move(handle);
    m_assets = std::move(assets);
    m_occurredAt = std::move(occurredAt);
    m_loading = false;
    // An earlier outcome belongs to the marker as it was before, so it is dropped and a new wait
    // begins. Without a marker no wait starts, and the rebuild hides the card.
    m_outcome = {};
    m_waiting = false;
    if (m_handle)
        _startWait();
    _rebuild();
}

// Looks only for an import that was settled elsewhere: a marker still stored, or a read that
// fails, changes nothing. When the marker is gone the card hides and reports the change. The
// handle is tested again after the read because a deletion may have cleared it, and reported that,
// in the meantime.
QCoro::Task<> M4PendingImportCard::_recheck()
{
    QPointer<M4PendingImportCard> self(this);
    if (!m_handle || !m_repository)
        co_return;
    const std::shared_ptr<M4Repository> repository = m_repository;
    std::optional<M4ImportHandle> stored;
    try {
        auto read = repository->pendingVisionImport(m_recordId);
        stored = co_await std::move(read);
    } catch (...) {
        co_return;
    }
    if (!self || stored || !m_handle)
        co_return;
    m_handle.reset();
    _rebuild();
    if (m_onChanged)
        m_onChanged();
}

void M4PendingImportCard::_startWait()
{
    if (!m_handle || !m_repository)
        return;
    // Each wait takes a new number. An older wait that is still running is not stopped, but finds
    // its number outdated when it ends. The display is not refreshed here; the callers rebuild the
    // card afterwards.
    const quint64 serial = ++m_waitSerial;
    m_waiting = true;
    m_outcome = {};
    QPointer<M4PendingImportCard> self(this);
    // The lambda captures nothing and gets everything as parameters, which are kept in the
    // coroutine's frame. Captures would live in the lambda object, which is gone at the end of
    // this statement while the coroutine may still be waiting.
    launchDetached(
        [](QPointer<M4PendingImportCard> card, std::shared_ptr<M4Repository> repository, M4ImportHandle handle,
           quint64 serial) -> QCoro::Task<> {
            Outcome outcome;
            try {
                auto wait = repository->waitForExtraction(handle);
                outcome.extraction = co_await std::move(wait);
            } catch (const M4PollingCancelledException &) {
                // Signed out, or the import went: stop quietly.
                co_return;
            } catch (...) {
                outcome.error = std::current_exception();
            }
            // The card may have been deleted, or a newer wait or a deletion may have raised the
            // number. The result then belongs to nothing shown and is dropped.
            if (!card || card->m_waitSerial != serial)
                co_return;
            outcome.done = true;
            card->m_outcome = std::move(outcome);
            card->_rebuild();
        }(self, m_repository, *m_handle, serial),
        QStringLiteral("pending import wait"));
}

// Starting a wait clears the last outcome, so a card that timed out goes back to waiting, or
// offline, at once. Both the continue button and a return to the program lead here.
void M4PendingImportCard::_continue()
{
    if (!m_handle)
        return;
    _startWait();
    _rebuild();
}

bool M4PendingImportCard::_isTimeout() const
{
    if (!m_outcome.error)
        return false;
    // An exception_ptr gives away its type only when rethrown, so the error is thrown again and
    // sorted by the handlers.
    try {
        std::rethrow_exception(m_outcome.error);
    } catch (const M4PollingTimeoutException &) {
        return true;
    } catch (...) {
        return false;
    }
}

// The order of the tests decides. A finished wait comes before the sync status, so a ready import
// can still be reviewed while offline. A wait that ended with neither a result nor an error passes
// both tests and shows as waiting or offline.
M4PendingImportCard::DisplayState M4PendingImportCard::displayState() const
{
    if (m_loading || !m_handle || !m_waiting)
        return DisplayState::hidden;
    if (m_outcome.done && m_outcome.extraction && m_outcome.extraction->result)
        return DisplayState::ready;
    if (m_outcome.done && m_outcome.error)
        return _isTimeout() ? DisplayState::timedOut : DisplayState::failed;
    if (m_syncEngine) {
        const SyncStatus status = m_syncEngine->status();
        if (status == SyncStatus::offline || status == SyncStatus::initialSyncFailed || status == SyncStatus::error
            || status == SyncStatus::stopped)
            return DisplayState::offline;
    }
    return DisplayState::waiting;
}

QString M4PendingImportCard::_label(const QList<AssetOutboxRow> &assets)
{
    // Tested first, because all_of is true for an empty list and the label would then count 0
    // photos.
    if (assets.isEmpty())
        return QStringLiteral("가져온 자료");
    // Three images give "사진 3장", while an image together with a PDF gives "파일 2개". Only a single
    // file is named by its kind.
    if (std::all_of(assets.begin(), assets.end(), pendingIsPhoto))
        return QStringLiteral("사진 %1장").arg(assets.size());
    if (assets.size() == 1) {
        if (assets.first().kind == u"pdf")
            return QStringLiteral("PDF 파일");
        if (assets.first().kind == u"hwp")
            return QStringLiteral("한글 파일");
        return QStringLiteral("파일");
    }
    return QStringLiteral("파일 %1개").arg(assets.size());
}

// Joins the label, the date unless it is today, and the time. Two photos from 3 May at 14:05 read
// "사진 2장 · 5.3 · 오후 2:05" on a later day and "사진 2장 · 오후 2:05" on the same day. Without a time
// only the label remains.
QString M4PendingImportCard::_title(const QList<AssetOutboxRow> &assets, const std::optional<QDateTime> &occurredAt,
                                    const QDate &today)
{
    QStringList parts{_label(assets)};
    if (occurredAt) {
        const QLocale korean(QLocale::Korean, QLocale::SouthKorea);
        if (occurredAt->date() != today)
            parts.append(korean.toString(occurredAt->date(), QStringLiteral("M.d")));
        parts.append(korean.toString(occurredAt->time(), QStringLiteral("a h:mm")));
    }
    return parts.join(QStringLiteral(" · "));
}

// The compact row names the material here and leaves the state to message(); in the full card the
// headline is the state itself and becomes the text of the badge.
QString M4PendingImportCard::headline() const
{
    if (m_compact)
        return _title(m_assets, m_occurredAt, _clock().now().toLocalTime().date());
    switch (displayState()) {
    case DisplayState::ready:
        return QStringLiteral("정리 끝");
    case DisplayState::failed:
        return QStringLiteral("정리하지 못했어요");
    case DisplayState::timedOut:
        return QStringLiteral("정리가 길어지고 있어요");
    case DisplayState::waiting:
        return QStringLiteral("정리 중");
    case DisplayState::offline:
        return QStringLiteral("인터넷 기다리는 중");
    case DisplayState::hidden:
        break;
    }
    return {};
}

QString M4PendingImportCard::message() const
{
    const DisplayState state = displayState();
    QString failure;
    // displayState() gives failed only with an error stored, so there is something to rethrow. The
    // type picks the sentence: a flow exception brings its own, the daily limit gets one from the
    // launcher, and any other error leaves `failure` empty, so that the general sentence is used
    // below.
    if (state == DisplayState::failed) {
        try {
            std::rethrow_exception(m_outcome.error);
        } catch (const M4FlowException &e) {
            failure = e.message();
        } catch (const ApiException &e) {
            // A refusal the teacher can act on keeps its own sentence.
            if (e.code() == QStringLiteral("vision_daily_limit"))
                failure = m4ImportErrorMessage(m_outcome.error, QString());
        } catch (...) {
        }
    }
    switch (state) {
    case DisplayState::ready:
        return m_compact ? QStringLiteral("정리 끝 · 확인해 주세요") : QStringLiteral("가져온 내용을 확인하고 저장해 주세요.");
    case DisplayState::failed:
        return !failure.isEmpty() ? failure : (m_compact ? QStringLiteral("정리하지 못했어요") : kCardNoExtraction);
    case DisplayState::timedOut:
        return m_compact ? QStringLiteral("정리가 길어지고 있어요")
                         : QStringLiteral("서버에서 아직 정리하고 있어요. 나중에 이어서 확인해요.");
    case DisplayState::waiting:
        return m_compact ? QStringLiteral("정리 중 · 앱을 나가도 돼요") : QStringLiteral("앱을 나가도 원본과 진행 상태를 보관해요.");
    case DisplayState::offline:
        return m_compact ? QStringLiteral("인터넷이 연결되면 이어서 올려요")
                         : QStringLiteral("인터넷이 연결되면 이어서 올려요. 원본은 기기에 있어요.");
    case DisplayState::hidden:
        break;
    }
    return {};
}

// --- display ----------------------------------------------------------------------------

QImage M4PendingImportCard::_decoded(const QString &path, int width)
{
    // Each picture is read from disk once per card, not at every rebuild.
    const QString key = path + u'@' + QString::number(width);
    // The key includes the width, because the same file may be needed at 720 and at 144. A null
    // image is stored as well, so an unreadable file is not tried again at each rebuild.
    const auto found = m_decoded.constFind(key);
    if (found != m_decoded.constEnd())
        return *found;
    QImage image = m4DecodeImportPhoto(path, width);
    m_decoded.insert(key, image);
    return image;
}

// Throws away the old widgets and builds new ones for the present state, so a change to the card's
// fields shows only after a call to this method. The state is kept in m_shownState for the sync
// handler, which rebuilds only when the state differs from it.
void M4PendingImportCard::_rebuild()
{
    clearPendingLayout(m_layout);
    m_content = nullptr;
    m_shownState = displayState();
    if (m_shownState == DisplayState::hidden) {
        hide();
        return;
    }
    if (m_compact)
        _buildCompact();
    else
        _buildFull();
    show();
}

void M4PendingImportCard::_buildFull()
{
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    QList<AssetOutboxRow> photos;
    for (const AssetOutboxRow &row : std::as_const(m_assets))
        if (pendingIsPhoto(row))
            photos.append(row);
    // One photo is enough for the strip, and other files of a mixed import are then not listed.
    // File names appear only when there is no photo; with no files at all the card begins with the
    // badge.
    if (!photos.isEmpty()) {
        column->addWidget(_photoStrip(photos));
        column->addSpacing(12);
    } else if (!m_assets.isEmpty()) {
        auto *row = new QHBoxLayout;
        row->setSpacing(12);
        row->addWidget(new PendingDocumentIcon(40), 0, Qt::AlignTop);
        QStringList names;
        for (const AssetOutboxRow &asset : std::as_const(m_assets))
            names.append(asset.originalFilename);
        auto *files = new KoreanWordText(names.join(QStringLiteral(", ")), TextRole::body);
        files->setObjectName(QStringLiteral("pending-import-files"));
        files->setMaxLines(2);
        files->setOverflow(KoreanWordText::Overflow::ellipsis);
        row->addWidget(files, 1, Qt::AlignVCenter);
        column->addLayout(row);
        column->addSpacing(12);
    }

    const DisplayState state = displayState();
    // Violet is left for the waiting state, the only visible one without a branch below.
    desktop::DBadgeVariant tone = desktop::DBadgeVariant::violet;
    if (state == DisplayState::ready)
        tone = desktop::DBadgeVariant::green;
    else if (state == DisplayState::failed)
        tone = desktop::DBadgeVariant::red;
    else if (state == DisplayState::timedOut)
        tone = desktop::DBadgeVariant::orange;
    else if (state == DisplayState::offline)
        tone = desktop::DBadgeVariant::neutral;
    auto *badge = new desktop::DBadge(headline(), tone);
    badge->setObjectName(QStringLiteral("pending-import-badge"));
    auto *badgeRow = new QHBoxLayout;
    badgeRow->addWidget(badge);
    badgeRow->addStretch(1);
    column->addLayout(badgeRow);
    column->addSpacing(6);
    auto *text = new KoreanWordText(message(), TextRole::bodyMuted);
    text->setObjectName(QStringLiteral("pending-import-message"));
    column->addWidget(text);

    // While waiting or offline the card ends with its message. Deleting, like the other actions,
    // is offered only once a wait has ended.
    if (state == DisplayState::ready || state == DisplayState::failed || state == DisplayState::timedOut) {
        column->addSpacing(12);
        auto *buttons = new QHBoxLayout;
        buttons->setSpacing(8);
        QPointer<M4PendingImportCard> self(this);
        if (state == DisplayState::ready) {
            QWidget *open = dFilledButton(QStringLiteral("내용 검토"), [self] {
                if (self)
                    launchDetached(self->_open(), QStringLiteral("pending import review"));
            });
            pendingNamed(open, QStringLiteral("pending-import-review"));
            buttons->addWidget(open);
        } else if (state == DisplayState::failed) {
            // During a restart m_outcome still holds the old error, so the state remains failed
            // and this button stays in place, reworded and disabled, until the restart ends.
            QWidget *retry = dFilledButton(m_restarting ? QStringLiteral("다시 시작 중") : QStringLiteral("다시 시도"), [self] {
                if (self)
                    launchDetached(self->_retry(), QStringLiteral("pending import retry"));
            });
            pendingNamed(retry, QStringLiteral("pending-import-retry"), !m_restarting);
            buttons->addWidget(retry);
        } else {
            QWidget *more = dFilledButton(QStringLiteral("이어서 확인"), [self] {
                if (self)
                    self->_continue();
            });
            pendingNamed(more, QStringLiteral("pending-import-continue"));
            buttons->addWidget(more);
        }
        QWidget *remove = dAssistiveButton(this, QStringLiteral("가져오기 지우기"), true, [self] {
            if (self)
                launchDetached(self->_cancel(), QStringLiteral("pending import delete"));
        });
        pendingNamed(remove, QStringLiteral("pending-import-delete"));
        buttons->addWidget(remove);
        buttons->addStretch(1);
        column->addLayout(buttons);
    }

    auto *card = new desktop::DCard(body, QMargins(16, 16, 16, 16));
    m_layout->addSpacing(12);
    m_layout->addWidget(card);
    m_content = card;
}

QWidget *M4PendingImportCard::_photoStrip(const QList<AssetOutboxRow> &photos)
{
    QPointer<M4PendingImportCard> self(this);
    // A single photo is fitted whole into a box 240 px high as wide as the card allows; several
    // photos are cropped to equal tiles of 140 by 180 that scroll sideways.
    if (photos.size() == 1) {
        auto *photo = new PendingPhotoView(_decoded(photos.first().localPath, 720), false, 10, true);
        photo->setFixedHeight(240);
        photo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // The handler runs long after `photos`, a local list of the caller, is gone, so it carries
        // its own copy of the path.
        const QString path = photos.first().localPath;
        connect(photo, &QAbstractButton::clicked, this, [self, path] {
            if (self)
                self->_openViewer(path);
        });
        auto *holder = new QWidget;
        holder->setObjectName(QStringLiteral("pending-import-photos"));
        auto *layout = new QVBoxLayout(holder);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(photo);
        return holder;
    }
    auto *strip = new QScrollArea;
    strip->setObjectName(QStringLiteral("pending-import-photos"));
    strip->setFrameShape(QFrame::NoFrame);
    strip->setFixedHeight(180);
    strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    strip->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    strip->setWidgetResizable(false);
    strip->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    auto *row = new QWidget;
    row->setStyleSheet(QStringLiteral("background: transparent;"));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    for (const AssetOutboxRow &asset : photos) {
        auto *photo = new PendingPhotoView(_decoded(asset.localPath, 720), true, 10, true);
        photo->setFixedSize(140, 180);
        const QString path = asset.localPath;
        connect(photo, &QAbstractButton::clicked, this, [self, path] {
            if (self)
                self->_openViewer(path);
        });
        layout->addWidget(photo);
    }
    // With resizing turned off the scroll area leaves the row at the size it has, so the row must
    // take its size from the layout first. Three photos give 3 × 140 + 2 × 8 = 436 px of width.
    row->adjustSize();
    strip->setWidget(row);
    return strip;
}

void M4PendingImportCard::_openViewer(const QString &path)
{
    // The window owns the viewer and closing deletes it, so no pointer is kept. It gets the path
    // instead of the card's cached picture, because it decodes the file again at a larger size.
    if (QWidget *top = window())
        new PendingPhotoViewer(path, top);
}

void M4PendingImportCard::_buildCompact()
{
    auto *row = new QWidget;
    row->setObjectName(QStringLiteral("pending-import-row"));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->setSpacing(12);
    const auto firstPhoto = std::find_if(m_assets.begin(), m_assets.end(), pendingIsPhoto);
    QWidget *thumbnail = nullptr;
    if (firstPhoto != m_assets.end()) {
        // Decoded 144 px wide, three times the side of the box. A 4000 by 3000 photo becomes 144
        // by 108 and covers the 48 by 48 box as 64 by 48, cut by 8 px on the left and right.
        auto *photo = new PendingPhotoView(_decoded(firstPhoto->localPath, 144), true, 8, false);
        // The photo view is a button and would keep a press for itself. Letting the mouse through
        // sends the press on to the row, so a click on the thumbnail opens the review too.
        photo->setAttribute(Qt::WA_TransparentForMouseEvents);
        thumbnail = photo;
        if (!photo->isReadable())
            thumbnail->setObjectName(QStringLiteral("pending-import-thumbnail-document"));
        else
            thumbnail->setObjectName(QStringLiteral("pending-import-thumbnail"));
    } else {
        thumbnail = new PendingDocumentIcon(48);
        thumbnail->setObjectName(QStringLiteral("pending-import-thumbnail-document"));
    }
    thumbnail->setFixedSize(48, 48);
    layout->addWidget(thumbnail);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *title = new KoreanWordText(headline(), TextRole::itemTitle);
    title->setObjectName(QStringLiteral("pending-import-title"));
    title->setMaxLines(1);
    title->setOverflow(KoreanWordText::Overflow::ellipsis);
    texts->addWidget(title);
    const DisplayState state = displayState();
    auto *status = new KoreanWordText(message(), TextRole::bodyMuted);
    status->setObjectName(QStringLiteral("pending-import-status"));
    status->setMaxLines(2);
    status->setOverflow(KoreanWordText::Overflow::ellipsis);
    if (state == DisplayState::failed)
        status->setColorOverride(tokens::destructiveText);
    texts->addWidget(status);
    layout->addLayout(texts, 1);

    QPointer<M4PendingImportCard> self(this);
    // The right end of the row shows what can be done now: an arrow for a ready import, a button
    // after a failure or a timeout, and a spinner while waiting or offline. Deleting is not
    // offered in this form.
    if (state == DisplayState::ready) {
        layout->addWidget(new KitIconView(KitIcon::chevronRight, 20, QColor::fromRgba(tokens::hint)));
    } else if (state == DisplayState::failed) {
        QWidget *retry = dAssistiveButton(this, m_restarting ? QStringLiteral("시작 중") : QStringLiteral("다시 시도"),
                                          !m_restarting, [self] {
                                              if (self)
                                                  launchDetached(self->_retry(), QStringLiteral("pending import retry"));
                                          });
        pendingNamed(retry, QStringLiteral("pending-import-retry"), !m_restarting);
        layout->addWidget(retry);
    } else if (state == DisplayState::timedOut) {
        QWidget *more = dAssistiveButton(this, QStringLiteral("이어서 확인"), true, [self] {
            if (self)
                self->_continue();
        });
        pendingNamed(more, QStringLiteral("pending-import-continue"));
        layout->addWidget(more);
    } else {
        layout->addWidget(new CircularSpinner(18, 2, QColor::fromRgba(tokens::muted)));
    }
    m_layout->addWidget(row);
    m_content = row;
}

void M4PendingImportCard::mouseReleaseEvent(QMouseEvent *event)
{
    QWidget::mouseReleaseEvent(event);
    // On the desktop only a ready import opens from the row; the phone's
    // record screen is not here.
    if (m_compact && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())
        && displayState() == DisplayState::ready)
        launchDetached(_open(), QStringLiteral("pending import review"));
}

// --- actions ----------------------------------------------------------------------------

bool M4PendingImportCard::_opensDocumentReview(const QString &extractionPurpose,
                                               const std::optional<QString> &handlePurpose)
{
    // The extraction's own purpose comes first: "document" opens the document review and
    // "chat_capture" the chat review, whatever the marker says. For any other value, an empty one
    // included, the marker's purpose decides, and a marker without one leads to the chat review.
    if (extractionPurpose == u"document")
        return true;
    return extractionPurpose != u"chat_capture" && handlePurpose == QStringLiteral("document");
}

QStringList M4PendingImportCard::_warnings(const Json &result)
{
    QStringList texts;
    // A missing list or a value that is not an array gives no warnings. Entries that are not text
    // are skipped, so ["a", 3, "b"] yields two.
    const auto warnings = result.find("warnings");
    if (warnings == result.end() || !warnings->is_array())
        return texts;
    for (const Json &warning : *warnings)
        if (warning.is_string())
            texts.append(QString::fromStdString(warning.get<std::string>()));
    return texts;
}

QCoro::Task<> M4PendingImportCard::_open()
{
    // A press may arrive after the state has moved on, so the result, the marker and the
    // repository are tested again before they are used.
    if (!m_outcome.extraction || !m_outcome.extraction->result || !m_handle || !m_repository)
        co_return;
    PageNavigator *navigator = PageNavigator::of(this);
    if (!navigator)
        co_return;
    QPointer<M4PendingImportCard> self(this);
    const ImportExtractionDto extraction = *m_outcome.extraction;
    const M4ImportHandle handle = *m_handle;
    const bool document = _opensDocumentReview(extraction.purpose, handle.purpose);
    QWidget *screen = nullptr;
    if (document) {
        DocumentImportPreviewArgs args;
        args.repository = m_repository;
        args.recordId = m_recordId;
        args.result = *extraction.result;
        args.initialStudentId = handle.studentId;
        screen = new DocumentImportPreviewScreen(std::move(args));
    } else {
        ChatImportPreviewArgs args;
        args.repository = m_repository;
        args.recordId = m_recordId;
        args.messages = M4ExtractionLoadingScreenMessages::from(*extraction.result);
        args.warnings = _warnings(*extraction.result);
        args.initialStudentId = handle.studentId;
        screen = new ChatImportPreviewScreen(std::move(args));
    }
    // The reload waits until the push completes. If the marker is gone by then the card hides;
    // otherwise the load starts a new wait for the same import.
    auto push = navigator->pushPage(screen);
    co_await std::move(push);
    if (self) {
        auto reload = _load();
        co_await std::move(reload);
    }
    // Reported whether or not the review saved anything, so the receiver has to find out for
    // itself whether the import is settled.
    if (self && m_onChanged)
        m_onChanged();
}

QCoro::Task<> M4PendingImportCard::_retry()
{
    if (!m_handle || m_restarting || !m_repository)
        co_return;
    QPointer<M4PendingImportCard> self(this);
    // Set and shown before the first wait, so a second press meets a disabled button or the test
    // above and cannot start another restart.
    m_restarting = true;
    _rebuild();
    const std::shared_ptr<M4Repository> repository = m_repository;
    std::exception_ptr failure;
    try {
        // The marker as stored now: the wait that failed may have added the
        // job the card's copy does not know yet.
        auto read = repository->pendingVisionImport(m_recordId);
        const std::optional<M4ImportHandle> stored = co_await std::move(read);
        if (!self || !m_handle)
            co_return;
        // The stored marker goes first; the card's own copy is used only when the store no longer
        // has one.
        const M4ImportHandle handle = stored.value_or(*m_handle);
        auto restart = repository->restartVisionExtraction(handle);
        const M4ImportHandle restarted = co_await std::move(restart);
        if (self) {
            // The new marker has to be in place before the wait starts, because _startWait hands a
            // copy of m_handle to its coroutine.
            m_handle = restarted;
            m_restarting = false;
            _startWait();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // A restart that fails leaves m_outcome alone, so after the message the rebuild normally
    // brings back the failed state with its retry button enabled again.
    if (failure)
        M4ImportLauncher::_handleImportError(this, failure, QString(), QStringLiteral("다시 시작하지"));
    m_restarting = false;
    _rebuild();
}

QCoro::Task<> M4PendingImportCard::_cancel()
{
    QPointer<M4PendingImportCard> self(this);
    auto removing = _askAndDeleteImport(this, m_repository, m_recordId);
    // A false answer leaves the card, its marker and a running wait as they were.
    if (!co_await std::move(removing) || !self)
        co_return;
    m_handle.reset();
    // Raising the number without starting a wait makes a running one outdated, so its late result
    // cannot be stored in the card after the deletion. The cleared handle alone is what makes the
    // rebuild hide the card.
    ++m_waitSerial;
    _rebuild();
    if (m_onChanged)
        m_onChanged();
}

} // namespace norvash
