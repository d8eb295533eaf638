/*
 * Lets the user edit a copy of the notification settings in a modal dialog and stores the copy
 * when the dialog is saved. One draft, shared by the dialog builder, the body and the waiting
 * coroutine, carries the state: controls write to its working copy, and the dismissal checks
 * compare that with the copy taken at opening. Once the dialog has closed, the coroutine reads the
 * draft, checks that there is still an account to write to and runs the writes through the
 * caller's MutationController. The caller gets values back only if that run reports true, and
 * nullopt otherwise.
 */
#include "desktop/settings/dialogs/SettingsDialogs.h"

#include "account/session/SessionCoordinator.h"
#include "core/Async.h"
#include "desktop/settings/dialogs/SettingsDialogParts.h"
#include "ui/DModal.h"
#include "ui/DPressable.h"
#include "ui/FormDismissal.h"
#include "ui/KoreanWordText.h"
#include "ui/MutationController.h"
#include "ui/Tokens.h"

#include <QVBoxLayout>

#include <memory>
#include <vector>

namespace norvash {

using namespace settings_dialogs;

namespace {

// The dialog's working copy and what it opened with.
struct NotificationDraft {
    NotificationSettings working;
    // Set once before the dialog opens and left alone afterwards, because dirty() measures changes
    // against it.
    NotificationSettings opening;
    // Set by a tap on a lead chip and not cleared again, even when a later tap returns to the
    // opening choice.
    bool leadChanged = false;
    // Minutes that apply while reminderLead is nullopt; replaced by the account's own default
    // before the dialog opens.
    int defaultLead = 10;
    QList<int> choices;

    int effectiveLead(const NotificationSettings &values) const { return values.reminderLead.value_or(defaultLead); }
    // Leads are compared by the minutes they amount to, not by how they are stored. With a default
    // of 10, going from nullopt to an explicit 10 is no change, while going from nullopt to 30 is
    // one.
    bool dirty() const
    {
        return working.desktopNotifications != opening.desktopNotifications || working.sound != opening.sound
            || working.aiNotices != opening.aiNotices || working.scheduleReminders != opening.scheduleReminders
            || working.updateNotices != opening.updateNotices || effectiveLead(working) != effectiveLead(opening)
            || working.eveningBefore != opening.eveningBefore;
    }
};

// The body: every control reads the draft and sync() brings them all up to
// date after each change.
class NotificationBody final : public QWidget {
public:
    explicit NotificationBody(std::shared_ptr<NotificationDraft> draft)
        : m_draft(std::move(draft))
    {
        setObjectName(QStringLiteral("notification-settings-body"));
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        NotificationSettings &w = m_draft->working;

        m_toast = addSwitch(column, QStringLiteral("notification-desktop"), QStringLiteral("데스크톱 알림"),
                            w.desktopNotifications, [](NotificationSettings &s, bool v) { s.desktopNotifications = v; });
        m_ai = addSwitch(column, QStringLiteral("notification-ai"), QStringLiteral("AI 처리 완료"), w.aiNotices,
                         [](NotificationSettings &s, bool v) { s.aiNotices = v; });
        m_reminders = addSwitch(column, QStringLiteral("notification-reminder"), QStringLiteral("일정 리마인더"),
                                w.scheduleReminders, [](NotificationSettings &s, bool v) { s.scheduleReminders = v; });

        // Shown only while reminders are on.
        m_reminderBlock = new QWidget(this);
        m_reminderBlock->setObjectName(QStringLiteral("notification-reminder-block"));
        auto *block = new QVBoxLayout(m_reminderBlock);
        block->setContentsMargins(0, 0, 0, 0);
        block->setSpacing(0);
        block->addSpacing(12);
        auto *heading = new KoreanWordText(QStringLiteral("알림 시점"), TextRole::body, m_reminderBlock);
        heading->setObjectName(QStringLiteral("notification-lead-heading"));
        block->addWidget(heading);
        block->addSpacing(8);
        auto *chips = new WrapRow(8, 8, m_reminderBlock);
        chips->setObjectName(QStringLiteral("notification-lead-chips"));
        m_defaultChip = new LeadChip(QStringLiteral("desktop-reminder-default"),
                                     QStringLiteral("기본(") + QString::number(m_draft->defaultLead) + QStringLiteral("분)"),
                                     [this] { chooseLead(std::nullopt); });
        chips->add(m_defaultChip);
        for (int minutes : m_draft->choices) {
            // The chip is created without a parent; WrapRow::add() reparents it, which gives it an
            // owner. The lambda copies minutes, since the loop variable is gone by the time of a
            // tap.
            auto *chip = new LeadChip(QStringLiteral("desktop-reminder-") + QString::number(minutes),
                                      QString::number(minutes) + QStringLiteral("분 전"),
                                      [this, minutes] { chooseLead(minutes); });
            chips->add(chip);
            m_leadChips.append({minutes, chip});
        }
        block->addWidget(chips);
        block->addSpacing(8);
        block->addWidget(rule(tokens::subtleFill));
        block->addSpacing(12);
        // Built directly instead of through addSwitch() because it needs a note and belongs to the
        // reminder block, so it hides together with the chips.
        m_evening = new SettingSwitchRow(QStringLiteral("notification-evening-before"),
                                         QStringLiteral("전날 오후 9:00 미리 알림"), w.eveningBefore,
                                         [this](bool v) {
                                             m_draft->working.eveningBefore = v;
                                             sync();
                                         },
                                         QStringLiteral("다음 날 상담이 있으면 한 번 더 알려드려요."), m_reminderBlock);
        block->addWidget(m_evening);
        column->addWidget(m_reminderBlock);

        m_update = addSwitch(column, QStringLiteral("notification-update"), QStringLiteral("업데이트 알림"),
                             w.updateNotices, [](NotificationSettings &s, bool v) { s.updateNotices = v; });
        m_sound = addSwitch(column, QStringLiteral("notification-sound"), QStringLiteral("알림 소리"), w.sound,
                            [](NotificationSettings &s, bool v) { s.sound = v; });
        // Must come last: sync() dereferences the rows, the block and the default chip, which all
        // have to exist by now.
        sync();
    }

private:
    using Setter = void (*)(NotificationSettings &, bool);
    // Setter is a plain function pointer, so the lambdas passed in may not capture anything; they
    // get the settings to change as an argument. The row's own callback looks up the draft at the
    // time of the change and then refreshes the whole body.
    SettingSwitchRow *addSwitch(QVBoxLayout *column, const QString &name, const QString &title, bool value, Setter set)
    {
        auto *row = new SettingSwitchRow(name, title, value, [this, set](bool v) {
            set(m_draft->working, v);
            sync();
        }, QString(), this);
        column->addWidget(row);
        return row;
    }

