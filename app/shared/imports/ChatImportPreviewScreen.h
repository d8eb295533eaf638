#pragma once

#include "domain/chat/ImportedChatMessage.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QListView;

namespace norvash {

class ChatMessageDelegate;
class ChatMessageListModel;
class M4Repository;
class _PreviewSaveBar;
class _StudentDropdown;

struct ChatImportPreviewArgs {
    std::shared_ptr<M4Repository> repository;
    // The draft record the import made.
    QString recordId;
    // Their senders are set by the teacher's name here unless
    // `sendersFollowTeacher` says they are already (withChatTeacher).
    QList<ImportedChatMessage> messages;
    // Every named message's sender already follows `teacherName`: the
    // launcher marks a chat on the worker that parses it, so the review does
    // not go over tens of thousands of messages again on the UI thread.
    bool sendersFollowTeacher = false;
    QStringList warnings;
    std::optional<QString> initialStudentId;
    // The chat's distinct sender names, sorted; empty for extracted chats.
    QStringList senderNames;
    std::optional<QString> teacherName;
    // The save time of a chat without a dated message; null: the system clock.
    std::function<QDateTime()> now;
};

// The review of an imported chat: who said what, which messages stay, which
// student it is about; "저장" stores it as a reviewed parent chat and
// "가져오기 지우기" throws the import away. It closes itself (through the
// page navigator above it) after either; its back link leaves the draft.
class ChatImportPreviewScreen final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ChatImportPreviewScreen)

public:
    explicit ChatImportPreviewScreen(ChatImportPreviewArgs args, QWidget *parent = nullptr);
    ~ChatImportPreviewScreen() override;

    const QList<ImportedChatMessage> &messages() const;
    const std::optional<QString> &studentId() const { return m_studentId; }
    const std::optional<QString> &teacherName() const { return m_teacherName; }
    bool hasAmbiguousStudentMatch() const { return _hasAmbiguousStudentMatch; }
    bool isSaving() const { return m_saving; }
    QListView *messageList() const { return m_list; }
    ChatMessageListModel *model() const { return m_model; }
    _StudentDropdown *studentField() const { return m_students; }

    // The teacher's steps, also reached through the controls.
    void setTeacherName(std::optional<QString> name);
    void setSender(int row, ChatSender sender);
    void setIncluded(int row, bool included);
    void setStudentId(std::optional<QString> studentId);
    QCoro::Task<> _save();
    QCoro::Task<> _cancel();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void _applyTeacherName();
    QCoro::Task<> _matchLater();
    QCoro::Task<> _pickSender(int row);
    void _setSaving(bool saving);
    void _updateAmbiguity();
    void _close();

    ChatImportPreviewArgs m_args;
    std::optional<QString> m_studentId;
    std::optional<QString> m_teacherName;
    bool _hasAmbiguousStudentMatch = false;
    bool m_saving = false;
    bool m_lateMatchStarted = false;

    ChatMessageListModel *m_model = nullptr;
    ChatMessageDelegate *m_delegate = nullptr;
    QListView *m_list = nullptr;
    QLabel *m_ambiguity = nullptr;
    _StudentDropdown *m_students = nullptr;
    _PreviewSaveBar *m_saveBar = nullptr;
};

} // namespace norvash
