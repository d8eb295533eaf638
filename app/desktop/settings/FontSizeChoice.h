#pragma once

#include "account/store/DesktopPreferences.h"

#include <QList>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

class QPushButton;

namespace norvash {

class ActionWrap;
class AppDatabase;
class MutationController;

// The five text-size steps of the settings page. A choice shows at once and
// restyles the whole window through the font-size notifier; when it cannot
// be stored, the previous step comes back once the error has gone.
class _FontSizeChoice final : public QWidget {
    Q_OBJECT
public:
    using Database = std::function<std::shared_ptr<AppDatabase>()>;

    explicit _FontSizeChoice(Database database, QWidget *parent = nullptr);
    ~_FontSizeChoice() override;

    DesktopFontSize current() const { return m_current; }
    bool isBusy() const;
    QPushButton *button(DesktopFontSize step) const;

    QCoro::Task<> _load();
    QCoro::Task<> _setFontSize(DesktopFontSize step);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool event(QEvent *event) override;

private:
    void _restyle();

    Database m_database;
    DesktopFontSize m_current = DesktopFontSize::step3;
    std::unique_ptr<MutationController> m_action;
    QList<QPushButton *> m_buttons;
    // The buttons in a row that wraps, aligned right.
    ActionWrap *m_wrap = nullptr;
};

} // namespace norvash
