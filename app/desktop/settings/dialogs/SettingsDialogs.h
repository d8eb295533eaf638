#pragma once

#include "api/AppConfig.h"
#include "core/Json.h"
#include "desktop/settings/SettingsGroups.h"

#include <QDate>
#include <QList>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>

namespace norvash {

class Clock;
class DemoStore;
class MutationController;
class SessionCoordinator;

// The dialogs of the settings page. Each takes the page it is opened from
// (its window hosts the dialog; "still shown" means the page exists and is
// visible) and its collaborators explicitly. Group dialogs edit a private
// copy, write nothing until "저장" and answer the stored values only after
// every write succeeded, so the page copies them back then and not before.

// "알림 설정". Answers the saved values after "저장" and a successful write
// through `settingsAction`; none when cancelled, when the write failed or
// was refused, or when no account database is open.
QCoro::Task<std::optional<NotificationSettings>> showNotificationSettingsDialog(
    QWidget *page, SessionCoordinator *session, MutationController &settingsAction, NotificationSettings current);

// "바탕화면 위젯". Same contract as the notification dialog.
QCoro::Task<std::optional<WidgetSettings>> showWidgetSettingsDialog(QWidget *page, SessionCoordinator *session,
                                                                   MutationController &settingsAction,
                                                                   WidgetSettings current);

// "학생 명부": lists, adds, renames and removes students through the store.
// Completes when the dialog has closed.
QCoro::Task<> showRosterDialog(QWidget *page, DemoStore &store, SessionCoordinator *session);

// Asks for one student name; the trimmed name, or none when left without saving.
QCoro::Task<std::optional<QString>> showStudentNameDialog(QWidget *context, QString title, QString initial = {});

// "정리 형식 기본값": answers the newly stored format key after "저장" and a
// successful write (also when unchanged); none otherwise. Without loaded
// formats it only shows a snack.
QCoro::Task<std::optional<QString>> pickDefaultAiFormat(QWidget *page, SessionCoordinator *session,
                                                        MutationController &settingsAction,
                                                        std::optional<QString> currentKey);

// "녹음 원본 보관 정책": explains the service's policy; stores nothing.
QCoro::Task<> showRetentionPolicyDialog(QWidget *page, SessionCoordinator *session);

// "데이터 내려받기": builds the archive, asks where to save it and writes it.
// `clock` gives today's date for the file name.
QCoro::Task<> downloadAccountData(QWidget *page, SessionCoordinator *session, Clock &clock);

// "계정과 데이터 삭제": asks for the password and has the coordinator delete
// the account. On success the root gate takes over (the session signs out).
QCoro::Task<> requestAccountDeletion(QWidget *page, SessionCoordinator *session);

// --- the rules behind the dialogs -------------------------------------------

// The lead chips after the default one: 5, 10, 15, 30 and the working lead,
// without the default, ascending.
QList<int> reminderLeadChoices(std::optional<int> workingLead, int defaultLead);
// The default lead from the open account's configuration (10 without one).
int desktopDefaultReminderLead(const std::optional<AppConfig> &config);
// Days in the trash before a deleted row is purged; none when unknown.
std::optional<int> trashRetentionDays(const std::optional<AppConfig> &config);
// The account's grace period after deletion, from the first key with a value.
std::optional<int> accountDeletionGraceDays(const std::optional<AppConfig> &config);
// "30일", or "서버가 안내한 기간" without a period.
QString accountDeletionPeriodText(std::optional<int> days);
// The deletion dialog's first paragraph.
QString accountDeletionNotice(const QString &period);
// The text of the retention dialog for "retention.audio_purge" (null: none).
QString retentionPolicyText(const Json &value);
// "노르바시_데이터_20260713.zip".
QString dataArchiveFileName(QDate today);
// The message for a failed deletion (see the deletion table).
QString accountDeletionErrorMessage(std::exception_ptr error);
// The address after "고객센터: " (a build setting).
QString settingsSupportEmail();

} // namespace norvash
