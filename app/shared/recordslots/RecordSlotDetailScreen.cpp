/*
 * Reads one draft from the service, keeps it in m_detail and turns it into widgets: a scrolling
 * column of cards with a row of buttons below, or a spinner or error view in their place. Loads,
 * the busy flag and notices only set members and call _rebuild, which defers to a single
 * _rebuildNow that discards the old widgets and builds new ones from those members. A change to
 * the options runs through _patchDraft and _change, which raises the busy flag, awaits the
 * request, tells the list and starts _reload. The career field sits inside the rebuilt column yet
 * is kept, so it has to leave the old column before that is deleted.
 */
#include "shared/recordslots/RecordSlotDetailScreen.h"

#include "api/ApiClient.h"
#include "core/Async.h"
#include "core/Text.h"
#include "shared/recordslots/RecordSlotLabels.h"
#include "shared/recordslots/TeacherMemoNotice.h"
#include "shared/review/BiasReview.h"
#include "shared/review/EvidenceGateReview.h"
#include "ui/CircularSpinner.h"
#include "ui/DModal.h"
#include "ui/DPressable.h"
#include "ui/DSegmentedControl.h"
#include "ui/DsDialog.h"
#include "ui/KitIcons.h"
#include "ui/KitText.h"
#include "ui/KoreanWordText.h"
#include "ui/PhoneKit.h"
#include "ui/Tokens.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace norvash {

