/*
 * Lists the deleted rows kept for the account and lets the user restore them or delete them for
 * good. A load reads the retention period, purges expired payloads and then reads the entries; the
 * result is stored in the page's members, and the visible body is built anew from those members
 * after each change. Restoring and deleting run as coroutines through separate mutation
 * controllers, whose callbacks rebuild the list so that its buttons follow the busy state. The
 * page may be destroyed while a coroutine waits, so a guarded pointer is checked before the page
 * is used again.
 */
#include "desktop/trash/TrashPage.h"

#include "account/repositories/RepositorySet.h"
#include "account/session/AccountScope.h"
#include "account/session/SessionCoordinator.h"
#include "api/MutationErrors.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "desktop/settings/SettingsSubPageFrame.h"
#include "shared/widgets/CircularSpinner.h"
#include "shared/records/RecordPresentation.h"
#include "ui/DModal.h"
#include "ui/DesktopWidgets.h"
#include "ui/KoreanWordText.h"
#include "ui/SnackBar.h"
#include "ui/Tokens.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace norvash {

namespace {

const QString retentionKey = QStringLiteral("trash_retention_days");

// Needs a valid date. QDate counts Monday as 1 and Sunday as 7, so the index is one less:
// Wednesday is 3 and reads index 2, "수".
QString trashWeekday(const QDate &date)
{
    return QString(QStringLiteral("월화수목금토일").at(date.dayOfWeek() - 1));
}

// The outline of a bin, for the empty list.
class BinIcon final : public QWidget {
public:
    BinIcon() { setFixedSize(48, 48); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(tokens::color(tokens::hint), 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawLine(QPointF(10, 13), QPointF(38, 13));
        painter.drawLine(QPointF(20, 13), QPointF(21, 8));
        painter.drawLine(QPointF(21, 8), QPointF(27, 8));
        painter.drawLine(QPointF(27, 8), QPointF(28, 13));
        QPainterPath body;
        // The path is left open at the top, where the lid line at y = 13 closes the shape. The
        // coordinates are fixed, so they fit only the 48 pixel square set in the constructor.
        body.moveTo(13, 13);
        body.lineTo(15, 40);
        body.lineTo(33, 40);
        body.lineTo(35, 13);
        painter.drawPath(body);
        painter.drawLine(QPointF(21, 19), QPointF(21.5, 34));
        painter.drawLine(QPointF(27, 19), QPointF(26.5, 34));
    }
};

// A centred progress indicator.
QWidget *loadingIndicator(const QString &key)
{
    auto *holder = new QWidget;
    holder->setObjectName(key);
    auto *layout = new QVBoxLayout(holder);
    layout->addStretch(1);
    layout->addWidget(new CircularSpinner(32, 3.0, tokens::color(tokens::primary)), 0, Qt::AlignHCenter);
    layout->addStretch(1);
    return holder;
}

QPushButton *trashTextButton(const QString &label, const QString &key)
{
    auto *button = new QPushButton(label);
    button->setObjectName(key);
    button->setProperty("dKind", QStringLiteral("text"));
    button->setCursor(Qt::PointingHandCursor);
    button->setAutoDefault(false);
    return button;
}

} // namespace

TrashPage::TrashPage(SessionCoordinator *coordinator, QWidget *parent)
    : QWidget(parent)
    , m_coordinator(coordinator)
    , m_restoreAction([this](bool) { _rebuild(); })
    , m_deleteAction([this](bool) { _rebuild(); })
    , m_frame(this, QStringLiteral("휴지통"), QStringLiteral("desktop-trash-content"), [this] { Q_EMIT popRequested(); })
{
    setObjectName(QStringLiteral("desktop-trash-page"));
    // m_loading starts out true, so this first build shows the progress indicator until the load
    // started below has finished.
    _rebuild();
    launchDetached(reload(), QStringLiteral("Trash initial load"));
}

// Static and given the coordinator, so the load itself does not need the page to stay alive.
// Exceptions from the purge or the read are not caught here; they reach the awaiting reload().
QCoro::Task<TrashPageLoadResult> TrashPage::_loadDefault(SessionCoordinator *coordinator)
{
    TrashPageLoadResult result;
    if (!coordinator || !coordinator->scope())
        co_return result;
    // A copy keeps the account's database open while the load runs.
    const AccountScope scope = *coordinator->scope();
    std::optional<int> days;
    if (scope.appConfig()) {
        // A value above the int range counts as no period instead of being cut short: 3000000000
        // exceeds 2147483647, so days stays empty.
        if (const std::optional<qint64> value = scope.appConfig()->wholeDays(retentionKey);
            value && *value <= std::numeric_limits<int>::max())
            days = int(*value);
    }
    // Without a period nothing is purged or read, and the empty result makes _body() say that the
    // trash is unavailable.
    if (!days)
        co_return result;
    // The purge is awaited before the entries are read, so the list reflects the state after it.
    auto purge = coordinator->purgeExpiredLocalPayloads();
    co_await purge;
    TrashService service(scope.repositories(), *days, scope.repositories().clock());
    auto read = service.entries();
    result.entries = co_await read;
    result.retentionDays = days;
    co_return result;
}

QCoro::Task<> TrashPage::reload()
{
    QPointer<TrashPage> self(this);
    m_loading = true;
    m_failed = false;
    // Both flags are set before this build, so a retry replaces the failure message with the
    // progress indicator at once.
    _rebuild();
    std::exception_ptr failure;
    TrashPageLoadResult result;
    try {
        auto load = _loadDefault(m_coordinator);
        result = co_await load;
    } catch (...) {
        failure = std::current_exception();
    }
    // Logging does not need the page, so a failure is recorded even when the page has gone in the
    // meantime. Members are written only after the check that follows.
    if (failure)
        logHandledError(QStringLiteral("Trash initial load"), failure, QString());
    if (!self)
        co_return;
    if (failure) {
        // The former entries and period stay in the members, but _body() tests m_failed first and
        // so does not show them.
        m_failed = true;
    } else {
        m_retentionDays = result.retentionDays;
        m_entries = result.entries;
    }
    m_loading = false;
    _rebuild();
}

// Absent students or an absent occurrence leave out their part, separator included. Both moments
// are converted to local time before the day is taken: 16:00 UTC on the 6th is already the 7th at
// UTC+9. An occurrence on Friday 7 March and a deletion on 10 March end the line with "3.7 (금) ·
// 3월 10일에 지움".
QString TrashPage::_describe(const TrashEntry &entry)
{
    QStringList parts;
    parts.append(entry.kind ? recordKindLabel(entry.kind) : entry.displayType());
    if (!entry.studentNames.isEmpty())
        parts.append(entry.studentNames.join(QStringLiteral(", ")));
    if (entry.occurredAt) {
        const QDate day = entry.occurredAt->toLocalTime().date();
        parts.append(QStringLiteral("%1.%2 (%3)").arg(day.month()).arg(day.day()).arg(trashWeekday(day)));
    }
    const QDate deleted = entry.deletedAt.toLocalTime().date();
    parts.append(QStringLiteral("%1월 %2일에 지움").arg(deleted.month()).arg(deleted.day()));
    return parts.join(QStringLiteral(" · "));
}

void TrashPage::_rebuild()
{
    m_frame.setBody(_body());
}

QWidget *TrashPage::_body()
{
    // The order of these tests matters: loading hides an earlier outcome, and a failure is
    // reported before a missing period, since a failed first load leaves the period empty too.
    // Past them m_retentionDays is known to hold a value, which the banner dereferences.
    if (m_loading)
        return loadingIndicator(QStringLiteral("desktop-trash-loading"));
    if (m_failed)
        return settingsStateMessage(QStringLiteral("desktop-trash-failed"), QStringLiteral("휴지통을 불러오지 못했어요"),
                                    QStringLiteral("연결을 확인한 뒤 다시 시도해 주세요."), [this] {
                                        launchDetached(reload(), QStringLiteral("Trash initial load"));
                                    });
    if (!m_retentionDays)
        return settingsStateMessage(QStringLiteral("desktop-trash-unavailable"),
                                    QStringLiteral("휴지통을 아직 사용할 수 없어요"),
                                    QStringLiteral("서버의 보존 정책을 불러온 뒤 다시 확인해 주세요."));
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    const QString days = QString::number(*m_retentionDays);
    auto *banner = new desktop::InfoBanner(QStringLiteral("삭제 후 ") + days + QStringLiteral("일 안에 복원할 수 있어요. ")
                                           + days + QStringLiteral("일이 지나면 영구 삭제돼요."));
    banner->setObjectName(QStringLiteral("desktop-trash-banner"));
    column->addWidget(banner);
    column->addSpacing(12);
    if (m_entries.isEmpty())
        column->addWidget(settingsEmptyState(QStringLiteral("desktop-trash-empty"), new BinIcon,
                                             QStringLiteral("휴지통이 비어 있어요"),
                                             QStringLiteral("삭제한 기록이 있으면 보관 기간 동안 여기에 보여요.")),
                          1);
    else
        column->addWidget(_entryList(), 1);
    return body;
}

QWidget *TrashPage::_entryList()
{
    // One flag for the whole list: while either action runs, both buttons of every row are
    // disabled. The "복원 중…" label likewise appears on every row, not only on the one being
    // restored.
    const bool busy = isActionBusy();
    auto *list = new QWidget;
    list->setObjectName(QStringLiteral("desktop-trash-list"));
    auto *rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    QPointer<TrashPage> self(this);
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        const TrashEntry &entry = m_entries.at(i);
        // The table is part of the key, so rows of different tables that share an id still get
        // distinct object names.
        const QString key = entry.table + QLatin1Char('-') + entry.id;
        auto *actions = new QWidget;
        auto *actionRow = new QHBoxLayout(actions);
        actionRow->setContentsMargins(8, 0, 0, 0);
        actionRow->setSpacing(4);
        QPushButton *restore = trashTextButton(m_restoreAction.isBusy() ? QStringLiteral("복원 중…") : QStringLiteral("복원"),
                                          QStringLiteral("desktop-trash-restore-") + key);
        QPushButton *remove = trashTextButton(QStringLiteral("영구 삭제"), QStringLiteral("desktop-trash-delete-") + key);
        // The first rule matches the button in every state, so the disabled state needs a rule of
        // its own or it would stay red.
        remove->setStyleSheet(QStringLiteral("QPushButton { color: #ff4242; } QPushButton:disabled { color: rgba(55, 56, 60, 41); }"));
        restore->setEnabled(!busy);
        remove->setEnabled(!busy);
        // The entry is captured as a copy, because a reload or a removal changes m_entries while
        // this handler may still exist.
        connect(restore, &QPushButton::clicked, this, [self, entry] {
            if (self)
                launchDetached(self->_restore(entry), QStringLiteral("Trash restore"));
        });
        connect(remove, &QPushButton::clicked, this, [self, entry] {
            if (self)
                launchDetached(self->_permanentlyDelete(entry), QStringLiteral("Trash permanent delete"));
        });
        actionRow->addWidget(restore);
        actionRow->addWidget(remove);
        // The last argument is true for every row but the last: with three entries, i = 0 and i =
        // 1 give true and i = 2 gives false.
        auto *cell = new DesktopListCell(entry.title, _describe(entry), actions, {}, false, i + 1 < m_entries.size());
        cell->setObjectName(QStringLiteral("desktop-trash-entry-") + key);
        rows->addWidget(cell);
    }
    rows->addStretch(1);
    return settingsListCard(list, QStringLiteral("desktop-trash-card"));
}

