/*
 * Shows extra blocks for one record: a notice while the phone still has to transcribe, the voice
 * transcription status, the separate transcript and the original files. A new account scope, or an
 * item with another id, body or session status, starts a coroutine that loads the session,
 * attachments and outbox row into m_data, and _rebuild then replaces the whole content from it.
 * m_generation marks the newest load, so results of older ones are dropped. User actions run as
 * detached coroutines that hold the widget in a QPointer and test it again after waiting, because
 * dialogs, downloads and callbacks can outlive it.
 */
#include "shared/records/M4RecordExtras.h"

#include "account/outbox/AssetOutboxService.h"
#include "account/outbox/NativeAssetBridge.h"
#include "account/outbox/RecordingFailure.h"
#include "account/outbox/RecordingPipelineCoordinator.h"
#include "account/repositories/M4Repository.h"
#include "account/repositories/RepositorySet.h"
#include "account/repositories/TypedRepositories.h"
#include "account/session/SessionCoordinator.h"
#include "account/session/SttEngineController.h"
#include "account/sync/SyncEngine.h"
#include "api/CatalogConfig.h"
#include "api/ErrorMessages.h"
#include "api/MutationErrors.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "core/Text.h"
#include "data/AppDatabase.h"
#include "shared/records/RecordKindIcon.h"
#include "shared/records/TranscribeProgress.h"
#include "shared/speakers/TranscriptText.h"
#include "ui/ContentSlot.h"
#include "ui/DModal.h"
#include "ui/DialogHost.h"
#include "ui/KitIcons.h"
#include "ui/KoreanWordText.h"
#include "ui/PhoneKit.h"
#include "ui/SnackBar.h"
#include "ui/Tokens.h"

#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>

namespace norvash {

Q_LOGGING_CATEGORY(lcRecordExtras, "norvash.shared.extras")

using namespace m4extras;

namespace {

// The outbox state that _phoneRelayBox tests for; in any other state, or without an outbox row,
// that box is not built.
const QString kAwaitingPhone = QStringLiteral("awaiting_phone");
// Used both for the crop in _thumbnailTask and for the widget's fixed size, so the two match
// without stretching. The icon rectangle in _AttachmentThumbnail::paintEvent is written for this
// value: 12 + 24 + 12 = 48.
constexpr int kThumbnailSize = 48;

// An absent key reads as an empty string, so callers can compare with literals directly. Where
// absent and empty must stay apart, use _text.
QString payloadText(const LocalMirrorRow &row, const QString &key)
{
    return _text(row, key).value_or(QString());
}

// A missing ord, or one not held as a 64-bit integer, counts as 0 and therefore sorts together
// with a real 0, ahead of positive values.
qint64 ordOf(const LocalMirrorRow &row)
{
    const MirrorValue *value = row.payload.find(QStringLiteral("ord"));
    if (value == nullptr)
        return 0;
    if (const qint64 *number = value->get<qint64>())
        return *number;
    return 0;
}

// A rounded, tinted box around a row of content.
class _ExtrasBox final : public QWidget {
public:
    explicit _ExtrasBox(QRgb fill, QWidget *parent = nullptr)
        : QWidget(parent)
        , m_fill(fill)
    {
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // fromRgba keeps the alpha byte of the fill; constructing QColor straight from the QRgb
        // would ignore it and paint the tint opaque.
        painter.setBrush(QColor::fromRgba(m_fill));
        painter.drawRoundedRect(QRectF(rect()), 12, 12);
    }

private:
    QRgb m_fill;
};

enum class _BoxIcon { phone, sparkle };

class _BoxIconView final : public QWidget {
public:
    explicit _BoxIconView(_BoxIcon icon, QWidget *parent = nullptr)
        : QWidget(parent)
        , m_icon(icon)
    {
        setFixedSize(20, 20);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF box(0, 0, 20, 20);
        // The phone box borrows the icon of the parent call record kind, so a change to that icon
        // shows here too.
        if (m_icon == _BoxIcon::phone)
            paintRecordKindIcon(painter, RecordKind::parentCall, box, QColor::fromRgba(tokens::primary));
        else
            paintKitIcon(painter, KitIcon::sparkle, box, QColor(0x65, 0x41, 0xF2));
    }

private:
    _BoxIcon m_icon;
};

// An empty action gives a disabled, greyed button instead of none. The button is created without a
// parent; the layout it is added to must belong to a widget, which then owns it.
QPushButton *textButton(const QString &label, const QString &name, std::function<void()> action)
{
    auto *button = new QPushButton(label);
    button->setObjectName(name);
    button->setCursor(Qt::PointingHandCursor);
    button->setFlat(true);
    button->setEnabled(bool(action));
    button->setStyleSheet(QStringLiteral("QPushButton{border:none;background:transparent;color:#292D37;"
                                         "font-weight:600;padding:4px 8px;}"
                                         "QPushButton:disabled{color:#989BA2;}"));
    if (action)
        QObject::connect(button, &QPushButton::clicked, button, [action] { action(); });
    return button;
}

// Unlike textButton this connects without testing the action, so the action must be callable:
// invoking an empty std::function throws.
QPushButton *outlinedButton(const QString &label, const QString &name, std::function<void()> action)
{
    auto *button = new QPushButton(label);
    button->setObjectName(name);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton{border:1px solid #E1E2E4;border-radius:8px;background:white;"
                                         "color:#171719;font-weight:500;padding:6px 12px;}"));
    QObject::connect(button, &QPushButton::clicked, button, [action] { action(); });
    return button;
}

// The block with the gap above it.
QWidget *withGap(QWidget *block, int gap)
{
    // The gap is the wrapper's top margin, so it exists only together with its block and a block
    // left out leaves no empty space. The wrapper's layout makes the block its child.
    auto *wrap = new QWidget;
    auto *layout = new QVBoxLayout(wrap);
    layout->setContentsMargins(0, gap, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(block);
    return wrap;
}

// The kind icon of an original: a picture, a PDF page, a document page or
// a text snippet.
void paintAttachmentKind(QPainter &painter, const QString &kind, const QRectF &box, const QColor &color)
{
    // Pen, font and render hints are changed below; save and restore keep those changes away from
    // the caller's painter.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, 1.6);
    pen.setJoinStyle(Qt::RoundJoin);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // Points are fractions of the box's width on both axes, so the box should be square. In the 24
    // pixel box of a thumbnail, at(0.12, 0.2) lies 2.88 right of and 4.8 below the top left
    // corner.
    const qreal s = box.width();
    const QPointF o = box.topLeft();
    const auto at = [&](qreal x, qreal y) { return o + QPointF(x * s, y * s); };
    if (kind == QStringLiteral("image")) {
        painter.drawRoundedRect(QRectF(at(0.12, 0.2), at(0.88, 0.8)), 0.08 * s, 0.08 * s);
        QPainterPath hills;
        hills.moveTo(at(0.16, 0.74));
        hills.lineTo(at(0.4, 0.48));
        hills.lineTo(at(0.56, 0.64));
        hills.lineTo(at(0.68, 0.54));
        hills.lineTo(at(0.84, 0.74));
        painter.drawPath(hills);
        painter.drawEllipse(at(0.66, 0.36), 0.06 * s, 0.06 * s);
    } else if (kind == QStringLiteral("pdf")) {
        // A page outline whose top right corner is cut off between (0.6, 0.1) and (0.78, 0.28).
        QPainterPath page;
        page.moveTo(at(0.22, 0.1));
        page.lineTo(at(0.6, 0.1));
        page.lineTo(at(0.78, 0.28));
        page.lineTo(at(0.78, 0.9));
        page.lineTo(at(0.22, 0.9));
        page.closeSubpath();
        painter.drawPath(page);
        QFont font = painter.font();
        // Keeps the label from shrinking below 6 pixels: in a 24 pixel box 0.22 * 24 is 5.28, cut
        // to 5 and raised to 6.
        font.setPixelSize(qMax(6, int(0.22 * s)));
        font.setBold(true);
        painter.setFont(font);
        painter.drawText(QRectF(at(0.22, 0.42), at(0.78, 0.78)), Qt::AlignCenter, QStringLiteral("PDF"));
    } else if (kind == QStringLiteral("hwp")) {
        paintRecordKindIcon(painter, RecordKind::document, box, color);
    } else {
        // The fallback for every other kind, an empty one included: three lines of text, the last
        // one shorter.
        painter.drawLine(at(0.18, 0.3), at(0.82, 0.3));
        painter.drawLine(at(0.18, 0.5), at(0.82, 0.5));
        painter.drawLine(at(0.18, 0.7), at(0.6, 0.7));
    }
    painter.restore();
}

// 48 by 48: the cropped picture with rounded corners, or the kind icon.
class _AttachmentThumbnail final : public QWidget {
public:
    _AttachmentThumbnail(QString kind, QImage image, QWidget *parent = nullptr)
        : QWidget(parent)
        , m_kind(std::move(kind))
        , m_image(std::move(image))
    {
        setFixedSize(kThumbnailSize, kThumbnailSize);
        // A dynamic property, so code that cannot see this local class can still tell by name
        // whether the picture or the icon shows.
        setProperty("showsImage", !m_image.isNull());
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), 8, 8);
        if (!m_image.isNull()) {
            // The clip has to be set before the picture is drawn, as it is what rounds the
            // corners. The early return keeps the fill and the kind icon off the picture.
            painter.setClipPath(clip);
            painter.drawImage(rect(), m_image);
            return;
        }
        painter.fillPath(clip, QColor::fromRgba(tokens::subtleFill));
        paintAttachmentKind(painter, m_kind, QRectF(12, 12, 24, 24), QColor::fromRgba(tokens::muted));
    }

private:
    QString m_kind;
    QImage m_image;
};

