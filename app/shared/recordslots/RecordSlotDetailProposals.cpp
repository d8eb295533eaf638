// The proposal beside the current draft and the evidence pieces of the
// record-slot editor: the comparison with its three actions, the evidence and
// achievement chips of a sentence, the evidence review, the evidence dialog
// with its slot choice and the achievement dialog.
#include "shared/recordslots/RecordSlotDetailScreen.h"

#include "api/ApiClient.h"
#include "api/EvidenceVersionConflict.h"
#include "core/Async.h"
#include "core/Text.h"
#include "shared/recordslots/RecordSlotLabels.h"
#include "ui/DModal.h"
#include "ui/DPressable.h"
#include "ui/DesktopWidgets.h"
#include "ui/DsDialog.h"
#include "ui/KitText.h"
#include "ui/KoreanWordText.h"
#include "ui/PhoneKit.h"
#include "ui/Tokens.h"

#include <QEvent>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <algorithm>

namespace norvash {

namespace {

using ui::phone::BadgeTone;

// At exactly 680 each column gets (680 - 12) / 2 = 334 pixels. At 679 the stacked arrangement
// applies and both drafts take the full width.
constexpr int proposalSideBySideWidth = 680;
constexpr int proposalColumnGap = 12;
constexpr int proposalStackGap = 14;

// The two columns of the comparison: side by side with equal widths from
// 680 wide, else one above the other.
class ProposalColumns final : public QWidget {
public:
    // Takes both widgets over as children, so Qt deletes them with this one and the raw pointers
    // stay valid for its lifetime. There is no layout object: place() sets the geometry by hand.
    ProposalColumns(QWidget *current, QWidget *proposal)
        : m_current(current)
        , m_proposal(proposal)
    {
        setObjectName(QStringLiteral("record-slot-proposal-columns"));
        current->setParent(this);
        proposal->setParent(this);
        // The height depends on the width, because text wraps and the columns may stack. The
        // policy says so to the surrounding layout, in line with hasHeightForWidth().
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    bool isSideBySide() const { return width() >= proposalSideBySideWidth; }
    bool hasHeightForWidth() const override { return true; }
    // Must follow the same arithmetic as place(), or the parent reserves too much or too little
    // room. If the columns need 200 and 260, the answer is 260 side by side, but 200 + 14 + 260 =
    // 474 when those are their stacked heights.
    int heightForWidth(int width) const override
    {
        if (width >= proposalSideBySideWidth) {
            const int column = columnWidth(width);
            return std::max(childHeight(m_current, column), childHeight(m_proposal, column));
        }
        return childHeight(m_current, width) + proposalStackGap + childHeight(m_proposal, width);
    }
    // Asks for the narrowest width at which the columns still stand next to each other, with the
    // height that belongs to it.
    QSize sizeHint() const override { return {proposalSideBySideWidth, heightForWidth(proposalSideBySideWidth)}; }
    // Sets no lower limit of its own, so a parent can make it narrower than 680 and the stacked
    // arrangement can be reached.
    QSize minimumSizeHint() const override { return {0, 0}; }

protected:
    void resizeEvent(QResizeEvent *) override { place(); }
    bool event(QEvent *event) override
    {
        // A column's content changed its wish: ask again and lay out anew.
        if (event->type() == QEvent::LayoutRequest) {
            // The parent has to learn of the new height, but it may leave this widget's size as it
            // was, and then no resize event follows. That is why place() is also called directly.
            updateGeometry();
            place();
            return true;
        }
        return QWidget::event(event);
    }

private:
    // Integer division drops an odd pixel: a width of 681 gives two columns of 334.
    static int columnWidth(int width) { return (width - proposalColumnGap) / 2; }
    static int childHeight(const QWidget *child, int width)
    {
        // QWidget answers -1 when its height does not depend on the width. The size hint then
        // supplies the height.
        const int wanted = child->heightForWidth(width);
        return wanted >= 0 ? wanted : child->sizeHint().height();
    }
    // Gives each child the height it wants at its width, so the shorter column is not stretched to
    // match the taller one.
    void place()
    {
        if (isSideBySide()) {
            const int column = columnWidth(width());
            m_current->setGeometry(0, 0, column, childHeight(m_current, column));
            // Placed from the right edge, so a pixel lost in the division widens the gap and not
            // the margin: at 681 the column starts at 347, which leaves a gap of 13.
            m_proposal->setGeometry(width() - column, 0, column, childHeight(m_proposal, column));
        } else {
            const int top = childHeight(m_current, width());
            m_current->setGeometry(0, 0, width(), top);
            m_proposal->setGeometry(0, top + proposalStackGap, width(), childHeight(m_proposal, width()));
        }
    }

    QWidget *m_current;
    QWidget *m_proposal;
};

// A label that names an evidence item by an internal code ("E12",
// "2024-3") says nothing to a teacher.
bool isInternalEvidenceLabel(const QString &label)
{
    // The anchors make the whole label count: "E12" and "2024-3" match, while "E12 메모" and
    // "2024-3-1" do not. Surrounding spaces would prevent a match, so callers trim first. Being
    // static, the pattern is built once.
    static const QRegularExpression code(QStringLiteral("^(E\\d+|\\d{4}-\\d+)$"));
    return code.match(label).hasMatch();
}

// Gives the zero-based index of the first item with this id, or -1. The index matters beyond the
// lookup, since _evidenceWidgets numbers unnamed evidence by it.
qsizetype evidencePosition(const RecordSlotDetailDto &detail, const QString &id)
{
    for (qsizetype i = 0; i < detail.evidence.size(); ++i)
        if (detail.evidence[i].id == id)
            return i;
    return -1;
}

QString evidenceDateLabel(const QDateTime &date)
{
    // The conversion to local time comes before the date is taken, because it can move the day:
    // 16:00 UTC on 4 March is already 5 March in Korea, shown as "3월 5일" without leading zeros.
    const QDate day = date.toLocalTime().date();
    return QStringLiteral("%1년 %2월 %3일").arg(day.year()).arg(day.month()).arg(day.day());
}

// What the evidence dialog was closed with.
const QString evidenceOpenRecord = QStringLiteral("open");

// The evidence dialog's body; it keeps the chosen slots and whether their
// panel is open, and builds itself again whenever they change.
class EvidenceDialogBody final : public QWidget {
public:
    using SaveSlots = std::function<void(QStringList slots)>;