    // nullopt stands for the default chip. Marking the lead as changed is what makes the save
    // write it, or remove the stored one.
    void chooseLead(std::optional<int> minutes)
    {
        m_draft->working.reminderLead = minutes;
        m_draft->leadChanged = true;
        sync();
    }

    void sync()
    {
        const NotificationSettings &w = m_draft->working;
        m_toast->setValue(w.desktopNotifications);
        m_ai->setValue(w.aiNotices);
        m_reminders->setValue(w.scheduleReminders);
        m_evening->setValue(w.eveningBefore);
        m_update->setValue(w.updateNotices);
        m_sound->setValue(w.sound);
        const bool on = w.desktopNotifications;
        // With desktop notifications off, these rows are greyed but keep their values, so turning
        // notifications on again brings back the earlier choices.
        m_ai->setRowEnabled(on);
        m_reminders->setRowEnabled(on);
        m_evening->setRowEnabled(on);
        m_update->setRowEnabled(on);
        // Depends on the reminder switch alone: turning desktop notifications off greys rows but
        // does not fold the block away.
        m_reminderBlock->setVisible(w.scheduleReminders);
        m_defaultChip->setSelected(!w.reminderLead.has_value());
        // An empty optional equals no number, so while the default applies none of these chips is
        // selected and only the default chip is lit.
        for (const auto &[minutes, chip] : m_leadChips)
            chip->setSelected(w.reminderLead == minutes);
        // Showing or hiding the block changes the height the body needs, so the surrounding layout
        // has to ask again.
        updateGeometry();
    }

