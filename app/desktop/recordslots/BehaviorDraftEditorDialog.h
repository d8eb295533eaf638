#pragma once

#include "api/CatalogConfig.h"
#include "api/OutputDtos.h"
#include "desktop/recordslots/BehaviorDraftMeasures.h"
#include "desktop/recordslots/BehaviorEvidenceOption.h"
#include "desktop/recordslots/BehaviorSentenceForm.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QScrollArea;
class QVBoxLayout;

namespace norvash {

class ApiClient;
class DismissalGuard;

// The bar under the byte count: filled to the share of the limit, red when
// over it and orange within it.
class BehaviorBytesBar final : public QWidget {
    Q_OBJECT
public:
    BehaviorBytesBar(double fraction, bool over, QWidget *parent = nullptr);
    double fraction() const { return m_fraction; }
    QRgb color() const;
    QSize sizeHint() const override { return {220, 8}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double m_fraction;
    bool m_over;
};

// The frame of one sentence card; its border tells the teacher which
// sentences need a look.
class BehaviorSentenceFrame final : public QWidget {
    Q_OBJECT
public:
    BehaviorSentenceFrame(QWidget *content, QRgb border, int borderWidth, QWidget *parent = nullptr);
    QRgb borderColor() const { return m_border; }
    int borderWidth() const { return m_width; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QRgb m_border;
    int m_width;
};

// The teacher's pass over one AI behaviour draft ("행동특성"): the student,
// the draft's state and NEIS bytes against the limit, each sentence with its
// authorship, evidence, warnings and reviews, and confirming the draft or
// taking the confirmation back. Every change is one request to the service
// whose answer (a whole output) replaces what is shown; nothing is stored
// here. The caller shows it in a modal whose dismissal guard is the busy
// notifier, so the modal can't close while a request runs. Answers that
// arrive after the modal closed change nothing visible.
class BehaviorDraftEditorDialog final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BehaviorDraftEditorDialog)
public:
    BehaviorDraftEditorDialog(ApiClient *api, OutputDto output, CatalogConfig catalog, bool online,
                              std::function<void(QString evidenceId)> openEvidence,
                              QList<BehaviorEvidenceOption> evidenceOptions,
                              std::shared_ptr<DismissalGuard> busyNotifier, QWidget *parent = nullptr);
    ~BehaviorDraftEditorDialog() override;

    // --- state (for tests and the sentence operations) ---------------------------------
    const OutputDto &output() const { return m_output; }
    bool isBusy() const { return m_busy; }
    bool isOnline() const { return m_online; }
    // The output is confirmed.
    bool _locked() const;
    // Not busy and online: the controls that change the output work.
    bool canEdit() const { return !m_busy && m_online; }
    const std::optional<QString> &focusedSentence() const { return m_focused; }
    const QStringList &blockedSentences() const { return m_blocked; }
    const std::shared_ptr<DismissalGuard> &busyNotifier() const { return m_busyNotifier; }
    const QList<BehaviorEvidenceOption> &evidenceOptions() const { return m_evidenceOptions; }
    // The card a sentence was last shown in, or null.
    QWidget *anchor(const QString &sentenceId) const;
    // The height of the column above the buttons for a window height.
    static int columnHeightFor(int windowHeight);

    // --- measures ------------------------------------------------------------------------------------
    std::optional<qint64> _bytes() const;
    const std::optional<NeisByteRules> &_rules() const { return m_catalog.neisByteRules; }
    std::optional<ForbiddenRuleDto> _rule(const QString &ruleKey) const;
    QString _flagMessage(const Json &flag) const;

    // --- steps -----------------------------------------------------------------------------------------
    void _setBusy(bool value);
    // Waits for the service's output and shows it. A refused confirmation
    // (OutputConflictException) is passed on; another ApiException is told
    // in a message; anything else is passed on.
    QCoro::Task<> _replace(QCoro::Task<OutputDto> pending);
    void _focus(const QString &sentenceId);
    void _firstWarning();
    void _focusFirstEvidenceBlocked();
    QCoro::Task<> _confirm();
    QCoro::Task<> _unconfirm();

