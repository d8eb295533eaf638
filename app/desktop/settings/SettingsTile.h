#pragma once

#include <QRgb>
#include <QWidget>

#include <functional>
#include <optional>

namespace norvash {

class DPressable;
class KoreanWordText;

// One row of the settings page: the title (and an optional subtitle) on the
// left, the trailing element on the right. The whole row runs its action on
// a click, or on Enter or Space while it has the focus.
class _SettingsTile final : public QWidget {
    Q_OBJECT
public:
    struct Options {
        QString subtitle;
        bool hasSubtitle = false;
        std::function<void()> onTap;
        std::optional<QRgb> titleColor;
        QString key;
    };

    _SettingsTile(const QString &title, QWidget *trailing, Options options, QWidget *parent = nullptr);

    KoreanWordText *titleText() const { return m_title; }
    // Null without a subtitle.
    KoreanWordText *subtitleText() const { return m_subtitle; }
    void setSubtitle(const QString &subtitle);
    bool hasAction() const { return bool(m_onTap); }

    Q_INVOKABLE void accessiblePress();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    std::function<void()> m_onTap;
    KoreanWordText *m_title = nullptr;
    KoreanWordText *m_subtitle = nullptr;
    bool m_down = false;
};

} // namespace norvash
