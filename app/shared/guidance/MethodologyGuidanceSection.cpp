/*
 * Shows guidance cards and carries out their actions: closing an item, drafting and editing its
 * hand-off summary, and exporting it. _load fills m_items and m_config, and _rebuild replaces the
 * whole content widget with one made from the current members, so a state change shows only after
 * calling it. Actions go through _run, which holds m_busy and reports failures, except that
 * _openHandoff holds the flag itself while the draft is created. Coroutines that write members
 * after waiting first check that the section still exists and still shows the same student; _load
 * also checks a generation number.
 */
#include "shared/guidance/MethodologyGuidanceSection.h"

#include "account/repositories/M2Repository.h"
#include "api/ApiClient.h"
#include "api/MutationErrors.h"
#include "core/Async.h"
#include "core/Clock.h"
#include "core/Text.h"
#include "services/GuidanceHandoffPdf.h"
#include "shared/guidance/GuidanceContent.h"
#include "ui/CircularSpinner.h"
#include "ui/DialogHost.h"
#include "ui/DsDialog.h"
#include "ui/KitIcons.h"
#include "ui/KitText.h"
#include "ui/KoreanWordText.h"
#include "ui/PhoneKit.h"
#include "ui/SnackBar.h"
#include "ui/SoftShadowEffect.h"
#include "ui/Tokens.h"
#include "ui/Typography.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace norvash {

namespace {

// One message for any action that throws inside _run; the exception itself only goes to the log.
const QString kGuidanceFailed = QStringLiteral("처리하지 못했어요. 다시 시도해 주세요.");

// The light grey box of a supportive example and of a concern's facts.
class GuidanceTintBox final : public QWidget {
public:
    explicit GuidanceTintBox(QWidget *parent = nullptr)
        : QWidget(parent)
    {
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(12, 10, 12, 10);
        column->setSpacing(4);
    }
    // The cast holds because the constructor installs a QVBoxLayout; replacing that layout with
    // another kind would break it.
    QVBoxLayout *column() const { return static_cast<QVBoxLayout *>(layout()); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgba(tokens::faintFill));
        painter.drawRoundedRect(QRectF(rect()), 8, 8);
    }
};

// The label has no parent until a layout takes it. The object name is set only when one is given.
KoreanWordText *guidanceText(const QString &text, TextRole role, const QString &name = QString())
{
    auto *label = new KoreanWordText(text, role);
    if (!name.isEmpty())
        label->setObjectName(name);
    return label;
}

// Absent, empty and whitespace-only texts count alike, so none of them leaves an empty label on a
// card.
bool guidanceBlank(const std::optional<QString> &text)
{
    return !text || text::trim(*text).isEmpty();
}

} // namespace

// --- close dialog ----------------------------------------------------------------------------