    // The item, sentence and slots are kept as the dialog's own copies, so a reload of the screen
    // behind it does not change what is shown here.
    EvidenceDialogBody(ModalOverlay &dialog, RecordSlotEvidenceDto item, QString sentenceText,
                       QList<RecordSlotDefinitionDto> slots, QString startSlot, SaveSlots saveSlots)
        : m_dialog(&dialog)
        , m_item(std::move(item))
        , m_sentenceText(std::move(sentenceText))
        , m_slots(std::move(slots))
        , m_saveSlots(std::move(saveSlots))
    {
        setObjectName(QStringLiteral("record-slot-evidence-dialog"));
        // The selection starts with just the slot of the editor that opened the dialog, so its
        // chip is already ticked when the panel is first opened.
        m_chosen.append(startSlot);
        m_layout = new QVBoxLayout(this);
        m_layout->setContentsMargins(0, 0, 0, 0);
        build();
    }

private:
    // Ends the dialog with a string that _showEvidenceActions interprets: either
    // evidenceOpenRecord or a review state.
    void close(const QString &result)
    {
        // A second press during the closing animation, or after the dialog is gone, does nothing.
        // The value must be a QString inside the std::any, because the dialog was opened as
        // showDModal<QString>.
        if (m_dialog && !m_dialog->isClosing())
            m_dialog->pop(std::any(result));
    }

    // Callers change m_chosen or m_panelOpen first and then call this. Several presses may queue
    // several builds, which does no harm as each reads the state as it is by then. A queued call
    // is dropped if the body is destroyed first.
    void rebuildLater()
    {
        // Never while the pressed control is still reporting its press.
        QMetaObject::invokeMethod(this, [this] { build(); }, Qt::QueuedConnection);
    }

