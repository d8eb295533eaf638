#pragma once

#include "desktop/students/StudentsRules.h"

#include <QMap>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QAction;
class QLabel;
class QLineEdit;
class QListView;
class QStackedWidget;

namespace norvash {

class StudentsRosterModel;

// What the roster column shows; the page hands a new one at every rebuild.
struct StudentsRosterColumnState {
    QString classLabel;
    // The whole roster's size, whatever the search lists.
    int rosterSize = 0;
    // The students the search lists, in roster order.
    QList<StudentPtr> listed;
    QMap<QString, StudentRecordStats> stats;
    qint64 unassignedCount = 0;
    std::optional<QString> selectedId;
    // The statistics load failed: the whole column is the error panel.
    bool failed = false;
};

struct StudentsRosterColumnActions {
    std::function<void(QString query)> queryChanged;
    std::function<void(StudentPtr student)> studentTapped;
    std::function<void()> allRecords;
    std::function<void()> rosterImport;
    std::function<void()> retry;
};

// The roster column of the students page: header, search, the all-records
// row, the roster import, the column labels and the lazily painted list of
// students (or the empty-roster panel, or the no-match text); replaced as a
// whole by the error panel when the statistics fail to load.
class StudentsRosterColumn final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StudentsRosterColumn)

public:
    static constexpr int columnWidth = 300;

    explicit StudentsRosterColumn(StudentsRosterColumnActions actions, QWidget *parent = nullptr);

    void setState(const StudentsRosterColumnState &state);

    QLineEdit *searchField() const { return m_search; }
    QAction *clearSearchAction() const { return m_clearSearch; }
    QListView *list() const { return m_list; }
    StudentsRosterModel *model() const { return m_model; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QWidget *_buildNormal();
    QWidget *_buildAllRecordsRow();

    StudentsRosterColumnActions m_actions;
    QStackedWidget *m_faces = nullptr;
    QWidget *m_normal = nullptr;
    QWidget *m_error = nullptr;
    QLabel *m_classCount = nullptr;
    QLineEdit *m_search = nullptr;
    QAction *m_clearSearch = nullptr;
    QWidget *m_unassignedSlot = nullptr;
    QPointer<QWidget> m_unassignedBadge;
    qint64 m_shownUnassigned = -1;
    QStackedWidget *m_body = nullptr;
    QListView *m_list = nullptr;
    StudentsRosterModel *m_model = nullptr;
    QWidget *m_noMatch = nullptr;
    QWidget *m_emptyRoster = nullptr;
};

} // namespace norvash