// One original: thumbnail, title and "열기" or "가져오는 중". Only a stored
// one takes taps.
class _AttachmentRow final : public QWidget {
public:
    // For an original that is not stored the callback is dropped here. The cursor, takesTaps and
    // the release handler all test that one empty function, so they cannot disagree.
    _AttachmentRow(QWidget *thumbnail, const QString &title, bool stored, std::function<void()> onTap)
        : m_onTap(stored ? std::move(onTap) : std::function<void()>())
    {
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 6, 0, 6);
        layout->setSpacing(12);
        layout->addWidget(thumbnail);
        auto *column = new QVBoxLayout;
        column->setSpacing(2);
        auto *titleText = new KoreanWordText(title, TextRole::itemTitle);
        titleText->setObjectName(QStringLiteral("record-original-title"));
        auto *subtitle = new KoreanWordText(stored ? QStringLiteral("열기") : QStringLiteral("가져오는 중"),
                                            TextRole::caption);
        subtitle->setObjectName(QStringLiteral("record-original-subtitle"));
        subtitle->setColorOverride(tokens::muted);
        column->addWidget(titleText);
        column->addWidget(subtitle);
        layout->addLayout(column, 1);
        if (m_onTap)
            setCursor(Qt::PointingHandCursor);
    }

    bool takesTaps() const { return bool(m_onTap); }

protected:
    // A tap counts on release and only inside the row, so pressing and then dragging off the row
    // cancels it.
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onTap) {
            // The callback may rebuild the list this row belongs to.
            const std::function<void()> tap = m_onTap;
            tap();
            return;
        }
        QWidget::mouseReleaseEvent(event);
    }
    // Accepting the press is what makes Qt deliver the release to this row; QWidget's default
    // ignores it, and the press would pass on to the parent.
    void mousePressEvent(QMouseEvent *event) override { event->accept(); }

private:
    std::function<void()> m_onTap;
};

// The picture of an original over the whole window: black, with a black bar
// and the back control; Ctrl+wheel and +/− zoom from 0.5× to 8×, dragging
// pans and Escape closes.
class _ImagePage final : public QWidget {
public:
    static constexpr qreal minZoom = 0.5;
    static constexpr qreal maxZoom = 8.0;
    static constexpr int barHeight = 60;

