/*
 * Lists sync conflicts page by page and lets the teacher settle each one by keeping the current
 * content or putting the losing content back. next() fetches pages into m_items, and _rebuild()
 * draws the body anew from the list and the loading, failed and has-more flags. A row opens
 * detail(), which fetches the losing payload, asks in a dialog and runs the choice through
 * m_action. The coroutines hold the page in a QPointer and test it after waiting, since the page
 * can be destroyed meanwhile.
 */
#include "desktop/conflicts/ConflictsPage.h"

#include "account/repositories/MirrorTableColumns.h"
#include "account/repositories/RepositorySet.h"
#include "account/session/AccountScope.h"
#include "account/session/SessionCoordinator.h"
#include "account/sync/ConflictStore.h"
#include "account/sync/SyncEngine.h"
#include "account/sync/SyncWireFormat.h"
#include "api/ApiClient.h"
#include "api/MutationErrors.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "core/Text.h"
#include "desktop/settings/SettingsSubPageFrame.h"
#include "shared/widgets/CircularSpinner.h"
#include "ui/DModal.h"
#include "ui/DesktopWidgets.h"
#include "ui/KoreanWordText.h"
#include "ui/SnackBar.h"
#include "ui/Tokens.h"
#include "ui/Typography.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTimeZone>
#include <QVBoxLayout>

