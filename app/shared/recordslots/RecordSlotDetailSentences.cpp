// The sentence list of the record-slot editor and the operations that change
// the sentences on the service or record the teacher's judgement of one.
#include "shared/recordslots/RecordSlotDetailScreen.h"

#include "api/ApiClient.h"
#include "core/Async.h"
#include "shared/recordslots/RecordSlotLabels.h"
#include "shared/recordslots/RecordSlotSentenceDialog.h"
#include "shared/review/BiasReview.h"
#include "shared/review/EvidenceGateReview.h"
#include "ui/DModal.h"
#include "ui/KitIcons.h"
#include "ui/KitText.h"
#include "ui/KoreanWordText.h"
#include "ui/PhoneKit.h"
#include "ui/ReorderableColumn.h"
#include "ui/Tokens.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace norvash {

namespace {

using ui::phone::BadgeTone;

// Builds one icon button of a sentence card's action row. The icon's tint is chosen here from
// `enabled` and is not updated afterwards, so a change of state needs a new button. It is made
// without a parent; the layout it is added to gives it one.
QToolButton *sentenceIconAction(KitIcon icon, const QString &label, const QString &objectName, bool enabled,
                                std::function<void()> onPressed)
{
    auto *button = new QToolButton;
    button->setIcon(kitIcon(icon, 18, QColor::fromRgba(enabled ? tokens::strongSecondary : tokens::disabled)));
    button->setIconSize(QSize(18, 18));
    button->setAutoRaise(true);
    button->setToolTip(label);
    button->setAccessibleName(label);
    button->setObjectName(objectName);
    button->setCursor(Qt::PointingHandCursor);
    button->setEnabled(enabled);
    QObject::connect(button, &QToolButton::clicked, button, [onPressed] { onPressed(); });
    return button;
}

// Joins a role and a sentence id into a widget name: "up" and "s1" give
// "record-slot-sentence-up-s1". `_sentence` names the handle through this and `_sentenceList`
// looks it up the same way, so both must pass the same role.
QString sentenceObjectName(const char *what, const QString &sentenceId)
{
    return QStringLiteral("record-slot-sentence-") + QLatin1String(what) + QLatin1Char('-') + sentenceId;
}

} // namespace

QWidget *RecordSlotDetailScreen::_sentenceList(const RecordSlotDetailDto &detail, const OutputDto &output)
{
    const bool confirmed = output.status == u"confirmed";
    // `confirmed` is fixed when the list is built, while `m_busy` is read at the moment of the
    // drop, so a drop made during a running change is ignored.
    auto *column = new ReorderableColumn(10, [this, confirmed](int oldIndex, int newIndex) {
        if (m_busy || confirmed)
            return;
        launchDetached(_reorder(oldIndex, newIndex), QStringLiteral("record slot sentence reorder"));
    });
    column->setObjectName(QStringLiteral("record-slot-sentences"));
    for (const OutputSentenceDto &sentence : output.sentences) {
        QWidget *card = _sentence(output, sentence, detail);
        // The handle is buried in the card's layouts, so it is found by name; a name that did not
        // match would hand over a null handle.
        column->addItem(card, card->findChild<QWidget *>(sentenceObjectName("handle", sentence.id)));
    }
    return column;
}

