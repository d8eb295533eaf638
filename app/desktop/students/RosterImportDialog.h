#pragma once

#include "account/repositories/LocalMirrorRow.h"
#include "desktop/students/RosterImportRules.h"
#include "domain/roster/RosterPasteParser.h"

#include <QAbstractListModel>
#include <QDateTime>
#include <QHash>
#include <QPersistentModelIndex>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QListView;
class QPushButton;
class QTimer;
class QScrollArea;
class QVBoxLayout;

namespace norvash {

class DismissalGuard;
class _RosterPreviewDelegate;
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

// What a roster text may hold: a class list, with room for a whole year's
// lists in one file, never a file that would take the window with it.
inline constexpr qsizetype kRosterMaxLines = 10'000;
inline constexpr qsizetype kRosterMaxCharacters = 1'000'000;
inline constexpr qint64 kRosterMaxFileBytes = 4 * 1024 * 1024;
// "명부는 한 번에 10,000줄, 100만 자까지 가져올 수 있어요."
QString rosterImportTooLongMessage();
// "명부 파일은 4MB까지 가져올 수 있어요."
QString rosterImportFileTooLargeMessage();
// Whether the text stays within the line and character limits.
bool rosterTextWithinLimits(QStringView text);

// Opens "명부 가져오기" over the page: pasted or loaded roster lines are
// previewed against the stored students of the class of the current school
// year (none yet: a new class is made on saving) and saved in one
// transaction. After a save the window shows how many students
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
    // Told when a paste or a dropped text is refused for its size; the field
    // keeps what it had.
    std::function<void()> onTooLong;
    // Told after a paste began to go in.
    std::function<void()> onPasted;
    // Told once a text put in by `insertInSlices` is wholly in the field.
    std::function<void()> onInserted;

    // Puts the text in place of the selection, or of everything, a slice of
    // lines per event-loop turn, so that ten thousand lines never hold the
    // window in one go; the whole text is one undo step. Replacing everything
    // starts a new undo history with the cursor at the start, as a text set
    // afresh does. Any edit meanwhile first puts the rest in.
    void insertInSlices(const QString &text, bool replaceAll = false);
    // While slices of an inserted text are still to come.
    bool inserting() const { return m_insertNext >= 0; }
    // Puts the rest of an inserted text in at once.
    void finishInserting();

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
    void insertFromMimeData(const QMimeData *source) override;
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void _setDragging(bool dragging);
    void _insertSlice();

    DragTint *m_tint = nullptr;
    // The text being inserted, where its next slice starts (-1: none) and
    // the cursor at the end of what is in so far.
    QString m_insertText;
    qsizetype m_insertNext = -1;
    bool m_insertReplacesAll = false;
    QTextCursor m_insertCursor;
    QTimer *m_insertTimer = nullptr;
};

// The preview entries as a list model: one row per entry; the display text
// is "3번 김민준", the status line and the action come in their own roles.
class _RosterPreviewModel final : public QAbstractListModel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(_RosterPreviewModel)

public:
    enum Role { StatusRole = Qt::UserRole + 1, ActionRole, OffersRenameRole, LineRole };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

    const QList<_RosterImportPreview> &entries() const { return m_entries; }
    // Replaces every entry; gives the old ones back so they can be freed
    // off the UI thread.
    QList<_RosterImportPreview> setEntries(QList<_RosterImportPreview> entries);
    // The entry of that line; invalid when none has it.
    QModelIndex indexOfLine(int line) const;
    // Sets the action of the entry of that line; false when no entry has it.
    bool setAction(int line, _RosterImportAction action);
    // Entries that show the rename choice.
    int choiceRows() const { return m_choiceRows; }

private:
    QList<_RosterImportPreview> m_entries;
    QHash<int, int> m_rowByLine;
    int m_choiceRows = 0;
};

// The dialog's content: the instruction, the file button, the paste field,
// the preview of every parsed line with its rename choice, the parse errors,
// and the foot with "취소" and "미리보기대로 저장". Texts are parsed and
// previewed on a worker thread, files read there too; the preview is a list
// view that makes widgets only for the choices on screen. Closes its modal
// with a _RosterImportBatch once saved.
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
    // While a text or a file is being read on the worker, or pasted lines
    // are still going into the field.
    bool parsing() const;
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
    QListView *previewList() const { return m_previewList; }
    _RosterPreviewModel *previewModel() const { return m_model; }
    QListView *errorList() const { return m_errorList; }
    // The shown errors' lines ("3번째 줄 · …").
    QStringList errorLines() const;

    // Whether closing would lose typed text or a choice.
    bool _hasUnsavedChanges() const;
    // The entries of the current parse against the stored roster, as shown.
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
    friend class _RosterPreviewDelegate;
    struct ParseOutcome;

    QCoro::Task<> _pickTask();
    void _textChanged();
    // Parses the text (or previews `parsed` again) on the worker; a newer
    // request replaces a waiting one.
    void _startParse(std::optional<RosterPasteResult> parsed = std::nullopt);
    QCoro::Task<> _parseTask(quint64 generation, QString text, std::optional<RosterPasteResult> parsed);
    void _applyOutcome(ParseOutcome outcome);
    QCoro::Task<> _loadFileTask(QUrl url);
    void _rebuild();
    void _rebuildErrors();
    void _fitField();
    void _fitHeight();
    void _fitPreview();
    void _syncChoices();
    QWidget *_choiceEditor(const QModelIndex &index, QWidget *parent);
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
    // Set while the field is filled from a loaded file, until its last slice
    // is in.
    bool m_filling = false;
    // The parse generations: the newest request and whether one runs.
    quint64 m_parseGeneration = 0;
    bool m_parseRunning = false;
    bool m_parseWaiting = false;
    std::optional<RosterPasteResult> m_waitingParsed;
    bool m_fileLoading = false;
    // Set by a paste or a loaded file: the preview is scrolled into view
    // once it comes.
    bool m_revealPreview = false;

    int m_bodyHeight = 0;
    QScrollArea *m_upper = nullptr;
    QVBoxLayout *m_upperLayout = nullptr;
    QPushButton *m_pick = nullptr;
    _RosterPasteField *m_field = nullptr;
    KoreanWordText *m_count = nullptr;
    QWidget *m_loading = nullptr;
    _RosterPreviewModel *m_model = nullptr;
    QListView *m_previewList = nullptr;
    QListView *m_errorList = nullptr;
    QList<QPersistentModelIndex> m_openChoices;
    QWidget *m_foot = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_save = nullptr;
};

} // namespace norvash