namespace {

using ui::phone::BadgeTone;

// Shared by the column, the footer's sides and the error view, so their edges line up.
constexpr int detailMargin = 20;
constexpr int detailGap = 12;

// The red notice box: red text on a faint red ground inside a red border.
class DetailNoticeBox final : public QWidget {
public:
    explicit DetailNoticeBox(const QString &text)
    {
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(14, 10, 14, 10);
        auto *line = new KoreanWordText(text, TextRole::body);
        line->setColorOverride(tokens::error);
        line->setObjectName(QStringLiteral("record-slot-notice-text"));
        layout->addWidget(line);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The ground and the border are the same red at different alphas: 0x14 is 20 of 255, about
        // 8 percent, and 0x80 is 128 of 255, about half.
        QColor fill = QColor::fromRgba(tokens::error);
        fill.setAlpha(0x14);
        QColor edge = QColor::fromRgba(tokens::error);
        edge.setAlpha(0x80);
        painter.setPen(QPen(edge, 1));
        painter.setBrush(fill);
        // A pen 1 wide is centred on the path, so the rectangle is pulled in by half a pixel on
        // each side; on the widget's own edge, half of the line would be clipped away.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    }
};

// The scrolling column's content: as high as its layout needs at the
// viewport's width (the scroll area asks through heightForWidth), not as high
// as its wrapped texts would be at their narrowest.
class DetailColumnContent final : public QWidget {
public:
    // A zero hint keeps the scroll area from taking the layout's minimum as the least size, which
    // leaves heightForWidth to decide the height.
    QSize minimumSizeHint() const override { return {0, 0}; }
};

} // namespace

QPushButton *recordSlotDetailButton(const QString &label, const char *kind, const QString &objectName, bool enabled,
                                    std::function<void()> onPressed)
{
    auto *button = new QPushButton(label);
    button->setProperty("dKind", QString::fromLatin1(kind));
    button->setObjectName(objectName);
    button->setCursor(Qt::PointingHandCursor);
    // Inside a dialog, an auto-default button can be pressed by Enter typed elsewhere, for
    // instance in the career field; here a button has to be pressed itself.
    button->setAutoDefault(false);
    button->setEnabled(enabled);
    // An empty function is left unconnected, since calling it would throw std::bad_function_call.
    // The button is also the connection's context, so the handler goes away with it.
    if (onPressed)
        QObject::connect(button, &QPushButton::clicked, button, [onPressed] { onPressed(); });
    return button;
}

namespace {

// A missing colour is passed on as no override, so the line keeps the colour of its text role.
KoreanWordText *detailLine(const QString &text, TextRole role, std::optional<QRgb> color = std::nullopt,
                           const QString &objectName = QString())
{
    auto *line = new KoreanWordText(text, role);
    line->setColorOverride(color);
    if (!objectName.isEmpty())
        line->setObjectName(objectName);
    return line;
}

ui::phone::DCard *detailCard(QWidget *child, const QString &objectName,
                             std::optional<QRgb> border = std::nullopt)
{
    auto *card = new ui::phone::DCard(child, QMargins(16, 14, 16, 14), tokens::white, border);
    card->setObjectName(objectName);
    return card;
}

// Null children are skipped, so a caller may pass an optional part without checking it. The layout
// makes the box the parent of each child it takes; callers then adjust single alignments through
// the box's layout.
QWidget *detailStack(QList<QWidget *> children, int spacing = 8)
{
    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    for (QWidget *child : children)
        if (child)
            column->addWidget(child);
    return box;
}

// The one place that compares the status text. The badge colour, the add button and the choice of
// footer all go through it, so they cannot disagree about what counts as confirmed.
bool isConfirmedOutput(const OutputDto &output)
{
    return output.status == u"confirmed";
}

QStringList sentenceIdsOf(const OutputDto &output)
{
    QStringList ids;
    for (const OutputSentenceDto &sentence : output.sentences)
        ids.append(sentence.id);
    return ids;
}

} // namespace

RecordSlotDetailScreen::RecordSlotDetailScreen(RecordSlotDetailScreenArgs args, QWidget *parent)
    : QWidget(parent)
    , m_args(std::move(args))
{
    setObjectName(QStringLiteral("record-slot-detail"));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    m_scroll = new QScrollArea;
    m_scroll->setObjectName(QStringLiteral("record-slot-detail-scroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Hidden until a detail is there to show; until then _rebuildNow puts a spinner or the error
    // view in its place.
    m_scroll->hide();
    m_layout->addWidget(m_scroll, 1);
    // Only this slot has the field, so m_careerField stays null for the others and each use of it
    // must check. It is made once as a hidden child of the screen, and _draftOptions moves it into
    // the options card at each rebuild.
    if (m_args.card.slotKey == u"creative:career") {
        DsTextFieldOptions options;
        options.objectName = QStringLiteral("record-slot-career-hope");
        options.onChanged = [this](const QString &) { _onCareerHopeEdited(); };
        m_careerField = new DsTextField(QStringLiteral("진로 희망분야"), QString(), options, this);
        m_careerField->hide();
    }
    // Comes last because the load starts within this call and the rebuild it asks for needs
    // m_layout and m_scroll. The widgets themselves are built later, from the event loop.
    _reload();
}

RecordSlotDetailScreen::~RecordSlotDetailScreen() = default;

int RecordSlotDetailScreen::heightForWidth(int width) const
{
    // A negative answer means the layout has no height for that width and is passed on unchanged.
    // Otherwise the widget's limits win: with a fixed height of 600, a column that wants 900 is
    // reported as 600.
    const int wanted = QWidget::heightForWidth(width);
    return wanted < 0 ? wanted : std::clamp(wanted, minimumHeight(), maximumHeight());
}

void RecordSlotDetailScreen::setLocallyBlocked(QStringList ids)
{
    // Replaces the whole list instead of adding to it; the footer built by the next rebuild merges
    // it with the sentences that rest on pending evidence.
    m_locallyBlocked = std::move(ids);
    _rebuild();
}

// --- loading ---------------------------------------------------------------------------

void RecordSlotDetailScreen::_reload()
{
    // Each load gets its own number, and _load compares it with m_loadSerial when it ends. With
    // loads 1 and 2 under way, load 1 finds 2 there and leaves without writing.
    const int serial = ++m_loadSerial;
    m_loading = true;
    // Cleared before the launch because a QCoro task runs at once up to its first wait. A load
    // without a client fails inside the launch, and clearing afterwards would wipe that fresh
    // error.
    m_loadError = nullptr;
    launchDetached(_load(serial), QStringLiteral("record slot detail load"));
    _rebuild();
}

QCoro::Task<> RecordSlotDetailScreen::_load(int serial)
{
    // The coroutine can outlive the widget, so after the wait no member may be touched until this
    // pointer has been checked.
    QPointer<RecordSlotDetailScreen> self(this);
    QPointer<ApiClient> client = m_args.client;
    std::optional<RecordSlotDetailDto> loaded;
    std::exception_ptr failure;
    try {
        // A lost client takes the same path as a failed request, so it ends in the error view with
        // its reload button.
        if (!client)
            throw std::runtime_error("record slot detail without a service client");
        auto fetching = client->fetchRecordSlot(m_args.card.draftId);
        loaded = co_await std::move(fetching);
    } catch (...) {
        // The failure is kept rather than handled here, so that the check below also covers it: an
        // outdated load may not put its error over newer content either.
        failure = std::current_exception();
    }
    // Only the newest load is shown: an older one that ends later would put
    // stale content back on screen.
    if (!self || serial != m_loadSerial)
        co_return;
    m_loading = false;
    if (failure) {
        m_loadError = failure;
        // The waiting notice belonged to the content this load was to bring, so a failure drops it
        // instead of letting a later load show it.
        m_noticeAfterLoad.reset();
        _rebuild();
        co_return;
    }
    m_detail = std::move(loaded);
    // Ticks survive a reload only for sentences the proposal still offers. With a and c ticked and
    // a proposal that now offers a and b, only a remains; the order of the ticks is kept.
    if (!m_detail->proposal) {
        m_pickedProposalSentences.clear();
    } else {
        const QStringList offered = sentenceIdsOf(*m_detail->proposal);
        m_pickedProposalSentences.removeIf([&offered](const QString &id) { return !offered.contains(id); });
    }
    m_lengthPreset = m_detail->lengthPreset;
    // The saved value fills the field only while it is empty, so a reload does not overwrite text
    // the teacher has typed.
    if (m_careerField && m_careerField->text().isEmpty() && m_detail->careerHope && m_careerField->lineEdit())
        m_careerField->lineEdit()->setText(*m_detail->careerHope);
    // Replaces the notice in both cases: a waiting one moves in, and without one the previous
    // notice disappears once the fresh draft is shown.
    m_notice = std::exchange(m_noticeAfterLoad, std::nullopt);
    // Lowered after the field has been filled, so an edit reported because of that filling cannot
    // leave the guard raised.
    if (m_args.dismissalGuard)
        m_args.dismissalGuard->setValue(false);
    _rebuild();
}

// --- busy flag, notice, changes ------------------------------------------------------

void RecordSlotDetailScreen::_setBusy(bool value)
{
    // The guard and the flag are set together, but the controls read the flag only when the next
    // rebuild creates them. Until then an enabled control can still be pressed, which is why some
    // handlers check m_busy again.
    if (m_args.dismissalGuard)
        m_args.dismissalGuard->setValue(value);
    m_busy = value;
    _rebuild();
}

void RecordSlotDetailScreen::_message(const QString &text)
{
    // Stays until another message replaces it or a successful load overwrites it.
    m_notice = text;
    _rebuild();
}

void RecordSlotDetailScreen::_changed()
{
    if (m_args.onChanged)
        m_args.onChanged();
}

void RecordSlotDetailScreen::_onCareerHopeEdited()
{
    // Typed text is not saved until "저장": the dialog keeps it from being
    // closed by accident until a load or an operation ends.
    if (m_args.dismissalGuard)
        m_args.dismissalGuard->setValue(true);
    // The candidate is offered only while the field is blank, spaces included, so its button
    // cannot replace typed text. The pointer is null when the current column has no such button.
    if (m_candidateChip)
        m_candidateChip->setVisible(text::trim(m_careerField->text()).isEmpty());
}

// The steps of a change in order: busy, wait, apply, tell the list, reload, no longer busy. The
// request counts as failed if anything in the try block throws, `applied` and the list's action
// included. Busy covers the request alone; the reload it starts runs on afterwards, with the
// earlier draft still on screen.
QCoro::Task<> RecordSlotDetailScreen::_change(QCoro::Task<> request, std::optional<QString> failureText,
                                              std::function<void()> applied)
{
    QPointer<RecordSlotDetailScreen> self(this);
    _setBusy(true);
    try {
        co_await std::move(request);
        if (self) {
            // Runs before the reload so that the rebuild in between already shows the new value.
            if (applied)
                applied();
            _changed();
            _reload();
        }
    } catch (...) {
        // The text passed by the caller wins; without one, it is derived from the exception being
        // handled. The draft is not read again, so the rebuild returns the controls to the values
        // held before the change.
        if (self)
            _message(failureText.value_or(recordSlotErrorMessage(std::current_exception())));
    }
    if (self)
        _setBusy(false);
}

QCoro::Task<> RecordSlotDetailScreen::_patchDraft(std::optional<QString> lengthPreset, RecordSlotPatch patch)
{
    // Without a client nothing is sent, the busy flag is not raised and no notice appears.
    if (!m_args.client)
        co_return;
    auto patching = _unread(m_args.client->patchRecordSlot(m_args.card.draftId, lengthPreset, patch));
    // The new length is taken over only once the service has accepted it. Then the segmented
    // control keeps the choice while the reload runs; after a refusal m_lengthPreset is unchanged
    // and the rebuilt control shows the earlier length.
    auto changing = _change(std::move(patching), std::nullopt, [this, lengthPreset] {
        if (lengthPreset)
            m_lengthPreset = *lengthPreset;
    });
    co_await std::move(changing);
}

// --- what is derived from the detail --------------------------------------------------

std::optional<RecordSlotDefinitionDto> RecordSlotDetailScreen::_definition() const
{
    // Only a definition marked ready counts. Without one, the missing-part warning falls back to
    // its general text and the switch for a slot not needed stays available.
    for (const RecordSlotDefinitionDto &definition : m_args.catalog.slots)
        if (definition.ready && definition.key == m_args.card.slotKey)
            return definition;
    return std::nullopt;
}

bool RecordSlotDetailScreen::_materialPresent(const RecordSlotDetailDto &detail) const
{
    // Either source is enough for a first draft. The achievements are counted from the card in the
    // arguments, which _load does not refresh, while the evidence comes from the latest detail.
    return !detail.evidence.isEmpty() || m_args.card.achievementCount > 0;
}

// Counts evidence items, not citations, and only those the current text uses. If two sentences
// cite e2, and e2 and an uncited e3 are both pending, the result is 1. The footer enables
// confirmation only at 0.
int RecordSlotDetailScreen::_pendingEvidenceCount(const RecordSlotDetailDto &detail) const
{
    if (!detail.current)
        return 0;
    QSet<QString> cited;
    for (const OutputSentenceDto &sentence : detail.current->sentences)
        for (const QString &id : sentence.evidenceIds)
            cited.insert(id);
    int count = 0;
    for (const RecordSlotEvidenceDto &item : detail.evidence)
        count += item.reviewState == u"pending" && cited.contains(item.id);
    return count;
}

// The same condition seen from the sentences: the ids of those that cite at least one pending
// item, in the order of the text.
QStringList RecordSlotDetailScreen::_pendingEvidenceSentenceIds(const RecordSlotDetailDto &detail) const
{
    QStringList ids;
    if (!detail.current)
        return ids;
    QSet<QString> pending;
    for (const RecordSlotEvidenceDto &item : detail.evidence)
        if (item.reviewState == u"pending")
            pending.insert(item.id);
    for (const OutputSentenceDto &sentence : detail.current->sentences)
        for (const QString &id : sentence.evidenceIds)
            if (pending.contains(id)) {
                ids.append(sentence.id);
                // One pending item is enough; without the break, a sentence citing two of them
                // would be listed twice.
                break;
            }
    return ids;
}

QStringList RecordSlotDetailScreen::_sentenceFlags(const OutputSentenceDto &sentence)
{
    QStringList flags;
    if (sentence.supportState == u"unsupported")
        flags.append(QStringLiteral("unsupported"));
    for (const Json &entry : sentence.flags) {
        // An entry that is not an object has no key to look up, so it gets the end iterator and
        // falls through to "check", as does a missing or null rule_key.
        const auto key = entry.is_object() ? entry.find("rule_key") : entry.end();
        QString flag = QStringLiteral("check");
        // A key that is not a string is written out as JSON, so the number 12 becomes "12". An
        // unsupported sentence with the keys "a", "a" and null yields "unsupported", "a", "check".
        if (entry.is_object() && key != entry.end() && !key->is_null())
            flag = key->is_string() ? QString::fromStdString(key->get<std::string>()) : QString::fromStdString(key->dump());
        if (!flags.contains(flag))
            flags.append(flag);
    }
    return flags;
}

QString RecordSlotDetailScreen::_dynamicWarning(const QString &flag, const OutputDto &output) const
{
    // Only this flag needs the output itself, to name the parts that are absent; the others have a
    // fixed explanation.
    if (flag != u"missing_merged_part")
        return recordSlotFlagExplanation(flag);
    QSet<QString> present;
    for (const OutputSentenceDto &sentence : output.sentences)
        for (const QString &part : sentence.parts)
            present.insert(part);
    // Follows the order of the definition's expected parts. If A, B and C are expected and the
    // sentences together carry A and C, the text names B.
    QStringList missing;
    if (const std::optional<RecordSlotDefinitionDto> definition = _definition())
        for (const QString &part : definition->expectedParts)
            if (!present.contains(part))
                missing.append(part);
    // Reached when no ready definition is known or when each expected part is present after all;
    // the warning then asks the teacher to check instead of ending in an empty list.
    if (missing.isEmpty())
        return QStringLiteral("빠진 영역: 확인해 주세요");
    return QStringLiteral("빠진 영역: ") + missing.join(QStringLiteral(", "));
}

// --- building the screen -----------------------------------------------------------------

void RecordSlotDetailScreen::_rebuild()
{
    // Several requests before the timer fires become one rebuild, which reads the members as they
    // stand then. A _reload whose load fails at once asks twice but builds once.
    if (m_rebuildPending)
        return;
    m_rebuildPending = true;
    QPointer<RecordSlotDetailScreen> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self)
            self->_rebuildNow();
    });
}