    _ImagePage(QImage image, std::function<void()> onBack)
        : m_image(std::move(image))
    {
        setObjectName(QStringLiteral("record-original-image-page"));
        // The zoom keys arrive through keyPressEvent, which needs keyboard focus; _showImagePage
        // gives it after opening.
        setFocusPolicy(Qt::StrongFocus);
        setAutoFillBackground(false);
        m_header = new ui::phone::ScreenHeader(QString(), std::move(onBack), nullptr, ui::phone::HeaderLeadingIcon::back,
                                               this);
        m_header->setObjectName(QStringLiteral("record-original-image-bar"));
        _publish();
    }

    qreal zoom() const { return m_zoom; }
    QPointF pan() const { return m_pan; }
    // The picture's rectangle on the page.
    QRectF imageRect() const
    {
        // In a window lower than the bar the height becomes 0, not negative; the area is then
        // empty and the function returns an empty rectangle before dividing by the picture's size.
        const QRectF area(0, barHeight, width(), qMax(0, height() - barHeight));
        if (m_image.isNull() || area.isEmpty())
            return {};
        // The smaller ratio shows the whole picture at zoom 1, enlarging small ones too. On a 1000
        // by 860 page the area is 1000 by 800; a 2000 by 1000 picture gives min(0.5, 0.8) = 0.5,
        // so it is drawn 1000 by 500 around (500, 460). Zoom 2 doubles that size about the same
        // centre, as long as the pan is zero.
        const qreal fit = qMin(area.width() / m_image.width(), area.height() / m_image.height());
        const QSizeF size = QSizeF(m_image.size()) * fit * m_zoom;
        QRectF target(QPointF(), size);
        target.moveCenter(area.center() + m_pan);
        return target;
    }

    // Larger than ordinary windows on purpose and equal to the 4000 passed to setCard in
    // _showImagePage; keep the two together.
    QSize sizeHint() const override { return {4000, 4000}; }

protected:
    void resizeEvent(QResizeEvent *) override { m_header->setGeometry(0, 0, width(), barHeight); }
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::black);
        // The kit's back control is drawn for light bars: a light pill
        // behind it keeps it readable on black.
        if (QWidget *back = m_header->leading()) {
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(255, 255, 255, 230));
            // The control's geometry is relative to the header, so it is moved by the header's
            // position to page coordinates. The pill is 10 wider on each side and 8 lower at top
            // and bottom. It ends up behind the control because a widget paints before its
            // children.
            const QRect area = back->geometry().translated(m_header->pos()).adjusted(-10, 8, 10, -8);
            painter.drawRoundedRect(area, area.height() / 2.0, area.height() / 2.0);
        }
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // A zoomed or dragged picture can reach above the area; the clip keeps it out of the bar.
        painter.setClipRect(QRect(0, barHeight, width(), height() - barHeight));
        painter.drawImage(imageRect(), m_image);
    }
    void wheelEvent(QWheelEvent *event) override
    {
        if (event->modifiers() & Qt::ControlModifier) {
            // 1.25 and 0.8 are reciprocals, so a step in followed by a step out returns to the
            // earlier zoom unless a limit was hit.
            _zoomBy(event->angleDelta().y() > 0 ? 1.25 : 0.8);
            event->accept();
            return;
        }
        QWidget::wheelEvent(event);
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        switch (event->key()) {
        case Qt::Key_Plus:
        // On many keyboards plus shares its key with equals, and minus with underscore, so both
        // are accepted with or without Shift.
        case Qt::Key_Equal:
            _zoomBy(1.25);
            return;
        case Qt::Key_Minus:
        case Qt::Key_Underscore:
            _zoomBy(0.8);
            return;
        default:
            // The default handler ignores keys it does not use, Escape here among them, so they
            // travel on to the parent widget.
            QWidget::keyPressEvent(event);
        }
    }
    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton) {
            m_dragFrom = event->position();
            setCursor(Qt::ClosedHandCursor);
        }
        event->accept();
    }
    void mouseMoveEvent(QMouseEvent *event) override
    {
        if (m_dragFrom) {
            // Adds only the step since the last event, which is why the anchor moves along on the
            // next line. Moves from 0 to 10 and then to 15 add 10 and 5; with a fixed anchor they
            // would add 10 and 15.
            m_pan += event->position() - *m_dragFrom;
            m_dragFrom = event->position();
            _publish();
            update();
        }
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        m_dragFrom.reset();
        unsetCursor();
        event->accept();
    }

private:
    void _zoomBy(qreal factor)
    {
        // The pan must follow the ratio really applied, not the factor asked for: from zoom 7 a
        // step of 1.25 would give 8.75, is held at 8, and the pan grows by 8/7.
        const qreal next = std::clamp(m_zoom * factor, minZoom, maxZoom);
        // At a limit the clamp returns the current value itself, so the exact comparison is
        // reliable and no repaint is requested.
        if (next == m_zoom)
            return;
        // The point at the centre stays at the centre.
        m_pan *= next / m_zoom;
        // Assigned only after the pan was scaled, because that ratio needs the old zoom.
        m_zoom = next;
        _publish();
        update();
    }
    // For automation: the zoom and the pan as properties.
    void _publish()
    {
        setProperty("zoom", m_zoom);
        setProperty("pan", m_pan);
    }

    QImage m_image;
    ui::phone::ScreenHeader *m_header = nullptr;
    qreal m_zoom = 1.0;
    QPointF m_pan;
    // Set only between a left press and the next release; while it is empty, mouse moves leave the
    // pan alone.
    std::optional<QPointF> m_dragFrom;
};

// The picture scaled to fill the square and cut to it.
QImage croppedSquare(const QImage &image, int side)
{
    // A file that could not be read as a picture arrives as a null image and leaves as one, which
    // _thumbnailTask takes as nothing to show.
    if (image.isNull())
        return {};
    const QImage filled =
        image.scaled(side, side, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    // Cuts equally from both ends of the longer side. A 400 by 300 picture is scaled to 64 by 48
    // for side 48, and the copy starts at x = (64 - 48) / 2 = 8, y = 0.
    return filled.copy((filled.width() - side) / 2, (filled.height() - side) / 2, side, side);
}

} // namespace