    void build()
    {
        // The old content is taken out and hidden at once because deleteLater() frees it only when
        // control is back in the event loop. Until then it would otherwise still be visible beside
        // its replacement.
        if (m_content) {
            m_layout->removeWidget(m_content);
            m_content->hide();
            m_content->deleteLater();
        }
        m_content = new QWidget;
        auto *column = new QVBoxLayout(m_content);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(12);

        QList<QWidget *> heading;
        auto *date = new KoreanWordText(evidenceDateLabel(m_item.date), TextRole::caption);
        date->setColorOverride(tokens::strongSecondary);
        date->setObjectName(QStringLiteral("record-slot-evidence-date"));
        heading.append(date);
        // An unknown kind has an empty label, and then the badge is left out instead of showing
        // the raw key.
        if (const QString kind = _evidenceKindLabel(m_item.kind); !kind.isEmpty()) {
            auto *badge = new ui::phone::DBadge(kind, BadgeTone::neutral);
            badge->setObjectName(QStringLiteral("record-slot-evidence-kind"));
            heading.append(badge);
        }
        if (m_item.reviewState == u"pending") {
            auto *badge = new ui::phone::DBadge(QStringLiteral("확인 필요"), BadgeTone::orange);
            badge->setObjectName(QStringLiteral("record-slot-evidence-pending"));
            heading.append(badge);
        }
        column->addWidget(new ActionWrap(heading, 8, Qt::AlignLeft));

        auto *content = new KoreanWordText(m_item.content, TextRole::reading);
        content->setObjectName(QStringLiteral("record-slot-evidence-content"));
        column->addWidget(new ui::phone::DCard(content, QMargins(14, 12, 14, 12), tokens::cream));

        // The caption and the sentence stand or fall together, so a blank sentence leaves no
        // caption without text under it.
        if (!text::trim(m_sentenceText).isEmpty()) {
            auto *caption = new KoreanWordText(QStringLiteral("이 근거로 쓴 문장"), TextRole::caption);
            caption->setColorOverride(tokens::muted);
            column->addWidget(caption);
            auto *sentence = new KoreanWordText(m_sentenceText, TextRole::body);
            sentence->setObjectName(QStringLiteral("record-slot-evidence-sentence"));
            column->addWidget(sentence);
        }

        // Only an item still waiting for review gets the question. The two answers close the
        // dialog with "rejected" or "reviewed", the very strings later sent as the new review
        // state, so they must not be changed as if they were mere labels.
        if (m_item.reviewState == u"pending") {
            auto *question = new KoreanWordText(QStringLiteral("이 기록이 맞나요?"), TextRole::itemTitle);
            question->setObjectName(QStringLiteral("record-slot-evidence-question"));
            column->addWidget(question);
            auto *answers = new QHBoxLayout;
            answers->setSpacing(8);
            answers->addWidget(recordSlotDetailButton(QStringLiteral("아니에요"), "outlined",
                                              QStringLiteral("record-slot-evidence-dialog-reject"), true,
                                              [this] { close(QStringLiteral("rejected")); }),
                               1);
            answers->addWidget(recordSlotDetailButton(QStringLiteral("맞아요"), "outlined",
                                              QStringLiteral("record-slot-evidence-dialog-accept"), true,
                                              [this] { close(QStringLiteral("reviewed")); }),
                               1);
            column->addLayout(answers);
        }

        // This result is not a review state, and _showEvidenceActions has to test for it before it
        // treats the string as one.
        column->addWidget(recordSlotDetailButton(QStringLiteral("원래 기록 열기"), "filled",
                                         QStringLiteral("record-slot-evidence-open-record"), true,
                                         [this] { close(evidenceOpenRecord); }));

        auto *toggle = recordSlotDetailButton(m_panelOpen ? QStringLiteral("칸 바꾸기 접기")
                                                  : QStringLiteral("이 기록이 들어갈 칸 바꾸기"),
                                      "text", QStringLiteral("record-slot-evidence-slots-toggle"), true, [this] {
                                          // Folding the panel keeps the ticks, since m_chosen
                                          // belongs to the body and not to the content that is
                                          // rebuilt.
                                          m_panelOpen = !m_panelOpen;
                                          rebuildLater();
                                      });
        column->addWidget(toggle, 0, Qt::AlignLeft);

        if (m_panelOpen) {
            QList<QWidget *> chips;
            for (const RecordSlotDefinitionDto &slot : m_slots) {
                // The press handler outlives this loop, so it needs a key of its own and not a
                // reference to the slot.
                const QString key = slot.key;
                auto *chip = new DFilterChip(slot.displayName, m_chosen.contains(key), [this, key] {
                    // Keys stand in the order they were ticked. Starting from [a], pressing b
                    // gives [a, b], and pressing a then gives [b]. The last key can be removed
                    // too, so the list may become empty.
                    if (m_chosen.contains(key))
                        m_chosen.removeAll(key);
                    else
                        m_chosen.append(key);
                    rebuildLater();
                });
                chip->setObjectName(QStringLiteral("record-slot-evidence-slot-") + key);
                chips.append(chip);
            }
            column->addWidget(new ActionWrap(chips, 6, Qt::AlignLeft));
            // Stays enabled while its request runs; the answer closes the dialog.
            column->addWidget(recordSlotDetailButton(QStringLiteral("칸 저장"), "outlined",
                                             QStringLiteral("record-slot-evidence-slots-save"), true,
                                             [this] { m_saveSlots(m_chosen); }),
                              0, Qt::AlignLeft);
        }
        m_layout->addWidget(m_content);
    }