void RecordSlotDetailScreen::_rebuildNow()
{
    // Reset before any building, so a request made from here on schedules another rebuild instead
    // of being swallowed.
    m_rebuildPending = false;
    // Read before the old column is taken out, because the scroll bar's range shrinks along with
    // the content.
    const int scrolled = m_scroll->verticalScrollBar()->value();
    // The field is a child of the old options card by now. Moving it back to the screen first
    // keeps it from being deleted with that card, which would leave m_careerField dangling.
    if (m_careerField) {
        m_careerField->hide();
        m_careerField->setParent(this);
    }
    if (m_stateView) {
        m_layout->removeWidget(m_stateView);
        // Deletion waits for the event loop, so the old widget is hidden at once; otherwise it
        // could be painted together with its replacement.
        m_stateView->hide();
        m_stateView->deleteLater();
        m_stateView = nullptr;
    }
    if (m_footer) {
        m_layout->removeWidget(m_footer);
        m_footer->hide();
        m_footer->deleteLater();
        m_footer = nullptr;
    }
    // Taking the widget hands its ownership back to this code, so it has to be deleted here.
    if (QWidget *old = m_scroll->takeWidget()) {
        old->hide();
        old->deleteLater();
    }

    // An error wins over a draft that is still held: after a failed reload the error view is shown
    // although m_detail keeps its earlier value.
    if (m_loadError || !m_detail) {
        m_scroll->hide();
        if (m_loadError) {
            m_stateView = _loadError();
        } else {
            m_stateView = new QWidget;
            auto *centre = new QVBoxLayout(m_stateView);
            auto *spinner = new CircularSpinner(24, 2.5, QColor::fromRgba(tokens::muted));
            spinner->setObjectName(QStringLiteral("record-slot-spinner"));
            centre->addWidget(spinner, 0, Qt::AlignCenter);
        }
        m_layout->insertWidget(0, m_stateView, 1);
        m_stateView->show();
        return;
    }

    const RecordSlotDetailDto &detail = *m_detail;
    // The entries refer to cards of the column just taken out, so they go before the new one is
    // built.
    m_sentenceAnchors.clear();
    m_scroll->setWidget(_column(detail));
    m_scroll->show();
    m_footer = _footer(detail);
    if (m_footer) {
        m_layout->addWidget(m_footer);
        // Shown even when this rebuild runs while the screen is hidden.
        m_footer->show();
    }
    // Put back once the new column is laid out; a focus meanwhile moves it.
    m_restoreScroll = scrolled;
    QPointer<RecordSlotDetailScreen> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self || self->m_restoreScroll < 0)
            return;
        // The position is used up here, so if two rebuilds each left a timer, the second finds -1
        // and returns. The scroll bar limits the value to its range, so a shorter column simply
        // ends at its bottom.
        self->m_scroll->verticalScrollBar()->setValue(std::exchange(self->m_restoreScroll, -1));
        // Comes after the restored position so that the sentence has the last word on where the
        // view ends up. Emptying the member first makes it a single request.
        if (const QString focus = std::exchange(self->m_focusAgain, QString()); !focus.isEmpty())
            self->_focusSentence(focus);
    });
}

