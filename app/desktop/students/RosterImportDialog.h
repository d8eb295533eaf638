#pragma once

#include "account/repositories/LocalMirrorRow.h"
#include "desktop/students/RosterImportRules.h"
#include "domain/roster/RosterPasteParser.h"

#include <QDateTime>
#include <QPlainTextEdit>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace norvash {

class DismissalGuard;
class DragTint;
class KoreanWordText;
class ModalOverlay;
class RepositorySet;

// What the roster import needs besides the repositories.
struct RosterImportDialogOptions {
    // The clock whose school year a new class gets (the store's); null: the
    // repositories' clock.
    std::function<QDateTime()> now;
    // Kept alive as long as the undo is offered (the scope's repository set).
    std::shared_ptr<void> owner;
};

// Opens "명부 가져오기" over the page: pasted or loaded roster lines are
// previewed against the stored students of the account's first class and
// saved in one transaction. After a save the window shows how many students
// were added and renamed, with a one-time "되돌리기". True when something was
// saved and the page is still there.
QCoro::Task<bool> showDesktopRosterImportDialog(QWidget *page, RepositorySet &repositories,
                                                RosterImportDialogOptions options = {});

// The paste field, also the drop area for one roster file: while a file is
// dragged over it its ground turns warm (#FEEFE1) and its outline darkens.
class _RosterPasteField final : public QPlainTextEdit {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(_RosterPasteField)

public:
    explicit _RosterPasteField(QWidget *parent = nullptr);

    // Told of the dropped files' addresses.
    std::function<void(QList<QUrl> urls)> onFilesDropped;

    bool dragging() const;
    // The ground now (it fades over 120 ms).
    QColor background() const;
    QColor outline() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void _setDragging(bool dragging);

    DragTint *m_tint = nullptr;
};

// The dialog's content: the instruction, the file button, the paste field,
// the preview of every parsed line with its rename choice, the parse errors,
// and the foot with "취소" and "미리보기대로 저장". Closes its modal with a
// _RosterImportBatch once saved.
class _RosterImportDialogState final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(_RosterImportDialogState)

public:
    _RosterImportDialogState(RepositorySet &repositories, ModalOverlay &overlay, DismissalGuard *guard,
                             RosterImportDialogOptions options);
    ~_RosterImportDialogState() override;

    // --- state -----------------------------------------------------------------
    const QString &pasteText() const { return m_pasteText; }
    const RosterPasteResult &parsed() const { return m_parsed; }
    bool saving() const { return m_saving; }
    bool dragging() const;
    bool loadingExisting() const { return m_loadingExisting; }
    const std::optional<QString> &classId() const { return m_classId; }
    const QList<LocalMirrorRow> &existing() const { return m_existing; }
    const RosterRenameChoices &renameChoices() const { return m_renameChoices; }

    // --- widgets (for tests) ------------------------------------------------------
    _RosterPasteField *field() const { return m_field; }
    QPushButton *pickButton() const { return m_pick; }
    QPushButton *cancelButton() const { return m_cancel; }
    QPushButton *saveButton() const { return m_save; }
    QScrollArea *upperScroll() const { return m_upper; }
    QWidget *foot() const { return m_foot; }

    // Whether closing would lose typed text or a choice.
    bool _hasUnsavedChanges() const;
    // The entries of the current parse against the stored roster.
    QList<_RosterImportPreview> _preview() const;
    // Entries from the stored rows, a parse and the choices; pure.
    static QList<_RosterImportPreview> _preview(const QList<LocalMirrorRow> &existing, const RosterPasteResult &parsed,
                                                const RosterRenameChoices &renameChoices);

    void _loadExisting();
    QCoro::Task<> _save();
    void _acceptFiles(const QList<QUrl> &urls);
    void _loadFile(const QUrl &url);
    void _pickFile();
    void _showError(const QString &text);
    // Records the choice of the line's selector and shows the new preview.
    void _choose(int line, bool rename);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QCoro::Task<> _pickTask();
    void _textChanged();
    void _rebuild();
    void _rebuildPreview();
    void _rebuildErrors();
    void _fitField();
    void _fitHeight();
    void _setSaving(bool saving);

    RepositorySet &m_repositories;
    QPointer<ModalOverlay> m_overlay;
    QPointer<DismissalGuard> m_guard;
    RosterImportDialogOptions m_options;

    QString m_pasteText;
    RosterPasteResult m_parsed;
    bool m_saving = false;
    bool m_loadingExisting = true;
    std::optional<QString> m_classId;
    QList<LocalMirrorRow> m_existing;
    RosterRenameChoices m_renameChoices;
    // Set while the field is filled from a loaded file.
    bool m_filling = false;

    int m_bodyHeight = 0;
    QScrollArea *m_upper = nullptr;
    QVBoxLayout *m_upperLayout = nullptr;
    QPushButton *m_pick = nullptr;
    _RosterPasteField *m_field = nullptr;
    KoreanWordText *m_count = nullptr;
    QWidget *m_loading = nullptr;
    QPointer<QWidget> m_previewList;
    QScrollArea *m_errors = nullptr;
    QWidget *m_errorLines = nullptr;
    QWidget *m_foot = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_save = nullptr;
};

} // namespace norvash
