#pragma once

#include "api/CatalogConfig.h"
#include "api/OutputDtos.h"
#include "desktop/recordslots/BehaviorDraftMeasures.h"
#include "desktop/recordslots/BehaviorEvidenceOption.h"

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

    // The sentence operations: their controls are in place and do nothing yet.
    QCoro::Task<> _edit(OutputSentenceDto sentence);
    QCoro::Task<> _add();
    QCoro::Task<> _delete(OutputSentenceDto sentence);
    QCoro::Task<> _move(OutputSentenceDto sentence, int step);
    QCoro::Task<> _reorder(int oldIndex, int newIndex);
    QCoro::Task<> _patchEvidenceGate(OutputSentenceDto sentence);
    QCoro::Task<> _patchBias(OutputSentenceDto sentence, QString flagKind, QString judgment);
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