namespace m4extras {

std::optional<QString> _text(const LocalMirrorRow &row, const QString &key)
{
    const MirrorValue *value = row.payload.find(key);
    return value ? value->text() : std::nullopt;
}

QList<LocalMirrorRow> _sortedAttachments(QList<LocalMirrorRow> attachments)
{
    // Stable, so attachments with equal ord, including those that fall back to 0, keep the order
    // in which the repository returned them. The list is a by-value copy, so the caller's own is
    // not reordered.
    std::stable_sort(attachments.begin(), attachments.end(),
                     [](const LocalMirrorRow &a, const LocalMirrorRow &b) { return ordOf(a) < ordOf(b); });
    return attachments;
}

QString _appendedBody(const std::optional<QString> &body, const QString &transcript)
{
    // Worked case: the body "A \n" and the transcript " B " become "A", a blank line and "B".
    // White space inside either text is kept.
    QString kept = body.value_or(QString());
    // Trailing white space only; the shared trim also knows U+FEFF.
    while (!kept.isEmpty() && text::trim(kept.right(1)).isEmpty())
        kept.chop(1);
    // The outer trim matters for an empty or blank body: the joining line breaks would otherwise
    // stand in front of the transcript. It also removes white space at the start of the body.
    return text::trim(kept + QStringLiteral("\n\n") + text::trim(transcript));
}

bool _mayOpenWithSystem(const std::optional<CatalogConfig> &catalog, const QString &contentType,
                        const std::optional<QString> &originalName, const QString &cachedPath)
{
    // Without a catalog, or with one that lists no allowed types, every file is refused.
    if (!catalog || !catalog->importAllowedTypes)
        return false;
    const auto extensionOf = [](const QString &name) -> std::optional<QString> {
        // Takes what follows the last dot of the file name, in lower case: "a.tar.GZ" gives "gz",
        // while "notes" and "notes." give nothing. Dots in folder names do not count, as the path
        // is cut off first.
        const QString file = QFileInfo(name).fileName();
        const qsizetype dot = file.lastIndexOf(QLatin1Char('.'));
        if (dot < 0 || dot == file.size() - 1)
            return std::nullopt;
        return file.mid(dot + 1).toLower();
    };
    const std::optional<QString> cached = extensionOf(cachedPath);
    if (!cached)
        return false;
    // One and the same policy has to accept the content type, the cached extension and the
    // original extension; matches spread over several policies do not add up. For a PDF content
    // type cached as "x.pdf" but originally named "x.exe", a policy listing only "pdf" is passed
    // over.
    for (const FileTypePolicy &policy : *catalog->importAllowedTypes) {
        if (!policy.matchesMime(contentType))
            continue;
        if (!policy.extensions().contains(*cached))
            continue;
        // The name the original came with must claim the same kind of file:
        // a program renamed by the cache is still refused.
        if (originalName && !originalName->isEmpty()) {
            // A missing or empty original name skips this test, but a name that is present without
            // an extension fails it.
            const std::optional<QString> original = extensionOf(*originalName);
            if (!original || !policy.extensions().contains(*original))
                continue;
        }
        return true;
    }
    return false;
}

} // namespace m4extras

M4RecordExtras::M4RecordExtras(RecordQueryItem item, std::function<void()> changed, QWidget *parent)
    : QWidget(parent)
    , m_item(std::move(item))
    , m_changed(std::move(changed))
{
    setObjectName(QStringLiteral("record-extras"));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    // Run here and again from event(), as the widget may be constructed before it has its place in
    // a window.
    _findSession();
}

M4RecordExtras::~M4RecordExtras() = default;

void M4RecordExtras::setItem(RecordQueryItem item)
{
    // Compared before m_item is overwritten. Only these three fields trigger a load; other changes
    // are stored and show up at the next rebuild that reads them.
    const bool reload = item.id != m_item.id || item.body != m_item.body || item.sessionStatus != m_item.sessionStatus;
    if (item.id != m_item.id) {
        m_thumbnails.clear();
        // Also cancels the results of thumbnail tasks still running for the former record:
        // _thumbnailTask drops a picture whose id is no longer in this set.
        m_thumbnailsAsked.clear();
    }
    m_item = std::move(item);
    // Without a scope there is nothing to load from. _onSessionChanged loads the item stored here
    // once a scope appears.
    if (reload && m_hasScope)
        _refresh();
}

bool M4RecordExtras::event(QEvent *event)
{
    // Repeating the lookup is cheap: with an unchanged scope _onSessionChanged returns before it
    // reloads anything.
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show)
        _findSession();
    return QWidget::event(event);
}

void M4RecordExtras::_findSession()
{
    m_session.follow(this, [this] { _onSessionChanged(); });
    // Takes in the present state at once instead of waiting for the next notification.
    _onSessionChanged();
}

// Null without a coordinator or scope, so callers must test it. Coroutines keep the returned
// pointer, which holds the resources alive while they wait even if the session moves on.
std::shared_ptr<AccountScopeResources> M4RecordExtras::_resources() const
{
    const SessionCoordinator *coordinator = m_session.coordinator();
    if (!coordinator || !coordinator->scope())
        return {};
    return coordinator->scope()->resources();
}

// Only another account scope reloads; the coordinator notifies after every
// write as well, and those leave the loaded data alone.
void M4RecordExtras::_onSessionChanged()
{
    const SessionCoordinator *coordinator = m_session.coordinator();
    AccountScopeTokenPtr token;
    if (coordinator && coordinator->scope())
        token = coordinator->scope()->token();
    if (!token) {
        if (!m_hasScope)
            return;
        m_hasScope = false;
        m_scopeToken.reset();
        // Makes a load that is still running count as outdated; it would otherwise put the data of
        // the scope that just ended back on display.
        ++m_generation;
        m_loading = false;
        m_data.reset();
        _rebuild();
        return;
    }
    // Compares the identity of the token. The stored pointer is weak, so an expired token locks to
    // null and never equals the live one.
    if (m_hasScope && m_scopeToken.lock() == token)
        return;
    m_hasScope = true;
    m_scopeToken = token;
    m_thumbnails.clear();
    m_thumbnailsAsked.clear();
    _refresh();
}

