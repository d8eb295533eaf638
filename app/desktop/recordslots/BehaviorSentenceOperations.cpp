// The behaviour draft editor's sentence operations: correcting and adding a
// sentence in the sentence form, deleting with undo, order changes, the
// review judgements and the evidence behind a label. Each sends its request
// (or a request and a fetch) and shows the whole output that comes back;
// nothing changes on screen before the service has answered.
#include "desktop/recordslots/BehaviorDraftEditorDialog.h"

#include "api/ApiClient.h"
#include "core/Async.h"
#include "desktop/recordslots/BehaviorSentenceRules.h"
#include "ui/DConfirm.h"
#include "ui/DModal.h"
#include "ui/FormDismissal.h"
#include "ui/KoreanWordText.h"
#include "ui/SnackBar.h"

#include <QPushButton>

#include <stdexcept>

namespace norvash {

namespace {

// Awaits a request whose answer the caller does not read.
template<typename T>
QCoro::Task<> behaviorAnswerIgnored(QCoro::Task<T> request)
{
    // Only the value is dropped: an exception from the request still leaves through this await and
    // reaches whoever awaits the wrapper.
    T answer = co_await std::move(request);
    Q_UNUSED(answer);
}

} // namespace

// --- edit and add ------------------------------------------------------------------------------

qint64 BehaviorDraftEditorDialog::_editedBytes(const QString &sentenceId, const QString &text) const
{
    // When no byte count can be worked out, the form's line shows 0.
    return behaviorDraftEditedBytes(m_output, m_catalog, sentenceId, text).value_or(0);
}

// Opens the form in a modal and waits for it to close. The value is what _submit popped, or none
// when the modal closed without a result, which callers take as nothing to send.
QCoro::Task<std::optional<BehaviorSentenceFormResult>>
BehaviorDraftEditorDialog::_showSentenceForm(BehaviorSentenceFormArgs form, QString title)
{
    // The modal reaches the form's state through this holder.
    auto holder = std::make_shared<QPointer<_SentenceFormDialog>>();
    // Measured once, as the preferred height; without a window the assumed 800 gives 440.
    const int height = behaviorSentenceFormHeight(window() ? window()->height() : 800);
    DModalOptions options;
    options.size = DModalSize::xlarge;
    options.showClose = false;
    // The field takes this same key as its object name, which is how the modal finds it. It must
    // be read here, before the form is moved into the builder below.
    options.initialFocus = form.fieldKey;
    // Until the builder has filled the holder, and again once the form is deleted, this reports no
    // unsaved changes.
    options.canDismiss = dismissUnlessChangesKept([holder] { return *holder && (*holder)->_hasUnsavedChanges(); });
    auto shown = showDModal<BehaviorSentenceFormResult>(
        this, std::move(title),
        [holder, height, form = std::move(form)](ModalOverlay &overlay) {
            auto *body = new _SentenceFormDialog(form, &overlay, height);
            *holder = body;
            DModalParts parts;
            parts.body = body;
            return parts;
        },
        options);
    std::optional<BehaviorSentenceFormResult> result = co_await std::move(shown);
    co_return result;
}

// The sentence is taken by value because the coroutine outlives the call that started it, and
// m_output may be replaced while the form is open.
QCoro::Task<> BehaviorDraftEditorDialog::_edit(OutputSentenceDto sentence)
{
    if (!m_api)
        co_return;
    // The editor can be deleted while the modal is open, so after the await its members are
    // reached only through this pointer, once _shown has been checked.
    QPointer<BehaviorDraftEditorDialog> self(this);
    BehaviorSentenceFormArgs form;
    form.fieldKey = QStringLiteral("behavior-inline-text");
    form.submitLabel = QStringLiteral("저장");
    form.evidenceOptions = m_evidenceOptions;
    form.text = sentence.text;
    form.evidence = sentence.evidenceIds;
    // Runs for every text change and counts the draft with the typed text standing in for the
    // sentence with this id. Without rules the counter stays empty and the form has no byte line.
    if (_rules())
        form.byteCounter = [self, id = sentence.id](const QString &typed) -> qint64 {
            return self ? self->_editedBytes(id, typed) : 0;
        };
    auto showing = _showSentenceForm(std::move(form), QStringLiteral("문장·근거 편집"));
    const std::optional<BehaviorSentenceFormResult> result = co_await std::move(showing);
    if (!result || result->text.isEmpty() || !_shown(self) || !self->m_api)
        co_return;
    // Sent even when nothing changed: text and evidence both, always.
    auto saving = _replaceOf(self, self->m_busyNotifier,
                             self->m_api->patchOutputSentence(self->m_output.id, sentence.id, result->text,
                                                              result->evidenceIds));
    co_await std::move(saving);
}

// Follows the same path as _edit, but the form starts with no text and no evidence, and the
// request creates a sentence instead of patching one.
QCoro::Task<> BehaviorDraftEditorDialog::_add()
{
    if (!canEdit() || !m_api)
        co_return;
    QPointer<BehaviorDraftEditorDialog> self(this);
    BehaviorSentenceFormArgs form;
    form.fieldKey = QStringLiteral("behavior-new-text");
    form.submitLabel = QStringLiteral("추가");
    form.evidenceOptions = m_evidenceOptions;
    // There is no sentence id yet, so the typed text is counted as an addition to the draft as it
    // stands.
    if (_rules())
        form.byteCounter = [self](const QString &typed) -> qint64 {
            return self ? behaviorDraftAddedBytes(self->m_output, self->m_catalog, typed).value_or(0) : 0;
        };
    auto showing = _showSentenceForm(std::move(form), QStringLiteral("교사 문장 추가"));
    const std::optional<BehaviorSentenceFormResult> result = co_await std::move(showing);
    if (!result || result->text.isEmpty() || !_shown(self) || !self->m_api)
        co_return;
    // Where the new sentence goes is the service's decision.
    auto adding = _replaceOf(self, self->m_busyNotifier,
                             self->m_api->createOutputSentence(self->m_output.id, result->text, result->evidenceIds));
    co_await std::move(adding);
}

// --- delete with undo --------------------------------------------------------------------------

QCoro::Task<> BehaviorDraftEditorDialog::_delete(OutputSentenceDto sentence)
{
    if (!canEdit() || !m_api)
        co_return;
    QPointer<BehaviorDraftEditorDialog> self(this);
    auto asking = showDConfirm(this, QStringLiteral("삭제"), QStringLiteral("삭제 뒤 아래 알림에서 되돌릴 수 있어요."),
                               QStringLiteral("문장을 삭제할까요?"));
    const bool yes = co_await std::move(asking);
    if (!yes || !_shown(self) || !self->m_api)
        co_return;

    // Copied out of the editor because it may be gone after any of the awaits below, while the
    // fetch and the release of the busy state still need these values.
    QPointer<ApiClient> api = self->m_api;
    const QString outputId = self->m_output.id;
    const std::shared_ptr<DismissalGuard> notifier = self->m_busyNotifier;
    // Each way out from here has to release the busy state again: the catch does it before
    // rethrowing, and the normal path after the fetch.
    _setBusyOf(self, notifier, true);
    try {
        auto deleting = api->deleteOutputSentence(outputId, sentence.id);
        co_await std::move(deleting);
        // The answer to the deletion is not read; the remaining sentences and their order come
        // from this fetch.
        auto fetching = _fetchInto(self, api, outputId);
        co_await std::move(fetching);
    } catch (...) {
        _setBusyOf(self, notifier, false);
        throw;
    }
    _setBusyOf(self, notifier, false);
    // The undo uses the copy of the sentence held by this coroutine, since the fetched output no
    // longer has to contain it.
    if (_shown(self))
        self->_offerUndo(sentence);
}

// Takes all it needs as arguments, so it can finish without the editor. A client that has gone is
// reported as an exception, which sends callers down the same path as a failed request.
QCoro::Task<> BehaviorDraftEditorDialog::_fetchInto(QPointer<BehaviorDraftEditorDialog> self, QPointer<ApiClient> api,
                                                    QString outputId)
{
    if (!api)
        throw std::runtime_error("the service client has gone");
    auto fetching = api->fetchOutput(outputId);
    OutputDto fresh = co_await std::move(fetching);
    // Kept even after the editor closed; shown only while it is open.
    if (self)
        self->_keep(std::move(fresh));
}

void BehaviorDraftEditorDialog::_offerUndo(const OutputSentenceDto &deleted)
{
    // The message and its undo belong to the window: pressed after the
    // editor closed, the undo still recreates the sentence on the service.
    QWidget *host = window();
    SnackRequest request;
    request.message = QStringLiteral("문장을 삭제했어요.");
    request.actionLabel = QStringLiteral("되돌리기");
    request.origin = host;
    // Everything the undo needs is captured by value, as `deleted` is only a reference and the
    // editor may be closed by then. A sentence with ord 3 is sent back with position 2, the first
    // one with no position. The undo creates a sentence from the old text and evidence; the old id
    // is not sent.
    request.onRetry = [self = QPointer<BehaviorDraftEditorDialog>(this), notifier = m_busyNotifier,
                       api = m_api, outputId = m_output.id, text = deleted.text, evidenceIds = deleted.evidenceIds,
                       position = behaviorUndoPosition(deleted.ord)] {
        if (!api)
            return;
        launchDetached(_replaceOf(self, notifier, api->createOutputSentence(outputId, text, evidenceIds, position)),
                       QStringLiteral("behaviour sentence undo"));
    };
    SnackBarHost::of(host)->enqueue(std::move(request));
}

// --- order -------------------------------------------------------------------------------------

QCoro::Task<> BehaviorDraftEditorDialog::_move(OutputSentenceDto sentence, int step)
{
    // Checked before anything is read; from here to the request in _order nothing suspends, so the
    // client seen here is the one used there.
    if (!canEdit() || !m_api)
        co_return;
    QStringList ids;
    for (const OutputSentenceDto &each : m_output.sentences)
        ids.append(each.id);
    // At either end nothing happens at all: no busy, no request.
    std::optional<QStringList> moved = behaviorMovedIds(std::move(ids), sentence.id, step);
    if (!moved)
        co_return;
    auto ordering = _order(std::move(*moved));
    co_await std::move(ordering);
}

QCoro::Task<> BehaviorDraftEditorDialog::_reorder(int oldIndex, int newIndex)
{
    if (!canEdit() || !m_api)
        co_return;
    // The indexes refer to the sentences in this order, with newIndex counting gaps. For A, B, C,
    // dragging the first card to gap 3 sends B, C, A.
    QStringList ids;
    for (const OutputSentenceDto &each : m_output.sentences)
        ids.append(each.id);
    // A card dropped where it was is sent all the same.
    std::optional<QStringList> reordered = behaviorReorderedIds(std::move(ids), oldIndex, newIndex);
    if (!reordered)
        co_return;
    auto ordering = _order(std::move(*reordered));
    co_await std::move(ordering);
}

// Sends the complete list of ids, not just the moved one, and keeps the output that comes back.
// The busy state spans the request and, after a refusal, the fetch that follows it.
QCoro::Task<> BehaviorDraftEditorDialog::_order(QStringList ids)
{
    QPointer<BehaviorDraftEditorDialog> self(this);
    QPointer<ApiClient> api = m_api;
    const QString outputId = m_output.id;
    const std::shared_ptr<DismissalGuard> notifier = m_busyNotifier;
    _setBusyOf(self, notifier, true);
    // C++ does not allow co_await inside a catch handler, so the handler only records the failure
    // and the fetch is awaited after it.
    bool refused = false;
    try {
        auto ordering = api->orderOutputSentences(outputId, ids);
        OutputDto answer = co_await std::move(ordering);
        if (self)
            self->_keep(std::move(answer));
    } catch (...) {
        refused = true;
    }
    if (refused) {
        // The teacher's order is lost: the service's own is shown.
        try {
            // If this fetch fails as well, there is no order to show: the busy state is released
            // and the exception goes on to the caller.
            auto fetching = _fetchInto(self, api, outputId);
            co_await std::move(fetching);
        } catch (...) {
            _setBusyOf(self, notifier, false);
            throw;
        }
        if (_shown(self))
            self->_message(QStringLiteral("순서를 바꾸지 못해 서버 순서로 되돌렸어요."));
    }
    _setBusyOf(self, notifier, false);
}

// --- review judgements -------------------------------------------------------------------------

QCoro::Task<> BehaviorDraftEditorDialog::_patchEvidenceGate(OutputSentenceDto sentence)
{
    if (!m_api)
        co_return;
    // The request is made while this argument is evaluated, before _judge itself runs, which is
    // why m_api has to be checked here.
    auto judging = _judge(behaviorAnswerIgnored(m_api->patchOutputSentenceEvidenceGate(m_output.id, sentence.id)),
                          sentence.id, QStringLiteral("근거 확인을 저장했어요."),
                          QStringLiteral("근거 확인을 저장하지 못했어요."));
    co_await std::move(judging);
}

QCoro::Task<> BehaviorDraftEditorDialog::_patchBias(OutputSentenceDto sentence, QString flagKind, QString judgment)
{
    if (!m_api)
        co_return;
    // The empty text for success means that a saved judgement shows no message; only a failure is
    // reported.
    auto judging = _judge(behaviorAnswerIgnored(m_api->patchOutputSentenceBiasFlag(m_output.id, sentence.id,
                                                                                   std::move(flagKind),
                                                                                   std::move(judgment))),
                          sentence.id, QString(), QStringLiteral("문장 점검 결과를 저장하지 못했어요."));
    co_await std::move(judging);
}

// Waits for a judgement that is already under way, then fetches the whole output, because the
// judgement's own answer was dropped by behaviorAnswerIgnored. Exceptions from either step end in
// the catch below and become the `failed` message.
QCoro::Task<> BehaviorDraftEditorDialog::_judge(QCoro::Task<> saving, QString sentenceId, QString saved, QString failed)
{
    QPointer<BehaviorDraftEditorDialog> self(this);
    QPointer<ApiClient> api = m_api;
    const QString outputId = m_output.id;
    const std::shared_ptr<DismissalGuard> notifier = m_busyNotifier;
    _setBusyOf(self, notifier, true);
    // Ends normally in every case, so the review piece that started it can
    // be used again.
    bool done = false;
    try {
        co_await std::move(saving);
        // With the client gone there is nothing to fetch: `done` stays false and neither message
        // appears.
        if (api) {
            auto fetching = api->fetchOutput(outputId);
            OutputDto fresh = co_await std::move(fetching);
            if (_shown(self)) {
                // The new output and the shorter m_blocked list must both be in place before
                // _rebuild, which is called once for the two changes.
                self->m_output = std::move(fresh);
                self->m_blocked.removeAll(sentenceId);
                self->_rebuild();
                done = true;
            }
        }
    } catch (...) {
        if (_shown(self))
            self->_message(failed);
    }
    // `done` is set only while the editor is shown, and nothing is awaited in between, so self can
    // be used here without another check.
    if (done && !saved.isEmpty())
        self->_message(saved);
    _setBusyOf(self, notifier, false);
}

// --- evidence ----------------------------------------------------------------------------------

void BehaviorDraftEditorDialog::_showEvidence(const QString &label)
{
    // Everything is looked up before the modal opens and copied into its builder, so the view does
    // not change if m_output is replaced meanwhile.
    const BehaviorEvidenceLookup found = behaviorEvidenceLookup(m_output, label);
    const QString text = found.row ? found.row->date + QLatin1Char('\n') + found.row->content
                                   : QStringLiteral("근거를 찾지 못했어요.");
    const std::optional<QString> evidenceId = found.evidenceId;
    const std::function<void(QString)> openEvidence = m_openEvidence;
    auto shown = showDModal<bool>(
        this, label + QStringLiteral(" 근거"),
        [text, evidenceId, openEvidence](ModalOverlay &overlay) {
            DModalParts parts;
            auto *body = new KoreanWordText(text, TextRole::body);
            body->setObjectName(QStringLiteral("behavior-evidence-text"));
            parts.body = body;
            // A row can be found without an evidence id; then its date and content are shown
            // without a button to open the record.
            if (evidenceId) {
                QPointer<ModalOverlay> dialog(&overlay);
                QWidget *open = dFilledButton(QStringLiteral("원본 기록 열기"), [dialog, evidenceId, openEvidence] {
                    if (!dialog || dialog->isClosing())
                        return;
                    // Closed before openEvidence runs, so the record does not open on top of this
                    // view. The check above makes a second press do nothing.
                    dialog->pop();
                    // The record opens above the editor, which stays open.
                    if (openEvidence)
                        openEvidence(*evidenceId);
                });
                open->setObjectName(QStringLiteral("behavior-evidence-open"));
                parts.actions = {open};
            }
            return parts;
        });
    // The editor does not wait for it.
    launchDetached(behaviorAnswerIgnored(std::move(shown)), QStringLiteral("behaviour evidence view"));
}

} // namespace norvash
