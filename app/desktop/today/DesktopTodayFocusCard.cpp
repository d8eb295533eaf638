/*
 * Builds the card at the top of the desktop's today page in one of two forms, chosen once in the
 * constructor. If there are attention items with a nonzero total, it shows a heading and a grid of
 * tappable tiles, the first one emphasised. Otherwise it shows a single row with the next
 * counselling, or a note that nothing is waiting, and a button to write a record. A tile takes its
 * dot, hint and unit from words found in its label. The grid places its tiles itself and reports a
 * height that depends on its width, so the surrounding layout can follow a change between two and
 * four columns.
 */
#include "desktop/today/DesktopTodayFocusCard.h"

#include "desktop/shell/DesktopShell.h"
#include "desktop/today/TodayWidgets.h"
#include "ui/DPressable.h"
#include "ui/DesktopWidgets.h"
#include "ui/KitText.h"
#include "ui/KoreanWordText.h"
#include "ui/Tokens.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace norvash {

namespace {

// Both light colours are for the emphasised tile, whose background is the primary colour; the
// other tiles use ink and muted on white.
constexpr QRgb kFocusLightText = 0xFFFFFFFF;
// The light colour at 72 % opacity.
constexpr QRgb kFocusLightMuted = 0xB8FFFFFF;

// The switch has no default, so a compiler can warn when a new dot value is not handled. Apricot
// leaves the switch and shares the final return, which also covers any value outside the
// enumeration.
QRgb focusDotColor(DesktopAttentionTileLook::Dot dot)
{
    switch (dot) {
    case DesktopAttentionTileLook::Dot::red:
        return desktop::dBadgeColors(desktop::DBadgeVariant::red).text;
    case DesktopAttentionTileLook::Dot::green:
        return desktop::dBadgeColors(desktop::DBadgeVariant::green).text;
    case DesktopAttentionTileLook::Dot::grey:
        return tokens::muted;
    case DesktopAttentionTileLook::Dot::apricot:
        break;
    }
    return tokens::apricot;
}

class FocusTileDot final : public QWidget {
public:
    explicit FocusTileDot(QRgb color)
        : m_color(color)
    {
        setFixedSize(8, 8);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgba(m_color));
        painter.drawEllipse(QRectF(rect()));
    }

private:
    QRgb m_color;
};

// One tile: dot and label, the count with its unit, the hint.
class FocusTile final : public TodayTapArea {
public:
    // An item without a handler gets an empty function, so the tap area always has something to
    // call.
    FocusTile(const DesktopAttentionItem &item, bool emphasised)
        : TodayTapArea(item.onTap ? item.onTap : [] {})
        , m_emphasised(emphasised)
    {
        const DesktopAttentionTileLook look = DesktopAttentionTileLook::forLabel(item.label);
        setMinimumHeight(DesktopTodayFocusCard::tileMinHeight);
        // Joins the parts that are drawn as separate texts, so a count of 3 with the unit 건 is
        // announced as the label followed by ", 3건".
        setAccessibleName(item.label + QStringLiteral(", ") + QString::number(item.count) + look.unit);

        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(18, 16, 18, 16);
        column->setSpacing(8);
        auto *top = new QHBoxLayout;
        top->setSpacing(8);
        // Aligned to the top so that the dot stays beside the first line when the label wraps to
        // two.
        top->addWidget(new FocusTileDot(focusDotColor(look.dot)), 0, Qt::AlignTop);
        auto *label = new KoreanWordText(item.label, TextRole::body);
        label->setObjectName(QStringLiteral("desktop-today-tile-label"));
        label->setMaxLines(2);
        label->setOverflow(KoreanWordText::Overflow::ellipsis);
        label->setWeightOverride(500);
        label->setColorOverride(emphasised ? kFocusLightMuted : tokens::muted);
        top->addWidget(label, 1);
        column->addLayout(top);
        // Takes up the spare height. The grid makes all tiles as tall as the tallest, and this
        // keeps the count and hint at the bottom of each.
        column->addStretch(1);

        auto *countRow = new QHBoxLayout;
        countRow->setSpacing(4);
        auto *count = new ElidedText(QString::number(item.count), TextRole::screenTitle);
        count->setObjectName(QStringLiteral("desktop-today-tile-count"));
        count->setWeightOverride(700);
        count->setColorOverride(emphasised ? kFocusLightText : tokens::ink);
        countRow->addWidget(count, 0, Qt::AlignBottom);
        auto *unit = new ElidedText(look.unit, TextRole::body);
        unit->setObjectName(QStringLiteral("desktop-today-tile-unit"));
        unit->setColorOverride(emphasised ? kFocusLightMuted : tokens::muted);
        countRow->addWidget(unit, 0, Qt::AlignBottom);
        countRow->addStretch(1);
        column->addLayout(countRow);

        auto *hint = new ElidedText(look.hint, TextRole::caption);
        hint->setObjectName(QStringLiteral("desktop-today-tile-hint"));
        hint->setWeightOverride(500);
        hint->setColorOverride(emphasised ? kFocusLightMuted : tokens::muted);
        column->addWidget(hint);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        // The half-pixel inset puts the centre of the 1 px border on pixel centres; without it the
        // line would straddle pixels and be cut at the widget's edge.
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
        painter.fillPath(shape, QColor::fromRgba(m_emphasised ? tokens::primary : tokens::white));
        if (!m_emphasised) {
            painter.setPen(QPen(QColor::fromRgba(tokens::border), 1));
            painter.drawPath(shape);
        }
    }

private:
    bool m_emphasised;
};