QWidget *RecordSlotDetailScreen::_loadError()
{
    auto *view = new QWidget;
    view->setObjectName(QStringLiteral("record-slot-load-error"));
    auto *column = new QVBoxLayout(view);
    column->setContentsMargins(detailMargin, detailMargin, detailMargin, detailMargin);
    column->setSpacing(14);
    column->addStretch(1);
    auto *text = detailLine(recordSlotErrorMessage(m_loadError), TextRole::body, tokens::strongSecondary,
                            QStringLiteral("record-slot-load-error-text"));
    text->setAlignment(Qt::AlignHCenter);
    column->addWidget(text);
    // Not tied to the busy flag: a press starts a load with a new number, and any earlier one is
    // ignored when it ends.
    column->addWidget(recordSlotDetailButton(QStringLiteral("다시 불러오기"), "outlined", QStringLiteral("record-slot-reload"), true,
                                   [this] { _reload(); }),
                      0, Qt::AlignHCenter);
    column->addStretch(1);
    return view;
}

QWidget *RecordSlotDetailScreen::_notice(const QString &text, const QString &objectName)
{
    auto *box = new DetailNoticeBox(text);
    box->setObjectName(objectName);
    return box;
}

QWidget *RecordSlotDetailScreen::_column(const RecordSlotDetailDto &detail)
{
    auto *content = new DetailColumnContent;
    content->setObjectName(QStringLiteral("record-slot-detail-column"));
    auto *column = new QVBoxLayout(content);
    // Keeps the layout from setting a minimum size on the content, which would bring back the
    // height of the texts at their narrowest.
    column->setSizeConstraint(QLayout::SetNoConstraint);
    column->setContentsMargins(detailMargin, detailMargin, detailMargin, detailMargin);
    column->setSpacing(detailGap);
    if (m_args.catalog.rulebookStale)
        column->addWidget(detailLine(QStringLiteral("올해 기재요령 반영 전 규칙으로 만들어요"), TextRole::caption,
                                     tokens::warning, QStringLiteral("record-slot-rulebook-stale")));
    if (m_notice)
        column->addWidget(_notice(*m_notice, QStringLiteral("record-slot-notice")));
    if (detail.staleCount > 0)
        column->addWidget(_staleStatus(detail));
    column->addWidget(_draftOptions(detail));
    if (!detail.current) {
        column->addWidget(_emptyCard(detail));
        column->addStretch(1);
        return content;
    }
    const OutputDto &output = *detail.current;
    column->addWidget(_summary(detail, output));
    if (output.snapshot && !output.snapshot->teacherMemos.isEmpty())
        column->addWidget(new TeacherMemoNotice(output.snapshot->teacherMemos));
    // The notice itself works out how many sentences it concerns, so it is built first and then
    // asked. An unneeded one has no parent yet and must be deleted here.
    auto *pending = new BiasPendingNotice(output.sentences);
    if (pending->count() > 0)
        column->addWidget(pending);
    else
        delete pending;
    if (output.flags.contains(QStringLiteral("over_limit")))
        column->addWidget(_notice(QStringLiteral("글자 수가 한도를 넘었어요. 문장을 줄인 뒤 확정해 주세요."),
                                  QStringLiteral("record-slot-over-limit")));
    // Only these three flags get a box in this loop; the length limit has its own above, and any
    // other flag is passed over.
    for (const QString &flag : output.flags)
        if (flag == u"dup_in_class" || flag == u"missing_merged_part" || flag == u"career_hope_missing")
            column->addWidget(_notice(_dynamicWarning(flag, output), QStringLiteral("record-slot-warning-") + flag));
    // A proposal takes the place of the plain sentence list, so the two are not shown together.
    column->addWidget(detail.proposal ? _proposalSection(detail) : _sentenceList(detail, output));
    if (!isConfirmedOutput(output)) {
        // The handler runs later, when a reload may have replaced m_detail. It therefore holds
        // copies, since the references taken here could point to data that is gone.
        OutputDto shown = output;
        RecordSlotDetailDto from = detail;
        auto *add = recordSlotDetailButton(QStringLiteral("문장 추가"), "outlined", QStringLiteral("record-slot-add-sentence"),
                                 !m_busy, [this, shown, from] {
                                     launchDetached(_add(shown, from), QStringLiteral("record slot sentence add"));
                                 });
        add->setIcon(kitIcon(KitIcon::plus, 16, QColor::fromRgba(tokens::strongSecondary)));
        column->addWidget(add, 0, Qt::AlignLeft);
    }
    column->addStretch(1);
    return content;
}

