#pragma once

#include "api/OutputDtos.h"
#include "api/RecordSlotDtos.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>

class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace norvash {

class ApiClient;
class Clock;
class DismissalGuard;
class DsTextField;
class ModalOverlay;
class OutputConflictException;

// What the slot editor in the list's dialog is made from.
struct RecordSlotDetailScreenArgs {
    QPointer<ApiClient> client;
    QString studentId;
    RecordSlotCardDto card;
    RecordSlotCatalogDto catalog;
    // Empty when the class's settings name none.
    QString schoolLevel;
    std::function<void(QString recordId)> openRecordId;
    // Runs after each change the editor makes; the list reloads.
    std::function<void()> onChanged;
    // The editor holds it true while a request runs; the dialog then refuses
    // to close.
    QPointer<DismissalGuard> dismissalGuard;
    bool desktop = true;
    std::chrono::milliseconds pollInterval{2000};
    // The clock the job poll waits on; null: the system clock.
    Clock *clock = nullptr;
};

// What the generation options sheet was closed with.
struct RecordSlotGenerateOptions {
    QString lengthPreset;
    // 0 for the whole year, else 1 or 2; 0 without the semester question.
    qint64 semester = 0;
};

// The sheet "AI 초안 만들기": the semester ("학년 전체", "1학기", "2학기",
// starting at `semester` kept within 1..2) when `semesterQuestion`, the
// length starting at `currentLength`, and "AI 초안 만들기", which closes it
// with the choice. None when it is closed any other way.
QCoro::Task<std::optional<RecordSlotGenerateOptions>>
_pickGenerateOptions(QWidget *context, qint64 semester, bool semesterQuestion,
                     QString currentLength = QStringLiteral("normal"));

// A button of the editor in the theme's kind ("filled", "outlined", "text"),
// running `onPressed` when clicked.
QPushButton *recordSlotDetailButton(const QString &label, const char *kind, const QString &objectName, bool enabled,
                                    std::function<void()> onPressed = {});

// The label of an evidence item's record kind; empty for a kind without one.
QString _evidenceKindLabel(const QString &kind);

// The editor of one student's draft of one school-record slot: the draft's
// options, the current text's state, length and warnings, and its sentences,
// each edited, added, deleted, moved and judged on the service; a newer AI
// proposal beside it to take whole, in part or not at all; the evidence and
// achievements each sentence cites, reviewed, read and moved to other slots;
// the confirmation through the checklist and its taking back; and new AI
// drafts, whose jobs it polls every 2 seconds while it is shown.
//
// Nothing is kept locally: every change is one request, after which the
// draft is read again; only the newest read is shown, and while it runs the
// earlier one stays on screen. One busy flag, mirrored into the dialog's
// dismissal guard, disables every control that starts a request. Answers
// that arrive after the screen is gone change nothing.
class RecordSlotDetailScreen final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RecordSlotDetailScreen)
public:
    explicit RecordSlotDetailScreen(RecordSlotDetailScreenArgs args, QWidget *parent = nullptr);
    ~RecordSlotDetailScreen() override;

    // --- what it shows (for tests) ------------------------------------------------
    const std::optional<RecordSlotDetailDto> &detail() const { return m_detail; }
    bool isLoading() const { return m_loading; }
    bool isBusy() const { return m_busy; }
    const std::optional<QString> &notice() const { return m_notice; }
    const QString &lengthPreset() const { return m_lengthPreset; }
    // The sentences the last refused confirmation named that the teacher has
    // not judged here since.
    const QStringList &locallyBlocked() const { return m_locallyBlocked; }
    void setLocallyBlocked(QStringList ids);
    // The proposal sentences ticked, in the order they were ticked.
    const QStringList &pickedProposalSentences() const { return m_pickedProposalSentences; }
    // The version an evidence change of the item sends as its base.
    qint64 _baseVersion(const RecordSlotEvidenceDto &item) const;
    // The card of a sentence as last built, or null.
    QWidget *sentenceAnchor(const QString &sentenceId) const { return m_sentenceAnchors.value(sentenceId); }

    // A dialog asks its body for its height at a width: a fixed height wins
    // over what the column inside would like.
    int heightForWidth(int width) const override;

    // The sentence's flags: "unsupported" first when nothing backs it, then
    // each flag's rule key ("check" without one), each once.
    static QStringList _sentenceFlags(const OutputSentenceDto &sentence);
    // The text of an output warning ("dup_in_class", "missing_merged_part",
    // "career_hope_missing").
    QString _dynamicWarning(const QString &flag, const OutputDto &output) const;

    // --- the screen's steps ----------------------------------------------------------
    void _reload();
    void _setBusy(bool value);
    void _message(const QString &text);
    QCoro::Task<> _patchDraft(std::optional<QString> lengthPreset, RecordSlotPatch patch);

    // Sentence operations. Each sends one request and reads the draft again
    // when it succeeds; a failure shows its text in the notice.
    QCoro::Task<> _replace(QCoro::Task<OutputDto> request);
    QCoro::Task<> _move(OutputDto output, OutputSentenceDto sentence, int step);
    QCoro::Task<> _reorder(int oldIndex, int newIndex);
    QCoro::Task<> _delete(OutputDto output, OutputSentenceDto sentence);
    QCoro::Task<> _edit(OutputDto output, OutputSentenceDto sentence, RecordSlotDetailDto detail);
    QCoro::Task<> _add(OutputDto output, RecordSlotDetailDto detail);
    QCoro::Task<> _patchEvidenceGate(OutputDto output, OutputSentenceDto sentence);
    QCoro::Task<> _patchBias(OutputDto output, OutputSentenceDto sentence, QString flagKind, QString judgment);

    // Proposal and evidence operations.
    QCoro::Task<> _acceptProposal(RecordSlotDetailDto detail);
    QCoro::Task<> _mergeProposal();
    QCoro::Task<> _dismissProposal();
    QCoro::Task<> _runProposalAction(QCoro::Task<> request);
    QCoro::Task<> _reviewEvidence(RecordSlotEvidenceDto item, QString reviewState);
    QCoro::Task<> _showEvidenceActions(RecordSlotEvidenceDto item, QString sentenceText, QString label);
    QCoro::Task<> _showAchievement(AchievementCitationDto achievement);

    // Confirmation and generation.
    QCoro::Task<> _confirm();
    QCoro::Task<> _handleConfirmationConflict(OutputConflictException refusal);
    void _focusSentence(const QString &sentenceId);
    void _focusFirstEvidenceBlocked();
    QCoro::Task<> _unconfirm();
    QCoro::Task<> _generate();
    // True once the job succeeded; false when the screen went away first.
    QCoro::Task<bool> _poll(QString jobId);