// The tiles, four a row from 700 px of width, else two, 14 px apart.
class FocusTileGrid final : public QWidget {
public:
    // Makes the tiles children of the grid, which then owns them and positions them in
    // resizeEvent() without a layout. The height-for-width policy is what makes a surrounding
    // layout ask heightForWidth().
    explicit FocusTileGrid(QList<QWidget *> tiles)
        : m_tiles(std::move(tiles))
    {
        setObjectName(QStringLiteral("desktop-today-focus-tiles"));
        for (QWidget *tile : m_tiles)
            tile->setParent(this);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    static int perRow(int width) { return width >= DesktopTodayFocusCard::fourTilesWidth ? 4 : 2; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        const int columns = perRow(width);
        // Rounds up: five tiles in four columns give (5 + 3) / 4 = 2 rows.
        const int rows = int((m_tiles.size() + columns - 1) / columns);
        // Without this an empty grid would report a negative height, as the gap count would be -1.
        if (rows == 0)
            return 0;
        return rows * _tileHeight(_tileWidth(width)) + (rows - 1) * DesktopTodayFocusCard::tileGap;
    }
    // The preferred width of 640 is below the four-column limit, so the preferred height is that
    // of two tiles a row.
    QSize sizeHint() const override { return {4 * 160, heightForWidth(4 * 160)}; }
    // A minimum width of 0 lets the grid shrink freely, while the minimum height follows the
    // current width. The 640 stands in while the width is still 0.
    QSize minimumSizeHint() const override { return {0, heightForWidth(width() > 0 ? width() : 4 * 160)}; }

protected:
    void resizeEvent(QResizeEvent *) override
    {
        const int columns = perRow(width());
        const int tileWidth = _tileWidth(width());
        const int tileHeight = _tileHeight(tileWidth);
        for (qsizetype i = 0; i < m_tiles.size(); ++i) {
            // Fills row by row: with four columns, index 5 lands in row 1, column 1, counted from
            // 0.
            const int row = int(i / columns);
            const int column = int(i % columns);
            m_tiles[i]->setGeometry(column * (tileWidth + DesktopTodayFocusCard::tileGap),
                                    row * (tileHeight + DesktopTodayFocusCard::tileGap), tileWidth, tileHeight);
        }
        // A new width can change the column count or the wrapping and with it the height needed.
        // The layout is asked again only when the height does not fit, so this stops once it does.
        if (height() != heightForWidth(width()))
            updateGeometry();
    }

private:
    // The gaps are taken off before dividing. At 700 px that is (700 - 3 * 14) / 4 = 164, with the
    // 2 px remainder left at the right; a very narrow grid gives 0 and not a negative width.
    int _tileWidth(int width) const
    {
        const int columns = perRow(width);
        return qMax(0, (width - (columns - 1) * DesktopTodayFocusCard::tileGap) / columns);
    }
    // One height for the whole grid, so that the rows line up: the largest any tile wants at this
    // width, and at least tileMinHeight.
    int _tileHeight(int tileWidth) const
    {
        int height = DesktopTodayFocusCard::tileMinHeight;
        for (QWidget *tile : m_tiles) {
            const int wanted = tile->hasHeightForWidth() ? tile->heightForWidth(tileWidth) : tile->sizeHint().height();
            height = qMax(height, wanted);
        }
        return height;
    }

    QList<QWidget *> m_tiles;
};

} // namespace