void M4RecordExtras::_refresh()
{
    // Blocks already on display stay until the load ends. The resources and the item are handed
    // over as copies, so a later setItem does not alter a running load; it starts a new one with a
    // higher number.
    const quint64 generation = ++m_generation;
    m_loading = true;
    launchDetached(_refreshTask(QPointer<M4RecordExtras>(this), generation, _resources(), m_item),
                   QStringLiteral("record extras load"));
}

QCoro::Task<_ExtrasData> M4RecordExtras::_load(std::shared_ptr<AccountScopeResources> resources, RecordQueryItem item)
{
    // The function works only on its arguments and does not touch the widget, which may be gone by
    // the time a query returns. Without repositories the empty result yields no blocks.
    _ExtrasData data;
    if (!resources || !resources->repositories)
        co_return data;
    RepositorySet &repositories = *resources->repositories;
    if (item.sessionId) {
        auto session = repositories.get(QStringLiteral("sessions"), *item.sessionId);
        data.session = co_await std::move(session);
    }
    auto attachments = repositories.attachments().forRecord(item.id);
    data.attachments = _sortedAttachments(co_await std::move(attachments));
    // The outbox row is found through the session, so a record without a session has no outbox id,
    // state or error; _phoneRelayBox and _voiceStatus then build nothing.
    if (data.session && resources->pipeline) {
        auto query = resources->pipeline->forSession(data.session->id);
        const std::optional<RecordingOutboxRow> row = co_await std::move(query);
        if (row) {
            data.lastError = row->lastError;
            data.outboxId = row->id;
            data.outboxState = row->state;
        }
    }
    co_return data;
}

QCoro::Task<> M4RecordExtras::_refreshTask(QPointer<M4RecordExtras> self, quint64 generation,
                                           std::shared_ptr<AccountScopeResources> resources, RecordQueryItem item)
{
    // Stays empty when the load throws. m_data then becomes empty as well and _rebuild clears the
    // blocks, so stale ones do not remain after a failure.
    std::optional<_ExtrasData> loaded;
    try {
        auto load = _load(std::move(resources), std::move(item));
        loaded = co_await std::move(load);
    } catch (...) {
        qCWarning(lcRecordExtras).noquote()
            << QStringLiteral("Record extras load failed: ") + describeException(std::current_exception());
    }
    // A newer load replaced this one: its result does not count.
    if (!self || self->m_generation != generation)
        co_return;
    // Reached only by the newest load, so an outdated one that ends late cannot switch the flag
    // off too early.
    self->m_loading = false;
    self->m_data = std::move(loaded);
    self->_rebuild();
}

// Builds from m_data and the view flags without loading anything, so it may be called after any
// change to them. Every widget below is replaced, so state that must survive, such as the expanded
// transcript or the thumbnails, has to live in members of this class.
void M4RecordExtras::_rebuild()
{
    QWidget *next = nullptr;
    if (m_data) {
        QList<QWidget *> blocks;
        if (QWidget *relay = _phoneRelayBox(*m_data))
            blocks.append(withGap(relay, 12));
        if (QWidget *voice = _voiceStatus(*m_data))
            blocks.append(withGap(voice, 12));
        if (QWidget *transcript = _transcriptSection(*m_data))
            blocks.append(withGap(transcript, 12));
        if (QWidget *originals = _originals(*m_data))
            blocks.append(withGap(originals, 12));
        if (!blocks.isEmpty()) {
            next = new QWidget;
            auto *column = new QVBoxLayout(next);
            column->setContentsMargins(0, 0, 0, 0);
            column->setSpacing(0);
            for (QWidget *block : blocks)
                column->addWidget(block);
        }
    }
    // When there is no data or no block applies, next is null and the old content goes without a
    // replacement.
    replaceContent(*m_layout, m_content, next);
    updateGeometry();
}

QWidget *M4RecordExtras::_phoneRelayBox(const _ExtrasData &data)
{
    // An outbox state that is not set compares unequal, so this also covers a record without an
    // outbox row.
    if (data.outboxState != kAwaitingPhone)
        return nullptr;
    auto *box = new _ExtrasBox(tokens::faintFill);
    box->setObjectName(QStringLiteral("phone-relay-status"));
    auto *layout = new QHBoxLayout(box);
    layout->setContentsMargins(14, 12, 8, 12);
    layout->setSpacing(10);
    layout->addWidget(new _BoxIconView(_BoxIcon::phone), 0, Qt::AlignTop);
    auto *text = new KoreanWordText(QStringLiteral("폰에서 받아쓰기를 기다리는 중 — 폰에서 노르바시 앱을 열어 주세요"),
                                    TextRole::body);
    text->setObjectName(QStringLiteral("phone-relay-text"));
    layout->addWidget(text, 1);
    // Left empty when there is no outbox id; textButton then shows the cancel button disabled.
    std::function<void()> cancel;
    if (data.outboxId) {
        const QString id = *data.outboxId;
        cancel = [this, id] { _cancelPhoneRelay(id); };
    }
    layout->addWidget(textButton(QStringLiteral("취소"), QStringLiteral("phone-relay-cancel"), std::move(cancel)), 0,
                      Qt::AlignVCenter);
    return box;
}

