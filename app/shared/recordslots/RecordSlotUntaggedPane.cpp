/*
 * Loads a student's untagged evidence once, lets the teacher toggle slot chips per item and sends
 * every choice in a single request. The load ends either in a state text or in the list. From then
 * on each toggle and each start or end of a save goes through _refreshList, which rebuilds cards
 * and button from m_items, m_selection and m_saving and then updates the controller. Widgets
 * therefore hold no state of their own: change the members first, then refresh. Both coroutines
 * check that the pane still exists before touching it after an await.
 */
#include "shared/recordslots/RecordSlotUntaggedPane.h"

#include "api/ApiClient.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "shared/widgets/CircularSpinner.h"
#include "shared/recordslots/RecordSlotLabels.h"
#include "shared/recordslots/RecordSlotUntaggedController.h"
#include "ui/ContentSlot.h"
#include "ui/KitIcons.h"
#include "ui/KitText.h"
#include "ui/KoreanWordText.h"
#include "ui/PhoneKit.h"
#include "ui/SnackBar.h"
#include "ui/Tokens.h"

#include <QLocale>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace norvash {

namespace {

// The item list. Capped (embedded), it takes its content's height at its
// width up to the cap and scrolls beyond; otherwise it fills what it is given.
class UntaggedListArea final : public QScrollArea {
public:
    explicit UntaggedListArea(std::optional<int> maxHeight)
        : m_maxHeight(maxHeight)
    {
        setObjectName(QStringLiteral("untagged-list"));
        setFrameShape(QFrame::NoFrame);
        setWidgetResizable(true);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        viewport()->setAutoFillBackground(false);
        QSizePolicy policy(QSizePolicy::Preferred, m_maxHeight ? QSizePolicy::Preferred : QSizePolicy::Expanding);
        policy.setHeightForWidth(m_maxHeight.has_value());
        setSizePolicy(policy);
    }
    bool hasHeightForWidth() const override { return m_maxHeight.has_value(); }
    int heightForWidth(int width) const override
    {
        QWidget *content = widget();
        // -1 is Qt's answer for a widget without a height for width, used when uncapped or still
        // without content.
        if (!content || !m_maxHeight)
            return -1;
        // Content of 300 px gives a 300 px area; content of 900 px gives the 480 px cap of the
        // embedded pane, and the rest scrolls.
        const int natural = content->hasHeightForWidth() ? content->heightForWidth(std::max(1, width))
                                                         : content->sizeHint().height();
        return std::min(*m_maxHeight, natural);
    }
    QSize sizeHint() const override
    {
        if (!m_maxHeight)
            return QScrollArea::sizeHint();
        // The hint depends on the current width, so it is out of date after a resize or a content
        // change until the layout asks again.
        return {QScrollArea::sizeHint().width(), heightForWidth(width())};
    }
    // Lets a layout squeeze the list below its content's height; the scroll bar covers what no
    // longer fits.
    QSize minimumSizeHint() const override { return {0, 0}; }

private:
    std::optional<int> m_maxHeight;
};

QWidget *centred(QWidget *child)
{
    auto *box = new QWidget;
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 24, 0, 24);
    layout->addWidget(child, 0, Qt::AlignCenter);
    return box;
}

KoreanWordText *stateText(const QString &text)
{
    auto *label = new KoreanWordText(text, TextRole::bodyMuted);
    label->setObjectName(QStringLiteral("untagged-state-text"));
    label->setAlignment(Qt::AlignHCenter);
    return label;
}

} // namespace

RecordSlotUntaggedPane::RecordSlotUntaggedPane(ApiClient &api, QString studentId, RecordSlotCatalogDto catalog,
                                               std::function<void()> onSaved, Options options, QWidget *parent)
    : QWidget(parent)
    , m_api(&api)
    , m_studentId(std::move(studentId))
    , m_readySlots(catalog.readySlots())
    , m_onSaved(std::move(onSaved))
    , m_options(options)
    , m_controller(options.controller)
{
    setObjectName(QStringLiteral("untagged-pane"));
    m_layout = new QVBoxLayout(this);
    const int margin = m_options.embedded ? 0 : 20;
    m_layout->setContentsMargins(margin, margin, margin, margin);
    m_layout->setSpacing(0);
    // Maximum makes the size hint the upper limit, so spare height in the dialog does not stretch
    // the pane.
    if (m_options.embedded)
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    // Puts the spinner in place before the load starts, since m_load begins as running.
    _showState();
    launchDetached(_load(), QStringLiteral("untagged evidence load"));
}

RecordSlotUntaggedPane::~RecordSlotUntaggedPane()
{
    // The bound action captures this pane, so it has to be replaced before the pane is gone.
    if (m_controller)
        m_controller->bind({}, false, false);
}

