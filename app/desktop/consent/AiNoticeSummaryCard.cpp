/*
 * Paints the short AI-use notice as a bordered card whose wording depends on the speech engine.
 * aiNoticePoints turns an engine mode into a fixed list of points, and the card lays out one row
 * per point: a painted icon tile beside a title and a detail. The card remembers the mode its
 * texts were built for and, when the engine controller signals a change, rebuilds only if the mode
 * differs. The layout must exist before the first build, because a build empties and refills that
 * same layout.
 */
#include "desktop/consent/AiNoticeSummaryCard.h"

#include "account/session/SttEngineController.h"
#include "ui/KoreanWordText.h"
#include "ui/Tokens.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace norvash {

namespace {

// QRgb values are written as 0xAARRGGBB. The border's leading 0x14 is an alpha of 20 out of 255,
// about 8 %, and the detail text's 0xE1 is 225, about 88 %; the others start with 0xFF and are
// opaque.
constexpr QRgb cardFill = 0xFFFEF9F1;
constexpr QRgb cardBorder = 0x1470737C;
constexpr QRgb tileFill = 0xFFFEEFE1;
constexpr QRgb iconColor = 0xFF292D37;
constexpr QRgb detailColor = 0xE12E2F33;

// A 32 × 32 tile holding an 18 pixel line icon.
class NoticeIconTile final : public QWidget {
public:
    explicit NoticeIconTile(AiNoticeIcon icon, QWidget *parent = nullptr)
        : QWidget(parent)
        , m_icon(icon)
    {
        setFixedSize(32, 32);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(tokens::color(tileFill));
        p.drawRoundedRect(QRectF(rect()), 9, 9);
        // Centres the icon in the tile: (32 - 18) / 2 leaves 7 pixels on each side.
        const QRectF box(7, 7, 18, 18);
        QPen pen(tokens::color(iconColor), 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        p.setPen(pen);
        // Outlines only from here on; with the tile's brush still set, closed shapes would be
        // filled too.
        p.setBrush(Qt::NoBrush);
        // Maps fractions of the icon box to tile pixels: at(0.5, 0.5) gives 7 + 0.5 * 18 = 16 on
        // both axes, the tile's centre.
        const auto at = [&](double x, double y) { return QPointF(box.left() + x * box.width(), box.top() + y * box.height()); };
        switch (m_icon) {
        case AiNoticeIcon::sparkles: {
            // Four curves join the top, right, bottom and left tips. Their control points lie near
            // the middle and pull the sides inwards, which makes the star; the two lines after it
            // form a small plus at the upper right.
            QPainterPath star;
            star.moveTo(at(0.42, 0.1));
            star.quadTo(at(0.46, 0.5), at(0.82, 0.55));
            star.quadTo(at(0.46, 0.6), at(0.42, 0.98));
            star.quadTo(at(0.38, 0.6), at(0.02, 0.55));
            star.quadTo(at(0.38, 0.5), at(0.42, 0.1));
            p.drawPath(star);
            p.drawLine(at(0.82, 0.05), at(0.82, 0.3));
            p.drawLine(at(0.7, 0.18), at(0.94, 0.18));
            break;
        }
        case AiNoticeIcon::globe:
            p.drawEllipse(box.adjusted(1, 1, -1, -1));
            // An ellipse 0.4 * 18 = 7.2 pixels wide inside the outer circle serves as the
            // meridian, the line after it as the equator.
            p.drawEllipse(QRectF(at(0.3, 0.05), at(0.7, 0.95)));
            p.drawLine(at(0.05, 0.5), at(0.95, 0.5));
            break;
        case AiNoticeIcon::factCheck:
            p.drawRoundedRect(box.adjusted(0, 1, 0, -1), 2, 2);
            p.drawLine(at(0.2, 0.35), at(0.55, 0.35));
            p.drawLine(at(0.2, 0.6), at(0.45, 0.6));
            p.drawPolyline(QPolygonF({at(0.55, 0.65), at(0.66, 0.76), at(0.85, 0.52)}));
            break;
        case AiNoticeIcon::editNote:
            p.drawLine(at(0.05, 0.25), at(0.7, 0.25));
            p.drawLine(at(0.05, 0.5), at(0.5, 0.5));
            p.drawLine(at(0.05, 0.75), at(0.35, 0.75));
            p.drawLine(at(0.55, 0.92), at(0.95, 0.5));
            p.drawLine(at(0.5, 0.97), at(0.55, 0.92));
            break;
        }
    }

private:
    AiNoticeIcon m_icon;
};

} // namespace

// Only the first point's detail and the second point's title and detail depend on the mode; the
// last two points read the same for both. A mode other than server gets the on-device wording. The
// list order is the order on the card and also numbers the rows' object names.
QList<AiNoticePoint> aiNoticePoints(SttEngineMode mode)
{
    const bool server = mode == SttEngineMode::server;
    return {
        {AiNoticeIcon::sparkles, QStringLiteral("AI가 기록 정리를 도와요"),
         server ? QStringLiteral("녹음은 노르바시 서버로 보내 CLOVA Speech로 받아쓰고, 요약·주제·근거·초안은 생성형 AI가 제안해요.")
                : QStringLiteral("받아쓰기는 휴대폰 안에서 하고, 요약·주제·근거·초안(상담 기록, 민원 경위, 행동특성 등)은 생성형 "
                                 "AI가 제안해요.")},
        {AiNoticeIcon::globe,
         server ? QStringLiteral("녹음과 기록 내용은 외부 AI 서비스로 보내요")
                : QStringLiteral("기록 내용은 외부 AI 서비스(국외 포함)로 보내요"),
         server ? QStringLiteral("녹음은 받아쓰기를 위해 CLOVA Speech로 보내고, 글과 첨부 내용은 AI 정리를 위해 보내요.")
                : QStringLiteral("글자로 바꾼 내용·기록·첨부 내용이 대상이에요. 녹음 파일은 노르바시 서버에 보관하고 외부 AI "
                                 "서비스로 보내지 않아요.")},
        {AiNoticeIcon::factCheck, QStringLiteral("AI 결과는 틀리거나 빠질 수 있어요"),
         QStringLiteral("자동으로 확정되지 않아요. 선생님이 확인하고 고친 뒤에 써 주세요.")},
        {AiNoticeIcon::editNote, QStringLiteral("생활기록부에 그대로 옮기지 마세요"),
         QStringLiteral("학교생활기록부 등에는 AI 초안을 꼭 검토한 뒤 옮겨 주세요.")},
    };
}

AiNoticeSummaryCard::AiNoticeSummaryCard(SttEngineController *engine, QWidget *parent)
    : QWidget(parent)
    , m_engine(engine)
{
    setObjectName(QStringLiteral("ai-notice-card"));
    if (m_engine) {
        m_mode = m_engine->mode();
        connect(m_engine, &SttEngineController::changed, this, [this] {
            // The signal does not say what changed, so the modes are compared first; an unchanged
            // mode keeps the existing widgets.
            if (m_engine->mode() == m_mode)
                return;
            m_mode = m_engine->mode();
            _build();
        });
    }
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 14);
    layout->setSpacing(0);
    _build();
}

