#pragma once

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace norvash {

class AppDatabase;

// The five text-size steps of the desktop, smallest first.
enum class DesktopFontSize { step1, step2, step3, step4, step5 };

// "step1" … "step5".
QString desktopFontSizeName(DesktopFontSize size);
// The step a stored text stands for: the step names themselves and the older
// names ("small"/"normal" → step1, "large" → step2, "xlarge"/"extraLarge" →
// step3); anything else is none.
std::optional<DesktopFontSize> desktopFontSizeFromName(const QString &name);

// The current font-size step of this program instance; the root of the
// screens listens to it and applies the theme.
class DesktopFontSizeNotifier : public QObject {
    Q_OBJECT
public:
    DesktopFontSize value() const { return m_value; }
    // Tells the listeners only when the step changes.
    void setValue(DesktopFontSize value);

Q_SIGNALS:
    void changed();

private:
    DesktopFontSize m_value = DesktopFontSize::step3;
};

// Counts the completed writes of the teacher's settings; the resident
// runtime listens to it and re-reads what it needs.
class DesktopPreferenceChanges : public QObject {
    Q_OBJECT
public:
    int value() const { return m_value; }
    void raise();

Q_SIGNALS:
    void changed(int value);

private:
    int m_value = 0;
};

// The desktop's settings and the resident runtime's bookkeeping, stored as
// texts in the account database's state table. Caches nothing: every read goes
// to the database, so any number of instances may share one database. Errors
// of the database reach the caller unchanged.
class DesktopPreferences {
public:
    explicit DesktopPreferences(std::shared_ptr<AppDatabase> database);

    static DesktopFontSizeNotifier &fontSizeNotifier();
    // Raised once after each completed settings write (never by the
    // bookkeeping writes, never by a failed write).
    static DesktopPreferenceChanges &changes();

    // Reads the step, rewrites an older stored name once as the step's name,
    // and sets fontSizeNotifier.
    QCoro::Task<DesktopFontSize> fontSize();
    // Sets fontSizeNotifier first, then writes. A caller that sees the write
    // fail puts the notifier back itself.
    QCoro::Task<> setFontSize(DesktopFontSize size);

    QCoro::Task<bool> widgetEnabled();
    QCoro::Task<> setWidgetEnabled(bool value);
    QCoro::Task<bool> widgetAEnabled();
    QCoro::Task<> setWidgetAEnabled(bool value);
    QCoro::Task<bool> widgetBEnabled();
    QCoro::Task<> setWidgetBEnabled(bool value);
    QCoro::Task<bool> widgetShowMemo();
    QCoro::Task<> setWidgetShowMemo(bool value);
    QCoro::Task<bool> widgetShowAttendance();
    QCoro::Task<> setWidgetShowAttendance(bool value);
    QCoro::Task<bool> widgetShowTodos();
    QCoro::Task<> setWidgetShowTodos(bool value);
    QCoro::Task<bool> widgetShowNextCounseling();
    QCoro::Task<> setWidgetShowNextCounseling(bool value);
    QCoro::Task<bool> notificationToast();
    QCoro::Task<> setNotificationToast(bool value);
    QCoro::Task<bool> notificationSound();
    QCoro::Task<> setNotificationSound(bool value);
    QCoro::Task<bool> reminderNotificationsEnabled();
    QCoro::Task<> setReminderNotificationsEnabled(bool value);
    QCoro::Task<bool> aiNotificationsEnabled();
    QCoro::Task<> setAiNotificationsEnabled(bool value);
    QCoro::Task<bool> updateNotificationsEnabled();
    QCoro::Task<> setUpdateNotificationsEnabled(bool value);
    QCoro::Task<bool> eveningBeforeReminder();
    QCoro::Task<> setEveningBeforeReminder(bool value);

    // Minutes before a counselling session for the default reminder; none
    // without a row or when the stored text is no whole number.
    QCoro::Task<std::optional<int>> reminderLeadMinutes();
    // None removes the row.
    QCoro::Task<> setReminderLeadMinutes(std::optional<int> minutes);

    QCoro::Task<std::optional<QString>> defaultAiFormat();
    QCoro::Task<> setDefaultAiFormat(QString formatKey);

    // Bookkeeping of the resident runtime; the texts are stored and given
    // back unchanged and their writes do not raise changes().
    QCoro::Task<bool> trayHintShown();
    QCoro::Task<> markTrayHintShown();
    QCoro::Task<std::optional<QString>> seenUpdateDialogVersion();
    QCoro::Task<> setSeenUpdateDialogVersion(QString version);
    QCoro::Task<std::optional<QString>> dismissedUpdateVersion();
    QCoro::Task<> setDismissedUpdateVersion(QString version);
    QCoro::Task<std::optional<QString>> toastDedupeKeys();
    QCoro::Task<> setToastDedupeKeys(QString json);
    QCoro::Task<std::optional<QString>> aiNotificationState();
    QCoro::Task<> setAiNotificationState(QString json);
    // `windowName` is "widgetA" or "widgetB".
    QCoro::Task<std::optional<QString>> widgetPosition(QString windowName);
    QCoro::Task<> setWidgetPosition(QString windowName, QString json);

private:
    // The helpers hold their own reference to the database, so a task stays
    // valid after the instance that made it is gone.
    using Database = std::shared_ptr<AppDatabase>;
    static QCoro::Task<bool> _bool(Database database, QString key, bool fallback);
    static QCoro::Task<> _write(Database database, QString key, bool value);
    // Writes, then raises changes() once the write has completed.
    static QCoro::Task<> _writeState(Database database, QString key, QString value);
    static QCoro::Task<std::optional<QString>> _text(Database database, QString key);
    static QCoro::Task<> _writeQuietly(Database database, QString key, QString value);
    static QCoro::Task<DesktopFontSize> _fontSize(Database database);
    static QCoro::Task<std::optional<int>> _leadMinutes(Database database);
    static QCoro::Task<> _setLeadMinutes(Database database, std::optional<int> minutes);

    std::shared_ptr<AppDatabase> m_database;
};

} // namespace norvash
