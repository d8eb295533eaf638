// Confirmation and generation in the record-slot editor: the checklist
// before a confirmation, the refusals the service answers with and the
// scroll to the sentences they name, taking a confirmation back, and new AI
// drafts with their options sheet and job poll.
#include "shared/recordslots/RecordSlotDetailScreen.h"

#include "api/ApiClient.h"
#include "api/ApiException.h"
#include "core/Async.h"
#include "core/Clock.h"
#include "shared/recordslots/RecordSlotConfirmChecklist.h"
#include "shared/recordslots/RecordSlotJobPoll.h"
#include "shared/recordslots/RecordSlotLabels.h"
#include "shared/review/EvidenceGateReview.h"
#include "shared/review/OutputReviewRules.h"
#include "ui/DModal.h"
#include "ui/DPressable.h"
#include "ui/DSegmentedControl.h"
#include "ui/PhoneSheets.h"

#include <QCoreApplication>
#include <QEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <memory>

namespace norvash {

namespace {

// Where a focused sentence's card comes to rest: this far down the visible area.
constexpr double focusAlignment = 0.15;
// The screen's own wait between two polls of a generation job.
constexpr std::chrono::milliseconds generationPollInterval{2000};

} // namespace

// Asks for length and semester in a sheet and returns none when it is dismissed. The controls
// write straight into the shared `choice`, which the sheet's closures keep alive; the submit
// button pops a copy of it. Without the semester question the semester stays 0. With it, the start
// value is forced to 1 or 2, so a passed 0 starts at "1학기", while the user may still pick "학년 전체".
QCoro::Task<std::optional<RecordSlotGenerateOptions>>
_pickGenerateOptions(QWidget *context, qint64 semester, bool semesterQuestion, QString currentLength)
{
    // "학년 전체" is never where the sheet starts.
    auto choice = std::make_shared<RecordSlotGenerateOptions>(
        RecordSlotGenerateOptions{currentLength, semesterQuestion ? std::clamp<qint64>(semester, 1, 2) : 0});
    auto shown = ui::phone::showDSheet<RecordSlotGenerateOptions>(
        context, QStringLiteral("AI 초안 만들기"), [semesterQuestion, choice](ModalOverlay &sheet) {
            auto *body = new QWidget;
            body->setObjectName(QStringLiteral("record-slot-generate-sheet"));
            auto *column = new QVBoxLayout(body);
            column->setContentsMargins(0, 0, 0, 0);
            column->setSpacing(14);
            if (semesterQuestion)
                column->addWidget(new DSegmentedControl(
                    QStringLiteral("record-slot-sheet-semester"),
                    {{QStringLiteral("0"), QStringLiteral("학년 전체")},
                     {QStringLiteral("1"), QStringLiteral("1학기")},
                     {QStringLiteral("2"), QStringLiteral("2학기")}},
                    QString::number(choice->semester),
                    [choice](const QString &value) { choice->semester = value.toLongLong(); }));
            column->addWidget(new DSegmentedControl(QStringLiteral("record-slot-sheet-length"),
                                                    {{QStringLiteral("short"), QStringLiteral("짧게")},
                                                     {QStringLiteral("normal"), QStringLiteral("보통")},
                                                     {QStringLiteral("long"), QStringLiteral("길게")}},
                                                    choice->lengthPreset,
                                                    [choice](const QString &value) { choice->lengthPreset = value; }));
            QPointer<ModalOverlay> overlay(&sheet);
            // A second press while the sheet is already closing is ignored, so the result is
            // popped once.
            QWidget *submit = dFilledButton(QStringLiteral("AI 초안 만들기"), [overlay, choice] {
                if (overlay && !overlay->isClosing())
                    overlay->pop(std::any(*choice));
            });
            // The key goes on the pressable's child, not on the widget that dFilledButton returns.
            if (auto *pressable = qobject_cast<DPressable *>(submit))
                pressable->child()->setObjectName(QStringLiteral("record-slot-sheet-submit"));
            column->addWidget(submit);
            return body;
        });
    std::optional<RecordSlotGenerateOptions> chosen = co_await std::move(shown);
    co_return chosen;
}

// --- confirmation ------------------------------------------------------------------------

QCoro::Task<> RecordSlotDetailScreen::_confirm()
{
    // Without a loaded draft or a client there is nothing to confirm, and the call ends without a
    // message.
    if (!m_detail || !m_detail->current || !m_args.client)
        co_return;
    const RecordSlotDetailDto detail = *m_detail;
    const OutputDto output = *detail.current;
    // Stops before the checklist opens, so the teacher does not tick statements for a text that
    // still lacks the career field.
    if (output.flags.contains(QStringLiteral("career_hope_missing"))) {
        _message(QStringLiteral("진로 희망분야를 넣어 주세요"));
        co_return;
    }

    RecordSlotConfirmChecklist::Options counts;
    QSet<QString> cited;
    for (const OutputSentenceDto &sentence : output.sentences) {
        for (const QString &id : sentence.evidenceIds)
            cited.insert(id);
        // Each flag is loose JSON. An entry that is no object, or whose "rule_key" is missing or
        // not a string, leaves `rule` empty and adds to neither count.
        for (const Json &entry : sentence.flags) {
            const auto key = entry.is_object() ? entry.find("rule_key") : entry.end();
            const QString rule = entry.is_object() && key != entry.end() && key->is_string()
                ? QString::fromStdString(key->get<std::string>())
                : QString();
            counts.forbiddenCount += rule.startsWith(u"forbidden:");
            counts.styleCount += rule.startsWith(u"style_");
        }
    }
    // Counts the slot's evidence that no sentence cites. With evidence a, b and c and sentences
    // citing a, a and c, the set holds a and c, and the count is 1.
    for (const RecordSlotEvidenceDto &item : detail.evidence)
        counts.skippedEvidenceCount += !cited.contains(item.id);
    // Decides two things that must agree: whether the school-identity statement is shown, and
    // whether the request carries `true` for it. Outside a high school the statement is not asked,
    // so the request gets no value instead of a claim nobody ticked.
    const bool high = m_args.schoolLevel == u"high";
    counts.showSchoolIdentity = high;

    QPointer<RecordSlotDetailScreen> self(this);
    QPointer<ApiClient> client = m_args.client;
    const QString outputId = output.id;
    DModalOptions options;
    options.size = DModalSize::large;
    auto shown = showDModal<bool>(
        this, QStringLiteral("확인하고 확정하기"),
        [self, client, outputId, high, counts](ModalOverlay &dialog) {
            QPointer<ModalOverlay> overlay(&dialog);
            // Runs as the checklist's callback, so the dialog stays open and locked while the
            // service answers. It holds guarded pointers because screen, client and dialog can
            // each go away during that wait.
            auto confirm = [self, client, outputId, high, overlay]() -> QCoro::Task<> {
                if (!client)
                    co_return;
                try {
                    auto confirming =
                        client->confirmRecordSlot(outputId, high ? std::optional<bool>(true) : std::nullopt);
                    co_await std::move(confirming);
                    // Once the screen is gone, neither the dialog nor a reload is touched, even
                    // though the service has accepted the confirmation.
                    if (!self)
                        co_return;
                    if (overlay && !overlay->isClosing())
                        overlay->pop(std::any(true));
                    // The list reloads once the editor's dialog closes.
                    self->_reload();
                } catch (const OutputConflictException &refusal) {
                    if (!self)
                        co_return;
                    // Popped without a value, unlike the success path. The handling then moves to
                    // a timer with its own copy of the refusal: the caught object ends with this
                    // handler, and C++ does not allow co_await inside one.
                    if (overlay && !overlay->isClosing())
                        overlay->pop();
                    // The refusal is handled once the checklist has gone.
                    QTimer::singleShot(0, self.data(), [self, refusal] {
                        if (self)
                            launchDetached(self->_handleConfirmationConflict(refusal),
                                           QStringLiteral("record slot confirmation refusal"));
                    });
                }
                // Anything else goes back to the checklist, which is usable
                // again and passes it on as an uncaught failure.
            };
            DModalParts parts;
            parts.body = new RecordSlotConfirmChecklist(counts, confirm);
            return parts;
        },
        options);
    // The answer is not used: by now the callback has reloaded the screen or queued the refusal,
    // and a cancelled dialog needs nothing done.
    co_await std::move(shown);
}

// Handles a refused confirmation. Two codes name sentences that block it; these are marked, the
// first is scrolled into place and a dialog explains. Any other code, or none, becomes a plain
// message and leaves the screen as it is. The refusal is taken by value, so it stays valid across
// the waits.
QCoro::Task<> RecordSlotDetailScreen::_handleConfirmationConflict(OutputConflictException refusal)
{
    QPointer<RecordSlotDetailScreen> self(this);
    const QString code = refusal.code().value_or(QString());
    if (code != u"output_confirmation_blocked" && code != u"hate_sentence_blocked") {
        _message(recordSlotErrorMessage(std::make_exception_ptr(refusal)));
        co_return;
    }
    // The ids are merged into those already blocked, without duplicates, so sentences from an
    // earlier refusal stay marked.
    const QStringList ids = outputConfirmationBlockedSentenceIds(refusal);
    for (const QString &id : ids)
        if (!m_locallyBlocked.contains(id))
            m_locallyBlocked.append(id);
    // The footer counts them now; the focus then measures the screen as shown.
    _rebuildNow();
    // Delivers the waiting layout requests now instead of on return to the event loop, so the
    // rebuilt cards have their positions before the scroll is computed. It repeats because
    // handling one request can post another.
    for (int round = 0; round < 3; ++round)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // Scrolls before the dialog opens, so the sentence is already in place behind it. A refusal
    // that names no sentence skips the scroll but still shows the dialog.
    if (!ids.isEmpty())
        _focusSentence(ids.first());
    auto telling = showOutputConfirmationBlockedDialog(this, refusal);
    co_await std::move(telling);
    // Reloads only after the dialog has been answered, and only if the screen outlived it.
    if (self)
        _reload();
}

// Scrolls so that the sentence's card rests a little below the top edge. Does nothing for an
// unknown id or for a card that is not inside the current content, since mapTo() needs an ancestor
// to map into.
void RecordSlotDetailScreen::_focusSentence(const QString &sentenceId)
{
    QWidget *card = m_sentenceAnchors.value(sentenceId);
    QWidget *content = m_scroll->widget();
    if (!card || !content || !content->isAncestorOf(card))
        return;
    // Measured as laid out now: the footer's height sets what is visible.
    if (layout())
        layout()->activate();
    if (content->layout())
        content->layout()->activate();
    const int top = card->mapTo(content, QPoint(0, 0)).y();
    const int visible = m_scroll->viewport()->height();
    QScrollBar *bar = m_scroll->verticalScrollBar();
    // With a card at 900 and 600 visible, 15% is 90 and the target 810; a bar that ends at 700
    // stops at 700. A card at 50 would give -40 and is held at the bar's minimum. The range is
    // right only because the layouts were activated above.
    const int target = std::clamp(top - int(std::lround(visible * focusAlignment)), bar->minimum(), bar->maximum());
    bar->setValue(target);
    // A rebuild under way puts the card there again once it is laid out.
    if (m_restoreScroll >= 0 || m_rebuildPending) {
        m_restoreScroll = target;
        m_focusAgain = sentenceId;
    }
}

// Picks one sentence by priority: first those the evidence gate blocks in the loaded text, then
// those a refusal named, then those whose evidence is still pending. A later group is asked only
// when the earlier ones are empty, and with none left the view does not move.
void RecordSlotDetailScreen::_focusFirstEvidenceBlocked()
{
    if (!m_detail || !m_detail->current)
        return;
    QString target;
    if (const QList<OutputSentenceDto> blocked = evidenceGateBlockedSentences(m_detail->current->sentences);
        !blocked.isEmpty())
        target = blocked.first().id;
    else if (!m_locallyBlocked.isEmpty())
        target = m_locallyBlocked.first();
    else if (const QStringList pending = _pendingEvidenceSentenceIds(*m_detail); !pending.isEmpty())
        target = pending.first();
    if (!target.isEmpty())
        _focusSentence(target);
}

// Hands the running request to _replace() and waits for it. Nothing is caught here, so a failure
// that _replace() lets through reaches whoever runs this task.
QCoro::Task<> RecordSlotDetailScreen::_unconfirm()
{
    if (!m_detail || !m_detail->current || !m_args.client)
        co_return;
    auto replacing = _replace(m_args.client->unconfirmOutput(m_detail->current->id));
    co_await std::move(replacing);
}

// --- generation --------------------------------------------------------------------------

QCoro::Task<> RecordSlotDetailScreen::_generate()
{
    // Evidence comes from the loaded detail, the achievement count from the card the screen was
    // opened with. One of the two is enough, so a slot with achievement levels but no evidence can
    // still be drafted.
    if (!m_detail || (m_detail->evidence.isEmpty() && m_args.card.achievementCount == 0)) {
        _message(QStringLiteral("검토한 근거가 없어 초안을 만들 수 없어요."));
        co_return;
    }
    QPointer<RecordSlotDetailScreen> self(this);
    const std::optional<RecordSlotDefinitionDto> definition = _definition();
    // The semester is asked only for subject slots whose definition allows a split; an unknown
    // definition means no question, and the request then carries 0.
    const bool semesterQuestion =
        definition && definition->semesterSplitAllowed && m_args.card.slotKey.startsWith(u"subject:");
    // A missing semester and a stored 0 both fall back to the catalog's default: stored 0 with
    // default 2 opens the sheet on "2학기".
    const qint64 semester = m_detail->semester && *m_detail->semester != 0 ? *m_detail->semester
                                                                           : m_args.catalog.defaultSemester;
    auto picking = _pickGenerateOptions(this, semester, semesterQuestion, m_lengthPreset);
    const std::optional<RecordSlotGenerateOptions> choice = co_await std::move(picking);
    // Checked before anything is changed, so a dismissed sheet leaves both the busy state and the
    // remembered length as they were.
    if (!choice || !self)
        co_return;

    _setBusy(true);
    m_lengthPreset = choice->lengthPreset;
    QPointer<ApiClient> client = m_args.client;
    try {
        // The client may have gone while the sheet was open. Throwing takes the same way out as a
        // failed request, so the message and the end of the busy state are not written twice.
        if (!client)
            throw std::runtime_error("record slot detail without a service client");
        // The length is stored on the slot before the job is ordered; if that fails, no generation
        // is started.
        auto saving = client->patchRecordSlot(m_args.card.draftId, choice->lengthPreset, {});
        co_await std::move(saving);
        if (!self)
            co_return;
        auto ordering = client->generateRecordSlot(m_args.studentId, m_args.card.slotKey,
                                                   semesterQuestion ? choice->semester : 0, choice->lengthPreset);
        const RecordSlotGenerationDto generation = co_await std::move(ordering);
        if (!self)
            co_return;
        auto polling = _poll(generation.jobId);
        const bool done = co_await std::move(polling);
        // A screen that has gone away hears nothing more of its job.
        if (!self)
            co_return;
        // Only a job that succeeded announces a change and reloads; otherwise the editor keeps the
        // text it shows.
        if (done) {
            _changed();
            _reload();
        }
    } catch (...) {
        if (self)
            _message(recordSlotErrorMessage(std::current_exception()));
    }
    // Reached after success and failure alike. The early returns above skip it only when the
    // screen is gone and there is no busy state left to clear.
    if (self)
        _setBusy(false);
}

// Waits for the job with the clock from the arguments, or the system clock if none was given. The
// screen is passed as a guarded pointer, and after the wait only the local result is read, so this
// is sound even if the screen was deleted meanwhile.
QCoro::Task<bool> RecordSlotDetailScreen::_poll(QString jobId)
{
    Clock &clock = m_args.clock ? *m_args.clock : Clock::system();
    auto polling = pollRecordSlotJob(QPointer<QObject>(this), m_args.client, clock, std::move(jobId),
                                     generationPollInterval);
    const bool succeeded = co_await std::move(polling);
    co_return succeeded;
}

} // namespace norvash