void AiNoticeSummaryCard::_build()
{
    QLayout *layout = this->layout();
    // Deleting a layout item does not delete the widget it holds, so each widget is scheduled for
    // deletion separately. Spacing items have no widget, and a row's inner layouts go with the
    // row. On the first call the layout is empty and the loop does nothing.
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *widget = item->widget())
            widget->deleteLater();
        delete item;
    }
    // The cast holds because the constructor installs a QVBoxLayout and nothing here replaces it.
    auto *column = static_cast<QVBoxLayout *>(layout);
    column->addWidget(new KoreanWordText(QStringLiteral("AI 이용 안내"), TextRole::itemTitle, this));
    column->addSpacing(12);
    const QList<AiNoticePoint> points = aiNoticePoints(m_mode);
    for (qsizetype i = 0; i < points.size(); ++i) {
        if (i > 0)
            column->addSpacing(12);
        auto *row = new QWidget(this);
        row->setObjectName(QStringLiteral("ai-notice-point-%1").arg(i));
        auto *rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowLayout->setSpacing(12);
        // Top alignment keeps the tile beside the title when the detail wraps over several lines.
        rowLayout->addWidget(new NoticeIconTile(points[i].icon, row), 0, Qt::AlignTop);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto *title = new KoreanWordText(points[i].title, TextRole::body, row);
        title->setWeightOverride(600);
        title->setColorOverride(tokens::black);
        auto *detail = new KoreanWordText(points[i].detail, TextRole::bodyMuted, row);
        detail->setColorOverride(detailColor);
        texts->addWidget(title);
        texts->addWidget(detail);
        rowLayout->addLayout(texts, 1);
        column->addWidget(row);
    }
    column->addSpacing(12);
    column->addWidget(new KoreanWordText(
        QStringLiteral("자세한 업체와 항목은 아래 AI 이용 안내·개인정보 처리방침의 [보기]에서 볼 수 있어요."),
        TextRole::bodyMuted, this));
}

void AiNoticeSummaryCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(tokens::color(cardBorder), 1));
    painter.setBrush(tokens::color(cardFill));
    // A 1 pixel pen is centred on its path, so insetting by half a pixel keeps the whole stroke
    // inside the widget: at a width of 300 the path runs from 0.5 to 299.5 and the stroke covers 0
    // to 300.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
}

} // namespace norvash
