#pragma once

#include "account/store/DesktopPreferences.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace norvash {

class DSSwitch;
class KoreanWordText;
class ModalOverlay;
class SessionCoordinator;

namespace settings_dialogs {

// Whether the page a dialog was opened from still exists and is on screen.
bool pageShown(const QPointer<QWidget> &page);

// The preferences of the open account, or none without an account database.
std::optional<DesktopPreferences> openPreferences(SessionCoordinator *session);
// After a settings dialog closed: the preferences to write its values to when
// it closed by "저장" while its page still shows, or none (cancelled, page
// gone, no account database).
std::optional<DesktopPreferences> preferencesToSave(const std::optional<bool> &saved, const QPointer<QWidget> &page,
                                                    SessionCoordinator *session);

// Enables or disables a kit action (the pressable and its button).
void setActionEnabled(QWidget *action, bool enabled);
// The push button inside a kit action, named for tests.
void nameAction(QWidget *action, const QString &objectName);

// A dialog's "취소" and "저장" actions, named `key` + "-cancel" and `key` +
// "-save". "저장" closes `dialog` with true; "취소" closes it with false, or
// calls `onCancel` instead when one is given.
QList<QWidget *> cancelSaveActions(QWidget *page, const QPointer<ModalOverlay> &dialog, const QString &key,
                                   std::function<void()> onCancel = {});

// A title (with an optional muted note under it) and a switch at the right.
// A disabled row keeps and shows its value.
class SettingSwitchRow final : public QWidget {
    Q_OBJECT
public:
    SettingSwitchRow(const QString &objectName, const QString &title, bool value, std::function<void(bool)> onChanged,
                     const QString &note = QString(), QWidget *parent = nullptr);
    DSSwitch *toggle() const { return m_switch; }
    void setValue(bool value);
    void setRowEnabled(bool enabled);

private:
    DSSwitch *m_switch = nullptr;
    KoreanWordText *m_title = nullptr;
};

// A choice chip of the reminder lead: filled apricot while selected.
class LeadChip final : public QWidget {
    Q_OBJECT
public:
    LeadChip(const QString &objectName, const QString &label, std::function<void()> onTap, QWidget *parent = nullptr);
    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    QString label() const { return m_label; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QString m_label;
    std::function<void()> m_onTap;
    bool m_selected = false;
    bool m_down = false;
};

// Lays its children left to right and wraps them onto further lines.
class WrapRow final : public QWidget {
    Q_OBJECT
public:
    WrapRow(int spacing, int lineSpacing, QWidget *parent = nullptr);
    void add(QWidget *child);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    int _place(int width, bool apply) const;
    int m_spacing;
    int m_lineSpacing;
    QList<QWidget *> m_children;
};

// A list row that a press anywhere on it taps, with a thin rule along its
// bottom unless it is the last row.
class TappableRow : public QWidget {
    Q_OBJECT
public:
    TappableRow(bool last, std::function<void()> onTap, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    bool m_last;
    std::function<void()> m_onTap;
    bool m_down = false;
};

// A thin horizontal rule.
QWidget *rule(QRgb color, int thickness = 1);

} // namespace settings_dialogs
} // namespace norvash