_CloseGuidanceDialog::_CloseGuidanceDialog(QList<GuidanceCloseReason> reasons, std::function<void()> onChanged,
                                           QWidget *parent)
    : QWidget(parent)
    , m_reasons(std::move(reasons))
    , m_onChanged(std::move(onChanged))
{
    setObjectName(QStringLiteral("guidance-close-dialog"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    // The group makes the radios exclusive. Each button's id is its index in m_reasons, which is
    // what _choose receives, so the list must keep its order once the radios exist.
    auto *group = new QButtonGroup(this);
    for (int i = 0; i < m_reasons.size(); ++i) {
        auto *radio = new QRadioButton(m_reasons[i].label);
        radio->setObjectName(QStringLiteral("guidance-close-reason-") + m_reasons[i].key);
        // The reasons read as the dialog's body text, not in the toolkit's small default.
        radio->setFont(appText(this).body().toFont());
        radio->setCursor(Qt::PointingHandCursor);
        radio->setMinimumHeight(36);
        group->addButton(radio, i);
        column->addWidget(radio);
    }
    // idClicked comes from the user's clicks only, so m_chosen stays empty and no reason is
    // preselected when the dialog opens.
    connect(group, &QButtonGroup::idClicked, this, [this](int index) { _choose(index); });
    DsTextFieldOptions options;
    options.objectName = QStringLiteral("guidance-close-detail");
    options.minLines = 1;
    options.maxLines = 3;
    // Typing can change whether choice() has a value, since a reason that needs a detail is
    // incomplete without one, so each edit is reported too.
    options.onChanged = [this](const QString &) {
        if (m_onChanged)
            m_onChanged();
    };
    m_detail = new DsTextField(QStringLiteral("직접 입력"), QString(), std::move(options));
    // Hidden until a reason that requires a detail is picked.
    m_detail->setVisible(false);
    column->addSpacing(4);
    column->addWidget(m_detail);
}

void _CloseGuidanceDialog::_choose(int index)
{
    // QButtonGroup uses -1 for "no button", and an index outside the list would make the lookups
    // below invalid.
    if (index < 0 || index >= m_reasons.size())
        return;
    m_chosen = index;
    // Hiding the field does not clear it. A teacher who switches to another reason and back finds
    // the typed text again, and choice() ignores it in between.
    m_detail->setVisible(m_reasons[index].detailRequired);
    updateGeometry();
    if (m_onChanged)
        m_onChanged();
}

// Gives a value only when the form is complete, so the same call serves to enable the confirm
// button and to read the answer. A required detail of "  moved  " comes back as "moved", while one
// of only spaces gives nothing.
std::optional<_CloseGuidanceChoice> _CloseGuidanceDialog::choice() const
{
    if (!m_chosen)
        return std::nullopt;
    const GuidanceCloseReason &reason = m_reasons[*m_chosen];
    // No detail is passed on for such a reason, even if text typed for another one is still in the
    // hidden field.
    if (!reason.detailRequired)
        return _CloseGuidanceChoice{std::nullopt, reason.key};
    // The constructor puts a DsTextField into m_detail, which is what makes this cast valid.
    const QString detail = text::trim(static_cast<DsTextField *>(m_detail)->text());
    if (detail.isEmpty())
        return std::nullopt;
    return _CloseGuidanceChoice{detail, reason.key};
}

QCoro::Task<std::optional<_CloseGuidanceChoice>> _CloseGuidanceDialog::show(QWidget *context,
                                                                            QList<GuidanceCloseReason> reasons)
{
    auto task = showDsDialog<_CloseGuidanceChoice>(context, [reasons = std::move(reasons)](ModalOverlay &overlay) -> QWidget * {
        QPointer<ModalOverlay> guarded(&overlay);
        // The form's callback needs the confirm button and the form, but is created before either
        // exists. Both go into shared holders filled later, and the callback does nothing until
        // both are set. QPointers turn null if a widget is deleted.
        auto close = std::make_shared<QPointer<QWidget>>();
        auto form = std::make_shared<QPointer<_CloseGuidanceDialog>>();
        auto *body = new _CloseGuidanceDialog(reasons, [close, form] {
            if (*close && *form)
                (*close)->setEnabled((*form)->choice().has_value());
        });
        *form = body;
        auto *cancel = new DsDialogAction(
            QStringLiteral("취소"),
            [guarded] {
                if (guarded)
                    guarded->pop();
            },
            DsDialogActionKind::assistive);
        cancel->setObjectName(QStringLiteral("guidance-close-cancel"));
        // The choice is read again at the moment of the click, and the dialog stays open if it is
        // incomplete.
        auto *confirm = new DsDialogAction(QStringLiteral("닫기"), [guarded, form] {
            if (!guarded || !*form)
                return;
            if (const std::optional<_CloseGuidanceChoice> choice = (*form)->choice())
                guarded->pop(std::any(*choice));
        });
        confirm->setObjectName(QStringLiteral("guidance-close-confirm"));
        // No reason is chosen at the start; the form's callback enables the button once choice()
        // has a value.
        confirm->setEnabled(false);
        *close = confirm;
        return new DsDialog(QStringLiteral("안내 닫기"), body, {cancel, confirm}, DsDialogSize::mobile);
    });
    std::optional<_CloseGuidanceChoice> choice = co_await std::move(task);
    co_return choice;
}

// --- section ---------------------------------------------------------------------------------

MethodologyGuidanceSection::MethodologyGuidanceSection(MethodologyGuidanceSectionArgs args, QWidget *parent)
    : QWidget(parent)
    , m_args(std::move(args))
{
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    // m_items is still empty here, so this first build shows the spinner while the load runs.
    _rebuild();
    launchDetached(_load(), QStringLiteral("guidance load"));
}

MethodologyGuidanceSection::~MethodologyGuidanceSection() = default;

// The same id only redraws with the possibly new name and keeps the loaded items. Another id drops
// what belonged to the previous student and loads again.
void MethodologyGuidanceSection::setStudent(std::optional<QString> studentId, QString studentName)
{
    m_args.studentName = std::move(studentName);
    if (studentId == m_args.studentId) {
        _rebuild();
        return;
    }
    m_args.studentId = std::move(studentId);
    // A load already running for the previous student now finds a different number and discards
    // its answer.
    ++m_generation;
    m_items.reset();
    m_config.reset();
    // An action still running for the previous student will not clear the flag, because _run
    // returns early once the id has changed. Without this reset the new student's buttons would
    // stay disabled.
    m_busy = false;
    m_loadFailed = false;
    m_handoffs.clear();
    _rebuild();
    launchDetached(_load(), QStringLiteral("guidance load"));
}

// The lookup may be absent or may know no name for the id; both fall back to the section's own
// student name.
QString MethodologyGuidanceSection::_studentName(const QString &studentId) const
{
    if (m_args.studentNameFor)
        if (std::optional<QString> name = m_args.studentNameFor(studentId))
            return *name;
    return m_args.studentName;
}

// Fetches the items and the catalogue, then stores and redraws only if this is still the newest
// load for the same student. It catches a failed fetch itself, so callers see the error card and
// no exception.
QCoro::Task<> MethodologyGuidanceSection::_load()
{
    QPointer<MethodologyGuidanceSection> self(this);
    // If load 4 is waiting when load 5 starts, the answer to 4 finds m_generation at 5 and is
    // dropped, whichever arrives first.
    const int generation = ++m_generation;
    const std::optional<QString> studentId = m_args.studentId;
    // Held in the coroutine's frame, so what it owns lasts until both requests have finished, even
    // if the section is deleted meanwhile. The pointers below are plain and own nothing.
    const std::shared_ptr<void> keep = m_args.keepAlive;
    ApiClient *api = m_args.api;
    M2Repository *m2 = m_args.m2;
    if (!api)
        co_return;
    // Both requests run at once; the catalogue never fails.
    auto fetching = api->fetchGuidance(studentId);
    // Optional because there may be no repository. In that case the config stays empty and _close
    // reports that it has no reasons to offer.
    std::optional<QCoro::Task<std::optional<CatalogConfig>>> reading;
    if (m2)
        reading.emplace(m2->loadCatalogConfig());
    std::optional<QList<GuidanceDto>> items;
    try {
        QList<GuidanceDto> fetched = co_await std::move(fetching);
        items = std::move(fetched);
    } catch (...) {
        // The failure is only logged here. `items` stays empty, which is how the code after the
        // second wait recognises it.
        logHandledError(QStringLiteral("Guidance load"), std::current_exception(), QString());
    }
    std::optional<CatalogConfig> config;
    if (reading) {
        std::optional<CatalogConfig> read = co_await std::move(*reading);
        config = std::move(read);
    }
    // `self` has to be tested first, as the other two conditions read members of the section.
    if (!self || self->m_generation != generation || self->m_args.studentId != studentId)
        co_return;
    if (items) {
        self->m_items = std::move(items);
        self->m_config = std::move(config);
        self->m_loadFailed = false;
    } else {
        // Told, not shown as "nothing to check": a notice may be waiting.
        self->m_items = QList<GuidanceDto>();
        self->m_loadFailed = true;
    }
    self->_rebuild();
}

// Runs one action at a time; a call made while another is running is dropped without a message.
// `action` is a by-value parameter so that the lambda and its captures live in this coroutine's
// frame for as long as the task it returned is running.
QCoro::Task<> MethodologyGuidanceSection::_run(std::function<QCoro::Task<>()> action)
{
    if (m_busy)
        co_return;
    QPointer<MethodologyGuidanceSection> self(this);
    const std::optional<QString> studentId = m_args.studentId;
    m_busy = true;
    _rebuild();
    bool failed = false;
    try {
        // The call itself is inside the try, so an action that throws before returning a task is
        // handled like one that fails later.
        QCoro::Task<> running = action();
        co_await std::move(running);
    } catch (...) {
        failed = true;
        logHandledError(QStringLiteral("Guidance action"), std::current_exception(), QString());
    }
    // After a change of student, m_busy belongs to the new student's actions, so it is left alone
    // and no message appears for the old one.
    if (!self || self->m_args.studentId != studentId)
        co_return;
    if (failed)
        self->_snack(kGuidanceFailed);
    self->m_busy = false;
    self->_rebuild();
}

void MethodologyGuidanceSection::_snack(const QString &message)
{
    showErrorSnack(this, message);
}

// Asks for a reason, then closes the item and reloads the list as one action. `item` is a copy
// because the list it came from can be replaced while the dialog is open.
QCoro::Task<> MethodologyGuidanceSection::_close(GuidanceDto item)
{
    QPointer<MethodologyGuidanceSection> self(this);
    QList<GuidanceCloseReason> reasons;
    if (m_config && m_config->concernGuidancePolicy)
        reasons = m_config->concernGuidancePolicy->closeReasons;
    // A config that has not loaded, has no policy or lists no reasons ends here alike, as the
    // dialog would have nothing to choose from.
    if (reasons.isEmpty()) {
        _snack(QStringLiteral("닫기 사유를 서버에서 불러오지 못했어요."));
        co_return;
    }
    auto asking = _CloseGuidanceDialog::show(this, std::move(reasons));
    const std::optional<_CloseGuidanceChoice> choice = co_await std::move(asking);
    if (!choice || !self)
        co_return;
    ApiClient *api = m_args.api;
    const QString id = item.id;
    auto running = _run([self, api, id, choice = *choice]() -> QCoro::Task<> {
        auto closing = api->closeGuidance(id, choice.reason, choice.detail);
        // The reload runs inside the same action, so the cards it draws still have disabled
        // buttons until _run clears the flag and rebuilds. A failed reload shows the error card
        // and not the action's message, because _load does not pass the exception on.
        co_await std::move(closing);
        if (self) {
            auto loading = self->_load();
            co_await std::move(loading);
        }
    });
    co_await std::move(running);
}

// Creates the draft, opens the editor on it, then saves the answer. The first step does not use
// _run because it needs the returned summary and its own error message, and because the flag must
// be free again before the final _run.
QCoro::Task<> MethodologyGuidanceSection::_openHandoff(GuidanceDto item)
{
    if (m_busy || !m_args.api)
        co_return;
    QPointer<MethodologyGuidanceSection> self(this);
    const std::optional<QString> studentId = m_args.studentId;
    ApiClient *api = m_args.api;
    m_busy = true;
    _rebuild();
    std::optional<GuidanceHandoffDto> handoff;
    try {
        // The service is asked each time, even if a summary is already held, so the editor opens
        // on its answer and not on the copy in m_handoffs.
        GuidanceHandoffDto created = co_await api->createGuidanceHandoff(item.id);
        handoff = std::move(created);
    } catch (...) {
        logHandledError(QStringLiteral("Guidance hand-off"), std::current_exception(), QString());
    }
    // Another student's section has moved on: its busy flag is its own.
    if (!self || self->m_args.studentId != studentId)
        co_return;
    // Released before the editor opens; otherwise the _run that saves the result would return at
    // once and the edits would be lost.
    self->m_busy = false;
    if (!handoff) {
        self->_snack(QStringLiteral("인계 요약 초안을 만들지 못했어요."));
        self->_rebuild();
        co_return;
    }
    // Stored before the dialog, so a teacher who cancels still gets the card that offers to open
    // the summary again.
    self->m_handoffs.insert(item.id, *handoff);
    self->_rebuild();

    auto editing = _HandoffEditor::show(self, *handoff);
    std::optional<_HandoffEditResult> result = co_await std::move(editing);
    // Nothing is saved after a cancel, or once the section is gone or shows another student.
    if (!result || !self || self->m_args.studentId != studentId)
        co_return;
    const QString id = item.id;
    auto running = self->_run([self, api, id, studentId, result = std::move(*result)]() -> QCoro::Task<> {
        auto saving = api->patchGuidanceHandoff(id, result.content, result.screening, result.status);
        GuidanceHandoffDto saved = co_await std::move(saving);
        // The saved summary replaces the draft under the same id. The rebuild at the end of _run
        // then decides from its new state whether it can be exported.
        if (self && self->m_args.studentId == studentId)
            self->m_handoffs.insert(id, std::move(saved));
    });
    co_await std::move(running);
}

QCoro::Task<> MethodologyGuidanceSection::_export(GuidanceDto item)
{
    const auto held = m_handoffs.constFind(item.id);
    if (held == m_handoffs.constEnd())
        co_return;
    // Copied out of the hash before any waiting, since a later change to m_handoffs can invalidate
    // the iterator. With the name resolved here too, the export needs nothing more from the
    // section.
    GuidanceHandoffDto handoff = *held;
    const QString name = _studentName(item.studentId);
    auto running = _run([handoff = std::move(handoff), name]() -> QCoro::Task<> {
        auto exporting = GuidanceHandoffPdf::exportPdf(handoff, name);
        co_await std::move(exporting);
    });
    co_await std::move(running);
}

// --- view ------------------------------------------------------------------------------------

void MethodologyGuidanceSection::_rebuild()
{
    // This can run inside the click handler of a button that sits in the old content, for example
    // when _openHandoff sets the busy flag. The old widget is therefore detached now but deleted
    // only from the event loop.
    if (m_content) {
        QWidget *old = m_content;
        m_layout->removeWidget(old);
        old->hide();
        old->setParent(nullptr);
        old->deleteLater();
    }
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    QPointer<MethodologyGuidanceSection> self(this);
    bool hidden = false;
    QList<std::pair<QWidget *, QStringList>> evidence;
    // The order of the cases matters: not loaded yet, failed, empty, filled. A failed load also
    // leaves an empty list, so it must be recognised before the empty case.
    if (!m_items) {
        auto *spinner = new CircularSpinner(20, 2, QColor::fromRgba(tokens::muted));
        spinner->setObjectName(QStringLiteral("methodology-guidance-loading"));
        column->addWidget(spinner, 0, Qt::AlignHCenter);
    } else if (m_loadFailed) {
        if (m_args.showTitle)
            column->addWidget(_heading());
        auto *inner = new QWidget;
        auto *row = new QHBoxLayout(inner);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(12);
        row->addWidget(guidanceText(QStringLiteral("확인 안내를 불러오지 못했어요."), TextRole::body,
                                    QStringLiteral("methodology-guidance-error-text")),
                       1);
        QPushButton *retry = guidanceKitButton(QStringLiteral("다시 시도"), QStringLiteral("methodology-guidance-retry"),
                                            "outlined");
        // The error card stays in place until the new load answers, because _load does not clear
        // anything when it starts.
        connect(retry, &QPushButton::clicked, this, [self] {
            if (self)
                launchDetached(self->_load(), QStringLiteral("guidance load"));
        });
        row->addWidget(retry, 0, Qt::AlignVCenter);
        auto *box = new ui::phone::DCard(inner, QMargins(16, 12, 16, 12));
        box->setObjectName(QStringLiteral("methodology-guidance-error"));
        column->addWidget(box);
    } else if (m_items->isEmpty()) {
        if (m_args.showEmpty) {
            if (m_args.showTitle)
                column->addWidget(_heading());
            auto *box = new ui::phone::DCard(guidanceText(QStringLiteral("지금 확인할 안내가 없어요."), TextRole::bodyMuted),
                                  QMargins(16, 14, 16, 14));
            box->setObjectName(QStringLiteral("methodology-guidance-empty"));
            column->addWidget(box);
        } else {
            // With nothing to show, an empty content widget is still created and kept hidden, so
            // the next rebuild finds the same structure.
            hidden = true;
        }
    } else {
        content->setObjectName(QStringLiteral("methodology-guidance-section"));
        if (m_args.showTitle)
            column->addWidget(_heading());
        for (const GuidanceDto &item : std::as_const(*m_items))
            column->addWidget(_guidanceCard(item, evidence));
    }
    // The content has to be in the section's layout before the chips are made below.
    m_content = content;
    m_layout->addWidget(content);
    // Every move of a widget into another restyles all it holds: the chips,
    // thousands for some items, move once, into their card in place.
    for (const auto &[host, ids] : std::as_const(evidence))
        _evidenceChips(host, ids);
    // A widget added to a shown section would wait for the next event to show.
    content->setVisible(!hidden);
    // Tells the surrounding layout that the section's size has changed.
    updateGeometry();
}

QWidget *MethodologyGuidanceSection::_heading() const
{
    return guidanceText(QStringLiteral("확인 안내"), TextRole::sectionTitle, QStringLiteral("methodology-guidance-title"));
}

// Builds one card for the current busy state and stored summary. The chips are not made here:
// their empty host and the ids are appended to `evidence` for _rebuild to fill.
QWidget *MethodologyGuidanceSection::_guidanceCard(const GuidanceDto &item,
                                                  QList<std::pair<QWidget *, QStringList>> &evidence)
{
    QPointer<MethodologyGuidanceSection> self(this);
    auto *inner = new QWidget;
    auto *column = new QVBoxLayout(inner);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    auto *top = new QHBoxLayout;
    top->setContentsMargins(0, 0, 0, 0);
    const bool abuse = item.isAbuseRisk();
    auto *badge = abuse ? new ui::phone::DBadge(QStringLiteral("신고 검토 안내"), ui::phone::BadgeTone::orange)
                        : new ui::phone::DBadge(QStringLiteral("관찰 흐름 안내"), ui::phone::BadgeTone::violet);
    badge->setObjectName(QStringLiteral("guidance-badge-") + item.id);
    top->addWidget(badge, 0, Qt::AlignVCenter);
    top->addStretch(1);
    QPushButton *close = guidanceKitButton(QString(), QStringLiteral("guidance-close-") + item.id, "text");
    // The icon is drawn in a fixed colour, so the disabled look is picked here and not left to the
    // button. It stays right because changes of m_busy are followed by a rebuild.
    close->setIcon(kitIcon(KitIcon::close, 18, QColor::fromRgba(m_busy ? tokens::disabled : tokens::muted)));
    close->setIconSize(QSize(18, 18));
    close->setToolTip(QStringLiteral("안내 닫기"));
    // The button shows no text, so assistive technology needs the name given here.
    close->setAccessibleName(QStringLiteral("안내 닫기"));
    close->setFixedSize(36, 36);
    close->setEnabled(!m_busy);
    // The handler keeps its own copy of the item, since m_items can be replaced before the click.
    // The busy flag is checked again because it may have been set after the card was built.
    connect(close, &QPushButton::clicked, this, [self, item] {
        if (self && !self->m_busy)
            launchDetached(self->_close(item), QStringLiteral("guidance close"));
    });
    top->addWidget(close, 0, Qt::AlignVCenter);
    column->addLayout(top);

    // Without a student id the list is not tied to one student, so each card names its own.
    if (!m_args.studentId)
        column->addWidget(guidanceText(_studentName(item.studentId), TextRole::itemTitle,
                                       QStringLiteral("guidance-student-") + item.id));

    if (abuse)
        _abuseContent(column, item);
    else
        _concernContent(column, item);

    if (!item.evidenceIds.isEmpty()) {
        auto *host = new QWidget;
        auto *hostLayout = new QVBoxLayout(host);
        hostLayout->setContentsMargins(0, 0, 0, 0);
        // One sheet for all the chips rather than one each.
        host->setStyleSheet(QStringLiteral("QPushButton { padding: 4px 10px; min-height: 28px; }"));
        column->addWidget(host);
        evidence.append({host, item.evidenceIds});
    }

    // Hand-off summaries are offered only on observation cards and only when the service marks
    // them as available.
    if (!abuse && item.handoffAvailable) {
        const auto held = m_handoffs.constFind(item.id);
        // A summary is held once a draft has been created since this student was set; until then
        // the export button is given no action and stays disabled.
        const bool holds = held != m_handoffs.constEnd();
        auto *row = new QHBoxLayout;
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        QPushButton *open = guidanceKitButton(holds ? QStringLiteral("인계 요약 열기") : QStringLiteral("인계 요약 초안 만들기"),
                                           QStringLiteral("handoff-create-") + item.id, "outlined");
        open->setIcon(guidanceDocumentIcon(QColor::fromRgba(m_busy ? tokens::disabled : tokens::strongSecondary)));
        open->setIconSize(QSize(18, 18));
        open->setEnabled(!m_busy);
        connect(open, &QPushButton::clicked, this, [self, item] {
            if (self && !self->m_busy)
                launchDetached(self->_openHandoff(item), QStringLiteral("guidance hand-off"));
        });
        row->addWidget(open);
        std::function<void()> onExport;
        if (holds)
            onExport = [self, item] {
                if (self)
                    launchDetached(self->_export(item), QStringLiteral("guidance hand-off export"));
            };
        // `held` is read only when it points at an entry, and the button gets its own copy of the
        // summary.
        row->addWidget(new HandoffExportButton(holds ? std::optional<GuidanceHandoffDto>(*held) : std::nullopt,
                                               std::move(onExport)));
        row->addStretch(1);
        column->addLayout(row);
    }

    auto *card = new ui::phone::DCard(inner, QMargins(16, 14, 16, 16));
    card->setObjectName(QStringLiteral("methodology-guidance-") + item.id);
    card->setGraphicsEffect(new SoftShadowEffect({{QColor::fromRgba(0x0F171717), QPointF(0, 2), 8}}, card));
    return card;
}

// Numbers the chips from 1 in the order of the ids, so the first reads "기록 1 보기". The host must
// already sit in the shown content when this is called.
void MethodologyGuidanceSection::_evidenceChips(QWidget *host, const QStringList &evidenceIds)
{
    QPointer<MethodologyGuidanceSection> self(this);
    QList<QWidget *> chips;
    chips.reserve(evidenceIds.size());
    for (int i = 0; i < evidenceIds.size(); ++i) {
        const QString evidenceId = evidenceIds[i];
        QPushButton *chip = guidanceKitButton(QStringLiteral("기록 %1 보기").arg(i + 1),
                                           QStringLiteral("guidance-evidence-") + evidenceId, "outlined");
        // Opening a record is no action of the section: it works while busy.
        connect(chip, &QPushButton::clicked, this, [self, evidenceId] {
            if (self && self->m_args.onOpenEvidence)
                self->m_args.onOpenEvidence(evidenceId);
        });
        chips.append(chip);
    }
    host->layout()->addWidget(new ActionWrap(chips, 6, Qt::AlignLeft, host));
}

// Each heading is added only together with at least one entry, so an empty list leaves nothing on
// the card.
void MethodologyGuidanceSection::_abuseContent(QVBoxLayout *column, const GuidanceDto &item) const
{
    if (!item.supportiveExamples.isEmpty()) {
        column->addWidget(guidanceText(QStringLiteral("이렇게 말해 볼 수 있어요"), TextRole::controlLabel));
        for (const QString &example : item.supportiveExamples) {
            auto *box = new GuidanceTintBox;
            box->setObjectName(QStringLiteral("guidance-example"));
            box->column()->addWidget(
                guidanceText(QStringLiteral("\u201C") + example + QStringLiteral("\u201D"), TextRole::body));
            column->addWidget(box);
        }
    }
    if (!item.nextActions.isEmpty()) {
        column->addWidget(guidanceText(QStringLiteral("다음에 할 일"), TextRole::controlLabel));
        for (const QString &action : item.nextActions)
            column->addWidget(guidanceText(QStringLiteral("• ") + action, TextRole::body,
                                           QStringLiteral("guidance-next-action")));
    }
}

// Shows the message, the box of facts and the next step in that order, leaving out each part that
// has no content.
void MethodologyGuidanceSection::_concernContent(QVBoxLayout *column, const GuidanceDto &item) const
{
    if (!guidanceBlank(item.message))
        column->addWidget(guidanceText(*item.message, TextRole::body, QStringLiteral("guidance-message")));

    QStringList rows;
    // Joins a label and its value into one line; an evidence count of 3 reads "기록 건수 · 3건".
    const auto add = [&rows](const char *label, const QString &value) {
        rows.append(QString::fromUtf8(label) + QStringLiteral(" · ") + value);
    };
    // The local date is needed because the period label leaves out the year when it matches
    // today's. A clock can be passed in to fix that day.
    const QDate today = (m_args.clock ? *m_args.clock : Clock::system()).now().toLocalTime().date();
    const std::optional<GuidanceFactsDto> &facts = item.facts;
    const QString period = facts ? guidance::guidancePeriodLabel(facts->fromDate, facts->toDate, today) : QString();
    if (!period.isEmpty())
        add("기간", period);
    if (facts) {
        // The counts are tested for being present, not for being above zero, so a count of 0 is
        // still shown as "0건".
        if (facts->evidenceCount)
            add("기록 건수", QStringLiteral("%1건").arg(*facts->evidenceCount));
        if (!facts->settings.isEmpty())
            add("장면", facts->settings.join(QStringLiteral(", ")));
        if (!facts->impacts.isEmpty())
            add("영향", facts->impacts.join(QStringLiteral(", ")));
        if (facts->responseCount)
            add("교사가 대응한 기록", QStringLiteral("%1건").arg(*facts->responseCount));
        if (facts->strengthCount)
            add("같은 기간 강점 기록", QStringLiteral("%1건").arg(*facts->strengthCount));
    }
    // Facts may be present and still give no lines, in which case no empty grey box is drawn.
    if (!rows.isEmpty()) {
        auto *box = new GuidanceTintBox;
        box->setObjectName(QStringLiteral("guidance-facts-") + item.id);
        for (const QString &row : std::as_const(rows))
            box->column()->addWidget(guidanceText(row, TextRole::bodyMuted, QStringLiteral("guidance-fact")));
        column->addWidget(box);
    }

    if (!guidanceBlank(item.nextAction))
        column->addWidget(guidanceText(*item.nextAction, TextRole::body, QStringLiteral("guidance-next-action")));
}

} // namespace norvash