QWidget *RecordSlotDetailScreen::_sentence(const OutputDto &output, const OutputSentenceDto &sentence,
                                           const RecordSlotDetailDto &detail)
{
    // The full list is kept beside the shown one: "needs_review" gets neither a badge nor an
    // explanation, yet it still counts for the border colour at the end. A sentence with that flag
    // alone has no badges but a warning border.
    const QStringList flags = _sentenceFlags(sentence);
    QStringList shownFlags = flags;
    shownFlags.removeAll(QStringLiteral("needs_review"));

    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    // The chips and flag badges, with the drag handle at the right.
    QList<QWidget *> marks = _evidenceWidgets(output, sentence, detail);
    for (const QString &flag : shownFlags) {
        auto *badge = new ui::phone::DBadge(recordSlotFlagLabel(flag), BadgeTone::orange);
        badge->setObjectName(QStringLiteral("record-slot-sentence-flag"));
        marks.append(badge);
    }
    auto *top = new QHBoxLayout;
    top->setContentsMargins(0, 0, 0, 0);
    top->addWidget(new ActionWrap(marks, 6, Qt::AlignLeft), 1);
    auto *handle = new KitIconView(KitIcon::dragHandle, 20, QColor::fromRgba(tokens::muted));
    handle->setObjectName(sentenceObjectName("handle", sentence.id));
    handle->setToolTip(QStringLiteral("끌어서 순서 바꾸기"));
    handle->setAccessibleName(QStringLiteral("끌어서 순서 바꾸기"));
    top->addWidget(handle, 0, Qt::AlignTop);
    column->addLayout(top);

    auto *text = new BiasHighlightedSentence(sentence);
    text->setObjectName(sentenceObjectName("text", sentence.id));
    column->addWidget(text);
    // Same list and order as the badges above, so each explanation can be matched to its badge.
    for (const QString &flag : shownFlags) {
        auto *explanation = new KoreanWordText(recordSlotFlagExplanation(flag), TextRole::caption);
        explanation->setColorOverride(tokens::warning);
        explanation->setObjectName(QStringLiteral("record-slot-sentence-explanation"));
        column->addWidget(explanation);
    }

    // The panels' coroutines can be started by a later press, so they check the screen through
    // this pointer before calling into it. `output` and `sentence` are captured as copies because
    // the references passed in are only good during this call.
    QPointer<RecordSlotDetailScreen> self(this);
    column->addWidget(new BiasReviewPanel(
        sentence,
        [self, output, sentence](QString flagKind, QString judgment) -> QCoro::Task<> {
            if (!self)
                co_return;
            // Captures belong to the lambda object, not to the coroutine's frame. They are all
            // used up before the `co_await`, and nothing after it may read them, since the panel
            // holding the lambda could be gone by then.
            auto judging = self->_patchBias(output, sentence, std::move(flagKind), std::move(judgment));
            co_await std::move(judging);
        },
        [this, output, sentence, detail] {
            launchDetached(_edit(output, sentence, detail), QStringLiteral("record slot sentence edit"));
        }));
    column->addWidget(new EvidenceGateReviewPanel(sentence, [self, output, sentence]() -> QCoro::Task<> {
        if (!self)
            co_return;
        auto confirming = self->_patchEvidenceGate(output, sentence);
        co_await std::move(confirming);
    }));

    // A confirmed output loses only this row of edit, move and delete actions; the two review
    // panels above are added either way.
    if (output.status != u"confirmed") {
        const QStringList ids = [&output] {
            QStringList list;
            for (const OutputSentenceDto &each : output.sentences)
                list.append(each.id);
            return list;
        }();
        // Position of the first sentence with this id, which decides the arrows: of three
        // sentences, index 0 disables "up" and index 2 disables "down". An id that is not found
        // gives -1 and disables both.
        const qsizetype index = ids.indexOf(sentence.id);
        auto *actions = new QHBoxLayout;
        actions->setContentsMargins(0, 0, 0, 0);
        actions->setSpacing(4);
        auto *edit = new QPushButton(QStringLiteral("고치기"));
        edit->setProperty("dKind", QStringLiteral("text"));
        edit->setObjectName(sentenceObjectName("edit", sentence.id));
        edit->setCursor(Qt::PointingHandCursor);
        edit->setAutoDefault(false);
        edit->setEnabled(!m_busy);
        // The handlers of this row hold copies taken when the card was built, so what they send
        // reflects the output as it was drawn then.
        connect(edit, &QPushButton::clicked, this, [this, output, sentence, detail] {
            launchDetached(_edit(output, sentence, detail), QStringLiteral("record slot sentence edit"));
        });
        actions->addWidget(edit);
        actions->addStretch(1);
        actions->addWidget(sentenceIconAction(KitIcon::arrowUp, QStringLiteral("위로"), sentenceObjectName("up", sentence.id),
                                              !m_busy && index > 0, [this, output, sentence] {
                                                  launchDetached(_move(output, sentence, -1),
                                                                 QStringLiteral("record slot sentence move"));
                                              }));
        actions->addWidget(sentenceIconAction(KitIcon::arrowDown, QStringLiteral("아래로"),
                                              sentenceObjectName("down", sentence.id),
                                              !m_busy && index >= 0 && index < ids.size() - 1, [this, output, sentence] {
                                                  launchDetached(_move(output, sentence, 1),
                                                                 QStringLiteral("record slot sentence move"));
                                              }));
        actions->addWidget(sentenceIconAction(KitIcon::trash, QStringLiteral("삭제"), sentenceObjectName("delete", sentence.id),
                                              !m_busy, [this, output, sentence] {
                                                  launchDetached(_delete(output, sentence),
                                                                 QStringLiteral("record slot sentence delete"));
                                              }));
        column->addLayout(actions);
    }

    auto *card = new ui::phone::DCard(body, QMargins(16, 14, 16, 12), tokens::white,
                                      flags.isEmpty() ? tokens::border : tokens::warning);
    card->setObjectName(sentenceObjectName("card", sentence.id));
    m_sentenceAnchors.insert(sentence.id, card);
    return card;
}

