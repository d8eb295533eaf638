#pragma once

#include "account/sync/ConflictStore.h"
#include "api/AiFormat.h"
#include "desktop/settings/SettingsGroups.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QScrollArea;

namespace norvash {

class AppDatabase;
class ApiClient;
class ConflictStore;
class DSSwitch;
class DemoStore;
class DesktopPageFrame;
class DesktopPreferences;
class KoreanWordText;
class MutationController;
class SessionCoordinator;
class SettingsPage;
class _FontSizeChoice;
class _SettingsTile;

// What the settings page reads of the resident runtime's update state.
struct SettingsUpdateState {
    // The running program's version ("1.4.2+31"); none until known.
    std::optional<QString> currentVersion;
    // The last check failed (configuration or network).
    bool hasCheckError = false;
    // The last check found a newer version.
    bool updateFound = false;
    // The found version as shown ("1.5.0 (40)").
    QString latestVersionLabel;
};

// What the settings page needs of the resident runtime. The page is given
// one only while the runtime runs.
struct SettingsRuntime {
    // Whether the program is registered to start at sign-in.
    std::function<QCoro::Task<bool>()> launchAtLoginEnabled;
    // Registers or unregisters; answers whether that worked.
    std::function<QCoro::Task<bool>(bool enabled)> setLaunchAtLoginEnabled;
    // Runs an update check; answers whether it ran to its end.
    std::function<QCoro::Task<bool>(bool manual)> checkForUpdates;
    std::function<SettingsUpdateState()> updateState;
};

// The settings as the page shows them: the stored preferences of the account
// and the runtime's start at login. Dialogs read and replace them.
struct SettingsValues {
    bool widgetEnabled = true;
    WidgetSettings widgets;
    NotificationSettings notifications;
    bool launchAtLogin = false;
    std::optional<QString> defaultAiFormat;

    bool operator==(const SettingsValues &) const = default;
};

// One row action that opens a dialog or another page. It gets the page
// (which may be gone once the action awaits anything: hold it in a QPointer)
// and completes when its dialog or page has closed.
using SettingsPageAction = std::function<QCoro::Task<>(SettingsPage &page)>;

// The row actions whose dialogs and pages live elsewhere. An empty action
// shows "준비 중입니다.".
struct SettingsPageActions {
    SettingsPageAction openWidgets;        // "위젯" row
    SettingsPageAction openNotifications;  // "알림 설정"
    SettingsPageAction openRoster;         // "학생 명부"
    SettingsPageAction openDefaultFormat;  // "정리 형식 기본값"
    SettingsPageAction openRetention;      // "녹음 원본 보관"
    SettingsPageAction downloadData;       // "데이터 내려받기"
    SettingsPageAction openConflicts;      // "동기화 확인"
    SettingsPageAction openTrash;          // "휴지통"
    SettingsPageAction openReportProblem;  // "문제 알리기"
    SettingsPageAction deleteAccount;      // "계정과 데이터 삭제"
};

// What the settings page works with. Only the coordinator and the store are
// needed; the page leaves out what needs a missing part.
struct SettingsPageDeps {
    SessionCoordinator *coordinator = nullptr;
    DemoStore *store = nullptr;
    // Without one: no password change, no problem report, no account
    // deletion, and the legal links do nothing.
    ApiClient *client = nullptr;
    ConflictStore *conflicts = nullptr;
    // Finds the conflict counter once the page sits in its window, when none was given.
    std::function<ConflictStore *(QWidget *page)> findConflictStore;
    // Without one: no start-at-login row and no update check.
    std::shared_ptr<SettingsRuntime> runtime;
    SettingsPageActions actions;
    // Signs the teacher out; the coordinator's sign-out when empty.
    std::function<QCoro::Task<>()> signOut;