private:
    QCoro::Task<> _load(int serial);
    // Runs one change the caller has just sent: busy meanwhile; on success
    // `applied` (when the screen is still shown), the list's changed action
    // and a reload; on failure the notice, `failureText` or the error's own.
    QCoro::Task<> _change(QCoro::Task<> request, std::optional<QString> failureText = std::nullopt,
                          std::function<void()> applied = {});
    // A request whose answer is not read: the screen reads the draft again.
    template<typename T>
    static QCoro::Task<> _unread(QCoro::Task<T> request)
    {
        co_await std::move(request);
    }
    // Rebuilds what is shown once the current event has been handled, so a
    // control never deletes itself while it reports a press.
    void _rebuild();
    void _rebuildNow();
    QWidget *_column(const RecordSlotDetailDto &detail);
    QWidget *_footer(const RecordSlotDetailDto &detail);
    QWidget *_loadError();
    QWidget *_notice(const QString &text, const QString &objectName);
    QWidget *_summary(const RecordSlotDetailDto &detail, const OutputDto &output);
    QWidget *_staleStatus(const RecordSlotDetailDto &detail);
    QWidget *_draftOptions(const RecordSlotDetailDto &detail);
    QWidget *_emptyCard(const RecordSlotDetailDto &detail);
    QWidget *_sentenceList(const RecordSlotDetailDto &detail, const OutputDto &output);
    QWidget *_sentence(const OutputDto &output, const OutputSentenceDto &sentence, const RecordSlotDetailDto &detail);
    QList<QWidget *> _evidenceWidgets(const OutputDto &output, const OutputSentenceDto &sentence,
                                      const RecordSlotDetailDto &detail);
    QWidget *_proposalSection(const RecordSlotDetailDto &detail);
    QWidget *_proposalColumn(const QList<QWidget *> &cards, const QString &heading, const QString &objectName);
    QWidget *_proposalSentence(const RecordSlotDetailDto &detail, const OutputDto &proposal,
                               const OutputSentenceDto &sentence, bool newEvidence);
    // Saves the slots chosen in the evidence dialog.
    QCoro::Task<> saveSlots(QPointer<ModalOverlay> dialog, RecordSlotEvidenceDto item, QStringList slots);
    void _storeVersion(const QString &evidenceId, qint64 version);
    void _onCareerHopeEdited();
    std::optional<RecordSlotDefinitionDto> _definition() const;
    bool _materialPresent(const RecordSlotDetailDto &detail) const;
    int _pendingEvidenceCount(const RecordSlotDetailDto &detail) const;
    QStringList _pendingEvidenceSentenceIds(const RecordSlotDetailDto &detail) const;
    void _changed();

    RecordSlotDetailScreenArgs m_args;
    int m_loadSerial = 0;
    bool m_loading = false;
    std::optional<RecordSlotDetailDto> m_detail;
    std::exception_ptr m_loadError;
    bool m_busy = false;
    std::optional<QString> m_notice;
    // A notice that waits for the newest load to be shown.
    std::optional<QString> m_noticeAfterLoad;
    QString m_lengthPreset = QStringLiteral("normal");
    QStringList m_locallyBlocked;
    QStringList m_pickedProposalSentences;
    // By evidence id: the last version the service reported.
    QHash<QString, qint64> m_evidenceVersions;
    QHash<QString, QPointer<QWidget>> m_sentenceAnchors;
    bool m_rebuildPending = false;
    // The scroll position a rebuild puts back once the new column is in place.
    int m_restoreScroll = -1;
    // The sentence a focus during a rebuild asked for, placed again once the
    // new column is laid out.
    QString m_focusAgain;

    QVBoxLayout *m_layout = nullptr;
    QWidget *m_stateView = nullptr;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_footer = nullptr;
    // Kept across rebuilds so its text (and the caret) survive reloads.
    DsTextField *m_careerField = nullptr;
    QPointer<QWidget> m_candidateChip;
};

} // namespace norvash
