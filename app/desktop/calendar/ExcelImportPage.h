#pragma once

#include "core/Json.h"
#include "desktop/calendar/ExcelImportPageRows.h"
#include "desktop/calendar/ImportBatchRunState.h"
#include "shared/session/SharedSession.h"
#include "ui/Typography.h"

#include <QAbstractTableModel>
#include <QFont>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QStackedWidget;
class QTableView;
class QVariantAnimation;

namespace norvash {

class ApiClient;
class AppDatabase;
class DragTint;
class ElidedText;
class ExcelImportPage;
class ImportService;
class KoreanWordText;
class RepositorySet;
class SyncEngine;

// The preview rows of a read workbook, one grid line each, with the tick
// box's state in the first column.
class ExcelImportPreviewModel final : public QAbstractTableModel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ExcelImportPreviewModel)

public:
    enum Column { tickColumn, dateColumn, timeColumn, studentColumn, classColumn, memoColumn, resultColumn };
    static constexpr int columnTotal = 7;

    explicit ExcelImportPreviewModel(QObject *parent = nullptr);

    const QList<_PreviewRow> &rows() const { return m_rows; }
    void setRows(QList<_PreviewRow> rows);
    // Flips the tick of an importable row; other rows cannot be ticked, and
    // no row while the ticks are fixed.
    void toggle(int row);
    // Fixes the ticks (a batch is under way with the rows ticked now) or
    // frees them.
    void setTicksFixed(bool fixed);
    bool ticksFixed() const { return m_ticksFixed; }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

Q_SIGNALS:
    void ticksChanged();

private:
    QList<_PreviewRow> m_rows;
    bool m_ticksFixed = false;
};

// Paints a preview line (tick box, plain texts, result badge) and turns a
// click on the tick box, or Space on its cell, into a toggle.
class ExcelImportRowDelegate final : public QStyledItemDelegate {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ExcelImportRowDelegate)

public:
    static constexpr int rowHeight = 52;
    static constexpr int checkSize = 18;

    ExcelImportRowDelegate(ExcelImportPreviewModel *model, QObject *parent = nullptr);

    // Where the tick box sits in a cell of the first column.
    static QRect checkRect(const QRect &cell);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;

private:
    // The fonts of one text-size step, made once per step rather than per
    // cell, so that a scrolled grid paints quickly.
    struct Fonts {
        QFont body;
        QFont bodyMedium;
        QFont badge;
    };
    const Fonts &_fonts(const QWidget *widget) const;

    ExcelImportPreviewModel *m_model;
    mutable std::optional<AppFontSize> m_fontSize;
    mutable Fonts m_fonts;
};

// The drop zone: a dashed outline around an icon, a line, "파일 선택" and a
// note; takes a warm tint while a file is dragged over it.
class ExcelImportDropZone final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ExcelImportDropZone)

public:
    explicit ExcelImportDropZone(std::function<void()> onPick, QWidget *parent = nullptr);

    // Told of a drag entering (true) or leaving or dropping (false).
    std::function<void(bool dragging)> onDragging;
    // Told of the dropped files' paths (or addresses, for what is not a file).
    std::function<void(QStringList paths)> onDropped;

    bool dragging() const;
    QPushButton *pickButton() const { return m_pick; }
    QString lineText() const;
    QColor background() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void _setDragging(bool dragging);

    DragTint *m_tint = nullptr;
    QWidget *m_icon = nullptr;
    KoreanWordText *m_line = nullptr;
    QPushButton *m_pick = nullptr;
};

// The schedule import page inside "엑셀로 상담 일정 가져오기": reads one
// workbook of the template into a preview, applies the ticked rows that can
// be imported as one journalled batch, offers one undo of it, completes an
// import cut off earlier when it opens, and saves the blank template. It
// writes nothing itself: ImportService does, built from the account scope
// that SharedSession gives for each operation.
class ExcelImportPage final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ExcelImportPage)