QWidget *RecordSlotDetailScreen::_summary(const RecordSlotDetailDto &detail, const OutputDto &output)
{
    QList<QWidget *> items;
    auto *badge = new ui::phone::DBadge(recordSlotStateLabel(detail.state),
                                        isConfirmedOutput(output) ? BadgeTone::green : BadgeTone::blue);
    badge->setObjectName(QStringLiteral("record-slot-state-badge"));
    items.append(badge);
    // Starts true, so an output without sentences counts as blank too. The length is left out only
    // when the text is blank and there are teacher memos; blank text without memos still shows its
    // count, with 0 for a missing one.
    bool allBlank = true;
    for (const OutputSentenceDto &sentence : output.sentences)
        allBlank = allBlank && text::trim(sentence.text).isEmpty();
    const bool memos = output.snapshot && !output.snapshot->teacherMemos.isEmpty();
    if (!(allBlank && memos))
        items.append(detailLine(recordSlotLengthLabel(output.byteCount.value_or(0), output.limitBytes),
                                TextRole::caption, tokens::strongSecondary, QStringLiteral("record-slot-length")));
    // The size of the whole evidence list, pending and uncited items included, so it can exceed
    // what the sentences cite.
    items.append(detailLine(QStringLiteral("근거 %1").arg(detail.evidence.size()), TextRole::caption, tokens::muted,
                            QStringLiteral("record-slot-evidence-count")));
    return detailCard(new ActionWrap(items, 10, Qt::AlignLeft), QStringLiteral("record-slot-summary"));
}

