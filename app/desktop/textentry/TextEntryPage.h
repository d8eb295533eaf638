#pragma once

#include "account/store/DemoStore.h"
#include "api/AiFormat.h"
#include "shared/ai/DraftStreamReader.h"

#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QHBoxLayout;
class QPlainTextEdit;
class QPushButton;

namespace norvash {

class ApiClient;
class Clock;
class KoreanWordText;
class MutationController;
class SessionCoordinator;
class TopicSuggestionPrefetcher;
struct DesktopTextEntryArgs;

enum class _TextAiStage { idle, suggesting, summarizing };

// The values of an edit when it started, to tell whether leaving loses work.
struct _EditInitialValues {
    QString rawText;
    QString draftText;
    std::optional<QString> studentId;
    QDateTime date;
    QStringList topics;
    QString formatKey;

    // Texts equal character for character, the same student, instant and
    // format, and the same topics in any order.
    bool matches(const QDateTime &date, const QString &draftText, const QString &formatKey, const QString &rawText,
                 const std::optional<QString> &studentId, const QStringList &topics) const;
};

// What the page reaches of the program; a null service is one out of reach.
struct TextEntryPageDeps {
    DemoStore *store = nullptr;
    SessionCoordinator *coordinator = nullptr;
    ApiClient *client = nullptr;
    // Times the topic prefetch and the date picker's today; null: the system clock.
    Clock *clock = nullptr;

    static TextEntryPageDeps forCoordinator(SessionCoordinator &coordinator, DemoStore &store);
};

struct TextEntryPageOptions {
    std::optional<QString> studentId;
    std::optional<QString> backLabel;
    // Take the store's pending draft context (a pending one is dropped either way).
    bool consumeDraftContext = false;
    // Given for a pushed page: closes it.
    std::function<void()> close;

    static TextEntryPageOptions fromArgs(DesktopTextEntryArgs args);
};

// The page on which a teacher types a counselling note, lets the AI service
// stream a draft of it in the chosen format, checks the draft and saves both
// as one confirmed counselling record of one student; it also edits an
// existing record. The page owns a running draft stream: destroying the page
// drops the stream, which aborts the transfer, and gives the navigation lock
// back.
class TextEntryPage final : public QWidget {
    Q_OBJECT

public:
    static inline const QString savedMessage = QStringLiteral("저장했어요 — 기록에서 확인하세요.");

    TextEntryPage(TextEntryPageDeps deps, TextEntryPageOptions options = {}, QWidget *parent = nullptr);
    ~TextEntryPage() override;

    // The built-in formats, used when no other list is known.
    static QList<AiFormat> builtInFormats();
    // "2026.3.5 (목)".
    static QString dateLabel(const QDate &date);
    // The grade in a short class label ("2-3" gives 2); none without a number before "-".
    static std::optional<qint64> gradeOfClassLabel(const QString &classLabel);
    // The display label of a topic wire name ("peer" gives "교우관계").
    static QString topicLabelOfWire(const QString &wireName);

    // State, for the shell and tests.
    _TextAiStage stage() const { return m_stage; }
    bool isSaving() const;
    bool isPushed() const { return static_cast<bool>(m_close); }
    bool aiFailed() const { return m_aiFailed; }
    const QList<AiFormat> &formats() const { return m_formats; }
    const QString &selectedFormatKey() const { return m_formatKey; }
    const QStringList &topics() const { return m_topics; }
    const std::optional<QString> &selectedStudentId() const { return m_studentId; }
    const std::optional<QString> &scheduleId() const { return m_scheduleId; }
    const std::optional<QString> &sessionId() const { return m_sessionId; }
    const std::optional<CounselRecord> &editingRecord() const { return m_editing; }
    const QDateTime &date() const { return m_date; }
    QPlainTextEdit *rawField() const { return m_raw; }
    QPlainTextEdit *draftField() const { return m_draft; }
    QString studentLabel() const { return _studentLabel(); }
    QString aiButtonLabel() const { return _aiButtonLabel(); }
    QString draftHeader() const;