QCoro::Task<> RecordSlotUntaggedPane::_load()
{
    // The pane can be destroyed while the request is pending. The guard lives in the coroutine
    // frame, not in the pane, so it can still be tested after the await.
    QPointer<RecordSlotUntaggedPane> self(this);
    QPointer<ApiClient> api = m_api;
    const QString studentId = m_studentId;
    std::optional<RecordSlotUntaggedDto> untagged;
    std::exception_ptr failure;
    try {
        if (!api)
            throw Exception(QStringLiteral("the service client is gone"));
        auto fetch = api->fetchUntaggedRecordSlotEvidence(studentId);
        untagged = co_await std::move(fetch);
    } catch (...) {
        // The error is kept rather than shown here, because the pane may be gone and that is
        // checked first, for success and failure alike.
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        m_load = _Load::failed;
        m_loadError = failure;
        _showState();
        co_return;
    }
    // Must be set before _showState, which picks its content by m_load; otherwise an empty result
    // would leave the spinner up.
    m_load = _Load::done;
    m_items = untagged->items;
    if (m_items.isEmpty())
        _showState();
    else
        _showList();
}

void RecordSlotUntaggedPane::_showState()
{
    QWidget *next = nullptr;
    switch (m_load) {
    case _Load::running:
        next = new CircularSpinner(28, 3, tokens::color(tokens::muted));
        next->setObjectName(QStringLiteral("untagged-loading"));
        break;
    case _Load::failed:
        next = stateText(recordSlotErrorMessage(m_loadError));
        break;
    // Reached only for an empty result, since _load shows the list when there are items.
    case _Load::done:
        next = stateText(QStringLiteral("정리할 기록이 없어요."));
        break;
    }
    replaceContent(*m_layout, m_content, centred(next));
}

void RecordSlotUntaggedPane::_showList()
{
    auto *frame = new QWidget;
    auto *column = new QVBoxLayout(frame);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Embedded, the list gets a cap and no stretch; otherwise it has no cap and takes the spare
    // height with stretch 1.
    m_scroll = new UntaggedListArea(m_options.embedded ? std::optional<int>(embeddedListMaxHeight) : std::nullopt);
    column->addWidget(m_scroll, m_options.embedded ? 0 : 1);
    if (m_options.showSaveButton) {
        column->addSpacing(m_options.embedded ? 16 : 20);
        m_buttonRow = new QVBoxLayout;
        m_buttonRow->setContentsMargins(0, 0, 0, 0);
        column->addLayout(m_buttonRow);
    }
    replaceContent(*m_layout, m_content, frame);
    // Needs m_scroll and, when the pane has its own button, m_buttonRow, so it comes last. It also
    // binds the controller for the first time: during loading, after a failure and for an empty
    // result nothing is bound.
    _refreshList();
}

void RecordSlotUntaggedPane::_refreshList()
{
    auto *list = new QWidget;
    auto *column = new QVBoxLayout(list);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    for (const RecordSlotUntaggedEvidenceDto &item : std::as_const(m_items)) {
        // An item's set exists from the moment it is shown.
        if (!m_selection.contains(item.evidenceId))
            m_selection.insert(item.evidenceId, {});
        column->addWidget(_itemCard(item));
    }
    if (!m_options.embedded)
        column->addStretch(1);

    // The tapped chip is part of the old list: it goes later, and the
    // teacher's place in the list stays.
    const int scrolled = m_scroll->verticalScrollBar()->value();
    // setWidget deletes the widget it replaces at once, which would destroy a chip still running
    // its tap handler. Taking the old list out first passes its ownership to this code, so it has
    // to be deleted here.
    if (QWidget *old = m_scroll->takeWidget()) {
        old->hide();
        old->deleteLater();
    }
    m_scroll->setWidget(list);
    // The scroll area fills its content with the window colour; the cards sit
    // on the pane's own background instead.
    list->setAutoFillBackground(false);
    list->show();
    m_scroll->updateGeometry();
    m_scroll->verticalScrollBar()->setValue(scrolled);

    if (m_buttonRow) {
        const bool enabled = canSave();
        // Label, action and enabled state are passed at construction, so each refresh makes a new
        // button. While saving is not possible, it gets an empty action as well as the disabled
        // flag.
        auto *button = new ui::phone::PrimaryButton(
            m_saving ? QStringLiteral("저장 중") : QStringLiteral("한 번에 저장"),
            enabled ? std::function<void()>([this] { launchDetached(_save(), QStringLiteral("untagged evidence save")); })
                    : std::function<void()>(),
            std::nullopt, enabled);
        button->setObjectName(QStringLiteral("save-untagged-records"));
        // The old button may be the one whose click started _save, which refreshes before its
        // first await, so it is hidden now and deleted later.
        if (m_button) {
            m_button->hide();
            m_button->deleteLater();
        }
        m_button = button;
        m_buttonRow->addWidget(button);
        // At once rather than on the layout's queued show.
        button->show();
    }
    _syncController();
}