QWidget *RecordSlotDetailScreen::_staleStatus(const RecordSlotDetailDto &detail)
{
    const qint64 count = detail.staleCount;
    QList<QWidget *> lines;
    // Three cases, checked in this order. A paused refresh wins and offers the button, without
    // giving the number. Otherwise, a draft with evidence says that the refresh is awaited, and
    // without either of them only the number is stated: a count of 3 gives "새 기록 3건이".
    if (m_args.card.autoRefreshPaused) {
        lines.append(detailLine(QStringLiteral("자동 갱신 쉬는 중 · AI 새 초안을 직접 만들 수 있어요"), TextRole::body,
                                tokens::strongSecondary, QStringLiteral("record-slot-stale-text")));
        auto *generate = recordSlotDetailButton(QStringLiteral("AI 새 초안 만들기"), "outlined",
                                      QStringLiteral("record-slot-stale-generate"), !m_busy, [this] {
                                          launchDetached(_generate(), QStringLiteral("record slot generation"));
                                      });
        lines.append(generate);
    } else if (detail.current && !detail.evidence.isEmpty()) {
        lines.append(detailLine(QStringLiteral("새 기록 %1건이 아직 반영 안 됐어요 · 자동 갱신을 기다리고 있어요").arg(count),
                                TextRole::body, tokens::strongSecondary, QStringLiteral("record-slot-stale-text")));
    } else {
        lines.append(detailLine(QStringLiteral("새 기록 %1건이 아직 초안에 반영되지 않았어요.").arg(count), TextRole::body,
                                tokens::strongSecondary, QStringLiteral("record-slot-stale-text")));
    }
    auto *box = detailStack(lines);
    // Only the paused case has a second entry, its button; left alignment keeps it from stretching
    // across the card.
    if (lines.size() > 1)
        box->layout()->setAlignment(lines.last(), Qt::AlignLeft);
    return detailCard(box, QStringLiteral("record-slot-stale"));
}

