#pragma once

#include "mobile/navigation/QueuedRebuild.h"
#include "mobile/state/MobileStore.h"
#include "ui/MutationController.h"

#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTextCursor>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QStackedLayout;
class QVBoxLayout;

namespace norvash {
class AiFeedbackBar;
}

namespace norvash::mobile {

class StreamedTextField;
struct PhoneContext;

// The check of an AI-written counselling draft before it becomes a
// confirmed record: the body edited in place, the topics chosen, the summary
// format switched (to a draft of that format seen before, or written again by
// the AI), the original looked at, the AI rated, a PDF made, and the draft
// confirmed. Nothing is saved until "확인했어요, 저장".
//
// Opened on a draft just made (`isNewDraft`: saving shows the record's detail
// in its place) or from a record's detail (saving closes it with true). Back
// is refused while a reformat or the save runs. Every step that awaited
// something checks that the screen is still shown before it goes on.
class DraftReviewScreen final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DraftReviewScreen)

public:
    // The eight counselling topics, in the order of the chips.
    static const QStringList &topicChoices();

    DraftReviewScreen(CounselRecordPtr record, bool isNewDraft, QWidget *parent = nullptr);
    ~DraftReviewScreen() override;

    const CounselRecordPtr &record() const { return m_record; }
    bool isNewDraft() const { return m_isNewDraft; }
    StreamedTextField *body() const { return _ctrl; }
    // The topics chosen now, in the order they were chosen.
    const QStringList &topics() const { return _topics; }
    bool isReformatting() const { return _reformatting; }
    bool isSaving() const { return _saveAction.isBusy(); }
    bool isExportingPdf() const { return _pdfAction.isBusy(); }
    const std::optional<QString> &pendingFormat() const { return _pendingFormat; }
    bool showsOriginal() const { return _showOriginal; }

    // The body has the focus and the original is not shown.
    bool _editing() const;
    bool _needsCrisisReview() const;
    // Whether a text asks for the crisis check: a line that begins with the
    // words "조치 사항" followed by a colon or a line break.
    static bool needsCrisisReview(const QString &text);

    QCoro::Task<> _save();
    QCoro::Task<> _selectFormat(QString key);
    QCoro::Task<> _confirmReformat();
    QCoro::Task<> _reformatTo(QString key);
    QCoro::Task<> _showCachedDraft(QString key, QString text);
    QCoro::Task<> _exportPdf();
    // The record as it would be saved now: the current body and topics.
    CounselRecord _currentRecordForExport() const;

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // What the body held before a reformat, to put back when it fails.
    struct BodyValue {
        QString text;
        int anchor = 0;
        int position = 0;
    };

    void _open();
    void _bodyChanged();
    // Rebuilds the parts that follow the state, after the event that changed it.
    void _refresh();
    void _rebuild();
    QWidget *_buildHeader();
    QWidget *_buildTop();
    QWidget *_buildBottom();
    QWidget *_buildFoot();
    QWidget *_originalView();
    void _replaceSection(QWidget *&section, QWidget *fresh, int index);
    void _toggleTopic(const QString &label);
    void _toggleOriginal();
    void _showSnack(const QString &message) const;
    bool _isShown() const;
    BodyValue _bodyValue() const;
    void _restoreBody(const BodyValue &value);
    // After a failed reformat or swap: the body as it was, and the failure
    // said with the action's words.
    void _reformatFailed(const BodyValue &kept, std::exception_ptr failure, const QString &action,
                         std::function<void()> onRetry = {});
    // After a swap to another format: the text, the topics it was made for,
    // nothing pending.
    void _settle(const QString &text);
    // The store's record of the session now, else the one opened with.
    CounselRecordPtr _currentRecord() const;
    // The session's text as the store holds it now.
    QString _storedText() const;
    // While the body is as this screen last put it, a newer text of the
    // session (another device's edit, brought by sync) replaces it.
    void _followStore();
    const PhoneContext *_context() const;
    MobileStore *_store() const;

    CounselRecordPtr m_record;
    bool m_isNewDraft;
    bool m_opened = false;

    StreamedTextField *_ctrl = nullptr;
    QStringList _topics;
    QStringList _draftTopics;
    bool _showOriginal = false;
    bool _showRawTranscript = false;
    bool _reformatting = false;
    std::optional<QString> _pendingFormat;
    bool m_bodyFocused = false;
    // The session's text when the teacher's edit began, and the text this
    // screen last put in the body.
    QString m_startingText;
    QString m_bodyBase;
    MutationController _saveAction;
    MutationController _pdfAction;

    QVBoxLayout *m_column = nullptr;
    QWidget *m_header = nullptr;
    QWidget *m_top = nullptr;
    QWidget *m_bodySlot = nullptr;
    QStackedLayout *m_bodyStack = nullptr;
    QWidget *m_original = nullptr;
    QWidget *m_bottom = nullptr;
    QWidget *m_badge = nullptr;
    AiFeedbackBar *m_feedback = nullptr;
    QWidget *m_foot = nullptr;
    QueuedRebuild m_rebuild{this, [this] { _rebuild(); }};
};

} // namespace norvash::mobile