    // The AI button's flow; completes when it has ended, whichever way.
    QCoro::Task<> summarize() { return _summarize(); }
    QCoro::Task<> save() { return _save(); }
    // Back link and Escape of a pushed page; "취소" of one that is not.
    QCoro::Task<> leaveEntry() { return _leaveEntry(); }
    QCoro::Task<> cancelEntry() { return _cancelEntry(); }
    QCoro::Task<> exportPdf() { return _exportPdf(); }
    bool hasDiscardableChanges() const { return _hasDiscardableChanges(); }

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    struct StreamRequest;

    // Start.
    void _start(const TextEntryPageOptions &options);
    void _build(const std::optional<QString> &backLabel);
    QWidget *_rawEditor();
    QWidget *_aiFlowButton();
    QWidget *_draftEditor();
    QWidget *_footer();
    QCoro::Task<> _loadFormats();
    QCoro::Task<> _loadDefaultFormat();
    void _replaceFormats(QList<AiFormat> formats);
    void _applyPendingDefaultFormat();

    // The page's controls follow its state.
    void _rebuild();
    void _rebuildSelectRows();

    QCoro::Task<> _pickStudent();
    QCoro::Task<> _pickDate();
    QCoro::Task<> _save();
    QCoro::Task<> _cancelEntry();
    QCoro::Task<> _leaveEntry();
    QCoro::Task<bool> _confirmDiscard();
    bool _hasDiscardableChanges() const;
    // The texts, record, session and schedule of a finished or cleared entry.
    void _resetEntry();
    CounselRecord _recordToSave(const QString &studentId) const;
    QDateTime _occurredTime() const;

    QCoro::Task<> _summarize();
    void _appendPiece(const QString &buffer, qsizetype previousSize);
    void _finishStream(std::exception_ptr failure, const StreamRequest &request);
    // Drops a running stream (aborting the transfer) and gives the lock back.
    void _dropStream();
    QCoro::Task<> _exportPdf();
    // The one-entry log of what the page shows, whether saved or not.
    CounselRecord _recordToExport() const;

    StudentPtr _student() const;
    bool _usesOriginalEditingStudent() const;
    QString _studentLabel() const;
    QString _aiButtonLabel() const;
    bool _hasRaw() const;
    bool _hasAnyContent() const;
    bool _draftIsEmpty() const;
    QString _sessionIdForRequest();
    void _showMessage(const QString &message);

    TextEntryPageDeps m_deps;
    std::function<void()> m_close;
    std::unique_ptr<MutationController> _saveAction;
    std::unique_ptr<TopicSuggestionPrefetcher> _topicPrefetcher;

    std::optional<QString> m_studentId;
    std::optional<QString> m_scheduleId;
    QDateTime m_date;
    QStringList m_topics;
    QList<AiFormat> m_formats;
    QString m_formatKey = QStringLiteral("fmt_neis");
    std::optional<QString> m_pendingDefaultFormat;
    _TextAiStage m_stage = _TextAiStage::idle;
    std::optional<CounselRecord> m_editing;
    std::optional<QString> m_sessionId;
    std::optional<_EditInitialValues> m_editSnapshot;
    bool m_aiFailed = false;
    bool m_focusedOnce = false;

    // The running draft stream; dropped when the page closes.
    DraftStreamReader m_stream;

    QPlainTextEdit *m_raw = nullptr;
    QPlainTextEdit *m_draft = nullptr;
    QHBoxLayout *m_selectRows = nullptr;
    QPushButton *m_aiButton = nullptr;
    KoreanWordText *m_draftHeader = nullptr;
    QWidget *m_draftSpinner = nullptr;
    KoreanWordText *m_draftFailure = nullptr;
    QPushButton *m_cancelButton = nullptr;
    QPushButton *m_pdfButton = nullptr;
    QPushButton *m_saveButton = nullptr;
    QWidget *m_saveSpinner = nullptr;
};

} // namespace norvash