QWidget *RecordSlotDetailScreen::_draftOptions(const RecordSlotDetailDto &detail)
{
    QList<QWidget *> parts;
    parts.append(detailLine(QStringLiteral("초안 설정"), TextRole::itemTitle, std::nullopt,
                            QStringLiteral("record-slot-options-title")));
    auto *length = new DSegmentedControl(
        QStringLiteral("record-slot-length-preset"),
        {{QStringLiteral("short"), QStringLiteral("짧게")},
         {QStringLiteral("normal"), QStringLiteral("보통")},
         {QStringLiteral("long"), QStringLiteral("길게")}},
        m_lengthPreset, [this](const QString &value) {
            // The control is disabled only by the rebuild that follows a busy change, so a choice
            // made before that is turned away here.
            if (m_busy)
                return;
            launchDetached(_patchDraft(value, {}), QStringLiteral("record slot length"));
        });
    length->setEnabled(!m_busy);
    parts.append(length);

    if (m_careerField) {
        parts.append(m_careerField);
        m_careerField->show();
        // A missing candidate and one of nothing but spaces are treated alike: no button is made.
        const QString candidate = detail.careerHopeCandidate ? text::trim(*detail.careerHopeCandidate) : QString();
        if (!candidate.isEmpty()) {
            QPointer<DsTextField> field(m_careerField);
            auto *chip = recordSlotDetailButton(QStringLiteral("기록에서 찾은 후보: ") + candidate + QStringLiteral(" · 넣기"), "text",
                                      QStringLiteral("record-slot-career-candidate"), true, [field, candidate] {
                                          if (field && field->lineEdit())
                                              field->lineEdit()->setText(candidate);
                                      });
            // Sets the state for this rebuild; from then on _onCareerHopeEdited keeps it in step
            // with the text.
            chip->setVisible(text::trim(m_careerField->text()).isEmpty());
            m_candidateChip = chip;
            parts.append(chip);
        }
        QPointer<DsTextField> field(m_careerField);
        parts.append(recordSlotDetailButton(QStringLiteral("저장"), "outlined", QStringLiteral("record-slot-career-save"), !m_busy,
                                  [this, field] {
                                      RecordSlotPatch patch;
                                      // Blank text is sent as well, with includeCareerHope set, so
                                      // emptying the field and saving is a request like any other.
                                      patch.careerHope = field ? text::trim(field->text()) : QString();
                                      patch.includeCareerHope = true;
                                      launchDetached(_patchDraft(std::nullopt, patch),
                                                     QStringLiteral("record slot career hope"));
                                  }));
    }

    const std::optional<RecordSlotDefinitionDto> definition = _definition();
    // Shown for a middle school's subject slots, except where a ready definition marks the free
    // semester. "subject:x" at "middle" gets the switch, while "creative:career" or another school
    // level does not; an unknown definition does not hide it.
    if (m_args.schoolLevel == u"middle" && m_args.card.slotKey.startsWith(u"subject:")
        && (!definition || !definition->freeSemester)) {
        auto *row = new QWidget;
        row->setObjectName(QStringLiteral("record-slot-not-required-row"));
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->addWidget(detailLine(QStringLiteral("이 학생은 안 씀"), TextRole::body), 1);
        // Starts from the loaded draft, so after a refused change the rebuild puts the switch back
        // where it was.
        auto *toggle = new DSSwitch(detail.notRequired, [this](bool value) {
            if (m_busy)
                return;
            RecordSlotPatch patch;
            patch.notRequired = value;
            launchDetached(_patchDraft(std::nullopt, patch), QStringLiteral("record slot not required"));
        });
        toggle->setObjectName(QStringLiteral("record-slot-not-required"));
        toggle->setAccessibleName(QStringLiteral("이 학생은 안 씀"));
        toggle->setEnabled(!m_busy);
        line->addWidget(toggle);
        parts.append(row);
    }
    auto *box = detailStack(parts, 10);
    // Buttons keep their own width at the left, while the title, the length control, the field and
    // the switch row fill the card.
    for (QWidget *part : parts)
        if (qobject_cast<QPushButton *>(part))
            box->layout()->setAlignment(part, Qt::AlignLeft);
    return detailCard(box, QStringLiteral("record-slot-options"));
}

