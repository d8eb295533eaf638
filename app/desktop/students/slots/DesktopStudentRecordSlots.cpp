/*
 * Builds a student's list of record slot cards and runs the flows its buttons start. A load
 * fetches the class settings and catalogue first and the cards after them. Its result, the busy
 * keys and the messages per slot are the state from which a deferred rebuild picks a loading,
 * failure, set-up or list view. The flows are coroutines: they hold the list and the service
 * client through QPointer, wait on requests or dialogs, and finish by starting a new load or by
 * changing that shared state and asking for a rebuild.
 */
#include "desktop/students/slots/DesktopStudentRecordSlots.h"

#include "api/ApiClient.h"
#include "core/Async.h"
#include "core/Clock.h"
#include "core/NextTurn.h"
#include "desktop/recordslots/RecordSlotShared.h"
#include "desktop/students/StudentsPage.h"
#include "desktop/students/slots/RecordSlotGenerateDialog.h"
#include "shared/recordslots/RecordSlotJobPoll.h"
#include "shared/recordslots/RecordSlotCard.h"
#include "shared/recordslots/RecordSlotConfirmChecklist.h"
#include "shared/recordslots/RecordSlotLabels.h"
#include "shared/recordslots/RecordSlotUntaggedBanner.h"
#include "shared/recordslots/RecordSlotUntaggedController.h"
#include "shared/recordslots/RecordSlotUntaggedPane.h"
#include "ui/DModal.h"
#include "ui/KoreanWordText.h"
#include "ui/SnackBar.h"
#include "ui/Tokens.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace norvash {

namespace {

// The list's groups in display order: heading and key prefix.
struct RecordSlotsListGroup {
    const char16_t *heading;
    // A function rather than a group object, so the static table holds plain constants and the
    // group is first asked for when the list is filled.
    const RecordSlotGroup &(*group)();
};
const RecordSlotsListGroup recordSlotsListGroups[] = {
    {u"행특", &RecordSlotGroup::behavior},
    {u"창체", &RecordSlotGroup::creative},
    {u"교과", &RecordSlotGroup::subject},
};

// The highest the slot editor's body gets in a tall window.
constexpr int recordSlotsEditorHighest = 760;

// Empties a layout and deletes what it held, going down into nested layouts such as the settings
// row. Widgets die at once, so this must not run while one of them is still handling an event; the
// deferred rebuild sees to that.
void clearRecordSlotsLayout(QLayout *layout)
{
    while (QLayoutItem *item = layout->takeAt(0)) {
        // Deleting a layout item does not delete the widget it stands for, so the widget goes
        // separately. A nested layout is its own item, so it is emptied here and freed by the
        // shared delete below.
        if (QWidget *widget = item->widget())
            delete widget;
        else if (QLayout *inner = item->layout())
            clearRecordSlotsLayout(inner);
        delete item;
    }
}

// The scrolled column of cards: at least as high as its cards need at its
// width, so that the scroll area scrolls instead of squeezing them (a
// layout's minimum size leaves word-wrapped heights out).
class RecordSlotsCardsColumn final : public QWidget {
protected:
    // A new width wraps the text differently, so the height needed is worked out again.
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        _fit();
    }
    bool event(QEvent *event) override
    {
        // Qt sends LayoutRequest when a child's size needs change, for example when cards are
        // added or removed. The width may stay the same then, so a resize event alone would miss
        // it.
        if (event->type() == QEvent::LayoutRequest)
            _fit();
        return QWidget::event(event);
    }

private:
    void _fit()
    {
        if (!layout())
            return;
        const int needed = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width())
                                                         : layout()->totalSizeHint().height();
        // Setting the minimum only when it differs stops the cycle in which a new minimum causes a
        // resize or layout request, which leads back here.
        if (minimumHeight() != needed)
            setMinimumHeight(needed);
    }
};

} // namespace

// Starts the first load at once. The outer layout is made before that, because the views that
// follow a load are put into it.
DesktopStudentRecordSlots::DesktopStudentRecordSlots(const StudentRecordSlotsArgs &args,
                                                     DesktopStudentRecordSlotsOptions options, QWidget *parent)
    : QWidget(parent)
    , m_client(args.client)
    , m_studentId(args.studentId)
    , m_classId(args.classId)
    , m_openRecordId(args.openRecordId)
    , m_pollInterval(args.pollIntervalMs)
    , m_options(std::move(options))
{
    setObjectName(QStringLiteral("desktop-record-slots"));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    _reload();
}