    // --- the sentence operations --------------------------------------------------------------
    // Corrects a sentence's text and evidence in the sentence form.
    QCoro::Task<> _edit(OutputSentenceDto sentence);
    // Adds a sentence of the teacher's own.
    QCoro::Task<> _add();
    // Shows the sentence form; its result, or none when it was closed without one.
    QCoro::Task<std::optional<BehaviorSentenceFormResult>> _showSentenceForm(BehaviorSentenceFormArgs form,
                                                                            QString title);
    // The draft's bytes with one sentence's text replaced (the editing form's counter).
    qint64 _editedBytes(const QString &sentenceId, const QString &text) const;
    // Deletes after asking, and offers "되돌리기" in the window's messages.
    QCoro::Task<> _delete(OutputSentenceDto sentence);
    // Moves a sentence one place up (−1) or down (+1); nothing at either end.
    QCoro::Task<> _move(OutputSentenceDto sentence, int step);
    // A card dropped into the gap `newIndex` (counted before it was taken out).
    QCoro::Task<> _reorder(int oldIndex, int newIndex);
    // Saves the teacher's evidence confirmation; ends normally in every case.
    QCoro::Task<> _patchEvidenceGate(OutputSentenceDto sentence);
    // Saves a bias judgement ("fixed" or "confirmed"); ends normally in every case.
    QCoro::Task<> _patchBias(OutputSentenceDto sentence, QString flagKind, QString judgment);
    // Shows the evidence behind a label in a modal of its own, not awaited.
    void _showEvidence(const QString &label);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    // Writes the flag into the notifier, and into the dialog while it is shown.
    static void _setBusyOf(const QPointer<BehaviorDraftEditorDialog> &self,
                           const std::shared_ptr<DismissalGuard> &notifier, bool value);
    // The dialog exists and its modal is not closing.
    static bool _shown(const QPointer<BehaviorDraftEditorDialog> &self);
    // `_replace` for a dialog that may have gone meanwhile (an undo pressed
    // after the editor closed still sends its request).
    static QCoro::Task<> _replaceOf(QPointer<BehaviorDraftEditorDialog> self, std::shared_ptr<DismissalGuard> notifier,
                                    QCoro::Task<OutputDto> pending);
    // Keeps an answer as the output; rebuilds while shown.
    void _keep(OutputDto output);
    // Reads the output again and keeps it while the dialog exists.
    static QCoro::Task<> _fetchInto(QPointer<BehaviorDraftEditorDialog> self, QPointer<ApiClient> api,
                                    QString outputId);
    // Sends the new order; on failure shows the service's own.
    QCoro::Task<> _order(QStringList ids);
    // A review judgement: the request, then the output fetched again.
    QCoro::Task<> _judge(QCoro::Task<> saving, QString sentenceId, QString saved, QString failed);
    void _offerUndo(const OutputSentenceDto &deleted);
    void _message(const QString &text);
    void _addBlocked(const QStringList &ids);
    // Rebuilds once the current event has been handled, so a control never
    // deletes itself while it reports a press.
    void _rebuild();
    void _rebuildNow();
    void _scrollToFocused();
    void _fitColumn();
    QWidget *_header();
    QWidget *_list();
    QWidget *_sentence(const OutputSentenceDto &sentence);
    QWidget *_actionRow(const OutputSentenceDto &sentence);
    QWidget *_notice(const QString &text, const QString &objectName);
    QWidget *_footer();

    QPointer<ApiClient> m_api;
    OutputDto m_output;
    CatalogConfig m_catalog;
    bool m_online;
    std::function<void(QString)> m_openEvidence;
    QList<BehaviorEvidenceOption> m_evidenceOptions;
    std::shared_ptr<DismissalGuard> m_busyNotifier;

    bool m_busy = false;
    std::optional<QString> m_focused;
    QStringList m_blocked;
    QHash<QString, QPointer<QWidget>> m_anchors;
    bool m_rebuildPending = false;
    bool m_scrollPending = false;
    QPointer<QWidget> m_window;

    QWidget *m_column = nullptr;
    QVBoxLayout *m_columnLayout = nullptr;
    QWidget *m_headerBox = nullptr;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_footerBox = nullptr;
    QVBoxLayout *m_outer = nullptr;
};

// Shows the editor as the behaviour materials do: an extra-large modal
// "행동특성 초안" whose dismissal guard is the editor's busy notifier.
// Completes when the modal has closed; the notifier lives on for requests
// still under way.
struct BehaviorDraftEditorArgs {
    QPointer<ApiClient> api;
    OutputDto output;
    CatalogConfig catalog;
    bool online = true;
    std::function<void(QString evidenceId)> openEvidence;
    QList<BehaviorEvidenceOption> evidenceOptions;
};
QCoro::Task<> showBehaviorDraftEditor(QWidget *context, BehaviorDraftEditorArgs args);

} // namespace norvash