    std::shared_ptr<NotificationDraft> m_draft;
    SettingSwitchRow *m_toast = nullptr;
    SettingSwitchRow *m_ai = nullptr;
    SettingSwitchRow *m_reminders = nullptr;
    SettingSwitchRow *m_evening = nullptr;
    SettingSwitchRow *m_update = nullptr;
    SettingSwitchRow *m_sound = nullptr;
    QWidget *m_reminderBlock = nullptr;
    LeadChip *m_defaultChip = nullptr;
    QList<std::pair<int, LeadChip *>> m_leadChips;
};

// The parameters are taken by value so that the coroutine frame owns them; references could dangle
// once the calling lambda is gone and the writes are still pending.
QCoro::Task<> writeNotificationSettings(DesktopPreferences preferences, NotificationSettings values, bool leadChanged)
{
    std::vector<QCoro::Task<>> writes;
    writes.push_back(preferences.setNotificationToast(values.desktopNotifications));
    writes.push_back(preferences.setNotificationSound(values.sound));
    writes.push_back(preferences.setAiNotificationsEnabled(values.aiNotices));
    writes.push_back(preferences.setReminderNotificationsEnabled(values.scheduleReminders));
    writes.push_back(preferences.setUpdateNotificationsEnabled(values.updateNotices));
    // Only a chosen lead is written; the default chip removes the stored one.
    if (leadChanged)
        writes.push_back(preferences.setReminderLeadMinutes(values.reminderLead));
    writes.push_back(preferences.setEveningBeforeReminder(values.eveningBefore));
    // The task finishes only after the combined writes have, so the caller's run covers the whole
    // group and not just the first setting.
    auto all = whenAll(std::move(writes));
    co_await std::move(all);
}

} // namespace

QCoro::Task<std::optional<NotificationSettings>> showNotificationSettingsDialog(
    QWidget *page, SessionCoordinator *session, MutationController &settingsAction, NotificationSettings current)
{
    // The page and the session can be destroyed while the coroutine waits for the dialog; the
    // guards then read as null instead of dangling.
    QPointer<QWidget> pageGuard(page);
    QPointer<SessionCoordinator> sessionGuard(session);
    // Shared ownership keeps the draft readable after the dialog and its body are gone, which is
    // when the values are collected.
    auto draft = std::make_shared<NotificationDraft>();
    draft->defaultLead = desktopDefaultReminderLead(session && session->scope() ? session->scope()->appConfig()
                                                                                 : std::optional<AppConfig>());
    // A stored lead equal to the default is treated as no own choice. With a default of 10, a
    // stored 10 becomes nullopt and lights the default chip, while a stored 30 stays 30. This
    // alone leaves leadChanged false, so the stored lead is not touched on save.
    if (current.reminderLead == draft->defaultLead)
        current.reminderLead = std::nullopt;
    draft->working = current;
    draft->opening = current;
    draft->choices = reminderLeadChoices(current.reminderLead, draft->defaultLead);

    DModalOptions options;
    options.size = DModalSize::large;
    options.showClose = false;
    options.barrierDismissible = false;
    // Asks the draft at the moment of dismissal, so edits made since opening count. The cancel
    // action below uses the same dirty() test.
    options.canDismiss = dismissUnlessChangesKept([draft] { return draft->dirty(); });
    auto dialog = showDModal<bool>(page, QStringLiteral("알림 설정"), [page, draft](ModalOverlay &overlay) {
        QPointer<ModalOverlay> d(&overlay);
        DModalParts parts;
        parts.body = new NotificationBody(draft);
        parts.actions = cancelSaveActions(page, d, QStringLiteral("notification-settings"), [d, draft] {
            launchDetached(cancelUnlessChangesKept(d, draft->dirty(), std::any(false)),
                           QStringLiteral("notification settings cancel"));
        });
        return parts;
    }, options);
    const std::optional<bool> saved = co_await std::move(dialog);
    const std::optional<DesktopPreferences> preferences = preferencesToSave(saved, pageGuard, sessionGuard);
    if (!preferences)
        co_return std::nullopt;
    // Copied before the next wait, so the values returned to the caller are exactly those handed
    // to the writes.
    const NotificationSettings values = draft->working;
    const bool leadChanged = draft->leadChanged;
    auto run = settingsAction.run(pageGuard, [preferences = *preferences, values, leadChanged]() {
        return writeNotificationSettings(preferences, values, leadChanged);
    });
    const bool written = co_await std::move(run);
    // A run that did not report true looks the same to the caller as a cancelled dialog: no
    // values, so nothing to adopt.
    if (!written)
        co_return std::nullopt;
    co_return values;
}

} // namespace norvash
