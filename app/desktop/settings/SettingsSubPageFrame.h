#pragma once

#include <QString>

#include <functional>

class QVBoxLayout;
class QWidget;

namespace norvash {

class DesktopPageFrame;

// The frame of a page pushed over the settings section: "설정" leads back,
// the title stands above a column at most 900 wide, and the column holds one
// body that the page replaces whole whenever what it shows changes.
class SettingsSubPageFrame {
public:
    // Lays the frame out in `page`, edge to edge. The content widget is named
    // `contentKey`; "설정" calls `onBack`.
    SettingsSubPageFrame(QWidget *page, const QString &title, const QString &contentKey, std::function<void()> onBack);

    DesktopPageFrame *frame() const { return m_frame; }
    // Shows `body` in place of the body shown so far.
    void setBody(QWidget *body);

private:
    QWidget *m_page;
    DesktopPageFrame *m_frame = nullptr;
    QVBoxLayout *m_contentLayout = nullptr;
    QWidget *m_body = nullptr;
};

// A state message (`title` over `line`, with "다시 시도" when `onRetry` is
// given) named `key`, kept at its own height a little above the middle.
QWidget *settingsStateMessage(const QString &key, const QString &title, const QString &line,
                              std::function<void()> onRetry = {});

// An empty list: `icon` over `title` and a muted `line`, a little above the
// middle, named `key`.
QWidget *settingsEmptyState(const QString &key, QWidget *icon, const QString &title, const QString &line);

// `list` in a card named `key`, scrolling up and down.
QWidget *settingsListCard(QWidget *list, const QString &key);

} // namespace norvash
