#pragma once

#include <QWidget>

#include <functional>

namespace norvash {

namespace ui::phone {
class PrimaryButton;
}

// The banner on a student's slot list that says how many records wait for a
// slot, with "항목 고르기" beside the texts from 520 px wide and under them,
// full width, below that.
class RecordSlotUntaggedBanner final : public QWidget {
    Q_OBJECT
public:
    static constexpr int sideBySideWidth = 520;

    RecordSlotUntaggedBanner(int count, std::function<void()> onPick, QWidget *parent = nullptr);

    QWidget *texts() const { return m_texts; }
    ui::phone::PrimaryButton *button() const { return m_button; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // The texts' and the button's places at this width.
    std::pair<QRect, QRect> _places(int width) const;

    QWidget *m_texts = nullptr;
    ui::phone::PrimaryButton *m_button = nullptr;
};

} // namespace norvash