QWidget *RecordSlotDetailScreen::_emptyCard(const RecordSlotDetailDto &detail)
{
    QList<QWidget *> lines;
    // The same test enables the footer's generate button, so this text and that button agree on
    // whether a draft can be made.
    if (_materialPresent(detail)) {
        lines.append(detailLine(QStringLiteral("모인 근거로 초안을 만들 수 있어요"), TextRole::body, std::nullopt,
                                QStringLiteral("record-slot-empty-text")));
    } else {
        lines.append(detailLine(QStringLiteral("아직 이 항목에 쓸 근거가 없어요."), TextRole::body, std::nullopt,
                                QStringLiteral("record-slot-empty-text")));
        lines.append(detailLine(QStringLiteral("학생 기록을 열어 AI가 찾은 근거에 '맞아요'를 누르면 여기에 모여요."),
                                TextRole::caption, tokens::muted, QStringLiteral("record-slot-empty-hint")));
    }
    return detailCard(detailStack(lines, 6), QStringLiteral("record-slot-empty"));
}

QWidget *RecordSlotDetailScreen::_footer(const RecordSlotDetailDto &detail)
{
    QList<QWidget *> items;
    // Three footers: without a text, the first generation; with a confirmed one, only the way
    // back; with an open one, regeneration and confirmation. A slot marked as not required and
    // without a text gets none, and _rebuildNow then adds nothing.
    if (!detail.current) {
        if (detail.notRequired)
            return nullptr;
        auto *generate = new ui::phone::PrimaryButton(
            QStringLiteral("AI 초안 만들기"),
            [this] { launchDetached(_generate(), QStringLiteral("record slot generation")); }, std::nullopt,
            _materialPresent(detail) && !m_busy, m_busy);
        generate->setObjectName(QStringLiteral("record-slot-generate"));
        items.append(generate);
    } else if (isConfirmedOutput(*detail.current)) {
        items.append(recordSlotDetailButton(QStringLiteral("확정 풀기"), "outlined", QStringLiteral("record-slot-unconfirm"), !m_busy,
                                  [this] { launchDetached(_unconfirm(), QStringLiteral("record slot unconfirm")); }));
    } else {
        // Joins the sentences of the last refusal with those resting on pending evidence, each
        // once. With s2 refused, and s1 and s2 pending, the list is s2, s1.
        QStringList extra = m_locallyBlocked;
        for (const QString &id : _pendingEvidenceSentenceIds(detail))
            if (!extra.contains(id))
                extra.append(id);
        auto *pending = new EvidenceGatePendingNotice(detail.current->sentences, [this] { _focusFirstEvidenceBlocked(); },
                                                      extra);
        // The notice's own ids decide, not `extra`, because it is given the sentences as well. An
        // unused one has no parent and is deleted.
        if (!pending->ids().isEmpty())
            items.append(pending);
        else
            delete pending;
        items.append(detailLine(QStringLiteral("현재 초안은 유지되고 새 제안이 만들어져요."), TextRole::caption,
                                tokens::muted, QStringLiteral("record-slot-generate-hint")));
        items.append(recordSlotDetailButton(QStringLiteral("AI 새 초안 만들기"), "outlined", QStringLiteral("record-slot-regenerate"),
                                  !m_busy,
                                  [this] { launchDetached(_generate(), QStringLiteral("record slot generation")); }));
        // Locked while any cited evidence is pending. Ids in m_locallyBlocked alone do not lock
        // it; they only feed the notice above.
        items.append(recordSlotDetailButton(QStringLiteral("확정"), "filled", QStringLiteral("record-slot-confirm"),
                                  !m_busy && _pendingEvidenceCount(detail) == 0,
                                  [this] { launchDetached(_confirm(), QStringLiteral("record slot confirmation")); }));
    }
    auto *footer = new QWidget;
    footer->setObjectName(QStringLiteral("record-slot-footer"));
    auto *layout = new QVBoxLayout(footer);
    layout->setContentsMargins(detailMargin, 12, detailMargin, 4);
    layout->addWidget(new ActionWrap(items, 10, Qt::AlignRight));
    return footer;
}

} // namespace norvash
