#pragma once

#include "account/store/DemoStore.h"
#include "ui/MutationController.h"

#include <QDate>
#include <QHash>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>

class QAction;
class QLineEdit;
class QListView;
class QModelIndex;
class QStackedWidget;

namespace norvash {

class AttendanceRowsModel;
class AttendanceStatusMenu;
class DesktopPageFrame;
class ElidedText;

// "출결": the teacher's own daily attendance sheet. One row per student of
// the roster with a status chip and a reason memo, one day at a time; every
// student counts as present unless an exception is recorded. Writes go
// through the desktop store, one at a time through the page's mutation
// controller; the page keeps only its view state and the memo fields' texts.
class AttendancePage final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AttendancePage)

public:
    // Opens a date picker bounded by first and last; none when dismissed.
    using CalendarPicker =
        std::function<QCoro::Task<std::optional<QDate>>(QWidget *context, QDate first, QDate initial, QDate last)>;

    explicit AttendancePage(DemoStore &store = DemoStore::instance(), QWidget *parent = nullptr);
    // Writes the memos still being typed (see _writeUnsavedMemos).
    ~AttendancePage() override;

    QDate day() const { return m_day; }
    bool isBusy() const { return m_action.isBusy(); }
    // The kit's calendar picker unless a test sets another.
    void setCalendarPicker(CalendarPicker picker) { m_picker = std::move(picker); }

    // The columns of the header and the rows (x and width of 학생, 상태, 메모)
    // inside a row of the given width: 7 : 5 : 7.
    static std::array<std::pair<int, int>, 3> _grid(int width);
    // The status chip inside a row's rectangle.
    static QRect _chipRect(const QRect &row);

    // For tests: the row list, the memo field shown for a student id (null
    // when its row is not on screen) and the open status menu (or null).
    QListView *list() const { return m_list; }
    QLineEdit *memoField(const QString &studentId) const;
    QWidget *statusMenu() const;
    DesktopPageFrame *frame() const { return m_frame; }
    QWidget *card() const { return m_card; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    friend class AttendanceRowDelegate;

    struct MemoField {
        QDate day;
        QString studentId;
        // The field's text, kept while its row is off screen.
        QString text;
        // The memo the field and the store last agreed on.
        std::optional<QString> lastSynced;
        QPointer<QLineEdit> editor;
    };

    void _build();
    void _refresh();
    void _refreshHeader();
    void _refreshBody();
    void _showDay(const QDate &day);
    QCoro::Task<> _pickDay();
    void _onBusyChanged();

    // Opens a memo field for each visible row and closes those scrolled away.
    void _syncEditors();
    QLineEdit *_memoField(const QModelIndex &index, QWidget *parent);
    void _syncMemo(MemoField &field, const QString &stored);
    void _saveAttendanceMemo(const QString &key);
    QCoro::Task<> _writeMemo(QString key, QDate day, QString studentId, QString text);

    void _statusChip(const QModelIndex &index);
    void _chooseStatus(QDate day, QString studentId, AttendanceStatus status);
    QCoro::Task<> _monthlySummaryDialog();
    void _openSettings();
    void _writeUnsavedMemos();

    DemoStore &m_store;
    // The shown day.
    QDate m_day;
    MutationController m_action;
    CalendarPicker m_picker;

    DesktopPageFrame *m_frame = nullptr;
    QWidget *m_todayButton = nullptr;
    QLineEdit *m_search = nullptr;
    QAction *m_clearSearch = nullptr;
    QWidget *m_card = nullptr;
    QStackedWidget *m_cardStack = nullptr;
    QWidget *m_table = nullptr;
    QWidget *m_emptyState = nullptr;
    QListView *m_list = nullptr;
    AttendanceRowsModel *m_model = nullptr;
    QPointer<AttendanceStatusMenu> m_menu;
    // The student whose menu a press on its own chip just closed: the
    // release of that press does not open it again.
    QString m_menuClosedFor;

    // The memo fields by attendanceMemoKey (day and student id), for the page's life.
    QHash<QString, MemoField> m_memos;
    bool m_disposing = false;
};

} // namespace norvash
