#pragma once

#include "api/OutputDtos.h"
#include "desktop/materials/SentenceEditDialog.h"

#include <QHash>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <optional>

class QScrollArea;
class QVBoxLayout;

namespace norvash {

class ApiClient;
class DismissalGuard;

// The review of one complaint incident report: the student and period, the
// evidence table, the AI's summary sentence by sentence with its evidence
// chips and its bias and evidence-gate checks, the source records, and the
// footer that confirms, takes the confirmation back or saves the PDF.
//
// Shows only the latest output it was given or fetched; every change is one
// request to the service whose answer replaces it. One action runs at a time:
// while it runs the edit and footer buttons are disabled and the opening
// page's flag keeps the modal open. Answers that arrive after the dialog is
// gone change nothing.
class _ComplaintPreviewDialog final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(_ComplaintPreviewDialog)
public:
    _ComplaintPreviewDialog(ApiClient &client, OutputDto output, DismissalGuard *busy, int columnHeight,
                            QWidget *parent = nullptr);

    // --- what it shows (for tests) ---------------------------------------------------
    const OutputDto &output() const { return _output; }
    bool isBusy() const { return _busy; }
    const std::optional<QString> &focusedSentenceId() const { return _focusedSentenceId; }
    // In the order the refusals named them.
    const QStringList &blockedSentenceIds() const { return _blockedSentenceIds; }
    // The card of a sentence once drawn; null before.
    QWidget *sentenceCard(const QString &sentenceId) const;
    QScrollArea *scrollArea() const { return m_scroll; }

    // Always the column's height: the content scrolls inside it.
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int) const override { return m_columnHeight; }
    QSize sizeHint() const override { return {QWidget::sizeHint().width(), m_columnHeight}; }

    // --- the dialog's steps -----------------------------------------------------------
    QCoro::Task<> _confirm();
    QCoro::Task<> _unconfirm();
    QCoro::Task<> _savePdf();
    QCoro::Task<> _edit(OutputSentenceDto sentence, std::optional<ComplaintSentenceEdit> draft = std::nullopt);
    QCoro::Task<> _patchEvidenceGate(OutputSentenceDto sentence);
    QCoro::Task<> _patchBias(OutputSentenceDto sentence, QString flagKind, QString judgment);
    // Frames the sentence and scrolls its card to `fromTop` of the visible
    // height (0.15 by default).
    void _focusSentence(const QString &sentenceId, double fromTop = 0.15);
    void _focusFirstEvidenceBlocked();
    void _setBusy(bool value);

private:
    // Sends a request whose answer is the whole output (client, output id).
    using OutputRequest = std::function<QCoro::Task<OutputDto>(ApiClient &, QString)>;
    // Tells a failure to the dialog, which is still shown.
    using FailureShown = std::function<void(_ComplaintPreviewDialog &, std::exception_ptr)>;
    // Busy while the request runs; its answer replaces the output shown.
    QCoro::Task<> _replaceOutput(OutputRequest send, FailureShown failed);
    // Sends a sentence's check answer (client, output id, sentence id).
    using CheckAnswer = std::function<QCoro::Task<>(ApiClient &, QString, QString)>;
    // Sends the answer, reads the output again and unmarks the sentence;
    // `saved` is told on success, `failed` on any failure.
    QCoro::Task<> _answerCheck(QString sentenceId, CheckAnswer send, std::optional<QString> saved, QString failed);
    // Clears the busy state of a dialog that may be gone meanwhile.
    static void _endBusy(QPointer<_ComplaintPreviewDialog> self, QPointer<DismissalGuard> busy);
    void _apply(OutputDto output);
    void _unblock(const QString &sentenceId);
    void _message(const QString &text);
    void _rebuild();
    void _rebuildFooter();
    void _syncBusy();
    void _syncFocus();
    QWidget *_content();
    QWidget *_table();
    QWidget *_sentenceCard(const OutputSentenceDto &sentence);
    QWidget *_originals();
    QWidget *_footer();
    void _track(QWidget *control);

    QPointer<ApiClient> m_client;
    int m_columnHeight;
    QPointer<DismissalGuard> m_busyFlag;
    OutputDto _output;
    bool _busy = false;
    std::optional<QString> _focusedSentenceId;
    QStringList _blockedSentenceIds;
    QHash<QString, QPointer<QWidget>> _sentenceKeys;
    QList<QPointer<QWidget>> m_busyControls;
    QScrollArea *m_scroll = nullptr;
    QVBoxLayout *m_footerSlot = nullptr;
    QPointer<QWidget> m_footer;
    // Raised by each rebuild and focus; a deferred scroll runs only while
    // it is still the newest.
    int m_scrollSerial = 0;
};

// Opens the review of the output in the extra-large modal "민원 경위 자료
// 미리보기", which cannot be dismissed while an action of it runs; completes
// when the teacher closes it.
QCoro::Task<> showComplaintPreview(QWidget *context, ApiClient &client, OutputDto output);

} // namespace norvash