void TrashPage::_showMessage(const QString &message)
{
    SnackRequest request;
    request.message = message;
    request.origin = this;
    SnackBarHost::of(this)->enqueue(std::move(request));
}

// The entry is taken by value because the coroutine outlives the click that started it. Without an
// account or a period it ends without a message.
QCoro::Task<> TrashPage::_restore(TrashEntry entry)
{
    if (!m_coordinator || !m_coordinator->scope() || !m_retentionDays)
        co_return;
    // The scope and the period are copied before anything is awaited, so the running restore keeps
    // using the same account and period whatever happens to the page.
    const AccountScope scope = *m_coordinator->scope();
    const int days = *m_retentionDays;
    QPointer<TrashPage> self(this);
    auto run = m_restoreAction.run(
        QPointer<QWidget>(this),
        [self, scope, days, entry]() -> QCoro::Task<> {
            TrashService service(scope.repositories(), days, scope.repositories().clock());
            // C++ does not allow co_await inside a catch handler, so the expiry is noted here and
            // the reload happens after the handler.
            bool expired = false;
            try {
                auto restore = service.restore(entry);
                co_await restore;
            } catch (const TrashExpiredException &) {
                expired = true;
            }
            if (expired) {
                // The list shows what is left before the message does.
                if (self) {
                    auto reload = self->reload();
                    co_await reload;
                }
                // Thrown again after the reload so that the action still counts as failed and the
                // function below picks the message for an expired entry.
                throw TrashExpiredException();
            }
        },
        [](std::exception_ptr error) -> std::optional<QString> {
            try {
                std::rethrow_exception(error);
            } catch (const TrashExpiredException &) {
                return QStringLiteral("복원할 수 있는 기간이 지났어요.");
            } catch (...) {
                return QStringLiteral("복원하지 못했어요. 다시 시도해 주세요.");
            }
        });
    // False covers the failures, whose text comes from the function above; the list is then not
    // edited here.
    const bool restored = co_await run;
    if (!restored || !self)
        co_return;
    m_entries.removeIf([&entry](const TrashEntry &e) { return e.id == entry.id; });
    _rebuild();
    _showMessage(QStringLiteral("복원했어요."));
}