QWidget *RecordSlotUntaggedPane::_itemCard(const RecordSlotUntaggedEvidenceDto &item)
{
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(new KoreanWordText(item.content, TextRole::body));
    const QString date = QLocale(QLocale::Korean).toString(item.occurredAt.toLocalTime(), QStringLiteral("M월 d일 (ddd)"));
    auto *caption = new KoreanWordText(date + QStringLiteral(" · ") + recordKindKorean(item.kind), TextRole::caption);
    caption->setObjectName(QStringLiteral("untagged-caption-") + item.evidenceId);
    column->addWidget(caption);

    const QStringList chosen = m_selection.value(item.evidenceId);
    for (const RecordSlotGroup &group : RecordSlotGroup::all()) {
        QList<QWidget *> chips;
        for (const RecordSlotDefinitionDto &slot : std::as_const(m_readySlots)) {
            if (!group.contains(slot.key))
                continue;
            const bool selected = chosen.contains(slot.key);
            std::function<void()> onTap;
            // While a save runs the chips get no handler, so the choices on screen stay those
            // being sent.
            if (!m_saving)
                onTap = [this, id = item.evidenceId, key = slot.key] { _toggle(id, key); };
            ui::phone::PillChipOptions options;
            options.horizontalPadding = 14;
            if (selected)
                options.trailing = new KitIconView(KitIcon::check, 14, tokens::color(tokens::ink));
            auto *chip = new ui::phone::PillChip(recordSlotShortName(slot), selected, std::move(onTap), options);
            chip->setObjectName(QStringLiteral("untagged-%1-%2").arg(item.evidenceId, slot.key));
            chips.append(chip);
        }
        // A group without any ready slot shows neither heading nor an empty row.
        if (chips.isEmpty())
            continue;
        // The behavior group gets no heading. Groups are compared by address, so the loop must
        // bind them by reference: a copy would never match and this group would gain a heading.
        if (&group != &RecordSlotGroup::behavior()) {
            auto *heading = new KoreanWordText(group.label, TextRole::controlLabel);
            heading->setObjectName(QStringLiteral("untagged-group-%1-%2").arg(item.evidenceId, group.prefix));
            column->addWidget(heading);
        }
        column->addWidget(new ActionWrap(chips, 8, Qt::AlignLeft));
    }
    auto *card = new ui::phone::DCard(content, QMargins(16, 14, 16, 14), tokens::white);
    card->setObjectName(QStringLiteral("untagged-item-") + item.evidenceId);
    return card;
}

void RecordSlotUntaggedPane::_toggle(const QString &evidenceId, const QString &slotKey)
{
    if (m_saving)
        return;
    // This reference points into the hash, and _refreshList may insert there and move entries, so
    // it must not be used after that call.
    QStringList &keys = m_selection[evidenceId];
    // A second tap takes the key out and a third appends it at the end: a, b becomes b and then b,
    // a. That is the picking order the request carries.
    if (keys.contains(slotKey))
        keys.removeAll(slotKey);
    else
        keys.append(slotKey);
    _refreshList();
}

bool RecordSlotUntaggedPane::_everyItemChosen() const
{
    // An empty list would pass the loop below and count as complete, so it is refused first.
    if (m_items.isEmpty())
        return false;
    for (const RecordSlotUntaggedEvidenceDto &item : m_items)
        if (m_selection.value(item.evidenceId).isEmpty())
            return false;
    return true;
}

void RecordSlotUntaggedPane::_syncController()
{
    if (!m_controller)
        return;
    // The two flags go separately, so the host can tell a running save from missing choices; the
    // pane's own button uses both combined in canSave.
    m_controller->bind([this] { return _save(); }, _everyItemChosen(), m_saving);
}

QCoro::Task<> RecordSlotUntaggedPane::_save()
{
    QPointer<RecordSlotUntaggedPane> self(this);
    QPointer<ApiClient> api = m_api;
    // Set before the refresh, which then rebuilds the chips without handlers, shows the saving
    // label and tells the controller.
    m_saving = true;
    _refreshList();
    QList<EvidenceSlotOverrideDto> overrides;
    // Copies the choices before the await, one entry per item and in list order.
    for (const RecordSlotUntaggedEvidenceDto &item : std::as_const(m_items))
        overrides.append({item.evidenceId, m_selection.value(item.evidenceId)});

    std::exception_ptr failure;
    try {
        if (!api)
            throw Exception(QStringLiteral("the service client is gone"));
        auto send = api->patchEvidenceSlotOverrideBatch(overrides);
        co_await std::move(send);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        showErrorSnack(this, recordSlotErrorMessage(failure));
    } else if (m_onSaved) {
        // The host may close the pane here.
        auto onSaved = m_onSaved;
        // The call goes through a local copy because the host may destroy the pane, and m_onSaved
        // with it, while the function is still running.
        onSaved();
        if (!self)
            co_return;
    }
    // Reached after a failure too, so the choices are kept and can be sent again. After a success
    // it matters only if the host left the pane open.
    m_saving = false;
    _refreshList();
}

} // namespace norvash
