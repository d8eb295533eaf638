#pragma once

#include <QMargins>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <functional>
#include <optional>

class QScrollArea;
class QScrollBar;
class QPushButton;

namespace norvash {

class ActionWrap;
class ElidedText;

// The header of a desktop page: optional back link, title, subtitle and the
// actions, beside the title from 760 px on and below it, right-aligned, under that.
class DesktopPageHeader final : public QWidget {
    Q_OBJECT
public:
    static constexpr int singleRowWidth = 760;

    DesktopPageHeader(const QString &title, std::optional<QString> subtitle = std::nullopt,
                      QList<QWidget *> actions = {}, std::optional<QString> backLabel = std::nullopt,
                      std::function<void()> onBack = {}, QWidget *parent = nullptr);

    bool isSingleRow() const { return m_actions && width() >= singleRowWidth; }
    QPushButton *backLink() const { return m_back; }
    ElidedText *subtitleText() const { return m_subtitle; }
    ActionWrap *actionWrap() const { return m_actions; }
    QWidget *titleColumn() const { return m_titleColumn; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool event(QEvent *event) override;

private:
    struct Placement {
        QRect title;
        QRect actions;
        int height;
    };
    Placement _placement(int width) const;

    QWidget *m_titleColumn = nullptr;
    QPushButton *m_back = nullptr;
    ElidedText *m_subtitle = nullptr;
    ActionWrap *m_actions = nullptr;
};

// Keeps a page's back action from leaving while `canPop` answers false; the
// page then runs `onRefused` instead, which may ask the teacher and leave
// later through DesktopPageFrame::requestBack. Lives as long as `guarded`.
class PagePopGuard final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PagePopGuard)
public:
    PagePopGuard(QWidget *guarded, std::function<bool()> canPop, std::function<void()> onRefused);

    bool canPop() const { return !m_canPop || m_canPop(); }
    void refused() const;

private:
    std::function<bool()> m_canPop;
    std::function<void()> m_onRefused;
};

struct DesktopPageFrameOptions {
    std::optional<QString> subtitle;
    QList<QWidget *> actions;
    std::optional<QString> backLabel;
    std::function<void()> onBack;
    bool scrollable = false;
    QMargins padding;
};

// The frame of every desktop page: the header band (with a bottom border
// while any vertical scroll view inside the page is scrolled) over the body.
class DesktopPageFrame final : public QWidget {
    Q_OBJECT
public:
    using Options = DesktopPageFrameOptions;

    DesktopPageFrame(const QString &title, QWidget *child, Options options = {}, QWidget *parent = nullptr);

    bool isScrolled() const { return m_scrolled; }
    DesktopPageHeader *header() const { return m_header; }
    QScrollArea *scrollArea() const { return m_scroll; }

    // The back action: refused by the first pop guard inside the page that
    // says no (which then runs its refusal), else the page's onBack, or
    // without one the close of the dialog the page sits in.
    void requestBack();
    // The nearest frame at or above the widget, or null.
    static DesktopPageFrame *of(const QWidget *widget);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    class HeaderBand;
    void _watchScrollBars();
    void _setScrolled(bool scrolled);

    DesktopPageHeader *m_header = nullptr;
    std::function<void()> m_onBack;
    HeaderBand *m_band = nullptr;
    QScrollArea *m_scroll = nullptr;
    QList<QPointer<QScrollBar>> m_watched;
    bool m_scrolled = false;
    bool m_rescanQueued = false;
};

} // namespace norvash