QWidget *M4RecordExtras::_voiceStatus(const _ExtrasData &data)
{
    const QString pipeline = data.session ? payloadText(*data.session, QStringLiteral("pipeline")) : QString();
    const QString status = data.session ? payloadText(*data.session, QStringLiteral("status")) : QString();
    const bool transcribeOnly = pipeline == QStringLiteral("transcribe_only");
    const bool hasBody = m_item.body && !text::trim(*m_item.body).isEmpty();
    const SessionCoordinator *coordinator = m_session.coordinator();
    // With the server engine the box also appears for pipelines other than "transcribe_only", but
    // only while the outbox row is processing or has failed.
    const bool serverEngine = coordinator && coordinator->sttEngine().mode() == SttEngineMode::server
        && (data.outboxState == QStringLiteral("processing") || data.outboxState == QStringLiteral("failed"));
    // A body with text or a confirmed session ends the status whatever the pipeline says. A body
    // of nothing but white space still counts as empty.
    if (!(transcribeOnly || serverEngine) || hasBody || status == QStringLiteral("confirmed"))
        return nullptr;

    const bool failed = status == QStringLiteral("failed");
    // The leading byte is the alpha: 0x0F is 15 of 255, about 6 percent, of the violet that the
    // sparkle icon uses at full strength.
    auto *box = new _ExtrasBox(0x0F6541F2);
    box->setObjectName(QStringLiteral("voice-memo-processing-status"));
    auto *layout = new QHBoxLayout(box);
    layout->setContentsMargins(14, 12, 8, 12);
    layout->setSpacing(10);
    layout->addWidget(new _BoxIconView(_BoxIcon::sparkle), 0, Qt::AlignTop);
    auto *column = new QVBoxLayout;
    column->setSpacing(0);
    QString message = QStringLiteral("받아쓰는 중");
    if (failed) {
        // Silence gets its own text because the way on is to type the note by hand; other error
        // codes go through recordingFailureMessage.
        message = data.lastError == QStringLiteral("stt_empty")
            ? QStringLiteral("녹음에서 말소리를 찾지 못했어요. '메모 수정'을 눌러 직접 적어 주세요.")
            : recordingFailureMessage(data.lastError);
    }
    auto *text = new KoreanWordText(message, TextRole::body);
    text->setObjectName(QStringLiteral("voice-memo-status-text"));
    column->addWidget(text);
    if (!failed && data.session) {
        auto *progress = new TranscribeProgress(data.outboxId, data.session->id, false, QMargins(0, 8, 0, 0));
        progress->setObjectName(QStringLiteral("voice-memo-progress"));
        column->addWidget(progress);
    }
    // The button appears only for errors that can be retried, so a failure may show its message
    // alone. The label tells transcribing again on the server from a general new attempt.
    if (failed && recordingFailureCanRetry(data.lastError)) {
        const QString label = recordingFailureIsServerStt(data.lastError) ? QStringLiteral("다시 받아쓰기")
                                                                          : QStringLiteral("다시 시도");
        auto *row = new QHBoxLayout;
        row->setContentsMargins(0, 4, 0, 0);
        row->addWidget(textButton(label, QStringLiteral("voice-memo-retry"), [this] { _retryAudio(); }));
        row->addStretch(1);
        column->addLayout(row);
    }
    layout->addLayout(column, 1);
    return box;
}

QWidget *M4RecordExtras::_transcriptSection(const _ExtrasData &data)
{
    if (!data.session || !m_item.body)
        return nullptr;
    const QString body = text::trim(*m_item.body);
    const QString transcript = payloadText(*data.session, QStringLiteral("transcript_text"));
    // Nothing to show separately when the transcript is blank or, apart from outer white space, is
    // the body itself.
    if (body.isEmpty() || text::trim(transcript).isEmpty() || text::trim(transcript) == body)
        return nullptr;
    const QString raw = payloadText(*data.session, QStringLiteral("transcript_asr_text"));
    const bool hasRaw = !text::trim(raw).isEmpty();
    // m_showRaw can still be on from earlier data; without a raw text the corrected one shows, and
    // the flag itself is left as it is.
    const bool showRaw = m_showRaw && hasRaw;

    auto *card = new ui::phone::DCard(nullptr, QMargins(16, 4, 16, 12));
    card->setObjectName(QStringLiteral("separate-transcript-section"));
    // The card made its column for a missing child.
    auto *layout = static_cast<QVBoxLayout *>(card->layout());
    layout->setSpacing(8);
    auto *header = new QPushButton(QStringLiteral("원문"));
    header->setObjectName(QStringLiteral("separate-transcript-header"));
    header->setCursor(Qt::PointingHandCursor);
    header->setFlat(true);
    header->setIcon(kitIcon(m_transcriptExpanded ? KitIcon::chevronDown : KitIcon::chevronRight, 16,
                            QColor::fromRgba(tokens::muted)));
    // The mirrored direction puts the chevron on the right of the label.
    header->setLayoutDirection(Qt::RightToLeft);
    header->setStyleSheet(QStringLiteral("QPushButton{border:none;background:transparent;color:#171719;"
                                         "font-weight:600;text-align:left;padding:8px 0px;}"));
    // Toggling rebuilds from the data already loaded. The clicked header is itself among the
    // replaced widgets, so the connection captures only the outer widget.
    connect(header, &QPushButton::clicked, this, [this] {
        m_transcriptExpanded = !m_transcriptExpanded;
        _rebuild();
    });
    layout->addWidget(header);
    // While collapsed, the text, the toggle and the insert button are not created at all.
    if (m_transcriptExpanded) {
        auto *text = new TranscriptText(showRaw ? raw : transcript, TextRole::body);
        text->setObjectName(QStringLiteral("separate-transcript-text"));
        layout->addWidget(text);
        auto *row = new QHBoxLayout;
        row->setSpacing(8);
        if (hasRaw) {
            row->addWidget(textButton(showRaw ? QStringLiteral("AI가 고친 글 보기") : QStringLiteral("AI가 고치기 전 보기"),
                                      QStringLiteral("transcript-raw-toggle"), [this] {
                                          m_showRaw = !m_showRaw;
                                          _rebuild();
                                      }));
        }
        row->addStretch(1);
        // The corrected transcript, whichever text shows.
        row->addWidget(outlinedButton(QStringLiteral("본문에 넣기"), QStringLiteral("append-transcript-to-body"),
                                      [this, transcript] { _appendTranscript(transcript); }));
        layout->addLayout(row);
    }
    return card;
}

