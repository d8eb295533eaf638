#pragma once

#include "account/store/DemoStoreViews.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace norvash {

// One tile of the attention strip.
struct DesktopAttentionItem {
    QString label;
    int count = 0;
    // May do nothing; the tile still reacts to the tap.
    std::function<void()> onTap;
};

// The tile's look, read from words of its label.
struct DesktopAttentionTileLook {
    enum class Dot { apricot, red, green, grey };
    Dot dot = Dot::apricot;
    // "건" or "명".
    QString unit;
    // "지금 확인하기 ›", …
    QString hint;

    static DesktopAttentionTileLook forLabel(const QString &label);
};

// The first thing on the today page: with any item and a total above 0,
// "확인할 것" with the total and one tile per item in a wrapping grid (four
// a row from 700 px of width, else two); otherwise a card that offers to
// write the record of the day's next counselling, or a record directly.
class DesktopTodayFocusCard final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DesktopTodayFocusCard)

public:
    static constexpr int fourTilesWidth = 700;
    static constexpr int tileGap = 14;
    static constexpr int tileMinHeight = 142;

    // `onWriteNext` is used only with `next`.
    DesktopTodayFocusCard(QList<DesktopAttentionItem> items, std::optional<Schedule> next,
                          std::function<void()> onWriteNext, std::function<void()> onWriteDirect,
                          QWidget *parent = nullptr);

    // The sum of the items' counts.
    int total() const { return m_total; }
    bool showsTiles() const { return m_tiles != nullptr; }

private:
    int m_total = 0;
    QWidget *m_tiles = nullptr;
};

} // namespace norvash
