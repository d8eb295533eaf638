/*
 * Reads and writes the desktop settings as text values under fixed keys in the account database.
 * Public methods pick a key and a default and hand over to a few private helpers that do the
 * database work. Ordinary writes raise a process-wide change counter after they are stored, while
 * the program's own notes are written without telling listeners. The font size also has a notifier
 * of its own, which both reading and setting it update.
 */
#include "account/store/DesktopPreferences.h"

#include "data/AppDatabase.h"

#include <QVariantList>

namespace norvash {

namespace {

// These keys name values already stored in databases. Renaming one makes its reader find nothing
// and fall back to the default.
const QString kFontSize = QStringLiteral("pref.font_size");
const QString kWidgetEnabled = QStringLiteral("pref.widget_enabled");
const QString kWidgetAEnabled = QStringLiteral("pref.widget_a_enabled");
const QString kWidgetBEnabled = QStringLiteral("pref.widget_b_enabled");
const QString kWidgetShowMemo = QStringLiteral("pref.widget_show_memo");
const QString kWidgetShowAttendance = QStringLiteral("pref.widget_show_attendance");
const QString kWidgetShowTodos = QStringLiteral("pref.widget_show_todos");
const QString kWidgetShowNextCounseling = QStringLiteral("pref.widget_show_next_counseling");
const QString kNotificationToast = QStringLiteral("pref.notification_toast");
const QString kNotificationSound = QStringLiteral("pref.notification_sound");
const QString kReminderNotifications = QStringLiteral("pref.desktop_notification_reminder");
const QString kAiNotifications = QStringLiteral("pref.desktop_notification_ai");
const QString kUpdateNotifications = QStringLiteral("pref.desktop_notification_update");
const QString kEveningBefore = QStringLiteral("mobile_notify_evening_before");
const QString kLeadMinutes = QStringLiteral("mobile_notify_minutes_before");
const QString kDefaultFormat = QStringLiteral("mobile_default_format");
const QString kTrayHintShown = QStringLiteral("pref.tray_hint_shown");
const QString kUpdateDialogSeen = QStringLiteral("pref.desktop_update_dialog_seen");
const QString kUpdateDismissed = QStringLiteral("pref.desktop_update_dismissed");
const QString kToastDedupe = QStringLiteral("pref.desktop_toast_dedupe");
const QString kAiNotificationState = QStringLiteral("pref.desktop_ai_notification_state");
// The window name is appended, so a window called "main" uses "pref.widget_position_main".
const QString kWidgetPositionPrefix = QStringLiteral("pref.widget_position_");

// The spelling must match the word that _bool compares with.
QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

// The names are the stored form of the setting and must stay stable; desktopFontSizeFromName
// searches them for the way back.
QString desktopFontSizeName(DesktopFontSize size)
{
    switch (size) {
    case DesktopFontSize::step1:
        return QStringLiteral("step1");
    case DesktopFontSize::step2:
        return QStringLiteral("step2");
    case DesktopFontSize::step3:
        return QStringLiteral("step3");
    case DesktopFontSize::step4:
        return QStringLiteral("step4");
    case DesktopFontSize::step5:
        return QStringLiteral("step5");
    }
    // For a value outside the enumerators; the same middle step that _fontSize uses as its
    // default.
    return QStringLiteral("step3");
}

std::optional<DesktopFontSize> desktopFontSizeFromName(const QString &name)
{
    // The older five-name scale folds into the first three steps.
    if (name == u"small" || name == u"normal")
        return DesktopFontSize::step1;
    if (name == u"large")
        return DesktopFontSize::step2;
    if (name == u"xlarge" || name == u"extraLarge")
        return DesktopFontSize::step3;
    // Compares with the names from desktopFontSizeName instead of listing them again, so the two
    // directions cannot drift apart. An unknown name gives no size, and the caller chooses the
    // default.
    for (auto size : {DesktopFontSize::step1, DesktopFontSize::step2, DesktopFontSize::step3,
                      DesktopFontSize::step4, DesktopFontSize::step5}) {
        if (name == desktopFontSizeName(size))
            return size;
    }
    return std::nullopt;
}

// Setting the same size again emits nothing. This lets _fontSize call it on each read without
// making the listeners redraw.
void DesktopFontSizeNotifier::setValue(DesktopFontSize value)
{
    if (m_value == value)
        return;
    m_value = value;
    Q_EMIT changed();
}

// Each call emits a new number, so listeners hear of a write even when the stored value is the
// same as before.
void DesktopPreferenceChanges::raise()
{
    ++m_value;
    Q_EMIT changed(m_value);
}

DesktopPreferences::DesktopPreferences(std::shared_ptr<AppDatabase> database)
    : m_database(std::move(database))
{
}

// One notifier serves all DesktopPreferences objects, so a size set through one of them reaches
// listeners that know nothing of it.
DesktopFontSizeNotifier &DesktopPreferences::fontSizeNotifier()
{
    // Lives as long as the process; never freed so late listeners stay safe.
    static auto *notifier = new DesktopFontSizeNotifier;
    return *notifier;
}

// Shared by the whole process in the same way and never freed either.
DesktopPreferenceChanges &DesktopPreferences::changes()
{
    static auto *counter = new DesktopPreferenceChanges;
    return *counter;
}

QCoro::Task<DesktopFontSize> DesktopPreferences::fontSize()
{
    return _fontSize(m_database);
}

// The database is passed in, so after a suspension the coroutine reads it from its own frame and
// not from a member of the object. The other private helpers work in the same way.
QCoro::Task<DesktopFontSize> DesktopPreferences::_fontSize(Database database)
{
    auto read = _text(database, kFontSize);
    const auto stored = co_await read;
    // Used when nothing is stored or the stored name is unknown; an unknown name is left in the
    // database as it is.
    DesktopFontSize size = DesktopFontSize::step3;
    if (stored) {
        if (const auto mapped = desktopFontSizeFromName(*stored)) {
            size = *mapped;
            const QString name = desktopFontSizeName(size);
            // An older name is rewritten once as the step's own name.
            if (*stored != name) {
                // A stored "small" is read as step1 and rewritten as "step1", so the next read
                // finds the names equal and writes nothing. The rewrite goes through _writeState
                // and therefore raises the change counter.
                auto write = _writeState(database, kFontSize, name);
                co_await write;
            }
        }
    }
    fontSizeNotifier().setValue(size);
    co_return size;
}

QCoro::Task<> DesktopPreferences::setFontSize(DesktopFontSize size)
{
    // The notifier is told before the write, so the display changes without waiting for the
    // database.
    fontSizeNotifier().setValue(size);
    return _writeState(m_database, kFontSize, desktopFontSizeName(size));
}

// Defines a reader and a writer for one yes-or-no setting. The fallback applies just while nothing
// is stored under the key, and the writer goes through _write, which raises the change counter.
#define NORVASH_BOOL_PREFERENCE(reader, writer, key, fallback)                                                         \
    QCoro::Task<bool> DesktopPreferences::reader() { return _bool(m_database, key, fallback); }                                    \
    QCoro::Task<> DesktopPreferences::writer(bool value) { return _write(m_database, key, value); }

// The second widget, the notification sound and the evening-before reminder start switched off;
// the other settings in this list start switched on.
NORVASH_BOOL_PREFERENCE(widgetEnabled, setWidgetEnabled, kWidgetEnabled, true)
NORVASH_BOOL_PREFERENCE(widgetAEnabled, setWidgetAEnabled, kWidgetAEnabled, true)
NORVASH_BOOL_PREFERENCE(widgetBEnabled, setWidgetBEnabled, kWidgetBEnabled, false)
NORVASH_BOOL_PREFERENCE(widgetShowMemo, setWidgetShowMemo, kWidgetShowMemo, true)
NORVASH_BOOL_PREFERENCE(widgetShowAttendance, setWidgetShowAttendance, kWidgetShowAttendance, true)
NORVASH_BOOL_PREFERENCE(widgetShowTodos, setWidgetShowTodos, kWidgetShowTodos, true)
NORVASH_BOOL_PREFERENCE(widgetShowNextCounseling, setWidgetShowNextCounseling, kWidgetShowNextCounseling, true)
NORVASH_BOOL_PREFERENCE(notificationToast, setNotificationToast, kNotificationToast, true)
NORVASH_BOOL_PREFERENCE(notificationSound, setNotificationSound, kNotificationSound, false)
NORVASH_BOOL_PREFERENCE(reminderNotificationsEnabled, setReminderNotificationsEnabled, kReminderNotifications, true)
NORVASH_BOOL_PREFERENCE(aiNotificationsEnabled, setAiNotificationsEnabled, kAiNotifications, true)
NORVASH_BOOL_PREFERENCE(updateNotificationsEnabled, setUpdateNotificationsEnabled, kUpdateNotifications, true)
NORVASH_BOOL_PREFERENCE(eveningBeforeReminder, setEveningBeforeReminder, kEveningBefore, false)

#undef NORVASH_BOOL_PREFERENCE

QCoro::Task<std::optional<int>> DesktopPreferences::reminderLeadMinutes()
{
    return _leadMinutes(m_database);
}

// Nothing stored and a text that is not a whole decimal number both give no value: "30" reads as
// 30, "30m" as none.
QCoro::Task<std::optional<int>> DesktopPreferences::_leadMinutes(Database database)
{
    auto read = _text(database, kLeadMinutes);
    const auto stored = co_await read;
    if (!stored)
        co_return std::nullopt;
    bool ok = false;
    const int minutes = stored->toInt(&ok, 10);
    if (!ok)
        co_return std::nullopt;
    co_return minutes;
}

QCoro::Task<> DesktopPreferences::setReminderLeadMinutes(std::optional<int> minutes)
{
    return _setLeadMinutes(m_database, minutes);
}

// No lead time is expressed by the absence of the row, so clearing the setting deletes the row
// instead of writing an empty text.
QCoro::Task<> DesktopPreferences::_setLeadMinutes(Database database, std::optional<int> minutes)
{
    if (minutes) {
        auto write = _writeState(database, kLeadMinutes, QString::number(*minutes));
        co_await write;
        co_return;
    }
    auto remove = database->runStatement(QStringLiteral("DELETE FROM sync_state_rows WHERE key = ?"),
                                         QVariantList{kLeadMinutes});
    co_await remove;
    // Raised by hand, because the deletion does not pass through _writeState, which does this for
    // the other branch.
    changes().raise();
}

QCoro::Task<std::optional<QString>> DesktopPreferences::defaultAiFormat()
{
    return _text(m_database, kDefaultFormat);
}

QCoro::Task<> DesktopPreferences::setDefaultAiFormat(QString formatKey)
{
    return _writeState(m_database, kDefaultFormat, std::move(formatKey));
}

QCoro::Task<bool> DesktopPreferences::trayHintShown()
{
    return _bool(m_database, kTrayHintShown, false);
}

// Written quietly: the mark just keeps the hint from being shown again, and no view has to refresh
// for it.
QCoro::Task<> DesktopPreferences::markTrayHintShown()
{
    return _writeQuietly(m_database, kTrayHintShown, boolText(true));
}

// Texts the program keeps for itself: their writes tell no listener.
#define NORVASH_QUIET_TEXT_PREFERENCE(reader, writer, key)                                                            \
    QCoro::Task<std::optional<QString>> DesktopPreferences::reader() { return _text(m_database, key); }               \
    QCoro::Task<> DesktopPreferences::writer(QString value) { return _writeQuietly(m_database, key, std::move(value)); }

// The readers give no value until the first write, so callers can tell "never stored" from an
// empty text.
NORVASH_QUIET_TEXT_PREFERENCE(seenUpdateDialogVersion, setSeenUpdateDialogVersion, kUpdateDialogSeen)
NORVASH_QUIET_TEXT_PREFERENCE(dismissedUpdateVersion, setDismissedUpdateVersion, kUpdateDismissed)
NORVASH_QUIET_TEXT_PREFERENCE(toastDedupeKeys, setToastDedupeKeys, kToastDedupe)
NORVASH_QUIET_TEXT_PREFERENCE(aiNotificationState, setAiNotificationState, kAiNotificationState)

#undef NORVASH_QUIET_TEXT_PREFERENCE

QCoro::Task<std::optional<QString>> DesktopPreferences::widgetPosition(QString windowName)
{
    // The text comes back as it was stored; it is not parsed here, and setWidgetPosition does not
    // check it either.
    return _text(m_database, kWidgetPositionPrefix + windowName);
}

QCoro::Task<> DesktopPreferences::setWidgetPosition(QString windowName, QString json)
{
    return _writeQuietly(m_database, kWidgetPositionPrefix + windowName, std::move(json));
}

QCoro::Task<bool> DesktopPreferences::_bool(Database database, QString key, bool fallback)
{
    auto read = _text(database, std::move(key));
    const auto stored = co_await read;
    // The fallback stands for a missing value alone. A stored "false" stays false even where the
    // fallback is true.
    if (!stored)
        co_return fallback;
    // Only the exact lower-case word counts; "True" or "1" read as false.
    co_return *stored == u"true";
}

QCoro::Task<> DesktopPreferences::_write(Database database, QString key, bool value)
{
    return _writeState(database, std::move(key), boolText(value));
}

// The write behind the settings a listener may care about; _write and the font size and format
// setters end up here.
QCoro::Task<> DesktopPreferences::_writeState(Database database, QString key, QString value)
{
    auto write = database->writeState(std::move(key), std::move(value));
    co_await write;
    // Raised after the write has finished, so a listener that reads the setting at once gets the
    // new value. If the write throws, nothing is announced.
    changes().raise();
}

// The single way to the stored values: the flag, number and font size readers interpret the text
// they get from here.
QCoro::Task<std::optional<QString>> DesktopPreferences::_text(Database database, QString key)
{
    auto read = database->readState(std::move(key));
    co_return co_await read;
}

// Stores like _writeState but leaves the change counter alone. Use it for values that no listener
// needs to follow, such as window positions, which would otherwise cause a refresh each time they
// are saved.
QCoro::Task<> DesktopPreferences::_writeQuietly(Database database, QString key, QString value)
{
    auto write = database->writeState(std::move(key), std::move(value));
    co_await write;
}

} // namespace norvash