QWidget *M4RecordExtras::_originals(const _ExtrasData &data)
{
    if (data.attachments.isEmpty())
        return nullptr;
    auto *block = new QWidget;
    block->setObjectName(QStringLiteral("record-originals"));
    auto *layout = new QVBoxLayout(block);
    // 12 above the block already; the heading wants 20.
    layout->setContentsMargins(0, 8, 0, 0);
    layout->setSpacing(0);
    auto *heading = new KoreanWordText(QStringLiteral("원본"), TextRole::sectionTitle);
    heading->setObjectName(QStringLiteral("record-originals-heading"));
    layout->addWidget(heading);
    layout->addSpacing(8);
    for (const LocalMirrorRow &attachment : data.attachments) {
        const bool stored = payloadText(attachment, QStringLiteral("status")) == QStringLiteral("stored");
        // Called on every rebuild, but m_thumbnailsAsked lets each attachment start only once. The
        // row below uses what is cached now, a null image meaning the kind icon; when the picture
        // arrives, _thumbnailTask rebuilds the list.
        _loadThumbnail(attachment);
        auto *thumbnail =
            new _AttachmentThumbnail(payloadText(attachment, QStringLiteral("kind")), m_thumbnails.value(attachment.id));
        thumbnail->setObjectName(QStringLiteral("record-original-thumbnail"));
        const QString name = payloadText(attachment, QStringLiteral("original_filename"));
        // The attachment is captured by value, so the tap does not depend on m_data, which a
        // reload replaces.
        auto *row = new _AttachmentRow(thumbnail, name.isEmpty() ? QStringLiteral("원본 파일") : name, stored,
                                       [this, attachment] { _openAttachment(attachment); });
        row->setObjectName(QStringLiteral("record-original-") + attachment.id);
        row->setProperty("takesTaps", row->takesTaps());
        layout->addWidget(row);
    }
    return block;
}

void M4RecordExtras::_loadThumbnail(const LocalMirrorRow &attachment)
{
    if (m_thumbnailsAsked.contains(attachment.id))
        return;
    // Returns before the id is marked as asked, so an original that is stored later gets its
    // thumbnail at a following rebuild. The same holds for the missing resources below.
    if (payloadText(attachment, QStringLiteral("status")) != QStringLiteral("stored")
        || !payloadText(attachment, QStringLiteral("content_type")).startsWith(QStringLiteral("image/")))
        return;
    std::shared_ptr<AccountScopeResources> resources = _resources();
    if (!resources || !resources->database || !resources->repositories || !resources->syncEngine
        || !resources->outbox || !resources->imports)
        return;
    // Marked before the task starts, because the task ends in a rebuild that comes back here;
    // unmarked, each finished picture would start the next load. A failed thumbnail stays marked
    // and is not tried again until the record or the account scope changes.
    m_thumbnailsAsked.insert(attachment.id);
    launchDetached(_thumbnailTask(QPointer<M4RecordExtras>(this), std::move(resources), attachment),
                   QStringLiteral("original thumbnail"));
}

QCoro::Task<> M4RecordExtras::_thumbnailTask(QPointer<M4RecordExtras> self,
                                             std::shared_ptr<AccountScopeResources> resources,
                                             LocalMirrorRow attachment)
{
    QImage image;
    try {
        auto cache = resources->imports->cacheAttachment(attachment);
        const QString path = co_await std::move(cache);
        image = croppedSquare(QImage(path), kThumbnailSize);
    } catch (...) {
        // The kind icon stays.
        qCInfo(lcRecordExtras).noquote()
            << QStringLiteral("Original thumbnail failed: ") + describeException(std::current_exception());
    }
    // An id missing from the set means that the record or the account scope changed during the
    // wait, so the picture is no longer wanted.
    if (!self || image.isNull() || !self->m_thumbnailsAsked.contains(attachment.id))
        co_return;
    self->m_thumbnails.insert(attachment.id, image);
    // A thumbnail widget gets its picture only at construction, so showing the new one takes a
    // rebuild.
    self->_rebuild();
}

void M4RecordExtras::_openAttachment(const LocalMirrorRow &attachment)
{
    // One original opens at a time; taps are ignored until _openTask clears the flag.
    if (m_opening)
        return;
    m_opening = true;
    launchDetached(_openTask(QPointer<M4RecordExtras>(this), attachment), QStringLiteral("open original"));
}