DesktopStudentRecordSlots::~DesktopStudentRecordSlots() = default;

std::function<QWidget *(StudentRecordSlotsArgs)> DesktopStudentRecordSlots::panel(DesktopStudentRecordSlotsOptions options)
{
    // The options are captured by value, so one hook can make many lists. The widget is returned
    // without a parent, so the caller has to place or own it.
    return [options](StudentRecordSlotsArgs args) -> QWidget * {
        return new DesktopStudentRecordSlots(args, options);
    };
}

std::optional<QString> DesktopStudentRecordSlots::message(const QString &slotKey) const
{
    // A slot without an entry gives nullopt, which stays distinct from an entry holding an empty
    // text.
    const auto found = m_messages.constFind(slotKey);
    return found == m_messages.constEnd() ? std::nullopt : std::optional<QString>(*found);
}

Clock &DesktopStudentRecordSlots::_clock() const
{
    // The clock from the options is borrowed, not owned, so it must outlive the polls that wait on
    // it.
    return m_options.clock ? *m_options.clock : Clock::system();
}

// Fetches what one view needs. The ids and the client pointer are copied before the first wait and
// no member is read after it, so the coroutine can finish even if the list is deleted meanwhile.
QCoro::Task<DesktopSlotLoad> DesktopStudentRecordSlots::_load()
{
    QPointer<ApiClient> client = m_client;
    if (!client)
        throw std::runtime_error("record slots without a service client");
    const QString classId = m_classId;
    const QString studentId = m_studentId;
    auto fetching = fetchRecordSettingsAndCatalog(*client, classId);
    RecordSlotClassSetup setup = co_await std::move(fetching);
    DesktopSlotLoad load;
    load.settings = std::move(setup.settings);
    load.catalog = std::move(setup.catalog);
    // Without a finished catalogue the set-up form is shown instead of cards, so the cards request
    // is skipped.
    if (load.catalog.needsSetup)
        co_return load;
    // The client may have gone during the wait above, so it is checked again before use.
    if (!client)
        throw std::runtime_error("record slots without a service client");
    auto cardsRequest = client->fetchStudentRecordSlots(studentId);
    const QList<RecordSlotCardDto> cards = co_await std::move(cardsRequest);
    for (const RecordSlotCardDto &card : cards)
        if (card.ready)
            load.cards.append(card);
    co_return load;
}

void DesktopStudentRecordSlots::_reload()
{
    m_loads.start([this] { return _load(); }, [this] { _rebuild(); }, QStringLiteral("record slots load"));
    // Asks for a rebuild right away as well as on completion, so that the loading view appears
    // while the first load runs.
    _rebuild();
}

// Swaps the one child view. The caller builds the new widget first, which is why a list view's
// part pointers are already set here and are cleared only for other views, where they would point
// into the deleted widget.
void DesktopStudentRecordSlots::_setView(View view, QWidget *widget)
{
    if (m_viewWidget) {
        m_layout->removeWidget(m_viewWidget);
        delete m_viewWidget;
    }
    m_view = view;
    m_viewWidget = widget;
    // A new list view has just set its parts.
    if (view != View::list) {
        m_topLayout = nullptr;
        m_scroll = nullptr;
        m_cardsLayout = nullptr;
    }
    // Dropped on every switch; the set-up branch of the rebuild stores its load again after
    // calling this.
    m_setupLoad.reset();
    if (widget)
        m_layout->addWidget(widget);
}

void DesktopStudentRecordSlots::_rebuild()
{
    // On the next turn of the event loop, once: a card's button that started
    // the change is still handling its press.
    runOnceOnNextTurn(this, m_rebuildPending, [this] { _rebuildNow(); });
}