// --- operations --------------------------------------------------------------------------

QCoro::Task<> RecordSlotDetailScreen::_replace(QCoro::Task<OutputDto> request)
{
    // Shared last step of move, reorder, edit and add. The `OutputDto` that the request answers
    // with is not read here. The task sits in a named local so that it lives in this coroutine's
    // frame until the await ends.
    auto changing = _change(_unread(std::move(request)));
    co_await std::move(changing);
}

// Moves a sentence by `step` places, -1 for up and 1 for down, and sends the complete new id order
// rather than the step. Parameters are taken by value because a coroutine can outlive its caller's
// arguments.
QCoro::Task<> RecordSlotDetailScreen::_move(OutputDto output, OutputSentenceDto sentence, int step)
{
    QStringList ids;
    for (const OutputSentenceDto &each : output.sentences)
        ids.append(each.id);
    // A repeated id moves its first occurrence.
    const qsizetype from = ids.indexOf(sentence.id);
    // With ids a, b, c, moving b by -1 gives from 1 and to 0, so b, a, c is sent. Moving a by -1
    // gives to -1, which the signed type can hold and the next check refuses.
    const qsizetype to = from + step;
    if (from < 0 || to < 0 || to >= ids.size() || !m_args.client)
        co_return;
    // `QList::move` requires both indexes to be in range, so the check above has to come first.
    ids.move(from, to);
    auto ordering = m_args.client->orderOutputSentences(output.id, ids);
    auto replacing = _replace(std::move(ordering));
    co_await std::move(replacing);
}

// Handles a drop from the list. Unlike `_move` it gets positions, not a copied output, and applies
// them to the detail the screen holds now, so it checks that a current output exists and that the
// positions fit it.
QCoro::Task<> RecordSlotDetailScreen::_reorder(int oldIndex, int newIndex)
{
    if (!m_detail || !m_detail->current || !m_args.client)
        co_return;
    // A reference into `m_detail`, which may be replaced while a request runs; it must not be used
    // after the `co_await`.
    const OutputDto &output = *m_detail->current;
    QStringList ids;
    for (const OutputSentenceDto &each : output.sentences)
        ids.append(each.id);
    // `newIndex` may equal the size, since it names a gap between sentences counted before the
    // removal, and the last gap lies behind the last sentence.
    if (oldIndex < 0 || oldIndex >= ids.size() || newIndex < 0 || newIndex > ids.size())
        co_return;
    // Taking the sentence out shifts everything behind it down by one, hence the -1 for a downward
    // move. With a, b, c, old 0 and new 2, the removal leaves b, c and the insert at 1 gives b, a,
    // c; new 3 inserts at 2 and gives b, c, a.
    const QString moved = ids.takeAt(oldIndex);
    ids.insert(newIndex > oldIndex ? newIndex - 1 : newIndex, moved);
    auto ordering = m_args.client->orderOutputSentences(output.id, ids);
    auto replacing = _replace(std::move(ordering));
    co_await std::move(replacing);
}