// Asks first and deletes only on an explicit confirmation. The entry is held by value, since the
// list may be replaced while the dialog is open.
QCoro::Task<> TrashPage::_permanentlyDelete(TrashEntry entry)
{
    QPointer<TrashPage> self(this);
    DModalOptions options;
    options.showClose = false;
    auto ask = showDModal<bool>(
        this, QStringLiteral("영구 삭제할까요?"),
        [this](ModalOverlay &dialog) {
            // The buttons hold a guarded pointer, so a click does nothing once the overlay has
            // been destroyed.
            QPointer<ModalOverlay> d(&dialog);
            DModalParts parts;
            parts.body = new KoreanWordText(QStringLiteral("이 작업은 되돌릴 수 없어요."), TextRole::body);
            QWidget *cancel = dAssistiveButton(this, QStringLiteral("취소"), true, [d] {
                if (d)
                    d->pop(std::any(false));
            });
            cancel->setObjectName(QStringLiteral("desktop-trash-delete-cancel"));
            QWidget *confirm = dDestructiveButton(QStringLiteral("영구 삭제"), [d] {
                if (d)
                    d->pop(std::any(true));
            });
            confirm->setObjectName(QStringLiteral("desktop-trash-delete-confirm"));
            parts.actions = {cancel, confirm};
            return parts;
        },
        options);
    // A dialog that closes without a result gives an empty optional, which counts as a refusal
    // just like "취소".
    const std::optional<bool> answer = co_await ask;
    if (!self || !answer.value_or(false))
        co_return;
    // Checked after the dialog rather than before it, because the account or the period may have
    // changed while the question was open.
    if (!m_coordinator || !m_coordinator->scope() || !m_retentionDays)
        co_return;
    const AccountScope scope = *m_coordinator->scope();
    const int days = *m_retentionDays;
    auto run = m_deleteAction.run(
        QPointer<QWidget>(this),
        [scope, days, entry]() -> QCoro::Task<> {
            TrashService service(scope.repositories(), days, scope.repositories().clock());
            auto remove = service.permanentlyDelete(entry);
            co_await remove;
        },
        [](std::exception_ptr error) -> std::optional<QString> {
            // The StateException handler must come before the general one, or its text about
            // waiting for the deletion to sync would never be chosen.
            try {
                std::rethrow_exception(error);
            } catch (const StateException &) {
                return QStringLiteral("삭제 동기화가 끝난 뒤 영구 삭제할 수 있어요.");
            } catch (...) {
                return QStringLiteral("영구 삭제하지 못했어요. 다시 시도해 주세요.");
            }
        });
    const bool removed = co_await run;
    if (!removed || !self)
        co_return;
    // The row is taken out of the kept list by table and id, so the page can be rebuilt without
    // another load.
    m_entries.removeIf([&entry](const TrashEntry &e) { return e.table == entry.table && e.id == entry.id; });
    _rebuild();
    _showMessage(QStringLiteral("영구 삭제했어요."));
}

} // namespace norvash