    // The program's parts: the coordinator with its client and the store.
    static SettingsPageDeps forCoordinator(SessionCoordinator &coordinator, DemoStore &store);
};

// Pushes a page over the settings page in the shell's content column, so the
// sidebar stays; `build` gets the step that pops it again. Completes when the
// page is gone. Outside a shell nothing is pushed.
QCoro::Task<> pushSettingsSubPage(QWidget *context, std::function<QWidget *(std::function<void()> close)> build);

// "버전 1.4.2 (31)" for "1.4.2+31", "버전 2.0.0" for "2.0.0", and the whole
// text for any other number of "+"; "현재 버전 확인 중" for none or empty.
QString settingsVersionText(const std::optional<QString> &currentVersion);
// The line under "위젯" for widgets A and B.
QString settingsWidgetSummary(bool widgetA, bool widgetB);
// The message after a manual update check.
QString settingsUpdateCheckMessage(const SettingsUpdateState &state);
// The format key the page uses: the stored key when a format has it, else
// the first format's, none without formats.
std::optional<QString> settingsDefaultFormatKey(const std::optional<QString> &stored, const QList<AiFormat> &formats);

// "설정": the signed-in teacher's account, screen, notification and data
// settings, help, sign-out and account deletion, in one column. Every setting
// but start at login is a preference of the account; the page stores it and
// the resident runtime applies it.
class SettingsPage final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SettingsPage)

public:
    explicit SettingsPage(SettingsPageDeps deps, QWidget *parent = nullptr);
    ~SettingsPage() override;

    // --- for the dialogs and pages the row actions open ---------------------------------
    const SettingsValues &values() const { return m_values; }
    // Shows new values (after a dialog stored them).
    void setValues(const SettingsValues &values);
    // The account database; null while no account is open.
    std::shared_ptr<AppDatabase> database() const;
    // The account's AI formats; empty without an account or formats.
    QList<AiFormat> aiFormats() const;
    SessionCoordinator *coordinator() const { return m_deps.coordinator; }
    DemoStore *store() const { return m_deps.store; }
    ApiClient *client() const { return m_deps.client; }
    ConflictStore *conflictStore() const { return m_conflicts; }
    // Every preference write of the page and its dialogs runs through it.
    MutationController &settingsAction() const { return *m_settingsAction; }

    // --- what it shows (for tests) -------------------------------------------------------
    DesktopPageFrame *frame() const { return m_frame; }
    _FontSizeChoice *fontSizeChoice() const { return m_fontSize; }
    DSSwitch *widgetSwitch() const { return m_widgetSwitch; }
    DSSwitch *launchAtLoginSwitch() const { return m_launchSwitch; }
    QString _defaultFormatName() const;
    QString _currentVersionText() const;
    // Whether the first preference read has finished.
    bool preferencesLoaded() const { return m_loaded; }

    QCoro::Task<> _loadPreferences();
    QCoro::Task<> _setWidget(bool value);
    QCoro::Task<> _setLaunchAtLogin(bool value);
    QCoro::Task<> _checkForUpdates();
    QCoro::Task<> _logout();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void _build();
    QWidget *_section(const QString &title, const QList<QWidget *> &rows, const QString &key);
    _SettingsTile *_tile(const QString &title, QWidget *trailing, std::optional<QString> subtitle,
                         std::function<void()> onTap, std::optional<QRgb> titleColor = std::nullopt,
                         const QString &key = QString());
    KoreanWordText *_linkText(const QString &text, const QString &key = QString());
    QWidget *_footerLinks();
    void _openLegal(int type);
    void _runAction(const SettingsPageAction &action, const QString &what);
    void _openPasswordPage();
    void _openStoragePage();
    void _refresh();
    void _onStoreChanged();
    void _attachConflicts(ConflictStore *conflicts);

    SettingsPageDeps m_deps;
    SettingsValues m_values;
    bool m_loaded = false;
    std::unique_ptr<MutationController> m_settingsAction;
    std::unique_ptr<MutationController> m_accountAction;
    QPointer<ConflictStore> m_conflicts;
    QMetaObject::Connection m_conflictConnection;

    DesktopPageFrame *m_frame = nullptr;
    _FontSizeChoice *m_fontSize = nullptr;
    DSSwitch *m_widgetSwitch = nullptr;
    DSSwitch *m_launchSwitch = nullptr;
    _SettingsTile *m_emailTile = nullptr;
    _SettingsTile *m_widgetTile = nullptr;
    _SettingsTile *m_rosterTile = nullptr;
    _SettingsTile *m_versionTile = nullptr;
    KoreanWordText *m_formatLink = nullptr;
    KoreanWordText *m_conflictLink = nullptr;
};

} // namespace norvash