public:
    static inline const QString templateFileName = QStringLiteral("노르바시_상담일정_빈양식.xlsx");

    explicit ExcelImportPage(QWidget *parent = nullptr);
    ~ExcelImportPage() override;

    const QList<_PreviewRow> &rows() const { return m_model->rows(); }
    const QList<Json> &errorRows() const { return m_errorRows; }
    const std::optional<QString> &fileName() const { return m_fileName; }
    const ImportBatchRunState &runState() const { return m_runState; }
    bool busy() const { return m_busy; }
    bool dragging() const { return m_dragging; }
    int _applyCount() const;
    // The preview's heading with its count, as one text.
    QString titleText() const;

    ExcelImportDropZone *dropZone() const { return m_dropZone; }
    QPushButton *pickButton() const;
    QPushButton *templateButton() const { return m_template; }
    QPushButton *applyButton() const { return m_apply; }
    QPushButton *undoButton() const { return m_undo; }
    QWidget *foot() const { return m_foot; }
    QTableView *grid() const { return m_grid; }
    ExcelImportPreviewModel *model() const { return m_model; }

    // As tall as its content, so that the window shows the preview whole
    // where there is room.
    QSize sizeHint() const override;

    // The last segment of a path, split at "/" and "\".
    static QString _fileNameOf(const QString &path);

    void _pickFile();
    void _acceptDroppedFiles(const QStringList &paths);
    // Reads the workbook whose bytes `read` gives (it throws when it cannot)
    // and shows it under `name`.
    void _loadFile(const QString &name, std::function<QByteArray()> read);
    void _downloadTemplate();
    void _apply();
    void _undo();
    void _restoreUnfinishedImport(const std::shared_ptr<AppDatabase> &database);

Q_SIGNALS:
    // Busy went off: a read, apply, undo or completion ended.
    void settled();

protected:
    void showEvent(QShowEvent *event) override;

private:
    // What an operation needs from the current account scope; held by the
    // operation so that a scope torn down meanwhile stays valid to it.
    struct Account {
        ApiClient *client = nullptr;
        std::shared_ptr<AppDatabase> database;
        std::shared_ptr<RepositorySet> repositories;
        std::shared_ptr<SyncEngine> syncEngine;
        Json reminderLeadMinutesDefault;

        std::unique_ptr<ImportService> service() const;
    };
    std::optional<Account> _account() const;
    std::shared_ptr<AppDatabase> _currentDatabase() const;

    void _lookForUnfinishedImport();
    void _setBusy(bool busy);
    void _refresh();
    void _layoutColumns();
    void _message(const QString &text);
    void _failure(const QString &text, std::function<void(ExcelImportPage &)> retry);

    static QCoro::Task<> _pickTask(QPointer<ExcelImportPage> self);
    static QCoro::Task<> _loadTask(QPointer<ExcelImportPage> self, QString name, std::function<QByteArray()> read);
    static QCoro::Task<> _templateTask(QPointer<ExcelImportPage> self);
    static QCoro::Task<> _applyTask(QPointer<ExcelImportPage> self);
    static QCoro::Task<> _undoTask(QPointer<ExcelImportPage> self);
    static QCoro::Task<> _restoreTask(QPointer<ExcelImportPage> self, std::shared_ptr<AppDatabase> database);

    bool eventFilter(QObject *watched, QEvent *event) override;

    ImportBatchRunState m_runState;
    QList<Json> m_errorRows;
    std::optional<QString> m_fileName;
    bool m_busy = false;
    bool m_dragging = false;
    bool m_setUp = false;
    std::weak_ptr<AppDatabase> m_lastDatabase;
    SharedSessionFollower m_session;

    QWidget *m_content = nullptr;
    ExcelImportDropZone *m_dropZone = nullptr;
    QPushButton *m_template = nullptr;
    ElidedText *m_title = nullptr;
    ElidedText *m_count = nullptr;
    QStackedWidget *m_preview = nullptr;
    QWidget *m_empty = nullptr;
    QTableView *m_grid = nullptr;
    ExcelImportPreviewModel *m_model = nullptr;
    QWidget *m_foot = nullptr;
    QPushButton *m_apply = nullptr;
    QPushButton *m_undo = nullptr;
};

} // namespace norvash