QCoro::Task<> M4RecordExtras::_openTask(QPointer<M4RecordExtras> self, LocalMirrorRow attachment)
{
    // The exception is kept so that success and failure share the path that clears m_opening; left
    // set, it would block every later tap.
    std::exception_ptr failure;
    try {
        auto once = _openAttachmentOnce(self, std::move(attachment));
        co_await std::move(once);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    self->m_opening = false;
    if (failure) {
        qCWarning(lcRecordExtras).noquote() << QStringLiteral("Opening an original failed: ")
                + describeException(failure);
        showErrorSnack(self, friendlyErrorMessage(failure, QStringLiteral("원본을 열지 못했어요.")));
    }
}

QCoro::Task<> M4RecordExtras::_openAttachmentOnce(QPointer<M4RecordExtras> self, LocalMirrorRow attachment)
{
    const SessionCoordinator *coordinator = self->m_session.coordinator();
    std::shared_ptr<AccountScopeResources> resources = self->_resources();
    // Without every part of the scope there is nothing to open with.
    if (!coordinator || !resources || !resources->outbox || !resources->database || !resources->repositories
        || !resources->syncEngine || !resources->imports)
        co_return;
    // Copied before the first wait, so the raw coordinator pointer is not used after a suspension,
    // when it might no longer be valid.
    const std::optional<CatalogConfig> catalog = coordinator->scope()->catalogConfig();
    const QString folder = M4Repository::_attachmentCacheDirectory(resources->database->supportDirectory(),
                                                                    resources->repositories->userId());
    auto cache = resources->imports->cacheAttachment(attachment);
    const QString path = co_await std::move(cache);
    // If the widget was hidden or destroyed while the file was fetched, nothing pops up over what
    // the user is doing now.
    if (!self || !self->isVisible())
        co_return;
    const QString contentType = payloadText(attachment, QStringLiteral("content_type"));
    if (contentType.startsWith(QStringLiteral("image/"))) {
        // Pictures are shown here and never handed to another program.
        const QImage image(path);
        // The exception ends up in _openTask, which logs it and shows the error snack; the same
        // goes for the refused type below.
        if (image.isNull())
            throw StateException(QStringLiteral("The original is not a readable picture."));
        self->_showImagePage(image);
        co_return;
    }
    if (!_mayOpenWithSystem(catalog, contentType, _text(attachment, QStringLiteral("original_filename")), path))
        throw StateException(QStringLiteral("The original's type is not one the program opens."));
    // A local of the coroutine, so it lives until the awaited openFile has finished. Its one
    // folder is the attachment cache directory of the signed-in user.
    NativeAssetBridge bridge(QStringList{folder});
    auto open = bridge.openFile(path, contentType);
    co_await std::move(open);
}

void M4RecordExtras::_showImagePage(const QImage &image)
{
    auto *overlay = new ModalOverlay(this, tokens::black);
    // Both the back control and Escape can ask to close; the guarded pointer turns a request that
    // comes after the overlay is gone into nothing.
    QPointer<ModalOverlay> guarded(overlay);
    auto *page = new _ImagePage(image, [guarded] {
        if (guarded)
            guarded->pop();
    });
    overlay->setEdgeRoom(0);
    // Hands back the full room, so the picture page spans the window's width instead of that of a
    // dialog.
    overlay->widthForRoom = [](int room) { return room; };
    overlay->setCard(page, 4000);
    overlay->onEscape = [guarded] {
        if (guarded)
            guarded->pop();
    };
    overlay->open();
    page->setFocus(Qt::OtherFocusReason);
}

void M4RecordExtras::_cancelPhoneRelay(const QString &outboxRowId)
{
    launchDetached(_cancelTask(QPointer<M4RecordExtras>(this), outboxRowId), QStringLiteral("cancel phone relay"));
}

QCoro::Task<> M4RecordExtras::_cancelTask(QPointer<M4RecordExtras> self, QString outboxRowId)
{
    auto ask = showDConfirmModal(self, QStringLiteral("취소하고 삭제"),
                                 QStringLiteral("녹음 전송을 취소하고 이 기록을 휴지통으로 옮겨요."),
                                 QStringLiteral("폰 받아쓰기를 취소할까요?"), true);
    const bool confirmed = co_await std::move(ask);
    if (!confirmed || !self)
        co_return;
    // Fetched after the dialog was answered, since the account scope can change while it stands
    // open.
    if (std::shared_ptr<AccountScopeResources> resources = self->_resources(); resources && resources->pipeline) {
        auto cancel = resources->pipeline->cancelPhoneRelayAndDelete(outboxRowId);
        co_await std::move(cancel);
    }
    if (!self)
        co_return;
    // The callback may destroy this widget, so self is tested again right after it.
    if (self->m_changed)
        self->m_changed();
    if (!self)
        co_return;
    // The record detail dialog that holds the extras closes: its record is gone.
    if (ModalOverlay *overlay = ModalOverlay::of(self))
        overlay->pop(std::any(true));
}

void M4RecordExtras::_retryAudio()
{
    launchDetached(_retryTask(QPointer<M4RecordExtras>(this)), QStringLiteral("retry recording"));
}

QCoro::Task<> M4RecordExtras::_retryTask(QPointer<M4RecordExtras> self)
{
    const std::optional<QString> sessionId = self->m_item.sessionId;
    std::shared_ptr<AccountScopeResources> resources = self->_resources();
    if (sessionId && resources && resources->pipeline) {
        // Looks up the session's current outbox row instead of using the id loaded earlier, which
        // may be out of date by the time of the click.
        auto latest = resources->pipeline->forSession(*sessionId);
        const std::optional<RecordingOutboxRow> row = co_await std::move(latest);
        if (row) {
            auto retry = resources->pipeline->retry(row->id);
            co_await std::move(retry);
        }
    }
    // Reloads even when no row was found to retry, so the status box follows the current state.
    if (self)
        self->_refresh();
}

void M4RecordExtras::_appendTranscript(const QString &transcript)
{
    launchDetached(_appendTask(QPointer<M4RecordExtras>(this), transcript), QStringLiteral("insert transcript"));
}

QCoro::Task<> M4RecordExtras::_appendTask(QPointer<M4RecordExtras> self, QString transcript)
{
    auto ask = showDConfirmModal(self, QStringLiteral("넣기"), QStringLiteral("지금 본문 뒤에 원문을 이어 붙여요."),
                                 QStringLiteral("원문을 본문에 넣을까요?"));
    const bool confirmed = co_await std::move(ask);
    if (!confirmed || !self)
        co_return;
    // Reads the body only after the confirmation, so an edit that reached setItem while the dialog
    // was open is kept. The transcript is the one shown at the time of the click.
    const QString body = _appendedBody(self->m_item.body, transcript);
    // Copied out of the widget because self may be gone after the next wait, while the save still
    // has to finish.
    const QString recordId = self->m_item.id;
    std::shared_ptr<AccountScopeResources> resources = self->_resources();
    if (!resources || !resources->repositories)
        co_return;
    std::exception_ptr failure;
    try {
        auto put = resources->repositories->put(QStringLiteral("records"), {{QStringLiteral("body"), body}}, recordId);
        co_await std::move(put);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Logged even when the widget is gone; only the snack needs it. After a failed save
        // neither the sync nor the change callback runs.
        logHandledError(QStringLiteral("Insert transcript"), failure, QString());
        if (self)
            showErrorSnack(self, mutationErrorMessage(failure));
        co_return;
    }
    if (resources->syncEngine) {
        // The text is saved here; a pass that fails leaves it for the next.
        try {
            // Has its own handler because the text is already stored locally: a failed sync is
            // only logged, and the change callback and the reload still follow.
            auto sync = resources->syncEngine->syncNow();
            co_await std::move(sync);
        } catch (...) {
            qCWarning(lcRecordExtras).noquote()
                << QStringLiteral("Sync after inserting the transcript failed: ")
                    + describeException(std::current_exception());
        }
    }
    if (!self)
        co_return;
    if (self->m_changed)
        self->m_changed();
    // Tested once more because m_changed may have closed the view that holds this widget.
    if (self)
        self->_refresh();
}

} // namespace norvash