// Asks for confirmation first and creates the request only after a yes, so cancelling sends
// nothing.
QCoro::Task<> RecordSlotDetailScreen::_delete(OutputDto output, OutputSentenceDto sentence)
{
    QPointer<RecordSlotDetailScreen> self(this);
    DModalOptions options;
    options.size = DModalSize::small;
    options.showClose = false;
    auto asking = showDModal<bool>(
        this, QStringLiteral("문장을 지울까요?"),
        [this](ModalOverlay &dialog) {
            // The button's handler may run when the overlay is already closing or gone. The
            // guarded pointer covers the second case and `isClosing` the first, so a double click
            // pops once.
            QPointer<ModalOverlay> overlay(&dialog);
            DModalParts parts;
            parts.body = new KoreanWordText(QStringLiteral("지우면 되돌릴 수 없어요."), TextRole::body);
            QWidget *cancel = dAssistiveButton(this, QStringLiteral("취소"));
            cancel->setObjectName(QStringLiteral("record-slot-delete-cancel"));
            QWidget *remove = dDestructiveButton(QStringLiteral("지우기"), [overlay] {
                // The `std::any` has to hold a plain `bool`, the type `showDModal<bool>` is asked
                // for.
                if (overlay && !overlay->isClosing())
                    overlay->pop(std::any(true));
            });
            remove->setObjectName(QStringLiteral("record-slot-delete-confirm"));
            parts.actions = {cancel, remove};
            return parts;
        },
        options);
    const std::optional<bool> answer = co_await std::move(asking);
    // `self` must be tested first: the screen can be destroyed while the dialog is open, and
    // `m_args` is a member of it. No answer counts the same as a no.
    if (!self || !answer || !*answer || !m_args.client)
        co_return;
    auto deleting = _change(_unread(m_args.client->deleteOutputSentence(output.id, sentence.id)));
    co_await std::move(deleting);
}

// Opens the sentence dialog filled with the current text and evidence ids, offering the evidence
// of `detail`, then patches the sentence with what comes back.
QCoro::Task<> RecordSlotDetailScreen::_edit(OutputDto output, OutputSentenceDto sentence, RecordSlotDetailDto detail)
{
    QPointer<RecordSlotDetailScreen> self(this);
    auto asking = showRecordSlotSentenceDialog(this, QStringLiteral("문장 고치기"), detail.evidence, sentence.text,
                                               sentence.evidenceIds);
    const std::optional<RecordSlotSentenceEdit> edit = co_await std::move(asking);
    // A dismissed dialog and an empty text both end here without a request, so a sentence cannot
    // be emptied by editing it; removal goes through `_delete`.
    if (!self || !edit || edit->text.isEmpty() || !m_args.client)
        co_return;
    // Text and evidence both go, changed or not.
    auto patching = m_args.client->patchOutputSentence(output.id, sentence.id, edit->text, edit->evidenceIds);
    auto replacing = _replace(std::move(patching));
    co_await std::move(replacing);
}

// Uses the same dialog as `_edit`, but starts with no text and no evidence chosen. The same checks
// follow the wait, the screen's existence first.
QCoro::Task<> RecordSlotDetailScreen::_add(OutputDto output, RecordSlotDetailDto detail)
{
    QPointer<RecordSlotDetailScreen> self(this);
    auto asking = showRecordSlotSentenceDialog(this, QStringLiteral("문장 추가"), detail.evidence, QString(), {});
    const std::optional<RecordSlotSentenceEdit> edit = co_await std::move(asking);
    if (!self || !edit || edit->text.isEmpty() || !m_args.client)
        co_return;
    // Where the sentence goes is the service's choice.
    auto creating = m_args.client->createOutputSentence(output.id, edit->text, edit->evidenceIds);
    auto replacing = _replace(std::move(creating));
    co_await std::move(replacing);
}

QCoro::Task<> RecordSlotDetailScreen::_patchEvidenceGate(OutputDto output, OutputSentenceDto sentence)
{
    if (!m_args.client)
        co_return;
    // Copied into a local so that the callback below can hold the id by value instead of the whole
    // sentence.
    const QString id = sentence.id;
    auto confirming = _change(
        _unread(m_args.client->patchOutputSentenceEvidenceGate(output.id, sentence.id)),
        QStringLiteral("근거 확인을 저장하지 못했어요."), [this, id] {
            m_locallyBlocked.removeAll(id);
            // Told once the reloaded detail is on screen.
            m_noticeAfterLoad = QStringLiteral("근거 확인을 저장했어요.");
        });
    co_await std::move(confirming);
}

// Saves the judgement of one flag, named by `flagKind`. It works like `_patchEvidenceGate` and
// also lifts the sentence's local block, but it sets no notice to be shown after the reload.
QCoro::Task<> RecordSlotDetailScreen::_patchBias(OutputDto output, OutputSentenceDto sentence, QString flagKind,
                                                 QString judgment)
{
    if (!m_args.client)
        co_return;
    const QString id = sentence.id;
    auto judging = _change(
        _unread(m_args.client->patchOutputSentenceBiasFlag(output.id, sentence.id, flagKind, judgment)),
        QStringLiteral("문장 점검 결과를 저장하지 못했어요."), [this, id] { m_locallyBlocked.removeAll(id); });
    co_await std::move(judging);
}

} // namespace norvash
