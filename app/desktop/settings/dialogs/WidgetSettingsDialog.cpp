/*
 * Lets the user switch two desktop widgets on or off and choose the items they show, then stores
 * the choice. WidgetBody edits a shared draft directly, and showWidgetSettingsDialog reads that
 * draft once the modal has closed. Only then are the preferences obtained and the writes run
 * through the MutationController. The caller's own settings stay as they were, because the draft
 * is a copy and the result is returned by value.
 */
#include "desktop/settings/dialogs/SettingsDialogs.h"

#include "account/session/SessionCoordinator.h"
#include "core/Async.h"
#include "desktop/settings/dialogs/SettingsDialogParts.h"
#include "ui/DModal.h"
#include "ui/DsDialog.h"
#include "ui/KoreanWordText.h"
#include "ui/MutationController.h"
#include "ui/Tokens.h"

#include <QVBoxLayout>

#include <memory>
#include <vector>

namespace norvash {

using namespace settings_dialogs;

namespace {

constexpr int widgetBodyWidth = 420;

// Edits the draft through its rows. Each callback first stores the new value and then calls
// sync(), which repaints every row from the draft, so the draft is the one source of truth.
class WidgetBody final : public QWidget {
public:
    explicit WidgetBody(std::shared_ptr<WidgetSettings> draft)
        : m_draft(std::move(draft))
    {
        setObjectName(QStringLiteral("widget-settings-body"));
        setFixedWidth(widgetBodyWidth);
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        m_a = new SettingSwitchRow(QStringLiteral("widget-a"), QStringLiteral("위젯 A · 2주 캘린더"), m_draft->widgetA,
                                   [this](bool v) {
                                       m_draft->widgetA = v;
                                       sync();
                                   }, QString(), this);
        column->addWidget(m_a);
        m_b = new SettingSwitchRow(QStringLiteral("widget-b"), QStringLiteral("위젯 B · 오늘 일정"), m_draft->widgetB,
                                   [this](bool v) {
                                       m_draft->widgetB = v;
                                       sync();
                                   }, QString(), this);
        column->addWidget(m_b);
        column->addSpacing(12);
        column->addWidget(rule(tokens::subtleFill));
        column->addSpacing(11);
        m_heading = new KoreanWordText(QString(), TextRole::body, this);
        m_heading->setObjectName(QStringLiteral("widget-items-heading"));
        column->addWidget(m_heading);
        column->addSpacing(4);
        addItem(column, QStringLiteral("widget-show-next-counseling"), QStringLiteral("다음 상담"),
                &WidgetSettings::showNextCounseling);
        addItem(column, QStringLiteral("widget-show-todos"), QStringLiteral("오늘 할 일"), &WidgetSettings::showTodos);
        addItem(column, QStringLiteral("widget-show-attendance"), QStringLiteral("출결 빠른 기록"),
                &WidgetSettings::showAttendance);
        addItem(column, QStringLiteral("widget-show-memo"), QStringLiteral("관찰 메모 빠른 입력"),
                &WidgetSettings::showMemo);
        // Must come last: sync() uses both switches, the heading and the item rows created above.
        sync();
    }

private:
    // The member pointer tells one row which flag it reads and writes, so a new item needs only
    // another call with its field. The pair kept in m_items lets sync() refresh the row later.
    void addItem(QVBoxLayout *column, const QString &name, const QString &title, bool WidgetSettings::*field)
    {
        // shared_ptr has no ->* operator, hence the get().
        auto *row = new DsCheckRow(m_draft.get()->*field, title, QString(), [this, field](bool v) {
            m_draft.get()->*field = v;
            sync();
        }, this);
        row->setObjectName(name);
        column->addWidget(row);
        m_items.append({row, field});
    }

    void sync()
    {
        m_a->setValue(m_draft->widgetA);
        m_b->setValue(m_draft->widgetB);
        // One enabled widget is enough to make the items selectable. With both off the rows are
        // disabled but their flags stay in the draft, so the earlier choice returns when a widget
        // is switched on again, and it is also what gets saved.
        const bool any = m_draft->widgetA || m_draft->widgetB;
        m_heading->setText(any ? QStringLiteral("위젯에 보일 항목")
                               : QStringLiteral("위젯에 보일 항목 · 위젯을 켜면 고를 수 있어요"));
        for (const auto &[item, field] : m_items) {
            item->setValue(m_draft.get()->*field);
            item->setEnabled(any);
        }
    }

    std::shared_ptr<WidgetSettings> m_draft;
    SettingSwitchRow *m_a = nullptr;
    SettingSwitchRow *m_b = nullptr;
    KoreanWordText *m_heading = nullptr;
    // Each row with the draft flag it shows. The rows are children of this widget, so the list
    // does not own them.
    QList<std::pair<DsCheckRow *, bool WidgetSettings::*>> m_items;
};

// Both arguments are taken by value, so the coroutine keeps its own copies while the writes are
// pending, even after the lambda that started it is gone. A field added to WidgetSettings needs
// its own write here, or it would be edited but not stored.
QCoro::Task<> writeWidgetSettings(DesktopPreferences preferences, WidgetSettings values)
{
    std::vector<QCoro::Task<>> writes;
    writes.push_back(preferences.setWidgetAEnabled(values.widgetA));
    writes.push_back(preferences.setWidgetBEnabled(values.widgetB));
    writes.push_back(preferences.setWidgetShowNextCounseling(values.showNextCounseling));
    writes.push_back(preferences.setWidgetShowTodos(values.showTodos));
    writes.push_back(preferences.setWidgetShowAttendance(values.showAttendance));
    writes.push_back(preferences.setWidgetShowMemo(values.showMemo));
    auto all = whenAll(std::move(writes));
    co_await std::move(all);
}

} // namespace

QCoro::Task<std::optional<WidgetSettings>> showWidgetSettingsDialog(QWidget *page, SessionCoordinator *session,
                                                                   MutationController &settingsAction,
                                                                   WidgetSettings current)
{
    // The page and the session may be destroyed while the dialog is open or the writes run. The
    // guards turn null then, where the raw pointers would dangle.
    QPointer<QWidget> pageGuard(page);
    QPointer<SessionCoordinator> sessionGuard(session);
    // The body and this coroutine share ownership, so the edited values are still there after the
    // modal has destroyed its widgets.
    auto draft = std::make_shared<WidgetSettings>(current);
    DModalOptions options;
    options.size = DModalSize::large;
    options.showClose = false;
    auto dialog = showDModal<bool>(page, QStringLiteral("바탕화면 위젯"), [page, draft](ModalOverlay &overlay) {
        QPointer<ModalOverlay> d(&overlay);
        DModalParts parts;
        parts.body = new WidgetBody(draft);
        parts.actions = cancelSaveActions(page, d, QStringLiteral("widget-settings"));
        return parts;
    }, options);
    const std::optional<bool> saved = co_await std::move(dialog);
    // Takes the dialog's answer and both guards together; without preferences nothing is written.
    const std::optional<DesktopPreferences> preferences = preferencesToSave(saved, pageGuard, sessionGuard);
    if (!preferences)
        co_return std::nullopt;
    // One snapshot serves both the write and the result, so the caller receives exactly the values
    // that were written.
    const WidgetSettings values = *draft;
    auto run = settingsAction.run(pageGuard, [preferences = *preferences, values]() {
        return writeWidgetSettings(preferences, values);
    });
    const bool written = co_await std::move(run);
    // The page is checked again because it may have closed during the write. In that case the
    // values are stored, yet the caller gets none.
    if (!written || !pageShown(pageGuard))
        co_return std::nullopt;
    co_return values;
}

} // namespace norvash