// Works on the label's wording, so rewording a label can change its tile. Dot, hint and unit are
// chosen independently and test the words in different orders: a label with both 검토 and 강점 would
// get a green dot, the 검토 hint and the unit 명. A label with none of the words keeps the default
// dot and gets the last hint and 건.
DesktopAttentionTileLook DesktopAttentionTileLook::forLabel(const QString &label)
{
    DesktopAttentionTileLook look;
    if (label.contains(QStringLiteral("기한")))
        look.dot = Dot::red;
    else if (label.contains(QStringLiteral("강점")))
        look.dot = Dot::green;
    else if (label.contains(QStringLiteral("미지정")))
        look.dot = Dot::grey;
    if (label.contains(QStringLiteral("검토")))
        look.hint = QStringLiteral("지금 확인하기 ›");
    else if (label.contains(QStringLiteral("미지정")))
        look.hint = QStringLiteral("학생 붙이기 ›");
    else if (label.contains(QStringLiteral("강점")))
        look.hint = QStringLiteral("누구인지 보기 ›");
    else
        look.hint = QStringLiteral("약속 보기 ›");
    look.unit = label.contains(QStringLiteral("강점")) ? QStringLiteral("명") : QStringLiteral("건");
    return look;
}

DesktopTodayFocusCard::DesktopTodayFocusCard(QList<DesktopAttentionItem> items, std::optional<Schedule> next,
                                             std::function<void()> onWriteNext, std::function<void()> onWriteDirect,
                                             QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("desktop-today-focus-card"));
    QList<int> counts;
    for (const DesktopAttentionItem &item : items)
        counts.append(item.count);
    m_total = desktopTodayAttentionCount(counts);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    // Both conditions are needed to show tiles. Once the total is nonzero, every item gets a tile,
    // including those with a count of 0.
    if (!items.isEmpty() && m_total != 0) {
        auto *heading = new QHBoxLayout;
        heading->setSpacing(8);
        auto *title = new ElidedText(QStringLiteral("확인할 것"), TextRole::sectionTitle);
        title->setObjectName(QStringLiteral("desktop-today-focus-title"));
        heading->addWidget(title);
        auto *total = new ElidedText(QString::number(m_total), TextRole::sectionTitle);
        total->setObjectName(QStringLiteral("desktop-today-focus-total"));
        total->setWeightOverride(700);
        total->setColorOverride(tokens::warning);
        heading->addWidget(total);
        heading->addStretch(1);
        column->addLayout(heading);

        QList<QWidget *> tiles;
        for (qsizetype i = 0; i < items.size(); ++i) {
            // Emphasis goes by position, not by count, so the caller's order decides which tile
            // stands out.
            auto *tile = new FocusTile(items[i], i == 0);
            tile->setObjectName(QStringLiteral("desktop-today-focus-tile-") + QString::number(i));
            // The grid receives the pressable wrappers, so it measures and places those and not
            // the tiles inside them.
            auto *pressable = new DPressable(tile, 0.98);
            pressable->setObjectName(QStringLiteral("desktop-today-focus-tile-press-") + QString::number(i));
            tiles.append(pressable);
        }
        m_tiles = new FocusTileGrid(tiles);
        column->addWidget(m_tiles);
        return;
    }

    // Nothing to look at: the next counselling of the day, or a direct record.
    auto *inside = new QWidget;
    auto *row = new QHBoxLayout(inside);
    row->setContentsMargins(20, 16, 20, 16);
    row->setSpacing(12);
    auto *lines = new QVBoxLayout;
    lines->setSpacing(4);
    // From here on `next` selects the title, the extra line with time and student, the button's
    // label and its action.
    auto *title = new ElidedText(next ? QStringLiteral("다음 상담") : QStringLiteral("오늘 확인할 것이 없어요"),
                                 TextRole::itemTitle);
    title->setObjectName(QStringLiteral("desktop-today-focus-empty-title"));
    lines->addWidget(title);
    if (next) {
        auto *when = new ElidedText(next->time + QStringLiteral(" · ") + next->studentName, TextRole::body);
        when->setObjectName(QStringLiteral("desktop-today-focus-next"));
        when->setColorOverride(tokens::muted);
        lines->addWidget(when);
    }
    row->addLayout(lines, 1);
    const QString label = next ? QStringLiteral("상담 기록 작성") : QStringLiteral("직접 작성");
    // The handler for the next counselling is used only if there is one and the caller supplied
    // it; in every other case the button runs onWriteDirect.
    std::function<void()> action = next && onWriteNext ? std::move(onWriteNext) : std::move(onWriteDirect);
    QPushButton *button = todayButton(label, QStringLiteral("desktop-today-focus-action"), "filled", std::move(action));
    row->addWidget(new DPressable(button, 0.97), 0, Qt::AlignRight | Qt::AlignVCenter);
    // Passes empty margins because `row` already sets its own 20 and 16 px.
    auto *card = new desktop::DCard(inside, QMargins());
    card->setObjectName(QStringLiteral("desktop-today-focus-empty"));
    column->addWidget(card);
}

} // namespace norvash