// Picks the view from the load state. A present result wins over a running reload, so the list
// does not fall back to the loading view each time something changes.
void DesktopStudentRecordSlots::_rebuildNow()
{
    if (!m_loads.result() && !m_loads.error()) {
        // The first load runs.
        if (m_view != View::loading)
            _setView(View::loading, recordSlotLoadingView(QStringLiteral("record-slots-loading"), 32));
        return;
    }
    if (!m_loads.result()) {
        if (m_view == View::failed)
            return;
        _setView(View::failed, recordSlotFailedView(QStringLiteral("record-slots"),
                                                    recordSlotErrorMessage(m_loads.error()), 32, [this] { _reload(); }));
        return;
    }
    if (m_loads.result()->catalog.needsSetup) {
        // The form keeps what the teacher typed until another load arrives.
        if (m_view == View::setup && m_setupLoad == m_loads.result())
            return;
        QWidget *view = _setupView();
        _setView(View::setup, view);
        // Must follow _setView, which clears this pointer. Otherwise the next rebuild would not
        // recognise its own form and would replace it, losing what was typed.
        m_setupLoad = m_loads.result();
        return;
    }
    // The list view is built once and then refilled, so a rebuild for a busy flag or a message
    // keeps the same scroll area.
    if (m_view != View::list)
        _setView(View::list, _listView());
    _fillList();
}

QWidget *DesktopStudentRecordSlots::_setupView()
{
    QPointer<DesktopStudentRecordSlots> self(this);
    // The form needs a live client, so an empty widget takes its place when the client is gone.
    if (!m_client)
        return new QWidget;
    QWidget *form = recordSettingsSetupForm(*m_client, m_classId, m_loads.result()->settings, [self] {
        if (self)
            self->_reload();
    });
    form->setObjectName(QStringLiteral("record-slots-setup"));
    return form;
}