    // Guarded because the overlay's lifetime is not in this widget's hands; close() checks it
    // before use.
    QPointer<ModalOverlay> m_dialog;
    RecordSlotEvidenceDto m_item;
    QString m_sentenceText;
    QList<RecordSlotDefinitionDto> m_slots;
    // Receives a copy of the ticked keys. Saving does not close the dialog from here; the receiver
    // does that once the service has answered.
    SaveSlots m_saveSlots;
    QStringList m_chosen;
    bool m_panelOpen = false;
    QVBoxLayout *m_layout = nullptr;
    // Null until the first build, which is how build() knows there is nothing to remove.
    QWidget *m_content = nullptr;
};

} // namespace

// Accepts both spellings of a key, such as "voice_memo" and "voiceMemo", and maps them to the same
// label. A new kind needs an entry for each spelling that can arrive.
QString _evidenceKindLabel(const QString &kind)
{
    static const QHash<QString, QString> labels{
        {QStringLiteral("observation"), QStringLiteral("관찰")},
        {QStringLiteral("voice_memo"), QStringLiteral("말 메모")},
        {QStringLiteral("voiceMemo"), QStringLiteral("말 메모")},
        {QStringLiteral("counsel_student"), QStringLiteral("학생 상담")},
        {QStringLiteral("counselStudent"), QStringLiteral("학생 상담")},
        {QStringLiteral("counsel_parent"), QStringLiteral("학부모 상담")},
        {QStringLiteral("counselParent"), QStringLiteral("학부모 상담")},
        {QStringLiteral("counsel_unknown"), QStringLiteral("상담")},
        {QStringLiteral("counselUnknown"), QStringLiteral("상담")},
        {QStringLiteral("counsel"), QStringLiteral("상담")},
        {QStringLiteral("parent_call"), QStringLiteral("통화")},
        {QStringLiteral("parentCall"), QStringLiteral("통화")},
        {QStringLiteral("parent_chat"), QStringLiteral("대화")},
        {QStringLiteral("parentChat"), QStringLiteral("대화")},
        {QStringLiteral("document"), QStringLiteral("서류")},
    };
    // An unlisted key yields an empty string, which the evidence dialog takes as "show no badge".
    return labels.value(kind);
}

// The version a patch is based on. A stored one wins over the item's, because chips and dialogs
// hold copies that can be older: if a copy says 3 and a review was answered with 4, the next patch
// through that copy must send 4 or it would conflict with our own change.
qint64 RecordSlotDetailScreen::_baseVersion(const RecordSlotEvidenceDto &item) const
{
    if (const auto stored = m_evidenceVersions.constFind(item.id); stored != m_evidenceVersions.constEnd())
        return *stored;
    // An item that came without a version is taken to be at version 1.
    return item.version.value_or(1);
}

// Replaces what was known for this id. Called after a successful patch and after a conflict, so in
// both cases the next attempt starts from the version the service reported.
void RecordSlotDetailScreen::_storeVersion(const QString &evidenceId, qint64 version)
{
    m_evidenceVersions.insert(evidenceId, version);
}

// --- the proposal ----------------------------------------------------------------------

QWidget *RecordSlotDetailScreen::_proposalSection(const RecordSlotDetailDto &detail)
{
    // Both drafts are dereferenced unchecked, so this may be called only for a detail that has a
    // current draft and a proposal.
    const OutputDto &current = *detail.current;
    const OutputDto &proposal = *detail.proposal;
    // Collects the evidence of the whole current draft, not sentence by sentence. Evidence that
    // merely moved to another sentence therefore does not count as new.
    QSet<QString> cited;
    for (const OutputSentenceDto &sentence : current.sentences)
        for (const QString &id : sentence.evidenceIds)
            cited.insert(id);

    QList<QWidget *> currentCards;
    for (const OutputSentenceDto &sentence : current.sentences)
        currentCards.append(_sentence(current, sentence, detail));
    QList<QWidget *> proposalCards;
    for (const OutputSentenceDto &sentence : proposal.sentences) {
        // One uncited id is enough. If the current draft cites a and b, a proposed sentence with
        // [a, c] is fresh and one with [b] is not. A sentence without evidence is not fresh
        // either, as any_of is false on an empty range.
        const bool fresh = std::any_of(sentence.evidenceIds.cbegin(), sentence.evidenceIds.cend(),
                                       [&cited](const QString &id) { return !cited.contains(id); });
        proposalCards.append(_proposalSentence(detail, proposal, sentence, fresh));
    }

    auto *section = new QWidget;
    section->setObjectName(QStringLiteral("record-slot-proposal"));
    auto *column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(new ProposalColumns(
        _proposalColumn(currentCards, QStringLiteral("현재 초안"), QStringLiteral("record-slot-proposal-current")),
        _proposalColumn(proposalCards, QStringLiteral("새 초안"), QStringLiteral("record-slot-proposal-new"))));

    // The button can be pressed long after this call has returned, so the handler keeps a copy and
    // not the reference.
    RecordSlotDetailDto shown = detail;
    // All three actions are off while a request runs. Merging also needs at least one ticked
    // sentence, and this is read only when the section is built, so a tick has to trigger a
    // rebuild.
    QList<QWidget *> actions{
        recordSlotDetailButton(QStringLiteral("바꾸기"), "filled", QStringLiteral("record-slot-proposal-accept"), !m_busy,
                       [this, shown] {
                           launchDetached(_acceptProposal(shown), QStringLiteral("record slot proposal accept"));
                       }),
        recordSlotDetailButton(QStringLiteral("골라 넣기"), "outlined", QStringLiteral("record-slot-proposal-merge"),
                       !m_busy && !m_pickedProposalSentences.isEmpty(),
                       [this] { launchDetached(_mergeProposal(), QStringLiteral("record slot proposal merge")); }),
        recordSlotDetailButton(QStringLiteral("그대로 두기"), "outlined", QStringLiteral("record-slot-proposal-dismiss"), !m_busy,
                       [this] { launchDetached(_dismissProposal(), QStringLiteral("record slot proposal dismiss")); }),
    };
    column->addWidget(new ActionWrap(actions, 8, Qt::AlignRight));
    return section;
}

QWidget *RecordSlotDetailScreen::_proposalColumn(const QList<QWidget *> &cards, const QString &heading,
                                                 const QString &objectName)
{
    auto *box = new QWidget;
    box->setObjectName(objectName);
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto *title = new KoreanWordText(heading, TextRole::itemTitle);
    title->setObjectName(objectName + QStringLiteral("-title"));
    column->addWidget(title);
    // The column's layout takes the cards over and shows them in the order of the draft's
    // sentences.
    for (QWidget *card : cards)
        column->addWidget(card);
    return box;
}

QWidget *RecordSlotDetailScreen::_proposalSentence(const RecordSlotDetailDto &detail, const OutputDto &proposal,
                                                   const OutputSentenceDto &sentence, bool newEvidence)
{
    const QStringList flags = _sentenceFlags(sentence);
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    const QString id = sentence.id;
    std::function<void(bool)> onTicked;
    // While a request runs the handler stays empty and the row is disabled as well, so the
    // selection cannot change under a merge that is under way.
    if (!m_busy)
        onTicked = [this, id](bool ticked) {
            // Removing first keeps an id in the list at most once, even if the same tick is
            // reported twice. The list is in the order of ticking, and _mergeProposal passes it on
            // like that.
            m_pickedProposalSentences.removeAll(id);
            if (ticked)
                m_pickedProposalSentences.append(id);
            // Builds the view anew so that the merge button is enabled by the first tick and
            // disabled when the last one is taken away.
            _rebuild();
        };
    auto *pick = new DsCheckRow(m_pickedProposalSentences.contains(id), sentence.text, QString(), std::move(onTicked));
    pick->setObjectName(QStringLiteral("record-slot-proposal-pick-") + id);
    pick->setEnabled(!m_busy);
    column->addWidget(pick);

    QList<QWidget *> marks;
    if (newEvidence) {
        auto *fresh = new ui::phone::DBadge(QStringLiteral("새 근거"), BadgeTone::apricot);
        fresh->setObjectName(QStringLiteral("record-slot-proposal-new-evidence-") + id);
        marks.append(fresh);
    }
    // The proposal is passed as the output here, so achievement chips look up their citation in
    // its snapshot and not in that of the current draft.
    marks += _evidenceWidgets(proposal, sentence, detail);
    for (const QString &flag : flags) {
        auto *badge = new ui::phone::DBadge(recordSlotFlagLabel(flag), BadgeTone::orange);
        badge->setObjectName(QStringLiteral("record-slot-proposal-flag"));
        marks.append(badge);
    }
    if (!marks.isEmpty())
        column->addWidget(new ActionWrap(marks, 6, Qt::AlignLeft));
    // A second pass over the same flags: the short badges share one wrapping row above, while each
    // explanation needs a line of its own.
    for (const QString &flag : flags) {
        auto *explanation = new KoreanWordText(recordSlotFlagExplanation(flag), TextRole::caption);
        explanation->setColorOverride(tokens::warning);
        explanation->setObjectName(QStringLiteral("record-slot-proposal-explanation"));
        column->addWidget(explanation);
    }
    // One flag is enough to turn the border to the warning colour.
    auto *card = new ui::phone::DCard(body, QMargins(14, 12, 14, 12), tokens::white,
                                      flags.isEmpty() ? tokens::border : tokens::warning);
    card->setObjectName(QStringLiteral("record-slot-proposal-sentence-") + id);
    return card;
}

// Replaces the current draft with the proposal. A confirmed record is asked about first, since
// replacing it undoes the confirmation; otherwise the request goes out at once.
QCoro::Task<> RecordSlotDetailScreen::_acceptProposal(RecordSlotDetailDto detail)
{
    // The screen can be destroyed while the dialog is open. This pointer lives in the coroutine
    // and shows that afterwards, before any member is touched.
    QPointer<RecordSlotDetailScreen> self(this);
    // Either mark counts, the status of the current draft or the state of the slot, so the warning
    // also appears when just one of them says confirmed.
    const bool confirmed = (detail.current && detail.current->status == u"confirmed") || detail.state == u"confirmed";
    if (confirmed) {
        DModalOptions options;
        options.showClose = false;
        auto asking = showDModal<bool>(
            this, QStringLiteral("새 초안으로 바꿀까요?"),
            [this](ModalOverlay &dialog) {
                QPointer<ModalOverlay> overlay(&dialog);
                DModalParts parts;
                auto *text = new KoreanWordText(QStringLiteral("확정이 풀려요."), TextRole::body);
                text->setObjectName(QStringLiteral("record-slot-proposal-accept-warning"));
                parts.body = text;
                QWidget *cancel = dAssistiveButton(this, QStringLiteral("취소"));
                // The name goes on the inner child of the pressable and not on the wrapper the
                // helper returns. If the helper returned another type, the name would simply be
                // skipped.
                if (auto *pressable = qobject_cast<DPressable *>(cancel))
                    pressable->child()->setObjectName(QStringLiteral("record-slot-proposal-accept-cancel"));
                QWidget *replace = dFilledButton(QStringLiteral("바꾸기"), [overlay] {
                    if (overlay && !overlay->isClosing())
                        overlay->pop(std::any(true));
                });
                if (auto *pressable = qobject_cast<DPressable *>(replace))
                    pressable->child()->setObjectName(QStringLiteral("record-slot-proposal-accept-confirm"));
                parts.actions = {cancel, replace};
                return parts;
            },
            options);
        const std::optional<bool> answer = co_await std::move(asking);
        // Only an explicit true goes on. A dialog closed without an answer counts as a refusal.
        // The test of self has to come first.
        if (!self || !answer || !*answer)
            co_return;
    }
    // Checked after the dialog and not before it, because the client may have gone while the
    // question was open.
    if (!m_args.client)
        co_return;
    auto accepting = _runProposalAction(_unread(m_args.client->acceptRecordSlotProposal(m_args.card.draftId)));
    co_await std::move(accepting);
}

QCoro::Task<> RecordSlotDetailScreen::_mergeProposal()
{
    // The button is already disabled without a selection; this repeats the rule at the point where
    // the request is made, so an empty merge is not sent whoever calls.
    if (m_pickedProposalSentences.isEmpty() || !m_args.client)
        co_return;
    auto merging = _runProposalAction(
        _unread(m_args.client->mergeRecordSlotProposal(m_args.card.draftId, m_pickedProposalSentences)));
    co_await std::move(merging);
}

QCoro::Task<> RecordSlotDetailScreen::_dismissProposal()
{
    if (!m_args.client)
        co_return;
    auto dismissing = _runProposalAction(_unread(m_args.client->dismissRecordSlotProposal(m_args.card.draftId)));
    co_await std::move(dismissing);
}

// The common path of accept, merge and dismiss. Each hands in its request with the answer stripped
// by _unread, so _change can treat them alike.
QCoro::Task<> RecordSlotDetailScreen::_runProposalAction(QCoro::Task<> request)
{
    // The detail the service answers with is not used: the reload reads it.
    auto changing = _change(std::move(request));
    co_await std::move(changing);
}

// --- evidence ----------------------------------------------------------------------------

QList<QWidget *> RecordSlotDetailScreen::_evidenceWidgets(const OutputDto &output, const OutputSentenceDto &sentence,
                                                          const RecordSlotDetailDto &detail)
{
    // Builds the chips in reading order: each evidence chip, followed by its two review buttons if
    // it is pending, and then the achievements. Both the current draft and the proposal use it.
    QList<QWidget *> widgets;
    for (qsizetype i = 0; i < sentence.evidenceIds.size(); ++i) {
        // Stays -1 when the sentence cites evidence that the detail does not contain. Such a chip
        // is still shown but disabled, so the citation remains visible.
        const qsizetype position = evidencePosition(detail, sentence.evidenceIds[i]);
        const std::optional<RecordSlotEvidenceDto> item =
            position >= 0 ? std::optional<RecordSlotEvidenceDto>(detail.evidence[position]) : std::nullopt;
        // The sentence's labels run parallel to its ids. If that list is shorter, the item's own
        // label is used, and with no item the label stays empty for the numbering below.
        QString label = i < sentence.evidenceLabels.size() ? sentence.evidenceLabels[i]
            : item                                         ? item->label
                                                           : QString();
        const QString trimmed = text::trim(label);
        // Numbers by the place in the detail's evidence list, so the same evidence has the same
        // number in each sentence: index 4 becomes "근거 5". For evidence not found, the place
        // within the sentence is used instead.
        if (trimmed.isEmpty() || isInternalEvidenceLabel(trimmed))
            label = QStringLiteral("근거 %1").arg((position >= 0 ? position : i) + 1);

        std::function<void()> onTap;
        if (item) {
            // The handler needs copies, because the detail, the sentence and this loop's item may
            // all be gone when the chip is pressed.
            const RecordSlotEvidenceDto found = *item;
            const QString text = sentence.text;
            onTap = [this, found, text, label] {
                launchDetached(_showEvidenceActions(found, text, label), QStringLiteral("record slot evidence dialog"));
            };
        }
        auto *chip = new DFilterChip(label, false, onTap);
        // Evidence can be cited by several sentences, so the name is made of the sentence id and
        // the position and not of the evidence id.
        chip->setObjectName(QStringLiteral("record-slot-evidence-chip-%1-%2").arg(sentence.id).arg(i));
        chip->setEnabled(item.has_value());
        widgets.append(chip);

        // A shortcut to the same _reviewEvidence that the dialog ends in, without opening the
        // dialog. A pending item is present by definition, so the copy below is valid.
        if (item && item->reviewState == u"pending") {
            const RecordSlotEvidenceDto found = *item;
            widgets.append(recordSlotDetailButton(QStringLiteral("맞아요"), "text",
                                          QStringLiteral("record-slot-evidence-accept-%1-%2").arg(sentence.id).arg(i),
                                          !m_busy, [this, found] {
                                              launchDetached(_reviewEvidence(found, QStringLiteral("reviewed")),
                                                             QStringLiteral("record slot evidence review"));
                                          }));
            widgets.append(recordSlotDetailButton(QStringLiteral("아니에요"), "text",
                                          QStringLiteral("record-slot-evidence-reject-%1-%2").arg(sentence.id).arg(i),
                                          !m_busy, [this, found] {
                                              launchDetached(_reviewEvidence(found, QStringLiteral("rejected")),
                                                             QStringLiteral("record slot evidence review"));
                                          }));
        }
    }
    for (qsizetype i = 0; i < sentence.achievementLabels.size(); ++i) {
        const QString entry = sentence.achievementLabels[i];
        std::optional<AchievementCitationDto> citation;
        // The sentence carries just labels; code, level and description are in the output's
        // snapshot. The first achievement with exactly this label is taken, and without a snapshot
        // the citation stays empty.
        if (output.snapshot)
            for (const AchievementCitationDto &achievement : output.snapshot->achievements)
                if (achievement.label == entry) {
                    citation = achievement;
                    break;
                }
        auto *chip = new DFilterChip(QStringLiteral("성취 ") + entry, false, [this, citation] {
            // Without a matching citation there is nothing to show.
            if (citation)
                launchDetached(_showAchievement(*citation), QStringLiteral("record slot achievement dialog"));
        });
        chip->setObjectName(QStringLiteral("record-slot-achievement-chip-%1-%2").arg(sentence.id).arg(i));
        widgets.append(chip);
    }
    return widgets;
}

// Sends one new review state and handles three outcomes: success reloads, a version conflict
// reloads with a notice, and other errors show a message and leave the detail as it is.
QCoro::Task<> RecordSlotDetailScreen::_reviewEvidence(RecordSlotEvidenceDto item, QString reviewState)
{
    QPointer<RecordSlotDetailScreen> self(this);
    QPointer<ApiClient> client = m_args.client;
    if (!client)
        co_return;
    // Set before the request goes out, so that controls built from m_busy are off while it runs.
    // Each way out below that leaves the screen alive has to clear it again.
    _setBusy(true);
    ApiClient::EvidencePatch patch;
    patch.reviewState = reviewState;
    try {
        auto patching = client->patchEvidence(item.id, _baseVersion(item), patch);
        const EvidenceItemDto answered = co_await std::move(patching);
        // The patch has been answered even if the screen is gone by now; just the follow-up work
        // is dropped.
        if (self) {
            // Stored before the reload, so a further patch made before the new detail arrives is
            // already based on the right version.
            _storeVersion(item.id, answered.version);
            _changed();
            _reload();
        }
    } catch (const EvidenceVersionConflict &conflict) {
        if (!self)
            co_return;
        // The conflict brings the version the service now has. The rejected review is not sent
        // again by itself: the teacher sees the reloaded item and decides anew.
        _storeVersion(item.id, conflict.current().version);
        _changed();
        // Told once the reloaded detail is on screen.
        m_noticeAfterLoad = QStringLiteral("다른 곳에서 먼저 바뀌었어요. 새로 불러왔어요.");
        _reload();
    } catch (...) {
        if (self)
            _message(recordSlotErrorMessage(std::current_exception()));
    }
    // Reached after success, after a conflict and after other errors. The earlier return in the
    // conflict branch is taken only when there is no screen left to unlock.
    if (self)
        _setBusy(false);
}

// Opens the dialog, waits for its result and acts on it. Saving slots does not pass through the
// result: it runs as a separate task while this one is still waiting.
QCoro::Task<> RecordSlotDetailScreen::_showEvidenceActions(RecordSlotEvidenceDto item, QString sentenceText,
                                                           QString label)
{
    QPointer<RecordSlotDetailScreen> self(this);
    DModalOptions options;
    options.size = DModalSize::medium;
    const QString title = text::trim(label).isEmpty() ? QStringLiteral("근거") : label;
    // Read before the dialog opens, so its slot choice stays the same for as long as it is shown.
    const QList<RecordSlotDefinitionDto> slots = m_args.catalog.readySlots();
    const QString startSlot = m_args.card.slotKey;
    auto shown = showDModal<QString>(
        this, title,
        [self, item, sentenceText, slots, startSlot](ModalOverlay &dialog) {
            // The save task may finish after the dialog was closed, so it gets a guarded pointer
            // and not the reference.
            QPointer<ModalOverlay> overlay(&dialog);
            DModalParts parts;
            parts.body = new EvidenceDialogBody(dialog, item, sentenceText, slots, startSlot,
                                                [self, overlay, item](QStringList chosen) {
                                                    if (self)
                                                        launchDetached(self->saveSlots(overlay, item, std::move(chosen)),
                                                                       QStringLiteral("record slot evidence slots"));
                                                });
            return parts;
        },
        options);
    const std::optional<QString> chosen = co_await std::move(shown);
    // No value means nothing was decided, as when the dialog is dismissed or when saveSlots closes
    // it with a bare pop(). No review may be sent then.
    if (!self || !chosen)
        co_return;
    // Leaves before the review call below, which would otherwise send "open" as a review state.
    if (*chosen == evidenceOpenRecord) {
        // The callback is optional; without one the dialog just closes.
        if (m_args.openRecordId)
            m_args.openRecordId(item.recordId);
        co_return;
    }
    // What remains is "reviewed" or "rejected", which is passed on unchanged.
    auto reviewing = _reviewEvidence(item, *chosen);
    co_await std::move(reviewing);
}

// Saves the ticked slots for the evidence and then closes the dialog. The dialog can be closed by
// hand while the request runs, so each outcome checks it again before touching it.
QCoro::Task<> RecordSlotDetailScreen::saveSlots(QPointer<ModalOverlay> dialog, RecordSlotEvidenceDto item,
                                                QStringList slots)
{
    QPointer<RecordSlotDetailScreen> self(this);
    QPointer<ApiClient> client = m_args.client;
    if (!client)
        co_return;
    // Evaluated anew at each call, since the answer may differ before and after the wait. It
    // refers to the coroutine's own parameter, which lives as long as the coroutine does.
    const auto dialogOpen = [&dialog] { return dialog && !dialog->isClosing(); };
    ApiClient::EvidencePatch patch;
    patch.slotOverride = slots;
    // Set whatever was chosen, as the dialog also allows all slots to be unticked and the list may
    // be empty.
    patch.includeSlotOverride = true;
    try {
        auto patching = client->patchEvidence(item.id, _baseVersion(item), patch);
        const EvidenceItemDto answered = co_await std::move(patching);
        if (!self)
            co_return;
        // Kept even if the dialog was closed in the meantime, because the change has been made and
        // later patches must build on it.
        _storeVersion(item.id, answered.version);
        // The list reloads once the editor's dialog closes.
        if (dialogOpen()) {
            // Closed without a value, so the waiting _showEvidenceActions ends without sending a
            // review.
            dialog->pop();
            _reload();
        }
    } catch (const EvidenceVersionConflict &conflict) {
        if (!self)
            co_return;
        // With this version stored, saving again from a newly opened dialog is based on what the
        // service has now and does not repeat the same conflict.
        _storeVersion(item.id, conflict.current().version);
        if (dialogOpen()) {
            dialog->pop();
            // The selection is lost with the dialog and is not sent again, which is why the notice
            // asks the teacher to save once more.
            m_noticeAfterLoad = QStringLiteral("다른 곳에서 바뀐 내용을 새로 불러왔어요. 다시 저장해 주세요.");
            _reload();
        }
    } catch (...) {
        // The dialog is closed first, so the message appears on the screen itself and not behind
        // an open dialog. No version is stored, as the failure reported none.
        if (self && dialogOpen()) {
            dialog->pop();
            _message(recordSlotErrorMessage(std::current_exception()));
        }
    }
}

// Purely for reading: the citation is held by value for as long as the dialog is open, and nothing
// is sent or reloaded afterwards.
QCoro::Task<> RecordSlotDetailScreen::_showAchievement(AchievementCitationDto achievement)
{
    DModalOptions options;
    options.size = DModalSize::large;
    auto shown = showDModal<bool>(
        this, QStringLiteral("성취 ") + achievement.label,
        [achievement](ModalOverlay &) {
            auto *body = new QWidget;
            body->setObjectName(QStringLiteral("record-slot-achievement-dialog"));
            auto *column = new QVBoxLayout(body);
            column->setContentsMargins(0, 0, 0, 0);
            column->setSpacing(8);
            auto *code = new KoreanWordText(achievement.code, TextRole::itemTitle);
            code->setObjectName(QStringLiteral("record-slot-achievement-code"));
            column->addWidget(code);
            // Not each citation names an element; the line is left out so that no empty gap
            // appears between code and level.
            if (!achievement.element.isEmpty()) {
                auto *element = new KoreanWordText(achievement.element, TextRole::body);
                element->setObjectName(QStringLiteral("record-slot-achievement-element"));
                column->addWidget(element);
            }
            auto *level = new KoreanWordText(achievement.level + QStringLiteral(" · ") + achievement.description,
                                             TextRole::body);
            level->setColorOverride(tokens::strongSecondary);
            level->setObjectName(QStringLiteral("record-slot-achievement-level"));
            column->addWidget(level);
            DModalParts parts;
            parts.body = body;
            return parts;
        },
        options);
    // The result is ignored. No member is used after the wait, so unlike the other dialogs this
    // one needs no guard for the screen.
    co_await std::move(shown);
}

} // namespace norvash