namespace norvash {

namespace {

// Month, day and year are in the computer's own time zone, without leading zeros on month and day:
// 2024-03-05T00:30Z reads "2024.3.5 09:30" at UTC+9.
QString localStamp(const QDateTime &time)
{
    return time.toLocalTime().toString(QStringLiteral("yyyy.M.d HH:mm"));
}

// Two arrows on a circle, for the empty list.
class SyncIcon final : public QWidget {
public:
    SyncIcon() { setFixedSize(48, 48); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor color = tokens::color(tokens::hint);
        painter.setPen(QPen(color, 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        const QRectF ring(10, 10, 28, 28);
        // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock.
        // The arcs cover 30 to 180 and 210 to 360 degrees, which leaves two gaps of 30 degrees
        // where the arrow heads sit.
        painter.drawArc(ring, 30 * 16, 150 * 16);
        painter.drawArc(ring, 210 * 16, 150 * 16);
        // Arrow heads at the ends of the two arcs.
        painter.drawLine(QPointF(10.6, 28.5), QPointF(8, 22));
        painter.drawLine(QPointF(10.6, 28.5), QPointF(16, 25));
        painter.drawLine(QPointF(37.4, 19.5), QPointF(40, 26));
        painter.drawLine(QPointF(37.4, 19.5), QPointF(32, 23));
    }
};

// The payload keys a teacher gets to see, with their labels. A key that is not here is left out of
// the dialog, so a new field needs an entry. The order here does not set the order on screen,
// which follows the payload.
const QList<std::pair<QString, QString>> &shownFields()
{
    static const QList<std::pair<QString, QString>> fields{
        {QStringLiteral("occurred_at"), QStringLiteral("날짜")},
        {QStringLiteral("starts_at"), QStringLiteral("예약 시간")},
        {QStringLiteral("topics"), QStringLiteral("상담 주제")},
        {QStringLiteral("pre_memo"), QStringLiteral("사전 메모")},
        {QStringLiteral("input_text"), QStringLiteral("입력한 글")},
        {QStringLiteral("draft_text"), QStringLiteral("정리 내용")},
        {QStringLiteral("final_text"), QStringLiteral("확정한 내용")},
        {QStringLiteral("content"), QStringLiteral("내용")},
        {QStringLiteral("body"), QStringLiteral("내용")},
        {QStringLiteral("summary"), QStringLiteral("요약")},
        {QStringLiteral("title"), QStringLiteral("제목")},
        {QStringLiteral("status"), QStringLiteral("상태")},
    };
    return fields;
}

std::optional<QString> labelFor(const QString &key)
{
    for (const auto &[field, label] : shownFields())
        if (field == key)
            return label;
    return std::nullopt;
}

// A JSON value's own text: strings as they are, everything else as JSON.
QString conflictTextOf(const Json &value)
{
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    return QString::fromStdString(value.dump());
}

} // namespace

// --- the losing content ----------------------------------------------------------

std::optional<QDateTime> _ConflictPreviousContent::_readIsoDateTime(const QString &text)
{
    // Groups 1 to 3 are the date, 4 to 7 hour, minute, second and fraction, 8 the whole zone, 9 to
    // 11 the offset's sign, hours and minutes. The pattern is anchored at both ends, so a sentence
    // that merely starts with a date stays plain text. Separators are optional: "20240305" is read
    // as 5 March 2024.
    static const QRegularExpression pattern(QStringLiteral(
        R"(^([+-]?\d{4,6})-?(\d\d)-?(\d\d)(?:[ T](\d\d)(?::?(\d\d)(?::?(\d\d)(?:[.,](\d+))?)?)?( ?[zZ]| ?([-+])(\d\d)(?::?(\d\d))?)?)?$)"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
    // The pattern checks digits, not the calendar: "2024-02-30" matches but is no date, and the
    // caller then shows the text as it came.
    if (!date.isValid())
        return std::nullopt;
    QTime time(0, 0);
    // A date alone means midnight. Minutes and seconds that were left out are captured as empty
    // text, which toInt() turns into 0, so "T09" becomes 09:00:00.
    if (match.hasCaptured(4)) {
        int millis = 0;
        // The fraction is cut or padded to three digits before it is read as milliseconds: ".5"
        // becomes "500", ".123456" becomes "123". Without the padding ".5" would count as 5 ms.
        if (match.hasCaptured(7))
            millis = match.captured(7).left(3).leftJustified(3, QLatin1Char('0')).toInt();
        time = QTime(match.captured(4).toInt(), match.captured(5).toInt(), match.captured(6).toInt(), millis);
        if (!time.isValid())
            return std::nullopt;
    }
    // A text without a zone is taken as local time, so localStamp() later shows its clock time
    // unchanged.
    if (!match.hasCaptured(8))
        return QDateTime(date, time, Qt::LocalTime);
    // "Z" fills group 8 but not group 9, so the offset stays 0. For "-03:30" the sum is 3 * 3600 +
    // 30 * 60 = 12600, and the sign is applied last so that it covers the minutes too.
    int offsetSeconds = 0;
    if (match.hasCaptured(9)) {
        offsetSeconds = match.captured(10).toInt() * 3600 + match.captured(11).toInt() * 60;
        if (match.captured(9) == QStringLiteral("-"))
            offsetSeconds = -offsetSeconds;
    }
    return QDateTime(date, time, Qt::OffsetFromUTC, offsetSeconds);
}

// Turns a payload value into dialog text. List items are joined with commas and are not read as
// dates; a single string that is an ISO date or time becomes a local stamp, so "2024-03-05" shows
// as "2024.3.5 00:00". Numbers, booleans and objects appear as JSON.
QString _ConflictPreviousContent::_displayValue(const Json &value)
{
    if (value.is_array()) {
        QStringList items;
        for (const Json &item : value)
            items.append(conflictTextOf(item));
        return items.join(QStringLiteral(", "));
    }
    const QString text = conflictTextOf(value);
    if (value.is_string()) {
        if (const std::optional<QDateTime> time = _readIsoDateTime(text))
            return localStamp(*time);
    }
    return text;
}

// Pairs a label with display text for each payload field that has something to show, in the
// payload's own order. A payload that is no JSON object gives no pairs, and the dialog then holds
// just its opening sentence.
QList<std::pair<QString, QString>> _ConflictPreviousContent::_entries(const Json &losingPayload)
{
    QList<std::pair<QString, QString>> entries;
    if (!losingPayload.is_object())
        return entries;
    for (auto it = losingPayload.begin(); it != losingPayload.end(); ++it) {
        const std::optional<QString> label = labelFor(QString::fromStdString(it.key()));
        // Null has to be dropped here: its text form is "null", which would pass the emptiness
        // test below.
        if (!label || it.value().is_null())
            continue;
        // The emptiness test reads the value's text form: an empty list ("[]") stays.
        if (text::trim(conflictTextOf(it.value())).isEmpty())
            continue;
        entries.append({*label, _displayValue(it.value())});
    }
    return entries;
}

_ConflictPreviousContent::_ConflictPreviousContent(const ConflictDetail &detail, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("conflict-previous-content"));
    const AppSemanticTypography text = appText(this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new KoreanWordText(QStringLiteral("다른 기기에서 저장되기 전 내용이에요."), TextRole::body));
    column->addSpacing(16);
    for (const auto &[label, value] : _entries(detail.losingPayload)) {
        auto *labelText = new QLabel(label);
        labelText->setObjectName(QStringLiteral("conflict-field-label"));
        labelText->setTextFormat(Qt::PlainText);
        labelText->setFont(text.controlLabel().toFont());
        QPalette labelPalette = labelText->palette();
        labelPalette.setColor(QPalette::WindowText, tokens::color(text.controlLabel().color));
        labelText->setPalette(labelPalette);
        column->addWidget(labelText);
        column->addSpacing(4);
        auto *valueText = new QLabel(value);
        valueText->setObjectName(QStringLiteral("conflict-field-value"));
        // The text is whatever was typed into a record. QLabel guesses the format by default and
        // would render text that looks like markup; plain text shows the characters as they are.
        valueText->setTextFormat(Qt::PlainText);
        valueText->setWordWrap(true);
        valueText->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        valueText->setFont(text.body().toFont());
        column->addWidget(valueText);
        column->addSpacing(14);
    }
    column->addStretch(1);
}

// Turns the losing payload into a row that can be written to the local tables. The table is looked
// up before the payload is examined, so the table check applies even when the payload is no object
// and the result stays empty.
MirrorPayload _conflictRestorePayload(const ConflictDetail &detail)
{
    const MirrorTableSpec &spec = MirrorTableSpec::require(detail.entityTable);
    MirrorPayload payload;
    if (!detail.losingPayload.is_object())
        return payload;
    // Only the table's own columns are taken, each read as the sync reads
    // the column; the row is always the conflict's entity, whatever "id" says.
    for (auto it = detail.losingPayload.begin(); it != detail.losingPayload.end(); ++it) {
        const QString key = QString::fromStdString(it.key());
        if (!spec.hasColumn(key))
            continue;
        payload.set(key, syncwire::_fromWire(it.value(), spec.kindOf(key), spec.table, key));
    }
    return payload;
}

// --- the page ---------------------------------------------------------------------------

ConflictsPage::ConflictsPage(ApiClient &client, ConflictStore *conflicts, SessionCoordinator *coordinator,
                             QWidget *parent)
    : QWidget(parent)
    , m_client(client)
    , m_conflicts(conflicts)
    , m_coordinator(coordinator)
    , m_action([this](bool) { _rebuild(); })
    , m_frame(this, QStringLiteral("동기화 확인"), QStringLiteral("desktop-conflicts-content"),
              [this] { Q_EMIT popRequested(); })
{
    setObjectName(QStringLiteral("desktop-conflicts-page"));
    _rebuild();
    // The constructor does not wait for the first page. next() catches a failed request itself and
    // reports it on the page.
    launchDetached(next(), QStringLiteral("Conflict list load"));
}

// Loads the page after m_page and appends its items. A call during a load, or after the end was
// reached, returns at once, so a double click does not fetch the same page twice. A failure leaves
// m_page as it was, and a retry asks for the same page again.
QCoro::Task<> ConflictsPage::next()
{
    if (m_loading || !m_hasMore)
        co_return;
    QPointer<ConflictsPage> self(this);
    m_loading = true;
    m_failed = false;
    _rebuild();
    std::exception_ptr failure;
    try {
        auto fetch = m_client.fetchConflicts(m_page + 1);
        const ConflictPage page = co_await fetch;
        if (self) {
            m_page = page.page;
            m_items.append(page.items);
            // An empty page marks the end. With three filled pages, the fourth request brings no
            // items and turns the closing row into its done text.
            m_hasMore = !page.items.isEmpty();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        logHandledError(QStringLiteral("Conflict list load"), failure, QString());
    // The failure is logged even when the page has gone; everything below touches members and
    // needs it alive.
    if (!self)
        co_return;
    if (failure) {
        // The failed state takes over the whole body, so it is set just when there are no rows to
        // keep. When a later page fails, the loaded rows stay and the snack bar alone reports it.
        if (m_items.isEmpty())
            m_failed = true;
        showErrorSnack(this, QStringLiteral("동기화 확인 목록을 불러오지 못했어요."), [self] {
            if (self)
                launchDetached(self->next(), QStringLiteral("Conflict list load"));
        });
    }
    m_loading = false;
    _rebuild();
}

// Takes one conflict from the row click to its settlement: fetch the detail, ask, then act on the
// answer. The summary is passed by value because the coroutine goes on after the row that started
// it may have been rebuilt or removed.
QCoro::Task<> ConflictsPage::detail(ConflictSummary item)
{
    QPointer<ConflictsPage> self(this);
    std::exception_ptr failure;
    std::optional<bool> answer;
    ConflictDetail conflict;
    try {
        auto fetch = m_client.fetchConflictDetail(item.id);
        conflict = co_await fetch;
        if (self) {
            DModalOptions options;
            options.size = DModalSize::xlarge;
            options.showClose = true;
            const ConflictDetail shown = conflict;
            auto ask = showDModal<bool>(
                this, item.displayTitle,
                [self, shown](ModalOverlay &dialog) {
                    QPointer<ModalOverlay> d(&dialog);
                    DModalParts parts;
                    auto *scroll = new QScrollArea;
                    scroll->setObjectName(QStringLiteral("conflict-previous-scroll"));
                    scroll->setWidgetResizable(true);
                    scroll->setFrameShape(QFrame::NoFrame);
                    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
                    scroll->setMaximumSize(560, 420);
                    auto *content = new _ConflictPreviousContent(shown);
                    scroll->setWidget(content);
                    scroll->viewport()->setAutoFillBackground(false);
                    // QScrollArea::setWidget() switches the content's background fill on, so it
                    // has to be switched off after that call, not before.
                    content->setAutoFillBackground(false);
                    // The area asks for the content's height up to 420: content of 180 gets 180
                    // and needs no scrolling, content of 900 gets 420 and scrolls.
                    scroll->setMinimumHeight(std::min(420, content->sizeHint().height()));
                    parts.body = scroll;
                    // The keep button answers false, the other one true. False is still a decision
                    // and leads to the acknowledgement; closing the dialog without a button leaves
                    // the answer empty and changes nothing.
                    QWidget *keep = dAssistiveButton(self, QStringLiteral("현재 내용 유지"), true, [d] {
                        if (d)
                            d->pop(std::any(false));
                    });
                    keep->setObjectName(QStringLiteral("conflict-keep-current"));
                    QWidget *previous = dFilledButton(QStringLiteral("이전 내용으로 바꾸기"), [d] {
                        if (d)
                            d->pop(std::any(true));
                    });
                    previous->setObjectName(QStringLiteral("conflict-use-previous"));
                    parts.actions = {keep, previous};
                    return parts;
                },
                options);
            answer = co_await ask;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // The retry runs detail() from the start, with a new fetch and a new dialog, because
        // nothing has been written at this point.
        logHandledError(QStringLiteral("Conflict detail"), failure, QString());
        if (self)
            showErrorSnack(self, QStringLiteral("변경 내용을 처리하지 못했어요."), [self, item] {
                if (self)
                    launchDetached(self->detail(item), QStringLiteral("Conflict detail"));
            });
        co_return;
    }
    // Dismissed, or the page has gone: the conflict stays as it is.
    if (!answer || !self)
        co_return;

    const bool usePrevious = *answer;
    // These are copied out of the page because the action may go on after the page has gone. The
    // coordinator and the conflict store turn null if they are destroyed; the client is a plain
    // pointer and must outlive the action.
    ApiClient *client = &m_client;
    QPointer<SessionCoordinator> coordinator = m_coordinator;
    QPointer<ConflictStore> conflicts = m_conflicts;
    auto run = m_action.run(
        QPointer<QWidget>(this),
        [self, client, coordinator, conflicts, usePrevious, item, conflict]() -> QCoro::Task<> {
            // The scope is copied once, so the write, the sync and the clearing of the mark work
            // on the same account scope even if the coordinator moves to another one in between.
            std::optional<AccountScope> scope;
            if (coordinator && coordinator->scope())
                scope = *coordinator->scope();
            // The old content is written and synced before the conflict is acknowledged. An
            // exception in this block skips the acknowledgement, so the conflict stays in the list
            // and can be tried again.
            if (usePrevious) {
                // Restoring needs a local account to write to. Keeping the current content does
                // not, and goes on without a scope.
                if (!scope)
                    throw StateException(QStringLiteral("sync_not_ready"));
                // Reading the payload refuses a table the program does not keep.
                MirrorPayload payload = _conflictRestorePayload(conflict);
                auto write = scope->repositories().put(conflict.entityTable, std::move(payload), conflict.entityId);
                co_await write;
                auto sync = scope->syncEngine().syncNow();
                co_await sync;
                // A pass that was already running when the content was written
                // ends before the one that carries it: wait for the whole chain.
                auto settled = scope->syncEngine().idle();
                co_await settled;
            }
            auto acknowledge = client->acknowledgeConflict(item.id);
            co_await acknowledge;
            // A table the program does not keep holds no local mark to clear.
            if (scope && MirrorTableSpec::find(conflict.entityTable)) {
                // The local mark goes last, after the server has accepted the acknowledgement; if
                // that call throws, the mark stays with the conflict.
                auto clear = scope->repositories().clearConflict(conflict.entityTable, conflict.entityId);
                co_await clear;
            }
            if (self) {
                // The settled row is taken out by id, without loading the list again, and the page
                // is redrawn before the conflict store's refresh is awaited.
                self->m_items.removeIf([&item](const ConflictSummary &s) { return s.id == item.id; });
                self->_rebuild();
                if (conflicts) {
                    auto refresh = conflicts->refresh();
                    co_await refresh;
                }
            }
        },
        [](std::exception_ptr) -> std::optional<QString> { return QStringLiteral("확인 처리하지 못했어요."); });
    co_await run;
}

// Builds a new body from the members on each change of state, also when m_action reports one.
// Whatever has to outlast a redraw belongs in a member, not in a row widget.
void ConflictsPage::_rebuild()
{
    m_frame.setBody(_body());
}

QWidget *ConflictsPage::_body()
{
    if (m_failed && m_items.isEmpty() && !m_loading)
        return settingsStateMessage(QStringLiteral("desktop-conflicts-failed"),
                                    QStringLiteral("동기화 확인 목록을 불러오지 못했어요"),
                                    QStringLiteral("연결을 확인한 뒤 다시 시도해 주세요."), [this] {
                                        launchDetached(next(), QStringLiteral("Conflict list load"));
                                    });
    // m_hasMore alone is enough for the list: when the loaded rows are all settled but more pages
    // may follow, the button to load more stays on screen. The empty state appears once the server
    // has sent an empty page.
    if (m_loading || !m_items.isEmpty() || m_hasMore)
        return _list();
    return settingsEmptyState(QStringLiteral("desktop-conflicts-empty"), new SyncIcon,
                              QStringLiteral("확인할 내용이 없어요"), QStringLiteral("기기 사이 변경 내용이 모두 같아요."));
}

QWidget *ConflictsPage::_list()
{
    auto *list = new QWidget;
    list->setObjectName(QStringLiteral("desktop-conflicts-list"));
    auto *rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    QPointer<ConflictsPage> self(this);
    for (qsizetype i = 0; i < m_items.size(); ++i) {
        const ConflictSummary &item = m_items.at(i);
        QStringList second;
        // Description and time are each optional. Joining just the parts that exist keeps a lone
        // time from starting with a separator dot.
        if (!item.displayDescription.isEmpty())
            second.append(item.displayDescription);
        if (item.createdAt.isValid())
            second.append(localStamp(item.createdAt));
        // The click handler captures its own copy of the summary, since the reference into m_items
        // ends when the list grows or a row is removed. The last argument is false for the last
        // loaded row alone.
        auto *cell = new DesktopListCell(item.displayTitle, second.join(QStringLiteral(" · ")), nullptr,
                                         [self, item] {
                                             if (self)
                                                 launchDetached(self->detail(item), QStringLiteral("Conflict detail"));
                                         },
                                         true, i + 1 < m_items.size());
        cell->setObjectName(QStringLiteral("desktop-conflict-") + item.id);
        rows->addWidget(cell);
    }
    // The closing row.
    auto *closing = new QWidget;
    closing->setObjectName(QStringLiteral("desktop-conflicts-closing"));
    auto *closingRow = new QHBoxLayout(closing);
    closingRow->setContentsMargins(16, 10, 16, 10);
    // Loading is tested first because m_hasMore is still true while a page is on its way. The
    // spinner then stands in the button's place until next() redraws the list.
    if (m_loading) {
        auto *spinner = new CircularSpinner(24, 2.4, tokens::color(tokens::primary));
        spinner->setObjectName(QStringLiteral("desktop-conflicts-loading"));
        closingRow->addWidget(spinner, 0, Qt::AlignHCenter);
    } else if (m_hasMore) {
        auto *more = new QPushButton(QStringLiteral("더 보기"));
        more->setObjectName(QStringLiteral("desktop-conflicts-more"));
        more->setProperty("dKind", QStringLiteral("text"));
        more->setCursor(Qt::PointingHandCursor);
        // Within a dialog, Qt makes push buttons auto-default, and the Enter key could then press
        // this one.
        more->setAutoDefault(false);
        connect(more, &QPushButton::clicked, this, [self] {
            if (self)
                launchDetached(self->next(), QStringLiteral("Conflict list load"));
        });
        closingRow->addWidget(more, 0, Qt::AlignHCenter);
    } else {
        auto *done = new KoreanWordText(QStringLiteral("모두 불러왔어요."), TextRole::bodyMuted);
        done->setObjectName(QStringLiteral("desktop-conflicts-done"));
        done->setAlignment(Qt::AlignHCenter);
        closingRow->addWidget(done, 1);
    }
    rows->addWidget(closing);
    // The stretch takes the spare height, so a short list stays at the top of its card.
    rows->addStretch(1);
    return settingsListCard(list, QStringLiteral("desktop-conflicts-card"));
}

} // namespace norvash