QWidget *DesktopStudentRecordSlots::_listView()
{
    auto *view = new QWidget;
    view->setObjectName(QStringLiteral("record-slots-list"));
    auto *column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    m_topLayout = new QVBoxLayout;
    m_topLayout->setContentsMargins(0, 0, 0, 0);
    m_topLayout->setSpacing(10);
    column->addLayout(m_topLayout);

    m_scroll = new QScrollArea;
    m_scroll->setObjectName(QStringLiteral("record-slots-scroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The column follows the viewport's width and grows to the minimum height it sets for itself;
    // beyond the viewport's height the area scrolls.
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *cards = new RecordSlotsCardsColumn;
    cards->setObjectName(QStringLiteral("record-slots-cards"));
    m_cardsLayout = new QVBoxLayout(cards);
    m_cardsLayout->setContentsMargins(0, 0, 0, 16);
    m_cardsLayout->setSpacing(10);
    m_scroll->setWidget(cards);
    // The page's ground shows through (setWidget fills the content).
    cards->setAutoFillBackground(false);
    m_scroll->viewport()->setAutoFillBackground(false);
    // The stretch gives the scroll area the remaining height, so the settings row and banners
    // above stay in place while the cards scroll.
    column->addWidget(m_scroll, 1);
    return view;
}

// Rebuilds the rows above the cards and the cards themselves from the shown load. Busy flags and
// messages are handed to each card when it is made, so a change to them shows only after another
// fill.
void DesktopStudentRecordSlots::_fillList()
{
    const std::shared_ptr<const DesktopSlotLoad> load = m_loads.result();
    QPointer<DesktopStudentRecordSlots> self(this);
    // Read before the cards are deleted, since an emptied column shrinks the scroll range and with
    // it the value.
    const int scrolled = m_scroll->verticalScrollBar()->value();
    clearRecordSlotsLayout(m_topLayout);
    clearRecordSlotsLayout(m_cardsLayout);

    auto *settings = new QPushButton(recordSlotSettingsIcon(), QStringLiteral("반 설정"));
    settings->setObjectName(QStringLiteral("record-slots-settings"));
    settings->setProperty("dKind", QStringLiteral("text"));
    settings->setCursor(Qt::PointingHandCursor);
    settings->setIconSize(QSize(18, 18));
    // The handler shares ownership of this load, so the dialog starts from the settings on screen
    // even if a newer load replaces them meanwhile.
    connect(settings, &QPushButton::clicked, this, [self, load] {
        if (self)
            launchDetached(self->_settings(load), QStringLiteral("record slots settings"));
    });
    auto *settingsRow = new QHBoxLayout;
    settingsRow->setContentsMargins(0, 0, 0, 0);
    settingsRow->addStretch(1);
    settingsRow->addWidget(settings);
    m_topLayout->addLayout(settingsRow);

    if (load->catalog.rulebookStale) {
        auto *stale = koreanWordText(QStringLiteral("올해 기재요령 반영 전 규칙으로 만들어요"), TextRole::caption, 600,
                                     tokens::warning);
        stale->setObjectName(QStringLiteral("record-slots-rulebook-stale"));
        m_topLayout->addWidget(stale);
    }
    // Takes the largest count among the cards, not their sum: counts of 0, 3 and 3 give a banner
    // for 3, not 6. When it is 0 there is no banner.
    qint64 untagged = 0;
    for (const RecordSlotCardDto &card : load->cards)
        untagged = std::max(untagged, card.untaggedCount);
    if (untagged > 0) {
        const RecordSlotCatalogDto catalog = load->catalog;
        m_topLayout->addWidget(new RecordSlotUntaggedBanner(int(untagged), [self, catalog] {
            if (self)
                launchDetached(self->_untagged(catalog), QStringLiteral("record slots untagged"));
        }));
    }

    // A missing school level compares unequal to "high", so it counts as not being a high school.
    const bool highSchool = load->settings.schoolLevel == QStringLiteral("high");
    // Goes through the cards once per group, which keeps the order received inside a group. A card
    // whose key belongs to none of the groups is not shown.
    for (const RecordSlotsListGroup &entry : recordSlotsListGroups) {
        const RecordSlotGroup &group = entry.group();
        bool headed = false;
        for (const RecordSlotCardDto &card : load->cards) {
            if (!group.contains(card.slotKey))
                continue;
            // The heading is made with the group's first card, so a group without cards leaves no
            // heading behind.
            if (!headed) {
                auto *heading = koreanWordText(QString::fromUtf16(entry.heading), TextRole::itemTitle, 600);
                heading->setObjectName(QStringLiteral("record-slots-group-") + group.prefix);
                // Extra space goes above later headings only; the first one sits at the top of the
                // column.
                if (m_cardsLayout->count() > 0)
                    m_cardsLayout->addSpacing(8);
                m_cardsLayout->addWidget(heading);
                headed = true;
            }
            // Stays empty unless the school is a high school, the slot is a subject and its
            // evidence count is 0. A subject with one piece of evidence, or a 창체 slot with none,
            // gets no such action.
            std::function<void()> confirmEmpty;
            if (highSchool && group.prefix == RecordSlotGroup::subject().prefix && card.evidenceCount == 0)
                confirmEmpty = [self, card] {
                    if (self)
                        launchDetached(self->_confirmEmpty(card), QStringLiteral("record slot confirm empty"));
                };
            const RecordSlotCatalogDto catalog = load->catalog;
            m_cardsLayout->addWidget(new RecordSlotCard(
                card,
                [self, card, load] {
                    if (self)
                        launchDetached(self->_open(card, load), QStringLiteral("record slot open"));
                },
                [self, card, catalog] {
                    if (self)
                        launchDetached(self->_generate(card, catalog), QStringLiteral("record slot generate"));
                },
                m_busy.contains(card.slotKey), std::move(confirmEmpty), message(card.slotKey)));
        }
    }
    // Takes up spare height below, so a few cards stay at the top instead of spreading out.
    m_cardsLayout->addStretch(1);
    // The new cards are laid out on the next pass; the place is kept.
    QPointer<QScrollArea> scroll = m_scroll;
    // A scroll bar clamps its value to the current range, which may still be too short here. With
    // 600 saved and a range ending at 400 this gives 400, and the repeat after the layout pass
    // restores 600.
    scroll->verticalScrollBar()->setValue(scrolled);
    QTimer::singleShot(0, scroll, [scroll, scrolled] {
        if (scroll)
            scroll->verticalScrollBar()->setValue(scrolled);
    });
}

void DesktopStudentRecordSlots::_setBusy(const QString &slotKey, bool busy)
{
    if (busy)
        m_busy.insert(slotKey);
    else
        m_busy.remove(slotKey);
    // The cards take their busy state when they are made, so a change needs a refill.
    _rebuild();
}

// Orders a draft for one slot and follows its job to the end. The card and catalogue are taken by
// value, because the rebuilds during the waits replace the cards whose handlers passed them in.
QCoro::Task<> DesktopStudentRecordSlots::_generate(RecordSlotCardDto card, RecordSlotCatalogDto catalog)
{
    QPointer<DesktopStudentRecordSlots> self(this);
    const QString key = card.slotKey;
    // Both counts must be 0 to stop here: no evidence but two achievements still leads to the
    // dialog. The reason appears on the card and no request is sent.
    if (card.evidenceCount == 0 && card.achievementCount == 0) {
        m_messages.insert(key, QStringLiteral("검토한 근거가 없어 초안을 만들 수 없어요."));
        _rebuild();
        co_return;
    }
    auto choosing =
        showRecordSlotGenerateDialog(this, card, recordSlotDefinition(catalog, key), catalog.defaultSemester);
    const std::optional<RecordSlotGenerateChoice> choice = co_await std::move(choosing);
    // A closed dialog without a choice ends the flow before anything is marked busy.
    if (!choice || !self)
        co_return;
    _setBusy(key, true);
    // An earlier error is removed as the new attempt starts. The rebuild asked for here joins the
    // one _setBusy has already queued.
    m_messages.remove(key);
    _rebuild();

    // What the poll needs, taken while the list is certainly there.
    Clock &clock = _clock();
    const std::chrono::milliseconds interval = m_pollInterval;
    QPointer<ApiClient> client = m_client;
    std::exception_ptr failure;
    try {
        if (!client)
            throw std::runtime_error("record slots without a service client");
        auto ordering = client->generateRecordSlot(m_studentId, key, choice->semester, choice->lengthPreset);
        const RecordSlotGenerationDto generation = co_await std::move(ordering);
        // The poll gets the list as a guarded pointer, because the list may have been deleted
        // during the order request.
        auto polling = pollRecordSlotJob(QPointer<QObject>(self.data()), client, clock, generation.jobId, interval);
        const bool succeeded = co_await std::move(polling);
        // Reloads only when the job succeeded; otherwise the cards keep the values already loaded.
        if (succeeded && self)
            _reload();
    } catch (...) {
        // Kept for after the try block, so that the check for a deleted list and the clearing of
        // the busy flag are shared by success and failure.
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // Stored before the busy flag is cleared, so one refill shows the error and frees the card.
    if (failure)
        m_messages.insert(key, recordSlotErrorMessage(failure));
    _setBusy(key, false);
}

// Fetches the slot's detail and then either opens the editor or, with nothing written yet, goes to
// the generate flow.
QCoro::Task<> DesktopStudentRecordSlots::_open(RecordSlotCardDto card, std::shared_ptr<const DesktopSlotLoad> load)
{
    QPointer<DesktopStudentRecordSlots> self(this);
    try {
        QPointer<ApiClient> client = m_client;
        if (!client)
            throw std::runtime_error("record slots without a service client");
        auto fetching = client->fetchRecordSlot(card.draftId);
        const RecordSlotDetailDto detail = co_await std::move(fetching);
        if (!self)
            co_return;
        // A slot marked as not required opens in the editor even without a current text; only one
        // with neither leads to generation.
        if (!detail.current && !detail.notRequired) {
            auto generating = _generate(card, load->catalog);
            co_await std::move(generating);
            co_return;
        }

        // Held by this coroutine because the editor and the dialog both receive a bare pointer to
        // it. It must live until the dialog has closed.
        auto guard = std::make_unique<DismissalGuard>();
        RecordSlotDetailScreenArgs args;
        args.client = client;
        args.studentId = m_studentId;
        args.card = card;
        args.catalog = load->catalog;
        args.schoolLevel = load->settings.schoolLevel.value_or(QString());
        args.openRecordId = m_openRecordId;
        // Lets the list behind the open dialog follow changes made in the editor.
        args.onChanged = [self] {
            if (self)
                self->_reload();
        };
        args.dismissalGuard = guard.get();
        args.desktop = true;
        args.pollInterval = m_pollInterval;
        args.clock = m_options.clock;
        const int height = recordSlotDialogHeight(this, recordSlotsEditorHighest);
        // Copied out of the options so that the function building the dialog's body does not reach
        // back into the list.
        const RecordSlotDetailScreenFactory factory = m_options.detailScreen;
        DModalOptions options;
        options.size = DModalSize::xlarge;
        options.showClose = true;
        options.dismissalGuard = guard.get();
        auto shown = showDModal<bool>(
            this, card.displayName,
            [factory, args, height](ModalOverlay &) {
                QWidget *screen = factory ? factory(args) : new RecordSlotDetailScreen(args);
                screen->setFixedHeight(height);
                DModalParts parts;
                parts.body = screen;
                return parts;
            },
            options);
        co_await std::move(shown);
        guard.reset();
        // Reloads however the dialog was closed, as its result is not looked at.
        if (self)
            _reload();
    } catch (...) {
        if (self)
            showErrorSnack(this, recordSlotErrorMessage(std::current_exception()));
    }
}

// Has the service make the fixed text for a slot without evidence, shows it to the teacher and
// confirms it on a yes. The slot stays busy throughout, the question included.
QCoro::Task<> DesktopStudentRecordSlots::_confirmEmpty(RecordSlotCardDto card)
{
    QPointer<DesktopStudentRecordSlots> self(this);
    const QString key = card.slotKey;
    _setBusy(key, true);
    std::exception_ptr failure;
    try {
        QPointer<ApiClient> client = m_client;
        if (!client)
            throw std::runtime_error("record slots without a service client");
        auto making = client->generateEmptyRecordSlot(m_studentId, key);
        const EmptyRecordSlotGenerationDto made = co_await std::move(making);
        // Checked again because the client may have gone while the draft was being made.
        if (!client)
            throw std::runtime_error("record slots without a service client");
        auto fetching = client->fetchRecordSlot(made.draftId);
        const RecordSlotDetailDto detail = co_await std::move(fetching);
        // Without a current text there is nothing to ask about, so the flow goes straight to
        // clearing the busy flag.
        if (detail.current && self) {
            QStringList texts;
            for (const OutputSentenceDto &sentence : detail.current->sentences)
                texts.append(sentence.text);
            // The sentences are joined by one space, so "A." and "B." are shown as "A. B.".
            auto asking = showFixedRecordTextConfirmDialog(this, texts.join(QLatin1Char(' ')));
            const bool confirmed = co_await std::move(asking);
            // Confirming needs a yes and a live client; the list itself is checked separately
            // before the reload.
            if (confirmed && client) {
                auto confirming = client->confirmRecordSlot(detail.current->id, true);
                co_await std::move(confirming);
            }
            // A no reloads too, because the draft was already made on the service before the
            // question.
            if (self)
                _reload();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // Failures of this flow appear in a snack bar and are not stored as the card's message.
    if (failure)
        showErrorSnack(this, recordSlotErrorMessage(failure));
    _setBusy(key, false);
}

QCoro::Task<> DesktopStudentRecordSlots::_untagged(RecordSlotCatalogDto catalog)
{
    if (!m_client)
        co_return;
    // Lives in the coroutine's frame, which stays suspended until the dialog closes. The pane and
    // the dialog share it by pointer and reference, so it must not be moved or freed before then.
    RecordSlotUntaggedController controller;
    QPointer<ApiClient> client = m_client;
    const QString studentId = m_studentId;
    RecordSlotUntaggedController *bound = &controller;
    QPointer<DesktopStudentRecordSlots> self(this);
    auto showing = showRecordSlotFormDialog(
        this, QStringLiteral("어느 항목에 쓸까요?"),
        QStringLiteral("기록마다 쓸 항목을 골라 주세요. 여러 개 골라도 돼요."), controller,
        [client, studentId, catalog, bound](ModalOverlay &dialog) -> QWidget * {
            // The pane calls back when it is done, and the dialog may be gone by then, so it is
            // held through a guarded pointer.
            QPointer<ModalOverlay> overlay(&dialog);
            return new RecordSlotUntaggedPane(
                *client, studentId, catalog,
                [overlay] {
                    if (overlay)
                        overlay->pop(std::any(true));
                },
                RecordSlotUntaggedPane::Options{.embedded = true, .controller = bound, .showSaveButton = false});
        },
        QStringLiteral("한 번에 저장"), QStringLiteral("record-slots-untagged-save"));
    co_await std::move(showing);
    // The dialog's result is not read, so a cancelled one leads to a reload as well.
    if (self)
        _reload();
}

// Taking the load by shared pointer keeps its settings alive for the whole dialog, even when a
// newer load replaces it in the list.
QCoro::Task<> DesktopStudentRecordSlots::_settings(std::shared_ptr<const DesktopSlotLoad> load)
{
    if (!m_client)
        co_return;
    QPointer<DesktopStudentRecordSlots> self(this);
    auto showing = showRecordSettingsDialog(this, m_client, m_classId, load->settings,
                                            QStringLiteral("record-slots-settings-save"));
    co_await std::move(showing);
    if (self)
        _reload();
}

} // namespace norvash
