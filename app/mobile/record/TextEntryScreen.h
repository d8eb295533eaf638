#pragma once

#include "mobile/navigation/PhoneRoutes.h"
#include "mobile/record/TextDraftGenerationInput.h"
#include "shared/ai/AiDraftOptions.h"
#include "shared/ai/DraftStreamReader.h"
#include "mobile/navigation/QueuedRebuild.h"
#include "ui/MutationController.h"

#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <exception>
#include <memory>
#include <optional>

class QPlainTextEdit;
class QVBoxLayout;

namespace norvash {
class TopicSuggestionPrefetcher;
}

namespace norvash::mobile {

class StreamedTextField;
struct PhoneContext;

enum class _TextAiStage { idle, suggesting, summarizing, saving };

// A counselling record written as text on the phone: the teacher picks the
// student and the date and types what was said; the AI service writes a
// draft from it, shown as it streams in, which is saved at once as a new
// counselling record before the draft review takes this screen's place.
//
// One start runs at a time. While it runs (`_busy`) the controls and the
// back mark are inactive and the back gesture is held back. Closing the
// screen gives up a running stream; every step that awaited something checks
// that the screen is still shown before it touches anything.
class TextEntryScreen final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TextEntryScreen)

public:
    static inline const QString emptyTextMessage = QStringLiteral("상담 내용을 적어 주세요");
    static inline const QString draftFailedFallback = QStringLiteral("AI 정리를 완료하지 못했어요.");
    static inline const QString saveFailedMessage = QStringLiteral("상담 기록을 저장하지 못했어요. 다시 시도해 주세요.");

    explicit TextEntryScreen(TextEntryArgs args, QWidget *parent = nullptr);
    ~TextEntryScreen() override;

    // State, for tests.
    _TextAiStage stage() const { return _stage; }
    bool _busy() const;
    bool showingDraft() const { return _showingDraft; }
    bool draftFailed() const { return _draftFailed; }
    bool saveFailed() const { return _saveFailed; }
    const std::optional<QString> &selectedStudentId() const { return _studentId; }
    const QDateTime &date() const { return _date; }
    const std::optional<TextDraftGenerationInput> &input() const { return _input; }
    const std::optional<AiDraftOptions> &options() const { return _options; }
    const QStringList &suggestedTopics() const { return _suggestedTopics; }
    QPlainTextEdit *rawField() const { return _raw; }
    StreamedTextField *draftField() const { return _draft; }

    // What the screen shows now.
    QString title() const;
    QString studentLabel() const;
    // "3/5".
    QString dateLabel() const;
    QString statusText() const;
    QString mainButtonLabel() const;
    bool mainButtonEnabled() const;

    QCoro::Task<> _summarize();
    QCoro::Task<> _persistDraft();
    QCoro::Task<> _pickStudent();
    QCoro::Task<> _pickDate();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void _open();
    void _setStage(_TextAiStage stage);
    // Rebuilds the parts that follow the state once control is back in the
    // event loop, so no button is deleted inside its own tap.
    void _refresh();
    void _rebuild();
    void _replaceSection(QWidget *&section, QWidget *fresh, QVBoxLayout *box, int index, int stretch = 0);
    QWidget *_buildHeader();
    QWidget *_buildFields();
    QWidget *_buildDraftTop();
    QWidget *_buildFoot();
    void _onMainButton();
    void _showDraftFailure(std::exception_ptr failure);
    void _showSnack(const QString &message) const;

    TextEntryArgs m_args;
    bool m_opened = false;

    QPlainTextEdit *_raw = nullptr;
    StreamedTextField *_draft = nullptr;
    std::optional<QString> _studentId;
    QDateTime _date;
    _TextAiStage _stage = _TextAiStage::idle;
    MutationController _saveAction;
    std::unique_ptr<TopicSuggestionPrefetcher> _topicPrefetcher;
    std::optional<AiDraftOptions> _options;
    std::optional<TextDraftGenerationInput> _input;
    QStringList _suggestedTopics;
    // The record made by this run's save, reused by every later attempt.
    CounselRecordPtr _savedRecord;
    bool _showingDraft = false;
    bool _draftFailed = false;
    bool _saveFailed = false;
    DraftStreamReader _stream;

    QVBoxLayout *m_column = nullptr;
    QVBoxLayout *m_editorColumn = nullptr;
    QVBoxLayout *m_draftColumn = nullptr;
    QWidget *m_header = nullptr;
    QWidget *m_editor = nullptr;
    QWidget *m_fields = nullptr;
    QWidget *m_draftPage = nullptr;
    QWidget *m_draftTop = nullptr;
    QWidget *m_foot = nullptr;
    QueuedRebuild m_rebuild{this, [this] { _rebuild(); }};
};

} // namespace norvash::mobile
