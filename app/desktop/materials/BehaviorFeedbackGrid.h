#pragma once

#include "account/repositories/LocalMirrorRow.h"
#include "api/CatalogRecords.h"
#include "domain/followup/FollowupModels.h"

#include <QAbstractTableModel>
#include <QDateTime>
#include <QList>
#include <QStyledItemDelegate>
#include <QTableView>

#include <functional>
#include <optional>

namespace norvash {

// One student of the account as the behaviour materials list them.
struct BehaviorStudent {
    QString id;
    std::optional<qint64> number;
    QString name;

    bool operator==(const BehaviorStudent &) const = default;
};

// The live students rows as students, by number; a student without a
// number counts as 999 and so comes last.
QList<BehaviorStudent> behaviorStudentsOf(const QList<LocalMirrorRow> &rows);
// "7번 김민준"; "—번 김민준" without a number.
QString behaviorStudentLabel(const BehaviorStudent &student);

// One row of the strengths grid.
struct BehaviorFeedbackRow {
    BehaviorStudent student;
    // One per competency column, then the concern column.
    QList<int> counts;
    // The latest reviewed strength, local time.
    std::optional<QDateTime> lastStrengthAt;
    // No strength recorded within the catalogue's gap days.
    bool gap = false;
};

// The grid's rows: row i pairs the i-th summary with the i-th student. Each
// count is the number of the bucket's items in the term; a bucket the
// summary lacks counts 0. The gap mark needs the gap days.
QList<BehaviorFeedbackRow> behaviorFeedbackRows(const QList<BehaviorStudent> &students,
                                                const QList<StudentFeedbackSummary> &summaries,
                                                const QList<ConfigLabel> &competencies, std::optional<qint64> gapDays,
                                                const QDateTime &now);

// "학생", the competency labels, "걱정", "마지막 강점".
class BehaviorFeedbackModel final : public QAbstractTableModel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BehaviorFeedbackModel)

public:
    // The row's key "behavior-feedback-<student id>" (also its accessible description).
    static constexpr int keyRole = Qt::UserRole + 1;
    // A count cell's number (int); none in the other columns.
    static constexpr int countRole = Qt::UserRole + 2;
    // Whether the student's label carries the gap dot (bool).
    static constexpr int gapRole = Qt::UserRole + 3;

    BehaviorFeedbackModel(QList<ConfigLabel> competencies, QList<BehaviorFeedbackRow> rows, QObject *parent = nullptr);

    const QList<BehaviorFeedbackRow> &rows() const { return m_rows; }
    int lastStrengthColumn() const { return int(m_competencies.size()) + 2; }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    QList<ConfigLabel> m_competencies;
    QList<BehaviorFeedbackRow> m_rows;
};

// Paints a cell: the label (with the orange gap dot), a green badge for a
// count above 0 and a faint "0" otherwise, the date or "없음".
class BehaviorFeedbackDelegate final : public QStyledItemDelegate {
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

// The grid of the strengths feedback: a header, then one row per student
// in a list of at most ten rows' height that scrolls the rest. The first
// column is twice as wide as each other one. A click on a row calls the
// open action with its student.
class BehaviorFeedbackTable final : public QTableView {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BehaviorFeedbackTable)

public:
    static constexpr int minimumRowHeight = 52;
    static constexpr int maxListHeight = 520;
    // The gap dot's colour, also the legend's.
    static constexpr QRgb gapDotColor = 0xFFFF9200;

    BehaviorFeedbackTable(QList<ConfigLabel> competencies, QList<BehaviorFeedbackRow> rows,
                          std::function<void(BehaviorStudent)> onOpen, QWidget *parent = nullptr);

    BehaviorFeedbackModel *feedbackModel() const { return m_model; }
    // The list's height below the header: rows × 52 within 52 and 520.
    int listHeight() const;
    int hoveredRow() const { return m_hoveredRow; }
    // The row whose key is "behavior-feedback-<student id>", or -1.
    int rowOfKey(const QString &key) const;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void _fitColumns();
    void _setHovered(int row);

    BehaviorFeedbackModel *m_model = nullptr;
    std::function<void(BehaviorStudent)> m_onOpen;
    int m_hoveredRow = -1;
};

} // namespace norvash
